#include "dsp/eq/DspEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

// The equaliser's cost per stereo sample at 48 kHz, each figure also as a ratio to a plain scalar
// transposed-direct-form-II cascade of the same sections (no fades, no control step, no checks),
// timed in the same run: absolute times differ between machines and runs, the ratios much less.

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChunk = 256;
constexpr int kLength = 48000; // one second per iteration

enum class Case
{
    staticBells,
    dynamicBells,
    lowCuts
};

cadra::Band bandFor (Case c, int index)
{
    cadra::Band b;
    b.enabled = true;
    b.frequency = 40.0 * std::pow (2.0, index * 0.4); // 40 Hz to about 25 kHz (clamped to the top)
    b.q = 0.7 + 0.1 * (index % 5);
    if (c == Case::lowCuts)
    {
        b.shape = cadra::shapeLowCut;
        b.slope = 96.0;
        b.frequency = 20.0 + index;
    }
    else
    {
        b.shape = cadra::shapeBell;
        b.slope = 12.0;
        b.gain = index % 2 == 0 ? 4.0 : -3.0;
    }
    if (c == Case::dynamicBells)
    {
        // Thresholds inside the noise's level range and a short release: every band's dynamic gain
        // keeps moving, so its coefficients are rebuilt at most control steps.
        b.dynamic = true;
        b.threshold = -48.0;
        b.range = -9.0;
        b.attack = 1.0;
        b.release = 20.0;
    }
    return b;
}

std::vector<std::vector<double>> noise()
{
    std::mt19937 rng (11);
    std::normal_distribution<double> n (0.0, 0.1);
    std::vector<std::vector<double>> s (2, std::vector<double> (kLength));
    for (auto& ch : s)
        for (auto& v : ch)
            v = n (rng);
    return s;
}

// The textbook cascade: every channel, every sample, every section in turn.
struct ReferenceCascade
{
    std::vector<cadra::DspEngine::Coeff> sections;
    std::vector<cadra::DspEngine::Delay> state[2];

    explicit ReferenceCascade (Case c)
    {
        for (int b = 0; b < 24; ++b)
        {
            const auto band = cadra::DspEngine::sanitise (bandFor (c, b), kRate);
            cadra::DspEngine::Sections s;
            const auto n = cadra::DspEngine::legacyCoefficients (band, kRate, band.gain, s);
            sections.insert (sections.end(), s.begin(), s.begin() + n);
        }
        state[0].assign (sections.size(), {});
        state[1].assign (sections.size(), {});
    }

    void process (double* const* io, int samples) noexcept
    {
        const auto count = sections.size();
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* x = io[ch];
            auto* st = state[ch].data();
            for (int i = 0; i < samples; ++i)
            {
                auto v = x[i];
                for (size_t j = 0; j < count; ++j)
                {
                    const auto& c = sections[j];
                    const auto y = c.b0 * v + st[j].s1;
                    st[j].s1 = c.b1 * v - c.a1 * y + st[j].s2;
                    st[j].s2 = c.b2 * v - c.a2 * y;
                    v = y;
                }
                x[i] = v;
            }
        }
    }
};

template <typename Processor>
void runSecond (Processor&& process, std::vector<std::vector<double>>& work)
{
    for (int start = 0; start < kLength; start += kChunk)
    {
        double* io[] { work[0].data() + start, work[1].data() + start };
        process (io, std::min (kChunk, kLength - start));
    }
}

// Times each second of audio by hand (the input copy stays outside). Every iteration also runs the
// reference cascade of the same case on the same input right after, so the ratio compares the two
// under the same machine load.
template <typename Processor>
void timeCase (benchmark::State& state, Case c, Processor&& process)
{
    ReferenceCascade ref (c);
    const auto input = noise();
    auto work = input;
    double total = 0.0, referenceTotal = 0.0;
    for (auto _ : state)
    {
        work = input;
        auto t0 = std::chrono::steady_clock::now();
        runSecond (process, work);
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (work[0].data());
        const auto seconds = std::chrono::duration<double> (t1 - t0).count();
        state.SetIterationTime (seconds);
        total += seconds;

        work = input;
        t0 = std::chrono::steady_clock::now();
        runSecond ([&] (double* const* io, int n) { ref.process (io, n); }, work);
        t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (work[0].data());
        referenceTotal += std::chrono::duration<double> (t1 - t0).count();
    }
    state.counters["ns_per_stereo_sample"] = total * 1e9 / ((double) state.iterations() * kLength);
    state.counters["ratio_to_reference"] = total / referenceTotal;
}

void engineCase (benchmark::State& state, Case c)
{
    auto engine = std::make_unique<cadra::DspEngine>();
    for (int b = 0; b < 24; ++b)
        engine->setBand (b, bandFor (c, b));
    engine->prepare (kRate, 2, 20000.0);
    timeCase (state, c, [&] (double* const* io, int n) { engine->process (io, 2, n, nullptr, 0, nullptr, 0, nullptr); });
}

// The static Bells while a host moves band 5's frequency every 512 samples (a slow sweep between 300 Hz
// and 1.2 kHz), so that band glides among settled ones all the time.
void EqOneOf24BellsMoving (benchmark::State& state)
{
    auto engine = std::make_unique<cadra::DspEngine>();
    for (int b = 0; b < 24; ++b)
        engine->setBand (b, bandFor (Case::staticBells, b));
    engine->prepare (kRate, 2, 20000.0);
    int chunks = 0, tick = 0;
    timeCase (state, Case::staticBells, [&] (double* const* io, int n) {
        if (chunks++ % 2 == 0)
        {
            auto moving = bandFor (Case::staticBells, 5);
            moving.frequency = 600.0 * std::pow (2.0, std::sin (0.05 * tick++));
            engine->setBand (5, moving);
        }
        engine->process (io, 2, n, nullptr, 0, nullptr, 0, nullptr);
    });
}

// The static Bells after the output gain and pan were moved once, a second before the timing starts:
// the glides have ended (a few ulps short of their targets) and the output stage is at rest again.
void EqStatic24BellsAfterOutputMoved (benchmark::State& state)
{
    auto engine = std::make_unique<cadra::DspEngine>();
    for (int b = 0; b < 24; ++b)
        engine->setBand (b, bandFor (Case::staticBells, b));
    engine->prepare (kRate, 2, 20000.0);
    engine->setOutput (-3.7, false, 1.0);
    engine->setPan (0.2, false);
    auto warm = noise();
    runSecond ([&] (double* const* io, int n) { engine->process (io, 2, n, nullptr, 0, nullptr, 0, nullptr); }, warm);
    timeCase (state, Case::staticBells, [&] (double* const* io, int n) { engine->process (io, 2, n, nullptr, 0, nullptr, 0, nullptr); });
}

// The static Bells switched on after prepare, a second before the timing starts: their fades rest just
// below 1 (about 1 - 5e-14), so the pipeline keeps its product with the fade, as in a plug-in prepared
// once before its bands were set (the processor benchmark's Zero Latency rows).
void EqStatic24BellsFadedIn (benchmark::State& state)
{
    auto engine = std::make_unique<cadra::DspEngine>();
    engine->prepare (kRate, 2, 20000.0);
    for (int b = 0; b < 24; ++b)
        engine->setBand (b, bandFor (Case::staticBells, b));
    auto warm = noise();
    runSecond ([&] (double* const* io, int n) { engine->process (io, 2, n, nullptr, 0, nullptr, 0, nullptr); }, warm);
    timeCase (state, Case::staticBells, [&] (double* const* io, int n) { engine->process (io, 2, n, nullptr, 0, nullptr, 0, nullptr); });
}

void referenceCase (benchmark::State& state, Case c)
{
    ReferenceCascade ref (c);
    timeCase (state, c, [&] (double* const* io, int n) { ref.process (io, n); });
}

void EqStatic24Bells12dB (benchmark::State& s) { engineCase (s, Case::staticBells); }
void EqDynamic24BellsActive (benchmark::State& s) { engineCase (s, Case::dynamicBells); }
void EqLowCuts24At96dB (benchmark::State& s) { engineCase (s, Case::lowCuts); }
void ReferenceStatic24Bells12dB (benchmark::State& s) { referenceCase (s, Case::staticBells); }
void ReferenceDynamic24Bells (benchmark::State& s) { referenceCase (s, Case::dynamicBells); }
void ReferenceLowCuts24At96dB (benchmark::State& s) { referenceCase (s, Case::lowCuts); }
} // namespace

BENCHMARK (ReferenceStatic24Bells12dB)->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (EqStatic24Bells12dB)->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (EqOneOf24BellsMoving)->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (EqStatic24BellsAfterOutputMoved)->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (EqStatic24BellsFadedIn)->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (ReferenceDynamic24Bells)->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (EqDynamic24BellsActive)->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (ReferenceLowCuts24At96dB)->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (EqLowCuts24At96dB)->Unit (benchmark::kMillisecond)->UseManualTime();

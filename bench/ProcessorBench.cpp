/*
 * Registers a benchmark for each Row in float and in double before main runs. Each one builds a
 * configured processor, runs a warm-up pass, then alternates a timed pass of the processor with a
 * timed pass of ReferenceCascade over fresh copies of the same noise. The two totals give the
 * ratio. The cascade computes its sections from the same frequency, gain and Q formulas as
 * addBells, so a change to one has to be made in the other.
 */
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

// The whole plug-in as a host drives it: CadraProcessor::processBlock at 48 kHz stereo, host blocks
// of 512, white noise, one core. Every figure is a ratio to a plain scalar cascade of 24 double-precision
// peaking biquads (transposed direct form II, per sample and channel) timed in the same iteration on
// the same input, so the machine's load affects both alike.

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// 94 blocks of 512 are 48128 frames, or 1.003 s; the per-frame figures divide by this exact count.
constexpr int kBlocks = 94; // about one second per iteration

enum class Row
{
    defaults,
    zeroLatencyStatic,
    zeroLatencyDynamic,
    zeroLatencyMoving,
    naturalPhase,
    linearPhaseStatic,
    linearPhaseMoving
};

// Takes the value in the parameter's own units and converts it to the 0 to 1 range hosts use. An
// unknown id is ignored silently, so a mistyped one leaves that setting at its default while the
// benchmark still runs.
void setPlain (CadraProcessor& p, const juce::String& id, float plain)
{
    if (auto* param = p.parameters.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Band 22 lands near 17.8 kHz but band 23 near 23.5 kHz, which is why both users cap the result at
// 20 kHz.
double bellFrequency (int band) { return 40.0 * std::pow (2.0, band * 0.4); }

// 24 Bells spread over the spectrum, alternately boosting and cutting.
void addBells (CadraProcessor& p, bool dynamic)
{
    for (int b = 0; b < 24; ++b)
    {
        auto id = [b] (const char* key) { return CadraProcessor::bandId (b, key); };
        setPlain (p, id ("used"), 1.0f);
        setPlain (p, id ("enabled"), 1.0f);
        setPlain (p, id ("shape"), 0.0f);
        setPlain (p, id ("frequency"), (float) juce::jmin (bellFrequency (b), 20000.0));
        setPlain (p, id ("gain"), b % 2 == 0 ? 4.0f : -3.0f);
        setPlain (p, id ("q"), (float) (0.7 + 0.1 * (b % 5)));
        if (dynamic)
        {
            // Thresholds inside the noise's level range and a short release keep every dynamic gain moving.
            setPlain (p, id ("dynamic"), 1.0f);
            setPlain (p, id ("threshold"), -48.0f);
            setPlain (p, id ("range"), -9.0f);
            setPlain (p, id ("attack"), 1.0f);
            setPlain (p, id ("release"), 20.0f);
        }
    }
}

// The bands and the mode are set before prepareToPlay, so the processor is prepared with its final
// configuration. The moving rows start out the same as their static counterparts; only the
// automation in processorRow sets them apart.
std::unique_ptr<CadraProcessor> makeProcessor (Row row)
{
    auto p = std::make_unique<CadraProcessor>();
    switch (row)
    {
        case Row::defaults: break;
        case Row::zeroLatencyStatic:
        case Row::zeroLatencyMoving: addBells (*p, false); break;
        case Row::zeroLatencyDynamic: addBells (*p, true); break;
        case Row::naturalPhase:
            addBells (*p, false);
            setPlain (*p, "processingMode", 1.0f);
            break;
        case Row::linearPhaseStatic:
        case Row::linearPhaseMoving:
            addBells (*p, false);
            setPlain (*p, "processingMode", 2.0f);
            break;
    }
    // Calling prepareToPlay directly does not store the rate and block size in the JUCE base
    // class, so they are set here first.
    p->setRateAndBufferSizeDetails (kRate, kBlock);
    p->prepareToPlay (kRate, kBlock);
    return p;
}

bool movesABand (Row row) { return row == Row::zeroLatencyMoving || row == Row::linearPhaseMoving; }

// The plain cascade the ratios refer to: 24 peaking sections, every channel, every sample, every section in turn.
struct ReferenceCascade
{
    struct Section
    {
        double b0, b1, b2, a1, a2;
    };
    // Coefficients are already divided by a0. The delay states start at zero and carry over
    // between blocks and passes, as in a continuous stream.
    Section sections[24] {};
    double s1[2][24] {}, s2[2][24] {};

    ReferenceCascade()
    {
        for (int b = 0; b < 24; ++b)
        {
            const double f = juce::jmin (bellFrequency (b), 20000.0), q = 0.7 + 0.1 * (b % 5);
            // Half the gain in dB as a factor: +4 dB gives 1.259, and the response at the centre
            // frequency is its square, 1.585. A cut gives a value below 1 through the same
            // formula.
            const double a = std::pow (10.0, (b % 2 == 0 ? 4.0 : -3.0) / 40.0);
            const double w = 2.0 * juce::MathConstants<double>::pi * f / kRate;
            const double alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
            const double a0 = 1.0 + alpha / a;
            sections[b] = { (1.0 + alpha * a) / a0, -2.0 * c / a0, (1.0 - alpha * a) / a0, -2.0 * c / a0, (1.0 - alpha / a) / a0 };
        }
    }

    // Computes in double for either sample type; float buffers are converted only on the way in
    // and out.
    template <typename T>
    void process (juce::AudioBuffer<T>& buffer) noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* x = buffer.getWritePointer (ch);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                double v = (double) x[i];
                for (int j = 0; j < 24; ++j)
                {
                    const auto& c = sections[j];
                    const double y = c.b0 * v + s1[ch][j];
                    // s1 takes the old s2, so it has to be updated before s2 is overwritten.
                    s1[ch][j] = c.b1 * v - c.a1 * y + s2[ch][j];
                    s2[ch][j] = c.b2 * v - c.a2 * y;
                    v = y;
                }
                x[i] = (T) v;
            }
        }
    }
};

// The fixed seed gives every row the same noise, and drawing in double before the cast makes the
// float and double rows match up to rounding.
template <typename T>
std::vector<juce::AudioBuffer<T>> whiteNoise()
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> d (-0.5, 0.5);
    std::vector<juce::AudioBuffer<T>> blocks;
    for (int k = 0; k < kBlocks; ++k)
    {
        juce::AudioBuffer<T> b (2, kBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                b.setSample (ch, i, (T) d (rng));
        blocks.push_back (std::move (b));
    }
    return blocks;
}

template <typename T>
void processorRow (benchmark::State& state, Row row)
{
    auto processor = makeProcessor (row);
    ReferenceCascade reference;
    const auto input = whiteNoise<T>();
    std::vector<juce::AudioBuffer<T>> work (input.size());
    juce::MidiBuffer midi;
    auto* moving = processor->parameters.getParameter (CadraProcessor::bandId (5, "frequency"));
    // Lives outside the passes, so the sweep continues from one to the next; a full cycle takes
    // about 126 blocks, or 1.34 s.
    int tick = 0;

    // One untimed second first: the engines' smoothing settles and the spectral stage latches.
    auto runProcessor = [&] (bool timed, double& seconds)
    {
        // Processing overwrites the blocks, so each pass starts from a new copy. The buffers are
        // allocated in the warm-up pass and reused afterwards.
        for (size_t k = 0; k < input.size(); ++k)
            work[k].makeCopyOf (input[k], true);
        for (auto& block : work)
        {
            if (movesABand (row))
            {
                // A slow sweep between 300 Hz and 1.2 kHz: a new frequency every block. Set as a host's
                // automation sets it (setValue alone would leave the processor's raw value unchanged).
                const double f = 600.0 * std::pow (2.0, std::sin (0.05 * tick++));
                // Set before the clock starts: the cost of the notification itself is left out,
                // while the work it causes inside processBlock is counted.
                moving->setValueNotifyingHost (moving->convertTo0to1 ((float) f));
            }
            const auto t0 = std::chrono::steady_clock::now();
            processor->processBlock (block, midi);
            const auto t1 = std::chrono::steady_clock::now();
            if (timed)
                seconds += std::chrono::duration<double> (t1 - t0).count();
        }
        benchmark::DoNotOptimize (work.front().getReadPointer (0));
    };

    double unused = 0.0;
    runProcessor (false, unused);

    double total = 0.0, referenceTotal = 0.0;
    for (auto _ : state)
    {
        double seconds = 0.0;
        runProcessor (true, seconds);
        // Only the summed processBlock time is reported, without the copies or the reference pass.
        state.SetIterationTime (seconds);
        total += seconds;

        for (size_t k = 0; k < input.size(); ++k)
            work[k].makeCopyOf (input[k], true);
        const auto t0 = std::chrono::steady_clock::now();
        for (auto& block : work)
            reference.process (block);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (work.front().getReadPointer (0));
        referenceTotal += std::chrono::duration<double> (t1 - t0).count();
    }

    const double frames = (double) state.iterations() * kBlocks * kBlock;
    state.counters["ns_per_stereo_frame"] = total * 1e9 / frames;
    state.counters["reference_ns"] = referenceTotal * 1e9 / frames;
    // A value of 2 means twice the cascade's cost. The Defaults row is also measured against all
    // 24 sections, although it adds no bands.
    state.counters["ratio_to_reference"] = total / referenceTotal;
}

template <typename T>
void registerRows (const char* suffix)
{
    struct Named
    {
        const char* name;
        Row row;
    };
    static const Named rows[] { { "Defaults", Row::defaults },
                                { "ZeroLatency24StaticBells", Row::zeroLatencyStatic },
                                { "ZeroLatency24DynamicBells", Row::zeroLatencyDynamic },
                                { "ZeroLatencyOneBandMoving", Row::zeroLatencyMoving },
                                { "NaturalPhase24Bells", Row::naturalPhase },
                                { "LinearPhase24StaticBells", Row::linearPhaseStatic },
                                { "LinearPhaseOneBandMoving", Row::linearPhaseMoving } };
    for (const auto& r : rows)
    {
        const auto row = r.row;
        // The lambda holds its own copy of the row because it runs long after this function has
        // returned. The library may call it several times while it looks for an iteration count,
        // and each call builds a new processor and warms it up again.
        benchmark::RegisterBenchmark ((std::string ("Processor") + r.name + suffix).c_str(),
                                      [row] (benchmark::State& s) { processorRow<T> (s, row); })
            ->Unit (benchmark::kMillisecond)
            ->UseManualTime()
            ->MinTime (1.0);
    }
}

// The initialiser exists for its side effect: it runs during static initialisation, so the rows
// are registered by the time main starts the benchmarks.
const bool registered = []
{
    registerRows<float> ("/float");
    registerRows<double> ("/double");
    return true;
}();
} // namespace

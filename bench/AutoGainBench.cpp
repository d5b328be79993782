#include "dsp/eq/DspEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <vector>

namespace cadra
{
// The benchmark drives the Auto Gain estimate one control step at a time.
struct DspEngineInspector
{
    static void autoGainStep (DspEngine& e) { e.updateAutoGain(); }
    static bool running (const DspEngine& e) { return e.estimateRunning; }
    static void markDirty (DspEngine& e) { e.estimateDirty = true; }
};
} // namespace cadra

namespace
{
// The heaviest estimate: 24 enabled bands of 16 sections each (free 96 dB/oct slopes), narrow Bells
// that add knots around their poles, on a stereo bus at 48 kHz. Reports the worst single control
// step and its share of one 32-sample period in real time (666.7 us).
void AutoGainWorstControlStep (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    auto engine = std::make_unique<cadra::DspEngine>();
    for (int b = 0; b < 24; ++b)
    {
        cadra::Band band;
        band.enabled = true;
        band.shape = b % 3 == 0 ? cadra::shapeLowCut : cadra::shapeBell;
        band.frequency = 30.0 * std::pow (1.3, b);
        band.gain = b % 2 == 0 ? 9.0 : -6.0;
        band.q = 30.0;
        band.slope = 96.0;
        band.slopeFree = true;
        band.routing = b % 5;
        engine->setBand (b, band);
    }
    engine->setAutoGain (true);
    engine->prepare (rate, 2, 20000.0);

    // Every estimate repeats the same steps: keep each step's fastest time over the iterations, so a
    // step that the machine happened to interrupt does not count as the worst.
    std::vector<double> fastest;
    for (auto _ : state)
    {
        cadra::DspEngineInspector::markDirty (*engine);
        size_t step = 0;
        do
        {
            const auto t0 = std::chrono::steady_clock::now();
            cadra::DspEngineInspector::autoGainStep (*engine);
            const auto t1 = std::chrono::steady_clock::now();
            const auto seconds = std::chrono::duration<double> (t1 - t0).count();
            if (step >= fastest.size())
                fastest.push_back (seconds);
            fastest[step] = std::min (fastest[step], seconds);
            ++step;
        } while (cadra::DspEngineInspector::running (*engine));
    }
    const auto worst = *std::max_element (fastest.begin(), fastest.end());
    const auto period = 32.0 / rate;
    state.counters["worst_step_us"] = worst * 1e6;
    state.counters["mean_step_us"] = std::accumulate (fastest.begin(), fastest.end(), 0.0) * 1e6 / (double) fastest.size();
    state.counters["worst_share_of_period"] = worst / period;
    state.counters["steps_per_estimate"] = (double) fastest.size();
}
} // namespace

BENCHMARK (AutoGainWorstControlStep)->Unit (benchmark::kMillisecond);

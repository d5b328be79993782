/*
 * Times a cadra::ResonanceProcessor on one second of synthetic stereo, once with double and once
 * with float samples. The input is generated before the timed loop, so the figure covers the
 * processing alone.
 */
#include "dsp/resonance/ResonanceProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChunk = 256;

// One second of 48 kHz stereo per iteration in 256-sample chunks; a strong 2.5 kHz resonance keeps one
// bell cutting. The "realtime" counter is how many times faster than real time that runs.
template <typename T>
void smoothingStereo (benchmark::State& state)
{
    cadra::ResonanceProcessor smoothing;
    smoothing.prepare (kRate, 2);
    smoothing.setSettings ({ true, 80.0, 0.0, 1.5, 5.0, 80.0 });

    const int n = static_cast<int> (kRate);
    std::vector<T> left (static_cast<size_t> (n)), right (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
    {
        // Both channels share the tone; the quieter sines differ, near 153 Hz on the left and 6.9
        // kHz on the right, so the channels are not identical.
        const auto tone = 0.3 * std::sin (2.0 * 3.141592653589793 * 2500.0 * i / kRate);
        left[static_cast<size_t> (i)] = static_cast<T> (tone + 0.05 * std::sin (0.02 * i));
        right[static_cast<size_t> (i)] = static_cast<T> (tone + 0.05 * std::sin (0.9 * i));
    }

    for (auto _ : state)
    {
        for (int start = 0; start < n; start += kChunk)
        {
            T* io[] = { left.data() + start, right.data() + start };
            // 48000 is not a multiple of 256: after 187 full chunks the last one holds 128
            // samples.
            smoothing.process (io, 2, std::min (kChunk, n - start));
        }
        benchmark::DoNotOptimize (left.data());
    }

    // An iteration counts as 1 second of audio, so one that takes 20 ms reports 50.
    state.counters["times_realtime"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void ResonanceProcessorStereoDouble (benchmark::State& s) { smoothingStereo<double> (s); }
void ResonanceProcessorStereoFloat (benchmark::State& s) { smoothingStereo<float> (s); }
} // namespace

BENCHMARK (ResonanceProcessorStereoDouble)->Unit (benchmark::kMillisecond);
BENCHMARK (ResonanceProcessorStereoFloat)->Unit (benchmark::kMillisecond);

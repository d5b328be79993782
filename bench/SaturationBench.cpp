/*
 * Measures what cadra::SaturationProcessor costs on 256-sample stereo blocks of a sine at 48 kHz.
 */
#include "dsp/saturation/SaturationProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// Reports "realtime" as processing time over audio time: 0.01 means 1 % of one core.
void BM_SaturationStereo48k (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    cadra::SaturationProcessor sat;
    sat.setControls (true, 0.6);
    sat.prepare (rate, 2, block);

    std::vector<double> left (block), right (block);
    double* io[] = { left.data(), right.data() };
    double phase = 0.0;

    for (auto _ : state)
    {
        // Refilled each time because process gets these buffers through io; phase runs on, so the
        // sine continues across blocks.
        for (int i = 0; i < block; ++i, phase += 0.05)
            left[(size_t) i] = right[(size_t) i] = 0.8 * std::sin (phase);

        sat.process (io, 2, block, false);
        benchmark::DoNotOptimize (left.data());
    }

    // A block lasts 256 / 48000 s = 5.33 ms, so 53.3 us of work per block reads as 0.01.
    state.counters["share_of_realtime"] = benchmark::Counter (block / rate, benchmark::Counter::kIsIterationInvariantRate
                                                                       | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (BM_SaturationStereo48k);

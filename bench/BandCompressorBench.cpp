/*
 * Times cadra::BandCompressor on a prepared two-tone stereo signal. The benchmark functions are
 * thin wrappers that pick the sample type, whether the crossovers move and whether the compressor
 * is on, and all share compressorStereo. Set-up and signal generation happen before the timed
 * loop, so they do not count.
 */
#include "dsp/compressor/BandCompressor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChunk = 256;

// One second of 48 kHz stereo per iteration, in the 256-sample chunks the audio callback uses. The
// "realtime" counter is how many times faster than real time that runs.
template <typename T>
void compressorStereo (benchmark::State& state, bool crossfading, bool on = true)
{
    cadra::BandCompressor comp;
    comp.prepare (kRate, 2);
    comp.setEnabled (on);
    for (int b = 0; b < 4; ++b)
        comp.setBandSettings (b, { true, -30.0, 4.0, 5.0, 100.0, 6.0, 3.0 });

    const int n = static_cast<int> (kRate);
    std::vector<T> left (static_cast<size_t> (n)), right (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
    {
        left[static_cast<size_t> (i)] = static_cast<T> (0.5 * std::sin (0.05 * i) + 0.2 * std::sin (0.71 * i));
        right[static_cast<size_t> (i)] = static_cast<T> (0.4 * std::sin (0.031 * i) + 0.2 * std::sin (1.3 * i));
    }

    bool flip = false;
    for (auto _ : state)
    {
        // 48000 is not a multiple of 256: after 187 full chunks, the last one holds 128 samples.
        for (int start = 0; start < n; start += kChunk)
        {
            // Every fourth chunk, at 0, 1024, 2048 and so on, the lowest crossover jumps between
            // 250 and 200 Hz. That is 47 changes per iteration; flip outlives the iteration, so
            // the next one starts with the other value and every call brings a real change.
            if (crossfading && start % (kChunk * 4) == 0)
            {
                flip = ! flip;
                comp.setCrossoverHz (flip ? 250.0 : 200.0, 2000.0, 8000.0);
            }
            T* io[] = { left.data() + start, right.data() + start };
            comp.process (io, 2, std::min (kChunk, n - start));
        }
        benchmark::DoNotOptimize (left.data());
    }

    // The counter is iterations divided by measured time: 5 ms per iteration reads as 200.
    state.counters["times_realtime"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BandCompressorStereoDouble (benchmark::State& s) { compressorStereo<double> (s, false); }
void BandCompressorStereoFloat (benchmark::State& s) { compressorStereo<float> (s, false); }
void BandCompressorStereoCrossfading (benchmark::State& s) { compressorStereo<double> (s, true); }
// Switched off: the crossovers and detectors keep running so that switching on is seamless.
void BandCompressorStereoOff (benchmark::State& s) { compressorStereo<double> (s, false, false); }
} // namespace

BENCHMARK (BandCompressorStereoDouble)->Unit (benchmark::kMillisecond);
BENCHMARK (BandCompressorStereoFloat)->Unit (benchmark::kMillisecond);
BENCHMARK (BandCompressorStereoCrossfading)->Unit (benchmark::kMillisecond);
BENCHMARK (BandCompressorStereoOff)->Unit (benchmark::kMillisecond);

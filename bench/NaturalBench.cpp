/*
 * Measures the cost of NaturalProcessor with a full set of bands, and of its half-band oversampler
 * next to JUCE's. The two oversampler benchmarks use the same block length, stage parameters and
 * sine input, so their items per second compare directly. Each loop refills its input inside the
 * timed region, so the sine calls are part of every figure.
 */
#include "dsp/natural/HalfBandOversampler.h"
#include "dsp/natural/NaturalProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

namespace
{
// 24 static Bells, stereo, 48 kHz. Reports "realtime" as processing time over audio time.
void BM_NaturalPhase24BellsStereo48k (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    cadra::NaturalProcessor np;

    for (int b = 0; b < 24; ++b)
    {
        cadra::Band band;
        band.enabled = true;
        band.shape = cadra::shapeBell;
        // Spreads the bands from 40 Hz to about 14.6 kHz (b = 23), below the 24 kHz Nyquist limit.
        band.frequency = 40.0 * std::pow (2.0, b * 0.37);
        band.gain = (b % 2 == 0 ? 4.0 : -3.0);
        band.q = 1.2;
        np.setBand (b, band);
    }

    np.prepare (rate, 2, block);

    std::vector<double> left (block), right (block);
    double* io[] = { left.data(), right.data() };
    double phase = 0.0;

    for (auto _ : state)
    {
        // The phase runs on across blocks, so the sine has no jump at a block boundary.
        for (int i = 0; i < block; ++i, phase += 0.05)
            left[(size_t) i] = right[(size_t) i] = 0.5 * std::sin (phase);

        np.process (io, 2, block, nullptr, 0, false);
        benchmark::DoNotOptimize (left.data());
    }

    // Each iteration handles 256 / 48000 s = 5.33 ms of audio. The inverted rate is time spent
    // over audio time, so 0.533 ms per block reads as 0.1, and lower is better.
    state.counters["share_of_realtime"] = benchmark::Counter (block / rate, benchmark::Counter::kIsIterationInvariantRate
                                                                       | benchmark::Counter::kInvert);
}

// The oversampler alone: stereo blocks of 512 up and down again, the sums at most range(0) lanes wide.
void BM_HalfBandOversamplerStereo512 (benchmark::State& state)
{
    constexpr int block = 512;
    cadra::HalfBandOversampler::limitLanes ((int) state.range (0));
    cadra::HalfBandOversampler s;
    s.prepare (2, block, { 0.04f, -100.0f, 0.04f, -100.0f }, { 0.1f, -90.0f, 0.1f, -96.0f });

    std::vector<double> left (block), right (block);
    double* out[] = { left.data(), right.data() };
    double phase = 0.0;

    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i, phase += 0.05)
            s.input (0)[i] = s.input (1)[i] = 0.5 * std::sin (phase);

        s.up (block);
        s.down (block, out, 1.0e100);
        benchmark::DoNotOptimize (left.data());
    }

    // The lane limit is set on the class, not on this sampler, so it would outlast this run; put
    // it back to 8 for whatever runs next.
    cadra::HalfBandOversampler::limitLanes (8);
    state.SetItemsProcessed ((int64_t) state.iterations() * block); // stereo frames
}

// JUCE's oversampler with the same stages, for comparison with the one above (same results).
void BM_JuceOversamplingStereo512 (benchmark::State& state)
{
    constexpr int block = 512;
    using Sampler = juce::dsp::Oversampling<double>;
    Sampler s (2);
    // JUCE's channel-count constructor starts with a dummy stage, which has to go before real ones
    // are added. The two half-band stages below each double the rate, 4x in total.
    s.clearOversamplingStages();
    s.addOversamplingStage (Sampler::filterHalfBandFIREquiripple, 0.04f, -100.0f, 0.04f, -100.0f);
    s.addOversamplingStage (Sampler::filterHalfBandFIREquiripple, 0.1f, -90.0f, 0.1f, -96.0f);
    s.setUsingIntegerLatency (true);
    s.initProcessing (block);

    juce::AudioBuffer<double> buffer (2, block);
    double phase = 0.0;

    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i, phase += 0.05)
        {
            buffer.setSample (0, i, 0.5 * std::sin (phase));
            buffer.setSample (1, i, buffer.getSample (0, i));
        }

        // The block only refers to the buffer's samples. Going up leaves the result in the
        // sampler's own stage buffers, which going down reads before it overwrites the buffer.
        juce::dsp::AudioBlock<double> io (buffer);
        s.processSamplesUp (io);
        s.processSamplesDown (io);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * block); // stereo frames
}
} // namespace

BENCHMARK (BM_NaturalPhase24BellsStereo48k);
BENCHMARK (BM_JuceOversamplingStereo512);
BENCHMARK (BM_HalfBandOversamplerStereo512)->Arg (8)->Arg (4)->Arg (1);

#include "dsp/spectral/SpectralProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <time.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

cadra::Band spectralBand (int index, bool dynamic)
{
    cadra::Band b;
    b.used = b.enabled = b.spectral = true;
    b.shape = index % 3 == 0 ? cadra::shapeBell : (index % 3 == 1 ? cadra::shapeHighShelf : cadra::shapeFlatTilt);
    b.frequency = 30.0 * std::pow (1.32, index);
    b.gain = index % 2 == 0 ? 4.0 : -3.0;
    b.q = 1.2;
    if (dynamic)
    {
        // The dearest band: sixteen sections, custom detector, tilt, side-chain, automatic dynamics.
        b.slopeFree = true;
        b.slope = 42.0;
        b.dynamic = true;
        b.dynamicAuto = true;
        b.external = true;
        b.detectorMode = cadra::detectorCustom;
        b.spectralTilt = true;
    }
    return b;
}

struct Rig
{
    cadra::SpectralProcessor engine;
    std::vector<double> left, right, sideLeft, sideRight;
    double* io[2];
    const double* side[2];
    std::vector<double> noise;
    size_t noisePosition = 0;

    explicit Rig (bool dynamic)
        : left (block), right (block), sideLeft (block), sideRight (block)
    {
        io[0] = left.data();
        io[1] = right.data();
        side[0] = sideLeft.data();
        side[1] = sideRight.data();
        std::mt19937 rng (1);
        std::uniform_real_distribution<double> dist (-0.5, 0.5);
        noise.resize (1 << 16);
        for (auto& x : noise)
            x = dist (rng);
        engine.prepare (rate, 2);
        for (int b = 0; b < cadra::SpectralProcessor::numBands; ++b)
            engine.setBand (b, spectralBand (b, dynamic));
    }

    // Copies from a precomputed noise table, so the figure is the engine's alone.
    void fill()
    {
        for (auto* v : { &left, &right, &sideLeft, &sideRight })
        {
            std::copy (noise.begin() + (long) noisePosition, noise.begin() + (long) noisePosition + block, v->begin());
            noisePosition = (noisePosition + 997) % (noise.size() - block);
        }
    }
};

void reportRealtime (benchmark::State& state, int samplesPerIteration)
{
    state.counters["share_of_realtime"] = benchmark::Counter (samplesPerIteration / rate, benchmark::Counter::kIsIterationInvariantRate
                                                                                 | benchmark::Counter::kInvert);
}

// Reports "realtime" as processing time over audio time: 0.05 means 5 % of one core.
void BM_SpectralStatic24Bands (benchmark::State& state)
{
    Rig rig (false);
    for (auto _ : state)
    {
        rig.fill();
        rig.engine.process (rig.io, 2, block, nullptr, 0, false);
        benchmark::DoNotOptimize (rig.left.data());
    }
    reportRealtime (state, block);
}

// No active band (the stage in Zero Latency mode): only the delay lines run.
void BM_SpectralIdle (benchmark::State& state)
{
    cadra::SpectralProcessor engine;
    engine.prepare (rate, 2);
    std::vector<double> left (block, 0.1), right (block, 0.2);
    double* io[2] { left.data(), right.data() };
    for (auto _ : state)
    {
        engine.process (io, 2, block, nullptr, 0, false);
        benchmark::DoNotOptimize (left.data());
    }
    reportRealtime (state, block);
}

// The same with the reference form: every band multiplies its gains into the spectra in turn.
void BM_SpectralStatic24BandsPlain (benchmark::State& state)
{
    Rig rig (false);
    rig.engine.usePlainPath (true);
    for (auto _ : state)
    {
        rig.fill();
        rig.engine.process (rig.io, 2, block, nullptr, 0, false);
        benchmark::DoNotOptimize (rig.left.data());
    }
    reportRealtime (state, block);
}

// 24 static bands, one of which moves to a new frequency every block: its tables are rebuilt and the
// bands' gains recombined in every frame.
void BM_SpectralOneBandMoving (benchmark::State& state)
{
    Rig rig (false);
    int tick = 0;
    for (auto _ : state)
    {
        rig.fill();
        auto band = spectralBand (5, false);
        band.frequency = 600.0 * std::pow (2.0, std::sin (0.05 * tick++));
        rig.engine.setBand (5, band);
        rig.engine.process (rig.io, 2, block, nullptr, 0, false);
        benchmark::DoNotOptimize (rig.left.data());
    }
    reportRealtime (state, block);
}

// 24 static Bells, one of which moves to a new frequency every hop, ahead of the frame (as the
// processor's Linear Phase row moves one): its tables are rebuilt with the bell-like kernels in every
// frame.
void BM_SpectralOneBellMoving (benchmark::State& state)
{
    Rig rig (false);
    auto bell = [] (int b) {
        auto band = spectralBand (b, false);
        band.shape = cadra::shapeBell;
        return band;
    };
    for (int b = 0; b < cadra::SpectralProcessor::numBands; ++b)
        rig.engine.setBand (b, bell (b));
    int tick = 0;
    for (auto _ : state)
    {
        rig.fill();
        if (tick++ % 2 == 0)
        {
            auto band = bell (5);
            band.frequency = 600.0 * std::pow (2.0, std::sin (0.05 * tick));
            rig.engine.setBand (5, band);
        }
        rig.engine.process (rig.io, 2, block, nullptr, 0, false);
        benchmark::DoNotOptimize (rig.left.data());
    }
    reportRealtime (state, block);
}

// 24 dynamic side-chained bands whose tables are all rebuilt in every frame (the gain scale changes at
// every hop).
void BM_SpectralRebuilding24Bands (benchmark::State& state)
{
    Rig rig (true);
    int hops = 0;
    for (auto _ : state)
    {
        rig.fill();
        for (int half = 0; half < 2; ++half, ++hops)
        {
            rig.engine.setGainScale (hops % 2 == 0 ? 0.9 : 1.0);
            double* io[2] { rig.io[0] + half * 128, rig.io[1] + half * 128 };
            const double* side[2] { rig.side[0] + half * 128, rig.side[1] + half * 128 };
            // Two quarter-hop calls per block keep the gain-scale change ahead of every frame start.
            for (int q = 0; q < 2; ++q)
                rig.engine.process (io, 2, 64, side, 2, false), io[0] += 64, io[1] += 64, side[0] += 64, side[1] += 64;
        }
        benchmark::DoNotOptimize (rig.left.data());
    }
    reportRealtime (state, block);
}

// CPU time of this thread, so that preemption by other processes does not count as work.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// Per-sample cost of the rebuilding case, sample by sample, in sample periods at 48 kHz:
// "worstSample" the slowest sample, "p999Sample" the 99.9th percentile (robust against the odd
// interrupt on a busy machine), and "worstChunk" the slowest 256-sample chunk over its duration,
// which is what must stay below 1 for real time.
void BM_SpectralSlowestSample (benchmark::State& state)
{
    Rig rig (true);
    std::vector<double> samples;
    samples.reserve (1 << 20);
    double worstChunk = 0.0;
    int sample = 0;
    for (auto _ : state)
    {
        rig.fill();
        double chunk = 0.0;
        for (int i = 0; i < block; ++i, ++sample)
        {
            if (sample % cadra::SpectralProcessor::hopSize == 0)
                rig.engine.setGainScale (sample % 1024 == 0 ? 0.9 : 1.0);
            double* io[2] { rig.io[0] + i, rig.io[1] + i };
            const double* side[2] { rig.side[0] + i, rig.side[1] + i };
            const double start = threadSeconds();
            rig.engine.process (io, 2, 1, side, 2, false);
            const double took = threadSeconds() - start;
            chunk += took;
            if (samples.size() < samples.capacity())
                samples.push_back (took);
        }
        worstChunk = std::max (worstChunk, chunk * rate / block);
        benchmark::DoNotOptimize (rig.left.data());
    }

    std::sort (samples.begin(), samples.end());
    if (! samples.empty())
    {
        state.counters["worstSample"] = samples.back() * rate;
        state.counters["p999Sample"] = samples[samples.size() * 999 / 1000] * rate;
    }
    state.counters["worstChunk"] = worstChunk;
    reportRealtime (state, block);
}
} // namespace

BENCHMARK (BM_SpectralIdle);
BENCHMARK (BM_SpectralStatic24Bands);
BENCHMARK (BM_SpectralStatic24BandsPlain);
BENCHMARK (BM_SpectralOneBandMoving);
BENCHMARK (BM_SpectralOneBellMoving);
BENCHMARK (BM_SpectralRebuilding24Bands);
BENCHMARK (BM_SpectralSlowestSample);

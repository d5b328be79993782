#pragma once

#include "dsp/core/Band.h"

#include <algorithm>
#include <random>
#include <vector>

// Signals, bands and block-wise processing shared by the engine tests.
namespace dsptest
{
// An enabled band of this shape; every other field at its default.
inline cadra::Band band (int shape, double frequency, double gain, double q = 1.0, double slope = 12.0, bool slopeFree = false)
{
    cadra::Band b;
    b.enabled = true;
    b.shape = shape;
    b.frequency = frequency;
    b.gain = gain;
    b.q = q;
    b.slope = slope;
    b.slopeFree = slopeFree;
    return b;
}

// Uniform white noise between -amplitude and amplitude.
inline std::vector<double> monoNoise (int samples, unsigned seed, double amplitude = 0.5)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-amplitude, amplitude);
    std::vector<double> s ((size_t) samples);

    for (auto& x : s)
        x = dist (rng);

    return s;
}

// Uniform white noise, the channels one after another from a single generator.
inline std::vector<std::vector<double>> noise (int channels, int samples, double amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-amplitude, amplitude);
    std::vector<std::vector<double>> s ((size_t) channels, std::vector<double> ((size_t) samples));

    for (auto& ch : s)
        for (auto& x : ch)
            x = dist (rng);

    return s;
}

// Sample i of x delayed by `by` samples: zero before the delayed signal starts.
inline double delayed (const std::vector<double>& x, int i, int by)
{
    return i >= by ? x[(size_t) (i - by)] : 0.0;
}

// Processes the channels in place in host-sized blocks, for engines whose process takes only audio.
template <typename Processor>
void runInBlocks (Processor& processor, std::vector<std::vector<double>>& channels, int block = 256)
{
    const auto n = static_cast<int> (channels[0].size());
    std::vector<double*> ptrs (channels.size());

    for (int start = 0; start < n; start += block)
    {
        for (size_t ch = 0; ch < channels.size(); ++ch)
            ptrs[ch] = channels[ch].data() + start;

        processor.process (ptrs.data(), static_cast<int> (channels.size()), std::min (block, n - start));
    }
}

template <typename Processor>
std::vector<double> runMono (Processor& processor, std::vector<double> x, int block = 256)
{
    std::vector<std::vector<double>> channels { std::move (x) };
    runInBlocks (processor, channels, block);
    return channels[0];
}
} // namespace dsptest

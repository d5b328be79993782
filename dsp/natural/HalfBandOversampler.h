// The half-band FIR oversampler of Natural Phase (NaturalProcessor uses it); bit-identical to JUCE's.
#pragma once

#include <cstddef>
#include <vector>

namespace cadra
{
// Four-times oversampling through two half-band equiripple FIR stages, computing exactly what
// juce::dsp::Oversampling<double> computes with two filterHalfBandFIREquiripple stages and integer
// latency: the same filters (designed by JUCE at prepare), the same polyphase split and the same
// multiply-adds in the same order for every output sample, so the results agree bit for bit. It is
// organised for speed instead: each stage keeps a straight history of its input (no shifting per
// sample), the stages hand their samples to each other directly, and output samples of a
// channel are summed side by side in vector lanes (AVX or AVX-512 where the processor has it). Any
// channel count.
class HalfBandOversampler
{
public:
    // One stage's filters, as juce::dsp::Oversampling::addOversamplingStage takes them.
    struct Filters
    {
        float widthUp, dbUp, widthDown, dbDown;
    };

    // Allocates everything; false (and unusable) when the filters are not the odd-length half-band
    // kind the stages are written for, or when the stages' latency is not a whole number of samples
    // (JUCE would then add a fractional delay, which this does not do). withDown false builds the
    // up-sampling side only. May throw std::bad_alloc.
    bool prepare (int channels, int maxBlock, const Filters& first, const Filters& second, bool withDown = true);

    // Silence in every stage.
    void reset() noexcept;

    int latencySamples() const noexcept { return latency; }

    // Where the caller writes up to maxBlock host-rate samples of a channel before up().
    double* input (int channel) noexcept { return chans[(std::size_t) channel].up1.data() + first.up.half; }

    // Up-samples numSamples of input() into 4 * numSamples samples of upsampled().
    void up (int numSamples) noexcept;
    double* upsampled (int channel) noexcept { return chans[(std::size_t) channel].wide.data(); }

    // Two channels only: as up(), but the four-times rate samples go to rows of stride doubles instead,
    // sample s of channel k at pairs[s * stride + k] (upsampled() is left unspecified).
    void upPairs (int numSamples, double* pairs, int stride) noexcept;

    // Down-samples the 4 * numSamples samples of upsampled() into numSamples samples of out[channel].
    // With a limit above 0 each of those samples is first bounded (0 where not finite, else clamped
    // to ±limit), on the way in rather than in a pass of its own.
    void down (int numSamples, double* const* out, double limit = 0.0) noexcept;

    // Tests and benchmarks only: sum at most this many outputs side by side (8, 4 or 1). The default is
    // the widest form the processor has; every form gives the same bits.
    static void limitLanes (int lanes) noexcept;

private:
    // One half-band filter of length 2 half + 1: every other coefficient but the centre one is zero, and
    // an output sums (h[j] + h[2 half - 2 j]) * fir[2 j] over the even taps, j = 0, 1, ... in order.
    struct Filter
    {
        std::vector<double> pairs; // fir[0], fir[2], ... up to the centre
        double centre = 0.0;       // fir[half]
        int half = 0;              // inputs of history the filter keeps (at its input rate)
    };

    struct Stage
    {
        Filter up, down;
    };

    struct Channel
    {
        std::vector<double> up1, up2;        // each stage's up-sampling input (times two), history first
        std::vector<double> down2, down2Odd; // the second stage's even and odd inputs when down-sampling
        std::vector<double> down1, down1Odd; // the first stage's
        std::vector<double> wide;            // the four-times rate samples
    };

    static bool design (Filter& f, float width, float db);

    // Scratch for the sums' history rows (32-byte aligned; see the .cpp).
    double* rowsScratch() noexcept;

    Stage first, second;
    std::vector<Channel> chans;
    std::vector<double> scratch;
    std::vector<double> rows; // see rowsScratch()
    int maxBlock = 0;
    int latency = 0;
    bool hasDown = false;
};
} // namespace cadra

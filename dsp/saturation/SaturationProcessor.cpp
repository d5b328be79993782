// The saturation stage: its oversampled soft clip and dry delay; the audio callback calls it per chunk.
#include "dsp/saturation/SaturationProcessor.h"

#include "dsp/core/LanePair.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace cadra
{
namespace
{
constexpr int kMaxChannels = 16;
constexpr int kMaxChunk = 256;
constexpr int kFactor = 4;
constexpr double kSignalLimit = 1.0e100;

double sanitised (double x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, -kSignalLimit, kSignalLimit) : 0.0;
}

// out = the inputs sanitised, n samples. Four at a time with AVX where the processor has it, the same
// operations per lane (non-finite to +0, then the clamp as std::clamp takes it), so the same bits.
void sanitiseRunPlain (const double* x, double* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = sanitised (x[i]);
}

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define CADRA_SATURATION_AVX 1
 #include <immintrin.h>
__attribute__ ((target ("avx"))) void sanitiseRunAvx (const double* x, double* out, int n) noexcept
{
    const __m256d magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const __m256d largest = _mm256_set1_pd (std::numeric_limits<double>::max());
    const __m256d low = _mm256_set1_pd (-kSignalLimit), high = _mm256_set1_pd (kSignalLimit);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m256d v = _mm256_loadu_pd (x + i);
        const __m256d finite = _mm256_and_pd (v, _mm256_cmp_pd (_mm256_and_pd (v, magnitude), largest, _CMP_LE_OQ));
        // max (v, low) is v when v > low, else low; min (.., high) likewise: std::clamp's choices.
        _mm256_storeu_pd (out + i, _mm256_min_pd (_mm256_max_pd (finite, low), high));
    }
    _mm256_zeroupper();
    sanitiseRunPlain (x + i, out + i, n - i);
}
#else
 #define CADRA_SATURATION_AVX 0
#endif

void sanitiseRun (const double* x, double* out, int n) noexcept
{
#if CADRA_SATURATION_AVX
    if (lanes::wideLanes)
        return sanitiseRunAvx (x, out, n);
#endif
    sanitiseRunPlain (x, out, n);
}

bool supported (double sampleRate, int channels, int maxBlock) noexcept
{
    return maxBlock > 0 && std::isfinite (sampleRate) && sampleRate >= 8000.0 && sampleRate <= 768000.0
           && channels >= 1 && channels <= kMaxChannels;
}
} // namespace

struct SaturationProcessor::Impl
{
    using Smoothed = juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>;

    Impl (double sampleRate, int numChannelsIn, int blockSizeIn)
        : oversampler ((size_t) numChannelsIn, 2,
                       juce::dsp::Oversampling<double>::filterHalfBandFIREquiripple, true, true),
          work (numChannelsIn, blockSizeIn),
          numChannels (numChannelsIn),
          blockSize (blockSizeIn)
    {
        work.clear();
        oversampler.initProcessing ((size_t) blockSize);

        // The dry path is an integer delay line, so the wet path must be delayed by a whole number of
        // samples too, or the crossfade would comb-filter.
        const double reported = oversampler.getLatencyInSamples();
        const double nearest = std::round (reported);

        if (! std::isfinite (reported) || nearest < 1.0 || nearest > 2047.0 || std::abs (nearest - reported) > 1.0e-8)
            throw std::runtime_error ("Saturation FIR latency is not a bounded integer");

        latency = (int) nearest;
        delay.assign ((size_t) (numChannels * latency), 0.0);

        onOff.reset ((int) std::floor (0.01 * sampleRate));
        driveValue.reset ((int) std::floor (kFactor * sampleRate * 0.01));
    }

    void clear (bool on, double drive) noexcept
    {
        oversampler.reset();
        work.clear();
        std::fill (delay.begin(), delay.end(), 0.0);
        writePosition = 0;
        onOff.setCurrentAndTargetValue (on ? 1.0 : 0.0);
        driveValue.setCurrentAndTargetValue (6.0 * drive);
    }

    void setTargets (bool on, double drive) noexcept
    {
        retarget (onOff, on ? 1.0 : 0.0);
        retarget (driveValue, 6.0 * drive);
    }

    // A target within rounding of the one in force leaves the ramp alone; SmoothedValue itself only
    // ignores an exactly equal target and would restart its full ramp length.
    static void retarget (Smoothed& value, double target) noexcept
    {
        if (! juce::approximatelyEqual (target, value.getTargetValue()))
            value.setTargetValue (target);
    }

    template <typename Pointers>
    double input (Pointers in, int usable, int channel, int index) const noexcept
    {
        if (channel < usable && in[channel] != nullptr)
            return sanitised (in[channel][index]);

        return 0.0;
    }

    // Writes x at the shared write position and returns what was written there latency samples ago.
    double exchangeDry (int channel, double x) noexcept
    {
        double& slot = delay[(size_t) (channel * latency + writePosition)];
        const double old = slot;
        slot = x;
        return old;
    }

    void advanceWritePosition() noexcept
    {
        if (++writePosition >= latency)
            writePosition = 0;
    }

    void process (double* const* io, int channelsIn, int samples, bool bypassed) noexcept
    {
        const int n = std::min (channelsIn, numChannels);
        auto* const* workChannels = work.getArrayOfWritePointers();

        for (int offset = 0; offset < samples; offset += blockSize)
        {
            const int count = std::min (blockSize, samples - offset);

            for (int i = 0; i < count; ++i)
            {
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    const double x = input (io, n, ch, offset + i);
                    workChannels[ch][i] = x;
                    dry[(size_t) (ch * kMaxChunk + i)] = exchangeDry (ch, x);
                }

                advanceWritePosition();
                weights[(size_t) i] = onOff.getNextValue();
            }

            juce::dsp::AudioBlock<double> block (workChannels, (size_t) numChannels, (size_t) count);
            auto up = oversampler.processSamplesUp (block);

            const int upCount = count * kFactor;

            for (int j = 0; j < upCount; ++j)
                ks[(size_t) j] = driveValue.getNextValue();

            for (int i = 0; i < count; ++i)
                drives[(size_t) i] = ks[(size_t) (i * kFactor + kFactor - 1)];

            for (int ch = 0; ch < numChannels; ++ch)
            {
                double* const p = up.getChannelPointer ((size_t) ch);

                for (int j = 0; j < upCount; ++j)
                {
                    const double x = sanitised (p[j]);
                    const double k = ks[(size_t) j];
                    p[j] = k > 0.0 ? std::tanh (k * x) / k : x;
                }
            }

            oversampler.processSamplesDown (block);

            for (int ch = 0; ch < n; ++ch)
            {
                double* const out = io[ch];

                if (out == nullptr)
                    continue;

                const double* const wet = workChannels[ch];
                const double* const delayed = dry.data() + ch * kMaxChunk;

                for (int i = 0; i < count; ++i)
                {
                    const double w = weights[(size_t) i];
                    double y;

                    if (bypassed || w == 0.0 || drives[(size_t) i] == 0.0)
                        y = delayed[i];
                    else if (w == 1.0)
                        y = wet[i];
                    else
                        y = (1.0 - w) * delayed[i] + w * wet[i];

                    out[offset + i] = std::isfinite (y) ? y : 0.0;
                }
            }
        }
    }

    void warmDry (const double* const* in, int channelsIn, int samples) noexcept
    {
        const int n = std::min (channelsIn, numChannels);

        for (int offset = 0; offset < samples; offset += blockSize)
        {
            const int count = std::min (blockSize, samples - offset);

            // Only the last `latency` samples of the chunk survive in the delay line; earlier ones
            // would be overwritten within the chunk.
            const int first = std::max (0, count - latency);
            const int startPosition = (int) (((long long) writePosition + first) % latency);
            writeLine (in, n, offset + first, count - first, startPosition);
            writePosition = (int) (((long long) writePosition + count) % latency);

            // The ramps keep time while the stage is out of the path.
            onOff.skip (count);
            driveValue.skip (count * kFactor);
        }
    }

    void skipDry (int samples) noexcept
    {
        for (int offset = 0; offset < samples; offset += blockSize)
        {
            const int count = std::min (blockSize, samples - offset);
            writePosition = (int) (((long long) writePosition + count) % latency);
            onOff.skip (count);
            driveValue.skip (count * kFactor);
        }
    }

    // The newest min (samples, latency) samples of in, ending at the write position: the line's
    // positions warmDry of them would have written last.
    void fillDry (const double* const* in, int channelsIn, int samples) noexcept
    {
        const int n = std::min (channelsIn, numChannels);
        const int count = std::min (samples, latency);
        const int startPosition = (int) (((long long) writePosition + latency - count) % latency);
        writeLine (in, n, samples - count, count, startPosition);
    }

    // count samples of each of the first n channels of in, from sample `from`, sanitised into the dry
    // line from startPosition on (channels past n get zeros), in two straight runs split where it wraps.
    void writeLine (const double* const* in, int n, int from, int count, int startPosition) noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            double* line = delay.data() + (size_t) (ch * latency);
            const double* x = ch < n ? in[ch] + from : nullptr;
            for (int i = 0, position = startPosition; i < count;)
            {
                const int run = std::min (count - i, latency - position);
                if (x != nullptr)
                    sanitiseRun (x + i, line + position, run);
                else
                    std::fill (line + position, line + position + run, 0.0);
                i += run;
                position += run;
                if (position == latency)
                    position = 0;
            }
        }
    }

    juce::dsp::Oversampling<double> oversampler;
    juce::AudioBuffer<double> work;
    int numChannels = 0;
    int blockSize = 0;
    int latency = 0;
    std::vector<double> delay;
    int writePosition = 0;
    std::array<double, kMaxChannels * kMaxChunk> dry {};
    std::array<double, kMaxChunk> weights {};
    std::array<double, kMaxChunk> drives {};
    std::array<double, kMaxChunk * kFactor> ks {};
    Smoothed onOff;
    Smoothed driveValue;
};

SaturationProcessor::SaturationProcessor() = default;
SaturationProcessor::~SaturationProcessor() = default;

bool SaturationProcessor::prepare (double sampleRate, int channels, int maxBlock)
{
    if (! supported (sampleRate, channels, maxBlock))
        return false;

    std::unique_ptr<Impl> fresh;

    try
    {
        fresh = std::make_unique<Impl> (sampleRate, channels, std::min (maxBlock, kMaxChunk));
    }
    catch (...)
    {
        // A stage that cannot be built is left out; the previous one, if any, keeps running.
        return false;
    }

    impl = std::move (fresh);
    reset();
    return true;
}

void SaturationProcessor::reset()
{
    if (impl != nullptr)
        impl->clear (on, drive);
}

void SaturationProcessor::setControls (bool shouldBeOn, double newDrive)
{
    on = shouldBeOn;
    drive = std::isfinite (newDrive) ? std::clamp (newDrive, 0.0, 1.0) : 0.0;

    if (impl != nullptr)
        impl->setTargets (on, drive);
}

int SaturationProcessor::latencySamples() const noexcept
{
    return impl != nullptr ? impl->latency : 0;
}

void SaturationProcessor::process (double* const* io, int channels, int samples, bool bypassed)
{
    if (samples <= 0 || channels <= 0 || io == nullptr || impl == nullptr)
        return;

    impl->process (io, channels, samples, bypassed);
}

void SaturationProcessor::warmDry (const double* const* in, int channels, int samples)
{
    if (samples <= 0 || channels <= 0 || in == nullptr || impl == nullptr)
        return;

    impl->warmDry (in, channels, samples);
}

void SaturationProcessor::skipDry (int samples)
{
    if (samples <= 0 || impl == nullptr)
        return;

    impl->skipDry (samples);
}

void SaturationProcessor::fillDry (const double* const* in, int channels, int samples)
{
    if (samples <= 0 || channels <= 0 || in == nullptr || impl == nullptr)
        return;

    impl->fillDry (in, channels, samples);
}
} // namespace cadra

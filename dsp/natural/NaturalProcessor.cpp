// Natural Phase: preparation, the replay of settings into the inner equaliser and the oversampled
// render; the processor calls it from the audio callback.
#include "dsp/natural/NaturalProcessor.h"

#include "dsp/eq/DspEngine.h"
#include "dsp/natural/HalfBandOversampler.h"
#include "dsp/core/LanePair.h"

#include <juce_dsp/juce_dsp.h>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace cadra
{
namespace
{
constexpr int kBands = 24;
constexpr int kMaxChannels = 2;
constexpr int kMaxBlock = 8192;
constexpr int kFactor = 4;
constexpr double kSignalLimit = 1.0e100;

using Sampler = juce::dsp::Oversampling<double>;

double bounded (double x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, -kSignalLimit, kSignalLimit) : 0.0;
}

// The per-sample passes over a channel, written so the compiler vectorises them (x - x is 0 exactly
// when x is finite, and a minimum and a maximum clamp every finite value as std::clamp does):
// bounded() and finiteOrZero() into doubles, and the way out (0 where not finite, else clamped to the
// sample type's range).
template <typename T>
inline __attribute__ ((always_inline)) void boundRun (const T* from, double* to, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const auto x = (double) from[i];
        to[i] = x - x == 0.0 ? std::max (std::min (x, kSignalLimit), -kSignalLimit) : 0.0;
    }
}

template <typename T>
inline __attribute__ ((always_inline)) void finiteRun (const T* from, double* to, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const auto x = (double) from[i];
        to[i] = x - x == 0.0 ? x : 0.0;
    }
}

template <typename T>
inline __attribute__ ((always_inline)) void sampleRun (const double* from, T* to, int count) noexcept
{
    const double limit = (double) std::numeric_limits<T>::max();
    for (int i = 0; i < count; ++i)
    {
        const auto x = from[i];
        to[i] = x - x == 0.0 ? (T) std::max (std::min (x, limit), -limit) : T (0);
    }
}

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define CADRA_NATURAL_AVX 1
// The same four samples per register (the compiler leaves the float forms scalar, with branches). The
// minimum and maximum clamp every finite value as std::clamp does; a non-finite one is masked to +0.
__attribute__ ((target ("avx"), always_inline)) inline __m256d loadFour (const double* p) noexcept { return _mm256_loadu_pd (p); }
__attribute__ ((target ("avx"), always_inline)) inline __m256d loadFour (const float* p) noexcept { return _mm256_cvtps_pd (_mm_loadu_ps (p)); }
__attribute__ ((target ("avx"), always_inline)) inline void storeFour (double* p, __m256d v) noexcept { _mm256_storeu_pd (p, v); }
__attribute__ ((target ("avx"), always_inline)) inline void storeFour (float* p, __m256d v) noexcept { _mm_storeu_ps (p, _mm256_cvtpd_ps (v)); }
__attribute__ ((target ("avx"), always_inline)) inline __m256d finiteMask (__m256d x) noexcept
{
    return _mm256_cmp_pd (_mm256_sub_pd (x, x), _mm256_setzero_pd(), _CMP_EQ_OQ);
}
__attribute__ ((target ("avx"), always_inline)) inline __m256d clampFour (__m256d x, double limit) noexcept
{
    return _mm256_and_pd (_mm256_max_pd (_mm256_min_pd (x, _mm256_set1_pd (limit)), _mm256_set1_pd (-limit)), finiteMask (x));
}

template <typename T>
__attribute__ ((target ("avx"))) void boundRunAvx (const T* from, double* to, int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        storeFour (to + i, clampFour (loadFour (from + i), kSignalLimit));
    _mm256_zeroupper();
    boundRun (from + i, to + i, count - i);
}

template <typename T>
__attribute__ ((target ("avx"))) void finiteRunAvx (const T* from, double* to, int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const auto x = loadFour (from + i);
        storeFour (to + i, _mm256_and_pd (x, finiteMask (x)));
    }
    _mm256_zeroupper();
    finiteRun (from + i, to + i, count - i);
}

template <typename T>
__attribute__ ((target ("avx"))) void sampleRunAvx (const double* from, T* to, int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        storeFour (to + i, clampFour (loadFour (from + i), (double) std::numeric_limits<T>::max()));
    _mm256_zeroupper();
    sampleRun (from + i, to + i, count - i);
}
#else
 #define CADRA_NATURAL_AVX 0
#endif

template <typename T>
void bounded (const T* from, double* to, int count) noexcept
{
#if CADRA_NATURAL_AVX
    if (lanes::wideLanes)
        return boundRunAvx (from, to, count);
#endif
    boundRun (from, to, count);
}

template <typename T>
void finiteOrZero (const T* from, double* to, int count) noexcept
{
#if CADRA_NATURAL_AVX
    if (lanes::wideLanes)
        return finiteRunAvx (from, to, count);
#endif
    finiteRun (from, to, count);
}

template <typename T>
void toSamples (const double* from, T* to, int count) noexcept
{
#if CADRA_NATURAL_AVX
    if (lanes::wideLanes)
        return sampleRunAvx (from, to, count);
#endif
    sampleRun (from, to, count);
}

// The two half-band stages (transition width and stop-band level, up then down).
const HalfBandOversampler::Filters firstStage { 0.04f, -100.0f, 0.04f, -100.0f };
const HalfBandOversampler::Filters secondStage { 0.1f, -90.0f, 0.1f, -96.0f };

// JUCE's oversampler with the same stages: the reference the plain path runs. Built stage by stage: the
// convenience constructor chooses other filters and so another latency.
std::unique_ptr<Sampler> makeSampler (int channels)
{
    auto sampler = std::make_unique<Sampler> ((size_t) channels);
    sampler->clearOversamplingStages();
    for (const auto* f : { &firstStage, &secondStage })
        sampler->addOversamplingStage (Sampler::filterHalfBandFIREquiripple, f->widthUp, f->dbUp, f->widthDown, f->dbDown);
    sampler->setUsingIntegerLatency (true);
    return sampler;
}
} // namespace

struct NaturalProcessor::Impl
{
    DspEngine engine;
    std::array<Band, kBands> bands {};

    // The oversamplers the audio runs through; JUCE's own (same filters, same results) only for the
    // plain path, built when it was asked for before prepare.
    std::unique_ptr<HalfBandOversampler> mainFast;
    std::unique_ptr<HalfBandOversampler> sideFast;
    std::unique_ptr<Sampler> mainSampler;
    std::unique_ptr<Sampler> sideSampler;
    juce::AudioBuffer<double> mainBlock;
    juce::AudioBuffer<double> sideBlock;
    juce::AudioBuffer<double> silentUp; // what the side-chain oversampler yields from zero state and zero input
    juce::AudioBuffer<double> dryBlock;
    juce::AudioBuffer<double> dryLine;
    // A stereo pair's four-times rate samples as the equaliser's rows, written there by the up-sampler;
    // over-allocated so that the rows start on a 64-byte line as the engine's own rows do.
    std::vector<double> pairRowsStore;
    double* pairRows = nullptr;

    double outputDb = 0.0;
    bool invert = false;
    double gainScale = 1.0;
    double pan = 0.0;
    bool panMidSide = false;
    bool autoGain = false;
    int soloBand = -1;

    double sampleRate = 0.0;
    int channels = 0;
    int maxBlock = 0;
    std::atomic<int> latency { 0 };
    int delayPosition = 0;
    int sideInUse = 1;
    std::atomic<bool> prepared { false };

    // Host samples of +0 the side-chain oversampler has taken since its last non-zero input, and how
    // many empty both of its FIR stages: a stage of order o holds o / 2 + 1 inputs, and each stage's
    // share of the latency L bounds its order (o1 <= 4 L, o2 <= 8 L), so 4 L + 2 host samples do.
    // From then on zeros in give zeros out, and the oversampler need not run on them.
    long long sideZeroRun = 0;
    long long sideQuietAfter = 0;
    bool plainPath = false;

    bool isPrepared() const noexcept { return prepared.load (std::memory_order_relaxed); }

    void prepare (double rate, int numChannels, int maximumBlock)
    {
        prepared.store (false, std::memory_order_relaxed);
        sampleRate = 0.0;
        latency.store (0, std::memory_order_relaxed);

        if (! (maximumBlock > 0 && (numChannels == 1 || numChannels == 2) && std::isfinite (rate) && rate >= 8000.0
               && rate <= 192000.0))
            return;

        // Everything that can fail is built before anything is committed, so a failure leaves the
        // engine unprepared rather than half-prepared.
        const int block = std::min (maximumBlock, kMaxBlock);
        std::unique_ptr<HalfBandOversampler> newMainFast, newSideFast;
        std::unique_ptr<Sampler> newMain, newSide;
        int newLatency = 0;

        try
        {
            newMainFast = std::make_unique<HalfBandOversampler>();
            newSideFast = std::make_unique<HalfBandOversampler>();
            if (! newMainFast->prepare (numChannels, block, firstStage, secondStage)
                || ! newSideFast->prepare (numChannels, block, firstStage, secondStage, false))
                return;
            newLatency = newMainFast->latencySamples();

            if (plainPath)
            {
                newMain = makeSampler (numChannels);
                newSide = makeSampler (numChannels);
                newMain->initProcessing ((size_t) block);
                newSide->initProcessing ((size_t) block);
                newLatency = (int) std::lround (newMain->getLatencyInSamples());
            }

            mainBlock.setSize (numChannels, block);
            sideBlock.setSize (numChannels, block);
            silentUp.setSize (numChannels, block * kFactor);
            silentUp.clear();
            dryBlock.setSize (numChannels, block);
            dryLine.setSize (numChannels, std::max (newLatency, 1));
            pairRowsStore.assign (numChannels == 2 ? (size_t) (kFactor * block * DspEngine::maxChannels) + 8 : 0, 0.0);
            pairRows = nullptr;
            if (! pairRowsStore.empty())
            {
                const auto address = reinterpret_cast<std::uintptr_t> (pairRowsStore.data());
                pairRows = pairRowsStore.data() + ((64 - address % 64) % 64) / sizeof (double);
            }
        }
        catch (...)
        {
            return;
        }

        sampleRate = rate;
        channels = numChannels;
        maxBlock = block;
        mainFast = std::move (newMainFast);
        sideFast = std::move (newSideFast);
        mainSampler = std::move (newMain);
        sideSampler = std::move (newSide);
        latency.store (newLatency, std::memory_order_relaxed);
        sideQuietAfter = 4LL * newLatency + 8;

        engine.setOutput (outputDb, invert, gainScale);
        engine.setPan (pan, panMidSide);
        engine.setAutoGain (autoGain);
        engine.prepare (kFactor * rate, numChannels, std::min (0.475 * rate, 20000.0));

        for (int i = 0; i < kBands; ++i)
            engine.setBand (i, bands[(size_t) i]);

        engine.setSolo (soloBand);

        prepared.store (true, std::memory_order_relaxed);
        clear();
    }

    void clear() noexcept
    {
        if (! isPrepared())
            return;

        mainFast->reset();
        sideFast->reset();
        if (mainSampler != nullptr)
        {
            mainSampler->reset();
            sideSampler->reset();
        }
        mainBlock.clear();
        sideBlock.clear();
        dryBlock.clear();
        dryLine.clear();
        delayPosition = 0;
        sideInUse = 1;
        sideZeroRun = sideQuietAfter;
        engine.reset();
    }

    // Passes one channel's sub-block through its circular dry line in runs between wraps, starting at
    // the delay position: the delayed dry block gets what the line held (only when it will be heard),
    // the line takes the input (0 where it is not finite or absent). Unheard, a sub-block longer than
    // the line only leaves its last lat samples there: the earlier ones would be overwritten unread.
    template <typename T>
    void feedDryLine (const T* src, double* lineChannel, double* dry, int w, int lat, bool wantDry) const noexcept
    {
        int pos = delayPosition;
        int i = 0;
        if (! wantDry && w > lat)
        {
            i = w - lat;
            pos = (int) ((pos + (long long) i) % lat);
        }

        for (; i < w;)
        {
            const int run = std::min (w - i, lat - pos);
            double* at = lineChannel + pos;

            if (wantDry)
                std::copy (at, at + run, dry + i);

            if (src != nullptr)
                finiteOrZero (src + i, at, run);
            else
                std::fill (at, at + run, 0.0);

            i += run;
            pos = pos + run == lat ? 0 : pos + run;
        }
    }

    template <typename T>
    void render (T* const* io, int numChannels, int numSamples, const T* const* sideChain, int sideChannels,
                 bool bypassed) noexcept
    {
        if (numSamples < 1 || numChannels < 1 || io == nullptr || ! isPrepared())
            return;

        const int n = std::min (numChannels, channels);
        const int lat = latency.load (std::memory_order_relaxed);
        const bool sidePresent = sideChain != nullptr && sideChannels > 0;
        const int e = sidePresent ? std::min (sideChannels, kMaxChannels) : 0;

        const bool juceSamplers = plainPath && mainSampler != nullptr;
        const bool straightOut = std::is_same_v<T, double> && ! juceSamplers && ! bypassed;

        if (sidePresent && e != sideInUse)
        {
            sideFast->reset();
            if (sideSampler != nullptr)
                sideSampler->reset();
            sideInUse = e;
            sideZeroRun = sideQuietAfter;
        }

        double* const* mainChannels = mainBlock.getArrayOfWritePointers();
        double* const* sideChannelsOut = sideBlock.getArrayOfWritePointers();

        // The input goes straight into the oversamplers' own input lines.
        double* mainIn[kMaxChannels] {};
        double* sideIn[kMaxChannels] {};
        for (int j = 0; j < channels; ++j)
        {
            mainIn[j] = juceSamplers ? mainChannels[j] : mainFast->input (j);
            sideIn[j] = juceSamplers ? sideChannelsOut[j] : sideFast->input (j);
        }
        double* const* dryChannels = dryBlock.getArrayOfWritePointers();
        double* const* line = dryLine.getArrayOfWritePointers();

        for (int h = 0; h < numSamples; h += maxBlock)
        {
            const int w = std::min (numSamples - h, maxBlock);
            // Channel by channel, so each loop is a straight run the compiler can vectorise.
            for (int j = 0; j < channels; ++j)
            {
                const T* src = (j < n && io[j] != nullptr) ? io[j] + h : nullptr;
                double* in = mainIn[j];

                if (src != nullptr)
                    bounded (src, in, w);
                else
                    std::fill (in, in + w, 0.0);

                if (lat > 0)
                    feedDryLine (src, line[j], dryChannels[j], w, lat, bypassed && src != nullptr);
                else if (src != nullptr)
                    finiteOrZero (src, dryChannels[j], w);
            }

            if (lat > 0)
                delayPosition = (int) ((delayPosition + (long long) w) % lat);

            // Silence here means +0 only: its bits are all zero, so OR-ing the bits finds anything else.
            std::uint64_t sideBits = 0;
            const bool sideResting = sideZeroRun >= sideQuietAfter && ! plainPath;

            for (int j = 0; j < channels; ++j)
            {
                const int src = e == 1 ? 0 : j;
                const T* from = (sidePresent && src < e && sideChain[src] != nullptr) ? sideChain[src] + h : nullptr;
                double* in = sideIn[j];

                if (from != nullptr)
                {
                    for (int i = 0; i < w; ++i)
                    {
                        in[i] = bounded ((double) from[i]);
                        std::uint64_t bits;
                        std::memcpy (&bits, in + i, sizeof bits);
                        sideBits |= bits;
                    }
                }
                else if (sidePresent || ! sideResting) // only a resting oversampler left without input skips it
                {
                    std::fill (in, in + w, 0.0);
                }
            }
            const bool sideSilent = sideBits == 0;

            juce::dsp::AudioBlock<double> mainSub (mainChannels, (size_t) channels, (size_t) w);
            juce::dsp::AudioBlock<double> sideSub (sideChannelsOut, (size_t) channels, (size_t) w);
            const int upCount = w * kFactor;

            double* upMainPtrs[kMaxChannels] {};
            const double* upSidePtrs[kMaxChannels] {};

            // Up-samples one input through JUCE's oversampler (the plain path) or our own.
            auto upsample = [&] (auto& juceSampler, auto& block, auto& fast, auto* pointers)
            {
                if (juceSamplers)
                {
                    auto up = juceSampler->processSamplesUp (block);
                    for (int j = 0; j < channels; ++j)
                        pointers[j] = up.getChannelPointer ((size_t) j);
                }
                else
                {
                    fast->up (w);
                    for (int j = 0; j < channels; ++j)
                        pointers[j] = fast->upsampled (j);
                }
            };

            // A stereo pair goes up straight into the equaliser's rows (all finite: the input is
            // bounded and the filters' sums stay far below the largest double), saving it a pass that
            // would read them from the channels.
            // Where the 512-bit kernels run, the equaliser works in the channels themselves instead.
            const bool byRows = ! juceSamplers && channels == 2 && pairRows != nullptr && ! (lanes::wideLanes && lanes::widestLanes);
            auto* const rows = reinterpret_cast<double (*)[DspEngine::maxChannels]> (pairRows);
            if (byRows)
            {
                mainFast->upPairs (w, pairRows, DspEngine::maxChannels);
                for (int j = 0; j < channels; ++j)
                    upMainPtrs[j] = mainFast->upsampled (j);
            }
            else
                upsample (mainSampler, mainSub, mainFast, upMainPtrs);

            if (sideSilent && sideResting)
            {
                for (int j = 0; j < channels; ++j)
                    upSidePtrs[j] = silentUp.getReadPointer (j);
            }
            else
            {
                upsample (sideSampler, sideSub, sideFast, upSidePtrs);
            }
            sideZeroRun = sideSilent ? sideZeroRun + w : 0;

            if (byRows)
                engine.processRows (rows, upMainPtrs, upCount, upSidePtrs, std::min (channels, sideInUse));
            else
                engine.process (upMainPtrs, channels, upCount, upSidePtrs, std::min (channels, sideInUse), nullptr, 0,
                                nullptr);

            if (juceSamplers)
            {
                for (int j = 0; j < channels; ++j)
                    for (int i = 0; i < upCount; ++i)
                        upMainPtrs[j][i] = bounded (upMainPtrs[j][i]);

                mainSampler->processSamplesDown (mainSub);
            }
            else
            {
                // In double precision the way out would change none of the values (all finite: the
                // four-times rate samples are bounded on the way down and the filters' sums stay far
                // below the largest double), so where they are heard they go down straight into io.
                double* downTo[kMaxChannels] {};
                for (int j = 0; j < channels; ++j)
                {
                    downTo[j] = mainChannels[j];
                    if constexpr (std::is_same_v<T, double>)
                        if (straightOut && j < n && io[j] != nullptr)
                            downTo[j] = io[j] + h;
                }
                mainFast->down (w, downTo, kSignalLimit); // bounds the up-sampled samples on the way in
            }

            for (int j = 0; j < n; ++j)
            {
                if (io[j] == nullptr || straightOut)
                    continue;

                toSamples (bypassed ? dryChannels[j] : mainChannels[j], io[j] + h, w);
            }
        }
    }
};

NaturalProcessor::NaturalProcessor() : impl (std::make_unique<Impl>()) {}
NaturalProcessor::~NaturalProcessor() = default;

void NaturalProcessor::prepare (double sampleRate, int channels, int maxBlock)
{
    impl->prepare (sampleRate, channels, maxBlock);
}

void NaturalProcessor::usePlainPath (bool plain) noexcept { impl->plainPath = plain; }

void NaturalProcessor::reset()
{
    impl->clear();
}

void NaturalProcessor::setBand (int index, const Band& band)
{
    if (index < 0 || index >= kBands)
        return;

    impl->bands[(size_t) index] = band;

    if (impl->isPrepared())
        impl->engine.setBand (index, band);
}

void NaturalProcessor::setOutput (double outputDb, bool invert, double gainScale)
{
    impl->outputDb = outputDb;
    impl->invert = invert;
    impl->gainScale = gainScale;
    impl->engine.setOutput (outputDb, invert, gainScale);
}

void NaturalProcessor::setPan (double pan, bool midSide)
{
    impl->pan = pan;
    impl->panMidSide = midSide;

    if (impl->isPrepared())
        impl->engine.setPan (pan, midSide);
}

void NaturalProcessor::setSolo (int band)
{
    impl->soloBand = (band >= 0 && band < kBands) ? band : -1;
    impl->engine.setSolo (band);
}

void NaturalProcessor::setAutoGain (bool on)
{
    impl->autoGain = on;
    impl->engine.setAutoGain (on);
}

int NaturalProcessor::latencySamples() const noexcept
{
    return impl->isPrepared() ? impl->latency.load (std::memory_order_relaxed) : 0;
}

bool NaturalProcessor::isPrepared() const noexcept
{
    return impl->isPrepared();
}

double NaturalProcessor::autoGainDb() const noexcept
{
    return impl->isPrepared() ? impl->engine.autoGainDb() : 0.0;
}

double NaturalProcessor::autoGainFactor() const noexcept { return impl->isPrepared() ? impl->engine.autoGainFactor() : 1.0; }

void NaturalProcessor::process (double* const* io, int numChannels, int numSamples, const double* const* sideChain,
                                int sideChannels, bool bypassed)
{
    impl->render (io, numChannels, numSamples, sideChain, sideChannels, bypassed);
}

void NaturalProcessor::process (float* const* io, int numChannels, int numSamples, const float* const* sideChain,
                                int sideChannels, bool bypassed)
{
    impl->render (io, numChannels, numSamples, sideChain, sideChannels, bypassed);
}
} // namespace cadra

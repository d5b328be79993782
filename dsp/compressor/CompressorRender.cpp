// The compressor's audio path: its crossover banks and their designs, the per-sample reference path
// (renderPlain), the block path (renderSteady) with the crossover split and the detectors, and the
// choice of the split's and detectors' kernels (splitBlock, settledDetectors). BandCompressor::process
// calls it from the audio callback. The kernels live in the headers it includes, which nothing else includes.
#include "dsp/compressor/BandCompressor.h"
#include "dsp/compressor/CompressorLanes.h"
#include "dsp/compressor/CrossoverSplit.h"
#include "dsp/compressor/CrossoverSplitAvx.h"
#include "dsp/compressor/CrossoverSplitAvx512.h"
#include "dsp/compressor/DetectorsAvx.h"
#include "dsp/compressor/InputSanitise.h"
#include "dsp/compressor/KernelChoice.h"
#include "dsp/compressor/Log10Lanes.h"
#include "dsp/core/LanePair.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
#endif

namespace cadra
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// ceil(seconds x rate) truncated to int, and 1 when that is below 2.
int samplesFor (double seconds, double sampleRate) noexcept
{
    // Rounding up keeps a ramp at least as long as asked: 5 ms at 44.1 kHz is 220.5 samples and
    // gives 221, while at 48 kHz it is 240.
    const auto n = static_cast<int> (std::ceil (seconds * sampleRate));
    return n < 2 ? 1 : n;
}
} // namespace

//==============================================================================
void BandCompressor::Ramp::set (double value, int steps) noexcept
{
    // The first value after construction or a reset is taken at once, since there is no earlier
    // value to glide from. Replacing a Ramp with a fresh one is therefore how reset() makes its
    // next value land without a ramp.
    if (! initialised)
    {
        current = target = value;
        step = 0.0;
        remaining = 0;
        initialised = true;
        return;
    }

    // Asking again for the present target must not restart the ramp. render() sets the master
    // target on every call, and without this test callbacks shorter than the ramp would keep
    // stretching it so that it never arrived.
    if (value == target)
        return;

    target = value;
    remaining = std::max (steps, 1);
    // The step is measured from the current value, not the old target, so a reversal has no jump:
    // halfway from 0 to 1, a new target of 0 over 240 steps starts at 0.5 and moves by -0.5/240
    // per sample. The floor of one step above keeps this division defined.
    step = (value - current) / remaining;
}

double BandCompressor::Ramp::next() noexcept
{
    if (remaining > 0)
    {
        current += step;
        // The last step lands exactly on the target instead of on a sum with rounding error. The
        // render paths compare the master amount with 0.0 and 1.0 by equality, so they depend on
        // this.
        if (--remaining == 0)
            current = target;
    }

    return current;
}

// Returns the audio state to its start but keeps the user's settings, crossover frequencies and
// on/off switch, which are then applied again to the fresh state. The quiet-level cache may stay
// because it is checked against threshold and knee before use.
void BandCompressor::reset() noexcept
{
    for (auto& bank : banks)
    {
        for (int i = 0; i < 3; ++i)
            bank.lp[i] = bank.hp[i] = bank.ap[i] = Biquad {};

        // The packed coefficients are a second copy of lp, hp and ap, so they have to be rebuilt
        // after each change to those, or the 256-bit split would run with old filters.
        packBank (bank);
        clearBank (bank);
        std::fill (std::begin (bank.frequencies), std::end (bank.frequencies), 0.0);
    }

    for (auto& d : detectors)
        d = Detector {};

    for (auto& r : ramps)
        r = BandRamps {};

    started = false;
    flushHold = 0;
    leastHold = 0;
    detectorHold = 0;
    activeBank = 0;
    fadeRemaining = 0;
    master = Ramp {};
    // The crossfade length depends on the sample rate, so it is worked out again here: 20 ms is
    // 960 samples at 48 kHz.
    fadeLength = samplesFor (0.02, sampleRate);

    setCrossoverHz (crossovers[0], crossovers[1], crossovers[2]);

    for (int b = 0; b < numBands; ++b)
        applyBandRamps (b, rampSamples());

    // Relaxed order is enough because each meter value stands alone and no other data is read on
    // the strength of it.
    for (auto& p : published)
        p.store (0.0f, std::memory_order_relaxed);
}

// Settings and the master amount glide over 5 ms, which is 240 samples at 48 kHz.
int BandCompressor::rampSamples() const noexcept { return samplesFor (0.005, sampleRate); }

//==============================================================================
BandCompressor::Biquad BandCompressor::designLp (double frequency, double fs) noexcept
{
    // Second-order Butterworth low-pass by the bilinear transform, with k as the prewarped
    // frequency; two in a row make one Linkwitz-Riley slope. The frequency must lie between 0 and
    // half the rate, where the tangent is positive and finite. At a quarter of the rate k is 1, so
    // n is about 0.293, b0 0.293, b1 0.586, a1 0 and a2 0.172, and the gain at 0 Hz is 1.172 /
    // 1.172 = 1.
    const auto k = std::tan (kPi * frequency / fs);
    const auto k2 = k * k;
    const auto n = 1.0 / (1.0 + std::sqrt (2.0) * k + k2);
    return { k2 * n, 2.0 * k2 * n, k2 * n, 2.0 * (k2 - 1.0) * n, (1.0 - std::sqrt (2.0) * k + k2) * n };
}

BandCompressor::Biquad BandCompressor::designHp (double frequency, double fs) noexcept
{
    // The poles come from the low-pass and only the numerator is replaced. Both halves of a
    // crossover must share a1 and a2 exactly, otherwise their squared responses would no longer
    // add up to an all-pass.
    auto f = designLp (frequency, fs);
    const auto k = std::tan (kPi * frequency / fs);
    const auto n = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
    f.b0 = n;
    f.b1 = -2.0 * n;
    f.b2 = n;
    return f;
}

// Same poles as the low-pass and high-pass pair, so it matches their summed phase.
BandCompressor::Biquad BandCompressor::designAp (double frequency, double fs) noexcept
{
    const auto lp = designLp (frequency, fs);
    // The numerator is the denominator 1, a1, a2 in reverse order, which gives a magnitude of 1 at
    // every frequency and leaves only a phase shift.
    return { lp.a2, lp.a1, 1.0, lp.a1, lp.a2 };
}

void BandCompressor::clearBank (Bank& bank) noexcept
{
    for (auto& ch : bank.channels)
        ch = ChannelState {};
}

void BandCompressor::configureBank (int index) noexcept
{
    // Designs one bank from the current crossovers and empties its states first, since states left
    // by other coefficients would ring. This makes it unfit for a bank that is being heard;
    // renderPlain() gives it the idle bank and fades over to it.
    auto& bank = banks[index];
    clearBank (bank);

    for (int i = 0; i < 3; ++i)
    {
        // The frequencies are stored as exact copies, so the equality tests in render() and
        // renderPlain() report a move only when a crossover really has another value.
        bank.frequencies[i] = crossovers[i];
        bank.lp[i] = designLp (crossovers[i], sampleRate);
        bank.hp[i] = designHp (crossovers[i], sampleRate);
        bank.ap[i] = designAp (crossovers[i], sampleRate);
    }
    packBank (bank);
}

double BandCompressor::tick (double x, const Biquad& f, BiquadState& s) noexcept
{
    // Transposed direct form II: the output needs the old s1, and the new s1 needs the old s2. The
    // new states stay in locals until they have been tested, so the stored ones never take a
    // non-finite value here.
    const auto y = f.b0 * x + s.s1;
    const auto s1 = f.b1 * x - f.a1 * y + s.s2;
    const auto s2 = f.b2 * x - f.a2 * y;

    // One NaN or infinity would circulate in the feedback for good, so the section restarts from
    // silence and gives 0 for this sample.
    if (! std::isfinite (y) || ! std::isfinite (s1) || ! std::isfinite (s2))
    {
        s = BiquadState {};
        return 0.0;
    }

    // A decaying tail would otherwise sink into subnormal numbers, which are slow on many
    // processors. The block kernels apply the same limit, which has to stay equal for both paths
    // to give the same samples.
    s.s1 = std::abs (s1) < 1.0e-30 ? 0.0 : s1;
    s.s2 = std::abs (s2) < 1.0e-30 ? 0.0 : s2;
    return y;
}

// Splits one sample per channel as a chain: r carries what each high-pass pair leaves over, and
// each low-pass pair takes one band out of it. Band 0 leaves at the first crossover and so needs
// the all-passes of the second and third, band 1 needs the third's alone, and bands 2 and 3 need
// none. splitChannelPlain() and the block kernels follow the same chain and must change with it.
void BandCompressor::splitSample (int index, const double* input, int channels, BandMatrix& out) noexcept
{
    auto& bank = banks[index];

    for (int ch = 0; ch < channels; ++ch)
    {
        auto& st = bank.channels[ch];
        const auto x = input[ch];

        auto b0 = tick (tick (x, bank.lp[0], st.lp[0][0]), bank.lp[0], st.lp[0][1]);
        auto r = tick (tick (x, bank.hp[0], st.hp[0][0]), bank.hp[0], st.hp[0][1]);

        b0 = tick (b0, bank.ap[1], st.ap2Band0);
        auto b1 = tick (tick (r, bank.lp[1], st.lp[1][0]), bank.lp[1], st.lp[1][1]);
        r = tick (tick (r, bank.hp[1], st.hp[1][0]), bank.hp[1], st.hp[1][1]);

        b0 = tick (b0, bank.ap[2], st.ap3Band0);
        b1 = tick (b1, bank.ap[2], st.ap3Band1);
        out[0][ch] = b0;
        out[1][ch] = b1;
        out[2][ch] = tick (tick (r, bank.lp[2], st.lp[2][0]), bank.lp[2], st.lp[2][1]);
        out[3][ch] = tick (tick (r, bank.hp[2], st.hp[2][0]), bank.hp[2], st.hp[2][1]);
    }

    // Channels not fed in this call start from silence when they come back.
    for (int ch = channels; ch < numChannels; ++ch)
        bank.channels[ch] = ChannelState {};
}

double BandCompressor::gainDb (double levelDb, const BandSettings& s) noexcept
{
    // With a threshold of -24 dB, a ratio of 4 and a knee of 12 dB the slope is 1/4 - 1 = -0.75. A
    // level of -12 dB lies 12 dB over and gives -9 dB; a ratio of 1 gives slope 0 and so no change
    // at any level.
    const auto x = levelDb - s.thresholdDb;
    const auto w = s.kneeDb;
    const auto slope = 1.0 / s.ratio - 1.0;

    if (x <= -0.5 * w)
        return 0.0;

    if (x >= 0.5 * w)
        return slope * x;

    // The parabola meets both straight parts: with the figures above it gives 0 at x = -6, -1.125
    // dB at x = 0 and -0.75 * 144 / 24 = -4.5 dB at x = 6, the same as slope * x there. A knee of
    // 0 never gets this far, as one of the two tests above has returned, so there is no division
    // by zero.
    const auto d = x + 0.5 * w;
    return slope * d * d / (2.0 * w);
}

void BandCompressor::splitChannelPlain (int ch, int count) noexcept
{
    // Runs one channel of the block through the checked tick(), which restarts just the section
    // that failed. It needs the states as they stood when the block began, so a kernel that
    // reports failure must not have stored its own. It overwrites whatever that kernel left in
    // blockBands, and it knows only the active bank, as no crossfade runs on the block path.
    auto& bank = banks[activeBank];
    auto& st = bank.channels[ch];

    for (int i = 0; i < count; ++i)
    {
        const auto x = blockDry[ch][i];
        auto b0 = tick (tick (x, bank.lp[0], st.lp[0][0]), bank.lp[0], st.lp[0][1]);
        auto r = tick (tick (x, bank.hp[0], st.hp[0][0]), bank.hp[0], st.hp[0][1]);

        b0 = tick (b0, bank.ap[1], st.ap2Band0);
        auto b1 = tick (tick (r, bank.lp[1], st.lp[1][0]), bank.lp[1], st.lp[1][1]);
        r = tick (tick (r, bank.hp[1], st.hp[1][0]), bank.hp[1], st.hp[1][1]);

        b0 = tick (b0, bank.ap[2], st.ap3Band0);
        b1 = tick (b1, bank.ap[2], st.ap3Band1);
        blockBands[0][ch][i] = b0;
        blockBands[1][ch][i] = b1;
        blockBands[2][ch][i] = tick (tick (r, bank.lp[2], st.lp[2][0]), bank.lp[2], st.lp[2][1]);
        blockBands[3][ch][i] = tick (tick (r, bank.hp[2], st.hp[2][0]), bank.hp[2], st.hp[2][1]);
    }
}

void BandCompressor::packBank (Bank& bank) noexcept
{
#if CADRA_COMPRESSOR_AVX
    skewed::packSkewed (bank.lp, bank.hp, bank.ap, bank.packed);
#else
    (void) bank;
#endif
}

// Splits blockDry into blockBands with the widest kernel available, and tells the caller where the
// band maxima can be found. Each kernel tests for non-finite values once per block rather than at
// each step; if the test fails, the affected channels are run again by splitChannelPlain().
BandCompressor::SplitPeaks BandCompressor::splitBlock (int channels, int count, bool keepBands, bool fillMaxima) noexcept
{
    auto& bank = banks[activeBank];
    int ch = 0;

#if CADRA_COMPRESSOR_AVX
    // Two channels: the split also takes the band maxima the detectors need and, when nothing else
    // reads them, stores no band signal.
    if (channels == 2 && fillMaxima && lanes::wideLanes)
    {
        BiquadState* leftStates[numSections];
        BiquadState* rightStates[numSections];
        forEachSection (bank.channels[0], [&] (int k, BiquadState& s) { leftStates[k] = &s; });
        forEachSection (bank.channels[1], [&] (int k, BiquadState& s) { rightStates[k] = &s; });
        // The two kernels leave different things for the detectors: the 512-bit one fills
        // blockMaxima, the 256-bit one stages the band signals in blockPairs. The value returned
        // below has to match the kernel that ran, or the detectors would read a buffer left over
        // from another block.
        const bool widest = lanes::widestLanes && haveAvx512;
        const bool even = evenSections (bank.lp, bank.hp);
        const bool done = widest ? (keepBands ? splitWidestFor<true, true> : splitWidestFor<false, true>) (
                                       even, bank.lp, bank.hp, bank.ap, leftStates, rightStates, blockDry[0], blockDry[1], blockBands[0],
                                       blockBands[1], blockBands[2], blockBands[3], 0, count, blockMaxima, flushHold)
                                 : (keepBands ? splitWideFor<true, true> : splitWideFor<false, true>) (
                                       even, bank.packed, leftStates, rightStates, blockDry[0], blockDry[1], blockBands[0],
                                       blockBands[1], blockBands[2], blockBands[3], 0, count, blockPairs, flushHold, leastHold, tierBlocks);
        if (done)
            return widest ? SplitPeaks::maxima : SplitPeaks::pairs;

        // The states were not written back: redo the block with the checked steps.
        splitChannelPlain (0, count);
        splitChannelPlain (1, count);
        // Neither blockMaxima nor blockPairs can be relied on after a failed run. The detectors
        // fall back on blockBands, which the plain steps have filled even when keepBands was
        // false.
        return SplitPeaks::none;
    }
#else
    (void) keepBands;
    (void) fillMaxima;
#endif

    // Channels go two at a time and an odd last one is left to the scalar code below: with five
    // channels the pairs are 0-1 and 2-3, and ch ends at 4.
    for (; ch + 1 < channels; ch += 2)
    {
        auto& left = bank.channels[ch];
        auto& right = bank.channels[ch + 1];

#if CADRA_COMPRESSOR_AVX
        if (lanes::wideLanes)
        {
            BiquadState* leftStates[numSections];
            BiquadState* rightStates[numSections];
            forEachSection (left, [&] (int k, BiquadState& s) { leftStates[k] = &s; });
            forEachSection (right, [&] (int k, BiquadState& s) { rightStates[k] = &s; });
            const bool even = evenSections (bank.lp, bank.hp);
            // In this loop no maxima are asked for, hence the null pointer and the false template
            // argument; the band signals are always stored because the detectors take their maxima
            // from them.
            const bool finite = lanes::widestLanes && haveAvx512
                                    ? splitWidestFor<true, false> (even, bank.lp, bank.hp, bank.ap, leftStates, rightStates, blockDry[ch],
                                                                   blockDry[ch + 1], blockBands[0], blockBands[1], blockBands[2],
                                                                   blockBands[3], ch, count, nullptr, flushHold)
                                    : splitWideFor<true, false> (even, bank.packed, leftStates, rightStates, blockDry[ch],
                                                                 blockDry[ch + 1], blockBands[0], blockBands[1], blockBands[2],
                                                                 blockBands[3], ch, count, nullptr, flushHold, leastHold, tierBlocks);
            if (! finite)
            {
                // The states were not written back: redo the block with the checked steps.
                splitChannelPlain (ch, count);
                splitChannelPlain (ch + 1, count);
            }
            continue;
        }
#endif

        // The states are copied into locals, left channel in lane 0 and right in lane 1, and go
        // back only if the block stayed finite. That keeps the bank untouched for the plain rerun.
        Pair s1[numSections], s2[numSections];
        forEachSection (left, [&] (int k, BiquadState& s) { s1[k][0] = s.s1; s2[k][0] = s.s2; });
        forEachSection (right, [&] (int k, BiquadState& s) { s1[k][1] = s.s1; s2[k][1] = s.s2; });

        const auto* xl = blockDry[ch];
        const auto* xr = blockDry[ch + 1];
        const bool finite = splitLanes (bank, s1, s2, count,
            [xl, xr] (int i) { return Pair { xl[i], xr[i] }; },
            [this, ch] (int i, Pair b0, Pair b1, Pair b2, Pair b3)
            {
                blockBands[0][ch][i] = b0[0];
                blockBands[0][ch + 1][i] = b0[1];
                blockBands[1][ch][i] = b1[0];
                blockBands[1][ch + 1][i] = b1[1];
                blockBands[2][ch][i] = b2[0];
                blockBands[2][ch + 1][i] = b2[1];
                blockBands[3][ch][i] = b3[0];
                blockBands[3][ch + 1][i] = b3[1];
            });

        if (finite)
        {
            forEachSection (left, [&] (int k, BiquadState& s) { s.s1 = s1[k][0]; s.s2 = s2[k][0]; });
            forEachSection (right, [&] (int k, BiquadState& s) { s.s1 = s1[k][1]; s.s2 = s2[k][1]; });
        }
        else
        {
            // The states were not written back: redo the block with the checked steps.
            splitChannelPlain (ch, count);
            splitChannelPlain (ch + 1, count);
        }
    }

    if (ch < channels)
    {
        auto& st = bank.channels[ch];
        double s1[numSections], s2[numSections];
        forEachSection (st, [&] (int k, BiquadState& s) { s1[k] = s.s1; s2[k] = s.s2; });

        const auto* x = blockDry[ch];
        // The same kernel as for a pair, with plain doubles in place of the two-lane register, so
        // the last odd channel gets the same arithmetic as its neighbours.
        const bool finite = splitLanes (bank, s1, s2, count, [x] (int i) { return x[i]; },
            [this, ch] (int i, double b0, double b1, double b2, double b3)
            {
                blockBands[0][ch][i] = b0;
                blockBands[1][ch][i] = b1;
                blockBands[2][ch][i] = b2;
                blockBands[3][ch][i] = b3;
            });

        if (finite)
            forEachSection (st, [&] (int k, BiquadState& s) { s.s1 = s1[k]; s.s2 = s2[k]; });
        else
            splitChannelPlain (ch, count);
    }
    return SplitPeaks::none;
}

template <typename T>
void BandCompressor::render (T* const* io, int channels, int samples) noexcept
{
    // A refused call leaves the audio, the filter states, the ramps and the published meters as
    // they were. More channels than were prepared is refused as a whole rather than processed in
    // part.
    if (channels <= 0 || io == nullptr || samples <= 0 || channels > numChannels)
        return;

    // All pointers are tested before any work, so a null one cannot leave some channels processed
    // and others not.
    for (int ch = 0; ch < channels; ++ch)
        if (io[ch] == nullptr)
            return;

    const auto anyEnabled = std::any_of (std::begin (settings), std::end (settings),
                                         [] (const BandSettings& s) { return s.enabled; });
    // With no band enabled the master fades to 0 even when switched on, so the output becomes the
    // dry signal itself and not its all-pass version. This has to come before the choices below,
    // which look at whether the master is moving.
    master.set (masterEnabled && anyEnabled ? 1.0 : 0.0, rampSamples());

    // The meters start at 0 dB and only take smaller values, so a call without any reduction
    // publishes 0.
    float meterMin[numBands] = { 0.0f, 0.0f, 0.0f, 0.0f };

    // Crossover changes are picked up sample by sample, so a call that starts or runs a crossfade
    // takes the per-sample path; every other call runs block by block with the same arithmetic.
    const auto& f = banks[activeBank].frequencies;
    const bool steady = fadeRemaining == 0 && f[0] == crossovers[0] && f[1] == crossovers[1] && f[2] == crossovers[2];

    if (steady && ! plainPath)
        renderSteady (io, channels, samples, meterMin);
    else
        renderPlain (io, channels, samples, meterMin);

    // Published once per call, after all samples, so a reader never sees the minimum of a
    // half-finished call.
    for (int b = 0; b < numBands; ++b)
        published[static_cast<size_t> (b)].store (meterMin[b], std::memory_order_relaxed);
}

template <typename T>
void BandCompressor::renderSteady (T* const* io, int channels, int samples, float (&meterMin)[numBands]) noexcept
{
    static_assert (blockLength == blockSamples);
    const auto largest = static_cast<double> (std::numeric_limits<T>::max());
    started = true;

    // Channels not fed in this call start from silence when they come back.
    for (int ch = channels; ch < numChannels; ++ch)
        banks[activeBank].channels[ch] = ChannelState {};

    // While the master amount stays at 0 the band gains reach neither the output nor the meters.
    const bool dryOnly = master.remaining == 0 && master.current == 0.0;

    // With threshold and knee settled, a level clearly below the knee's lower edge gives no gain
    // change; the margin of 1e-6 (8.7e-6 dB) dwarfs the rounding of the logarithm it saves.
    double quietBelow[numBands];
    for (int b = 0; b < numBands; ++b)
    {
        const auto& r = ramps[b];
        auto& q = quietCache[b];
        if (r.threshold.remaining != 0 || r.knee.remaining != 0)
        {
            // No level is below 0, so this turns the shortcut off for the band while its threshold
            // or knee is still moving.
            quietBelow[b] = 0.0;
            continue;
        }
        // The power is worked out again only when the settled threshold or knee moved.
        if (! q.valid || q.threshold != r.threshold.current || q.knee != r.knee.current)
        {
            q.threshold = r.threshold.current;
            q.knee = r.knee.current;
            // The knee's lower edge as a linear level: a threshold of -24 dB with a 12 dB knee
            // gives -30 dB, about 0.0316. Below it the detectors can set the target to 0 without
            // taking a logarithm.
            q.level = std::pow (10.0, (q.threshold - 0.5 * q.knee) / 20.0) * (1.0 - 1.0e-6);
            q.valid = true;
        }
        quietBelow[b] = q.level;
    }

    // With every ramp at rest the per-sample values are constants and the bands run one after another.
    bool settled = master.remaining == 0;
    // Decided once for the whole call. If a ramp ends partway through, the remaining blocks still
    // use rampingDetectors(), where next() then just returns the constant value; the next call
    // takes the faster way.
    for (const auto& r : ramps)
        settled = settled && r.threshold.remaining == 0 && r.ratio.remaining == 0 && r.attack.remaining == 0
               && r.release.remaining == 0 && r.knee.remaining == 0 && r.makeup.remaining == 0 && r.on.remaining == 0;

    for (int offset = 0; offset < samples; offset += blockLength)
    {
        // The last block may be short: 600 samples run as 256, 256 and 88.
        const int count = std::min (blockLength, samples - offset);

        bool replaced = false, audible = false;
        for (int ch = 0; ch < channels; ++ch)
        {
            // The input is copied out before anything is written to the same buffer, because the
            // mix below needs the dry signal and the output replaces the input in place.
            const auto dry = sanitiseBlock (io[ch] + offset, blockDry[ch], count);
            replaced |= dry.replaced;
            audible |= dry.audible;
        }

        // Exact silence into a split whose states are all +0 gives +0 in every section (the flush turns
        // a -0 state into +0), and +0 band maxima leave detectors at +0 there (the level is 1e-100, below
        // any settled quiet level, so the target and gain stay 0 and no meter moves). While the output is
        // the dry signal, such a block changes nothing: it is skipped.
        const auto resting = [this, channels] () noexcept
        {
            // The detectors come first because their twelve values can end the search before the
            // fifteen sections of each channel have to be looked at.
            for (const auto& d : detectors)
                if (! plusZero (d.peak) || ! plusZero (d.meanSquare) || ! plusZero (d.gainDb))
                    return false;
            bool zero = true;
            for (int ch = 0; ch < channels && zero; ++ch)
                forEachSection (banks[activeBank].channels[ch],
                                [&zero] (int, BiquadState& st) { zero = zero && plusZero (st.s1) && plusZero (st.s2); });
            return zero;
        };

        if (! (dryOnly && settled && ! audible && resting()))
        {
            // The four-lane detectors take the band maxima from a two-channel split; while the compressor
            // is faded out they are all the split needs to deliver.
            const bool quad = settled && quadDetectors();
            // The band signals may be dropped only when both readers are gone: the mix, which a
            // dry output does not need, and the scalar detectors, which the four-lane ones
            // replace.
            const auto peaks = splitBlock (channels, count, ! (quad && dryOnly), quad);

            if (settled)
                settledDetectors (channels, count, dryOnly, peaks, quietBelow, meterMin);
            else
                rampingDetectors (channels, count, dryOnly, quietBelow, meterMin);
        }

        // The dry output of an input that needed no sanitising is the input itself (a float converts to
        // double and back exactly), so the buffer already holds it.
        for (int ch = 0; ch < channels && dryOnly && replaced; ++ch)
        {
            // The sanitised input is finite and within 1e6, so the output's checks keep it as it is.
            T* out = io[ch] + offset;
            const auto* dry = blockDry[ch];
            for (int i = 0; i < count; ++i)
                out[i] = static_cast<T> (dry[i]);
        }

        for (int ch = 0; ch < channels && ! dryOnly; ++ch)
        {
            T* out = io[ch] + offset;
            const auto* dry = blockDry[ch];
            for (int i = 0; i < count; ++i)
            {
                double y = dry[i];
                const auto u = blockMaster[i];

                // Both ends of the fade are exact. At 0 the dry sample passes unchanged, and at 1
                // the band sum is used directly, since dry + (sum - dry) could differ from it in
                // the last bit. Between them, dry 0.5 and sum 0.3 at u = 0.25 give 0.45.
                if (u != 0.0)
                {
                    const auto sum = blockBands[0][ch][i] + blockBands[1][ch][i] + blockBands[2][ch][i] + blockBands[3][ch][i];
                    y = u == 1.0 ? sum : dry[i] + (sum - dry[i]) * u;
                }

                // The clamp has to come before the cast, as converting a double beyond float's
                // range to float is undefined in C++. Anything non-finite becomes silence.
                y = std::isfinite (y) ? std::clamp (y, -largest, largest) : 0.0;
                out[i] = static_cast<T> (y);
            }
        }
    }
}

void BandCompressor::rampingDetectors (int channels, int count, bool dryOnly, const double (&quietBelow)[numBands],
                                       float (&meterMin)[numBands]) noexcept
{
    // Samples form the outer loop because each ramp must move exactly once per sample. The ramps
    // advance even when the output is dry, so that a setting changed while switched off has
    // arrived when the compressor fades in.
    for (int i = 0; i < count; ++i)
    {
        const auto u = master.next();
        blockMaster[i] = u;

        for (int b = 0; b < numBands; ++b)
        {
            auto& r = ramps[b];
            BandSettings now;
            now.thresholdDb = r.threshold.next();
            now.ratio = r.ratio.next();
            const auto attack = r.attack.next();
            const auto release = r.release.next();
            now.kneeDb = r.knee.next();
            const auto makeup = r.makeup.next();
            const auto on = r.on.next();

            // The loudest channel drives the band, and all channels then get the same gain, which
            // keeps their balance. The cap of 1e100 keeps the square below, at most 1e200, finite.
            double s = 0.0;
            for (int ch = 0; ch < channels; ++ch)
                s = std::max (s, std::abs (blockBands[b][ch][i]));
            s = std::min (s, 1.0e100);

            auto& d = detectors[b];
            // The peak rises at once and falls by a fixed factor per sample, while the mean square
            // follows through a one-pole average. Its flush limit of 1e-60 is the square of the
            // peak's 1e-30, so both vanish at the same level.
            d.peak = std::max (d.peak * peakDecay, s);
            if (d.peak < 1.0e-30)
                d.peak = 0.0;

            d.meanSquare += (s * s - d.meanSquare) * meanSquareCoefficient;
            if (d.meanSquare < 1.0e-60)
                d.meanSquare = 0.0;

            // The level is the average of peak and RMS: 0.5 and 0.3 give 0.4, about -8 dB. The
            // floor of 1e-100 keeps the logarithm finite in silence.
            const auto level = 0.5 * (d.peak + std::sqrt (std::max (d.meanSquare, 0.0)));
            const auto target = level < quietBelow[b] ? 0.0 : gainDb (20.0 * log10Fast (std::max (level, 1.0e-100)), now);

            // Gains are zero or negative, so a target below the present gain means more
            // compression and takes the attack coefficient. With k = 0.1 and a target of -9 dB the
            // gain goes from 0 to -0.9 and then to -1.71 dB.
            const auto k = target < d.gainDb ? attack : release;
            d.gainDb += k * (target - d.gainDb);
            if (std::abs (d.gainDb) < 1.0e-12)
                d.gainDb = 0.0;

            if (! dryOnly)
            {
                // pow (10, 0) is exactly 1: a band at 0 dB skips the power.
                const auto exponent = (makeup + d.gainDb) * on / 20.0;
                // The band's on amount scales decibels, not the linear factor: 6 dB of makeup with
                // -4 dB of gain at half on gives 1 dB, a factor of about 1.122. At on = 0 the band
                // passes unchanged.
                if (exponent != 0.0)
                {
                    const auto factor = std::pow (10.0, exponent);
                    for (int ch = 0; ch < channels; ++ch)
                        blockBands[b][ch][i] *= factor;
                }
            }

            // The meter leaves out the makeup and is weighted by both fades, so it shows the
            // reduction only as far as it is heard.
            meterMin[b] = std::min (meterMin[b], static_cast<float> (on * u * d.gainDb));
        }
    }
}

void BandCompressor::settledDetectors (int channels, int count, bool dryOnly, SplitPeaks peaks,
                                       const double (&quietBelow)[numBands], float (&meterMin)[numBands]) noexcept
{
    const auto u = master.current;
    // The mix reads the master amount per sample on either route, so the constant is spread over
    // the block; a dry block skips the mix and needs none.
    for (int i = 0; i < count && ! dryOnly; ++i)
        blockMaster[i] = u;

#if CADRA_COMPRESSOR_AVX
    if (quadDetectors())
    {
        QuadBands q;
        double peak[numBands], meanSquare[numBands], gain[numBands];
        float meters[numBands];
        // The kernel keeps the bands in its own lane order, so every value goes in through
        // laneBand and comes back the same way. Reading a lane by band number without laneOf would
        // mix up the bands.
        for (int lane = 0; lane < numBands; ++lane)
        {
            const auto b = laneBand[lane];
            const auto& r = ramps[b];
            q.threshold[lane] = r.threshold.current;
            q.slope[lane] = 1.0 / r.ratio.current - 1.0;
            q.upper[lane] = 0.5 * r.knee.current;
            q.lower[lane] = -0.5 * r.knee.current;
            q.kneeScale[lane] = 1.0 / (2.0 * r.knee.current);
            q.attack[lane] = r.attack.current;
            q.release[lane] = r.release.current;
            q.quietBelow[lane] = quietBelow[b];
            q.onTimesMaster[lane] = r.on.current * u;
            peak[lane] = detectors[b].peak;
            meanSquare[lane] = detectors[b].meanSquare;
            gain[lane] = detectors[b].gainDb;
            meters[lane] = meterMin[b];
        }

        auto& gains = blockGains;
        // Blocks first run without the detectors' flushes, unless a block needed them lately: a band
        // fading out keeps needing them for a while.
        const bool widest = lanes::widestLanes && haveAvx512;
        const bool unchecked = ! widest && detectorHold == 0;
        int folds = 0;
        const bool kept = settledDetectorsQuad (blockBands, channels, count, blockMaxima, peaks == SplitPeaks::maxima,
                                                peaks == SplitPeaks::pairs ? blockPairs : nullptr, q, peakDecay,
                                                meanSquareCoefficient, peak, meanSquare, gain, gains, meters, widest, unchecked, folds);
        if (! widest)
        {
            // A block that had to run twice puts the next detectorHoldBlocks blocks on the checked
            // form, which costs one run each; after that the unchecked form is tried again.
            if (unchecked && ! kept)
                detectorHold = detectorHoldBlocks;
            else if (detectorHold > 0)
                --detectorHold;
            ++detectorBlocks[kept ? 0 : unchecked ? 1 : 2];
            if (unchecked)
                ++detectorFolds[folds];
        }

        for (int lane = 0; lane < numBands; ++lane)
        {
            const auto b = laneBand[lane];
            detectors[b].peak = peak[lane];
            detectors[b].meanSquare = meanSquare[lane];
            detectors[b].gainDb = gain[lane];
            meterMin[b] = meters[lane];
        }

        if (! dryOnly)
            for (int b = 0; b < numBands; ++b)
            {
                const auto makeup = ramps[b].makeup.current;
                const auto on = ramps[b].on.current;
                for (int i = 0; i < count; ++i)
                {
                    // gains now holds the smoothed gain change per sample in lane order, hence
                    // laneOf. The formula is the one in rampingDetectors() and has to stay the
                    // same, or the sound would shift when a ramp comes to rest.
                    const auto exponent = (makeup + gains[i][laneOf[b]]) * on / 20.0;
                    if (exponent != 0.0)
                    {
                        const auto factor = std::pow (10.0, exponent);
                        for (int ch = 0; ch < channels; ++ch)
                            blockBands[b][ch][i] *= factor;
                    }
                }
            }
        return;
    }
#else
    (void) peaks;
#endif

    // One element more than a block, because the pairs below read and write one place past the end
    // when count is odd.
    alignas (16) double levels[blockLength + 1];
    alignas (16) double targets[blockLength + 1];

    // With constant settings each band runs in three passes: levels, curve targets, then
    // smoothing. Only the middle pass can take two samples at once, since the other two carry a
    // value from one sample to the next.
    for (int b = 0; b < numBands; ++b)
    {
        const auto& r = ramps[b];
        BandSettings now;
        now.thresholdDb = r.threshold.current;
        now.ratio = r.ratio.current;
        now.kneeDb = r.knee.current;
        const auto attack = r.attack.current;
        const auto release = r.release.current;
        const auto makeup = r.makeup.current;
        const auto on = r.on.current;
        auto& d = detectors[b];
        auto* band = blockBands[b];

        for (int i = 0; i < count; ++i)
        {
            double s = 0.0;
            for (int ch = 0; ch < channels; ++ch)
                s = std::max (s, std::abs (band[ch][i]));
            s = std::min (s, 1.0e100);

            d.peak = std::max (d.peak * peakDecay, s);
            if (d.peak < 1.0e-30)
                d.peak = 0.0;

            d.meanSquare += (s * s - d.meanSquare) * meanSquareCoefficient;
            if (d.meanSquare < 1.0e-60)
                d.meanSquare = 0.0;

            levels[i] = std::max (0.5 * (d.peak + std::sqrt (std::max (d.meanSquare, 0.0))), 1.0e-100);
        }

        // The static curve of gainDb with its slope worked out once (the same value it computes each call)
        // and the knee's division turned into a product (a last-bit difference at most).
        const auto slope = 1.0 / now.ratio - 1.0;
        const auto upper = 0.5 * now.kneeDb, lower = -0.5 * now.kneeDb;
        // A knee of 0 makes this infinite, but lower and upper are then both 0, so one of the
        // tests in the curve returns before it is used.
        const auto kneeScale = 1.0 / (2.0 * now.kneeDb);
        const auto curve = [&] (double levelDb) noexcept
        {
            const auto x = levelDb - now.thresholdDb;
            if (x <= lower)
                return 0.0;
            if (x >= upper)
                return slope * x;
            const auto d = x + upper;
            return slope * d * d * kneeScale;
        };

        // Padding for an odd count: with three samples the second pair reads levels[2] and this
        // 1.0, whose logarithm is 0. The extra target it produces is never read.
        levels[count] = 1.0;
        for (int i = 0; i < count; i += 2)
        {
            if (levels[i] < quietBelow[b] && levels[i + 1] < quietBelow[b])
            {
                targets[i] = targets[i + 1] = 0.0;
                continue;
            }
            const Pair level = { levels[i], levels[i + 1] };
            const auto db = 20.0 * log10Pair (level);
            // Each sample is tested again because only one of the pair may be quiet. Every level
            // under the limit gets exactly 0, whatever its neighbour is.
            targets[i] = levels[i] < quietBelow[b] ? 0.0 : curve (db[0]);
            targets[i + 1] = levels[i + 1] < quietBelow[b] ? 0.0 : curve (db[1]);
        }

        for (int i = 0; i < count; ++i)
        {
            const auto target = targets[i];
            const auto k = target < d.gainDb ? attack : release;
            d.gainDb += k * (target - d.gainDb);
            if (std::abs (d.gainDb) < 1.0e-12)
                d.gainDb = 0.0;

            if (! dryOnly)
            {
                const auto exponent = (makeup + d.gainDb) * on / 20.0;
                if (exponent != 0.0)
                {
                    const auto factor = std::pow (10.0, exponent);
                    // The band is scaled in place only after the first pass has measured it for
                    // the whole block, so the detector sees the signal before its own gain.
                    for (int ch = 0; ch < channels; ++ch)
                        band[ch][i] *= factor;
                }
            }

            meterMin[b] = std::min (meterMin[b], static_cast<float> (on * u * d.gainDb));
        }
    }
}

template <typename T>
void BandCompressor::renderPlain (T* const* io, int channels, int samples, float (&meterMin)[numBands]) noexcept
{
    const auto largest = static_cast<double> (std::numeric_limits<T>::max());

    double dry[maxChannels];
    BandMatrix bands;
    BandMatrix incoming;

    for (int i = 0; i < samples; ++i)
    {
        started = true;

        // A crossover move is looked for only between fades, since both banks are in use during
        // one. Frequencies changed meanwhile are picked up when the fade ends, and a new fade
        // starts from the bank that has just become active.
        if (fadeRemaining == 0)
        {
            const auto& f = banks[activeBank].frequencies;
            if (f[0] != crossovers[0] || f[1] != crossovers[1] || f[2] != crossovers[2])
            {
                configureBank (1 - activeBank);
                fadeRemaining = fadeLength;
            }
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto x = static_cast<double> (io[ch][i]);
            // The same input rule as on the block path: a non-finite sample, or one beyond
            // kMaxInput, counts as silence and reaches neither the filters nor the dry output.
            dry[ch] = std::isfinite (x) && std::abs (x) <= kMaxInput ? x : 0.0;
        }

        splitSample (activeBank, dry, channels, bands);

        if (fadeRemaining > 0)
        {
            splitSample (1 - activeBank, dry, channels, incoming);
            // The weight runs from 1/fadeLength to exactly 1: with 960 samples the first gives 1 -
            // 959/960 = 1/960 and the last 1 - 0/960 = 1. The output is already the new bank's
            // alone when the banks swap, so the swap is not heard.
            const auto h = 1.0 - static_cast<double> (fadeRemaining - 1) / static_cast<double> (fadeLength);

            for (int b = 0; b < numBands; ++b)
                for (int ch = 0; ch < channels; ++ch)
                    bands[b][ch] += (incoming[b][ch] - bands[b][ch]) * h;

            // Swapped only after the blend has used both banks. The bank left behind keeps its old
            // states, which do no harm because configureBank() clears them before it is used
            // again.
            if (--fadeRemaining == 0)
                activeBank = 1 - activeBank;
        }

        const auto u = master.next();

        for (int b = 0; b < numBands; ++b)
        {
            auto& r = ramps[b];
            BandSettings now;
            now.thresholdDb = r.threshold.next();
            now.ratio = r.ratio.next();
            const auto attack = r.attack.next();
            const auto release = r.release.next();
            now.kneeDb = r.knee.next();
            const auto makeup = r.makeup.next();
            const auto on = r.on.next();

            double s = 0.0;
            for (int ch = 0; ch < channels; ++ch)
                s = std::max (s, std::abs (bands[b][ch]));
            s = std::min (s, 1.0e100);

            auto& d = detectors[b];
            d.peak = std::max (d.peak * peakDecay, s);
            if (d.peak < 1.0e-30)
                d.peak = 0.0;

            d.meanSquare += (s * s - d.meanSquare) * meanSquareCoefficient;
            if (d.meanSquare < 1.0e-60)
                d.meanSquare = 0.0;

            const auto level = 0.5 * (d.peak + std::sqrt (std::max (d.meanSquare, 0.0)));
            // The reference form, without the quiet-level shortcut and with the library's
            // logarithm. Detector limits, ramp order and meter formula must match those of the
            // block path, so a change to either belongs in both.
            const auto target = gainDb (20.0 * std::log10 (std::max (level, 1.0e-100)), now);

            const auto k = target < d.gainDb ? attack : release;
            d.gainDb += k * (target - d.gainDb);
            if (std::abs (d.gainDb) < 1.0e-12)
                d.gainDb = 0.0;

            const auto factor = std::pow (10.0, (makeup + d.gainDb) * on / 20.0);
            for (int ch = 0; ch < channels; ++ch)
                bands[b][ch] *= factor;

            meterMin[b] = std::min (meterMin[b], static_cast<float> (on * u * d.gainDb));
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            double y = dry[ch];

            if (u != 0.0)
            {
                const auto sum = bands[0][ch] + bands[1][ch] + bands[2][ch] + bands[3][ch];
                y = u == 1.0 ? sum : dry[ch] + (sum - dry[ch]) * u;
            }

            y = std::isfinite (y) ? std::clamp (y, -largest, largest) : 0.0;
            io[ch][i] = static_cast<T> (y);
        }
    }
}

// Both overloads run the same template; the filters and detectors work in double either way, and
// just the reading and writing of samples depends on the type.
void BandCompressor::process (float* const* io, int channels, int samples) noexcept { render (io, channels, samples); }

void BandCompressor::process (double* const* io, int channels, int samples) noexcept { render (io, channels, samples); }
} // namespace cadra

/*
 * Runs test signals through the equaliser that works at four times the host rate, and compares
 * what comes out with a reference: the input 96 samples earlier for bypass, a computed band
 * response for the filters, or another instance given the same audio. Most tests pass their signal
 * to run(), which cuts it into calls and processes its own copy in place, so the caller's input
 * stays unchanged for the comparison. Where two instances must agree exactly, both get the same
 * settings in the same order, since filter, detector and delay states carry over from call to
 * call. The kernel width is global state, which widthSession() sets before it builds its processor
 * and puts back at the end.
 */
#include "dsp/natural/NaturalProcessor.h"

#include "dsp/eq/DspEngine.h"
#include "dsp/DspTestSupport.h"
#include "dsp/core/LanePair.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Signal = std::vector<std::vector<double>>;
using dsptest::band;
using dsptest::delayed;
using dsptest::noise;

// Counted in samples at the host rate, so a bypassed output sample i is checked against input
// sample i - 96 whatever the rate.
constexpr int kLatency = 96;

// With a single 1.0 at the start and zeros after it, the processor's output is its impulse
// response, which spectrumAt() can then evaluate. The length must be at least one sample.
Signal impulse (int channels, int samples)
{
    Signal s ((size_t) channels, std::vector<double> ((size_t) samples, 0.0));
    for (auto& ch : s)
        ch[0] = 1.0;
    return s;
}

// Processes the signal in calls of the given length (with an optional side-chain of any channel count).
Signal run (cadra::NaturalProcessor& np, Signal s, int callLength, bool bypassed = false, const Signal* side = nullptr)
{
    // Channel 0 sets the length for all, so the other channels and the side-chain must be at least
    // as long.
    const int total = (int) s[0].size();

    for (int offset = 0; offset < total; offset += callLength)
    {
        // Pointers are rebuilt for each call because each starts at a new offset. The last call
        // takes what is left: 20000 samples in calls of 77 end with one of 57.
        std::vector<double*> ptrs;
        for (auto& ch : s)
            ptrs.push_back (ch.data() + offset);

        // Without a side-chain this list stays empty, so process() gets a null pointer together
        // with a count of zero.
        std::vector<const double*> sidePtrs;
        if (side != nullptr)
            for (auto& ch : *side)
                sidePtrs.push_back (ch.data() + offset);

        np.process (ptrs.data(), (int) ptrs.size(), std::min (callLength, total - offset),
                    side != nullptr ? sidePtrs.data() : nullptr, (int) sidePtrs.size(), bypassed);
    }

    return s;
}

// Copies the half-open range from..to of every channel, so slices 0..3000 and 3000..6000 join
// without a gap or a shared sample.
Signal slice (const Signal& s, int from, int to)
{
    Signal out;
    for (const auto& ch : s)
        out.emplace_back (ch.begin() + from, ch.begin() + to);
    return out;
}

// Gives the peak absolute difference over all channels. The tests use it both ways: below a tiny
// limit to show agreement, and above a limit to show that a setting really changed the audio. The
// second signal must have at least the channels and samples of the first.
double largestDifference (const Signal& a, const Signal& b, int from = 0)
{
    double worst = 0.0;
    for (size_t ch = 0; ch < a.size(); ++ch)
        for (size_t i = (size_t) from; i < a[ch].size(); ++i)
            worst = std::max (worst, std::abs (a[ch][i] - b[ch][i]));
    return worst;
}

// The static gain is 0 dB, so what this band does to the audio comes from its dynamic part: a cut
// of up to 18 dB, driven by the side-chain against a threshold of -40 dB. That makes the output a
// sensitive probe of what the detector was fed.
cadra::Band sideChainBand()
{
    auto b = band (cadra::shapeBell, 800.0, 0.0, 0.8);
    b.dynamic = true;
    b.external = true;
    b.detectorMode = cadra::detectorFull;
    b.threshold = -40.0;
    b.range = -18.0;
    b.attack = 1.0;
    b.release = 50.0;
    return b;
}

// Evaluates the Fourier sum directly at one frequency, so hz need not fall on an FFT bin. The
// result is the true response only if h has died away by its last sample.
std::complex<double> spectrumAt (const std::vector<double>& h, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar (1.0, -2.0 * M_PI * hz * (double) n / rate);
    return sum;
}
} // namespace

// The latency must read 0 until prepare() succeeds, and then be the same for each rate and channel
// count, both ends of the accepted range (8000 and 192000 Hz) included.
TEST (NaturalLatency, NinetySixSamplesAtEverySupportedRate)
{
    for (double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (int channels : { 1, 2 })
        {
            cadra::NaturalProcessor np;
            EXPECT_EQ (np.latencySamples(), 0);
            np.prepare (rate, channels, 256);
            EXPECT_TRUE (np.isPrepared());
            EXPECT_EQ (np.latencySamples(), kLatency) << rate << " Hz, " << channels << " channels";
        }
}

// Each case breaks one condition: channel count, block size or rate. 7999 and 192001 Hz lie just
// outside the range that the latency test accepts, and the last two rates are not finite.
TEST (NaturalLatency, RefusedPreparationUnpreparesAndLeavesAudioUntouched)
{
    struct Case
    {
        double rate;
        int channels, maxBlock;
    };

    // 384 kHz and three channels are where the processor must fall back to the host-rate equaliser.
    const Case refused[] = { { 48000.0, 3, 256 },  { 48000.0, 0, 256 },    { 48000.0, 2, 0 },
                             { 7999.0, 2, 256 },   { 192001.0, 2, 256 },   { 384000.0, 2, 256 },
                             { std::nan (""), 2, 256 }, { INFINITY, 1, 256 } };

    for (const auto& c : refused)
    {
        cadra::NaturalProcessor np;
        // A strong band, 6 dB of output gain and an inverted output are in force first, so if any
        // part of the earlier preparation survived the refusal, the exact comparisons below would
        // fail.
        np.setBand (0, band (cadra::shapeBell, 1000.0, 12.0));
        np.setOutput (6.0, true, 1.0);
        np.prepare (48000.0, 2, 256);
        ASSERT_TRUE (np.isPrepared());

        np.prepare (c.rate, c.channels, c.maxBlock);
        EXPECT_FALSE (np.isPrepared());
        EXPECT_EQ (np.latencySamples(), 0);
        EXPECT_EQ (np.autoGainDb(), 0.0);

        const auto in = noise (2, 500, 0.5, 1);
        EXPECT_EQ (run (np, in, 128), in);

        // The float overload is checked separately, with a call longer than the 256 samples
        // prepared earlier.
        std::vector<float> left (300, 0.25f), right (300, -0.5f);
        float* ptrs[] = { left.data(), right.data() };
        np.process (ptrs, 2, 300, nullptr, 0, false);
        EXPECT_EQ (left, std::vector<float> (300, 0.25f));
        EXPECT_EQ (right, std::vector<float> (300, -0.5f));
    }
}

// The way a host splits the audio must not show in a single bit, so the comparisons are exact. The
// lengths 1000 and 77 put call boundaries at places that do not line up with each other or with
// the internal blocks.
TEST (NaturalProcess, OneLargeCallEqualsManySmallCalls)
{
    // maxBlock 10000 is capped at 8192, so 20000 samples run as 8192 + 8192 + 3616.
    auto make = [] (cadra::NaturalProcessor& np)
    {
        np.setBand (0, band (cadra::shapeBell, 1000.0, 9.0, 1.5));
        np.setBand (5, band (cadra::shapeHighShelf, 6000.0, -6.0));
        // The dynamic band brings the detector and the side-chain path into the comparison, whose
        // states must carry over call boundaries too.
        np.setBand (7, sideChainBand());
        np.prepare (48000.0, 2, 10000);
    };

    const auto in = noise (2, 20000, 0.5, 2);
    const auto side = noise (2, 20000, 0.3, 3);
    cadra::NaturalProcessor whole, small, odd;
    make (whole);
    make (small);
    make (odd);

    const auto reference = run (whole, in, 20000, false, &side);
    EXPECT_EQ (reference, run (small, in, 1000, false, &side));
    EXPECT_EQ (reference, run (odd, in, 77, false, &side));
    // Guards the test itself: two processors that merely passed the input through would also be
    // equal.
    EXPECT_GT (largestDifference (reference, in), 0.1);
}

// The chain is linear here, so its response is the oversamplers' response times the band's.
// Measuring a processor without bands first and dividing by it leaves the band alone, and the 96
// samples of delay cancel in the same division.
TEST (NaturalResponse, SingleBandEqualsTheBandAtFourTimesTheRateTimesTheOversamplers)
{
    constexpr double rate = 48000.0;
    constexpr int length = 8192;

    cadra::NaturalProcessor flat;
    flat.prepare (rate, 1, 256);
    const auto chain = run (flat, impulse (1, length), 256)[0];

    const cadra::Band bands[] = { band (cadra::shapeBell, 1000.0, 9.0, 1.0),
                                  band (cadra::shapeBell, 15000.0, -12.0, 4.0),
                                  band (cadra::shapeHighShelf, 8000.0, -6.0, 0.7),
                                  band (cadra::shapeLowCut, 120.0, 0.0, 0.707, 24.0),
                                  band (cadra::shapeHighCut, 12000.0, 0.0, 0.707, 12.0) };

    for (const auto& b : bands)
    {
        cadra::NaturalProcessor np;
        np.setBand (3, b);
        np.prepare (rate, 1, 256);
        const auto h = run (np, impulse (1, length), 256)[0];

        // Within the oversamplers' pass band (to 20 kHz here) the chain is transparent to the band.
        for (double hz : { 30.0, 100.0, 500.0, 1000.0, 2000.0, 5000.0, 8000.0, 12000.0, 15000.0, 18000.0, 20000.0 })
        {
            const auto measured = spectrumAt (h, hz, rate) / spectrumAt (chain, hz, rate);
            // The band runs between the oversamplers, so it is designed for 192 kHz. A design at
            // 48 kHz would differ near the top of the range, where the bilinear transform bends
            // the response.
            const auto expected = cadra::bandTransfer (b, hz, 4.0 * rate);
            // The tolerance is 0.1 % of the expected value, but at least 1e-5. The Low Cut at 120
            // Hz needs that floor: at 30 Hz, two octaves down at 24 dB/oct, about 1/256 = 0.004 is
            // left, below the 0.01 where the floor starts.
            EXPECT_NEAR (std::abs (measured - expected), 0.0, 1.0e-3 * std::max (std::abs (expected), 1.0e-2))
                << "shape " << b.shape << " at " << b.frequency << " Hz, measured at " << hz << " Hz";
            // The complex check above covers phase as well; this one ties bandMagnitude() to the
            // same measurement.
            EXPECT_NEAR (std::abs (measured), cadra::bandMagnitude (b, hz, 4.0 * rate),
                         1.0e-3 * std::max (std::abs (expected), 1.0e-2));
        }
    }
}

TEST (NaturalBypass, OutputsTheDelayedInputWhileTheChainKeepsRunning)
{
    auto make = [] (cadra::NaturalProcessor& np)
    {
        np.setBand (2, band (cadra::shapeBell, 2000.0, 10.0, 2.0));
        np.setBand (9, sideChainBand());
        np.prepare (44100.0, 2, 256);
    };

    const auto in = noise (2, 9000, 0.7, 4);

    // Calls longer than the latency and shorter (the dry line then wraps inside a call or not at all),
    // bypassed, live, and bypassed again (the dry line kept following the input while live).
    for (int callLength : { 256, 37, 101 })
    {
        cadra::NaturalProcessor switching, reference;
        make (switching);
        make (reference);

        // One instance goes through bypassed, live and bypassed stretches of 3000 samples without
        // a reset, while the reference stays live for the first 6000. The stretches must run in
        // this order, as each depends on the state the one before it left.
        const auto bypassedPart = run (switching, slice (in, 0, 3000), callLength, true);
        const auto livePart = run (switching, slice (in, 3000, 6000), callLength, false);
        const auto bypassedAgain = run (switching, slice (in, 6000, 9000), callLength, true);
        const auto referenceOut = run (reference, slice (in, 0, 6000), callLength, false);

        for (size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 3000; ++i)
            {
                ASSERT_EQ (bypassedPart[ch][(size_t) i], delayed (in[ch], i, kLatency)) << ch << ", " << i;
                // The first 96 samples of this stretch come from input that arrived during the
                // live one, so they are right only if the delay line was also fed while its output
                // was not in use.
                ASSERT_EQ (bypassedAgain[ch][(size_t) i], delayed (in[ch], 6000 + i, kLatency)) << ch << ", " << 6000 + i;
            }

        // The equaliser and the oversamplers kept following the input while bypassed.
        EXPECT_EQ (livePart, slice (referenceOut, 3000, 6000));
    }

    // The float form passes the delayed input unchanged too.
    cadra::NaturalProcessor floatEngine;
    make (floatEngine);
    std::vector<float> x (1000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) in[0][i];
    std::vector<float> y = x;
    // The second channel is null although two are announced, and the call is longer than the
    // prepared 256 samples.
    float* ptrs[] = { y.data(), nullptr };
    floatEngine.process (ptrs, 2, 1000, nullptr, 0, true);

    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (y[(size_t) i], i >= kLatency ? x[(size_t) (i - kLatency)] : 0.0f) << i;
}

// Compares settings given before prepare() with the same settings given after it. The two cases
// cover both signs of output gain and pan, inversion, the mid/side flag, and solo off (-1) and on.
TEST (NaturalSettings, SettingsGivenBeforePrepareAreInForceAfterIt)
{
    struct Case
    {
        double outputDb;
        bool invert;
        double gainScale, pan;
        bool midSide;
        int solo;
    };

    for (const Case c : { Case { -4.0, true, 0.5, 0.3, false, -1 }, Case { 3.0, false, 1.5, -0.6, true, 1 } })
    {
        auto settle = [&] (cadra::NaturalProcessor& np)
        {
            np.setBand (1, band (cadra::shapeBell, 700.0, 8.0, 1.2));
            np.setBand (4, band (cadra::shapeLowShelf, 200.0, -5.0));
            np.setOutput (c.outputDb, c.invert, c.gainScale);
            np.setPan (c.pan, c.midSide);
            np.setSolo (c.solo);
        };

        cadra::NaturalProcessor early, late, plain;
        settle (early);
        early.prepare (48000.0, 2, 256);

        late.prepare (48000.0, 2, 256);
        settle (late);
        plain.prepare (48000.0, 2, 256);

        // Let the live changes finish their glides, then compare on the same audio.
        run (late, Signal (2, std::vector<double> (48000, 0.0)), 256);
        // The silence lets the glides end, and the reset then clears the processing history, so
        // that late starts the noise from the same point as early.
        late.reset();

        const auto in = noise (2, 4000, 0.5, 5);
        const auto earlyOut = run (early, in, 256);
        // Gains reached by a glide may differ from directly set ones in the last bits, hence a
        // small limit instead of equality.
        EXPECT_LT (largestDifference (earlyOut, run (late, in, 256)), 1.0e-9);
        // Shows that the settings are audible at all; without this, an early instance and a late
        // one that both ignored them would pass.
        EXPECT_GT (largestDifference (earlyOut, run (plain, in, 256)), 0.05);

        // Preparing again, at another rate, replays the same settings.
        cadra::NaturalProcessor fresh;
        settle (fresh);
        fresh.prepare (96000.0, 2, 256);
        early.prepare (96000.0, 2, 256);
        // Here both got their settings before this prepare(), with no glide between, so equality
        // is exact. It also shows that nothing of the first session at 48 kHz is left in early.
        EXPECT_EQ (run (early, in, 256), run (fresh, in, 256));
    }

    // Auto Gain too: a loud band is compensated once the estimate has run.
    cadra::NaturalProcessor autoGain;
    autoGain.setBand (0, band (cadra::shapeBell, 1000.0, 12.0, 0.5));
    autoGain.setAutoGain (true);
    autoGain.prepare (48000.0, 1, 256);
    run (autoGain, noise (1, 48000, 0.1, 6), 256);
    // One second of noise through a Bell of +12 dB must pull the estimate below 0 dB. The limit of
    // -1 dB checks direction and presence, not the exact amount.
    EXPECT_LT (autoGain.autoGainDb(), -1.0);
}

TEST (NaturalSideChain, MonoFeedsBothChannelsAndExtraChannelsAreIgnored)
{
    auto make = [] (cadra::NaturalProcessor& np)
    {
        np.setBand (0, sideChainBand());
        np.prepare (48000.0, 2, 256);
    };

    auto in = noise (2, 6000, 0.3, 7);
    // With both channels alike, a difference between the outputs could only come from the
    // detectors being fed differently.
    in[1] = in[0];
    // Drawn as one three-channel signal so that the stereo and three-channel runs share exactly
    // the same first two channels.
    const auto loud = noise (3, 6000, 1.0, 8);

    cadra::NaturalProcessor none, mono, stereo, three;
    make (none);
    make (mono);
    make (stereo);
    make (three);

    const Signal monoSide { loud[0] };
    const Signal stereoSide { loud[0], loud[1] };
    const auto noSideOut = run (none, in, 256);
    const auto monoOut = run (mono, in, 256, false, &monoSide);

    EXPECT_EQ (monoOut[0], monoOut[1]);
    EXPECT_GT (largestDifference (monoOut, noSideOut), 0.05);
    EXPECT_EQ (run (stereo, in, 256, false, &stereoSide), run (three, in, 256, false, &loud));
}

TEST (NaturalSideChain, SkippingTheSilentSideChainChangesNoBit)
{
    // The side-chain oversampler rests once it has emptied on silence; the same session through an
    // engine that always runs it must come out bit for bit the same: a loud side-chain (and one near
    // the detector's threshold, where every bit of it counts), none, explicit silence, a short gap, -0
    // samples, a mono side-chain, one with a missing channel, and calls of every size.
    cadra::NaturalProcessor fast, plain;
    plain.usePlainPath (true);
    for (auto* np : { &fast, &plain })
    {
        np->setBand (0, sideChainBand());
        np->prepare (48000.0, 2, 256);
    }

    // First a fixed run: a long loud call, short silent calls until the side-chain rests, calls without a
    // side-chain while the detector lets go, then a long call with a missing channel (whose samples must
    // count as silence, not as what the long loud call left behind).
    std::vector<std::pair<int, int>> opening { { 256, 0 } };
    // These 41 calls make 410 silent samples, and the next 60 make 15360 samples, about 320 ms
    // against the band's release of 50 ms.
    opening.insert (opening.end(), 41, { 10, 1 });
    opening.insert (opening.end(), 60, { 256, 5 });
    opening.push_back ({ 256, 6 });
    const int openingCalls = (int) opening.size();

    std::mt19937 rng (5);
    for (int call = 0; call < 400 + openingCalls; ++call)
    {
        const bool fixed = call < openingCalls;
        const int n = fixed ? opening[(size_t) call].first : std::uniform_int_distribution<int> (1, 700) (rng);
        const int kind = fixed ? opening[(size_t) call].second : std::uniform_int_distribution<int> (0, 6) (rng);
        auto in = noise (2, n, 0.3, 100u + (unsigned) call);
        // Even calls are loud and odd ones quiet, except for kind 6, which is quiet throughout:
        // stale samples of a loud call would stand out against it.
        Signal side = noise (kind == 4 ? 1 : 2, n, call % 2 == 0 && kind != 6 ? 1.0 : 0.02, 900u + (unsigned) call);
        if (kind == 1 || kind == 2)
            for (auto& ch : side)
                std::fill (ch.begin(), ch.end(), kind == 1 ? 0.0 : -0.0);
        if (kind == 3)
            for (auto& ch : side)
                std::fill (ch.begin(), ch.begin() + n / 2, 0.0);

        // run() cannot pass a null channel, so this kind calls process() directly, on two copies
        // because the processing is in place.
        if (kind == 6)
        {
            auto a = in, b = in;
            double* pa[] = { a[0].data(), a[1].data() };
            double* pb[] = { b[0].data(), b[1].data() };
            const double* sc[] = { side[0].data(), nullptr };
            fast.process (pa, 2, n, sc, 2, false);
            plain.process (pb, 2, n, sc, 2, false);
            ASSERT_EQ (a, b) << "call " << call << ", a missing side-chain channel";
            continue;
        }

        const Signal* sidePtr = kind == 5 ? nullptr : &side;
        // The whole signal goes in as one call of up to 700 samples, so the processor also has to
        // split calls longer than its 256.
        ASSERT_EQ (run (fast, in, n, false, sidePtr), run (plain, in, n, false, sidePtr)) << "call " << call << ", kind " << kind;
    }
}

TEST (NaturalPlainPath, OwnOversamplersMatchJuceOnARandomSession)
{
    // The plain path runs juce::dsp::Oversampling itself. Bands, output, bypass and side-chain change
    // between calls of every length (longer than the sub-block too); mono and stereo, double and float.
    // For a while no band is on at all (the equaliser's path with no band in it).
    for (int channels : { 1, 2 })
    {
        cadra::NaturalProcessor fast, plain;
        plain.usePlainPath (true);
        for (auto* np : { &fast, &plain })
        {
            np->setBand (0, sideChainBand());
            np->prepare (44100.0, channels, 300);
        }

        std::mt19937 rng (40u + (unsigned) channels);
        auto uniform = [&] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); };

        for (int call = 0; call < 300; ++call)
        {
            // Clears all 24 slots, the side-chain band in slot 0 included. Band changes pause
            // until call 240, and the next multiple of 7 is 245, so calls 200 to 244 run without a
            // band.
            if (call == 200)
                for (auto* np : { &fast, &plain })
                    for (int index = 0; index < 24; ++index)
                        np->setBand (index, cadra::Band {});
            if (call % 7 == 0 && (call < 200 || call >= 240))
            {
                // Gives slots 1 to 23 and so leaves the side-chain band in slot 0 alone.
                const int index = 1 + call % 23;
                // The random values are drawn once, outside the loop over the instances, so that
                // both receive the same band.
                const auto b = band (call % 3 == 0 ? cadra::shapeHighShelf : cadra::shapeBell, uniform (30.0, 18000.0),
                                     uniform (-18.0, 18.0), uniform (0.3, 8.0));
                const double outDb = uniform (-6.0, 6.0);
                for (auto* np : { &fast, &plain })
                {
                    np->setBand (index, b);
                    np->setOutput (outDb, call % 2 == 0, 1.0);
                }
            }

            const int n = std::uniform_int_distribution<int> (1, 900) (rng);
            const bool bypassed = call % 11 == 5;
            // Each kind lasts three calls before the next: calls 0 to 2 have none, 3 to 5 mono, 6
            // to 8 stereo, 9 to 11 silence, and then it starts over.
            const int sideKind = (call / 3) % 4; // none, mono, stereo, silent stereo
            auto in = noise (channels, n, 0.8, 300u + (unsigned) call);
            auto side = noise (sideKind == 1 ? 1 : 2, n, sideKind == 3 ? 0.0 : 0.02, 700u + (unsigned) call); // near the threshold
            const Signal* sidePtr = sideKind == 0 ? nullptr : &side;

            // Double and float calls alternate on the same instances, so the state one form leaves
            // is what the other continues from.
            if (call % 2 == 0)
            {
                ASSERT_EQ (run (fast, in, n, bypassed, sidePtr), run (plain, in, n, bypassed, sidePtr)) << "call " << call;
                continue;
            }

            auto toFloat = [] (const Signal& s)
            {
                std::vector<std::vector<float>> f;
                for (const auto& ch : s)
                    f.emplace_back (ch.begin(), ch.end());
                return f;
            };
            auto a = toFloat (in), b = a;
            const auto sideFloat = toFloat (side);
            std::vector<float*> pa, pb;
            std::vector<const float*> ps;
            for (int ch = 0; ch < channels; ++ch)
            {
                pa.push_back (a[(size_t) ch].data());
                pb.push_back (b[(size_t) ch].data());
            }
            for (const auto& ch : sideFloat)
                ps.push_back (ch.data());
            // The pointers are passed even when there should be no side-chain; the count of zero
            // is what says so.
            const int sideChannels = sidePtr != nullptr ? (int) ps.size() : 0;
            fast.process (pa.data(), channels, n, ps.data(), sideChannels, bypassed);
            plain.process (pb.data(), channels, n, ps.data(), sideChannels, bypassed);
            ASSERT_EQ (a, b) << "call " << call;
        }
    }
}

// Bypass makes the expected output a plain delay, so each sample can be checked exactly. A surplus
// channel must come back as it was, not even delayed.
TEST (NaturalChannels, SurplusAndNullChannelsAreLeftUntouched)
{
    cadra::NaturalProcessor mono;
    mono.prepare (48000.0, 1, 256);
    const auto in = noise (2, 1000, 0.5, 9);
    const auto out = run (mono, in, 256, true);
    EXPECT_EQ (out[1], in[1]);

    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (out[0][(size_t) i], delayed (in[0], i, kLatency));

    cadra::NaturalProcessor stereo;
    stereo.prepare (48000.0, 2, 256);
    std::vector<double> right = in[1];
    // With the left channel null, the right one must still be delayed through its own line and not
    // move into the first place.
    double* ptrs[] = { nullptr, right.data() };
    stereo.process (ptrs, 2, 1000, nullptr, 0, true);

    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (right[(size_t) i], delayed (in[1], i, kLatency));
}

TEST (NaturalSanitising, NonFiniteAndHugeSamplesNeverLeaveAsNonFinite)
{
    cadra::NaturalProcessor np;
    np.setBand (0, band (cadra::shapeBell, 1000.0, 12.0));
    np.setBand (1, sideChainBand());
    np.prepare (48000.0, 2, 256);

    auto in = noise (2, 2000, 0.5, 10);
    in[0][100] = std::numeric_limits<double>::quiet_NaN();
    in[1][300] = -INFINITY;
    in[1][400] = 1.0e300;
    auto side = noise (2, 2000, 0.5, 11);
    side[0][50] = std::numeric_limits<double>::quiet_NaN();
    side[1][60] = INFINITY;

    const auto out = run (np, in, 256, false, &side);
    for (const auto& ch : out)
        for (double y : ch)
            ASSERT_TRUE (std::isfinite (y));

    // Bypass shows the cleaning of the input on its own: NaN and infinity come out as exact zeros,
    // 96 samples after they went in.
    cadra::NaturalProcessor bypassed;
    bypassed.prepare (48000.0, 2, 256);
    const auto dry = run (bypassed, in, 256, true);
    EXPECT_EQ (dry[0][100 + kLatency], 0.0);
    EXPECT_EQ (dry[1][300 + kLatency], 0.0);

    // The float form clamps to the float range instead of overflowing to infinity.
    cadra::NaturalProcessor loud;
    // 24 dB is a factor of about 15.8, which takes the largest float, 3.4e38, to some 5.4e39: no
    // problem for a double, but too much for a float.
    loud.setOutput (24.0, false, 1.0);
    loud.prepare (48000.0, 1, 256);
    std::vector<float> x (1000, std::numeric_limits<float>::max());
    float* ptrs[] = { x.data() };
    loud.process (ptrs, 1, 1000, nullptr, 0, false);

    for (float y : x)
        ASSERT_TRUE (std::isfinite (y));
    // By the last sample the latency is long past, so the output must sit exactly at the clamp.
    EXPECT_EQ (x[999], std::numeric_limits<float>::max());
}

TEST (NaturalRealTime, ProcessingAndSettersNeverAllocate)
{
    cadra::NaturalProcessor np;
    np.prepare (48000.0, 2, 256);
    auto in = noise (2, 512, 0.5, 12);
    const auto side = noise (2, 512, 0.5, 13);
    double* io[] = { in[0].data(), in[1].data() };
    const double* sc[] = { side[0].data(), side[1].data() };
    std::vector<float> fl (512, 0.1f), fr (512, 0.2f);
    float* fio[] = { fl.data(), fr.data() };
    const auto fresh = noise (2, 512, 0.5, 14);

    // Created after all vectors and the prepared processor, as setting those up allocates. From
    // here on the test must use existing buffers only.
    harlune::test::AllocationCounter counter;
    for (int b = 0; b < 24; ++b)
        np.setBand (b, band (cadra::shapeBell, 100.0 * (b + 1), 3.0));
    np.setOutput (-2.0, false, 1.0);
    np.setPan (0.2, false);
    np.setSolo (-1);
    np.setAutoGain (true);
    np.process (io, 2, 512, sc, 1, false);
    np.process (io, 2, 512, sc, 2, false);
    np.process (io, 2, 512, nullptr, 0, true);
    np.process (fio, 2, 512, nullptr, 0, false);

    // Long enough for every band to settle: the equaliser then runs its block paths at the oversampled rate.
    np.setAutoGain (false);
    for (int block = 0; block < 80; ++block)
    {
        // Processing is in place, so without fresh input the gains of 24 bands would pile up over
        // the 80 rounds. Copying into vectors of equal size does not allocate.
        std::copy (fresh[0].begin(), fresh[0].end(), in[0].begin());
        std::copy (fresh[1].begin(), fresh[1].end(), in[1].begin());
        np.process (io, 2, 512, nullptr, 0, false);
    }
    np.reset();
    EXPECT_EQ (counter.count(), 0u);
}

namespace
{
// A session at one kernel width (0 plain, 1 up to 256 bits, 2 up to 512): 24 Bells that settle, calls of
// every length with hostile samples now and then (non-finite, huge, signed zeros, subnormals), the output
// gain changed once. Returns every output sample as a double.
template <typename Sample>
std::vector<double> widthSession (int channels, int width)
{
    using namespace cadra;
    // The saved flags also limit what may be switched on: a width that was off before stays off,
    // and the session then runs at the next narrower one.
    const auto savedWide = lanes::wideLanes, savedWidest = lanes::widestLanes;
    lanes::wideLanes = width > 0 && savedWide;
    lanes::widestLanes = width == 2 && savedWidest;

    NaturalProcessor np;
    for (int b = 0; b < 24; ++b)
        np.setBand (b, band (shapeBell, 40.0 * std::pow (2.0, b * 0.4), b % 2 == 0 ? 4.0 : -3.0, 0.7 + 0.1 * (b % 5)));
    np.prepare (48000.0, channels, 256);

    // The seed depends on the channel count and not on the width, so sessions of one sample type
    // get identical lengths and samples at every width, which the bit comparison needs.
    std::mt19937 rng (90u + (unsigned) channels);
    std::normal_distribution<double> dist (0.0, 0.3);
    const double hostile[] = { std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), 3.0e300, 3.3e38, -0.0,
                               4e-320 };
    std::vector<double> record;
    for (int done = 0, call = 0; done < 40000; ++call)
    {
        // Changes the gain and inverts the output in mid-session, so that the transition to new
        // output settings is compared as well as the steady state.
        if (call == 30)
            np.setOutput (-4.5, true, 1.0);
        const auto n = std::uniform_int_distribution<int> (1, 1500) (rng);
        std::vector<std::vector<Sample>> io ((size_t) channels, std::vector<Sample> ((size_t) n));
        std::vector<Sample*> ptrs;
        for (auto& ch : io)
        {
            for (auto& x : ch)
                x = static_cast<Sample> (rng() % 400 == 0 ? hostile[rng() % 6] : dist (rng));
            ptrs.push_back (ch.data());
        }
        np.process (ptrs.data(), channels, n, nullptr, 0, false);
        // Samples are stored call by call and channel by channel, so an index into the record is
        // not a time. Widening a float to double is exact and loses no difference.
        for (const auto& ch : io)
            record.insert (record.end(), ch.begin(), ch.end());
        done += n;
    }

    // Put back so that later tests run at the machine's own widths.
    lanes::wideLanes = savedWide;
    lanes::widestLanes = savedWidest;
    return record;
}
} // namespace

// The vector forms of every stage (host-rate passes, oversamplers, the equaliser's kernels at four times
// the rate) give the plain forms' bits, for both sample types, mono and stereo.
TEST (NaturalPlainPath, EveryKernelWidthGivesTheSameBits)
{
    for (const auto channels : { 2, 1 })
    {
        const auto plainDouble = widthSession<double> (channels, 0);
        const auto plainFloat = widthSession<float> (channels, 0);
        for (const auto width : { 1, 2 })
        {
            const auto d = widthSession<double> (channels, width);
            const auto f = widthSession<float> (channels, width);
            ASSERT_EQ (d.size(), plainDouble.size());
            ASSERT_EQ (f.size(), plainFloat.size());
            // Compares bytes because == would take +0 and -0 for equal.
            for (size_t i = 0; i < d.size(); ++i)
                ASSERT_EQ (std::memcmp (&d[i], &plainDouble[i], sizeof (double)), 0)
                    << channels << " channels, double, width " << width << " at " << i << ": " << d[i] << " vs " << plainDouble[i];
            for (size_t i = 0; i < f.size(); ++i)
                ASSERT_EQ (std::memcmp (&f[i], &plainFloat[i], sizeof (double)), 0)
                    << channels << " channels, float, width " << width << " at " << i << ": " << f[i] << " vs " << plainFloat[i];
        }
    }
}

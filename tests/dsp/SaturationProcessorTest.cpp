#include "dsp/saturation/SaturationProcessor.h"

#include "dsp/DspTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Signal = std::vector<std::vector<double>>;
using dsptest::delayed;
using dsptest::noise;

constexpr double kRate = 48000.0;
constexpr int kLatency = 61;

Signal sine (int channels, int samples, double amplitude, double hz)
{
    Signal s ((size_t) channels, std::vector<double> ((size_t) samples));

    for (auto& ch : s)
        for (size_t i = 0; i < ch.size(); ++i)
            ch[i] = amplitude * std::sin (2.0 * M_PI * hz * (double) i / kRate);

    return s;
}

// Runs the signal through process in calls of the given length; returns the processed copy.
Signal run (cadra::SaturationProcessor& sat, Signal s, int callLength, bool bypassed = false)
{
    const int total = (int) s[0].size();

    for (int offset = 0; offset < total; offset += callLength)
    {
        std::vector<double*> ptrs;
        for (auto& ch : s)
            ptrs.push_back (ch.data() + offset);

        sat.process (ptrs.data(), (int) ptrs.size(), std::min (callLength, total - offset), bypassed);
    }

    return s;
}

void expectDelayedCopy (const Signal& in, const Signal& out, int by)
{
    for (size_t ch = 0; ch < in.size(); ++ch)
        for (int i = 0; i < (int) in[ch].size(); ++i)
            ASSERT_EQ (out[ch][(size_t) i], delayed (in[ch], i, by)) << "channel " << ch << " sample " << i;
}

cadra::SaturationProcessor& prepared (cadra::SaturationProcessor& sat, bool on, double drive, int channels = 2)
{
    sat.setControls (on, drive);
    EXPECT_TRUE (sat.prepare (kRate, channels, 256));
    return sat;
}
} // namespace

TEST (SaturationLatency, IsZeroUntilPreparedThenSixtyOneAtEveryRate)
{
    cadra::SaturationProcessor sat;
    EXPECT_EQ (sat.latencySamples(), 0);

    for (double rate : { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0 })
    {
        EXPECT_TRUE (sat.prepare (rate, 2, 256)) << rate;
        EXPECT_EQ (sat.latencySamples(), kLatency) << rate;
    }
}

TEST (SaturationLatency, RefusedArgumentsChangeNothing)
{
    struct Case
    {
        double rate;
        int channels, maxBlock;
    };

    const Case refused[] = { { 48000.0, 2, 0 },     { 48000.0, 2, -5 },         { 48000.0, 0, 256 },
                             { 48000.0, 17, 256 },  { 4000.0, 2, 256 },        { 7999.0, 2, 256 },
                             { 768001.0, 2, 256 },  { std::nan (""), 2, 256 },  { INFINITY, 2, 256 } };

    cadra::SaturationProcessor fresh;
    for (const auto& c : refused)
    {
        EXPECT_FALSE (fresh.prepare (c.rate, c.channels, c.maxBlock));
        EXPECT_EQ (fresh.latencySamples(), 0);
    }

    // A refused call keeps a previously built stage running as it was.
    cadra::SaturationProcessor sat, reference;
    prepared (sat, true, 0.0, 1);
    prepared (reference, true, 0.0, 1);
    const auto in = noise (1, 700, 0.5, 3);
    auto first = run (sat, Signal { std::vector<double> (in[0].begin(), in[0].begin() + 300) }, 64);

    for (const auto& c : refused)
        EXPECT_FALSE (sat.prepare (c.rate, c.channels, c.maxBlock));

    EXPECT_EQ (sat.latencySamples(), kLatency);
    auto second = run (sat, Signal { std::vector<double> (in[0].begin() + 300, in[0].end()) }, 64);
    first[0].insert (first[0].end(), second[0].begin(), second[0].end());
    EXPECT_EQ (first, run (reference, in, 64));

    EXPECT_TRUE (sat.prepare (44100.0, 2, 128));
}

TEST (SaturationDry, DriveZeroOffOrBypassedIsTheExactlyDelayedInput)
{
    struct Case
    {
        bool on;
        double drive;
        bool bypassed;
    };

    for (const Case c : { Case { true, 0.0, false }, Case { false, 1.0, false }, Case { false, 0.0, false },
                          Case { true, 1.0, true }, Case { true, 0.4, true } })
    {
        cadra::SaturationProcessor sat;
        prepared (sat, c.on, c.drive);
        const auto in = noise (2, 2000, 1.5, 7);
        expectDelayedCopy (in, run (sat, in, 100, c.bypassed), kLatency);
    }
}

TEST (SaturationDry, CallLengthDoesNotChangeTheResult)
{
    const auto in = noise (2, 3000, 2.0, 11);
    cadra::SaturationProcessor a, b, c;
    prepared (a, true, 0.7);
    prepared (b, true, 0.7);
    prepared (c, true, 0.7);

    const auto whole = run (a, in, 3000);
    EXPECT_EQ (whole, run (b, in, 1));
    EXPECT_EQ (whole, run (c, in, 257));
}

TEST (SaturationCurve, LowFrequencySineFollowsTheNormalisedTanh)
{
    // The oversampled chain is transparent to a slow sine, so the output is the memoryless curve
    // tanh (k x) / k applied to the input L samples earlier.
    for (double drive : { 0.25, 0.5, 1.0 })
    {
        const double k = 6.0 * drive;
        cadra::SaturationProcessor sat;
        prepared (sat, true, drive, 1);
        const auto in = sine (1, 9600, 1.0, 50.0);
        const auto out = run (sat, in, 256);
        double worst = 0.0, peak = 0.0;

        for (int i = 2000; i < 9600; ++i)
        {
            const double expected = std::tanh (k * delayed (in[0], i, kLatency)) / k;
            worst = std::max (worst, std::abs (out[0][(size_t) i] - expected));
            peak = std::max (peak, std::abs (out[0][(size_t) i]));
        }

        EXPECT_LT (worst, 1.0e-3) << "drive " << drive;
        EXPECT_NEAR (peak, std::tanh (k) / k, 1.0e-3) << "drive " << drive;
    }
}

TEST (SaturationCurve, FullScaleSinesStayBoundedAndSmallSignalsPassAtUnityGain)
{
    for (double hz : { 100.0, 1000.0 })
    {
        cadra::SaturationProcessor sat;
        prepared (sat, true, 1.0, 1);
        const auto out = run (sat, sine (1, 9600, 1.0, hz), 256);
        double peak = 0.0;

        for (int i = 1000; i < 9600; ++i)
            peak = std::max (peak, std::abs (out[0][(size_t) i]));

        // tanh limits to 1/6; band-limiting the near-square result can overshoot by the Gibbs margin only
        // (at most about 18 % for a square wave that keeps several harmonics).
        EXPECT_GT (peak, 0.15) << hz;
        EXPECT_LT (peak, 1.0 / 6.0 * 1.2) << hz;
    }

    cadra::SaturationProcessor sat;
    prepared (sat, true, 1.0, 1);
    const auto in = sine (1, 9600, 1.0e-4, 200.0);
    const auto out = run (sat, in, 256);

    for (int i = 1000; i < 9600; ++i)
        ASSERT_NEAR (out[0][(size_t) i], delayed (in[0], i, kLatency), 1.0e-4 * 1.0e-3) << i;
}

TEST (SaturationSmoothing, SwitchingCrossfadesOverTenMilliseconds)
{
    // At 48 kHz the on/off weight ramps linearly over 480 samples between the delayed dry signal and the
    // wet signal of a stage that was on all along.
    constexpr int before = 1000, ramp = 480, total = 2500;
    const auto in = noise (1, total, 1.0, 5);

    cadra::SaturationProcessor alwaysOn, switching;
    prepared (alwaysOn, true, 1.0, 1);
    prepared (switching, false, 1.0, 1);
    const auto wet = run (alwaysOn, in, total);

    auto head = run (switching, Signal { std::vector<double> (in[0].begin(), in[0].begin() + before) }, 128);
    switching.setControls (true, 1.0);
    auto tail = run (switching, Signal { std::vector<double> (in[0].begin() + before, in[0].end()) }, 128);

    for (int i = 0; i < before; ++i)
        ASSERT_EQ (head[0][(size_t) i], delayed (in[0], i, kLatency));

    for (int j = 0; j < total - before; ++j)
    {
        const int i = before + j;
        const double w = std::min (1.0, (j + 1) / (double) ramp);
        const double expected = (1.0 - w) * delayed (in[0], i, kLatency) + w * wet[0][(size_t) i];
        ASSERT_NEAR (tail[0][(size_t) j], expected, 1.0e-12) << j;

        if (j >= ramp - 1)
        {
            ASSERT_EQ (tail[0][(size_t) j], wet[0][(size_t) i]) << j;
        }
    }

    // And back: off reaches the exact delayed dry signal after the same 480 samples.
    switching.setControls (false, 1.0);
    const auto more = noise (1, 600, 1.0, 6);
    const auto out = run (switching, more, 128);
    Signal history { in[0] };
    history[0].insert (history[0].end(), more[0].begin(), more[0].end());

    for (int j = ramp - 1; j < 600; ++j)
        ASSERT_EQ (out[0][(size_t) j], delayed (history[0], total + j, kLatency)) << j;
    EXPECT_NE (out[0][100], delayed (history[0], total + 100, kLatency));
}

TEST (SaturationSmoothing, DriveRampsOverTenMilliseconds)
{
    constexpr int before = 1000, total = 3000;
    const auto in = sine (1, total, 1.0, 300.0);

    cadra::SaturationProcessor low, high, moving;
    prepared (low, true, 0.2, 1);
    prepared (high, true, 1.0, 1);
    prepared (moving, true, 0.2, 1);
    const auto lowOut = run (low, in, total);
    const auto highOut = run (high, in, total);

    auto out = run (moving, Signal { std::vector<double> (in[0].begin(), in[0].begin() + before) }, 256);
    moving.setControls (true, 1.0);
    const auto tail = run (moving, Signal { std::vector<double> (in[0].begin() + before, in[0].end()) }, 256);
    out[0].insert (out[0].end(), tail[0].begin(), tail[0].end());

    auto gap = [&] (const Signal& a, int from, int to)
    {
        double worst = 0.0;
        for (int i = from; i < to; ++i)
            worst = std::max (worst, std::abs (a[0][(size_t) i] - out[0][(size_t) i]));
        return worst;
    };

    // Nothing changes before the call that sets the new drive; right after it the output is still far
    // from the new drive, 400 samples on not quite there, and 480 samples (plus the filters' memory) on
    // it is the new drive.
    EXPECT_EQ (gap (lowOut, 0, before), 0.0);
    EXPECT_GT (gap (highOut, before + kLatency, before + kLatency + 80), 0.2);
    EXPECT_GT (gap (highOut, before + 400, before + 450), 1.0e-3);
    EXPECT_LT (gap (highOut, before + 480 + 2 * kLatency, total), 1.0e-9);
}

TEST (SaturationSmoothing, ADriveWithinRoundingOfTheTargetKeepsItsRampRunning)
{
    // 6 x the double just below 0.5 rounds to one step below 3: approximately the target in force, so
    // the ramp towards 3 must neither restart nor stretch.
    const double nearlyHalf = std::nextafter (0.5, 0.0);
    ASSERT_NE (6.0 * nearlyHalf, 3.0);

    constexpr int split = 256, total = 1500;
    const auto in = sine (1, total, 1.0, 300.0);
    const Signal head { std::vector<double> (in[0].begin(), in[0].begin() + split) };
    const Signal tail { std::vector<double> (in[0].begin() + split, in[0].end()) };

    cadra::SaturationProcessor steady, nudged;
    prepared (steady, true, 0.0, 1);
    prepared (nudged, true, 0.0, 1);
    steady.setControls (true, 0.5);
    nudged.setControls (true, 0.5);

    auto steadyOut = run (steady, head, split);
    auto nudgedOut = run (nudged, head, split);
    steady.setControls (true, 0.5);
    nudged.setControls (true, nearlyHalf);
    const auto steadyTail = run (steady, tail, 256);
    const auto nudgedTail = run (nudged, tail, 256);

    steadyOut[0].insert (steadyOut[0].end(), steadyTail[0].begin(), steadyTail[0].end());
    nudgedOut[0].insert (nudgedOut[0].end(), nudgedTail[0].begin(), nudgedTail[0].end());
    for (int i = 0; i < total; ++i)
        ASSERT_EQ (nudgedOut[0][(size_t) i], steadyOut[0][(size_t) i]) << "sample " << i;
}

TEST (SaturationDry, WarmedDelayLineJoinsProcessWithoutAGap)
{
    const auto in = noise (2, 1200, 1.0, 9);
    cadra::SaturationProcessor sat;
    prepared (sat, false, 0.5);

    std::vector<const double*> ptrs { in[0].data(), in[1].data() };
    sat.warmDry (ptrs.data(), 2, 300);
    sat.warmDry (ptrs.data(), 2, 0);

    Signal rest { std::vector<double> (in[0].begin() + 300, in[0].end()),
                  std::vector<double> (in[1].begin() + 300, in[1].end()) };
    const auto out = run (sat, rest, 64);

    for (size_t ch = 0; ch < 2; ++ch)
        for (int j = 0; j < 900; ++j)
            ASSERT_EQ (out[ch][(size_t) j], delayed (in[ch], 300 + j, kLatency));
}

TEST (SaturationDry, WarmingInCallsShorterAndLongerThanTheDelayKeepsEverySample)
{
    // Calls shorter than the delay, equal to it and longer, in different orders: whatever the cut,
    // the delayed dry signal carries on sample for sample once process takes over.
    const std::vector<std::vector<int>> cuts { { 30, 61, 7, 200, 1 }, { 1, 1, 1, 60, 122 }, { 599 }, { 61, 61, 61 } };
    for (const auto& lengths : cuts)
    {
        const auto in = noise (2, 1500, 1.0, 17);
        cadra::SaturationProcessor sat;
        prepared (sat, false, 0.5);

        int fed = 0;
        for (const int n : lengths)
        {
            std::vector<const double*> ptrs { in[0].data() + fed, in[1].data() + fed };
            sat.warmDry (ptrs.data(), 2, n);
            fed += n;
        }

        Signal rest { std::vector<double> (in[0].begin() + fed, in[0].end()),
                      std::vector<double> (in[1].begin() + fed, in[1].end()) };
        const auto out = run (sat, rest, 64);
        for (size_t ch = 0; ch < 2; ++ch)
            for (int j = 0; j < 1500 - fed; ++j)
                ASSERT_EQ (out[ch][(size_t) j], delayed (in[ch], fed + j, kLatency)) << "after " << fed << ", sample " << j;
    }
}

TEST (SaturationDry, WarmingKeepsTheCrossfadeOnTime)
{
    // A switch made while only the dry line is fed has finished its ramp when the stage returns.
    const auto in = noise (1, 2000, 1.0, 13);
    cadra::SaturationProcessor sat, reference;
    prepared (sat, false, 1.0, 1);
    prepared (reference, false, 1.0, 1);

    sat.setControls (true, 1.0);
    std::vector<const double*> ptrs { in[0].data() };
    sat.warmDry (ptrs.data(), 1, 480);

    reference.setControls (true, 1.0);
    const auto refOut = run (reference, in, 256);
    const auto out = run (sat, Signal { std::vector<double> (in[0].begin() + 480, in[0].end()) }, 256);

    // Weight 1 at once: once the wet filters have caught up the two agree; the dry line already did.
    for (int j = 4 * kLatency; j < 1520; ++j)
        ASSERT_NEAR (out[0][(size_t) j], refOut[0][(size_t) (480 + j)], 1.0e-9) << j;
}

TEST (SaturationSanitising, NonFiniteInputNeverLeavesAsNonFinite)
{
    for (bool on : { false, true })
    {
        cadra::SaturationProcessor sat;
        prepared (sat, on, on ? 1.0 : 0.0);
        auto in = noise (2, 800, 0.5, 17);
        in[0][100] = std::numeric_limits<double>::quiet_NaN();
        in[1][200] = INFINITY;
        in[1][201] = 1.0e300;
        const auto out = run (sat, in, 256);

        for (const auto& ch : out)
            for (double y : ch)
                ASSERT_TRUE (std::isfinite (y));

        if (! on)
        {
            EXPECT_EQ (out[0][100 + kLatency], 0.0);
            EXPECT_EQ (out[1][200 + kLatency], 0.0);
            EXPECT_EQ (out[1][201 + kLatency], 1.0e100);
        }
    }
}

TEST (SaturationChannels, UnpreparedOrSurplusChannelsAreLeftUntouched)
{
    auto in = noise (2, 300, 0.5, 19);

    cadra::SaturationProcessor unprepared;
    unprepared.setControls (true, 1.0);
    EXPECT_EQ (run (unprepared, in, 64), in);

    cadra::SaturationProcessor mono;
    prepared (mono, true, 0.0, 1);
    const auto out = run (mono, in, 64);
    EXPECT_EQ (out[1], in[1]);
    expectDelayedCopy (Signal { in[0] }, Signal { out[0] }, kLatency);

    // A null channel pointer reads as silence and is not written.
    cadra::SaturationProcessor stereo;
    prepared (stereo, true, 0.0);
    std::vector<double> left = in[0];
    double* ptrs[] = { left.data(), nullptr };
    stereo.process (ptrs, 2, 300, false);
    expectDelayedCopy (Signal { in[0] }, Signal { left }, kLatency);
}

TEST (SaturationRealTime, ProcessingNeverAllocates)
{
    cadra::SaturationProcessor sat;
    prepared (sat, true, 0.5, 16);
    auto in = noise (16, 1024, 1.0, 23);
    std::vector<double*> ptrs;
    for (auto& ch : in)
        ptrs.push_back (ch.data());

    harlune::test::AllocationCounter counter;
    sat.setControls (false, 0.9);
    sat.process (ptrs.data(), 16, 1024, false);
    sat.warmDry (ptrs.data(), 16, 1024);
    sat.process (ptrs.data(), 16, 1024, true);
    sat.reset();
    EXPECT_EQ (counter.count(), 0u);
}

TEST (SaturationDry, WarmedLineHoldsEveryKindOfSampleAsProcessWouldHaveFedIt)
{
    // Non-finite, huge, boundary, negative zero and subnormal samples among noise, placed inside the
    // part of each warming call that survives in the line: the stage that takes over returns each one
    // exactly as a stage that had processed throughout returns it.
    const double big = std::numeric_limits<double>::max(), inf = std::numeric_limits<double>::infinity();
    const double odd[] { std::nan (""), inf, -inf, big, -big, 1e100, -1e100, 1e101, -1e101, -0.0, 0.0,
                         std::numeric_limits<double>::denorm_min(), -4.9e-320, 0.25 };
    auto in = noise (2, 1000, 1.0, 23);
    for (int i = 0; i < 1000; i += 7)
    {
        in[0][(size_t) i] = odd[(size_t) (i / 7) % std::size (odd)];
        in[1][(size_t) (999 - i)] = odd[(size_t) (i / 7 + 5) % std::size (odd)];
    }

    cadra::SaturationProcessor reference;
    prepared (reference, false, 0.0);
    const auto whole = run (reference, in, 100);

    for (const int cut : { 61, 100, 255, 256 })
    {
        cadra::SaturationProcessor sat;
        prepared (sat, false, 0.0);
        std::vector<const double*> ptrs { in[0].data(), in[1].data() };
        sat.warmDry (ptrs.data(), 2, cut);
        Signal rest { std::vector<double> (in[0].begin() + cut, in[0].end()),
                      std::vector<double> (in[1].begin() + cut, in[1].end()) };
        const auto out = run (sat, rest, 100);
        for (size_t ch = 0; ch < 2; ++ch)
            for (int j = 0; j < 1000 - cut; ++j)
                ASSERT_EQ (std::memcmp (&out[ch][(size_t) j], &whole[ch][(size_t) (cut + j)], sizeof (double)), 0)
                    << "cut " << cut << ", channel " << ch << ", sample " << cut + j;
    }
}

TEST (SaturationDry, WarmingInTwoHalvesLeavesWhatWarmDryLeaves)
{
    // skipDry now and fillDry later (after further skips superseded by a call at least as long as the
    // line) must leave the line, its position and the running ramps exactly as warmDry calls leave them:
    // the stage switched on afterwards gives the same bits. Fewer channels than prepared, odd samples.
    struct Step
    {
        int samples;
        int form; // 0: warmDry, 1: skipped and superseded, 2: skipped then filled
    };
    const std::vector<std::vector<Step>> cases { { { 256, 2 } },
                                                 { { 30, 0 }, { 61, 2 } },
                                                 { { 100, 1 }, { 256, 1 }, { 70, 2 } },
                                                 { { 7, 0 }, { 200, 1 }, { 40, 0 }, { 1, 0 }, { 256, 2 } },
                                                 { { 256, 2 }, { 20, 2 } } };
    const double odd[] { std::nan (""), std::numeric_limits<double>::infinity(), -1e101, 1e101, -0.0, 4.9e-320 };
    for (const int channels : { 2, 3 })
        for (const auto& steps : cases)
        {
            auto in = noise (3, 1400, 1.0, 31);
            for (int i = 0; i < 1400; i += 5)
                in[(size_t) (i % 3)][(size_t) i] = odd[(size_t) (i / 5) % std::size (odd)];

            cadra::SaturationProcessor reference, split;
            for (auto* sat : { &reference, &split })
                prepared (*sat, false, 0.3, 3);
            int fed = 0;
            for (size_t s = 0; s < steps.size(); ++s)
            {
                const auto [n, form] = steps[s];
                // Switched on for the last step: the crossfade is still under way when the stage takes
                // over, so its output shows both the line and the ramps.
                if (s + 1 == steps.size())
                    for (auto* sat : { &reference, &split })
                        sat->setControls (true, 0.9);
                std::vector<const double*> ptrs { in[0].data() + fed, in[1].data() + fed, in[2].data() + fed };
                reference.warmDry (ptrs.data(), channels, n);
                if (form == 0)
                    split.warmDry (ptrs.data(), channels, n);
                else
                    split.skipDry (n);
                // A filled step's line stays untouched until it is filled: just before the next step.
                if (form == 2)
                    split.fillDry (ptrs.data(), channels, n);
                fed += n;
            }

            Signal rest;
            for (size_t ch = 0; ch < 3; ++ch)
                rest.emplace_back (in[ch].begin() + fed, in[ch].end());
            const auto a = run (reference, rest, 97);
            const auto b = run (split, rest, 97);
            for (size_t ch = 0; ch < 3; ++ch)
                ASSERT_EQ (std::memcmp (a[ch].data(), b[ch].data(), sizeof (double) * a[ch].size()), 0)
                    << channels << " channels, case " << (&steps - cases.data()) << ", channel " << ch;
        }
}

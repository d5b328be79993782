#include "EngineTestSupport.h"
#include "dsp/core/LanePair.h"
#include "dsp/core/SettingLimits.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>

using namespace enginetest;
using cadra::DspEngineInspector;

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Signal silence (int channels, int length) { return Signal ((size_t) channels, std::vector<double> ((size_t) length, 0.0)); }

Signal sine (int channels, int length, double frequency, double amplitude, double rate)
{
    auto s = silence (channels, length);
    for (auto& ch : s)
        for (size_t i = 0; i < ch.size(); ++i)
            ch[i] = amplitude * std::sin (2.0 * pi * frequency * (double) i / rate);
    return s;
}

void processSamples (cadra::DspEngine& e, int channels, int samples)
{
    auto s = silence (channels, samples);
    run (e, s);
}

// The band's detector filters, their lanes and its envelope coefficients equal a fresh design from the
// current values c, with the times the target would give at c's frequency and Q.
::testing::AssertionResult hasFreshDetector (const cadra::DspEngine::Runtime& r, const cadra::Band& c, cadra::Band target,
                                             double fs)
{
    using namespace cadra;
    const auto same = [] (const DspEngine::Coeff& a, const DspEngine::Coeff& b) { return std::memcmp (&a, &b, sizeof a) == 0; };
    const auto q = 1.0 / std::sqrt (2.0);
    const auto bandPass = c.detectorMode == detectorBand     ? DspEngine::design (shapeBandPass, c.frequency, 0.0, c.q, fs)
                        : c.detectorMode == detectorCustom ? DspEngine::design (shapeBandPass, c.detectorFrequency, 0.0, c.detectorQ, fs)
                                                           : DspEngine::Coeff {};
    if (! same (r.detectorBandPass, bandPass))
        return ::testing::AssertionFailure() << "band-pass";
    if (! same (r.detectorHighPass, DspEngine::design (shapeLowCut, c.detectorLow, 0.0, q, fs)))
        return ::testing::AssertionFailure() << "high-pass";
    if (! same (r.detectorLowPass, DspEngine::design (shapeHighCut, c.detectorHigh, 0.0, q, fs)))
        return ::testing::AssertionFailure() << "low-pass";
    if (r.detectorLanes[0][1][1] != r.detectorBandPass.b1 || r.detectorLanes[1][0][0] != r.detectorHighPass.b0
        || r.detectorLanes[2][4][1] != r.detectorLowPass.a2)
        return ::testing::AssertionFailure() << "lanes";
    target.frequency = c.frequency;
    target.q = c.q;
    const auto [attack, release] = dynamicsTimes (target);
    if (r.attackCoeff != std::exp (-1.0 / (attack * 0.001 * fs)) || r.releaseCoeff != std::exp (-1.0 / (release * 0.001 * fs)))
        return ::testing::AssertionFailure() << "envelope";
    return ::testing::AssertionSuccess();
}
} // namespace

TEST (EngineControl, PrepareClampsItsArguments)
{
    struct Case
    {
        double rate;
        int channels;
        double maxFrequency;
        double expectedRate;
        int expectedChannels;
        double expectedTop;
        int pointsPerStep, stepsPerBatch;
    };
    const Case cases[] = {
        { kNaN, 2, 20000, 48000, 2, 20000, 4, 1 },    { 4000, 0, kNaN, 8000, 1, 3800, 24, 1 },
        { 1e6, 40, 5, 768000, 16, 20, 1, 4 },          { 192000, 1, 20000, 192000, 1, 20000, 1, 1 },
        { 384000, -3, 1e9, 384000, 1, 20000, 1, 2 },   { 44100, 6, 16000, 44100, 6, 16000, 4, 1 },
    };
    for (const auto& c : cases)
    {
        auto e = makeEngine();
        e->prepare (c.rate, c.channels, c.maxFrequency);
        EXPECT_EQ (DspEngineInspector::sampleRate (*e), c.expectedRate);
        EXPECT_EQ (DspEngineInspector::channels (*e), c.expectedChannels);
        EXPECT_DOUBLE_EQ (DspEngineInspector::pinkNorm (*e), std::log (std::max (c.expectedTop, 20.001) / 20.0)) << c.rate;
        EXPECT_EQ (DspEngineInspector::pointsPerStep (*e), c.pointsPerStep) << c.rate;
        EXPECT_EQ (DspEngineInspector::stepsPerBatch (*e), c.stepsPerBatch) << c.rate;
    }
}

TEST (EngineControl, GainAndFrequencyGlideOnTheControlSchedule)
{
    auto e = makeEngine();
    e->setBand (0, band (cadra::shapeBell, 1000, 0, 1));
    e->prepare (48000, 2, 20000);
    e->setBand (0, band (cadra::shapeBell, 4000, 12, 1));

    const auto k = 1.0 - std::exp (-32.0 / (0.012 * 48000));
    EXPECT_NEAR (k, 0.054, 0.001);
    double g = 0.0, f = 1000.0;
    int reached99 = -1;
    const auto& r = DspEngineInspector::runtime (*e, 0);

    for (int step = 1; step <= 600; ++step)
    {
        processSamples (*e, 2, 32); // exactly one control step per period
        const auto moving = std::abs (f - 4000.0) > 1e-6 || std::abs (g - 12.0) > 1e-8;
        if (moving)
        {
            f *= std::exp (std::log (4000.0 / f) * k);
            g += (12.0 - g) * k;
        }
        else
        {
            f = 4000.0;
            g = 12.0;
        }
        ASSERT_EQ (r.current.gain, g) << step;
        ASSERT_EQ (r.current.frequency, f) << step;
        if (reached99 < 0 && g >= 0.99 * 12.0)
            reached99 = step;

        // The running coefficients are the design of the smoothed settings (the final snap onto the
        // target, less than 1e-8 away, does not rebuild them).
        cadra::DspEngine::Sections expected;
        ASSERT_EQ (cadra::DspEngine::legacyCoefficients (r.current, 48000, r.current.gain, expected), r.activeCount);
        if (moving)
        {
            ASSERT_EQ (expected[0].b0, r.activeCoeffs[0].b0);
            ASSERT_EQ (expected[0].a1, r.activeCoeffs[0].a1);
        }
        else
            ASSERT_NEAR (expected[0].b0, r.activeCoeffs[0].b0, 1e-9);
    }
    EXPECT_EQ (reached99, 83);
    EXPECT_EQ (r.current.gain, 12.0);
    EXPECT_EQ (r.current.frequency, 4000.0);
}

TEST (EngineControl, StructuralChangeFadesOutSwapsAndFadesIn)
{
    auto e = makeEngine();
    auto b = band (cadra::shapeBell, 1000, 6, 1);
    e->setBand (0, b);
    e->prepare (48000, 2, 20000);
    const auto& r = DspEngineInspector::runtime (*e, 0);
    processSamples (*e, 2, 64);
    ASSERT_EQ (r.fade, 1.0);

    b.routing = cadra::routingLeft;
    e->setBand (0, b);
    EXPECT_TRUE (r.pendingChange);
    processSamples (*e, 2, 120);
    EXPECT_NEAR (r.fade, 0.5, 1e-12); // a straight 5 ms ramp: 240 samples
    EXPECT_EQ (r.current.routing, cadra::routingStereo);

    // Going back before the fade-out ends cancels the swap; the band fades back in.
    b.routing = cadra::routingStereo;
    e->setBand (0, b);
    EXPECT_FALSE (r.pendingChange);
    processSamples (*e, 2, 2000);
    EXPECT_GT (r.fade, 0.99);

    b.routing = cadra::routingLeft;
    e->setBand (0, b); // at stream sample 2184
    processSamples (*e, 2, 240);
    EXPECT_LT (r.fade, 1e-8);
    EXPECT_EQ (r.current.routing, cadra::routingStereo);
    processSamples (*e, 2, 9); // the control step at stream sample 2432 swaps
    EXPECT_EQ (r.current.routing, cadra::routingLeft);
    EXPECT_FALSE (r.pendingChange);
    EXPECT_GT (r.fade, 0.0);
    EXPECT_LT (r.fade, 0.05);
    processSamples (*e, 2, 2000);
    EXPECT_GT (r.fade, 0.99);

    // Slope: fixed 12 -> 24 on a Bell adds a section (a swap); free 12.5 -> 20 glides.
    b.slope = 24;
    e->setBand (0, b);
    EXPECT_TRUE (r.pendingChange);
    processSamples (*e, 2, 600);
    EXPECT_EQ (r.activeCount, 2);

    b.slopeFree = true;
    b.slope = 12.5;
    e->setBand (0, b);
    processSamples (*e, 2, 3000);
    ASSERT_EQ (r.current.slope, 12.5);
    b.slope = 20;
    e->setBand (0, b);
    EXPECT_FALSE (r.pendingChange);
    processSamples (*e, 2, 32);
    EXPECT_GT (r.current.slope, 12.5);
    EXPECT_LT (r.current.slope, 20.0);
    EXPECT_EQ (r.activeCount, 16);
}

TEST (EngineControl, ThresholdAndRangeRebuildNothingAtOnce)
{
    auto e = makeEngine();
    auto b = band (cadra::shapeBell, 1000, 6, 1);
    b.dynamic = true;
    e->setBand (0, b);
    e->prepare (48000, 2, 20000);
    processSamples (*e, 2, 64);
    const auto& r = DspEngineInspector::runtime (*e, 0);
    b.threshold = -50;
    b.range = 12;
    b.thresholdOffset = 3;
    b.external = true;
    e->setBand (0, b);
    EXPECT_FALSE (r.forceUpdate);
    EXPECT_FALSE (r.pendingChange);
    b.attack = 20;
    e->setBand (0, b);
    EXPECT_TRUE (r.forceUpdate);
}

TEST (EngineControl, DynamicGainFollowsTheLevelOfSteadySines)
{
    constexpr double rate = 48000;
    for (const auto levelDb : { -40.0, -30.0, -27.0, -24.0, -18.0, -6.0 })
    {
        auto e = makeEngine();
        auto b = band (cadra::shapeBell, 1000, 0, 1);
        b.dynamic = true;
        b.threshold = -30;
        b.range = -12;
        b.attack = 0.1; // fast attack and slow release: the peak envelope sits on the sine's peak
        b.release = 5000;
        e->setBand (0, b);
        e->prepare (rate, 2, 20000);

        const auto amplitude = std::pow (10.0, levelDb / 20.0);
        auto s = sine (2, 48000, 1000, amplitude, rate);
        run (*e, s);

        const auto expectedDb = -12.0 * std::clamp ((levelDb + 30.0) / 12.0, 0.0, 1.0);
        const auto d = e->diagnostics (0);
        EXPECT_NEAR (d.dynamicGainDb, expectedDb, 0.01) << levelDb;
        EXPECT_NEAR (d.levelDb, levelDb, 0.01) << levelDb;
        EXPECT_EQ (d.thresholdDb, -30.0);

        // The Bell's centre gain is the dynamic gain: the output level shows it.
        const auto out = 20.0 * std::log10 (peak (s[0], 40000) / amplitude);
        EXPECT_NEAR (out, expectedDb, 0.02) << levelDb;
    }
}

// The share of a manual threshold is taken from bounds worked out for one threshold: once the threshold
// moves, a level clearly above the old one's bounds must take the new threshold's share.
TEST (EngineControl, DynamicGainFollowsAMovedManualThreshold)
{
    constexpr double rate = 48000;
    for (const auto levelDb : { -40.0, -24.0, -18.0 })
    {
        auto e = makeEngine();
        auto b = band (cadra::shapeBell, 1000, 0, 1);
        b.dynamic = true;
        b.threshold = -90;
        b.range = -12;
        b.attack = 0.1;
        b.release = 5000;
        e->setBand (0, b);
        e->prepare (rate, 2, 20000);

        const auto amplitude = std::pow (10.0, levelDb / 20.0);
        auto before = sine (2, 9600, 1000, amplitude, rate);
        run (*e, before);
        EXPECT_NEAR (e->diagnostics (0).dynamicGainDb, -12.0, 0.01) << levelDb;

        b.threshold = -30;
        e->setBand (0, b);
        auto s = sine (2, 9600, 1000, amplitude, rate);
        run (*e, s);
        EXPECT_NEAR (e->diagnostics (0).dynamicGainDb, -12.0 * std::clamp ((levelDb + 30.0) / 12.0, 0.0, 1.0), 0.01) << levelDb;
    }
}

// A band long at rest stops being stepped and republished; any new setting must show again.
TEST (EngineControl, RestingBandShowsEveryNewSetting)
{
    constexpr double rate = 48000;
    auto e = makeEngine();
    auto b = band (cadra::shapeBell, 1000, 6, 1);
    b.threshold = -20;
    e->setBand (0, b);
    e->prepare (rate, 2, 20000);
    processSamples (*e, 2, 9600);
    EXPECT_EQ (e->diagnostics (0).thresholdDb, -20.0);

    b.threshold = -35;
    e->setBand (0, b);
    processSamples (*e, 2, 64);
    EXPECT_EQ (e->diagnostics (0).thresholdDb, -35.0);

    // Dynamics switched on later: the level and the gain change are published again.
    b.dynamic = true;
    b.range = -12;
    e->setBand (0, b);
    auto s = sine (2, 24000, 1000, 0.5, rate);
    run (*e, s);
    EXPECT_GT (e->diagnostics (0).levelDb, -10.0);
    EXPECT_LT (e->diagnostics (0).dynamicGainDb, -6.0);

    // And off again: the gain change glides back to 0 and the level decays, both visible.
    const auto levelBefore = e->diagnostics (0).levelDb;
    b.dynamic = false;
    e->setBand (0, b);
    processSamples (*e, 2, 48000);
    EXPECT_EQ (e->diagnostics (0).dynamicGainDb, 0.0);
    EXPECT_LT (e->diagnostics (0).levelDb, levelBefore - 20.0);

    // A band long switched off rests too; switched on, it shows its threshold and shapes the sound.
    auto off = band (cadra::shapeBell, 1000, 12, 1);
    off.enabled = false;
    off.threshold = -20;
    e->setBand (1, off);
    processSamples (*e, 2, 9600);
    off.enabled = true;
    off.threshold = -27;
    e->setBand (1, off);
    processSamples (*e, 2, 64);
    EXPECT_EQ (e->diagnostics (1).thresholdDb, -27.0);
    auto tone = sine (2, 9600, 1000, 0.01, rate);
    run (*e, tone);
    EXPECT_GT (peak (tone[0], 4800), 0.01 * std::pow (10.0, 11.0 / 20.0));
}

// How a band reaches the channels is planned again whenever a setting it rests on changes: a band
// switched back on with a new routing, and a dynamic band that starts to hear the side-chain.
TEST (EngineControl, ChannelPlansFollowEveryNewSetting)
{
    constexpr double rate = 48000;
    {
        auto e = makeEngine();
        auto b = band (cadra::shapeBell, 1000, 12, 1);
        e->setBand (0, b);
        e->prepare (rate, 2, 20000);
        processSamples (*e, 2, 4800);
        b.enabled = false;
        e->setBand (0, b);
        processSamples (*e, 2, 48000); // faded out: switched on again, it starts at once
        b.enabled = true;
        b.routing = cadra::routingLeft;
        e->setBand (0, b);
        auto s = sine (2, 9600, 1000, 0.01, rate);
        const auto input = s;
        run (*e, s);
        EXPECT_GT (peak (s[0], 4800), 0.03);
        EXPECT_EQ (s[1], input[1]);
    }
    {
        auto e = makeEngine();
        auto b = band (cadra::shapeBell, 1000, 0, 1);
        b.dynamic = true;
        b.threshold = -40;
        b.range = -12;
        e->setBand (0, b);
        e->prepare (rate, 2, 20000);
        auto loud = sine (2, 24000, 1000, 0.5, rate);
        const auto quiet = silence (2, 24000);
        run (*e, loud, 256, &quiet);
        EXPECT_LT (e->diagnostics (0).dynamicGainDb, -6.0);

        b.external = true;
        e->setBand (0, b);
        auto more = sine (2, 96000, 1000, 0.5, rate);
        const auto quieter = silence (2, 96000);
        run (*e, more, 256, &quieter);
        EXPECT_GT (e->diagnostics (0).dynamicGainDb, -0.5);
    }
}

// The detector filters and envelope coefficients are designed again only when what they come from
// moved: after every block they must equal a fresh design from the band's current values.
TEST (EngineControl, DetectorFiltersFollowEveryChangeOfTheirInputs)
{
    using namespace cadra;
    for (const auto rate : { 48000.0, 96000.0 })
    {
        auto e = makeEngine();
        auto b = band (shapeBell, 800, 4, 1);
        b.dynamic = true;
        e->setBand (0, b);
        e->prepare (rate, 2, 20000);
        std::mt19937 rng (11);
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        for (int block = 0; block < 120; ++block)
        {
            switch (block % 6)
            {
                case 0: b.detectorMode = (int) (rng() % 4); break;
                case 1: b.frequency = 100.0 + 5000.0 * unit (rng); break;
                case 2: b.detectorFrequency = 200.0 + 8000.0 * unit (rng); b.detectorQ = 0.5 + 3.0 * unit (rng); break;
                case 3: b.detectorLow = 20.0 + 400.0 * unit (rng); break;
                case 4: b.detectorHigh = 2000.0 + 15000.0 * unit (rng); break;
                default: b.attack = 1.0 + 50.0 * unit (rng); b.dynamicAuto = rng() % 2 == 0; break;
            }
            e->setBand (0, b);
            processSamples (*e, 2, 96);
            if (block == 60)
                e->prepare (rate == 48000.0 ? 44100.0 : 48000.0, 2, 20000); // a new rate designs anew

            const auto& r = DspEngineInspector::runtime (*e, 0);
            ASSERT_TRUE (hasFreshDetector (r, r.current, r.target, DspEngineInspector::sampleRate (*e))) << block;
        }
    }
}

// A band without dynamics whose level rests at 0 may leave its detector undesigned while it glides (nothing
// reads it); the moment setBand makes it dynamic, the detector must be exactly what the last control step
// would have designed: from the band's current values and the target before that call.
TEST (EngineControl, ABandMadeDynamicHasTheDetectorOfItsLastControlStep)
{
    using namespace cadra;
    auto e = makeEngine();
    auto b = band (shapeBell, 800, 4, 1);
    e->setBand (0, b);
    e->prepare (48000, 2, 20000);
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    for (int round = 0; round < 24; ++round)
    {
        // Without dynamics: the detector's inputs glide and change, the level stays at 0.
        b.dynamic = false;
        b.detectorMode = round % 4;
        for (int block = 0; block < 4; ++block)
        {
            b.frequency = 100.0 + 5000.0 * unit (rng);
            b.q = 0.5 + 3.0 * unit (rng);
            b.detectorFrequency = 200.0 + 8000.0 * unit (rng);
            b.detectorLow = 20.0 + 400.0 * unit (rng);
            b.detectorHigh = 2000.0 + 15000.0 * unit (rng);
            b.attack = 1.0 + 50.0 * unit (rng);
            b.dynamicAuto = round % 3 == 0;
            e->setBand (0, b);
            processSamples (*e, 2, 40 + 7 * block);
        }
        const auto& r = DspEngineInspector::runtime (*e, 0);
        ASSERT_EQ (r.level, 0.0);
        const auto cur = r.current, previous = r.target;

        // Dynamic, with other times: until the next control step the design is the last step's.
        b.dynamic = true;
        b.attack = 60.0;
        b.release = 300.0;
        e->setBand (0, b);
        ASSERT_TRUE (hasFreshDetector (r, cur, previous, 48000.0)) << round;
        processSamples (*e, 2, 50);
    }
}

TEST (EngineControl, AutomaticThresholdAndShapesWithoutDynamics)
{
    constexpr double rate = 48000;
    auto e = makeEngine();
    auto b = band (cadra::shapeBell, 1000, 0, 1);
    b.dynamic = true;
    b.thresholdAuto = true;
    b.thresholdOffset = -12;
    b.range = -12;
    b.attack = 1;
    b.release = 300;
    e->setBand (0, b);
    auto notch = band (cadra::shapeNotch, 1000, 0, 1);
    notch.dynamic = true;
    notch.threshold = -60;
    notch.range = -12;
    e->setBand (1, notch);
    auto tilt = band (cadra::shapeFlatTilt, 1000, 0, 1);
    tilt.dynamic = true;
    tilt.threshold = -60;
    tilt.range = -12;
    tilt.detectorMode = cadra::detectorFull;
    tilt.model = cadra::modelRevised1; // hears the input, not the notched signal entering it
    e->setBand (2, tilt);
    e->prepare (rate, 2, 20000);

    processSamples (*e, 2, 4800);
    EXPECT_EQ (e->diagnostics (0).dynamicGainDb, 0.0);
    EXPECT_EQ (e->diagnostics (0).thresholdDb, -90.0 - 12.0);

    auto s = sine (2, 96000, 1000, 0.1, rate);
    run (*e, s);
    // The reference follows the level: threshold = level + 3 - 12 dB, so 9 dB of excess.
    const auto d = e->diagnostics (0);
    EXPECT_NEAR (d.thresholdDb, d.levelDb + 3.0 - 12.0, 0.1);
    EXPECT_NEAR (d.dynamicGainDb, -12.0 * 9.0 / 12.0, 0.1);
    EXPECT_EQ (e->diagnostics (1).dynamicGainDb, 0.0);
    EXPECT_LT (e->diagnostics (2).dynamicGainDb, -1.0);
    EXPECT_GT (e->diagnostics (1).levelDb, -40.0); // the notch's detector runs all the same
}

// Each output channel's response to each input channel at one frequency, against the routing rule.
TEST (EngineControl, RoutingAndSpeakerMasksAsTransferMatrices)
{
    using namespace cadra;
    constexpr double rate = 48000, f = 1000;
    constexpr int length = 4800; // 100 whole periods of 1 kHz
    const auto bell = band (shapeBell, 1000, 9, 1.5);
    const auto h = bandTransfer (bell, f, rate);

    struct Case
    {
        int channels, routing, speakers;
    };
    const Case cases[] = {
        { 1, routingStereo, 0xffff }, { 1, routingMid, 0xffff },  { 1, routingSide, 0xffff }, { 1, routingLeft, 0xffff },
        { 1, routingRight, 0xffff },  { 2, routingStereo, 0xffff }, { 2, routingStereo, 0x2 }, { 2, routingLeft, 0xffff },
        { 2, routingRight, 0xffff },  { 2, routingRight, 0x1 },   { 2, routingMid, 0xffff },  { 2, routingSide, 0xffff },
        { 2, routingMid, 0x2 },       { 2, routingSide, 0x1 },    { 2, routingMid, 0x4 },     { 6, routingStereo, 0xffff },
        { 6, routingStereo, 0x4 },    { 6, routingLeft, 0xffff }, { 6, routingMid, 0x21 },    { 6, routingSide, 0xffff },
        { 3, routingStereo, 0x6 },
    };

    for (const auto& c : cases)
    {
        // Expected matrix: identity with the band's rows put in where its speaker bits allow.
        std::vector<std::vector<std::complex<double>>> t ((size_t) c.channels, std::vector<std::complex<double>> ((size_t) c.channels));
        for (int k = 0; k < c.channels; ++k)
            t[(size_t) k][(size_t) k] = 1.0;
        const auto bit = [&] (int k) { return ((c.speakers >> k) & 1) != 0; };
        if (c.channels == 1)
        {
            if (bit (0) && c.routing != routingRight && c.routing != routingSide)
                t[0][0] = h;
        }
        else
        {
            std::complex<double> rows[2][2] { { 1.0, 0.0 }, { 0.0, 1.0 } };
            switch (c.routing)
            {
                case routingStereo: rows[0][0] = rows[1][1] = h; break;
                case routingLeft: rows[0][0] = h; break;
                case routingRight: rows[1][1] = h; break;
                case routingMid: rows[0][0] = rows[1][1] = (h + 1.0) / 2.0; rows[0][1] = rows[1][0] = (h - 1.0) / 2.0; break;
                case routingSide: rows[0][0] = rows[1][1] = (1.0 + h) / 2.0; rows[0][1] = rows[1][0] = (1.0 - h) / 2.0; break;
            }
            for (int row = 0; row < 2; ++row)
                if (bit (row))
                    for (int col = 0; col < 2; ++col)
                        t[(size_t) row][(size_t) col] = rows[row][col];
            if (c.routing == routingStereo)
                for (int k = 2; k < c.channels; ++k)
                    if (bit (k))
                        t[(size_t) k][(size_t) k] = h;
        }

        for (int in = 0; in < c.channels; ++in)
        {
            auto e = makeEngine();
            auto b = bell;
            b.routing = c.routing;
            b.speakers = c.speakers;
            e->setBand (7, b);
            e->prepare (rate, c.channels, 20000);
            auto s = silence (c.channels, length);
            s[(size_t) in][0] = 1.0;
            run (*e, s);
            for (int out = 0; out < c.channels; ++out)
                EXPECT_LT (std::abs (dft (s[(size_t) out], f, rate) - t[(size_t) out][(size_t) in]), 1e-9)
                    << c.channels << " channels, routing " << c.routing << ", speakers " << c.speakers << ": out " << out
                    << " in " << in;
        }
    }
}

// A non-finite sample anywhere is read as 0: the run equals one with a 0 in its place, bit for bit.
TEST (EngineControl, NonFiniteInputIsReadAsZeroAndLeavesNoTrace)
{
    const auto makeConfigured = [] {
        auto e = makeEngine();
        auto a = band (cadra::shapeBell, 800, 8, 2);
        a.dynamic = true;
        a.threshold = -40;
        a.model = cadra::modelRevised1;
        e->setBand (0, a);
        auto b = band (cadra::shapeLowShelf, 200, -5, 0.7);
        b.dynamic = true;
        b.external = true;
        b.routing = cadra::routingMid;
        e->setBand (1, b);
        e->setBand (2, band (cadra::shapeHighCut, 9000, 0, 0.7, 48));
        e->prepare (48000, 2, 20000);
        return e;
    };

    std::mt19937 rng (3);
    std::normal_distribution<double> noise (0.0, 0.2);
    auto clean = silence (2, 3000);
    for (auto& ch : clean)
        for (auto& v : ch)
            v = noise (rng);
    auto side = clean;
    auto pre = clean;

    auto dirty = clean, dirtySide = side, dirtyPre = pre;
    const std::pair<int, int> spots[] = { { 0, 100 }, { 1, 200 }, { 0, 1500 } };
    const double bad[] = { kNaN, kInf, -kInf };
    for (int n = 0; n < 3; ++n)
    {
        const auto [ch, i] = spots[n];
        clean[(size_t) ch][(size_t) i] = side[(size_t) ch][(size_t) i + 7] = pre[(size_t) ch][(size_t) i + 3] = 0.0;
        dirty[(size_t) ch][(size_t) i] = dirtySide[(size_t) ch][(size_t) i + 7] = dirtyPre[(size_t) ch][(size_t) i + 3] = bad[n];
    }

    auto e1 = makeConfigured();
    auto e2 = makeConfigured();
    run (*e1, clean, 256, &side, &pre);
    run (*e2, dirty, 256, &dirtySide, &dirtyPre);
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < clean[0].size(); ++i)
            ASSERT_EQ (std::memcmp (&clean[(size_t) k][i], &dirty[(size_t) k][i], sizeof (double)), 0) << k << " " << i;
}

TEST (EngineControl, ControlGridContinuesAcrossCalls)
{
    const auto makeGliding = [] {
        auto e = makeEngine();
        e->setBand (0, band (cadra::shapeBell, 300, 0, 1));
        e->prepare (48000, 2, 20000);
        e->setBand (0, band (cadra::shapeBell, 3000, 12, 3));
        return e;
    };
    auto whole = sine (2, 40, 440, 0.5, 48000);
    auto split = whole;
    auto a = makeGliding();
    auto b = makeGliding();
    run (*a, whole, 40);
    run (*b, split, 20);
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < 40; ++i)
            ASSERT_EQ (whole[(size_t) k][i], split[(size_t) k][i]) << i;
}

TEST (EngineControl, OutputStagePanSoloTapAndLimits)
{
    constexpr double rate = 48000;
    // Polarity: the output factor glides through 0 with the 10 ms time constant.
    {
        auto e = makeEngine();
        e->prepare (rate, 2, 20000);
        e->setOutput (0, true, 1);
        std::vector<double> trace (1000), l (1000, 1.0), r (1000, 1.0), tl (1000), tr (1000);
        double* io[] { l.data(), r.data() };
        double* pre[] { tl.data(), nullptr };
        cadra::DspEngine::OutputTap tap { pre, trace.data(), false };
        e->process (io, 2, 1000, nullptr, 0, nullptr, 0, &tap);
        const auto c10 = 1.0 - std::exp (-1.0 / (0.01 * rate));
        auto g = 1.0;
        for (int i = 0; i < 1000; ++i)
        {
            g += (-1.0 - g) * c10;
            ASSERT_EQ (trace[(size_t) i], g);
            ASSERT_EQ (l[(size_t) i], g);
            ASSERT_EQ (tl[(size_t) i], 1.0);
        }
        EXPECT_GT (trace[300], 0.0); // through 0 after ln 2 x 480 samples
        EXPECT_LT (trace[360], 0.0);
    }
    // Deferred output gain: io carries the signal before the output gain.
    {
        auto e = makeEngine();
        e->setOutput (-12, false, 1);
        e->prepare (rate, 2, 20000);
        std::vector<double> trace (64), l (64, 0.5), r (64, 0.25);
        double* io[] { l.data(), r.data() };
        cadra::DspEngine::OutputTap tap { nullptr, trace.data(), true };
        e->process (io, 2, 64, nullptr, 0, nullptr, 0, &tap);
        EXPECT_EQ (l[10], 0.5);
        EXPECT_EQ (r[10], 0.25);
        EXPECT_NEAR (trace[10], std::pow (10.0, -12.0 / 20.0), 1e-15);
    }
    // Pan in both modes (stereo only).
    {
        auto e = makeEngine();
        e->setPan (0.5, false);
        e->prepare (rate, 2, 20000);
        auto s = silence (2, 4800);
        for (auto& v : s[0])
            v = 1.0;
        for (auto& v : s[1])
            v = 1.0;
        run (*e, s);
        EXPECT_NEAR (s[0].back(), 0.5, 1e-12);
        EXPECT_NEAR (s[1].back(), 1.0, 1e-12);

        e->setPan (-1.0, true); // only the mid remains
        s = silence (2, 9600);
        for (size_t i = 0; i < s[0].size(); ++i)
        {
            s[0][i] = 1.0;
            s[1][i] = 0.0;
        }
        run (*e, s);
        EXPECT_NEAR (s[0].back(), 0.5, 1e-8);
        EXPECT_NEAR (s[1].back(), 0.5, 1e-8);
    }
    // Solo: every channel band-passed at the band's current frequency and Q.
    {
        auto e = makeEngine();
        e->setBand (5, band (cadra::shapeBell, 2000, 0, 2));
        e->setSolo (5);
        e->prepare (rate, 3, 20000);
        auto s = silence (3, 4800);
        s[2][0] = 1.0;
        run (*e, s);
        EXPECT_NEAR (std::abs (dft (s[2], 2000, rate)), 1.0, 1e-9);
        EXPECT_NEAR (std::abs (dft (s[2], 500, rate)), std::abs (cadra::bandTransfer (band (cadra::shapeBandPass, 2000, 0, 2), 500, rate)), 1e-9);
        e->setSolo (24);
        EXPECT_EQ (DspEngineInspector::soloBand (*e), -1);
        e->setSolo (-5);
        EXPECT_EQ (DspEngineInspector::soloBand (*e), -1);
    }
    // Float output is limited to the float range; untouched channels and null pointers stay so.
    {
        auto e = makeEngine();
        e->setOutput (24, false, 1);
        e->prepare (rate, 2, 20000);
        std::vector<float> l (4800, 3.0e38f), extra (4800, 7.0f);
        float* io[] { l.data(), nullptr, extra.data() };
        e->process (io, 3, 4800, nullptr, 0, nullptr, 0, nullptr);
        EXPECT_EQ ((double) l.back(), 3.4028234663852886e38);
        EXPECT_EQ (extra.back(), 7.0f);
    }
    const auto none = makeEngine()->diagnostics (-1);
    EXPECT_EQ (none.detectorLevel, 0.0);
    EXPECT_EQ (none.levelDb, -240.0);
    EXPECT_EQ (none.thresholdDb, -24.0);
    EXPECT_EQ (none.dynamicGainDb, 0.0);
}

TEST (EngineControl, SideChainDetectionOnSixChannels)
{
    // An external dynamic band: channels 0 and 1 hear side-chain channels 0 and 1, channels 2 to 5 the
    // louder of the two. Side-chain left loud, right silent: every channel's band reacts.
    constexpr double rate = 48000;
    auto e = makeEngine();
    auto b = band (cadra::shapeBell, 1000, 0, 1);
    b.dynamic = true;
    b.external = true;
    b.threshold = -40;
    b.range = -12;
    b.detectorMode = cadra::detectorFull;
    e->setBand (0, b);
    e->prepare (rate, 6, 20000);
    auto io = sine (6, 24000, 1000, 0.01, rate);
    auto side = silence (2, 24000);
    side[0] = sine (1, 24000, 1000, 0.5, rate)[0];
    run (*e, io, 256, &side);
    EXPECT_NEAR (e->diagnostics (0).dynamicGainDb, -12.0, 1e-6);
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR (20.0 * std::log10 (peak (io[(size_t) k], 20000) / 0.01), -12.0, 0.05) << k;
}

TEST (EngineControl, ProcessAllocatesNothing)
{
    auto e = makeEngine();
    for (int b = 0; b < 24; ++b)
    {
        auto x = band (b % 10, 50.0 * (b + 1), 6, 2, 24, b % 3 == 0);
        x.dynamic = b % 2 == 0;
        x.external = b % 4 == 0;
        x.routing = b % 5;
        x.model = b % 2;
        x.detectorMode = b % 4;
        e->setBand (b, x);
    }
    e->setAutoGain (true);
    e->setSolo (3);
    e->prepare (48000, 4, 20000);

    std::vector<double> d (4 * 512, 0.1), tap0 (512), trace (512);
    std::vector<float> f (4 * 512, 0.1f);
    double* dio[] { d.data(), d.data() + 512, d.data() + 1024, d.data() + 1536 };
    float* fio[] { f.data(), f.data() + 512, f.data() + 1024, f.data() + 1536 };
    const double* dside[] { d.data(), d.data() + 512 };
    const float* fside[] { f.data(), f.data() + 512 };
    double* pre[] { tap0.data(), nullptr, nullptr, nullptr };
    cadra::DspEngine::OutputTap tap { pre, trace.data(), true };

    harlune::test::AllocationCounter counter;
    for (int block = 0; block < 40; ++block)
    {
        auto x = band (cadra::shapeBell, 100.0 + block * 50, block % 7, 1);
        x.routing = block % 5;
        e->setBand (1, x);
        e->setOutput (block * 0.1, block % 2 == 0, 1.5);
        e->setPan (0.3, true);
        e->process (dio, 4, 512, dside, 2, nullptr, 0, &tap);
        e->process (fio, 4, 300, fside, 2, fio, 4, nullptr);
    }
    e->reset();
    EXPECT_EQ (counter.count(), 0u);
}

// A host hands every band over at every block. A repeat of the same bytes is skipped; against an engine
// that takes every call in full (a field the equaliser ignores alternates, so no call repeats), the
// audio matches to the bit through gain, frequency and slope changes, a slope a hair above a step
// (the control step lands on it while the band fades out) and bands switched off and on.
TEST (EngineControl, RepeatedSetBandMatchesFullSetBand)
{
    std::mt19937 rng (5);
    std::vector<cadra::Band> bands;
    for (int b = 0; b < 6; ++b)
        bands.push_back (band (b == 2 ? cadra::shapeLowCut : cadra::shapeBell, 80.0 * (b + 1) * (b + 1), b % 2 == 0 ? 5 : -4, 1.0,
                               b == 2 ? 24 : 12));
    auto skipping = makeEngine(), full = makeEngine();
    for (auto* e : { skipping.get(), full.get() })
    {
        for (int b = 0; b < 6; ++b)
            e->setBand (b, bands[(size_t) b]);
        e->prepare (48000, 2, 20000);
    }

    std::normal_distribution<double> noise (0.0, 0.2);
    Signal a (2, std::vector<double> (64)), c = a;
    for (int call = 0; call < 600; ++call)
    {
        if (call % 7 == 3)
        {
            auto& x = bands[rng() % 6];
            switch (rng() % 5)
            {
                case 0: x.gain = -8.0 + (double) (rng() % 160) / 10.0; break;
                case 1: x.frequency *= call % 2 == 0 ? 1.3 : 1.0 / 1.3; break;
                case 2: x.slope = x.slope == 12.0 ? 24.0 : 12.0; break;
                case 3: x.slope = 12.000000001; break;
                default: x.enabled = ! x.enabled; break;
            }
        }
        for (int b = 0; b < 6; ++b)
        {
            skipping->setBand (b, bands[(size_t) b]);
            auto toggled = bands[(size_t) b];
            toggled.spectralTilt = call % 2 == 0;
            full->setBand (b, toggled);
        }
        for (int k = 0; k < 2; ++k)
            for (auto& v : a[(size_t) k])
                v = noise (rng);
        c = a;
        run (*skipping, a, 64);
        run (*full, c, 64);
        for (int k = 0; k < 2; ++k)
            for (size_t i = 0; i < 64; ++i)
                ASSERT_EQ (std::memcmp (&a[(size_t) k][i], &c[(size_t) k][i], sizeof (double)), 0) << "call " << call;
    }
}

// Settled stereo bells take the pipelined kernels and the stereo output stage, dynamic ones the grouped
// dynamic kernels (either detector, either model); through every kernel width.
TEST (EngineControl, StereoKernelsAllocateNothing)
{
    enum Dynamics
    {
        none,
        bandPass,
        cutoffsRevised
    };
    const auto savedWide = cadra::lanes::wideLanes, savedWidest = cadra::lanes::widestLanes;
    for (const auto dynamics : { none, bandPass, cutoffsRevised })
    for (const auto width : { 2, 1, 0 })
    {
        auto e = makeEngine();
        for (int b = 0; b < 24; ++b)
        {
            auto x = band (cadra::shapeBell, 40.0 * std::pow (2.0, b * 0.4), b % 2 == 0 ? 4 : -3, 0.7 + 0.1 * (b % 5));
            x.dynamic = dynamics != none;
            x.threshold = -30.0;
            x.range = -6.0;
            x.detectorMode = dynamics == cutoffsRevised ? cadra::detectorCutoffs : cadra::detectorBand;
            x.model = dynamics == cutoffsRevised ? cadra::modelRevised1 : cadra::modelLegacy05;
            e->setBand (b, x);
        }
        e->prepare (48000, 2, 20000);

        std::vector<double> d (2 * 512), tap0 (512), tap1 (512), trace (512);
        std::vector<float> f (2 * 512);
        double* dio[] { d.data(), d.data() + 512 };
        float* fio[] { f.data(), f.data() + 512 };
        double* pre[] { tap0.data(), tap1.data() };
        cadra::DspEngine::OutputTap tap { pre, trace.data(), false };

        cadra::lanes::wideLanes = width > 0 && savedWide;
        cadra::lanes::widestLanes = width == 2 && savedWidest;
        harlune::test::AllocationCounter counter;
        for (int block = 0; block < 40; ++block)
        {
            for (int i = 0; i < 1024; ++i)
            {
                d[(size_t) i] = std::sin (0.01 * (block * 1024 + i));
                f[(size_t) i] = (float) d[(size_t) i];
            }
            e->process (dio, 2, 512, nullptr, 0, nullptr, 0, &tap);
            e->process (fio, 2, 512, nullptr, 0, nullptr, 0, nullptr);
        }
        EXPECT_EQ (counter.count(), 0u) << "dynamics " << dynamics << ", width " << width;
    }
    cadra::lanes::wideLanes = savedWide;
    cadra::lanes::widestLanes = savedWidest;
}

// A manual threshold's share of the range skips the logarithm where the level lies clearly outside the
// 12 dB above the threshold; it must still be the formula's value to the bit, also right at the bounds
// and after the threshold moves.
TEST (EngineControl, ManualThresholdShareIsTheFormulasValue)
{
    const auto formula = [] (double level, double threshold) {
        return cadra::settinglimits::limit ((20.0 * std::log10 (std::max (level, 1e-12)) - threshold) / 12.0, 0.0, 1.0);
    };
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    cadra::DspEngine::Runtime r;
    for (const auto threshold : { -90.0, -60.0, -48.0, -30.0, -24.5, -12.0, 0.0, 6.0, -1e300, kNaN, kInf })
    {
        r.followThreshold = threshold; // the copy of the target's threshold that the share reads
        std::vector<double> levels { 0.0, 1e-12, 1e-13, 1.0, 1e300, kInf };
        for (const auto crossing : { threshold, threshold + 12.0 })
        {
            const auto exact = std::pow (10.0, crossing / 20.0);
            for (const auto relative : { 0.0, 1e-12, 1e-9, 1e-7, 1e-6, 2e-6, 1e-3 })
                for (const auto sign : { -1.0, 1.0 })
                {
                    auto v = exact * (1.0 + sign * relative);
                    levels.push_back (v);
                    for (int k = 0; k < 3; ++k)
                        levels.push_back (v = std::nextafter (v, sign * kInf));
                }
        }
        for (int i = 0; i < 2000; ++i)
            levels.push_back (std::pow (10.0, -8.0 + 9.0 * unit (rng)));

        for (const auto level : levels)
        {
            r.level = level;
            const auto expected = formula (level, threshold), got = DspEngineInspector::manualShare (r);
            EXPECT_EQ (std::memcmp (&expected, &got, sizeof got), 0) << "threshold " << threshold << ", level " << level;
        }
    }
}

// The two-lane path for stereo bands against the general per-channel path: a third, silent channel
// makes the same bands take the general path without changing what channels 0 and 1 hear.
TEST (EngineControl, StereoPairPathMatchesTheGeneralPath)
{
    using namespace cadra;
    std::vector<Band> bands;
    auto a = band (shapeBell, 700, 5, 2);
    a.dynamic = true;
    a.threshold = -35;
    a.range = -10;
    bands.push_back (a);
    auto b = band (shapeHighShelf, 3000, -4, 0.8, 24);
    b.dynamic = true;
    b.model = modelRevised1;
    b.detectorMode = detectorCutoffs;
    b.detectorLow = 1000;
    b.detectorHigh = 6000;
    b.thresholdAuto = true;
    b.thresholdOffset = -3;
    b.range = 8;
    bands.push_back (b);
    auto c = band (shapeFlatTilt, 400, 3, 1);
    c.dynamic = true;
    c.detectorMode = detectorCustom;
    c.detectorFrequency = 150;
    c.detectorQ = 3;
    c.threshold = -40;
    c.timingPercent = true;
    c.model = modelRevised1;
    c.attackSpeed = 0.2;
    bands.push_back (c);
    bands.push_back (band (shapeLowCut, 60, 0, 0.707, 36));
    bands.push_back (band (shapeNotch, 5000, 0, 5));

    std::mt19937 rng (5);
    std::normal_distribution<double> noise (0.0, 0.2);
    auto two = silence (2, 12000);
    for (auto& ch : two)
        for (size_t i = 0; i < ch.size(); ++i)
            ch[i] = noise (rng) * (i > 6000 ? 0.05 : 1.0);
    auto three = two;
    three.push_back (std::vector<double> (two[0].size(), 0.0));

    auto e2 = makeEngine();
    auto e3 = makeEngine();
    for (size_t i = 0; i < bands.size(); ++i)
    {
        e2->setBand ((int) i, bands[i]);
        e3->setBand ((int) i, bands[i]);
    }
    e2->prepare (48000, 2, 20000);
    e3->prepare (48000, 3, 20000);
    run (*e2, two, 100);
    run (*e3, three, 100);
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < two[0].size(); ++i)
            ASSERT_EQ (two[(size_t) k][i], three[(size_t) k][i]) << k << " " << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (e2->diagnostics (i).dynamicGainDb, e3->diagnostics (i).dynamicGainDb);
    EXPECT_NE (e2->diagnostics (0).dynamicGainDb, 0.0);
}

// The float entry point is the double one with the samples converted on the way in and out.
TEST (EngineControl, FloatEntryPointRunsTheDoublePath)
{
    const auto configure = [] (cadra::DspEngine& e) {
        auto a = band (cadra::shapeBell, 900, 6, 2);
        a.dynamic = true;
        a.external = true;
        a.threshold = -40;
        e.setBand (0, a);
        auto b = band (cadra::shapeHighShelf, 4000, -3, 0.7);
        b.routing = cadra::routingSide;
        b.model = cadra::modelRevised1;
        b.dynamic = true;
        e.setBand (3, b);
        e.setOutput (-2, true, 1.2);
        e.setPan (0.2, false);
        e.setAutoGain (true);
        e.prepare (44100, 2, 20000);
    };
    auto ed = makeEngine(), ef = makeEngine();
    configure (*ed);
    configure (*ef);

    std::mt19937 rng (9);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    const int n = 3000;
    std::vector<float> fl (n), fr (n), sl (n), sr (n);
    for (int i = 0; i < n; ++i)
    {
        fl[(size_t) i] = noise (rng);
        fr[(size_t) i] = noise (rng);
        sl[(size_t) i] = noise (rng);
        sr[(size_t) i] = noise (rng);
    }
    std::vector<double> dl (fl.begin(), fl.end()), dr (fr.begin(), fr.end()), dsl (sl.begin(), sl.end()), dsr (sr.begin(), sr.end());
    auto pl = dl, pr = dr;
    std::vector<float> fpl (fl), fpr (fr);

    for (int start = 0; start < n; start += 300)
    {
        float* fio[] { fl.data() + start, fr.data() + start };
        const float* fside[] { sl.data() + start, sr.data() + start };
        const float* fpre[] { fpl.data() + start, fpr.data() + start };
        ef->process (fio, 2, 300, fside, 2, fpre, 2, nullptr);
        double* dio[] { dl.data() + start, dr.data() + start };
        const double* dside[] { dsl.data() + start, dsr.data() + start };
        const double* dpre[] { pl.data() + start, pr.data() + start };
        ed->process (dio, 2, 300, dside, 2, dpre, 2, nullptr);
    }
    for (int i = 0; i < n; ++i)
    {
        ASSERT_EQ (fl[(size_t) i], (float) dl[(size_t) i]) << i;
        ASSERT_EQ (fr[(size_t) i], (float) dr[(size_t) i]) << i;
    }
}

// A dynamic band that selects no channel of the engine: never settled, so it keeps the engine on the
// period path without changing a bit of its output.
static void holdOnThePeriodPath (cadra::DspEngine& e)
{
    auto x = enginetest::band (cadra::shapeBell, 80.0, 0, 1);
    x.dynamic = true;
    x.range = 0;
    x.speakers = 0x100;
    e.setBand (20, x);
}

// While every band is settled the bands run over whole blocks and the control steps only serve the
// output stage. An inert dynamic band (no channels in its speaker mask, no gain) keeps a twin engine
// on the period-by-period path: both must agree bit for bit, output stage and taps included.
TEST (EngineControl, SettledBlocksMatchThePeriodPath)
{
    using namespace cadra;
    const auto configure = [] (DspEngine& e, bool inert) {
        for (int b = 0; b < 9; ++b)
            e.setBand (b, band (b % 3 == 0 ? shapeLowCut : shapeBell, 80.0 * (b + 1), b % 2 == 0 ? 4 : -5, 1.1, b % 3 == 0 ? 48 : 12));
        if (inert)
            holdOnThePeriodPath (e);
        e.setAutoGain (true);
        e.setSolo (4);
        e.prepare (48000, 2, 20000);
        e.setOutput (-6, true, 1);
        e.setPan (0.4, true);
    };

    for (const auto chunk : { 256, 100 })
    {
        auto block = makeEngine(), period = makeEngine();
        configure (*block, false);
        configure (*period, true);

        std::mt19937 rng (21);
        std::normal_distribution<double> noise (0.0, 0.2);
        const int n = 30000; // bands turn steady once their detectors have been idle for 0.1 s
        Signal a = silence (2, n);
        for (auto& ch : a)
            for (auto& v : ch)
                v = noise (rng);
        Signal b = a;
        std::vector<double> preA (n), preB (n), traceA (n), traceB (n);

        bool moved = false;
        for (int start = 0; start < n; start += chunk)
        {
            if (! moved && start >= 12000)
            {
                // A glide (period path in both), then settled again while Auto Gain re-estimates.
                moved = true;
                block->setBand (1, band (shapeBell, 160.0, 9, 1.1));
                period->setBand (1, band (shapeBell, 160.0, 9, 1.1));
            }
            const auto len = std::min (chunk, n - start);
            double* ioA[] { a[0].data() + start, a[1].data() + start };
            double* ioB[] { b[0].data() + start, b[1].data() + start };
            double* tapA[] { preA.data() + start, nullptr };
            double* tapB[] { preB.data() + start, nullptr };
            DspEngine::OutputTap ta { tapA, traceA.data() + start, false }, tb { tapB, traceB.data() + start, false };
            block->process (ioA, 2, len, nullptr, 0, nullptr, 0, &ta);
            period->process (ioB, 2, len, nullptr, 0, nullptr, 0, &tb);
        }
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (a[0][(size_t) i], b[0][(size_t) i]) << chunk << " " << i;
            ASSERT_EQ (a[1][(size_t) i], b[1][(size_t) i]) << chunk << " " << i;
            ASSERT_EQ (preA[(size_t) i], preB[(size_t) i]) << chunk << " " << i;
            ASSERT_EQ (traceA[(size_t) i], traceB[(size_t) i]) << chunk << " " << i;
        }
        EXPECT_EQ (block->autoGainDb(), period->autoGainDb());
        EXPECT_LT (block->autoGainDb(), 0.0);
    }
}

// Bands that glide (a host moving their settings every block) among settled ones run band after band
// over whole blocks, each gliding band taking its own control steps: the same bits as the period path,
// for every block size, with mid/side and single-channel bands, a band fading in and one switched off,
// and the same published diagnostics after every block; nothing allocates.
TEST (EngineControl, GlidingBandsByColumnsMatchThePeriodPath)
{
    using namespace cadra;
    // Alone, the gliding stereo band meets the spike and the silence below first-hand.
    const auto configure = [] (DspEngine& e, bool inert, bool lone) {
        for (int b = 0; b < (lone ? 0 : 12); ++b)
            e.setBand (b, band (b % 4 == 0 ? shapeLowCut : shapeBell, 70.0 * (b + 1), b % 2 == 0 ? 4 : -5, 1.1, b % 4 == 0 ? 24 : 12));
        auto mid = band (shapeHighShelf, 5000, 3, 0.8);
        mid.routing = routingMid;
        e.setBand (14, mid);
        if (inert)
            holdOnThePeriodPath (e);
        e.prepare (48000, 2, 20000);
        e.setOutput (-3, false, 1);
        e.setPan (-0.2, false);
    };

    for (const auto lone : { false, true })
    for (const auto chunk : { 512, 100, 37 })
    {
        auto columns = makeEngine(), period = makeEngine();
        configure (*columns, false, lone);
        configure (*period, true, lone);

        std::mt19937 rng (5);
        std::normal_distribution<double> noise (0.0, 0.2);
        const int n = 24000;
        Signal a = silence (2, n);
        for (auto& ch : a)
            for (auto& v : ch)
                v = noise (rng);
        // A spike that overflows the filters, and a silence long enough for the gliding band's states
        // to fall below the flush threshold: the rare branches of the per-sample checks.
        a[0][20000] = a[1][20001] = 1e308;
        for (auto& ch : a)
            std::fill (ch.begin() + 10000, ch.begin() + 17000, 0.0);
        Signal b = a;
        std::vector<double> preA (n), preB (n), preA1 (n), preB1 (n), traceA (n), traceB (n);

        int tick = 0;
        harlune::test::AllocationCounter counter;
        for (int start = 0; start < n; start += chunk, ++tick)
        {
            // Automation every block: a frequency sweep, a gain sweep on the mid-only band, a left-only
            // band's Q, a band fading in at one point and another switched off later.
            const auto set = [&] (int index, const Band& x) {
                columns->setBand (index, x);
                period->setBand (index, x);
            };
            set (5, band (shapeBell, 600.0 * std::pow (2.0, std::sin (0.05 * tick)), 6, 1.2));
            auto mid = band (shapeHighShelf, 5000, 3.0 * std::cos (0.03 * tick), 0.8);
            mid.routing = routingMid;
            set (14, mid);
            auto left = band (shapeBell, 2500, -4, 1.0 + 0.5 * std::sin (0.07 * tick));
            left.routing = routingLeft;
            set (16, left);
            if (start >= 8000)
                set (18, band (shapeNotch, 9000, 0, 4));
            if (start >= 16000)
            {
                auto off = band (shapeBell, 700.0, -5, 1.1);
                off.enabled = false;
                set (9, off);
            }

            const auto len = std::min (chunk, n - start);
            double* ioA[] { a[0].data() + start, a[1].data() + start };
            double* ioB[] { b[0].data() + start, b[1].data() + start };
            double* tapA[] { preA.data() + start, preA1.data() + start };
            double* tapB[] { preB.data() + start, preB1.data() + start };
            DspEngine::OutputTap ta { tapA, traceA.data() + start, false }, tb { tapB, traceB.data() + start, false };
            columns->process (ioA, 2, len, nullptr, 0, nullptr, 0, &ta);
            period->process (ioB, 2, len, nullptr, 0, nullptr, 0, &tb);

            for (const auto index : { 5, 9, 14, 16, 18 })
            {
                const auto da = columns->diagnostics (index), db = period->diagnostics (index);
                ASSERT_EQ (da.detectorLevel, db.detectorLevel) << chunk << " " << start;
                ASSERT_EQ (da.thresholdDb, db.thresholdDb) << chunk << " " << start;
                ASSERT_EQ (da.dynamicGainDb, db.dynamicGainDb) << chunk << " " << start;
            }
        }
        EXPECT_EQ (counter.count(), 0u) << chunk;
        for (int i = 0; i < n; ++i)
        {
            const auto at = (size_t) i;
            ASSERT_EQ (std::memcmp (&a[0][at], &b[0][at], sizeof (double)), 0) << chunk << " " << i;
            ASSERT_EQ (std::memcmp (&a[1][at], &b[1][at], sizeof (double)), 0) << chunk << " " << i;
            ASSERT_EQ (preA[at], preB[at]) << chunk << " " << i;
            ASSERT_EQ (preA1[at], preB1[at]) << chunk << " " << i;
            ASSERT_EQ (traceA[at], traceB[at]) << chunk << " " << i;
        }
    }
}

// Bands changed between calls (switched off and on, handed to the spectral stage and back, made dynamic
// and static again, given a new shape, moved, unused, soloed, reset): what the per-call tests read of
// each band follows its target and current after every call, and the whole-block paths give the period
// path's bits throughout.
TEST (EngineControl, BandsChangedBetweenCallsKeepThePeriodPathsBits)
{
    using namespace cadra;
    const auto bell = [] (int b) { return band (shapeBell, 90.0 * (b + 1), b % 2 == 0 ? 5 : -4, 1.3); };
    const auto configure = [&] (DspEngine& e, bool inert) {
        for (int b = 0; b < 10; ++b)
            e.setBand (b, bell (b));
        if (inert)
            holdOnThePeriodPath (e);
        e.prepare (48000, 2, 20000);
    };
    const auto with = [&] (int b, void (*edit) (Band&)) {
        auto x = bell (b);
        edit (x);
        return x;
    };
    // Each far enough from the next for every band to settle again (a fade rising from 0 needs about
    // 9000 samples to reach its resting point).
    const std::vector<std::pair<const char*, std::function<void (DspEngine&)>>> changes {
        { "off", [&] (DspEngine& e) { e.setBand (3, with (3, [] (Band& x) { x.enabled = false; })); } },
        { "on", [&] (DspEngine& e) { e.setBand (3, bell (3)); } },
        { "spectral", [&] (DspEngine& e) { e.setBand (4, with (4, [] (Band& x) { x.spectral = true; })); } },
        { "not spectral", [&] (DspEngine& e) { e.setBand (4, bell (4)); } },
        { "dynamic", [&] (DspEngine& e) { e.setBand (6, with (6, [] (Band& x) { x.dynamic = true; x.threshold = -40; })); } },
        { "static", [&] (DspEngine& e) { e.setBand (6, bell (6)); } },
        { "shape", [&] (DspEngine& e) { e.setBand (7, with (7, [] (Band& x) { x.shape = shapeHighShelf; })); } },
        { "moved", [&] (DspEngine& e) { e.setBand (2, with (2, [] (Band& x) { x.frequency = 410.0; x.gain = 8.0; x.q = 0.9; })); } },
        { "unused", [&] (DspEngine& e) { e.setBand (8, with (8, [] (Band& x) { x.used = false; })); } },
        { "new band", [&] (DspEngine& e) { e.setBand (12, band (shapeNotch, 7000, 0, 3)); } },
        { "solo", [&] (DspEngine& e) { e.setSolo (5); } },
        { "no solo", [&] (DspEngine& e) { e.setSolo (-1); } },
        { "reset", [&] (DspEngine& e) { e.reset(); } },
    };
    constexpr int spacing = 12000;

    for (const auto chunk : { 512, 100 })
    {
        auto blocks = makeEngine(), period = makeEngine();
        configure (*blocks, false);
        configure (*period, true);

        const auto n = spacing * ((int) changes.size() + 1);
        std::mt19937 rng (9);
        std::normal_distribution<double> noise (0.0, 0.2);
        Signal a = silence (2, n);
        for (auto& ch : a)
            for (auto& v : ch)
                v = noise (rng);
        Signal b = a;

        for (int start = 0, next = 0; start < n; start += chunk)
        {
            const char* last = next > 0 ? changes[(size_t) next - 1].first : "none";
            if (next < (int) changes.size() && start >= spacing * (next + 1))
            {
                changes[(size_t) next].second (*blocks);
                changes[(size_t) next].second (*period);
                last = changes[(size_t) next++].first;
            }
            const auto len = std::min (chunk, n - start);
            double* ioA[] { a[0].data() + start, a[1].data() + start };
            double* ioB[] { b[0].data() + start, b[1].data() + start };
            blocks->process (ioA, 2, len, nullptr, 0, nullptr, 0, nullptr);
            period->process (ioB, 2, len, nullptr, 0, nullptr, 0, nullptr);

            for (const auto* e : { blocks.get(), period.get() })
                for (int band = 0; band < DspEngine::maxBands; ++band)
                {
                    const auto& r = DspEngineInspector::runtime (*e, band);
                    const auto& cur = r.current;
                    const auto& tgt = r.target;
                    ASSERT_EQ (r.enabled, tgt.enabled) << last << " " << band;
                    ASSERT_EQ (r.spectral, tgt.spectral) << last << " " << band;
                    ASSERT_EQ (r.dynamic, tgt.dynamic) << last << " " << band;
                    // The open bands the path is collected from without a look at their fades.
                    ASSERT_EQ (((DspEngineInspector::openBands (*e) >> band) & 1u) != 0, r.enabled && ! r.spectral) << last << " " << band;
                    ASSERT_EQ (r.glideEnded, cur.frequency == tgt.frequency && cur.gain == tgt.gain && cur.q == tgt.q
                                                 && cur.slope == tgt.slope)
                        << last << " " << band;
                }
            for (int i = start; i < start + len; ++i)
            {
                ASSERT_EQ (std::memcmp (&a[0][(size_t) i], &b[0][(size_t) i], sizeof (double)), 0) << last << " " << chunk << " " << i;
                ASSERT_EQ (std::memcmp (&a[1][(size_t) i], &b[1][(size_t) i], sizeof (double)), 0) << last << " " << chunk << " " << i;
            }
        }
    }
}

// While dynamic gains move, every band's sections are the design of its gain with the dynamic gain added,
// whatever form that design takes (one design per section, free slopes, the flat tilt), and what
// diagnostics() shows is the band's state after the block: the control step designs and publishes the
// bands whose glides rest on a shorter way than the full step.
TEST (EngineControl, MovingDynamicGainsDesignAndPublishLikeTheFullStep)
{
    using namespace cadra;
    constexpr double rate = 48000;
    struct Case
    {
        int shape;
        double slope;
        bool slopeFree;
    };
    const Case cases[] { { shapeBell, 12, false },     { shapeBell, 36, false },     { shapeLowShelf, 24, false },
                         { shapeHighShelf, 6, false }, { shapeBell, 30, true },      { shapeHighShelf, 18, true },
                         { shapeFlatTilt, 12, false }, { shapeLowShelf, 96, false } };
    auto e = makeEngine();
    int b = 0;
    for (const auto& c : cases)
    {
        auto x = band (c.shape, 150.0 * (b + 1), b % 2 == 0 ? 3.0 : -2.0, 0.9, c.slope, c.slopeFree);
        x.dynamic = true;
        x.threshold = -45;
        x.range = b % 3 == 0 ? 8.0 : -9.0;
        x.attack = 1.0;
        x.release = 20.0;
        e->setBand (b++, x);
    }
    e->prepare (rate, 2, 20000);

    std::mt19937 rng (5);
    std::normal_distribution<double> noise (0.0, 0.1);
    int moved = 0;
    const auto play = [&] (int length, double scale) {
        auto s = silence (2, length);
        for (auto& ch : s)
            for (auto& v : ch)
                v = scale * noise (rng);
        run (*e, s);
    };
    for (int block = 0; block < 150; ++block)
    {
        // Louder and quieter stretches keep the gains moving. A block of whole periods, then one sample: the
        // control step at its start publishes the levels the block left.
        const auto scale = block % 20 < 10 ? 1.0 : 0.05;
        play (256, scale);
        double levels[DspEngine::maxBands];
        for (int i = 0; i < b; ++i)
            levels[i] = DspEngineInspector::runtime (*e, i).level;
        play (1, scale);

        for (int i = 0; i < b; ++i)
        {
            const auto& r = DspEngineInspector::runtime (*e, i);
            const auto d = e->diagnostics (i);
            ASSERT_EQ (d.detectorLevel, levels[i]) << block << " " << i;
            ASSERT_EQ (d.dynamicGainDb, r.dynamicGainDb) << block << " " << i;
            ASSERT_EQ (d.thresholdDb, -45.0) << block << " " << i;
            if (r.dynamicGainDb == 0.0)
                continue;
            ++moved;
            DspEngine::Sections expected;
            const auto count = DspEngine::legacyCoefficients (r.current, rate,
                                                              r.current.gain * DspEngineInspector::gainScale (*e) + r.dynamicGainDb, expected);
            ASSERT_EQ (r.activeCount, count) << block << " " << i;
            ASSERT_EQ (std::memcmp (r.activeCoeffs.data(), expected.data(), sizeof (DspEngine::Coeff) * (size_t) count), 0)
                << block << " " << i;
        }
        play (255, scale);
    }
    EXPECT_GT (moved, 500);
}

/*
 * Checks the level correction that the engine derives from its band settings. engineWith builds an
 * engine with the bands placed and the correction on. processSamples then feeds it silence,
 * because the estimate advances in small steps inside processing and depends on the settings, not
 * the signal. The outcome is compared with denseCorrectionDb, a brute-force integral, or read
 * through DspEngineInspector as running flag, target, knots and points. A value read too early
 * belongs to a running estimate or an unfinished glide.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;
using cadra::DspEngineInspector;

namespace
{
void processSamples (cadra::DspEngine& e, int channels, int samples)
{
    Signal s ((size_t) channels, std::vector<double> ((size_t) samples, 0.0));
    run (e, s);
}

// denseCorrectionDb ignores the slot and applies bands in list order, so the lists here keep their
// slots ascending. Order can matter: the matrices of a Left and a Mid band do not commute.
struct Placed
{
    cadra::Band band;
    int slot;
};

std::unique_ptr<cadra::DspEngine> engineWith (const std::vector<Placed>& bands, double rate, int channels)
{
    auto e = makeEngine();
    // Bands and switch are set before prepare, so the estimate already runs for these settings
    // when the engine is returned.
    for (const auto& p : bands)
        e->setBand (p.slot, p.band);
    e->setAutoGain (true);
    e->prepare (rate, channels, 20000);
    return e;
}

// An independent dense integral: the mean over ln f (20 Hz to the top) of the output power per channel,
// from the bands' transfer functions and the routing matrices.
double denseCorrectionDb (const std::vector<Placed>& bands, double rate, int channels, double top)
{
    using C = std::complex<double>;
    const int steps = 20000;
    const auto lo = std::log (20.0), hi = std::log (top);
    double sum = 0.0;
    for (int i = 0; i <= steps; ++i)
    {
        const auto f = std::exp (lo + (hi - lo) * i / steps);
        C m[2][2] { { 1.0, 0.0 }, { 0.0, 1.0 } };
        std::vector<C> rest ((size_t) channels, 1.0);
        for (const auto& p : bands)
        {
            const auto h = cadra::bandTransfer (p.band, f, rate);
            C b[2][2] { { 1.0, 0.0 }, { 0.0, 1.0 } };
            switch (p.band.routing)
            {
                case cadra::routingStereo: b[0][0] = b[1][1] = h; break;
                case cadra::routingLeft: b[0][0] = h; break;
                case cadra::routingRight: b[1][1] = h; break;
                // Mid scales only the average of both channels: L' = L + (h - 1)(L + R) / 2. With
                // h = 1 this is the identity; the default branch does the same for the difference.
                case cadra::routingMid: b[0][0] = b[1][1] = (h + 1.0) / 2.0; b[0][1] = b[1][0] = (h - 1.0) / 2.0; break;
                default: b[0][0] = b[1][1] = (1.0 + h) / 2.0; b[0][1] = b[1][0] = (1.0 - h) / 2.0; break;
            }
            // A row whose speaker bit is clear becomes an identity row, so that channel passes
            // unchanged even when the band's matrix mixes the pair.
            for (int row = 0; row < 2; ++row)
                if (((p.band.speakers >> row) & 1) == 0)
                    b[row][0] = b[row][1] = 0.0, b[row][row] = 1.0;
            // The product goes to a separate array because every element needs the old m; b stands
            // on the left since this band follows the earlier ones.
            const C n[2][2] { { b[0][0] * m[0][0] + b[0][1] * m[1][0], b[0][0] * m[0][1] + b[0][1] * m[1][1] },
                              { b[1][0] * m[0][0] + b[1][1] * m[1][0], b[1][0] * m[0][1] + b[1][1] * m[1][1] } };
            std::copy (&n[0][0], &n[0][0] + 4, &m[0][0]);
            if (p.band.routing == cadra::routingStereo)
                for (int k = 2; k < channels; ++k)
                    if (((p.band.speakers >> k) & 1) != 0)
                        rest[(size_t) k] *= h;
        }
        double power = 0.0;
        if (channels == 1)
        {
            // A single channel: only Stereo, Left and Mid bands act on it.
            C g = 1.0;
            for (const auto& p : bands)
                if ((p.band.speakers & 1) != 0 && (p.band.routing == cadra::routingStereo || p.band.routing == cadra::routingLeft
                                                   || p.band.routing == cadra::routingMid))
                    g *= cadra::bandTransfer (p.band, f, rate);
            power = std::norm (g);
        }
        else
        {
            // Squared magnitudes add up because the inputs count as uncorrelated and equally loud.
            // An identity matrix gives 2, and dividing by two channels gives 1, or 0 dB.
            for (const auto& v : { m[0][0], m[0][1], m[1][0], m[1][1] })
                power += std::norm (v);
            for (int k = 2; k < channels; ++k)
                power += std::norm (rest[(size_t) k]);
            power /= channels;
        }
        // Trapezoidal rule: the halved end weights make the weights total exactly steps, so sum /
        // steps is the mean.
        sum += power * (i == 0 || i == steps ? 0.5 : 1.0);
    }
    const auto mean = sum / steps;
    return std::clamp (-10.0 * std::log10 (mean), -18.0, 18.0);
}
} // namespace

TEST (AutoGain, FlatEqualiserNeedsNoCorrection)
{
    auto e = engineWith ({ { band (cadra::shapeBell, 1000, 0, 1), 0 } }, 48000, 2);
    processSamples (*e, 2, 48000);
    EXPECT_NEAR (e->autoGainDb(), 0.0, 1e-9);
}

TEST (AutoGain, ExampleFiguresAndDenseIntegral)
{
    using namespace cadra;
    auto bell = band (shapeBell, 1000, 12, 0.707);
    auto left = bell;
    left.routing = routingLeft;
    auto mid = bell;
    mid.routing = routingMid;
    auto side = band (shapeHighShelf, 3000, -9, 0.7);
    side.routing = routingSide;
    auto narrow = band (shapeBell, 2500, 12, 40);
    auto speakersOff = bell;
    speakersOff.speakers = 0x2;

    struct Case
    {
        const char* name;
        std::vector<Placed> bands;
        int channels;
        // 99 marks a case without such a figure; it is then checked against the dense integral
        // alone.
        double approximateDb; // the documented figure where there is one
    };
    const Case cases[] = {
        { "stereo bell", { { bell, 0 } }, 2, -4.7 },
        { "left bell", { { left, 3 } }, 2, -3.0 },
        { "mid bell", { { mid, 5 } }, 2, -3.0 },
        { "mono bell", { { bell, 0 } }, 1, -4.7 },
        { "mono right bell", { { band (shapeBell, 1000, 12, 0.707), 0 }, { [] { auto b = band (shapeBell, 300, 6, 1); b.routing = routingRight; return b; }(), 1 } }, 1, -4.7 },
        { "narrow bell", { { narrow, 0 } }, 2, 99 },
        { "several bands", { { band (shapeLowCut, 80, 0, 0.707, 24), 0 }, { side, 4 }, { narrow, 9 }, { speakersOff, 23 } }, 2, 99 },
        { "six channels", { { bell, 0 }, { left, 1 } }, 6, 99 },
    };

    for (const auto& c : cases)
    {
        auto e = engineWith (c.bands, 48000, c.channels);
        processSamples (*e, c.channels, 48000);
        const auto dense = denseCorrectionDb (c.bands, 48000, c.channels, 20000);
        EXPECT_NEAR (e->autoGainDb(), dense, 0.01) << c.name;
        if (c.approximateDb != 99)
        {
            EXPECT_NEAR (e->autoGainDb(), c.approximateDb, 0.1) << c.name;
        }
    }
}

TEST (AutoGain, EarlyEndAtThePlusEighteenLimit)
{
    auto e = engineWith ({ { band (cadra::shapeLowShelf, 20000, 30, 0.707), 0 } }, 48000, 2);
    processSamples (*e, 2, 8000);
    EXPECT_FALSE (DspEngineInspector::estimateRunning (*e));
    // The target is a linear factor, here exactly 10^(-18/20): the shelf lifts nearly the whole
    // range by far more than 18 dB.
    EXPECT_EQ (DspEngineInspector::autoGainTarget (*e), 0.12589254117941673);
}

TEST (AutoGain, KnotsAroundResonances)
{
    struct Case
    {
        double gain, q;
        int extraKnots;
    };
    // The sign counts as well as Q: at Q 2 a boost gets eight extra knots, a cut only one.
    const Case cases[] = { { 12, 40, 8 }, { 12, 2, 8 }, { 12, 0.707, 1 }, { -12, 2, 1 }, { -12, 8, 8 } };
    for (const auto& c : cases)
    {
        auto e = engineWith ({ { band (cadra::shapeBell, 1000, c.gain, c.q), 0 } }, 48000, 2);
        processSamples (*e, 2, 32 * 30); // past the 24 collecting steps
        EXPECT_EQ (DspEngineInspector::knotCount (*e), 33 + c.extraKnots) << c.gain << " dB, Q " << c.q;
        // Five points per interval between knots: 41 knots leave 40 intervals and 200 points.
        EXPECT_EQ (DspEngineInspector::pointCount (*e), 5 * (32 + c.extraKnots));
    }
}

TEST (AutoGain, PacingOfTheEstimate)
{
    struct Case
    {
        double rate;
        int steps; // control steps from the start (the reset's step counts as the first)
    };
    // 33 knots, 160 points: 24 collecting steps, then 160 / points-per-step integrating steps.
    const Case cases[] = { { 48000, 24 + 40 }, { 8000, 24 + 7 }, { 192000, 24 + 160 }, { 384000, 24 + 320 } };
    for (const auto& c : cases)
    {
        auto e = engineWith ({}, c.rate, 2);
        int steps = 1;
        // The cap turns an estimate that never ends into a failed expectation instead of a hang.
        while (DspEngineInspector::estimateRunning (*e) && steps < 1000)
        {
            processSamples (*e, 2, 32);
            ++steps;
        }
        EXPECT_EQ (steps, c.steps) << c.rate;
    }
}

TEST (AutoGain, SwitchingOffGlidesBackAndChangesWaitForTheRunningEstimate)
{
    auto e = engineWith ({ { band (cadra::shapeBell, 1000, 12, 0.707), 0 } }, 48000, 2);
    processSamples (*e, 2, 32 * 10);
    ASSERT_TRUE (DspEngineInspector::estimateRunning (*e));

    // A change does not restart the running estimate; the next one follows it.
    e->setBand (0, band (cadra::shapeBell, 1000, -12, 0.707));
    // By now 1 + 10 + 60 = 71 steps have run. The first estimate needs 24 + 165 / 4, rounded up to
    // 66, so the target is still that of the +12 dB bell.
    processSamples (*e, 2, 32 * 60);
    EXPECT_NEAR (20.0 * std::log10 (DspEngineInspector::autoGainTarget (*e)), -4.7, 0.1);
    processSamples (*e, 2, 48000);
    EXPECT_NEAR (e->autoGainDb(), denseCorrectionDb ({ { band (cadra::shapeBell, 1000, -12, 0.707), 0 } }, 48000, 2, 20000), 0.01);
    // A cut needs a positive correction; being above 1 dB also gives the glide check below a known
    // start.
    EXPECT_GT (e->autoGainDb(), 1.0);

    e->setAutoGain (false);
    // Switching off takes effect on the flag and target without any processing; only the applied
    // gain glides.
    EXPECT_FALSE (DspEngineInspector::estimateRunning (*e));
    EXPECT_EQ (DspEngineInspector::autoGainTarget (*e), 1.0);
    processSamples (*e, 2, 1200); // 25 ms of the 50 ms glide
    EXPECT_GT (e->autoGainDb(), 0.5);
    processSamples (*e, 2, 48000);
    EXPECT_NEAR (e->autoGainDb(), 0.0, 1e-6);
}

#include "dsp/eq/DspEngine.h"
#include "dsp/DspTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>

namespace
{
using cadra::DspEngine;
constexpr double pi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using dsptest::band;

double db (double magnitude) { return 20.0 * std::log10 (magnitude); }

// The pole Q of a normalised second-order section: a2 = r^2, a1 = -2 r cos(theta).
double poleQ (const DspEngine::Coeff& c)
{
    const auto r = std::sqrt (c.a2);
    const auto theta = std::acos (-c.a1 / (2.0 * r));
    const auto sigma = -std::log (r);
    return std::hypot (sigma, theta) / (2.0 * sigma); // close to the analogue Q for poles well below Nyquist
}

std::complex<double> sectionResponse (const DspEngine::Coeff& c, double f, double rate)
{
    const auto w = 2.0 * pi * f / rate;
    const std::complex<double> z1 = std::polar (1.0, -w);
    return (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
}
} // namespace

TEST (FilterDesign, TickClearsNonFiniteAndFlushesTinyStates)
{
    DspEngine::Coeff c { 0.5, 0.2, 0.1, -0.3, 0.2 };
    DspEngine::Delay d { 0.25, -0.125 };
    EXPECT_EQ (DspEngine::tick (kNaN, c, d), 0.0);
    EXPECT_EQ (d.s1, 0.0);
    EXPECT_EQ (d.s2, 0.0);

    d = { 1e-30, -1e-30 };
    EXPECT_EQ (DspEngine::tick (0.0, c, d), 1e-30);
    EXPECT_EQ (d.s1, 0.0); // 0.3e-30 - 1e-30: below the flush limit
    EXPECT_EQ (d.s2, 0.0);

    // Transposed direct form II, step by step.
    d = { 0.5, 0.25 };
    const auto y = DspEngine::tick (2.0, c, d);
    EXPECT_EQ (y, 0.5 * 2.0 + 0.5);
    EXPECT_EQ (d.s1, 0.2 * 2.0 - -0.3 * y + 0.25);
    EXPECT_EQ (d.s2, 0.1 * 2.0 - 0.2 * y);

    // An overflowing state clears the section too.
    DspEngine::Coeff huge { 1.0, 1e300, 0.0, 0.0, 0.0 };
    d = { 3.0, 4.0 };
    EXPECT_EQ (DspEngine::tick (1e10, huge, d), 0.0); // the output itself was finite
    EXPECT_EQ (d.s1, 0.0);
    EXPECT_EQ (d.s2, 0.0);
}

TEST (FilterDesign, ButterworthCutSections)
{
    DspEngine::Sections s;
    auto b = band (cadra::shapeLowCut, 1000, 0, 0.707, 24);
    ASSERT_EQ (DspEngine::legacyCoefficients (b, 48000, 0, s), 2);
    EXPECT_NEAR (poleQ (s[0]), 1.0 / (2.0 * std::sin (pi / 8.0)) * 0.707 / 0.7071067811865475, 0.01);
    EXPECT_NEAR (poleQ (s[1]), 1.0 / (2.0 * std::sin (3.0 * pi / 8.0)) * 0.707 / 0.7071067811865475, 0.01);
    EXPECT_NEAR (db (cadra::bandMagnitude (b, 1000, 48000)), -3.0103, 0.01);

    b.slope = 18;
    ASSERT_EQ (DspEngine::legacyCoefficients (b, 48000, 0, s), 2);
    EXPECT_EQ (s[0].a2, 0.0);
    EXPECT_EQ (s[0].b2, 0.0);
    EXPECT_NEAR (poleQ (s[1]), 1.0, 0.01);

    // Every order is the bilinear image of the analogue Butterworth, warped at the corner:
    // |H|^2 = 1 / (1 + W^2N), W = tan(pi f / fs) / tan(pi fc / fs) (its inverse for Low Cut).
    for (const auto shape : { cadra::shapeHighCut, cadra::shapeLowCut })
        for (const auto slope : { 6.0, 12.0, 18.0, 48.0, 90.0, 96.0 })
            for (const auto f : { 50.0, 700.0, 1000.0, 3000.0, 16000.0 })
            {
                b = band (shape, 1000, 0, 0.7071067811865475, slope);
                const auto n = slope / 6.0;
                auto w = std::tan (pi * f / 48000) / std::tan (pi * 1000 / 48000);
                if (shape == cadra::shapeLowCut)
                    w = 1.0 / w;
                const auto expected = 1.0 / std::sqrt (1.0 + std::pow (w, 2.0 * n));
                EXPECT_NEAR (cadra::bandMagnitude (b, f, 48000) / expected, 1.0, 1e-9) << slope << " " << f;
            }
}

TEST (FilterDesign, FreeSlopeCases)
{
    DspEngine::Sections s, one, two;
    // High Cut, 9 dB/oct: the average of orders 1 and 2, coefficient by coefficient.
    auto b = band (cadra::shapeHighCut, 2000, 0, 0.707, 9, true);
    ASSERT_EQ (DspEngine::legacyCoefficients (b, 48000, 0, s), 16);
    ASSERT_EQ (DspEngine::legacyCoefficients (band (cadra::shapeHighCut, 2000, 0, 0.707, 6), 48000, 0, one), 1);
    ASSERT_EQ (DspEngine::legacyCoefficients (band (cadra::shapeHighCut, 2000, 0, 0.707, 12), 48000, 0, two), 1);
    EXPECT_DOUBLE_EQ (s[0].b0, (one[0].b0 + two[0].b0) / 2.0);
    EXPECT_DOUBLE_EQ (s[0].a1, (one[0].a1 + two[0].a1) / 2.0);
    EXPECT_DOUBLE_EQ (s[0].a2, (0.0 + two[0].a2) / 2.0);
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ (s[(size_t) i].b0, 1.0);

    // Slope 0 leaves every section as identity.
    b.slope = 0;
    ASSERT_EQ (DspEngine::legacyCoefficients (b, 48000, 0, s), 16);
    for (const auto& c : s)
        EXPECT_TRUE (c.b0 == 1 && c.b1 == 0 && c.b2 == 0 && c.a1 == 0 && c.a2 == 0);

    // Bell at 30 dB/oct: stages of 0.4, 0.4 and 0.2 of the gain at Q q sqrt(2.5).
    b = band (cadra::shapeBell, 1000, 10, 2, 30, true);
    ASSERT_EQ (DspEngine::legacyCoefficients (b, 48000, 10, s), 16);
    const auto qs = 2 * std::sqrt (2.5);
    const double shares[] = { 0.4, 0.4, 0.2 };
    for (int i = 0; i < 3; ++i)
    {
        const auto expected = DspEngine::design (cadra::shapeBell, 1000, shares[i] * 10, qs, 48000);
        EXPECT_DOUBLE_EQ (s[(size_t) i].b0, expected.b0);
        EXPECT_DOUBLE_EQ (s[(size_t) i].a2, expected.a2);
    }
    EXPECT_EQ (s[3].b0, 1.0);
    EXPECT_NEAR (db (cadra::bandMagnitude (b, 1000, 48000)), 10.0, 1e-9);

    // Band Pass with a fractional stage: frac H + (1 - frac).
    b = band (cadra::shapeBandPass, 1000, 0, 1, 18, true);
    ASSERT_EQ (DspEngine::legacyCoefficients (b, 48000, 0, s), 16);
    const auto bp = DspEngine::design (cadra::shapeBandPass, 1000, 0, 1 * std::sqrt (1.5), 48000);
    for (const auto f : { 100.0, 1000.0, 5000.0 })
    {
        const auto expected = sectionResponse (bp, f, 48000) * (0.5 * sectionResponse (bp, f, 48000) + 0.5);
        EXPECT_LT (std::abs (cadra::bandTransfer (b, f, 48000) - expected), 1e-12) << f;
    }
}

TEST (FilterDesign, TiltShapes)
{
    const auto flat = band (cadra::shapeFlatTilt, 1000, 6, 0.707, 12);
    DspEngine::Sections s;
    EXPECT_EQ (DspEngine::legacyCoefficients (flat, 48000, 6, s), 9);
    EXPECT_NEAR (db (cadra::bandMagnitude (flat, 1000, 48000)), 0.0, 0.05);
    EXPECT_NEAR (db (cadra::bandMagnitude (flat, 20, 48000)), -5.7, 0.1);
    EXPECT_NEAR (db (cadra::bandMagnitude (flat, 20000, 48000)), 5.0, 0.1);
    EXPECT_NEAR (db (cadra::bandMagnitude (flat, 0, 192000)), -6.0, 0.01);

    const auto tilt = band (cadra::shapeTiltShelf, 1000, 6, 0.707, 12);
    EXPECT_EQ (DspEngine::legacyCoefficients (tilt, 48000, 6, s), 2);
    EXPECT_NEAR (db (cadra::bandMagnitude (tilt, 0, 48000)), -3.0, 1e-9);
    EXPECT_NEAR (db (cadra::bandMagnitude (tilt, 1000, 48000)), 0.0, 1e-9);
    EXPECT_NEAR (db (cadra::bandMagnitude (tilt, 24000, 48000)), 3.0, 0.05);
}

TEST (FilterDesign, BandTransferEdges)
{
    auto b = band (cadra::shapeBandPass, 3000, 24, 3, 12);
    EXPECT_NEAR (cadra::bandMagnitude (b, 3000, 48000), 1.0, 1e-12);

    b = band (cadra::shapeBell, 1000, 12, 1, 12);
    b.used = false;
    EXPECT_EQ (cadra::bandTransfer (b, 1000, 48000), std::complex<double> (1.0, 0.0));

    b.used = true;
    EXPECT_EQ (cadra::bandTransfer (b, 30000, 48000), cadra::bandTransfer (b, 0.499 * 48000, 48000));
    EXPECT_EQ (cadra::bandTransfer (b, kNaN, 48000), cadra::bandTransfer (b, 1000, 48000));
    EXPECT_EQ (cadra::bandTransfer (b, -5, 48000), cadra::bandTransfer (b, 0, 48000));
    EXPECT_EQ (cadra::bandTransfer (b, 1000, kNaN), cadra::bandTransfer (b, 1000, 48000));
    EXPECT_EQ (cadra::bandTransfer (b, 1000, 1000), cadra::bandTransfer (b, 1000, 8000));

    // The caller's gain keeps its own limit of 60 dB.
    b.gain = 45;
    EXPECT_NEAR (db (cadra::bandMagnitude (b, 1000, 48000)), 45.0, 1e-9);
    EXPECT_EQ (cadra::DspEngine::sanitise (b, 48000).gain, 30.0);
    b.gain = 100;
    EXPECT_NEAR (db (cadra::bandMagnitude (b, 1000, 48000)), 60.0, 1e-9);
    b.gain = kNaN;
    EXPECT_NEAR (cadra::bandMagnitude (b, 1000, 48000), 1.0, 1e-12);

    // Routing and dynamics do not change the static response.
    auto routed = band (cadra::shapeBell, 1000, 12, 1, 12);
    routed.routing = cadra::routingSide;
    routed.dynamic = true;
    routed.range = -20;
    EXPECT_EQ (cadra::bandTransfer (routed, 700, 48000), cadra::bandTransfer (band (cadra::shapeBell, 1000, 12, 1, 12), 700, 48000));
}

TEST (FilterDesign, EverySectionIsStableOverASweep)
{
    for (const auto rate : { 8000.0, 48000.0, 768000.0 })
        for (int shape = 0; shape <= 9; ++shape)
            for (const auto free : { false, true })
                for (const auto f : { 10.0, 40.0, 1000.0, 12000.0, 1e6 })
                    for (const auto q : { 0.1, 0.707, 6.0, 40.0 })
                        for (const auto slope : { 0.0, 6.0, 9.0, 12.0, 30.0, 51.0, 96.0 })
                            for (const auto gain : { -60.0, -12.0, 0.0, 30.0, 60.0 })
                            {
                                const auto b = DspEngine::sanitise (band (shape, f, gain, q, slope, free), rate);
                                DspEngine::Sections s;
                                const auto n = DspEngine::legacyCoefficients (b, rate, gain, s);
                                ASSERT_TRUE (n >= 1 && n <= 16);
                                for (int i = 0; i < n; ++i)
                                {
                                    const auto& c = s[(size_t) i];
                                    // Stability triangle of a second-order denominator.
                                    const auto stable = std::abs (c.a2) < 1.0 && std::abs (c.a1) < 1.0 + c.a2;
                                    ASSERT_TRUE (stable && std::isfinite (c.b0) && std::isfinite (c.b1) && std::isfinite (c.b2))
                                        << "shape " << shape << " free " << free << " f " << f << " q " << q << " slope "
                                        << slope << " gain " << gain << " rate " << rate << " section " << i;
                                }
                            }
}

// A caller's Trig keeps what the designs worked out from unchanged inputs (cosine and sine, gain amplitude,
// alpha, section count and Q, and a power taken ahead): along a random walk that moves the gain at every
// step and the frequency, Q, slope, shape, slope mode and rate now and then, the designs through one Trig
// must give the bits of fresh designs.
TEST (FilterDesign, DesignsThroughAKeptTrigMatchFreshDesigns)
{
    std::mt19937 rng (5u);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const int shapes[] { cadra::shapeBell, cadra::shapeLowShelf, cadra::shapeHighShelf, cadra::shapeNotch, cadra::shapeBandPass,
                         cadra::shapeTiltShelf, cadra::shapeFlatTilt, cadra::shapeAllPass, cadra::shapeLowCut };
    auto b = band (cadra::shapeBell, 1000.0, 0.0, 0.7);
    auto rate = 48000.0;
    DspEngine::Trig trig;
    for (int step = 0; step < 4000; ++step)
    {
        const auto change = (int) (rng() % 16);
        if (change == 0)
            b.frequency = 20.0 * std::pow (1000.0, unit (rng));
        else if (change == 1)
            b.q = unit (rng) < 0.1 ? 0.05 : 0.1 + 20.0 * unit (rng); // now and then below the limit
        else if (change == 2)
            b.slope = (double) (rng() % 97);
        else if (change == 3)
            b.shape = shapes[rng() % 9];
        else if (change == 4)
            b.slopeFree = ! b.slopeFree;
        else if (change == 5)
            rate = rng() % 2 == 0 ? 48000.0 : 96000.0;
        else if (change == 6)
            b.q = std::nextafter (b.q, 100.0); // one ulp away
        const auto gainDb = unit (rng) < 0.1 ? 0.0 : -30.0 + 60.0 * unit (rng);

        // Half the time the gain's power is taken into the Trig first, as the control step does for its
        // dynamic bands.
        if (rng() % 2 == 0)
            DspEngine::takeGain (b, gainDb, trig);
        DspEngine::Sections kept {}, fresh {};
        const auto n = DspEngine::legacyCoefficients (b, rate, gainDb, kept, &trig);
        ASSERT_EQ (n, DspEngine::legacyCoefficients (b, rate, gainDb, fresh));
        for (int j = 0; j < n; ++j)
        {
            const auto& k = kept[(size_t) j];
            const auto& f = fresh[(size_t) j];
            const double a[] { k.b0, k.b1, k.b2, k.a1, k.a2 }, c[] { f.b0, f.b1, f.b2, f.a1, f.a2 };
            ASSERT_EQ (std::memcmp (a, c, sizeof a), 0) << "step " << step << ", section " << j;
        }
        const auto alone = DspEngine::design (static_cast<cadra::Shape> (b.shape), b.frequency, gainDb, b.q, rate, &trig);
        const auto plain = DspEngine::design (static_cast<cadra::Shape> (b.shape), b.frequency, gainDb, b.q, rate);
        const double a[] { alone.b0, alone.b1, alone.b2, alone.a1, alone.a2 }, c[] { plain.b0, plain.b1, plain.b2, plain.a1, plain.a2 };
        ASSERT_EQ (std::memcmp (a, c, sizeof a), 0) << "step " << step;
    }
}

#include "dsp/compressor/BandCompressor.h"
#include "dsp/core/LanePair.h"

#include "dsp/DspTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Comp = cadra::BandCompressor;
using Signal = std::vector<double>;
using dsptest::monoNoise;
using dsptest::runInBlocks;
using dsptest::runMono;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Comp::BandSettings band (bool enabled, double threshold, double ratio, double attack, double release, double knee,
                         double makeup)
{
    return { enabled, threshold, ratio, attack, release, knee, makeup };
}

Comp::BandSettings neutral (double makeup = 0.0) { return band (true, -24.0, 1.0, 30.0, 150.0, 12.0, makeup); }

// A compressor whose settings are in place before prepare, so nothing ramps at the start.
void setUp (Comp& c, double rate, int channels, const Comp::BandSettings (&bands)[4], bool on = true,
            double f1 = 200.0, double f2 = 2000.0, double f3 = 8000.0)
{
    for (int b = 0; b < 4; ++b)
        c.setBandSettings (b, bands[b]);
    c.setEnabled (on);
    ASSERT_TRUE (c.prepare (rate, channels));
    c.setCrossoverHz (f1, f2, f3);
}

double sanitised (double x) { return std::isfinite (x) && std::abs (x) <= 1.0e6 ? x : 0.0; }

const double kPi = 3.14159265358979323846;

// Second-order all-pass with the Butterworth poles of a crossover: the analogue
// (s^2 - sqrt2 w s + w^2) / (s^2 + sqrt2 w s + w^2) through the bilinear transform, prewarped at the crossover.
struct AllPass
{
    double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    AllPass (double rate, double fc)
    {
        const auto n = 1.0 / std::tan (kPi * fc / rate);
        const auto r = std::sqrt (2.0) * n;
        const auto a0 = n * n + r + 1.0;
        b0 = (n * n - r + 1.0) / a0;
        b1 = (2.0 - 2.0 * n * n) / a0;
        b2 = 1.0;
        a1 = b1;
        a2 = b0;
    }

    double operator() (double x)
    {
        const auto y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// One stereo call at start of the three forms, each on its own copy: the kernels this machine picks, the
// 256-bit ones and the narrow ones. The lane flags are as they were afterwards.
void processThreeForms (Comp& fast, Comp& wideOnly, Comp& narrow, std::vector<Signal>& a, std::vector<Signal>& b,
                        std::vector<Signal>& c, int start, int count)
{
    const bool wide = cadra::lanes::wideLanes, widest = cadra::lanes::widestLanes;
    double* pa[] { a[0].data() + start, a[1].data() + start };
    double* pb[] { b[0].data() + start, b[1].data() + start };
    double* pc[] { c[0].data() + start, c[1].data() + start };
    fast.process (pa, 2, count);
    cadra::lanes::widestLanes = false;
    wideOnly.process (pb, 2, count);
    cadra::lanes::wideLanes = false;
    narrow.process (pc, 2, count);
    cadra::lanes::wideLanes = wide;
    cadra::lanes::widestLanes = widest;
}

double magnitudeDb (const Signal& h, double frequency, double rate)
{
    std::complex<double> sum;
    for (size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar (1.0, -2.0 * kPi * frequency * static_cast<double> (n) / rate);
    return 20.0 * std::log10 (std::abs (sum));
}
} // namespace

//==============================================================================
TEST (BandCompressor, SwitchedOffPassesTheSanitisedInputExactly)
{
    struct Case
    {
        const char* name;
        bool masterOffAfter;
        bool bandsOffAfter;
    };
    const Case cases[] = { { "master off", true, false }, { "all bands off", false, true } };

    for (const auto& k : cases)
    {
        Comp c;
        const Comp::BandSettings on[4] = { band (true, -40, 8, 1, 50, 6, 6), band (true, -40, 8, 1, 50, 6, -6),
                                           band (true, -40, 8, 1, 50, 6, 3), band (true, -40, 8, 1, 50, 6, 12) };
        setUp (c, 48000.0, 2, on);

        std::vector<Signal> warm { monoNoise (4096, 1), monoNoise (4096, 2) };
        runInBlocks (c, warm);

        c.setEnabled (! k.masterOffAfter);
        if (k.bandsOffAfter)
            for (int b = 0; b < 4; ++b)
                c.setBandSettings (b, band (false, -40, 8, 1, 50, 6, 6));

        std::vector<Signal> fade { monoNoise (c.rampSamples(), 3), monoNoise (c.rampSamples(), 4) };
        runInBlocks (c, fade, c.rampSamples());

        std::vector<Signal> in { monoNoise (1024, 5), monoNoise (1024, 6) };
        in[0][10] = kNaN;
        in[0][11] = kInf;
        in[1][12] = -kInf;
        in[1][13] = 2.0e6;
        in[0][14] = -1.0e6; // at the limit: kept
        in[1][15] = 1.0e6 + 1.0;
        auto out = in;
        runInBlocks (c, out, 100);

        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < in[ch].size(); ++i)
                ASSERT_EQ (out[ch][i], sanitised (in[ch][i])) << k.name << " ch " << ch << " sample " << i;
    }
}

TEST (BandCompressor, SwitchedOffFloatPathAlsoPassesExactly)
{
    Comp c;
    const Comp::BandSettings bands[4] = { neutral (6), neutral (-6), neutral (3), neutral (0) };
    setUp (c, 44100.0, 1, bands, false);

    std::vector<float> x (512);
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (auto& v : x)
        v = d (rng);
    x[3] = std::numeric_limits<float>::infinity();
    x[7] = std::numeric_limits<float>::quiet_NaN();
    x[8] = 3.0e6f;
    x[307] = -2.0e6f;
    x[308] = -0.0f;
    x[309] = std::numeric_limits<float>::denorm_min();
    auto y = x;
    // Calls whose lengths leave a part of a register over, with refused samples inside such parts.
    for (int start = 0, k = 0; start < 512; ++k)
    {
        const int lengths[] = { 7, 300, 1, 204 };
        const int n = std::min (lengths[k % 4], 512 - start);
        float* p[] = { y.data() + start };
        c.process (p, 1, n);
        start += n;
    }

    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (y[i], static_cast<float> (sanitised (x[i]))) << i;
}

TEST (BandCompressor, NeutralBandsSumToTheCrossoverAllPasses)
{
    struct Case
    {
        double rate, f1, f2, f3;
    };
    const Case cases[] = { { 48000.0, 200.0, 2000.0, 8000.0 }, { 44100.0, 90.0, 700.0, 15000.0 },
                           { 96000.0, 40.0, 5000.0, 6000.0 } };

    for (const auto& k : cases)
    {
        Comp c;
        const Comp::BandSettings bands[4] = { neutral(), neutral(), neutral(), neutral() };
        setUp (c, k.rate, 1, bands, true, k.f1, k.f2, k.f3);

        Signal impulse (16384, 0.0);
        impulse[0] = 0.5;
        const auto h = runMono (c, impulse);

        AllPass ap1 (k.rate, k.f1), ap2 (k.rate, k.f2), ap3 (k.rate, k.f3);
        Signal reference (impulse.size());
        for (size_t i = 0; i < impulse.size(); ++i)
        {
            reference[i] = ap3 (ap2 (ap1 (impulse[i])));
            ASSERT_NEAR (h[i], reference[i], 1e-12) << k.rate << " Hz, sample " << i;
        }

        for (double f = 20.0; f < 0.5 * k.rate; f *= 1.2)
            EXPECT_NEAR (magnitudeDb (h, f, k.rate), 20.0 * std::log10 (0.5), 1e-9) << k.rate << " Hz at " << f;
    }
}

TEST (BandCompressor, CrossoversAreSortedDefaultedAndClamped)
{
    struct Case
    {
        const char* name;
        double given[3];
        double meant[3];
    };
    const Case cases[] = {
        { "unsorted", { 9000.0, 300.0, 3000.0 }, { 300.0, 3000.0, 9000.0 } },
        { "NaN takes its default", { 500.0, kNaN, 8000.0 }, { 500.0, 2000.0, 8000.0 } },
        { "infinity takes its default", { kInf, 1000.0, -kInf }, { 200.0, 1000.0, 8000.0 } },
        { "above 0.45 fs", { 200.0, 2000.0, 30000.0 }, { 200.0, 2000.0, 21600.0 } },
        { "below 20 Hz", { 5.0, -100.0, 8000.0 }, { 20.0, 20.0, 8000.0 } },
    };

    // Unequal makeup per band makes every crossover audible.
    const Comp::BandSettings bands[4] = { neutral (6), neutral (-6), neutral (3), neutral (-3) };
    const auto in = monoNoise (4096, 11);

    Signal plainDefault;
    {
        Comp c;
        setUp (c, 48000.0, 1, bands);
        plainDefault = runMono (c, in);
    }

    for (const auto& k : cases)
    {
        Comp given, meant;
        setUp (given, 48000.0, 1, bands, true, k.given[0], k.given[1], k.given[2]);
        setUp (meant, 48000.0, 1, bands, true, k.meant[0], k.meant[1], k.meant[2]);
        const auto a = runMono (given, in);
        const auto b = runMono (meant, in);
        EXPECT_EQ (a, b) << k.name;
        EXPECT_NE (a, plainDefault) << k.name << ": the crossovers must matter";
    }
}

TEST (BandCompressor, StaticCurveFollowsTheQuadraticSoftKnee)
{
    // Independent statement of the curve: x = level - threshold; no change below -W/2, the ratio's line above
    // W/2, the quadratic in between.
    const auto curve = [] (double levelDb, double t, double r, double w) {
        const auto x = levelDb - t;
        if (2.0 * x <= -w)
            return 0.0;
        if (2.0 * x >= w)
            return (1.0 / r - 1.0) * x;
        return (1.0 / r - 1.0) * (x + w / 2.0) * (x + w / 2.0) / (2.0 * w);
    };

    struct Case
    {
        double levelDb, threshold, ratio, knee, makeup;
    };
    const Case cases[] = {
        { -40.0, -24.0, 4.0, 12.0, 0.0 },  { -30.0, -24.0, 4.0, 12.0, 0.0 }, { -27.0, -24.0, 4.0, 12.0, 0.0 },
        { -24.0, -24.0, 4.0, 12.0, 0.0 },  { -21.0, -24.0, 4.0, 12.0, 0.0 }, { -18.0, -24.0, 4.0, 12.0, 0.0 },
        { -10.0, -24.0, 4.0, 12.0, 0.0 },  { -3.0, -24.0, 4.0, 12.0, 0.0 },  { -25.0, -24.0, 4.0, 0.0, 0.0 },
        { -23.0, -24.0, 4.0, 0.0, 0.0 },   { -6.0, -30.0, 20.0, 24.0, 0.0 }, { -12.0, -20.0, 2.0, 6.0, 4.5 },
    };

    for (const auto& k : cases)
    {
        // A steady DC level lives wholly in the lowest band, where peak and RMS agree.
        Comp c;
        const Comp::BandSettings bands[4] = { band (true, k.threshold, k.ratio, 0.1, 10.0, k.knee, k.makeup),
                                              neutral(), neutral(), neutral() };
        setUp (c, 48000.0, 1, bands);

        const auto amplitude = std::pow (10.0, k.levelDb / 20.0);
        const auto y = runMono (c, Signal (48000, amplitude));
        const auto expected = curve (k.levelDb, k.threshold, k.ratio, k.knee) + k.makeup;
        EXPECT_NEAR (20.0 * std::log10 (y.back() / amplitude), expected, 1e-6)
            << k.levelDb << " dB into threshold " << k.threshold << ", ratio " << k.ratio << ", knee " << k.knee;
        EXPECT_NEAR (c.gainReductionDb (0), expected - k.makeup, 1e-5);
    }
}

TEST (BandCompressor, AttackAndReleaseFollowTheirTimeConstants)
{
    // After a level step the gain change moves exponentially: 63 % of the way after one attack time, 37 %
    // remaining after one release time. The detector's own few milliseconds of lag stay within the tolerance.
    for (double rate : { 48000.0, 96000.0 })
    {
        const double attackMs = 200.0, releaseMs = 5000.0;
        Comp c;
        const Comp::BandSettings bands[4] = { band (true, -24.0, 4.0, attackMs, releaseMs, 0.0, 0.0), neutral(),
                                              neutral(), neutral() };
        setUp (c, rate, 1, bands);

        const double full = -18.0; // 0 dBFS against -24 dB at 4:1
        runMono (c, Signal (static_cast<size_t> (rate / 2), 0.001));

        const auto attackSamples = static_cast<size_t> (attackMs * 0.001 * rate);
        auto y = runMono (c, Signal (attackSamples, 1.0));
        EXPECT_NEAR (20.0 * std::log10 (y.back()) / full, 1.0 - std::exp (-1.0), 0.02) << rate;

        y = runMono (c, Signal (static_cast<size_t> (rate * 40), 1.0));
        ASSERT_NEAR (20.0 * std::log10 (y.back()), full, 1e-6);

        const auto releaseSamples = static_cast<size_t> (releaseMs * 0.001 * rate);
        y = runMono (c, Signal (releaseSamples, 0.001));
        EXPECT_NEAR (20.0 * std::log10 (y.back() / 0.001) / full, std::exp (-1.0), 0.02) << rate;
    }
}

TEST (BandCompressor, SwitchingOnAndDiscontinuityResetsRampOverFiveMilliseconds)
{
    for (double rate : { 48000.0, 44100.0, 8000.0 })
    {
        const auto ramp = static_cast<size_t> (std::ceil (0.005 * rate));
        const Comp::BandSettings bands[4] = { band (true, -30, 4, 5, 100, 6, 6), neutral (-6), neutral (3),
                                              band (true, -30, 4, 5, 100, 6, 0) };

        // Switching on: the compressor ran warm while off, so once the fade is over it matches one that was
        // on all along, sample for sample.
        Comp late, always;
        setUp (late, rate, 1, bands, false);
        setUp (always, rate, 1, bands, true);
        const auto warm = monoNoise (3000, 21);
        runMono (late, warm);
        runMono (always, warm);

        EXPECT_EQ (late.rampSamples(), static_cast<int> (ramp));
        late.setEnabled (true);
        const auto in = monoNoise (static_cast<int> (ramp) * 3, 22);
        const auto a = runMono (late, in, 64);
        const auto b = runMono (always, in, 64);
        EXPECT_NE (a[ramp - 2], b[ramp - 2]) << rate;
        for (size_t i = ramp - 1; i < in.size(); ++i)
            ASSERT_EQ (a[i], b[i]) << rate << " Hz, sample " << i;

        // A discontinuity clears the state and fades in from the dry signal over the same length.
        Comp jumped, plain;
        setUp (jumped, rate, 1, bands);
        setUp (plain, rate, 1, bands);
        runMono (jumped, warm);
        runMono (plain, monoNoise (500, 23));
        jumped.resetForDiscontinuity();
        plain.reset();
        const auto j = runMono (jumped, in, 64);
        const auto p = runMono (plain, in, 64);
        EXPECT_NEAR (j[0], in[0] + (p[0] - in[0]) / static_cast<double> (ramp), 1e-15) << rate;
        EXPECT_NE (j[ramp - 2], p[ramp - 2]);
        for (size_t i = ramp - 1; i < in.size(); ++i)
            ASSERT_EQ (j[i], p[i]) << rate << " Hz, sample " << i;
    }
}

TEST (BandCompressor, BandSettingsRampLinearlyOverFiveMilliseconds)
{
    // With ratio 1 the detector has no say, so the output is the neutral sum times the ramped makeup, which
    // moves linearly in dB from 0 to 6 over rampSamples() samples and then holds.
    for (double rate : { 48000.0, 96000.0 })
    {
        const Comp::BandSettings flat[4] = { neutral(), neutral(), neutral(), neutral() };
        Comp ramped, reference;
        setUp (ramped, rate, 1, flat);
        setUp (reference, rate, 1, flat);

        const auto warm = monoNoise (1000, 51);
        runMono (ramped, warm);
        runMono (reference, warm);
        for (int b = 0; b < 4; ++b)
            ramped.setBandSettings (b, neutral (6.0));

        const auto ramp = static_cast<size_t> (ramped.rampSamples());
        const auto in = monoNoise (static_cast<int> (ramp) * 2, 52);
        const auto a = runMono (ramped, in);
        const auto r = runMono (reference, in);
        for (size_t i = 0; i < in.size(); ++i)
        {
            const auto makeupDb = 6.0 * static_cast<double> (std::min (i + 1, ramp)) / static_cast<double> (ramp);
            ASSERT_NEAR (a[i], r[i] * std::pow (10.0, makeupDb / 20.0), 1e-12) << rate << " Hz, sample " << i;
        }
    }
}

TEST (BandCompressor, MovingACrossoverCrossfadesWithoutAClick)
{
    const double rate = 48000.0;
    const size_t fade = 960;
    const Comp::BandSettings bands[4] = { neutral (-12), neutral (12), neutral (0), neutral (0) };
    const auto sine = [] (size_t from, size_t n) {
        Signal s (n);
        for (size_t i = 0; i < n; ++i)
            s[i] = 0.5 * std::sin (2.0 * kPi * 1000.0 * static_cast<double> (from + i) / 48000.0);
        return s;
    };

    Comp moving;
    setUp (moving, rate, 1, bands);
    auto before = runMono (moving, sine (0, 9600));
    moving.setCrossoverHz (1500.0, 2000.0, 8000.0);
    const auto during = runMono (moving, sine (9600, 4800), 100);

    // A bank designed for the new crossover that starts from silence where the crossfade starts.
    Comp fresh;
    setUp (fresh, rate, 1, bands, true, 1500.0, 2000.0, 8000.0);
    runMono (fresh, Signal (9600, 0.0));
    const auto target = runMono (fresh, sine (9600, 4800), 100);

    EXPECT_GT (std::abs (during[fade - 40] - target[fade - 40]), 1e-4);
    for (size_t i = fade - 1; i < during.size(); ++i)
        ASSERT_NEAR (during[i], target[i], 1e-12) << "sample " << i;

    // The tone drops by 24 dB, yet no step between samples is larger than the louder steady tone's own.
    double steadyStep = 0.0, fadeStep = 0.0;
    for (size_t i = before.size() - 480; i < before.size(); ++i)
        steadyStep = std::max (steadyStep, std::abs (before[i] - before[i - 1]));
    for (size_t i = during.size() - 480; i < during.size(); ++i)
        steadyStep = std::max (steadyStep, std::abs (during[i] - during[i - 1]));
    fadeStep = std::abs (during[0] - before.back());
    for (size_t i = 1; i < fade + 10; ++i)
        fadeStep = std::max (fadeStep, std::abs (during[i] - during[i - 1]));
    EXPECT_LE (fadeStep, steadyStep * 1.01);
}

TEST (BandCompressor, GainReductionIsScaledByBandAndMasterAmounts)
{
    Comp c;
    const Comp::BandSettings bands[4] = { band (true, -24.0, 4.0, 0.1, 10.0, 0.0, 0.0), neutral(), neutral(),
                                          band (false, -60.0, 20.0, 0.1, 10.0, 0.0, 0.0) };
    setUp (c, 48000.0, 1, bands);
    runMono (c, Signal (48000, 1.0));
    EXPECT_NEAR (c.gainReductionDb (0), -18.0, 1e-5);
    EXPECT_EQ (c.gainReductionDb (1), 0.0f);
    EXPECT_EQ (c.gainReductionDb (3), 0.0f); // disabled band
    EXPECT_EQ (c.gainReductionDb (-1), 0.0f);
    EXPECT_EQ (c.gainReductionDb (4), 0.0f);

    // Switched off, the detector keeps running but the published reduction follows the fade to 0.
    c.setEnabled (false);
    runMono (c, Signal (static_cast<size_t> (c.rampSamples()), 1.0));
    EXPECT_LT (c.gainReductionDb (0), -17.0f); // the fading block still shows its first samples
    runMono (c, Signal (64, 1.0));
    EXPECT_EQ (c.gainReductionDb (0), 0.0f);
}

TEST (BandCompressor, UnusableCallsChangeNothing)
{
    Comp c;
    const Comp::BandSettings bands[4] = { neutral (6), neutral (6), neutral (6), neutral (6) };
    setUp (c, 48000.0, 2, bands);

    Signal a (64, 0.25), b (64, -0.25), d (64, 0.5);
    double* three[] = { a.data(), b.data(), d.data() };
    double* withNull[] = { a.data(), nullptr };
    struct Case
    {
        const char* name;
        double* const* io;
        int channels, samples;
    };
    const Case cases[] = { { "more channels than prepared", three, 3, 64 }, { "null channel", withNull, 2, 64 },
                           { "null buffer", nullptr, 2, 64 }, { "no samples", three, 2, 0 },
                           { "negative samples", three, 2, -5 }, { "no channels", three, 0, 64 } };
    for (const auto& k : cases)
    {
        c.process (k.io, k.channels, k.samples);
        EXPECT_EQ (a, Signal (64, 0.25)) << k.name;
        EXPECT_EQ (b, Signal (64, -0.25)) << k.name;
    }

    const int ramp = c.rampSamples();
    struct Prep
    {
        double rate;
        int channels;
    };
    const Prep refused[] = { { 7999.0, 2 }, { 768001.0, 2 }, { kNaN, 2 }, { kInf, 2 }, { 0.0, 2 }, { 48000.0, 0 },
                             { 48000.0, 17 } };
    for (const auto& k : refused)
    {
        EXPECT_FALSE (c.prepare (k.rate, k.channels)) << k.rate << " Hz, " << k.channels << " channels";
        EXPECT_EQ (c.rampSamples(), ramp);
    }
    EXPECT_TRUE (c.prepare (768000.0, 16));
    EXPECT_EQ (c.rampSamples(), 3840);
}

TEST (BandCompressor, SettingsAreSanitised)
{
    struct Case
    {
        Comp::BandSettings given, meant;
    };
    const Case cases[] = {
        { band (true, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN), band (true, -24.0, 1.2, 30.0, 150.0, 12.0, 0.0) },
        { band (false, kInf, -kInf, kInf, -kInf, kInf, -kInf), band (false, -24.0, 1.2, 30.0, 150.0, 12.0, 0.0) },
        { band (true, -100.0, 0.5, 0.0, 1.0, -3.0, -20.0), band (true, -60.0, 1.0, 0.1, 10.0, 0.0, -12.0) },
        { band (true, 6.0, 50.0, 1000.0, 9000.0, 40.0, 20.0), band (true, 0.0, 20.0, 300.0, 5000.0, 24.0, 12.0) },
    };
    for (const auto& k : cases)
    {
        const auto s = Comp::sanitise (k.given);
        EXPECT_EQ (s.enabled, k.meant.enabled);
        EXPECT_EQ (s.thresholdDb, k.meant.thresholdDb);
        EXPECT_EQ (s.ratio, k.meant.ratio);
        EXPECT_EQ (s.attackMs, k.meant.attackMs);
        EXPECT_EQ (s.releaseMs, k.meant.releaseMs);
        EXPECT_EQ (s.kneeDb, k.meant.kneeDb);
        EXPECT_EQ (s.makeupDb, k.meant.makeupDb);

        // The engine behaves on the bad record exactly as on its sanitised form; an index outside 0..3 is ignored.
        Comp bad, good;
        const Comp::BandSettings b1[4] = { k.given, k.given, neutral(), k.given };
        const Comp::BandSettings b2[4] = { k.meant, k.meant, neutral(), k.meant };
        setUp (bad, 48000.0, 1, b1);
        setUp (good, 48000.0, 1, b2);
        bad.setBandSettings (4, neutral (12));
        bad.setBandSettings (-1, neutral (12));
        const auto in = monoNoise (2048, 31, 0.9);
        EXPECT_EQ (runMono (bad, in), runMono (good, in));
    }
}

TEST (BandCompressor, ProcessingDoesNotAllocate)
{
    Comp c;
    const Comp::BandSettings bands[4] = { band (true, -30, 4, 5, 100, 6, 6), neutral (-6), neutral (3), neutral() };
    setUp (c, 48000.0, 16, bands);

    std::vector<std::vector<double>> d (16, monoNoise (256, 41));
    std::vector<std::vector<float>> f (16, std::vector<float> (256, 0.25f));
    std::vector<std::vector<double>> z (2, std::vector<double> (256, 0.0));
    std::vector<double*> dp, zp;
    std::vector<float*> fp;
    for (int ch = 0; ch < 16; ++ch)
    {
        dp.push_back (d[static_cast<size_t> (ch)].data());
        fp.push_back (f[static_cast<size_t> (ch)].data());
    }
    for (auto& ch : z)
        zp.push_back (ch.data());

    // Two channels take their own split (band maxima fused in, no band signal while faded out), in its
    // 512-bit form where the processor has it and in its 256-bit form; silence makes each redo a block
    // with the flush of vanishing states.
    Comp pair, pairWide;
    setUp (pair, 48000.0, 2, bands, false);
    setUp (pairWide, 48000.0, 2, bands, false);
    const bool widest = cadra::lanes::widestLanes;

    harlune::test::AllocationCounter counter;
    pair.process (dp.data(), 2, 256);
    pair.setEnabled (true);
    pair.process (dp.data(), 2, 256);
    pair.process (dp.data(), 2, 3);
    pair.process (zp.data(), 2, 256);
    pair.process (fp.data(), 2, 203);
    cadra::lanes::widestLanes = false;
    pairWide.process (dp.data(), 2, 256);
    pairWide.setEnabled (true);
    pairWide.process (dp.data(), 2, 256);
    pairWide.process (dp.data(), 2, 3);
    pairWide.process (zp.data(), 2, 256);
    c.process (dp.data(), 16, 256);
    cadra::lanes::widestLanes = widest;
    c.process (dp.data(), 16, 256);
    c.setCrossoverHz (300.0, 3000.0, 9000.0);
    c.setBandSettings (2, band (true, -20, 2, 1, 50, 3, 1));
    c.setEnabled (false);
    c.process (fp.data(), 16, 256);
    c.process (dp.data(), 8, 256);
    c.resetForDiscontinuity();
    c.process (dp.data(), 16, 256);
    EXPECT_EQ (counter.count(), 0u);
}

TEST (BandCompressor, BlockPathFollowsThePlainPathOverARandomisedSession)
{
    // Two compressors, one forced through the plain per-sample definition, get the same long session
    // of random calls: settings, switches, crossover moves, discontinuities, channel counts, silence,
    // bad samples and call lengths. The block path takes its logarithms in pairs or fours and multiplies
    // by the knee's reciprocal, which may move the last bits of the static curve: outputs agree within
    // 1e-12 of the signal level, published gain reductions within float rounding. The block path's
    // scalar/128-bit form, its wide form (four-lane detectors, two-channel split skewed through 256-bit
    // registers with the band maxima, no band signal while faded out) and its widest form (the split
    // skewed through 512-bit registers, the static curve two samples per register) agree bit for bit;
    // calls of fewer samples than the pipeline is deep take its run-time lane masks.
    const bool wide = cadra::lanes::wideLanes, widest = cadra::lanes::widestLanes;
    for (const int channels : { 1, 2, 3 })
    {
        Comp fast, narrow, wideOnly, plain;
        plain.usePlainPath (true);
        ASSERT_TRUE (fast.prepare (48000.0, channels));
        ASSERT_TRUE (narrow.prepare (48000.0, channels));
        ASSERT_TRUE (wideOnly.prepare (48000.0, channels));
        ASSERT_TRUE (plain.prepare (48000.0, channels));

        std::mt19937 rng (100u + (unsigned) channels);
        auto uniform = [&rng] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); };
        auto chance = [&rng] (double p) { return std::bernoulli_distribution (p) (rng); };
        auto both = [&] (auto&& f) { f (fast); f (narrow); f (wideOnly); f (plain); };

        for (int call = 0; call < 1500; ++call)
        {
            if (chance (0.05))
                both ([on = chance (0.6)] (Comp& c) { c.setEnabled (on); });
            if (chance (0.05))
            {
                const int b = (int) uniform (0.0, 3.999);
                const auto s = band (chance (0.7), uniform (-60, 0), uniform (1, 20), uniform (0.1, 300), uniform (10, 5000),
                                     chance (0.2) ? 0.0 : uniform (0, 24), uniform (-12, 12));
                both ([&] (Comp& c) { c.setBandSettings (b, s); });
            }
            if (chance (0.01))
            {
                const double f1 = uniform (20, 500), f2 = uniform (500, 4000), f3 = uniform (4000, 20000);
                both ([&] (Comp& c) { c.setCrossoverHz (f1, f2, f3); });
            }
            if (chance (0.005))
                both ([] (Comp& c) { c.resetForDiscontinuity(); });

            const int used = chance (0.1) ? (int) uniform (1, channels + 0.999) : channels;
            const int n = chance (0.1) ? (int) uniform (1, 600) : (int) uniform (1, 257);
            const double level = chance (0.1) ? 0.0 : chance (0.2) ? 1.0e-20 : uniform (0.001, 2.0);

            std::vector<Signal> a ((size_t) used, Signal ((size_t) n));
            for (auto& ch : a)
                for (auto& x : ch)
                    x = chance (0.001) ? (chance (0.5) ? kNaN : 3.0e6) : uniform (-level, level);
            auto b = a, c = a, d = a;

            std::vector<double*> pa, pb, pc, pd;
            for (int ch = 0; ch < used; ++ch)
            {
                pa.push_back (a[(size_t) ch].data());
                pb.push_back (b[(size_t) ch].data());
                pc.push_back (c[(size_t) ch].data());
                pd.push_back (d[(size_t) ch].data());
            }
            fast.process (pa.data(), used, n);
            plain.process (pb.data(), used, n);
            cadra::lanes::wideLanes = false;
            narrow.process (pc.data(), used, n);
            cadra::lanes::wideLanes = wide;
            cadra::lanes::widestLanes = false;
            wideOnly.process (pd.data(), used, n);
            cadra::lanes::widestLanes = widest;
            ASSERT_EQ (a, c) << channels << " channels, call " << call;
            ASSERT_EQ (a, d) << channels << " channels, call " << call;
            for (int k = 0; k < 4; ++k)
            {
                ASSERT_EQ (fast.gainReductionDb (k), narrow.gainReductionDb (k)) << "call " << call << ", band " << k;
                ASSERT_EQ (fast.gainReductionDb (k), wideOnly.gainReductionDb (k)) << "call " << call << ", band " << k;
            }

            double scale = 0.0;
            for (const auto& ch : b)
                for (const auto x : ch)
                    scale = std::max (scale, std::abs (x));
            for (int ch = 0; ch < used; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const auto x = a[(size_t) ch][(size_t) i], y = b[(size_t) ch][(size_t) i];
                    ASSERT_LE (std::abs (x - y), 1.0e-12 * scale)
                        << channels << " channels, call " << call << ", ch " << ch << ", sample " << i;
                }
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR (fast.gainReductionDb (k), plain.gainReductionDb (k), 1.0e-5f * (1.0f + std::abs (plain.gainReductionDb (k))))
                    << "call " << call << ", band " << k;
        }
    }
}

TEST (BandCompressor, SplitFormsAgreeAsTheSignalFadesIntoSilence)
{
    // The wide splits first run a block without the flush of states below 1e-30 and redo it with the flush
    // when one fell that low, then keep the flush for a while; the quick releases also bring the detectors'
    // gains below their 1e-12 flush within the silence. A signal that decays through those ranges into
    // exact silence and comes back must leave all three forms bit for bit alike.
    const Comp::BandSettings slow[4] = { band (true, -40, 4, 5, 100, 6, 3), neutral (-3), band (true, -50, 2, 1, 50, 0, 1), neutral() };
    const Comp::BandSettings quick[4] = { band (true, -40, 4, 1, 10, 6, 3), band (true, -60, 8, 1, 10, 0, 0),
                                          band (true, -50, 2, 1, 10, 0, 1), band (true, -30, 3, 1, 10, 12, 0) };
    for (const auto* bands : { &slow, &quick })
    for (const bool on : { false, true })
    {
        Comp fast, wideOnly, narrow;
        for (auto* c : { &fast, &wideOnly, &narrow })
            setUp (*c, 48000.0, 2, *bands, on);

        const int n = 40000;
        auto in = dsptest::noise (2, n, 0.5, 77);
        for (auto& ch : in)
            for (int i = 3000; i < n; ++i)
            {
                // Falls by 1e-40 over 9000 samples, then silence, then the noise again.
                auto& x = ch[(size_t) i];
                x = i < 12000 ? x * std::pow (10.0, -40.0 * (i - 3000) / 9000.0) : i < 36000 ? 0.0 : x;
            }
        auto a = in, b = in, c = in;

        const int lengths[] = { 256, 300, 7, 512, 64, 255 };
        for (int start = 0, k = 0; start < n; ++k)
        {
            const int count = std::min (lengths[k % 6], n - start);
            if (start >= 36000) // switched off, the states show once it is on again
                for (auto* comp : { &fast, &wideOnly, &narrow })
                    comp->setEnabled (true);
            processThreeForms (fast, wideOnly, narrow, a, b, c, start, count);
            for (int band = 0; band < 4; ++band)
            {
                ASSERT_EQ (fast.gainReductionDb (band), narrow.gainReductionDb (band)) << "at " << start << ", band " << band;
                ASSERT_EQ (wideOnly.gainReductionDb (band), narrow.gainReductionDb (band)) << "at " << start << ", band " << band;
            }
            start += count;
        }
        EXPECT_EQ (a, c) << (on ? "on" : "off");
        EXPECT_EQ (b, c) << (on ? "on" : "off");
        // The four-lane detectors redid a block for a mean square that fell below 1e-60.
        if (cadra::lanes::wideLanes && __builtin_cpu_supports ("avx2"))
        {
            EXPECT_GT (wideOnly.detectorFlushBlocks (1), 0) << (on ? "on" : "off");
        }
    }
}

TEST (BandCompressor, DetectorFormsAgreeAsEachRecurrenceVanishes)
{
    // The four-lane detectors first run a block without the flushes of a vanishing peak (below 1e-30),
    // mean square (1e-60) and gain change (1e-12), redo it with them when one of those would have changed a
    // value, and keep them for a while after. At 8 kHz a long silence takes the gain changes and mean
    // squares below their floors, then, long after the hold has run out, the peaks on their own (a mean
    // square alone: the fade into silence above); then the noise comes back. Every way is taken and the
    // bits match the narrow form's.
    //
    // A recurrence whose start keeps it above its floor for a whole block is not folded there. In the
    // silence the quick releases take the gain changes below that bound first, releases of 5 s leave the
    // level detectors to lose it on their own; a murmur at 1e-5 instead of the silence takes the gain
    // changes through their floor, one band after another, while the level detectors stay far above
    // theirs (a bound that let one pass unfolded would leave it unflushed and move the output).
    const Comp::BandSettings quick[4] = { band (true, -40, 4, 1, 10, 6, 3), band (true, -50, 8, 1, 10, 0, 0),
                                          band (true, -45, 2, 1, 10, 12, 1), band (true, -30, 3, 1, 10, 3, 0) };
    const Comp::BandSettings held[4] = { band (true, -40, 4, 1, 5000, 6, 3), band (true, -50, 8, 1, 5000, 0, 0),
                                         band (true, -45, 2, 1, 5000, 12, 1), band (true, -30, 3, 1, 5000, 3, 0) };
    struct Case
    {
        const Comp::BandSettings (*bands)[4];
        double between; // the input's scale from sample 2000 to 32000
    };
    int folds[4] = {};
    for (const auto& [bands, between] : { Case { &quick, 0.0 }, Case { &held, 0.0 }, Case { &quick, 1.0e-5 } })
    for (const bool on : { false, true })
    {
        Comp fast, wideOnly, narrow;
        for (auto* c : { &fast, &wideOnly, &narrow })
            setUp (*c, 8000.0, 2, *bands, on);

        const int n = 36000;
        auto in = dsptest::noise (2, n, 0.7, 31);
        for (auto& ch : in)
            for (int i = 2000; i < 32000; ++i)
                ch[(size_t) i] *= between;
        auto a = in, b = in, c = in;
        for (int start = 0; start < n; start += 256)
        {
            processThreeForms (fast, wideOnly, narrow, a, b, c, start, std::min (256, n - start));
            for (int band = 0; band < 4; ++band)
                ASSERT_EQ (wideOnly.gainReductionDb (band), narrow.gainReductionDb (band)) << "at " << start << ", band " << band;
        }
        EXPECT_EQ (a, c) << (on ? "on" : "off");
        EXPECT_EQ (b, c) << (on ? "on" : "off");

        // The gain changes and, on their own long after, the peaks (whose flush no output shows) each
        // made a block run again.
        if (cadra::lanes::wideLanes && __builtin_cpu_supports ("avx2"))
        {
            for (int way = 0; way < 4; ++way)
                folds[way] += wideOnly.detectorFoldBlocks (way);
            if (between != 0.0)
                continue;
            EXPECT_GT (wideOnly.detectorFlushBlocks (0), 0) << (on ? "on" : "off");
            EXPECT_GE (wideOnly.detectorFlushBlocks (1), 2) << (on ? "on" : "off");
            EXPECT_GT (wideOnly.detectorFlushBlocks (2), 0) << (on ? "on" : "off");
        }
    }
    if (cadra::lanes::wideLanes && __builtin_cpu_supports ("avx2"))
    {
        for (int way = 0; way < 4; ++way)
            EXPECT_GT (folds[way], 0) << "folding way " << way;
    }
}

TEST (BandCompressor, SplitFormsAgreeAtFullScaleThroughTheSlowestSections)
{
    // The wide forms take the band maxima without the narrow form's ceiling of 1e100, and leave quiet
    // levels to the knee's lower-edge test: the loudest input there is (a 1e6 square wave at the lowest
    // crossover, where the sections ring longest) must leave every form bit for bit alike.
    const Comp::BandSettings bands[4] = { band (true, 0, 20, 0.1, 10, 0, 12), band (true, -60, 4, 1, 10, 24, 0),
                                          band (true, -30, 2, 1, 10, 6, -12), band (true, 0, 1, 1, 10, 0, 0) };
    struct Case
    {
        double rate, f1, f2, f3;
        bool on;
    };
    for (const auto& k : { Case { 768000.0, 20.0, 20.0, 20.0, true }, Case { 768000.0, 20.0, 40.0, 345600.0, false },
                           Case { 8000.0, 20.0, 3600.0, 3600.0, true } })
    {
        Comp fast, wideOnly, narrow;
        for (auto* c : { &fast, &wideOnly, &narrow })
            setUp (*c, k.rate, 2, bands, k.on, k.f1, k.f2, k.f3);

        const int n = 60000, half = (int) (k.rate / (2.0 * k.f1));
        std::vector<Signal> in (2, Signal ((size_t) n));
        for (int i = 0; i < n; ++i)
        {
            in[0][(size_t) i] = (i / half) % 2 == 0 ? 1.0e6 : -1.0e6;
            in[1][(size_t) i] = i < n / 2 ? -in[0][(size_t) i] : 1.0e-9 * in[0][(size_t) i]; // then near silence
        }
        auto a = in, b = in, c = in;
        for (int start = 0; start < n; start += 256)
        {
            const int count = std::min (256, n - start);
            processThreeForms (fast, wideOnly, narrow, a, b, c, start, count);
            for (int b = 0; b < 4; ++b)
                ASSERT_EQ (wideOnly.gainReductionDb (b), narrow.gainReductionDb (b)) << k.rate << " Hz, at " << start << ", band " << b;
        }
        EXPECT_EQ (a, c) << k.rate << " Hz, " << k.f1;
        EXPECT_EQ (b, c) << k.rate << " Hz, " << k.f1;
    }
}

TEST (BandCompressor, SilenceWhileSwitchedOffKeepsTheStatesThePlainPathKeeps)
{
    // Switched off, exact silence into a compressor whose filters and detectors have come to rest changes
    // nothing, so the block path leaves such blocks out. Short silences (the filters still ringing), long
    // ones (everything at rest), a NaN inside one, and switching on again afterwards: the block path
    // stays with the plain per-sample definition throughout.
    const Comp::BandSettings bands[4] = { band (true, -40, 4, 5, 10, 6, 3), band (true, -30, 2, 1, 10, 0, 0),
                                          band (true, -50, 8, 1, 10, 12, -2), band (true, -35, 3, 2, 10, 3, 1) };
    for (const int channels : { 1, 2, 3 })
    {
        Comp fast, plain;
        plain.usePlainPath (true);
        for (auto* c : { &fast, &plain })
            setUp (*c, 48000.0, channels, bands, false);

        struct Segment
        {
            int length;
            bool sound, on;
        };
        const Segment session[] = { { 5000, true, false }, { 3000, false, false }, { 3000, true, true }, { 2000, false, false },
                                    { 40000, false, false }, { 4000, true, true }, { 40000, false, false }, { 4000, true, false },
                                    { 4000, true, true } };
        unsigned seed = 5;
        for (const auto& segment : session)
        {
            for (auto* c : { &fast, &plain })
                c->setEnabled (segment.on);
            auto a = dsptest::noise (channels, segment.length, segment.sound ? 0.8 : 0.0, seed++);
            if (! segment.sound && segment.length > 30000)
                a[0][20000] = kNaN;
            auto b = a;

            double scale = 0.0;
            for (int start = 0; start < segment.length; start += 256)
            {
                const int n = std::min (256, segment.length - start);
                std::vector<double*> pa, pb;
                for (int ch = 0; ch < channels; ++ch)
                {
                    pa.push_back (a[(size_t) ch].data() + start);
                    pb.push_back (b[(size_t) ch].data() + start);
                }
                fast.process (pa.data(), channels, n);
                plain.process (pb.data(), channels, n);
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR (fast.gainReductionDb (k), plain.gainReductionDb (k), 1.0e-5f * (1.0f + std::abs (plain.gainReductionDb (k))))
                        << channels << " channels, band " << k;
            }
            for (const auto& ch : b)
                for (const auto x : ch)
                    scale = std::max (scale, std::abs (x));
            for (size_t ch = 0; ch < a.size(); ++ch)
                for (size_t i = 0; i < a[ch].size(); ++i)
                    ASSERT_LE (std::abs (a[ch][i] - b[ch][i]), 1.0e-12 * scale) << channels << " channels, ch " << ch << ", sample " << i;
        }
    }
}

TEST (BandCompressor, BlockPathFloatFollowsThePlainPath)
{
    // Also the float input through the block path's wide and narrow forms (sanitised four or two samples at
    // a time): the same bits, with a NaN, a sample beyond range and an exact silence among them.
    const bool wide = cadra::lanes::wideLanes;
    Comp fast, plain, narrow;
    plain.usePlainPath (true);
    const Comp::BandSettings bands[4] = { band (true, -30, 4, 5, 100, 6, 6), neutral (-6), band (true, -20, 2, 1, 50, 0, 1), neutral() };
    for (auto* c : { &fast, &plain, &narrow })
        setUp (*c, 44100.0, 2, bands);

    auto in = dsptest::noise (2, 5000, 0.9, 51);
    std::vector<std::vector<float>> a (2), b (2);
    for (int ch = 0; ch < 2; ++ch)
        for (auto x : in[(size_t) ch])
            a[(size_t) ch].push_back ((float) x);
    a[0][77] = std::numeric_limits<float>::quiet_NaN();
    a[1][1234] = 3.0e6f;
    for (int i = 3000; i < 3600; ++i)
        a[0][(size_t) i] = a[1][(size_t) i] = 0.0f;
    b = a;
    auto c = a;

    for (int start = 0; start < 5000; start += 300)
    {
        const int n = std::min (300, 5000 - start);
        float* pa[] { a[0].data() + start, a[1].data() + start };
        float* pb[] { b[0].data() + start, b[1].data() + start };
        float* pc[] { c[0].data() + start, c[1].data() + start };
        fast.process (pa, 2, n);
        plain.process (pb, 2, n);
        cadra::lanes::wideLanes = false;
        narrow.process (pc, 2, n);
        cadra::lanes::wideLanes = wide;
    }
    ASSERT_EQ (a, c);
    // At most one float step apart (the detector's logarithm may round differently in its last bit).
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < a[ch].size(); ++i)
            ASSERT_LE (std::abs (a[ch][i] - b[ch][i]), std::nextafter (std::abs (b[ch][i]), 4.0f) - std::abs (b[ch][i]))
                << "ch " << ch << ", sample " << i;
}

TEST (BandCompressor, SplitTiersAgreeWithTheNarrowFormOnLoudFadingAndBadInput)
{
    // The 256-bit split keeps a block when the AND of its new states' bits stays at 1e-30 or more, redoes
    // it with the exact least magnitude where that fails (states beyond 2 make it fail: loud material) and
    // with the flush where that fails too (a fade into silence), and starts the next blocks at the later
    // tier for a while. Moderate, loud, moderate again, fading, silent and bad samples, in calls shorter
    // than the pipeline is deep and longer than a block: every tier runs and the bits match the narrow form.
    const bool wide = cadra::lanes::wideLanes, widest = cadra::lanes::widestLanes;
    const Comp::BandSettings bands[4] = { band (true, -40, 4, 5, 100, 6, 3), neutral (-3), band (true, -50, 2, 1, 10, 0, 1), neutral() };
    struct Segment
    {
        int length;
        double level;
        bool fade;
    };
    const Segment session[] = { { 6000, 0.5, false }, { 6000, 4.0, false }, { 9000, 0.5, false }, { 9000, 0.5, true },
                                { 9000, 0.0, false }, { 5000, 0.5, false } };
    const int lengths[] = { 256, 3, 300, 7, 512, 64, 255, 1, 5, 6, 4 };
    for (const int channels : { 2, 3 })
    for (const bool on : { false, true })
    {
        Comp wideOnly, narrow;
        for (auto* c : { &wideOnly, &narrow })
            setUp (*c, 48000.0, channels, bands, on);

        unsigned seed = 90;
        int k = 0;
        for (const auto& segment : session)
        {
            auto a = dsptest::noise (channels, segment.length, segment.level, seed++);
            for (auto& ch : a)
                for (size_t i = 0; i < ch.size(); ++i)
                    if (segment.fade)
                        ch[i] *= std::pow (10.0, -40.0 * (double) i / (double) segment.length);
            a[0][100] = kNaN;
            a[(size_t) channels - 1][1000] = 3.0e6;
            a[1][2000] = -kInf;
            auto b = a;

            int before[3];
            for (int t = 0; t < 3; ++t)
                before[t] = wideOnly.splitTierBlocks (t);
            for (int start = 0; start < segment.length; ++k)
            {
                const int count = std::min (lengths[k % 11], segment.length - start);
                std::vector<double*> pa, pb;
                for (int ch = 0; ch < channels; ++ch)
                {
                    pa.push_back (a[(size_t) ch].data() + start);
                    pb.push_back (b[(size_t) ch].data() + start);
                }
                cadra::lanes::widestLanes = false;
                wideOnly.process (pa.data(), channels, count);
                cadra::lanes::wideLanes = false;
                narrow.process (pb.data(), channels, count);
                cadra::lanes::wideLanes = wide;
                cadra::lanes::widestLanes = widest;
                for (int band = 0; band < 4; ++band)
                    ASSERT_EQ (wideOnly.gainReductionDb (band), narrow.gainReductionDb (band)) << "at " << start << ", band " << band;
                start += count;
            }
            ASSERT_EQ (a, b) << channels << " channels, " << (on ? "on" : "off") << ", level " << segment.level;

            if (! wide)
                continue;
            // Moderate material keeps the bit test, loud needs the exact one, the fade the flush.
            const int tier = segment.level > 2.0 ? 1 : segment.fade ? 2 : segment.level > 0.0 ? 0 : -1;
            if (tier >= 0)
            {
                EXPECT_GT (wideOnly.splitTierBlocks (tier), before[tier]) << channels << " channels, level " << segment.level;
            }
        }
    }
}

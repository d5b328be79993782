/*
 * Checks cadra::ResonanceProcessor by running synthetic signals through it and comparing the
 * output with the input, with a second processor, or with a cut law restated in the test. Tests
 * use a tone at every region centre, noise or silence, often pushed through the block helpers from
 * DspTestSupport. Many comparisons are exact, so a processor that should be idle may not even
 * round a sample. The processor carries state from call to call, so a test that compares two runs
 * gives each its own instance, and the order of prepare, setSettings and reset is part of what is
 * tested.
 */
#include "dsp/resonance/ResonanceProcessor.h"

#include "dsp/DspTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Smoothing = cadra::ResonanceProcessor;
using Signal = std::vector<double>;
using dsptest::monoNoise;
using dsptest::runInBlocks;
using dsptest::runMono;

const double kPi = 3.14159265358979323846;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// The index is the region number used by envelope() and cutDb(), so index 4 is the 2500 Hz region
// that the law test measures.
const double kCentres[8] = { 160.0, 320.0, 640.0, 1250.0, 2500.0, 5000.0, 8000.0, 12500.0 };

// The defaults cut readily: with sensitivity 0, any excess over the neighbours counts. A test
// overrides only the leading arguments it cares about.
Smoothing::Settings settings (double depth = 50.0, double sensitivity = 0.0, double sharpness = 1.5,
                              double attack = 5.0, double release = 80.0)
{
    return { true, depth, sensitivity, sharpness, attack, release };
}

// A tone at every region centre: loud in regions 0, 4 and 7, quiet elsewhere.
Signal resonant (int n, double rate, double phase = 0.0)
{
    // Against the law test's settings (depth 70, sensitivity 3), and ignoring leakage between
    // regions, region 4 stands 23.5 dB over its neighbours' 0.02 and would ask for 21.5 dB, so it
    // meets the 18 dB limit. Region 0 is 8.0 dB over region 1 and asks for about 5.2 dB; region 7
    // is 9.5 dB over region 6 and asks for about 6.9 dB.
    const double amplitude[8] = { 0.05, 0.02, 0.02, 0.02, 0.3, 0.02, 0.02, 0.06 };
    Signal s (static_cast<size_t> (n), 0.0);
    // Tones at or above 0.49 of the rate are left out because they would alias. Adding r to the
    // phase keeps the tones from all starting at the same point of their cycle.
    for (int r = 0; r < 8; ++r)
        if (kCentres[r] < 0.49 * rate)
            for (int i = 0; i < n; ++i)
                s[static_cast<size_t> (i)] += amplitude[r] * std::sin (2.0 * kPi * kCentres[r] * i / rate + phase + r);
    return s;
}

// Pink-ish noise (equal energy per octave) from white noise through a sum of one-pole low-passes.
Signal pink (int n, unsigned seed)
{
    // A fixed seed makes each run repeat the same noise.
    std::mt19937 rng (seed);
    std::normal_distribution<double> d (0.0, 1.0);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    Signal s (static_cast<size_t> (n));
    for (auto& y : s)
    {
        const auto w = d (rng);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        // b6 is read before it is updated, so it contributes the previous sample's white noise,
        // not the current one.
        y = 0.02 * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
        b6 = w * 0.115926;
    }
    return s;
}

// Amplitude of the component at one frequency, by correlation over whole periods.
double toneAmplitude (const Signal& x, size_t from, double frequency, double rate)
{
    double c = 0.0, s = 0.0;
    for (size_t i = from; i < x.size(); ++i)
    {
        c += x[i] * std::cos (2.0 * kPi * frequency * static_cast<double> (i) / rate);
        s += x[i] * std::sin (2.0 * kPi * frequency * static_cast<double> (i) / rate);
    }
    return 2.0 * std::hypot (c, s) / static_cast<double> (x.size() - from);
}

// b must be at least as long as a, and a must not be empty, since the sum is divided by its
// length.
double rmsDifference (const Signal& a, const Signal& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt (sum / static_cast<double> (a.size()));
}
} // namespace

//==============================================================================
TEST (ResonanceProcessor, CutFollowsTheLawAgainstTheNeighbours)
{
    // Independent statement of the law: a region's excess over its reference (the mean of both neighbours'
    // envelopes, or the single neighbour at either edge) above the sensitivity, scaled by depth x 1.5, at most 18 dB.
    const double rate = 48000.0, depth = 70.0, sensitivity = 3.0;
    const auto law = [&] (const double (&env)[8], int r) {
        // The floor of 1e-7 (-140 dB) keeps a zero envelope from giving minus infinity.
        const auto db = [] (double v) { return 20.0 * std::log10 (std::max (v, 1e-7)); };
        const auto reference = r == 0 ? env[1] : r == 7 ? env[6] : 0.5 * (env[r - 1] + env[r + 1]);
        const auto excess = db (env[r]) - db (reference);
        return excess > sensitivity ? std::min ((excess - sensitivity) * depth * 0.01 * 1.5, 18.0) : 0.0;
    };

    Smoothing p;
    ASSERT_TRUE (p.prepare (rate, 1));
    p.setSettings (settings (depth, sensitivity, 8.0, 40.0, 200.0));

    const auto in = resonant (96000, rate);
    auto out = in;
    double* ptr[1];
    double meanCut[8] = {}, meanLaw[8] = {};
    // Skips the first 1.5 s so that the averages cover settled envelopes only.
    const size_t from = 72000;
    for (size_t i = 0; i < in.size(); ++i)
    {
        // One sample per call, so that the envelopes and cuts can be read after every sample.
        ptr[0] = out.data() + i;
        p.process (ptr, 1, 1);
        if (i < from)
            continue;

        double env[8];
        for (int r = 0; r < 8; ++r)
            env[r] = p.envelope (r);
        for (int r = 0; r < 8; ++r)
        {
            meanCut[r] += p.cutDb (r) / static_cast<double> (in.size() - from);
            // The law is applied to each sample's envelopes and then averaged. Its logarithm,
            // threshold and limit are not linear, so applying it to averaged envelopes would give
            // another figure.
            meanLaw[r] += law (env, r) / static_cast<double> (in.size() - from);
        }
    }

    for (int r = 0; r < 8; ++r)
        EXPECT_NEAR (meanCut[r], meanLaw[r], 0.05) << "region " << r;

    // The tight tolerance means the limit must hold throughout: one sample 1 dB short would move
    // the mean by 1/24000, about 4e-5.
    EXPECT_NEAR (meanCut[4], 18.0, 1e-6); // the loud middle region meets the limit
    EXPECT_GT (meanCut[0], 3.0);          // edge regions against their one neighbour
    EXPECT_GT (meanCut[7], 3.0);
    for (int r : { 1, 2, 3, 5, 6 })
        EXPECT_LT (meanCut[r], 0.05) << "region " << r;

    // The bell takes the cut off the resonance itself.
    const auto ratioDb = 20.0 * std::log10 (toneAmplitude (out, from, 2500.0, rate) / toneAmplitude (in, from, 2500.0, rate));
    EXPECT_NEAR (ratioDb, -18.0, 0.3);
    EXPECT_EQ (p.envelope (-1), 0.0);
    EXPECT_EQ (p.cutDb (8), 0.0);
}

TEST (ResonanceProcessor, NothingIsCutWithoutDepthOrOnAnEvenSpectrum)
{
    struct Case
    {
        const char* name;
        Smoothing::Settings settings;
        Signal input;
    };
    // The last two cases have full depth, so only the lack of excess keeps the output equal to the
    // input. For the noise, chance differences between regions have to stay within the 6 dB
    // sensitivity.
    const Case cases[] = {
        { "depth 0", settings (0.0, 0.0), resonant (48000, 48000.0) },
        { "negative depth", settings (-50.0, 0.0), resonant (48000, 48000.0) },
        { "pink noise", settings (100.0, 6.0), pink (96000, 5) },
        { "silence", settings (100.0, 0.0), Signal (4800, 0.0) },
    };

    for (const auto& k : cases)
    {
        Smoothing p;
        ASSERT_TRUE (p.prepare (48000.0, 1));
        p.setSettings (k.settings);
        const auto out = runMono (p, k.input);
        EXPECT_EQ (out, k.input) << k.name;
    }
}

TEST (ResonanceProcessor, RegionsNearNyquistNeverFilter)
{
    // At 24 kHz the 12.5 kHz region cannot be designed: its detector passes everything, so it reads far
    // above its neighbour and asks for a cut, yet its bell must stay a pass-through.
    Smoothing p;
    ASSERT_TRUE (p.prepare (24000.0, 1));
    p.setSettings (settings (100.0, 2.0, 1.5, 50.0, 500.0));
    const auto in = monoNoise (48000, 3, 0.5);
    const auto out = runMono (p, in);
    // Without this check the equality below could pass merely because no cut was requested. That
    // equality also needs every other region to stay uncut.
    EXPECT_GT (p.cutDb (7), 1.0);
    EXPECT_EQ (out, in);
}

TEST (ResonanceProcessor, SlowSettingRampsStillReachTheFilters)
{
    // Steps of 0.004 never differ by more than the 0.01 tolerance from the previous call; they must still
    // redesign once they have moved that far from the values in use.
    struct Case
    {
        const char* name;
        // Builds full settings from the one value being ramped; the lambdas capture nothing, so
        // they convert to this plain function pointer.
        Smoothing::Settings (*at) (double);
        double from, to;
    };
    const Case cases[] = {
        { "sharpness", [] (double v) { return settings (80.0, 0.0, v); }, 1.5, 3.0 },
        { "attack", [] (double v) { return settings (80.0, 0.0, 1.5, v); }, 5.0, 20.0 },
        { "release", [] (double v) { return settings (80.0, 0.0, 1.5, 5.0, v); }, 80.0, 20.0 },
    };

    const auto in = resonant (24000, 48000.0);
    for (const auto& k : cases)
    {
        Smoothing ramped, direct, stale;
        ASSERT_TRUE (ramped.prepare (48000.0, 1));
        ramped.setSettings (k.at (k.from));
        // Gives 375, 3750 and 15000 steps. With a tolerance of 0.01, a redesign counted from the
        // start value falls on every third step (0.012), and all three counts are multiples of 3,
        // so the last redesign lands on the end value. Other ranges or step sizes may end between
        // redesigns and upset the exact comparison.
        const auto steps = static_cast<int> (std::lround (std::abs (k.to - k.from) / 0.004));
        const auto step = (k.to - k.from) / steps;
        // The last step passes k.to itself, since the accumulated formula could miss it by a
        // rounding error.
        for (int i = 1; i <= steps; ++i)
            ramped.setSettings (k.at (i == steps ? k.to : k.from + step * i));

        direct.setSettings (k.at (k.to));
        ASSERT_TRUE (direct.prepare (48000.0, 1));
        // Stands for a ramp that never reached the filters; if it sounded like direct, the match
        // between a and b would prove nothing.
        stale.setSettings (k.at (k.from));
        ASSERT_TRUE (stale.prepare (48000.0, 1));

        ramped.reset();
        const auto a = runMono (ramped, in);
        const auto b = runMono (direct, in);
        const auto c = runMono (stale, in);
        EXPECT_EQ (a, b) << k.name;
        EXPECT_GT (rmsDifference (b, c), 1e-4) << k.name << ": the setting must matter";
    }

    // A single change of more than the tolerance redesigns at once.
    Smoothing large, after;
    large.setSettings (settings (80.0, 0.0, 1.5));
    ASSERT_TRUE (large.prepare (48000.0, 1));
    after.setSettings (settings (80.0, 0.0, 1.52));
    ASSERT_TRUE (after.prepare (48000.0, 1));
    large.setSettings (settings (80.0, 0.0, 1.52));
    EXPECT_EQ (runMono (large, in), runMono (after, in));
}

TEST (ResonanceProcessor, NonFiniteSamplesStayInTheirOwnChannel)
{
    const double rate = 48000.0;
    Smoothing p, clean;
    for (auto* q : { &p, &clean })
    {
        ASSERT_TRUE (q->prepare (rate, 2));
        q->setSettings (settings (80.0, 0.0));
    }

    std::vector<Signal> in { resonant (24000, rate), resonant (24000, rate, 1.0) };
    std::vector<Signal> ref = in;
    runInBlocks (clean, ref);

    // Must list the same indices as the assignments below, because the checks use it to decide
    // which samples are exempt.
    const size_t bad[] = { 5000, 5001, 12000, 20000 };
    in[0][5000] = kNaN;
    in[0][5001] = kInf;
    in[0][12000] = -kInf;
    in[0][20000] = kNaN;
    auto out = in;
    runInBlocks (p, out);

    for (size_t i = 0; i < out[0].size(); ++i)
    {
        const auto isBad = std::find (std::begin (bad), std::end (bad), i) != std::end (bad);
        if (isBad)
        {
            // A bad sample must come out as it went in: NaN as NaN, an infinity as the same
            // infinity. NaN never equals itself, hence the isnan comparison.
            EXPECT_TRUE (std::isnan (out[0][i]) == std::isnan (in[0][i]) && (std::isnan (in[0][i]) || out[0][i] == in[0][i]))
                << "sample " << i;
            continue;
        }
        ASSERT_TRUE (std::isfinite (out[0][i])) << "sample " << i;
        ASSERT_TRUE (std::isfinite (out[1][i])) << "sample " << i;
        ASSERT_NEAR (out[1][i], ref[1][i], 0.01) << "sample " << i;

        // The bells skipped the bad samples; once that has rung out, the channel matches the clean run.
        const auto settled = std::none_of (std::begin (bad), std::end (bad), [i] (size_t b) { return i > b && i < b + 2400; });
        if (settled)
        {
            ASSERT_NEAR (out[0][i], ref[0][i], 0.01) << "sample " << i;
        }
    }
}

TEST (ResonanceProcessor, PassesAudioThroughUnlessPreparedAndEnabled)
{
    const auto in = resonant (9600, 48000.0);
    auto processed = [&] (Smoothing& p) { return runMono (p, in) != in; };

    Smoothing never;
    never.setSettings (settings (100.0));
    EXPECT_FALSE (processed (never)) << "never prepared";

    struct Case
    {
        double rate;
        int channels;
    };
    const Case refused[] = { { 768000.0, 2 }, { 384001.0, 2 }, { 7999.0, 2 }, { kNaN, 2 }, { kInf, 2 }, { 48000.0, 0 },
                             { 48000.0, 17 } };
    for (const auto& k : refused)
    {
        Smoothing p;
        p.setSettings (settings (100.0));
        // Preparing successfully and seeing the audio change first shows that the later
        // pass-through comes from the refusal. A refused prepare drops the earlier preparation,
        // unlike in SaturationProcessor, whose tests expect the old stage to keep running.
        ASSERT_TRUE (p.prepare (48000.0, 2));
        ASSERT_TRUE (processed (p));
        EXPECT_FALSE (p.prepare (k.rate, k.channels));
        EXPECT_FALSE (p.isPrepared());
        EXPECT_FALSE (processed (p)) << "after refusing " << k.rate << " Hz, " << k.channels << " channels";
        EXPECT_TRUE (p.prepare (384000.0, 2));
    }

    Smoothing off;
    ASSERT_TRUE (off.prepare (48000.0, 1));
    auto s = settings (100.0);
    s.enabled = false;
    off.setSettings (s);
    EXPECT_FALSE (processed (off)) << "disabled";
}

TEST (ResonanceProcessor, ChannelsBeyondThePreparedOnesAndMissingOnesPassUnchanged)
{
    Smoothing p;
    ASSERT_TRUE (p.prepare (48000.0, 2));
    p.setSettings (settings (100.0));

    std::vector<Signal> chans { resonant (9600, 48000.0), resonant (9600, 48000.0, 0.5), resonant (9600, 48000.0, 1.0) };
    const auto in = chans;
    std::vector<double*> ptrs (3);
    for (size_t start = 0; start < 9600; start += 256)
    {
        // Channel 1 is prepared but null and channel 2 is valid but beyond the two prepared, so
        // both skips are met in one call while channel 0 must still be processed.
        ptrs = { chans[0].data() + start, nullptr, chans[2].data() + start };
        p.process (ptrs.data(), 3, static_cast<int> (std::min<size_t> (256, 9600 - start)));
    }
    EXPECT_NE (chans[0], in[0]);
    EXPECT_EQ (chans[2], in[2]);
}

TEST (ResonanceProcessor, ProcessingDoesNotAllocate)
{
    Smoothing p;
    ASSERT_TRUE (p.prepare (48000.0, 16));
    std::vector<Signal> d (16, resonant (256, 48000.0));
    std::vector<std::vector<float>> f (16, std::vector<float> (256, 0.25f));
    std::vector<double*> dp;
    std::vector<float*> fp;
    for (size_t ch = 0; ch < 16; ++ch)
    {
        dp.push_back (d[ch].data());
        fp.push_back (f[ch].data());
    }

    // Created after prepare and after the buffers are filled, so that only the processor's own
    // calls are counted.
    harlune::test::AllocationCounter counter;
    p.setSettings (settings (100.0));
    p.process (dp.data(), 16, 256);
    // Sharpness, attack and release all move far beyond the tolerance, which brings the filter
    // redesign into the counted section. The next call covers the float overload.
    p.setSettings (settings (100.0, 0.0, 4.0, 1.0, 10.0));
    p.process (fp.data(), 16, 256);
    p.reset();
    p.process (dp.data(), 16, 256);
    EXPECT_EQ (counter.count(), 0u);
}

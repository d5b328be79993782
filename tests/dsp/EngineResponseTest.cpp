/*
 * Tests the engine's filtering against independent references, from the whole engine down to one
 * kernel step and back up to the full audio path. The first test feeds an impulse through a table
 * of band setups and compares its transform with the product of the bands' transfer functions,
 * within a tolerance. The other two allow no tolerance: they compare bit patterns, first of one
 * step of the two-lane kernel, then of whole runs against a plain loop written in the test. That
 * loop takes its coefficients and its section step from the engine, so it checks how the path is
 * executed, not the filter design. The last test also switches the global lane flags, which it
 * saves first and puts back at the end.
 */
#include "EngineTestSupport.h"
#include "dsp/core/LanePair.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <random>

using namespace enginetest;

namespace
{
// One engine setup: all of its bands run together, in series, and the name labels the failure
// message.
struct ResponseCase
{
    const char* name;
    std::vector<cadra::Band> bands;
};

std::vector<ResponseCase> responseCases()
{
    using namespace cadra;
    // 22800 Hz, 1200 Hz below half the rate. The 48000 must agree with the rate in the test that
    // uses the table, or these cases no longer sit near the top of the band.
    const auto top = 0.475 * 48000;
    return {
        { "bell boost", { band (shapeBell, 1000, 12, 0.707) } },
        { "bell cut narrow", { band (shapeBell, 3000, -18, 8) } },
        { "bell at the top", { band (shapeBell, top, 9, 2) } },
        { "bell 96 fixed", { band (shapeBell, 500, 15, 3, 96) } },
        { "bell 30 free", { band (shapeBell, 2000, -10, 1.5, 30, true) } },
        { "bell 6 fixed", { band (shapeBell, 200, 6, 1, 6) } },
        { "notch", { band (shapeNotch, 1000, 0, 4) } },
        { "notch 42 free", { band (shapeNotch, 5000, 0, 2, 42, true) } },
        { "low shelf", { band (shapeLowShelf, 120, 8, 0.707) } },
        { "low shelf 36 free", { band (shapeLowShelf, 300, -12, 0.9, 37, true) } },
        { "high shelf near top", { band (shapeHighShelf, top, -6, 0.5) } },
        { "high shelf 48", { band (shapeHighShelf, 6000, 10, 1, 48) } },
        { "low cut 12", { band (shapeLowCut, 80, 0, 0.707) } },
        { "low cut 96", { band (shapeLowCut, 100, 0, 0.707, 96) } },
        { "low cut 54 q", { band (shapeLowCut, 250, 0, 2, 54) } },
        { "low cut 21 free", { band (shapeLowCut, 300, 0, 0.707, 21, true) } },
        { "low cut 3 free", { band (shapeLowCut, 300, 0, 0.707, 3, true) } },
        { "high cut 18", { band (shapeHighCut, 5000, 0, 0.707, 18) } },
        { "high cut at the top", { band (shapeHighCut, top, 0, 0.707, 48) } },
        { "high cut 63 free", { band (shapeHighCut, 8000, 0, 1.2, 63, true) } },
        { "band pass", { band (shapeBandPass, 1500, 0, 3) } },
        { "band pass 18 free", { band (shapeBandPass, 700, 0, 1, 18, true) } },
        { "tilt shelf", { band (shapeTiltShelf, 1000, 6, 0.707) } },
        { "tilt shelf 60", { band (shapeTiltShelf, 800, -9, 1, 60) } },
        { "tilt shelf 20 free", { band (shapeTiltShelf, 1200, 7, 0.707, 20, true) } },
        { "flat tilt", { band (shapeFlatTilt, 1000, 6, 0.707) } },
        { "flat tilt 6", { band (shapeFlatTilt, 2000, -12, 0.707, 6) } },
        { "all pass", { band (shapeAllPass, 1000, 0, 0.707) } },
        { "all pass 24 free", { band (shapeAllPass, 4000, 0, 1, 24, true) } },
        { "all pass 36 fixed", { band (shapeAllPass, 300, 0, 2, 36) } },
        { "six bands", { band (shapeLowCut, 40, 0, 0.707, 24), band (shapeBell, 250, -4, 1.2), band (shapeBell, 3500, 5, 2.5),
                         band (shapeHighShelf, 9000, 3, 0.7), band (shapeNotch, 60, 0, 10), band (shapeHighCut, 18000, 0, 0.707, 36) } },
    };
}
} // namespace

// The engine's impulse response, transformed, equals the product of the bands' transfer functions.
TEST (EngineResponse, ImpulseResponseMatchesBandTransfer)
{
    constexpr double rate = 48000;
    // 65536 samples, about 1.37 s, which gives bins 0.73 Hz apart. The transform equals the
    // transfer function only if the response has died away by the end, so a very narrow or very
    // low band added to the table may need a longer run.
    constexpr size_t length = 1 << 16;

    for (const auto& c : responseCases())
    {
        auto e = makeEngine();
        // Set before prepare, so that the bands start fully faded in; a fade would make the filter
        // vary over time and the impulse response would not match. Six bands land in slots 0, 4,
        // 8, 12, 16 and 20, with empty slots between them.
        for (size_t b = 0; b < c.bands.size(); ++b)
            e->setBand ((int) b * 4, c.bands[b]); // spread over the slots
        e->prepare (rate, 2, 20000);

        Signal io (2, std::vector<double> (length, 0.0));
        // The channels get different impulses, so that swapped or mixed channels show up in the
        // comparison of the second with the first.
        io[0][0] = 1.0;
        io[1][0] = -0.5;
        run (*e, io);

        std::vector<std::complex<double>> spectrum (io[0].begin(), io[0].end());
        fft (spectrum);

        double worst = 0.0;
        // Leaves out 0 Hz and takes bins 1, 14, 27 and so on, about 9.5 Hz apart.
        for (size_t bin = 1; bin < length / 2; bin += 13)
        {
            const auto f = (double) bin * rate / (double) length;
            // Stops at 23952 Hz, just short of half the rate.
            if (f > 0.499 * rate)
                break;
            // Bands in series multiply their transfer functions, so the product starts from 1.
            std::complex<double> expected { 1.0, 0.0 };
            for (const auto& b : c.bands)
                expected *= cadra::bandTransfer (b, f, rate);
            // Relative error; deep in a stop band (below -40 dB) the rounding noise of the running
            // filter, about 1e-12 absolute, is the limit instead.
            const auto error = std::abs (spectrum[bin] - expected) / std::max (std::abs (expected), 1e-2);
            worst = std::max (worst, error);
        }
        // With the floor of 0.01 in the divisor, a bin whose expected magnitude is 0.0001 may be
        // off by 1e-11 absolute, ten times the rounding noise named above.
        EXPECT_LT (worst, 1e-9) << c.name;

        // The second channel carries the same filter.
        for (size_t i = 0; i < length; i += 97)
            EXPECT_NEAR (io[1][i], -0.5 * io[0][i], 1e-15 + 1e-12 * std::abs (io[0][i])) << c.name;
    }
}

// The two-lane kernel does exactly what the scalar definition does, bit for bit, including the
// non-finite clearing and the flush of tiny states.
TEST (EngineResponse, LaneKernelIsBitIdenticalToScalar)
{
    std::mt19937_64 rng (42);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);
    const double specials[] = { 0.0, -0.0, 1e-26, -3e-25, 1e-300, 1e300, -1e308, std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN() };

    // One row per coefficient, one column per lane. A row is two doubles, 16 bytes, so each row
    // starts on a 16-byte boundary.
    alignas (16) double coeffs[5][2];
    // The step updates its states in place, so each kernel works on its own copy.
    alignas (16) double simdS1[2], simdS2[2], scalarS1[2], scalarS2[2];

    for (int trial = 0; trial < 20000; ++trial)
    {
        // Both lanes share the same coefficients; the lanes differ in input and state. The first
        // three range over -4 to 4, the last two over -1 to 1.
        for (int m = 0; m < 5; ++m)
            coeffs[m][0] = coeffs[m][1] = unit (rng) * (m < 3 ? 4.0 : 1.0);
        double x[2], s1[2], s2[2];
        for (int k = 0; k < 2; ++k)
        {
            // Every fifth trial draws the input and both states from the special values and
            // ignores the scale.
            const auto pick = [&] (double scale) {
                return trial % 5 == 0 ? specials[rng() % std::size (specials)] : unit (rng) * scale;
            };
            x[k] = pick (1.0);
            // Every third trial starts from tiny states: trial 3 draws them within 1e-24 of zero,
            // while trial 15, also a multiple of five, takes special values instead.
            s1[k] = pick (trial % 3 == 0 ? 1e-24 : 1.0);
            s2[k] = pick (trial % 3 == 0 ? 1e-24 : 1.0);
        }
        // s1 and s2 themselves stay untouched, because the engine's own step below starts from
        // them as well.
        std::memcpy (simdS1, s1, sizeof s1);
        std::memcpy (simdS2, s2, sizeof s2);
        std::memcpy (scalarS1, s1, sizeof s1);
        std::memcpy (scalarS2, s2, sizeof s2);

        using Fast = cadra::lanes::Pair;
        using Plain = cadra::lanes::ScalarPair;
        const auto fast = Fast::tick (Fast::set (x[0], x[1]), coeffs, simdS1, simdS2);
        const auto plain = Plain::tick (Plain::set (x[0], x[1]), coeffs, scalarS1, scalarS2);

        // And the scalar form is the engine's own tick().
        for (int k = 0; k < 2; ++k)
        {
            cadra::DspEngine::Delay d { s1[k], s2[k] };
            const auto y = cadra::DspEngine::tick (x[k], { coeffs[0][k], coeffs[1][k], coeffs[2][k], coeffs[3][k], coeffs[4][k] }, d);
            const double fastY = k == 0 ? Fast::first (fast) : Fast::second (fast);
            const double plainY = k == 0 ? Plain::first (plain) : Plain::second (plain);
            // Comparing bytes tells -0.0 from 0.0 and accepts a NaN that has the same bits,
            // neither of which == would do.
            ASSERT_EQ (std::memcmp (&y, &fastY, sizeof y), 0) << trial;
            ASSERT_EQ (std::memcmp (&y, &plainY, sizeof y), 0) << trial;
            // The states are compared too: a wrong state would change only the next output, and a
            // trial runs just one step.
            ASSERT_EQ (std::memcmp (&d.s1, &simdS1[k], sizeof y), 0) << trial;
            ASSERT_EQ (std::memcmp (&d.s2, &simdS2[k], sizeof y), 0) << trial;
            ASSERT_EQ (std::memcmp (&d.s1, &scalarS1[k], sizeof y), 0) << trial;
            ASSERT_EQ (std::memcmp (&d.s2, &scalarS2[k], sizeof y), 0) << trial;
        }
    }
}

// The optimised audio path (grouped and skewed bands, two or four lanes per register) against a plain
// per-channel definition written here: each band in slot order, each channel through tick() section by
// section, then the crossfade with the band's fade; bands started after prepare fade in.
TEST (EngineResponse, AudioPathIsBitIdenticalToThePlainDefinition)
{
    using namespace cadra;
    // startAfterPrepare sets the bands once the engine is prepared, so that they fade in from 0
    // instead of starting at 1.
    struct Config
    {
        const char* name;
        std::vector<Band> bands;
        bool startAfterPrepare;
    };
    // The empty band lists are filled below by index, so the order here matters. The names matter
    // as well: the input signal is chosen by them.
    std::vector<Config> configs {
        { "mixed", { band (shapeBell, 100, 6, 1), band (shapeLowCut, 30, 0, 0.707, 48), band (shapeHighShelf, 8000, -4, 0.8),
                     band (shapeBell, 2500, -9, 4, 36), band (shapeHighCut, 15000, 0, 0.9, 27, true) }, false },
        { "seven bells", {}, false },
        { "cuts and bells", {}, false },
        { "fading in", {}, true },
        { "overflowing", {}, false },
        { "overflowing sections", {}, false },
        { "falling silent", {}, false },
    };
    configs[0].bands[2].routing = routingLeft; // a single channel
    // Bit k stands for channel k, so 0x2 leaves channel 0 alone and filters channel 1.
    configs[0].bands[3].speakers = 0x2;
    // Bells at 60, 240, 540, 960, 1500, 2160 and 2940 Hz, with Q from 0.5 to 6.5.
    for (int b = 0; b < 7; ++b)
        configs[1].bands.push_back (band (shapeBell, 60.0 * (b + 1) * (b + 1), b % 2 == 0 ? 5 : -7, 0.5 + b));
    // Five low cuts of slope 96 at 20 to 80 Hz, then a bell at 95 Hz; the two bands added below
    // make eight.
    for (int b = 0; b < 6; ++b)
        configs[2].bands.push_back (band (b < 5 ? shapeLowCut : shapeBell, 20.0 + 15 * b, 3, 0.707, b < 5 ? 96 : 12));
    configs[2].bands.push_back (band (shapeBell, 900, 4, 2));
    configs[2].bands.push_back (band (shapeNotch, 5000, 0, 3));
    // A copy, so the loop that fills configs[1] must come first.
    configs[3].bands = configs[1].bands;
    // Noise, then silence: the sections' states decay until they are flushed, band by band.
    configs[6].bands = configs[1].bands;
    configs[3].bands.push_back (band (shapeHighCut, 12000, 0, 0.707, 48));
    // Boosts that overflow on huge input: sections clear themselves and the output stage writes 0.
    for (int b = 0; b < 6; ++b)
        configs[4].bands.push_back (band (b == 5 ? shapeLowShelf : shapeBell, 500.0 * (b + 1), 30, 1, b == 5 ? 36 : 12));
    // Bands of several sections in groups on the same bursts: boosts that overflow, then steep cuts.
    for (int b = 0; b < 6; ++b)
        configs[5].bands.push_back (b < 4 ? band (shapeBell, 700.0 * (b + 1), 30, 1, 36) : band (shapeLowCut, 20.0 * b, 0, 0.707, 96));

    constexpr double rate = 44100;
    // One-pole step with a time constant of 5 ms, 220.5 samples here, so c5 is about 0.0045. It
    // must be computed as the engine does it, since the fades are compared bit for bit.
    const auto c5 = 1.0 - std::exp (-1.0 / (0.005 * rate));
    std::mt19937 rng (7);
    std::normal_distribution<double> noise (0.0, 0.3);
    Signal input (2, std::vector<double> (20000));
    for (auto& ch : input)
        for (auto& v : ch)
            v = noise (rng);
    Signal huge = input;
    // Replaces every 997th sample: 1e306 at 0, -4e306 at 997, 7e306 at 1994. These are still
    // finite; a 30 dB boost, about 31.6 times, takes 7e306 past the largest double.
    for (auto& ch : huge)
        for (size_t i = 0; i < ch.size(); i += 997)
            ch[i] = (i % 2 == 0 ? 1.0 : -1.0) * 1e306 * (1.0 + (double) (i % 7));

    Signal quiet = input;
    for (auto& ch : quiet)
        std::fill (ch.begin() + 6000, ch.end(), 0.0);

    // The widths below are derived from these saved values, not from the current flags: once a run
    // had switched a flag off, it could not come back on.
    const auto savedWide = lanes::wideLanes, savedWidest = lanes::widestLanes;
    for (const auto& config : configs)
    {
        const auto& bands = config.bands;
        const auto name = std::string (config.name);
        // rfind at position 0 is a prefix test, so both overflowing setups get the huge input.
        const auto& source = name.rfind ("overflowing", 0) == 0 ? huge : name == "falling silent" ? quiet : input;
        auto expected = source;
        std::vector<DspEngine::Sections> sections (bands.size());
        std::vector<int> counts (bands.size());
        // One set of delays per band and channel, at index b * 2 + k, with room for 16 sections.
        std::vector<std::array<DspEngine::Delay, 16>> states (bands.size() * 2);
        std::vector<double> fades (bands.size(), config.startAfterPrepare ? 0.0 : 1.0);
        for (size_t b = 0; b < bands.size(); ++b)
        {
            const auto s = DspEngine::sanitise (bands[b], rate);
            counts[b] = DspEngine::legacyCoefficients (s, rate, s.gain, sections[b]);
        }
        // Each sample passes through all the bands before the next one starts.
        for (size_t i = 0; i < expected[0].size(); ++i)
            for (size_t b = 0; b < bands.size(); ++b)
            {
                // Stepped once per sample for both channels, and before use: a band that starts at
                // 0 mixes in about 0.0045 on its first sample. A fade of 1 stays exactly 1.
                fades[b] += (1.0 - fades[b]) * c5;
                for (int k = 0; k < 2; ++k)
                {
                    if ((bands[b].routing == routingLeft && k != 0) || ((bands[b].speakers >> k) & 1) == 0)
                        continue;
                    auto& x = expected[(size_t) k][i];
                    auto y = x;
                    for (int j = 0; j < counts[b]; ++j)
                        y = DspEngine::tick (y, sections[b][(size_t) j], states[b * 2 + (size_t) k][(size_t) j]);
                    // Must keep this form even at a fade of 1, where it need not give y: with x =
                    // 1 and y = 1e-17, y - x rounds to -1 and the result is 0.
                    x = x + (y - x) * fades[b];
                }
            }
        // The output stage at rest: pan gains (1, 1, 0), unit gains, non-finite written as 0.
        for (size_t i = 0; i < expected[0].size(); ++i)
        {
            // Both channels are read before either is overwritten. The products with 0.0 count:
            // 0.0 times infinity is NaN, so a non-finite sample in one channel makes both outputs
            // 0.
            const auto a = expected[0][i], c = expected[1][i];
            const double out[2] { 1.0 * a + 0.0 * c, 0.0 * a + 1.0 * c };
            for (int k = 0; k < 2; ++k)
            {
                const auto v = out[k] * (1.0 * 1.0);
                expected[(size_t) k][i] = std::isfinite (v) ? v : 0.0;
            }
        }

        // 512-bit, 256-bit and two-lane kernels, where the processor has them.
        for (const auto width : { 2, 1, 0 })
            for (const auto chunk : { 256, 7, 1 })
            {
                const auto wide = width > 0;
                // Width 2 asks for both flags, 1 for the first alone and 0 for neither. A kernel
                // the saved flags rule out stays off, and that run repeats a narrower one.
                lanes::wideLanes = wide && savedWide;
                lanes::widestLanes = width == 2 && savedWidest;
                // A new engine for each run, so that no filter state or fade carries over.
                auto e = makeEngine();
                if (! config.startAfterPrepare)
                    for (size_t b = 0; b < bands.size(); ++b)
                        e->setBand ((int) b, bands[b]);
                e->prepare (rate, 2, 20000);
                if (config.startAfterPrepare)
                    for (size_t b = 0; b < bands.size(); ++b)
                        e->setBand ((int) b, bands[b]);

                // The output tap sees the same signal before the (unit) output gain.
                auto io = source;
                // Filled with -1, so that a tap sample the engine fails to write stands out.
                Signal trimmed (2, std::vector<double> (io[0].size(), -1.0));
                std::vector<double> gains (io[0].size(), -1.0);
                // The last block may be short: 20000 samples in blocks of 256 leave 32, in blocks
                // of 7 leave 1.
                for (size_t start = 0; start < io[0].size(); start += (size_t) chunk)
                {
                    const auto n = std::min ((size_t) chunk, io[0].size() - start);
                    double* p[] { io[0].data() + start, io[1].data() + start };
                    double* t[] { trimmed[0].data() + start, trimmed[1].data() + start };
                    DspEngine::OutputTap tap;
                    tap.preTrim = t;
                    tap.gainTrace = gains.data() + start;
                    e->process (p, 2, (int) n, nullptr, 0, nullptr, 0, &tap);
                }
                for (int k = 0; k < 2; ++k)
                    for (size_t i = 0; i < io[0].size(); ++i)
                    {
                        ASSERT_EQ (std::memcmp (&io[(size_t) k][i], &expected[(size_t) k][i], sizeof (double)), 0)
                            << config.name << ", width " << width << ", chunk " << chunk << ": channel " << k << " sample " << i;
                        // The expected values already have 0 for non-finite samples, so the tap
                        // must hold 0 there too.
                        ASSERT_EQ (std::memcmp (&trimmed[(size_t) k][i], &expected[(size_t) k][i], sizeof (double)), 0)
                            << config.name << ", width " << width << ", chunk " << chunk << ": tap " << k << " sample " << i;
                    }
                // No output gain was set, so the trace must be exactly 1 from the first sample,
                // with no glide.
                ASSERT_TRUE (std::all_of (gains.begin(), gains.end(), [] (double g) { return g == 1.0; })) << config.name;
            }
    }
    // The flags are global, so later tests in the same process would otherwise run at the last
    // width tried.
    lanes::wideLanes = savedWide;
    lanes::widestLanes = savedWidest;
}

#include "EngineTestSupport.h"
#include "dsp/core/LanePair.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>

using namespace enginetest;

namespace
{
struct OutputCase
{
    const char* name;
    double gainDb;
    bool invert;
    double pan;
    bool midSide;
    bool deferGain;
    int chunk;
};

// Noise with the values the stage must treat specially: non-finite input, values that overflow once
// the gain is applied, signed zeros and subnormals.
std::vector<std::vector<double>> hostileNoise (size_t length)
{
    std::mt19937 rng (11);
    std::normal_distribution<double> noise (0.0, 0.4);
    std::vector<std::vector<double>> x (2, std::vector<double> (length));
    const double specials[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 1.7e308, -1.5e308, 0.0, -0.0, 4e-320, 3e38, -1e39 };
    for (auto& ch : x)
        for (size_t i = 0; i < length; ++i)
            ch[i] = i % 41 == 7 ? specials[(i / 41) % std::size (specials)] : noise (rng);
    return x;
}

// Runs the stage at rest at one kernel width, behind the given number of settled bells (0: no band in
// the path); returns the outputs (as double), the pre-trim tap and the gain trace.
template <typename Sample>
std::vector<std::vector<double>> runRestingStage (const OutputCase& c, int bands, int width)
{
    using namespace cadra;
    constexpr size_t length = 3000;
    const auto source = hostileNoise (length);

    auto e = makeEngine();
    for (int b = 0; b < bands; ++b)
        e->setBand (b, band (shapeBell, 300.0 * (b + 1), b % 2 == 0 ? 6.0 : -4.0, 1.2)); // fully faded in at prepare
    e->setOutput (c.gainDb, c.invert, 1.0);
    e->setPan (c.pan, c.midSide);
    e->prepare (48000, 2, 20000);

    std::vector<std::vector<Sample>> io (2, std::vector<Sample> (length));
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < length; ++i)
            io[(size_t) k][i] = static_cast<Sample> (source[(size_t) k][i]);
    std::vector<std::vector<double>> out (5, std::vector<double> (length, 99.0)); // io (as double), pre-trim, trace

    const auto savedWide = lanes::wideLanes, savedWidest = lanes::widestLanes;
    lanes::wideLanes = width > 0 && savedWide;
    lanes::widestLanes = width == 2 && savedWidest;
    for (size_t start = 0; start < length; start += (size_t) c.chunk)
    {
        const auto n = (int) std::min ((size_t) c.chunk, length - start);
        Sample* channels[2] { io[0].data() + start, io[1].data() + start };
        double* preTrim[2] { out[2].data() + start, out[3].data() + start };
        DspEngine::OutputTap tap;
        tap.preTrim = preTrim;
        tap.gainTrace = out[4].data() + start;
        tap.deferOutputGain = c.deferGain;
        e->process (channels, 2, n, nullptr, 0, nullptr, 0, &tap);
    }
    lanes::wideLanes = savedWide;
    lanes::widestLanes = savedWidest;

    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < length; ++i)
            out[(size_t) k][i] = (double) io[(size_t) k][i];
    return out;
}

// With no band in the path: the plain stage, pan matrix, pre-trim tap (Auto Gain is off: a trim of 1),
// gain, non-finite written as 0, clamped to the sample type.
template <typename Sample>
void checkOutputStage (const OutputCase& c, int width)
{
    const auto out = runRestingStage<Sample> (c, 0, width);
    const auto source = hostileNoise (out[0].size());
    const auto& trace = out[4];
    const auto gain = trace[0];
    EXPECT_NEAR (gain, std::pow (10.0, c.gainDb / 20.0) * (c.invert ? -1.0 : 1.0), 1e-14) << c.name;
    const auto p0 = c.midSide ? 1.0 - std::abs (c.pan) / 2.0 : 1.0 - std::max (c.pan, 0.0);
    const auto p1 = c.midSide ? p0 : 1.0 + std::min (c.pan, 0.0);
    const auto pc = c.midSide ? -c.pan / 2.0 : 0.0;
    const auto finite = [] (double v) { return std::isfinite (v) ? v : 0.0; };
    constexpr auto largest = (double) std::numeric_limits<Sample>::max();
    for (size_t i = 0; i < trace.size(); ++i)
    {
        const auto a = finite ((double) static_cast<Sample> (source[0][i])), b = finite ((double) static_cast<Sample> (source[1][i]));
        const double y[2] { p0 * a + pc * b, pc * a + p1 * b };
        ASSERT_EQ (trace[i], gain) << c.name << " at " << i;
        for (int k = 0; k < 2; ++k)
        {
            const auto expectedPre = finite (1.0 * y[k]);
            const auto expected = static_cast<Sample> (std::clamp (finite (y[k] * (c.deferGain ? 1.0 : gain)), -largest, largest));
            const auto got = static_cast<Sample> (out[(size_t) k][i]);
            ASSERT_EQ (std::memcmp (&out[2 + (size_t) k][i], &expectedPre, sizeof (double)), 0)
                << c.name << " pre-trim channel " << k << " at " << i << ": " << out[2 + (size_t) k][i] << " vs " << expectedPre;
            ASSERT_EQ (std::memcmp (&got, &expected, sizeof (Sample)), 0)
                << c.name << " channel " << k << " at " << i << ": " << got << " vs " << expected;
        }
    }
}
} // namespace

// With no band in the path the output stage at rest runs straight on the host's channels, four samples
// per register where the processor allows: the same bits as the plain stage, for both sample types,
// every block size and every kernel width.
TEST (EngineOutputStage, NoBandAtRestIsThePlainStageBitForBit)
{
    const OutputCase cases[] {
        { "unity", 0.0, false, 0.0, false, false, 512 },
        { "gain and pan", 4.5, false, 0.35, false, false, 256 },
        { "inverted, panned left, odd blocks", -7.0, true, -0.6, false, false, 37 },
        { "mid/side pan, single samples", 2.0, false, 0.5, true, false, 1 },
        { "gain deferred to the saturation", 9.0, false, -0.25, true, true, 100 },
    };
    for (const auto& c : cases)
        for (const auto width : { 2, 1, 0 })
        {
            SCOPED_TRACE (testing::Message() << "width " << width);
            checkOutputStage<double> (c, width);
            checkOutputStage<float> (c, width);
        }
}

// Behind settled bands the stage at rest reads the rows four samples per register where the processor
// allows: every kernel width gives the same bits, for both sample types and every block size (hostile
// input included: overflowing sections, gains that overflow the sample type).
TEST (EngineOutputStage, BehindSettledBandsEveryWidthGivesTheSameBits)
{
    const OutputCase cases[] {
        { "gain and pan", 4.5, false, 0.35, false, false, 256 },
        { "inverted, panned left, odd blocks", -7.0, true, -0.6, false, false, 37 },
        { "mid/side pan, single samples", 2.0, false, 0.5, true, false, 1 },
        { "gain deferred to the saturation", 9.0, false, -0.25, true, true, 100 },
    };
    const auto compare = [] (const auto& a, const auto& b, const char* name, const char* type) {
        for (size_t r = 0; r < a.size(); ++r)
            for (size_t i = 0; i < a[r].size(); ++i)
                ASSERT_EQ (std::memcmp (&a[r][i], &b[r][i], sizeof (double)), 0)
                    << name << " (" << type << "), record " << r << " at " << i << ": " << a[r][i] << " vs " << b[r][i];
    };
    for (const auto& c : cases)
    {
        const auto plainDouble = runRestingStage<double> (c, 5, 0);
        const auto plainFloat = runRestingStage<float> (c, 5, 0);
        for (const auto width : { 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << "width " << width);
            compare (runRestingStage<double> (c, 5, width), plainDouble, c.name, "double");
            compare (runRestingStage<float> (c, 5, width), plainFloat, c.name, "float");
        }
    }
}

namespace
{
// One randomised session at one kernel width: settled Bells (most single-section, so a stereo pair runs them
// as one wide pipeline), then phases that each change something between blocks (output gain or pan, which
// the stage then smooths; Auto Gain; solo; a band's frequency, which glides; a two-section band; a band
// switched off) and run blocks of every size, some with the pre-trim tap and gain trace, some with hostile
// samples. Returns every output and tap sample, as doubles. With moving, a host also moves one band
// in the middle of the settled ones every block (and, in some phases, a second one), so that gliding
// and settled bands run side by side; with three channels the bands then leave the third one alone.
// allocations, where given, receives what the processing calls allocated.
template <typename Sample>
std::vector<double> runSession (int channels, int width, unsigned seed, bool moving = false, std::size_t* allocations = nullptr)
{
    using namespace cadra;
    std::mt19937 rng (seed);
    const auto uniform = [&rng] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); };
    const auto pick = [&rng] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };

    const auto speakers = moving && channels == 3 ? 3 : 0xffff;
    const auto bell = [speakers] (double frequency, double gain, double q) {
        auto b = band (shapeBell, frequency, gain, q);
        b.speakers = speakers;
        return b;
    };
    auto e = makeEngine();
    for (int b = 0; b < 12; ++b)
        e->setBand (b, bell (60.0 * std::pow (1.6, b), b % 2 == 0 ? 5.0 : -4.0, 0.8 + 0.1 * b)); // faded in at prepare
    e->prepare (96000, channels, 40000);

    const auto savedWide = lanes::wideLanes, savedWidest = lanes::widestLanes;
    lanes::wideLanes = width > 0 && savedWide;
    lanes::widestLanes = width == 2 && savedWidest;

    std::normal_distribution<double> noise (0.0, 0.3);
    const double hostile[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1.7e308, -0.0, 4e-320 };
    std::vector<double> record;
    int tick = 0;
    for (int phase = 0; phase < 14; ++phase)
    {
        const auto secondMoving = moving && phase % 3 == 1;
        switch (phase == 0 ? -1 : pick (0, 6))
        {
            case 0: e->setOutput (uniform (-9.0, 9.0), pick (0, 1) == 1, 1.0); break;
            case 1: e->setPan (uniform (-1.0, 1.0), pick (0, 1) == 1); break;
            case 2: e->setAutoGain (pick (0, 1) == 1); break;
            case 3: e->setSolo (pick (0, 3) == 0 ? pick (0, 11) : -1); break;
            case 4: e->setBand (pick (0, 11), bell (uniform (50.0, 15000.0), uniform (-12.0, 12.0), uniform (0.4, 4.0))); break;
            case 5: e->setBand (pick (0, 11), band (shapeHighShelf, uniform (2000.0, 12000.0), uniform (-9.0, 9.0), 0.7, 24.0)); break;
            default:
            {
                auto off = band (shapeBell, 1000.0, 3.0);
                off.enabled = pick (0, 1) == 1;
                e->setBand (pick (0, 11), off);
            }
        }

        for (int block = pick (2, 6); block > 0; --block, ++tick)
        {
            if (moving)
            {
                e->setBand (5, bell (600.0 * std::pow (2.0, std::sin (0.05 * tick)), 6.0, 1.2));
                if (secondMoving)
                    e->setBand (9, bell (4000.0, 4.0 * std::cos (0.1 * tick), 2.0));
            }
            const auto n = pick (1, 9000);
            std::vector<std::vector<Sample>> io ((size_t) channels, std::vector<Sample> ((size_t) n));
            for (auto& ch : io)
                for (auto& x : ch)
                    x = static_cast<Sample> (pick (0, 499) == 0 ? hostile[pick (0, 4)] : noise (rng));
            std::vector<std::vector<double>> preTrim ((size_t) channels, std::vector<double> ((size_t) n, 99.0));
            std::vector<double> trace ((size_t) n, 99.0);
            std::vector<Sample*> ptr;
            std::vector<double*> trimPtr;
            for (int k = 0; k < channels; ++k)
            {
                ptr.push_back (io[(size_t) k].data());
                trimPtr.push_back (preTrim[(size_t) k].data());
            }
            DspEngine::OutputTap tap;
            tap.preTrim = trimPtr.data();
            tap.gainTrace = trace.data();
            tap.deferOutputGain = pick (0, 1) == 1;
            const auto tapped = pick (0, 2) == 0;
            {
                harlune::test::AllocationCounter counter;
                e->process (ptr.data(), channels, n, nullptr, 0, nullptr, 0, tapped ? &tap : nullptr);
                if (allocations != nullptr)
                    *allocations += counter.count();
            }
            for (const auto& ch : io)
                record.insert (record.end(), ch.begin(), ch.end());
            if (tapped)
            {
                for (const auto& ch : preTrim)
                    record.insert (record.end(), ch.begin(), ch.end());
                record.insert (record.end(), trace.begin(), trace.end());
            }
        }
    }
    lanes::wideLanes = savedWide;
    lanes::widestLanes = savedWidest;
    return record;
}
} // namespace

// The fast paths (the settled bands' pipeline in place on a stereo pair of doubles, the stage over a whole
// block, the wider kernels, gliding bands among settled ones) against the plain one over randomised
// sessions: the same bits at every width, for both sample types and one to three channels; the wider
// kernels allocate nothing.
TEST (EngineOutputStage, RandomisedSessionsGiveTheSameBitsAtEveryWidth)
{
    for (const auto moving : { false, true })
    for (const auto channels : { 2, 1, 3 })
        for (const unsigned seed : { 5u, 17u })
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, seed " << seed << (moving ? ", bands moved every block" : ""));
            const auto plainDouble = runSession<double> (channels, 0, seed, moving);
            const auto plainFloat = runSession<float> (channels, 0, seed, moving);
            for (const auto width : { 1, 2 })
            {
                std::size_t allocations = 0;
                const auto d = runSession<double> (channels, width, seed, moving, &allocations);
                const auto f = runSession<float> (channels, width, seed, moving, &allocations);
                EXPECT_EQ (allocations, 0u) << "width " << width;
                ASSERT_EQ (d.size(), plainDouble.size());
                ASSERT_EQ (f.size(), plainFloat.size());
                for (size_t i = 0; i < d.size(); ++i)
                    ASSERT_EQ (std::memcmp (&d[i], &plainDouble[i], sizeof (double)), 0)
                        << "double, width " << width << " at " << i << ": " << d[i] << " vs " << plainDouble[i];
                for (size_t i = 0; i < f.size(); ++i)
                    ASSERT_EQ (std::memcmp (&f[i], &plainFloat[i], sizeof (double)), 0)
                        << "float, width " << width << " at " << i << ": " << f[i] << " vs " << plainFloat[i];
            }
        }
}

// After a change of output gain and pan the one-pole glides stall a few ulps short of most targets and
// the stage rests there: every sample, before and long after the stall, is the glide's own arithmetic
// (gain and pan matrix stepped per sample by 1 - exp(-1 / (0.01 fs))), at every kernel width and block size.
TEST (EngineOutputStage, GlidesThatStallShortOfTheirTargetsKeepTheirStalledValues)
{
    using namespace cadra;
    constexpr int length = 48000;
    const double c = 1.0 - std::exp (-1.0 / (0.01 * 48000.0));
    struct Case
    {
        double gainDb;
        bool invert;
        double pan;
        bool midSide;
        int chunk;
    };
    for (const auto& k : { Case { -3.7, false, 0.3, false, 512 }, Case { 5.2, true, -0.45, true, 37 } })
        for (const auto width : { 2, 1, 0 })
        {
            SCOPED_TRACE (testing::Message() << "width " << width << ", chunk " << k.chunk);
            const auto source = hostileNoise ((size_t) length);
            auto e = makeEngine();
            e->prepare (48000, 2, 20000);
            e->setOutput (k.gainDb, k.invert, 1.0);
            e->setPan (k.pan, k.midSide);
            Signal io = source;
            const auto savedWide = lanes::wideLanes, savedWidest = lanes::widestLanes;
            lanes::wideLanes = width > 0 && savedWide;
            lanes::widestLanes = width == 2 && savedWidest;
            run (*e, io, k.chunk);
            lanes::wideLanes = savedWide;
            lanes::widestLanes = savedWidest;

            const double target = std::pow (10.0, k.gainDb / 20.0) * (k.invert ? -1.0 : 1.0);
            const double t0 = k.midSide ? 1.0 - std::abs (k.pan) / 2.0 : 1.0 - std::max (k.pan, 0.0);
            const double t1 = k.midSide ? t0 : 1.0 + std::min (k.pan, 0.0);
            const double tc = k.midSide ? -k.pan / 2.0 : 0.0;
            double g = 1.0, p0 = 1.0, p1 = 1.0, pc = 0.0;
            const auto finite = [] (double v) { return std::isfinite (v) ? v : 0.0; };
            int stalledAt = -1;
            for (int i = 0; i < length; ++i)
            {
                const double before[4] { g, p0, p1, pc };
                g += (target - g) * c;
                p0 += (t0 - p0) * c;
                p1 += (t1 - p1) * c;
                pc += (tc - pc) * c;
                if (stalledAt < 0 && std::memcmp (before, std::array<double, 4> { g, p0, p1, pc }.data(), sizeof before) == 0)
                    stalledAt = i;
                const auto a = finite (source[0][(size_t) i]), b = finite (source[1][(size_t) i]);
                const double y[2] { p0 * a + pc * b, pc * a + p1 * b };
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto expected = std::clamp (finite (y[ch] * (1.0 * g)), -1.7976931348623157e308, 1.7976931348623157e308);
                    ASSERT_EQ (std::memcmp (&io[(size_t) ch][(size_t) i], &expected, sizeof (double)), 0)
                        << "channel " << ch << " at " << i << ": " << io[(size_t) ch][(size_t) i] << " vs " << expected;
                }
            }
            // The case this guards: the glide ended short of its target, and well inside the run.
            ASSERT_GT (stalledAt, 0);
            ASSERT_LT (stalledAt, length / 2);
            EXPECT_NE (g, target);
        }
}

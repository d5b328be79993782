#include "EngineTestSupport.h"
#include "dsp/core/LanePair.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

// The steady pipelines (512-bit, and the 256-bit groups of single-section bands) run their stretches
// without the per-step checks and keep them only when the checks would have changed nothing; otherwise
// they run them again with the checks. Either way every bit must be the plain path's.

namespace
{
using namespace enginetest;
using namespace cadra;

// Twenty-four Bells (single sections, like a session of static Bells) whose settings stay, except one
// that a host moves now and then, fed blocks of random length of noise, whispers (states fall below the
// flush level), silence and overflowing samples, through the double or the float entry point; returns
// every output sample and adds what the processing calls allocated to allocations.
std::vector<double> harshSteadySession (unsigned seed, int channels, bool floats, bool widest, std::size_t& allocations)
{
    std::mt19937 rng (seed);
    const auto pick = [&rng] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
    std::normal_distribution<double> noise (0.0, 0.25);

    auto e = makeEngine();
    for (int b = 0; b < 24; ++b)
        e->setBand (b, band (shapeBell, 40.0 * std::pow (2.0, b * 0.4), b % 2 == 0 ? 6.0 : -4.0, 0.7 + 0.1 * (b % 5)));
    e->prepare (48000.0, channels, 20000.0);

    const auto savedWide = lanes::wideLanes, savedWidest = lanes::widestLanes;
    lanes::wideLanes = widest && savedWide;
    lanes::widestLanes = widest && savedWidest;
    std::vector<double> record;
    int tick = 0;
    for (int block = 0; block < 160; ++block)
    {
        // A third of the blocks move band 5 (it glides among settled bands for a while).
        if (pick (0, 2) == 0)
            e->setBand (5, band (shapeBell, 600.0 * std::pow (2.0, std::sin (0.3 * tick++)), 6.0, 1.2));
        const auto n = pick (1, 700);
        Signal io ((size_t) channels, std::vector<double> ((size_t) n));
        const auto kind = pick (0, 9); // 0 silent, 1 whisper, 2 an overflowing sample, else noise
        for (auto& ch : io)
            for (auto& v : ch)
                v = kind == 0 ? 0.0 : noise (rng) * (kind == 1 ? 1e-27 : 1.0);
        if (kind == 2)
            io[(size_t) pick (0, channels - 1)][(size_t) pick (0, n - 1)] = pick (0, 1) == 0 ? 1.7e38 * 0.99 : -1.7e308;
        if (floats)
        {
            std::vector<std::vector<float>> f ((size_t) channels, std::vector<float> ((size_t) n));
            std::vector<float*> ptr;
            for (int k = 0; k < channels; ++k)
            {
                for (int i = 0; i < n; ++i)
                    f[(size_t) k][(size_t) i] = (float) io[(size_t) k][(size_t) i];
                ptr.push_back (f[(size_t) k].data());
            }
            {
                harlune::test::AllocationCounter counter;
                e->process (ptr.data(), channels, n, nullptr, 0, nullptr, 0, nullptr);
                allocations += counter.count();
            }
            for (const auto& ch : f)
                record.insert (record.end(), ch.begin(), ch.end());
        }
        else
        {
            std::vector<double*> ptr;
            for (auto& ch : io)
                ptr.push_back (ch.data());
            {
                harlune::test::AllocationCounter counter;
                e->process (ptr.data(), channels, n, nullptr, 0, nullptr, 0, nullptr);
                allocations += counter.count();
            }
            for (const auto& ch : io)
                record.insert (record.end(), ch.begin(), ch.end());
        }
    }
    lanes::wideLanes = savedWide;
    lanes::widestLanes = savedWidest;
    return record;
}
} // namespace

TEST (EngineSteadyPipeline, UncheckedStretchesGiveThePlainPathsBitsThroughHarshBlocks)
{
    std::size_t allocations = 0;
    lanes::countPeriods = true;
    const auto kept = lanes::stretchesKept.load(), redone = lanes::stretchesRedone.load();
    for (const auto channels : { 2, 1, 3 })
        for (const auto floats : { false, true })
            for (const unsigned seed : { 3u, 8u })
            {
                SCOPED_TRACE (testing::Message() << channels << " channels, " << (floats ? "float" : "double") << ", seed " << seed);
                const auto plain = harshSteadySession (seed, channels, floats, false, allocations);
                const auto fast = harshSteadySession (seed, channels, floats, true, allocations);
                ASSERT_EQ (fast.size(), plain.size());
                for (size_t i = 0; i < fast.size(); ++i)
                    ASSERT_EQ (std::memcmp (&fast[i], &plain[i], sizeof (double)), 0) << "at " << i << ": " << fast[i] << " vs " << plain[i];
            }
    if (lanes::wideLanes)
    {
        EXPECT_GT (lanes::stretchesKept.load() - kept, 200u);
        EXPECT_GT (lanes::stretchesRedone.load() - redone, 10u);
    }
    EXPECT_EQ (allocations, 0u);
    lanes::countPeriods = false;
}

namespace
{
// Twenty-four gentle Bells on a double stereo pair in place (one wide pipeline), the output gain raised so
// that samples near the largest double overflow at the output stage, with or without Auto Gain; returns
// the outputs, the pre-trim tap and the gain trace.
std::vector<double> overflowingOutputSession (bool autoGain, bool widest)
{
    auto e = makeEngine();
    for (int b = 0; b < 24; ++b)
        e->setBand (b, band (shapeBell, 40.0 * std::pow (2.0, b * 0.4), b % 2 == 0 ? 0.5 : -0.25, 0.7 + 0.1 * (b % 5)));
    e->setOutput (12.0, false, 1.0);
    e->setAutoGain (autoGain);
    e->prepare (48000.0, 2, 20000.0);

    std::mt19937 rng (19);
    std::normal_distribution<double> noise (0.0, 0.3);
    const auto savedWide = lanes::wideLanes, savedWidest = lanes::widestLanes;
    lanes::wideLanes = widest && savedWide;
    lanes::widestLanes = widest && savedWidest;
    std::vector<double> record;
    for (int block = 0; block < 200; ++block)
    {
        const int n = 256;
        Signal io (2, std::vector<double> (n));
        for (auto& ch : io)
            for (auto& v : ch)
                v = noise (rng);
        for (int i = 5; i < n; i += 37)
            io[(size_t) (i % 2)][(size_t) i] = (i % 3 == 0 ? -1.0 : 1.0) * 6e307; // through the Bells unharmed, over the largest double after the gain
        Signal taps (3, std::vector<double> (n, -1.0));
        double* ptr[] { io[0].data(), io[1].data() };
        double* trim[] { taps[0].data(), taps[1].data() };
        DspEngine::OutputTap tap;
        tap.preTrim = trim;
        tap.gainTrace = taps[2].data();
        e->process (ptr, 2, n, nullptr, 0, nullptr, 0, &tap);
        for (const auto* rows : { &io, &taps })
            for (const auto& ch : *rows)
                record.insert (record.end(), ch.begin(), ch.end());
    }
    lanes::wideLanes = savedWide;
    lanes::widestLanes = savedWidest;
    return record;
}
} // namespace

// The resting output stage behind the pipeline, where the gain overflows samples and Auto Gain trims the
// tap: the same bits at every kernel width.
TEST (EngineSteadyPipeline, OverflowAtTheRestingOutputStageGivesThePlainPathsBits)
{
    for (const auto autoGain : { false, true })
    {
        const auto plain = overflowingOutputSession (autoGain, false);
        const auto fast = overflowingOutputSession (autoGain, true);
        ASSERT_EQ (fast.size(), plain.size());
        auto zeros = 0;
        for (size_t i = 0; i < fast.size(); ++i)
        {
            ASSERT_EQ (std::memcmp (&fast[i], &plain[i], sizeof (double)), 0)
                << (autoGain ? "auto gain" : "fixed gain") << " at " << i << ": " << fast[i] << " vs " << plain[i];
            zeros += plain[i] == 0.0;
        }
        EXPECT_GT (zeros, 100) << "the overflowing samples are written as 0";
    }
}

namespace
{
// What disturbs a run of noise.
enum class Hazard
{
    whisper,  // the bands settle on noise at 1e-27: their states lie below the flush level
    silence,  // the bands settle on zeros: their states are 0
    overflow, // samples near the largest double: a boosting Bell's states overflow and its section is cleared
    loud,     // noise well above full scale: states of 2 and more, which the cheaper test cannot pass
    murmur    // noise at 3e-21, then many blocks just longer than the group: now and then a state falls below
              // the flush level while the pipeline fills or drains (most of such a block's steps)
};

// count boosting and cutting Bells (single sections) on a stereo pair, fresh: a quarter of a second in
// which they fade in and settle (on the whisper, silence or murmur), then blocks of noise of several
// lengths (shorter than the group, one stretch and a bit, several stretches; the overflow in one of them,
// the loud noise from there on; the murmur in four hundred short blocks), then a quarter of a second
// more; returns every output sample. With glide, from the tenth block on the middle band is moved every
// third block, so it glides among the settled ones (on 256-bit lanes inside their group, taking its new
// coefficients where a stretch ends). The bands are on when the engine is prepared (their fades are
// exactly 1), or switched on after it (fadedIn: their fades rise to rest just below 1).
std::vector<double> hazardSession (int count, Hazard hazard, bool wide, bool glide = false, bool fadedIn = false)
{
    auto e = makeEngine();
    const auto setBands = [&] {
        for (int b = 0; b < count; ++b)
            e->setBand (b, band (shapeBell, 50.0 * std::pow (2.0, b * 0.6), b % 2 == 0 ? 6.0 : -4.0, 0.8 + 0.1 * (b % 4)));
    };
    if (! fadedIn)
        setBands();
    e->prepare (48000.0, 2, 20000.0);
    if (fadedIn)
        setBands();

    std::mt19937 rng (11u + (unsigned) count);
    std::normal_distribution<double> noise (0.0, 0.25);
    const auto savedWide = lanes::wideLanes, savedWidest = lanes::widestLanes;
    lanes::wideLanes = wide && savedWide;
    lanes::widestLanes = false;
    std::vector<double> record;
    const int lengths[] { 700, 5, 131, 512, 700, 300, 64, 700 };
    const auto murmur = hazard == Hazard::murmur;
    for (int block = 0; block < (murmur ? 424 : 56); ++block)
    {
        const auto n = murmur && block >= 24 ? 9 + block % 13 : block >= 24 && block < 32 ? lengths[block - 24] : 512;
        if (glide && block >= 10 && block % 3 == 0)
            e->setBand (count / 2, band (shapeBell, 300.0 * std::pow (2.0, std::sin (0.7 * block)), -5.0, 1.1));
        const auto scale = murmur ? 3e-21
                         : block >= 24 ? (hazard == Hazard::loud && block >= 28 ? 1000.0 : 1.0)
                                       : hazard == Hazard::whisper ? 1e-27 : hazard == Hazard::silence ? 0.0 : 1.0;
        Signal io (2, std::vector<double> ((size_t) n));
        for (auto& ch : io)
            for (auto& v : ch)
                v = noise (rng) * scale;
        if (hazard == Hazard::overflow && block == 28)
            io[1][333] = 1.7e308;
        // Also on a block's first sample (while the pipeline fills) and its last (while it drains).
        if (hazard == Hazard::overflow && block == 26)
            io[0][0] = 1.7e308;
        if (hazard == Hazard::overflow && block == 30)
            io[1][(size_t) n - 1] = -1.7e308;
        double* ptr[] { io[0].data(), io[1].data() };
        e->process (ptr, 2, n, nullptr, 0, nullptr, 0, nullptr);
        for (const auto& ch : io)
            record.insert (record.end(), ch.begin(), ch.end());
    }
    lanes::wideLanes = savedWide;
    lanes::widestLanes = savedWidest;
    return record;
}
} // namespace

// Runs of 1 to 13 single-section Bells make groups of every size (an odd one with an idle lane); each
// hazard makes a stretch fail its checks and run again, and the pipeline fills and drains in blocks
// shorter than the group: the same bits as the plain path, and where AVX exists both ways are taken.
// Bands on since the engine was prepared run the pipeline that leaves out the fade's product (a fade of
// exactly 1), bands switched on since the one that forms it.
TEST (EngineSteadyPipeline, GroupsOfSingleSectionsRunAgainWithTheChecksWhereTheyWouldAct)
{
    lanes::countPeriods = true;
    for (const auto fadedIn : { false, true })
        for (const auto count : { 1, 2, 5, 7, 8, 13 })
            for (const auto hazard : { Hazard::whisper, Hazard::silence, Hazard::overflow, Hazard::loud, Hazard::murmur })
            {
                SCOPED_TRACE (testing::Message() << count << " Bells, hazard " << (int) hazard << (fadedIn ? ", faded in" : ""));
                const auto plain = hazardSession (count, hazard, false, false, fadedIn);
                const auto kept = lanes::stretchesKept.load(), redone = lanes::stretchesRedone.load();
                const auto unit = lanes::unitFadePipelines.load();
                const auto fast = hazardSession (count, hazard, true, false, fadedIn);
                ASSERT_EQ (fast.size(), plain.size());
                for (size_t i = 0; i < fast.size(); ++i)
                    ASSERT_EQ (std::memcmp (&fast[i], &plain[i], sizeof (double)), 0) << "at " << i << ": " << fast[i] << " vs " << plain[i];
                if (lanes::wideLanes)
                {
                    EXPECT_GT (lanes::stretchesKept.load() - kept, 10u);
                    EXPECT_GT (lanes::stretchesRedone.load() - redone, 0u);
                    if (fadedIn)
                        EXPECT_EQ (lanes::unitFadePipelines.load(), unit);
                    else
                        EXPECT_GT (lanes::unitFadePipelines.load() - unit, 10u);
                }
            }
    lanes::countPeriods = false;
}

// A band gliding among settled single-section Bells (every group size, the glider at each place in its
// group), through the same hazards and block lengths: its control steps cut stretches anywhere, in the
// fill and the drain too, and a stretch that fails runs again up to the cut with the coefficients it
// started with. The same bits as the plain path.
TEST (EngineSteadyPipeline, AGlidingBandInsideItsGroupGivesThePlainPathsBits)
{
    lanes::countPeriods = true;
    for (const auto fadedIn : { false, true })
        for (const auto count : { 2, 3, 5, 8, 13, 16 })
            for (const auto hazard : { Hazard::whisper, Hazard::silence, Hazard::overflow, Hazard::loud, Hazard::murmur })
            {
                SCOPED_TRACE (testing::Message() << count << " Bells, hazard " << (int) hazard << (fadedIn ? ", faded in" : ""));
                const auto plain = hazardSession (count, hazard, false, true, fadedIn);
                const auto redone = lanes::stretchesRedone.load();
                const auto fast = hazardSession (count, hazard, true, true, fadedIn);
                ASSERT_EQ (fast.size(), plain.size());
                for (size_t i = 0; i < fast.size(); ++i)
                    ASSERT_EQ (std::memcmp (&fast[i], &plain[i], sizeof (double)), 0) << "at " << i << ": " << fast[i] << " vs " << plain[i];
                if (lanes::wideLanes && hazard != Hazard::silence)
                {
                    EXPECT_GT (lanes::stretchesRedone.load() - redone, 0u);
                }
            }
    lanes::countPeriods = false;
}

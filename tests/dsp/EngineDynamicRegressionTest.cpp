#include "EngineTestSupport.h"
#include "dsp/core/LanePair.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

// The dynamic audio path against checksums stored from a run of the per-sample band-by-band path:
// every bit of the output and of the published diagnostics must stay as it was.

namespace
{
using namespace enginetest;
using namespace cadra;

// A block's output, then each band's detector level, threshold and dynamic gain.
void recordBlock (std::vector<double>& record, const Signal& io, const DspEngine& e, int bands)
{
    for (const auto& ch : io)
        record.insert (record.end(), ch.begin(), ch.end());
    for (int b = 0; b < bands; ++b)
    {
        const auto d = e.diagnostics (b);
        record.insert (record.end(), { d.detectorLevel, d.thresholdDb, d.dynamicGainDb });
    }
}

struct Hash
{
    std::uint64_t value = 1469598103934665603ull;
    void add (double v)
    {
        std::uint64_t bits;
        std::memcpy (&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i)
        {
            value ^= (bits >> (8 * i)) & 0xff;
            value *= 1099511628211ull;
        }
    }
};

Band randomBand (std::mt19937& rng, int index, bool stereoOnly)
{
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const int shapes[] { shapeBell, shapeBell, shapeBell, shapeLowShelf, shapeHighShelf, shapeFlatTilt, shapeLowCut };
    auto b = dsptest::band (shapes[rng() % 7], 30.0 * std::pow (600.0, unit (rng)), -12.0 + 24.0 * unit (rng),
                            0.3 + 4.0 * unit (rng), index % 3 == 0 ? 36.0 : 12.0, index % 7 == 3);
    b.dynamic = index % 6 != 5;
    b.threshold = -60.0 + 40.0 * unit (rng);
    b.range = -12.0 + 20.0 * unit (rng);
    b.attack = 0.5 + 20.0 * unit (rng);
    b.release = 5.0 + 200.0 * unit (rng);
    b.detectorMode = (int) (rng() % 4);
    b.detectorFrequency = 100.0 * std::pow (100.0, unit (rng));
    b.detectorQ = 0.5 + 3.0 * unit (rng);
    b.detectorLow = 20.0 + 500.0 * unit (rng);
    b.detectorHigh = 2000.0 + 15000.0 * unit (rng);
    b.model = (int) (rng() % 2);
    b.dynamicAuto = rng() % 5 == 0;
    b.thresholdAuto = rng() % 5 == 0;
    b.thresholdOffset = -6.0 + 12.0 * unit (rng);
    b.timingPercent = rng() % 4 == 0;
    const int routings[] { routingStereo, routingStereo, routingStereo, routingLeft, routingMid, routingSide };
    b.routing = routings[rng() % 6];
    b.external = rng() % 6 == 0;
    if (stereoOnly)
    {
        b.routing = routingStereo;
        b.external = false;
    }
    return b;
}

// Runs of alike dynamic stereo Bells (one section each), as in a typical dynamic session.
Band alikeBand (std::mt19937& rng, int index, unsigned seed)
{
    auto b = randomBand (rng, index, true);
    b.shape = shapeBell;
    b.slope = 12.0;
    b.slopeFree = false;
    b.dynamic = true;
    b.detectorMode = seed % 2 == 0 ? detectorBand : detectorCutoffs;
    b.model = seed % 3 == 0 ? modelRevised1 : modelLegacy05;
    if (seed == 16) // fades and glides without dynamics
        b.dynamic = false;
    if (seed >= 17) // three sections each
        b.slope = 36.0;
    return b;
}

// Runs a randomised dynamic session (moving settings, structural swaps, silence, side-chain and
// pre-EQ input) and hashes the output and the diagnostics after every call.
std::uint64_t session (unsigned seed, int channels, int bandCount, int chunk)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> noise (0.0, 0.2);
    constexpr int length = 24000;
    Signal input ((size_t) channels, std::vector<double> (length));
    Signal side (2, std::vector<double> (length));
    for (auto* signal : { &input, &side })
        for (auto& ch : *signal)
            for (int i = 0; i < length; ++i)
                ch[(size_t) i] = (i / 3000) % 4 == 3 ? 0.0 : noise (rng) * (1.0 + std::sin (i * 0.001));
    if (seed >= 14) // bursts that overflow the filters: sections clear themselves
        for (auto& ch : input)
            for (int i = 0; i < length; i += 997)
                ch[(size_t) i] = (i % 2 == 0 ? 1.0 : -1.0) * 1e306 * (1.0 + (double) (i % 7));
    auto pre = input;

    auto e = makeEngine();
    std::vector<Band> bands;
    for (int b = 0; b < bandCount; ++b)
    {
        bands.push_back (seed >= 10 ? alikeBand (rng, b, seed) : randomBand (rng, b, seed >= 7));
        e->setBand (b, bands.back());
    }
    e->setAutoGain (seed % 2 == 0);
    e->prepare (48000.0, channels, 20000.0);

    Hash h;
    std::vector<double*> io ((size_t) channels);
    std::vector<const double*> sp (2), pp ((size_t) channels);
    for (int start = 0, call = 0; start < length; start += chunk, ++call)
    {
        const auto n = std::min (chunk, length - start);
        if (call % 9 == 4)
        {
            const auto b = (int) (rng() % (unsigned) bandCount);
            auto changed = bands[(size_t) b];
            switch (rng() % 5)
            {
                case 0: changed.gain = -10.0 + 20.0 * (rng() % 100) / 100.0; break;
                case 1: changed.frequency *= 1.5; break;
                case 2: changed.threshold -= 6.0; break;
                case 3: changed.slope = changed.slope == 12.0 ? 24.0 : 12.0; break;
                default: changed.enabled = ! changed.enabled; break;
            }
            bands[(size_t) b] = changed;
            e->setBand (b, changed);
        }
        for (int k = 0; k < channels; ++k)
        {
            io[(size_t) k] = input[(size_t) k].data() + start;
            pp[(size_t) k] = pre[(size_t) k].data() + start;
        }
        for (int k = 0; k < 2; ++k)
            sp[(size_t) k] = side[(size_t) k].data() + start;
        e->process (io.data(), channels, n, sp.data(), 2, call % 2 == 0 ? pp.data() : nullptr, channels, nullptr);
        for (int k = 0; k < channels; ++k)
            for (int i = 0; i < n; ++i)
                h.add (io[(size_t) k][i]);
        for (int b = 0; b < bandCount; ++b)
        {
            const auto d = e->diagnostics (b);
            h.add (d.detectorLevel);
            h.add (d.thresholdDb);
            h.add (d.dynamicGainDb);
        }
        h.add (e->autoGainDb());
    }
    return h.value;
}
} // namespace

TEST (EngineDynamicRegression, OutputAndDiagnosticsMatchStoredChecksums)
{
    struct Case
    {
        unsigned seed;
        int channels, bands, chunk;
        std::uint64_t expected;
    };
    const Case cases[] {
        { 1, 2, 24, 256, 0xccc45b7e28cfedb4ull }, { 2, 2, 9, 61, 0x6735529038bab175ull },  { 3, 2, 24, 1, 0xbea4ec42d448fb0cull },
        { 4, 1, 12, 128, 0xc510322ffd79e0c1ull }, { 5, 6, 16, 200, 0x2f6aa6d0ad594d93ull }, { 6, 2, 5, 32, 0xcfda956bea3ccf42ull },
        { 7, 2, 24, 256, 0x4f592475db917a00ull }, { 8, 2, 13, 100, 0x8f4008e5a847faf8ull }, { 9, 2, 24, 5, 0x9100df190221cbaeull },
        { 10, 2, 24, 256, 0x15b03a794e0edcb1ull }, { 11, 2, 24, 32, 0x1e45c74b8b1248f1ull },
        { 12, 2, 23, 77, 0x4659ff541e05c75bull },  { 13, 2, 24, 3, 0x082de4a66e87724dull },
        { 14, 2, 24, 256, 0x0002d9b9a33e24a1ull }, { 15, 2, 16, 64, 0x371c5791db2f1a79ull },
        { 16, 2, 24, 128, 0x3644d6bc4944665eull }, { 17, 2, 24, 256, 0x6028436512ef9ee5ull },
        { 18, 2, 20, 50, 0xb680c9ad31a19772ull },
    };
    const auto savedWide = lanes::wideLanes, savedWidest = lanes::widestLanes;
    for (const auto& c : cases)
        for (const auto width : { 2, 1, 0 }) // 512-bit, 256-bit and two-lane kernels where they exist
        {
            lanes::wideLanes = width > 0 && savedWide;
            lanes::widestLanes = width == 2 && savedWidest;
            EXPECT_EQ (session (c.seed, c.channels, c.bands, c.chunk), c.expected) << "seed " << c.seed << ", width " << width;
        }
    lanes::wideLanes = savedWide;
    lanes::widestLanes = savedWidest;
}

namespace
{
// A session of alike dynamic stereo bands whose settings, membership and layout change between blocks of
// every size, with hostile samples and a side-chain; returns the output and the diagnostics of every block
// and counts the blocks that begin with dynamic groups held over from the block before. width < 0 picks a
// kernel width at random for every block.
std::vector<double> heldGroupSession (unsigned seed, int channels, int width, int& heldBlocks)
{
    std::mt19937 rng (seed);
    std::mt19937 widths (seed + 100);
    std::mt19937 harsh (seed + 200);
    const auto pick = [&rng] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
    std::normal_distribution<double> noise (0.0, 0.25);
    const double hostile[] { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e306, -1e306, -0.0,
                             4e-320, 1e-30 };

    auto e = makeEngine();
    constexpr int bandCount = 24;
    std::vector<Band> bands;
    for (int b = 0; b < bandCount; ++b)
    {
        auto x = alikeBand (rng, b, seed);
        x.threshold = -40.0 + 30.0 * (pick (0, 99) / 100.0);
        if (channels == 3)
            x.speakers = 0x3; // a stereo pair within three channels
        bands.push_back (x);
        e->setBand (b, x);
    }
    e->prepare (48000.0, channels, 20000.0);

    const auto savedWide = lanes::wideLanes, savedWidest = lanes::widestLanes;
    std::vector<double> record;
    heldBlocks = 0;
    for (int block = 0; block < 160; ++block)
    {
        // Most blocks change something: a threshold or range (the groups stay), a gain or frequency (new
        // coefficients), or the membership and layout (enabled, dynamics, detector, model, slope, routing,
        // side-chain, speakers).
        for (int changes = pick (0, 2); changes > 0; --changes)
        {
            const auto b = pick (0, bandCount - 1);
            auto& x = bands[(size_t) b];
            switch (pick (0, 11))
            {
                case 0: x.threshold = -60.0 + 50.0 * (pick (0, 99) / 100.0); break;
                case 1: x.range = -12.0 + 18.0 * (pick (0, 99) / 100.0); break;
                case 2: x.gain = -12.0 + 24.0 * (pick (0, 99) / 100.0); break;
                case 3: x.frequency = 40.0 * std::pow (400.0, pick (0, 99) / 100.0); break;
                case 4: x.enabled = ! x.enabled; break;
                case 5: x.dynamic = ! x.dynamic; break;
                case 6: x.detectorMode = pick (0, 3); break;
                case 7: x.model = 1 - x.model; break;
                case 8: x.slope = x.slope == 12.0 ? 36.0 : 12.0; break;
                case 9: x.routing = pick (0, 2) == 0 ? routingMid : routingStereo; break;
                case 10: x.external = ! x.external; break;
                default: x.speakers = pick (0, 2) == 0 ? 0xffff : pick (0, 1) == 0 ? 0x1 : 0x3; break;
            }
            e->setBand (b, x);
        }
        if (pick (0, 9) == 0)
            e->reset();

        const auto w = width >= 0 ? width : (int) (widths() % 3);
        lanes::wideLanes = w > 0 && savedWide;
        lanes::widestLanes = w == 2 && savedWidest;
        if (DspEngineInspector::heldBands (*e) != 0)
            ++heldBlocks;

        const auto n = pick (0, 3) == 0 ? pick (1, 40) : pick (41, 700);
        Signal io ((size_t) channels, std::vector<double> ((size_t) n)), side (2, std::vector<double> ((size_t) n));
        const auto quiet = pick (0, 7) == 0;
        for (auto* signal : { &io, &side })
            for (auto& ch : *signal)
                for (auto& v : ch)
                    v = quiet ? 0.0 : pick (0, 299) == 0 ? hostile[pick (0, 6)] : noise (rng);
        // Drawn apart from the rest: some blocks whisper (states fall below the flush level), some carry a
        // sample near the largest double (states overflow).
        const auto extra = [&harsh] (int n) { return (int) (harsh() % (unsigned) n); };
        if (extra (6) == 0)
            for (auto& ch : io)
                for (auto& v : ch)
                    v *= 1e-27;
        if (extra (6) == 0)
            io[(size_t) extra (channels)][(size_t) extra (n)] = extra (2) == 0 ? 1.7e308 : -1.7e308;
        std::vector<double*> ptr;
        for (auto& ch : io)
            ptr.push_back (ch.data());
        const double* sidePtr[] { side[0].data(), side[1].data() };
        const auto pre = pick (0, 1) == 0;
        std::vector<const double*> prePtr (ptr.begin(), ptr.end());
        e->process (ptr.data(), channels, n, sidePtr, 2, pre ? prePtr.data() : nullptr, channels, nullptr);

        for (const auto& ch : io)
            record.insert (record.end(), ch.begin(), ch.end());
        for (int b = 0; b < bandCount; ++b)
        {
            const auto d = e->diagnostics (b);
            record.insert (record.end(), { d.detectorLevel, d.thresholdDb, d.dynamicGainDb, DspEngineInspector::runtime (*e, b).fade });
        }
    }
    lanes::wideLanes = savedWide;
    lanes::widestLanes = savedWidest;
    return record;
}
} // namespace

// Dynamic groups keep their filter and detector states from one control period and block to the next
// while their members and layout stay; every change of settings, membership, layout or kernel width must
// still give the bits of the plain per-band path, output and diagnostics alike.
TEST (EngineDynamicRegression, HeldDynamicGroupsGiveThePlainPathsBits)
{
    lanes::countPeriods = true;
    for (const auto channels : { 2, 1, 3 })
    {
        const auto kept = lanes::quadPeriodsKept.load(), redone = lanes::quadPeriodsRedone.load();
        const auto twinKept = lanes::twinPeriodsKept.load(), twinRedone = lanes::twinPeriodsRedone.load();
        for (const unsigned seed : { 12u, 15u, 17u })
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, seed " << seed);
            int held = 0;
            const auto plain = heldGroupSession (seed, channels, 0, held);
            EXPECT_EQ (held, 0);
            for (const auto width : { 2, 1, -1 })
            {
                const auto fast = heldGroupSession (seed, channels, width, held);
                // The held groups are what this test is about: most blocks must begin with some.
                if (channels > 1 && lanes::wideLanes)
                {
                    EXPECT_GT (held, width < 0 ? 20 : 40) << "width " << width;
                }
                ASSERT_EQ (fast.size(), plain.size());
                for (size_t i = 0; i < fast.size(); ++i)
                    ASSERT_EQ (std::memcmp (&fast[i], &plain[i], sizeof (double)), 0)
                        << "width " << width << " at " << i << ": " << fast[i] << " vs " << plain[i];
            }
        }
        // The 512-bit kernel runs most periods without its per-step checks and keeps them; overflowing
        // samples, whispers and silence make it run some again with the checks.
        if (channels > 1 && lanes::widestLanes)
        {
            EXPECT_GT (lanes::quadPeriodsKept.load() - kept, 100u);
            EXPECT_GT (lanes::quadPeriodsRedone.load() - redone, 10u);
        }
        // So does the 256-bit kernel (width 1 and some blocks of width -1).
        if (channels > 1 && lanes::wideLanes)
        {
            EXPECT_GT (lanes::twinPeriodsKept.load() - twinKept, 500u);
            EXPECT_GT (lanes::twinPeriodsRedone.load() - twinRedone, 20u);
        }
    }
    lanes::countPeriods = false;
}

namespace
{
// Twenty-four alike dynamic stereo Bells whose settings stay (so their envelopes settle and the 512-bit
// kernel may skip its per-step checks), fed blocks of noise, whispers (states below the flush level),
// silence and overflowing samples; returns the output and the diagnostics of every block and adds what
// the processing calls allocated to allocations.
std::vector<double> harshBlocksSession (int detectorMode, int model, int width, std::size_t& allocations)
{
    std::mt19937 rng (41u + (unsigned) (detectorMode * 2 + model));
    const auto pick = [&rng] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
    std::normal_distribution<double> noise (0.0, 0.25);

    auto e = makeEngine();
    constexpr int bandCount = 24;
    for (int b = 0; b < bandCount; ++b)
    {
        auto x = alikeBand (rng, b, 12u);
        x.detectorMode = detectorMode;
        x.model = model;
        x.attack = 0.5 + 5.0 * (pick (0, 99) / 100.0);
        x.release = 5.0 + 50.0 * (pick (0, 99) / 100.0);
        e->setBand (b, x);
    }
    e->prepare (48000.0, 2, 20000.0);

    const auto savedWide = lanes::wideLanes, savedWidest = lanes::widestLanes;
    lanes::wideLanes = width > 0 && savedWide;
    lanes::widestLanes = width == 2 && savedWidest;
    std::vector<double> record;
    for (int block = 0; block < 240; ++block)
    {
        const auto kind = pick (0, 9); // 0 silent, 1 whisper, 2 an overflowing sample, else noise
        // Some silences outlast the envelope's silent time while the filters still ring.
        const auto n = kind == 0 && pick (0, 2) == 0 ? 6000 : pick (1, 600);
        Signal io (2, std::vector<double> ((size_t) n));
        for (auto& ch : io)
            for (auto& v : ch)
                v = kind == 0 ? 0.0 : noise (rng) * (kind == 1 ? 1e-27 : 1.0);
        if (kind == 2)
            io[(size_t) pick (0, 1)][(size_t) pick (0, n - 1)] = pick (0, 1) == 0 ? 1.7e308 : -1.7e308;
        double* ptr[] { io[0].data(), io[1].data() };
        const double* prePtr[] { io[0].data(), io[1].data() };
        {
            harlune::test::AllocationCounter counter;
            e->process (ptr, 2, n, nullptr, 0, model == modelRevised1 ? prePtr : nullptr, 2, nullptr);
            allocations += counter.count();
        }

        recordBlock (record, io, *e, bandCount);
    }
    lanes::wideLanes = savedWide;
    lanes::widestLanes = savedWidest;
    return record;
}
} // namespace

// Periods the 512-bit and the 256-bit kernels ran without their per-step checks are kept only when the
// checks would have changed nothing; otherwise they run again with them. Either way the bits are the
// plain path's, and nothing allocates.
TEST (EngineDynamicRegression, UncheckedPeriodsGiveThePlainPathsBitsThroughHarshBlocks)
{
    std::size_t allocations = 0;
    lanes::countPeriods = true;
    const auto kept = lanes::octPeriodsKept.load(), redone = lanes::octPeriodsRedone.load();
    const auto twinKept = lanes::twinPeriodsKept.load(), twinRedone = lanes::twinPeriodsRedone.load();
    for (const auto& [detector, model] : { std::pair { detectorBand, modelLegacy05 }, std::pair { detectorBand, modelRevised1 },
                                           std::pair { detectorCutoffs, modelLegacy05 } })
    {
        SCOPED_TRACE (testing::Message() << "detector " << detector << ", model " << model);
        const auto plain = harshBlocksSession (detector, model, 0, allocations);
        for (const auto width : { 1, 2 })
        {
            if (width == 2 && ! lanes::widestLanes)
                continue; // the 256-bit run already was the widest
            const auto fast = harshBlocksSession (detector, model, width, allocations);
            ASSERT_EQ (fast.size(), plain.size());
            for (size_t i = 0; i < fast.size(); ++i)
                ASSERT_EQ (std::memcmp (&fast[i], &plain[i], sizeof (double)), 0)
                    << "width " << width << " at " << i << ": " << fast[i] << " vs " << plain[i];
        }
    }
    if (lanes::widestLanes)
    {
        EXPECT_GT (lanes::octPeriodsKept.load() - kept, 1000u);
        EXPECT_GT (lanes::octPeriodsRedone.load() - redone, 30u);
    }
    if (lanes::wideLanes)
    {
        EXPECT_GT (lanes::twinPeriodsKept.load() - twinKept, 10000u);
        EXPECT_GT (lanes::twinPeriodsRedone.load() - twinRedone, 300u);
    }
    EXPECT_EQ (allocations, 0u);
    lanes::countPeriods = false;
}

namespace
{
// Four dynamic stereo Bells (one group of the 256-bit kernel) hear noise, then `gap` samples of silence,
// then noise again; returns the output, the detector levels and the thresholds of every block of 64.
std::vector<double> silentGapSession (int gap, bool wide)
{
    std::mt19937 rng (77u);
    std::normal_distribution<double> noise (0.0, 0.25);
    auto e = makeEngine();
    for (int b = 0; b < 4; ++b)
    {
        auto x = dsptest::band (shapeBell, 300.0 * (b + 1), b % 2 == 0 ? 6.0 : -6.0, 1.0);
        x.dynamic = true;
        x.threshold = -40.0;
        x.range = -9.0;
        x.attack = 1.0;
        x.release = 30.0;
        x.thresholdAuto = true; // the reference level sets the threshold
        e->setBand (b, x);
    }
    e->prepare (48000.0, 2, 20000.0);

    const auto savedWide = lanes::wideLanes, savedWidest = lanes::widestLanes;
    lanes::wideLanes = wide && savedWide;
    lanes::widestLanes = false;
    std::vector<double> record;
    const auto total = 2000 + gap + 2000;
    for (int start = 0; start < total; start += 64)
    {
        const auto n = std::min (64, total - start);
        Signal io (2, std::vector<double> ((size_t) n));
        for (auto& ch : io)
            for (int i = 0; i < n; ++i)
                ch[(size_t) i] = start + i >= 2000 && start + i < 2000 + gap ? 0.0 : noise (rng);
        double* ptr[] { io[0].data(), io[1].data() };
        e->process (ptr, 2, n, nullptr, 0, nullptr, 2, nullptr);
        for (const auto& ch : io)
            record.insert (record.end(), ch.begin(), ch.end());
        for (int b = 0; b < 4; ++b)
            record.insert (record.end(), { e->diagnostics (b).detectorLevel, e->diagnostics (b).thresholdDb });
    }
    lanes::wideLanes = savedWide;
    lanes::widestLanes = savedWidest;
    return record;
}
} // namespace

// The unchecked 256-bit periods take every detector level above the quiet limit for granted. While a
// detector rings down through that limit its count of quiet samples must still run as in the plain path:
// signal that comes back just after the envelopes gave up their reference (and so their automatic
// thresholds snap to the new level) must give the plain path's bits, at many offsets.
TEST (EngineDynamicRegression, SilencesEndingAsTheReferenceLapsesGiveThePlainPathsBits)
{
    lanes::countPeriods = true;
    const auto twinKept = lanes::twinPeriodsKept.load(), twinRedone = lanes::twinPeriodsRedone.load();
    for (int gap = 5500; gap < 6500; gap += 20)
    {
        const auto plain = silentGapSession (gap, false), fast = silentGapSession (gap, true);
        ASSERT_EQ (fast.size(), plain.size());
        for (size_t i = 0; i < fast.size(); ++i)
            ASSERT_EQ (std::memcmp (&fast[i], &plain[i], sizeof (double)), 0) << "gap " << gap << " at " << i;
    }
    if (lanes::wideLanes)
    {
        EXPECT_GT (lanes::twinPeriodsKept.load() - twinKept, 1000u);
        EXPECT_GT (lanes::twinPeriodsRedone.load() - twinRedone, 1000u);
    }
    lanes::countPeriods = false;
}

namespace
{
// Eight dynamic stereo Bells (two pipelines of the 256-bit kernel) with band-pass or high- and low-pass
// detectors, fed stretches of noise at levels that steer the unchecked periods through each tier, in blocks
// of every size: moderate (the bit test passes), loud (filter states of 2 and more fail it; the least
// magnitude passes), a long silence (the states ring down through 2^-63 and 1e-25), a murmur whose states
// lie between those bounds, one at the flush level. The revised model's detectors hear a signal of their own,
// mostly moderate, so that the filters' states decide, and for longer than the envelope's silent time a
// murmur whose levels lie below 1e-10 (the reference lapses; odd bands take their thresholds from it).
// Returns the output and the diagnostics of every block.
std::vector<double> tierSession (int detectorMode, int model, bool wide)
{
    std::mt19937 rng (91u + (unsigned) (detectorMode * 2 + model));
    std::normal_distribution<double> noise (0.0, 1.0);
    auto e = makeEngine();
    for (int b = 0; b < 8; ++b)
    {
        auto x = dsptest::band (shapeBell, 60.0 * std::pow (2.0, b), b % 2 == 0 ? 9.0 : -6.0, 0.7 + 0.3 * b);
        x.dynamic = true;
        x.threshold = -50.0;
        x.range = -9.0;
        x.attack = 0.5 + b;
        x.release = 10.0 + 5.0 * b;
        x.detectorMode = detectorMode;
        x.model = model;
        x.thresholdAuto = b % 2 == 1;
        e->setBand (b, x);
    }
    e->prepare (48000.0, 2, 20000.0);

    const auto savedWide = lanes::wideLanes, savedWidest = lanes::widestLanes;
    lanes::wideLanes = wide && savedWide;
    lanes::widestLanes = false;
    struct Stretch
    {
        double scale, detectorScale;
        int length;
    };
    const Stretch stretches[] { { 0.1, 0.2, 3000 },   { 20.0, 0.2, 3000 }, { 0.1, 0.2, 3000 },    { 0.0, 0.2, 16000 },
                                { 1e-21, 0.2, 4000 }, { 1e-26, 0.2, 4000 }, { 0.1, 3e-13, 7000 }, { 0.1, 0.2, 3000 } };
    std::vector<double> record;
    for (const auto& stretch : stretches)
        for (int done = 0; done < stretch.length;)
        {
            const auto n = std::min (stretch.length - done, std::uniform_int_distribution<int> (1, 900) (rng));
            done += n;
            Signal io (2, std::vector<double> ((size_t) n)), pre (2, std::vector<double> ((size_t) n));
            for (auto& ch : io)
                for (auto& v : ch)
                    v = noise (rng) * stretch.scale;
            for (auto& ch : pre)
                for (auto& v : ch)
                    v = noise (rng) * stretch.detectorScale;
            double* ptr[] { io[0].data(), io[1].data() };
            const double* prePtr[] { pre[0].data(), pre[1].data() };
            e->process (ptr, 2, n, nullptr, 0, model == modelRevised1 ? prePtr : nullptr, 2, nullptr);
            recordBlock (record, io, *e, 8);
        }
    lanes::wideLanes = savedWide;
    lanes::widestLanes = savedWidest;
    return record;
}
} // namespace

// The 256-bit kernel's unchecked periods first try the bit test, then the exact least magnitude, then every
// check: each tier, and each way from one to the next, must give the plain path's bits.
TEST (EngineDynamicRegression, EachTierOfTheUncheckedPeriodsGivesThePlainPathsBits)
{
    lanes::countPeriods = true;
    const auto kept = lanes::twinPeriodsKept.load(), redone = lanes::twinPeriodsRedone.load();
    const auto bitKept = lanes::twinBitPeriodsKept.load(), bitRedone = lanes::twinBitPeriodsRedone.load();
    for (const auto& [detector, model] : { std::pair { detectorBand, modelLegacy05 }, std::pair { detectorCustom, modelRevised1 },
                                           std::pair { detectorCutoffs, modelLegacy05 } })
    {
        SCOPED_TRACE (testing::Message() << "detector " << detector << ", model " << model);
        const auto plain = tierSession (detector, model, false), fast = tierSession (detector, model, true);
        ASSERT_EQ (fast.size(), plain.size());
        for (size_t i = 0; i < fast.size(); ++i)
            ASSERT_EQ (std::memcmp (&fast[i], &plain[i], sizeof (double)), 0) << "at " << i << ": " << fast[i] << " vs " << plain[i];
    }
    if (lanes::wideLanes)
    {
        const auto bitsKept = lanes::twinBitPeriodsKept.load() - bitKept;
        EXPECT_GT (bitsKept, 1000u);
        EXPECT_GT (lanes::twinBitPeriodsRedone.load() - bitRedone, 30u);
        EXPECT_GT (lanes::twinPeriodsKept.load() - kept - bitsKept, 300u); // kept by the least magnitude
        EXPECT_GT (lanes::twinPeriodsRedone.load() - redone, 30u);
    }
    lanes::countPeriods = false;
}

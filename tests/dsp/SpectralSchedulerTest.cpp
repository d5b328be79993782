#include "dsp/spectral/SpectralProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace
{
using cadra::Band;
using cadra::SpectralProcessor;
using Channels = std::vector<std::vector<double>>;

constexpr int stateRebuild = 5;
constexpr int hop = SpectralProcessor::hopSize;
constexpr std::uint64_t unlimited = std::uint64_t { 1 } << 40;

Band randomBand (std::mt19937& rng, int channels)
{
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    auto pick = [&] (double lo, double hi) { return lo + (hi - lo) * unit (rng); };

    Band b;
    b.used = unit (rng) < 0.9;
    b.enabled = unit (rng) < 0.8;
    b.spectral = unit (rng) < 0.7;
    b.shape = (int) (unit (rng) * 10);
    b.frequency = 20.0 * std::pow (1000.0, unit (rng));
    b.gain = pick (-15.0, 15.0);
    b.q = pick (0.3, 6.0);
    b.slope = 6.0 * (1 + (int) (unit (rng) * 8));
    b.slopeFree = unit (rng) < 0.2;
    b.dynamic = unit (rng) < 0.6;
    b.dynamicAuto = unit (rng) < 0.3;
    b.thresholdAuto = unit (rng) < 0.2;
    b.threshold = pick (-60.0, -10.0);
    b.thresholdOffset = pick (-6.0, 6.0);
    b.range = pick (-12.0, 12.0);
    b.attack = pick (1.0, 50.0);
    b.release = pick (20.0, 300.0);
    b.routing = (int) (unit (rng) * 5);
    b.external = unit (rng) < 0.3;
    b.detectorMode = (int) (unit (rng) * 4);
    b.detectorFrequency = 50.0 * std::pow (200.0, unit (rng));
    b.detectorLow = pick (10.0, 2000.0);
    b.detectorHigh = pick (1000.0, 20000.0);
    b.spectralDensity = unit (rng);
    b.spectralTilt = unit (rng) < 0.3;
    b.speakers = unit (rng) < 0.7 ? 0xffff : (int) (unit (rng) * (1 << channels));
    b.model = unit (rng) < 0.5 ? cadra::modelRevised1 : cadra::modelLegacy05;
    b.timingPercent = unit (rng) < 0.3;
    b.attackSpeed = unit (rng);
    b.releaseSpeed = unit (rng);
    return b;
}

struct Pair
{
    SpectralProcessor scheduled, reference;

    void prepare (double rate, int channels)
    {
        ASSERT_TRUE (scheduled.prepare (rate, channels));
        ASSERT_TRUE (reference.prepare (rate, channels));
        reference.overrideWorkBudget (unlimited); // whole frames, computed on the frame's first sample
    }
    void setBand (int index, const Band& band)
    {
        scheduled.setBand (index, band);
        reference.setBand (index, band);
    }
};

// Whether a change to this band, made now, reaches both engines in the same frame: the reference has
// finished its frame, so the scheduled engine must be idle, past the band, or rebuilding it (its
// tables come from the snapshot; the passes of this frame read the live record). After the last band
// the position names band 24.
bool changeLandsAlike (SpectralProcessor::WorkPosition at, int band, bool tablesOnly)
{
    if (at.state == 0)
        return true;
    if (at.state < stateRebuild)
        return false;
    return at.band > band || (tablesOnly && at.band == band && at.state == stateRebuild);
}

// One randomised session: main and side-chain channel counts and the random seed.
struct Session
{
    int channels, sideChannels;
    unsigned seed;
};
} // namespace

TEST (SpectralScheduler, ScheduledFramesEqualWholeFramesWithBandChangesMidFrame)
{
    for (const auto setup : { Session { 2, 2, 1 }, Session { 1, 1, 2 }, Session { 3, 1, 3 }, Session { 2, 0, 4 } })
    {
        SCOPED_TRACE (setup.seed);
        std::mt19937 rng (setup.seed);
        std::uniform_real_distribution<double> unit (0.0, 1.0);

        Pair engines;
        engines.prepare (48000.0, setup.channels);
        std::vector<Band> current;
        for (int b = 0; b < SpectralProcessor::numBands; ++b)
        {
            current.push_back (randomBand (rng, setup.channels));
            engines.setBand (b, current.back());
        }

        const int length = 40 * hop;
        Channels in (setup.channels, std::vector<double> (length)), side (setup.sideChannels, std::vector<double> (length));
        for (auto* set : { &in, &side })
            for (auto& c : *set)
                for (int i = 0; i < length; ++i)
                    c[(size_t) i] = 0.3 * std::sin (0.01 * i * (1 + set->size())) * (1.0 + unit (rng)) + 0.2 * (unit (rng) - 0.5);
        auto out = in, outReference = in;

        int changes = 0;
        for (int start = 0; start < length;)
        {
            const int n = std::min (1 + (int) (unit (rng) * 48), length - start);
            std::vector<double*> io, ioReference;
            std::vector<const double*> sc;
            for (int c = 0; c < setup.channels; ++c)
            {
                io.push_back (out[(size_t) c].data() + start);
                ioReference.push_back (outReference[(size_t) c].data() + start);
            }
            for (auto& c : side)
                sc.push_back (c.data() + start);
            engines.scheduled.process (io.data(), setup.channels, n, sc.data(), setup.sideChannels, false);
            engines.reference.process (ioReference.data(), setup.channels, n, sc.data(), setup.sideChannels, false);
            start += n;

            // Now and then change a band where the change reaches both engines in the same frame.
            if (unit (rng) < 0.3)
            {
                const auto at = engines.scheduled.workPosition();
                int b = (int) (unit (rng) * SpectralProcessor::numBands);
                bool tablesOnly = unit (rng) < 0.5;
                if (at.state == stateRebuild && unit (rng) < 0.7)
                {
                    b = at.band; // a change in the middle of the band's own rebuild
                    tablesOnly = true;
                }
                if (changeLandsAlike (engines.scheduled.workPosition(), b, tablesOnly))
                {
                    auto band = randomBand (rng, setup.channels);
                    if (tablesOnly)
                    {
                        // Keep everything the passes read; move only what the tables alone are built from.
                        const auto moved = band;
                        band = current[(size_t) b];
                        band.gain = moved.gain;
                        band.slope = moved.slope;
                        band.detectorFrequency = moved.detectorFrequency;
                    }
                    current[(size_t) b] = band;
                    engines.setBand (b, band);
                    ++changes;
                }
            }
        }

        EXPECT_GT (changes, 20);
        EXPECT_EQ (out, outReference);
        EXPECT_NE (out, in);
    }
}

namespace
{
// Runs one sample at a time and reports, for every frame, how many samples its work took; calls
// beforeSample (with the sample index) first so a test can change settings between samples.
std::vector<int> frameDurations (SpectralProcessor& engine, int channels, int sideChannels, int samples,
                                 const std::function<void (int)>& beforeSample = {})
{
    std::mt19937 rng (99);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> frame ((size_t) channels), sideFrame ((size_t) std::max (sideChannels, 1));
    std::vector<double*> io;
    std::vector<const double*> side;
    for (auto& v : frame)
        io.push_back (&v);
    for (auto& v : sideFrame)
        side.push_back (&v);

    std::vector<int> durations;
    int running = -1;
    for (int i = 0; i < samples; ++i)
    {
        if (beforeSample)
            beforeSample (i);
        for (auto& v : frame)
            v = dist (rng);
        for (auto& v : sideFrame)
            v = dist (rng);
        engine.process (io.data(), channels, 1, side.data(), sideChannels, false);

        const bool busy = engine.workPosition().state != 0;
        if (running >= 0)
        {
            ++running;
            if (! busy)
            {
                durations.push_back (running);
                running = -1;
            }
        }
        if (busy && running < 0 && (i + 1) % hop == 0)
            running = 0; // a frame started after this sample
    }
    return durations;
}

Band dynamicBand (int index)
{
    Band b;
    b.used = b.enabled = b.spectral = true;
    b.shape = index % 2 == 0 ? cadra::shapeBell : cadra::shapeFlatTilt;
    b.frequency = 40.0 * std::pow (1.3, index);
    b.gain = 3.0;
    b.slopeFree = true; // sixteen sections per response: the dearest rebuild
    b.slope = 42.0;
    b.dynamic = true;
    b.external = true;
    b.detectorMode = cadra::detectorCustom;
    b.spectralTilt = true;
    b.threshold = -40.0;
    return b;
}
} // namespace

TEST (SpectralScheduler, WorstFrameFinishesWithinTheHop)
{
    for (const int channels : { 1, 2, 16 })
    {
        SCOPED_TRACE (channels);
        SpectralProcessor engine;
        ASSERT_TRUE (engine.prepare (48000.0, channels));
        for (int b = 0; b < SpectralProcessor::numBands; ++b)
            engine.setBand (b, dynamicBand (b));

        // A new gain scale at every frame start keeps all 24 bands rebuilding.
        int rebuildsSeen = 0;
        const auto durations = frameDurations (engine, channels, std::max (channels, 2), 6 * hop, [&] (int i) {
            if (i % hop == 0)
                engine.setGainScale (i % (2 * hop) == 0 ? 0.5 : 1.0);
            const auto at = engine.workPosition();
            rebuildsSeen += at.state == stateRebuild && at.band == SpectralProcessor::numBands - 1;
        });

        ASSERT_GE (durations.size(), 4u);
        for (const int d : durations)
            EXPECT_LE (d, 496); // about 480 in practice: the budget is sized for this frame
        EXPECT_GT (rebuildsSeen, 4 * 4); // the last band's rebuild spans several samples in every frame
    }
}

TEST (SpectralScheduler, ABandChangedDuringItsRebuildIsRebuiltInTheNextFrame)
{
    SpectralProcessor engine;
    ASSERT_TRUE (engine.prepare (48000.0, 2));
    for (const int b : { 0, 1, 2 })
        engine.setBand (b, dynamicBand (b));

    std::vector<std::vector<int>> rebuiltPerFrame;
    bool changed = false;
    frameDurations (engine, 2, 0, 4 * hop, [&] (int i) {
        if (i % hop == 0)
            rebuiltPerFrame.emplace_back();
        const auto at = engine.workPosition();
        if (at.state != stateRebuild)
            return;
        auto& seen = rebuiltPerFrame.back();
        if (seen.empty() || seen.back() != at.band)
            seen.push_back (at.band);
        if (at.band == 1 && ! changed)
        {
            auto band = dynamicBand (1);
            band.gain = -4.0;
            engine.setBand (1, band);
            changed = true;
        }
    });

    ASSERT_EQ (rebuiltPerFrame.size(), 4u);
    EXPECT_TRUE (rebuiltPerFrame[0].empty()); // no frame before the first hop
    EXPECT_EQ (rebuiltPerFrame[1], (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (rebuiltPerFrame[2], (std::vector<int> { 1 }));
    EXPECT_TRUE (rebuiltPerFrame[3].empty());
}

TEST (SpectralScheduler, OnlyTableFieldsAndNewGainScalesScheduleARebuild)
{
    struct Case
    {
        const char* name;
        std::function<void (Band&)> change;
        bool rebuilds;
    };
    const Case cases[] = {
        { "same band", [] (Band&) {}, false },
        { "threshold and range", [] (Band& b) { b.threshold = -10.0; b.range = 9.0; }, false },
        { "routing, times, density", [] (Band& b) { b.routing = cadra::routingMid; b.attack = 3.0; b.spectralDensity = 0.9; }, false },
        { "q", [] (Band& b) { b.q = 3.0; }, true },
        { "detector frequency", [] (Band& b) { b.detectorFrequency = 300.0; }, true },
        { "model", [] (Band& b) { b.model = cadra::modelRevised1; }, true },
        { "gain rewritten with its own value", [] (Band& b) { b.gain = 3.0; }, false },
        { "gain", [] (Band& b) { b.gain = 2.5; }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SpectralProcessor engine;
        ASSERT_TRUE (engine.prepare (48000.0, 2));
        const auto band = dynamicBand (4);
        engine.setBand (4, band);

        bool rebuilt = false;
        frameDurations (engine, 2, 0, 3 * hop, [&] (int i) {
            if (i == 2 * hop - 10)
            {
                auto changed = band;
                c.change (changed);
                engine.setBand (4, changed);
            }
            rebuilt = rebuilt || (i > 2 * hop && engine.workPosition().state == stateRebuild);
        });
        EXPECT_EQ (rebuilt, c.rebuilds);
    }

    // The gain scale is sanitised first; an unchanged result schedules nothing.
    struct ScaleCase
    {
        double scale;
        bool rebuilds;
    };
    for (const auto s : { ScaleCase { 1.0, false }, ScaleCase { std::nan (""), false }, ScaleCase { 1.5, true },
                          ScaleCase { -1.0, true } })
    {
        SpectralProcessor engine;
        ASSERT_TRUE (engine.prepare (48000.0, 2));
        engine.setBand (4, dynamicBand (4));
        bool rebuilt = false;
        frameDurations (engine, 2, 0, 3 * hop, [&] (int i) {
            if (i == 2 * hop - 10)
                engine.setGainScale (s.scale);
            rebuilt = rebuilt || (i > 2 * hop && engine.workPosition().state == stateRebuild);
        });
        EXPECT_EQ (rebuilt, s.rebuilds) << s.scale;
    }
}

// The default form keeps each band's final gains and combines them into one product per bin; the
// reference form multiplies every band into the spectra in turn and detects every band each frame.
// Over a long session with bands moving, switching on and off, dynamics starting and stopping and a
// side-chain that comes and goes, both must agree to rounding (1e-12 of the signal level), also for an
// engine that switches between the two forms now and then.
TEST (SpectralScheduler, DefaultFormAgreesWithTheReferenceFormOverALongSession)
{
    for (const auto setup : { Session { 2, 2, 11 }, Session { 1, 1, 12 }, Session { 3, 1, 13 }, Session { 2, 0, 14 } })
    {
        SCOPED_TRACE (setup.seed);
        std::mt19937 rng (setup.seed);
        std::uniform_real_distribution<double> unit (0.0, 1.0);

        // Whole frames on their first sample, so a change between calls lands alike in both forms.
        SpectralProcessor fast, plain, switching;
        for (auto* e : { &fast, &plain, &switching })
        {
            ASSERT_TRUE (e->prepare (48000.0, setup.channels));
            e->overrideWorkBudget (unlimited);
        }
        plain.usePlainPath (true);

        std::vector<Band> current;
        auto set = [&] (int b, const Band& band) {
            current[(size_t) b] = band;
            for (auto* e : { &fast, &plain, &switching })
                e->setBand (b, band);
        };
        for (int b = 0; b < SpectralProcessor::numBands; ++b)
        {
            current.push_back ({});
            auto band = randomBand (rng, setup.channels);
            band.dynamic = b % 3 == 0 && band.dynamic; // mostly static bands, as a typical session has
            set (b, band);
        }

        const int length = 600 * hop;
        Channels in (setup.channels, std::vector<double> (length)), side (setup.sideChannels, std::vector<double> (length));
        for (int i = 0; i < length; ++i)
        {
            const double swell = 0.5 + 0.5 * std::sin (2e-4 * i); // levels that cross the thresholds
            for (auto& c : in)
                c[(size_t) i] = swell * (0.4 * std::sin (0.013 * i) + 0.3 * (unit (rng) - 0.5));
            for (auto& c : side)
                c[(size_t) i] = (i / 20000) % 2 == 0 ? 0.0 : 0.8 * (unit (rng) - 0.5); // side-chain on and off
        }
        auto out = in, outPlain = in, outSwitching = in;

        for (int start = 0; start < length;)
        {
            const int n = std::min (1 + (int) (unit (rng) * 700), length - start);
            std::vector<double*> io, ioPlain, ioSwitching;
            std::vector<const double*> sc;
            for (int c = 0; c < setup.channels; ++c)
            {
                io.push_back (out[(size_t) c].data() + start);
                ioPlain.push_back (outPlain[(size_t) c].data() + start);
                ioSwitching.push_back (outSwitching[(size_t) c].data() + start);
            }
            for (auto& c : side)
                sc.push_back (c.data() + start);
            fast.process (io.data(), setup.channels, n, sc.data(), setup.sideChannels, false);
            plain.process (ioPlain.data(), setup.channels, n, sc.data(), setup.sideChannels, false);
            switching.process (ioSwitching.data(), setup.channels, n, sc.data(), setup.sideChannels, false);
            if (unit (rng) < 0.05)
                switching.usePlainPath (unit (rng) < 0.5);
            start += n;

            const double what = unit (rng);
            const int b = (int) (unit (rng) * SpectralProcessor::numBands);
            auto band = current[(size_t) b];
            if (what < 0.3)
                band.frequency = std::clamp (band.frequency * (0.9 + 0.2 * unit (rng)), 20.0, 20000.0); // a moving band
            else if (what < 0.36)
                band.dynamic = ! band.dynamic;
            else if (what < 0.4)
                band.enabled = ! band.enabled;
            else if (what < 0.43)
                band.routing = (int) (unit (rng) * 5);
            else if (what < 0.45)
                band.external = ! band.external;
            else if (what < 0.47)
                band.spectralTilt = ! band.spectralTilt;
            else if (what < 0.48)
                band = randomBand (rng, setup.channels);
            else if (what < 0.49)
            {
                const double scale = unit (rng) < 0.5 ? 1.0 : 2.0 * unit (rng);
                for (auto* e : { &fast, &plain, &switching })
                    e->setGainScale (scale);
            }
            else if (what < 0.495)
            {
                for (auto* e : { &fast, &plain, &switching })
                    e->reset();
            }
            set (b, band);
        }

        for (int c = 0; c < setup.channels; ++c)
        {
            const auto& r = outPlain[(size_t) c];
            double level = 0.0, error = 0.0, switchingError = 0.0;
            for (size_t i = 0; i < r.size(); ++i)
            {
                level = std::max (level, std::abs (r[i]));
                error = std::max (error, std::abs (out[(size_t) c][i] - r[i]));
                switchingError = std::max (switchingError, std::abs (outSwitching[(size_t) c][i] - r[i]));
            }
            EXPECT_GT (level, 0.1);
            EXPECT_LE (error, 1e-12 * level) << "channel " << c;
            EXPECT_LE (switchingError, 1e-12 * level) << "channel " << c << ", switching forms";
        }
        EXPECT_NE (outPlain, in);
    }
}

// A band whose dynamics let go (here: switched off while pulling the level down) goes on releasing its
// gains; once they are back within rounding of 0 dB the band is static again and only its level
// statistics run, instead of a detect, trigger and apply pass every frame for as long as the release
// takes to reach the smallest double.
TEST (SpectralScheduler, ABandWhoseDynamicsLetGoBecomesStaticAgain)
{
    SpectralProcessor engine;
    ASSERT_TRUE (engine.prepare (48000.0, 2));
    auto band = dynamicBand (0);
    band.external = false;
    band.range = -12.0;
    band.release = 60.0;
    engine.setBand (0, band);
    engine.overrideWorkBudget (400); // every pass spans samples, so the position shows it

    const int second = 48000, off = second;
    int detectedBefore = 0, detectedLate = 0, staticLate = 0;
    frameDurations (engine, 2, 0, 6 * second, [&] (int i) {
        if (i == off)
        {
            band.dynamic = false;
            engine.setBand (0, band);
        }
        const auto at = engine.workPosition();
        if (at.band != 0)
            return;
        if (i < off)
            detectedBefore += at.state == 6;
        else if (i > 5 * second)
        {
            detectedLate += at.state == 6;
            staticLate += at.state == 14;
        }
    });
    EXPECT_GT (detectedBefore, 0);
    EXPECT_EQ (detectedLate, 0);
    EXPECT_GT (staticLate, 0);
}

// A band moved at every hop among static ones that all act alike on every channel: the default form
// keeps the product of the others' gains and multiplies the moving band's gains into it, the same
// factors in another order. It must stay within rounding of the reference form, also when another
// band changes now and then and when a different band starts moving.
TEST (SpectralScheduler, AMovingBandAmongStaticOnesAgreesWithTheReferenceForm)
{
    SpectralProcessor fast, plain;
    for (auto* e : { &fast, &plain })
    {
        ASSERT_TRUE (e->prepare (48000.0, 2));
        e->overrideWorkBudget (unlimited);
    }
    plain.usePlainPath (true);

    auto bell = [] (int b, double frequency) {
        Band x;
        x.used = x.enabled = x.spectral = true;
        x.shape = cadra::shapeBell;
        x.frequency = frequency;
        x.gain = b % 2 == 0 ? 4.0 : -3.0;
        x.q = 0.7 + 0.1 * (b % 5);
        return x;
    };
    for (int b = 0; b < SpectralProcessor::numBands; ++b)
        for (auto* e : { &fast, &plain })
            e->setBand (b, bell (b, 40.0 * std::pow (2.0, 0.4 * b)));

    const int hops = 300;
    std::mt19937 rng (21);
    std::uniform_real_distribution<double> unit (-0.5, 0.5);
    Channels in (2, std::vector<double> ((size_t) (hops * hop)));
    for (auto& c : in)
        for (auto& v : c)
            v = unit (rng);
    auto out = in, outPlain = in;

    for (int block = 0; block < hops; ++block)
    {
        const int moving = block < hops / 2 ? 5 : 17;
        const auto band = bell (moving, 600.0 * std::pow (2.0, std::sin (0.05 * block)));
        const auto other = bell (11, block % 40 < 20 ? 900.0 : 1100.0);
        for (auto* e : { &fast, &plain })
        {
            e->setBand (moving, band);
            e->setBand (11, other);
        }
        double* io[2] { out[0].data() + block * hop, out[1].data() + block * hop };
        double* ioPlain[2] { outPlain[0].data() + block * hop, outPlain[1].data() + block * hop };
        fast.process (io, 2, hop, nullptr, 0, false);
        plain.process (ioPlain, 2, hop, nullptr, 0, false);
    }

    for (int c = 0; c < 2; ++c)
    {
        double level = 0.0, error = 0.0;
        for (size_t i = 0; i < outPlain[(size_t) c].size(); ++i)
        {
            level = std::max (level, std::abs (outPlain[(size_t) c][i]));
            error = std::max (error, std::abs (out[(size_t) c][i] - outPlain[(size_t) c][i]));
        }
        EXPECT_GT (level, 0.1);
        EXPECT_LE (error, 1e-12 * level) << "channel " << c;
    }
    EXPECT_NE (outPlain, in);
}

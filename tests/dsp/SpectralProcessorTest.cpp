#include "dsp/eq/DspEngine.h"
#include "dsp/core/LanePair.h"
#include "dsp/spectral/SpectralProcessor.h"
#include "dsp/DspTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace
{
using cadra::Band;
using cadra::SpectralProcessor;
using Channels = std::vector<std::vector<double>>;
using dsptest::noise;

constexpr double pi = 3.14159265358979323846;
constexpr int delay = SpectralProcessor::delaySamples;

Band spectralBand (int shape, double frequency, double gain, double q = 1.0)
{
    Band b;
    b.used = b.enabled = b.spectral = true;
    b.shape = shape;
    b.frequency = frequency;
    b.gain = gain;
    b.q = q;
    return b;
}

// Processes in place in blocks of random length (1 to 700 samples), so block edges fall everywhere.
void run (SpectralProcessor& engine, Channels& io, unsigned seed, bool bypassed = false, Channels* side = nullptr)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> blockLength (1, 700);
    const int total = (int) io[0].size();
    std::vector<double*> pointers (io.size());
    std::vector<const double*> sidePointers (side != nullptr ? side->size() : 0);

    for (int start = 0; start < total;)
    {
        const int n = std::min (blockLength (rng), total - start);
        for (size_t c = 0; c < io.size(); ++c)
            pointers[c] = io[c].data() + start;
        for (size_t c = 0; c < sidePointers.size(); ++c)
            sidePointers[c] = (*side)[c].data() + start;
        engine.process (pointers.data(), (int) io.size(), n, side != nullptr ? sidePointers.data() : nullptr,
                        (int) sidePointers.size(), bypassed);
        start += n;
    }
}

bool isDelayedCopy (const Channels& out, const Channels& in)
{
    for (size_t c = 0; c < in.size(); ++c)
        for (size_t i = 0; i < in[c].size(); ++i)
        {
            const double expected = i < (size_t) delay ? 0.0 : in[c][i - (size_t) delay];
            if (std::memcmp (&out[c][i], &expected, sizeof (double)) != 0)
            {
                ADD_FAILURE() << "channel " << c << " sample " << i << ": " << out[c][i] << " instead of " << expected;
                return false;
            }
        }
    return true;
}

// Complex amplitude of bin k over the last 2048 samples of a signal.
std::complex<double> binAmplitude (const std::vector<double>& x, int k)
{
    const size_t n = 2048, start = x.size() - n;
    std::complex<double> sum;
    for (size_t i = 0; i < n; ++i)
        sum += x[start + i] * std::polar (1.0, -2.0 * pi * (double) k * (double) i / (double) n);
    return sum * (2.0 / (double) n);
}
} // namespace

//==============================================================================
TEST (SpectralProcessor, PrepareRefusesUnsupportedFormatsAndKeepsTheEngineInForce)
{
    SpectralProcessor engine;
    EXPECT_FALSE (engine.prepare (48000.0, 0));
    EXPECT_FALSE (engine.isPrepared());

    // Unprepared: audio passes untouched.
    auto io = noise (2, 600, 0.5, 1);
    const auto input = io;
    run (engine, io, 2);
    EXPECT_EQ (io, input);

    ASSERT_TRUE (engine.prepare (48000.0, 2));
    engine.setBand (3, spectralBand (cadra::shapeBell, 1000.0, 9.0));

    struct Format
    {
        double rate;
        int channels;
    };
    const Format refused[] = { { 48000.0, 0 }, { 48000.0, 17 }, { 48000.0, -1 }, { 7999.0, 2 }, { 768001.0, 2 },
                               { std::nan (""), 2 }, { INFINITY, 2 }, { -48000.0, 2 } };
    for (const auto& f : refused)
        EXPECT_FALSE (engine.prepare (f.rate, f.channels)) << f.rate << " Hz, " << f.channels << " channels";

    // The band set before the refusals still acts exactly as in an engine that never saw them.
    SpectralProcessor fresh;
    ASSERT_TRUE (fresh.prepare (48000.0, 2));
    fresh.setBand (3, spectralBand (cadra::shapeBell, 1000.0, 9.0));
    auto a = noise (2, 8000, 0.5, 3), b = a;
    run (engine, a, 4);
    run (fresh, b, 5);
    EXPECT_EQ (a, b);

    for (const Format accepted : { Format { 8000.0, 1 }, Format { 768000.0, 16 } })
        EXPECT_TRUE (engine.prepare (accepted.rate, accepted.channels));
}

TEST (SpectralProcessor, NeutralBandSetsReturnTheInputDelayedBitForBit)
{
    struct Case
    {
        const char* name;
        std::vector<Band> bands;
        double gainScale;
        bool bypassed;
    };

    auto inactive = spectralBand (cadra::shapeBell, 1000.0, 12.0);
    inactive.spectral = false;
    auto unused = spectralBand (cadra::shapeLowCut, 500.0, 0.0);
    unused.used = false;
    auto dynamicOff = spectralBand (cadra::shapeHighShelf, 4000.0, 0.0);
    dynamicOff.range = -12.0;
    dynamicOff.threshold = -80.0;

    const Case cases[] = {
        { "no band", {}, 1.0, false },
        { "inactive bands", { inactive, unused }, 1.0, false },
        { "0 dB gain shapes", { spectralBand (cadra::shapeBell, 1000.0, 0.0), spectralBand (cadra::shapeLowShelf, 100.0, 0.0, 0.5),
                                spectralBand (cadra::shapeTiltShelf, 2000.0, 0.0), spectralBand (cadra::shapeFlatTilt, 700.0, 0.0), dynamicOff },
          1.0, false },
        { "gain scale 0", { spectralBand (cadra::shapeBell, 1000.0, 12.0), spectralBand (cadra::shapeHighShelf, 3000.0, -9.0) }, 0.0, false },
        { "bypassed", { spectralBand (cadra::shapeBell, 1000.0, 12.0), spectralBand (cadra::shapeLowCut, 300.0, 0.0) }, 1.0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SpectralProcessor engine;
        ASSERT_TRUE (engine.prepare (44100.0, 2));
        for (size_t b = 0; b < c.bands.size(); ++b)
            engine.setBand ((int) b * 5, c.bands[b]);
        engine.setGainScale (c.gainScale);

        const auto input = noise (2, 12000, 0.5, 9);
        auto io = input;
        run (engine, io, 10, c.bypassed);
        EXPECT_TRUE (isDelayedCopy (io, input));
    }
}

TEST (SpectralProcessor, NonFiniteInputIsStoredAsSilence)
{
    SpectralProcessor engine;
    ASSERT_TRUE (engine.prepare (48000.0, 1));
    auto input = noise (1, 6000, 0.5, 4);
    input[0][100] = std::nan ("");
    input[0][2000] = INFINITY;
    input[0][2001] = -INFINITY;
    auto io = input;
    run (engine, io, 5);

    for (const size_t i : { size_t (100), size_t (2000), size_t (2001) })
    {
        EXPECT_EQ (io[0][i + delay], 0.0);
        input[0][i] = 0.0;
    }
    EXPECT_TRUE (isDelayedCopy (io, input));
}

// A stationary sinusoid on a bin centre leaves with the gain (A[k-1] + 4 A[k] + A[k+1]) / 6: the Hann
// window spreads it over three bins and the overlap-add sums them with those weights, in phase.
TEST (SpectralProcessor, StaticGainAtBinCentresIsTheThreeBinSmoothedMagnitude)
{
    const double rate = 48000.0;
    struct Case
    {
        Band band;
        int bin;
    };
    auto lowCut = spectralBand (cadra::shapeLowCut, 800.0, 0.0, 0.707);
    lowCut.slope = 24.0;
    auto freeBell = spectralBand (cadra::shapeBell, 3000.0, -7.5, 2.0);
    freeBell.slopeFree = true;
    freeBell.slope = 30.0;
    const Case cases[] = {
        { spectralBand (cadra::shapeBell, 1500.0, 9.0, 1.0), 64 },  // on the band's centre
        { spectralBand (cadra::shapeBell, 1500.0, 9.0, 4.0), 61 },  // on its steep flank
        { spectralBand (cadra::shapeHighShelf, 5000.0, -6.0, 0.7), 250 },
        { spectralBand (cadra::shapeFlatTilt, 1000.0, 6.0, 1.0), 20 },
        { lowCut, 30 },
        { freeBell, 131 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bin);
        SpectralProcessor engine;
        ASSERT_TRUE (engine.prepare (rate, 2));
        engine.setBand (7, c.band);
        engine.setGainScale (0.75);

        const int length = 16 * 2048;
        Channels io (2, std::vector<double> (length));
        for (int i = 0; i < length; ++i)
            io[0][(size_t) i] = io[1][(size_t) i] = 0.8 * std::cos (2.0 * pi * c.bin * i / 2048.0 + 0.3);
        const auto input = io;
        run (engine, io, 11);

        auto scaled = c.band;
        scaled.gain *= 0.75;
        auto magnitude = [&] (int k) { return cadra::bandMagnitude (scaled, k * rate / 2048.0, rate); };
        const double expected = (magnitude (c.bin - 1) + 4.0 * magnitude (c.bin) + magnitude (c.bin + 1)) / 6.0;

        // Compare against the input 2560 samples earlier, which is in the same phase over 2048 samples.
        std::vector<double> delayed (input[0].begin(), input[0].end() - delay);
        const auto ratio = binAmplitude (io[0], c.bin) / binAmplitude (delayed, c.bin);
        EXPECT_NEAR (ratio.real(), expected, 1e-9 * expected);
        EXPECT_NEAR (ratio.imag(), 0.0, 1e-9);
        EXPECT_EQ (io[0], io[1]);
    }
}

TEST (SpectralProcessor, ImpulseResponseOfASmoothBandIsSymmetricAboutTheDelay)
{
    SpectralProcessor engine;
    ASSERT_TRUE (engine.prepare (48000.0, 1));
    engine.setBand (0, spectralBand (cadra::shapeBell, 2000.0, 9.0, 0.7));

    for (const int offset : { 0, 131, 300 }) // positions relative to the frame grid
    {
        engine.reset();
        const int at = 6000 + offset, length = at + delay + 3000;
        Channels io (1, std::vector<double> ((size_t) length));
        io[0][(size_t) at] = 1.0;
        run (engine, io, 12);

        const auto& h = io[0];
        const size_t centre = (size_t) (at + delay);
        double peak = 0.0, asymmetry = 0.0;
        for (size_t m = 0; m < 2048; ++m)
        {
            peak = std::max (peak, std::abs (h[centre + m]));
            asymmetry = std::max (asymmetry, std::abs (h[centre + m] - h[centre - m]));
        }
        EXPECT_GT (h[centre], 1.2); // the boost around 2 kHz lifts the main tap
        EXPECT_LT (asymmetry, 1e-6 * peak) << "offset " << offset;
    }
}

// A sinusoid of amplitude 1 on bin k reads 0 dB at k and -6 dB at its two Hann neighbours. With the
// threshold at -12 dB, range -12 dB and no spread, the settled dynamic gains are -12 B[k] and about
// -6 B[k +- 1] dB, and the output gain is their three-bin smoothing.
TEST (SpectralProcessor, DetectorReadsCalibratedLevelsAndSettlesOnTheDynamicGain)
{
    const double rate = 48000.0;
    const int bin = 64;
    const double f = bin * rate / 2048.0;

    auto band = spectralBand (cadra::shapeBell, f, 0.0, 2.0);
    band.dynamic = true;
    band.detectorMode = cadra::detectorFull;
    band.threshold = -12.0;
    band.range = -12.0;
    band.spectralDensity = 1.0;
    band.attack = 5.0;

    SpectralProcessor engine;
    ASSERT_TRUE (engine.prepare (rate, 2));
    engine.setBand (0, band);

    const int length = 80 * 2048;
    Channels io (2, std::vector<double> (length));
    for (int i = 0; i < length; ++i)
        io[0][(size_t) i] = std::cos (2.0 * pi * bin * i / 2048.0);
    const auto input = io;
    run (engine, io, 13);

    auto weight = [&] (int k) {
        const double r = (k * rate / 2048.0) / f, x = band.q * (r - 1.0 / r);
        return 1.0 / (1.0 + x * x);
    };
    const double centre = std::pow (10.0, -12.0 * weight (bin) / 20.0);
    const double neighbour = -12.0 * (20.0 * std::log10 (0.5) + 12.0) / 12.0; // the -6.02 dB reading, 6 dB of excess short
    const double below = std::pow (10.0, neighbour * weight (bin - 1) / 20.0);
    const double above = std::pow (10.0, neighbour * weight (bin + 1) / 20.0);
    const double expected = (below + 4.0 * centre + above) / 6.0;

    std::vector<double> delayed (input[0].begin(), input[0].end() - delay);
    const auto ratio = binAmplitude (io[0], bin) / binAmplitude (delayed, bin);
    EXPECT_NEAR (ratio.real(), expected, 1e-9);
    EXPECT_NEAR (ratio.imag(), 0.0, 1e-9);

    // Stereo routing acts on every channel, the silent one included (it stays silent).
    EXPECT_LT (*std::max_element (io[1].begin(), io[1].end()), 1e-12);
}

TEST (SpectralProcessor, MonoSideChangesNothingAndMidActsLikeStereo)
{
    const auto input = noise (1, 9000, 0.5, 21);

    auto process = [&] (int routing) {
        SpectralProcessor engine;
        EXPECT_TRUE (engine.prepare (48000.0, 1));
        auto band = spectralBand (cadra::shapeHighShelf, 2000.0, 8.0);
        band.routing = routing;
        engine.setBand (2, band);
        auto io = input;
        run (engine, io, 22);
        return io;
    };

    const auto side = process (cadra::routingSide);
    EXPECT_TRUE (isDelayedCopy (side, input));
    const auto mid = process (cadra::routingMid);
    EXPECT_EQ (mid, process (cadra::routingStereo));
    EXPECT_NE (mid, side);
}

TEST (SpectralProcessor, ChannelsBeyondThePreparedCountAndNullChannelsAreNotTouched)
{
    const auto band = spectralBand (cadra::shapeBell, 500.0, 10.0);

    SpectralProcessor engine, reference;
    ASSERT_TRUE (engine.prepare (48000.0, 2));
    ASSERT_TRUE (reference.prepare (48000.0, 2));
    engine.setBand (0, band);
    reference.setBand (0, band);

    auto io = noise (3, 6000, 0.5, 30);
    const auto input = io;
    std::vector<double*> pointers { io[0].data(), nullptr, io[2].data() };
    engine.process (pointers.data(), 3, 6000, nullptr, 0, false);

    // The null channel reads as silence, so channel 0 matches an engine fed silence there.
    Channels expected { input[0], std::vector<double> (6000, 0.0) };
    run (reference, expected, 31);
    EXPECT_EQ (io[0], expected[0]);
    EXPECT_EQ (io[1], input[1]);
    EXPECT_EQ (io[2], input[2]);

    // Degenerate calls do nothing.
    io = input;
    engine.process (pointers.data(), 3, 0, nullptr, 0, false);
    engine.process (pointers.data(), 0, 100, nullptr, 0, false);
    engine.process (nullptr, 2, 100, nullptr, 0, false);
    EXPECT_EQ (io, input);
}

TEST (SpectralProcessor, SideChainDrivesExternalDetectorsAndExtraSideChannelsAreIgnored)
{
    auto band = spectralBand (cadra::shapeBell, 1000.0, 0.0, 0.5);
    band.dynamic = true;
    band.external = true;
    band.detectorMode = cadra::detectorFull;
    band.threshold = -50.0;
    band.range = -15.0;

    auto processWith = [&] (const Channels& side) {
        SpectralProcessor engine;
        EXPECT_TRUE (engine.prepare (48000.0, 2));
        engine.setBand (9, band);
        auto io = noise (2, 12000, 0.5, 40);
        auto sideCopy = side;
        run (engine, io, 41, false, &sideCopy);
        return io;
    };

    const auto input = noise (2, 12000, 0.5, 40);
    EXPECT_TRUE (isDelayedCopy (processWith (Channels (2, std::vector<double> (12000, 0.0))), input));

    auto loud = noise (3, 12000, 0.5, 42);
    const auto withThree = processWith (loud);
    loud.pop_back();
    EXPECT_EQ (withThree, processWith (loud));
    EXPECT_FALSE (withThree == Channels (input)); // the side-chain did pull the band down
}

namespace
{
Band dynamicBell()
{
    auto band = spectralBand (cadra::shapeBell, 800.0, 4.0, 0.8);
    band.dynamic = true;
    band.detectorMode = cadra::detectorFull;
    band.threshold = -40.0;
    band.range = -12.0;
    band.release = 400.0;
    return band;
}
} // namespace

TEST (SpectralProcessor, PlacementChangesClearTheDynamicStateAndOtherChangesKeepIt)
{
    const auto band = dynamicBell();
    SpectralProcessor untouched, placement, other;
    for (auto* e : { &untouched, &placement, &other })
    {
        ASSERT_TRUE (e->prepare (48000.0, 2));
        e->setBand (6, band);
    }

    const auto input = noise (2, 30 * 512, 0.9, 50);
    Channels outputs[3] { input, input, input };
    SpectralProcessor* engines[3] { &untouched, &placement, &other };
    for (int e = 0; e < 3; ++e)
    {
        auto first = Channels { std::vector<double> (input[0].begin(), input[0].begin() + 10 * 512),
                                std::vector<double> (input[1].begin(), input[1].begin() + 10 * 512) };
        run (*engines[e], first, 51);
    }

    // A round trip through another routing clears the band's gains; one through another threshold does not.
    auto moved = band;
    moved.routing = cadra::routingLeft;
    placement.setBand (6, moved);
    placement.setBand (6, band);
    moved = band;
    moved.threshold = -20.0;
    other.setBand (6, moved);
    other.setBand (6, band);

    for (int e = 0; e < 3; ++e)
        run (*engines[e], outputs[e], 52);
    EXPECT_EQ (outputs[2], outputs[0]);
    EXPECT_NE (outputs[1], outputs[0]);
}

TEST (SpectralProcessor, GainScaleIsSanitisedBeforeUse)
{
    struct Case
    {
        double given, meant;
    };
    for (const auto c : { Case { std::nan (""), 1.0 }, Case { INFINITY, 1.0 }, Case { 3.0, 2.0 }, Case { -1.0, 0.0 } })
    {
        SpectralProcessor given, meant;
        for (auto* e : { &given, &meant })
        {
            ASSERT_TRUE (e->prepare (48000.0, 2));
            e->setGainScale (0.3);
            e->setBand (1, spectralBand (cadra::shapeLowShelf, 300.0, 7.0));
        }
        given.setGainScale (c.given);
        meant.setGainScale (c.meant);

        auto a = noise (2, 6000, 0.5, 60), b = a;
        run (given, a, 61);
        run (meant, b, 62);
        EXPECT_EQ (a, b) << c.given;
    }
}

TEST (SpectralProcessor, SettingsSurviveAPrepareAtAnotherRateReSanitised)
{
    auto band = dynamicBell();
    band.frequency = 26000.0; // legal at 96 kHz, above the 22.8 kHz limit at 48 kHz
    band.shape = cadra::shapeHighShelf;

    SpectralProcessor carried, fresh;
    ASSERT_TRUE (carried.prepare (96000.0, 2));
    carried.setBand (11, band);
    carried.setGainScale (1.5);
    auto warmUp = noise (2, 5000, 0.5, 70);
    run (carried, warmUp, 71);
    ASSERT_TRUE (carried.prepare (48000.0, 2));

    ASSERT_TRUE (fresh.prepare (48000.0, 2));
    band.frequency = 22800.0;
    fresh.setBand (11, band);
    fresh.setGainScale (1.5);

    auto a = noise (2, 8000, 0.5, 72), b = a;
    run (carried, a, 73);
    run (fresh, b, 74);
    EXPECT_EQ (a, b);
}

TEST (SpectralProcessor, ResetInTheMiddleOfAFrameSilencesTheDelayLine)
{
    SpectralProcessor engine;
    ASSERT_TRUE (engine.prepare (48000.0, 2));
    engine.setBand (0, dynamicBell());

    auto io = noise (2, 4096 + 3, 0.5, 80);
    run (engine, io, 81);
    ASSERT_NE (engine.workPosition().state, 0); // three samples into a frame
    engine.reset();
    EXPECT_EQ (engine.workPosition().state, 0);

    // Nothing of the abandoned frame or the earlier input comes out after the reset.
    auto input = noise (2, 9000, 0.5, 82);
    for (auto& c : input)
        std::fill (c.begin(), c.begin() + 3000, 0.0);
    io = input;
    run (engine, io, 83);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ (io[0][(size_t) i], 0.0) << i;

    // After the reset the engine runs exactly like a freshly prepared one.
    SpectralProcessor fresh;
    ASSERT_TRUE (fresh.prepare (48000.0, 2));
    fresh.setBand (0, dynamicBell());
    auto expected = input;
    run (fresh, expected, 84);
    EXPECT_EQ (io, expected);
}

TEST (SpectralProcessor, ProcessingAndSettingsDoNotAllocate)
{
    SpectralProcessor engine;
    ASSERT_TRUE (engine.prepare (48000.0, 4));
    auto band = dynamicBell();
    band.external = true;
    band.dynamicAuto = true;
    auto io = noise (4, 4096, 0.5, 90);
    auto side = noise (2, 4096, 0.5, 91);
    std::vector<double*> pointers;
    for (auto& c : io)
        pointers.push_back (c.data());
    std::vector<const double*> sidePointers { side[0].data(), side[1].data() };

    // A second engine with static stereo bells and one moving: the kept product of the others.
    SpectralProcessor moving;
    ASSERT_TRUE (moving.prepare (48000.0, 2));
    for (int b = 0; b < SpectralProcessor::numBands; ++b)
        moving.setBand (b, spectralBand (cadra::shapeBell, 40.0 * (b + 1), b % 2 == 0 ? 3.0 : -3.0));

    harlune::test::AllocationCounter counter;
    for (int block = 0; block < 8; ++block)
    {
        moving.setBand (5, spectralBand (cadra::shapeBell, 300.0 + 50.0 * block, 3.0));
        moving.process (pointers.data(), 2, 512, nullptr, 0, false);
    }
    for (int b = 0; b < SpectralProcessor::numBands; ++b)
    {
        band.frequency = 50.0 + 700.0 * b;
        band.routing = b % 5;
        band.dynamic = b % 3 != 0; // a third without dynamics: their gains are kept and combined
        engine.setBand (b, band);
    }
    engine.setGainScale (0.7);
    for (int block = 0; block < 8; ++block)
        engine.process (pointers.data(), 4, 512, sidePointers.data(), 2, block == 5);
    engine.reset();
    EXPECT_EQ (counter.count(), 0u);
}

// Each record on the left must act exactly like its legal form on the right (at 48 kHz).
TEST (SpectralProcessor, SetBandSanitisesEveryFieldToItsLegalForm)
{
    auto base = dynamicBell();
    base.detectorMode = cadra::detectorCustom;
    base.threshold = -50.0;

    struct Case
    {
        const char* name;
        std::function<void (Band&)> given, meant;
    };
    const double nan = std::nan ("");
    const Case cases[] = {
        { "frequency NaN", [=] (Band& b) { b.frequency = nan; }, [] (Band& b) { b.frequency = 1000.0; } },
        { "frequency infinite", [] (Band& b) { b.frequency = INFINITY; }, [] (Band& b) { b.frequency = 1000.0; } },
        { "frequency too low", [] (Band& b) { b.frequency = 5.0; }, [] (Band& b) { b.frequency = 10.0; } },
        { "frequency too high", [] (Band& b) { b.frequency = 50000.0; }, [] (Band& b) { b.frequency = 22800.0; } },
        { "gain", [] (Band& b) { b.gain = 45.0; }, [] (Band& b) { b.gain = 30.0; } },
        { "gain NaN", [=] (Band& b) { b.gain = nan; }, [] (Band& b) { b.gain = 0.0; } },
        { "q", [] (Band& b) { b.q = 0.0; }, [] (Band& b) { b.q = 0.1; } },
        { "q NaN", [=] (Band& b) { b.q = nan; }, [] (Band& b) { b.q = 0.707; } },
        { "slope NaN", [=] (Band& b) { b.slope = nan; }, [] (Band& b) { b.slope = 12.0; } },
        { "slope below 6", [] (Band& b) { b.slope = 3.0; }, [] (Band& b) { b.slope = 6.0; } },
        { "free Bell slope below 12", [] (Band& b) { b.slopeFree = true; b.slope = 3.0; }, [] (Band& b) { b.slopeFree = true; b.slope = 12.0; } },
        { "shape", [] (Band& b) { b.shape = -1; }, [] (Band& b) { b.shape = cadra::shapeBell; } },
        { "routing", [] (Band& b) { b.routing = 7; }, [] (Band& b) { b.routing = cadra::routingStereo; } },
        { "detector mode clamps", [] (Band& b) { b.detectorMode = 9; }, [] (Band& b) { b.detectorMode = cadra::detectorCutoffs; } },
        { "detector corners swap", [] (Band& b) { b.detectorMode = 3; b.detectorLow = 8000.0; b.detectorHigh = 2000.0; },
          [] (Band& b) { b.detectorMode = 3; b.detectorLow = 2000.0; b.detectorHigh = 8000.0; } },
        { "detector high NaN", [=] (Band& b) { b.detectorMode = 3; b.detectorHigh = nan; }, [] (Band& b) { b.detectorMode = 3; b.detectorHigh = 20000.0; } },
        { "detector frequency", [] (Band& b) { b.detectorFrequency = INFINITY; }, [] (Band& b) { b.detectorFrequency = 1000.0; } },
        { "threshold", [=] (Band& b) { b.threshold = nan; }, [] (Band& b) { b.threshold = -24.0; } },
        { "range", [] (Band& b) { b.range = -INFINITY; }, [] (Band& b) { b.range = -6.0; } },
        { "attack and release", [=] (Band& b) { b.attack = 0.0; b.release = nan; }, [] (Band& b) { b.attack = 0.1; b.release = 150.0; } },
        { "speakers", [] (Band& b) { b.speakers = 0x1ffff; }, [] (Band& b) { b.speakers = 0xffff; } },
        { "model", [] (Band& b) { b.model = 2; b.timingPercent = true; }, [] (Band& b) { b.model = 0; b.timingPercent = true; } },
        { "density", [=] (Band& b) { b.spectralDensity = nan; }, [] (Band& b) { b.spectralDensity = 0.5; } },
    };

    const auto input = noise (2, 6000, 0.9, 100);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto given = base, meant = base;
        c.given (given);
        c.meant (meant);

        SpectralProcessor a, b;
        ASSERT_TRUE (a.prepare (48000.0, 2));
        ASSERT_TRUE (b.prepare (48000.0, 2));
        a.setBand (4, given);
        a.setBand (-1, spectralBand (cadra::shapeBell, 100.0, 20.0)); // out of range: ignored
        a.setBand (24, spectralBand (cadra::shapeBell, 100.0, 20.0));
        b.setBand (4, meant);

        auto x = input, y = input;
        run (a, x, 101);
        run (b, y, 102);
        EXPECT_EQ (x, y);
        for (const auto& ch : x)
            for (const double v : ch)
                ASSERT_TRUE (std::isfinite (v));
    }
}

// The AVX and AVX-512 kernels (transform, split, level statistics, difference, load, overlap-add)
// perform the scalar code's operations in the same order: an engine prepared without them gives the
// same bits, with one, two or three channels, static bands (tilted statistics, Mid and Side mixing
// channels, runs of them sharing their statistics pass) next to dynamic ones, and a dynamic band
// moving now and then (its tables rebuilt with each detector weighting).
TEST (SpectralProcessor, WideKernelsGiveTheScalarBits)
{
    const bool wide = cadra::lanes::wideLanes, widest = cadra::lanes::widestLanes;
    const int length = 22000;
    for (const int channels : { 1, 2, 3 })
    {
        SCOPED_TRACE (channels);
        Channels outputs[3];
        for (int width = 0; width < 3; ++width)
        {
            cadra::lanes::wideLanes = width > 0 && wide;
            cadra::lanes::widestLanes = width == 2 && widest;
            SpectralProcessor engine;
            ASSERT_TRUE (engine.prepare (48000.0, channels));
            auto dynamic = dynamicBell();
            dynamic.external = true;
            auto tilted = spectralBand (cadra::shapeBell, 5000.0, 3.0);
            tilted.spectralTilt = true;
            auto mid = spectralBand (cadra::shapeLowShelf, 200.0, -4.0);
            mid.routing = cadra::routingMid;
            auto side = spectralBand (cadra::shapeBell, 1500.0, 6.0, 2.0);
            side.routing = cadra::routingSide;
            engine.setBand (0, dynamic);
            engine.setBand (1, spectralBand (cadra::shapeHighShelf, 3000.0, -5.0));
            engine.setBand (2, tilted);
            engine.setBand (5, mid);
            engine.setBand (7, side);
            auto tilt = spectralBand (cadra::shapeFlatTilt, 800.0, 2.5); // two responses per bin
            engine.setBand (20, tilt);
            // Static bands in a row share one pass of level statistics; later their dynamics start
            // from the automatic threshold, so the reference levels those passes kept are heard.
            auto runOfBands = [&] (bool dynamics) {
                for (int b = 10; b < 18; ++b)
                {
                    auto band = spectralBand (cadra::shapeBell, 150.0 * (b - 8), b % 2 == 0 ? 2.0 : -2.0);
                    band.spectralTilt = b >= 15;
                    band.dynamic = band.thresholdAuto = dynamics;
                    band.range = -9.0;
                    engine.setBand (b, band);
                }
            };
            runOfBands (false);

            outputs[width] = noise (channels, length, 0.5, 110);
            auto sideChain = noise (2, length, 0.5, 111);
            auto moving = dynamicBell();
            moving.frequency = 400.0;
            moving.detectorFrequency = 2000.0;
            moving.detectorLow = 12 * 48000.0 / 2048; // bin frequencies: the edges count as inside
            moving.detectorHigh = 213 * 48000.0 / 2048;
            std::vector<double*> io ((size_t) channels);
            std::vector<const double*> sc (2);
            for (int start = 0, block = 0; start < length; ++block)
            {
                const int n = std::min (300 + 97 * (block % 5), length - start);
                for (int c = 0; c < channels; ++c)
                    io[(size_t) c] = outputs[width][(size_t) c].data() + start;
                for (int c = 0; c < 2; ++c)
                    sc[(size_t) c] = sideChain[(size_t) c].data() + start;
                if (block % 3 == 0)
                {
                    // Rebuilt with each detector weighting in turn.
                    moving.frequency *= 1.1;
                    moving.detectorMode = (block / 3) % 4;
                    engine.setBand (9, moving);
                }
                if (block == 20)
                {
                    runOfBands (true);
                    mid.dynamic = mid.thresholdAuto = true;
                    engine.setBand (5, mid);
                    tilt.dynamic = tilt.thresholdAuto = true;
                    tilt.range = 6.0;
                    engine.setBand (20, tilt);
                }
                if (block == 26)
                {
                    // Without Mid and Side every band acts alike on every channel: one gain per bin.
                    mid.enabled = side.enabled = false;
                    engine.setBand (5, mid);
                    engine.setBand (7, side);
                }
                engine.process (io.data(), channels, n, sc.data(), 2, false);
                start += n;
            }
        }
        cadra::lanes::wideLanes = wide;
        cadra::lanes::widestLanes = widest;
        EXPECT_EQ (outputs[0], outputs[1]);
        EXPECT_EQ (outputs[0], outputs[2]);
        EXPECT_NE (outputs[0], noise (channels, length, 0.5, 110));
    }
}

// The shared detector levels take every channel a band listens to, and their scaling, in one pass of
// whole registers: for each set of channels (one, two or three, left or right alone, a speaker left
// out), with the pass cut at any bin by random budgets, the reference levels the statistics keep must
// be the scalar ones, heard once the bands' dynamics start from the automatic threshold.
TEST (SpectralProcessor, SharedLevelsOfEveryChannelSetGiveTheScalarBits)
{
    const bool wide = cadra::lanes::wideLanes, widest = cadra::lanes::widestLanes;
    struct Case
    {
        int channels, routing, speakers;
    };
    const Case cases[] = { { 1, cadra::routingStereo, 1 },    { 2, cadra::routingStereo, 3 }, { 2, cadra::routingLeft, 3 },
                           { 2, cadra::routingRight, 3 },     { 2, cadra::routingStereo, 2 }, { 3, cadra::routingStereo, 7 },
                           { 3, cadra::routingStereo, 5 } };
    const int length = 16000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, routing " << c.routing << ", speakers " << c.speakers);
        Channels outputs[3];
        for (int width = 0; width < 3; ++width)
        {
            cadra::lanes::wideLanes = width > 0 && wide;
            cadra::lanes::widestLanes = width == 2 && widest;
            SpectralProcessor engine;
            ASSERT_TRUE (engine.prepare (48000.0, c.channels));
            auto bandAt = [&] (int b, bool dynamics) {
                auto band = spectralBand (cadra::shapeBell, 120.0 * (b + 1), b % 2 == 0 ? 3.0 : -3.0);
                band.routing = c.routing;
                band.speakers = c.speakers;
                band.dynamic = band.thresholdAuto = dynamics;
                band.range = -9.0;
                return band;
            };
            for (int b = 0; b < 4; ++b)
                engine.setBand (b, bandAt (b, false));

            outputs[width] = noise (c.channels, length, 0.5, 140);
            std::mt19937 rng (141);
            std::uniform_int_distribution<int> budget (1500, 4000); // every frame still ends inside its hop
            std::vector<double*> io ((size_t) c.channels);
            for (int start = 0, block = 0; start < length; ++block)
            {
                const int n = std::min (200 + 61 * (block % 3), length - start);
                for (int ch = 0; ch < c.channels; ++ch)
                    io[(size_t) ch] = outputs[width][(size_t) ch].data() + start;
                if (block == 40)
                    for (int b = 0; b < 4; ++b)
                        engine.setBand (b, bandAt (b, true));
                engine.overrideWorkBudget ((std::uint64_t) budget (rng));
                engine.process (io.data(), c.channels, n, nullptr, 0, false);
                start += n;
            }
        }
        cadra::lanes::wideLanes = wide;
        cadra::lanes::widestLanes = widest;
        EXPECT_EQ (outputs[0], outputs[1]);
        EXPECT_EQ (outputs[0], outputs[2]);
        EXPECT_NE (outputs[0], noise (c.channels, length, 0.5, 140));
    }
}

// The frame load clamps each sample to +-1e12. The 256-bit load leaves the clamp out of frames whose
// samples all lie within it, as the input rings report them (the per-sample path and the idle runs of
// process and of feed): frames that hold a larger sample, and the frames after them, must give the
// scalar load's bits.
TEST (SpectralProcessor, FramesWithSamplesBeyondTheClampGiveTheScalarBits)
{
    const bool wide = cadra::lanes::wideLanes, widest = cadra::lanes::widestLanes;
    const int length = 24000, fed = 7000;
    auto input = noise (2, length, 0.5, 150);
    // The last lands while a frame's work runs, so the per-sample path stores it.
    const std::pair<int, double> large[] = { { fed - 300, 7e12 },  { 8000, 3e12 },      { 8001, -5e13 },        { 11000, 1e12 },
                                             { 13000, 1.0000001e12 }, { 15333, -2e15 }, { 15334, 4e12 }, { 16 * 512 + 3, 6e12 } };
    for (const auto& [at, value] : large)
        input[(size_t) at % 2][(size_t) at] = value;

    Channels outputs[3];
    for (int width = 0; width < 3; ++width)
    {
        cadra::lanes::wideLanes = width > 0 && wide;
        cadra::lanes::widestLanes = width == 2 && widest;
        SpectralProcessor engine;
        ASSERT_TRUE (engine.prepare (48000.0, 2));
        engine.setBand (0, spectralBand (cadra::shapeBell, 900.0, 6.0));
        auto dynamic = spectralBand (cadra::shapeHighShelf, 4000.0, -3.0);
        dynamic.dynamic = dynamic.thresholdAuto = true;
        engine.setBand (3, dynamic);

        // The first samples only feed the rings, the rest go through process in blocks of any length.
        const double* fedFrom[2] { input[0].data(), input[1].data() };
        engine.feed (fedFrom, 2, fed, nullptr, 0);
        outputs[width] = { std::vector<double> (input[0].begin() + fed, input[0].end()),
                           std::vector<double> (input[1].begin() + fed, input[1].end()) };
        run (engine, outputs[width], 151);
    }
    cadra::lanes::wideLanes = wide;
    cadra::lanes::widestLanes = widest;
    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_EQ (outputs[0], outputs[2]);
    for (const auto& ch : outputs[1])
        for (const double v : ch)
            ASSERT_TRUE (std::isfinite (v));
}

// The reference form runs the transform kernels on full-size frames, both directions in place in its
// own buffers (the side-chain's too): every kernel width gives the scalar bits.
TEST (SpectralProcessor, ReferenceFormGivesTheScalarBitsAtEveryWidth)
{
    const bool wide = cadra::lanes::wideLanes, widest = cadra::lanes::widestLanes;
    const int length = 9000;
    Channels outputs[3];
    for (int width = 0; width < 3; ++width)
    {
        cadra::lanes::wideLanes = width > 0 && wide;
        cadra::lanes::widestLanes = width == 2 && widest;
        SpectralProcessor engine;
        ASSERT_TRUE (engine.prepare (44100.0, 2));
        engine.usePlainPath (true);
        auto dynamic = dynamicBell();
        dynamic.external = true;
        engine.setBand (0, dynamic);
        engine.setBand (3, spectralBand (cadra::shapeHighShelf, 2500.0, -4.0));
        engine.setBand (8, spectralBand (cadra::shapeBell, 300.0, 5.0, 2.0));
        outputs[width] = noise (2, length, 0.5, 121);
        auto side = noise (2, length, 0.5, 122);
        run (engine, outputs[width], 123, false, &side);
    }
    cadra::lanes::wideLanes = wide;
    cadra::lanes::widestLanes = widest;
    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_EQ (outputs[0], outputs[2]);
    EXPECT_NE (outputs[0], noise (2, length, 0.5, 121));
}

// Long runs of static bands sum their level statistics several at a time (as many as a sample's room
// takes); a run broken by a tilted band, a band being rebuilt or one with a cutoff detector (weights of
// exactly zero outside its corners) must still give every band the scalar sums: once the bands turn
// dynamic with an automatic threshold, the reference levels those sums kept are heard.
TEST (SpectralProcessor, LongRunsOfStaticBandsKeepTheScalarStatistics)
{
    const bool wide = cadra::lanes::wideLanes, widest = cadra::lanes::widestLanes;
    const int length = 20000;
    Channels outputs[3];
    for (int width = 0; width < 3; ++width)
    {
        cadra::lanes::wideLanes = width > 0 && wide;
        cadra::lanes::widestLanes = width == 2 && widest;
        SpectralProcessor engine;
        ASSERT_TRUE (engine.prepare (48000.0, 2));
        auto bandAt = [] (int b, bool dynamics) {
            auto band = spectralBand (cadra::shapeBell, 40.0 * std::pow (2.0, b * 0.4), b % 2 == 0 ? 4.0 : -3.0, 0.7 + 0.1 * (b % 5));
            band.spectralTilt = b == 13;
            if (b == 17)
            {
                band.detectorMode = cadra::detectorCutoffs;
                band.detectorLow = 900.0;
                band.detectorHigh = 1100.0;
            }
            band.dynamic = band.thresholdAuto = dynamics;
            band.range = -9.0;
            return band;
        };
        for (int b = 0; b < 24; ++b)
            engine.setBand (b, bandAt (b, false));

        outputs[width] = noise (2, length, 0.5, 130);
        std::vector<double*> io (2);
        for (int start = 0, block = 0; start < length; ++block)
        {
            const int n = std::min (256 + 131 * (block % 4), length - start);
            for (int c = 0; c < 2; ++c)
                io[(size_t) c] = outputs[width][(size_t) c].data() + start;
            if (block % 7 == 3)
            {
                auto moved = bandAt (5, false); // rebuilt in the middle of a run
                moved.frequency *= 1.0 + 0.05 * block;
                engine.setBand (5, moved);
            }
            if (block == 40)
                for (int b = 0; b < 24; ++b)
                    engine.setBand (b, bandAt (b, true));
            engine.process (io.data(), 2, n, nullptr, 0, false);
            start += n;
        }
    }
    cadra::lanes::wideLanes = wide;
    cadra::lanes::widestLanes = widest;
    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_EQ (outputs[0], outputs[2]);
}

// A band moved in every hop among static ones is rebuilt across many samples; with random budgets its
// rebuild stops at every bin, whatever the kernels' block of bins. The output must be that of whole
// frames (an unlimited budget; the band moves half-way through a hop, when both engines are idle), and
// every lane width must give the scalar bits, for a Bell and for a shelf (scalar weights), dynamic or not.
// Once the band rests, the output is that of an engine that had it from the start (to rounding: the
// moved band's gains were multiplied in last).
TEST (SpectralProcessor, RebuildsCutAtAnyBinGiveTheBitsOfWholeFrames)
{
    const bool wide = cadra::lanes::wideLanes, widest = cadra::lanes::widestLanes;
    const int half = SpectralProcessor::hopSize / 2, moves = 120, blocks = 180, length = blocks * half;
    auto staticBand = [] (int b) {
        return spectralBand (cadra::shapeBell, std::min (40.0 * std::pow (2.0, b * 0.4), 20000.0), b % 2 == 0 ? 4.0 : -3.0,
                             0.7 + 0.1 * (b % 5));
    };
    const auto last = spectralBand (cadra::shapeBell, 812.5, -7.0, 2.0);
    Channels outputs[3], whole[3];
    for (int width = 0; width < 3; ++width)
    {
        cadra::lanes::wideLanes = width > 0 && wide;
        cadra::lanes::widestLanes = width == 2 && widest;
        SpectralProcessor engine, reference, settled;
        ASSERT_TRUE (engine.prepare (44100.0, 2));
        ASSERT_TRUE (reference.prepare (44100.0, 2));
        ASSERT_TRUE (settled.prepare (44100.0, 2));
        reference.overrideWorkBudget (std::uint64_t { 1 } << 40);
        for (int b = 0; b < 24; ++b)
        {
            for (auto* e : { &engine, &reference })
                e->setBand (b, staticBand (b));
            settled.setBand (b, b == 5 ? last : staticBand (b));
        }

        std::mt19937 rng (150);
        std::uniform_int_distribution<int> budget (1500, 30000), coin (0, 3);
        std::uniform_real_distribution<double> octave (-1.0, 1.0);
        outputs[width] = whole[width] = noise (2, length, 0.5, 151);
        auto alone = outputs[width];
        for (int block = 0; block < blocks; ++block)
        {
            engine.overrideWorkBudget ((std::uint64_t) budget (rng));
            if (block == moves || block == moves + 1)
            {
                // Off and on again clears any dynamic gain left from the moves.
                auto rest = last;
                rest.enabled = block == moves + 1;
                engine.setBand (5, rest);
                reference.setBand (5, rest);
            }
            else if (block % 2 == 1 && block < moves)
            {
                auto moved = spectralBand (coin (rng) == 0 ? cadra::shapeLowShelf : cadra::shapeBell,
                                           600.0 * std::pow (2.0, octave (rng)), -3.0, 0.7);
                if (coin (rng) == 0)
                {
                    moved.dynamic = true;
                    moved.threshold = -50.0;
                    moved.range = -9.0;
                }
                engine.setBand (5, moved);
                reference.setBand (5, moved);
            }
            double* io[2] { outputs[width][0].data() + block * half, outputs[width][1].data() + block * half };
            double* ioWhole[2] { whole[width][0].data() + block * half, whole[width][1].data() + block * half };
            double* ioAlone[2] { alone[0].data() + block * half, alone[1].data() + block * half };
            engine.process (io, 2, half, nullptr, 0, false);
            reference.process (ioWhole, 2, half, nullptr, 0, false);
            settled.process (ioAlone, 2, half, nullptr, 0, false);
        }
        EXPECT_EQ (outputs[width], whole[width]) << "width " << width;
        // Every frame that reaches these samples started after the band came to rest.
        const int from = (moves + 2) * half + SpectralProcessor::delaySamples + SpectralProcessor::frameSize;
        for (int c = 0; c < 2; ++c)
            for (int i = from; i < length; ++i)
                ASSERT_NEAR (outputs[width][(size_t) c][(size_t) i], alone[(size_t) c][(size_t) i], 1e-12)
                    << "width " << width << " channel " << c << " sample " << i;
    }
    cadra::lanes::wideLanes = wide;
    cadra::lanes::widestLanes = widest;
    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_EQ (outputs[0], outputs[2]);
    EXPECT_NE (outputs[0], noise (2, length, 0.5, 151));
}

// A bell-like band waiting for its rebuild is built while the frame's forward transforms run, from
// the settings it has then; the rebuild keeps that work only while the band's tables and the gain
// scale are still the same. Changes that reach the band between the frame's start and its rebuild
// (its tables, other fields, the gain scale, switching it off and on), moves with full, cutoff and
// custom detectors, other shapes, and dynamics on and off must all give the bits every kernel width
// gives.
TEST (SpectralProcessor, BandsBuiltDuringTheTransformsGiveTheBitsOfTheirRebuilds)
{
    constexpr int stateForward = 2;
    const bool wide = cadra::lanes::wideLanes, widest = cadra::lanes::widestLanes;
    const int hops = 90, length = hops * SpectralProcessor::hopSize;
    auto staticBand = [] (int b) {
        return spectralBand (cadra::shapeBell, std::min (35.0 * std::pow (2.0, b * 0.45), 20000.0), b % 2 == 0 ? 3.5 : -2.5,
                             0.6 + 0.15 * (b % 4));
    };
    Channels outputs[3];
    for (int width = 0; width < 3; ++width)
    {
        cadra::lanes::wideLanes = width > 0 && wide;
        cadra::lanes::widestLanes = width == 2 && widest;
        SpectralProcessor engine;
        ASSERT_TRUE (engine.prepare (48000.0, 2));
        for (int b = 0; b < 24; ++b)
            engine.setBand (b, staticBand (b));
        std::mt19937 rng (270);
        std::uniform_real_distribution<double> octave (-1.5, 1.5);
        std::uniform_int_distribution<int> pick (0, 9);
        outputs[width] = noise (2, length, 0.5, 271);
        // The moving band's dynamics follow a threshold from its reference level, which its statistics
        // keep while it is static, so every table it has reaches the output.
        Band moving = staticBand (5);
        moving.thresholdAuto = true;
        moving.range = -9.0;
        for (int hop = 0; hop < hops; ++hop)
        {
            // Before the frame: a new frequency and now and then another detector, shape or band, and
            // dynamics on or off.
            const int kind = pick (rng);
            moving.dynamic = kind >= 7;
            moving.frequency = 700.0 * std::pow (2.0, octave (rng));
            moving.detectorMode = kind == 1 ? cadra::detectorCutoffs : (kind == 2 ? cadra::detectorCustom : cadra::detectorFull);
            moving.detectorLow = 200.0 + 50.0 * kind;
            moving.detectorHigh = 3000.0 + 400.0 * kind;
            moving.shape = kind == 3 ? cadra::shapeHighShelf : (kind == 4 ? cadra::shapeNotch : cadra::shapeBell);
            moving.enabled = true;
            engine.setBand (kind == 5 ? 17 : 5, kind == 5 ? staticBand (17) : moving);
            if (kind == 6)
                engine.setGainScale (hop % 4 == 0 ? 0.8 : 1.0);

            // A budget that spreads the forward transforms over many samples, so a change lands inside
            // them; after that the frame runs whole, so every width starts the next hop idle.
            engine.overrideWorkBudget (900);
            const int during = pick (rng);
            bool changed = false;
            for (int i = 0; i < SpectralProcessor::hopSize; ++i)
            {
                double* io[2] { outputs[width][0].data() + hop * SpectralProcessor::hopSize + i,
                                outputs[width][1].data() + hop * SpectralProcessor::hopSize + i };
                engine.process (io, 2, 1, nullptr, 0, false);
                if (changed || engine.workPosition().state != stateForward)
                    continue;
                changed = true;
                auto now = moving;
                if (during <= 2)
                    now.frequency *= 1.1;
                else if (during == 3)
                    now.q *= 1.5;
                else if (during == 4)
                    now.threshold = -40.0;
                else if (during == 5)
                    now.enabled = false;
                else if (during == 6)
                    engine.setGainScale (hop % 2 == 0 ? 0.9 : 1.0);
                if (during <= 5)
                {
                    engine.setBand (5, now);
                    if (during != 4)
                        moving = now;
                }
                engine.overrideWorkBudget (std::uint64_t { 1 } << 40);
            }
            // The frame began at the end of the hop before (none runs in the first) and is done; the
            // next one has just begun.
            ASSERT_EQ (changed, hop > 0) << "hop " << hop;
            ASSERT_LE (engine.workPosition().state, 1) << "hop " << hop;
        }
    }
    cadra::lanes::wideLanes = wide;
    cadra::lanes::widestLanes = widest;
    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_EQ (outputs[0], outputs[2]);
    EXPECT_NE (outputs[0], noise (2, length, 0.5, 271));
}

// A group of static bands sums the level statistics of the bands after it that a sample's room does
// not reach, and those bands take the sums in their own turn while their tables, the shared levels and
// their tilt are still the ones summed. Changes that reach a later band while the statistics run (a
// move, a new routing and so new levels, its tilt, a band switched on in between with other levels)
// must give every kernel width the scalar bits, and sessions changed between frames must agree with
// the reference form; the bands turn dynamic with an automatic threshold at the end, so the
// reference levels those sums kept are heard.
TEST (SpectralProcessor, StatisticsSummedAheadGiveTheBitsOfTheirOwnPasses)
{
    constexpr int stateStatistics = 14;
    const bool wide = cadra::lanes::wideLanes, widest = cadra::lanes::widestLanes;
    const int hops = 60, dynamicFrom = 45, hop = SpectralProcessor::hopSize, length = hops * hop;
    auto bandAt = [] (int b) {
        auto band = spectralBand (cadra::shapeBell, std::min (35.0 * std::pow (2.0, b * 0.45), 20000.0), b % 2 == 0 ? 3.0 : -2.5,
                                  0.6 + 0.15 * (b % 4));
        band.spectralTilt = b == 11;
        band.enabled = b != 19;
        band.range = -9.0;
        band.thresholdOffset = -15.0; // so the automatic threshold acts on the noise
        return band;
    };
    // form: 0 to 2 the kernel widths, 3 the reference form; mid-frame changes only for the widths.
    auto session = [&] (int channels, int form, bool midFrame) {
        cadra::lanes::wideLanes = form > 0 && wide;
        cadra::lanes::widestLanes = form >= 2 && widest;
        SpectralProcessor engine;
        engine.prepare (48000.0, channels);
        engine.usePlainPath (form == 3);
        std::vector<Band> bands;
        for (int b = 0; b < 24; ++b)
        {
            bands.push_back (bandAt (b));
            engine.setBand (b, bands.back());
        }
        engine.prepare (48000.0, channels); // builds every band's tables at once
        std::mt19937 rng (280 + (unsigned) channels);
        std::uniform_int_distribution<int> pick (0, 7), later (12, 23);
        auto change = [&] (int b, int kind) {
            auto& band = bands[(size_t) b];
            if (kind == 0)
                band.frequency *= 1.07;
            else if (kind == 1)
                band.routing = band.routing == cadra::routingStereo ? cadra::routingLeft : cadra::routingStereo;
            else if (kind == 2)
                band.spectralTilt = ! band.spectralTilt;
            else if (kind == 3)
            {
                band = bandAt (19); // switched on, with levels of its own
                band.routing = cadra::routingRight;
                b = 19;
                bands[19] = band;
            }
            engine.setBand (b, bands[(size_t) b]);
        };
        auto out = noise (channels, length, 0.5, 281);
        std::vector<double*> io ((size_t) channels);
        int changes = 0;
        for (int h = 0; h < hops; ++h)
        {
            // Between frames (the prepared budget ends each frame within its hop).
            change (later (rng) - 12, pick (rng));
            if (h == dynamicFrom)
                for (int b = 0; b < 24; ++b)
                {
                    bands[(size_t) b].dynamic = bands[(size_t) b].thresholdAuto = true;
                    engine.setBand (b, bands[(size_t) b]);
                }
            // In the frame: while the band before the target runs its statistics. A budget of less
            // than a band's statistics per sample makes every group sum its members ahead and every
            // band span samples; after the change the frame runs whole, so each hop starts idle.
            const int kind = pick (rng), target = later (rng);
            if (midFrame && h < dynamicFrom)
                engine.overrideWorkBudget (2000);
            bool changing = midFrame && h < dynamicFrom;
            for (int i = 0; i < hop; ++i)
            {
                for (int c = 0; c < channels; ++c)
                    io[(size_t) c] = out[(size_t) c].data() + h * hop + i;
                engine.process (io.data(), channels, 1, nullptr, 0, false);
                const auto at = engine.workPosition();
                if (changing && ((at.state == stateStatistics && at.band == target - 1) || at.band >= target))
                {
                    changing = false;
                    if (at.band < target)
                    {
                        change (target, kind);
                        ++changes;
                    }
                    engine.overrideWorkBudget (std::uint64_t { 1 } << 40);
                }
            }
            engine.overrideWorkBudget (0);
            EXPECT_LE (engine.workPosition().state, 1) << "hop " << h;
        }
        cadra::lanes::wideLanes = wide;
        cadra::lanes::widestLanes = widest;
        if (midFrame)
        {
            EXPECT_GT (changes, dynamicFrom / 2);
        }
        return out;
    };

    for (const int channels : { 1, 2, 3 })
    {
        SCOPED_TRACE (channels);
        const auto scalar = session (channels, 0, true);
        EXPECT_EQ (session (channels, 1, true), scalar);
        EXPECT_EQ (session (channels, 2, true), scalar);
        EXPECT_NE (scalar, noise (channels, length, 0.5, 281));

        const auto fast = session (channels, 2, false), reference = session (channels, 3, false);
        for (int c = 0; c < channels; ++c)
        {
            double level = 0.0, error = 0.0;
            for (size_t i = 0; i < reference[(size_t) c].size(); ++i)
            {
                level = std::max (level, std::abs (reference[(size_t) c][i]));
                error = std::max (error, std::abs (fast[(size_t) c][i] - reference[(size_t) c][i]));
            }
            EXPECT_LE (error, 1e-12 * level) << "channel " << c;
        }
    }
}

// Blocks without side-chain leave silence in the side-chain rings, written or already there: a
// side-chain that comes back after a gap (shorter and longer than the delay line) must find exactly what
// a side-chain of zeros through the gap would have left. The external band is off in the gaps, so only
// the rings can tell the two apart; a static band keeps frames running throughout.
TEST (SpectralProcessor, SideChainGapsReadAsSilence)
{
    auto external = dynamicBell();
    external.external = true;
    external.threshold = -60.0;
    const int length = 40000;
    const auto side = noise (2, length, 0.5, 161);
    const Channels zeros (2, std::vector<double> ((size_t) length, 0.0));
    auto inGap = [] (int i) { return (i >= 3000 && i < 5300) || (i >= 9000 && i < 20000) || (i >= 26000 && i < 28400); };

    auto processWith = [&] (bool zerosInGaps) {
        SpectralProcessor engine;
        EXPECT_TRUE (engine.prepare (48000.0, 2));
        engine.setBand (8, spectralBand (cadra::shapeBell, 3000.0, 5.0));
        auto io = noise (2, length, 0.5, 160);
        std::mt19937 rng (162);
        std::uniform_int_distribution<int> blockLength (1, 700);
        for (int start = 0; start < length;)
        {
            int n = std::min (blockLength (rng), length - start);
            for (int i = start + 1; i < start + n; ++i)
                if (inGap (i) != inGap (start))
                {
                    n = i - start; // blocks end where a gap starts or ends
                    break;
                }
            const bool gap = inGap (start);
            auto band = external;
            band.enabled = ! gap;
            engine.setBand (3, band);
            double* channels[2] { io[0].data() + start, io[1].data() + start };
            const auto& source = gap ? zeros : side;
            const double* sc[2] { source[0].data() + start, source[1].data() + start };
            const bool without = gap && ! zerosInGaps;
            engine.process (channels, 2, n, without ? nullptr : sc, without ? 0 : 2, false);
            start += n;
        }
        return io;
    };

    const auto withZeros = processWith (true);
    EXPECT_EQ (processWith (false), withZeros);
    EXPECT_NE (withZeros, noise (2, length, 0.5, 160));
}

// After the last band goes, the frames already computed still play out; then the delay lines alone
// carry the signal. Nothing of the earlier corrections may linger: a band switched on again later acts
// exactly as in an engine that never had it before.
TEST (SpectralProcessor, CorrectionsPlayOutAfterTheLastBandAndNothingLingers)
{
    const int length = 20000, off = 4000, on = 12000;
    const auto input = noise (2, length, 0.5, 120);
    auto band = spectralBand (cadra::shapeBell, 700.0, 8.0);

    auto segment = [] (SpectralProcessor& e, Channels& io, int from, int to) {
        Channels part (io.size());
        for (size_t c = 0; c < io.size(); ++c)
            part[c].assign (io[c].begin() + from, io[c].begin() + to);
        run (e, part, (unsigned) from);
        for (size_t c = 0; c < io.size(); ++c)
            std::copy (part[c].begin(), part[c].end(), io[c].begin() + from);
    };

    SpectralProcessor had, fresh;
    ASSERT_TRUE (had.prepare (48000.0, 2));
    ASSERT_TRUE (fresh.prepare (48000.0, 2));
    auto x = input, y = input;
    had.setBand (2, band);
    segment (had, x, 0, off);
    band.enabled = false;
    had.setBand (2, band);
    segment (had, x, off, on);
    segment (fresh, y, 0, on);
    band.enabled = true;
    had.setBand (2, band);
    fresh.setBand (2, band);
    segment (had, x, on, length);
    segment (fresh, y, on, length);

    // The last frame started at sample 3584 and its last contribution is read at 3584 + 2559.
    const int quiet = 3584 + delay;
    bool corrected = false;
    for (int i = off; i < quiet; ++i)
        corrected = corrected || x[0][(size_t) i] != input[0][(size_t) (i - delay)];
    EXPECT_TRUE (corrected);
    for (size_t c = 0; c < 2; ++c)
        for (int i = quiet; i < on; ++i)
            ASSERT_EQ (x[c][(size_t) i], input[c][(size_t) (i - delay)]) << c << ", " << i;
    for (size_t c = 0; c < 2; ++c)
        EXPECT_TRUE (std::equal (x[c].begin() + on, x[c].end(), y[c].begin() + on));
}

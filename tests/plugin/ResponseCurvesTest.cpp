/*
 * Checks the processor's response curves against values worked out by hand from the band transfer
 * function at 48 kHz. Parameters go in through set, addBell hands back the band's complex
 * transfer, and the tests build matrix rows from it whose levels must match channelMagnitudes.
 * magnitude is checked both for the whole chain and for one band. Each test starts with a new
 * fixture and so a new processor, and a test that needs another replaces p.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <complex>

namespace
{
using Complex = std::complex<double>;
using Set = juce::AudioChannelSet;

class ResponseCurves : public ::testing::Test
{
protected:
    std::unique_ptr<CadraProcessor> p = std::make_unique<CadraProcessor>();

    void set (const juce::String& id, float plain) { harlune::test::setPlain (*p, id, plain); }

    // A 6 dB bell at 1 kHz in band b, on every speaker.
    Complex addBell (int b, int routing, float gain = 6.0f)
    {
        // Frequency and shape are not written, so the bell at 1 kHz rests on the processor's
        // defaults. The transfer is read last, once all four values are in place.
        set (CadraProcessor::bandId (b, "used"), 1.0f);
        set (CadraProcessor::bandId (b, "enabled"), 1.0f);
        set (CadraProcessor::bandId (b, "gain"), gain);
        set (CadraProcessor::bandId (b, "routing"), (float) routing);
        return cadra::bandTransfer (p->band (b), 1000.0, 48000.0);
    }

    // A fatal assertion returns from this helper only: a refused layout fails the test, but the
    // caller's next lines still run.
    void useLayout (const Set& set)
    {
        ASSERT_TRUE (p->setBusesLayout ({ { set, Set::disabled() }, { set } }));
    }
};

// Level of one output channel whose two input coefficients are a and b, summed as powers. An
// untouched channel has the row (1, 0) and so level 1.
double rowLevel (Complex a, Complex b) { return std::sqrt (std::norm (a) + std::norm (b)); }
} // namespace

TEST_F (ResponseCurves, NoBandsGiveTheOutputGain)
{
    auto flat = p->channelMagnitudes (1000.0, nullptr);
    EXPECT_DOUBLE_EQ (flat[0], 1.0);
    EXPECT_DOUBLE_EQ (flat[1], 1.0);
    set ("output", 6.0f);
    const double g = std::pow (10.0, 6.0 / 20.0);
    EXPECT_NEAR (p->channelMagnitudes (250.0, nullptr)[0], g, 1e-9);
    // Band -1 asks for the whole chain, output gain included.
    EXPECT_NEAR (p->magnitude (250.0, -1), g, 1e-9);
}

TEST_F (ResponseCurves, RoutingsCombineAsTheirMatrices)
{
    struct Case { int routing; };
    for (int routing = 0; routing <= 4; ++routing)
    {
        // A new processor per routing, so the bands of earlier rounds do not pile up.
        p = std::make_unique<CadraProcessor>();
        const auto h = addBell (0, routing);
        const auto [l, r] = p->channelMagnitudes (1000.0, nullptr);
        double el = 1, er = 1;
        switch (routing)
        {
            case 0: el = er = std::abs (h); break;
            case 1: el = std::abs (h); break;
            case 2: er = std::abs (h); break;
            // Mid scales (L + R) / 2 by h and keeps (L - R) / 2, so left becomes L(1 + h)/2 + R(h
            // - 1)/2. Side only flips the sign of the second term, which leaves the level the
            // same.
            case 3: el = er = rowLevel ((1.0 + h) / 2.0, (h - 1.0) / 2.0); break;
            case 4: el = er = rowLevel ((1.0 + h) / 2.0, (1.0 - h) / 2.0); break;
        }
        EXPECT_NEAR (l, el, 1e-12) << routing;
        EXPECT_NEAR (r, er, 1e-12) << routing;
    }
}

TEST_F (ResponseCurves, BandOrderMattersAndMasksLimitRows)
{
    // Mid then Left differs from Left then Mid.
    const auto hm = addBell (0, cadra::routingMid);
    // The Left band comes second, so it scales the whole left row, crosstalk from the right
    // included. With real gains of about 2 and 0.355 that gives 0.56; Left before Mid would give
    // about 0.73.
    const auto hl = addBell (1, cadra::routingLeft, -9.0f);
    const auto first = p->channelMagnitudes (1000.0, nullptr);
    const Complex midL[2] { (1.0 + hm) / 2.0, (hm - 1.0) / 2.0 };
    EXPECT_NEAR (first[0], rowLevel (hl * midL[0], hl * midL[1]), 1e-12);

    // A Left band that only reaches channel 2 does nothing.
    p = std::make_unique<CadraProcessor>();
    addBell (0, cadra::routingLeft);
    set (CadraProcessor::bandId (0, "speakers"), 3.0f); // channel 2 only
    const auto none = p->channelMagnitudes (1000.0, nullptr);
    EXPECT_DOUBLE_EQ (none[0], 1.0);
    EXPECT_DOUBLE_EQ (none[1], 1.0);
}

TEST_F (ResponseCurves, MonoBusUsesOneChannelAndIgnoresPan)
{
    useLayout (Set::mono());
    p->prepareToPlay (48000.0, 256);
    const auto h = addBell (0, cadra::routingMid);
    set ("outputPan", 1.0f);
    auto m = p->channelMagnitudes (1000.0, nullptr);
    EXPECT_NEAR (m[0], std::abs (h), 1e-12);
    EXPECT_NEAR (m[1], std::abs (h), 1e-12);

    // A single channel has no side signal, so a Side band leaves it at 1 while Mid above acted in
    // full.
    set (CadraProcessor::bandId (0, "routing"), (float) cadra::routingSide);
    m = p->channelMagnitudes (1000.0, nullptr);
    EXPECT_DOUBLE_EQ (m[0], 1.0);
}

TEST_F (ResponseCurves, PanActsOnlyOnTwoChannelBuses)
{
    set ("outputPan", 0.5f);
    auto m = p->channelMagnitudes (1000.0, nullptr);
    EXPECT_NEAR (m[0], 0.5, 1e-12);
    EXPECT_NEAR (m[1], 1.0, 1e-12);

    set ("outputPanMode", 1.0f);
    for (float pan : { -1.0f, 1.0f })
    {
        set ("outputPan", pan);
        m = p->channelMagnitudes (1000.0, nullptr);
        // Two coefficients of size 0.5 give sqrt (0.25 + 0.25), whatever their signs, so both ends
        // of the pan expect the same level.
        EXPECT_NEAR (m[0], std::sqrt (0.5), 1e-12) << pan;
        EXPECT_NEAR (m[1], std::sqrt (0.5), 1e-12) << pan;
    }

    useLayout (Set::discreteChannels (4));
    p->prepareToPlay (48000.0, 256);
    set ("outputPan", -0.5f);
    m = p->channelMagnitudes (1000.0, nullptr);
    EXPECT_DOUBLE_EQ (m[0], 1.0);
    EXPECT_DOUBLE_EQ (m[1], 1.0);
}

TEST_F (ResponseCurves, OffsetsMoveOnlyIirBandsAndSpectralBandsAddNoPhase)
{
    addBell (0, cadra::routingStereo, 0.0f);
    double offsets[24] {};
    offsets[0] = 6.0;
    auto withOffset = p->channelMagnitudes (1000.0, offsets);
    // A copy: raising its gain gives the expected curve without touching the processor, whose own
    // band stays at 0 dB.
    auto record = p->band (0);
    record.gain = 6.0;
    EXPECT_NEAR (withOffset[0], std::abs (cadra::bandTransfer (record, 1000.0, 48000.0)), 1e-12);

    set (CadraProcessor::bandId (0, "spectral"), 1.0f);
    // The 6 dB offset is still passed in below, so applying it here would show as 12 dB.
    set (CadraProcessor::bandId (0, "gain"), 6.0f);
    const auto h = std::abs (cadra::bandTransfer (p->band (0), 1000.0, 48000.0));
    auto spectral = p->channelMagnitudes (1000.0, offsets);
    EXPECT_NEAR (spectral[0], h, 1e-12) << "offsets leave spectral bands alone";

    // A spectral Mid band acts with its magnitude only: no phase to cancel against the side.
    set (CadraProcessor::bandId (0, "routing"), (float) cadra::routingMid);
    spectral = p->channelMagnitudes (1000.0, nullptr);
    EXPECT_NEAR (spectral[0], rowLevel ((1.0 + h) / 2.0, (h - 1.0) / 2.0), 1e-12);
}

TEST_F (ResponseCurves, SingleBandMagnitudeIgnoresRoutingAndOutput)
{
    addBell (3, cadra::routingSide);
    set ("output", -12.0f);
    set ("gainScale", 0.5f);
    auto record = p->band (3);
    // The gain scale still counts for a single band, so 6 dB becomes 3 dB, while the -12 dB output
    // must not show.
    record.gain *= 0.5;
    EXPECT_NEAR (p->magnitude (1000.0, 3), cadra::bandMagnitude (record, 1000.0, 48000.0), 1e-12);
}

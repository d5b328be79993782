/*
 * Checks how CadraProcessor::band() turns stored parameter values into a cadra::Band record. The
 * tests write plain values through host() or hostBand(), then read the whole record back. No audio
 * runs and prepareToPlay() is never called, so each result comes from the parameters alone. The
 * fixture builds a new processor for each test, so slots a test hasn't written hold their
 * defaults.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class BandModel : public ::testing::Test
{
protected:
    std::unique_ptr<CadraProcessor> p = std::make_unique<CadraProcessor>();

    // Writes straight to the parameter, as host automation does (no write rules).
    void host (const juce::String& id, float plain) { harlune::test::setPlain (*p, id, plain); }

    // Band indices count from 0 here, while the parameter ids count from 1: band (0) reads what
    // "band1_used" and its siblings hold.
    void hostBand (int b, const char* key, float plain) { host (CadraProcessor::bandId (b, key), plain); }
};
} // namespace

TEST_F (BandModel, AFreshBandIsTheDefaultRecordOutOfUse)
{
    const auto b = p->band (0);
    EXPECT_FALSE (b.enabled);
    EXPECT_FALSE (b.used);
    EXPECT_EQ (b.shape, cadra::shapeBell);
    EXPECT_FLOAT_EQ ((float) b.frequency, 1000.0f);
    EXPECT_EQ (b.gain, 0.0);
    EXPECT_FLOAT_EQ ((float) b.q, 0.707f);
    EXPECT_EQ (b.slope, 12.0);
    EXPECT_FLOAT_EQ ((float) b.threshold, -24.0f);
    EXPECT_FLOAT_EQ ((float) b.range, -6.0f);
    EXPECT_FLOAT_EQ ((float) b.attack, 10.0f);
    EXPECT_FLOAT_EQ ((float) b.release, 150.0f);
    EXPECT_EQ (b.detectorMode, cadra::detectorBand);
    EXPECT_FLOAT_EQ ((float) b.detectorLow, 10.0f);
    EXPECT_FLOAT_EQ ((float) b.detectorHigh, 20000.0f);
    EXPECT_EQ (b.speakers, 3);

    // -1 and 24 lie just outside the slots 0 to 23. Such an index gives a default record out of
    // use, whose mask has all 16 bits set instead of the 3 of a real stereo slot.
    for (int outside : { -1, 24 })
    {
        cadra::Band expected;
        expected.enabled = expected.used = false;
        EXPECT_EQ (p->band (outside), expected);
        EXPECT_EQ (p->band (outside).speakers, 0xffff);
    }
}

TEST_F (BandModel, SlopeDependsOnShapeAndExpandedSlope)
{
    struct Case { int shape; bool slopeFree; float slope, slopeValue; double expected; };
    // With slopeFree on, slopeValue wins for each shape listed, and 0 is passed on as a real
    // value. With it off, the cuts take slope and the Bell stays at 12, even though slope is 48.
    const Case cases[] {
        { cadra::shapeBell, false, 48, 7.5f, 12.0 },
        { cadra::shapeLowCut, false, 48, 7.5f, 48.0 },
        { cadra::shapeHighCut, false, 96, 7.5f, 96.0 },
        { cadra::shapeBell, true, 48, 7.5f, 7.5 },
        { cadra::shapeLowCut, true, 48, 7.5f, 7.5 },
        { cadra::shapeAllPass, true, 48, 0.0f, 0.0 },
    };
    // All cases share slot 2, so each pass writes all four parameters; one left out would carry
    // over from the previous case.
    for (const auto& c : cases)
    {
        hostBand (2, "shape", (float) c.shape);
        hostBand (2, "slopeFree", c.slopeFree ? 1.0f : 0.0f);
        hostBand (2, "slope", c.slope);
        hostBand (2, "slopeValue", c.slopeValue);
        EXPECT_FLOAT_EQ ((float) p->band (2).slope, (float) c.expected) << c.shape << " " << c.slopeFree;
    }
}

TEST_F (BandModel, UseEnableAndDetectorCutoffs)
{
    hostBand (0, "enabled", 1.0f);
    EXPECT_TRUE (p->band (0).used) << "an enabled band counts as used";

    hostBand (1, "detectorMode", 0.0f);
    // The detectorCutoffs switch overrides the 0 just written to detectorMode.
    hostBand (1, "detectorCutoffs", 1.0f);
    EXPECT_EQ (p->band (1).detectorMode, cadra::detectorCutoffs);

    // Automation switches "used" off while "enabled" stays on: silent at once.
    hostBand (3, "used", 1.0f);
    hostBand (3, "enabled", 1.0f);
    // Slot 0 above also has "enabled" on and "used" off, yet reads as used. Here "used" was on
    // first and then went off, so the order of these three writes matters.
    hostBand (3, "used", 0.0f);
    const auto b = p->band (3);
    EXPECT_FALSE (b.used);
    EXPECT_FALSE (b.enabled);
}

TEST_F (BandModel, LegacyRelativeTimingFollowsTheAutomaticTimes)
{
    hostBand (4, "frequency", 200.0f);
    hostBand (4, "q", 2.0f);
    hostBand (4, "timingPercent", 1.0f);
    // These two times are ignored while timingPercent is on; they differ from the automatic ones
    // so that the last step can show them coming back.
    hostBand (4, "attack", 33.0f);
    hostBand (4, "release", 444.0f);

    const auto b0 = p->band (4);
    const auto [a, r] = cadra::autoDynamicsTimes (b0.frequency, b0.q);
    EXPECT_DOUBLE_EQ (b0.attack, a);
    EXPECT_DOUBLE_EQ (b0.release, r);

    // Speed 1 multiplies the automatic time by 10 and speed 0 divides it by 10, after which the
    // limits apply: an automatic attack of 60 would give 500, not 600.
    hostBand (4, "attackSpeed", 1.0f);
    hostBand (4, "releaseSpeed", 0.0f);
    const auto b1 = p->band (4);
    EXPECT_NEAR (b1.attack, std::min (a * 10.0, 500.0), 1e-9);
    EXPECT_NEAR (b1.release, juce::jlimit (5.0, 5000.0, r / 10.0), 1e-9);

    // Under this model the plain attack and release count again, although timingPercent is still
    // set in the record.
    host ("dspModel", 1.0f);
    const auto b2 = p->band (4);
    EXPECT_FLOAT_EQ ((float) b2.attack, 33.0f);
    EXPECT_FLOAT_EQ ((float) b2.release, 444.0f);
    EXPECT_EQ (b2.model, cadra::modelRevised1);
    EXPECT_TRUE (b2.timingPercent);
}

TEST_F (BandModel, SpeakerChoiceBecomesAChannelMask)
{
    struct Case { int choice; int mask; };
    // Bit 0 stands for the first channel and bit 1 for the second, so 3 is both. Choices 0 and 1
    // come out alike in stereo, and choice 4 selects neither channel.
    for (const auto& c : { Case { 0, 3 }, Case { 1, 3 }, Case { 2, 1 }, Case { 3, 2 }, Case { 4, 0 } })
    {
        hostBand (6, "speakers", (float) c.choice);
        EXPECT_EQ (p->band (6).speakers, c.mask) << c.choice;
    }
}

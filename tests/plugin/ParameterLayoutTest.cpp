/*
 * Checks the plug-in's parameter list against a table kept by hand. Row tables describe one band,
 * one compressor band and the global parameters; expectedOrder expands them into the full creation
 * sequence, and the tests walk the processor's own list beside it. Position matters as much as
 * content, because hosts may address parameters by index, so an insertion in the middle shifts
 * everything after it. Later tests cover skew, snapping, text forms, identifiers, speaker masks
 * and the values of a new instance.
 */
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
// Selects the JUCE parameter class a row must have and which columns are compared with it: a
// choice reads choices, a number reads interval and centre, and a toggle turns defaultValue into
// On or Off text.
enum class Kind { toggle, choice, number };

// One row of the documented layout. For continuous parameters `centre` is the value that sits in
// the middle of the normalised range (0 for a linear range).
struct Row
{
    const char* key;
    Kind kind;
    // Plain units, not normalised ones. The interval column is compared for number rows alone, so
    // the 0 in toggle and choice rows says nothing about their real step size. For a number row,
    // interval 0 means a continuous range.
    float start, end, interval, centre, defaultValue;
    const char* label;
    const char* name;
    // Compared for choice rows, where end is one less than this count: ten shapes run from 0 to 9.
    // Other rows leave it at 0.
    int choices = 0;
};

// Holds one band's parameters, shared by all 24 bands. Keys and names are suffixes that
// expectedOrder completes with the band number. Row order here does not set creation order, since
// rows are looked up by key.
const std::vector<Row>& bandRows()
{
    static const std::vector<Row> rows {
        { "enabled", Kind::toggle, 0, 1, 0, 0, 0, "", "Enabled" },
        { "shape", Kind::choice, 0, 9, 0, 0, 0, "", "Shape", 10 },
        { "routing", Kind::choice, 0, 4, 0, 0, 0, "", "Routing", 5 },
        { "frequency", Kind::number, 10, 30000, 0, 1000, 1000, "Hz", "Frequency" },
        { "gain", Kind::number, -30, 30, 0.01f, 0, 0, "dB", "Gain" },
        { "q", Kind::number, 0.1f, 30, 0.001f, 0.707f, 0.707f, "", "Q" },
        { "slope", Kind::number, 6, 96, 6, 0, 12, "dB/oct", "Cut Slope" },
        { "dynamic", Kind::toggle, 0, 1, 0, 0, 0, "", "Dynamic" },
        { "threshold", Kind::number, -90, 0, 0.1f, 0, -24, "dB", "Threshold" },
        { "range", Kind::number, -30, 30, 0.1f, 0, -6, "dB", "Dynamic Range" },
        { "attack", Kind::number, 0.1f, 500, 0.1f, 10, 10, "ms", "Attack" },
        { "release", Kind::number, 5, 5000, 1, 150, 150, "ms", "Release" },
        { "external", Kind::toggle, 0, 1, 0, 0, 0, "", "External Trigger" },
        { "detectorMode", Kind::choice, 0, 2, 0, 0, 1, "", "Detector Mode", 3 },
        { "detectorFrequency", Kind::number, 10, 30000, 0, 1000, 1000, "Hz", "Detector Frequency" },
        { "detectorQ", Kind::number, 0.1f, 30, 0.001f, 0.707f, 0.707f, "", "Detector Q" },
        { "used", Kind::toggle, 0, 1, 0, 0, 0, "", "Used" },
        { "dynamicAuto", Kind::toggle, 0, 1, 0, 0, 0, "", "Dynamics Auto" },
        { "detectorCutoffs", Kind::toggle, 0, 1, 0, 0, 0, "", "Free Sidechain" },
        { "detectorLow", Kind::number, 10, 30000, 0, 1000, 10, "Hz", "Sidechain Low Frequency" },
        { "detectorHigh", Kind::number, 10, 30000, 0, 1000, 20000, "Hz", "Sidechain High Frequency" },
        { "spectral", Kind::toggle, 0, 1, 0, 0, 0, "", "Spectral Dynamics" },
        { "spectralDensity", Kind::number, 0, 1, 0.001f, 0, 0.5f, "", "Spectral Density" },
        { "spectralTilt", Kind::toggle, 0, 1, 0, 0, 0, "", "Spectral Tilt" },
        { "speakers", Kind::choice, 0, 17, 0, 0, 0, "", "Speakers", 18 },
        { "slopeFree", Kind::toggle, 0, 1, 0, 0, 0, "", "Expanded Slope" },
        { "slopeValue", Kind::number, 0, 96, 0.1f, 0, 12, "", "Slope" },
        { "timingPercent", Kind::toggle, 0, 1, 0, 0, 0, "", "Relative Dynamics Timing" },
        { "attackSpeed", Kind::number, 0, 1, 0.001f, 0, 0.5f, "", "Attack Speed" },
        { "releaseSpeed", Kind::number, 0, 1, 0.001f, 0, 0.5f, "", "Release Speed" },
        { "thresholdAuto", Kind::toggle, 0, 1, 0, 0, 0, "", "Automatic Threshold" },
        { "thresholdOffset", Kind::number, -24, 24, 0.1f, 0, 0, "dB", "Automatic Threshold Offset" },
    };
    return rows;
}

// Holds one compressor band's parameters. Unlike bandRows, the order matters here: expectedOrder
// copies these rows straight through for each compressor band, so moving a row changes the
// expected indices.
const std::vector<Row>& compRows()
{
    static const std::vector<Row> rows {
        { "enabled", Kind::toggle, 0, 1, 0, 0, 1, "", "Enabled" },
        { "threshold", Kind::number, -60, 0, 0.1f, 0, -24, "dB", "Threshold" },
        { "ratio", Kind::number, 1, 20, 0.01f, 0, 1.2f, "", "Ratio" },
        { "attack", Kind::number, 0.1f, 300, 0.1f, 30, 30, "ms", "Attack" },
        { "release", Kind::number, 10, 5000, 1, 150, 150, "ms", "Release" },
        { "knee", Kind::number, 0, 24, 0.1f, 0, 12, "dB", "Knee" },
        { "makeup", Kind::number, -12, 12, 0.1f, 0, 0, "dB", "Makeup" },
    };
    return rows;
}

// Parameters that exist once, keyed by their full identifier. The map sorts by key, so it carries
// no creation order; expectedOrder names each identifier in turn. The map key and the row's own
// key must agree by hand, as lookups use the map key.
const std::map<std::string, Row>& globalRows()
{
    static const std::map<std::string, Row> rows {
        { "output", { "output", Kind::number, -30, 18, 0.01f, 0, 0, "dB", "Output" } },
        { "gainScale", { "gainScale", Kind::number, 0, 2, 0.001f, 0, 1, "", "Gain Scale" } },
        { "invert", { "invert", Kind::toggle, 0, 1, 0, 0, 0, "", "Polarity Invert" } },
        { "bypass", { "bypass", Kind::toggle, 0, 1, 0, 0, 0, "", "Bypass" } },
        { "autoGain", { "autoGain", Kind::toggle, 0, 1, 0, 0, 0, "", "Auto Gain" } },
        { "outputPan", { "outputPan", Kind::number, -1, 1, 0, 0, 0, "", "Output Pan" } },
        { "outputPanMode", { "outputPanMode", Kind::choice, 0, 1, 0, 0, 0, "", "Output Pan Mode", 2 } },
        { "receiveMidi", { "receiveMidi", Kind::toggle, 0, 1, 0, 0, 0, "", "Receive MIDI" } },
        { "dspModel", { "dspModel", Kind::choice, 0, 1, 0, 0, 0, "", "DSP Model", 2 } },
        { "saturation", { "saturation", Kind::toggle, 0, 1, 0, 0, 0, "", "Saturation" } },
        { "saturationDrive", { "saturationDrive", Kind::number, 0, 1, 0.001f, 0, 0.5f, "", "Saturation Drive" } },
        { "compression", { "compression", Kind::toggle, 0, 1, 0, 0, 0, "", "Compression" } },
        { "compCross1", { "compCross1", Kind::number, 20, 20000, 0, 1000, 200, "Hz", "Compressor Crossover 1" } },
        { "compCross2", { "compCross2", Kind::number, 20, 20000, 0, 1000, 2000, "Hz", "Compressor Crossover 2" } },
        { "compCross3", { "compCross3", Kind::number, 20, 20000, 0, 1000, 8000, "Hz", "Compressor Crossover 3" } },
        { "processingMode", { "processingMode", Kind::choice, 0, 2, 0, 0, 0, "", "Processing Mode", 3 } },
        { "smoothing", { "smoothing", Kind::toggle, 0, 1, 0, 0, 0, "", "Musical Smoothing" } },
        { "smoothingDepth", { "smoothingDepth", Kind::number, 0, 100, 0.1f, 0, 50, "%", "Smoothing Depth" } },
        { "smoothingSensitivity", { "smoothingSensitivity", Kind::number, -24, 12, 0.1f, 0, 0, "dB", "Smoothing Sensitivity" } },
        { "smoothingSharpness", { "smoothingSharpness", Kind::number, 0.5f, 5, 0.01f, 0, 1.5f, "", "Smoothing Sharpness" } },
        { "smoothingAttack", { "smoothingAttack", Kind::number, 0.5f, 50, 0.1f, 0, 5, "ms", "Smoothing Attack" } },
        { "smoothingRelease", { "smoothingRelease", Kind::number, 10, 500, 1, 0, 80, "ms", "Smoothing Release" } },
    };
    return rows;
}

// A row with its final identifier and display name filled in, plus the version hint of the group
// that introduced it. Its place in the vector is the parameter index it is compared with.
struct Expected
{
    std::string id;
    std::string name;
    int version;
    Row row;
};

// The creation order written out from the documented groups, independently of the layout code.
std::vector<Expected> expectedOrder()
{
    std::vector<Expected> out;
    // Turns a zero-based band into one-based text, so band 0 with key gain gives band1_gain and
    // the name Band 1 Gain. A key missing from bandRows appends nothing, which then shows up as a
    // wrong total.
    auto band = [&] (int b, const char* key, int version)
    {
        for (const auto& r : bandRows())
            if (std::string (r.key) == key)
                out.push_back ({ "band" + std::to_string (b + 1) + "_" + key,
                                 "Band " + std::to_string (b + 1) + " " + r.name, version, r });
    };
    auto global = [&] (const char* id, int version)
    {
        // at() throws for an identifier absent from the table, so a misspelt global cannot slip
        // through as a shorter list.
        const auto& r = globalRows().at (id);
        out.push_back ({ id, r.name, version, r });
    };
    auto bands = [&] (std::initializer_list<const char*> keys, int version)
    {
        // The band is the outer loop, so one band's keys stay together within a group. With 13
        // keys in the first group, band1_enabled is index 0 and band2_enabled is index 13.
        // Swapping the loops would keep the count but break the order.
        for (int b = 0; b < 24; ++b)
            for (auto* k : keys)
                band (b, k, version);
    };

    // Each group is appended after the whole of the one before it, even where it adds parameters
    // to existing bands. That keeps older indices fixed: band1_detectorMode follows bypass at
    // index 316 instead of joining the other band1 parameters.
    bands ({ "enabled", "shape", "routing", "frequency", "gain", "q", "slope", "dynamic", "threshold", "range", "attack", "release", "external" }, 1);
    for (auto* g : { "output", "gainScale", "invert", "bypass" })
        global (g, 1);
    bands ({ "detectorMode", "detectorFrequency", "detectorQ" }, 2);
    global ("autoGain", 2);
    bands ({ "used", "dynamicAuto", "detectorCutoffs", "detectorLow", "detectorHigh", "spectral", "spectralDensity", "spectralTilt",
             "speakers", "slopeFree", "slopeValue", "timingPercent", "attackSpeed", "releaseSpeed" }, 3);
    for (auto* g : { "outputPan", "outputPanMode", "receiveMidi" })
        global (g, 3);
    bands ({ "thresholdAuto" }, 4);
    global ("dspModel", 4);
    global ("saturation", 5);
    global ("saturationDrive", 5);
    for (auto* g : { "compression", "compCross1", "compCross2", "compCross3" })
        global (g, 6);
    // These 28 entries share version 6 with the compressor switch and crossovers, and must follow
    // them to land on indices 759 to 786.
    for (int n = 0; n < 4; ++n)
        for (const auto& r : compRows())
            out.push_back ({ "compBand" + std::to_string (n + 1) + "_" + r.key,
                             "Comp Band " + std::to_string (n + 1) + " " + r.name, 6, r });
    global ("processingMode", 7);
    for (auto* g : { "smoothing", "smoothingDepth", "smoothingSensitivity", "smoothingSharpness", "smoothingAttack", "smoothingRelease" })
        global (g, 8);
    bands ({ "thresholdOffset" }, 9);
    return out;
}

// Gives each test its own newly built processor, so values written by one test cannot reach
// another.
class ParameterLayout : public ::testing::Test
{
protected:
    std::unique_ptr<CadraProcessor> processor = std::make_unique<CadraProcessor>();

    // The identifier must exist in the layout, because the result is a reference. A missing one is
    // reported by name.
    juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* p = processor->parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }
};
} // namespace

// Compares by index rather than by identifier, so a parameter that is present but misplaced fails
// as well.
TEST_F (ParameterLayout, EveryParameterMatchesTheDocumentedTableInCreationOrder)
{
    const auto expected = expectedOrder();
    const auto& params = processor->getParameters();
    // The total is 24 bands of 32 parameters (768), 22 globals and 4 compressor bands of 7 (28).
    // Both sizes are asserted before the loop, since it indexes the processor's list by the
    // table's length.
    ASSERT_EQ (expected.size(), 818u);
    ASSERT_EQ (params.size(), 818);

    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Adds the identifier to failures inside this iteration; otherwise 818 passes through the
        // same lines would be hard to tell apart.
        SCOPED_TRACE (expected[i].id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (p, nullptr);
        const auto& row = expected[i].row;
        EXPECT_EQ (p->getParameterID().toStdString(), expected[i].id);
        EXPECT_EQ (p->getName (100).toStdString(), expected[i].name);
        EXPECT_EQ (p->getLabel().toStdString(), row.label);
        EXPECT_EQ (p->getVersionHint(), expected[i].version);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());

        const auto& r = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (r.start, row.start);
        EXPECT_FLOAT_EQ (r.end, row.end);
        EXPECT_FALSE (r.symmetricSkew);

        // The concrete class is checked as well as the range, because it decides step count and
        // text conversion. A float parameter from 0 to 1 would otherwise resemble a toggle.
        switch (row.kind)
        {
            case Kind::toggle:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr);
                EXPECT_EQ (p->getNumSteps(), 2);
                EXPECT_EQ (p->getText (p->getDefaultValue(), 100), row.defaultValue > 0.5f ? "On" : "Off");
                break;
            case Kind::choice:
                EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (p), nullptr);
                EXPECT_EQ (p->getNumSteps(), row.choices);
                EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue);
                break;
            case Kind::number:
            {
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                EXPECT_FLOAT_EQ (r.interval, row.interval);
                // A nonzero centre must map to half of the normalised range, which tests the skew
                // by its effect. Zero marks a linear range, even where 0 is not the middle, as
                // with threshold from -90 to 0; those rows need a skew of exactly 1.
                if (row.centre != 0.0f)
                    EXPECT_NEAR (r.convertTo0to1 (row.centre), 0.5f, 1.0e-6f);
                else
                    EXPECT_EQ (r.skew, 1.0f);
                // The default passes through normalised form and back, so rounding grows with its
                // size. The tolerance is relative plus a small floor: about 0.02 for 20000 Hz and
                // one millionth for a default of 0.
                EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue, std::abs (row.defaultValue) * 1.0e-6f + 1.0e-6f);
                break;
            }
        }
    }
}

TEST_F (ParameterLayout, VersionGroupsEndAtTheDocumentedCounts)
{
    const auto& params = processor->getParameters();
    // Each value is the running total of the groups minus one. Version 1 has 13 * 24 + 4 = 316
    // parameters and ends at 315; version 2 adds 3 * 24 + 1 = 73 and ends at 388.
    const std::map<int, int> lastIndexOfVersion { { 1, 315 }, { 2, 388 }, { 3, 727 }, { 4, 752 }, { 5, 754 },
                                                  { 6, 786 }, { 7, 787 }, { 8, 793 }, { 9, 817 } };
    for (const auto& [version, last] : lastIndexOfVersion)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[last]);
        EXPECT_EQ (p->getVersionHint(), version);
        // The next parameter must already carry the following version, which pins the boundary
        // from both sides. The last group has no successor, so index 817 skips this.
        if (last + 1 < params.size())
        {
            EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[last + 1])->getVersionHint(), version + 1);
        }
    }

    // Anchors a few identifiers to literal indices without going through expectedOrder, so an
    // error shared by the tables and the layout could still be caught here.
    const std::map<int, const char*> landmarks { { 0, "band1_enabled" }, { 312, "output" }, { 388, "autoGain" },
                                                 { 727, "receiveMidi" }, { 752, "dspModel" }, { 786, "compBand4_makeup" },
                                                 { 787, "processingMode" }, { 817, "band24_thresholdOffset" } };
    for (const auto& [index, id] : landmarks)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[index])->getParameterID(), id);
}

// Centre skew is log(0.5) / log((centre - start) / (end - start)). For band frequency, 990 / 29990
// is about 0.0330, which gives about 0.2032. A changed skew would move the plain value behind the
// same normalised position.
TEST_F (ParameterLayout, SkewsAreTheSinglePrecisionCentreSkews)
{
    // The documented skew values, as stored.
    const std::vector<std::pair<const char*, float>> skews { { "band1_frequency", 0.20321448f }, { "band1_q", 0.17786299f },
                                                             { "band1_attack", 0.1767388f }, { "band1_release", 0.19583422f },
                                                             { "compCross1", 0.22990455f }, { "compBand1_attack", 0.30063757f },
                                                             { "compBand1_release", 0.19396606f } };
    for (const auto& [id, skew] : skews)
        EXPECT_FLOAT_EQ (param (id).getNormalisableRange().skew, skew) << id;
}

TEST_F (ParameterLayout, HostValuesSnapToTheirIntervals)
{
    struct Case { const char* id; float normalised; float plain; };
    const Case cases[] {
        { "band1_slope", 0.12f, 18.0f },              // 6 + 0.12 * 90 = 16.8 snaps to 18
        { "band1_slope", 0.0f, 6.0f },
        { "band1_gain", 0.50004f, 0.0f },             // 0.0024 dB snaps to 0.00
        { "band1_gain", 0.25f, -15.0f },
        { "band1_threshold", 0.5f, -45.0f },
        { "band1_speakers", 1.0f, 17.0f },
        { "processingMode", 0.5f, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        // Converts to plain, back to normalised and to plain again, so the snapped value must also
        // survive the round trip. A slope of 18 becomes 12 / 90 and must return as 18.
        EXPECT_NEAR (p.convertFrom0to1 (p.convertTo0to1 (p.convertFrom0to1 (c.normalised))), c.plain, 1.0e-4f) << c.id;
        p.setValueNotifyingHost (c.normalised);
        // The raw value is in plain units, so this checks that a host write stores the snapped
        // value and not only that the conversion functions snap.
        EXPECT_NEAR (processor->parameters.getRawParameterValue (c.id)->load(), c.plain, 1.0e-4f) << c.id;
    }

    // Frequencies are continuous: no snapping.
    auto& f = param ("band1_frequency");
    f.setValueNotifyingHost (0.3137f);
    EXPECT_NEAR (f.getValue(), 0.3137f, 1.0e-6f);
}

TEST_F (ParameterLayout, TextFormsAreTheFrameworkDefaults)
{
    // The index is normalised first because getText takes a 0 to 1 position. Speaker choices start
    // with two entries that are not single channels, so choice 17 reads Channel 16.
    EXPECT_EQ (param ("band1_shape").getText (param ("band1_shape").convertTo0to1 (7.0f), 100), "Tilt Shelf");
    EXPECT_EQ (param ("band1_routing").getText (1.0f, 100), "Side");
    EXPECT_EQ (param ("band1_speakers").getText (param ("band1_speakers").convertTo0to1 (17.0f), 100), "Channel 16");
    EXPECT_EQ (param ("processingMode").getText (1.0f, 100), "Linear Phase");
    EXPECT_EQ (param ("outputPanMode").getText (1.0f, 100), "Mid/Side");
    EXPECT_EQ (param ("band1_enabled").getText (1.0f, 100), "On");
    EXPECT_FLOAT_EQ (param ("band1_gain").getValueForText ("6"), param ("band1_gain").convertTo0to1 (6.0f));
}

TEST (ParameterIdentifiers, BandIdAndVocabularies)
{
    EXPECT_EQ (CadraProcessor::bandId (0, "gain"), "band1_gain");
    EXPECT_EQ (CadraProcessor::bandId (23, "thresholdOffset"), "band24_thresholdOffset");
    // bandId only builds text and does not check the range. Band 24 therefore yields a well-formed
    // identifier, and it is the parameter lookup that returns null for it.
    EXPECT_EQ (CadraProcessor::bandId (24, "gain"), "band25_gain");

    CadraProcessor processor;
    EXPECT_EQ (processor.parameters.getParameter ("band25_gain"), nullptr);
    EXPECT_EQ (CadraProcessor::shapeNames().size(), 10);
    EXPECT_EQ (CadraProcessor::shapeNames()[9], "All Pass");
    EXPECT_EQ (CadraProcessor::routingNames().joinIntoString (","), "Stereo,Left,Right,Mid,Side");
    EXPECT_EQ (CadraProcessor::speakerNames().size(), 18);
    EXPECT_EQ (CadraProcessor::speakerNames()[1], "All except LFE");
    EXPECT_EQ (CadraProcessor::speakerNames()[2], "Channel 1");
    // Equal addresses show that repeated calls return the same list object rather than building a
    // new one.
    EXPECT_EQ (&CadraProcessor::shapeNames(), &CadraProcessor::shapeNames());
}

TEST (SpeakerMasks, ChoicesMapToTheCurrentLayout)
{
    CadraProcessor processor;
    struct Case { int choice; uint32_t mask; };
    // On the default stereo layout, choices 0 and 1 cover both channels, and from 2 upwards a
    // choice selects bit choice - 2. Choice 4 would need a third channel, so it gives an empty
    // mask, as do values outside the list.
    for (const auto& c : { Case { 0, 3 }, Case { 1, 3 }, Case { 2, 1 }, Case { 3, 2 }, Case { 4, 0 }, Case { 18, 0 }, Case { -1, 0 } })
        EXPECT_EQ (processor.speakerMaskFor (c.choice), c.mask) << c.choice;

    // 5.1: the LFE channel drops out of "All except LFE".
    CadraProcessor surround;
    ASSERT_TRUE (surround.setBusesLayout ({ { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::disabled() },
                                            { juce::AudioChannelSet::create5point1() } }));
    // The masks are read after preparation, once the six-channel layout has been accepted.
    surround.prepareToPlay (48000.0, 512);
    const auto layout = juce::AudioChannelSet::create5point1();
    const int lfe = layout.getChannelIndexForType (juce::AudioChannelSet::LFE);
    EXPECT_EQ (surround.speakerMaskFor (0), 0x3fu);
    EXPECT_EQ (surround.speakerMaskFor (1), 0x3fu & ~(1u << lfe));
    // Choice 7 is bit 5, the sixth and last channel of 5.1, hence 0x20. Choice 8 would be bit 6,
    // which this layout lacks.
    EXPECT_EQ (surround.speakerMaskFor (7), 0x20u);
    EXPECT_EQ (surround.speakerMaskFor (8), 0u);
}

// The compressor bands default to enabled while the compression switch is off, so both are
// checked: turning on that one switch finds its four bands ready.
TEST (ParameterDefaults, AFreshInstanceIsQuiet)
{
    CadraProcessor processor;
    auto value = [&] (const juce::String& id) { return processor.parameters.getRawParameterValue (id)->load(); };
    for (int b = 0; b < 24; ++b)
    {
        EXPECT_EQ (value (CadraProcessor::bandId (b, "used")), 0.0f);
        EXPECT_EQ (value (CadraProcessor::bandId (b, "enabled")), 0.0f);
    }
    EXPECT_EQ (value ("compression"), 0.0f);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ (value ("compBand" + juce::String (n) + "_enabled"), 1.0f);
    EXPECT_EQ (value ("receiveMidi"), 0.0f);
    EXPECT_EQ (value ("dspModel"), 0.0f);
    EXPECT_EQ (value ("processingMode"), 0.0f);
}

/*
 * Exercises saving, loading, pasting and importing compressor presets on real processor instances.
 * Typically one processor writes a preset file into a temporary directory and the fixture's
 * processor recalls it, after which the normalised values, the parameter tree and the undo history
 * are compared. A recall that changes something is expected to form one undo step, while refused
 * input and recalls without a difference leave the history alone. Host-style writes are usually
 * followed by settle so that the tree catches up, and one test leaves it out to make the tree lag
 * on purpose.
 */
#include "plugin/PluginProcessor.h"
#include "state/StateTestSupport.h"
#include "state/ValueEquality.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using cadra::compressorpreset::bandPosition;
using harlune::test::hostSet;
using harlune::test::parameterOf;
using harlune::test::settle;

namespace
{
// The order counts as well as the content: the range test pairs entry i here with entry i of
// layoutRanges.
const juce::StringArray& ids() { return CadraProcessor::compressorParameterIds(); }

class CompressorRecall : public harlune::test::TemporaryDirectoryTest
{
protected:
    // GoogleTest builds a new fixture object for each test, so no values or undo steps carry over
    // from one test to the next.
    std::unique_ptr<CadraProcessor> p = std::make_unique<CadraProcessor>();

    // The effective values, normalised: what the comparisons of a recall look at.
    static std::vector<float> normalised (CadraProcessor& processor)
    {
        std::vector<float> values;

        for (const auto& id : ids())
            values.push_back (parameterOf (processor, id).convertTo0to1 (processor.value (id)));

        return values;
    }

    // nextFloat yields values from 0 up to but not including 1, which is the normalised range a
    // host writes. The caller passes the generator, so a fixed seed gives repeatable values.
    static void randomise (CadraProcessor& processor, juce::Random& random)
    {
        for (const auto& id : ids())
            parameterOf (processor, id).setValueNotifyingHost (random.nextFloat());

        settle (processor);
    }

    // The size check guards the indexing below. A failed ASSERT leaves only this helper, so the
    // calling test carries on after it.
    static void expectSameValues (const std::vector<float>& a, const std::vector<float>& b)
    {
        ASSERT_EQ (a.size(), b.size());

        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_TRUE (cadra::valuesEqual (a[i], b[i])) << ids()[(int) i] << ": " << a[i] << " vs " << b[i];
    }

    // Every parameter value in the tree equals what the parameter holds.
    static void expectTreeInStep (CadraProcessor& processor)
    {
        for (const auto& id : ids())
            EXPECT_EQ ((float) processor.parameters.state.getChildWithProperty ("id", id).getProperty ("value"),
                       processor.value (id))
                << id;
    }

    // Counts the steps by undoing until nothing is left, then redoes as many, so the processor
    // ends where it started. A test can therefore call this in the middle of a sequence. The cap
    // of 100 keeps a history that never runs out from hanging the test.
    int undoSteps() const
    {
        int steps = 0;

        while (p->undoManager.canUndo() && steps < 100)
        {
            p->undoManager.undo();
            ++steps;
        }

        for (int i = 0; i < steps; ++i)
            p->undoManager.redo();

        return steps;
    }
};
} // namespace

// The preset reader checks values against its own table of ranges. If an entry drifted from the
// live parameter, a preset could be refused or accepted wrongly, so start, end, interval and skew
// are compared exactly, and a switch must be a boolean parameter.
TEST_F (CompressorRecall, ReaderRangesAreTheProcessorsOwn)
{
    const auto& layout = cadra::compressorpreset::layoutRanges();

    for (int i = 0; i < 32; ++i)
    {
        auto& param = parameterOf (*p, ids()[i]);
        const auto& range = param.getNormalisableRange();
        const auto& expected = *layout[(size_t) i];
        EXPECT_EQ (range.start, expected.range.start) << ids()[i];
        EXPECT_EQ (range.end, expected.range.end) << ids()[i];
        EXPECT_EQ (range.interval, expected.range.interval) << ids()[i];
        EXPECT_EQ (range.skew, expected.range.skew) << ids()[i];
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (&param) != nullptr, expected.isSwitch) << ids()[i];
    }
}

TEST_F (CompressorRecall, SavedFileLoadsElsewhereAsOneUndoableStep)
{
    juce::Random random (1234);
    auto source = std::make_unique<CadraProcessor>();
    randomise (*source, random);

    const auto file = directory.getChildFile ("a.cadracomp");
    ASSERT_TRUE (source->saveCompressorPreset (file));

    // The same instance: valid, nothing changes, nothing to undo.
    EXPECT_TRUE (source->loadCompressorPreset (file));
    EXPECT_FALSE (source->undoManager.canUndo());

    // These two values are not part of a compressor preset: the recall has to leave them at 4.5
    // and -2, which is checked after loading.
    p->setValue ("band3_gain", 4.5f, false);
    p->setValue ("output", -2.0f, false);
    settle (*p);
    const auto before = normalised (*p);

    ASSERT_TRUE (p->loadCompressorPreset (file));
    expectSameValues (normalised (*p), normalised (*source));
    expectTreeInStep (*p);
    EXPECT_EQ (p->value ("band3_gain"), 4.5f);
    EXPECT_EQ (p->value ("output"), -2.0f);
    EXPECT_EQ (p->undoManager.getUndoDescription(), "Load compressor preset");
    // The count covers the whole history, so it also shows that the two setValue calls above, made
    // with false, left no step of their own.
    EXPECT_EQ (undoSteps(), 1);

    // Loading it again changes nothing and adds nothing.
    EXPECT_TRUE (p->loadCompressorPreset (file));
    EXPECT_EQ (undoSteps(), 1);

    ASSERT_TRUE (p->undoManager.undo());
    expectSameValues (normalised (*p), before);
    expectTreeInStep (*p);

    ASSERT_TRUE (p->undoManager.redo());
    expectSameValues (normalised (*p), normalised (*source));
}

// Both text entry points and the file loader must refuse without touching a value or the undo
// history. The final check applies the unmodified text, so the refusals come from the edits and
// not from a faulty template.
TEST_F (CompressorRecall, RefusedTextsAndFilesChangeNothing)
{
    juce::Random random (77);
    randomise (*p, random);
    const auto before = normalised (*p);

    // The replacements below search for literal default values such as -24.0, so the text has to
    // come from a fresh processor and not from the randomised one.
    auto other = std::make_unique<CadraProcessor>();
    const auto valid = directory.getChildFile ("valid.cadracomp");
    ASSERT_TRUE (other->saveCompressorPreset (valid));
    const auto text = valid.loadFileAsString();

    // Each entry after the empty text makes one edit. The value -1e-50 is negative as a double but
    // would become minus zero in a float. The last entry renames an id, which leaves
    // compBand4_knee twice and compBand4_makeup missing. An edit that matched nothing would leave
    // a valid text and fail the refusal check.
    const juce::String refused[] {
        {},
        text.replace ("</CadraCompressorPreset>", "<!-- x --></CadraCompressorPreset>"),
        text.replace ("version=\"1\"", "version=\"1.0\""),
        text.replace ("id=\"compBand2_knee\" value=\"12.0\"", "id=\"compBand2_knee\" value=\"-1e-50\""),
        text.replace ("id=\"compression\" value=\"0.0\"", "id=\"compression\" value=\"0.5\""),
        text.replace ("id=\"compBand1_threshold\" value=\"-24.0\"", "id=\"compBand1_threshold\" value=\"-61\""),
        text.replace ("compBand4_makeup", "compBand4_knee"),
    };

    for (const auto& bad : refused)
    {
        EXPECT_FALSE (p->applyCompressorPresetText (bad)) << bad;
        EXPECT_FALSE (p->applyTorvikCompressorPresetText (bad)) << bad;
    }

    const auto over = directory.getChildFile ("over.cadracomp");
    const auto empty = directory.getChildFile ("empty.cadracomp");
    // Padding brings the text to 65537 characters, one more than 64 KiB. The null line ending
    // argument writes the text as it is, so the length is not altered on the way to disk.
    ASSERT_TRUE (over.replaceWithText (text + juce::String::repeatedString (" ", 65537 - text.length()), false, false, nullptr));
    ASSERT_TRUE (empty.create());

    for (const auto& file : { over, empty, directory.getChildFile ("absent.cadracomp") })
        EXPECT_FALSE (p->loadCompressorPreset (file)) << file.getFileName();

    EXPECT_EQ (normalised (*p), before);
    EXPECT_FALSE (p->undoManager.canUndo());
    EXPECT_TRUE (p->applyCompressorPresetText (text)); // the untouched text is accepted
}

TEST_F (CompressorRecall, DifferenceTheParameterSnapsAwayIsNoChange)
{
    settle (*p);
    const auto file = directory.getChildFile ("a.cadracomp");
    ASSERT_TRUE (p->saveCompressorPreset (file));
    const auto text = file.loadFileAsString();

    // -24.04 dB snaps to the current -24.0 dB on a 0.1 dB grid.
    const auto nearly = text.replace ("id=\"compBand1_threshold\" value=\"-24.0\"", "id=\"compBand1_threshold\" value=\"-24.04\"");
    // Without a match the text would be unchanged, and the test would pass without trying the
    // snapping.
    ASSERT_NE (nearly, text);
    EXPECT_TRUE (p->applyCompressorPresetText (nearly));
    EXPECT_FALSE (p->undoManager.canUndo());

    // On the same 0.1 dB grid -24.06 snaps to -24.1, a real change that needs its undo step.
    const auto moved = text.replace ("id=\"compBand1_threshold\" value=\"-24.0\"", "id=\"compBand1_threshold\" value=\"-24.06\"");
    EXPECT_TRUE (p->applyCompressorPresetText (moved));
    // The expected value takes the same trip through the normalised scale as the parameter's own,
    // since -24.1 may come back with slightly different float bits.
    EXPECT_EQ (p->value ("compBand1_threshold"), parameterOf (*p, "compBand1_threshold").convertFrom0to1 (parameterOf (*p, "compBand1_threshold").convertTo0to1 (-24.1f)));
    EXPECT_EQ (undoSteps(), 1);
}

TEST_F (CompressorRecall, UndoReachesAParameterTheTreeHasNotCaughtUpWith)
{
    settle (*p);
    const auto file = directory.getChildFile ("a.cadracomp");
    auto other = std::make_unique<CadraProcessor>();
    hostSet (*other, "compBand2_ratio", 6.0f);
    settle (*other);
    ASSERT_TRUE (other->saveCompressorPreset (file));

    ASSERT_TRUE (p->loadCompressorPreset (file));
    ASSERT_EQ (p->value ("compBand1_knee"), 12.0f); // the recall left the knee where it was

    // Automation moves the knee and the tree has not been synced since, so it still holds 12 dB,
    // the very value undo must set back.
    hostSet (*p, "compBand1_knee", 20.0f);
    // Writing 12 into a tree that already holds 12 is no change and notifies nobody, so undo has
    // to reach the parameter itself.
    ASSERT_TRUE (p->undoManager.undo());
    EXPECT_EQ (p->value ("compBand1_knee"), 12.0f);
    EXPECT_EQ (p->value ("compBand2_ratio"), 1.2f);
    expectTreeInStep (*p);
}

// Converting and applying are separate calls, and the crossovers may move between them. The
// converted text carries the crossovers of the time of conversion, but applying must keep those
// current at that later moment.
TEST_F (CompressorRecall, TorvikImportAppliesWithTheCrossoversOfTheMomentOfApplying)
{
    hostSet (*p, "compCross1", 300.0f);
    // A makeup of 5 and a disabled band 4 differ from what the import sets, so the loop at the end
    // can tell that both were overwritten.
    hostSet (*p, "compBand3_makeup", 5.0f);
    hostSet (*p, "compBand4_enabled", 0.0f);
    settle (*p);

    const auto file = directory.getChildFile ("a.torvikcompreset");
    ASSERT_TRUE (file.replaceWithText ("<TorvikCompPreset version=\"1\" threshold_db=\"-30\" ratio=\"3\" knee_db=\"30\" range_db=\"0\""
                                       " attack_ms=\"500\" release_ms=\"2\" hold_ms=\"0\" wet_db=\"0\" dry_db=\"-100\"/>"));

    const auto before = normalised (*p);
    const auto result = p->convertTorvikCompressorPreset (file);
    ASSERT_TRUE (result.ok) << result.summary;

    CompressorValues converted {};
    ASSERT_TRUE (cadra::compressorpreset::decode (result.presetText, cadra::compressorpreset::layoutRanges(), converted));
    EXPECT_EQ (converted[1], p->value ("compCross1"));
    EXPECT_EQ (normalised (*p), before); // converting changes nothing
    EXPECT_FALSE (p->undoManager.canUndo());

    hostSet (*p, "compCross1", 400.0f);
    hostSet (*p, "compCross3", 9000.0f);
    settle (*p);
    const float cross1 = p->value ("compCross1"), cross2 = p->value ("compCross2"), cross3 = p->value ("compCross3");
    // If the crossover had not moved, keeping the current value and taking the converted one would
    // look the same.
    ASSERT_NE (cross1, converted[1]);

    ASSERT_TRUE (p->applyTorvikCompressorPresetText (result.presetText));
    EXPECT_EQ (p->undoManager.getUndoDescription(), "Load compressor preset");
    EXPECT_EQ (undoSteps(), 1);

    EXPECT_EQ (p->value ("compression"), 1.0f);
    EXPECT_EQ (p->value ("compCross1"), cross1);
    EXPECT_EQ (p->value ("compCross2"), cross2);
    EXPECT_EQ (p->value ("compCross3"), cross3);

    // All four bands receive the one set of source values. Threshold -30 and ratio 3 arrive
    // unchanged, while knee 30 becomes 24, attack 500 becomes 300 and release 2 becomes 10, the
    // nearest values the parameters allow.
    for (int band = 1; band <= 4; ++band)
    {
        const auto prefix = "compBand" + juce::String (band) + "_";
        EXPECT_EQ (p->value (prefix + "enabled"), 1.0f);
        EXPECT_EQ (p->value (prefix + "makeup"), 0.0f);
        EXPECT_EQ (p->value (prefix + "threshold"), -30.0f);
        EXPECT_EQ (p->value (prefix + "ratio"), 3.0f);
        EXPECT_EQ (p->value (prefix + "knee"), 24.0f);
        EXPECT_EQ (p->value (prefix + "attack"), 300.0f);
        EXPECT_EQ (p->value (prefix + "release"), 10.0f);
    }

    // Applying the same text again adds nothing.
    ASSERT_TRUE (p->applyTorvikCompressorPresetText (result.presetText));
    EXPECT_EQ (undoSteps(), 1);
}

/*
 * Checks how a processor's whole state travels through preset files and preset text. Most tests
 * fill a source and a target processor with different random states, move the source's state
 * across by saving and loading or by copying and pasting, and compare the two. Loading a file must
 * clear the undo history, while a paste must become one undoable step. Refused input is compared
 * against a snapshot taken beforehand, so a partly applied document would show. The last test
 * stands apart and covers the float comparison rule.
 */
#include "state/StateFixture.h"
#include "state/StateTestSupport.h"

#include "state/StateDocument.h"
#include "state/ValueEquality.h"

using namespace harlune::test;

namespace
{
class PresetFiles : public TemporaryDirectoryTest
{
protected:
    void SetUp() override
    {
        // The base class is set up first, as hiding its SetUp with this override would otherwise
        // skip it.
        TemporaryDirectoryTest::SetUp();
        // A fixed seed gives the same state on every run. The target uses another seed, because
        // two equal states would let a load that does nothing pass.
        juce::Random random (4242);
        randomise (source, random, "Source preset");
    }

    // The target has its own state and an undo step, which loading must clear and refusals keep.
    void prepareTarget()
    {
        juce::Random random (77);
        randomise (target, random, "Target preset");
        learnSomething (target);
        target.setValue ("band2_q", 3.0f, true);
        // A fatal failure here leaves only this helper, not the test that called it.
        ASSERT_TRUE (target.undoManager.canUndo());
    }

    CadraProcessor source, target;
};

// Compares the raw parameter values exactly, then the analyser settings. Preset name, MIDI map and
// undo history are not covered, so tests check those themselves. The first differing parameter
// ends the comparison, and the analyser is then not looked at.
void expectSameSettings (CadraProcessor& a, CadraProcessor& b)
{
    for (int i = 0; i < CadraProcessor::numParameters; ++i)
    {
        const auto id = parameterAt (a, i).getParameterID();
        ASSERT_EQ (rawValue (a, id), rawValue (b, id)) << id;
    }
    EXPECT_EQ (a.analyzerWord.load(), b.analyzerWord.load());
}
} // namespace

TEST_F (PresetFiles, SaveAndLoadRestoreEverythingUnderTheFileName)
{
    prepareTarget();
    const auto file = directory.getChildFile ("Warm vocal.cadra");
    ASSERT_TRUE (source.savePreset (file));
    // Saving renames the source too, from "Source preset" to the file name without its extension.
    EXPECT_EQ (source.presetDisplayName(), "Warm vocal");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto doc = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    ASSERT_NE (doc, nullptr);
    EXPECT_EQ (doc->getStringAttribute ("presetName"), "Warm vocal");
    EXPECT_FALSE (doc->hasAttribute ("midiMap"));
    EXPECT_EQ (doc->getStringAttribute ("version"), "10");

    ASSERT_TRUE (target.loadPreset (file));
    expectSameSettings (source, target);
    EXPECT_EQ (target.presetDisplayName(), "Warm vocal");
    EXPECT_FALSE (target.undoManager.canUndo()) << "loading a preset file clears the history";
    // The assignments and the armed learn come from prepareTarget and must outlast the load, since
    // the file has no map to replace them with.
    EXPECT_EQ (target.midiAssignments().size(), 2u) << "presets carry no MIDI map";
    EXPECT_TRUE (target.midiLearnArmed());

    // The file name wins over the name inside the document.
    const auto renamed = directory.getChildFile ("Renamed.cadra");
    ASSERT_TRUE (file.copyFileTo (renamed));
    // The copy still says "Warm vocal" inside, so only the file name can supply "Renamed".
    ASSERT_TRUE (target.loadPreset (renamed));
    EXPECT_EQ (target.presetDisplayName(), "Renamed");
}

TEST_F (PresetFiles, SavingReplacesTheTargetWhole)
{
    const auto file = directory.getChildFile ("Mix.cadra");
    // 12 characters times 200000 is 2.4 million bytes, well over the 1 MiB limit. A save that
    // overwrote only the start would leave a file too big for the load below.
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("old content ", 200000)));
    ASSERT_TRUE (source.savePreset (file));

    EXPECT_EQ (directory.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // The count above ignores hidden files, so names starting with a dot are looked for
    // separately.
    EXPECT_EQ (directory.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "no temporary file is left behind";
    prepareTarget();
    ASSERT_TRUE (target.loadPreset (file));
    expectSameSettings (source, target);
}

TEST_F (PresetFiles, AFailedSaveKeepsTheName)
{
    // The parent folder does not exist, so the file cannot be written. The name may only change
    // once a save has succeeded.
    EXPECT_FALSE (source.savePreset (directory.getChildFile ("missing folder").getChildFile ("x.cadra")));
    EXPECT_EQ (source.presetDisplayName(), "Source preset");
}

TEST_F (PresetFiles, RefusedFilesChangeNothing)
{
    prepareTarget();
    const auto good = directory.getChildFile ("Good.cadra");
    ASSERT_TRUE (source.savePreset (good));
    juce::MemoryBlock goodBytes;
    ASSERT_TRUE (good.loadFileAsData (goodBytes));

    auto write = [&] (const char* name, const juce::MemoryBlock& bytes)
    {
        const auto f = directory.getChildFile (name);
        f.replaceWithData (bytes.getData(), bytes.getSize());
        return f;
    };
    auto oversize = goodBytes;
    oversize.setSize (1048577, true);  // valid document, zero padding after it
    // This is the bare XML, without the binary header that JUCE puts in front of it in a preset
    // file.
    const auto text = juce::AudioProcessor::getXmlFromBinary (goodBytes.getData(), (int) goodBytes.getSize())->toString();
    auto damaged = goodBytes;
    // Breaks the XML halfway through while the header and the stored length stay as they were.
    static_cast<char*> (damaged.getData())[goodBytes.getSize() / 2] = '<';

    // Covers wrong size, wrong format and broken content, then a path where nothing exists and
    // finally the folder itself.
    const juce::File cases[] {
        write ("Oversize.cadra", oversize),
        directory.getChildFile ("Empty.cadra").replaceWithText ("") ? directory.getChildFile ("Empty.cadra") : juce::File(),
        write ("Text.cadra", juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8())),
        write ("Damaged.cadra", damaged),
        directory.getChildFile ("Missing.cadra"),
        directory,
    };

    // Taken once and compared after every file, so a change made by one refusal is not absorbed
    // into the baseline of the next.
    const Snapshot before (target);
    for (const auto& file : cases)
    {
        EXPECT_FALSE (target.loadPreset (file)) << file.getFileName();
        EXPECT_TRUE (Snapshot (target) == before) << file.getFileName();
    }

    // Exactly 1 MiB is still a preset file.
    auto limit = goodBytes;
    // The zero padding is the same as in the oversize case, only one byte shorter. That this loads
    // shows that the padding itself is accepted and that size alone decided the other case.
    limit.setSize (1048576, true);
    EXPECT_TRUE (target.loadPreset (write ("Limit.cadra", limit)));
}

//==============================================================================
TEST_F (PresetFiles, CopiedTextIsTheDocumentWithoutMidiMap)
{
    const auto text = source.copyPresetText();
    // The text form is readable XML with a declaration and line breaks, unlike the binary form
    // written to files.
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.containsChar ('\n'));
    const auto doc = juce::parseXML (text);
    ASSERT_NE (doc, nullptr);
    EXPECT_FALSE (doc->hasAttribute ("midiMap"));
    EXPECT_EQ (doc->getStringAttribute ("presetName"), "Source preset");
}

TEST_F (PresetFiles, PastingIntoTheSameStateAddsNoStep)
{
    const auto text = source.copyPresetText();
    source.undoManager.clearUndoHistory();
    // True means that the text was accepted, not that anything changed.
    EXPECT_TRUE (source.pastePresetText (text));
    EXPECT_FALSE (source.undoManager.canUndo());

    // A gain less than half its 0.01 dB interval away snaps to the current value: no change.
    auto doc = juce::parseXML (text);
    auto* gain = paramElement (*doc, "band5_gain");
    gain->setAttribute ("value", gain->getDoubleAttribute ("value") + 0.004);
    EXPECT_TRUE (source.pastePresetText (doc->toString()));
    EXPECT_FALSE (source.undoManager.canUndo());
}

TEST_F (PresetFiles, PasteIsOneUndoableStep)
{
    prepareTarget();
    const auto targetBefore = stateBytes (target);
    // Soloing a band first shows that the paste ends it; -1 means no band is soloed.
    target.soloBand.store (3);
    // The edit from prepareTarget is still in the history, so the size of the paste step has to be
    // measured as a difference.
    const int unitsBefore = target.undoManager.getNumberOfUnitsTakenUpByStoredCommands();

    ASSERT_TRUE (target.pastePresetText (source.copyPresetText()));
    expectSameSettings (source, target);
    EXPECT_EQ (target.presetDisplayName(), "Source preset");
    EXPECT_EQ (target.soloBand.load(), -1);
    EXPECT_EQ (target.undoManager.getUndoDescription(), "Paste preset");
    EXPECT_EQ (target.undoManager.getNumberOfUnitsTakenUpByStoredCommands() - unitsBefore, 1636)
        << "the step holds the action alone; any other recorded change would add units";

    // Soloed again because undo must clear the solo as well. It is not brought back to the band
    // that was soloed before the paste.
    target.soloBand.store (3);
    ASSERT_TRUE (target.undoManager.undo());
    EXPECT_EQ (stateBytes (target), targetBefore);
    EXPECT_EQ (target.presetDisplayName(), "Target preset");
    EXPECT_EQ (target.soloBand.load(), -1);
    EXPECT_EQ (target.undoManager.getUndoDescription(), juce::String()) << "the earlier edit is the next step";

    ASSERT_TRUE (target.undoManager.redo());
    expectSameSettings (source, target);
    EXPECT_EQ (target.presetDisplayName(), "Source preset");
}

TEST_F (PresetFiles, EditsAroundAPasteStayTheirOwnSteps)
{
    prepareTarget();
    // Drops the edit from prepareTarget, so the undo calls below meet only what this test does.
    target.undoManager.clearUndoHistory();

    // A host change not yet synchronised into the tree belongs before the paste.
    target.parameters.getParameter ("band9_gain")->setValueNotifyingHost (target.parameters.getParameter ("band9_gain")->convertTo0to1 (7.0f));
    // Already contains the 7 dB on band 9. The second undo must come back to this state, so a
    // paste that took the host change into its own step would fail there.
    const auto beforePaste = stateBytes (target);
    ASSERT_TRUE (target.pastePresetText (source.copyPresetText()));

    // A write after the paste is not part of it.
    target.setValue ("band10_gain", -5.0f, false);
    // Brings the untracked write into the tree, where it becomes a separate step on top of the
    // paste.
    target.syncParameterTree();

    // Takes back only the later write: band 10 returns to the pasted gain and the pasted name
    // stays.
    ASSERT_TRUE (target.undoManager.undo());
    EXPECT_EQ (rawValue (target, "band10_gain"), rawValue (source, "band10_gain"));
    EXPECT_EQ (target.presetDisplayName(), "Source preset");

    ASSERT_TRUE (target.undoManager.undo());
    EXPECT_EQ (stateBytes (target), beforePaste);
}

TEST_F (PresetFiles, UndoAndRedoReachParametersTheTreeHasNotCaughtUpWith)
{
    prepareTarget();
    settle (target);
    // Starts from the target's own text and changes one gain, so the paste leaves every other
    // parameter as it was.
    auto doc = juce::parseXML (target.copyPresetText());
    paramElement (*doc, "band4_gain")->setAttribute ("value", 6.0);
    ASSERT_TRUE (target.pastePresetText (doc->toString()));
    // band4_q is the same before and after the paste, so undo and redo both have to arrive at this
    // value.
    const float q = rawValue (target, "band4_q");

    // Automation moves parameters and the tree has not been synced since, so it still holds the
    // very values that undo and redo must set back.
    hostSet (target, "band4_q", q * 2.0f);
    // The step itself does not change band4_q, and the tree still holds the old value. An undo
    // that wrote only differences against either of them would leave the parameter at q * 2.
    ASSERT_TRUE (target.undoManager.undo());
    EXPECT_EQ (rawValue (target, "band4_q"), q);
    EXPECT_NE (rawValue (target, "band4_gain"), 6.0f);

    // Moved away once more, so that redo is tested under the same condition.
    hostSet (target, "band4_q", q * 2.0f);
    ASSERT_TRUE (target.undoManager.redo());
    EXPECT_EQ (rawValue (target, "band4_q"), q);
    EXPECT_EQ (rawValue (target, "band4_gain"), 6.0f);
}

TEST_F (PresetFiles, PastedNames)
{
    auto doc = juce::parseXML (source.copyPresetText());
    doc->setAttribute ("presetName", "  Spaced name  ");
    ASSERT_TRUE (target.pastePresetText (doc->toString()));
    // Spaces around the name are trimmed, while the one inside it stays.
    EXPECT_EQ (target.presetDisplayName(), "Spaced name");

    doc->removeAttribute ("presetName");
    ASSERT_TRUE (target.pastePresetText (doc->toString()));
    EXPECT_EQ (target.presetDisplayName(), "Pasted preset");

    // The import names its own step and preset.
    ASSERT_TRUE (target.applyPresetText (source.copyPresetText(), "Import Pro-Q 4 preset", "Imported"));
    EXPECT_EQ (target.presetDisplayName(), "Imported");
    EXPECT_EQ (target.undoManager.getUndoDescription(), "Import Pro-Q 4 preset");
}

TEST_F (PresetFiles, OnlyAnalyserOrOnlyNameStillMakesAStep)
{
    const auto text = source.copyPresetText();
    // Makes the target equal to the source first, so the flipped overlap setting is the only
    // difference in the next paste.
    ASSERT_TRUE (target.pastePresetText (text));
    target.undoManager.clearUndoHistory();

    auto doc = juce::parseXML (text);
    doc->getChildByName ("Analyzer")->setAttribute ("overlap", source.analyzerSettings().overlap ? 0 : 1);
    ASSERT_TRUE (target.pastePresetText (doc->toString()));
    // The same size as the full paste in PasteIsOneUndoableStep, so the size of a step does not
    // depend on how much it changes.
    EXPECT_EQ (target.undoManager.getNumberOfUnitsTakenUpByStoredCommands(), 1636);
    EXPECT_NE (target.analyzerWord.load(), source.analyzerWord.load());

    doc = juce::parseXML (text);
    doc->setAttribute ("presetName", "Other name");
    target.undoManager.clearUndoHistory();
    ASSERT_TRUE (target.pastePresetText (doc->toString()));
    EXPECT_TRUE (target.undoManager.canUndo());
    ASSERT_TRUE (target.undoManager.undo());
    EXPECT_EQ (target.presetDisplayName(), "Source preset");
}

TEST_F (PresetFiles, RefusedTextsChangeNothing)
{
    prepareTarget();
    const auto text = source.copyPresetText();
    auto wrongRoot = juce::parseXML (text);
    wrongRoot->setTagName ("CadraBand");
    auto badValue = juce::parseXML (text);
    // The output range ends at 18 dB. A value outside it makes the whole text invalid and is not
    // clamped.
    paramElement (*badValue, "output")->setAttribute ("value", "99");

    // The document type, comment and CDATA entries are still well-formed XML, so a parser alone
    // would not turn them down. Trailing spaces are harmless too, which leaves the length of
    // 1048577 characters as the only ground for refusing that entry.
    const std::pair<const char*, juce::String> cases[] {
        { "empty", {} },
        { "not XML", "hello" },
        { "document type declaration", text.replaceFirstOccurrenceOf ("?>", "?><!DOCTYPE CadraState>") },
        { "comment", text.replaceFirstOccurrenceOf ("<Parameters>", "<!-- note --><Parameters>") },
        { "CDATA", text.replaceFirstOccurrenceOf ("<Parameters>", "<Parameters><![CDATA[x]]>") },
        { "over 1 MiB", text + juce::String::repeatedString (" ", 1048577 - text.length()) },
        { "wrong root", wrongRoot->toString() },
        { "value out of range", badValue->toString() },
    };

    // One snapshot serves all cases, so a change left by any of them fails its own check and those
    // after it.
    const Snapshot before (target);
    for (const auto& [what, t] : cases)
    {
        EXPECT_FALSE (target.pastePresetText (t)) << what;
        EXPECT_TRUE (Snapshot (target) == before) << what;
    }
}

//==============================================================================
TEST (ValueEqualityRule, Table)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float minNormal = std::numeric_limits<float>::min();
    struct Case { float a, b; bool equal; };
    // Near zero, a gap of one smallest normal float is accepted and two are not. At 1.0 the
    // neighbouring float below passes, but two epsilons do not. 0.2500001f lies about 9e-8 above
    // 0.25, less than epsilon (about 1.2e-7), so a fixed tolerance of epsilon would accept it and
    // fail this row. Equal infinities need an exact comparison, because their difference is NaN,
    // and NaN equals nothing, not even itself.
    const Case cases[] {
        { 0.5f, 0.5f, true },
        { 0.0f, minNormal, true },
        { 0.0f, 2.0f * minNormal, false },
        { 1.0f, std::nextafter (1.0f, 0.0f), true },
        { 1.0f, 1.0f - 2.0f * std::numeric_limits<float>::epsilon(), false },
        { 0.25f, 0.2500001f, false },
        { nan, nan, false },
        { inf, inf, true },
        { inf, 1.0f, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (cadra::valuesEqual (c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

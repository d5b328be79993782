// Header commands: the preset chooser's completion, the transfer menu, Reset, "+ Band" and the history buttons.
#include "EditorCommandTestSupport.h"

#include <string>

namespace
{
using namespace harlune::test;

// A Pro-Q 4 text preset with one used band (an enabled 1024 Hz bell) at the given gain.
std::string proQ4Preset (const std::string& gain)
{
    // Each parameter is one key=value line, and gain goes in as text, so a caller picks the exact
    // digits the importer has to parse.
    std::string text = "[Preset]\nSignature=FQ4p\n\n[Parameters]\n"
                       "Processing Mode=0\nCharacter=0\nGain Scale=1\nOutput Level=0\nAuto Gain=0\nBypass=0\n"
                       "Output Invert Phase=0\n";
    // All 24 slots get a Used line, but only band 1 is marked used. That is why the import report
    // is later expected to count exactly 1 occupied band.
    for (int band = 1; band <= 24; ++band)
        text += "Band " + std::to_string (band) + " Used=" + (band == 1 ? "1" : "0") + "\n";
    // The first element spells out its pair type because the list's type is deduced from it; the
    // later braced pairs then convert to that type. Frequency is written as a power of two: 10
    // gives 2^10 = 1024 Hz.
    for (auto [suffix, value] : { std::pair<const char*, std::string> { "Enabled", "1" }, { "Shape", "0" },
                                  { "Stereo Placement", "2" }, { "Frequency", "10" }, { "Gain", gain }, { "Q", "0.5" },
                                  { "Slope", "2" }, { "Dynamics Enabled", "0" }, { "Dynamic Range", "0" },
                                  { "Threshold", "0.6" }, { "Dynamics Auto", "0" }, { "Attack", "50" },
                                  { "Release", "50" }, { "External Side Chain", "0" }, { "Side Chain Filtering", "0" },
                                  { "Side Chain Low Frequency", "5" }, { "Side Chain High Frequency", "14" },
                                  { "Spectral Enabled", "0" } })
        text += std::string ("Band 1 ") + suffix + "=" + value + "\n";
    return text;
}

// Gives each test its own folder for preset files and a recorder for the message boxes the editor
// shows. Tests call presetChosen directly with a path, so no file dialog opens.
class HeaderCommands : public EditorFixture
{
protected:
    // Only builds a path inside the test's folder. Nothing is created, so tests can also use it
    // for files that must not exist.
    juce::File file (const juce::String& name) const { return directory.getFile().getChildFile (name); }

    // Writes the bytes exactly as given, without line ending conversion, so the loader sees the
    // same text that the test spells out. An existing file of that name is replaced.
    juce::File write (const juce::String& name, const std::string& text) const
    {
        auto f = file (name);
        f.replaceWithData (text.data(), text.size());
        return f;
    }

    // TemporaryFile only picks an unused name. SetUp turns that name into a folder, and TearDown
    // must remove it with its contents, since a plain delete would fail on a folder that still
    // holds files.
    juce::TemporaryFile directory;
    // answer is the reply given to a question and must be set before the call that asks: in these
    // tests 0 stands for Cancel and 1 for OK. shown keeps growing until a test clears it.
    AlertRecorder alerts;

    void SetUp() override
    {
        EditorFixture::SetUp();
        directory.getFile().createDirectory();
    }

    void TearDown() override
    {
        // The base teardown comes before the folder is deleted, so the files are still there while
        // it runs.
        EditorFixture::TearDown();
        directory.getFile().deleteRecursively();
    }
};

TEST_F (HeaderCommands, SavingForcesTheExtensionAndAsksBeforeReplacingAnotherFile)
{
    setBand (0, "gain", 4.0f);

    // With true the path is a save target. The wrong extension is replaced rather than extended,
    // so "mix.txt" becomes "mix.cadra" and not "mix.txt.cadra", while "plain" simply gains one.
    editor->presetChosen (file ("mix.txt"), true);
    editor->presetChosen (file ("plain"), true);
    EXPECT_TRUE (file ("mix.cadra").existsAsFile());
    EXPECT_FALSE (file ("mix.txt").exists());
    EXPECT_TRUE (file ("plain.cadra").existsAsFile());
    EXPECT_TRUE (alerts.shown.empty());
    EXPECT_EQ (editor->presetsButton.getButtonText(), "plain") << "the controls are refreshed after a save";

    // "mix.txt" again now points at the existing mix.cadra: the user is asked, and Cancel keeps it.
    const auto before = file ("mix.cadra").loadFileAsString();
    // The EQ must differ from the saved file here. With the gain still at 4, an overwrite would
    // write the same state again and the comparison with before could not reveal it.
    setBand (0, "gain", -7.0f);
    alerts.answer = 0;
    editor->presetChosen (file ("mix.txt"), true);
    ASSERT_EQ (alerts.shown.size(), 1u);
    EXPECT_EQ (alerts.shown[0].icon, juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ (alerts.shown[0].buttons, juce::StringArray ({ "OK", "Cancel" }));
    EXPECT_EQ (file ("mix.cadra").loadFileAsString(), before);

    alerts.answer = 1;
    editor->presetChosen (file ("mix.txt"), true);
    EXPECT_NE (file ("mix.cadra").loadFileAsString(), before);

    // The dialog itself warned about a name typed with the extension: no second question.
    alerts.shown.clear();
    editor->presetChosen (file ("mix.cadra"), true);
    EXPECT_TRUE (alerts.shown.empty());
}

TEST_F (HeaderCommands, ASaveThatFailsSaysSo)
{
    // The parent folder was never created, and saving is expected to fail rather than create it.
    editor->presetChosen (file ("missing-folder").getChildFile ("x.cadra"), true);
    ASSERT_EQ (alerts.titles(), juce::StringArray ("Preset could not be saved"));
    EXPECT_EQ (alerts.shown[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (alerts.shown[0].message, "Choose a writable folder and try again.");
}

TEST_F (HeaderCommands, LoadingPicksThePresetOrTheProQ4RoadByExtension)
{
    setBand (0, "gain", 3.0f);
    // Bright.cadra stores a gain of 3 and the live gain then moves to -2, so loading the file at
    // the end of the test has a visible effect.
    ASSERT_TRUE (processor->savePreset (file ("Bright.cadra")));
    setBand (0, "gain", -2.0f);
    processor->setValue ("output", 1.0f, true); // something to undo

    // A cancelled dialog changes nothing and shows nothing.
    const auto values = allValues (*processor);
    // A default-constructed File has an empty path, which is what a JUCE file chooser returns when
    // it is cancelled. Both the load and the save direction have to ignore it.
    editor->presetChosen (juce::File(), false);
    editor->presetChosen (juce::File(), true);
    EXPECT_EQ (allValues (*processor), values);
    EXPECT_TRUE (alerts.shown.empty());

    // A damaged preset: a warning, and the EQ and its history stay.
    const auto steps = undoSteps (*processor);
    editor->presetChosen (write ("Broken.cadra", "not a preset"), false);
    ASSERT_EQ (alerts.titles(), juce::StringArray ("Preset could not be loaded"));
    EXPECT_EQ (alerts.shown[0].message, "Choose a valid Harlune preset. Your current EQ remains available.");
    EXPECT_EQ (allValues (*processor), values);
    EXPECT_EQ (undoSteps (*processor), steps);

    // A damaged file with ".FFP" in any case goes to the Pro-Q 4 import, not to the preset loader.
    alerts.shown.clear();
    editor->presetChosen (write ("Vocal.FFP", "just text\n"), false);
    ASSERT_EQ (alerts.titles(), juce::StringArray ("Pro-Q 4 preset could not be imported"));
    EXPECT_EQ (alerts.shown[0].icon, juce::MessageBoxIconType::WarningIcon);
    // The import log is shown unchanged as the message, including its final line break.
    EXPECT_EQ (alerts.shown[0].message, "error: Malformed FFP field.\n");
    EXPECT_EQ (allValues (*processor), values);

    // A good one is applied, reported with its log, and one Undo restores the EQ.
    alerts.shown.clear();
    editor->presetChosen (write ("Warm.Ffp", proQ4Preset ("1.5")), false);
    ASSERT_EQ (alerts.titles(), juce::StringArray ("Pro-Q 4 conversion report"));
    EXPECT_EQ (alerts.shown[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_TRUE (alerts.shown[0].message.startsWith ("info: Converted 1 occupied bands")) << alerts.shown[0].message;
    EXPECT_FLOAT_EQ (processor->value ("band1_gain"), 1.5f);
    EXPECT_EQ (editor->presetsButton.getButtonText(), "Warm");
    // The step on "output" is still below the import in the history. A single undo has to bring
    // back every value, so the whole import must have been recorded as one step.
    processor->undoManager.undo();
    EXPECT_EQ (allValues (*processor), values);

    // A preset file loads without a message and is not undoable.
    alerts.shown.clear();
    editor->presetChosen (file ("Bright.cadra"), false);
    EXPECT_TRUE (alerts.shown.empty());
    EXPECT_FLOAT_EQ (processor->value ("band1_gain"), 3.0f);
    EXPECT_NEAR (editor->gainKnob.getValue(), 3.0, 1e-6) << "the controls are refreshed after a load";
    // The "output" step made at the start was still undoable before this load, so the load must
    // have emptied the history as well as added nothing to it.
    EXPECT_FALSE (processor->undoManager.canUndo());
}

TEST_F (HeaderCommands, TheTransferMenuOffersBandAndFullPreset)
{
    for (const bool copy : { true, false })
    {
        const auto menu = CadraEditor::transferMenu (copy);
        juce::StringArray texts;
        // The iterator reads the menu's items without opening it.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            EXPECT_TRUE (item.isEnabled);
            EXPECT_FALSE (item.isTicked);
            // Id and text are joined because transferMenuChosen receives only the id. Swapped ids
            // would leave the texts correct but trigger the wrong command.
            texts.add (juce::String (item.itemID) + " " + item.text);
        }
        EXPECT_EQ (texts, copy ? juce::StringArray ({ "1 Copy selected band", "2 Copy full preset" })
                               : juce::StringArray ({ "1 Paste one band", "2 Paste full preset" }));
    }

    // Dismissed (0) or an unknown result: nothing happens.
    const auto values = allValues (*processor);
    for (const int result : { 0, 3, -1 })
        for (const bool copy : { true, false })
            editor->transferMenuChosen (result, copy);
    EXPECT_EQ (allValues (*processor), values);
    EXPECT_TRUE (alerts.shown.empty());
}

TEST_F (HeaderCommands, ResetClearsTheSoloBeforeAnyBandChanges)
{
    processor->addBand (500.0, 3.0);
    processor->addBand (2000.0, -3.0);
    // Slots count from 0, so this solos the second band, which Reset also clears.
    processor->soloBand = 1;

    // The audio thread must never hear a soloed band while the bands are being reset.
    struct SoloAtFirstChange : juce::AudioProcessorListener
    {
        CadraProcessor& p;
        // -2 means that no change has been seen yet. It has to differ from -1, the value for no
        // solo; otherwise a Reset that changed no parameter would pass.
        int solo = -2;
        explicit SoloAtFirstChange (CadraProcessor& proc) : p (proc) {}
        // Runs inside the parameter change itself, so it reads the solo state at that moment. Only
        // the first change is kept: 1 would show that the bands were touched before the solo was
        // cleared.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            if (solo == -2)
                solo = p.soloBand.load();
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } listener (*processor);
    processor->addListener (&listener);
    click (editor->resetButton);
    // The processor keeps only a pointer to this local listener, so it must be removed before the
    // test's scope ends.
    processor->removeListener (&listener);

    EXPECT_EQ (listener.solo, -1);
    EXPECT_FALSE (processor->band (0).used);
    EXPECT_FALSE (processor->band (1).used);
    EXPECT_EQ (undoSteps (*processor)[0], "Reset EQ");
    EXPECT_FALSE (editor->usedButton.getToggleState()) << "refreshed";
}

TEST_F (HeaderCommands, AddBandDoesNothingVisibleWhenEverySlotIsUsed)
{
    processor->addBand (200.0, 1.0);
    // Slot 0 is selected by hand so that the later check can show that adding a band drops the
    // earlier selection.
    editor->selection[0] = true;
    click (editor->addBandButton);
    EXPECT_TRUE (processor->band (1).used);
    EXPECT_NEAR (processor->band (1).frequency, 1000.0, 1e-3);
    EXPECT_EQ (processor->band (1).gain, 0.0);
    EXPECT_EQ (undoSteps (*processor)[0], "Add band");
    EXPECT_EQ (editor->selectedBand, 1) << "the new band is focused";
    EXPECT_FALSE (editor->selection[0]) << "and is the only one selected";
    EXPECT_TRUE (editor->selection[1]);

    // Slots 0 and 1 are taken, so this fills the rest. The button's enabled state is read after a
    // tick, since these bands were added behind the editor's back.
    for (int b = 2; b < CadraProcessor::numBands; ++b)
        processor->addBand (100.0 + b, 0.0);
    tick();
    EXPECT_FALSE (editor->addBandButton.isEnabled());

    const auto values = allValues (*processor);
    const auto steps = undoSteps (*processor);
    click (editor->addBandButton);
    EXPECT_EQ (allValues (*processor), values);
    EXPECT_EQ (undoSteps (*processor), steps);
    EXPECT_TRUE (alerts.shown.empty());

    // Freeing a slot in the middle is enough to enable the button again; it need not be the last
    // one.
    processor->removeBand (5);
    tick();
    EXPECT_TRUE (editor->addBandButton.isEnabled());
}

TEST_F (HeaderCommands, HistoryAndCompareButtonsActAndRefresh)
{
    HostListener host;
    processor->addListener (&host);
    click (editor->bypassButton);
    processor->removeListener (&host);
    EXPECT_EQ (processor->value ("bypass"), 1.0f);
    // One click has to reach the host as one complete gesture, with a begin and a matching end.
    EXPECT_EQ (host.begun, 1);
    EXPECT_EQ (host.ended, 1);

    processor->setValue ("band1_gain", 5.0f, true);
    tick();
    // No tick runs between the click and the check of the knob, so the button's own handler has to
    // refresh the controls. The same holds for Redo.
    click (editor->undoButton);
    EXPECT_NEAR (editor->gainKnob.getValue(), 0.0, 1e-9) << "Undo refreshes at once";
    click (editor->redoButton);
    EXPECT_NEAR (editor->gainKnob.getValue(), 5.0, 1e-6);

    click (editor->compareButton);
    EXPECT_TRUE (processor->isSlotBActive());
    EXPECT_EQ (editor->compareButton.getButtonText(), "B / A");
    EXPECT_FALSE (processor->undoManager.canUndo()) << "switching A/B clears the history";
}
} // namespace

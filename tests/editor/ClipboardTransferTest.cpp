// Full-preset and band transfer through the real system clipboard (needs a display).
#include "EditorCommandTestSupport.h"

namespace
{
using namespace harlune::test;

// The tests replace the contents of the real clipboard, so they depend on nothing else writing to
// it while they run.
class ClipboardTransferOnScreen : public EditorFixture
{
protected:
    void SetUp() override
    {
        // The system clipboard lives on the X display.
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display";
        // Reached only with a display: the skip above returns first, so no editor is built without
        // one.
        EditorFixture::SetUp();
    }

    AlertRecorder alerts;
};

// The preset is saved, changed to something different, then pasted, so the paste has real work to
// do and the undo has a distinct state to return to.
TEST_F (ClipboardTransferOnScreen, AFullPresetRoundTripsAsOneUndoStep)
{
    processor->addBand (250.0, 4.5);
    setBand (0, "shape", 2.0f);
    processor->setValue ("output", -3.0f, true);
    const auto saved = allValues (*processor);

    // Command 1 acts on the focused band and 2 on the full preset; the flag chooses copy when true
    // and paste when false.
    editor->transferMenuChosen (2, true);
    ASSERT_TRUE (juce::SystemClipboard::getTextFromClipboard().contains ("CadraState"));

    processor->resetBands();
    processor->setValue ("output", 2.0f, true);
    const auto changed = allValues (*processor);

    editor->transferMenuChosen (2, false);
    EXPECT_TRUE (alerts.shown.empty());
    EXPECT_EQ (allValues (*processor), saved);
    EXPECT_EQ (undoSteps (*processor)[0], "Paste preset");
    // Read without a tick in between, so the paste itself must refresh the slider.
    EXPECT_NEAR (editor->outputSlider.getValue(), -3.0, 1e-6) << "refreshed";

    processor->undoManager.undo();
    EXPECT_EQ (allValues (*processor), changed);
}

TEST_F (ClipboardTransferOnScreen, PastesOfTheWrongTextChangeNothingAndSaySo)
{
    processor->addBand (250.0, 4.5);
    const auto values = allValues (*processor);
    juce::SystemClipboard::copyTextToClipboard ("hello");

    // Three routes into pasting: the menu command, the direct call and the button. The expected
    // titles follow this order.
    editor->transferMenuChosen (1, false);
    editor->pasteFullPreset();
    click (editor->pasteButton);
    EXPECT_EQ (alerts.titles(), juce::StringArray ({ "No Harlune band to paste", "No Harlune preset to paste",
                                                     "No Harlune band to paste" }));
    EXPECT_EQ (alerts.shown[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ (alerts.shown[1].message,
               "Copy a full preset from an Harlune instance first. Current settings are unchanged.");
    EXPECT_EQ (allValues (*processor), values);
}

TEST_F (ClipboardTransferOnScreen, TheBandCommandsActOnTheBandFocusedWhenTheyRun)
{
    processor->addBand (250.0, 4.5);
    processor->addBand (4000.0, -2.0);
    editor->selectedBand = 0;
    editor->transferMenuChosen (1, true);
    EXPECT_TRUE (juce::SystemClipboard::getTextFromClipboard().contains ("CadraBand"));

    // Moving the focus between copy and paste shows that the target is looked up when the command
    // runs.
    editor->selectedBand = 1;
    editor->transferMenuChosen (1, false);
    EXPECT_TRUE (alerts.shown.empty());
    EXPECT_NEAR (processor->band (1).frequency, 250.0, 1e-3);
    EXPECT_EQ (undoSteps (*processor)[0], "Paste band");

    editor->selectedBand = 0;
    // Parameter ids count bands from 1 and slots count from 0, so this is slot 0. Its gain is
    // cleared so that the 4.5 dB still on the clipboard is seen to arrive.
    processor->setValue ("band1_gain", 0.0f, false);
    click (editor->pasteButton);
    EXPECT_NEAR (processor->band (0).gain, 4.5, 1e-4);
}
} // namespace

namespace
{
using namespace harlune::test;

TEST_F (ClipboardTransferOnScreen, CommandShiftCAndVCopyAndPasteTheFullPreset)
{
    const auto mods = juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier;
    processor->addBand (640.0, -3.5);
    const auto saved = allValues (*processor);
    // Foreign text first, so that finding a preset afterwards proves the shortcut copied it.
    juce::SystemClipboard::copyTextToClipboard ("something else");

    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('C', mods, 0)));
    EXPECT_TRUE (juce::SystemClipboard::getTextFromClipboard().contains ("CadraState"));

    processor->resetBands();
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('v', mods, 0)));
    EXPECT_EQ (allValues (*processor), saved);
    EXPECT_EQ (undoSteps (*processor)[0], "Paste preset");
    EXPECT_TRUE (alerts.shown.empty());

    // An unused key must return false, which lets JUCE offer it to other components.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('x', mods, 0)));
}
} // namespace

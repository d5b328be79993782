#include "editor/EditorTestSupport.h"

namespace juce
{
// JUCE's own one-step dispatch of the message queue (modal loops are off in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using harlune::test::EditorFixture;
using harlune::test::HostListener;

namespace
{
const juce::KeyPress escape { juce::KeyPress::escapeKey };

class EditorKeys : public EditorFixture
{
protected:
    bool press (const juce::KeyPress& key) { return editor->keyPressed (key); }

    bool used (int slot) const { return processor->band (slot).used; }
    bool enabled (int slot) const { return processor->band (slot).enabled; }

    std::vector<bool> selected() const { return std::vector<bool> (std::begin (editor->selection), std::end (editor->selection)); }

    void selectOnly (std::initializer_list<int> slots)
    {
        std::fill (std::begin (editor->selection), std::end (editor->selection), false);
        for (int s : slots)
            editor->selection[s] = true;
    }
};
} // namespace

TEST_F (EditorKeys, EscapeCancelsAnArmedLearnFirstAndThenLeavesTheTool)
{
    editor->toolBox.setSelectedId (2, juce::dontSendNotification);
    editor->toolMode = 2;
    editor->sketchActive = true;
    editor->marqueeActive = true;
    const int slot = processor->addBand (500.0, 3.0);
    const auto before = processor->band (slot);

    ASSERT_TRUE (processor->beginMidiLearn (CadraProcessor::bandId (0, "gain")));
    EXPECT_TRUE (press (escape));
    EXPECT_FALSE (processor->midiLearnArmed());
    EXPECT_EQ (editor->toolBox.getSelectedId(), 2) << "the first Escape only cancels the learn";
    EXPECT_TRUE (editor->sketchActive);

    EXPECT_TRUE (press (escape));
    EXPECT_EQ (editor->toolBox.getSelectedId(), 1);
    EXPECT_FALSE (editor->sketchActive);
    EXPECT_FALSE (editor->marqueeActive);
    EXPECT_TRUE (editor->sketchPoints.empty());

    // The tool box tells its handler later, which then leaves the tool.
    EXPECT_EQ (editor->toolMode, 2);
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
    EXPECT_EQ (editor->toolMode, 1);

    // The dropped stroke fitted nothing: the band is as it was.
    const auto after = processor->band (slot);
    EXPECT_EQ (after.frequency, before.frequency);
    EXPECT_EQ (after.gain, before.gain);
    EXPECT_TRUE (after.used);
}

TEST_F (EditorKeys, CommandASelectsEveryEnabledBandWhateverItsFrequency)
{
    const int low = processor->addBand (10.0, 0.0);     // below the visible graph
    const int mid = processor->addBand (1000.0, 2.0);
    const int high = processor->addBand (30000.0, 0.0); // above it
    const int bypassed = processor->addBand (3000.0, -2.0);
    set (CadraProcessor::bandId (bypassed, "enabled"), 0.0f);
    editor->selectedBand = mid;

    // Both forms a keyboard can deliver: the plain character, and X11's control character with the key code.
    for (const auto& key : { juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 'a'),
                             juce::KeyPress ('A', juce::ModifierKeys::commandModifier, 0x01) })
    {
        selectOnly ({ bypassed });
        EXPECT_TRUE (press (key));

        std::vector<bool> expected (24, false);
        for (int slot : { low, mid, high })
            expected[(std::size_t) slot] = true;
        EXPECT_EQ (selected(), expected);
        EXPECT_EQ (editor->selectedBand, mid) << "the focused band stays";
    }

    EXPECT_FALSE (press (juce::KeyPress ('a', {}, 'a')));
}

TEST_F (EditorKeys, DeleteRemovesTheSelectedBandsAsOneUndoStepAndClearsSolo)
{
    for (const auto& key : { juce::KeyPress (juce::KeyPress::deleteKey), juce::KeyPress (juce::KeyPress::backspaceKey) })
    {
        processor->resetBands();
        const int a = processor->addBand (100.0, 3.0);
        const int b = processor->addBand (1000.0, -3.0);
        const int c = processor->addBand (5000.0, 6.0);
        const int kept = processor->addBand (8000.0, 1.0);
        selectOnly ({ a, b, c });
        processor->soloBand.store (b);
        processor->undoManager.beginNewTransaction();

        HostListener host;
        processor->addListener (&host);
        EXPECT_TRUE (press (key));
        processor->removeListener (&host);

        for (int slot : { a, b, c })
        {
            EXPECT_FALSE (used (slot)) << slot;
            EXPECT_FALSE (enabled (slot)) << slot;
        }
        EXPECT_TRUE (used (kept));
        EXPECT_TRUE (enabled (kept));
        EXPECT_EQ (processor->soloBand.load(), -1);
        EXPECT_EQ (host.begun, 6) << "enabled and used of each removed band";
        EXPECT_EQ (host.ended, 6);

        EXPECT_EQ (processor->undoManager.getUndoDescription(), "Remove selected bands");
        ASSERT_TRUE (processor->undoManager.undo());
        for (int slot : { a, b, c })
        {
            EXPECT_TRUE (used (slot)) << slot;
            EXPECT_TRUE (enabled (slot)) << slot;
        }
    }
}

TEST_F (EditorKeys, DeleteWithoutASelectedUsedBandOnlyClearsSolo)
{
    const int slot = processor->addBand (1000.0, 3.0);
    selectOnly ({ 20 }); // an empty slot
    processor->soloBand.store (slot);
    processor->undoManager.clearUndoHistory();

    HostListener host;
    processor->addListener (&host);
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::deleteKey)));
    processor->removeListener (&host);

    EXPECT_TRUE (used (slot));
    EXPECT_EQ (processor->soloBand.load(), -1);
    EXPECT_EQ (host.changes, 0);
    EXPECT_EQ (host.begun, 0);
    EXPECT_FALSE (processor->undoManager.canUndo());
}

TEST_F (EditorKeys, OtherKeysAreLeftToTheHost)
{
    for (const auto& key : { juce::KeyPress ('x', {}, 'x'), juce::KeyPress (juce::KeyPress::F2Key),
                             juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 'z') })
        EXPECT_FALSE (press (key)) << key.getTextDescription();
}

//==============================================================================
// The full-preset keys go through the system clipboard and the keyboard focus: a display is needed.
#include "panels/Alerts.h"
#include "panels/PanelTestSupport.h"

namespace
{
class EditorKeysOnScreen : public EditorKeys
{
protected:
    void SetUp() override
    {
        if (! harlune::test::hasDisplay())
            GTEST_SKIP() << "needs a display: run under scripts/with-display";

        EditorKeys::SetUp();
        cadra::ui::setAlertHandler ([this] (const cadra::ui::Alert&, std::function<void (int)>) { ++alerts; });
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);
        editor->toFront (true);
        for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    void TearDown() override
    {
        cadra::ui::setAlertHandler ({});
        if (editor != nullptr)
            editor->removeFromDesktop();
        EditorKeys::TearDown();
    }

    std::vector<bool> usedSlots() const
    {
        std::vector<bool> slots;
        for (int i = 0; i < 24; ++i)
            slots.push_back (used (i));
        return slots;
    }

    int alerts = 0;
};

// As X11 delivers them: the control character as text, the key code deciding.
const juce::KeyPress copyPreset { 'C', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0x03 };
const juce::KeyPress pastePreset { 'V', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0x16 };
} // namespace

TEST_F (EditorKeysOnScreen, CommandShiftVPastesNoPresetWhileATextEditorHasTheFocus)
{
    processor->addBand (300.0, 4.0);
    processor->addBand (3000.0, -5.0);
    const auto saved = usedSlots();

    editor->grabKeyboardFocus();
    EXPECT_TRUE (press (copyPreset));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), processor->copyPresetText());

    processor->resetBands();
    processor->addBand (100.0, 1.0);
    const auto changed = usedSlots();
    ASSERT_NE (changed, saved);

    // Typing in a knob's text box: the keys are the text's, not the preset's.
    tick();
    auto& knob = editor->frequencyKnob;
    juce::TextEditor* entry = nullptr;
    for (auto* c : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (c))
        {
            label->showEditor();
            entry = label->getCurrentTextEditor();
        }
    ASSERT_NE (entry, nullptr);
    entry->grabKeyboardFocus();
    ASSERT_TRUE (entry->hasKeyboardFocus (false));
    EXPECT_FALSE (press (pastePreset));
    EXPECT_EQ (usedSlots(), changed);

    // Outside text entry the clipboard's preset comes back as one undo step.
    editor->grabKeyboardFocus();
    processor->undoManager.beginNewTransaction();
    EXPECT_TRUE (press (pastePreset));
    EXPECT_EQ (usedSlots(), saved);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Paste preset");
    EXPECT_EQ (alerts, 0);
}

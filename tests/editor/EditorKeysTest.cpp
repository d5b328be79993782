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

//==============================================================================
// Keys through JUCE's own dispatch (ComponentPeer::handleKeyPress), as the plug-in's window hands them
// on, without a display: a window whose peer draws nothing and reports the keyboard focus as its own.
namespace
{
class HeadlessPeer : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& c, int flags) : juce::ComponentPeer (c, flags) {}

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& r, bool) override { bounds = r; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return true; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {}; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
};

// Holds the editor as the plug-in wrapper's window does.
struct HeadlessWindow : juce::Component
{
    juce::ComponentPeer* createNewPeer (int flags, void*) override { return new HeadlessPeer (*this, flags); }
};

class EditorKeyDispatch : public EditorKeys
{
protected:
    void SetUp() override
    {
        EditorKeys::SetUp();
        for (double f : { 100.0, 1000.0, 5000.0 })
            processor->addBand (f, 0.0);
        selectOnly ({ 0, 1, 2 });
        editor->selectedBand = 0;

        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        window.setVisible (true);
        window.addToDesktop (0);
        ASSERT_NE (window.getPeer(), nullptr);
        tick();
        processor->undoManager.clearUndoHistory();
    }

    void TearDown() override
    {
        window.removeFromDesktop();
        window.removeChildComponent (editor.get());
        EditorKeys::TearDown();
    }

    bool type (const juce::KeyPress& key) { return window.getPeer()->handleKeyPress (key); }

    juce::Label* gainBox() const
    {
        for (auto* c : editor->gainKnob.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (c))
                return label;
        return nullptr;
    }

    // Opens the gain knob's value box with its text selected, as a click does.
    juce::TextEditor* openGainBox()
    {
        if (auto* label = gainBox())
        {
            label->showEditor();
            return label->getCurrentTextEditor();
        }
        return nullptr;
    }

    std::vector<bool> usedSlots() const
    {
        std::vector<bool> slots;
        for (int i = 0; i < 24; ++i)
            slots.push_back (used (i));
        return slots;
    }

    HeadlessWindow window;
};

const juce::KeyPress backspace { juce::KeyPress::backspaceKey };
const juce::KeyPress deleteKey { juce::KeyPress::deleteKey };
const juce::KeyPress selectAll { 'a', juce::ModifierKeys::commandModifier, 0x01 }; // as X11 sends it
const juce::KeyPress help { juce::KeyPress::F1Key };
} // namespace

TEST_F (EditorKeyDispatch, AnOpenValueBoxTakesTheKeysAndNoCommandActsOnThem)
{
    const auto bands = usedSlots();
    const auto selection = selected();
    editor->toolBox.setSelectedId (2, juce::dontSendNotification);
    ASSERT_TRUE (processor->beginMidiLearn (CadraProcessor::bandId (1, "gain")));
    processor->undoManager.clearUndoHistory();

    auto* entry = openGainBox();
    ASSERT_NE (entry, nullptr);
    ASSERT_TRUE (entry->hasKeyboardFocus (false));

    // BackSpace and Delete edit the text.
    EXPECT_TRUE (type (backspace));
    EXPECT_EQ (entry->getText(), "");
    for (auto c : juce::String ("4.5"))
        type (juce::KeyPress ((int) c, {}, c));
    EXPECT_EQ (entry->getText(), "4.5");
    type (backspace);
    type (juce::KeyPress (juce::KeyPress::homeKey));
    type (deleteKey);
    EXPECT_EQ (entry->getText(), ".");

    // The editor's commands stand aside: select all is the text's, F1 opens no help, and no band goes.
    type (selectAll);
    type (help);
    type (backspace);
    EXPECT_EQ (entry->getText(), "");
    EXPECT_EQ (selected(), selection);
    EXPECT_TRUE (editor->helpWindow == nullptr);
    EXPECT_EQ (usedSlots(), bands);
    EXPECT_FALSE (processor->undoManager.canUndo());

    // Escape ends the edit as the value box defines it; the learn and the tool stay.
    EXPECT_TRUE (type (escape));
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i) // the entry hears of it later
    {
    }
    EXPECT_EQ (gainBox()->getCurrentTextEditor(), nullptr);
    EXPECT_TRUE (processor->midiLearnArmed());
    EXPECT_EQ (editor->toolBox.getSelectedId(), 2);
    processor->cancelMidiLearn();

    // With no entry editing, the same dispatch reaches the commands again.
    editor->grabKeyboardFocus();
    EXPECT_TRUE (type (backspace));
    EXPECT_EQ (usedSlots(), std::vector<bool> (24, false));
}

TEST_F (EditorKeyDispatch, KeysAnEntryOrAnEmbeddedDialogLeavesNeverReachTheCommandsBehindIt)
{
    const auto bands = usedSlots();

    // The window loses the keyboard focus while a value box edits: until the box hears of it (a
    // deferred message), it is still open and modal, and a key then arrives with no focused entry.
    ASSERT_NE (openGainBox(), nullptr);
    window.getPeer()->handleFocusLoss();
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
    type (backspace);
    type (selectAll);
    EXPECT_EQ (usedSlots(), bands);
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }

    // A modal dialog inside the editor (as JUCE's own file chooser opens there) that takes the focus
    // itself and uses no keys.
    juce::Component dialog;
    dialog.setWantsKeyboardFocus (true);
    dialog.setBounds (100, 100, 300, 200);
    editor->addAndMakeVisible (dialog);
    dialog.enterModalState (true);
    dialog.grabKeyboardFocus();
    ASSERT_TRUE (dialog.hasKeyboardFocus (false));
    for (const auto& key : { backspace, deleteKey, selectAll, escape })
        EXPECT_FALSE (type (key)) << key.getTextDescription();
    EXPECT_EQ (usedSlots(), bands);
    EXPECT_FALSE (processor->undoManager.canUndo());

    dialog.exitModalState (0);
    editor->removeChildComponent (&dialog);
    editor->grabKeyboardFocus();
    EXPECT_TRUE (type (deleteKey));
    EXPECT_EQ (usedSlots(), std::vector<bool> (24, false));
}

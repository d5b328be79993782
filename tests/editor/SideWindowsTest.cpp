/*
 * Checks the parameter console, compressor and smoothing windows of an editor that is itself shown
 * on the desktop. For each window the editor keeps a wish, whether the window is wanted, apart
 * from whether it is visible now. Toggles and close buttons change the wish, and tick() brings
 * visibility in line with it when the editor is hidden or shown. The windows are created on
 * demand, survive being hidden, and are destroyed with the editor.
 */
#include "editor/EditorTestSupport.h"
#include "panels/CompressorEditor.h"
#include "panels/PanelTestSupport.h"
#include "panels/SmoothingEditor.h"

#include <gtest/gtest.h>

using namespace harlune::test;

namespace
{
// The editor in a real top-level window, as a host shows it. Needs a display.
class SideWindowsOnScreen : public EditorFixture
{
protected:
    // Skips before the base set-up, so no editor is built without a display. GTEST_SKIP returns
    // from this function, and GoogleTest then leaves out the test body.
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display";
        EditorFixture::SetUp();
        // Gives the editor a native window of its own, so that setVisible() can stand for the host
        // showing or hiding it.
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        tick();
    }

    // What a mouse click does to a button: flip it when it toggles itself, then run its handler.
    static void click (juce::Button& button)
    {
        if (button.getClickingTogglesState())
            button.setToggleState (! button.getToggleState(), juce::dontSendNotification);
        // The button must have a handler, since calling an empty std::function throws. The state
        // change above sends no notification, so it does not run the handler a second time.
        button.onClick();
    }
};

TEST_F (SideWindowsOnScreen, ViewShowsAndHidesTheConsoleWhichKeepsItsPlace)
{
    // The window is built on its first toggle, not together with the editor.
    EXPECT_EQ (editor->consoleWindow, nullptr);
    editor->toggleParameterConsole();
    ASSERT_NE (editor->consoleWindow, nullptr);
    auto* console = editor->consoleWindow.get();
    EXPECT_TRUE (console->isVisible());
    EXPECT_TRUE (editor->consoleWanted);
    EXPECT_TRUE (editor->consoleButton.getToggleState());
    EXPECT_TRUE (console->isResizable());
    EXPECT_EQ (console->getConstrainer()->getMinimumWidth(), 420);
    EXPECT_EQ (console->getConstrainer()->getMinimumHeight(), 320);
    EXPECT_EQ (console->getConstrainer()->getMaximumWidth(), 1100);
    EXPECT_EQ (console->getConstrainer()->getMaximumHeight(), 1200);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (console->getContentComponent()), nullptr);

    // 600 by 500 lies inside the limits checked above, so the constrainer has no reason to change
    // it. The bounds are then read back, in case the window system adjusts them.
    console->setBounds (console->getBounds().translated (37, 21).withSize (600, 500));
    const auto moved = console->getBounds();

    editor->toggleParameterConsole();
    EXPECT_FALSE (console->isVisible());
    EXPECT_FALSE (editor->consoleButton.getToggleState());
    editor->toggleParameterConsole();
    EXPECT_EQ (editor->consoleWindow.get(), console); // shown again, never rebuilt
    EXPECT_TRUE (console->isVisible());
    EXPECT_EQ (console->getBounds(), moved);

    processor->setPresetDisplayName ("Vocal Air", false);
    tick();
    EXPECT_EQ (console->getName(), "Harlune parameter console - Vocal Air");

    // Closing has to clear the wish as well, or the window would still count as wanted and could
    // be shown again by a later sync.
    console->closeButtonPressed();
    EXPECT_FALSE (console->isVisible());
    EXPECT_FALSE (editor->consoleWanted);
    EXPECT_FALSE (editor->consoleButton.getToggleState());
}

TEST_F (SideWindowsOnScreen, SideWindowsFollowTheHostHidingTheEditorAndKeepBeingWanted)
{
    editor->toggleCompressorWindow();
    editor->toggleSmoothingWindow();
    editor->toggleParameterConsole();
    ASSERT_NE (editor->compressorWindow, nullptr);
    ASSERT_NE (editor->smoothingWindow, nullptr);
    EXPECT_EQ (editor->compressorWindow->getName(), "Harlune - Four-Band Compressor");
    EXPECT_EQ (editor->smoothingWindow->getName(), "Harlune - Musical Smoothing");
    EXPECT_TRUE (editor->compressorWindow->isAlwaysOnTop());
    EXPECT_FALSE (editor->compressorWindow->isResizable());
    EXPECT_EQ (editor->compressorWindow->getContentComponent()->getWidth(), 840);
    EXPECT_EQ (editor->smoothingWindow->getContentComponent()->getBounds().getWidth(), 520);
    EXPECT_EQ (editor->smoothingWindow->getContentComponent()->getBounds().getHeight(), 330);

    // The host hides its window: the side windows go within one tick and stay wanted.
    editor->setVisible (false);
    tick();
    EXPECT_FALSE (editor->compressorWindow->isVisible());
    EXPECT_FALSE (editor->smoothingWindow->isVisible());
    EXPECT_FALSE (editor->consoleWindow->isVisible());
    EXPECT_TRUE (editor->compressorWanted && editor->smoothingWanted && editor->consoleWanted);

    // A toggle while hidden flips only the wish.
    editor->toggleParameterConsole();
    EXPECT_FALSE (editor->consoleWanted);
    EXPECT_FALSE (editor->consoleWindow->isVisible());

    editor->setVisible (true);
    tick();
    EXPECT_TRUE (editor->compressorWindow->isVisible());
    EXPECT_TRUE (editor->smoothingWindow->isVisible());
    // The console stays hidden because its wish was turned off while the editor was away; the
    // other two windows kept theirs and come back.
    EXPECT_FALSE (editor->consoleWindow->isVisible());
}

TEST_F (SideWindowsOnScreen, ClosingACompressorWindowEndsItsWishAndItsLearn)
{
    editor->toggleCompressorWindow();
    auto* window = editor->compressorWindow.get();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (editor->compressorButton.getToggleState());

    // Arms a learn on a compressor control, so that closing the window has something to cancel.
    ASSERT_TRUE (processor->beginMidiLearn ("compBand2_ratio"));
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (editor->compressorWanted);
    EXPECT_FALSE (processor->midiLearnArmed());
    // Lit only while the compressor itself is on.
    EXPECT_FALSE (editor->compressorButton.getToggleState());
    // The button has two reasons to be lit: the window is wanted, or compression is on. With the
    // window closed, this parameter alone has to light it after the tick.
    set ("compression", 1.0f);
    tick();
    EXPECT_TRUE (editor->compressorButton.getToggleState());

    // A learn on the page's control survives the window being merely hidden with the editor.
    editor->toggleCompressorWindow();
    ASSERT_TRUE (processor->beginMidiLearn ("compBand2_ratio"));
    editor->setVisible (false);
    tick();
    EXPECT_FALSE (window->isVisible());
    EXPECT_TRUE (processor->midiLearnArmed());
    editor->setVisible (true);
    tick();

    // Escape closes a window once no learn is armed (the page takes the first Escape).
    auto* page = dynamic_cast<CompressorContent*> (window->getContentComponent());
    ASSERT_NE (page, nullptr);
    // The page cancels the learn and reports the key as handled, so the window stays open. The
    // second Escape goes straight to the window and closes it.
    EXPECT_TRUE (page->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (processor->midiLearnArmed());
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (editor->compressorWanted);
}

TEST_F (SideWindowsOnScreen, ButtonsOpenTheirWindowsAndTeardownClosesThem)
{
    click (editor->consoleButton);
    click (editor->compressorButton);
    click (editor->smoothingButton);
    EXPECT_TRUE (editor->consoleWanted && editor->compressorWanted && editor->smoothingWanted);
    // A SafePointer becomes null when its component is deleted, so after the editor has gone these
    // can tell destruction from mere hiding. Raw pointers would dangle and prove nothing.
    juce::Component::SafePointer<juce::Component> console (editor->consoleWindow.get()),
        compressor (editor->compressorWindow.get()), smoothing (editor->smoothingWindow.get());
    ASSERT_TRUE (console != nullptr && compressor != nullptr && smoothing != nullptr);

    // "Smoothing..." never lights itself on a click: only the sync sets it.
    click (editor->smoothingButton);
    EXPECT_FALSE (editor->smoothingWanted);
    EXPECT_FALSE (editor->smoothingButton.getToggleState());

    editor.reset();
    EXPECT_TRUE (console == nullptr && compressor == nullptr && smoothing == nullptr);
}
} // namespace

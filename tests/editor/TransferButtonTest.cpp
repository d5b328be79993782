/*
 * Checks that a right click or Ctrl + left click on the button runs popupAction and never counts
 * as a normal click. The first test calls the mouse handlers directly and needs no display; the
 * second sends presses and releases through ScreenMouse to a window on the desktop. Both read the
 * counters that TransferWindow's callbacks raise.
 */
#include "editor/CadraTransferButton.h"
#include "panels/PanelTestSupport.h"

#include <gtest/gtest.h>

using namespace harlune::test;

namespace
{
// The Copy button in a window of its own, counting what reaches it.
struct TransferWindow : juce::Component
{
    TransferWindow()
    {
        button.onClick = [this] { ++clicks; };
        button.popupAction = [this] { ++popups; };
        addAndMakeVisible (button);
        button.setBounds (10, 10, 55, 25);
        setBounds (100, 100, 80, 50);
    }

    CadraTransferButton button { "Copy" };
    int clicks = 0, popups = 0;
};
} // namespace

TEST (TransferButton, APopupPressRunsItsActionAndSwallowsTheRest)
{
    TransferWindow w;
    for (auto mods : { rightButton, ctrlLeft })
    {
        w.popups = 0;
        w.button.mouseDown (mouseEventOn (w.button, { 5.0f, 5.0f }, mods));
        EXPECT_EQ (w.popups, 1);
        EXPECT_TRUE (w.button.popupClickActive);
        EXPECT_FALSE (w.button.isDown()) << "the button is not pressed";
        // The release carries no modifiers, so the button must remember from the press, through
        // popupClickActive, that this gesture belongs to the popup.
        w.button.mouseUp (mouseEventOn (w.button, { 5.0f, 5.0f }, {}));
        EXPECT_FALSE (w.button.popupClickActive);
    }

    // Without an action a popup press does nothing at all.
    w.button.popupAction = nullptr;
    w.button.mouseDown (mouseEventOn (w.button, { 5.0f, 5.0f }, rightButton));
    w.button.mouseUp (mouseEventOn (w.button, { 5.0f, 5.0f }, {}));
    // clicks is not reset in the loop, so this covers all the presses above.
    EXPECT_EQ (w.clicks, 0);
}

TEST (TransferButtonOnScreen, APlainClickClicksAndAPopupClickOnlyRunsTheAction)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display: run under scripts/with-display";

    const struct
    {
        const char* what;
        juce::ModifierKeys mods;
        int clicks, popups;
    } cases[] = {
        { "left click", leftButton, 1, 0 },
        { "right click", rightButton, 0, 1 },
        { "Ctrl + left click", ctrlLeft, 0, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new window per case starts both counters at 0.
        TransferWindow w;
        w.addToDesktop (0);
        w.setVisible (true);
        ScreenMouse mouse (w);
        mouse.press (w.button, { 20.0f, 10.0f }, c.mods);
        mouse.release (w.button, { 20.0f, 10.0f }, c.mods);
        EXPECT_EQ (w.clicks, c.clicks);
        EXPECT_EQ (w.popups, c.popups);
    }
}

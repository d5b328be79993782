#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <vector>

namespace harlune::test
{
// A mouse event on `component` at a local position, as JUCE's dispatch would build it (event and
// originating component alike), for handlers called directly without a display.
inline juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position,
                                      juce::ModifierKeys mods, juce::Point<float> downPosition = {},
                                      int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now,
                             clicks, false);
}

const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
const juce::ModifierKeys ctrlLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier };

inline bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

// Drives JUCE's real mouse dispatch through the peer of a window on the desktop, so that a
// component, its parents' nested mouse listeners and the controls listening to their children all
// see the events as they would on screen. Needs a display. Keyboard modifiers go through JUCE's
// current-modifier state, as a key press would leave them.
class ScreenMouse
{
public:
    explicit ScreenMouse (juce::Component& windowToUse) : window (windowToUse) {}

    ~ScreenMouse() { juce::ModifierKeys::currentModifiers = {}; }

    void press (juce::Component& target, juce::Point<float> local, juce::ModifierKeys mods)
    {
        time += 700; // a fresh click: never part of a double click with the one before
        send (target, local, mods);
    }

    // A second press soon after the last one, counted as a double click.
    void pressAgain (juce::Component& target, juce::Point<float> local, juce::ModifierKeys mods)
    {
        time += 40;
        send (target, local, mods);
    }

    void drag (juce::Component& target, juce::Point<float> local, juce::ModifierKeys mods)
    {
        time += 10;
        send (target, local, mods);
    }

    void release (juce::Component& target, juce::Point<float> local, juce::ModifierKeys keys = {})
    {
        time += 10;
        send (target, local, keys.withoutMouseButtons());
    }

    // The pointer moving with no button held (entering and leaving components on its way).
    void move (juce::Component& target, juce::Point<float> local)
    {
        time += 10;
        send (target, local, {});
    }

    void click (juce::Component& target, juce::Point<float> local, juce::ModifierKeys mods)
    {
        press (target, local, mods);
        release (target, local, mods);
    }

    void doubleClick (juce::Component& target, juce::Point<float> local, juce::ModifierKeys mods)
    {
        click (target, local, mods);
        pressAgain (target, local, mods);
        release (target, local, mods);
    }

private:
    void send (juce::Component& target, juce::Point<float> local, juce::ModifierKeys mods)
    {
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        juce::ModifierKeys::currentModifiers = mods.withoutMouseButtons();
        const auto inWindow = window.getLocalPoint (&target, local);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inWindow, mods,
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& window;
    juce::int64 time = juce::Time::currentTimeMillis();
};

// One entry of a pop-up menu as a user sees it.
struct MenuEntry
{
    int id = 0;
    juce::String text;
    bool enabled = false;
    bool ticked = false;
    bool separator = false;
    std::vector<MenuEntry> subMenu;
};

inline std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        MenuEntry entry { item.itemID, item.text, item.isEnabled, item.isTicked, item.isSeparator, {} };
        if (item.subMenu != nullptr)
            entry.subMenu = entriesOf (*item.subMenu);
        entries.push_back (std::move (entry));
    }
    return entries;
}
} // namespace harlune::test

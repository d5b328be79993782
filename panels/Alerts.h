#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace cadra::ui
{
// One asynchronous message box: an icon, a title, a message and its buttons (none given: one "OK").
struct Alert
{
    juce::MessageBoxIconType icon = juce::MessageBoxIconType::WarningIcon;
    juce::String title;
    juce::String message;
    juce::StringArray buttons;
};

// The one way every window shows an alert. It never blocks: `onResult` runs later with the button
// chosen (with two buttons the first gives 1 and the second 0; a single button gives 0 or 1), and
// only while `owner` still exists. With no owner the result always arrives.
void showAlert (const Alert& alert, juce::Component* owner, std::function<void (int)> onResult = {});

// Replaces what showAlert does (tests answer alerts with it); an empty handler restores the real
// message boxes. The handler gets the alert and the guarded result callback.
using AlertHandler = std::function<void (const Alert&, std::function<void (int)>)>;
void setAlertHandler (AlertHandler handler);
} // namespace cadra::ui

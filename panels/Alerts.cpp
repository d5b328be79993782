/*
 * Passes an alert to the installed handler or, with none set, to an asynchronous JUCE alert
 * window. Both routes get the same guarded callback, so a result is delivered or dropped by one
 * rule.
 */
#include "panels/Alerts.h"

namespace cadra::ui
{
namespace
{
AlertHandler& handlerSlot()
{
    static AlertHandler handler;
    return handler;
}
} // namespace

void setAlertHandler (AlertHandler handler) { handlerSlot() = std::move (handler); }

void showAlert (const Alert& alert, juce::Component* owner, std::function<void (int)> onResult)
{
    // A SafePointer is null both for no owner and for a deleted one. This flag tells them apart:
    // an alert without an owner still reports its result, while one whose owner has gone drops it.
    const bool hasOwner = owner != nullptr;
    auto guarded = [safeOwner = juce::Component::SafePointer<juce::Component> (owner), hasOwner,
                    onResult = std::move (onResult)] (int result)
    {
        if (onResult && (! hasOwner || safeOwner != nullptr))
            onResult (result);
    };

    if (auto& handler = handlerSlot())
    {
        handler (alert, std::move (guarded));
        return;
    }

    auto options = juce::MessageBoxOptions()
                       .withIconType (alert.icon)
                       .withTitle (alert.title)
                       .withMessage (alert.message)
                       .withAssociatedComponent (owner);
    if (alert.buttons.isEmpty())
        options = options.withButton ("OK");
    for (const auto& button : alert.buttons)
        options = options.withButton (button);

    juce::AlertWindow::showAsync (options, std::move (guarded));
}
} // namespace cadra::ui

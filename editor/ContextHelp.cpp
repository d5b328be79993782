#include "editor/ContextHelp.h"

#include "panels/HelpTopics.h"

namespace cadra::help
{
std::optional<juce::String> contextTopic (const juce::Component* focused, const juce::Component& root)
{
    if (focused == nullptr || focused == &root || ! root.isParentOf (focused))
        return std::nullopt;

    // A knob's text box has no identifier of its own: the knob above it names the control.
    for (auto* c = focused; c != nullptr && c != &root; c = c->getParentComponent())
    {
        const auto id = c->getComponentID();
        if (id == "tool.mode")
            return std::nullopt;

        if (id.isNotEmpty())
        {
            const auto topic = topicForControl (id.toStdString());
            return juce::String (topic.data(), topic.size());
        }
    }

    return std::nullopt;
}
} // namespace cadra::help

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace cadra::help
{
// The help topic of the control that holds the focus inside `root`: the first component
// identifier met walking up from `focused` (stopping below `root`), mapped to its topic. Nothing
// when the focus is not strictly inside `root`, when no component up to `root` has an identifier,
// or when the walk meets the tool-mode box, whose help follows the current tool instead.
std::optional<juce::String> contextTopic (const juce::Component* focused, const juce::Component& root);
} // namespace cadra::help

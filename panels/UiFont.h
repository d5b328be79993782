#pragma once

#include <juce_graphics/juce_graphics.h>

namespace cadra::ui
{
// Every font of our own drawing and labels: the default sans-serif at a height, plain or bold.
inline juce::Font uiFont (float height, bool bold = false)
{
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}
} // namespace cadra::ui

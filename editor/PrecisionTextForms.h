#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace cadra::ui
{
// Value-to-text and text-to-value pairs of the precision sliders. Text that holds no number reads 0;
// the slider then clamps and snaps it to its range and step.

// 0.5 shows "50.0 %"; "75" reads 0.75.
juce::String percentText (double value);
double percentValue (const juce::String& text);

// Output pan, -1 (left or mid) to 1 (right or side): near zero shows "Centre", else the amount in
// percent followed by " % L/M" or " % R/S". "centre"/"center" read 0; an L or M makes the number a
// left (negative) amount.
juce::String panText (double value);
double panValue (const juce::String& text);

// Installs a pair on a slider and refreshes its text.
void usePercentText (juce::Slider& slider);
void usePanText (juce::Slider& slider);
} // namespace cadra::ui

#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's colours, shared by everything that paints the main window.
namespace cadra::ui::palette
{
inline const juce::Colour ink { 0xff101820 };           // window fill, panel ground, outlines, black keys
inline const juce::Colour graphInk { 0xff121d27 };      // piano strip ground
inline const juce::Colour line { 0xff33434e };          // grid, frames, separators, meter ticks
inline const juce::Colour text { 0xffe7e7df };          // primary text
inline const juce::Colour muted { 0xffa8bac6 };         // secondary text
inline const juce::Colour amber { 0xffefc46e };         // accent: sum curve, live marker, active status
inline const juce::Colour meterLabel { 0xffffd54f };    // output meter texts
inline const juce::Colour inspectorText { 0xfff3f8f8 }; // captions of the control section's panel
inline const juce::Colour inspectorRed { 0xffff4848 };  // outline of the control section's panel
} // namespace cadra::ui::palette

/*
 * Formats slider values as percent or pan text, reads typed text back into values, and installs
 * each pair of conversions on a slider so that what it shows can be typed in again.
 */
#include "editor/PrecisionTextForms.h"

#include <cmath>

namespace cadra::ui
{
namespace
{
// The number at the start of the text; "nan", "inf" and overflow read as no number.
double leadingNumber (const juce::String& text)
{
    const double v = text.getDoubleValue();
    return std::isfinite (v) ? v : 0.0;
}
} // namespace

juce::String percentText (double value)
{
    return juce::String (value * 100.0, 1) + " %";
}

double percentValue (const juce::String& text)
{
    return leadingNumber (text) / 100.0;
}

juce::String panText (double value)
{
    // 0.0004 would print as "0.0 % R/S", so amounts this small show the centre instead of a side.
    if (std::abs (value) < 5.0e-4)
        return "Centre";
    return juce::String (std::abs (value) * 100.0, 1) + (value < 0.0 ? " % L/M" : " % R/S");
}

double panValue (const juce::String& text)
{
    if (text.containsIgnoreCase ("centre") || text.containsIgnoreCase ("center"))
        return 0.0;
    const double n = leadingNumber (text) / 100.0;
    // The letter decides the sign: "30 L" and "-30 L" both give -0.3, while "-30" alone keeps its
    // own minus.
    return text.containsAnyOf ("LlMm") ? -std::abs (n) : n;
}

void usePercentText (juce::Slider& slider)
{
    slider.textFromValueFunction = [] (double v) { return percentText (v); };
    slider.valueFromTextFunction = [] (const juce::String& t) { return percentValue (t); };
    slider.updateText();
}

void usePanText (juce::Slider& slider)
{
    slider.textFromValueFunction = [] (double v) { return panText (v); };
    slider.valueFromTextFunction = [] (const juce::String& t) { return panValue (t); };
    slider.updateText();
}
} // namespace cadra::ui

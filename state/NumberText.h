#pragma once

#include <juce_core/juce_core.h>

// Numbers in our XML documents: always with a decimal point, whatever locale the host or another
// plug-in has installed in the process.
namespace cadra::numbertext
{
// Reads a decimal number the way the C library does in the "C" locale: white space around it is
// allowed, anything else after it, overflow, underflow and non-finite results are not.
bool read (const juce::String& text, double& result);

// The text juce::XmlElement writes for a double attribute in the classic locale, digit for digit.
juce::String write (double value);
} // namespace cadra::numbertext

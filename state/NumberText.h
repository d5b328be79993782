#pragma once

#include <juce_core/juce_core.h>

// Numbers in the texts we read and write: always with a decimal point, whatever locale the host or
// another plug-in has installed in the process.
namespace cadra::numbertext
{
// Which texts are numbers. The two differ in what stored files may hold, so each reader names its own.
enum class Syntax
{
    // Host state, preset files and preset text, band text: the whole text, less the C library's
    // white space around it, as strtod reads it in the "C" locale ("1e3", "+2", "0x10" and " 7 "
    // are numbers). Any finite result is a number, also one too small for a double ("1e-400" reads
    // as 0); only a non-finite one is out of range.
    cLibrary,

    // Compressor presets and Torvik Comp presets: as cLibrary, but a result that overflows or
    // underflows a double is out of range too.
    cLibraryInRange,

    // Pro-Q 4 presets: an optional sign, digits with an optional point or a point followed by
    // digits, an optional exponent, and nothing else ("+.5", "5.", "-2.5E-1"; not " 1", "0x10" or
    // "inf"). Only an overflow is out of range; a value too small for a double reads as 0.
    plainDecimal
};

enum class Reading
{
    number,     // `result` holds the value
    malformed,  // the text is not a number in the syntax
    outOfRange, // a number, but not a finite double (see Syntax); `result` is untouched
};

Reading read (const juce::String& text, double& result, Syntax syntax);

// How a number is written; both read back through Syntax::cLibrary.
enum class Digits
{
    // As juce::XmlElement writes a double attribute in the classic locale, digit for digit:
    // integers with one decimal ("12000.0"), very large and very small values in scientific form.
    // Compressor presets and band texts.
    juceXml,

    // The shortest text that reads back as the same float (for values that are floats) or double,
    // whole digits never cut short ("12000", "0.5"). Host state and preset files.
    shortest
};

juce::String write (double value, Digits digits);
} // namespace cadra::numbertext

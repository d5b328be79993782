#include "state/NumberText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <locale>
#include <regex>
#include <sstream>
#include <string>

#if JUCE_MAC || JUCE_IOS
 #include <xlocale.h>
#endif

namespace cadra::numbertext
{
namespace
{
// strtod follows the process's numeric locale, which a host may set to one with a decimal comma;
// preset files always use a point, so numbers are read in the "C" locale explicitly.
#if JUCE_WINDOWS
_locale_t numericLocale()
{
    static const _locale_t locale = _create_locale (LC_NUMERIC, "C");
    return locale;
}

double readC (const char* text, char** end, _locale_t locale) { return _strtod_l (text, end, locale); }
#else
locale_t numericLocale()
{
    static const locale_t locale = newlocale (LC_NUMERIC_MASK, "C", static_cast<locale_t> (0));
    return locale;
}

double readC (const char* text, char** end, locale_t locale) { return strtod_l (text, end, locale); }
#endif

// Imported preset files allow only plain decimals; strtod would also take hexadecimal, "inf" and
// "nan", and white space before the number.
const std::regex& plainDecimalPattern()
{
    static const std::regex pattern ("[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?");
    return pattern;
}

// The white space the C library skips in the "C" locale; juce::String::trim would also take
// whatever the current locale calls a space.
bool isSpace (char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// juce::String's number formatting follows the global C++ locale in this JUCE version, so a host
// or another plug-in that installs one with a decimal comma would make JUCE write values the reader
// refuses. Number texts are therefore made here by a stream in the classic locale.
enum class Notation { general, fixed, scientific };

juce::String classicText (double value, int precision, Notation notation)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());

    if (notation != Notation::general)
        out.setf (notation == Notation::scientific ? std::ios_base::scientific : std::ios_base::fixed);

    out.precision (precision);
    out << value;
    return out.str();
}

juce::String withoutTrailingZeros (const juce::String& input)
{
    const auto start = input.getCharPointer();
    const auto end = start + (int) input.length();
    auto trimStart = end;
    auto trimEnd = trimStart;
    auto exponentTrimStart = end;
    auto exponentTrimEnd = exponentTrimStart;

    juce::juce_wchar currentChar = 0;

    for (auto c = end - 1; c > start; --c)
    {
        currentChar = *c;

        if (currentChar == '0' && c + 1 == trimStart)
        {
            --trimStart;
        }
        else if (currentChar == '.')
        {
            if (trimStart == c + 1 && trimStart != end && *trimStart == '0')
                ++trimStart;

            break;
        }
        else if (currentChar == 'e' || currentChar == 'E')
        {
            auto next = c + 1;

            if (next != end)
            {
                if (*next == '-')
                    ++next;

                exponentTrimStart = next;

                if (next != end && *next == '+')
                    ++next;

                exponentTrimEnd = next;
            }

            while (next != end && *next++ == '0')
                exponentTrimEnd = next;

            if (exponentTrimEnd == end)
                exponentTrimStart = c;

            trimStart = c;
            trimEnd = trimStart;
        }
    }

    if ((trimStart != trimEnd && currentChar == '.') || exponentTrimStart != exponentTrimEnd)
    {
        using S = juce::String;

        if (trimStart == trimEnd)
            return S (start, exponentTrimStart) + S (exponentTrimEnd, end);

        if (exponentTrimStart == exponentTrimEnd)
            return S (start, trimStart) + S (trimEnd, end);

        if (trimEnd == exponentTrimStart)
            return S (start, trimStart) + S (exponentTrimEnd, end);

        return S (start, trimStart) + S (trimEnd, exponentTrimStart) + S (exponentTrimEnd, end);
    }

    return input;
}

// Digit for digit as juce::XmlElement writes a double attribute in the classic locale: integers
// with one decimal, very large and very small values in scientific form, others in fixed form,
// then trailing zeros dropped.
juce::String writeAsJuceXml (double value)
{
    const auto magnitude = std::abs (value);

    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
        return withoutTrailingZeros (classicText (value, 15, Notation::scientific));

    if ((double) (int) value == value)
        return classicText (value, 1, Notation::fixed);

    const int decimals = magnitude < 1.0e-4 ? 20
                       : magnitude < 1.0e-3 ? 19
                       : magnitude < 1.0e-2 ? 18
                       : magnitude < 1.0e-1 ? 17
                       : magnitude < 1.0    ? 16
                       : magnitude < 1.0e1  ? 15
                       : magnitude < 1.0e2  ? 14
                       : magnitude < 1.0e3  ? 13
                       : magnitude < 1.0e4  ? 12
                       : magnitude < 1.0e5  ? 11
                                            : 10;

    return withoutTrailingZeros (classicText (value, decimals, Notation::fixed));
}

juce::String writeShortest (double value)
{
    const bool isFloat = (double) (float) value == value;

    // Whole digits are never cut short, so 12000 reads "12000" rather than "1.2e+04".
    const double magnitude = std::abs (value);
    const int wholeDigits = magnitude >= 1.0 ? (int) std::floor (std::log10 (magnitude)) + 1 : 1;
    juce::String text;

    for (int precision = juce::jlimit (1, 17, wholeDigits); precision <= 17; ++precision)
    {
        text = classicText (value, precision, Notation::general);
        const double back = readC (text.toRawUTF8(), nullptr, numericLocale());

        if (isFloat ? (float) back == (float) value : back == value)
            break;
    }

    return text;
}
} // namespace

juce::String write (double value, Digits digits)
{
    return digits == Digits::shortest ? writeShortest (value) : writeAsJuceXml (value);
}

Reading read (const juce::String& text, double& result, Syntax syntax)
{
    const auto locale = numericLocale();

    if (locale == decltype (locale) {})
        return Reading::malformed;

    const char* begin = text.toRawUTF8();
    const char* end = begin + text.getNumBytesAsUTF8();

    if (syntax != Syntax::plainDecimal)
    {
        while (begin < end && isSpace (*begin))
            ++begin;

        while (end > begin && isSpace (end[-1]))
            --end;
    }

    const std::string token (begin, end);

    if (token.empty() || (syntax == Syntax::plainDecimal && ! std::regex_match (token, plainDecimalPattern())))
        return Reading::malformed;

    char* consumedTo = nullptr;
    errno = 0;
    const double value = readC (token.c_str(), &consumedTo, locale);

    if (consumedTo != token.c_str() + token.size())
        return Reading::malformed;

    if (! std::isfinite (value) || (syntax == Syntax::cLibraryInRange && errno == ERANGE))
        return Reading::outOfRange;

    result = value;
    return Reading::number;
}
} // namespace cadra::numbertext

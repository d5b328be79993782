#include "state/NumberText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <locale>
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

// The white space the C library skips in the "C" locale; juce::String::trim would also take
// whatever the current locale calls a space.
bool isSpace (char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// juce::String's number formatting follows the global C++ locale in this JUCE version, so a host
// or another plug-in that installs one with a decimal comma would make JUCE write values the reader
// refuses. The value text is therefore made here, digit for digit as juce::XmlElement writes a
// double attribute in the classic locale: integers with one decimal, very large and very small
// values in scientific form, others in fixed form, then trailing zeros dropped.
juce::String fixedOrScientific (double value, int decimals, bool scientific)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out.setf (scientific ? std::ios_base::scientific : std::ios_base::fixed);
    out.precision (decimals);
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

} // namespace

juce::String write (double value)
{
    const auto magnitude = std::abs (value);

    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
        return withoutTrailingZeros (fixedOrScientific (value, 15, true));

    if ((double) (int) value == value)
        return fixedOrScientific (value, 1, false);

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

    return withoutTrailingZeros (fixedOrScientific (value, decimals, false));
}

bool read (const juce::String& text, double& result)
{
    const auto locale = numericLocale();

    if (locale == decltype (locale) {})
        return false;

    const char* begin = text.toRawUTF8();
    const char* end = begin + text.getNumBytesAsUTF8();

    while (begin < end && isSpace (*begin))
        ++begin;

    while (end > begin && isSpace (end[-1]))
        --end;

    if (begin == end)
        return false;

    const std::string trimmed (begin, end);
    char* consumedTo = nullptr;
    errno = 0;
    const double value = readC (trimmed.c_str(), &consumedTo, locale);

    if (consumedTo != trimmed.c_str() + trimmed.size() || errno == ERANGE || ! std::isfinite (value))
        return false;

    result = value;
    return true;
}
} // namespace cadra::numbertext

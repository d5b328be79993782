#include "state/CompressorPresets.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <locale>
#include <sstream>
#include <string>

#if JUCE_MAC || JUCE_IOS
 #include <xlocale.h>
#endif

namespace cadra::compressorpreset
{
namespace
{
const char* const rootTag = "CadraCompressorPreset";
const char* const childTag = "PARAM";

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

juce::String valueText (double value)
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

float skewForCentre (float start, float end, float centre)
{
    return std::log (0.5f) / std::log ((centre - start) / (end - start));
}

ParameterRange continuous (float start, float end, float interval, float skew = 1.0f)
{
    return { juce::NormalisableRange<float> (start, end, interval, skew, false), false };
}

ParameterRange toggle() { return { juce::NormalisableRange<float> (0.0f, 1.0f, 1.0f), true }; }
} // namespace

const juce::StringArray& parameterIds()
{
    static const juce::StringArray ids = []
    {
        juce::StringArray list { "compression", "compCross1", "compCross2", "compCross3" };
        const char* const fields[] = { "enabled", "threshold", "ratio", "attack", "release", "knee", "makeup" };

        for (int band = 1; band <= 4; ++band)
            for (auto* field : fields)
                list.add ("compBand" + juce::String (band) + "_" + field);

        return list;
    }();

    return ids;
}

const ParameterRanges& layoutRanges()
{
    static const ParameterRanges ranges = []
    {
        ParameterRanges r;
        const auto crossover = continuous (20.0f, 20000.0f, 0.0f, skewForCentre (20.0f, 20000.0f, 1000.0f));

        r[0] = toggle();
        r[1] = r[2] = r[3] = crossover;

        for (int band = 0; band < 4; ++band)
        {
            r[(size_t) bandPosition (band, 0)] = toggle();
            r[(size_t) bandPosition (band, 1)] = continuous (-60.0f, 0.0f, 0.1f);
            r[(size_t) bandPosition (band, 2)] = continuous (1.0f, 20.0f, 0.01f);
            r[(size_t) bandPosition (band, 3)] = continuous (0.1f, 300.0f, 0.1f, skewForCentre (0.1f, 300.0f, 30.0f));
            r[(size_t) bandPosition (band, 4)] = continuous (10.0f, 5000.0f, 1.0f, skewForCentre (10.0f, 5000.0f, 150.0f));
            r[(size_t) bandPosition (band, 5)] = continuous (0.0f, 24.0f, 0.1f);
            r[(size_t) bandPosition (band, 6)] = continuous (-12.0f, 12.0f, 0.1f);
        }

        return r;
    }();

    return ranges;
}

bool number (const juce::String& text, double& result)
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

std::unique_ptr<juce::XmlElement> encode (const CompressorValues& values)
{
    auto root = std::make_unique<juce::XmlElement> (rootTag);
    root->setAttribute ("version", 1);

    const auto& ids = parameterIds();

    for (int i = 0; i < numValues; ++i)
    {
        auto* child = root->createNewChildElement (childTag);
        child->setAttribute ("id", ids[i]);
        child->setAttribute ("value", valueText ((double) values[(size_t) i]));
    }

    return root;
}

juce::String toText (const CompressorValues& values)
{
    return encode (values)->toString();
}

bool decode (const juce::String& text, const ParameterRanges& ranges, CompressorValues& values)
{
    if (text.isEmpty() || text.getNumBytesAsUTF8() > (size_t) maxBytes)
        return false;

    // No document type declarations, comments or CDATA sections.
    if (text.contains ("<!"))
        return false;

    const auto root = juce::parseXML (text);

    if (root == nullptr)
        return false;

    if (root->getTagName() != rootTag || root->getNumAttributes() != 1 || ! root->hasAttribute ("version")
        || root->getStringAttribute ("version") != "1" || root->getNumChildElements() != numValues)
        return false;

    const auto& ids = parameterIds();
    std::array<bool, numValues> seen {};

    for (auto* child : root->getChildIterator())
    {
        const int position = ids.indexOf (child->getStringAttribute ("id"));

        if (position < 0 || child->getTagName() != childTag || child->getNumAttributes() != 2
            || child->getNumChildElements() != 0 || seen[(size_t) position])
            return false;

        seen[(size_t) position] = true;

        double d = 0.0;

        if (! child->hasAttribute ("value") || ! number (child->getStringAttribute ("value"), d))
            return false;

        const auto& parameter = ranges[(size_t) position];

        if (! parameter.has_value())
            return false;

        const auto start = parameter->range.start;
        const auto end = parameter->range.end;

        // The sign tests catch values of the wrong sign too small to survive the narrowing.
        if (std::abs (d) > (double) std::numeric_limits<float>::max() || (start == 0.0f && d < 0.0)
            || (end == 0.0f && d > 0.0))
            return false;

        const auto f = (float) d;

        if (! (f >= start && f <= end))
            return false;

        if (parameter->isSwitch && d != 0.0 && d != 1.0)
            return false;

        values[(size_t) position] = f;
    }

    for (auto filled : seen)
        if (! filled)
            return false;

    return true;
}

bool writeFile (const juce::File& file, const CompressorValues& values, const ParameterRanges& ranges)
{
    if (! file.getParentDirectory().isDirectory() || file.isDirectory())
        return false;

    const auto text = toText (values);
    CompressorValues check {};

    if (! decode (text, ranges, check))
        return false;

    juce::TemporaryFile temporary (file);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (out.failedToOpen() || ! out.writeText (text, false, false, "\r\n"))
            return false;

        // The stream buffers: only a flush shows whether the data reached the disk.
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

bool readFile (const juce::File& file, juce::String& text)
{
    const auto size = file.getSize();

    if (size <= 0 || size > maxBytes)
        return false;

    text = file.loadFileAsString();
    return true;
}
} // namespace cadra::compressorpreset

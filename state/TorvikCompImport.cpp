/*
 * Turns a foreign preset's XML text into a complete compressor preset text plus a summary for the
 * user. The text passes through the shared outside-XML parser, then must carry exactly the
 * attributes its version calls for, all of them numeric. Five controls are fitted to the target
 * ranges and copied into four bands on top of the current values, so whatever isn't overwritten
 * keeps its present setting. The outcome is decoded once more before it is handed out. Refusals
 * come in two forms: one carries the fixed message, the other is an empty result with no text.
 */
#include "state/TorvikCompImport.h"
#include "state/NumberText.h"
#include "state/StateDocument.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <locale>
#include <sstream>

namespace cadra::torvik
{
// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to this translation unit.
const char* const notSupportedMessage = "Not a supported Torvik Comp preset.";

namespace
{
using namespace compressorpreset;

// Torvik Comp presets spell numbers as the C library reads them, as our own documents do.
bool number (const juce::String& text, double& result)
{
    return numbertext::read (text, result, numbertext::Syntax::cLibraryInRange) == numbertext::Reading::number;
}

// Every attribute a version requires, in the order they were introduced; version n requires the
// first attributeCounts[n - 1] names.
const char* const attributeNames[] = {
    "threshold_db", "ratio", "knee_db", "range_db", "attack_ms", "release_ms", "hold_ms", "wet_db", "dry_db",
    "input_gain_db", "output_gain_db",
    "stereo_link",
    "sidechain_external",
    "sc_1_shape", "sc_1_freq", "sc_1_gain", "sc_1_q", "sc_2_shape", "sc_2_freq", "sc_2_gain", "sc_2_q",
    "sc_3_shape", "sc_3_freq", "sc_3_gain", "sc_3_q", "sc_4_shape", "sc_4_freq", "sc_4_gain", "sc_4_q",
    "sc_5_shape", "sc_5_freq", "sc_5_gain", "sc_5_q", "sc_6_shape", "sc_6_freq", "sc_6_gain", "sc_6_q",
    "auto_gain",
    "sc_1_shape_ext", "sc_2_shape_ext", "sc_3_shape_ext", "sc_4_shape_ext", "sc_5_shape_ext", "sc_6_shape_ext",
    "sc_1_slope", "sc_2_slope", "sc_3_slope", "sc_4_slope", "sc_5_slope", "sc_6_slope",
    "style",
    "saturation_enabled", "saturation_amount",
};

// Version 4, for example, reads index 3 and so needs the first 37 names, up to "sc_6_q".
const int attributeCounts[] = { 9, 11, 12, 37, 38, 44, 50, 51, 53 };

// Ties the name list to the largest count above, which is the limit of the index loop in convert.
static_assert (std::size (attributeNames) == 53);

// The shared controls that are copied into all four compressor bands.
struct Conversion
{
    const char* source;
    int field; // compressor band field, as in bandPosition
    double lowest; // smaller source values are refused
};

// Each source is among the first nine names, so every version has it.
const Conversion conversions[] = {
    { "threshold_db", 1, -std::numeric_limits<double>::infinity() },
    { "ratio", 2, 1.0 },
    { "attack_ms", 3, 0.0 },
    { "release_ms", 4, 0.0 },
    { "knee_db", 5, 0.0 },
};

CompressorImport notSupported() { return { false, {}, notSupportedMessage }; }

// Limited to the range and snapped to its interval, in single precision as the parameter does.
float legalValue (double v, const juce::NormalisableRange<float>& range)
{
    // Clamping compares in double before narrowing, so a huge value never reaches the cast to
    // float.
    const float start = range.start, end = range.end, interval = range.interval;
    float x = v < (double) start ? start : (v > (double) end ? end : (float) v);

    // An interval of zero means a continuous range, so nothing is snapped.
    if (interval > 0.0f)
    {
        // Rounds to the nearest step counted from start: with start -60 and interval 0.5, -17.8
        // gives floor(84.9) = 84 steps, hence -18.
        const float steps = std::floor ((x - start) / interval + 0.5f);
        x = start + interval * steps;
    }

    if (x <= start || end <= start)
        return start;

    // Snapping can overshoot when the interval doesn't divide the range: in 0 to 11 with interval
    // 4, 11 snaps to 12 and is brought back to 11.
    return x >= end ? end : x;
}

// Three decimals without exponent, in full: juce::String (double, 3) cuts numbers longer than
// its 48-character buffer, and a foreign file may hold any finite value.
juce::String threeDecimals (double v)
{
    // The classic locale keeps the decimal point a dot, without digit grouping, whatever the
    // global locale is.
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out.setf (std::ios_base::fixed);
    out.precision (3);
    out << v;
    return out.str();
}

// Compares the exact text, so "01" or "1.0" is no version; 0 stands for missing or unknown.
int versionOf (const juce::XmlElement& root)
{
    if (! root.hasAttribute ("version"))
        return 0;

    const auto version = root.getStringAttribute ("version");

    for (int v = 1; v <= 9; ++v)
        if (version == juce::String (v))
            return v;

    return 0;
}
} // namespace

CompressorImport convert (const juce::String& text, const CompressorValues& current, const ParameterRanges& ranges)
{
    if (text.isEmpty() || text.getNumBytesAsUTF8() > (size_t) maxBytes)
        return notSupported();

    const auto root = state::parseOutsideXml (text);

    // Non-blank text inside the root counts as a child element too, so it is refused here.
    if (root == nullptr || root->getTagName() != "TorvikCompPreset" || root->getNumChildElements() != 0)
        return notSupported();

    const int version = versionOf (*root);

    if (version == 0)
        return notSupported();

    const int count = attributeCounts[version - 1];

    // The extra one is "version" itself. With the name check below, this equality rules out
    // unknown attributes.
    if (root->getNumAttributes() != count + 1)
        return notSupported();

    double unused = 0.0;

    for (int i = 0; i < count; ++i)
        if (! root->hasAttribute (attributeNames[i]) || ! number (root->getStringAttribute (attributeNames[i]), unused))
            return notSupported();

    auto values = current;
    values[0] = 1.0f;

    juce::String summary = "Experimental Torvik Comp conversion: shared controls will be applied to all four Harlune bands.\n\n";

    for (const auto& conversion : conversions)
    {
        double v = 0.0;
        // The return value can be ignored because the loop above has already read this same
        // attribute successfully.
        number (root->getStringAttribute (conversion.source), v);

        if (v < conversion.lowest)
            return {};

        // The first band's range decides the value for all four bands.
        const auto& band1 = ranges[(size_t) bandPosition (0, conversion.field)];

        if (! band1.has_value())
            return {};

        const float x = legalValue (v, band1->range);
        summary << conversion.source << ": " << threeDecimals (v) << " -> " << threeDecimals ((double) x) << "\n";

        for (int band = 0; band < 4; ++band)
            values[(size_t) bandPosition (band, conversion.field)] = x;
    }

    for (int band = 0; band < 4; ++band)
    {
        values[(size_t) bandPosition (band, 0)] = 1.0f;
        values[(size_t) bandPosition (band, 6)] = 0.0f;
    }

    // A round trip through the decoder with the same ranges; only its success matters, the decoded
    // values are dropped.
    const auto presetText = toText (values);
    CompressorValues check {};

    if (! decode (presetText, ranges, check))
        return {};

    summary << "\nCompression and all four bands will be enabled. Current crossovers are kept and band makeup is set to 0 dB.\n\n"
               "Torvik Comp input/output trim, wet/dry mix, hold, range, side-chain, stereo link, auto gain, style and "
               "saturation are not converted. Harlune, analyzer and global output remain unchanged. This is a starting "
               "point; the broadband sound is not reproduced.";

    return { true, presetText, summary };
}

CompressorImport convertFile (const juce::File& file, const CompressorValues& current, const ParameterRanges& ranges)
{
    // The size is tested before loading, so an oversized file isn't read into memory; a missing
    // file reports 0 and is refused as well.
    const auto size = file.getSize();

    if (size <= 0 || size > maxBytes)
        return notSupported();

    return convert (file.loadFileAsString(), current, ranges);
}
} // namespace cadra::torvik

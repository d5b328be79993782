/*
 * Converts a complete set of compressor values to XML text and back, and stores it in files.
 * parameterIds fixes the position of each value, and the ranges and value arrays follow that same
 * order. decode is the gate for text from outside: a document must hold each parameter exactly
 * once and in range. Loading takes two steps, readFile for the text and then decode.
 */
#include "state/CompressorPresets.h"
#include "state/NumberText.h"
#include "state/StateDocument.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace cadra::compressorpreset
{
namespace
{
const char* const rootTag = "CadraCompressorPreset";
const char* const childTag = "PARAM";

// Solves ratio^skew = 0.5, so that the centre value lands in the middle of the control's travel.
// For 0.1 to 300 with centre 30 the ratio is about 0.0997 and the skew about 0.30. The centre must
// lie strictly between start and end.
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

        // Four global entries and seven fields for each of four bands make 32 ids, so
        // compBand2_ratio is at 4 + 7 + 2 = 13. The field order must match the field numbers given
        // to bandPosition in layoutRanges.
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
        // An interval of 0 means the crossovers do not snap to steps.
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

std::unique_ptr<juce::XmlElement> encode (const CompressorValues& values)
{
    auto root = std::make_unique<juce::XmlElement> (rootTag);
    root->setAttribute ("version", 1);

    const auto& ids = parameterIds();

    for (int i = 0; i < numValues; ++i)
    {
        auto* child = root->createNewChildElement (childTag);
        child->setAttribute ("id", ids[i]);
        child->setAttribute ("value", numbertext::write ((double) values[(size_t) i], numbertext::Digits::juceXml));
    }

    return root;
}

juce::String toText (const CompressorValues& values)
{
    return encode (values)->toString();
}

// Values are stored as they are read, so after a false return the output may be partly overwritten
// and should be dropped. Children may come in any order, as they are matched by id.
bool decode (const juce::String& text, const ParameterRanges& ranges, CompressorValues& values)
{
    if (text.isEmpty() || text.getNumBytesAsUTF8() > (size_t) maxBytes)
        return false;

    const auto root = state::parseOutsideXml (text);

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

        // The position is tested first because a missing or unknown id gives -1, which must not
        // reach the seen array.
        if (position < 0 || child->getTagName() != childTag || child->getNumAttributes() != 2
            || child->getNumChildElements() != 0 || seen[(size_t) position])
            return false;

        seen[(size_t) position] = true;

        double d = 0.0;

        if (! child->hasAttribute ("value")
            || numbertext::read (child->getStringAttribute ("value"), d, numbertext::Syntax::cLibraryInRange) != numbertext::Reading::number)
            return false;

        const auto& parameter = ranges[(size_t) position];

        // A range can be absent from the caller's table, and its parameter then fails the whole
        // document.
        if (! parameter.has_value())
            return false;

        const auto start = parameter->range.start;
        const auto end = parameter->range.end;

        // The sign tests catch values of the wrong sign too small to survive the narrowing.
        if (std::abs (d) > (double) std::numeric_limits<float>::max() || (start == 0.0f && d < 0.0)
            || (end == 0.0f && d > 0.0))
            return false;

        const auto f = (float) d;

        // Comparing after narrowing accepts a number that rounds onto a limit: 20.0000000001
        // becomes exactly 20 and passes for a ratio. Writing the test this way round also rejects
        // NaN.
        if (! (f >= start && f <= end))
            return false;

        // Tested on the double, because 0.99999999999 would already have become 1 as a float.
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

    // The text is read back under the caller's ranges before the file is touched, so values that
    // could not be loaded again never replace an existing preset.
    if (! decode (text, ranges, check))
        return false;

    // UTF-8 without a byte order mark; JUCE's document text already ends its lines in CR LF.
    return state::replaceFileWithBytes (file, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

// Checks the size alone, and JUCE reports 0 for a missing file. On false the text is left
// unchanged; on true it still has to pass decode.
bool readFile (const juce::File& file, juce::String& text)
{
    const auto size = file.getSize();

    if (size <= 0 || size > maxBytes)
        return false;

    text = file.loadFileAsString();
    return true;
}
} // namespace cadra::compressorpreset

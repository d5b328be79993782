/*
 * Converts a text preset, given as bytes, into a CadraState XML document and a log for the user.
 * The bytes are parsed into a table of numeric fields, the field names are checked against a fixed
 * vocabulary, and the values are mapped onto target parameters that start at their defaults. Each
 * mapped value passes through one setter, which checks it against the target's range, legalises it
 * and records it for the log. A refusal at any step is thrown as a Failure, and the entry point
 * turns that into an empty state with an error line, so a partly converted document is not
 * returned.
 */
#include "state/ProQ4PresetImport.h"
#include "state/NumberText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace cadra::proq4
{
namespace
{
// The one exception type of the converter; every refusal carries the text the user sees.
class Failure : public std::runtime_error
{
public:
    // The message is stored as UTF-8 bytes, which is why convert reads what() back with fromUTF8.
    explicit Failure (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

constexpr size_t kMaxPresetBytes = 1048576;
constexpr int kMaxParameterTokenLength = 128;
constexpr int kBandCount = 24;
constexpr int kMaxRoundingLines = 24;

juce::String formatValue (double value)
{
    return juce::String (value, 12);
}

// RFC 3629 well-formedness, scanned up to the first NUL (a NUL is refused anyway).
bool isStrictUtf8 (const juce::uint8* bytes, size_t size)
{
    size_t i = 0;

    while (i < size && bytes[i] != 0)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t length = 0;
        // The second byte's range is narrower after four lead bytes: the raised lower bounds after
        // 0xe0 and 0xf0 refuse overlong forms, the lowered upper bounds after 0xed and 0xf4 refuse
        // surrogates and code points above U+10FFFF.
        juce::uint8 secondLow = 0x80, secondHigh = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            if (lead == 0xe0) secondLow = 0xa0;
            if (lead == 0xed) secondHigh = 0x9f;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            if (lead == 0xf0) secondLow = 0x90;
            if (lead == 0xf4) secondHigh = 0x8f;
        }
        else
            return false;

        // i is below size here, so the subtraction cannot wrap. A sequence cut off by the end of
        // the data is refused before its later bytes are read.
        if (size - i < length)
            return false;

        if (bytes[i + 1] < secondLow || bytes[i + 1] > secondHigh)
            return false;

        for (size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf)
                return false;

        i += length;
    }

    return true;
}

using FieldTable = std::map<juce::String, double>;

// Only fields of the "Parameters" section reach the table, but lines of other sections must still
// be well formed and free of duplicates. The first problem found ends the reading with a Failure.
FieldTable readPreset (const juce::MemoryBlock& data)
{
    const auto size = data.getSize();

    if (size == 0 || size > kMaxPresetBytes)
        throw Failure ("FFP must contain between 1 byte and 1 MiB.");

    const auto* bytes = static_cast<const juce::uint8*> (data.getData());

    if (! isStrictUtf8 (bytes, size) || std::memchr (bytes, 0, size) != nullptr)
        throw Failure ("FFP must be UTF-8 text without embedded NUL bytes.");

    auto text = juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) size);

    // A leading byte-order mark would otherwise become part of the first line, and a "[" after it
    // would not be recognised as a section start.
    if (text[0] == (juce::juce_wchar) 0xfeff)
        text = text.substring (1);

    FieldTable fields;
    juce::String section;
    std::set<juce::String> sections, keys;
    bool signatureSeen = false;

    for (const auto& rawLine : juce::StringArray::fromLines (text))
    {
        const auto line = rawLine.trim();

        if (line.isEmpty() || line.startsWithChar (';') || line.startsWithChar ('#'))
            continue;

        if (line.startsWithChar ('['))
        {
            if (! line.endsWithChar (']') || line.length() < 3)
                throw Failure ("Malformed FFP section.");

            // The name is taken as it stands between the brackets, so "[ Parameters ]" is a
            // different section from "[Parameters]" and its fields are not converted.
            section = line.substring (1, line.length() - 1);

            if (! sections.insert (section).second)
                throw Failure ("Duplicate FFP section.");

            continue;
        }

        const auto equals = line.indexOfChar ('=');

        // Covers both a missing "=" (-1) and an empty name (0). The line is already trimmed, so a
        // position of 1 or more leaves a name of at least one character. Later "=" signs belong to
        // the value.
        if (equals < 1)
            throw Failure ("Malformed FFP field.");

        const auto name = line.substring (0, equals).trim();
        const auto value = line.substring (equals + 1).trim();

        // A line cannot contain a line break, so joining section and name with one gives each pair
        // its own key. The same name may therefore appear in two different sections.
        if (! keys.insert (section + "\n" + name).second)
            throw Failure ("Duplicate FFP field: " + name);

        // The signature is accepted in any section or before the first one. The duplicate check
        // above works per section, so the flag is needed to refuse a second signature elsewhere.
        if (name == "Signature")
        {
            if (signatureSeen || value != "FQ4p")
                throw Failure ("Unrecognised FFP signature.");

            signatureSeen = true;
            continue;
        }

        if (section != "Parameters")
            continue;

        // The lengths are checked before the number is read, so the decimal pattern is matched
        // against at most 128 characters.
        if (name.length() > kMaxParameterTokenLength || value.length() > kMaxParameterTokenLength)
            throw Failure ("FFP parameter name or numeric token exceeds the supported limit.");

        double number = 0.0;
        const auto reading = numbertext::read (value, number, numbertext::Syntax::plainDecimal);

        if (reading == numbertext::Reading::malformed)
            throw Failure ("Invalid decimal field: " + name);

        // Only an out-of-range number is left at this point, such as "1e999".
        if (reading != numbertext::Reading::number)
            throw Failure ("Invalid numeric field: " + name);

        fields[name] = number;
    }

    if (! signatureSeen || fields.empty())
        throw Failure ("Not a recognised Pro-Q 4 text FFP preset.");

    return fields;
}

//==============================================================================
const std::array<const char*, 9> kGlobalFields { "Processing Mode", "Character", "Gain Scale", "Output Level",
                                                  "Auto Gain", "Bypass", "Output Invert Phase", "Output Pan",
                                                  "Output Pan Mode" };

// "Spectral Density" and "Spectral Tilt" are accepted as names but their values are not converted;
// a used band with spectral processing switched on is refused as a whole.
const std::array<const char*, 23> kBandSuffixes { "Used", "Enabled", "Shape", "Stereo Placement", "Frequency", "Gain", "Q",
                                                   "Slope", "Dynamics Enabled", "Dynamic Range", "Threshold",
                                                   "Dynamics Auto", "Attack", "Release", "External Side Chain",
                                                   "Side Chain Filtering", "Side Chain Low Frequency",
                                                   "Side Chain High Frequency", "Spectral Enabled", "Speakers",
                                                   "Speaker Group", "Spectral Density", "Spectral Tilt" };

const std::set<juce::String>& acceptedFieldNames()
{
    // Built once, on first use: 9 global names plus 24 bands × 23 suffixes, 561 names in all.
    static const std::set<juce::String> names = []
    {
        std::set<juce::String> result;

        for (auto* name : kGlobalFields)
            result.insert (name);

        for (int band = 1; band <= kBandCount; ++band)
            for (auto* suffix : kBandSuffixes)
                result.insert ("Band " + juce::String (band) + " " + suffix);

        return result;
    }();

    return names;
}

// Pro-Q 4 shape index to our shape, with the lowest free slope our engine accepts for it.
struct ShapeMapping
{
    int shape;
    double minimumSlope;
};

const std::array<ShapeMapping, 10> kShapeMap { { { 0, 12.0 }, // Bell
                                                 { 2, 6.0 },  // Low Shelf
                                                 { 4, 0.0 },  // Low Cut
                                                 { 3, 6.0 },  // High Shelf
                                                 { 5, 0.0 },  // High Cut
                                                 { 1, 12.0 }, // Notch
                                                 { 6, 0.0 },  // Band Pass
                                                 { 7, 6.0 },  // Tilt Shelf
                                                 { 8, 6.0 },  // Flat Tilt
                                                 { 9, 6.0 } } }; // All Pass

// Pro-Q 4 stereo placement (Left, Right, Stereo, Mid, Side) to our routing.
const std::array<int, 5> kRoutingMap { 1, 2, 0, 3, 4 };

// The number of registered parameters decides the document version. 0 means an unknown layout,
// which loadRegistry refuses, so a layout with a new parameter count needs its own case here
// before any preset converts.
int documentVersionForRegistrySize (size_t size)
{
    switch (size)
    {
        case 753: return 5;
        case 755: return 6;
        case 787: return 7;
        case 788: return 8;
        case 794: return 9;
        case 818: return 10;
        default:  return 0;
    }
}

juce::String bandTargetId (int band, const char* key)
{
    return "band" + juce::String (band) + "_" + key;
}

juce::String sourceText (double value)
{
    auto text = formatValue (value);

    // The point stops the loop before it reaches whole digits: "120.000000000000" becomes "120."
    // and then "120", while "3.500000000000" becomes "3.5".
    while (text.endsWithChar ('0'))
        text = text.dropLastCharacters (1);

    if (text.endsWithChar ('.'))
        text = text.dropLastCharacters (1);

    return text;
}

//==============================================================================
class Conversion
{
public:
    // Both arguments are held by reference and must outlive the object.
    Conversion (const std::vector<TargetParameter>& registryToUse, const juce::XmlElement& analyzerToUse)
        : registry (registryToUse), analyzer (analyzerToUse)
    {
    }

    // The order matters: the vocabulary check needs the parsed fields, and setTarget finds ids
    // only after loadRegistry has filled the table. An object serves one run, because a second
    // loadRegistry would find the ids already present and throw.
    Result run (const juce::MemoryBlock& data)
    {
        fields = readPreset (data);
        checkVocabulary();

        // The first two fields must be present and zero. The two pan fields may also be absent,
        // which counts as zero.
        requireZero ("Processing Mode", true);
        requireZero ("Character", true);
        requireZero ("Output Pan", false);
        requireZero ("Output Pan Mode", false);

        loadRegistry();
        setTarget ("dspModel", 1.0, 0);

        for (int band = 1; band <= kBandCount; ++band)
            convertBand (band);

        convertGlobals();

        Result result;
        result.state = writeDocument();
        result.log = writeLog();
        return result;
    }

private:
    // One call of setTarget: the value asked for and the value the target made of it. Band 0 marks
    // a global parameter.
    struct TargetWrite
    {
        juce::String id;
        int band;
        double source, stored;
    };

    // Identical roundings merged into one log line. `bands` is a comma-separated list and stays
    // empty for a global parameter.
    struct RoundingGroup
    {
        juce::String label, source, stored, bands;
    };

    const std::vector<TargetParameter>& registry;
    const juce::XmlElement& analyzer;
    FieldTable fields;
    // Points into the caller's registry, whose entries must stay in place during the run.
    std::map<juce::String, const TargetParameter*> registryTable;
    // Holds a value for every registry id from loadRegistry on: the default until setTarget
    // replaces it.
    std::map<juce::String, double> targetValues;
    std::vector<TargetWrite> writes;
    int convertedBands = 0;

    void checkVocabulary() const
    {
        const auto& accepted = acceptedFieldNames();

        // The table is sorted, so the name reported is the first unknown one in the table's order,
        // not in the file's.
        for (const auto& field : fields)
            if (accepted.count (field.first) == 0)
                throw Failure ("Unrecognised parameter field: " + field.first);
    }

    double requireField (const juce::String& name) const
    {
        const auto found = fields.find (name);

        if (found == fields.end())
            throw Failure ("Missing required field: " + name);

        return found->second;
    }

    static void requireRange (const juce::String& label, double value, double low, double high)
    {
        // Written as a negated test so that a NaN, for which both comparisons are false, is
        // refused as well.
        if (! (value >= low && value <= high))
            throw Failure ("Unsupported " + label + ": " + formatValue (value));
    }

    bool readSwitch (const juce::String& name) const
    {
        const auto value = requireField (name);
        requireRange (name, value, 0.0, 1.0);

        // The range alone would let 0.5 through; after this check only 0 and 1 remain.
        if (value != std::floor (value))
            throw Failure ("Non-boolean field: " + name);

        return value == 1.0;
    }

    void requireZero (const juce::String& name, bool required) const
    {
        const auto found = fields.find (name);
        const auto value = required ? requireField (name) : (found != fields.end() ? found->second : 0.0);

        if (value != 0.0)
            throw Failure ("Unsupported " + name + ": " + formatValue (value));
    }

    void setTarget (const juce::String& id, double value, int band)
    {
        const auto found = registryTable.find (id);

        if (found == registryTable.end())
            throw Failure ("Missing target parameter: " + id);

        const auto& target = *found->second;
        // Out-of-range values are refused rather than clamped, so this has to come before
        // legalising. The result is checked again below because legalise is supplied from outside
        // and may round across a limit.
        requireRange (id, value, target.minimum, target.maximum);

        const auto stored = target.legalise (value);

        if (! std::isfinite (stored) || stored < target.minimum || stored > target.maximum)
            throw Failure ("Target normalization failed.");

        targetValues[id] = stored;
        writes.push_back ({ id, band, value, stored });
    }

    void loadRegistry()
    {
        if (documentVersionForRegistrySize (registry.size()) == 0 || analyzer.getTagName() != "Analyzer")
            throw Failure ("Invalid target registry or analyzer.");

        for (const auto& entry : registry)
        {
            // Refuses an entry without a legalise function, which setTarget would call, a default
            // that is not finite, and an id that occurs twice.
            if (! entry.legalise || ! std::isfinite (entry.defaultValue) || registryTable.count (entry.id) != 0)
                throw Failure ("Invalid target parameter registry.");

            registryTable[entry.id] = &entry;
            targetValues[entry.id] = entry.defaultValue;
        }
    }

    void convertBand (int band)
    {
        const auto prefix = "Band " + juce::String (band) + " ";
        const auto field = [&] (const char* suffix) { return prefix + suffix; };
        const auto target = [&] (const char* key, double value) { setTarget (bandTargetId (band, key), value, band); };

        // "Used" is required for all 24 bands. For an unused band nothing else is read, so its
        // other fields may be missing and its targets keep their defaults.
        if (! readSwitch (field ("Used")))
            return;

        target ("used", 1.0);
        ++convertedBands;

        target ("enabled", readSwitch (field ("Enabled")) ? 1.0 : 0.0);

        const auto shapeIndex = requireField (field ("Shape"));
        const auto placement = requireField (field ("Stereo Placement"));
        requireRange (field ("Shape"), shapeIndex, 0.0, 9.0);
        requireRange (field ("Stereo Placement"), placement, 0.0, 4.0);

        // With the ranges checked and fractions refused, both values are valid indices into the
        // two tables below. Shape 2, for example, becomes shape 4 with a minimum slope of 0, and
        // placement 2 becomes routing 0.
        if (shapeIndex != std::floor (shapeIndex) || placement != std::floor (placement))
            throw Failure ("Fractional shape or routing enum.");

        const auto& shape = kShapeMap[(size_t) shapeIndex];
        target ("shape", shape.shape);
        target ("routing", kRoutingMap[(size_t) placement]);

        // The field is an exponent of 2: 10 becomes 1024.
        target ("frequency", std::pow (2.0, requireField (field ("Frequency"))));
        target ("gain", requireField (field ("Gain")));
        // An exponential scale from 0.025 at 0 through 0.025 × 40 = 1 at 0.5 to 40 at 1.
        target ("q", 0.025 * std::pow (1600.0, requireField (field ("Q"))));

        const auto slopeIndex = requireField (field ("Slope"));
        requireRange (field ("Slope (Brickwall is unsupported)"), slopeIndex, 0.0, 9.0);

        // The index is interpolated and may be fractional. Steps are 6 up to index 6, 12 from
        // there to 7 and 24 beyond: 2.5 gives 15, 6.5 gives 42, 8 gives 72 and 9 gives 96.
        const auto slope = slopeIndex <= 6.0 ? 6.0 * slopeIndex
                         : slopeIndex <= 7.0 ? 36.0 + 12.0 * (slopeIndex - 6.0)
                                             : 48.0 + 24.0 * (slopeIndex - 7.0);
        // The lower limit depends on the shape: index 1 gives a slope of 6, which a Low Shelf
        // accepts but a Bell, with its minimum of 12, refuses.
        requireRange (field ("Slope (unsupported for this shape)"), slope, shape.minimumSlope, 96.0);
        target ("slopeFree", 1.0);
        target ("slopeValue", slope);

        target ("dynamic", readSwitch (field ("Dynamics Enabled")) ? 1.0 : 0.0);
        target ("range", requireField (field ("Dynamic Range")));

        const auto threshold = requireField (field ("Threshold"));
        requireRange (field ("Threshold"), threshold, 0.2, 1.0);
        const auto dynamicsAuto = readSwitch (field ("Dynamics Auto"));
        // The top of the scale counts as automatic even with the switch off. The "threshold"
        // target is then not written and keeps its default; otherwise 0.2 maps to -48 and 0.5 to
        // -30.
        const auto automatic = threshold >= 0.999 || dynamicsAuto;
        target ("thresholdAuto", automatic ? 1.0 : 0.0);

        if (! automatic)
            target ("threshold", (threshold - 1.0) * 60.0);

        // Not every registry has this parameter, and setTarget throws for an unknown id.
        if (registryTable.count (bandTargetId (band, "thresholdOffset")) != 0)
            target ("thresholdOffset", 0.0);

        target ("dynamicAuto", 0.0);
        target ("timingPercent", 1.0);

        const auto attack = requireField (field ("Attack"));
        requireRange (field ("Attack"), attack, 0.0, 100.0);
        target ("attackSpeed", attack / 100.0);

        const auto release = requireField (field ("Release"));
        requireRange (field ("Release"), release, 0.0, 100.0);
        target ("releaseSpeed", release / 100.0);

        target ("external", readSwitch (field ("External Side Chain")) ? 1.0 : 0.0);

        // The switch picks detector mode 2 or 1, but the two cutoffs are read and written either
        // way. A reversed pair is therefore refused even when filtering is off; equal cutoffs
        // pass.
        const auto filtering = readSwitch (field ("Side Chain Filtering"));
        target ("detectorCutoffs", filtering ? 1.0 : 0.0);
        target ("detectorMode", filtering ? 2.0 : 1.0);

        const auto lowField = requireField (field ("Side Chain Low Frequency"));
        const auto highField = requireField (field ("Side Chain High Frequency"));
        const auto low = std::pow (2.0, lowField);
        const auto high = std::pow (2.0, highField);
        target ("detectorLow", low);
        target ("detectorHigh", high);

        if (high < low)
            throw Failure ("Reversed sidechain cutoffs.");

        if (readSwitch (field ("Spectral Enabled")))
            throw Failure ("Unsupported active spectral processing in band " + juce::String (band));

        // Unlike the fields above, these two may be absent; only a value other than zero is
        // refused.
        for (auto* suffix : { "Speakers", "Speaker Group" })
        {
            const auto found = fields.find (field (suffix));

            if (found != fields.end() && found->second != 0.0)
                throw Failure ("Unsupported speaker group in band " + juce::String (band));
        }
    }

    void convertGlobals()
    {
        setTarget ("gainScale", requireField ("Gain Scale"), 0);

        const auto outputLevel = requireField ("Output Level");
        // Multiplied by 36 below, these limits correspond to -30 and 18. The target's own range is
        // checked as well.
        requireRange ("Output Level (unverified lower tail or range)", outputLevel, -5.0 / 6.0, 0.5);
        setTarget ("output", 36.0 * outputLevel, 0);

        setTarget ("autoGain", readSwitch ("Auto Gain") ? 1.0 : 0.0, 0);
        setTarget ("bypass", readSwitch ("Bypass") ? 1.0 : 0.0, 0);
        setTarget ("invert", readSwitch ("Output Invert Phase") ? 1.0 : 0.0, 0);
    }

    juce::String writeDocument() const
    {
        juce::XmlElement root ("CadraState");
        root.setAttribute ("version", documentVersionForRegistrySize (registry.size()));

        auto* parameters = root.createNewChildElement ("Parameters");

        // Walking the registry rather than the writes puts every parameter into the document in
        // registry order, including those left at their default. at() finds each id because
        // loadRegistry gave all of them a value.
        for (const auto& entry : registry)
        {
            auto* param = parameters->createNewChildElement ("PARAM");
            param->setAttribute ("id", entry.id);
            param->setAttribute ("value", targetValues.at (entry.id));
        }

        // The root takes ownership of its children, so it gets a copy and the caller keeps its
        // element.
        root.addChildElement (new juce::XmlElement (analyzer));
        return root.toString();
    }

    juce::String writeLog() const
    {
        std::map<juce::String, RoundingGroup> groups;

        for (const auto& write : writes)
        {
            // The tolerance is one millionth of the source value, but not less than 0.000001: a
            // source of 1000 may differ by 0.001 and one of 0.1 by 0.000001 before the change is
            // logged.
            if (! (std::abs (write.source - write.stored) > juce::jmax (std::abs (write.source), 1.0) * 0.000001))
                continue;

            const auto isBand = write.band > 0;
            const auto label = isBand ? write.id.fromFirstOccurrenceOf ("_", false, false) : write.id;
            const auto source = sourceText (write.source);
            const auto stored = juce::String::toDecimalStringWithSignificantFigures (write.stored, 6);
            // Built from the texts as shown, so bands whose values look the same share a line. The
            // prefix keeps a band field apart from a global of the same name and sorts the band
            // groups first.
            const auto key = juce::String (isBand ? "band " : "global ") + label + " " + source + " " + stored;

            auto found = groups.find (key);

            if (found == groups.end())
                found = groups.emplace (key, RoundingGroup { label, source, stored, {} }).first;

            if (isBand)
            {
                auto& bands = found->second.bands;
                bands += (bands.isEmpty() ? "" : ", ") + juce::String (write.band);
            }
        }

        juce::String log;
        const auto info = [&log] (const juce::String& message) { log << "info: " << message << "\n"; };

        info ("Converted " + juce::String (convertedBands)
              + " occupied bands into Revised1. Filter and dynamics calibration remains pending.");

        int lines = 0;

        for (const auto& entry : groups)
        {
            // The 25th group ends the loop, leaving 24 lines. With 30 groups the line after the
            // loop reports 6 more.
            if (lines++ == kMaxRoundingLines)
                break;

            const auto& group = entry.second;
            const auto subject = group.bands.isEmpty() ? "Global " + group.label
                                                       : "Bands " + group.bands + " " + group.label;
            info (subject + ": " + group.source + " -> " + group.stored);
        }

        if (groups.size() > (size_t) kMaxRoundingLines)
            info (juce::String ((int) groups.size() - kMaxRoundingLines)
                  + " additional rounding groups are retained in the structured report.");

        info ("Analyzer preferences are preserved. The structured report retains every original and mapped value.");
        return log;
    }
};
} // namespace

Result convert (const juce::MemoryBlock& data,
                const std::vector<TargetParameter>& registry,
                const juce::XmlElement& analyzer)
{
    // Only refusals by the converter become an error log; any other exception passes on to the
    // caller.
    try
    {
        return Conversion (registry, analyzer).run (data);
    }
    catch (const Failure& failure)
    {
        return { {}, "error: " + juce::String::fromUTF8 (failure.what()) + "\n" };
    }
}

TargetParameter makeTargetParameter (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();

    TargetParameter target;
    target.id = parameter.getParameterID();
    target.defaultValue = (double) parameter.convertFrom0to1 (parameter.getDefaultValue());
    target.minimum = (double) range.start;
    target.maximum = (double) range.end;
    // The lambda keeps the parameter's address, so the parameter must outlive the returned target
    // and its copies. The snapped value goes to the 0 to 1 form and back because that conversion
    // can shift it slightly, and the result is what the parameter gives back in plain units.
    target.legalise = [p = &parameter] (double value)
    {
        const auto snapped = p->getNormalisableRange().snapToLegalValue ((float) value);
        return (double) p->convertFrom0to1 (p->convertTo0to1 (snapped));
    };
    return target;
}
} // namespace cadra::proq4

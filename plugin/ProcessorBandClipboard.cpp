#include "plugin/PluginProcessor.h"
#include "state/NumberText.h"
#include "state/StateDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace
{
namespace numbers = cadra::numbertext;

const char* const bandTag = "CadraBand";

// A band element is a few hundred characters; anything much longer is not one.
constexpr int maxBandTextLength = 8192;

// Values are accepted this far outside their parameter's range, to forgive rounding in the text.
constexpr double rangeTolerance = 0.0001;

// Every paste writes these, in this order.
const std::array<const char*, 12> requiredKeys {
    "frequency", "gain", "q", "slope", "shape", "routing", "dynamic", "threshold", "range", "attack", "release", "external"
};

// Fields that band elements of older versions lack, with the value they then take: a band set up
// the way a freshly added band is ("speakers" on every channel except LFE).
struct OptionalField
{
    const char* key;
    float fallback;
};

const std::array<OptionalField, 18> optionalFields { {
    { "detectorMode", 1.0f },     { "detectorFrequency", 1000.0f }, { "detectorQ", 0.707f },
    { "dynamicAuto", 0.0f },      { "thresholdAuto", 0.0f },        { "thresholdOffset", 0.0f },
    { "detectorCutoffs", 0.0f },  { "detectorLow", 10.0f },         { "detectorHigh", 20000.0f },
    { "spectral", 0.0f },         { "spectralDensity", 0.5f },      { "spectralTilt", 0.0f },
    { "speakers", 1.0f },         { "slopeFree", 0.0f },            { "slopeValue", 12.0f },
    { "timingPercent", 0.0f },    { "attackSpeed", 0.5f },          { "releaseSpeed", 0.5f },
} };
} // namespace

juce::String CadraProcessor::bandText (int bandIndex)
{
    flushMidiUpdates();

    const auto tree = parameters.copyState();
    const auto prefix = bandId (bandIndex, {});
    juce::XmlElement element (bandTag);

    for (const auto& child : tree)
    {
        const auto id = child.getProperty ("id").toString();

        if (id.startsWith (prefix))
            element.setAttribute (id.substring (prefix.length()),
                                  numbers::write ((double) child.getProperty ("value"), numbers::Digits::juceXml));
    }

    return element.toString();
}

bool CadraProcessor::pasteBandText (int bandIndex, const juce::String& text)
{
    if (bandIndex < 0 || bandIndex >= numBands || text.length() > maxBandTextLength)
        return false;

    const auto xml = cadra::state::parseOutsideXml (text);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (bandTag))
        return false;

    // Each value is kept exactly as checked: the number written is the number that passed.
    const auto readValue = [&] (const char* key, double& value)
    {
        auto* parameter = parameters.getParameter (bandId (bandIndex, key));
        double d = 0.0;

        if (parameter == nullptr
            || numbers::read (xml->getStringAttribute (key), d, numbers::Syntax::cLibrary) != numbers::Reading::number)
            return false;

        const auto& range = parameter->getNormalisableRange();

        if (d < (double) range.start - rangeTolerance || d > (double) range.end + rangeTolerance)
            return false;

        value = d;
        return true;
    };

    std::array<double, requiredKeys.size()> required {};

    for (size_t i = 0; i < requiredKeys.size(); ++i)
        if (! readValue (requiredKeys[i], required[i]))
            return false;

    std::array<double, optionalFields.size()> optional {};

    for (size_t i = 0; i < optionalFields.size(); ++i)
    {
        optional[i] = optionalFields[i].fallback;

        if (xml->hasAttribute (optionalFields[i].key) && ! readValue (optionalFields[i].key, optional[i]))
            return false;
    }

    // "used" is never taken from the text, but a damaged one still marks the text as damaged.
    double unused = 0.0;

    if (xml->hasAttribute ("used") && ! readValue ("used", unused))
        return false;

    beginUndoStep ("Paste band");

    for (size_t i = 0; i < requiredKeys.size(); ++i)
        setValue (bandId (bandIndex, requiredKeys[i]), (float) required[i], false);

    for (size_t i = 0; i < optionalFields.size(); ++i)
        setValue (bandId (bandIndex, optionalFields[i].key), (float) optional[i], false);

    // A pasted band is always in use and switched on.
    setValue (bandId (bandIndex, "used"), 1.0f, false);
    setValue (bandId (bandIndex, "enabled"), 1.0f, false);

    // Close the step now, so that nothing published later (pending MIDI values) joins it.
    beginUndoStep();
    return true;
}

void CadraProcessor::copyBand (int bandIndex)
{
    juce::SystemClipboard::copyTextToClipboard (bandText (bandIndex));
}

bool CadraProcessor::pasteBand (int bandIndex)
{
    if (bandIndex < 0 || bandIndex >= numBands)
        return false;

    return pasteBandText (bandIndex, juce::SystemClipboard::getTextFromClipboard());
}

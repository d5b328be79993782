/*
 * Turns the processor state into an XML document for the host and back. Saving works on a copy of
 * the parameter tree and overlays pending controller values and current band use before the
 * numbers become text. Loading runs from setStateInformation through restoreXml to decodeXml,
 * which checks the document, brings older versions up to the current layout and fills a local tree
 * and settings; the live state changes only after that succeeds. The preset name sits behind its
 * own lock, because saving, loading and the display name methods share it.
 */
#include "plugin/PluginProcessor.h"
#include "state/NumberText.h"
#include "state/StateDocument.h"

#include <cmath>
#include <vector>

namespace
{
// Raising this lengthens kParameterCount by one entry, which stays 0 until its count is filled in;
// decodeXml would then expect a document of that version to hold no parameters.
constexpr int kCurrentVersion = 10;

// Parameters are only ever appended, so a document of version v holds the first N of them.
constexpr int kParameterCount[kCurrentVersion + 1] { 0, 316, 389, 389, 728, 753, 755, 787, 788, 794, 818 };

// decodeAnalyzer reads these by position: the first four are numbers with their own allowed
// values, the last five are 0 or 1 flags.
const char* const kAnalyzerAttributes[] { "fftSize", "floorDb", "releaseMs", "tiltDbPerOctave",
                                          "showPre", "showPost", "showExternal", "freeze", "overlap" };

bool isWholeNumber (double v) { return std::floor (v) == v; }

// Host state and preset files hold numbers as the C library reads them, written as the shortest text
// that reads back as the same value.
namespace numbers = cadra::numbertext;

// The result is meaningful only when this returns true.
bool readNumber (const juce::String& text, double& result)
{
    return numbers::read (text, result, numbers::Syntax::cLibrary) == numbers::Reading::number;
}

juce::String writeNumber (double value) { return numbers::write (value, numbers::Digits::shortest); }

bool isPresetNameAllowed (const juce::String& name)
{
    if (name.length() > cadra::state::maxPresetNameCharacters)
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        // This steps by whole characters, not bytes, so accented letters pass and just the control
        // codes are refused.
        const auto c = p.getAndAdvance();
        if (c < 0x20 || c == 0x7f)
            return false;
    }

    return true;
}

bool decodeAnalyzer (const juce::XmlElement& element, cadra::AnalyzerSettings& settings)
{
    // Nine attributes in total, with the nine known names each required below, leaves no room for
    // an unknown one.
    if (! element.hasTagName ("Analyzer") || element.getNumChildElements() != 0 || element.getNumAttributes() != 9)
        return false;

    double v[9] {};
    for (int i = 0; i < 9; ++i)
        if (! element.hasAttribute (kAnalyzerAttributes[i])
            || ! readNumber (element.getStringAttribute (kAnalyzerAttributes[i]), v[i]))
            return false;

    const double fft = v[0], floorDb = v[1], releaseMs = v[2], tilt = v[3];
    if (fft != 2048.0 && fft != 4096.0 && fft != 8192.0 && fft != 16384.0)
        return false;
    if (floorDb != -120.0 && floorDb != -60.0 && floorDb != -96.0)
        return false;
    if (releaseMs != 1200.0 && releaseMs != 100.0 && releaseMs != 350.0)
        return false;
    // Tilt moves in half steps from -6 to 6: 1.5 doubles to 3 and passes, 1.25 doubles to 2.5 and
    // is refused.
    if (std::abs (tilt) > 6.0 || ! isWholeNumber (2.0 * tilt))
        return false;
    for (int i = 4; i < 9; ++i)
        if (v[i] != 0.0 && v[i] != 1.0)
            return false;

    // The output is written only once all nine values have passed, so a refused element leaves the
    // caller's settings as they were.
    settings.fftSize = (int) fft;
    settings.floorDb = floorDb;
    settings.releaseMs = releaseMs;
    settings.tiltDbPerOctave = tilt;
    settings.showPre = v[4] != 0.0;
    settings.showPost = v[5] != 0.0;
    settings.showExternal = v[6] != 0.0;
    settings.freeze = v[7] != 0.0;
    settings.overlap = v[8] != 0.0;
    return true;
}
} // namespace

//==============================================================================
juce::String CadraProcessor::presetDisplayName() const
{
    // The returned copy is made before the lock is released.
    const juce::ScopedLock lock (presetNameLock);
    return presetName;
}

void CadraProcessor::setPresetDisplayName (const juce::String& name, bool notifyHost)
{
    const auto bounded = cadra::state::boundedPresetIdentity (name);
    bool changed = false;

    {
        const juce::ScopedLock lock (presetNameLock);
        changed = presetName != bounded;
        presetName = bounded;
    }

    // The lock is already released here, so whatever the host does in response does not run while
    // the name is held.
    if (notifyHost && changed)
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

//==============================================================================
void CadraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement root ("CadraState");
    root.setAttribute ("version", kCurrentVersion);
    root.setAttribute ("presetName", presetDisplayName());
    root.setAttribute ("midiMap", midiMapText());

    // This is a separate copy, so the patches below change the saved document and not the live
    // parameters.
    auto tree = parameters.copyState();

    // Children by host index, to patch in what the audio thread is using right now.
    std::vector<juce::ValueTree> byIndex (allParameters.size());
    // A ValueTree is a handle to shared data: setting a property through byIndex also changes the
    // child inside tree.
    for (auto child : tree)
        if (auto* parameter = parameters.getParameter (child.getProperty ("id").toString()))
            byIndex[(size_t) parameter->getParameterIndex()] = child;

    auto setStored = [&byIndex] (const juce::RangedAudioParameter* parameter, double value)
    {
        if (parameter != nullptr && byIndex[(size_t) parameter->getParameterIndex()].isValid())
            byIndex[(size_t) parameter->getParameterIndex()].setProperty ("value", value, nullptr);
    };

    // Controller values not yet published to the host are what the user hears.
    for (size_t k = 0; k < fastSlots.size(); ++k)
        if (const auto word = pendingWords[k].load(); word != 0)
            setStored (fastSlots[k].parameter, midiWordValue (word));

    // Band use as the audio thread applies it, before the timer has committed it.
    for (int b = 0; b < numBands; ++b)
    {
        const auto record = band (b);
        setStored (parameters.getParameter (usedIds[(size_t) b]), record.used ? 1.0 : 0.0);
        setStored (parameters.getParameter (enabledIds[(size_t) b]), record.enabled ? 1.0 : 0.0);
    }

    // This has to follow the patches above, so that patched values get the same shortest text as
    // the rest.
    for (auto child : tree)
        child.setProperty ("value", writeNumber ((double) child.getProperty ("value")), nullptr);

    // The root takes ownership of the released element. It must be added before Analyzer, because
    // decodeXml finds the two children by position.
    root.addChildElement (tree.createXml().release());

    const auto settings = analyzerSettings();
    auto* analyzer = root.createNewChildElement ("Analyzer");
    analyzer->setAttribute ("fftSize", settings.fftSize);
    analyzer->setAttribute ("floorDb", writeNumber (settings.floorDb));
    analyzer->setAttribute ("releaseMs", writeNumber (settings.releaseMs));
    analyzer->setAttribute ("tiltDbPerOctave", writeNumber (settings.tiltDbPerOctave));
    analyzer->setAttribute ("showPre", settings.showPre ? 1 : 0);
    analyzer->setAttribute ("showPost", settings.showPost ? 1 : 0);
    analyzer->setAttribute ("showExternal", settings.showExternal ? 1 : 0);
    analyzer->setAttribute ("freeze", settings.freeze ? 1 : 0);
    analyzer->setAttribute ("overlap", settings.overlap ? 1 : 0);

    copyXmlToBinary (root, destData);
}

void CadraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A negative size would become a huge one in the cast to size_t below.
    if (sizeInBytes <= 0)
        return;

    const auto xml = cadra::state::readDocumentBytes (data, (size_t) sizeInBytes);
    if (xml == nullptr || ! restoreXml (*xml, {}))
        return;

    // restoreXml does not touch the controller assignments, so they are read here, and only from a
    // document that was accepted.
    restoreMidiMap (*xml);
}

//==============================================================================
bool CadraProcessor::decodeXml (const juce::XmlElement& root, juce::ValueTree& tree, cadra::AnalyzerSettings& settings) const
{
    if (root.hasAttribute ("presetName") && ! isPresetNameAllowed (root.getStringAttribute ("presetName")))
        return false;

    // Converting the number back to text demands its plain spelling: "07" reads as 7 but differs
    // from "7", and a missing attribute reads as 0 but differs from "0".
    const int version = root.getIntAttribute ("version");
    if (root.getStringAttribute ("version") != juce::String (version))
        return false;

    if (! root.hasTagName ("CadraState") || version < 1 || version > kCurrentVersion)
        return false;

    // Versions 1 and 2 have no Analyzer element. The count checked here is also what makes the two
    // getChildElement calls below return an element.
    if (root.getNumChildElements() != (version <= 2 ? 1 : 2))
        return false;

    const auto* parametersElement = root.getChildElement (0);
    if (! parametersElement->hasTagName ("Parameters"))
        return false;

    // Versions without an Analyzer element get the default settings, whatever the caller passed
    // in.
    settings = cadra::AnalyzerSettings {};
    if (version >= 3 && ! decodeAnalyzer (*root.getChildElement (1), settings))
        return false;

    const int count = kParameterCount[version];
    tree = juce::ValueTree::fromXml (*parametersElement);
    if (! tree.isValid() || tree.getNumChildren() != count)
        return false;

    std::vector<bool> seen (allParameters.size(), false);
    std::vector<juce::ValueTree> byIndex (allParameters.size());

    for (auto child : tree)
    {
        if (child.getType().toString() != "PARAM" || child.getNumChildren() != 0
            || ! child.hasProperty ("id") || ! child.hasProperty ("value"))
            return false;

        const auto* parameter = parameters.getParameter (child.getProperty ("id").toString());
        if (parameter == nullptr)
            return false;

        const auto index = (size_t) parameter->getParameterIndex();
        // With exactly count children, no index at or above count and no index twice, each
        // parameter of that version must be present once. This leaves no gap in the first count
        // entries of byIndex.
        if ((int) index >= count || seen[index])
            return false;
        seen[index] = true;
        byIndex[index] = child;

        double value = 0.0;
        if (! readNumber (child.getProperty ("value").toString(), value))
            return false;

        // Fractional values for switches and choices are refused from version 4 on; older
        // documents may still carry them.
        const bool discrete = dynamic_cast<const juce::AudioParameterBool*> (parameter) != nullptr
                           || dynamic_cast<const juce::AudioParameterChoice*> (parameter) != nullptr;
        if (version >= 4 && discrete && ! isWholeNumber (value))
            return false;

        const auto& range = parameter->getNormalisableRange();
        if (value < (double) range.start - 0.0001 || value > (double) range.end + 0.0001)
            return false;

        // Inside the margin the value stays unclamped: the parameter's own range handling clamps it.
        child.setProperty ("value", (double) (float) value, nullptr);
    }

    // Parameters the version did not have yet start at their defaults.
    for (size_t index = (size_t) count; index < allParameters.size(); ++index)
    {
        const auto* parameter = allParameters[index];
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", parameter->getParameterID(), nullptr);
        // The default is stored as 0 to 1, while the tree holds values in the parameter's own
        // units.
        child.setProperty ("value", (double) parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        tree.appendChild (child, nullptr);
        byIndex[index] = child;
    }

    // Before version 4 a band was in use exactly when it was switched on, and Flat Tilt had no dynamics.
    if (version <= 3)
    {
        auto child = [&] (int b, const char* key) -> juce::ValueTree&
        {
            // This lookup needs byIndex complete, so the migration runs after both the document's
            // children and the added defaults are in place.
            return byIndex[(size_t) parameters.getParameter (bandId (b, key))->getParameterIndex()];
        };

        for (int b = 0; b < numBands; ++b)
        {
            // This replaces whatever "used" held, including a default just added above.
            child (b, "used").setProperty ("value", child (b, "enabled").getProperty ("value"), nullptr);
            if ((int) (double) child (b, "shape").getProperty ("value") == (int) cadra::shapeFlatTilt)
                child (b, "dynamic").setProperty ("value", 0.0, nullptr);
        }
    }

    return true;
}

bool CadraProcessor::restoreXml (const juce::XmlElement& root, const juce::String& presetNameOverride)
{
    juce::ValueTree tree;
    cadra::AnalyzerSettings settings;
    // A refused document returns here with the processor unchanged.
    if (! decodeXml (root, tree, settings))
        return false;

    // MIDI values and band use from before the restore must not leak into the restored state.
    clearMidiUpdates();
    clearImplicitUse();

    // The replacement comes after the clearing above, so no older controller value is left to be
    // written over the loaded tree.
    cadra::state::replaceParameterState (parameters, tree);

    setAnalyzerSettings (settings, false);

    const bool named = presetNameOverride.isNotEmpty();
    // A name passed in by the caller wins over the document's own, and the host is notified only
    // in that case.
    setPresetDisplayName (named ? presetNameOverride : cadra::state::identityFromXml (root), named);

    // Solo is not part of the document; -1 selects no band, so a solo from before does not carry
    // over to the new bands.
    soloBand.exchange (-1);
    return true;
}

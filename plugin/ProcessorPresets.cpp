#include "plugin/PluginProcessor.h"
#include "state/StateDocument.h"
#include "state/ValueEquality.h"

#include <unordered_map>

namespace
{
// The "value" of every PARAM child, by identifier.
std::unordered_map<juce::String, float> valuesById (const juce::ValueTree& tree)
{
    std::unordered_map<juce::String, float> values;
    values.reserve ((size_t) tree.getNumChildren());
    for (const auto& child : tree)
        values[child.getProperty ("id").toString()] = (float) child.getProperty ("value");
    return values;
}

std::unique_ptr<juce::XmlElement> currentDocument (CadraProcessor& processor)
{
    juce::MemoryBlock bytes;
    processor.getStateInformation (bytes);
    return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
}
} // namespace

//==============================================================================
// One pasted or imported whole state: parameters, analyser settings and preset name, both ways.
class CadraProcessor::CompletePresetAction : public juce::UndoableAction
{
public:
    struct Side
    {
        juce::ValueTree tree;
        cadra::AnalyzerSettings settings;
        juce::String name;
    };

    CompletePresetAction (CadraProcessor& p, Side beforeSide, Side afterSide)
        : processor (p), before (std::move (beforeSide)), after (std::move (afterSide))
    {
    }

    bool perform() override { return apply (after); }
    bool undo() override { return apply (before); }
    int getSizeInUnits() override { return before.tree.getNumChildren() + after.tree.getNumChildren(); }

private:
    bool apply (const Side& side)
    {
        processor.flushMidiUpdates();

        const auto targets = valuesById (side.tree);

        for (auto child : processor.parameters.state)
        {
            const auto id = child.getProperty ("id").toString();
            auto* parameter = processor.parameters.getParameter (id);
            if (parameter == nullptr)
                continue;

            // Only parameters that differ are written, so the host sees no spurious changes; but
            // every difference is, so each parameter ends exactly on its target.
            // Moved through the parameter rather than the tree: the tree may still hold the target
            // from before a change it has not caught up with, and setting an unchanged property
            // does nothing, which would leave such a parameter where it is on undo or redo.
            if (const auto target = targets.find (id); target != targets.end())
                if (const auto normalised = parameter->convertTo0to1 (target->second);
                    parameter->getValue() != normalised)
                    parameter->setValueNotifyingHost (normalised);

            // The tree then holds the value the parameter really has (snapped, or a pending MIDI
            // value), so its next sync records nothing in the undo history.
            const int slot = processor.midiIndexFor (id);
            const auto* raw = processor.parameters.getRawParameterValue (id);
            const float held = slot >= 0 ? processor.midiValue (slot) : (raw != nullptr ? raw->load() : 0.0f);
            child.setProperty ("value", (double) held, nullptr);
        }

        processor.setAnalyzerSettings (side.settings, true);
        processor.setPresetDisplayName (side.name, true);
        processor.soloBand.exchange (-1);
        return true;
    }

    CadraProcessor& processor;
    const Side before, after;
};

//==============================================================================
bool CadraProcessor::savePreset (const juce::File& file)
{
    auto xml = currentDocument (*this);
    if (xml == nullptr)
        return false;

    const auto name = cadra::state::boundedPresetIdentity (file.getFileNameWithoutExtension());
    xml->setAttribute ("presetName", name);
    xml->removeAttribute ("midiMap");

    juce::MemoryBlock bytes;
    copyXmlToBinary (*xml, bytes);

    if (! cadra::state::replaceFileWithBytes (file, bytes))
        return false;

    setPresetDisplayName (name, true);
    return true;
}

bool CadraProcessor::loadPreset (const juce::File& file)
{
    if (file.getSize() > cadra::state::maxDocumentBytes)
        return false;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;

    const auto xml = cadra::state::readDocumentBytes (bytes.getData(), bytes.getSize());
    return xml != nullptr && restoreXml (*xml, file.getFileNameWithoutExtension());
}

juce::String CadraProcessor::copyPresetText()
{
    auto xml = currentDocument (*this);
    if (xml == nullptr)
        return {};

    xml->removeAttribute ("midiMap");
    return xml->toString();
}

bool CadraProcessor::pastePresetText (const juce::String& text)
{
    juce::String name ("Pasted preset");

    if (text.isNotEmpty() && text.length() <= cadra::state::maxPresetTextCharacters)
        if (const auto xml = cadra::state::parseOutsideXml (text); xml != nullptr && xml->hasAttribute ("presetName"))
            name = {};

    return applyPresetText (text, "Paste preset", name);
}

bool CadraProcessor::applyPresetText (const juce::String& text, const juce::String& transactionName,
                                      const juce::String& presetNameOverride)
{
    if (text.isEmpty() || text.length() > cadra::state::maxPresetTextCharacters)
        return false;

    const auto xml = cadra::state::parseOutsideXml (text);
    if (xml == nullptr)
        return false;

    CompletePresetAction::Side after;
    if (! decodeXml (*xml, after.tree, after.settings))
        return false;

    flushMidiUpdates();

    CompletePresetAction::Side before { parameters.copyState(), analyzerSettings(), presetDisplayName() };
    after.name = presetNameOverride.isNotEmpty() ? cadra::state::boundedPresetIdentity (presetNameOverride)
                                                 : cadra::state::identityFromXml (*xml);

    const auto differs = [&]
    {
        if (cadra::packAnalyzerSettings (before.settings) != cadra::packAnalyzerSettings (after.settings))
            return true;
        if (before.name != after.name)
            return true;

        const auto targets = valuesById (after.tree);
        for (const auto& child : before.tree)
        {
            const auto id = child.getProperty ("id").toString();
            const auto* parameter = parameters.getParameter (id);
            const auto target = targets.find (id);
            if (parameter != nullptr && target != targets.end()
                && ! cadra::valuesEqual (parameter->getValue(), parameter->convertTo0to1 (target->second)))
                return true;
        }
        return false;
    };

    if (! differs())
        return true;

    // Edits made so far belong to the previous step; the paste is a step of its own.
    beginUndoStep (transactionName);

    if (! undoManager.perform (new CompletePresetAction (*this, std::move (before), std::move (after))))
        return false;

    beginUndoStep();
    return true;
}

#include "plugin/PluginProcessor.h"
#include "state/ValueEquality.h"

namespace
{
using namespace cadra::compressorpreset;

ParameterRanges rangesOf (CadraProcessor& processor)
{
    ParameterRanges ranges;
    const auto& ids = parameterIds();

    for (int i = 0; i < numValues; ++i)
        if (auto* parameter = processor.parameters.getParameter (ids[i]))
            ranges[(size_t) i] = ParameterRange { parameter->getNormalisableRange(),
                                                  dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr };

    return ranges;
}

CompressorValues snapshot (CadraProcessor& processor)
{
    CompressorValues values {};
    const auto& ids = parameterIds();

    for (int i = 0; i < numValues; ++i)
        values[(size_t) i] = processor.value (ids[i]);

    return values;
}

bool decode (CadraProcessor& processor, const juce::String& text, CompressorValues& values)
{
    return cadra::compressorpreset::decode (text, rangesOf (processor), values);
}

// Writes the 32 values straight into the parameters, without write rules or host gestures: the
// action is the undo record.
bool applyValues (CadraProcessor& processor, const CompressorValues& values)
{
    const auto& ids = parameterIds();
    std::array<juce::ValueTree, numValues> children;
    std::array<juce::RangedAudioParameter*, numValues> targets {};

    for (int i = 0; i < numValues; ++i)
    {
        children[(size_t) i] = processor.parameters.state.getChildWithProperty ("id", ids[i]);
        targets[(size_t) i] = processor.parameters.getParameter (ids[i]);

        if (! children[(size_t) i].isValid() || targets[(size_t) i] == nullptr)
            return false;
    }

    for (int i = 0; i < numValues; ++i)
    {
        auto& child = children[(size_t) i];
        auto* parameter = targets[(size_t) i];
        const float normalised = parameter->convertTo0to1 (values[(size_t) i]);

        // Moved through the parameter rather than the tree: the tree may still hold the target
        // from before a change it has not caught up with, and setting an unchanged property does
        // nothing, which would leave such a parameter where it is on undo or redo.
        if (! cadra::valuesEqual (parameter->getValue(), normalised))
            parameter->setValueNotifyingHost (normalised);

        // The tree keeps what the parameter really took, so its own later sync records nothing.
        child.setProperty ("value", (double) processor.value (ids[i]), nullptr);
    }

    return true;
}

class CompressorRecallAction : public juce::UndoableAction
{
public:
    CompressorRecallAction (CadraProcessor& p, const CompressorValues& beforeValues, const CompressorValues& afterValues)
        : processor (p), before (beforeValues), after (afterValues)
    {
    }

    bool perform() override { return applyValues (processor, after); }
    bool undo() override { return applyValues (processor, before); }
    int getSizeInUnits() override { return 64; }

private:
    CadraProcessor& processor;
    CompressorValues before, after;
};
} // namespace

const juce::StringArray& CadraProcessor::compressorParameterIds()
{
    return parameterIds();
}

bool CadraProcessor::saveCompressorPreset (const juce::File& file)
{
    return writeFile (file, snapshot (*this), rangesOf (*this));
}

bool CadraProcessor::loadCompressorPreset (const juce::File& file)
{
    juce::String text;
    return readFile (file, text) && applyCompressorPresetText (text);
}

bool CadraProcessor::applyCompressorPresetText (const juce::String& text)
{
    CompressorValues after {};

    if (! decode (*this, text, after))
        return false;

    // Changes made so far reach the tree, and with it the undo history, before this step.
    syncParameterTree();

    const auto before = snapshot (*this);
    const auto& ids = parameterIds();
    bool anyDifferent = false;

    for (int i = 0; i < numValues && ! anyDifferent; ++i)
    {
        auto* parameter = parameters.getParameter (ids[i]);
        anyDifferent = parameter == nullptr
                    || ! cadra::valuesEqual (parameter->convertTo0to1 (before[(size_t) i]),
                                             parameter->convertTo0to1 (after[(size_t) i]));
    }

    if (! anyDifferent)
        return true;

    beginUndoStep ("Load compressor preset");
    const bool performed = undoManager.perform (new CompressorRecallAction (*this, before, after));
    beginUndoStep();
    return performed;
}

CadraProcessor::CompressorImport CadraProcessor::convertTorvikCompressorPreset (const juce::File& file)
{
    return cadra::torvik::convertFile (file, snapshot (*this), rangesOf (*this));
}

bool CadraProcessor::applyTorvikCompressorPresetText (const juce::String& text)
{
    CompressorValues values {};

    if (! decode (*this, text, values))
        return false;

    // The crossovers are the user's, as they are when the import is applied.
    for (int i = 1; i <= 3; ++i)
        values[(size_t) i] = value (parameterIds()[i]);

    return applyCompressorPresetText (toText (values));
}

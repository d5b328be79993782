/*
 * Reads a preset file of at most 1 MiB, converts it against the plugin's own parameter list and
 * applies the result as one undoable step. A non-empty state in the result means the import was
 * applied; on failure the log holds the reason.
 */
#include "plugin/PluginProcessor.h"

cadra::proq4::Result CadraProcessor::importProQ4Preset (const juce::File& file)
{
    cadra::proq4::Result result;

    const auto size = file.getSize();
    juce::MemoryBlock data;

    if (size < 1 || size > 1048576 || ! file.loadFileAsData (data))
    {
        result.log = "Could not read this preset, or it exceeds the 1 MiB import limit.";
        return result;
    }

    // The converted document carries the current analyser settings, taken from our own preset text.
    const auto current = juce::parseXML (copyPresetText());
    const auto* analyzer = current != nullptr ? current->getChildByName ("Analyzer") : nullptr;

    if (analyzer == nullptr)
    {
        result.log = "Harlune analyzer settings are unavailable.";
        return result;
    }

    std::vector<cadra::proq4::TargetParameter> registry;

    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        // One parameter without a range stops the import, so the converter never works from a
        // partial list.
        if (ranged == nullptr)
        {
            result.log = "Unsupported Harlune parameter registry.";
            return result;
        }

        registry.push_back (cadra::proq4::makeTargetParameter (*ranged));
    }

    result = cadra::proq4::convert (data, registry, *analyzer);

    if (result.state.isNotEmpty()
        && ! applyPresetText (result.state, "Import Pro-Q 4 preset", file.getFileNameWithoutExtension()))
    {
        // Clearing the state tells the caller that nothing was applied.
        result.state = {};
        result.log = "Converted state failed Harlune validation. Your current EQ remains unchanged.";
    }

    // applyPresetText returns early when the preset matches the current state, so the solo is
    // cleared here as well.
    if (result.state.isNotEmpty())
        soloBand.exchange (-1);

    return result;
}

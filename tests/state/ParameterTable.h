#pragma once

#include "state/ProQ4PresetImport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace harlune::test
{
// The host parameters in creation order, built as real JUCE parameter objects from the
// documented identifiers, ranges and defaults, so converter tests see the framework's own
// snapping and float precision without needing the processor.
class ParameterTable
{
public:
    ParameterTable();

    const std::vector<std::unique_ptr<juce::RangedAudioParameter>>& parameters() const { return params; }

    // The converter registry of the first `count` parameters (a state document version's parameter set).
    std::vector<cadra::proq4::TargetParameter> registry (size_t count = 818) const;

    const juce::RangedAudioParameter* find (const juce::String& id) const;

private:
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
};
} // namespace harlune::test

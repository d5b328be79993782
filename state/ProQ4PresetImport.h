#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace juce
{
class RangedAudioParameter;
}

namespace cadra::proq4
{
// One host parameter as the converter sees it; the registry lists them in host parameter order.
struct TargetParameter
{
    juce::String id;
    double defaultValue = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    // The value the parameter would really hold after being set to the argument (snapping included).
    std::function<double (double)> legalise;
};

struct Result
{
    juce::String state; // "CadraState" document as XML text; empty when the preset was refused
    juce::String log;   // lines of "info: ..." or one "error: ..." line, each ending in a line feed
};

// Converts a Pro-Q 4 text preset into a complete state document. Never throws for bad input:
// a refusal gives an empty state and a single error line.
Result convert (const juce::MemoryBlock& data,
                const std::vector<TargetParameter>& registry,
                const juce::XmlElement& analyzer);

// Describes one live parameter to the converter. The returned legalise function keeps a
// non-owning pointer, so the registry must not outlive the parameter.
TargetParameter makeTargetParameter (const juce::RangedAudioParameter& parameter);
} // namespace cadra::proq4

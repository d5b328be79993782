#include "plugin/PluginProcessor.h"

// The MIDI learn map's place in the host state. Until learning exists there is no map to write,
// so the state carries the empty map, and a stored map is accepted but has nothing to go into.

juce::String CadraProcessor::midiMapText()
{
    return "v1";
}

void CadraProcessor::restoreMidiMap (const juce::XmlElement&)
{
}

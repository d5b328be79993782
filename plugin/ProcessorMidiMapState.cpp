#include "plugin/PluginProcessor.h"
#include "state/MidiMapText.h"

// The MIDI learn map's place in the host state: written as text, and taken back after a
// successful restore, which also ends a learn in progress.

juce::String CadraProcessor::midiMapText()
{
    const juce::ScopedLock lock (midiLock);
    const auto text = cadra::midi::serialise (learnMap, [this] (const cadra::midi::Target& t) { return learnName (t); });
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

void CadraProcessor::restoreMidiMap (const juce::XmlElement& root)
{
    cancelMidiLearn();

    if (! root.hasAttribute ("midiMap"))
        return;

    const auto text = root.getStringAttribute ("midiMap").toStdString();
    {
        const juce::ScopedLock lock (midiLock);
        learnMap = cadra::midi::parse (text, [this] (const std::string& kind, const std::string& name)
                                       { return learnTargetNamed (kind, name); });
    }

    publishLearnTable();
}

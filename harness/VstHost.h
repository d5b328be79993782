#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace harlune::host
{
// Loads a VST3 bundle through JUCE's VST3 hosting, as a DAW would.
struct LoadedPlugin
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::String error;
};

// Scans the bundle at `bundlePath` and instantiates its first class. Must run on the message thread.
LoadedPlugin loadPlugin (const juce::String& bundlePath, double sampleRate = 48000.0, int blockSize = 512);

// The id under which a host sees one of our parameters: JUCE's VST3 wrapper hashes the string id.
juce::String vstParameterId (const juce::String& parameterId);

// The hosted parameter for one of our string ids, or null.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& parameterId);

// Puts an editor the host opened on the screen in a window of the host's own, in which the plug-in's
// view is embedded as in any host. A window manager leaves the window alone (no frame, no resizing,
// no stretching over the screen), so it stays at the editor's size and place. Needs a display.
void showEditorWindow (juce::AudioProcessorEditor& editor);

// A one-paragraph description of what the host sees (name, vendor, version, parameters, buses, latency).
juce::String describe (juce::AudioPluginInstance& instance, const juce::PluginDescription& description);
} // namespace harlune::host

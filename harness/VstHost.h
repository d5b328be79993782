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

// A one-paragraph description of what the host sees (name, vendor, version, parameters, buses, latency).
juce::String describe (juce::AudioPluginInstance& instance, const juce::PluginDescription& description);
} // namespace harlune::host

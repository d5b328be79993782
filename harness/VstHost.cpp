/*
 * Loads a VST3 bundle into this process, finds its parameters by the plug-in's own string ids,
 * puts its editor on screen and describes the instance as text. The instance from loadPlugin is
 * what the lookup and the description work on. A failed load shows as a null instance with an
 * error text, so callers test the instance before using it.
 */
#include "harness/VstHost.h"

namespace harlune::host
{
LoadedPlugin loadPlugin (const juce::String& bundlePath, double sampleRate, int blockSize)
{
    LoadedPlugin result;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundlePath);

    if (found.isEmpty())
    {
        result.error = "No VST3 class found in " + bundlePath;
        return result;
    }

    // Copied because the scan list owns its entries and frees them on return. It is filled in even
    // when creating the instance then fails.
    result.description = *found.getFirst();
    juce::String error;
    result.instance = format.createInstanceFromDescription (result.description, sampleRate, blockSize, error);

    if (result.instance == nullptr)
        result.error = error.isEmpty() ? juce::String ("Could not instantiate the plug-in") : error;

    return result;
}

juce::String vstParameterId (const juce::String& parameterId)
{
    // The mask clears the top bit, so the id is a decimal from 0 to 2147483647: a hash of -1
    // becomes 0xffffffff, then 0x7fffffff, written as 2147483647. Unless this matches the
    // wrapper's hashing, findParameter returns null.
    return juce::String ((uint32_t) parameterId.hashCode() & 0x7fffffffu);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& parameterId)
{
    const auto wanted = vstParameterId (parameterId);
    // A parameter without a hosted id fails the cast and is passed over. The first match is
    // returned and stays owned by the instance.
    for (auto* p : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); hosted != nullptr && hosted->getParameterID() == wanted)
            return p;
    return nullptr;
}

void showEditorWindow (juce::AudioProcessorEditor& editor)
{
    // Override-redirect: the test display's window manager would stretch a normal window over the
    // screen and go on resizing it against the editor's size limits.
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);
}

static juce::String describeBus (const juce::AudioProcessor::Bus* bus)
{
    if (bus == nullptr)
        return "none";

    return bus->getName() + " (" + bus->getCurrentLayout().getDescription() + ", "
         + juce::String (bus->getNumberOfChannels()) + " ch, " + (bus->isEnabled() ? "enabled" : "disabled") + ")";
}

juce::String describe (juce::AudioPluginInstance& instance, const juce::PluginDescription& description)
{
    int automatable = 0;
    for (auto* p : instance.getParameters())
        automatable += p->isAutomatable() ? 1 : 0;

    juce::String s;
    s << "Name: " << description.name << "\n"
      << "Vendor: " << description.manufacturerName << "\n"
      << "Version: " << description.version << "\n"
      << "Category: " << description.category << "\n"
      << "Parameters: " << automatable << " automatable (" << instance.getParameters().size()
      << " in all, with the wrapper's MIDI-controller parameters)\n";

    for (int i = 0; i < instance.getBusCount (true); ++i)
        s << "Input bus " << i << ": " << describeBus (instance.getBus (true, i)) << "\n";

    for (int i = 0; i < instance.getBusCount (false); ++i)
        s << "Output bus " << i << ": " << describeBus (instance.getBus (false, i)) << "\n";

    s << "Latency: " << instance.getLatencySamples() << " samples\n";
    return s;
}
} // namespace harlune::host

#include "support/HostedPlugin.h"
#include "plugin/PluginProcessor.h"

namespace harlune::test
{
void HostedPlugin::setPlain (const juce::String& id, float plain)
{
    // Our own layout converts plain to normalised exactly as the plug-in will convert it back.
    static CadraProcessor reference;
    auto* ours = reference.parameters.getParameter (id);
    ASSERT_NE (ours, nullptr) << id;
    auto* hosted = host::findParameter (plugin(), id);
    ASSERT_NE (hosted, nullptr) << id;
    hosted->setValueNotifyingHost (ours->convertTo0to1 (plain));
}

juce::AudioProcessor::BusesLayout HostedPlugin::layoutFor (const juce::AudioChannelSet& main, const juce::AudioChannelSet& side)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (main);
    l.inputBuses.add (side);
    l.outputBuses.add (main);
    return l;
}
} // namespace harlune::test

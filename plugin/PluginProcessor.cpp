#include "plugin/PluginProcessor.h"
#include "editor/PluginEditor.h"

CadraProcessor::CadraProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false))
{
}

CadraProcessor::~CadraProcessor() = default;

juce::AudioProcessorEditor* CadraProcessor::createEditor() { return new CadraEditor (*this); }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new CadraProcessor(); }

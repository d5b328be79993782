#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

CadraEditor::CadraEditor (CadraProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (1200, 760);
}

CadraEditor::~CadraEditor() = default;

void CadraEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff101820)); }

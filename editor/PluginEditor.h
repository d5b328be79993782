#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CadraProcessor;

// The main editor window. For now a plain window of the editor's size.
class CadraEditor : public juce::AudioProcessorEditor
{
public:
    explicit CadraEditor (CadraProcessor&);
    ~CadraEditor() override;

    void paint (juce::Graphics&) override;

    CadraProcessor& getProcessor() const noexcept { return processor; }

private:
    CadraProcessor& processor;
};

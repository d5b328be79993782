#pragma once

#include "panels/CadraKnobLookAndFeel.h"
#include "panels/LearnableControls.h"
#include "panels/MidiLearnOutline.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

// The four-band compressor window's content: compressor-only presets (with the Torvik Comp import),
// the master switch, the crossover strip with live gain reduction, and per band a switch and six
// knobs. Everything it changes goes into the processor's parameters. Message thread only.
class CompressorContent : public juce::Component, private juce::Timer
{
public:
    static const juce::StringArray kKnobIds;
    static const juce::StringArray kKnobNames;

    explicit CompressorContent (CadraProcessor& processor);
    ~CompressorContent() override;

    void updatePresetName();
    void rememberPreset (const juce::String& name);
    void choosePreset (bool save);
    void updateGrMeters();

    juce::Rectangle<int> freqDisplayBounds() const;
    float freqToX (double frequency) const;
    double xToFreq (float x) const;

    // What the chooser does with the file the user picked (an empty file: cancelled).
    void completeChooser (bool save, const juce::File& chosen);

    // Read-only views for tests and the window shell.
    const juce::String& shownPresetName() const noexcept { return presetName; }
    juce::TextButton& presetBarButton() noexcept { return presetButton; }
    bool isChooserOpen() const noexcept { return chooserOpen; }
    int crossoverBeingDragged() const noexcept { return draggedCrossover; }
    const juce::String& status() const noexcept { return statusText; }
    float shownGainReductionDb (int band) const noexcept { return shownGainReduction[(size_t) band]; }
    CadraLearnable<juce::TextButton>& masterButton() noexcept { return compressionButton; }
    CadraLearnable<juce::TextButton>& bandButton (int band) noexcept { return bandButtons[(size_t) band]; }
    CadraLearnable<CompPrecisionSlider>& knob (int band, int field) noexcept { return knobs[(size_t) band][(size_t) field]; }
    juce::Label& knobLabel (int band, int field) noexcept { return knobLabels[(size_t) band][(size_t) field]; }
    juce::Label& bandLabel (int band) noexcept { return bandLabels[(size_t) band]; }
    juce::TextButton& presetLoadButton() noexcept { return loadButton; }
    juce::TextButton& presetSaveButton() noexcept { return saveButton; }
    cadra::midiui::MidiLearnOutline& outline() noexcept { return midiLearnOutline; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    // Frequency text of the strip: whole hertz below 1 kHz, else kilohertz with two decimals.
    static juce::String frequencyText (double frequency);

private:
    void timerCallback() override;
    int crossoverNear (float x) const;
    // The strip's hit area for crossover drags and the hover text.
    bool inStrip (juce::Point<float> pos) const;
    void saveTo (const juce::File& file);
    void endCrossoverDrag();

    // What the preset button shows now, so a tick that changes nothing writes nothing.
    bool labelled = false, labelledModified = false;
    juce::String labelledName;

    CadraProcessor& processor;
    CadraKnobLookAndFeel lookAndFeel;
    juce::Image backgroundTexture;
    juce::Label titleLabel;
    juce::TextButton loadButton, presetButton, saveButton;
    std::unique_ptr<juce::FileChooser> chooser;
    bool chooserOpen = false;
    juce::String presetName { "Current settings" };
    std::vector<float> rememberedValues;
    CadraLearnable<juce::TextButton> compressionButton;
    std::array<CadraLearnable<juce::TextButton>, 4> bandButtons;
    std::array<juce::Label, 4> bandLabels;
    std::array<std::array<CadraLearnable<CompPrecisionSlider>, 6>, 4> knobs;
    std::array<std::array<juce::Label, 6>, 4> knobLabels;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> compressionAttachment;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>, 4> bandAttachments;
    std::array<std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 6>, 4> knobAttachments;
    std::array<float, 4> shownGainReduction {};
    int draggedCrossover = -1;
    juce::String statusText;
    // Last member: its destructor finishes a learn armed on this page's controls.
    cadra::midiui::MidiLearnOutline midiLearnOutline;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorContent)
};

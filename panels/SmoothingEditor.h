#pragma once

#include "panels/CadraKnobLookAndFeel.h"
#include "panels/LearnableControls.h"
#include "panels/MidiLearnOutline.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

// The Musical Smoothing window's content: its switch and five sliders, bound to the processor's
// parameters and learnable from their right-click menus. Message thread only.
class SmoothingContent : public juce::Component
{
public:
    explicit SmoothingContent (CadraProcessor& processor);
    ~SmoothingContent() override;

    void configureSlider (juce::Slider& slider, juce::Label& label, const juce::String& name, double minimum,
                          double maximum, double step, const juce::String& suffix);

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    // Views for tests and the window shell.
    CadraLearnable<juce::ToggleButton>& enableToggle() noexcept { return enableButton; }
    CadraLearnable<juce::Slider>& slider (int index) noexcept { return sliders[(size_t) index]; }
    juce::Label& sliderLabel (int index) noexcept { return sliderLabels[(size_t) index]; }
    juce::Label& title() noexcept { return titleLabel; }
    cadra::midiui::MidiLearnOutline& outline() noexcept { return midiLearnOutline; }

private:
    CadraProcessor& processor;
    CadraKnobLookAndFeel lookAndFeel;
    juce::Label titleLabel;
    CadraLearnable<juce::ToggleButton> enableButton;
    std::array<CadraLearnable<juce::Slider>, 5> sliders;
    std::array<juce::Label, 5> sliderLabels;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> enableAttachment;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 5> sliderAttachments;
    // Last member: its destructor finishes a learn armed on this page's controls.
    cadra::midiui::MidiLearnOutline midiLearnOutline;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SmoothingContent)
};

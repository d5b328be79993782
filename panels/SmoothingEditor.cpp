/*
 * Builds a page with one switch and five horizontal sliders. The constructor sets the colours,
 * configures the controls from a row table, binds them to the processor's parameter tree and
 * finally gives the same parameter IDs to the MIDI learn outline. From then on the attachments
 * carry values both ways, so no method here reads or writes a parameter itself. Painting over the
 * controls and key presses are handed to the outline.
 */
#include "panels/SmoothingEditor.h"

#include "panels/UiFont.h"

namespace
{
// Paired by index with kRows: entry 2, smoothingSharpness, belongs to the 0.5 to 5.0 row.
// Reordering one list alone would bind sliders to the wrong parameters.
const juce::StringArray parameterIds { "smoothingDepth", "smoothingSensitivity", "smoothingSharpness",
                                       "smoothingAttack", "smoothingRelease" };

struct SliderRow
{
    const char* name;
    double minimum, maximum, step;
    const char* suffix;
    const char* componentId;
};

const SliderRow kRows[5] {
    { "Smoothing depth", 0.0, 100.0, 0.1, " %", "smoothing.depth" },
    { "Smoothing sensitivity", -24.0, 12.0, 0.1, " dB", "smoothing.sensitivity" },
    { "Smoothing sharpness", 0.5, 5.0, 0.01, "", "smoothing.sharpness" },
    { "Smoothing attack", 0.5, 50.0, 0.1, " ms", "smoothing.attack" },
    { "Smoothing release", 10.0, 500.0, 1.0, " ms", "smoothing.release" },
};
} // namespace

SmoothingContent::SmoothingContent (CadraProcessor& p) : processor (p), midiLearnOutline (p, *this)
{
    lookAndFeel.setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff101820));
    lookAndFeel.setColour (juce::Label::textColourId, juce::Colour (0xffe7e7df));
    lookAndFeel.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff182936));
    lookAndFeel.setColour (juce::Slider::trackColourId, juce::Colour (0xff376b9c));
    lookAndFeel.setColour (juce::Slider::thumbColourId, juce::Colour (0xffefc46e));
    lookAndFeel.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xffe7e7df));
    lookAndFeel.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff0b1117));
    lookAndFeel.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xff376b9c));

    // Children without a look of their own find this one through their parent, so the colours
    // above reach the labels and sliders.
    setLookAndFeel (&lookAndFeel);
    // Opaque means JUCE paints nothing behind the page, so paint must cover the full bounds.
    setOpaque (true);
    setWantsKeyboardFocus (true);

    titleLabel.setText ("Harlune - Musical Smoothing", juce::dontSendNotification);
    titleLabel.setFont (cadra::ui::uiFont (19.0f, true));
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (titleLabel);

    enableButton.setButtonText ("Enable Musical Smoothing");
    enableButton.setName ("Musical Smoothing enabled");
    enableButton.setTitle ("Musical Smoothing enabled");
    enableButton.setComponentID ("smoothing");
    enableButton.setTooltip ("Enable the existing eight-band resonance smoothing processor.");
    enableButton.setClickingTogglesState (true);
    addAndMakeVisible (enableButton);
    enableAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.parameters, "smoothing", enableButton);

    for (int i = 0; i < 5; ++i)
        configureSlider (sliders[(size_t) i], sliderLabels[(size_t) i], kRows[i].name, kRows[i].minimum, kRows[i].maximum,
                         kRows[i].step, kRows[i].suffix);

    for (int i = 0; i < 5; ++i)
    {
        sliders[(size_t) i].setComponentID (kRows[i].componentId);
        // The attachment replaces the range set from kRows with the parameter's own and loads its
        // current value, so it has to come after configureSlider.
        sliderAttachments[(size_t) i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processor.parameters, parameterIds[i], sliders[(size_t) i]);
    }

    midiLearnOutline.attach (enableButton, [] { return juce::String ("smoothing"); });
    // Each lambda holds its own copy of the ID and does not depend on the loop index later.
    for (int i = 0; i < 5; ++i)
        midiLearnOutline.attach (sliders[(size_t) i], [id = parameterIds[i]] { return id; });
}

SmoothingContent::~SmoothingContent()
{
    // The look-and-feel is a member and dies before the Component base, so the base must let go of
    // it first.
    setLookAndFeel (nullptr);
}

void SmoothingContent::configureSlider (juce::Slider& slider, juce::Label& label, const juce::String& name, double minimum,
                                        double maximum, double step, const juce::String& suffix)
{
    // The visible label drops the prefix, "Smoothing depth" becoming "depth", while the slider
    // keeps the full name. A name without the prefix is shown whole.
    label.setText (name.fromLastOccurrenceOf ("Smoothing ", false, false), juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (label);

    slider.setName (name);
    slider.setTitle (name);
    slider.setRange (minimum, maximum, step);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 92, 24);
    slider.setTextValueSuffix (suffix);
    slider.setWantsKeyboardFocus (true);
    slider.setTooltip (name + ". Drag, use the arrow keys, or enter a value.");
    addAndMakeVisible (slider);
}

void SmoothingContent::resized()
{
    // Every take is limited to what is left, so a short page gives its last rows less or nothing.
    auto area = getLocalBounds().reduced (28, 20);

    titleLabel.setBounds (area.removeFromTop (30));
    enableButton.setBounds (area.removeFromTop (32));
    area.removeFromTop (4);

    for (int i = 0; i < 5; ++i)
    {
        // All rows fit from a height of 321: 40 of margins, 66 for title, switch and gap, and five
        // rows of 43. At 300 the fifth row gets 22.
        auto row = area.removeFromTop (43);
        sliderLabels[(size_t) i].setBounds (row.removeFromLeft (110));
        sliders[(size_t) i].setBounds (row);
    }
}

void SmoothingContent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101820));
    const auto panel = getLocalBounds().toFloat().reduced (14.0f);
    g.setColour (juce::Colour (0xff182936));
    g.fillRoundedRectangle (panel, 9.0f);
    g.setColour (juce::Colour (0xff376b9c));
    g.drawRoundedRectangle (panel, 9.0f, 1.5f);
}

void SmoothingContent::paintOverChildren (juce::Graphics& g)
{
    // Drawn here rather than in paint so that the controls cannot cover the outline.
    midiLearnOutline.paint (g);
}

bool SmoothingContent::keyPressed (const juce::KeyPress& key)
{
    // A false result lets JUCE offer the key to the parent components.
    return midiLearnOutline.cancelLearnOnEscape (key);
}

/*
 * Runs the compressor window: a frequency strip with three draggable crossovers and live gain
 * reduction, four bands of six knobs, and loading, importing and saving of presets. Knobs and
 * buttons reach the processor through parameter attachments, while the strip reads and writes the
 * crossover values itself, inside a host gesture. A 30 Hz timer moves the meters and compares the
 * current values with those stored by rememberPreset to mark a changed preset. File choosers and
 * questions answer later, so one flag, chooserOpen, blocks a second chooser until the first
 * exchange is over.
 */
#include "panels/CompressorEditor.h"

#include "panels/Alerts.h"
#include "panels/UiFont.h"
#include "state/ValueEquality.h"

#include <BinaryData.h>

#include <cmath>

// Stored flat, six ids for each band, and read as band * 6 + field with both counted from 0. Band
// 2 and field 3 give index 15, "compBand3_release". Reordering the fields would attach knobs to
// the wrong parameters.
const juce::StringArray CompressorContent::kKnobIds = []
{
    juce::StringArray ids;
    for (int band = 1; band <= 4; ++band)
        for (const char* field : { "threshold", "ratio", "attack", "release", "knee", "makeup" })
            ids.add ("compBand" + juce::String (band) + "_" + field);
    return ids;
}();

// Captions in the same order as the fields of kKnobIds; the two lists must change together.
const juce::StringArray CompressorContent::kKnobNames { "Thresh", "Ratio", "Attack", "Release", "Knee", "Makeup" };

namespace
{
// Names and colours are both indexed by band, from lowest to highest.
const juce::StringArray kBandNames { "Low", "Low Mid", "High Mid", "High" };
const juce::Colour kBandColours[4] { juce::Colour (0xff1a3550), juce::Colour (0xff183e32),
                                     juce::Colour (0xff3a2508), juce::Colour (0xff331020) };

// Strip geometry and grab distance are in pixels. Painting and hit testing share these values, so
// the strip is grabbed where it is drawn.
constexpr int stripX = 20;
constexpr int stripY = 40;
constexpr int stripHeight = 72;
constexpr float grabDistance = 8.0f;
constexpr double lowestCrossover = 20.0;
// The strip reaches 20 kHz, but a crossover stops at the engine's highest setting.
constexpr double highestCrossover = 18000.0;

// Indices count from 0 and ids from 1: index 0 is "compCross1".
juce::String crossoverId (int index) { return "compCross" + juce::String (index + 1); }

juce::String bandEnabledId (int band) { return "compBand" + juce::String (band + 1) + "_enabled"; }

// Preset names are shown on one line and kept short.
juce::String presetDisplayName (const juce::String& name)
{
    // Replacement goes character by character, so the second string needs one space for each of
    // the three characters in the first.
    return name.substring (0, 128).replaceCharacters ("\r\n\t", "   ");
}
} // namespace

// Builds the children first, then sets the size, which makes JUCE call resized(), then starts the
// timer and registers the controls for MIDI learn.
CompressorContent::CompressorContent (CadraProcessor& p) : processor (p), midiLearnOutline (p, *this)
{
    backgroundTexture = juce::ImageCache::getFromMemory (BinaryData::CharcoalTexture_jpg, BinaryData::CharcoalTexture_jpgSize);

    lookAndFeel.setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff101820));
    lookAndFeel.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xffefc46e));
    lookAndFeel.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xff33434e));
    lookAndFeel.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xffe7e7df));
    lookAndFeel.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    lookAndFeel.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    lookAndFeel.setColour (juce::Label::textColourId, juce::Colour (0xffe7e7df));

    // The component keeps only a pointer to this member, which is why the destructor sets it back
    // to null.
    setLookAndFeel (&lookAndFeel);
    // Without keyboard focus keyPressed would not receive Escape.
    setWantsKeyboardFocus (true);

    titleLabel.setText ("Harlune Compressor", juce::dontSendNotification);
    titleLabel.setFont (cadra::ui::uiFont (15.0f, true));
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (titleLabel);

    loadButton.setButtonText ("Load");
    presetButton.setButtonText (presetName);
    saveButton.setButtonText ("Save");
    loadButton.setName ("Load compressor preset");
    presetButton.setName ("Compressor preset");
    saveButton.setName ("Save compressor preset");
    loadButton.setTooltip ("Browse or search for compressor-only presets or import Torvik Comp settings.");
    saveButton.setTooltip ("Save only the compressor settings to a file in any location.");
    // The preset name button opens the same chooser as Load.
    loadButton.onClick = [this] { choosePreset (false); };
    presetButton.onClick = [this] { choosePreset (false); };
    saveButton.onClick = [this] { choosePreset (true); };
    addAndMakeVisible (loadButton);
    addAndMakeVisible (presetButton);
    addAndMakeVisible (saveButton);

    updatePresetName();

    auto& tree = processor.parameters;
    compressionButton.setButtonText ("On");
    compressionButton.setClickingTogglesState (true);
    addAndMakeVisible (compressionButton);
    // An attachment refers to its control and has to be destroyed before it; keep that in mind
    // when moving members. The same holds for the band and knob attachments below.
    compressionAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, "compression", compressionButton);

    for (int band = 0; band < 4; ++band)
    {
        auto& on = bandButtons[(size_t) band];
        on.setButtonText ("On");
        on.setClickingTogglesState (true);
        addAndMakeVisible (on);
        bandAttachments[(size_t) band] = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, bandEnabledId (band), on);

        auto& label = bandLabels[(size_t) band];
        label.setText (kBandNames[band], juce::dontSendNotification);
        label.setFont (cadra::ui::uiFont (11.0f, true));
        label.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (label);

        for (int field = 0; field < 6; ++field)
        {
            auto& knob = knobs[(size_t) band][(size_t) field];
            knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            // Of the 70 px that resized() gives a knob, the value box takes 14 and leaves about 56
            // for the dial.
            knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 14);
            addAndMakeVisible (knob);
            knobAttachments[(size_t) band][(size_t) field] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
                tree, kKnobIds[band * 6 + field], knob);

            auto& caption = knobLabels[(size_t) band][(size_t) field];
            caption.setText (kKnobNames[field], juce::dontSendNotification);
            caption.setFont (cadra::ui::uiFont (9.5f));
            caption.setJustificationType (juce::Justification::centred);
            addAndMakeVisible (caption);
        }
    }

    // Has to follow the creation of the children, since it triggers the first layout.
    setSize (840, 420);
    startTimerHz (30);

    midiLearnOutline.attach (compressionButton, [] { return juce::String ("compression"); });
    for (int band = 0; band < 4; ++band)
    {
        // The id is copied into the lambda, which is kept beyond the loop; a reference to the loop
        // variable would dangle.
        midiLearnOutline.attach (bandButtons[(size_t) band], [id = bandEnabledId (band)] { return id; });
        for (int field = 0; field < 6; ++field)
            midiLearnOutline.attach (knobs[(size_t) band][(size_t) field], [id = kKnobIds[band * 6 + field]] { return id; });
    }
}

CompressorContent::~CompressorContent()
{
    // Stopped first, so that no tick can run on a half-destroyed component.
    stopTimer();
    // A crossover drag cut short by the window closing still ends its host gesture.
    endCrossoverDrag();
    // Detaches the look before the member it points to is destroyed.
    setLookAndFeel (nullptr);
}

//==============================================================================
juce::String CompressorContent::frequencyText (double frequency)
{
    // Whole hertz below 1000 and two decimals of kilohertz from there: 440.4 gives "440 Hz" and
    // 2500 gives "2.50 kHz".
    if (frequency < 1000.0)
        return juce::String ((long long) std::llround (frequency)) + " Hz";
    return juce::String (frequency / 1000.0, 2) + " kHz";
}

juce::Rectangle<int> CompressorContent::freqDisplayBounds() const
{
    // At a width of 840 the strip is 766 px wide and ends at x = 786, leaving room on the right
    // for the dB scale. freqToX, xToFreq and inStrip repeat the 74, so they must change with it.
    return { stripX, stripY, getWidth() - 74, stripHeight };
}

float CompressorContent::freqToX (double frequency) const
{
    // Logarithmic scale from 20 Hz to 20 kHz, a factor of 1000, so each decade takes a third of
    // the width. At width 840, 20 Hz lies at x = 20, 200 Hz at about 275 and 20 kHz at 786. The
    // frequency must be above zero.
    const auto ratio = (float) (std::log (frequency / 20.0) / std::log (1000.0));
    return (float) stripX + (float) (getWidth() - 74) * ratio;
}

double CompressorContent::xToFreq (float x) const
{
    // Exact inverse of freqToX: x = 403, the middle at width 840, gives 20 * sqrt(1000), about 632
    // Hz. An x outside the strip gives a frequency outside 20 Hz to 20 kHz, so a caller that
    // stores the result has to limit it.
    return 20.0 * std::exp (((double) (x - (float) stripX) / (double) (getWidth() - 74)) * std::log (1000.0));
}

bool CompressorContent::inStrip (juce::Point<float> pos) const
{
    // The left and top edges belong to the strip, the right and bottom ones do not.
    return pos.x >= (float) stripX && pos.x < (float) (stripX + getWidth() - 74) && pos.y >= (float) stripY
        && pos.y < (float) (stripY + stripHeight);
}

int CompressorContent::crossoverNear (float x) const
{
    // When two crossovers are in reach, the lower index wins, not the nearer one. At width 840, 8
    // px is a factor of about 1.075, so a crossover at 1000 Hz can be grabbed from roughly 930 to
    // 1075 Hz. The result is -1 when none is in reach.
    for (int i = 0; i < 3; ++i)
        if (std::abs (freqToX (processor.value (crossoverId (i))) - x) <= grabDistance)
            return i;
    return -1;
}

//==============================================================================
void CompressorContent::updatePresetName()
{
    const auto& ids = CadraProcessor::compressorParameterIds();
    bool modified = false;

    // With no values remembered yet the sizes differ, and the preset counts as unmodified.
    if (rememberedValues.size() == (size_t) ids.size())
    {
        for (int i = 0; i < ids.size() && ! modified; ++i)
        {
            if (auto* parameter = processor.parameters.getParameter (ids[i]))
            {
                // Both values go onto the parameter's 0..1 scale, so decibels, ratios and times
                // are compared alike. Entry i belongs to id i, because rememberPreset fills the
                // list in this same id order. Turning a knob back to its old value removes the
                // marker again.
                const auto now = parameter->convertTo0to1 (processor.value (ids[i]));
                const auto then = parameter->convertTo0to1 (rememberedValues[(size_t) i]);
                modified = ! cadra::valuesEqual (now, then);
            }
        }
    }

    // Runs 30 times a second: the texts are rebuilt only when the name or the marker changed.
    if (labelledModified == modified && labelledName == presetName && labelled)
        return;
    // The flag makes the first pass write the texts even when name and marker already match the
    // stored ones.
    labelled = true;
    labelledModified = modified;
    labelledName = presetName;

    presetButton.setButtonText (presetName + (modified ? " *" : ""));
    presetButton.setTooltip (presetName + (modified ? " (modified)" : "")
                             + ". Click to browse compressor presets. EQ and analyzer settings stay unchanged.");
}

// Call this only once the processor holds the preset's values: it takes whatever they are now as
// the unmodified state.
void CompressorContent::rememberPreset (const juce::String& name)
{
    presetName = presetDisplayName (name);
    rememberedValues.clear();
    for (const auto& id : CadraProcessor::compressorParameterIds())
        rememberedValues.push_back (processor.value (id));
    // Refreshes the button at once instead of at the next tick.
    updatePresetName();
}

void CompressorContent::updateGrMeters()
{
    bool changed = false;
    for (int band = 0; band < 4; ++band)
    {
        auto& shown = shownGainReduction[(size_t) band];
        // Gain reduction is held at zero or below, so a positive reading is shown as none.
        const auto target = std::min (processor.compressor.gainReductionDb (band), 0.0f);
        // More reduction shows quickly, less of it slowly. From 0 towards -10 dB the first tick
        // moves 1.4 dB and the second 1.2; from -10 towards 0 the first tick moves only 0.15.
        const auto coefficient = target < shown ? 0.14f : 0.015f;
        const auto step = (target - shown) * coefficient;
        if (std::abs (step) > 0.01f)
        {
            shown += step;
            changed = true;
        }
    }

    // Repaints the strip alone, so the meters do not redraw the knobs 30 times a second.
    if (changed)
        repaint (freqDisplayBounds());
}

void CompressorContent::timerCallback()
{
    updateGrMeters();
    updatePresetName();
}

//==============================================================================
void CompressorContent::endCrossoverDrag()
{
    // Closes the gesture that mouseDown opened. The index is needed for the id, so it is reset
    // afterwards; at -1 a second call does nothing, which lets mouseUp, choosePreset and the
    // destructor all call this freely.
    if (draggedCrossover >= 0)
        processor.endGesture (crossoverId (draggedCrossover));
    draggedCrossover = -1;
}

void CompressorContent::choosePreset (bool save)
{
    // Also true while a replace or import question is waiting, so no second chooser can open over
    // it.
    if (chooserOpen)
        return;

    // The host gesture must not stay open for as long as the dialog does.
    endCrossoverDrag();
    chooserOpen = true;

    // Held in a member because a FileChooser has to stay alive until its asynchronous dialog has
    // answered.
    if (save)
        chooser = std::make_unique<juce::FileChooser> ("Save compressor settings", juce::File(), "*.cadracomp", true, false, this);
    else
        chooser = std::make_unique<juce::FileChooser> ("Load compressor preset or import Torvik Comp settings", juce::File(),
                                                       "*.cadracomp;*.torvikcompreset", true, false, this);

    const auto flags = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting
                            : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    // The answer may come after this window has closed; the safe pointer is then null and the
    // answer is dropped.
    chooser->launchAsync (flags, [safe = juce::Component::SafePointer<CompressorContent> (this), save] (const juce::FileChooser& fc)
    {
        if (safe != nullptr)
            safe->completeChooser (save, fc.getResult());
    });
}

void CompressorContent::completeChooser (bool save, const juce::File& chosen)
{
    // Cleared first, so that cancelling or failing leaves the buttons usable. The branches that
    // ask a question set it again.
    chooserOpen = false;
    // A cancelled chooser returns an empty File.
    if (chosen == juce::File())
        return;

    if (save)
    {
        // Replaces an extension as well as adding one: both "drums" and "drums.txt" become
        // "drums.cadracomp".
        const auto target = chosen.withFileExtension (".cadracomp");

        // The chooser warned only about the name typed; forcing the extension may point at another
        // file that already exists, which is replaced only when the user says so.
        if (target != chosen && target.exists())
        {
            chooserOpen = true;
            cadra::ui::showAlert ({ juce::MessageBoxIconType::QuestionIcon, "Replace compressor preset?",
                                    "\"" + target.getFileName() + "\" already exists. Replace it with the current compressor settings?",
                                    { "OK", "Cancel" } },
                                  this,
                                  [this, target] (int result)
                                  {
                                      // Cleared for either answer, or the preset buttons would
                                      // stay dead after Cancel. Capturing `this` relies on
                                      // showAlert calling back only while the owner passed to it
                                      // exists.
                                      chooserOpen = false;
                                      // 1 is the first button, OK; Cancel gives 0.
                                      if (result == 1)
                                          saveTo (target);
                                  });
            return;
        }

        saveTo (target);
        return;
    }

    if (chosen.getFileExtension().equalsIgnoreCase (".torvikcompreset"))
    {
        // Conversion comes first because the question shows its summary; the converted text is
        // applied only after the user agrees.
        const auto import = processor.convertTorvikCompressorPreset (chosen);
        if (! import.ok)
        {
            cadra::ui::showAlert ({ juce::MessageBoxIconType::WarningIcon, "Torvik Comp preset could not be imported",
                                    "Choose a supported Torvik Comp preset. Current settings are unchanged.", {} },
                                  this);
            return;
        }

        chooserOpen = true;
        cadra::ui::showAlert ({ juce::MessageBoxIconType::QuestionIcon, "Import Torvik Comp settings", import.summary,
                                { "Apply to four bands", "Cancel" } },
                              this,
                              [this, text = import.presetText, name = "Torvik: " + chosen.getFileNameWithoutExtension()] (int result)
                              {
                                  chooserOpen = false;
                                  if (result != 1)
                                      return;
                                  // Applying can still fail after a good conversion. The name and
                                  // the remembered values then stay those of the earlier preset.
                                  if (processor.applyTorvikCompressorPresetText (text))
                                      rememberPreset (name);
                                  else
                                      cadra::ui::showAlert ({ juce::MessageBoxIconType::WarningIcon, "Compressor preset could not be loaded",
                                                              "Current settings are unchanged.", {} },
                                                            this);
                              });
        return;
    }

    // Any extension other than the import one is treated as a native preset. The name changes only
    // after a successful load.
    if (processor.loadCompressorPreset (chosen))
        rememberPreset (chosen.getFileNameWithoutExtension());
    else
        cadra::ui::showAlert ({ juce::MessageBoxIconType::WarningIcon, "Compressor preset could not be loaded",
                                "Choose a valid compressor-only preset. Current settings are unchanged.", {} },
                              this);
}

void CompressorContent::saveTo (const juce::File& file)
{
    // After a save the current values become the new reference, so the modified marker disappears.
    // A failed save leaves name and marker alone.
    if (processor.saveCompressorPreset (file))
        rememberPreset (file.getFileNameWithoutExtension());
    else
        cadra::ui::showAlert ({ juce::MessageBoxIconType::WarningIcon, "Compressor preset could not be saved",
                                "Choose a writable location and try again.", {} },
                              this);
}

//==============================================================================
void CompressorContent::mouseMove (const juce::MouseEvent& e)
{
    const auto pos = e.position;
    const auto width = getWidth();

    if (inStrip (pos))
    {
        // Uses the same search as mouseDown, so the resize cursor appears exactly where a press
        // would start a drag.
        const auto near = crossoverNear (pos.x);
        if (near >= 0)
        {
            statusText = frequencyText (processor.value (crossoverId (near))) + "  (drag to adjust)";
            setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        }
        else
        {
            statusText = frequencyText (xToFreq (pos.x));
            setMouseCursor (juce::MouseCursor::NormalCursor);
        }
        // These rows, y 112 to 130, enclose the status line that paint() puts at 114 to 128.
        // Moving the text means moving this area too, here and below.
        repaint (0, 112, width, 18);
        return;
    }

    setMouseCursor (juce::MouseCursor::NormalCursor);
    // Outside the strip a repaint is requested only if there was text to remove, not on every
    // mouse move.
    if (statusText.isNotEmpty())
    {
        statusText.clear();
        repaint (0, 112, width, 18);
    }
}

void CompressorContent::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.position;
    if (! inStrip (pos))
        return;

    const auto near = crossoverNear (pos.x);
    // A press on the strip away from the crossovers changes nothing.
    if (near < 0)
        return;

    draggedCrossover = near;
    // Opens the host gesture, so that the host can treat the whole drag as one change.
    // endCrossoverDrag has to close it with the same id.
    processor.beginGesture (crossoverId (near));
}

void CompressorContent::mouseDrag (const juce::MouseEvent& e)
{
    if (draggedCrossover < 0)
        return;

    // The mouse may leave the strip during a drag, so the frequency is limited here. At width 840
    // the handle stops near x = 774, about 12 px short of the strip's right edge, since 18 kHz is
    // the highest setting.
    const auto frequency = juce::jlimit (lowestCrossover, highestCrossover, xToFreq (e.position.x));
    processor.setValue (crossoverId (draggedCrossover), (float) frequency, false);
    repaint();
}

void CompressorContent::mouseUp (const juce::MouseEvent&)
{
    // Releases without a drag end here and keep the status text.
    if (draggedCrossover < 0)
        return;

    endCrossoverDrag();
    statusText.clear();
    repaint();
}

bool CompressorContent::keyPressed (const juce::KeyPress& key)
{
    // Passes on whether the key was used; on false JUCE offers it to the parent component.
    return midiLearnOutline.cancelLearnOnEscape (key);
}

//==============================================================================
void CompressorContent::resized()
{
    const int w = getWidth();

    titleLabel.setBounds (20, 8, 200, 24);
    presetButton.setBounds (w / 2 - 100, 8, 200, 24);
    loadButton.setBounds (presetButton.getX() - 54, 8, 50, 24);
    saveButton.setBounds (presetButton.getRight() + 4, 8, 50, 24);
    compressionButton.setBounds (w - 74, 8, 54, 24);

    // Width 840 gives 800 for the bands: columns of 200 and knob steps of 66. The sizes are whole
    // numbers, so a remainder is left over at the right.
    const int columns = w - 40;
    const int columnWidth = columns / 4;
    const int step = columns / 12;

    for (int band = 0; band < 4; ++band)
    {
        const int x = 20 + band * columnWidth;
        bandLabels[(size_t) band].setBounds (x, 124, columnWidth, 16);
        bandButtons[(size_t) band].setBounds (x + columns / 8 - 22, 142, 44, 20);

        // Centres the 62 px knob in its step. In band 1 at width 840, x is 220 and the first knob
        // starts at 222; field 4 is the middle of the lower row, at x = 288, y = 250.
        const int first = x + (step - 62) / 2;
        for (int field = 0; field < 6; ++field)
        {
            const int knobX = first + (field % 3) * step;
            const int knobY = field < 3 ? 166 : 250;
            knobs[(size_t) band][(size_t) field].setBounds (knobX, knobY, 62, 70);
            knobLabels[(size_t) band][(size_t) field].setBounds (knobX, knobY + 70, 62, 12);
        }
    }
}

void CompressorContent::paint (juce::Graphics& g)
{
    const int w = getWidth();
    // Fills the window even when the texture could not be decoded, so the background is always
    // opaque.
    g.fillAll (juce::Colour (0xff101820));
    if (backgroundTexture.isValid())
    {
        g.drawImage (backgroundTexture, getLocalBounds().toFloat(), juce::RectanglePlacement::fillDestination);
        g.fillAll (juce::Colour (0xff101820).withAlpha (0.15f));
    }

    // Band i runs from edges[i] to edges[i + 1]; the outer two are the ends of the strip's scale,
    // not parameters.
    const double edges[5] { 20.0, processor.value ("compCross1"), processor.value ("compCross2"),
                            processor.value ("compCross3"), 20000.0 };

    for (int band = 0; band < 4; ++band)
    {
        const auto xL = freqToX (edges[band]);
        const auto xR = freqToX (edges[band + 1]);
        const auto bandWidth = xR - xL;
        g.setColour (kBandColours[band]);
        g.fillRect (juce::Rectangle<float> (xL, (float) stripY, bandWidth, (float) stripHeight));

        const auto gr = shownGainReduction[(size_t) band];
        if (gr < -0.1f)
        {
            // 12 dB fills the strip: -6 dB gives a bar of 36 px, and anything beyond -12 stays at
            // the full 72.
            const auto h = std::min (std::abs (gr) / 12.0f, 1.0f) * (float) stripHeight;
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xaaff8c32), 0.0f, (float) stripY,
                                                     juce::Colour (0x22ff8c32), 0.0f, (float) stripY + h, false));
            g.fillRect (juce::Rectangle<float> (xL + 1.0f, (float) stripY, bandWidth - 2.0f, h));
            g.setColour (juce::Colour (0xffefc46e));
            g.drawLine (xL + 1.0f, (float) stripY + h, xR - 1.0f, (float) stripY + h, 2.0f);
            g.setFont (cadra::ui::uiFont (9.0f));
            // The number follows the lower end of the bar, at y = 78 for 36 px, but stops at 99 so
            // that its 12 px stay inside the strip, which ends at 112.
            g.drawText (juce::String ((long long) std::llround (gr)) + " dB",
                        juce::Rectangle<float> (xL + bandWidth / 2.0f - 18.0f, std::min (99.0f, 42.0f + h), 36.0f, 12.0f),
                        juce::Justification::centred, true);
        }

        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.setFont (cadra::ui::uiFont (10.0f));
        g.drawText (kBandNames[band], juce::Rectangle<float> (xL, (float) stripY, bandWidth, 16.0f), juce::Justification::centred, true);
    }

    g.setFont (cadra::ui::uiFont (9.5f));
    for (int i = 0; i < 3; ++i)
    {
        const auto frequency = processor.value (crossoverId (i));
        const auto x = freqToX (frequency);
        g.setColour (juce::Colours::white.withAlpha (0.8f));
        // Drawn after all the bands, because a band's fill would otherwise cover half of the line
        // on its left edge.
        g.drawLine (x, (float) stripY, x, (float) (stripY + stripHeight), 2.0f);
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.drawText (frequencyText (frequency), juce::Rectangle<int> ((int) (x - 28.0f), 96, 56, 14), juce::Justification::centred, true);
    }

    g.setColour (juce::Colours::white.withAlpha (0.3f));
    g.setFont (cadra::ui::uiFont (8.5f));
    // The two scale marks match the bars, which grow down from 0 dB at the top to 12 dB of
    // reduction at the bottom.
    g.drawText ("0 dB", juce::Rectangle<int> (w - 52, 40, 28, 12), juce::Justification::centredLeft, true);
    g.drawText ("-12", juce::Rectangle<int> (w - 52, 100, 28, 12), juce::Justification::centredLeft, true);

    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.drawRect (freqDisplayBounds(), 1);

    if (statusText.isNotEmpty())
    {
        g.setColour (juce::Colours::white.withAlpha (0.5f));
        g.setFont (cadra::ui::uiFont (10.0f));
        g.drawText (statusText, juce::Rectangle<int> (20, 114, w - 40, 14), juce::Justification::centred, true);
    }
}

void CompressorContent::paintOverChildren (juce::Graphics& g)
{
    // Drawn here and not in paint(), because the child controls would cover the outlines there.
    midiLearnOutline.paint (g);
}

/*
 * Sets up the editor's sliders, boxes and buttons and keeps them in step with the processor. User
 * edits travel through the callbacks made by bindKnob and the handler setup; updateControls brings
 * values back the other way, for the focused band and for the global parameters. The
 * updatingControls flag separates the two directions, so a value being copied into a knob is not
 * written back as an edit. Values are copied without notifications and mostly only where they
 * differ, which lets updateControls run on every refresh. Before the sliders are destroyed,
 * clearControlCallbacks must have emptied their callbacks.
 */
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

namespace
{
// Appended to the knob's name, so the tooltip begins, for example, "Gain: drag the knob".
const juce::String kKnobTooltipTail = ": drag the knob or edit its value below. Hold Shift for fine adjustment. "
                                      "Double-click the knob to reset.";

// Parameter ids read on every refresh, made once so that a refresh builds no strings.
struct GlobalIds
{
    const juce::String autoGain { "autoGain" }, output { "output" }, gainScale { "gainScale" }, bypass { "bypass" },
        invert { "invert" }, dspModel { "dspModel" }, outputPanMode { "outputPanMode" }, outputPan { "outputPan" },
        receiveMidi { "receiveMidi" }, saturation { "saturation" }, saturationDrive { "saturationDrive" },
        compression { "compression" }, smoothing { "smoothing" };
};

// The ids are built on the first call, and every later call returns the same object.
const GlobalIds& globalIds()
{
    static const GlobalIds ids;
    return ids;
}

// The band fields read by id rather than from the band record.
enum BandKey
{
    // The order must match the keys array in bandKeyId, because the enumerator is the index:
    // kDetectorQ is 2 and picks "detectorQ". Swapping two entries in only one place would make
    // controls show each other's parameters.
    kThresholdOffset,
    kDetectorFrequency,
    kDetectorQ,
    kDetectorMode,
    kDetectorCutoffs,
    kDetectorLow,
    kDetectorHigh,
    kTimingPercent,
    kAttackSpeed,
    kReleaseSpeed,
    kSpeakers,
    // Must stay last: its value, 11, is the number of keys and sizes the table.
    kNumBandKeys
};

// Returns a reference into a table holding the full parameter id of every band and key. The table
// is filled on the first call and lives as long as the program, so callers may keep the reference.
const juce::String& bandKeyId (int band, BandKey key)
{
    static const auto table = []
    {
        // The array has a fixed size, so a key added to the enum but not named here would leave a
        // null pointer at the end.
        const char* keys[kNumBandKeys] = { "thresholdOffset", "detectorFrequency", "detectorQ", "detectorMode",
                                           "detectorCutoffs", "detectorLow", "detectorHigh", "timingPercent",
                                           "attackSpeed", "releaseSpeed", "speakers" };
        std::array<std::array<juce::String, kNumBandKeys>, CadraProcessor::numBands> ids;
        for (int b = 0; b < CadraProcessor::numBands; ++b)
            for (int k = 0; k < kNumBandKeys; ++k)
                ids[(size_t) b][(size_t) k] = CadraProcessor::bandId (b, keys[k]);
        return ids;
    }();
    // The band is clamped rather than checked: -1 reads band 0, and an index past the end reads
    // the last band.
    return table[(size_t) juce::jlimit (0, CadraProcessor::numBands - 1, band)][(size_t) key];
}

// Refreshing touches a control only where it differs (JUCE's setters below are no-ops for an
// unchanged value), so an open list, a text entry or a tooltip survives every tick.
void setSliderValue (juce::Slider& s, double v)
{
    // A value that is NaN or infinite leaves the slider at its last good position.
    if (std::isfinite (v))
        s.setValue (v, juce::dontSendNotification);
}

// Sends no notification, so copying state into a button does not run its click handler.
void setToggle (juce::Button& b, bool on) { b.setToggleState (on, juce::dontSendNotification); }

// Gives 0 when nothing is selected, which is why the items of the boxes are numbered from 1.
int shownId (juce::ComboBox& box) { return (int) box.getSelectedIdAsValue().getValue(); }

// The box's id Value is read directly: looking the id up among the items (getSelectedId, or
// setSelectedId's own check) walks the menu with an iterator that allocates.
void selectId (juce::ComboBox& box, int id)
{
    if (shownId (box) != id)
        box.setSelectedId (id, juce::dontSendNotification);
}

// Turns a choice parameter, counted from 0, into an item id, counted from 1. Rounding absorbs
// float error: 0.9999 becomes 1 and gives id 2, where truncation would give id 1. A value that is
// not finite selects the first item.
int nearestChoiceId (float value)
{
    return std::isfinite (value) ? (int) std::lround (value) + 1 : 1;
}

// The exact comparison works because the callers pass the same constants each time, so an
// unchanged range compares equal and is left alone.
void setRangeIfChanged (juce::Slider& s, double minimum, double maximum, double step)
{
    if (s.getMinimum() != minimum || s.getMaximum() != maximum || s.getInterval() != step)
        s.setRange (minimum, maximum, step);
}

// Bell, the two shelves and the flat tilt take dynamics; every other shape answers false. In
// updateControls this gates the external side-chain button and the dimming of the detector
// controls.
bool takesDynamics (int shape) noexcept
{
    return shape == cadra::shapeBell || shape == cadra::shapeLowShelf || shape == cadra::shapeHighShelf
        || shape == cadra::shapeFlatTilt;
}

// The active slot is named first. The strings are static, so a refresh gets a reference and builds
// none.
const juce::String& compareCaption (bool slotB)
{
    static const juce::String ab ("A / B"), ba ("B / A");
    return slotB ? ba : ab;
}
} // namespace

// Gives a slider the common rotary setup. Callers that want a linear style, another text box or a
// skewed scale change that afterwards, so this call must come first or it would undo part of their
// changes.
void CadraEditor::configureKnob (juce::Slider& slider, const juce::String& name, double minimum, double maximum,
                                 double step, const juce::String& suffix, double defaultValue)
{
    addAndMakeVisible (slider);
    slider.setName (name);
    slider.setTitle (name);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 88, 22);
    // The range comes before the value because setValue clips to it: with a new slider's own range
    // of 0 to 10, a default of 1000 Hz would end up at 10.
    slider.setRange (minimum, maximum, step);
    slider.setValue (defaultValue, juce::dontSendNotification);
    slider.setTextValueSuffix (suffix);
    slider.setDoubleClickReturnValue (true, defaultValue);
    slider.setTooltip (name + kKnobTooltipTail);
    // Turning the wheel over a knob leaves its value alone.
    slider.setScrollWheelEnabled (false);
    // A drag of 240 pixels covers the whole range.
    slider.setMouseDragSensitivity (240);
    // Matters for the sliders later made linear: a press on the track starts a relative drag
    // instead of jumping to the mouse.
    slider.setSliderSnapsToMousePosition (false);
}

// Makes the slider edit one field of the focused band. The callbacks hold the editor's pointer and
// a reference to the slider, so neither may go while they can still run; clearControlCallbacks
// sees to that.
void CadraEditor::bindKnob (juce::Slider& slider, const juce::String& field)
{
    // The band is the one focused when the drag starts; the gesture keeps its id until it ends.
    slider.onDragStart = [this, field] { beginParameterGesture (CadraProcessor::bandId (selectedBand, field)); };
    slider.onDragEnd = [this] { finishParameterGesture(); };
    slider.onValueChange = [this, field, &slider]
    {
        // While updateControls is copying values in, a change is the processor's own value and
        // must not be written back as an edit.
        if (! updatingControls)
            applyParameterValue (field, slider.getValue());
        // The knob repaints itself; the curves, and whatever else the value moved.
        repaintChangedRegions (true);
    };
}

// Each control is given its range, items and starting value before its callbacks are attached, so
// none of this setup reaches the processor as an edit. The values set here are only starting
// points; updateControls later replaces those of the parameter controls with the processor's.
void CadraEditor::setUpControls()
{
    viewBox.setName ("Graph view");
    viewBox.setComponentID ("analyzer.spectrogram");
    viewBox.addItem ("Spectrum", 1);
    viewBox.addItem ("Spectrogram", 2);
    viewBox.setSelectedId (1, juce::dontSendNotification);
    viewBox.setTooltip ("Switch between the live spectrum and a scrolling Post spectrogram.");

    rangeBox.setName ("EQ graph range");
    rangeBox.addItemList ({ "Auto", "+/-3 dB", "+/-6 dB", "+/-12 dB", "+/-30 dB" }, 1);
    rangeBox.setSelectedId (1, juce::dontSendNotification);
    rangeBox.setTooltip ("Auto fits the EQ curves. Fixed ranges zoom the graph only; stored gain does not change.");

    // Ids count from 1 in the order of the names, and updateControls selects shape + 1 and routing
    // + 1, so the name lists must keep the order of the shape and routing numbers.
    shapeBox.addItemList (CadraProcessor::shapeNames(), 1);
    routingBox.addItemList (CadraProcessor::routingNames(), 1);
    routingBox.setName ("Band routing");
    // The slope itself is the item id: 6, 12 and so on up to 96. That lets updateControls select
    // an item straight from the band's slope without a lookup table.
    for (int slope = 6; slope <= 96; slope += 6)
        slopeBox.addItem (juce::String (slope) + " dB/oct", slope);
    slopeBox.setTooltip ("Choose a fixed band slope, or use the adjacent Slope control for a continuous value. "
                         "Available slopes depend on the filter shape.");

    configureKnob (frequencyKnob, "Frequency", 10.0, 30000.0, 0.01, " Hz", 1000.0);
    configureKnob (gainKnob, "Gain", -30.0, 30.0, 0.01, " dB", 0.0);
    configureKnob (qKnob, "Q", 0.1, 30.0, 0.001, {}, 0.707);
    configureKnob (thresholdKnob, "Threshold", -90.0, 0.0, 0.1, " dB", -24.0);
    configureKnob (rangeKnob, "Dynamic range", -30.0, 30.0, 0.1, " dB", -6.0);
    configureKnob (attackKnob, "Attack", 0.1, 500.0, 0.1, " ms", 10.0);
    configureKnob (releaseKnob, "Release", 5.0, 5000.0, 1.0, " ms", 150.0);
    // Replaces the 88 pixel text box from configureKnob with one of 74 for the four dynamics
    // knobs.
    for (auto* knob : { &thresholdKnob, &rangeKnob, &attackKnob, &releaseKnob })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 74, 22);
    configureKnob (detectorFrequencySlider, "Detector frequency", 10.0, 30000.0, 0.01, " Hz", 1000.0);
    configureKnob (detectorQSlider, "Detector Q", 0.1, 30.0, 0.001, {}, 0.707);
    // From here the two detector sliders drop the rotary look from configureKnob but keep its
    // range, default and drag behaviour.
    detectorFrequencySlider.setSliderStyle (juce::Slider::LinearHorizontal);
    detectorFrequencySlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 85, 23);
    // Puts 1000 Hz at half travel. On an even scale from 10 to 30000 Hz the middle would be 15005
    // Hz, leaving the low frequencies a sliver of the track.
    detectorFrequencySlider.setSkewFactorFromMidPoint (1000.0);
    detectorQSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    detectorQSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 23);
    detectorQSlider.setSkewFactorFromMidPoint (0.707);

    // The order matters: updateControls takes id 3, the custom detector, as the one that uses the
    // detector frequency and Q.
    detectorModeBox.addItemList ({ "Full-band detector", "Follow EQ band", "Custom detector" }, 1);
    detectorModeBox.setTooltip ("Choose full-band detection, a filter following the EQ band, or an independent "
                                "custom bandpass detector.");
    toolBox.setName ("Tool mode");
    detectorModeBox.setName ("Detector mode");
    toolBox.addItemList ({ "Edit", "Sketch replace", "Spectrum Grab" }, 1);
    toolBox.setSelectedId (1, juce::dontSendNotification);
    toolBox.setTooltip ("Edit selects and adjusts bands. Sketch replaces bands with a fitted drawn curve in one "
                        "undoable step. Grab uses a measured spectrum peak.");

    pianoButton.setTooltip ("Show musical note positions below the frequency axis.");
    snapButton.setTooltip ("Quantize edited frequencies to musical notes. A4 is 440 Hz. Group spacing is preserved.");
    autoGainButton.setTooltip ("Compensate static EQ gain using a pink-spectrum energy estimate. This does not "
                               "chase instantaneous loudness or dynamic gain reduction.");

    configureKnob (outputSlider, "Output", -30.0, 18.0, 0.01, " dB", 0.0);
    configureKnob (gainScaleSlider, "Gain scale", 0.0, 2.0, 0.001, {}, 1.0);
    // A skew is worked out from the slider's current range, so these calls must follow
    // configureKnob. For attack, from 0.1 to 500 ms, it moves the midpoint from 250.05 ms to 10
    // ms.
    frequencyKnob.setSkewFactorFromMidPoint (1000.0);
    qKnob.setSkewFactorFromMidPoint (0.707);
    attackKnob.setSkewFactorFromMidPoint (10.0);
    releaseKnob.setSkewFactorFromMidPoint (150.0);
    outputSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    gainScaleSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    outputSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 65, 22);

    // thresholdKnob is left out because updateControls switches it between the threshold and the
    // threshold offset, so one fixed field name would not fit. Output and gain scale are left out
    // because they belong to no band.
    bindKnob (frequencyKnob, "frequency");
    bindKnob (gainKnob, "gain");
    bindKnob (qKnob, "q");
    bindKnob (rangeKnob, "range");
    bindKnob (attackKnob, "attack");
    bindKnob (releaseKnob, "release");
    bindKnob (detectorFrequencySlider, "detectorFrequency");
    bindKnob (detectorQSlider, "detectorQ");

    // Change, click and drag handlers of the boxes, buttons, output, gain scale and threshold.
    setUpControlHandlers();
    setUpCommandHandlers();

    consoleButton.setName ("View parameter console");
    consoleButton.setTooltip ("Open or close the separate parameter console. It closes with Harlune.");
    consoleButton.setClickingTogglesState (true);
    analyzerButton.setName ("Analyzer options");
    analyzerButton.setTooltip ("Analyzer sources, floor, release, resolution, display tilt and overlap.");

    processingModeBox.setName ("Processing mode");
    processingModeBox.setTitle ("Processing mode");
    processingModeBox.addItemList ({ "Zero Latency", "Natural Phase", "Linear Phase" }, 1);
    processingModeBox.setTooltip ("Choose Harlune's existing processing engine. The host latency display may "
                                  "update after the host prepares the plug-in again.");
    // The items must be in the box first, since the attachment selects one from the parameter's
    // value as soon as it is made. From then on it keeps box and parameter in step, which is why
    // updateControls does not touch this box.
    processingModeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        processor.parameters, "processingMode", processingModeBox);

    smoothingButton.setName ("Musical Smoothing controls");
    smoothingButton.setTooltip ("Open the focused controls for Musical Smoothing.");
    // A click does not flip the button by itself; updateControls lights it from smoothingWanted or
    // the smoothing parameter.
    smoothingButton.setClickingTogglesState (false);
    presetsButton.setName ("Preset browser");

    resetButton.setTooltip ("Remove all EQ bands. Output trim, gain scale and polarity stay unchanged.");
    addBandButton.setTooltip ("Add a Bell band at 1 kHz. Double-click the graph to choose a frequency and gain.");
    bypassButton.setTooltip ("Bypass all Harlune processing.");
    soloButton.setTooltip ("Audition only the selected frequency region. Solo is cleared when this editor closes.");
    dynamicButton.setTooltip ("Signal-dependent gain for Bell and Shelf shapes. Set threshold, signed range, "
                              "attack and release.");
    externalButton.setTooltip ("Use the host's external side-chain input to trigger this dynamic band. Connect a "
                               "side-chain in the host first.");
    enabledButton.setTooltip ("Enable or bypass this band without removing its settings.");
    copyButton.setTooltip ("Click to copy one band. Right-click for band or full-preset commands. Cmd+Shift+C "
                           "copies the full preset outside text entry.");
    pasteButton.setTooltip ("Click to paste one band. Right-click for band or full-preset commands. Cmd+Shift+V "
                            "pastes a full preset outside text entry.");
    helpButton.setTooltip ("Offline searchable help. F1 opens help for the focused control.");
    polarityButton.setTooltip ("Invert the output polarity.");
    saveButton.setTooltip ("Save the current settings as an Harlune preset in any location.");
    loadButton.setTooltip ("Browse or search any location for an Harlune preset or the supported Pro-Q 4 text "
                           "subset. Foreign imports show a conversion report.");

    // Ids name a topic, not a single control: the Dynamic button and the threshold, range, attack
    // and release knobs all carry "dynamics". A search by id therefore cannot be relied on to find
    // one particular control.
    const std::pair<juce::Component*, const char*> ids[] = {
        { &bypassButton, "global.bypass" },
        { &undoButton, "history.undo" },
        { &redoButton, "history.redo" },
        { &compareButton, "state.compare" },
        { &resetButton, "band.reset" },
        { &saveButton, "state.save" },
        { &loadButton, "state.load" },
        { &helpButton, "help.overview" },
        { &addBandButton, "band.add" },
        { &consoleButton, "analyzer.view" },
        { &presetsButton, "state.presets" },
        { &copyButton, "state.copy" },
        { &pasteButton, "state.paste" },
        { &enabledButton, "band.enabled" },
        { &soloButton, "band.solo" },
        { &removeButton, "band.remove" },
        { &dynamicButton, "dynamics" },
        { &externalButton, "detector.external" },
        { &polarityButton, "global.polarity" },
        { &freezeButton, "analyzer.freeze" },
        { &pianoButton, "notes.piano" },
        { &snapButton, "notes.snap" },
        { &autoGainButton, "global.autoGain" },
        { &smoothingButton, "smoothing" },
        { &viewBox, "analyzer.spectrogram" },
        { &rangeBox, "graph.range" },
        { &shapeBox, "band.shape" },
        { &routingBox, "band.routing" },
        { &slopeBox, "band.slope" },
        { &detectorModeBox, "detector.mode" },
        { &processingModeBox, "processing.mode" },
        { &frequencyKnob, "band.frequency" },
        { &gainKnob, "band.gain" },
        { &qKnob, "band.q" },
        { &thresholdKnob, "dynamics" },
        { &rangeKnob, "dynamics" },
        { &attackKnob, "dynamics" },
        { &releaseKnob, "dynamics" },
        { &detectorFrequencySlider, "detector.frequency" },
        { &detectorQSlider, "detector.q" },
        { &outputSlider, "global.output" },
        { &gainScaleSlider, "global.gainScale" },
    };
    for (const auto& [component, id] : ids)
        component->setComponentID (id);
    toolBox.setComponentID ("tool.mode");
}

// Call it before the sliders are destroyed. A slider that gains a callback into the editor must be
// added to this list too.
void CadraEditor::clearControlCallbacks()
{
    // Sliders the editor wires (band knobs, dynamics, detector, output, gain scale, and the precision
    // section's own), so that a slider being destroyed never calls back into a half-destroyed editor.
    for (auto* s : { &frequencyKnob, &gainKnob, &qKnob, &thresholdKnob, &rangeKnob, &attackKnob, &releaseKnob,
                     &outputSlider, &gainScaleSlider, &detectorFrequencySlider, &detectorQSlider,
                     &detectorLowSlider, &detectorHighSlider, &densitySlider, &attackSpeedKnob, &releaseSpeedKnob,
                     &slopeSlider, &outputPanSlider, &driveSlider })
    {
        // A slider tests each callback before calling it, so an emptied one is simply skipped.
        s->onDragStart = nullptr;
        s->onDragEnd = nullptr;
        s->onValueChange = nullptr;
    }
}

// Copies the processor's state into the controls, first the values and then, through
// updateControlSection, the enabling rules. It may run at any time, during a drag included,
// because a control that already shows the right value is left untouched.
void CadraEditor::updateControls()
{
    const auto& g = globalIds();

    const auto presetName = processor.presetDisplayName();
    // Comparing the name first means the button text and the longer tooltip are rebuilt only when
    // the preset name changes.
    if (presetsButton.getButtonText() != presetName)
    {
        presetsButton.setButtonText (presetName);
        presetsButton.setTooltip ("Current preset: " + presetName + ". Click to browse or search for presets in any location.");
    }

    // Stays raised while the values are copied. No path returns before it is lowered below, and
    // none may be added: a flag left raised would make the knobs ignore every later edit.
    updatingControls = true;

    analyzerSettings = processor.analyzerSettings();
    setToggle (freezeButton, analyzerSettings.freeze);

    // Held in a local, so every value below is read for the same band.
    const int sb = selectedBand;
    const cadra::Band B = processor.band (sb);
    setSliderValue (frequencyKnob, B.frequency);
    setSliderValue (gainKnob, B.gain);
    setSliderValue (qKnob, B.q);

    // One knob serves two parameters. With both automatic modes off it edits the fixed threshold,
    // from -90 to 0 dB; with either on it edits the offset from the tracked threshold, from -24 to
    // 24 dB.
    if (! B.thresholdAuto && ! B.dynamicAuto)
    {
        // The knob's name records which of the two it shows now, so the name and the tooltip are
        // set only on a switch.
        if (thresholdKnob.getName() != "Threshold")
        {
            thresholdKnob.setName ("Threshold");
            thresholdKnob.setTooltip ("Set the fixed dynamics threshold. Shift-drag for fine adjustment.");
        }
        // The range must change before the value. Coming from the offset range, a threshold of -40
        // dB would otherwise be clipped to -24.
        setRangeIfChanged (thresholdKnob, -90.0, 0.0, 0.1);
        // The double-click value follows the mode as well: -24 dB for a fixed threshold, 0 for an
        // offset.
        if (thresholdKnob.getDoubleClickReturnValue() != -24.0)
            thresholdKnob.setDoubleClickReturnValue (true, -24.0);
        setSliderValue (thresholdKnob, B.threshold);
    }
    else
    {
        if (thresholdKnob.getName() != "Threshold offset")
        {
            thresholdKnob.setName ("Threshold offset");
            thresholdKnob.setTooltip ("Offset the tracked threshold. Negative gives more action. Positive gives less "
                                      "action. Shift-drag for fine adjustment.");
        }
        setRangeIfChanged (thresholdKnob, -24.0, 24.0, 0.1);
        if (thresholdKnob.getDoubleClickReturnValue() != 0.0)
            thresholdKnob.setDoubleClickReturnValue (true, 0.0);
        setSliderValue (thresholdKnob, processor.value (bandKeyId (sb, kThresholdOffset)));
    }

    setSliderValue (rangeKnob, B.range);
    setSliderValue (attackKnob, B.attack);
    setSliderValue (releaseKnob, B.release);

    setSliderValue (detectorFrequencySlider, processor.value (bandKeyId (sb, kDetectorFrequency)));
    setSliderValue (detectorQSlider, processor.value (bandKeyId (sb, kDetectorQ)));
    // Must come before the detector test further down, which reads the selected id from this box
    // and not from the parameter.
    selectId (detectorModeBox, nearestChoiceId (processor.value (bandKeyId (sb, kDetectorMode))));

    const bool autoGainOn = processor.value (g.autoGain) > 0.5f;
    setToggle (autoGainButton, autoGainOn);
    if (! autoGainOn)
    {
        if (autoGainButton.getButtonText() != "Auto")
            autoGainButton.setButtonText ("Auto");
    }
    else
    {
        // Rebuilt only when the shown tenth of a dB changes.
        const float level = processor.autoGainLevel.load();
        // A move from 1.26 to 1.29 dB gives 13 tenths both times and builds no string. A level
        // that is not finite counts as 0, because lround has no defined result for it.
        const auto tenths = std::isfinite (level) ? std::lround (level * 10.0f) : 0L;
        // The trailing space tells a caption with a level from the plain "Auto" of the off state.
        // Without this test, switching auto gain back on at the same level would leave the plain
        // caption standing.
        if (tenths != autoGainShownTenths || ! autoGainButton.getButtonText().startsWith ("Auto "))
        {
            autoGainShownTenths = tenths;
            autoGainButton.setButtonText ("Auto " + juce::String (level, 1));
        }
    }

    setSliderValue (outputSlider, processor.value (g.output));
    setSliderValue (gainScaleSlider, processor.value (g.gainScale));

    selectId (shapeBox, B.shape + 1);
    selectId (routingBox, B.routing + 1);

    // The band and slope last shown are remembered, so the box is selected again only when the
    // focus moves or the slope changes.
    if (slopeShownBand != sb || slopeShownValue != B.slope || std::isnan (slopeShownValue) || std::isnan (B.slope))
    {
        // A continuous slope is cut to a whole number: 12.5 selects the 12 dB/oct item, while 13.5
        // gives 13, an id that is not among the steps of 6, so no item shows. A slope that is not
        // finite clears the selection.
        selectId (slopeBox, std::isfinite (B.slope) ? (int) B.slope : 0);
        slopeShownBand = sb;
        slopeShownValue = B.slope;
    }

    setToggle (enabledButton, B.enabled);
    // Lit only when the soloed band is the focused one; a solo on another band leaves it unlit.
    setToggle (soloButton, processor.soloBand.load() == sb);
    setToggle (dynamicButton, B.dynamic);
    setToggle (externalButton, B.external);

    // Switch parameters are read as floats, and anything above 0.5 counts as on.
    setToggle (bypassButton, processor.value (g.bypass) > 0.5f);
    setToggle (polarityButton, processor.value (g.invert) > 0.5f);

    const bool slotB = processor.isSlotBActive();
    compareButton.setButtonText (compareCaption (slotB));
    setToggle (compareButton, slotB);

    undoButton.setEnabled (processor.undoManager.canUndo());
    redoButton.setEnabled (processor.undoManager.canRedo());

    // Each test builds on the one before: the shape can take dynamics, dynamics is also switched
    // on, and the custom detector, id 3, is also chosen.
    const bool D = takesDynamics (B.shape);
    const bool E = D && B.dynamic;
    const bool F = E && shownId (detectorModeBox) == 3;
    // The section below enables the other dynamics controls, the detector and the gain knob by its own
    // rules (used band, Auto dynamics, free cutoffs); enabling them here too would flip some on every tick.
    externalButton.setEnabled (E);
    // Alpha only dims these controls; whether they accept input is settled in
    // updateControlSection.
    detectorFrequencySlider.setAlpha (F ? 1.0f : 0.35f);
    detectorQSlider.setAlpha (F ? 1.0f : 0.35f);
    detectorModeBox.setAlpha (E ? 1.0f : 0.4f);

    selectId (bandSelectBox, sb + 1);

    setToggle (usedButton, B.used);
    setToggle (dynamicAutoButton, B.dynamicAuto);
    setToggle (thresholdAutoButton, B.thresholdAuto);

    selectId (soundModelBox, nearestChoiceId (processor.value (g.dspModel)));

    setToggle (cutoffsButton, processor.value (bandKeyId (sb, kDetectorCutoffs)) > 0.5f);
    setSliderValue (detectorLowSlider, processor.value (bandKeyId (sb, kDetectorLow)));
    setSliderValue (detectorHighSlider, processor.value (bandKeyId (sb, kDetectorHigh)));

    setToggle (spectralButton, B.spectral);
    setSliderValue (densitySlider, B.spectralDensity);
    setToggle (spectralTiltButton, B.spectralTilt);

    setToggle (timingPercentButton, processor.value (bandKeyId (sb, kTimingPercent)) > 0.5f);
    setSliderValue (attackSpeedKnob, processor.value (bandKeyId (sb, kAttackSpeed)));
    setSliderValue (releaseSpeedKnob, processor.value (bandKeyId (sb, kReleaseSpeed)));

    // The selection comes first because updateSpeakerItems renews the box's label only for the
    // item that is selected at that moment.
    selectId (speakersBox, nearestChoiceId (processor.value (bandKeyId (sb, kSpeakers))));
    updateSpeakerItems();

    // The slider shows the exact slope, including values between the steps that the slope box
    // cannot show.
    setSliderValue (slopeSlider, B.slope);

    selectId (outputPanModeBox, nearestChoiceId (processor.value (g.outputPanMode)));
    setSliderValue (outputPanSlider, processor.value (g.outputPan));

    setToggle (receiveMidiButton, processor.value (g.receiveMidi) > 0.5f);
    setToggle (saturationButton, processor.value (g.saturation) > 0.5f);
    setSliderValue (driveSlider, processor.value (g.saturationDrive));

    // Either source lights the button, so it stays lit while compressorWanted is set even if the
    // compression parameter is off.
    setToggle (compressorButton, compressorWanted || processor.value (g.compression) > 0.5f);
    setToggle (smoothingButton, smoothingWanted || processor.value (g.smoothing) > 0.5f);

    // From here slider callbacks write to the processor again, also during the call below, so that
    // call must not send value changes it does not mean as edits.
    updatingControls = false;

    updateControlSection();
}

void CadraEditor::updateSpeakerItems()
{
    // Item n + 2 names output channel n of the current main layout; rebuilt only when the layout changes.
    auto* bus = processor.getBus (false, 0);
    // Without a main output bus the layout has no channels, so every speaker item becomes
    // unavailable.
    const auto layout = bus != nullptr ? bus->getCurrentLayout() : juce::AudioChannelSet::disabled();
    // The root menu counts its items without the allocating walk of ComboBox::getNumItems.
    const int itemCount = speakersBox.getRootMenu()->getNumItems();
    // The item count is tested as well as the layout, so a box that has gained or lost items is
    // named again even when the layout is the same.
    if (layout == speakerItemsLayout && itemCount == speakerItemsCount)
        return;

    // Both are stored before the loop, which is fine because renaming and enabling items does not
    // change their number.
    speakerItemsLayout = layout;
    speakerItemsCount = itemCount;
    // Channels 1 to 16 use ids 3 to 18; ids 1 and 2 are not touched here.
    for (int n = 1; n <= 16; ++n)
    {
        const int id = n + 2;
        // A channel with no item in the box is passed over, not added.
        if (speakersBox.indexOfItemId (id) < 0)
            continue;
        // In a stereo layout channel 1 reads "1: Left" and channel 2 "2: Right", while channel 3
        // reads "3: Unavailable" and is disabled. Channels are numbered from 1 in the text but
        // from 0 in the layout, hence n - 1.
        const bool exists = n <= layout.size();
        const auto text = juce::String (n) + ": "
                        + (exists ? juce::AudioChannelSet::getChannelTypeName (layout.getTypeOfChannel (n - 1))
                                  : juce::String ("Unavailable"));
        if (speakersBox.getItemText (speakersBox.indexOfItemId (id)) != text)
        {
            speakersBox.changeItemText (id, text);
            // The box's label keeps the old text of a selected item until it is selected again.
            if (shownId (speakersBox) == id)
            {
                // Both calls are silent, so the brief empty selection never reaches the box's
                // change handler as a choice of speakers.
                speakersBox.setSelectedId (0, juce::dontSendNotification);
                speakersBox.setSelectedId (id, juce::dontSendNotification);
            }
        }
        // A missing channel stays listed but cannot be picked. If it was already selected it stays
        // selected, so the box still shows what the parameter holds.
        if (speakersBox.isItemEnabled (id) != exists)
            speakersBox.setItemEnabled (id, exists);
    }
}

/*
 * Sets up the editor's less common controls (band and page pickers, side-chain, spectral, slope,
 * output and MIDI) and turns their edits into parameter writes. Setup gives each control its
 * handler, and a handler writes through the processor either as an undo step of its own or as part
 * of one already open. Handlers for boxes and sliders write nothing while updatingControls is set,
 * so values the editor puts into its own controls do not come back as edits. A separate pass then
 * decides which controls show on the chosen page and which of them the selected band's state
 * enables.
 */
#include "editor/PluginEditor.h"
#include "editor/PrecisionTextForms.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

namespace
{
// One row describes one toggle button, so that setup and click handling can be shared by a single
// loop. The button is a pointer to member, which lets the static table exist without an editor;
// setup resolves it against its own instance.
struct ToggleSpec
{
    CadraEditor::LearnableButton CadraEditor::*button;
    const char* name;
    // The click handler keeps this pointer rather than a copy of the text, so the string must live
    // as long as the editor; a literal does.
    const char* key;
    // When true, the key is the whole parameter id. Otherwise it is combined with the band that is
    // selected at the time of the click.
    bool global;
    const char* tooltip;
};

const ToggleSpec kToggles[] = {
    { &CadraEditor::usedButton, "Band used", "used", false,
      "Use or remove this band slot. On bypasses an occupied band while preserving its place and settings." },
    { &CadraEditor::dynamicAutoButton, "Automatic dynamics", "dynamicAuto", false,
      "Adapt the threshold and attack/release to the band-limited trigger. Separate from output Auto Gain." },
    { &CadraEditor::thresholdAutoButton, "Automatic threshold", "thresholdAuto", false,
      "Track programme level while keeping Threshold offset, Range and timing editable." },
    { &CadraEditor::cutoffsButton, "Free side-chain cutoffs", "detectorCutoffs", false,
      "Free detector: independently set its low and high cutoffs. Band and Custom modes remain available when off." },
    { &CadraEditor::spectralButton, "Spectral dynamics", "spectral", false,
      "Use linear-phase spectral filtering for this band with reported host latency. Dynamics must be enabled for "
      "signal-dependent correction." },
    { &CadraEditor::spectralTiltButton, "Spectral tilt", "spectralTilt", false,
      "Apply +3 dB/octave around 1 kHz to the spectral trigger only. Does not tilt the output or analyzer." },
    { &CadraEditor::timingPercentButton, "Timing units", "timingPercent", false,
      "Show attack/release speed as percentages. 50% uses the band's automatic timing, lower is faster and higher is "
      "slower. Turn off for stored milliseconds." },
    { &CadraEditor::receiveMidiButton, "Receive MIDI", "receiveMidi", true,
      "Receive MIDI controllers. Right-click a control and choose MIDI Learn to assign one. Learned assignments take "
      "priority; otherwise CC7 output, CC10 pan and CC16-20 frequency/gain/Q/threshold/range follow the selected band." },
    { &CadraEditor::saturationButton, "Saturation", "saturation", true,
      "Optional original soft saturation with 4x oversampling. Off keeps Clean. Enabling adds host-reported latency "
      "until playback is prepared again." },
};

// Decides which shapes get working dynamics controls. The tilt shelf is not among them although
// its gain can be edited, so the gain knob tests for that shape separately.
bool takesDynamics (int shape) noexcept
{
    return shape == cadra::shapeBell || shape == cadra::shapeLowShelf || shape == cadra::shapeHighShelf
        || shape == cadra::shapeFlatTilt;
}

// Lowest slope in dB/oct that the slider offers for a shape; the upper end is 96 for every shape.
// Only bell and notch start above 6, which also decides whether one item of the slope box can be
// chosen.
double slopeMinimum (int shape) noexcept
{
    if (shape == cadra::shapeBell || shape == cadra::shapeNotch)
        return 12.0;
    if (shape == cadra::shapeLowCut || shape == cadra::shapeHighCut || shape == cadra::shapeBandPass)
        return 0.0;
    return 6.0;
}

// Reads the id the box stores, without looking the item up in its menu. Item ids here start at 1
// and 0 means no selection, so callers subtract 1 to get a band index or a choice value.
int shownId (juce::ComboBox& box) { return (int) box.getSelectedIdAsValue().getValue(); }
} // namespace

// Meant to run once per editor, since a second run would append the same items to the boxes again.
// Order matters within it: where a handler is assigned twice, the later assignment is the one that
// stays.
void CadraEditor::configurePrecisionControls()
{
    bandSelectBox.setName ("Band selection");
    bandSelectBox.setComponentID ("band.selection");
    for (int b = 1; b <= CadraProcessor::numBands; ++b)
        bandSelectBox.addItem ("Band " + juce::String (b), b);
    bandSelectBox.onChange = [this]
    {
        // The chosen band becomes the focused and only selected one.
        if (! updatingControls)
            setSelected (shownId (bandSelectBox) - 1, false);
    };

    sectionBox.setName ("Control section");
    sectionBox.setComponentID ("band.sections");
    // These items get ids 1 to 5, and updateControlSection compares against those numbers, so a
    // change of order here must be made there too.
    sectionBox.addItemList ({ "Band / Routing", "Dynamics", "Side-chain", "Spectral", "Output / MIDI" }, 1);
    sectionBox.setSelectedId (1, juce::dontSendNotification);
    sectionBox.onChange = [this]
    {
        // Open edits are closed before the page changes, while the controls they belong to are
        // still showing.
        closeEditingGestures();
        updateControlSection();
        repaintChangedRegions (false);
    };

    speakersBox.setName ("Speakers");
    speakersBox.addItemList (CadraProcessor::speakerNames(), 1);
    speakersBox.onChange = [this]
    {
        // The second speaker item has id 2 and is stored as 1.0. The last argument makes the write
        // an undo step of its own.
        if (! updatingControls)
            processor.setValue (CadraProcessor::bandId (selectedBand, "speakers"), (float) (shownId (speakersBox) - 1), true);
        repaintChangedRegions (false);
    };
    outputPanModeBox.setName ("Output pan mode");
    outputPanModeBox.addItemList ({ "Left / Right", "Mid / Side" }, 1);
    outputPanModeBox.onChange = [this]
    {
        if (! updatingControls)
            processor.setValue ("outputPanMode", (float) (shownId (outputPanModeBox) - 1), true);
    };
    soundModelBox.setName ("Sound model");
    soundModelBox.addItemList ({ "Legacy 0.5", "Revised 1" }, 1);
    soundModelBox.setTooltip ("Legacy preserves existing sessions. Revised uses independent original-input detectors. "
                              "Reference calibration is pending.");
    soundModelBox.onChange = [this]
    {
        if (! updatingControls)
            processor.setValue ("dspModel", (float) (shownId (soundModelBox) - 1), true);
    };

    for (auto* c : std::initializer_list<juce::Component*> { &bandSelectBox, &sectionBox, &speakersBox,
                                                             &outputPanModeBox, &soundModelBox })
        addAndMakeVisible (c);

    for (const auto& t : kToggles)
    {
        auto& b = this->*t.button;
        addAndMakeVisible (b);
        b.setName (t.name);
        b.setComponentID (juce::String (t.global ? "global." : "band.") + t.key);
        // The button flips before onClick runs, so the handlers read getToggleState() as the state
        // the user asked for.
        b.setClickingTogglesState (true);
        b.setTooltip (t.tooltip);
        b.onClick = [this, &b, key = t.key, global = t.global] { precisionToggleClicked (b, key, global); };
    }

    addAndMakeVisible (compressorButton);
    compressorButton.setName ("Four-band compressor");
    // A click must not flip this button: its lit state follows whether the window is wanted or the
    // compression is on, and syncCompressorWindow sets it.
    compressorButton.setClickingTogglesState (false);
    compressorButton.setTooltip ("Open the four-band compressor window. Enable individual bands inside.");

    // These two replace the shared handler from the loop above, because one click has to write
    // several parameters as one undo step. Assigned before the loop, they would be overwritten.
    usedButton.onClick = [this] { useBandSlotClicked(); };
    spectralButton.onClick = [this] { spectralClicked(); };

    configureKnob (detectorLowSlider, "Side-chain low frequency", 10.0, 30000.0, 0.01, " Hz", 10.0);
    configureKnob (detectorHighSlider, "Side-chain high frequency", 10.0, 30000.0, 0.01, " Hz", 20000.0);
    configureKnob (densitySlider, "Spectral density", 0.0, 1.0, 0.001, {}, 0.5);
    configureKnob (outputPanSlider, "Output pan", -1.0, 1.0, 0.001, {}, 0.0);
    configureKnob (driveSlider, "Saturation drive", 0.0, 1.0, 0.001, {}, 0.5);
    driveSlider.setComponentID ("global.saturationDrive");
    driveSlider.setTooltip ("Drive 0 to 100%. Signal level affects distortion. Output trim follows saturation. "
                            "Shift-drag for fine adjustment.");
    configureKnob (slopeSlider, "Slope", 0.0, 96.0, 0.1, " dB/oct", 12.0);
    configureKnob (attackSpeedKnob, "Attack speed", 0.0, 1.0, 0.001, {}, 0.5);
    configureKnob (releaseSpeedKnob, "Release speed", 0.0, 1.0, 0.001, {}, 0.5);

    for (auto* s : { &detectorLowSlider, &detectorHighSlider, &densitySlider, &outputPanSlider, &slopeSlider })
        s->setSliderStyle (juce::Slider::LinearHorizontal);
    // Drive is in this list but not in the one above, so it gets the text box on the right and
    // keeps the style configureKnob gave it.
    for (auto* s : { &detectorLowSlider, &detectorHighSlider, &densitySlider, &outputPanSlider, &slopeSlider, &driveSlider })
        s->setTextBoxStyle (juce::Slider::TextBoxRight, false, 100, 24);
    // The skew is worked out from the current range, so this must follow configureKnob. On a
    // linear track 1 kHz would sit at about 3% of the travel, (1000 - 10) / 29990; now it sits in
    // the middle.
    detectorLowSlider.setSkewFactorFromMidPoint (1000.0);
    detectorHighSlider.setSkewFactorFromMidPoint (1000.0);

    for (auto* s : { &gainScaleSlider, &densitySlider, &attackSpeedKnob, &releaseSpeedKnob, &driveSlider })
        cadra::ui::usePercentText (*s);
    cadra::ui::usePanText (outputPanSlider);

    bindKnob (detectorLowSlider, "detectorLow");
    bindKnob (detectorHighSlider, "detectorHigh");
    bindKnob (densitySlider, "spectralDensity");
    bindKnob (attackSpeedKnob, "attackSpeed");
    bindKnob (releaseSpeedKnob, "releaseSpeed");
    bindKnob (slopeSlider, "slopeValue");

    // Set after bindKnob so that this handler is the one that remains. It runs at the press, so
    // even a click that does not move the slider makes the slope free.
    slopeSlider.onDragStart = [this]
    {
        // A dragged slope is a free slope: "slopeFree" joins the knob gesture and its undo step. Its
        // host gesture begins on the parameter itself, since the processor's own gesture start would
        // close the step the knob gesture just opened; finishing the knob gesture ends it.
        beginParameterGesture (CadraProcessor::bandId (selectedBand, "slopeValue"));
        const auto freeId = CadraProcessor::bandId (selectedBand, "slopeFree");
        if (auto* parameter = processor.parameters.getParameter (freeId))
        {
            parameter->beginChangeGesture();
            // Listed only when the host gesture really began, which keeps each begin paired with
            // one end.
            knobGestureIds.push_back (freeId);
        }
        processor.setValue (freeId, 1.0f, false);
    };
    slopeSlider.onValueChange = [this] { slopeSliderChanged(); };
    // These two ids belong to the whole plug-in, not to a band, so they get their own gesture
    // handlers in place of bindKnob.
    for (auto [slider, id] : { std::pair<LearnableSlider*, const char*> { &outputPanSlider, "outputPan" },
                               { &driveSlider, "saturationDrive" } })
    {
        slider->onDragStart = [this, id = juce::String (id)] { beginParameterGesture (id); };
        slider->onDragEnd = [this] { finishParameterGesture(); };
    }
    outputPanSlider.onValueChange = [this]
    {
        if (! updatingControls)
            sliderWrite ("outputPan", outputPanSlider.getValue());
    };
    driveSlider.onValueChange = [this]
    {
        if (! updatingControls)
            sliderWrite ("saturationDrive", driveSlider.getValue());
    };

    for (auto* c : std::initializer_list<juce::Component*> { &detectorLowSlider, &detectorHighSlider, &speakersBox,
                                                             &slopeSlider, &attackSpeedKnob, &releaseSpeedKnob,
                                                             &outputPanModeBox, &outputPanSlider, &densitySlider })
        c->setComponentID ("band.precision");
    densitySlider.setTooltip ("Higher density keeps spectral correction narrow. Lower density spreads correction over "
                              "a wider frequency area. Shift-drag for fine adjustment.");

    addAndMakeVisible (assignmentsButton);
    assignmentsButton.setName ("MIDI assignments");
    assignmentsButton.setTooltip ("List learned MIDI controllers. Forget one or clear all.");
    assignmentsButton.onClick = [this] { cadra::midiui::showAssignmentsMenu (processor, assignmentsButton); };

    gainScaleSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 65, 22);
    gainScaleSlider.setTooltip ("Scale static band gain. 100% equals the original 1.0 multiplier. Shift-drag for fine "
                                "adjustment.");
}

void CadraEditor::precisionToggleClicked (juce::Button& button, const char* key, bool global)
{
    closeEditingGestures();
    const auto id = global ? juce::String (key) : CadraProcessor::bandId (selectedBand, key);
    processor.setValue (id, button.getToggleState() ? 1.0f : 0.0f, true);
    refresh();
}

void CadraEditor::useBandSlotClicked()
{
    closeEditingGestures();
    const bool on = usedButton.getToggleState();
    // Opens a named step that the writes below join by passing false. The unnamed call at the end
    // closes it, so a later joined write cannot land in this step.
    processor.beginUndoStep ("Use band slot");
    processor.setValue (CadraProcessor::bandId (selectedBand, "used"), on ? 1.0f : 0.0f, false);
    // Switching a slot off clears its "enabled" through the write rules.
    if (on)
        processor.setValue (CadraProcessor::bandId (selectedBand, "enabled"), 1.0f, false);
    processor.beginUndoStep();
    refresh();
}

// Switching on writes five parameters that a single undo takes back. Switching off writes only
// "spectral" here and does not restore what the other four were before.
void CadraEditor::spectralClicked()
{
    closeEditingGestures();
    const bool on = spectralButton.getToggleState();
    processor.beginUndoStep ("Spectral dynamics");
    processor.setValue (CadraProcessor::bandId (selectedBand, "spectral"), on ? 1.0f : 0.0f, false);
    // A spectral band works only as a used, enabled dynamic band with the trigger tilt on.
    if (on)
        for (const char* key : { "used", "enabled", "dynamic", "spectralTilt" })
            processor.setValue (CadraProcessor::bandId (selectedBand, key), 1.0f, false);
    processor.beginUndoStep();
    refresh();
}

// Handles both a drag, whose undo step is already open, and a lone change, which needs one of its
// own.
void CadraEditor::slopeSliderChanged()
{
    if (! updatingControls)
    {
        // A slope value is always a free slope.
        const auto freeId = CadraProcessor::bandId (selectedBand, "slopeFree");
        const auto valueId = CadraProcessor::bandId (selectedBand, "slopeValue");
        if (knobGestureActive)
        {
            processor.setValue (freeId, 1.0f, false);
            applyParameterValue ("slopeValue", slopeSlider.getValue());
        }
        else
        {
            // A typed value or a step without a drag: one "Set slope" step with gestures on both ids.
            std::vector<juce::String> open;
            beginCapturedGestures (open, { freeId, valueId }, "Set slope");
            processor.setValue (freeId, 1.0f, false);
            processor.setValue (valueId, (float) slopeSlider.getValue(), false);
            endCapturedGestures (open);
        }
    }
    // The graph's look holds no slope for its nodes, so a new slope is noticed through the count
    // of curve rebuilds.
    repaintChangedRegions (false);
}

void CadraEditor::sliderWrite (const juce::String& id, double value)
{
    // Inside a drag the write joins the knob gesture's step; otherwise it is a step of its own.
    processor.setValue (id, (float) value, ! knobGestureActive);
}

// Sets visibility from the page and enablement from the band, independently. Controls on hidden
// pages are enabled or disabled as well, so they are already right when their page opens.
void CadraEditor::updateControlSection()
{
    const int page = shownId (sectionBox);
    // One copy is used throughout, so that the flags below all describe the same state of the
    // band.
    const cadra::Band band = processor.band (selectedBand);
    const bool D = takesDynamics (band.shape), Y = band.dynamic, A = band.dynamicAuto, S = band.spectral;
    // These come from the buttons and not from the band, so the buttons must be up to date before
    // this runs.
    const bool F = cutoffsButton.getToggleState(), T = timingPercentButton.getToggleState();

    const auto show = [] (std::initializer_list<juce::Component*> controls, bool visible)
    {
        for (auto* c : controls)
            c->setVisible (visible);
    };
    show ({ &shapeBox, &routingBox, &slopeBox, &slopeSlider, &speakersBox }, page == 1);
    show ({ &dynamicButton, &dynamicAutoButton, &thresholdAutoButton, &timingPercentButton, &thresholdKnob, &rangeKnob },
          page == 2);
    // Milliseconds and percentages have separate knobs, and the timing button decides which pair
    // page 2 shows.
    show ({ &attackKnob, &releaseKnob }, page == 2 && ! T);
    show ({ &attackSpeedKnob, &releaseSpeedKnob }, page == 2 && T);
    show ({ &detectorModeBox, &cutoffsButton, &externalButton }, page == 3);
    show ({ &detectorLowSlider, &detectorHighSlider }, page == 3 && F);
    show ({ &detectorFrequencySlider, &detectorQSlider }, page == 3 && ! F);
    show ({ &spectralButton, &densitySlider, &spectralTiltButton }, page == 4);
    show ({ &outputPanModeBox, &outputPanSlider, &receiveMidiButton, &assignmentsButton, &soundModelBox }, page == 5);

    const auto enable = [] (std::initializer_list<juce::Component*> controls, bool enabled)
    {
        for (auto* c : controls)
            c->setEnabled (enabled);
    };
    const bool custom = shownId (detectorModeBox) == 3;
    dynamicButton.setEnabled (D);
    // With automatic dynamics on, a dynamic bell keeps threshold and range editable, while the
    // timing controls and automatic threshold below are disabled.
    enable ({ &dynamicAutoButton, &thresholdKnob, &rangeKnob, &cutoffsButton }, D && Y);
    enable ({ &thresholdAutoButton, &timingPercentButton, &attackKnob, &releaseKnob, &attackSpeedKnob, &releaseSpeedKnob },
            D && Y && ! A);
    enable ({ &detectorLowSlider, &detectorHighSlider }, D && Y && F);
    // Free cutoffs take the place of the detector mode, so the mode box is disabled while they are
    // on. Frequency and Q additionally need the mode with id 3.
    detectorModeBox.setEnabled (D && Y && ! F);
    enable ({ &detectorFrequencySlider, &detectorQSlider }, D && Y && ! F && custom);
    // A low cut cannot be made spectral, but one that already is keeps the button enabled so that
    // it can be switched off.
    spectralButton.setEnabled (S || D);
    enable ({ &densitySlider, &spectralTiltButton }, S && D && Y);

    const auto* bus = processor.getBus (false, 0);
    // Panning needs exactly two output channels; mono, wider layouts and a missing bus disable it.
    const bool stereo = bus != nullptr && bus->getNumberOfChannels() == 2;
    enable ({ &outputPanModeBox, &outputPanSlider }, stereo);

    enable ({ &frequencyKnob, &qKnob }, band.used);
    gainKnob.setEnabled (band.used && (D || band.shape == cadra::shapeTiltShelf));

    int used = 0;
    for (int b = 0; b < CadraProcessor::numBands; ++b)
        used += processor.band (b).used ? 1 : 0;
    addBandButton.setEnabled (used < CadraProcessor::numBands);

    const double minimum = slopeMinimum (band.shape);
    if (slopeSlider.getMinimum() != minimum || slopeSlider.getMaximum() != 96.0 || slopeSlider.getInterval() != 0.1)
    {
        // Runs only when the range differs. A slider still starting at 12 shows a 6 dB/oct cut as
        // 12, and widening it to 0 does not bring the 6 back, hence the second write. A slope that
        // is not finite is not written.
        slopeSlider.setRange (minimum, 96.0, 0.1);
        // The old range may have clamped the band's slope; show its own value again.
        if (std::isfinite (band.slope))
            slopeSlider.setValue (band.slope, juce::dontSendNotification);
    }
    // The item's state is remembered: asking the box walks its menu, which allocates.
    if (minimum != slopeMinimumShown)
    {
        slopeMinimumShown = minimum;
        // Bell and notch, with a minimum of 12, disable this item; minimums of 0 and 6 leave it
        // available.
        slopeBox.setItemEnabled (6, minimum <= 6.0);
    }
}

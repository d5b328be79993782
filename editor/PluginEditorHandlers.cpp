/*
 * Connects the editor's boxes, buttons and sliders to callbacks that write values through the
 * processor or change what the editor itself shows, then redraw what was affected. Band handlers
 * read selectedBand when they run, so one set of controls serves whichever band is selected.
 * Handlers that test updatingControls return without writing while it is set, so values the editor
 * puts into its own controls do not come back as user edits. The output, gain scale and threshold
 * sliders open a parameter gesture when a drag starts, write through sliderWrite during it and
 * close it when the drag ends.
 */
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

namespace
{
// Reads the id held in the box's Value. JUCE's getSelectedId() differs: it gives 0 when the shown
// text no longer matches the chosen item.
int shownId (juce::ComboBox& box) { return (int) box.getSelectedIdAsValue().getValue(); }

float state (juce::Button& b) { return b.getToggleState() ? 1.0f : 0.0f; }
} // namespace

void CadraEditor::setUpControlHandlers()
{
    viewBox.onChange = [this] { viewChanged(); };
    rangeBox.onChange = [this]
    {
        static constexpr float kRanges[] = { 12.0f, 12.0f, 3.0f, 6.0f, 12.0f, 30.0f };
        // The item id indexes the table directly: id 1 is automatic and starts from 12 dB, id 3
        // gives 6 dB and id 5 gives 30 dB. Entry 0 covers a box with nothing selected, and the
        // clamp keeps any other id inside the six entries.
        const int id = shownId (rangeBox);
        autoRange = id == 1;
        graphRangeDb = kRanges[juce::jlimit (0, 5, id)];
        responseDirty = true;
        // The graph alone shows the range; its paint refits the curves.
        repaint (graphRegion());
    };
    shapeBox.onChange = [this]
    {
        if (updatingControls)
            return;
        // JUCE reserves id 0 for no selection, so items count from 1 while the stored choice
        // counts from 0: id 3 is written as 2.0.
        processor.setValue (CadraProcessor::bandId (selectedBand, "shape"), (float) (shownId (shapeBox) - 1), true);
        refresh();
    };
    routingBox.onChange = [this] { setSelectedRouting (shownId (routingBox)); };
    slopeBox.onChange = [this] { slopeChosen(); };
    detectorModeBox.onChange = [this]
    {
        if (updatingControls)
            return;
        processor.setValue (CadraProcessor::bandId (selectedBand, "detectorMode"), (float) (shownId (detectorModeBox) - 1), true);
        updateControls();
    };
    toolBox.onChange = [this] { toolChanged(); };

    enabledButton.onClick = [this] { processor.setValue (CadraProcessor::bandId (selectedBand, "enabled"), state (enabledButton), true); };
    soloButton.onClick = [this] { processor.soloBand.exchange (soloButton.getToggleState() ? selectedBand : -1); };
    removeButton.onClick = [this]
    {
        // Solo is dropped before the removal, so it cannot go on naming a band that has gone; -1
        // stands for no solo.
        processor.soloBand.exchange (-1);
        processor.removeBand (selectedBand);
        refresh();
    };
    dynamicButton.onClick = [this]
    {
        processor.setValue (CadraProcessor::bandId (selectedBand, "dynamic"), state (dynamicButton), true);
        updateControls();
    };
    externalButton.onClick = [this] { processor.setValue (CadraProcessor::bandId (selectedBand, "external"), state (externalButton), true); };
    polarityButton.onClick = [this] { processor.setValue ("invert", state (polarityButton), true); };
    autoGainButton.onClick = [this] { processor.setValue ("autoGain", state (autoGainButton), true); };
    freezeButton.onClick = [this]
    {
        // An analyser setting: stored with the state, never an undo step.
        auto settings = processor.analyzerSettings();
        // Only freeze changes in the settings just read, so the others are stored back as they
        // were.
        settings.freeze = freezeButton.getToggleState();
        processor.setAnalyzerSettings (settings, true);
    };
    pianoButton.onClick = [this] { repaintChangedRegions (false); };
    // Later edits read Snap's state; a gesture in progress ends now.
    snapButton.onClick = [this] { closeEditingGestures(); };

    outputSlider.onValueChange = [this]
    {
        if (! updatingControls)
            sliderWrite ("output", outputSlider.getValue());
    };
    gainScaleSlider.onValueChange = [this]
    {
        if (! updatingControls)
            sliderWrite ("gainScale", gainScaleSlider.getValue());
    };
    thresholdKnob.onValueChange = [this] { thresholdChanged(); };

    outputSlider.onDragStart = [this] { beginParameterGesture ("output"); };
    gainScaleSlider.onDragStart = [this] { beginParameterGesture ("gainScale"); };
    thresholdKnob.onDragStart = [this] { beginParameterGesture (thresholdTarget()); };
    for (auto* s : { &outputSlider, &gainScaleSlider, &thresholdKnob })
        s->onDragEnd = [this] { finishParameterGesture(); };
}

juce::String CadraEditor::thresholdTarget() const
{
    // With automatic threshold or dynamics the knob sets the offset to the tracked threshold.
    const auto band = processor.band (selectedBand);
    // Either flag is enough: with dynamicAuto off and thresholdAuto on the id is the offset's, and
    // only with both off is it the plain threshold's.
    return CadraProcessor::bandId (selectedBand, band.dynamicAuto || band.thresholdAuto ? "thresholdOffset" : "threshold");
}

void CadraEditor::thresholdChanged()
{
    if (! updatingControls)
    {
        // A drag keeps writing the id it began on, even if the automatic flags change meanwhile.
        const auto target = knobGestureActive ? knobGestureId : thresholdTarget();
        sliderWrite (target, thresholdKnob.getValue());
    }
    // As any knob: it repaints itself; the curves and whatever else the value moved.
    repaintChangedRegions (true);
}

void CadraEditor::viewChanged()
{
    clearNodeReadout();
    closeEditingGestures();
    marqueeActive = false;
    sketchActive = false;
    sketchPoints.clear();
    mouseInside = false;
    statusText.clear();

    spectrogram.clear();
    spectrogramImage.clear (spectrogramImage.getBounds(), juce::Colours::black);
    spectrogramPushedAt = 0.0;

    // View id 2 disables the tool, piano and range controls; any other id, 0 included, counts as
    // the spectrum view.
    const bool spectrum = shownId (viewBox) != 2;
    toolBox.setEnabled (spectrum);
    pianoButton.setEnabled (spectrum);
    rangeBox.setEnabled (spectrum);
    repaintChangedRegions (true);
}

void CadraEditor::toolChanged()
{
    // Gestures close before toolMode changes, so a drag begun with one tool ends before the next
    // takes over.
    closeEditingGestures();
    toolMode = shownId (toolBox);
    mouseInside = false;
    sketchPoints.clear();
    marqueeActive = false;
    sketchActive = false;
    statusText = toolMode == 2   ? "Draw to replace EQ bands. One Undo restores the previous EQ."
                 : toolMode == 3 ? "Click a measured spectrum peak, then drag to adjust it."
                                 : "Shift-click or drag empty graph space to select bands.";
    repaintChangedRegions (true);
}

void CadraEditor::slopeChosen()
{
    if (updatingControls)
        return;
    // Any open gesture ends first, so its edits stay apart from the named step. Both writes then
    // fall between the two beginUndoStep calls, which keeps slopeFree and slopeValue together and
    // later edits out.
    closeEditingGestures();
    processor.beginUndoStep ("Set band slope");
    processor.setValue (CadraProcessor::bandId (selectedBand, "slopeFree"), 1.0f, false);
    processor.setValue (CadraProcessor::bandId (selectedBand, "slopeValue"), (float) shownId (slopeBox), false);
    processor.beginUndoStep();
    updateControls();
}

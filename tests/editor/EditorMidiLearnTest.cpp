/*
 * Checks which editor controls can be bound to a MIDI controller and under which parameter id. The
 * editor's midiLearnOutline maps a control to an id, and the processor arms that id and catches
 * the next controller event in its audio block. Controls of a band take their id from
 * selectedBand, so that field has to be set before the outline is asked. The tests cover the bound
 * controls, those that stay unbound, and an editor destroyed after its learn has met a controller.
 */
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace harlune::test;

namespace
{
using EditorMidiLearn = EditorFixture;

TEST_F (EditorMidiLearn, FortyTwoControlsLearnTheirIdsAndBandControlsFollowTheFocusedBand)
{
    auto& e = *editor;
    const struct
    {
        juce::Component* control;
        const char* id;
        // True when the id is a field that exists once per band and needs bandId() to become a
        // full parameter id; false when the id is already complete.
        bool bandField;
    } rows[] = {
        { &e.frequencyKnob, "frequency", true },       { &e.gainKnob, "gain", true },
        { &e.qKnob, "q", true },                       { &e.thresholdKnob, "threshold", true },
        { &e.rangeKnob, "range", true },               { &e.attackKnob, "attack", true },
        { &e.releaseKnob, "release", true },           { &e.detectorFrequencySlider, "detectorFrequency", true },
        { &e.detectorQSlider, "detectorQ", true },     { &e.detectorLowSlider, "detectorLow", true },
        { &e.detectorHighSlider, "detectorHigh", true }, { &e.densitySlider, "spectralDensity", true },
        { &e.attackSpeedKnob, "attackSpeed", true },   { &e.releaseSpeedKnob, "releaseSpeed", true },
        { &e.slopeSlider, "slopeValue", true },        { &e.slopeBox, "slopeValue", true },
        { &e.shapeBox, "shape", true },                { &e.routingBox, "routing", true },
        { &e.detectorModeBox, "detectorMode", true },  { &e.speakersBox, "speakers", true },
        { &e.enabledButton, "enabled", true },         { &e.dynamicButton, "dynamic", true },
        { &e.externalButton, "external", true },       { &e.usedButton, "used", true },
        { &e.dynamicAutoButton, "dynamicAuto", true }, { &e.thresholdAutoButton, "thresholdAuto", true },
        { &e.cutoffsButton, "detectorCutoffs", true }, { &e.spectralButton, "spectral", true },
        { &e.spectralTiltButton, "spectralTilt", true }, { &e.timingPercentButton, "timingPercent", true },
        { &e.outputSlider, "output", false },          { &e.gainScaleSlider, "gainScale", false },
        { &e.outputPanSlider, "outputPan", false },    { &e.driveSlider, "saturationDrive", false },
        { &e.bypassButton, "bypass", false },          { &e.polarityButton, "invert", false },
        { &e.autoGainButton, "autoGain", false },      { &e.receiveMidiButton, "receiveMidi", false },
        { &e.saturationButton, "saturation", false },  { &e.outputPanModeBox, "outputPanMode", false },
        { &e.soundModelBox, "dspModel", false },       { &e.processingModeBox, "processingMode", false },
    };
    // The array takes its size from its rows, so a row lost in an edit would shrink the coverage
    // silently without this count. The 42 rows hold 41 different ids, because slopeSlider and
    // slopeBox both bind to slopeValue.
    ASSERT_EQ (std::size (rows), 42u);

    // 0 and 23 are the first and last of the 24 band slots. Each pass moves to another band, so an
    // id kept from the pass before would fail.
    for (int band : { 3, 0, 23 })
    {
        // No tick follows, so the outline must work out the id from selectedBand at the moment it
        // is asked.
        e.selectedBand = band;
        for (const auto& row : rows)
        {
            // With band 3 the gain row expects bandId (3, "gain"), while the output row expects
            // plain "output" in all three passes.
            const auto expected = row.bandField ? CadraProcessor::bandId (band, row.id) : juce::String (row.id);
            EXPECT_EQ (e.midiLearnOutline.boundId (*row.control), expected) << row.id << " band " << band;
            // Every id is one the processor can learn.
            EXPECT_TRUE (processor->beginMidiLearn (expected)) << expected;
        }
    }
    // Each beginMidiLearn above replaced the one before without a cancel, so the last row's learn
    // is still armed here.
    processor->cancelMidiLearn();

    // The band controls arm the field of whichever band is selected: the learned controller then
    // drives the band selected when it moves.
    e.selectedBand = 3;
    ASSERT_TRUE (processor->beginMidiLearn (e.midiLearnOutline.boundId (e.gainKnob)));
    EXPECT_TRUE (processor->midiLearnArmedFor (CadraProcessor::bandId (3, "gain")));
    // The way back from the armed id to its control; gain appears in just one row, so the answer
    // is unambiguous.
    EXPECT_EQ (e.midiLearnOutline.armedComponent(), &e.gainKnob);
    processor->cancelMidiLearn();
}

TEST_F (EditorMidiLearn, ViewAndCommandControlsStayPlain)
{
    auto& e = *editor;
    for (auto* box : { &e.viewBox, &e.rangeBox, &e.toolBox, &e.sectionBox, &e.bandSelectBox })
    {
        EXPECT_FALSE (static_cast<bool> (box->hook));
        EXPECT_TRUE (e.midiLearnOutline.boundId (*box).isEmpty());
    }
    for (auto* button : { &e.undoButton, &e.redoButton, &e.compareButton, &e.resetButton, &e.saveButton, &e.loadButton,
                          &e.helpButton, &e.addBandButton, &e.consoleButton, &e.presetsButton, &e.analyzerButton,
                          &e.soloButton, &e.removeButton, &e.freezeButton, &e.pianoButton, &e.snapButton,
                          &e.compressorButton, &e.smoothingButton })
        EXPECT_FALSE (static_cast<bool> (button->hook)) << button->getButtonText();
    EXPECT_TRUE (e.midiLearnOutline.boundId (e.assignmentsButton).isEmpty());
    EXPECT_TRUE (e.midiLearnOutline.boundId (e.copyButton).isEmpty());
}

TEST_F (EditorMidiLearn, ClosingTheEditorFinishesItsLearnAndKeepsACaughtController)
{
    editor->selectedBand = 2;
    ASSERT_TRUE (processor->beginMidiLearn (editor->midiLearnOutline.boundId (editor->qKnob)));
    processor->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    // Channel 2, controller 33, value 64, at the first sample of the block. It can only be caught
    // because the learn was armed before processBlock runs.
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 33, 64), 0);
    processor->processBlock (buffer, midi);
    // Destroys the editor while the processor lives on, so what follows is read from the processor
    // alone.
    editor.reset();
    EXPECT_FALSE (processor->midiLearnArmed());
    // Learned with band 2 selected but read through band 0: the assignment belongs to the q field,
    // not to one band.
    EXPECT_EQ (processor->midiAssignmentText (CadraProcessor::bandId (0, "q")), "Ch 2 CC33");
    processor->releaseResources();
}
} // namespace

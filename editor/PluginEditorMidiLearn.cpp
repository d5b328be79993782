/*
 * Pairs each learnable control with a small function that returns a parameter id, and hands both
 * to midiLearnOutline. Band controls get a function that builds the id from selectedBand, and
 * global controls get one that returns the same id each time.
 */
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

// Which editor controls can be learned to a MIDI controller, and the id each one learns. Band
// controls build their id from the band focused when the menu opens, so one learned controller
// drives whichever band is selected when it moves.
void CadraEditor::configureMidiLearn()
{
    // The outer lambda runs once per attach and the inner one whenever an id is asked for, so
    // selectedBand is read at that later moment: the same function names band 3's gain while band
    // 3 is selected and band 7's after a switch. The key is copied into a juce::String, so the
    // inner lambda holds its own text. It also captures this, so it must not be called once the
    // editor is gone.
    auto bandField = [this] (const char* key)
    {
        return [this, key = juce::String (key)] { return CadraProcessor::bandId (selectedBand, key); };
    };
    // Captures no editor state: the id is stored in the function and a copy is returned on each
    // call.
    auto fixed = [] (const char* id) { return [id = juce::String (id)] { return id; }; };

    auto& o = midiLearnOutline;
    o.attach (frequencyKnob, bandField ("frequency"));
    o.attach (gainKnob, bandField ("gain"));
    o.attach (qKnob, bandField ("q"));
    o.attach (thresholdKnob, bandField ("threshold"));
    o.attach (rangeKnob, bandField ("range"));
    o.attach (attackKnob, bandField ("attack"));
    o.attach (releaseKnob, bandField ("release"));
    o.attach (detectorFrequencySlider, bandField ("detectorFrequency"));
    o.attach (detectorQSlider, bandField ("detectorQ"));
    o.attach (detectorLowSlider, bandField ("detectorLow"));
    o.attach (detectorHighSlider, bandField ("detectorHigh"));
    o.attach (densitySlider, bandField ("spectralDensity"));
    o.attach (attackSpeedKnob, bandField ("attackSpeed"));
    o.attach (releaseSpeedKnob, bandField ("releaseSpeed"));
    // The slope slider and the slope box share one id, so learning from either control addresses
    // the same parameter.
    o.attach (slopeSlider, bandField ("slopeValue"));
    o.attach (slopeBox, bandField ("slopeValue"));
    o.attach (shapeBox, bandField ("shape"));
    o.attach (routingBox, bandField ("routing"));
    o.attach (detectorModeBox, bandField ("detectorMode"));
    o.attach (speakersBox, bandField ("speakers"));
    o.attach (enabledButton, bandField ("enabled"));
    o.attach (dynamicButton, bandField ("dynamic"));
    o.attach (externalButton, bandField ("external"));
    o.attach (usedButton, bandField ("used"));
    o.attach (dynamicAutoButton, bandField ("dynamicAuto"));
    o.attach (thresholdAutoButton, bandField ("thresholdAuto"));
    o.attach (cutoffsButton, bandField ("detectorCutoffs"));
    o.attach (spectralButton, bandField ("spectral"));
    o.attach (spectralTiltButton, bandField ("spectralTilt"));
    o.attach (timingPercentButton, bandField ("timingPercent"));

    o.attach (outputSlider, fixed ("output"));
    o.attach (gainScaleSlider, fixed ("gainScale"));
    o.attach (outputPanSlider, fixed ("outputPan"));
    o.attach (driveSlider, fixed ("saturationDrive"));
    o.attach (bypassButton, fixed ("bypass"));
    o.attach (polarityButton, fixed ("invert"));
    o.attach (autoGainButton, fixed ("autoGain"));
    o.attach (receiveMidiButton, fixed ("receiveMidi"));
    o.attach (saturationButton, fixed ("saturation"));
    o.attach (outputPanModeBox, fixed ("outputPanMode"));
    o.attach (soundModelBox, fixed ("dspModel"));
    o.attach (processingModeBox, fixed ("processingMode"));
}

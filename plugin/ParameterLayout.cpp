/*
 * Builds the complete parameter list that the processor publishes to the host, along with the ids
 * and choice names used to address it. makeParameters walks the bands and the global controls in a
 * fixed order, appending each parameter to a Builder, then moves the lot into the JUCE layout. Ids
 * come from bandId and compId, so code that reads or writes a parameter must form the same string.
 * The order of the appends and the order of the choice names are both part of the contract with
 * hosts and saved sessions.
 */
#include "plugin/PluginProcessor.h"

#include <cmath>

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// The skew that puts `centre` in the middle of the normalised range, in single precision as the
// stored layout has always computed it.
float skewForCentre (float start, float end, float centre)
{
    // JUCE raises the linear proportion to the skew, so this solves proportion^skew = 0.5. For 10
    // to 30000 centred on 1000 the proportion is 990 / 29990 = 0.033, giving a skew of about
    // 0.203. The centre must lie strictly between start and end, since at either end the logarithm
    // is infinite or zero.
    return std::log (0.5f) / std::log ((centre - start) / (end - start));
}

juce::NormalisableRange<float> range (float start, float end, float interval, float skew = 1.0f)
{
    // The final false turns off symmetric skew, so the curve bends from the start of the range
    // instead of mirroring around its middle. A skew of 1 is linear.
    return juce::NormalisableRange<float> (start, end, interval, skew, false);
}

juce::NormalisableRange<float> centred (float start, float end, float interval, float centre)
{
    return range (start, end, interval, skewForCentre (start, end, centre));
}

// Collects owned parameters in call order. The version passed to each method becomes the
// ParameterID version hint, which Audio Unit hosts rely on to keep parameter order stable when a
// later release adds more, so a published parameter keeps its number.
struct Builder
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    void toggle (const juce::String& id, int version, const juce::String& name, bool defaultValue)
    {
        parameters.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, version }, name, defaultValue));
    }

    void choice (const juce::String& id, int version, const juce::String& name, const juce::StringArray& choices, int defaultIndex)
    {
        parameters.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, version }, name, choices, defaultIndex));
    }

    void number (const juce::String& id, int version, const juce::String& name, juce::NormalisableRange<float> r,
                 float defaultValue, const juce::String& label = {})
    {
        parameters.push_back (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, version }, name, r, defaultValue,
            juce::AudioParameterFloatAttributes().withLabel (label)));
    }
};

// Indices count from 0 in code but from 1 in names: band 0 gives "Band 1 Gain".
juce::String bandName (int band, const char* part) { return "Band " + juce::String (band + 1) + " " + part; }

juce::String compName (int band, const char* part) { return "Comp Band " + juce::String (band + 1) + " " + part; }

juce::String compId (int band, const char* key) { return "compBand" + juce::String (band + 1) + "_" + key; }

const juce::StringArray& detectorModeNames()
{
    static const juce::StringArray names { "Full", "Band", "Custom" };
    return names;
}
} // namespace

// Index 0 with "gain" gives "band1_gain". The string is the lookup key for every band parameter,
// so a change here or in a key must reach all users of it, including the fresh band table.
juce::String CadraProcessor::bandId (int bandIndex, const juce::String& key)
{
    return "band" + juce::String (bandIndex + 1) + "_" + key;
}

// A choice is held as an index into this list, so reordering changes what an existing value means.
// Even appending shifts the normalised value: index 9 of 10 names is 1.0, but of 11 names it would
// be 0.9.
const juce::StringArray& CadraProcessor::shapeNames()
{
    static const juce::StringArray names { "Bell", "Notch", "Low Shelf", "High Shelf", "Low Cut",
                                           "High Cut", "Band Pass", "Tilt Shelf", "Flat Tilt", "All Pass" };
    return names;
}

const juce::StringArray& CadraProcessor::routingNames()
{
    static const juce::StringArray names { "Stereo", "Left", "Right", "Mid", "Side" };
    return names;
}

const juce::StringArray& CadraProcessor::speakerNames()
{
    static const juce::StringArray names = []
    {
        juce::StringArray n { "All speakers", "All except LFE" };
        // Channels follow the two group entries, so choice 2 is channel 1 and choice 17 is channel
        // 16.
        for (int ch = 1; ch <= 16; ++ch)
            n.add ("Channel " + juce::String (ch));
        return n;
    }();
    return names;
}

uint32_t CadraProcessor::speakerMaskFor (int choice) const
{
    // The mask without LFE is loaded only for choice 1; other choices pass 0 in its place. The
    // overload receives plain values, so it never rereads the shared masks midway.
    return speakerMaskFor (choice, static_cast<uint32_t> (speakerMaskAll.load()),
                           choice == 1 ? static_cast<uint32_t> (speakerMaskNoLfe.load()) : 0u);
}

juce::AudioProcessorValueTreeState::ParameterLayout CadraProcessor::makeParameters()
{
    Builder p;

    // An interval of 0 means no snapping, so any frequency within the limits is kept as given.
    const auto frequencyRange = centred (10.0f, 30000.0f, 0.0f, 1000.0f);
    const auto qRange = centred (0.1f, 30.0f, 0.001f, 0.707f);
    const auto crossoverRange = centred (20.0f, 20000.0f, 0.0f, 1000.0f);

    // Parameters are only ever appended: each group below is one version of the state format, and
    // the position in this order is the host's parameter index.

    // Version 1.
    for (int b = 0; b < numBands; ++b)
    {
        // Version 1 holds 13 parameters per band, so gain, fifth in the group, has host index 13 *
        // b + 4: 4 for the first band, 17 for the second. Changing numBands or inserting a line
        // here would shift everything after it.
        p.toggle (bandId (b, "enabled"), 1, bandName (b, "Enabled"), false);
        p.choice (bandId (b, "shape"), 1, bandName (b, "Shape"), shapeNames(), 0);
        p.choice (bandId (b, "routing"), 1, bandName (b, "Routing"), routingNames(), 0);
        p.number (bandId (b, "frequency"), 1, bandName (b, "Frequency"), frequencyRange, 1000.0f, "Hz");
        p.number (bandId (b, "gain"), 1, bandName (b, "Gain"), range (-30.0f, 30.0f, 0.01f), 0.0f, "dB");
        p.number (bandId (b, "q"), 1, bandName (b, "Q"), qRange, 0.707f);
        // Snaps to multiples of 6, unlike slopeValue below, which moves in steps of 0.1 and
        // reaches down to 0. They are separate parameters, and addBand sets both to 12.
        p.number (bandId (b, "slope"), 1, bandName (b, "Cut Slope"), range (6.0f, 96.0f, 6.0f), 12.0f, "dB/oct");
        p.toggle (bandId (b, "dynamic"), 1, bandName (b, "Dynamic"), false);
        p.number (bandId (b, "threshold"), 1, bandName (b, "Threshold"), range (-90.0f, 0.0f, 0.1f), -24.0f, "dB");
        p.number (bandId (b, "range"), 1, bandName (b, "Dynamic Range"), range (-30.0f, 30.0f, 0.1f), -6.0f, "dB");
        // The default equals the centre, so the control starts at normalised 0.5; release on the
        // next line does the same.
        p.number (bandId (b, "attack"), 1, bandName (b, "Attack"), centred (0.1f, 500.0f, 0.1f, 10.0f), 10.0f, "ms");
        p.number (bandId (b, "release"), 1, bandName (b, "Release"), centred (5.0f, 5000.0f, 1.0f, 150.0f), 150.0f, "ms");
        p.toggle (bandId (b, "external"), 1, bandName (b, "External Trigger"), false);
    }
    p.number ("output", 1, "Output", range (-30.0f, 18.0f, 0.01f), 0.0f, "dB");
    p.number ("gainScale", 1, "Gain Scale", range (0.0f, 2.0f, 0.001f), 1.0f);
    p.toggle ("invert", 1, "Polarity Invert", false);
    p.toggle ("bypass", 1, "Bypass", false);

    // Version 2.
    for (int b = 0; b < numBands; ++b)
    {
        // Index 1 is "Band", the same mode addBand writes.
        p.choice (bandId (b, "detectorMode"), 2, bandName (b, "Detector Mode"), detectorModeNames(), 1);
        p.number (bandId (b, "detectorFrequency"), 2, bandName (b, "Detector Frequency"), frequencyRange, 1000.0f, "Hz");
        p.number (bandId (b, "detectorQ"), 2, bandName (b, "Detector Q"), qRange, 0.707f);
    }
    p.toggle ("autoGain", 2, "Auto Gain", false);

    // Version 3.
    for (int b = 0; b < numBands; ++b)
    {
        // False by default, so every slot starts out free for addBand to claim.
        p.toggle (bandId (b, "used"), 3, bandName (b, "Used"), false);
        p.toggle (bandId (b, "dynamicAuto"), 3, bandName (b, "Dynamics Auto"), false);
        p.toggle (bandId (b, "detectorCutoffs"), 3, bandName (b, "Free Sidechain"), false);
        p.number (bandId (b, "detectorLow"), 3, bandName (b, "Sidechain Low Frequency"), frequencyRange, 10.0f, "Hz");
        p.number (bandId (b, "detectorHigh"), 3, bandName (b, "Sidechain High Frequency"), frequencyRange, 20000.0f, "Hz");
        p.toggle (bandId (b, "spectral"), 3, bandName (b, "Spectral Dynamics"), false);
        p.number (bandId (b, "spectralDensity"), 3, bandName (b, "Spectral Density"), range (0.0f, 1.0f, 0.001f), 0.5f);
        p.toggle (bandId (b, "spectralTilt"), 3, bandName (b, "Spectral Tilt"), false);
        // The default 0 is all speakers, whereas addBand writes 1, all except LFE, so an untouched
        // slot and a freshly added band differ here.
        p.choice (bandId (b, "speakers"), 3, bandName (b, "Speakers"), speakerNames(), 0);
        p.toggle (bandId (b, "slopeFree"), 3, bandName (b, "Expanded Slope"), false);
        p.number (bandId (b, "slopeValue"), 3, bandName (b, "Slope"), range (0.0f, 96.0f, 0.1f), 12.0f);
        p.toggle (bandId (b, "timingPercent"), 3, bandName (b, "Relative Dynamics Timing"), false);
        p.number (bandId (b, "attackSpeed"), 3, bandName (b, "Attack Speed"), range (0.0f, 1.0f, 0.001f), 0.5f);
        p.number (bandId (b, "releaseSpeed"), 3, bandName (b, "Release Speed"), range (0.0f, 1.0f, 0.001f), 0.5f);
    }
    p.number ("outputPan", 3, "Output Pan", range (-1.0f, 1.0f, 0.0f), 0.0f);
    p.choice ("outputPanMode", 3, "Output Pan Mode", { "Left/Right", "Mid/Side" }, 0);
    p.toggle ("receiveMidi", 3, "Receive MIDI", false);

    // Version 4.
    for (int b = 0; b < numBands; ++b)
        p.toggle (bandId (b, "thresholdAuto"), 4, bandName (b, "Automatic Threshold"), false);
    p.choice ("dspModel", 4, "DSP Model", { "Legacy05", "Revised1" }, 0);

    // Version 5.
    p.toggle ("saturation", 5, "Saturation", false);
    p.number ("saturationDrive", 5, "Saturation Drive", range (0.0f, 1.0f, 0.001f), 0.5f);

    // Version 6.
    p.toggle ("compression", 6, "Compression", false);
    // The three crossovers share one range and only their defaults ascend, so the layout itself
    // does not keep them in order.
    p.number ("compCross1", 6, "Compressor Crossover 1", crossoverRange, 200.0f, "Hz");
    p.number ("compCross2", 6, "Compressor Crossover 2", crossoverRange, 2000.0f, "Hz");
    p.number ("compCross3", 6, "Compressor Crossover 3", crossoverRange, 8000.0f, "Hz");
    for (int n = 0; n < numCompressorBands; ++n)
    {
        // Compressor bands start enabled while the overall compression switch starts off.
        p.toggle (compId (n, "enabled"), 6, compName (n, "Enabled"), true);
        p.number (compId (n, "threshold"), 6, compName (n, "Threshold"), range (-60.0f, 0.0f, 0.1f), -24.0f, "dB");
        p.number (compId (n, "ratio"), 6, compName (n, "Ratio"), range (1.0f, 20.0f, 0.01f), 1.2f);
        p.number (compId (n, "attack"), 6, compName (n, "Attack"), centred (0.1f, 300.0f, 0.1f, 30.0f), 30.0f, "ms");
        p.number (compId (n, "release"), 6, compName (n, "Release"), centred (10.0f, 5000.0f, 1.0f, 150.0f), 150.0f, "ms");
        p.number (compId (n, "knee"), 6, compName (n, "Knee"), range (0.0f, 24.0f, 0.1f), 12.0f, "dB");
        p.number (compId (n, "makeup"), 6, compName (n, "Makeup"), range (-12.0f, 12.0f, 0.1f), 0.0f, "dB");
    }

    // Version 7.
    p.choice ("processingMode", 7, "Processing Mode", { "Zero Latency", "Natural Phase", "Linear Phase" }, 0);

    // Version 8.
    p.toggle ("smoothing", 8, "Musical Smoothing", false);
    // Depth runs from 0 to 100, while saturationDrive and spectralDensity run from 0 to 1, so the
    // same half setting is 50 here and 0.5 there.
    p.number ("smoothingDepth", 8, "Smoothing Depth", range (0.0f, 100.0f, 0.1f), 50.0f, "%");
    p.number ("smoothingSensitivity", 8, "Smoothing Sensitivity", range (-24.0f, 12.0f, 0.1f), 0.0f, "dB");
    p.number ("smoothingSharpness", 8, "Smoothing Sharpness", range (0.5f, 5.0f, 0.01f), 1.5f);
    p.number ("smoothingAttack", 8, "Smoothing Attack", range (0.5f, 50.0f, 0.1f), 5.0f, "ms");
    p.number ("smoothingRelease", 8, "Smoothing Release", range (10.0f, 500.0f, 1.0f), 80.0f, "ms");

    // Version 9.
    for (int b = 0; b < numBands; ++b)
        p.number (bandId (b, "thresholdOffset"), 9, bandName (b, "Automatic Threshold Offset"), range (-24.0f, 24.0f, 0.1f), 0.0f, "dB");

    // The parameters are held by unique_ptr and cannot be copied; the move iterators hand
    // ownership to the layout and leave only null pointers in the builder.
    return { std::make_move_iterator (p.parameters.begin()), std::make_move_iterator (p.parameters.end()) };
}

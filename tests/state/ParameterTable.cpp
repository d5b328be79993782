/*
 * Builds a fixed list of JUCE parameters, grouped by the version that each group carries in its
 * ParameterID. The constructor drives a small builder that appends to the table's own vector, so
 * the order of the calls is the order of the parameters. That order matters because registry hands
 * out a prefix of the list, which makes an older parameter set simply a smaller count. Lookup by
 * identifier walks the same vector.
 */
#include "ParameterTable.h"

namespace harlune::test
{
namespace
{
// The first four fields are passed to NormalisableRange in this order. An interval of 0 means that
// values are not snapped to steps.
struct Continuous
{
    float start, end, interval, skew, defaultValue;
    const char* label;
};

// The skew decides which value sits at normalised 0.5, by skew = ln 0.5 / ln ((centre - start) /
// (end - start)). Here a centre of 1000 Hz gives ln 0.5 / ln (990 / 29990), about 0.2032. If start
// or end changes, the skew has to be worked out again or the centre moves.
const Continuous kFrequency { 10.0f, 30000.0f, 0.0f, 0.20321448f, 1000.0f, "Hz" };
const Continuous kQ { 0.1f, 30.0f, 0.001f, 0.17786299f, 0.707f, "" };
// The default of 0 lies outside the range and is only a placeholder; the constructor sets a real
// one for each crossover before using it.
const Continuous kCrossover { 20.0f, 20000.0f, 0.0f, 0.22990455f, 0.0f, "Hz" };

// Numbering starts at 1, so ("Channel ", 16) gives "Channel 1" to "Channel 16". A count below 1
// gives an empty list.
juce::StringArray numbered (const char* prefix, int count)
{
    juce::StringArray names;
    for (int i = 1; i <= count; ++i)
        names.add (prefix + juce::String (i));
    return names;
}

// Appends to a vector it does not own, so it must not outlive that vector. Each call adds exactly
// one parameter at the end.
class Builder
{
public:
    Builder (std::vector<std::unique_ptr<juce::RangedAudioParameter>>& target) : params (target) {}

    // Stamped on every parameter added until it is changed, so it has to be set before the first
    // call of a new group.
    int version = 1;

    void continuous (const juce::String& id, Continuous c)
    {
        params.push_back (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, version }, id, juce::NormalisableRange<float> (c.start, c.end, c.interval, c.skew),
            c.defaultValue, juce::AudioParameterFloatAttributes().withLabel (c.label)));
    }

    // Skew 1 makes the range linear: for -30 to 30, normalised 0.5 is 0.
    void continuous (const juce::String& id, float start, float end, float interval, float defaultValue,
                     const char* label = "")
    {
        continuous (id, { start, end, interval, 1.0f, defaultValue, label });
    }

    void toggle (const juce::String& id, bool defaultValue = false)
    {
        params.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, version }, id, defaultValue));
    }

    void choice (const juce::String& id, const juce::StringArray& names, int defaultIndex = 0)
    {
        params.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, version }, id, names,
                                                                         defaultIndex));
    }

private:
    std::vector<std::unique_ptr<juce::RangedAudioParameter>>& params;
};

// Bands count from 1, so (3, "gain") gives "band3_gain".
juce::String bandId (int band, const char* key)
{
    return "band" + juce::String (band) + "_" + key;
}
} // namespace

// New parameters belong at the end. One inserted earlier would shift all later positions, and a
// prefix taken with registry would then hold a different set. The running totals after versions 1
// to 9 are 316, 389, 728, 753, 755, 787, 788, 794 and 818.
ParameterTable::ParameterTable()
{
    const juce::StringArray shapes { "Bell", "Notch", "Low Shelf", "High Shelf", "Low Cut",
                                     "High Cut", "Band Pass", "Tilt Shelf", "Flat Tilt", "All Pass" };
    const juce::StringArray routings { "Stereo", "Left", "Right", "Mid", "Side" };
    auto speakers = juce::StringArray { "All speakers", "All except LFE" };
    // The two general entries come first, so channel n has choice index n + 1 and the list has 18
    // entries.
    speakers.addArray (numbered ("Channel ", 16));

    Builder b (params);

    b.version = 1;
    for (int band = 1; band <= 24; ++band)
    {
        b.toggle (bandId (band, "enabled"));
        b.choice (bandId (band, "shape"), shapes);
        b.choice (bandId (band, "routing"), routings);
        b.continuous (bandId (band, "frequency"), kFrequency);
        b.continuous (bandId (band, "gain"), -30.0f, 30.0f, 0.01f, 0.0f, "dB");
        b.continuous (bandId (band, "q"), kQ);
        b.continuous (bandId (band, "slope"), 6.0f, 96.0f, 6.0f, 12.0f, "dB/oct");
        b.toggle (bandId (band, "dynamic"));
        b.continuous (bandId (band, "threshold"), -90.0f, 0.0f, 0.1f, -24.0f, "dB");
        b.continuous (bandId (band, "range"), -30.0f, 30.0f, 0.1f, -6.0f, "dB");
        // The time ranges use skews that put their default in the middle: here 10 ms sits at
        // normalised 0.5, and for the release below it is 150 ms.
        b.continuous (bandId (band, "attack"), { 0.1f, 500.0f, 0.1f, 0.1767388f, 10.0f, "ms" });
        b.continuous (bandId (band, "release"), { 5.0f, 5000.0f, 1.0f, 0.19583422f, 150.0f, "ms" });
        b.toggle (bandId (band, "external"));
    }
    b.continuous ("output", -30.0f, 18.0f, 0.01f, 0.0f, "dB");
    b.continuous ("gainScale", 0.0f, 2.0f, 0.001f, 1.0f);
    b.toggle ("invert");
    b.toggle ("bypass");

    b.version = 2;
    for (int band = 1; band <= 24; ++band)
    {
        b.choice (bandId (band, "detectorMode"), { "Full", "Band", "Custom" }, 1);
        b.continuous (bandId (band, "detectorFrequency"), kFrequency);
        b.continuous (bandId (band, "detectorQ"), kQ);
    }
    b.toggle ("autoGain");

    b.version = 3;
    for (int band = 1; band <= 24; ++band)
    {
        // Copies keep the range and skew of kFrequency while each gets its own default. The low
        // one starts at the bottom of the range, normalised 0.
        auto low = kFrequency, high = kFrequency;
        low.defaultValue = 10.0f;
        high.defaultValue = 20000.0f;

        b.toggle (bandId (band, "used"));
        b.toggle (bandId (band, "dynamicAuto"));
        b.toggle (bandId (band, "detectorCutoffs"));
        b.continuous (bandId (band, "detectorLow"), low);
        b.continuous (bandId (band, "detectorHigh"), high);
        b.toggle (bandId (band, "spectral"));
        b.continuous (bandId (band, "spectralDensity"), 0.0f, 1.0f, 0.001f, 0.5f);
        b.toggle (bandId (band, "spectralTilt"));
        b.choice (bandId (band, "speakers"), speakers);
        b.toggle (bandId (band, "slopeFree"));
        b.continuous (bandId (band, "slopeValue"), 0.0f, 96.0f, 0.1f, 12.0f);
        b.toggle (bandId (band, "timingPercent"));
        b.continuous (bandId (band, "attackSpeed"), 0.0f, 1.0f, 0.001f, 0.5f);
        b.continuous (bandId (band, "releaseSpeed"), 0.0f, 1.0f, 0.001f, 0.5f);
    }
    b.continuous ("outputPan", -1.0f, 1.0f, 0.0f, 0.0f);
    b.choice ("outputPanMode", { "Left/Right", "Mid/Side" });
    b.toggle ("receiveMidi");

    b.version = 4;
    for (int band = 1; band <= 24; ++band)
        b.toggle (bandId (band, "thresholdAuto"));
    b.choice ("dspModel", { "Legacy05", "Revised1" });

    b.version = 5;
    b.toggle ("saturation");
    b.continuous ("saturationDrive", 0.0f, 1.0f, 0.001f, 0.5f);

    b.version = 6;
    b.toggle ("compression");
    auto crossover = kCrossover;
    for (auto [id, defaultValue] : { std::pair { "compCross1", 200.0f }, { "compCross2", 2000.0f }, { "compCross3", 8000.0f } })
    {
        // The shared copy is changed before each call. This is fine because continuous takes its
        // argument by value, so parameters already made keep their default.
        crossover.defaultValue = defaultValue;
        b.continuous (id, crossover);
    }
    for (int n = 1; n <= 4; ++n)
    {
        // Captures n by value for this pass, so "ratio" in the second pass becomes
        // "compBand2_ratio".
        const auto id = [n] (const char* key) { return "compBand" + juce::String (n) + "_" + key; };
        b.toggle (id ("enabled"), true);
        b.continuous (id ("threshold"), -60.0f, 0.0f, 0.1f, -24.0f, "dB");
        b.continuous (id ("ratio"), 1.0f, 20.0f, 0.01f, 1.2f);
        b.continuous (id ("attack"), { 0.1f, 300.0f, 0.1f, 0.30063757f, 30.0f, "ms" });
        b.continuous (id ("release"), { 10.0f, 5000.0f, 1.0f, 0.19396606f, 150.0f, "ms" });
        b.continuous (id ("knee"), 0.0f, 24.0f, 0.1f, 12.0f, "dB");
        b.continuous (id ("makeup"), -12.0f, 12.0f, 0.1f, 0.0f, "dB");
    }

    b.version = 7;
    b.choice ("processingMode", { "Zero Latency", "Natural Phase", "Linear Phase" });

    b.version = 8;
    b.toggle ("smoothing");
    b.continuous ("smoothingDepth", 0.0f, 100.0f, 0.1f, 50.0f, "%");
    b.continuous ("smoothingSensitivity", -24.0f, 12.0f, 0.1f, 0.0f, "dB");
    b.continuous ("smoothingSharpness", 0.5f, 5.0f, 0.01f, 1.5f);
    b.continuous ("smoothingAttack", 0.5f, 50.0f, 0.1f, 5.0f, "ms");
    b.continuous ("smoothingRelease", 10.0f, 500.0f, 1.0f, 80.0f, "ms");

    b.version = 9;
    for (int band = 1; band <= 24; ++band)
        b.continuous (bandId (band, "thresholdOffset"), -24.0f, 24.0f, 0.1f, 0.0f, "dB");

    // Catches an accidental addition or removal in debug builds. The same number is the default
    // count of registry in the header, so the two have to change together.
    jassert (params.size() == 818);
}

// Takes the first count parameters in creation order; 316 gives exactly the version 1 set. A count
// beyond the table is cut to its size, and 0 gives an empty result.
std::vector<cadra::proq4::TargetParameter> ParameterTable::registry (size_t count) const
{
    std::vector<cadra::proq4::TargetParameter> result;

    for (size_t i = 0; i < count && i < params.size(); ++i)
        result.push_back (cadra::proq4::makeTargetParameter (*params[i]));

    return result;
}

// Compares identifiers exactly, including case, and returns null if none matches. The table keeps
// ownership, so the pointer is valid only while the table lives.
const juce::RangedAudioParameter* ParameterTable::find (const juce::String& id) const
{
    for (const auto& p : params)
        if (p->getParameterID() == id)
            return p.get();

    return nullptr;
}
} // namespace harlune::test

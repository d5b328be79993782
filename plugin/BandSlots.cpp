/*
 * Bands live in a fixed set of numBands slots: used marks a slot as taken, enabled makes it sound.
 * Adding, removing and resetting each open one undo step, write plain parameter values through
 * setValue under bandId names, and end with syncParameterTree. Removal and reset leave most
 * settings in the slot, so adding rewrites the whole band before enabling it.
 */
#include "plugin/PluginProcessor.h"

namespace
{
// A fresh band: the parameter defaults, but on every speaker except LFE, and in use.
const std::pair<const char*, float> kFreshBand[] {
    { "shape", 0.0f },          { "routing", 0.0f },          { "q", 0.707f },             { "slope", 12.0f },
    { "dynamic", 0.0f },        { "threshold", -24.0f },      { "range", -6.0f },          { "attack", 10.0f },
    { "release", 150.0f },      { "external", 0.0f },         { "detectorMode", 1.0f },    { "detectorFrequency", 1000.0f },
    { "detectorQ", 0.707f },    { "dynamicAuto", 0.0f },      { "thresholdAuto", 0.0f },   { "thresholdOffset", 0.0f },
    { "detectorCutoffs", 0.0f }, { "detectorLow", 10.0f },    { "detectorHigh", 20000.0f }, { "spectral", 0.0f },
    { "spectralDensity", 0.5f }, { "spectralTilt", 0.0f },    { "speakers", 1.0f },        { "slopeFree", 0.0f },
    { "slopeValue", 12.0f },    { "timingPercent", 0.0f },    { "attackSpeed", 0.5f },     { "releaseSpeed", 0.5f },
    { "used", 1.0f },
};
} // namespace

int CadraProcessor::addBand (double frequency, double gainDb)
{
    // The lowest free slot wins: with slots 0 and 1 used and 2 free, the loop stops at 2. A full
    // set leaves -1.
    int slot = -1;
    for (int b = 0; b < numBands && slot < 0; ++b)
        if (! band (b).used)
            slot = b;

    if (slot < 0)
        return -1;

    // Opened only after the search succeeded, so a refused add leaves no empty undo step.
    beginUndoStep ("Add band");

    for (const auto& [key, v] : kFreshBand)
        setValue (bandId (slot, key), v, false);

    // Enabled last: the band sounds only once its whole setting is in place.
    setValue (bandId (slot, "frequency"), (float) frequency, false);
    setValue (bandId (slot, "gain"), (float) gainDb, false);
    setValue (bandId (slot, "enabled"), 1.0f, false);
    syncParameterTree();
    return slot;
}

void CadraProcessor::removeBand (int index)
{
    if (index < 0 || index >= numBands)
        return;

    beginUndoStep ("Remove band");
    setValue (bandId (index, "enabled"), 0.0f, false);
    setValue (bandId (index, "used"), 0.0f, false);
    syncParameterTree();

    // Only this band's solo is cleared; a solo chosen meanwhile for another band survives.
    int expected = index;
    soloBand.compare_exchange_strong (expected, -1);
}

void CadraProcessor::resetBands()
{
    beginUndoStep ("Reset EQ");

    for (int b = 0; b < numBands; ++b)
    {
        setValue (bandId (b, "enabled"), 0.0f, false);
        setValue (bandId (b, "used"), 0.0f, false);
        // Shape, frequency and the rest stay as they were until addBand overwrites them.
        setValue (bandId (b, "gain"), 0.0f, false);
    }

    syncParameterTree();
    // No band is left in use, so any solo is dropped whatever its index.
    soloBand.store (-1);
}

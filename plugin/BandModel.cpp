#include "plugin/PluginProcessor.h"

#include <cmath>

namespace
{
enum Field
{
    fEnabled, fShape, fRouting, fFrequency, fGain, fQ, fSlope, fDynamic,
    fThreshold, fRange, fAttack, fRelease, fExternal, fDetectorMode, fDetectorFrequency, fDetectorQ,
    fUsed, fDynamicAuto, fDetectorCutoffs, fDetectorLow, fDetectorHigh, fSpectral, fSpectralDensity, fSpectralTilt,
    fSpeakers, fSlopeFree, fSlopeValue, fTimingPercent, fAttackSpeed, fReleaseSpeed, fThresholdAuto, fThresholdOffset
};

bool on (const std::atomic<float>* p) noexcept { return p->load() > 0.5f; }
double get (const std::atomic<float>* p) noexcept { return (double) p->load(); }

// std::nearbyint in the default rounding mode (halves to the even neighbour), without a library call
// for the values a choice holds: below 2^23, adding 2^23 leaves no fraction bits and rounds exactly so.
float roundHalfEven (float v) noexcept
{
    constexpr float noFraction = 8388608.0f;
    if (v >= 0.0f && v < noFraction)
        return (v + noFraction) - noFraction;
    return std::nearbyint (v);
}

// Choice values are whole numbers; halves go to the even neighbour.
int nearest (const std::atomic<float>* p, int lo, int hi) noexcept
{
    return juce::jlimit (lo, hi, (int) roundHalfEven (p->load()));
}

// Relative timing of the legacy model: the automatic times scaled by the speeds.
void applyLegacyRelativeTiming (cadra::Band& b) noexcept
{
    const auto [autoAttack, autoRelease] = cadra::autoDynamicsTimes (b.frequency, b.q);
    double attack = autoAttack * std::pow (10.0, (b.attackSpeed - 0.5) * 2.0);
    attack = std::min (attack, 500.0);
    if (attack < 0.1)
        attack = 0.1;
    b.attack = attack;
    b.release = juce::jlimit (5.0, 5000.0, autoRelease * std::pow (10.0, (b.releaseSpeed - 0.5) * 2.0));
}

bool usesLegacyRelativeTiming (const cadra::Band& b) noexcept
{
    return b.model == cadra::modelLegacy05 && b.timingPercent && ! b.dynamicAuto;
}
} // namespace

cadra::Band CadraProcessor::CachedBand::read (int model) const noexcept
{
    const auto& f = fields;
    cadra::Band b;
    b.model = model;
    b.thresholdAuto = on (f[fThresholdAuto]);
    b.timingPercent = on (f[fTimingPercent]);
    b.thresholdOffset = get (f[fThresholdOffset]);
    b.attackSpeed = get (f[fAttackSpeed]);
    b.releaseSpeed = get (f[fReleaseSpeed]);
    b.enabled = on (f[fEnabled]);
    b.used = on (f[fUsed]) || b.enabled;
    b.shape = nearest (f[fShape], 0, 9);
    b.routing = nearest (f[fRouting], 0, 4);
    b.frequency = get (f[fFrequency]);
    b.gain = get (f[fGain]);
    b.q = get (f[fQ]);
    b.slopeFree = on (f[fSlopeFree]);
    if (b.slopeFree)
        b.slope = get (f[fSlopeValue]);
    else if (b.shape == cadra::shapeLowCut || b.shape == cadra::shapeHighCut)
        b.slope = get (f[fSlope]);
    else
        b.slope = 12.0;
    b.dynamic = on (f[fDynamic]);
    b.threshold = get (f[fThreshold]);
    b.range = get (f[fRange]);
    b.attack = get (f[fAttack]);
    b.release = get (f[fRelease]);
    b.external = on (f[fExternal]);
    b.detectorMode = nearest (f[fDetectorMode], 0, 2);
    b.detectorFrequency = get (f[fDetectorFrequency]);
    b.detectorQ = get (f[fDetectorQ]);
    b.dynamicAuto = on (f[fDynamicAuto]);

    if (usesLegacyRelativeTiming (b))
        applyLegacyRelativeTiming (b);

    if (on (f[fDetectorCutoffs]))
        b.detectorMode = cadra::detectorCutoffs;

    b.detectorLow = get (f[fDetectorLow]);
    b.detectorHigh = get (f[fDetectorHigh]);
    b.spectral = on (f[fSpectral]);
    b.spectralDensity = get (f[fSpectralDensity]);
    b.spectralTilt = on (f[fSpectralTilt]);
    return b;
}

namespace
{
// (0 or 1: an index into bandsReadWithModel.)
int modelOf (const std::atomic<float>& dspModel) noexcept
{
    static_assert (cadra::modelLegacy05 == 0 && cadra::modelRevised1 == 1);
    return dspModel.load() > 0.5f ? cadra::modelRevised1 : cadra::modelLegacy05;
}
} // namespace

cadra::Band CadraProcessor::audioBand (int index) const noexcept
{
    const auto& cached = bandPointers[(size_t) index];
    return withLiveValues (cached.read (modelOf (*pDspModel)), index, false, cached.fields[fSpeakers]->load());
}

cadra::Band CadraProcessor::watchedAudioBand (int index, LiveInputs* seen) noexcept
{
    const auto model = modelOf (*pDspModel);
    const auto i = (size_t) index;
    const auto bit = 1u << index;
    // The bit is taken down before the values are read: a change landing meanwhile raises it again.
    if (plainPath || (bandsReadWithModel[(size_t) model] & bit) == 0
        || ((changedBands.load (std::memory_order_relaxed) & bit) != 0
            && (changedBands.fetch_and (~bit, std::memory_order_acquire) & bit) != 0))
    {
        bandsRead[i] = bandPointers[i].read (model);
        bandsReadWithModel[(size_t) model] |= bit;
        bandsReadWithModel[(size_t) (1 - model)] &= ~bit;
        speakersRead[i] = bandPointers[i].fields[fSpeakers]->load();
    }
    return withLiveValues (bandsRead[i], index, ! plainPath, speakersRead[i], seen);
}

uint32_t CadraProcessor::watchedBandsUnchanged (uint32_t candidates, const LiveInputs* seen) noexcept
{
    // Read before any live input is compared or read again in this part. Where it is what the previous part
    // read, no live input moved since then, and every band's seen holds the values read or found in that
    // part: only the band's own raw values and the model remain to be asked about.
    const auto epoch = liveInputsEpoch.load (std::memory_order_acquire);
    const bool liveSteady = epoch == liveInputsEpochSeen;
    liveInputsEpochSeen = epoch;
    if (plainPath || candidates == 0)
        return 0;
    // Read once for all the bands: a model or bus mask landing meanwhile is taken by the next part, as one
    // landing just after the check would be.
    const auto model = modelOf (*pDspModel);
    const auto changed = changedBands.load (std::memory_order_relaxed);
    const auto readNow = candidates & ~changed & bandsReadWithModel[(size_t) model];
    if (liveSteady)
        return readNow;
    const auto all = (uint32_t) speakerMaskAll.load(), noLfe = (uint32_t) speakerMaskNoLfe.load();
    uint32_t unchanged = 0;
    for (int b = 0; b < numBands; ++b)
    {
        const auto i = (size_t) b;
        if (((readNow >> b) & 1u) == 0)
            continue;
        const auto* words = pendingWords.data() + 2 + 5 * b;
        const auto& s = seen[i];
        uint64_t moved = 0;
        for (int k = 0; k < 5; ++k)
            moved |= words[k].load() ^ s.pending[k];
        if (moved == 0 && implicitUnused[i].load() == s.unused && implicitUsed[i].load() == s.used
            && speakerMaskFor ((int) roundHalfEven (speakersRead[i]), all, noLfe) == s.speakers)
            unchanged |= 1u << b;
    }
    return unchanged;
}

bool CadraProcessor::bandUsed (int index) const noexcept
{
    // As read and withLiveValues decide it: the band's own switches, then implicit use.
    const auto i = (size_t) index;
    const auto& f = bandPointers[i].fields;
    return ! implicitUnused[i].load() && (on (f[fUsed]) || on (f[fEnabled]) || implicitUsed[i].load());
}

// Controller values, implicit use and the speaker mask on top of the band's parameter values. A fresh
// record already holds the parameters' own values of the fields controllers move.
cadra::Band CadraProcessor::withLiveValues (cadra::Band b, int index, bool fresh, float speakers, LiveInputs* seen) const noexcept
{
    // Controller values the host has not seen yet already drive the audio.
    const auto live = [this, fresh, seen, index] (double& field, int slot) noexcept
    {
        const auto word = pendingWords[(size_t) slot].load();
        if (seen != nullptr)
            seen->pending[slot - (2 + 5 * index)] = word;
        if (word != 0)
            field = (double) midiWordValue (word);
        else if (! fresh)
            field = (double) fastSlots[(size_t) slot].raw->load();
    };
    const int first = 2 + 5 * index;
    live (b.frequency, first);
    live (b.gain, first + 1);
    live (b.q, first + 2);
    live (b.threshold, first + 3);
    live (b.range, first + 4);

    const auto i = (size_t) index;
    const bool unused = implicitUnused[i].load();
    const bool used = (seen != nullptr || ! (unused || b.used)) ? implicitUsed[i].load() : false;
    if (seen != nullptr)
    {
        seen->unused = unused;
        seen->used = used;
    }
    if (unused)
        b.used = false;
    else if (! b.used)
        b.used = used;
    b.enabled = b.enabled && b.used;

    const auto mask = speakerMaskFor ((int) roundHalfEven (speakers));
    if (seen != nullptr)
        seen->speakers = mask;
    b.speakers = (int) mask;

    if (usesLegacyRelativeTiming (b))
        applyLegacyRelativeTiming (b);

    return b;
}

cadra::Band CadraProcessor::band (int index) const noexcept
{
    if (index < 0 || index >= numBands)
    {
        cadra::Band b;
        b.enabled = false;
        b.used = false;
        return b;
    }

    return audioBand (index);
}

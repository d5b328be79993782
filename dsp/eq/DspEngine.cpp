// The equaliser's control step: band settings taken in, the coefficient and detector rebuilds, the
// dynamic gains' glides and the published diagnostics. DspEngine::process calls it once per control period.
#include "dsp/eq/DspEngine.h"
#include "dsp/core/Bits.h"
#include "dsp/core/SettingLimits.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace cadra
{
namespace
{
using settinglimits::finiteOr;
using settinglimits::limit;

// The fields whose change rebuilds a band's coefficients and detector at the next control step.
bool needsRebuild (const Band& a, const Band& b) noexcept
{
    return a.enabled != b.enabled || a.shape != b.shape || a.frequency != b.frequency || a.gain != b.gain || a.q != b.q
        || a.slope != b.slope || a.slopeFree != b.slopeFree || a.dynamic != b.dynamic || a.dynamicAuto != b.dynamicAuto
        || a.thresholdAuto != b.thresholdAuto || a.timingPercent != b.timingPercent || a.attackSpeed != b.attackSpeed
        || a.releaseSpeed != b.releaseSpeed || a.spectral != b.spectral || a.model != b.model
        || a.detectorLow != b.detectorLow || a.detectorHigh != b.detectorHigh || a.speakers != b.speakers
        || a.attack != b.attack || a.detectorMode != b.detectorMode || a.release != b.release
        || a.detectorFrequency != b.detectorFrequency || a.detectorQ != b.detectorQ;
}

// The fields the Auto Gain estimate depends on.
bool changesEstimate (const Band& a, const Band& b) noexcept
{
    return a.enabled != b.enabled || a.shape != b.shape || a.routing != b.routing || a.spectral != b.spectral
        || a.speakers != b.speakers || a.frequency != b.frequency || a.gain != b.gain || a.q != b.q || a.slope != b.slope
        || a.slopeFree != b.slopeFree || a.model != b.model;
}

int cutOrder (double slope) noexcept { return static_cast<int> (limit (std::round (slope / 6.0), 1.0, 16.0)); }

// A change that the running cascade cannot glide into: the band fades out, swaps and fades in.
bool structureDiffers (const Band& current, const Band& next) noexcept
{
    if (current.shape != next.shape || current.routing != next.routing || current.speakers != next.speakers
        || current.slopeFree != next.slopeFree || current.model != next.model)
        return true;

    if (current.slopeFree)
        return false;

    if (std::ceil (current.slope / 12.0) != std::ceil (next.slope / 12.0))
        return true;

    const auto isCut = current.shape == shapeLowCut || current.shape == shapeHighCut;
    return isCut && cutOrder (current.slope) != cutOrder (next.slope);
}

double decibels (double linear) noexcept { return 20.0 * std::log10 (std::max (linear, 1e-12)); }

bool sameBits (double a, double b) noexcept { return std::memcmp (&a, &b, sizeof a) == 0; }

// A band whose control step would leave every value as it is: nothing pending, every smoothed value on
// its target to the bit, no dynamics, the dynamic gain exactly +0.
// Every glide sits on its target to the bit and nothing is pending or forced: a control step can only
// move the band's dynamic gain (and rebuild its sections when that moves).
// Every smoothed value of current sits on its target to the bit. Once found so it stays so until
// setBand, prepare or reset clears the mark (only they move the target, and the glide stops there).
bool currentAtTarget (DspEngine::Runtime& r) noexcept
{
    if (r.atTarget)
        return true;
    const auto& cur = r.current;
    const auto& tgt = r.target;
    r.atTarget = sameBits (cur.frequency, tgt.frequency) && sameBits (cur.gain, tgt.gain) && sameBits (cur.q, tgt.q)
              && sameBits (cur.slope, tgt.slope) && sameBits (cur.detectorFrequency, tgt.detectorFrequency)
              && sameBits (cur.detectorQ, tgt.detectorQ) && sameBits (cur.detectorLow, tgt.detectorLow)
              && sameBits (cur.detectorHigh, tgt.detectorHigh);
    return r.atTarget;
}

bool glidesAtRest (DspEngine::Runtime& r, bool scaleMoved) noexcept
{
    return ! scaleMoved && ! r.forceUpdate && ! r.pendingChange && currentAtTarget (r);
}

bool controlAtRest (DspEngine::Runtime& r, bool scaleMoved) noexcept
{
    return ! scaleMoved && ! r.forceUpdate && ! r.pendingChange && ! r.target.dynamic && sameBits (r.dynamicGainDb, 0.0)
        && currentAtTarget (r);
}

// The target's settings that following the level reads, next to the level itself.
void copyFollow (DspEngine::Runtime& r) noexcept
{
    const auto& tgt = r.target;
    const auto dynamicShape = tgt.shape == shapeBell || tgt.shape == shapeLowShelf || tgt.shape == shapeHighShelf
                           || tgt.shape == shapeFlatTilt;
    r.thresholdFromReference = tgt.dynamicAuto || tgt.thresholdAuto;
    r.followMode = tgt.dynamic && ! tgt.spectral && dynamicShape ? (r.thresholdFromReference ? 1 : 2) : 0;
    r.followRange = tgt.range;
    r.followThreshold = tgt.threshold;
    r.followOffset = tgt.thresholdOffset;
    r.enabled = tgt.enabled;
    r.spectral = tgt.spectral;
    r.dynamic = tgt.dynamic;
}

// The eight switches from referenceReady to glideEnded sit side by side in a runtime: the control step reads
// the ones it tests for every band as one word, matched against masks made of the same bools (so neither
// the byte order nor the representation of true matters).
using Runtime = DspEngine::Runtime;
static_assert (std::is_standard_layout_v<Runtime> && sizeof (bool) == 1);
constexpr auto switchesAt = offsetof (Runtime, referenceReady);
static_assert (offsetof (Runtime, forceUpdate) == switchesAt + 1 && offsetof (Runtime, pendingChange) == switchesAt + 2
               && offsetof (Runtime, atTarget) == switchesAt + 3 && offsetof (Runtime, enabled) == switchesAt + 4
               && offsetof (Runtime, spectral) == switchesAt + 5 && offsetof (Runtime, dynamic) == switchesAt + 6
               && offsetof (Runtime, glideEnded) == switchesAt + 7);

std::uint64_t switchWord (const bool (&flags)[8]) noexcept
{
    std::uint64_t word;
    std::memcpy (&word, flags, sizeof word);
    return word;
}

std::uint64_t switchesOf (const Runtime& r) noexcept
{
    std::uint64_t word;
    std::memcpy (&word, reinterpret_cast<const unsigned char*> (&r) + switchesAt, sizeof word);
    return word;
}

// A dynamic band whose glides rest: atTarget and dynamic set, forceUpdate and pendingChange clear (and, for
// the second pair, enabled set too). The words' bytes: referenceReady, forceUpdate, pendingChange,
// atTarget, enabled, spectral, dynamic, glideEnded.
const auto followTested = switchWord ({ false, true, true, true, false, false, true, false });
const auto followWanted = switchWord ({ false, false, false, true, false, false, true, false });
const auto followEnabledTested = switchWord ({ false, true, true, true, true, false, true, false });
const auto followEnabledWanted = switchWord ({ false, false, false, true, true, false, true, false });

// Called wherever current's or target's frequency, gain, Q or slope may have moved.
void noteGlide (DspEngine::Runtime& r) noexcept
{
    const auto& cur = r.current;
    const auto& tgt = r.target;
    r.glideEnded = cur.frequency == tgt.frequency && cur.gain == tgt.gain && cur.q == tgt.q && cur.slope == tgt.slope;
}
} // namespace

DspEngine::DspEngine() noexcept
{
    for (auto& r : runtimes)
    {
        copyFollow (r);
        noteOpen (r);
        noteGlide (r);
        r.activeCount = r.staticCount = 1;
        refreshLaneCoeffs (r);
    }
}

void DspEngine::prepare (double newRate, int channelCount, double maximumFrequency) noexcept
{
    sampleRate = limit (finiteOr (newRate, 48000.0), 8000.0, 768000.0);
    controlK = 1.0 - std::exp (-32.0 / (0.012 * sampleRate));
    channels = channelCount < 2 ? 1 : std::min (channelCount, maxChannels);
    const auto maxFrequency = limit (finiteOr (maximumFrequency, 20000.0), 20.0, 20000.0);

    const auto top = std::min (0.475 * sampleRate, maxFrequency);
    pinkNorm = std::log (std::max (top, 20.001) / 20.0);
    for (int k = 0; k <= 32; ++k)
        baseKnots[k] = std::log (20.0) + k * pinkNorm / 32.0;

    pointsPerStep = static_cast<int> (limit (std::round (192000.0 / sampleRate), 1.0, 24.0));
    stepsPerBatch = std::max (1, static_cast<int> (std::round (sampleRate / 192000.0)));

    for (auto& r : runtimes)
    {
        r.target = sanitise (r.target, sampleRate);
        r.current = r.target;
        plansStale = true;
        r.atTarget = false;
        copyFollow (r);
        noteOpen (r);
        noteGlide (r);
    }
    for (auto& valid : lastBandValid)
        valid = false; // sanitising depends on the rate
    controlResting = publishedQuiet = 0;

    outputGain = outputGainTarget;
    gainScale = gainScaleTarget;
    reset();
}

void DspEngine::clearDetectorStates (Runtime& r) noexcept
{
    releaseHeldGroups();
    for (int m = 0; m < 2; ++m)
        for (int k = 0; k < maxChannels; ++k)
            r.bandPassState[m][k] = r.highPassState[m][k] = r.lowPassState[m][k] = 0.0;
    for (int k = 0; k < 2; ++k)
        r.linkedBandPassState[k] = r.linkedHighPassState[k] = r.linkedLowPassState[k] = Delay {};
}

void DspEngine::clearDetectorMemory (Runtime& r) noexcept
{
    clearDetectorStates (r);
    r.level = 0.0;
    r.reference = 0.0;
    r.holdSamples = r.silentSamples = 0;
    r.referenceReady = false;
}

void DspEngine::clearSignalMemory (Runtime& r) noexcept
{
    releaseHeldGroups();
    for (auto& section : r.filterState)
        for (auto& row : section)
            for (auto& s : row)
                s = 0.0;
    clearDetectorMemory (r);
    r.dynamicGainDb = 0.0;
}

void DspEngine::reset() noexcept
{
    controlCounter = 0;
    autoGain = autoGainTarget = 1.0;
    estimateDirty = true;
    estimateRunning = collectingKnots = false;
    nextPoint = paceCounter = 0;

    for (auto& s : soloState)
        s = Delay {};
    if (panMidSide)
    {
        panGains[0] = panGains[1] = 1.0 - std::abs (pan) / 2.0;
        panGains[2] = -pan / 2.0;
    }
    else
    {
        panGains[0] = 1.0 - std::max (pan, 0.0);
        panGains[1] = 1.0 + std::min (pan, 0.0);
        panGains[2] = 0.0;
    }

    controlResting = publishedQuiet = 0;
    for (auto& r : runtimes)
    {
        clearSignalMemory (r);
        r.current = r.target;
        noteGlide (r);
        plansStale = true;
        r.atTarget = false;
        r.fade = r.target.enabled ? 1.0 : 0.0;
        r.forceUpdate = true;
        r.pendingChange = false;
        r.staticCount = legacyCoefficients (r.current, sampleRate, r.current.gain * gainScale, r.staticCoeffs);
        r.activeCoeffs = r.staticCoeffs;
        r.activeCount = r.staticCount;
        refreshLaneCoeffs (r);
    }

    updateControl();
}

void DspEngine::wakeBand (int index) noexcept
{
    const auto keep = ~(1u << index);
    controlResting &= keep;
    publishedQuiet &= keep;
    runtimes[index].atTarget = false;
}

void DspEngine::setBand (int index, const Band& band) noexcept
{
    if (index < 0 || index >= maxBands)
        return;

    auto& r = runtimes[index];

    // The same field bits as the last call: the sanitised band equals the target to the bit, so every step
    // below leaves things as they are except the structure test (a control step may have moved the
    // current slope since).
    if (lastBandValid[index] && sameFieldBits (lastBand[index], band))
    {
        r.pendingChange = structureDiffers (r.current, r.target);
        if (r.pendingChange)
            wakeBand (index);
        return;
    }
    std::memcpy (&lastBand[index], &band, sizeof (Band));
    lastBandValid[index] = true;
    wakeBand (index);

    const auto s = sanitise (band, sampleRate);
    const auto& previous = r.target;
    // A band becoming dynamic reads its detector from here on: the design put off is made now, from what
    // the control step left.
    if (r.detectorDeferred && s.dynamic)
        designDetector (r, r.deferredCurrent, r.deferredTarget, r.deferredRate);

    const auto immediate = s.enabled && ((! previous.enabled && r.fade < 1e-8) || (previous.spectral && ! s.spectral));
    if (changesEstimate (s, previous))
        estimateDirty = true;
    if (needsRebuild (s, previous))
        r.forceUpdate = true;
    const auto detectorModeChanged = s.detectorMode != previous.detectorMode;
    // The plans read the target's dynamics and side-chain switches, the current detector mode (set below)
    // and the current routing, speakers and model (which only the immediate form sets here).
    if (immediate || s.dynamic != previous.dynamic || s.external != previous.external || detectorModeChanged)
        plansStale = true;

    r.target = s;
    copyFollow (r);
    noteOpen (r);
    noteGlide (r);

    if (immediate)
    {
        r.current = s;
        noteGlide (r);
        clearSignalMemory (r);
        r.fade = 0.0;
        r.staticCount = legacyCoefficients (r.current, sampleRate, r.current.gain * gainScale, r.staticCoeffs);
        r.activeCoeffs = r.staticCoeffs;
        r.activeCount = r.staticCount;
        refreshLaneCoeffs (r);
        updateDetector (r);
        r.forceUpdate = false;
        r.pendingChange = false;
        return;
    }

    if (detectorModeChanged)
    {
        r.current.detectorMode = s.detectorMode;
        r.current.detectorFrequency = s.detectorFrequency;
        r.current.detectorQ = s.detectorQ;
        r.current.detectorLow = s.detectorLow;
        r.current.detectorHigh = s.detectorHigh;
        clearDetectorMemory (r);
        updateDetector (r);
    }

    r.pendingChange = structureDiffers (r.current, s);
}

void DspEngine::setOutput (double gainDb, bool invertPolarity, double newGainScale) noexcept
{
    const auto g = std::pow (10.0, limit (finiteOr (gainDb, 0.0), -60.0, 24.0) / 20.0);
    outputGainTarget = invertPolarity ? -g : g;
    gainScaleTarget = limit (finiteOr (newGainScale, 1.0), 0.0, 2.0);
}

void DspEngine::setPan (double newPan, bool midSide) noexcept
{
    pan = limit (finiteOr (newPan, 0.0), -1.0, 1.0);
    panMidSide = midSide;
}

void DspEngine::setSolo (int index) noexcept
{
    const auto band = index < 0 || index >= maxBands ? -1 : index;
    if (band != soloBand)
        for (auto& s : soloState)
            s = Delay {};
    soloBand = band;
}

void DspEngine::setAutoGain (bool on) noexcept
{
    if (on == autoGainOn)
        return;
    autoGainOn = on;
    estimateDirty = true;
    if (! on)
    {
        autoGainTarget = 1.0;
        estimateRunning = false;
    }
}

double DspEngine::autoGainDb() const noexcept { return 20.0 * std::log10 (std::max (autoGain, 1e-12)); }

DspEngine::BandDiagnostics DspEngine::diagnostics (int index) const noexcept
{
    if (index < 0 || index >= maxBands)
        return { 0.0, -240.0, -24.0, 0.0 };

    const auto& p = published[index];
    const auto level = p.level.load (std::memory_order_relaxed);
    return { level, decibels (level), p.thresholdDb.load (std::memory_order_relaxed),
             p.dynamicGainDb.load (std::memory_order_relaxed) };
}

void DspEngine::refreshLaneCoeffs (Runtime& r) noexcept
{
    for (int j = 0; j < r.activeCount; ++j)
    {
        const auto& c = r.activeCoeffs[(size_t) j];
        const double values[5] { c.b0, c.b1, c.b2, c.a1, c.a2 };
        for (int m = 0; m < 5; ++m)
            r.laneCoeffs[j][m][0] = r.laneCoeffs[j][m][1] = values[m];
    }
    coeffsMoved |= bandBit (r);
}

void DspEngine::rebuildActive (Runtime& r) noexcept
{
    if (r.dynamicGainDb == 0.0)
    {
        // Only the sections in use: nothing reads activeCoeffs past activeCount.
        std::copy_n (r.staticCoeffs.begin(), r.staticCount, r.activeCoeffs.begin());
        r.activeCount = r.staticCount;
    }
    else
    {
        const auto& cur = r.current;
        const auto gainDb = cur.gain * gainScale + r.dynamicGainDb;
        auto& trig = r.activeTrig;
        // A fixed slope of a one-design shape whose count and sections' Q the Trig already keeps (as takeGain
        // reads them): legacyCoefficients would take its last form, that design for each section, so it is
        // taken here without the walk through the other forms.
        const auto shape = cur.shape;
        const auto oneDesign = shape == shapeBell || shape == shapeNotch || shape == shapeLowShelf || shape == shapeHighShelf
                            || shape == shapeBandPass || shape == shapeAllPass;
        if (oneDesign && ! cur.slopeFree && sameBits (trig.slope, cur.slope) && sameBits (trig.q, cur.q))
        {
            const auto x = trig.sections;
            const auto c = design (static_cast<Shape> (shape), cur.frequency, gainDb / x, trig.sectionQ, sampleRate, &trig);
            for (int i = 0; i < x; ++i)
                r.activeCoeffs[(size_t) i] = c;
            r.activeCount = x;
        }
        else
            r.activeCount = legacyCoefficients (cur, sampleRate, gainDb, r.activeCoeffs, &trig);
    }
    refreshLaneCoeffs (r);
}

DspEngine::Coeff DspEngine::detectorFor (const Band& b, double rate) noexcept
{
    if (b.detectorMode == detectorBand)
        return design (shapeBandPass, b.frequency, 0.0, b.q, rate);
    if (b.detectorMode == detectorCustom)
        return design (shapeBandPass, b.detectorFrequency, 0.0, b.detectorQ, rate);
    return {};
}

void DspEngine::updateDetector (Runtime& r) noexcept { designDetector (r, r.current, r.target, sampleRate); }

void DspEngine::stepDetector (Runtime& r) noexcept
{
    // A band without dynamics whose level rests at 0 reads nothing of what updateDetector makes: its
    // detector filters do not run, and its level stays 0 under any envelope coefficient. Only setBand
    // can make it dynamic; it then makes the design from what it would have been made from here (each
    // part of the design depends only on these inputs), so the design is the same.
    if (! r.target.dynamic && r.level == 0.0)
    {
        r.detectorDeferred = true;
        r.deferredCurrent = r.current;
        r.deferredTarget = r.target;
        r.deferredRate = sampleRate;
        return;
    }
    updateDetector (r);
}

void DspEngine::designDetector (Runtime& r, const Band& cur, const Band& target, double rate) noexcept
{
    r.detectorDeferred = false;
    auto& memo = r.detectorInputs;
    const auto known = memo.valid && sameBits (memo.rate, rate);
    const auto custom = cur.detectorMode == detectorCustom;
    const auto bandFrequency = custom ? cur.detectorFrequency : cur.frequency;
    const auto bandQ = custom ? cur.detectorQ : cur.q;
    const auto usesBand = cur.detectorMode == detectorBand || custom;
    const auto butterworthQ = 1.0 / std::sqrt (2.0);

    auto changed = false;
    if (! known || memo.bandMode != cur.detectorMode
        || (usesBand && (! sameBits (memo.bandFrequency, bandFrequency) || ! sameBits (memo.bandQ, bandQ))))
    {
        r.detectorBandPass = detectorFor (cur, rate);
        memo.bandMode = cur.detectorMode;
        memo.bandFrequency = bandFrequency;
        memo.bandQ = bandQ;
        changed = true;
    }
    if (! known || ! sameBits (memo.low, cur.detectorLow))
    {
        r.detectorHighPass = design (shapeLowCut, cur.detectorLow, 0.0, butterworthQ, rate);
        memo.low = cur.detectorLow;
        changed = true;
    }
    if (! known || ! sameBits (memo.high, cur.detectorHigh))
    {
        r.detectorLowPass = design (shapeHighCut, cur.detectorHigh, 0.0, butterworthQ, rate);
        memo.high = cur.detectorHigh;
        changed = true;
    }
    if (changed)
    {
        const Coeff* filters[3] { &r.detectorBandPass, &r.detectorHighPass, &r.detectorLowPass };
        for (int f = 0; f < 3; ++f)
        {
            const double values[5] { filters[f]->b0, filters[f]->b1, filters[f]->b2, filters[f]->a1, filters[f]->a2 };
            for (int m = 0; m < 5; ++m)
                r.detectorLanes[f][m][0] = r.detectorLanes[f][m][1] = values[m];
        }
        detectorMoved |= bandBit (r);
    }

    // The automatic times follow the smoothed frequency and Q; the switches come from the target.
    auto timing = target;
    timing.frequency = cur.frequency;
    timing.q = cur.q;
    const auto [attack, release] = dynamicsTimes (timing);
    if (! known || ! sameBits (memo.attack, attack) || ! sameBits (memo.release, release))
    {
        r.attackCoeff = std::exp (-1.0 / (attack * 0.001 * rate));
        r.releaseCoeff = std::exp (-1.0 / (release * 0.001 * rate));
        envelopeMoved |= bandBit (r);
        memo.attack = attack;
        memo.release = release;
    }
    memo.rate = rate;
    memo.valid = true;
}

double DspEngine::thresholdFor (const Runtime& r) const noexcept
{
    if (r.thresholdFromReference)
        return std::max (decibels (r.reference) + 3.0, -90.0) + r.followOffset;
    return r.followThreshold;
}

inline void DspEngine::followRequest (Runtime& r, double k) noexcept
{
    auto request = 0.0;
    if (r.followMode == 1 && r.referenceReady)
        request = r.followRange * limit ((decibels (r.level) - thresholdFor (r)) / 12.0, 0.0, 1.0);
    else if (r.followMode == 2)
    {
        // manualShare's usual answer without the call: the bounds it keeps are this threshold's and the
        // level lies clearly above them.
        const auto full = r.shareBoundsValid && sameBits (r.shareThreshold, r.followThreshold) && r.level >= r.fullAbove;
        request = r.followRange * (full ? 1.0 : manualShare (r));
    }

    // A gain already on its request (the usual case at a steady level) would end on it to the bit: the step
    // then adds a zero and the test below takes the request.
    if (request == r.dynamicGainDb)
    {
        r.dynamicGainDb = request;
        return;
    }
    r.dynamicGainDb += (request - r.dynamicGainDb) * k;
    if (std::abs (request - r.dynamicGainDb) <= 1e-8)
        r.dynamicGainDb = request;
}

double DspEngine::manualShare (Runtime& r) noexcept
{
    // Where a level lies clearly below the threshold or clearly 12 dB above it, the share is 0 or 1
    // without the logarithm. The bounds sit a relative 1e-6 outside the exact crossings, far beyond
    // the rounding of the logarithm and of the bounds themselves, so the share is the one the formula
    // gives; in between (and for any odd threshold) the formula runs.
    const auto threshold = r.followThreshold;
    if (! r.shareBoundsValid || ! sameBits (r.shareThreshold, threshold))
    {
        // NaN bounds never hold: the formula runs.
        const auto usable = threshold > -200.0 && threshold < 200.0;
        const auto never = std::numeric_limits<double>::quiet_NaN();
        r.quietBelow = usable ? std::pow (10.0, threshold / 20.0) * (1.0 - 1e-6) : never;
        r.fullAbove = usable ? std::pow (10.0, (threshold + 12.0) / 20.0) * (1.0 + 1e-6) : never;
        r.shareThreshold = threshold;
        r.shareBoundsValid = true;
    }
    if (r.level >= r.fullAbove)
        return 1.0;
    if (r.level <= r.quietBelow)
        return 0.0;
    return limit ((decibels (r.level) - threshold) / 12.0, 0.0, 1.0);
}

// One band's control step: its glide, dynamics and coefficients. Each band's step reads only its own
// state, the gain scale's movement and k, so bands may take their steps apart from one another.
void DspEngine::controlStepBand (int index, double k, bool scaleMoved) noexcept
{
    auto& r = runtimes[index];
    // A band found at rest stays so until setBand, prepare or reset says otherwise (only they
    // change the values the test reads); a moving gain scale rebuilds every band.
    const auto bit = 1u << index;
    if (! scaleMoved && (controlResting & bit) != 0)
        return;
    if (! r.target.enabled && r.fade < 1e-8)
    {
        // Off and faded out: only setBand can bring it back (the fade only falls from here), and
        // setBand wakes it.
        controlResting |= bit;
        return;
    }
    if (controlAtRest (r, scaleMoved))
    {
        controlResting |= bit;
        return;
    }
    if (glidesAtRest (r, scaleMoved))
    {
        // The steps below would leave every other value as it is.
        const auto previousDynamic = r.dynamicGainDb;
        followRequest (r, k);
        if (r.dynamicGainDb != previousDynamic)
            rebuildActive (r);
        return;
    }

    auto& cur = r.current;
    const auto& tgt = r.target;
    r.atTarget = false; // the steps below may move current; the next rest test looks again

    auto held = false;
    if (r.pendingChange)
    {
        if (r.fade < 1e-8)
        {
            if (tgt.model != cur.model)
            {
                r.level = r.reference = r.dynamicGainDb = 0.0;
                r.holdSamples = r.silentSamples = 0;
                r.referenceReady = false;
            }
            cur.model = tgt.model;
            cur.shape = tgt.shape;
            cur.routing = tgt.routing;
            cur.slope = tgt.slope;
            cur.slopeFree = tgt.slopeFree;
            cur.speakers = tgt.speakers;
            releaseHeldGroups();
            for (auto& section : r.filterState)
                for (auto& row : section)
                    for (auto& s : row)
                        s = 0.0;
            clearDetectorStates (r); // the envelope survives unless the model changed
            r.fade = 0.0;
            r.forceUpdate = true;
            r.pendingChange = false;
            plansStale = true;
        }
        else
            held = true;
    }

    const auto changed = std::abs (cur.frequency - tgt.frequency) > 1e-6 || std::abs (cur.gain - tgt.gain) > 1e-8
                      || std::abs (cur.q - tgt.q) > 1e-8 || std::abs (cur.slope - tgt.slope) > 1e-8;
    // The step that lands on the target designs again: the last glide step stopped short of it.
    auto landed = false;
    if (! changed)
    {
        landed = cur.frequency != tgt.frequency || cur.gain != tgt.gain || cur.q != tgt.q || cur.slope != tgt.slope;
        cur.frequency = tgt.frequency;
        cur.gain = tgt.gain;
        cur.q = tgt.q;
        cur.slope = tgt.slope;
    }

    auto detectorMoved = false;
    if (tgt.detectorMode == detectorCustom
        && (std::abs (cur.detectorFrequency - tgt.detectorFrequency) > 1e-6 || std::abs (cur.detectorQ - tgt.detectorQ) > 1e-8))
    {
        cur.detectorFrequency *= std::exp (std::log (tgt.detectorFrequency / cur.detectorFrequency) * k);
        cur.detectorQ += (tgt.detectorQ - cur.detectorQ) * k;
        detectorMoved = true;
    }
    else
    {
        detectorMoved = cur.detectorFrequency != tgt.detectorFrequency || cur.detectorQ != tgt.detectorQ;
        cur.detectorFrequency = tgt.detectorFrequency;
        cur.detectorQ = tgt.detectorQ;
    }

    if (changed)
    {
        cur.frequency *= std::exp (std::log (tgt.frequency / cur.frequency) * k);
        cur.gain += (tgt.gain - cur.gain) * k;
        cur.q += (tgt.q - cur.q) * k;
        if (! held)
        {
            if (cur.slopeFree)
                cur.slope += (tgt.slope - cur.slope) * k;
            else
                cur.slope = tgt.slope;
        }
    }
    noteGlide (r); // nothing below moves them

    const auto previousDynamic = r.dynamicGainDb;
    followRequest (r, k);

    if (changed || landed || r.forceUpdate || scaleMoved)
    {
        r.staticCount = legacyCoefficients (cur, sampleRate, cur.gain * gainScale, r.staticCoeffs, &r.staticTrig);
        estimateDirty = true;
        rebuildActive (r);
    }
    else if (r.dynamicGainDb != previousDynamic)
        rebuildActive (r);

    if (tgt.detectorMode == detectorCutoffs
        && (std::abs (cur.detectorLow - tgt.detectorLow) > 1e-6 || std::abs (cur.detectorHigh - tgt.detectorHigh) > 1e-6))
    {
        cur.detectorLow *= std::exp (std::log (tgt.detectorLow / cur.detectorLow) * k);
        cur.detectorHigh *= std::exp (std::log (tgt.detectorHigh / cur.detectorHigh) * k);
        stepDetector (r);
        r.forceUpdate = false;
        return;
    }

    detectorMoved = detectorMoved || cur.detectorLow != tgt.detectorLow || cur.detectorHigh != tgt.detectorHigh;
    cur.detectorLow = tgt.detectorLow;
    cur.detectorHigh = tgt.detectorHigh;
    if (detectorMoved || r.forceUpdate || changed || landed)
        stepDetector (r);
    r.forceUpdate = false;
}

bool DspEngine::anyBandLive() const noexcept
{
    // As render collects the bands in the path; a held group's states are in the group, not here.
    if (heldBands != 0)
        return true;
    for (const auto& r : runtimes)
        if (r.inPath())
            return true;
    return false;
}

inline void DspEngine::publish (int index) noexcept
{
    const auto& r = runtimes[index];
    published[index].level.store (r.level, std::memory_order_relaxed);
    published[index].thresholdDb.store (thresholdFor (r), std::memory_order_relaxed);
    published[index].dynamicGainDb.store (r.dynamicGainDb, std::memory_order_relaxed);
}

void DspEngine::updateControl() noexcept
{
    const auto k = controlCoefficient();

    const auto previousScale = gainScale;
    gainScale += (gainScaleTarget - gainScale) * k;
    if (std::abs (gainScaleTarget - gainScale) <= 1e-8)
        gainScale = gainScaleTarget;
    const auto scaleMoved = gainScale != previousScale;

    // Resting bands are passed by without a call (controlStepBand would return at once).
    constexpr auto allBands = (std::uint32_t) ((1ull << maxBands) - 1);
    // The dynamic bands whose new gain wants new sections. Their designs wait until every band has
    // followed its level: each is a long chain of dependent operations (logarithm, power, divisions),
    // and with the other bands' steps out of the way the processor runs several bands' chains at once.
    int redesign[maxBands];
    int redesigns = 0;
    // The bands published below as they follow their levels (bit per band).
    std::uint32_t publishedHere = 0;
    // A moving gain scale rebuilds every band: no band takes the shortcut below.
    const auto tested = scaleMoved ? 0 : followTested, enabledTested = scaleMoved ? 0 : followEnabledTested;
    const auto wanted = scaleMoved ? ~std::uint64_t { 0 } : followWanted;
    const auto enabledWanted = scaleMoved ? ~std::uint64_t { 0 } : followEnabledWanted;
    for (auto steps = allBands & ~controlSkip & ~(scaleMoved ? 0u : controlResting); steps != 0; steps &= steps - 1)
    {
        const auto b = lowestSetBit (steps);
        auto& r = runtimes[b];
        // A dynamic band whose glides rest (found so before) and that is not faded out for good: its step
        // only follows the level, as controlStepBand would take it, without the call.
        // (dynamic and enabled: the target's switches, beside the values read here.)
        const auto switches = switchesOf (r);
        if ((switches & enabledTested) == enabledWanted || ((switches & tested) == wanted && ! (r.fade < 1e-8)))
        {
            const auto previousDynamic = r.dynamicGainDb;
            followRequest (r, k);
            if (r.dynamicGainDb != previousDynamic)
                redesign[redesigns++] = b;
            // Nothing below moves what is published of the band, and it is not at rest (it is dynamic), so
            // the loop below would publish it and no more.
            publish (b);
            publishedHere |= 1u << b;
            continue;
        }
        controlStepBand (b, k, scaleMoved);
    }
    // Nothing above reads or writes these bands' sections (each step keeps to its own band). Their powers
    // first, then the rest of each design.
    for (int i = 0; i < redesigns; ++i)
    {
        auto& r = runtimes[redesign[i]];
        if (r.dynamicGainDb != 0.0)
            takeGain (r.current, r.current.gain * gainScale + r.dynamicGainDb, r.activeTrig);
    }
    for (int i = 0; i < redesigns; ++i)
        rebuildActive (runtimes[redesign[i]]);

    for (auto bands = allBands & ~publishedQuiet & ~publishedHere; bands != 0; bands &= bands - 1)
    {
        const auto b = lowestSetBit (bands);
        const auto& r = runtimes[b];
        publish (b);
        // A band at rest without dynamics keeps a level and reference of 0 once they have decayed
        // there (its detector sees nothing), so what was just published stays true until setBand,
        // prepare or reset wakes it.
        if ((controlResting >> b) & 1u && r.level == 0.0 && r.reference == 0.0)
            publishedQuiet |= 1u << b;
    }

    if (soloBand >= 0)
    {
        const auto& c = runtimes[soloBand].current;
        soloCoeff = design (shapeBandPass, c.frequency, 0.0, c.q, sampleRate);
    }

    updateAutoGain();
}
} // namespace cadra

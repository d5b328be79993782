// The equaliser's public class (Zero Latency, and the inner engine of Natural Phase): the processor
// and NaturalProcessor drive it; the spectral engine and the processor's response curves use its designs.
#pragma once

#include "dsp/core/Band.h"

#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>

namespace cadra
{
// The 24-band minimum-phase equaliser with dynamic EQ. One fixed-size object: nothing is allocated
// after construction, nothing locks, nothing throws. Everything except diagnostics() runs on the
// audio thread (or while it is stopped).
class DspEngine
{
public:
    static constexpr int maxBands = 24;
    static constexpr int maxSections = 16;
    static constexpr int maxChannels = 16;
    static constexpr int controlInterval = 32;

    // One normalised second-order section; a0 is 1 and not stored.
    struct Coeff
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    // Transposed direct form II state of one section.
    struct Delay
    {
        double s1 = 0.0, s2 = 0.0;
    };

    using Sections = std::array<Coeff, maxSections>;

    // The cosine and sine of the last design's frequency and the amplitude of its gain, kept by a
    // caller that redesigns one band again and again at the same frequency or gain.
    struct Trig
    {
        double frequency = -1.0, rate = 0.0, cw = 1.0, sw = 0.0;
        double gainDb = 0.0, gain = 1.0; // 10^(gainDb / 40) of the last design's gain
        double alphaQ = -1.0, alpha = 0.0; // sw / (2 alphaQ) of the last design's limited Q at this frequency
        // legacyCoefficients' section count and sections' Q for a band of this slope and Q (fixed slopes)
        double slope = -1.0, q = -1.0, sectionQ = 0.0;
        int sections = 1;
    };

    struct BandDiagnostics
    {
        double detectorLevel = 0.0;
        double levelDb = -240.0;
        double thresholdDb = -24.0;
        double dynamicGainDb = 0.0;
    };

    // Filled by the caller. preTrim receives the output before the output gain (after solo and Auto
    // Gain), gainTrace the output gain factor; with deferOutputGain the engine leaves that gain out of
    // its own output so that a later stage can apply it.
    struct OutputTap
    {
        double* const* preTrim = nullptr;
        double* gainTrace = nullptr;
        bool deferOutputGain = false;
        // The caller reads preTrim and gainTrace only from this sample of the block on; the engine may
        // leave the samples before it unwritten.
        int firstRead = 0;
    };

    // The static view of one band that the Auto Gain estimate integrates.
    struct EstimateBand
    {
        Sections sections {};
        int routing = routingStereo;
        int sectionCount = 1;
        bool enabled = false;
        bool spectral = false;
        double frequency = 1000.0;
        int speakers = 0xffff;
    };

    struct alignas (64) Runtime
    {
        // What the control step reads of a band at every step, together in the first cache lines: a
        // band's runtime is over 8 KB, and 24 of them are visited every 32 samples.
        double level = 0.0;
        double reference = 0.0;
        double fade = 0.0;
        double dynamicGainDb = 0.0;
        double attackCoeff = 0.0, releaseCoeff = 0.0;
        int holdSamples = 0, silentSamples = 0;
        int activeCount = 1, staticCount = 1;
        bool referenceReady = false;
        bool forceUpdate = true;
        bool pendingChange = false;
        // current's gliding values equal target's to the bit; only the control step sets it, and
        // setBand, prepare and reset clear it.
        bool atTarget = false;
        // What the audio path's per-call tests read of the bands, here beside the values they read with
        // it rather than in target and current: target's switches (copied whenever it changes, with the
        // followed settings below), and whether current's frequency, gain, Q and slope equal target's by
        // value (set wherever either moves).
        bool enabled = false, spectral = false, dynamic = false;
        bool glideEnded = true;
        // Copied from target whenever it changes: what following the level reads. followMode is 0
        // without a dynamic gain, 1 with an automatic threshold, 2 with a manual one.
        int followMode = 0;
        bool thresholdFromReference = false;
        double followRange = -6.0, followThreshold = -24.0, followOffset = 0.0;
        // The levels under and over which a manual threshold's share is surely 0 or 1 (see manualShare).
        double shareThreshold = 0.0, quietBelow = -1.0, fullAbove = 0.0;
        bool shareBoundsValid = false;

        Band target;
        Band current;
        Sections activeCoeffs {};
        Sections staticCoeffs {};
        // [section][0: s1, 1: s2][channel]: the two channels of a stereo pair sit side by side so one
        // SIMD register carries both.
        alignas (16) double filterState[maxSections][2][maxChannels] {};
        Coeff detectorBandPass, detectorHighPass, detectorLowPass;
        // [0: s1, 1: s2][channel], like filterState.
        alignas (16) double bandPassState[2][maxChannels] {};
        alignas (16) double highPassState[2][maxChannels] {};
        alignas (16) double lowPassState[2][maxChannels] {};
        Delay linkedBandPassState[2] {}, linkedHighPassState[2] {}, linkedLowPassState[2] {};

        // Derived at the control rate: activeCoeffs and the detector filters (band-pass, high-pass,
        // low-pass) with every coefficient duplicated for both lanes.
        alignas (16) double laneCoeffs[maxSections][5][2] {};
        alignas (16) double detectorLanes[3][5][2] {};
        Trig activeTrig; // of the dynamic redesigns (activeCoeffs)
        Trig staticTrig; // of the static designs (staticCoeffs)
        // A detector design put off by stepDetector: what it would have been made from.
        bool detectorDeferred = false;
        Band deferredCurrent, deferredTarget;
        double deferredRate = 0.0;
        // What the detector filters and the envelope coefficients were last derived from: the same
        // inputs give the same results, so a glide that leaves them alone designs nothing again.
        struct DetectorInputs
        {
            double bandFrequency = 0.0, bandQ = 0.0, low = 0.0, high = 0.0, attack = 0.0, release = 0.0, rate = 0.0;
            int bandMode = -1;
            bool valid = false;
        } detectorInputs;

        // Whether the band is in the equaliser's path: sounding, or enabled and about to (spectral
        // bands run in the spectral stage instead).
        bool inPath() const noexcept { return (fade >= 1e-8 || enabled) && ! spectral; }
    };

    // Up to eight stereo bands run by the grouped dynamic kernel, two per 256-bit row (see
    // DspEngineAudio.cpp): coefficients, filter and detector states and the envelope, lane by lane.
    static constexpr int maxDynamicPairs = 4;
    struct DynamicGroup
    {
        alignas (32) double coeff[maxDynamicPairs][maxSections][5][4];
        alignas (32) double state[maxDynamicPairs][maxSections][2][4];
        alignas (32) double detector[maxDynamicPairs][2][5][4];
        alignas (32) double detectorState[maxDynamicPairs][2][2][4];
        alignas (32) double fade[maxDynamicPairs][4];
        alignas (32) double level[maxDynamicPairs][4];
        alignas (32) double reference[maxDynamicPairs][4];
        alignas (32) double attack[maxDynamicPairs][4];
        alignas (32) double release[maxDynamicPairs][4];
        int hold[2 * maxDynamicPairs], silent[2 * maxDynamicPairs];
        bool ready[2 * maxDynamicPairs];
        // How many more unchecked periods of the 256-bit kernel start at the exact least magnitude since
        // its bit test last failed (only the speed depends on it).
        int bitsDoubt = 0;
    };

    DspEngine() noexcept;

    void prepare (double sampleRate, int channelCount, double maximumFrequency) noexcept;
    void reset() noexcept;

    void setBand (int index, const Band& band) noexcept;
    void setOutput (double gainDb, bool invertPolarity, double gainScale) noexcept;
    void setPan (double pan, bool midSide) noexcept;
    void setSolo (int index) noexcept;
    void setAutoGain (bool on) noexcept;

    double autoGainDb() const noexcept;
    // The Auto Gain factor autoGainDb() takes its level from.
    double autoGainFactor() const noexcept { return autoGain; }
    BandDiagnostics diagnostics (int index) const noexcept;

    // Whether a band can touch the audio of the next process call. Only setBand, prepare and reset
    // make one able to (a band neither enabled nor fading stays so); while none can, the call reads
    // nothing of its pre-EQ input.
    bool anyBandLive() const noexcept;

    // In place; side-chain and pre-EQ arrays may be null (and so may any channel pointer).
    void process (float* const* io, int numChannels, int numSamples, const float* const* sideChain,
                  int sideChainChannels, const float* const* preEq, int preEqChannels, OutputTap* tap) noexcept;
    void process (double* const* io, int numChannels, int numSamples, const double* const* sideChain,
                  int sideChainChannels, const double* const* preEq, int preEqChannels, OutputTap* tap) noexcept;
    // A stereo engine's input already in rows, as process() would read it (rows[s][0] and rows[s][1] the
    // two channels of sample s, every value finite): the rows serve as the block's signal rows and are
    // overwritten; the output goes to out[0] and out[1] (distinct), which are not read.
    void processRows (double (*rows)[maxChannels], double* const* out, int numSamples, const double* const* sideChain,
                      int sideChainChannels) noexcept;

    static Band sanitise (const Band& band, double sampleRate) noexcept;
    static double tick (double input, const Coeff& section, Delay& state) noexcept
    {
        // Transposed direct form II. A non-finite result clears the section so one bad sample cannot
        // ring forever; tiny states are flushed so a decaying filter never runs on denormals.
        const auto y = section.b0 * input + state.s1;
        const auto s1 = section.b1 * input - section.a1 * y + state.s2;
        const auto s2 = section.b2 * input - section.a2 * y;

        if (! std::isfinite (y) || ! std::isfinite (s1) || ! std::isfinite (s2))
        {
            state = {};
            return 0.0;
        }

        state.s1 = std::abs (s1) < 1e-25 ? 0.0 : s1;
        state.s2 = std::abs (s2) < 1e-25 ? 0.0 : s2;
        return y;
    }
    static Coeff design (Shape shape, double frequency, double gainDb, double q, double sampleRate) noexcept;
    static Coeff design (Shape shape, double frequency, double gainDb, double q, double sampleRate, Trig* trig) noexcept;
    static int legacyCoefficients (const Band& band, double sampleRate, double gainDb, Sections& sections,
                                   Trig* trig = nullptr) noexcept;
    // Takes into trig the amplitude that legacyCoefficients (band, rate, gainDb, sections, &trig) will ask
    // design for, where that design reads the Trig's gain (a fixed slope whose count trig already keeps):
    // a caller redesigning many bands can take their powers one after another, each independent of the
    // last. Whatever it leaves, the design is the same.
    static void takeGain (const Band& band, double gainDb, Trig& trig) noexcept;

private:
    friend struct DspEngineInspector; // tests read the control state through this

    template <typename Sample>
    void render (Sample* const* io, int numChannels, int numSamples, const Sample* const* sideChain,
                 int sideChainChannels, const Sample* const* preEq, int preEqChannels, OutputTap* tap,
                 double (*given)[maxChannels] = nullptr) noexcept;

    void updateControl() noexcept;
    void controlStepBand (int index, double k, bool scaleMoved) noexcept;
    void wakeBand (int index) noexcept; // the band's control step and publishing run again
    void publish (int index) noexcept; // the band's values diagnostics() reads
    // The glide coefficient of one control step (the expression is evaluated once per rate, in prepare).
    double controlCoefficient() const noexcept { return controlK; }
    void updateDetector (Runtime& r) noexcept;
    void designDetector (Runtime& r, const Band& cur, const Band& target, double rate) noexcept;
    void stepDetector (Runtime& r) noexcept; // updateDetector, or put off while nothing reads the detector
    static Coeff detectorFor (const Band& b, double rate) noexcept;
    void rebuildActive (Runtime& r) noexcept;
    void refreshLaneCoeffs (Runtime& r) noexcept;
    double thresholdFor (const Runtime& r) const noexcept;
    static double manualShare (Runtime& r) noexcept; // the part of the range a manual threshold asks for
    void followRequest (Runtime& r, double k) noexcept; // one control step of the dynamic gain
    void clearSignalMemory (Runtime& r) noexcept;
    void clearDetectorMemory (Runtime& r) noexcept;
    void clearDetectorStates (Runtime& r) noexcept;
    void updatePlans (int n, int sideChannels) noexcept;
    // Gives every held band's filter and detector states back to its runtime and forgets the groups;
    // whatever writes or reads those states outside the grouped kernel calls it first.
    void releaseHeldGroups() noexcept;
    void releaseHeldGroup (int slot) noexcept;

    void updateAutoGain() noexcept;
    void addAutoKnot (double x) noexcept;
    void addAutoSupport (const EstimateBand& band) noexcept;
    void finishAutoGrid() noexcept;
    double estimatePower (int point) const noexcept;

    // Auto Gain grid and snapshot.
    double baseKnots[33] {};
    double autoKnots[400] {};
    double autoPoints[1995] {};
    double autoWeights[1995] {};
    EstimateBand estimateBands[maxBands];

    // Auto Gain control.
    bool autoGainOn = false;
    bool estimateDirty = true;
    bool estimateRunning = false;
    bool collectingKnots = false;
    double autoGain = 1.0;
    double autoGainTarget = 1.0;
    double powerSum = 0.0;
    double pinkNorm = 1.0;
    int nextPoint = 0, paceCounter = 0, pointsPerStep = 1, stepsPerBatch = 1, knotCount = 0, pointCount = 0,
        supportBand = 0;

    // Written by the control step (audio thread), read by diagnostics() (message thread).
    struct Published
    {
        std::atomic<double> level { 0.0 };
        std::atomic<double> thresholdDb { -24.0 };
        std::atomic<double> dynamicGainDb { 0.0 };
    };
    static_assert (std::atomic<double>::is_always_lock_free);
    Published published[maxBands];

    Runtime runtimes[maxBands];

    // The bytes setBand last received per band, to skip a repeat.
    Band lastBand[maxBands];
    bool lastBandValid[maxBands] {};
    std::uint32_t controlResting = 0; // bands the control step found at rest (bit per band, see updateControl)
    std::uint32_t publishedQuiet = 0; // resting bands whose published values can no longer move (bit per band)
    std::uint32_t controlSkip = 0;    // bands whose control steps the audio path takes itself (bit per band)
    // Enabled bands outside the spectral stage (bit per band): in the equaliser's path whatever their fade.
    // Follows the runtimes' switches, which only copyFollow writes.
    std::uint32_t openBands = 0;
    void noteOpen (const Runtime& r) noexcept
    {
        openBands = (openBands & ~bandBit (r)) | (r.enabled && ! r.spectral ? bandBit (r) : 0u);
    }

    double sampleRate = 48000.0;
    double controlK = 1.0 - std::exp (-32.0 / (0.012 * 48000.0));
    double outputGainTarget = 1.0, outputGain = 1.0;
    double gainScaleTarget = 1.0, gainScale = 1.0;
    int channels = 2;
    int soloBand = -1;
    int controlCounter = 0;
    double pan = 0.0;
    double panGains[3] { 1.0, 1.0, 0.0 };
    bool panMidSide = false;
    Delay soloState[maxChannels] {};
    Coeff soloCoeff;

    // Per-band channel plan for the running call, refreshed after every control step: which channels
    // the band's routing and speaker mask select, whether mid/side is active, whether the linked
    // side-chain detector runs.
    struct Plan
    {
        int channelMask = 0;
        bool midSide = false;
        bool linked = false;
        bool stereoPair = false; // channels 0 and 1 only, no mid/side, detector from the band's own input
        bool hearsPre = false;   // dynamic, of the revised model: its detector hears the pre-EQ input
        // The detector filters the band runs (0 none, 1 band-pass, 2 high-pass then low-pass) and hearsPre,
        // as the dynamic groups are formed by: kind | hearsPre << 2.
        std::uint8_t detector = 0;
    };
    Plan plans[maxBands];
    // A swap, setBand, prepare or reset may have changed what the plans are made from since they were made.
    bool plansStale = true;
    int planChannels = 0, planSideChannels = 0; // the call's channel counts the plans were made for
    std::uint32_t hearsPreBands = 0;             // the plans' hearsPre (bit per band)
    // The smoothing coefficients of render, worked out once per sample rate.
    struct SmoothingRates
    {
        double rate = 0.0, c5 = 0.0, c10 = 0.0, c50 = 0.0, r400 = 0.0;
    } smoothingRates;

    // A dynamic group kept from one control period to the next while its members and layout stay the
    // same: its filter and detector states live here only (the runtimes' copies are stale until the
    // group is released); the envelope and fade go back to the runtimes every period, and from them to
    // the group, like the coefficients, only where something else wrote them (see coeffsMoved).
    struct HeldGroup
    {
        DynamicGroup lanes;
        int band[2 * maxDynamicPairs] {};
        std::uint32_t mask = 0; // its members, a bit per band; 0 while the slot is free
        int members = 0, count = 0, kind = 0;
        bool revised = false;
        bool used = false; // taken in the running control period
    };
    static constexpr int heldGroupCount = 4;
    HeldGroup heldGroups[heldGroupCount];
    std::uint32_t heldBands = 0; // the bands whose states a group holds (bit per band)
    // The bands whose laneCoeffs, detectorLanes or envelope coefficients moved since a held group last took
    // them (bit per band): a held group takes again only these. The other writers of a band's envelope
    // (fade, level, reference, hold, silence, readiness) outside the kernels release the held groups first,
    // or write a band out of the path whose group is released before it can run again; a group that takes
    // a band it did not hold loads it whole.
    std::uint32_t coeffsMoved = ~0u, detectorMoved = ~0u, envelopeMoved = ~0u;
    std::uint32_t bandBit (const Runtime& r) const noexcept { return 1u << static_cast<int> (&r - runtimes); }

    // The signal of a whole block while every band is settled (see render).
    static constexpr int blockLength = 2048;
    alignas (32) double blockRows[blockLength][maxChannels] {};
    // The same for a stereo pair on 256-bit lanes, its two channels a row: four samples to a cache line
    // rather than one, so a block's rows stay in the first-level cache from band group to band group.
    alignas (32) double pairRows[blockLength][2] {};
    // The inputs of a stretch of the steady pipeline that runs without its per-step checks, kept should it
    // have to run again with them, and how many stretches still run with them at once after one had to.
    alignas (64) double pipelineSpare[2 * blockLength] {};
    int pipelineDoubt = 0;
    // For the steady groups of single-section bands on 256-bit lanes: how many stretches still run with
    // every check, and how many still start at the exact least-magnitude test (see steadyPipelineAvx).
    int steadyDoubt[2] {};
};

// The static response of one band (routing and dynamics ignored) at a frequency, from exactly the
// sections the audio runs with.
std::complex<double> bandTransfer (const Band& band, double frequency, double sampleRate) noexcept;
double bandMagnitude (const Band& band, double frequency, double sampleRate) noexcept;

// The same response with its sections designed once, for a curve of many frequencies: the
// overloads below give bandTransfer's and bandMagnitude's values bit for bit.
struct BandTransferDesign
{
    DspEngine::Sections sections {};
    int count = 0; // no sections: the band passes everything
    double rate = 48000.0;
};
BandTransferDesign designBandTransfer (const Band& band, double sampleRate) noexcept;
std::complex<double> bandTransfer (const BandTransferDesign& design, double frequency) noexcept;
double bandMagnitude (const BandTransferDesign& design, double frequency) noexcept;
} // namespace cadra

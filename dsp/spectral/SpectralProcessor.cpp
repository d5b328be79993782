// The spectral engine (Linear Phase and the spectral bands): SpectralProcessor::Impl, which holds the
// frames, the bands' bin tables and the work scheduled over each hop, and the public class's members;
// the processor calls it from the audio callback. Its kernels are in the headers included below; prepare()
// chooses between their plain, AVX and AVX-512 forms (im.wide, im.widest) for the whole run. It stays
// longer than 1,000 lines because Impl is one type whose members are defined in the class (and so inline):
// taking them out of it would change what the compiler inlines.
#include "dsp/spectral/SpectralProcessor.h"
#include "dsp/spectral/FrameConstants.h"
#include "dsp/spectral/BandBins.h"
#include "dsp/spectral/Transform.h"
#include "dsp/spectral/TransformAvx512.h"
#include "dsp/spectral/RealSplit.h"
#include "dsp/spectral/BinStatistics.h"
#include "dsp/spectral/GainRows.h"
#include "dsp/spectral/DelayLine.h"
#include "dsp/spectral/BandRules.h"

#include "dsp/spectral/DoubleFFT.h"
#include "dsp/eq/DspEngine.h"
#include "dsp/core/LanePair.h"
#include "dsp/core/SettingLimits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <complex>
#include <limits>
#include <new>
#include <type_traits>


namespace cadra
{

struct SpectralProcessor::Impl
{
    struct Channel
    {
        double inputRing[ringSize];
        double sideRing[ringSize];
        double outputRing[ringSize];
        Complex work[frameSize];
        Complex spectrum[frameSize];
        Complex sideSpectrum[frameSize];
        double gain[numBins]; // combined gain of the bands (default form)
    };

    struct SpectralBand
    {
        // The fields every frame reads of a band sit together ahead of its bin tables, so checking a
        // band touches few cache lines.
        Band band;
        double reference = 0.0;
        bool rebuild = false;
        bool gainsAtRest = true; // every D[k] is 0
        bool lastGivenValid = false;
        std::uint64_t changeCount = 0;
        std::uint64_t gainVersion = 0; // raised whenever A or G is rewritten
        double weightSum = 0.0;        // the sum of |B| in bin order
        // The bytes of the last band given, so that a block that repeats it costs only a comparison.
        Band lastGiven;
        double A[numBins]; // static magnitude
        double B[numBins]; // dynamic weight
        double U[numBins]; // detector weight
        double D[numBins]; // smoothed dynamic gain, dB

        // Kept by the default form. G is the final gain A 10^(D/20) of the last pass that moved
        // dynamics; while every D is 0 the final gain is A itself. V = |B| U^2 weights a bin's squared
        // level in the statistics; it starts on a cache line so a block of eight bins fills one.
        double G[numBins];
        alignas (64) double V[numBins];
    };

    // What the combination of the gains needs of one band, taken when its passes ran in this frame,
    // so a setting changed after that reaches the next frame as it would in the reference form.
    struct Applied
    {
        bool applied = false;
        int routing = 0, speakers = 0;
        const double* gains = nullptr;
        std::uint64_t version = 0;

        bool operator== (const Applied& o) const noexcept
        {
            return applied == o.applied
                && (! applied
                    || (routing == o.routing && speakers == o.speakers && gains == o.gains && version == o.version));
        }
    };

    struct Cursor
    {
        std::uint64_t span = 2, group = 0, butterfly = 0;
    };

    DoubleFFT fft;
    std::unique_ptr<Channel[]> channels;
    int numRecords = 2;
    SpectralBand bands[numBands];
    double window[frameSize];
    std::uint32_t bitReversal[frameSize];
    Complex twiddle[frameSize / 2];
    // The twiddles of each span in butterfly order (entry half - 1 + k is twiddle[k 2048 / span]),
    // and their conjugates for the inverse transform.
    Complex spanTwiddle[frameSize], spanTwiddleConjugate[frameSize];
    // The same for the half-size transform's spans, split for the products with fewer shuffles: (wr, wr),
    // and (-wi, wi) forward, (wi, -wi) inverse (the 256-bit kernels take the forward signs both ways).
    Complex spanReal[halfSize], spanImag[halfSize], spanImagConjugate[halfSize];
    // twiddle[k] split the same way for the pairs of the split and the difference, k < realPairs.
    Complex pairReal[realPairs], pairImag[realPairs];
    // The twiddles of spans 512 and 1024 of the half-size transform in the order lastSpansWidest (and
    // lastSpansWide) reads them: per step of four butterfly indices k, split as above, span 512's at k, span 1024's at k
    // and at k + 256 (forward signs).
    alignas (64) double lastSpanTwiddles[64 * 48];
    // The twiddles of spans 256, 512 and 1024 of the half-size transform in the order lastTripleWide
    // reads them: per step of two butterfly indices k, the seven twiddles of spanTriple, each as four
    // (wr, wr) values and then four (-wi, wi) values (forward signs).
    alignas (64) double lastTripleTwiddles[64 * 56];
    bool wide = false;    // AVX kernels: two butterflies per register
    bool widest = false;  // AVX-512 kernels where there are some (only with wide)
    double tiltFactor[numBins]; // the spectral-tilt detector weighting, which depends on the bin only
    Complex binZ1[numBins], binZ2[numBins]; // z^-1 and z^-2 at each bin frequency
    double binZ1Real[numBins], binZ1Imag[numBins], binZ2Real[numBins], binZ2Imag[numBins]; // the same, apart
    double binFrequencies[numBins]; // binFrequency (k)
    double detectorLevels[numBins];
    double spread[numBins];
    double calibrationSquared[numBins]; // (|X| to level factor)^2
    alignas (64) double tiltSquared[numBins]; // tiltFactor^2, 1 at bin 0

    // Default form: the shared squared levels, the combined gains and what they were built from.
    bool plainRequested = false, plain = false;
    // Whether this frame's forward transforms read the main input from the rings themselves (the
    // load then only takes the side-chain), with the window in the transform's slot order and
    // silence for the quarters of a frame before the first sample.
    bool loadInTransform = false;
    // Whether this frame's difference writes the inverse's input in its own order into the work buffer
    // and the inverse gathers it from there into the spectrum buffer (free once the difference has
    // read it), where the rest of the inverse and the overlap-add then work.
    bool inverseGathers = false;
    alignas (64) double slotWindow[frameSize];
    // The window per group of four slots in the order fourSpansWide takes the values: slots 0,
    // 2, 1 and 3 of the group.
    alignas (64) double groupWindow[frameSize];
    double silence[hopSize] {};
    alignas (64) double sharedLevels[numBins];
    int sharedLevelsKey = -1; // -1: none computed in this frame
    bool levelsPending = false; // sharedLevels are still to be taken for sharedLevelsKey (levelsBins)
    double partial[partialSums];
    double weightAccumulator = 0.0;
    double referenceDecayUp = 0.0, referenceDecayDown = 0.0; // per frame, for rises and falls
    Applied applied[numBands], combinedFrom[numBands];
    bool combinedValid = false;
    // Combined gains: per channel record the gain of its own bin (channels[j].gain); for channels 0
    // and 1 also the cross terms Mid and Side bands add (crossGain[0] takes channel 1 into 0,
    // crossGain[1] channel 0 into 1). "uniform": one product acts alike on every prepared channel.
    double crossGain[2][numBins];
    bool combinedUniform = true, combinedCross = false;
    int combineList[numBands + 2];
    int combineCount = 0, combineIndex = 0;
    // For a uniform combination in which one band changes frame after frame (a band being moved):
    // the product of every other band's gains, in band order, and what it was built from. The
    // combination is then this product times the changing band's gains, one pass instead of one per
    // band (the same factors, the changing band's taken last).
    double restGain[numBins];
    int restBand = -1; // the band left out; -1: none kept
    Applied restFrom[numBands];
    bool restBuilding = false;

    double sampleRate = 48000.0;
    double gainScale = 1.0;
    std::uint64_t sampleCounter = 0;
    std::uint64_t silentFrom = 0; // from this sample count on the output rings hold only zeros
    // The frame load clamps each sample to +-clampLimit. Samples before clampedUntil may lie beyond it
    // (0: none since the rings were cleared); a frame that starts there or later loads every sample
    // as it is, and the 256-bit load leaves the clamp out.
    static constexpr double clampLimit = 1e12;
    std::uint64_t clampedUntil = 0;
    int preparedChannels = 2;
    int sideChannels = 0;
    int latchedSideChannels = 0;
    // Samples in a row for which every side-chain ring took 0; from ringSize on the rings hold only
    // zeros and a block without side-chain need not write them again.
    std::uint64_t sideZeroSamples = 0;

    // Dynamics of the band being worked on.
    double threshold = -24.0, decay = 0.0, attackCoeff = 0.0, releaseCoeff = 0.0;
    double peak = 0.0, sumSquares = 0.0, sumWeights = 0.0;
    double spreadCarry = 0.0;     // the last value of the upward spread pass
    bool spreadAnyRaised = false; // whether the upward pass left any non-zero value
    bool gainsAtRest = true;      // whether every D of the apply pass so far is 0
    bool statisticsTilt = false;
    bool statisticsAhead = false; // the current band's sums were taken ahead; its units only count

    // Level statistics a group summed ahead of their band's turn (the members a sample's room did not
    // reach): a band's sums depend only on its V, the shared levels and its tilt, so they stand while
    // its tables were not rebuilt (its change count), the levels were not taken again (their
    // generation, raised by every frame and every levels pass) and its tilt is the one they used.
    double aheadSums[numBands][partialSums] {};
    std::uint64_t aheadGeneration[numBands] {}; // 0: none
    std::uint64_t aheadChangeCount[numBands] {};
    bool aheadTilt[numBands] {};
    std::uint64_t levelsGeneration = 0;

    // Scheduler.
    int state = stateIdle;
    std::int64_t frameStart = 0;
    int channelIndex = 0;
    int position = 0;
    int bandIndex = 0;
    Cursor cursor;
    Band snapshot;
    double snapshotGainScale = 1.0;
    std::uint64_t snapshotChangeCount = 0;
    std::uint64_t budget = 0;
    std::uint64_t preparedBudget = 0;
    StaticResponse snapshotResponse, snapshotTiltResponse;
    double rebuildMagnitude[numBins], rebuildTiltMagnitude[numBins];
    bool rebuildPole[numBins];
    int rebuiltTo = 0; // bins 0 ... rebuiltTo-1 of the band being rebuilt hold their new values

    // The rebuild of the first bell-like band waiting for one, begun with the frame's first forward
    // transform and run inside its kernels, so its divisions overlap the transforms' work. It writes
    // the band's tables, which nothing reads before the band's own rebuild; that rebuild keeps the
    // bins done when the band's tables and the gain scale are still those the speculation read, and
    // otherwise builds every bin again.
    int speculatedBand = -1; // -1: none in this frame
    bool speculationTried = false;
    std::uint64_t speculatedChangeCount = 0;
    double speculatedScale = 1.0;
    Band speculatedSettings;
    StaticResponse speculatedResponse;
#if CADRA_SPECTRAL_AVX
    BellSlices slices;
#endif

    //==============================================================================
    static std::uint64_t budgetFor (int records) noexcept
    {
        // Worst frame: per record 50176 units of copies and transforms plus 8 units per bin and band of
        // per-channel detect and apply work; per band 230624 units of per-bin passes. It must fit in
        // 496 samples; the extra 512 cover the unit that does not fit at the end of a sample.
        return ((std::uint64_t) records * 246976u + 5535495u) / 496u + 512u;
    }

    double binFrequency (int k) const noexcept { return (double) k * sampleRate / (double) frameSize; }

    void resetCursor() noexcept { cursor = Cursor {}; }

    //==============================================================================
    // Bin tables.
    void designResponses (const Band& band, double scale) noexcept
    {
        designResponse (band, scale, snapshotResponse);
        auto copy = band;
        copy.enabled = true;
        copy.spectral = false;

        if (band.shape == shapeFlatTilt)
        {
            copy.gain = 1.0;
            snapshotTiltResponse.design (copy, sampleRate);
        }
    }

    // The band's own response (not the Flat Tilt's 1 dB one).
    void designResponse (const Band& band, double scale, StaticResponse& response) const noexcept
    {
        auto copy = band;
        copy.enabled = true;
        copy.spectral = false;
        copy.gain = band.gain * scale;
        response.design (copy, sampleRate);
    }

    // Needs designResponses() for the same band first.
    void buildBin (SpectralBand& target, const Band& band, int k) const noexcept
    {
        buildBinFrom (target, band, k, snapshotResponse.magnitude (binZ1[k], binZ2[k]),
                      band.shape == shapeFlatTilt ? snapshotTiltResponse.magnitude (binZ1[k], binZ2[k]) : 0.0);
    }

    // The same with the bin's static magnitude a and (Flat Tilt) the 1 dB response's magnitude m given.
    void buildBinFrom (SpectralBand& target, const Band& band, int k, double a, double m) const noexcept
    {
        const double f = binFrequency (k);
        target.A[k] = std::isfinite (a) ? a : 1.0;

        double weight = 0.0;
        if (band.shape == shapeFlatTilt)
        {
            weight = std::clamp (20.0 * std::log10 (std::max (m, 1e-15)), -1.0, 1.0);
        }
        else if (k == 0)
        {
            weight = band.shape == shapeLowShelf ? 1.0 : 0.0;
        }
        else
        {
            const double r = f / band.frequency;
            const double p = std::clamp (band.slope / 6.0, 1.0, 16.0);
            if (band.shape == shapeHighShelf)
                weight = 1.0 / (1.0 + std::pow (1.0 / r, p));
            else if (band.shape == shapeLowShelf)
                weight = 1.0 / (1.0 + std::pow (r, p));
            else
            {
                const double x = band.q * (r - 1.0 / r);
                weight = 1.0 / (1.0 + x * x);
            }
        }
        target.B[k] = weight;

        double u = 1.0;
        if (band.detectorMode == detectorCutoffs)
            u = (band.detectorLow <= f && f <= band.detectorHigh) ? 1.0 : 0.0;
        else if (band.detectorMode == detectorCustom)
        {
            if (f <= 0.0)
                u = 0.0;
            else
            {
                const double x = band.detectorQ * (f / band.detectorFrequency - band.detectorFrequency / f);
                u = std::sqrt (1.0 / (1.0 + x * x));
            }
        }
        target.U[k] = u;
        target.V[k] = std::abs (weight) * u * u;
    }

    //==============================================================================
    // Detect, configure, trigger and spread, apply.
    static double squaredMagnitude (const Complex& x) noexcept { return x.real() * x.real() + x.imag() * x.imag(); }

    // The largest squared magnitude of the source values of the channels taking part in a band's
    // detection at bin k.
    double loudestSquared (int k, bool external, int routing, int speakers) const noexcept
    {
        const int n = external ? latchedSideChannels : preparedChannels;

        auto spectrumOf = [&] (int ch) -> const Complex& {
            return external ? channels[ch].sideSpectrum[k] : channels[ch].spectrum[k];
        };

        auto source = [&] (int ch) -> Complex {
            if (n == 0)
                return {};
            if (routing == routingMid || routing == routingSide)
            {
                const Complex x0 = spectrumOf (0);
                const Complex x1 = n == 1 ? x0 : spectrumOf (1);
                return routing == routingMid ? (x0 + x1) * 0.5 : (x0 - x1) * 0.5;
            }
            if (ch < n)
                return spectrumOf (ch);
            return n == 1 ? spectrumOf (0) : Complex {};
        };

        double loudest = 0.0;
        if (preparedChannels >= 1 && (speakers & 1) != 0 && routing != routingRight)
            loudest = std::max (loudest, squaredMagnitude (source (0)));
        if (preparedChannels >= 2 && (speakers & 2) != 0 && routing != routingLeft)
            loudest = std::max (loudest, squaredMagnitude (source (1)));
        if (routing == routingStereo)
            for (int j = 2; j < preparedChannels; ++j)
                if ((speakers & (1 << j)) != 0)
                    loudest = std::max (loudest, squaredMagnitude (source (j)));

        if (external && routing == routingStereo)
            for (int j = 0; j < latchedSideChannels; ++j)
                loudest = std::max (loudest, squaredMagnitude (channels[j].sideSpectrum[k]));
        return loudest;
    }

    void detectorBin (int k) noexcept
    {
        auto& sb = bands[bandIndex];
        const auto& band = sb.band;

        // The loudest channel taking part. Square root and calibration are monotonic, so they are taken
        // once, of the largest squared magnitude.
        const double loudest = loudestSquared (k, band.external, band.routing, band.speakers);

        // A bin-centred sinusoid of amplitude a reads a: |X| 4/N inside, 2/N at DC and Nyquist.
        double d = std::sqrt (loudest) * ((k == 0 || k == numBins - 1) ? (2.0 / frameSize) : (4.0 / frameSize));

        d *= sb.U[k];
        if (band.spectralTilt && k >= 1)
            d *= tiltFactor[k];

        detectorLevels[k] = d;
        const double weight = std::abs (sb.B[k]);
        peak = std::max (peak, weight * d);
        sumSquares += weight * d * d;
        sumWeights += weight;
    }

    void configureDynamics() noexcept
    {
        auto& sb = bands[bandIndex];
        const auto& band = sb.band;

        const double rms = std::sqrt (sumSquares / std::max (sumWeights, 1e-12));
        const double tau = rms > sb.reference ? 0.12 : 1.2;
        sb.reference = rms + (sb.reference - rms) * std::exp (-(double) hopSize / (sampleRate * tau));

        if (band.dynamicAuto || band.thresholdAuto)
            threshold = 20.0 * std::log10 (std::max (sb.reference, 1e-15)) + 6.0 + band.thresholdOffset;
        else
            threshold = band.threshold;

        // Higher density keeps the correction narrow.
        const double width = (1.0 - band.spectralDensity) * 32.0;
        decay = width > 0.001 ? std::exp (-1.0 / width) : 0.0;

        double attack = 0.0, release = 0.0;
        if (band.dynamicAuto)
        {
            const auto automatic = autoDynamicsTimes (band.frequency, band.q);
            const double crest = 0.5 * peak / std::max (rms, 1e-12);
            attack = std::clamp (automatic.first / std::sqrt (std::max (crest, 1.0)), 0.5, 50.0);
            release = std::clamp (std::clamp (crest, 0.5, 2.0) * automatic.second, 20.0, 500.0);
        }
        else
        {
            const auto times = dynamicsTimes (band);
            attack = times.first;
            release = times.second;
        }

        attackCoeff = std::exp (-(double) hopSize / (attack * 0.001 * sampleRate));
        releaseCoeff = std::exp (-(double) hopSize / (release * 0.001 * sampleRate));
    }

    static bool takesDynamics (const Band& band) noexcept
    {
        return band.dynamic
            && (band.shape == shapeBell || band.shape == shapeLowShelf || band.shape == shapeHighShelf
                || band.shape == shapeFlatTilt);
    }

    double triggerValue (int k) const noexcept
    {
        const double d = detectorLevels[k];
        if (! takesDynamics (bands[bandIndex].band) || ! (d > 1e-14))
            return 0.0;
        return std::clamp ((20.0 * std::log10 (std::max (d, 1e-15)) - threshold) / 12.0, 0.0, 1.0);
    }

    static void scaleBin (Complex* work, int k, double g) noexcept
    {
        work[k] = { work[k].real() * g, work[k].imag() * g };
        if (k >= 1 && k < numBins - 1)
        {
            auto& mirror = work[frameSize - k];
            mirror = { mirror.real() * g, mirror.imag() * g };
        }
    }

    static void addBin (Complex* work, int k, Complex amount) noexcept
    {
        work[k] += amount;
        if (k >= 1 && k < numBins - 1)
            work[frameSize - k] += std::conj (amount);
    }

    // Moves the band's dynamic gain at bin k one frame on and returns the bin's final gain.
    double updateGain (SpectralBand& sb, int k) noexcept
    {
        const double target = std::clamp (sb.band.range * spread[k] * sb.B[k], -60.0, 60.0);
        double& gainDb = sb.D[k];
        const double coefficient = std::abs (target) > std::abs (gainDb) ? attackCoeff : releaseCoeff;
        gainDb = target + (gainDb - target) * coefficient;

        // 10^0 is exactly 1, so a bin without dynamic gain skips the power.
        return gainDb == 0.0 ? sb.A[k] : sb.A[k] * std::pow (10.0, gainDb / 20.0);
    }

    // The same for the default form, which also lets a gain released to within 1e-14 dB of nothing
    // (a factor within 1.2e-15 of 1) come to rest at 0 dB, so a band whose dynamics have let go
    // returns to its static gains within seconds instead of decaying towards the smallest double.
    double updateGainSettling (SpectralBand& sb, int k) noexcept
    {
        const double target = std::clamp (sb.band.range * spread[k] * sb.B[k], -60.0, 60.0);
        double& gainDb = sb.D[k];
        const double coefficient = std::abs (target) > std::abs (gainDb) ? attackCoeff : releaseCoeff;
        gainDb = target + (gainDb - target) * coefficient;
        if (target == 0.0 && std::abs (gainDb) < 1e-14)
            gainDb = 0.0;
        return gainDb == 0.0 ? sb.A[k] : sb.A[k] * std::pow (10.0, gainDb / 20.0);
    }

    void applyBin (int k) noexcept
    {
        auto& sb = bands[bandIndex];
        const auto& band = sb.band;
        const double g = updateGain (sb, k);

        const int routing = band.routing;
        const int speakers = band.speakers;

        if (routing == routingMid || routing == routingSide)
        {
            if (preparedChannels == 1)
            {
                if (routing == routingMid && (speakers & 1) != 0)
                    scaleBin (channels[0].work, k, g);
                return;
            }

            if ((speakers & 3) == 0)
                return;

            const Complex left = channels[0].work[k], right = channels[1].work[k];
            const Complex m = (g - 1.0) * (routing == routingMid ? (left + right) * 0.5 : (left - right) * 0.5);
            if ((speakers & 1) != 0)
                addBin (channels[0].work, k, m);
            if ((speakers & 2) != 0)
                addBin (channels[1].work, k, routing == routingMid ? m : -m);
            return;
        }

        if (preparedChannels >= 1 && (speakers & 1) != 0 && routing != routingRight)
            scaleBin (channels[0].work, k, g);
        if (preparedChannels >= 2 && (speakers & 2) != 0 && routing != routingLeft)
            scaleBin (channels[1].work, k, g);
        if (routing == routingStereo)
            for (int j = 2; j < preparedChannels; ++j)
                if ((speakers & (1 << j)) != 0)
                    scaleBin (channels[j].work, k, g);
    }

    //==============================================================================
    // Scheduler.
    void beginFrame() noexcept
    {
        if (state != stateIdle)
            return; // the previous frame is still running; this one is skipped

        if (! anyBandActive())
            return;

        frameStart = (std::int64_t) sampleCounter - frameSize;
        silentFrom = sampleCounter + (std::uint64_t) ringSize; // when this frame's last contribution has been read
        latchedSideChannels = sideChannels;
        plain = plainRequested;
#if CADRA_SPECTRAL_AVX
        // Only with the prepared budget, which ends every frame before its samples leave the rings.
        loadInTransform = wide && ! plain && budget >= preparedBudget;
        inverseGathers = wide && ! plain;
#endif
        sharedLevelsKey = -1;
        levelsPending = false;
        ++levelsGeneration;
        speculatedBand = -1;
        speculationTried = false;
        for (auto& a : applied)
            a.applied = false;
        bandIndex = 0;
        channelIndex = 0;
        position = 0;
        state = stateLoad;
    }

    void nextBand() noexcept
    {
        while (bandIndex < numBands && ! isActive (bands[bandIndex].band))
            ++bandIndex;

        position = 0;
        peak = sumSquares = sumWeights = 0.0;

        if (bandIndex >= numBands)
        {
            channelIndex = 0;
            if (plain)
                state = stateDifference;
            else
                beginCombine();
            return;
        }

        auto& sb = bands[bandIndex];
        if (sb.rebuild)
        {
            snapshot = sb.band;
            snapshotGainScale = gainScale;
            snapshotChangeCount = sb.changeCount;
            weightAccumulator = 0.0;
            state = stateRebuild;
        }
        else
        {
            beginPasses();
        }
    }

    // The passes of the current band once its tables are current. Without dynamics that move (no
    // trigger possible and every D at 0) the band's final gain is A in this frame whatever the input,
    // so the default form only gathers the level statistics its reference level follows.
    void beginPasses() noexcept
    {
        position = 0;
        const auto& sb = bands[bandIndex];
        if (plain || takesDynamics (sb.band) || ! sb.gainsAtRest)
        {
            state = stateDetect;
            return;
        }

        std::fill (std::begin (partial), std::end (partial), 0.0);
        statisticsTilt = sb.band.spectralTilt;
        statisticsAhead = false;
        const int key = levelsKey (sb.band);
        if (key == sharedLevelsKey)
        {
            state = stateStatistics;
        }
        else
        {
            sharedLevelsKey = key;
            ++levelsGeneration;
            state = stateLevels;
        }
    }

    // Which channels and spectra a band detects from, in one number.
    static int levelsKey (const Band& band) noexcept
    {
        return (band.external ? 1 : 0) | (band.routing << 1) | ((band.speakers & 0xffff) << 4);
    }

    void recordApplied (const SpectralBand& sb, const double* gains) noexcept
    {
        applied[bandIndex] = { true, sb.band.routing, sb.band.speakers, gains, sb.gainVersion };
    }

    void finishBand() noexcept
    {
        ++bandIndex;
        nextBand();
    }

    //==============================================================================
    // Default form: levels, statistics, combination and the one pass of the combined gains.
    //
    // Where the 256-bit pass over every channel taking part would take the levels, their first reader
    // takes them instead (levelsPending): a group of statistics writes them as it sums them, any other
    // reader takes them in that pass first. The spectra and the key they come from stay as they were
    // until then, since nothing between the levels and their readers writes them.
    void levelsBins (int from, int to) noexcept
    {
        if (from == 0)
            levelsPending = ! plain && levelsTakenWhole() > 0;
        if (! levelsPending)
            takeLevels (from, to);
    }

    // The levels' spectra for the 256-bit pass over every channel taking part, and how many (0: that
    // pass does not take these levels).
    int levelsTakenWhole (const Complex** spectra = nullptr) const noexcept
    {
#if CADRA_SPECTRAL_AVX
        const int key = sharedLevelsKey;
        const bool external = (key & 1) != 0;
        const int routing = (key >> 1) & 7, speakers = key >> 4;
        if (! wide || widest || external || routing == routingMid || routing == routingSide)
            return 0;
        int count = 0;
        for (int j = 0; j < preparedChannels; ++j)
            if (takesPart (j, routing, speakers))
            {
                if (spectra != nullptr)
                    spectra[count] = channels[j].spectrum;
                ++count;
            }
        return count;
#else
        (void) spectra;
        return 0;
#endif
    }

    // Whether channel j reads its own spectrum for levels of this routing and speakers.
    static bool takesPart (int j, int routing, int speakers) noexcept
    {
        return (speakers & (1 << j)) != 0
            && (j == 0 ? routing != routingRight : (j == 1 ? routing != routingLeft : routing == routingStereo));
    }

    // Before the shared levels are read outside a group of statistics that writes them.
    void ensureLevels() noexcept
    {
        if (! levelsPending)
            return;
        levelsPending = false;
        takeLevels (0, numBins);
    }

    void takeLevels (int from, int to) noexcept
    {
        const int key = sharedLevelsKey;
        const bool external = (key & 1) != 0;
        const int routing = (key >> 1) & 7, speakers = key >> 4;

        if (external || routing == routingMid || routing == routingSide)
        {
            for (int k = from; k < to; ++k)
                sharedLevels[k] = loudestSquared (k, external, routing, speakers) * calibrationSquared[k];
            return;
        }

        // Each channel taking part reads its own spectrum: the largest squared magnitude, channel by
        // channel (the squares are never NaN, so the order of the maxima does not matter).
        auto takesPart = [&] (int j) { return Impl::takesPart (j, routing, speakers); };
#if CADRA_SPECTRAL_AVX
        if (wide && ! widest)
        {
            // All channels and the scaling in one pass over the bins in whole registers.
            const Complex* spectra[maxChannels];
            const int count = levelsTakenWhole (spectra);
            if (count > 0)
                from = loudestLevelsWide (sharedLevels, spectra, count, calibrationSquared, from, to);
        }
#endif
        std::fill (sharedLevels + from, sharedLevels + to, 0.0);
        for (int j = 0; j < preparedChannels; ++j)
        {
            if (! takesPart (j))
                continue;
            const Complex* const x = channels[j].spectrum;
            int k = from;
#if CADRA_SPECTRAL_AVX
            if (widest)
                k = loudestSquaresWidest (sharedLevels, x, from, to);
            if (wide)
                k = loudestSquaresWide (sharedLevels, x, k, to);
#endif
            for (; k < to; ++k)
                sharedLevels[k] = std::max (sharedLevels[k], squaredMagnitude (x[k]));
        }
        scaleRow (sharedLevels, calibrationSquared, from, to);
    }

    void levelsDone() noexcept
    {
        position = 0;
        state = stateStatistics;
    }

    void statisticsBins (int from, int to) noexcept
    {
        if (statisticsTilt)
            statisticsRun<true> (from, to);
        else
            statisticsRun<false> (from, to);
    }

    template <bool tilt>
    void statisticsRun (int from, int to) noexcept
    {
        ensureLevels();
        const double* const v = bands[bandIndex].V;
        const double* const q = sharedLevels;
        auto term = [&] (int k) { return tilt ? v[k] * q[k] * tiltSquared[k] : v[k] * q[k]; };

        double p[partialSums];
        std::copy (std::begin (partial), std::end (partial), p);
        int k = from;
        for (; k < to && k % partialSums != 0; ++k)
            p[k % partialSums] += term (k);
#if CADRA_SPECTRAL_AVX
        const int blocksEnd = k + (to - k) / partialSums * partialSums;
        if (widest && blocksEnd > k)
        {
            partialSumsWidest<tilt> (p, v, q, tiltSquared, k, blocksEnd);
            k = blocksEnd;
        }
        else if (wide && blocksEnd > k)
        {
            partialSumsWide<tilt> (p, v, q, tiltSquared, k, blocksEnd);
            k = blocksEnd;
        }
#endif
        for (; k + partialSums <= to; k += partialSums)
            for (int j = 0; j < partialSums; ++j)
                p[j] += term (k + j);
        for (; k < to; ++k)
            p[k % partialSums] += term (k);
        std::copy (std::begin (p), std::end (p), partial);
    }

    // With the current band at its first bin, sums it and the bands after it that go straight to
    // their statistics over the same levels in one pass (up to eight), finishes those the room takes
    // in band order, as their own passes would, and keeps the others' sums for their turn (so a group
    // is not cut short where a sample ends); returns the units used (0: nothing finished).
    std::uint64_t statisticsGroup (std::uint64_t room) noexcept
    {
#if CADRA_SPECTRAL_AVX
        constexpr int most = groupMost (true);
        if (! wide || plain)
            return 0;
        const bool tilt = bands[bandIndex].band.spectralTilt;
        // Members beyond the room keep their sums for their turn, with the tilt their own passes take.
        const bool ahead = tilt == statisticsTilt;
        const int fitsNow = (int) std::min ((std::uint64_t) groupMost (widest, tilt), room / (std::uint64_t) numBins);
        const int fits = ahead ? groupMost (widest, tilt) : fitsNow;
        int members[most] { bandIndex };
        int count = 1;
        for (int c = bandIndex + 1; c < numBands && count < fits; ++c)
        {
            const auto& sb = bands[c];
            if (! isActive (sb.band))
                continue;
            // A band rebuilt in its turn writes only its own tables, and one whose sums were taken
            // ahead needs none: the members after them keep their sums.
            if (ahead && (sb.rebuild || aheadStands (c, tilt)))
                continue;
            if (sb.rebuild || takesDynamics (sb.band) || ! sb.gainsAtRest || levelsKey (sb.band) != sharedLevelsKey
                || sb.band.spectralTilt != tilt)
                break;
            members[count++] = c;
        }
        if (count < 2)
            return 0;

        // Only the members' sums are read, so only theirs start from zero.
        double sums[most][partialSums];
        const double* v[most];
        for (int i = 0; i < count; ++i)
        {
            std::fill (std::begin (sums[i]), std::end (sums[i]), 0.0);
            v[i] = bands[members[i]].V;
        }
        constexpr int blocks = (numBins - 1) / partialSums * partialSums;
        const Complex* spectra[maxChannels];
        const int levelChannels = levelsPending && ! tilt ? levelsTakenWhole (spectra) : 0;
        if (levelChannels > 0)
        {
            levelsPending = false;
            levelsGroupSumsOf (count, sums, v, sharedLevels, spectra, levelChannels, calibrationSquared, 0, blocks);
            takeLevels (blocks, numBins);
        }
        else
        {
            ensureLevels();
            groupSumsOf (count, widest, tilt, sums, v, tiltSquared, sharedLevels, 0, blocks);
        }
        for (int i = 0; i < count; ++i)
            for (int k = blocks; k < numBins; ++k)
                sums[i][k % partialSums] += tilt ? v[i][k] * sharedLevels[k] * tiltSquared[k] : v[i][k] * sharedLevels[k];

        // The current band's too where the room finishes none of them: its turn then reads them
        // rather than summing its weights again.
        for (int i = fitsNow > 0 ? 1 : 0; i < count; ++i)
        {
            const int b = members[i];
            std::copy (std::begin (sums[i]), std::end (sums[i]), aheadSums[b]);
            aheadGeneration[b] = levelsGeneration;
            aheadChangeCount[b] = bands[b].changeCount;
            aheadTilt[b] = tilt;
        }

        std::uint64_t done = 0;
        for (int i = 0; i < std::min (count, fitsNow); ++i)
        {
            if (state != stateStatistics || bandIndex != members[i] || position != 0)
                break; // a band left out comes first; the members after it have their sums ahead
            std::copy (std::begin (sums[i]), std::end (sums[i]), partial);
            position = numBins;
            statisticsDone();
            done += (std::uint64_t) numBins;
        }
        return done;
#else
        (void) room;
        return 0;
#endif
    }

    // Whether the current band, at its first bin of statistics, has sums taken ahead that stand.
    bool takesSumsAhead() const noexcept { return ! plain && aheadStands (bandIndex, statisticsTilt); }

    bool aheadStands (int b, bool tilt) const noexcept
    {
        const auto& sb = bands[b];
        return aheadGeneration[b] == levelsGeneration && aheadChangeCount[b] == sb.changeCount && aheadTilt[b] == tilt
            && sb.band.spectralTilt == tilt;
    }

    void statisticsDone() noexcept
    {
        auto& sb = bands[bandIndex];
        const double squares = ((partial[0] + partial[1]) + (partial[2] + partial[3]))
                             + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
        const double rms = std::sqrt (squares / std::max (sb.weightSum, 1e-12));
        sb.reference = rms + (sb.reference - rms) * (rms > sb.reference ? referenceDecayUp : referenceDecayDown);
        recordApplied (sb, sb.A);
        finishBand();
    }

    // What one band does to the channels: scales a set of them, or mixes channels 0 and 1 (Mid, Side).
    struct Action
    {
        int scaled = 0; // channel bit mask
        bool midSide = false, mid = false, first = false, second = false;
        bool any() const noexcept { return scaled != 0 || midSide; }
    };

    Action actionOf (int routing, int speakers) const noexcept
    {
        Action a;
        if (routing == routingMid || routing == routingSide)
        {
            if (preparedChannels == 1)
                a.scaled = (routing == routingMid && (speakers & 1) != 0) ? 1 : 0;
            else if ((speakers & 3) != 0)
            {
                a.midSide = true;
                a.mid = routing == routingMid;
                a.first = (speakers & 1) != 0;
                a.second = (speakers & 2) != 0;
            }
            return a;
        }
        if (preparedChannels >= 1 && (speakers & 1) != 0 && routing != routingRight)
            a.scaled |= 1;
        if (preparedChannels >= 2 && (speakers & 2) != 0 && routing != routingLeft)
            a.scaled |= 2;
        if (routing == routingStereo)
            for (int j = 2; j < preparedChannels; ++j)
                if ((speakers & (1 << j)) != 0)
                    a.scaled |= 1 << j;
        return a;
    }

    // After the last band: reuse the combined gains when every band applied the same gains with the
    // same placement as when they were combined, else combine them again, band by band in order.
    void beginCombine() noexcept
    {
        position = 0;
        // The bands whose applied gains or placement differ from the last combination: the number of
        // them and (for one) which.
        int changes = 0, changed = -1;
        for (int b = 0; b < numBands; ++b)
            if (! (applied[b] == combinedFrom[b]))
            {
                ++changes;
                changed = b;
            }
        if (combinedValid && changes == 0)
        {
            beginDifference();
            return;
        }

        const int everyChannel = (1 << preparedChannels) - 1;
        const bool previousValid = combinedValid;
        combinedValid = false;
        combinedUniform = true;
        combinedCross = false;
        combineCount = 0;
        combineList[combineCount++] = -1; // the identity
        bool changedListed = false;
        int restChanges = 0, restChanged = -1; // against what the kept product was built from
        for (int b = 0; b < numBands; ++b)
        {
            if (! (applied[b] == restFrom[b]))
            {
                ++restChanges;
                restChanged = b;
            }
            if (! applied[b].applied)
                continue;
            const auto action = actionOf (applied[b].routing, applied[b].speakers);
            if (! action.any())
                continue;
            combineList[combineCount++] = b;
            changedListed = changedListed || b == changed;
            combinedCross = combinedCross || action.midSide;
            combinedUniform = combinedUniform && ! action.midSide && action.scaled == everyChannel;
        }
        combineIndex = 0;
        state = stateCombine;
        restBuilding = false;

        // One band changed in a uniform combination that was valid: the product of the others (kept,
        // or built now in band order) times that band's gains.
        if (! combinedUniform || ! previousValid || changes != 1 || ! changedListed)
            return;

        const bool restKept = restBand == changed && (restChanges == 0 || (restChanges == 1 && restChanged == changed));
        if (restKept)
        {
            combineList[0] = -2;
            combineCount = 1;
            return;
        }

        int count = 1; // the identity stays first
        for (int i = 1; i < combineCount; ++i)
            if (combineList[i] != changed)
                combineList[count++] = combineList[i];
        combineList[count++] = -2;
        combineCount = count;
        restBand = changed;
        std::copy (std::begin (applied), std::end (applied), std::begin (restFrom));
        restBuilding = true;
    }

    void combineBins (int from, int to) noexcept
    {
        const int b = combineList[combineIndex];
        double* const first = channels[0].gain;

        if (b == -2)
        {
            const double* const g = applied[restBand].gains;
            int k = from;
#if CADRA_SPECTRAL_AVX
            if (widest)
                k = productRowWidest (first, restGain, g, from, to);
            else if (wide)
                k = productRowWide (first, restGain, g, from, to);
#endif
            for (; k < to; ++k)
                first[k] = restGain[k] * g[k];
            return;
        }
        if (restBuilding)
        {
            if (b < 0)
                std::fill (restGain + from, restGain + to, 1.0);
            else
                scaleRow (restGain, applied[b].gains, from, to);
            return;
        }

        if (b < 0)
        {
            const int rows = combinedUniform ? 1 : preparedChannels;
            for (int j = 0; j < rows; ++j)
                std::fill (channels[j].gain + from, channels[j].gain + to, 1.0);
            if (combinedCross)
                for (auto* cross : crossGain)
                    std::fill (cross + from, cross + to, 0.0);
            return;
        }

        const double* const g = applied[b].gains;
        if (combinedUniform)
        {
            scaleRow (first, g, from, to);
            return;
        }

        const auto action = actionOf (applied[b].routing, applied[b].speakers);
        if (action.midSide)
        {
            // Rows of the 2x2 map from the bands' input to channels 0 and 1: the band adds h (row 0
            // +- row 1) to the rows it acts on, h = (g - 1) / 2, as it adds (g - 1) (L +- R) / 2.
            double* const second = channels[1].gain;
            const double sign = action.mid ? 1.0 : -1.0;
            for (int k = from; k < to; ++k)
            {
                const double h = (g[k] - 1.0) * 0.5;
                const double n0 = action.mid ? first[k] + crossGain[1][k] : first[k] - crossGain[1][k];
                const double n1 = action.mid ? crossGain[0][k] + second[k] : crossGain[0][k] - second[k];
                if (action.first)
                {
                    first[k] += h * n0;
                    crossGain[0][k] += h * n1;
                }
                if (action.second)
                {
                    crossGain[1][k] += sign * h * n0;
                    second[k] += sign * h * n1;
                }
            }
            return;
        }

        for (int j = 0; j < preparedChannels; ++j)
        {
            if ((action.scaled & (1 << j)) == 0)
                continue;
            scaleRow (channels[j].gain, g, from, to);
            if (j < 2 && combinedCross)
                scaleRow (crossGain[j], g, from, to);
        }
    }

    // row[k] *= g[k] for the bins from ... to-1.
    void scaleRow (double* row, const double* g, int from, int to) const noexcept
    {
        int k = from;
#if CADRA_SPECTRAL_AVX
        if (widest)
            k = scaleRowWidest (row, g, from, to);
        else if (wide)
            k = scaleRowWide (row, g, from, to);
#endif
        for (; k < to; ++k)
            row[k] *= g[k];
    }

    void combineDone() noexcept
    {
        position = 0;
        if (++combineIndex < combineCount)
            return;
        std::copy (std::begin (applied), std::end (applied), std::begin (combinedFrom));
        combinedValid = true;
        restBuilding = false;
        beginDifference();
    }

    void beginDifference() noexcept
    {
        position = 0;
        channelIndex = 0;
        state = stateDifference;
    }

    // Pairs k0 ... k1-1 of the split of the half-size transform z of a real frame x (z[m] = x[2m] +
    // i x[2m+1]) into its bins: with E and O the spectra of the even and odd samples, bin k is
    // E + W^k O and bin 1024 - k is conj (E - W^k O). Bin 1024 goes to z[1024].
    void splitRange (Complex* z, int k0, int k1) const noexcept
    {
#if CADRA_SPECTRAL_AVX
        // Pairs 1 ... 510 two at a time: their bins never meet within a step.
        const int from = std::max (k0, 1), to = std::min (k1, 511);
        if (wide && to - from >= 2)
        {
            splitScalar (z, k0, from);
            int k = from;
            if (widest)
            {
                // Four pairs at a time up to pair 508, whose bins still do not meet.
                const int end = k + std::max (0, std::min (to, 509) - k) / 4 * 4;
                splitPairsWidest (z, twiddle, k, end);
                k = end;
            }
            const int end = k + (to - k) / 2 * 2;
            splitPairsWide (z, pairReal, pairImag, k, end);
            splitScalar (z, end, k1);
            return;
        }
#endif
        splitScalar (z, k0, k1);
    }

    void splitScalar (Complex* z, int k0, int k1) const noexcept
    {
        for (int k = k0; k < k1; ++k)
        {
            if (k == 0)
            {
                const Complex a = z[0];
                z[0] = { a.real() + a.imag(), 0.0 };
                z[halfSize] = { a.real() - a.imag(), 0.0 };
                continue;
            }
            const int j = halfSize - k;
            const Complex a = z[k], b = z[j];
            const Complex e { (a.real() + b.real()) * 0.5, (a.imag() - b.imag()) * 0.5 };
            const Complex o { (a.imag() + b.imag()) * 0.5, (b.real() - a.real()) * 0.5 }; // (a - conj b) / 2i
            const Complex w = twiddle[k];
            const Complex t { w.real() * o.real() - w.imag() * o.imag(), w.real() * o.imag() + w.imag() * o.real() };
            z[j] = { e.real() - t.real(), t.imag() - e.imag() };
            z[k] = { e.real() + t.real(), e.imag() + t.imag() };
        }
    }

    // The mirror for the inverse: the differences d at bins k and 1024 - k (half spectrum of a real
    // frame) combined into positions k and 1024 - k of the half-size inverse input, written in its
    // bit-reversed order, whose output then holds the real frame's even samples in the real parts
    // and its odd samples in the imaginary parts. Bins 0 and 1024 count only with their real parts,
    // as in the real part of a full-size inverse.
    void combinePair (Complex* out, int k, Complex dk, Complex dj) const noexcept
    {
        if (k == 0)
        {
            out[0] = { dk.real() + dj.real(), dk.real() - dj.real() };
            return;
        }
        const int j = halfSize - k;
        const Complex e { dk.real() + dj.real(), dk.imag() - dj.imag() };
        const Complex u { dk.real() - dj.real(), dk.imag() + dj.imag() };
        const Complex w = twiddle[k]; // the odd part turns by conj (w)
        const Complex o { w.real() * u.real() + w.imag() * u.imag(), w.real() * u.imag() - w.imag() * u.real() };
        out[inverseGathers ? j : (int) bitReversal[2 * j]] = { e.real() + o.imag(), o.real() - e.imag() };
        out[inverseGathers ? k : (int) bitReversal[2 * k]] = { e.real() - o.imag(), e.imag() + o.real() };
    }

#if CADRA_SPECTRAL_AVX
    // The slices the main forward transforms of this frame carry: begun at the first, then those left.
    BellSlices* speculation() noexcept
    {
        if (! speculationTried)
        {
            speculationTried = true;
            beginSpeculation();
        }
        return speculatedBand >= 0 && slices.next < slices.end ? &slices : nullptr;
    }

    // Bin 0 as the rebuild builds it, then bins 1 ... 1024 left to the slices (as the wide rebuild
    // builds them: bell-like weights and at least one section).
    void beginSpeculation() noexcept
    {
        for (int b = 0; b < numBands; ++b)
        {
            auto& sb = bands[b];
            const auto& band = sb.band;
            if (! isActive (band) || ! sb.rebuild || band.shape == shapeHighShelf || band.shape == shapeLowShelf
                || band.shape == shapeFlatTilt || band.detectorMode == detectorCustom)
                continue;
            designResponse (band, gainScale, speculatedResponse);
            if (speculatedResponse.count <= 0)
                continue;
            double magnitude[1];
            bool pole[1];
            speculatedResponse.magnitudes (binZ1, binZ2, 0, 1, magnitude, pole);
            buildBinFrom (sb, band, 0, magnitude[0], 0.0);
            speculatedBand = b;
            speculatedChangeCount = sb.changeCount;
            speculatedScale = gainScale;
            speculatedSettings = band;
            slices = BellSlices {};
            slices.sections = speculatedResponse.sections.data();
            slices.count = speculatedResponse.count;
            slices.z1r = binZ1Real;
            slices.z1i = binZ1Imag;
            slices.z2r = binZ2Real;
            slices.z2i = binZ2Imag;
            slices.binFrequency = binFrequencies;
            slices.frequency = band.frequency;
            slices.q = band.q;
            slices.detectorMode = band.detectorMode;
            slices.detectorLow = band.detectorLow;
            slices.detectorHigh = band.detectorHigh;
            slices.A = sb.A;
            slices.B = sb.B;
            slices.U = sb.U;
            slices.V = sb.V;
            slices.weightSum = 0.0 + std::abs (sb.B[0]);
            slices.next = slices.started = slices.second = slices.third = 1;
            slices.end = numBins;
            return;
        }
    }
#endif

    // Up to maxUnits steps of the incremental transform of the current record: the butterflies span by
    // span (2048-point in the reference form; 1024-point plus, forward only, the split into bins in
    // the default form). Sets complete after the step that finishes the transform and stops there.
    std::uint64_t fftSteps (bool inverse, bool sideChain, std::uint64_t maxUnits, bool& complete) noexcept
    {
        // The default form runs the half-size transform of the even/odd samples; a forward one then
        // splits it into the real frame's bins 0 ... 1024, one pair of bins per step.
        const auto size = (std::uint64_t) (plain ? frameSize : halfSize);
        // Every transform starts from a buffer written in bit-reversed order (the load for the forward
        // ones, the difference for the inverse one), and the inverse transform's 1/2048 is applied by
        // the overlap-add, which reads only the real parts. The default form transforms the input
        // straight into the spectrum buffer, since the bands leave the work buffer alone.
        auto& record = channels[channelIndex];
        auto* buffer = sideChain ? record.sideSpectrum : ((inverse && ! inverseGathers) || plain ? record.work : record.spectrum);
        std::uint64_t done = 0;
        complete = false;

        auto span = cursor.span, group = cursor.group, k = cursor.butterfly;
#if CADRA_SPECTRAL_AVX
        BellSlices* const side = widest && ! plain && ! inverse && ! sideChain ? speculation() : nullptr;
#endif
        while (done < maxUnits && span <= size)
        {
            const auto half = span / 2;
            const Complex* const w = (inverse ? spanTwiddleConjugate : spanTwiddle) + (half - 1);
#if CADRA_SPECTRAL_AVX
            if (widest && span == 512 && size == (std::uint64_t) halfSize)
            {
                // Four butterfly indices (sixteen butterflies) per step.
                const auto steps = std::min ((half - k) / 4, (maxUnits - done) / 16);
                if (steps == 0)
                    break;
                lastSpansWidest (buffer, lastSpanTwiddles, inverse, k, k + 4 * steps);
                done += 16 * steps;
                k += 4 * steps;
                if (k == half)
                {
                    k = 0;
                    span = 2048;
                }
                continue;
            }
            if (widest && (span == 2 || span == 64))
            {
                // Spans 2 to 32 in blocks of 32 values (80 butterflies), then spans 64 to 256 in groups
                // of 256 values (384 butterflies); a block or group waits for a call with room for it.
                const Complex* const imag = inverse ? spanImagConjugate : spanImag;
                const bool first = span == 2;
                const std::uint64_t values = first ? 32 : 256, units = first ? 80 : 384;
                const auto count = std::min ((size - group) / values, (maxUnits - done) / units);
                if (count == 0)
                    break;
                if (first && loadInTransform && ! inverse && ! sideChain)
                {
                    const double* quarters[4];
                    for (int quarter = 0; quarter < 4; ++quarter)
                    {
                        const auto start = frameStart + quarter * hopSize;
                        quarters[quarter] = start < 0 ? silence : record.inputRing + (start % ringSize + ringSize) % ringSize;
                    }
                    fiveSpansLoadedWidest (buffer, group, group + count * values, quarters, slotWindow, bitReversal, w, spanReal, imag,
                                           side);
                }
                else if (first && inverse && inverseGathers)
                    fiveSpansGatheredWidest (buffer, group, group + count * values, record.work, bitReversal, w, spanReal, imag);
                else if (first)
                    fiveSpansWidest (buffer, group, group + count * values, w, spanReal, imag, side);
                else
                    threeSpansWidest (buffer + group, count, spanReal, imag, side);
                done += count * units;
                group += count * values;
                if (group == size)
                {
                    group = 0;
                    span = first ? 64 : 512;
                }
                continue;
            }
#endif

#if CADRA_SPECTRAL_AVX
            if (half == 1 && wide && ! widest)
            {
                // Spans 2 to 16 in blocks of 16 values (32 butterflies); a block waits for a call with
                // room for it.
                const auto blocks = std::min ((size - group) / 16, (maxUnits - done) / 32);
                if (blocks == 0)
                    break;
                const auto end = group + 16 * blocks;
                const Complex* const im = spanImag;
                if (loadInTransform && ! inverse && ! sideChain)
                {
                    const double* quarters[4];
                    frameQuarters (record, quarters);
                    if ((std::int64_t) clampedUntil > frameStart)
                        fourSpansWide<SpanInput::loaded, false> (buffer, group, end, nullptr, quarters, groupWindow, bitReversal, w, spanReal, im);
                    else
                        fourSpansWide<SpanInput::loadedInRange, false> (buffer, group, end, nullptr, quarters, groupWindow, bitReversal, w,
                                                                        spanReal, im);
                }
                else if (inverse && inverseGathers)
                    fourSpansWide<SpanInput::gathered, true> (buffer, group, end, record.work, nullptr, nullptr, bitReversal, w, spanReal, im);
                else if (inverse)
                    fourSpansWide<SpanInput::inPlace, true> (buffer, group, end, nullptr, nullptr, nullptr, bitReversal, w, spanReal, im);
                else
                    fourSpansWide<SpanInput::inPlace, false> (buffer, group, end, nullptr, nullptr, nullptr, bitReversal, w, spanReal, im);
                done += 32 * blocks;
                group = end;
                if (group == size)
                {
                    group = 0;
                    span = 32;
                }
                continue;
            }
            if (wide && ! widest && (span == 32 || span == 256) && 4 * span <= size)
            {
                // Spans s, 2s and 4s together, twelve butterflies per step; a step waits for a call
                // with room for all twelve.
                const Complex* const table = inverse ? spanTwiddleConjugate : spanTwiddle;
                const Complex* const wNext = table + (span - 1);
                const Complex* const wLast = table + (2 * span - 1);
                if (k == 0)
                {
                    // Whole groups in one call, as many as this call has room for.
                    const auto groupUnits = 12 * half;
                    const auto groups = std::min ((size - group) / (4 * span), (maxUnits - done) / groupUnits);
                    if (groups > 0)
                    {
                        spanTriplesWide (buffer + group, span, inverse, w, wNext, wLast, 0, half, groups);
                        done += groups * groupUnits;
                        group += groups * 4 * span;
                        if (group == size)
                        {
                            group = 0;
                            span *= 8;
                        }
                        continue;
                    }
                }
                const auto end = std::min (half, k + (maxUnits - done) / 12);
                if (end == k)
                    break;
                spanTriplesWide (buffer + group, span, inverse, w, wNext, wLast, k, end, 1);
                done += 12 * (end - k);
                k = end;
                if (k == half)
                {
                    k = 0;
                    group += 4 * span;
                    if (group == size)
                    {
                        group = 0;
                        span *= 8;
                    }
                }
                continue;
            }
#endif
            if (half == 1)
            {
                // Spans 2 and 4 together, four butterflies per group of four values; a group
                // waits for a call with room for all four.
                const auto end = std::min (size, group + 4 * ((maxUnits - done) / 4));
                if (end == group)
                    break;
#if CADRA_SPECTRAL_AVX
                if (widest)
                    firstSpansWidest (buffer, group, end, w[0], w + 1);
                else if (wide)
                    firstSpansWide (buffer, group, end, w[0], w + 1);
                else
#endif
                    firstSpans (buffer, group, end, w[0], w + 1);
                done += end - group;
                group = end;
                if (group == size)
                {
                    group = 0;
                    span = 8;
                    continue;
                }
            }
            else if (2 * span <= size && (span == 8 || span == 32 || span == 128 || span == 512))
            {
                // Spans s and 2s together, four butterflies per step; a step waits for a
                // call with room for all four.
                const Complex* const wNext = (inverse ? spanTwiddleConjugate : spanTwiddle) + (span - 1);
#if CADRA_SPECTRAL_AVX
                auto splitTwiddles = [&] (const Complex* whole, std::uint64_t offset) {
                    return SpanTwiddles { whole, spanReal + offset, (inverse ? spanImagConjugate : spanImag) + offset };
                };
                if (wide && k == 0)
                {
                    // Whole groups in one call, as many as this call has room for.
                    const auto groupUnits = 4 * half;
                    const auto groups = std::min ((size - group) / (2 * span), (maxUnits - done) / groupUnits);
                    if (groups > 0)
                    {
                        if (widest)
                            spanPairWidest (buffer + group, span, splitTwiddles (w, half - 1), splitTwiddles (wNext, span - 1),
                                            0, half, groups);
                        else
                            spanPairsWide (buffer + group, span, inverse, w, wNext, 0, half, groups);
                        done += groups * groupUnits;
                        group += groups * 2 * span;
                        if (group == size)
                        {
                            group = 0;
                            span *= 4;
                        }
                        continue;
                    }
                }
#endif
                const auto end = std::min (half, k + (maxUnits - done) / 4);
                if (end == k)
                    break;
#if CADRA_SPECTRAL_AVX
                if (widest)
                    spanPairWidest (buffer + group, span, splitTwiddles (w, half - 1), splitTwiddles (wNext, span - 1), k, end, 1);
                else if (wide)
                    spanPairsWide (buffer + group, span, inverse, w, wNext, k, end, 1);
                else
#endif
                    spanPair (buffer + group, span, w, wNext, k, end);
                done += 4 * (end - k);
                k = end;
                if (k == half)
                {
                    k = 0;
                    group += 2 * span;
                    if (group == size)
                    {
                        group = 0;
                        span *= 4;
                    }
                }
                continue;
            }
            else
            {
                const auto end = std::min (half, k + (maxUnits - done));
#if CADRA_SPECTRAL_AVX
                if (wide)
                    butterflyRunWide (buffer + group, half, w, k, end);
                else
#endif
                    butterflyRun (buffer + group, half, w, k, end);
                done += end - k;
                k = end;
                if (k == half)
                {
                    k = 0;
                    group += span;
                }
            }

            if (group == size)
            {
                group = 0;
                span *= 2;
            }
        }
        if (span > size && ! plain && ! inverse)
        {
            const auto end = std::min ((std::uint64_t) realPairs, k + (maxUnits - done));
            splitRange (buffer, (int) k, (int) end);
            done += end - k;
            k = end;
            if (k < (std::uint64_t) realPairs)
            {
                cursor.span = span;
                cursor.butterfly = k;
                return done;
            }
        }
        cursor.span = span;
        cursor.group = group;
        cursor.butterfly = k;

        if (span > size)
        {
            complete = true;
            return done;
        }
        return done;
    }

#if CADRA_SPECTRAL_AVX
    // Spans s and 2s on butterfly indices k0 ... k1-1 of groups of 2s values, two indices per register
    // with the split twiddles (spans 512 and 1024 from their one stream); an odd first index goes
    // alone first.
    void spanPairsWide (Complex* x, std::uint64_t span, bool inverse, const Complex* ws, const Complex* w2s, std::uint64_t k0,
                        std::uint64_t k1, std::uint64_t groups) const noexcept
    {
        if ((k0 & 1) != 0 && k0 < k1)
        {
            for (std::uint64_t g = 0; g < groups; ++g)
                spanPair (x + g * 2 * span, span, ws, w2s, k0, k0 + 1);
            ++k0;
        }
        if (span == 512 && groups == 1)
            inverse ? lastSpansWide<true> (x, lastSpanTwiddles, ws, w2s, k0, k1) : lastSpansWide<false> (x, lastSpanTwiddles, ws, w2s, k0, k1);
        else if (inverse)
            spanPairSplitWide<true> (x, span, spanReal, spanImag, ws, w2s, k0, k1, groups);
        else
            spanPairSplitWide<false> (x, span, spanReal, spanImag, ws, w2s, k0, k1, groups);
    }
#endif

#if CADRA_SPECTRAL_AVX
    // Spans s, 2s and 4s on butterfly indices k0 ... k1-1 of groups of 4s values, two indices per
    // register with the split twiddles (spans 256 to 1024 of the half-size transform from their one
    // stream); an odd first or last index goes alone.
    void spanTriplesWide (Complex* x, std::uint64_t span, bool inverse, const Complex* ws, const Complex* w2s, const Complex* w4s,
                          std::uint64_t k0, std::uint64_t k1, std::uint64_t groups) const noexcept
    {
        if ((k0 & 1) != 0 && k0 < k1)
        {
            for (std::uint64_t g = 0; g < groups; ++g)
                spanTriple (x + g * 4 * span, span, ws, w2s, w4s, k0, k0 + 1);
            ++k0;
        }
        const auto end = k0 + (k1 - k0) / 2 * 2;
        if (span == 256 && groups == 1)
            inverse ? lastTripleWide<true> (x, lastTripleTwiddles, k0, end) : lastTripleWide<false> (x, lastTripleTwiddles, k0, end);
        else if (inverse)
            spanTripleSplitWide<true> (x, span, spanReal, spanImag, k0, end, groups);
        else
            spanTripleSplitWide<false> (x, span, spanReal, spanImag, k0, end, groups);
        if (end < k1)
            for (std::uint64_t g = 0; g < groups; ++g)
                spanTriple (x + g * 4 * span, span, ws, w2s, w4s, end, k1);
    }
#endif

    // Where each quarter of the frame lies in a record's input ring (silence before the first sample).
    void frameQuarters (const Channel& record, const double* (&quarters)[4]) const noexcept
    {
        for (int quarter = 0; quarter < 4; ++quarter)
        {
            const auto start = frameStart + quarter * hopSize;
            quarters[quarter] = start < 0 ? silence : record.inputRing + (start % ringSize + ringSize) % ringSize;
        }
    }

    // One step of the incremental transform; true when the transform is complete.
    bool fftUnit (bool inverse, bool sideChain) noexcept
    {
        bool complete = false;
        fftSteps (inverse, sideChain, 1, complete);
        return complete;
    }

    // Advances to the next channel record; true after the last one.
    bool nextRecord (int records) noexcept
    {
        if (++channelIndex < records)
            return false;
        channelIndex = 0;
        return true;
    }

    // Per-sample steps: the work of one position of one record, without the bookkeeping.
    // Load for positions from ... to-1. The reference form's position r takes frame sample n =
    // reverse(r), so its buffers come out in the bit-reversed order the forward transform starts from,
    // written in sequence. The default form's position is the frame sample n itself, read in sequence
    // and written to the half-size transform's input in its bit-reversed order: the real (n even) or
    // imaginary part of slot reverse10(n / 2), which holds samples 2m and 2m + 1. The side-chain buffers
    // are loaded only for the records the frame transforms.
    void loadRange (Channel& ch, bool withSide, int from, int to) const noexcept
    {
        const auto base = (std::size_t) ((frameStart % ringSize + ringSize) % ringSize); // slot of n = 0
        const bool early = frameStart < 0;
        auto sampleAt = [&] (const double* ring, int n) {
            if (early && frameStart + n < 0)
                return 0.0;
            auto slot = base + (std::size_t) n;
            if (slot >= (std::size_t) ringSize)
                slot -= (std::size_t) ringSize;
            return std::clamp (ring[slot], -clampLimit, clampLimit);
        };

        if (plain)
        {
            for (int r = from; r < to; ++r)
            {
                const int n = (int) bitReversal[r];
                ch.work[r] = { sampleAt (ch.inputRing, n) * window[n], 0.0 };
                if (withSide)
                    ch.sideSpectrum[r] = { sampleAt (ch.sideRing, n) * window[n], 0.0 };
            }
            return;
        }

        auto* const mainReal = reinterpret_cast<double*> (ch.spectrum);
        auto* const sideReal = reinterpret_cast<double*> (ch.sideSpectrum);
        const bool withMain = ! loadInTransform;
        if (! withMain && ! withSide)
            return;
        auto single = [&] (int n) {
            const auto r = (std::size_t) (2 * bitReversal[n & ~1] + (std::uint32_t) (n & 1));
            if (withMain)
                mainReal[r] = sampleAt (ch.inputRing, n) * window[n];
            if (withSide)
                sideReal[r] = sampleAt (ch.sideRing, n) * window[n];
        };

        int n = from;
        if ((n & 1) != 0 && n < to)
            single (n++);
        // Whole pairs: frames start on a multiple of the hop, so a pair never straddles the ring's
        // wrap or the start of the signal.
        const int pairsEnd = (base & 1) == 0 ? (to & ~1) : n;
        for (; n < pairsEnd;)
        {
            auto slot = base + (std::size_t) n;
            if (slot >= (std::size_t) ringSize)
                slot -= (std::size_t) ringSize;
            const int run = std::min (pairsEnd - n, ringSize - (int) slot);
            if (early && frameStart + n < 0)
            {
                const int silent = std::min (run, (int) (-frameStart - n));
                for (int i = 0; i < silent; i += 2)
                {
                    const auto r = 2 * (std::size_t) bitReversal[n + i];
                    if (withMain)
                        mainReal[r] = mainReal[r + 1] = 0.0;
                    if (withSide)
                        sideReal[r] = sideReal[r + 1] = 0.0;
                }
                n += silent;
                continue;
            }
            if (withMain)
                loadPairs (ch.inputRing + slot, n, run, mainReal);
            if (withSide)
                loadPairs (ch.sideRing + slot, n, run, sideReal);
            n += run;
        }
        for (; n < to; ++n)
            single (n);
    }

    // Samples n ... n+count-1 (n and count even) from ring values in sequence into their slots.
    void loadPairs (const double* ring, int n, int count, double* out) const noexcept
    {
#if CADRA_HAS_SSE2
        int i = 0;
 #if CADRA_SPECTRAL_AVX
        if (widest)
            i = loadPairsWidest (ring, window + n, bitReversal + n, count, out);
 #endif
        const __m128d low = _mm_set1_pd (-1e12), high = _mm_set1_pd (1e12);
        for (; i < count; i += 2)
        {
            // max then min is clamp for the finite values the rings hold.
            const __m128d x = _mm_min_pd (_mm_max_pd (_mm_loadu_pd (ring + i), low), high);
            _mm_storeu_pd (out + 2 * (std::size_t) bitReversal[n + i], _mm_mul_pd (x, _mm_loadu_pd (window + n + i)));
        }
#else
        for (int i = 0; i < count; i += 2)
        {
            double* const slot = out + 2 * (std::size_t) bitReversal[n + i];
            slot[0] = std::clamp (ring[i], -1e12, 1e12) * window[n + i];
            slot[1] = std::clamp (ring[i + 1], -1e12, 1e12) * window[n + i + 1];
        }
#endif
    }

    void overlapAddRange (Channel& ch, int from, int to) const noexcept
    {
        auto slot = (std::size_t) ((frameStart + from + ringSize) % ringSize); // frameStart is never below -ringSize
        if (! plain)
        {
            // The half-size inverse left sample n in double n of the work buffer. Runs up to the ring's
            // wrap, so the loop vectorises (the same products in the same order).
            const auto* const samples = reinterpret_cast<const double*> (inverseGathers ? ch.spectrum : ch.work);
            for (int n = from; n < to;)
            {
                const int run = std::min (to - n, ringSize - (int) slot);
                double* const out = ch.outputRing + slot;
                int i = 0;
#if CADRA_SPECTRAL_AVX
                if (widest)
                    i = overlapAddWidest (out, samples + n, window + n, run);
                else if (wide)
                    i = overlapAddWide (out, samples + n, window + n, run);
#endif
                for (; i < run; ++i)
                    out[i] += samples[n + i] * (1.0 / frameSize) * window[n + i] * (2.0 / 3.0);
                n += run;
                slot += (std::size_t) run;
                if (slot == (std::size_t) ringSize)
                    slot = 0;
            }
            return;
        }
        for (int n = from; n < to; ++n)
        {
            ch.outputRing[slot] += ch.work[n].real() * (1.0 / frameSize) * window[n] * (2.0 / 3.0);
            if (++slot == (std::size_t) ringSize)
                slot = 0;
        }
    }

    static void keepAt (Channel& ch, int n) noexcept { ch.spectrum[n] = ch.work[n]; }

    // The difference work - spectrum for positions from ... to-1 of the current record, written into
    // the work buffer in the bit-reversed order the inverse transform starts from.
    void differenceRange (int from, int to) noexcept
    {
        auto& ch = channels[channelIndex];
        if (plain)
        {
            // Position r and its reverse q are handled together at the smaller of the two.
            for (int r = from; r < to; ++r)
            {
                const int q = (int) bitReversal[r];
                if (q < r)
                    continue;
                const Complex atR = ch.work[r] - ch.spectrum[r];
                const Complex atQ = ch.work[q] - ch.spectrum[q];
                ch.work[r] = atQ;
                ch.work[q] = atR;
            }
            return;
        }

        // The default form: the spectrum times the bands' combined gains, less the spectrum, at bins k and
        // 1024 - k for the pairs from ... to-1, combined into the half-size inverse's input.
        const int j = channelIndex;
        auto scaled = [] (const Complex& x, double g) { return Complex { x.real() * g, x.imag() * g }; };
        const Complex* const x = ch.spectrum;

        if (j >= preparedChannels)
        {
            for (int k = from; k < to; ++k)
                combinePair (ch.work, k, x[k] - x[k], x[halfSize - k] - x[halfSize - k]);
            return;
        }

        if (combinedCross && j < 2)
        {
            const Complex* const left = channels[0].spectrum;
            const Complex* const right = channels[1].spectrum;
            const double* const own = channels[j].gain;
            const double* const cross = crossGain[j];
            auto mixedAt = [&] (int k) {
                const Complex l = left[k], rr = right[k];
                const Complex mixed = j == 0
                                        ? Complex { own[k] * l.real() + cross[k] * rr.real(), own[k] * l.imag() + cross[k] * rr.imag() }
                                        : Complex { cross[k] * l.real() + own[k] * rr.real(), cross[k] * l.imag() + own[k] * rr.imag() };
                return mixed - x[k];
            };
            for (int k = from; k < to; ++k)
                combinePair (ch.work, k, mixedAt (k), mixedAt (halfSize - k));
            return;
        }

        const double* const g = channels[combinedUniform ? 0 : j].gain;
        int k = from;
#if CADRA_SPECTRAL_AVX
        // Pairs 1 ... 510 two at a time (their positions in the inverse's input never meet).
        const int wideFrom = std::max (from, 1), wideTo = std::min (to, 511);
        if (wide && wideTo - wideFrom >= 2)
        {
            for (; k < wideFrom; ++k)
                combinePair (ch.work, k, scaled (x[k], g[k]) - x[k], scaled (x[halfSize - k], g[halfSize - k]) - x[halfSize - k]);
            if (widest)
            {
                const int end = k + std::max (0, std::min (wideTo, 509) - k) / 4 * 4;
                if (inverseGathers)
                    differencePairsWidest<true> (ch.work, x, g, spanTwiddleConjugate + (halfSize - 1), bitReversal, k, end);
                else
                    differencePairsWidest<false> (ch.work, x, g, spanTwiddleConjugate + (halfSize - 1), bitReversal, k, end);
                k = end;
            }
            if (! widest)
            {
                // inverseGathers holds on this path.
                const int end = k + (wideTo - k) / 2 * 2;
                differencePairsWide (ch.work, x, g, pairReal, pairImag, k, end);
                k = end;
            }
        }
#endif
        for (; k < to; ++k)
        {
            const int m = halfSize - k;
            combinePair (ch.work, k, scaled (x[k], g[k]) - x[k], scaled (x[m], g[m]) - x[m]);
        }
    }

    // The inverse transform's 1/2048 on the real part, then 2/3, which undoes the summed squared Hann
    // window at a hop of a quarter frame.
    void overlapAddAt (Channel& ch, int n) const noexcept { overlapAddRange (ch, n, n + 1); }

    // Positions per record of the current state: the default form's difference works on pairs of bins.
    int recordPositions() const noexcept { return state == stateDifference && ! plain ? realPairs : frameSize; }

    // Steps the position through the record; true after the last position of the last record.
    bool nextPosition() noexcept
    {
        if (++position < recordPositions())
            return false;
        position = 0;
        return nextRecord (numRecords);
    }

    void loadUnit() noexcept
    {
        loadRange (channels[channelIndex], channelIndex < latchedSideChannels, position, position + 1);
        if (nextPosition())
        {
            resetCursor();
            state = stateForward;
        }
    }

    void forwardDone() noexcept
    {
        resetCursor();
        if (nextRecord (numRecords))
        {
            position = 0;
            if (plain)
                state = stateKeepSpectrum;
            else
                spectrumKept(); // the default form transformed into the spectrum buffer
        }
    }

    void forwardUnit() noexcept
    {
        if (fftUnit (false, false))
            forwardDone();
    }

    void keepSpectrumUnit() noexcept
    {
        keepAt (channels[channelIndex], position);
        if (nextPosition())
            spectrumKept();
    }

    void spectrumKept() noexcept
    {
        bandIndex = 0;
        if (latchedSideChannels > 0)
        {
            resetCursor();
            state = stateSideTransform;
        }
        else
        {
            nextBand();
        }
    }

    void sideTransformDone() noexcept
    {
        resetCursor();
        if (nextRecord (latchedSideChannels))
        {
            bandIndex = 0;
            nextBand();
        }
    }

    void sideTransformUnit() noexcept
    {
        if (fftUnit (false, true))
            sideTransformDone();
    }

    // StaticResponse::magnitudes for the bins from ... to-1, four bins per register in the default
    // form where there is AVX (the shelves and the tilt, whose weights stay scalar).
    void responseMagnitudes (const StaticResponse& response, int from, int to, double* out) noexcept
    {
        int k = from;
#if CADRA_SPECTRAL_AVX
        if (wide && ! plain && response.count > 0)
        {
            const int end = from + (to - from) / 4 * 4;
            magnitudesWide (response.sections.data(), response.count, binZ1Real, binZ1Imag, binZ2Real, binZ2Imag, from, end, out);
            k = end;
        }
#endif
        response.magnitudes (binZ1, binZ2, k, to, out, rebuildPole);
    }

    // Rebuild of bins from ... to-1 (position is from). The bins are built in whole blocks of four
    // from bin 1 on, as the wide kernels take them: a block the run ends inside waits for the next
    // call (the tables are read only once the last bin is done, and every bin still comes from the
    // snapshot, with |B| summed in bin order).
    void rebuildRange (int from, int to) noexcept
    {
        if (from == 0)
        {
            rebuiltTo = 0;
#if CADRA_SPECTRAL_AVX
            // The bins the speculation built from these very tables' settings stand.
            if (speculatedBand == bandIndex && speculatedChangeCount == snapshotChangeCount && speculatedScale == snapshotGainScale
                && ! tablesDiffer (speculatedSettings, snapshot))
            {
                snapshotResponse = speculatedResponse;
                finishSlices (&slices);
                rebuiltTo = slices.next;
                weightAccumulator = slices.weightSum;
            }
            else
#endif
                designResponses (snapshot, snapshotGainScale);
            speculatedBand = -1;
        }

        const int end = to == numBins ? numBins : std::max (rebuiltTo, to - (to - 1) % 4);
        if (end > rebuiltTo)
            rebuildBins (rebuiltTo, end);
        rebuiltTo = end;

        position = to;
        if (position == numBins)
        {
            auto& sb = bands[bandIndex];
            // A change that arrived during the rebuild keeps the flag for the next frame.
            sb.rebuild = sb.changeCount != snapshotChangeCount;
            sb.weightSum = weightAccumulator;
            ++sb.gainVersion;
            beginPasses();
        }
    }

    // The magnitudes of bins from ... to-1 first, section by section, then the rest of each bin's
    // tables in bin order.
    void rebuildBins (int from, int to) noexcept
    {
        auto& sb = bands[bandIndex];
        int k = from;
#if CADRA_SPECTRAL_AVX
        // Bins 1 on, four at a time, for bell-like weights (the shelves' powers and the tilt's
        // logarithm stay scalar).
        const int wideFrom = std::max (from, 1);
        const int wideTo = wideFrom + (to - wideFrom) / 4 * 4;
        if (wide && ! plain && wideTo > wideFrom && snapshotResponse.count > 0 && snapshot.shape != shapeHighShelf
            && snapshot.shape != shapeLowShelf && snapshot.shape != shapeFlatTilt)
        {
            snapshotResponse.magnitudes (binZ1, binZ2, from, wideFrom, rebuildMagnitude, rebuildPole);
            magnitudesWide (snapshotResponse.sections.data(), snapshotResponse.count, binZ1Real, binZ1Imag, binZ2Real,
                            binZ2Imag, wideFrom, wideTo, rebuildMagnitude);
            snapshotResponse.magnitudes (binZ1, binZ2, wideTo, to, rebuildMagnitude, rebuildPole);
            for (; k < wideFrom; ++k)
            {
                buildBinFrom (sb, snapshot, k, rebuildMagnitude[k], 0.0);
                weightAccumulator += std::abs (sb.B[k]);
            }
            const BinShape shape { snapshot.frequency, snapshot.q, snapshot.detectorMode, snapshot.detectorFrequency,
                                   snapshot.detectorQ, snapshot.detectorLow, snapshot.detectorHigh };
            weightAccumulator = bellBinsWide (shape, rebuildMagnitude, binFrequencies, wideFrom, wideTo, sb.A, sb.B, sb.U, sb.V,
                                              weightAccumulator);
            for (k = wideTo; k < to; ++k)
            {
                buildBinFrom (sb, snapshot, k, rebuildMagnitude[k], 0.0);
                weightAccumulator += std::abs (sb.B[k]);
            }
        }
        else
#endif
        {
            responseMagnitudes (snapshotResponse, from, to, rebuildMagnitude);
            if (snapshot.shape == shapeFlatTilt)
                responseMagnitudes (snapshotTiltResponse, from, to, rebuildTiltMagnitude);
            for (; k < to; ++k)
            {
                buildBinFrom (sb, snapshot, k, rebuildMagnitude[k], snapshot.shape == shapeFlatTilt ? rebuildTiltMagnitude[k] : 0.0);
                weightAccumulator += std::abs (sb.B[k]);
            }
        }
    }

    void detectUnit() noexcept
    {
        detectorBin (position);
        if (++position == numBins)
        {
            configureDynamics();
            spreadAnyRaised = false;
            position = 0;
            state = stateTriggerUp;
        }
    }

    void triggerUpUnit() noexcept
    {
        const double v = triggerValue (position);
        const double s = position == 0 ? v : std::max (v, decay * spreadCarry);
        spread[position] = spreadCarry = s;
        spreadAnyRaised = spreadAnyRaised || s != 0.0;
        if (++position == numBins)
        {
            position = numBins - 2;
            state = stateSpreadDown;
        }
    }

    void spreadDownUnit() noexcept
    {
        // Without a raised bin the whole trace is zero and stays so.
        if (spreadAnyRaised)
            spread[position] = std::max (spread[position], decay * spread[position + 1]);
        if (position != 0)
        {
            --position;
            return;
        }

        // Nothing triggered and nothing to release: every D stays 0 and the final gain is A.
        auto& sb = bands[bandIndex];
        if (! plain && ! spreadAnyRaised && sb.gainsAtRest)
        {
            recordApplied (sb, sb.A);
            finishBand();
            return;
        }
        gainsAtRest = true;
        state = stateApply;
    }

    void applyUnit() noexcept
    {
        auto& sb = bands[bandIndex];
        if (plain)
            applyBin (position);
        else
            sb.G[position] = updateGainSettling (sb, position);
        gainsAtRest = gainsAtRest && sb.D[position] == 0.0; // kept in both forms, which may take turns

        if (++position == numBins)
        {
            sb.gainsAtRest = gainsAtRest;
            if (! plain)
            {
                if (! gainsAtRest)
                    ++sb.gainVersion;
                recordApplied (sb, gainsAtRest ? sb.A : sb.G);
            }
            finishBand();
        }
    }

    void differenceUnit() noexcept
    {
        differenceRange (position, position + 1);
        if (nextPosition())
        {
            resetCursor();
            state = stateInverse;
        }
    }

    void inverseDone() noexcept
    {
        resetCursor();
        if (nextRecord (numRecords))
        {
            position = 0;
            state = stateOverlapAdd;
        }
    }

    void inverseUnit() noexcept
    {
        if (fftUnit (true, false))
            inverseDone();
    }

    void overlapAddUnit() noexcept
    {
        overlapAddAt (channels[channelIndex], position);
        if (nextPosition())
            state = stateIdle;
    }

    std::uint64_t unitCost() const noexcept
    {
        const auto records = (std::uint64_t) numRecords;
        switch (state)
        {
            case stateRebuild: return 128;
            case stateDetect: return 32u + 4u * records;
            case stateApply: return plain ? 32u + 4u * records : 32u; // the default form only updates the band's gains
            case stateTriggerUp: return 32;
            case stateLevels: return 4u + 2u * records;
            case stateStatistics: return 2;
            case stateCombine: return 2u * records;
            case stateIdle: return 0;
            default: return 1;
        }
    }

    void unit() noexcept { runUnits (1); }

    // Runs up to maxUnits units of the current state, stopping after the unit that leaves it (the
    // next state may cost differently). Identical to running unit() that many times; the cheap
    // per-position and transform steps run in tight loops.
    std::uint64_t runUnits (std::uint64_t maxUnits) noexcept
    {
        const int current = state;

        auto repeat = [&] (auto&& step) {
            std::uint64_t done = 0;
            while (done < maxUnits)
            {
                step();
                ++done;
                if (state != current)
                    break;
            }
            return done;
        };

        // Positions short of the record's last go without bookkeeping; the last one goes through
        // the unit, which moves on to the next record or state.
        auto linear = [&] (auto&& at, auto&& step) {
            std::uint64_t done = 0;
            while (done < maxUnits && state == current)
            {
                const auto inside = std::min (maxUnits - done, (std::uint64_t) (recordPositions() - 1 - position));
                auto& ch = channels[channelIndex];
                const int end = position + (int) inside;
                at (ch, position, end);
                position = end;
                done += inside;
                if (done < maxUnits)
                {
                    step();
                    ++done;
                }
            }
            return done;
        };

        // Bin passes whose bins are independent of each other: a run of bins at once.
        auto bins = [&] (auto&& range, auto&& finish) {
            std::uint64_t done = 0;
            while (done < maxUnits && state == current)
            {
                const int n = (int) std::min (maxUnits - done, (std::uint64_t) (numBins - position));
                range (position, position + n);
                position += n;
                done += (std::uint64_t) n;
                if (position == numBins)
                    finish();
            }
            return done;
        };

        auto transform = [&] (bool inverse, bool sideChain, auto&& finish) {
            std::uint64_t done = 0;
            while (done < maxUnits && state == current)
            {
                bool complete = false;
                const auto steps = fftSteps (inverse, sideChain, maxUnits - done, complete);
                done += steps;
                if (complete)
                    finish();
                else if (steps == 0)
                    break; // the next step needs more room than this call has
            }
            return done;
        };

        switch (state)
        {
            case stateLoad:
                return linear ([this] (Channel& ch, int a, int b) { loadRange (ch, channelIndex < latchedSideChannels, a, b); },
                               [this] { loadUnit(); });
            case stateForward: return transform (false, false, [this] { forwardDone(); });
            case stateKeepSpectrum:
                return linear ([] (Channel& ch, int a, int b) { std::copy (ch.work + a, ch.work + b, ch.spectrum + a); },
                               [this] { keepSpectrumUnit(); });
            case stateSideTransform: return transform (false, true, [this] { sideTransformDone(); });
            case stateRebuild:
            {
                // A run of bins at once, within this call's units and the band's bins.
                const int n = (int) std::min (maxUnits, (std::uint64_t) (numBins - position));
                rebuildRange (position, position + n);
                return (std::uint64_t) n;
            }
            case stateDetect: return repeat ([this] { detectUnit(); });
            case stateTriggerUp: return repeat ([this] { triggerUpUnit(); });
            case stateSpreadDown: return repeat ([this] { spreadDownUnit(); });
            case stateApply: return repeat ([this] { applyUnit(); });
            case stateDifference:
                return linear (
                    [this] (Channel&, int a, int b) { differenceRange (a, b); },
                    [this] { differenceUnit(); });
            case stateInverse: return transform (true, false, [this] { inverseDone(); });
            case stateOverlapAdd:
                return linear ([this] (Channel& ch, int a, int b) { overlapAddRange (ch, a, b); }, [this] { overlapAddUnit(); });
            case stateLevels:
                return bins ([this] (int a, int b) { levelsBins (a, b); }, [this] { levelsDone(); });
            case stateStatistics:
            {
                std::uint64_t done = 0;
                while (done < maxUnits && state == stateStatistics)
                {
                    if (position == 0 && ! statisticsAhead && ! (statisticsAhead = takesSumsAhead()))
                    {
                        const auto units = statisticsGroup (maxUnits - done);
                        if (units > 0)
                        {
                            done += units;
                            continue;
                        }
                        statisticsAhead = takesSumsAhead(); // the group may have kept this band's sums
                    }
                    const int n = (int) std::min (maxUnits - done, (std::uint64_t) (numBins - position));
                    if (statisticsAhead)
                    {
                        position += n;
                        done += (std::uint64_t) n;
                        if (position == numBins)
                        {
                            std::copy (std::begin (aheadSums[bandIndex]), std::end (aheadSums[bandIndex]), partial);
                            statisticsDone();
                        }
                        continue;
                    }
                    statisticsBins (position, position + n);
                    position += n;
                    done += (std::uint64_t) n;
                    if (position == numBins)
                        statisticsDone();
                }
                return done;
            }
            case stateCombine:
                return bins ([this] (int a, int b) { combineBins (a, b); }, [this] { combineDone(); });
            default: return 0;
        }
    }

    // The work after one sample: units until the next one would exceed the budget.
    void runSampleWork() noexcept
    {
        std::uint64_t spent = 0;
        while (state != stateIdle)
        {
            const auto cost = unitCost();
            if (cost > budget - spent)
                break;
            // Budgets fit 32 bits but for an override, and a 32-bit division is the cheaper one.
            const auto left = budget - spent;
            const auto done = runUnits (left <= 0xffffffffu ? (std::uint64_t) ((std::uint32_t) left / (std::uint32_t) cost) : left / cost);
            if (done == 0)
                break; // the next step needs more room than is left in this sample
            spent += done * cost;
        }
    }

    // Bit b: bands[b] is active. Kept where a band's settings change (prepare, setBand), so the idle
    // test of every call reads one word rather than a cache line per band.
    std::uint32_t activeBands = 0;
    static_assert (numBands <= 32);

    bool anyBandActive() const noexcept { return activeBands != 0; }

    void noteActivity (int index) noexcept
    {
        const auto bit = std::uint32_t { 1 } << index;
        activeBands = isActive (bands[index].band) ? (activeBands | bit) : (activeBands & ~bit);
    }

    // The ring runs of samples offset ... offset+numSamples-1, channel by channel and in runs between ring
    // wraps: move (input, output, samples, run, silent) takes a channel's run; a record without a channel
    // takes zeros, and the side ring takes the side-chain as process does. Only valid while the scheduler
    // is idle and no frame starts inside the run, so no work runs between the samples.
    template <typename Channel, typename Side, typename Move>
    void idleRuns (const Channel* io, int usable, int offset, int numSamples, const Side* const* sideChain, Move&& move) noexcept
    {
        const auto start = (std::size_t) (sampleCounter % (std::uint64_t) ringSize);
        // Once every contribution of the last frame has been read, the output ring holds zeros, and
        // a stored input is always finite, so the output is the delayed input plus 0.
        const bool silent = sampleCounter >= silentFrom;

        for (int j = 0; j < numRecords; ++j)
        {
            auto& ch = channels[j];
            const Channel samples = j < usable && io[j] != nullptr ? io[j] + offset : nullptr;
            const Side* const side = j < sideChannels && sideChain[j] != nullptr ? sideChain[j] + offset : nullptr;
            auto p = start;

            for (int i = 0; i < numSamples;)
            {
                const int run = (int) std::min ((std::size_t) (numSamples - i), (std::size_t) ringSize - p);
                double* const input = ch.inputRing + p;
                double* const output = ch.outputRing + p;
                double* const sideRing = ch.sideRing + p;

                if (samples != nullptr)
                    move (input, output, samples + i, run, silent);
                else
                {
                    if (! silent)
                        std::fill (output, output + run, 0.0);
                    std::fill (input, input + run, 0.0);
                }

                if (side != nullptr)
                {
                    for (int n = 0; n < run; ++n)
                    {
                        const double v = (double) side[i + n];
                        sideRing[n] = std::isfinite (v) ? v : 0.0;
                    }
                }
                else if (sideZeroSamples < (std::uint64_t) ringSize)
                {
                    std::fill (sideRing, sideRing + run, 0.0);
                }

                i += run;
                p = 0;
            }
        }

        sampleCounter += (std::uint64_t) numSamples;
    }

    // The per-sample input and output of process over the idle runs.
    template <typename Sample>
    void moveIdle (Sample* const* io, int usable, int offset, int numSamples, const Sample* const* sideChain,
                   bool bypassed) noexcept
    {
        double loudest = 0.0;
        idleRuns (io, usable, offset, numSamples, sideChain,
                  [&] (double* input, double* output, Sample* out, int run, bool silent) noexcept
        {
            constexpr double largest = std::numeric_limits<double>::max();
            int first = 0;
#if CADRA_SPECTRAL_AVX
            if constexpr (std::is_same_v<Sample, double>)
                if (wide)
                    first = moveRunWide (input, output, out, run, bypassed, silent, loudest);
#endif
            if (silent)
            {
                for (int n = first; n < run; ++n)
                {
                    const double dry = input[n];
                    const double x = (double) out[n];
                    input[n] = std::isfinite (x) ? x : 0.0;
                    loudest = std::max (loudest, std::abs (input[n]));
                    out[n] = bypassed ? dry : dry + 0.0;
                }
            }
            else
            {
                for (int n = first; n < run; ++n)
                {
                    const double dry = input[n];
                    const double wet = output[n];
                    output[n] = 0.0;
                    const double x = (double) out[n];
                    input[n] = std::isfinite (x) ? x : 0.0;
                    loudest = std::max (loudest, std::abs (input[n]));
                    const double y = bypassed ? dry : dry + wet;
                    out[n] = std::isfinite (y) ? std::clamp (y, -largest, largest) : 0.0;
                }
            }
        });
        noteInputPeak (loudest);
    }

    // After a block of samples went into the input rings with loudest no smaller than any of their
    // magnitudes: one beyond the load's clamp keeps the clamp in the frames that read it.
    void noteInputPeak (double loudest) noexcept
    {
        if (loudest > clampLimit)
            clampedUntil = sampleCounter;
    }

    // moveIdle for a caller that does not read the output: the rings take the same values, nothing
    // is written back.
    void feedIdle (const double* const* in, int usable, int offset, int numSamples, const double* const* sideChain) noexcept
    {
        double loudest = 0.0;
        idleRuns (in, usable, offset, numSamples, sideChain,
                  [&] (double* input, double* output, const double* x, int run, bool silent) noexcept
        {
            int first = 0;
#if CADRA_SPECTRAL_AVX
            if (wide)
                first = feedRunWide (input, output, x, run, silent, loudest);
#endif
            for (int n = first; n < run; ++n)
            {
                if (! silent)
                    output[n] = 0.0;
                const double v = x[n];
                input[n] = std::isfinite (v) ? v : 0.0;
                loudest = std::max (loudest, std::abs (input[n]));
            }
        });
        noteInputPeak (loudest);
    }

    //==============================================================================
    // With keepOutput false (feed) the channels are only read: the stage takes them as process does
    // and writes nothing back.
    template <bool keepOutput = true, typename Io>
    void process (Io* const* io, int numChannels, int numSamples, const std::remove_const_t<Io>* const* sideChain,
                  int sideCount, bool bypassed) noexcept
    {
        const int usable = std::min (numChannels, preparedChannels);
        sideChannels = sideChain != nullptr ? std::clamp (sideCount, 0, numRecords) : 0;
        constexpr double largest = std::numeric_limits<double>::max();
        if (sideChannels > 0)
            sideZeroSamples = 0;

        if (state == stateIdle && ! anyBandActive())
        {
            // No frame runs and none can start: each channel's delay lines take the block on their own.
            if constexpr (keepOutput)
                moveIdle (io, usable, 0, numSamples, sideChain, bypassed);
            else
                feedIdle (io, usable, 0, numSamples, sideChain);
            countSideZeros (numSamples);
            return;
        }

        for (int i = 0; i < numSamples;)
        {
            if (state == stateIdle)
            {
                // Up to the next frame start nothing runs between samples.
                const auto toStart = (std::uint64_t) hopSize - sampleCounter % (std::uint64_t) hopSize;
                const int run = (int) std::min ((std::uint64_t) (numSamples - i), toStart);
                if constexpr (keepOutput)
                    moveIdle (io, usable, i, run, sideChain, bypassed);
                else
                    feedIdle (io, usable, i, run, sideChain);
                i += run;
                if (sampleCounter % (std::uint64_t) hopSize == 0)
                    beginFrame();
                continue;
            }

            const auto p = (std::size_t) (sampleCounter % (std::uint64_t) ringSize);

            for (int j = 0; j < numRecords; ++j)
            {
                auto& ch = channels[j];
                const double dry = ch.inputRing[p];
                const double wet = ch.outputRing[p];
                ch.outputRing[p] = 0.0;

                const bool writable = j < usable && io[j] != nullptr;
                double x = writable ? (double) io[j][i] : 0.0;
                ch.inputRing[p] = std::isfinite (x) ? x : 0.0;
                if (std::abs (ch.inputRing[p]) > clampLimit)
                    clampedUntil = sampleCounter + 1;

                double s = (j < sideChannels && sideChain[j] != nullptr) ? (double) sideChain[j][i] : 0.0;
                ch.sideRing[p] = std::isfinite (s) ? s : 0.0;

                if constexpr (keepOutput)
                {
                    if (writable)
                    {
                        const double y = bypassed ? dry : dry + wet;
                        io[j][i] = std::isfinite (y) ? std::clamp (y, -largest, largest) : 0.0;
                    }
                }
            }

            runSampleWork();

            if (++sampleCounter % (std::uint64_t) hopSize == 0)
                beginFrame();
            ++i;
        }
        countSideZeros (numSamples);
    }

    void countSideZeros (int samples) noexcept
    {
        if (sideChannels == 0)
            sideZeroSamples = std::min (sideZeroSamples + (std::uint64_t) samples, (std::uint64_t) ringSize);
    }
};

//==============================================================================
SpectralProcessor::SpectralProcessor() noexcept = default;
SpectralProcessor::~SpectralProcessor() = default;

bool SpectralProcessor::prepare (double sampleRate, int channels)
{
    if (channels < 1 || channels > maxChannels || ! std::isfinite (sampleRate) || sampleRate < 8000.0
        || sampleRate > 768000.0)
        return false;

    std::unique_ptr<Impl> next;
    try
    {
        next = std::make_unique<Impl>();
        next->sampleRate = sampleRate;
        next->preparedChannels = channels;
        next->numRecords = std::max (channels, 2);
        next->channels.reset (new Impl::Channel[(std::size_t) next->numRecords]());

        if (! next->fft.prepare ((std::size_t) frameSize))
            return false;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    auto& im = *next;

    for (int n = 0; n < frameSize; ++n)
        im.window[n] = 0.5 - 0.5 * std::cos (2.0 * pi * (double) n / (double) frameSize);

    // The twiddles come from the transform itself: the spectrum of a unit impulse at index 1.
    auto* scratch = im.channels[0].work;
    scratch[1] = 1.0;
    im.fft.transform (scratch, (std::size_t) frameSize, DoubleFFT::forward);
    std::copy (scratch, scratch + frameSize / 2, im.twiddle);
    std::fill (scratch, scratch + frameSize, Complex {});
    for (int half = 1; half <= frameSize / 2; half *= 2)
        for (int k = 0; k < half; ++k)
        {
            const auto w = im.twiddle[k * (frameSize / 2 / half)];
            im.spanTwiddle[half - 1 + k] = w;
            im.spanTwiddleConjugate[half - 1 + k] = { w.real(), -w.imag() };
        }
    for (int i = 0; i < halfSize; ++i)
    {
        const auto w = im.spanTwiddle[i];
        im.spanReal[i] = { w.real(), w.real() };
        im.spanImag[i] = { -w.imag(), w.imag() };
        im.spanImagConjugate[i] = { w.imag(), -w.imag() };
    }
    for (int k = 0; k < realPairs; ++k)
    {
        im.pairReal[k] = { im.twiddle[k].real(), im.twiddle[k].real() };
        im.pairImag[k] = { -im.twiddle[k].imag(), im.twiddle[k].imag() };
    }
    for (int step = 0; step < 64; ++step)
        for (int i = 0; i < 2; ++i)
        {
            const int k = 2 * step + i;
            const int entries[7] { 127 + k, 255 + k, 255 + k + 128, 511 + k, 511 + k + 128, 511 + k + 256, 511 + k + 384 };
            for (int t = 0; t < 7; ++t)
            {
                double* const entry = im.lastTripleTwiddles + step * 56 + t * 8;
                const auto w = im.spanTwiddle[entries[t]];
                entry[2 * i] = entry[2 * i + 1] = w.real();
                entry[4 + 2 * i] = -w.imag();
                entry[4 + 2 * i + 1] = w.imag();
            }
        }
    for (int step = 0; step < 64; ++step)
        for (int i = 0; i < 4; ++i)
        {
            const int k = 4 * step + i;
            const Complex sources[3] = { im.spanTwiddle[255 + k], im.spanTwiddle[511 + k], im.spanTwiddle[511 + k + 256] };
            for (int s = 0; s < 3; ++s)
            {
                double* const entry = im.lastSpanTwiddles + step * 48 + s * 16;
                entry[2 * i] = entry[2 * i + 1] = sources[s].real();
                entry[8 + 2 * i] = -sources[s].imag();
                entry[8 + 2 * i + 1] = sources[s].imag();
            }
        }
#if CADRA_SPECTRAL_AVX
    im.wide = lanes::wideLanes;
    im.widest = lanes::wideLanes && lanes::widestLanes;
#endif

    for (int n = 0; n < frameSize; ++n)
    {
        std::uint32_t reversed = 0;
        for (int bit = 0; bit < 11; ++bit)
            reversed |= (std::uint32_t) ((n >> bit) & 1) << (10 - bit);
        im.bitReversal[n] = reversed;
    }

    for (int slot = 0; slot < halfSize; ++slot)
        for (int e = 0; e < 2; ++e)
            im.slotWindow[2 * slot + e] = im.window[2 * im.bitReversal[2 * slot] + (std::uint32_t) e];
    for (int group = 0; group < halfSize; group += 4)
        for (int i = 0; i < 4; ++i)
        {
            const int slot = group + (i == 1 ? 2 : (i == 2 ? 1 : i));
            for (int e = 0; e < 2; ++e)
                im.groupWindow[2 * group + 2 * i + e] = im.slotWindow[2 * slot + e];
        }

    im.tiltFactor[0] = 1.0;
    for (int k = 1; k < numBins; ++k)
    {
        const double t = 3.0 * std::log2 (im.binFrequency (k) / 1000.0);
        im.tiltFactor[k] = t < -36.0 ? 0.015848931924611134 : std::pow (10.0, std::min (t, 36.0) / 20.0);
    }
    for (int k = 0; k < numBins; ++k)
    {
        const double calibration = (k == 0 || k == numBins - 1) ? (2.0 / frameSize) : (4.0 / frameSize);
        im.calibrationSquared[k] = calibration * calibration;
        im.tiltSquared[k] = im.tiltFactor[k] * im.tiltFactor[k];
    }
    // As the reference level's smoothing computes them, for a rising and a falling level.
    for (const double tau : { 0.12, 1.2 })
        (tau == 0.12 ? im.referenceDecayUp : im.referenceDecayDown) = std::exp (-(double) hopSize / (sampleRate * tau));

    for (int k = 0; k < numBins; ++k)
    {
        // As cadra::bandTransfer places a frequency on the unit circle.
        const double w = 2.0 * pi * std::min (im.binFrequency (k), 0.499 * sampleRate) / sampleRate;
        im.binZ1[k] = { std::cos (w), -std::sin (w) };
        im.binZ2[k] = im.binZ1[k] * im.binZ1[k];
        im.binZ1Real[k] = im.binZ1[k].real();
        im.binZ1Imag[k] = im.binZ1[k].imag();
        im.binZ2Real[k] = im.binZ2[k].real();
        im.binZ2Imag[k] = im.binZ2[k].imag();
        im.binFrequencies[k] = im.binFrequency (k);
    }

    im.preparedBudget = im.budget = Impl::budgetFor (im.numRecords);
    im.plainRequested = im.plain = plainPath;

    if (impl != nullptr)
    {
        im.gainScale = impl->gainScale;
        for (int b = 0; b < numBands; ++b)
            im.bands[b].band = sanitise (impl->bands[b].band, sampleRate);
    }

    for (int b = 0; b < numBands; ++b)
        im.noteActivity (b);

    for (auto& sb : im.bands)
    {
        std::fill (std::begin (sb.D), std::end (sb.D), 0.0);
        if (isActive (sb.band))
        {
            im.designResponses (sb.band, im.gainScale);
            for (int k = 0; k < numBins; ++k)
                im.buildBin (sb, sb.band, k);
        }
        else
        {
            std::fill (std::begin (sb.A), std::end (sb.A), 1.0);
            std::fill (std::begin (sb.B), std::end (sb.B), 0.0);
            std::fill (std::begin (sb.U), std::end (sb.U), 1.0);
            std::fill (std::begin (sb.V), std::end (sb.V), 0.0);
        }
        sb.weightSum = 0.0;
        for (int k = 0; k < numBins; ++k)
            sb.weightSum += std::abs (sb.B[k]);
        sb.rebuild = false;
    }

    impl = std::move (next);
    return true;
}

void SpectralProcessor::reset() noexcept
{
    if (impl == nullptr)
        return;

    auto& im = *impl;
    im.sampleCounter = 0;
    im.silentFrom = 0;
    im.clampedUntil = 0;
    im.sideChannels = 0;
    im.latchedSideChannels = 0;
    im.state = stateIdle;
    im.resetCursor();
    for (int j = 0; j < im.numRecords; ++j)
    {
        auto& ch = im.channels[j];
        std::fill (std::begin (ch.inputRing), std::end (ch.inputRing), 0.0);
        std::fill (std::begin (ch.sideRing), std::end (ch.sideRing), 0.0);
        std::fill (std::begin (ch.outputRing), std::end (ch.outputRing), 0.0);
        std::fill (std::begin (ch.work), std::end (ch.work), Complex {});
        std::fill (std::begin (ch.spectrum), std::end (ch.spectrum), Complex {});
        std::fill (std::begin (ch.sideSpectrum), std::end (ch.sideSpectrum), Complex {});
    }

    for (auto& sb : im.bands)
    {
        std::fill (std::begin (sb.D), std::end (sb.D), 0.0);
        sb.reference = 0.0;
        sb.gainsAtRest = true;
    }
    im.combinedValid = false;
    im.restBand = -1;
}

void SpectralProcessor::setBand (int index, const Band& band) noexcept
{
    if (impl == nullptr || index < 0 || index >= numBands)
        return;

    auto& sb = impl->bands[index];
    // The same field bits as the last call: sanitising them again would give the band it already holds.
    if (sb.lastGivenValid && sameFieldBits (sb.lastGiven, band))
        return;
    std::memcpy (&sb.lastGiven, &band, sizeof (Band));
    sb.lastGivenValid = true;

    const auto next = sanitise (band, impl->sampleRate);
    if (next == sb.band)
        return;

    if (placementDiffers (next, sb.band))
    {
        std::fill (std::begin (sb.D), std::end (sb.D), 0.0);
        sb.reference = 0.0;
        sb.gainsAtRest = true;
    }

    const bool rebuild = tablesDiffer (next, sb.band);
    sb.band = next;
    impl->noteActivity (index);
    if (rebuild)
    {
        sb.rebuild = true;
        ++sb.changeCount;
    }
}

void SpectralProcessor::setGainScale (double scale) noexcept
{
    if (impl == nullptr)
        return;

    const double next = std::isfinite (scale) ? std::clamp (scale, 0.0, 2.0) : 1.0;
    if (next == impl->gainScale)
        return;

    impl->gainScale = next;
    for (auto& sb : impl->bands)
    {
        sb.rebuild = true;
        ++sb.changeCount;
    }
}

void SpectralProcessor::process (double* const* io, int numChannels, int numSamples, const double* const* sideChain,
                                 int sideChannels, bool bypassed) noexcept
{
    if (impl == nullptr || io == nullptr || numChannels <= 0 || numSamples <= 0)
        return;
    impl->process (io, numChannels, numSamples, sideChain, sideChannels, bypassed);
}

void SpectralProcessor::feed (const double* const* in, int numChannels, int numSamples, const double* const* sideChain,
                              int sideChannels) noexcept
{
    if (impl == nullptr || in == nullptr || numChannels <= 0 || numSamples <= 0)
        return;
    impl->process<false> (in, numChannels, numSamples, sideChain, sideChannels, false);
}

SpectralProcessor::WorkPosition SpectralProcessor::workPosition() const noexcept
{
    if (impl == nullptr)
        return {};
    return { impl->state, impl->bandIndex };
}

void SpectralProcessor::usePlainPath (bool plain) noexcept
{
    plainPath = plain;
    if (impl != nullptr)
        impl->plainRequested = plain;
}

void SpectralProcessor::overrideWorkBudget (std::uint64_t unitsPerSample) noexcept
{
    if (impl != nullptr)
        impl->budget = unitsPerSample == 0 ? impl->preparedBudget : unitsPerSample;
}
} // namespace cadra

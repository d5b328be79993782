// The four-band compressor's public class: the processor owns one and the audio callback drives it.
// Its control step is in BandCompressor.cpp, its audio path in CompressorRender.cpp.
#pragma once

#include "dsp/core/Biquad.h"

#include <array>
#include <atomic>

namespace cadra
{
// Four-band compressor: Linkwitz-Riley (24 dB/oct) crossovers whose lower bands pass the all-pass of every
// crossover above them, so the four bands sum to an all-pass; one detector per band shared by all
// channels; every setting ramps, crossover moves crossfade between two filter banks, and the master
// on/off fades, so nothing clicks. It keeps running while switched off so that switching on is seamless.
class BandCompressor
{
public:
    static constexpr int maxChannels = 16;
    static constexpr int numBands = 4;

    struct BandSettings
    {
        bool enabled = false;
        double thresholdDb = -24.0;
        double ratio = 1.2;
        double attackMs = 30.0;
        double releaseMs = 150.0;
        double kneeDb = 12.0;
        double makeupDb = 0.0;
    };

    // Linear ramp of one value; an interrupted ramp restarts from wherever the current value stands.
    struct Ramp
    {
        double current = 0.0;
        double target = 0.0;
        double step = 0.0;
        int remaining = 0;
        bool initialised = false;

        void set (double value, int steps) noexcept;
        double next() noexcept;
    };

    using Biquad = cadra::Biquad;
    using BiquadState = cadra::BiquadState;

    BandCompressor() noexcept;

    // Accepts 1 to 16 channels and a finite rate of 8 to 768 kHz; anything else returns false and changes nothing.
    bool prepare (double sampleRate, int channels) noexcept;
    void reset() noexcept;

    void setCrossoverHz (double f1, double f2, double f3) noexcept;
    void setBandSettings (int band, const BandSettings& settings) noexcept;
    void setEnabled (bool on) noexcept;

    // Clears the processing state and fades the compressor in again from the dry signal.
    void resetForDiscontinuity() noexcept;

    // Most negative gain change (dB) of the last processed call; safe to call from any thread.
    float gainReductionDb (int band) const noexcept;

    void process (float* const* io, int channels, int samples) noexcept;
    void process (double* const* io, int channels, int samples) noexcept;

    int rampSamples() const noexcept;

    // Whether a call over this many channels leaves every sample as it is but for its input's sanitising
    // (switched off, the master amount settled at 0).
    bool outputsDry (int channels) const noexcept { return channels <= numChannels && ! masterEnabled && master.remaining == 0 && master.current == 0.0; }

    // Tests only: route every sample through the plain per-sample path, the definition the faster block
    // path reproduces (bit for bit but for the last bits of its logarithm and of its knee's product).
    void usePlainPath (bool plain) noexcept { plainPath = plain; }
    // Tests only: how many blocks the 256-bit split kept at its bit test (0), at its exact least-magnitude
    // test (1) and ran with its flush of vanishing states (2).
    int splitTierBlocks (int tier) const noexcept { return tierBlocks[tier]; }
    // Tests only: how many blocks the 256-bit four-lane detectors kept without their flushes (0), ran again
    // with them after a flush would have changed a value (1), and ran with them from the start (2).
    int detectorFlushBlocks (int way) const noexcept { return detectorBlocks[way]; }
    // Tests only: how many blocks the four-lane detectors ran without their flushes folding no recurrence
    // (0), the level detectors' (1), the gain change's (2) and all three (3).
    int detectorFoldBlocks (int way) const noexcept { return detectorFolds[way]; }

    // A non-finite value takes its default, then every value is clamped to its range.
    static BandSettings sanitise (const BandSettings& settings) noexcept;

private:
    struct BandRamps
    {
        Ramp threshold, ratio, attack, release, knee, makeup, on;
    };

    struct ChannelState
    {
        BiquadState lp[3][2];
        BiquadState hp[3][2];
        // All-pass sections on the lower bands: crossover 2 on band 0, crossover 3 on bands 0 and 1.
        BiquadState ap2Band0, ap3Band0, ap3Band1;
    };

    // Four doubles in one 256-bit register (a GCC/Clang vector type; plain element access elsewhere).
    using Lanes4 = double __attribute__ ((vector_size (32)));

    struct Bank
    {
        Biquad lp[3], hp[3], ap[3];
        ChannelState channels[maxChannels];
        double frequencies[3] = { 0.0, 0.0, 0.0 };
        // The 256-bit split's coefficients in its register layout, packed whenever lp, hp or ap change.
        Lanes4 packed[8][5] = {};
    };

    struct Detector
    {
        double peak = 0.0;
        double meanSquare = 0.0;
        double gainDb = 0.0;
    };

    using BandMatrix = double[numBands][maxChannels];

    // What a two-channel split leaves for the four-lane detectors besides the states: nothing (they take
    // the maxima from the band signals), the band maxima, or each sample's band signals as the 256-bit split
    // stages them (the detectors take the maxima from those).
    enum class SplitPeaks
    {
        none,
        maxima,
        pairs
    };

    template <typename T>
    void render (T* const* io, int channels, int samples) noexcept;
    template <typename T>
    void renderPlain (T* const* io, int channels, int samples, float (&meterMin)[numBands]) noexcept;
    template <typename T>
    void renderSteady (T* const* io, int channels, int samples, float (&meterMin)[numBands]) noexcept;
    SplitPeaks splitBlock (int channels, int count, bool keepBands, bool fillMaxima) noexcept;
    void rampingDetectors (int channels, int count, bool dryOnly, const double (&quietBelow)[numBands],
                           float (&meterMin)[numBands]) noexcept;
    void settledDetectors (int channels, int count, bool dryOnly, SplitPeaks peaks, const double (&quietBelow)[numBands],
                           float (&meterMin)[numBands]) noexcept;
    void splitChannelPlain (int ch, int count) noexcept;

    static Biquad designLp (double frequency, double sampleRate) noexcept;
    static Biquad designHp (double frequency, double sampleRate) noexcept;
    static Biquad designAp (double frequency, double sampleRate) noexcept;
    void configureBank (int bank) noexcept;
    static void packBank (Bank& bank) noexcept;
    void clearBank (Bank& bank) noexcept;
    void splitSample (int bank, const double* input, int channels, BandMatrix& out) noexcept;
    static double tick (double x, const Biquad& f, BiquadState& s) noexcept;
    static double gainDb (double levelDb, const BandSettings& s) noexcept;
    double coefficientFor (double timeMs) const noexcept;
    void applyBandRamps (int band, int steps) noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    double meanSquareCoefficient = 0.0;
    double peakDecay = 0.0;

    bool masterEnabled = false;
    double crossovers[3] = { 200.0, 2000.0, 8000.0 };
    BandSettings settings[numBands];
    BandRamps ramps[numBands];

    Bank banks[2];
    int activeBank = 0;
    int fadeRemaining = 0;
    int fadeLength = 1;
    bool started = false;

    Detector detectors[numBands];
    Ramp master;

    std::array<std::atomic<float>, numBands> published;

    bool plainPath = false;

    // The level below which a settled band's curve gives no gain change, for the threshold and knee it
    // was worked out for.
    struct QuietLevel
    {
        double threshold = 0.0, knee = 0.0, level = 0.0;
        bool valid = false;
    };
    QuietLevel quietCache[numBands];

    // Blocks left that the 512-bit split runs with its flush of vanishing states from the start.
    int flushHold = 0;
    // Blocks left that the 256-bit split starts at its exact least-magnitude test rather than its bit test.
    int leastHold = 0;
    // Two-channel blocks of the 256-bit split kept at its bit test, at its least-magnitude test and run with
    // the flush (tests read them to see every way taken).
    int tierBlocks[3] = {};
    // Blocks left that the four-lane detectors run with their flushes from the start.
    int detectorHold = 0;
    // Blocks of the four-lane detectors by the way they ran (tests read them to see every way taken).
    int detectorBlocks[3] = {};
    // Blocks of the four-lane detectors without their flushes by the recurrences they folded (as above).
    int detectorFolds[4] = {};

    // Scratch of the block path: the sanitised input and the four band signals of one block.
    static constexpr int blockLength = 256;
    double blockDry[maxChannels][blockLength];
    double blockBands[numBands][maxChannels][blockLength];
    double blockMaster[blockLength];
    // Per sample, each band's largest magnitude over the channels, in the four-lane detectors' order.
    alignas (32) double blockMaxima[blockLength][numBands];
    // Per sample, the 256-bit split's two registers of band signals: { band 0 left, right, band 1 left,
    // right } and the same for bands 2 and 3.
    alignas (32) double blockPairs[blockLength][2][numBands];
    // Per sample, each band's static-curve target and then its smoothed gain change, in the same order.
    alignas (32) double blockGains[blockLength][numBands];
};
} // namespace cadra

// Musical Smoothing's public class; the audio callback runs it after the compressor.
#pragma once

#include "dsp/core/Biquad.h"

namespace cadra
{
// Musical Smoothing: a feed-forward resonance suppressor. Eight fixed regions from 160 Hz to 12.5 kHz each
// compare their level with the mean of their neighbours; a region that stands out by more than the
// sensitivity is cut by a dynamic bell of up to 18 dB.
class ResonanceProcessor
{
public:
    static constexpr int maxChannels = 16;
    static constexpr int numRegions = 8;

    // Stored as given; the limits are applied where the values are used.
    struct Settings
    {
        bool enabled = false;
        double depthPercent = 50.0;
        double sensitivityDb = 0.0;
        double sharpness = 1.5;
        double attackMs = 5.0;
        double releaseMs = 80.0;
    };

    using Biquad = cadra::Biquad;
    using BiquadState = cadra::BiquadState;

    ResonanceProcessor() noexcept;

    // Accepts 1 to 16 channels and a finite rate of 8 to 384 kHz. A refused rate leaves the engine
    // unprepared, so it passes audio through rather than run with coefficients for another rate.
    bool prepare (double sampleRate, int channels) noexcept;
    void reset() noexcept;

    void setSettings (const Settings& settings) noexcept;

    void process (float* const* io, int channels, int samples) noexcept;
    void process (double* const* io, int channels, int samples) noexcept;

    bool isPrepared() const noexcept { return prepared; }

    // Read-only views of a region's detector envelope (linear) and current cut (dB, 0 or positive);
    // 0 for an index outside 0 to 7.
    double envelope (int region) const noexcept;
    double cutDb (int region) const noexcept;

    static constexpr double regionCentresHz[numRegions] = { 160.0, 320.0, 640.0, 1250.0, 2500.0, 5000.0, 8000.0, 12500.0 };

private:
    struct Region
    {
        double centre = 1000.0;
        Biquad detector;
        BiquadState detectorState[maxChannels];
        Biquad bell;
        BiquadState bellState[maxChannels];
        double envelope = 0.0;
        double cut = 0.0;
        double designedCut = 0.0;
    };

    template <typename T>
    void render (T* const* io, int channels, int samples) noexcept;

    static Biquad designBp (double frequency, double q, double sampleRate) noexcept;
    static Biquad designBell (double frequency, double q, double gainDb, double sampleRate) noexcept;
    void updateTimeConstants() noexcept;
    void updateFilters() noexcept;
    void clearRegions() noexcept;
    static double tick (double x, const Biquad& f, BiquadState& s) noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    bool prepared = false;
    Settings settings;

    // The values the time constants and the filters were last computed from: a slow ramp in steps at or
    // below the redesign tolerance must still reach the filters.
    double appliedAttackMs = 5.0;
    double appliedReleaseMs = 80.0;
    double appliedSharpness = 1.5;

    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    Region regions[numRegions];
};
} // namespace cadra

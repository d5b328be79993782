// The analyser's spectra for the editor (AnalyzerModel); the editor's analyser display calls it.
#pragma once

#include "dsp/analyser/AnalyzerSettings.h"
#include "dsp/analyser/AnalyzerSnapshot.h"

#include <cstddef>
#include <memory>

namespace cadra
{
// Turns analyser snapshots into the spectra the editor draws: per trace (Pre, Post, External) a
// Hann-windowed transform of the newest frame, left and right energy averaged per bin, falling
// levels smoothed with the release time, kept in dB; plus the Post/External overlap ribbon.
// Message thread only. Everything is allocated by the constructor; update allocates nothing.
class AnalyzerModel
{
public:
    AnalyzerModel();
    ~AnalyzerModel();

    AnalyzerModel (const AnalyzerModel&) = delete;
    AnalyzerModel& operator= (const AnalyzerModel&) = delete;

    // elapsedSeconds is the time since the previous update (0 re-applies settings without decay).
    void update (const AnalyzerSnapshot& snapshot, double elapsedSeconds, const AnalyzerSettings& settings) noexcept;

    // binCount() levels in dB without tilt, never below -160.
    const float* rawDb (SpectrumSource source) const noexcept;

    // The level with the display tilt (dB per octave around 1 kHz); -160 beyond the last bin.
    float displayDb (SpectrumSource source, std::size_t bin) const noexcept;

    // binCount() values: 0, or 0.25 to 1 where Post and External have been close for a while.
    const float* overlapStrength() const noexcept;

    int fftSize() const noexcept;
    std::size_t binCount() const noexcept;
    double sampleRate() const noexcept;
    bool externalConnected() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace cadra

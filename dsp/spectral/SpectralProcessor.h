// The spectral engine's public class (Linear Phase and the spectral bands); the processor drives it.
#pragma once

#include "dsp/core/Band.h"

#include <cstdint>
#include <memory>

namespace cadra
{
// The frequency-domain engine behind "Linear Phase" and the spectral bands. It analyses 2048-sample
// Hann frames every 512 samples, turns each active band into a zero-phase gain per bin (optionally
// with per-bin dynamics) and adds only the resynthesised difference to the input delayed by 2560
// samples, so a band set without effect returns the delayed input bit for bit. Each frame's work is
// spread over the samples of the hop within a fixed per-sample budget.
//
// Everything is built in prepare() and swapped in whole; process(), setBand() and setGainScale()
// never allocate, lock or throw. All calls come from one thread at a time.
class SpectralProcessor
{
public:
    static constexpr int delaySamples = 2560;
    static constexpr int frameSize = 2048;
    static constexpr int hopSize = 512;
    static constexpr int numBins = frameSize / 2 + 1;
    static constexpr int numBands = 24;
    static constexpr int maxChannels = 16;

    SpectralProcessor() noexcept;
    ~SpectralProcessor();

    SpectralProcessor (const SpectralProcessor&) = delete;
    SpectralProcessor& operator= (const SpectralProcessor&) = delete;

    // 1 to 16 channels at 8 to 768 kHz; refuses anything else, and keeps the implementation in force
    // (band settings and gain scale carry over, re-sanitised) when allocation fails.
    bool prepare (double sampleRate, int channels);
    void reset() noexcept;

    void setBand (int index, const Band& band) noexcept;
    void setGainScale (double scale) noexcept;

    // In place. Null channel pointers read as silence and are not written. With bypassed the output is
    // the input delayed by delaySamples while the analysis keeps running.
    void process (double* const* io, int numChannels, int numSamples, const double* const* sideChain,
                  int sideChannels, bool bypassed) noexcept;
    // The same for a caller that does not read the output: the input is only read, and the stage's
    // state moves exactly as process would move it.
    void feed (const double* const* in, int numChannels, int numSamples, const double* const* sideChain,
               int sideChannels) noexcept;

    bool isPrepared() const noexcept { return impl != nullptr; }

    // The reference form of the per-band work: every band multiplies its gains into the spectra in
    // turn and detects every frame. The default form keeps each band's final per-bin gain, detects only
    // the level statistics of a band without moving dynamics, and multiplies the spectra once by the
    // bands' combined gains, rebuilt only when a band's gains changed (when one band's gains change
    // frame after frame and every band acts alike on every channel, the product of the others is kept
    // and that band's gains multiply into it); a dynamic gain released to within 1e-14 dB of nothing
    // comes to rest there. It transforms each real frame as a 1024-point complex transform of its even
    // and odd samples (and inverts the same way), where the reference form runs full 2048-point complex
    // transforms. It agrees with the reference form to rounding. Takes effect at the next frame start.
    void usePlainPath (bool plain) noexcept;

    // Diagnostics for tests and benchmarks: where the frame's work stands (state 0 is idle; states 5
    // to 9, 13 and 14 are passes of the band given, the others come before or after all bands), and an
    // override of the per-sample work budget (0 restores the prepared one).
    struct WorkPosition
    {
        int state = 0;
        int band = 0;
    };
    WorkPosition workPosition() const noexcept;
    void overrideWorkBudget (std::uint64_t unitsPerSample) noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
    bool plainPath = false;
};
} // namespace cadra

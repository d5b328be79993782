// The Natural Phase engine's public class: the equaliser at four times the rate; the processor drives it.
#pragma once

#include "dsp/core/Band.h"

#include <memory>

namespace cadra
{
// The equaliser run at four times the host rate between half-band FIR oversamplers ("Natural Phase"):
// mono or stereo at 8 to 192 kHz. Settings given at any time are kept and replayed into the inner
// equaliser at every prepare, because that equaliser is prepared anew (at the new rate) each time.
// Outside its supported range the engine stays unprepared: no latency, audio left untouched.
class NaturalProcessor
{
public:
    NaturalProcessor();
    ~NaturalProcessor();

    NaturalProcessor (const NaturalProcessor&) = delete;
    NaturalProcessor& operator= (const NaturalProcessor&) = delete;

    void prepare (double sampleRate, int channels, int maxBlock);
    void reset();

    void setBand (int index, const Band& band);
    void setOutput (double outputDb, bool invert, double gainScale);
    void setPan (double pan, bool midSide);
    void setSolo (int band);
    void setAutoGain (bool on);

    // Safe to call from any thread.
    int latencySamples() const noexcept;
    bool isPrepared() const noexcept;

    double autoGainDb() const noexcept;
    // The Auto Gain factor autoGainDb() takes its level from (1 while unprepared: a level of 0 dB).
    double autoGainFactor() const noexcept;

    // In place. With bypassed the output is the input delayed by latencySamples() while the whole
    // oversampled chain keeps running on the input.
    void process (double* const* io, int numChannels, int numSamples, const double* const* sideChain,
                  int sideChannels, bool bypassed);
    void process (float* const* io, int numChannels, int numSamples, const float* const* sideChain,
                  int sideChannels, bool bypassed);

    // Tests only: run the side-chain oversampler on every block, even on silence it would turn into
    // silence, and, when switched on before prepare, oversample through juce::dsp::Oversampling itself.
    void usePlainPath (bool plain) noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
} // namespace cadra

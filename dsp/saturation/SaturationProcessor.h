// The saturation stage's public class; the audio callback runs it after the equaliser.
#pragma once

#include <memory>

namespace cadra
{
// Soft-clip stage after the equaliser: tanh (k x) / k at four times the host rate, crossfaded against
// a dry signal delayed by exactly the oversampler's latency, so switching it never moves the output
// in time. The run-time part is built complete by prepare and swapped in; processing never allocates.
class SaturationProcessor
{
public:
    SaturationProcessor();
    ~SaturationProcessor();

    SaturationProcessor (const SaturationProcessor&) = delete;
    SaturationProcessor& operator= (const SaturationProcessor&) = delete;

    // False for unsupported arguments or when the stage cannot be built; the previous state then stays.
    bool prepare (double sampleRate, int channels, int maxBlock);
    void reset();

    // Drive 0 to 1 (k = 6 x drive); on/off crossfades over 10 ms, drive ramps over 10 ms.
    void setControls (bool on, double drive);

    int latencySamples() const noexcept;

    // In place; with bypassed the output is the delayed dry signal while the wet path keeps running.
    void process (double* const* io, int channels, int samples, bool bypassed);

    // Keeps the dry delay line filled while the stage is out of the signal path.
    void warmDry (const double* const* in, int channels, int samples);

    // warmDry in two halves, for a caller that keeps the samples and hands them over only if they are
    // still the line's newest when it is next read: skipDry moves the line's position and the ramps as
    // warmDry (of channels >= 1 and a non-null input) would; fillDry then writes what that warmDry would
    // have left in the line, provided nothing touched the line in between.
    void skipDry (int samples);
    void fillDry (const double* const* in, int channels, int samples);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
    bool on = false;
    double drive = 0.0;
};
} // namespace cadra

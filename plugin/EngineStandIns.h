#pragma once

#include "dsp/Band.h"

#include <cstddef>

namespace cadra::standin
{
// Stand-ins for engines until each is wired in: the same calls, audio left untouched, and the
// latency the real engine reports, which is all the processor's bookkeeping needs.
struct DspEngine
{
    struct OutputTap
    {
        double* const* preTrim = nullptr;
        double* gainTrace = nullptr;
        bool deferOutputGain = false;
    };
    void prepare (double, int, double) noexcept {}
    void reset() noexcept {}
    void setBand (int, const Band&) noexcept {}
    void setOutput (double, bool, double) noexcept {}
    void setPan (double, bool) noexcept {}
    void setSolo (int) noexcept {}
    void setAutoGain (bool) noexcept {}
    double autoGainDb() const noexcept { return 0.0; }
    template <typename T>
    void process (T* const* io, int channels, int samples, const T* const*, int, const T* const*, int, OutputTap* tap) noexcept
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                if (tap != nullptr && tap->preTrim != nullptr)
                    tap->preTrim[ch][i] = (double) io[ch][i];
        if (tap != nullptr && tap->gainTrace != nullptr)
            for (int i = 0; i < samples; ++i)
                tap->gainTrace[i] = 1.0;
    }
};

} // namespace cadra::standin

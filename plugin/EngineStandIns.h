#pragma once

namespace cadra::standin
{
// Stand-ins for the latency-adding engines until the real ones are wired in. They prepare, reset
// and report the latency the real engines report, which is all the processor's latency bookkeeping needs.
struct SpectralProcessor
{
    bool prepare (double sampleRate, int channels) noexcept
    {
        prepared = sampleRate >= 8000.0 && sampleRate <= 768000.0 && channels >= 1 && channels <= 16;
        return prepared && ! failPrepare;
    }
    void reset() noexcept {}
    int latencySamples() const noexcept { return prepared ? 2560 : 0; }

    bool prepared = false;
    bool failPrepare = false;
};

struct SaturationProcessor
{
    bool prepare (double sampleRate, int channels, int maxBlock) noexcept
    {
        prepared = sampleRate >= 8000.0 && channels >= 1 && channels <= 16 && maxBlock > 0 && ! failPrepare;
        return prepared;
    }
    void setControls (bool on, double) noexcept { enabled = on; }
    void reset() noexcept {}
    int latencySamples() const noexcept { return prepared ? 61 : 0; }

    bool prepared = false;
    bool enabled = false;
    bool failPrepare = false;
};

struct NaturalProcessor
{
    void prepare (double sampleRate, int channels, int) noexcept
    {
        prepared = sampleRate >= 8000.0 && sampleRate <= 192000.0 && channels >= 1 && channels <= 2;
    }
    void reset() noexcept {}
    int latencySamples() const noexcept { return prepared ? 96 : 0; }

    bool prepared = false;
};

struct DspEngine
{
    void prepare (double, int, double) noexcept {}
    void setSolo (int) noexcept {}
    void reset() noexcept {}
    double autoGainDb() const noexcept { return 0.0; }
};

struct BandCompressor
{
    void prepare (double, int) noexcept {}
    void reset() noexcept {}
};

struct ResonanceProcessor
{
    void prepare (double, int) noexcept {}
    void reset() noexcept {}
};

struct AnalyzerTelemetry
{
    void prepare (double) noexcept {}
};
} // namespace cadra::standin

// One copy of the analyser's newest samples, filled by AnalyzerTelemetry for the editor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cadra
{
// The newest samples of the six analyser channels, copied out of the telemetry in one piece.
// Large (six arrays of 16384 floats): keep it on the heap. Only the first sampleCount entries of
// each array are defined by a copy; the newest sample is at sampleCount - 1.
struct AnalyzerSnapshot
{
    static constexpr std::size_t capacity = 16384;

    float preL[capacity] {};
    float preR[capacity] {};
    float postL[capacity] {};
    float postR[capacity] {};
    float externalL[capacity] {};
    float externalR[capacity] {};

    std::uint64_t sampleCount = 0;   // samples requested; older ones than were published are 0
    double sampleRate = 48000.0;     // the telemetry's rate at the time of the copy
    std::uint64_t endPosition = 0;   // position just after the newest sample, counted from construction
    bool externalConnected = false;  // side-chain flag of the newest copied block
};
} // namespace cadra

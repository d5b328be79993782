// The lock-free carrier of analyser samples from the audio callback to the editor.
#pragma once

#include "dsp/analyser/AnalyzerSnapshot.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace cadra
{
// Carries the analyser's raw samples from the audio thread to the editor without locks.
// The audio thread pushes one frame per sample; frames are grouped into blocks of 256 and each
// block is published into a ring of 128 slots whose state words are the only synchronisation.
// A reader claims the slots it copies; the writer never waits and drops a block whose slot is
// being read, and a copy either yields consecutive coherent blocks or fails.
class AnalyzerTelemetry
{
public:
    static constexpr std::size_t blockSize = 256;
    static constexpr std::size_t slotCount = 128;
    static constexpr std::size_t maxSamples = AnalyzerSnapshot::capacity;

    AnalyzerTelemetry();
    ~AnalyzerTelemetry();

    AnalyzerTelemetry (const AnalyzerTelemetry&) = delete;
    AnalyzerTelemetry& operator= (const AnalyzerTelemetry&) = delete;

    // Starts a new epoch: nothing written before is readable afterwards. Never concurrent with push.
    void prepare (double sampleRate) noexcept;

    // Audio thread, once per sample. Wait-free and allocation-free.
    void push (float preL, float preR, float postL, float postR,
               float externalL, float externalR, bool externalConnected) noexcept;

    // The same as count single pushes; frames holds Pre L/R, Post L/R and External L/R, count samples each.
    void push (const float* const (&frames)[6], std::size_t count, bool externalConnected) noexcept;

    // Frames written straight into the slot, for a writer that converts its samples on the way: beginRun
    // gives the rows of the next frames, at most wanted and never past the block's end (rows null when
    // the block is dropped; the External rows also null while not connected, their zeros then stored
    // here). The caller fills every non-null row for count frames, then endRun stores them as count
    // single pushes would have.
    struct Run
    {
        float* rows[6] {};
        std::size_t count = 0;
    };
    Run beginRun (std::size_t wanted, bool externalConnected) noexcept;
    void endRun (const Run& run, bool externalConnected) noexcept;

    // Message thread. Copies the newest n (1 to 16384) samples of all six channels. Returns false,
    // with out partly overwritten and not to be used, when n is out of range, nothing has been
    // published since the last prepare, or the read was not coherent.
    bool copy (AnalyzerSnapshot& out, std::size_t n) const noexcept;

private:
    enum : std::uint32_t
    {
        slotFree = 0,
        slotWriting = 1,
        slotPublished = 2,
        slotReading = 3
    };

    struct alignas (64) Slot
    {
        std::atomic<std::uint32_t> state { slotFree };
        std::uint64_t sequence = 0;
        std::uint64_t epoch = 0;
        bool externalConnected = false;
        // Writer only: the External rows hold nothing but zeros, so silence need not be stored again.
        bool externalSilent = true;
        float samples[6][blockSize] {};  // Pre L/R, Post L/R, External L/R
    };

    void claimSlot() noexcept;
    void finishSlot() noexcept;

    std::unique_ptr<Slot[]> ring;

    // Audio thread only.
    Slot* writing = nullptr;
    std::size_t frameIndex = 0;
    bool externalThisBlock = false; // the slot being written took External samples
    std::uint64_t blocksStarted = 0;
    std::uint64_t writerEpoch = 1;

    // Read by the copying thread.
    std::atomic<std::uint64_t> publishedEpoch { 0 };
    std::atomic<std::uint64_t> firstReadable { 1 };
    std::atomic<std::uint64_t> latestPublished { 0 };
    std::atomic<double> rate { 48000.0 };
};
} // namespace cadra

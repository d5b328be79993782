// The analyser telemetry's ring: the audio callback pushes, the editor copies snapshots.
#include "dsp/analyser/AnalyzerTelemetry.h"

#include <algorithm>
#include <cmath>

namespace cadra
{
AnalyzerTelemetry::AnalyzerTelemetry()
    : ring (new Slot[slotCount])
{
    // The epoch goes out last, so a reader that sees it sees the rest.
    publishedEpoch.store (writerEpoch, std::memory_order_release);
}

AnalyzerTelemetry::~AnalyzerTelemetry() = default;

void AnalyzerTelemetry::prepare (double sampleRate) noexcept
{
    // A reader that started before this sees epoch 0 (or a newer one) at its final check and fails.
    publishedEpoch.store (0, std::memory_order_release);

    if (writing != nullptr)
        writing->state.store (slotFree, std::memory_order_release);
    writing = nullptr;
    frameIndex = 0;
    externalThisBlock = false;

    // A slot being read stays with its reader; its old epoch keeps it out of new copies.
    for (std::size_t i = 0; i < slotCount; ++i)
    {
        auto expected = (std::uint32_t) slotPublished;
        ring[i].state.compare_exchange_strong (expected, slotFree, std::memory_order_acq_rel, std::memory_order_relaxed);
    }

    if (++writerEpoch == 0)
        writerEpoch = 1;

    rate.store (std::isfinite (sampleRate) && sampleRate >= 1.0 ? sampleRate : 48000.0, std::memory_order_release);
    firstReadable.store (blocksStarted + 1, std::memory_order_release);
    latestPublished.store (blocksStarted, std::memory_order_release);
    publishedEpoch.store (writerEpoch, std::memory_order_release);
}

void AnalyzerTelemetry::claimSlot() noexcept
{
    {
        const auto b = blocksStarted++;
        auto& slot = ring[b % slotCount];

        auto expected = (std::uint32_t) slotFree;
        bool claimed = slot.state.compare_exchange_strong (expected, slotWriting,
                                                           std::memory_order_acq_rel, std::memory_order_acquire);
        if (! claimed && expected == slotPublished)
            claimed = slot.state.compare_exchange_strong (expected, slotWriting,
                                                          std::memory_order_acq_rel, std::memory_order_acquire);

        if (claimed)
        {
            slot.sequence = b + 1;
            slot.epoch = writerEpoch;
            writing = &slot;
        }

        // The ring is larger than a core's cache: the next slot's state word is asked for a block
        // ahead, so its claim does not wait on memory.
        __builtin_prefetch (&ring[(b + 1) % slotCount].state, 1, 3);
    }
}

void AnalyzerTelemetry::finishSlot() noexcept
{
    if (writing != nullptr)
    {
        // A block written without a side-chain stored zeros wherever its rows were not zeros already.
        if (! externalThisBlock)
            writing->externalSilent = true;
        writing->state.store (slotPublished, std::memory_order_release);
    }
    externalThisBlock = false;

    // Advances past a dropped block too, so no copy can bridge the gap it leaves.
    latestPublished.store (blocksStarted, std::memory_order_release);
    writing = nullptr;
    frameIndex = 0;
}

void AnalyzerTelemetry::push (float preL, float preR, float postL, float postR,
                              float externalL, float externalR, bool externalConnected) noexcept
{
    if (frameIndex == 0)
        claimSlot();

    if (writing != nullptr)
    {
        auto& s = writing->samples;
        s[0][frameIndex] = preL;
        s[1][frameIndex] = preR;
        s[2][frameIndex] = postL;
        s[3][frameIndex] = postR;
        s[4][frameIndex] = externalConnected ? externalL : 0.0f;
        s[5][frameIndex] = externalConnected ? externalR : 0.0f;
        writing->externalConnected = externalConnected;
        if (externalConnected)
        {
            writing->externalSilent = false;
            externalThisBlock = true;
        }
    }

    if (++frameIndex == blockSize)
        finishSlot();
}

void AnalyzerTelemetry::push (const float* const (&frames)[6], std::size_t count, bool externalConnected) noexcept
{
    for (std::size_t done = 0; done < count;)
    {
        const auto run = beginRun (count - done, externalConnected);
        for (std::size_t c = 0; c < 6; ++c)
            if (run.rows[c] != nullptr)
                std::copy (frames[c] + done, frames[c] + done + run.count, run.rows[c]);
        endRun (run, externalConnected);
        done += run.count;
    }
}

AnalyzerTelemetry::Run AnalyzerTelemetry::beginRun (std::size_t wanted, bool externalConnected) noexcept
{
    if (frameIndex == 0)
        claimSlot();

    Run run;
    run.count = std::min (wanted, blockSize - frameIndex);
    if (writing != nullptr)
    {
        for (std::size_t c = 0; c < 6; ++c)
        {
            auto* to = writing->samples[c] + frameIndex;
            if (c < 4 || externalConnected)
                run.rows[c] = to;
            else if (! writing->externalSilent)
                std::fill (to, to + run.count, 0.0f);
        }
    }
    return run;
}

void AnalyzerTelemetry::endRun (const Run& run, bool externalConnected) noexcept
{
    if (writing != nullptr)
    {
        writing->externalConnected = externalConnected;
        if (externalConnected)
        {
            writing->externalSilent = false;
            externalThisBlock = true;
        }
    }

    frameIndex += run.count;
    if (frameIndex == blockSize)
    {
        finishSlot();
        // The next slot's Pre and Post rows are asked for now, a chunk before they are written.
        const auto& next = ring[blocksStarted % slotCount];
        for (std::size_t row = 0; row < 4; ++row)
            for (std::size_t frame = 0; frame < blockSize; frame += 64 / sizeof (float))
                __builtin_prefetch (next.samples[row] + frame, 1, 3);
    }
}

bool AnalyzerTelemetry::copy (AnalyzerSnapshot& out, std::size_t n) const noexcept
{
    if (n == 0 || n > maxSamples)
        return false;

    const auto epoch = publishedEpoch.load (std::memory_order_acquire);
    if (epoch == 0)
        return false;

    const auto first = firstReadable.load (std::memory_order_acquire);
    const auto latest = latestPublished.load (std::memory_order_acquire);
    const auto sampleRate = rate.load (std::memory_order_acquire);
    if (latest < first)
        return false;

    const auto wantedBlocks = (std::uint64_t) ((n + blockSize - 1) / blockSize);
    const auto blocks = (std::size_t) std::min (wantedBlocks, latest - first + 1);
    const auto available = blockSize * blocks;
    const auto taken = std::min (available, n);
    const auto missing = n - taken;

    float* const channels[6] = { out.preL, out.preR, out.postL, out.postR, out.externalL, out.externalR };

    for (auto* channel : channels)
        std::fill (channel, channel + missing, 0.0f);

    std::size_t position = missing;
    bool externalConnected = false;

    for (auto s = latest - blocks + 1; s <= latest; ++s)
    {
        auto& slot = ring[(s - 1) % slotCount];

        auto expected = (std::uint32_t) slotPublished;
        if (! slot.state.compare_exchange_strong (expected, slotReading,
                                                  std::memory_order_acq_rel, std::memory_order_relaxed))
            return false;

        if (slot.epoch != epoch || slot.sequence != s)
        {
            slot.state.store (slotPublished, std::memory_order_release);
            return false;
        }

        // From the oldest block only its newest samples, from the others all of them.
        const auto count = s == latest - blocks + 1 ? taken - blockSize * (blocks - 1) : blockSize;
        const auto offset = blockSize - count;

        for (std::size_t c = 0; c < 6; ++c)
            std::copy (slot.samples[c] + offset, slot.samples[c] + blockSize, channels[c] + position);

        position += count;
        externalConnected = slot.externalConnected;
        slot.state.store (slotPublished, std::memory_order_release);
    }

    if (publishedEpoch.load (std::memory_order_acquire) != epoch)
        return false;

    out.sampleCount = n;
    out.sampleRate = sampleRate;
    out.endPosition = latest * blockSize;
    out.externalConnected = externalConnected;
    return true;
}
} // namespace cadra

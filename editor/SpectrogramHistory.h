#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>

namespace cadra::ui
{
// Ten seconds of the Post spectrum as level bytes: a ring of 300 rows (30 per second) of 256
// log-spaced frequency bins, byte 0 at 20 kHz and byte 255 at 20 Hz; 0 is the floor, 255 is
// 0 dBFS. Message thread only; a plain record, so the editor holds it without allocating.
struct SpectrogramHistory
{
    static constexpr int rowCount = 300;
    static constexpr int binCount = 256;
    static constexpr int rowsPerSecond = 30;
    // Half a byte's band on the log axis: 1000^(1/510).
    static constexpr double halfBinFactor = 1.0136367620830353;
    // Bit 32 of push's result: the call started a new history.
    static constexpr std::uint64_t resetFlag = std::uint64_t { 1 } << 32;

    std::uint8_t rows[rowCount][binCount] {};
    std::int32_t writeIndex = 0;   // slot of the next row; the oldest row once the ring is full
    std::int32_t filledRows = 0;   // rows written since the last reset, at most rowCount
    std::int32_t fftSize = 0;
    double sampleRate = 0.0;
    double floorDb = -96.0;
    std::uint64_t lastSamplePosition = 0;
    std::int64_t lastRow = 0;

    // Adds the rows that passed since the last accepted frame, as the row clock (30 per second
    // of samples) says. db holds one dB value per FFT bin. Returns the rows added in the low 32
    // bits, with resetFlag set when a change of rate, size or floor, or a position that went
    // back, started a new history. Refused input returns 0 and changes nothing.
    std::uint64_t push (const float* db, std::size_t bins, double rate, int size, double floor,
                        std::uint64_t samplePosition) noexcept;

    // Empties the history on a change of view; the FFT size and floor are kept.
    void clear() noexcept;
};

// The spectrogram colour map: level 0 (black) to 255 (warm white) through seven stops.
juce::Colour spectrogramColour (int level) noexcept;

// Height of the spectrogram picture for a graph of that height: 56 pixels less, 1 to 256.
int spectrogramImageHeight (int graphHeight) noexcept;

// Brings the picture up to date after `rows` rows were added to the history. The picture is a
// ring like the history (column = ring slot), so only the new columns are drawn; a picture of
// another height than the graph needs is replaced and drawn whole. Allocates only then.
void refreshSpectrogramImage (juce::Image& image, const SpectrogramHistory& history, int graphHeight, int rows);

// The view's status text at a millisecond counter value.
juce::String spectrogramStatusText (bool frozen, double pushedAtMs, double nowMs);
} // namespace cadra::ui

#pragma once

#include <array>
#include <cstdint>

namespace cadra::midi
{
constexpr int numChannels = 16;
constexpr int numControllers = 128;
// Controllers 120 to 127 are channel-mode messages and never carry an assignment.
constexpr int numUsableControllers = 120;
constexpr int numEntries = numChannels * numControllers;

// What a controller moves: a field of whichever band is selected when the message arrives
// (kind 1, index into the learnable band fields) or one host parameter (kind 2, host index).
struct Target
{
    uint8_t kind = 0;
    int32_t index = -1;

    bool isValid() const noexcept { return (kind == 1 || kind == 2) && index >= 0 && index <= 65535; }

    // kind × 65536 + index, 0 for no target: the form shared with the audio thread.
    uint32_t packed() const noexcept { return isValid() ? (uint32_t) kind * 65536u + (uint32_t) index : 0u; }

    // The target a packed word names, or the empty target when the word names none.
    static Target fromPacked (uint32_t code) noexcept
    {
        const auto kind = code / 65536u;
        if (kind != 1 && kind != 2)
            return {};
        return { (uint8_t) kind, (int32_t) (code % 65536u) };
    }

    bool operator== (const Target& other) const noexcept { return kind == other.kind && index == other.index; }
    bool operator!= (const Target& other) const noexcept { return ! (*this == other); }
};

// One target per channel and controller, entry (channel - 1) × 128 + controller.
using LearnMap = std::array<Target, numEntries>;

inline int entryFor (int channel, int controller) noexcept { return (channel - 1) * numControllers + controller; }
} // namespace cadra::midi

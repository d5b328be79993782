// The analyser's preferences and their packed form; the processor stores them, the editor reads them.
#pragma once

#include <cstdint>

namespace cadra
{
// The three analyser traces; an accessor given any other value reads Pre.
enum class SpectrumSource : int
{
    Pre = 0,
    Post = 1,
    External = 2
};

// The user's analyser preferences. They are not host parameters: the processor keeps them packed
// in one 32-bit word so any thread can read or replace them whole without a lock.
struct AnalyzerSettings
{
    int fftSize = 2048;            // 2048, 4096, 8192 or 16384
    double floorDb = -96.0;        // -60, -96 or -120 (bottom of the display scale)
    double releaseMs = 350.0;      // 100, 350 or 1200, independent of the floor
    double tiltDbPerOctave = 0.0;  // -6 to 6 in steps of 0.5
    bool showPre = true;
    bool showPost = true;
    bool showExternal = false;
    bool freeze = false;
    bool overlap = false;
};

bool operator== (const AnalyzerSettings& a, const AnalyzerSettings& b) noexcept;
bool operator!= (const AnalyzerSettings& a, const AnalyzerSettings& b) noexcept;

// The packed word of the default settings.
constexpr std::uint32_t defaultAnalyzerWord = 0x1b14u;

// Replaces every value outside its allowed set by its default; the tilt is clamped to -6..6 and
// taken to the nearest 0.5 (halves away from zero), a non-finite tilt becomes 0.
AnalyzerSettings sanitiseAnalyzerSettings (const AnalyzerSettings& settings) noexcept;

// Validates as sanitiseAnalyzerSettings does and packs into the 16 low bits of a word:
// bits 0-1 FFT size, 2-3 floor, 4-5 release, 6-10 tilt code (tilt = code x 0.5 - 6),
// 11-15 showPre, showPost, showExternal, freeze, overlap. Never refuses a record.
std::uint32_t packAnalyzerSettings (const AnalyzerSettings& settings) noexcept;

// Reads any word: codes never written (floor or release code 3) read as the defaults, tilt codes
// above 24 read as +6, bits 16-31 are ignored. unpack (pack (s)) == sanitise (s) for every record.
AnalyzerSettings unpackAnalyzerSettings (std::uint32_t word) noexcept;
} // namespace cadra

// The analyser's preferences: their values, defaults and packing; processor and editor call them.
#include "dsp/analyser/AnalyzerSettings.h"

#include <cmath>

namespace cadra
{
namespace
{
// An entry's index is the code kept in the packed word, so reordering any of these three tables
// changes what an existing word means.
constexpr int kFftSizes[] = { 2048, 4096, 8192, 16384 };
constexpr double kFloors[] = { -60.0, -96.0, -120.0 };
constexpr double kReleases[] = { 100.0, 350.0, 1200.0 };

// Codes, not values: floor 1 is -96 dB, release 1 is 350 ms and tilt 12 is 0 dB per octave.
constexpr int kDefaultFloorCode = 1;
constexpr int kDefaultReleaseCode = 1;
constexpr int kZeroTiltCode = 12;
constexpr int kMaxTiltCode = 24;

int fftSizeCode (int size) noexcept
{
    for (int i = 0; i < 4; ++i)
        if (kFftSizes[i] == size)
            return i;
    return 0;
}

int choiceCode (double value, const double (&choices)[3], int fallback) noexcept
{
    for (int i = 0; i < 3; ++i)
        if (value == choices[i])
            return i;
    return fallback;
}

int tiltCode (double tilt) noexcept
{
    // Must come first: a NaN passes both range tests below, and converting it to int is undefined.
    if (! std::isfinite (tilt))
        return kZeroTiltCode;
    if (tilt > 6.0)
        return kMaxTiltCode;
    if (tilt < -6.0)
        return 0;
    // A tilt of 1.3 doubles to 2.6, rounds to 3 and gives code 15, which reads back as 1.5.
    return kZeroTiltCode + (int) std::round (2.0 * tilt);  // std::round takes halves away from zero
}

double tiltFromCode (int code) noexcept
{
    return code > kMaxTiltCode ? 6.0 : code * 0.5 - 6.0;
}
} // namespace

bool operator== (const AnalyzerSettings& a, const AnalyzerSettings& b) noexcept
{
    return a.fftSize == b.fftSize && a.floorDb == b.floorDb && a.releaseMs == b.releaseMs
        && a.tiltDbPerOctave == b.tiltDbPerOctave && a.showPre == b.showPre && a.showPost == b.showPost
        && a.showExternal == b.showExternal && a.freeze == b.freeze && a.overlap == b.overlap;
}

bool operator!= (const AnalyzerSettings& a, const AnalyzerSettings& b) noexcept
{
    return ! (a == b);
}

AnalyzerSettings sanitiseAnalyzerSettings (const AnalyzerSettings& s) noexcept
{
    // The round trip is the validation, so a sanitised record cannot differ from what its packed
    // word gives back.
    return unpackAnalyzerSettings (packAnalyzerSettings (s));
}

std::uint32_t packAnalyzerSettings (const AnalyzerSettings& s) noexcept
{
    const auto switches = (s.showPre ? 1u : 0u) | (s.showPost ? 2u : 0u) | (s.showExternal ? 4u : 0u)
                        | (s.freeze ? 8u : 0u) | (s.overlap ? 16u : 0u);

    // Each code fits its field, so none spills into the next. The defaults give 0 + 4 + 16 + 768 +
    // 6144 = 0x1b14.
    return (std::uint32_t) fftSizeCode (s.fftSize)
         | (std::uint32_t) choiceCode (s.floorDb, kFloors, kDefaultFloorCode) << 2
         | (std::uint32_t) choiceCode (s.releaseMs, kReleases, kDefaultReleaseCode) << 4
         | (std::uint32_t) tiltCode (s.tiltDbPerOctave) << 6
         | switches << 11;
}

AnalyzerSettings unpackAnalyzerSettings (std::uint32_t word) noexcept
{
    const auto floorCode = (int) ((word >> 2) & 3u);
    const auto releaseCode = (int) ((word >> 4) & 3u);

    AnalyzerSettings s;
    s.fftSize = kFftSizes[word & 3u];
    // Two bits can hold 3, which would index past the three entries.
    s.floorDb = kFloors[floorCode == 3 ? kDefaultFloorCode : floorCode];
    s.releaseMs = kReleases[releaseCode == 3 ? kDefaultReleaseCode : releaseCode];
    s.tiltDbPerOctave = tiltFromCode ((int) ((word >> 6) & 31u));
    s.showPre = (word & (1u << 11)) != 0;
    s.showPost = (word & (1u << 12)) != 0;
    s.showExternal = (word & (1u << 13)) != 0;
    s.freeze = (word & (1u << 14)) != 0;
    s.overlap = (word & (1u << 15)) != 0;
    return s;
}
} // namespace cadra

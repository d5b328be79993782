/*
 * Pins down how DspEngine::sanitise turns a Band into a legal one at a given sample rate. A table
 * fixes exact results: each row edits two default records, one into the input and one into the
 * answer, and whole records are compared, so a field changed by accident shows too. A sweep then
 * puts extreme numbers into many fields at once, at several rates, and checks ranges instead of
 * exact values. Both rest on one rule: a finite number out of range moves to the nearest limit,
 * while NaN or an infinity gives way to a fallback value.
 */
#include "dsp/eq/DspEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
// A constexpr at namespace scope needs no capture, so the table's lambdas can use it with empty
// brackets.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row of the table. An empty edit for the answer means that every field must come back at its
// default.
struct SanitiseCase
{
    const char* name;
    // In Hz. It sets the top for the band's and the detector's frequencies, min (0.475 rate,
    // 30000): 22800 at 48000, but 30000 at 96000, where 0.475 of the rate would be 45600.
    double rate;
    std::function<void (cadra::Band&)> input;
    std::function<void (cadra::Band&)> expected; // applied to a default record
};

// Some rows fix an order of steps. The shape is corrected before the slope's minimum is chosen:
// shape 12 falls back to the default, so a free slope of 3 rises to the Bell's 12. A NaN
// detectorHigh first becomes 20000 and is then held to the rate's top, which leaves 15200 at 32000
// Hz. Detector corners in the wrong order are swapped, not limited: 8000 and 2000 come back as
// 2000 and 8000.
const SanitiseCase kCases[] = {
    { "used off disables", 48000, [] (auto& b) { b.enabled = true; b.used = false; }, [] (auto& b) { b.used = false; } },
    { "frequency 5 Hz", 48000, [] (auto& b) { b.frequency = 5; }, [] (auto& b) { b.frequency = 10; } },
    { "frequency NaN", 48000, [] (auto& b) { b.frequency = kNaN; }, [] (auto&) {} },
    { "frequency +kInf is not the top", 48000, [] (auto& b) { b.frequency = kInf; }, [] (auto&) {} },
    { "frequency top 48k", 48000, [] (auto& b) { b.frequency = 25000; }, [] (auto& b) { b.frequency = 22800; } },
    { "frequency top 96k", 96000, [] (auto& b) { b.frequency = 45000; }, [] (auto& b) { b.frequency = 30000; } },
    { "gain limits", 48000, [] (auto& b) { b.gain = 45; b.q = 0.01; }, [] (auto& b) { b.gain = 30; b.q = 0.1; } },
    { "gain -kInf", 48000, [] (auto& b) { b.gain = -kInf; b.q = kInf; }, [] (auto&) {} },
    { "free low cut keeps 3", 48000, [] (auto& b) { b.shape = cadra::shapeLowCut; b.slopeFree = true; b.slope = 3; },
      [] (auto& b) { b.shape = cadra::shapeLowCut; b.slopeFree = true; b.slope = 3; } },
    { "free bell minimum 12", 48000, [] (auto& b) { b.slopeFree = true; b.slope = 3; },
      [] (auto& b) { b.slopeFree = true; b.slope = 12; } },
    { "free shelf minimum 6", 48000, [] (auto& b) { b.shape = cadra::shapeHighShelf; b.slopeFree = true; b.slope = 0; },
      [] (auto& b) { b.shape = cadra::shapeHighShelf; b.slopeFree = true; b.slope = 6; } },
    { "fixed minimum 6", 48000, [] (auto& b) { b.shape = cadra::shapeLowCut; b.slope = 3; },
      [] (auto& b) { b.shape = cadra::shapeLowCut; b.slope = 6; } },
    { "slope 200 and NaN", 48000, [] (auto& b) { b.slope = 200; b.threshold = kNaN; }, [] (auto& b) { b.slope = 96; } },
    { "slope NaN", 48000, [] (auto& b) { b.slope = kNaN; }, [] (auto&) {} },
    { "minimum slope uses the corrected shape", 48000, [] (auto& b) { b.shape = 12; b.slopeFree = true; b.slope = 3; },
      [] (auto& b) { b.slopeFree = true; b.slope = 12; } },
    { "dynamics limits", 48000,
      [] (auto& b) { b.threshold = -200; b.thresholdOffset = 30; b.range = -40; b.attack = 0; b.release = 1e9; },
      [] (auto& b) { b.threshold = -96; b.thresholdOffset = 24; b.range = -30; b.attack = 0.1; b.release = 5000; } },
    { "dynamics NaN", 48000,
      [] (auto& b) { b.threshold = kNaN; b.thresholdOffset = kNaN; b.range = kInf; b.attack = kNaN; b.release = -kInf; },
      [] (auto&) {} },
    { "detector corners swap", 48000, [] (auto& b) { b.detectorLow = 8000; b.detectorHigh = 2000; },
      [] (auto& b) { b.detectorLow = 2000; b.detectorHigh = 8000; } },
    { "detectorHigh NaN 48k", 48000, [] (auto& b) { b.detectorHigh = kNaN; }, [] (auto& b) { b.detectorHigh = 20000; } },
    { "detectorHigh NaN 32k", 32000, [] (auto& b) { b.detectorHigh = kNaN; }, [] (auto& b) { b.detectorHigh = 15200; } },
    { "detector limits", 48000,
      [] (auto& b) { b.detectorFrequency = 1; b.detectorQ = 99; b.detectorLow = kNaN; b.detectorHigh = 1e6; },
      [] (auto& b) { b.detectorFrequency = 10; b.detectorQ = 40; b.detectorHigh = 22800; } },
    { "enumerations", 48000,
      [] (auto& b) { b.shape = -1; b.routing = 7; b.detectorMode = 9; b.model = 2; b.speakers = 0x1ffff; },
      [] (auto&) {} },
    { "negative enumerations", 48000, [] (auto& b) { b.routing = -2; b.detectorMode = -1; b.model = -1; b.speakers = -1; },
      [] (auto&) {} },
    { "legal enumerations stay", 48000,
      [] (auto& b) { b.shape = 9; b.routing = 4; b.detectorMode = 3; b.model = 1; b.speakers = 0x24; },
      [] (auto& b) { b.shape = 9; b.routing = 4; b.detectorMode = 3; b.model = 1; b.speakers = 0x24; } },
    { "speeds and density", 48000, [] (auto& b) { b.attackSpeed = kNaN; b.releaseSpeed = 3; b.spectralDensity = -1; },
      [] (auto& b) { b.releaseSpeed = 1; b.spectralDensity = 0; } },
    { "booleans copied", 48000,
      [] (auto& b) { b.dynamic = b.external = b.dynamicAuto = b.spectral = b.spectralTilt = b.thresholdAuto = b.timingPercent = true; },
      [] (auto& b) { b.dynamic = b.external = b.dynamicAuto = b.spectral = b.spectralTilt = b.thresholdAuto = b.timingPercent = true; } },
};
} // namespace

TEST (BandSanitise, TableOfRecords)
{
    for (const auto& c : kCases)
    {
        cadra::Band in, expected;
        c.input (in);
        c.expected (expected);
        const auto out = cadra::DspEngine::sanitise (in, c.rate);
        // All rows share this assertion and a failure does not end the loop, so the name is what
        // tells which row broke.
        EXPECT_EQ (out, expected) << c.name;
        // Sanitising is idempotent: a legal record comes back unchanged.
        EXPECT_EQ (cadra::DspEngine::sanitise (out, c.rate), out) << c.name;
    }
}

// A NaN in a checked field cannot pass: every comparison with NaN is false, which fails the
// EXPECT_TRUE.
TEST (BandSanitise, EveryNumberIsLegalForAnyInput)
{
    // The finite values fall below, inside or above a range depending on the field: 7 is a legal
    // gain but too low as a frequency, 0.3 a legal Q but too low as a slope.
    const double values[] = { kNaN, kInf, -kInf, -1e300, -5, 0, 0.3, 7, 1e5, 1e300 };
    // At 8000 Hz the top is only 3800, below the fallback of detectorHigh, so fallbacks must be
    // limited too. 44100 gives 20947.5, and the two higher rates reach the fixed 30000.
    for (const auto rate : { 8000.0, 44100.0, 192000.0, 768000.0 })
        for (const auto v : values)
        {
            cadra::Band b;
            b.frequency = b.gain = b.q = b.slope = b.threshold = b.thresholdOffset = b.range = b.attack = b.release = v;
            b.detectorFrequency = b.detectorQ = b.detectorLow = b.detectorHigh = b.spectralDensity = v;
            b.attackSpeed = b.releaseSpeed = v;
            // Covers both slope modes: NaN compares false, so it meets the fixed mode with -kInf,
            // -1e300, -5, 0 and 0.3, while kInf, 7, 1e5 and 1e300 meet the free one.
            b.slopeFree = v > 1;
            const auto s = cadra::DspEngine::sanitise (b, rate);
            const auto top = std::min (0.475 * rate, 30000.0);
            EXPECT_TRUE (s.frequency >= 10 && s.frequency <= top);
            EXPECT_TRUE (s.gain >= -30 && s.gain <= 30);
            EXPECT_TRUE (s.q >= 0.1 && s.q <= 40);
            // Only the widest range is checked here; the minimum for each shape and mode is left
            // to the table.
            EXPECT_TRUE (s.slope >= 0 && s.slope <= 96);
            EXPECT_TRUE (s.attack >= 0.1 && s.attack <= 500 && s.release >= 5 && s.release <= 5000);
            // Both corners receive the same v, so they may end up equal: -5 lifts both to 10.
            EXPECT_TRUE (s.detectorLow >= 10 && s.detectorLow <= s.detectorHigh && s.detectorHigh <= top);
            EXPECT_TRUE (s.spectralDensity >= 0 && s.spectralDensity <= 1);
            EXPECT_TRUE (s.attackSpeed >= 0 && s.attackSpeed <= 1 && s.releaseSpeed >= 0 && s.releaseSpeed <= 1);
        }
}

/*
 * Checks how analyser settings are brought to legal values and stored in the low 16 bits of one
 * word. Two tests are exhaustive: one packs each legal setting and reads it back, the other reads
 * each 16-bit word and packs the result again. The remaining tests pin the defaults, the places of
 * fields in the word and the handling of illegal values. Those go through sanitiseAnalyzerSettings
 * and through a pack and unpack, which must agree.
 */
#include "dsp/analyser/AnalyzerSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using cadra::AnalyzerSettings;

constexpr int kSizes[] = { 2048, 4096, 8192, 16384 };
constexpr double kFloors[] = { -60.0, -96.0, -120.0 };
constexpr double kReleases[] = { 100.0, 350.0, 1200.0 };

// Builds 4 * 3 * 3 * 25 * 32 = 28800 settings. The tilt runs from -6 to +6 in steps of 0.5, which
// binary floating point holds exactly, so the tests may compare with ==. The five low bits of
// switches set one flag each, in the member order of AnalyzerSettings.
std::vector<AnalyzerSettings> everyLegalSetting()
{
    std::vector<AnalyzerSettings> all;
    for (int size : kSizes)
        for (double floorDb : kFloors)
            for (double releaseMs : kReleases)
                for (int t = -12; t <= 12; ++t)
                    for (unsigned switches = 0; switches < 32; ++switches)
                        all.push_back ({ size, floorDb, releaseMs, t * 0.5,
                                         (switches & 1) != 0, (switches & 2) != 0, (switches & 4) != 0,
                                         (switches & 8) != 0, (switches & 16) != 0 });
    return all;
}

TEST (AnalyzerSettingsWord, DefaultsAreTheInitialWord)
{
    EXPECT_EQ (cadra::packAnalyzerSettings ({}), cadra::defaultAnalyzerWord);
    EXPECT_EQ (cadra::unpackAnalyzerSettings (cadra::defaultAnalyzerWord), AnalyzerSettings {});

    const AnalyzerSettings d;
    EXPECT_EQ (d.fftSize, 2048);
    EXPECT_EQ (d.floorDb, -96.0);
    EXPECT_EQ (d.releaseMs, 350.0);
    EXPECT_EQ (d.tiltDbPerOctave, 0.0);
    EXPECT_TRUE (d.showPre && d.showPost);
    EXPECT_FALSE (d.showExternal || d.freeze || d.overlap);
}

TEST (AnalyzerSettingsWord, EveryLegalSettingRoundTripsToItsOwnWord)
{
    std::vector<bool> used (1u << 16, false);
    const auto all = everyLegalSetting();
    ASSERT_EQ (all.size(), 4u * 3 * 3 * 25 * 32);

    for (const auto& s : all)
    {
        const auto word = cadra::packAnalyzerSettings (s);
        // The range is asserted first because the word is used as an index into used right after.
        ASSERT_LT (word, 1u << 16);
        ASSERT_FALSE (used[word]) << "two settings share word " << word;
        used[word] = true;

        ASSERT_EQ (cadra::unpackAnalyzerSettings (word), s) << "word " << word;
        ASSERT_EQ (cadra::sanitiseAnalyzerSettings (s), s) << "word " << word;
    }
}

TEST (AnalyzerSettingsWord, LayoutOfTheFields)
{
    AnalyzerSettings s;
    s.fftSize = 16384;     // code 3
    s.floorDb = -120.0;    // code 2
    s.releaseMs = 100.0;   // code 0
    s.tiltDbPerOctave = -6.0;  // code 0
    s.showPre = false;
    s.showPost = false;
    s.overlap = true;
    // With all flags but overlap off, the fields add up to 3 + 8 + 32768 = 32779, so a field in
    // the wrong place changes the sum.
    EXPECT_EQ (cadra::packAnalyzerSettings (s), 3u | 2u << 2 | 0u << 4 | 0u << 6 | 1u << 15);

    s = {};
    s.tiltDbPerOctave = 6.0;
    s.showPre = false;
    s.showPost = false;
    s.showExternal = true;
    s.freeze = true;
    // The tilt code counts half-decibel steps up from -6, so +6 gives 24. It sits above the three
    // two-bit fields, from bit 6.
    EXPECT_EQ (cadra::packAnalyzerSettings (s), 0u | 1u << 2 | 1u << 4 | 24u << 6 | 1u << 13 | 1u << 14);
}

TEST (AnalyzerSettingsWord, AnyWordReadsAsALegalSettingThatPacksToItsCanonicalWord)
{
    for (std::uint32_t word = 0; word < (1u << 16); ++word)
    {
        // Unwritten codes: floor and release 3 read as their defaults, tilt above 24 as +6.
        auto canonical = word;
        // Clears both bits and writes code 1, which stands for -96 dB: word 12 becomes word 4.
        if (((word >> 2) & 3u) == 3u)
            canonical = (canonical & ~(3u << 2)) | 1u << 2;
        if (((word >> 4) & 3u) == 3u)
            canonical = (canonical & ~(3u << 4)) | 1u << 4;
        if (((word >> 6) & 31u) > 24u)
            canonical = (canonical & ~(31u << 6)) | 24u << 6;

        const auto s = cadra::unpackAnalyzerSettings (word);
        ASSERT_EQ (cadra::packAnalyzerSettings (s), canonical) << word;
        // Bits above the lowest 16 must have no influence on the setting that is read.
        ASSERT_EQ (cadra::unpackAnalyzerSettings (word | 0xffff0000u), s) << word;
    }
}

TEST (AnalyzerSettingsWord, InvalidFieldsTakeTheirDefaultsIndependently)
{
    const double inf = HUGE_VAL, nan = std::nan ("");
    const struct
    {
        int size;
        double floorDb, releaseMs;
        int wantSize;
        double wantFloor, wantRelease;
    } cases[] = {
        { 3000, -96, 350, 2048, -96, 350 },
        { 16384, -96, 350, 16384, -96, 350 },
        { 0, -96, 350, 2048, -96, 350 },
        { -4096, -96, 350, 2048, -96, 350 },
        { INT_MIN, -96, 350, 2048, -96, 350 },
        { 32768, -96, 350, 2048, -96, 350 },
        { 2048, -100, 1200, 2048, -96, 1200 },
        { 2048, -60, 500, 2048, -60, 350 },
        { 2048, -50, 350, 2048, -96, 350 },
        { 2048, -120, 100, 2048, -120, 100 },
        { 2048, nan, nan, 2048, -96, 350 },
        { 2048, -inf, inf, 2048, -96, 350 },
        { 2048, -60.000001, 100.000001, 2048, -96, 350 },
        { 2048, 60, -1200, 2048, -96, 350 },
    };

    for (const auto& c : cases)
    {
        AnalyzerSettings s;
        s.fftSize = c.size;
        s.floorDb = c.floorDb;
        s.releaseMs = c.releaseMs;
        // A flag that differs from its default shows that correcting one field leaves the others
        // alone; a reset of the whole setting would clear it.
        s.showExternal = true;

        AnalyzerSettings want = s;
        want.fftSize = c.wantSize;
        want.floorDb = c.wantFloor;
        want.releaseMs = c.wantRelease;

        EXPECT_EQ (cadra::sanitiseAnalyzerSettings (s), want) << c.size << " " << c.floorDb << " " << c.releaseMs;
        EXPECT_EQ (cadra::unpackAnalyzerSettings (cadra::packAnalyzerSettings (s)), want);
    }
}

TEST (AnalyzerSettingsWord, TiltIsClampedAndTakenToTheNearestHalfAwayFromZero)
{
    const double inf = HUGE_VAL;
    const struct { double given, want; } cases[] = {
        { 2.3, 2.5 }, { 2.25, 2.5 }, { -2.25, -2.5 }, { 2.26, 2.5 }, { 2.24, 2.0 }, { 0.25, 0.5 },
        { -0.25, -0.5 }, { 0.2499999, 0.0 }, { -0.0, 0.0 }, { 5.9, 6.0 }, { 6.0, 6.0 }, { -6.0, -6.0 },
        { 6.2, 6.0 }, { 7.0, 6.0 }, { -7.0, -6.0 }, { 1e300, 6.0 }, { -1e300, -6.0 },
        { std::nan (""), 0.0 }, { inf, 0.0 }, { -inf, 0.0 },
    };

    for (const auto& c : cases)
    {
        AnalyzerSettings s;
        s.tiltDbPerOctave = c.given;
        EXPECT_EQ (cadra::sanitiseAnalyzerSettings (s).tiltDbPerOctave, c.want) << c.given;
        EXPECT_EQ (cadra::unpackAnalyzerSettings (cadra::packAnalyzerSettings (s)).tiltDbPerOctave, c.want) << c.given;
    }
}
} // namespace

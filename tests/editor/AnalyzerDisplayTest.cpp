/*
 * Checks the analyzer's display side in three stages: picking a spectrum peak under the pointer,
 * building and applying the options menu, and pulling snapshots from a running processor into the
 * drawn model. The hover tests feed hand-made dB arrays and restate the axis formulas, so a change
 * of the axis ranges must be made in both places. The menu tests flatten the menu into a list and
 * apply item ids to plain settings. The feed tests share one fixture in which audio must be played
 * after preparing before a pull can succeed. The last test pins the level scale on which the hover
 * heights rest.
 */
#include "editor/AnalyzerDisplay.h"
#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"

#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using cadra::ui::spectrumHover;

namespace
{
constexpr double kRate = 48000.0;
constexpr size_t kSize = 2048;
constexpr size_t kBins = kSize / 2 + 1;
constexpr double kWidth = 1000.0;

// Position of a bin on the logarithmic frequency axis, 0 at 20 Hz and 1 at 20 kHz, a span of
// factor 1000. Bin 100 is 2343.75 Hz, so it lies at ln(117.19) / ln(1000), about 0.690. Bin 0 has
// no position, because its logarithm is minus infinity.
double binPos (size_t bin) { return std::log (bin * kRate / kSize / 20.0) / std::log (1000.0); }

// A quiet spectrum (below the floor + 3 dB, so never a peak) with the given peaks.
std::vector<float> spectrum (std::initializer_list<std::pair<size_t, float>> peaks)
{
    // With the -96 dB floor used by most hover cases, -100 dB lies below the -93 dB that a peak
    // must exceed.
    std::vector<float> db (kBins, -100.0f);
    for (const auto& [bin, level] : peaks)
        db[bin] = level;
    return db;
}
} // namespace

// Bins 100 and 104 lie about 5.7 pixels apart at this width, so both are within reach of a pointer
// placed between them and the nearer one must win.
TEST (SpectrumHover, FindsTheNearestPostPeakOnlyUnderTheTrace)
{
    const auto db = spectrum ({ { 100, -20.0f }, { 104, -30.0f } });
    // The pointer position is a fraction of the width, so one pixel is 0.001. The 12 and 14 pixel
    // rows bracket the reach of the search.
    const double px = 1.0 / kWidth;
    struct Case
    {
        const char* what;
        // y runs downwards from 0 at the top. The -20 dB peak is drawn at 1 - 76 / 102, about
        // 0.255, so 0.99 is inside the fill and 0.2 is above the trace.
        double x, y;
        bool found;
        size_t bin;
    };
    const Case cases[] = {
        { "on the peak, low in the fill", binPos (100), 0.99, true, 100 },
        { "on the peak, above the trace", binPos (100), 0.2, false, 0 },
        { "14 px to the left", binPos (100) - 14 * px, 1.0, false, 0 },
        { "12 px to the left", binPos (100) - 12 * px, 1.0, true, 100 },
        { "between two peaks, nearer the upper", binPos (104) - 2 * px, 1.0, true, 104 },
        { "between two peaks, nearer the lower", binPos (100) + 2 * px, 1.0, true, 100 },
        { "below the first bin", 0.0, 1.0, false, 0 },
        { "no peak near the pointer", 1.0, 1.0, false, 0 },
    };

    for (const auto& c : cases)
    {
        const auto peak = spectrumHover (db.data(), kBins, kRate, kSize, -96.0, 0.0, kWidth, c.x, c.y);
        EXPECT_EQ (peak.found, c.found) << c.what;
        // The remaining fields are compared only for a hit that was also expected; the rows
        // without a peak carry a placeholder bin of 0.
        if (! c.found || ! peak.found)
            continue;
        EXPECT_EQ (peak.bin, c.bin) << c.what;
        EXPECT_FLOAT_EQ (peak.levelDb, db[c.bin]) << c.what;
        // The result snaps to the centre of the bin and does not echo the pointer's x, which is up
        // to 12 pixels away in these rows.
        EXPECT_NEAR (peak.x, binPos (c.bin), 1e-12) << c.what;
        // The scale spans 102 dB, from the -96 dB floor up to +6 dB.
        EXPECT_NEAR (peak.y, 1.0 - (db[c.bin] + 96.0) / 102.0, 1e-12) << c.what;
    }
}

// Both bins are within a pixel of the pointer, so the choice between them comes from the levels
// and not from the distance.
TEST (SpectrumHover, TiltChoosesThePeakButTheLevelShownStaysRaw)
{
    // A two-bin plateau: untilted the lower bin is the peak; tilted upwards the upper one is,
    // and its number is still the raw level.
    const auto db = spectrum ({ { 200, -30.0f }, { 201, -30.0f } });
    const double x = binPos (200);

    const auto flat = spectrumHover (db.data(), kBins, kRate, kSize, -96.0, 0.0, kWidth, x, 1.0);
    ASSERT_TRUE (flat.found);
    EXPECT_EQ (flat.bin, 200u);

    // At 6 dB per octave the upper bin gains only about 0.04 dB on the lower one, which is enough
    // to break the tie.
    const auto tilted = spectrumHover (db.data(), kBins, kRate, kSize, -96.0, 6.0, kWidth, x, 1.0);
    ASSERT_TRUE (tilted.found);
    EXPECT_EQ (tilted.bin, 201u);
    EXPECT_FLOAT_EQ (tilted.levelDb, -30.0f);
    // The tilt pivots at 1 kHz. Bin 201 is about 4711 Hz, or 2.24 octaves above it, so -30 dB is
    // drawn near -16.6 dB while levelDb stays at -30.
    const double tiltedLevel = -30.0 + 6.0 * std::log2 (201 * kRate / kSize / 1000.0);
    EXPECT_NEAR (tilted.y, 1.0 - (tiltedLevel + 96.0) / 102.0, 1e-12);
}

// Each row starts from a call that would hit the peak at bin 100 and spoils one condition, so a
// failure points at the missing check. The row for the quiet peak also lowers the floor, for the
// reason given below.
TEST (SpectrumHover, UnusableInputFindsNothing)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto db = spectrum ({ { 100, -20.0f } });
    auto quietPeak = spectrum ({ { 100, -151.0f } });
    // The -100 dB background has to go, since it stands above -151 dB and would turn bin 100 into
    // a dip. With a floor of -160 dB the peak clears the floor by 9 dB, so it must be refused for
    // its absolute level.
    std::fill (quietPeak.begin(), quietPeak.end(), -200.0f);
    quietPeak[100] = -151.0f;
    auto nanNeighbour = db;
    // Bin 100 itself stays finite here. A peak is defined against its neighbours, and a comparison
    // with NaN is false either way, so the neighbour needs a check of its own.
    nanNeighbour[101] = std::numeric_limits<float>::quiet_NaN();

    const double x = binPos (100);
    struct Case
    {
        const char* what;
        const float* data;
        // The rows give size before rate, while the call below takes rate before size.
        size_t bins, size;
        double rate, floor, tilt, width, x, y;
    };
    const Case cases[] = {
        { "no data", nullptr, kBins, kSize, kRate, -96, 0, kWidth, x, 1 },
        { "size 3", db.data(), kBins, 3, kRate, -96, 0, kWidth, x, 1 },
        { "two bins", db.data(), 2, kSize, kRate, -96, 0, kWidth, x, 1 },
        { "rate below 8 kHz", db.data(), kBins, kSize, 7999, -96, 0, kWidth, x, 1 },
        { "rate not finite", db.data(), kBins, kSize, nan, -96, 0, kWidth, x, 1 },
        { "floor not finite", db.data(), kBins, kSize, kRate, nan, 0, kWidth, x, 1 },
        { "floor at +6", db.data(), kBins, kSize, kRate, 6, 0, kWidth, x, 1 },
        { "tilt not finite", db.data(), kBins, kSize, kRate, -96, nan, kWidth, x, 1 },
        { "width below 1", db.data(), kBins, kSize, kRate, -96, 0, 0.5, x, 1 },
        { "x outside", db.data(), kBins, kSize, kRate, -96, 0, kWidth, -0.01, 1 },
        { "y outside", db.data(), kBins, kSize, kRate, -96, 0, kWidth, x, 1.01 },
        { "x not finite", db.data(), kBins, kSize, kRate, -96, 0, kWidth, nan, 1 },
        { "peak at -151 dB", quietPeak.data(), kBins, kSize, kRate, -160, 0, kWidth, x, 1 },
        { "non-finite neighbour", nanNeighbour.data(), kBins, kSize, kRate, -96, 0, kWidth, x, 1 },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (spectrumHover (c.data, c.bins, c.rate, c.size, c.floor, c.tilt, c.width, c.x, c.y).found)
            << c.what;
}

namespace
{
// A copy of what a test needs from one menu item. It owns its text, so the entries remain valid
// after a temporary menu has been destroyed.
struct MenuEntry
{
    // Headings, separators and the parents of submenus have id 0, so an id identifies only the
    // items that can be chosen.
    int id = 0;
    juce::String text;
    bool ticked = false, enabled = true, header = false, separator = false, subMenu = false;
};

std::vector<MenuEntry> walk (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    // The second argument makes the iterator enter submenus. A parent item comes first and its
    // children follow directly, which is the order the expected lists rely on.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.itemID, item.text, item.isTicked, item.isEnabled, item.isSectionHeader,
                             item.isSeparator, item.subMenu != nullptr });
    }
    return entries;
}

// Ids come in menu order and not in numeric order, so the overlap item, id 4, is last when it is
// ticked.
std::vector<int> tickedIds (const juce::PopupMenu& menu)
{
    std::vector<int> ids;
    for (const auto& e : walk (menu))
        if (e.ticked)
            ids.push_back (e.id);
    return ids;
}
} // namespace

// Texts and ids are parallel lists of 26 entries. Inserting an item shifts the submenu indices
// checked below as well as both lists.
TEST (AnalyzerMenu, ItemsInOrderWithTheDefaultsTicked)
{
    const auto entries = walk (cadra::ui::analyzerOptionsMenu ({}));
    juce::StringArray texts;
    std::vector<int> ids;
    for (const auto& e : entries)
    {
        texts.add (e.separator ? "---" : e.text);
        ids.push_back (e.id);
        // The closing note with id 100 is the one disabled item. Headings and separators also
        // report themselves as enabled.
        EXPECT_EQ (e.enabled, e.id != 100) << e.text;
    }

    const juce::StringArray expectedTexts {
        "Spectrum analyzer", "Pre EQ", "Post EQ", "External side-chain",
        "Resolution", "2048 samples", "4096 samples", "8192 samples", "16384 samples",
        "Analyzer floor", "-60 dBFS", "-96 dBFS", "-120 dBFS",
        "Release speed", "Fast (100 ms)", "Medium (350 ms)", "Slow (1200 ms)",
        "Display tilt (1 kHz pivot)", "-6 dB/oct", "-3 dB/oct", "0 dB/oct", "+3 dB/oct", "+6 dB/oct",
        "---", "Post / external overlap", "Overlap is a display heuristic"
    };
    EXPECT_EQ (texts, expectedTexts);
    EXPECT_TRUE (entries.front().header);
    // Positions of the four submenu parents: resolution, floor, release and tilt.
    for (const int i : { 4, 9, 13, 17 })
        EXPECT_TRUE (entries[(size_t) i].subMenu) << entries[(size_t) i].text;

    const std::vector<int> expectedIds { 0, 1, 2, 3, 0, 11, 12, 13, 14, 0, 21, 22, 23, 0, 31, 32, 33,
                                         0, 41, 42, 43, 44, 45, 0, 4, 100 };
    EXPECT_EQ (ids, expectedIds);
    // The defaults are pre and post shown, 2048 samples, -96 dBFS, 350 ms and no tilt.
    EXPECT_EQ (tickedIds (cadra::ui::analyzerOptionsMenu ({})), (std::vector<int> { 1, 2, 11, 22, 32, 43 }));
}

// Nearly every setting is moved off its default, so a tick that was fixed instead of derived from
// the settings would show up.
TEST (AnalyzerMenu, TicksFollowTheSettings)
{
    cadra::AnalyzerSettings s;
    s.showPre = false;
    s.showExternal = true;
    s.fftSize = 16384;
    s.floorDb = -120.0;
    s.releaseMs = 100.0;
    s.tiltDbPerOctave = 3.0;
    s.overlap = true;
    EXPECT_EQ (tickedIds (cadra::ui::analyzerOptionsMenu (s)), (std::vector<int> { 2, 3, 14, 23, 31, 44, 4 }));

    // A tilt between the offered steps (restored from a preset) ticks no tilt item.
    s.tiltDbPerOctave = 1.5;
    EXPECT_EQ (tickedIds (cadra::ui::analyzerOptionsMenu (s)), (std::vector<int> { 2, 3, 14, 23, 31, 4 }));
}

// Runs every selectable id through the settings and then through the processor. A value that the
// processor adjusted on storing would fail the comparison after it is read back.
TEST (AnalyzerMenu, EachChoiceChangesOneFieldToALegalValue)
{
    using S = cadra::AnalyzerSettings;
    struct Case
    {
        int id;
        // A lambda without captures converts to this plain function pointer, so a check can see
        // nothing but the settings passed to it.
        bool (*check) (const S&);
    };
    const Case cases[] = {
        { 1, [] (const S& s) { return ! s.showPre; } },
        { 2, [] (const S& s) { return ! s.showPost; } },
        { 3, [] (const S& s) { return s.showExternal; } },
        { 4, [] (const S& s) { return s.overlap; } },
        { 11, [] (const S& s) { return s.fftSize == 2048; } },
        { 12, [] (const S& s) { return s.fftSize == 4096; } },
        { 13, [] (const S& s) { return s.fftSize == 8192; } },
        { 14, [] (const S& s) { return s.fftSize == 16384; } },
        { 21, [] (const S& s) { return s.floorDb == -60.0; } },
        { 22, [] (const S& s) { return s.floorDb == -96.0; } },
        { 23, [] (const S& s) { return s.floorDb == -120.0; } },
        { 31, [] (const S& s) { return s.releaseMs == 100.0; } },
        { 32, [] (const S& s) { return s.releaseMs == 350.0; } },
        { 33, [] (const S& s) { return s.releaseMs == 1200.0; } },
        { 41, [] (const S& s) { return s.tiltDbPerOctave == -6.0; } },
        { 42, [] (const S& s) { return s.tiltDbPerOctave == -3.0; } },
        { 43, [] (const S& s) { return s.tiltDbPerOctave == 0.0; } },
        { 44, [] (const S& s) { return s.tiltDbPerOctave == 3.0; } },
        { 45, [] (const S& s) { return s.tiltDbPerOctave == 6.0; } },
    };

    CadraProcessor processor;
    for (const auto& c : cases)
    {
        // Fresh settings for each id keep one choice from hiding the effect of the next.
        S s;
        s.releaseMs = 1200.0; // so that 32 and 31 are changes too
        // The default floor is already -96 dB, so item 22 would pass without doing anything unless
        // the floor started elsewhere.
        s.floorDb = -60.0;
        // True means that the id is known, not that a value moved: item 21 picks the -60 dB
        // already set above and must still return true.
        EXPECT_TRUE (cadra::ui::applyAnalyzerMenuChoice (s, c.id)) << c.id;
        EXPECT_TRUE (c.check (s)) << c.id;
        // The processor stores it as it is: every item is a legal value.
        processor.setAnalyzerSettings (s, false);
        EXPECT_TRUE (processor.analyzerSettings() == s) << c.id;
    }

    // 0 is what JUCE reports for a dismissed menu, 100 is the disabled note, and 5 and 46 lie just
    // past the used ids. None of them may touch the settings.
    for (const int id : { 0, 100, 5, 46, -1 })
    {
        S s;
        EXPECT_FALSE (cadra::ui::applyAnalyzerMenuChoice (s, id)) << id;
        EXPECT_TRUE (s == S {}) << id;
    }

    // Toggles toggle back.
    S s;
    // showPost starts out true, so two toggles must bring it back to true.
    cadra::ui::applyAnalyzerMenuChoice (s, 2);
    cadra::ui::applyAnalyzerMenuChoice (s, 2);
    EXPECT_TRUE (s.showPost);
}

namespace
{
// Bin 64 of a 2048-point transform at 48 kHz.
constexpr double kSineHz = 64.0 * kRate / kSize;

// A prepared processor and the state that the editor keeps between timer ticks. The 1500 Hz sine
// sits exactly on a bin at both sizes used: bin 64 of 2048 and bin 128 of 4096.
struct AnalyserFeed : ::testing::Test
{
    std::unique_ptr<CadraProcessor> processor = std::make_unique<CadraProcessor>();
    // A pull fills scratch and exchanges the two pointers on success, so a failed copy leaves
    // latest as it was. Both must exist before the first pull.
    std::unique_ptr<cadra::AnalyzerSnapshot> scratch = std::make_unique<cadra::AnalyzerSnapshot>();
    std::unique_ptr<cadra::AnalyzerSnapshot> latest = std::make_unique<cadra::AnalyzerSnapshot>();
    cadra::AnalyzerModel model;
    double phase = 0.0;

    void SetUp() override
    {
        processor->setRateAndBufferSizeDetails (kRate, 512);
        processor->prepareToPlay (kRate, 512);
    }

    void playSine (int blocks) { harlune::test::playSine (*processor, phase, kSineHz, kRate, blocks); }

    bool pull (const cadra::AnalyzerSettings& s)
    {
        // Each pull counts as one tick of a 30 Hz timer, the time by which the release of the
        // trace advances.
        return cadra::ui::pullAnalyzerSnapshot (*processor, scratch, latest, model, s, 1.0 / 30.0);
    }

    size_t postPeakBin() const
    {
        // The search skips bin 0, the DC bin, but the index returned still counts from it.
        const auto* db = model.rawDb (cadra::SpectrumSource::Post);
        return (size_t) (std::max_element (db + 1, db + model.binCount()) - db);
    }
};
} // namespace

// The first pull is left outside the allocation count; the promise holds for the ticks after it.
TEST_F (AnalyserFeed, ASineThroughTheProcessorPeaksAtItsBinWithoutAllocating)
{
    playSine (8);
    ASSERT_TRUE (pull ({}));
    EXPECT_EQ (model.fftSize(), 2048);
    EXPECT_EQ (postPeakBin(), 64u);
    EXPECT_GT (model.rawDb (cadra::SpectrumSource::Post)[64], -20.0f);

    // Steady state: another block and tick allocate nothing.
    playSine (1);
    const auto* before = latest.get();
    {
        // The scope confines the counter to one pull, so allocations by the checks before and
        // after it are not counted.
        harlune::test::AllocationCounter counter;
        EXPECT_TRUE (pull ({}));
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_NE (latest.get(), before); // swapped, not copied
    EXPECT_EQ (scratch.get(), before);
}

// Covers the gap after a restart, when the settings already ask for 4096 samples but the only data
// on hand was taken at 2048.
TEST_F (AnalyserFeed, AFailedCopyKeepsTheLastTraceAndItsResolution)
{
    playSine (8);
    ASSERT_TRUE (pull ({}));
    const auto* kept = latest.get();
    const auto keptEnd = latest->endPosition;
    // A copy of the samples is needed besides the pointer, because an unchanged pointer would not
    // reveal that the buffer behind it had been overwritten.
    const std::vector<float> keptPost (latest->postL, latest->postL + 2048);
    const float peakLevel = model.rawDb (cadra::SpectrumSource::Post)[64];

    // A new epoch publishes nothing until audio runs again: every copy now fails. Meanwhile the
    // user picks a larger resolution and a lower floor.
    processor->prepareToPlay (kRate, 512);
    cadra::AnalyzerSettings s;
    s.fftSize = 4096;
    s.floorDb = -120.0;
    // Five ticks are about 167 ms. With the default release of 350 ms the trace would have dropped
    // visibly if failed pulls counted as elapsed time.
    for (int tick = 0; tick < 5; ++tick)
        EXPECT_FALSE (pull (s));

    EXPECT_EQ (latest.get(), kept);
    EXPECT_EQ (latest->endPosition, keptEnd);
    EXPECT_TRUE (std::equal (keptPost.begin(), keptPost.end(), latest->postL));
    EXPECT_EQ (model.fftSize(), 2048);
    // 2048 / 2 + 1 bins: the model keeps the resolution of the data it holds, not the one asked
    // for.
    EXPECT_EQ (model.binCount(), 1025u);
    EXPECT_EQ (postPeakBin(), 64u);
    // No release time passed while waiting.
    EXPECT_FLOAT_EQ (model.rawDb (cadra::SpectrumSource::Post)[64], peakLevel);

    // New audio: the chosen resolution takes over.
    playSine (16);
    ASSERT_TRUE (pull (s));
    EXPECT_EQ (model.fftSize(), 4096);
    // The same 1500 Hz falls on bin 128, since bins are half as wide at 4096 samples.
    EXPECT_EQ (postPeakBin(), 128u);
}

// The fraction is (level - floor) / (6 - floor), limited to 0 to 1. For -45 dB over a -96 dB floor
// that is 51 / 102, or 0.5. NaN maps to 0, so a bad level draws at the bottom.
TEST (SpectrumLevelScale, FloorToSixDecibelsAboveFullScale)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double level, floor, fraction;
    };
    for (const auto c : { Case { -96, -96, 0 }, Case { 6, -96, 1 }, Case { -45, -96, 0.5 }, Case { 20, -60, 1 },
                          Case { -130, -120, 0 }, Case { nan, -96, 0 }, Case { inf, -96, 1 }, Case { -inf, -96, 0 } })
        EXPECT_DOUBLE_EQ (cadra::ui::spectrumLevelFraction (c.level, c.floor), c.fraction) << c.level;
}

/*
 * Checks how a frame of decibel levels becomes a row of bytes in a ring, and how that ring becomes
 * a picture. The tests push flat or hand-shaped spectra with a sample position, then read the ring
 * fields, the packed return value or the pixels. A push is judged against the position and
 * settings the previous one left, so the steps inside a test depend on their order. The later
 * tests follow the data on through the colour map and refreshSpectrogramImage, where one ring slot
 * is one image column, to drawSpectrogramView, which puts the newest row at the right edge.
 */
#include "editor/SpectrogramHistory.h"
#include "editor/SpectrogramView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using cadra::ui::SpectrogramHistory;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSize = 2048;
// A real FFT of 2048 points has 1025 bins, counting both 0 Hz and half the rate.
constexpr size_t kBins = kSize / 2 + 1;
constexpr double kFloor = -96.0;
// Samples per row of the row clock at 48 kHz.
constexpr std::uint64_t kRow = 1600;

std::vector<float> flat (float db) { return std::vector<float> (kBins, db); }

// push packs two answers into one integer: a row count in the low 32 bits and resetFlag. A plain
// result of 1 therefore means one row and no restart.
std::uint64_t rowsAdded (std::uint64_t result) { return result & 0xffffffffu; }
bool wasReset (std::uint64_t result) { return (result & SpectrogramHistory::resetFlag) != 0; }

// Fields are compared one by one because a memcmp of the whole object would also read padding
// bytes. A NaN stored by a refused frame is noticed too, since NaN never equals itself.
bool sameContents (const SpectrogramHistory& a, const SpectrogramHistory& b)
{
    return std::memcmp (a.rows, b.rows, sizeof (a.rows)) == 0 && a.writeIndex == b.writeIndex
           && a.filledRows == b.filledRows && a.fftSize == b.fftSize && a.sampleRate == b.sampleRate
           && a.floorDb == b.floorDb && a.lastSamplePosition == b.lastSamplePosition && a.lastRow == b.lastRow;
}

// writeIndex is the slot the next row goes to, so the newest row is one behind it. Adding rowCount
// first keeps the index from going negative: writeIndex 0 in a ring of 300 gives slot 299.
const std::uint8_t* newestRow (const SpectrogramHistory& h)
{
    return h.rows[(h.writeIndex + SpectrogramHistory::rowCount - 1) % SpectrogramHistory::rowCount];
}

bool rowIs (const std::uint8_t* row, std::uint8_t value)
{
    for (int i = 0; i < SpectrogramHistory::binCount; ++i)
        if (row[i] != value)
            return false;
    return true;
}

// A history holding a few rows, so that refusals can be seen to change nothing.
std::unique_ptr<SpectrogramHistory> started()
{
    auto h = std::make_unique<SpectrogramHistory>();
    const auto loud = flat (-20.0f);
    // These two pushes are one row apart, so slots 0 and 1 are filled and writeIndex is 2. Their
    // bytes are 202, from 76 / 96 * 255 = 201.9, which differs from black.
    h->push (loud.data(), kBins, kRate, kSize, kFloor, 10 * kRow);
    h->push (loud.data(), kBins, kRate, kSize, kFloor, 11 * kRow);
    return h;
}
} // namespace

TEST (SpectrogramHistory, RefusedInputReturnsZeroAndChangesNothing)
{
    const auto db = flat (0.0f);
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        const float* data;
        size_t bins;
        double rate;
        int size;
        double floor;
        std::uint64_t position;
    };
    // Each case takes a valid frame and changes one argument. Row 20 is nine rows past the last
    // one, so a frame that got through would add rows. Position 0 lies behind the clock, yet it
    // must be refused and not treated as a backward jump that restarts the history.
    const Case cases[] = {
        { "no data", nullptr, kBins, kRate, kSize, kFloor, 20 * kRow },
        { "one bin", db.data(), 1, kRate, kSize, kFloor, 20 * kRow },
        { "fewer bins than the size needs", db.data(), kBins - 1, kRate, kSize, kFloor, 20 * kRow },
        { "size below 16", db.data(), kBins, kRate, 8, kFloor, 20 * kRow },
        { "size above 16384", db.data(), kBins, kRate, 32768, kFloor, 20 * kRow },
        { "rate not finite", db.data(), kBins, nan, kSize, kFloor, 20 * kRow },
        { "rate below 8 kHz", db.data(), kBins, 7999.0, kSize, kFloor, 20 * kRow },
        { "rate above 768 kHz", db.data(), kBins, 768001.0, kSize, kFloor, 20 * kRow },
        { "floor not finite", db.data(), kBins, kRate, kSize, nan, 20 * kRow },
        { "floor at 0", db.data(), kBins, kRate, kSize, 0.0, 20 * kRow },
        { "floor below -160", db.data(), kBins, kRate, kSize, -161.0, 20 * kRow },
        { "position 0", db.data(), kBins, kRate, kSize, kFloor, 0 },
    };

    for (const auto& c : cases)
    {
        auto h = started();
        const auto before = std::make_unique<SpectrogramHistory> (*h);
        EXPECT_EQ (h->push (c.data, c.bins, c.rate, c.size, c.floor, c.position), 0u) << c.what;
        EXPECT_TRUE (sameContents (*h, *before)) << c.what;
    }
}

// The row number is the position divided by 1600, rounded down, and its distance from lastRow
// decides how many slots are written. All steps share one history, so each expected writeIndex
// continues from the step before.
TEST (SpectrogramHistory, RowClockDecidesHowManyRowsAFrameAdds)
{
    auto h = std::make_unique<SpectrogramHistory>();
    const auto quiet = flat (-96.0f);
    const auto loud = flat (0.0f);

    // The first frame always starts a history, with one row.
    auto r = h->push (loud.data(), kBins, kRate, kSize, kFloor, 100 * kRow + 5);
    EXPECT_TRUE (wasReset (r));
    EXPECT_EQ (rowsAdded (r), 1u);
    EXPECT_EQ (h->filledRows, 1);
    // 160005 / 1600 is just over 100, and the remainder is dropped.
    EXPECT_EQ (h->lastRow, 100);
    EXPECT_EQ (h->fftSize, kSize);
    EXPECT_EQ (h->sampleRate, kRate);

    // A later frame in the same 1/30 s adds nothing but moves the position on.
    r = h->push (quiet.data(), kBins, kRate, kSize, kFloor, 100 * kRow + 1000);
    // 161000 / 1600 is still row 100, so this quiet frame is not stored as a row.
    EXPECT_EQ (r, 0u);
    EXPECT_EQ (h->lastSamplePosition, 100 * kRow + 1000);
    EXPECT_EQ (h->lastRow, 100);
    EXPECT_EQ (h->filledRows, 1);

    // The next row.
    r = h->push (loud.data(), kBins, kRate, kSize, kFloor, 101 * kRow);
    EXPECT_EQ (r, 1u);
    EXPECT_EQ (h->writeIndex, 2);

    // A gap of three rows repeats the newest row three times.
    r = h->push (quiet.data(), kBins, kRate, kSize, kFloor, 104 * kRow);
    // Slots 2 to 4 take this frame's level, while slot 1 keeps the loud row written at row 101.
    EXPECT_EQ (r, 3u);
    EXPECT_EQ (h->writeIndex, 5);
    for (int i = 2; i < 5; ++i)
        EXPECT_TRUE (rowIs (h->rows[i], 0)) << i;
    EXPECT_TRUE (rowIs (h->rows[1], 255));

    // A gap of four rows shows three black rows, then the new one.
    r = h->push (loud.data(), kBins, kRate, kSize, kFloor, 108 * kRow);
    EXPECT_EQ (r, 4u);
    EXPECT_EQ (h->writeIndex, 9);
    for (int i = 5; i < 8; ++i)
        EXPECT_TRUE (rowIs (h->rows[i], 0)) << i;
    EXPECT_TRUE (rowIs (h->rows[8], 255));

    // Ten seconds or more of silence from the clock leaves only the new row in a full ring.
    r = h->push (loud.data(), kBins, kRate, kSize, kFloor, 2000 * kRow);
    // The gap is 2000 - 108 = 1892 rows, but the count stops at the 300 the ring can hold.
    // writeIndex ends at 9 again, so slot 8 is once more the newest. A long forward gap is not a
    // restart, hence no flag.
    EXPECT_EQ (r, 300u);
    EXPECT_FALSE (wasReset (r));
    EXPECT_EQ (h->filledRows, 300);
    EXPECT_EQ (h->writeIndex, 9);
    EXPECT_TRUE (rowIs (h->rows[8], 255));
    int blackRows = 0;
    for (int i = 0; i < 300; ++i)
        blackRows += rowIs (h->rows[i], 0) ? 1 : 0;
    // A lower count would mean that loud rows from before the gap, such as slot 1, had survived
    // it.
    EXPECT_EQ (blackRows, 299);
}

TEST (SpectrogramHistory, ChangesOfRateSizeFloorOrABackwardPositionStartAgain)
{
    const auto db = flat (-10.0f);
    const auto db4096 = std::vector<float> (4096 / 2 + 1, -10.0f);
    struct Case
    {
        const char* what;
        const float* data;
        size_t bins;
        double rate;
        int size;
        double floor;
        std::uint64_t position;
    };
    // started() leaves the clock at row 11, so row 30 is a forward step and the changed setting
    // alone must cause the restart. Row 5 tests the clock with unchanged settings. The size case
    // needs its own 2049 levels, because 1025 are too few for 4096.
    const Case cases[] = {
        { "floor", db.data(), kBins, kRate, kSize, -120.0, 30 * kRow },
        { "size", db4096.data(), db4096.size(), kRate, 4096, kFloor, 30 * kRow },
        { "rate", db.data(), kBins, 44100.0, kSize, kFloor, 30 * kRow },
        { "position back", db.data(), kBins, kRate, kSize, kFloor, 5 * kRow },
    };

    for (const auto& c : cases)
    {
        auto h = started();
        const auto r = h->push (c.data, c.bins, c.rate, c.size, c.floor, c.position);
        EXPECT_TRUE (wasReset (r)) << c.what;
        EXPECT_EQ (rowsAdded (r), 1u) << c.what;
        EXPECT_EQ (h->filledRows, 1) << c.what;
        EXPECT_EQ (h->writeIndex, 1) << c.what;
        EXPECT_EQ (h->floorDb, c.floor) << c.what;
        EXPECT_EQ (h->fftSize, c.size) << c.what;
        EXPECT_EQ (h->sampleRate, c.rate) << c.what;
        EXPECT_EQ (h->lastSamplePosition, c.position) << c.what;
        // Slot 1 held a loud row before this push, so black here shows that the restart wiped the
        // bytes as well as the counters.
        EXPECT_TRUE (rowIs (h->rows[1], 0)) << c.what;
    }
}

TEST (SpectrogramHistory, ClearingForAViewChangeKeepsSizeAndFloorAndRestartsOnTheNextFrame)
{
    auto h = started();
    h->clear();
    EXPECT_EQ (h->filledRows, 0);
    EXPECT_EQ (h->writeIndex, 0);
    EXPECT_EQ (h->sampleRate, 0.0);
    EXPECT_EQ (h->lastSamplePosition, 0u);
    EXPECT_EQ (h->lastRow, 0);
    EXPECT_EQ (h->fftSize, kSize);
    EXPECT_EQ (h->floorDb, kFloor);
    EXPECT_TRUE (rowIs (h->rows[0], 0));

    const auto db = flat (-10.0f);
    // Row 12 with unchanged settings would be an ordinary next row after started(), so the flag
    // here comes from clear().
    EXPECT_TRUE (wasReset (h->push (db.data(), kBins, kRate, kSize, kFloor, 12 * kRow)));
}

// The byte is (dB + 96) / 96 * 255, clamped at both ends: -200 dB gives 0 and +12 dB gives 255.
TEST (SpectrogramHistory, LevelsMapToBytesBetweenFloorAndFullScale)
{
    struct Case
    {
        float db;
        std::uint8_t byte;
    };
    // Half way is 127.5, which rounds away from zero.
    for (const auto c : { Case { -96.0f, 0 }, Case { -200.0f, 0 }, Case { 0.0f, 255 }, Case { 12.0f, 255 },
                          Case { -48.0f, 128 } })
    {
        SpectrogramHistory h;
        const auto db = flat (c.db);
        // A refused frame would leave newestRow looking at a slot that was never written, so the
        // test stops here in that case.
        ASSERT_NE (h.push (db.data(), kBins, kRate, kSize, kFloor, kRow), 0u);
        EXPECT_TRUE (rowIs (newestRow (h), c.byte)) << c.db;
    }
}

TEST (SpectrogramHistory, EachByteTakesTheLoudestBinOfItsBandIgnoringNonFiniteValues)
{
    // Byte 0 (20 kHz) covers FFT bins 842 to 864 at 2048 / 48 kHz, byte 1 bins 820 to 841.
    auto db = flat (-96.0f);
    // Bins 845, 846 and 850 all lie in the band of byte 0. An average over its 23 bins would come
    // out near -92 dB, so 255 is reached only by taking the loudest.
    db[850] = 0.0f;
    db[845] = std::numeric_limits<float>::quiet_NaN();
    db[846] = std::numeric_limits<float>::infinity();
    SpectrogramHistory h;
    ASSERT_NE (h.push (db.data(), kBins, kRate, kSize, kFloor, kRow), 0u);
    EXPECT_EQ (newestRow (h)[0], 255);
    EXPECT_EQ (newestRow (h)[1], 0);
}

TEST (SpectrogramHistory, LowBytesWithoutAnOwnFftBinInterpolateAndNonFiniteCountsAsFloor)
{
    // A level rising 10 dB per bin. Byte 200 (about 88.7 Hz) holds no bin of its own at
    // 2048 / 48 kHz: it reads between bins 3 and 4 instead of copying one of them.
    auto db = flat (0.0f);
    // Bins 3 and 4 get -66 and -56 dB. The ramp would pass 0 dB at bin 10 and is held there.
    for (size_t j = 0; j < kBins; ++j)
        db[j] = (float) std::min (-96.0 + 10.0 * (double) j, 0.0);

    // Bytes fall logarithmically from 20 kHz at 0 to 20 Hz at 255, which puts byte 200 at FFT
    // position 3.786.
    const double f = 20000.0 * std::pow (0.001, 200.0 / 255.0);
    const double p = f * kSize / kRate;
    ASSERT_EQ ((int) p, 3);
    // -66 + 0.786 * 10 = -58.14 dB, which becomes byte 101.
    const double v = db[3] + (p - 3.0) * (db[4] - db[3]);
    const auto expected = (int) std::lround ((v + 96.0) / 96.0 * 255.0);

    SpectrogramHistory h;
    ASSERT_NE (h.push (db.data(), kBins, kRate, kSize, kFloor, kRow), 0u);
    EXPECT_EQ (newestRow (h)[200], expected);
    // Copying bin 3 would give 80 and copying bin 4 would give 106, so the strict bounds rule out
    // both.
    EXPECT_GT (newestRow (h)[200], std::lround ((db[3] + 96.0) / 96.0 * 255.0));
    EXPECT_LT (newestRow (h)[200], std::lround ((db[4] + 96.0) / 96.0 * 255.0));

    // A NaN neighbour counts as the floor there.
    db[4] = std::numeric_limits<float>::quiet_NaN();
    SpectrogramHistory g;
    ASSERT_NE (g.push (db.data(), kBins, kRate, kSize, kFloor, kRow), 0u);
    // With bin 4 read as -96 dB the level is -66 - 0.786 * 30 = -89.58 dB, or byte 17.
    const double withFloor = db[3] + (p - 3.0) * (-96.0 - db[3]);
    EXPECT_EQ (newestRow (g)[200], (int) std::lround ((withFloor + 96.0) / 96.0 * 255.0));
}

TEST (SpectrogramHistory, FrequenciesAboveHalfTheRateStayBlack)
{
    const auto db = std::vector<float> (kBins, 0.0f);
    SpectrogramHistory h;
    ASSERT_NE (h.push (db.data(), kBins, 32000.0, kSize, kFloor, kRow), 0u);
    const auto* row = newestRow (h);
    for (int i = 0; i < 256; ++i)
    {
        // Half the rate is 16 kHz here. Byte 8 stands for about 16.1 kHz and stays black although
        // all bins are at 0 dB; byte 9, at about 15.7 kHz, reads 255.
        const double f = 20000.0 * std::pow (0.001, i / 255.0);
        EXPECT_EQ (row[i], f > 16000.0 ? 0 : 255) << i;
    }
}

TEST (SpectrogramColourMap, StopsAndTruncatedSteps)
{
    struct Case
    {
        int level;
        juce::uint32 argb;
    };
    // Truncation applies to the step away from a stop, not to the final sum, which matters where a
    // channel falls: truncating 123.33 would give 123 at level 121. Level 240 is 25/40 of the way
    // between its stops, so green is 207 + 25 = 232.
    const Case cases[] = {
        { 0, 0xff000000 },   { 30, 0xff100d36 },  { 75, 0xff4b177d },  { 120, 0xffbc227d },
        { 165, 0xfff06c32 }, { 215, 0xffffcf40 }, { 255, 0xfffff7df },
        { 15, 0xff08061b },  // half way to the first stop, 6.5 truncated to 6
        { 121, 0xffbd237c }, // falling blue truncates toward zero: 125 - 1.67 gives 124
        { 240, 0xffffe8a3 },
        { -5, 0xff000000 },  { 300, 0xfffff7df }, // out of range levels are clamped
    };
    for (const auto& c : cases)
        EXPECT_EQ (cadra::ui::spectrogramColour (c.level).getARGB(), c.argb) << c.level;
}

// The height is the graph's less 56, held between 1 and 256: 58 gives 2 and 311 gives 255, while 0
// still gives a picture one pixel high.
TEST (SpectrogramImage, HeightFollowsTheGraphWithinOneTo256Pixels)
{
    for (const auto& [graph, image] : { std::pair { 0, 1 }, std::pair { 56, 1 }, std::pair { 57, 1 },
                                        std::pair { 58, 2 }, std::pair { 330, 256 }, std::pair { 312, 256 },
                                        std::pair { 311, 255 }, std::pair { 2000, 256 } })
        EXPECT_EQ (cadra::ui::spectrogramImageHeight (graph), image) << graph;
}

TEST (SpectrogramImage, OnlyNewColumnsAreDrawnUntilTheHeightChanges)
{
    auto h = std::make_unique<SpectrogramHistory>();
    const auto loud = flat (0.0f);
    h->push (loud.data(), kBins, kRate, kSize, kFloor, kRow);

    juce::Image image;
    // The image starts out invalid, so the whole picture is built even though the count of new
    // rows is 0.
    cadra::ui::refreshSpectrogramImage (image, *h, 312, 0);
    ASSERT_EQ (image.getWidth(), 300);
    ASSERT_EQ (image.getHeight(), 256);
    EXPECT_EQ (image.getPixelAt (0, 100).getARGB(), 0xfffff7dfu);

    // A marker in an old column survives an incremental refresh.
    image.setPixelAt (0, 10, juce::Colours::red);
    h->push (loud.data(), kBins, kRate, kSize, kFloor, 2 * kRow);
    cadra::ui::refreshSpectrogramImage (image, *h, 312, 1);
    EXPECT_EQ (image.getPixelAt (0, 10).getARGB(), juce::Colours::red.getARGB());
    EXPECT_EQ (image.getPixelAt (1, 10).getARGB(), 0xfffff7dfu);
    // Slot 2 has no row yet and shows as black.
    EXPECT_EQ (image.getPixelAt (2, 10).getARGB(), 0xff000000u);

    // The same height and nothing new: nothing is redrawn.
    cadra::ui::refreshSpectrogramImage (image, *h, 312, 0);
    EXPECT_EQ (image.getPixelAt (0, 10).getARGB(), juce::Colours::red.getARGB());

    // A new height rebuilds every column; a 1-pixel picture shows the loudest byte of the row.
    auto spike = flat (-96.0f);
    spike[850] = 0.0f; // only byte 0 lights up
    h->push (spike.data(), kBins, kRate, kSize, kFloor, 3 * kRow);
    // The new row in slot 2 is announced as 0 new rows, so it can appear only because the height
    // change rebuilds the picture.
    cadra::ui::refreshSpectrogramImage (image, *h, 40, 0);
    ASSERT_EQ (image.getHeight(), 1);
    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0xfffff7dfu);
    EXPECT_EQ (image.getPixelAt (2, 0).getARGB(), 0xfffff7dfu);
    EXPECT_EQ (image.getPixelAt (3, 0).getARGB(), 0xff000000u);

    // At full height each pixel row is one byte.
    cadra::ui::refreshSpectrogramImage (image, *h, 400, 0);
    // Pixel row 0 is byte 0, so 20 kHz is at the top.
    EXPECT_EQ (image.getPixelAt (2, 0).getARGB(), 0xfffff7dfu);
    EXPECT_EQ (image.getPixelAt (2, 1).getARGB(), 0xff000000u);
}

TEST (SpectrogramView, StatusTexts)
{
    EXPECT_EQ (cadra::ui::spectrogramStatusText (true, 1000.0, 1010.0), "Frozen");
    // A last time of 0 stands for no frame at all, even when little time has passed. Otherwise the
    // age decides: 300 is still live and 301 is not.
    EXPECT_EQ (cadra::ui::spectrogramStatusText (false, 0.0, 10.0), "Waiting for audio");
    EXPECT_EQ (cadra::ui::spectrogramStatusText (false, 1000.0, 1301.0), "Waiting for audio");
    EXPECT_EQ (cadra::ui::spectrogramStatusText (false, 1000.0, 1300.0), "Live  /  10 s history");
}

TEST (SpectrogramView, TheRingIsUnrolledWithTheNewestColumnAtNow)
{
    // Graph 350 x 356: the plot is (50, 28, 292, 300).
    const juce::Rectangle<float> graph (0.0f, 0.0f, 350.0f, 356.0f);
    const auto quiet = flat (-96.0f);
    const auto loud = flat (0.0f);

    // Three loud rows last, before and after the ring wraps.
    for (const int quietRows : { 10, 349 })
    {
        auto h = std::make_unique<SpectrogramHistory>();
        // Counting starts at 1 because push refuses position 0.
        std::uint64_t row = 1;
        for (int i = 0; i < quietRows; ++i)
            h->push (quiet.data(), kBins, kRate, kSize, kFloor, row++ * kRow);
        for (int i = 0; i < 3; ++i)
            h->push (loud.data(), kBins, kRate, kSize, kFloor, row++ * kRow);

        juce::Image picture;
        cadra::ui::refreshSpectrogramImage (picture, *h, (int) graph.getHeight(), 0);

        juce::Image canvas (juce::Image::ARGB, 400, 400, true);
        {
            // The inner block destroys the Graphics before the canvas pixels are read.
            juce::Graphics g (canvas);
            juce::Image scaled;
            cadra::ui::drawSpectrogramView (g, graph, picture, *h, false, kFloor, 0.0, 0.0, scaled);
        }
        const int y = 28 + 150;
        // 300 rows share 292 pixels, so the three loud rows cover the last 2.92. Offset 290 falls
        // inside them and 285 outside.
        EXPECT_EQ (canvas.getPixelAt (50 + 290, y).getARGB(), 0xfffff7dfu) << quietRows;
        EXPECT_EQ (canvas.getPixelAt (50 + 285, y).getARGB(), 0xff000000u) << quietRows;
        EXPECT_EQ (canvas.getPixelAt (51, y).getARGB(), 0xff000000u) << quietRows;
    }
}

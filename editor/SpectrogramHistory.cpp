/*
 * Turns FFT frames in dB into a scrolling spectrogram picture. push checks a frame, works out from
 * its sample position how many row periods have passed, and writes that many rows of level bytes
 * into the ring. Its row count then tells refreshSpectrogramImage how many columns to redraw,
 * counted back from writeIndex, so counts from several pushes must be added up if the picture is
 * refreshed less often. The bytes become colours only at that point.
 */
#include "editor/SpectrogramHistory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace cadra::ui
{
namespace
{
constexpr int kStopLevels[7] = { 0, 30, 75, 120, 165, 215, 255 };
constexpr std::uint32_t kStopColours[7] = { 0xff000000, 0xff100d36, 0xff4b177d, 0xffbc227d,
                                            0xfff06c32, 0xffffcf40, 0xfffff7df };

// Centre frequency of each byte of a row: 20 kHz down to 20 Hz.
const std::array<double, SpectrogramHistory::binCount>& byteFrequencies() noexcept
{
    static const auto table = []
    {
        std::array<double, SpectrogramHistory::binCount> f {};
        // Equal steps on a log axis over three decades: byte 85 is a third of the way down, 20000
        // * 0.1 = 2000 Hz.
        for (int i = 0; i < SpectrogramHistory::binCount; ++i)
            f[(size_t) i] = 20000.0 * std::pow (0.001, (double) i / 255.0);
        return f;
    }();
    return table;
}

// Needs size / 2 + 1 values in db and a floor below zero; push checks both before it calls.
void buildRow (std::uint8_t* row, const float* db, double rate, int size, double floorDb) noexcept
{
    const auto& frequencies = byteFrequencies();
    const int top = size / 2;
    const double nyquist = rate * 0.5;
    const double binsPerHz = (double) size / rate;
    constexpr double k = SpectrogramHistory::halfBinFactor;

    for (int i = 0; i < SpectrogramHistory::binCount; ++i)
    {
        const double f = frequencies[(size_t) i];
        row[i] = 0;
        if (f > nyquist)
            continue;

        // The FFT bins inside this byte's band, without bin 0 (DC). At 48 kHz and size 2048, byte
        // 0 covers bins 842 to 864 and takes their loudest; bytes near 100 Hz find no bin and
        // interpolate.
        const int lo = std::max (1, (int) std::ceil ((f / k) * binsPerHz));
        const int hi = std::min (top, (int) std::floor (std::min (f * k, nyquist) * binsPerHz));
        double v = floorDb;

        if (lo <= hi)
        {
            for (int j = lo; j <= hi; ++j)
                if (std::isfinite (db[j]))
                    v = std::max (v, (double) db[j]);
        }
        else
        {
            // No FFT bin inside this byte's band: interpolate between the two nearest bins, so
            // the low end shows a slope rather than steps.
            const double p = std::clamp (f * binsPerHz, 1.0, (double) top);
            // Near 100 Hz in that example p is about 4.27, so the value is bin 4 plus 27 % of the
            // step to bin 5. At the top bin, j + 1 is held back so that the read stays inside db.
            const int j = (int) std::floor (p);
            const double a = std::isfinite (db[j]) ? (double) db[j] : floorDb;
            const float bRaw = db[std::min (j + 1, top)];
            const double b = std::isfinite (bRaw) ? (double) bRaw : floorDb;
            v = a + (p - j) * (b - a);
        }

        // With a floor of -96, -48 dB gives 0.5 and so byte 128; values above 0 dB stay at 255.
        const double level = std::clamp ((v - floorDb) / -floorDb, 0.0, 1.0);
        row[i] = (std::uint8_t) std::round (level * 255.0);
    }
}
} // namespace

std::uint64_t SpectrogramHistory::push (const float* db, std::size_t bins, double rate, int size, double floor,
                                        std::uint64_t samplePosition) noexcept
{
    if (db == nullptr || bins < 2 || size < 16 || size > 16384 || ! std::isfinite (rate) || rate < 8000.0
        || rate > 768000.0 || bins < (std::size_t) (size / 2 + 1) || ! std::isfinite (floor) || floor >= 0.0
        || floor < -160.0 || samplePosition == 0)
        return 0;

    // At 48 kHz a row lasts 1600 samples, so position 4000 falls in row 2.
    const auto row = (std::int64_t) (std::uint64_t) std::floor ((long double) samplePosition * 30.0L / (long double) rate);
    std::int64_t rowsToAdd = 1;
    bool reset = false;

    // Rows of different settings cannot share one ring. clear sets sampleRate to 0, which no
    // accepted rate equals, so the first push after it also starts here and reports a reset.
    if (rate != sampleRate || size != fftSize || floor != floorDb || samplePosition < lastSamplePosition)
    {
        std::memset (rows, 0, sizeof (rows));
        writeIndex = 0;
        filledRows = 0;
        sampleRate = rate;
        fftSize = size;
        floorDb = floor;
        reset = true;
    }
    else if (filledRows > 0)
    {
        if (row <= lastRow)
        {
            // Remembered even though no row is added: after 1600 and 2000 in the same row, a jump
            // back to 1700 is still noticed.
            lastSamplePosition = samplePosition;
            return 0;
        }
        rowsToAdd = std::min<std::int64_t> (row - lastRow, rowCount);
    }

    lastSamplePosition = samplePosition;
    lastRow = row;

    std::uint8_t fresh[binCount];
    buildRow (fresh, db, rate, size, floor);

    // Up to three missing rows (100 ms) repeat the newest; a longer gap shows as black.
    const bool shortGap = rowsToAdd <= 3;
    for (std::int64_t r = 0; r < rowsToAdd; ++r)
    {
        // A gap of 10 writes nine black rows and then the new one, so the newest slot holds real
        // data in either case.
        if (shortGap || r == rowsToAdd - 1)
            std::memcpy (rows[writeIndex], fresh, binCount);
        else
            std::memset (rows[writeIndex], 0, binCount);
        writeIndex = (writeIndex + 1) % rowCount;
        filledRows = std::min (filledRows + 1, rowCount);
    }

    return (std::uint64_t) rowsToAdd | (reset ? resetFlag : 0);
}

void SpectrogramHistory::clear() noexcept
{
    std::memset (rows, 0, sizeof (rows));
    writeIndex = 0;
    filledRows = 0;
    sampleRate = 0.0;
    lastSamplePosition = 0;
    lastRow = 0;
}

juce::Colour spectrogramColour (int level) noexcept
{
    const int m = std::clamp (level, 0, 255);
    // Index of the stop that ends the segment holding m; levels above 215 match none in the loop
    // and keep 6.
    int s = 6;
    for (int i = 1; i < 6; ++i)
        if (m <= kStopLevels[i])
        {
            s = i;
            break;
        }

    const auto channel = [&] (int shift)
    {
        const int c0 = (int) ((kStopColours[s - 1] >> shift) & 0xff);
        const int c1 = (int) ((kStopColours[s] >> shift) & 0xff);
        // Multiplies before the integer division to keep precision: level 15 is halfway to the
        // stop at 30 and gives red 8, green 6, blue 27.
        return c0 + (c1 - c0) * (m - kStopLevels[s - 1]) / (kStopLevels[s] - kStopLevels[s - 1]);
    };

    return juce::Colour ((juce::uint8) channel (16), (juce::uint8) channel (8), (juce::uint8) channel (0),
                         (juce::uint8) 255);
}

int spectrogramImageHeight (int graphHeight) noexcept
{
    // 56 is the 28 pixels above and the 28 below the plot in drawSpectrogramView.
    return std::clamp (graphHeight - 56, 1, SpectrogramHistory::binCount);
}

void refreshSpectrogramImage (juce::Image& image, const SpectrogramHistory& history, int graphHeight, int rows)
{
    const int height = spectrogramImageHeight (graphHeight);

    if (image.isValid() && image.getHeight() == height && image.getWidth() == SpectrogramHistory::rowCount)
    {
        if (rows <= 0)
            return;
    }
    else
    {
        image = juce::Image (juce::Image::RGB, SpectrogramHistory::rowCount, height, true);
        rows = SpectrogramHistory::rowCount;
    }

    // Columns outside these rows keep their old pixels, so after a reset or clear the caller must
    // pass rowCount or an invalid image.
    rows = std::min (rows, SpectrogramHistory::rowCount);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    constexpr int n = SpectrogramHistory::rowCount;
    constexpr int bins = SpectrogramHistory::binCount;

    for (int e = 0; e < rows; ++e)
    {
        // Oldest new row first: with writeIndex 2 and 5 rows, the columns are 297, 298, 299, 0 and
        // 1. Adding n keeps the sum from going negative.
        const int x = (history.writeIndex + e - rows + n) % n;
        const std::uint8_t* row = history.rows[x];

        for (int y = 0; y < height; ++y)
        {
            // Each pixel shows the strongest of the bytes it covers, whatever the height.
            const int lo = (bins * y) / height;
            // Rounded up, so a byte on the border counts for both pixels: at height 100, pixel 0
            // covers bytes 0 to 2 and pixel 1 covers 2 to 5.
            const int hi = std::min (bins, (bins * y + height + 255) / height);
            int m = 0;
            for (int i = lo; i < hi; ++i)
                m = std::max (m, (int) row[i]);
            pixels.setPixelColour (x, y, spectrogramColour (m));
        }
    }
}

juce::String spectrogramStatusText (bool frozen, double pushedAtMs, double nowMs)
{
    if (frozen)
        return "Frozen";
    // A push time of 0 means that nothing has been pushed yet.
    if (pushedAtMs == 0.0 || nowMs - pushedAtMs > 300.0)
        return "Waiting for audio";
    return "Live  /  10 s history";
}
} // namespace cadra::ui

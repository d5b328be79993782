/*
 * Feeds a 1500 Hz sine or seeded noise through the processor and checks what the editor's analyser
 * makes of it: the spectrum data, the spectrogram, the hover bubble and the drawn trace. Audio
 * alone changes nothing in the editor; a test plays blocks first, and then tick() or
 * updateSpectrum() takes the published data into analyzerModel and the spectrogram. Settings
 * written to the processor also reach the editor at the next tick. The drawing tests call single
 * paint methods on a blank image, so a pixel shows the work of that method alone.
 */
#include "EditorTestSupport.h"
#include "editor/AnalyzerDisplay.h"
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

using harlune::test::EditorFixture;

namespace
{
constexpr double kRate = 48000.0;
// Bin 64 of the default 2048-point transform.
constexpr double kSineHz = 64.0 * kRate / 2048.0;

class EditorAnalyzer : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        // JUCE hosts set the rate and block size before prepareToPlay, which does not store them
        // itself; getSampleRate() would otherwise not report this rate.
        processor->setRateAndBufferSizeDetails (kRate, 512);
        processor->prepareToPlay (kRate, 512);
    }

    void playSine (int blocks) { harlune::test::playSine (*processor, phase, kSineHz, kRate, blocks); }

    size_t postPeakBin() const
    {
        const auto* db = editor->analyzerModel.rawDb (cadra::SpectrumSource::Post);
        // Starts at bin 1 to leave out DC, but subtracts db itself so that the result is still a
        // bin number.
        return (size_t) (std::max_element (db + 1, db + editor->analyzerModel.binCount()) - db);
    }

    juce::Image paintHover()
    {
        // The image starts fully transparent, so alpha 0 at a pixel means the hover drew nothing
        // there.
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        editor->drawSpectrumHover (g);
        return image;
    }

    double phase = 0.0;
};

bool near (juce::Colour c, juce::uint32 argb, int tolerance = 12)
{
    const juce::Colour e (argb);
    return std::abs (c.getRed() - e.getRed()) <= tolerance && std::abs (c.getGreen() - e.getGreen()) <= tolerance
           && std::abs (c.getBlue() - e.getBlue()) <= tolerance;
}
} // namespace

TEST_F (EditorAnalyzer, TicksTurnAudioIntoAPostPeakAtItsBin)
{
    tick();
    EXPECT_TRUE (editor->analyzerWaiting); // nothing published yet
    EXPECT_FALSE (editor->spectrumSeen);

    // Eight blocks of 512 are 4096 samples, enough to fill the 2048-point transform twice.
    playSine (8);
    tick();
    EXPECT_FALSE (editor->analyzerWaiting);
    EXPECT_TRUE (editor->spectrumSeen);
    EXPECT_EQ (postPeakBin(), 64u);
}

TEST_F (EditorAnalyzer, FrozenBeforeAnySpectrumStaysUnseen)
{
    auto s = processor->analyzerSettings();
    s.freeze = true;
    processor->setAnalyzerSettings (s, false);
    playSine (8);
    tick();
    // A freeze counts as not waiting, so spectrumSeen alone tells that the display is empty; the
    // audio just played must not get in.
    EXPECT_FALSE (editor->analyzerWaiting);
    EXPECT_FALSE (editor->spectrumSeen);
    EXPECT_TRUE (editor->analyzerSettings.freeze);
}

TEST_F (EditorAnalyzer, MenuResultsEditTheProcessorsSettings)
{
    editor->applyAnalyzerOption (12);
    EXPECT_EQ (processor->analyzerSettings().fftSize, 4096);
    editor->applyAnalyzerOption (2);
    EXPECT_FALSE (processor->analyzerSettings().showPost);

    const auto before = processor->analyzerSettings();
    // A popup menu returns 0 when it is dismissed, and 100 matches no option. Both must leave the
    // settings as they are.
    for (const int dismissedOrInert : { 0, 100 })
    {
        editor->applyAnalyzerOption (dismissedOrInert);
        EXPECT_TRUE (processor->analyzerSettings() == before) << dismissedOrInert;
    }

    // The next tick takes the new resolution.
    playSine (8);
    tick();
    EXPECT_EQ (editor->analyzerModel.fftSize(), 4096);
}

TEST_F (EditorAnalyzer, SpectrumAndSpectrogramTicksAllocateNothing)
{
    editor->viewBox.setSelectedId (2, juce::dontSendNotification);
    playSine (8);
    // This first update is outside the count, so one-time growth of buffers does not disturb the
    // measurement.
    editor->updateSpectrum (1.0 / 30.0);
    EXPECT_GT (editor->spectrogram.filledRows, 0);

    for (const int view : { 2, 1 })
    {
        editor->viewBox.setSelectedId (view, juce::dontSendNotification);
        playSine (4);
        harlune::test::AllocationCounter counter;
        editor->updateSpectrum (1.0 / 30.0);
        EXPECT_EQ (counter.count(), 0u) << view;
    }
}

TEST_F (EditorAnalyzer, SpectrogramViewAddsRowsAndColumnsAsAudioArrives)
{
    editor->viewBox.setSelectedId (2, juce::dontSendNotification);
    playSine (8);
    tick();
    EXPECT_EQ (editor->spectrogram.filledRows, 1);
    EXPECT_GT (editor->spectrogramPushedAt, 0.0);
    EXPECT_EQ (editor->spectrogramImage.getHeight(), 256); // the default graph is 330 high

    // About 100 ms of audio later: three more rows, repeated from the newest.
    playSine (10);
    tick();
    EXPECT_EQ (editor->spectrogram.filledRows, 4);

    // The sine's row byte lights the picture's column; a silent column stays black.
    const int byte = (int) std::lround (255.0 * std::log (20000.0 / kSineHz) / std::log (1000.0));
    // Bytes run from 20 kHz at 0 to 20 Hz at 255 on a log scale: 255 * ln(20000 / 1500) / ln(1000)
    // is about 95.6, so the sine is at byte 96.
    EXPECT_GT (editor->spectrogram.rows[0][byte], 200);
    EXPECT_GT (editor->spectrogramImage.getPixelAt (0, byte).getBrightness(), 0.5f);
    EXPECT_EQ (editor->spectrogramImage.getPixelAt (10, byte).getARGB(), 0xff000000u);

    // Frozen: nothing is pushed.
    auto s = processor->analyzerSettings();
    s.freeze = true;
    processor->setAnalyzerSettings (s, false);
    // The same amount of audio added three rows above, so an unchanged count of 4 shows the effect
    // of the freeze.
    playSine (10);
    tick();
    EXPECT_EQ (editor->spectrogram.filledRows, 4);
}

TEST_F (EditorAnalyzer, HoverBubbleShowsThePostPeakUnderThePointer)
{
    playSine (8);
    tick();
    const auto graph = editor->graphArea.toFloat();
    const float peakX = graph.getX() + graph.getWidth() * (float) (std::log (kSineHz / 20.0) / std::log (1000.0));
    editor->mouseInside = true;
    editor->lastMouse = { peakX, graph.getBottom() - 3.0f };

    // The bubble sits 29 px above the peak, 48 px wide, in yellow; the number is black in its
    // upper half, so the lower part of the disc shows the colour.
    const auto image = paintHover();
    const auto* db = editor->analyzerModel.rawDb (cadra::SpectrumSource::Post);
    // The scale spans -96 to +6 dB, so 0 dB is at 96 / 102, about 0.94 of the height.
    const double t = std::clamp ((db[64] + 96.0) / 102.0, 0.0, 1.0);
    const float peakY = graph.getBottom() - (float) t * graph.getHeight();
    // Near the top the bubble stops with its centre 54 px below the edge. On a graph 330 high that
    // happens once the peak is above about -20 dB.
    const float cy = std::max (graph.getY() + 54.0f, peakY - 29.0f);
    const float px = graph.getX() + graph.getWidth() * (float) (std::log (64 * kRate / 2048 / 20.0) / std::log (1000.0));
    // 20 px below the centre is still inside the disc, whose radius is 24 px.
    EXPECT_TRUE (near (image.getPixelAt ((int) px, (int) cy + 20), 0xffffdc45));

    // Nothing while Post is hidden, above the trace, or during a drag.
    editor->analyzerSettings.showPost = false;
    EXPECT_TRUE (paintHover().getBounds() == image.getBounds());
    EXPECT_EQ (paintHover().getPixelAt ((int) px, (int) cy + 20).getAlpha(), 0);
    editor->analyzerSettings.showPost = true;
    editor->bandDragActive = true;
    EXPECT_EQ (paintHover().getPixelAt ((int) px, (int) cy + 20).getAlpha(), 0);
    editor->bandDragActive = false;
    editor->lastMouse = { peakX, graph.getY() + 2.0f };
    EXPECT_EQ (paintHover().getPixelAt ((int) px, (int) cy + 20).getAlpha(), 0);
}

TEST_F (EditorAnalyzer, ATraceKeepsAtMostTwoPointsPerPixelColumnAndItsSpan)
{
    auto s = processor->analyzerSettings();
    s.fftSize = 16384;
    processor->setAnalyzerSettings (s, false);
    juce::Random random (3);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // 40 blocks are 20480 samples, more than one full 16384-point transform. The fixed seed makes
    // the noise the same in each run.
    for (int block = 0; block < 40; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
        processor->processBlock (buffer, midi);
    }
    tick();
    ASSERT_EQ (editor->analyzerModel.fftSize(), 16384);

    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    juce::Graphics g (image);
    editor->drawSpectrum (g, cadra::SpectrumSource::Post, juce::Colours::white, true);

    // Where every bin of 20 Hz to 20 kHz would go, as the trace places them.
    const auto area = editor->graphArea.toFloat();
    const double rate = editor->analyzerModel.sampleRate(), size = 16384.0;
    std::vector<juce::Point<float>> bins;
    for (size_t bin = 1; bin < editor->analyzerModel.binCount(); ++bin)
    {
        // At 48 kHz the bins are 2.93 Hz apart, so bin 7 at 20.5 Hz is the first kept and bin 6826
        // the last: 6820 bins in all.
        const double f = (double) bin * rate / size;
        if (f < 20.0 || f > 20000.0)
            continue;
        const double t = cadra::ui::spectrumLevelFraction (editor->analyzerModel.displayDb (cadra::SpectrumSource::Post, bin), s.floorDb);
        bins.push_back ({ (float) (area.getX() + area.getWidth() * std::log (f / 20.0) / std::log (1000.0)),
                          (float) (area.getBottom() - t * area.getHeight()) });
    }

    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator it (editor->tracePath); it.next();)
        points.push_back ({ it.x1, it.y1 });
    ASSERT_GT (points.size(), 100u);
    EXPECT_LT (points.size(), bins.size() / 4) << "far fewer points than bins at 16384";

    std::map<int, int> perColumn;
    for (const auto& p : points)
        ++perColumn[(int) std::floor (p.x)];
    for (const auto& [column, n] : perColumn)
        EXPECT_LE (n, 2) << "column " << column;

    // The span is the bins' span, and the sparse low end keeps every bin exactly.
    EXPECT_EQ (points.front(), bins.front());
    EXPECT_EQ (points.back().x, bins.back().x);
    // These are bins 7 to 46, about 20.5 to 135 Hz. Even the last two are 0.32 % of the width
    // apart, more than a pixel on a graph wider than 315 px.
    for (size_t i = 0; i < 40; ++i)
        EXPECT_EQ (points[i], bins[i]) << i;
}

/*
 * Times the two halves of showing a spectrogram: adding a spectrum to the history and refreshing
 * the picture from it, and drawing that picture onto a canvas. Both feed on the same kind of
 * synthetic noise spectrum and turn the wall time of their loop into a share of an editor frame.
 */
#include "editor/SpectrogramHistory.h"
#include "editor/SpectrogramView.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
// One editor frame is 1/30 s; the counters give each step's cost as a percentage of it.
constexpr double kFrameSeconds = 1.0 / 30.0;
using Clock = std::chrono::steady_clock;

// Call it right after the loop, since the time runs until this call. 1000 iterations in 1 s are 1
// ms each, 3 % of a frame; no iterations give 0 instead of a division by zero.
double percentOfFrame (Clock::time_point started, benchmark::IterationCount iterations)
{
    const std::chrono::duration<double> elapsed = Clock::now() - started;
    return iterations > 0 ? 100.0 * elapsed.count() / (double) iterations / kFrameSeconds : 0.0;
}

// The fixed seed gives the same spectrum in every run. Levels fall 20 dB per decade of bins: bin 0
// lies between -30 and -40 dB, bin 9 between -50 and -60.
std::vector<float> noiseSpectrum (std::size_t bins)
{
    std::vector<float> db (bins);
    juce::Random random (7);
    for (std::size_t i = 0; i < bins; ++i)
        db[i] = -30.0f - 20.0f * (float) std::log10 (1.0 + (double) i) - 10.0f * random.nextFloat();
    return db;
}

// A new analyser frame in the Spectrogram view: one history row and one picture column.
void spectrogramFrame (benchmark::State& state)
{
    const int size = (int) state.range (0);
    // A size of 2048 gives 1025 bins, 16384 gives 8193.
    const auto bins = (std::size_t) size / 2 + 1;
    const auto db = noiseSpectrum (bins);
    auto history = std::make_unique<cadra::ui::SpectrogramHistory>();
    juce::Image image;
    std::uint64_t position = 1600;

    const auto started = Clock::now();
    for (auto _ : state)
    {
        const auto result = history->push (db.data(), bins, 48000.0, size, -96.0, position);
        // 1600 samples are 1/30 s at 48 kHz, one editor frame.
        position += 1600;
        cadra::ui::refreshSpectrogramImage (image, *history, 330, (int) (result & 0xffffffffu));
    }
    state.counters["percent_of_frame"] = percentOfFrame (started, state.iterations());
}
BENCHMARK (spectrogramFrame)->Arg (2048)->Arg (16384)->Unit (benchmark::kMicrosecond);

// Painting the view over the default graph (1080 x 330) with a full history.
void spectrogramPaint (benchmark::State& state)
{
    // Static, so JUCE starts up once although the library may call this function several times.
    static juce::ScopedJuceInitialiser_GUI gui;
    const auto db = noiseSpectrum (1025);
    auto history = std::make_unique<cadra::ui::SpectrogramHistory>();
    for (std::uint64_t row = 1; row <= 400; ++row)
        history->push (db.data(), 1025, 48000.0, 2048, -96.0, row * 1600);
    juce::Image picture;
    cadra::ui::refreshSpectrogramImage (picture, *history, 330, 0);
    juce::Image canvas (juce::Image::RGB, 1180, 760, true);
    juce::Image scaled;

    const auto started = Clock::now();
    for (auto _ : state)
    {
        juce::Graphics g (canvas);
        cadra::ui::drawSpectrogramView (g, { 0.0f, 152.0f, 1080.0f, 330.0f }, picture, *history, false, -96.0,
                                        1000.0, 1100.0, scaled);
    }
    state.counters["percent_of_frame"] = percentOfFrame (started, state.iterations());
}
BENCHMARK (spectrogramPaint)->Unit (benchmark::kMicrosecond);
} // namespace

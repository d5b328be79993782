#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace
{
// An editor at its default size with all 24 bands in use and the analyser fed with noise.
struct BusyEditor
{
    BusyEditor()
    {
        processor->prepareToPlay (48000.0, 512);
        for (int i = 0; i < CadraProcessor::numBands; ++i)
            processor->addBand (30.0 * std::pow (2.0, i * 0.4), (i % 5) - 2.0);
        editor = std::make_unique<CadraEditor> (*processor);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (7);
        for (int block = 0; block < 40; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
            processor->processBlock (buffer, midi);
            if (block % 4 == 0)
                editor->timerCallback();
        }
    }

    std::unique_ptr<CadraProcessor> processor = std::make_unique<CadraProcessor>();
    std::unique_ptr<CadraEditor> editor;
};

// One editor frame is 1/30 s; the counters give each step's cost as a percentage of it
// (aims: a full paint under 20, a tick under 3).
using Clock = std::chrono::steady_clock;

double percentOfFrame (Clock::time_point started, benchmark::IterationCount iterations)
{
    const std::chrono::duration<double> elapsed = Clock::now() - started;
    return iterations > 0 ? 100.0 * elapsed.count() / (double) iterations * 30.0 : 0.0;
}

void editorFullPaint (benchmark::State& state)
{
    BusyEditor busy;
    juce::Image image (juce::Image::ARGB, busy.editor->getWidth(), busy.editor->getHeight(), true);
    const auto started = Clock::now();
    for (auto _ : state)
    {
        juce::Graphics g (image);
        busy.editor->paintEntireComponent (g, true);
    }
    state.counters["percent_of_frame"] = percentOfFrame (started, state.iterations());
}
BENCHMARK (editorFullPaint)->Unit (benchmark::kMillisecond);

// The editor's own painting without its child components (background, panels, graph, meter,
// captions), to tell it from the controls' look-and-feel.
void editorOwnPaint (benchmark::State& state)
{
    BusyEditor busy;
    juce::Image image (juce::Image::ARGB, busy.editor->getWidth(), busy.editor->getHeight(), true);
    const auto started = Clock::now();
    for (auto _ : state)
    {
        juce::Graphics g (image);
        busy.editor->paint (g);
    }
    state.counters["percent_of_frame"] = percentOfFrame (started, state.iterations());
}
BENCHMARK (editorOwnPaint)->Unit (benchmark::kMillisecond);

void editorTickWithoutPaint (benchmark::State& state)
{
    BusyEditor busy;
    const auto started = Clock::now();
    for (auto _ : state)
        busy.editor->timerCallback();
    state.counters["percent_of_frame"] = percentOfFrame (started, state.iterations());
}
BENCHMARK (editorTickWithoutPaint)->Unit (benchmark::kMicrosecond);

// A full rebuild of the cached response curves (24 band curves, the sum and both channels), as
// happens on every paint while a node is dragged.
void editorCurveRebuild (benchmark::State& state)
{
    BusyEditor busy;
    const auto started = Clock::now();
    for (auto _ : state)
    {
        busy.editor->responseDirty = true;
        busy.editor->ensureResponsePaths();
    }
    state.counters["percent_of_frame"] = percentOfFrame (started, state.iterations());
}
BENCHMARK (editorCurveRebuild)->Unit (benchmark::kMillisecond);
} // namespace

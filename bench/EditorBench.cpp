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

//==============================================================================
// The editor as a window shows it: it sits in a parent whose cached image only notes the areas
// JUCE is asked to repaint, and a frame paints just those into the window's picture, which is ARGB
// as a Linux window's image is wherever X offers an alpha channel.
struct RepaintLog : juce::CachedComponentImage
{
    juce::RectangleList<int> areas;
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return false; }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return false;
    }
    void releaseResources() override {}
};

struct WindowedEditor : BusyEditor
{
    WindowedEditor()
    {
        holder.setCachedComponentImage (log);
        holder.setBounds (editor->getLocalBounds());
        holder.addAndMakeVisible (*editor);
        holder.setVisible (true);
        paintInvalidated (true);
    }

    ~WindowedEditor() { holder.removeAllChildren(); }

    void feedNoise (int blocks)
    {
        for (int block = 0; block < blocks; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
            processor->processBlock (buffer, midi);
        }
    }

    void paintInvalidated (bool everything = false)
    {
        juce::Graphics g (picture);
        if (! everything)
        {
            if (log->areas.isEmpty())
                return;
            g.reduceClipRegion (log->areas);
        }
        editor->paintEntireComponent (g, true);
        log->areas.clear();
    }

    juce::MouseEvent mouseAt (juce::Point<float> position, juce::Point<float> down)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, editor.get(), editor.get(), now, down, now, 1, false);
    }

    juce::Component holder;
    RepaintLog* log = new RepaintLog(); // owned by the holder
    juce::Image picture { juce::Image::ARGB, CadraEditor::defaultWidth, CadraEditor::defaultHeight, true };
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
    juce::Random random { 5 };
};

// The paint of a tick whose only news is the analyser's (and the meter's): what the tick
// invalidated, painted into the window's picture. The audio and the tick are not timed.
void editorAnalyserTickPaint (benchmark::State& state)
{
    WindowedEditor window;
    Clock::duration painting {};
    for (auto _ : state)
    {
        window.feedNoise (3);
        window.editor->timerCallback();
        const auto from = Clock::now();
        window.paintInvalidated();
        painting += Clock::now() - from;
    }
    const double ms = std::chrono::duration<double, std::milli> (painting).count() / (double) state.iterations();
    state.counters["paint_ms"] = ms;
    state.counters["percent_of_frame"] = ms / (1000.0 / 30.0) * 100.0;
}
BENCHMARK (editorAnalyserTickPaint)->Unit (benchmark::kMillisecond);

// One frame of a node drag: the mouse moves a node (the curves follow) and what that invalidated
// is painted.
void editorNodeDragFrame (benchmark::State& state)
{
    WindowedEditor window;
    auto& editor = *window.editor;
    const auto node = editor.nodePosition (window.processor->band (10));
    editor.mouseDown (window.mouseAt (node, node));
    window.paintInvalidated();

    int step = 0;
    const auto started = Clock::now();
    for (auto _ : state)
    {
        const float dx = (float) (step % 40) - 20.0f, dy = (float) ((step * 7) % 30) - 15.0f;
        editor.mouseDrag (window.mouseAt (node + juce::Point<float> (dx, dy), node));
        window.paintInvalidated();
        ++step;
    }
    state.counters["percent_of_frame"] = percentOfFrame (started, state.iterations());
    editor.mouseUp (window.mouseAt (node, node));
}
BENCHMARK (editorNodeDragFrame)->Unit (benchmark::kMillisecond);

// A tick (without its paint) with the analyser at its finest resolution, 16384 points; the audio
// that feeds it is not timed.
void editorTickAt16384 (benchmark::State& state)
{
    WindowedEditor window;
    auto settings = window.processor->analyzerSettings();
    settings.fftSize = 16384;
    window.processor->setAnalyzerSettings (settings, false);
    for (int i = 0; i < 4; ++i)
    {
        window.feedNoise (8);
        window.editor->timerCallback();
    }

    Clock::duration ticking {};
    for (auto _ : state)
    {
        window.feedNoise (3);
        const auto from = Clock::now();
        window.editor->timerCallback();
        ticking += Clock::now() - from;
        window.log->areas.clear();
    }
    const double ms = std::chrono::duration<double, std::milli> (ticking).count() / (double) state.iterations();
    state.counters["tick_ms"] = ms;
    state.counters["percent_of_frame"] = ms / (1000.0 / 30.0) * 100.0;
}
BENCHMARK (editorTickAt16384)->Unit (benchmark::kMillisecond);
} // namespace

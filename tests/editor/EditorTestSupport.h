#pragma once

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace harlune::test
{
// A processor with its editor, built without a display. Ticks are driven by hand.
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<CadraProcessor>();
        editor = std::make_unique<CadraEditor> (*processor);
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    void tick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            editor->timerCallback();
    }

    void set (const juce::String& id, float value) { processor->setValue (id, value, false); }
    void setBand (int band, const juce::String& key, float value) { set (CadraProcessor::bandId (band, key), value); }

    std::unique_ptr<CadraProcessor> processor;
    std::unique_ptr<CadraEditor> editor;
};

// Counts what a host would hear from the processor: value changes and gestures per parameter.
struct HostListener : juce::AudioProcessorListener
{
    int changes = 0, begun = 0, ended = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }
};

// What a host sees of change gestures: every begin and end, by parameter id.
struct GestureLog : juce::AudioProcessorListener
{
    explicit GestureLog (CadraProcessor& p) : processor (p) { processor.addListener (this); }
    ~GestureLog() override { processor.removeListener (this); }

    juce::String idOf (int index) const
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
        return withId != nullptr ? withId->paramID : juce::String();
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (idOf (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (idOf (index)); }

    static std::vector<juce::String> sorted (std::vector<juce::String> ids)
    {
        std::sort (ids.begin(), ids.end());
        return ids;
    }

    void clear()
    {
        begun.clear();
        ended.clear();
    }

    CadraProcessor& processor;
    std::vector<juce::String> begun, ended;
};
// Plays a sine of `level` at `hz` into both channels of the processor for `blocks` blocks of 512,
// continuing from `phase`.
inline void playSine (CadraProcessor& processor, double& phase, double hz, double rate, int blocks, float level = 0.5f)
{
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < 512; ++i)
        {
            const auto v = (float) (level * std::sin (phase));
            phase += 2.0 * juce::MathConstants<double>::pi * hz / rate;
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }
        processor.processBlock (block, midi);
    }
}

// How many pixels of two pictures of one size differ, within `area` (the whole picture if empty).
inline int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area = {})
{
    if (area.isEmpty())
        area = a.getBounds();
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += da.getPixelColour (x, y) != db.getPixelColour (x, y) ? 1 : 0;
    return n;
}
} // namespace harlune::test

#pragma once

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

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
} // namespace harlune::test

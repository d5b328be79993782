#pragma once

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

namespace harlune::test
{
// Records what the host is told: parameter changes (with their plain values) and gestures.
struct HostLog : juce::AudioProcessorListener
{
    explicit HostLog (CadraProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    juce::RangedAudioParameter& at (int index) const
    {
        return *dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float normalised) override
    {
        auto& p = at (index);
        events.add ("set " + p.getParameterID() + " " + juce::String (p.convertFrom0to1 (normalised), 3));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + at (index).getParameterID()); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + at (index).getParameterID()); }

    CadraProcessor& processor;
    juce::StringArray events;
};

struct Controller
{
    int channel = 1, number = 0, value = 0, position = 0;
};

// A prepared processor with MIDI reception on; the test thread is the message thread, so the
// processor timer never fires on its own and every flush is the test's.
class MidiProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p = std::make_unique<CadraProcessor>();
        p->setRateAndBufferSizeDetails (48000.0, 512);
        p->prepareToPlay (48000.0, 512);
        set ("receiveMidi", 1.0f);
    }

    juce::RangedAudioParameter& parameter (const juce::String& id) { return *p->parameters.getParameter (id); }

    void set (const juce::String& id, float plain)
    {
        auto& param = parameter (id);
        param.setValueNotifyingHost (param.convertTo0to1 (plain));
    }

    float raw (const juce::String& id) { return p->parameters.getRawParameterValue (id)->load(); }

    // Plain value a controller value gives a parameter (before any stepping).
    float plainFor (const juce::String& id, int value) { return parameter (id).convertFrom0to1 ((float) value / 127.0f); }

    void play (std::initializer_list<Controller> controllers, int samples = 512)
    {
        juce::MidiBuffer midi;
        for (const auto& c : controllers)
            midi.addEvent (juce::MidiMessage::controllerEvent (c.channel, c.number, c.value), c.position);
        juce::AudioBuffer<float> block (2, samples);
        block.clear();
        p->processBlock (block, midi);
    }

    // Arms a learn for `id`, catches channel/controller and completes it on the next flush.
    void learn (const juce::String& id, int channel, int controller)
    {
        ASSERT_TRUE (p->beginMidiLearn (id));
        play ({ { channel, controller, 0, 0 } });
        p->flushMidiUpdates();
    }

    std::unique_ptr<CadraProcessor> p;
};
} // namespace harlune::test

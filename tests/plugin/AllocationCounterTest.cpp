#include "support/AllocationCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

// The no-allocation tests are only as good as this counter: it must see JUCE's malloc-based
// containers as well as operator new.
TEST (AllocationCounter, SeesNewAndJuceContainers)
{
    if (! HARLUNE_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "allocations are not counted under a sanitizer";

    harlune::test::AllocationCounter counter;
    static int* volatile sink = nullptr; // keeps the compiler from eliding the pair
    sink = new int (3);
    delete sink;
    EXPECT_EQ (counter.count(), 1u);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 1), 0);
#if defined(__GLIBC__)
    EXPECT_GE (counter.count(), 3u);
#endif
}

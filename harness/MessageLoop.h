#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's own one-step dispatch of the message queue (modal loops are off in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace harlune::host
{
// Runs the message loop (and with it the X events of every window) until `done` or the time is up.
// The limits callers give are generous: a loaded machine can take seconds to map a window or
// deliver a click.
template <typename Predicate>
bool runMessagesUntil (Predicate done, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    }
    return true;
}

// Runs the message loop for about the given time.
inline void runMessages (int milliseconds)
{
    runMessagesUntil ([] { return false; }, milliseconds);
}
} // namespace harlune::host

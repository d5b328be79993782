#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace harlune::fuzz
{
// JUCE and the two processors live until the process ends and are never torn down: the fuzzer
// leaves through exit(), where JUCE's own static objects may already be gone.
namespace
{
juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;
}

CadraProcessor& processor()
{
    static auto* p = new CadraProcessor();
    return *p;
}

CadraProcessor& mirror()
{
    static auto* p = new CadraProcessor();
    return *p;
}

juce::MemoryBlock stateBytes (CadraProcessor& p)
{
    juce::MemoryBlock bytes;
    p.getStateInformation (bytes);
    return bytes;
}

Snapshot::Snapshot (CadraProcessor& p)
    : state (stateBytes (p)), undoDescription (p.undoManager.getUndoDescription()), canUndo (p.undoManager.canUndo())
{
}

bool Snapshot::operator== (const Snapshot& other) const
{
    return state == other.state && undoDescription == other.undoDescription && canUndo == other.canUndo;
}

juce::String textOf (const uint8_t* data, size_t size)
{
    // As the clipboard hands text over: bytes taken as UTF-8 without checking.
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
}

juce::File scratchFile (const char* name)
{
    static const auto directory = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("harlune-fuzz-" + juce::String (juce::Time::currentTimeMillis()));
    directory.createDirectory();
    return directory.getChildFile (name);
}

void require (bool condition, const char* what)
{
    if (condition)
        return;

    std::fprintf (stderr, "property failed: %s\n", what);
    std::abort();
}
} // namespace harlune::fuzz

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    harlune::fuzz::juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    harlune::fuzz::processor();
    harlune::fuzz::mirror();
    return 0;
}

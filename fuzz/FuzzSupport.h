#pragma once

#include "plugin/PluginProcessor.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Shared by the libFuzzer targets: one processor per run (building one per input would dominate the
// time), its state as bytes, and a check that stops the run with a message the fuzzer records.
namespace harlune::fuzz
{
CadraProcessor& processor();
// A second processor, to show that what the first one accepted reads back the same.
CadraProcessor& mirror();

juce::MemoryBlock stateBytes (CadraProcessor& p);

// Everything a refusal must leave alone: the state bytes, the preset name and the undo history.
struct Snapshot
{
    explicit Snapshot (CadraProcessor& p);
    bool operator== (const Snapshot& other) const;

    juce::MemoryBlock state;
    juce::String undoDescription;
    bool canUndo = false;
};

juce::String textOf (const uint8_t* data, size_t size);
juce::File scratchFile (const char* name);

void require (bool condition, const char* what);
} // namespace harlune::fuzz

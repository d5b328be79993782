#pragma once

#include "state/MidiLearnMap.h"

#include <functional>
#include <string>
#include <vector>

namespace cadra::midi
{
// One assignment as the writer lists it.
struct Assignment
{
    int channel = 1;
    int controller = 0;
    Target target;
};

// The map as "v1" followed by ";channel,controller,band|param,name" per assignment, in channel and
// controller order. Targets whose name would not read back are left out.
std::string serialise (const LearnMap& map, const std::function<std::string (const Target&)>& nameOf);

// The map a text describes. Never fails: entries that do not parse or resolve are skipped, and a
// wrong header or a text over 65536 bytes gives the empty map.
LearnMap parse (const std::string& text, const std::function<Target (const std::string& kind, const std::string& name)>& resolve);

namespace detail
{
// Splits at every separator; empty parts are kept and nothing is trimmed.
std::vector<std::string> split (const std::string& text, char separator);
} // namespace detail
} // namespace cadra::midi

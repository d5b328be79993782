/*
 * Turns a learn map into one line of text and back. Writing first collects the valid entries in
 * map order, then asks nameOf for each name and drops names that the reader's own name rule would
 * refuse. Reading starts from an empty map and fills it entry by entry, so a bad entry costs only
 * itself. No state is kept between calls; the callers' functions tie names to targets.
 */
#include "state/MidiMapText.h"

namespace cadra::midi
{
namespace
{
constexpr size_t maxTextBytes = 65536;
constexpr size_t maxNameLength = 64;

bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

bool isNameCharacter (char c) noexcept
{
    return isDigit (c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isName (const std::string& s) noexcept
{
    if (s.empty() || s.size() > maxNameLength)
        return false;

    for (const char c : s)
        if (! isNameCharacter (c))
            return false;

    return true;
}

// 1 to 3 digits within [low, high]; -1 otherwise.
int smallNumber (const std::string& s, int low, int high) noexcept
{
    // At most three digits keeps the sum at 999 or below, so it cannot overflow. Leading zeros
    // pass: "007" reads as 7.
    if (s.empty() || s.size() > 3)
        return -1;

    int value = 0;
    for (const char c : s)
    {
        if (! isDigit (c))
            return -1;
        value = value * 10 + (c - '0');
    }

    return value >= low && value <= high ? value : -1;
}
} // namespace

namespace detail
{
std::vector<std::string> split (const std::string& text, char separator)
{
    std::vector<std::string> parts (1);
    for (const char c : text)
    {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}
} // namespace detail

std::string serialise (const LearnMap& map, const std::function<std::string (const Target&)>& nameOf)
{
    std::vector<Assignment> assignments;
    // The inverse of entryFor: entry 130 gives channel 130 / 128 + 1 = 2 and controller 130 % 128
    // = 2.
    for (int e = 0; e < numEntries; ++e)
        if (map[(size_t) e].isValid())
            assignments.push_back ({ e / numControllers + 1, e % numControllers, map[(size_t) e] });

    std::string text = "v1";
    for (const auto& a : assignments)
    {
        const auto name = nameOf (a.target);
        if (! isName (name))
            continue;

        text += ';' + std::to_string (a.channel) + ',' + std::to_string (a.controller)
              + (a.target.kind == 1 ? ",band," : ",param,") + name;
    }
    return text;
}

LearnMap parse (const std::string& text, const std::function<Target (const std::string&, const std::string&)>& resolve)
{
    LearnMap map {};

    if (text.size() > maxTextBytes)
        return map;

    const auto parts = detail::split (text, ';');
    // A bare "v1" has a single part and leaves here too, with the same empty map.
    if (parts.size() < 2 || parts.front() != "v1")
        return map;

    for (size_t i = 1; i < parts.size(); ++i)
    {
        const auto fields = detail::split (parts[i], ',');
        if (fields.size() != 4)
            continue;

        const int channel = smallNumber (fields[0], 1, numChannels);
        const int controller = smallNumber (fields[1], 0, numUsableControllers - 1);
        if (channel < 0 || controller < 0)
            continue;

        const auto& kind = fields[2];
        const uint8_t expectedKind = kind == "band" ? 1 : kind == "param" ? 2 : 0;
        if (expectedKind == 0 || ! isName (fields[3]))
            continue;

        const auto target = resolve (kind, fields[3]);
        if (! target.isValid() || target.kind != expectedKind)
            continue;

        // The ranges checked above keep the index at or below 15 * 128 + 119 = 2039, inside the
        // 2048 entries.
        auto& slot = map[(size_t) entryFor (channel, controller)];
        if (slot.isValid())
            continue; // the first entry for a controller wins

        bool taken = false;
        // The slot itself is still empty and the target is valid, so a match can only come from
        // another controller's entry.
        for (const auto& t : map)
            taken = taken || t == target;
        if (taken)
            continue; // a target has one controller

        slot = target;
    }

    return map;
}
} // namespace cadra::midi

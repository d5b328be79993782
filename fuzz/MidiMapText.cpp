#include "FuzzSupport.h"

#include "state/MidiMapText.h"

// MIDI map text: whatever a text yields, the map written from it reads back as the same map.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace harlune::fuzz;
    const auto& p = processor();
    const auto resolve = [&p] (const std::string& kind, const std::string& name) { return p.learnTargetNamed (kind, name); };
    const auto nameOf = [&p] (const cadra::midi::Target& t) { return p.learnName (t); };

    const auto map = cadra::midi::parse (std::string (reinterpret_cast<const char*> (data), size), resolve);
    const auto text = cadra::midi::serialise (map, nameOf);
    require (cadra::midi::serialise (cadra::midi::parse (text, resolve), nameOf) == text,
             "a MIDI map does not read back the same");
    return 0;
}

#include "FuzzSupport.h"

// Preset files: a refused file changes nothing; an accepted one leaves a state that a second
// processor reads back into the same bytes.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace harlune::fuzz;
    auto& p = processor();
    static const auto file = scratchFile ("input.cadra");
    require (file.replaceWithData (data, size), "could not write the scratch file");
    const Snapshot before (p);

    if (! p.loadPreset (file))
    {
        require (Snapshot (p) == before, "a refused preset file changed the state");
        return 0;
    }

    const auto after = stateBytes (p);
    mirror().setStateInformation (after.getData(), (int) after.getSize());
    require (stateBytes (mirror()) == after, "an accepted preset file does not read back the same");
    return 0;
}

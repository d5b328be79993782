#include "FuzzSupport.h"

// Pro-Q 4 presets: a refused file changes nothing; an imported one leaves a state that a second
// processor reads back into the same bytes.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace harlune::fuzz;
    auto& p = processor();
    static const auto file = scratchFile ("input.ffp");
    require (file.replaceWithData (data, size), "could not write the scratch file");
    const Snapshot before (p);

    const auto result = p.importProQ4Preset (file);
    if (result.state.isEmpty())
    {
        require (Snapshot (p) == before, "a refused Pro-Q 4 preset changed the state");
        return 0;
    }

    const auto after = stateBytes (p);
    mirror().setStateInformation (after.getData(), (int) after.getSize());
    require (stateBytes (mirror()) == after, "an imported Pro-Q 4 preset does not read back the same");
    return 0;
}

#include "FuzzSupport.h"

// Host state bytes. A restore cancels an armed MIDI learn and a refusal does not: a refused input
// leaves the state byte-identical; an accepted one gives a state that a second processor reads back
// into the same bytes.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace harlune::fuzz;
    auto& p = processor();
    p.beginMidiLearn ("band1_gain");
    const Snapshot before (p);

    p.setStateInformation (data, (int) size);

    if (p.midiLearnArmed())
    {
        require (Snapshot (p) == before, "a refused host state changed the state");
        return 0;
    }

    const auto after = stateBytes (p);
    mirror().setStateInformation (after.getData(), (int) after.getSize());
    require (stateBytes (mirror()) == after, "an accepted host state does not read back the same");
    return 0;
}

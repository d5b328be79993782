#include "FuzzSupport.h"

// Preset text from the clipboard: a refusal changes nothing; after an accepted paste the preset
// text the processor gives reads back the same in a second processor.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace harlune::fuzz;
    auto& p = processor();
    const Snapshot before (p);

    if (! p.pastePresetText (textOf (data, size)))
    {
        require (Snapshot (p) == before, "a refused preset text changed the state");
        return 0;
    }

    const auto text = p.copyPresetText();
    require (mirror().pastePresetText (text), "the preset text of an accepted paste is refused");
    require (mirror().copyPresetText() == text, "an accepted preset text does not read back the same");
    return 0;
}

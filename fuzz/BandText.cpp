#include "FuzzSupport.h"

// Band text from the clipboard: a refusal changes nothing; an accepted band copies out as text that
// pastes into a second processor as the same band.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace harlune::fuzz;
    auto& p = processor();
    const Snapshot before (p);

    if (! p.pasteBandText (0, textOf (data, size)))
    {
        require (Snapshot (p) == before, "a refused band text changed the state");
        return 0;
    }

    const auto text = p.bandText (0);
    require (mirror().pasteBandText (0, text), "the text of an accepted band is refused");
    require (mirror().bandText (0) == text, "an accepted band does not read back the same");
    return 0;
}

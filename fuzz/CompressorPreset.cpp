#include "FuzzSupport.h"

#include "state/CompressorPresets.h"

// Compressor presets: the reader and the processor agree; a refusal changes nothing; an accepted
// preset writes back as text that reads as the same values.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace harlune::fuzz;
    namespace preset = cadra::compressorpreset;
    auto& p = processor();
    const auto text = textOf (data, size);
    const Snapshot before (p);

    CompressorValues values {};
    const bool readable = preset::decode (text, preset::layoutRanges(), values);
    const bool applied = p.applyCompressorPresetText (text);
    require (readable == applied, "the reader and the processor disagree on a compressor preset");

    if (! applied)
    {
        require (Snapshot (p) == before, "a refused compressor preset changed the state");
        return 0;
    }

    CompressorValues again {};
    require (preset::decode (preset::toText (values), preset::layoutRanges(), again), "a written compressor preset is refused");
    require (again == values, "a compressor preset does not read back the same");
    return 0;
}

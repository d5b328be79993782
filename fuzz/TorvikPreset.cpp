#include "FuzzSupport.h"

#include "state/TorvikCompImport.h"

// Torvik Comp presets: a refusal converts to nothing; an accepted preset converts to a compressor
// preset that reads back as the same values.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace harlune::fuzz;
    namespace preset = cadra::compressorpreset;
    // The compressor as a fresh processor has it.
    static const auto current = []
    {
        CompressorValues values {};
        for (int i = 0; i < preset::numValues; ++i)
            values[(size_t) i] = processor().parameters.getRawParameterValue (preset::parameterIds()[i])->load();
        return values;
    }();

    const auto result = cadra::torvik::convert (textOf (data, size), current, preset::layoutRanges());
    if (! result.ok)
    {
        require (result.presetText.isEmpty(), "a refused Torvik preset gave a preset");
        return 0;
    }

    CompressorValues values {}, again {};
    require (preset::decode (result.presetText, preset::layoutRanges(), values), "a converted Torvik preset is refused");
    require (preset::decode (preset::toText (values), preset::layoutRanges(), again) && again == values,
             "a converted Torvik preset does not read back the same");
    return 0;
}

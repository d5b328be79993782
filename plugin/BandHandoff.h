// Whether a band's record changed since it was handed to the engines (every field's bits), plain and AVX.
// Included by AudioCallback.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "plugin/CallbackLanes.h"

namespace
{
// Every field's bits the same (padding aside); inlined into the AVX form, it compares 256 bits a step.
HARLUNE_INLINE bool sameBytesBody (const cadra::Band& a, const cadra::Band& b) noexcept { return cadra::sameFieldBits (a, b); }

bool sameBytesPlain (const cadra::Band& a, const cadra::Band& b) noexcept { return sameBytesBody (a, b); }


#if HARLUNE_AVX_LOOPS
HARLUNE_AVX bool sameBytesAvx (const cadra::Band& a, const cadra::Band& b) noexcept { return sameBytesBody (a, b); }

#endif

bool sameBytes (bool wide, const cadra::Band& a, const cadra::Band& b) noexcept
{
   #if HARLUNE_AVX_LOOPS
    if (wide)
        return sameBytesAvx (a, b);
   #endif
    juce::ignoreUnused (wide);
    return sameBytesPlain (a, b);
}
} // namespace

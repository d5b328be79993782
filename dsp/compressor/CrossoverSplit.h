// The crossover split in its plain lane form: one or two channels of the four-band network over a
// block, the definition the 256-bit and 512-bit splits (CrossoverSplitAvx.h, CrossoverSplitAvx512.h)
// reproduce bit for bit.
// Included by dsp/compressor/CompressorRender.cpp alone: its kernels keep internal linkage so that
// the compiler inlines them there as it always has.
#pragma once

#include "dsp/compressor/CompressorLanes.h"

namespace cadra
{
namespace
{
template <typename State, typename F>
void forEachSection (State& st, F&& f)
{
    BiquadState* sections[numSections] = { &st.lp[0][0], &st.lp[0][1], &st.hp[0][0], &st.hp[0][1], &st.ap2Band0,
                                           &st.lp[1][0], &st.lp[1][1], &st.hp[1][0], &st.hp[1][1], &st.ap3Band0,
                                           &st.ap3Band1, &st.lp[2][0], &st.lp[2][1], &st.hp[2][0], &st.hp[2][1] };
    for (int k = 0; k < numSections; ++k)
        f (k, *sections[k]);
}

// One or two channels of the split over a block; lanes are channels. Returns false when a state
// went non-finite, in which case the caller redoes the block with the checked steps.
template <typename V, typename Bank, typename Load, typename Store>
bool splitLanes (const Bank& bank, V (&s1)[numSections], V (&s2)[numSections], int count, Load&& load, Store&& store)
{
    auto coefficients = [] (const Biquad& f, V (&c)[5])
    {
        c[0] = V {} + f.b0;
        c[1] = V {} + f.b1;
        c[2] = V {} + f.b2;
        c[3] = V {} + f.a1;
        c[4] = V {} + f.a2;
    };
    V lp[3][5], hp[3][5], ap[3][5];
    for (int k = 0; k < 3; ++k)
    {
        coefficients (bank.lp[k], lp[k]);
        coefficients (bank.hp[k], hp[k]);
        coefficients (bank.ap[k], ap[k]);
    }

    for (int i = 0; i < count; ++i)
    {
        const V x = load (i);
        V b0 = tickUnchecked (tickUnchecked (x, lp[0], s1[lp0a], s2[lp0a]), lp[0], s1[lp0b], s2[lp0b]);
        V r = tickUnchecked (tickUnchecked (x, hp[0], s1[hp0a], s2[hp0a]), hp[0], s1[hp0b], s2[hp0b]);

        b0 = tickUnchecked (b0, ap[1], s1[ap1b0], s2[ap1b0]);
        V b1 = tickUnchecked (tickUnchecked (r, lp[1], s1[lp1a], s2[lp1a]), lp[1], s1[lp1b], s2[lp1b]);
        r = tickUnchecked (tickUnchecked (r, hp[1], s1[hp1a], s2[hp1a]), hp[1], s1[hp1b], s2[hp1b]);

        b0 = tickUnchecked (b0, ap[2], s1[ap2b0], s2[ap2b0]);
        b1 = tickUnchecked (b1, ap[2], s1[ap2b1], s2[ap2b1]);
        const V b2 = tickUnchecked (tickUnchecked (r, lp[2], s1[lp2a], s2[lp2a]), lp[2], s1[lp2b], s2[lp2b]);
        const V b3 = tickUnchecked (tickUnchecked (r, hp[2], s1[hp2a], s2[hp2a]), hp[2], s1[hp2b], s2[hp2b]);
        store (i, b0, b1, b2, b3);
    }

    for (int k = 0; k < numSections; ++k)
        if (! allFinite (s1[k]) || ! allFinite (s2[k]))
            return false;

    return true;
}
} // namespace
} // namespace cadra

// A gliding stereo band of one section over part of a period, both channels in one register.
// Included by DspEngineAudio.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/eq/RenderLanes.h"

namespace cadra
{
namespace
{
#if CADRA_HAS_SSE2
// A gliding stereo band of one section over [from, to) of a period: the same steps as tick() and the
// fade per sample, with the states held in registers. Nearly always both new states are finite (then
// so is their sum) and at least 1e-25 in magnitude in both lanes: then tick()'s masks keep them and y
// as they are, so only that test is paid and the recursion waits for no mask; otherwise the exact
// masks apply. A fade on its fixed point stays there, so it is no longer stepped. Returns the fade.
template <int Width>
double glidingPairSection (double (*rows)[Width], int from, int to, const double (*c)[2], double* state1,
                           double* state2, double fade, double c5) noexcept
{
    const auto b0 = _mm_load_pd (c[0]), b1 = _mm_load_pd (c[1]), b2 = _mm_load_pd (c[2]);
    const auto a1 = _mm_load_pd (c[3]), a2 = _mm_load_pd (c[4]);
    const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    const auto largest = _mm_set1_pd (1.7976931348623157e308);
    const auto tiny = _mm_set1_pd (1e-25);
    auto s1 = _mm_load_pd (state1), s2 = _mm_load_pd (state2);
    auto settled = fade + (1.0 - fade) * c5 == fade;
    auto f = _mm_set1_pd (fade);
    for (int i = from; i < to; ++i)
    {
        if (! settled)
        {
            const auto next = fade + (1.0 - fade) * c5;
            settled = next == fade;
            fade = next;
            f = _mm_set1_pd (fade);
        }
        const auto x = _mm_loadu_pd (rows[i]);
        auto y = _mm_add_pd (_mm_mul_pd (b0, x), s1);
        auto n1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, x), _mm_mul_pd (a1, y)), s2);
        auto n2 = _mm_sub_pd (_mm_mul_pd (b2, x), _mm_mul_pd (a2, y));
        const auto m1 = _mm_and_pd (n1, absMask), m2 = _mm_and_pd (n2, absMask);
        const auto likely = _mm_and_pd (_mm_cmple_pd (_mm_and_pd (_mm_add_pd (n1, n2), absMask), largest),
                                        _mm_cmpge_pd (_mm_min_pd (m1, m2), tiny));
        if (__builtin_expect (_mm_movemask_pd (likely) != 3, 0))
        {
            const auto finite = _mm_and_pd (_mm_cmple_pd (m1, largest), _mm_cmple_pd (m2, largest));
            n1 = _mm_and_pd (n1, _mm_and_pd (finite, _mm_cmpge_pd (m1, tiny)));
            n2 = _mm_and_pd (n2, _mm_and_pd (finite, _mm_cmpge_pd (m2, tiny)));
            y = _mm_and_pd (y, finite);
        }
        s1 = n1;
        s2 = n2;
        _mm_storeu_pd (rows[i], _mm_add_pd (x, _mm_mul_pd (_mm_sub_pd (y, x), f)));
    }
    _mm_store_pd (state1, s1);
    _mm_store_pd (state2, s2);
    return fade;
}
#endif
} // namespace
} // namespace cadra

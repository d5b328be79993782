// The bins' level statistics: partial sums of one band and of groups of bands, the loudest levels
// over the channels, in AVX and AVX-512 forms, and groupSumsOf, which picks one.
// Included by SpectralProcessor.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/spectral/FrameConstants.h"

namespace cadra
{
namespace
{
#if CADRA_SPECTRAL_AVX
// The level statistics' eight partial sums, p[j] += v[k + j] q[k + j] (times t[k + j] when tilted) for
// the blocks of eight bins from ... to-1 (from a multiple of eight): each partial sum is one lane, so
// every lane performs the scalar loop's products and sums in its order.
template <bool tilt>
__attribute__ ((target ("avx"))) void partialSumsWide (double* p, const double* v, const double* q, const double* t,
                                                        int from, int to) noexcept
{
    __m256d low = _mm256_loadu_pd (p), high = _mm256_loadu_pd (p + 4);
    for (int k = from; k < to; k += 8)
    {
        __m256d a = _mm256_mul_pd (_mm256_loadu_pd (v + k), _mm256_loadu_pd (q + k));
        __m256d b = _mm256_mul_pd (_mm256_loadu_pd (v + k + 4), _mm256_loadu_pd (q + k + 4));
        if (tilt)
        {
            a = _mm256_mul_pd (a, _mm256_loadu_pd (t + k));
            b = _mm256_mul_pd (b, _mm256_loadu_pd (t + k + 4));
        }
        low = _mm256_add_pd (low, a);
        high = _mm256_add_pd (high, b);
    }
    _mm256_storeu_pd (p, low);
    _mm256_storeu_pd (p + 4, high);
    _mm256_zeroupper();
}

template <bool tilt>
__attribute__ ((target ("avx512f"))) void partialSumsWidest (double* p, const double* v, const double* q, const double* t,
                                                              int from, int to) noexcept
{
    __m512d sum = _mm512_loadu_pd (p);
    for (int k = from; k < to; k += 8)
    {
        __m512d a = _mm512_mul_pd (_mm512_loadu_pd (v + k), _mm512_loadu_pd (q + k));
        if (tilt)
            a = _mm512_mul_pd (a, _mm512_loadu_pd (t + k));
        sum = _mm512_add_pd (sum, a);
    }
    _mm512_storeu_pd (p, sum);
    _mm256_zeroupper();
}

#endif

#if CADRA_SPECTRAL_AVX
#include "dsp/core/WideIntrinsicsBegin.h"
// levels[k] = max (levels[k], |x[k]|^2) for the bins from ... on, four per register (each square as
// re re + im im); returns where it stopped. Bins k and k + 2, k + 1 and k + 3 come in as two registers,
// whose squares interleave into the real and imaginary parts of the four bins in order.
__attribute__ ((target ("avx"))) int loudestSquaresWide (double* levels, const Complex* x, int from, int to) noexcept
{
    const auto* const d = reinterpret_cast<const double*> (x);
    int k = from;
    for (; k + 4 <= to; k += 4)
    {
        const double* const p = d + 2 * k;
        const __m256d even = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (p)), _mm_loadu_pd (p + 4), 1);    // bins k, k + 2
        const __m256d odd = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (p + 2)), _mm_loadu_pd (p + 6), 1); // bins k + 1, k + 3
        const __m256d evenSquared = _mm256_mul_pd (even, even), oddSquared = _mm256_mul_pd (odd, odd);
        const __m256d squares = _mm256_add_pd (_mm256_unpacklo_pd (evenSquared, oddSquared), _mm256_unpackhi_pd (evenSquared, oddSquared));
        _mm256_storeu_pd (levels + k, _mm256_max_pd (squares, _mm256_loadu_pd (levels + k)));
    }
    _mm256_zeroupper();
    return k;
}

// The shared levels of the channels given in one pass for the bins from ... on, four per register:
// levels[k] = max over the channels of |x[k]|^2, times scale[k]. Each square is loudestSquaresWide's;
// the squares are never NaN and never -0, so their largest is the number the pass per channel leaves
// (over levels cleared to 0), and the product is scaleRowWide's. Returns where it stopped.
__attribute__ ((target ("avx"), always_inline)) inline __m256d squaresAt (const Complex* x, int k) noexcept
{
    const double* const p = reinterpret_cast<const double*> (x) + 2 * k;
    const __m256d even = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (p)), _mm_loadu_pd (p + 4), 1);
    const __m256d odd = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (p + 2)), _mm_loadu_pd (p + 6), 1);
    const __m256d evenSquared = _mm256_mul_pd (even, even), oddSquared = _mm256_mul_pd (odd, odd);
    return _mm256_add_pd (_mm256_unpacklo_pd (evenSquared, oddSquared), _mm256_unpackhi_pd (evenSquared, oddSquared));
}

__attribute__ ((target ("avx"))) int loudestLevelsWide (double* levels, const Complex* const* spectra, int count,
                                                         const double* scale, int from, int to) noexcept
{
    int k = from;
    for (; k + 4 <= to; k += 4)
    {
        __m256d loudest = squaresAt (spectra[0], k);
        for (int j = 1; j < count; ++j)
            loudest = _mm256_max_pd (squaresAt (spectra[j], k), loudest);
        _mm256_storeu_pd (levels + k, _mm256_mul_pd (loudest, _mm256_loadu_pd (scale + k)));
    }
    _mm256_zeroupper();
    return k;
}

// loudestSquaresWide with eight bins per register.
__attribute__ ((target ("avx512f"))) int loudestSquaresWidest (double* levels, const Complex* x, int from, int to) noexcept
{
    const auto* const d = reinterpret_cast<const double*> (x);
    const __m512i reals = _mm512_setr_epi64 (0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i imags = _mm512_setr_epi64 (1, 3, 5, 7, 9, 11, 13, 15);
    int k = from;
    for (; k + 8 <= to; k += 8)
    {
        const __m512d a = _mm512_loadu_pd (d + 2 * k), b = _mm512_loadu_pd (d + 2 * k + 8);
        const __m512d aa = _mm512_mul_pd (a, a), bb = _mm512_mul_pd (b, b);
        const __m512d squares = _mm512_add_pd (_mm512_permutex2var_pd (aa, reals, bb), _mm512_permutex2var_pd (aa, imags, bb));
        _mm512_storeu_pd (levels + k, _mm512_max_pd (squares, _mm512_loadu_pd (levels + k)));
    }
    _mm256_zeroupper();
    return k;
}

#include "dsp/core/WideIntrinsicsEnd.h"
#endif

#if CADRA_SPECTRAL_AVX
// The level statistics of up to four bands with the same tilt over the same levels q at once: band
// b's eight partial sums p[b] gain v[b][k] q[k] (times t[k] when tilted) for the blocks of eight
// bins from ... to-1. Each band's sums see the same products in the same order as partialSumsWide;
// the bands only share the loop, so their additions overlap.
template <int count, bool tilt>
__attribute__ ((target ("avx512f"))) void groupSumsWidest (double (*p)[8], const double* const* v, const double* t,
                                                            const double* q, int from, int to) noexcept
{
    __m512d sum[count];
    for (int b = 0; b < count; ++b)
        sum[b] = _mm512_loadu_pd (p[b]);
    for (int k = from; k < to; k += 8)
    {
        const __m512d level = _mm512_loadu_pd (q + k);
        const __m512d weight = tilt ? _mm512_loadu_pd (t + k) : level;
        for (int b = 0; b < count; ++b)
        {
            __m512d term = _mm512_mul_pd (_mm512_loadu_pd (v[b] + k), level);
            if (tilt)
                term = _mm512_mul_pd (term, weight);
            sum[b] = _mm512_add_pd (sum[b], term);
        }
    }
    for (int b = 0; b < count; ++b)
        _mm512_storeu_pd (p[b], sum[b]);
    _mm256_zeroupper();
}

template <int count, bool tilt>
__attribute__ ((target ("avx"))) void groupSumsWide (double (*p)[8], const double* const* v, const double* t,
                                                      const double* q, int from, int to) noexcept
{
    __m256d low[count], high[count];
    for (int b = 0; b < count; ++b)
    {
        low[b] = _mm256_loadu_pd (p[b]);
        high[b] = _mm256_loadu_pd (p[b] + 4);
    }
    for (int k = from; k < to; k += 8)
    {
        const __m256d levelLow = _mm256_loadu_pd (q + k), levelHigh = _mm256_loadu_pd (q + k + 4);
        const __m256d weightLow = tilt ? _mm256_loadu_pd (t + k) : levelLow;
        const __m256d weightHigh = tilt ? _mm256_loadu_pd (t + k + 4) : levelHigh;
        for (int b = 0; b < count; ++b)
        {
            __m256d a = _mm256_mul_pd (_mm256_loadu_pd (v[b] + k), levelLow);
            __m256d c = _mm256_mul_pd (_mm256_loadu_pd (v[b] + k + 4), levelHigh);
            if (tilt)
            {
                a = _mm256_mul_pd (a, weightLow);
                c = _mm256_mul_pd (c, weightHigh);
            }
            low[b] = _mm256_add_pd (low[b], a);
            high[b] = _mm256_add_pd (high[b], c);
        }
    }
    for (int b = 0; b < count; ++b)
    {
        _mm256_storeu_pd (p[b], low[b]);
        _mm256_storeu_pd (p[b] + 4, high[b]);
    }
    _mm256_zeroupper();
}

// groupSumsWide (untilted) for a group whose shared levels are still to be taken: each block of eight
// bins first writes its levels as loudestLevelsWide would (the same squares, maxima and scaling) and
// then sums them from the registers. The levels' arithmetic thus runs while the group's weights stream
// in from memory, which bounds the sums, instead of in a pass of its own.
template <int count>
__attribute__ ((target ("avx"))) void levelsGroupSumsWide (double (*p)[8], const double* const* v, double* levels,
                                                            const Complex* const* spectra, int channels, const double* scale,
                                                            int from, int to) noexcept
{
    __m256d low[count], high[count];
    for (int b = 0; b < count; ++b)
    {
        low[b] = _mm256_loadu_pd (p[b]);
        high[b] = _mm256_loadu_pd (p[b] + 4);
    }
    for (int k = from; k < to; k += 8)
    {
        __m256d loudestLow = squaresAt (spectra[0], k), loudestHigh = squaresAt (spectra[0], k + 4);
        for (int j = 1; j < channels; ++j)
        {
            loudestLow = _mm256_max_pd (squaresAt (spectra[j], k), loudestLow);
            loudestHigh = _mm256_max_pd (squaresAt (spectra[j], k + 4), loudestHigh);
        }
        const __m256d levelLow = _mm256_mul_pd (loudestLow, _mm256_loadu_pd (scale + k));
        const __m256d levelHigh = _mm256_mul_pd (loudestHigh, _mm256_loadu_pd (scale + k + 4));
        _mm256_storeu_pd (levels + k, levelLow);
        _mm256_storeu_pd (levels + k + 4, levelHigh);
        for (int b = 0; b < count; ++b)
        {
            low[b] = _mm256_add_pd (low[b], _mm256_mul_pd (_mm256_loadu_pd (v[b] + k), levelLow));
            high[b] = _mm256_add_pd (high[b], _mm256_mul_pd (_mm256_loadu_pd (v[b] + k + 4), levelHigh));
        }
    }
    for (int b = 0; b < count; ++b)
    {
        _mm256_storeu_pd (p[b], low[b]);
        _mm256_storeu_pd (p[b] + 4, high[b]);
    }
    _mm256_zeroupper();
}

void levelsGroupSumsOf (int count, double (*p)[8], const double* const* v, double* levels, const Complex* const* spectra,
                        int channels, const double* scale, int from, int to) noexcept
{
    switch (count)
    {
        case 2: levelsGroupSumsWide<2> (p, v, levels, spectra, channels, scale, from, to); return;
        case 3: levelsGroupSumsWide<3> (p, v, levels, spectra, channels, scale, from, to); return;
        case 4: levelsGroupSumsWide<4> (p, v, levels, spectra, channels, scale, from, to); return;
        case 5: levelsGroupSumsWide<5> (p, v, levels, spectra, channels, scale, from, to); return;
        default: levelsGroupSumsWide<6> (p, v, levels, spectra, channels, scale, from, to); return;
    }
}

template <int count>
void groupSums (bool widest, bool tilt, double (*p)[8], const double* const* v, const double* t, const double* q, int from,
                int to) noexcept
{
    if (widest)
        tilt ? groupSumsWidest<count, true> (p, v, t, q, from, to) : groupSumsWidest<count, false> (p, v, t, q, from, to);
    else
        tilt ? groupSumsWide<count, true> (p, v, t, q, from, to) : groupSumsWide<count, false> (p, v, t, q, from, to);
}

// Up to eight bands in one pass with the 512-bit kernel (its 32 registers hold eight sums), up to six
// with the 256-bit one (twelve sums and the two level registers in its sixteen), four when tilted
// (the tilt takes two more).
constexpr int groupMost (bool widest, bool tilt = false) noexcept { return widest ? 8 : (tilt ? 4 : 6); }

void groupSumsOf (int count, bool widest, bool tilt, double (*p)[8], const double* const* v, const double* t,
                  const double* q, int from, int to) noexcept
{
    if (widest && count > 4)
    {
        switch (count)
        {
            case 5: tilt ? groupSumsWidest<5, true> (p, v, t, q, from, to) : groupSumsWidest<5, false> (p, v, t, q, from, to); return;
            case 6: tilt ? groupSumsWidest<6, true> (p, v, t, q, from, to) : groupSumsWidest<6, false> (p, v, t, q, from, to); return;
            case 7: tilt ? groupSumsWidest<7, true> (p, v, t, q, from, to) : groupSumsWidest<7, false> (p, v, t, q, from, to); return;
            default: tilt ? groupSumsWidest<8, true> (p, v, t, q, from, to) : groupSumsWidest<8, false> (p, v, t, q, from, to); return;
        }
    }
    if (! widest && ! tilt && count > 4)
    {
        count == 5 ? groupSumsWide<5, false> (p, v, t, q, from, to) : groupSumsWide<6, false> (p, v, t, q, from, to);
        return;
    }
    switch (count)
    {
        case 2: groupSums<2> (widest, tilt, p, v, t, q, from, to); return;
        case 3: groupSums<3> (widest, tilt, p, v, t, q, from, to); return;
        default: groupSums<4> (widest, tilt, p, v, t, q, from, to); return;
    }
}
#endif
} // namespace
} // namespace cadra

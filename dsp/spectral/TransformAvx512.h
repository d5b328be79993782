// The spectral engine's FFT on 512-bit registers (AVX-512F): spans of every size, a frame's load from the
// input ring into the transform; the plain and AVX forms are in Transform.h.
// Included by SpectralProcessor.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/spectral/BandBins.h"
#include "dsp/spectral/FrameConstants.h"

namespace cadra
{
namespace
{
#if CADRA_SPECTRAL_AVX
#include "dsp/core/WideIntrinsicsBegin.h"
// The 512-bit forms: four butterflies per register. Without an add-subtract instruction the complex
// product adds the negated product in its real lanes, which is the same number as subtracting it.
__attribute__ ((target ("avx512f"))) inline __m512d complexProduct512 (__m512d y, __m512d tw) noexcept
{
    const __m512d wr = _mm512_movedup_pd (tw);
    const __m512d wi = _mm512_permute_pd (tw, 0xff);
    const __m512d crossed = _mm512_mul_pd (_mm512_permute_pd (y, 0x55), wi); // yi wi, yr wi
    const __m512i realSign = _mm512_set_epi64 (0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN);
    return _mm512_add_pd (_mm512_mul_pd (y, wr), _mm512_castsi512_pd (_mm512_xor_si512 (_mm512_castpd_si512 (crossed), realSign)));
}

// The same product with the twiddles given as (wr, wr) and (-wi, wi): y wr + swapped y (-wi, wi).
__attribute__ ((target ("avx512f"))) inline __m512d complexProductSplit (__m512d y, __m512d wr, __m512d wi) noexcept
{
    return _mm512_add_pd (_mm512_mul_pd (y, wr), _mm512_mul_pd (_mm512_permute_pd (y, 0x55), wi));
}

// Twiddles of one span in butterfly order, whole and split for the 512-bit product.
struct SpanTwiddles
{
    const Complex* whole;
    const Complex* real; // (wr, wr)
    const Complex* imag; // (-wi, wi)
};

// spanPair for the groups of 2 span values starting at x, x + 2 span, ... (count of them), butterfly
// indices k0 ... k1-1 of each, four indices per register (span at least 8).
__attribute__ ((target ("avx512f"))) void spanPairWidest (Complex* x, std::uint64_t span, SpanTwiddles ws, SpanTwiddles w2s,
                                                           std::uint64_t k0, std::uint64_t k1, std::uint64_t groups) noexcept
{
    const auto q = span / 2;
    const auto* const r1 = reinterpret_cast<const double*> (ws.real);
    const auto* const i1 = reinterpret_cast<const double*> (ws.imag);
    const auto* const r2 = reinterpret_cast<const double*> (w2s.real);
    const auto* const i2 = reinterpret_cast<const double*> (w2s.imag);
    for (std::uint64_t g = 0; g < groups; ++g)
    {
        auto* const d = reinterpret_cast<double*> (x + g * 2 * span);
        auto k = k0;
        for (; k + 4 <= k1; k += 4)
        {
            double* const p0 = d + 2 * k;
            double* const p1 = d + 2 * (k + q);
            double* const p2 = d + 2 * (k + span);
            double* const p3 = d + 2 * (k + span + q);
            const __m512d wr = _mm512_loadu_pd (r1 + 2 * k), wi = _mm512_loadu_pd (i1 + 2 * k);
            const __m512d a0 = _mm512_loadu_pd (p0), a1 = _mm512_loadu_pd (p1);
            const __m512d a2 = _mm512_loadu_pd (p2), a3 = _mm512_loadu_pd (p3);
            const __m512d m1 = complexProductSplit (a1, wr, wi);
            const __m512d m3 = complexProductSplit (a3, wr, wi);
            const __m512d b0 = _mm512_add_pd (a0, m1), b1 = _mm512_sub_pd (a0, m1);
            const __m512d b2 = _mm512_add_pd (a2, m3), b3 = _mm512_sub_pd (a2, m3);
            const __m512d n2 = complexProductSplit (b2, _mm512_loadu_pd (r2 + 2 * k), _mm512_loadu_pd (i2 + 2 * k));
            const __m512d n3 = complexProductSplit (b3, _mm512_loadu_pd (r2 + 2 * (k + q)), _mm512_loadu_pd (i2 + 2 * (k + q)));
            _mm512_storeu_pd (p0, _mm512_add_pd (b0, n2));
            _mm512_storeu_pd (p2, _mm512_sub_pd (b0, n2));
            _mm512_storeu_pd (p1, _mm512_add_pd (b1, n3));
            _mm512_storeu_pd (p3, _mm512_sub_pd (b1, n3));
        }
        if (k < k1)
        {
            _mm256_zeroupper();
            spanPairWide (x + g * 2 * span, span, ws.whole, w2s.whole, k, k1);
        }
    }
    _mm256_zeroupper();
}

// One butterfly on four pairs: a + w b and a - w b, with the twiddles split as (wr, wr) and (-wi, wi).
__attribute__ ((target ("avx512f"))) inline void butterflySplit (__m512d& a, __m512d& b, const Complex* re, const Complex* im) noexcept
{
    const __m512d p = complexProductSplit (b, _mm512_loadu_pd (reinterpret_cast<const double*> (re)),
                                           _mm512_loadu_pd (reinterpret_cast<const double*> (im)));
    const __m512d top = _mm512_add_pd (a, p);
    b = _mm512_sub_pd (a, p);
    a = top;
}

// Spans 2 to 32 of the transform on one block of 32 values held in eight registers (register r holds
// values 4 r ... 4 r + 3): the butterflies of each span after those of the span before, each as the
// span-by-span order computes it. whole holds the span twiddles (entry half - 1 + k), re and im the
// same split for the 512-bit product.
__attribute__ ((target ("avx512f"))) inline void fiveSpansBlock (__m512d (&v)[8], __m512d t2, __m512d t4, const Complex* re,
                                                                  const Complex* im) noexcept
{
    const __m512i firsts = _mm512_setr_epi64 (0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i seconds = _mm512_setr_epi64 (2, 3, 10, 11, 6, 7, 14, 15);
    // Spans 2 and 4 inside each pair of registers, as firstSpansWidest computes them.
    for (int r = 0; r < 8; r += 2)
    {
        const __m512d tops = _mm512_shuffle_f64x2 (v[r], v[r + 1], 0x88);
        const __m512d bottoms = _mm512_shuffle_f64x2 (v[r], v[r + 1], 0xdd);
        const __m512d p2 = complexProduct512 (bottoms, t2);
        const __m512d sums = _mm512_add_pd (tops, p2);
        const __m512d diffs = _mm512_sub_pd (tops, p2);
        const __m512d a = _mm512_permutex2var_pd (sums, firsts, diffs);
        const __m512d b = _mm512_permutex2var_pd (sums, seconds, diffs);
        const __m512d p4 = complexProduct512 (b, t4);
        const __m512d low = _mm512_add_pd (a, p4);
        const __m512d high = _mm512_sub_pd (a, p4);
        v[r] = _mm512_shuffle_f64x2 (low, high, 0x44);
        v[r + 1] = _mm512_shuffle_f64x2 (low, high, 0xee);
    }
    // Span 8 pairs neighbouring registers, span 16 registers two apart, span 32 four apart.
    for (int r = 0; r < 8; r += 2)
        butterflySplit (v[r], v[r + 1], re + 3, im + 3);
    for (int r = 0; r < 8; r += 4)
    {
        butterflySplit (v[r], v[r + 2], re + 7, im + 7);
        butterflySplit (v[r + 1], v[r + 3], re + 11, im + 11);
    }
    for (int r = 0; r < 4; ++r)
        butterflySplit (v[r], v[r + 4], re + 15 + 4 * r, im + 15 + 4 * r);
}

__attribute__ ((target ("avx512f"))) inline __m512d spanTwo (const Complex* whole) noexcept
{
    const Complex w2 = whole[0];
    return _mm512_setr_pd (w2.real(), w2.imag(), w2.real(), w2.imag(), w2.real(), w2.imag(), w2.real(), w2.imag());
}

__attribute__ ((target ("avx512f"))) inline __m512d spanFour (const Complex* whole) noexcept
{
    return _mm512_broadcast_f64x4 (_mm256_loadu_pd (reinterpret_cast<const double*> (whole + 1)));
}

// fiveSpansBlock on the blocks of 32 values from ... to-1: three passes over memory for the whole
// transform instead of five, with the same bits.
__attribute__ ((target ("avx512f"))) void fiveSpansWidest (Complex* x, std::uint64_t from, std::uint64_t to, const Complex* whole,
                                                            const Complex* re, const Complex* im, BellSlices* side) noexcept
{
    auto* const d = reinterpret_cast<double*> (x);
    const __m512d t2 = spanTwo (whole), t4 = spanFour (whole);
    for (auto g = from; g < to; g += 32)
    {
        double* const p = d + 2 * g;
        __m512d v[8];
        for (int r = 0; r < 8; ++r)
            v[r] = _mm512_loadu_pd (p + 8 * r);
        fiveSpansBlock (v, t2, t4, re, im);
        for (int r = 0; r < 8; ++r)
            _mm512_storeu_pd (p + 8 * r, v[r]);
        bellSlice (side);
    }
    _mm256_zeroupper();
}

// The same for the half-size transform of a frame taken straight from the input ring, so the frame
// is not first written out in bit-reversed order: block g holds the sample pairs 2 m + 64 j of the
// frame, m = reverse10 (g) below 32, j the 5-bit reverse of the slot within the block, which puts
// register r's four pairs at 2 m + 64 reverse3 (r) in the frame's quarters 0, 2, 1 and 3.
// quarters[Q] points at sample 512 Q of the frame in the ring (the four never cross its end, as
// frames start on a hop), slotWindow holds the window in the slots' order. Each value is the
// clamped sample times its window weight, as the load computes it.
__attribute__ ((target ("avx512f"))) void fiveSpansLoadedWidest (Complex* x, std::uint64_t from, std::uint64_t to,
                                                                  const double* const* quarters, const double* slotWindow,
                                                                  const std::uint32_t* bitReversal, const Complex* whole,
                                                                  const Complex* re, const Complex* im, BellSlices* side) noexcept
{
    auto* const d = reinterpret_cast<double*> (x);
    const __m512d t2 = spanTwo (whole), t4 = spanFour (whole);
    const __m512d low = _mm512_set1_pd (-1e12), high = _mm512_set1_pd (1e12);
    constexpr int reverse3[8] { 0, 4, 2, 6, 1, 5, 3, 7 };
    for (auto g = from; g < to; g += 32)
    {
        const auto first = 2 * (std::size_t) bitReversal[2 * g]; // 2 m
        double* const p = d + 2 * g;
        __m512d v[8];
        for (int r = 0; r < 8; ++r)
        {
            const auto at = first + 64 * (std::size_t) reverse3[r];
            __m512d pairs = _mm512_castpd128_pd512 (_mm_loadu_pd (quarters[0] + at));
            pairs = _mm512_castps_pd (_mm512_insertf32x4 (_mm512_castpd_ps (pairs), _mm_castpd_ps (_mm_loadu_pd (quarters[2] + at)), 1));
            pairs = _mm512_castps_pd (_mm512_insertf32x4 (_mm512_castpd_ps (pairs), _mm_castpd_ps (_mm_loadu_pd (quarters[1] + at)), 2));
            pairs = _mm512_castps_pd (_mm512_insertf32x4 (_mm512_castpd_ps (pairs), _mm_castpd_ps (_mm_loadu_pd (quarters[3] + at)), 3));
            v[r] = _mm512_mul_pd (_mm512_min_pd (_mm512_max_pd (pairs, low), high), _mm512_loadu_pd (slotWindow + 2 * g + 8 * r));
        }
        fiveSpansBlock (v, t2, t4, re, im);
        for (int r = 0; r < 8; ++r)
            _mm512_storeu_pd (p + 8 * r, v[r]);
        bellSlice (side);
    }
    _mm256_zeroupper();
}

// fiveSpansWidest for an inverse whose input x holds the values in their own order: block g of out
// takes positions m + 32 j, m = reverse10 (g) below 32, j the 5-bit reverse of the slot within the
// block, which puts register r's four values at m + 32 reverse3 (r) + 0, 512, 256 and 768.
__attribute__ ((target ("avx512f"))) void fiveSpansGatheredWidest (Complex* out, std::uint64_t from, std::uint64_t to, const Complex* x,
                                                                    const std::uint32_t* bitReversal, const Complex* whole,
                                                                    const Complex* re, const Complex* im) noexcept
{
    auto* const d = reinterpret_cast<double*> (out);
    const auto* const in = reinterpret_cast<const double*> (x);
    const __m512d t2 = spanTwo (whole), t4 = spanFour (whole);
    constexpr int reverse3[8] { 0, 4, 2, 6, 1, 5, 3, 7 };
    for (auto g = from; g < to; g += 32)
    {
        const auto first = (std::size_t) bitReversal[2 * g];
        __m512d v[8];
        for (int r = 0; r < 8; ++r)
        {
            const double* const at = in + 2 * (first + 32 * (std::size_t) reverse3[r]);
            __m512d values = _mm512_castpd128_pd512 (_mm_loadu_pd (at));
            values = _mm512_castps_pd (_mm512_insertf32x4 (_mm512_castpd_ps (values), _mm_castpd_ps (_mm_loadu_pd (at + 2 * 512)), 1));
            values = _mm512_castps_pd (_mm512_insertf32x4 (_mm512_castpd_ps (values), _mm_castpd_ps (_mm_loadu_pd (at + 2 * 256)), 2));
            v[r] = _mm512_castps_pd (_mm512_insertf32x4 (_mm512_castpd_ps (values), _mm_castpd_ps (_mm_loadu_pd (at + 2 * 768)), 3));
        }
        fiveSpansBlock (v, t2, t4, re, im);
        double* const p = d + 2 * g;
        for (int r = 0; r < 8; ++r)
            _mm512_storeu_pd (p + 8 * r, v[r]);
    }
    _mm256_zeroupper();
}

// Spans 64, 128 and 256 on the groups of 256 values starting at x, x + 256, ... (count of them): for
// four neighbouring butterfly indices k, the eight values k + 32 j in eight registers, each span's
// butterflies after the span before as in fiveSpansWidest.
__attribute__ ((target ("avx512f"))) void threeSpansWidest (Complex* x, std::uint64_t groups, const Complex* re,
                                                             const Complex* im, BellSlices* side) noexcept
{
    auto* const d = reinterpret_cast<double*> (x);
    for (std::uint64_t g = 0; g < groups; ++g)
        for (int k = 0; k < 32; k += 4)
        {
            double* const p = d + 2 * (g * 256 + (std::uint64_t) k);
            __m512d v[8];
            for (int j = 0; j < 8; ++j)
                v[j] = _mm512_loadu_pd (p + 64 * j);
            for (int j = 0; j < 8; j += 2)
                butterflySplit (v[j], v[j + 1], re + 31 + k, im + 31 + k);
            for (int j = 0; j < 8; j += 4)
            {
                butterflySplit (v[j], v[j + 2], re + 63 + k, im + 63 + k);
                butterflySplit (v[j + 1], v[j + 3], re + 95 + k, im + 95 + k);
            }
            for (int j = 0; j < 4; ++j)
                butterflySplit (v[j], v[j + 4], re + 127 + k + 32 * j, im + 127 + k + 32 * j);
            for (int j = 0; j < 8; ++j)
                _mm512_storeu_pd (p + 64 * j, v[j]);
            bellSlice (side);
        }
    _mm256_zeroupper();
}

// v with the signs of the lanes set in flip turned.
__attribute__ ((target ("avx512f"))) inline __m512d signsFlipped (__m512d v, __m512i flip) noexcept
{
    return _mm512_castsi512_pd (_mm512_xor_si512 (_mm512_castpd_si512 (v), flip));
}

// Spans 512 and 1024 of the half-size transform (spanPairWidest on its one group), butterfly indices
// k0 ... k1-1 (multiples of four), with the twiddles of each step side by side in one stream (see
// Impl::lastSpanTwiddles): the four values of a step lie 4 KB apart, and twiddle tables read at
// the same distances would crowd the same cache sets. The inverse flips the signs of the imaginary
// twiddles, which conjugates them exactly.
__attribute__ ((target ("avx512f"))) void lastSpansWidest (Complex* x, const double* table, bool inverse, std::uint64_t k0,
                                                            std::uint64_t k1) noexcept
{
    constexpr std::uint64_t span = 512, q = 256;
    auto* const d = reinterpret_cast<double*> (x);
    const __m512i flip = _mm512_set1_epi64 (inverse ? INT64_MIN : 0);
    for (auto k = k0; k < k1; k += 4)
    {
        const double* const t = table + (k / 4) * 48;
        double* const p0 = d + 2 * k;
        double* const p1 = d + 2 * (k + q);
        double* const p2 = d + 2 * (k + span);
        double* const p3 = d + 2 * (k + span + q);
        const __m512d wr = _mm512_load_pd (t), wi = signsFlipped (_mm512_load_pd (t + 8), flip);
        const __m512d a0 = _mm512_loadu_pd (p0), a1 = _mm512_loadu_pd (p1);
        const __m512d a2 = _mm512_loadu_pd (p2), a3 = _mm512_loadu_pd (p3);
        const __m512d m1 = complexProductSplit (a1, wr, wi);
        const __m512d m3 = complexProductSplit (a3, wr, wi);
        const __m512d b0 = _mm512_add_pd (a0, m1), b1 = _mm512_sub_pd (a0, m1);
        const __m512d b2 = _mm512_add_pd (a2, m3), b3 = _mm512_sub_pd (a2, m3);
        const __m512d n2 = complexProductSplit (b2, _mm512_load_pd (t + 16), signsFlipped (_mm512_load_pd (t + 24), flip));
        const __m512d n3 = complexProductSplit (b3, _mm512_load_pd (t + 32), signsFlipped (_mm512_load_pd (t + 40), flip));
        _mm512_storeu_pd (p0, _mm512_add_pd (b0, n2));
        _mm512_storeu_pd (p2, _mm512_sub_pd (b0, n2));
        _mm512_storeu_pd (p1, _mm512_add_pd (b1, n3));
        _mm512_storeu_pd (p3, _mm512_sub_pd (b1, n3));
    }
    _mm256_zeroupper();
}

// firstSpans on two groups of four values per step (from and to multiples of eight apart).
__attribute__ ((target ("avx512f"))) void firstSpansWidest (Complex* x, std::uint64_t from, std::uint64_t to, Complex w2,
                                                             const Complex* w4) noexcept
{
    auto* const d = reinterpret_cast<double*> (x);
    const __m512d t2 = _mm512_setr_pd (w2.real(), w2.imag(), w2.real(), w2.imag(), w2.real(), w2.imag(), w2.real(), w2.imag());
    const __m512d t4 = _mm512_broadcast_f64x4 (_mm256_loadu_pd (reinterpret_cast<const double*> (w4)));
    const __m512i firsts = _mm512_setr_epi64 (0, 1, 8, 9, 4, 5, 12, 13);  // y0 y1 y4 y5
    const __m512i seconds = _mm512_setr_epi64 (2, 3, 10, 11, 6, 7, 14, 15); // y2 y3 y6 y7
    auto g = from;
    for (; g + 8 <= to; g += 8)
    {
        const __m512d v0 = _mm512_loadu_pd (d + 2 * g);     // x0 x1 x2 x3
        const __m512d v1 = _mm512_loadu_pd (d + 2 * g + 8); // x4 x5 x6 x7
        const __m512d tops = _mm512_shuffle_f64x2 (v0, v1, 0x88);    // x0 x2 x4 x6
        const __m512d bottoms = _mm512_shuffle_f64x2 (v0, v1, 0xdd); // x1 x3 x5 x7
        const __m512d p2 = complexProduct512 (bottoms, t2);
        const __m512d sums = _mm512_add_pd (tops, p2);  // y0 y2 y4 y6
        const __m512d diffs = _mm512_sub_pd (tops, p2); // y1 y3 y5 y7
        const __m512d a = _mm512_permutex2var_pd (sums, firsts, diffs);
        const __m512d b = _mm512_permutex2var_pd (sums, seconds, diffs);
        const __m512d p4 = complexProduct512 (b, t4);
        const __m512d low = _mm512_add_pd (a, p4);  // z0 z1 z4 z5
        const __m512d high = _mm512_sub_pd (a, p4); // z2 z3 z6 z7
        _mm512_storeu_pd (d + 2 * g, _mm512_shuffle_f64x2 (low, high, 0x44));     // z0 z1 z2 z3
        _mm512_storeu_pd (d + 2 * g + 8, _mm512_shuffle_f64x2 (low, high, 0xee)); // z4 z5 z6 z7
    }
    _mm256_zeroupper();
    if (g < to)
        firstSpansWide (x, g, to, w2, w4);
}

// v with the signs of its imaginary (odd) lanes flipped.
__attribute__ ((target ("avx512f"))) inline __m512d flipImag512 (__m512d v) noexcept
{
    const __m512i imagSign = _mm512_set_epi64 (INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0);
    return _mm512_castsi512_pd (_mm512_xor_si512 (_mm512_castpd_si512 (v), imagSign));
}

// Impl::loadPairs for the first samples of a run, four pairs per register (the same clamp and
// product per sample); returns how many it took.
__attribute__ ((target ("avx512f"))) int loadPairsWidest (const double* ring, const double* window, const std::uint32_t* slots,
                                                           int count, double* out) noexcept
{
    const __m512d low = _mm512_set1_pd (-1e12), high = _mm512_set1_pd (1e12);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m512d x = _mm512_min_pd (_mm512_max_pd (_mm512_loadu_pd (ring + i), low), high);
        const __m512d y = _mm512_mul_pd (x, _mm512_loadu_pd (window + i));
        _mm_storeu_pd (out + 2 * (std::size_t) slots[i], _mm512_castpd512_pd128 (y));
        _mm_storeu_pd (out + 2 * (std::size_t) slots[i + 2], _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (y), 1)));
        _mm_storeu_pd (out + 2 * (std::size_t) slots[i + 4], _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (y), 2)));
        _mm_storeu_pd (out + 2 * (std::size_t) slots[i + 6], _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (y), 3)));
    }
    _mm256_zeroupper();
    return i;
}
#include "dsp/core/WideIntrinsicsEnd.h"
#endif
} // namespace
} // namespace cadra

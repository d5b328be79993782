// The spectral engine's FFT: the plain butterflies and spans and their AVX forms (two butterflies per
// 256-bit register), the reference the 512-bit forms in TransformAvx512.h match bit for bit.
// Included by SpectralProcessor.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/spectral/FrameConstants.h"

namespace cadra
{
namespace
{
// Butterflies k0 ... k1-1 of one group of the transform: top[k] with top[k + half], twiddle w[k].
void butterflyRun (Complex* top, std::uint64_t half, const Complex* w, std::uint64_t k0, std::uint64_t k1) noexcept
{
    for (auto k = k0; k < k1; ++k)
        DoubleFFT::butterfly (top[k], top[k + half], w[k]);
}


#if CADRA_SPECTRAL_AVX
// The same, two butterflies per register: the same products, sums and differences in the same
// order (no fused multiply-add), so the bits are those of the run above.
__attribute__ ((target ("avx"))) void butterflyRunWide (Complex* top, std::uint64_t half, const Complex* w,
                                                         std::uint64_t k0, std::uint64_t k1) noexcept
{
    auto* const a = reinterpret_cast<double*> (top);
    auto* const b = reinterpret_cast<double*> (top + half);
    const auto* const t = reinterpret_cast<const double*> (w);
    auto k = k0;
    for (; k + 2 <= k1; k += 2)
    {
        const __m256d x = _mm256_loadu_pd (a + 2 * k);
        const __m256d y = _mm256_loadu_pd (b + 2 * k);
        const __m256d tw = _mm256_loadu_pd (t + 2 * k);
        const __m256d wr = _mm256_movedup_pd (tw);         // wr wr
        const __m256d wi = _mm256_permute_pd (tw, 0xf);    // wi wi
        const __m256d swapped = _mm256_permute_pd (y, 0x5); // yi yr
        // (wr yr - wi yi, wr yi + wi yr)
        const __m256d product = _mm256_addsub_pd (_mm256_mul_pd (y, wr), _mm256_mul_pd (swapped, wi));
        _mm256_storeu_pd (a + 2 * k, _mm256_add_pd (x, product));
        _mm256_storeu_pd (b + 2 * k, _mm256_sub_pd (x, product));
    }
    _mm256_zeroupper();
    butterflyRun (top, half, w, k, k1);
}

#endif

// Spans 2 and 4 of the transform on the groups of four values from ... to-1, each butterfly as the
// span-by-span order computes it: (0,1) and (2,3) with w2, then (0,2) with w4[0] and (1,3) with w4[1].
void firstSpans (Complex* x, std::uint64_t from, std::uint64_t to, Complex w2, const Complex* w4) noexcept
{
    for (auto g = from; g < to; g += 4)
    {
        DoubleFFT::butterfly (x[g], x[g + 1], w2);
        DoubleFFT::butterfly (x[g + 2], x[g + 3], w2);
        DoubleFFT::butterfly (x[g], x[g + 2], w4[0]);
        DoubleFFT::butterfly (x[g + 1], x[g + 3], w4[1]);
    }
}

// Two spans s and 2s of the transform together on the quadruples of one group of 2s values, butterfly
// indices k0 ... k1-1 below s/2: span s on (k, k + s/2) and (k + s, k + 3s/2) with ws[k], then span 2s
// on (k, k + s) with w2s[k] and (k + s/2, k + 3s/2) with w2s[k + s/2], as the span-by-span order
// computes each of them.
void spanPair (Complex* x, std::uint64_t span, const Complex* ws, const Complex* w2s, std::uint64_t k0,
               std::uint64_t k1) noexcept
{
    const auto q = span / 2;
    for (auto k = k0; k < k1; ++k)
    {
        DoubleFFT::butterfly (x[k], x[k + q], ws[k]);
        DoubleFFT::butterfly (x[k + span], x[k + span + q], ws[k]);
        DoubleFFT::butterfly (x[k], x[k + span], w2s[k]);
        DoubleFFT::butterfly (x[k + q], x[k + span + q], w2s[k + q]);
    }
}

// Three spans s, 2s and 4s together on the octets of one group of 4s values, butterfly indices k0 ...
// k1-1 below s/2 = q: the values k + j q, j = 0 ... 7, span s on the neighbours (j, j + 1) with ws[k],
// span 2s on (j, j + 2) with w2s[k] or w2s[k + q], span 4s on (j, j + 4) with w4s[k + j q], each as
// the span-by-span order computes it.
void spanTriple (Complex* x, std::uint64_t span, const Complex* ws, const Complex* w2s, const Complex* w4s, std::uint64_t k0,
                 std::uint64_t k1) noexcept
{
    const auto q = span / 2;
    for (auto k = k0; k < k1; ++k)
    {
        Complex* const v = x + k;
        for (std::uint64_t j = 0; j < 8; j += 2)
            DoubleFFT::butterfly (v[j * q], v[(j + 1) * q], ws[k]);
        for (std::uint64_t j = 0; j < 8; j += 4)
        {
            DoubleFFT::butterfly (v[j * q], v[(j + 2) * q], w2s[k]);
            DoubleFFT::butterfly (v[(j + 1) * q], v[(j + 3) * q], w2s[k + q]);
        }
        for (std::uint64_t j = 0; j < 4; ++j)
            DoubleFFT::butterfly (v[j * q], v[(j + 4) * q], w4s[k + j * q]);
    }
}


#if CADRA_SPECTRAL_AVX
__attribute__ ((target ("avx"))) inline __m256d complexProduct (__m256d y, __m256d tw) noexcept
{
    const __m256d wr = _mm256_movedup_pd (tw);
    const __m256d wi = _mm256_permute_pd (tw, 0xf);
    return _mm256_addsub_pd (_mm256_mul_pd (y, wr), _mm256_mul_pd (_mm256_permute_pd (y, 0x5), wi));
}

__attribute__ ((target ("avx"))) void firstSpansWide (Complex* x, std::uint64_t from, std::uint64_t to, Complex w2,
                                                       const Complex* w4) noexcept
{
    auto* const d = reinterpret_cast<double*> (x);
    const __m256d t2 = _mm256_setr_pd (w2.real(), w2.imag(), w2.real(), w2.imag());
    const __m256d t4 = _mm256_loadu_pd (reinterpret_cast<const double*> (w4));
    for (auto g = from; g < to; g += 4)
    {
        const __m256d v01 = _mm256_loadu_pd (d + 2 * g);
        const __m256d v23 = _mm256_loadu_pd (d + 2 * g + 4);
        const __m256d tops = _mm256_permute2f128_pd (v01, v23, 0x20);    // x0 x2
        const __m256d bottoms = _mm256_permute2f128_pd (v01, v23, 0x31); // x1 x3
        const __m256d p2 = complexProduct (bottoms, t2);
        const __m256d sums = _mm256_add_pd (tops, p2);                 // y0 y2
        const __m256d diffs = _mm256_sub_pd (tops, p2);                // y1 y3
        const __m256d a = _mm256_permute2f128_pd (sums, diffs, 0x20); // y0 y1
        const __m256d b = _mm256_permute2f128_pd (sums, diffs, 0x31); // y2 y3
        const __m256d p4 = complexProduct (b, t4);
        _mm256_storeu_pd (d + 2 * g, _mm256_add_pd (a, p4));
        _mm256_storeu_pd (d + 2 * g + 4, _mm256_sub_pd (a, p4));
    }
    _mm256_zeroupper();
}

__attribute__ ((target ("avx"))) void spanPairWide (Complex* x, std::uint64_t span, const Complex* ws, const Complex* w2s,
                                                     std::uint64_t k0, std::uint64_t k1) noexcept
{
    const auto q = span / 2;
    auto* const d = reinterpret_cast<double*> (x);
    const auto* const t1 = reinterpret_cast<const double*> (ws);
    const auto* const t2 = reinterpret_cast<const double*> (w2s);
    auto k = k0;
    for (; k + 2 <= k1; k += 2)
    {
        double* const p0 = d + 2 * k;
        double* const p1 = d + 2 * (k + q);
        double* const p2 = d + 2 * (k + span);
        double* const p3 = d + 2 * (k + span + q);
        const __m256d w1 = _mm256_loadu_pd (t1 + 2 * k);
        const __m256d a0 = _mm256_loadu_pd (p0), a1 = _mm256_loadu_pd (p1);
        const __m256d a2 = _mm256_loadu_pd (p2), a3 = _mm256_loadu_pd (p3);
        const __m256d m1 = complexProduct (a1, w1);
        const __m256d m3 = complexProduct (a3, w1);
        const __m256d b0 = _mm256_add_pd (a0, m1), b1 = _mm256_sub_pd (a0, m1);
        const __m256d b2 = _mm256_add_pd (a2, m3), b3 = _mm256_sub_pd (a2, m3);
        const __m256d n2 = complexProduct (b2, _mm256_loadu_pd (t2 + 2 * k));
        const __m256d n3 = complexProduct (b3, _mm256_loadu_pd (t2 + 2 * (k + q)));
        _mm256_storeu_pd (p0, _mm256_add_pd (b0, n2));
        _mm256_storeu_pd (p2, _mm256_sub_pd (b0, n2));
        _mm256_storeu_pd (p1, _mm256_add_pd (b1, n3));
        _mm256_storeu_pd (p3, _mm256_sub_pd (b1, n3));
    }
    _mm256_zeroupper();
    spanPair (x, span, ws, w2s, k, k1);
}

// complexProduct with the twiddles given as (wr, wr) and (-wi, wi): y wr + swapped y (-wi, wi), one
// shuffle instead of three. The inverse's conjugate twiddle (wr, -wi) gives y wr - swapped y (-wi, wi):
// a product with a negated factor and a sum with a negated term are the same numbers as the
// differences complexProduct takes, so the bits are the same either way.
template <bool inverse>
__attribute__ ((target ("avx"), always_inline)) inline __m256d complexProductSplitWide (__m256d y, __m256d wr, __m256d wi) noexcept
{
    const __m256d straight = _mm256_mul_pd (y, wr);
    const __m256d crossed = _mm256_mul_pd (_mm256_permute_pd (y, 0x5), wi);
    return inverse ? _mm256_sub_pd (straight, crossed) : _mm256_add_pd (straight, crossed);
}

// Two butterflies of spanPairWide at index k of one group, the twiddles split as above: ws at r1, i1
// (index k), w2s at r2, i2 (index k) and r3, i3 (index k + s/2).
template <bool inverse>
__attribute__ ((target ("avx"), always_inline)) inline void spanPairStepWide (double* p0, double* p1, double* p2, double* p3,
                                                                              const double* r1, const double* i1,
                                                                              const double* r2, const double* i2,
                                                                              const double* r3, const double* i3) noexcept
{
    const __m256d wr = _mm256_loadu_pd (r1), wi = _mm256_loadu_pd (i1);
    const __m256d a0 = _mm256_loadu_pd (p0), a1 = _mm256_loadu_pd (p1);
    const __m256d a2 = _mm256_loadu_pd (p2), a3 = _mm256_loadu_pd (p3);
    const __m256d m1 = complexProductSplitWide<inverse> (a1, wr, wi);
    const __m256d m3 = complexProductSplitWide<inverse> (a3, wr, wi);
    const __m256d b0 = _mm256_add_pd (a0, m1), b1 = _mm256_sub_pd (a0, m1);
    const __m256d b2 = _mm256_add_pd (a2, m3), b3 = _mm256_sub_pd (a2, m3);
    const __m256d n2 = complexProductSplitWide<inverse> (b2, _mm256_loadu_pd (r2), _mm256_loadu_pd (i2));
    const __m256d n3 = complexProductSplitWide<inverse> (b3, _mm256_loadu_pd (r3), _mm256_loadu_pd (i3));
    _mm256_storeu_pd (p0, _mm256_add_pd (b0, n2));
    _mm256_storeu_pd (p2, _mm256_sub_pd (b0, n2));
    _mm256_storeu_pd (p1, _mm256_add_pd (b1, n3));
    _mm256_storeu_pd (p3, _mm256_sub_pd (b1, n3));
}

// spanPairWide for the groups of 2 span values starting at x, x + 2 span, ... (count of them),
// butterfly indices k0 ... k1-1 of each (k0 even), with the twiddles split (re: (wr, wr), im:
// (-wi, wi), forward signs; entry half - 1 + k of a span). Odd ends go to the scalar form.
template <bool inverse>
__attribute__ ((target ("avx"))) void spanPairSplitWide (Complex* x, std::uint64_t span, const Complex* re, const Complex* im,
                                                          const Complex* ws, const Complex* w2s, std::uint64_t k0,
                                                          std::uint64_t k1, std::uint64_t groups) noexcept
{
    const auto q = span / 2;
    const auto* const r1 = reinterpret_cast<const double*> (re + (q - 1));
    const auto* const i1 = reinterpret_cast<const double*> (im + (q - 1));
    const auto* const r2 = reinterpret_cast<const double*> (re + (span - 1));
    const auto* const i2 = reinterpret_cast<const double*> (im + (span - 1));
    const auto end = k0 + (k1 - k0) / 2 * 2;
    for (std::uint64_t g = 0; g < groups; ++g)
    {
        auto* const d = reinterpret_cast<double*> (x + g * 2 * span);
        for (auto k = k0; k < end; k += 2)
            spanPairStepWide<inverse> (d + 2 * k, d + 2 * (k + q), d + 2 * (k + span), d + 2 * (k + span + q), r1 + 2 * k, i1 + 2 * k,
                                       r2 + 2 * k, i2 + 2 * k, r2 + 2 * (k + q), i2 + 2 * (k + q));
    }
    _mm256_zeroupper();
    if (end < k1)
        for (std::uint64_t g = 0; g < groups; ++g)
            spanPair (x + g * 2 * span, span, ws, w2s, end, k1);
}

// Spans 512 and 1024 of the half-size transform (its one group), butterfly indices k0 ... k1-1 (k0
// even), the twiddles of each step from one stream (see Impl::lastSpanTwiddles): the four values of a
// step lie 4 kB apart, and six split twiddle streams read at the same distances would crowd the same
// cache sets.
template <bool inverse>
__attribute__ ((target ("avx"))) void lastSpansWide (Complex* x, const double* table, const Complex* ws, const Complex* w2s,
                                                      std::uint64_t k0, std::uint64_t k1) noexcept
{
    constexpr std::uint64_t span = 512, q = 256;
    auto* const d = reinterpret_cast<double*> (x);
    const auto end = k0 + (k1 - k0) / 2 * 2;
    for (auto k = k0; k < end; k += 2)
    {
        const double* const t = table + (k / 4) * 48 + (k % 4) * 2;
        spanPairStepWide<inverse> (d + 2 * k, d + 2 * (k + q), d + 2 * (k + span), d + 2 * (k + span + q), t, t + 8, t + 16, t + 24,
                                   t + 32, t + 40);
    }
    _mm256_zeroupper();
    if (end < k1)
        spanPair (x, span, ws, w2s, end, k1);
}

// Two complex values from two places in one register.
__attribute__ ((target ("avx"), always_inline)) inline __m256d pairOf (const double* first, const double* second) noexcept
{
    return _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (first)), _mm_loadu_pd (second), 1);
}

// One butterfly on two pairs of values with split twiddles at re, im: a + w b and a - w b.
template <bool inverse>
__attribute__ ((target ("avx"), always_inline)) inline void butterflySplitWide (__m256d& a, __m256d& b, const double* re,
                                                                                const double* im) noexcept
{
    const __m256d p = complexProductSplitWide<inverse> (b, _mm256_loadu_pd (re), _mm256_loadu_pd (im));
    b = _mm256_sub_pd (a, p);
    a = _mm256_add_pd (a, p);
}

// Two butterfly indices k, k + 1 of spanTriple in eight registers, the twiddles split: t[0 ... 6] point
// at the (wr, wr) entries of ws[k], w2s[k], w2s[k + q], w4s[k + j q] (j = 0 ... 3), and the (-wi, wi)
// entries lie imag doubles after each.
template <bool inverse>
__attribute__ ((target ("avx"), always_inline)) inline void spanTripleStepWide (double* p, std::uint64_t q, const double* const (&t)[7],
                                                                                std::ptrdiff_t imag) noexcept
{
    __m256d v[8];
    for (std::uint64_t j = 0; j < 8; ++j)
        v[j] = _mm256_loadu_pd (p + 2 * j * q);
    for (int j = 0; j < 8; j += 2)
        butterflySplitWide<inverse> (v[j], v[j + 1], t[0], t[0] + imag);
    for (int j = 0; j < 8; j += 4)
    {
        butterflySplitWide<inverse> (v[j], v[j + 2], t[1], t[1] + imag);
        butterflySplitWide<inverse> (v[j + 1], v[j + 3], t[2], t[2] + imag);
    }
    for (int j = 0; j < 4; ++j)
        butterflySplitWide<inverse> (v[j], v[j + 4], t[3 + j], t[3 + j] + imag);
    for (std::uint64_t j = 0; j < 8; ++j)
        _mm256_storeu_pd (p + 2 * j * q, v[j]);
}

// Two independent steps of spanTripleStepWide at a and b (twiddles ta and tb), each span's butterflies
// of the one next to the other's: a step alone is a chain of three dependent spans with few
// butterflies each, which leaves most of the adders idle; two chains side by side keep them busy. The
// same operations per value, so the bits of two steps one after the other.
template <bool inverse>
__attribute__ ((target ("avx"), always_inline)) inline void spanTripleStepsWide (double* a, double* b, std::uint64_t q,
                                                                                 const double* const (&ta)[7],
                                                                                 const double* const (&tb)[7],
                                                                                 std::ptrdiff_t imag) noexcept
{
    __m256d u[8], v[8];
    for (std::uint64_t j = 0; j < 8; ++j)
    {
        u[j] = _mm256_loadu_pd (a + 2 * j * q);
        v[j] = _mm256_loadu_pd (b + 2 * j * q);
    }
    for (int j = 0; j < 8; j += 2)
    {
        butterflySplitWide<inverse> (u[j], u[j + 1], ta[0], ta[0] + imag);
        butterflySplitWide<inverse> (v[j], v[j + 1], tb[0], tb[0] + imag);
    }
    for (int j = 0; j < 8; j += 4)
    {
        butterflySplitWide<inverse> (u[j], u[j + 2], ta[1], ta[1] + imag);
        butterflySplitWide<inverse> (v[j], v[j + 2], tb[1], tb[1] + imag);
        butterflySplitWide<inverse> (u[j + 1], u[j + 3], ta[2], ta[2] + imag);
        butterflySplitWide<inverse> (v[j + 1], v[j + 3], tb[2], tb[2] + imag);
    }
    for (int j = 0; j < 4; ++j)
    {
        butterflySplitWide<inverse> (u[j], u[j + 4], ta[3 + j], ta[3 + j] + imag);
        butterflySplitWide<inverse> (v[j], v[j + 4], tb[3 + j], tb[3 + j] + imag);
    }
    for (std::uint64_t j = 0; j < 8; ++j)
    {
        _mm256_storeu_pd (a + 2 * j * q, u[j]);
        _mm256_storeu_pd (b + 2 * j * q, v[j]);
    }
}

// spanTriple on the groups of 4 span values starting at x, x + 4 span, ... (count of them), butterfly
// indices k0 ... k1-1 (k1 - k0 even), two per register, with the twiddles split (re: (wr, wr), im:
// (-wi, wi), forward signs; entry half - 1 + k of a span).
template <bool inverse>
__attribute__ ((target ("avx"))) void spanTripleSplitWide (Complex* x, std::uint64_t span, const Complex* re, const Complex* im,
                                                            std::uint64_t k0, std::uint64_t k1, std::uint64_t groups) noexcept
{
    const auto q = span / 2;
    const auto* const r = reinterpret_cast<const double*> (re);
    const std::ptrdiff_t imag = reinterpret_cast<const double*> (im) - r;
    auto twiddles = [&] (std::uint64_t k) {
        return std::array<const double*, 7> { r + 2 * (q - 1 + k),          r + 2 * (span - 1 + k),          r + 2 * (span - 1 + k + q),
                                               r + 2 * (2 * span - 1 + k), r + 2 * (2 * span - 1 + k + q), r + 2 * (2 * span - 1 + k + 2 * q),
                                               r + 2 * (2 * span - 1 + k + 3 * q) };
    };
    for (std::uint64_t g = 0; g < groups; ++g)
    {
        auto* const d = reinterpret_cast<double*> (x + g * 4 * span);
        auto k = k0;
        for (; k + 4 <= k1; k += 4)
        {
            const auto first = twiddles (k), second = twiddles (k + 2);
            const double* const ta[7] { first[0], first[1], first[2], first[3], first[4], first[5], first[6] };
            const double* const tb[7] { second[0], second[1], second[2], second[3], second[4], second[5], second[6] };
            spanTripleStepsWide<inverse> (d + 2 * k, d + 2 * (k + 2), q, ta, tb, imag);
        }
        if (k < k1)
        {
            const auto last = twiddles (k);
            const double* const t[7] { last[0], last[1], last[2], last[3], last[4], last[5], last[6] };
            spanTripleStepWide<inverse> (d + 2 * k, q, t, imag);
        }
    }
    _mm256_zeroupper();
}

// Spans 256, 512 and 1024 of the half-size transform (its one group), butterfly indices k0 ... k1-1
// (k1 - k0 even), the twiddles of each step from one stream (Impl::lastTripleTwiddles): the eight
// values of a step lie 2 kB apart, and fourteen split twiddle streams read at the same distances would
// crowd the same cache sets.
template <bool inverse>
__attribute__ ((target ("avx"))) void lastTripleWide (Complex* x, const double* table, std::uint64_t k0, std::uint64_t k1) noexcept
{
    auto* const d = reinterpret_cast<double*> (x);
    auto k = k0;
    for (; k + 4 <= k1; k += 4)
    {
        const double* const a = table + (k / 2) * 56;
        const double* const b = a + 56;
        const double* const ta[7] { a, a + 8, a + 16, a + 24, a + 32, a + 40, a + 48 };
        const double* const tb[7] { b, b + 8, b + 16, b + 24, b + 32, b + 40, b + 48 };
        spanTripleStepsWide<inverse> (d + 2 * k, d + 2 * (k + 2), 128, ta, tb, 4);
    }
    if (k < k1)
    {
        const double* const step = table + (k / 2) * 56;
        const double* const t[7] { step, step + 8, step + 16, step + 24, step + 32, step + 40, step + 48 };
        spanTripleStepWide<inverse> (d + 2 * k, 128, t, 4);
    }
    _mm256_zeroupper();
}

// Where fourSpansWide takes a block's values from.
enum class SpanInput
{
    inPlace,  // the buffer itself, in bit-reversed order
    loaded,   // the frame's samples in the input ring (a forward transform)
    loadedInRange, // the same with every sample of the frame known within the clamp's range
    gathered, // an input in its own order (an inverse after the difference)
};

// What fourSpansBlocksWide needs of fourSpansWide's arguments.
struct FourSpansContext
{
    double* d;
    const double* in;
    __m256d t2, t4, low, high;
    const double *r8, *i8, *r16, *i16;
    const double *q0, *q1, *q2, *q3;
    const double* groupWindow;
    const std::uint32_t* bitReversal;
};

// count blocks of fourSpansWide (below), the first at b and the others 16 values after each other,
// every step taken for each block before the next step: one block alone is a short chain of dependent
// spans that leaves most of the adders idle, and blocks side by side keep them busy. Each block's
// operations are those it takes alone.
template <SpanInput input, bool inverse, int count>
__attribute__ ((target ("avx"), always_inline)) inline void fourSpansBlocksWide (const FourSpansContext& c, std::uint64_t b) noexcept
{
    __m256d v[count][8];
    for (int i = 0; i < 4; ++i)
    {
        for (int n = 0; n < count; ++n)
        {
            const auto g = b + 16 * (std::uint64_t) n + 4 * (std::uint64_t) i;
            __m256d tops, bottoms;
            if constexpr (input == SpanInput::loaded)
            {
                const auto at = 2 * (std::size_t) c.bitReversal[2 * g]; // 2 m
                tops = _mm256_mul_pd (_mm256_min_pd (_mm256_max_pd (pairOf (c.q0 + at, c.q1 + at), c.low), c.high),
                                      _mm256_loadu_pd (c.groupWindow + 2 * g));
                bottoms = _mm256_mul_pd (_mm256_min_pd (_mm256_max_pd (pairOf (c.q2 + at, c.q3 + at), c.low), c.high),
                                         _mm256_loadu_pd (c.groupWindow + 2 * g + 4));
            }
            else if constexpr (input == SpanInput::loadedInRange)
            {
                // The clamp would leave every sample as it is.
                const auto at = 2 * (std::size_t) c.bitReversal[2 * g];
                tops = _mm256_mul_pd (pairOf (c.q0 + at, c.q1 + at), _mm256_loadu_pd (c.groupWindow + 2 * g));
                bottoms = _mm256_mul_pd (pairOf (c.q2 + at, c.q3 + at), _mm256_loadu_pd (c.groupWindow + 2 * g + 4));
            }
            else if constexpr (input == SpanInput::gathered)
            {
                const double* const at = c.in + 2 * (std::size_t) c.bitReversal[2 * g];
                tops = pairOf (at, at + 2 * 256);
                bottoms = pairOf (at + 2 * 512, at + 2 * 768);
            }
            else
            {
                const __m256d v01 = _mm256_loadu_pd (c.d + 2 * g), v23 = _mm256_loadu_pd (c.d + 2 * g + 4);
                tops = _mm256_permute2f128_pd (v01, v23, 0x20);    // x0 x2
                bottoms = _mm256_permute2f128_pd (v01, v23, 0x31); // x1 x3
            }
            const __m256d p2 = complexProduct (bottoms, c.t2);
            const __m256d sums = _mm256_add_pd (tops, p2);                    // y0 y2
            const __m256d diffs = _mm256_sub_pd (tops, p2);                   // y1 y3
            const __m256d first = _mm256_permute2f128_pd (sums, diffs, 0x20); // y0 y1
            const __m256d last = _mm256_permute2f128_pd (sums, diffs, 0x31);  // y2 y3
            const __m256d p4 = complexProduct (last, c.t4);
            v[n][2 * i] = _mm256_add_pd (first, p4);
            v[n][2 * i + 1] = _mm256_sub_pd (first, p4);
        }
    }
    // Span 8 pairs registers two apart within each half, span 16 registers four apart.
    for (int h = 0; h < 8; h += 4)
        for (int n = 0; n < count; ++n)
        {
            butterflySplitWide<inverse> (v[n][h], v[n][h + 2], c.r8, c.i8);
            butterflySplitWide<inverse> (v[n][h + 1], v[n][h + 3], c.r8 + 4, c.i8 + 4);
        }
    for (int r = 0; r < 4; ++r)
        for (int n = 0; n < count; ++n)
            butterflySplitWide<inverse> (v[n][r], v[n][r + 4], c.r16 + 4 * r, c.i16 + 4 * r);
    for (int r = 0; r < 8; ++r)
        for (int n = 0; n < count; ++n)
            _mm256_storeu_pd (c.d + 2 * (b + 16 * (std::uint64_t) n) + 4 * r, v[n][r]);
}

// Spans 2 to 16 of the transform on the blocks of 16 values from ... to-1, held in eight registers
// (register r holds values 2 r and 2 r + 1): spans 2 and 4 on each group of four as firstSpansWide
// computes them, then spans 8 and 16 as spanPairSplitWide computes them, so one pass over memory
// does the work of two with the same bits. The groups' values come in as the two registers the first
// span pairs, x0 x2 and x1 x3:
// - inPlace: from the buffer (two lane crossings per group);
// - loaded: group g holds the sample pairs 2 m of the frame's quarters 0, 2, 1 and 3, m = reverse10 (g),
//   quarters[Q] pointing at sample 512 Q of the frame in the ring (the four never cross its end, as
//   frames start on a hop); each value is the clamped sample times its window weight (groupWindow, in
//   the order taken), as the load computes it, so the frame is not first written out in bit-reversed
//   order; loadedInRange the same without the clamp, for a frame whose samples all lie within it;
// - gathered: group g takes positions m, m + 512, m + 256 and m + 768 of x, which holds the values in
//   their own order.
// w holds the span twiddles (entry half - 1 + k), re and im the same split. Blocks go two at a time
// (fourSpansBlocksWide) except in the loaded form, whose loads already give the adders other work
// (two at a time measured no faster there).
template <SpanInput input, bool inverse>
__attribute__ ((target ("avx"))) void fourSpansWide (Complex* out, std::uint64_t from, std::uint64_t to, const Complex* x,
                                                      const double* const* quarters, const double* groupWindow,
                                                      const std::uint32_t* bitReversal, const Complex* w, const Complex* re,
                                                      const Complex* im) noexcept
{
    constexpr bool loaded = input == SpanInput::loaded || input == SpanInput::loadedInRange;
    const FourSpansContext c { reinterpret_cast<double*> (out),
                               reinterpret_cast<const double*> (x),
                               _mm256_setr_pd (w[0].real(), w[0].imag(), w[0].real(), w[0].imag()),
                               _mm256_loadu_pd (reinterpret_cast<const double*> (w + 1)),
                               _mm256_set1_pd (-1e12),
                               _mm256_set1_pd (1e12),
                               reinterpret_cast<const double*> (re + 3),
                               reinterpret_cast<const double*> (im + 3),
                               reinterpret_cast<const double*> (re + 7),
                               reinterpret_cast<const double*> (im + 7),
                               loaded ? quarters[0] : nullptr,
                               loaded ? quarters[1] : nullptr,
                               loaded ? quarters[2] : nullptr,
                               loaded ? quarters[3] : nullptr,
                               groupWindow,
                               bitReversal };
    auto b = from;
    if constexpr (! loaded)
        for (; b + 32 <= to; b += 32)
            fourSpansBlocksWide<input, inverse, 2> (c, b);
    for (; b < to; b += 16)
        fourSpansBlocksWide<input, inverse, 1> (c, b);
    _mm256_zeroupper();
}
#endif
} // namespace
} // namespace cadra

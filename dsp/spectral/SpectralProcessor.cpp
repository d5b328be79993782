#include "dsp/spectral/SpectralProcessor.h"

#include "dsp/spectral/DoubleFFT.h"
#include "dsp/eq/DspEngine.h"
#include "dsp/core/LanePair.h"
#include "dsp/core/SettingLimits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <complex>
#include <limits>
#include <new>
#include <type_traits>

#if CADRA_HAS_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define CADRA_SPECTRAL_AVX 1
 #include <immintrin.h>
#else
 #define CADRA_SPECTRAL_AVX 0
#endif

namespace cadra
{
namespace
{
using Complex = std::complex<double>;

constexpr double pi = 3.14159265358979323846;
constexpr int ringSize = SpectralProcessor::delaySamples;
constexpr int frameSize = SpectralProcessor::frameSize;
// The default form transforms each real frame as a half-size complex transform of its even and odd
// samples; the difference pass then works on the pairs of bins k and half - k, 0 <= k <= half / 2.
constexpr int halfSize = frameSize / 2;
constexpr int realPairs = halfSize / 2 + 1;

using settinglimits::limit;
using settinglimits::limitFinite;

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
#endif

#if CADRA_SPECTRAL_AVX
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
#endif

#if CADRA_SPECTRAL_AVX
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
// Pairs k0 ... k1-1 (k1 - k0 even, 1 <= k0, k1 <= 511) of the split of a half-size transform into the
// bins of a real frame, two pairs per register (Impl::splitRange says what a pair is). Every lane
// performs the scalar split's operations in its order (a - b as a + (-b), which is the same number),
// so the bits are the same. The twiddles come split, re[k] = (wr, wr) and im[k] = (-wi, wi), and o is
// formed in swapped order first (the same sums and halvings lane for lane), so the product needs one
// shuffle.
__attribute__ ((target ("avx"))) void splitPairsWide (Complex* z, const Complex* re, const Complex* im, int k0, int k1) noexcept
{
    constexpr int half = 1024;
    auto* const d = reinterpret_cast<double*> (z);
    const auto* const tr = reinterpret_cast<const double*> (re);
    const auto* const ti = reinterpret_cast<const double*> (im);
    const __m256d oneHalf = _mm256_set1_pd (0.5);
    const __m256d imagSign = _mm256_setr_pd (0.0, -0.0, 0.0, -0.0);
    const __m256d realSign = _mm256_setr_pd (-0.0, 0.0, -0.0, 0.0);
    for (int k = k0; k < k1; k += 2)
    {
        double* const pk = d + 2 * k;
        double* const pj = d + 2 * (half - 1 - k); // bins 1023 - k and 1024 - k
        const __m256d a = _mm256_loadu_pd (pk);
        const __m256d reversed = _mm256_loadu_pd (pj);
        const __m256d b = _mm256_permute2f128_pd (reversed, reversed, 1); // bins 1024 - k, 1023 - k
        // e = (a + conj b) / 2, o = (a - conj b) / 2i = ((a.im + b.im) / 2, (b.re - a.re) / 2)
        const __m256d e = _mm256_mul_pd (_mm256_add_pd (a, _mm256_xor_pd (b, imagSign)), oneHalf);
        const __m256d swappedO = _mm256_mul_pd (_mm256_add_pd (b, _mm256_xor_pd (a, realSign)), oneHalf); // (o.im, o.re)
        const __m256d o = _mm256_permute_pd (swappedO, 0x5);
        const __m256d turned = _mm256_add_pd (_mm256_mul_pd (o, _mm256_loadu_pd (tr + 2 * k)), _mm256_mul_pd (swappedO, _mm256_loadu_pd (ti + 2 * k)));
        _mm256_storeu_pd (pk, _mm256_add_pd (e, turned));
        // (e.re - t.re, t.im - e.im)
        const __m256d mirrored = _mm256_sub_pd (_mm256_blend_pd (e, turned, 0xa), _mm256_blend_pd (turned, e, 0xa));
        _mm256_storeu_pd (pj, _mm256_permute2f128_pd (mirrored, mirrored, 1));
    }
    _mm256_zeroupper();
}

// The default form's difference for pairs k0 ... k1-1 (k1 - k0 even, 1 <= k0, k1 <= 511) with one gain
// per bin: x g - x at bins k and 1024 - k, combined into the half-size inverse's input, two pairs per
// register with the scalar combination's operations in its
// order (Impl::combinePair). The twiddles come split as for splitPairsWide: the odd part turns by
// conj (w), and (o.im, o.re) = swapped u (wr, wr) + u (-wi, wi) takes one shuffle. The results go to
// positions k and 1024 - k themselves, two to a store, for an inverse that gathers its input from the
// bit-reversed positions (fourSpansWide).
__attribute__ ((target ("avx"))) void differencePairsWide (Complex* out, const Complex* x, const double* g, const Complex* re,
                                                            const Complex* im, int k0, int k1) noexcept
{
    constexpr int half = 1024;
    auto* const o = reinterpret_cast<double*> (out);
    const auto* const in = reinterpret_cast<const double*> (x);
    const auto* const tr = reinterpret_cast<const double*> (re);
    const auto* const ti = reinterpret_cast<const double*> (im);
    const __m256d imagSign = _mm256_setr_pd (0.0, -0.0, 0.0, -0.0);
    for (int k = k0; k < k1; k += 2)
    {
        const int j = half - 1 - k; // bins 1023 - k and 1024 - k
        const __m256d xk = _mm256_loadu_pd (in + 2 * k);
        const __m256d reversed = _mm256_loadu_pd (in + 2 * j);
        const __m256d xj = _mm256_permute2f128_pd (reversed, reversed, 1);
        const __m256d gk = _mm256_permute_pd (_mm256_broadcast_pd (reinterpret_cast<const __m128d*> (g + k)), 0xc);
        const __m256d gj = _mm256_permute_pd (_mm256_broadcast_pd (reinterpret_cast<const __m128d*> (g + j)), 0x3);
        const __m256d dk = _mm256_sub_pd (_mm256_mul_pd (xk, gk), xk);
        const __m256d dj = _mm256_sub_pd (_mm256_mul_pd (xj, gj), xj);
        const __m256d conjDj = _mm256_xor_pd (dj, imagSign);
        const __m256d e = _mm256_add_pd (dk, conjDj);
        const __m256d u = _mm256_sub_pd (dk, conjDj);
        const __m256d turned = _mm256_add_pd (_mm256_mul_pd (_mm256_permute_pd (u, 0x5), _mm256_loadu_pd (tr + 2 * k)),
                                              _mm256_mul_pd (u, _mm256_loadu_pd (ti + 2 * k))); // (o.im, o.re)
        const __m256d atK = _mm256_addsub_pd (e, turned);
        const __m256d atJ = _mm256_add_pd (turned, _mm256_xor_pd (e, imagSign));
        _mm256_storeu_pd (o + 2 * k, atK);
        _mm256_storeu_pd (o + 2 * j, _mm256_permute2f128_pd (atJ, atJ, 1));
    }
    _mm256_zeroupper();
}
#endif

#if CADRA_SPECTRAL_AVX
// GCC 12 reports the deliberately undefined pass-through operand inside its own 512-bit intrinsics
// as uninitialised.
 #if defined(__GNUC__) && ! defined(__clang__)
  #pragma GCC diagnostic push
  #pragma GCC diagnostic ignored "-Wuninitialized"
  #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
 #endif
// A rebuild of a bell-like band's bins run eight at a time, in four stages, inside other kernels, so
// its divisions overlap their work: the band's tables from bin next on (every stage done below next),
// up to end, with their |B| summed in bin order.
struct BellSlices
{
    const DspEngine::Coeff* sections = nullptr;
    int count = 0;
    const double *z1r = nullptr, *z1i = nullptr, *z2r = nullptr, *z2i = nullptr, *binFrequency = nullptr;
    double frequency = 0.0, q = 0.0, detectorLow = 0.0, detectorHigh = 0.0;
    int detectorMode = 0;
    double *A = nullptr, *B = nullptr, *U = nullptr, *V = nullptr;
    double weightSum = 0.0;
    int next = 0, end = 0;
    int started = 0, second = 0, third = 0; // the bins whose first, second and third stages ran
    // The stages' values of the last four blocks, by block number modulo 4.
    struct Stage
    {
        alignas (64) double squared[8], r[8], inverse[8], weight[8];
        __mmask8 pole;
    } stages[4];
};

// |v| per lane.
__attribute__ ((target ("avx512f"), always_inline)) inline __m512d magnitudeOf (__m512d v) noexcept
{
    return _mm512_castsi512_pd (_mm512_and_si512 (_mm512_castpd_si512 (v), _mm512_set1_epi64 (0x7fffffffffffffffLL)));
}

// The four stages of one block of eight bins, each the scalar operations per lane with eight bins per
// register (a cleared lane for a pole, a mask blend for the finite test), split so that no stage waits
// on more than one or two divisions in a row: the magnitude's product and f / centre; 1 / r and the
// square root; the weight; the sum of |B| in bin order.
__attribute__ ((target ("avx512f"), always_inline)) inline void bellStageOne (BellSlices* s, int k) noexcept
{
    auto& st = s->stages[((k - 1) / 8) & 3];
    const __m512d one = _mm512_set1_pd (1.0), tiny = _mm512_set1_pd (1e-40);
    const __m512d c1 = _mm512_loadu_pd (s->z1r + k), s1 = _mm512_loadu_pd (s->z1i + k);
    const __m512d c2 = _mm512_loadu_pd (s->z2r + k), s2 = _mm512_loadu_pd (s->z2i + k);
    __m512d squared = one;
    __mmask8 pole = 0;
    for (int i = 0; i < s->count; ++i)
    {
        const auto& c = s->sections[i];
        const __m512d b0 = _mm512_set1_pd (c.b0), b1 = _mm512_set1_pd (c.b1), b2 = _mm512_set1_pd (c.b2);
        const __m512d a1 = _mm512_set1_pd (c.a1), a2 = _mm512_set1_pd (c.a2);
        const __m512d nr = _mm512_add_pd (_mm512_add_pd (b0, _mm512_mul_pd (b1, c1)), _mm512_mul_pd (b2, c2));
        const __m512d ni = _mm512_add_pd (_mm512_mul_pd (b1, s1), _mm512_mul_pd (b2, s2));
        const __m512d dr = _mm512_add_pd (_mm512_add_pd (one, _mm512_mul_pd (a1, c1)), _mm512_mul_pd (a2, c2));
        const __m512d di = _mm512_add_pd (_mm512_mul_pd (a1, s1), _mm512_mul_pd (a2, s2));
        const __m512d den = _mm512_add_pd (_mm512_mul_pd (dr, dr), _mm512_mul_pd (di, di));
        pole = (__mmask8) (pole | _mm512_cmp_pd_mask (den, tiny, _CMP_LT_OQ));
        squared = _mm512_mul_pd (squared, _mm512_div_pd (_mm512_add_pd (_mm512_mul_pd (nr, nr), _mm512_mul_pd (ni, ni)), den));
    }
    _mm512_store_pd (st.squared, squared);
    st.pole = pole;
    _mm512_store_pd (st.r, _mm512_div_pd (_mm512_loadu_pd (s->binFrequency + k), _mm512_set1_pd (s->frequency)));
}

__attribute__ ((target ("avx512f"), always_inline)) inline void bellStageTwo (BellSlices* s, int k) noexcept
{
    auto& st = s->stages[((k - 1) / 8) & 3];
    const __m512d one = _mm512_set1_pd (1.0);
    _mm512_store_pd (st.inverse, _mm512_div_pd (one, _mm512_load_pd (st.r)));
    const __m512d a = _mm512_maskz_mov_pd ((__mmask8) ~st.pole, _mm512_sqrt_pd (_mm512_load_pd (st.squared)));
    const __mmask8 finite = _mm512_cmp_pd_mask (magnitudeOf (a), _mm512_set1_pd (std::numeric_limits<double>::max()), _CMP_LE_OQ);
    _mm512_storeu_pd (s->A + k, _mm512_mask_blend_pd (finite, one, a));
}

__attribute__ ((target ("avx512f"), always_inline)) inline void bellStageThree (BellSlices* s, int k) noexcept
{
    auto& st = s->stages[((k - 1) / 8) & 3];
    const __m512d one = _mm512_set1_pd (1.0);
    const __m512d x = _mm512_mul_pd (_mm512_set1_pd (s->q), _mm512_sub_pd (_mm512_load_pd (st.r), _mm512_load_pd (st.inverse)));
    const __m512d weight = _mm512_div_pd (one, _mm512_add_pd (one, _mm512_mul_pd (x, x)));
    _mm512_storeu_pd (s->B + k, weight);
    const __m512d weightMagnitude = magnitudeOf (weight);
    _mm512_store_pd (st.weight, weightMagnitude);
    __m512d u = one;
    if (s->detectorMode == detectorCutoffs)
    {
        const __m512d f = _mm512_loadu_pd (s->binFrequency + k);
        const __mmask8 inside = (__mmask8) (_mm512_cmp_pd_mask (_mm512_set1_pd (s->detectorLow), f, _CMP_LE_OQ)
                                            & _mm512_cmp_pd_mask (f, _mm512_set1_pd (s->detectorHigh), _CMP_LE_OQ));
        u = _mm512_maskz_mov_pd (inside, one);
    }
    _mm512_storeu_pd (s->U + k, u);
    _mm512_storeu_pd (s->V + k, _mm512_mul_pd (_mm512_mul_pd (weightMagnitude, u), u));
}

__attribute__ ((target ("avx512f"), always_inline)) inline void bellStageFour (BellSlices* s, int k) noexcept
{
    const auto& st = s->stages[((k - 1) / 8) & 3];
    double weightSum = s->weightSum;
    for (const double m : st.weight)
        weightSum += m;
    s->weightSum = weightSum;
    s->next = k + 8;
}

// One step of the slices: each block of eight bins goes through its four stages in four steps, the
// oldest first (a block's stage storage is free again once its last stage ran). With more false, only
// the blocks already begun move on.
__attribute__ ((target ("avx512f"), always_inline)) inline void bellSlice (BellSlices* s, bool more = true) noexcept
{
    if (s == nullptr || s->next >= s->end)
        return;
    if (s->next < s->third)
        bellStageFour (s, s->next);
    if (s->third < s->second)
    {
        bellStageThree (s, s->third);
        s->third += 8;
    }
    if (s->second < s->started)
    {
        bellStageTwo (s, s->second);
        s->second += 8;
    }
    if (more && s->started < s->end)
    {
        bellStageOne (s, s->started);
        s->started += 8;
    }
}

// The stages of the blocks begun and not finished.
__attribute__ ((target ("avx512f"))) void finishSlices (BellSlices* s) noexcept
{
    while (s->next < s->started)
        bellSlice (s, false);
    _mm256_zeroupper();
}

// row[k] *= g[k] for k from ... to-1, eight bins per register (the same products).
__attribute__ ((target ("avx512f"))) int scaleRowWidest (double* row, const double* g, int from, int to) noexcept
{
    int k = from;
    for (; k + 8 <= to; k += 8)
        _mm512_storeu_pd (row + k, _mm512_mul_pd (_mm512_loadu_pd (row + k), _mm512_loadu_pd (g + k)));
    _mm256_zeroupper();
    return k;
}

// out[k] = a[k] b[k] for the bins from ... on, eight per register; returns where it stopped.
__attribute__ ((target ("avx512f"))) int productRowWidest (double* out, const double* a, const double* b, int from, int to) noexcept
{
    int k = from;
    for (; k + 8 <= to; k += 8)
        _mm512_storeu_pd (out + k, _mm512_mul_pd (_mm512_loadu_pd (a + k), _mm512_loadu_pd (b + k)));
    _mm256_zeroupper();
    return k;
}

// out[k] = a[k] b[k] for the bins from ... on, four per register; returns where it stopped.
__attribute__ ((target ("avx"))) int productRowWide (double* out, const double* a, const double* b, int from, int to) noexcept
{
    int k = from;
    for (; k + 4 <= to; k += 4)
        _mm256_storeu_pd (out + k, _mm256_mul_pd (_mm256_loadu_pd (a + k), _mm256_loadu_pd (b + k)));
    _mm256_zeroupper();
    return k;
}

__attribute__ ((target ("avx"))) int scaleRowWide (double* row, const double* g, int from, int to) noexcept
{
    int k = from;
    for (; k + 4 <= to; k += 4)
        _mm256_storeu_pd (row + k, _mm256_mul_pd (_mm256_loadu_pd (row + k), _mm256_loadu_pd (g + k)));
    _mm256_zeroupper();
    return k;
}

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

// The overlap-add's products, eight samples per register, each lane in the scalar loop's order.
__attribute__ ((target ("avx512f"))) int overlapAddWidest (double* out, const double* samples, const double* window,
                                                            int count) noexcept
{
    const __m512d scale = _mm512_set1_pd (1.0 / 2048.0), norm = _mm512_set1_pd (2.0 / 3.0);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m512d v = _mm512_mul_pd (_mm512_mul_pd (_mm512_mul_pd (_mm512_loadu_pd (samples + i), scale),
                                                        _mm512_loadu_pd (window + i)),
                                         norm);
        _mm512_storeu_pd (out + i, _mm512_add_pd (_mm512_loadu_pd (out + i), v));
    }
    _mm256_zeroupper();
    return i;
}

// The same, four samples per register, where only AVX exists.
__attribute__ ((target ("avx"))) int overlapAddWide (double* out, const double* samples, const double* window, int count) noexcept
{
    const __m256d scale = _mm256_set1_pd (1.0 / 2048.0), norm = _mm256_set1_pd (2.0 / 3.0);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m256d v = _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_loadu_pd (samples + i), scale),
                                                        _mm256_loadu_pd (window + i)),
                                         norm);
        _mm256_storeu_pd (out + i, _mm256_add_pd (_mm256_loadu_pd (out + i), v));
    }
    _mm256_zeroupper();
    return i;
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

// The 512-bit form of splitPairsWide: pairs k0 ... k1-1 (k1 - k0 a multiple of four, 1 <= k0, k1 <= 509,
// so the bins of a step never meet), four pairs per register, every lane in the scalar order.
__attribute__ ((target ("avx512f"))) void splitPairsWidest (Complex* z, const Complex* twiddle, int k0, int k1) noexcept
{
    constexpr int half = 1024;
    auto* const d = reinterpret_cast<double*> (z);
    const auto* const t = reinterpret_cast<const double*> (twiddle);
    const __m512d oneHalf = _mm512_set1_pd (0.5);
    for (int k = k0; k < k1; k += 4)
    {
        double* const pk = d + 2 * k;
        double* const pj = d + 2 * (half - 3 - k); // bins 1021 - k ... 1024 - k
        const __m512d a = _mm512_loadu_pd (pk);
        const __m512d reversed = _mm512_loadu_pd (pj);
        const __m512d b = _mm512_shuffle_f64x2 (reversed, reversed, 0x1b); // bins 1024 - k ... 1021 - k
        const __m512d e = _mm512_mul_pd (_mm512_add_pd (a, flipImag512 (b)), oneHalf);
        const __m512d o = _mm512_mul_pd (_mm512_add_pd (_mm512_permute_pd (b, 0x55), flipImag512 (_mm512_permute_pd (a, 0x55))), oneHalf);
        const __m512d turned = complexProduct512 (o, _mm512_loadu_pd (t + 2 * k));
        _mm512_storeu_pd (pk, _mm512_add_pd (e, turned));
        // (e.re - t.re, t.im - e.im)
        const __m512d mirrored = _mm512_sub_pd (_mm512_mask_blend_pd (0xaa, e, turned), _mm512_mask_blend_pd (0xaa, turned, e));
        _mm512_storeu_pd (pj, _mm512_shuffle_f64x2 (mirrored, mirrored, 0x1b));
    }
    _mm256_zeroupper();
}

// The 512-bit form of differencePairsWide: pairs k0 ... k1-1 (k1 - k0 a multiple of four, 1 <= k0,
// k1 <= 509), four pairs per register, every lane in the scalar combination's order.
// With inOrder, the results go to positions k and 1024 - k themselves (for an inverse that reads its
// input in bit-reversed order, fiveSpansGatheredWidest), four to a store.
template <bool inOrder>
__attribute__ ((target ("avx512f"))) void differencePairsWidest (Complex* out, const Complex* x, const double* g,
                                                                  const Complex* twiddleConjugate,
                                                                  const std::uint32_t* bitReversal, int k0, int k1) noexcept
{
    constexpr int half = 1024;
    auto* const o = reinterpret_cast<double*> (out);
    const auto* const in = reinterpret_cast<const double*> (x);
    const auto* const t = reinterpret_cast<const double*> (twiddleConjugate);
    const __m512i forward = _mm512_setr_epi64 (0, 0, 1, 1, 2, 2, 3, 3);
    const __m512i backward = _mm512_setr_epi64 (3, 3, 2, 2, 1, 1, 0, 0);
    // The subtraction a - b of the scalar complex product, written as a + (-b) without addsub.
    const __m512i realSign = _mm512_set_epi64 (0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN);
    for (int k = k0; k < k1; k += 4)
    {
        const int j = half - 3 - k; // bins 1021 - k ... 1024 - k
        const __m512d xk = _mm512_loadu_pd (in + 2 * k);
        const __m512d reversed = _mm512_loadu_pd (in + 2 * j);
        const __m512d xj = _mm512_shuffle_f64x2 (reversed, reversed, 0x1b);
        const __m512d gk = _mm512_permutexvar_pd (forward, _mm512_castpd256_pd512 (_mm256_loadu_pd (g + k)));
        const __m512d gj = _mm512_permutexvar_pd (backward, _mm512_castpd256_pd512 (_mm256_loadu_pd (g + j)));
        const __m512d dk = _mm512_sub_pd (_mm512_mul_pd (xk, gk), xk);
        const __m512d dj = _mm512_sub_pd (_mm512_mul_pd (xj, gj), xj);
        const __m512d conjDj = flipImag512 (dj);
        const __m512d e = _mm512_add_pd (dk, conjDj);
        const __m512d u = _mm512_sub_pd (dk, conjDj);
        const __m512d turned = _mm512_permute_pd (complexProduct512 (u, _mm512_loadu_pd (t + 2 * k)), 0x55); // (o.im, o.re)
        // atK = (e.re - o.im, e.im + o.re), atJ = (o.im + e.re, o.re - e.im)
        const __m512d atK = _mm512_add_pd (e, _mm512_castsi512_pd (_mm512_xor_si512 (_mm512_castpd_si512 (turned), realSign)));
        const __m512d atJ = _mm512_add_pd (turned, flipImag512 (e));
        if (inOrder)
        {
            _mm512_storeu_pd (o + 2 * k, atK);
            _mm512_storeu_pd (o + 2 * j, _mm512_shuffle_f64x2 (atJ, atJ, 0x1b));
            continue;
        }
        auto* const pJ = o + 2 * (std::size_t) bitReversal[2 * (half - k)];
        auto* const pK = o + 2 * (std::size_t) bitReversal[2 * k];
        _mm_storeu_pd (pJ, _mm512_castpd512_pd128 (atJ));
        _mm_storeu_pd (pK, _mm512_castpd512_pd128 (atK));
        _mm_storeu_pd (o + 2 * (std::size_t) bitReversal[2 * (half - k - 1)], _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (atJ), 1)));
        _mm_storeu_pd (o + 2 * (std::size_t) bitReversal[2 * (k + 1)], _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (atK), 1)));
        _mm_storeu_pd (o + 2 * (std::size_t) bitReversal[2 * (half - k - 2)], _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (atJ), 2)));
        _mm_storeu_pd (o + 2 * (std::size_t) bitReversal[2 * (k + 2)], _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (atK), 2)));
        _mm_storeu_pd (o + 2 * (std::size_t) bitReversal[2 * (half - k - 3)], _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (atJ), 3)));
        _mm_storeu_pd (o + 2 * (std::size_t) bitReversal[2 * (k + 3)], _mm_castps_pd (_mm512_extractf32x4_ps (_mm512_castpd_ps (atK), 3)));
    }
    _mm256_zeroupper();
}

 #if defined(__GNUC__) && ! defined(__clang__)
  #pragma GCC diagnostic pop
 #endif
#endif

#if CADRA_SPECTRAL_AVX
// v where it is finite, else 0 (a clamp to the finite range leaves finite values as they are).
__attribute__ ((target ("avx"))) inline __m256d finiteOrZero (__m256d v) noexcept
{
    const __m256d magnitude = _mm256_and_pd (v, _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL)));
    return _mm256_and_pd (v, _mm256_cmp_pd (magnitude, _mm256_set1_pd (std::numeric_limits<double>::max()), _CMP_LE_OQ));
}

// finiteOrZero for an input ring, which also keeps the largest magnitude given in peak (NaN left out,
// infinities kept: peak only has to be no smaller than any value stored).
__attribute__ ((target ("avx"))) inline __m256d finiteOrZero (__m256d v, __m256d& peak) noexcept
{
    const __m256d magnitude = _mm256_and_pd (v, _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL)));
    peak = _mm256_max_pd (magnitude, peak);
    return _mm256_and_pd (v, _mm256_cmp_pd (magnitude, _mm256_set1_pd (std::numeric_limits<double>::max()), _CMP_LE_OQ));
}

// The largest lane of a peak register.
__attribute__ ((target ("avx"))) inline double largestLane (__m256d peak) noexcept
{
    const __m128d pair = _mm_max_pd (_mm256_castpd256_pd128 (peak), _mm256_extractf128_pd (peak, 1));
    return _mm_cvtsd_f64 (_mm_max_sd (pair, _mm_unpackhi_pd (pair, pair)));
}

// The idle delay lines' per-sample input and output for the first samples of a run, four per
// register, as the scalar loop computes them; returns how many it took. The rings lie a multiple of
// 4 kB apart, so each step loads everything before it stores anything: a load behind a store to the
// same offset in another ring would wait on it.
__attribute__ ((target ("avx"))) int moveRunWide (double* input, double* output, double* out, int run, bool bypassed,
                                                   bool silent, double& loudest) noexcept
{
    const __m256d zero = _mm256_setzero_pd();
    __m256d peak = zero;
    int n = 0;
    if (silent)
    {
        for (; n + 4 <= run; n += 4)
        {
            const __m256d dry = _mm256_loadu_pd (input + n);
            const __m256d x = _mm256_loadu_pd (out + n);
            _mm256_storeu_pd (input + n, finiteOrZero (x, peak));
            _mm256_storeu_pd (out + n, bypassed ? dry : _mm256_add_pd (dry, zero));
        }
    }
    else
    {
        for (; n + 4 <= run; n += 4)
        {
            const __m256d dry = _mm256_loadu_pd (input + n);
            const __m256d wet = _mm256_loadu_pd (output + n);
            const __m256d x = _mm256_loadu_pd (out + n);
            _mm256_storeu_pd (input + n, finiteOrZero (x, peak));
            _mm256_storeu_pd (output + n, zero);
            _mm256_storeu_pd (out + n, finiteOrZero (bypassed ? dry : _mm256_add_pd (dry, wet)));
        }
    }
    loudest = std::max (loudest, largestLane (peak));
    _mm256_zeroupper();
    return n;
}

// The same run's delay-line side alone, for a caller that does not read the output: the input ring
// takes the samples (non-finite ones as 0) and, unless silent, the output ring its zeros.
__attribute__ ((target ("avx"))) int feedRunWide (double* input, double* output, const double* in, int run, bool silent,
                                                   double& loudest) noexcept
{
    const __m256d zero = _mm256_setzero_pd();
    __m256d peak = zero;
    int n = 0;
    for (; n + 4 <= run; n += 4)
    {
        _mm256_storeu_pd (input + n, finiteOrZero (_mm256_loadu_pd (in + n), peak));
        if (! silent)
            _mm256_storeu_pd (output + n, zero);
    }
    loudest = std::max (loudest, largestLane (peak));
    _mm256_zeroupper();
    return n;
}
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

#if CADRA_SPECTRAL_AVX
// StaticResponse::magnitudes for the bins from ... to-1 (a multiple of four apart), four bins per
// register with every section in turn (each bin's product in section order, IEEE division and
// square root, so the values are the scalar ones); z^-1 and z^-2 given as real and imaginary parts.
__attribute__ ((target ("avx"))) void magnitudesWide (const DspEngine::Coeff* sections, int count, const double* z1r,
                                                       const double* z1i, const double* z2r, const double* z2i, int from,
                                                       int to, double* out) noexcept
{
    const __m256d one = _mm256_set1_pd (1.0), tiny = _mm256_set1_pd (1e-40);
    for (int k = from; k < to; k += 4)
    {
        const __m256d c1 = _mm256_loadu_pd (z1r + k), s1 = _mm256_loadu_pd (z1i + k);
        const __m256d c2 = _mm256_loadu_pd (z2r + k), s2 = _mm256_loadu_pd (z2i + k);
        __m256d squared = one, pole = _mm256_setzero_pd();
        for (int i = 0; i < count; ++i)
        {
            const auto& c = sections[i];
            const __m256d b0 = _mm256_set1_pd (c.b0), b1 = _mm256_set1_pd (c.b1), b2 = _mm256_set1_pd (c.b2);
            const __m256d a1 = _mm256_set1_pd (c.a1), a2 = _mm256_set1_pd (c.a2);
            const __m256d nr = _mm256_add_pd (_mm256_add_pd (b0, _mm256_mul_pd (b1, c1)), _mm256_mul_pd (b2, c2));
            const __m256d ni = _mm256_add_pd (_mm256_mul_pd (b1, s1), _mm256_mul_pd (b2, s2));
            const __m256d dr = _mm256_add_pd (_mm256_add_pd (one, _mm256_mul_pd (a1, c1)), _mm256_mul_pd (a2, c2));
            const __m256d di = _mm256_add_pd (_mm256_mul_pd (a1, s1), _mm256_mul_pd (a2, s2));
            const __m256d den = _mm256_add_pd (_mm256_mul_pd (dr, dr), _mm256_mul_pd (di, di));
            pole = _mm256_or_pd (pole, _mm256_cmp_pd (den, tiny, _CMP_LT_OQ));
            squared = _mm256_mul_pd (squared, _mm256_div_pd (_mm256_add_pd (_mm256_mul_pd (nr, nr), _mm256_mul_pd (ni, ni)), den));
        }
        _mm256_storeu_pd (out + k, _mm256_andnot_pd (pole, _mm256_sqrt_pd (squared)));
    }
    _mm256_zeroupper();
}

// What a band's bin tables need of it in the wide rebuild.
struct BinShape
{
    double frequency, q;
    int detectorMode;
    double detectorFrequency, detectorQ, detectorLow, detectorHigh;
};

// Impl::buildBinFrom for blocks blocks of four bins from k on (bins above 0) of a band whose dynamic
// weight is the bell-like 1 / (1 + (q (r - 1/r))^2), with the scalar operations in their order (IEEE
// division and square root, so the same values), every operation issued for each block before the
// next so the blocks' divisions overlap. Adds the bins' |B| to weightSum in bin order.
template <int blocks>
__attribute__ ((target ("avx"), always_inline)) inline void bellBlocks (const BinShape& shape, const double* magnitude,
                                                                        const double* frequency, int k, double* A, double* B,
                                                                        double* U, double* V, double& weightSum) noexcept
{
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d absMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const __m256d largest = _mm256_set1_pd (std::numeric_limits<double>::max());
    const __m256d centre = _mm256_set1_pd (shape.frequency), q = _mm256_set1_pd (shape.q);
    __m256d f[blocks], r[blocks], weight[blocks];
    for (int j = 0; j < blocks; ++j)
    {
        f[j] = _mm256_loadu_pd (frequency + k + 4 * j);
        const __m256d a = _mm256_loadu_pd (magnitude + k + 4 * j);
        // a where finite, else 1, as a mask selects it.
        const __m256d finite = _mm256_cmp_pd (_mm256_and_pd (a, absMask), largest, _CMP_LE_OQ);
        _mm256_storeu_pd (A + k + 4 * j, _mm256_or_pd (_mm256_and_pd (finite, a), _mm256_andnot_pd (finite, one)));
    }
    for (int j = 0; j < blocks; ++j)
        r[j] = _mm256_div_pd (f[j], centre);
    __m256d inverse[blocks];
    for (int j = 0; j < blocks; ++j)
        inverse[j] = _mm256_div_pd (one, r[j]);
    for (int j = 0; j < blocks; ++j)
    {
        const __m256d x = _mm256_mul_pd (q, _mm256_sub_pd (r[j], inverse[j]));
        weight[j] = _mm256_div_pd (one, _mm256_add_pd (one, _mm256_mul_pd (x, x)));
    }
    for (int j = 0; j < blocks; ++j)
    {
        _mm256_storeu_pd (B + k + 4 * j, weight[j]);
        const __m256d magnitudes = _mm256_and_pd (weight[j], absMask);
        const __m128d low = _mm256_castpd256_pd128 (magnitudes), high = _mm256_extractf128_pd (magnitudes, 1);
        weightSum += _mm_cvtsd_f64 (low);
        weightSum += _mm_cvtsd_f64 (_mm_unpackhi_pd (low, low));
        weightSum += _mm_cvtsd_f64 (high);
        weightSum += _mm_cvtsd_f64 (_mm_unpackhi_pd (high, high));
    }
    for (int j = 0; j < blocks; ++j)
    {
        __m256d u = one;
        if (shape.detectorMode == detectorCutoffs)
        {
            const __m256d low = _mm256_set1_pd (shape.detectorLow), high = _mm256_set1_pd (shape.detectorHigh);
            const __m256d inside = _mm256_and_pd (_mm256_cmp_pd (low, f[j], _CMP_LE_OQ), _mm256_cmp_pd (f[j], high, _CMP_LE_OQ));
            u = _mm256_and_pd (inside, one);
        }
        else if (shape.detectorMode == detectorCustom)
        {
            // f is above 0 from bin 1 on.
            const __m256d detectorCentre = _mm256_set1_pd (shape.detectorFrequency), detectorQ = _mm256_set1_pd (shape.detectorQ);
            const __m256d y = _mm256_mul_pd (detectorQ, _mm256_sub_pd (_mm256_div_pd (f[j], detectorCentre), _mm256_div_pd (detectorCentre, f[j])));
            u = _mm256_sqrt_pd (_mm256_div_pd (one, _mm256_add_pd (one, _mm256_mul_pd (y, y))));
        }
        _mm256_storeu_pd (U + k + 4 * j, u);
        _mm256_storeu_pd (V + k + 4 * j, _mm256_mul_pd (_mm256_mul_pd (_mm256_and_pd (weight[j], absMask), u), u));
    }
}

// Impl::buildBinFrom for the bins from ... to-1 (1 <= from, a multiple of four apart) of a band whose
// dynamic weight is bell-like, eight bins at a time where there are eight (bellBlocks); returns
// weightSum with the bins' |B| added in bin order.
__attribute__ ((target ("avx"))) double bellBinsWide (const BinShape& shape, const double* magnitude, const double* frequency,
                                                       int from, int to, double* A, double* B, double* U, double* V,
                                                       double weightSum) noexcept
{
    int k = from;
    for (; k + 8 <= to; k += 8)
        bellBlocks<2> (shape, magnitude, frequency, k, A, B, U, V, weightSum);
    for (; k < to; k += 4)
        bellBlocks<1> (shape, magnitude, frequency, k, A, B, U, V, weightSum);
    _mm256_zeroupper();
    return weightSum;
}
#endif

// This engine's own legal form of a band. Unlike the equaliser's rule it leaves enabled untied from
// used, and clamps an unknown detector mode instead of resetting it.
Band sanitise (const Band& in, double sampleRate) noexcept
{
    Band b = in;
    const double top = std::min (0.475 * sampleRate, 30000.0);

    if (b.shape < shapeBell || b.shape > shapeAllPass)
        b.shape = shapeBell;
    if (b.routing < routingStereo || b.routing > routingSide)
        b.routing = routingStereo;
    b.detectorMode = std::clamp (b.detectorMode, (int) detectorFull, (int) detectorCutoffs);
    b.model = b.model == modelRevised1 ? modelRevised1 : modelLegacy05;
    b.speakers &= 0xffff;

    b.frequency = limitFinite (b.frequency, std::min (top, 1000.0), 10.0, top);
    b.detectorFrequency = limitFinite (b.detectorFrequency, std::min (top, 1000.0), 10.0, top);
    b.q = limitFinite (b.q, 0.707, 0.1, 40.0);
    b.detectorQ = limitFinite (b.detectorQ, 0.707, 0.1, 40.0);
    b.gain = limitFinite (b.gain, 0.0, -30.0, 30.0);
    b.slope = limitFinite (b.slope, 12.0, minimumSlope (b.shape, b.slopeFree), 96.0);
    b.range = limitFinite (b.range, -6.0, -30.0, 30.0);
    b.threshold = limitFinite (b.threshold, -24.0, -96.0, 0.0);
    b.thresholdOffset = limitFinite (b.thresholdOffset, 0.0, -24.0, 24.0);
    b.attack = limitFinite (b.attack, 10.0, 0.1, 500.0);
    b.release = limitFinite (b.release, 150.0, 5.0, 5000.0);
    b.detectorLow = limitFinite (b.detectorLow, 10.0, 10.0, top);
    b.detectorHigh = limitFinite (b.detectorHigh, std::min (top, 20000.0), 10.0, top);
    if (b.detectorLow > b.detectorHigh)
        std::swap (b.detectorLow, b.detectorHigh);
    b.attackSpeed = limitFinite (b.attackSpeed, 0.5, 0.0, 1.0);
    b.releaseSpeed = limitFinite (b.releaseSpeed, 0.5, 0.0, 1.0);
    b.spectralDensity = limitFinite (b.spectralDensity, 0.5, 0.0, 1.0);
    return b;
}

bool isActive (const Band& b) noexcept { return b.used && b.enabled && b.spectral; }

bool tablesDiffer (const Band& a, const Band& b) noexcept
{
    return a.used != b.used || a.enabled != b.enabled || a.spectral != b.spectral || a.shape != b.shape
        || a.frequency != b.frequency || a.gain != b.gain || a.q != b.q || a.slope != b.slope
        || a.slopeFree != b.slopeFree || a.model != b.model || a.detectorMode != b.detectorMode
        || a.detectorFrequency != b.detectorFrequency || a.detectorQ != b.detectorQ
        || a.detectorLow != b.detectorLow || a.detectorHigh != b.detectorHigh;
}

bool placementDiffers (const Band& a, const Band& b) noexcept
{
    return a.spectral != b.spectral || a.enabled != b.enabled || a.routing != b.routing || a.external != b.external
        || a.speakers != b.speakers;
}

// A band's static response: its sections are designed once per rebuild (as cadra::bandTransfer
// designs them) and evaluated per bin at the bin's precomputed z^-1 and z^-2. The magnitude is taken
// as the square root of the product of the sections' squared magnitude ratios, which avoids a
// complex division and two hypotenuses per section; it agrees with cadra::bandMagnitude to rounding,
// and a section whose numerator equals its denominator contributes exactly 1.
struct StaticResponse
{
    DspEngine::Sections sections {};
    int count = 0;

    void design (const Band& band, double sampleRate) noexcept
    {
        auto b = DspEngine::sanitise (band, sampleRate);
        b.gain = std::isfinite (band.gain) ? limit (band.gain, -60.0, 60.0) : 0.0;
        count = b.enabled ? DspEngine::legacyCoefficients (b, sampleRate, b.gain, sections) : 0;
    }

    double magnitude (const Complex& z1, const Complex& z2) const noexcept
    {
        if (count <= 0)
            return 1.0;

        double squared = 1.0;
        for (int i = 0; i < count; ++i)
        {
            const auto& c = sections[(size_t) i];
            const double nr = c.b0 + c.b1 * z1.real() + c.b2 * z2.real();
            const double ni = c.b1 * z1.imag() + c.b2 * z2.imag();
            const double dr = 1.0 + c.a1 * z1.real() + c.a2 * z2.real();
            const double di = c.a1 * z1.imag() + c.a2 * z2.imag();
            const double den = dr * dr + di * di;
            if (den < 1e-40) // |denominator| below 1e-20: a pole on the circle
                return 0.0;
            squared *= (nr * nr + ni * ni) / den;
        }
        return std::sqrt (squared);
    }

    // magnitude() for the bins from ... to-1, section by section across the bins (each bin's product
    // still runs over the sections in order, so every value is the one magnitude() returns).
    void magnitudes (const Complex* z1, const Complex* z2, int from, int to, double* out, bool* pole) const noexcept
    {
        if (count <= 0)
        {
            std::fill (out + from, out + to, 1.0);
            return;
        }

        std::fill (out + from, out + to, 1.0);
        std::fill (pole + from, pole + to, false);
        for (int i = 0; i < count; ++i)
        {
            const auto& c = sections[(size_t) i];
            for (int k = from; k < to; ++k)
            {
                const double nr = c.b0 + c.b1 * z1[k].real() + c.b2 * z2[k].real();
                const double ni = c.b1 * z1[k].imag() + c.b2 * z2[k].imag();
                const double dr = 1.0 + c.a1 * z1[k].real() + c.a2 * z2[k].real();
                const double di = c.a1 * z1[k].imag() + c.a2 * z2[k].imag();
                const double den = dr * dr + di * di;
                pole[k] = pole[k] || den < 1e-40;
                out[k] *= (nr * nr + ni * ni) / den;
            }
        }
        for (int k = from; k < to; ++k)
            out[k] = pole[k] ? 0.0 : std::sqrt (out[k]);
    }
};

enum WorkState : int
{
    stateIdle = 0,
    stateLoad,
    stateForward,
    stateKeepSpectrum,
    stateSideTransform,
    stateRebuild,
    stateDetect,
    stateTriggerUp,
    stateSpreadDown,
    stateApply,
    stateDifference,
    stateInverse,
    stateOverlapAdd,
    // The default form's own steps: the squared detector levels one or more bands without moving
    // dynamics share, such a band's level statistics, then (after all bands) the combination of the
    // bands' gains, which the difference applies.
    stateLevels,
    stateStatistics,
    stateCombine
};

constexpr int partialSums = 8; // the level statistics sum bin k into partial sum k % 8
} // namespace

struct SpectralProcessor::Impl
{
    struct Channel
    {
        double inputRing[ringSize];
        double sideRing[ringSize];
        double outputRing[ringSize];
        Complex work[frameSize];
        Complex spectrum[frameSize];
        Complex sideSpectrum[frameSize];
        double gain[numBins]; // combined gain of the bands (default form)
    };

    struct SpectralBand
    {
        // The fields every frame reads of a band sit together ahead of its bin tables, so checking a
        // band touches few cache lines.
        Band band;
        double reference = 0.0;
        bool rebuild = false;
        bool gainsAtRest = true; // every D[k] is 0
        bool lastGivenValid = false;
        std::uint64_t changeCount = 0;
        std::uint64_t gainVersion = 0; // raised whenever A or G is rewritten
        double weightSum = 0.0;        // the sum of |B| in bin order
        // The bytes of the last band given, so that a block that repeats it costs only a comparison.
        Band lastGiven;
        double A[numBins]; // static magnitude
        double B[numBins]; // dynamic weight
        double U[numBins]; // detector weight
        double D[numBins]; // smoothed dynamic gain, dB

        // Kept by the default form. G is the final gain A 10^(D/20) of the last pass that moved
        // dynamics; while every D is 0 the final gain is A itself. V = |B| U^2 weights a bin's squared
        // level in the statistics; it starts on a cache line so a block of eight bins fills one.
        double G[numBins];
        alignas (64) double V[numBins];
    };

    // What the combination of the gains needs of one band, taken when its passes ran in this frame,
    // so a setting changed after that reaches the next frame as it would in the reference form.
    struct Applied
    {
        bool applied = false;
        int routing = 0, speakers = 0;
        const double* gains = nullptr;
        std::uint64_t version = 0;

        bool operator== (const Applied& o) const noexcept
        {
            return applied == o.applied
                && (! applied
                    || (routing == o.routing && speakers == o.speakers && gains == o.gains && version == o.version));
        }
    };

    struct Cursor
    {
        std::uint64_t span = 2, group = 0, butterfly = 0;
    };

    DoubleFFT fft;
    std::unique_ptr<Channel[]> channels;
    int numRecords = 2;
    SpectralBand bands[numBands];
    double window[frameSize];
    std::uint32_t bitReversal[frameSize];
    Complex twiddle[frameSize / 2];
    // The twiddles of each span in butterfly order (entry half - 1 + k is twiddle[k 2048 / span]),
    // and their conjugates for the inverse transform.
    Complex spanTwiddle[frameSize], spanTwiddleConjugate[frameSize];
    // The same for the half-size transform's spans, split for the products with fewer shuffles: (wr, wr),
    // and (-wi, wi) forward, (wi, -wi) inverse (the 256-bit kernels take the forward signs both ways).
    Complex spanReal[halfSize], spanImag[halfSize], spanImagConjugate[halfSize];
    // twiddle[k] split the same way for the pairs of the split and the difference, k < realPairs.
    Complex pairReal[realPairs], pairImag[realPairs];
    // The twiddles of spans 512 and 1024 of the half-size transform in the order lastSpansWidest (and
    // lastSpansWide) reads them: per step of four butterfly indices k, split as above, span 512's at k, span 1024's at k
    // and at k + 256 (forward signs).
    alignas (64) double lastSpanTwiddles[64 * 48];
    // The twiddles of spans 256, 512 and 1024 of the half-size transform in the order lastTripleWide
    // reads them: per step of two butterfly indices k, the seven twiddles of spanTriple, each as four
    // (wr, wr) values and then four (-wi, wi) values (forward signs).
    alignas (64) double lastTripleTwiddles[64 * 56];
    bool wide = false;    // AVX kernels: two butterflies per register
    bool widest = false;  // AVX-512 kernels where there are some (only with wide)
    double tiltFactor[numBins]; // the spectral-tilt detector weighting, which depends on the bin only
    Complex binZ1[numBins], binZ2[numBins]; // z^-1 and z^-2 at each bin frequency
    double binZ1Real[numBins], binZ1Imag[numBins], binZ2Real[numBins], binZ2Imag[numBins]; // the same, apart
    double binFrequencies[numBins]; // binFrequency (k)
    double detectorLevels[numBins];
    double spread[numBins];
    double calibrationSquared[numBins]; // (|X| to level factor)^2
    alignas (64) double tiltSquared[numBins]; // tiltFactor^2, 1 at bin 0

    // Default form: the shared squared levels, the combined gains and what they were built from.
    bool plainRequested = false, plain = false;
    // Whether this frame's forward transforms read the main input from the rings themselves (the
    // load then only takes the side-chain), with the window in the transform's slot order and
    // silence for the quarters of a frame before the first sample.
    bool loadInTransform = false;
    // Whether this frame's difference writes the inverse's input in its own order into the work buffer
    // and the inverse gathers it from there into the spectrum buffer (free once the difference has
    // read it), where the rest of the inverse and the overlap-add then work.
    bool inverseGathers = false;
    alignas (64) double slotWindow[frameSize];
    // The window per group of four slots in the order fourSpansWide takes the values: slots 0,
    // 2, 1 and 3 of the group.
    alignas (64) double groupWindow[frameSize];
    double silence[hopSize] {};
    alignas (64) double sharedLevels[numBins];
    int sharedLevelsKey = -1; // -1: none computed in this frame
    bool levelsPending = false; // sharedLevels are still to be taken for sharedLevelsKey (levelsBins)
    double partial[partialSums];
    double weightAccumulator = 0.0;
    double referenceDecayUp = 0.0, referenceDecayDown = 0.0; // per frame, for rises and falls
    Applied applied[numBands], combinedFrom[numBands];
    bool combinedValid = false;
    // Combined gains: per channel record the gain of its own bin (channels[j].gain); for channels 0
    // and 1 also the cross terms Mid and Side bands add (crossGain[0] takes channel 1 into 0,
    // crossGain[1] channel 0 into 1). "uniform": one product acts alike on every prepared channel.
    double crossGain[2][numBins];
    bool combinedUniform = true, combinedCross = false;
    int combineList[numBands + 2];
    int combineCount = 0, combineIndex = 0;
    // For a uniform combination in which one band changes frame after frame (a band being moved):
    // the product of every other band's gains, in band order, and what it was built from. The
    // combination is then this product times the changing band's gains, one pass instead of one per
    // band (the same factors, the changing band's taken last).
    double restGain[numBins];
    int restBand = -1; // the band left out; -1: none kept
    Applied restFrom[numBands];
    bool restBuilding = false;

    double sampleRate = 48000.0;
    double gainScale = 1.0;
    std::uint64_t sampleCounter = 0;
    std::uint64_t silentFrom = 0; // from this sample count on the output rings hold only zeros
    // The frame load clamps each sample to +-clampLimit. Samples before clampedUntil may lie beyond it
    // (0: none since the rings were cleared); a frame that starts there or later loads every sample
    // as it is, and the 256-bit load leaves the clamp out.
    static constexpr double clampLimit = 1e12;
    std::uint64_t clampedUntil = 0;
    int preparedChannels = 2;
    int sideChannels = 0;
    int latchedSideChannels = 0;
    // Samples in a row for which every side-chain ring took 0; from ringSize on the rings hold only
    // zeros and a block without side-chain need not write them again.
    std::uint64_t sideZeroSamples = 0;

    // Dynamics of the band being worked on.
    double threshold = -24.0, decay = 0.0, attackCoeff = 0.0, releaseCoeff = 0.0;
    double peak = 0.0, sumSquares = 0.0, sumWeights = 0.0;
    double spreadCarry = 0.0;     // the last value of the upward spread pass
    bool spreadAnyRaised = false; // whether the upward pass left any non-zero value
    bool gainsAtRest = true;      // whether every D of the apply pass so far is 0
    bool statisticsTilt = false;
    bool statisticsAhead = false; // the current band's sums were taken ahead; its units only count

    // Level statistics a group summed ahead of their band's turn (the members a sample's room did not
    // reach): a band's sums depend only on its V, the shared levels and its tilt, so they stand while
    // its tables were not rebuilt (its change count), the levels were not taken again (their
    // generation, raised by every frame and every levels pass) and its tilt is the one they used.
    double aheadSums[numBands][partialSums] {};
    std::uint64_t aheadGeneration[numBands] {}; // 0: none
    std::uint64_t aheadChangeCount[numBands] {};
    bool aheadTilt[numBands] {};
    std::uint64_t levelsGeneration = 0;

    // Scheduler.
    int state = stateIdle;
    std::int64_t frameStart = 0;
    int channelIndex = 0;
    int position = 0;
    int bandIndex = 0;
    Cursor cursor;
    Band snapshot;
    double snapshotGainScale = 1.0;
    std::uint64_t snapshotChangeCount = 0;
    std::uint64_t budget = 0;
    std::uint64_t preparedBudget = 0;
    StaticResponse snapshotResponse, snapshotTiltResponse;
    double rebuildMagnitude[numBins], rebuildTiltMagnitude[numBins];
    bool rebuildPole[numBins];
    int rebuiltTo = 0; // bins 0 ... rebuiltTo-1 of the band being rebuilt hold their new values

    // The rebuild of the first bell-like band waiting for one, begun with the frame's first forward
    // transform and run inside its kernels, so its divisions overlap the transforms' work. It writes
    // the band's tables, which nothing reads before the band's own rebuild; that rebuild keeps the
    // bins done when the band's tables and the gain scale are still those the speculation read, and
    // otherwise builds every bin again.
    int speculatedBand = -1; // -1: none in this frame
    bool speculationTried = false;
    std::uint64_t speculatedChangeCount = 0;
    double speculatedScale = 1.0;
    Band speculatedSettings;
    StaticResponse speculatedResponse;
#if CADRA_SPECTRAL_AVX
    BellSlices slices;
#endif

    //==============================================================================
    static std::uint64_t budgetFor (int records) noexcept
    {
        // Worst frame: per record 50176 units of copies and transforms plus 8 units per bin and band of
        // per-channel detect and apply work; per band 230624 units of per-bin passes. It must fit in
        // 496 samples; the extra 512 cover the unit that does not fit at the end of a sample.
        return ((std::uint64_t) records * 246976u + 5535495u) / 496u + 512u;
    }

    double binFrequency (int k) const noexcept { return (double) k * sampleRate / (double) frameSize; }

    void resetCursor() noexcept { cursor = Cursor {}; }

    //==============================================================================
    // Bin tables.
    void designResponses (const Band& band, double scale) noexcept
    {
        designResponse (band, scale, snapshotResponse);
        auto copy = band;
        copy.enabled = true;
        copy.spectral = false;

        if (band.shape == shapeFlatTilt)
        {
            copy.gain = 1.0;
            snapshotTiltResponse.design (copy, sampleRate);
        }
    }

    // The band's own response (not the Flat Tilt's 1 dB one).
    void designResponse (const Band& band, double scale, StaticResponse& response) const noexcept
    {
        auto copy = band;
        copy.enabled = true;
        copy.spectral = false;
        copy.gain = band.gain * scale;
        response.design (copy, sampleRate);
    }

    // Needs designResponses() for the same band first.
    void buildBin (SpectralBand& target, const Band& band, int k) const noexcept
    {
        buildBinFrom (target, band, k, snapshotResponse.magnitude (binZ1[k], binZ2[k]),
                      band.shape == shapeFlatTilt ? snapshotTiltResponse.magnitude (binZ1[k], binZ2[k]) : 0.0);
    }

    // The same with the bin's static magnitude a and (Flat Tilt) the 1 dB response's magnitude m given.
    void buildBinFrom (SpectralBand& target, const Band& band, int k, double a, double m) const noexcept
    {
        const double f = binFrequency (k);
        target.A[k] = std::isfinite (a) ? a : 1.0;

        double weight = 0.0;
        if (band.shape == shapeFlatTilt)
        {
            weight = std::clamp (20.0 * std::log10 (std::max (m, 1e-15)), -1.0, 1.0);
        }
        else if (k == 0)
        {
            weight = band.shape == shapeLowShelf ? 1.0 : 0.0;
        }
        else
        {
            const double r = f / band.frequency;
            const double p = std::clamp (band.slope / 6.0, 1.0, 16.0);
            if (band.shape == shapeHighShelf)
                weight = 1.0 / (1.0 + std::pow (1.0 / r, p));
            else if (band.shape == shapeLowShelf)
                weight = 1.0 / (1.0 + std::pow (r, p));
            else
            {
                const double x = band.q * (r - 1.0 / r);
                weight = 1.0 / (1.0 + x * x);
            }
        }
        target.B[k] = weight;

        double u = 1.0;
        if (band.detectorMode == detectorCutoffs)
            u = (band.detectorLow <= f && f <= band.detectorHigh) ? 1.0 : 0.0;
        else if (band.detectorMode == detectorCustom)
        {
            if (f <= 0.0)
                u = 0.0;
            else
            {
                const double x = band.detectorQ * (f / band.detectorFrequency - band.detectorFrequency / f);
                u = std::sqrt (1.0 / (1.0 + x * x));
            }
        }
        target.U[k] = u;
        target.V[k] = std::abs (weight) * u * u;
    }

    //==============================================================================
    // Detect, configure, trigger and spread, apply.
    static double squaredMagnitude (const Complex& x) noexcept { return x.real() * x.real() + x.imag() * x.imag(); }

    // The largest squared magnitude of the source values of the channels taking part in a band's
    // detection at bin k.
    double loudestSquared (int k, bool external, int routing, int speakers) const noexcept
    {
        const int n = external ? latchedSideChannels : preparedChannels;

        auto spectrumOf = [&] (int ch) -> const Complex& {
            return external ? channels[ch].sideSpectrum[k] : channels[ch].spectrum[k];
        };

        auto source = [&] (int ch) -> Complex {
            if (n == 0)
                return {};
            if (routing == routingMid || routing == routingSide)
            {
                const Complex x0 = spectrumOf (0);
                const Complex x1 = n == 1 ? x0 : spectrumOf (1);
                return routing == routingMid ? (x0 + x1) * 0.5 : (x0 - x1) * 0.5;
            }
            if (ch < n)
                return spectrumOf (ch);
            return n == 1 ? spectrumOf (0) : Complex {};
        };

        double loudest = 0.0;
        if (preparedChannels >= 1 && (speakers & 1) != 0 && routing != routingRight)
            loudest = std::max (loudest, squaredMagnitude (source (0)));
        if (preparedChannels >= 2 && (speakers & 2) != 0 && routing != routingLeft)
            loudest = std::max (loudest, squaredMagnitude (source (1)));
        if (routing == routingStereo)
            for (int j = 2; j < preparedChannels; ++j)
                if ((speakers & (1 << j)) != 0)
                    loudest = std::max (loudest, squaredMagnitude (source (j)));

        if (external && routing == routingStereo)
            for (int j = 0; j < latchedSideChannels; ++j)
                loudest = std::max (loudest, squaredMagnitude (channels[j].sideSpectrum[k]));
        return loudest;
    }

    void detectorBin (int k) noexcept
    {
        auto& sb = bands[bandIndex];
        const auto& band = sb.band;

        // The loudest channel taking part. Square root and calibration are monotonic, so they are taken
        // once, of the largest squared magnitude.
        const double loudest = loudestSquared (k, band.external, band.routing, band.speakers);

        // A bin-centred sinusoid of amplitude a reads a: |X| 4/N inside, 2/N at DC and Nyquist.
        double d = std::sqrt (loudest) * ((k == 0 || k == numBins - 1) ? (2.0 / frameSize) : (4.0 / frameSize));

        d *= sb.U[k];
        if (band.spectralTilt && k >= 1)
            d *= tiltFactor[k];

        detectorLevels[k] = d;
        const double weight = std::abs (sb.B[k]);
        peak = std::max (peak, weight * d);
        sumSquares += weight * d * d;
        sumWeights += weight;
    }

    void configureDynamics() noexcept
    {
        auto& sb = bands[bandIndex];
        const auto& band = sb.band;

        const double rms = std::sqrt (sumSquares / std::max (sumWeights, 1e-12));
        const double tau = rms > sb.reference ? 0.12 : 1.2;
        sb.reference = rms + (sb.reference - rms) * std::exp (-(double) hopSize / (sampleRate * tau));

        if (band.dynamicAuto || band.thresholdAuto)
            threshold = 20.0 * std::log10 (std::max (sb.reference, 1e-15)) + 6.0 + band.thresholdOffset;
        else
            threshold = band.threshold;

        // Higher density keeps the correction narrow.
        const double width = (1.0 - band.spectralDensity) * 32.0;
        decay = width > 0.001 ? std::exp (-1.0 / width) : 0.0;

        double attack = 0.0, release = 0.0;
        if (band.dynamicAuto)
        {
            const auto automatic = autoDynamicsTimes (band.frequency, band.q);
            const double crest = 0.5 * peak / std::max (rms, 1e-12);
            attack = std::clamp (automatic.first / std::sqrt (std::max (crest, 1.0)), 0.5, 50.0);
            release = std::clamp (std::clamp (crest, 0.5, 2.0) * automatic.second, 20.0, 500.0);
        }
        else
        {
            const auto times = dynamicsTimes (band);
            attack = times.first;
            release = times.second;
        }

        attackCoeff = std::exp (-(double) hopSize / (attack * 0.001 * sampleRate));
        releaseCoeff = std::exp (-(double) hopSize / (release * 0.001 * sampleRate));
    }

    static bool takesDynamics (const Band& band) noexcept
    {
        return band.dynamic
            && (band.shape == shapeBell || band.shape == shapeLowShelf || band.shape == shapeHighShelf
                || band.shape == shapeFlatTilt);
    }

    double triggerValue (int k) const noexcept
    {
        const double d = detectorLevels[k];
        if (! takesDynamics (bands[bandIndex].band) || ! (d > 1e-14))
            return 0.0;
        return std::clamp ((20.0 * std::log10 (std::max (d, 1e-15)) - threshold) / 12.0, 0.0, 1.0);
    }

    static void scaleBin (Complex* work, int k, double g) noexcept
    {
        work[k] = { work[k].real() * g, work[k].imag() * g };
        if (k >= 1 && k < numBins - 1)
        {
            auto& mirror = work[frameSize - k];
            mirror = { mirror.real() * g, mirror.imag() * g };
        }
    }

    static void addBin (Complex* work, int k, Complex amount) noexcept
    {
        work[k] += amount;
        if (k >= 1 && k < numBins - 1)
            work[frameSize - k] += std::conj (amount);
    }

    // Moves the band's dynamic gain at bin k one frame on and returns the bin's final gain.
    double updateGain (SpectralBand& sb, int k) noexcept
    {
        const double target = std::clamp (sb.band.range * spread[k] * sb.B[k], -60.0, 60.0);
        double& gainDb = sb.D[k];
        const double coefficient = std::abs (target) > std::abs (gainDb) ? attackCoeff : releaseCoeff;
        gainDb = target + (gainDb - target) * coefficient;

        // 10^0 is exactly 1, so a bin without dynamic gain skips the power.
        return gainDb == 0.0 ? sb.A[k] : sb.A[k] * std::pow (10.0, gainDb / 20.0);
    }

    // The same for the default form, which also lets a gain released to within 1e-14 dB of nothing
    // (a factor within 1.2e-15 of 1) come to rest at 0 dB, so a band whose dynamics have let go
    // returns to its static gains within seconds instead of decaying towards the smallest double.
    double updateGainSettling (SpectralBand& sb, int k) noexcept
    {
        const double target = std::clamp (sb.band.range * spread[k] * sb.B[k], -60.0, 60.0);
        double& gainDb = sb.D[k];
        const double coefficient = std::abs (target) > std::abs (gainDb) ? attackCoeff : releaseCoeff;
        gainDb = target + (gainDb - target) * coefficient;
        if (target == 0.0 && std::abs (gainDb) < 1e-14)
            gainDb = 0.0;
        return gainDb == 0.0 ? sb.A[k] : sb.A[k] * std::pow (10.0, gainDb / 20.0);
    }

    void applyBin (int k) noexcept
    {
        auto& sb = bands[bandIndex];
        const auto& band = sb.band;
        const double g = updateGain (sb, k);

        const int routing = band.routing;
        const int speakers = band.speakers;

        if (routing == routingMid || routing == routingSide)
        {
            if (preparedChannels == 1)
            {
                if (routing == routingMid && (speakers & 1) != 0)
                    scaleBin (channels[0].work, k, g);
                return;
            }

            if ((speakers & 3) == 0)
                return;

            const Complex left = channels[0].work[k], right = channels[1].work[k];
            const Complex m = (g - 1.0) * (routing == routingMid ? (left + right) * 0.5 : (left - right) * 0.5);
            if ((speakers & 1) != 0)
                addBin (channels[0].work, k, m);
            if ((speakers & 2) != 0)
                addBin (channels[1].work, k, routing == routingMid ? m : -m);
            return;
        }

        if (preparedChannels >= 1 && (speakers & 1) != 0 && routing != routingRight)
            scaleBin (channels[0].work, k, g);
        if (preparedChannels >= 2 && (speakers & 2) != 0 && routing != routingLeft)
            scaleBin (channels[1].work, k, g);
        if (routing == routingStereo)
            for (int j = 2; j < preparedChannels; ++j)
                if ((speakers & (1 << j)) != 0)
                    scaleBin (channels[j].work, k, g);
    }

    //==============================================================================
    // Scheduler.
    void beginFrame() noexcept
    {
        if (state != stateIdle)
            return; // the previous frame is still running; this one is skipped

        if (! anyBandActive())
            return;

        frameStart = (std::int64_t) sampleCounter - frameSize;
        silentFrom = sampleCounter + (std::uint64_t) ringSize; // when this frame's last contribution has been read
        latchedSideChannels = sideChannels;
        plain = plainRequested;
#if CADRA_SPECTRAL_AVX
        // Only with the prepared budget, which ends every frame before its samples leave the rings.
        loadInTransform = wide && ! plain && budget >= preparedBudget;
        inverseGathers = wide && ! plain;
#endif
        sharedLevelsKey = -1;
        levelsPending = false;
        ++levelsGeneration;
        speculatedBand = -1;
        speculationTried = false;
        for (auto& a : applied)
            a.applied = false;
        bandIndex = 0;
        channelIndex = 0;
        position = 0;
        state = stateLoad;
    }

    void nextBand() noexcept
    {
        while (bandIndex < numBands && ! isActive (bands[bandIndex].band))
            ++bandIndex;

        position = 0;
        peak = sumSquares = sumWeights = 0.0;

        if (bandIndex >= numBands)
        {
            channelIndex = 0;
            if (plain)
                state = stateDifference;
            else
                beginCombine();
            return;
        }

        auto& sb = bands[bandIndex];
        if (sb.rebuild)
        {
            snapshot = sb.band;
            snapshotGainScale = gainScale;
            snapshotChangeCount = sb.changeCount;
            weightAccumulator = 0.0;
            state = stateRebuild;
        }
        else
        {
            beginPasses();
        }
    }

    // The passes of the current band once its tables are current. Without dynamics that move (no
    // trigger possible and every D at 0) the band's final gain is A in this frame whatever the input,
    // so the default form only gathers the level statistics its reference level follows.
    void beginPasses() noexcept
    {
        position = 0;
        const auto& sb = bands[bandIndex];
        if (plain || takesDynamics (sb.band) || ! sb.gainsAtRest)
        {
            state = stateDetect;
            return;
        }

        std::fill (std::begin (partial), std::end (partial), 0.0);
        statisticsTilt = sb.band.spectralTilt;
        statisticsAhead = false;
        const int key = levelsKey (sb.band);
        if (key == sharedLevelsKey)
        {
            state = stateStatistics;
        }
        else
        {
            sharedLevelsKey = key;
            ++levelsGeneration;
            state = stateLevels;
        }
    }

    // Which channels and spectra a band detects from, in one number.
    static int levelsKey (const Band& band) noexcept
    {
        return (band.external ? 1 : 0) | (band.routing << 1) | ((band.speakers & 0xffff) << 4);
    }

    void recordApplied (const SpectralBand& sb, const double* gains) noexcept
    {
        applied[bandIndex] = { true, sb.band.routing, sb.band.speakers, gains, sb.gainVersion };
    }

    void finishBand() noexcept
    {
        ++bandIndex;
        nextBand();
    }

    //==============================================================================
    // Default form: levels, statistics, combination and the one pass of the combined gains.
    //
    // Where the 256-bit pass over every channel taking part would take the levels, their first reader
    // takes them instead (levelsPending): a group of statistics writes them as it sums them, any other
    // reader takes them in that pass first. The spectra and the key they come from stay as they were
    // until then, since nothing between the levels and their readers writes them.
    void levelsBins (int from, int to) noexcept
    {
        if (from == 0)
            levelsPending = ! plain && levelsTakenWhole() > 0;
        if (! levelsPending)
            takeLevels (from, to);
    }

    // The levels' spectra for the 256-bit pass over every channel taking part, and how many (0: that
    // pass does not take these levels).
    int levelsTakenWhole (const Complex** spectra = nullptr) const noexcept
    {
#if CADRA_SPECTRAL_AVX
        const int key = sharedLevelsKey;
        const bool external = (key & 1) != 0;
        const int routing = (key >> 1) & 7, speakers = key >> 4;
        if (! wide || widest || external || routing == routingMid || routing == routingSide)
            return 0;
        int count = 0;
        for (int j = 0; j < preparedChannels; ++j)
            if (takesPart (j, routing, speakers))
            {
                if (spectra != nullptr)
                    spectra[count] = channels[j].spectrum;
                ++count;
            }
        return count;
#else
        (void) spectra;
        return 0;
#endif
    }

    // Whether channel j reads its own spectrum for levels of this routing and speakers.
    static bool takesPart (int j, int routing, int speakers) noexcept
    {
        return (speakers & (1 << j)) != 0
            && (j == 0 ? routing != routingRight : (j == 1 ? routing != routingLeft : routing == routingStereo));
    }

    // Before the shared levels are read outside a group of statistics that writes them.
    void ensureLevels() noexcept
    {
        if (! levelsPending)
            return;
        levelsPending = false;
        takeLevels (0, numBins);
    }

    void takeLevels (int from, int to) noexcept
    {
        const int key = sharedLevelsKey;
        const bool external = (key & 1) != 0;
        const int routing = (key >> 1) & 7, speakers = key >> 4;

        if (external || routing == routingMid || routing == routingSide)
        {
            for (int k = from; k < to; ++k)
                sharedLevels[k] = loudestSquared (k, external, routing, speakers) * calibrationSquared[k];
            return;
        }

        // Each channel taking part reads its own spectrum: the largest squared magnitude, channel by
        // channel (the squares are never NaN, so the order of the maxima does not matter).
        auto takesPart = [&] (int j) { return Impl::takesPart (j, routing, speakers); };
#if CADRA_SPECTRAL_AVX
        if (wide && ! widest)
        {
            // All channels and the scaling in one pass over the bins in whole registers.
            const Complex* spectra[maxChannels];
            const int count = levelsTakenWhole (spectra);
            if (count > 0)
                from = loudestLevelsWide (sharedLevels, spectra, count, calibrationSquared, from, to);
        }
#endif
        std::fill (sharedLevels + from, sharedLevels + to, 0.0);
        for (int j = 0; j < preparedChannels; ++j)
        {
            if (! takesPart (j))
                continue;
            const Complex* const x = channels[j].spectrum;
            int k = from;
#if CADRA_SPECTRAL_AVX
            if (widest)
                k = loudestSquaresWidest (sharedLevels, x, from, to);
            if (wide)
                k = loudestSquaresWide (sharedLevels, x, k, to);
#endif
            for (; k < to; ++k)
                sharedLevels[k] = std::max (sharedLevels[k], squaredMagnitude (x[k]));
        }
        scaleRow (sharedLevels, calibrationSquared, from, to);
    }

    void levelsDone() noexcept
    {
        position = 0;
        state = stateStatistics;
    }

    void statisticsBins (int from, int to) noexcept
    {
        if (statisticsTilt)
            statisticsRun<true> (from, to);
        else
            statisticsRun<false> (from, to);
    }

    template <bool tilt>
    void statisticsRun (int from, int to) noexcept
    {
        ensureLevels();
        const double* const v = bands[bandIndex].V;
        const double* const q = sharedLevels;
        auto term = [&] (int k) { return tilt ? v[k] * q[k] * tiltSquared[k] : v[k] * q[k]; };

        double p[partialSums];
        std::copy (std::begin (partial), std::end (partial), p);
        int k = from;
        for (; k < to && k % partialSums != 0; ++k)
            p[k % partialSums] += term (k);
#if CADRA_SPECTRAL_AVX
        const int blocksEnd = k + (to - k) / partialSums * partialSums;
        if (widest && blocksEnd > k)
        {
            partialSumsWidest<tilt> (p, v, q, tiltSquared, k, blocksEnd);
            k = blocksEnd;
        }
        else if (wide && blocksEnd > k)
        {
            partialSumsWide<tilt> (p, v, q, tiltSquared, k, blocksEnd);
            k = blocksEnd;
        }
#endif
        for (; k + partialSums <= to; k += partialSums)
            for (int j = 0; j < partialSums; ++j)
                p[j] += term (k + j);
        for (; k < to; ++k)
            p[k % partialSums] += term (k);
        std::copy (std::begin (p), std::end (p), partial);
    }

    // With the current band at its first bin, sums it and the bands after it that go straight to
    // their statistics over the same levels in one pass (up to eight), finishes those the room takes
    // in band order, as their own passes would, and keeps the others' sums for their turn (so a group
    // is not cut short where a sample ends); returns the units used (0: nothing finished).
    std::uint64_t statisticsGroup (std::uint64_t room) noexcept
    {
#if CADRA_SPECTRAL_AVX
        constexpr int most = groupMost (true);
        if (! wide || plain)
            return 0;
        const bool tilt = bands[bandIndex].band.spectralTilt;
        // Members beyond the room keep their sums for their turn, with the tilt their own passes take.
        const bool ahead = tilt == statisticsTilt;
        const int fitsNow = (int) std::min ((std::uint64_t) groupMost (widest, tilt), room / (std::uint64_t) numBins);
        const int fits = ahead ? groupMost (widest, tilt) : fitsNow;
        int members[most] { bandIndex };
        int count = 1;
        for (int c = bandIndex + 1; c < numBands && count < fits; ++c)
        {
            const auto& sb = bands[c];
            if (! isActive (sb.band))
                continue;
            // A band rebuilt in its turn writes only its own tables, and one whose sums were taken
            // ahead needs none: the members after them keep their sums.
            if (ahead && (sb.rebuild || aheadStands (c, tilt)))
                continue;
            if (sb.rebuild || takesDynamics (sb.band) || ! sb.gainsAtRest || levelsKey (sb.band) != sharedLevelsKey
                || sb.band.spectralTilt != tilt)
                break;
            members[count++] = c;
        }
        if (count < 2)
            return 0;

        // Only the members' sums are read, so only theirs start from zero.
        double sums[most][partialSums];
        const double* v[most];
        for (int i = 0; i < count; ++i)
        {
            std::fill (std::begin (sums[i]), std::end (sums[i]), 0.0);
            v[i] = bands[members[i]].V;
        }
        constexpr int blocks = (numBins - 1) / partialSums * partialSums;
        const Complex* spectra[maxChannels];
        const int levelChannels = levelsPending && ! tilt ? levelsTakenWhole (spectra) : 0;
        if (levelChannels > 0)
        {
            levelsPending = false;
            levelsGroupSumsOf (count, sums, v, sharedLevels, spectra, levelChannels, calibrationSquared, 0, blocks);
            takeLevels (blocks, numBins);
        }
        else
        {
            ensureLevels();
            groupSumsOf (count, widest, tilt, sums, v, tiltSquared, sharedLevels, 0, blocks);
        }
        for (int i = 0; i < count; ++i)
            for (int k = blocks; k < numBins; ++k)
                sums[i][k % partialSums] += tilt ? v[i][k] * sharedLevels[k] * tiltSquared[k] : v[i][k] * sharedLevels[k];

        // The current band's too where the room finishes none of them: its turn then reads them
        // rather than summing its weights again.
        for (int i = fitsNow > 0 ? 1 : 0; i < count; ++i)
        {
            const int b = members[i];
            std::copy (std::begin (sums[i]), std::end (sums[i]), aheadSums[b]);
            aheadGeneration[b] = levelsGeneration;
            aheadChangeCount[b] = bands[b].changeCount;
            aheadTilt[b] = tilt;
        }

        std::uint64_t done = 0;
        for (int i = 0; i < std::min (count, fitsNow); ++i)
        {
            if (state != stateStatistics || bandIndex != members[i] || position != 0)
                break; // a band left out comes first; the members after it have their sums ahead
            std::copy (std::begin (sums[i]), std::end (sums[i]), partial);
            position = numBins;
            statisticsDone();
            done += (std::uint64_t) numBins;
        }
        return done;
#else
        (void) room;
        return 0;
#endif
    }

    // Whether the current band, at its first bin of statistics, has sums taken ahead that stand.
    bool takesSumsAhead() const noexcept { return ! plain && aheadStands (bandIndex, statisticsTilt); }

    bool aheadStands (int b, bool tilt) const noexcept
    {
        const auto& sb = bands[b];
        return aheadGeneration[b] == levelsGeneration && aheadChangeCount[b] == sb.changeCount && aheadTilt[b] == tilt
            && sb.band.spectralTilt == tilt;
    }

    void statisticsDone() noexcept
    {
        auto& sb = bands[bandIndex];
        const double squares = ((partial[0] + partial[1]) + (partial[2] + partial[3]))
                             + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
        const double rms = std::sqrt (squares / std::max (sb.weightSum, 1e-12));
        sb.reference = rms + (sb.reference - rms) * (rms > sb.reference ? referenceDecayUp : referenceDecayDown);
        recordApplied (sb, sb.A);
        finishBand();
    }

    // What one band does to the channels: scales a set of them, or mixes channels 0 and 1 (Mid, Side).
    struct Action
    {
        int scaled = 0; // channel bit mask
        bool midSide = false, mid = false, first = false, second = false;
        bool any() const noexcept { return scaled != 0 || midSide; }
    };

    Action actionOf (int routing, int speakers) const noexcept
    {
        Action a;
        if (routing == routingMid || routing == routingSide)
        {
            if (preparedChannels == 1)
                a.scaled = (routing == routingMid && (speakers & 1) != 0) ? 1 : 0;
            else if ((speakers & 3) != 0)
            {
                a.midSide = true;
                a.mid = routing == routingMid;
                a.first = (speakers & 1) != 0;
                a.second = (speakers & 2) != 0;
            }
            return a;
        }
        if (preparedChannels >= 1 && (speakers & 1) != 0 && routing != routingRight)
            a.scaled |= 1;
        if (preparedChannels >= 2 && (speakers & 2) != 0 && routing != routingLeft)
            a.scaled |= 2;
        if (routing == routingStereo)
            for (int j = 2; j < preparedChannels; ++j)
                if ((speakers & (1 << j)) != 0)
                    a.scaled |= 1 << j;
        return a;
    }

    // After the last band: reuse the combined gains when every band applied the same gains with the
    // same placement as when they were combined, else combine them again, band by band in order.
    void beginCombine() noexcept
    {
        position = 0;
        // The bands whose applied gains or placement differ from the last combination: the number of
        // them and (for one) which.
        int changes = 0, changed = -1;
        for (int b = 0; b < numBands; ++b)
            if (! (applied[b] == combinedFrom[b]))
            {
                ++changes;
                changed = b;
            }
        if (combinedValid && changes == 0)
        {
            beginDifference();
            return;
        }

        const int everyChannel = (1 << preparedChannels) - 1;
        const bool previousValid = combinedValid;
        combinedValid = false;
        combinedUniform = true;
        combinedCross = false;
        combineCount = 0;
        combineList[combineCount++] = -1; // the identity
        bool changedListed = false;
        int restChanges = 0, restChanged = -1; // against what the kept product was built from
        for (int b = 0; b < numBands; ++b)
        {
            if (! (applied[b] == restFrom[b]))
            {
                ++restChanges;
                restChanged = b;
            }
            if (! applied[b].applied)
                continue;
            const auto action = actionOf (applied[b].routing, applied[b].speakers);
            if (! action.any())
                continue;
            combineList[combineCount++] = b;
            changedListed = changedListed || b == changed;
            combinedCross = combinedCross || action.midSide;
            combinedUniform = combinedUniform && ! action.midSide && action.scaled == everyChannel;
        }
        combineIndex = 0;
        state = stateCombine;
        restBuilding = false;

        // One band changed in a uniform combination that was valid: the product of the others (kept,
        // or built now in band order) times that band's gains.
        if (! combinedUniform || ! previousValid || changes != 1 || ! changedListed)
            return;

        const bool restKept = restBand == changed && (restChanges == 0 || (restChanges == 1 && restChanged == changed));
        if (restKept)
        {
            combineList[0] = -2;
            combineCount = 1;
            return;
        }

        int count = 1; // the identity stays first
        for (int i = 1; i < combineCount; ++i)
            if (combineList[i] != changed)
                combineList[count++] = combineList[i];
        combineList[count++] = -2;
        combineCount = count;
        restBand = changed;
        std::copy (std::begin (applied), std::end (applied), std::begin (restFrom));
        restBuilding = true;
    }

    void combineBins (int from, int to) noexcept
    {
        const int b = combineList[combineIndex];
        double* const first = channels[0].gain;

        if (b == -2)
        {
            const double* const g = applied[restBand].gains;
            int k = from;
#if CADRA_SPECTRAL_AVX
            if (widest)
                k = productRowWidest (first, restGain, g, from, to);
            else if (wide)
                k = productRowWide (first, restGain, g, from, to);
#endif
            for (; k < to; ++k)
                first[k] = restGain[k] * g[k];
            return;
        }
        if (restBuilding)
        {
            if (b < 0)
                std::fill (restGain + from, restGain + to, 1.0);
            else
                scaleRow (restGain, applied[b].gains, from, to);
            return;
        }

        if (b < 0)
        {
            const int rows = combinedUniform ? 1 : preparedChannels;
            for (int j = 0; j < rows; ++j)
                std::fill (channels[j].gain + from, channels[j].gain + to, 1.0);
            if (combinedCross)
                for (auto* cross : crossGain)
                    std::fill (cross + from, cross + to, 0.0);
            return;
        }

        const double* const g = applied[b].gains;
        if (combinedUniform)
        {
            scaleRow (first, g, from, to);
            return;
        }

        const auto action = actionOf (applied[b].routing, applied[b].speakers);
        if (action.midSide)
        {
            // Rows of the 2x2 map from the bands' input to channels 0 and 1: the band adds h (row 0
            // +- row 1) to the rows it acts on, h = (g - 1) / 2, as it adds (g - 1) (L +- R) / 2.
            double* const second = channels[1].gain;
            const double sign = action.mid ? 1.0 : -1.0;
            for (int k = from; k < to; ++k)
            {
                const double h = (g[k] - 1.0) * 0.5;
                const double n0 = action.mid ? first[k] + crossGain[1][k] : first[k] - crossGain[1][k];
                const double n1 = action.mid ? crossGain[0][k] + second[k] : crossGain[0][k] - second[k];
                if (action.first)
                {
                    first[k] += h * n0;
                    crossGain[0][k] += h * n1;
                }
                if (action.second)
                {
                    crossGain[1][k] += sign * h * n0;
                    second[k] += sign * h * n1;
                }
            }
            return;
        }

        for (int j = 0; j < preparedChannels; ++j)
        {
            if ((action.scaled & (1 << j)) == 0)
                continue;
            scaleRow (channels[j].gain, g, from, to);
            if (j < 2 && combinedCross)
                scaleRow (crossGain[j], g, from, to);
        }
    }

    // row[k] *= g[k] for the bins from ... to-1.
    void scaleRow (double* row, const double* g, int from, int to) const noexcept
    {
        int k = from;
#if CADRA_SPECTRAL_AVX
        if (widest)
            k = scaleRowWidest (row, g, from, to);
        else if (wide)
            k = scaleRowWide (row, g, from, to);
#endif
        for (; k < to; ++k)
            row[k] *= g[k];
    }

    void combineDone() noexcept
    {
        position = 0;
        if (++combineIndex < combineCount)
            return;
        std::copy (std::begin (applied), std::end (applied), std::begin (combinedFrom));
        combinedValid = true;
        restBuilding = false;
        beginDifference();
    }

    void beginDifference() noexcept
    {
        position = 0;
        channelIndex = 0;
        state = stateDifference;
    }

    // Pairs k0 ... k1-1 of the split of the half-size transform z of a real frame x (z[m] = x[2m] +
    // i x[2m+1]) into its bins: with E and O the spectra of the even and odd samples, bin k is
    // E + W^k O and bin 1024 - k is conj (E - W^k O). Bin 1024 goes to z[1024].
    void splitRange (Complex* z, int k0, int k1) const noexcept
    {
#if CADRA_SPECTRAL_AVX
        // Pairs 1 ... 510 two at a time: their bins never meet within a step.
        const int from = std::max (k0, 1), to = std::min (k1, 511);
        if (wide && to - from >= 2)
        {
            splitScalar (z, k0, from);
            int k = from;
            if (widest)
            {
                // Four pairs at a time up to pair 508, whose bins still do not meet.
                const int end = k + std::max (0, std::min (to, 509) - k) / 4 * 4;
                splitPairsWidest (z, twiddle, k, end);
                k = end;
            }
            const int end = k + (to - k) / 2 * 2;
            splitPairsWide (z, pairReal, pairImag, k, end);
            splitScalar (z, end, k1);
            return;
        }
#endif
        splitScalar (z, k0, k1);
    }

    void splitScalar (Complex* z, int k0, int k1) const noexcept
    {
        for (int k = k0; k < k1; ++k)
        {
            if (k == 0)
            {
                const Complex a = z[0];
                z[0] = { a.real() + a.imag(), 0.0 };
                z[halfSize] = { a.real() - a.imag(), 0.0 };
                continue;
            }
            const int j = halfSize - k;
            const Complex a = z[k], b = z[j];
            const Complex e { (a.real() + b.real()) * 0.5, (a.imag() - b.imag()) * 0.5 };
            const Complex o { (a.imag() + b.imag()) * 0.5, (b.real() - a.real()) * 0.5 }; // (a - conj b) / 2i
            const Complex w = twiddle[k];
            const Complex t { w.real() * o.real() - w.imag() * o.imag(), w.real() * o.imag() + w.imag() * o.real() };
            z[j] = { e.real() - t.real(), t.imag() - e.imag() };
            z[k] = { e.real() + t.real(), e.imag() + t.imag() };
        }
    }

    // The mirror for the inverse: the differences d at bins k and 1024 - k (half spectrum of a real
    // frame) combined into positions k and 1024 - k of the half-size inverse input, written in its
    // bit-reversed order, whose output then holds the real frame's even samples in the real parts
    // and its odd samples in the imaginary parts. Bins 0 and 1024 count only with their real parts,
    // as in the real part of a full-size inverse.
    void combinePair (Complex* out, int k, Complex dk, Complex dj) const noexcept
    {
        if (k == 0)
        {
            out[0] = { dk.real() + dj.real(), dk.real() - dj.real() };
            return;
        }
        const int j = halfSize - k;
        const Complex e { dk.real() + dj.real(), dk.imag() - dj.imag() };
        const Complex u { dk.real() - dj.real(), dk.imag() + dj.imag() };
        const Complex w = twiddle[k]; // the odd part turns by conj (w)
        const Complex o { w.real() * u.real() + w.imag() * u.imag(), w.real() * u.imag() - w.imag() * u.real() };
        out[inverseGathers ? j : (int) bitReversal[2 * j]] = { e.real() + o.imag(), o.real() - e.imag() };
        out[inverseGathers ? k : (int) bitReversal[2 * k]] = { e.real() - o.imag(), e.imag() + o.real() };
    }

#if CADRA_SPECTRAL_AVX
    // The slices the main forward transforms of this frame carry: begun at the first, then those left.
    BellSlices* speculation() noexcept
    {
        if (! speculationTried)
        {
            speculationTried = true;
            beginSpeculation();
        }
        return speculatedBand >= 0 && slices.next < slices.end ? &slices : nullptr;
    }

    // Bin 0 as the rebuild builds it, then bins 1 ... 1024 left to the slices (as the wide rebuild
    // builds them: bell-like weights and at least one section).
    void beginSpeculation() noexcept
    {
        for (int b = 0; b < numBands; ++b)
        {
            auto& sb = bands[b];
            const auto& band = sb.band;
            if (! isActive (band) || ! sb.rebuild || band.shape == shapeHighShelf || band.shape == shapeLowShelf
                || band.shape == shapeFlatTilt || band.detectorMode == detectorCustom)
                continue;
            designResponse (band, gainScale, speculatedResponse);
            if (speculatedResponse.count <= 0)
                continue;
            double magnitude[1];
            bool pole[1];
            speculatedResponse.magnitudes (binZ1, binZ2, 0, 1, magnitude, pole);
            buildBinFrom (sb, band, 0, magnitude[0], 0.0);
            speculatedBand = b;
            speculatedChangeCount = sb.changeCount;
            speculatedScale = gainScale;
            speculatedSettings = band;
            slices = BellSlices {};
            slices.sections = speculatedResponse.sections.data();
            slices.count = speculatedResponse.count;
            slices.z1r = binZ1Real;
            slices.z1i = binZ1Imag;
            slices.z2r = binZ2Real;
            slices.z2i = binZ2Imag;
            slices.binFrequency = binFrequencies;
            slices.frequency = band.frequency;
            slices.q = band.q;
            slices.detectorMode = band.detectorMode;
            slices.detectorLow = band.detectorLow;
            slices.detectorHigh = band.detectorHigh;
            slices.A = sb.A;
            slices.B = sb.B;
            slices.U = sb.U;
            slices.V = sb.V;
            slices.weightSum = 0.0 + std::abs (sb.B[0]);
            slices.next = slices.started = slices.second = slices.third = 1;
            slices.end = numBins;
            return;
        }
    }
#endif

    // Up to maxUnits steps of the incremental transform of the current record: the butterflies span by
    // span (2048-point in the reference form; 1024-point plus, forward only, the split into bins in
    // the default form). Sets complete after the step that finishes the transform and stops there.
    std::uint64_t fftSteps (bool inverse, bool sideChain, std::uint64_t maxUnits, bool& complete) noexcept
    {
        // The default form runs the half-size transform of the even/odd samples; a forward one then
        // splits it into the real frame's bins 0 ... 1024, one pair of bins per step.
        const auto size = (std::uint64_t) (plain ? frameSize : halfSize);
        // Every transform starts from a buffer written in bit-reversed order (the load for the forward
        // ones, the difference for the inverse one), and the inverse transform's 1/2048 is applied by
        // the overlap-add, which reads only the real parts. The default form transforms the input
        // straight into the spectrum buffer, since the bands leave the work buffer alone.
        auto& record = channels[channelIndex];
        auto* buffer = sideChain ? record.sideSpectrum : ((inverse && ! inverseGathers) || plain ? record.work : record.spectrum);
        std::uint64_t done = 0;
        complete = false;

        auto span = cursor.span, group = cursor.group, k = cursor.butterfly;
#if CADRA_SPECTRAL_AVX
        BellSlices* const side = widest && ! plain && ! inverse && ! sideChain ? speculation() : nullptr;
#endif
        while (done < maxUnits && span <= size)
        {
            const auto half = span / 2;
            const Complex* const w = (inverse ? spanTwiddleConjugate : spanTwiddle) + (half - 1);
#if CADRA_SPECTRAL_AVX
            if (widest && span == 512 && size == (std::uint64_t) halfSize)
            {
                // Four butterfly indices (sixteen butterflies) per step.
                const auto steps = std::min ((half - k) / 4, (maxUnits - done) / 16);
                if (steps == 0)
                    break;
                lastSpansWidest (buffer, lastSpanTwiddles, inverse, k, k + 4 * steps);
                done += 16 * steps;
                k += 4 * steps;
                if (k == half)
                {
                    k = 0;
                    span = 2048;
                }
                continue;
            }
            if (widest && (span == 2 || span == 64))
            {
                // Spans 2 to 32 in blocks of 32 values (80 butterflies), then spans 64 to 256 in groups
                // of 256 values (384 butterflies); a block or group waits for a call with room for it.
                const Complex* const imag = inverse ? spanImagConjugate : spanImag;
                const bool first = span == 2;
                const std::uint64_t values = first ? 32 : 256, units = first ? 80 : 384;
                const auto count = std::min ((size - group) / values, (maxUnits - done) / units);
                if (count == 0)
                    break;
                if (first && loadInTransform && ! inverse && ! sideChain)
                {
                    const double* quarters[4];
                    for (int quarter = 0; quarter < 4; ++quarter)
                    {
                        const auto start = frameStart + quarter * hopSize;
                        quarters[quarter] = start < 0 ? silence : record.inputRing + (start % ringSize + ringSize) % ringSize;
                    }
                    fiveSpansLoadedWidest (buffer, group, group + count * values, quarters, slotWindow, bitReversal, w, spanReal, imag,
                                           side);
                }
                else if (first && inverse && inverseGathers)
                    fiveSpansGatheredWidest (buffer, group, group + count * values, record.work, bitReversal, w, spanReal, imag);
                else if (first)
                    fiveSpansWidest (buffer, group, group + count * values, w, spanReal, imag, side);
                else
                    threeSpansWidest (buffer + group, count, spanReal, imag, side);
                done += count * units;
                group += count * values;
                if (group == size)
                {
                    group = 0;
                    span = first ? 64 : 512;
                }
                continue;
            }
#endif

#if CADRA_SPECTRAL_AVX
            if (half == 1 && wide && ! widest)
            {
                // Spans 2 to 16 in blocks of 16 values (32 butterflies); a block waits for a call with
                // room for it.
                const auto blocks = std::min ((size - group) / 16, (maxUnits - done) / 32);
                if (blocks == 0)
                    break;
                const auto end = group + 16 * blocks;
                const Complex* const im = spanImag;
                if (loadInTransform && ! inverse && ! sideChain)
                {
                    const double* quarters[4];
                    frameQuarters (record, quarters);
                    if ((std::int64_t) clampedUntil > frameStart)
                        fourSpansWide<SpanInput::loaded, false> (buffer, group, end, nullptr, quarters, groupWindow, bitReversal, w, spanReal, im);
                    else
                        fourSpansWide<SpanInput::loadedInRange, false> (buffer, group, end, nullptr, quarters, groupWindow, bitReversal, w,
                                                                        spanReal, im);
                }
                else if (inverse && inverseGathers)
                    fourSpansWide<SpanInput::gathered, true> (buffer, group, end, record.work, nullptr, nullptr, bitReversal, w, spanReal, im);
                else if (inverse)
                    fourSpansWide<SpanInput::inPlace, true> (buffer, group, end, nullptr, nullptr, nullptr, bitReversal, w, spanReal, im);
                else
                    fourSpansWide<SpanInput::inPlace, false> (buffer, group, end, nullptr, nullptr, nullptr, bitReversal, w, spanReal, im);
                done += 32 * blocks;
                group = end;
                if (group == size)
                {
                    group = 0;
                    span = 32;
                }
                continue;
            }
            if (wide && ! widest && (span == 32 || span == 256) && 4 * span <= size)
            {
                // Spans s, 2s and 4s together, twelve butterflies per step; a step waits for a call
                // with room for all twelve.
                const Complex* const table = inverse ? spanTwiddleConjugate : spanTwiddle;
                const Complex* const wNext = table + (span - 1);
                const Complex* const wLast = table + (2 * span - 1);
                if (k == 0)
                {
                    // Whole groups in one call, as many as this call has room for.
                    const auto groupUnits = 12 * half;
                    const auto groups = std::min ((size - group) / (4 * span), (maxUnits - done) / groupUnits);
                    if (groups > 0)
                    {
                        spanTriplesWide (buffer + group, span, inverse, w, wNext, wLast, 0, half, groups);
                        done += groups * groupUnits;
                        group += groups * 4 * span;
                        if (group == size)
                        {
                            group = 0;
                            span *= 8;
                        }
                        continue;
                    }
                }
                const auto end = std::min (half, k + (maxUnits - done) / 12);
                if (end == k)
                    break;
                spanTriplesWide (buffer + group, span, inverse, w, wNext, wLast, k, end, 1);
                done += 12 * (end - k);
                k = end;
                if (k == half)
                {
                    k = 0;
                    group += 4 * span;
                    if (group == size)
                    {
                        group = 0;
                        span *= 8;
                    }
                }
                continue;
            }
#endif
            if (half == 1)
            {
                // Spans 2 and 4 together, four butterflies per group of four values; a group
                // waits for a call with room for all four.
                const auto end = std::min (size, group + 4 * ((maxUnits - done) / 4));
                if (end == group)
                    break;
#if CADRA_SPECTRAL_AVX
                if (widest)
                    firstSpansWidest (buffer, group, end, w[0], w + 1);
                else if (wide)
                    firstSpansWide (buffer, group, end, w[0], w + 1);
                else
#endif
                    firstSpans (buffer, group, end, w[0], w + 1);
                done += end - group;
                group = end;
                if (group == size)
                {
                    group = 0;
                    span = 8;
                    continue;
                }
            }
            else if (2 * span <= size && (span == 8 || span == 32 || span == 128 || span == 512))
            {
                // Spans s and 2s together, four butterflies per step; a step waits for a
                // call with room for all four.
                const Complex* const wNext = (inverse ? spanTwiddleConjugate : spanTwiddle) + (span - 1);
#if CADRA_SPECTRAL_AVX
                auto splitTwiddles = [&] (const Complex* whole, std::uint64_t offset) {
                    return SpanTwiddles { whole, spanReal + offset, (inverse ? spanImagConjugate : spanImag) + offset };
                };
                if (wide && k == 0)
                {
                    // Whole groups in one call, as many as this call has room for.
                    const auto groupUnits = 4 * half;
                    const auto groups = std::min ((size - group) / (2 * span), (maxUnits - done) / groupUnits);
                    if (groups > 0)
                    {
                        if (widest)
                            spanPairWidest (buffer + group, span, splitTwiddles (w, half - 1), splitTwiddles (wNext, span - 1),
                                            0, half, groups);
                        else
                            spanPairsWide (buffer + group, span, inverse, w, wNext, 0, half, groups);
                        done += groups * groupUnits;
                        group += groups * 2 * span;
                        if (group == size)
                        {
                            group = 0;
                            span *= 4;
                        }
                        continue;
                    }
                }
#endif
                const auto end = std::min (half, k + (maxUnits - done) / 4);
                if (end == k)
                    break;
#if CADRA_SPECTRAL_AVX
                if (widest)
                    spanPairWidest (buffer + group, span, splitTwiddles (w, half - 1), splitTwiddles (wNext, span - 1), k, end, 1);
                else if (wide)
                    spanPairsWide (buffer + group, span, inverse, w, wNext, k, end, 1);
                else
#endif
                    spanPair (buffer + group, span, w, wNext, k, end);
                done += 4 * (end - k);
                k = end;
                if (k == half)
                {
                    k = 0;
                    group += 2 * span;
                    if (group == size)
                    {
                        group = 0;
                        span *= 4;
                    }
                }
                continue;
            }
            else
            {
                const auto end = std::min (half, k + (maxUnits - done));
#if CADRA_SPECTRAL_AVX
                if (wide)
                    butterflyRunWide (buffer + group, half, w, k, end);
                else
#endif
                    butterflyRun (buffer + group, half, w, k, end);
                done += end - k;
                k = end;
                if (k == half)
                {
                    k = 0;
                    group += span;
                }
            }

            if (group == size)
            {
                group = 0;
                span *= 2;
            }
        }
        if (span > size && ! plain && ! inverse)
        {
            const auto end = std::min ((std::uint64_t) realPairs, k + (maxUnits - done));
            splitRange (buffer, (int) k, (int) end);
            done += end - k;
            k = end;
            if (k < (std::uint64_t) realPairs)
            {
                cursor.span = span;
                cursor.butterfly = k;
                return done;
            }
        }
        cursor.span = span;
        cursor.group = group;
        cursor.butterfly = k;

        if (span > size)
        {
            complete = true;
            return done;
        }
        return done;
    }

#if CADRA_SPECTRAL_AVX
    // Spans s and 2s on butterfly indices k0 ... k1-1 of groups of 2s values, two indices per register
    // with the split twiddles (spans 512 and 1024 from their one stream); an odd first index goes
    // alone first.
    void spanPairsWide (Complex* x, std::uint64_t span, bool inverse, const Complex* ws, const Complex* w2s, std::uint64_t k0,
                        std::uint64_t k1, std::uint64_t groups) const noexcept
    {
        if ((k0 & 1) != 0 && k0 < k1)
        {
            for (std::uint64_t g = 0; g < groups; ++g)
                spanPair (x + g * 2 * span, span, ws, w2s, k0, k0 + 1);
            ++k0;
        }
        if (span == 512 && groups == 1)
            inverse ? lastSpansWide<true> (x, lastSpanTwiddles, ws, w2s, k0, k1) : lastSpansWide<false> (x, lastSpanTwiddles, ws, w2s, k0, k1);
        else if (inverse)
            spanPairSplitWide<true> (x, span, spanReal, spanImag, ws, w2s, k0, k1, groups);
        else
            spanPairSplitWide<false> (x, span, spanReal, spanImag, ws, w2s, k0, k1, groups);
    }
#endif

#if CADRA_SPECTRAL_AVX
    // Spans s, 2s and 4s on butterfly indices k0 ... k1-1 of groups of 4s values, two indices per
    // register with the split twiddles (spans 256 to 1024 of the half-size transform from their one
    // stream); an odd first or last index goes alone.
    void spanTriplesWide (Complex* x, std::uint64_t span, bool inverse, const Complex* ws, const Complex* w2s, const Complex* w4s,
                          std::uint64_t k0, std::uint64_t k1, std::uint64_t groups) const noexcept
    {
        if ((k0 & 1) != 0 && k0 < k1)
        {
            for (std::uint64_t g = 0; g < groups; ++g)
                spanTriple (x + g * 4 * span, span, ws, w2s, w4s, k0, k0 + 1);
            ++k0;
        }
        const auto end = k0 + (k1 - k0) / 2 * 2;
        if (span == 256 && groups == 1)
            inverse ? lastTripleWide<true> (x, lastTripleTwiddles, k0, end) : lastTripleWide<false> (x, lastTripleTwiddles, k0, end);
        else if (inverse)
            spanTripleSplitWide<true> (x, span, spanReal, spanImag, k0, end, groups);
        else
            spanTripleSplitWide<false> (x, span, spanReal, spanImag, k0, end, groups);
        if (end < k1)
            for (std::uint64_t g = 0; g < groups; ++g)
                spanTriple (x + g * 4 * span, span, ws, w2s, w4s, end, k1);
    }
#endif

    // Where each quarter of the frame lies in a record's input ring (silence before the first sample).
    void frameQuarters (const Channel& record, const double* (&quarters)[4]) const noexcept
    {
        for (int quarter = 0; quarter < 4; ++quarter)
        {
            const auto start = frameStart + quarter * hopSize;
            quarters[quarter] = start < 0 ? silence : record.inputRing + (start % ringSize + ringSize) % ringSize;
        }
    }

    // One step of the incremental transform; true when the transform is complete.
    bool fftUnit (bool inverse, bool sideChain) noexcept
    {
        bool complete = false;
        fftSteps (inverse, sideChain, 1, complete);
        return complete;
    }

    // Advances to the next channel record; true after the last one.
    bool nextRecord (int records) noexcept
    {
        if (++channelIndex < records)
            return false;
        channelIndex = 0;
        return true;
    }

    // Per-sample steps: the work of one position of one record, without the bookkeeping.
    // Load for positions from ... to-1. The reference form's position r takes frame sample n =
    // reverse(r), so its buffers come out in the bit-reversed order the forward transform starts from,
    // written in sequence. The default form's position is the frame sample n itself, read in sequence
    // and written to the half-size transform's input in its bit-reversed order: the real (n even) or
    // imaginary part of slot reverse10(n / 2), which holds samples 2m and 2m + 1. The side-chain buffers
    // are loaded only for the records the frame transforms.
    void loadRange (Channel& ch, bool withSide, int from, int to) const noexcept
    {
        const auto base = (std::size_t) ((frameStart % ringSize + ringSize) % ringSize); // slot of n = 0
        const bool early = frameStart < 0;
        auto sampleAt = [&] (const double* ring, int n) {
            if (early && frameStart + n < 0)
                return 0.0;
            auto slot = base + (std::size_t) n;
            if (slot >= (std::size_t) ringSize)
                slot -= (std::size_t) ringSize;
            return std::clamp (ring[slot], -clampLimit, clampLimit);
        };

        if (plain)
        {
            for (int r = from; r < to; ++r)
            {
                const int n = (int) bitReversal[r];
                ch.work[r] = { sampleAt (ch.inputRing, n) * window[n], 0.0 };
                if (withSide)
                    ch.sideSpectrum[r] = { sampleAt (ch.sideRing, n) * window[n], 0.0 };
            }
            return;
        }

        auto* const mainReal = reinterpret_cast<double*> (ch.spectrum);
        auto* const sideReal = reinterpret_cast<double*> (ch.sideSpectrum);
        const bool withMain = ! loadInTransform;
        if (! withMain && ! withSide)
            return;
        auto single = [&] (int n) {
            const auto r = (std::size_t) (2 * bitReversal[n & ~1] + (std::uint32_t) (n & 1));
            if (withMain)
                mainReal[r] = sampleAt (ch.inputRing, n) * window[n];
            if (withSide)
                sideReal[r] = sampleAt (ch.sideRing, n) * window[n];
        };

        int n = from;
        if ((n & 1) != 0 && n < to)
            single (n++);
        // Whole pairs: frames start on a multiple of the hop, so a pair never straddles the ring's
        // wrap or the start of the signal.
        const int pairsEnd = (base & 1) == 0 ? (to & ~1) : n;
        for (; n < pairsEnd;)
        {
            auto slot = base + (std::size_t) n;
            if (slot >= (std::size_t) ringSize)
                slot -= (std::size_t) ringSize;
            const int run = std::min (pairsEnd - n, ringSize - (int) slot);
            if (early && frameStart + n < 0)
            {
                const int silent = std::min (run, (int) (-frameStart - n));
                for (int i = 0; i < silent; i += 2)
                {
                    const auto r = 2 * (std::size_t) bitReversal[n + i];
                    if (withMain)
                        mainReal[r] = mainReal[r + 1] = 0.0;
                    if (withSide)
                        sideReal[r] = sideReal[r + 1] = 0.0;
                }
                n += silent;
                continue;
            }
            if (withMain)
                loadPairs (ch.inputRing + slot, n, run, mainReal);
            if (withSide)
                loadPairs (ch.sideRing + slot, n, run, sideReal);
            n += run;
        }
        for (; n < to; ++n)
            single (n);
    }

    // Samples n ... n+count-1 (n and count even) from ring values in sequence into their slots.
    void loadPairs (const double* ring, int n, int count, double* out) const noexcept
    {
#if CADRA_HAS_SSE2
        int i = 0;
 #if CADRA_SPECTRAL_AVX
        if (widest)
            i = loadPairsWidest (ring, window + n, bitReversal + n, count, out);
 #endif
        const __m128d low = _mm_set1_pd (-1e12), high = _mm_set1_pd (1e12);
        for (; i < count; i += 2)
        {
            // max then min is clamp for the finite values the rings hold.
            const __m128d x = _mm_min_pd (_mm_max_pd (_mm_loadu_pd (ring + i), low), high);
            _mm_storeu_pd (out + 2 * (std::size_t) bitReversal[n + i], _mm_mul_pd (x, _mm_loadu_pd (window + n + i)));
        }
#else
        for (int i = 0; i < count; i += 2)
        {
            double* const slot = out + 2 * (std::size_t) bitReversal[n + i];
            slot[0] = std::clamp (ring[i], -1e12, 1e12) * window[n + i];
            slot[1] = std::clamp (ring[i + 1], -1e12, 1e12) * window[n + i + 1];
        }
#endif
    }

    void overlapAddRange (Channel& ch, int from, int to) const noexcept
    {
        auto slot = (std::size_t) ((frameStart + from + ringSize) % ringSize); // frameStart is never below -ringSize
        if (! plain)
        {
            // The half-size inverse left sample n in double n of the work buffer. Runs up to the ring's
            // wrap, so the loop vectorises (the same products in the same order).
            const auto* const samples = reinterpret_cast<const double*> (inverseGathers ? ch.spectrum : ch.work);
            for (int n = from; n < to;)
            {
                const int run = std::min (to - n, ringSize - (int) slot);
                double* const out = ch.outputRing + slot;
                int i = 0;
#if CADRA_SPECTRAL_AVX
                if (widest)
                    i = overlapAddWidest (out, samples + n, window + n, run);
                else if (wide)
                    i = overlapAddWide (out, samples + n, window + n, run);
#endif
                for (; i < run; ++i)
                    out[i] += samples[n + i] * (1.0 / frameSize) * window[n + i] * (2.0 / 3.0);
                n += run;
                slot += (std::size_t) run;
                if (slot == (std::size_t) ringSize)
                    slot = 0;
            }
            return;
        }
        for (int n = from; n < to; ++n)
        {
            ch.outputRing[slot] += ch.work[n].real() * (1.0 / frameSize) * window[n] * (2.0 / 3.0);
            if (++slot == (std::size_t) ringSize)
                slot = 0;
        }
    }

    static void keepAt (Channel& ch, int n) noexcept { ch.spectrum[n] = ch.work[n]; }

    // The difference work - spectrum for positions from ... to-1 of the current record, written into
    // the work buffer in the bit-reversed order the inverse transform starts from.
    void differenceRange (int from, int to) noexcept
    {
        auto& ch = channels[channelIndex];
        if (plain)
        {
            // Position r and its reverse q are handled together at the smaller of the two.
            for (int r = from; r < to; ++r)
            {
                const int q = (int) bitReversal[r];
                if (q < r)
                    continue;
                const Complex atR = ch.work[r] - ch.spectrum[r];
                const Complex atQ = ch.work[q] - ch.spectrum[q];
                ch.work[r] = atQ;
                ch.work[q] = atR;
            }
            return;
        }

        // The default form: the spectrum times the bands' combined gains, less the spectrum, at bins k and
        // 1024 - k for the pairs from ... to-1, combined into the half-size inverse's input.
        const int j = channelIndex;
        auto scaled = [] (const Complex& x, double g) { return Complex { x.real() * g, x.imag() * g }; };
        const Complex* const x = ch.spectrum;

        if (j >= preparedChannels)
        {
            for (int k = from; k < to; ++k)
                combinePair (ch.work, k, x[k] - x[k], x[halfSize - k] - x[halfSize - k]);
            return;
        }

        if (combinedCross && j < 2)
        {
            const Complex* const left = channels[0].spectrum;
            const Complex* const right = channels[1].spectrum;
            const double* const own = channels[j].gain;
            const double* const cross = crossGain[j];
            auto mixedAt = [&] (int k) {
                const Complex l = left[k], rr = right[k];
                const Complex mixed = j == 0
                                        ? Complex { own[k] * l.real() + cross[k] * rr.real(), own[k] * l.imag() + cross[k] * rr.imag() }
                                        : Complex { cross[k] * l.real() + own[k] * rr.real(), cross[k] * l.imag() + own[k] * rr.imag() };
                return mixed - x[k];
            };
            for (int k = from; k < to; ++k)
                combinePair (ch.work, k, mixedAt (k), mixedAt (halfSize - k));
            return;
        }

        const double* const g = channels[combinedUniform ? 0 : j].gain;
        int k = from;
#if CADRA_SPECTRAL_AVX
        // Pairs 1 ... 510 two at a time (their positions in the inverse's input never meet).
        const int wideFrom = std::max (from, 1), wideTo = std::min (to, 511);
        if (wide && wideTo - wideFrom >= 2)
        {
            for (; k < wideFrom; ++k)
                combinePair (ch.work, k, scaled (x[k], g[k]) - x[k], scaled (x[halfSize - k], g[halfSize - k]) - x[halfSize - k]);
            if (widest)
            {
                const int end = k + std::max (0, std::min (wideTo, 509) - k) / 4 * 4;
                if (inverseGathers)
                    differencePairsWidest<true> (ch.work, x, g, spanTwiddleConjugate + (halfSize - 1), bitReversal, k, end);
                else
                    differencePairsWidest<false> (ch.work, x, g, spanTwiddleConjugate + (halfSize - 1), bitReversal, k, end);
                k = end;
            }
            if (! widest)
            {
                // inverseGathers holds on this path.
                const int end = k + (wideTo - k) / 2 * 2;
                differencePairsWide (ch.work, x, g, pairReal, pairImag, k, end);
                k = end;
            }
        }
#endif
        for (; k < to; ++k)
        {
            const int m = halfSize - k;
            combinePair (ch.work, k, scaled (x[k], g[k]) - x[k], scaled (x[m], g[m]) - x[m]);
        }
    }

    // The inverse transform's 1/2048 on the real part, then 2/3, which undoes the summed squared Hann
    // window at a hop of a quarter frame.
    void overlapAddAt (Channel& ch, int n) const noexcept { overlapAddRange (ch, n, n + 1); }

    // Positions per record of the current state: the default form's difference works on pairs of bins.
    int recordPositions() const noexcept { return state == stateDifference && ! plain ? realPairs : frameSize; }

    // Steps the position through the record; true after the last position of the last record.
    bool nextPosition() noexcept
    {
        if (++position < recordPositions())
            return false;
        position = 0;
        return nextRecord (numRecords);
    }

    void loadUnit() noexcept
    {
        loadRange (channels[channelIndex], channelIndex < latchedSideChannels, position, position + 1);
        if (nextPosition())
        {
            resetCursor();
            state = stateForward;
        }
    }

    void forwardDone() noexcept
    {
        resetCursor();
        if (nextRecord (numRecords))
        {
            position = 0;
            if (plain)
                state = stateKeepSpectrum;
            else
                spectrumKept(); // the default form transformed into the spectrum buffer
        }
    }

    void forwardUnit() noexcept
    {
        if (fftUnit (false, false))
            forwardDone();
    }

    void keepSpectrumUnit() noexcept
    {
        keepAt (channels[channelIndex], position);
        if (nextPosition())
            spectrumKept();
    }

    void spectrumKept() noexcept
    {
        bandIndex = 0;
        if (latchedSideChannels > 0)
        {
            resetCursor();
            state = stateSideTransform;
        }
        else
        {
            nextBand();
        }
    }

    void sideTransformDone() noexcept
    {
        resetCursor();
        if (nextRecord (latchedSideChannels))
        {
            bandIndex = 0;
            nextBand();
        }
    }

    void sideTransformUnit() noexcept
    {
        if (fftUnit (false, true))
            sideTransformDone();
    }

    // StaticResponse::magnitudes for the bins from ... to-1, four bins per register in the default
    // form where there is AVX (the shelves and the tilt, whose weights stay scalar).
    void responseMagnitudes (const StaticResponse& response, int from, int to, double* out) noexcept
    {
        int k = from;
#if CADRA_SPECTRAL_AVX
        if (wide && ! plain && response.count > 0)
        {
            const int end = from + (to - from) / 4 * 4;
            magnitudesWide (response.sections.data(), response.count, binZ1Real, binZ1Imag, binZ2Real, binZ2Imag, from, end, out);
            k = end;
        }
#endif
        response.magnitudes (binZ1, binZ2, k, to, out, rebuildPole);
    }

    // Rebuild of bins from ... to-1 (position is from). The bins are built in whole blocks of four
    // from bin 1 on, as the wide kernels take them: a block the run ends inside waits for the next
    // call (the tables are read only once the last bin is done, and every bin still comes from the
    // snapshot, with |B| summed in bin order).
    void rebuildRange (int from, int to) noexcept
    {
        if (from == 0)
        {
            rebuiltTo = 0;
#if CADRA_SPECTRAL_AVX
            // The bins the speculation built from these very tables' settings stand.
            if (speculatedBand == bandIndex && speculatedChangeCount == snapshotChangeCount && speculatedScale == snapshotGainScale
                && ! tablesDiffer (speculatedSettings, snapshot))
            {
                snapshotResponse = speculatedResponse;
                finishSlices (&slices);
                rebuiltTo = slices.next;
                weightAccumulator = slices.weightSum;
            }
            else
#endif
                designResponses (snapshot, snapshotGainScale);
            speculatedBand = -1;
        }

        const int end = to == numBins ? numBins : std::max (rebuiltTo, to - (to - 1) % 4);
        if (end > rebuiltTo)
            rebuildBins (rebuiltTo, end);
        rebuiltTo = end;

        position = to;
        if (position == numBins)
        {
            auto& sb = bands[bandIndex];
            // A change that arrived during the rebuild keeps the flag for the next frame.
            sb.rebuild = sb.changeCount != snapshotChangeCount;
            sb.weightSum = weightAccumulator;
            ++sb.gainVersion;
            beginPasses();
        }
    }

    // The magnitudes of bins from ... to-1 first, section by section, then the rest of each bin's
    // tables in bin order.
    void rebuildBins (int from, int to) noexcept
    {
        auto& sb = bands[bandIndex];
        int k = from;
#if CADRA_SPECTRAL_AVX
        // Bins 1 on, four at a time, for bell-like weights (the shelves' powers and the tilt's
        // logarithm stay scalar).
        const int wideFrom = std::max (from, 1);
        const int wideTo = wideFrom + (to - wideFrom) / 4 * 4;
        if (wide && ! plain && wideTo > wideFrom && snapshotResponse.count > 0 && snapshot.shape != shapeHighShelf
            && snapshot.shape != shapeLowShelf && snapshot.shape != shapeFlatTilt)
        {
            snapshotResponse.magnitudes (binZ1, binZ2, from, wideFrom, rebuildMagnitude, rebuildPole);
            magnitudesWide (snapshotResponse.sections.data(), snapshotResponse.count, binZ1Real, binZ1Imag, binZ2Real,
                            binZ2Imag, wideFrom, wideTo, rebuildMagnitude);
            snapshotResponse.magnitudes (binZ1, binZ2, wideTo, to, rebuildMagnitude, rebuildPole);
            for (; k < wideFrom; ++k)
            {
                buildBinFrom (sb, snapshot, k, rebuildMagnitude[k], 0.0);
                weightAccumulator += std::abs (sb.B[k]);
            }
            const BinShape shape { snapshot.frequency, snapshot.q, snapshot.detectorMode, snapshot.detectorFrequency,
                                   snapshot.detectorQ, snapshot.detectorLow, snapshot.detectorHigh };
            weightAccumulator = bellBinsWide (shape, rebuildMagnitude, binFrequencies, wideFrom, wideTo, sb.A, sb.B, sb.U, sb.V,
                                              weightAccumulator);
            for (k = wideTo; k < to; ++k)
            {
                buildBinFrom (sb, snapshot, k, rebuildMagnitude[k], 0.0);
                weightAccumulator += std::abs (sb.B[k]);
            }
        }
        else
#endif
        {
            responseMagnitudes (snapshotResponse, from, to, rebuildMagnitude);
            if (snapshot.shape == shapeFlatTilt)
                responseMagnitudes (snapshotTiltResponse, from, to, rebuildTiltMagnitude);
            for (; k < to; ++k)
            {
                buildBinFrom (sb, snapshot, k, rebuildMagnitude[k], snapshot.shape == shapeFlatTilt ? rebuildTiltMagnitude[k] : 0.0);
                weightAccumulator += std::abs (sb.B[k]);
            }
        }
    }

    void detectUnit() noexcept
    {
        detectorBin (position);
        if (++position == numBins)
        {
            configureDynamics();
            spreadAnyRaised = false;
            position = 0;
            state = stateTriggerUp;
        }
    }

    void triggerUpUnit() noexcept
    {
        const double v = triggerValue (position);
        const double s = position == 0 ? v : std::max (v, decay * spreadCarry);
        spread[position] = spreadCarry = s;
        spreadAnyRaised = spreadAnyRaised || s != 0.0;
        if (++position == numBins)
        {
            position = numBins - 2;
            state = stateSpreadDown;
        }
    }

    void spreadDownUnit() noexcept
    {
        // Without a raised bin the whole trace is zero and stays so.
        if (spreadAnyRaised)
            spread[position] = std::max (spread[position], decay * spread[position + 1]);
        if (position != 0)
        {
            --position;
            return;
        }

        // Nothing triggered and nothing to release: every D stays 0 and the final gain is A.
        auto& sb = bands[bandIndex];
        if (! plain && ! spreadAnyRaised && sb.gainsAtRest)
        {
            recordApplied (sb, sb.A);
            finishBand();
            return;
        }
        gainsAtRest = true;
        state = stateApply;
    }

    void applyUnit() noexcept
    {
        auto& sb = bands[bandIndex];
        if (plain)
            applyBin (position);
        else
            sb.G[position] = updateGainSettling (sb, position);
        gainsAtRest = gainsAtRest && sb.D[position] == 0.0; // kept in both forms, which may take turns

        if (++position == numBins)
        {
            sb.gainsAtRest = gainsAtRest;
            if (! plain)
            {
                if (! gainsAtRest)
                    ++sb.gainVersion;
                recordApplied (sb, gainsAtRest ? sb.A : sb.G);
            }
            finishBand();
        }
    }

    void differenceUnit() noexcept
    {
        differenceRange (position, position + 1);
        if (nextPosition())
        {
            resetCursor();
            state = stateInverse;
        }
    }

    void inverseDone() noexcept
    {
        resetCursor();
        if (nextRecord (numRecords))
        {
            position = 0;
            state = stateOverlapAdd;
        }
    }

    void inverseUnit() noexcept
    {
        if (fftUnit (true, false))
            inverseDone();
    }

    void overlapAddUnit() noexcept
    {
        overlapAddAt (channels[channelIndex], position);
        if (nextPosition())
            state = stateIdle;
    }

    std::uint64_t unitCost() const noexcept
    {
        const auto records = (std::uint64_t) numRecords;
        switch (state)
        {
            case stateRebuild: return 128;
            case stateDetect: return 32u + 4u * records;
            case stateApply: return plain ? 32u + 4u * records : 32u; // the default form only updates the band's gains
            case stateTriggerUp: return 32;
            case stateLevels: return 4u + 2u * records;
            case stateStatistics: return 2;
            case stateCombine: return 2u * records;
            case stateIdle: return 0;
            default: return 1;
        }
    }

    void unit() noexcept { runUnits (1); }

    // Runs up to maxUnits units of the current state, stopping after the unit that leaves it (the
    // next state may cost differently). Identical to running unit() that many times; the cheap
    // per-position and transform steps run in tight loops.
    std::uint64_t runUnits (std::uint64_t maxUnits) noexcept
    {
        const int current = state;

        auto repeat = [&] (auto&& step) {
            std::uint64_t done = 0;
            while (done < maxUnits)
            {
                step();
                ++done;
                if (state != current)
                    break;
            }
            return done;
        };

        // Positions short of the record's last go without bookkeeping; the last one goes through
        // the unit, which moves on to the next record or state.
        auto linear = [&] (auto&& at, auto&& step) {
            std::uint64_t done = 0;
            while (done < maxUnits && state == current)
            {
                const auto inside = std::min (maxUnits - done, (std::uint64_t) (recordPositions() - 1 - position));
                auto& ch = channels[channelIndex];
                const int end = position + (int) inside;
                at (ch, position, end);
                position = end;
                done += inside;
                if (done < maxUnits)
                {
                    step();
                    ++done;
                }
            }
            return done;
        };

        // Bin passes whose bins are independent of each other: a run of bins at once.
        auto bins = [&] (auto&& range, auto&& finish) {
            std::uint64_t done = 0;
            while (done < maxUnits && state == current)
            {
                const int n = (int) std::min (maxUnits - done, (std::uint64_t) (numBins - position));
                range (position, position + n);
                position += n;
                done += (std::uint64_t) n;
                if (position == numBins)
                    finish();
            }
            return done;
        };

        auto transform = [&] (bool inverse, bool sideChain, auto&& finish) {
            std::uint64_t done = 0;
            while (done < maxUnits && state == current)
            {
                bool complete = false;
                const auto steps = fftSteps (inverse, sideChain, maxUnits - done, complete);
                done += steps;
                if (complete)
                    finish();
                else if (steps == 0)
                    break; // the next step needs more room than this call has
            }
            return done;
        };

        switch (state)
        {
            case stateLoad:
                return linear ([this] (Channel& ch, int a, int b) { loadRange (ch, channelIndex < latchedSideChannels, a, b); },
                               [this] { loadUnit(); });
            case stateForward: return transform (false, false, [this] { forwardDone(); });
            case stateKeepSpectrum:
                return linear ([] (Channel& ch, int a, int b) { std::copy (ch.work + a, ch.work + b, ch.spectrum + a); },
                               [this] { keepSpectrumUnit(); });
            case stateSideTransform: return transform (false, true, [this] { sideTransformDone(); });
            case stateRebuild:
            {
                // A run of bins at once, within this call's units and the band's bins.
                const int n = (int) std::min (maxUnits, (std::uint64_t) (numBins - position));
                rebuildRange (position, position + n);
                return (std::uint64_t) n;
            }
            case stateDetect: return repeat ([this] { detectUnit(); });
            case stateTriggerUp: return repeat ([this] { triggerUpUnit(); });
            case stateSpreadDown: return repeat ([this] { spreadDownUnit(); });
            case stateApply: return repeat ([this] { applyUnit(); });
            case stateDifference:
                return linear (
                    [this] (Channel&, int a, int b) { differenceRange (a, b); },
                    [this] { differenceUnit(); });
            case stateInverse: return transform (true, false, [this] { inverseDone(); });
            case stateOverlapAdd:
                return linear ([this] (Channel& ch, int a, int b) { overlapAddRange (ch, a, b); }, [this] { overlapAddUnit(); });
            case stateLevels:
                return bins ([this] (int a, int b) { levelsBins (a, b); }, [this] { levelsDone(); });
            case stateStatistics:
            {
                std::uint64_t done = 0;
                while (done < maxUnits && state == stateStatistics)
                {
                    if (position == 0 && ! statisticsAhead && ! (statisticsAhead = takesSumsAhead()))
                    {
                        const auto units = statisticsGroup (maxUnits - done);
                        if (units > 0)
                        {
                            done += units;
                            continue;
                        }
                        statisticsAhead = takesSumsAhead(); // the group may have kept this band's sums
                    }
                    const int n = (int) std::min (maxUnits - done, (std::uint64_t) (numBins - position));
                    if (statisticsAhead)
                    {
                        position += n;
                        done += (std::uint64_t) n;
                        if (position == numBins)
                        {
                            std::copy (std::begin (aheadSums[bandIndex]), std::end (aheadSums[bandIndex]), partial);
                            statisticsDone();
                        }
                        continue;
                    }
                    statisticsBins (position, position + n);
                    position += n;
                    done += (std::uint64_t) n;
                    if (position == numBins)
                        statisticsDone();
                }
                return done;
            }
            case stateCombine:
                return bins ([this] (int a, int b) { combineBins (a, b); }, [this] { combineDone(); });
            default: return 0;
        }
    }

    // The work after one sample: units until the next one would exceed the budget.
    void runSampleWork() noexcept
    {
        std::uint64_t spent = 0;
        while (state != stateIdle)
        {
            const auto cost = unitCost();
            if (cost > budget - spent)
                break;
            // Budgets fit 32 bits but for an override, and a 32-bit division is the cheaper one.
            const auto left = budget - spent;
            const auto done = runUnits (left <= 0xffffffffu ? (std::uint64_t) ((std::uint32_t) left / (std::uint32_t) cost) : left / cost);
            if (done == 0)
                break; // the next step needs more room than is left in this sample
            spent += done * cost;
        }
    }

    // Bit b: bands[b] is active. Kept where a band's settings change (prepare, setBand), so the idle
    // test of every call reads one word rather than a cache line per band.
    std::uint32_t activeBands = 0;
    static_assert (numBands <= 32);

    bool anyBandActive() const noexcept { return activeBands != 0; }

    void noteActivity (int index) noexcept
    {
        const auto bit = std::uint32_t { 1 } << index;
        activeBands = isActive (bands[index].band) ? (activeBands | bit) : (activeBands & ~bit);
    }

    // The ring runs of samples offset ... offset+numSamples-1, channel by channel and in runs between ring
    // wraps: move (input, output, samples, run, silent) takes a channel's run; a record without a channel
    // takes zeros, and the side ring takes the side-chain as process does. Only valid while the scheduler
    // is idle and no frame starts inside the run, so no work runs between the samples.
    template <typename Channel, typename Side, typename Move>
    void idleRuns (const Channel* io, int usable, int offset, int numSamples, const Side* const* sideChain, Move&& move) noexcept
    {
        const auto start = (std::size_t) (sampleCounter % (std::uint64_t) ringSize);
        // Once every contribution of the last frame has been read, the output ring holds zeros, and
        // a stored input is always finite, so the output is the delayed input plus 0.
        const bool silent = sampleCounter >= silentFrom;

        for (int j = 0; j < numRecords; ++j)
        {
            auto& ch = channels[j];
            const Channel samples = j < usable && io[j] != nullptr ? io[j] + offset : nullptr;
            const Side* const side = j < sideChannels && sideChain[j] != nullptr ? sideChain[j] + offset : nullptr;
            auto p = start;

            for (int i = 0; i < numSamples;)
            {
                const int run = (int) std::min ((std::size_t) (numSamples - i), (std::size_t) ringSize - p);
                double* const input = ch.inputRing + p;
                double* const output = ch.outputRing + p;
                double* const sideRing = ch.sideRing + p;

                if (samples != nullptr)
                    move (input, output, samples + i, run, silent);
                else
                {
                    if (! silent)
                        std::fill (output, output + run, 0.0);
                    std::fill (input, input + run, 0.0);
                }

                if (side != nullptr)
                {
                    for (int n = 0; n < run; ++n)
                    {
                        const double v = (double) side[i + n];
                        sideRing[n] = std::isfinite (v) ? v : 0.0;
                    }
                }
                else if (sideZeroSamples < (std::uint64_t) ringSize)
                {
                    std::fill (sideRing, sideRing + run, 0.0);
                }

                i += run;
                p = 0;
            }
        }

        sampleCounter += (std::uint64_t) numSamples;
    }

    // The per-sample input and output of process over the idle runs.
    template <typename Sample>
    void moveIdle (Sample* const* io, int usable, int offset, int numSamples, const Sample* const* sideChain,
                   bool bypassed) noexcept
    {
        double loudest = 0.0;
        idleRuns (io, usable, offset, numSamples, sideChain,
                  [&] (double* input, double* output, Sample* out, int run, bool silent) noexcept
        {
            constexpr double largest = std::numeric_limits<double>::max();
            int first = 0;
#if CADRA_SPECTRAL_AVX
            if constexpr (std::is_same_v<Sample, double>)
                if (wide)
                    first = moveRunWide (input, output, out, run, bypassed, silent, loudest);
#endif
            if (silent)
            {
                for (int n = first; n < run; ++n)
                {
                    const double dry = input[n];
                    const double x = (double) out[n];
                    input[n] = std::isfinite (x) ? x : 0.0;
                    loudest = std::max (loudest, std::abs (input[n]));
                    out[n] = bypassed ? dry : dry + 0.0;
                }
            }
            else
            {
                for (int n = first; n < run; ++n)
                {
                    const double dry = input[n];
                    const double wet = output[n];
                    output[n] = 0.0;
                    const double x = (double) out[n];
                    input[n] = std::isfinite (x) ? x : 0.0;
                    loudest = std::max (loudest, std::abs (input[n]));
                    const double y = bypassed ? dry : dry + wet;
                    out[n] = std::isfinite (y) ? std::clamp (y, -largest, largest) : 0.0;
                }
            }
        });
        noteInputPeak (loudest);
    }

    // After a block of samples went into the input rings with loudest no smaller than any of their
    // magnitudes: one beyond the load's clamp keeps the clamp in the frames that read it.
    void noteInputPeak (double loudest) noexcept
    {
        if (loudest > clampLimit)
            clampedUntil = sampleCounter;
    }

    // moveIdle for a caller that does not read the output: the rings take the same values, nothing
    // is written back.
    void feedIdle (const double* const* in, int usable, int offset, int numSamples, const double* const* sideChain) noexcept
    {
        double loudest = 0.0;
        idleRuns (in, usable, offset, numSamples, sideChain,
                  [&] (double* input, double* output, const double* x, int run, bool silent) noexcept
        {
            int first = 0;
#if CADRA_SPECTRAL_AVX
            if (wide)
                first = feedRunWide (input, output, x, run, silent, loudest);
#endif
            for (int n = first; n < run; ++n)
            {
                if (! silent)
                    output[n] = 0.0;
                const double v = x[n];
                input[n] = std::isfinite (v) ? v : 0.0;
                loudest = std::max (loudest, std::abs (input[n]));
            }
        });
        noteInputPeak (loudest);
    }

    //==============================================================================
    // With keepOutput false (feed) the channels are only read: the stage takes them as process does
    // and writes nothing back.
    template <bool keepOutput = true, typename Io>
    void process (Io* const* io, int numChannels, int numSamples, const std::remove_const_t<Io>* const* sideChain,
                  int sideCount, bool bypassed) noexcept
    {
        const int usable = std::min (numChannels, preparedChannels);
        sideChannels = sideChain != nullptr ? std::clamp (sideCount, 0, numRecords) : 0;
        constexpr double largest = std::numeric_limits<double>::max();
        if (sideChannels > 0)
            sideZeroSamples = 0;

        if (state == stateIdle && ! anyBandActive())
        {
            // No frame runs and none can start: each channel's delay lines take the block on their own.
            if constexpr (keepOutput)
                moveIdle (io, usable, 0, numSamples, sideChain, bypassed);
            else
                feedIdle (io, usable, 0, numSamples, sideChain);
            countSideZeros (numSamples);
            return;
        }

        for (int i = 0; i < numSamples;)
        {
            if (state == stateIdle)
            {
                // Up to the next frame start nothing runs between samples.
                const auto toStart = (std::uint64_t) hopSize - sampleCounter % (std::uint64_t) hopSize;
                const int run = (int) std::min ((std::uint64_t) (numSamples - i), toStart);
                if constexpr (keepOutput)
                    moveIdle (io, usable, i, run, sideChain, bypassed);
                else
                    feedIdle (io, usable, i, run, sideChain);
                i += run;
                if (sampleCounter % (std::uint64_t) hopSize == 0)
                    beginFrame();
                continue;
            }

            const auto p = (std::size_t) (sampleCounter % (std::uint64_t) ringSize);

            for (int j = 0; j < numRecords; ++j)
            {
                auto& ch = channels[j];
                const double dry = ch.inputRing[p];
                const double wet = ch.outputRing[p];
                ch.outputRing[p] = 0.0;

                const bool writable = j < usable && io[j] != nullptr;
                double x = writable ? (double) io[j][i] : 0.0;
                ch.inputRing[p] = std::isfinite (x) ? x : 0.0;
                if (std::abs (ch.inputRing[p]) > clampLimit)
                    clampedUntil = sampleCounter + 1;

                double s = (j < sideChannels && sideChain[j] != nullptr) ? (double) sideChain[j][i] : 0.0;
                ch.sideRing[p] = std::isfinite (s) ? s : 0.0;

                if constexpr (keepOutput)
                {
                    if (writable)
                    {
                        const double y = bypassed ? dry : dry + wet;
                        io[j][i] = std::isfinite (y) ? std::clamp (y, -largest, largest) : 0.0;
                    }
                }
            }

            runSampleWork();

            if (++sampleCounter % (std::uint64_t) hopSize == 0)
                beginFrame();
            ++i;
        }
        countSideZeros (numSamples);
    }

    void countSideZeros (int samples) noexcept
    {
        if (sideChannels == 0)
            sideZeroSamples = std::min (sideZeroSamples + (std::uint64_t) samples, (std::uint64_t) ringSize);
    }
};

//==============================================================================
SpectralProcessor::SpectralProcessor() noexcept = default;
SpectralProcessor::~SpectralProcessor() = default;

bool SpectralProcessor::prepare (double sampleRate, int channels)
{
    if (channels < 1 || channels > maxChannels || ! std::isfinite (sampleRate) || sampleRate < 8000.0
        || sampleRate > 768000.0)
        return false;

    std::unique_ptr<Impl> next;
    try
    {
        next = std::make_unique<Impl>();
        next->sampleRate = sampleRate;
        next->preparedChannels = channels;
        next->numRecords = std::max (channels, 2);
        next->channels.reset (new Impl::Channel[(std::size_t) next->numRecords]());

        if (! next->fft.prepare ((std::size_t) frameSize))
            return false;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    auto& im = *next;

    for (int n = 0; n < frameSize; ++n)
        im.window[n] = 0.5 - 0.5 * std::cos (2.0 * pi * (double) n / (double) frameSize);

    // The twiddles come from the transform itself: the spectrum of a unit impulse at index 1.
    auto* scratch = im.channels[0].work;
    scratch[1] = 1.0;
    im.fft.transform (scratch, (std::size_t) frameSize, DoubleFFT::forward);
    std::copy (scratch, scratch + frameSize / 2, im.twiddle);
    std::fill (scratch, scratch + frameSize, Complex {});
    for (int half = 1; half <= frameSize / 2; half *= 2)
        for (int k = 0; k < half; ++k)
        {
            const auto w = im.twiddle[k * (frameSize / 2 / half)];
            im.spanTwiddle[half - 1 + k] = w;
            im.spanTwiddleConjugate[half - 1 + k] = { w.real(), -w.imag() };
        }
    for (int i = 0; i < halfSize; ++i)
    {
        const auto w = im.spanTwiddle[i];
        im.spanReal[i] = { w.real(), w.real() };
        im.spanImag[i] = { -w.imag(), w.imag() };
        im.spanImagConjugate[i] = { w.imag(), -w.imag() };
    }
    for (int k = 0; k < realPairs; ++k)
    {
        im.pairReal[k] = { im.twiddle[k].real(), im.twiddle[k].real() };
        im.pairImag[k] = { -im.twiddle[k].imag(), im.twiddle[k].imag() };
    }
    for (int step = 0; step < 64; ++step)
        for (int i = 0; i < 2; ++i)
        {
            const int k = 2 * step + i;
            const int entries[7] { 127 + k, 255 + k, 255 + k + 128, 511 + k, 511 + k + 128, 511 + k + 256, 511 + k + 384 };
            for (int t = 0; t < 7; ++t)
            {
                double* const entry = im.lastTripleTwiddles + step * 56 + t * 8;
                const auto w = im.spanTwiddle[entries[t]];
                entry[2 * i] = entry[2 * i + 1] = w.real();
                entry[4 + 2 * i] = -w.imag();
                entry[4 + 2 * i + 1] = w.imag();
            }
        }
    for (int step = 0; step < 64; ++step)
        for (int i = 0; i < 4; ++i)
        {
            const int k = 4 * step + i;
            const Complex sources[3] = { im.spanTwiddle[255 + k], im.spanTwiddle[511 + k], im.spanTwiddle[511 + k + 256] };
            for (int s = 0; s < 3; ++s)
            {
                double* const entry = im.lastSpanTwiddles + step * 48 + s * 16;
                entry[2 * i] = entry[2 * i + 1] = sources[s].real();
                entry[8 + 2 * i] = -sources[s].imag();
                entry[8 + 2 * i + 1] = sources[s].imag();
            }
        }
#if CADRA_SPECTRAL_AVX
    im.wide = lanes::wideLanes;
    im.widest = lanes::wideLanes && lanes::widestLanes;
#endif

    for (int n = 0; n < frameSize; ++n)
    {
        std::uint32_t reversed = 0;
        for (int bit = 0; bit < 11; ++bit)
            reversed |= (std::uint32_t) ((n >> bit) & 1) << (10 - bit);
        im.bitReversal[n] = reversed;
    }

    for (int slot = 0; slot < halfSize; ++slot)
        for (int e = 0; e < 2; ++e)
            im.slotWindow[2 * slot + e] = im.window[2 * im.bitReversal[2 * slot] + (std::uint32_t) e];
    for (int group = 0; group < halfSize; group += 4)
        for (int i = 0; i < 4; ++i)
        {
            const int slot = group + (i == 1 ? 2 : (i == 2 ? 1 : i));
            for (int e = 0; e < 2; ++e)
                im.groupWindow[2 * group + 2 * i + e] = im.slotWindow[2 * slot + e];
        }

    im.tiltFactor[0] = 1.0;
    for (int k = 1; k < numBins; ++k)
    {
        const double t = 3.0 * std::log2 (im.binFrequency (k) / 1000.0);
        im.tiltFactor[k] = t < -36.0 ? 0.015848931924611134 : std::pow (10.0, std::min (t, 36.0) / 20.0);
    }
    for (int k = 0; k < numBins; ++k)
    {
        const double calibration = (k == 0 || k == numBins - 1) ? (2.0 / frameSize) : (4.0 / frameSize);
        im.calibrationSquared[k] = calibration * calibration;
        im.tiltSquared[k] = im.tiltFactor[k] * im.tiltFactor[k];
    }
    // As the reference level's smoothing computes them, for a rising and a falling level.
    for (const double tau : { 0.12, 1.2 })
        (tau == 0.12 ? im.referenceDecayUp : im.referenceDecayDown) = std::exp (-(double) hopSize / (sampleRate * tau));

    for (int k = 0; k < numBins; ++k)
    {
        // As cadra::bandTransfer places a frequency on the unit circle.
        const double w = 2.0 * pi * std::min (im.binFrequency (k), 0.499 * sampleRate) / sampleRate;
        im.binZ1[k] = { std::cos (w), -std::sin (w) };
        im.binZ2[k] = im.binZ1[k] * im.binZ1[k];
        im.binZ1Real[k] = im.binZ1[k].real();
        im.binZ1Imag[k] = im.binZ1[k].imag();
        im.binZ2Real[k] = im.binZ2[k].real();
        im.binZ2Imag[k] = im.binZ2[k].imag();
        im.binFrequencies[k] = im.binFrequency (k);
    }

    im.preparedBudget = im.budget = Impl::budgetFor (im.numRecords);
    im.plainRequested = im.plain = plainPath;

    if (impl != nullptr)
    {
        im.gainScale = impl->gainScale;
        for (int b = 0; b < numBands; ++b)
            im.bands[b].band = sanitise (impl->bands[b].band, sampleRate);
    }

    for (int b = 0; b < numBands; ++b)
        im.noteActivity (b);

    for (auto& sb : im.bands)
    {
        std::fill (std::begin (sb.D), std::end (sb.D), 0.0);
        if (isActive (sb.band))
        {
            im.designResponses (sb.band, im.gainScale);
            for (int k = 0; k < numBins; ++k)
                im.buildBin (sb, sb.band, k);
        }
        else
        {
            std::fill (std::begin (sb.A), std::end (sb.A), 1.0);
            std::fill (std::begin (sb.B), std::end (sb.B), 0.0);
            std::fill (std::begin (sb.U), std::end (sb.U), 1.0);
            std::fill (std::begin (sb.V), std::end (sb.V), 0.0);
        }
        sb.weightSum = 0.0;
        for (int k = 0; k < numBins; ++k)
            sb.weightSum += std::abs (sb.B[k]);
        sb.rebuild = false;
    }

    impl = std::move (next);
    return true;
}

void SpectralProcessor::reset() noexcept
{
    if (impl == nullptr)
        return;

    auto& im = *impl;
    im.sampleCounter = 0;
    im.silentFrom = 0;
    im.clampedUntil = 0;
    im.sideChannels = 0;
    im.latchedSideChannels = 0;
    im.state = stateIdle;
    im.resetCursor();
    for (int j = 0; j < im.numRecords; ++j)
    {
        auto& ch = im.channels[j];
        std::fill (std::begin (ch.inputRing), std::end (ch.inputRing), 0.0);
        std::fill (std::begin (ch.sideRing), std::end (ch.sideRing), 0.0);
        std::fill (std::begin (ch.outputRing), std::end (ch.outputRing), 0.0);
        std::fill (std::begin (ch.work), std::end (ch.work), Complex {});
        std::fill (std::begin (ch.spectrum), std::end (ch.spectrum), Complex {});
        std::fill (std::begin (ch.sideSpectrum), std::end (ch.sideSpectrum), Complex {});
    }

    for (auto& sb : im.bands)
    {
        std::fill (std::begin (sb.D), std::end (sb.D), 0.0);
        sb.reference = 0.0;
        sb.gainsAtRest = true;
    }
    im.combinedValid = false;
    im.restBand = -1;
}

void SpectralProcessor::setBand (int index, const Band& band) noexcept
{
    if (impl == nullptr || index < 0 || index >= numBands)
        return;

    auto& sb = impl->bands[index];
    // The same field bits as the last call: sanitising them again would give the band it already holds.
    if (sb.lastGivenValid && sameFieldBits (sb.lastGiven, band))
        return;
    std::memcpy (&sb.lastGiven, &band, sizeof (Band));
    sb.lastGivenValid = true;

    const auto next = sanitise (band, impl->sampleRate);
    if (next == sb.band)
        return;

    if (placementDiffers (next, sb.band))
    {
        std::fill (std::begin (sb.D), std::end (sb.D), 0.0);
        sb.reference = 0.0;
        sb.gainsAtRest = true;
    }

    const bool rebuild = tablesDiffer (next, sb.band);
    sb.band = next;
    impl->noteActivity (index);
    if (rebuild)
    {
        sb.rebuild = true;
        ++sb.changeCount;
    }
}

void SpectralProcessor::setGainScale (double scale) noexcept
{
    if (impl == nullptr)
        return;

    const double next = std::isfinite (scale) ? std::clamp (scale, 0.0, 2.0) : 1.0;
    if (next == impl->gainScale)
        return;

    impl->gainScale = next;
    for (auto& sb : impl->bands)
    {
        sb.rebuild = true;
        ++sb.changeCount;
    }
}

void SpectralProcessor::process (double* const* io, int numChannels, int numSamples, const double* const* sideChain,
                                 int sideChannels, bool bypassed) noexcept
{
    if (impl == nullptr || io == nullptr || numChannels <= 0 || numSamples <= 0)
        return;
    impl->process (io, numChannels, numSamples, sideChain, sideChannels, bypassed);
}

void SpectralProcessor::feed (const double* const* in, int numChannels, int numSamples, const double* const* sideChain,
                              int sideChannels) noexcept
{
    if (impl == nullptr || in == nullptr || numChannels <= 0 || numSamples <= 0)
        return;
    impl->process<false> (in, numChannels, numSamples, sideChain, sideChannels, false);
}

SpectralProcessor::WorkPosition SpectralProcessor::workPosition() const noexcept
{
    if (impl == nullptr)
        return {};
    return { impl->state, impl->bandIndex };
}

void SpectralProcessor::usePlainPath (bool plain) noexcept
{
    plainPath = plain;
    if (impl != nullptr)
        impl->plainRequested = plain;
}

void SpectralProcessor::overrideWorkBudget (std::uint64_t unitsPerSample) noexcept
{
    if (impl != nullptr)
        impl->budget = unitsPerSample == 0 ? impl->preparedBudget : unitsPerSample;
}
} // namespace cadra

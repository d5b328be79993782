// The split of a half-size transform into the real frame's bins and the default form's difference
// pass over bin pairs, in AVX and AVX-512 forms (the plain forms are SpectralProcessor::Impl's).
// Included by SpectralProcessor.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/spectral/FrameConstants.h"

namespace cadra
{
namespace
{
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
#include "dsp/core/WideIntrinsicsBegin.h"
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
#include "dsp/core/WideIntrinsicsEnd.h"
#endif
} // namespace
} // namespace cadra

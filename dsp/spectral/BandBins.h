// A band's static response per bin (StaticResponse) and the rebuild of a bell-like band's bin tables in
// AVX (bellBinsWide) and AVX-512 (BellSlices) forms.
// Included by SpectralProcessor.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/spectral/FrameConstants.h"

namespace cadra
{
namespace
{
#if CADRA_SPECTRAL_AVX
#include "dsp/core/WideIntrinsicsBegin.h"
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

#include "dsp/core/WideIntrinsicsEnd.h"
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
} // namespace
} // namespace cadra

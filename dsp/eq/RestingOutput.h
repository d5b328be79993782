// The output stage at rest (no band in the path): per sample, and four or eight samples per register.
// Included by DspEngineAudio.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "dsp/eq/RenderLanes.h"

namespace cadra
{
namespace
{
// The output stage at rest for a stereo pair with no band in the path, straight from the host's
// channels to themselves: per sample the arithmetic of the row-wise stage (non-finite input read as 0,
// the pan matrix, the pre-trim tap, the gain, non-finite output written as 0, the clamp), with the
// samples rather than the two channels side by side.
struct RestingOutput
{
    double p0, p1, pc, trim, gain, traceValue, largest;
    double* preTrim[2];
    double* gainTrace;
    int tapFrom = 0; // the taps (preTrim, gainTrace) are read only from this sample on
};

inline double finiteOr0 (double x) noexcept { return std::abs (x) <= std::numeric_limits<double>::max() ? x : 0.0; }

// Raw: the channels hold what the rows would (the bands' output), read as they are.
template <bool Raw = false, typename Sample>
void restingOutputScalar (const RestingOutput& o, Sample* a, Sample* c, int from, int to) noexcept
{
    for (int i = from; i < to; ++i)
    {
        const auto x0 = Raw ? static_cast<double> (a[i]) : finiteOr0 (static_cast<double> (a[i]));
        const auto x1 = Raw ? static_cast<double> (c[i]) : finiteOr0 (static_cast<double> (c[i]));
        const auto y0 = o.p0 * x0 + o.pc * x1;
        const auto y1 = o.pc * x0 + o.p1 * x1;
        if (o.gainTrace != nullptr)
            o.gainTrace[i] = o.traceValue;
        if (o.preTrim[0] != nullptr)
        {
            o.preTrim[0][i] = finiteOr0 (o.trim * y0);
            o.preTrim[1][i] = finiteOr0 (o.trim * y1);
        }
        a[i] = static_cast<Sample> (std::max (std::min (finiteOr0 (y0 * o.gain), o.largest), -o.largest));
        c[i] = static_cast<Sample> (std::max (std::min (finiteOr0 (y1 * o.gain), o.largest), -o.largest));
    }
}


#if CADRA_HAS_AVX_PATH
__attribute__ ((target ("avx"), always_inline)) inline __m256d finiteOr0Avx (__m256d v) noexcept
{
    const auto magnitude = _mm256_and_pd (v, _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL)));
    return _mm256_and_pd (v, _mm256_cmp_pd (magnitude, _mm256_set1_pd (std::numeric_limits<double>::max()), _CMP_LE_OQ));
}

__attribute__ ((target ("avx"), always_inline)) inline __m256d loadFour (const double* p) noexcept { return _mm256_loadu_pd (p); }
__attribute__ ((target ("avx"), always_inline)) inline __m256d loadFour (const float* p) noexcept { return _mm256_cvtps_pd (_mm_loadu_ps (p)); }
__attribute__ ((target ("avx"), always_inline)) inline void storeFour (double* p, __m256d v) noexcept { _mm256_storeu_pd (p, v); }
__attribute__ ((target ("avx"), always_inline)) inline void storeFour (float* p, __m256d v) noexcept { _mm_storeu_ps (p, _mm256_cvtpd_ps (v)); }

// Four samples of both channels through the stage at rest: pan, pre-trim tap, gain trace, gain,
// non-finite written as 0, clamp, store.
template <typename Sample>
__attribute__ ((target ("avx"), always_inline)) inline void restingFour (const RestingOutput& o, __m256d x0, __m256d x1, Sample* a,
                                                                       Sample* c, int i) noexcept
{
    const auto p0 = _mm256_set1_pd (o.p0), p1 = _mm256_set1_pd (o.p1), pc = _mm256_set1_pd (o.pc);
    const auto trim = _mm256_set1_pd (o.trim), gain = _mm256_set1_pd (o.gain), trace = _mm256_set1_pd (o.traceValue);
    const auto high = _mm256_set1_pd (o.largest), low = _mm256_set1_pd (-o.largest);
        const auto y0 = _mm256_add_pd (_mm256_mul_pd (p0, x0), _mm256_mul_pd (pc, x1));
        const auto y1 = _mm256_add_pd (_mm256_mul_pd (pc, x0), _mm256_mul_pd (p1, x1));
        if (o.gainTrace != nullptr)
            _mm256_storeu_pd (o.gainTrace + i, trace);
        if (o.preTrim[0] != nullptr)
        {
            _mm256_storeu_pd (o.preTrim[0] + i, finiteOr0Avx (_mm256_mul_pd (trim, y0)));
            _mm256_storeu_pd (o.preTrim[1] + i, finiteOr0Avx (_mm256_mul_pd (trim, y1)));
        }
        storeFour (a + i, _mm256_max_pd (_mm256_min_pd (finiteOr0Avx (_mm256_mul_pd (y0, gain)), high), low));
        storeFour (c + i, _mm256_max_pd (_mm256_min_pd (finiteOr0Avx (_mm256_mul_pd (y1, gain)), high), low));
}

template <typename Sample>
__attribute__ ((target ("avx"))) int restingOutputAvx (const RestingOutput& o, Sample* a, Sample* c, int count) noexcept
{
    int i = 0;
    if (o.tapFrom >= 4 && (o.preTrim[0] != nullptr || o.gainTrace != nullptr))
    {
        // Samples whose taps nobody reads: the output alone.
        auto bare = o;
        bare.preTrim[0] = bare.preTrim[1] = nullptr;
        bare.gainTrace = nullptr;
        for (const auto end = std::min (o.tapFrom, count); i + 4 <= end; i += 4)
        {
            const auto x0 = finiteOr0Avx (loadFour (a + i)), x1 = finiteOr0Avx (loadFour (c + i));
            restingFour (bare, x0, x1, a, c, i);
        }
    }
    for (; i + 4 <= count; i += 4)
    {
        const auto x0 = finiteOr0Avx (loadFour (a + i)), x1 = finiteOr0Avx (loadFour (c + i));
        restingFour (o, x0, x1, a, c, i);
    }
    return i;
}

// The same stage at rest on the rows (both channels of a sample side by side, not yet sanitised: the
// row-wise stage reads them as they are), four samples per register: the pan as the row-wise stage
// forms it per lane (p0 x0 + pc x1, pc x0 + p1 x1), then as above.
template <typename Sample, int Width>
__attribute__ ((target ("avx"))) int restingRowsAvx (const RestingOutput& o, const double (*rows)[Width], Sample* a,
                                                   Sample* c, int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        // Samples i and i + 2, i + 1 and i + 3: one unpack then gives each channel in order.
        const auto even = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (rows[i])), _mm_loadu_pd (rows[i + 2]), 1);
        const auto odd = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (rows[i + 1])), _mm_loadu_pd (rows[i + 3]), 1);
        const auto x0 = _mm256_unpacklo_pd (even, odd), x1 = _mm256_unpackhi_pd (even, odd);
        restingFour (o, x0, x1, a, c, i);
    }
    _mm256_zeroupper();
    return i;
}

// A stereo pair into the rows, four samples per register (non-finite ones written as +0, as the
// row-wise read does): one unpack pairs samples i and i + 2, i + 1 and i + 3 of the two channels,
// each half a row. Returns how many samples it did.
template <typename Sample, int Width>
__attribute__ ((target ("avx"))) int readPairsAvx (const Sample* a, const Sample* c, double (*to)[Width],
                                                 int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const auto x0 = finiteOr0Avx (loadFour (a + i)), x1 = finiteOr0Avx (loadFour (c + i));
        const auto even = _mm256_unpacklo_pd (x0, x1), odd = _mm256_unpackhi_pd (x0, x1);
        _mm_storeu_pd (to[i], _mm256_castpd256_pd128 (even));
        _mm_storeu_pd (to[i + 1], _mm256_castpd256_pd128 (odd));
        _mm_storeu_pd (to[i + 2], _mm256_extractf128_pd (even, 1));
        _mm_storeu_pd (to[i + 3], _mm256_extractf128_pd (odd, 1));
    }
    _mm256_zeroupper();
    return i;
}

// The same stage at rest on a stereo pair whose channels hold what the rows would (the bands' output
// in place), read as they are.
// Eight samples at a time with AVX-512: the same operations per lane (a non-finite value is written as
// +0 either way).
#include "dsp/core/WideIntrinsicsBegin.h"
__attribute__ ((target ("avx512f"), always_inline)) inline __m512d finiteOr0Avx512 (__m512d v) noexcept
{
    return _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (_mm512_abs_pd (v), _mm512_set1_pd (std::numeric_limits<double>::max()), _CMP_LE_OQ), v);
}

__attribute__ ((target ("avx512f"))) int restingRawAvx512 (const RestingOutput& o, double* a, double* c, int count) noexcept
{
    const auto p0 = _mm512_set1_pd (o.p0), p1 = _mm512_set1_pd (o.p1), pc = _mm512_set1_pd (o.pc);
    const auto trim = _mm512_set1_pd (o.trim), gain = _mm512_set1_pd (o.gain), trace = _mm512_set1_pd (o.traceValue);
    const auto high = _mm512_set1_pd (o.largest), low = _mm512_set1_pd (-o.largest);
    auto* const trace0 = o.gainTrace;
    auto* const trim0 = o.preTrim[0];
    auto* const trim1 = o.preTrim[1];
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const auto x0 = _mm512_loadu_pd (a + i), x1 = _mm512_loadu_pd (c + i);
        const auto y0 = _mm512_add_pd (_mm512_mul_pd (p0, x0), _mm512_mul_pd (pc, x1));
        const auto y1 = _mm512_add_pd (_mm512_mul_pd (pc, x0), _mm512_mul_pd (p1, x1));
        if (trace0 != nullptr)
            _mm512_storeu_pd (trace0 + i, trace);
        if (trim0 != nullptr)
        {
            _mm512_storeu_pd (trim0 + i, finiteOr0Avx512 (_mm512_mul_pd (trim, y0)));
            _mm512_storeu_pd (trim1 + i, finiteOr0Avx512 (_mm512_mul_pd (trim, y1)));
        }
        _mm512_storeu_pd (a + i, _mm512_max_pd (_mm512_min_pd (finiteOr0Avx512 (_mm512_mul_pd (y0, gain)), high), low));
        _mm512_storeu_pd (c + i, _mm512_max_pd (_mm512_min_pd (finiteOr0Avx512 (_mm512_mul_pd (y1, gain)), high), low));
    }
    return i;
}
#include "dsp/core/WideIntrinsicsEnd.h"

__attribute__ ((target ("avx"))) int restingRawAvx (const RestingOutput& o, double* a, double* c, int count) noexcept
{
    int i = lanes::widestLanes ? restingRawAvx512 (o, a, c, count) : 0;
    for (; i + 4 <= count; i += 4)
        restingFour (o, _mm256_loadu_pd (a + i), _mm256_loadu_pd (c + i), a, c, i);
    _mm256_zeroupper();
    return i;
}

#endif

template <typename Sample>
void restingOutput (const RestingOutput& o, Sample* a, Sample* c, int count) noexcept
{
    int done = 0;
#if CADRA_HAS_AVX_PATH
    if (lanes::wideLanes)
        done = restingOutputAvx (o, a, c, count);
#endif
    restingOutputScalar (o, a, c, done, count);
}
} // namespace
} // namespace cadra

// The overlap-add of a resynthesised frame and the delay lines' runs while idle, in AVX and AVX-512
// forms (the plain loops are SpectralProcessor::Impl's).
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

#include "dsp/core/WideIntrinsicsEnd.h"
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
} // namespace
} // namespace cadra

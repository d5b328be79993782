// Rows of per-bin gains scaled or multiplied together, in AVX and AVX-512 forms (the plain loops are
// SpectralProcessor::Impl's).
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
#include "dsp/core/WideIntrinsicsEnd.h"
#endif
} // namespace
} // namespace cadra

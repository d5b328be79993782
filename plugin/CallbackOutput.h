// The audio callback's output stage taps: the peaks and single-precision copies of what goes back to the
// host (and of what a resting compressor will leave), plain and AVX, and the choice between them.
// Included by AudioCallback.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "plugin/CallbackIntake.h"
#include "plugin/CallbackLanes.h"

namespace
{
// The largest absolute value as single precision; NaN compares false and is skipped. Eight running
// maxima side by side (the order of a maximum does not matter), then folded.
template <typename T>
HARLUNE_INLINE float peakBody (const T* x, int n) noexcept
{
    constexpr int lanes = 8;
    float m[lanes] {};
    int i = 0;
    for (; i + lanes <= n; i += lanes)
        for (int j = 0; j < lanes; ++j)
        {
            const auto a = (float) std::abs (x[i + j]);
            m[j] = a > m[j] ? a : m[j];
        }
    for (int j = 0; i < n; ++i, ++j)
    {
        const auto a = (float) std::abs (x[i]);
        m[j] = a > m[j] ? a : m[j];
    }
    float peak = 0.0f;
    for (const auto v : m)
        peak = v > peak ? v : peak;
    return peak;
}

// What the compressor, switched off with its master amount settled at 0, leaves of a sample: the sample
// itself where its magnitude is at most its input limit (which a NaN fails), else +0.
constexpr double compressorInputLimit = 1000000.0;

// out = that output as single precision (out may be null), and its largest magnitude folded into peak as
// convertPeak takes it from the compressor's output.
template <typename T>
HARLUNE_INLINE void dryConvertPeakBody (const T* x, float* out, int n, float& peak) noexcept
{
    auto p = peak;
    for (int i = 0; i < n; ++i)
    {
        const auto v = (double) x[i];
        const auto y = (T) (std::abs (v) <= compressorInputLimit ? v : 0.0);
        if (out != nullptr)
            out[i] = (float) y;
        const auto a = (float) std::abs (y);
        p = a > p ? a : p;
    }
    peak = p;
}

template <typename T>
float peakPlain (const T* x, int n) noexcept { return peakBody (x, n); }
template <typename T>
void dryConvertPeakPlain (const T* x, float* out, int n, float& peak) noexcept { dryConvertPeakBody (x, out, n, peak); }


#if HARLUNE_AVX_LOOPS
// The compiler leaves the peak search scalar; written out: eight (float) or four (double) values a
// step, each maximum taken as the plain form takes it (a NaN compares false and keeps the maximum).
HARLUNE_AVX float peakAvx (const float* x, int n) noexcept
{
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    __m256 m = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
        m = _mm256_max_ps (_mm256_and_ps (_mm256_loadu_ps (x + i), magnitude), m);
    alignas (32) float lanes[8];
    _mm256_store_ps (lanes, m);
    float peak = peakBody (x + i, n - i);
    for (const auto v : lanes)
        peak = v > peak ? v : peak;
    return peak;
}

HARLUNE_AVX float peakAvx (const double* x, int n) noexcept
{
    const __m256d magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    __m128 m0 = _mm_setzero_ps(), m1 = _mm_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        m0 = _mm_max_ps (_mm256_cvtpd_ps (_mm256_and_pd (_mm256_loadu_pd (x + i), magnitude)), m0);
        m1 = _mm_max_ps (_mm256_cvtpd_ps (_mm256_and_pd (_mm256_loadu_pd (x + i + 4), magnitude)), m1);
    }
    alignas (16) float lanes[8];
    _mm_store_ps (lanes, m0);
    _mm_store_ps (lanes + 4, m1);
    float peak = peakBody (x + i, n - i);
    for (const auto v : lanes)
        peak = v > peak ? v : peak;
    return peak;
}

// out = x as single precision, and the largest magnitude among them folded into peak as peakOf takes it.
HARLUNE_AVX void convertPeakAvx (const double* x, float* out, int n, float& peak) noexcept
{
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 m = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 f = _mm256_cvtpd_ps (_mm256_loadu_pd (x + i));
        _mm_storeu_ps (out + i, f);
        m = _mm_max_ps (_mm_and_ps (f, magnitude), m);
    }
    _mm256_zeroupper();
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, m);
    convertBody (x + i, out + i, n - i);
    auto p = peakBody (x + i, n - i);
    for (const auto v : lanes)
        p = v > p ? v : p;
    peak = p > peak ? p : peak;
}

HARLUNE_AVX void convertPeakAvx (const float* x, float* out, int n, float& peak) noexcept
{
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    __m256 m = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 f = _mm256_loadu_ps (x + i);
        _mm256_storeu_ps (out + i, f);
        m = _mm256_max_ps (_mm256_and_ps (f, magnitude), m);
    }
    alignas (32) float lanes[8];
    _mm256_store_ps (lanes, m);
    _mm256_zeroupper();
    convertBody (x + i, out + i, n - i);
    auto p = peakBody (x + i, n - i);
    for (const auto v : lanes)
        p = v > p ? v : p;
    peak = p > peak ? p : peak;
}

// dryConvertPeakBody four (double) or eight (float) samples a step: a lane is kept where its magnitude
// compares at most the limit, else +0; converted, stored and its magnitude folded as convertPeakAvx does.
HARLUNE_AVX void dryConvertPeakKeptAvx (const double* x, float* out, int n, float& peak) noexcept
{
    const __m256d magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const __m256d limit = _mm256_set1_pd (compressorInputLimit);
    const __m128 singleMagnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 m = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m256d v = _mm256_loadu_pd (x + i);
        const __m256d y = _mm256_and_pd (v, _mm256_cmp_pd (_mm256_and_pd (v, magnitude), limit, _CMP_LE_OQ));
        const __m128 f = _mm256_cvtpd_ps (y);
        if (out != nullptr)
            _mm_storeu_ps (out + i, f);
        m = _mm_max_ps (_mm_and_ps (f, singleMagnitude), m);
    }
    _mm256_zeroupper();
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, m);
    auto p = peak;
    for (const auto v : lanes)
        p = v > p ? v : p;
    dryConvertPeakBody (x + i, out != nullptr ? out + i : nullptr, n - i, p);
    peak = p;
}

// The same for double samples (out not null) without the limit's test per lane: converted and folded as
// convertPeakAvx does, the magnitudes' maximum taken on their bits (which order non-negative floats as
// their values do, and put a NaN above every other). Where any converted magnitude reaches the limit (a
// float exactly) or is not a number, the block runs again with the test.
HARLUNE_AVX void dryConvertPeakAvx (const double* x, float* out, int n, float& peak) noexcept
{
    const __m128i magnitude = _mm_set1_epi32 (0x7fffffff);
    __m128i m = _mm_setzero_si128(), m1 = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m128 f = _mm256_cvtpd_ps (_mm256_loadu_pd (x + i));
        const __m128 f1 = _mm256_cvtpd_ps (_mm256_loadu_pd (x + i + 4));
        _mm_storeu_ps (out + i, f);
        _mm_storeu_ps (out + i + 4, f1);
        m = _mm_max_epi32 (m, _mm_and_si128 (_mm_castps_si128 (f), magnitude));
        m1 = _mm_max_epi32 (m1, _mm_and_si128 (_mm_castps_si128 (f1), magnitude));
    }
    for (; i + 4 <= n; i += 4)
    {
        const __m128 f = _mm256_cvtpd_ps (_mm256_loadu_pd (x + i));
        _mm_storeu_ps (out + i, f);
        m = _mm_max_epi32 (m, _mm_and_si128 (_mm_castps_si128 (f), magnitude));
    }
    m = _mm_max_epi32 (m, m1);
    _mm256_zeroupper();
    alignas (16) std::int32_t lanes[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), m);
    std::int32_t top = 0;
    for (const auto v : lanes)
        top = v > top ? v : top;
    std::int32_t limitBits;
    const auto limit = (float) compressorInputLimit;
    std::memcpy (&limitBits, &limit, sizeof (limitBits));
    if (top >= limitBits)
        return dryConvertPeakKeptAvx (x, out, n, peak);
    float p;
    std::memcpy (&p, &top, sizeof (p));
    p = p > peak ? p : peak;
    dryConvertPeakBody (x + i, out + i, n - i, p);
    peak = p;
}

// (A float's magnitude compares with the limit as its double does: the limit is a float exactly.)
HARLUNE_AVX void dryConvertPeakKeptAvx (const float* x, float* out, int n, float& peak) noexcept
{
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256 limit = _mm256_set1_ps ((float) compressorInputLimit);
    __m256 m = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 v = _mm256_loadu_ps (x + i);
        const __m256 a = _mm256_and_ps (v, magnitude);
        const __m256 keep = _mm256_cmp_ps (a, limit, _CMP_LE_OQ);
        if (out != nullptr)
            _mm256_storeu_ps (out + i, _mm256_and_ps (v, keep));
        m = _mm256_max_ps (_mm256_and_ps (a, keep), m);
    }
    alignas (32) float lanes[8];
    _mm256_store_ps (lanes, m);
    _mm256_zeroupper();
    auto p = peak;
    for (const auto v : lanes)
        p = v > p ? v : p;
    dryConvertPeakBody (x + i, out != nullptr ? out + i : nullptr, n - i, p);
    peak = p;
}

// The same for float samples (out not null) without the limit's mask per lane: copied and folded as
// convertPeakAvx does (a NaN is skipped there), while one compare per lane notes any magnitude at or
// above the limit, or not a number; where one did, the block runs again with the mask.
HARLUNE_AVX void dryConvertPeakAvx (const float* x, float* out, int n, float& peak) noexcept
{
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256 limit = _mm256_set1_ps ((float) compressorInputLimit);
    __m256 m = _mm256_setzero_ps(), m1 = _mm256_setzero_ps(), reached = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m256 v = _mm256_loadu_ps (x + i);
        const __m256 v1 = _mm256_loadu_ps (x + i + 8);
        _mm256_storeu_ps (out + i, v);
        _mm256_storeu_ps (out + i + 8, v1);
        const __m256 a = _mm256_and_ps (v, magnitude);
        const __m256 a1 = _mm256_and_ps (v1, magnitude);
        m = _mm256_max_ps (a, m);
        m1 = _mm256_max_ps (a1, m1);
        reached = _mm256_or_ps (reached, _mm256_or_ps (_mm256_cmp_ps (a, limit, _CMP_NLT_UQ), _mm256_cmp_ps (a1, limit, _CMP_NLT_UQ)));
    }
    for (; i + 8 <= n; i += 8)
    {
        const __m256 v = _mm256_loadu_ps (x + i);
        _mm256_storeu_ps (out + i, v);
        const __m256 a = _mm256_and_ps (v, magnitude);
        m = _mm256_max_ps (a, m);
        reached = _mm256_or_ps (reached, _mm256_cmp_ps (a, limit, _CMP_NLT_UQ));
    }
    const bool again = _mm256_movemask_ps (reached) != 0;
    m = _mm256_max_ps (m1, m);
    alignas (32) float lanes[8];
    _mm256_store_ps (lanes, m);
    _mm256_zeroupper();
    if (again)
        return dryConvertPeakKeptAvx (x, out, n, peak);
    auto p = peak;
    for (const auto v : lanes)
        p = v > p ? v : p;
    dryConvertPeakBody (x + i, out + i, n - i, p);
    peak = p;
}

#endif

template <typename T>
float peakOf (bool wide, const T* x, int n) noexcept
{
   #if HARLUNE_AVX_LOOPS
    if (wide)
        return peakAvx (x, n);
   #endif
    juce::ignoreUnused (wide);
    return peakPlain (x, n);
}

// out = x as single precision (out may be null), and peak = the larger of peak and peakOf (x).
template <typename T>
void convertPeak (bool wide, const T* x, float* out, int n, float& peak) noexcept
{
   #if HARLUNE_AVX_LOOPS
    if (wide && out != nullptr)
        return convertPeakAvx (x, out, n, peak);
   #endif
    if (out != nullptr)
        convert (wide, x, out, n);
    const auto p = peakOf (wide, x, n);
    peak = p > peak ? p : peak;
}

// dryConvertPeakBody in the widest form the processor allows (the same values either way).
template <typename T>
void dryConvertPeak (bool wide, const T* x, float* out, int n, float& peak) noexcept
{
   #if HARLUNE_AVX_LOOPS
    if (wide && out != nullptr)
        return dryConvertPeakAvx (x, out, n, peak);
    if (wide)
        return dryConvertPeakKeptAvx (x, out, n, peak);
   #endif
    juce::ignoreUnused (wide);
    dryConvertPeakPlain (x, out, n, peak);
}
} // namespace

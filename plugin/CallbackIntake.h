// The audio callback's intake: the host's samples converted, sanitised and copied into the dry copy and
// the delay lines, each in its plain form beside its AVX form, and the choice between them.
// Included by AudioCallback.cpp alone: its kernels keep internal linkage there, so the compiler
// inlines them as it always has.
#pragma once

#include "plugin/CallbackLanes.h"

namespace
{
template <typename T>
HARLUNE_INLINE void widenTwiceBody (const T* x, double* a, double* b, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        a[i] = b[i] = (double) x[i];
}

HARLUNE_INLINE void finiteBody (const double* x, double* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = finiteOrZero (x[i]);
}

// The chunk's intake in one pass: dry = x as double (where dry is not null), the same sanitised into a
// delay line and, into each of the single-precision rows that is not null (the analyser's Pre rows, the
// equaliser's pre-EQ input), converted back from that double.
template <typename T>
HARLUNE_INLINE void intakeBody (const T* x, double* dry, double* line, float* pre, float* pre2, float* reference, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto v = (double) x[i];
        if (dry != nullptr)
            dry[i] = v;
        line[i] = finiteOrZero (v);
        const auto f = (float) v;
        if (pre != nullptr)
            pre[i] = f;
        if (pre2 != nullptr)
            pre2[i] = f;
        if (reference != nullptr)
            reference[i] = f;
    }
}

// A latched chunk's intake in one pass: dry = x as double (where dry is not null; work too), the
// alignment delay's old values out and the sanitised input into it and, where it is not null, into the
// bypass ring. Into each single-precision row that is not null: the analyser's Pre rows converted from
// the double, the equaliser's pre-EQ input from the delay's old value.
struct DelayedRows
{
    double* work = nullptr;
    double* ring = nullptr;
    float* pre = nullptr;
    float* pre2 = nullptr;
    float* reference = nullptr;

    DelayedRows from (int i) const noexcept
    {
        auto at = [i] (auto* row) { return row != nullptr ? row + i : nullptr; };
        return { at (work), at (ring), at (pre), at (pre2), at (reference) };
    }
};

template <typename T>
HARLUNE_INLINE void delayedIntakeBody (const T* x, double* dry, double* alignedOut, double* delay, const DelayedRows& rows,
                                       int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto v = (double) x[i];
        if (rows.work != nullptr)
            rows.work[i] = v;
        if (dry != nullptr)
            dry[i] = v;
        const auto old = delay[i];
        alignedOut[i] = old;
        const auto f = finiteOrZero (v);
        delay[i] = f;
        if (rows.ring != nullptr)
            rows.ring[i] = f;
        if (rows.pre != nullptr)
            rows.pre[i] = (float) v;
        if (rows.pre2 != nullptr)
            rows.pre2[i] = (float) v;
        if (rows.reference != nullptr)
            rows.reference[i] = (float) old;
    }
}

template <typename From, typename To>
void convertPlain (const From* x, To* out, int n) noexcept { convertBody (x, out, n); }
template <typename T>
void widenTwicePlain (const T* x, double* a, double* b, int n) noexcept { widenTwiceBody (x, a, b, n); }
void finitePlain (const double* x, double* out, int n) noexcept { finiteBody (x, out, n); }
template <typename T>
void intakePlain (const T* x, double* dry, double* line, float* pre, float* pre2, float* reference, int n) noexcept
{
    intakeBody (x, dry, line, pre, pre2, reference, n);
}

template <typename T>
void delayedIntakePlain (const T* x, double* dry, double* alignedOut, double* delay, const DelayedRows& rows, int n) noexcept
{
    delayedIntakeBody (x, dry, alignedOut, delay, rows, n);
}


#if HARLUNE_AVX_LOOPS
template <typename T>
HARLUNE_AVX void intakeAvx (const T* x, double* dry, double* line, float* pre, float* pre2, float* reference, int n) noexcept
{
    // finiteOrZero per lane: the value where its magnitude compares at most the largest double, else +0.
    const __m256d magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const __m256d largest = _mm256_set1_pd (std::numeric_limits<double>::max());
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m256d v = loadFourAsDouble (x + i);
        const __m256d f = _mm256_and_pd (v, _mm256_cmp_pd (_mm256_and_pd (v, magnitude), largest, _CMP_LE_OQ));
        if (dry != nullptr)
            _mm256_storeu_pd (dry + i, v);
        _mm256_storeu_pd (line + i, f);
        if (pre == nullptr && reference == nullptr)
            continue;
        // From the double, as the rows were converted from the dry copy (a float input's signalling
        // NaN arrives quiet).
        const __m128 single = _mm256_cvtpd_ps (v);
        if (pre != nullptr)
            _mm_storeu_ps (pre + i, single);
        if (pre2 != nullptr)
            _mm_storeu_ps (pre2 + i, single);
        if (reference != nullptr)
            _mm_storeu_ps (reference + i, single);
    }
    _mm256_zeroupper();
    auto at = [i] (float* row) { return row != nullptr ? row + i : nullptr; };
    intakeBody (x + i, dry != nullptr ? dry + i : nullptr, line + i, at (pre), at (pre2), at (reference), n - i);
}

template <typename T>
HARLUNE_AVX void delayedIntakeAvx (const T* x, double* dry, double* alignedOut, double* delay, const DelayedRows& rows, int n) noexcept
{
    const __m256d magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const __m256d largest = _mm256_set1_pd (std::numeric_limits<double>::max());
    const auto r = rows;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m256d v = loadFourAsDouble (x + i);
        const __m256d f = _mm256_and_pd (v, _mm256_cmp_pd (_mm256_and_pd (v, magnitude), largest, _CMP_LE_OQ));
        const __m256d old = _mm256_loadu_pd (delay + i);
        if (r.work != nullptr)
            _mm256_storeu_pd (r.work + i, v);
        if (dry != nullptr)
            _mm256_storeu_pd (dry + i, v);
        _mm256_storeu_pd (alignedOut + i, old);
        _mm256_storeu_pd (delay + i, f);
        if (r.ring != nullptr)
            _mm256_storeu_pd (r.ring + i, f);
        if (r.pre != nullptr)
        {
            const __m128 single = _mm256_cvtpd_ps (v);
            _mm_storeu_ps (r.pre + i, single);
            if (r.pre2 != nullptr)
                _mm_storeu_ps (r.pre2 + i, single);
        }
        if (r.reference != nullptr)
            _mm_storeu_ps (r.reference + i, _mm256_cvtpd_ps (old));
    }
    _mm256_zeroupper();
    delayedIntakeBody (x + i, dry != nullptr ? dry + i : nullptr, alignedOut + i, delay + i, r.from (i), n - i);
}

template <typename From, typename To>
HARLUNE_AVX void convertAvx (const From* x, To* out, int n) noexcept { convertBody (x, out, n); }
template <typename T>
HARLUNE_AVX void widenTwiceAvx (const T* x, double* a, double* b, int n) noexcept { widenTwiceBody (x, a, b, n); }
HARLUNE_AVX void finiteAvx (const double* x, double* out, int n) noexcept { finiteBody (x, out, n); }

#endif

// out = x converted (or copied) sample by sample.
template <typename From, typename To>
void convert (bool wide, const From* x, To* out, int n) noexcept
{
   #if HARLUNE_AVX_LOOPS
    if (wide)
        return convertAvx (x, out, n);
   #endif
    juce::ignoreUnused (wide);
    convertPlain (x, out, n);
}

// a = b = x as double.
template <typename T>
void widenTwice (bool wide, const T* x, double* a, double* b, int n) noexcept
{
   #if HARLUNE_AVX_LOOPS
    if (wide)
        return widenTwiceAvx (x, a, b, n);
   #endif
    juce::ignoreUnused (wide);
    widenTwicePlain (x, a, b, n);
}

template <typename T>
void intake (bool wide, const T* x, double* dry, double* line, float* pre, float* pre2, float* reference, int n) noexcept
{
   #if HARLUNE_AVX_LOOPS
    if (wide)
        return intakeAvx (x, dry, line, pre, pre2, reference, n);
   #endif
    juce::ignoreUnused (wide);
    intakePlain (x, dry, line, pre, pre2, reference, n);
}

// (pre2 is written only along with pre.)
template <typename T>
void delayedIntake (bool wide, const T* x, double* dry, double* alignedOut, double* delay, const DelayedRows& rows, int n) noexcept
{
   #if HARLUNE_AVX_LOOPS
    if (wide)
        return delayedIntakeAvx (x, dry, alignedOut, delay, rows, n);
   #endif
    juce::ignoreUnused (wide);
    delayedIntakePlain (x, dry, alignedOut, delay, rows, n);
}

// out = x with every non-finite sample 0.
void keepFinite (bool wide, const double* x, double* out, int n) noexcept
{
   #if HARLUNE_AVX_LOOPS
    if (wide)
        return finiteAvx (x, out, n);
   #endif
    juce::ignoreUnused (wide);
    finitePlain (x, out, n);
}
} // namespace

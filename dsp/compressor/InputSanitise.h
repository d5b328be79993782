// The compressor's intake: a block of the host's samples as doubles with unusable ones replaced, in the
// plain two-lane form and its 256-bit and 512-bit forms, and sanitiseBlock, which picks one.
// Included by dsp/compressor/CompressorRender.cpp alone: its kernels keep internal linkage so that
// the compiler inlines them there as it always has.
#pragma once

#include "dsp/compressor/CompressorLanes.h"
#include "dsp/compressor/KernelChoice.h"

namespace cadra
{
namespace
{
// The largest input magnitude the compressor takes.
constexpr double kMaxInput = 1000000.0;

// The dry signal of a block: each sample as a double, with a non-finite one or one beyond 1e6 replaced
// by 0 (a NaN or an infinity fails the comparison as well), two at a time. Tells whether any sample was
// replaced and whether any dry sample is other than zero.
struct DryBlock
{
    bool replaced = false, audible = false;
};

template <typename T>
DryBlock sanitiseInput (const T* in, double* dry, int count) noexcept
{
    const PairBits magnitudeBits = { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL };
    const Pair limit = { kMaxInput, kMaxInput };
    PairBits refused = {}, heard = {};
    int i = 0;
    for (; i + 1 < count; i += 2)
    {
        const Pair x = { static_cast<double> (in[i]), static_cast<double> (in[i + 1]) };
        const auto usable = (PairBits) ((Pair) ((PairBits) x & magnitudeBits) <= limit);
        refused |= ~usable;
        Pair out = (Pair) ((PairBits) x & usable);
        heard |= (PairBits) out & magnitudeBits;
        std::memcpy (dry + i, &out, sizeof (out));
    }
    DryBlock result { (refused[0] | refused[1]) != 0, (heard[0] | heard[1]) != 0 };
    for (; i < count; ++i)
    {
        const auto x = static_cast<double> (in[i]);
        const bool usable = std::abs (x) <= kMaxInput;
        result.replaced |= ! usable;
        dry[i] = usable ? x : 0.0;
        result.audible |= dry[i] != 0.0;
    }
    return result;
}

#if CADRA_COMPRESSOR_AVX
// sanitiseInput eight samples per register where the processor has AVX-512: the same choice per sample
// (kept when its magnitude is at most 1e6, which a NaN fails, else +0) and the same two answers.
template <typename T>
__attribute__ ((target ("avx512f"))) DryBlock sanitiseInputWidest (const T* in, double* dry, int count) noexcept
{
    const auto limit = _mm512_set1_pd (kMaxInput);
    const auto zero = _mm512_setzero_pd();
    __mmask8 kept = 0xff, heard = 0;
    for (int i = 0; i < count; i += 8)
    {
        const auto lanes = static_cast<__mmask8> (count - i >= 8 ? 0xff : (1u << (count - i)) - 1u);
        __m512d x;
        if constexpr (std::is_same_v<T, float>)
        {
            float last[8] = {};
            const float* from = in + i;
            if (lanes != 0xff)
            {
                std::memcpy (last, from, sizeof (float) * static_cast<size_t> (count - i));
                from = last;
            }
            x = _mm512_maskz_cvtps_pd (0xff, _mm256_loadu_ps (from));
        }
        else
            x = _mm512_maskz_loadu_pd (lanes, in + i);
        const auto usable = _mm512_cmp_pd_mask (_mm512_abs_pd (x), limit, _CMP_LE_OQ);
        kept &= usable | static_cast<__mmask8> (~lanes);
        const auto out = _mm512_maskz_mov_pd (usable, x);
        heard |= _mm512_cmp_pd_mask (out, zero, _CMP_NEQ_OQ);
        _mm512_mask_storeu_pd (dry + i, lanes, out);
    }
    return { kept != 0xff, heard != 0 };
}
#endif

#if CADRA_COMPRESSOR_AVX
// sanitiseInput four samples per register where the processor has AVX: the same choice per sample and
// the same two answers (a sample is heard when its kept value has a magnitude bit set, so the bits of
// every kept value are gathered and the sign dropped at the end).
template <typename T>
__attribute__ ((target ("avx"))) DryBlock sanitiseInputWide (const T* in, double* dry, int count) noexcept
{
    const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto limit = _mm256_set1_pd (kMaxInput);
    auto kept = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
    auto heard = _mm256_setzero_pd();
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        __m256d x;
        if constexpr (std::is_same_v<T, float>)
            x = _mm256_cvtps_pd (_mm_loadu_ps (in + i));
        else
            x = _mm256_loadu_pd (in + i);
        const auto usable = _mm256_cmp_pd (_mm256_and_pd (x, magnitude), limit, _CMP_LE_OQ);
        kept = _mm256_and_pd (kept, usable);
        const auto out = _mm256_and_pd (x, usable);
        heard = _mm256_or_pd (heard, out);
        _mm256_storeu_pd (dry + i, out);
    }
    DryBlock result { _mm256_movemask_pd (kept) != 0xf, _mm256_testz_si256 (_mm256_castpd_si256 (heard), _mm256_castpd_si256 (magnitude)) == 0 };
    const auto rest = sanitiseInput (in + i, dry + i, count - i);
    result.replaced |= rest.replaced;
    result.audible |= rest.audible;
    return result;
}
#endif

// The dry signal of a block in the widest form the processor allows (the same values either way).
template <typename T>
DryBlock sanitiseBlock (const T* in, double* dry, int count) noexcept
{
#if CADRA_COMPRESSOR_AVX
    if (lanes::wideLanes && lanes::widestLanes && haveAvx512)
        return sanitiseInputWidest (in, dry, count);
    if (lanes::wideLanes)
        return sanitiseInputWide (in, dry, count);
#endif
    return sanitiseInput (in, dry, count);
}

// Exactly +0 (the value every flushed state and detector takes).
inline bool plusZero (double v) noexcept { return v == 0.0 && ! std::signbit (v); }
} // namespace
} // namespace cadra

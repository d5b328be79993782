// The decimal logarithm of the detectors' levels: the two-lane form (and log10Fast on one value) and
// the four-lane AVX2 form, which takes the same operations in the same order.
// Included by dsp/compressor/CompressorRender.cpp alone: its kernels keep internal linkage so that
// the compiler inlines them there as it always has.
#pragma once

#include "dsp/compressor/CompressorLanes.h"
#include "dsp/compressor/KernelChoice.h"

namespace cadra
{
namespace
{
// The minimax terms of log(1 + f) on the reduced argument, log10(2) split in two parts and 1 / ln(10):
// every width of the decimal logarithm below uses these, in the same operations.
namespace log10Terms
{
constexpr double lg1 = 6.666666666666735130e-01, lg2 = 3.999999999940941908e-01, lg3 = 2.857142874366239149e-01,
                 lg4 = 2.222219843214978396e-01, lg5 = 1.818357216161805012e-01, lg6 = 1.531383769920937332e-01,
                 lg7 = 1.479819860511658591e-01;
constexpr double log10TwoHigh = 3.01029995663611771306e-01, log10TwoLow = 3.69423907715893078616e-13,
                 invLn10 = 4.34294481903251816668e-01;
} // namespace log10Terms

// Decimal logarithm of two positive normal finite values at once, within a few units in the last
// place of the library's: x = 2^k (1 + f) with 1 + f in [sqrt(1/2), sqrt(2)], log(1 + f) from the
// classic argument reduction s = f / (2 + f) and its minimax polynomial, then
// log10 x = k log10(2) + log(1 + f) / ln(10) with log10(2) split in two parts.
inline Pair log10Pair (Pair x) noexcept
{
    const auto bits = (PairBits) x;
    const PairBits mantissaBits = { 0x000fffffffffffffLL, 0x000fffffffffffffLL };
    const PairBits one = { 0x3ff0000000000000LL, 0x3ff0000000000000LL };
    const PairBits exponentAsDouble = { 0x4330000000000000LL, 0x4330000000000000LL };
    const Pair twoTo52 = { 4503599627370496.0, 4503599627370496.0 };

    auto m = (Pair) ((bits & mantissaBits) | one); // 1 <= m < 2
    auto k = (Pair) ((bits >> 52) | exponentAsDouble) - twoTo52 - 1023.0;
    const Pair sqrt2 = { 1.4142135623730951, 1.4142135623730951 };
    const auto high = (PairBits) (m > sqrt2);
    const Pair half = { 0.5, 0.5 };
    const Pair unit = { 1.0, 1.0 };
    m = m * (Pair) (((PairBits) half & high) | ((PairBits) unit & ~high));
    k = k + (Pair) ((PairBits) unit & high);

    const auto f = m - 1.0;
    const auto s = f / (2.0 + f);
    const auto z = s * s;
    const auto w = z * z;
    const auto t1 = w * (log10Terms::lg2 + w * (log10Terms::lg4 + w * log10Terms::lg6));
    const auto t2 = z * (log10Terms::lg1 + w * (log10Terms::lg3 + w * (log10Terms::lg5 + w * log10Terms::lg7)));
    const auto hfsq = 0.5 * f * f;
    const auto logM = f - (hfsq - s * (hfsq + (t1 + t2)));
    return k * log10Terms::log10TwoHigh + (k * log10Terms::log10TwoLow + logM * log10Terms::invLn10);
}

inline double log10Fast (double x) noexcept
{
    const Pair v = { x, x };
    return log10Pair (v)[0];
}

#if CADRA_COMPRESSOR_AVX
// log10Pair on four lanes: the same operations in the same order, so every lane is bit-identical to it.
__attribute__ ((target ("avx2"), always_inline)) inline __m256d log10Quad (__m256d x) noexcept
{
    const auto bits = _mm256_castpd_si256 (x);
    const auto m0 = _mm256_or_pd (_mm256_and_pd (x, _mm256_castsi256_pd (_mm256_set1_epi64x (0x000fffffffffffffLL))),
                                  _mm256_castsi256_pd (_mm256_set1_epi64x (0x3ff0000000000000LL))); // 1 <= m < 2
    const auto e = _mm256_or_si256 (_mm256_srli_epi64 (bits, 52), _mm256_set1_epi64x (0x4330000000000000LL));
    auto k = _mm256_sub_pd (_mm256_sub_pd (_mm256_castsi256_pd (e), _mm256_set1_pd (4503599627370496.0)), _mm256_set1_pd (1023.0));
    const auto high = _mm256_cmp_pd (m0, _mm256_set1_pd (1.4142135623730951), _CMP_GT_OQ);
    const auto m = _mm256_mul_pd (m0, _mm256_blendv_pd (_mm256_set1_pd (1.0), _mm256_set1_pd (0.5), high));
    k = _mm256_add_pd (k, _mm256_and_pd (_mm256_set1_pd (1.0), high));

    const auto f = _mm256_sub_pd (m, _mm256_set1_pd (1.0));
    const auto s = _mm256_div_pd (f, _mm256_add_pd (_mm256_set1_pd (2.0), f));
    const auto z = _mm256_mul_pd (s, s);
    const auto w = _mm256_mul_pd (z, z);
    const auto t1 = _mm256_mul_pd (
        w, _mm256_add_pd (_mm256_set1_pd (log10Terms::lg2),
                          _mm256_mul_pd (w, _mm256_add_pd (_mm256_set1_pd (log10Terms::lg4), _mm256_mul_pd (w, _mm256_set1_pd (log10Terms::lg6))))));
    const auto t2 = _mm256_mul_pd (
        z, _mm256_add_pd (_mm256_set1_pd (log10Terms::lg1),
                          _mm256_mul_pd (w, _mm256_add_pd (_mm256_set1_pd (log10Terms::lg3),
                                                           _mm256_mul_pd (w, _mm256_add_pd (_mm256_set1_pd (log10Terms::lg5),
                                                                                            _mm256_mul_pd (w, _mm256_set1_pd (log10Terms::lg7))))))));
    const auto hfsq = _mm256_mul_pd (_mm256_mul_pd (_mm256_set1_pd (0.5), f), f);
    const auto logM = _mm256_sub_pd (f, _mm256_sub_pd (hfsq, _mm256_mul_pd (s, _mm256_add_pd (hfsq, _mm256_add_pd (t1, t2)))));
    return _mm256_add_pd (_mm256_mul_pd (k, _mm256_set1_pd (log10Terms::log10TwoHigh)),
                          _mm256_add_pd (_mm256_mul_pd (k, _mm256_set1_pd (log10Terms::log10TwoLow)), _mm256_mul_pd (logM, _mm256_set1_pd (log10Terms::invLn10))));
}
#endif
} // namespace
} // namespace cadra

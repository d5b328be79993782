/*
 * Tests the in-place complex transform of cadra::DoubleFFT against independent answers. An object
 * must be prepared for a length before it can transform, and then takes exactly that length.
 * Results are compared with a slow direct sum for small sizes, with closed forms, and with the
 * input after a round trip for a size where the direct sum would take too long. The remaining
 * tests cover refusals: a bad prepare keeps the previous length, and a bad transform leaves the
 * data as it was.
 */
#include "dsp/spectral/DoubleFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using Complex = std::complex<double>;

// Real and imaginary parts lie between -1 and 1. The fixed seed repeats the same signal on every
// run, and the braces below guarantee that the real part is drawn first.
std::vector<Complex> randomSignal (std::size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<Complex> x (n);
    for (auto& v : x)
        v = { dist (rng), dist (rng) };
    return x;
}

// Direct O(n^2) transform in long double, the roots taken from a table indexed by jk mod n so they stay accurate.
std::vector<Complex> naiveDft (const std::vector<Complex>& x, bool inverse)
{
    const auto n = x.size();
    const long double pi = 3.141592653589793238462643383279502884L;
    // The forward transform uses exp (-2 pi i jk / n) unscaled; the inverse flips the sign and
    // divides by n, so the two undo each other.
    const long double sign = inverse ? 1.0L : -1.0L;
    std::vector<long double> cosines (n), sines (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const long double angle = sign * 2.0L * pi * (long double) i / (long double) n;
        cosines[i] = std::cos (angle);
        sines[i] = std::sin (angle);
    }
    std::vector<Complex> out (n);
    for (std::size_t k = 0; k < n; ++k)
    {
        long double re = 0, im = 0;
        for (std::size_t j = 0; j < n; ++j)
        {
            // The roots repeat every n steps, so jk can be reduced first: with n = 4, j = k = 3
            // gives 9 % 4 = 1, a quarter turn, instead of a larger angle with more rounding.
            const long double c = cosines[(j * k) % n], s = sines[(j * k) % n];
            re += (long double) x[j].real() * c - (long double) x[j].imag() * s;
            im += (long double) x[j].real() * s + (long double) x[j].imag() * c;
        }
        if (inverse)
        {
            re /= (long double) n;
            im /= (long double) n;
        }
        out[k] = { (double) re, (double) im };
    }
    return out;
}

// The largest distance between matching elements, 0 for empty input. b must be at least as long as
// a, whose length alone drives the loop.
double maxError (const std::vector<Complex>& a, const std::vector<Complex>& b)
{
    double e = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        e = std::max (e, std::abs (a[i] - b[i]));
    return e;
}

// Stricter than ==, since -0 and +0 differ here. The sizes are compared first so that memcmp never
// reads past the shorter vector.
bool sameBits (const std::vector<Complex>& a, const std::vector<Complex>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (Complex)) == 0;
}
} // namespace

TEST (DoubleFFT, MatchesNaiveDftForEverySizeUpTo4096)
{
    for (std::size_t n = 2; n <= 4096; n *= 2)
    {
        cadra::DoubleFFT fft;
        ASSERT_TRUE (fft.prepare (n));

        for (const bool inverse : { false, true })
        {
            // The seed differs for each size and direction: n = 8 uses 8 forward and 9 inverse.
            const auto input = randomSignal (n, (unsigned) n + (inverse ? 1u : 0u));
            // The transform overwrites its data, so the reference needs the untouched input.
            auto data = input;
            ASSERT_TRUE (fft.transform (data.data(), n, inverse ? cadra::DoubleFFT::inverse : cadra::DoubleFFT::forward));
            // Rounding of a radix-2 transform grows like log2(n); the forward sums reach about sqrt(n).
            const double tolerance = (inverse ? 1.0 : std::sqrt ((double) n)) * 1e-14 * std::log2 ((double) n) * 4;
            // For n = 4096 the bound is 64 * 1e-14 * 12 * 4, about 3.1e-11, forward and 4.8e-13
            // inverse.
            EXPECT_LT (maxError (data, naiveDft (input, inverse)), tolerance) << "n = " << n << (inverse ? " inverse" : " forward");
        }
    }
}

TEST (DoubleFFT, SmallestSizeAndClosedForms)
{
    cadra::DoubleFFT fft;
    ASSERT_TRUE (fft.prepare (2));
    std::vector<Complex> pair { { 3.0, 1.0 }, { 5.0, -2.0 } };
    ASSERT_TRUE (fft.transform (pair.data(), 2, cadra::DoubleFFT::forward));
    // Two points need only a sum and a difference, here of small integers, so the results are
    // exact: (3 + i) + (5 - 2i) = 8 - i and (3 + i) - (5 - 2i) = -2 + 3i.
    EXPECT_EQ (pair[0], Complex (8.0, -1.0));
    EXPECT_EQ (pair[1], Complex (-2.0, 3.0));
    ASSERT_TRUE (fft.transform (pair.data(), 2, cadra::DoubleFFT::inverse));
    EXPECT_EQ (pair[0], Complex (3.0, 1.0));
    EXPECT_EQ (pair[1], Complex (5.0, -2.0));

    // A unit impulse at index 1 gives the twiddle sequence; a constant v gives v n at DC only.
    const std::size_t n = 1024;
    // The same object moves from 2 points to 1024, so this also checks that a new length replaces
    // the old one fully.
    ASSERT_TRUE (fft.prepare (n));
    std::vector<Complex> impulse (n), constant (n, Complex (0.25, 0.0));
    impulse[1] = 1.0;
    ASSERT_TRUE (fft.transform (impulse.data(), n, cadra::DoubleFFT::forward));
    ASSERT_TRUE (fft.transform (constant.data(), n, cadra::DoubleFFT::forward));
    for (std::size_t k = 0; k < n; ++k)
    {
        const double angle = -2.0 * M_PI * (double) k / (double) n;
        // 1e-15 is only a few rounding steps near 1, so each root must be accurate by itself;
        // errors piling up along the sequence would show.
        EXPECT_NEAR (impulse[k].real(), std::cos (angle), 1e-15);
        EXPECT_NEAR (impulse[k].imag(), std::sin (angle), 1e-15);
        // Equality is fair because 0.25 and its sums up to 256 are exact in binary, and equal
        // values cancel to exactly 0 in the other bins.
        EXPECT_EQ (constant[k], k == 0 ? Complex (256.0, 0.0) : Complex (0.0, 0.0));
    }
}

TEST (DoubleFFT, ForwardThenInverseRestoresTheInput)
{
    const std::size_t n = 65536;
    cadra::DoubleFFT fft;
    ASSERT_TRUE (fft.prepare (n));
    const auto input = randomSignal (n, 7);
    auto data = input;
    ASSERT_TRUE (fft.transform (data.data(), n, cadra::DoubleFFT::forward));
    ASSERT_TRUE (fft.transform (data.data(), n, cadra::DoubleFFT::inverse));
    // Without the inverse's division by n the result would be 65536 times too large.
    EXPECT_LT (maxError (data, input), 1e-14);
}

TEST (DoubleFFT, PrepareAcceptsOnlyPowersOfTwoInRangeAndKeepsItsLengthOtherwise)
{
    cadra::DoubleFFT fft;
    EXPECT_EQ (fft.getSize(), 0u);

    // 2^20 is accepted while 2^21 is refused below, which fixes the upper end of the range. At the
    // lower end 1 is refused although it is a power of two.
    ASSERT_TRUE (fft.prepare (1048576));
    EXPECT_EQ (fft.getSize(), 1048576u);
    ASSERT_TRUE (fft.prepare (16));

    for (const std::size_t bad : { std::size_t (0), std::size_t (1), std::size_t (3), std::size_t (12),
                                   std::size_t (1000), std::size_t (2097152), ~std::size_t (0) })
    {
        EXPECT_FALSE (fft.prepare (bad)) << bad;
        EXPECT_EQ (fft.getSize(), 16u) << bad;
    }

    // Still a working 16-point transform after the refusals, and preparing the same length again changes nothing.
    const auto input = randomSignal (16, 3);
    auto before = input, after = input;
    ASSERT_TRUE (fft.transform (before.data(), 16, cadra::DoubleFFT::forward));
    ASSERT_TRUE (fft.prepare (16));
    ASSERT_TRUE (fft.transform (after.data(), 16, cadra::DoubleFFT::forward));
    // The same length must give the same roots and the same operations, so the bits have to match,
    // not just the values.
    EXPECT_TRUE (sameBits (before, after));
    // Two equal results could both be wrong; the direct sum rules that out.
    EXPECT_LT (maxError (before, naiveDft (input, false)), 1e-13);
}

TEST (DoubleFFT, RefusedTransformsLeaveTheDataUntouched)
{
    cadra::DoubleFFT unprepared, fft;
    ASSERT_TRUE (fft.prepare (8));
    // 16 points although fft is prepared for 8: the longest n in the table still fits the buffer,
    // even if a transform ran when it should refuse.
    const auto input = randomSignal (16, 11);

    struct Case
    {
        const cadra::DoubleFFT* object;
        bool nullData;
        std::size_t n;
        // Kept as an int so that the table can hold 2 and -1, which name no direction.
        int direction;
    };
    const Case cases[] = {
        { &unprepared, false, 8, 0 }, // unprepared
        { &fft, true, 8, 0 },         // null data
        { &fft, false, 4, 0 },        // shorter than prepared
        { &fft, false, 16, 1 },       // longer than prepared
        { &fft, false, 0, 0 },
        { &fft, false, 8, 2 },        // unknown direction
        { &fft, false, 8, -1 },
    };

    for (const auto& c : cases)
    {
        // A fresh copy for each case, so that one failure cannot spoil the next comparison.
        auto data = input;
        EXPECT_FALSE (c.object->transform (c.nullData ? nullptr : data.data(), c.n,
                                           static_cast<cadra::DoubleFFT::Direction> (c.direction)));
        EXPECT_TRUE (sameBits (data, input)) << "n " << c.n << " direction " << c.direction;
    }
}

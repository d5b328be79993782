// The radix-2 FFT declared in DoubleFFT.h; the spectral engine's preparation calls it.
#include "dsp/spectral/DoubleFFT.h"

#include <cmath>
#include <new>
#include <utility>

namespace cadra
{
// Builds the tables for one length, then runs transforms that only read them. prepare must succeed
// before transform accepts data, and transform takes just the prepared length. transform reorders
// the input by the reversal table, then merges spans of doubling length through the shared
// butterfly.
bool DoubleFFT::prepare (std::size_t n)
{
    constexpr std::size_t largest = std::size_t { 1 } << 20;

    if (n < 2 || n > largest || (n & (n - 1)) != 0)
        return false;

    if (n == size)
        return true;

    try
    {
        // Both tables are built in locals, so an allocation that throws leaves the members
        // untouched.
        std::vector<std::size_t> newReversal (n);
        std::vector<std::complex<double>> newTwiddles (n / 2);

        // Reversed counter: clear the set top bits, then set the first clear one.
        std::size_t reversed = 0;
        // For n = 8 the entries run 0, 4, 2, 6, 1, 5, 3, 7; entry 0 keeps its initial zero.
        for (std::size_t i = 1; i < n; ++i)
        {
            auto bit = n / 2;
            while ((reversed & bit) != 0)
            {
                reversed &= ~bit;
                bit >>= 1;
            }
            reversed |= bit;
            newReversal[i] = reversed;
        }

        const double step = -2.0 * 3.14159265358979323846 / (double) n;
        for (std::size_t k = 0; k < n / 2; ++k)
        {
            const double theta = (double) k * step;
            newTwiddles[k] = { std::cos (theta), std::sin (theta) };
        }

        // Swaps cannot throw, so size and both tables change together.
        bitReversal.swap (newReversal);
        twiddles.swap (newTwiddles);
        size = n;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool DoubleFFT::transform (std::complex<double>* data, std::size_t n, Direction direction) const noexcept
{
    if (data == nullptr || (direction != forward && direction != inverse) || size == 0 || n != size)
        return false;

    const bool isInverse = direction == inverse;

    // Reversal is its own inverse; the i < test swaps each pair once, where a second swap would
    // undo it.
    for (std::size_t i = 0; i < n; ++i)
        if (i < bitReversal[i])
            std::swap (data[i], data[bitReversal[i]]);

    for (std::size_t span = 2; span <= n; span <<= 1)
    {
        const auto half = span / 2;
        // One table serves every span: with n = 8 and span 4, stride 2 picks entries 0 and 2,
        // which are 1 and -i.
        const auto stride = n / span;

        for (std::size_t g = 0; g < n; g += span)
        {
            for (std::size_t k = 0; k < half; ++k)
            {
                auto w = twiddles[k * stride];
                if (isInverse)
                    w = std::conj (w);

                butterfly (data[g + k], data[g + k + half], w);
            }
        }
    }

    if (isInverse)
    {
        const double scale = 1.0 / (double) n;
        for (std::size_t i = 0; i < n; ++i)
            data[i] = { data[i].real() * scale, data[i].imag() * scale };
    }

    return true;
}
} // namespace cadra

// A double-precision radix-2 FFT that the spectral engine uses at preparation to build its tables.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace cadra
{
// In-place radix-2 complex FFT in double precision, independent of the platform FFT. The spectral
// engine uses it once at preparation to build its own tables; it is not meant for the audio thread.
class DoubleFFT
{
public:
    enum Direction : int
    {
        forward = 0,
        inverse = 1
    };

    // Accepts powers of two from 2 to 2^20; anything else, or a failed allocation, returns false and
    // keeps the previous length and tables.
    bool prepare (std::size_t n);

    // Forward is unscaled, inverse carries the 1/n, so forward then inverse returns the input.
    // Refusals (null data, unknown direction, unprepared, wrong length) return false and leave the data alone.
    bool transform (std::complex<double>* data, std::size_t n, Direction direction) const noexcept;

    std::size_t getSize() const noexcept { return size; }

    // One decimation-in-time butterfly, spelled out so that every transform built on it (this one and
    // the spectral engine's incremental one) rounds identically; std::complex's operator* would also
    // take a slow library path for its infinity checks.
    static void butterfly (std::complex<double>& top, std::complex<double>& bottom, std::complex<double> w) noexcept
    {
        const double tr = w.real() * bottom.real() - w.imag() * bottom.imag();
        const double ti = w.real() * bottom.imag() + w.imag() * bottom.real();
        const double ar = top.real(), ai = top.imag();
        bottom = { ar - tr, ai - ti };
        top = { ar + tr, ai + ti };
    }

private:
    std::size_t size = 0;
    std::vector<std::size_t> bitReversal;
    std::vector<std::complex<double>> twiddles;
};
} // namespace cadra

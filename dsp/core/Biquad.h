// One biquad section and its state, shared by the compressor's crossovers and Musical Smoothing.
#pragma once

namespace cadra
{
// One second-order section in transposed direct form II: coefficients normalised by a0, and the
// two state values. The compressor's crossovers and Musical Smoothing's filters share it.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct BiquadState
{
    double s1 = 0.0, s2 = 0.0;
};
} // namespace cadra

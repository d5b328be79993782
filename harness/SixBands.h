#pragma once

// The six bands of a first session, across the range, in the order a user adds them: the state the
// editor's screenshots show over noise and the one the host-load tool measures.
namespace harlune::host
{
struct BandSetting
{
    double frequency, gain;
    int shape;
    float q;
};

inline constexpr BandSetting sixBands[] = {
    { 40.0, 0.0, 4, 0.707f },   { 120.0, 3.5, 2, 0.707f },  { 450.0, -4.0, 0, 1.4f },
    { 2500.0, 2.5, 0, 0.9f },   { 6300.0, -6.0, 1, 4.0f },  { 12000.0, 4.0, 3, 0.707f },
};
} // namespace harlune::host

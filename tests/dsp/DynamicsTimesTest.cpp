#include "dsp/core/Band.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
struct AutoTimesCase
{
    double frequency, q, attack, release;
};

// Independent values: attack = 2000 sqrt(q) / f in 0.5..50 ms, release = 10000 sqrt(q) / f in 20..500 ms.
const AutoTimesCase kAutoTimes[] = {
    { 1000.0, 0.707, 2.0 * std::sqrt (0.707), 20.0 },           // raw release 8.41 ms lifts to the floor
    { 20.0, 0.707, 50.0, 500.0 * std::sqrt (0.707) },            // ~420 ms
    { 10000.0, 0.707, 0.5, 20.0 },
    { 100.0, 4.0, 40.0, 200.0 },
    { 5.0, 1.0, 50.0, 500.0 },                                   // frequency limited to 10 Hz first
    { 1.0e6, 1.0, 0.5, 20.0 },                                  // limited to 30 kHz
    { 50.0, 0.01, 2000.0 * std::sqrt (0.1) / 50.0, 10000.0 * std::sqrt (0.1) / 50.0 }, // q limited to 0.1
    { 250.0, 100.0, 50.0, 10000.0 * std::sqrt (40.0) / 250.0 },  // q limited to 40
};
} // namespace

TEST (DynamicsTimes, AutomaticTimesFollowFrequencyAndQ)
{
    for (const auto& c : kAutoTimes)
    {
        const auto [attack, release] = cadra::autoDynamicsTimes (c.frequency, c.q);
        EXPECT_NEAR (attack, c.attack, 1e-12 * c.attack) << c.frequency << " Hz, Q " << c.q;
        EXPECT_NEAR (release, c.release, 1e-12 * c.release) << c.frequency << " Hz, Q " << c.q;
    }

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ (cadra::autoDynamicsTimes (nan, nan), cadra::autoDynamicsTimes (1000.0, 0.707));
    EXPECT_EQ (cadra::autoDynamicsTimes (inf, -inf), cadra::autoDynamicsTimes (1000.0, 0.707));
}

TEST (DynamicsTimes, ChoosesAutomaticRelativeOrStoredTimes)
{
    cadra::Band b;
    b.frequency = 200.0;
    b.q = 1.0;
    b.attack = 33.0;
    b.release = 444.0;
    const auto automatic = cadra::autoDynamicsTimes (200.0, 1.0); // 10 ms, 50 ms

    EXPECT_EQ (cadra::dynamicsTimes (b), std::make_pair (33.0, 444.0));

    // timingPercent acts only with the Revised1 model.
    b.timingPercent = true;
    b.attackSpeed = 0.0;
    b.releaseSpeed = 1.0;
    EXPECT_EQ (cadra::dynamicsTimes (b), std::make_pair (33.0, 444.0));

    b.model = cadra::modelRevised1;
    auto t = cadra::dynamicsTimes (b);
    EXPECT_NEAR (t.first, automatic.first / 10.0, 1e-12);
    EXPECT_NEAR (t.second, automatic.second * 10.0, 1e-9);

    b.attackSpeed = 0.5;
    b.releaseSpeed = 0.5;
    EXPECT_EQ (cadra::dynamicsTimes (b), automatic);

    // Relative times keep the stored times' limits: 0.1..500 ms and 5..5000 ms.
    b.frequency = 20.0;
    b.q = 40.0;
    b.attackSpeed = 1.0;
    b.releaseSpeed = 1.0;
    EXPECT_EQ (cadra::dynamicsTimes (b), std::make_pair (500.0, 5000.0));
    b.frequency = 30000.0;
    b.q = 0.1;
    b.attackSpeed = 0.0;
    b.releaseSpeed = 0.0;
    t = cadra::dynamicsTimes (b);
    EXPECT_EQ (t.first, 0.1); // automatic 0.5 ms, a tenth of it is below the limit
    EXPECT_EQ (t.second, 5.0);

    // dynamicAuto wins over everything else.
    b.dynamicAuto = true;
    EXPECT_EQ (cadra::dynamicsTimes (b), cadra::autoDynamicsTimes (30000.0, 0.1));
}

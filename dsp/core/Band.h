// The band record every engine takes (Band) with its choice vocabularies and the shared band rules;
// the processor fills it, every engine and the editor's curves read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace cadra
{
// Stored values of the choice parameters; the numbers are the order of the vocabularies.
enum Shape : int
{
    shapeBell = 0,
    shapeNotch = 1,
    shapeLowShelf = 2,
    shapeHighShelf = 3,
    shapeLowCut = 4,
    shapeHighCut = 5,
    shapeBandPass = 6,
    shapeTiltShelf = 7,
    shapeFlatTilt = 8,
    shapeAllPass = 9
};

enum Routing : int
{
    routingStereo = 0,
    routingLeft = 1,
    routingRight = 2,
    routingMid = 3,
    routingSide = 4
};

enum DetectorMode : int
{
    detectorFull = 0,
    detectorBand = 1,
    detectorCustom = 2,
    detectorCutoffs = 3
};

enum DspModel : int
{
    modelLegacy05 = 0,
    modelRevised1 = 1
};

// One band's settings as every engine sees them. Copied byte for byte, so it stays trivially copyable.
struct Band
{
    bool enabled = false;
    bool used = true;
    int shape = shapeBell;
    int routing = routingStereo;
    double frequency = 1000.0;
    double gain = 0.0;
    double q = 0.707;
    double slope = 12.0;
    bool dynamic = false;
    double threshold = -24.0;
    double thresholdOffset = 0.0;
    double range = -6.0;
    double attack = 10.0;
    double release = 150.0;
    bool external = false;
    int detectorMode = detectorBand;
    double detectorFrequency = 1000.0;
    double detectorQ = 0.707;
    bool dynamicAuto = false;
    double detectorLow = 10.0;
    double detectorHigh = 20000.0;
    bool spectral = false;
    double spectralDensity = 0.5;
    bool spectralTilt = false;
    int speakers = 0xffff;
    bool slopeFree = false;
    int model = modelLegacy05;
    bool thresholdAuto = false;
    bool timingPercent = false;
    double attackSpeed = 0.5;
    double releaseSpeed = 0.5;
};

static_assert (std::is_trivially_copyable_v<Band>);

// Field-by-field comparison (doubles compare by value).
inline bool operator== (const Band& a, const Band& b) noexcept
{
    return a.enabled == b.enabled && a.used == b.used && a.shape == b.shape && a.routing == b.routing
        && a.frequency == b.frequency && a.gain == b.gain && a.q == b.q && a.slope == b.slope
        && a.dynamic == b.dynamic && a.threshold == b.threshold && a.thresholdOffset == b.thresholdOffset
        && a.range == b.range && a.attack == b.attack && a.release == b.release && a.external == b.external
        && a.detectorMode == b.detectorMode && a.detectorFrequency == b.detectorFrequency
        && a.detectorQ == b.detectorQ && a.dynamicAuto == b.dynamicAuto && a.detectorLow == b.detectorLow
        && a.detectorHigh == b.detectorHigh && a.spectral == b.spectral && a.spectralDensity == b.spectralDensity
        && a.spectralTilt == b.spectralTilt && a.speakers == b.speakers && a.slopeFree == b.slopeFree
        && a.model == b.model && a.thresholdAuto == b.thresholdAuto && a.timingPercent == b.timingPercent
        && a.attackSpeed == b.attackSpeed && a.releaseSpeed == b.releaseSpeed;
}
inline bool operator!= (const Band& a, const Band& b) noexcept { return ! (a == b); }

namespace detail
{
// How many initialisers the aggregate takes: its number of fields.
struct AnyField
{
    template <typename T>
    constexpr operator T() const noexcept;
};

template <typename T, typename Indices, typename = void>
struct TakesInitialisers : std::false_type
{
};

template <typename T, std::size_t... I>
struct TakesInitialisers<T, std::index_sequence<I...>, std::void_t<decltype (T { ((void) I, AnyField {})... })>> : std::true_type
{
};

template <typename T, std::size_t N = 0>
constexpr std::size_t fieldCount() noexcept
{
    if constexpr (TakesInitialisers<T, std::make_index_sequence<N + 1>>::value)
        return fieldCount<T, N + 1>();
    else
        return N;
}

// Which bytes of a Band belong to a field; the rest is padding, whose bytes a copy need not keep.
struct BandLayout
{
    unsigned char fieldBytes[sizeof (Band)] {};
    std::size_t fields = 0;

    constexpr void add (std::size_t offset, std::size_t size) noexcept
    {
        for (std::size_t i = 0; i < size; ++i)
            fieldBytes[offset + i] = 0xff;
        ++fields;
    }
};

constexpr BandLayout bandLayout() noexcept
{
    BandLayout l;
    l.add (offsetof (Band, enabled), sizeof (bool));
    l.add (offsetof (Band, used), sizeof (bool));
    l.add (offsetof (Band, shape), sizeof (int));
    l.add (offsetof (Band, routing), sizeof (int));
    l.add (offsetof (Band, frequency), sizeof (double));
    l.add (offsetof (Band, gain), sizeof (double));
    l.add (offsetof (Band, q), sizeof (double));
    l.add (offsetof (Band, slope), sizeof (double));
    l.add (offsetof (Band, dynamic), sizeof (bool));
    l.add (offsetof (Band, threshold), sizeof (double));
    l.add (offsetof (Band, thresholdOffset), sizeof (double));
    l.add (offsetof (Band, range), sizeof (double));
    l.add (offsetof (Band, attack), sizeof (double));
    l.add (offsetof (Band, release), sizeof (double));
    l.add (offsetof (Band, external), sizeof (bool));
    l.add (offsetof (Band, detectorMode), sizeof (int));
    l.add (offsetof (Band, detectorFrequency), sizeof (double));
    l.add (offsetof (Band, detectorQ), sizeof (double));
    l.add (offsetof (Band, dynamicAuto), sizeof (bool));
    l.add (offsetof (Band, detectorLow), sizeof (double));
    l.add (offsetof (Band, detectorHigh), sizeof (double));
    l.add (offsetof (Band, spectral), sizeof (bool));
    l.add (offsetof (Band, spectralDensity), sizeof (double));
    l.add (offsetof (Band, spectralTilt), sizeof (bool));
    l.add (offsetof (Band, speakers), sizeof (int));
    l.add (offsetof (Band, slopeFree), sizeof (bool));
    l.add (offsetof (Band, model), sizeof (int));
    l.add (offsetof (Band, thresholdAuto), sizeof (bool));
    l.add (offsetof (Band, timingPercent), sizeof (bool));
    l.add (offsetof (Band, attackSpeed), sizeof (double));
    l.add (offsetof (Band, releaseSpeed), sizeof (double));
    return l;
}
} // namespace detail

inline constexpr detail::BandLayout bandLayout = detail::bandLayout();
static_assert (bandLayout.fields == detail::fieldCount<Band>(), "every field of Band belongs in bandLayout");

// Every field the same to the bit (so +0 and -0 differ and a NaN equals the same NaN); padding is not
// compared. Records built field by field carry whatever bytes lay in their padding, so comparing
// those would find a repeated record new. Whole words without an early exit.
inline bool sameFieldBits (const Band& a, const Band& b) noexcept
{
    static_assert (sizeof (Band) % sizeof (std::uint64_t) == 0);
    constexpr std::size_t words = sizeof (Band) / sizeof (std::uint64_t);
    const auto* pa = reinterpret_cast<const unsigned char*> (&a);
    const auto* pb = reinterpret_cast<const unsigned char*> (&b);
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < words; ++i)
    {
        std::uint64_t x, y, m;
        std::memcpy (&x, pa + i * sizeof x, sizeof x);
        std::memcpy (&y, pb + i * sizeof y, sizeof y);
        std::memcpy (&m, bandLayout.fieldBytes + i * sizeof m, sizeof m);
        differ |= (x ^ y) & m;
    }
    return differ == 0;
}

// The lowest slope (dB/oct) a band of this shape may take: 6 for the fixed slopes; with a free
// slope 12 for Bell and Notch, 0 for the cuts and Band Pass, 6 for the rest.
double minimumSlope (int shape, bool slopeFree) noexcept;

// Automatic detector times (attack ms, release ms) of a band at this frequency and Q: faster for
// higher and broader bands, so the envelope follows roughly a fixed number of cycles.
std::pair<double, double> autoDynamicsTimes (double frequency, double q) noexcept;

// The (attack ms, release ms) a band's detector uses: automatic, speeds relative to the automatic
// times (Revised1 with timingPercent), or the stored times.
std::pair<double, double> dynamicsTimes (const Band& band) noexcept;
} // namespace cadra

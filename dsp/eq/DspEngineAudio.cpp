// The equaliser's audio path. Every sample runs the per-sample arithmetic of the plain definition
// (band after band, channel by channel, tick() section by section); only the order of independent
// work changes: bands run skewed in time within a control period (band g of a group at sample s - g)
// so their recursions overlap, the two channels of a band share one register, steady bands go through
// a grouped kernel (two bands per 256-bit register where AVX exists; single-section ones as a pipeline
// in registers that checks whole stretches at once), runs of steady single-section bands go through a
// pipeline where AVX-512 exists (every band of the run advances at every step, four
// bands per register), and while every band is settled the bands run over whole blocks. Results are
// bit-identical to the plain definition (tests compare).
//
// This file holds the render itself (DspEngine::render and the per-period bookkeeping it calls); the
// processor and NaturalProcessor call it through DspEngine::process. Its kernels are in the headers below.
// It stays longer than 1,000 lines because render is one function template whose stages share its locals:
// cutting it into functions would change the code the compiler makes of it.

#include "dsp/eq/DspEngine.h"
#include "dsp/eq/RenderLanes.h"
#include "dsp/eq/KernelChoice.h"
#include "dsp/eq/EnvelopeStep.h"
#include "dsp/eq/SteadyLayout.h"
#include "dsp/eq/DynamicLayout.h"
#include "dsp/eq/SteadyPipelineAvx.h"
#include "dsp/eq/DynamicGroupAvx.h"
#include "dsp/eq/DynamicGroupAvx512.h"
#include "dsp/eq/DynamicTwinAvx.h"
#include "dsp/eq/DynamicGroups.h"
#include "dsp/eq/SteadyPipelineAvx512.h"
#include "dsp/eq/RestingOutput.h"
#include "dsp/eq/SteadyPipelines.h"
#include "dsp/eq/GlidingPair.h"
#include "dsp/core/Bits.h"
#include "dsp/core/LanePair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace cadra
{

void DspEngine::releaseHeldGroup (int slot) noexcept
{
    auto& h = heldGroups[slot];
    for (int g = 0; g < h.members; ++g)
        storeMemberStates (h.lanes, runtimes[h.band[g]], g, h.count, h.kind);
    heldBands &= ~h.mask;
    h.mask = 0;
    h.members = 0;
}

void DspEngine::releaseHeldGroups() noexcept
{
    if (heldBands == 0)
        return;
    for (int slot = 0; slot < heldGroupCount; ++slot)
        if (heldGroups[slot].mask != 0)
            releaseHeldGroup (slot);
}

void DspEngine::updatePlans (int n, int sideChannels) noexcept
{
    plansStale = false;
    planChannels = n;
    planSideChannels = sideChannels;
    hearsPreBands = 0;
    for (int b = 0; b < maxBands; ++b)
    {
        const auto& r = runtimes[b];
        auto& plan = plans[b];
        const auto routing = r.current.routing;
        const auto speakers = r.current.speakers;
        plan.midSide = n >= 2 && (routing == routingMid || routing == routingSide);

        int mask = 0;
        for (int k = 0; k < n; ++k)
        {
            const auto speakerOn = plan.midSide && k < 2 ? (speakers & 3) != 0 : ((speakers >> k) & 1) != 0;
            const auto routed = routing == routingStereo || ((routing == routingLeft || routing == routingMid) && k == 0)
                             || ((routing == routingRight || routing == routingSide) && k == 1);
            if (speakerOn && routed)
                mask |= 1 << k;
        }
        plan.channelMask = mask;
        plan.linked = r.target.dynamic && r.target.external && sideChannels == 2 && n >= 3 && routing == routingStereo
                   && (speakers & ~3) != 0;
        plan.stereoPair = mask == 3 && ! plan.midSide && ! r.target.external;
        plan.hearsPre = r.target.dynamic && r.current.model == modelRevised1;
        hearsPreBands |= plan.hearsPre ? 1u << b : 0u;
        plan.detector = static_cast<std::uint8_t> (detectorKind (r) | (plan.hearsPre ? 4 : 0));
    }
}

template <typename Sample>
void DspEngine::render (Sample* const* io, int numChannels, int numSamples, const Sample* const* sideChain,
                        int sideChainChannels, const Sample* const* preEq, int preEqChannels, OutputTap* tap,
                        double (*given)[maxChannels]) noexcept
{
    if (io == nullptr || numChannels <= 0 || numSamples <= 0)
        return;

    const auto n = std::min ({ channels, numChannels, maxChannels });
    const auto sc = sideChain == nullptr ? 0 : std::clamp (sideChainChannels, 0, maxChannels);
    const auto pc = preEq == nullptr ? 0 : std::clamp (preEqChannels, 0, n);

    const auto fs = sampleRate;
    if (smoothingRates.rate != fs)
        smoothingRates = { fs, 1.0 - std::exp (-1.0 / (0.005 * fs)), 1.0 - std::exp (-1.0 / (0.01 * fs)),
                           1.0 - std::exp (-1.0 / (0.05 * fs)), std::exp (-1.0 / (0.4 * fs)) };
    const auto c5 = smoothingRates.c5;
    const auto c10 = smoothingRates.c10;
    const auto c50 = smoothingRates.c50;
    const auto r400 = smoothingRates.r400;
    const auto fadeStep = 1.0 / (0.005 * fs);
    const auto holdLength = static_cast<int> (0.05 * fs);
    const auto silentLength = static_cast<int> (0.1 * fs);
    constexpr auto largest = static_cast<double> (std::numeric_limits<Sample>::max());

    double* const* preTrim = tap != nullptr ? tap->preTrim : nullptr;
    double* gainTrace = tap != nullptr ? tap->gainTrace : nullptr;
    const auto deferGain = tap != nullptr && tap->deferOutputGain;
    const auto tapFirstRead = tap != nullptr ? tap->firstRead : 0;

    // The plans read only the channel counts and what setBand, prepare, reset and a swap change.
    if (plansStale || n != planChannels || sc != planSideChannels)
        updatePlans (n, sc);

    // Pan targets: the gains of the first and second channel and the cross gain.
    double t0, t1, tc;
    if (panMidSide)
    {
        t0 = t1 = 1.0 - std::abs (pan) / 2.0;
        tc = -pan / 2.0;
    }
    else
    {
        t0 = 1.0 - std::max (pan, 0.0);
        t1 = 1.0 + std::min (pan, 0.0);
        tc = 0.0;
    }

    // The signal of one control period, sample by sample, as it passes from band to band.
    alignas (16) double xs[controlInterval][maxChannels];
    alignas (16) double ps[controlInterval][maxChannels];

    const EnvelopeTimes times { holdLength, silentLength, r400, c5 };
    const auto followLevel = [&] (Runtime& r, double g) noexcept {
        envelopeStep (g, r.level, r.reference, r.holdSamples, r.silentSamples, r.referenceReady, r.attackCoeff, r.releaseCoeff,
                      times);
    };

    // One band at one sample: fade, mid/side, detector, filter, envelope. Each band depends only on its
    // own past and on the previous band at the same sample, so bands may run skewed in time.
    const auto bandSample = [&] (Runtime& r, const Plan& plan, double* x, const double* p, int i) noexcept
    {
        if (r.pendingChange)
            r.fade = std::max (r.fade - fadeStep, 0.0);
        else
            r.fade += ((r.target.enabled ? 1.0 : 0.0) - r.fade) * c5;

        if (! (r.fade >= 1e-8 || r.target.enabled))
            return;

        if (plan.stereoPair)
        {
            // Channels 0 and 1 side by side: detector and filter in one register each.
            const auto in = Lanes::load (x);
            auto g = 0.0;
            if (r.target.dynamic)
            {
                const auto z = r.current.model == modelRevised1 ? Lanes::load (p) : in;
                typename Lanes::V d;
                if (r.current.detectorMode == detectorCutoffs)
                    d = Lanes::tick (Lanes::tick (z, r.detectorLanes[1], r.highPassState[0], r.highPassState[1]), r.detectorLanes[2],
                                     r.lowPassState[0], r.lowPassState[1]);
                else
                    d = Lanes::tick (z, r.detectorLanes[0], r.bandPassState[0], r.bandPassState[1]);
                g = std::max (std::max (0.0, std::abs (Lanes::first (d))), std::abs (Lanes::second (d)));
            }

            auto y = in;
            const auto count = r.activeCount;
            for (int j = 0; j < count; ++j)
                y = Lanes::tick (y, r.laneCoeffs[j], r.filterState[j][0], r.filterState[j][1]);
            Lanes::store (x, Lanes::add (in, Lanes::mul (Lanes::sub (y, in), Lanes::splat (r.fade))));
            followLevel (r, g);
            return;
        }

        const auto mask = plan.channelMask;
        const auto speakers = r.current.speakers;

        const auto kept0 = x[0], kept1 = n >= 2 ? x[1] : 0.0;
        if (plan.midSide)
        {
            x[0] = (kept0 + kept1) / 2.0;
            x[1] = (kept0 - kept1) / 2.0;
        }

        const auto mode = r.current.detectorMode;
        auto g = 0.0;

        if (r.target.dynamic)
        {
            // The linked level runs whenever its conditions hold, even for a mask that selects none
            // of the engine's channels.
            auto linkedLevel = 0.0;
            if (plan.linked)
            {
                const auto a = runLinkedDetector (readSample (sideChain, 0, i), r, mode, r.linkedBandPassState[0],
                                                  r.linkedHighPassState[0], r.linkedLowPassState[0]);
                const auto c = runLinkedDetector (readSample (sideChain, 1, i), r, mode, r.linkedBandPassState[1],
                                                  r.linkedHighPassState[1], r.linkedLowPassState[1]);
                linkedLevel = std::max (std::abs (a), std::abs (c));
            }

            const auto external = r.target.external;
            const auto revised = r.current.model == modelRevised1;
            const auto sideMidSide = external && sc >= 2 && plan.midSide && sideChain[0] != nullptr && sideChain[1] != nullptr;

            for (int k = 0; k < n; ++k)
            {
                if (((mask >> k) & 1) == 0)
                    continue;

                if (plan.linked && k >= 2)
                {
                    g = std::max (g, linkedLevel);
                    continue;
                }

                double z;
                if (external)
                {
                    if (sideMidSide && k < 2)
                    {
                        const auto a = readSample (sideChain, 0, i), c = readSample (sideChain, 1, i);
                        z = k == 0 ? (a + c) / 2.0 : (a - c) / 2.0;
                    }
                    else if (sc == 1)
                        z = readSample (sideChain, 0, i);
                    else
                        z = k < sc ? readSample (sideChain, k, i) : 0.0;
                }
                else if (revised)
                {
                    if (plan.midSide && k < 2)
                        z = k == 0 ? (p[0] + p[1]) / 2.0 : (p[0] - p[1]) / 2.0;
                    else
                        z = p[k];
                }
                else
                    z = x[k];

                const auto v = runDetector (z, r, mode, k);
                g = std::max (g, std::abs (v));
            }
        }

        const auto fade = r.fade;
        const auto count = r.activeCount;
        for (int k = 0; k < n; ++k)
        {
            if (((mask >> k) & 1) == 0)
                continue;

            if ((k & 1) == 0 && k + 1 < n && ((mask >> (k + 1)) & 1) != 0)
            {
                const auto in = Lanes::load (x + k);
                auto y = in;
                for (int j = 0; j < count; ++j)
                    y = Lanes::tick (y, r.laneCoeffs[j], &r.filterState[j][0][k], &r.filterState[j][1][k]);
                Lanes::store (x + k, Lanes::add (in, Lanes::mul (Lanes::sub (y, in), Lanes::splat (fade))));
                ++k;
                continue;
            }

            auto y = x[k];
            for (int j = 0; j < count; ++j)
                y = tickPlanar (y, r.activeCoeffs[(size_t) j], r.filterState[j][0][k], r.filterState[j][1][k]);
            x[k] = x[k] + (y - x[k]) * fade;
        }

        followLevel (r, g);

        if (plan.midSide)
        {
            const auto mid = x[0], side = x[1];
            x[0] = (speakers & 1) != 0 ? mid + side : kept0;
            x[1] = (speakers & 2) != 0 ? mid - side : kept1;
        }
    };

    // Steady: every per-sample step other than the filter leaves the band's state exactly as it is
    // (the fade sits on its fixed point, the detector is idle and at rest).
    const auto steady = [&] (int b) noexcept {
        const auto& r = runtimes[b];
        return plans[b].channelMask == 3 && ! plans[b].midSide && ! r.dynamic && r.enabled
            && ! r.pendingChange && r.fade + (1.0 - r.fade) * c5 == r.fade && r.level == 0.0 && r.reference == 0.0
            && r.holdSamples == 0 && r.silentSamples >= silentLength;
    };

    // rows: the wide rows, or pairRows (then n is 2).
    const auto readInputs = [&] (auto rows, double (*preRows)[maxChannels], int start, int length) noexcept {
        // Given rows already hold what the read below would (a stereo pair, finite, no pre-EQ input).
        if constexpr (std::is_same_v<decltype (rows), double (*)[maxChannels]>)
            if (given != nullptr)
            {
                auto* const from = given + start;
                if (rows != from)
                    for (int s = 0; s < length; ++s)
                        copyLanes (rows[s], from[s]);
                if (preRows != nullptr)
                    for (int s = 0; s < length; ++s)
                        copyLanes (preRows[s], rows[s]);
                return;
            }
#if CADRA_HAS_SSE2
        // A stereo pair: both channels' samples in one register, non-finite ones written as 0 as
        // readSample() does.
        const auto readPairs = [length] (const Sample* a, const Sample* c, auto to) noexcept {
            const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
            const auto finiteLimit = _mm_set1_pd (std::numeric_limits<double>::max());
            int s = 0;
 #if CADRA_HAS_AVX_PATH
            if (lanes::wideLanes)
                s = readPairsAvx (a, c, to, length);
 #endif
            for (; s < length; ++s)
            {
                const auto v = _mm_set_pd (static_cast<double> (c[s]), static_cast<double> (a[s]));
                _mm_storeu_pd (to[s], _mm_and_pd (v, _mm_cmple_pd (_mm_and_pd (v, absMask), finiteLimit)));
            }
        };
        const auto pair = n == 2 && io[0] != nullptr && io[1] != nullptr;
        if (pair)
            readPairs (io[0] + start, io[1] + start, rows);
        // The pre-EQ input of a stereo pair the same way.
        const auto prePair = pair && preRows != nullptr && preEq != nullptr && pc == 2 && preEq[0] != nullptr && preEq[1] != nullptr;
        if (prePair)
            readPairs (preEq[0] + start, preEq[1] + start, preRows);
#else
        const auto pair = false, prePair = false;
#endif
        if (pair && (preRows == nullptr || prePair))
            return;
        for (int s = 0; s < length; ++s)
        {
            auto* x = rows[s];
            if (! pair)
                for (int k = 0; k < n; ++k)
                    x[k] = readSample (io, k, start + s);
            if (preRows == nullptr || prePair)
                continue;
            auto* p = preRows[s];
            if (preEq != nullptr)
                for (int k = 0; k < n; ++k)
                    p[k] = k < pc ? readSample (preEq, k, start + s) : 0.0;
            else
                std::copy (x, x + n, p);
        }
    };

    // Bands that can touch audio, in slot order; the others only move their fade over the length
    // (a silent band stays silent until the next setBand, a spectral one is skipped throughout).
    int live[maxBands];
    int liveCount = 0;
    // The bands out of the path whose fade still moves (bit per band), as collectLive() last found them.
    std::uint32_t idle = 0;
    std::uint32_t liveBands = 0; // the same bands as live (bit per band)
    const auto moveIdleFade = [&] (Runtime& r, int length) noexcept {
        if (r.pendingChange)
        {
            for (int s = 0; s < length; ++s)
                r.fade = std::max (r.fade - fadeStep, 0.0);
            return;
        }
        // Rising towards 1 the fade lands on a fixed point just below it (the step rounds away):
        // once a step leaves it unchanged, every further step would too.
        const auto goal = r.enabled ? 1.0 : 0.0;
        for (int s = 0; s < length; ++s)
        {
            const auto next = r.fade + (goal - r.fade) * c5;
            if (next == r.fade)
                break;
            r.fade = next;
        }
    };
    const auto collectLive = [&] (int length) noexcept {
        // An open band (enabled, not spectral) is in the path whatever its fade: only the others are looked at.
        auto inPath = openBands;
        idle = 0;
        constexpr auto allBands = (std::uint32_t) ((1ull << maxBands) - 1);
        for (auto others = allBands & ~openBands; others != 0; others &= others - 1)
        {
            const auto b = lowestSetBit (others);
            auto& r = runtimes[b];
            if (r.inPath())
            {
                inPath |= 1u << b;
                continue;
            }
            // A fade at exactly 0 that is not rising stays at 0 (a band that never sounded costs nothing).
            if (r.fade == 0.0 && (r.pendingChange || ! r.enabled))
                continue;
            idle |= 1u << b;
            moveIdleFade (r, length);
        }
        // The same bands as last time keep the list as it is.
        if (inPath == liveBands)
            return;
        liveBands = inPath;
        liveCount = 0;
        for (auto bands = inPath; bands != 0; bands &= bands - 1)
            live[liveCount++] = lowestSetBit (bands);
    };

    // Stereo bands that run the whole per-sample step and can share the dynamic group kernel: the
    // fade moves towards 1 and never stops the band within the period.
    const auto fullStep = [&] (int b) noexcept {
        const auto& r = runtimes[b];
        return plans[b].stereoPair && r.enabled && ! r.pendingChange && ! steady (b);
    };

    // A group whose members and layout match a held one's runs on the held state: from the runtimes it
    // takes only what moved since (see coeffsMoved). Otherwise the groups holding any
    // of its members give their states back first, and a free slot (or one no group of this period
    // took) loads it in full; with none left it runs on a group of its own, loaded and stored whole.
    // The same bands in the same order; a loop, as a library call costs more for up to eight. Eight (the
    // usual group) compare as one block of constant size, which the compiler expands in place.
    const auto sameBands = [] (const int* a, const int* b, int size) noexcept {
        if (size == 2 * maxDynamicPairs)
            return std::memcmp (a, b, sizeof (int) * 2 * maxDynamicPairs) == 0;
        auto same = true;
        for (int g = 0; g < size; ++g)
            same = same && a[g] == b[g];
        return same;
    };
    // mask: the members' bits.
    const auto runDynamicGroup = [&] (const int* bands, int size, std::uint32_t mask, int count, int kind, bool revised,
                                      double (*rows)[maxChannels], double (*preRows)[maxChannels], int length) noexcept {
        HeldGroup* held = nullptr;
        if ((heldBands & mask) == mask)
            for (auto& h : heldGroups)
                if (h.mask == mask && h.members == size && h.count == count && h.kind == kind && h.revised == revised
                    && sameBands (bands, h.band, size))
                {
                    held = &h;
                    break;
                }

        if (held != nullptr)
        {
            // The 256-bit kernels leave each member's envelope in both of its lanes as the runtime takes it
            // back below, so the group holds what loadMemberEnvelope would write unless something else
            // wrote the runtime's since; the 512-bit kernels' lanes are taken again every period.
            const auto envelopes = lanes::widestLanes ? mask : envelopeMoved & mask;
            if ((((coeffsMoved | detectorMoved) & mask) | envelopes) != 0)
            {
                auto& dg = held->lanes;
                for (int g = 0; g < size; ++g)
                {
                    const auto bit = 1u << bands[g];
                    const auto& r = runtimes[bands[g]];
                    if ((coeffsMoved & bit) != 0)
                        loadMemberFilter (dg, r, g, count);
                    if ((detectorMoved & bit) != 0)
                        loadMemberDetector (dg, r, g, kind);
                    if ((envelopes & bit) != 0)
                        loadMemberEnvelope (dg, r, g);
                }
                coeffsMoved &= ~mask;
                detectorMoved &= ~mask;
                envelopeMoved &= ~mask;
            }
        }
        else
        {
            if ((heldBands & mask) != 0)
                for (int slot = 0; slot < heldGroupCount; ++slot)
                    if ((heldGroups[slot].mask & mask) != 0)
                        releaseHeldGroup (slot);
            for (int slot = 0; slot < heldGroupCount && held == nullptr; ++slot)
                if (heldGroups[slot].mask == 0)
                    held = &heldGroups[slot];
            for (int slot = 0; slot < heldGroupCount && held == nullptr; ++slot)
                if (! heldGroups[slot].used)
                {
                    releaseHeldGroup (slot);
                    held = &heldGroups[slot];
                }
            // Every member whole: coefficients, states and envelope.
            const auto loadMembers = [&] (DynamicGroup& dg) noexcept {
                for (int g = 0; g < size; ++g)
                {
                    auto& r = runtimes[bands[g]];
                    loadMemberFilter (dg, r, g, count);
                    loadMemberDetector (dg, r, g, kind);
                    loadMemberStates (dg, r, g, count, kind);
                    loadMemberEnvelope (dg, r, g);
                }
            };
            if (held == nullptr)
            {
                DynamicGroup dg;
                loadMembers (dg);
                dynamicSteps (dg, size / 2, count, kind, revised, rows, preRows, length, times);
                for (int g = 0; g < size; ++g)
                {
                    auto& r = runtimes[bands[g]];
                    storeMemberStates (dg, r, g, count, kind);
                    storeMemberEnvelope (dg, r, g);
                }
                return;
            }

            loadMembers (held->lanes);
            coeffsMoved &= ~mask;
            detectorMoved &= ~mask;
            envelopeMoved &= ~mask;
            for (int g = 0; g < size; ++g)
                held->band[g] = bands[g];
            held->mask = mask;
            held->members = size;
            held->count = count;
            held->kind = kind;
            held->revised = revised;
            heldBands |= mask;
        }

        held->used = true;
        dynamicSteps (held->lanes, size / 2, count, kind, revised, rows, preRows, length, times);
        for (int g = 0; g < size; ++g)
            storeMemberEnvelope (held->lanes, runtimes[bands[g]], g);
    };

    // The bands about to run outside the grouped kernel take their states back from any held group.
    const auto releaseBands = [&] (const int* bands, int size) noexcept {
        if (heldBands == 0)
            return;
        for (int g = 0; g < size; ++g)
            if (((heldBands >> bands[g]) & 1u) != 0)
                for (int slot = 0; slot < heldGroupCount; ++slot)
                    if (((heldGroups[slot].mask >> bands[g]) & 1u) != 0)
                        releaseHeldGroup (slot);
    };

    // Runs of steady bands go through the grouped kernel; the others run in groups skewed by one
    // sample each (band g of a group at sample s - g), so that their recursions overlap too.
    const auto processList = [&] (const int* list, int listCount, double (*rows)[maxChannels], double (*preRows)[maxChannels],
                                  int start, int length, int steadyGroup) noexcept {
        constexpr int group = 4;
        for (int first = 0; first < listCount;)
        {
            if (steady (list[first]))
            {
                const auto count = runtimes[list[first]].activeCount;
#if CADRA_HAS_AVX_PATH
                // With 256-bit lanes the grouped kernel below is the faster form.
                if (lanes::wideLanes && lanes::widestLanes && count == 1)
                {
                    Runtime* members[maxBands];
                    int size = 0;
                    while (first + size < listCount && steady (list[first + size]) && runtimes[list[first + size]].activeCount == 1)
                    {
                        members[size] = &runtimes[list[first + size]];
                        ++size;
                    }
                    releaseBands (list + first, size);
                    PipelineIo onRows;
                    onRows.rows = rows;
                    onRows.spare = pipelineSpare;
                    onRows.doubt = &pipelineDoubt;
                    runSteadyPipelineWide (members, size, onRows, length);
                    first += size;
                    continue;
                }
#endif
                Runtime* members[maxSteadyGroup];
                int size = 0;
                while (size < steadyGroup && first + size < listCount && steady (list[first + size])
                       && runtimes[list[first + size]].activeCount == count)
                {
                    members[size] = &runtimes[list[first + size]];
                    ++size;
                }
                releaseBands (list + first, size);
                runSteadyGroup (members, size, count, rows, length, steadyDoubt);
                first += size;
                continue;
            }

            if (lanes::wideLanes && preRows != nullptr && fullStep (list[first]))
            {
                const auto& lead = runtimes[list[first]];
                // The detector kind and model from the plans, which hold them for every band (a band without
                // a detector never hears the pre-EQ input).
                const auto count = lead.activeCount;
                const auto detector = plans[list[first]].detector;
                const auto kind = detector & 3;
                const auto revised = (detector & 4) != 0;
                // A band with a detector is dynamic, so never steady, and skips fullStep's steady test (the plans
                // follow the runtimes' switches: only setBand and prepare move those, and both leave the plans stale).
                const auto fits = [&] (int b) noexcept {
                    const auto& r = runtimes[b];
                    if (plans[b].detector != detector || r.activeCount != count)
                        return false;
                    return kind != 0 ? plans[b].stereoPair && r.enabled && ! r.pendingChange : fullStep (b);
                };
                // The members, and their bits as they are taken.
                int size = 0;
                std::uint32_t mask = 0;
                while (size < 2 * maxDynamicPairs && first + size < listCount && fits (list[first + size]))
                    mask |= 1u << list[first + size++];
                if ((size & 1) != 0)
                    mask &= ~(1u << list[first + --size]);
                if (size >= 2)
                {
                    runDynamicGroup (list + first, size, mask, count, kind, revised, rows, preRows, length);
                    first += size;
                    continue;
                }
            }

            int size = 1;
            while (size < group && first + size < listCount && ! steady (list[first + size]))
                ++size;
            releaseBands (list + first, size);
            for (int step = 0; step < length + size - 1; ++step)
                for (int g = 0; g < size; ++g)
                {
                    const auto s = step - g;
                    if (s < 0 || s >= length)
                        continue;
                    const auto b = list[first + g];
                    bandSample (runtimes[b], plans[b], rows[s], preRows[s], start + s);
                }
            first += size;
        }
    };

    const auto processBands = [&] (double (*rows)[maxChannels], double (*preRows)[maxChannels], int start, int length,
                                   int steadyGroup) noexcept {
        processList (live, liveCount, rows, preRows, start, length, steadyGroup);
    };

#if CADRA_HAS_AVX_PATH
    // A block of a stereo pair (the host's channels, no given rows) may run in pairRows where the 256-bit
    // kernels serve and the 512-bit ones do not (those read the wide rows).
    const auto pairRowsServe = [&] () noexcept {
        return given == nullptr && lanes::wideLanes && ! lanes::widestLanes && n == 2 && io[0] != nullptr && io[1] != nullptr;
    };

    // A run of steady bands through the grouped kernel on pairRows, in the groups processList() forms.
    const auto steadyOnPairs = [&] (const int* list, int listCount, int length) noexcept {
        const auto steadyGroup = length >= 64 ? maxSteadyGroup : 4;
        for (int first = 0; first < listCount;)
        {
            const auto count = runtimes[list[first]].activeCount;
            Runtime* members[maxSteadyGroup];
            int size = 0;
            while (size < steadyGroup && first + size < listCount && runtimes[list[first + size]].activeCount == count)
            {
                members[size] = &runtimes[list[first + size]];
                ++size;
            }
            runSteadyGroup (members, size, count, pairRows, length, steadyDoubt);
            first += size;
        }
    };
#endif

    // A smoothed value rests when its step keeps every bit: on its target, or where the glide stalls a few
    // ulps short of it ((target - value) x c no longer moves it), which is where it ends for most targets.
    const auto resting = [] (double value, double target, double c) noexcept {
        const auto next = value + (target - value) * c;
        return next == value && std::signbit (next) == std::signbit (value);
    };

    const auto smoothingNow = [&] () noexcept {
        return ! (resting (outputGain, outputGainTarget, c10) && resting (autoGain, autoGainTarget, c50)
                  && resting (panGains[0], t0, c10) && resting (panGains[1], t1, c10) && resting (panGains[2], tc, c10));
    };

    // At rest with a stereo pair and no solo, the output stage has a form per register.
    const auto outputRestsForPair = [&] () noexcept {
        return ! smoothingNow() && n == 2 && soloBand < 0 && io[0] != nullptr && io[1] != nullptr
            && (preTrim == nullptr || (preTrim[0] != nullptr && preTrim[1] != nullptr));
    };

    const auto restingFor = [&] (int start) noexcept {
        RestingOutput o;
        o.p0 = panGains[0];
        o.p1 = panGains[1];
        o.pc = panGains[2];
        o.trim = autoGain;
        o.gain = deferGain ? autoGain : autoGain * outputGain;
        o.traceValue = outputGain;
        o.largest = largest;
        o.preTrim[0] = preTrim != nullptr ? preTrim[0] + start : nullptr;
        o.preTrim[1] = preTrim != nullptr ? preTrim[1] + start : nullptr;
        o.gainTrace = gainTrace != nullptr ? gainTrace + start : nullptr;
        o.tapFrom = std::max (0, tapFirstRead - start);
        return o;
    };

    const auto outputStage = [&] (auto rows, int start, int length) noexcept {
        const auto smoothing = smoothingNow();
#if CADRA_HAS_SSE2
        // Both channels in one register, the same operations per lane as below.
        if (outputRestsForPair())
        {
            const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
            const auto finiteLimit = _mm_set1_pd (std::numeric_limits<double>::max());
            const auto first = _mm_set_pd (panGains[2], panGains[0]), second = _mm_set_pd (panGains[1], panGains[2]);
            const auto trim = _mm_set1_pd (autoGain);
            const auto e = _mm_set1_pd (deferGain ? autoGain : autoGain * outputGain);
            const auto high = _mm_set1_pd (largest), low = _mm_set1_pd (-largest);
            // Locals, so the loop neither reloads them after every store nor tests them per sample.
            // The rows are not read again: the sums stay in registers.
            const auto traceValue = outputGain;
            auto* const trace = gainTrace != nullptr ? gainTrace + start : nullptr;
            auto* const trim0 = preTrim != nullptr ? preTrim[0] + start : nullptr;
            auto* const trim1 = preTrim != nullptr ? preTrim[1] + start : nullptr;
            auto* const out0 = io[0] + start;
            auto* const out1 = io[1] + start;
            int done = 0;
#if CADRA_HAS_AVX_PATH
            if (lanes::wideLanes)
                done = restingRowsAvx (restingFor (start), rows, out0, out1, length);
#endif
            for (int s = done; s < length; ++s)
            {
                const auto x = _mm_loadu_pd (rows[s]);
                const auto y = _mm_add_pd (_mm_mul_pd (first, _mm_unpacklo_pd (x, x)), _mm_mul_pd (second, _mm_unpackhi_pd (x, x)));
                if (trace != nullptr)
                    trace[s] = traceValue;
                if (trim0 != nullptr)
                {
                    const auto v = _mm_mul_pd (trim, y);
                    const auto kept = _mm_and_pd (v, _mm_cmple_pd (_mm_and_pd (v, absMask), finiteLimit));
                    _mm_storel_pd (trim0 + s, kept);
                    _mm_storeh_pd (trim1 + s, kept);
                }
                auto out = _mm_mul_pd (y, e);
                out = _mm_and_pd (out, _mm_cmple_pd (_mm_and_pd (out, absMask), finiteLimit));
                out = _mm_max_pd (_mm_min_pd (out, high), low);
                if constexpr (std::is_same_v<Sample, double>)
                {
                    _mm_storel_pd (out0 + s, out);
                    _mm_storeh_pd (out1 + s, out);
                }
                else
                {
                    const auto f = _mm_cvtpd_ps (out);
                    _mm_store_ss (out0 + s, f);
                    _mm_store_ss (out1 + s, _mm_shuffle_ps (f, f, 0x55));
                }
            }
            return;
        }
#endif
        for (int s = 0; s < length; ++s)
        {
            auto* x = rows[s];
            const auto i = start + s;

            if (smoothing)
            {
                outputGain += (outputGainTarget - outputGain) * c10;
                autoGain += (autoGainTarget - autoGain) * c50;

                panGains[0] += (t0 - panGains[0]) * c10;
                panGains[1] += (t1 - panGains[1]) * c10;
                panGains[2] += (tc - panGains[2]) * c10;
            }

            if (n == 2)
            {
                const auto a = x[0], c = x[1];
                x[0] = panGains[0] * a + panGains[2] * c;
                x[1] = panGains[2] * a + panGains[1] * c;
            }

            if (gainTrace != nullptr)
                gainTrace[i] = outputGain;

            const auto e = deferGain ? autoGain : autoGain * outputGain;
            for (int k = 0; k < n; ++k)
            {
                const auto y = soloBand >= 0 ? tick (x[k], soloCoeff, soloState[k]) : x[k];

                if (preTrim != nullptr && preTrim[k] != nullptr)
                {
                    const auto v = autoGain * y;
                    preTrim[k][i] = std::isfinite (v) ? v : 0.0;
                }

                auto out = y * e;
                if (! std::isfinite (out))
                    out = 0.0;
                out = std::clamp (out, -largest, largest);
                if (io[k] != nullptr)
                    io[k][i] = static_cast<Sample> (out);
            }
        }
    };

    // Settled: every band that touches audio is steady and the control steps ahead cannot change its
    // coefficients (its settings sit exactly on their targets, no dynamic gain, the gain scale at
    // rest). Then the bands run over a whole block at once and the control steps only serve the
    // output stage, Auto Gain and the published values.
    const auto settledBand = [&] (int b) noexcept {
        const auto& r = runtimes[b];
        return steady (b) && r.dynamicGainDb == 0.0 && r.glideEnded;
    };
    const auto settled = [&] () noexcept {
        if (gainScale != gainScaleTarget)
            return false;
        for (int j = 0; j < liveCount; ++j)
            if (! settledBand (live[j]))
                return false;
        return true;
    };

    // A gliding band: static, its envelope quiet (it stays so: a static band's detector hears
    // nothing), no structure change pending. Its control steps read and write only its own state.
    const auto glidingBand = [&] (int b) noexcept {
        const auto& r = runtimes[b];
        return r.enabled && ! r.pendingChange && ! r.dynamic && std::signbit (r.dynamicGainDb) == false
            && r.dynamicGainDb == 0.0 && r.level == 0.0 && r.reference == 0.0 && r.holdSamples == 0
            && r.silentSamples >= silentLength;
    };

#if CADRA_HAS_AVX_PATH
    // The settled bands as processList() would run them: one wide pipeline of them all, on a stereo pair
    // of distinct channels.
    const auto inPlacePipeline = [&] () noexcept {
        if (! (given == nullptr && lanes::wideLanes && lanes::widestLanes && n == 2 && io[0] != nullptr && io[1] != nullptr && io[0] != io[1]))
            return false;
        for (int j = 0; j < liveCount; ++j)
            if (runtimes[live[j]].activeCount != 1)
                return false;
        return true;
    };
#endif

    // By columns: every band in the path is settled or gliding, the gain scale rests, Auto Gain and
    // solo (which read the bands' designs at each control step) are off. Each band only hears the band
    // before it at the same sample, so band after band runs over a whole block: settled runs as above,
    // a gliding band sample by sample taking its own control steps where the period ends; the output
    // stage's control steps then leave the gliding bands alone.
    // byColumns() leaves which of the live bands are settled here (bit per band): nothing the block does
    // before it runs changes that.
    std::uint32_t settledLive = 0;
    const auto byColumns = [&] () noexcept {
        if (gainScale != gainScaleTarget || autoGainOn || soloBand >= 0)
            return false;
        auto gliding = 0;
        settledLive = 0;
        for (int j = 0; j < liveCount; ++j)
        {
            if (settledBand (live[j]))
            {
                settledLive |= 1u << live[j];
                continue;
            }
            if (! glidingBand (live[j]))
                return false;
            ++gliding;
        }
        return gliding > 0;
    };

#if CADRA_HAS_AVX_PATH
    // By columns, every band single-section, each gliding one a stereo pair whose fade sits on its fixed
    // point (a gliding band's shape and slope keep it at one section through every control step): then the
    // 256-bit pipeline's fixed fade and per-lane arithmetic are the band's own.
    const auto glidesInGroups = [&] () noexcept {
        for (int j = 0; j < liveCount; ++j)
        {
            const auto b = live[j];
            const auto& r = runtimes[b];
            if (r.activeCount != 1)
                return false;
            if (((settledLive >> b) & 1u) != 0)
                continue;
            const auto& cur = r.current;
            const auto shape = cur.shape;
            const auto oneSection = (shape == shapeBell || shape == shapeNotch || shape == shapeLowShelf || shape == shapeHighShelf
                                     || shape == shapeBandPass || shape == shapeAllPass)
                                 && ! cur.slopeFree && cur.slope <= 12.0 && r.target.slope <= 12.0;
            if (! (oneSection && plans[b].stereoPair && r.fade + (1.0 - r.fade) * c5 == r.fade))
                return false;
        }
        return true;
    };

    // The same bands in the 512-bit kernels' one wide pipeline, whose fixed fade is the same.
    const auto glidesInPipeline = [&] () noexcept { return lanes::wideLanes && lanes::widestLanes && glidesInGroups(); };
#endif

    // The resting output stage over [at, at + count) of a double stereo pair the bands left in place.
    const auto restingInPlace = [&] (double* a, double* c, int at, int count) noexcept {
        const auto o = restingFor (at);
        int done = 0;
#if CADRA_HAS_AVX_PATH
        if (lanes::wideLanes)
            done = restingRawAvx (o, a + at, c + at, count);
#endif
        restingOutputScalar<true> (o, a + at, c + at, done, count);
    };

    // The output stage over a block whose bands have run, piece by piece up to each control step (the
    // block's first step is taken before it); with fromHost and no band in the path it reads the host's
    // channels itself.
    // With inPlace the bands' output is in the host's channels (double samples, a stereo pair) rather
    // than in the rows.
    // The rows outputPieces() reads: the block's own, or the given rows of the settled path.
    auto* pieceRows = blockRows;
    // With paired the bands' output is in pairRows.
    const auto outputPieces = [&] (int start, int length, bool fromHost, bool inPlace = false, bool paired = false) noexcept {
        const auto stageRows = [&] (int at, int count) noexcept {
            if (paired)
                outputStage (pairRows + at, start + at, count);
            else
                outputStage (pieceRows + at, start + at, count);
        };
        // Without Auto Gain and solo the control steps leave a resting stage exactly as it is, and
        // nothing they do reads the block's samples: the stage then runs over the whole block at once and
        // the control steps follow, each at its place in the count.
        const auto wholeBlock = ! autoGainOn && outputRestsForPair();
        if (wholeBlock)
        {
            if (fromHost)
                restingOutput (restingFor (start), io[0] + start, io[1] + start, length);
            else if constexpr (std::is_same_v<Sample, double>)
            {
                if (inPlace)
                    restingInPlace (io[0], io[1], start, length);
                else
                    stageRows (0, length);
            }
            else
                stageRows (0, length);
        }
        for (int s = 0; s < length;)
        {
            if (s > 0 && controlCounter == 0)
                updateControl();
            const auto piece = std::min (controlInterval - controlCounter, length - s);
            if (wholeBlock)
                ;
            else if (fromHost && outputRestsForPair())
                restingOutput (restingFor (start + s), io[0] + start + s, io[1] + start + s, piece);
            else if constexpr (std::is_same_v<Sample, double>)
            {
                if (inPlace && outputRestsForPair())
                    restingInPlace (io[0], io[1], start + s, piece);
                else
                {
                    if (fromHost)
                        readInputs (pieceRows + s, nullptr, start + s, piece);
                    else if (inPlace)
                        for (int i = 0; i < piece; ++i)
                        {
                            pieceRows[s + i][0] = io[0][start + s + i];
                            pieceRows[s + i][1] = io[1][start + s + i];
                        }
                    stageRows (s, piece);
                }
            }
            else
            {
                if (fromHost)
                    readInputs (pieceRows + s, nullptr, start + s, piece);
                stageRows (s, piece);
            }
            controlCounter = (controlCounter + piece) % controlInterval;
            s += piece;
        }
        if (plansStale)
            updatePlans (n, sc);
    };

    for (int start = 0; start < numSamples;)
    {
        if (controlCounter == 0)
        {
            updateControl();
            if (plansStale)
                updatePlans (n, sc);
        }

        collectLive (0);
        if (settled())
        {
            releaseHeldGroups(); // the paths below read the bands' states in the runtimes
            const auto length = std::min (numSamples - start, blockLength);
            collectLive (length);

            // No band in the path: the samples go straight from the host's channels through the output
            // stage, piece by piece, where it rests and serves a stereo pair.
            if (liveCount == 0)
            {
                // Given rows hold the input instead.
                pieceRows = given != nullptr ? given + start : blockRows;
                outputPieces (start, length, given == nullptr);
                pieceRows = blockRows;
                start += length;
                continue;
            }

#if CADRA_HAS_AVX_PATH
            // Double samples of a stereo pair through one wide pipeline of every band: the pipeline
            // reads and writes the host's channels in place, and the output stage reads them there.
            if constexpr (std::is_same_v<Sample, double>)
            {
                if (inPlacePipeline())
                {
                    Runtime* members[maxBands];
                    for (int j = 0; j < liveCount; ++j)
                        members[j] = &runtimes[live[j]];
                    PipelineIo channelsIo;
                    channelsIo.a = io[0] + start;
                    channelsIo.c = io[1] + start;
                    channelsIo.spare = pipelineSpare;
                    channelsIo.doubt = &pipelineDoubt;
                    runSteadyPipelineWide (members, liveCount, channelsIo, length);
                    outputPieces (start, length, false, true);
                    start += length;
                    continue;
                }
            }
#endif
#if CADRA_HAS_AVX_PATH
            if (pairRowsServe())
            {
                readInputs (pairRows, nullptr, start, length);
                steadyOnPairs (live, liveCount, length);
                outputPieces (start, length, false, false, true);
                start += length;
                continue;
            }
#endif
            // Given rows: the bands run on them where they are.
            pieceRows = given != nullptr ? given + start : blockRows;
            readInputs (pieceRows, nullptr, start, length);
            processBands (pieceRows, nullptr, start, length, length >= 64 ? maxSteadyGroup : 4);

            outputPieces (start, length, false);
            pieceRows = blockRows;
            start += length;
            continue;
        }

        if (byColumns())
        {
            releaseHeldGroups();
            const auto length = std::min (numSamples - start, blockLength);
            collectLive (length);

            const auto k = controlCoefficient();
            const auto periodStart = controlCounter;
#if CADRA_HAS_AVX_PATH
            if (glidesInPipeline())
            {
                // Every band in one wide pipeline, as for settled bands; a gliding band's lanes take the
                // coefficients of its next control step at the step where its first sample of the new
                // period enters (band g of the run works on sample s - g at step s).
                Runtime* members[maxBands];
                int glider[maxBands], boundary[maxBands];
                int gliders = 0;
                std::uint32_t gliding = 0;
                for (int j = 0; j < liveCount; ++j)
                {
                    members[j] = &runtimes[live[j]];
                    if (((settledLive >> live[j]) & 1u) == 0)
                    {
                        glider[gliders] = j;
                        boundary[gliders++] = controlInterval - periodStart; // its first step after sample 0
                        gliding |= 1u << live[j];
                    }
                }

                // Double samples of a stereo pair in place, as for settled bands; otherwise on the rows.
                auto inPlace = false;
                PipelineIo pipelineIo;
                if constexpr (std::is_same_v<Sample, double>)
                {
                    inPlace = given == nullptr && n == 2 && io[0] != nullptr && io[1] != nullptr && io[0] != io[1];
                    pipelineIo.a = io[0] + start;
                    pipelineIo.c = io[1] + start;
                }
                if (! inPlace)
                {
                    pipelineIo = {};
                    readInputs (blockRows, nullptr, start, length);
                    pipelineIo.rows = blockRows;
                }

                pipelineIo.spare = pipelineSpare;
                pipelineIo.doubt = &pipelineDoubt;
                SteadyPipelineWide sp;
                loadPipelineWide (sp, members, liveCount);
                const auto steps = length + liveCount - 1;
                for (int at = 0; at < steps;)
                {
                    auto next = steps, who = -1;
                    for (int g = 0; g < gliders; ++g)
                        if (boundary[g] < length && boundary[g] + glider[g] < next)
                        {
                            next = boundary[g] + glider[g];
                            who = g;
                        }
                    if (inPlace)
                        pipelineRangeAvx512<true> (sp, liveCount, pipelineIo, length, at, next);
                    else
                        pipelineRangeAvx512<false> (sp, liveCount, pipelineIo, length, at, next);
                    at = next;
                    if (who < 0)
                        break;
                    controlStepBand (live[glider[who]], k, false);
                    pipelineCoefficients (sp, glider[who], *members[glider[who]]);
                    boundary[who] += controlInterval;
                }
                storePipelineWide (sp, members, liveCount);

                controlSkip = gliding;
                outputPieces (start, length, false, inPlace);
                controlSkip = 0;
                start += length;
                continue;
            }
#endif
#if CADRA_HAS_AVX_PATH
            if (pairRowsServe() && glidesInGroups())
            {
                // Groups of consecutive bands through the 256-bit pipeline on pairRows, as settled bands run; a
                // gliding member's lanes take the coefficients of its next control step at the step where its
                // first sample of the new period enters (member g works on sample s - steadyLag (g) at step s).
                readInputs (pairRows, nullptr, start, length);
                std::uint32_t gliding = 0;
                const auto steadyGroup = length >= 64 ? maxSteadyGroup : 4;
                for (int first = 0; first < liveCount;)
                {
                    const auto size = std::min (steadyGroup, liveCount - first);
                    const auto quads = (size + 1) / 2;
                    Runtime* members[maxSteadyGroup];
                    struct Glider
                    {
                        int g, band, boundary; // boundary: its next period's first sample
                    } gliders[maxSteadyGroup];
                    int count = 0;
                    for (int g = 0; g < size; ++g)
                    {
                        const auto b = live[first + g];
                        members[g] = &runtimes[b];
                        if (((settledLive >> b) & 1u) == 0)
                        {
                            gliders[count++] = { g, b, controlInterval - periodStart };
                            gliding |= 1u << b;
                        }
                    }
                    const auto next = [&] () noexcept {
                        auto step = std::numeric_limits<int>::max();
                        for (int i = 0; i < count; ++i)
                            if (gliders[i].boundary < length)
                                step = std::min (step, gliders[i].boundary + steadyLag (gliders[i].g, quads));
                        return step;
                    };
                    const auto take = [&] (SteadyGroup& sg, int step) noexcept {
                        for (int i = 0; i < count; ++i)
                        {
                            auto& glider = gliders[i];
                            if (glider.boundary >= length || glider.boundary + steadyLag (glider.g, quads) != step)
                                continue;
                            controlStepBand (glider.band, k, false);
                            const auto [q, h] = steadySlot (glider.g, size, true);
                            const auto& r = runtimes[glider.band];
                            for (int m = 0; m < 5; ++m)
                                for (int lane = 0; lane < 2; ++lane)
                                    sg.coeff[q][0][m][h + lane] = r.laneCoeffs[0][m][lane];
                            glider.boundary += controlInterval;
                        }
                        return next();
                    };
                    SteadyChanges changes;
                    changes.next = next();
                    changes.context = const_cast<void*> (static_cast<const void*> (&take));
                    changes.take = [] (void* context, SteadyGroup& sg, int step) noexcept {
                        return (*static_cast<decltype (take)*> (context)) (sg, step);
                    };
                    runSteadyGroup (members, size, 1, pairRows, length, steadyDoubt, &changes);
                    first += size;
                }
                controlSkip = gliding;
                outputPieces (start, length, false, false, true);
                controlSkip = 0;
                start += length;
                continue;
            }
#endif
            // The bands column by column on rows (the wide ones or pairRows), settled runs grouped; returns
            // the gliding bands (bit per band).
            const auto columns = [&] (auto rows) noexcept {
                readInputs (rows, nullptr, start, length);
                std::uint32_t gliding = 0;
                for (int j = 0; j < liveCount;)
                {
                    auto end = j;
                    while (end < liveCount && ((settledLive >> live[end]) & 1u) != 0)
                        ++end;
                    if (end > j)
                    {
#if CADRA_HAS_AVX_PATH
                        if constexpr (! std::is_same_v<decltype (rows), double (*)[maxChannels]>)
                            steadyOnPairs (live + j, end - j, length);
                        else
#endif
                            processList (live + j, end - j, rows, nullptr, start, length, length >= 64 ? maxSteadyGroup : 4);
                        j = end;
                        continue;
                    }

                    const auto b = live[j++];
                    gliding |= 1u << b;
                    auto& r = runtimes[b];
                    for (int s = 0; s < length;)
                    {
                        if (s > 0)
                            controlStepBand (b, k, false);
                        const auto end = std::min (length, s + controlInterval - (periodStart + s) % controlInterval);
                        if (plans[b].stereoPair)
                        {
                            // bandSample's stereo step for an enabled static band whose envelope stays quiet,
                            // with the fade and the section count held in locals over the period.
                            auto fade = r.fade;
                            const auto count = r.activeCount;
#if CADRA_HAS_SSE2
                            if (count == 1)
                            {
                                r.fade = glidingPairSection (rows, s, end, r.laneCoeffs[0], r.filterState[0][0], r.filterState[0][1],
                                                             fade, c5);
                                s = end;
                                continue;
                            }
#endif
                            for (int i = s; i < end; ++i)
                            {
                                fade += (1.0 - fade) * c5;
                                const auto in = Lanes::load (rows[i]);
                                auto y = in;
                                for (int q = 0; q < count; ++q)
                                    y = Lanes::tick (y, r.laneCoeffs[q], r.filterState[q][0], r.filterState[q][1]);
                                Lanes::store (rows[i], Lanes::add (in, Lanes::mul (Lanes::sub (y, in), Lanes::splat (fade))));
                            }
                            r.fade = fade;
                        }
                        else
                            for (int i = s; i < end; ++i)
                                bandSample (r, plans[b], rows[i], nullptr, start + i);
                        s = end;
                    }
                }

                return gliding;
            };
#if CADRA_HAS_AVX_PATH
            const auto paired = pairRowsServe();
            const auto gliding = paired ? columns (pairRows) : columns (blockRows);
#else
            const auto paired = false;
            const auto gliding = columns (blockRows);
#endif
            controlSkip = gliding;
            outputPieces (start, length, false, false, paired);
            controlSkip = 0;
            start += length;
            continue;
        }

        const auto length = std::min (controlInterval - controlCounter, numSamples - start);
        // Only a dynamic band of the revised model hears the pre-EQ rows; without one they stay unread.
        const auto preHeard = (liveBands & hearsPreBands) != 0;
        readInputs (xs, preHeard ? ps : nullptr, start, length);
        // collectLive (length) as it stands: nothing since the call above moved a band into or out of the
        // path, so only the fades out of it move.
        for (int b = 0; idle != 0 && b < maxBands; ++b)
            if (((idle >> b) & 1u) != 0)
                moveIdleFade (runtimes[b], length);
        for (auto& h : heldGroups)
            h.used = false;
        processBands (xs, ps, start, length, 4);
        outputStage (xs, start, length);

        controlCounter = (controlCounter + length) % controlInterval;
        start += length;
    }
}

void DspEngine::process (float* const* io, int numChannels, int numSamples, const float* const* sideChain,
                         int sideChainChannels, const float* const* preEq, int preEqChannels, OutputTap* tap) noexcept
{
    render (io, numChannels, numSamples, sideChain, sideChainChannels, preEq, preEqChannels, tap);
}

void DspEngine::process (double* const* io, int numChannels, int numSamples, const double* const* sideChain,
                         int sideChainChannels, const double* const* preEq, int preEqChannels, OutputTap* tap) noexcept
{
    render (io, numChannels, numSamples, sideChain, sideChainChannels, preEq, preEqChannels, tap);
}

void DspEngine::processRows (double (*rows)[maxChannels], double* const* out, int numSamples, const double* const* sideChain,
                             int sideChainChannels) noexcept
{
    render<double> (out, 2, numSamples, sideChain, sideChainChannels, nullptr, 0, nullptr, rows);
}
} // namespace cadra

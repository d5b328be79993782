// The audio callback: CadraProcessor::processBlock and its parts (process takes the block and its MIDI,
// processPart hands the bands and global settings to the engines, processChunk runs the chain of engines
// and the output stage per chunk). The host calls it on the audio thread; its kernels are in the headers below.
#include "plugin/PluginProcessor.h"
#include "plugin/BandHandoff.h"
#include "plugin/CallbackOutput.h"
#include "plugin/CallbackIntake.h"
#include "plugin/CallbackLanes.h"

#include "dsp/core/Bits.h"
#include "dsp/core/LanePair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

void CadraProcessor::processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { process (b, m, false); }
void CadraProcessor::processBlock (juce::AudioBuffer<double>& b, juce::MidiBuffer& m) { process (b, m, false); }
void CadraProcessor::processBlockBypassed (juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { process (b, m, true); }
void CadraProcessor::processBlockBypassed (juce::AudioBuffer<double>& b, juce::MidiBuffer& m) { process (b, m, true); }

const CadraProcessor::GlobalsRead& CadraProcessor::currentGlobals() noexcept
{
    // The flag is taken down before the values are read: a change landing meanwhile raises it again.
    if (plainPath || (globalsWatch.changed.load (std::memory_order_relaxed) && globalsWatch.changed.exchange (false, std::memory_order_acquire)))
    {
        auto& g = globalsRead;
        g.bypass = pBypass->load();
        g.receiveMidi = pReceiveMidi->load();
        g.processingMode = pProcessingMode->load();
        g.gainScale = pGainScale->load();
        g.saturation = pSaturation->load();
        g.saturationDrive = pSaturationDrive->load();
        g.compression = pCompression->load();
        g.output = pOutput->load();
        g.outputPan = pOutputPan->load();
        g.invert = pInvert->load();
        g.outputPanMode = pOutputPanMode->load();
        g.autoGain = pAutoGain->load();
        for (size_t i = 0; i < 3; ++i)
            g.compressor[i] = pCompCross[i]->load();
        for (size_t k = 0; k < (size_t) numCompressorBands; ++k)
            for (size_t f = 0; f < 7; ++f)
                g.compressor[3 + 7 * k + f] = pComp[f][k]->load();
        for (size_t i = 0; i < 6; ++i)
            g.smoothing[i] = pSmoothing[i]->load();
    }
    return globalsRead;
}

template <typename T>
void CadraProcessor::process (juce::AudioBuffer<T>& buffer, juce::MidiBuffer& midi, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    // Bus views, limited to the channels the host's buffer really has.
    auto busChannels = [&] (bool isInput, int bus, int& offset)
    {
        if (bus >= getBusCount (isInput))
            return 0;
        offset = getChannelIndexInProcessBlockBuffer (isInput, bus, 0);
        return juce::jlimit (0, juce::jmax (0, buffer.getNumChannels() - offset), getChannelCountOfBus (isInput, bus));
    };

    int mainOffset = 0;
    const int mc = busChannels (false, 0, mainOffset);
    const int n = buffer.getNumSamples();

    if (mc == 0 || n == 0)
        return;

    auto* const* channels = buffer.getArrayOfWritePointers();
    BlockContext<T> ctx;
    ctx.pc = juce::jmin (mc, maxChannels);
    for (int ch = 0; ch < ctx.pc; ++ch)
        ctx.main[ch] = channels[mainOffset + ch];

    // Transport continuity: a jump, a loop or a fresh start resets the compressor's detectors.
    bool playing = false;
    if (auto* playHead = getPlayHead())
    {
        if (auto position = playHead->getPosition(); position.hasValue() && position->getIsPlaying())
        {
            if (auto t = position->getTimeInSamples(); t.hasValue())
            {
                playing = true;
                if (! wasPlaying || *t != nextSamplePosition)
                    compressor.resetForDiscontinuity();

                if (*t > std::numeric_limits<int64_t>::max() - n)
                {
                    wasPlaying = false;
                }
                else
                {
                    nextSamplePosition = *t + n;
                    wasPlaying = true;
                }
            }
        }
    }
    if (! playing)
        wasPlaying = false;

    if (getBusCount (true) > 1 && getBus (true, 1)->isEnabled())
    {
        int sideOffset = 0;
        ctx.sc = juce::jmin (busChannels (true, 1, sideOffset), 2);
        for (int j = 0; j < ctx.sc; ++j)
            ctx.side[j] = channels[sideOffset + j];
    }

    const auto& globals = currentGlobals();
    ctx.active = ! bypassed && globals.bypass < 0.5f;

    ctx.flags = latencyFlags.load();
    spectralLatched = spectralLatched || (ctx.flags & 1) != 0;
    saturationLatched = saturationLatched || (ctx.flags & 2) != 0;
    naturalLatched = (ctx.flags & 4) != 0;
    ctx.saturationSamples = saturationLatency.load();
    ctx.blockLatency = (spectralLatched ? spectralLatency : 0) + (saturationLatched ? ctx.saturationSamples : 0)
                     + (naturalLatched ? natural.latencySamples() : 0);

    if (globals.receiveMidi > 0.5f)
    {
        int cut = 0;
        for (const auto meta : midi)
        {
            if (meta.numBytes < 3 || (meta.data[0] & 0xf0) != 0xb0)
                continue;

            const int p = juce::jmax (cut, juce::jmin (meta.samplePosition, n));
            processPart (ctx, cut, p);
            receiveController ((meta.data[0] & 0x0f) + 1, meta.data[1] & 0x7f, meta.data[2] & 0x7f);
            cut = p;
        }
        processPart (ctx, cut, n);
    }
    else
    {
        processPart (ctx, 0, n);
    }

    midi.clear();

    if (ctx.active)
    {
        // Both engines take the level from their factor alike, so one published level serves either.
        const bool useNatural = naturalLatched && ctx.pc <= 2 && natural.isPrepared();
        if (const double factor = useNatural ? natural.autoGainFactor() : equaliser.autoGainFactor();
            ! publishedAutoGainValid || factor != publishedAutoGain)
        {
            publishedAutoGain = factor;
            publishedAutoGainDb = (float) (useNatural ? natural.autoGainDb() : equaliser.autoGainDb());
            publishedAutoGainValid = ! plainPath;
        }
        autoGainLevel.store (publishedAutoGainDb);
    }

    // Output peaks fall by a factor of e every 0.35 s without new peaks (the factor kept for the block
    // length and rate it was taken for).
    if (const double rate = getSampleRate(); n != peakDecayLength || rate != peakDecayRate)
    {
        peakDecayLength = n;
        peakDecayRate = rate;
        peakDecay = std::exp (-n / (juce::jmax (rate, 8000.0) * 0.35));
    }
    const double decay = peakDecay;
    // Off the plain path the chunks took the peaks along with the Post taps.
    const bool wide = cadra::lanes::wideLanes && ! plainPath;
    const float peak0 = plainPath ? peakOf (wide, ctx.main[0], n) : ctx.peaks[0];
    peakLevels[0].store (juce::jmax (peakLevels[0].load() * (float) decay, peak0));
    if (ctx.pc >= 2)
        peakLevels[1].store (juce::jmax (peakLevels[1].load() * (float) decay, plainPath ? peakOf (wide, ctx.main[1], n) : ctx.peaks[1]));
    else
        peakLevels[1].store (peakLevels[0].load());
}

template <typename T>
void CadraProcessor::processPart (BlockContext<T>& ctx, int start, int end)
{
    const auto& g = currentGlobals();
    const int mode = roundHalfAway (g.processingMode);
    const bool active = ctx.active;

    // A record whose fields hold the bits of the one an engine was handed last is not handed again:
    // each engine compares the same way itself and then leaves the band as it is (the equaliser's
    // structure test finds what it found when the record arrived, as only a band's own record moves
    // its structure).
    const bool wide = cadra::lanes::wideLanes;
    auto unchanged = [this, wide] (const cadra::Band& record, cadra::Band& handed, uint32_t& valid, uint32_t bit) noexcept
    {
        if ((valid & bit) != 0 && ! plainPath && sameBytes (wide, handed, record))
            return true;
        std::memcpy (&handed, &record, sizeof (cadra::Band));
        valid |= bit;
        return false;
    };

    // A band none of whose inputs moved since its last record (nor the spectral flags applied below)
    // would give that record again, which each engine already holds: it is not built at all.
    const bool spectralOn = (ctx.flags & 1) != 0 && mode == 2;
    const int spectralFlags = (spectralOn ? 1 : 0) | (spectralLatched ? 2 : 0);
    const bool sameFlags = spectralFlags == lastSpectralFlags;
    lastSpectralFlags = spectralFlags;

    constexpr uint32_t allBands = (1u << numBands) - 1;
    const uint32_t candidates = sameFlags ? bandInputsValid & handedSpectralValid & (active ? handedIirValid & handedIirCurrent : allBands)
                                          : 0u;
    const uint32_t unchangedBands = watchedBandsUnchanged (candidates, bandInputs.data());

    // The other bands in ascending order.
    for (uint32_t rest = allBands & ~unchangedBands; rest != 0; rest &= rest - 1)
    {
        const int b = cadra::lowestSetBit (rest);
        const auto i = (size_t) b;
        const auto bit = 1u << b;

        auto record = watchedAudioBand (b, &bandInputs[i]);
        bandInputsValid = plainPath ? bandInputsValid & ~bit : bandInputsValid | bit;
        handedIirCurrent = active ? handedIirCurrent | bit : handedIirCurrent & ~bit;
        if (spectralOn)
            record.spectral = true;
        if (! unchanged (record, handedSpectral[i], handedSpectralValid, bit))
            spectral.setBand (b, record);

        if (! spectralLatched)
            record.spectral = false;

        if (active && ! unchanged (record, handedIir[i], handedIirValid, bit))
        {
            equaliserBandOnceOn = equaliserBandOnceOn || record.enabled;
            equaliser.setBand (b, record);
            natural.setBand (b, record);
        }
    }

    spectral.setGainScale (g.gainScale);
    saturation.setControls (saturationLatched && g.saturation > 0.5f, g.saturationDrive);

    // Each setter below, handed the values it was handed last, leaves its engine exactly as it is; off the
    // plain path a group whose values (as read, bit for bit) did not move since is not handed again.
    // Whatever prepares or releases the engines forgets what was handed (handedControlsValid).
    auto moved = [this] (HandedControls::Group group, const auto& now, auto& last) noexcept
    {
        const auto bit = 1u << (int) group;
        if (! plainPath && (handedControlsValid & bit) != 0 && std::memcmp (&now, &last, sizeof (now)) == 0)
            return false;
        std::memcpy (&last, &now, sizeof (now));
        handedControlsValid |= bit;
        return true;
    };

    compressor.setEnabled (active && g.compression > 0.5f);
    const auto& comp = g.compressor;
    if (moved (HandedControls::compressorGroup, comp, handedControls.compressor))
    {
        compressor.setCrossoverHz (comp[0], comp[1], comp[2]);
        for (size_t k = 0; k < (size_t) numCompressorBands; ++k)
        {
            const float* v = comp.data() + 3 + 7 * k;
            CompressorEngine::BandSettings s;
            s.enabled = v[0] > 0.5f;
            s.thresholdDb = v[1];
            s.ratio = v[2];
            s.attackMs = v[3];
            s.releaseMs = v[4];
            s.kneeDb = v[5];
            s.makeupDb = v[6];
            compressor.setBandSettings ((int) k, s);
        }
    }

    const bool smoothingOn = g.smoothing[0] > 0.5f;
    std::array<double, 6> smoothing { active && smoothingOn ? 1.0 : 0.0, g.smoothing[1], g.smoothing[2],
                                      g.smoothing[3], g.smoothing[4], g.smoothing[5] };
    if (moved (HandedControls::smoothingGroup, smoothing, handedControls.smoothing))
    {
        ResonanceEngine::Settings smoothingSettings;
        smoothingSettings.enabled = smoothing[0] != 0.0;
        smoothingSettings.depthPercent = smoothing[1];
        smoothingSettings.sensitivityDb = smoothing[2];
        smoothingSettings.sharpness = smoothing[3];
        smoothingSettings.attackMs = smoothing[4];
        smoothingSettings.releaseMs = smoothing[5];
        resonance.setSettings (smoothingSettings);
    }

    if (active)
    {
        // Pending controller values of the output and its pan come first, as midiValue takes them.
        const auto outputWord = pendingWords[0].load(), panWord = pendingWords[1].load();
        const double outputDb = outputWord != 0 ? midiWordValue (outputWord) : g.output;
        const double pan = panWord != 0 ? midiWordValue (panWord) : g.outputPan;
        const bool invert = g.invert > 0.5f;
        const double scale = g.gainScale;
        const bool midSide = g.outputPanMode > 0.5f;
        const int solo = soloBand.load();
        const bool autoGain = g.autoGain > 0.5f;

        const std::array<double, 7> output { outputDb, pan, invert ? 1.0 : 0.0, scale, midSide ? 1.0 : 0.0, (double) solo,
                                             autoGain ? 1.0 : 0.0 };
        if (moved (HandedControls::outputGroup, output, handedControls.output))
        {
            equaliser.setOutput (outputDb, invert, scale);
            equaliser.setPan (pan, midSide);
            equaliser.setSolo (solo);
            equaliser.setAutoGain (autoGain);
            natural.setOutput (outputDb, invert, scale);
            natural.setPan (pan, midSide);
            natural.setSolo (solo);
            natural.setAutoGain (autoGain);
        }
    }

    for (int s = start; s < end; s += chunkSize)
        processChunk (ctx, s, juce::jmin (end - s, chunkSize), smoothingOn);
}

void CadraProcessor::catchUpMainAlign() noexcept
{
    // The line's newest `behind` samples are the ring's newest: both took the same sanitised input
    // since, in the same channels, and the ring is the longer one.
    const auto alignLength = (uint64_t) spectralLatency;
    const auto ringLength = (uint64_t) dryRingLength;
    const auto behind = mainAlignBehind;
    jassert (ringLength >= behind && behind <= alignLength);
    for (int ch = 0; ch < mainAlignBehindChannels; ++ch)
    {
        const double* ring = dryRing.get() + (size_t) ch * (size_t) ringLength;
        double* line = mainAlignDelay[ch];
        auto pm = (mainAlignPos + alignLength - behind) % alignLength;
        auto pr = (dryRingPos + ringLength - behind) % ringLength;
        for (uint64_t done = 0; done < behind;)
        {
            const auto n = std::min ({ behind - done, alignLength - pm, ringLength - pr });
            std::copy (ring + pr, ring + pr + n, line + pm);
            done += n;
            pm = (pm + n) % alignLength;
            pr = (pr + n) % ringLength;
        }
    }
    mainAlignBehind = 0;
}

void CadraProcessor::flushWarm() noexcept
{
    if (! warmPending)
        return;
    warmPending = false;

    // The kept chunk's newest samples end at the ring's and the line's positions.
    const int side = tapSide ^ 1;
    const int k = warmPendingLength;
    const auto length = (uint64_t) gainRingLength;
    auto p = gainRingPos;
    for (int i = k - gainRingLength; i < k;)
    {
        const int n = (int) std::min<uint64_t> ((uint64_t) (k - i), length - p);
        std::copy (trimGain[side] + i, trimGain[side] + i + n, gainRing.get() + p);
        i += n;
        p = (p + (uint64_t) n) % length;
    }

    const double* taps[maxChannels];
    for (int ch = 0; ch < maxChannels; ++ch)
        taps[ch] = eqTap[side][ch];
    saturation.fillDry (taps, warmPendingChannels, k);
}

template <typename T>
void CadraProcessor::processChunk (BlockContext<T>& ctx, int s, int k, bool smoothingOn)
{
    const int pc = ctx.pc;
    const int sc = ctx.sc;
    const bool active = ctx.active;

    // Every entry is written in one loop (null past the channels): as an initialiser, the compiler
    // clears such short pointer tables with a string store, slow to start, once per table and chunk.
    T* io[maxChannels];
    for (int ch = 0; ch < maxChannels; ++ch)
        io[ch] = ch < pc ? ctx.main[ch] + s : nullptr;

    const T* side[2] { sc > 0 ? ctx.side[0] + s : nullptr, sc > 1 ? ctx.side[1] + s : nullptr };

    // The analyser's Pre and External taps are read at the end of the chunk from the chain's own
    // copies of the input (dryInput, sideInput), which hold the host's samples exactly and which no
    // stage changes (the intake writes the Pre rows of the chunk's first run itself).
    const bool wide = cadra::lanes::wideLanes && ! plainPath;

    // The delayed dry input is the output only while bypassed with the saturation latched.
    const bool saturationStage = ctx.saturationSamples > 0 && gainRingLength > 0;
    const bool needBypassDry = plainPath || (saturationStage && saturationLatched && ! active);

    // Until the spectral stage is latched nothing reads its output: off the plain path it reads the dry
    // copy without writing to it, and the work copy is not made.
    const bool feedSpectral = ! spectralLatched && ! plainPath;

    // While nothing reads the main alignment delay or the bypass ring this chunk, the input goes into
    // the dry copy and into one delay line in one pass, in runs between the line's wraps (the spectral
    // stage is fed then).
    const bool fusedIntake = ! spectralLatched && ! needBypassDry;
    // Latched, while the bypass ring is only written: the input goes into the dry copy, the work copy,
    // the alignment delay (its old values out) and the ring in one pass. In double precision the
    // spectral stage then works in the host's channels themselves, which hold the same values the work
    // copy would, and no copy back is made.
    const bool delayedIntakeOnly = spectralLatched && ! needBypassDry;
    const bool spectralInPlace = delayedIntakeOnly && std::is_same_v<T, double>;
    // With the bypass ring there, the fused intake leaves the main alignment delay to be copied from
    // it when next read (while the channels stay the same).
    const bool alignFromRing = fusedIntake && dryRingLength > 0;
    if (mainAlignBehind > 0 && (! alignFromRing || pc != mainAlignBehindChannels))
        catchUpMainAlign();
    // The fused intake also writes the Pre rows of the chunk's first analyser run (those of a second
    // run, where the chunk's frames cross one of the analyser's blocks, are converted at the end).
    cadra::AnalyzerTelemetry::Run preRun;
    int preTaken = 0;
    // In single precision the equaliser reads its pre-EQ input converted (off the plain path only while
    // a band is in its path); the fused intake converts it too, the aligned input being the dry copy then.
    const bool useNatural = naturalLatched && pc <= 2 && natural.isPrepared();
    const bool eqReadsReference = std::is_same_v<T, float> && active && ! useNatural && (plainPath || equaliser.anyBandLive());
    const bool referenceTaken = eqReadsReference && (fusedIntake || delayedIntakeOnly);
    if (fusedIntake || delayedIntakeOnly)
    {
        preRun = telemetry.beginRun ((size_t) k, sc > 0);
        preTaken = (int) preRun.count;
    }
    // Past the intake the dry copy is read only by the analyser's second run and, unlatched, by the
    // spectral stage's feed and the equaliser's pre-EQ input. Where the first run takes the whole chunk
    // it is not made latched, nor unlatched in double precision while the equaliser does not run or reads
    // no pre-EQ input (no band of it was ever on): the feed then reads the host's channels, which hold
    // the same values until the stages after it run. (Asking the equaliser whether a band is live costs
    // more than the copy where none is.)
    const bool dryFromHost = std::is_same_v<T, double> && fusedIntake && preTaken == k && (! active || useNatural || ! equaliserBandOnceOn);
    const bool dryUnmade = dryFromHost || (delayedIntakeOnly && preTaken == k);
    if (fusedIntake)
    {
        const auto length = (uint64_t) (alignFromRing ? dryRingLength : spectralLatency);
        const auto start = alignFromRing ? dryRingPos : mainAlignPos;
        for (int ch = 0; ch < pc; ++ch)
        {
            double* line = alignFromRing ? dryRing.get() + (size_t) ch * length : mainAlignDelay[ch];
            // Pre R is channel 1, or channel 0 again when it is the only one.
            float* pre = ch < 2 ? preRun.rows[ch] : nullptr;
            float* pre2 = ch == 0 && pc == 1 ? preRun.rows[1] : nullptr;
            auto p = start;
            for (int i = 0; i < k;)
            {
                auto n = std::min<uint64_t> ((uint64_t) (k - i), length - p);
                const bool inRun = i < preTaken && pre != nullptr;
                if (i < preTaken)
                    n = std::min<uint64_t> (n, (uint64_t) (preTaken - i));
                intake (wide, io[ch] + i, dryUnmade ? nullptr : dryInput[ch] + i, line + p, inRun ? pre + i : nullptr,
                        inRun && pre2 != nullptr ? pre2 + i : nullptr, referenceTaken ? referenceFloat[ch] + i : nullptr, (int) n);
                i += (int) n;
                p = (p + n) % length;
            }
        }
        mainAlignPos = (mainAlignPos + (uint64_t) k) % (uint64_t) spectralLatency;
        if (alignFromRing)
        {
            dryRingPos = (dryRingPos + (uint64_t) k) % length;
            mainAlignBehind = std::min<uint64_t> (mainAlignBehind + (uint64_t) k, (uint64_t) spectralLatency);
            mainAlignBehindChannels = pc;
        }
    }
    else if (feedSpectral)
    {
        for (int ch = 0; ch < pc; ++ch)
            convert (wide, io[ch], dryInput[ch], k);
    }
    else if (delayedIntakeOnly)
    {
        const auto alignLength = (uint64_t) spectralLatency;
        const auto ringLength = (uint64_t) juce::jmax (0, dryRingLength);
        for (int ch = 0; ch < pc; ++ch)
        {
            DelayedRows rows;
            rows.work = spectralInPlace ? nullptr : spectralWork[ch];
            rows.reference = referenceTaken ? referenceFloat[ch] : nullptr;
            double* const ring = ringLength > 0 ? dryRing.get() + (size_t) ch * ringLength : nullptr;
            // Pre R is channel 1, or channel 0 again when it is the only one.
            float* const pre = ch < 2 ? preRun.rows[ch] : nullptr;
            float* const pre2 = ch == 0 && pc == 1 ? preRun.rows[1] : nullptr;
            auto pa = mainAlignPos, pr = ringLength > 0 ? dryRingPos : 0;
            // Runs end where the delay or the ring wraps, or where the analyser's first run ends.
            for (int i = 0; i < k;)
            {
                auto n = std::min<uint64_t> ((uint64_t) (k - i), alignLength - pa);
                if (ring != nullptr)
                    n = std::min<uint64_t> (n, ringLength - pr);
                const bool inRun = i < preTaken && pre != nullptr;
                if (i < preTaken)
                    n = std::min<uint64_t> (n, (uint64_t) (preTaken - i));
                auto at = rows.from (i);
                at.ring = ring != nullptr ? ring + pr : nullptr;
                at.pre = inRun ? pre + i : nullptr;
                at.pre2 = inRun && pre2 != nullptr ? pre2 + i : nullptr;
                delayedIntake (wide, io[ch] + i, dryUnmade ? nullptr : dryInput[ch] + i, dryAligned[ch] + i, mainAlignDelay[ch] + pa, at,
                               (int) n);
                i += (int) n;
                pa = (pa + n) % alignLength;
                if (ring != nullptr)
                    pr = (pr + n) % ringLength;
            }
        }
        mainAlignPos = (mainAlignPos + (uint64_t) k) % alignLength;
        if (ringLength > 0)
            dryRingPos = (dryRingPos + (uint64_t) k) % ringLength;
    }
    else
    {
        for (int ch = 0; ch < pc; ++ch)
            widenTwice (wide, io[ch], spectralWork[ch], dryInput[ch], k);
    }

    // Alignment: the side-chain and the dry input follow the spectral stage's delay; the bypass ring
    // delays the dry input by the block latency. Each delay line is walked in runs between its wraps,
    // so the inner loops are straight copies the compiler can vectorise.
    auto walkRing = [k] (uint64_t& position, uint64_t length, auto&& run)
    {
        auto p = position;
        for (int i = 0; i < k;)
        {
            const int n = (int) std::min<uint64_t> ((uint64_t) (k - i), length - p);
            run (i, (size_t) p, n);
            i += n;
            p += (uint64_t) n;
            if (p == length)
                p = 0;
        }
        position = p;
    };

    if (sc == 0 && ! plainPath)
    {
        // Without a side-chain nothing reads this chunk's side input or its aligned copy: only the
        // delay line takes zeros, and once it holds nothing else the position alone moves on.
        if (sideAlignZeros < (uint64_t) spectralLatency)
        {
            for (int j = 0; j < 2; ++j)
            {
                auto p = sideAlignPos;
                walkRing (p, (uint64_t) spectralLatency, [d = sideAlignDelay[j]] (int, size_t p0, int n)
                {
                    std::fill (d + p0, d + p0 + n, 0.0);
                });
            }
            sideAlignZeros += (uint64_t) k;
        }
        sideAlignPos = (sideAlignPos + (uint64_t) k) % (uint64_t) spectralLatency;
    }
    else
    {
        sideAlignZeros = 0;
        const uint64_t start = sideAlignPos;
        for (int j = 0; j < 2; ++j)
        {
            sideAlignPos = start;
            const T* from = j < sc ? side[j] : nullptr;
            double* delay = sideAlignDelay[j];
            double* input = sideInput[j];
            double* alignedOut = sideAligned[j];
            walkRing (sideAlignPos, (uint64_t) spectralLatency, [&] (int i0, size_t p0, int n)
            {
                double* d = delay + p0;
                if (from != nullptr)
                {
                    for (int i = 0; i < n; ++i)
                    {
                        const double v = (double) from[i0 + i];
                        input[i0 + i] = v;
                        alignedOut[i0 + i] = d[i];
                        d[i] = finiteOrZero (v);
                    }
                }
                else
                {
                    std::fill (input + i0, input + i0 + n, 0.0);
                    std::copy (d, d + n, alignedOut + i0);
                    std::fill (d, d + n, 0.0);
                }
            });
        }
    }

    if (! fusedIntake && ! delayedIntakeOnly)
    {
        const uint64_t start = mainAlignPos;
        for (int ch = 0; ch < pc; ++ch)
        {
            mainAlignPos = start;
            const double* x = dryInput[ch];
            double* aligned = dryAligned[ch];
            double* delay = mainAlignDelay[ch];
            const bool latched = spectralLatched;
            walkRing (mainAlignPos, (uint64_t) spectralLatency, [&] (int i0, size_t p0, int n)
            {
                double* d = delay + p0;
                const double* in = x + i0;
                double* out = aligned + i0;
                if (latched)
                    std::copy (d, d + n, out);
                else if (plainPath)
                    std::copy (in, in + n, out);
                keepFinite (wide, in, d, n);
            });
        }
        if (pc == 0)
            walkRing (mainAlignPos, (uint64_t) spectralLatency, [] (int, size_t, int) {});
    }

    if (const int ringLength = dryRingLength; ringLength > 0 && ! fusedIntake && ! delayedIntakeOnly)
    {
        const auto length = (uint64_t) ringLength;
        const auto latency = (uint64_t) juce::jlimit (0, ringLength - 1, ctx.blockLatency);
        const uint64_t start = dryRingPos;
        for (int ch = 0; ch < pc; ++ch)
        {
            dryRingPos = start;
            uint64_t readPos = (start + length - latency) % length;
            const double* x = dryInput[ch];
            double* ring = dryRing.get() + (size_t) ch * length;
            double* out = bypassDry[ch];
            // Runs end at whichever of the write and read positions wraps first. Within a run the read
            // trails the write by the latency, so a read of latency 0 sees the value just stored.
            walkRing (dryRingPos, length, [&] (int i0, size_t p0, int n)
            {
                for (int done = 0; done < n;)
                {
                    const int m = (int) std::min<uint64_t> ((uint64_t) (n - done), length - readPos);
                    double* w = ring + p0 + done;
                    const double* in = x + i0 + done;
                    const double* r = ring + readPos;
                    double* o = out + i0 + done;
                    if (! needBypassDry)
                    {
                        keepFinite (wide, in, w, m);
                    }
                    else if (latency == 0)
                    {
                        for (int i = 0; i < m; ++i)
                            o[i] = w[i] = finiteOrZero (in[i]);
                    }
                    else if (latency >= (uint64_t) m)
                    {
                        // No read of this run sees a value the run itself stores: read, then store.
                        std::copy (r, r + m, o);
                        keepFinite (wide, in, w, m);
                    }
                    else
                    {
                        for (int i = 0; i < m; ++i)
                        {
                            w[i] = finiteOrZero (in[i]);
                            o[i] = r[i];
                        }
                    }
                    done += m;
                    readPos += (uint64_t) m;
                    if (readPos == length)
                        readPos = 0;
                }
            });
        }
        if (pc == 0)
            walkRing (dryRingPos, length, [] (int, size_t, int) {});
    }

    double* work[maxChannels];
    double* tapChannels[maxChannels];
    const double* aligned[maxChannels];
    for (int ch = 0; ch < maxChannels; ++ch)
    {
        const bool used = ch < pc;
        work[ch] = used ? spectralWork[ch] : nullptr;
        if constexpr (std::is_same_v<T, double>)
            if (spectralInPlace)
                work[ch] = io[ch];
        tapChannels[ch] = used ? eqTap[tapSide][ch] : nullptr;
        // Undelayed, the aligned input is the input itself.
        aligned[ch] = ! used ? nullptr : (spectralLatched || plainPath ? dryAligned[ch] : dryInput[ch]);
        if constexpr (std::is_same_v<T, double>)
            if (used && dryFromHost)
                aligned[ch] = io[ch];
    }
    const double* sideIn[2] { sideInput[0], sideInput[1] };

    // (Fed, the stage reads the dry copy, which is the aligned input then.)
    if (feedSpectral)
        spectral.feed (aligned, pc, k, sc > 0 ? sideIn : nullptr, sc);
    else
        spectral.process (work, pc, k, sc > 0 ? sideIn : nullptr, sc, ! active);
    if (spectralLatched && ! spectralInPlace)
        for (int ch = 0; ch < pc; ++ch)
            convert (wide, spectralWork[ch], io[ch], k);

    double* const gainTrace = trimGain[tapSide];
    auto tapMainAsDry = [&]
    {
        // Only the saturation stage reads the tap.
        if (! saturationStage && ! plainPath)
            return;
        for (int ch = 0; ch < pc; ++ch)
            convert (wide, io[ch], tapChannels[ch], k);
        for (int i = 0; i < k; ++i)
            gainTrace[i] = 1.0;
    };

    // (useNatural: where the Natural Phase engine refused its preparation, rate above 192 kHz, more than
    // two channels or no memory, the host-rate equaliser runs instead, or the bands would silently have
    // no effect.)
    if (active)
    {
        T sideLocal[2][chunkSize];
        const T* sideForEq[2] { nullptr, nullptr };
        if (sc > 0 && spectralLatched)
        {
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < k; ++i)
                    sideLocal[j][i] = j < sc ? (T) sideAligned[j][i] : T (0);
            sideForEq[0] = sideLocal[0];
            sideForEq[1] = sideLocal[1];
        }
        else if (sc > 0)
        {
            sideForEq[0] = side[0];
            sideForEq[1] = side[1];
        }
        const T* const* sidePtr = sc > 0 ? sideForEq : nullptr;

        if (useNatural)
        {
            natural.process (io, pc, k, sidePtr, sc, false);
            tapMainAsDry();
        }
        else
        {
            EqualiserEngine::OutputTap tap;
            tap.preTrim = tapChannels;
            tap.gainTrace = gainTrace;
            tap.deferOutputGain = saturationLatched;
            // Off the path, the saturation keeps only the chunk's last samples of the tap in its dry
            // line and the trim ring only those of the trace; without the stage nothing reads either.
            if (! plainPath && ! saturationLatched)
                tap.firstRead = saturationStage ? juce::jmax (0, k - juce::jmax (saturation.latencySamples(), gainRingLength)) : k;

            if constexpr (std::is_same_v<T, double>)
            {
                equaliser.process (io, pc, k, sidePtr, sc, aligned, pc, &tap);
            }
            else
            {
                // Off the plain path, while no band is in the path the equaliser reads no pre-EQ input:
                // none is converted then (nothing has moved the equaliser since that was asked above).
                const bool reads = eqReadsReference;
                const float* reference[maxChannels];
                for (int ch = 0; ch < maxChannels; ++ch)
                {
                    if (reads && ! referenceTaken && ch < pc)
                        convert (wide, aligned[ch], referenceFloat[ch], k);
                    reference[ch] = ch < pc ? referenceFloat[ch] : nullptr;
                }
                equaliser.process (io, pc, k, sidePtr, sc, reads ? reference : nullptr, reads ? pc : 0, &tap);
            }
        }
    }
    else
    {
        if (useNatural)
            natural.process (io, pc, k, static_cast<const T* const*> (nullptr), 0, true);
        tapMainAsDry();
    }

    if (saturationStage)
    {
        // The delayed trim is read only when the saturation's output is the output.
        const bool needDelayedTrim = plainPath || (saturationLatched && active);
        // Out of the path, a chunk at least as long as the trim ring and the dry line overwrites all of
        // both: it leaves them to flushWarm, keeping its tap and trace, and drops an earlier such chunk's.
        const bool deferWarm = ! saturationLatched && ! plainPath && k >= gainRingLength && k >= saturation.latencySamples();
        if (! deferWarm)
            flushWarm();
        if (needDelayedTrim)
            walkRing (gainRingPos, (uint64_t) gainRingLength, [this, gainTrace] (int i0, size_t p0, int n)
            {
                double* ring = gainRing.get() + p0;
                for (int i = 0; i < n; ++i)
                {
                    trimGainDelayed[i0 + i] = ring[i];
                    ring[i] = gainTrace[i0 + i];
                }
            });
        else if (deferWarm)
        {
            warmPending = true;
            warmPendingLength = k;
            warmPendingChannels = pc;
            gainRingPos = (gainRingPos + (uint64_t) k) % (uint64_t) gainRingLength;
            saturation.skipDry (k);
            tapSide ^= 1;
        }
        else
        {
            // Only the chunk's last samples survive in the ring; earlier ones would be overwritten.
            const auto length = (uint64_t) gainRingLength;
            const int first = juce::jmax (0, k - gainRingLength);
            auto p = (gainRingPos + (uint64_t) first) % length;
            for (int i = first; i < k;)
            {
                const int n = (int) std::min<uint64_t> ((uint64_t) (k - i), length - p);
                std::copy (gainTrace + i, gainTrace + i + n, gainRing.get() + p);
                i += n;
                p = (p + (uint64_t) n) % length;
            }
            gainRingPos = p;
        }

        if (saturationLatched)
        {
            saturation.process (tapChannels, pc, k, ! active);
            for (int ch = 0; ch < pc; ++ch)
                for (int i = 0; i < k; ++i)
                    io[ch][i] = clampToRange<T> (active ? tapChannels[ch][i] * trimGainDelayed[i] : bypassDry[ch][i]);
        }
        else if (! deferWarm)
        {
            saturation.warmDry (tapChannels, pc, k);
        }
    }

    // Switched off with its master amount settled at 0, the compressor leaves each sample as it is, or +0
    // where it refuses it; without the smoothing after it, that is the chunk's output. The Post taps and
    // peaks are then taken before the compressor, while the host's channels are still in cache, from what
    // it will leave there (see dryConvertPeak).
    const bool dryOutput = ! plainPath && ! (active && smoothingOn) && compressor.outputsDry (pc);
    if (! dryOutput)
    {
        compressor.process (io, pc, k);

        if (active && smoothingOn)
            resonance.process (io, pc, k);
    }

    // Analyser: every tap converted straight into the telemetry's block. Without a side-chain the
    // analyser stores silence for the External taps and reads nothing from them.
    const double* const pre[2] { dryInput[0], dryInput[pc >= 2 ? 1 : 0] };
    const T* const post[2] { io[0], io[pc >= 2 ? 1 : 0] };
    const double* const external[2] { sideInput[0], sideInput[sc > 1 ? 1 : 0] };
    for (int done = 0; done < k;)
    {
        const bool preWritten = done == 0 && preTaken > 0;
        const auto run = preWritten ? preRun : telemetry.beginRun ((size_t) (k - done), sc > 0);
        const int count = (int) run.count;
        if (run.rows[0] != nullptr && ! preWritten)
        {
            convert (wide, pre[0] + done, run.rows[0], count);
            convert (wide, pre[1] + done, run.rows[1], count);
        }
        // The output peaks come with the Post taps (channel 1's only when it is a channel of its own).
        if (plainPath)
        {
            if (run.rows[0] != nullptr)
            {
                convert (wide, post[0] + done, run.rows[2], count);
                convert (wide, post[1] + done, run.rows[3], count);
            }
        }
        else if (dryOutput)
        {
            dryConvertPeak (wide, post[0] + done, run.rows[2], count, ctx.peaks[0]);
            float unused = 0.0f;
            if (pc >= 2 || run.rows[0] != nullptr)
                dryConvertPeak (wide, post[1] + done, run.rows[3], count, pc >= 2 ? ctx.peaks[1] : unused);
        }
        else
        {
            convertPeak (wide, post[0] + done, run.rows[2], count, ctx.peaks[0]);
            if (pc >= 2)
                convertPeak (wide, post[1] + done, run.rows[3], count, ctx.peaks[1]);
            else if (run.rows[0] != nullptr)
                convert (wide, post[1] + done, run.rows[3], count);
        }
        if (run.rows[4] != nullptr)
        {
            convert (wide, external[0] + done, run.rows[4], count);
            convert (wide, external[1] + done, run.rows[5], count);
        }
        telemetry.endRun (run, sc > 0);
        done += count;
    }

    if (dryOutput)
        compressor.process (io, pc, k);
}

template void CadraProcessor::process<float> (juce::AudioBuffer<float>&, juce::MidiBuffer&, bool);
template void CadraProcessor::process<double> (juce::AudioBuffer<double>&, juce::MidiBuffer&, bool);

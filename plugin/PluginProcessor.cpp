/*
 * Wires the plugin's parameters to the audio engine, prepares the DSP stages and keeps the latency
 * told to the host in step with the stages in use. The constructor caches raw value pointers and
 * attaches the listeners, and the destructor takes those listeners off again. prepareToPlay sizes
 * and clears everything, then decides from the current parameters which stages count towards
 * latency. After that a 30 Hz timer publishes pending MIDI values and looks at the latency again.
 * Both paths share the bits in latencyFlags, and reportLatency turns them into a sample count.
 */
#include "plugin/PluginProcessor.h"
#include "editor/PluginEditor.h"

#include <cmath>
#include <new>

// A key's position is its index into bandPointers[b].fields. fieldSpectral (21) and the index 16
// ("used") in flushMidiUpdates depend on this order, so a key inserted before them shifts both.
const std::array<const char*, CadraProcessor::numBandFields> CadraProcessor::kBandFieldKeys {
    "enabled", "shape", "routing", "frequency", "gain", "q", "slope", "dynamic",
    "threshold", "range", "attack", "release", "external", "detectorMode", "detectorFrequency", "detectorQ",
    "used", "dynamicAuto", "detectorCutoffs", "detectorLow", "detectorHigh", "spectral", "spectralDensity", "spectralTilt",
    "speakers", "slopeFree", "slopeValue", "timingPercent", "attackSpeed", "releaseSpeed", "thresholdAuto", "thresholdOffset"
};

namespace
{
constexpr int fieldSpectral = 21;

// Nearest integer with halves away from zero, as every choice read does.
int roundChoice (float v) noexcept { return static_cast<int> (std::lround (v)); }
} // namespace

CadraProcessor::CadraProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      parameters (*this, &undoManager, "Parameters", makeParameters())
{
    for (int b = 0; b < numBands; ++b)
        for (int k = 0; k < numBandFields; ++k)
            bandPointers[(size_t) b].fields[(size_t) k] = raw (bandId (b, kBandFieldKeys[(size_t) k]));

    // The globals the callback reads (see GlobalsRead) are watched.
    auto watched = [this] (const juce::String& id)
    {
        // The ID is remembered so that the destructor can detach globalsWatch from exactly the
        // parameters it was attached to.
        globalsWatched.add (id);
        parameters.addParameterListener (id, &globalsWatch);
        return raw (id);
    };
    pOutput = watched ("output");
    pInvert = watched ("invert");
    pGainScale = watched ("gainScale");
    pBypass = watched ("bypass");
    pAutoGain = watched ("autoGain");
    pOutputPan = watched ("outputPan");
    pOutputPanMode = watched ("outputPanMode");
    pReceiveMidi = watched ("receiveMidi");
    // Read through raw, not watched, so a change to this parameter does not notify globalsWatch.
    pDspModel = raw ("dspModel");
    pSaturation = watched ("saturation");
    pSaturationDrive = watched ("saturationDrive");
    pCompression = watched ("compression");
    for (int i = 0; i < 3; ++i)
        pCompCross[(size_t) i] = watched ("compCross" + juce::String (i + 1));

    // The key's position is the first index of pComp and the band is the second:
    // "compBand1_threshold" lands in pComp[1][0].
    static const char* const compKeys[] { "enabled", "threshold", "ratio", "attack", "release", "knee", "makeup" };
    for (int n = 0; n < numCompressorBands; ++n)
        for (int k = 0; k < 7; ++k)
            pComp[(size_t) k][(size_t) n] = watched ("compBand" + juce::String (n + 1) + "_" + compKeys[k]);

    pProcessingMode = watched ("processingMode");
    static const char* const smoothingIds[] { "smoothing", "smoothingDepth", "smoothingSensitivity",
                                              "smoothingSharpness", "smoothingAttack", "smoothingRelease" };
    for (int i = 0; i < 6; ++i)
        pSmoothing[(size_t) i] = watched (smoothingIds[i]);

    static const char* const fastKeys[] { "frequency", "gain", "q", "threshold", "range" };
    for (int k = 0; k < numFastSlots; ++k)
    {
        auto& slot = fastSlots[(size_t) k];
        // Slots 0 and 1 are the two output parameters, then each band takes five in the order of
        // fastKeys. Slot 9, for example, gives band (9 - 2) / 5 = 1 and key (9 - 2) % 5 = 2, which
        // is "q".
        slot.id = k == 0 ? juce::String ("output")
                : k == 1 ? juce::String ("outputPan")
                         : bandId ((k - 2) / 5, fastKeys[(k - 2) % 5]);
        slot.parameter = parameters.getParameter (slot.id);
        slot.raw = raw (slot.id);
        slot.publish.store (0);
        // Indexing the map creates the role on first use. A negative index means the role is not
        // taken, which is what midiIndexFor and parameterChanged test for.
        auto& role = listenedRoles[slot.id];
        if (role.fastSlot < 0)
            role.fastSlot = k;
        parameters.addParameterListener (slot.id, this);
    }

    for (int b = 0; b < numBands; ++b)
    {
        usedIds[(size_t) b] = bandId (b, "used");
        enabledIds[(size_t) b] = bandId (b, "enabled");
        if (listenedRoles[usedIds[(size_t) b]].usedBand < 0)
            listenedRoles[usedIds[(size_t) b]].usedBand = b;
        if (listenedRoles[enabledIds[(size_t) b]].enabledBand < 0)
            listenedRoles[enabledIds[(size_t) b]].enabledBand = b;
        // The used and enabled parameters get two listeners each: this object, which keeps the
        // implicit-use flags, and the band's watch below, which covers every field key.
        parameters.addParameterListener (usedIds[(size_t) b], this);
        parameters.addParameterListener (enabledIds[(size_t) b], this);
        bandWatches[(size_t) b].changed = &changedBands;
        // One bit per band, so band 3 has the value 8; band numbers must stay below the bit width
        // of unsigned int.
        bandWatches[(size_t) b].bit = 1u << b;
        for (const auto* key : kBandFieldKeys)
            parameters.addParameterListener (bandId (b, key), &bandWatches[(size_t) b]);
    }

    // A parameter that fails the cast is still stored, as null, so that positions here stay equal
    // to the host's parameter indexes.
    for (auto* p : getParameters())
        allParameters.push_back (dynamic_cast<juce::RangedAudioParameter*> (p));

    // The reverse map, from parameter index to fast slot; -1 marks a parameter without one.
    slotOfParameter.assign (allParameters.size(), -1);
    for (int k = 0; k < numFastSlots; ++k)
        slotOfParameter[(size_t) fastSlots[(size_t) k].parameter->getParameterIndex()] = k;

    // make_unique value-initialises the array, so every gesture count starts at zero. It must
    // exist before the tracker is registered below, because the tracker writes to it by parameter
    // index.
    parameterGestures = std::make_unique<std::atomic<int32_t>[]> (allParameters.size());
    initialiseMidiLearn();

    gestureTracker = std::make_unique<GestureTracker> (*this);
    addListener (gestureTracker.get());

    startTimerHz (30);

    for (auto& p : peakLevels)
        p.store (0.0f);

    slotA = parameters.copyState();
    // createCopy makes a separate tree. Plain assignment would leave both slots referring to the
    // same data.
    slotB = slotA.createCopy();
}

CadraProcessor::~CadraProcessor()
{
    // The timer stops first, so that no callback runs while the listeners are being taken off.
    stopTimer();
    removeListener (gestureTracker.get());

    for (auto& slot : fastSlots)
        parameters.removeParameterListener (slot.id, this);
    for (const auto& id : globalsWatched)
        parameters.removeParameterListener (id, &globalsWatch);

    for (int b = 0; b < numBands; ++b)
    {
        parameters.removeParameterListener (usedIds[(size_t) b], this);
        parameters.removeParameterListener (enabledIds[(size_t) b], this);
        for (const auto* key : kBandFieldKeys)
            parameters.removeParameterListener (bandId (b, key), &bandWatches[(size_t) b]);
    }
}

// The ID must exist: a wrong one trips the assertion in debug builds, and callers keep the pointer
// to load through it later.
std::atomic<float>* CadraProcessor::raw (const juce::String& id) const
{
    auto* p = parameters.getRawParameterValue (id);
    jassert (p != nullptr);
    return p;
}

//==============================================================================
bool CadraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in != out || out.size() < 1 || out.size() > maxChannels)
        return false;

    // A missing or disabled sidechain has zero channels and passes; otherwise mono or stereo is
    // accepted, whatever the main layout.
    const auto side = layouts.inputBuses.size() > 1 ? layouts.getChannelSet (true, 1) : juce::AudioChannelSet();
    return side.size() <= 2;
}

juce::AudioProcessorParameter* CadraProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

juce::AudioProcessorEditor* CadraProcessor::createEditor() { return new CadraEditor (*this); }

// Without latency no tail is reported. Otherwise it is the latency plus 2048 samples: a latency of
// 2048 at 48 kHz gives 4096 / 48000, about 0.085 s. The 8000 floor avoids a division by zero while
// no sample rate is set.
double CadraProcessor::getTailLengthSeconds() const
{
    const auto latency = getLatencySamples();

    if (latency < 1)
        return 0.0;

    return (latency + 2048.0) / juce::jmax (getSampleRate(), 8000.0);
}

int CadraProcessor::roundedProcessingMode() const noexcept { return roundChoice (pProcessingMode->load()); }

// The spectral field is tested first, so bandUsed is called only for bands that have it switched
// on.
bool CadraProcessor::anyUsedSpectralBand() const noexcept
{
    // Runs 30 times a second: reading each band's whole record was most of the timer's own work.
    for (int b = 0; b < numBands; ++b)
        if (bandPointers[(size_t) b].fields[fieldSpectral]->load() > 0.5f && bandUsed (b))
            return true;

    return false;
}

//==============================================================================
void CadraProcessor::prepareToPlay (double sampleRate, int)
{
    // The saturation's dry line and the trim ring as the chunks left them (a stage that fails to
    // prepare keeps its line).
    flushWarm();

    const auto* outBus = getBusCount (false) > 0 ? getBus (false, 0) : nullptr;
    const auto layout = outBus != nullptr ? outBus->getCurrentLayout() : juce::AudioChannelSet();
    const int ch = juce::jlimit (1, maxChannels, layout.size() > 0 ? layout.size() : 1);

    // One bit per channel. With six channels and the LFE at index 3, all is 63 and noLfe is 63 - 8
    // = 55; a layout without LFE channels leaves the two equal.
    int32_t all = (1 << ch) - 1, noLfe = all;
    for (int c = 0; c < juce::jmin (ch, layout.size()); ++c)
    {
        const auto type = layout.getTypeOfChannel (c);
        if (type == juce::AudioChannelSet::LFE || type == juce::AudioChannelSet::LFE2)
            noLfe &= ~(1 << c);
    }
    speakerMaskAll.store (all);
    speakerMaskNoLfe.store (noLfe);
    liveInputsMoved();

    forgetHandedBands();
    equaliser.prepare (sampleRate, ch, 20000.0);
    equaliser.setSolo (-1);
    soloBand.store (-1);

    telemetry.prepare (sampleRate);
    for (auto& p : peakLevels)
        p.store (0.0f);
    autoGainLevel.store (0.0f);

    // Cleared while the stage is rebuilt, so that refreshSpectralLatency cannot request its
    // latency meanwhile; it is set again as the last step.
    spectralReady.store (false);
    const bool ok = spectral.prepare (sampleRate, ch);

    std::fill (&sideAlignDelay[0][0], &sideAlignDelay[0][0] + 2 * spectralLatency, 0.0);
    std::fill (&mainAlignDelay[0][0], &mainAlignDelay[0][0] + maxChannels * spectralLatency, 0.0);
    sideAlignPos = mainAlignPos = 0;
    mainAlignBehind = 0;
    mainAlignBehindChannels = 0;
    sideAlignZeros = (uint64_t) spectralLatency;

    const int mode = roundedProcessingMode();
    const bool spectralLatch = ok && (mode == 2 || anyUsedSpectralBand());

    compressor.prepare (sampleRate, ch);
    wasPlaying = false;
    resonance.prepare (sampleRate, ch);
    natural.prepare (sampleRate, ch, chunkSize);
    const bool naturalLatch = mode == 1;

    // Zero keeps refreshSpectralLatency from counting the saturation until its rings exist. If
    // prepare fails, e stays 0, which also keeps the latch below off.
    saturationLatency.store (0);
    saturation.setControls (false, pSaturationDrive->load());
    int e = saturation.prepare (sampleRate, ch, chunkSize) ? saturation.latencySamples() : 0;

    try
    {
        const int length = e > 0 ? e + 2657 : 0;
        // The old rings are freed before the new ones are allocated, so both sets are never held
        // at once. With e at 0 both stay null and the fills cover empty ranges.
        gainRing.reset();
        dryRing.reset();
        gainRing.reset (e > 0 ? new double[(size_t) e] : nullptr);
        dryRing.reset (length > 0 ? new double[(size_t) length * (size_t) ch] : nullptr);
        std::fill (gainRing.get(), gainRing.get() + e, 1.0);
        std::fill (dryRing.get(), dryRing.get() + (size_t) length * (size_t) ch, 0.0);
        gainRingLength = e;
        dryRingLength = length;
    }
    catch (const std::bad_alloc&)
    {
        // The first allocation may have succeeded before the second threw, so both are dropped.
        // Setting e to 0 then runs the plugin without saturation and without its latency.
        gainRing.reset();
        dryRing.reset();
        gainRingLength = dryRingLength = 0;
        e = 0;
    }
    gainRingPos = dryRingPos = 0;

    const bool saturationLatch = e > 0 && pSaturation->load() > 0.5f;
    saturation.setControls (saturationLatch, pSaturationDrive->load());
    saturationLatency.store (e);

    // Bit 1 is spectral, 2 saturation, 4 natural, so spectral with natural gives 5. This is a
    // plain store, so it also drops bits that refreshSpectralLatency had kept since the last
    // prepare.
    latencyFlags.store ((spectralLatch ? 1 : 0) | (saturationLatch ? 2 : 0) | (naturalLatch ? 4 : 0));
    spectralLatched = spectralLatch;
    saturationLatched = saturationLatch;
    naturalLatched = naturalLatch;

    reportLatency();

    spectralReady.store (ok);
}

void CadraProcessor::forgetHandedBands() noexcept
{
    handedSpectralValid = 0;
    handedIirValid = 0;
    handedControlsValid = 0;
}

// The two readiness values go first, so a timer tick during the resets cannot add a latency bit
// for a stage being cleared.
void CadraProcessor::releaseResources()
{
    spectralReady.store (false);
    saturationLatency.store (0);
    forgetHandedBands();
    flushWarm();
    saturation.reset();
    spectral.reset();
    equaliser.reset();
    compressor.reset();
    wasPlaying = false;
    resonance.reset();
    natural.reset();
    soloBand.store (-1);
}

// Bits 1 and 2 are only ever added here: switching off the last spectral band keeps its latency
// until the next prepareToPlay. Bit 4 follows the mode both ways. With flags at 3, everything
// switched off and mode 1, the result is 7.
void CadraProcessor::refreshSpectralLatency()
{
    const int mode = roundedProcessingMode();
    const bool spectralWanted = spectralReady.load() && (mode == 2 || anyUsedSpectralBand());
    const bool saturationWanted = saturationLatency.load() > 0 && pSaturation->load() > 0.5f;
    int flags = latencyFlags.load();

    for (;;)
    {
        int updated = flags | (spectralWanted ? 1 : 0) | (saturationWanted ? 2 : 0);
        updated = (updated & ~4) | (mode == 1 ? 4 : 0);

        if (updated == flags)
            return;

        // Fails when prepareToPlay stored new flags meanwhile; then the change applies to those.
        if (latencyFlags.compare_exchange_weak (flags, updated))
            break;
    }

    reportLatency();
}

int CadraProcessor::latencyFor (int flags) const noexcept
{
    return (flags & 1 ? spectralLatency : 0) + (flags & 2 ? saturationLatency.load() : 0)
         + (flags & 4 ? natural.latencySamples() : 0);
}

// Lets one caller at a time talk to the host, without a lock. The word is 0 when idle, 1 while
// someone reports and 3 when the flags may have changed during that report. A caller that finds a
// report under way marks it stale and leaves, which also covers a nested call made from inside
// setLatencySamples.
void CadraProcessor::reportLatency()
{
    constexpr int reporting = 1, stale = 2;
    int word = latencyReport.load();

    for (;;)
    {
        if ((word & reporting) != 0)
        {
            // The thread reporting now reports again for us.
            if (latencyReport.compare_exchange_weak (word, reporting | stale))
                return;
        }
        else if (latencyReport.compare_exchange_weak (word, reporting))
        {
            break;
        }
    }

    for (;;)
    {
        setLatencySamples (latencyFor (latencyFlags.load()));

        // The strong exchange matters because a failure is taken to mean stale. The mark is
        // cleared before the flags are read again, so a change arriving after that read sets it
        // anew and causes another round.
        word = reporting;
        if (latencyReport.compare_exchange_strong (word, 0))
            return;

        latencyReport.store (reporting); // stale: the flags changed while we reported
    }
}

// MIDI values and implicit band use are published first, so the latency check sees the parameters
// they changed.
void CadraProcessor::timerCallback()
{
    flushMidiUpdates();
    refreshSpectralLatency();
}

bool CadraProcessor::getAnalyzerSnapshot (cadra::AnalyzerSnapshot& snapshot, std::size_t samples) const
{
    return telemetry.copy (snapshot, samples);
}

// Only the first two channels have a level; any other index gives 0.
float CadraProcessor::peak (int channel) const noexcept
{
    return channel == 0 || channel == 1 ? peakLevels[(size_t) channel].load() : 0.0f;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller takes ownership of the new processor.
    return new CadraProcessor();
}

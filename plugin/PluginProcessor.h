#pragma once

#include "dsp/analyser/AnalyzerSettings.h"
#include "dsp/analyser/AnalyzerSnapshot.h"
#include "dsp/core/Band.h"
#include "dsp/analyser/AnalyzerTelemetry.h"
#include "dsp/compressor/BandCompressor.h"
#include "dsp/eq/DspEngine.h"
#include "dsp/natural/NaturalProcessor.h"
#include "dsp/resonance/ResonanceProcessor.h"
#include "dsp/saturation/SaturationProcessor.h"
#include "dsp/spectral/SpectralProcessor.h"
#include "state/MidiLearnMap.h"
#include "state/ProQ4PresetImport.h"
#include "state/TorvikCompImport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

// The plug-in instance the host creates: owns the parameters, the undo history and every engine.
// 64-byte aligned: the scratch buffers are members and the object is allocated with that alignment.
class alignas (64) CadraProcessor : public juce::AudioProcessor,
                       private juce::Timer,
                       private juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int numBands = 24;
    static constexpr int numBandFields = 32;
    static constexpr int numCompressorBands = 4;
    static constexpr int numParameters = 818;
    static constexpr int maxChannels = 16;
    static constexpr int chunkSize = 256;
    static constexpr int spectralLatency = 2560;

    // Band field keys in storage order: the index is the position of the field in a cached band.
    static const std::array<const char*, numBandFields> kBandFieldKeys;

    CadraProcessor();
    ~CadraProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Harlune"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout makeParameters();
    static juce::String bandId (int bandIndex, const juce::String& key);
    static const juce::StringArray& shapeNames();
    static const juce::StringArray& routingNames();
    static const juce::StringArray& speakerNames();
    uint32_t speakerMaskFor (int speakersChoice) const;
    // The same from the two bus masks as given.
    static uint32_t speakerMaskFor (int speakersChoice, uint32_t all, uint32_t noLfe) noexcept
    {
        if (speakersChoice == 0)
            return all;
        if (speakersChoice == 1)
            return noLfe;
        if (speakersChoice >= 2 && speakersChoice <= 17)
        {
            const auto bit = uint32_t { 1 } << (speakersChoice - 2);
            return (all & bit) != 0 ? bit : 0u;
        }
        return 0;
    }

    void refreshSpectralLatency();

    // Plain path: every part hands every band to the engines again and the chunk chain fills every
    // scratch buffer, used or not. For tests that hold the shortcuts against it; audio thread or before
    // playback.
    void usePlainPath (bool plain) noexcept { plainPath = plain; }

    // Editor reads: the newest analyser samples and the output peak levels.
    bool getAnalyzerSnapshot (cadra::AnalyzerSnapshot& snapshot, std::size_t samples) const;
    float peak (int channel) const noexcept;

    //==============================================================================
    // Band model: the record each engine receives for a band.
    cadra::Band audioBand (int bandIndex) const noexcept;
    // The audio callback's form of audioBand (audio thread only): the same record, with the band's raw
    // values read again only after one of them changed.
    // seen, when given, receives the live values (controllers' pending words, implicit use, the speaker
    // mask of the bus layout) the record was built from on top of the band's parameters.
    struct LiveInputs
    {
        uint64_t pending[5] {};
        bool unused = false, used = false;
        uint32_t speakers = 0;
    };
    cadra::Band watchedAudioBand (int bandIndex, LiveInputs* seen = nullptr) noexcept;
    // Of the bands set in candidates, those (bit per band) for which watchedAudioBand would now build, bit
    // for bit, the record it built from seen[band]: no raw value changed since, nor a live one (audio
    // thread only, once per part: every band's seen is either built again or found unchanged in the part).
    uint32_t watchedBandsUnchanged (uint32_t candidates, const LiveInputs* seen) noexcept;
    cadra::Band band (int bandIndex) const noexcept;

    // The one read and write path of the editor, the side windows, presets and MIDI into the parameters.
    float value (const juce::String& parameterID) const;
    void setValue (const juce::String& parameterID, float plainValue, bool gesture);
    void writeWithRules (juce::RangedAudioParameter& parameter, float plainValue,
                         const std::function<void (juce::RangedAudioParameter&, float)>& writer);
    void beginGesture (const juce::String& parameterID);
    void endGesture (const juce::String& parameterID);
    static bool changesLatency (const juce::String& parameterID);
    void clearImplicitUse() noexcept;

    // Response curves for the editor: both outputs at one frequency (offsets in dB per band, or
    // null), and one band alone (or, for any other index, the combined level).
    std::array<double, 2> channelMagnitudes (double frequency, const double* offsetsDb) const;
    double magnitude (double frequency, int bandIndex) const;

    // What channelMagnitudes reads and designs for each frequency, read and designed once for a
    // curve of many: channelMagnitudes (responseDesign (offsets), f) is channelMagnitudes (f, offsets)
    // bit for bit while the parameters hold still.
    struct ResponseDesign
    {
        struct Stage
        {
            cadra::BandTransferDesign design;
            int routing = 0, speakers = 0;
            bool spectral = false;
        };
        std::array<Stage, numBands> stages {}; // spectral bands first, then the others, each in index order
        int stageCount = 0;
        bool mono = false, midSide = false;
        double gain = 1.0, panLeft = 1.0, panRight = 1.0;
    };
    ResponseDesign responseDesign (const double* offsetsDb) const;
    static std::array<double, 2> channelMagnitudes (const ResponseDesign& design, double frequency) noexcept;

    // Band slots: each is one named undo step.
    int addBand (double frequency, double gainDb);
    void removeBand (int bandIndex);
    void resetBands();

    //==============================================================================
    // Analyser preferences, kept packed in analyzerWord; any thread.
    cadra::AnalyzerSettings analyzerSettings() const noexcept;
    void setAnalyzerSettings (const cadra::AnalyzerSettings& settings, bool notifyHost);

    //==============================================================================
    // Host state, preset files and preset text. A refused document or text changes nothing.
    bool decodeXml (const juce::XmlElement& root, juce::ValueTree& tree, cadra::AnalyzerSettings& settings) const;
    bool restoreXml (const juce::XmlElement& root, const juce::String& presetNameOverride);
    juce::String presetDisplayName() const;
    void setPresetDisplayName (const juce::String& name, bool notifyHost);

    bool savePreset (const juce::File& file);
    bool loadPreset (const juce::File& file);
    juce::String copyPresetText();
    bool pastePresetText (const juce::String& text);
    bool applyPresetText (const juce::String& text, const juce::String& transactionName,
                          const juce::String& presetNameOverride);

    // The undo step of a pasted or imported whole state.
    class CompletePresetAction;

    // Pro-Q 4 text preset import (plugin/ProcessorProQ4Import.cpp): applied as one undoable step, or
    // nothing changes. The log is for the user in both cases; a non-empty state means success.
    cadra::proq4::Result importProQ4Preset (const juce::File& file);

    // Brings the parameter tree's value copy up to date, so the undo manager records every change
    // made so far in the transaction that is open now.
    void syncParameterTree();

    // Closes the undo step that is open (with everything changed so far) and opens a new one.
    void beginUndoStep (const juce::String& name = {});

    //==============================================================================
    // Compressor presets and the Torvik Comp import (plugin/ProcessorCompressorPresets.cpp).
    using CompressorImport = cadra::CompressorImport;
    static const juce::StringArray& compressorParameterIds();
    bool saveCompressorPreset (const juce::File& file);
    bool loadCompressorPreset (const juce::File& file);
    bool applyCompressorPresetText (const juce::String& text);
    CompressorImport convertTorvikCompressorPreset (const juce::File& file);
    bool applyTorvikCompressorPresetText (const juce::String& text);

    //==============================================================================
    // A/B compare (plugin/ProcessorABCompare.cpp): switches the live parameters to the other stored set and
    // clears the undo history; analyser settings, preset name and MIDI map stay. Message thread.
    void compare();
    bool isSlotBActive() const noexcept;

    // Band clipboard (plugin/ProcessorBandClipboard.cpp): one band as a "CadraBand" element. Pasting is the
    // undo step "Paste band"; a refused text returns false and changes nothing. Message thread.
    void copyBand (int bandIndex);
    bool pasteBand (int bandIndex);
    // The same without the system clipboard: the element's text, and pasting a given text.
    juce::String bandText (int bandIndex);
    bool pasteBandText (int bandIndex, const juce::String& text);

    //==============================================================================
    // MIDI fast slots: "output", "outputPan", then each band's frequency, gain, q, threshold, range.
    static constexpr int numFastSlots = 122;
    int midiIndexFor (const juce::String& parameterID) const noexcept;
    float midiValue (int slot) const noexcept;
    void flushMidiUpdates();
    void clearMidiUpdates() noexcept;
    void receiveController (int channel, int controller, int value) noexcept;

    // Words packing a pending value: float bits low, a non-zero sequence number high.
    static uint64_t packMidiWord (uint32_t sequence, float plainValue) noexcept;
    static float midiWordValue (uint64_t word) noexcept;

    //==============================================================================
    // MIDI learn: controllers assigned to targets (message thread, under the MIDI lock), the
    // table the audio thread reads, learning, and the queue of controller changes that are not
    // fast slots.
    static constexpr int numLearnFields = 29;
    static constexpr int midiQueueSize = 1024;
    // The band fields a controller can be learned for; the position is a kind-1 target's index.
    static const std::array<const char*, numLearnFields> learnBandFields;

    struct MidiAssignmentInfo
    {
        int channel = 0;
        int cc = 0;
        juce::String label;
    };

    void completeMidiLearn();
    void flushMidiLearnQueue();
    void publishLearnTable();

    cadra::midi::Target learnTargetFor (const juce::String& parameterID) const;
    std::string learnName (const cadra::midi::Target& target) const;
    cadra::midi::Target learnTargetNamed (const std::string& kind, const std::string& name) const;
    juce::String learnLabel (const cadra::midi::Target& target) const;

    bool beginMidiLearn (const juce::String& parameterID);
    void cancelMidiLearn();
    void finishMidiLearn();
    bool midiLearnArmed() const noexcept;
    bool midiLearnArmedFor (const juce::String& parameterID) const;

    juce::String midiAssignmentText (const juce::String& parameterID) const;
    bool forgetMidi (const juce::String& parameterID);
    bool forgetMidiPair (int channel, int controller);
    void clearMidiAssignments();
    std::vector<MidiAssignmentInfo> midiAssignments() const;

private:
    struct MidiQueueEntry
    {
        int32_t parameter = 0;
        float value = 0.0f;
        int32_t generation = 0;
    };

    void initialiseMidiLearn();
    void writeQueued (juce::RangedAudioParameter& parameter, float normalised);

    // Packed target per map entry, rebuilt from the map; the audio thread may store one
    // provisional word while learning.
    std::array<std::atomic<uint32_t>, cadra::midi::numEntries> learnTable {};
    // Host index per learnable field and band; the last row holds each band's "thresholdOffset".
    std::array<std::array<int, numBands>, numLearnFields + 1> learnIndex {};
    // Parameters a controller switches on together with the one it moves.
    std::vector<std::vector<int>> dependents;
    // Queue drain (message thread only): newest value and generation per parameter, and the
    // parameters collected and being written; capacity reserved for all parameters.
    std::vector<float> latestQueued;
    std::vector<int32_t> latestGeneration;
    std::vector<int> collectingQueued, writingQueued;
    std::atomic<uint32_t> armedLearn { 0 };
    // (packed target << 32) + (entry + 1) of a controller caught while armed, 0 for none.
    std::atomic<uint64_t> pendingLearn { 0 };
    juce::AbstractFifo midiFifo { midiQueueSize };
    std::array<MidiQueueEntry, midiQueueSize> midiQueue {};
    std::atomic<int32_t> midiGeneration { 0 };
    cadra::midi::LearnMap learnMap {};
    mutable juce::CriticalSection midiLock;

public:

    //==============================================================================
    // Raw-value pointers of one band's 32 fields, in storage order.
    struct CachedBand
    {
        std::array<std::atomic<float>*, numBandFields> fields {};

        cadra::Band read (int model) const noexcept;
    };

    // Raises the band's bit in changed (the processor's changedBands) whenever one of its parameters takes a
    // new value, after its raw value is stored, so the audio thread reads the band's scattered raw values
    // again only then (and learns about every band from one word).
    struct BandWatch final : juce::AudioProcessorValueTreeState::Listener
    {
        std::atomic<uint32_t>* changed = nullptr;
        uint32_t bit = 0;
        void parameterChanged (const juce::String&, float) override { changed->fetch_or (bit, std::memory_order_release); }
    };

    // Counts the change gestures open on each host parameter, for the MIDI code.
    class GestureTracker : public juce::AudioProcessorListener
    {
    public:
        explicit GestureTracker (CadraProcessor& p) : owner (p) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    private:
        CadraProcessor& owner;
    };

    int gestureCount (int parameterIndex) const noexcept;

    juce::UndoManager undoManager { 30000, 30 };
    juce::AudioProcessorValueTreeState parameters;

    // Written by the editor and the state operations, read by the audio callback.
    std::atomic<int> soloBand { -1 };
    // Written by the editor, read by the MIDI map on the audio thread.
    std::atomic<int> selectedBand { 0 };
    // Implicit band use: set by the parameter listener and the write rules (any thread), read by the
    // audio thread, committed by the processor timer.
    std::array<std::atomic<bool>, numBands> implicitUsed {}, implicitUnused {}, implicitCommit {};
    // Written by prepareToPlay (message/host thread), read anywhere.
    std::atomic<int32_t> speakerMaskAll { 3 }, speakerMaskNoLfe { 3 };
    // Bit 0 spectral, bit 1 saturation, bit 2 Natural Phase. Stored by prepareToPlay (host thread),
    // changed only by compare-and-swap in the latency refresh (message thread), so neither loses the
    // other's update; read once per block by the audio thread.
    std::atomic<int> latencyFlags { 0 };
    // Written by the audio thread, read by the editor.
    std::atomic<float> autoGainLevel { 0.0f };
    // Packed analyser preferences (see dsp/analyser/AnalyzerSettings.h); any thread.
    std::atomic<uint32_t> analyzerWord { cadra::defaultAnalyzerWord };
    std::array<std::atomic<float>, 2> peakLevels {};

    static_assert (std::atomic<int>::is_always_lock_free && std::atomic<float>::is_always_lock_free);

protected:
    // The engines are reachable by tests and the editor through the processor.
    std::array<CachedBand, numBands> bandPointers {};
    std::array<BandWatch, numBands> bandWatches;
    // A bit per band, raised by its watch (and at first), taken down by the audio thread as it reads the band.
    std::atomic<uint32_t> changedBands { (1u << numBands) - 1 };
    // Audio thread only: each band's raw values as last read, the model they were read with (the band's
    // bit in the model's entry; in neither before the first read), and its raw speaker choice.
    std::array<cadra::Band, numBands> bandsRead {};
    std::array<uint32_t, 2> bandsReadWithModel {};
    std::array<float, numBands> speakersRead {};

private:
    void timerCallback() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    template <typename T>
    void process (juce::AudioBuffer<T>& buffer, juce::MidiBuffer& midi, bool bypassed);

    int roundedProcessingMode() const noexcept;
    double curveSampleRate() const noexcept;
    bool anyUsedSpectralBand() const noexcept;
    // Whether band() would give the band as used, from the few values that decide it.
    bool bandUsed (int bandIndex) const noexcept;

    // The MIDI learn map inside the host state: its text, and taking it back after a restore
    // (which also cancels a learn in progress).
    juce::String midiMapText();
    void restoreMidiMap (const juce::XmlElement& root);
    std::atomic<float>* raw (const juce::String& id) const;
    cadra::Band withLiveValues (cadra::Band fromParameters, int bandIndex, bool fresh, float speakers,
                                LiveInputs* seen = nullptr) const noexcept;

    struct FastSlot
    {
        juce::String id;
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<float>* raw = nullptr;
        std::atomic<uint64_t> publish { 0 };
        std::atomic<int32_t> gestures { 0 };
    };

    std::array<FastSlot, numFastSlots> fastSlots;
    // Each fast slot's pending controller word (0: none), apart from the slots and side by side: the audio
    // thread compares every band's five with what its record was built from once per part.
    alignas (64) std::array<std::atomic<uint64_t>, numFastSlots> pendingWords {};
    // Counts the writes that moved a band's live inputs (a pending word, implicit use, the bus's speaker
    // masks), each counted after its write: a part that finds the count where the previous part read it
    // knows that none moved since, and compares none of them.
    std::atomic<uint64_t> liveInputsEpoch { 0 };
    void liveInputsMoved() noexcept { liveInputsEpoch.fetch_add (1, std::memory_order_release); }
    std::array<juce::String, numBands> usedIds, enabledIds;
    // What each listened parameter is to the listener: found by one hash of its id rather than by comparing
    // it with every id (a host delivers automation on its audio thread). Built in the constructor, read-only after.
    struct ListenedRole
    {
        int usedBand = -1, enabledBand = -1, fastSlot = -1;
    };
    struct IdHash
    {
        size_t operator() (const juce::String& id) const noexcept { return (size_t) id.hashCode64(); }
    };
    std::unordered_map<juce::String, ListenedRole, IdHash> listenedRoles;
    uint32_t midiSequence = 0;
    std::unique_ptr<GestureTracker> gestureTracker;
    std::vector<juce::RangedAudioParameter*> allParameters;
    std::vector<int> slotOfParameter;
    std::unique_ptr<std::atomic<int32_t>[]> parameterGestures;

    static_assert (std::atomic<uint64_t>::is_always_lock_free);

    // Global raw-value pointers.
    std::atomic<float>* pOutput = nullptr;
    std::atomic<float>* pInvert = nullptr;
    std::atomic<float>* pGainScale = nullptr;
    std::atomic<float>* pBypass = nullptr;
    std::atomic<float>* pAutoGain = nullptr;
    std::atomic<float>* pOutputPan = nullptr;
    std::atomic<float>* pOutputPanMode = nullptr;
    std::atomic<float>* pReceiveMidi = nullptr;
    std::atomic<float>* pDspModel = nullptr;
    std::atomic<float>* pSaturation = nullptr;
    std::atomic<float>* pSaturationDrive = nullptr;
    std::atomic<float>* pCompression = nullptr;
    std::array<std::atomic<float>*, 3> pCompCross {};
    // By field (enabled, threshold, ratio, attack, release, knee, makeup), then compressor band.
    std::array<std::array<std::atomic<float>*, numCompressorBands>, 7> pComp {};
    std::atomic<float>* pProcessingMode = nullptr;
    std::array<std::atomic<float>*, 6> pSmoothing {};

public:
    using EqualiserEngine = cadra::DspEngine;
    using SpectralEngine = cadra::SpectralProcessor;
    using NaturalEngine = cadra::NaturalProcessor;
    using CompressorEngine = cadra::BandCompressor;
    using ResonanceEngine = cadra::ResonanceProcessor;

    CompressorEngine compressor;

private:
    // Transport continuity (audio thread).
    int64_t nextSamplePosition = 0;
    bool wasPlaying = false;
    // The output peaks' decay over a block of peakDecayLength samples at peakDecayRate (audio thread).
    int peakDecayLength = -1;
    double peakDecayRate = 0.0, peakDecay = 1.0;

public:
    NaturalEngine natural;
    ResonanceEngine resonance;
    EqualiserEngine equaliser;
    SpectralEngine spectral;

private:
    // Written by prepareToPlay/releaseResources, read by the latency refresh.
    std::atomic<bool> spectralReady { false };
    std::atomic<int> saturationLatency { 0 };
    // Whoever changes latencyFlags then reports the latency they imply. One thread at a time
    // reports (bit 0, taken by compare-and-swap); a thread that finds it taken sets bit 1 and
    // leaves, and the reporting thread reports again from the newest flags before it lets go. No
    // thread waits, so a host that re-prepares from inside the latency notification cannot lock up.
    std::atomic<int> latencyReport { 0 };
    void reportLatency();
    // The processor timer's commit of implicit band use (message thread).
    void commitImplicitUse (int band);
    int latencyFor (int flags) const noexcept;
    // Audio thread (and prepareToPlay) only.
    bool spectralLatched = false, saturationLatched = false, naturalLatched = false;
    bool plainPath = false;
    // The band records last handed to the spectral stage and to the IIR engines (audio thread; cleared
    // by prepareToPlay and releaseResources). An engine given the same bytes again leaves the band as it is.
    std::array<cadra::Band, numBands> handedSpectral {}, handedIir {};
    // (A bit per band: whether the band's entry in handedSpectral, handedIir holds a record.)
    uint32_t handedSpectralValid = 0, handedIirValid = 0;
    // What each band's last record was built from (valid when built off the plain path), whether the
    // IIR engines were handed that record, and the spectral flags the last part applied (-1: none yet).
    // A band whose inputs did not move since is not built again.
    std::array<LiveInputs, numBands> bandInputs {};
    // liveInputsEpoch as the last part read it (audio thread).
    uint64_t liveInputsEpochSeen = 0;
    // (Bits per band, as handedSpectralValid.)
    uint32_t bandInputsValid = 0, handedIirCurrent = 0;
    int lastSpectralFlags = -1;
    // Whether a record handed to the IIR equaliser ever had its band switched on (audio thread; never
    // cleared, as a band's fade outlives its record). Until then no band is in the equaliser's path, and
    // it reads no pre-EQ input.
    bool equaliserBandOnceOn = false;
    // The Auto Gain factor (the equaliser's or the Natural Phase engine's) whose level was last published,
    // and that level (audio thread): the same factor gives the same level in either engine, so its logarithm
    // is taken only when the factor moves.
    double publishedAutoGain = 0.0;
    float publishedAutoGainDb = 0.0f;
    bool publishedAutoGainValid = false;
    void forgetHandedBands() noexcept;
    // The values processPart last handed the compressor (crossovers, then each band's seven), the
    // smoothing and the output stages, bit for bit as read; a group's bit in handedControlsValid says it
    // holds any (cleared with the handed bands).
    struct HandedControls
    {
        enum Group { compressorGroup, smoothingGroup, outputGroup };
        static constexpr int compressorValues = 3 + 7 * numCompressorBands;
        std::array<float, compressorValues> compressor {};
        std::array<double, 6> smoothing {};
        std::array<double, 7> output {};
    };
    HandedControls handedControls;
    uint32_t handedControlsValid = 0;

    // The raw values of the global parameters the callback reads, as the audio thread last read them: all
    // read again, side by side, only after one of those parameters took a new value (globalsWatch saw it
    // after the value was stored; always on the plain path), rather than each from its own place each part.
    struct GlobalsRead
    {
        float bypass = 0.0f, receiveMidi = 0.0f, processingMode = 0.0f, gainScale = 0.0f, saturation = 0.0f,
              saturationDrive = 0.0f, compression = 0.0f, output = 0.0f, outputPan = 0.0f, invert = 0.0f,
              outputPanMode = 0.0f, autoGain = 0.0f;
        // Crossovers, then each compressor band's seven (as HandedControls::compressor); the smoothing's six.
        std::array<float, HandedControls::compressorValues> compressor {};
        std::array<float, 6> smoothing {};
    };
    struct GlobalsWatch final : juce::AudioProcessorValueTreeState::Listener
    {
        std::atomic<bool> changed { true };
        void parameterChanged (const juce::String&, float) override { changed.store (true, std::memory_order_release); }
    };
    GlobalsRead globalsRead;
    GlobalsWatch globalsWatch;
    juce::StringArray globalsWatched;
    // globalsRead, brought up to date first where a watched value moved (audio thread).
    const GlobalsRead& currentGlobals() noexcept;

public:
    cadra::SaturationProcessor saturation;

private:
    // Audio scratch and delay buffers: fixed-size members, so the audio thread never allocates.
    // The tap and the trim trace, two of each: a chunk whose tap fills the saturation's dry line and
    // the trim ring whole keeps its own aside (the next chunk writes the other) and leaves both unwritten
    // until they are read or partly overwritten (warmPending; flushWarm writes them).
    alignas (64) double eqTap[2][maxChannels][chunkSize] {};
    alignas (64) double bypassDry[maxChannels][chunkSize] {};
    alignas (64) double trimGain[2][chunkSize] {};
    int tapSide = 0;
    bool warmPending = false;
    int warmPendingLength = 0, warmPendingChannels = 0;
    void flushWarm() noexcept;
    alignas (64) double trimGainDelayed[chunkSize] {};
    std::unique_ptr<double[]> gainRing, dryRing;
    int gainRingLength = 0, dryRingLength = 0;
    uint64_t gainRingPos = 0, dryRingPos = 0;
    alignas (64) double spectralWork[maxChannels][chunkSize] {};
    alignas (64) double sideInput[2][chunkSize] {};
    alignas (64) double sideAligned[2][chunkSize] {};
    alignas (64) double sideAlignDelay[2][spectralLatency] {};
    uint64_t sideAlignPos = 0;
    // Zeros written into the side-chain delay line since it last took a side-chain; once it reaches
    // the line's length the line holds nothing but zeros.
    uint64_t sideAlignZeros = 0;
    alignas (64) double dryInput[maxChannels][chunkSize] {};
    alignas (64) double dryAligned[maxChannels][chunkSize] {};
    alignas (64) double mainAlignDelay[maxChannels][spectralLatency] {};
    uint64_t mainAlignPos = 0;
    // While the spectral stage is unlatched the bypass ring (longer than this line) takes the same
    // sanitised input, so the line is not written: it lacks the newest mainAlignBehind samples (at most
    // its length) of its first mainAlignBehindChannels channels, copied from the ring before it is read.
    uint64_t mainAlignBehind = 0;
    int mainAlignBehindChannels = 0;
    void catchUpMainAlign() noexcept;
    alignas (64) float referenceFloat[maxChannels][chunkSize] {};

    template <typename T>
    struct BlockContext
    {
        T* main[maxChannels] {};
        const T* side[2] {};
        int pc = 0, sc = 0;
        bool active = true;
        int flags = 0;
        int blockLatency = 0;
        int saturationSamples = 0;
        float peaks[2] {}; // output peaks of channels 0 and 1 so far, taken with the Post taps
    };

    template <typename T>
    void processPart (BlockContext<T>& ctx, int start, int end);
    template <typename T>
    void processChunk (BlockContext<T>& ctx, int start, int length, bool smoothingOn);

public:
    cadra::AnalyzerTelemetry telemetry;

private:
    // A/B slots.
    juce::ValueTree slotA, slotB;
    bool slotBActive = false;

    juce::CriticalSection presetNameLock;
    juce::String presetName { "Untitled" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CadraProcessor)
};

// Inline: the audio thread reads five of these per band and part.
inline float CadraProcessor::midiWordValue (uint64_t word) noexcept
{
    const auto bits = (uint32_t) (word & 0xffffffffu);
    float v = 0.0f;
    std::memcpy (&v, &bits, sizeof (v));
    return v;
}

inline float CadraProcessor::midiValue (int slot) const noexcept
{
    const auto word = pendingWords[(size_t) slot].load();
    return word != 0 ? midiWordValue (word) : fastSlots[(size_t) slot].raw->load();
}

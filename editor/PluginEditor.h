#pragma once

#include "dsp/analyser/AnalyzerModel.h"
#include "dsp/analyser/AnalyzerSettings.h"
#include "dsp/analyser/AnalyzerSnapshot.h"
#include "dsp/core/Band.h"
#include "editor/CadraTransferButton.h"
#include "editor/EditorRegions.h"
#include "editor/GraphEditing.h"
#include "editor/GraphResponse.h"
#include "editor/SideWindows.h"
#include "editor/SpectrogramHistory.h"
#include "panels/CadraKnobLookAndFeel.h"
#include "panels/HelpWindow.h"
#include "panels/LearnableControls.h"
#include "panels/MidiLearnOutline.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CadraProcessor;

namespace cadra::ui
{
// A layer of the window that no tick moves (a scale, a row of captions, the piano strip): drawn
// once into its own picture at its place in the window and blitted until the place or what it
// shows (`inputs`: a range, the graph's size) changes.
struct StaticLayer
{
    juce::Image image;
    juce::Rectangle<int> area;
    std::array<float, 4> inputs {};
    bool valid = false;

    // Blits the layer at its place, first drawing it again with `draw` (which draws in the window's
    // coordinates) when its place or inputs moved. A new picture is made only when the size changes.
    // Leaves the current colour opaque.
    template <typename Draw>
    void blit (juce::Graphics& g, juce::Rectangle<int> at, std::array<float, 4> shown, Draw&& draw)
    {
        if (at.isEmpty())
            return;
        if (! valid || at != area || shown != inputs)
        {
            if (image.getWidth() != at.getWidth() || image.getHeight() != at.getHeight())
                image = juce::Image (juce::Image::ARGB, at.getWidth(), at.getHeight(), true);
            else
                image.clear (image.getBounds());
            juce::Graphics layer (image);
            layer.setOrigin (-at.getPosition());
            draw (layer);
            area = at;
            inputs = shown;
            valid = true;
        }
        // An image is drawn at the opacity of the colour last set, which may be anything here.
        g.setOpacity (1.0f);
        g.drawImageAt (image, at.getX(), at.getY());
    }
};
} // namespace cadra::ui

// The plug-in's editor. Its members are shared by the editor's source files (frame, controls, graph,
// gestures, analyser, handlers) and read by the tests, so they are public and named as a whole.
// Declaration order is construction order: controls before anything bound to them, the MIDI-learn
// outline last so that it goes first.
class CadraEditor : public juce::AudioProcessorEditor,
                    public juce::Timer
{
public:
    explicit CadraEditor (CadraProcessor&);
    ~CadraEditor() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void timerCallback() override;

    //==============================================================================
    // Controls and their parameter bindings.
    void configureKnob (juce::Slider& slider, const juce::String& name, double minimum, double maximum,
                        double step, const juce::String& suffix, double defaultValue);
    void bindKnob (juce::Slider& slider, const juce::String& field);
    void updateControls();
    // Binds the 42 learnable controls to the MIDI-learn outline (once, while constructing).
    void configureMidiLearn();

    //==============================================================================
    // Analyser display: the per-tick snapshot, the traces, the hover bubble and the Analyzer menu
    // (applyAnalyzerOption is the menu's result handler).
    // Returns whether the traces moved (a new measurement while not frozen).
    bool updateSpectrum (double elapsedSeconds);
    // Whether the analyser's levels (the three traces and the overlap marks) differ from those of
    // the tick before: silence or a held frame leaves them, and then the graph is not repainted.
    bool traceLevelsMoved();
    void drawSpectrum (juce::Graphics& g, cadra::SpectrumSource source, juce::Colour colour, bool fill);
    void drawSpectrumHover (juce::Graphics& g);
    void showAnalyzerOptions();
    void applyAnalyzerOption (int result);

    // Spectrogram view.
    void updateSpectrogram();
    void refreshSpectrogramImage (int rows);
    void drawSpectrogram (juce::Graphics& g);

    // Painting: the output meter and the piano strip.
    void drawMeter (juce::Graphics& g);
    void drawPiano (juce::Graphics& g);

    //==============================================================================
    // What a tick or an edit repaints: each region the editor paints itself is repainted only when
    // what it shows changed (the graph also whenever graphMoved: a drag, a sketch, the spectrogram
    // scrolling; the plot alone whenever plotMoved: the traces, a readout's fade); the controls
    // repaint themselves when their own value or state changes.
    juce::Rectangle<int> graphRegion() const;     // graph, captions, labels, gain scale, piano strip
    juce::Rectangle<int> plotRegion() const;      // what the traces, readout and hover bubble reach
    juce::Rectangle<int> meterRegion() const;
    juce::Rectangle<int> inspectorRegion() const; // the control section's panel
    juce::Rectangle<int> inspectorPageRegion() const; // its page's captions and controls
    juce::Rectangle<int> footerRegion() const;
    juce::Rectangle<int> headerRegion() const;
    void repaintChangedRegions (bool graphMoved, bool plotMoved = false);
    // Whether the pointer is where the graph shows it (the live marker, the hover bubble).
    bool pointerOnGraph() const;
    cadra::ui::GraphLook graphLook();
    cadra::ui::MeterLook meterLook();
    cadra::ui::InspectorLook inspectorLook();
    cadra::ui::FooterLook footerLook();

    CadraProcessor& getProcessor() const noexcept { return processor; }

    //==============================================================================
    // Offline help: "?" opens the overview, F1 the topic of the focused control.
    void showHelp (const juce::String& topicId);
    void showContextHelp();

    //==============================================================================
    // The response graph: its axes, the cached curves and their drawing.
    float xAt (double frequencyHz) const;
    float yAt (double gainDb) const;
    double frequencyAt (float x) const;
    juce::Rectangle<float> graphRect() const;
    juce::Colour colour (int band) const;
    // The frequency the live marker under the graph shows, when there is one.
    std::optional<double> liveGraphFrequency();
    void ensureResponsePaths();
    void drawGraph (juce::Graphics&);
    void drawNodeRoutingIndicator (juce::Graphics&, cadra::Routing routing, float x, float y, bool enabled);

    // The readout beside a pressed node: shown, cleared, and drawn (fading) at a millisecond count.
    void showNodeReadout (int band);
    void clearNodeReadout();
    void drawNodeReadout (juce::Graphics&, double nowMs);

    //==============================================================================
    // Side windows: each shows exactly while the user wants it and the editor is on screen.
    void toggleParameterConsole();
    void syncParameterConsole (bool onScreen);
    void toggleCompressorWindow();
    void syncCompressorWindow (bool onScreen);
    void toggleSmoothingWindow();
    void syncSmoothingWindow (bool onScreen);
    // All three, with one look at whether the editor is on screen.
    void syncSideWindows();
    // Whether the editor itself is on screen: it has a peer that is not minimised and is showing.
    bool editorOnScreen();

    //==============================================================================
    // Selection and edit gestures: one user edit is one undo step, with host change gestures on
    // exactly the parameters it writes.
    struct ActionFrequency
    {
        double requested = 0.0; // the frequency asked for
        double stored = 0.0;    // what the frequency parameter of a new band would really hold
    };

    int selectionCount() const;
    std::vector<cadra::editing::EditableBand> captureSelection() const;
    void beginCapturedGestures (std::vector<juce::String>& open, const std::vector<juce::String>& ids,
                                const juce::String& transactionName);
    void endCapturedGestures (std::vector<juce::String>& open);
    void closeEditingGestures();
    // Ends a node drag only: its gestures and transaction close, and with the Auto range the curves refit.
    void endNodeDrag();
    void applyGroup (const std::vector<cadra::editing::EditableBand>& bands, cadra::editing::GroupDelta delta,
                     bool frequency, bool gain, bool q, bool roundFrequency);
    double snappedFrequency (double hz) const;
    ActionFrequency graphActionFrequencyAt (float x) const;
    void beginParameterGesture (const juce::String& id);
    void applyParameterValue (const juce::String& field, double value);
    void finishParameterGesture();
    void startBandGesture (juce::Point<float> position);
    void setSelected (int band, bool keepSelection);
    void setSelectedRouting (int itemId);

    //==============================================================================
    // Mouse editing on the graph: the used band whose node is nearest within the hit radius (-1:
    // none), a band's node on the graph, and the fit of a finished sketch stroke.
    int nearest (juce::Point<float> point) const;
    juce::Point<float> nodePosition (const cadra::Band& band) const;
    void applySketch();

    //==============================================================================
    // Header commands: presets, full-preset and band transfer through the clipboard.
    void copyFullPreset();
    void pasteFullPreset();
    void choosePreset (bool save);
    void showTransferMenu (bool copy);
    // What the preset chooser does with the file chosen (an empty file: cancelled).
    void presetChosen (const juce::File& chosen, bool save);
    // The transfer menu (item 1 one band, 2 the full preset) and what choosing an item does.
    static juce::PopupMenu transferMenu (bool copy);
    void transferMenuChosen (int result, bool copy);

    //==============================================================================
    // The precision control section: five pages of band, dynamics, side-chain, spectral and
    // output/MIDI controls sharing one area of the inspector.
    void configurePrecisionControls();
    void updateControlSection();

    //==============================================================================
    static constexpr int defaultWidth = 1180, defaultHeight = 760;
    static constexpr int minWidth = 920, minHeight = 600, maxWidth = 1800, maxHeight = 1100;
    // Below this width A / B, + Band, Snap and Auto drop to a second header row.
    static constexpr int headerSingleRowWidth = 1172;

    //==============================================================================
    CadraProcessor& processor;
    CadraKnobLookAndFeel lookAndFeel;
    juce::Image logoImage;
    juce::Image wordmarkImage;
    juce::Image makerLogoImage;
    juce::Image panelTexture;
    juce::Image backgroundTexture;
    juce::TooltipWindow tooltipWindow { this, 650 };
    std::unique_ptr<ParameterConsoleWindow> consoleWindow;
    bool consoleWanted = false;

    using LearnableButton = CadraLearnable<juce::TextButton>;
    using LearnableBox = CadraLearnable<juce::ComboBox>;
    using LearnableSlider = CadraLearnable<CadraPrecisionSlider>;

    LearnableButton bypassButton { "Bypass" }, undoButton { "Undo" }, redoButton { "Redo" },
        compareButton { "A / B" }, resetButton { "Reset" }, saveButton { "Save" }, loadButton { "Load" },
        helpButton { "?" }, addBandButton { "+ Band" }, consoleButton { "View" }, presetsButton,
        analyzerButton { "Analyzer" };
    CadraTransferButton copyButton { "Copy" }, pasteButton { "Paste" };
    LearnableButton enabledButton { "On" }, soloButton { "Solo" }, removeButton { "Remove" },
        dynamicButton { "Dynamic" }, externalButton { "External" }, polarityButton { "Polarity" },
        freezeButton { "Freeze" }, pianoButton { "Piano" }, snapButton { "Snap" }, autoGainButton { "Auto" };

    LearnableBox viewBox, rangeBox, shapeBox, routingBox, slopeBox, toolBox, detectorModeBox,
        processingModeBox, sectionBox, bandSelectBox, speakersBox, outputPanModeBox, soundModelBox;

    int slopeShownBand = -1;
    double slopeShownValue = -1.0;

    LearnableButton usedButton { "Used" }, dynamicAutoButton { "Auto dynamics" }, thresholdAutoButton { "Auto thresh" },
        cutoffsButton { "Free cutoffs" }, spectralButton { "Spectral" }, spectralTiltButton { "3 dB/oct tilt" },
        timingPercentButton { "Speed %" }, receiveMidiButton { "Receive MIDI" }, saturationButton { "Saturation" },
        compressorButton { "Comp" }, smoothingButton { "Smoothing..." };
    juce::TextButton assignmentsButton { "Assignments..." };

    LearnableSlider frequencyKnob, gainKnob, qKnob, thresholdKnob, rangeKnob, attackKnob, releaseKnob,
        outputSlider, gainScaleSlider, detectorFrequencySlider, detectorQSlider, detectorLowSlider,
        detectorHighSlider, densitySlider, outputPanSlider, slopeSlider, attackSpeedKnob, releaseSpeedKnob,
        driveSlider;

    std::unique_ptr<CompressorDocumentWindow> compressorWindow;
    bool compressorWanted = false;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> processingModeAttachment;
    std::unique_ptr<SmoothingDocumentWindow> smoothingWindow;
    bool smoothingWanted = false;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<cadra::help::HelpWindow> helpWindow;

    juce::Rectangle<int> graphArea, inspectorArea, meterArea, pianoArea;

    // Response-curve cache: the curves as last built and the inputs they were built from, so a
    // paint rebuilds them only when something they show has changed.
    std::array<juce::Path, 24> bandPaths, bandDynamicPaths;
    std::array<double, 24> dynamicOffsetCache {};
    juce::Path sumPath, dynamicSumPath, leftPath, rightPath;
    bool dynamicCurvesShown = false, dynamicBandsActive = false, channelsDiffer = false;
    std::array<cadra::Band, 24> bandCache {};
    juce::Rectangle<float> cachedGraphBounds;
    double cachedSampleRate = 0.0, cachedOutput = 0.0, cachedGainScale = 0.0, cachedAutoGain = 0.0;
    int cachedChannels = 0;
    float cachedOutputPan = 0.0f, cachedOutputPanMode = 0.0f;
    float cachedRangeDb = 0.0f;

    bool responseDirty = true;
    // The tables behind the curves, kept between rebuilds so that a band whose inputs did not move
    // keeps its rows (about 50 kB, allocated with the editor).
    std::unique_ptr<cadra::ui::ResponseTables> responseTables = std::make_unique<cadra::ui::ResponseTables>();
    bool responseTablesValid = false;
    // Each band's curves count their rebuilds; the outlines the paint fills are kept per curve.
    std::array<std::uint64_t, 24> bandPathVersions {};
    std::array<cadra::ui::CachedStroke, 24> bandStrokes, bandDynamicStrokes;
    cadra::ui::CachedStroke sumStroke, dynamicSumStroke;
    // Counts the rebuilds of the curves above, so the tick sees that they moved.
    std::uint64_t curveRebuilds = 0;
    int readoutBand = -1;
    double readoutShownAt = 0.0;
    int selectedBand = 0;
    int dragBand = -1;
    bool dragHasGain = false;
    juce::String knobGestureId;
    juce::String knobGestureField;
    std::vector<juce::String> knobGestureIds;
    std::vector<juce::String> dragGestureIds;
    std::vector<cadra::editing::EditableBand> dragBands;
    std::vector<cadra::editing::EditableBand> knobBands;
    bool selection[24] {};
    bool marqueeBaseSelection[24] {};
    juce::Point<float> dragStart;
    juce::Point<float> marqueeStart;
    juce::Rectangle<float> marqueeRect;
    bool marqueeActive = false;
    bool sketchActive = false;
    std::vector<cadra::editing::SketchPoint> sketchPoints;
    int toolMode = 1;
    juce::String statusText;
    float graphRangeDb = 12.0f;
    float dragRangeDb = 12.0f;
    bool autoRange = true;
    bool updatingControls = false;
    bool bandDragActive = false;
    bool inspectorDragActive = false;
    bool knobGestureActive = false;
    bool analyzerWaiting = true;
    bool spectrumSeen = false;
    double inspectorPosition = -1.0;
    juce::Point<float> inspectorDragStart;
    int inspectorDragStartX = 0;
    juce::Point<float> lastMouse;
    bool mouseInside = false;
    cadra::ui::SpectrogramHistory spectrogram;
    juce::Image spectrogramImage { juce::Image::RGB, 300, 256, true };
    double spectrogramPushedAt = 0.0;
    // The picture scaled to the view's plot, kept between paints (reallocated on a size change).
    juce::Image spectrogramCanvas;
    // The background and the panels' ground composed at the window's size, so that a paint blits
    // them instead of scaling the textures again (rebuilt when the size changes).
    juce::Image backgroundCache, panelCache;
    // The graph region's and the meter's layers that no tick moves: the gain scale's strip, the
    // frequency labels' row, the piano strip and the meter's ground and scale.
    cadra::ui::StaticLayer gainScaleLayer, frequencyLabelLayer, pianoLayer, meterScaleLayer;
    cadra::AnalyzerModel analyzerModel;
    cadra::AnalyzerSettings analyzerSettings;
    std::unique_ptr<cadra::AnalyzerSnapshot> scratchSnapshot;
    std::unique_ptr<cadra::AnalyzerSnapshot> latestSnapshot;
    // A trace's line and its filled outline, kept so that a paint reuses their storage.
    juce::Path tracePath, traceFillPath;
    // The levels traceLevelsMoved compares with, room made for the finest resolution at once.
    std::vector<float> shownTraceLevels;
    double lastTickMs = 0.0;
    float meterDb[2] { -100.0f, -100.0f };
    float meterHoldDb = -100.0f;

    // Each region's look as the tick last left it on screen; a paint that shows another look
    // marks it unknown, so the next tick repaints the region whatever it finds.
    cadra::ui::ShownLook<cadra::ui::GraphLook> shownGraph;
    cadra::ui::ShownLook<cadra::ui::MeterLook> shownMeter;
    cadra::ui::ShownLook<cadra::ui::InspectorLook> shownInspector;
    cadra::ui::ShownLook<cadra::ui::FooterLook> shownFooter;

private:
    void forgetLooksPaintedDifferently (juce::Graphics& g);
    // Repaints the part of the inspector whose look moved from `before` to the one now shown.
    void repaintInspectorChange (const cadra::ui::ShownLook<cadra::ui::InspectorLook>& before);
    // The parts of paint, one per region.
    void paintHeader (juce::Graphics& g);
    void paintGraphCaptions (juce::Graphics& g);
    void paintInspector (juce::Graphics& g);
    void paintFooter (juce::Graphics& g);

    // The graph's black ground (to the control section, 30 px right of the graph) and the parts of
    // it that are drawn as layers.
    juce::Rectangle<int> graphGround() const;
    juce::Rectangle<int> gainScaleStrip() const;    // right of the graph: gain scale and "EQ"
    juce::Rectangle<int> frequencyLabelRow() const; // the labels under the graph
    juce::Rectangle<int> meterGround() const;
    // Whether the static layers may stand for what they show in this paint: only at one pixel per
    // unit (a scaled context would resample their pictures).
    static bool layersDrawnOneToOne (juce::Graphics& g);
    // Whether the gain scale's strip and the label row are blitted: a sketch stroke is drawn over
    // them and can reach them, so while one shows they are drawn in their turn (as in the
    // Spectrogram view, which shows neither).
    bool groundLayersShown (juce::Graphics& g);
    void drawGround (juce::Graphics& g, bool withScaleStrip);
    static constexpr int groundCorner = 4, meterCorner = 4;
    void drawGainScale (juce::Graphics& g);
    void drawFrequencyLabels (juce::Graphics& g, std::optional<double> live);
    void drawPianoKeys (juce::Graphics& g);
    // The meter's ground, its scale's ticks and labels, and "OUT": all of it but the bars and the hold.
    void drawMeterScale (juce::Graphics& g);
    void drawMeterTicks (juce::Graphics& g, bool labelled);

    // What the refresh last wrote where building the text would cost an allocation per tick.
    long autoGainShownTenths = 0;
    juce::AudioChannelSet speakerItemsLayout;
    int speakerItemsCount = -1;
    // The list of open ids whose edit named the undo step still open, so that ending it closes
    // that step even when nothing was captured; null when no named step is open.
    const std::vector<juce::String>* namedTransactionList = nullptr;
    // The slope minimum the section last set the slope items for.
    double slopeMinimumShown = -1.0;

public:
    cadra::midiui::MidiLearnOutline midiLearnOutline;

private:
    void setUpControls();
    void clearControlCallbacks();
    void updateSpeakerItems();

    void setUpCommandHandlers();
    void setUpControlHandlers();
    void savePresetTo (const juce::File& file);
    void refresh();

    void viewChanged();
    void toolChanged();
    void slopeChosen();
    void thresholdChanged();
    void sliderWrite (const juce::String& id, double value);
    juce::String thresholdTarget() const;

    void precisionToggleClicked (juce::Button& button, const char* key, bool global);
    void useBandSlotClicked();
    void spectralClicked();
    void slopeSliderChanged();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CadraEditor)
};

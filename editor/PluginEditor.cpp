/*
 * Builds the editor window, lays out its controls and drives its regular refresh. The constructor
 * sets up images, colours and controls before it starts a 30 Hz timer, and the destructor stops
 * that timer before taking the rest down. Each tick matches the side windows to the editor, takes
 * in new analyser and meter levels, and then asks for repaints of what moved. Outside a gesture
 * the tick also runs resized(), so the layout follows the focused band's frequency as well as the
 * window size.
 */
#include "editor/AnalyzerDisplay.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
// The editor palette entries the frame gives its look-and-feel.
const juce::Colour kInk { 0xff101820 };
const juce::Colour kAmber { 0xffefc46e };
const juce::Colour kLine { 0xff33434e };
const juce::Colour kText { 0xffe7e7df };

juce::Image embeddedImage (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

// A peak of 0.5 gives about -6 dB, and 0.00001 reaches the -100 dB floor. Zero and negative peaks
// skip the logarithm, which has no finite value for them.
float levelDb (float peak) noexcept
{
    // A NaN peak fails the comparison and reads as silence too.
    return peak > 0.0f ? std::max (20.0f * std::log10 (peak), -100.0f) : -100.0f;
}
} // namespace

CadraEditor::CadraEditor (CadraProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      midiLearnOutline (p, *this)
{
    logoImage = embeddedImage (BinaryData::HarluneLogo_png, BinaryData::HarluneLogo_pngSize);
    makerLogoImage = embeddedImage (BinaryData::quenlowlogo_png, BinaryData::quenlowlogo_pngSize);
    // This shares the logo's pixels instead of copying them. The rectangle is in the logo
    // picture's own pixels, so a logo of another size needs other numbers.
    wordmarkImage = logoImage.getClippedImage ({ 30, 925, 1200, 245 });
    panelTexture = embeddedImage (BinaryData::BlueGreyTexture_png, BinaryData::BlueGreyTexture_pngSize);
    backgroundTexture = embeddedImage (BinaryData::CharcoalTexture_jpg, BinaryData::CharcoalTexture_jpgSize);

    // Promises JUCE that paint covers the whole area, so nothing behind the editor is drawn first.
    setOpaque (true);
    setWantsKeyboardFocus (true);
    lookAndFeel.setColour (juce::ResizableWindow::backgroundColourId, kInk);
    lookAndFeel.setColour (juce::Slider::rotarySliderFillColourId, kAmber);
    lookAndFeel.setColour (juce::Slider::rotarySliderOutlineColourId, kLine);
    lookAndFeel.setColour (juce::Slider::textBoxTextColourId, kText);
    lookAndFeel.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    lookAndFeel.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setLookAndFeel (&lookAndFeel);

    for (auto* c : std::initializer_list<juce::Component*> {
             &bypassButton, &undoButton, &redoButton, &compareButton, &resetButton, &saveButton, &loadButton,
             &helpButton, &addBandButton, &enabledButton, &soloButton, &removeButton, &copyButton, &pasteButton,
             &dynamicButton, &externalButton, &polarityButton, &freezeButton, &pianoButton, &snapButton,
             &autoGainButton, &consoleButton, &presetsButton, &analyzerButton, &compressorButton, &smoothingButton,
             &viewBox, &rangeBox, &shapeBox, &routingBox, &slopeBox, &toolBox, &detectorModeBox, &processingModeBox })
        addAndMakeVisible (c);

    // These flip their own toggle state before onClick runs, so a click handler reads the new
    // state.
    for (auto* b : { &bypassButton, &enabledButton, &soloButton, &dynamicButton, &externalButton, &polarityButton,
                     &freezeButton, &pianoButton, &snapButton, &autoGainButton })
        b->setClickingTogglesState (true);

    setUpControls();
    consoleButton.onClick = [this] { toggleParameterConsole(); };
    compressorButton.onClick = [this] { toggleCompressorWindow(); };
    smoothingButton.onClick = [this] { toggleSmoothingWindow(); };
    helpButton.onClick = [this] { showHelp ("overview"); };

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    // setSize calls resized() at once, so the first layout runs before configurePrecisionControls
    // and before the snapshots exist. Nothing resized() calls may depend on them without a check.
    setSize (defaultWidth, defaultHeight);

    configurePrecisionControls();

    // Matches selectedBand, which starts at 0, so the focused band begins as part of the
    // selection.
    selection[0] = true;

    // Four sets of 8193 levels make 32772 floats; with the room reserved, filling the list up to
    // that size on a tick does not allocate.
    shownTraceLevels.reserve (4 * (16384 / 2 + 1));
    scratchSnapshot = std::make_unique<cadra::AnalyzerSnapshot>();
    latestSnapshot = std::make_unique<cadra::AnalyzerSnapshot>();
    analyzerSettings = processor.analyzerSettings();
    lastTickMs = juce::Time::getMillisecondCounterHiRes();

    configureMidiLearn();

    updateControls();
    // Started last, so the first tick finds the snapshots, settings and bindings in place.
    startTimerHz (30);
}

CadraEditor::~CadraEditor()
{
    // Stopped first, so that no tick syncs the side windows or updates controls while they are
    // being taken down.
    stopTimer();
    processor.finishMidiLearn();

    // As members these would be destroyed only after this body, when the callbacks and the
    // look-and-feel are already gone, so they are closed here by hand.
    smoothingWindow.reset();
    compressorWindow.reset();
    consoleWindow.reset();
    helpWindow.reset();

    copyButton.popupAction = nullptr;
    pasteButton.popupAction = nullptr;

    // Open node-drag and knob gestures end: the host sees every gesture matched, the undo step closes.
    closeEditingGestures();

    clearControlCallbacks();

    // The processor outlives the editor, so the value goes back to -1 instead of staying at the
    // last band chosen.
    processor.soloBand.exchange (-1);
    // Components refer to the look-and-feel without owning it, so the link is cut before the
    // member is destroyed.
    setLookAndFeel (nullptr);
}

// Updates the side windows at once instead of waiting for the next tick.
void CadraEditor::visibilityChanged()
{
    syncSideWindows();
}

// JUCE also calls this when a parent further up is attached or removed, which visibilityChanged
// does not report.
void CadraEditor::parentHierarchyChanged()
{
    syncSideWindows();
}

void CadraEditor::resized()
{
    // Read before inspectorArea changes, so that the panel's old place can be repainted below.
    const auto inspectorBefore = inspectorRegion();
    const int w = getWidth(), h = getHeight();
    // W and H do not fall below the minimum size, which keeps room for the rectangles built from
    // them; controls placed from w follow the real right edge.
    const int W = std::max (w, minWidth), H = std::max (h, minHeight);

    // The inspector centres under the focused band's place on the graph unless the user moved it.
    double t = inspectorPosition;
    // Written as a negation so that a NaN, like the initial -1.0, selects the automatic place.
    if (! (t >= 0.0))
    {
        const double f = processor.band (selectedBand).frequency;
        // The divisor is ln (20000 / 20), which makes t a logarithmic position from 20 Hz to 20
        // kHz: 200 Hz gives 1/3 and 2000 Hz gives 2/3.
        t = f < 20.0 ? 0.0 : std::log (std::min (f, 20000.0) / 20.0) / 6.907755278982137;
    }
    // A NaN frequency passes through the limits above and ends here as 0.5, the middle.
    t = std::isfinite (t) ? juce::jlimit (0.0, 1.0, t) : 0.5;

    // The graph takes two thirds of H - 242, but at most H - 430: at 760 high, 345 is cut to 330.
    // That cap ends the piano strip, at G + 201, one pixel above the inspector at H - 228. At the
    // minimum height of 600 both limits meet at 170.
    int G = (int) std::floor ((H - 242) * 2.0 / 3.0);
    G = std::min (std::max (G, 170), H - 430);

    graphArea = { 0, 152, W - 100, G };
    // Subtracting half the panel's 760 centres it on t. The limits keep its left edge at 16 or
    // more and its right edge at W - 96 or less.
    int inspectorX = (int) ((W - 100) * t) - 380;
    inspectorX = inspectorX < 16 ? 16 : std::min (inspectorX, W - 856);
    inspectorArea = { inspectorX, H - 228, 760, 192 };
    meterArea = { W - 45, 152, 39, H - 198 };
    pianoArea = { 0, G + 183, W - 100, 18 };

    // At the threshold of 1172 the group starting at a ends at 340 + 246 = 586 and Load starts at
    // 592, so a much narrower single row would overlap.
    const bool oneRow = w >= headerSingleRowWidth;
    const int a = oneRow ? 340 : 12, b = oneRow ? 16 : 88;

    bypassButton.setBounds (186, 16, 58, 27);
    undoButton.setBounds (248, 16, 42, 27);
    redoButton.setBounds (294, 16, 42, 27);
    compareButton.setBounds (a, b, 50, 27);
    addBandButton.setBounds (a + 54, b, 56, 27);
    snapButton.setBounds (a + 114, b, 48, 27);
    autoGainButton.setBounds (a + 166, b, 80, 27);
    const juce::Rectangle<int> P (W - 526, 16, 144, 27);
    presetsButton.setBounds (P);
    loadButton.setBounds (P.getX() - 54, 16, 50, 27);
    saveButton.setBounds (P.getRight() + 4, 16, 50, 27);
    resetButton.setBounds (P.getX() + P.getWidth() / 2 - 23, P.getBottom() + 7, 46, 27);
    viewBox.setBounds (w - 320, 16, 114, 27);
    rangeBox.setBounds (w - 198, 16, 92, 27);
    consoleButton.setBounds (w - 102, 16, 48, 27);
    helpButton.setBounds (w - 50, 16, 26, 27);
    freezeButton.setBounds (186, 50, 54, 27);
    toolBox.setBounds (244, 50, 114, 27);
    pianoButton.setBounds (362, 50, 52, 27);
    polarityButton.setBounds (w - 276, 50, 70, 27);
    saturationButton.setBounds (w - 202, 50, 98, 27);
    analyzerButton.setBounds (w - 100, 50, 76, 27);
    compressorButton.setBounds (w - 308, 95, 80, 24);
    processingModeBox.setBounds (w - 220, 95, 204, 24);
    smoothingButton.setBounds (w - 308, 123, 292, 21);
    gainScaleSlider.setBounds (56, 118, 110, 24);
    outputSlider.setBounds (232, 118, 150, 24);
    driveSlider.setBounds (W - 488, 88, 168, 56);

    refreshSpectrogramImage (0);

    const int X = inspectorArea.getX(), Y = inspectorArea.getY();
    bandSelectBox.setBounds (X + 10, Y + 9, 85, 25);
    usedButton.setBounds (X + 101, Y + 9, 47, 25);
    enabledButton.setBounds (X + 154, Y + 9, 42, 25);
    soloButton.setBounds (X + 202, Y + 9, 46, 25);
    sectionBox.setBounds (X + 316, Y + 9, 153, 25);
    copyButton.setBounds (X + 478, Y + 9, 55, 25);
    pasteButton.setBounds (X + 539, Y + 9, 55, 25);
    removeButton.setBounds (X + 760 - 90, Y + 9, 76, 25);
    frequencyKnob.setBounds (X + 12, Y + 61, 92, 98);
    gainKnob.setBounds (X + 110, Y + 61, 92, 98);
    qKnob.setBounds (X + 208, Y + 61, 92, 98);
    shapeBox.setBounds (X + 316, Y + 58, 150, 27);
    routingBox.setBounds (X + 480, Y + 58, 150, 27);
    slopeBox.setBounds (X + 316, Y + 111, 128, 27);
    slopeSlider.setBounds (X + 456, Y + 108, 280, 32);
    speakersBox.setBounds (X + 316, Y + 155, 420, 27);
    // From here on, controls overlap those of other pages, as this button does shapeBox. All get
    // bounds whichever page is showing.
    dynamicButton.setBounds (X + 316, Y + 45, 86, 25);
    dynamicAutoButton.setBounds (X + 409, Y + 45, 136, 25);
    timingPercentButton.setBounds (X + 552, Y + 45, 88, 25);
    thresholdAutoButton.setBounds (X + 646, Y + 45, 90, 25);
    thresholdKnob.setBounds (X + 316, Y + 94, 86, 82);
    rangeKnob.setBounds (X + 411, Y + 94, 86, 82);
    attackKnob.setBounds (X + 523, Y + 94, 86, 82);
    releaseKnob.setBounds (X + 618, Y + 94, 86, 82);
    // Each speed knob lies exactly on its time knob, so the two must not be visible together;
    // copying the bounds keeps the pair aligned when the numbers above change. The detector's
    // frequency and Q sliders below share places in the same way.
    attackSpeedKnob.setBounds (attackKnob.getBounds());
    releaseSpeedKnob.setBounds (releaseKnob.getBounds());
    detectorModeBox.setBounds (X + 316, Y + 46, 205, 26);
    cutoffsButton.setBounds (X + 529, Y + 46, 110, 26);
    externalButton.setBounds (X + 646, Y + 46, 90, 26);
    detectorLowSlider.setBounds (X + 441, Y + 85, 295, 30);
    detectorHighSlider.setBounds (X + 441, Y + 133, 295, 30);
    detectorFrequencySlider.setBounds (detectorLowSlider.getBounds());
    detectorQSlider.setBounds (detectorHighSlider.getBounds());
    spectralButton.setBounds (X + 316, Y + 48, 100, 27);
    spectralTiltButton.setBounds (X + 426, Y + 48, 130, 27);
    densitySlider.setBounds (X + 416, Y + 91, 320, 31);
    outputPanModeBox.setBounds (X + 316, Y + 48, 140, 27);
    outputPanSlider.setBounds (X + 469, Y + 45, 267, 32);
    receiveMidiButton.setBounds (X + 316, Y + 94, 145, 27);
    assignmentsButton.setBounds (X + 316, Y + 130, 145, 27);
    soundModelBox.setBounds (X + 469, Y + 94, 267, 27);

    // The panel moved under its controls (which repaint themselves where they were and are).
    if (inspectorRegion() != inspectorBefore)
    {
        repaint (inspectorBefore);
        repaint (inspectorRegion());
    }

    updateControlSection();
}

void CadraEditor::timerCallback()
{
    syncSideWindows();

    const double now = juce::Time::getMillisecondCounterHiRes();
    // Timer ticks can come late, so the real time passed is measured; 1/30 s stands in when there
    // is no earlier tick.
    const double elapsed = lastTickMs > 0.0 ? (now - lastTickMs) * 0.001 : 1.0 / 30.0;
    lastTickMs = now;
    updateSpectrum (elapsed);
    // Called on each tick, outside the conditions below, because it compares with the tick before;
    // it has to follow updateSpectrum, which brings in the new levels.
    const bool traced = traceLevelsMoved();

    const float level0 = levelDb (processor.peak (0)), level1 = levelDb (processor.peak (1));
    // Bars rise at once and fall 1.2 dB a tick, about 36 dB a second at 30 Hz: after -6 dB,
    // silence shows -7.2, then -8.4. The hold value below only rises here.
    meterDb[0] = std::max (meterDb[0] - 1.2f, level0);
    meterDb[1] = std::max (meterDb[1] - 1.2f, level1);
    meterHoldDb = std::max ({ meterHoldDb, level0, level1 });

    // During a gesture the controls and the panel stay put, so nothing shifts under the pointer.
    // Otherwise the layout runs even at an unchanged size, because the focused band's frequency
    // may have moved the inspector.
    if (! (bandDragActive || inspectorDragActive || knobGestureActive || marqueeActive || sketchActive))
    {
        updateControls();
        resized();
    }

    // A readout fades and the spectrogram's status counts seconds: both move with time alone. In
    // the spectrum view what they move is drawn inside the plot. The spectrogram's floor label,
    // beside the plot, follows its history, which a push may reset, so that view repaints whole.
    const bool spectrogramView = cadra::ui::showsSpectrogram (viewBox);
    const auto& s = analyzerSettings;
    // New levels count only if something on screen draws them; the external trace also needs a
    // connected input.
    const bool tracesShown = spectrogramView || s.showPre || s.showPost || s.overlap
                          || (s.showExternal && analyzerModel.externalConnected());
    const bool moved = (traced && tracesShown) || readoutBand >= 0 || (spectrogramView && ! s.freeze);
    // At most one of the two flags is set: the whole graph in the spectrogram view, the plot alone
    // in the other.
    repaintChangedRegions (moved && spectrogramView, moved && ! spectrogramView);
}

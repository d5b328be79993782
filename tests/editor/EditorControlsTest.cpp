/*
 * Checks that the editor's buttons, boxes and knobs are built with the right captions, ranges and
 * ids, and that they follow the processor afterwards. The first tests walk tables whose rows hold
 * a reference to a live control beside its expected properties. The others mostly write parameters
 * or processor fields through the fixture, call tick() so that the editor refreshes, and read the
 * controls back. That order matters, because the refreshed controls keep their old state until a
 * tick has run. The last test turns this round: refreshing must not write parameters, add undo
 * steps or close a text entry.
 */
#include "EditorTestSupport.h"

#include <cmath>

using harlune::test::EditorFixture;
using harlune::test::HostListener;

namespace
{
class EditorControls : public EditorFixture
{
};

const juce::String knobTip = ": drag the knob or edit its value below. Hold Shift for fine adjustment. Double-click the knob to reset.";
} // namespace

TEST_F (EditorControls, ButtonsCarryTheirCaptionsNamesTooltipsAndIds)
{
    auto& e = *editor;
    const struct
    {
        juce::Button& button;
        const char* caption;
        bool toggles;
        const char* name; // empty: the caption
        const char* tooltip;
        const char* id;
    } buttons[] = {
        { e.bypassButton, "Bypass", true, "", "Bypass all Harlune processing.", "global.bypass" },
        { e.undoButton, "Undo", false, "", "", "history.undo" },
        { e.redoButton, "Redo", false, "", "", "history.redo" },
        { e.compareButton, "A / B", false, "", "", "state.compare" },
        { e.resetButton, "Reset", false, "", "Remove all EQ bands. Output trim, gain scale and polarity stay unchanged.", "band.reset" },
        { e.saveButton, "Save", false, "", "Save the current settings as an Harlune preset in any location.", "state.save" },
        { e.loadButton, "Load", false, "",
          "Browse or search any location for an Harlune preset or the supported Pro-Q 4 text subset. Foreign imports show a conversion report.",
          "state.load" },
        { e.helpButton, "?", false, "", "Offline searchable help. F1 opens help for the focused control.", "help.overview" },
        { e.addBandButton, "+ Band", false, "", "Add a Bell band at 1 kHz. Double-click the graph to choose a frequency and gain.", "band.add" },
        { e.consoleButton, "View", true, "View parameter console",
          "Open or close the separate parameter console. It closes with Harlune.", "analyzer.view" },
        { e.analyzerButton, "Analyzer", false, "Analyzer options",
          "Analyzer sources, floor, release, resolution, display tilt and overlap.", "" },
        { e.copyButton, "Copy", false, "",
          "Click to copy one band. Right-click for band or full-preset commands. Cmd+Shift+C copies the full preset outside text entry.",
          "state.copy" },
        { e.pasteButton, "Paste", false, "",
          "Click to paste one band. Right-click for band or full-preset commands. Cmd+Shift+V pastes a full preset outside text entry.",
          "state.paste" },
        { e.enabledButton, "On", true, "", "Enable or bypass this band without removing its settings.", "band.enabled" },
        { e.soloButton, "Solo", true, "", "Audition only the selected frequency region. Solo is cleared when this editor closes.", "band.solo" },
        { e.removeButton, "Remove", false, "", "", "band.remove" },
        { e.dynamicButton, "Dynamic", true, "",
          "Signal-dependent gain for Bell and Shelf shapes. Set threshold, signed range, attack and release.", "dynamics" },
        { e.externalButton, "External", true, "",
          "Use the host's external side-chain input to trigger this dynamic band. Connect a side-chain in the host first.",
          "detector.external" },
        { e.polarityButton, "Polarity", true, "", "Invert the output polarity.", "global.polarity" },
        { e.freezeButton, "Freeze", true, "", "", "analyzer.freeze" },
        { e.pianoButton, "Piano", true, "", "Show musical note positions below the frequency axis.", "notes.piano" },
        { e.snapButton, "Snap", true, "", "Quantize edited frequencies to musical notes. A4 is 440 Hz. Group spacing is preserved.", "notes.snap" },
        { e.autoGainButton, "Auto", true, "",
          "Compensate static EQ gain using a pink-spectrum energy estimate. This does not chase instantaneous loudness or dynamic gain reduction.",
          "global.autoGain" },
        { e.smoothingButton, "Smoothing...", false, "Musical Smoothing controls", "Open the focused controls for Musical Smoothing.", "smoothing" },
    };
    for (const auto& b : buttons)
    {
        SCOPED_TRACE (b.caption);
        EXPECT_EQ (b.button.getButtonText(), b.caption);
        EXPECT_EQ (b.button.getClickingTogglesState(), b.toggles);
        // A row without a name of its own expects the caption: Undo is named "Undo", while the
        // "View" button must be named "View parameter console".
        EXPECT_EQ (b.button.getName(), juce::String (b.name).isEmpty() ? juce::String (b.caption) : juce::String (b.name));
        EXPECT_EQ (b.button.getTooltip(), b.tooltip);
        EXPECT_EQ (b.button.getComponentID(), b.id);
    }

    // Kept out of the table because its caption isn't fixed: it shows the preset's name, and so
    // does its tooltip. Before a preset is named both say Untitled.
    EXPECT_EQ (e.presetsButton.getName(), "Preset browser");
    EXPECT_EQ (e.presetsButton.getComponentID(), "state.presets");
    EXPECT_EQ (e.presetsButton.getButtonText(), "Untitled");
    EXPECT_EQ (e.presetsButton.getTooltip(), "Current preset: Untitled. Click to browse or search for presets in any location.");

    // The section toggles exist with their captions (their set-up belongs to the section pages).
    const std::pair<juce::Button*, const char*> section[] = {
        { &e.usedButton, "Used" },           { &e.dynamicAutoButton, "Auto dynamics" },
        { &e.thresholdAutoButton, "Auto thresh" }, { &e.cutoffsButton, "Free cutoffs" },
        { &e.spectralButton, "Spectral" },   { &e.spectralTiltButton, "3 dB/oct tilt" },
        { &e.timingPercentButton, "Speed %" }, { &e.receiveMidiButton, "Receive MIDI" },
        { &e.saturationButton, "Saturation" }, { &e.compressorButton, "Comp" },
        { &e.assignmentsButton, "Assignments..." },
    };
    for (const auto& [button, caption] : section)
        EXPECT_EQ (button->getButtonText(), caption);
}

// Pins the boxes down by item id as well as by text. The ids matter because the refresh selects by
// them: a parameter value of 0 stands at id 1 in the shape, routing, detector and processing
// boxes, while the slope box uses the slope itself as the id.
TEST_F (EditorControls, BoxesCarryTheirItemsNamesTooltipsAndIds)
{
    auto& e = *editor;
    // Flattens a box into one string, such as "1=Spectrum|2=Spectrogram" for the graph view, so a
    // single comparison catches a changed id, text, order or count.
    auto items = [] (const juce::ComboBox& box)
    {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (juce::String (box.getItemId (i)) + "=" + box.getItemText (i));
        return texts.joinIntoString ("|");
    };
    const struct
    {
        juce::ComboBox& box;
        const char* name;
        const char* items;
        int selected;
        const char* tooltip;
        const char* id;
    } boxes[] = {
        { e.viewBox, "Graph view", "1=Spectrum|2=Spectrogram", 1,
          "Switch between the live spectrum and a scrolling Post spectrogram.", "analyzer.spectrogram" },
        { e.rangeBox, "EQ graph range", "1=Auto|2=+/-3 dB|3=+/-6 dB|4=+/-12 dB|5=+/-30 dB", 1,
          "Auto fits the EQ curves. Fixed ranges zoom the graph only; stored gain does not change.", "graph.range" },
        { e.shapeBox, "",
          "1=Bell|2=Notch|3=Low Shelf|4=High Shelf|5=Low Cut|6=High Cut|7=Band Pass|8=Tilt Shelf|9=Flat Tilt|10=All Pass", 1, "",
          "band.shape" },
        { e.routingBox, "Band routing", "1=Stereo|2=Left|3=Right|4=Mid|5=Side", 1, "", "band.routing" },
        { e.slopeBox, "",
          "6=6 dB/oct|12=12 dB/oct|18=18 dB/oct|24=24 dB/oct|30=30 dB/oct|36=36 dB/oct|42=42 dB/oct|48=48 dB/oct|54=54 dB/oct|"
          "60=60 dB/oct|66=66 dB/oct|72=72 dB/oct|78=78 dB/oct|84=84 dB/oct|90=90 dB/oct|96=96 dB/oct",
          12,
          "Choose a fixed band slope, or use the adjacent Slope control for a continuous value. Available slopes depend on the filter shape.",
          "band.slope" },
        { e.toolBox, "Tool mode", "1=Edit|2=Sketch replace|3=Spectrum Grab", 1,
          "Edit selects and adjusts bands. Sketch replaces bands with a fitted drawn curve in one undoable step. Grab uses a measured spectrum peak.",
          "tool.mode" },
        { e.detectorModeBox, "Detector mode", "1=Full-band detector|2=Follow EQ band|3=Custom detector", 2,
          "Choose full-band detection, a filter following the EQ band, or an independent custom bandpass detector.", "detector.mode" },
        { e.processingModeBox, "Processing mode", "1=Zero Latency|2=Natural Phase|3=Linear Phase", 1,
          "Choose Harlune's existing processing engine. The host latency display may update after the host prepares the plug-in again.",
          "processing.mode" },
    };
    for (const auto& b : boxes)
    {
        SCOPED_TRACE (b.id);
        EXPECT_EQ (b.box.getName(), b.name);
        EXPECT_EQ (items (b.box), b.items);
        EXPECT_EQ (b.box.getSelectedId(), b.selected);
        EXPECT_EQ (b.box.getTooltip(), b.tooltip);
        EXPECT_EQ (b.box.getComponentID(), b.id);
    }
    EXPECT_EQ (e.processingModeBox.getTitle(), "Processing mode");
}

TEST_F (EditorControls, KnobsCarryTheirRangesStepsSuffixesDefaultsAndSkews)
{
    auto& e = *editor;
    using S = juce::Slider;
    const struct
    {
        juce::Slider& knob;
        const char* caption;
        double minimum, maximum, step;
        const char* suffix;
        double defaultValue;
        // This tells a skewed knob from a linear one. Frequency must give 1000 at half travel,
        // where a linear range from 10 to 30000 would give 15005. Output is linear: half way
        // between -30 and 18 is -6.
        double midPoint; // value shown half way along the travel
        S::SliderStyle style;
        S::TextEntryBoxPosition textBox;
        int boxWidth, boxHeight;
        const char* id;
    } knobs[] = {
        { e.frequencyKnob, "Frequency", 10, 30000, 0.01, " Hz", 1000, 1000, S::RotaryHorizontalVerticalDrag, S::TextBoxBelow, 88, 22, "band.frequency" },
        { e.gainKnob, "Gain", -30, 30, 0.01, " dB", 0, 0, S::RotaryHorizontalVerticalDrag, S::TextBoxBelow, 88, 22, "band.gain" },
        { e.qKnob, "Q", 0.1, 30, 0.001, "", 0.707, 0.707, S::RotaryHorizontalVerticalDrag, S::TextBoxBelow, 88, 22, "band.q" },
        { e.thresholdKnob, "Threshold", -90, 0, 0.1, " dB", -24, -45, S::RotaryHorizontalVerticalDrag, S::TextBoxBelow, 74, 22, "dynamics" },
        { e.rangeKnob, "Dynamic range", -30, 30, 0.1, " dB", -6, 0, S::RotaryHorizontalVerticalDrag, S::TextBoxBelow, 74, 22, "dynamics" },
        { e.attackKnob, "Attack", 0.1, 500, 0.1, " ms", 10, 10, S::RotaryHorizontalVerticalDrag, S::TextBoxBelow, 74, 22, "dynamics" },
        { e.releaseKnob, "Release", 5, 5000, 1, " ms", 150, 150, S::RotaryHorizontalVerticalDrag, S::TextBoxBelow, 74, 22, "dynamics" },
        { e.detectorFrequencySlider, "Detector frequency", 10, 30000, 0.01, " Hz", 1000, 1000, S::LinearHorizontal, S::TextBoxRight, 85, 23, "detector.frequency" },
        { e.detectorQSlider, "Detector Q", 0.1, 30, 0.001, "", 0.707, 0.707, S::LinearHorizontal, S::TextBoxRight, 50, 23, "detector.q" },
        { e.outputSlider, "Output", -30, 18, 0.01, " dB", 0, -6, S::LinearHorizontal, S::TextBoxRight, 65, 22, "global.output" },
    };
    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.caption);
        EXPECT_EQ (k.knob.getName(), k.caption);
        EXPECT_EQ (k.knob.getTitle(), k.caption);
        EXPECT_EQ (k.knob.getComponentID(), k.id);
        EXPECT_DOUBLE_EQ (k.knob.getMinimum(), k.minimum);
        EXPECT_DOUBLE_EQ (k.knob.getMaximum(), k.maximum);
        EXPECT_DOUBLE_EQ (k.knob.getInterval(), k.step);
        EXPECT_EQ (k.knob.getTextValueSuffix(), k.suffix);
        EXPECT_TRUE (k.knob.isDoubleClickReturnEnabled());
        EXPECT_DOUBLE_EQ (k.knob.getDoubleClickReturnValue(), k.defaultValue);
        // The tolerance grows with the value, since a skewed range goes through powers and
        // logarithms: 1e-3 at 1000 Hz, but still 1e-6 at 0 dB.
        EXPECT_NEAR (k.knob.proportionOfLengthToValue (0.5), k.midPoint, 1e-6 * std::max (1.0, std::abs (k.midPoint)));
        EXPECT_EQ (k.knob.getSliderStyle(), k.style);
        EXPECT_EQ (k.knob.getTextBoxPosition(), k.textBox);
        EXPECT_EQ (k.knob.getTextBoxWidth(), k.boxWidth);
        EXPECT_EQ (k.knob.getTextBoxHeight(), k.boxHeight);
        EXPECT_TRUE (k.knob.isTextBoxEditable());
        EXPECT_FALSE (k.knob.isScrollWheelEnabled());
        EXPECT_EQ (k.knob.getSliderSnapsToMousePosition(), false);
        // The dynamics and detector knobs show on their page of the control section.
        const juce::String id (k.id);
        // Page 2 holds the dynamics knobs and page 3 the detector sliders. The synchronous
        // notification runs the page change before the visibility check. isVisible() reads the
        // knob's own flag, so it doesn't need a window on screen.
        if (id == "dynamics" || id.startsWith ("detector."))
            e.sectionBox.setSelectedId (id == "dynamics" ? 2 : 3, juce::sendNotificationSync);
        EXPECT_TRUE (k.knob.isVisible());
        EXPECT_EQ (k.knob.getParentComponent(), editor.get());
        // The threshold knob is left out because its tooltip changes with the threshold mode; the
        // next test checks both texts.
        if (&k.knob != &e.thresholdKnob)
        {
            EXPECT_EQ (k.knob.getTooltip(), k.caption + knobTip);
        }
    }
    EXPECT_EQ (e.gainScaleSlider.getName(), "Gain scale");
    EXPECT_EQ (e.gainScaleSlider.getComponentID(), "global.gainScale");
    EXPECT_EQ (e.gainScaleSlider.getSliderStyle(), S::LinearHorizontal);
    EXPECT_DOUBLE_EQ (e.gainScaleSlider.getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ (e.gainScaleSlider.getMaximum(), 2.0);
    EXPECT_DOUBLE_EQ (e.gainScaleSlider.getInterval(), 0.001);
    EXPECT_DOUBLE_EQ (e.gainScaleSlider.getDoubleClickReturnValue(), 1.0);
}

// One knob serves two parameters. With a fixed threshold it shows "threshold" on a range of -90 to
// 0 dB; when either automatic switch is on it shows "thresholdOffset" on -24 to 24, with its own
// name, reset value and tooltip.
TEST_F (EditorControls, ThresholdKnobBecomesTheOffsetUnderAutomaticThreshold)
{
    setBand (0, "threshold", -40.0f);
    setBand (0, "thresholdOffset", 6.0f);
    // The switches are tried one at a time: a pass ends by turning its key off, so the second pass
    // proves that dynamicAuto is enough alone.
    for (const char* key : { "thresholdAuto", "dynamicAuto" })
    {
        SCOPED_TRACE (key);
        setBand (0, key, 1.0f);
        tick();
        EXPECT_EQ (editor->thresholdKnob.getName(), "Threshold offset");
        EXPECT_DOUBLE_EQ (editor->thresholdKnob.getMinimum(), -24.0);
        EXPECT_DOUBLE_EQ (editor->thresholdKnob.getMaximum(), 24.0);
        EXPECT_DOUBLE_EQ (editor->thresholdKnob.getDoubleClickReturnValue(), 0.0);
        EXPECT_DOUBLE_EQ (editor->thresholdKnob.getValue(), 6.0);
        EXPECT_EQ (editor->thresholdKnob.getTooltip(),
                   "Offset the tracked threshold. Negative gives more action. Positive gives less action. Shift-drag for fine adjustment.");

        // The way back depends on the order inside the refresh. JUCE clamps a slider's value to
        // its current range, so -40 set while the range was still -24 to 24 would be cut to -24
        // and fail the value check below.
        setBand (0, key, 0.0f);
        tick();
        EXPECT_EQ (editor->thresholdKnob.getName(), "Threshold");
        EXPECT_DOUBLE_EQ (editor->thresholdKnob.getMinimum(), -90.0);
        EXPECT_DOUBLE_EQ (editor->thresholdKnob.getMaximum(), 0.0);
        EXPECT_DOUBLE_EQ (editor->thresholdKnob.getDoubleClickReturnValue(), -24.0);
        EXPECT_NEAR (editor->thresholdKnob.getValue(), -40.0, 1e-9);
        EXPECT_EQ (editor->thresholdKnob.getTooltip(), "Set the fixed dynamics threshold. Shift-drag for fine adjustment.");
    }
}

// Enabling goes down a chain: the shape decides on Gain and the Dynamic button, the dynamics
// controls need a shape that allows them and the band's dynamic switch, and the detector sliders
// need both of these plus detector mode 2.
TEST_F (EditorControls, EnablingFollowsShapeDynamicsAndDetectorMode)
{
    const struct
    {
        // The parameter's value, counted from 0, so Bell is 0 and All Pass is 9; the box shows it
        // one id higher.
        int shape;
        bool dynamic;
        int detectorMode;
        bool gain, dynamicButton, dynamics, detector;
    } cases[] = {
        { 0, false, 2, true, true, false, false },  // Bell, static
        { 0, true, 1, true, true, true, false },    // Bell, dynamic, band detector
        { 0, true, 2, true, true, true, true },     // Bell, dynamic, custom detector
        { 2, true, 2, true, true, true, true },     // Low Shelf
        { 3, true, 0, true, true, true, false },    // High Shelf, full-band detector
        { 8, true, 2, true, true, true, true },     // Flat Tilt
        { 7, true, 2, true, false, false, false },  // Tilt Shelf carries gain, takes no dynamics
        { 1, true, 2, false, false, false, false }, // Notch
        { 4, true, 2, false, false, false, false }, // Low Cut
        { 5, true, 2, false, false, false, false }, // High Cut
        { 6, true, 2, false, false, false, false }, // Band Pass
        { 9, true, 2, false, false, false, false }, // All Pass
    };
    auto& e = *editor;
    setBand (0, "used", 1.0f); // an unused slot disables the band knobs as well
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.shape) + (c.dynamic ? " dynamic " : " static ") + juce::String (c.detectorMode));
        // One tick follows the three writes, so a row is judged by its final combination. The rows
        // share band 0, so the refresh also has to reverse what the row before it enabled or
        // dimmed.
        setBand (0, "shape", (float) c.shape);
        setBand (0, "dynamic", c.dynamic ? 1.0f : 0.0f);
        setBand (0, "detectorMode", (float) c.detectorMode);
        tick();
        EXPECT_EQ (e.gainKnob.isEnabled(), c.gain);
        EXPECT_EQ (e.dynamicButton.isEnabled(), c.dynamicButton);
        for (juce::Component* control : std::initializer_list<juce::Component*> {
                 &e.externalButton, &e.thresholdKnob, &e.rangeKnob, &e.attackKnob, &e.releaseKnob, &e.detectorModeBox })
            EXPECT_EQ (control->isEnabled(), c.dynamics) << control->getName();
        EXPECT_NEAR (e.detectorModeBox.getAlpha(), c.dynamics ? 1.0f : 0.4f, 0.005f);
        EXPECT_EQ (e.detectorFrequencySlider.isEnabled(), c.detector);
        EXPECT_EQ (e.detectorQSlider.isEnabled(), c.detector);
        // Component alpha is kept in 8 bits.
        EXPECT_NEAR (e.detectorFrequencySlider.getAlpha(), c.detector ? 1.0f : 0.35f, 0.005f);
        // Dimming to 0.35 is stored as 89 of 255 and reads back as about 0.349, which is why the
        // check allows 0.005 and doesn't ask for an exact match.
        EXPECT_NEAR (e.detectorQSlider.getAlpha(), c.detector ? 1.0f : 0.35f, 0.005f);
        EXPECT_EQ (e.shapeBox.getSelectedId(), c.shape + 1);
        EXPECT_EQ (e.detectorModeBox.getSelectedId(), c.detectorMode + 1);
    }
}

TEST_F (EditorControls, RefreshShowsTheFocusedBandAndTheGlobals)
{
    auto& e = *editor;
    if (e.bandSelectBox.getNumItems() == 0) // the items come with the section pages
        for (int i = 1; i <= 24; ++i)
            e.bandSelectBox.addItem ("Band " + juce::String (i), i);
    // Written straight to the field, so the change reaches the controls at the next tick. Bands
    // count from 0 here: field value 5 is item id 6 in the band box.
    e.selectedBand = 5;
    // The numbers differ from the knobs' double-click values, so a knob that the refresh skipped
    // and that stayed at its reset value fails.
    setBand (5, "frequency", 440.0f);
    setBand (5, "gain", -3.25f);
    setBand (5, "q", 2.5f);
    setBand (5, "routing", 3.0f);
    setBand (5, "enabled", 1.0f);
    setBand (5, "dynamic", 1.0f);
    setBand (5, "external", 1.0f);
    setBand (5, "range", 9.0f);
    setBand (5, "attack", 33.0f);
    setBand (5, "release", 480.0f);
    setBand (5, "detectorFrequency", 2500.0f);
    setBand (5, "detectorQ", 4.0f);
    set ("output", -4.5f);
    set ("gainScale", 1.5f);
    set ("bypass", 1.0f);
    set ("invert", 1.0f);
    // The Solo button is lit while the soloed band is the focused one. Further down band 2 is
    // soloed with band 5 still focused, and the button must go out.
    processor->soloBand = 5;
    tick();

    EXPECT_DOUBLE_EQ (e.frequencyKnob.getValue(), 440.0);
    EXPECT_DOUBLE_EQ (e.gainKnob.getValue(), -3.25);
    EXPECT_DOUBLE_EQ (e.qKnob.getValue(), 2.5);
    EXPECT_EQ (e.routingBox.getSelectedId(), 4);
    EXPECT_TRUE (e.enabledButton.getToggleState());
    EXPECT_TRUE (e.dynamicButton.getToggleState());
    EXPECT_TRUE (e.externalButton.getToggleState());
    EXPECT_TRUE (e.soloButton.getToggleState());
    EXPECT_DOUBLE_EQ (e.rangeKnob.getValue(), 9.0);
    EXPECT_DOUBLE_EQ (e.attackKnob.getValue(), 33.0);
    EXPECT_DOUBLE_EQ (e.releaseKnob.getValue(), 480.0);
    EXPECT_DOUBLE_EQ (e.detectorFrequencySlider.getValue(), 2500.0);
    EXPECT_DOUBLE_EQ (e.detectorQSlider.getValue(), 4.0);
    EXPECT_DOUBLE_EQ (e.outputSlider.getValue(), -4.5);
    EXPECT_DOUBLE_EQ (e.gainScaleSlider.getValue(), 1.5);
    EXPECT_TRUE (e.bypassButton.getToggleState());
    EXPECT_TRUE (e.polarityButton.getToggleState());
    EXPECT_EQ (e.bandSelectBox.getSelectedId(), 6);

    // Out-of-range values show the nearest end of the range.
    set ("output", 18.0f);
    tick();
    EXPECT_DOUBLE_EQ (e.outputSlider.getValue(), 18.0);

    processor->soloBand = 2;
    tick();
    EXPECT_FALSE (e.soloButton.getToggleState());

    // Undo and Redo follow the history; A / B follows the live slot.
    EXPECT_TRUE (e.undoButton.isEnabled() == processor->undoManager.canUndo());
    processor->undoManager.clearUndoHistory();
    tick();
    EXPECT_FALSE (e.undoButton.isEnabled());
    EXPECT_FALSE (e.redoButton.isEnabled());
    // compare() switches between two slots, so the second call returns to the first. The caption
    // names the live slot first: "B / A" goes with a lit button.
    processor->compare();
    tick();
    EXPECT_EQ (e.compareButton.getButtonText(), "B / A");
    EXPECT_TRUE (e.compareButton.getToggleState());
    processor->compare();
    tick();
    EXPECT_EQ (e.compareButton.getButtonText(), "A / B");
    EXPECT_FALSE (e.compareButton.getToggleState());
}

TEST_F (EditorControls, AutoGainCaptionAndPresetNameFollowTheProcessor)
{
    auto& e = *editor;
    processor->autoGainLevel = -3.5f;
    tick();
    EXPECT_EQ (e.autoGainButton.getButtonText(), "Auto");
    EXPECT_FALSE (e.autoGainButton.getToggleState());

    set ("autoGain", 1.0f);
    tick();
    EXPECT_TRUE (e.autoGainButton.getToggleState());
    EXPECT_EQ (e.autoGainButton.getButtonText(), "Auto -3.5");
    // The level is shown with one decimal, so 2.44 reads 2.4, and a positive level has no plus
    // sign.
    processor->autoGainLevel = 2.44f;
    tick();
    EXPECT_EQ (e.autoGainButton.getButtonText(), "Auto 2.4");
    set ("autoGain", 0.0f);
    tick();
    EXPECT_EQ (e.autoGainButton.getButtonText(), "Auto");

    processor->setPresetDisplayName ("Vocal air", false);
    tick();
    EXPECT_EQ (e.presetsButton.getButtonText(), "Vocal air");
    EXPECT_EQ (e.presetsButton.getTooltip(), "Current preset: Vocal air. Click to browse or search for presets in any location.");
}

// The refresh selects a slope when the focused band or its slope changes, and otherwise leaves the
// box alone. The item ids are slopes in dB/oct, so 24 is both the parameter's value and the id.
TEST_F (EditorControls, SlopeBoxShowsFixedSlopesAndKeepsTheUsersChoice)
{
    // A cut's slope is its fixed slope; a free slope can lie between the fixed ones.
    auto& box = editor->slopeBox;
    setBand (0, "shape", 4.0f);
    setBand (0, "slope", 24.0f);
    tick();
    EXPECT_EQ (box.getSelectedId(), 24);

    // While neither the band nor its slope changes, the box is left as the user set it.
    box.setSelectedId (48, juce::dontSendNotification);
    // The box was moved without a notification, so the parameter still says 24. Three ticks must
    // leave 48 standing; a refresh that reselected at every tick would put 24 back.
    tick (3);
    EXPECT_EQ (box.getSelectedId(), 48);

    // 15 lies between the items for 12 and 18, so none fits and the id is 0, JUCE's value for no
    // selection.
    setBand (0, "slopeFree", 1.0f);
    setBand (0, "slopeValue", 15.0f);
    tick();
    EXPECT_EQ (box.getSelectedId(), 0);

    // Band 1 gets the same free slope as band 0, and the box is then set to 6. Since the slope
    // itself doesn't change, the switch of band is the one reason left to reselect.
    setBand (1, "slopeFree", 1.0f);
    setBand (1, "slopeValue", 15.0f);
    box.setSelectedId (6, juce::dontSendNotification);
    editor->selectedBand = 1;
    tick();
    EXPECT_EQ (box.getSelectedId(), 0) << "a new focused band reselects";
    EXPECT_EQ (editor->slopeShownBand, 1);
}

// Three numberings meet here. Channel n sits at position n + 1 after the two group items, has id n
// + 2, and is chosen by the parameter value n + 1: channel 1 is position 2, id 3 and value 2.
TEST_F (EditorControls, SpeakerItemsNameTheChannelsOfTheOutputLayout)
{
    // The items come with the section pages; the refresh names the single-channel ones.
    auto& box = editor->speakersBox;
    if (box.getNumItems() == 0)
        box.addItemList (CadraProcessor::speakerNames(), 1);

    using Set = juce::AudioChannelSet;
    const struct
    {
        Set set;
        juce::StringArray names;
    } layouts[] = {
        { Set::mono(), { "Centre" } },
        { Set::stereo(), { "Left", "Right" } },
        { Set::create5point1(), { "Left", "Right", "Centre", "LFE", "Left Surround", "Right Surround" } },
    };
    for (const auto& l : layouts)
    {
        SCOPED_TRACE (l.set.getDescription());
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (l.set);
        buses.outputBuses.add (l.set);
        buses.inputBuses.add (Set::disabled());
        ASSERT_TRUE (processor->setBusesLayout (buses));
        tick();
        EXPECT_EQ (box.getItemText (0), "All speakers");
        EXPECT_EQ (box.getItemText (1), "All except LFE");
        // The box keeps sixteen channel items whatever the layout. Under stereo, channel 3 must
        // read "3: Unavailable" and be disabled.
        for (int n = 1; n <= 16; ++n)
        {
            const bool exists = n <= l.names.size();
            EXPECT_EQ (box.getItemText (n + 1), juce::String (n) + ": " + (exists ? l.names[n - 1] : "Unavailable"));
            EXPECT_EQ (box.isItemEnabled (n + 2), exists) << n;
        }
    }

    // The last table row left the 5.1 layout in place; value 4 picks id 5, which is channel 3.
    setBand (0, "speakers", 4.0f);
    tick();
    EXPECT_EQ (box.getSelectedId(), 5);

    // A selected single-channel item shows its new name when the layout changes under it.
    setBand (0, "speakers", 2.0f);
    tick();
    EXPECT_EQ (box.getText(), "1: Left");
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    mono.inputBuses.add (Set::disabled());
    // The choice stays at id 3 while its name changes from Left to Centre. Renaming a combo box
    // item doesn't touch the text already shown, so the refresh has to update that as well.
    ASSERT_TRUE (processor->setBusesLayout (mono));
    tick();
    EXPECT_EQ (box.getSelectedId(), 3);
    EXPECT_EQ (box.getText(), "1: Centre");
}

// The box and the parameter are tied in both directions without a tick: value 2 shows as id 3, and
// choosing id 2 stores 1.
TEST_F (EditorControls, ProcessingModeBoxIsBoundToItsParameter)
{
    set ("processingMode", 2.0f);
    EXPECT_EQ (editor->processingModeBox.getSelectedId(), 3);
    editor->processingModeBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->value ("processingMode"), 1.0f);
}

// Guards against a loop in which showing a value writes it back. The listener counts host changes
// and gestures, the undo manager shows new steps, and an open text entry must outlive the ticks.
TEST_F (EditorControls, RefreshingWritesNothingAndDisturbsNoTextEntry)
{
    // Twenty parameters changed behind the editor's back.
    const std::pair<const char*, float> globals[] = {
        { "output", -3.0f }, { "gainScale", 0.5f }, { "bypass", 1.0f }, { "invert", 1.0f }, { "autoGain", 1.0f },
        { "outputPan", 0.25f }, { "outputPanMode", 1.0f }, { "saturation", 1.0f }, { "saturationDrive", 6.0f },
        { "dspModel", 1.0f },
    };
    for (const auto& [id, v] : globals)
        set (id, v);
    const std::pair<const char*, float> band[] = {
        { "frequency", 3000.0f }, { "gain", 5.0f }, { "q", 3.0f }, { "shape", 2.0f }, { "dynamic", 1.0f },
        { "threshold", -30.0f }, { "range", 8.0f }, { "attack", 20.0f }, { "release", 300.0f }, { "slope", 15.0f },
    };
    for (const auto& [key, v] : band)
        setBand (0, key, v);
    // Settles the twenty changes into the parameter tree and starts a new undo step, so the counts
    // taken afterwards belong to the refresh alone.
    processor->syncParameterTree();
    processor->undoManager.beginNewTransaction();
    const int stepsBefore = processor->undoManager.getUndoDescriptions().size();

    HostListener host;
    processor->addListener (&host);
    tick();
    // Opens the knob's text entry as a click on the value would. The entry belongs to the slider's
    // label and exists only while editing, so it has to be looked up among the children.
    editor->frequencyKnob.showTextBox();
    juce::TextEditor* entry = nullptr;
    for (auto* child : editor->frequencyKnob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            entry = label->getCurrentTextEditor();
    ASSERT_NE (entry, nullptr);
    // A SafePointer turns null when its component is deleted, which lets the test notice a closed
    // entry without touching freed memory.
    juce::Component::SafePointer<juce::TextEditor> alive (entry);
    tick (5);
    ASSERT_NE (alive, nullptr) << "a refresh closed the knob's text entry";
    // Synced once more before counting, since a value written by the refresh could otherwise still
    // be waiting outside the undo history.
    processor->syncParameterTree();
    processor->removeListener (&host);

    EXPECT_EQ (host.changes, 0);
    EXPECT_EQ (host.begun, 0);
    EXPECT_EQ (processor->undoManager.getNumActionsInCurrentTransaction(), 0);
    EXPECT_EQ (processor->undoManager.getUndoDescriptions().size(), stepsBefore);
    // Shows that the ticks did refresh the knob; without this, an editor that ignored the changes
    // would pass too.
    EXPECT_DOUBLE_EQ (editor->frequencyKnob.getValue(), 3000.0);

    // A text entry opened on a knob survives the ticks.
    entry->setText ("12", false);
    // The half-typed 12 differs from the knob's 3000 and hasn't been confirmed, so a refresh that
    // rewrote the text box would wipe it.
    tick (3);
    EXPECT_EQ (entry->getText(), "12");
}

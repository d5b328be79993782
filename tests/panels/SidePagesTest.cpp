/*
 * Drives the compressor and smoothing pages through their own handlers and accessors, with no
 * display and no running message loop. Each fixture builds a new processor and then a page that
 * refers to it, so a test acts on the page and reads the result back from the processor, or the
 * other way round. Work that a timer would do, such as refreshing the preset name or the meters,
 * happens only when a test calls it. Alerts are answered inside the call that raises them, so
 * their effects can be checked on the next line. The page has to be destroyed before its
 * processor.
 */
#include "panels/Alerts.h"
#include "panels/CompressorEditor.h"
#include "panels/PanelTestSupport.h"
#include "panels/SmoothingEditor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace harlune::test;

namespace
{
// Counts what a host would hear: value changes and gestures.
struct GestureCounter : juce::AudioProcessorListener
{
    int begun = 0, ended = 0;
    // This and the next callback are pure virtual in JUCE's listener and must be defined. Their
    // bodies stay empty because the tests compare only the gesture counts.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }
};

// Answers every alert with a chosen button and remembers what was asked.
struct AlertRecorder
{
    // The installed handler captures this, so the recorder must stay at one address and live for
    // as long as alerts can be raised.
    AlertRecorder()
    {
        cadra::ui::setAlertHandler ([this] (const cadra::ui::Alert& alert, std::function<void (int)> done)
        {
            // Stored before the answer is given, because the answer may set off further work, and
            // asked then keeps the order in which the questions came.
            asked.push_back (alert);
            // An alert may come without a callback, and calling an empty std::function would
            // throw.
            if (done)
                done (answer);
        });
    }
    // An empty handler replaces the lambda, which would otherwise keep a pointer to a destroyed
    // recorder into later tests.
    ~AlertRecorder() { cadra::ui::setAlertHandler ({}); }

    std::vector<cadra::ui::Alert> asked;
    // Read when an alert arrives, so a test can change it between two calls. In these tests 1
    // stands for the first button (OK or Apply) and 0 for Cancel.
    int answer = 1;
};

class CompressorPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // TemporaryFile only picks an unused path. The directory is created at that path, so every
        // file a test writes stays inside it.
        directory = directoryHolder.getFile();
        ASSERT_TRUE (directory.createDirectory());
        processor = std::make_unique<CadraProcessor>();
        page = std::make_unique<CompressorContent> (*processor);
    }

    void TearDown() override
    {
        // The page was built on a reference to the processor and still reaches it while closing,
        // for instance to end a learn, so it goes first.
        page.reset();
        processor.reset();
        // Must run before directoryHolder is destroyed: that destructor deletes its path as a
        // single file, which fails on a directory that still has files in it.
        directory.deleteRecursively();
    }

    // The down position matters only for drags, which pass the point where the press began. A
    // plain press or move leaves it at the origin.
    juce::MouseEvent at (float x, float y, juce::Point<float> down = {}) { return mouseEventOn (*page, { x, y }, leftButton, down); }

    // Values come in the order of the id list, so two snapshots can be compared element by element
    // to show that no compressor setting moved.
    std::vector<float> compressorValues() const
    {
        std::vector<float> v;
        for (const auto& id : CadraProcessor::compressorParameterIds())
            v.push_back (processor->value (id));
        return v;
    }

    juce::TemporaryFile directoryHolder;
    juce::File directory;
    // Declared before the page so that, even without TearDown, reverse destruction order would
    // remove the page first.
    std::unique_ptr<CadraProcessor> processor;
    std::unique_ptr<CompressorContent> page;
};

TEST_F (CompressorPage, ControlsCaptionsAndLayoutAtTheWindowSize)
{
    // The fixture never sets a size, so these numbers are the ones the page gives itself.
    EXPECT_EQ (page->getWidth(), 840);
    EXPECT_EQ (page->getHeight(), 420);
    EXPECT_EQ (page->presetBarButton().getButtonText(), "Current settings");
    EXPECT_EQ (page->presetBarButton().getName(), "Compressor preset");
    EXPECT_EQ (page->presetLoadButton().getName(), "Load compressor preset");
    EXPECT_EQ (page->presetSaveButton().getName(), "Save compressor preset");
    EXPECT_EQ (page->presetLoadButton().getTooltip(), "Browse or search for compressor-only presets or import Torvik Comp settings.");
    EXPECT_EQ (page->presetSaveButton().getTooltip(), "Save only the compressor settings to a file in any location.");
    EXPECT_EQ (page->presetBarButton().getTooltip(),
               "Current settings. Click to browse compressor presets. EQ and analyzer settings stay unchanged.");
    // The bar is centred in the 840 pixel page (320 + 100 = 420), with a 4 pixel gap to the button
    // on either side: 266 + 50 + 4 = 320 and 320 + 200 + 4 = 524.
    EXPECT_EQ (page->presetBarButton().getBounds(), juce::Rectangle<int> (320, 8, 200, 24));
    EXPECT_EQ (page->presetLoadButton().getBounds(), juce::Rectangle<int> (266, 8, 50, 24));
    EXPECT_EQ (page->presetSaveButton().getBounds(), juce::Rectangle<int> (524, 8, 50, 24));
    EXPECT_EQ (page->masterButton().getBounds(), juce::Rectangle<int> (766, 8, 54, 24));
    EXPECT_EQ (page->masterButton().getButtonText(), "On");
    EXPECT_EQ (page->freqDisplayBounds(), juce::Rectangle<int> (20, 40, 766, 72));

    const char* bandNames[] { "Low", "Low Mid", "High Mid", "High" };
    const char* knobNames[] { "Thresh", "Ratio", "Attack", "Release", "Knee", "Makeup" };
    for (int band = 0; band < 4; ++band)
    {
        EXPECT_EQ (page->bandLabel (band).getText(), bandNames[band]);
        EXPECT_EQ (page->bandLabel (band).getX(), 20 + 200 * band);
        EXPECT_EQ (page->bandButton (band).getBounds(), juce::Rectangle<int> (98 + 200 * band, 142, 44, 20));
        EXPECT_TRUE (page->bandButton (band).getClickingTogglesState());

        for (int field = 0; field < 6; ++field)
        {
            auto& knob = page->knob (band, field);
            // Knob ids are stored band by band, six to a band: band 2, field 1 is entry 13.
            const auto id = CompressorContent::kKnobIds[band * 6 + field];
            const auto* parameter = processor->parameters.getParameter (id);
            ASSERT_NE (parameter, nullptr) << id;
            const auto& range = processor->parameters.getParameterRange (id);
            EXPECT_DOUBLE_EQ (knob.getMinimum(), range.start) << id;
            EXPECT_DOUBLE_EQ (knob.getMaximum(), range.end) << id;
            EXPECT_DOUBLE_EQ (knob.getValue(), processor->value (id)) << id;
            EXPECT_EQ (page->knobLabel (band, field).getText(), knobNames[field]);
            // Two rows of three knobs, 66 pixels apart, inset 2 pixels from the band's left edge.
            // Band 1, field 4 gives 20 + 200 + 2 + 66 = 288 in the lower row at y 250, with its
            // caption directly below at 250 + 70 = 320.
            const int x = 20 + 200 * band + 2 + (field % 3) * 66;
            EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (x, field < 3 ? 166 : 250, 62, 70)) << id;
            EXPECT_EQ (page->knobLabel (band, field).getBounds(), juce::Rectangle<int> (x, field < 3 ? 236 : 320, 62, 12));
        }
    }

    // Below 1000 the text is whole hertz, above it kilohertz with two decimals. 999.4 checks that
    // a value just under the switch stays in hertz.
    EXPECT_EQ (CompressorContent::frequencyText (200.0), "200 Hz");
    EXPECT_EQ (CompressorContent::frequencyText (999.4), "999 Hz");
    EXPECT_EQ (CompressorContent::frequencyText (2000.0), "2.00 kHz");
    EXPECT_EQ (CompressorContent::frequencyText (18000.0), "18.00 kHz");
}

TEST_F (CompressorPage, EveryControlButThePresetBarIsLearnable)
{
    // Ids and controls are matched by index, so both lists must keep the same order: master, the
    // four band switches, then the knobs band by band. A control added to one list needs its
    // partner at the same place in the other.
    juce::StringArray ids { "compression" };
    for (int band = 1; band <= 4; ++band)
        ids.add ("compBand" + juce::String (band) + "_enabled");
    ids.addArray (CompressorContent::kKnobIds);

    std::vector<juce::Component*> controls { &page->masterButton() };
    for (int band = 0; band < 4; ++band)
        controls.push_back (&page->bandButton (band));
    for (int band = 0; band < 4; ++band)
        for (int field = 0; field < 6; ++field)
            controls.push_back (&page->knob (band, field));

    for (int i = 0; i < ids.size(); ++i)
    {
        // Each learn is started while the previous one is still armed, so this also checks that a
        // new learn replaces the old one and that the outline follows within the same call.
        ASSERT_TRUE (processor->beginMidiLearn (ids[i])) << ids[i];
        EXPECT_EQ (page->outline().armedComponent(), controls[(size_t) i]) << ids[i];
    }
    processor->cancelMidiLearn();
}

TEST_F (CompressorPage, ACrossoverDragIsOneUndoStepWithOneGesture)
{
    GestureCounter host;
    processor->addListener (&host);
    // Starts from an empty history, so that the later canUndo checks count only what the drag
    // added.
    processor->undoManager.clearUndoHistory();
    const auto before = processor->value ("compCross2");
    const auto x = page->freqToX (before);

    // 9 pixels from every line: no drag, nothing written.
    page->mouseDown (at (x + 9.0f, 60.0f));
    // -1 means no line is held. Otherwise the index counts from zero, so 1 is the line of
    // compCross2.
    EXPECT_EQ (page->crossoverBeingDragged(), -1);
    EXPECT_EQ (host.begun, 0);

    // Eight pixels is the last distance that still grabs a line; the press at nine above missed.
    page->mouseDown (at (x + 8.0f, 60.0f));
    EXPECT_EQ (page->crossoverBeingDragged(), 1);
    // x = 0 lies left of the display, which starts at 20, and 900 lies beyond the 840 pixel page.
    // Both must clamp to the ends of the range, 20 Hz and 18 kHz, instead of running past them.
    page->mouseDrag (at (0.0f, 60.0f, { x, 60.0f }));
    EXPECT_FLOAT_EQ (processor->value ("compCross2"), 20.0f);
    page->mouseDrag (at (900.0f, 60.0f, { x, 60.0f }));
    EXPECT_FLOAT_EQ (processor->value ("compCross2"), 18000.0f);
    page->mouseUp (at (900.0f, 60.0f, { x, 60.0f }));
    EXPECT_EQ (page->crossoverBeingDragged(), -1);
    // Two drag steps still make one begin and one end: the gesture spans press to release, and the
    // press that missed adds none.
    EXPECT_EQ (host.begun, 1);
    EXPECT_EQ (host.ended, 1);

    // Parameter changes normally reach the value tree, and with it the undo manager, on a timer,
    // and no message loop runs here. The sync therefore has to come before the undo check.
    processor->syncParameterTree();
    ASSERT_TRUE (processor->undoManager.canUndo());
    processor->undoManager.undo();
    EXPECT_FLOAT_EQ (processor->value ("compCross2"), before);
    // Nothing is left after one undo, so both drag steps were joined into a single transaction.
    EXPECT_FALSE (processor->undoManager.canUndo());
    // The listener is a local while the processor lives until TearDown, so it must be removed
    // before it goes out of scope.
    processor->removeListener (&host);
}

TEST_F (CompressorPage, HoverShowsTheFrequencyAndTheDragHint)
{
    const auto x = page->freqToX (processor->value ("compCross1"));
    // Three pixels off is within grabbing distance, so the text shows the line's own frequency and
    // not the one under the pointer.
    page->mouseMove (at (x + 3.0f, 70.0f));
    EXPECT_EQ (page->status(), CompressorContent::frequencyText (processor->value ("compCross1")) + "  (drag to adjust)");
    page->mouseMove (at (page->freqToX (1000.0), 70.0f));
    EXPECT_EQ (page->status(), "1.00 kHz");
    // y = 300 is below the display, which ends at 40 + 72 = 112, so the status has to clear.
    page->mouseMove (at (400.0f, 300.0f));
    EXPECT_TRUE (page->status().isEmpty());
}

TEST_F (CompressorPage, PresetNameCarriesAStarWhileTheValuesDifferFromTheRememberedOnes)
{
    AlertRecorder alerts;
    // Hands over a chooser's result directly, without opening a dialog. The first argument is true
    // for saving and false for loading.
    page->completeChooser (true, directory.getChildFile ("settings.txt"));
    EXPECT_TRUE (directory.getChildFile ("settings.cadracomp").existsAsFile());
    EXPECT_FALSE (directory.getChildFile ("settings.txt").exists());
    EXPECT_EQ (page->presetBarButton().getButtonText(), "settings");
    EXPECT_TRUE (alerts.asked.empty());

    const auto ratio = processor->value ("compBand2_ratio");
    processor->setValue ("compBand2_ratio", ratio + 1.0f, true);
    page->updatePresetName();
    EXPECT_EQ (page->presetBarButton().getButtonText(), "settings *");
    EXPECT_TRUE (page->presetBarButton().getTooltip().startsWith ("settings (modified). Click"));

    // Putting the old value back removes the star: the name depends on comparing values, not on a
    // flag set by any edit.
    processor->setValue ("compBand2_ratio", ratio, true);
    page->updatePresetName();
    EXPECT_EQ (page->presetBarButton().getButtonText(), "settings");

    // Steady ticks of the page's own timer write nothing and allocate nothing.
    processor->setValue ("compBand2_ratio", ratio + 1.0f, true);
    // The change of text happens here, outside the counted block, because building the new caption
    // may allocate. The loop then measures only ticks at which nothing changes.
    page->updatePresetName();
    {
        AllocationCounter counter;
        for (int tick = 0; tick < 30; ++tick)
        {
            page->updateGrMeters();
            page->updatePresetName();
        }
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_EQ (page->presetBarButton().getButtonText(), "settings *");

    // 200 letters plus a tab and a b are cut to the first 128 characters. The second name shows
    // line breaks and tabs turning into single spaces.
    page->rememberPreset (juce::String::repeatedString ("a", 200) + "\tb");
    EXPECT_EQ (page->shownPresetName(), juce::String::repeatedString ("a", 128));
    page->rememberPreset ("two\nlines\ttab");
    EXPECT_EQ (page->shownPresetName(), "two lines tab");
}

TEST_F (CompressorPage, ForcedExtensionAsksBeforeReplacingAnotherFile)
{
    AlertRecorder alerts;
    const auto existing = directory.getChildFile ("mix.cadracomp");
    ASSERT_TRUE (existing.replaceWithText ("keep me"));

    alerts.answer = 0; // Cancel
    // The typed name mix.txt becomes mix.cadracomp, a file the user did not pick and which already
    // exists, hence the question.
    page->completeChooser (true, directory.getChildFile ("mix.txt"));
    ASSERT_EQ (alerts.asked.size(), 1u);
    EXPECT_EQ (alerts.asked[0].icon, juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ (alerts.asked[0].buttons, juce::StringArray ({ "OK", "Cancel" }));
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_EQ (page->shownPresetName(), "Current settings");
    EXPECT_FALSE (page->isChooserOpen());

    alerts.answer = 1; // OK
    page->completeChooser (true, directory.getChildFile ("mix.txt"));
    EXPECT_EQ (alerts.asked.size(), 2u);
    EXPECT_NE (existing.loadFileAsString(), "keep me");
    EXPECT_EQ (page->shownPresetName(), "mix");

    // The name the user typed: the chooser already asked, no second question.
    page->completeChooser (true, existing);
    EXPECT_EQ (alerts.asked.size(), 2u);
}

TEST_F (CompressorPage, RefusedFilesChangeNothingAndSayWhy)
{
    AlertRecorder alerts;
    const auto before = compressorValues();
    const auto bad = directory.getChildFile ("broken.cadracomp");
    // Well-formed XML with the expected root but no settings, so the refusal comes from the
    // content and not from the parser.
    ASSERT_TRUE (bad.replaceWithText ("<CadraCompressorPreset/>"));
    page->completeChooser (false, bad);
    ASSERT_EQ (alerts.asked.size(), 1u);
    EXPECT_EQ (alerts.asked[0].title, "Compressor preset could not be loaded");
    EXPECT_EQ (alerts.asked[0].message, "Choose a valid compressor-only preset. Current settings are unchanged.");

    // The upper-case extension must still lead to the Torvik import, which shows in the second
    // alert's title.
    const auto torvik = directory.getChildFile ("broken.TORVIKCOMPRESET");
    ASSERT_TRUE (torvik.replaceWithText ("<TorvikCompPreset version=\"1\"/>"));
    page->completeChooser (false, torvik);
    ASSERT_EQ (alerts.asked.size(), 2u);
    EXPECT_EQ (alerts.asked[1].title, "Torvik Comp preset could not be imported");
    EXPECT_EQ (alerts.asked[1].message, "Choose a supported Torvik Comp preset. Current settings are unchanged.");

    EXPECT_EQ (compressorValues(), before);
    EXPECT_EQ (page->shownPresetName(), "Current settings");
    EXPECT_FALSE (page->isChooserOpen());

    // Cancelled chooser.
    page->completeChooser (false, juce::File());
    EXPECT_EQ (alerts.asked.size(), 2u);
}

TEST_F (CompressorPage, TorvikImportAsksThenAppliesToTheFourBands)
{
    AlertRecorder alerts;
    const auto file = directory.getChildFile ("Punchy.torvikcompreset");
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TorvikCompPreset version=\"1\" threshold_db=\"-20\" "
                                       "ratio=\"4\" knee_db=\"6\" range_db=\"0.5\" attack_ms=\"10\" release_ms=\"100\" "
                                       "hold_ms=\"0.5\" wet_db=\"0.5\" dry_db=\"0.5\"/>\n"));
    const auto expected = processor->convertTorvikCompressorPreset (file);
    ASSERT_TRUE (expected.ok);

    alerts.answer = 0;
    // Taken after the conversion above, so the comparison covers only the cancelled import.
    const auto before = compressorValues();
    page->completeChooser (false, file);
    ASSERT_EQ (alerts.asked.size(), 1u);
    EXPECT_EQ (alerts.asked[0].title, "Import Torvik Comp settings");
    EXPECT_EQ (alerts.asked[0].message, expected.summary);
    EXPECT_EQ (alerts.asked[0].buttons, juce::StringArray ({ "Apply to four bands", "Cancel" }));
    EXPECT_EQ (compressorValues(), before);

    alerts.answer = 1;
    page->completeChooser (false, file);
    // The file holds one set of values. Checking a threshold in band 3 and a ratio in band 1 shows
    // that it is spread over different bands.
    EXPECT_FLOAT_EQ (processor->value ("compBand3_threshold"), -20.0f);
    EXPECT_FLOAT_EQ (processor->value ("compBand1_ratio"), 4.0f);
    EXPECT_EQ (page->shownPresetName(), "Torvik: Punchy");
    EXPECT_FALSE (page->isChooserOpen());
}

TEST_F (CompressorPage, EscapeCancelsAnArmedLearnAndIsOtherwiseLeftToTheWindow)
{
    const juce::KeyPress escape (juce::KeyPress::escapeKey);
    // Returning false leaves the key unconsumed, so a parent can act on it.
    EXPECT_FALSE (page->keyPressed (escape));
    ASSERT_TRUE (processor->beginMidiLearn ("compBand1_knee"));
    // Escape with a modifier is a different key press and must leave the learn armed.
    EXPECT_FALSE (page->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (processor->midiLearnArmed());
    EXPECT_TRUE (page->keyPressed (escape));
    EXPECT_FALSE (processor->midiLearnArmed());
}

TEST_F (CompressorPage, GainReductionBarsFollowTheEngineAndComeToRest)
{
    processor->setValue ("compression", 1.0f, false);
    for (int band = 1; band <= 4; ++band)
        processor->setValue ("compBand" + juce::String (band) + "_threshold", -50.0f, false);
    // The rate and block size are set before prepareToPlay, as a host does it, so code that asks
    // the processor for them sees the same values.
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);
    // 200 blocks of 512 samples are about 2.1 seconds at 48 kHz. Noise up to 0.8 lies far above
    // the -50 dB thresholds, and the fixed seed makes each run the same.
    for (int block = 0; block < 200; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, random.nextFloat() * 1.6f - 0.8f);
        processor->processBlock (buffer, midi);
    }

    // No block is processed after this, so the reading stays a fixed target for the meter.
    const auto reading = processor->compressor.gainReductionDb (0);
    ASSERT_LT (reading, -1.0f);
    page->updateGrMeters();
    // The bar starts at 0 and each tick covers 14 % of the remaining distance: a reading of -10 dB
    // shows -1.4 dB after the first tick.
    EXPECT_NEAR (page->shownGainReductionDb (0), reading * 0.14f, 1e-4f);
    // The distance left shrinks by a factor of 0.86 per tick. From 20 dB away it falls below 0.01
    // / 0.14, about 0.07 dB, after some 38 ticks, so 300 leave ample room.
    for (int tick = 0; tick < 300; ++tick)
        page->updateGrMeters();
    // Steps below 0.01 dB are not taken: the bar rests within 0.01 / 0.14 dB of its target.
    EXPECT_NEAR (page->shownGainReductionDb (0), reading, 0.01f / 0.14f + 1e-4f);
    processor->releaseResources();
}

//==============================================================================
class SmoothingPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<CadraProcessor>();
        page = std::make_unique<SmoothingContent> (*processor);
        // The test sets the size itself, and the expected bounds below are worked out from 520 by
        // 330.
        page->setSize (520, 330);
    }

    void TearDown() override
    {
        page.reset();
        processor.reset();
    }

    std::unique_ptr<CadraProcessor> processor;
    std::unique_ptr<SmoothingContent> page;
};

TEST_F (SmoothingPage, ControlsTableAndLayout)
{
    struct Row
    {
        const char *name, *caption, *componentId, *parameterId;
        double value;
        const char* text;
        int y;
    };
    // Rows are 43 pixels high and follow each other without a gap: 86, 129, 172, 215, 258. The
    // text column is the display of the given value, whatever the slider holds at the time.
    const Row rows[] {
        { "Smoothing depth", "depth", "smoothing.depth", "smoothingDepth", 50.0, "50.0 %", 86 },
        { "Smoothing sensitivity", "sensitivity", "smoothing.sensitivity", "smoothingSensitivity", -3.0, "-3.0 dB", 129 },
        { "Smoothing sharpness", "sharpness", "smoothing.sharpness", "smoothingSharpness", 1.5, "1.50", 172 },
        { "Smoothing attack", "attack", "smoothing.attack", "smoothingAttack", 5.0, "5.0 ms", 215 },
        { "Smoothing release", "release", "smoothing.release", "smoothingRelease", 80.0, "80 ms", 258 },
    };

    EXPECT_EQ (page->title().getText(), "Harlune - Musical Smoothing");
    EXPECT_EQ (page->title().getBounds(), juce::Rectangle<int> (28, 20, 464, 30));
    EXPECT_EQ (page->enableToggle().getBounds(), juce::Rectangle<int> (28, 50, 464, 32));
    EXPECT_EQ (page->enableToggle().getComponentID(), "smoothing");
    EXPECT_EQ (page->enableToggle().getName(), "Musical Smoothing enabled");
    EXPECT_EQ (page->enableToggle().getButtonText(), "Enable Musical Smoothing");
    EXPECT_EQ (page->enableToggle().getTooltip(), "Enable the existing eight-band resonance smoothing processor.");

    for (int i = 0; i < 5; ++i)
    {
        const auto& row = rows[i];
        auto& slider = page->slider (i);
        EXPECT_EQ (slider.getName(), row.name);
        EXPECT_EQ (page->sliderLabel (i).getText(), row.caption);
        EXPECT_EQ (slider.getComponentID(), row.componentId);
        EXPECT_EQ (slider.getTooltip(), juce::String (row.name) + ". Drag, use the arrow keys, or enter a value.");
        EXPECT_EQ (slider.getTextFromValue (row.value), row.text) << row.name;
        EXPECT_EQ (page->sliderLabel (i).getBounds(), juce::Rectangle<int> (28, row.y, 110, 43));
        // The label's 110 pixels and the slider's 354 fill the 464 left between side margins of
        // 28, so the slider starts at 28 + 110 = 138.
        EXPECT_EQ (slider.getBounds(), juce::Rectangle<int> (138, row.y, 354, 43));

        ASSERT_TRUE (processor->beginMidiLearn (row.parameterId));
        EXPECT_EQ (page->outline().armedComponent(), &slider);
    }
    processor->cancelMidiLearn();

    // A short page gives its last rows less height or none.
    page->setSize (520, 200);
    // The rows end 20 pixels above the bottom edge. At height 200 that is 180, so the row starting
    // at 172 keeps 8 pixels and the last one gets none.
    EXPECT_EQ (page->slider (2).getHeight(), 8);
    EXPECT_EQ (page->slider (4).getHeight(), 0);
}

TEST_F (SmoothingPage, ControlsWriteTheirParametersAndEscapeCancelsALearn)
{
    // The synchronous notification runs the listeners before setValue returns. An asynchronous one
    // would wait for a message loop, and the parameter would still hold its old value at the
    // check.
    page->slider (0).setValue (75.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->value ("smoothingDepth"), 75.0f);
    page->enableToggle().setToggleState (true, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->value ("smoothing"), 1.0f);

    EXPECT_FALSE (page->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (processor->beginMidiLearn ("smoothing"));
    EXPECT_EQ (page->outline().armedComponent(), &page->enableToggle());
    EXPECT_TRUE (page->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (processor->midiLearnArmed());
}

TEST (SidePages, ClosingAPageFinishesALearnArmedOnItsOwnControls)
{
    CadraProcessor processor;
    {
        // The inner scope destroys the page while the processor lives on, so the check after it
        // sees what closing the page did.
        SmoothingContent page (processor);
        ASSERT_TRUE (processor.beginMidiLearn ("smoothingRelease"));
    }
    EXPECT_FALSE (processor.midiLearnArmed());

    // Not one of the compressor page's controls, so opening and closing that page must leave this
    // learn alone.
    ASSERT_TRUE (processor.beginMidiLearn ("output"));
    {
        CompressorContent page (processor);
    }
    // A learn armed for another window's control continues.
    EXPECT_TRUE (processor.midiLearnArmed());
    processor.cancelMidiLearn();
}
} // namespace

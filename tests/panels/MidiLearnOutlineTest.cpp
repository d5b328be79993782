/*
 * Runs a real processor beside a small window of learnable controls and checks the MIDI learn
 * menus as flat text, the effect of their choices on the processor, and the outline as pixels of
 * an image painted in memory. A learn takes three steps in a fixed order: beginMidiLearn arms a
 * parameter id, processBlock meets a controller message, and flushMidiUpdates completes the
 * assignment. The tests stop between these steps to see what a cancelled learn, a changed
 * selection or a closed window leaves behind. The window's outline is built on the processor, so
 * the window has to be destroyed first.
 */
#include "panels/MidiLearnOutline.h"
#include "panels/PanelTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace harlune::test;
using namespace cadra::midiui;

namespace
{
const juce::Colour outlineRed (0xffff2b2b);
const juce::Colour background (0xff000000);

// A window with learnable controls and its outline as the last member, as every owner keeps it.
struct LearnWindow : juce::Component
{
    explicit LearnWindow (CadraProcessor& p)
    {
        for (auto* c : std::initializer_list<juce::Component*> { &knob, &button, &section })
            addAndMakeVisible (c);
        // The combo box is a grandchild of the window, so hiding the section hides it without
        // touching its own visible flag, and its position has to be converted to window
        // coordinates.
        section.addAndMakeVisible (shape);

        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.setBounds (20, 20, 60, 60);
        button.setBounds (120, 30, 80, 24);
        section.setBounds (20, 120, 260, 60);
        shape.setBounds (40, 20, 120, 24); // at (60, 140) in the window
        setSize (300, 200);

        // Each control is attached with a callback that returns its id rather than with a fixed
        // string. The callback for the shape box captures this, so the window must stay at one
        // address while the outline lives.
        outline = std::make_unique<MidiLearnOutline> (p, *this);
        outline->attach (knob, [] { return juce::String ("output"); });
        outline->attach (button, [] { return juce::String ("invert"); });
        // Follows the selected band at every call.
        outline->attach (shape, [this] { return CadraProcessor::bandId (selectedBand, "shape"); });
    }

    // Opaque black makes a translucent ring's pixel equal to its colour times its alpha, which the
    // pulse check relies on.
    void paint (juce::Graphics& g) override { g.fillAll (background); }
    // The rings lie outside the controls' bounds, so the window draws them itself, after its
    // children.
    void paintOverChildren (juce::Graphics& g) override { outline->paint (g); }

    juce::Image snapshot()
    {
        juce::Image image (juce::Image::ARGB, getWidth(), getHeight(), true);
        juce::Graphics g (image);
        paintEntireComponent (g, false);
        return image;
    }

    // Whether the opaque inner ring is drawn along the top edge of a control.
    bool outlined (const juce::Image& image, juce::Component& control)
    {
        // For the knob at (20, 20) and 60 px wide this samples (50, 17). Exact equality works only
        // because this ring is opaque; the pulsing one further out needs a range.
        const auto area = getLocalArea (&control, control.getLocalBounds());
        return image.getPixelAt (area.getCentreX(), area.getY() - 3) == outlineRed;
    }

    int selectedBand = 0;
    CadraLearnable<CadraPrecisionSlider> knob;
    CadraLearnable<juce::TextButton> button { "Invert" };
    juce::Component section;
    CadraLearnable<juce::ComboBox> shape;
    // Declared last and therefore destroyed first, while the controls attached to it still exist.
    std::unique_ptr<MidiLearnOutline> outline;
};

class MidiLearnUi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One test calls SetUp again for each of its cases. Without this reset, assigning p would
        // destroy the old processor under a window that still uses it.
        window.reset();
        p = std::make_unique<CadraProcessor>();
        p->setRateAndBufferSizeDetails (48000.0, 512);
        p->prepareToPlay (48000.0, 512);
        window = std::make_unique<LearnWindow> (*p);
    }

    // The window goes while p is alive; the member order below would give the same sequence.
    void TearDown() override { window.reset(); }

    // A controller message reaches the audio callback.
    void controller (int channel, int number)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, number, 64), 0);
        // Silent, and as long as the 512 samples passed to prepareToPlay.
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        p->processBlock (block, midi);
    }

    // The processor's own tick completes a caught learn.
    void processorTick() { p->flushMidiUpdates(); }

    void learn (const juce::String& id, int channel, int number)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which would go on without
        // the assignment.
        ASSERT_TRUE (p->beginMidiLearn (id));
        controller (channel, number);
        processorTick();
    }

    std::unique_ptr<CadraProcessor> p;
    std::unique_ptr<LearnWindow> window;
};

// Flattens a menu to one line so that a test can compare order, ids and states at once. An entry
// with id 1, text "Forget" and no flags becomes "1 Forget"; a submenu follows its parent in
// braces, built by the same function.
juce::String describe (const std::vector<MenuEntry>& entries)
{
    juce::StringArray lines;
    for (const auto& e : entries)
    {
        if (e.separator)
        {
            lines.add ("---");
            continue;
        }
        juce::String line = juce::String (e.id) + " " + e.text + (e.enabled ? "" : " [disabled]") + (e.ticked ? " [ticked]" : "");
        if (! e.subMenu.empty())
            line << " {" << describe (e.subMenu) << "}";
        lines.add (line);
    }
    return lines.joinIntoString (" | ");
}
} // namespace

//==============================================================================
TEST_F (MidiLearnUi, TheLearnMenuOffersWhatTheControlsStateAllows)
{
    p->clearMidiAssignments();
    EXPECT_EQ (describe (entriesOf (learnMenu (*p, "output"))),
               "1 MIDI Learn | --- | 4 Clear all MIDI assignments [disabled]");

    ASSERT_TRUE (p->beginMidiLearn ("output"));
    controller (1, 21);
    processorTick();
    EXPECT_EQ (describe (entriesOf (learnMenu (*p, "output"))),
               "1 MIDI Learn | 3 Forget MIDI (Ch 1 CC21) | --- | 4 Clear all MIDI assignments");
    // Another control without an assignment of its own.
    EXPECT_EQ (describe (entriesOf (learnMenu (*p, "invert"))),
               "1 MIDI Learn | --- | 4 Clear all MIDI assignments");

    // Arming a control that already has an assignment keeps it until a new controller arrives, so
    // Cancel and Forget are both offered.
    ASSERT_TRUE (p->beginMidiLearn ("output"));
    EXPECT_EQ (describe (entriesOf (learnMenu (*p, "output"))),
               "2 Cancel MIDI Learn | 3 Forget MIDI (Ch 1 CC21) | --- | 4 Clear all MIDI assignments");
    // Only the armed control's menu swaps Learn for Cancel.
    EXPECT_EQ (describe (entriesOf (learnMenu (*p, "invert"))),
               "1 MIDI Learn | --- | 4 Clear all MIDI assignments");
}

TEST_F (MidiLearnUi, TheAssignmentsMenuListsEveryAssignmentWithItsForgetItem)
{
    EXPECT_EQ (describe (entriesOf (assignmentsMenu (p->midiAssignments()))), "1 No MIDI assignments [disabled]");

    // Learned in the order channel 16, 2, 1 but expected as 1, 2, 16, so the list is sorted and
    // not in learning order. The Forget ids are positions in that list, counted from 1, and the
    // band's number does not appear in its text.
    learn ("smoothing", 16, 0);
    learn ("band7_q", 2, 5);
    learn ("output", 1, 21);
    EXPECT_EQ (describe (entriesOf (assignmentsMenu (p->midiAssignments()))),
               "0 Ch 1 CC21: Output {1 Forget} | 0 Ch 2 CC5: Q (selected band) {2 Forget} | "
               "0 Ch 16 CC0: Musical Smoothing {3 Forget} | --- | 10000 Clear all");
}

TEST_F (MidiLearnUi, ChoicesOfTheLearnMenuDriveTheProcessor)
{
    p->clearMidiAssignments();

    applyLearnMenuResult (*p, "output", learnItem);
    EXPECT_TRUE (p->midiLearnArmedFor ("output"));
    EXPECT_EQ (window->outline->armedComponent(), &window->knob);
    controller (3, 40);
    processorTick();
    EXPECT_FALSE (p->midiLearnArmed());
    EXPECT_EQ (p->midiAssignmentText ("output"), "Ch 3 CC40");

    applyLearnMenuResult (*p, "invert", learnItem);
    // Cancelled before any controller moves, so CC41 below must find nothing to assign.
    applyLearnMenuResult (*p, "invert", cancelLearnItem);
    controller (3, 41);
    processorTick();
    EXPECT_FALSE (p->midiLearnArmed());
    EXPECT_EQ (p->midiAssignmentText ("invert"), "");

    applyLearnMenuResult (*p, "invert", learnItem);
    controller (2, 5);
    processorTick();
    // Forgetting one control must leave the other's pair in place.
    applyLearnMenuResult (*p, "output", forgetItem);
    EXPECT_EQ (p->midiAssignmentText ("output"), "");
    EXPECT_EQ (p->midiAssignmentText ("invert"), "Ch 2 CC5");

    applyLearnMenuResult (*p, "invert", 0); // dismissed
    applyLearnMenuResult (*p, "invert", 99);
    EXPECT_EQ (p->midiAssignments().size(), 1u);
    applyLearnMenuResult (*p, "invert", clearAllItem);
    EXPECT_TRUE (p->midiAssignments().empty());

    // An id without a learn target arms nothing.
    applyLearnMenuResult (*p, "band1_slope", learnItem);
    EXPECT_FALSE (p->midiLearnArmed());
}

TEST_F (MidiLearnUi, TheAssignmentsMenuForgetsThePairTheUserSaw)
{
    learn ("output", 1, 21);
    // A copy, which keeps the list as the menu showed it while the processor's own list changes.
    const auto seen = p->midiAssignments();
    ASSERT_EQ (seen.size(), 1u);

    // While the menu is open a new assignment takes the first place.
    learn ("invert", 1, 3);
    // CC3 sorts before CC21, so position 1 now means a different pair in the live list than in the
    // copy.
    ASSERT_EQ (p->midiAssignments().front().cc, 3);

    // Result 1 is looked up in the copy, where it is output's CC21. Looked up in the live list it
    // would forget invert instead.
    applyAssignmentsMenuResult (*p, seen, 1);
    EXPECT_EQ (p->midiAssignmentText ("output"), "");
    EXPECT_EQ (p->midiAssignmentText ("invert"), "Ch 1 CC3");

    const auto count = p->midiAssignments().size();
    // With one entry seen, 2 is the first position past the end, and 9999 lies just below the
    // 10000 that the menu gives to Clear all.
    for (int outside : { 0, -1, (int) seen.size() + 1, 9999 })
        applyAssignmentsMenuResult (*p, seen, outside);
    EXPECT_EQ (p->midiAssignments().size(), count);

    applyAssignmentsMenuResult (*p, seen, clearAllAssignmentsItem);
    EXPECT_TRUE (p->midiAssignments().empty());
}

TEST_F (MidiLearnUi, AMenuChoiceAfterItsControlIsGoneOrADismissedMenuChangesNothing)
{
    p->clearMidiAssignments();
    auto control = std::make_unique<juce::Component>();
    auto choose = guardedResult (*control, [this] (int r) { applyLearnMenuResult (*p, "output", r); });

    choose (0);
    EXPECT_FALSE (p->midiLearnArmed());

    // The wrapped callback outlives its control here and has to notice the deletion before it
    // passes the result on.
    control.reset();
    choose (learnItem);
    EXPECT_FALSE (p->midiLearnArmed());

    // The same choice with a living control does arm, which shows that the deletion alone stopped
    // the previous one.
    auto live = std::make_unique<juce::Component>();
    guardedResult (*live, [this] (int r) { applyLearnMenuResult (*p, "output", r); }) (learnItem);
    EXPECT_TRUE (p->midiLearnArmedFor ("output"));
}

//==============================================================================
TEST_F (MidiLearnUi, TheOutlineFollowsTheArmedControl)
{
    auto& w = *window;
    // Called by hand so that the test need not wait for the timer.
    w.outline->timerCallback();
    auto image = w.snapshot();
    EXPECT_FALSE (w.outlined (image, w.knob));
    EXPECT_EQ (w.outline->armedComponent(), nullptr);

    applyLearnMenuResult (*p, "output", learnItem);
    w.outline->timerCallback();
    image = w.snapshot();
    EXPECT_TRUE (w.outlined (image, w.knob));
    EXPECT_FALSE (w.outlined (image, w.button));
    // The outer ring pulses between alpha 0.15 and 0.6 over the black window.
    const auto knobArea = w.getLocalArea (&w.knob, w.knob.getLocalBounds());
    // Over black, the red channel is 255 times alpha: 0.15 gives 38 and 0.6 gives 153. The limits
    // of 36 and 155 leave about two steps for rounding, whatever the phase of the pulse.
    const auto ring = image.getPixelAt (knobArea.getCentreX(), knobArea.getY() - 6);
    EXPECT_GE (ring.getRed(), 36);
    EXPECT_LE (ring.getRed(), 155);
    EXPECT_LT (ring.getGreen(), ring.getRed() / 4); // the outline's red

    // Arming another control moves the outline.
    applyLearnMenuResult (*p, "invert", learnItem);
    w.outline->timerCallback();
    image = w.snapshot();
    EXPECT_FALSE (w.outlined (image, w.knob));
    EXPECT_TRUE (w.outlined (image, w.button));

    // A band control's id follows the selected band.
    ASSERT_TRUE (p->beginMidiLearn (CadraProcessor::bandId (4, "shape")));
    EXPECT_EQ (w.outline->armedComponent(), &w.shape); // every band's field is one learn target
    w.selectedBand = 4;
    EXPECT_EQ (w.outline->armedComponent(), &w.shape);
    // No timer call comes between arming and this snapshot, so painting has to use the learn state
    // of the moment. The same holds after the cancel below.
    EXPECT_TRUE (w.outlined (w.snapshot(), w.shape));

    p->cancelMidiLearn();
    EXPECT_FALSE (w.outlined (w.snapshot(), w.shape));
}

TEST_F (MidiLearnUi, AHiddenArmedControlShowsNoOutlineAndStaysArmed)
{
    auto& w = *window;
    // The control whose outline is checked and the component that gets hidden are separate,
    // because a hidden parent must suppress the outline too.
    struct Case
    {
        const char* name;
        juce::String id;
        juce::Component* control;
        juce::Component* hidden;
    };
    const Case cases[] {
        { "hidden control", "output", &w.knob, &w.knob },
        { "hidden section", CadraProcessor::bandId (0, "shape"), &w.shape, &w.section },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (p->beginMidiLearn (c.id));
        c.hidden->setVisible (false);
        w.outline->timerCallback();
        EXPECT_FALSE (w.outlined (w.snapshot(), *c.control));
        EXPECT_TRUE (p->midiLearnArmedFor (c.id));

        c.hidden->setVisible (true);
        // The learn was never cancelled, so the outline returns without arming again.
        EXPECT_TRUE (w.outlined (w.snapshot(), *c.control));
    }

    // The whole window hidden (as a host hides the editor) keeps the learn too.
    w.setVisible (false);
    w.outline->timerCallback();
    EXPECT_TRUE (p->midiLearnArmed());
}

TEST_F (MidiLearnUi, ClosingAWindowFinishesOnlyALearnOfItsOwnControls)
{
    // The two closing paths, an explicit finishOwnLearn and the destruction of the window, must
    // leave the same result for the same starting state.
    struct Case
    {
        const char* name;
        const char* id;
        bool controllerMoved; // before the window closes
        bool closeByDestruction;
        bool staysArmed;
        const char* assignment; // after the close and a controller moved afterwards
    };
    const Case cases[] {
        { "own control, controller moved", "output", true, false, false, "Ch 5 CC50" },
        { "own control, nothing moved", "output", false, false, false, "" },
        { "own control, window destroyed", "invert", false, true, false, "" },
        { "own control moved, window destroyed", "invert", true, true, false, "Ch 5 CC50" },
        { "another window's control", "smoothing", false, false, true, "Ch 6 CC60" },
        { "another window's control, window destroyed", "smoothing", false, true, true, "Ch 6 CC60" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp(); // a fresh processor and window per case
        ASSERT_TRUE (p->beginMidiLearn (c.id));
        // The processor's tick is left out on purpose: the controller is caught but not yet
        // assigned when the window closes, and closing has to complete it.
        if (c.controllerMoved)
            controller (5, 50); // caught by the audio callback, completed by the processor's tick

        if (c.closeByDestruction)
            window.reset();
        else
            window->outline->finishOwnLearn();

        EXPECT_EQ (p->midiLearnArmedFor (c.id), c.staysArmed);
        // A second controller shows whether anything was still listening. A finished learn keeps
        // CC50 or stays empty, while the one for "smoothing", which this window does not own,
        // takes CC60.
        controller (6, 60);
        processorTick();
        EXPECT_EQ (p->midiAssignmentText (c.id), c.assignment);
        EXPECT_FALSE (p->midiLearnArmed());
    }
}

//==============================================================================
TEST_F (MidiLearnUi, OnScreenARightClickOpensTheLearnMenuAndDismissingItChangesNothing)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    auto& w = *window;
    w.addToDesktop (0);
    w.setVisible (true);
    ScreenMouse mouse (w);

    mouse.click (w.button, { 10.0f, 10.0f }, rightButton);
    EXPECT_FALSE (w.button.getToggleState());
    // Returns true only if a menu was open, so this also proves that the right click opened one.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_FALSE (p->midiLearnArmed());

    showAssignmentsMenu (*p, w.button);
    // Counted while the menu is open, so the comparison covers just the dismissal.
    const auto assignments = p->midiAssignments().size();
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_EQ (p->midiAssignments().size(), assignments);
    w.removeFromDesktop();
}

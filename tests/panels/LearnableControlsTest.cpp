/*
 * Checks how control wrappers with a hook for popup clicks, and sliders with a Shift fine drag,
 * react to the mouse. The on-screen tests put a control in a desktop window of its own, send it
 * gestures through ScreenMouse and compare a text snapshot of its state before and after; they
 * skip when there is no display. The plain JUCE control serves as the baseline for the wrapped
 * one. The other tests call the mouse handlers directly with events built by mouseEventOn, so they
 * need no window. The last test records the areas a slider asks to have repainted.
 */
#include "panels/LearnableControls.h"
#include "panels/PanelTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

using namespace harlune::test;

namespace
{
//==============================================================================
// Popup-menu clicks through JUCE's real mouse dispatch, on a window on the desktop.

enum class Kind { slider, combo, button };
enum class Spot { control, valueBox };
// The plain variant is JUCE's own class and gives the reference behaviour; emptyHook is the
// wrapper with no function assigned; hooked counts its runs in the window's hookRuns.
enum class Variant { hooked, emptyHook, plain };

// One control of a kind in one of three variants, in a window of its own.
struct ControlWindow : juce::Component
{
    // Builds the control, then configures it through casts to the JUCE base class, so all three
    // variants of a kind get exactly the same setup and their states can be compared.
    ControlWindow (Kind k, Variant v) : kind (k)
    {
        switch (kind)
        {
            case Kind::slider:
                control = make<juce::Slider> (v);
                break;
            case Kind::combo:
                control = make<juce::ComboBox> (v);
                break;
            case Kind::button:
                control = make<juce::TextButton> (v);
                break;
        }

        if (auto* slider = dynamic_cast<juce::Slider*> (control.get()))
        {
            slider->setSliderStyle (juce::Slider::LinearHorizontal);
            // The value box takes the left 60 of the 260 pixels, which leaves the rest for the
            // track that spotPoint aims at.
            slider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 60, 20);
            slider->setRange (0.0, 100.0);
            slider->setValue (50.0, juce::dontSendNotification);
            // The reset value differs from the starting 50, so a double click that gets through to
            // the slider shows up in its value.
            slider->setDoubleClickReturnValue (true, 0.0);
        }
        if (auto* combo = dynamic_cast<juce::ComboBox*> (control.get()))
        {
            // Item ids count up from 1, so the id 2 selected next is "Two".
            combo->addItemList ({ "One", "Two", "Three" }, 1);
            combo->setSelectedId (2, juce::dontSendNotification);
        }
        if (auto* button = dynamic_cast<juce::TextButton*> (control.get()))
        {
            button->setButtonText ("On");
            // A click that gets through changes both the on/off state and the click count, and
            // state() reports both.
            button->setClickingTogglesState (true);
            button->onClick = [this] { ++clicks; };
        }

        addAndMakeVisible (*control);
        control->setBounds (20, 20, 260, 24);
        setBounds (100, 100, 300, 80);
        addToDesktop (0);
        setVisible (true);
    }

    ~ControlWindow() override
    {
        // A plain left click can leave a combo box's menu open. It is dismissed while the control
        // still exists, so that it does not linger into the next window.
        juce::PopupMenu::dismissAllActiveMenus();
        removeFromDesktop();
    }

    // Creates the control for one variant. The hook captures this window, which is valid because
    // the window owns the control and so outlives it.
    template <typename T>
    std::unique_ptr<juce::Component> make (Variant v)
    {
        if (v == Variant::plain)
            return std::make_unique<T>();
        auto learnable = std::make_unique<CadraLearnable<T>>();
        if (v == Variant::hooked)
            learnable->hook = [this] { ++hookRuns; };
        return learnable;
    }

    // The point to press: the slider's track (its value box is on the left) or its value box.
    juce::Component& spotComponent (Spot spot)
    {
        // Takes the first label among the control's children. A control without one falls through
        // to the control itself.
        if (spot == Spot::valueBox)
            for (auto* child : control->getChildren())
                if (dynamic_cast<juce::Label*> (child) != nullptr)
                    return *child;
        return *control;
    }

    // The point is relative to the component that spotComponent returns for the same spot, so the
    // two must be used together. On the slider, x = 220 lies well to the right of the thumb at
    // value 50, so a press that reaches the track moves the value; y = 12 is half of the height of
    // 24.
    juce::Point<float> spotPoint (Spot spot)
    {
        auto& target = spotComponent (spot);
        if (&target == control.get() && kind == Kind::slider)
            return { 220.0f, 12.0f };
        return target.getLocalBounds().getCentre().toFloat();
    }

    // What the user can see of the control after a click.
    juce::String state() const
    {
        // The tests compare the whole string, so whatever is added here becomes part of what a
        // popup click must leave unchanged.
        if (auto* slider = dynamic_cast<juce::Slider*> (control.get()))
        {
            juce::String text = "value " + juce::String (slider->getValue(), 2);
            // The value box: whether it opened its editor, and its focus flags (a slider keeps
            // its value box out of the focus order).
            for (auto* child : slider->getChildren())
                if (auto* box = dynamic_cast<juce::Label*> (child))
                    text << (box->isBeingEdited() ? " editing" : "")
                         << (box->isEditableOnSingleClick() ? " editable" : "")
                         << (box->getWantsKeyboardFocus() ? " focusable" : "")
                         << (box->isKeyboardFocusContainer() ? " container" : "");
            return text;
        }
        // Opening the menu does not change the selected id, so the open flag is what reveals a
        // click that got through.
        if (auto* combo = dynamic_cast<juce::ComboBox*> (control.get()))
            return "item " + juce::String (combo->getSelectedId()) + (combo->isPopupActive() ? " open" : " closed");
        // Sliders and combo boxes have returned by now, which leaves the button; the cast result
        // is used unchecked for that reason.
        auto* button = dynamic_cast<juce::Button*> (control.get());
        return juce::String (button->getToggleState() ? "on" : "off") + " clicks " + juce::String (clicks);
    }

    Kind kind;
    std::unique_ptr<juce::Component> control;
    int hookRuns = 0;
    int clicks = 0;
};

struct ClickCase
{
    const char* name;
    Kind kind;
    Spot spot;
    juce::ModifierKeys mods;
    // Expected runs in the hooked variant. It also picks the expected end state: above zero the
    // control must be unchanged, at zero it must match the plain control.
    int hookRuns;
};
} // namespace

// Plays each gesture on a plain, an unhooked and a hooked control, then compares the three end
// states.
TEST (LearnableControlsOnScreen, PopupClicksRunTheHookOnceAndNeverReachTheControl)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    const ClickCase cases[] {
        { "right on slider", Kind::slider, Spot::control, rightButton, 1 },
        { "ctrl+left on slider", Kind::slider, Spot::control, ctrlLeft, 1 },
        { "right on slider value box", Kind::slider, Spot::valueBox, rightButton, 1 },
        { "ctrl+left on slider value box", Kind::slider, Spot::valueBox, ctrlLeft, 1 },
        { "left on slider", Kind::slider, Spot::control, leftButton, 0 },
        { "left on slider value box", Kind::slider, Spot::valueBox, leftButton, 0 },
        { "right on combo box", Kind::combo, Spot::control, rightButton, 1 },
        { "ctrl+left on combo box", Kind::combo, Spot::control, ctrlLeft, 1 },
        { "left on combo box", Kind::combo, Spot::control, leftButton, 0 },
        { "right on button", Kind::button, Spot::control, rightButton, 1 },
        { "ctrl+left on button", Kind::button, Spot::control, ctrlLeft, 1 },
        { "left on button", Kind::button, Spot::control, leftButton, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String before, plainAfter, emptyHookAfter, hookedAfter;
        // Starts at a count no case expects, so a loop that failed to store the real one could not
        // pass.
        int hookRuns = -1;

        // The hooked variant has to come last: before is overwritten on each pass, and the final
        // comparison needs the value from the hooked window.
        for (auto variant : { Variant::plain, Variant::emptyHook, Variant::hooked })
        {
            // A new window for each variant keeps an open menu, an editor or a moved value from
            // carrying over.
            ControlWindow window (c.kind, variant);
            ScreenMouse mouse (window);
            before = window.state();
            auto& target = window.spotComponent (c.spot);
            const auto at = window.spotPoint (c.spot);
            // On the control a drag, on the value box a plain click (a drag would keep it from editing).
            const auto to = at + (c.spot == Spot::control ? juce::Point<float> (-30.0f, 0.0f) : juce::Point<float>());
            mouse.press (target, at, c.mods);
            mouse.drag (target, to, c.mods);
            mouse.release (target, to, c.mods);
            // Read after the release, because a button acts on mouse up and a wrapper must hold
            // back that event too.
            const auto after = window.state();
            if (variant == Variant::plain)
                plainAfter = after;
            else if (variant == Variant::emptyHook)
                emptyHookAfter = after;
            else
            {
                hookedAfter = after;
                hookRuns = window.hookRuns;
            }
        }

        EXPECT_EQ (hookRuns, c.hookRuns);
        // Without a hook the wrapper is the plain control; with one, a popup click changes nothing.
        EXPECT_EQ (emptyHookAfter, plainAfter);
        // For "right on slider" the hooked control must still be as it was before the press; for
        // "left on slider" it must end up where the plain slider did.
        EXPECT_EQ (hookedAfter, c.hookRuns > 0 ? before : plainAfter);
    }
}

TEST (LearnableControlsOnScreen, PopupDoubleClicksNeitherResetASliderNorOpenItsValueBox)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlWindow window (Kind::slider, Variant::hooked);
    ScreenMouse mouse (window);
    auto& slider = dynamic_cast<juce::Slider&> (*window.control);
    auto& box = dynamic_cast<juce::Label&> (window.spotComponent (Spot::valueBox));
    const auto before = window.state();

    // Aimed away from the thumb, so either a press on the track or the double-click reset would
    // change the value from 50.
    mouse.doubleClick (slider, { 220.0f, 12.0f }, rightButton);
    mouse.doubleClick (box, box.getLocalBounds().getCentre().toFloat(), ctrlLeft);
    // Two double clicks of two presses each: the hook runs once per press, not once per gesture.
    EXPECT_EQ (window.hookRuns, 4);
    EXPECT_EQ (window.state(), before);

    // The same gestures with the plain left button reach the slider's reset and the box's editor.
    mouse.doubleClick (slider, { 220.0f, 12.0f }, leftButton);
    // This is the return value set in ControlWindow, so the double click itself arrived and not
    // just its first press.
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.0);
    mouse.click (box, box.getLocalBounds().getCentre().toFloat(), leftButton);
    EXPECT_TRUE (box.isBeingEdited());
}

TEST (LearnableControlsOnScreen, ATextEditorInsideTheControlKeepsItsOwnMenu)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    ControlWindow window (Kind::slider, Variant::hooked);
    ScreenMouse mouse (window);
    auto& slider = dynamic_cast<juce::Slider&> (*window.control);
    // Opens the value box's editor, which JUCE adds as a child of the label; the search below
    // therefore goes through the label's children.
    slider.showTextBox();

    auto& box = window.spotComponent (Spot::valueBox);
    juce::TextEditor* editor = nullptr;
    for (auto* child : box.getChildren())
        if (auto* e = dynamic_cast<juce::TextEditor*> (child))
            editor = e;
    ASSERT_NE (editor, nullptr);

    mouse.click (*editor, editor->getLocalBounds().getCentre().toFloat(), rightButton);
    EXPECT_EQ (window.hookRuns, 0);
    // The call returns true only if a menu was open, so it proves that the menu appeared and
    // closes it as well.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()); // the editor's own context menu
}

//==============================================================================
// Handlers called directly, without a display.

TEST (LearnableControls, WrappersConstructAsTheirControlsDo)
{
    CadraLearnable<juce::TextButton> captioned ("Undo");
    EXPECT_EQ (captioned.getButtonText(), "Undo");
    // Components cannot be copied, so this compiles only if the wrapper can be default-constructed
    // in place. Its hook then starts out empty.
    std::array<CadraLearnable<juce::TextButton>, 2> row {};
    EXPECT_FALSE (row[1].hook);
    CadraLearnable<juce::ToggleButton> toggle ("Enable");
    EXPECT_EQ (toggle.getButtonText(), "Enable");
}

// The wrapper remembers a popup press in hookClickActive to swallow the drag that follows. This
// checks that a lost mouse up does not leave the slider stuck in that state.
TEST (LearnableControls, APlainPressAfterAMissedReleaseLetsTheControlDragAgain)
{
    CadraLearnable<juce::Slider> slider;
    int hookRuns = 0;
    slider.hook = [&] { ++hookRuns; };
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    // Without a value box the track spans the whole width of 200, so x = 100 is near value 50 and
    // x = 150 near 75.
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange (0.0, 100.0);
    slider.setBounds (0, 0, 200, 20);
    slider.setValue (50.0);

    slider.mouseDown (mouseEventOn (slider, { 100.0f, 10.0f }, rightButton));
    EXPECT_EQ (hookRuns, 1);
    EXPECT_TRUE (slider.hookClickActive);
    // If this drag got through, x = 10 would pull the value down close to the bottom of the range.
    slider.mouseDrag (mouseEventOn (slider, { 10.0f, 10.0f }, rightButton));
    EXPECT_DOUBLE_EQ (slider.getValue(), 50.0);

    // The release never came; the next plain press starts an ordinary drag.
    slider.mouseDown (mouseEventOn (slider, { 100.0f, 10.0f }, leftButton));
    EXPECT_FALSE (slider.hookClickActive);
    slider.mouseDrag (mouseEventOn (slider, { 150.0f, 10.0f }, leftButton));
    slider.mouseUp (mouseEventOn (slider, { 150.0f, 10.0f }, {}));
    // The drag ends near 75. The loose bound avoids depending on how much room the look leaves at
    // the ends of the track.
    EXPECT_GT (slider.getValue(), 60.0);
    EXPECT_EQ (hookRuns, 1);
}

namespace
{
// One slider for one drag. No hook is set, so the presses reach the slider, and each new rig
// starts again from 500.
template <typename SliderType>
struct DragRig
{
    explicit DragRig (juce::Slider::SliderStyle style)
    {
        slider.setSliderStyle (style);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setRange (0.0, 1000.0);
        // For the rotary style, 250 pixels cover the range of 1000, so 10 pixels at full speed are
        // worth 40.
        slider.setMouseDragSensitivity (250);
        slider.setBounds (0, 0, 400, 400);
        slider.setValue (500.0);
    }

    // Presses at start, then drags along steps (each a movement and whether Shift is held).
    double drag (juce::Point<float> start, std::initializer_list<std::pair<juce::Point<float>, bool>> steps)
    {
        // The start point goes along unchanged with every event of the gesture, while the current
        // position moves on. With no steps this is a press and release only, which gives the value
        // a bare press leaves.
        slider.mouseDown (mouseEventOn (slider, start, leftButton, start));
        auto at = start;
        for (const auto& [move, shift] : steps)
        {
            for (int i = 0; i < 10; ++i) // in small moves, as a mouse reports them
            {
                at += move / 10.0f;
                // Shift is chosen anew for each step, so it can change in the middle of a drag
                // without a new press.
                const auto mods = shift ? leftButton.withFlags (juce::ModifierKeys::shiftModifier) : leftButton;
                slider.mouseDrag (mouseEventOn (slider, at, mods, start));
            }
        }
        slider.mouseUp (mouseEventOn (slider, at, {}, start));
        return slider.getValue();
    }

    CadraLearnable<SliderType> slider;
};

// Compares drags by the distance they should be worth at full speed, each on a fresh rig, so no
// value has to be worked out for either style.
template <typename SliderType>
void expectFineDrag()
{
    for (auto style : { juce::Slider::LinearHorizontal, juce::Slider::RotaryHorizontalVerticalDrag })
    {
        SCOPED_TRACE (style == juce::Slider::LinearHorizontal ? "linear" : "rotary");
        const juce::Point<float> start { 100.0f, 200.0f };
        const juce::Point<float> right100 { 100.0f, 0.0f };

        const double coarse = DragRig<SliderType> (style).drag (start, { { { 10.0f, 0.0f }, false } });
        const double fine = DragRig<SliderType> (style).drag (start, { { right100, true } });
        // 100 pixels with Shift must be worth the same as 10 without.
        EXPECT_NEAR (fine, coarse, 0.05);
        // The baseline is a bare press, not 500, because pressing a linear slider can already move
        // it to the pointer.
        EXPECT_GT (fine, DragRig<SliderType> (style).drag (start, {}) + 1.0); // it did move

        // Shift let go half way: the rest runs at full rate from the value reached, no jump.
        const double mixed = DragRig<SliderType> (style).drag (start, { { { 50.0f, 0.0f }, true }, { { 30.0f, 0.0f }, false } });
        const double reference = DragRig<SliderType> (style).drag (start, { { { 35.0f, 0.0f }, false } });
        // 50 pixels with Shift count as 5, and the 30 without it make 35, the reference distance.
        EXPECT_NEAR (mixed, reference, 0.05);

        // Shift pressed half way.
        const double late = DragRig<SliderType> (style).drag (start, { { { 30.0f, 0.0f }, false }, { { 50.0f, 0.0f }, true } });
        // The same sum in the other order: 30 at full speed plus 50 / 10 is again 35.
        EXPECT_NEAR (late, reference, 0.05);
    }
}
} // namespace

TEST (PrecisionSliders, ShiftDragsAtOneTenthOfTheSpeedWithoutAJump)
{
    {
        SCOPED_TRACE ("editor slider");
        expectFineDrag<CadraPrecisionSlider>();
    }
    {
        SCOPED_TRACE ("compressor slider");
        expectFineDrag<CompPrecisionSlider>();
    }
}

namespace
{
// A slider of the editor's kind in a window on the desktop, inside a parent that records every
// area the slider asks to be repainted.
struct RepaintWindow : juce::Component
{
    // JUCE tells a component's cached image about each area that needs repainting, including those
    // passed up from children. This one draws and caches nothing; it only collects the areas, in
    // its owner's coordinates.
    struct Log : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            areas.add (owner->getLocalBounds());
            // Returning false tells JUCE not to pass the request on to the window, so it ends here
            // as a record.
            return false;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            areas.add (area);
            return false;
        }
        void releaseResources() override {}

        juce::Component* owner = nullptr;
        juce::RectangleList<int> areas;
    };

    explicit RepaintWindow (juce::Slider::SliderStyle style)
    {
        slider.setSliderStyle (style);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 88, 22);
        slider.setRange (0.0, 100.0);
        slider.setValue (50.0, juce::dontSendNotification);
        // Otherwise pressing a linear slider would jump its value to the pointer, and the click in
        // the test could not leave it at 50.
        slider.setSliderSnapsToMousePosition (false);
        holder.addAndMakeVisible (slider);
        slider.setBounds (40, 20, 92, 98);
        log = new Log();
        // Must be set before the holder reports a full repaint, since invalidateAll reads the
        // owner's bounds.
        log->owner = &holder;
        holder.setCachedComponentImage (log); // owned by the holder
        addAndMakeVisible (holder);
        holder.setBounds (0, 0, 200, 160);
        setBounds (100, 100, 200, 160);
        addToDesktop (0);
        setVisible (true);
    }

    ~RepaintWindow() override { removeFromDesktop(); }

    // The layout is relative to the slider; adding its position (40, 20) gives holder coordinates,
    // the ones the log uses.
    juce::Rectangle<int> dial() { return slider.getLookAndFeel().getSliderLayout (slider).sliderBounds + slider.getPosition(); }

    juce::Component holder;
    CadraLearnable<CadraPrecisionSlider> slider;
    // Not owning: valid only as long as the holder keeps this image.
    Log* log = nullptr;
};
} // namespace

TEST (LearnableControlsOnScreen, ASliderRepaintsForThePointerOnlyWhereItsLookChanges)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    for (const auto style : { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::LinearHorizontal })
    {
        const bool rotary = style == juce::Slider::RotaryHorizontalVerticalDrag;
        SCOPED_TRACE (rotary ? "rotary" : "linear");
        RepaintWindow window (style);
        ScreenMouse mouse (window);
        auto& areas = window.log->areas;
        // The centre (46, 49) moved up by 20 gives (46, 29), inside the dial and well clear of the
        // 22-pixel value box at the bottom.
        const auto onSlider = window.slider.getLocalBounds().getCentre().toFloat().translated (0.0f, -20.0f);

        // Parks the pointer outside the slider, which starts at (40, 20), so the next move is a
        // real entry. Clearing then drops what was logged during setup.
        mouse.move (window, { 5.0f, 5.0f });
        areas.clear();

        // A rotary knob's rim brightens under the pointer: its dial alone repaints, on entry and
        // on exit. A linear slider looks the same either way.
        mouse.move (window.slider, onSlider);
        if (rotary)
            EXPECT_EQ (areas.getBounds(), window.dial());
        else
            EXPECT_TRUE (areas.isEmpty()) << areas.getBounds().toString();

        // A press and release that move nothing change nothing (the press hands the value box the
        // focus).
        areas.clear();
        mouse.click (window.slider, onSlider, leftButton);
        EXPECT_EQ (window.slider.getValue(), 50.0);
        EXPECT_TRUE (areas.isEmpty()) << areas.getBounds().toString();

        // The list was just checked to be empty, so what it holds after this move comes from the
        // pointer leaving.
        mouse.move (window, { 5.0f, 5.0f });
        if (rotary)
            EXPECT_EQ (areas.getBounds(), window.dial());
        else
            EXPECT_TRUE (areas.isEmpty()) << areas.getBounds().toString();

        // A value change repaints the whole slider.
        areas.clear();
        window.slider.setValue (70.0, juce::dontSendNotification);
        // Checks coverage rather than equality, so it still holds when the area was logged in
        // several pieces.
        EXPECT_TRUE (areas.containsRectangle (window.slider.getBounds()));
    }
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

namespace cadra::ui
{
// A press with the right button or with Ctrl held, on every platform (JUCE counts Ctrl only on
// macOS).
inline bool isPopupMenuClick (const juce::MouseEvent& e) noexcept
{
    return e.mods.isRightButtonDown() || e.mods.isCtrlDown();
}

// Keeps an editable label (a slider's value box, an editable combo box's text) from opening its
// editor on the release or double-click of a popup-menu click that went to a hook. JUCE's label
// ignores Ctrl-clicks only where Ctrl counts as a popup click (macOS). Restores the label exactly.
class LabelEditHold
{
public:
    LabelEditHold() = default;
    ~LabelEditHold() { release(); }

    void hold (juce::Label& label);
    void release();

private:
    juce::Component::SafePointer<juce::Label> held;
    bool editOnSingleClick = false, editOnDoubleClick = false, wantsFocus = false;
    juce::Component::FocusContainerType focusContainer = juce::Component::FocusContainerType::none;

    JUCE_DECLARE_NON_COPYABLE (LabelEditHold)
};
} // namespace cadra::ui

// A JUCE control T whose popup-menu clicks, on itself or on any child other than a text editor,
// run `hook` instead of reaching the control; the drag, release and double-click of such a click
// are swallowed too. With an empty hook it behaves exactly as T. The MIDI-learn outline installs
// the hook. Message thread only.
template <typename T>
class CadraLearnable : public T
{
public:
    // Runs the owner's hook for popup-menu clicks on the owner's children; JUCE delivers the
    // children's events to mouse listeners registered for nested components.
    class ChildForwarder : public juce::MouseListener
    {
    public:
        explicit ChildForwarder (CadraLearnable& control) : owner (control) {}
        ~ChildForwarder() override { owner.removeMouseListener (this); }

        void mouseDown (const juce::MouseEvent& e) override
        {
            labelHold.release(); // in case the last click's release never came
            auto* source = e.eventComponent;
            if (source == &owner || ! cadra::ui::isPopupMenuClick (e) || ! owner.hook)
                return;
            // A text editor inside the control (a value box being typed in) keeps its own menu.
            if (dynamic_cast<juce::TextEditor*> (source) != nullptr)
                return;
            if (auto* label = dynamic_cast<juce::Label*> (source))
                labelHold.hold (*label);
            owner.hook();
        }

        // Listeners hear a release after the label itself, and a double click after both.
        void mouseUp (const juce::MouseEvent& e) override
        {
            if (e.getNumberOfClicks() < 2)
                labelHold.release();
        }

        void mouseDoubleClick (const juce::MouseEvent&) override { labelHold.release(); }

    private:
        CadraLearnable& owner;
        cadra::ui::LabelEditHold labelHold;
        JUCE_DECLARE_NON_COPYABLE (ChildForwarder)
    };

    CadraLearnable() { this->addMouseListener (&forwarder, true); }

    // Every argument goes to the control's own constructor (a button's caption, for example).
    template <typename First, typename... Rest>
    explicit CadraLearnable (First&& first, Rest&&... rest)
        : T (std::forward<First> (first), std::forward<Rest> (rest)...)
    {
        this->addMouseListener (&forwarder, true);
    }

    ~CadraLearnable() override = default;

    std::function<void()> hook;
    bool hookClickActive = false;
    ChildForwarder forwarder { *this };

    void mouseDown (const juce::MouseEvent& e) override
    {
        if (cadra::ui::isPopupMenuClick (e))
        {
            hookClickActive = static_cast<bool> (hook);
            if (hookClickActive)
            {
                // Events of children the control listens to (a slider's value box, a combo box's
                // label) arrive here as well; the forwarder runs the hook for those.
                if (e.eventComponent == this)
                    hook();
                return;
            }
        }
        else
        {
            hookClickActive = false;
        }
        T::mouseDown (e);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! hookClickActive)
            T::mouseDrag (e);
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        if (hookClickActive)
        {
            hookClickActive = false;
            return;
        }
        T::mouseUp (e);
    }

    void mouseDoubleClick (const juce::MouseEvent& e) override
    {
        if (cadra::ui::isPopupMenuClick (e) && hook)
            return;
        T::mouseDoubleClick (e);
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CadraLearnable)
};

// A slider whose drag counts one tenth of the mouse movement while Shift is held. The slider sees
// an accumulated virtual position, so pressing or releasing Shift mid-drag changes the rate from
// that point on without a jump.
//
// JUCE repaints a slider whole on every entry, exit, press and release of the pointer and on every
// focus change inside it; its look changes with the pointer only where a rotary knob's dial is
// drawn (its rim brightens while the pointer is over the knob), so only that is repainted, on entry
// and exit. A value change still repaints the whole slider.
class CadraPrecisionSlider : public juce::Slider
{
public:
    CadraPrecisionSlider();

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    // The value box taking or losing the focus (a click on the knob hands it the focus) changes
    // nothing that is drawn; the box repaints itself when it opens its editor.
    void focusOfChildComponentChanged (FocusChangeType) override {}

private:
    void repaintPointerLook();

    juce::Point<float> lastMousePosition;
    juce::Point<float> virtualPosition;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CadraPrecisionSlider)
};

// The compressor page's knobs: the same fine drag.
class CompPrecisionSlider : public CadraPrecisionSlider
{
public:
    CompPrecisionSlider() = default;
};

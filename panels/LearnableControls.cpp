/*
 * Suspends a label's click editing and later restores it, and gives sliders a fine drag with
 * reduced repainting. hold saves the label's flags for release to put back; the slider turns mouse
 * movement into a virtual position that its base class follows.
 */
#include "panels/LearnableControls.h"

namespace cadra::ui
{
void LabelEditHold::hold (juce::Label& label)
{
    // An earlier label gets its flags back before the saved values are overwritten.
    release();
    if (! label.isEditableOnSingleClick() && ! label.isEditableOnDoubleClick())
        return;

    held = &label;
    editOnSingleClick = label.isEditableOnSingleClick();
    editOnDoubleClick = label.isEditableOnDoubleClick();
    wantsFocus = label.getWantsKeyboardFocus();
    focusContainer = label.isKeyboardFocusContainer() ? juce::Component::FocusContainerType::keyboardFocusContainer
                   : label.isFocusContainer()         ? juce::Component::FocusContainerType::focusContainer
                                                      : juce::Component::FocusContainerType::none;
    label.setEditable (false, false, label.doesLossOfFocusDiscardChanges());
}

void LabelEditHold::release()
{
    // The pointer is null if the label was deleted while held; nothing is restored then.
    if (auto* label = held.getComponent())
    {
        // setEditable also sets the focus flags; the owner (a slider's value box) may have its own.
        label->setEditable (editOnSingleClick, editOnDoubleClick, label->doesLossOfFocusDiscardChanges());
        label->setWantsKeyboardFocus (wantsFocus);
        label->setFocusContainerType (focusContainer);
    }
    held = nullptr;
}
} // namespace cadra::ui

CadraPrecisionSlider::CadraPrecisionSlider() { setRepaintsOnMouseActivity (false); }

void CadraPrecisionSlider::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter (e);
    repaintPointerLook();
}

void CadraPrecisionSlider::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseExit (e);
    repaintPointerLook();
}

void CadraPrecisionSlider::repaintPointerLook()
{
    // Other slider styles repaint nothing here.
    if (isRotary())
        repaint (getLookAndFeel().getSliderLayout (*this).sliderBounds);
}

void CadraPrecisionSlider::mouseDown (const juce::MouseEvent& e)
{
    lastMousePosition = virtualPosition = e.position;
    juce::Slider::mouseDown (e);
}

void CadraPrecisionSlider::mouseDrag (const juce::MouseEvent& e)
{
    const float factor = e.mods.isShiftDown() ? 0.1f : 1.0f;
    // Only the newest step is scaled. From x = 100, moving to 110 with Shift gives 101; going on
    // to 120 without Shift gives 111, not 120.
    virtualPosition += (e.position - lastMousePosition) * factor;
    lastMousePosition = e.position;
    // The recorded mouse-down position stays the real one, so the slider moves by the scaled
    // distance from where the drag began.
    juce::Slider::mouseDrag (e.withNewPosition (virtualPosition));
}

#include "panels/LearnableControls.h"

void CadraPrecisionSlider::mouseDown (const juce::MouseEvent& e)
{
    lastMousePosition = virtualPosition = e.position;
    juce::Slider::mouseDown (e);
}

void CadraPrecisionSlider::mouseDrag (const juce::MouseEvent& e)
{
    const float factor = e.mods.isShiftDown() ? 0.1f : 1.0f;
    virtualPosition += (e.position - lastMousePosition) * factor;
    lastMousePosition = e.position;
    // The recorded mouse-down position stays the real one, so the slider moves by the scaled
    // distance from where the drag began.
    juce::Slider::mouseDrag (e.withNewPosition (virtualPosition));
}

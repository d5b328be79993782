/*
 * Decides at mouse down whether a gesture is a popup click or an ordinary one; popupClickActive
 * carries that choice through the drag to the release.
 */
#include "editor/CadraTransferButton.h"
#include "panels/LearnableControls.h"

CadraTransferButton::~CadraTransferButton() = default;

void CadraTransferButton::mouseDown (const juce::MouseEvent& e)
{
    popupClickActive = cadra::ui::isPopupMenuClick (e);
    if (popupClickActive)
    {
        // The action may be unset; the base button still does not see the gesture.
        if (popupAction)
            popupAction();
        return;
    }
    juce::TextButton::mouseDown (e);
}

void CadraTransferButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! popupClickActive)
        juce::TextButton::mouseDrag (e);
}

void CadraTransferButton::mouseUp (const juce::MouseEvent& e)
{
    if (popupClickActive)
    {
        popupClickActive = false;
        return;
    }
    juce::TextButton::mouseUp (e);
}

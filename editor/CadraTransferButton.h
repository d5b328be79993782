#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The Copy and Paste buttons: a plain click is the button's own click, a popup-menu click (right
// button, or Ctrl held, on every platform) runs popupAction instead and swallows its drag and release.
class CadraTransferButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    ~CadraTransferButton() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> popupAction;
    bool popupClickActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CadraTransferButton)
};

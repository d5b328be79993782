#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class CadraProcessor;

// The editor's separate desktop windows (parameter console, compressor, Musical Smoothing). Each is
// created on first use and afterwards only hidden and shown, so it keeps its place and its content.
// Closing one (close button or Escape) hides it and tells the editor through onClose.
class SideDocumentWindow : public juce::DocumentWindow
{
public:
    SideDocumentWindow (const juce::String& title);
    ~SideDocumentWindow() override;

    bool keyPressed (const juce::KeyPress& key) override;
    void closeButtonPressed() override;

    // Runs after the window has hidden itself because the user closed it.
    std::function<void()> onClose;

private:
    void closedByUser();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SideDocumentWindow)
};

// Every parameter in the framework's generic editor; resizable by the native frame.
class ParameterConsoleWindow : public SideDocumentWindow
{
public:
    ParameterConsoleWindow (CadraProcessor& processor, juce::LookAndFeel& lookAndFeel);
    ~ParameterConsoleWindow() override;
};

// Holds the four-band compressor page.
class CompressorDocumentWindow : public SideDocumentWindow
{
public:
    explicit CompressorDocumentWindow (CadraProcessor& processor);
};

// Holds the Musical Smoothing page.
class SmoothingDocumentWindow : public SideDocumentWindow
{
public:
    explicit SmoothingDocumentWindow (CadraProcessor& processor);
};

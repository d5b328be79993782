/*
 * Builds the editor's extra desktop windows on a shared base that handles closing. The close
 * button and Escape both end in closedByUser, which hides the window, ends a learn begun on its
 * page and then calls onClose. The derived constructors hand over owned content first and set the
 * final size last; the console also borrows a look-and-feel, which its destructor lets go.
 */
#include "editor/SideWindows.h"

#include "panels/CompressorEditor.h"
#include "panels/SmoothingEditor.h"
#include "plugin/PluginProcessor.h"

namespace
{
const juce::Colour kWindowBackground { 0xff101820 };

// A page's window closing finishes a learn armed on that page's own controls; a window that is
// only hidden with the editor keeps the learn armed.
void finishLearnOfPage (juce::Component* content)
{
    // The parameter console's content matches neither type, and a null content fails both casts,
    // so nothing happens for them.
    if (auto* page = dynamic_cast<CompressorContent*> (content))
        page->outline().finishOwnLearn();
    else if (auto* smoothing = dynamic_cast<SmoothingContent*> (content))
        smoothing->outline().finishOwnLearn();
}
} // namespace

SideDocumentWindow::SideDocumentWindow (const juce::String& title)
    : juce::DocumentWindow (title, kWindowBackground, juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (true);
}

SideDocumentWindow::~SideDocumentWindow() = default;

void SideDocumentWindow::closedByUser()
{
    // A plain setVisible (false) from elsewhere skips the two steps below, which is how a learn
    // survives hiding.
    setVisible (false);
    finishLearnOfPage (getContentComponent());
    if (onClose)
        onClose();
}

bool SideDocumentWindow::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        closedByUser();
        return true;
    }
    return juce::Component::keyPressed (key);
}

void SideDocumentWindow::closeButtonPressed() { closedByUser(); }

ParameterConsoleWindow::ParameterConsoleWindow (CadraProcessor& processor, juce::LookAndFeel& lookAndFeel)
    : SideDocumentWindow ("Harlune parameter console")
{
    setResizable (true, false);
    setContentOwned (new juce::GenericAudioProcessorEditor (processor), true);
    setResizeLimits (420, 320, 1100, 1200);
    centreWithSize (560, 650);
    setLookAndFeel (&lookAndFeel);
}

// The editor's look-and-feel outlives the console only until the editor's own teardown.
ParameterConsoleWindow::~ParameterConsoleWindow() { setLookAndFeel (nullptr); }

CompressorDocumentWindow::CompressorDocumentWindow (CadraProcessor& processor)
    : SideDocumentWindow ("Harlune - Four-Band Compressor")
{
    setAlwaysOnTop (true);
    setContentOwned (new CompressorContent (processor), true);
    setResizable (false, false);
    centreWithSize (840, 420);
}

SmoothingDocumentWindow::SmoothingDocumentWindow (CadraProcessor& processor)
    : SideDocumentWindow ("Harlune - Musical Smoothing")
{
    setAlwaysOnTop (true);
    auto* page = new SmoothingContent (processor);
    // Sized before the handover, because the true below makes the window fit itself to its
    // content.
    page->setSize (520, 330);
    setContentOwned (page, true);
    setResizable (false, false);
    centreWithSize (520, 330);
}

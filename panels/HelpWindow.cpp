/*
 * Shows the offline help as a searchable topic list beside the chosen topic's text, in a window
 * that closing merely hides. Typed text runs refresh, which fills results with topic-table
 * indices, picks a row and passes its index to display; a click in the list reaches display
 * through selectedRowsChanged. The list counts and paints its rows from results, so results must
 * be replaced before the list updates. currentTopicId decides in resized whether the logos show,
 * so the layout is redone after it changes. Escape in the panel goes through the close callback to
 * the window, which returns the keyboard focus.
 */
#include "panels/HelpWindow.h"

#include "panels/HelpTopics.h"
#include "panels/UiFont.h"

#include <BinaryData.h>

namespace cadra::help
{
namespace
{
const juce::Colour background { 0xff101820 };
const juce::Colour surface { 0xff182631 };
const juce::Colour text { 0xffe7e7df };
const juce::Colour muted { 0xffa8bac6 };
const juce::Colour line { 0xff33434e };
const juce::Colour accent { 0xffefc46e };

const juce::Colour placeholderInk { 0xff5d534b };
const juce::Colour bodyHighlight { 0xff345c71 };
const juce::Colour selectedRowFill { 0xff2b4657 };

constexpr int maxSearchLength = 512;

// The length is passed along, so the conversion does not depend on a terminating zero.
juce::String fromUtf8 (const std::string& utf8)
{
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

// Escape together with Shift, Ctrl, Alt or Cmd does not count, which leaves such combinations to
// other handlers.
bool isPlainEscape (const juce::KeyPress& key)
{
    return key.getKeyCode() == juce::KeyPress::escapeKey && ! key.getModifiers().isAnyModifierKeyDown();
}

// X11 delivers Cmd+F with a control character as its text, so the key code decides.
bool isCommandF (const juce::KeyPress& key)
{
    return key.getModifiers().isCommandDown() && (key.getKeyCode() == 'f' || key.getKeyCode() == 'F');
}

// Both clips come from the one decoded logo the image cache holds for the editor as well.
juce::Image logoClip (juce::Rectangle<int> area)
{
    // If the image cannot be decoded the result is a null image, and the image component then
    // draws nothing. A clipped image shares the pixels of the full logo instead of copying them.
    const auto logo = juce::ImageCache::getFromMemory (BinaryData::HarluneLogo_png, BinaryData::HarluneLogo_pngSize);
    return logo.isValid() ? logo.getClippedImage (area) : juce::Image();
}

void styleLabel (juce::Label& label, const juce::String& labelText, float height, bool bold, juce::Colour colour)
{
    label.setText (labelText, juce::dontSendNotification);
    label.setFont (cadra::ui::uiFont (height, bold));
    label.setColour (juce::Label::textColourId, colour);
}
} // namespace

//==============================================================================
HelpPanel::HelpPanel (std::function<void()> closeCallback)
    : onClose (std::move (closeCallback))
{
    // An opaque component must cover its whole area itself; paint does so with fillAll.
    setOpaque (true);
    setName ("Harlune help guide");

    wordmark.setName ("Harlune wordmark");
    wordmark.setImage (logoClip ({ 30, 925, 1200, 245 }));
    crystalLogo.setName ("Harlune crystal logo");
    crystalLogo.setImage (logoClip ({ 30, 70, 1200, 840 }));
    // Added without being made visible: resized turns both logos on once the overview is the
    // current topic.
    addChildComponent (wordmark);
    addChildComponent (crystalLogo);

    styleLabel (heading, "Harlune Help", 23.0f, true, text);
    styleLabel (subtitle, "Offline guide. Search a control or choose a topic.", 13.0f, false, muted);

    searchBox.setName ("Search help");
    searchBox.setTitle ("Search help");
    CadraKnobLookAndFeel::useCreamGlass (searchBox);
    searchBox.setTextToShowWhenEmpty ("Search controls and workflows", placeholderInk);
    searchBox.setInputRestrictions (maxSearchLength);
    searchBox.onTextChange = [this] { refresh(); };
    // A focused editable text box consumes Escape itself, so the panel's keyPressed would not get
    // the key from here.
    searchBox.onEscapeKey = [this] { if (onClose) onClose(); };

    topicList.setName ("Help topics");
    topicList.setTitle ("Help topics");
    // The list may ask for its row count at once; results is already constructed and empty, so the
    // answer is 0.
    topicList.setModel (this);
    topicList.setRowHeight (46);
    topicList.setMultipleSelectionEnabled (false);
    topicList.setOutlineThickness (1);
    topicList.setColour (juce::ListBox::outlineColourId, line);
    topicList.setColour (juce::ListBox::backgroundColourId, surface);

    topicTitle.setFont (cadra::ui::uiFont (18.0f, true));
    topicTitle.setColour (juce::Label::textColourId, text);

    topicBody.setName ("Help topic text");
    topicBody.setTitle ("Help topic text");
    topicBody.setMultiLine (true, true);
    topicBody.setReadOnly (true);
    topicBody.setScrollbarsShown (true);
    topicBody.setPopupMenuEnabled (true);
    topicBody.setFont (cadra::ui::uiFont (14.0f));
    topicBody.onEscapeKey = [this] { if (onClose) onClose(); };
    topicBody.setColour (juce::TextEditor::backgroundColourId, surface);
    topicBody.setColour (juce::TextEditor::outlineColourId, line);
    topicBody.setColour (juce::TextEditor::textColourId, text);
    topicBody.setColour (juce::TextEditor::highlightColourId, bodyHighlight);

    countLabel.setName ("Help result count");
    countLabel.setFont (cadra::ui::uiFont (11.0f));
    countLabel.setColour (juce::Label::textColourId, muted);

    styleLabel (hintLabel, "F1: control help   /   Cmd+F: search   /   Escape: close", 11.0f, false, muted);

    for (auto* child : std::initializer_list<juce::Component*> { &heading, &subtitle, &searchBox, &topicList,
                                                                 &topicTitle, &topicBody, &countLabel, &hintLabel })
        addAndMakeVisible (child);

    // Comes last because it writes to the labels, the list and the text box set up above. With an
    // empty currentTopicId it selects the first row of the results.
    refresh();
}

HelpPanel::~HelpPanel()
{
    // The list must let go of its model here: results is declared after topicList and so is
    // destroyed before it, and a late call to getNumRows would read a dead vector. The callbacks
    // capture this and are dropped for the same reason.
    topicList.setModel (nullptr);
    searchBox.onTextChange = nullptr;
    searchBox.onEscapeKey = nullptr;
    topicBody.onEscapeKey = nullptr;
}

void HelpPanel::showTopic (std::string_view id)
{
    const auto* topic = findTopic (id);
    if (topic == nullptr)
        topic = findTopic ("overview");

    // Setting the text without a change message does not trigger onTextChange, so refresh is
    // called by hand.
    searchBox.setText ({}, false);
    refresh();

    // The distance from the start of the table is the topic's index; this relies on findTopic
    // returning a pointer into the vector that topics() returns.
    const auto index = static_cast<std::size_t> (topic - topics().data());
    // A row number is a position in results, not in the table, so the topic's row has to be looked
    // up before it can be selected.
    for (std::size_t row = 0; row < results.size(); ++row)
    {
        if (results[row] == index)
        {
            topicList.selectRow ((int) row);
            // selectRow does not notify the model when that row is already selected, so the topic
            // is displayed explicitly.
            display (index);
            return;
        }
    }
}

void HelpPanel::refresh()
{
    // Taken before the list is touched, so the topic being read can be found again in the new
    // results.
    const auto keptId = currentTopicId;

    results = search (searchBox.getText().toStdString());
    topicList.updateContent();

    const auto count = results.size();
    countLabel.setText (juce::String (count) + (count == 1 ? " topic" : " topics"), juce::dontSendNotification);

    if (results.empty())
    {
        topicList.deselectAllRows();
        currentTopicId.clear();
        // The size has not changed, so JUCE would not call this itself. It has to follow the
        // clearing of currentTopicId, so that the logos disappear and the title and text move up.
        resized();
        topicTitle.setText ("No matching topics", juce::dontSendNotification);
        topicBody.setText ("Try a control name such as Frequency, Dynamic or Analyzer.", false);
        return;
    }

    // The displayed topic stays selected while it still matches, whatever its new rank; otherwise
    // row 0, the best match, is taken. If topic 5 is shown and the results become {2, 5}, row 1 is
    // selected; with {2, 7} it is row 0.
    std::size_t row = 0;
    for (std::size_t r = 0; r < results.size(); ++r)
    {
        if (fromUtf8 (topics()[results[r]].id) == keptId)
        {
            row = r;
            break;
        }
    }

    topicList.selectRow ((int) row);
    // Needed even though selecting a row can display it: when the results go from {3, 5} to {7},
    // row 0 may stay selected and send no notification, although it now stands for another topic.
    display (results[row]);
}

void HelpPanel::display (std::size_t topicIndex)
{
    const auto& table = topics();
    if (topicIndex >= table.size())
        return;

    const auto& topic = table[topicIndex];
    currentTopicId = fromUtf8 (topic.id);
    topicTitle.setText (fromUtf8 (topic.title), juce::dontSendNotification);
    topicBody.setText (fromUtf8 (topic.body), false);
    // Brings a long text back to its beginning after the previous topic was scrolled.
    topicBody.setCaretPosition (0);
    // Switching to or from the overview changes the layout without changing the size, so it is
    // redone after currentTopicId is set.
    resized();
}

void HelpPanel::paint (juce::Graphics& g)
{
    g.fillAll (background);
}

bool HelpPanel::keyPressed (const juce::KeyPress& key)
{
    if (isPlainEscape (key))
    {
        if (onClose)
            onClose();
        return true;
    }

    if (isCommandF (key))
    {
        focusSearch();
        return true;
    }

    return false;
}

void HelpPanel::focusSearch()
{
    searchBox.grabKeyboardFocus();
    searchBox.selectAll();
}

void HelpPanel::resized()
{
    // Below 240 by 200 the previous bounds stay, which keeps the subtractions further down from
    // giving negative sizes.
    const int w = getWidth(), h = getHeight();
    if (w < 240 || h < 200)
        return;

    // The list takes a quarter of the width, from 170 up to 225 pixels. Since 680 / 4 is 170, its
    // width does not jump at the 680 limit; a width of 840 gives 210, and from 900 on it stays
    // 225.
    const int listWidth = w < 680 ? 170 : juce::jmin (w / 4, 225);
    const int right = w - listWidth;
    const int logoSpan = juce::jmin (right, 284);
    const bool logos = currentTopicId == "overview";

    heading.setBounds (20, 12, w - 40, 31);
    subtitle.setBounds (20, 43, w - 40, 23);
    searchBox.setBounds (20, 76, w - 40, 30);
    countLabel.setBounds (20, 109, w - 40, 22);
    topicList.setBounds (20, 137, listWidth, h - 177);
    wordmark.setBounds (listWidth + 34, 136, logoSpan - 124, 64);
    crystalLogo.setBounds (listWidth + logoSpan - 78, 136, 58, 64);
    topicTitle.setBounds (listWidth + 34, logos ? 207 : 135, right - 54, 31);
    // Both variants end 40 pixels above the bottom, level with the list. At a height of 640 the
    // text runs from 244 for 356 pixels with logos, or from 172 for 428 without; both end at 600.
    topicBody.setBounds (listWidth + 34, logos ? 244 : 172, right - 54, logos ? h - 284 : h - 212);
    hintLabel.setBounds (20, h - 31, w - 40, 23);

    wordmark.setVisible (logos);
    crystalLogo.setVisible (logos);
}

int HelpPanel::getNumRows()
{
    return (int) results.size();
}

void HelpPanel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    // JUCE may ask for rows past the end of the list, so the row is checked before it indexes
    // results.
    if (row < 0 || (std::size_t) row >= results.size())
        return;

    if (rowIsSelected)
        g.fillAll (selectedRowFill);

    g.setColour (rowIsSelected ? accent : text);
    g.setFont (cadra::ui::uiFont (13.0f));
    g.drawFittedText (fromUtf8 (topics()[results[(std::size_t) row]].title), 8, 4, width - 16, height - 8,
                      juce::Justification::centredLeft, 2, 1.0f);
}

void HelpPanel::selectedRowsChanged (int lastRowSelected)
{
    // Clearing the selection reports -1, which leaves the displayed topic as it is.
    if (lastRowSelected >= 0 && (std::size_t) lastRowSelected < results.size())
        display (results[(std::size_t) lastRowSelected]);
}

//==============================================================================
HelpWindow::HelpWindow()
    : juce::DocumentWindow ("Harlune Help", background, juce::DocumentWindow::closeButton, true)
{
    setLookAndFeel (&lookAndFeel);
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (true);
    setResizable (true, true);
    setResizeLimits (600, 420, 1280, 1000);

    // The safe pointer becomes null when the window is deleted, so a late call of the callback
    // does nothing.
    panel = std::make_unique<HelpPanel> ([safeThis = juce::Component::SafePointer<HelpWindow> (this)]
                                         {
                                             if (auto* window = safeThis.getComponent())
                                                 window->closeButtonPressed();
                                         });
    // The window only refers to the panel; the unique_ptr owns it, so the window must not delete
    // it too.
    setContentNonOwned (panel.get(), false);
    centreWithSize (840, 640);
}

HelpWindow::~HelpWindow()
{
    // The window drops its pointer to the panel before the panel is deleted. The look-and-feel is
    // detached here because that member is destroyed before the base class, which would otherwise
    // still refer to it.
    clearContentComponent();
    panel.reset();
    setLookAndFeel (nullptr);
    returnFocus = nullptr;
}

void HelpWindow::showTopic (std::string_view id)
{
    panel->showTopic (id);
}

void HelpWindow::setReturnFocus (juce::Component* component)
{
    returnFocus = component;
}

bool HelpWindow::keyPressed (const juce::KeyPress& key)
{
    // Handles the same keys as the panel, for when the focus is on the window itself and the key
    // does not pass through the panel.
    if (isPlainEscape (key))
    {
        closeButtonPressed();
        return true;
    }

    if (isCommandF (key))
    {
        panel->focusSearch();
        return true;
    }

    return juce::DocumentWindow::keyPressed (key);
}

void HelpWindow::closeButtonPressed()
{
    // The panel is kept, so the search text and topic are still there when the window is shown
    // again.
    setVisible (false);

    // The weak reference yields null if the component has been deleted meanwhile; the focus is
    // then not moved.
    if (auto* target = returnFocus.get())
        target->grabKeyboardFocus();
}

void HelpWindow::setSearchQuery (const juce::String& query)
{
    // No change message is sent, so the single refresh below has updated the results by the time
    // this returns.
    panel->searchBox.setText (query, false);
    panel->refresh();
}

juce::String HelpWindow::searchQuery() const
{
    return panel->searchBox.getText();
}

std::size_t HelpWindow::resultCount() const
{
    return panel->results.size();
}

juce::String HelpWindow::selectedTopicId() const
{
    return panel->currentTopicId;
}

juce::String HelpWindow::bodyText() const
{
    return panel->topicBody.getText();
}
} // namespace cadra::help

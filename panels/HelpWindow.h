#pragma once

#include "panels/CadraKnobLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace cadra::help
{
// The help's content: search box, list of matching topics, and the displayed topic's title and
// text, with the product logo on the overview. The panel is the model of its own list.
class HelpPanel : public juce::Component,
                  public juce::ListBoxModel
{
public:
    explicit HelpPanel (std::function<void()> closeCallback);
    ~HelpPanel() override;

    // Shows that topic (the overview when no topic has the id) with an empty search.
    void showTopic (std::string_view id);
    // Runs the search on the search text and updates list, count, selection and display.
    void refresh();
    // Shows the topic at this position of the topic table; past the table it does nothing.
    void display (std::size_t topicIndex);

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;

private:
    friend class HelpWindow;

    void focusSearch();

    std::function<void()> onClose;
    juce::ImageComponent wordmark;
    juce::ImageComponent crystalLogo;
    juce::Label heading;
    juce::Label subtitle;
    juce::Label topicTitle;
    juce::Label countLabel;
    juce::Label hintLabel;
    juce::TextEditor searchBox;
    juce::TextEditor topicBody;
    juce::ListBox topicList;
    std::vector<std::size_t> results; // topic-table indices of the last search, in rank order
    juce::String currentTopicId;      // empty while nothing matches

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpPanel)
};

// The always-on-top help window. Closing only hides it and gives the keyboard focus back to the
// component that asked for help.
class HelpWindow : public juce::DocumentWindow
{
public:
    HelpWindow();
    ~HelpWindow() override;

    // Forwards to the panel; does not make the window visible.
    void showTopic (std::string_view id);
    // The component that gets the keyboard focus back on close (null clears it).
    void setReturnFocus (juce::Component* component);

    bool keyPressed (const juce::KeyPress&) override;
    void closeButtonPressed() override;

    void setSearchQuery (const juce::String& query);
    juce::String searchQuery() const;
    std::size_t resultCount() const;
    juce::String selectedTopicId() const;
    juce::String bodyText() const;

private:
    CadraKnobLookAndFeel lookAndFeel;
    std::unique_ptr<HelpPanel> panel;
    juce::WeakReference<juce::Component> returnFocus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpWindow)
};
} // namespace cadra::help

#include "panels/HelpTopics.h"
#include "panels/HelpWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace juce
{
// JUCE's own one-step dispatch of the message queue (modal loops are off in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using cadra::help::HelpPanel;
using cadra::help::HelpWindow;

namespace
{
// Text editors report changes and Escape through posted messages.
void deliverPostedMessages()
{
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// Keyboard focus moves with the window system's focus events, which a loaded machine can deliver a
// little after the call that asked for them: dispatch until the component has it or two seconds pass.
bool focusArrives (juce::Component& c)
{
    for (int i = 0; i < 200 && ! c.hasKeyboardFocus (false); ++i)
    {
        deliverPostedMessages();
        if (! c.hasKeyboardFocus (false))
            juce::Thread::sleep (10);
    }
    return c.hasKeyboardFocus (false);
}

template <typename Type>
Type& child (juce::Component& parent, const juce::String& name)
{
    for (auto* c : parent.getChildren())
        if (c->getName() == name)
            if (auto* typed = dynamic_cast<Type*> (c))
                return *typed;

    throw std::runtime_error ("no child named " + name.toStdString());
}

// The labels without a component name are told apart by their text.
juce::Label* labelShowing (juce::Component& parent, const juce::String& text)
{
    for (auto* c : parent.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (c))
            if (label->getText() == text)
                return label;
    return nullptr;
}

struct PanelView
{
    explicit PanelView (HelpPanel& p) : panel (p) {}

    juce::TextEditor& search() { return child<juce::TextEditor> (panel, "Search help"); }
    juce::TextEditor& body() { return child<juce::TextEditor> (panel, "Help topic text"); }
    juce::ListBox& list() { return child<juce::ListBox> (panel, "Help topics"); }
    juce::Label& count() { return child<juce::Label> (panel, "Help result count"); }
    juce::Component& wordmark() { return child<juce::ImageComponent> (panel, "Harlune wordmark"); }
    juce::Component& crystal() { return child<juce::ImageComponent> (panel, "Harlune crystal logo"); }

    void type (const juce::String& text)
    {
        search().setText (text, true);
        deliverPostedMessages();
    }

    juce::String titleOfSelectedRow()
    {
        const auto row = list().getSelectedRow();
        return row < 0 ? juce::String() : juce::String (cadra::help::topics()[indexOfRow (row)].title);
    }

    // The panel's rows follow the search ranking; recompute it to name the topic of a row.
    std::size_t indexOfRow (int row) { return cadra::help::search (search().getText().toStdString())[(std::size_t) row]; }

    HelpPanel& panel;
};

class HelpPanelTest : public ::testing::Test
{
protected:
    void SetUp() override { panel.setSize (840, 640); }

    int closes = 0;
    HelpPanel panel { [this] { ++closes; } };
    PanelView view { panel };
};
} // namespace

TEST_F (HelpPanelTest, OpensOnTheOverviewWithEveryTopicAndTheLogosAboveTheTitle)
{
    EXPECT_EQ (panel.getNumRows(), 25);
    EXPECT_EQ (view.count().getText(), "25 topics");
    EXPECT_EQ (view.list().getSelectedRow(), 0);
    EXPECT_TRUE (view.search().isEmpty());
    EXPECT_EQ (view.body().getText(), juce::String (cadra::help::topics().front().body));

    auto* title = labelShowing (panel, "Start here");
    ASSERT_NE (title, nullptr);
    EXPECT_TRUE (view.wordmark().isVisible());
    EXPECT_TRUE (view.crystal().isVisible());

    // At 840 x 640 the list is 210 wide and the two logos sit side by side above the title.
    EXPECT_EQ (view.list().getBounds(), juce::Rectangle<int> (20, 137, 210, 463));
    EXPECT_EQ (view.wordmark().getBounds(), juce::Rectangle<int> (244, 136, 160, 64));
    EXPECT_EQ (view.crystal().getBounds(), juce::Rectangle<int> (416, 136, 58, 64));
    EXPECT_EQ (title->getBounds(), juce::Rectangle<int> (244, 207, 576, 31));
    EXPECT_EQ (view.body().getBounds(), juce::Rectangle<int> (244, 244, 576, 356));
    EXPECT_EQ (labelShowing (panel, "F1: control help   /   Cmd+F: search   /   Escape: close")->getBounds(),
               juce::Rectangle<int> (20, 609, 800, 23));

    // Any other topic drops the logos and moves title and text up by 72 pixels.
    panel.showTopic ("grab");
    title = labelShowing (panel, "Spectrum Grab");
    ASSERT_NE (title, nullptr);
    EXPECT_FALSE (view.wordmark().isVisible());
    EXPECT_FALSE (view.crystal().isVisible());
    EXPECT_EQ (title->getY(), 135);
    EXPECT_EQ (view.body().getBounds(), juce::Rectangle<int> (244, 172, 576, 428));
}

TEST_F (HelpPanelTest, SearchMovesBetweenTopicsAndNoMatch)
{
    view.type ("zzz");
    EXPECT_EQ (panel.getNumRows(), 0);
    EXPECT_EQ (view.count().getText(), "0 topics");
    EXPECT_EQ (view.list().getSelectedRow(), -1);
    EXPECT_NE (labelShowing (panel, "No matching topics"), nullptr);
    EXPECT_EQ (view.body().getText(), "Try a control name such as Frequency, Dynamic or Analyzer.");
    EXPECT_FALSE (view.wordmark().isVisible());

    view.type ({});
    EXPECT_EQ (panel.getNumRows(), 25);
    EXPECT_EQ (view.list().getSelectedRow(), 0);
    EXPECT_NE (labelShowing (panel, "Start here"), nullptr);
    EXPECT_TRUE (view.wordmark().isVisible());

    // One result: the singular count.
    view.type ("CC16");
    EXPECT_EQ (view.count().getText(), "1 topic");
    EXPECT_NE (labelShowing (panel, "Receive MIDI, MIDI Learn and selected-band controls"), nullptr);

    // A topic among the new results stays displayed, even when it is no longer first.
    panel.showTopic ("notes");
    view.type ("frequency");
    EXPECT_GT (view.list().getSelectedRow(), 0);
    EXPECT_EQ (view.titleOfSelectedRow(), "Piano and note snapping");
    EXPECT_NE (labelShowing (panel, "Piano and note snapping"), nullptr);

    panel.showTopic ("analyzer");
    view.type ("saturation");
    const auto found = cadra::help::search ("saturation");
    ASSERT_EQ (std::find (found.begin(), found.end(), (std::size_t) 13), found.end()) << "analyzer must not match";
    EXPECT_EQ (view.list().getSelectedRow(), 0);
    EXPECT_EQ (view.body().getText(), juce::String (cadra::help::topics()[found.front()].body));

    // Arrow keys in the list reach the display through the selection.
    view.list().selectRow (1);
    EXPECT_EQ (view.body().getText(), juce::String (cadra::help::topics()[found[1]].body));
}

TEST_F (HelpPanelTest, ShowTopicClearsTheSearchAndFallsBackToTheOverview)
{
    view.type ("zzz");
    panel.showTopic ("compressor");
    EXPECT_TRUE (view.search().isEmpty());
    EXPECT_EQ (panel.getNumRows(), 25);
    EXPECT_EQ (view.list().getSelectedRow(), 23);
    EXPECT_NE (labelShowing (panel, "Multiband Compressor"), nullptr);
    EXPECT_EQ (view.body().getCaretPosition(), 0);

    panel.showTopic ("no-such-topic");
    EXPECT_EQ (view.list().getSelectedRow(), 0);
    EXPECT_NE (labelShowing (panel, "Start here"), nullptr);

    // Rows past the table are ignored.
    panel.display (25);
    EXPECT_NE (labelShowing (panel, "Start here"), nullptr);
}

TEST_F (HelpPanelTest, ListWidthFollowsThePanelWidth)
{
    const struct
    {
        int width, listWidth;
    } cases[] = { { 600, 170 }, { 679, 170 }, { 680, 170 }, { 800, 200 }, { 900, 225 }, { 1280, 225 } };

    for (const auto& c : cases)
    {
        panel.setSize (c.width, 500);
        EXPECT_EQ (view.list().getWidth(), c.listWidth) << c.width;
        EXPECT_EQ (view.body().getRight(), c.width - 20) << c.width;
    }

    // Too small to lay out: nothing moves.
    const auto before = view.list().getBounds();
    panel.setSize (239, 500);
    panel.setSize (500, 199);
    EXPECT_EQ (view.list().getBounds(), before);
}

TEST_F (HelpPanelTest, EscapeClosesAndCommandFSelectsTheSearchText)
{
    EXPECT_TRUE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (closes, 1);
    EXPECT_FALSE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (closes, 1);

    // Escape inside either text editor closes through its own callback.
    view.search().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    deliverPostedMessages();
    EXPECT_EQ (closes, 2);
    EXPECT_FALSE (view.body().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))) << "read-only: the panel gets it";
    ASSERT_TRUE (view.body().onEscapeKey);
    view.body().onEscapeKey();
    EXPECT_EQ (closes, 3);

    view.type ("gain");
    view.search().setHighlightedRegion ({});
    // X11 sends Ctrl+F with a control character as its text: the key code decides.
    for (const auto& key : { juce::KeyPress ('f', juce::ModifierKeys::commandModifier, 0x06),
                             juce::KeyPress ('F', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0) })
    {
        view.search().setHighlightedRegion ({});
        EXPECT_TRUE (panel.keyPressed (key));
        EXPECT_EQ (view.search().getHighlightedRegion(), juce::Range<int> (0, 4));
    }
    EXPECT_FALSE (panel.keyPressed (juce::KeyPress ('f', {}, 'f')));
    EXPECT_FALSE (panel.keyPressed (juce::KeyPress ('g', juce::ModifierKeys::commandModifier, 0)));

    // Inside the search box Cmd+F is not the editor's: it goes on to the panel.
    EXPECT_FALSE (view.search().keyPressed (juce::KeyPress ('f', juce::ModifierKeys::commandModifier, 0x06)));
    EXPECT_EQ (view.search().getText(), "gain");
}

TEST_F (HelpPanelTest, TheSearchTextIsLimitedAndTheTopicTextIsReadOnlyButSelectable)
{
    view.search().insertTextAtCaret (juce::String::repeatedString ("a", 600));
    EXPECT_EQ (view.search().getTotalNumChars(), 512);

    EXPECT_TRUE (view.body().isReadOnly());
    EXPECT_TRUE (view.body().isPopupMenuEnabled());
    EXPECT_TRUE (view.body().isMultiLine());
    view.body().selectAll();
    EXPECT_GT (view.body().getHighlightedRegion().getLength(), 100);
}

TEST_F (HelpPanelTest, RowsShowTheSelectedTopicInItsColours)
{
    juce::Image image (juce::Image::ARGB, 200, 46, true);
    {
        juce::Graphics g (image);
        panel.paintListBoxItem (0, g, 200, 46, true);
    }
    EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), 0xff2b4657u);

    bool accentInk = false;
    for (int x = 8; x < 120 && ! accentInk; ++x)
        for (int y = 4; y < 42 && ! accentInk; ++y)
            accentInk = image.getPixelAt (x, y).getARGB() == 0xffefc46eu;
    EXPECT_TRUE (accentInk) << "selected title in the accent colour";

    juce::Image blank (juce::Image::ARGB, 200, 46, true);
    {
        juce::Graphics g (blank);
        panel.paintListBoxItem (25, g, 200, 46, true);
        panel.paintListBoxItem (-1, g, 200, 46, true);
        panel.paintListBoxItem (1, g, 200, 46, false);
    }
    EXPECT_EQ (blank.getPixelAt (2, 2).getARGB(), 0u) << "unselected rows have no fill";
}

//==============================================================================
// Real windows need a display (scripts/with-display).
namespace
{
bool haveDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

struct FocusTarget : juce::Component
{
    FocusTarget()
    {
        setWantsKeyboardFocus (true);
        setBounds (40, 40, 300, 200);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }
    ~FocusTarget() override { removeFromDesktop(); }
};

void openOn (HelpWindow& window, juce::Component& caller, std::string_view topic)
{
    window.setReturnFocus (&caller);
    window.showTopic (topic);
    window.setVisible (true);
    window.toFront (true);
    deliverPostedMessages();
    // A component only takes the focus while its window has the system's; wait for the window to get it.
    for (int i = 0; i < 200 && ! (window.getPeer() != nullptr && window.getPeer()->isFocused()); ++i)
    {
        juce::Thread::sleep (10);
        deliverPostedMessages();
    }
}
} // namespace

TEST (HelpWindowOnScreen, StartsHiddenAtItsSizeWithinItsLimits)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    HelpWindow window;
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (window.getName(), "Harlune Help");
    EXPECT_TRUE (window.isAlwaysOnTop());
    EXPECT_EQ (window.getWidth(), 840);
    EXPECT_EQ (window.getHeight(), 640);
    EXPECT_EQ (window.selectedTopicId(), "overview");
    EXPECT_EQ (window.resultCount(), 25u);

    auto* limits = window.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 600);
    EXPECT_EQ (limits->getMinimumHeight(), 420);
    EXPECT_EQ (limits->getMaximumWidth(), 1280);
    EXPECT_EQ (limits->getMaximumHeight(), 1000);

    // showTopic alone does not show the window.
    window.setSearchQuery ("zzz");
    EXPECT_EQ (window.resultCount(), 0u);
    window.showTopic ("notes");
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (window.selectedTopicId(), "notes");
    EXPECT_TRUE (window.searchQuery().isEmpty());
    EXPECT_TRUE (window.bodyText().contains ("A4 at 440 Hz"));
}

TEST (HelpWindowOnScreen, EscapeAnywhereHidesTheWindowAndReturnsTheFocus)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    FocusTarget caller;
    HelpWindow window;
    auto& panel = *dynamic_cast<HelpPanel*> (window.getContentComponent());
    PanelView view (panel);

    const auto escapeFrom = [&] (juce::Component& where)
    {
        openOn (window, caller, "graph");
        ASSERT_TRUE (window.isVisible());
        where.grabKeyboardFocus();
        // Keys go to the focused component and climb to its parents until one uses them.
        const juce::KeyPress escape (juce::KeyPress::escapeKey);
        for (auto* c = &where; c != nullptr; c = c->getParentComponent())
            if (c->keyPressed (escape))
                break;
        deliverPostedMessages();
        EXPECT_FALSE (window.isVisible()) << where.getName();
        EXPECT_TRUE (focusArrives (caller)) << where.getName();
    };

    escapeFrom (view.search());
    escapeFrom (view.body());
    escapeFrom (view.list());
    escapeFrom (window);

    // Command+F on the window focuses the search box with its text selected.
    openOn (window, caller, "graph");
    window.setSearchQuery ("band");
    EXPECT_TRUE (window.keyPressed (juce::KeyPress ('f', juce::ModifierKeys::commandModifier, 0x06)));
    EXPECT_TRUE (focusArrives (view.search()));
    EXPECT_EQ (view.search().getHighlightedRegion(), juce::Range<int> (0, 4));

    // Once the caller is gone, closing only hides.
    {
        FocusTarget shortLived;
        openOn (window, shortLived, "graph");
    }
    window.closeButtonPressed();
    EXPECT_FALSE (window.isVisible());
}

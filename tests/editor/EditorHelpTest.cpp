#include "editor/EditorTestSupport.h"
#include "panels/PanelTestSupport.h"

namespace juce
{
// JUCE's own one-step dispatch of the message queue (modal loops are off in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
void deliverPostedMessages()
{
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// The editor in a window of its own on the shared display, with the keyboard focus to hand out.
class EditorHelpOnScreen : public harlune::test::EditorFixture
{
protected:
    void SetUp() override
    {
        if (! harlune::test::hasDisplay())
            GTEST_SKIP() << "needs a display: run under scripts/with-display";

        EditorFixture::SetUp();
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);
        editor->toFront (true);
        deliverPostedMessages();
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        EditorFixture::TearDown();
    }

    // F1 as the keyboard delivers it: to the focused component first, climbing to the editor.
    void pressF1On (juce::Component& focused)
    {
        // On a loaded display the window manager may still be settling the last window's focus.
        for (int attempt = 0; attempt < 20 && ! focused.hasKeyboardFocus (true); ++attempt)
        {
            focused.grabKeyboardFocus();
            deliverPostedMessages();
            if (! focused.hasKeyboardFocus (true))
                juce::Thread::sleep (10);
        }
        ASSERT_TRUE (focused.hasKeyboardFocus (true)) << focused.getName();
        const juce::KeyPress f1 (juce::KeyPress::F1Key);
        for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
            if (c->keyPressed (f1))
                break;
        deliverPostedMessages();
    }

    // The text box under a knob, opened for typing as a click on it would.
    juce::Component& textEntryOf (juce::Slider& knob)
    {
        for (auto* c : knob.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (c))
            {
                label->showEditor();
                if (auto* entry = label->getCurrentTextEditor())
                    return *entry;
            }
        throw std::runtime_error ("the knob has no editable text box");
    }

    juce::String shownTopic() const
    {
        return editor->helpWindow != nullptr && editor->helpWindow->isVisible() ? editor->helpWindow->selectedTopicId()
                                                                                : juce::String();
    }
};
} // namespace

TEST_F (EditorHelpOnScreen, TheHelpButtonOpensTheOverviewInOneReusedWindow)
{
    EXPECT_EQ (editor->helpWindow, nullptr) << "no window before help is asked for";
    editor->helpButton.triggerClick();
    deliverPostedMessages();
    ASSERT_NE (editor->helpWindow, nullptr);
    EXPECT_EQ (shownTopic(), "overview");
    EXPECT_EQ (editor->helpWindow->resultCount(), 25u);

    auto* first = editor->helpWindow.get();
    editor->helpWindow->closeButtonPressed();
    editor->helpButton.triggerClick();
    deliverPostedMessages();
    EXPECT_EQ (editor->helpWindow.get(), first);
    EXPECT_EQ (shownTopic(), "overview");
}

TEST_F (EditorHelpOnScreen, F1OpensTheFocusedControlsTopicAndEscapeReturnsTheFocus)
{
    pressF1On (editor->routingBox);
    EXPECT_EQ (shownTopic(), "routing");

    // Escape in the help hides it and gives the keyboard focus back to the editor.
    editor->helpWindow->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (editor->helpWindow->isVisible());
    EXPECT_TRUE (editor->hasKeyboardFocus (false));

    // From a knob's text box the walk reaches the knob; a fresh F1 clears an earlier search. The band
    // knobs take input only while their band is in use.
    processor->addBand (1000.0, 0.0);
    tick();
    editor->helpWindow->setSearchQuery ("zzz");
    pressF1On (textEntryOf (editor->gainKnob));
    EXPECT_EQ (shownTopic(), "graph");
    EXPECT_TRUE (editor->helpWindow->searchQuery().isEmpty());
    EXPECT_EQ (editor->helpWindow->resultCount(), 25u);

    // Escape inside the help's search box does the same.
    editor->helpWindow->keyPressed (juce::KeyPress ('f', juce::ModifierKeys::commandModifier, 0x06));
    auto* search = juce::Component::getCurrentlyFocusedComponent();
    ASSERT_NE (search, nullptr);
    EXPECT_EQ (search->getName(), "Search help");
    search->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    deliverPostedMessages();
    EXPECT_FALSE (editor->helpWindow->isVisible());
    EXPECT_TRUE (editor->hasKeyboardFocus (false));
}

TEST_F (EditorHelpOnScreen, F1FromTheToolBoxOrTheEditorFollowsTheTool)
{
    const int a = processor->addBand (200.0, 2.0);
    const int b = processor->addBand (2000.0, -2.0);
    std::fill (std::begin (editor->selection), std::end (editor->selection), false);
    editor->selection[a] = true;

    const struct
    {
        int tool;
        bool twoSelected;
        const char* topic;
    } cases[] = { { 2, false, "sketch" }, { 3, true, "grab" }, { 1, true, "groups" }, { 1, false, "graph" } };

    for (auto* focus : { static_cast<juce::Component*> (&editor->toolBox), static_cast<juce::Component*> (editor.get()) })
    {
        for (const auto& c : cases)
        {
            editor->toolMode = c.tool;
            editor->selection[b] = c.twoSelected;
            pressF1On (*focus);
            EXPECT_EQ (shownTopic(), c.topic) << "tool " << c.tool << (focus == editor.get() ? " on the editor" : " on the tool box");
            editor->helpWindow->closeButtonPressed();
        }
    }
}

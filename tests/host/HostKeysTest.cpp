// Typing into the bundle's editor as a user does: real pointer and key events (XTest) go through the X
// server into the editor embedded in the host's window. Where controls lie is read from an editor of
// the same code, state and size built in this process. Needs a display: run under scripts/with-display.
#include "support/HostedPlugin.h"

#include "harness/MessageLoop.h"

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

#if JUCE_LINUX
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
 #include <X11/extensions/XTest.h>
 #include <X11/keysym.h>

namespace
{
// The limits are generous: a loaded machine can take seconds to deliver a click.
template <typename Predicate>
bool pumpUntil (Predicate done, int milliseconds = 20000)
{
    return harlune::host::runMessagesUntil (done, milliseconds);
}

void pump (int milliseconds)
{
    harlune::host::runMessages (milliseconds);
}

// A user at the X server: its own connection, events made by the server as if from the devices.
class XUser
{
public:
    XUser() : display (XOpenDisplay (nullptr)) {}
    ~XUser()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool connected() const { return display != nullptr; }

    void click (juce::Point<int> screen)
    {
        XTestFakeMotionEvent (display, -1, screen.x, screen.y, CurrentTime);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XFlush (display);
    }

    void key (KeySym sym)
    {
        const auto code = XKeysymToKeycode (display, sym);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        XFlush (display);
    }

    // Letters, digits, '.' and '-': keys that need no Shift on the server's default map.
    void type (const juce::String& text)
    {
        for (auto c : text)
            key (c == '.' ? XK_period : c == '-' ? XK_minus : (KeySym) juce::CharacterFunctions::toLowerCase (c));
    }

    Window focus() const
    {
        Window w = 0;
        int revert = 0;
        XGetInputFocus (display, &w, &revert);
        return w;
    }

    bool isWithin (Window w, Window ancestor) const
    {
        while (w != 0 && w != PointerRoot)
        {
            if (w == ancestor)
                return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
                return false;
            if (children != nullptr)
                XFree (children);
            if (parent == root)
                return false;
            w = parent;
        }
        return false;
    }

    // The first window two levels below `w`: the plug-in's own window, inside the host's embedding one.
    Window grandchild (Window w) const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree (display, w, &root, &parent, &children, &count) != 0)
        {
            for (unsigned i = 0; i < count && found == 0; ++i)
            {
                Window r = 0, p = 0, *inner = nullptr;
                unsigned n = 0;
                if (XQueryTree (display, children[i], &r, &p, &inner, &n) != 0 && n > 0)
                    found = inner[0];
                if (inner != nullptr)
                    XFree (inner);
            }
            if (children != nullptr)
                XFree (children);
        }
        return found;
    }

    juce::Rectangle<int> screenBounds (Window w) const
    {
        XWindowAttributes attributes {};
        Window child = 0;
        int x = 0, y = 0;
        if (XGetWindowAttributes (display, w, &attributes) == 0
            || ! XTranslateCoordinates (display, w, attributes.root, 0, 0, &x, &y, &child))
            return {};
        return { x, y, attributes.width, attributes.height };
    }

    // An area of a window as the server shows it.
    std::vector<char> picture (Window w, juce::Rectangle<int> area) const
    {
        auto* image = XGetImage (display, w, area.getX(), area.getY(), (unsigned) area.getWidth(),
                                 (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        std::vector<char> pixels (image->data, image->data + image->bytes_per_line * image->height);
        XDestroyImage (image);
        return pixels;
    }

    bool isViewable (Window w) const
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes (display, w, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    // A window of another application, which the window manager leaves alone.
    Window openWindow (juce::Rectangle<int> area)
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        const auto w = XCreateWindow (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                      (unsigned) area.getWidth(), (unsigned) area.getHeight(), 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised (display, w);
        XFlush (display);
        return w;
    }

    // What a window manager or a host that keeps the focus on its own window does after a click.
    void focusWindow (Window w)
    {
        XSetInputFocus (display, w, RevertToPointerRoot, CurrentTime);
        XFlush (display);
    }

    Display* display;
};

class HostKeysOnScreen : public harlune::test::HostedPlugin
{
protected:
    void SetUp() override
    {
        HostedPlugin::SetUp();
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! user.connected())
            GTEST_SKIP() << "needs a display: run under scripts/with-display";

        // Three bands in use; the editor focuses and selects the first, as it does on opening.
        for (int b = 0; b < 3; ++b)
        {
            setBoth (CadraProcessor::bandId (b, "used"), 1.0f);
            setBoth (CadraProcessor::bandId (b, "enabled"), 1.0f);
            setBoth (CadraProcessor::bandId (b, "frequency"), 200.0f * (float) (b + 1));
            setBoth (CadraProcessor::bandId (b, "gain"), 0.0f);
        }

        window.reset (plugin().createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        const auto opened = window->getBounds();
        harlune::host::showEditorWindow (*window);
        window->toFront (true);

        // The plug-in's view is embedded and sized in steps of its own; clicks are aimed once it covers
        // the host's window.
        topWindow = (Window) window->getPeer()->getNativeHandle();
        ASSERT_TRUE (pumpUntil ([&]
        {
            pluginWindow = user.grandchild (topWindow);
            return pluginWindow != 0 && user.isViewable (pluginWindow) && user.screenBounds (pluginWindow) == window->getScreenBounds();
        })) << "the plug-in's view never covered the host's window";

        // A user's first click, on an empty place of the header, gives the plug-in the keyboard focus
        // for the first time.
        clickIntoThePlugin (window->localPointToGlobal (juce::Point<int> { 150, 100 }), false);

        // No window manager moves or resizes the host's window, so every click lands where it is aimed.
        ASSERT_EQ (window->getBounds(), opened);
    }

    void TearDown() override
    {
        window.reset();
        HostedPlugin::TearDown();
    }

    void setBoth (const juce::String& id, float plain)
    {
        setPlain (id, plain);
        layoutProcessor.setValue (id, plain, false);
    }

    float plainValue (const juce::String& id)
    {
        auto* hosted = harlune::host::findParameter (plugin(), id);
        return layoutProcessor.parameters.getParameter (id)->convertFrom0to1 (hosted->getValue());
    }

    std::vector<bool> bandsInUse()
    {
        std::vector<bool> used;
        for (int b = 0; b < 3; ++b)
            used.push_back (plainValue (CadraProcessor::bandId (b, "used")) > 0.5f);
        return used;
    }

    // Where a control lies within the editor (and so within the plug-in's window, which covers it); the
    // layout follows the window's current size and, ticked here, the state the editor shows. The control
    // section sits under the focused band, and an editor moves it there at its tick: the layout was built
    // before the bands were set, and its timer runs only while the test pumps messages, so on a loaded
    // machine it could still hold the section under a band at the default 1 kHz when the first click
    // was aimed, beside the value box.
    juce::Rectangle<int> placeOf (juce::Component& c)
    {
        layout.setSize (window->getWidth(), window->getHeight());
        layout.timerCallback();
        return layout.getLocalArea (&c, c.getLocalBounds());
    }

    juce::Point<int> onScreen (juce::Component& c) { return window->localPointToGlobal (placeOf (c).getCentre()); }

    static juce::Label* valueBoxOf (juce::Slider& knob)
    {
        for (auto* child : knob.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        return nullptr;
    }

    // The host's window (or `focusBefore`) holds the focus; a click into the plug-in takes it (waiting for
    // that shows the click was handled); then, for `hostTakesFocus`, the host's window takes it back, and
    // keys reach the plug-in only because the pointer is over it.
    void clickIntoThePlugin (juce::Point<int> where, bool hostTakesFocus, Window focusBefore = 0)
    {
        giveTheFocusTo (focusBefore != 0 ? focusBefore : topWindow);
        user.click (where);
        ASSERT_TRUE (pumpUntil ([&] { return user.isWithin (user.focus(), pluginWindow); }))
            << "the click never gave the plug-in the keyboard focus";
        if (hostTakesFocus)
            giveTheHostTheFocus();
    }

    // A click on a knob's value box, and a wait until the screen shows its text entry open (the box
    // looks different while it edits): keys typed after a click that opened nothing would go to the
    // editor, as if the entry had let them through.
    void openValueBox (juce::Slider& knob, bool hostTakesFocus, Window focusBefore)
    {
        auto* label = valueBoxOf (knob);
        ASSERT_NE (label, nullptr) << "no value box";
        const auto box = placeOf (*label);
        const auto closed = user.picture (pluginWindow, box);
        ASSERT_FALSE (closed.empty());
        clickIntoThePlugin (window->localPointToGlobal (box.getCentre()), false, focusBefore);
        ASSERT_TRUE (pumpUntil ([&] { return user.picture (pluginWindow, box) != closed; }))
            << "the click opened no value box";
        if (hostTakesFocus)
            giveTheHostTheFocus();
    }

    void giveTheHostTheFocus() { giveTheFocusTo (topWindow); }

    void giveTheFocusTo (Window w)
    {
        user.focusWindow (w);
        ASSERT_TRUE (pumpUntil ([&] { return user.focus() == w; }));
        pump (300); // the plug-in hears of the change
    }

    XUser user;
    CadraProcessor layoutProcessor;
    CadraEditor layout { layoutProcessor };
    std::unique_ptr<juce::AudioProcessorEditor> window;
    Window topWindow = 0, pluginWindow = 0;
};
} // namespace

TEST_F (HostKeysOnScreen, TypedKeysEditAnOpenValueBoxAndRemoveNoBand)
{
    // A window of another application, beside the host's.
    const auto host = window->getScreenBounds();
    const auto elsewhere = user.openWindow ({ std::min (host.getRight() + 10, 1800), host.getY(), 100, 100 });
    ASSERT_TRUE (pumpUntil ([&] { return user.isViewable (elsewhere); }));

    const struct
    {
        const char* what;
        bool fromElsewhere, hostTakesFocus;
        const char* typed;
        float expected;
    } cases[] = {
        // The editor had the focus (the set-up's click) and lost it to the other application; the click
        // on the box brings it back, and X tells the plug-in so only after the box has opened.
        { "the focus was in another application", true, false, "7", 7.0f },
        { "the plug-in keeps the focus", false, false, "4.5", 4.5f },
        { "the host takes the focus back", false, true, "-2.25", -2.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_NO_FATAL_FAILURE (openValueBox (layout.gainKnob, c.hostTakesFocus, c.fromElsewhere ? elsewhere : 0));

        // BackSpace clears the selected text; the typed value and Return set the focused band's gain.
        user.key (XK_BackSpace);
        user.type (c.typed);
        user.key (XK_Return);

        const auto gainId = CadraProcessor::bandId (0, "gain");
        EXPECT_TRUE (pumpUntil ([&] { return std::abs (plainValue (gainId) - c.expected) < 1e-4f; }))
            << "gain " << plainValue (gainId);
        pump (300);
        EXPECT_EQ (bandsInUse(), std::vector<bool> (3, true));
    }
}

TEST_F (HostKeysOnScreen, TheBuiltInChoosersNameFieldTakesATypedName)
{
    // JUCE's own chooser (used where no zenity or kdialog is installed) opens in the working directory.
    if (juce::File ("/usr/bin/zenity").exists() || juce::File ("/usr/bin/kdialog").exists())
        GTEST_SKIP() << "a desktop chooser is installed; JUCE's own is not used";

    const auto previous = juce::File::getCurrentWorkingDirectory();
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("harlune-chooser-" + juce::String::toHexString (juce::Random().nextInt64()));
    ASSERT_TRUE (folder.createDirectory());
    folder.setAsCurrentWorkingDirectory();
    const auto kept = folder.getChildFile ("kept.cadra");
    ASSERT_TRUE (kept.replaceWithText ("not a preset"));

    // The name field's place in a dialog like the one the editor opens.
    juce::WildcardFileFilter filter ("*.cadra", {}, {});
    juce::FileBrowserComponent browser (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                            | juce::FileBrowserComponent::warnAboutOverwriting,
                                        folder, &filter, nullptr);
    juce::FileChooserDialogBox dialog ("Save Harlune preset", {}, browser, true,
                                       browser.findColour (juce::AlertWindow::backgroundColourId), &layout);
    juce::TextEditor* nameField = nullptr;
    for (auto* child : browser.getChildren())
        if (auto* field = dynamic_cast<juce::TextEditor*> (child))
            nameField = field;
    ASSERT_NE (nameField, nullptr);

    // Save, a click into the name field, BackSpace (in the field it edits the name; behind it, it
    // would remove the bands), the name and Return.
    const auto saveAs = [&] (const char* typed, bool hostTakesFocus)
    {
        clickIntoThePlugin (onScreen (layout.saveButton), false);
        dialog.centreWithDefaultSize (nullptr); // in the editor's current size
        clickIntoThePlugin (onScreen (*nameField), hostTakesFocus);
        user.key (XK_BackSpace);
        user.type (typed);
        user.key (XK_Return);
    };

    // A new name is saved with the forced extension.
    saveAs ("fresh", false);
    const auto fresh = folder.getChildFile ("fresh.cadra");
    EXPECT_TRUE (pumpUntil ([&] { return fresh.existsAsFile(); })) << "nothing saved under the typed name";
    EXPECT_FALSE (folder.getChildFile ("fresh").exists());

    // The dialog asks only about the name typed; the forced extension names a file that exists, so the
    // editor asks again in a window of its own, and only the answer replaces the file.
    saveAs ("kept", true);
    ASSERT_TRUE (pumpUntil ([&] { return user.focus() > PointerRoot && ! user.isWithin (user.focus(), topWindow); }))
        << "no question in a window of its own";
    pump (300);
    EXPECT_EQ (kept.loadFileAsString(), "not a preset");
    // The question's window has the focus before its button does (JUCE moves it there from a message
    // of its own), so on a slow machine Return can come too early and go nowhere: press it again, as
    // a user would, until the answer is taken. Every press goes to the question's window.
    bool replaced = false;
    for (int press = 0; press < 5 && ! replaced; ++press)
    {
        ASSERT_FALSE (user.isWithin (user.focus(), topWindow)) << "Return would reach the plug-in";
        user.key (XK_Return);
        replaced = pumpUntil ([&] { return kept.loadFileAsString() != "not a preset"; }, 4000);
    }
    EXPECT_TRUE (replaced);

    CadraProcessor reader;
    EXPECT_TRUE (reader.loadPreset (fresh));
    EXPECT_TRUE (reader.loadPreset (kept));
    EXPECT_EQ (bandsInUse(), std::vector<bool> (3, true));

    previous.setAsCurrentWorkingDirectory();
    folder.deleteRecursively();
}
#endif

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>
 #include <cstdio>
 #include <dlfcn.h>
#endif

#if JUCE_LINUX
namespace
{
// A JUCE application installs an X error handler that reports and carries on; a plug-in relies on its
// host's. Without one, Xlib's default handler ends the process on any asynchronous error, such as a
// BadWindow for a window the window manager has just destroyed. The tests behave like a host: the
// error is printed and the test goes on (a real fault still fails its assertions).
int reportXError (Display*, XErrorEvent* e)
{
    std::fprintf (stderr, "X error %d on request %d (resource 0x%lx), carrying on\n", (int) e->error_code, (int) e->request_code,
                  e->resourceid);
    return 0;
}

void reportXErrorsInsteadOfExiting()
{
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL))
        // JUCE loads libX11 at run time, so the handler is set through the same library.
        if (auto* setHandler = reinterpret_cast<XErrorHandler (*) (XErrorHandler)> (dlsym (x11, "XSetErrorHandler")))
            setHandler (reportXError);
}
} // namespace
#endif

// JUCE needs its message manager (timers, listeners, async updates) in every test executable.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
#if JUCE_LINUX
    reportXErrorsInsteadOfExiting();
#endif
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

#include "harness/PaintCounter.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <unistd.h>

namespace harlune::host
{
namespace
{
// Rectangles closer together than this (X server milliseconds) belong to one paint.
constexpr Time paintGapMs = 5;
} // namespace

struct PaintCounter::X
{
    Display* display = nullptr;
    int damageEvent = 0;
};

PaintCounter::PaintCounter (unsigned long window) : x (std::make_unique<X>())
{
    x->display = XOpenDisplay (nullptr);
    if (x->display == nullptr)
    {
        failure = "no X display";
        return;
    }

    int damageError = 0;
    if (! XDamageQueryExtension (x->display, &x->damageEvent, &damageError))
    {
        failure = "the X server has no DAMAGE extension";
        return;
    }

    XWindowAttributes attributes {};
    if (XGetWindowAttributes (x->display, (Window) window, &attributes) == 0 || attributes.c_class != InputOutput)
    {
        failure = "the editor has no window to watch";
        return;
    }

    // Drawing into a window damages its ancestors too: watching the host's top-level window alone
    // reports each rectangle the plug-in puts into its own window, embedded inside, once.
    XDamageCreate (x->display, (Window) window, XDamageReportRawRectangles);
    XSync (x->display, False);
    thread = std::thread ([this] { run(); });
}

PaintCounter::~PaintCounter()
{
    quit = true;
    if (thread.joinable())
        thread.join();

    // Closing the connection frees its damage object; destroying it explicitly would fail if the
    // window were already gone.
    if (x->display != nullptr)
        XCloseDisplay (x->display);
}

PaintCounter::Totals PaintCounter::totals() const noexcept
{
    return { paints.load(), rectangles.load(), pixels.load() };
}

void PaintCounter::run()
{
    tid = gettid();
    Time last = 0;
    bool any = false;

    while (! quit)
    {
        pollfd pfd { ConnectionNumber (x->display), POLLIN, 0 };
        if (XPending (x->display) == 0)
        {
            poll (&pfd, 1, 50);
            continue;
        }

        XEvent event;
        XNextEvent (x->display, &event);
        if (event.type != x->damageEvent + XDamageNotify)
            continue;

        const auto& notify = reinterpret_cast<const XDamageNotifyEvent&> (event);
        if (! any || notify.timestamp - last > paintGapMs)
            paints.fetch_add (1);
        any = true;
        last = notify.timestamp;
        rectangles.fetch_add (1);
        pixels.store (pixels.load() + (double) notify.area.width * notify.area.height);
    }
}
} // namespace harlune::host

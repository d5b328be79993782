#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace harlune::host
{
// Counts the paints that reach the screen in one X window and the windows inside it, as the X
// server sees them: a connection of its own asks for the window's damage as raw rectangles (every
// image put on screen in it or in a window inside it reports the rectangle it covered). Rectangles that arrive within
// a few milliseconds of each other are one paint: a paint blits its region's rectangles back to
// back, and paints at 30 Hz are 33 ms apart.
class PaintCounter
{
public:
    // `window` is the X window id of the editor's top-level window.
    explicit PaintCounter (unsigned long window);
    ~PaintCounter();

    PaintCounter (const PaintCounter&) = delete;
    PaintCounter& operator= (const PaintCounter&) = delete;

    // Empty when counting works; otherwise why it does not (no display, no DAMAGE extension).
    const std::string& error() const noexcept { return failure; }

    struct Totals
    {
        long paints = 0;
        long rectangles = 0;
        double pixels = 0.0; // the rectangles' areas, summed
    };
    Totals totals() const noexcept;

    // The counting thread, so its own CPU can be told apart.
    pid_t threadId() const noexcept { return tid.load(); }

private:
    void run();

    struct X;
    std::unique_ptr<X> x;
    std::string failure;
    std::atomic<bool> quit { false };
    std::atomic<pid_t> tid { 0 };
    std::atomic<long> paints { 0 }, rectangles { 0 };
    std::atomic<double> pixels { 0.0 };
    std::thread thread;
};
} // namespace harlune::host

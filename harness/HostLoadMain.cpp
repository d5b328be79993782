// harlune_host_load: what the built bundle costs the host that runs it, measured by hand.
//
// Loads the bundle as harlune_host does, sets up six bands, runs audio on a thread of its own paced
// by the clock (48 kHz, blocks of 512, white noise or silence in; the analyser on its defaults),
// optionally opens the plug-in's editor through its VST3 view at a given size, and after a warm-up
// reports each thread's CPU (the kernel's per-thread CPU clock), its wake-ups (voluntary context
// switches) and, with the editor open, the paints that reach the X server.
//
// Which thread runs the plug-in's messages: with no editor attached, JUCE's VST3 wrapper runs them
// on a thread of its own inside the plug-in ("plug-in message thread" below). Once the editor is
// attached, the host's run loop serves the plug-in's file descriptors, the wrapper stops that thread,
// and the plug-in's timers and paints run on the host's message thread (this program's main thread).
#include "harness/PaintCounter.h"
#include "harness/SixBands.h"
#include "harness/VstHost.h"
#include "plugin/PluginProcessor.h"

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace
{
struct Options
{
    juce::String bundle;
    int width = 0, height = 0; // 0: no editor
    bool silence = false;
    double seconds = 10.0, warmup = 3.0;
};

std::optional<Options> parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::String::fromUTF8 (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--editor" && hasValue)
        {
            const auto size = juce::StringArray::fromTokens (juce::String::fromUTF8 (argv[++i]), "x", {});
            if (size.size() != 2 || size[0].getIntValue() <= 0 || size[1].getIntValue() <= 0)
                return std::nullopt;
            o.width = size[0].getIntValue();
            o.height = size[1].getIntValue();
        }
        else if (arg == "--silence")
            o.silence = true;
        else if (arg == "--seconds" && hasValue)
            o.seconds = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--warmup" && hasValue)
            o.warmup = juce::String (argv[++i]).getDoubleValue();
        else if (! arg.startsWith ("--") && o.bundle.isEmpty())
            o.bundle = arg;
        else
            return std::nullopt;
    }

    if (o.bundle.isEmpty() || o.seconds <= 0.0 || o.warmup < 0.0)
        return std::nullopt;
    return o;
}

void nameThisThread (const char* name)
{
    prctl (PR_SET_NAME, name, 0, 0, 0);
}

//==============================================================================
// One thread's counters at one moment.
struct ThreadCounters
{
    std::string name;
    double cpuSeconds = 0.0;
    long wakeUps = 0; // voluntary context switches: each is a sleep the thread woke from
};

double threadCpuSeconds (pid_t tid)
{
    // The kernel's CPU clock of any thread in this process (what pthread_getcpuclockid builds).
    const clockid_t clock = (clockid_t) ((~(unsigned) tid) << 3) | 6;
    timespec t {};
    if (clock_gettime (clock, &t) != 0)
        return -1.0;
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

std::map<pid_t, ThreadCounters> sampleThreads()
{
    std::map<pid_t, ThreadCounters> result;
    for (const auto& entry : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto tid = (pid_t) entry.getFileName().getIntValue();
        ThreadCounters c;
        c.name = entry.getChildFile ("comm").loadFileAsString().trim().toStdString();
        c.cpuSeconds = threadCpuSeconds (tid);
        std::ifstream status (entry.getChildFile ("status").getFullPathName().toStdString());
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                c.wakeUps = std::stol (line.substr (line.find (':') + 1));
        if (c.cpuSeconds >= 0.0)
            result[tid] = c;
    }
    return result;
}

double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

//==============================================================================
// The screenshots' six bands, set through the host, each band's setting before it is switched on.
void setUpSixBands (juce::AudioPluginInstance& plugin)
{
    CadraProcessor reference; // our own ranges convert plain values exactly as the plug-in does
    auto set = [&] (const juce::String& id, double plain) {
        auto* ours = reference.parameters.getParameter (id);
        auto* hosted = harlune::host::findParameter (plugin, id);
        if (ours != nullptr && hosted != nullptr)
            hosted->setValueNotifyingHost (ours->convertTo0to1 ((float) plain));
        else
            std::cerr << "no parameter " << id << "\n";
    };

    int b = 0;
    for (const auto& band : harlune::host::sixBands)
    {
        set (CadraProcessor::bandId (b, "used"), 1.0);
        set (CadraProcessor::bandId (b, "speakers"), 1.0);
        set (CadraProcessor::bandId (b, "shape"), band.shape);
        set (CadraProcessor::bandId (b, "q"), band.q);
        set (CadraProcessor::bandId (b, "frequency"), band.frequency);
        set (CadraProcessor::bandId (b, "gain"), band.gain);
        set (CadraProcessor::bandId (b, "enabled"), 1.0);
        ++b;
    }
}

//==============================================================================
// The host's audio thread: one block every 512 / 48000 s by the clock, as an audio device drives it.
class AudioRunner
{
public:
    AudioRunner (juce::AudioPluginInstance& p, bool silence) : plugin (p), silent (silence)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioRunner()
    {
        quit = true;
        thread.join();
    }

    pid_t threadId() const noexcept { return tid.load(); }
    long blocks() const noexcept { return processed.load(); }
    long lateBlocks() const noexcept { return late.load(); }

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

private:
    void run()
    {
        nameThisThread ("host audio");
        tid = gettid();

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (4711);
        const auto period = std::chrono::nanoseconds ((long long) (1.0e9 * blockSize / sampleRate));
        auto due = std::chrono::steady_clock::now();

        while (! quit)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                auto* d = buffer.getWritePointer (ch);
                for (int i = 0; i < blockSize; ++i)
                    d[i] = silent ? 0.0f : 0.5f * (random.nextFloat() - 0.5f);
            }
            plugin.processBlock (buffer, midi);
            processed.fetch_add (1);

            due += period;
            const auto now = std::chrono::steady_clock::now();
            if (now > due)
            {
                // A block finished after its deadline; a device would have dropped out. Start again from now.
                late.fetch_add (1);
                due = now;
            }
            else
            {
                std::this_thread::sleep_until (due);
            }
        }
    }

    juce::AudioPluginInstance& plugin;
    const bool silent;
    std::atomic<bool> quit { false };
    std::atomic<pid_t> tid { 0 };
    std::atomic<long> processed { 0 }, late { 0 };
    std::thread thread;
};

//==============================================================================
juce::String percent (double cpuSeconds, double seconds)
{
    return juce::String (100.0 * cpuSeconds / seconds, 2) + " % of one core";
}

juce::String perSecond (double count, double seconds)
{
    return juce::String (count / seconds, 1);
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    if (! options)
    {
        std::cerr << "usage: harlune_host_load <path to Harlune.vst3> [--editor WIDTHxHEIGHT] [--silence]\n"
                     "                         [--seconds 10] [--warmup 3]\n"
                     "  (with --editor, run it under scripts/with-display)\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    // A thread inherits its creator's name until it names itself. JUCE's plug-in message thread
    // asks for a name longer than Linux keeps, so it keeps the name its creator had while the
    // bundle loaded: that name marks it.
    // A sanitizer's runtime starts a helper thread with the first thread the program creates; one
    // started and ended here keeps that helper from taking the marker name.
    std::thread ([] {}).join();
    const std::string loadingName = "plugin, unnamed";
    nameThisThread (loadingName.c_str());
    auto loaded = harlune::host::loadPlugin (options->bundle, AudioRunner::sampleRate, AudioRunner::blockSize);
    nameThisThread ("host message");

    if (loaded.instance == nullptr)
    {
        std::cerr << loaded.error << "\n";
        return 1;
    }

    auto& plugin = *loaded.instance;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! plugin.setBusesLayout (layout))
    {
        std::cerr << "the plug-in refused a stereo layout\n";
        return 1;
    }
    plugin.prepareToPlay (AudioRunner::sampleRate, AudioRunner::blockSize);
    setUpSixBands (plugin);

    const bool withEditor = options->width > 0;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<harlune::host::PaintCounter> paints;
    if (withEditor)
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        {
            std::cerr << "--editor needs a display: run under scripts/with-display\n";
            return 1;
        }
        editor.reset (plugin.createEditorIfNeeded());
        if (editor == nullptr)
        {
            std::cerr << "the plug-in opened no editor\n";
            return 1;
        }
        harlune::host::showEditorWindow (*editor);
        editor->setSize (options->width, options->height);
    }

    AudioRunner audio (plugin, options->silence);

    std::map<pid_t, ThreadCounters> before, after;
    double processBefore = 0.0, processAfter = 0.0;
    harlune::host::PaintCounter::Totals paintsBefore, paintsAfter;
    long blocksBefore = 0, blocksAfter = 0, lateBefore = 0, lateAfter = 0;
    double wallBefore = 0.0, wallAfter = 0.0;

    auto snapshot = [&] (std::map<pid_t, ThreadCounters>& threads, double& process, harlune::host::PaintCounter::Totals& painted,
                         long& blocks, long& lateBlocks, double& wall) {
        wall = juce::Time::getMillisecondCounterHiRes() / 1000.0;
        threads = sampleThreads();
        process = processCpuSeconds();
        if (paints != nullptr)
            painted = paints->totals();
        blocks = audio.blocks();
        lateBlocks = audio.lateBlocks();
    };

    auto* mm = juce::MessageManager::getInstance();
    auto measure = [&] {
        juce::Timer::callAfterDelay ((int) (options->warmup * 1000.0), [&] {
            snapshot (before, processBefore, paintsBefore, blocksBefore, lateBefore, wallBefore);
            juce::Timer::callAfterDelay ((int) (options->seconds * 1000.0), [&] {
                snapshot (after, processAfter, paintsAfter, blocksAfter, lateAfter, wallAfter);
                mm->stopDispatchLoop();
            });
        });
    };

    // With the editor, the warm-up starts at its first paint: by then the host has attached the
    // plug-in's view (a slow machine or an instrumented build can take seconds to get there).
    std::function<void()> waitForFirstPaint = [&, waited = 0]() mutable {
        if (paints->totals().paints > 0 || ! paints->error().empty())
            return measure();
        if (++waited == 600)
        {
            std::cerr << "the editor did not paint within 30 s\n";
            return measure();
        }
        juce::Timer::callAfterDelay (50, waitForFirstPaint);
    };

    if (editor != nullptr)
    {
        paints = std::make_unique<harlune::host::PaintCounter> ((unsigned long) (juce::pointer_sized_uint) editor->getWindowHandle());
        waitForFirstPaint();
    }
    else
    {
        measure();
    }
    mm->runDispatchLoop();

    const double seconds = wallAfter - wallBefore;
    const pid_t mainTid = getpid();
    const pid_t audioTid = audio.threadId();
    const pid_t counterTid = paints != nullptr ? paints->threadId() : 0;

    auto cpuOf = [&] (pid_t tid) { return after.count (tid) != 0 ? after[tid].cpuSeconds - (before.count (tid) != 0 ? before[tid].cpuSeconds : 0.0) : 0.0; };
    auto wakeUpsOf = [&] (pid_t tid) { return after.count (tid) != 0 ? after[tid].wakeUps - (before.count (tid) != 0 ? before[tid].wakeUps : 0) : 0L; };

    double pluginMessageCpu = 0.0;
    long pluginMessageWakeUps = 0;
    bool pluginMessageThreadAlive = false;
    for (const auto& [tid, c] : after)
        if (c.name == loadingName)
        {
            pluginMessageCpu += cpuOf (tid);
            pluginMessageWakeUps += wakeUpsOf (tid);
            pluginMessageThreadAlive = true;
        }

    const double hostMessageCpu = cpuOf (mainTid);
    const double processCpu = processAfter - processBefore;
    const double counterCpu = counterTid != 0 ? cpuOf (counterTid) : 0.0;
    const auto painted = paintsAfter.paints - paintsBefore.paints;

    std::cout << "Harlune host load: "
              << (withEditor ? "editor open at " + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight())
                             : juce::String ("editor closed"))
              << ", six bands, " << (options->silence ? "silence" : "white noise") << " in, 48 kHz / 512; "
              << juce::String (seconds, 1) << " s measured after " << juce::String (options->warmup, 1) << " s warm-up\n";

    // The message threads: the host's, and the plug-in's own while it runs (it is stopped while the
    // editor is attached). Together they are what the plug-in costs the host's message handling.
    std::cout << "message threads together: " << percent (hostMessageCpu + pluginMessageCpu, seconds) << "\n"
              << "  host message thread: " << percent (hostMessageCpu, seconds) << ", "
              << perSecond ((double) wakeUpsOf (mainTid), seconds) << " wake-ups/s\n"
              << "  plug-in message thread: "
              << (pluginMessageThreadAlive ? percent (pluginMessageCpu, seconds) + ", " + perSecond ((double) pluginMessageWakeUps, seconds) + " wake-ups/s"
                                           : juce::String ("not running"))
              << "\n";

    if (withEditor)
    {
        if (paints->error().empty())
        {
            const double area = (double) editor->getWidth() * editor->getHeight();
            const auto rects = paintsAfter.rectangles - paintsBefore.rectangles;
            const auto pixels = paintsAfter.pixels - paintsBefore.pixels;
            std::cout << "paints per second: " << perSecond ((double) painted, seconds) << " (X damage on the editor's window)\n";
            if (painted > 0)
                std::cout << "  per paint: " << juce::String (100.0 * pixels / (double) painted / area, 1) << " % of the window in "
                          << juce::String ((double) rects / (double) painted, 1) << " rectangles; message-thread CPU "
                          << juce::String (1000.0 * (hostMessageCpu + pluginMessageCpu) / (double) painted, 1) << " ms\n";
        }
        else
        {
            std::cout << "paints per second: not counted (" << paints->error() << ")\n";
        }
    }

    const auto blocks = blocksAfter - blocksBefore;
    std::cout << "audio: " << blocks << " blocks (" << (lateAfter - lateBefore) << " late), thread "
              << percent (cpuOf (audioTid), seconds) << "\n"
              << "process: " << percent (processCpu, seconds);
    if (counterTid != 0)
        std::cout << " (" << percent (processCpu - counterCpu, seconds) << " without the paint counter)";
    std::cout << "\n\nthreads (% of one core, wake-ups/s):\n";

    for (const auto& [tid, c] : after)
    {
        juce::String role;
        if (tid == mainTid)
            role = "  <- host message thread";
        else if (tid == audioTid)
            role = "  <- audio";
        else if (tid == counterTid)
            role = "  <- paint counter";
        else if (c.name == loadingName)
            role = "  <- plug-in message thread";
        std::printf ("  %7d %-16s %7.2f %8.1f%s\n", (int) tid, c.name.c_str(), 100.0 * cpuOf (tid) / seconds,
                     (double) wakeUpsOf (tid) / seconds, role.toRawUTF8());
    }

    paints.reset();
    editor.reset();
    return 0;
}

// The host-load tool runs the built bundle as a host does and reports what it costs. These tests
// check that it runs and that its figures are figures; what they come to is read by hand.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
#ifdef HARLUNE_HOST_LOAD_EXECUTABLE
// Runs the tool for a short while; returns its exit code and what it printed.
std::pair<int, juce::String> runTool (const juce::StringArray& extra)
{
    juce::StringArray command { HARLUNE_HOST_LOAD_EXECUTABLE, HARLUNE_VST3_BUNDLE, "--seconds", "1", "--warmup", "1" };
    command.addArray (extra);
    juce::ChildProcess tool;
    if (! tool.start (command))
        return { -1, "could not start " + command.joinIntoString (" ") };
    auto output = tool.readAllProcessOutput();
    if (! tool.waitForProcessToFinish (120000))
    {
        tool.kill();
        return { -1, output + "\n(did not finish)" };
    }
    return { (int) tool.getExitCode(), output };
}

// The number after `label` in the report ("label 12.3 ..."), or -1 if the line is not there.
double figure (const juce::String& report, const juce::String& label)
{
    const int at = report.indexOf (label);
    if (at < 0)
        return -1.0;
    return report.substring (at + label.length()).trimStart().getDoubleValue();
}
#endif
} // namespace

TEST (HostLoad, ReportsTheMessageThreadsAndAudioWithTheEditorClosed)
{
#ifndef HARLUNE_HOST_LOAD_EXECUTABLE
    GTEST_SKIP() << "the host-load tool is built on Linux only";
#else
    const auto [code, report] = runTool ({});
    ASSERT_EQ (code, 0) << report;
    EXPECT_TRUE (report.contains ("editor closed")) << report;

    // With no editor attached the plug-in's messages run on its own thread.
    EXPECT_FALSE (report.contains ("plug-in message thread: not running")) << report;
    const double pluginThread = figure (report, "plug-in message thread:");
    const double together = figure (report, "message threads together:");
    const double process = figure (report, "process:");
    EXPECT_GE (pluginThread, 0.0) << report;
    EXPECT_GE (together, pluginThread) << report;
    EXPECT_GE (process, together) << report;
    EXPECT_LE (process, 100.0 * juce::SystemStats::getNumCpus()) << report;

    // The audio thread ran: about 94 blocks a second.
    EXPECT_GT (figure (report, "audio:"), 0.0) << report;
#endif
}

TEST (HostLoadOnScreen, CountsPaintsOfTheOpenEditorOnTheHostsMessageThread)
{
#ifndef HARLUNE_HOST_LOAD_EXECUTABLE
    GTEST_SKIP() << "the host-load tool is built on Linux only";
#else
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display: run under scripts/with-display";

    const auto [code, report] = runTool ({ "--editor", "1180x760" });
    ASSERT_EQ (code, 0) << report;
    EXPECT_TRUE (report.contains ("editor open at 1180 x 760")) << report;

    // The attached editor hands the plug-in's messages to the host's run loop.
    EXPECT_TRUE (report.contains ("plug-in message thread: not running")) << report;
    EXPECT_GT (figure (report, "host message thread:"), 0.0) << report;
    EXPECT_GT (figure (report, "paints per second:"), 0.0) << report;
    EXPECT_GT (figure (report, "per paint:"), 0.0) << report;
#endif
}

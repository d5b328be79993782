#include "plugin/PluginProcessor.h"
#include "state/CompressorPresets.h"
#include "state/TorvikCompImport.h"

#include <gtest/gtest.h>

namespace
{
// Runs `work` on a thread with a small stack, as some hosts give their worker threads: a reader
// that recursed once per nesting level of its input would overflow it and crash the test.
void onSmallStack (std::function<void()> work)
{
    struct Runner : juce::Thread
    {
        explicit Runner (std::function<void()> w) : juce::Thread ("small stack", 256 * 1024), job (std::move (w)) {}
        void run() override { job(); }
        std::function<void()> job;
    } runner (std::move (work));

    ASSERT_TRUE (runner.startThread());
    ASSERT_TRUE (runner.waitForThreadToExit (20000));
}

juce::String nested (const juce::String& open, int depth)
{
    juce::String s (open);
    for (int i = 0; i < depth; ++i)
        s << "<a>";
    return s;
}
} // namespace

TEST (DeepNesting, EveryTextReaderRefusesItBeforeParsing)
{
    // Inside each reader's size limit, and far deeper than any document of ours.
    const auto compressor = nested ("<CadraCompressorPreset version=\"1\">", 20000);
    const auto torvik = nested ("<TorvikCompPreset>", 20000);
    const auto bandText = nested ("<CadraBand>", 2500);

    bool compressorOk = true, torvikOk = true, bandOk = true;
    CadraProcessor processor;

    onSmallStack ([&]
    {
        CompressorValues values {};
        compressorOk = cadra::compressorpreset::decode (compressor, cadra::compressorpreset::layoutRanges(), values);
        torvikOk = cadra::torvik::convert (torvik, values, cadra::compressorpreset::layoutRanges()).ok;
    });
    bandOk = processor.pasteBandText (0, bandText); // the message thread: the processor's own thread rules

    EXPECT_FALSE (compressorOk);
    EXPECT_FALSE (torvikOk);
    EXPECT_FALSE (bandOk);
    EXPECT_FALSE (processor.band (0).used);
}

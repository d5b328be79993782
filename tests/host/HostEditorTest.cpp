// What a host sees of the editor: opened through the VST3 view of the built bundle, embedded in a
// real window. Needs a display: run under scripts/with-display (skipped without one).
#include "support/HostedPlugin.h"

#include <gtest/gtest.h>

namespace
{
class HostEditorOnScreen : public harlune::test::HostedPlugin
{
protected:
    void SetUp() override
    {
        HostedPlugin::SetUp();
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display: run under scripts/with-display";
    }
};
} // namespace

TEST_F (HostEditorOnScreen, OpensAtItsSizeClampsRequestsAndClosesCleanly)
{
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round == 0 ? "first opening" : "reopened");
        std::unique_ptr<juce::AudioProcessorEditor> window (plugin().createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getWidth(), 1180);
        EXPECT_EQ (window->getHeight(), 760);

        // Embedding attaches the plug-in's view; from then on resizes go through its constraints.
        harlune::host::showEditorWindow (*window);
        ASSERT_NE (window->getPeer(), nullptr);
        EXPECT_EQ (window->getWidth(), 1180);
        EXPECT_EQ (window->getHeight(), 760);

        const struct
        {
            int w, h, expectedW, expectedH;
        } requests[] = {
            { 500, 300, 920, 600 },
            { 3000, 2000, 1800, 1100 },
            { 1000, 1500, 1000, 1100 },
            { 1300, 800, 1300, 800 },
        };
        for (const auto& r : requests)
        {
            window->setSize (r.w, r.h);
            EXPECT_EQ (window->getWidth(), r.expectedW) << r.w << " x " << r.h;
            EXPECT_EQ (window->getHeight(), r.expectedH) << r.w << " x " << r.h;
        }

        window.reset();
        EXPECT_EQ (plugin().getActiveEditor(), nullptr);
    }
}

#include "state/StateFixture.h"
#include "state/StateTestSupport.h"

#include <functional>

using namespace harlune::test;

namespace
{
std::vector<float> normalisedValues (CadraProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// Moves every parameter as a host may: to a normalised value between its steps, which a switch
// keeps as it is (0.42 reads as off) and a choice reads as the same item.
int moveInBetween (CadraProcessor& p)
{
    int kept = 0;
    for (auto* parameter : p.getParameters())
    {
        const auto v = parameter->getValue();
        const auto steps = std::max (2, parameter->getNumSteps());
        parameter->setValueNotifyingHost (v + (v < 0.5f ? 0.42f : -0.42f) / (float) (steps - 1));
        kept += parameter->getValue() != v ? 1 : 0;
    }
    return kept;
}

void expectExactly (CadraProcessor& p, const std::vector<float>& expected)
{
    const auto now = normalisedValues (p);
    ASSERT_EQ (now.size(), expected.size());
    for (size_t i = 0; i < now.size(); ++i)
        EXPECT_EQ (now[i], expected[i]) << parameterAt (p, (int) i).getParameterID();
}
} // namespace

TEST (ExactRestore, EveryParameterReadsItsRestoredValueAfterInBetweenHostValues)
{
    const std::vector<std::pair<const char*, std::function<void (CadraProcessor&)>>> paths {
        { "host state", [] (CadraProcessor& p)
          {
              const auto bytes = stateBytes (p);
              moveInBetween (p);
              restore (p, bytes);
          } },
        { "A/B switched back", [] (CadraProcessor& p)
          {
              p.compare();
              moveInBetween (p);
              p.compare();
          } },
        { "pasted preset", [] (CadraProcessor& p)
          {
              const auto text = p.copyPresetText();
              moveInBetween (p);
              ASSERT_TRUE (p.pastePresetText (text));
          } },
    };

    for (const auto& [what, path] : paths)
    {
        SCOPED_TRACE (what);
        CadraProcessor p;
        juce::Random random (16);
        randomise (p, random, "Exact");
        settle (p);

        const auto before = normalisedValues (p);
        {
            // The case itself: switches the host leaves between their two values.
            CadraProcessor probe;
            ASSERT_GT (moveInBetween (probe), 0);
        }

        path (p);
        expectExactly (p, before);
    }
}

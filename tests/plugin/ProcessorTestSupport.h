#pragma once

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace harlune::test
{
// Sets a parameter to a plain value as host automation does: straight to the parameter, without
// the processor's write rules.
inline void setPlain (CadraProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}
} // namespace harlune::test

#pragma once

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <functional>
#include <vector>

namespace harlune::shots
{
// What a shot's set-up works on: a prepared processor and its editor at the shot's size.
struct Scene
{
    CadraProcessor& processor;
    CadraEditor& editor;

    // Runs the editor's 30 Hz tick by hand.
    void tick (int times = 1);
    // Feeds stereo pink-ish noise through the processor, so the analyser and meters have signal.
    void feedNoise (int blocks, float level = 0.25f);
};

// One named state of the editor. Shots that open real windows need a display and are skipped
// without one.
struct Shot
{
    const char* name = "";
    std::function<void (Scene&)> setUp;
    int width = CadraEditor::defaultWidth, height = CadraEditor::defaultHeight;
    bool needsDisplay = false;
    // Takes the picture; empty means the editor itself. Returning an invalid image skips the shot.
    std::function<juce::Image (Scene&)> capture;
};

std::vector<Shot>& registry();

// Each file of shots registers its own with a static registrar, so adding shots touches no shared list.
struct Registrar
{
    explicit Registrar (Shot shot) { registry().push_back (std::move (shot)); }

    // An editor-only shot at a size.
    Registrar (const char* name, std::function<void (Scene&)> setUp, int width = CadraEditor::defaultWidth,
               int height = CadraEditor::defaultHeight)
    {
        Shot shot;
        shot.name = name;
        shot.setUp = std::move (setUp);
        shot.width = width;
        shot.height = height;
        registry().push_back (std::move (shot));
    }
};
} // namespace harlune::shots

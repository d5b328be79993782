/*
 * Asks a processor for its editor through the call a host makes, then checks the editor's type,
 * its link to that processor, its size and its painting.
 */
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

TEST (EditorWindow, TheProcessorCreatesAnEditorBoundToItself)
{
    // Declared before the editor, so it outlives it when the test ends.
    CadraProcessor processor;
    ASSERT_TRUE (processor.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* ours = dynamic_cast<CadraEditor*> (editor.get());
    ASSERT_NE (ours, nullptr);
    EXPECT_EQ (&ours->getProcessor(), &processor);
    EXPECT_GT (editor->getWidth(), 0);
    EXPECT_GT (editor->getHeight(), 0);

    // Painting works without a display.
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    juce::Graphics g (image);
    editor->paintEntireComponent (g, false);
    EXPECT_EQ (image.getPixelAt (10, 10).getAlpha(), 255); // the editor is opaque
}

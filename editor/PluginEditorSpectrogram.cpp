// The Spectrogram view: history rows from each new analyser frame, the picture updated column by
// column, and the view's painting.
#include "editor/PluginEditor.h"
#include "editor/SpectrogramView.h"
#include "plugin/PluginProcessor.h"

// Needs a snapshot to be present, since latestSnapshot is dereferenced unchecked. The result of
// push carries the number of new rows in its low 32 bits and a reset flag beside it.
void CadraEditor::updateSpectrogram()
{
    const auto result = spectrogram.push (analyzerModel.rawDb (cadra::SpectrumSource::Post), analyzerModel.binCount(),
                                          analyzerModel.sampleRate(), analyzerModel.fftSize(),
                                          analyzerSettings.floorDb, latestSnapshot->endPosition);

    // Cleared before any new rows are drawn, so they land on black and not on the old history.
    if ((result & cadra::ui::SpectrogramHistory::resetFlag) != 0)
        spectrogramImage.clear (spectrogramImage.getBounds(), juce::Colours::black);

    // With no new rows, both the picture and the push time stay as they are.
    if (const auto rows = (int) (result & 0xffffffffu); rows != 0)
    {
        spectrogramPushedAt = juce::Time::getMillisecondCounterHiRes();
        refreshSpectrogramImage (rows);
    }
}

void CadraEditor::refreshSpectrogramImage (int rows)
{
    cadra::ui::refreshSpectrogramImage (spectrogramImage, spectrogram, graphArea.getHeight(), rows);
}

// Passes the last push time and the current time, so painting can tell how old the newest row is.
void CadraEditor::drawSpectrogram (juce::Graphics& g)
{
    cadra::ui::drawSpectrogramView (g, graphRect(), spectrogramImage, spectrogram, analyzerSettings.freeze,
                                    analyzerSettings.floorDb, spectrogramPushedAt,
                                    juce::Time::getMillisecondCounterHiRes(), spectrogramCanvas);
}

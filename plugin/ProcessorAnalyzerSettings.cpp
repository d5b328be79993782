/*
 * Holds the analyzer settings packed in one atomic word, so a reader gets one complete set, and
 * tells the host only when that word changes.
 */
#include "plugin/PluginProcessor.h"

cadra::AnalyzerSettings CadraProcessor::analyzerSettings() const noexcept
{
    return cadra::unpackAnalyzerSettings (analyzerWord.load());
}

void CadraProcessor::setAnalyzerSettings (const cadra::AnalyzerSettings& settings, bool notifyHost)
{
    const auto word = cadra::packAnalyzerSettings (settings);
    const auto previous = analyzerWord.exchange (word);

    if (notifyHost && previous != word)
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

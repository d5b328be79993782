#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

// What the editor paints itself in each of its regions, apart from the analyser and what moves
// with time: the tick repaints a region only when this differs from what the region shows.
namespace cadra::ui
{
struct NodeLook
{
    bool used = false, enabled = false;
    int shape = 0, routing = 0;
    double frequency = 0.0, gain = 0.0;

    bool operator== (const NodeLook& o) const noexcept
    {
        return used == o.used && enabled == o.enabled && shape == o.shape && routing == o.routing
            && frequency == o.frequency && gain == o.gain;
    }
};

// The graph, its captions and labels, the gain scale beside it and the piano strip.
struct GraphLook
{
    juce::Rectangle<int> area;
    int view = 0, selectedBand = 0, outputChannels = 0, modelFftSize = 0, settingsFftSize = 0;
    std::uint32_t selection = 0;
    bool piano = false, showPre = false, showPost = false, showExternal = false, overlap = false, freeze = false,
         externalConnected = false, spectrumSeen = false, analyzerWaiting = false, dynamicBandsActive = false,
         channelsDiffer = false, liveShown = false;
    double floorDb = 0.0, tiltDbPerOctave = 0.0, selectedOffsetDb = 0.0, liveFrequency = 0.0;
    float rangeDb = 0.0f;
    // Counts rebuilds of the response curves: anything they show moved.
    std::uint64_t curves = 0;
    std::array<NodeLook, 24> nodes {};

    bool operator== (const GraphLook& o) const noexcept
    {
        return area == o.area && view == o.view && selectedBand == o.selectedBand && outputChannels == o.outputChannels
            && modelFftSize == o.modelFftSize && settingsFftSize == o.settingsFftSize && selection == o.selection
            && piano == o.piano && showPre == o.showPre && showPost == o.showPost && showExternal == o.showExternal
            && overlap == o.overlap && freeze == o.freeze && externalConnected == o.externalConnected
            && spectrumSeen == o.spectrumSeen && analyzerWaiting == o.analyzerWaiting
            && dynamicBandsActive == o.dynamicBandsActive && channelsDiffer == o.channelsDiffer
            && liveShown == o.liveShown && floorDb == o.floorDb && tiltDbPerOctave == o.tiltDbPerOctave
            && selectedOffsetDb == o.selectedOffsetDb && liveFrequency == o.liveFrequency && rangeDb == o.rangeDb
            && curves == o.curves && nodes == o.nodes;
    }
    bool operator!= (const GraphLook& o) const noexcept { return ! (*this == o); }
};

// The output meter with its scale, hold readout and caption.
struct MeterLook
{
    juce::Rectangle<int> area;
    int graphHeight = 0;
    float levelDb[2] {};
    float holdDb = 0.0f;

    bool operator== (const MeterLook& o) const noexcept
    {
        return area == o.area && graphHeight == o.graphHeight && levelDb[0] == o.levelDb[0]
            && levelDb[1] == o.levelDb[1] && holdDb == o.holdDb;
    }
    bool operator!= (const MeterLook& o) const noexcept { return ! (*this == o); }
};

// The control section's panel and its captions (its controls repaint themselves).
struct InspectorLook
{
    juce::Rectangle<int> area;
    int page = 0, selectionCount = 0, outputChannels = 0;
    bool used = false, freeCutoffs = false;

    bool operator== (const InspectorLook& o) const noexcept
    {
        return area == o.area && page == o.page && selectionCount == o.selectionCount
            && outputChannels == o.outputChannels && used == o.used && freeCutoffs == o.freeCutoffs;
    }
    bool operator!= (const InspectorLook& o) const noexcept { return ! (*this == o); }
};

// The footer: latency and the status line.
struct FooterLook
{
    int width = 0, height = 0, latencySamples = 0;
    bool solo = false, spectrogramView = false;
    juce::String status;

    bool operator== (const FooterLook& o) const noexcept
    {
        return width == o.width && height == o.height && latencySamples == o.latencySamples && solo == o.solo
            && spectrogramView == o.spectrogramView && status == o.status;
    }
    bool operator!= (const FooterLook& o) const noexcept { return ! (*this == o); }
};

// A region's look as the tick last found it, and whether the region is known to show it.
template <typename Look>
struct ShownLook
{
    Look look {};
    bool valid = false;
};
} // namespace cadra::ui

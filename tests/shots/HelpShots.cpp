// The help window: on its overview, and searched down to a few topics.
#include "Shots.h"

#include "panels/HelpWindow.h"

namespace
{
using harlune::shots::Scene;
using harlune::shots::Shot;

juce::Image helpWindowShot (Scene&, const juce::String& query)
{
    cadra::help::HelpWindow window;
    window.showTopic ("overview");
    if (query.isNotEmpty())
        window.setSearchQuery (query);
    window.setVisible (true);

    auto* content = window.getContentComponent();
    return content != nullptr ? content->createComponentSnapshot (content->getLocalBounds(), true, 1.0f) : juce::Image();
}

Shot helpShot (const char* name, const char* query)
{
    Shot shot;
    shot.name = name;
    shot.needsDisplay = true;
    shot.capture = [q = juce::String (query)] (Scene& s) { return helpWindowShot (s, q); };
    return shot;
}

const harlune::shots::Registrar overview (helpShot ("help-overview", ""));
const harlune::shots::Registrar searched (helpShot ("help-search", "dynamic threshold"));
} // namespace

// The help window as the editor opens it: on its overview, and searched down to a few topics.
#include "Shots.h"

namespace
{
using harlune::shots::Scene;
using harlune::shots::Shot;

Shot helpShot (const char* name, const char* query)
{
    Shot shot;
    shot.name = name;
    shot.needsDisplay = true;
    shot.capture = [q = juce::String (query)] (Scene& s)
    {
        s.editor.showHelp ("overview");
        auto& window = *s.editor.helpWindow;
        if (q.isNotEmpty())
            window.setSearchQuery (q);

        auto* content = window.getContentComponent();
        return content != nullptr ? content->createComponentSnapshot (content->getLocalBounds(), true, 1.0f) : juce::Image();
    };
    return shot;
}

const harlune::shots::Registrar overview (helpShot ("help-overview", ""));
const harlune::shots::Registrar searched (helpShot ("help-search", "dynamic threshold"));
} // namespace

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace cadra::ui
{
// The plug-in's default sans-serif face. Where the platform's default sans-serif face has a style
// containing "semi", it is that face, untouched. Elsewhere (DejaVu Sans on Linux, whose Bold is too
// wide for the small plates) the embedded Inter family (Regular, Semi Bold, Bold) answers every font
// of the default sans-serif name, so the plate font finds a semi-bold style there too.

// True where the embedded family stands in for the platform's face; decided once per process.
bool usesEmbeddedSans();

// Makes the choice above the face that fonts of the default sans-serif name are drawn with (nothing
// to do where the platform's face is kept). Message thread; cheap after the first call.
void useDefaultSansFace();

// The styles of the plug-in's default sans-serif face, in the face's own order. Makes the face the
// one fonts are drawn with, as useDefaultSansFace does.
juce::StringArray defaultSansStyles();
} // namespace cadra::ui

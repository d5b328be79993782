# Debian's JUCE 7.0.5 does not compile with clang 19 and later: juce_AudioPluginInstance.h declares a
# constructor template whose body calls an AudioProcessor constructor that does not exist (its
# array parameter decays to a pointer that nothing accepts). Older compilers never checked the
# body because nothing instantiates it, and nothing can (a constructor's template argument cannot
# be given and is not deducible here). For such compilers the build uses a copy of the
# juce_audio_processors module in the build tree with those two lines removed; the installed
# module is left as it is, and every other compiler uses it unchanged.
if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 19))
    return()
endif()

get_target_property(HARLUNE_JUCE_MODULES juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
set(HARLUNE_PATCHED_MODULES "${CMAKE_BINARY_DIR}/juce-patched")
set(HARLUNE_PATCHED_HEADER "${HARLUNE_PATCHED_MODULES}/juce_audio_processors/processors/juce_AudioPluginInstance.h")

if(NOT EXISTS "${HARLUNE_PATCHED_HEADER}")
    file(COPY "${HARLUNE_JUCE_MODULES}/juce_audio_processors" DESTINATION "${HARLUNE_PATCHED_MODULES}")
    file(READ "${HARLUNE_PATCHED_HEADER}" header)
    string(REPLACE
        "    template <size_t numLayouts>\n    AudioPluginInstance (const short channelLayoutList[numLayouts][2]) : AudioProcessor (channelLayoutList) {}\n"
        "" patched "${header}")
    if(patched STREQUAL header)
        message(FATAL_ERROR "juce_AudioPluginInstance.h is not the JUCE 7.0.5 header this build patches")
    endif()
    file(WRITE "${HARLUNE_PATCHED_HEADER}" "${patched}")
endif()

# The module's sources come from the copy, and its headers are found there first.
get_target_property(HARLUNE_JUCE_SOURCES juce_audio_processors INTERFACE_SOURCES)
string(REPLACE "${HARLUNE_JUCE_MODULES}/juce_audio_processors/" "${HARLUNE_PATCHED_MODULES}/juce_audio_processors/"
       HARLUNE_JUCE_SOURCES "${HARLUNE_JUCE_SOURCES}")
set_target_properties(juce_audio_processors PROPERTIES INTERFACE_SOURCES "${HARLUNE_JUCE_SOURCES}")
set(HARLUNE_JUCE_INCLUDE_FIRST "${HARLUNE_PATCHED_MODULES}")

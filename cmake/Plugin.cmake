# The plug-in. JUCE's shared-code target "Harlune" is the one static library that holds JUCE's
# modules and all product code; the VST3 bundle, the tests, the benchmarks and the host harness link it.
juce_add_plugin(Harlune
    PRODUCT_NAME "Harlune"
    COMPANY_NAME "Quenlow"
    PLUGIN_MANUFACTURER_CODE Qnlw
    PLUGIN_CODE Dw3n
    VERSION 0.8.98
    FORMATS VST3
    VST3_CATEGORIES Fx EQ
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE)

include(cmake/Resources.cmake)

file(GLOB_RECURSE HARLUNE_SOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/plugin/*.cpp" "${PROJECT_SOURCE_DIR}/plugin/*.h"
    "${PROJECT_SOURCE_DIR}/dsp/*.cpp" "${PROJECT_SOURCE_DIR}/dsp/*.h"
    "${PROJECT_SOURCE_DIR}/state/*.cpp" "${PROJECT_SOURCE_DIR}/state/*.h"
    "${PROJECT_SOURCE_DIR}/editor/*.cpp" "${PROJECT_SOURCE_DIR}/editor/*.h"
    "${PROJECT_SOURCE_DIR}/panels/*.cpp" "${PROJECT_SOURCE_DIR}/panels/*.h")
target_sources(Harlune PRIVATE ${HARLUNE_SOURCES})
target_include_directories(Harlune PUBLIC "${PROJECT_SOURCE_DIR}")
if(HARLUNE_JUCE_INCLUDE_FIRST)
    target_include_directories(Harlune BEFORE PUBLIC "${HARLUNE_JUCE_INCLUDE_FIRST}")
    target_compile_definitions(Harlune PUBLIC "HARLUNE_JUCE_PATCHED_MODULES=${HARLUNE_JUCE_PATCHED_MODULE_NAMES}")
endif()

target_compile_definitions(Harlune
    PUBLIC
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        # No audio files are read or written; without these codecs juce_dsp links without FLAC and Vorbis.
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# The optimised DSP paths are bit-identical to the plain per-sample definitions only while the
# compiler never fuses a multiply and an add (clang fuses by default on arm64, and -mfma would too).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(Harlune PUBLIC -ffp-contract=off)
endif()

# The compressor runs on every chunk even while switched off, and its short loops pay their loop
# overhead there; GCC leaves loops rolled at -O3 unless asked (about 4 % off the compressor switched
# off). Unrolling only repeats loop bodies: every value takes the same operations in the same order.
# Every source file of the compressor takes it, so its code stays as it was built in one file.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    file(GLOB HARLUNE_COMPRESSOR_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/dsp/compressor/*.cpp")
    set_source_files_properties(${HARLUNE_COMPRESSOR_SOURCES} PROPERTIES COMPILE_OPTIONS "-funroll-loops")
endif()

target_link_libraries(Harlune
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_dsp
        HarluneResources
        harlune_warnings
        EXPAT::EXPAT
    PUBLIC
        juce::juce_recommended_config_flags
        ZLIB::ZLIB)

# Consumers other than the VST3 wrapper (tests, benchmarks, harness) see JUCE's module headers
# and the same configuration macros the library was compiled with.
add_library(harlune_core INTERFACE)
target_link_libraries(harlune_core INTERFACE Harlune ZLIB::ZLIB)
target_include_directories(harlune_core INTERFACE $<TARGET_PROPERTY:Harlune,INCLUDE_DIRECTORIES>)
target_compile_definitions(harlune_core INTERFACE
    $<FILTER:$<TARGET_PROPERTY:Harlune,COMPILE_DEFINITIONS>,EXCLUDE,^JUCE_SHARED_CODE>)

get_target_property(HARLUNE_VST3_BUNDLE Harlune_VST3 JUCE_PLUGIN_ARTEFACT_FILE)

# In an instrumented build the sanitizer runtime lives in the executable that loads the bundle, so
# the bundle may leave the runtime's symbols undefined (JUCE links it with --no-undefined).
if(HARLUNE_SANITIZE)
    target_link_options(Harlune_VST3 PRIVATE "-Wl,-z,undefs")
endif()

# Everything comes from the system's packages (see scripts/install-deps).
find_package(JUCE CONFIG REQUIRED)
find_package(ZLIB REQUIRED)
# Every document from outside (host state, presets, pasted text, imports) is read by expat.
find_package(EXPAT REQUIRED)

find_program(HARLUNE_CCACHE ccache)
if(HARLUNE_CCACHE)
    # Paths relative to the checkout, so several checkouts share one cache.
    set(HARLUNE_LAUNCHER "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1 "${HARLUNE_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER ${HARLUNE_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${HARLUNE_LAUNCHER})
endif()

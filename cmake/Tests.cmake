# Tests: one executable per behaviour area (few executables: CI may have two cores).
find_package(GTest REQUIRED)
include(GoogleTest)

# Shared test support (JUCE-initialising main, counting allocator, helpers), compiled once.
file(GLOB HARLUNE_TEST_SUPPORT CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/support/*.cpp")
add_library(harlune_test_support OBJECT ${HARLUNE_TEST_SUPPORT})
target_link_libraries(harlune_test_support PUBLIC harlune_harness harlune_core GTest::gtest harlune_warnings)
target_include_directories(harlune_test_support PUBLIC "${PROJECT_SOURCE_DIR}/tests")
target_compile_definitions(harlune_test_support PUBLIC
    HARLUNE_VST3_BUNDLE="${HARLUNE_VST3_BUNDLE}"
    HARLUNE_HOST_EXECUTABLE="$<TARGET_FILE:harlune_host>")
if(TARGET harlune_host_load)
    target_compile_definitions(harlune_test_support PUBLIC HARLUNE_HOST_LOAD_EXECUTABLE="$<TARGET_FILE:harlune_host_load>")
endif()

function(harlune_add_test_area area)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${area}/*.cpp")
    if(NOT sources)
        return()
    endif()
    set(target harlune_${area}_tests)
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE harlune_test_support harlune_core GTest::gtest)
    gtest_discover_tests(${target}
        TEST_PREFIX "${area}."
        TEST_FILTER "-*OnScreen*"
        TEST_LIST ${target}_OFFSCREEN
        DISCOVERY_TIMEOUT 120
        PROPERTIES ENVIRONMENT "HARLUNE_TEST_AREA=${area}")
    # Tests that open real windows ("OnScreen" in their name) share one X display and its window
    # manager: run them one at a time, or one test's closing window can vanish under another's query.
    gtest_discover_tests(${target}
        TEST_PREFIX "${area}."
        TEST_FILTER "*OnScreen*"
        TEST_LIST ${target}_ONSCREEN
        DISCOVERY_TIMEOUT 120
        PROPERTIES ENVIRONMENT "HARLUNE_TEST_AREA=${area}" RESOURCE_LOCK display)
    add_dependencies(${target} Harlune_VST3 harlune_host)
    if(TARGET harlune_host_load)
        add_dependencies(${target} harlune_host_load)
    endif()
endfunction()

foreach(area dsp plugin state host editor panels)
    harlune_add_test_area(${area})
endforeach()

# The folder order holds as the code grows: dsp/ knows nothing of ours, state/ only dsp/, panels/ never editor/;
# inside dsp/, core/ knows no engine and an engine sees only the others' public headers.
add_test(NAME layout.FolderIncludesPointOneWay
    COMMAND "${CMAKE_COMMAND}" -DROOT=${PROJECT_SOURCE_DIR} -P "${PROJECT_SOURCE_DIR}/cmake/CheckFolderIncludes.cmake")

# harlune_shots <folder>: PNG screenshots of the editor in named states (tests/shots, one file per area).
file(GLOB HARLUNE_SHOTS_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/shots/*.cpp")
add_executable(harlune_shots ${HARLUNE_SHOTS_SOURCES})
target_link_libraries(harlune_shots PRIVATE harlune_core harlune_warnings)

# The host's on-screen tests type and click through the X server itself (XTest), as a user does.
if(TARGET harlune_host_tests AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(X11 REQUIRED)
    target_link_libraries(harlune_host_tests PRIVATE X11::X11 X11::Xtst)
endif()

# The project's own command-line VST3 host: loads a built bundle through JUCE's VST3PluginFormat.
add_library(harlune_harness STATIC harness/VstHost.cpp)
target_include_directories(harlune_harness PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(harlune_harness PUBLIC harlune_core PRIVATE harlune_warnings)

add_executable(harlune_host harness/HostMain.cpp)
target_link_libraries(harlune_host PRIVATE harlune_harness harlune_core harlune_warnings)

# harlune_host_load: what the bundle costs a host (per-thread CPU, wake-ups, paints), run by hand;
# it reads Linux's per-thread clocks and counts paints through the X server's DAMAGE extension.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(X11 REQUIRED)
    if(NOT TARGET X11::Xdamage)
        message(FATAL_ERROR "harlune_host_load needs libXdamage (scripts/install-deps installs libxdamage-dev)")
    endif()
    add_executable(harlune_host_load harness/HostLoadMain.cpp harness/PaintCounter.cpp)
    target_link_libraries(harlune_host_load PRIVATE harlune_harness harlune_core harlune_warnings X11::X11 X11::Xdamage)
endif()

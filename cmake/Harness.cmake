# The project's own command-line VST3 host: loads a built bundle through JUCE's VST3PluginFormat.
add_library(harlune_harness STATIC harness/VstHost.cpp)
target_include_directories(harlune_harness PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(harlune_harness PUBLIC harlune_core PRIVATE harlune_warnings)

add_executable(harlune_host harness/HostMain.cpp)
target_link_libraries(harlune_host PRIVATE harlune_harness harlune_core harlune_warnings)

# Warnings for our own sources only; JUCE's module sources keep their own settings.
add_library(harlune_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(harlune_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
endif()

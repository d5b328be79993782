# Instrumented builds, each in its own build directory (see scripts/sanitize):
#   HARLUNE_SANITIZE=address   AddressSanitizer with UndefinedBehaviorSanitizer; with clang also the
#                              libFuzzer targets of fuzz/ (the whole build carries coverage for them).
#   HARLUNE_SANITIZE=thread    ThreadSanitizer.
#   HARLUNE_SANITIZE=realtime  clang's RealtimeSanitizer: functions marked [[clang::nonblocking]]
#                              (the realtime tests) abort on any allocation, lock or system call.
set(HARLUNE_SANITIZE "" CACHE STRING "Instrumented build: address, thread or realtime (empty: none)")

if(HARLUNE_SANITIZE STREQUAL "")
    return()
endif()

if(HARLUNE_SANITIZE STREQUAL "address")
    set(HARLUNE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(HARLUNE_SANITIZE STREQUAL "thread")
    set(HARLUNE_SANITIZER_FLAGS -fsanitize=thread)
elseif(HARLUNE_SANITIZE STREQUAL "realtime")
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 20)
        message(FATAL_ERROR "The realtime sanitizer needs clang 20 or later (Debian: clang-22, libclang-rt-22-dev)")
    endif()
    # Only the real-time context is checked, and the check is in the runtime: no need to optimise
    # hard, and the build is quicker.
    set(HARLUNE_SANITIZER_FLAGS -fsanitize=realtime -O1)
else()
    message(FATAL_ERROR "HARLUNE_SANITIZE must be address, thread or realtime, not '${HARLUNE_SANITIZE}'")
endif()

add_compile_options(${HARLUNE_SANITIZER_FLAGS} -fno-omit-frame-pointer -g)
add_link_options(${HARLUNE_SANITIZER_FLAGS})

# Fuzzing needs clang's libFuzzer; every object carries its coverage so the fuzzer sees JUCE's
# parser as well as ours.
set(HARLUNE_FUZZ OFF)
if(HARLUNE_SANITIZE STREQUAL "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(HARLUNE_FUZZ ON)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

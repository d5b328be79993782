# libFuzzer targets, one per parser of outside input (fuzz/*.cpp), built in the address-sanitizer
# build with clang. scripts/sanitize runs each for a bounded time in CI and for hours on request,
# starting from the seeds in fuzz/seeds/<name>.
file(GLOB HARLUNE_FUZZ_TARGETS CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/fuzz/*.cpp")
list(REMOVE_ITEM HARLUNE_FUZZ_TARGETS "${PROJECT_SOURCE_DIR}/fuzz/FuzzSupport.cpp")

add_library(harlune_fuzz_support OBJECT "${PROJECT_SOURCE_DIR}/fuzz/FuzzSupport.cpp")
target_link_libraries(harlune_fuzz_support PUBLIC harlune_core harlune_warnings)

foreach(source IN LISTS HARLUNE_FUZZ_TARGETS)
    get_filename_component(name "${source}" NAME_WE)
    add_executable(harlune_fuzz_${name} "${source}")
    target_link_libraries(harlune_fuzz_${name} PRIVATE harlune_fuzz_support harlune_core harlune_warnings)
    target_link_options(harlune_fuzz_${name} PRIVATE -fsanitize=fuzzer)
endforeach()

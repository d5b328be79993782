# Speed is measured here, never by timed assertions in tests.
find_package(benchmark REQUIRED)

file(GLOB HARLUNE_BENCH_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/bench/*.cpp")
if(HARLUNE_BENCH_SOURCES)
    add_executable(harlune_bench ${HARLUNE_BENCH_SOURCES})
    target_link_libraries(harlune_bench PRIVATE harlune_core benchmark::benchmark harlune_warnings)
endif()

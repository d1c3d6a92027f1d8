vek_bench(bench_lintrel_lists SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lintrel_lists_bench.cc LIBS util)
target_compile_definitions(bench_lintrel_lists PRIVATE VEK_LINTREL_PATH="$<TARGET_FILE:lintrel>"
                           VEK_BENCH_DEBUGLIB_PATH="${VEK_BENCH_DEBUGLIB}")
add_dependencies(bench_lintrel_lists lintrel)

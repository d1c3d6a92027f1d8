vek_bench(bench_lintrel SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lintrel_bench.cc LIBS util)
target_compile_definitions(bench_lintrel PRIVATE VEK_LINTREL_PATH="$<TARGET_FILE:lintrel>")
add_dependencies(bench_lintrel lintrel)

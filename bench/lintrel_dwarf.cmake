vek_bench(bench_lintrel_dwarf SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lintrel_dwarf_bench.cc LIBS util)
target_compile_definitions(bench_lintrel_dwarf PRIVATE VEK_LINTREL_PATH="$<TARGET_FILE:lintrel>")
add_dependencies(bench_lintrel_dwarf lintrel)

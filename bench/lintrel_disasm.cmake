vek_bench(bench_lintrel_disasm SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lintrel_disasm_bench.cc)
target_compile_definitions(bench_lintrel_disasm PRIVATE VEK_LINTREL_PATH="$<TARGET_FILE:lintrel>")
add_dependencies(bench_lintrel_disasm lintrel)

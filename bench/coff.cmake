vek_bench(bench_coff SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coff_bench.cc LIBS ${VEK_CORE_LIBS})
target_compile_definitions(bench_coff PRIVATE VEK_LINTREL_PATH="$<TARGET_FILE:lintrel>")
add_dependencies(bench_coff lintrel)

vek_bench(bench_demangle SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/demangle_bench.cc LIBS ${VEK_CORE_LIBS})
target_compile_definitions(bench_demangle PRIVATE VEK_LINTREL_PATH="$<TARGET_FILE:lintrel>")
add_dependencies(bench_demangle lintrel)

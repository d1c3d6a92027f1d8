# Whole-process rows of lintrel's displays; see lintrel_rows_bench.cc. The
# debug-heavy library's variables come from debuglib.cmake.
include(${CMAKE_CURRENT_SOURCE_DIR}/debuglib.cmake)
vek_bench(bench_lintrel_rows SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lintrel_rows_bench.cc LIBS util)
target_compile_definitions(bench_lintrel_rows PRIVATE VEK_LINTREL_PATH="$<TARGET_FILE:lintrel>"
  VEK_BENCH_INPUTS="${VEK_BENCH_INPUTS}" VEK_BENCH_DEBUGLIB="${VEK_BENCH_DEBUGLIB}"
  VEK_BENCH_GENERATOR="${CMAKE_CURRENT_SOURCE_DIR}/gen_lintrel_inputs.py")
add_dependencies(bench_lintrel_rows lintrel)

# strip and cavlet, whole process, on the debug-heavy library (make it first:
# cmake --build build --target bench_debuglib) or on the file named by the
# environment variable VEK_BENCH_STRIP_INPUT.
include(${CMAKE_CURRENT_LIST_DIR}/debuglib.cmake)
vek_bench(bench_strip SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/strip_bench.cc LIBS util)
target_compile_definitions(bench_strip PRIVATE VEK_STRIP_PATH="$<TARGET_FILE:strip>"
                           VEK_CAVLET_PATH="$<TARGET_FILE:cavlet>" VEK_BENCH_DEBUGLIB="${VEK_BENCH_DEBUGLIB}")
add_dependencies(bench_strip strip cavlet)

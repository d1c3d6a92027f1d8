# strip and cavlet, whole process, on the debug-heavy library and object
# (make them first: cmake --build build --target bench_debuglib) or on the
# files named by the environment variables VEK_BENCH_STRIP_INPUT and
# VEK_BENCH_STRIP_OBJECT.
include(${CMAKE_CURRENT_LIST_DIR}/debuglib.cmake)
vek_bench(bench_strip SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/strip_bench.cc LIBS util)
target_compile_definitions(bench_strip PRIVATE VEK_STRIP_PATH="$<TARGET_FILE:strip>"
                           VEK_CAVLET_PATH="$<TARGET_FILE:cavlet>" VEK_BENCH_DEBUGLIB="${VEK_BENCH_DEBUGLIB}"
                           VEK_BENCH_DEBUGOBJ="${VEK_BENCH_DEBUGOBJ}")
add_dependencies(bench_strip strip cavlet)

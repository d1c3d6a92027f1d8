# cavlet converting between the memory-image text formats, whole process,
# on a generated image of 16 MiB of data.
vek_bench(bench_hexfmt SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hexfmt_bench.cc LIBS util)
target_compile_definitions(bench_hexfmt PRIVATE VEK_CAVLET_PATH="$<TARGET_FILE:cavlet>")
add_dependencies(bench_hexfmt cavlet)

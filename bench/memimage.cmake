# cavlet writing raw binary and Tektronix hex and reading Tektronix hex back,
# whole process, on a program with 48 MiB of data made by the benchmark
# itself (llvm-mc and ld.lld from PATH).
vek_bench(bench_memimage SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/memimage_bench.cc LIBS util)
target_compile_definitions(bench_memimage PRIVATE VEK_CAVLET_PATH="$<TARGET_FILE:cavlet>")
add_dependencies(bench_memimage cavlet)

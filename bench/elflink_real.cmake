# Real programs linked against the system's C library, whole process:
# linkdrv beside ld.lld on the same inputs (a few hundred clang objects
# with the start files and libc), time and peak memory.
vek_bench(bench_elflink_real SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/elflink_real_bench.cc)
find_program(VEK_BENCH_CLANG clang REQUIRED)
find_program(VEK_BENCH_LD_LLD ld.lld REQUIRED)
target_compile_definitions(bench_elflink_real PRIVATE VEK_LINKDRV_PATH="$<TARGET_FILE:linkdrv>"
                           VEK_CLANG_PATH="${VEK_BENCH_CLANG}" VEK_LD_LLD_PATH="${VEK_BENCH_LD_LLD}")
add_dependencies(bench_elflink_real linkdrv)

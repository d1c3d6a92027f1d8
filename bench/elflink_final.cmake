# The ELF final link, whole process: linkdrv -r over 1,000 objects of 100 KiB
# of code and 100 relocations each.
vek_bench(bench_elflink_final SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/elflink_final_bench.cc LIBS util)
find_program(VEK_BENCH_LLVM_MC llvm-mc REQUIRED)
target_compile_definitions(bench_elflink_final PRIVATE VEK_LINKDRV_PATH="$<TARGET_FILE:linkdrv>"
                           VEK_LLVM_MC_PATH="${VEK_BENCH_LLVM_MC}")
add_dependencies(bench_elflink_final linkdrv)

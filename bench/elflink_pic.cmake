# The x86-64 final link of position-independent code, whole process:
# linkdrv -pie and -shared over up to 1,000 objects of 1,000 relocations
# each, through the x86-64 link hooks.
vek_bench(bench_elflink_pic SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/elflink_pic_bench.cc LIBS util)
find_program(VEK_BENCH_LLVM_MC llvm-mc REQUIRED)
target_compile_definitions(bench_elflink_pic PRIVATE VEK_LINKDRV_PATH="$<TARGET_FILE:linkdrv>"
                           VEK_LLVM_MC_PATH="${VEK_BENCH_LLVM_MC}")
add_dependencies(bench_elflink_pic linkdrv)

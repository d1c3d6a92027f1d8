# sorvet and vask, whole process, on archives of generated small objects
# (llvm-mc makes one template object; the copies differ in their symbol).
find_program(VEK_BENCH_LLVM_MC llvm-mc REQUIRED)
vek_bench(bench_sorvet SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sorvet_bench.cc LIBS util)
target_compile_definitions(bench_sorvet PRIVATE VEK_SORVET_PATH="$<TARGET_FILE:sorvet>"
                           VEK_VASK_PATH="$<TARGET_FILE:vask>" VEK_BENCH_LLVM_MC="${VEK_BENCH_LLVM_MC}")
add_dependencies(bench_sorvet sorvet vask)

# vask on archives of 20,000 and 100,000 tiny members against the LLVM
# archiver on the same files: rc, r of half the members, d and ma of 1,000,
# t and x, each the median of five paired runs, with our time over the
# peer's and how ours grows from the smaller archive to the larger. Without
# llvm-ar only our side is measured.
find_program(VEK_BENCH_LLVM_AR llvm-ar)
if(NOT VEK_BENCH_LLVM_AR)
  set(VEK_BENCH_LLVM_AR "")
endif()
vek_bench(bench_vask_many SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vask_many_bench.cc LIBS util)
target_compile_definitions(bench_vask_many PRIVATE VEK_VASK_PATH="$<TARGET_FILE:vask>"
                           VEK_BENCH_LLVM_AR="${VEK_BENCH_LLVM_AR}")
add_dependencies(bench_vask_many vask)

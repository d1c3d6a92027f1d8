# vask with many tiny members against the LLVM archiver on the same files:
# the time of `rc` of 20,000 files of a few bytes (median of five paired
# runs, ours/peer as a ratio) and what a member costs in memory beyond its
# bytes. Without llvm-ar only our side is measured.
find_program(VEK_BENCH_LLVM_AR llvm-ar)
if(NOT VEK_BENCH_LLVM_AR)
  set(VEK_BENCH_LLVM_AR "")
endif()
vek_bench(bench_vask_tiny SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vask_tiny_bench.cc LIBS util)
target_compile_definitions(bench_vask_tiny PRIVATE VEK_VASK_PATH="$<TARGET_FILE:vask>"
                           VEK_BENCH_LLVM_AR="${VEK_BENCH_LLVM_AR}")
add_dependencies(bench_vask_tiny vask)

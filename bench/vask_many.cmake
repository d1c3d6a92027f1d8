# vask on archives of 20,000 and 100,000 tiny members against the LLVM
# archiver on the same files: rc, r of half the members, d and ma of 1,000,
# t and x, each the median of five paired runs, with our time over the
# peer's and how ours grows from the smaller archive to the larger. Without
# llvm-ar only our side is measured. The peer alone takes a quarter of an
# hour for r of 50,000 members, so it is built and run on request only,
# never by `make bench`:
#   cmake --build build --target bench_vask_many
# (or build/bench/on-request/vask_many_bench --benchmark_filter=... for one
# operation).
find_program(VEK_BENCH_LLVM_AR llvm-ar)
if(NOT VEK_BENCH_LLVM_AR)
  set(VEK_BENCH_LLVM_AR "")
endif()
add_executable(vask_many_bench ${CMAKE_CURRENT_SOURCE_DIR}/vask_many_bench.cc)
target_link_libraries(vask_many_bench PRIVATE util benchmark::benchmark)
set_target_properties(vask_many_bench PROPERTIES EXCLUDE_FROM_ALL TRUE
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/on-request)
target_compile_definitions(vask_many_bench PRIVATE VEK_VASK_PATH="$<TARGET_FILE:vask>"
                           VEK_BENCH_LLVM_AR="${VEK_BENCH_LLVM_AR}")
add_dependencies(vask_many_bench vask)
add_custom_target(bench_vask_many
  COMMAND $<TARGET_FILE:vask_many_bench>
  DEPENDS vask_many_bench
  COMMENT "vask on archives of 20,000 and 100,000 members against llvm-ar"
  VERBATIM USES_TERMINAL)

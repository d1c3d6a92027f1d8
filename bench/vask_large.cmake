# vask on an archive of one very large member: `vask rc` of a new archive
# (the member is copied into the temporary, then the temporary over the
# archive) and `vask r` of a small file into it (the large member is copied
# from the old archive). It needs about three times the member's size of
# disk, so it is built and run on request only, never by `make bench`:
#   cmake --build build --target bench_vask_large
# with the size in MiB from -DVEK_BENCH_LARGE_MEMBER_MB= (a 4 GB member needs
# about 13 GB of disk) and the scratch folder from -DVEK_BENCH_LARGE_DIR=.
set(VEK_BENCH_LARGE_MEMBER_MB 1024 CACHE STRING "Size in MiB of the member of bench_vask_large")
set(VEK_BENCH_LARGE_DIR /tmp CACHE PATH "Folder bench_vask_large writes its files in")
add_executable(vask_large_bench ${CMAKE_CURRENT_SOURCE_DIR}/vask_large_bench.cc)
target_link_libraries(vask_large_bench PRIVATE util benchmark::benchmark)
set_target_properties(vask_large_bench PROPERTIES EXCLUDE_FROM_ALL TRUE
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/on-request)
target_compile_definitions(vask_large_bench PRIVATE VEK_VASK_PATH="$<TARGET_FILE:vask>")
add_dependencies(vask_large_bench vask)
add_custom_target(bench_vask_large
  COMMAND ${CMAKE_COMMAND} -E env VEK_BENCH_LARGE_MEMBER_MB=${VEK_BENCH_LARGE_MEMBER_MB}
          VEK_BENCH_LARGE_DIR=${VEK_BENCH_LARGE_DIR} $<TARGET_FILE:vask_large_bench>
  DEPENDS vask_large_bench
  COMMENT "vask on a ${VEK_BENCH_LARGE_MEMBER_MB} MiB member"
  VERBATIM USES_TERMINAL)

# strip -o of a generated 100 MB PE image: one pass over the data, the
# checksum read back sequentially, peak memory below the image's size. Make
# the image first: cmake --build build --target bench_pe_image.
set(VEK_BENCH_PE_IMAGE ${CMAKE_BINARY_DIR}/bench/pe-100m.exe)
add_custom_command(OUTPUT ${VEK_BENCH_PE_IMAGE}
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/gen_pe_image.py ${VEK_BENCH_PE_IMAGE} 100
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gen_pe_image.py VERBATIM)
add_custom_target(bench_pe_image DEPENDS ${VEK_BENCH_PE_IMAGE})
vek_bench(bench_pe_strip SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pe_strip_bench.cc LIBS util)
target_compile_definitions(bench_pe_strip PRIVATE VEK_STRIP_PATH="$<TARGET_FILE:strip>"
                           VEK_BENCH_PE_IMAGE="${VEK_BENCH_PE_IMAGE}")
add_dependencies(bench_pe_strip strip)

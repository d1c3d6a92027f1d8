vek_bench(bench_disasm SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/disasm_bench.cc
          LIBS disasm ${VEK_CORE_LIBS})
# An AVX-512-heavy object (vectorised loops for F, BW and VL).
set(_avx512_obj ${CMAKE_BINARY_DIR}/bench/avx512_loops.o)
set(_vloops ${CMAKE_SOURCE_DIR}/tests/fixtures/disasm/vector_loops.c)
add_custom_command(OUTPUT ${_avx512_obj}
  COMMAND clang -O3 -mavx512f -mavx512bw -mavx512vl -c ${_vloops} -o ${_avx512_obj}
  DEPENDS ${_vloops} VERBATIM)
add_custom_target(bench_disasm_avx512_object DEPENDS ${_avx512_obj})
add_dependencies(bench_disasm bench_disasm_avx512_object)
target_compile_definitions(bench_disasm PRIVATE VEK_BENCH_AVX512_OBJECT="${_avx512_obj}")

vek_bench(bench_debugprint SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/debugprint_bench.cc
  LIBS strip_parts debuginfo tools_common ${VEK_CORE_LIBS})

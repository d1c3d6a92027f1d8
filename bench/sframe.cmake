vek_bench(bench_sframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sframe_bench.cc LIBS ${VEK_CORE_LIBS})

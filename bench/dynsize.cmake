vek_bench(bench_dynsize SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dynsize_bench.cc LIBS ${VEK_CORE_LIBS})

vek_bench(bench_merge SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/merge_bench.cc LIBS ${VEK_CORE_LIBS})

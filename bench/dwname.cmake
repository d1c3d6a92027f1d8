vek_bench(bench_dwname SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dwname_bench.cc LIBS util)

vek_bench(bench_chunkpool SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunkpool_bench.cc LIBS util)

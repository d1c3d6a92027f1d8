vek_bench(bench_util SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_util.cc LIBS util)

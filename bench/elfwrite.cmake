vek_bench(bench_elfwrite SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/elfwrite_bench.cc LIBS ${VEK_CORE_LIBS})

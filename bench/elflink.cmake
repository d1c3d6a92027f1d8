vek_bench(bench_elflink SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/elflink_bench.cc LIBS ${VEK_CORE_LIBS})

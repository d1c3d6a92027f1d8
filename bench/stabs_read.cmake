vek_bench(bench_stabs_read SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stabs_read_bench.cc LIBS debuginfo tools_common ${VEK_CORE_LIBS})

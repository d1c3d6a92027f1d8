vek_bench(bench_ctf_open SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctf_open_bench.cc LIBS ctf ${VEK_CORE_LIBS})

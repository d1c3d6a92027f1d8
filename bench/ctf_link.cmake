vek_bench(bench_ctf_link SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctf_link_bench.cc LIBS ctf ${VEK_CORE_LIBS})

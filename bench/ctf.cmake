vek_bench(bench_ctf_open SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctf_open_bench.cc LIBS ctf ${VEK_CORE_LIBS})
vek_bench(bench_ctf_query SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctf_query_bench.cc LIBS ctf ${VEK_CORE_LIBS})
target_compile_definitions(bench_ctf_query PRIVATE VEK_LINTREL_PATH="$<TARGET_FILE:lintrel>")
add_dependencies(bench_ctf_query lintrel)

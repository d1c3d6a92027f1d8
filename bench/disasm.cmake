vek_bench(bench_disasm SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/disasm_bench.cc
          LIBS disasm ${VEK_CORE_LIBS})

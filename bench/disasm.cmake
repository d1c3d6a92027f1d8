vek_bench(bench_disasm SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/disasm_bench.cc
          LIBS disasm vek util ZLIB::ZLIB ${ZSTD_LIBRARY})

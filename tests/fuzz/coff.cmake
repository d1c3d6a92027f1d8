# PE recognition, symbols, line tables, relocations and the debug directory
# over arbitrary bytes, seeded with the PE fixtures.
vek_fuzzer(fuzz_pe_image SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coff_fuzz.cc LIBS ${VEK_CORE_LIBS}
  SEEDS coff)

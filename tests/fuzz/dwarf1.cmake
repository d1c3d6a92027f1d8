# The DWARF 1 line reader over arbitrary ELF bytes, seeded with the DWARF 1
# fixtures.
vek_fuzzer(fuzz_dwarf1_lines SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dwarf1_fuzz.cc LIBS ${VEK_CORE_LIBS}
  SEEDS dwarf1)

# The DWARF 2 to 5 reader over arbitrary ELF bytes, seeded with the programs
# and objects of the DWARF and source-position fixtures.
vek_fuzzer(fuzz_dwarf_lines SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dwarf_fuzz.cc LIBS ${VEK_CORE_LIBS}
  SEEDS debuginfo source)

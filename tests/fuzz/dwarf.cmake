# The DWARF line reader over arbitrary ELF bytes; seed it with the programs
# of tests/fixtures/debuginfo.
vek_fuzzer(fuzz_dwarf_lines SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dwarf_fuzz.cc LIBS debuginfo ${VEK_CORE_LIBS})

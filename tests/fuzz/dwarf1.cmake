# The DWARF 1 line reader over arbitrary ELF bytes; seed it with the objects
# of tests/fixtures/dwarf1.
vek_fuzzer(fuzz_dwarf1_lines SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dwarf1_fuzz.cc LIBS debuginfo ${VEK_CORE_LIBS})

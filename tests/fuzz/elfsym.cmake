# ELF symbol, relocation and version tables over arbitrary bytes, seeded
# with the ELF and symbol-test fixtures.
vek_fuzzer(fuzz_elf_symbols SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/elfsym_fuzz.cc LIBS ${VEK_CORE_LIBS}
  SEEDS elf elfsym)

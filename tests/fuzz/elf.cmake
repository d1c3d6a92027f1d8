# ELF recognition over arbitrary bytes, seeded with the ELF fixtures.
vek_fuzzer(fuzz_elf_object SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/elf_fuzz.cc LIBS ${VEK_CORE_LIBS}
  SEEDS elf elfsym lintrel)

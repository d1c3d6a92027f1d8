# Adding the symbols of arbitrary bytes (as an ELF object or shared object)
# to an ELF link table and reading their relocations, seeded with the ELF
# link fixtures.
vek_fuzzer(fuzz_elf_link SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/elflink_fuzz.cc LIBS ${VEK_CORE_LIBS}
  SEEDS elflink)

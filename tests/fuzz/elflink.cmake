# Adding the symbols of arbitrary bytes (as an ELF object or shared object)
# to an ELF link table and reading their relocations, seeded with the ELF
# link fixtures.
vek_fuzzer(fuzz_elf_link SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/elflink_fuzz.cc LIBS ${VEK_CORE_LIBS}
  SEEDS elflink
  # a shared object that defines one versioned name twice, weak then global
  SEED_FILES ${CMAKE_CURRENT_SOURCE_DIR}/seeds/elf-link-versioned-name-twice.bin)

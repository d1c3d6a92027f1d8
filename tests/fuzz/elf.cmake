# ELF recognition over arbitrary bytes; seed it with tests/fixtures ELF files.
vek_fuzzer(fuzz_elf_object SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/elf_fuzz.cc LIBS ${VEK_CORE_LIBS})

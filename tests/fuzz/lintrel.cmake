# lintrel's displays over arbitrary bytes, and its archive stream reader,
# seeded with the lintrel, ELF and disassembly fixtures.
vek_fuzzer(fuzz_lintrel SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lintrel_fuzz.cc
  LIBS lintrel_parts debuginfo tools_common disasm ctf ${VEK_CORE_LIBS}
  SEEDS lintrel elf disasm)

# The x86 printer over arbitrary bytes in every mode and syntax, seeded with
# the disassembly fixtures.
vek_fuzzer(fuzz_x86_show_insn SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/x86_show_insn_fuzz.cc
  LIBS disasm ${VEK_CORE_LIBS}
  SEEDS disasm)

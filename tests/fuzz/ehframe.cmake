# Parsing, pruning and rewriting the .eh_frame of arbitrary bytes (as an
# x86-64 ELF object) in a position-independent link, with its
# .eh_frame_hdr, seeded with the .eh_frame fixtures.
vek_fuzzer(fuzz_eh_frame SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/eh_frame_fuzz.cc LIBS ${VEK_CORE_LIBS}
  SEEDS ehframe)

# Core files over arbitrary bytes: the core probe, the note-list parser and
# every owner's note reader; seeded with the generated cores.
vek_fuzzer(fuzz_core_notes SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core_notes_fuzz.cc LIBS ${VEK_CORE_LIBS}
  SEEDS core)

# The note readers of core files: arbitrary bytes as the note segment of a
# small x86-64 core; seed it with the note lists of tests/fixtures/core.
vek_fuzzer(fuzz_core_notes SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core_notes_fuzz.cc LIBS ${VEK_CORE_LIBS})

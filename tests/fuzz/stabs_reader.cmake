# The stabs reader over arbitrary stab lists (type byte, description byte,
# string per line), seeded with small units in C and C++ forms.
vek_fuzzer(fuzz_stabs_reader SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stabs_reader_fuzz.cc
  LIBS debuginfo tools_common ${VEK_CORE_LIBS}
  SEED_FILES ${CMAKE_CURRENT_SOURCE_DIR}/seeds/stabs-unit.bin ${CMAKE_CURRENT_SOURCE_DIR}/seeds/stabs-class.bin)

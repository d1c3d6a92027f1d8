# Tektronix hex and raw binary reading over arbitrary bytes, seeded with the
# memory-image fixtures and Tektronix files written from them.
vek_fuzzer(fuzz_memimage SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/memimage_fuzz.cc LIBS ${VEK_CORE_LIBS}
  SEEDS memimage
  SEED_FILES ${CMAKE_CURRENT_SOURCE_DIR}/seeds/tekhex-prog.tek ${CMAKE_CURRENT_SOURCE_DIR}/seeds/tekhex-syms.tek)

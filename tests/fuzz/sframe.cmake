# The SFrame decoder, lookups, printer and a re-encoding over arbitrary
# section bytes; seed it with the .sframe contents of tests/fixtures/sframe.
vek_fuzzer(fuzz_sframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sframe_fuzz.cc LIBS ${VEK_CORE_LIBS}
  SEEDS sframe)

# Intel hex and S-record files (with symbols) over arbitrary bytes, seeded
# with small text images.
set(_hexseeds ${CMAKE_SOURCE_DIR}/tests/fixtures/hexfmt)
vek_fuzzer(fuzz_hexfmt SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hexfmt_fuzz.cc LIBS ${VEK_CORE_LIBS}
  SEED_FILES ${_hexseeds}/seed.hex ${_hexseeds}/seed.srec ${_hexseeds}/seed.sym
             # a Tektronix section whose size is positive in its low 32 bits only
             ${CMAKE_CURRENT_SOURCE_DIR}/seeds/tekhex-section-size-high-bits.tek)

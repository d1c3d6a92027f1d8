# The COFF debug reader and both debugging printers over arbitrary PE
# images, seeded with the COFF debugging and PE fixtures.
vek_fuzzer(fuzz_coff_debug SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coff_debug_fuzz.cc
  LIBS debuginfo tools_common ${VEK_CORE_LIBS} SEEDS coffdebug coff)

# The reader driver, the stabs reader and both debugging printers over
# arbitrary objects, seeded with the hand-written stabs objects.
vek_fuzzer(fuzz_stabs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stabs_fuzz.cc
  LIBS debuginfo tools_common ${VEK_CORE_LIBS} SEEDS debugmodel)

# Archive reading over arbitrary bytes, with the test vectors, seeded with
# the archives and objects of the lintrel and archive fixtures.
vek_fuzzer(fuzz_archive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/archive_fuzz.cc
  LIBS test_support ${VEK_CORE_LIBS}
  SEEDS lintrel archive)

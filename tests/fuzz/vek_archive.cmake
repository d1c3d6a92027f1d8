# Archive reading over arbitrary bytes, with the test vectors.
vek_fuzzer(fuzz_archive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/archive_fuzz.cc
  ${CMAKE_SOURCE_DIR}/tests/vek/stub_vectors.cc LIBS ${VEK_CORE_LIBS})

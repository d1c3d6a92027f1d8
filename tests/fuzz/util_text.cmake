# Response-file splitting and wildcard matching over arbitrary bytes.
vek_fuzzer(fuzz_argvec SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/argvec_fuzz.cc LIBS util)
vek_fuzzer(fuzz_fnmatch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fnmatch_fuzz.cc LIBS util)

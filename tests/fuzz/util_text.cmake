# Response-file splitting and wildcard matching over arbitrary bytes, seeded
# with the golden cases of the text utilities (their quoting and patterns).
file(GLOB _util_golden ${CMAKE_SOURCE_DIR}/tests/util/golden/*.test)
vek_fuzzer(fuzz_argvec SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/argvec_fuzz.cc LIBS util SEED_FILES ${_util_golden})
vek_fuzzer(fuzz_fnmatch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fnmatch_fuzz.cc LIBS util SEED_FILES ${_util_golden})

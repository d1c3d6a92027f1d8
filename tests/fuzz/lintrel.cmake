# lintrel's displays over arbitrary bytes, and its archive stream reader.
vek_fuzzer(fuzz_lintrel SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lintrel_fuzz.cc
  LIBS lintrel_parts tools_common ctf ${VEK_CORE_LIBS})

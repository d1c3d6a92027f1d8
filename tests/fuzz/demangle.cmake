# The demangling entry and the C++ tree interface over arbitrary names. Run
# with -dict=tests/fuzz/demangle.dict -timeout=1; seed it with mangled names,
# one per file (for instance those of tests/fixtures/demangle/names.s).
vek_fuzzer(fuzz_demangle SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/demangle_fuzz.cc LIBS demangle util)

# The demangling entry and the C++ tree interface over arbitrary names. Run
# with -dict=tests/fuzz/demangle.dict -timeout=1; seed it with mangled names,
# one per file after three option bytes (for instance those of
# tests/fixtures/demangle/names.s). On a busy machine the sanitizer's
# periodic release of memory to the system can itself take a second:
# ASAN_OPTIONS=allocator_release_to_os_interval_ms=-1 keeps it out of the
# timing.
vek_fuzzer(fuzz_demangle SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/demangle_fuzz.cc LIBS demangle util SEEDS demangle)

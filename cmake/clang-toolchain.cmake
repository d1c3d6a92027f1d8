# clang 14 with ld.lld. The linker choice goes into the init flags (not the
# linker flags) so that CMake's own compiler checks link with lld too.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(_vek_lld "--start-no-unused-arguments -fuse-ld=lld --end-no-unused-arguments")
set(CMAKE_C_FLAGS_INIT "${_vek_lld}")
set(CMAKE_CXX_FLAGS_INIT "${_vek_lld}")

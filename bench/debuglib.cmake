# The debug-heavy shared library the DWARF display benchmarks read, made by
# gen_debuglib.py from template-heavy C++ units (clang -gdwarf-5, ld.lld).
# It takes minutes to build, so it is no part of the default build nor of
# the checks: make it with `cmake --build build --target bench_debuglib`.
# The defaults give about 60 MB of .debug_info, 120 MB of .debug_str and
# 12 MB of .debug_line; small values make a small one for quick runs.
include_guard(GLOBAL)
set(VEK_BENCH_DEBUGLIB_UNITS 96 CACHE STRING "Units of the generated debug-heavy library")
set(VEK_BENCH_DEBUGLIB_SCALE 80 CACHE STRING "Instantiation groups per unit of the generated debug-heavy library")
set(VEK_BENCH_INPUTS ${CMAKE_BINARY_DIR}/bench/inputs)
set(VEK_BENCH_DEBUGLIB ${VEK_BENCH_INPUTS}/libdebugheavy.so)
# The same units linked into one relocatable object (ld.lld -r).
set(VEK_BENCH_DEBUGOBJ ${VEK_BENCH_INPUTS}/debugheavy.o)
add_custom_target(bench_debuglib
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/gen_debuglib.py
          --out ${VEK_BENCH_INPUTS} --units ${VEK_BENCH_DEBUGLIB_UNITS}
          --scale ${VEK_BENCH_DEBUGLIB_SCALE} --jobs 4 --cxx ${CMAKE_CXX_COMPILER}
          --object debugheavy.o
  BYPRODUCTS ${VEK_BENCH_DEBUGLIB} ${VEK_BENCH_DEBUGOBJ}
  COMMENT "Generating the debug-heavy library ${VEK_BENCH_DEBUGLIB}"
  VERBATIM USES_TERMINAL)

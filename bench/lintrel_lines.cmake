# lintrel's line-number and call-frame displays on large inputs: -Wl and -WL
# on the generated debug-heavy library (build it first with the
# bench_debuglib target), --dwarf=frames and --dwarf=frames-interp on a
# large C++ shared library of the machine.
set(VEK_BENCH_FRAMES_LIBRARY /usr/lib/x86_64-linux-gnu/libLLVM-14.so.1 CACHE FILEPATH
    "Large C++ shared library whose .eh_frame the frame display benchmark reads")
vek_bench(bench_lintrel_lines SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lintrel_lines_bench.cc LIBS util)
target_compile_definitions(bench_lintrel_lines PRIVATE VEK_LINTREL_PATH="$<TARGET_FILE:lintrel>"
  VEK_BENCH_DEBUGLIB="${VEK_BENCH_DEBUGLIB}" VEK_BENCH_FRAMES_LIBRARY="${VEK_BENCH_FRAMES_LIBRARY}")
add_dependencies(bench_lintrel_lines lintrel)

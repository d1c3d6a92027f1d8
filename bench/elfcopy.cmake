# Copies through the test copy driver; the inputs are test fixtures
# (build the `fixtures` target first).
set(_elfcopy_fixtures ${CMAKE_BINARY_DIR}/tests/fixtures)
vek_bench(bench_elfcopy SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/elfcopy_bench.cc
          ${CMAKE_SOURCE_DIR}/tests/vek/elf/elf_copy_driver.cc LIBS ${VEK_CORE_LIBS})
target_compile_definitions(bench_elfcopy PRIVATE
  VEK_BENCH_PHNUM_INPUT="${_elfcopy_fixtures}/elfcopy/crafted-phnum"
  VEK_BENCH_PHNUM_VADDR_INPUT="${_elfcopy_fixtures}/elfcopy/crafted-phnumvaddr"
  VEK_BENCH_MANY_SECTIONS_INPUT="${_elfcopy_fixtures}/elfwrite/many70k.o")
add_dependencies(bench_elfcopy fixtures)

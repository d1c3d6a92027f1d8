# lintrel's DWARF information display over arbitrary .debug_info,
# .debug_abbrev and .debug_str contents, seeded with small hand-made inputs.
vek_fuzzer(fuzz_lintrel_dwarf SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lintrel_dwarf_fuzz.cc
  LIBS lintrel_parts tools_common disasm ctf ${VEK_CORE_LIBS}
  SEED_FILES ${CMAKE_CURRENT_SOURCE_DIR}/seeds/dwarf-unit-v4.bin ${CMAKE_CURRENT_SOURCE_DIR}/seeds/dwarf-unit-v5.bin)

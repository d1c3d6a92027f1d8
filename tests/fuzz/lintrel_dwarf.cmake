# lintrel's DWARF displays over arbitrary .debug_info, .debug_abbrev,
# .debug_str, .debug_line and frame contents, seeded with small sections.
vek_fuzzer(fuzz_lintrel_dwarf SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lintrel_dwarf_fuzz.cc
  LIBS lintrel_parts debuginfo tools_common disasm ctf ${VEK_CORE_LIBS}
  SEED_FILES ${CMAKE_CURRENT_SOURCE_DIR}/seeds/dwarf-unit-v4.bin ${CMAKE_CURRENT_SOURCE_DIR}/seeds/dwarf-unit-v5.bin
    ${CMAKE_CURRENT_SOURCE_DIR}/seeds/dwarf-line-v4.bin ${CMAKE_CURRENT_SOURCE_DIR}/seeds/dwarf-line-v5.bin
    ${CMAKE_CURRENT_SOURCE_DIR}/seeds/dwarf-eh-frame.bin ${CMAKE_CURRENT_SOURCE_DIR}/seeds/dwarf-debug-frame.bin)

# The link-time section services over arbitrary bytes recognised as an
# x86-64 ELF object: its stabs handed to the merger as symbols are added,
# its mergeable sections merged and every offset mapped, its .sframe
# scanned, pruned and combined; seeded with the linksec fixtures.
vek_fuzzer(fuzz_link_sections SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/linksec_fuzz.cc LIBS ${VEK_CORE_LIBS}
  SEEDS linksec
  # a .stab whose header claims more bytes than the file holds; an .sframe
  # function whose row count runs far past its rows
  SEED_FILES ${CMAKE_CURRENT_SOURCE_DIR}/seeds/linksec-stab-size-past-file.bin
             ${CMAKE_CURRENT_SOURCE_DIR}/seeds/linksec-sframe-row-count-past-rows.bin)

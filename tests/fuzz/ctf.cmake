# CTF dictionaries over arbitrary bytes, seeded with the CTF fixtures.
vek_fuzzer(fuzz_ctf SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ctf_fuzz.cc LIBS ctf ${VEK_CORE_LIBS} SEEDS ctf)
# CTF sections (archives or dictionaries) opened, every member dumped and
# queried, seeded with the CTF fixtures, archives included.
vek_fuzzer(fuzz_ctf_archive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ctf_archive_fuzz.cc LIBS ctf ${VEK_CORE_LIBS} SEEDS ctf)
# CTF dictionaries opened from arbitrary bytes, serialised and reopened,
# every type copied into a writable dictionary, and linked with themselves.
vek_fuzzer(fuzz_ctf_write SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ctf_write_fuzz.cc LIBS ctf ${VEK_CORE_LIBS} SEEDS ctf
  # a struct member at a bit offset past the signed 64-bit range
  SEED_FILES ${CMAKE_CURRENT_SOURCE_DIR}/seeds/ctf-member-offset-high-bit.ctf
             # a link that fails emitting variables after per-CU outputs were made
             ${CMAKE_CURRENT_SOURCE_DIR}/seeds/ctf-link-variable-failure.ctf)

# CTF dictionaries over arbitrary bytes, seeded with the CTF fixtures.
vek_fuzzer(fuzz_ctf SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ctf_fuzz.cc LIBS ctf ${VEK_CORE_LIBS} SEEDS ctf)

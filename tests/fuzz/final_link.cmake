# The ELF final link of arbitrary bytes taken as one or two x86-64 objects
# (static, then relocatable), seeded with the ELF link fixtures, some of the
# garbage-collection ones (not the 100,000-section chain) and pairs of them
# that link together.
set(_pairs ${VEK_FUZZ_OUT}/pairs)
set(_pair_files "")
foreach(_pair "elflink/start elflink/add" "elflink/start elflink/ehadd elflink/ehcfi" "elfgc/cdkept elfgc/cdlocal"
              "elflink/start elfgc/cxxa" "elfgc/cxxa elfgc/cxxb" "elfgc/cdonce elfgc/cdgroup")
  separate_arguments(_parts UNIX_COMMAND "${_pair}")
  set(_in "")
  set(_name "")
  foreach(_p ${_parts})
    list(APPEND _in ${VEK_FIXTURE_DIR}/${_p}.o)
    get_filename_component(_b ${_p} NAME)
    string(APPEND _name "${_b}-")
  endforeach()
  set(_outf ${_pairs}/${_name}pair)
  # Each object padded to a multiple of 8 bytes, so the next one's magic
  # starts it.
  add_custom_command(OUTPUT ${_outf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_pairs}
    COMMAND ${VEK_PYTHON} -c
            "import sys; open(sys.argv[1], 'wb').write(b''.join(d + bytes(-len(d) % 8) for d in (open(f, 'rb').read() for f in sys.argv[2:])))"
            ${_outf} ${_in}
    DEPENDS ${_in} VERBATIM)
  list(APPEND _pair_files ${_outf})
endforeach()
set(_gc_seeds "")
foreach(_s gcmain gclib gcgroup gcstartstop cdgroup cdonce cdonce_r vtable ehpad cxxa gclibc)
  list(APPEND _gc_seeds ${VEK_FIXTURE_DIR}/elfgc/${_s}.o)
endforeach()
vek_fuzzer(fuzz_final_link
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/final_link_fuzz.cc ${CMAKE_SOURCE_DIR}/tests/vek/link/link_driver.cc
          ${CMAKE_SOURCE_DIR}/tests/vek/link/link_steps.cc
  LIBS test_support ${VEK_CORE_LIBS}
  SEEDS elflink SEED_FILES ${_pair_files} ${_gc_seeds}
             # a shared object whose weak aliases have no strong data symbol to go to
             ${CMAKE_CURRENT_SOURCE_DIR}/seeds/final-link-no-strong-data.bin
             # a relocation type carrying the scan's relaxation mark (0x80)
             ${CMAKE_CURRENT_SOURCE_DIR}/seeds/final-link-relaxation-mark-type.bin
             # a TLS descriptor call of a symbol that is a function, in a static link
             ${CMAKE_CURRENT_SOURCE_DIR}/seeds/final-link-tls-descriptor-of-function.bin
             # a local IFUNC that a section which is not loaded refers to
             ${CMAKE_CURRENT_SOURCE_DIR}/seeds/final-link-local-ifunc-in-unloaded-section.bin
             # an initial-exec load of a symbol that is a function
             ${CMAKE_CURRENT_SOURCE_DIR}/seeds/final-link-tls-initial-exec-of-function.bin
             # a local-dynamic TLS access in a section that is not loaded
             ${CMAKE_CURRENT_SOURCE_DIR}/seeds/final-link-tls-local-dynamic-in-unloaded-section.bin
             # an R_X86_64_NONE against a local IFUNC
             ${CMAKE_CURRENT_SOURCE_DIR}/seeds/final-link-none-against-local-ifunc.bin
             # a .ctf section marked as mergeable strings
             ${CMAKE_CURRENT_SOURCE_DIR}/seeds/final-link-mergeable-ctf.bin)

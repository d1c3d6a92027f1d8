# lintrel -p on generated PE DLLs of 2000, 8000 and 32000 exported functions
# (exports, function table, unwind records and base relocations all grow
# with the count): the time is linear in the directories' sizes.
set(_pe_inputs ${CMAKE_BINARY_DIR}/bench/inputs)
find_program(VEK_BENCH_LLD_LINK lld-link)
set(_pe_dlls "")
foreach(n 2000 8000 32000)
  add_custom_command(OUTPUT ${_pe_inputs}/pe${n}.dll
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_pe_inputs}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/gen_pe_dll.py ${n} ${_pe_inputs}/pe${n}.s
    COMMAND llvm-mc -triple=x86_64-pc-windows-msvc -filetype=obj ${_pe_inputs}/pe${n}.s -o ${_pe_inputs}/pe${n}.obj
    COMMAND ${VEK_BENCH_LLD_LINK} /dll /noentry /nodefaultlib /Brepro ${_pe_inputs}/pe${n}.obj
            /out:${_pe_inputs}/pe${n}.dll
            /implib:${_pe_inputs}/pe${n}.lib
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gen_pe_dll.py VERBATIM)
  list(APPEND _pe_dlls ${_pe_inputs}/pe${n}.dll)
endforeach()
add_custom_target(bench_pe_dlls DEPENDS ${_pe_dlls})
vek_bench(bench_lintrel_pe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lintrel_pe_bench.cc LIBS util)
target_compile_definitions(bench_lintrel_pe PRIVATE VEK_LINTREL_PATH="$<TARGET_FILE:lintrel>"
                           VEK_BENCH_PE_INPUTS="${_pe_inputs}")
add_dependencies(bench_lintrel_pe lintrel bench_pe_dlls)

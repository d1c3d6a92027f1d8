# The MRI script scanner and parser over arbitrary text.
vek_fuzzer(fuzz_mri_script SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mri_script_fuzz.cc
  ${CMAKE_SOURCE_DIR}/tools/sorvet/mri-scan.cc ${CMAKE_SOURCE_DIR}/tools/sorvet/mri-parse.cc
  LIBS util
  SEED_FILES ${CMAKE_CURRENT_SOURCE_DIR}/mri_seeds/build.mri ${CMAKE_CURRENT_SOURCE_DIR}/mri_seeds/errors.mri)

// Helpers of the file and archive copy that the tests reach directly.
#ifndef TOOLS_STRIP_COPY_FILE_H
#define TOOLS_STRIP_COPY_FILE_H

#include <cstdint>

// The library file flags an input handle gets for a --compress-debug-sections
// or --decompress-debug-sections value and an --elf-stt-common choice; the
// library carries them from the input to the output it is copied to.
uint32_t copy_input_file_flags(uint32_t debug_compression, int elf_stt_common);

// Removes every temporary file and directory that the copy in progress has
// made (member files, their directories and the output being written). Runs
// at exit, so that a fatal error in the middle of a copy leaves nothing
// behind; a finished copy has already removed them itself.
void copy_remove_temporaries();

#endif

// The process-wide settings of the dumper with their defaults, its exit
// status and the record of the run.
#include "demangle/unmangle.h"
#include "tools/lintrel/lintrel.h"

dump_settings g_dump = {
    .demangle_options = UNMANGLE_OPT_PARAMS | UNMANGLE_OPT_QUALIFIERS,
    .start_address = DUMP_NO_ADDRESS,
    .stop_address = DUMP_NO_ADDRESS,
    .disassembler_color = 2,
    .endian = 2,
};
int dump_exit_status;
dump_run_record g_run = {.reloc_offset_width = -1};

void dump_start_run() { g_run = dump_run_record{.reloc_offset_width = -1}; }

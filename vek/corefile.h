// Questions about a core file: the command line, signal and process id of
// the process that dumped it, and whether it belongs to an executable.
#ifndef VEK_COREFILE_H
#define VEK_COREFILE_H

#include "vek/vek.h"

const char *vek_core_command_line(vek *core);
int vek_core_signal(vek *core);
int vek_core_pid(vek *core);
bool vek_core_matches_executable(vek *core, vek *executable);

#endif

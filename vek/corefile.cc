// Core-file queries: kind checks in front of the vector's core slots, and
// the generic comparison of the dumped program's name with an executable's.
#include "vek/corefile.h"

#include <cstring>

#include "util/fname.h"
#include "vek/libvek.h"

const char *vek_core_command_line(vek *core) {
  if (core->format != VEK_FORMAT_CORE) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  return core->target->core_command_line(core);
}

int vek_core_signal(vek *core) {
  if (core->format != VEK_FORMAT_CORE) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return 0;
  }
  return core->target->core_signal_number(core);
}

int vek_core_pid(vek *core) {
  if (core->format != VEK_FORMAT_CORE) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return 0;
  }
  return core->target->core_process_id(core);
}

bool vek_core_matches_executable(vek *core, vek *executable) {
  if (core->format != VEK_FORMAT_CORE || executable->format != VEK_FORMAT_OBJECT) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return false;
  }
  return core->target->core_matches_program(core, executable);
}

// An unknown answer counts as a match; arguments recorded on the command
// line are part of the compared text.
bool _vek_core_program_name_matches(vek *core, vek *program) {
  if (!core || !program) return true;
  if (core->format != VEK_FORMAT_CORE) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return true;
  }
  const char *command = core->target->core_command_line(core);
  if (!command || !program->file_name) return true;
  const char *a = std::strrchr(command, '/');
  const char *b = std::strrchr(program->file_name, '/');
  return fname_compare(a ? a + 1 : command, b ? b + 1 : program->file_name) == 0;
}

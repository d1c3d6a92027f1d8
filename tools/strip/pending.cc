// Weak stand-ins for the copier's steps that have no definition in this
// build; each refuses with "invalid operation".
#include "tools/strip/copier.h"
#include "util/basic.h"
#include "vek/vek.h"

#define COPIER_WEAK __attribute__((weak))

COPIER_WEAK bool copy_object_contents(vek *, vek *, const vek_arch_record *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

COPIER_WEAK bool build_note_section_p(vek *, vek_section_record *) { return false; }

COPIER_WEAK void copier_main(int, char **) { util_exit(1); }

// Weak stand-ins for the copier's steps that have no definition in this
// build; each refuses with "invalid operation".
#include "tools/common/finish.h"
#include "tools/strip/copier.h"
#include "util/basic.h"
#include "vek/vek.h"

#define COPIER_WEAK __attribute__((weak))

COPIER_WEAK bool copy_object_contents(vek *, vek *, const vek_arch_record *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

COPIER_WEAK void copy_one_file(const char *, const char *, int, struct stat *, const char *, const char *,
                               const vek_arch_record *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  copier_options.status = 1;
}

COPIER_WEAK bool build_note_section_p(vek *, vek_section_record *) { return false; }

COPIER_WEAK bool merge_build_notes(vek *, vek *, merged_note_record **list) {
  *list = nullptr;
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

COPIER_WEAK int commit_output_file(const char *, const char *, int, const struct stat *, bool) { return 1; }

COPIER_WEAK void copier_main(int, char **) { util_exit(1); }

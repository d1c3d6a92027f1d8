// Weak stand-ins for the copier's steps that have no definition in this
// build; each refuses with "invalid operation".
#include "tools/common/finish.h"
#include "tools/common/sharix.h"
#include "tools/strip/copier.h"
#include "tools/strip/debugconv.h"
#include "util/basic.h"
#include "vek/section.h"
#include "vek/vek.h"

#define COPIER_WEAK __attribute__((weak))

COPIER_WEAK void copy_one_file(const char *, const char *, int, struct stat *, const char *, const char *,
                               const vek_arch_record *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  copier_options.status = 1;
}

COPIER_WEAK bool merge_build_notes(vek *, vek *, merged_note_record **list) {
  *list = nullptr;
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

COPIER_WEAK int commit_output_file(const char *, const char *, int, const struct stat *, bool) { return 1; }

// No reader of stabs or COFF debugging information is linked: an object
// without a ".stab" section has no model, and one with it cannot be read.
COPIER_WEAK debug_model *debug_read_from_object(vek *file, vek_symbol_record **, int64_t, bool quiet) {
  if (vek_lookup_section(file, ".stab")) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  if (!quiet) tool_warning("%s: no recognized debugging information", vek_get_archive_filename(file));
  return nullptr;
}

COPIER_WEAK bool stabw_write_debug_model(vek *, debug_model *, uint8_t **, uint64_t *, uint8_t **, uint64_t *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

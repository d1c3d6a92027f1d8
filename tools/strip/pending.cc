// Weak stand-ins for the debugging conversion, whose reader and writer have
// no definition in this build; a definition elsewhere replaces each at link
// time.
#include "tools/common/sharix.h"
#include "tools/strip/copier.h"
#include "tools/strip/debugconv.h"
#include "util/basic.h"
#include "vek/section.h"
#include "vek/vek.h"

#define COPIER_WEAK __attribute__((weak))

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

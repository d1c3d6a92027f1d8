// Weak stand-in for the debugging conversion's reader, which has no
// definition in this build; a definition elsewhere replaces it at link time.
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

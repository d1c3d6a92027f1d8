// A weak stand-in for the stabs writer of the debugging conversion; a
// definition elsewhere replaces it at link time.
#include "tools/common/sharix.h"
#include "tools/strip/copier.h"
#include "tools/strip/debugconv.h"
#include "util/basic.h"
#include "vek/section.h"
#include "vek/vek.h"

#define COPIER_WEAK __attribute__((weak))

COPIER_WEAK bool stabw_write_debug_model(vek *, debug_model *, uint8_t **, uint64_t *, uint8_t **, uint64_t *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

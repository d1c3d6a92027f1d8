// The script reader's entry when no script reader is linked in: nothing is
// read, and the library's error state says the operation is not available.
#include "tools/common/sharix.h"
#include "tools/sorvet/mri.h"

__attribute__((weak)) int mri_run(FILE *, bool interactive) {
  mri_state.interactive = interactive;
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  tool_report_vek_error("-M");
  return -1;
}

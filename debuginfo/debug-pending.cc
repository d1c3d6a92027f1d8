// Weak stand-ins for the readers and printers of the debug-information
// model: a build without one of them still links, and the missing piece
// answers "invalid operation". A definition elsewhere replaces each at link
// time.
#include "debuginfo/debug.h"
#include "vek/vek.h"

#define DEBUG_WEAK __attribute__((weak))

DEBUG_WEAK stab_reader_state *stab_reader_new(debug_model *, vek *, bool, vek_symbol_record **, int64_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}

DEBUG_WEAK bool stab_parse_one(debug_model *, stab_reader_state *, int, int, uint64_t, const char *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

DEBUG_WEAK bool stab_reader_finish(debug_model *, stab_reader_state *, bool) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

DEBUG_WEAK bool coff_debug_read_symbols(vek *, vek_symbol_record **, int64_t, debug_model *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

DEBUG_WEAK bool pr_print_debug_info(FILE *, debug_model *, vek *, vek_symbol_record **, debug_demangler_fn, bool) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

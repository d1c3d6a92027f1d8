// Complete target vectors for tests: every slot holds a generic
// implementation, so a test list can stand where the real list stands.
#ifndef VEK_TESTS_SUPPORT_STUB_VECTORS_H
#define VEK_TESTS_SUPPORT_STUB_VECTORS_H

#include "vek/libvek.h"

// A little-endian vector of the given name and rank whose object probe is
// PROBE (null: not recognised).
vek_format_vector stub_vector(const char *name, uint8_t rank, vek_probe_fn probe = nullptr,
                              vek_flavour_kind family = VEK_FLAVOUR_UNKNOWN);

// Fills the archive slots (probe, format set-up and writing included) with
// the generic archive operations, as the object formats do.
void stub_fill_archive_slots(vek_format_vector *vector);

// A vector whose objects are small text files, so that tests can give
// members symbols and sections without an object format:
//   "STUBOBJ\n", then lines "<kind> <name>" with kind G (global, defined),
//   W (weak), U (undefined), C (common) or L (local), and lines
//   "S <name> <offset> <size>" for a section whose bytes lie at that file
//   offset; the text ends at a line "END".
// Archive slots are filled as by stub_fill_archive_slots.
vek_format_vector stub_text_object_vector(const char *name, uint8_t rank);

// Points the target list at LIST for the lifetime of the guard.
struct stub_target_list {
  const vek_format_vector *const *saved_list;
  const vek_format_vector *saved_default;
  explicit stub_target_list(const vek_format_vector *const *list)
      : saved_list(_vek_target_list), saved_default(vek_preferred_target) {
    _vek_target_list = list;
    vek_preferred_target = nullptr;
  }
  ~stub_target_list() {
    _vek_target_list = saved_list;
    vek_preferred_target = saved_default;
  }
};

#endif

// Format detection for handles opened for reading, format declaration for
// output handles, kind names and the classification of link-time
// optimisation objects.
#ifndef VEK_FORMAT_H
#define VEK_FORMAT_H

#include "vek/vek.h"

bool vek_detect_format_matches(vek *handle, vek_format_kind kind, char ***matching);
bool vek_detect_format(vek *handle, vek_format_kind kind);
bool vek_declare_format(vek *handle, vek_format_kind kind);
const char *vek_format_kind_name(vek_format_kind kind);
void _vek_classify_lto(vek *handle);

// Whether vek_detect_format (HANDLE, object) is sure to fail because every
// probe it would run refuses the file's first bytes, which a caller that
// asks of many small files whether any is an object can learn without
// running them. True leaves the error code the detection would leave and
// HANDLE as the detection would leave it, but for its position (just
// after those bytes); false says nothing: the detection must run.
bool _vek_surely_not_object(vek *handle);

// Everything a candidate's probe may change on a handle, saved before the
// first candidate and after the first match.
struct vek_handle_snapshot {
  void *format_data;
  const vek_arch_record *arch;
  void *stream;
  const vek_io_ops *io;
  uint32_t file_flags;
  vek_strhash section_table;
  vek_section_record *first_section;
  vek_section_record *last_section;
  uint32_t num_sections;
  uint32_t section_id;
  uint32_t symbol_count;
  bool read_only;
  uint64_t entry_address;
  vek_build_id *build_id;
  void *marker;  // 1-byte pool block: what came later is released to it
  // The pool had made no chunk when the snapshot was taken; there is no
  // marker then, and going back to the snapshot frees every chunk.
  bool pool_was_empty;
  vek_cleanup_fn cleanup;
  bool live;  // taken and neither restored nor finished
};

vek_cleanup_fn _vek_restore_handle_state(vek *handle, vek_handle_snapshot *snapshot);

#endif

// The archiver's process-wide state: the command-line record, the file an
// early exit must remove, and the MRI session with its failure rule.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tools/common/finish.h"
#include "tools/sorvet/archiver.h"
#include "tools/sorvet/mri.h"
#include "util/basic.h"
#include "util/tempfile.h"

// Holds the archiver's starting defaults and cleans up output left half done. The created archive
// and the pending output are heap names owned here, and their tracking as temporaries ends before
// each name is freed. remove_partial_output deletes both files and drops both names, so a repeated
// call finds nothing to do. The MRI failure functions end the program unless the session is
// interactive.
archiver_option_state archiver_options = {
    .operation = ARCHIVE_OP_NONE,
    .operation_alters = false,
    .position = MEMBER_POS_NONE,
    .position_name = nullptr,
    .counted = false,
    .count = 0,
    .write_index = 0,
    .deterministic = -1,
    .verbose = false,
    .show_offsets = false,
    .preserve_dates = false,
    .newer_only = false,
    .silent_create = false,
    .truncate_names = false,
    .full_paths = false,
    .make_thin = false,
    .mri_mode = false,
    .show_help = false,
    .show_version = false,
    .restamp = false,
    .libdeps_text = nullptr,
    .libdeps_member = nullptr,
    .target_name = nullptr,
    .output_dir = nullptr,
    .pending_output = nullptr,
    .extract_fd = -1,
    .created_archive = nullptr,
};

int archiver_mode_flag = 1;

mri_session mri_state = {
    .interactive = false,
    .output_archive = nullptr,
    .archive_path = nullptr,
    .temp_path = nullptr,
    .temp_fd = -1,
    .listing_stream = nullptr,
    .archive_status = {},
    .have_archive_status = false,
    .file_failed = false,
};

// Takes ownership of NAME, which must be malloc'd and not the pointer already pending, since the
// old name is freed first; null just clears the record.
void set_pending_output(char *name) {
  // A pending file is also removed should an interrupt end the program.
  if (archiver_options.pending_output) finish_untrack_temporary(archiver_options.pending_output);
  std::free(archiver_options.pending_output);
  archiver_options.pending_output = name;
  if (name) finish_track_temporary(name);
}

void forget_created_archive() {
  archiver_option_state &o = archiver_options;
  if (!o.created_archive) return;
  finish_untrack_temporary(o.created_archive);
  std::free(o.created_archive);
  o.created_archive = nullptr;
}

void remove_partial_output() {
  archiver_option_state &o = archiver_options;
  // Unlinking comes first because forget_created_archive frees the name.
  if (o.created_archive) util_unlink_regular(o.created_archive);
  forget_created_archive();
  if (!o.pending_output) return;
  if (o.extract_fd >= 0) {
    close(o.extract_fd);
    // With -1 stored, a later cleanup cannot close a reused descriptor number.
    o.extract_fd = -1;
  }
  util_unlink_regular(o.pending_output);
  set_pending_output(nullptr);
}

void mri_fail_exit() { util_exit(9); }

void mri_maybe_fail() {
  if (!mri_state.interactive) mri_fail_exit();
}

// Returns only in an interactive session, leaving the flag set; otherwise exits with 1, not the 9
// of mri_fail_exit.
void mri_file_failed() {
  mri_state.file_failed = true;
  if (!mri_state.interactive) util_exit(1);
}

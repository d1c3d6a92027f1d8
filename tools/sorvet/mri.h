// The MRI archive-script reader: the session record its commands share and
// the entry the archiver's -M runs.
#ifndef TOOLS_SORVET_MRI_H
#define TOOLS_SORVET_MRI_H

#include <sys/stat.h>

#include <cstdio>

#include "vek/vek.h"

struct mri_session {
  // Standard input is a terminal: failures report and the script goes on.
  bool interactive;
  // The archive being built, open for writing on temp_path; its members
  // are listed through vek.next_member from its first_member field.
  vek *output_archive;
  char *archive_path;
  char *temp_path;
  int temp_fd;
  FILE *listing_stream;
  // Status of archive_path taken at OPEN (or when SAVE created it): the
  // final copy checks that it still writes into that file.
  struct stat archive_status;
  bool have_archive_status;
  // A file the session wrote, or read whole, failed: the program ends with
  // status 1.
  bool file_failed;
};

extern mri_session mri_state;

// Reads and runs the script on IN; INTERACTIVE prompts and keeps going after
// failures. Returns when the input ends or END is read.
int mri_run(FILE *in, bool interactive);

// The failure rule: ends the program with status 9 unless the session is
// interactive.
void mri_maybe_fail();
[[noreturn]] void mri_fail_exit();

// After a failed write or close of a file, reported by the caller: ends the
// program with status 1 unless the session is interactive; there the script
// goes on and the program ends with status 1 when it is done.
void mri_file_failed();

#endif

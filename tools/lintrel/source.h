// Source positions beside the disassembly: the "function():" and
// "file:line" lines of -l with the inlining chain of --inlines, and the
// source text of -S read from the files the line information names.
#ifndef TOOLS_LINTREL_SOURCE_H
#define TOOLS_LINTREL_SOURCE_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "vek/vek.h"

// One source file met by -S, in a list kept newest first and emptied at the
// start of each dumped file. A file that could not be opened is kept too,
// without contents, so that it is not tried again for every instruction.
struct source_file_entry {
  source_file_entry *next;
  char *asked_name;        // the name the line information gave
  char *opened_name;       // the name actually opened; null when none could be
  const char *contents;    // mapped or read; null for an empty file
  size_t size;
  size_t map_length;       // non-zero when the contents are mapped
  const char **line_starts;
  uint32_t line_count;
  uint32_t last_shown;
  uint32_t highest_printed;
  bool first_time;
};

// Opens PATH (asked for as NAME) and indexes its lines; null when PATH is
// empty or missing, is not a regular file, or cannot be read whole. STATUS
// receives the file's status when it is not null. The entry is put at the
// head of the source list.
source_file_entry *dump_load_source_file(const char *name, const char *path, struct stat *status);
// The head of the source list (newest first).
source_file_entry *dump_source_files();
// Empties the source list and forgets the previous function, line and
// discriminator: called at the start of each file's disassembly.
void dump_reset_source_state();
// The -l and -S lines of OFFSET in SECTION, before its instruction.
void dump_show_source_position(vek *handle, vek_section_record *section, uint64_t offset);

#endif

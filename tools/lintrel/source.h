// Source positions beside the disassembly: the "function():" and
// "file:line" lines of -l with the inlining chain of --inlines, and the
// source text of -S read from the files the line information names.
#ifndef TOOLS_LINTREL_SOURCE_H
#define TOOLS_LINTREL_SOURCE_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "vek/vek.h"

// One source file met by -S, in its file's list (newest first). A file that
// could not be opened is kept too, without contents, so that it is not tried
// again for every instruction.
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

// The source positions of one file's disassembly: the source files met so
// far, and the function, line and discriminator last shown, so that a line
// is announced only when it changes. Made empty for each dumped file and
// released when its disassembly is done.
struct dump_source_state {
  source_file_entry *files;  // newest first
  char *prev_function;
  // The name as the lookup gave it, whose text prev_function copies: the
  // names the lookups hand out stay as they are while the file is
  // dumped, so the same pointer again is the same name.
  const char *prev_function_given;
  int64_t prev_line = -1;
  uint32_t prev_discriminator;
  // The file whose section addresses the lookups hold while it is dumped
  // (nothing in the dump moves a section), released with the rest.
  vek *held;
  std::string prefixed;  // the name under --prefix, rebuilt for each lookup
  // The entry last found for a name as the lookup gave it (before any
  // --prefix): the same pointer again is the same name.
  const char *last_given;
  source_file_entry *last_entry;
};

// Opens PATH (asked for as NAME) and indexes its lines; null when PATH is
// empty or missing, is not a regular file, or cannot be read whole. STATUS
// receives the file's status when it is not null. The entry is put at the
// head of SOURCES' list.
source_file_entry *dump_load_source_file(dump_source_state *sources, const char *name, const char *path,
                                         struct stat *status);
// Closes the source files and forgets the previous function, line and
// discriminator; SOURCES is then as new.
void dump_release_sources(dump_source_state *sources);
// The -l and -S lines of OFFSET in SECTION, before its instruction; SYMBOLS
// is the file's symbol table.
void dump_show_source_position(dump_source_state *sources, vek *handle, vek_symbol_record **symbols,
                               vek_section_record *section, uint64_t offset);

#endif

// A stream reader of Unix archives ("!<arch>\n" and thin "!<thin>\n"): the
// symbol index (32-bit "/" or 64-bit "/SYM64/"), the long-name table "//"
// and member names, with the nested archives that thin archives refer to.
// It reads through stdio on its own and never through the library.
#ifndef TOOLS_LINTREL_ARINFO_H
#define TOOLS_LINTREL_ARINFO_H

#include <cstdint>
#include <cstdio>

struct archive_info_record {
  char *file_name;
  FILE *stream;
  uint64_t file_size;
  uint64_t symbol_count;
  uint64_t *symbol_offsets;
  char *symbol_strings;
  uint64_t symbol_strings_size;
  char *long_names;
  uint64_t long_names_size;
  uint64_t next_header;
  uint64_t nested_member_origin;
  bool is_thin;
  bool uses_64bit_index;
  bool owns_stream;  // opened here (nested archives), closed on release
  char header[60];
};

// 0 on success, 1 on failure (reported).
int archive_open_info(archive_info_record *ar, const char *file_name, FILE *stream, uint64_t file_size, bool thin,
                      bool announce);
// Opens the archive PATH that a thin archive's member lives in (once).
int archive_open_nested(archive_info_record *nested, const char *path);
int archive_read_index(archive_info_record *ar, int entry_size, bool read);
// Member names: new texts (free with free), or null after a report.
char *archive_member_name(archive_info_record *ar, archive_info_record *nested);
char *archive_member_name_at(archive_info_record *ar, uint64_t offset, archive_info_record *nested);
char *archive_thin_member_path(const char *archive_name, const char *member_name, uint64_t length);
char *archive_member_display_name(archive_info_record *ar, archive_info_record *nested, const char *member_name);
void archive_release_info(archive_info_record *ar);

#endif

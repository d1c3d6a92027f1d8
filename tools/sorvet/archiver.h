// The archiver and archive indexer: the command-line state that every step
// reads, the archive operations, and the emulation hooks.
//
// Member lists: an archive opened for update carries its members as a singly
// linked list through vek.next_member, headed by the archive's own
// next_member field; a "link" is the address of such a field, at which a
// member is linked in.
#ifndef TOOLS_SORVET_ARCHIVER_H
#define TOOLS_SORVET_ARCHIVER_H

#include <cstdio>

#include "vek/vek.h"

enum archive_operation : int {
  ARCHIVE_OP_NONE = 0,
  ARCHIVE_OP_DELETE = 1,
  ARCHIVE_OP_REPLACE = 2,
  ARCHIVE_OP_LIST = 3,
  ARCHIVE_OP_PRINT = 4,
  ARCHIVE_OP_EXTRACT = 5,
  ARCHIVE_OP_MOVE = 6,
  ARCHIVE_OP_QUICK_APPEND = 7,
};

enum member_position : int {
  MEMBER_POS_NONE = 0,
  MEMBER_POS_BEFORE = 1,
  MEMBER_POS_AFTER = 2,
  MEMBER_POS_END = 3,
};

struct archiver_option_state {
  archive_operation operation;
  bool operation_alters;
  member_position position;
  const char *position_name;
  bool counted;
  int count;
  // -1 no index (S), 0 default, 1 index requested (s, and index mode).
  int write_index;
  // -1 not given, 0 off (U), 1 on (D); -1 becomes 1 before any write.
  int deterministic;
  bool verbose;
  bool show_offsets;
  bool preserve_dates;
  bool newer_only;
  bool silent_create;
  bool truncate_names;
  bool full_paths;
  bool make_thin;
  bool mri_mode;
  bool show_help;
  bool show_version;
  bool restamp;
  const char *libdeps_text;
  vek *libdeps_member;
  const char *target_name;
  const char *output_dir;
  // The one file an early exit removes (heap copy), and the descriptor of
  // an extracted file being written (-1: none).
  char *pending_output;
  int extract_fd;
  // An archive this run created empty, while its contents are written: an
  // exit before they are in it removes it (heap copy).
  char *created_archive;
};

extern archiver_option_state archiver_options;

// 1 index mode (sorvet), 0 archiver mode (vask), negative: the program name
// decides.
extern int archiver_mode_flag;

[[noreturn]] void archiver_main(int argc, char **argv);
[[noreturn]] void print_index_usage(bool help);
[[noreturn]] void print_archiver_usage(bool help);

// Replaces pending_output by NAME (which it takes over; may be null).
void set_pending_output(char *name);
// Run at every exit: removes the unfinished file named by pending_output,
// and the archive named by created_archive.
void remove_partial_output();
// The archive named by created_archive holds this run's result (or is
// another's file now): it is no longer removed at exit.
void forget_created_archive();

// Archive operations.
vek *open_archive_for_update(const char *path, const char *first_file);
// Links the members of ARCHIVE, from FIRST on, into the list at HEAD in
// archive order. False when the walk stopped at a damaged archive or at a
// member file of a thin archive that cannot be opened: the library error
// holds the reason, and *FAILED_NAME, for such a member file, becomes its
// path as the archive stores it (valid until the next call).
bool link_archive_members(vek *archive, vek *first, vek **head, const char **failed_name);
// List mode naming no member (t): lists every member of the archive at PATH
// and ends the program.
[[noreturn]] void list_whole_archive(const char *path);
void write_archive_file(vek *archive);
vek **find_insert_position(vek **head, member_position default_place, const char *default_name);
const char *member_compare_name(const char *name, vek *archive);
void for_each_named_member(vek *archive, void (*action)(vek *member), char **names, int count);
void list_member(vek *member);
void print_member_contents(vek *member);
void extract_member(vek *member);
int open_extract_destination(const char *member_name);
[[noreturn]] void run_archive_operation(vek *archive, char **files, int file_count);
void build_libdeps_member(vek *archive);

// Emulation hooks: one record, each hook optional.
struct archive_emulation {
  void (*show_options)(FILE *stream);
  bool (*append)(vek **link, vek *member, bool verbose, bool flatten);
  bool (*replace)(vek **link, vek *member, bool verbose);
  bool (*option_p)(const char *argument);
};
extern const archive_emulation *archiver_emulation;

// Opens FILE_NAME for reading as a member to be added; null with the
// library error set (a system call failure: errno holds the reason). When
// READ_FAILED is given, *READ_FAILED tells a file that opened but failed
// while it was read from one that could not be opened.
vek *open_member_file(const char *file_name, const char *target_name, bool *read_failed = nullptr);

void emulation_show_options(FILE *stream);
bool emulation_option_p(const char *argument);
bool emulation_append_file(vek **link, const char *file_name, const char *target_name, bool verbose, bool flatten);
bool emulation_append_object(vek **link, vek *handle, bool verbose, bool flatten);
bool emulation_replace_file(vek **link, const char *file_name, const char *target_name, bool verbose);
bool emulation_replace_object(vek **link, vek *handle, bool verbose);

#endif

// Archives: the "!<arch>\n" and "!<thin>\n" formats, their symbol maps
// (System V "/", 64-bit "/SYM64/", BSD "__.SYMDEF"), extended-name tables
// ("//" and "ARFILENAMES/"), member headers, the member cache, and writing.
//
// Every member is a handle of its own, opened on demand and kept in the
// archive's member cache by header position until the archive is closed.
// The readers are the slots the object formats put into their vectors; the
// raw and text formats use the refusing stubs at the end.
#ifndef VEK_ARCHIVE_H
#define VEK_ARCHIVE_H

#include "vek/vek.h"

struct oahash_table;

// One symbol of a read map: its name and the file position of the header of
// the member that defines it.
struct vek_archive_map_entry {
  char *name;
  uint64_t position;
};
static_assert(sizeof(vek_archive_map_entry) == 16);

// Format-private data of an archive handle (vek.format_data), zero-filled
// from the handle's pool.
struct vek_archive_data {
  uint64_t first_member_pos;
  oahash_table *member_cache;
  vek_archive_map_entry *symbol_map;
  uint64_t symbol_count;
  char *long_names;
  uint64_t long_names_size;
  int64_t map_timestamp;
  uint64_t map_date_position;
  void *format_extension;
};

struct vek_member_cache_entry {
  uint64_t position;
  vek *member;
};

// Output map entry: a cell holding the name, the defining member, and the
// name's offset in the map's string area.
struct vek_map_out_entry {
  const char **name;
  vek *member;
  uint32_t name_offset;
};
static_assert(sizeof(vek_map_out_entry) == 24);

inline vek_archive_data *vek_archive_data_of(const vek *archive) {
  return static_cast<vek_archive_data *>(archive->format_data);
}

// ---------------------------------------------------------------------------
// Reading: slots of the object formats

vek_cleanup_fn _vek_archive_check_format(vek *archive);
bool _vek_archive_new_format_data(vek *archive);
bool _vek_archive_read_symbol_map(vek *archive);
bool _vek_archive_read_long_names(vek *archive);
vek_member_data *_vek_archive_read_member_header(vek *archive);
vek *_vek_archive_member_after(vek *archive, vek *previous);
vek *_vek_archive_member_for_symbol(vek *archive, uint64_t index);
int _vek_archive_stat_member(vek *member, struct stat *sb);
bool _vek_archive_aware_cleanup(vek *handle);

// Refusing read-side stubs of the raw and text formats.
vek *_vek_no_archive_member_after(vek *archive, vek *previous);
vek *_vek_no_archive_member_for_symbol(vek *archive, uint64_t index);

// Reading: public and internal operations
vek *vek_archive_next_member(vek *archive, vek *previous);
int64_t vek_archive_next_map_entry(vek *archive, int64_t previous, vek_archive_map_entry **entry);
vek *_vek_archive_member_at_offset(vek *archive, uint64_t position, vek_link_params *info);
vek *_vek_archive_open_member(vek *archive, uint64_t position, vek_link_params *info);
vek *_vek_archive_cache_lookup(vek *archive, uint64_t position);
bool _vek_archive_cache_add(vek *archive, uint64_t position, vek *member);
void _vek_archive_forget_member(vek *member);
vek *_vek_archive_new_member_shell(vek *archive);
vek_member_data *_vek_archive_read_member_header_magic(vek *archive, const char *alt_terminator);
char *_vek_archive_member_path(vek *archive, const char *member_name);
bool _vek_archive_read_bsd_map(vek *archive);

// ---------------------------------------------------------------------------
// Writing

bool vek_archive_set_members(vek *archive, vek *first_member);
bool _vek_archive_write_all(vek *archive);
bool _vek_archive_collect_symbols(vek *archive, uint32_t long_names_length);

bool _vek_archive_write_symbol_map_sysv(vek *archive, uint32_t long_name_size, vek_map_out_entry *map,
                                        uint32_t count, int string_size);
bool _vek_archive_write_symbol_map_64(vek *archive, uint32_t long_name_size, vek_map_out_entry *map,
                                      uint32_t count, int string_size);
bool _vek_archive_write_symbol_map_bsd(vek *archive, uint32_t long_name_size, vek_map_out_entry *map,
                                       uint32_t count, int string_size);
bool _vek_no_archive_write_symbol_map(vek *archive, uint32_t long_name_size, vek_map_out_entry *map,
                                      uint32_t count, int string_size);

bool _vek_archive_build_long_names(vek *archive, bool trailing_slash, char **table, uint64_t *length);
bool _vek_archive_build_long_names_slash(vek *archive, char **table, uint64_t *length, const char **name);
bool _vek_archive_build_long_names_plain(vek *archive, char **table, uint64_t *length, const char **name);
bool _vek_archive_bsd44_names(vek *archive, char **table, uint64_t *length, const char **name);
bool _vek_no_archive_long_names(vek *archive, char **table, uint64_t *length, const char **name);

void vek_dont_truncate_arname(vek *archive, const char *path, char *header);
void _vek_archive_shorten_name(vek *archive, const char *path, char *header);
void _vek_archive_shorten_name_keep_suffix(vek *archive, const char *path, char *header);
void _vek_no_archive_truncate_name(vek *archive, const char *path, char *header);

bool _vek_archive_write_member_header(vek *archive, vek *member);
bool _vek_archive_write_member_header_bsd44(vek *archive, vek *member);
bool _vek_no_archive_write_member_header(vek *archive, vek *member);

bool _vek_archive_refresh_map_time(vek *archive);

const char *_vek_archive_relative_path(const char *path, const char *reference);

// Field helpers: a value formatted into a header field of the given width.
// Numbers that do not fit are written as 0 (the pad helper) or refused with
// VEK_ERR_TOO_BIG (the size helper).
void _vek_archive_pad_field(char *field, size_t width, const char *format, long value);
bool _vek_archive_pad_size_field(char *field, size_t width, uint64_t value);

#endif

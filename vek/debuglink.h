// Separate debug files: the ".gnu_debuglink" and ".gnu_debugaltlink" links,
// build ids and the ".build-id/" paths they give, the search of the usual
// places for the file a link names, writing a debug link, the CRC-32 of
// debug files, and extraction of the object-only section.
#ifndef VEK_DEBUGLINK_H
#define VEK_DEBUGLINK_H

#include "vek/vek.h"

// A name source gives the base name to look for (heap text) and fills the
// data the check needs; a check decides whether a candidate path is the file.
using vek_debug_name_fn = char *(*)(vek *handle, void *data);
using vek_debug_check_fn = bool (*)(const char *path, void *data);

uint32_t vek_crc32_update(uint32_t crc, const void *data, uint64_t length);

// crc_out points at a uint32_t.
char *_vek_read_debuglink(vek *handle, void *crc_out);
char *vek_read_debuglink(vek *handle, uint32_t *crc_out);
char *_vek_read_debugaltlink(vek *handle, uint64_t *build_id_length, unsigned char **build_id);
char *_vek_debugaltlink_name(vek *handle, void *data);
vek_build_id *vek_build_id_of(vek *handle);
// record_out points at a vek_build_id pointer.
char *_vek_build_id_debug_name(vek *handle, void *record_out);

bool _vek_debug_file_crc_matches(const char *path, void *crc);
bool _vek_debug_file_exists(const char *path, void *data);
bool _vek_debug_file_build_id_matches(const char *path, void *record);

char *_vek_search_debug_file(vek *handle, const char *global_dir, bool include_dirs, vek_debug_name_fn name_source,
                             vek_debug_check_fn check, void *data);
char *vek_find_debuglink_file(vek *handle, const char *global_dir);
char *vek_find_debugaltlink_file(vek *handle, const char *global_dir);
char *vek_find_build_id_debug_file(vek *handle, const char *global_dir);

vek_section_record *vek_add_debuglink_section(vek *handle, const char *debug_path);
bool vek_fill_debuglink_section(vek *handle, vek_section_record *section, const char *debug_path);

char *vek_extract_object_only_section(vek *handle);

// Opens a path for reading only when it is a regular file; the open never
// waits on a FIFO or a device. -1 (errno set) otherwise.
int _vek_open_regular_file(const char *path);

#endif

// Sections of a handle: making, finding and renaming them, and reading and
// writing their contents through the handle's target vector.
#ifndef VEK_SECTION_H
#define VEK_SECTION_H

#include "vek/vek.h"

vek_section_record *vek_section_get_or_make(vek *handle, const char *name);
vek_section_record *vek_section_make_flagged(vek *handle, const char *name, uint32_t flags);
vek_section_record *vek_section_make(vek *handle, const char *name);
vek_section_record *vek_section_make_always_flagged(vek *handle, const char *name, uint32_t flags);
vek_section_record *vek_section_make_always(vek *handle, const char *name);
vek_section_record *_vek_section_init(vek *handle, vek_section_record *section);
vek_strhash_entry *_vek_section_entry_new(vek_strhash_entry *entry, vek_strhash *table, const char *name);
bool _vek_default_section_hook(vek *handle, vek_section_record *section);

vek_section_record *vek_lookup_section(vek *handle, const char *name);
vek_section_record *vek_lookup_next_same_name_section(vek *link_handle, vek_section_record *section);
vek_section_record *vek_lookup_linker_made_section(vek *handle, const char *name);
vek_section_record *vek_lookup_section_by_predicate(vek *handle, const char *name,
                                                    bool (*predicate)(vek *, vek_section_record *, void *),
                                                    void *data);
void vek_map_over_sections(vek *handle, void (*fn)(vek *, vek_section_record *, void *), void *data);
vek_section_record *vek_section_find_first(vek *handle, bool (*predicate)(vek *, vek_section_record *, void *),
                                           void *data);
char *vek_get_unique_section_name(vek *handle, const char *templ, int *counter);

bool vek_section_put_flags(vek_section_record *section, uint32_t flags);
void vek_section_put_name(vek_section_record *section, const char *name);
bool vek_section_put_size(vek_section_record *section, uint64_t size);
void vek_forget_sections(vek *handle);

bool vek_section_get_bytes(vek *handle, vek_section_record *section, void *dest, uint64_t offset, uint64_t count);
bool vek_section_put_bytes(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                           uint64_t count);
// True when HANDLE's format puts SECTION's bytes in its file: every section
// with contents in an object format, only the loaded ones in the memory
// images (raw binary and the hex formats), which hold nothing else.
bool vek_section_reaches_file(const vek *handle, const vek_section_record *section);
// The most bytes SECTION can hold in HANDLE's format: no limit for bytes
// that never reach the file, the 32-bit address space of the S-record and
// Intel hex formats, and otherwise what a file position can reach.
uint64_t vek_section_size_most(const vek *handle, const vek_section_record *section);
// COUNT bytes of VALUE stored from OFFSET, as vek_section_put_bytes would,
// in large pieces; nothing at all when the bytes never reach the file.
bool vek_section_fill_bytes(vek *handle, vek_section_record *section, unsigned char value, uint64_t offset,
                            uint64_t count);
bool vek_malloc_and_get_section(vek *handle, vek_section_record *section, unsigned char **buffer);
bool vek_section_size_implausible(vek *handle, vek_section_record *section);

// The size a read of the section is limited to: the size for write-only
// handles or when no input size is recorded, else the input size.
inline uint64_t vek_section_read_limit(const vek *handle, const vek_section_record *s) {
  return (handle->direction == VEK_OPEN_WRITE || s->input_size == 0) ? s->size : s->input_size;
}

// Section id counter; format detection saves and restores it.
uint32_t _vek_section_id_counter();
void _vek_set_section_id_counter(uint32_t value);

#endif

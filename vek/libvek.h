// Internal interfaces of the object-file library, shared by its formats:
// diagnostics, handle construction, generic slot implementations, the i/o
// instances, the file cache, architecture hooks, data views and LEB128.
#ifndef VEK_LIBVEK_H
#define VEK_LIBVEK_H

#include "vek/vek.h"

// ---------------------------------------------------------------------------
// Diagnostics

const char *_vek_program_name();
void _vek_builtin_error_hook(const char *format, va_list args);
void _vek_builtin_assert_hook(const char *format, ...);
// The one entry for every library diagnostic; understands %pA and %pB.
void _vek_report_error(const char *format, ...);
void _vek_print_error(vek_printer_fn printer, void *stream, const char *format, va_list args);
void _vek_assert_failed(const char *file, int line);
[[noreturn]] void _vek_internal_abort(const char *file, int line, const char *function);

#define VEK_ASSERT(cond)                                 \
  do {                                                   \
    if (!(cond)) _vek_assert_failed(__FILE__, __LINE__); \
  } while (0)
#define VEK_INTERNAL_ABORT() _vek_internal_abort(__FILE__, __LINE__, __func__)

bool _vek_locking_active();
bool _vek_enter_lock();
bool _vek_leave_lock();

// Messages captured per candidate target during format detection.
struct vek_captured_message {
  vek_captured_message *next;
  char text[1];
};
struct vek_message_capture {
  vek *handle;
  const vek_format_vector *target;  // vek_capture_unset_target until the first message
  vek_captured_message *messages;
  vek_message_capture *next;
};
// Marker of a capture record that has not met a target yet, and of a failed
// detection when flushing (any target).
extern const vek_format_vector vek_capture_unset_target;
#define VEK_CAPTURE_ANY_TARGET (&vek_capture_unset_target)

void *_vek_begin_message_capture(vek_message_capture *list);
void _vek_restore_message_capture(void *previous);
void _vek_capture_message(const char *format, va_list args);
void _vek_flush_captured_messages(vek_message_capture *list, const vek_format_vector *chosen);

// The library printf: argument kinds of up to nine slots.
enum vek_doprnt_kind : int {
  VEK_ARG_NONE = 0,
  VEK_ARG_INT,
  VEK_ARG_LONG,
  VEK_ARG_LONG_LONG,
  VEK_ARG_DOUBLE,
  VEK_ARG_LONG_DOUBLE,
  VEK_ARG_PTR,
};
struct vek_doprnt_value {
  vek_doprnt_kind kind;
  union {
    int i;
    long l;
    long long ll;
    double d;
    long double ld;
    void *p;
  } v;
};
constexpr int VEK_DOPRNT_SLOTS = 9;
int _vek_doprnt_scan(const char *format, va_list args, vek_doprnt_value *values);
int _vek_doprnt(vek_printer_fn printer, void *stream, const char *format, const vek_doprnt_value *values);

// ---------------------------------------------------------------------------
// Handles

vek *_vek_handle_alloc();
vek *_vek_new_member_handle(vek *archive);
void _vek_handle_delete(vek *handle);
bool _vek_release_cached_memory(vek *handle);
void _vek_set_gp_value(vek *handle, uint64_t value);
unsigned char *_vek_relocated_contents_dispatch(vek *handle, vek_link_params *info, vek_link_order_item *item,
                                                unsigned char *buffer, bool relocatable,
                                                vek_symbol_record **symbols);
vek_link_params *_vek_output_link_info(vek *handle);

// Walks from a member to the handle that owns the stream, summing the data
// origins on the way (the outer handle's own origin included).
vek *_vek_outer_handle(vek *handle, uint64_t *origin);

// ---------------------------------------------------------------------------
// Generic slot implementations

bool _vek_invalid_operation(vek *handle);
void *_vek_invalid_operation_null(vek *handle);
int64_t _vek_invalid_operation_neg(vek *handle);
bool _vek_link_unsupported(vek *handle, vek_link_params *info);
vek_cleanup_fn _vek_format_not_recognized(vek *handle);
void _vek_no_cleanup(vek *handle);
void _vek_noop_handle_hook(vek *handle);
bool _vek_merge_private_ok(vek *in, vek_link_params *info);
bool _vek_copy_private_ok(vek *in, vek *out);
bool _vek_set_private_flags_ok(vek *handle, uint32_t flags);
bool _vek_copy_section_private_ok(vek *in, vek_section_record *in_sec, vek *out, vek_section_record *out_sec);
bool _vek_copy_symbol_private_ok(vek *in, vek_symbol_record *in_sym, vek *out, vek_symbol_record *out_sym);
bool _vek_print_private_ok(vek *handle, FILE *stream);
bool _vek_init_section_private_ok(vek *in, vek_section_record *in_sec, vek *out, vek_section_record *out_sec,
                                  vek_link_params *info);
bool _vek_armap_timestamp_ok(vek *archive);
bool _vek_not_special_symbol(vek *handle, vek_symbol_record *symbol);
int64_t _vek_empty_symtab_size(vek *handle);
int64_t _vek_no_relocs_size(vek *handle, vek_section_record *section);
int64_t _vek_no_relocs_read(vek *handle, vek_section_record *section, vek_reloc **relocs,
                            vek_symbol_record **symbols);
void _vek_no_relocs_set(vek *handle, vek_section_record *section, vek_reloc **relocs, uint32_t count);
const char *_vek_no_core_command(vek *core);
int _vek_no_core_signal(vek *core);
bool _vek_no_core_match(vek *core, vek *program);
int _vek_no_core_pid(vek *core);
bool _vek_core_program_name_matches(vek *core, vek *program);
bool _vek_default_is_group_member(vek *handle, const vek_section_record *section);
const char *_vek_default_group_name_none(vek *handle, const vek_section_record *section);
bool _vek_default_discard_group_ok(vek *handle, vek_section_record *group);

// The list that lookup and format detection walk: vek_known_targets,
// except in tests that point it at a list of their own.
extern const vek_format_vector *const *_vek_target_list;

// Maps length bytes at the current position of the file that owns the
// stream. Returns the data, null (file too short: VEK_ERR_TRUNCATED) or
// VEK_MAP_UNAVAILABLE when the stream cannot be mapped.
void *_vek_map_file_region(vek *handle, uint64_t length, void **map_addr, size_t *map_len);

// ---------------------------------------------------------------------------
// i/o instances and the file cache

extern const vek_io_ops vek_memory_io_ops;
extern const vek_io_ops vek_user_io_ops;
extern const vek_io_ops vek_cache_io_ops;

FILE *_vek_fopen_cloexec(const char *path, const char *mode);
int64_t _vek_stream_tell(FILE *stream);
int _vek_stream_seek(FILE *stream, int64_t offset, int whence);

uint32_t _vek_cache_max_open();
bool _vek_cache_add(vek *handle);
bool _vek_cache_close_one();
bool _vek_cache_delete(vek *handle);
FILE *_vek_cache_open(vek *handle);
int _vek_cache_descriptor(vek *handle);
void _vek_cache_read_by_position(vek *handle);

// ---------------------------------------------------------------------------
// Architectures

bool _vek_lookup_and_set_arch(vek *handle, uint32_t arch, uint64_t machine);
bool _vek_arch_match_string(const vek_arch_record *record, const char *text);
const vek_arch_record *_vek_arch_same_family(const vek_arch_record *a, const vek_arch_record *b);
void *_vek_arch_zero_fill(uint64_t count, bool big_endian, bool code);
// Heads of the two x86 chains of the architecture list.
extern const vek_arch_record vek_i386_arch;
extern const vek_arch_record vek_iamcu_arch;

// ---------------------------------------------------------------------------
// Data views, section contents, small helpers

void *_vek_map_or_read_temporary(vek *handle, uint64_t size, void **map_addr, size_t *map_len);
void _vek_munmap_temporary(void *map_addr, size_t map_len);
void *_vek_map_or_read_persistent(vek *handle, uint64_t size);
// SIZE bytes at OFFSET of the handle's data, read-only, from one mapping of
// the whole underlying file made on first use and kept until the file's
// handle is deleted (archive members share their archive's); null when the
// file cannot be mapped so (written, in memory, read through callbacks) or
// the bytes are not all inside the handle's data. Nothing is to be released
// and nothing may be written through the pointer.
const unsigned char *_vek_read_only_view(vek *handle, uint64_t offset, uint64_t size);
// Gives back the resident pages of a view of SIZE bytes that is no longer
// needed (the mapping stays; a later read faults them in again). Anything
// not taken from the read-only mapping is left alone.
void _vek_release_view(vek *handle, const void *view, uint64_t size);
// Asks that a block of SIZE bytes about to be written whole (a table of
// hundreds of thousands of records) be backed by huge pages where the
// system offers them on request: one fault per 2 MiB instead of one per
// page. Only the huge pages lying wholly inside the block are asked for,
// and only for blocks of several of them; the answer is a hint.
void _vek_advise_filled_block(void *block, uint64_t size);
bool _vek_mmap_read_temporary(void **data, size_t *size, void **map_addr, vek *handle, bool insist);
bool _vek_generic_get_section_contents(vek *handle, vek_section_record *section, void *buffer, uint64_t offset,
                                       uint64_t count);
bool _vek_write_section_data(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                             uint64_t count);
bool _vek_plain_local_label_name(vek *handle, const char *name);
// Where the generic section fetch leaves the mapping of a mapped ELF section
// (in the section's ELF record); set by the ELF support.
extern void (*_vek_elf_note_section_mapping)(vek_section_record *section, void *map_addr, size_t map_len);

uint64_t _vek_read_uleb128(vek *handle, const unsigned char *bytes, uint32_t *length);
int64_t _vek_read_sleb128(vek *handle, const unsigned char *bytes, uint32_t *length);
uint64_t _vek_read_leb128_bounded(vek *handle, const unsigned char **cursor, bool is_signed,
                                  const unsigned char *end);
unsigned char *_vek_write_uleb128(unsigned char *buffer, unsigned char *end, uint64_t value);

#endif

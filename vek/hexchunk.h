// Shared pieces of the line-oriented hex formats (Intel hex, S-records,
// Verilog memory hex): the address-ordered list of contents chunks that the
// writers collect, the whole-file text a reader scans, the per-section
// record that remembers where a section's records lie, and a buffered
// output of upper-case hexadecimal text.
//
// Traps: the chunk list is kept in address order as it is built, so that the
// writers emit it in one walk; a section's records are decoded again from
// the file when its contents are fetched, and the file may have changed
// since the scan, so decoding never writes past the section's size.
#ifndef VEK_HEXCHUNK_H
#define VEK_HEXCHUNK_H

#include <cstdint>
#include <cstring>

#include "util/basic.h"
#include "vek/archive.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/reloc.h"
#include "vek/section.h"
#include "vek/syms.h"
#include "vek/vek.h"

struct ihex_chunk {
  ihex_chunk *next;
  unsigned char *data;
  uint64_t address;
  uint64_t size;
};

struct ihex_chunk_list {
  ihex_chunk *head;
  ihex_chunk *tail;
};

// Inserts a chunk in address order: after the tail when its address is at
// or after the tail's, else before the first chunk at or after its address.
void hexchunk_insert(ihex_chunk_list *list, ihex_chunk *chunk);

// Copies COUNT bytes into a pool block and makes a chunk for them at
// ADDRESS, inserted in order. False when the pool is exhausted.
bool hexchunk_store(vek *handle, ihex_chunk_list *list, const void *data, uint64_t address, uint64_t count);

// A section read from a hex file: where its records lie in the text and,
// after the first fetch, its decoded contents (pool-owned).
struct hexchunk_section_data {
  uint64_t text_end;
  unsigned char *contents;
};

// A window on the file's text that moves forward: records are read whole
// from it without holding the file in memory. Pointers into the window stay
// valid until the next call of hexchunk_stream_need.
struct hexchunk_stream {
  vek *handle;
  unsigned char *buf;  // general allocator
  uint64_t capacity;
  uint64_t start;  // file position of buf[0]
  uint64_t len;    // bytes in buf
  uint64_t pos;    // cursor in buf
  uint64_t left;   // bytes the stream may still read from the file
  bool eof;
  bool failed;  // an i/o error (not the end of the data)
};
// From file position POSITION, at most LIMIT bytes (no limit when 0). False
// when the seek fails or memory runs out.
bool hexchunk_stream_open(hexchunk_stream *s, vek *handle, uint64_t position, uint64_t limit);
void hexchunk_stream_close(hexchunk_stream *s);
bool hexchunk_stream_fill(hexchunk_stream *s, uint64_t n);
// Makes N bytes available at the cursor; false at the end of the data.
inline bool hexchunk_stream_need(hexchunk_stream *s, uint64_t n) {
  return s->len - s->pos >= n || hexchunk_stream_fill(s, n);
}
inline uint64_t hexchunk_stream_offset(const hexchunk_stream *s) { return s->start + s->pos; }

// Starts decoding a scanned section: its contents block (pool) and a stream
// over the section's records, opened into IN. Null, with nothing left open,
// when memory runs out or the stream cannot be opened.
unsigned char *hexchunk_begin_section_read(vek *handle, vek_section_record *section,
                                           const hexchunk_section_data *sd, hexchunk_stream *in);

// The per-section record of a scanned section; null when the pool is full.
hexchunk_section_data *hexchunk_section_data_new(vek *handle, vek_section_record *section);

// The text of a character in a diagnostic: itself when printable, else a
// backslash and three octal digits. BUFFER has room for 5 bytes.
const char *hexchunk_char_text(unsigned char c, char *buffer);

// Value of two hexadecimal digits at P (both checked by the caller).
inline unsigned hexchunk_byte(const unsigned char *p);

// Upper-case digits of every byte value, two characters each.
struct hexchunk_digit_table {
  char text[512];
};
constexpr hexchunk_digit_table hexchunk_make_digits() {
  hexchunk_digit_table t{};
  constexpr char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < 256; ++i) {
    t.text[2 * i] = digits[i >> 4];
    t.text[2 * i + 1] = digits[i & 15];
  }
  return t;
}
inline constexpr hexchunk_digit_table hexchunk_upper_digits = hexchunk_make_digits();

// Buffered output to a handle: one write per block of text.
struct hexchunk_out {
  vek *handle;
  bool failed;
  uint32_t used;
  char buffer[1 << 16];
};
void hexchunk_out_init(hexchunk_out *out, vek *handle);
bool hexchunk_out_flush(hexchunk_out *out);
inline void hexchunk_out_bytes(hexchunk_out *out, const void *data, uint64_t count);
inline void hexchunk_out_char(hexchunk_out *out, char c);
inline void hexchunk_out_hex(hexchunk_out *out, unsigned value) {
  if (out->used + 2 > sizeof out->buffer && !hexchunk_out_flush(out)) return;
  std::memcpy(out->buffer + out->used, hexchunk_upper_digits.text + 2 * (value & 0xff), 2);
  out->used += 2;
}

inline unsigned hexchunk_byte(const unsigned char *p) {
  return (unsigned)(util_hex_value[p[0]] << 4) | util_hex_value[p[1]];
}

inline void hexchunk_out_bytes(hexchunk_out *out, const void *data, uint64_t count) {
  const char *p = static_cast<const char *>(data);
  while (count > 0) {
    if (out->used == sizeof out->buffer && !hexchunk_out_flush(out)) return;
    uint64_t room = sizeof out->buffer - out->used;
    uint64_t n = count < room ? count : room;
    std::memcpy(out->buffer + out->used, p, n);
    out->used += (uint32_t)n;
    p += n;
    count -= n;
  }
}

inline void hexchunk_out_char(hexchunk_out *out, char c) {
  if (out->used == sizeof out->buffer && !hexchunk_out_flush(out)) return;
  out->buffer[out->used++] = c;
}

// The archive slots of formats that are never archives, and the dynamic
// symbol table they do not have.
bool hexchunk_noarchive_refuse(vek *archive);
bool hexchunk_noarchive_build_names(vek *archive, char **table, uint64_t *size, const char **member_name);
void hexchunk_noarchive_shorten_name(vek *archive, const char *path, char *header);
bool hexchunk_noarchive_write_map(vek *archive, uint32_t long_name_size, vek_map_out_entry *map, uint32_t count,
                                  int string_size);
vek_member_data *hexchunk_noarchive_member_header(vek *archive);
bool hexchunk_noarchive_write_member_header(vek *archive, vek *member);
vek *hexchunk_noarchive_next_member(vek *archive, vek *previous);
vek *hexchunk_noarchive_member_by_index(vek *archive, uint64_t index);
int hexchunk_noarchive_member_stat(vek *member, struct stat *sb);
int64_t hexchunk_no_dynamic_symbols(vek *handle, vek_symbol_record **symbols);

// The slots every hex-text vector shares: object files only, no symbols,
// no relocations, contents through the format's own fetch and store, and
// the generic linker. Each format fills its own slots over this base.
constexpr vek_format_vector hexchunk_vector_base(const char *name, vek_flavour_kind family,
                                                 uint32_t file_flags, uint32_t section_flags) {
  vek_format_vector v = {
      .target_name = name,
      .format_family = family,
      .allowed_file_flags = file_flags,
      .allowed_section_flags = section_flags,
      .leading_char = 0,
      .member_pad_char = ' ',
      .member_name_max = 16,
      .probe_rank = 0,
      .keeps_section_symbols = true,

      .probe = {_vek_format_not_recognized, _vek_format_not_recognized, _vek_format_not_recognized,
                _vek_format_not_recognized},
      .init_format = {_vek_invalid_operation, _vek_invalid_operation, _vek_invalid_operation,
                      _vek_invalid_operation},
      .emit_file = {_vek_invalid_operation, _vek_invalid_operation, _vek_invalid_operation,
                    _vek_invalid_operation},

      .on_close = _vek_archive_aware_cleanup,
      .drop_cached_memory = _vek_release_cached_memory,
      .section_created = _vek_default_section_hook,
      .fetch_section_bytes = _vek_generic_get_section_contents,

      .copy_file_private = _vek_copy_private_ok,
      .merge_file_private = _vek_merge_private_ok,
      .init_section_private = _vek_init_section_private_ok,
      .copy_section_private = _vek_copy_section_private_ok,
      .copy_symbol_private = _vek_copy_symbol_private_ok,
      .copy_header_private = _vek_copy_private_ok,
      .set_private_flag_word = _vek_set_private_flags_ok,
      .print_file_private = _vek_print_private_ok,

      .core_command_line = _vek_no_core_command,
      .core_signal_number = _vek_no_core_signal,
      .core_matches_program = _vek_no_core_match,
      .core_process_id = _vek_no_core_pid,

      .read_symbol_map = hexchunk_noarchive_refuse,
      .read_long_name_table = hexchunk_noarchive_refuse,
      .build_long_name_table = hexchunk_noarchive_build_names,
      .shorten_member_name = hexchunk_noarchive_shorten_name,
      .emit_symbol_map = hexchunk_noarchive_write_map,
      .parse_member_header = hexchunk_noarchive_member_header,
      .emit_member_header = hexchunk_noarchive_write_member_header,
      .open_following_member = hexchunk_noarchive_next_member,
      .member_by_map_index = hexchunk_noarchive_member_by_index,
      .member_stat = hexchunk_noarchive_member_stat,
      .refresh_map_timestamp = hexchunk_noarchive_refuse,

      .symbol_storage_bound = _vek_empty_symtab_size,
      .fill_symbol_table = _vek_nosym_zero_count,
      .new_symbol = _vek_default_new_symbol,
      .print_one_symbol = _vek_nosym_print_nothing,
      .symbol_summary = _vek_nosym_summary_nothing,
      .symbol_version_text = _vek_nosym_version_text_refuse,
      .is_local_label_text = _vek_nosym_never_local_label,
      .is_special_symbol = _vek_not_special_symbol,
      .symbol_line_records = _vek_nosym_line_records_refuse,
      .locate_source = _vek_nosym_nearest_line_refuse,
      .locate_source_alt = _vek_nosym_nearest_line_alt_refuse,
      .locate_symbol_line = _vek_nosym_symbol_line_refuse,
      .locate_inlined_caller = _vek_nosym_inliner_refuse,
      .new_debug_symbol = _vek_nosym_debug_symbol_refuse,
      .load_compact_symbols = _vek_nosym_compact_symbols_refuse,
      .compact_to_symbol = _vek_nosym_compact_to_symbol_refuse,

      .reloc_storage_bound = _vek_no_relocs_size,
      .fill_reloc_table = _vek_no_relocs_read,
      .attach_relocs = _vek_no_relocs_set,
      .howto_by_code = _vek_noreloc_howto_by_code,
      .howto_by_name = _vek_noreloc_howto_by_name,
      .select_machine = _vek_lookup_and_set_arch,
      .store_section_bytes = _vek_write_section_data,

      .header_size = _vek_default_header_size_zero,
      .relocated_section_bytes = vek_generic_relocated_section_bytes,
      .shrink_section = vek_generic_relax_nothing,
      .new_link_table = _vek_generic_link_table_new,
      .link_load_symbols = _vek_generic_link_read_input,
      .link_symbols_only_input = _vek_default_symbols_only_input,
      .link_copy_symbol_kind = _vek_default_copy_symbol_kind,
      .link_complete = _vek_generic_link_finish,
      .link_split = _vek_default_no_split,
      .link_scan_relocs = _vek_default_scan_relocs_ok,
      .link_collect_garbage = vek_generic_gc_nothing,
      .link_section_flag_filter = vek_generic_section_flags_unsupported,
      .link_merge_like_sections = vek_generic_merge_nothing,
      .is_group_member = _vek_default_is_group_member,
      .group_signature = _vek_default_group_name_none,
      .drop_group = _vek_default_discard_group_ok,
      .link_once_only_check = _vek_default_once_only_check,
      .link_place_common = _vek_default_place_common,
      .link_localize_symbol = _vek_default_hide_nothing,
      .link_bound_symbol = _vek_default_bound_symbol,

      .dyn_symbol_storage_bound = _vek_invalid_operation_neg,
      .fill_dyn_symbol_table = hexchunk_no_dynamic_symbols,
      .fill_synthetic_symbols = _vek_nosym_synthetic_refuse,
      .dyn_reloc_storage_bound = _vek_invalid_operation_neg,
      .fill_dyn_reloc_table = _vek_noreloc_dynamic_relocs,

      .opposite_endian_target = nullptr,
      .format_private = nullptr,
  };
  vek_set_byte_orders(&v, VEK_ENDIAN_UNKNOWN, VEK_ENDIAN_UNKNOWN);
  return v;
}

// The format slots, visible to the library's tests.
vek_cleanup_fn ihex_probe(vek *handle);
// The probes' first tests, which format detection can also make without
// running them: whether the LENGTH bytes at HEAD, the start of the file,
// can begin a file of the format.
bool ihex_object_lead(vek *handle, const unsigned char *head, size_t length);
bool srec_object_lead(vek *handle, const unsigned char *head, size_t length);
bool symbolsrec_object_lead(vek *handle, const unsigned char *head, size_t length);
bool ihex_init_format_data(vek *handle);
bool ihex_fetch_section_bytes(vek *handle, vek_section_record *section, void *dest, uint64_t offset,
                              uint64_t count);
bool ihex_store_section_bytes(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                              uint64_t count);
bool ihex_emit_file(vek *handle);
bool ihex_select_machine(vek *handle, uint32_t arch, uint64_t machine);

vek_cleanup_fn srec_probe(vek *handle);
vek_cleanup_fn symbolsrec_probe(vek *handle);
bool srec_init_format_data(vek *handle);
bool srec_emit_file(vek *handle);
bool symbolsrec_emit_file(vek *handle);
bool srec_fetch_section_bytes(vek *handle, vek_section_record *section, void *dest, uint64_t offset,
                              uint64_t count);
int64_t srec_symbol_storage_bound(vek *handle);
int64_t srec_fill_symbol_table(vek *handle, vek_symbol_record **symbols);
void srec_print_one_symbol(vek *handle, FILE *stream, vek_symbol_record *symbol, int kind);
void srec_symbol_summary(vek *handle, vek_symbol_record *symbol, vek_symbol_info *info);
bool srec_select_machine(vek *handle, uint32_t arch, uint64_t machine);
bool srec_store_section_bytes(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                              uint64_t count);
int srec_header_size_zero(vek *handle, vek_link_params *info);

bool verilog_init_format_data(vek *handle);
bool verilog_emit_file(vek *handle);
bool verilog_store_section_bytes(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                                 uint64_t count);

// The vectors: ihex, srec and symbolsrec read and write, verilog only writes.
extern const vek_format_vector ihex_vec;
extern const vek_format_vector srec_vec;
extern const vek_format_vector symbolsrec_vec;
extern const vek_format_vector verilog_vec;

#endif

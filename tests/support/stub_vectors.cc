/*
 * Builds format vectors for tests from fixed answers, library defaults and a small reader for a
 * line-based text format. stub_vector fills the slots first, stub_fill_archive_slots then replaces
 * the archive ones with the library's archive functions, and stub_text_object_vector puts the text
 * reader's symbol functions on top; the order matters because later steps overwrite earlier ones.
 * The text reader does its parsing in the probe, which leaves the result in the handle's
 * format_data. The bound and fill functions answer from that data alone and do not read the file
 * again.
 */
#include "tests/support/stub_vectors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vek/archive.h"
#include "vek/section.h"

namespace {

// Serves ordinary and debug symbols alike. The record comes zeroed from the handle's pool, so the
// caller does not free it, and null is returned when the pool has no memory.
vek_symbol_record *stub_new_symbol(vek *h) {
  auto *s = static_cast<vek_symbol_record *>(vek_pool_alloc_zeroed(h, sizeof(vek_symbol_record)));
  if (s) s->owner = h;
  return s;
}

// Drops its argument and passes null on, so slots with other signatures can share it through a
// lambda that calls refuse(nullptr).
bool refuse(vek *) { return _vek_invalid_operation(nullptr); }

}  // namespace

// Gives a vector that accepts object files for writing without emitting a byte, recognises objects
// through PROBE, and turns down archive work until stub_fill_archive_slots is applied. The vector
// is returned by value, so the caller has to keep it alive while the library uses it.
vek_format_vector stub_vector(const char *name, uint8_t rank, vek_probe_fn probe, vek_flavour_kind family) {
  vek_format_vector v{};
  v.target_name = name;
  v.format_family = family;
  vek_set_byte_orders(&v, VEK_ENDIAN_LITTLE, VEK_ENDIAN_LITTLE);
  v.allowed_file_flags = 0xffff;
  v.allowed_section_flags = 0xffffffff;
  // In the ar format a short name and its closing '/' share a 16-byte field, which leaves 15
  // characters for the name.
  v.member_pad_char = '/';
  v.member_name_max = 15;
  v.probe_rank = rank;
  // Covers every format index first, so this loop has to come before the lines that set single
  // formats; run later, it would undo them.
  for (int k = 0; k < (int)VEK_FORMAT_COUNT; ++k) {
    v.probe[k] = _vek_format_not_recognized;
    v.init_format[k] = refuse;
    v.emit_file[k] = refuse;
  }
  // With a null PROBE the slot keeps the "not recognised" answer from the loop.
  if (probe) v.probe[VEK_FORMAT_OBJECT] = probe;
  // Plain false without a call into the library, unlike refuse, so these two slots do not touch
  // the error state.
  v.init_format[VEK_FORMAT_UNKNOWN] = [](vek *) { return false; };
  v.emit_file[VEK_FORMAT_UNKNOWN] = [](vek *) { return false; };
  // Declaring and writing an object succeed without doing anything, which lets a test take a
  // handle through both steps.
  v.init_format[VEK_FORMAT_OBJECT] = [](vek *) { return true; };
  v.emit_file[VEK_FORMAT_OBJECT] = [](vek *) { return true; };
  v.on_close = [](vek *) { return true; };
  v.drop_cached_memory = _vek_release_cached_memory;
  v.section_created = _vek_default_section_hook;
  v.fetch_section_bytes = _vek_generic_get_section_contents;
  v.copy_file_private = _vek_copy_private_ok;
  v.merge_file_private = _vek_merge_private_ok;
  v.init_section_private = _vek_init_section_private_ok;
  v.copy_section_private = _vek_copy_section_private_ok;
  v.copy_symbol_private = _vek_copy_symbol_private_ok;
  v.copy_header_private = _vek_copy_private_ok;
  v.set_private_flag_word = _vek_set_private_flags_ok;
  v.print_file_private = _vek_print_private_ok;
  v.core_command_line = _vek_no_core_command;
  v.core_signal_number = _vek_no_core_signal;
  v.core_matches_program = _vek_no_core_match;
  v.core_process_id = _vek_no_core_pid;
  // The archive slots from here on are placeholders. Lambdas stand in where the slot's parameters
  // or return type differ from those of refuse.
  v.read_symbol_map = refuse;
  v.read_long_name_table = refuse;
  v.build_long_name_table = [](vek *, char **, uint64_t *, const char **) { return refuse(nullptr); };
  v.shorten_member_name = [](vek *, const char *, char *) {};
  v.emit_symbol_map = [](vek *, uint32_t, vek_map_out_entry *, uint32_t, int) { return refuse(nullptr); };
  // The helper's result is untyped, hence the cast to the pointer type of each slot that uses it.
  v.parse_member_header = [](vek *a) { return static_cast<vek_member_data *>(_vek_invalid_operation_null(a)); };
  v.emit_member_header = [](vek *, vek *) { return refuse(nullptr); };
  v.open_following_member = [](vek *a, vek *) { return static_cast<vek *>(_vek_invalid_operation_null(a)); };
  v.member_by_map_index = [](vek *a, uint64_t) { return static_cast<vek *>(_vek_invalid_operation_null(a)); };
  v.member_stat = [](vek *, struct stat *) { return -1; };
  v.refresh_map_timestamp = _vek_armap_timestamp_ok;
  v.symbol_storage_bound = _vek_empty_symtab_size;
  // An empty table still ends in a null entry, so the caller's array needs room for one pointer
  // even though the count is 0.
  v.fill_symbol_table = [](vek *, vek_symbol_record **s) -> int64_t {
    s[0] = nullptr;
    return 0;
  };
  v.new_symbol = stub_new_symbol;
  v.print_one_symbol = [](vek *, FILE *, vek_symbol_record *, int) {};
  v.symbol_summary = [](vek *, vek_symbol_record *, vek_symbol_info *) {};
  v.symbol_version_text = [](vek *, vek_symbol_record *, bool, bool *) -> const char * { return nullptr; };
  v.is_local_label_text = _vek_plain_local_label_name;
  v.is_special_symbol = _vek_not_special_symbol;
  v.symbol_line_records = [](vek *, vek_symbol_record *) -> vek_line_record * { return nullptr; };
  // The lookup slots from here to locate_inlined_caller report failure without writing their
  // outputs, so a caller must not read those after false.
  v.locate_source = [](vek *, vek_symbol_record **, vek_section_record *, uint64_t, const char **, const char **,
                       uint32_t *, uint32_t *) { return false; };
  v.locate_source_alt = [](vek *, const char *, vek_symbol_record **, vek_section_record *, uint64_t,
                           const char **, const char **, uint32_t *, uint32_t *) { return false; };
  v.locate_symbol_line = [](vek *, vek_symbol_record **, vek_symbol_record *, const char **, uint32_t *) {
    return false;
  };
  v.locate_inlined_caller = [](vek *, const char **, const char **, uint32_t *) { return false; };
  v.new_debug_symbol = stub_new_symbol;
  v.load_compact_symbols = [](vek *h, bool, void **, uint32_t *) { return _vek_invalid_operation_neg(h); };
  v.compact_to_symbol = [](vek *, bool, const void *, vek_symbol_record *) -> vek_symbol_record * {
    return nullptr;
  };
  v.reloc_storage_bound = _vek_no_relocs_size;
  v.fill_reloc_table = _vek_no_relocs_read;
  v.attach_relocs = _vek_no_relocs_set;
  v.howto_by_code = [](vek *, vek_reloc_code) -> const vek_reloc_howto * { return nullptr; };
  v.howto_by_name = [](vek *, const char *) -> const vek_reloc_howto * { return nullptr; };
  v.select_machine = _vek_lookup_and_set_arch;
  v.store_section_bytes = _vek_write_section_data;
  v.header_size = [](vek *, vek_link_params *) { return 0; };
  v.relocated_section_bytes = [](vek *, vek_link_params *, vek_link_order_item *, unsigned char *, bool,
                                 vek_symbol_record **) -> unsigned char * { return nullptr; };
  // Succeeds without writing the bool output, so whatever the caller stored there beforehand
  // stands.
  v.shrink_section = [](vek *, vek_section_record *, vek_link_params *, bool *) { return true; };
  v.new_link_table = [](vek *) -> vek_link_table * { return nullptr; };
  v.link_load_symbols = _vek_link_unsupported;
  v.link_symbols_only_input = [](vek_section_record *, vek_link_params *) {};
  v.link_copy_symbol_kind = [](vek *, vek_link_sym *, vek_link_sym *) {};
  v.link_complete = _vek_link_unsupported;
  v.link_split = [](vek *, vek_section_record *) { return true; };
  v.link_scan_relocs = _vek_link_unsupported;
  v.link_collect_garbage = _vek_link_unsupported;
  v.link_section_flag_filter = [](vek_link_params *, void *, vek_section_record *) { return true; };
  v.link_merge_like_sections = _vek_link_unsupported;
  v.is_group_member = _vek_default_is_group_member;
  v.group_signature = _vek_default_group_name_none;
  v.drop_group = _vek_default_discard_group_ok;
  v.link_once_only_check = [](vek *, vek_section_record *, vek_link_params *) { return false; };
  v.link_place_common = [](vek *, vek_link_params *, vek_link_sym *) { return false; };
  v.link_localize_symbol = [](vek *, vek_link_params *, vek_link_sym *) {};
  v.link_bound_symbol = [](vek_link_params *, const char *, vek_section_record *) -> vek_link_sym * {
    return nullptr;
  };
  v.dyn_symbol_storage_bound = _vek_invalid_operation_neg;
  v.fill_dyn_symbol_table = [](vek *h, vek_symbol_record **) { return _vek_invalid_operation_neg(h); };
  // Sets the output to null along with the zero count, so the caller is not left with an
  // uninitialised pointer.
  v.fill_synthetic_symbols = [](vek *, int64_t, vek_symbol_record **, int64_t, vek_symbol_record **,
                                vek_symbol_record **r) -> int64_t {
    *r = nullptr;
    return 0;
  };
  v.dyn_reloc_storage_bound = _vek_invalid_operation_neg;
  v.fill_dyn_reloc_table = [](vek *h, vek_reloc **, vek_symbol_record **) { return _vek_invalid_operation_neg(h); };
  return v;
}

// ---------------------------------------------------------------------------
// Archive slots and the text object format

void stub_fill_archive_slots(vek_format_vector *v) {
  // Expects a vector that stub_vector has already filled, since it sets the archive slots alone.
  // Calling stub_vector afterwards would give a fresh vector without them.
  v->probe[VEK_FORMAT_ARCHIVE] = _vek_archive_check_format;
  v->init_format[VEK_FORMAT_ARCHIVE] = _vek_archive_new_format_data;
  v->emit_file[VEK_FORMAT_ARCHIVE] = _vek_archive_write_all;
  // There is one close slot for all formats, so object handles of this vector go through the
  // archive-aware cleanup as well.
  v->on_close = _vek_archive_aware_cleanup;
  v->read_symbol_map = _vek_archive_read_symbol_map;
  v->read_long_name_table = _vek_archive_read_long_names;
  v->build_long_name_table = _vek_archive_build_long_names_slash;
  v->shorten_member_name = vek_dont_truncate_arname;
  v->emit_symbol_map = _vek_archive_write_symbol_map_sysv;
  v->parse_member_header = _vek_archive_read_member_header;
  v->emit_member_header = _vek_archive_write_member_header;
  v->open_following_member = _vek_archive_member_after;
  v->member_by_map_index = _vek_archive_member_for_symbol;
  v->member_stat = _vek_archive_stat_member;
  v->refresh_map_timestamp = _vek_armap_timestamp_ok;
}

namespace {

// What the probe leaves in format_data. The array has more room than symbols, so entries from
// count onwards are not valid ones.
struct text_object {
  vek_symbol_record *symbols;
  uint32_t count;
};

// Recognises and loads a file in one go. After the "STUBOBJ" line come records of one letter, a
// space and text: S makes a section, G, W and L define symbols in .text, U an undefined one and C
// a common one. Null means not recognised or out of memory; a malformed or unknown record is
// skipped and does not reject the file.
vek_cleanup_fn text_object_probe(vek *h) {
  uint64_t size = vek_size_limit(h);
  // The lower limit is the length of the "STUBOBJ\n" line. The upper one, 1 << 20 or 1048576
  // bytes, bounds the buffer, as the whole file is read into memory.
  if (size < 8 || size > (1u << 20)) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  std::string text(size, '\0');
  // A short read counts as a wrong format too, so the parser below works on a complete text.
  if (vek_io_read(text.data(), size, h) != (int64_t)size || text.compare(0, 8, "STUBOBJ\n") != 0) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  // Parsing stops at an END line, and whatever follows it may be arbitrary bytes. Keeping end + 1
  // characters preserves the newline of the last record: in "STUBOBJ\nG a\nEND\n" the match is at
  // 11 and 12 characters stay.
  size_t end = text.find("\nEND\n");
  text.resize(end == std::string::npos ? text.size() : end + 1);
  // A symbol takes a line of its own, so the number of newlines bounds the symbols. "STUBOBJ\nG
  // a\nU b\n" has 3 newlines and gets 4 records for its 2 symbols.
  uint32_t lines = 0;
  for (char c : text) lines += c == '\n';
  auto *obj = static_cast<text_object *>(vek_pool_alloc_zeroed(h, sizeof(text_object)));
  auto *syms = static_cast<vek_symbol_record *>(vek_pool_alloc_zeroed(h, (lines + 1) * sizeof(vek_symbol_record)));
  if (!obj || !syms) return nullptr;
  obj->symbols = syms;
  // Made before the records are read because the G, W and L symbols point to it, and so present
  // even in a file without symbols.
  vek_section_record *code = vek_section_make_flagged(h, ".text", VEK_SECF_CODE | VEK_SECF_ALLOC);
  if (!code) return nullptr;
  size_t pos = 8;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // The shortest record is three characters, such as "G a"; blank lines and lines without a
    // space in second place are passed over.
    if (line.size() < 3 || line[1] != ' ') continue;
    std::string rest = line.substr(2);
    if (line[0] == 'S') {
      char name[128];
      unsigned long off = 0, len = 0;
      // The order is name, file offset, size, in decimal: "S .data 64 16" is 16 bytes at offset
      // 64. The width 127 leaves room for the terminator in name[128], and a line without all
      // three fields is skipped.
      if (std::sscanf(rest.c_str(), "%127s %lu %lu", name, &off, &len) != 3) continue;
      // Sections keep their name by pointer: it must live in the pool.
      size_t name_len = std::strlen(name) + 1;
      auto *kept = static_cast<char *>(vek_pool_alloc(h, name_len));
      if (!kept) return nullptr;
      std::memcpy(kept, name, name_len);
      vek_section_record *s = vek_section_make_flagged(h, kept, VEK_SECF_CONTENTS);
      if (!s) return nullptr;
      s->size = len;
      s->file_offset = off;
      continue;
    }
    // Copied with its terminator into the pool because rest is gone at the end of this pass, while
    // the symbol keeps the pointer.
    char *name = static_cast<char *>(vek_pool_alloc(h, rest.size() + 1));
    if (!name) return nullptr;
    std::memcpy(name, rest.c_str(), rest.size() + 1);
    // Fills the next free record before the kind is known; it becomes part of the table when count
    // is raised after the switch.
    vek_symbol_record &s = syms[obj->count];
    s.owner = h;
    s.name = name;
    switch (line[0]) {
      case 'G': s.flags = VEK_SYM_GLOBAL; s.section = code; break;
      case 'W': s.flags = VEK_SYM_WEAK; s.section = code; break;
      // Sets no flags: they stay zero from the zeroed allocation.
      case 'U': s.section = &vek_undefined_section; break;
      case 'C': s.flags = VEK_SYM_GLOBAL; s.section = &vek_common_section; break;
      case 'L': s.flags = VEK_SYM_LOCAL; s.section = code; break;
      // This continues the while loop and so skips the increment of count. The next symbol line
      // then reuses the record and overwrites its name.
      default: continue;
    }
    ++obj->count;
  }
  // Stored once parsing has succeeded, so an earlier return leaves format_data as it was.
  h->format_data = obj;
  if (obj->count) h->file_flags |= VEK_FILE_HAS_SYMS;
  // The parsed data lives in the handle's pool, so there is nothing for a cleanup function to
  // release.
  return _vek_no_cleanup;
}

// Size in bytes, not entries, including the closing null: 2 symbols need 3 pointers, or 24 bytes
// where a pointer takes 8.
int64_t text_object_bound(vek *h) {
  auto *obj = static_cast<text_object *>(h->format_data);
  return obj ? (int64_t)((obj->count + 1) * sizeof(vek_symbol_record *)) : 0;
}

// Hands out pointers into the probe's array rather than copies, so a change made through one shows
// in later calls, and they last as long as the handle's pool. The returned count leaves out the
// closing null.
int64_t text_object_fill(vek *h, vek_symbol_record **out) {
  auto *obj = static_cast<text_object *>(h->format_data);
  uint32_t n = obj ? obj->count : 0;
  for (uint32_t i = 0; i < n; ++i) out[i] = &obj->symbols[i];
  out[n] = nullptr;
  return n;
}

}  // namespace

// Replaces the empty symbol table of stub_vector with the two text reader functions, which depend
// on text_object_probe having set format_data; a different probe would need its own pair.
vek_format_vector stub_text_object_vector(const char *name, uint8_t rank) {
  vek_format_vector v = stub_vector(name, rank, text_object_probe);
  stub_fill_archive_slots(&v);
  v.symbol_storage_bound = text_object_bound;
  v.fill_symbol_table = text_object_fill;
  return v;
}

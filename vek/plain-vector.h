// The slots that the raw memory-image vectors (raw binary, Tektronix
// extended hex) share: no archives, no relocations, no core files, no
// private data, the generic link slots, and no source lines. Each vector
// starts from this record and sets the slots of its own format.
#ifndef VEK_PLAIN_VECTOR_H
#define VEK_PLAIN_VECTOR_H

#include <cstdio>

#include "vek/archive.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/reloc.h"
#include "vek/section.h"
#include "vek/syms.h"

// The raw binary vector ("binary") and the Tektronix extended hex vector
// ("tekhex").
extern const vek_format_vector binary_vec;
extern const vek_format_vector tekhex_vec;

// Their object probes, and the probes' first tests, which format detection
// can also make without running them: whether a file that begins with the
// LENGTH bytes at HEAD can be read in the format (binary: whatever the
// bytes, when the caller named the format).
vek_cleanup_fn binary_probe(vek *handle);
vek_cleanup_fn tekhex_probe(vek *handle);
bool binary_object_lead(vek *handle, const unsigned char *head, size_t length);
bool tekhex_object_lead(vek *handle, const unsigned char *head, size_t length);

// Prints a symbol: its name alone (kind 0), or its value and flag letters,
// its section's name and its name (kind 2).
inline void vek_plain_print_symbol(vek *handle, FILE *stream, vek_symbol_record *symbol, int kind) {
  if (kind == 0) {
    std::fprintf(stream, "%s", symbol->name);
  } else if (kind == 2) {
    vek_print_symbol_value_flags(handle, stream, symbol);
    std::fprintf(stream, " %-5s %s", symbol->section->name, symbol->name);
  }
}

// Section flags the memory-image formats represent: alloc, load, code,
// data, read-only memory and contents.
constexpr uint32_t VEK_PLAIN_ALLOWED_SECTION_FLAGS = 0x173;

constexpr vek_format_vector vek_plain_vector_base(const char *name, vek_flavour_kind family, uint32_t file_flags,
                                                  uint8_t rank) {
  vek_format_vector v{};
  v.target_name = name;
  v.format_family = family;
  // Byte order "unset"; the load and store slots still need functions, and
  // these formats hold no multi-byte fields of their own.
  vek_set_byte_orders(&v, VEK_ENDIAN_BIG, VEK_ENDIAN_BIG);
  v.data_order = VEK_ENDIAN_UNKNOWN;
  v.header_order = VEK_ENDIAN_UNKNOWN;
  v.allowed_file_flags = file_flags;
  v.allowed_section_flags = VEK_PLAIN_ALLOWED_SECTION_FLAGS;
  v.leading_char = 0;
  v.member_pad_char = ' ';
  v.member_name_max = 16;
  v.probe_rank = rank;
  v.keeps_section_symbols = true;

  v.probe[VEK_FORMAT_UNKNOWN] = _vek_format_not_recognized;
  v.probe[VEK_FORMAT_OBJECT] = _vek_format_not_recognized;
  v.probe[VEK_FORMAT_ARCHIVE] = _vek_format_not_recognized;
  v.probe[VEK_FORMAT_CORE] = _vek_format_not_recognized;
  for (uint32_t k = 0; k < VEK_FORMAT_COUNT; ++k) {
    v.init_format[k] = _vek_invalid_operation;
    v.emit_file[k] = _vek_invalid_operation;
  }

  v.on_close = _vek_archive_aware_cleanup;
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

  v.read_symbol_map = _vek_invalid_operation;
  v.read_long_name_table = _vek_invalid_operation;
  v.build_long_name_table = _vek_no_archive_long_names;
  v.shorten_member_name = _vek_no_archive_truncate_name;
  v.emit_symbol_map = _vek_no_archive_write_symbol_map;
  v.parse_member_header = [](vek *archive) { return static_cast<vek_member_data *>(_vek_invalid_operation_null(archive)); };
  v.emit_member_header = _vek_no_archive_write_member_header;
  v.open_following_member = _vek_no_archive_member_after;
  v.member_by_map_index = _vek_no_archive_member_for_symbol;
  v.member_stat = [](vek *, struct stat *) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return -1;
  };
  v.refresh_map_timestamp = _vek_invalid_operation;

  v.symbol_storage_bound = _vek_empty_symtab_size;
  v.fill_symbol_table = _vek_nosym_zero_count;
  v.new_symbol = _vek_default_new_symbol;
  v.print_one_symbol = _vek_nosym_print_nothing;
  v.symbol_summary = [](vek *, vek_symbol_record *symbol, vek_symbol_info *info) { vek_symbol_summary(symbol, info); };
  v.symbol_version_text = _vek_nosym_version_text_refuse;
  v.is_local_label_text = _vek_plain_local_label_name;
  v.is_special_symbol = _vek_not_special_symbol;
  v.symbol_line_records = _vek_nosym_line_records_refuse;
  v.locate_source = _vek_nosym_nearest_line_refuse;
  v.locate_source_alt = _vek_nosym_nearest_line_alt_refuse;
  v.locate_symbol_line = _vek_nosym_symbol_line_refuse;
  v.locate_inlined_caller = _vek_nosym_inliner_refuse;
  v.new_debug_symbol = _vek_nosym_debug_symbol_refuse;
  v.load_compact_symbols = _vek_default_load_compact_symbols;
  v.compact_to_symbol = _vek_default_compact_to_symbol;

  v.reloc_storage_bound = _vek_no_relocs_size;
  v.fill_reloc_table = _vek_no_relocs_read;
  v.attach_relocs = _vek_no_relocs_set;
  v.howto_by_code = [](vek *h, vek_reloc_code) {
    return static_cast<const vek_reloc_howto *>(_vek_invalid_operation_null(h));
  };
  v.howto_by_name = [](vek *h, const char *) {
    return static_cast<const vek_reloc_howto *>(_vek_invalid_operation_null(h));
  };
  v.select_machine = _vek_lookup_and_set_arch;
  v.store_section_bytes = [](vek *h, vek_section_record *, const void *, uint64_t, uint64_t) {
    return _vek_invalid_operation(h);
  };

  v.header_size = _vek_default_header_size_zero;
  v.relocated_section_bytes = vek_generic_relocated_section_bytes;
  v.shrink_section = vek_generic_relax_nothing;
  v.new_link_table = _vek_generic_link_table_new;
  v.link_load_symbols = _vek_generic_link_read_input;
  v.link_symbols_only_input = _vek_default_symbols_only_input;
  v.link_copy_symbol_kind = _vek_default_copy_symbol_kind;
  v.link_complete = _vek_generic_link_finish;
  v.link_split = _vek_default_no_split;
  v.link_scan_relocs = _vek_default_scan_relocs_ok;
  v.link_collect_garbage = vek_generic_gc_nothing;
  v.link_section_flag_filter = vek_generic_section_flags_unsupported;
  v.link_merge_like_sections = vek_generic_merge_nothing;
  v.is_group_member = _vek_default_is_group_member;
  v.group_signature = _vek_default_group_name_none;
  v.drop_group = _vek_default_discard_group_ok;
  v.link_once_only_check = _vek_default_once_only_check;
  v.link_place_common = _vek_default_place_common;
  v.link_localize_symbol = _vek_default_hide_nothing;
  v.link_bound_symbol = _vek_default_bound_symbol;

  v.dyn_symbol_storage_bound = _vek_invalid_operation_neg;
  v.fill_dyn_symbol_table = _vek_nosym_zero_count;
  v.fill_synthetic_symbols = _vek_nosym_synthetic_refuse;
  v.dyn_reloc_storage_bound = _vek_invalid_operation_neg;
  v.fill_dyn_reloc_table = _vek_noreloc_dynamic_relocs;

  v.opposite_endian_target = nullptr;
  v.format_private = nullptr;
  return v;
}

#endif

// The generic slots of a little-endian ELF target vector. Each ELF target
// starts from this record and sets the slots it owns; slots without an ELF
// operation of their own hold the library's shared defaults. Debugging
// symbols made apart from the symbol table answer "not supported" (error
// VEK_ERR_INVALID_OPERATION and a failing result), as for every format, and
// so do the slots each ELF target fills itself (relocation look-ups,
// relaxation, synthetic symbols) until it does.
#ifndef VEK_ELF_ELF_VECTOR_H
#define VEK_ELF_ELF_VECTOR_H

#include "vek/archive.h"
#include "vek/elf/elf-core.h"
#include "vek/elf/elf-lines.h"
#include "vek/elf/elf-link-final.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-print.h"
#include "vek/elf/elf.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/reloc.h"
#include "vek/syms.h"

// File and section flags every ELF vector allows.
constexpr uint32_t VEK_ELF_ALLOWED_FILE_FLAGS = 0xcec1ff;
constexpr uint32_t VEK_ELF_ALLOWED_SECTION_FLAGS = 0x3c1a13f;

// The three refusals set the same error and differ only in the failing result: false, -1 or null,
// to suit the slot's return type. They take just the handle, so a slot with more parameters, or
// with a typed pointer result, reaches them through a small lambda.
bool vek_elf_refuse(vek *file);
int64_t vek_elf_refuse_neg(vek *file);
void *vek_elf_refuse_null(vek *file);

// The generic hooks every ELF backend record starts from: archive look-up,
// special sections and sections from segments, as-needed reports, the
// header adjustment, garbage collection roots and marks, the unwind-table
// defaults, code symbols, PLT relocation targets and the secondary relocation
// sections. A record sets its own hooks afterwards.
constexpr void vek_elf_backend_generic_hooks(elf_backend_record *b) {
  // Each assignment is unconditional, so running this after a target has set hooks of its own
  // would silently put the generic ones back.
  b->archive_symbol_lookup_hook = _vek_elf_archive_find_symbol;
  b->special_section_hook = _vek_elf_special_section_attributes;
  b->section_from_segment_hook = _vek_elf_section_from_segment;
  b->as_needed_hook = _vek_elf_report_as_needed_action;
  b->headers_hook = _vek_elf_adjust_header_for_pie;
  b->gc_keep_hook = _vek_elf_gc_keep_root_symbols;
  b->gc_dynamic_ref_hook = vek_elf_gc_keep_dynamically_referenced;
  b->gc_extra_marks_hook = _vek_elf_gc_keep_extra_sections;
  b->discarded_action_hook = _vek_elf_discarded_reloc_policy;
  b->fde_address_size_hook = _vek_elf_fde_address_bytes;
  // The unwind table and the language-specific data share one function here. A target that treats
  // the two differently has to replace the hooks separately.
  b->eh_frame_relative_hook = _vek_elf_eh_frame_allow_relative;
  b->lsda_relative_hook = _vek_elf_eh_frame_allow_relative;
  b->eh_address_encoder = _vek_elf_eh_address_pcrel;
  b->function_type_hook = _vek_elf_symbol_type_is_code;
  b->function_symbol_hook = _vek_elf_symbol_as_function;
  b->plt_reloc_target_hook = _vek_elf_plt_reloc_target_section;
  b->link_order_error_reporter = _vek_report_error;
  b->secondary_reloc_init_hook = _vek_elf_take_secondary_reloc_section;
  b->secondary_reloc_read_hook = _vek_elf_read_secondary_relocs;
  b->secondary_reloc_write_hook = _vek_elf_emit_secondary_relocs;
  b->special_section_fields_hook = _vek_elf_copy_secondary_reloc_links;
}

// Builds the record by value, so a target can copy it in a constant expression and then change
// single slots. The choice of class affects only the object and core probes; every other slot is
// the same for ELF32 and ELF64.
constexpr vek_format_vector vek_elf_little_vector_base(const char *name, uint8_t rank, bool elf64,
                                                       const elf_backend_record *backend) {
  // Value initialization leaves any slot not assigned below null or zero instead of indeterminate.
  vek_format_vector v{};
  v.target_name = name;
  v.format_family = VEK_FLAVOUR_ELF;
  // Both byte orders are little-endian here, so a big-endian vector started from this record has
  // to replace both of them.
  vek_set_byte_orders(&v, VEK_ENDIAN_LITTLE, VEK_ENDIAN_LITTLE);
  v.allowed_file_flags = VEK_ELF_ALLOWED_FILE_FLAGS;
  v.allowed_section_flags = VEK_ELF_ALLOWED_SECTION_FLAGS;
  v.leading_char = 0;
  // The name field of an archive member header is 16 bytes wide and the name ends in a slash. A
  // 15-character name plus the slash fills it exactly; a 16-character name no longer fits and
  // needs the extended name table.
  v.member_pad_char = '/';
  v.member_name_max = 15;
  v.probe_rank = rank;
  v.keeps_section_symbols = false;

  v.probe[VEK_FORMAT_UNKNOWN] = _vek_format_not_recognized;
  // An ELF32 and an ELF64 header differ in layout, so one vector probes for one class only. The
  // archive container has no ELF class, which is why its probe does not depend on the flag.
  v.probe[VEK_FORMAT_OBJECT] = elf64 ? vek_elf64_match_object : vek_elf32_match_object;
  v.probe[VEK_FORMAT_ARCHIVE] = _vek_archive_check_format;
  v.probe[VEK_FORMAT_CORE] = elf64 ? vek_elf64_match_core : vek_elf32_match_core;
  // A handle whose format is still unknown fails here, and in the matching emit slot, with
  // VEK_ERR_INVALID_OPERATION instead of a call through a null pointer.
  v.init_format[VEK_FORMAT_UNKNOWN] = vek_elf_refuse;
  v.init_format[VEK_FORMAT_OBJECT] = vek_elf_init_object_format;
  v.init_format[VEK_FORMAT_ARCHIVE] = _vek_archive_new_format_data;
  v.init_format[VEK_FORMAT_CORE] = vek_elf_init_core_format;
  v.emit_file[VEK_FORMAT_UNKNOWN] = vek_elf_refuse;
  v.emit_file[VEK_FORMAT_OBJECT] = _vek_elf_write_object;
  v.emit_file[VEK_FORMAT_ARCHIVE] = _vek_archive_write_all;
  v.emit_file[VEK_FORMAT_CORE] = _vek_elf_write_core;

  // A target that replaces this slot should still end by calling the generic function: it frees
  // the string-table builders of an unfinished output, then runs the archive cleanup. The builders
  // go first because they are reached through the handle's format data.
  v.on_close = vek_elf_on_close;
  v.drop_cached_memory = _vek_elf_release_cached_info;
  v.section_created = _vek_elf_section_created;
  v.fetch_section_bytes = _vek_generic_get_section_contents;

  v.copy_file_private = _vek_elf_copy_private_file_data;
  v.merge_file_private = _vek_merge_private_ok;
  v.init_section_private = _vek_elf_setup_output_section_data;
  v.copy_section_private = _vek_elf_carry_section_header_fields;
  v.copy_symbol_private = _vek_elf_copy_symbol_extra;
  v.copy_header_private = _vek_elf_copy_segment_layout;
  v.set_private_flag_word = _vek_set_private_flags_ok;
  v.print_file_private = _vek_elf_print_private_headers;

  v.core_command_line = vek_elf_core_command_line;
  v.core_signal_number = vek_elf_core_signal;
  v.core_matches_program = vek_elf_core_matches_program;
  v.core_process_id = vek_elf_core_process_id;

  // Archives of ELF objects: the common archive format, System V maps and
  // "//" extended names.
  v.read_symbol_map = _vek_archive_read_symbol_map;
  v.read_long_name_table = _vek_archive_read_long_names;
  v.build_long_name_table = _vek_archive_build_long_names_slash;
  v.shorten_member_name = vek_dont_truncate_arname;
  v.emit_symbol_map = _vek_archive_write_symbol_map_sysv;
  v.parse_member_header = _vek_archive_read_member_header;
  v.emit_member_header = _vek_archive_write_member_header;
  v.open_following_member = _vek_archive_member_after;
  v.member_by_map_index = _vek_archive_member_for_symbol;
  v.member_stat = _vek_archive_stat_member;
  v.refresh_map_timestamp = _vek_armap_timestamp_ok;

  v.symbol_storage_bound = _vek_elf_symtab_storage_size;
  v.fill_symbol_table = _vek_elf_collect_symbols;
  // The symbol handed out is the generic part inside a larger, zeroed ELF record from the file's
  // pool. It lives as long as that pool and must not be freed on its own; the result is null when
  // memory runs out.
  v.new_symbol = _vek_elf_new_symbol;
  v.print_one_symbol = _vek_elf_print_symbol_entry;
  v.symbol_summary = _vek_elf_fill_symbol_info;
  v.symbol_version_text = _vek_elf_symbol_version_text;
  // Names starting with ".L", ".." or "_.L_" are local. So is "L", a digit and byte 1, whatever
  // follows. Otherwise "L" and a digit need digits plus at least one byte 1 or 2: "L12", byte 2,
  // "3" is local, while plain "L12" and "L12a" are not.
  v.is_local_label_text = _vek_elf_is_compiler_local_label;
  v.is_special_symbol = _vek_not_special_symbol;
  v.symbol_line_records = _vek_elf_get_lineno;
  v.locate_source = _vek_elf_locate_line;
  v.locate_source_alt = _vek_elf_locate_line_with_alt;
  v.locate_symbol_line = _vek_elf_locate_symbol_line;
  v.locate_inlined_caller = _vek_elf_locate_inliner;
  // A lambda without captures converts to a plain function pointer, which lets the slot keep its
  // own signature while the shared refusal sets the error.
  v.new_debug_symbol = [](vek *h) { return static_cast<vek_symbol_record *>(vek_elf_refuse_null(h)); };
  v.load_compact_symbols = _vek_default_load_compact_symbols;
  v.compact_to_symbol = _vek_default_compact_to_symbol;

  v.reloc_storage_bound = _vek_elf_reloc_storage_size;
  // The symbol array is an argument of this call, so the caller has to collect the symbols before
  // it asks for a section's relocations.
  v.fill_reloc_table = _vek_elf_collect_section_relocs;
  v.attach_relocs = _vek_default_attach_relocs;
  v.howto_by_code = [](vek *h, vek_reloc_code) { return static_cast<const vek_reloc_howto *>(vek_elf_refuse_null(h)); };
  v.howto_by_name = [](vek *h, const char *) { return static_cast<const vek_reloc_howto *>(vek_elf_refuse_null(h)); };
  v.select_machine = _vek_elf_set_architecture;
  v.store_section_bytes = _vek_elf_store_section_contents;

  v.header_size = _vek_elf_header_bytes;
  v.relocated_section_bytes = vek_generic_relocated_section_bytes;
  // The refusal returns false without writing the bool the caller passed, so that flag has no
  // meaning after a failure.
  v.shrink_section = [](vek *h, vek_section_record *, vek_link_params *, bool *) { return vek_elf_refuse(h); };
  v.new_link_table = _vek_elf_new_link_table;
  v.link_load_symbols = vek_elf_link_add_file_symbols;
  v.link_symbols_only_input = _vek_default_symbols_only_input;
  v.link_copy_symbol_kind = _vek_elf_link_copy_symbol_type;
  v.link_complete = vek_elf_final_link;
  v.link_split = _vek_default_no_split;
  v.link_scan_relocs = _vek_link_unsupported;
  v.link_collect_garbage = vek_elf_collect_garbage_sections;
  v.link_section_flag_filter = vek_elf_match_input_section_flags;
  v.link_merge_like_sections = _vek_elf_gather_mergeable_sections;
  v.is_group_member = _vek_elf_section_is_grouped;
  v.group_signature = _vek_elf_section_group_name;
  v.drop_group = _vek_default_discard_group_ok;
  v.link_once_only_check = _vek_elf_discard_duplicate_comdat;
  v.link_place_common = _vek_default_place_common;
  v.link_localize_symbol = _vek_elf_link_force_local_symbol;
  v.link_bound_symbol = vek_elf_set_start_stop_symbol;

  v.dyn_symbol_storage_bound = _vek_elf_dynamic_symtab_storage_size;
  v.fill_dyn_symbol_table = _vek_elf_collect_dynamic_symbols;
  // The result is a count, so failure is -1 and stays distinct from zero symbols found. The result
  // pointer is left unwritten.
  v.fill_synthetic_symbols = [](vek *h, int64_t, vek_symbol_record **, int64_t, vek_symbol_record **,
                                vek_symbol_record **) { return vek_elf_refuse_neg(h); };
  v.dyn_reloc_storage_bound = _vek_elf_dynamic_reloc_storage_size;
  v.fill_dyn_reloc_table = _vek_elf_collect_dynamic_relocs;

  v.opposite_endian_target = nullptr;
  // Only the pointer is kept, so the backend record must outlive the vector; for a constant vector
  // it needs static storage.
  v.format_private = backend;
  return v;
}

#endif

// The "pei-x86-64" target vector and its COFF backend record: the one COFF
// flavour of the library, x86-64 PE images (Microsoft "PE Format").
//
// The generic COFF code reaches the flavour only through the backend record
// (`pe_x64_coff_hooks`), the library only through the vector. Slots and
// hooks whose work this library does not do for PE images hold refusals that
// set "invalid operation"; none of them reports success.
#include <cstring>

#include "vek/archive.h"
#include "vek/coff/coff-link.h"
#include "vek/coff/pe-print.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/reloc.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

// Source name passed to the assertion and abort reports below.
constexpr const char k_coffcode[] = "coffcode";

}  // namespace

// Accepts "L12" and ".Ltmp" but not ".text". The test is on the prefix alone, so an ordinary name
// such as "Lookup" counts as local too. An empty name is fine: its first character is the
// terminator, and the second is then not read.
bool pe_x64_local_label_p(vek *, const char *name) {
  return name[0] == 'L' || (name[0] == '.' && name[1] == 'L');
}

void pe_x64_symbol_info(vek *handle, vek_symbol_record *symbol, vek_symbol_info *info) {
  coff_symbol_info(handle, symbol, info);
}

// Any nonzero VALUE turns long names on. A handle without COFF data has nowhere to keep the
// setting, and the call still returns true, so success does not prove that anything was stored.
bool coff_toggle_long_section_names(vek *handle, int value) {
  if (coff_object_data *c = coff_data(handle)) c->long_section_names = value != 0;
  return true;
}

// Turns the library's output_begun field into the yes-or-no answer the backend record needs.
bool coff_output_started_p(vek *handle) { return handle->output_begun != 0; }

// Answers no for every symbol, so names are not looked for in a debug section on this flavour.
bool coff_no_debug_section_names(vek *, const coff_internal_symbol *) { return false; }

// Prints nothing itself and returns false to say so. The checks guard the pairing of the
// arguments: SYMBOL must be a symbol entry and AUX an auxiliary one, since the two share a union
// and only the COFF_SLOT_SYMBOL flag tells them apart.
bool coff_print_aux_none(vek *, FILE *, coff_symbol_slot *, coff_symbol_slot *symbol, coff_symbol_slot *aux,
                         uint32_t) {
  if (!(symbol->flags & COFF_SLOT_SYMBOL)) _vek_assert_failed(k_coffcode, 2498);
  if (aux->flags & COFF_SLOT_SYMBOL) _vek_assert_failed(k_coffcode, 2499);
  return false;
}

// The flavour has no 16-bit relocation cases of its own. An empty function fills the slot, so that
// calling it is harmless, and it leaves the source and destination positions unchanged.
void coff_reloc16_no_extra_cases(vek *, vek_link_params *, vek_link_order_item *, vek_reloc *, unsigned char *,
                                 uint64_t *, uint64_t *) {}

// There is no sensible estimate to return, so a call ends in an abort instead of a made-up number.
// The function has no return statement and therefore depends on _vek_internal_abort not coming
// back.
int dummy_reloc16_estimate(vek *, vek_section_record *, vek_reloc *, uint32_t, vek_link_params *) {
  _vek_internal_abort(k_coffcode, 5450, "dummy_reloc16_estimate");
}

// Allocates the larger COFF record and returns its embedded base. The base is the first member,
// which is what allows COFF code to cast the pointer back to coff_library_symbol. The memory is
// zeroed, so the native entry and the line table start as null and must be tested before use. The
// handle's pool owns the symbol; callers must not free it.
vek_symbol_record *coff_new_empty_symbol(vek *handle) {
  auto *s = coff_pool_new<coff_library_symbol>(handle);
  if (!s) return nullptr;
  s->base.owner = handle;
  return &s->base;
}

// The record sizes are sizes on disk, not those of the internal structs, and readers step through
// tables by them: three relocations take 3 * 10 = 30 bytes. The file header size covers everything
// ahead of the optional header: 64 bytes of DOS header, 64 of stub, 4 of signature and 20 of COFF
// header make 152. The optional header is 112 bytes plus 16 directories of 8, which makes 240.
// Three hooks are null because the flavour has no such step, so a caller has to test them before
// calling.
const coff_target_hooks pe_x64_coff_hooks = {
    .aux_entry_in = pe_aux_entry_decode,
    .symbol_in = pe_symbol_decode,
    .line_number_in = pe_line_number_decode,
    .aux_entry_out = pe_aux_entry_encode,
    .symbol_out = pe_symbol_encode,
    .line_number_out = pe_line_number_encode,
    .reloc_out = coff_reloc_encode,
    .file_header_out = pe_file_header_encode,
    .optional_header_out = pe_optional_header_encode,
    .section_header_out = pe_section_header_encode,
    .file_header_size = 152,
    .optional_header_size = 240,
    .section_header_size = 40,
    .symbol_entry_size = 18,
    .aux_entry_size = 18,
    .reloc_entry_size = 10,
    .line_number_entry_size = 6,
    .file_name_length = 18,
    .long_file_names = true,
    .long_section_names_default = false,
    .set_long_section_names = coff_toggle_long_section_names,
    .default_alignment_power = 2,
    .symbol_names_in_string_table = false,
    .debug_string_prefix_length = 2,
    .max_sections = 32768,
    .file_header_in = pe_file_header_decode,
    .optional_header_in = pe_optional_header_decode,
    .section_header_in = coff_section_header_decode,
    .reloc_in = coff_reloc_decode,
    .format_acceptable = pe_x64_machine_accepted,
    .set_arch_mach_from_header = pe_x64_arch_from_machine,
    .make_object_from_header = pe_x64_make_object_from_header,
    .section_flags_from_header = coff_section_flags_from_header,
    .set_section_alignment = coff_set_alignment_hook,
    .read_symbol_table = coff_read_symbols_once,
    .symbol_name_in_debug_section = coff_no_debug_section_names,
    .fix_aux_pointer = nullptr,
    .print_aux_entry = coff_print_aux_none,
    .reloc16_extra_cases = coff_reloc16_no_extra_cases,
    .reloc16_estimate = dummy_reloc16_estimate,
    .symbol_kind = coff_symbol_kind,
    .compute_file_layout = coff_compute_file_layout,
    .start_final_link = nullptr,
    .relocate_section = pe_x64_relocate_section,
    .link_reloc_howto = pe_x64_link_howto,
    .adjust_symbol_index = nullptr,
    .link_add_one_symbol = _vek_generic_link_add_one_symbol,
    .output_started = coff_output_started_p,
    .after_final_link = pe_link_fill_data_directory,
    .print_function_table = pe_x64_print_function_table,
};

// The byte-order slots come from the library's shared little-endian set.
constexpr vek_format_vector pei_x86_64_vector = [] {
  // The four-place arrays share one order: place 1 holds the image routines and place 2 the
  // archive ones, so a change of order must be made in all three. Place 3 has a probe for images,
  // but creating or writing that kind is refused. format_private must point to a
  // coff_target_hooks, because coff_hooks_of casts it back without a check.
  vek_format_vector v = {
    .target_name = "pei-x86-64",
    .format_family = VEK_FLAVOUR_COFF,
    .allowed_file_flags = 0xc1bf,
    .allowed_section_flags = 0xea13f,
    .leading_char = 0,
    .member_pad_char = '/',
    .member_name_max = 15,
    .probe_rank = 0,
    .keeps_section_symbols = true,

    .probe = {_vek_format_not_recognized, pe_x64_recognise_image, _vek_archive_check_format,
              pe_x64_recognise_image},
    .init_format = {_vek_invalid_operation, pe_x64_make_object, _vek_archive_new_format_data,
                    _vek_invalid_operation},
    .emit_file = {_vek_invalid_operation, coff_write_image, _vek_archive_write_all, _vek_invalid_operation},

    .on_close = _vek_archive_aware_cleanup,
    .drop_cached_memory = coff_release_cached_data,
    .section_created = coff_new_section_setup,
    .fetch_section_bytes = _vek_generic_get_section_contents,

    .copy_file_private = pe_x64_copy_private_data,
    .merge_file_private = _vek_merge_private_ok,
    .init_section_private = _vek_init_section_private_ok,
    .copy_section_private = pe_copy_section_private_data,
    .copy_symbol_private = _vek_copy_symbol_private_ok,
    .copy_header_private = _vek_copy_private_ok,
    .set_private_flag_word = _vek_set_private_flags_ok,
    .print_file_private = pe_x64_print_private_header_data,

    .core_command_line = _vek_no_core_command,
    .core_signal_number = _vek_no_core_signal,
    .core_matches_program = _vek_no_core_match,
    .core_process_id = _vek_no_core_pid,

    .read_symbol_map = _vek_archive_read_symbol_map,
    .read_long_name_table = _vek_archive_read_long_names,
    .build_long_name_table = _vek_archive_build_long_names_slash,
    .shorten_member_name = vek_dont_truncate_arname,
    .emit_symbol_map = _vek_archive_write_symbol_map_sysv,
    .parse_member_header = _vek_archive_read_member_header,
    .emit_member_header = _vek_archive_write_member_header,
    .open_following_member = _vek_archive_member_after,
    .member_by_map_index = _vek_archive_member_for_symbol,
    .member_stat = _vek_archive_stat_member,
    .refresh_map_timestamp = _vek_armap_timestamp_ok,

    .symbol_storage_bound = coff_symbol_table_size,
    .fill_symbol_table = coff_list_symbols,
    .new_symbol = coff_new_empty_symbol,
    .print_one_symbol = coff_print_symbol_entry,
    .symbol_summary = pe_x64_symbol_info,
    .symbol_version_text = _vek_nosym_version_text_refuse,
    .is_local_label_text = pe_x64_local_label_p,
    .is_special_symbol = _vek_not_special_symbol,
    .symbol_line_records = coff_symbol_line_numbers,
    .locate_source = coff_find_line_for_address,
    .locate_source_alt = _vek_nosym_nearest_line_alt_refuse,
    .locate_symbol_line = _vek_nosym_symbol_line_refuse,
    .locate_inlined_caller = coff_find_inliner,
    .new_debug_symbol = coff_new_debug_symbol,
    .load_compact_symbols = _vek_default_load_compact_symbols,
    .compact_to_symbol = _vek_default_compact_to_symbol,

    .reloc_storage_bound = coff_reloc_table_size,
    .fill_reloc_table = coff_read_section_relocs,
    .attach_relocs = _vek_default_attach_relocs,
    .howto_by_code = pe_x64_howto_for_code,
    .howto_by_name = pe_x64_howto_by_name,
    .select_machine = pe_x64_set_arch_mach,
    .store_section_bytes = coff_put_section_contents,

    .header_size = coff_header_bytes,
    .relocated_section_bytes = vek_generic_relocated_section_bytes,
    .shrink_section = vek_generic_relax_nothing,
    .new_link_table = coff_link_table_create,
    .link_load_symbols = coff_link_add_symbols,
    .link_symbols_only_input = _vek_default_symbols_only_input,
    .link_copy_symbol_kind = _vek_default_copy_symbol_kind,
    .link_complete = coff_final_link_run,
    .link_split = _vek_default_no_split,
    .link_scan_relocs = _vek_default_scan_relocs_ok,
    .link_collect_garbage = coff_collect_unused_sections,
    .link_section_flag_filter = vek_generic_section_flags_unsupported,
    .link_merge_like_sections = vek_generic_merge_nothing,
    .is_group_member = _vek_default_is_group_member,
    .group_signature = coff_comdat_group_name,
    .drop_group = _vek_default_discard_group_ok,
    .link_once_only_check = coff_discard_duplicate_section,
    .link_place_common = _vek_default_place_common,
    .link_localize_symbol = _vek_default_hide_nothing,
    .link_bound_symbol = _vek_default_bound_symbol,

    .dyn_symbol_storage_bound = _vek_invalid_operation_neg,
    .fill_dyn_symbol_table = _vek_nosym_zero_count,
    .fill_synthetic_symbols = _vek_nosym_synthetic_refuse,
    .dyn_reloc_storage_bound = _vek_invalid_operation_neg,
    .fill_dyn_reloc_table = _vek_noreloc_dynamic_relocs,

    .opposite_endian_target = nullptr,
    .format_private = &pe_x64_coff_hooks,
  };
  // Fills the load and store slots after the initializer, which left them empty. The relocation
  // handler reads and writes 2, 4 and 8-byte fields through them, so they have to match the
  // little-endian image. The vector is constexpr, so this call runs in the compiler and the
  // finished table exists before any code starts; whatever is called here must therefore be
  // constexpr as well.
  vek_set_byte_orders(&v, VEK_ENDIAN_LITTLE, VEK_ENDIAN_LITTLE);
  return v;
}();

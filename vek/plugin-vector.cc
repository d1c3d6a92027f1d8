// The "plugin" target vector. Its archive slots are the ELF targets' common
// archive routines, so an archive opened under this target is read and
// written like an ELF archive while each member is recognised by its own
// format. Its object probe claims nothing (no plugin is loaded), and the
// object, core and unknown kinds can be neither recognised nor written.
#include "vek/elf/elf-vector.h"
#include "vek/plugin.h"

namespace {

bool plugin_print_private_none(vek *handle, FILE *) {
  VEK_ASSERT(false);
  return true;
}

int plugin_no_header_size(vek *, vek_link_params *) {
  VEK_ASSERT(false);
  return 0;
}

void plugin_no_symbol_print(vek *, FILE *, vek_symbol_record *, int) { VEK_ASSERT(false); }

int64_t plugin_no_symbols(vek *, vek_symbol_record **) { return 0; }

constexpr vek_format_vector plugin_vector_record() {
  vek_format_vector v = vek_elf_little_vector_base("plugin", 255, true, nullptr);
  v.format_family = VEK_FLAVOUR_UNKNOWN;
  v.allowed_file_flags = 0x1ff;
  v.allowed_section_flags = 0x177;
  v.keeps_section_symbols = true;

  v.probe[VEK_FORMAT_UNKNOWN] = _vek_format_not_recognized;
  v.probe[VEK_FORMAT_OBJECT] = _vek_format_not_recognized;
  v.probe[VEK_FORMAT_CORE] = _vek_format_not_recognized;
  for (uint32_t kind = 0; kind < VEK_FORMAT_COUNT; ++kind) {
    if (kind == VEK_FORMAT_ARCHIVE) continue;
    v.init_format[kind] = _vek_invalid_operation;
    v.emit_file[kind] = _vek_invalid_operation;
  }
  v.drop_cached_memory = _vek_release_cached_memory;

  v.copy_file_private = _vek_copy_private_ok;
  v.merge_file_private = _vek_merge_private_ok;
  v.init_section_private = _vek_init_section_private_ok;
  v.copy_section_private = _vek_copy_section_private_ok;
  v.copy_symbol_private = _vek_copy_symbol_private_ok;
  v.copy_header_private = _vek_copy_private_ok;
  v.set_private_flag_word = _vek_set_private_flags_ok;
  v.print_file_private = plugin_print_private_none;

  v.core_command_line = _vek_no_core_command;
  v.core_signal_number = _vek_no_core_signal;
  v.core_matches_program = _vek_core_program_name_matches;
  v.core_process_id = _vek_no_core_pid;

  v.symbol_storage_bound = _vek_empty_symtab_size;
  v.fill_symbol_table = plugin_no_symbols;
  v.print_one_symbol = plugin_no_symbol_print;
  v.is_special_symbol = _vek_not_special_symbol;
  v.is_local_label_text = _vek_plain_local_label_name;

  v.reloc_storage_bound = _vek_no_relocs_size;
  v.fill_reloc_table = _vek_no_relocs_read;
  v.attach_relocs = _vek_no_relocs_set;
  v.header_size = plugin_no_header_size;
  v.is_group_member = _vek_default_is_group_member;
  v.group_signature = _vek_default_group_name_none;
  v.drop_group = _vek_default_discard_group_ok;

  v.dyn_symbol_storage_bound = _vek_invalid_operation_neg;
  v.fill_dyn_symbol_table = [](vek *h, vek_symbol_record **) { return _vek_invalid_operation_neg(h); };
  v.dyn_reloc_storage_bound = _vek_invalid_operation_neg;
  v.fill_dyn_reloc_table = [](vek *h, vek_reloc **, vek_symbol_record **) { return _vek_invalid_operation_neg(h); };
  v.format_private = nullptr;
  return v;
}

}  // namespace

const vek_format_vector vek_plugin_vector = plugin_vector_record();

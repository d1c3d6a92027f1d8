// The "plugin" target vector. Objects are recognised only when a plugin
// claims them, and their symbols are the plugin's. Its archive slots are the
// ELF targets' common archive routines, so an archive opened under this
// target is read and written like an ELF archive while each member is
// recognised by a plugin or by its own format. Core and unknown kinds are
// never recognised and nothing but archives can be written; the remaining
// slots are the generic ones of a format without relocations, source lines
// or dynamic symbols. Slots that copy or print format-private data, and the
// core-file queries, have no meaning here: reaching one is an internal fault.
#include "vek/elf/elf-vector.h"
#include "vek/plain-vector.h"
#include "vek/plugin.h"

namespace {

bool plugin_no_print_private(vek *, FILE *) {
  VEK_ASSERT(false);
  return true;
}

bool plugin_no_copy_file_private(vek *, vek *) {
  VEK_ASSERT(false);
  return true;
}

bool plugin_no_copy_section_private(vek *, vek_section_record *, vek *, vek_section_record *) {
  VEK_ASSERT(false);
  return true;
}

bool plugin_no_copy_symbol_private(vek *, vek_symbol_record *, vek *, vek_symbol_record *) {
  VEK_ASSERT(false);
  return true;
}

const char *plugin_no_core_command(vek *) {
  VEK_ASSERT(false);
  return nullptr;
}

int plugin_no_core_number(vek *) {
  VEK_ASSERT(false);
  return 0;
}

int plugin_no_header_size(vek *, vek_link_params *) {
  VEK_ASSERT(false);
  return 0;
}

void plugin_no_symbol_print(vek *, FILE *, vek_symbol_record *, int) { VEK_ASSERT(false); }

constexpr vek_format_vector plugin_vector_record() {
  vek_format_vector v = vek_plain_vector_base("plugin", VEK_FLAVOUR_UNKNOWN, 0x1ff, 255);
  vek_set_byte_orders(&v, VEK_ENDIAN_LITTLE, VEK_ENDIAN_LITTLE);
  v.allowed_section_flags = 0x177;
  v.leading_char = 0;
  v.member_pad_char = '/';
  v.member_name_max = 15;
  v.keeps_section_symbols = true;

  v.probe[VEK_FORMAT_OBJECT] = vek_plugin_probe;

  // Archives: the ELF targets' routines.
  constexpr vek_format_vector elf = vek_elf_little_vector_base("plugin", 255, true, nullptr);
  v.probe[VEK_FORMAT_ARCHIVE] = elf.probe[VEK_FORMAT_ARCHIVE];
  v.init_format[VEK_FORMAT_ARCHIVE] = elf.init_format[VEK_FORMAT_ARCHIVE];
  v.emit_file[VEK_FORMAT_ARCHIVE] = elf.emit_file[VEK_FORMAT_ARCHIVE];
  // Not the ELF clean-up: a claimed object's format data is the plugin's
  // symbol record, not ELF private data. The archive part is the same.
  v.on_close = _vek_archive_aware_cleanup;
  v.read_symbol_map = elf.read_symbol_map;
  v.read_long_name_table = elf.read_long_name_table;
  v.build_long_name_table = elf.build_long_name_table;
  v.shorten_member_name = elf.shorten_member_name;
  v.emit_symbol_map = elf.emit_symbol_map;
  v.parse_member_header = elf.parse_member_header;
  v.emit_member_header = elf.emit_member_header;
  v.open_following_member = elf.open_following_member;
  v.member_by_map_index = elf.member_by_map_index;
  v.member_stat = elf.member_stat;
  v.refresh_map_timestamp = elf.refresh_map_timestamp;

  v.copy_file_private = plugin_no_copy_file_private;
  v.copy_section_private = plugin_no_copy_section_private;
  v.copy_symbol_private = plugin_no_copy_symbol_private;
  v.print_file_private = plugin_no_print_private;
  v.core_command_line = plugin_no_core_command;
  v.core_signal_number = plugin_no_core_number;
  v.core_process_id = plugin_no_core_number;
  v.print_one_symbol = plugin_no_symbol_print;
  v.header_size = plugin_no_header_size;

  v.symbol_storage_bound = vek_plugin_symbol_storage_bound;
  v.fill_symbol_table = vek_plugin_fill_symbol_table;
  v.new_symbol = vek_plugin_new_symbol;
  v.symbol_summary = vek_plugin_symbol_summary;
  return v;
}

}  // namespace

const vek_format_vector vek_plugin_vector = plugin_vector_record();

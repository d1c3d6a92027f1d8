// The process-wide option state of the stripper and copier.
#include "tools/strip/copier.h"

int copier_is_strip = 1;
copier_option_state copier_options;

section_rule *section_rules;
section_file_option *add_section_list;
section_file_option *update_section_list;
section_file_option *dump_section_list;
section_rename_entry *section_rename_list;
added_symbol *added_symbol_list;
added_symbol *added_symbol_tail;
int added_symbol_count;
const char added_symbol_placed[] = "";

oahash_table *strip_symbol_set;
oahash_table *strip_unneeded_symbol_set;
oahash_table *keep_symbol_set;
oahash_table *localize_symbol_set;
oahash_table *globalize_symbol_set;
oahash_table *keep_global_symbol_set;
oahash_table *weaken_symbol_set;
oahash_table *symbol_rename_map;
oahash_table *rename_target_set;

vek_symbol_record **copier_input_symbols;
vek_symbol_record **copier_output_symbols;

// Assigning a fresh object first puts every member at its default, so a field not named below is
// reset too. Only *options changes: the section lists, symbol sets and added-symbol list are
// separate globals and keep their contents.
void copier_options_reset(copier_option_state *options) {
  *options = copier_option_state{};
  options->strip_mode = SYMS_UNSET;
  options->locals = LOCALS_UNSET;
  options->deterministic = -1;
  options->long_section_names = LONG_NAMES_KEEP;
  // Byte 0 is a valid first byte of an interleaved block, so "not given" needs a value outside the
  // range of positions, here -1.
  options->copy_byte = -1;
  options->interleave = 0;
  // With no width given, one byte of each interleaved block is copied.
  options->interleave_width = 1;
  options->pe_file_alignment = PE_VALUE_UNSET;
  options->pe_section_alignment = PE_VALUE_UNSET;
  options->pe_image_base = PE_VALUE_UNSET;
  options->pe_heap_reserve = PE_VALUE_UNSET;
  options->pe_heap_commit = PE_VALUE_UNSET;
  options->pe_stack_reserve = PE_VALUE_UNSET;
  options->pe_stack_commit = PE_VALUE_UNSET;
  options->pe_subsystem = PE_SUBSYSTEM_UNSET;
  options->pe_subsystem_major = PE_SUBSYSTEM_UNSET;
  options->pe_subsystem_minor = PE_SUBSYSTEM_UNSET;
}

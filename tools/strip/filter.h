// Which input sections survive a copy, which section contents are copied,
// and the filter that builds the output symbol table. build_note_section_p
// is declared with the copier's entry points.
#ifndef TOOLS_STRIP_FILTER_H
#define TOOLS_STRIP_FILTER_H

#include <cstdint>

#include "tools/strip/copier.h"
#include "vek/vek.h"

// True when the options drop the section.
bool strip_section_by_options(vek_section_record *section);
// strip_section_by_options, extended to section groups (read against
// copier_input_symbols).
bool strip_section_p(vek_section_record *section);
// True when the section's contents are not to be copied.
bool section_copy_skipped(vek *input, vek_section_record *section, bool notes_merged);
// True for a name longer than ".dwo" that ends in it.
bool section_name_is_dwo(const vek_section_record *section);
// Fills OUTPUT_SYMBOLS (null-terminated) from the *COUNT input symbols and
// stores the new count; false when a symbol to strip is named by a
// relocation (already reported).
bool select_output_symbols(vek *input, vek *output, vek_symbol_record **output_symbols,
                           vek_symbol_record **input_symbols, int64_t *count);
// The symbol of one --add-symbol entry, made by the output's target.
vek_symbol_record *make_added_symbol(added_symbol *entry, vek *output);

#endif

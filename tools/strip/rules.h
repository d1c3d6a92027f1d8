// Section rules, symbol-name sets, the symbol rename map, files of names and
// of section contents, and the section flag words of the stripper and
// copier. The command line fills these structures; the copy of each object
// only reads them (apart from the used marks of the section rules).
#ifndef TOOLS_STRIP_RULES_H
#define TOOLS_STRIP_RULES_H

#include <cstdint>

#include "tools/strip/copier.h"
#include "util/oahash.h"
#include "vek/vek.h"

// With ADD: the rule of exactly this name, made when new, with CONTEXT
// merged in (conflicting treatments are fatal); never null. Without ADD: the
// rule whose pattern matches the section name for any bit of CONTEXT, or
// null (a matching '!' pattern answers null at once).
section_rule *section_rule_lookup(const char *name, bool add, uint32_t context);

// -R NAME: a removal rule, and for ".rel[a]X" a remove-relocations rule for X.
void note_section_removal(const char *name);

// An empty set of borrowed name pointers.
oahash_table *new_name_set();

// Walk record of wildcard set membership.
struct name_pattern_matcher {
  const char *name;
  bool found;
};
// oahash_walk callback over a set of patterns; ARG is a name_pattern_matcher.
int match_name_pattern(void **slot, void *arg);

// Membership as every filter asks it: exact names, or with -w patterns where
// a matching '!' pattern wins. A null set is empty.
bool name_set_contains(oahash_table *set, const char *name);
// True when the set exists and holds at least one name.
bool name_set_not_empty(const oahash_table *set);

// Enters every name of FILE into SET; *BUFFER keeps the file's bytes, which
// the names point into.
void read_name_list_file(const char *file_name, oahash_table *set, char **buffer);

// One --redefine-sym pair (CONTEXT names the option or the file).
void record_symbol_rename(const char *context, const char *old_name, const char *new_name);

// The callbacks of symbol_rename_map (entries are symbol_rename records).
uint32_t redefine_entry_hash(const void *record);
int redefine_entry_equal(const void *a, const void *b);

// NAME=FILE of --add-section, --update-section and --dump-section: a new node
// in front of LIST, returned.
section_file_option *new_name_value_option(const char *argument, section_file_option *list, const char *option);

// Reads the node's file whole into its contents.
void read_option_file_contents(section_file_option *node);

// "alloc,load,..." to library section flags; unknown words are fatal.
uint32_t parse_section_flag_words(const char *text);

// Drops or refuses flags the output format cannot carry.
uint32_t filter_section_flags_for_output(uint32_t flags, vek *output, const char *section_name);

#endif

// Weak stand-ins for the copier's steps that have no definition in this
// build; each refuses with "invalid operation".
#include <cstring>

#include "tools/common/sharix.h"
#include "tools/strip/copier.h"
#include "tools/strip/rules.h"
#include "util/basic.h"
#include "vek/vek.h"

#define COPIER_WEAK __attribute__((weak))

COPIER_WEAK bool copy_object_contents(vek *, vek *, const vek_arch_record *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

COPIER_WEAK bool build_note_section_p(vek *, vek_section_record *) { return false; }

// Section rules and name lists: the parts the command line needs to build
// its tables; the rest refuses.

COPIER_WEAK section_rule *section_rule_lookup(const char *name, bool add, uint32_t context) {
  if (!add) return nullptr;
  for (section_rule *r = section_rules; r; r = r->next) {
    if (std::strcmp(r->pattern, name) == 0) {
      r->context |= context;
      return r;
    }
  }
  auto *r = static_cast<section_rule *>(mem_calloc_or_die(1, sizeof(section_rule)));
  r->pattern = name;
  r->context = context;
  r->next = section_rules;
  section_rules = r;
  return r;
}

COPIER_WEAK void note_section_removal(const char *name) {
  section_rule_lookup(name, true, SECTION_CONTEXT_REMOVE);
  copier_options.sections_removed = true;
}

COPIER_WEAK oahash_table *new_name_set() {
  return oahash_create(16, oahash_string_hash, oahash_string_equal, nullptr);
}

COPIER_WEAK uint32_t redefine_entry_hash(const void *record) {
  return oahash_string_hash(static_cast<const symbol_rename *>(record)->old_name);
}

COPIER_WEAK int redefine_entry_equal(const void *a, const void *b) {
  return std::strcmp(static_cast<const symbol_rename *>(a)->old_name,
                     static_cast<const symbol_rename *>(b)->old_name) == 0;
}

COPIER_WEAK void record_symbol_rename(const char *, const char *old_name, const char *new_name) {
  auto *record = static_cast<symbol_rename *>(mem_alloc_or_die(sizeof(symbol_rename)));
  record->old_name = mem_strdup_or_die(old_name);
  record->new_name = mem_strdup_or_die(new_name);
  *oahash_slot(symbol_rename_map, record, OAHASH_INSERT) = record;
  *oahash_slot(rename_target_set, record->new_name, OAHASH_INSERT) = record->new_name;
}

COPIER_WEAK section_file_option *new_name_value_option(const char *argument, section_file_option *list,
                                                       const char *option) {
  const char *eq = std::strchr(argument, '=');
  if (!eq) tool_fatal("bad format for %s", option);
  auto *node = static_cast<section_file_option *>(mem_calloc_or_die(1, sizeof(section_file_option)));
  node->next = list;
  node->name = mem_strndup_or_die(argument, (size_t)(eq - argument));
  node->file_name = eq + 1;
  return node;
}

COPIER_WEAK void read_name_list_file(const char *file_name, oahash_table *, char **buffer) {
  *buffer = nullptr;
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  tool_report_vek_error(file_name);
  copier_options.status = 1;
}

COPIER_WEAK void read_option_file_contents(section_file_option *node) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  tool_die_vek_error(node->file_name);
}

COPIER_WEAK uint32_t parse_section_flag_words(const char *text) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  tool_die_vek_error(text);
}

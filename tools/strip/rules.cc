// Section rules and name lists: the records the section and symbol options
// fill, the lookups the copy makes against them, and the files of names,
// renames and section contents those options read.
//
// Traps: rule patterns and command-line names are borrowed from the argument
// vector, and names read from files point into the file's buffer, which must
// outlive the sets; a lookup without adding treats every pattern as a shell
// wildcard (an exact name matches itself) and a matching '!' pattern wins
// over any other match, whatever the order of the rules.
#include "tools/strip/rules.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/common/sharix.h"
#include "util/basic.h"
#include "util/fnmatch.h"
#include "vek/elf/elf.h"

namespace {

// Option parsing and copying meet here through shared state: the section_rules list, the rename
// map with its set of targets, and sets of names. Adding calls refuse contradictory requests
// through tool_fatal as they arrive, and lookups then ask about one section or symbol name at a
// time. Patterns go through util::fnmatch, where 0 means a match. Files are read whole, either cut
// in place into names or kept as raw section bytes. Flag words are first turned into bits, which a
// second step then fits to the output format.
bool rules_pattern_matches(const char *pattern, const char *name) {
  return util::fnmatch(pattern, name, 0) == 0;
}

// The section flag words in the order a prefix is tried against them.
struct rules_flag_word {
  const char *word;
  uint32_t flag;
};

// An abbreviation takes the first row it is a prefix of, so the row order settles ambiguous ones:
// "r" gives readonly, "ro" gives rom, "l" gives load and "la" gives large. Moving a row changes
// what an abbreviated option means.
constexpr rules_flag_word rules_flag_words[] = {
    {"alloc", VEK_SECF_ALLOC},        {"load", VEK_SECF_LOAD},          {"noload", VEK_SECF_NEVER_LOAD},
    {"readonly", VEK_SECF_READONLY},  {"debug", VEK_SECF_DEBUGGING},    {"code", VEK_SECF_CODE},
    {"data", VEK_SECF_DATA},          {"rom", VEK_SECF_ROM},            {"exclude", VEK_SECF_EXCLUDE},
    {"share", VEK_SECF_TARGET_27},    {"contents", VEK_SECF_CONTENTS},  {"merge", VEK_SECF_MERGE},
    {"strings", VEK_SECF_STRINGS},    {"large", VEK_SECF_TARGET_28},
};
// A new word needs this count raised, and also a place in the list that parse_section_flag_words
// prints when it refuses a word.
static_assert(sizeof rules_flag_words / sizeof rules_flag_words[0] == 14);

// Case-blind comparison of the LENGTH bytes of WORD with the start of
// CANDIDATE; a word longer than the candidate never matches.
bool rules_word_prefix(const char *word, size_t length, const char *candidate) {
  // The candidate may go on after LENGTH bytes, which is what lets "deb" stand for "debug"; the
  // NUL test keeps the loop from running past a shorter candidate.
  for (size_t i = 0; i < length; ++i) {
    if (candidate[i] == '\0') return false;
    if (util_tolower((unsigned char)word[i]) != util_tolower((unsigned char)candidate[i])) return false;
  }
  return true;
}

bool rules_is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

section_rule *section_rule_lookup(const char *name, bool add, uint32_t context) {
  if (add) {
    // Contradictions inside a single request are caught before the list is touched; those against
    // earlier requests are caught in the loop below.
    constexpr uint32_t vma_bits = SECTION_CONTEXT_SET_VMA | SECTION_CONTEXT_ALTER_VMA;
    constexpr uint32_t lma_bits = SECTION_CONTEXT_SET_LMA | SECTION_CONTEXT_ALTER_LMA;
    if ((context & vma_bits) == vma_bits) tool_fatal("error: %s both sets and alters VMA", name);
    if ((context & lma_bits) == lma_bits) tool_fatal("error: %s both sets and alters LMA", name);
    for (section_rule *rule = section_rules; rule; rule = rule->next) {
      // Patterns are compared as plain text here, so "*.text" and ".text" stay two rules and no
      // conflict between them is noticed.
      if (std::strcmp(rule->pattern, name) != 0) continue;
      if (((context & SECTION_CONTEXT_REMOVE) && (rule->context & SECTION_CONTEXT_COPY)) ||
          ((context & SECTION_CONTEXT_COPY) && (rule->context & SECTION_CONTEXT_REMOVE)))
        tool_fatal("error: %s both copied and removed", rule->pattern);
      if (((context & SECTION_CONTEXT_SET_VMA) && (rule->context & SECTION_CONTEXT_ALTER_VMA)) ||
          ((context & SECTION_CONTEXT_ALTER_VMA) && (rule->context & SECTION_CONTEXT_SET_VMA)))
        tool_fatal("error: %s both sets and alters VMA", rule->pattern);
      if (((context & SECTION_CONTEXT_SET_LMA) && (rule->context & SECTION_CONTEXT_ALTER_LMA)) ||
          ((context & SECTION_CONTEXT_ALTER_LMA) && (rule->context & SECTION_CONTEXT_SET_LMA)))
        tool_fatal("error: %s both sets and alters LMA", rule->pattern);
      // Treatments accumulate in one rule per pattern, so repeating an option with the same
      // pattern adds no second node.
      rule->context |= context;
      return rule;
    }
    auto *rule = static_cast<section_rule *>(mem_calloc_or_die(1, sizeof(section_rule)));
    // Adding at the front means that the latest of several matching plain patterns is the one a
    // later lookup returns.
    rule->next = section_rules;
    rule->pattern = name;
    rule->context = context;
    section_rules = rule;
    return rule;
  }

  section_rule *match = nullptr;
  // The scan cannot stop at the first plain match, because a '!' pattern further down may still
  // cancel it.
  for (section_rule *rule = section_rules; rule; rule = rule->next) {
    if (!(rule->context & context)) continue;
    if (rule->pattern[0] == '!') {
      if (rules_pattern_matches(rule->pattern + 1, name)) {
        // The cancelling rule gets the mark; a plain rule matched earlier in the same scan stays
        // unmarked, since its treatment is not applied.
        rule->used = true;
        return nullptr;
      }
    } else if (!match && rules_pattern_matches(rule->pattern, name)) {
      match = rule;
    }
  }
  if (match) match->used = true;
  return match;
}

void note_section_removal(const char *name) {
  section_rule_lookup(name, true, SECTION_CONTEXT_REMOVE);
  // Both ".rel.text" and ".rela.text" lead to a rule for ".text". The target points into NAME
  // itself, so it lives as long as that does, and a bare ".rel" or ".rela" leaves it empty and
  // adds nothing more.
  if (std::strncmp(name, ".rel", 4) == 0) {
    const char *target = name[4] == 'a' ? name + 5 : name + 4;
    if (*target) section_rule_lookup(target, true, SECTION_CONTEXT_REMOVE_RELOCS);
  }
  copier_options.sections_removed = true;
}

oahash_table *new_name_set() { return oahash_create(16, oahash_string_hash, oahash_string_equal, nullptr); }

// Returning 0 ends the walk and 1 continues it. Slots come in table order, so a '!' match has to
// overwrite a found flag that an earlier slot may have set.
int match_name_pattern(void **slot, void *arg) {
  auto *matcher = static_cast<name_pattern_matcher *>(arg);
  const char *pattern = static_cast<const char *>(*slot);
  if (pattern[0] == '!') {
    if (rules_pattern_matches(pattern + 1, matcher->name)) {
      matcher->found = false;
      return 0;
    }
  } else if (rules_pattern_matches(pattern, matcher->name)) {
    matcher->found = true;
  }
  return 1;
}

bool name_set_not_empty(const oahash_table *set) { return set && oahash_count(set) != 0; }

bool name_set_contains(oahash_table *set, const char *name) {
  if (!name_set_not_empty(set) || !name) return false;
  // Without the wildcard option the lookup is by exact text, so a leading '!' or a '*' in a listed
  // name has no special meaning.
  if (!copier_options.wildcard) return oahash_find(set, name) != nullptr;
  name_pattern_matcher matcher{name, false};
  oahash_walk(set, match_name_pattern, &matcher);
  return matcher.found;
}

void read_name_list_file(const char *file_name, oahash_table *set, char **buffer) {
  // A file that fails the size check (already reported) is not read: its
  // size says nothing about the buffer it would need.
  int64_t size = tool_checked_file_size(file_name);
  if (size <= 0) {
    copier_options.status = 1;
    return;
  }
  // The two extra bytes hold the newline and the NUL stored after the text.
  char *text = static_cast<char *>(mem_alloc_or_die((size_t)size + 2));
  FILE *stream = std::fopen(file_name, "r");
  if (!stream) tool_fatal("cannot open '%s': %s", file_name, std::strerror(errno));
  size_t got = std::fread(text, 1, (size_t)size, stream);
  if (got == 0 || std::ferror(stream)) tool_fatal("%s: fread failed", file_name);
  std::fclose(stream);
  // The added newline ends a last line that has none of its own; after a file that does end in one
  // it only makes an empty line, which enters no name.
  text[got] = '\n';
  text[got + 1] = '\0';

  char *const end = text + got + 1;  // just past the final newline
  int line_number = 1;
  for (char *line = text; line < end; ++line_number) {
    char *stop = line;
    while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
    char *next = stop + 1;
    // A two-character line ending counts once, which keeps the line numbers in the warnings right.
    if (stop + 1 < end && ((stop[0] == '\n' && stop[1] == '\r') || (stop[0] == '\r' && stop[1] == '\n')))
      next = stop + 2;
    *stop = '\0';
    // The NUL just stored at the line's end confines this search to the current line.
    if (char *comment = std::strchr(line, '#')) *comment = '\0';

    char *name = line;
    while (rules_is_blank(*name)) ++name;
    char *after = name;
    while (*after && !rules_is_blank(*after)) ++after;
    if (*after) {
      *after = '\0';
      char *rest = after + 1;
      while (rules_is_blank(*rest)) ++rest;
      // A line "foo bar" still enters foo; only the rest is dropped with a warning.
      if (*rest) tool_warning("%s:%d: Ignoring rubbish found on this line", file_name, line_number);
    }
    if (*name) {
      void **slot = oahash_slot(set, name, OAHASH_INSERT);
      // For a repeated name the slot is already filled, and the first pointer stays.
      if (slot && !*slot) *slot = name;
    }
    line = next;
  }
  *buffer = text;
}

// Only the old name takes part in hashing and equality, so a second rename of the same symbol
// lands on the first one's slot whatever its new name is.
uint32_t redefine_entry_hash(const void *record) {
  return oahash_string_hash(static_cast<const symbol_rename *>(record)->old_name);
}

int redefine_entry_equal(const void *a, const void *b) {
  return std::strcmp(static_cast<const symbol_rename *>(a)->old_name,
                     static_cast<const symbol_rename *>(b)->old_name) == 0;
}

void record_symbol_rename(const char *context, const char *old_name, const char *new_name) {
  if (!symbol_rename_map) symbol_rename_map = oahash_create(16, redefine_entry_hash, redefine_entry_equal, nullptr);
  if (!rename_target_set) rename_target_set = new_name_set();
  auto *record = static_cast<symbol_rename *>(mem_alloc_or_die(sizeof(symbol_rename)));
  record->old_name = mem_strdup_or_die(old_name);
  record->new_name = mem_strdup_or_die(new_name);
  // This slot is held open while the next insertion goes to the other table, so it is not moved by
  // it. Both are filled only after both checks pass.
  void **slot = oahash_slot(symbol_rename_map, record, OAHASH_INSERT);
  if (*slot) tool_fatal("%s: Multiple redefinition of symbol \"%s\"", context, old_name);
  // Two symbols may not end up with one name: after a=b, a request c=b stops here.
  void **target = oahash_slot(rename_target_set, record->new_name, OAHASH_INSERT);
  if (*target) tool_fatal("%s: Symbol \"%s\" is target of more than one redefinition", context, new_name);
  *slot = record;
  *target = record->new_name;
}

section_file_option *new_name_value_option(const char *argument, section_file_option *list, const char *option) {
  // The first '=' splits the argument, so "x=a=b" names section x and file "a=b". The name is
  // copied, while the file name stays a pointer into ARGUMENT.
  const char *equals = std::strchr(argument, '=');
  if (!equals) tool_fatal("bad format for %s", option);
  auto *node = static_cast<section_file_option *>(mem_calloc_or_die(1, sizeof(section_file_option)));
  node->next = list;
  node->name = mem_strndup_or_die(argument, (size_t)(equals - argument));
  node->file_name = equals + 1;
  return node;
}

void read_option_file_contents(section_file_option *node) {
  FILE *stream = std::fopen(node->file_name, "r");
  if (!stream) tool_fatal("cannot open: %s: %s", node->file_name, std::strerror(errno));
  size_t capacity = 4096, used = 0;
  auto *data = static_cast<uint8_t *>(mem_alloc_or_die(capacity));
  for (;;) {
    size_t got = std::fread(data + used, 1, capacity - used, stream);
    used += got;
    // A short read means end of file or an error, told apart after the loop. A file of exactly
    // 4096 bytes fills the first buffer, so it is doubled and a read of 0 bytes ends the loop.
    if (used < capacity) break;
    capacity *= 2;
    data = static_cast<uint8_t *>(mem_realloc_or_die(data, capacity));
  }
  if (std::ferror(stream)) tool_fatal("%s: fread failed", node->file_name);
  std::fclose(stream);
  // An empty file gives a non-null buffer with size 0.
  node->contents = data;
  node->size = used;
}

uint32_t parse_section_flag_words(const char *text) {
  uint32_t flags = 0;
  for (const char *word = text;;) {
    const char *comma = std::strchr(word, ',');
    size_t length = comma ? (size_t)(comma - word) : std::strlen(word);
    bool known = false;
    for (const rules_flag_word &row : rules_flag_words) {
      if (rules_word_prefix(word, length, row.word)) {
        flags |= row.flag;
        known = true;
        break;
      }
    }
    if (!known) {
      // The word is still followed by the rest of the list, so it needs a terminated copy to be
      // printed.
      char *copy = mem_strndup_or_die(word, length);
      tool_warning("unrecognized section flag `%s'", copy);
      std::free(copy);
      tool_fatal("supported flags: %s",
                 "alloc, load, noload, readonly, debug, code, data, rom, exclude, contents, merge, strings, (COFF "
                 "specific) share, (ELF x86-64 specific) large");
    }
    if (!comma) break;
    word = comma + 1;
  }
  return flags;
}

uint32_t filter_section_flags_for_output(uint32_t flags, vek *output, const char *section_name) {
  const vek_flavour_kind family = output->target->format_family;
  if ((flags & VEK_SECF_TARGET_27) && family != VEK_FLAVOUR_COFF) {
    tool_warning("%s[%s]: Note - dropping 'share' flag as output format is not COFF", output->file_name,
                 section_name);
    flags &= ~(uint32_t)VEK_SECF_TARGET_27;
  }
  // The format is tested first because the backend lookup applies to ELF outputs only. For other
  // formats the flag passes through unchanged.
  if ((flags & VEK_SECF_TARGET_28) && family == VEK_FLAVOUR_ELF &&
      elf_backend_of(output)->machine_number != EM_X86_64)
    tool_fatal("%s[%s]: 'large' flag is ELF x86-64 specific", output->file_name, section_name);
  return flags;
}

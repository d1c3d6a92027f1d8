// Section and symbol filtering: which input sections the options drop,
// which section contents are copied, and the output symbol table built from
// the input one (renamed, prefixed, localized, globalized, weakened, with
// the symbols of --add-symbol inserted).
//
// Traps: a symbol that a relocation names cannot be stripped, and asking for
// it fails the whole object; a section group lives as long as one member
// does, and its member chain is circular (bounded here by the section count
// so that a damaged chain cannot loop); names made here live in the output
// handle's pool, as long as the output symbols that carry them.
#include "tools/strip/filter.h"

#include <cstdlib>
#include <cstring>

#include "tools/common/sharix.h"
#include "tools/strip/rules.h"
#include "util/basic.h"
#include "vek/coff/coff-section.h"
#include "vek/elf/elf.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

bool filter_update_names(const char *name) {
  for (section_file_option *node = update_section_list; node; node = node->next)
    if (std::strcmp(node->name, name) == 0) return true;
  return false;
}

bool filter_starts_with(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A pool copy of the concatenation of up to three texts.
const char *filter_join(vek *output, const char *a, const char *b, const char *c) {
  size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
  auto *text = static_cast<char *>(tool_vek_alloc_or_die(output, la + lb + lc + 1));
  std::memcpy(text, a, la);
  std::memcpy(text + la, b, lb);
  std::memcpy(text + la + lb, c, lc + 1);
  return text;
}

// Hidden or internal visibility of an ELF symbol read from a file.
bool filter_elf_hidden(vek_symbol_record *symbol) {
  if (symbol->flags & VEK_SYM_SYNTHETIC) return false;
  vek *owner = symbol->owner;
  if (!owner || !owner->target || owner->target->format_family != VEK_FLAVOUR_ELF || !owner->format_data ||
      owner->format == VEK_FORMAT_ARCHIVE)
    return false;
  // The gABI's visibilities: 1 internal, 2 hidden.
  uint8_t visibility = reinterpret_cast<elf_symbol_rec *>(symbol)->internal.st_other & 3;
  return visibility == 1 || visibility == 2;
}

}  // namespace

bool section_name_is_dwo(const vek_section_record *section) {
  if (!section || !section->name) return false;
  size_t length = std::strlen(section->name);
  return length > 4 && std::strcmp(section->name + length - 4, ".dwo") == 0;
}

bool strip_section_by_options(vek_section_record *section) {
  const char *name = section->name ? section->name : "";
  if (section_rule_lookup(name, false, SECTION_CONTEXT_KEEP)) return false;

  if (copier_options.sections_removed || copier_options.sections_copied) {
    section_rule *remove = section_rule_lookup(name, false, SECTION_CONTEXT_REMOVE);
    section_rule *copy = section_rule_lookup(name, false, SECTION_CONTEXT_COPY);
    if (remove && copy) tool_fatal("error: section %s matches both remove and copy options", name);
    if (remove) {
      if (filter_update_names(name)) tool_fatal("error: section %s matches both update and remove options", name);
      return true;
    }
    if (copier_options.sections_copied && !copy) return true;
  }

  if (copier_options.strip_section_headers && !(section->flags & VEK_SECF_ALLOC)) return true;

  const strip_symbols_mode mode = copier_options.strip_mode;
  if (section->flags & VEK_SECF_DEBUGGING) {
    if ((mode == SYMS_DROP_DEBUG || mode == SYMS_DROP_UNNEEDED || mode == SYMS_DROP_ALL ||
         copier_options.locals == LOCALS_DROP_ALL || copier_options.convert_debugging) &&
        std::strcmp(name, ".gnu_debugaltlink") != 0 && std::strcmp(name, ".gnu_debuglink") != 0 &&
        std::strcmp(name, ".reloc") != 0)
      return true;
    if (mode == SYMS_DROP_DWO) return section_name_is_dwo(section);
    if (mode == SYMS_ONLY_DEBUG) return false;
  }

  if (mode == SYMS_ONLY_DWO) return !section_name_is_dwo(section);
  return false;
}

bool strip_section_p(vek_section_record *section) {
  if (strip_section_by_options(section)) return true;
  if (!(section->flags & VEK_SECF_GROUP)) return false;

  vek_symbol_record *signature = vek_group_section_signature(section, copier_input_symbols);
  if (!signature) return true;
  if (copier_options.strip_mode == SYMS_DROP_ALL && !name_set_contains(keep_symbol_set, signature->name))
    return true;
  if (name_set_contains(strip_symbol_set, signature->name)) return true;

  vek_elf_section_rec *group = elf_section_data(section);
  vek_section_record *first = group ? group->next_in_group : nullptr;
  uint32_t limit = section->owner ? section->owner->num_sections : 0;
  vek_section_record *member = first;
  for (uint32_t steps = 0; member && steps <= limit; ++steps) {
    if (!strip_section_by_options(member)) return false;
    vek_elf_section_rec *data = elf_section_data(member);
    member = data ? data->next_in_group : nullptr;
    if (member == first) break;
  }
  return true;
}

bool build_note_section_p(vek *file, vek_section_record *section) {
  if (!copier_options.merge_notes || !file || !file->target || file->target->format_family != VEK_FLAVOUR_ELF)
    return false;
  const elf_shdr_rec *header = elf_section_header(section);
  uint32_t type = header && header->sh_type ? header->sh_type : section->elf_type;
  return type == SHT_NOTE && section->name && filter_starts_with(section->name, ".gnu.build.attributes");
}

bool section_copy_skipped(vek *input, vek_section_record *section, bool notes_merged) {
  if (copier_options.status != 0 || copier_options.extract_symbol) return true;
  if (strip_section_p(section)) return true;
  if (section->name && filter_update_names(section->name)) return true;
  if (notes_merged && build_note_section_p(input, section)) return true;
  return (section->flags & VEK_SECF_GROUP) || section->size == 0 || !section->out_section;
}

vek_symbol_record *make_added_symbol(added_symbol *entry, vek *output) {
  vek_symbol_record *symbol = output->target->new_symbol(output);
  if (!symbol) tool_die_vek_error(nullptr);
  symbol->name = entry->name;
  symbol->value = (uint64_t)entry->value;
  symbol->flags = entry->flags;
  if (entry->section) {
    symbol->section = vek_lookup_section(output, entry->section);
    if (!symbol->section) tool_fatal("Section %s not found", entry->section);
  } else {
    symbol->section = &vek_absolute_section;
  }
  return symbol;
}

namespace {

// What the symbol filter needs of one object, worked out once.
struct filter_context {
  vek *input;
  vek *output;
  bool relocatable;        // neither executable nor dynamic
  bool renaming;           // symbol or section renames were given
  char input_char;         // the formats' leading characters (0: none)
  char output_char;
  bool keep_globals_only;  // -G names the globals that stay global
};

// One input symbol on its way through the filter.
struct filter_symbol {
  vek_symbol_record *symbol;
  const char *name;
  uint32_t flags;
  vek_section_record *section;
  bool undefined;
  bool common;
  bool named_in_reloc = false;  // a relocation needs it
};

// An --add-symbol entry placed before this symbol's (input) name goes in
// first. Such entries lead the list; a placed one is marked so that it is
// placed once, and a name never met is refused once every symbol was
// seen.
void filter_place_added_before(const char *name, vek *output, vek_symbol_record **output_symbols, int64_t *dest) {
  int steps = 0;
  for (added_symbol *entry = added_symbol_list; entry && entry->before && steps < added_symbol_count;
       entry = entry->next, ++steps) {
    if (entry->before == added_symbol_placed || std::strcmp(entry->before, name) != 0) continue;
    std::free(const_cast<char *>(entry->before));
    entry->before = added_symbol_placed;
    output_symbols[(*dest)++] = make_added_symbol(entry, output);
    return;
  }
}

// The output name: renamed (--redefine-sym, or a section symbol of a
// renamed section), its leading character changed to the output format's
// or removed, and prefixed. Renaming an LTO object's symbols is refused:
// its symbol table does not name the code the compiler will emit.
const char *filter_output_name(const filter_context &c, const filter_symbol &fs) {
  const copier_option_state &o = copier_options;
  const char *name = fs.name;
  if (c.renaming) {
    if (std::strcmp(name, "__gnu_lto_slim") == 0 || std::strcmp(name, "___gnu_lto_slim") == 0)
      tool_fatal("redefining symbols does not work on LTO-compiled object files");
    symbol_rename key{const_cast<char *>(name), nullptr};
    auto *found = symbol_rename_map ? static_cast<symbol_rename *>(oahash_find(symbol_rename_map, &key)) : nullptr;
    if (found) {
      name = found->new_name;
    } else if (fs.flags & VEK_SYM_SECTION) {
      for (section_rename_entry *entry = section_rename_list; entry; entry = entry->next)
        if (std::strcmp(entry->old_name, name) == 0) {
          name = entry->new_name;
          break;
        }
    }
  }

  bool prefixed = false;
  if (o.change_leading_char && c.output_char) {
    if (!c.input_char || name[0] == c.input_char) {
      const char lead[2] = {c.output_char, '\0'};
      name = filter_join(c.output, lead, o.prefix_symbols ? o.prefix_symbols : "", c.input_char ? name + 1 : name);
      prefixed = true;
    }
  } else if (o.change_leading_char && c.input_char && name[0] == c.input_char) {
    ++name;
  } else if (o.remove_leading_char && c.input_char && name[0] == c.input_char &&
             ((fs.flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK)) || fs.undefined || fs.common)) {
    ++name;
  }

  if (o.prefix_symbols && !prefixed) name = filter_join(c.output, o.prefix_symbols, name, "");
  return name;
}

// Whether the symbol stays by its kind and the strip mode, first rule
// first: nothing with every symbol stripped; what relocations need (noted,
// as naming such a symbol for stripping is an error); a relocatable
// file's globals and commons, which other objects link against; symbols
// of the indirect section, which stand for another symbol; other globals, undefined and common symbols unless only the
// needed ones stay; debugging symbols unless those go; a COFF COMDAT
// section's symbols, which name the section; then the locals, as -x and
// -X decide.
bool filter_keeps_by_kind(const filter_context &c, filter_symbol &fs) {
  const copier_option_state &o = copier_options;
  const uint32_t flags = fs.flags;
  vek_section_record *section = fs.section;
  vek *input = c.input;
  if (o.strip_mode == SYMS_DROP_ALL) return false;
  if ((flags & VEK_SYM_KEEP) ||
      ((flags & VEK_SYM_SECTION) && section && section->symbol && (section->symbol->flags & VEK_SYM_KEEP))) {
    fs.named_in_reloc = true;
    return true;
  }
  if (c.relocatable && ((flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK)) || fs.common)) return true;
  if (vek_symbol_class_char(fs.symbol) == 'I') return true;
  if ((flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK)) || fs.undefined || fs.common)
    return o.strip_mode != SYMS_DROP_UNNEEDED;
  if (flags & VEK_SYM_DEBUGGING)
    return !(o.strip_mode == SYMS_DROP_DEBUG || o.strip_mode == SYMS_DROP_UNNEEDED || o.convert_debugging);
  if (section && section->owner == input &&
      (input->target->format_family == VEK_FLAVOUR_COFF || input->target->format_family == VEK_FLAVOUR_XCOFF) &&
      coff_section_comdat_name(section->format_data))
    return true;
  if (o.strip_mode == SYMS_DROP_UNNEEDED || o.locals == LOCALS_DROP_ALL) return false;
  if (o.locals == LOCALS_DROP_COMPILER) return !vek_symbol_is_local_label(input, fs.symbol);
  return true;
}

// The name lists then have their say: -N drops a symbol (refused, and the
// object fails, for one a relocation needs), --strip-unneeded-symbol drops
// one nothing needs, and --keep-file-symbols and -K bring a dropped one
// back. False when the object fails.
bool filter_keeps_by_name(const filter_symbol &fs, bool *keep) {
  const char *name = fs.name;
  if (*keep && name_set_contains(strip_symbol_set, name)) {
    if (fs.named_in_reloc) {
      tool_warning("not stripping symbol `%s' because it is named in a relocation", name);
      return false;
    }
    *keep = false;
  }
  if (*keep && !(fs.flags & VEK_SYM_KEEP) && name_set_contains(strip_unneeded_symbol_set, name)) *keep = false;
  if (!*keep &&
      ((copier_options.keep_file_symbols && (fs.flags & VEK_SYM_FILE)) || name_set_contains(keep_symbol_set, name)))
    *keep = true;
  return true;
}

// The new binding of a defined symbol: -L, -G and --localize-hidden make
// globals local, --globalize-symbol makes locals (not file symbols)
// global; then --weaken and -W make globals, unique and undefined symbols
// weak, unless they were just made local.
uint32_t filter_binding(const filter_context &c, const filter_symbol &fs) {
  const copier_option_state &o = copier_options;
  const char *name = fs.name;
  uint32_t flags = fs.flags;
  bool localized = false;
  if (!fs.undefined) {
    if ((flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK)) &&
        (name_set_contains(localize_symbol_set, name) ||
         (c.keep_globals_only && !name_set_contains(keep_global_symbol_set, name)) ||
         (o.localize_hidden && filter_elf_hidden(fs.symbol)))) {
      flags = (flags & ~(uint32_t)(VEK_SYM_GLOBAL | VEK_SYM_WEAK)) | VEK_SYM_LOCAL;
      localized = true;
    }
    if (!localized && (flags & VEK_SYM_LOCAL) && !(flags & VEK_SYM_FILE) &&
        name_set_contains(globalize_symbol_set, name))
      flags = (flags & ~(uint32_t)VEK_SYM_LOCAL) | VEK_SYM_GLOBAL;
  }
  if (!localized && ((flags & (VEK_SYM_GLOBAL | VEK_SYM_UNIQUE)) || fs.undefined) &&
      (o.weaken_all || name_set_contains(weaken_symbol_set, name)))
    flags = (flags & ~(uint32_t)(VEK_SYM_GLOBAL | VEK_SYM_UNIQUE)) | VEK_SYM_WEAK;
  return flags;
}

}  // namespace

bool select_output_symbols(vek *input, vek *output, vek_symbol_record **output_symbols,
                           vek_symbol_record **input_symbols, int64_t *count) {
  const filter_context c{input,
                         output,
                         !(input->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)),
                         name_set_not_empty(symbol_rename_map) || section_rename_list,
                         input->target->leading_char,
                         output->target->leading_char,
                         name_set_not_empty(keep_global_symbol_set)};
  const int64_t total = *count;
  int64_t dest = 0;

  for (int64_t i = 0; i < total; ++i) {
    vek_symbol_record *symbol = input_symbols[i];
    filter_symbol fs{symbol,
                     symbol->name ? symbol->name : "",
                     symbol->flags,
                     symbol->section,
                     vek_is_undefined_section(symbol->section),
                     vek_is_common_section(symbol->section)};
    filter_place_added_before(fs.name, output, output_symbols, &dest);
    fs.name = filter_output_name(c, fs);
    symbol->name = fs.name;
    bool keep = filter_keeps_by_kind(c, fs);
    if (!filter_keeps_by_name(fs, &keep)) return false;
    if (!keep) continue;
    // Symbols of dropped sections go with them.
    if (fs.section && fs.section->owner == input && strip_section_p(fs.section)) continue;
    symbol->flags = filter_binding(c, fs);
    output_symbols[dest++] = symbol;
  }

  for (added_symbol *entry = added_symbol_list; entry; entry = entry->next) {
    if (!entry->before)
      output_symbols[dest++] = make_added_symbol(entry, output);
    else if (entry->before != added_symbol_placed)
      tool_fatal("'before=%s' not found", entry->before);
  }
  output_symbols[dest] = nullptr;
  *count = dest;
  return true;
}

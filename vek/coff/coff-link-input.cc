// Linking one COFF input file into the output: its symbols (stripped,
// merged debugging type tags, renumbered), their auxiliary entries, its
// line numbers, its embedded linker directives and the relocated contents
// of its sections (Microsoft "PE Format", "COFF Symbol Table", "COFF Line
// Numbers" and ".drectve").
//
// Traps: every symbol index an input names (relocations, line entries,
// auxiliary tag and end indexes) is checked against the input's table; a
// string-table offset beyond the table gives the corrupt-name marker; the
// directive scan never leaves the section and parses its numbers with
// overflow checks; globals are written by the final link from the link
// table, except functions, which keep their place among the locals.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/reader.h"
#include "vek/coff/coff-link.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

constexpr const char k_cofflink[] = "cofflink";

struct coff_debug_merge_element {
  coff_debug_merge_element *next;
  const char *name;
  uint16_t type;
  int64_t tag_index;
};

struct coff_debug_merge_type {
  coff_debug_merge_type *next;
  uint8_t storage_class;
  int64_t index;
  coff_debug_merge_element *elements;
};

struct coff_debug_merge_entry {
  vek_strhash_entry root;
  coff_debug_merge_type *types;
};

bool coff_input_write_at(vek *output, uint64_t position, const void *data, uint64_t count) {
  return position <= INT64_MAX && vek_io_seek(output, static_cast<int64_t>(position), SEEK_SET) == 0 &&
         vek_io_write(data, count, output) == static_cast<int64_t>(count);
}

// The name of raw symbol SYM of INPUT (inline bytes copied into BUFFER).
const char *coff_input_symbol_name(vek *input, const coff_internal_symbol &sym, char buffer[9]) {
  if (coff_name_is_inline(sym.name) || sym.name.table.offset == 0) {
    std::memcpy(buffer, sym.name.inline_name, 8);
    buffer[8] = 0;
    return buffer;
  }
  const char *strings = coff_read_string_table(input);
  if (!strings) return nullptr;
  if (sym.name.table.offset >= coff_data(input)->string_table_size) return vek_corrupt_symbol_name;
  return strings + sym.name.table.offset;
}

bool coff_keeps_value(uint8_t storage_class) {
  switch (storage_class) {
    case 1:
    case 4:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 102:
      return true;
    default:
      return false;
  }
}

bool coff_is_debugging_class(uint8_t storage_class) {
  switch (storage_class) {
    case 1:
    case 4:
    case 8:
    case 9:
    case 11:
    case 16:
    case 17:
    case 18:
    case 102:
      return true;
    default:
      return false;
  }
}

// An unsigned number of a directive: decimal, 0x hexadecimal or 0 octal,
// read from [*p, end); false when there is no digit or it overflows.
bool coff_directive_number(const char **p, const char *end, uint64_t *out) {
  const char *s = *p;
  unsigned base = 10;
  if (s < end && *s == '0') {
    base = 8;
    if (end - s >= 2 && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      s += 2;
    }
  }
  uint64_t v = 0;
  const char *start = s;
  for (; s < end; ++s) {
    unsigned d;
    const char c = *s;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    if (d >= base) break;
    if (__builtin_mul_overflow(v, base, &v) || __builtin_add_overflow(v, d, &v)) return false;
  }
  // A lone "0" is the number 0 in octal.
  if (s == start && !(base == 8 && start > *p)) return false;
  *p = s;
  *out = v;
  return true;
}

}  // namespace

bool _vek_coff_apply_directives(vek *output, vek *input) {
  vek_section_record *section = vek_lookup_section(input, ".drectve");
  if (!section || section->size == 0) return true;
  unsigned char *copy = nullptr;
  if (!vek_malloc_and_get_section(input, section, &copy)) return false;
  const char *const begin = reinterpret_cast<const char *>(copy);
  const char *const end = begin + section->size;
  const bool pe = coff_data(output)->is_pe;
  auto word_end = [&](const char *p) {
    while (p < end && *p != ' ' && *p != 0) ++p;
    return p;
  };
  auto skip_spaces = [&](const char *p) {
    while (p < end && *p == ' ') ++p;
    return p;
  };
  auto is = [&](const char *p, const char *q, const char *text) {
    const size_t n = std::strlen(text);
    return static_cast<size_t>(q - p) == n && std::memcmp(p, text, n) == 0;
  };
  const char *p = begin;
  while (p < end) {
    if (*p != '-') {
      ++p;
      continue;
    }
    const char *name_end = word_end(p);
    if (is(p, name_end, "-attr")) {
      const char *sname = skip_spaces(name_end);
      const char *sname_end = word_end(sname);
      const char *flags = skip_spaces(sname_end);
      bool writable = false, executable = false;
      const char *f = flags;
      for (; f < end; ++f) {
        if (*f == 'R' || *f == 'S') continue;
        if (*f == 'W') {
          writable = true;
          continue;
        }
        if (*f == 'X') {
          executable = true;
          continue;
        }
        break;
      }
      const std::string target(sname, sname_end);
      if (vek_section_record *s = vek_lookup_section(input, target.c_str())) {
        if (executable) s->flags |= VEK_SECF_CODE;
        if (!writable) s->flags |= VEK_SECF_READONLY;
      }
      p = f > sname_end ? f : sname_end;
    } else if (is(p, name_end, "-heap") || is(p, name_end, "-stack")) {
      const bool heap = name_end - p == 5;
      const char *n = skip_spaces(name_end);
      uint64_t reserve = 0, commit = 0;
      bool have_commit = false;
      bool ok = coff_directive_number(&n, end, &reserve);
      if (ok && n < end && *n == ',') {
        ++n;
        have_commit = coff_directive_number(&n, end, &commit);
      }
      if (ok && pe) {
        pe_internal_image_header &h = pe_data(output)->optional_header;
        (heap ? h.size_of_heap_reserve : h.size_of_stack_reserve) = reserve;
        if (have_commit) (heap ? h.size_of_heap_commit : h.size_of_stack_commit) = commit;
      }
      p = n > name_end ? n : name_end;
    } else {
      // "-aligncomm:" and directives this linker does not know.
      p = name_end > p ? name_end : p + 1;
    }
  }
  std::free(copy);
  return true;
}

namespace {

// What the steps of linking one input share: the input and output, their
// hooks, the input's symbols and the scratch buffers they are renumbered
// in.
struct coff_input_run {
  coff_final_link_state *st;
  vek *output;
  vek *input;
  vek_link_params *info;
  coff_object_data *in;
  coff_object_data *out;
  const coff_target_hooks *ih;
  const coff_target_hooks *oh;
  bool relocatable;
  // The output index of this input's first symbol.
  uint64_t base_index;
  // Names are copied into the output string table (the inputs do not stay
  // in memory) and shared (the output is not plain).
  bool copy;
  bool share;
  uint64_t count = 0;  // the input's symbol-table entries, auxiliary ones included
  uint64_t isize = 0, osize = 0;
  coff_link_sym **entries = nullptr;
  // The displacement of a PE image input moved to another base.
  int64_t rebase = 0;
  // Per input entry: its decoded symbol, its section, its output index (-1:
  // not written, or needed by a relocation before the first pass).
  coff_internal_symbol *isyms;
  vek_section_record **secs;
  int64_t *indexes;
  // This input's output symbols, written to the file at the end.
  unsigned char *outbuf;
  uint64_t output_index;

  coff_input_run(coff_final_link_state *state, vek *file)
      : st(state), output(state->output), input(file), info(state->info), in(coff_data(file)),
        out(coff_data(state->output)), ih(coff_hooks_of(file)), oh(coff_hooks_of(state->output)),
        relocatable(state->info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE), base_index(out->raw_entry_count),
        copy(!state->info->keep_inputs_in_memory), share(!state->info->plain_format_output),
        isyms(state->internal_symbols), secs(state->sections), indexes(state->symbol_indexes),
        outbuf(state->output_symbols), output_index(base_index) {}
  unsigned char *out_slot(uint64_t index) const { return outbuf + (index - base_index) * osize; }
  const unsigned char *raw(uint64_t index) const { return in->raw_symbols + index * isize; }
};

// Where a section's relocations are read to: in a relocatable output,
// straight into its output section's record at the section's place there.
coff_internal_reloc *coff_input_reloc_target(const coff_input_run &r, vek_section_record *s) {
  vek_section_record *o = s->out_section;
  coff_final_link_state *st = r.st;
  if (r.relocatable && st->section_relocs && o->target_index >= 0 && st->section_relocs[o->target_index].relocs)
    return st->section_relocs[o->target_index].relocs + o->reloc_total;
  return st->internal_relocs;
}

// A section of the input that reaches the output.
bool coff_input_linked(const vek_section_record *s) {
  return (s->state & VEK_SECST_LINKER_MARK) && s->out_section && !vek_is_absolute_section(s->out_section);
}

// Rewrites a symbol or auxiliary entry already written at output INDEX:
// in this input's buffer, or in the file for an earlier input's.
bool coff_input_rewrite_entry(coff_input_run &r, int64_t index, coff_internal_symbol *sym,
                              const coff_internal_aux *aux) {
  const uint64_t at = static_cast<uint64_t>(index);
  if (at >= r.base_index) {
    if (sym)
      r.oh->symbol_out(r.output, sym, r.out_slot(at));
    else
      r.oh->aux_entry_out(r.output, aux, 0, COFF_CLASS_FUNCTION, 0, 1, r.out_slot(at));
    return true;
  }
  unsigned char raw[32] = {};
  if (sym)
    r.oh->symbol_out(r.output, sym, raw);
  else
    r.oh->aux_entry_out(r.output, aux, 0, COFF_CLASS_FUNCTION, 0, 1, raw);
  return coff_input_write_at(r.output, r.out->symtab_offset + at * r.osize, raw, r.osize);
}

// Loads the input's symbols, applies its embedded directives to a PE
// output, checks a PE image input's base, and clears the scratch entries
// for its symbols.
bool coff_input_begin(coff_input_run &r) {
  vek *input = r.input;
  if (r.ih->line_number_entry_size != r.oh->line_number_entry_size) _vek_assert_failed(k_cofflink, __LINE__);
  if (!coff_read_raw_symbols(input)) return false;
  r.count = r.in->raw_entry_count;
  r.isize = r.in->symbol_entry_size;
  r.osize = r.oh->symbol_entry_size;
  r.entries = coff_link_entries_of(input);
  if (r.out->is_pe && !_vek_coff_apply_directives(r.output, input)) return false;
  if (!_vek_pe_check_image_input(r.output, input, &r.rebase)) return false;
  if (r.count > r.st->max_symbols) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  std::memset(r.indexes, 0, r.count * sizeof(int64_t));
  std::memset(r.isyms, 0, r.count * sizeof(coff_internal_symbol));
  std::memset(r.secs, 0, r.count * sizeof(vek_section_record *));
  return true;
}

// In a relocatable output that strips or discards symbols, the symbols a
// relocation names must survive: their index is marked -1 for the first
// pass.
bool coff_input_mark_reloc_symbols(coff_input_run &r) {
  vek_link_params *info = r.info;
  if (!(r.relocatable && (info->strip_mode != 0 || info->discard_mode != 1) &&
        (r.input->file_flags & VEK_FILE_HAS_SYMS)))
    return true;
  for (vek_section_record *s = r.input->first_section; s; s = s->next) {
    if (!coff_input_linked(s) || !(s->flags & VEK_SECF_RELOC) || s->reloc_total == 0) continue;
    if (s->reloc_total > r.st->max_relocs) continue;
    coff_internal_reloc *relocs =
        coff_read_internal_relocs(r.input, s, false, r.st->external_relocs, true, coff_input_reloc_target(r, s));
    if (!relocs) return false;
    for (uint32_t k = 0; k < s->reloc_total; ++k)
      if (relocs[k].symbol_index >= 0 && static_cast<uint64_t>(relocs[k].symbol_index) < r.count)
        r.indexes[relocs[k].symbol_index] = -1;
  }
  return true;
}

// Whether symbol SYM of kind KIND is left out of this input's symbols
// (*SKIP): stripping and discarding as the link asks, globals (written
// later from the link table, except functions, which keep their place
// among the locals), undefined symbols, and symbols of sections the link
// dropped. A symbol a relocation needs is kept. *NAME is the symbol's name
// when it was read to decide; *GLOBAL says the link table has its entry.
bool coff_input_dropped(coff_input_run &r, uint64_t i, const coff_internal_symbol &sym, coff_symbol_kind_code kind,
                        vek_section_record *section, char buffer[9], const char **name, bool *global, bool *skip) {
  vek_link_params *info = r.info;
  const bool needed = r.indexes[i] == -1;
  const bool function = coff_is_function_type(r.in, sym.type);
  if (info->strip_mode == 3 && !needed) *skip = true;
  if (!*skip) {
    switch (kind) {
      case COFF_KIND_DEFINED:
      case COFF_KIND_COMMON:
      case COFF_KIND_PE_SECTION:
        *global = true;
        if (!function) *skip = true;
        break;
      case COFF_KIND_UNDEFINED:
        *global = true;
        *skip = true;
        break;
      case COFF_KIND_LOCAL:
        if (info->discard_mode == 3 && !needed) *skip = true;
        break;
    }
  }
  if (!*skip && info->strip_mode == 1 && !needed &&
      (sym.section_number == COFF_SECTION_DEBUG ||
       (sym.section_number == COFF_SECTION_ABSOLUTE && coff_is_debugging_class(sym.storage_class))))
    *skip = true;
  if (!*skip) {
    *name = coff_input_symbol_name(r.input, sym, buffer);
    if (!*name) return false;
    if (info->strip_mode == 2 && !needed && (!info->keep_names || !vek_hash_find(info->keep_names, *name, false, false)))
      *skip = true;
    if (!*skip && !*global && !needed && info->discard_mode == 2 && r.input->target->is_local_label_text(r.input, *name))
      *skip = true;
  }
  // A symbol of a section the link dropped has nowhere to go.
  if (!*skip && sym.section_number > 0 &&
      (!section->out_section || vek_is_absolute_section(section->out_section) || vek_is_undefined_section(section)))
    *skip = !needed || vek_is_undefined_section(section);
  return true;
}

// Debugging type tags (structure, union and enumeration tags) that an
// earlier input described with the same members are written once: TAG at
// input index I is compared, member by member (name, type and the output
// index of the member's own tag), with the tags of its name written so
// far. A match drops the tag and its members (*MERGED_INDEX is the earlier
// tag's output index, *SPAN the entries dropped); otherwise the tag is
// remembered at the output index it will take. Compiler-made tag names
// ('~', '.' or '$' first) are all one name.
bool coff_input_merge_tag(coff_input_run &r, uint64_t i, const coff_internal_symbol &sym, const char *name,
                          int64_t *merged_index, uint64_t *span) {
  const coff_target_hooks *ih = r.ih;
  coff_final_link_state *st = r.st;
  const uint64_t count = r.count;
  coff_internal_aux aux{};
  ih->aux_entry_in(r.input, r.raw(i + 1), sym.type, sym.storage_class, 0, 1, &aux);
  const char lead = r.input->target->leading_char;
  const char *tag = name;
  const char *bare = (lead && tag[0] == lead) ? tag + 1 : tag;
  if (bare[0] == '~' || bare[0] == '.' || bare[0] == '$') tag = "";
  auto *me = reinterpret_cast<coff_debug_merge_entry *>(vek_hash_find(&st->debug_merge, tag, true, true));
  if (!me) return false;
  auto *type = static_cast<coff_debug_merge_type *>(vek_hash_pool_alloc(&st->debug_merge, sizeof(coff_debug_merge_type)));
  if (!type) return false;
  type->next = nullptr;
  type->storage_class = sym.storage_class;
  type->index = static_cast<int64_t>(r.output_index);
  type->elements = nullptr;
  coff_debug_merge_element **tail = &type->elements;
  uint64_t end = aux.sym.array.function.end.index;
  if (end > count || end <= i + 2) end = i + 2;
  for (uint64_t j = i + 2; j < end;) {
    coff_internal_symbol member{};
    ih->symbol_in(r.input, r.raw(j), &member);
    if (member.aux_count > count - j - 1) break;
    char mbuf[9];
    const char *mname = coff_input_symbol_name(r.input, member, mbuf);
    if (!mname) return false;
    auto *el = static_cast<coff_debug_merge_element *>(
        vek_hash_pool_alloc(&st->debug_merge, sizeof(coff_debug_merge_element)));
    const size_t len = std::strlen(mname) + 1;
    char *ncopy = static_cast<char *>(vek_hash_pool_alloc(&st->debug_merge, static_cast<uint32_t>(len)));
    if (!el || !ncopy) return false;
    std::memcpy(ncopy, mname, len);
    el->next = nullptr;
    el->name = ncopy;
    el->type = member.type;
    el->tag_index = 0;
    if (member.aux_count != 0) {
      coff_internal_aux maux{};
      ih->aux_entry_in(r.input, r.raw(j + 1), member.type, member.storage_class, 0, member.aux_count, &maux);
      const uint64_t t = maux.sym.tag.index;
      if (t > 0 && t < i && r.indexes[t] >= 0) el->tag_index = r.indexes[t];
    }
    *tail = el;
    tail = &el->next;
    j += 1 + member.aux_count;
  }
  // A tag without members is always written.
  if (!type->elements) return true;
  coff_debug_merge_type *match = nullptr;
  for (coff_debug_merge_type *t = me->types; t && !match; t = t->next) {
    if (t->storage_class != type->storage_class || t->index >= static_cast<int64_t>(r.base_index)) continue;
    coff_debug_merge_element *a = t->elements, *b = type->elements;
    while (a && b && a->type == b->type && a->tag_index == b->tag_index && std::strcmp(a->name, b->name) == 0) {
      a = a->next;
      b = b->next;
    }
    if (!a && !b) match = t;
  }
  if (match) {
    *merged_index = match->index;
    *span = end - i;
  } else {
    type->next = me->types;
    me->types = type;
  }
  return true;
}

// Writes symbol SYM (input index I, NAUX auxiliary entries) into the
// output buffer: its long name goes to the output string table, a value
// that is an address moves with its section, a file symbol is chained to
// the previous one (whose value is the index of the next file symbol), and
// a task link makes external symbols static. A global's link entry learns
// its output index.
bool coff_input_write_symbol(coff_input_run &r, uint64_t i, const coff_internal_symbol &sym, const char *name,
                             vek_section_record *section, bool global) {
  coff_final_link_state *st = r.st;
  const uint64_t output_index = r.output_index;
  coff_internal_symbol outsym = sym;
  if (!coff_name_is_inline(sym.name) && sym.name.table.offset != 0) {
    const int64_t off = _vek_string_block_intern(st->strings, name, r.share, r.copy);
    if (off < 0) return false;
    outsym.name.table.zeroes = 0;
    outsym.name.table.unused = 0;
    outsym.name.table.offset = static_cast<uint64_t>(off) + 4;
  }
  if (sym.section_number > 0 && !coff_keeps_value(sym.storage_class) && section->out_section) {
    vek_section_record *o = section->out_section;
    // A PE input's function markers other than ".bf" only change section.
    const bool only_number = sym.storage_class == COFF_CLASS_FUNCTION && r.in->is_pe && std::strcmp(name, ".bf") != 0;
    outsym.section_number = o->target_index;
    if (!only_number) {
      outsym.value += section->out_offset;
      if (!r.in->is_pe) outsym.value -= section->vma;
      if (!r.out->is_pe) outsym.value += o->vma;
    }
  }
  if (sym.storage_class == COFF_CLASS_FILE) {
    if (st->last_file_index >= 0 && st->last_file.value != output_index) {
      st->last_file.value = output_index;
      if (!coff_input_rewrite_entry(r, st->last_file_index, &st->last_file, nullptr)) return false;
    }
    st->last_file_index = static_cast<int64_t>(output_index);
    st->last_file = outsym;
  }
  if (r.info->task_link && (outsym.storage_class == COFF_CLASS_EXTERNAL ||
                            outsym.storage_class == COFF_CLASS_THUMB_EXTERNAL ||
                            (r.in->is_pe && outsym.storage_class == COFF_CLASS_WEAK_EXTERNAL)))
    outsym.storage_class = COFF_CLASS_STATIC;
  std::memset(r.out_slot(output_index), 0, r.osize);
  r.oh->symbol_out(r.output, &outsym, r.out_slot(output_index));
  r.indexes[i] = static_cast<int64_t>(output_index);
  for (uint64_t k = 1; k <= sym.aux_count; ++k) r.indexes[i + k] = -1;
  if (global) {
    if (!r.entries || !r.entries[i]) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    r.entries[i]->symtab_index = static_cast<int64_t>(output_index);
  }
  return true;
}

// The first pass: decides for every symbol of the input whether it is
// written and at which output index, and writes it (its auxiliary entries
// are fixed in the second pass). A dropped symbol takes its auxiliary
// entries (and a merged tag its members) with it.
bool coff_input_write_symbols(coff_input_run &r) {
  const uint64_t count = r.count;
  for (uint64_t i = 0; i < count;) {
    coff_internal_symbol &sym = r.isyms[i];
    r.ih->symbol_in(r.input, r.raw(i), &sym);
    const uint64_t naux = sym.aux_count;
    if (naux > count - i - 1) {
      _vek_report_error("%pB: illegal auxiliary entry count %u for symbol %lu", r.input, (unsigned)naux,
                        (unsigned long)i);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    const coff_symbol_kind_code kind = r.ih->symbol_kind(r.input, &sym);
    vek_section_record *section = &vek_undefined_section;
    if (kind == COFF_KIND_DEFINED || kind == COFF_KIND_PE_SECTION || kind == COFF_KIND_LOCAL)
      section = coff_section_for_number(r.input, sym.section_number);
    else if (kind == COFF_KIND_COMMON)
      section = &vek_common_section;
    r.secs[i] = section;
    bool skip = false, global = false;
    char buffer[9];
    const char *name = nullptr;
    if (!coff_input_dropped(r, i, sym, kind, section, buffer, &name, &global, &skip)) return false;
    uint64_t dropped_span = 1 + naux;
    int64_t merged_index = -1;
    if (!skip && !r.info->plain_format_output && naux == 1 &&
        (sym.storage_class == COFF_CLASS_STRUCT_TAG || sym.storage_class == COFF_CLASS_UNION_TAG ||
         sym.storage_class == COFF_CLASS_ENUM_TAG)) {
      if (!coff_input_merge_tag(r, i, sym, name, &merged_index, &dropped_span)) return false;
      skip = merged_index >= 0;
    }
    if (skip) {
      for (uint64_t k = 0; k < dropped_span && i + k < count; ++k) {
        r.indexes[i + k] = -1;
        if (k > 0) {
          std::memset(&r.isyms[i + k], 0, sizeof(coff_internal_symbol));
          r.secs[i + k] = nullptr;
        }
      }
      if (merged_index >= 0) {
        r.indexes[i] = merged_index;
        // Members get decoded for the relocator like any other entry.
        for (uint64_t k = 1; k < dropped_span && i + k < count; ++k) r.ih->symbol_in(r.input, r.raw(i + k), &r.isyms[i + k]);
      }
      i += dropped_span;
      continue;
    }
    if (!coff_input_write_symbol(r, i, sym, name, section, global)) return false;
    r.output_index += 1 + naux;
    i += 1 + naux;
  }
  return true;
}

// Fixes auxiliary entry A of symbol RAW_SYM (input index I, named NAME):
// a long file name goes to the output string table; the end and tag
// indexes of functions, tags and blocks become output indexes (an end that
// was dropped moves to the next written symbol); a ".bf" entry closes the
// previous open one, across inputs.
bool coff_input_fix_aux(coff_input_run &r, uint64_t i, const coff_internal_symbol &raw_sym, const char *name,
                        uint64_t a, bool written, coff_internal_aux *aux) {
  coff_final_link_state *st = r.st;
  const uint64_t count = r.count;
  const uint8_t cls = raw_sym.storage_class;
  if (cls == COFF_CLASS_FILE) {
    // Only the first entry can name the string table; further ones
    // continue an inline name.
    if (a == 0 && aux->file.u.table.zeroes == 0) {
      const uint64_t off = aux->file.u.table.offset;
      if (off < 4) _vek_assert_failed(k_cofflink, __LINE__);
      const char *strings = coff_read_string_table(r.input);
      if (!strings) return false;
      const char *text = off < r.in->string_table_size ? strings + off : "<corrupt>";
      const int64_t o = _vek_string_block_intern(st->strings, text, r.share, r.copy);
      if (o < 0) return false;
      aux->file.u.table.offset = static_cast<uint64_t>(o) + 4;
    }
    return true;
  }
  if (!((cls != COFF_CLASS_STATIC || raw_sym.type != 0) && cls != COFF_CLASS_WEAK_EXTERNAL)) return true;
  const bool fcn = coff_is_function_type(r.in, raw_sym.type);
  if (fcn || cls == COFF_CLASS_STRUCT_TAG || cls == COFF_CLASS_UNION_TAG || cls == COFF_CLASS_ENUM_TAG ||
      cls == COFF_CLASS_BLOCK || cls == COFF_CLASS_FUNCTION) {
    uint64_t end = aux->sym.array.function.end.index;
    if (end > 0 && end < count) {
      while (end < count && r.indexes[end] < static_cast<int64_t>(r.base_index)) ++end;
      aux->sym.array.function.end.index = end >= count ? r.output_index : static_cast<uint64_t>(r.indexes[end]);
    }
  }
  const uint64_t tag = aux->sym.tag.index;
  if (tag > 0 && tag < count) aux->sym.tag.index = r.indexes[tag] < 0 ? 0 : static_cast<uint64_t>(r.indexes[tag]);
  if (cls == COFF_CLASS_FUNCTION && a == 0 && std::strcmp(name, ".bf") == 0 && written) {
    if (st->last_bf_index >= 0) {
      st->last_bf.sym.array.function.end.index = static_cast<uint64_t>(r.indexes[i]);
      if (!coff_input_rewrite_entry(r, st->last_bf_index, nullptr, &st->last_bf)) return false;
    }
    if (aux->sym.array.function.end.index != 0) {
      st->last_bf_index = -1;
    } else {
      st->last_bf = *aux;
      st->last_bf_index = r.indexes[i] + 1;
    }
  }
  return true;
}

// The second pass: the auxiliary entries of the symbols written, and of
// globals whose link entry took its auxiliary entries from this input
// (those are written later with their entries).
bool coff_input_write_aux_entries(coff_input_run &r) {
  const uint64_t count = r.count;
  for (uint64_t i = 0; i < count;) {
    coff_internal_symbol raw_sym{};
    r.ih->symbol_in(r.input, r.raw(i), &raw_sym);
    const uint64_t naux = raw_sym.aux_count;
    coff_link_sym *h = r.entries ? r.entries[i] : nullptr;
    const bool written = r.indexes[i] >= static_cast<int64_t>(r.base_index);
    const bool global_aux = !written && h && h->aux_owner == r.input && h->aux_entries && h->aux_count == naux;
    if (naux == 0 || (!written && !global_aux)) {
      i += 1 + naux;
      continue;
    }
    char nbuf[9];
    const char *name = coff_input_symbol_name(r.input, raw_sym, nbuf);
    if (!name) return false;
    for (uint64_t a = 0; a < naux; ++a) {
      coff_internal_aux local{};
      coff_internal_aux *aux = &local;
      if (global_aux) {
        aux = &h->aux_entries[a];
      } else {
        r.ih->aux_entry_in(r.input, r.raw(i + 1 + a), raw_sym.type, raw_sym.storage_class, static_cast<int>(a),
                           static_cast<int>(naux), aux);
      }
      if (!coff_input_fix_aux(r, i, raw_sym, name, a, written, aux)) return false;
      if (!global_aux) {
        unsigned char *slot = r.out_slot(static_cast<uint64_t>(r.indexes[i]) + 1 + a);
        std::memset(slot, 0, r.osize);
        r.oh->aux_entry_out(r.output, aux, raw_sym.type, raw_sym.storage_class, static_cast<int>(a),
                            static_cast<int>(naux), slot);
      }
    }
    i += 1 + naux;
  }
  return true;
}

// Copies the line numbers of input section S after those already in its
// output section: addresses move with the section, a function's entry
// (line 0) names its output symbol index and gives the function's
// auxiliary entry its line-number position; the lines of a function that
// was dropped are left out.
bool coff_input_section_lines(coff_input_run &r, vek_section_record *s) {
  coff_final_link_state *st = r.st;
  vek *input = r.input;
  const uint64_t lsize = r.ih->line_number_entry_size;
  vek_section_record *o = s->out_section;
  const uint64_t n = s->line_count;
  if (n > st->max_lines) return true;
  const uint64_t file_size = vek_size_limit(input);
  if ((file_size != 0 && !vek_fits_array(s->line_file_offset, n, lsize, file_size)) ||
      s->line_file_offset > INT64_MAX || vek_io_seek(input, static_cast<int64_t>(s->line_file_offset), SEEK_SET) != 0 ||
      vek_io_read(st->line_numbers, n * lsize, input) != static_cast<int64_t>(n * lsize)) {
    if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  const uint64_t delta = o->vma + s->out_offset - s->vma;
  uint64_t kept = 0;
  bool skipping = false;
  for (uint64_t j = 0; j < n; ++j) {
    coff_internal_line_number ln{};
    r.ih->line_number_in(input, st->line_numbers + j * lsize, &ln);
    if (ln.line != 0) {
      if (skipping) continue;
      ln.address_or_index += delta;
    } else {
      const uint64_t index = ln.address_or_index;
      if (index >= r.count) {
        _vek_report_error("%pB: warning: illegal symbol index 0x%lx in line number entry %d", input,
                          static_cast<unsigned long>(index), static_cast<int>(j));
        skipping = true;
        continue;
      }
      const int64_t outdex = r.indexes[index];
      if (outdex < 0) {
        skipping = true;
        continue;
      }
      skipping = false;
      ln.address_or_index = static_cast<uint64_t>(outdex);
      const uint64_t line_position = o->line_file_offset + (o->line_count + kept) * lsize;
      coff_link_sym *h = r.entries ? r.entries[index] : nullptr;
      const coff_internal_symbol &isym = r.isyms[index];
      if (h && h->aux_entries && h->aux_count != 0 && h->aux_owner == input) {
        h->aux_entries[0].sym.array.function.line_pointer = line_position;
      } else if (static_cast<uint64_t>(outdex) >= r.base_index && static_cast<uint64_t>(outdex) + 1 < r.output_index &&
                 isym.aux_count != 0) {
        // The entry in the buffer is already adjusted: read it back.
        unsigned char *slot = r.out_slot(static_cast<uint64_t>(outdex) + 1);
        coff_internal_aux adjusted{};
        r.oh->aux_entry_in(r.output, slot, isym.type, isym.storage_class, 0, isym.aux_count, &adjusted);
        adjusted.sym.array.function.line_pointer = line_position;
        r.oh->aux_entry_out(r.output, &adjusted, isym.type, isym.storage_class, 0, isym.aux_count, slot);
      }
    }
    r.oh->line_number_out(r.output, &ln, st->line_numbers + kept * lsize);
    ++kept;
  }
  if (kept != 0 && !coff_input_write_at(r.output, o->line_file_offset + static_cast<uint64_t>(o->line_count) * lsize,
                                        st->line_numbers, kept * lsize))
    return false;
  o->line_count += static_cast<uint32_t>(kept);
  return true;
}

// Line numbers stay unless debugging information is stripped.
bool coff_input_line_numbers(coff_input_run &r) {
  if (!(r.info->strip_mode == 0 || r.info->strip_mode == 2)) return true;
  for (vek_section_record *s = r.input->first_section; s; s = s->next) {
    if (s->line_count == 0 || !coff_input_linked(s) || !(s->out_section->flags & VEK_SECF_CONTENTS)) continue;
    if (!coff_input_section_lines(r, s)) return false;
  }
  return true;
}

// Writes the input's symbols after the earlier inputs'. The last file
// symbol of this input points where the next input begins.
bool coff_input_flush_symbols(coff_input_run &r) {
  coff_final_link_state *st = r.st;
  if (st->last_file_index >= 0 && static_cast<uint64_t>(st->last_file_index) >= r.base_index) {
    st->last_file.value = r.output_index;
    r.oh->symbol_out(r.output, &st->last_file, r.out_slot(static_cast<uint64_t>(st->last_file_index)));
  }
  if (r.output_index > r.base_index &&
      !coff_input_write_at(r.output, r.out->symtab_offset + r.base_index * r.osize, r.outbuf,
                           (r.output_index - r.base_index) * r.osize))
    return false;
  r.out->raw_entry_count = r.output_index;
  return true;
}

// A relocation against a symbol defined in a section the link discarded
// (a duplicate) is reported; the link fails at its end.
void coff_input_report_discarded(coff_input_run &r, vek_section_record *s, const coff_internal_reloc *relocs) {
  vek_link_params *info = r.info;
  for (uint32_t k = 0; k < s->reloc_total; ++k) {
    const int64_t idx = relocs[k].symbol_index;
    if (idx < 0 || static_cast<uint64_t>(idx) >= r.count || !r.entries || !r.entries[idx]) continue;
    vek_link_sym *h = &r.entries[idx]->base;
    while (h && (h->kind == VEK_LS_INDIRECT || h->kind == VEK_LS_WARNING)) h = h->u2.target;
    if (!h || (h->kind != VEK_LS_DEFINED && h->kind != VEK_LS_DEF_WEAK) || !coff_section_discarded(h->u2.section))
      continue;
    if (info->callbacks && info->callbacks->emit_error)
      info->callbacks->emit_error("%X`%s' referenced in section `%pA' of %pB: defined in discarded section `%pA' of %pB\n",
                                  h->root.string, s, r.input, h->u2.section, h->u2.section->owner);
  }
}

// In a relocatable output S's relocations stay: their addresses move with
// the section and their symbols take output indexes. A global not written
// yet is recorded in the section's entry array and marked as needed; a
// relocation against a dropped local is handed to the front end.
void coff_input_renumber_relocs(coff_input_run &r, vek_section_record *s, coff_internal_reloc *relocs) {
  vek_section_record *o = s->out_section;
  coff_final_link_state *st = r.st;
  const uint64_t displacement = o->vma + s->out_offset - s->vma;
  coff_reloc_record *record = st->section_relocs && o->target_index >= 0 ? &st->section_relocs[o->target_index] : nullptr;
  const uint32_t nrel = s->reloc_total;
  for (uint32_t k = 0; k < nrel; ++k) {
    coff_internal_reloc &rel = relocs[k];
    rel.address += displacement;
    const int64_t idx = rel.symbol_index;
    if (idx < 0 || static_cast<uint64_t>(idx) >= r.count) continue;
    coff_link_sym *h = r.entries ? r.entries[idx] : nullptr;
    if (h) {
      if (h->symtab_index >= 0) {
        rel.symbol_index = h->symtab_index;
      } else {
        if (record && record->entries) record->entries[o->reloc_total + k] = h;
        h->symtab_index = COFF_SYMTAB_NEEDED;
        rel.symbol_index = 0;
      }
    } else if (r.indexes[idx] >= 0) {
      rel.symbol_index = r.indexes[idx];
    } else {
      char nb[9];
      const char *nm = coff_input_symbol_name(r.input, r.isyms[idx], nb);
      if (r.info->callbacks && r.info->callbacks->on_unattached_reloc)
        r.info->callbacks->on_unattached_reloc(r.info, nm ? nm : "", r.input, s, rel.address);
      rel.symbol_index = 0;
    }
  }
  o->reloc_total += nrel;
}

// Relocates input section S and writes it at its place in the output
// section (stabs through their merger). A section without contents cannot
// take relocations.
bool coff_input_link_section(coff_input_run &r, vek_section_record *s) {
  coff_final_link_state *st = r.st;
  vek *input = r.input;
  if (!(s->flags & VEK_SECF_CONTENTS) || (s->size == 0 && !(s->flags & VEK_SECF_RELOC))) {
    if ((s->flags & VEK_SECF_RELOC) && s->reloc_total != 0) {
      _vek_report_error("%pB: relocs in section `%pA', but it has no contents", input, s);
      vek_set_error(VEK_ERR_NO_CONTENTS);
      return false;
    }
    return true;
  }
  vek_section_record *o = s->out_section;
  unsigned char *contents = s->contents;
  if (!contents) {
    if (s->size > st->max_contents) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    contents = st->contents;
    if (s->size != 0 && !vek_section_get_bytes(input, s, contents, 0, s->size)) return false;
  }
  if ((s->flags & VEK_SECF_RELOC) && s->reloc_total != 0) {
    if (s->reloc_total > st->max_relocs) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    coff_internal_reloc *relocs =
        coff_read_internal_relocs(input, s, false, st->external_relocs, true, coff_input_reloc_target(r, s));
    if (!relocs) return false;
    coff_input_report_discarded(r, s, relocs);
    if (!r.oh->relocate_section(r.output, r.info, input, s, contents, relocs, r.isyms, r.secs)) return false;
    if (r.relocatable) coff_input_renumber_relocs(r, s, relocs);
  }
  if (r.rebase != 0 && !_vek_pe_rebase_image_section(input, s, contents, r.rebase)) return false;
  coff_section_data *d = coff_section_data_of(s);
  if (d && d->stab_info && vek_section_info_kind(s) == VEK_SEC_INFO_STABS)
    return _vek_stabs_emit_section(r.output, &coff_link_table_of(r.info)->stab_state, s, &d->stab_info, contents);
  return s->size == 0 || vek_section_put_bytes(r.output, o, contents, s->out_offset, s->size);
}

bool coff_input_sections(coff_input_run &r) {
  for (vek_section_record *s = r.input->first_section; s; s = s->next) {
    if (!coff_input_linked(s) || (s->flags & VEK_SECF_LINKER_CREATED)) continue;
    if (!coff_input_link_section(r, s)) return false;
  }
  return true;
}

}  // namespace

bool _vek_coff_link_input_vek(coff_final_link_state *st, vek *input) {
  coff_input_run r(st, input);
  if (!coff_input_begin(r) || !coff_input_mark_reloc_symbols(r)) return false;
  if (!coff_input_write_symbols(r) || !coff_input_write_aux_entries(r)) return false;
  if (!coff_input_line_numbers(r) || !coff_input_flush_symbols(r)) return false;
  if (!coff_input_sections(r)) return false;
  // The input's raw symbols are no longer needed unless the link keeps
  // its inputs in memory.
  return r.info->keep_inputs_in_memory || coff_free_raw_tables(input);
}

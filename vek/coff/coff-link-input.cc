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

#include "vek/coff/coff-link.h"
#include "vek/libvek.h"
#include "vek/reader.h"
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

bool _vek_coff_link_input_vek(coff_final_link_state *st, vek *input) {
  vek *output = st->output;
  vek_link_params *info = st->info;
  coff_object_data *in = coff_data(input);
  coff_object_data *out = coff_data(output);
  const coff_target_hooks *ih = coff_hooks_of(input);
  const coff_target_hooks *oh = coff_hooks_of(output);
  const bool relocatable = info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE;
  const uint64_t base_index = out->raw_entry_count;
  const bool copy = !info->keep_inputs_in_memory;
  const bool share = !info->plain_format_output;
  if (ih->line_number_entry_size != oh->line_number_entry_size) _vek_assert_failed(k_cofflink, __LINE__);
  if (!coff_read_raw_symbols(input)) return false;
  const uint64_t count = in->raw_entry_count;
  const uint64_t isize = in->symbol_entry_size;
  const uint64_t osize = oh->symbol_entry_size;
  coff_link_sym **entries = coff_link_entries_of(input);

  if (out->is_pe && !_vek_coff_apply_directives(output, input)) return false;
  int64_t rebase = 0;
  if (!_vek_pe_check_image_input(output, input, &rebase)) return false;

  coff_internal_symbol *isyms = st->internal_symbols;
  vek_section_record **secs = st->sections;
  int64_t *indexes = st->symbol_indexes;
  if (count > st->max_symbols) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  std::memset(indexes, 0, count * sizeof(int64_t));
  std::memset(isyms, 0, count * sizeof(coff_internal_symbol));
  std::memset(secs, 0, count * sizeof(vek_section_record *));

  auto reloc_target = [&](vek_section_record *s) -> coff_internal_reloc * {
    vek_section_record *o = s->out_section;
    if (relocatable && st->section_relocs && o->target_index >= 0 && st->section_relocs[o->target_index].relocs)
      return st->section_relocs[o->target_index].relocs + o->reloc_total;
    return st->internal_relocs;
  };
  auto linked = [](vek_section_record *s) {
    return (s->state & VEK_SECST_LINKER_MARK) && s->out_section && !vek_is_absolute_section(s->out_section);
  };

  // Symbols a relocation needs survive stripping and discarding.
  if (relocatable && (info->strip_mode != 0 || info->discard_mode != 1) && (input->file_flags & VEK_FILE_HAS_SYMS)) {
    for (vek_section_record *s = input->first_section; s; s = s->next) {
      if (!linked(s) || !(s->flags & VEK_SECF_RELOC) || s->reloc_total == 0) continue;
      if (s->reloc_total > st->max_relocs) continue;
      coff_internal_reloc *relocs =
          coff_read_internal_relocs(input, s, false, st->external_relocs, true, reloc_target(s));
      if (!relocs) return false;
      for (uint32_t r = 0; r < s->reloc_total; ++r)
        if (relocs[r].symbol_index >= 0 && static_cast<uint64_t>(relocs[r].symbol_index) < count)
          indexes[relocs[r].symbol_index] = -1;
    }
  }

  // First pass: which symbols are written, and where.
  unsigned char *outbuf = st->output_symbols;
  uint64_t output_index = base_index;
  auto out_slot = [&](uint64_t index) { return outbuf + (index - base_index) * osize; };
  const char lead = input->target->leading_char;
  for (uint64_t i = 0; i < count;) {
    coff_internal_symbol &sym = isyms[i];
    ih->symbol_in(input, in->raw_symbols + i * isize, &sym);
    const uint64_t naux = sym.aux_count;
    if (naux > count - i - 1) {
      _vek_report_error("%pB: illegal auxiliary entry count %u for symbol %lu", input, (unsigned)naux,
                        (unsigned long)i);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    const coff_symbol_kind_code kind = ih->symbol_kind(input, &sym);
    vek_section_record *section = &vek_undefined_section;
    if (kind == COFF_KIND_DEFINED || kind == COFF_KIND_PE_SECTION || kind == COFF_KIND_LOCAL)
      section = coff_section_for_number(input, sym.section_number);
    else if (kind == COFF_KIND_COMMON)
      section = &vek_common_section;
    secs[i] = section;
    const bool needed = indexes[i] == -1;
    bool skip = false, global = false;
    const bool function = coff_is_function_type(in, sym.type);
    char buffer[9];
    const char *name = nullptr;
    if (info->strip_mode == 3 && !needed) skip = true;
    if (!skip) {
      switch (kind) {
        case COFF_KIND_DEFINED:
        case COFF_KIND_COMMON:
        case COFF_KIND_PE_SECTION:
          global = true;
          if (!function) skip = true;
          break;
        case COFF_KIND_UNDEFINED:
          global = true;
          skip = true;
          break;
        case COFF_KIND_LOCAL:
          if (info->discard_mode == 3 && !needed) skip = true;
          break;
      }
    }
    if (!skip && info->strip_mode == 1 && !needed &&
        (sym.section_number == COFF_SECTION_DEBUG ||
         (sym.section_number == COFF_SECTION_ABSOLUTE && coff_is_debugging_class(sym.storage_class))))
      skip = true;
    if (!skip) {
      name = coff_input_symbol_name(input, sym, buffer);
      if (!name) return false;
      if (info->strip_mode == 2 && !needed &&
          (!info->keep_names || !vek_hash_find(info->keep_names, name, false, false)))
        skip = true;
      if (!skip && !global && !needed && info->discard_mode == 2 && input->target->is_local_label_text(input, name))
        skip = true;
    }
    // A symbol of a section the link dropped has nowhere to go.
    if (!skip && sym.section_number > 0 &&
        (!section->out_section || vek_is_absolute_section(section->out_section) ||
         vek_is_undefined_section(section)))
      skip = !needed || vek_is_undefined_section(section);

    uint64_t dropped_span = 1 + naux;
    int64_t merged_index = -1;
    if (!skip && !info->plain_format_output && naux == 1 &&
        (sym.storage_class == COFF_CLASS_STRUCT_TAG || sym.storage_class == COFF_CLASS_UNION_TAG ||
         sym.storage_class == COFF_CLASS_ENUM_TAG)) {
      coff_internal_aux aux{};
      ih->aux_entry_in(input, in->raw_symbols + (i + 1) * isize, sym.type, sym.storage_class, 0, 1, &aux);
      const char *tag = name;
      const char *bare = (lead && tag[0] == lead) ? tag + 1 : tag;
      if (bare[0] == '~' || bare[0] == '.' || bare[0] == '$') tag = "";
      auto *me = reinterpret_cast<coff_debug_merge_entry *>(vek_hash_find(&st->debug_merge, tag, true, true));
      if (!me) return false;
      auto *type = static_cast<coff_debug_merge_type *>(vek_hash_pool_alloc(&st->debug_merge, sizeof(coff_debug_merge_type)));
      if (!type) return false;
      type->next = nullptr;
      type->storage_class = sym.storage_class;
      type->index = static_cast<int64_t>(output_index);
      type->elements = nullptr;
      coff_debug_merge_element **tail = &type->elements;
      uint64_t end = aux.sym.array.function.end.index;
      if (end > count || end <= i + 2) end = i + 2;
      for (uint64_t j = i + 2; j < end;) {
        coff_internal_symbol member{};
        ih->symbol_in(input, in->raw_symbols + j * isize, &member);
        if (member.aux_count > count - j - 1) break;
        char mbuf[9];
        const char *mname = coff_input_symbol_name(input, member, mbuf);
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
          ih->aux_entry_in(input, in->raw_symbols + (j + 1) * isize, member.type, member.storage_class, 0,
                           member.aux_count, &maux);
          const uint64_t t = maux.sym.tag.index;
          if (t > 0 && t < i && indexes[t] >= 0) el->tag_index = indexes[t];
        }
        *tail = el;
        tail = &el->next;
        j += 1 + member.aux_count;
      }
      if (type->elements) {
        coff_debug_merge_type *match = nullptr;
        for (coff_debug_merge_type *t = me->types; t && !match; t = t->next) {
          if (t->storage_class != type->storage_class || t->index >= static_cast<int64_t>(base_index)) continue;
          coff_debug_merge_element *a = t->elements, *b = type->elements;
          while (a && b && a->type == b->type && a->tag_index == b->tag_index && std::strcmp(a->name, b->name) == 0) {
            a = a->next;
            b = b->next;
          }
          if (!a && !b) match = t;
        }
        if (match) {
          skip = true;
          merged_index = match->index;
          dropped_span = end - i;
        } else {
          type->next = me->types;
          me->types = type;
        }
      }
    }

    if (skip) {
      for (uint64_t k = 0; k < dropped_span && i + k < count; ++k) {
        indexes[i + k] = -1;
        if (k > 0) {
          std::memset(&isyms[i + k], 0, sizeof(coff_internal_symbol));
          secs[i + k] = nullptr;
        }
      }
      if (merged_index >= 0) {
        indexes[i] = merged_index;
        // Members get decoded for the relocator like any other entry.
        for (uint64_t k = 1; k < dropped_span && i + k < count; ++k)
          ih->symbol_in(input, in->raw_symbols + (i + k) * isize, &isyms[i + k]);
      }
      i += dropped_span;
      continue;
    }

    coff_internal_symbol outsym = sym;
    if (!coff_name_is_inline(sym.name) && sym.name.table.offset != 0) {
      const int64_t off = _vek_string_block_intern(st->strings, name, share, copy);
      if (off < 0) return false;
      outsym.name.table.zeroes = 0;
      outsym.name.table.unused = 0;
      outsym.name.table.offset = static_cast<uint64_t>(off) + 4;
    }
    if (sym.section_number > 0 && !coff_keeps_value(sym.storage_class) && section->out_section) {
      vek_section_record *o = section->out_section;
      const bool only_number = sym.storage_class == COFF_CLASS_FUNCTION && in->is_pe && std::strcmp(name, ".bf") != 0;
      outsym.section_number = o->target_index;
      if (!only_number) {
        outsym.value += section->out_offset;
        if (!in->is_pe) outsym.value -= section->vma;
        if (!out->is_pe) outsym.value += o->vma;
      }
    }
    if (sym.storage_class == COFF_CLASS_FILE) {
      if (st->last_file_index >= 0 && st->last_file.value != output_index) {
        st->last_file.value = output_index;
        if (static_cast<uint64_t>(st->last_file_index) >= base_index) {
          oh->symbol_out(output, &st->last_file, out_slot(static_cast<uint64_t>(st->last_file_index)));
        } else {
          unsigned char raw[32] = {};
          oh->symbol_out(output, &st->last_file, raw);
          if (!coff_input_write_at(output, out->symtab_offset + static_cast<uint64_t>(st->last_file_index) * osize, raw,
                                   osize))
            return false;
        }
      }
      st->last_file_index = static_cast<int64_t>(output_index);
      st->last_file = outsym;
    }
    if (info->task_link && (outsym.storage_class == COFF_CLASS_EXTERNAL ||
                            outsym.storage_class == COFF_CLASS_THUMB_EXTERNAL ||
                            (in->is_pe && outsym.storage_class == COFF_CLASS_WEAK_EXTERNAL)))
      outsym.storage_class = COFF_CLASS_STATIC;
    std::memset(out_slot(output_index), 0, osize);
    oh->symbol_out(output, &outsym, out_slot(output_index));
    indexes[i] = static_cast<int64_t>(output_index);
    for (uint64_t k = 1; k <= naux; ++k) indexes[i + k] = -1;
    if (global) {
      if (!entries || !entries[i]) {
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      entries[i]->symtab_index = static_cast<int64_t>(output_index);
    }
    output_index += 1 + naux;
    i += 1 + naux;
  }

  // Second pass: auxiliary entries.
  for (uint64_t i = 0; i < count;) {
    coff_internal_symbol raw_sym{};
    ih->symbol_in(input, in->raw_symbols + i * isize, &raw_sym);
    const uint64_t naux = raw_sym.aux_count;
    coff_link_sym *h = entries ? entries[i] : nullptr;
    const bool written = indexes[i] >= static_cast<int64_t>(base_index);
    const bool global_aux = !written && h && h->aux_owner == input && h->aux_entries && h->aux_count == naux;
    if (naux == 0 || (!written && !global_aux)) {
      i += 1 + naux;
      continue;
    }
    char nbuf[9];
    const char *name = coff_input_symbol_name(input, raw_sym, nbuf);
    if (!name) return false;
    for (uint64_t a = 0; a < naux; ++a) {
      coff_internal_aux local{};
      coff_internal_aux *aux = &local;
      if (global_aux) {
        aux = &h->aux_entries[a];
      } else {
        ih->aux_entry_in(input, in->raw_symbols + (i + 1 + a) * isize, raw_sym.type, raw_sym.storage_class,
                         static_cast<int>(a), static_cast<int>(naux), aux);
      }
      const uint8_t cls = raw_sym.storage_class;
      if (cls == COFF_CLASS_FILE) {
        // Only the first entry can name the string table; further ones
        // continue an inline name.
        if (a == 0 && aux->file.u.table.zeroes == 0) {
          const uint64_t off = aux->file.u.table.offset;
          if (off < 4) _vek_assert_failed(k_cofflink, __LINE__);
          const char *strings = coff_read_string_table(input);
          if (!strings) return false;
          const char *text = off < in->string_table_size ? strings + off : "<corrupt>";
          const int64_t o = _vek_string_block_intern(st->strings, text, share, copy);
          if (o < 0) return false;
          aux->file.u.table.offset = static_cast<uint64_t>(o) + 4;
        }
      } else if ((cls != COFF_CLASS_STATIC || raw_sym.type != 0) && cls != COFF_CLASS_WEAK_EXTERNAL) {
        const bool fcn = coff_is_function_type(in, raw_sym.type);
        if (fcn || cls == COFF_CLASS_STRUCT_TAG || cls == COFF_CLASS_UNION_TAG || cls == COFF_CLASS_ENUM_TAG ||
            cls == COFF_CLASS_BLOCK || cls == COFF_CLASS_FUNCTION) {
          uint64_t end = aux->sym.array.function.end.index;
          if (end > 0 && end < count) {
            while (end < count && indexes[end] < static_cast<int64_t>(base_index)) ++end;
            aux->sym.array.function.end.index = end >= count ? output_index : static_cast<uint64_t>(indexes[end]);
          }
        }
        const uint64_t tag = aux->sym.tag.index;
        if (tag > 0 && tag < count) aux->sym.tag.index = indexes[tag] < 0 ? 0 : static_cast<uint64_t>(indexes[tag]);
        if (cls == COFF_CLASS_FUNCTION && a == 0 && std::strcmp(name, ".bf") == 0 && written) {
          if (st->last_bf_index >= 0) {
            st->last_bf.sym.array.function.end.index = static_cast<uint64_t>(indexes[i]);
            if (static_cast<uint64_t>(st->last_bf_index) >= base_index) {
              oh->aux_entry_out(output, &st->last_bf, 0, COFF_CLASS_FUNCTION, 0, 1,
                                out_slot(static_cast<uint64_t>(st->last_bf_index)));
            } else {
              unsigned char raw[32] = {};
              oh->aux_entry_out(output, &st->last_bf, 0, COFF_CLASS_FUNCTION, 0, 1, raw);
              if (!coff_input_write_at(output, out->symtab_offset + static_cast<uint64_t>(st->last_bf_index) * osize,
                                       raw, osize))
                return false;
            }
          }
          if (aux->sym.array.function.end.index != 0) {
            st->last_bf_index = -1;
          } else {
            st->last_bf = *aux;
            st->last_bf_index = indexes[i] + 1;
          }
        }
      }
      if (!global_aux) {
        unsigned char *slot = out_slot(static_cast<uint64_t>(indexes[i]) + 1 + a);
        std::memset(slot, 0, osize);
        oh->aux_entry_out(output, aux, raw_sym.type, raw_sym.storage_class, static_cast<int>(a), static_cast<int>(naux),
                          slot);
      }
    }
    i += 1 + naux;
  }

  // Line numbers.
  if (info->strip_mode == 0 || info->strip_mode == 2) {
    const uint64_t lsize = ih->line_number_entry_size;
    for (vek_section_record *s = input->first_section; s; s = s->next) {
      if (s->line_count == 0 || !linked(s) || !(s->out_section->flags & VEK_SECF_CONTENTS)) continue;
      vek_section_record *o = s->out_section;
      const uint64_t n = s->line_count;
      if (n > st->max_lines) continue;
      const uint64_t file_size = vek_size_limit(input);
      if ((file_size != 0 && !vek_fits_array(s->line_file_offset, n, lsize, file_size)) ||
          s->line_file_offset > INT64_MAX ||
          vek_io_seek(input, static_cast<int64_t>(s->line_file_offset), SEEK_SET) != 0 ||
          vek_io_read(st->line_numbers, n * lsize, input) != static_cast<int64_t>(n * lsize)) {
        if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_TRUNCATED);
        return false;
      }
      const uint64_t delta = o->vma + s->out_offset - s->vma;
      uint64_t kept = 0;
      bool skipping = false;
      for (uint64_t j = 0; j < n; ++j) {
        coff_internal_line_number ln{};
        ih->line_number_in(input, st->line_numbers + j * lsize, &ln);
        if (ln.line != 0) {
          if (skipping) continue;
          ln.address_or_index += delta;
        } else {
          const uint64_t index = ln.address_or_index;
          if (index >= count) {
            _vek_report_error("%pB: warning: illegal symbol index 0x%lx in line number entry %d", input,
                              static_cast<unsigned long>(index), static_cast<int>(j));
            skipping = true;
            continue;
          }
          const int64_t outdex = indexes[index];
          if (outdex < 0) {
            skipping = true;
            continue;
          }
          skipping = false;
          ln.address_or_index = static_cast<uint64_t>(outdex);
          const uint64_t line_position = o->line_file_offset + (o->line_count + kept) * lsize;
          coff_link_sym *h = entries ? entries[index] : nullptr;
          if (h && h->aux_entries && h->aux_count != 0 && h->aux_owner == input) {
            h->aux_entries[0].sym.array.function.line_pointer = line_position;
          } else if (static_cast<uint64_t>(outdex) >= base_index && static_cast<uint64_t>(outdex) + 1 < output_index &&
                     isyms[index].aux_count != 0) {
            // The entry in the buffer is already adjusted: read it back.
            unsigned char *slot = out_slot(static_cast<uint64_t>(outdex) + 1);
            coff_internal_aux adjusted{};
            oh->aux_entry_in(output, slot, isyms[index].type, isyms[index].storage_class, 0, isyms[index].aux_count,
                             &adjusted);
            adjusted.sym.array.function.line_pointer = line_position;
            oh->aux_entry_out(output, &adjusted, isyms[index].type, isyms[index].storage_class, 0,
                              isyms[index].aux_count, slot);
          }
        }
        oh->line_number_out(output, &ln, st->line_numbers + kept * lsize);
        ++kept;
      }
      if (kept != 0 &&
          !coff_input_write_at(output, o->line_file_offset + static_cast<uint64_t>(o->line_count) * lsize,
                               st->line_numbers, kept * lsize))
        return false;
      o->line_count += static_cast<uint32_t>(kept);
    }
  }

  // The last file symbol of this input points where the next input begins.
  if (st->last_file_index >= 0 && static_cast<uint64_t>(st->last_file_index) >= base_index) {
    st->last_file.value = output_index;
    oh->symbol_out(output, &st->last_file, out_slot(static_cast<uint64_t>(st->last_file_index)));
  }
  if (output_index > base_index &&
      !coff_input_write_at(output, out->symtab_offset + base_index * osize, outbuf, (output_index - base_index) * osize))
    return false;
  out->raw_entry_count = output_index;

  // Sections.
  coff_link_table *table = coff_link_table_of(info);
  for (vek_section_record *s = input->first_section; s; s = s->next) {
    if (!linked(s) || (s->flags & VEK_SECF_LINKER_CREATED)) continue;
    if (!(s->flags & VEK_SECF_CONTENTS) || (s->size == 0 && !(s->flags & VEK_SECF_RELOC))) {
      if ((s->flags & VEK_SECF_RELOC) && s->reloc_total != 0) {
        _vek_report_error("%pB: relocs in section `%pA', but it has no contents", input, s);
        vek_set_error(VEK_ERR_NO_CONTENTS);
        return false;
      }
      continue;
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
          coff_read_internal_relocs(input, s, false, st->external_relocs, true, reloc_target(s));
      if (!relocs) return false;
      const uint32_t nrel = s->reloc_total;
      for (uint32_t r = 0; r < nrel; ++r) {
        const int64_t idx = relocs[r].symbol_index;
        if (idx < 0 || static_cast<uint64_t>(idx) >= count || !entries || !entries[idx]) continue;
        vek_link_sym *h = &entries[idx]->base;
        while (h && (h->kind == VEK_LS_INDIRECT || h->kind == VEK_LS_WARNING)) h = h->u2.target;
        if (!h || (h->kind != VEK_LS_DEFINED && h->kind != VEK_LS_DEF_WEAK) || !coff_section_discarded(h->u2.section))
          continue;
        if (info->callbacks && info->callbacks->emit_error)
          info->callbacks->emit_error("%X`%s' referenced in section `%pA' of %pB: defined in discarded section `%pA' of %pB\n",
                                      h->root.string, s, input, h->u2.section, h->u2.section->owner);
      }
      if (!oh->relocate_section(output, info, input, s, contents, relocs, isyms, secs)) return false;
      if (relocatable) {
        const uint64_t displacement = o->vma + s->out_offset - s->vma;
        coff_reloc_record *record = st->section_relocs && o->target_index >= 0 ? &st->section_relocs[o->target_index] : nullptr;
        for (uint32_t r = 0; r < nrel; ++r) {
          coff_internal_reloc &rel = relocs[r];
          rel.address += displacement;
          const int64_t idx = rel.symbol_index;
          if (idx < 0 || static_cast<uint64_t>(idx) >= count) continue;
          coff_link_sym *h = entries ? entries[idx] : nullptr;
          if (h) {
            if (h->symtab_index >= 0) {
              rel.symbol_index = h->symtab_index;
            } else {
              if (record && record->entries) record->entries[o->reloc_total + r] = h;
              h->symtab_index = COFF_SYMTAB_NEEDED;
              rel.symbol_index = 0;
            }
          } else if (indexes[idx] >= 0) {
            rel.symbol_index = indexes[idx];
          } else {
            char nb[9];
            const char *nm = coff_input_symbol_name(input, isyms[idx], nb);
            if (info->callbacks && info->callbacks->on_unattached_reloc)
              info->callbacks->on_unattached_reloc(info, nm ? nm : "", input, s, rel.address);
            rel.symbol_index = 0;
          }
        }
        o->reloc_total += nrel;
      }
    }
    if (rebase != 0 && !_vek_pe_rebase_image_section(input, s, contents, rebase)) return false;
    coff_section_data *d = coff_section_data_of(s);
    if (d && d->stab_info && vek_section_info_kind(s) == VEK_SEC_INFO_STABS) {
      if (!_vek_stabs_emit_section(output, &table->stab_state, s, &d->stab_info, contents)) return false;
    } else if (s->size != 0 && !vek_section_put_bytes(output, o, contents, s->out_offset, s->size)) {
      return false;
    }
  }

  if (!info->keep_inputs_in_memory && !coff_free_raw_tables(input)) return false;
  return true;
}

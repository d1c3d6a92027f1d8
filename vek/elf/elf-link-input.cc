// Relocating one regular input of an ELF final link: its local symbols go
// to .symtab, the signature symbols of groups kept in relocatable output
// are settled, references to discarded sections are reported (and, for
// COMDAT copies, redirected to the kept copy), complex relocation symbols
// are evaluated, the back end relocates each section, the relocations are
// written again when the output keeps them, and the relocated contents are
// copied through the writer the section's kind needs.
//
// Every symbol and relocation index comes from the input: a local index is
// checked against the local count, a global one against the per-file entry
// array, before either is used.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "vek/elf/elf-eh-frame.h"
#include "vek/elf/elf-link-final.h"
#include "vek/elf/elf-link-sections.h"
#include "vek/elf/elf-sframe.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/merge.h"
#include "vek/section.h"
#include "vek/stabs.h"

namespace {

constexpr uint8_t STB_LOCAL_V = 0;
constexpr uint8_t STT_FILE_V = 4, STT_TLS_V = 6, STT_RELC_V = 8, STT_SRELC_V = 9;

uint8_t st_type(uint8_t info) { return info & 0xf; }
uint8_t st_bind(uint8_t info) { return info >> 4; }

const char *base_name(const char *path) {
  if (!path) return nullptr;
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool starts_with(const char *s, const char *p) { return std::strncmp(s, p, std::strlen(p)) == 0; }

bool is_discarded(const vek_section_record *s) {
  uint32_t kind = vek_section_info_kind(s);
  return s && !vek_is_absolute_section(s) && s->out_section && vek_is_absolute_section(s->out_section) &&
         kind != VEK_SEC_INFO_MERGE && kind != VEK_SEC_INFO_JUST_SYMS;
}

// The output section of S was removed from the output's list when it is no
// longer reachable from the output's first section.
bool output_section_removed(vek *output, vek_section_record *os) {
  if (vek_is_absolute_section(os)) return false;
  return os->owner == output && (os->flags & VEK_SECF_EXCLUDE) && os->index == 0 && os->prev == nullptr &&
         output->first_section != os;
}

struct input_ctx {
  elf_final_link_state *f;
  vek *input;
  vek *output;
  vek_link_params *info;
  const elf_backend_record *obe;
  const elf_class_ops *cls;
  bool relocatable;
  uint64_t local_count;
  uint64_t first_global;
  bool bad_symtab;
  elf_sym_rec *locals;
  bool wrote_file_symbol;
};

// Writes local symbol I now (a relocation needs it or a group names it).
bool write_local_now(input_ctx &c, uint64_t i) {
  elf_sym_rec *isym = &c.locals[i];
  vek_section_record *s = c.f->local_sections[i];
  vek_elf_file_data *d = elf_data(c.input);
  const char *name = vek_elf_string_at(c.input, d->symtab_header.sh_link, (uint32_t)isym->st_name);
  if (!name) return false;
  if (!s || !s->out_section) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  elf_sym_rec sym = *isym;
  vek_section_record *os = s->out_section;
  sym.st_shndx = _vek_elf_index_of_section(c.output, os);
  if (sym.st_shndx == SHN_INTERNAL_BAD) return false;
  sym.st_value += s->out_offset;
  if (!c.relocatable) {
    sym.st_value += os->vma;
    if (st_type(sym.st_info) == STT_TLS_V) {
      vek_elf_link_table *t = vek_elf_table_of(c.info);
      if (t->tls_section)
        sym.st_value -= t->tls_section->vma;
      else
        sym.st_info = (uint8_t)(sym.st_info & 0xf0);
    }
  }
  int r = _vek_elf_output_symbol(c.f, name, &sym, s, nullptr);
  if (r != 1) VEK_INTERNAL_ABORT();
  c.f->local_indexes[i] = (int64_t)c.output->symbol_count - 1;
  return true;
}

// Writes the input's local symbols to .symtab, and notes for each the
// section it names, which relocations against it need.
bool write_locals(input_ctx &c) {
  vek_elf_file_data *d = elf_data(c.input);
  vek_link_params *info = c.info;
  vek_elf_link_table *t = vek_elf_table_of(info);
  for (uint64_t i = 0; i < c.local_count; ++i) {
    c.f->local_indexes[i] = -1;
    c.f->local_sections[i] = nullptr;
    elf_sym_rec *isym = &c.locals[i];
    // A global of a table that mixes locals and globals is written from
    // the link table.
    if (c.bad_symtab && st_bind(isym->st_info) != STB_LOCAL_V) continue;
    // The section the symbol names; a symbol in a merged section moves to
    // the kept copy of its bytes.
    vek_section_record *s;
    if (isym->st_shndx == SHN_UNDEF)
      s = &vek_undefined_section;
    else if (isym->st_shndx == SHN_INTERNAL_ABS)
      s = &vek_absolute_section;
    else if (isym->st_shndx == SHN_INTERNAL_COMMON)
      s = &vek_common_section;
    else {
      if (!_vek_elf_link_symbol_section_known(c.input, d->symtab_header.sh_link, isym)) return false;
      s = vek_elf_section_of_index(c.input, isym->st_shndx);
      if (!s) s = &vek_undefined_section;
      else if (st_type(isym->st_info) != STT_SECTION && vek_section_info_kind(s) == VEK_SEC_INFO_MERGE) {
        vek_elf_section_rec *es = elf_section_data(s);
        isym->st_value = _vek_merged_offset(c.output, &s, es ? es->private_info : nullptr, isym->st_value);
      }
    }
    c.f->local_sections[i] = s;
    // Undefined and section symbols are not written (relocations use the
    // output sections' own symbols), nor is any local when all are
    // stripped or discarded.
    if (vek_is_undefined_section(s)) continue;
    if (st_type(isym->st_info) == STT_SECTION) continue;
    if (info->strip_mode == 3 || info->discard_mode == 3) continue;
    // Nor is a symbol of a section that does not reach the output.
    const bool ordinary = isym->st_shndx != SHN_INTERNAL_ABS && isym->st_shndx != SHN_INTERNAL_COMMON;
    if (ordinary && (!s->out_section || output_section_removed(c.output, s->out_section))) continue;
    // Stripping by name, and local labels when they are discarded (in
    // mergeable sections always, where their bytes may be shared).
    const char *name = vek_elf_string_at(c.input, d->symtab_header.sh_link, (uint32_t)isym->st_name);
    if (!name) return false;
    if (info->strip_mode == 2 && !(info->keep_names && vek_hash_find(info->keep_names, name, false, false)))
      continue;
    const bool label = c.input->target->is_local_label_text && c.input->target->is_local_label_text(c.input, name);
    if (info->discard_mode == 2 && label) continue;
    if (info->discard_mode == 0 && !c.relocatable && (s->flags & VEK_SECF_MERGE) && label) continue;
    // The input's file symbol comes first; one is made from the file's
    // base name when the input has none (an LTO output's name is a
    // temporary file's, so it is left out).
    if (st_type(isym->st_info) == STT_FILE_V) {
      if (c.input->lto_output) continue;
      ++c.f->file_symbol_count;
      c.wrote_file_symbol = true;
    } else if (!c.wrote_file_symbol) {
      elf_sym_rec file{};
      file.st_info = (uint8_t)((STB_LOCAL_V << 4) | STT_FILE_V);
      file.st_shndx = SHN_INTERNAL_ABS;
      const char *fname = c.input->lto_output ? nullptr : base_name(c.input->file_name);
      if (_vek_elf_output_symbol(c.f, fname, &file, &vek_absolute_section, nullptr) != 1) return false;
      ++c.f->file_symbol_count;
      c.wrote_file_symbol = true;
    }
    // The value becomes the output address (thread-local symbols are
    // relative to the TLS segment; without one they lose their type).
    elf_sym_rec sym = *isym;
    vek_section_record *os = ordinary ? s->out_section : s;
    if (ordinary) {
      sym.st_shndx = _vek_elf_index_of_section(c.output, os);
      if (sym.st_shndx == SHN_INTERNAL_BAD) return false;
      sym.st_value += s->out_offset;
      if (!c.relocatable) {
        sym.st_value += os->vma;
        if (st_type(sym.st_info) == STT_TLS_V) {
          if (t->tls_section)
            sym.st_value -= t->tls_section->vma;
          else
            sym.st_info = (uint8_t)(sym.st_info & 0xf0);
        }
      }
    }
    int r = _vek_elf_output_symbol(c.f, name, &sym, s, nullptr);
    if (r == 0) return false;
    if (r == 1) c.f->local_indexes[i] = (int64_t)c.output->symbol_count - 1;
  }
  return true;
}

bool is_global_index(const input_ctx &c, uint64_t index) {
  return index >= c.local_count ||
         (c.bad_symtab && index < c.local_count && st_bind(c.locals[index].st_info) != STB_LOCAL_V);
}

vek_elf_link_sym *global_entry(const input_ctx &c, uint64_t index) {
  vek_elf_file_data *d = elf_data(c.input);
  if (!d->link_symbols || index < c.first_global) return nullptr;
  uint64_t symbols = d->symtab_header.sh_entsize ? d->symtab_header.sh_size / d->symtab_header.sh_entsize : 0;
  if (index >= symbols) return nullptr;
  return d->link_symbols[index - c.first_global];
}

// The signature symbol of group section S in relocatable output: the
// output group's sh_info takes its output index. A global's index is only
// known once globals are written, so it is marked as needed; a local one
// is written now if it was not.
bool settle_group_signature(input_ctx &c, vek_section_record *s) {
  vek_elf_section_rec *es = elf_section_data(s);
  elf_shdr_rec *h = &es->own_header;
  VEK_ASSERT(c.relocatable);
  uint64_t index = h->sh_info;
  vek_section_record *os = s->out_section;
  if (!os) return true;
  elf_shdr_rec *oh = elf_section_header(os);
  if (is_global_index(c, index)) {
    vek_elf_link_sym *e = global_entry(c, index);
    if (e) {
      e = vek_elf_follow(e);
      e->symtab_index = -2;
    }
    if (oh) oh->sh_info = (uint32_t)-2;
    return true;
  }
  if (index >= c.local_count) return true;
  elf_sym_rec *sym = &c.locals[index];
  if (st_type(sym->st_info) == STT_SECTION) {
    if (oh) oh->sh_info = (uint32_t)os->target_index;
    return true;
  }
  if (c.f->local_indexes[index] < 0) {
    vek_section_record *ls = c.f->local_sections[index];
    if (!ls || !ls->out_section) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    if (!write_local_now(c, index)) return false;
  }
  if (oh) oh->sh_info = (uint32_t)c.f->local_indexes[index];
  return true;
}

// References redirected to the kept copy of a discarded section, for the
// relocations of one input section: every relocation is checked (and
// reported) against the section its symbol names, and the slots are put
// back once the section is relocated and its relocations written, so that
// a later section of the file (.eh_frame among them) still sees the
// discarded copy and is neither reported nor redirected.
struct redirected_slots {
  input_ctx &c;
  std::unordered_map<uint64_t, vek_section_record *> locals;             // index -> section named
  std::unordered_map<vek_elf_link_sym *, vek_section_record *> globals;  // entry -> section named
  explicit redirected_slots(input_ctx &ctx) : c(ctx) {}
  redirected_slots(const redirected_slots &) = delete;
  redirected_slots &operator=(const redirected_slots &) = delete;
  ~redirected_slots() {
    for (const auto &[index, sec] : locals) c.f->local_sections[index] = sec;
    for (const auto &[e, sec] : globals) e->base.u2.section = sec;
  }
  vek_section_record *local(uint64_t index) const {
    auto it = locals.find(index);
    return it != locals.end() ? it->second : c.f->local_sections[index];
  }
  vek_section_record *global(vek_elf_link_sym *e, vek_section_record *now) const {
    auto it = globals.find(e);
    return it != globals.end() ? it->second : now;
  }
};

// Checks the symbols S's relocations name: a complex relocation symbol is
// evaluated at its place, and a reference to a discarded section is
// reported and redirected to the kept copy as POLICY says.
bool check_relocs(input_ctx &c, vek_section_record *s, elf_rela_rec *relocs, uint64_t count, uint32_t policy,
                  redirected_slots &redirected) {
  const uint32_t shift = c.cls->address_bits == 64 ? 32 : 8;
  vek_elf_file_data *d = elf_data(c.input);
  for (uint64_t i = 0; i < count; ++i) {
    elf_rela_rec *r = &relocs[i];
    uint64_t index = r->r_info >> shift;
    if (index == 0) continue;
    vek_section_record *sec = nullptr;
    const char *name = nullptr;
    uint8_t type = 0;
    vek_elf_link_sym *e = nullptr;
    if (is_global_index(c, index)) {
      e = global_entry(c, index);
      if (!e) {
        _vek_report_error("error: %pB contains a reloc (%#lx) for section %pA that references a non-existent "
                          "global symbol",
                          c.input, (unsigned long)r->r_info, s);
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      e = vek_elf_follow(e);
      if (e->base.kind == VEK_LS_DEFINED || e->base.kind == VEK_LS_DEF_WEAK) {
        sec = redirected.global(e, e->base.u2.section);
        vek *owner = sec ? sec->owner : nullptr;
        if (owner && (owner->file_flags & VEK_FILE_PLUGIN_OBJECT) && !(sec->flags & VEK_SECF_LINKER_CREATED) &&
            (e->ref_by_object || e->base.plain_ref_regular)) {
          e->base.kind = VEK_LS_UNDEFINED;
          e->base.u2.referrer = owner;
          sec = nullptr;
        }
      }
      name = e->base.root.string;
      type = e->elf_type;
    } else {
      sec = redirected.local(index);
      name = vek_elf_string_at(c.input, d->symtab_header.sh_link, (uint32_t)c.locals[index].st_name);
      type = st_type(c.locals[index].st_info);
    }
    if ((type == STT_RELC_V || type == STT_SRELC_V) && !c.relocatable) {
      if (!name) {
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      uint64_t dot = r->r_offset + s->out_offset + (s->out_section ? s->out_section->vma : 0);
      uint64_t value = 0;
      const char *text = name;
      if (!_vek_elf_eval_complex_symbol(&value, &text, c.input, c.f, dot, c.locals, c.local_count,
                                        type == STT_SRELC_V))
        return false;
      if (e) {
        e->base.kind = VEK_LS_DEFINED;
        e->base.u2.section = &vek_absolute_section;
        e->base.u3.value = value;
      } else {
        c.locals[index].st_value = value;
        c.locals[index].st_shndx = SHN_INTERNAL_ABS;
        c.f->local_sections[index] = &vek_absolute_section;
      }
      continue;
    }
    if (policy == (uint32_t)-1 || !sec || !is_discarded(sec)) continue;
    if (policy & 1) {
      // A local symbol is named as the ELF symbol table names it, so a
      // reference through a section symbol shows its section's name.
      if (!e) name = vek_elf_symbol_name_text(c.input, &d->symtab_header, &c.locals[index], sec);
      const vek_link_callbacks *cb = c.info->callbacks;
      if (cb && cb->emit_error)
        cb->emit_error("%X`%s' referenced in section `%pA' of %pB: defined in discarded section `%pA' of %pB\n",
                       name ? name : "", s, c.input, sec, sec->owner);
    }
    if (policy & 2) {
      vek_section_record *kept = _vek_elf_resolve_kept_section(sec, c.info);
      if (kept) {
        if (e) {
          redirected.globals.emplace(e, sec);
          e->base.u2.section = kept;
        } else {
          redirected.locals.emplace(index, sec);
          c.f->local_sections[index] = kept;
        }
      }
    }
  }
  return true;
}

// Rewrites COUNT relocations of S for the output: offsets become output
// offsets (an entry whose place was deleted becomes a NONE relocation at
// the last offset) and symbols their output indexes. A global's index is
// known only once globals are written: its entry goes to ENTRIES, from
// which the index is filled in.
bool rewrite_relocs(input_ctx &c, vek_section_record *s, elf_rela_rec *relocs, uint64_t count,
                    vek_elf_link_sym **entries, bool rela, uint64_t *last_offset) {
  const uint32_t shift = c.cls->address_bits == 64 ? 32 : 8;
  const uint64_t type_mask = c.cls->address_bits == 64 ? 0xffffffffull : 0xffull;
  const bool section_relative = rela && (c.obe->backend_flag_word & ELF_BF_FLAG_BIT_6);
  for (uint64_t i = 0; i < count; ++i) {
    elf_rela_rec *r = &relocs[i];
    uint64_t off = _vek_elf_output_offset_in_section(c.output, c.info, s, r->r_offset);
    if (off == ~0ull || off == ~0ull - 1) {
      r->r_offset = *last_offset;
      r->r_info = 0;
      r->r_addend = 0;
      if (entries) entries[i] = nullptr;
      continue;
    }
    off += s->out_offset;
    if (!c.relocatable) off += s->out_section->vma;
    r->r_offset = off;
    *last_offset = off;
    uint64_t index = r->r_info >> shift;
    if (entries) entries[i] = nullptr;
    if (index == 0) continue;
    uint64_t out_index = 0;
    if (is_global_index(c, index)) {
      vek_elf_link_sym *e = global_entry(c, index);
      if (!e) {
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      e = vek_elf_follow(e);
      if (e->symtab_index >= 0) {
        // A global written already keeps its index; the array slot still
        // names it so the patch step writes the same value.
      } else {
        e->symtab_index = -2;
      }
      if (entries) entries[i] = e;
    } else if (index >= c.local_count) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    } else if (st_type(c.locals[index].st_info) == STT_SECTION) {
      vek_section_record *sec = c.f->local_sections[index];
      if (!sec) {
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      if (vek_is_absolute_section(sec)) {
        out_index = 0;
      } else {
        vek_section_record *os = sec->out_section;
        if (!os) {
          vek_set_error(VEK_ERR_BAD_VALUE);
          return false;
        }
        if (vek_is_absolute_section(os) && sec->kept_section && sec->kept_section->out_section) {
          sec = sec->kept_section;
          os = sec->out_section;
          r->r_addend -= (int64_t)os->vma;
        }
        if (!vek_is_absolute_section(os)) {
          out_index = (uint64_t)os->target_index;
          if (out_index == 0) {
            r->r_addend += (int64_t)os->vma;
            vek_section_record *near = _vek_nearest_kept_section(c.output, os, os->vma);
            if (near) {
              r->r_addend -= (int64_t)near->vma;
              out_index = (uint64_t)near->target_index;
            }
          }
        }
        if (section_relative) r->r_addend += (int64_t)sec->out_offset;
      }
    } else {
      if (c.f->local_indexes[index] < 0) {
        if (c.info->strip_mode == 3) {
          vek_set_error(VEK_ERR_INVALID_OPERATION);
          return false;
        }
        if (!write_local_now(c, index)) return false;
      }
      out_index = (uint64_t)c.f->local_indexes[index];
    }
    r->r_info = (out_index << shift) | (r->r_info & type_mask);
  }
  return true;
}

}  // namespace

uint32_t _vek_elf_discarded_reloc_policy(vek_section_record *s) {
  if (s->flags & VEK_SECF_DEBUGGING) return 2;
  const elf_backend_record *be = s->owner ? elf_backend_of(s->owner) : nullptr;
  if (std::strcmp(s->name, ".eh_frame") == 0) return 0;
  if (be && be->dotted_eh_frame_names && starts_with(s->name, ".eh_frame.")) return 0;
  if (std::strcmp(s->name, ".sframe") == 0 || std::strcmp(s->name, ".gcc_except_table") == 0) return 0;
  return 3;
}

namespace {

// The contents of one input section while it is relocated: the section's
// cached bytes, the scratch buffer, or a buffer of its own (freed here).
struct section_bytes {
  unsigned char *data = nullptr;
  bool owned = false;
  section_bytes() = default;
  section_bytes(const section_bytes &) = delete;
  section_bytes &operator=(const section_bytes &) = delete;
  ~section_bytes() {
    if (owned) std::free(data);
  }
};

// Counts the input's locals and reads them into the scratch buffer. The
// output notes the GNU OS/ABI features (IFUNC, unique symbols, ...) its
// inputs use, which decide the OS/ABI it is marked with.
bool input_read_locals(input_ctx &c) {
  vek_elf_file_data *d = elf_data(c.input);
  elf_shdr_rec *symtab = &d->symtab_header;
  elf_final_link_state *f = c.f;
  const uint64_t symbols = symtab->sh_entsize ? symtab->sh_size / symtab->sh_entsize : 0;
  c.bad_symtab = d->bad_symtab;
  if (c.bad_symtab) {
    c.local_count = symbols;
    c.first_global = 0;
  } else {
    c.local_count = symtab->sh_info < symbols ? symtab->sh_info : symbols;
    c.first_global = symtab->sh_info;
  }
  const uint32_t osabi = c.obe->osabi_value;
  if (osabi == ELFOSABI_NONE || osabi == ELFOSABI_GNU || osabi == ELFOSABI_FREEBSD) {
    vek_elf_file_data *od = elf_data(c.output);
    od->has_gnu_mbind |= d->has_gnu_mbind;
    od->has_gnu_ifunc |= d->has_gnu_ifunc;
    od->has_gnu_unique |= d->has_gnu_unique;
    if (c.relocatable) od->has_gnu_retain |= d->has_gnu_retain;
  }
  if (c.local_count > f->symbol_capacity) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  c.locals = nullptr;
  if (c.local_count) {
    c.locals = vek_elf_get_elf_syms(c.input, symtab, c.local_count, 0, f->internal_syms, f->external_syms,
                                    f->local_shndx);
    if (!c.locals) return false;
    if (c.locals != f->internal_syms) {
      std::memcpy(f->internal_syms, c.locals, c.local_count * sizeof(elf_sym_rec));
      c.locals = f->internal_syms;
    }
  }
  return true;
}

// The bytes of S to relocate: bytes a relocation scan rewrote and cached,
// none for a merged section the merger writes itself, else the input's
// bytes read whole (a section that pruning made smaller, .eh_frame without
// its removed entries, is relocated and rewritten from its input size)
// into the scratch buffer or, when larger, a buffer of its own.
bool input_section_contents(input_ctx &c, vek_section_record *s, section_bytes *bytes) {
  vek_elf_section_rec *es = elf_section_data(s);
  const uint32_t kind = vek_section_info_kind(s);
  if (s->contents) {
    bytes->data = s->contents;
  } else if (es->own_header.contents) {
    // Cached contents: a relocation scan that rewrote instructions keeps
    // them here, with the relocations that match them.
    bytes->data = es->own_header.contents;
  } else if ((s->flags & VEK_SECF_MERGE) && kind == VEK_SEC_INFO_MERGE && !(s->flags & VEK_SECF_RELOC) &&
             !c.obe->write_section_hook) {
    bytes->data = nullptr;
  } else {
    const uint64_t read = vek_section_read_limit(c.input, s);
    if ((read > s->size ? read : s->size) > c.f->contents_capacity) {
      unsigned char *buffer = nullptr;
      if (!vek_malloc_and_get_section(c.input, s, &buffer)) return false;
      bytes->data = buffer;
      bytes->owned = true;
    } else {
      if (!vek_section_get_bytes(c.input, s, c.f->contents, 0, read)) return false;
      bytes->data = c.f->contents;
    }
  }
  return true;
}

// Reads S's relocations and checks the symbols they name: complex
// relocation symbols are evaluated, and references to discarded sections
// are reported or redirected to the kept copy, as the section's policy
// says (unwind and stabs sections are settled by their own editors).
bool input_load_relocs(input_ctx &c, vek_section_record *s, elf_rela_rec **relocs, uint64_t *reloc_count,
                       redirected_slots &redirected) {
  vek_elf_section_rec *es = elf_section_data(s);
  elf_final_link_state *f = c.f;
  // The scratch buffers were sized by the relocation tables that fit
  // their files; one that does not is refused here, before it is read.
  if (s->reloc_total > f->reloc_capacity || !_vek_elf_headers_fit_file(c.input, {es->rel.header, es->rela.header})) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  // A back end that maps contents sizes the external buffer to the
  // mapping threshold only: a larger relocation table is read into a
  // buffer of its own.
  const uint64_t external = std::max(es->rel.header ? es->rel.header->sh_size : 0,
                                     es->rela.header ? es->rela.header->sh_size : 0);
  *relocs = _vek_elf_link_load_relocs(c.input, c.info, s,
                                      external <= f->external_relocs_capacity ? f->external_relocs : nullptr,
                                      f->internal_relocs, false);
  *reloc_count = (uint64_t)s->reloc_total * (c.cls->relocs_per_external ? c.cls->relocs_per_external : 1);
  if (!*relocs && s->reloc_total != 0) return false;
  const uint32_t kind = vek_section_info_kind(s);
  const elf_backend_record *ibe = elf_backend_of(c.input);
  uint32_t policy;
  if (kind == VEK_SEC_INFO_STABS || kind == VEK_SEC_INFO_EH_FRAME || std::strcmp(s->name, ".eh_frame") == 0 ||
      starts_with(s->name, ".eh_frame_entry") || std::strcmp(s->name, ".sframe") == 0 ||
      (ibe->discarded_relocs_done_hook && ibe->discarded_relocs_done_hook(s)))
    policy = (uint32_t)-1;
  else if (c.obe->discarded_action_hook)
    policy = c.obe->discarded_action_hook(s);
  else
    policy = _vek_elf_discarded_reloc_policy(s);
  return check_relocs(c, s, *relocs, *reloc_count, policy, redirected);
}

// Writes S's relocations again for an output that keeps them (or when the
// relocator asks): the REL group first, then the RELA one, each renumbered
// into the next free slots of the output section's relocation arrays.
bool input_emit_relocs(input_ctx &c, vek_section_record *s, elf_rela_rec *relocs, uint64_t reloc_count) {
  vek_elf_section_rec *es = elf_section_data(s);
  vek_section_record *os = s->out_section;
  vek_elf_section_rec *oes = elf_section_data(os);
  const uint32_t per = c.cls->relocs_per_external ? c.cls->relocs_per_external : 1;
  uint64_t last = s->out_offset + (c.relocatable ? 0 : os->vma);
  uint64_t rel_count =
      es->rel.header && es->rel.header->sh_entsize ? es->rel.header->sh_size / es->rel.header->sh_entsize : 0;
  uint64_t rela_count =
      es->rela.header && es->rela.header->sh_entsize ? es->rela.header->sh_size / es->rela.header->sh_entsize : 0;
  if ((rel_count + rela_count) * per > reloc_count) {
    rel_count = rel_count * per <= reloc_count ? rel_count : reloc_count / per;
    rela_count = (reloc_count / per) - rel_count;
  }
  for (int pass = 0; pass < 2; ++pass) {
    const bool rela = pass == 1;
    uint64_t n = rela ? rela_count : rel_count;
    elf_shdr_rec *ih = rela ? es->rela.header : es->rel.header;
    if (n == 0 || !ih) continue;
    elf_rela_rec *group = relocs + (rela ? rel_count * per : 0);
    elf_reloc_data *od = oes ? (rela ? &oes->rela : &oes->rel) : nullptr;
    // The output slot follows the entry size of the input header.
    if (oes && oes->rel.header && oes->rel.header->sh_entsize == ih->sh_entsize)
      od = &oes->rel;
    else if (oes && oes->rela.header && oes->rela.header->sh_entsize == ih->sh_entsize)
      od = &oes->rela;
    vek_elf_link_sym **entries = od && od->link_symbols ? od->link_symbols + od->count : nullptr;
    if (od && od->header && od->header->sh_entsize && od->count + n > od->header->sh_size / od->header->sh_entsize) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    // The relocations are rewritten one external entry at a time.
    for (uint64_t k = 0; k < n; ++k)
      if (!rewrite_relocs(c, s, group + k * per, 1, entries ? entries + k : nullptr, rela, &last)) return false;
    bool (*emit)(vek *, vek_section_record *, elf_shdr_rec *, elf_rela_rec *, vek_elf_link_sym **) =
        c.obe->emit_relocs_hook ? c.obe->emit_relocs_hook : _vek_elf_link_write_out_relocs;
    if (!emit(c.output, s, ih, group, entries)) return false;
  }
  return true;
}

// Copies the relocated S into the output through the writer its kind
// needs: the back end's, the stabs, merged-section, .eh_frame and .sframe
// editors, or a plain copy (in address-size words, last word first, for a
// section marked to be copied reversed).
bool input_write_section(input_ctx &c, vek_section_record *s, unsigned char *contents) {
  vek *output = c.output;
  vek_link_params *info = c.info;
  vek_elf_section_rec *es = elf_section_data(s);
  const uint32_t kind = vek_section_info_kind(s);
  bool ok = true;
  uint32_t opb = vek_octets_per_unit(output, s->out_section);
  if (opb == 0) opb = 1;
  if (c.obe->write_section_hook && c.obe->write_section_hook(output, info, s, contents)) {
    // written by the back end
  } else if (kind == VEK_SEC_INFO_STABS) {
    vek_elf_link_table *t = vek_elf_table_of(info);
    vek_stab_link_info stabs = _vek_elf_stab_info(t);
    ok = _vek_stabs_emit_section(output, &stabs, s, &es->private_info, contents);
    _vek_elf_put_stab_info(t, stabs);
  } else if (kind == VEK_SEC_INFO_MERGE && (s->flags & VEK_SECF_MERGE)) {
    if (s->out_section->flags & VEK_SECF_CONTENTS) ok = _vek_write_merged_section(output, s, es->private_info);
  } else if (kind == VEK_SEC_INFO_EH_FRAME) {
    ok = _vek_elf_emit_eh_frame(output, info, s, contents);
  } else if (starts_with(s->name, ".eh_frame_entry")) {
    ok = _vek_elf_emit_eh_frame_entry(output, info, s, contents);
  } else if (std::strcmp(s->name, ".sframe") == 0) {
    ok = _vek_elf_combine_sframe(output, info, s, contents);
  } else if (!(s->flags & VEK_SECF_EXCLUDE) && contents) {
    const uint32_t word = c.cls->address_bits / 8;
    if ((s->flags & VEK_SECF_REVERSE_COPY) && s->size > word) {
      if (s->size % word != 0 || ((s->flags & VEK_SECF_RELOC) && (uint64_t)word * s->reloc_total != s->size)) {
        _vek_report_error("error: %pB: size of section %pA is not multiple of address size", c.input, s);
        vek_set_error(VEK_ERR_BAD_VALUE);
        ok = false;
      } else {
        uint64_t place = s->out_offset * opb;
        for (uint64_t at = s->size; at > 0 && ok; at -= word, place += word)
          ok = vek_section_put_bytes(output, s->out_section, contents + at - word, place, word);
      }
    } else {
      ok = vek_section_put_bytes(output, s->out_section, contents, s->out_offset * opb, s->size);
    }
  }
  return ok;
}

// Links one section S of the input: a group's signature symbol in a
// relocatable output, then, for a section with contents, its bytes are
// relocated by the back end, its relocations written again where the
// output keeps them, and the result copied into the output.
bool input_link_section(input_ctx &c, vek_section_record *s) {
  vek_elf_section_rec *es = elf_section_data(s);
  if (!es) return true;
  if (!c.info->resolve_section_groups && (s->flags & VEK_SECF_GROUP) && !(s->flags & VEK_SECF_LINKER_CREATED) &&
      es->own_header.sh_type == SHT_GROUP) {
    if (!settle_group_signature(c, s)) return false;
  }
  if (!(s->flags & VEK_SECF_CONTENTS) || (s->size == 0 && !(s->flags & VEK_SECF_RELOC)) ||
      (s->flags & VEK_SECF_LINKER_CREATED))
    return true;
  if (!s->out_section) return true;
  section_bytes contents;
  if (!input_section_contents(c, s, &contents)) return false;
  elf_rela_rec *relocs = nullptr;
  uint64_t reloc_count = 0;
  redirected_slots redirected(c);
  if ((s->flags & VEK_SECF_RELOC) && !input_load_relocs(c, s, &relocs, &reloc_count, redirected)) return false;
  int result = 1;
  if (c.obe->relocate_section_hook) {
    result = c.obe->relocate_section_hook(c.output, c.info, c.input, s, contents.data, relocs, c.locals,
                                          c.f->local_sections);
  } else {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    result = 0;
  }
  if (result == 0) return false;
  // The relocator returns 2 when the relocations must be written although
  // the output does not keep them.
  const bool keep_relocs = c.relocatable || c.info->emit_relocs;
  if ((result == 2 || keep_relocs) && relocs && (s->flags & VEK_SECF_RELOC) &&
      !input_emit_relocs(c, s, relocs, reloc_count))
    return false;
  return input_write_section(c, s, contents.data);
}

}  // namespace

bool elf_link_input_vek(elf_final_link_state *f, vek *input) {
  // A shared object's sections do not reach the output.
  if (input->file_flags & VEK_FILE_DYNAMIC) return true;
  input_ctx c{};
  c.f = f;
  c.input = input;
  c.output = f->output;
  c.info = f->info;
  c.obe = elf_backend_of(f->output);
  c.cls = elf_class_of(f->output);
  c.relocatable = f->info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE;
  if (!input_read_locals(c) || !write_locals(c)) return false;
  // Only the sections the link kept were marked as linked.
  for (vek_section_record *s = input->first_section; s; s = s->next)
    if ((s->state & VEK_SECST_LINKER_MARK) && !input_link_section(c, s)) return false;
  return true;
}

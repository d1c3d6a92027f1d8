// Section relocation of x86-64 (with x32) and i386 links: the final link
// hands each input section's bytes and relocations to relocate_section,
// which computes every value, fills the GOT slots the link resolves itself,
// applies the TLS rewrites the scan chose (ELF Handling For Thread-Local
// Storage), emits the dynamic relocations the scan counted, and applies
// each value through the generic relocation engine. One loop serves both
// machines; what differs between them (where an addend comes from, the TLS
// rewrites, the value of each type, the PLT and GOT choice for IFUNC
// symbols) comes from a record of hooks per machine.
//
// Traps: GOT offsets carry bit 0 as "slot already written" (so a slot and
// its dynamic relocation are made once however many relocations use it);
// an x86-64 type relaxed by the scan keeps 0x80 until applied here; i386
// relocations are REL, so the addend lives in the section bytes and the
// engine adds it (values are applied with addend 0); a TLS rewrite consumes
// the call relocation that follows it; every write into a GOT slot or the
// section checks that its bytes lie inside.
#include <cinttypes>
#include <cstring>

#include "util/reader.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86-tls.h"
#include "vek/x86/elf-x86.h"
#include "vek/x86/x86-relocs.h"

namespace {
using namespace x86_link;

constexpr uint32_t RELAXED_MARK = 0x80;
constexpr uint64_t NO_OFFSET = ~(uint64_t)0;

// Stable identifiers of the internal assertions and aborts of this file.
constexpr const char *k_where = "elf-x86-relocate";
enum reloc_check_id : int {
  CHECK_LOCAL_IFUNC_ENTRY = 1,     // a local IFUNC symbol without its link entry
  CHECK_IFUNC_PLT = 3,             // an IFUNC GOT load without GOT or PLT slot
  CHECK_IFUNC_32S_PIC = 4,         // R_X86_64_32S to an IFUNC in position-independent output
  CHECK_IFUNC_DYN_OFFSET = 5,      // an IFUNC pointer at a dropped place
  CHECK_GOT_MISSING = 6,           // a GOT relocation without .got
  CHECK_GOT_OFFSET = 7,            // a GOT relocation without a slot
  CHECK_LOCAL_GOT = 8,             // a local GOT relocation without local GOT offsets
  CHECK_GOT_RELOCS = 9,            // a GOT slot needs a dynamic relocation and there is no section for it
  CHECK_TLS_UNRESOLVED_LE = 10,    // a local-exec rewrite against an unresolved symbol
  CHECK_TLS_UNRESOLVED_GD = 11,    // a general-dynamic slot value against an unresolved symbol
  CHECK_TLSDESC_ROOM = 12,         // a descriptor past the end of .got.plt
  CHECK_TLS_IE_TYPE = 13,          // an initial-exec target from an unexpected type
  CHECK_TPOFF_NOT_EXEC = 14,       // a thread-pointer offset outside an executable
  CHECK_DTPOFF64_CODE = 15,        // R_X86_64_DTPOFF64 in code
  CHECK_SECTION_DYNINDEX = 16,     // a section-relative dynamic relocation without a section symbol
  CHECK_REL_ADDEND_SIZE = 17,      // an i386 stored addend of an unknown size
  CHECK_TLS_SLOT = 18,             // a TLS relocation without a slot
  CHECK_TLS_UNRESOLVED_IE = 19,    // an initial-exec slot value against an unresolved symbol
};

[[noreturn]] void internal_abort(reloc_check_id id, bool x86_64) {
  _vek_internal_abort(k_where, (int)id, x86_64 ? "elf_x86_64_relocate_section" : "elf_i386_relocate_section");
}
void internal_assert(reloc_check_id id) { _vek_assert_failed(k_where, (int)id); }

bool undefined_kind(const vek_elf_link_sym *h) {
  return h->base.kind == VEK_LS_UNDEFINED || h->base.kind == VEK_LS_UNDEF_WEAK || h->base.kind == VEK_LS_NEW;
}
bool undef_weak(const vek_elf_link_sym *h) { return h && h->base.kind == VEK_LS_UNDEF_WEAK; }
bool code_section(const vek_section_record *s) { return s && (s->flags & VEK_SECF_CODE); }
vek_section_record *entry_section(const vek_elf_link_sym *h) { return defined_kind(h) ? h->base.u2.section : nullptr; }

// Defined by an input that is not a shared object.
bool defined_non_shared(const vek_elf_link_sym *h) {
  return h->def_by_object || h->base.linker_defined || h->base.script_defined ||
         reinterpret_cast<const vek_x86_link_sym *>(h)->linker_defined ||
         (!h->def_by_object && !h->def_by_shared && h->base.kind == VEK_LS_DEFINED);
}

bool symbolic_bind(const vek_link_params *info, const vek_elf_link_sym *h) {
  if (h->unique_global) return false;
  return info->symbolic_binding || h->start_stop || (info->has_dynamic_list && !h->dynamic_by_request);
}

// Output address of an input or linker-made section (0 when it has no
// output section).
uint64_t out_address(const vek_section_record *s) {
  return s && s->out_section ? s->out_section->vma + s->out_offset : 0;
}

void put32(unsigned char *p, uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
void put64(unsigned char *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// Everything one call of relocate_section works with.
struct reloc_ctx {
  vek *output;
  vek_link_params *info;
  vek *input;
  vek_section_record *section;
  unsigned char *contents;
  vek_x86_link_table *t;
  elf_shdr_rec *symtab;
  vek_elf_link_sym **syms;
  elf_sym_rec *locals;
  vek_section_record **local_sections;
  vek_x86_obj_data *od;
  bool x86_64;
  bool lp64;  // x86-64 output of ELFCLASS64 (not x32)
  bool relr;  // DT_RELR takes the relative relocations
  bool tls_vars;  // i386: a VxWorks PIC link's .tls_vars, whose pointers stay as they are
  uint32_t got_slot_size;
  int result;
};

uint64_t got_base(const reloc_ctx &c) {
  if (c.t->elf.sec_got_plt) return out_address(c.t->elf.sec_got_plt);
  return out_address(c.t->elf.sec_got);
}

const char *local_name(const reloc_ctx &c, const elf_sym_rec *isym) {
  if (!isym) return nullptr;
  return vek_elf_string_at(c.input, c.symtab->sh_link, (uint32_t)isym->st_name);
}

// The name a message gives the relocation's symbol.
const char *symbol_name(const reloc_ctx &c, vek_elf_link_sym *h, const elf_sym_rec *isym, vek_section_record *sec) {
  if (h) return h->base.root.string;
  const char *n = local_name(c, isym);
  if (n && *n) return n;
  return sec && sec->name ? sec->name : "";
}

void write_slot(const reloc_ctx &c, vek_section_record *got, uint64_t off, uint64_t value) {
  if (!got->contents || !vek_fits(off, c.got_slot_size, got->size)) internal_abort(CHECK_GOT_OFFSET, c.x86_64);
  if (c.got_slot_size == 8)
    put64(got->contents + off, value);
  else
    put32(got->contents + off, value);
}

void append(const reloc_ctx &c, vek_section_record *s, uint64_t offset, uint64_t symbol, uint32_t type,
            int64_t addend) {
  elf_rela_rec r{};
  r.r_offset = offset;
  r.r_info = c.t->make_r_info(symbol, type);
  r.r_addend = addend;
  c.t->append_reloc(c.output, s, &r);
}

void report_relative(const reloc_ctx &c, vek_section_record *s, vek_elf_link_sym *h, const elf_sym_rec *isym,
                     const char *name, uint64_t offset, uint32_t type, int64_t addend) {
  const vek_x86_link_options *o = c.t->link_options;
  if (!o || !o->relative_reloc_report) return;
  elf_rela_rec r{};
  r.r_offset = offset;
  r.r_info = c.t->make_r_info(0, type);
  r.r_addend = addend;
  _vek_x86_elf_report_relative_reloc(c.info, s, h, isym, name, &r);
}

uint64_t gotplt_slot_of_plt(const reloc_ctx &c, const vek_elf_link_sym *h, bool with_plt0) {
  const uint64_t entry = c.t->plt_entry_size ? c.t->plt_entry_size : 16;
  uint64_t index = h->plt.offset / entry;
  if (with_plt0) index = index - c.t->plt_has_plt0 + 3;
  return index * c.got_slot_size;
}

// The PLT entry that stands for h, following the PLT32 rule; false when the
// value stays.
bool plt_entry_address(const reloc_ctx &c, vek_elf_link_sym *h, uint64_t *address) {
  vek_x86_link_sym *x = vek_x86_sym(h);
  if ((h->plt.offset == NO_OFFSET && x->plt_got_slot == -1) || !c.t->elf.sec_plt) return false;
  if (h->plt.offset != NO_OFFSET) {
    if (c.t->plt_sec && x->plt_sec_slot != -1)
      *address = out_address(c.t->plt_sec) + (uint64_t)x->plt_sec_slot;
    else
      *address = out_address(c.t->elf.sec_plt) + h->plt.offset;
  } else {
    if (!c.t->plt_got) return false;
    *address = out_address(c.t->plt_got) + (uint64_t)x->plt_got_slot;
  }
  return true;
}

// Whether the link itself fills the GOT slot of h (else the dynamic symbol
// finishing does).
bool got_resolved_locally(const reloc_ctx &c, vek_elf_link_sym *h) {
  const bool dyn = c.t->elf.dynamic_sections_made;
  const bool pic = is_pic(c.info);
  bool will_finish = dyn && (pic || h->dynsym_index != -1) && (!pic || !_vek_x86_elf_resolves_locally(c.info, h));
  return !will_finish || (undef_weak(h) && vek_elf_visibility(h) != STV_DEFAULT);
}

bool absolute_entry(const vek_elf_link_sym *h) {
  return defined_kind(h) && h->base.u2.section == &vek_absolute_section && !h->base.script_defined;
}

// Whether the scan gave a GOT relocation its slot. Sections that are not
// loaded are not scanned, so a GOT relocation there (only a damaged or
// hand-made input has one) has none: it fails the link with a message
// rather than reaching the internal checks of got_slot.
bool got_slot_ready(const reloc_ctx &c, const vek_elf_link_sym *h, uint64_t index, const elf_rela_rec *rel,
                    uint32_t type) {
  if (c.section->flags & VEK_SECF_ALLOC) return true;
  bool ready = c.t->elf.sec_got != nullptr;
  if (ready && h) {
    const uint64_t off = h->got.offset;
    if (h->needs_plt && h->plt.offset != NO_OFFSET && off == NO_OFFSET)
      ready = c.t->elf.sec_got_plt != nullptr;
    else
      ready = off != NO_OFFSET && off != NO_OFFSET - 1;
  } else if (ready) {
    const int64_t *offsets = c.od->elf.local_got_refcounts;
    ready = offsets && (uint64_t)offsets[index] != NO_OFFSET && (uint64_t)offsets[index] != NO_OFFSET - 1;
  }
  if (ready) return true;
  _vek_report_error("%pB(%pA+%#lx): GOT relocation of type %u in a section that is not loaded", c.input, c.section,
                    (unsigned long)rel->r_offset, type);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

// Address of the GOT slot of a relocation (the GOT-PLT slot of its PLT
// entry when it has no GOT slot of its own), filling it when the link
// resolves it.
uint64_t got_slot(reloc_ctx &c, vek_elf_link_sym *h, const elf_sym_rec *isym, uint64_t index, uint32_t type,
                  uint64_t value, bool gotpcrel_family, bool *unresolved) {
  vek_section_record *got = c.t->elf.sec_got;
  if (!got) internal_abort(CHECK_GOT_MISSING, c.x86_64);
  vek_section_record *base = got;
  uint64_t off;
  if (h) {
    off = h->got.offset;
    if (h->needs_plt && h->plt.offset != NO_OFFSET && off == NO_OFFSET) {
      base = c.t->elf.sec_got_plt;
      if (!base) internal_abort(CHECK_GOT_MISSING, c.x86_64);
      off = gotplt_slot_of_plt(c, h, true);
    } else {
      if (off == NO_OFFSET || off == NO_OFFSET - 1) internal_abort(CHECK_GOT_OFFSET, c.x86_64);
      if (got_resolved_locally(c, h)) {
        if (!(off & 1)) {
          write_slot(c, got, off, value);
          h->got.offset |= 1;
          const bool pic = is_pic(c.info);
          if (!c.relr && pic && h->dynsym_index == -1 && !h->made_local && !undef_weak(h) && !absolute_entry(h)) {
            vek_x86_sym(h)->skip_finish = 1;
            vek_section_record *srel = c.t->elf.sec_rel_got;
            if (!srel) internal_abort(CHECK_GOT_RELOCS, c.x86_64);
            const uint64_t place = out_address(got) + off;
            report_relative(c, got, h, nullptr, c.t->relative_reloc_name, place, c.t->relative_reloc_type,
                            (int64_t)value);
            append(c, srel, place, 0, c.t->relative_reloc_type, (int64_t)value);
          }
        }
      }
      off &= ~(uint64_t)1;
    }
    *unresolved = false;
  } else {
    int64_t *offsets = c.od->elf.local_got_refcounts;
    if (!offsets) internal_abort(CHECK_LOCAL_GOT, c.x86_64);
    off = (uint64_t)offsets[index];
    if (off == NO_OFFSET || off == NO_OFFSET - 1) internal_abort(CHECK_GOT_OFFSET, c.x86_64);
    if (!(off & 1)) {
      write_slot(c, got, off, value);
      offsets[index] = (int64_t)(off | 1);
      const bool abs_local = isym && isym->st_shndx == SHN_ABS && gotpcrel_family;
      if (!c.relr && is_pic(c.info) && !abs_local) {
        vek_section_record *srel = c.t->elf.sec_rel_got;
        if (!srel) internal_abort(CHECK_GOT_RELOCS, c.x86_64);
        const uint64_t place = out_address(got) + off;
        report_relative(c, got, nullptr, isym, c.t->relative_reloc_name, place, c.t->relative_reloc_type,
                        (int64_t)value);
        append(c, srel, place, 0, c.t->relative_reloc_type, (int64_t)value);
      }
    }
    off &= ~(uint64_t)1;
  }
  (void)type;
  return out_address(base) + off;
}

// Kept relocation slot: the relocation at rel is written at wrel.
void keep(elf_rela_rec *wrel, const elf_rela_rec *rel) {
  if (wrel != rel) *wrel = *rel;
}

// The symbol of one relocation.
struct sym_info {
  vek_elf_link_sym *h = nullptr;
  elf_sym_rec *isym = nullptr;
  vek_section_record *sec = nullptr;
  uint64_t value = 0;
  uint64_t size = 0;
  bool unresolved = false;
};

// The value, size and section of a relocation's global symbol; an
// undefined one is reported to the front end, which decides whether the
// link fails.
void global_symbol(reloc_ctx &c, elf_rela_rec *rel, uint64_t index, sym_info &s) {
  vek_elf_link_sym *h = nullptr;
  const uint64_t first_global = c.symtab->sh_info;
  if (index < first_global) return;
  if (c.syms) h = c.syms[index - first_global];
  if (h && c.info->wrap_names && (c.section->flags & VEK_SECF_DEBUGGING)) {
    vek_link_sym *u = vek_link_find_unwrapped(c.info, c.input, &h->base);
    if (u) h = reinterpret_cast<vek_elf_link_sym *>(u);
  }
  h = vek_elf_follow(h);
  s.h = h;
  if (!h) return;
  s.size = h->size;
  if (defined_kind(h)) {
    vek_section_record *sec = h->base.u2.section;
    s.sec = sec;
    if (!sec || !sec->out_section) {
      s.value = 0;
      s.unresolved = true;
    } else {
      s.value = h->base.u3.value + sec->out_offset + sec->out_section->vma;
    }
  } else if (h->base.kind == VEK_LS_UNDEF_WEAK) {
    s.value = 0;
  } else {
    // An undefined symbol: the front end decides whether it is an error
    // (a warning only when unresolved symbols are merely to be warned
    // about, and only for default visibility).
    if (c.info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE && c.info->callbacks &&
        c.info->callbacks->on_undefined_symbol) {
      const bool error = c.info->unresolved_policy != 1 || vek_elf_visibility(h) != STV_DEFAULT;
      c.info->callbacks->on_undefined_symbol(c.info, h->base.root.string, c.input, c.section, rel->r_offset, error);
    }
    s.value = 0;
  }
}

// Whether the relocation's symbol lies in a section the link discarded.
bool target_discarded(const sym_info &s) {
  vek_section_record *sec = s.h ? entry_section(s.h) : s.sec;
  if (!sec || sec == &vek_absolute_section) return false;
  if (sec->out_section != &vek_absolute_section) return false;
  const uint32_t kind = vek_section_info_kind(sec);
  return !(sec->flags & VEK_SECF_MERGE) && kind != VEK_SEC_INFO_JUST_SYMS;
}

bool deleted_in_relocatable(reloc_ctx &c) {
  return c.info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE && (c.section->flags & VEK_SECF_DEBUGGING);
}

// After the loop, the section's and its output section's relocation headers
// lose the relocations a relocatable output deleted.
void drop_deleted(reloc_ctx &c, uint64_t deleted) {
  if (deleted == 0) return;
  elf_shdr_rec *out_hdr = c.section->out_section ? _vek_elf_only_reloc_header(c.section->out_section) : nullptr;
  if (out_hdr && out_hdr->sh_entsize) {
    uint64_t total = out_hdr->sh_size / out_hdr->sh_entsize;
    if (deleted >= total) deleted = total ? total - 1 : 0;
    out_hdr->sh_size -= deleted * out_hdr->sh_entsize;
  }
  elf_shdr_rec *in_hdr = _vek_elf_only_reloc_header(c.section);
  if (in_hdr && in_hdr->sh_entsize) {
    uint64_t bytes = deleted * in_hdr->sh_entsize;
    in_hdr->sh_size = bytes <= in_hdr->sh_size ? in_hdr->sh_size - bytes : 0;
  }
  c.section->reloc_total = deleted <= c.section->reloc_total ? c.section->reloc_total - (uint32_t)deleted : 0;
}

// Applies the value and reports a failed status; false ends the section.
bool apply(reloc_ctx &c, const vek_reloc_howto *howto, elf_rela_rec *rel, const sym_info &s, uint64_t value,
           uint64_t addend, bool converted) {
  vek_reloc_result r = _vek_link_reloc_apply(howto, c.input, c.section, c.contents, rel->r_offset, value, addend);
  if (r == VEK_RS_OK) return true;
  const char *name;
  if (s.h) {
    name = s.h->base.root.string;
  } else {
    name = local_name(c, s.isym);
    if (!name) return false;
    if (!*name) name = s.sec && s.sec->name ? s.sec->name : "";
  }
  if (r == VEK_RS_OVERFLOW) {
    if (converted) {
      c.info->callbacks->emit_error("%X%H: failed to convert GOTPCREL relocation against '%s'; relink with --no-relax\n",
                                    c.input, c.section, rel->r_offset, name);
      c.result = 0;
      return true;
    }
    if (c.info->callbacks->on_reloc_overflow)
      c.info->callbacks->on_reloc_overflow(c.info, s.h ? &s.h->base : nullptr, name, howto->name, 0, c.input,
                                           c.section, rel->r_offset);
    return true;
  }
  _vek_report_error("%pB(%pA+%#" PRIx64 "): reloc against `%s': error %d", c.input, c.section, rel->r_offset, name,
                    (int)r);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

// The unresolved check before applying; false after its message.
bool unresolved_check(reloc_ctx &c, const elf_rela_rec *rel, const sym_info &s, uint32_t type,
                      const vek_reloc_howto *howto) {
  if (!s.unresolved) return true;
  if ((c.section->flags & VEK_SECF_DEBUGGING) && s.h && s.h->def_by_shared) return true;
  if (_vek_elf_output_offset_in_section(c.output, c.info, c.section, rel->r_offset) == NO_OFFSET) return true;
  if (c.x86_64 && type == R_X86_64_32S && s.h && (c.info->no_copy_relocs || vek_x86_sym(s.h)->defined_protected) &&
      !code_section(entry_section(s.h))) {
    elf_x86_64_report_needs_pic(c.info, c.input, c.section, s.h, c.symtab, nullptr, howto);
    return false;
  }
  _vek_report_error("%pB(%pA+%#" PRIx64 "): unresolvable %s relocation against symbol `%s'", c.input, c.section,
                    rel->r_offset, howto->name, symbol_name(c, s.h, s.isym, s.sec));
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

// The input section's dynamic relocation section (null when it has none
// or no contents to write into).
vek_section_record *section_dynrelocs(const reloc_ctx &c) {
  vek_section_record *s = elf_section_data(c.section) ? elf_section_data(c.section)->dynreloc_section : nullptr;
  if (!s) s = _vek_elf_find_dynreloc_section(c.t->elf.dyn_owner ? c.t->elf.dyn_owner : c.input, c.section,
                                             c.x86_64);
  if (!s || !s->contents) return nullptr;
  return s;
}

// Reports a dynamic relocation section that is missing; false.
bool missing_dynrelocs(reloc_ctx &c, const elf_rela_rec *rel, const sym_info &s) {
  const char *name = symbol_name(c, s.h, s.isym, s.sec);
  _vek_report_error("%pB(%pA+%#" PRIx64 "): reloc against `%s': error %d", c.input, c.section, rel->r_offset, name,
                    (int)VEK_RS_UNSUPPORTED);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

enum class step { apply, next, fail };

// A relocation against an IFUNC symbol that the link cannot apply: a
// message naming the symbol (a local one's entry has no name of its own).
step refuse_ifunc(const reloc_ctx &c, const sym_info &s, const vek_reloc_howto *howto) {
  const char *name = s.h && s.h->base.root.string ? s.h->base.root.string : local_name(c, s.isym);
  _vek_report_error("%pB: relocation %s against STT_GNU_IFUNC symbol `%s' isn't supported", c.input, howto->name,
                    name ? name : "");
  vek_set_error(VEK_ERR_BAD_VALUE);
  return step::fail;
}

// An IFUNC reached from a section that is not loaded (which the scan never
// saw): a note takes the resolver's address and a debugging section keeps
// its relocation; any other such reference is refused, as nothing would
// resolve it at run time.
step ifunc_in_unloaded_section(const reloc_ctx &c, elf_rela_rec *rel, elf_rela_rec *wrel, const sym_info &s,
                               const vek_reloc_howto *howto, bool *as_function) {
  elf_shdr_rec *hdr = elf_section_header(c.section);
  if (hdr && hdr->sh_type == SHT_NOTE) {
    *as_function = true;
    return step::apply;
  }
  if (c.section->flags & VEK_SECF_DEBUGGING) {
    keep(wrel, rel);
    return step::next;
  }
  return refuse_ifunc(c, s, howto);
}

// A TLS access through the GOT (general or local dynamic, descriptor,
// initial exec) in a section that is not loaded: the scan, which makes the
// slots and decides the transitions, never sees such sections. (A plain
// GOT load there may still use a slot that loaded code made; see
// got_slot_ready.)
void refuse_unscanned_tls(const reloc_ctx &c, const elf_rela_rec *rel, const vek_reloc_howto *howto) {
  _vek_report_error("%pB(%pA+%#lx): TLS relocation %s in a section that is not loaded", c.input, c.section,
                    (unsigned long)rel->r_offset, howto->name);
  vek_set_error(VEK_ERR_BAD_VALUE);
}
bool x64_got_tls(uint32_t type) {
  switch (type) {
    case R_X86_64_TLSGD: case R_X86_64_TLSLD: case R_X86_64_GOTTPOFF: case R_X86_64_GOTPC32_TLSDESC:
    case R_X86_64_TLSDESC_CALL: case R_X86_64_CODE_4_GOTTPOFF: case R_X86_64_CODE_4_GOTPC32_TLSDESC:
    case R_X86_64_CODE_6_GOTTPOFF:
      return true;
    default:
      return false;
  }
}
bool i386_got_tls(uint32_t type) {
  switch (type) {
    case R_386_TLS_IE: case R_386_TLS_GOTIE: case R_386_TLS_GD: case R_386_TLS_LDM: case R_386_TLS_IE_32:
    case R_386_TLS_GOTDESC: case R_386_TLS_DESC_CALL:
      return true;
    default:
      return false;
  }
}

// A local IFUNC symbol takes the link entry the scan made for it. A section
// the scan never saw (one that is not loaded) has none: the symbol is then
// used as the rules for such sections say.
step local_ifunc(reloc_ctx &c, elf_rela_rec *rel, elf_rela_rec *wrel, sym_info &s, const vek_reloc_howto *howto) {
  if (!(c.section->flags & VEK_SECF_ALLOC)) {
    bool as_function = false;
    return ifunc_in_unloaded_section(c, rel, wrel, s, howto, &as_function);
  }
  vek_x86_link_sym *x = _vek_x86_elf_get_local_ifunc_entry(c.t, c.input, rel, false);
  if (!x) internal_abort(CHECK_LOCAL_IFUNC_ENTRY, c.x86_64);
  x->elf.base.u3.value = s.isym->st_value;
  x->elf.base.u2.section = s.sec;
  s.h = &x->elf;
  return step::apply;
}

// How the relocation of one type ends: its value is applied, the
// relocation is kept as it is (a dynamic relocation or a rewrite took its
// place), it is kept with the one after it (a TLS rewrite that consumed the
// call relocation that follows), or the section fails.
// The first three match step's values, so that the end of a step is a plain
// conversion.
enum class reloc_end { apply, keep, fail, keep_pair };
static_assert((int)step::apply == (int)reloc_end::apply && (int)step::next == (int)reloc_end::keep &&
              (int)step::fail == (int)reloc_end::fail);

// The end of a step that either applies the value or is done.
reloc_end end_of(step r) { return static_cast<reloc_end>(r); }

// The address of the PLT entry of an IFUNC symbol: its second PLT entry
// when it has one, else its entry in .plt, or in .iplt when the link has no
// .plt (a static link).
uint64_t ifunc_plt_entry(const reloc_ctx &c, vek_elf_link_sym *h) {
  vek_section_record *plt = c.t->elf.sec_plt;
  if (!plt) return out_address(c.t->elf.sec_iplt) + h->plt.offset;
  vek_x86_link_sym *x = vek_x86_sym(h);
  return c.t->plt_sec && x->plt_sec_slot != -1 ? out_address(c.t->plt_sec) + (uint64_t)x->plt_sec_slot
                                                : out_address(plt) + h->plt.offset;
}

// A GOT load of an IFUNC symbol reads its GOT slot, or, when it has none,
// the .got.plt (or .igot.plt) slot of its PLT entry, which the link fills
// with the resolver's address itself when the symbol binds locally.
void ifunc_got_value(reloc_ctx &c, vek_elf_link_sym *h, uint64_t *value) {
  if (h->got.offset != NO_OFFSET) {
    if (!c.t->elf.sec_got) internal_abort(CHECK_GOT_MISSING, c.x86_64);
    *value = out_address(c.t->elf.sec_got) + (h->got.offset & ~(uint64_t)1);
    return;
  }
  if (h->plt.offset == NO_OFFSET) internal_abort(CHECK_IFUNC_PLT, c.x86_64);
  vek_section_record *plt = c.t->elf.sec_plt;
  vek_section_record *base = plt ? c.t->elf.sec_got_plt : c.t->elf.sec_igot_plt;
  if (!base) internal_abort(CHECK_IFUNC_PLT, c.x86_64);
  const uint64_t off = gotplt_slot_of_plt(c, h, plt != nullptr);
  if (h->dynsym_index == -1 || h->made_local || c.info->symbolic_binding) {
    write_slot(c, base, off, *value);
    h->got.offset |= 1;
  }
  *value = out_address(base) + off;
}

// A pointer to an IFUNC symbol that the loader must compute: an IRELATIVE
// relocation naming the resolver when the symbol is the output's own, else
// a relocation of TYPE against the symbol. RELA carries the resolver's
// address as the addend; REL (i386) keeps it in the field.
step ifunc_pointer(reloc_ctx &c, elf_rela_rec *rel, const sym_info &s, uint32_t type) {
  vek_elf_link_sym *h = s.h;
  const uint64_t off = _vek_elf_output_offset_in_section(c.output, c.info, c.section, rel->r_offset);
  if (off == NO_OFFSET || off == NO_OFFSET - 1) internal_abort(CHECK_IFUNC_DYN_OFFSET, c.x86_64);
  const uint64_t place = off + out_address(c.section);
  vek_section_record *srel = is_pic(c.info)       ? c.t->elf.sec_rel_ifunc
                             : c.t->elf.sec_plt ? c.t->elf.sec_rel_got
                                                : c.t->elf.sec_rel_iplt;
  if (!srel || !srel->contents) return missing_dynrelocs(c, rel, s) ? step::next : step::fail;
  if (h->dynsym_index != -1 && !h->made_local && !is_executable(c.info)) {
    append(c, srel, place, (uint64_t)h->dynsym_index, type, 0);
    return step::next;
  }
  vek_section_record *def = entry_section(h);
  const uint64_t resolver = h->base.u3.value + out_address(def);
  int64_t addend = (int64_t)resolver;
  if (!c.x86_64) {
    if (vek_fits(rel->r_offset, 4, c.section->size)) put32(c.contents + rel->r_offset, resolver);
    addend = 0;
  }
  c.info->callbacks->emit_info("Local IFUNC function `%s' in %pB\n", h->base.root.string, def ? def->owner : c.input);
  const uint32_t irelative = c.x86_64 ? (uint32_t)R_X86_64_IRELATIVE : (uint32_t)R_386_IRELATIVE;
  report_relative(c, c.section, h, nullptr, c.x86_64 ? "R_X86_64_IRELATIVE" : "R_386_IRELATIVE", place, irelative,
                  addend);
  append(c, srel, place, 0, irelative, addend);
  return step::next;
}

// A relocation relative to the GOT base against a symbol the output does
// not define, or against a protected symbol another module may preempt,
// cannot be computed when making a shared object: false after the message.
bool gotoff_allowed(const reloc_ctx &c, vek_elf_link_sym *h, const vek_reloc_howto *howto) {
  if (!h->def_by_object) {
    static const char *const words[4] = {"symbol", "internal symbol", "hidden symbol", "protected symbol"};
    _vek_report_error("%pB: relocation %s against undefined %s `%s' can not be used when making a shared object",
                      c.input, howto->name, words[vek_elf_visibility(h)], h->base.root.string);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (is_shared(c.info) && !_vek_x86_elf_resolves_locally(c.info, h) &&
      (h->elf_type == STT_OBJECT || h->elf_type == STT_FUNC) && vek_elf_visibility(h) == STV_PROTECTED) {
    _vek_report_error("%pB: relocation %s against protected %s `%s' can not be used when making a shared object",
                      c.input, howto->name, h->elf_type == STT_FUNC ? "function" : "data", h->base.root.string);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

// A call through the PLT reaches the symbol's PLT entry when it has one;
// otherwise the symbol's own address stays.
void plt_value(const reloc_ctx &c, sym_info &s, uint64_t *value) {
  uint64_t entry;
  if (s.h && plt_entry_address(c, s.h, &entry)) {
    *value = entry;
    s.unresolved = false;
  }
}

// An unresolved symbol must not reach a thread-pointer offset or a TLS
// slot value.
bool tls_symbol_unresolved(const sym_info &s) {
  return s.unresolved || (s.h && (s.h->base.kind == VEK_LS_UNDEFINED || s.h->base.kind == VEK_LS_NEW));
}

bool fail_tls_unresolved(reloc_check_id id) {
  internal_assert(id);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

// The GOT access kind the scan chose for a TLS symbol (a local symbol's
// is in the file's table when it has GOT slots).
int tls_got_kind(const reloc_ctx &c, vek_elf_link_sym *h, uint64_t index) {
  if (h) return vek_x86_sym(h)->got_kind;
  if (c.od->elf.local_got_refcounts && c.od->local_got_kinds) return c.od->local_got_kinds[index];
  return GOT_KIND_UNKNOWN;
}

// The GOT places of a TLS symbol: the offset of its slot (or slot pair),
// bit 0 marking it written, where that mark is kept, and the offset of its
// descriptor in .got.plt after the jump slots.
struct tls_slots {
  uint64_t slot;
  uint64_t desc;
  uint64_t *mark;
};

tls_slots tls_slots_of(reloc_ctx &c, vek_elf_link_sym *h, uint64_t index) {
  if (h) return {h->got.offset, vek_x86_sym(h)->tlsdesc_got_offset, &h->got.offset};
  if (!c.od->elf.local_got_refcounts || !c.od->local_tlsdesc_got) internal_abort(CHECK_LOCAL_GOT, c.x86_64);
  return {(uint64_t)c.od->elf.local_got_refcounts[index], c.od->local_tlsdesc_got[index],
          reinterpret_cast<uint64_t *>(&c.od->elf.local_got_refcounts[index])};
}

// The GOT slot pair that every local-dynamic access of the output shares
// (module id, then a zero offset, of WORD octets each), written once with
// the DTPMOD relocation of type DTPMOD that fills the id in; its address.
uint64_t module_slot(reloc_ctx &c, uint32_t word, uint32_t dtpmod) {
  vek_section_record *got = c.t->elf.sec_got;
  if (!got) internal_abort(CHECK_GOT_MISSING, c.x86_64);
  const int64_t ld = c.t->ld_module_got;
  if (ld == -1 || ld == -2) internal_abort(CHECK_TLS_SLOT, c.x86_64);
  const uint64_t slot = (uint64_t)ld & ~(uint64_t)1;
  if (!(ld & 1)) {
    vek_section_record *srel = c.t->elf.sec_rel_got;
    if (!srel) internal_abort(CHECK_GOT_RELOCS, c.x86_64);
    write_slot(c, got, slot, 0);
    write_slot(c, got, slot + word, 0);
    append(c, srel, out_address(got) + slot, 0, dtpmod, 0);
    c.t->ld_module_got |= 1;
  }
  return out_address(got) + slot;
}

// Set-up common to both machines; false when the section is not to be
// relocated (the result is then 0).
bool begin(reloc_ctx &c, vek *output, vek_link_params *info, vek *input, vek_section_record *section,
           unsigned char *contents, elf_sym_rec *locals, vek_section_record **local_sections, bool x86_64) {
  if (section->state & VEK_SECST_CHECK_RELOCS_FAILED) return false;
  c = {};
  c.output = output;
  c.info = info;
  c.input = input;
  c.section = section;
  c.contents = contents;
  c.locals = locals;
  c.local_sections = local_sections;
  c.x86_64 = x86_64;
  c.result = 1;
  const uint32_t id = x86_64 ? VEK_X86_64_ELF_DATA : VEK_I386_ELF_DATA;
  c.t = vek_x86_table_of(info);
  if (!c.t || c.t->elf.target_id != id) return false;
  if (!input || input->target->format_family != VEK_FLAVOUR_ELF || elf_backend_of(input)->extension_id != id) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return false;
  }
  c.od = static_cast<vek_x86_obj_data *>(input->format_data);
  c.symtab = &c.od->elf.symtab_header;
  c.syms = c.od->elf.link_symbols;
  c.lp64 = x86_64 && elf_class_of(output)->class_byte == ELFCLASS64;
  c.relr = info->relr_output && info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE;
  c.got_slot_size = c.t->got_entry_size ? c.t->got_entry_size : (x86_64 ? 8 : 4);
  _vek_x86_elf_set_tls_module_base(info);
  return true;
}

uint64_t symbol_count(const reloc_ctx &c) {
  return c.symtab->sh_entsize ? c.symtab->sh_size / c.symtab->sh_entsize : 0;
}


// What the TLS GOT-slot step hands a machine's slot writers: the GOT and
// its dynamic relocations, the symbol's dynamic index (0 when the link
// resolves the symbol itself), its address and the start of the TLS block.
struct tls_got_fill {
  vek_section_record *got;
  vek_section_record *srelgot;
  uint64_t indx;
  uint64_t value;
  uint64_t tls_start;
};

// What the relocation loop asks of one machine. x86-64 relocations are
// RELA and i386 ones REL, so the two differ in where an addend comes from;
// the rest is the machine's own relocation types.
struct relocate_hooks {
  bool rela;          // the addend is in the relocation (else in the field)
  bool relaxed_mark;  // the scan marks the GOT loads it relaxed with RELAXED_MARK
  const vek_reloc_howto *(*howto)(vek *input, uint32_t type);
  // A local symbol's value (and, for REL, the field's addend).
  void (*local_value)(reloc_ctx &c, elf_rela_rec *rel, const vek_reloc_howto *howto, sym_info &s);
  // A change of type before the value is computed; false fails the
  // section. Null when the machine has none.
  bool (*narrow)(reloc_ctx &c, elf_rela_rec *rel, uint32_t *type, const vek_reloc_howto **howto);
  // The PLT and GOT choice for an IFUNC symbol defined in an object.
  step (*ifunc)(reloc_ctx &c, elf_rela_rec *rel, sym_info &s, uint32_t type, const vek_reloc_howto *howto,
                uint64_t *value);
  bool (*got_tls)(uint32_t type);  // a TLS access through the GOT
  // The TLS rewrites and slots of the types got_tls names.
  reloc_end (*tls)(reloc_ctx &c, elf_rela_rec *rel, elf_rela_rec *rel_end, uint64_t index, sym_info &s,
                   uint32_t type, uint64_t *value);
  // The value of every other type.
  reloc_end (*value)(reloc_ctx &c, elf_rela_rec *rel, uint64_t index, sym_info &s, uint32_t type,
                     const vek_reloc_howto *howto, uint64_t *value, bool weak_to_zero);
  // What the TLS GOT-slot step (tls_got_slots) leaves to the machine: the
  // dynamic relocation types of a general-dynamic slot pair (module id,
  // then offset), an initial-exec slot with its relocations, and a
  // descriptor's relocation among the jump slots' with its room check.
  uint32_t tls_dtpmod;
  uint32_t tls_dtpoff;
  void (*tls_ie_slot)(const reloc_ctx &c, const tls_got_fill &f, uint64_t slot, int kind);
  void (*tls_desc)(const reloc_ctx &c, const tls_got_fill &f, vek_section_record *srelplt,
                   vek_section_record *gotplt, uint64_t desc_off);
};

// The machines' records, defined after their hooks.
extern const relocate_hooks k_x86_64_hooks;
extern const relocate_hooks k_i386_hooks;

// The GOT slots of a general-dynamic, descriptor or initial-exec access of
// GOT kind KIND to a symbol at VALUE: the slot (a pair for general
// dynamic) and the descriptor are filled, with their dynamic relocations,
// by the first access that reaches them (bit 0 of the slot's offset marks
// it). step::apply with their addresses, or how an unresolved symbol ends
// the relocation.
step tls_got_slots(reloc_ctx &c, const relocate_hooks &k, sym_info &s, uint64_t index, int kind, uint64_t value,
                   uint64_t *slot_address, uint64_t *desc_address) {
  vek_elf_link_sym *h = s.h;
  vek_section_record *got = c.t->elf.sec_got;
  if (!got) internal_abort(CHECK_GOT_MISSING, c.x86_64);
  const tls_slots slots = tls_slots_of(c, h, index);
  // A pure descriptor has no slot of its own: its offset is -2 until the
  // first use marks it (-1).
  const bool desc_kind = vek_x86_got_kind_is_desc(kind);
  const bool no_slot = slots.slot == NO_OFFSET || slots.slot == NO_OFFSET - 1;
  if (no_slot && !desc_kind) internal_abort(CHECK_TLS_SLOT, c.x86_64);
  vek_section_record *gotplt = c.t->elf.sec_got_plt;
  if (!(slots.slot & 1)) {
    vek_section_record *srelgot = c.t->elf.sec_rel_got;
    if (!srelgot) internal_abort(CHECK_GOT_RELOCS, c.x86_64);
    const uint64_t indx = h && h->dynsym_index != -1 ? (uint64_t)h->dynsym_index : 0;
    if (indx == 0 && tls_symbol_unresolved(s))
      return fail_tls_unresolved(vek_x86_got_kind_is_ie(kind) ? CHECK_TLS_UNRESOLVED_IE : CHECK_TLS_UNRESOLVED_GD)
                 ? step::next
                 : step::fail;
    const tls_got_fill f{got, srelgot, indx, value, _vek_x86_elf_dtp_base(c.info)};
    if (desc_kind) {
      vek_section_record *srelplt = c.t->elf.sec_rel_plt;
      if (!srelplt || !gotplt) internal_abort(CHECK_GOT_RELOCS, c.x86_64);
      k.tls_desc(c, f, srelplt, gotplt, slots.desc);
    }
    if (!no_slot && vek_x86_got_kind_is_gd(kind)) {
      // The module id, then the offset in its block: the link writes the
      // offset of a symbol it resolves, the loader fills in the rest.
      const uint64_t slot = slots.slot, place = out_address(got) + slot, word = c.got_slot_size;
      write_slot(c, got, slot, 0);
      append(c, srelgot, place, indx, k.tls_dtpmod, 0);
      if (indx == 0) {
        write_slot(c, got, slot + word, value - f.tls_start);
      } else {
        write_slot(c, got, slot + word, 0);
        append(c, srelgot, place + word, indx, k.tls_dtpoff, 0);
      }
    } else if (!no_slot && vek_x86_got_kind_is_ie(kind)) {
      k.tls_ie_slot(c, f, slots.slot, kind);
    }
    *slots.mark |= 1;
  }
  *slot_address = out_address(got) + (slots.slot & ~(uint64_t)1);
  *desc_address = out_address(gotplt) + slots.desc + c.t->gotplt_jump_table_size;
  return step::apply;
}

// ---------------------------------------------------------------------------
// x86-64

bool x64_gotpcrel_family(uint32_t type) {
  return type == R_X86_64_GOTPCREL || type == R_X86_64_GOTPCRELX || type == R_X86_64_REX_GOTPCRELX ||
         type == R_X86_64_CODE_4_GOTPCRELX || type == R_X86_64_GOTPCREL64;
}

// The PLT and GOT choice for a symbol of type STT_GNU_IFUNC defined in an
// object, in a loaded section: a GOT load reads the symbol's GOT or PLT
// slot, a call or PC-relative use reaches its PLT entry, and a pointer is
// the PLT entry or a dynamic relocation the loader resolves. step::apply
// with *value set, or the relocation is done.
step x64_ifunc(reloc_ctx &c, elf_rela_rec *rel, sym_info &s, uint32_t type, const vek_reloc_howto *howto,
               uint64_t *value) {
  vek_elf_link_sym *h = s.h;
  if (x64_gotpcrel_family(type)) {
    ifunc_got_value(c, h, value);
    return step::apply;
  }
  bool pointer = false;
  if (h->plt.offset == NO_OFFSET) {
    if (type != c.t->pointer_reloc_type || code_section(c.section)) return refuse_ifunc(c, s, howto);
    pointer = true;
  } else {
    const uint64_t entry = ifunc_plt_entry(c, h);
    switch (type) {
      case R_X86_64_PC32: case R_X86_64_PLT32: case R_X86_64_PC64:
        *value = entry;
        return step::apply;
      case R_X86_64_32S:
        if (is_pic(c.info)) internal_abort(CHECK_IFUNC_32S_PIC, true);
        *value = entry;
        return step::apply;
      case R_X86_64_32:
        if (c.lp64) {
          *value = entry;
          return step::apply;
        }
        pointer = true;
        break;
      case R_X86_64_64:
        pointer = true;
        break;
      default:
        return refuse_ifunc(c, s, howto);
    }
    *value = entry;
  }
  if (pointer) {
    if (rel->r_addend != 0) {
      _vek_report_error("%pB: relocation %s against STT_GNU_IFUNC symbol `%s' has non-zero addend: %" PRId64,
                        c.input, howto->name, h->base.root.string, rel->r_addend);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return step::fail;
    }
    if ((is_pic(c.info) && h->non_got_ref) || h->plt.offset == NO_OFFSET) return ifunc_pointer(c, rel, s, type);
  }
  return step::apply;
}

// The dynamic relocation a direct relocation in a loaded section needs,
// if any; step::apply when the value is to be applied as well.
step x64_direct_in_loaded(reloc_ctx &c, elf_rela_rec *rel, sym_info &s, uint32_t type,
                          const vek_reloc_howto *howto, uint64_t value, bool weak_to_zero) {
  vek_elf_link_sym *h = s.h;
  const bool size_type = type == R_X86_64_SIZE32 || type == R_X86_64_SIZE64;
  const bool pcrel_or_size = howto->pc_rel || size_type;
  const bool pie_copy = is_pie(c.info) && h &&
                        (h->needs_copy_reloc || vek_x86_sym(h)->copy_needed || undefined_kind(h)) && pcrel_or_size;
  vek_section_record *sym_sec = h ? entry_section(h) : s.sec;
  bool dynamic = false;
  if (is_pic(c.info)) {
    const bool absolute = sym_sec == &vek_absolute_section &&
                          (!h || _vek_elf_symbol_resolves_locally(h, c.info, true));
    const bool zero_weak = undef_weak(h) && (vek_elf_visibility(h) != STV_DEFAULT || weak_to_zero);
    dynamic = !pie_copy && !absolute && !zero_weak &&
              (!pcrel_or_size || (h && !_vek_elf_symbol_resolves_locally(h, c.info, true)));
  } else if (h && h->dynsym_index != -1) {
    const bool only_shared = h->def_by_shared && !h->def_by_object;
    dynamic = (!h->non_got_ref && (only_shared || undefined_kind(h))) ||
              (h->non_got_ref && undef_weak(h) && !weak_to_zero && only_shared);
  }
  if (!dynamic) return step::apply;

  bool skip = false, relocate = false;
  uint64_t off = _vek_elf_output_offset_in_section(c.output, c.info, c.section, rel->r_offset);
  if (off == NO_OFFSET) {
    skip = true;
  } else if (off == NO_OFFSET - 1) {
    skip = true;
    relocate = true;
  }
  elf_rela_rec out{};
  bool emit = true;
  if (skip) {
    // An all-zero relocation keeps the count the scan made.
  } else {
    out.r_offset = off + out_address(c.section);
    if (h && h->dynsym_index != -1 &&
        (pcrel_or_size && howto->pc_rel ? true : (is_shared(c.info) && !symbolic_bind(c.info, h)) || !h->def_by_object)) {
      out.r_info = c.t->make_r_info((uint64_t)h->dynsym_index, type);
      out.r_addend = rel->r_addend;
    } else {
      relocate = true;
      const vek_x86_link_options *o = c.t->link_options;
      const int64_t addend = (int64_t)(value + (uint64_t)rel->r_addend);
      if (type == c.t->pointer_reloc_type || (type == R_X86_64_32 && o && o->overflow_check_off)) {
        if (c.relr) {
          emit = false;
        } else {
          out.r_info = c.t->make_r_info(0, c.t->relative_reloc_type);
          out.r_addend = addend;
          report_relative(c, c.section, h, s.isym, "R_X86_64_RELATIVE", out.r_offset, c.t->relative_reloc_type,
                          addend);
        }
      } else if (type == R_X86_64_64 && !c.lp64) {
        out.r_info = c.t->make_r_info(0, R_X86_64_RELATIVE64);
        out.r_addend = addend;
        report_relative(c, c.section, h, s.isym, "R_X86_64_RELATIVE64", out.r_offset, R_X86_64_RELATIVE64, addend);
        if ((((uint64_t)addend >> 31) & 1) != (((uint64_t)rel->r_addend >> 31) & 1)) {
          const int32_t a32 = (int32_t)rel->r_addend;
          const bool negative = a32 < 0;
          const uint32_t magnitude = negative ? (uint32_t)(-(int64_t)a32) : (uint32_t)a32;
          _vek_report_error("%pB: addend %s%#x in relocation %s against symbol `%s' at %#" PRIx64
                            " in section `%pA' is out of range",
                            c.input, negative ? "-" : "", magnitude, howto->name,
                            symbol_name(c, h, s.isym, s.sec), rel->r_offset, c.section);
          vek_set_error(VEK_ERR_BAD_VALUE);
          return step::fail;
        }
      } else {
        uint64_t sindx = 0;
        if (sym_sec == &vek_absolute_section) {
          sindx = 0;
        } else {
          if (!sym_sec || !sym_sec->owner || !sym_sec->out_section) {
            vek_set_error(VEK_ERR_BAD_VALUE);
            return step::fail;
          }
          vek_elf_section_rec *oes = elf_section_data(sym_sec->out_section);
          sindx = oes && oes->dynsym_index > 0 ? (uint64_t)oes->dynsym_index : 0;
          if (sindx == 0 && c.t->elf.text_index_section) {
            vek_elf_section_rec *tes = elf_section_data(c.t->elf.text_index_section);
            sindx = tes && tes->dynsym_index > 0 ? (uint64_t)tes->dynsym_index : 0;
          }
          if (sindx == 0) internal_assert(CHECK_SECTION_DYNINDEX);
        }
        out.r_info = c.t->make_r_info(sindx, type);
        out.r_addend = addend;
      }
    }
  }
  if (emit) {
    vek_section_record *srel = section_dynrelocs(c);
    if (!srel) return missing_dynrelocs(c, rel, s) ? step::next : step::fail;
    c.t->append_reloc(c.output, srel, &out);
  }
  return relocate ? step::apply : step::next;
}

// Direct relocations and the dynamic relocations they need. Most direct
// relocations of a link are in debugging sections, which are not loaded
// and need none: they are told apart here, before the call.
[[gnu::always_inline]] inline step x64_direct(reloc_ctx &c, elf_rela_rec *rel, sym_info &s, uint32_t type, const vek_reloc_howto *howto,
                uint64_t value, bool weak_to_zero) {
  if (!(c.section->flags & VEK_SECF_ALLOC)) return step::apply;
  return x64_direct_in_loaded(c, rel, s, type, howto, value, weak_to_zero);
}

// The PC-relative refusal of PC8, PC16 and PC32; step::fail after the
// needs-PIC message, step::apply when the check applies and passes, and
// step::next when it does not apply.
step x64_pcrel_refusal(reloc_ctx &c, sym_info &s, const vek_reloc_howto *howto, bool weak_to_zero) {
  vek_elf_link_sym *h = s.h;
  if (!h || !(c.section->flags & VEK_SECF_ALLOC) || !(c.section->flags & VEK_SECF_READONLY)) return step::next;
  vek_x86_link_sym *x = vek_x86_sym(h);
  const bool no_copy =
      c.info->no_copy_relocs || (!h->base.linker_defined && !h->base.script_defined && x->defined_protected);
  bool applies = false;
  if (is_executable(c.info)) {
    applies = (undef_weak(h) && !weak_to_zero) || (is_pie(c.info) && !defined_non_shared(h) && h->def_by_shared) ||
              (no_copy && h->def_by_shared && !code_section(entry_section(h)));
  }
  if (is_pie(c.info) && undef_weak(h)) applies = true;
  if (is_shared(c.info)) applies = true;
  if (!applies) return step::next;
  bool fail;
  if (_vek_x86_elf_resolves_locally(c.info, h))
    fail = !defined_non_shared(h);
  else if (is_pie(c.info))
    fail = undef_weak(h) || (h->elf_type == STT_FUNC && code_section(entry_section(h)));
  else
    fail = (no_copy || is_shared(c.info)) &&
           (vek_elf_visibility(h) == STV_DEFAULT || vek_elf_visibility(h) == STV_PROTECTED);
  if (!fail) return step::apply;
  elf_x86_64_report_needs_pic(c.info, c.input, c.section, h, c.symtab, nullptr, howto);
  return step::fail;
}

// x86-64's initial-exec slot: a RELA relocation carries the offset in the
// TLS block of a symbol the link resolves.
void x64_tls_ie_slot(const reloc_ctx &c, const tls_got_fill &f, uint64_t slot, int) {
  write_slot(c, f.got, slot, 0);
  append(c, f.srelgot, out_address(f.got) + slot, f.indx, R_X86_64_TPOFF64,
         f.indx == 0 ? (int64_t)(f.value - f.tls_start) : 0);
}

// x86-64's descriptor: R_X86_64_TLSDESC at its place in .got.plt, with
// the offset in the TLS block as addend when the link resolves the symbol.
void x64_tls_desc(const reloc_ctx &c, const tls_got_fill &f, vek_section_record *srelplt,
                  vek_section_record *gotplt, uint64_t desc_off) {
  if (c.t->gotplt_jump_table_size + desc_off + 16 > gotplt->size) internal_assert(CHECK_TLSDESC_ROOM);
  append(c, srelplt, out_address(gotplt) + desc_off + c.t->gotplt_jump_table_size, f.indx, R_X86_64_TLSDESC,
         f.indx == 0 ? (int64_t)(f.value - f.tls_start) : 0);
}

// The general-dynamic, descriptor and initial-exec accesses: the rewrite
// to initial or local exec the scan chose, or the GOT slots and their
// dynamic relocations; *skip_next after a rewrite that consumed the call
// relocation.
step x64_tls(reloc_ctx &c, elf_rela_rec *rel, elf_rela_rec *rel_end, uint64_t index, sym_info &s, uint32_t type,
             uint64_t *value, bool *skip_next) {
  vek_elf_link_sym *h = s.h;
  const int kind = tls_got_kind(c, h, index);
  uint32_t target = type;
  if (!elf_x86_64_check_tls_transition(c.info, c.input, c.section, c.contents, c.symtab, c.syms, &target, kind, rel,
                                       rel_end, h, s.isym, true))
    return step::fail;
  const uint64_t size = c.section->size;
  const bool x32 = !c.lp64;
  const uint64_t off = rel->r_offset;
  if (target == R_X86_64_TPOFF32) {
    if (off >= size) {
      _vek_x86_elf_report_corrupt_tls_input(c.info, c.input);
      return step::fail;
    }
    if (tls_symbol_unresolved(s)) return fail_tls_unresolved(CHECK_TLS_UNRESOLVED_LE) ? step::next : step::fail;
    const int64_t tpoff = elf_x86_64_tp_offset(c.info, *value);
    bool ok;
    switch (type) {
      case R_X86_64_TLSGD:
        ok = elf_x86_64_tls_gd_to_le(c.contents, size, off, x32, tpoff);
        *skip_next = true;
        break;
      case R_X86_64_GOTPC32_TLSDESC: case R_X86_64_CODE_4_GOTPC32_TLSDESC:
        ok = elf_x86_64_tls_desc_to_le(c.contents, size, off, type, tpoff);
        break;
      case R_X86_64_TLSDESC_CALL:
        ok = elf_x86_64_tls_desc_call_to_nop(c.contents, size, off, x32);
        break;
      default:
        ok = elf_x86_64_tls_ie_to_le(c.contents, size, off, type, x32, tpoff);
        break;
    }
    if (!ok) {
      _vek_x86_elf_report_corrupt_tls_input(c.info, c.input);
      return step::fail;
    }
    return step::next;
  }
  uint64_t slot_address, desc_address;
  const step r = tls_got_slots(c, k_x86_64_hooks, s, index, kind, *value, &slot_address, &desc_address);
  if (r != step::apply) return r;
  if (target == type) {
    if (type == R_X86_64_GOTPC32_TLSDESC || type == R_X86_64_CODE_4_GOTPC32_TLSDESC || type == R_X86_64_TLSDESC_CALL)
      *value = desc_address;
    else
      *value = slot_address;
    s.unresolved = false;
    return step::apply;
  }
  // Initial exec.
  const uint64_t place = out_address(c.section);
  bool ok;
  switch (type) {
    case R_X86_64_TLSGD:
      ok = elf_x86_64_tls_gd_to_ie(c.contents, c.section->size, off, x32, slot_address, place);
      *skip_next = true;
      break;
    case R_X86_64_GOTPC32_TLSDESC: case R_X86_64_CODE_4_GOTPC32_TLSDESC:
      ok = elf_x86_64_tls_desc_to_ie(c.contents, c.section->size, off, slot_address, place);
      break;
    case R_X86_64_TLSDESC_CALL:
      ok = elf_x86_64_tls_desc_call_to_nop(c.contents, c.section->size, off, x32);
      break;
    default:
      internal_assert(CHECK_TLS_IE_TYPE);
      *value = slot_address;
      return step::apply;
  }
  if (!ok) {
    _vek_x86_elf_report_corrupt_tls_input(c.info, c.input);
    return step::fail;
  }
  return step::next;
}

// The TLS accesses through the GOT: the local-dynamic one, rewritten to
// local exec or reading the module's slot pair, and the others above.
reloc_end x64_tls_access(reloc_ctx &c, elf_rela_rec *rel, elf_rela_rec *rel_end, uint64_t index, sym_info &s,
                         uint32_t type, uint64_t *value) {
  if (type != R_X86_64_TLSLD) {
    bool skip_next = false;
    const step r = x64_tls(c, rel, rel_end, index, s, type, value, &skip_next);
    return r == step::next && skip_next ? reloc_end::keep_pair : end_of(r);
  }
  uint32_t target = type;
  if (!elf_x86_64_check_tls_transition(c.info, c.input, c.section, c.contents, c.symtab, c.syms, &target,
                                       GOT_KIND_UNKNOWN, rel, rel_end, s.h, s.isym, true))
    return reloc_end::fail;
  if (target == R_X86_64_TPOFF32) {
    if (!elf_x86_64_tls_ld_to_le(c.contents, c.section->size, rel->r_offset, !c.lp64)) {
      _vek_x86_elf_report_corrupt_tls_input(c.info, c.input);
      return reloc_end::fail;
    }
    return reloc_end::keep_pair;
  }
  *value = module_slot(c, 8, R_X86_64_DTPMOD64);
  s.unresolved = false;
  return reloc_end::apply;
}

// A local symbol's value: in a merged section the relocation's addend
// picks the piece, whose output place the merge lookup gives.
void x64_local_value(reloc_ctx &c, elf_rela_rec *rel, const vek_reloc_howto *, sym_info &s) {
  if (!s.sec || !s.sec->out_section) return;
  // The lookup may name the merged group's representative; that holds for
  // this relocation only, the file's table keeps the input section whose
  // offset map later relocations need.
  vek_section_record *msec = s.sec;
  s.value = _vek_elf_local_symbol_rela_value(c.output, s.isym, &msec, rel);
  s.sec = msec;
}

// In an x32 output a 64-bit pointer or size with no addend is written as
// its 32-bit form with zero above it; false when the section fails.
bool x64_narrow(reloc_ctx &c, elf_rela_rec *rel, uint32_t *type, const vek_reloc_howto **howto) {
  if (c.lp64 || rel->r_addend != 0 || (*type != R_X86_64_64 && *type != R_X86_64_SIZE64)) return true;
  *type = *type == R_X86_64_64 ? R_X86_64_32 : R_X86_64_SIZE32;
  *howto = elf_x86_64_howto_for_type(c.input, *type);
  if (!*howto) return false;
  if (!vek_fits(rel->r_offset, 8, c.section->size)) {
    _vek_x86_elf_report_corrupt_tls_input(c.info, c.input);
    return false;
  }
  put32(c.contents + rel->r_offset + 4, 0);
  return true;
}

const vek_reloc_howto *x64_howto(vek *input, uint32_t type) { return elf_x86_64_howto_for_type(input, type); }

// The value of each type that is not a TLS access through the GOT: GOT
// slots and GOT-relative values, PLT entries, direct and PC-relative
// values with the dynamic relocations they need, sizes, and the
// thread-pointer and module offsets.
reloc_end x64_value(reloc_ctx &c, elf_rela_rec *rel, uint64_t index, sym_info &s, uint32_t type,
                    const vek_reloc_howto *howto, uint64_t *value, bool weak_to_zero) {
  vek_elf_link_sym *h = s.h;
  switch (type) {
    case R_X86_64_GOT32: case R_X86_64_GOT64: case R_X86_64_GOTPLT64: case R_X86_64_GOTPCREL: case R_X86_64_GOTPCRELX:
    case R_X86_64_REX_GOTPCRELX: case R_X86_64_CODE_4_GOTPCRELX: case R_X86_64_GOTPCREL64:
      if (!got_slot_ready(c, h, index, rel, type)) return reloc_end::fail;
      *value = got_slot(c, h, s.isym, index, type, *value, x64_gotpcrel_family(type), &s.unresolved);
      if (type == R_X86_64_GOT32 || type == R_X86_64_GOT64 || type == R_X86_64_GOTPLT64) *value -= got_base(c);
      return reloc_end::apply;
    case R_X86_64_GOTOFF64:
      if (is_pic(c.info) && h && !gotoff_allowed(c, h, howto)) return reloc_end::fail;
      *value -= got_base(c);
      return reloc_end::apply;
    case R_X86_64_GOTPC32: case R_X86_64_GOTPC64:
      *value = got_base(c);
      s.unresolved = false;
      return reloc_end::apply;
    case R_X86_64_PLTOFF64:
      plt_value(c, s, value);
      *value -= got_base(c);
      return reloc_end::apply;
    case R_X86_64_PLT32:
      plt_value(c, s, value);
      return reloc_end::apply;
    case R_X86_64_SIZE32: case R_X86_64_SIZE64:
      *value = s.size;
      return end_of(x64_direct(c, rel, s, type, howto, *value, weak_to_zero));
    case R_X86_64_PC32: case R_X86_64_PC16: case R_X86_64_PC8: {
      const step r = x64_pcrel_refusal(c, s, howto, weak_to_zero);
      if (r == step::fail) return reloc_end::fail;
      // A PIE's reference from data to a function only a shared object
      // defines goes through the function's PLT entry.
      if (r == step::next && is_pie(c.info) && h && h->elf_type == STT_FUNC && !h->def_by_object &&
          h->def_by_shared && !code_section(c.section)) {
        plt_value(c, s, value);
        return reloc_end::apply;
      }
      return end_of(x64_direct(c, rel, s, type, howto, *value, weak_to_zero));
    }
    case R_X86_64_64: case R_X86_64_32: case R_X86_64_16: case R_X86_64_8: case R_X86_64_PC64:
      return end_of(x64_direct(c, rel, s, type, howto, *value, weak_to_zero));
    case R_X86_64_DTPOFF32:
      if (is_executable(c.info) && code_section(c.section))
        *value = (uint64_t)elf_x86_64_tp_offset(c.info, *value);
      else
        *value -= _vek_x86_elf_dtp_base(c.info);
      return reloc_end::apply;
    case R_X86_64_TPOFF32: case R_X86_64_TPOFF64:
      if (!is_executable(c.info)) internal_assert(CHECK_TPOFF_NOT_EXEC);
      *value = (uint64_t)elf_x86_64_tp_offset(c.info, *value);
      return reloc_end::apply;
    case R_X86_64_DTPOFF64:
      if (code_section(c.section)) internal_assert(CHECK_DTPOFF64_CODE);
      *value -= _vek_x86_elf_dtp_base(c.info);
      return reloc_end::apply;
    default:
      return reloc_end::apply;
  }
}

// ---------------------------------------------------------------------------
// i386

// Reads the stored addend of a field of the given size (a PC-relative field
// is sign-extended and its size added back).
bool i386_read_addend(const reloc_ctx &c, const vek_reloc_howto *howto, uint64_t off, int64_t *addend,
                      uint32_t *bytes) {
  const uint32_t n = howto->size_bytes;
  if (n != 1 && n != 2 && n != 4) return false;
  if (!vek_fits(off, n, c.section->size)) return false;
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= (uint64_t)c.contents[off + i] << (8 * i);
  int64_t a = n == 1 ? (int64_t)(int8_t)v : n == 2 ? (int64_t)(int16_t)v : (int64_t)(int32_t)v;
  if (howto->pc_rel) a += n;
  *addend = a;
  *bytes = n;
  return true;
}

void i386_write_addend(reloc_ctx &c, const vek_reloc_howto *howto, uint64_t off, int64_t addend, uint32_t n) {
  if (howto->pc_rel) addend -= n;
  for (uint32_t i = 0; i < n; ++i) c.contents[off + i] = (uint8_t)((uint64_t)addend >> (8 * i));
}

// The dynamic relocation a direct relocation in a loaded section needs,
// if any; step::apply when the value is to be applied as well.
step i386_direct_in_loaded(reloc_ctx &c, elf_rela_rec *rel, sym_info &s, uint32_t type,
                           const vek_reloc_howto *howto, uint64_t value, bool weak_to_zero) {
  vek_elf_link_sym *h = s.h;
  const bool pcrel_or_size = type == R_386_PC32 || type == R_386_SIZE32;
  const bool pie_copy = is_pie(c.info) && h &&
                        (h->needs_copy_reloc || vek_x86_sym(h)->copy_needed || undefined_kind(h)) && pcrel_or_size;
  vek_section_record *sym_sec = h ? entry_section(h) : s.sec;
  bool dynamic = false;
  if (is_pic(c.info)) {
    const bool absolute = sym_sec == &vek_absolute_section &&
                          (!h || _vek_elf_symbol_resolves_locally(h, c.info, true));
    const bool zero_weak = undef_weak(h) && (vek_elf_visibility(h) != STV_DEFAULT || weak_to_zero);
    dynamic = !pie_copy && !absolute && !zero_weak &&
              (!pcrel_or_size || (h && !_vek_elf_symbol_resolves_locally(h, c.info, true)));
  } else if (h && h->dynsym_index != -1) {
    const bool only_shared = h->def_by_shared && !h->def_by_object;
    dynamic = (!h->non_got_ref && (only_shared || undefined_kind(h))) ||
              (h->non_got_ref && undef_weak(h) && !weak_to_zero && only_shared);
  }
  if (!dynamic) return step::apply;
  bool skip = false, relocate = false, emit = true;
  uint64_t off = _vek_elf_output_offset_in_section(c.output, c.info, c.section, rel->r_offset);
  if (off == NO_OFFSET) {
    skip = true;
  } else if (off == NO_OFFSET - 1) {
    skip = true;
    relocate = true;
  }
  elf_rela_rec out{};
  if (!skip) {
    out.r_offset = off + out_address(c.section);
    if (h && h->dynsym_index != -1 &&
        (type == R_386_PC32 || (is_shared(c.info) && !symbolic_bind(c.info, h)) || !h->def_by_object)) {
      out.r_info = c.t->make_r_info((uint64_t)h->dynsym_index, type);
    } else {
      relocate = true;
      if (c.relr) {
        emit = false;
      } else {
        out.r_info = c.t->make_r_info(0, R_386_RELATIVE);
        report_relative(c, c.section, h, s.isym, "R_386_RELATIVE", out.r_offset, R_386_RELATIVE, 0);
      }
    }
  }
  (void)howto;
  if (emit) {
    vek_section_record *srel = section_dynrelocs(c);
    if (!srel) return missing_dynrelocs(c, rel, s) ? step::next : step::fail;
    c.t->append_reloc(c.output, srel, &out);
  }
  return relocate ? step::apply : step::next;
}

// Direct relocations and the dynamic relocations they need: none in a
// section that is not loaded (told apart before the call, as most direct
// relocations are in debugging sections), nor for the pointers of
// .tls_vars.
[[gnu::always_inline]] inline step i386_direct(reloc_ctx &c, elf_rela_rec *rel, sym_info &s, uint32_t type,
                                               const vek_reloc_howto *howto, uint64_t value, bool weak_to_zero,
                                               bool tls_vars) {
  if (!(c.section->flags & VEK_SECF_ALLOC)) return step::apply;
  if (tls_vars && (type == R_386_32 || type == R_386_PC32)) return step::apply;
  return i386_direct_in_loaded(c, rel, s, type, howto, value, weak_to_zero);
}

// GOT32 and GOT32X: the base-register rule after the slot address.
step i386_got_base_rule(reloc_ctx &c, const elf_rela_rec *rel, const sym_info &s, const vek_reloc_howto *howto,
                        uint64_t *value) {
  const uint64_t off = rel->r_offset;
  bool base_register = true, lea = false;
  if (off >= 2 && vek_fits(off - 2, 2, c.section->size)) {
    const uint8_t m = c.contents[off - 1];
    base_register = (m & 0xc7) != 0x05;
    lea = c.contents[off - 2] == 0x8d;
  }
  if (base_register || lea) {
    *value -= got_base(c);
    return step::apply;
  }
  if (is_pic(c.info)) {
    _vek_report_error("%pB: direct GOT relocation %s against `%s' without base register can not be used when "
                      "making a shared object",
                      c.input, howto->name, symbol_name(c, s.h, s.isym, s.sec));
    vek_set_error(VEK_ERR_BAD_VALUE);
    return step::fail;
  }
  return step::apply;
}

// The PLT and GOT choice for a symbol of type STT_GNU_IFUNC defined in an
// object, in a loaded section: a GOT load reads the symbol's GOT or PLT
// slot, a call or GOT-relative use reaches its PLT entry, and a pointer is
// the PLT entry or a dynamic relocation the loader resolves. step::apply
// with *value set, or the relocation is done.
step i386_ifunc(reloc_ctx &c, elf_rela_rec *rel, sym_info &s, uint32_t type, const vek_reloc_howto *howto,
                uint64_t *value) {
  vek_elf_link_sym *h = s.h;
  if (type == R_386_GOT32 || type == R_386_GOT32X) {
    ifunc_got_value(c, h, value);
    return i386_got_base_rule(c, rel, s, howto, value);
  }
  const bool no_plt = h->plt.offset == NO_OFFSET;
  const uint64_t entry = no_plt ? 0 : ifunc_plt_entry(c, h);
  switch (type) {
    case R_386_PC32: case R_386_PLT32:
      if (no_plt) break;
      *value = entry;
      return step::apply;
    case R_386_GOTOFF:
      if (no_plt || is_pic(c.info)) break;
      *value = entry - got_base(c);
      return step::apply;
    case R_386_32:
      if (!no_plt) *value = entry;
      if ((is_pic(c.info) && h->non_got_ref) || no_plt) return ifunc_pointer(c, rel, s, type);
      return step::apply;
    default:
      break;
  }
  return refuse_ifunc(c, s, howto);
}

// i386's initial-exec slot of GOT kind KIND: the offset in the TLS block
// to add (R_386_TLS_TPOFF) or to subtract (R_386_TLS_TPOFF32), or both in
// two slots; REL relocations, so the link writes a resolved offset into the
// slot.
void i386_tls_ie_slot(const reloc_ctx &c, const tls_got_fill &f, uint64_t slot, int kind) {
  const uint64_t place = out_address(f.got) + slot;
  const bool pos = kind == GOT_KIND_TLS_IE_POS;
  write_slot(c, f.got, slot, f.indx ? 0 : pos ? f.value - f.tls_start : f.tls_start - f.value);
  append(c, f.srelgot, place, f.indx, pos ? R_386_TLS_TPOFF : R_386_TLS_TPOFF32, 0);
  if (kind == GOT_KIND_TLS_IE_BOTH) {
    write_slot(c, f.got, slot + 4, f.indx ? 0 : f.value - f.tls_start);
    append(c, f.srelgot, place + 4, f.indx, R_386_TLS_TPOFF, 0);
  }
}

// i386's descriptor: the descriptors follow the jump slots, each
// R_386_TLS_DESC written at its own index of .rel.plt; the second word of
// the descriptor holds the offset in the TLS block of a symbol the link
// resolves.
void i386_tls_desc(const reloc_ctx &c, const tls_got_fill &f, vek_section_record *srelplt,
                   vek_section_record *gotplt, uint64_t desc_off) {
  const uint64_t entsize = c.t->reloc_entry_size ? c.t->reloc_entry_size : 8;
  if ((c.t->tlsdesc_cursor + 1) * entsize > srelplt->size) {
    internal_assert(CHECK_TLSDESC_ROOM);
  } else {
    elf_rela_rec r{};
    r.r_offset = out_address(gotplt) + c.t->gotplt_jump_table_size + desc_off;
    r.r_info = c.t->make_r_info(f.indx, R_386_TLS_DESC);
    const uint32_t saved = srelplt->reloc_total;
    srelplt->reloc_total = (uint32_t)c.t->tlsdesc_cursor;
    c.t->append_reloc(c.output, srelplt, &r);
    if (saved > srelplt->reloc_total) srelplt->reloc_total = saved;
    ++c.t->tlsdesc_cursor;
  }
  if (f.indx == 0) {
    const uint64_t at = c.t->gotplt_jump_table_size + desc_off + 4;
    if (gotplt->contents && vek_fits(at, 4, gotplt->size)) put32(gotplt->contents + at, f.value - f.tls_start);
  }
}

// The general-dynamic, descriptor and initial-exec accesses: a shared
// object's R_386_TLS_IE field needs a relative relocation, then the rewrite
// to initial or local exec the scan chose, or the GOT slots and their
// dynamic relocations; *skip_next after a rewrite that consumed the call
// relocation.
step i386_tls(reloc_ctx &c, elf_rela_rec *rel, elf_rela_rec *rel_end, uint64_t index, sym_info &s, uint32_t type,
              uint64_t *value, bool *skip_next) {
  vek_elf_link_sym *h = s.h;
  int kind = tls_got_kind(c, h, index);
  if (kind == GOT_KIND_TLS_IE) kind = GOT_KIND_TLS_IE_NEG;
  const uint64_t off = rel->r_offset;
  const uint64_t size = c.section->size;
  if (type == R_386_TLS_IE && is_shared(c.info)) {
    vek_section_record *srel = section_dynrelocs(c);
    if (!srel) return missing_dynrelocs(c, rel, s) ? step::next : step::fail;
    uint64_t o = _vek_elf_output_offset_in_section(c.output, c.info, c.section, off);
    const uint64_t place = (o == NO_OFFSET || o == NO_OFFSET - 1 ? off : o) + out_address(c.section);
    report_relative(c, c.section, h, s.isym, "R_386_RELATIVE", place, R_386_RELATIVE, 0);
    append(c, srel, place, 0, R_386_RELATIVE, 0);
  }
  uint32_t target = type;
  if (!elf_i386_check_tls_transition(c.info, c.input, c.section, c.contents, c.symtab, c.syms, &target, kind, rel,
                                     rel_end, h, s.isym, true))
    return step::fail;
  const bool solaris = elf_backend_of(c.input)->os_kind == 1;
  const uint32_t le_target = solaris ? R_386_TLS_LE : R_386_TLS_LE_32;
  if (target == le_target && target != type) {
    if (tls_symbol_unresolved(s)) return fail_tls_unresolved(CHECK_TLS_UNRESOLVED_LE) ? step::next : step::fail;
    const int32_t tpoff = (int32_t)elf_i386_tp_offset(c.info, *value);
    bool ok;
    switch (type) {
      case R_386_TLS_GD:
        ok = elf_i386_tls_gd_to_le(c.contents, size, off, tpoff);
        *skip_next = true;
        break;
      case R_386_TLS_GOTDESC:
        ok = elf_i386_tls_gotdesc_to_le(c.contents, size, off, tpoff);
        break;
      case R_386_TLS_DESC_CALL:
        ok = elf_i386_tls_desc_call_to_le(c.contents, size, off);
        break;
      default:
        ok = elf_i386_tls_ie_to_le(c.contents, size, off, type, tpoff);
        break;
    }
    if (!ok) {
      _vek_x86_elf_report_corrupt_tls_input(c.info, c.input);
      return step::fail;
    }
    return step::next;
  }
  uint64_t slot_address, desc_address;
  const step r = tls_got_slots(c, k_i386_hooks, s, index, kind, *value, &slot_address, &desc_address);
  if (r != step::apply) return r;
  const uint64_t base = got_base(c);
  const uint64_t slot_value = slot_address - base;
  if (target == type) {
    if (type == R_386_TLS_GOTDESC || type == R_386_TLS_DESC_CALL) {
      *value = desc_address - base;
    } else {
      *value = slot_value;
      if (kind == GOT_KIND_TLS_IE_BOTH && (type == R_386_TLS_IE || type == R_386_TLS_GOTIE)) *value += 4;
      if (type == R_386_TLS_IE) *value += base;
    }
    s.unresolved = false;
    return step::apply;
  }
  bool ok;
  switch (type) {
    case R_386_TLS_GD:
      ok = elf_i386_tls_gd_to_ie(c.contents, size, off, kind, (int32_t)slot_value);
      *skip_next = true;
      break;
    case R_386_TLS_GOTDESC:
      ok = elf_i386_tls_gotdesc_to_ie(c.contents, size, off, kind, (int32_t)slot_value);
      break;
    case R_386_TLS_DESC_CALL:
      ok = elf_i386_tls_desc_call_to_ie(c.contents, size, off, kind);
      break;
    default:
      internal_assert(CHECK_TLS_IE_TYPE);
      *value = slot_value;
      return step::apply;
  }
  if (!ok) {
    _vek_x86_elf_report_corrupt_tls_input(c.info, c.input);
    return step::fail;
  }
  return step::next;
}

// The TLS accesses through the GOT: the local-dynamic one, rewritten to
// local exec or reading the module's slot pair relative to the GOT base,
// and the others above.
reloc_end i386_tls_access(reloc_ctx &c, elf_rela_rec *rel, elf_rela_rec *rel_end, uint64_t index, sym_info &s,
                          uint32_t type, uint64_t *value) {
  if (type != R_386_TLS_LDM) {
    bool skip_next = false;
    const step r = i386_tls(c, rel, rel_end, index, s, type, value, &skip_next);
    return r == step::next && skip_next ? reloc_end::keep_pair : end_of(r);
  }
  uint32_t target = type;
  if (!elf_i386_check_tls_transition(c.info, c.input, c.section, c.contents, c.symtab, c.syms, &target,
                                     GOT_KIND_UNKNOWN, rel, rel_end, s.h, s.isym, true))
    return reloc_end::fail;
  if (target != type) {
    if (!elf_i386_tls_ldm_to_le(c.contents, c.section->size, rel->r_offset)) {
      _vek_x86_elf_report_corrupt_tls_input(c.info, c.input);
      return reloc_end::fail;
    }
    return reloc_end::keep_pair;
  }
  *value = module_slot(c, 4, R_386_TLS_DTPMOD32) - got_base(c);
  s.unresolved = false;
  return reloc_end::apply;
}

// A local symbol's value. The addend is in the field (REL): against a
// section symbol of a merged section it picks the piece, and a relocatable
// output moves it by the section's offset in its output section, so the
// field is rewritten with the adjusted addend.
void i386_local_value(reloc_ctx &c, elf_rela_rec *rel, const vek_reloc_howto *howto, sym_info &s) {
  const bool relocatable = c.info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE;
  vek_section_record *sec = s.sec;
  if (sec && sec->out_section) s.value = out_address(sec) + s.isym->st_value;
  if (!sec || elf_st_type(s.isym->st_info) != STT_SECTION ||
      (!(sec->flags & VEK_SECF_MERGE) && !(relocatable && sec->out_offset != 0)))
    return;
  int64_t addend;
  uint32_t n;
  if (!i386_read_addend(c, howto, rel->r_offset, &addend, &n)) {
    if (howto->size_bytes != 1 && howto->size_bytes != 2 && howto->size_bytes != 4)
      internal_abort(CHECK_REL_ADDEND_SIZE, false);
    return;
  }
  if (relocatable) {
    addend += (int64_t)sec->out_offset;
  } else if (sec->out_section) {
    vek_section_record *msec = sec;
    uint64_t a = _vek_elf_local_symbol_rel_address(c.input, s.isym, &msec, (uint64_t)addend);
    addend = (int64_t)(a - s.value + out_address(msec));
    if (msec) s.sec = msec;
  }
  i386_write_addend(c, howto, rel->r_offset, addend, n);
}

const vek_reloc_howto *i386_howto(vek *, uint32_t type) { return elf_i386_howto_for_type(type); }

// The value of each type that is not a TLS access through the GOT: GOT
// slots and GOT-relative values, PLT entries, direct and PC-relative
// values with the dynamic relocations they need, sizes, and the
// thread-pointer and module offsets (a shared object's local-exec field
// gets a dynamic relocation).
reloc_end i386_value(reloc_ctx &c, elf_rela_rec *rel, uint64_t index, sym_info &s, uint32_t type,
                     const vek_reloc_howto *howto, uint64_t *value, bool weak_to_zero) {
  vek_elf_link_sym *h = s.h;
  switch (type) {
    case R_386_GOT32: case R_386_GOT32X:
      if (!got_slot_ready(c, h, index, rel, type)) return reloc_end::fail;
      *value = got_slot(c, h, s.isym, index, type, *value, false, &s.unresolved);
      return i386_got_base_rule(c, rel, s, howto, value) == step::fail ? reloc_end::fail : reloc_end::apply;
    case R_386_GOTOFF:
      if (is_shared(c.info) && h && !gotoff_allowed(c, h, howto)) return reloc_end::fail;
      *value -= got_base(c);
      return reloc_end::apply;
    case R_386_GOTPC:
      *value = got_base(c);
      s.unresolved = false;
      return reloc_end::apply;
    case R_386_PLT32:
      plt_value(c, s, value);
      return reloc_end::apply;
    case R_386_SIZE32:
      *value = s.size;
      return end_of(i386_direct(c, rel, s, type, howto, *value, weak_to_zero, c.tls_vars));
    case R_386_32: case R_386_PC32:
      return end_of(i386_direct(c, rel, s, type, howto, *value, weak_to_zero, c.tls_vars));
    case R_386_TLS_LDO_32:
      if (is_executable(c.info) && code_section(c.section))
        *value = (uint64_t)-elf_i386_tp_offset(c.info, *value);
      else
        *value -= _vek_x86_elf_dtp_base(c.info);
      return reloc_end::apply;
    case R_386_TLS_LE: case R_386_TLS_LE_32:
      if (is_shared(c.info)) {
        vek_section_record *srel = section_dynrelocs(c);
        if (!srel) {
          missing_dynrelocs(c, rel, s);
          return reloc_end::fail;
        }
        const uint64_t indx = h && h->dynsym_index != -1 ? (uint64_t)h->dynsym_index : 0;
        const uint64_t o = _vek_elf_output_offset_in_section(c.output, c.info, c.section, rel->r_offset);
        const uint64_t place = (o == NO_OFFSET || o == NO_OFFSET - 1 ? rel->r_offset : o) + out_address(c.section);
        append(c, srel, place, indx, type == R_386_TLS_LE ? R_386_TLS_TPOFF : R_386_TLS_TPOFF32, 0);
        if (indx != 0) return reloc_end::keep;
        const uint64_t start = _vek_x86_elf_dtp_base(c.info);
        *value = type == R_386_TLS_LE_32 ? start - *value : *value - start;
      } else {
        const int64_t tpoff = elf_i386_tp_offset(c.info, *value);
        *value = type == R_386_TLS_LE_32 ? (uint64_t)tpoff : (uint64_t)-tpoff;
      }
      return reloc_end::apply;
    default:
      return reloc_end::apply;
  }
}

// ---------------------------------------------------------------------------
// The loop both machines share

// Both psABIs number the no-op relocation and the vtable records alike.
static_assert((uint32_t)R_X86_64_NONE == (uint32_t)R_386_NONE &&
              (uint32_t)R_X86_64_GNU_VTINHERIT == (uint32_t)R_386_GNU_VTINHERIT &&
              (uint32_t)R_X86_64_GNU_VTENTRY == (uint32_t)R_386_GNU_VTENTRY);

// Relocates the section of C with the machine's hooks K: every relocation
// gets its symbol's value and is applied, or is replaced by the dynamic
// relocation or code rewrite the scan chose. Relocations are compacted in
// place as they are kept (wrel), since a relocatable output drops those
// against discarded debugging sections. The result is that of
// relocate_section. The loop is instantiated once per machine, so that its
// hooks are direct calls the compiler can inline, as the relocation of a
// large link spends much of its time here.
template <const relocate_hooks &k>
int relocate_loop(reloc_ctx &c, elf_rela_rec *relocs) {
  // The loop's own copies of what it reads for every relocation (the hooks
  // it calls take the record and could, for all the compiler knows,
  // change it).
  vek_link_params *info = c.info;
  vek *input = c.input;
  vek_section_record *section = c.section;
  unsigned char *contents = c.contents;
  elf_sym_rec *locals = c.locals;
  vek_section_record **local_sections = c.local_sections;
  const bool relocatable = info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE;
  const uint64_t local_count = c.od->elf.bad_symtab ? 0 : c.symtab->sh_info;
  const uint64_t nsyms = symbol_count(c);
  elf_rela_rec *rel_end = relocs ? relocs + section->reloc_total : nullptr;
  elf_rela_rec *wrel = relocs;
  uint64_t deleted = 0;
  for (elf_rela_rec *rel = relocs; rel && rel < rel_end; ++rel, ++wrel) {
    uint32_t type = (uint32_t)(rel->r_info & 0xff);
    // The vtable records only guide section collection: they pass through.
    if (type == R_X86_64_GNU_VTINHERIT || type == R_X86_64_GNU_VTENTRY) {
      keep(wrel, rel);
      continue;
    }
    const uint64_t index = c.t->r_sym_of(rel->r_info);
    bool converted = false;
    if (k.relaxed_mark && (type & RELAXED_MARK)) {
      type &= ~RELAXED_MARK;
      rel->r_info = c.t->make_r_info(index, type);
      converted = true;
    }
    const vek_reloc_howto *howto = k.howto(input, type);
    if (!howto) {
      _vek_unknown_reloc_type(input, section, type);
      return 0;
    }

    // The symbol: a local one with the machine's addend rule and its IFUNC
    // entry, or a global one.
    sym_info s;
    if (index < local_count) {
      if (!locals || !local_sections) {
        vek_set_error(VEK_ERR_BAD_VALUE);
        return 0;
      }
      s.isym = &locals[index];
      s.sec = local_sections[index];
      s.size = s.isym->st_size;
      k.local_value(c, rel, howto, s);
      // The scan passes the no-op type over: no IFUNC entry is made for it.
      if (!relocatable && type != R_X86_64_NONE && elf_st_type(s.isym->st_info) == STT_GNU_IFUNC) {
        switch (local_ifunc(c, rel, wrel, s, howto)) {
          case step::fail:
            return 0;
          case step::next:
            continue;
          case step::apply:
            break;
        }
      }
    } else if (index < nsyms) {
      global_symbol(c, rel, index, s);
    }
    uint64_t value = s.value;

    // A symbol in a discarded section leaves a cleared field and a
    // relocation of type none, or, in a relocatable output's debugging
    // section, no relocation at all.
    if (target_discarded(s)) {
      _vek_reloc_field_clear(howto, input, section, contents, rel->r_offset);
      if (deleted_in_relocatable(c)) {
        --wrel;
        ++deleted;
        continue;
      }
      wrel->r_offset = rel->r_offset;
      wrel->r_info = 0;
      wrel->r_addend = 0;
      continue;
    }
    // A relocatable output keeps the relocation for the final link.
    if (relocatable) {
      keep(wrel, rel);
      continue;
    }
    if (!(section->flags & VEK_SECF_ALLOC) && k.got_tls(type)) {
      refuse_unscanned_tls(c, rel, howto);
      return 0;
    }
    if (k.narrow && !k.narrow(c, rel, &type, &howto)) return 0;

    // An IFUNC symbol defined in an object takes its PLT or GOT entry; in a
    // section that is not loaded (which the scan never saw) only a note may
    // use it, as the resolver's address, which the rules below then treat
    // as an ordinary function.
    vek_elf_link_sym *h = s.h;
    if (h && h->elf_type == STT_GNU_IFUNC && h->def_by_object) {
      bool as_function = false;
      const step r = (section->flags & VEK_SECF_ALLOC) ? k.ifunc(c, rel, s, type, howto, &value)
                                                         : ifunc_in_unloaded_section(c, rel, wrel, s, howto,
                                                                                     &as_function);
      if (r == step::fail) return 0;
      if (r == step::next) continue;
      if (!as_function) {
        s.unresolved = false;
        if (!unresolved_check(c, rel, s, type, howto)) return 0;
        if (!apply(c, howto, rel, s, value, k.rela ? (uint64_t)rel->r_addend : 0, converted)) return 0;
        keep(wrel, rel);
        continue;
      }
    }

    // The type's own value, then the value is applied to the field.
    const bool weak_to_zero =
        undef_weak(h) && (_vek_x86_elf_resolves_locally(info, h) ||
                          (is_executable(info) && vek_x86_sym(h)->weak_zero_state != 0));
    const reloc_end end = k.got_tls(type) ? k.tls(c, rel, rel_end, index, s, type, &value)
                                          : k.value(c, rel, index, s, type, howto, &value, weak_to_zero);
    if (end != reloc_end::apply) [[unlikely]] {
      if (end == reloc_end::fail) return 0;
      if (end == reloc_end::keep_pair && rel + 1 < rel_end) {
        keep(wrel, rel);
        ++rel;
        ++wrel;
      }
      keep(wrel, rel);
      continue;
    }
    if (!unresolved_check(c, rel, s, type, howto)) return 0;
    if (!apply(c, howto, rel, s, value, k.rela ? (uint64_t)rel->r_addend : 0, converted)) return 0;
    keep(wrel, rel);
  }
  drop_deleted(c, deleted);
  return c.result;
}

constexpr relocate_hooks k_x86_64_hooks = {
    .rela = true,
    .relaxed_mark = true,
    .howto = x64_howto,
    .local_value = x64_local_value,
    .narrow = x64_narrow,
    .ifunc = x64_ifunc,
    .got_tls = x64_got_tls,
    .tls = x64_tls_access,
    .value = x64_value,
    .tls_dtpmod = R_X86_64_DTPMOD64,
    .tls_dtpoff = R_X86_64_DTPOFF64,
    .tls_ie_slot = x64_tls_ie_slot,
    .tls_desc = x64_tls_desc,
};

constexpr relocate_hooks k_i386_hooks = {
    .rela = false,
    .relaxed_mark = false,
    .howto = i386_howto,
    .local_value = i386_local_value,
    .narrow = nullptr,
    .ifunc = i386_ifunc,
    .got_tls = i386_got_tls,
    .tls = i386_tls_access,
    .value = i386_value,
    .tls_dtpmod = R_386_TLS_DTPMOD32,
    .tls_dtpoff = R_386_TLS_DTPOFF32,
    .tls_ie_slot = i386_tls_ie_slot,
    .tls_desc = i386_tls_desc,
};

// Every slot but narrow is mandatory.
constexpr bool hooks_complete(const relocate_hooks &k) {
  return k.howto && k.local_value && k.ifunc && k.got_tls && k.tls && k.value && k.tls_dtpmod && k.tls_dtpoff &&
         k.tls_ie_slot && k.tls_desc;
}
static_assert(hooks_complete(k_x86_64_hooks) && hooks_complete(k_i386_hooks));

}  // namespace

int elf_x86_64_relocate_section(vek *output, vek_link_params *info, vek *input, vek_section_record *section,
                                unsigned char *contents, elf_rela_rec *relocs, elf_sym_rec *local_symbols,
                                vek_section_record **local_sections) {
  reloc_ctx c;
  if (!begin(c, output, info, input, section, contents, local_symbols, local_sections, true)) return 0;
  return relocate_loop<k_x86_64_hooks>(c, relocs);
}

int elf_i386_relocate_section(vek *output, vek_link_params *info, vek *input, vek_section_record *section,
                              unsigned char *contents, elf_rela_rec *relocs, elf_sym_rec *local_symbols,
                              vek_section_record **local_sections) {
  reloc_ctx c;
  if (!begin(c, output, info, input, section, contents, local_symbols, local_sections, false)) return 0;
  // A VxWorks position-independent link's .tls_vars holds pointers the
  // loader does not relocate.
  c.tls_vars = elf_backend_of(output)->os_kind == 2 && is_pic(info) && section->out_section &&
               section->out_section->name && std::strcmp(section->out_section->name, ".tls_vars") == 0;
  return relocate_loop<k_i386_hooks>(c, relocs);
}

// The relocation scans of x86-64 (with x32) and i386: one look at every
// relocation of every input section before the dynamic sections are
// sized. The scans count GOT and PLT needs and the dynamic relocations each
// symbol or local section will produce, relax loads through the GOT into
// direct instructions (x86-64 psABI "Optimize GOTPCRELX Relocations", and
// the i386 GOT32X form), let the TLS transition checks choose a faster TLS
// model, and refuse relocations the output cannot carry.
//
// Traps: a relaxed x86-64 relocation keeps 0x80 in its type until
// relocate_section applies it, an i386 one simply carries its new type; a
// relaxation rewrites the section bytes, so the bytes and the relocations
// then stay cached on the section; i386 addends live in the section bytes.
// Every rewrite checks that the four bytes of its field lie in the section.
#include <cstring>

#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86-tls.h"
#include "vek/x86/elf-x86.h"
#include "vek/x86/x86-relocs.h"

namespace {
using namespace x86_link;

// The mark is ORed onto the new type when r_info is rebuilt, so a load turned into R_X86_64_PC32
// (2) is stored as 0x82 while the scan's own type variable holds plain 2.
constexpr uint32_t RELAXED_MARK = 0x80;

bool code_section(const vek_section_record *s) { return (s->flags & VEK_SECF_CODE) != 0; }
bool readonly_section(const vek_section_record *s) { return (s->flags & VEK_SECF_READONLY) != 0; }

// Defined in the absolute section, and not by a linker script.
bool absolute_entry(const vek_elf_link_sym *h) {
  return defined_kind(h) && h->base.u2.section == &vek_absolute_section && !h->base.script_defined;
}

// Defined by an input that is not a shared object (regularly, by the
// linker or a script, or as a common definition).
bool defined_non_shared(const vek_elf_link_sym *h) {
  return h->def_by_object || h->base.linker_defined || h->base.script_defined ||
         reinterpret_cast<const vek_x86_link_sym *>(h)->linker_defined ||
         (!h->def_by_object && !h->def_by_shared && h->base.kind == VEK_LS_DEFINED);
}

// True when a definition in this output binds its own references. A unique global must stay one
// object across the whole process, so it is ruled out first, even under symbolic binding. With a
// dynamic list, the symbols not requested as dynamic bind locally.
bool symbolic_bind(const vek_link_params *info, const vek_elf_link_sym *h) {
  if (h->unique_global) return false;
  return info->symbolic_binding || h->start_stop || (info->has_dynamic_list && !h->dynamic_by_request);
}

// Built byte by byte, so neither the alignment of the field nor the byte order of the host
// matters.
uint32_t load32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void store32(unsigned char *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// State of one section's scan.
struct scan_state {
  vek *file;
  vek_link_params *info;
  vek_x86_link_table *t;
  vek_section_record *section;
  // Edited in place by the relaxations, although the callers pass the array as const. An edit
  // lasts beyond the scan because end_scan caches the array, or a copy of it, on the section.
  elf_rela_rec *relocs;
  // Either the buffer already cached on the section or one mapped for this scan. The end routines
  // tell the two apart by comparing this pointer with own_header.contents, and unmap only the
  // second kind.
  unsigned char *contents;
  uint64_t size;  // bytes of contents
  elf_shdr_rec *symtab;
  // Set by any rewrite of bytes or relocations. It makes end_scan keep both; without it the
  // changed bytes would be dropped while earlier decisions already counted on them.
  bool relaxed;
  bool x86_64;
  // The class of the input, not of the output: false for x32, where pointers are 32 bits wide and
  // the 64-bit relocations are refused.
  bool lp64_file;
};

const char *symbol_name(scan_state &st, vek_elf_link_sym *h, const elf_sym_rec *isym) {
  if (h) return h->base.root.string;
  const char *n = isym ? vek_elf_symbol_name_text(st.file, st.symtab, isym, nullptr) : nullptr;
  return n ? n : "";
}

// The cache hangs off the link table and is created on first use, so later lookups from other
// sections and files share it. A null return means that the allocation or the symbol read failed.
elf_sym_rec *local_symbol(scan_state &st, uint64_t index) {
  vek_elf_link_table *et = &st.t->elf;
  if (!et->local_sym_cache) {
    et->local_sym_cache =
        static_cast<vek_elf_local_symbol_cache *>(vek_heap_alloc_zeroed(sizeof(vek_elf_local_symbol_cache)));
    if (!et->local_sym_cache) return nullptr;
  }
  return vek_elf_cached_local_symbol(et->local_sym_cache, st.file, index);
}

// The per-file arrays of local GOT use.
bool ensure_local_arrays(vek *file) {
  auto *od = static_cast<vek_x86_obj_data *>(file->format_data);
  // The refcount pointer stands for all four arrays: they are carved from one block and set
  // together.
  if (od->elf.local_got_refcounts) return true;
  uint64_t n = od->elf.symtab_header.sh_info;
  // Each local symbol takes 18 bytes: 8 for the refcount, 8 for the TLS descriptor slot, 1 for the
  // GOT kind and 1 for the relr flag. The test keeps n * 18 from wrapping to a small block.
  if (n > UINT64_MAX / 18) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  auto *block = static_cast<unsigned char *>(vek_pool_alloc_zeroed(file, n ? n * 18 : 1));
  if (!block) return false;
  // The 8-byte arrays come first so that they stay aligned whatever n is. With n = 10 the block
  // has 180 bytes and the arrays start at 0, 80, 160 and 170.
  od->elf.local_got_refcounts = reinterpret_cast<int64_t *>(block);
  od->local_tlsdesc_got = reinterpret_cast<uint64_t *>(block + n * 8);
  od->local_got_kinds = block + n * 16;
  od->local_relr_done = block + n * 17;
  return true;
}

bool is_gd_or_desc(int kind) {
  return kind == GOT_KIND_TLS_GD || kind == GOT_KIND_TLS_DESC || kind == GOT_KIND_TLS_GD_DESC;
}

// A GOT use of kind N; false (after the message) on a mixed TLS use.
bool got_use(scan_state &st, vek_elf_link_sym *h, uint64_t index, const elf_sym_rec *isym, int n) {
  int o;
  uint8_t *kind_place;
  if (h) {
    // Set to 1 rather than incremented: the scan records that a GOT entry is wanted, not how many
    // relocations use it. The same holds for the local array below.
    h->got.refcount = 1;
    kind_place = &vek_x86_sym(h)->got_kind;
  } else {
    if (!ensure_local_arrays(st.file)) return false;
    auto *od = static_cast<vek_x86_obj_data *>(st.file->format_data);
    od->elf.local_got_refcounts[index] = 1;
    kind_place = &od->local_got_kinds[index];
  }
  o = *kind_place;
  // Merges the new kind with the one recorded by earlier relocations. A first use or an equal kind
  // passes straight through. Pairs without a merge rule end in the error, and that includes
  // GOT_KIND_PLAIN with GOT_KIND_ABS, so a symbol must be classed the same way at each use.
  if (o != n && o != GOT_KIND_UNKNOWN) {
    const bool o_ie = (o & GOT_KIND_TLS_IE) != 0, n_ie = (n & GOT_KIND_TLS_IE) != 0;
    if (!st.x86_64 && o_ie && n_ie) {
      // On i386 the initial-exec kinds carry separate bits for the two signs of the offset, and a
      // symbol used both ways keeps both.
      n |= o;
    } else if (is_gd_or_desc(o) && (st.x86_64 ? n == GOT_KIND_TLS_IE : n_ie)) {
      // Initial exec wins.
    } else if (is_gd_or_desc(o) && is_gd_or_desc(n)) {
      // General dynamic and descriptor uses can coexist, so the union records that both sorts of
      // slot are needed.
      n |= o;
    } else if ((st.x86_64 ? o == GOT_KIND_TLS_IE : o_ie) && is_gd_or_desc(n)) {
      // An earlier initial-exec use stays in force: the later dynamic access can be turned into
      // initial exec and share its slot.
      n = o;
    } else {
      if (st.x86_64)
        _vek_report_error("%pB: '%s' accessed both as normal and thread local symbol", st.file,
                          symbol_name(st, h, isym));
      else
        _vek_report_error("%pB: `%s' accessed both as normal and thread local symbol", st.file,
                          symbol_name(st, h, isym));
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
  }
  if (*kind_place != n) *kind_place = (uint8_t)n;
  // Drops bit 0 and keeps bit 1, which the scans set when a pointer relocation in a code section
  // names the symbol.
  if (h) vek_x86_sym(h)->weak_zero_state &= 2;
  return true;
}

void clear_weak_bit0(vek_elf_link_sym *h) {
  // A null entry, meaning an ordinary local symbol, is accepted so that callers need not test for
  // it.
  if (h) vek_x86_sym(h)->weak_zero_state &= 2;
}

// Adds one dynamic relocation to the tally of (symbol, this section).
bool count_dynreloc(scan_state &st, vek_elf_link_sym *h, uint64_t index, bool pcrel) {
  // Global symbols carry their own tally list. Local ones share a list on the section that defines
  // them, so the counts can be dropped together if that section goes away.
  vek_elf_dynreloc_tally **head;
  if (h) {
    head = &h->dyn_relocs;
  } else {
    elf_sym_rec *isym = local_symbol(st, index);
    if (!isym) return false;
    vek_section_record *s = vek_elf_section_of_index(st.file, isym->st_shndx);
    // Reserved indexes such as SHN_ABS may give no section with ELF data. The tally then goes to
    // the section being scanned.
    if (!s || !elf_section_data(s)) s = st.section;
    head = &elf_section_data(s)->local_dynrelocs;
  }
  vek_elf_dynreloc_tally *p = *head;
  // Looking at the head is enough: a section's relocations are scanned in one run and new tallies
  // are pushed at the front, so a tally for this section, if the list has one, is the first node.
  if (!p || p->section != st.section) {
    // Tallies are allocated from the pool of the file that owns the dynamic sections, so that file
    // must be chosen before the first one is made.
    if (!st.t->elf.dyn_owner && !_vek_elf_choose_dyn_owner(st.file, st.info)) return false;
    p = static_cast<vek_elf_dynreloc_tally *>(
        vek_pool_alloc_zeroed(st.t->elf.dyn_owner, sizeof(vek_elf_dynreloc_tally)));
    if (!p) return false;
    p->next = *head;
    p->section = st.section;
    *head = p;
  }
  p->count += 1;
  // A subset of count, not a separate total: three relocations of which one is PC32 give count 3
  // and pcrel_count 1. Size relocations are passed in as pcrel too, since their value does not
  // depend on the load address either.
  if (pcrel) p->pcrel_count += 1;
  return true;
}

bool x86_64_pcrel_type(uint32_t type) {
  return type == R_X86_64_PC8 || type == R_X86_64_PC16 || type == R_X86_64_PC32 || type == R_X86_64_PC64;
}

// The non-GOT reference block shared by both machines; false after the
// protected-function refusal.
bool note_non_got_ref(scan_state &st, vek_elf_link_sym *h) {
  vek_x86_link_sym *x = vek_x86_sym(h);
  // Records a reference that bypasses the GOT. If the symbol turns out to live in a shared object,
  // an executable may then need a copy relocation or a PLT entry serving as the function's
  // address.
  h->non_got_ref = 1;
  if (!elf_data(st.file)->indirect_extern_access) x->nongot_ref_plain_access = 1;
  // A symbol not defined by a regular object may prove to be a function in a shared object, so a
  // PLT entry is asked for in advance. The same is done for references from code or read-only
  // sections.
  if (!h->def_by_object || code_section(st.section) || readonly_section(st.section)) h->plt.refcount = 1;
  // A shared object resolves its own protected function to the real address, while the executable
  // would use its PLT entry. Pointers to the same function would then compare unequal, so the link
  // is refused.
  if (st.t->elf.target_os != 1 && h->pointer_equality_needed && h->elf_type == STT_FUNC &&
      x->defined_protected && !defined_non_shared(h) && h->def_by_shared) {
    vek *owner = defined_kind(h) && h->base.u2.section ? h->base.u2.section->owner : nullptr;
    _vek_report_error("%pB: non-canonical reference to canonical protected function `%s' in %pB", st.file,
                      h->base.root.string, owner);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// x86-64 GOTPCREL relaxation

void elf_x86_64_relax_gotpcrel(scan_state &st, elf_rela_rec *rel, vek_elf_link_sym *h, const elf_sym_rec *isym,
                               uint64_t index, uint32_t *type, bool *relaxed_this) {
  // Replaces a load, call or jump through a GOT slot by an instruction that names the symbol
  // directly. Each early return leaves bytes, relocation and *type as they were, so the caller
  // goes on to count a GOT use; the first write comes after the last test that can return.
  const uint64_t off = rel->r_offset;
  const uint32_t r_type = *type;
  // The number of bytes before the displacement that get read: opcode and ModRM make 2, a REX
  // prefix makes 3, and the two-byte REX2 prefix makes 4. An addend of -4 means that the
  // instruction ends right after the field and addresses the slot itself, not a place beside it.
  const uint64_t min = r_type == R_X86_64_REX_GOTPCRELX ? 3 : r_type == R_X86_64_CODE_4_GOTPCRELX ? 4 : 2;
  if (off < min || rel->r_addend != -4) return;
  // The displacement field itself must lie in the section.
  if (off > st.size || st.size - off < 4) return;
  unsigned char *c = st.contents;
  // 0xd5 is the first byte of a REX2 prefix. Without it the byte at off - 3 is not the payload
  // that is rewritten below.
  if (r_type == R_X86_64_CODE_4_GOTPCRELX && c[off - 4] != 0xd5) return;
  const bool x_form = r_type != R_X86_64_GOTPCREL;
  const bool strict = st.info->relax_level > 1;
  const bool pic = is_pic(st.info);
  uint8_t op = c[off - 2];
  uint8_t m = c[off - 1];
  // Plain GOTPCREL promises nothing about the instruction around it, so just the mov opcode 0x8b
  // is accepted; the X forms also allow calls, jumps, test and the binary operations.
  if (!x_form && op != 0x8b) return;
  const bool branch = op == 0xff;
  // True when the result must stay PC-relative. Position-independent output cannot hold an
  // absolute address as an immediate, and a direct branch is PC-relative by nature.
  bool to_pc32 = branch || !x_form || strict || pic;
  bool abs_symbol = false;
  uint64_t abs_value = 0;
  bool binds_local;
  vek_section_record *tsec = nullptr;
  bool check_target = false;
  if (!h) {
    uint32_t shndx = isym->st_shndx;
    if (shndx == SHN_UNDEF) return;
    if (shndx == SHN_ABS) {
      tsec = &vek_absolute_section;
      abs_symbol = true;
      abs_value = isym->st_value;
    } else if (shndx == SHN_COMMON) {
      tsec = &vek_common_section;
    } else if (shndx == SHN_X86_64_LCOMMON) {
      tsec = &vek_elf_large_common_section;
    } else {
      tsec = vek_elf_section_of_index(st.file, shndx);
    }
    binds_local = true;
    check_target = true;
  } else {
    abs_symbol = absolute_entry(h);
    abs_value = h->base.u3.value;
    binds_local = _vek_x86_elf_resolves_locally(st.info, h);
    vek_x86_link_sym *x = vek_x86_sym(h);
    // A weak undefined symbol that binds locally has address 0. As an immediate, zero is right at
    // any load address, so the X forms may use it even in position-independent output. A
    // PC-relative reach to zero has no fixed distance there, so a branch or a plain GOTPCREL load
    // keeps its GOT slot.
    if (h->base.kind == VEK_LS_UNDEF_WEAK && !x->linker_defined && binds_local) {
      if (branch) {
        if (strict || pic) return;
      } else if (x_form) {
        to_pc32 = false;
      } else if (pic) {
        return;
      }
    } else if (h->start_stop || x->linker_defined) {
      if (strict) return;
    } else if ((h->def_by_object || defined_kind(h)) && h != st.t->elf.dynamic_symbol && binds_local) {
      // A definition that binds locally has a section whose distance can be judged below. A
      // regular definition without a section yet skips that judgement, and is accepted unless
      // strict is set.
      bool no_section = h->base.kind == VEK_LS_NEW || h->base.kind == VEK_LS_UNDEFINED ||
                        (defined_kind(h) && h->base.u2.section == &vek_undefined_section);
      if (h->def_by_object && no_section) {
        if (strict) return;
      } else {
        tsec = h->base.u2.section;
        check_target = true;
      }
    } else {
      // What is left may be bound elsewhere at run time, so the GOT slot has to stay.
      return;
    }
  }
  if (check_target) {
    elf_shdr_rec *hdr = tsec ? elf_section_header(tsec) : nullptr;
    // A large-model section may lie more than 2 GiB away, beyond the reach of a 32-bit
    // displacement.
    if (hdr && (hdr->sh_flags & SHF_X86_64_LARGE)) return;
    if (strict) return;
  }

  uint32_t new_type;
  if (branch) {
    vek_x86_link_sym *x = h ? vek_x86_sym(h) : nullptr;
    const vek_x86_link_options *opt = st.t->link_options;
    const uint8_t pad = opt ? opt->call_pad_byte : 0x90;
    const bool nop_after = opt && opt->nop_after_call;
    // An indirect jump, ff 25 and four bytes, becomes e9, four bytes and a nop. The displacement
    // moves down by one: with off = 0x12 the opcode stays at 0x10, the field goes from 0x12 to
    // 0x11 and the nop lands at 0x15. The old and new fields overlap, so the value is loaded
    // before anything is stored. The addend -4 still fits, as the field again ends its
    // instruction.
    if (m == 0x25) {
      uint32_t disp = load32(c + off);
      rel->r_offset = off - 1;
      store32(c + off - 1, disp);
      c[off + 3] = 0x90;
      c[off - 2] = 0xe9;
    } else if (x && x->is_tls_get_addr) {
      // The 0x67 prefix makes the direct call a single instruction of the original six bytes,
      // which keeps the call in a shape that TLS sequences use.
      c[off - 2] = 0x67;
      c[off - 1] = 0xe8;
    } else if (nop_after) {
      // Same shift as for the jump, with the padding byte behind the call. In the last branch the
      // padding goes in front instead, so field and r_offset stay in place.
      uint32_t disp = load32(c + off);
      rel->r_offset = off - 1;
      store32(c + off - 1, disp);
      c[off + 3] = pad;
      c[off - 2] = 0xe8;
    } else {
      c[off - 2] = pad;
      c[off - 1] = 0xe8;
    }
    new_type = R_X86_64_PC32;
  } else {
    uint8_t mask;
    const bool rex2 = r_type == R_X86_64_CODE_4_GOTPCRELX;
    const bool has_rex = r_type == R_X86_64_REX_GOTPCRELX || rex2;
    // The W bit sits at 0x08 both in a REX byte and in the REX2 payload, and both of these bytes
    // are at off - 3.
    const bool rex_w = has_rex && (c[off - 3] & 0x08);
    const bool lp64_out = elf_class_of(st.info->output)->class_byte == ELFCLASS64;
    if (op == 0x8b) {
      // An absolute value does not move with the image, so a PC-relative lea would give a wrong
      // result once the image is loaded elsewhere. It becomes an immediate, even in
      // position-independent output.
      if (abs_symbol && binds_local && x_form) to_pc32 = false;
      if (to_pc32) {
        // Turning mov into lea changes the opcode alone: the ModRM byte, the displacement field
        // and the addend of -4 serve lea as they served the load.
        c[off - 2] = 0x8d;
        rel->r_info = st.t->make_r_info(index, R_X86_64_PC32 | RELAXED_MARK);
        *type = R_X86_64_PC32;
        *relaxed_this = true;
        st.relaxed = true;
        return;
      }
      op = 0xc7;
      // The destination moves from the reg field of ModRM to the r/m field, as mov with an
      // immediate requires. For %rcx, 48 8b 0d becomes 48 c7 c1: (0x0d >> 3) & 7 is 1, and 0xc0 |
      // 1 is 0xc1.
      m = (uint8_t)(0xc0 | ((m >> 3) & 7));
      if (rex_w && lp64_out) {
        // With W kept, the processor sign-extends the 32-bit immediate, so the signed relocation
        // type is the matching range check.
        new_type = R_X86_64_32S;
        mask = rex2 ? 0x44 : 0x04;
      } else {
        // The mask also clears W here. The 32-bit mov zero-extends into the full register, so the
        // unsigned range applies.
        new_type = R_X86_64_32;
        mask = rex2 ? 0x4c : 0x0c;
      }
    } else {
      // Unlike mov, these operations have no lea counterpart and can take just an immediate.
      if (!x_form || to_pc32) return;
      uint8_t reg = (m >> 3) & 7;
      if (op == 0x85) {
        m = (uint8_t)(0xc0 | reg);
        op = 0xf7;
      } else {
        // For the binary operations, bits 3 to 5 of the opcode are also the operation number that
        // opcode 0x81 expects in ModRM. For cmp with %rax, 48 3b 05 becomes 48 81 f8: 0xc0 | 0 |
        // (0x3b & 0x3c) is 0xf8.
        m = (uint8_t)(0xc0 | reg | (op & 0x3c));
        op = 0x81;
      }
      // W stays as it was, because it sets the width of the operation; the mask removes just the
      // register extension bits.
      new_type = rex_w ? R_X86_64_32S : R_X86_64_32;
      mask = rex2 ? 0x44 : 0x04;
    }
    if (abs_symbol && abs_value != 0) {
      // An absolute value that does not fit the immediate keeps its GOT slot. In the signed case
      // adding 0x80000000 maps the valid range onto 0 to 0xffffffff: 0x7fffffff passes, 0x80000000
      // does not, and 0xffffffff80000000 wraps to 0 and passes.
      if (new_type == R_X86_64_32S ? abs_value + 0x80000000ull >= 0x100000000ull : abs_value > 0xffffffffull) return;
    }
    c[off - 1] = m;
    if (has_rex) {
      uint8_t r = c[off - 3];
      // The register now sits in r/m, so its extension bit must move from R to B, two places
      // lower. For %r9, 4c loses 0x04 to give 48 and gains bit 0, making 49. REX2 has a second
      // such pair, 0x40 moving to 0x10, hence the 0x11.
      c[off - 3] = rex2 ? (uint8_t)((r & ~mask) | ((r >> 2) & 0x11)) : (uint8_t)((r & ~mask) | ((r >> 2) & 1));
    }
    // An immediate holds the symbol's value itself, so the -4 that made up for the program counter
    // has to go.
    rel->r_addend = 0;
    c[off - 2] = op;
  }
  rel->r_info = st.t->make_r_info(index, new_type | RELAXED_MARK);
  *type = new_type;
  *relaxed_this = true;
  st.relaxed = true;
}

// ---------------------------------------------------------------------------
// i386 GOT32X relaxation; false after the no-base-register refusal.

bool i386_relax_got32x(scan_state &st, elf_rela_rec *rel, vek_elf_link_sym *h, const elf_sym_rec *isym,
                       uint64_t index, uint32_t *type) {
  // The i386 counterpart of the routine above. True means either relaxed or left alone, and the
  // caller sees which from *type; false is kept for the refusal that has already been reported.
  const uint64_t off = rel->r_offset;
  if (off < 2 || off > st.size || st.size - off < 4) return true;
  unsigned char *c = st.contents;
  // The field holds the addend, and a nonzero one would address something other than the symbol's
  // own slot. Its being zero also lets the load and arithmetic forms below leave the field as it
  // is.
  if (load32(c + off) != 0) return true;
  const bool pic = is_pic(st.info);
  uint8_t m = c[off - 1];
  uint8_t op = c[off - 2];
  // ModRM with mod 0 and r/m 5 is a bare 32-bit address. Without a register holding the GOT base,
  // the slot's absolute address would have to be known, which position-independent output cannot
  // offer.
  const bool no_base = (m & 0xc7) == 0x05;
  if (no_base && pic) {
    _vek_report_error("%pB: direct GOT relocation R_386_GOT32X against `%s' without base register can not be used "
                      "when making a shared object",
                      st.file, symbol_name(st, h, isym));
    return false;
  }
  bool to_abs = !pic || no_base;
  const bool branch = op == 0xff;
  bool absolute = false, binds_local = true;
  if (!h) {
    absolute = isym->st_shndx == SHN_ABS;
  } else {
    binds_local = _vek_x86_elf_resolves_locally(st.info, h);
    absolute = absolute_entry(h);
    vek_x86_link_sym *x = vek_x86_sym(h);
    if (h->base.kind == VEK_LS_UNDEF_WEAK && !x->linker_defined && binds_local) {
      if (branch) {
        // The target is address 0, and the distance to it is fixed just in a position-dependent
        // executable.
        if (!is_pde(st.info)) return true;
      } else {
        to_abs = true;
      }
    } else if (branch) {
      if (!(defined_kind(h) && binds_local)) return true;
    } else {
      if (h == st.t->elf.dynamic_symbol) return true;
      if (!(h->start_stop || x->linker_defined || ((h->def_by_object || defined_kind(h)) && binds_local)))
        return true;
    }
  }
  uint32_t new_type;
  if (branch) {
    const vek_x86_link_options *opt = st.t->link_options;
    const uint8_t pad = opt ? opt->call_pad_byte : 0x90;
    uint64_t at = off;
    // These are the ModRM values of an indirect call, 0x15 without a base register and 0x90 to
    // 0x97 with one. Other values are treated as jumps.
    if (m == 0x15 || (m & 0xf8) == 0x90) {
      if (h && vek_x86_sym(h)->is_tls_get_addr) {
        c[off - 2] = 0x67;
      } else if (opt && opt->nop_after_call) {
        at = off - 1;
        c[off + 3] = pad;
      } else {
        c[off - 2] = pad;
      }
      c[at - 1] = 0xe8;
    } else {
      at = off - 1;
      c[off + 3] = 0x90;
      c[at - 1] = 0xe9;
    }
    rel->r_offset = at;
    // The bytes carry the addend on i386, so the -4 for a PC-relative field is written here. For a
    // jump at 0x10 with off = 0x12, e9 stays at 0x10, the field starts at 0x11 and the nop is at
    // 0x15.
    store32(c + at, (uint32_t)-4);
    new_type = R_386_PC32;
  } else {
    if (op == 0x8b) {
      // With a fixed address the load becomes a mov of an immediate. Otherwise it becomes a lea
      // from the base register, which already holds the GOT address, so the symbol's distance from
      // the GOT is the displacement needed.
      if ((absolute && binds_local) || to_abs) {
        op = 0xc7;
        m = (uint8_t)(0xc0 | ((m >> 3) & 7));
        new_type = R_386_32;
      } else {
        op = 0x8d;
        new_type = R_386_GOTOFF;
      }
    } else {
      if (!to_abs) return true;
      uint8_t reg = (m >> 3) & 7;
      if (op == 0x85) {
        m = (uint8_t)(0xc0 | reg);
        op = 0xf7;
      } else {
        m = (uint8_t)(0xc0 | reg | (op & 0x3c));
        op = 0x81;
      }
      new_type = R_386_32;
    }
    c[off - 1] = m;
    c[off - 2] = op;
  }
  // ELF32 packs the symbol index above an 8-bit type. The offset may have changed as well, but the
  // index stays the one that was scanned.
  rel->r_info = (index << 8) | new_type;
  *type = new_type;
  st.relaxed = true;
  return true;
}

// ---------------------------------------------------------------------------
// Set-up and end, shared by both scans.

enum class scan_begin { go, done, fail };

scan_begin begin_scan(scan_state &st, vek *file, vek_link_params *info, vek_section_record *section,
                      const elf_rela_rec *relocs, bool x86_64) {
  // A relocatable link passes the relocations on to its output, so there is nothing to count or
  // relax.
  if (info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) return scan_begin::done;
  st = {};
  st.file = file;
  st.info = info;
  st.section = section;
  st.relocs = const_cast<elf_rela_rec *>(relocs);
  st.x86_64 = x86_64;
  const uint32_t id = x86_64 ? VEK_X86_64_ELF_DATA : VEK_I386_ELF_DATA;
  st.t = vek_x86_table_of(info);
  // The scans read x86 fields of the link table, so a table made for another target must be
  // refused before it is used.
  if (!st.t || st.t->elf.target_id != id) {
    section->state |= VEK_SECST_CHECK_RELOCS_FAILED;
    return scan_begin::fail;
  }
  if (file->target->format_family != VEK_FLAVOUR_ELF || elf_backend_of(file)->extension_id != id)
    _vek_assert_failed(x86_64 ? "elf64-x86-64.c" : "elf32-i386.c", x86_64 ? 2134 : 1507);
  vek_elf_section_rec *es = elf_section_data(section);
  // Cached bytes take precedence over a fresh mapping, because they may already contain rewrites
  // that the file does not.
  st.contents = es ? es->own_header.contents : nullptr;
  if (!st.contents && !_vek_elf_map_section_contents(file, section, &st.contents)) {
    section->state |= VEK_SECST_CHECK_RELOCS_FAILED;
    return scan_begin::fail;
  }
  st.size = section->size;
  st.symtab = &elf_data(file)->symtab_header;
  st.lp64_file = elf_class_of(file)->class_byte == ELFCLASS64;
  return scan_begin::go;
}

// Relaxed contents and relocations stay with the section for the relocation
// pass. What the scan read into its own buffers is copied into the input's
// pool, which lives as long as the input, so nothing is left for anyone to
// free; the caller still frees its own relocation buffer.
elf_rela_rec *keep_relocs(scan_state &st, vek_elf_section_rec *es) {
  // When the scan worked on the cached array itself, the edits are already where the relocation
  // pass will look.
  if (es->cached_relocs == st.relocs) return st.relocs;
  const uint64_t bytes = _vek_elf_link_reloc_entries(st.file, st.section) * sizeof(elf_rela_rec);
  auto *kept = static_cast<elf_rela_rec *>(vek_pool_alloc(st.file, bytes));
  if (!kept) return nullptr;
  std::memcpy(kept, st.relocs, bytes);
  st.info->cache_bytes += bytes;
  return kept;
}

bool end_scan(scan_state &st) {
  vek_elf_section_rec *es = elf_section_data(st.section);
  const bool cached = es && es->own_header.contents == st.contents;
  if (!st.relaxed || !es) {
    if (!cached) _vek_elf_munmap_section_contents(st.section, st.contents);
    return true;
  }
  // Both copies must exist before the section's pointers change. If either allocation fails,
  // neither the new bytes nor the new relocations are installed, so the section does not end up
  // with one and not the other.
  elf_rela_rec *relocs = keep_relocs(st, es);
  if (!relocs) {
    if (!cached) _vek_elf_munmap_section_contents(st.section, st.contents);
    st.section->state |= VEK_SECST_CHECK_RELOCS_FAILED;
    return false;
  }
  if (!cached) {
    auto *kept = static_cast<unsigned char *>(vek_pool_alloc(st.file, st.size ? st.size : 1));
    if (kept) std::memcpy(kept, st.contents, st.size);
    // Unmapped on both outcomes, since by now the bytes are either copied or given up.
    _vek_elf_munmap_section_contents(st.section, st.contents);
    if (!kept) {
      st.section->state |= VEK_SECST_CHECK_RELOCS_FAILED;
      return false;
    }
    es->own_header.contents = kept;
    st.info->cache_bytes += st.size;
  }
  es->cached_relocs = relocs;
  return true;
}

// Releases the bytes if this scan mapped them, marks the section and returns false, so that a
// caller can end with a single return. The error itself must have been reported before.
bool fail_scan(scan_state &st) {
  vek_elf_section_rec *es = elf_section_data(st.section);
  if (!(es && es->own_header.contents == st.contents)) _vek_elf_munmap_section_contents(st.section, st.contents);
  st.section->state |= VEK_SECST_CHECK_RELOCS_FAILED;
  return false;
}

// The link entry of a relocation's symbol: a followed global entry, or the
// entry of a local IFUNC symbol (made a fake global); *isym is the local
// symbol. False when the symbol cannot be read.
bool resolve_symbol(scan_state &st, const elf_rela_rec *rel, uint64_t index, vek_elf_link_sym **h,
                    elf_sym_rec **isym) {
  *h = nullptr;
  *isym = nullptr;
  // In an ELF symbol table the local symbols come first and sh_info is the index of the first
  // global one.
  if (index < st.symtab->sh_info) {
    *isym = local_symbol(st, index);
    if (!*isym) return false;
    if (((*isym)->st_info & 0xf) == STT_GNU_IFUNC) {
      // The address of an IFUNC symbol is chosen by its resolver at run time, so even a local one
      // needs PLT and GOT bookkeeping, which lives in link entries. The fields filled in below let
      // the rest of the scan treat it as a regular definition that is not exported.
      vek_x86_link_sym *x = _vek_x86_elf_get_local_ifunc_entry(st.t, st.file, rel, true);
      if (!x) return false;
      vek_elf_link_sym *e = &x->elf;
      e->base.root.string = vek_elf_symbol_name_text(st.file, st.symtab, *isym, nullptr);
      e->elf_type = STT_GNU_IFUNC;
      e->def_by_object = 1;
      e->ref_by_object = 1;
      e->made_local = 1;
      e->base.kind = VEK_LS_DEFINED;
      e->base.u2.section = vek_elf_section_of_index(st.file, (*isym)->st_shndx);
      e->base.u3.value = (*isym)->st_value;
      *h = e;
    }
    return true;
  }
  // The array covers the globals alone, hence the subtraction: with sh_info 5, index 7 is element
  // 2. The index must already have passed bad_index.
  vek_elf_link_sym **syms = elf_data(st.file)->link_symbols;
  *h = syms ? vek_elf_follow(syms[index - st.symtab->sh_info]) : nullptr;
  // A global symbol the link did not enter (a damaged symbol table) has
  // neither a link entry nor a local symbol to go by.
  if (!*h) {
    _vek_report_error("%pB: bad symbol index: %d", st.file, (int)index);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

bool bad_index(scan_state &st, uint64_t index) {
  const uint64_t entsize = st.symtab->sh_entsize;
  // A zero entry size counts as a bad index, which also avoids the division. With 240 bytes of
  // 24-byte entries, indexes 0 to 9 are accepted. Note that true means bad here.
  if (entsize != 0 && index < st.symtab->sh_size / entsize) return false;
  _vek_report_error("%pB: bad symbol index: %d", st.file, (int)index);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return true;
}

// The link's GOT symbol is hidden, so a link without dynamic sections has
// forced it local by now: that must not hide a reference to the GOT base.
bool is_got_symbol(scan_state &st, vek_elf_link_sym *h) {
  if (!h) return false;
  return h == st.t->elf.got_symbol || std::strcmp(h->base.root.string, "_GLOBAL_OFFSET_TABLE_") == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// x86-64

bool elf_x86_64_needs_dynreloc(vek *, vek_link_params *info, vek_section_record *section, uint32_t type,
                               vek_elf_link_sym *h) {
  const bool pcrel = x86_64_pcrel_type(type);
  vek_x86_link_table *t = vek_x86_table_of(info);
  // A pointer to an IFUNC in data must be filled in at startup with the resolver's result, even
  // when the output is position-dependent.
  if (h && h->elf_type == STT_GNU_IFUNC && t && type == t->pointer_reloc_type && !code_section(section))
    return true;
  if (is_pic(info)) {
    // An absolute address changes with the load address, so it needs a dynamic relocation whatever
    // the symbol is.
    if (!pcrel) return true;
    // The distance to a local symbol is fixed at link time.
    if (!h) return false;
    if (is_pie(info)) {
      if (h->base.kind == VEK_LS_DEF_WEAK) return true;
      // A function from a shared object that already has a PLT use can be reached through its PLT
      // entry, which lies at a known distance within the output.
      bool plt_exception = h->plt.refcount > 0 && !code_section(section) && h->elf_type == STT_FUNC &&
                           h->def_by_shared;
      return !h->def_by_object && !plt_exception;
    }
    // In a shared object a global symbol may be preempted, so the distance counts as fixed just
    // for a strong regular definition with symbolic binding.
    return !symbolic_bind(info, h) || h->base.kind == VEK_LS_DEF_WEAK || !h->def_by_object;
  }
  return h && (h->base.kind == VEK_LS_DEF_WEAK || !h->def_by_object);
}

bool elf_x86_64_report_needs_pic(vek_link_params *info, vek *input, vek_section_record *section,
                                 vek_elf_link_sym *h, elf_shdr_rec *symtab, const elf_sym_rec *local,
                                 const vek_reloc_howto *howto) {
  const char *name = "", *undef = "", *word = "";
  bool advice = true;
  if (h) {
    name = h->base.root.string;
    // The advice to recompile is printed for default visibility alone; the other cases name the
    // visibility instead.
    switch (vek_elf_visibility(h)) {
      case STV_INTERNAL:
        word = "internal symbol ";
        advice = false;
        break;
      case STV_HIDDEN:
        word = "hidden symbol ";
        advice = false;
        break;
      case STV_PROTECTED:
        word = "protected symbol ";
        advice = false;
        break;
      default:
        word = vek_x86_sym(h)->defined_protected ? "protected symbol " : "symbol ";
        break;
    }
    if (!defined_non_shared(h) && !h->def_by_shared) undef = "undefined ";
  } else if (local) {
    const char *n = vek_elf_symbol_name_text(input, symtab, local, nullptr);
    name = n ? n : "";
  }
  const char *object = is_shared(info) ? "a shared object" : is_pie(info) ? "a PIE object" : "a PDE object";
  const char *text = !advice ? "" : is_shared(info) ? "; recompile with -fPIC" : "; recompile with -fPIE";
  _vek_report_error("%pB: relocation %s against %s%s`%s' can not be used when making %s%s", input,
                    howto ? howto->name : "", undef, word, name, object, text);
  vek_set_error(VEK_ERR_BAD_VALUE);
  // Returns false like fail_scan but leaves the contents mapped, so the scan still has to call
  // fail_scan after this report.
  section->state |= VEK_SECST_CHECK_RELOCS_FAILED;
  return false;
}

bool elf_x86_64_scan_input_relocs(vek *file, vek_link_params *info, vek_section_record *section,
                                  const elf_rela_rec *relocs) {
  scan_state st;
  switch (begin_scan(st, file, info, section, relocs, true)) {
    case scan_begin::done:
      return true;
    case scan_begin::fail:
      return false;
    case scan_begin::go:
      break;
  }
  elf_rela_rec *rel_end = st.relocs + section->reloc_total;
  // The order within a turn matters. The symbol is resolved first, then relaxation and the TLS
  // check may change the type, and the counting below uses the final type. A GOTPCRELX load
  // relaxed to PC32, for instance, is counted as a direct reference and asks for no GOT slot.
  for (elf_rela_rec *rel = st.relocs; rel < rel_end; ++rel) {
    const uint64_t index = st.t->r_sym_of(rel->r_info);
    uint32_t type = (uint32_t)(rel->r_info & 0xff);
    // ELF64 keeps 32 bits of type (x32's ELF32 8); x86-64 defines fewer
    // than 256, and the bit 0x80 marks the scan's own relaxations for the
    // relocation step, so no input may bring it.
    const uint32_t full_type = st.lp64_file ? (uint32_t)rel->r_info : type;
    if (full_type != type) {
      _vek_unknown_reloc_type(file, section, full_type);
      return fail_scan(st);
    }
    if (!elf_x86_64_howto_for_type(file, type)) return fail_scan(st);  // the lookup reports it
    // Skipped before the index is looked at, so a NONE entry may carry any symbol index.
    if (type == R_X86_64_NONE) continue;
    if (bad_index(st, index)) return fail_scan(st);
    vek_elf_link_sym *h;
    elf_sym_rec *isym;
    if (!resolve_symbol(st, rel, index, &h, &isym)) return fail_scan(st);
    if (!st.lp64_file) {
      switch (type) {
        case R_X86_64_DTPOFF64: case R_X86_64_TPOFF64: case R_X86_64_PC64: case R_X86_64_GOTOFF64:
        case R_X86_64_GOT64: case R_X86_64_GOTPCREL64: case R_X86_64_GOTPC64: case R_X86_64_GOTPLT64:
        case R_X86_64_PLTOFF64: {
          const vek_reloc_howto *howto = elf_x86_64_howto_for_type(file, type);
          _vek_report_error("%pB: relocation %s against symbol `%s' isn't supported in x32 mode", file,
                            howto ? howto->name : "", symbol_name(st, h, isym));
          vek_set_error(VEK_ERR_BAD_VALUE);
          return fail_scan(st);
        }
        default:
          break;
      }
    }
    if (h) h->ref_by_object = 1;
    bool relaxed_this = false;
    // An IFUNC symbol is left out because its final address is the resolver's result, which a
    // direct instruction cannot contain.
    if ((type == R_X86_64_GOTPCREL || type == R_X86_64_GOTPCRELX || type == R_X86_64_REX_GOTPCRELX ||
         type == R_X86_64_CODE_4_GOTPCRELX) &&
        !(h && h->elf_type == STT_GNU_IFUNC))
      elf_x86_64_relax_gotpcrel(st, rel, h, isym, index, &type, &relaxed_this);
    bool no_dynreloc = false;
    if (!_vek_elf_x86_valid_reloc_p(section, info, st.t, rel, h, isym, st.symtab, &no_dynreloc))
      return fail_scan(st);
    if (!elf_x86_64_check_tls_transition(info, file, section, st.contents, st.symtab, elf_data(file)->link_symbols,
                                         &type, GOT_KIND_UNKNOWN, rel, rel_end, h, isym, false))
      return fail_scan(st);
    if (is_got_symbol(st, h)) st.t->got_seen = 1;

    int got_kind = GOT_KIND_UNKNOWN;
    bool pointer = false, size_reloc = false, overflow_check = false;
    switch (type) {
      case R_X86_64_GOT32: case R_X86_64_GOTPCREL: case R_X86_64_GOT64: case R_X86_64_GOTPCREL64:
      case R_X86_64_GOTPLT64: case R_X86_64_GOTPCRELX: case R_X86_64_REX_GOTPCRELX: case R_X86_64_CODE_4_GOTPCRELX: {
        // Absolute symbols get their own kind because the content of their slot does not move with
        // the load address.
        bool abs = h ? absolute_entry(h) : isym && isym->st_shndx == SHN_ABS;
        got_kind = abs ? GOT_KIND_ABS : GOT_KIND_PLAIN;
        break;
      }
      case R_X86_64_TLSGD:
        got_kind = GOT_KIND_TLS_GD;
        break;
      case R_X86_64_GOTTPOFF: case R_X86_64_CODE_4_GOTTPOFF: case R_X86_64_CODE_6_GOTTPOFF:
        // Initial exec relies on TLS space set aside at program start. The flag tells the dynamic
        // linker that this shared object needs it.
        if (is_shared(info)) info->dt_flags |= DF_STATIC_TLS;
        got_kind = GOT_KIND_TLS_IE;
        break;
      case R_X86_64_GOTPC32_TLSDESC: case R_X86_64_TLSDESC_CALL: case R_X86_64_CODE_4_GOTPC32_TLSDESC:
        got_kind = GOT_KIND_TLS_DESC;
        break;
      case R_X86_64_TLSLD:
        // A local-dynamic access needs just the module's own identity, so one flag for the whole
        // link replaces any entry per symbol.
        st.t->ld_module_got = 1;
        clear_weak_bit0(h);
        continue;
      case R_X86_64_GOTOFF64: case R_X86_64_GOTPC32: case R_X86_64_GOTPC64:
        clear_weak_bit0(h);
        continue;
      case R_X86_64_TPOFF32: case R_X86_64_TPOFF64:
        // A local-exec offset from the thread pointer is known only in the
        // executable, whose TLS block sits at a fixed distance from it (the
        // x86-64 psABI's thread-local storage models); a shared object's
        // block is placed by the dynamic linker, and no dynamic relocation
        // carries the input's offset. That holds for x32 as for LP64 code,
        // so both are refused here rather than left to relocate_section.
        // (x32 files never get here with TPOFF64: refused above.)
        if (is_shared(info)) {
          elf_x86_64_report_needs_pic(info, file, section, h, st.symtab, isym, elf_x86_64_howto_for_type(file, type));
          return fail_scan(st);
        }
        if (type == R_X86_64_TPOFF32) clear_weak_bit0(h);
        continue;
      case R_X86_64_PLT32:
        // A local symbol needs no PLT entry, as the call can go straight to it.
        if (h) {
          clear_weak_bit0(h);
          h->needs_plt = 1;
          h->plt.refcount = 1;
        }
        continue;
      case R_X86_64_PLTOFF64:
        if (h) {
          h->needs_plt = 1;
          h->plt.refcount = 1;
          clear_weak_bit0(h);
        }
        continue;
      case R_X86_64_64: case R_X86_64_PC32: case R_X86_64_PC16: case R_X86_64_PC8: case R_X86_64_PC64:
        pointer = true;
        break;
      case R_X86_64_32:
        pointer = true;
        // A 32-bit field holds a full pointer in x32 but cuts one short in LP64, so the check
        // applies to LP64 inputs alone.
        overflow_check = st.lp64_file;
        break;
      case R_X86_64_32S: case R_X86_64_16: case R_X86_64_8:
        pointer = true;
        overflow_check = true;
        break;
      case R_X86_64_SIZE32: case R_X86_64_SIZE64:
        size_reloc = true;
        break;
      case R_X86_64_CODE_5_GOTPCRELX: case R_X86_64_CODE_5_GOTTPOFF: case R_X86_64_CODE_5_GOTPC32_TLSDESC:
      case R_X86_64_CODE_6_GOTPCRELX: case R_X86_64_CODE_6_GOTPC32_TLSDESC: {
        // The link cannot apply these forms: refuse them rather than let
        // relocate_section write them unchanged.
        const vek_reloc_howto *howto = elf_x86_64_howto_for_type(file, type);
        _vek_report_error("%pB: unsupported relocation %s against symbol `%s'", file, howto ? howto->name : "",
                          symbol_name(st, h, isym));
        vek_set_error(VEK_ERR_BAD_VALUE);
        return fail_scan(st);
      }
      case R_X86_64_GNU_VTINHERIT:
        if (!vek_elf_note_vtable_inherit(file, section, h, rel->r_offset)) return fail_scan(st);
        continue;
      case R_X86_64_GNU_VTENTRY:
        if (!vek_elf_note_vtable_entry(file, section, h, (uint64_t)rel->r_addend)) return fail_scan(st);
        continue;
      default:
        continue;
    }
    if (got_kind != GOT_KIND_UNKNOWN) {
      if (!got_use(st, h, index, isym, got_kind)) return fail_scan(st);
      continue;
    }
    bool decide = true;
    if (overflow_check) {
      const vek_x86_link_options *opt = st.t->link_options;
      // A position-dependent executable has fixed addresses of its own, but a symbol from a shared
      // object, referenced from writable data, would need a dynamic relocation, and these fields
      // are too narrow for a 64-bit address.
      const bool shared_def_in_writable =
          is_pde(info) && h && !h->def_by_object && h->def_by_shared && !readonly_section(section);
      // Fields made by the relaxation are exempt: in position-independent output it produces an
      // immediate just for values that do not move, a weak undefined zero or an absolute symbol.
      if (!(opt && opt->overflow_check_off) && !relaxed_this && (is_pic(info) || shared_def_in_writable)) {
        elf_x86_64_report_needs_pic(info, file, section, h, st.symtab, isym, elf_x86_64_howto_for_type(file, type));
        return fail_scan(st);
      }
      // The address of a local symbol is final in a position-dependent executable, so there is
      // nothing left to count.
      if (is_pde(info) && !h) decide = false;
    }
    if (pointer && h && decide) {
      if (code_section(section)) vek_x86_sym(h)->weak_zero_state |= 2;
      // A shared object neither makes copy relocations nor provides the official address of a
      // function, so this block is for executables, and for IFUNC symbols everywhere.
      if (!(is_shared(info) && h->elf_type != STT_GNU_IFUNC)) {
        bool non_got = true;
        if (type == R_X86_64_PC32) {
          // A PC-relative reference from data is not a call, so the address may be compared and
          // must be the same one everywhere.
          if (!code_section(section)) h->pointer_equality_needed = 1;
          if (is_pie(info) && h->elf_type == STT_FUNC && h->def_by_shared && !h->def_by_object) {
            h->needs_plt = 1;
            h->plt.refcount = 1;
          }
        } else if (type != R_X86_64_PC64) {
          // A pointer-sized field in writable data can be filled by the dynamic linker with the
          // real address. It therefore forces neither a PLT entry nor a copy relocation, and
          // non_got is cleared. For x32 inputs the 32-bit types are pointer-sized.
          bool func_pointer = (!readonly_section(section) && type == R_X86_64_64) ||
                              (!st.lp64_file && (type == R_X86_64_32 || type == R_X86_64_32S));
          if (!func_pointer || (is_pde(info) && h->elf_type == STT_GNU_IFUNC)) h->pointer_equality_needed = 1;
          if (func_pointer) non_got = false;
        }
        if (non_got && !note_non_got_ref(st, h)) return fail_scan(st);
      }
    }
    if (!decide || no_dynreloc) continue;
    // Runs last because the decision reads fields set above, such as the PLT refcount.
    if (elf_x86_64_needs_dynreloc(file, info, section, type, h) &&
        !count_dynreloc(st, h, index, x86_64_pcrel_type(type) || size_reloc))
      return fail_scan(st);
  }
  return end_scan(st);
}

// ---------------------------------------------------------------------------
// i386

bool elf_i386_needs_dynreloc(vek_link_params *info, vek_section_record *section, uint32_t type,
                             vek_elf_link_sym *h) {
  if (is_pic(info)) {
    // PC32 is the one type here that does not depend on the load address; the rest need a dynamic
    // relocation in position-independent output.
    if (type != R_386_PC32) return true;
    if (!h) return false;
    if (is_pie(info)) return h->base.kind == VEK_LS_DEF_WEAK || !h->def_by_object;
    return !symbolic_bind(info, h) || h->base.kind == VEK_LS_DEF_WEAK || !h->def_by_object;
  }
  // In a position-dependent executable local addresses are final.
  if (!h) return false;
  return h->base.kind == VEK_LS_DEF_WEAK || !h->def_by_object ||
         (h->elf_type == STT_GNU_IFUNC && type == R_386_32 && !code_section(section));
}

bool elf_i386_scan_input_relocs(vek *file, vek_link_params *info, vek_section_record *section,
                                const elf_rela_rec *relocs) {
  scan_state st;
  switch (begin_scan(st, file, info, section, relocs, false)) {
    case scan_begin::done:
      return true;
    case scan_begin::fail:
      return false;
    case scan_begin::go:
      break;
  }
  elf_rela_rec *rel_end = st.relocs + section->reloc_total;
  for (elf_rela_rec *rel = st.relocs; rel < rel_end; ++rel) {
    // ELF32 keeps a 24-bit symbol index above an 8-bit type: 0x502 is symbol 5 with type 2,
    // R_386_PC32.
    const uint64_t index = (rel->r_info >> 8) & 0xffffff;
    uint32_t type = (uint32_t)(rel->r_info & 0xff);
    if (type == R_386_NONE) continue;
    if (bad_index(st, index)) return fail_scan(st);
    vek_elf_link_sym *h;
    elf_sym_rec *isym;
    if (!resolve_symbol(st, rel, index, &h, &isym)) return fail_scan(st);
    if (h) {
      h->ref_by_object = 1;
      if (type == R_386_GOTOFF) vek_x86_sym(h)->gotoff_referenced = 1;
    }
    if (type == R_386_GOT32X && !(h && h->elf_type == STT_GNU_IFUNC) &&
        !i386_relax_got32x(st, rel, h, isym, index, &type))
      return fail_scan(st);
    bool no_dynreloc = false;
    if (!_vek_elf_x86_valid_reloc_p(section, info, st.t, rel, h, isym, st.symtab, &no_dynreloc))
      return fail_scan(st);
    // May replace the type with that of a faster TLS model, so it has to run before the switch.
    if (!elf_i386_check_tls_transition(info, file, section, st.contents, st.symtab, elf_data(file)->link_symbols,
                                       &type, GOT_KIND_UNKNOWN, rel, rel_end, h, isym, false))
      return fail_scan(st);
    if (is_got_symbol(st, h)) st.t->got_seen = 1;

    int got_kind = GOT_KIND_UNKNOWN;
    bool pointer = false, size_reloc = false;
    switch (type) {
      case R_386_32: case R_386_PC32:
        pointer = true;
        break;
      case R_386_GOT32: case R_386_GOT32X:
        got_kind = GOT_KIND_PLAIN;
        break;
      case R_386_TLS_GD:
        got_kind = GOT_KIND_TLS_GD;
        break;
      case R_386_TLS_GOTDESC: case R_386_TLS_DESC_CALL:
        got_kind = GOT_KIND_TLS_DESC;
        break;
      case R_386_TLS_IE: case R_386_TLS_GOTIE:
        if (is_shared(info)) info->dt_flags |= DF_STATIC_TLS;
        got_kind = GOT_KIND_TLS_IE_POS;
        break;
      case R_386_TLS_IE_32:
        if (is_shared(info)) info->dt_flags |= DF_STATIC_TLS;
        // The type variable may have been changed to TLS_IE_32 by the transition check, while
        // r_info still shows what the input had. An original TLS_IE_32 fixes the sign of the
        // offset; one reached by transition does not and gets the general kind.
        got_kind = (rel->r_info & 0xff) == R_386_TLS_IE_32 ? GOT_KIND_TLS_IE_NEG : GOT_KIND_TLS_IE;
        break;
      case R_386_PLT32:
        if (h) {
          clear_weak_bit0(h);
          h->needs_plt = 1;
          h->plt.refcount = 1;
        }
        continue;
      case R_386_GOTOFF: case R_386_GOTPC:
        clear_weak_bit0(h);
        // The address of a weak undefined symbol may be 0, and expressing that relative to the GOT
        // needs the GOT base even if nothing else refers to it.
        if (type == R_386_GOTOFF && h && h->base.kind == VEK_LS_UNDEF_WEAK && is_executable(info))
          st.t->got_seen = 1;
        continue;
      case R_386_TLS_LDM:
        st.t->ld_module_got = 1;
        clear_weak_bit0(h);
        continue;
      case R_386_TLS_LE: case R_386_TLS_LE_32:
        clear_weak_bit0(h);
        // An executable knows the offset from the thread pointer at link time. A shared object
        // does not, so the relocation falls through to the dynamic count.
        if (!is_shared(info)) continue;
        info->dt_flags |= DF_STATIC_TLS;
        break;
      case R_386_SIZE32:
        size_reloc = true;
        break;
      case R_386_GNU_VTINHERIT:
        if (!vek_elf_note_vtable_inherit(file, section, h, rel->r_offset)) return fail_scan(st);
        continue;
      case R_386_GNU_VTENTRY:
        if (!vek_elf_note_vtable_entry(file, section, h, (uint64_t)rel->r_addend)) return fail_scan(st);
        continue;
      default:
        continue;
    }
    if (got_kind != GOT_KIND_UNKNOWN) {
      if (!got_use(st, h, index, isym, got_kind)) return fail_scan(st);
      // The absolute GOT slot address of TLS_IE needs a RELATIVE relocation
      // in a shared object.
      if (type != R_386_TLS_IE || !is_shared(info)) continue;
    }
    if (pointer && h) {
      if (code_section(section)) vek_x86_sym(h)->weak_zero_state |= 2;
      if (!(is_shared(info) && h->elf_type != STT_GNU_IFUNC)) {
        bool non_got = true;
        if (type == R_386_PC32) {
          if (!code_section(section)) {
            h->pointer_equality_needed = 1;
          } else if (h->elf_type == STT_GNU_IFUNC && is_pic(info)) {
            _vek_report_error("%pB: unsupported non-PIC call to IFUNC `%s'", file, h->base.root.string);
            vek_set_error(VEK_ERR_BAD_VALUE);
            return fail_scan(st);
          }
        } else {
          // R_386_32 in writable data can be filled in by the dynamic linker; in read-only data
          // the address must be settled at link time, which calls for pointer equality and a
          // non-GOT reference.
          bool func_pointer = !readonly_section(section);
          if (!func_pointer || (is_pde(info) && h->elf_type == STT_GNU_IFUNC)) h->pointer_equality_needed = 1;
          if (func_pointer) non_got = false;
        }
        if (non_got && !note_non_got_ref(st, h)) return fail_scan(st);
      }
    }
    if (no_dynreloc) continue;
    // PC32 and size relocations go into the pcrel part of the tally, and the rest, including
    // TLS_IE and local-exec uses in a shared object, count as plain ones.
    if (elf_i386_needs_dynreloc(info, section, type, h) &&
        !count_dynreloc(st, h, index, type == R_386_PC32 || size_reloc))
      return fail_scan(st);
  }
  return end_scan(st);
}

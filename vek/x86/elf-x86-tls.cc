// x86 TLS transitions: the target-type choice, the checks of the code
// sequences of "ELF Handling For Thread-Local Storage" (with the x86-64
// psABI's descriptor, REX2 and EVEX forms), and the rewrites into initial
// and local exec.
//
// Traps: every check tests its bounds before it reads a byte, since
// relocation offsets come from the file; a sequence is rewritten only when
// its bytes are exactly the ABI's, so the check and the rewrite of one
// sequence must agree on the forms; the call relocation after a general- or
// local-dynamic sequence must name the TLS get-address function; bit 7 of an
// x86-64 type marks a relocation the scan already relaxed.
#include "vek/x86/elf-x86-tls.h"

#include <cstring>

#include "util/reader.h"
#include "vek/libvek.h"
#include "vek/x86/elf-x86.h"
#include "vek/x86/x86-relocs.h"

namespace {

bool tls_is_x64_gd_or_desc(uint32_t t) {
  return t == R_X86_64_TLSGD || t == R_X86_64_GOTPC32_TLSDESC || t == R_X86_64_CODE_4_GOTPC32_TLSDESC ||
         t == R_X86_64_TLSDESC_CALL;
}
bool tls_is_x64_ie(uint32_t t) {
  return t == R_X86_64_GOTTPOFF || t == R_X86_64_CODE_4_GOTTPOFF || t == R_X86_64_CODE_6_GOTTPOFF;
}

// A function is no thread-local variable: the sequences that reach their
// symbol through the GOT (general dynamic, descriptors, initial exec) mean
// nothing for it, and as the transitions leave code symbols alone, a
// descriptor of one would need a dynamic relocation that a static link has
// no place for. Such a relocation is refused with a message.
bool tls_refuse_function(vek *file, const vek_elf_link_sym *entry, const vek_reloc_howto *howto) {
  _vek_report_error("%pB: relocation %s against STT_FUNC symbol `%s' isn't supported", file,
                    howto ? howto->name : "", entry->base.root.string);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

bool tls_bytes_are(const unsigned char *at, const char *expect, size_t n) { return std::memcmp(at, expect, n) == 0; }

// The relocation after a general- or local-dynamic sequence: it calls the
// TLS get-address function in the form the call bytes show.
bool tls_next_call_fits(const vek_x86_tls_site *s, bool large, bool indirect, bool x86_64) {
  if (!s->next_exists || !s->next_is_tls_get_addr) return false;
  if (x86_64) {
    uint32_t t = (s->next_type & 0xff) & ~0x80u;
    if (large) return t == R_X86_64_PLTOFF64;
    if (indirect) return t == R_X86_64_GOTPCREL || t == R_X86_64_GOTPCRELX;
    return t == R_X86_64_PC32 || t == R_X86_64_PLT32;
  }
  uint32_t t = s->next_type & 0xff;
  if (indirect) return t == R_386_GOT32X || t == R_386_GOT32;
  return t == R_386_PC32 || t == R_386_PLT32;
}

// The large-model call: movabs $__tls_get_addr@pltoff, %rax; add %rbx or
// %r15, %rax; call *%rax, after a lea into %rdi (x86-64 psABI, "Large
// Models").
bool tls_x64_large_call(const vek_x86_tls_site *s) {
  const unsigned char *c = s->contents;
  uint64_t off = s->offset;
  if (s->x32 || !vek_fits(off, 19, s->size) || off < 3) return false;
  if (!tls_bytes_are(c + off - 3, "\x48\x8d\x3d", 3)) return false;
  const unsigned char *call = c + off + 4;
  if (call[0] != 0x48 || call[1] != 0xb8 || call[11] != 0x01 || call[13] != 0xff || call[14] != 0xd0) return false;
  return (call[10] == 0x48 && call[12] == 0xd8) || (call[10] == 0x4c && call[12] == 0xf8);
}

vek_x86_tls_check tls_x64_check_gd(const vek_x86_tls_site *s) {
  const unsigned char *c = s->contents;
  uint64_t off = s->offset;
  if (!vek_fits(off, 12, s->size)) return TLS_CHECK_FAILED;
  const unsigned char *call = c + off + 4;
  bool indirect = tls_bytes_are(call, "\x66\x48\xff\x15", 4);
  bool direct = tls_bytes_are(call, "\x66\x48\x67\xe8", 4) || tls_bytes_are(call, "\x66\x66\x48\xe8", 4);
  bool large = false;
  if (indirect || direct) {
    if (!s->x32) {
      if (off < 4 || !tls_bytes_are(c + off - 4, "\x66\x48\x8d\x3d", 4)) return TLS_CHECK_FAILED;
    } else if (off < 3 || !tls_bytes_are(c + off - 3, "\x48\x8d\x3d", 3)) {
      return TLS_CHECK_FAILED;
    }
  } else if (tls_x64_large_call(s)) {
    large = true;
  } else {
    return TLS_CHECK_FAILED;
  }
  return tls_next_call_fits(s, large, indirect, true) ? TLS_CHECK_OK : TLS_CHECK_FAILED;
}

vek_x86_tls_check tls_x64_check_ld(const vek_x86_tls_site *s) {
  const unsigned char *c = s->contents;
  uint64_t off = s->offset;
  if (off < 3 || !vek_fits(off, 9, s->size)) return TLS_CHECK_FAILED;
  if (!tls_bytes_are(c + off - 3, "\x48\x8d\x3d", 3)) return TLS_CHECK_FAILED;
  const unsigned char *call = c + off + 4;
  bool large = false, indirect = false;
  if (call[0] == 0xe8 || (call[0] == 0x67 && call[1] == 0xe8)) {
    // direct
  } else if (call[0] == 0xff && call[1] == 0x15) {
    indirect = true;
  } else if (tls_x64_large_call(s)) {
    large = true;
  } else {
    return TLS_CHECK_FAILED;
  }
  return tls_next_call_fits(s, large, indirect, true) ? TLS_CHECK_OK : TLS_CHECK_FAILED;
}

// Opcode at off - 2 and a RIP-relative ModRM at off - 1.
vek_x86_tls_check tls_x64_check_op(const unsigned char *c, uint64_t off, uint8_t op1, uint8_t op2,
                                   vek_x86_tls_check wrong_op) {
  uint8_t op = c[off - 2];
  if (op != op1 && op != op2) return wrong_op;
  return (c[off - 1] & 0xc7) == 0x05 ? TLS_CHECK_OK : TLS_CHECK_FAILED;
}

vek_x86_tls_check tls_x64_check_gottpoff(const vek_x86_tls_site *s) {
  const unsigned char *c = s->contents;
  uint64_t off = s->offset;
  if (off >= 3 && vek_fits(off, 4, s->size)) {
    // REX.W, with or without REX.R; x32 code may use any prefix byte.
    if (!s->x32 && (c[off - 3] & ~0x04) != 0x48) return TLS_CHECK_FAILED;
  } else {
    if (!s->x32 || off < 2 || !vek_fits(off, 3, s->size)) return TLS_CHECK_FAILED;
  }
  return tls_x64_check_op(c, off, 0x8b, 0x03, TLS_CHECK_NOT_ADD_MOV);
}

vek_x86_tls_check tls_x64_check_sequence(const vek_x86_tls_site *s, uint32_t from) {
  const unsigned char *c = s->contents;
  uint64_t off = s->offset;
  switch (from) {
    case R_X86_64_TLSGD:
      return tls_x64_check_gd(s);
    case R_X86_64_TLSLD:
      return tls_x64_check_ld(s);
    case R_X86_64_GOTTPOFF:
      return tls_x64_check_gottpoff(s);
    case R_X86_64_CODE_4_GOTTPOFF:
      if (off < 4 || !vek_fits(off, 4, s->size) || c[off - 4] != 0xd5) return TLS_CHECK_FAILED;
      return tls_x64_check_op(c, off, 0x8b, 0x03, TLS_CHECK_NOT_ADD_MOV);
    case R_X86_64_CODE_6_GOTTPOFF:
      if (off < 6 || !vek_fits(off, 4, s->size) || c[off - 6] != 0x62) return TLS_CHECK_FAILED;
      return tls_x64_check_op(c, off, 0x01, 0x03, TLS_CHECK_NOT_ADD);
    case R_X86_64_GOTPC32_TLSDESC: {
      if (off < 3 || !vek_fits(off, 4, s->size)) return TLS_CHECK_FAILED;
      uint8_t rex = c[off - 3] & ~0x04;
      if (rex != 0x48 && !(s->x32 && rex == 0x40)) return TLS_CHECK_FAILED;
      return tls_x64_check_op(c, off, 0x8d, 0x8d, TLS_CHECK_NOT_LEA);
    }
    case R_X86_64_CODE_4_GOTPC32_TLSDESC:
      if (off < 4 || !vek_fits(off, 4, s->size) || c[off - 4] != 0xd5) return TLS_CHECK_FAILED;
      return tls_x64_check_op(c, off, 0x8d, 0x8d, TLS_CHECK_NOT_LEA);
    case R_X86_64_TLSDESC_CALL:
      // The call form is checked before the target type is chosen.
      return TLS_CHECK_OK;
    default:
      _vek_internal_abort("elf64-x86-64.c", 1473, "elf_x86_64_check_tls_transition");
  }
}

// The lea of an i386 general- or local-dynamic sequence: mod 10, destination
// %eax, a base register other than %eax and %esp. Gives the base or -1.
int tls_i386_lea_base(uint8_t modrm) {
  if ((modrm & 0xf8) != 0x80) return -1;
  int base = modrm & 7;
  return base == 0 || base == 4 ? -1 : base;
}

// The call after an i386 lea with the given base: call ___tls_get_addr@PLT
// (only with base %ebx; after a general-dynamic lea followed by a nop),
// addr32 call, or call *___tls_get_addr@GOT(%base).
bool tls_i386_call_form(const unsigned char *call, int base, bool want_nop, bool *indirect) {
  *indirect = false;
  if (base == 3 && call[0] == 0xe8 && (!want_nop || call[5] == 0x90)) return true;
  if (call[0] == 0x67 && call[1] == 0xe8) return true;
  if (call[0] == 0xff && (call[1] & 0xf8) == 0x90 && (call[1] & 7) == base) {
    *indirect = true;
    return true;
  }
  return false;
}

vek_x86_tls_check tls_i386_check_sequence(const vek_x86_tls_site *s, uint32_t from) {
  const unsigned char *c = s->contents;
  uint64_t off = s->offset;
  switch (from) {
    case R_386_TLS_GD: {
      if (off < 2 || !vek_fits(off, 10, s->size) || !s->next_exists) return TLS_CHECK_FAILED;
      uint8_t op = c[off - 2];
      bool indirect = false;
      if (op == 0x04) {
        // leal foo@tlsgd(,%ebx,1), %eax; call ___tls_get_addr@PLT
        if (off < 3 || c[off - 3] != 0x8d || c[off - 1] != 0x1d || c[off + 4] != 0xe8) return TLS_CHECK_FAILED;
      } else if (op == 0x8d) {
        int base = tls_i386_lea_base(c[off - 1]);
        if (base < 0 || !tls_i386_call_form(c + off + 4, base, true, &indirect)) return TLS_CHECK_FAILED;
      } else {
        return TLS_CHECK_FAILED;
      }
      return tls_next_call_fits(s, false, indirect, false) ? TLS_CHECK_OK : TLS_CHECK_FAILED;
    }
    case R_386_TLS_LDM: {
      if (off < 2 || !vek_fits(off, 9, s->size) || !s->next_exists) return TLS_CHECK_FAILED;
      if (c[off - 2] != 0x8d) return TLS_CHECK_FAILED;
      int base = tls_i386_lea_base(c[off - 1]);
      bool indirect = false;
      if (base < 0 || !tls_i386_call_form(c + off + 4, base, false, &indirect)) return TLS_CHECK_FAILED;
      return tls_next_call_fits(s, false, indirect, false) ? TLS_CHECK_OK : TLS_CHECK_FAILED;
    }
    case R_386_TLS_IE: {
      if (off < 1 || !vek_fits(off, 4, s->size)) return TLS_CHECK_FAILED;
      if (c[off - 1] == 0xa1) return TLS_CHECK_OK;  // movl foo, %eax
      if (off < 2) return TLS_CHECK_FAILED;
      uint8_t op = c[off - 2];
      if (op != 0x8b && op != 0x03) return TLS_CHECK_NOT_ADD_MOV;
      return (c[off - 1] & 0xc7) == 0x05 ? TLS_CHECK_OK : TLS_CHECK_FAILED;
    }
    case R_386_TLS_GOTIE:
    case R_386_TLS_IE_32: {
      if (off < 2 || !vek_fits(off, 4, s->size)) return TLS_CHECK_FAILED;
      uint8_t m = c[off - 1];
      if ((m & 0xc0) != 0x80 || (m & 7) == 4) return TLS_CHECK_FAILED;
      uint8_t op = c[off - 2];
      return op == 0x8b || op == 0x2b || op == 0x03 ? TLS_CHECK_OK : TLS_CHECK_NOT_ADD_SUB_MOV;
    }
    case R_386_TLS_GOTDESC:
      if (off < 2 || !vek_fits(off, 4, s->size)) return TLS_CHECK_FAILED;
      if (c[off - 2] != 0x8d) return TLS_CHECK_NOT_LEA;
      return (c[off - 1] & 0xc7) == 0x83 ? TLS_CHECK_OK : TLS_CHECK_FAILED;
    case R_386_TLS_DESC_CALL:
      return TLS_CHECK_OK;
    default:
      _vek_internal_abort("elf32-i386.c", 1046, "elf_i386_check_tls_transition");
  }
}

bool tls_entry_is_code(const vek_elf_link_sym *entry) {
  return entry && (entry->elf_type == STT_FUNC || entry->elf_type == STT_GNU_IFUNC);
}

bool tls_output_is_executable(const vek_link_params *info) {
  return info->output_kind == VEK_LINK_OUTPUT_EXEC || info->output_kind == VEK_LINK_OUTPUT_PIE;
}

// The site of rel in a section, with the relocation that follows it.
vek_x86_tls_site tls_site_of(const vek_section_record *section, const unsigned char *contents,
                             const elf_shdr_rec *symtab, vek_elf_link_sym **entries, const elf_rela_rec *rel,
                             const elf_rela_rec *rel_end, bool x86_64, bool x32) {
  vek_x86_tls_site s{};
  s.contents = contents;
  s.size = section->size;
  s.offset = rel->r_offset;
  s.x32 = x32;
  if (rel + 1 < rel_end) {
    const elf_rela_rec *next = rel + 1;
    bool wide = x86_64 && !x32;
    uint64_t sym = wide ? next->r_info >> 32 : next->r_info >> 8;
    s.next_exists = true;
    s.next_type = wide ? (uint32_t)next->r_info : (uint32_t)(next->r_info & 0xff);
    uint64_t count = symtab && symtab->sh_entsize ? symtab->sh_size / symtab->sh_entsize : 0;
    if (symtab && entries && sym >= symtab->sh_info && sym < count) {
      vek_elf_link_sym *e = entries[sym - symtab->sh_info];
      s.next_is_tls_get_addr = e && _vek_x86_elf_entry_is_tls_get_addr(e);
    }
  }
  return s;
}

vek_x86_tls_choice tls_choice_of(const vek_link_params *info, const vek_elf_link_sym *entry, int got_kind,
                                 bool relocating, bool solaris) {
  vek_x86_tls_choice ch{};
  ch.executable = tls_output_is_executable(info);
  ch.has_entry = entry != nullptr;
  ch.entry_type = entry ? entry->elf_type : 0;
  ch.entry_dynamic = entry && entry->dynsym_index != -1;
  ch.got_kind = got_kind;
  ch.relocating = relocating;
  ch.solaris = solaris;
  return ch;
}

// The link table is the x86 table of the output's target: the ELF kind and
// the output backend's extension id.
bool tls_link_is_x86(const vek_link_params *info) {
  if (!info || !info->link_table || info->link_table->kind != 1 || !info->output) return false;
  const vek_format_vector *t = info->output->target;
  if (!t || t->format_family != VEK_FLAVOUR_ELF) return false;
  auto *table = reinterpret_cast<const vek_elf_link_table *>(info->link_table);
  return table->target_id == elf_backend_of(info->output)->extension_id;
}

void tls_put32(unsigned char *at, int64_t v) { vek_write_le32((uint64_t)v & 0xffffffffu, at); }

}  // namespace

// ---------------------------------------------------------------------------
// Target choice

uint32_t elf_x86_64_tls_target_type(const vek_x86_tls_choice *ch, uint32_t from, bool *check) {
  *check = false;
  if (ch->has_entry && (ch->entry_type == STT_FUNC || ch->entry_type == STT_GNU_IFUNC)) return from;
  uint32_t to;
  if (tls_is_x64_gd_or_desc(from) || tls_is_x64_ie(from)) {
    to = ch->executable ? (ch->has_entry ? R_X86_64_GOTTPOFF : R_X86_64_TPOFF32) : from;
    if (ch->relocating) {
      uint32_t now = to;
      if (ch->executable && ch->has_entry && !ch->entry_dynamic && vek_x86_got_kind_is_ie(ch->got_kind))
        now = R_X86_64_TPOFF32;
      if (tls_is_x64_gd_or_desc(to) && ch->got_kind == GOT_KIND_TLS_IE) now = R_X86_64_GOTTPOFF;
      // A transition the scan checked already is not checked again.
      *check = now != to && (tls_is_x64_ie(from) || from == to);
      to = now;
    } else {
      *check = true;
    }
  } else if (from == R_X86_64_TLSLD) {
    to = ch->executable ? R_X86_64_TPOFF32 : from;
    *check = true;
  } else {
    return from;
  }
  // The REX2 and EVEX initial-exec forms keep their own type.
  if (to == from ||
      ((from == R_X86_64_CODE_4_GOTTPOFF || from == R_X86_64_CODE_6_GOTTPOFF) && to == R_X86_64_GOTTPOFF)) {
    *check = false;
    return from;
  }
  return to;
}

uint32_t elf_i386_tls_target_type(const vek_x86_tls_choice *ch, uint32_t from, bool *check) {
  *check = false;
  if (ch->has_entry && (ch->entry_type == STT_FUNC || ch->entry_type == STT_GNU_IFUNC)) return from;
  uint32_t le = ch->solaris ? R_386_TLS_LE : R_386_TLS_LE_32;
  uint32_t ie = ch->solaris ? R_386_TLS_IE : R_386_TLS_IE_32;
  uint32_t to;
  switch (from) {
    case R_386_TLS_GD:
    case R_386_TLS_GOTDESC:
    case R_386_TLS_DESC_CALL:
    case R_386_TLS_IE_32:
    case R_386_TLS_IE:
    case R_386_TLS_GOTIE:
      if (!ch->executable)
        to = from;
      else if (!ch->has_entry)
        to = le;
      else
        to = from == R_386_TLS_IE || from == R_386_TLS_GOTIE ? from : ie;
      if (ch->relocating) {
        uint32_t now = to;
        if (ch->executable && ch->has_entry && !ch->entry_dynamic && vek_x86_got_kind_is_ie(ch->got_kind)) now = le;
        if (to == R_386_TLS_GD || to == R_386_TLS_GOTDESC || to == R_386_TLS_DESC_CALL) {
          if (ch->got_kind == GOT_KIND_TLS_IE_POS)
            now = R_386_TLS_GOTIE;
          else if (vek_x86_got_kind_is_ie(ch->got_kind))
            now = ie;
        }
        *check = now != to && from == to;
        to = now;
      } else {
        *check = true;
      }
      break;
    case R_386_TLS_LDM:
      to = ch->executable ? le : from;
      *check = true;
      break;
    default:
      return from;
  }
  if (to == from) {
    *check = false;
    return from;
  }
  return to;
}

// ---------------------------------------------------------------------------
// Sequence checks

bool elf_x86_64_tls_check_desc_call(const vek_x86_tls_site *s) {
  const unsigned char *c = s->contents;
  uint64_t off = s->offset;
  if (!vek_fits(off, 2, s->size)) return false;
  if (c[off] == 0xff && c[off + 1] == 0x10) return true;  // call *(%rax)
  // x32 code may address the descriptor through %eax: call *(%eax).
  return s->x32 && c[off] == 0x67 && vek_fits(off, 3, s->size) && c[off + 1] == 0xff && c[off + 2] == 0x10;
}

bool elf_i386_tls_check_desc_call(const vek_x86_tls_site *s) {
  return vek_fits(s->offset, 2, s->size) && s->contents[s->offset] == 0xff && s->contents[s->offset + 1] == 0x10;
}

vek_x86_tls_check elf_x86_64_tls_check_sequence(const vek_x86_tls_site *site, uint32_t from_type) {
  return tls_x64_check_sequence(site, from_type);
}

vek_x86_tls_check elf_i386_tls_check_sequence(const vek_x86_tls_site *site, uint32_t from_type) {
  return tls_i386_check_sequence(site, from_type);
}

// ---------------------------------------------------------------------------
// The checks of the scans and of relocate_section

bool elf_x86_64_check_tls_transition(vek_link_params *info, vek *file, vek_section_record *section,
                                     const unsigned char *contents, const elf_shdr_rec *symtab,
                                     vek_elf_link_sym **entries, uint32_t *r_type, int got_kind,
                                     const elf_rela_rec *rel, const elf_rela_rec *rel_end, vek_elf_link_sym *entry,
                                     const elf_sym_rec *local, bool relocating) {
  uint32_t from = *r_type;
  if (tls_entry_is_code(entry)) {
    if (entry->elf_type == STT_FUNC && (tls_is_x64_gd_or_desc(from) || tls_is_x64_ie(from)))
      return tls_refuse_function(file, entry, elf_x86_64_howto_for_type(file, from));
    return true;
  }
  bool x32 = elf_class_of(file)->address_bits == 32;
  vek_x86_tls_site site = tls_site_of(section, contents, symtab, entries, rel, rel_end, true, x32);
  if (from == R_X86_64_TLSDESC_CALL && !elf_x86_64_tls_check_desc_call(&site)) {
    _vek_x86_elf_link_report_tls_transition_error(info, file, section, symtab, entry, local, rel,
                                                  "R_X86_64_TLSDESC_CALL", nullptr, TLS_CHECK_NOT_INDIRECT_CALL);
    return false;
  }
  vek_x86_tls_choice choice = tls_choice_of(info, entry, got_kind, relocating, false);
  bool check = false;
  uint32_t to = elf_x86_64_tls_target_type(&choice, from, &check);
  if (to == from) return true;
  if (check) {
    vek_x86_tls_check result = tls_x64_check_sequence(&site, from);
    if (result != TLS_CHECK_OK) {
      const vek_reloc_howto *from_howto = elf_x86_64_howto_for_type(file, from);
      const vek_reloc_howto *to_howto = elf_x86_64_howto_for_type(file, to);
      if (!from_howto || !to_howto) return false;
      _vek_x86_elf_link_report_tls_transition_error(info, file, section, symtab, entry, local, rel, from_howto->name,
                                                    to_howto->name, result);
      return false;
    }
  }
  *r_type = to;
  return true;
}

bool elf_i386_check_tls_transition(vek_link_params *info, vek *file, vek_section_record *section,
                                   const unsigned char *contents, const elf_shdr_rec *symtab,
                                   vek_elf_link_sym **entries, uint32_t *r_type, int got_kind,
                                   const elf_rela_rec *rel, const elf_rela_rec *rel_end, vek_elf_link_sym *entry,
                                   const elf_sym_rec *local, bool relocating) {
  uint32_t from = *r_type;
  if (tls_entry_is_code(entry)) {
    if (entry->elf_type == STT_FUNC &&
        (from == R_386_TLS_GD || from == R_386_TLS_GOTDESC || from == R_386_TLS_DESC_CALL || from == R_386_TLS_IE ||
         from == R_386_TLS_GOTIE || from == R_386_TLS_IE_32))
      return tls_refuse_function(file, entry, elf_i386_howto_for_type(from));
    return true;
  }
  vek_x86_tls_site site = tls_site_of(section, contents, symtab, entries, rel, rel_end, false, false);
  if (from == R_386_TLS_DESC_CALL && !elf_i386_tls_check_desc_call(&site)) {
    _vek_x86_elf_link_report_tls_transition_error(info, file, section, symtab, entry, local, rel,
                                                  "R_386_TLS_DESC_CALL", nullptr, TLS_CHECK_NOT_INDIRECT_CALL);
    return false;
  }
  bool solaris = elf_backend_of(file)->os_kind == 1;
  vek_x86_tls_choice choice = tls_choice_of(info, entry, got_kind, relocating, solaris);
  bool check = false;
  uint32_t to = elf_i386_tls_target_type(&choice, from, &check);
  if (to == from) return true;
  if (check) {
    vek_x86_tls_check result = tls_i386_check_sequence(&site, from);
    if (result != TLS_CHECK_OK) {
      const vek_reloc_howto *from_howto = elf_i386_howto_for_type(from);
      const vek_reloc_howto *to_howto = elf_i386_howto_for_type(to);
      _vek_x86_elf_link_report_tls_transition_error(info, file, section, symtab, entry, local, rel,
                                                    from_howto ? from_howto->name : nullptr,
                                                    to_howto ? to_howto->name : nullptr, result);
      return false;
    }
  }
  *r_type = to;
  return true;
}

void _vek_x86_elf_link_report_tls_transition_error(vek_link_params *info, vek *file, vek_section_record *section,
                                                   const elf_shdr_rec *symtab, vek_elf_link_sym *entry,
                                                   const elf_sym_rec *local, const elf_rela_rec *rel,
                                                   const char *from_name, const char *to_name, int kind) {
  const char *name = nullptr;
  if (entry)
    name = entry->base.root.string;
  else if (local && symtab && tls_link_is_x86(info))
    name = vek_elf_string_from_section(file, symtab->sh_link, (uint32_t)local->st_name);
  if (!name) name = "*unknown*";
  if (!from_name) from_name = "*unknown*";
  if (!to_name) to_name = "*unknown*";
  auto off = (unsigned long long)rel->r_offset;
  // The x86-64 family (x32 included) calls through %rax, i386 through %eax.
  const char *accumulator = elf_backend_of(file)->extension_id == VEK_X86_64_ELF_DATA ? "RAX" : "EAX";
  switch (kind) {
    case TLS_CHECK_NOT_ADD:
      _vek_report_error("%pB(%pA+0x%llx): relocation %s against `%s' must be used in ADD only", file, section, off,
                        from_name, name);
      break;
    case TLS_CHECK_NOT_ADD_MOV:
      _vek_report_error("%pB(%pA+0x%llx): relocation %s against `%s' must be used in ADD or MOV only", file, section,
                        off, from_name, name);
      break;
    case TLS_CHECK_NOT_ADD_SUB_MOV:
      _vek_report_error("%pB(%pA+0x%llx): relocation %s against `%s' must be used in ADD, SUB or MOV only", file,
                        section, off, from_name, name);
      break;
    case TLS_CHECK_NOT_INDIRECT_CALL:
      _vek_report_error(
          "%pB(%pA+0x%llx): relocation %s against `%s' must be used in indirect CALL with %s register only", file,
          section, off, from_name, name, accumulator);
      break;
    case TLS_CHECK_NOT_LEA:
      _vek_report_error("%pB(%pA+0x%llx): relocation %s against `%s' must be used in LEA only", file, section, off,
                        from_name, name);
      break;
    case TLS_CHECK_FAILED:
      _vek_report_error("%pB: TLS transition from %s to %s against `%s' at 0x%llx in section `%pA' failed", file,
                        from_name, to_name, name, off, section);
      break;
    default:
      _vek_internal_abort("elfxx-x86", __LINE__, "_vek_x86_elf_link_report_tls_transition_error");
  }
  vek_set_error(VEK_ERR_BAD_VALUE);
}

void _vek_x86_elf_report_corrupt_tls_input(vek_link_params *info, vek *file) {
  if (info && info->callbacks && info->callbacks->emit_error)
    info->callbacks->emit_error("%F%P: corrupt input: %pB\n", file);
  vek_set_error(VEK_ERR_BAD_VALUE);
}

// ---------------------------------------------------------------------------
// Rewrites, x86-64 and x32

namespace {

// The general-dynamic sequence's bytes, from the lea's first byte.
struct tls_x64_gd_place {
  uint64_t start;  // first byte rewritten
  bool large;
  bool ok;
};

tls_x64_gd_place tls_x64_gd_place_of(const unsigned char *c, uint64_t size, uint64_t off, bool x32) {
  if (!x32 && off < size && 5 < size - off && c[off + 5] == 0xb8) {
    if (off < 3 || !vek_fits(off, 19, size)) return {0, true, false};
    return {off - 3, true, true};
  }
  uint64_t back = x32 ? 3 : 4;
  if (off < back || !vek_fits(off, 12, size)) return {0, false, false};
  return {off - back, false, true};
}

// Rewrites a general-dynamic sequence with a thread-pointer load and the
// given second instruction (lea x(%rax) or add x(%rip)) whose 32-bit field
// takes value.
bool tls_x64_gd_rewrite(unsigned char *c, uint64_t size, uint64_t off, bool x32, const char *second,
                        int64_t value_le, bool value_is_pcrel, uint64_t slot, uint64_t place) {
  tls_x64_gd_place p = tls_x64_gd_place_of(c, size, off, x32);
  if (!p.ok) return false;
  // movq %fs:0, %rax (movl for x32) followed by the second instruction.
  static const unsigned char fs_load64[9] = {0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0};
  static const unsigned char fs_load32[8] = {0x64, 0x8b, 0x04, 0x25, 0, 0, 0, 0};
  static const unsigned char nop6[6] = {0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00};
  unsigned char *at = c + p.start;
  size_t n = 0;
  if (x32) {
    std::memcpy(at, fs_load32, 8);
    n = 8;
  } else {
    std::memcpy(at, fs_load64, 9);
    n = 9;
  }
  std::memcpy(at + n, second, 3);
  n += 3;
  uint64_t field = p.start + n;
  if (value_is_pcrel) value_le = (int64_t)(slot - (place + field + 4));
  tls_put32(at + n, value_le);
  n += 4;
  if (p.large) std::memcpy(at + n, nop6, 6);
  return true;
}

}  // namespace

bool elf_x86_64_tls_gd_to_le(unsigned char *c, uint64_t size, uint64_t off, bool x32, int64_t tpoff) {
  return tls_x64_gd_rewrite(c, size, off, x32, "\x48\x8d\x80", tpoff, false, 0, 0);
}

bool elf_x86_64_tls_gd_to_ie(unsigned char *c, uint64_t size, uint64_t off, bool x32, uint64_t slot, uint64_t place) {
  // The value is relative to the end of the add, 12 bytes after off (13 in
  // the large model, whose sequence starts one byte later).
  return tls_x64_gd_rewrite(c, size, off, x32, "\x48\x03\x05", 0, true, slot, place);
}

bool elf_x86_64_tls_ld_to_le(unsigned char *c, uint64_t size, uint64_t off, bool x32) {
  static const unsigned char large[22] = {0x66, 0x66, 0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x64, 0x48, 0x8b, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00};
  static const unsigned char lp64_long[13] = {0x66, 0x66, 0x66, 0x66, 0x64, 0x48, 0x8b,
                                              0x04, 0x25, 0x00, 0x00, 0x00, 0x00};
  static const unsigned char lp64_short[12] = {0x66, 0x66, 0x66, 0x64, 0x48, 0x8b, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00};
  static const unsigned char x32_long[13] = {0x66, 0x0f, 0x1f, 0x40, 0x00, 0x64, 0x8b,
                                             0x04, 0x25, 0x00, 0x00, 0x00, 0x00};
  static const unsigned char x32_short[12] = {0x0f, 0x1f, 0x40, 0x00, 0x64, 0x8b, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00};
  if (off < 3 || !vek_fits(off, 5, size)) return false;
  unsigned char *at = c + off - 3;
  if (!x32 && c[off + 5] == 0xb8) {
    if (!vek_fits(off, 19, size)) return false;
    std::memcpy(at, large, sizeof large);
    return true;
  }
  // An indirect call (ff 15) or an addr32 direct call (67 e8) is one byte
  // longer than a plain direct call.
  bool long_call = c[off + 4] == 0xff || c[off + 4] == 0x67;
  if (!vek_fits(off, long_call ? 10 : 9, size)) return false;
  if (long_call)
    std::memcpy(at, x32 ? x32_long : lp64_long, 13);
  else
    std::memcpy(at, x32 ? x32_short : lp64_short, 12);
  return true;
}

bool elf_x86_64_tls_desc_to_le(unsigned char *c, uint64_t size, uint64_t off, uint32_t from_type, int64_t tpoff) {
  bool rex2 = from_type == R_X86_64_CODE_4_GOTPC32_TLSDESC;
  if (off < (rex2 ? 4u : 3u) || !vek_fits(off, 4, size)) return false;
  uint8_t b = c[off - 3];
  // The destination moves from ModRM.reg to ModRM.rm: REX.R (REX2 R3 and
  // R4) becomes REX.B (B3 and B4).
  if (rex2)
    c[off - 3] = (uint8_t)((b & ~0x44) | ((b & 0x44) >> 2));
  else
    c[off - 3] = (uint8_t)((b & 0x48) | ((b >> 2) & 1));
  uint8_t m = c[off - 1];
  c[off - 2] = 0xc7;  // movq $x, %reg
  c[off - 1] = (uint8_t)(0xc0 | ((m >> 3) & 7));
  tls_put32(c + off, tpoff);
  return true;
}

bool elf_x86_64_tls_desc_to_ie(unsigned char *c, uint64_t size, uint64_t off, uint64_t slot, uint64_t place) {
  if (off < 2 || !vek_fits(off, 4, size)) return false;
  c[off - 2] = 0x8b;  // the lea of the descriptor becomes a load of the slot
  tls_put32(c + off, (int64_t)(slot - (place + off + 4)));
  return true;
}

bool elf_x86_64_tls_desc_call_to_nop(unsigned char *c, uint64_t size, uint64_t off, bool x32) {
  if (x32 && off < size && c[off] == 0x67) {
    if (!vek_fits(off, 3, size)) return false;
    std::memcpy(c + off, "\x0f\x1f\x00", 3);
    return true;
  }
  if (!vek_fits(off, 2, size)) return false;
  std::memcpy(c + off, "\x66\x90", 2);
  return true;
}

bool elf_x86_64_tls_ie_to_le(unsigned char *c, uint64_t size, uint64_t off, uint32_t from_type, bool x32,
                             int64_t tpoff) {
  if (!vek_fits(off, 4, size)) return false;
  if (from_type == R_X86_64_CODE_4_GOTTPOFF) {
    if (off < 4) return false;
    uint8_t r = c[off - 3];
    c[off - 3] = (uint8_t)((r & ~0x44) | ((r & 0x44) >> 2));
    c[off - 2] = c[off - 2] == 0x8b ? 0xc7 : 0x81;
    c[off - 1] = (uint8_t)(0xc0 | (c[off - 1] >> 3));
  } else if (from_type == R_X86_64_CODE_6_GOTTPOFF) {
    if (off < 6) return false;
    // EVEX keeps R, R' inverted in bits 7 and 4 and B, X4 in bits 5 and 3.
    uint8_t p = c[off - 5];
    uint8_t np = p | 0x90;
    if (!(p & 0x80)) np &= (uint8_t)~0x20;
    if (!(p & 0x10)) np |= 0x08;
    c[off - 5] = np;
    c[off - 2] = 0x81;
    c[off - 1] = (uint8_t)(0xc0 | (c[off - 1] >> 3));
  } else {
    if (off < 2) return false;
    uint8_t v = off >= 3 ? c[off - 3] : 0;
    uint8_t op = c[off - 2];
    uint8_t reg = c[off - 1] >> 3;
    if (op == 0x8b || reg == 4) {
      // movq $x, %reg, or addq $x, %reg for %rsp and %r12, which cannot be
      // the base of a lea without a SIB byte.
      if (v == 0x4c) v = 0x49;
      if (x32 && v == 0x44) v = 0x41;
      c[off - 2] = op == 0x8b ? 0xc7 : 0x81;
      c[off - 1] = (uint8_t)(0xc0 | reg);
    } else {
      // leaq x(%reg), %reg
      if (v == 0x4c) v = 0x4d;
      if (x32 && v == 0x44) v = 0x45;
      c[off - 2] = 0x8d;
      c[off - 1] = (uint8_t)(0x80 | reg | (reg << 3));
    }
    if (off >= 3) c[off - 3] = v;
  }
  tls_put32(c + off, tpoff);
  return true;
}

// ---------------------------------------------------------------------------
// Rewrites, i386

namespace {

// Start of an i386 general-dynamic sequence: the lea begins one byte earlier
// in the SIB form (8d 04 1d).
bool tls_i386_gd_start(const unsigned char *c, uint64_t size, uint64_t off, uint64_t *start, bool *sib) {
  if (off < 2 || !vek_fits(off, 4, size)) return false;
  *sib = c[off - 2] == 0x04;
  if (*sib && off < 3) return false;
  *start = *sib ? off - 3 : off - 2;
  return vek_fits(*start, 12, size);
}

}  // namespace

bool elf_i386_tls_gd_to_le(unsigned char *c, uint64_t size, uint64_t off, int32_t tpoff) {
  uint64_t start;
  bool sib;
  if (!tls_i386_gd_start(c, size, off, &start, &sib)) return false;
  // movl %gs:0, %eax; subl $x, %eax
  static const unsigned char seq[8] = {0x65, 0xa1, 0, 0, 0, 0, 0x81, 0xe8};
  std::memcpy(c + start, seq, 8);
  tls_put32(c + start + 8, tpoff);
  return true;
}

bool elf_i386_tls_gd_to_ie(unsigned char *c, uint64_t size, uint64_t off, int got_kind, int32_t value) {
  uint64_t start;
  bool sib;
  if (!tls_i386_gd_start(c, size, off, &start, &sib)) return false;
  uint8_t m = c[off - 1];
  uint8_t reg = sib ? (m >> 3) & 7 : m & 7;
  // movl %gs:0, %eax; subl x@gotntpoff(%reg), %eax (addl for a slot that
  // holds the offset to add)
  static const unsigned char seq[8] = {0x65, 0xa1, 0, 0, 0, 0, 0x2b, 0x80};
  std::memcpy(c + start, seq, 8);
  c[start + 7] = (uint8_t)(0x80 | reg);
  if (got_kind == GOT_KIND_TLS_IE_POS) c[start + 6] = 0x03;
  tls_put32(c + start + 8, value);
  return true;
}

bool elf_i386_tls_ldm_to_le(unsigned char *c, uint64_t size, uint64_t off) {
  if (off < 2 || !vek_fits(off, 5, size)) return false;
  bool long_call = c[off + 4] == 0xff || c[off + 4] == 0x67;
  if (long_call) {
    // movl %gs:0, %eax; leal 0(%esi), %esi
    static const unsigned char seq[12] = {0x65, 0xa1, 0, 0, 0, 0, 0x8d, 0xb6, 0, 0, 0, 0};
    if (!vek_fits(off - 2, 12, size)) return false;
    std::memcpy(c + off - 2, seq, 12);
  } else {
    // movl %gs:0, %eax; nop; leal 0(%esi,%eiz,1), %esi
    static const unsigned char seq[11] = {0x65, 0xa1, 0, 0, 0, 0, 0x90, 0x8d, 0x74, 0x26, 0x00};
    if (!vek_fits(off - 2, 11, size)) return false;
    std::memcpy(c + off - 2, seq, 11);
  }
  return true;
}

bool elf_i386_tls_ie_to_le(unsigned char *c, uint64_t size, uint64_t off, uint32_t from_type, int32_t tpoff) {
  if (off < 1 || !vek_fits(off, 4, size)) return false;
  if (from_type == R_386_TLS_IE && c[off - 1] == 0xa1) {
    c[off - 1] = 0xb8;  // movl $x, %eax
    tls_put32(c + off, -(int64_t)tpoff);
    return true;
  }
  if (off < 2) return false;
  uint8_t op = c[off - 2];
  uint8_t reg = (c[off - 1] >> 3) & 7;
  if (op == 0x8b) {
    c[off - 2] = 0xc7;
    c[off - 1] = (uint8_t)(0xc0 | reg);
  } else if (op == 0x03) {
    c[off - 2] = 0x81;
    c[off - 1] = (uint8_t)(0xc0 | reg);
  } else if (op == 0x2b && from_type != R_386_TLS_IE) {
    c[off - 2] = 0x81;
    c[off - 1] = (uint8_t)(0xe8 | reg);
  } else {
    _vek_assert_failed("elf32-i386.c", from_type == R_386_TLS_IE ? 3029 : 3077);
  }
  // TLS_IE and TLS_GOTIE slots hold the offset to add, TLS_IE_32 slots the
  // offset to subtract.
  tls_put32(c + off, from_type == R_386_TLS_IE_32 ? (int64_t)tpoff : -(int64_t)tpoff);
  return true;
}

bool elf_i386_tls_gotdesc_to_le(unsigned char *c, uint64_t size, uint64_t off, int32_t tpoff) {
  if (off < 1 || !vek_fits(off, 4, size)) return false;
  c[off - 1] ^= 0x86;  // leal x@tlsdesc(%ebx), %eax becomes leal x, %eax
  tls_put32(c + off, -(int64_t)tpoff);
  return true;
}

bool elf_i386_tls_gotdesc_to_ie(unsigned char *c, uint64_t size, uint64_t off, int got_kind, int32_t value) {
  if (off < 2 || !vek_fits(off, 4, size)) return false;
  c[off - 2] = 0x8b;
  // With both initial-exec forms the slot of the offset to add is second.
  tls_put32(c + off, got_kind == GOT_KIND_TLS_IE_BOTH ? (int64_t)value + 4 : (int64_t)value);
  return true;
}

bool elf_i386_tls_desc_call_to_le(unsigned char *c, uint64_t size, uint64_t off) {
  if (!vek_fits(off, 2, size)) return false;
  std::memcpy(c + off, "\x66\x90", 2);
  return true;
}

bool elf_i386_tls_desc_call_to_ie(unsigned char *c, uint64_t size, uint64_t off, int got_kind) {
  if (!vek_fits(off, 2, size)) return false;
  // negl %eax for a slot that holds the offset to subtract
  std::memcpy(c + off, got_kind == GOT_KIND_TLS_IE_NEG ? "\xf7\xd8" : "\x66\x90", 2);
  return true;
}

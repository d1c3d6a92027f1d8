// What happens when a section of an ELF file is made: its ELF record and,
// for the special sections of the ELF gABI and the GNU extensions, its
// preset type and flags; sections made from program headers; small
// services around relocation headers and default section types.
#include <cstdio>
#include <cstring>

#include "vek/elf/elf.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

constexpr uint64_t W = SHF_WRITE, A = SHF_ALLOC, X = SHF_EXECINSTR, TLS = SHF_TLS, EXCL = SHF_EXCLUDE;

// The length comes from sizeof less the NUL, so p must be a string literal; a pointer would give
// the pointer's size.
#define ROW(p, suffix, type, flags) {p, (int32_t)(sizeof(p) - 1), suffix, type, flags}
// The null prefix is what stops the matching loop, so every table has to close with this row.
#define END {nullptr, 0, 0, 0, 0}

// Suffix -2 takes the bare name or a tail that begins with a dot: ".bss" and ".bss.x" match,
// ".bssx" does not.
constexpr vek_elf_special_section k_b[] = {ROW(".bss", -2, SHT_NOBITS, A | W), END};
constexpr vek_elf_special_section k_c[] = {ROW(".comment", 0, SHT_PROGBITS, 0), ROW(".ctf", 0, SHT_PROGBITS, 0), END};
// Suffix 0 takes the exact name only, so ".debug_str" matches no row here and gets no preset.
constexpr vek_elf_special_section k_d[] = {
    ROW(".data", -2, SHT_PROGBITS, A | W),     ROW(".data1", 0, SHT_PROGBITS, A | W),
    ROW(".debug", 0, SHT_PROGBITS, 0),         ROW(".debug_line", 0, SHT_PROGBITS, 0),
    ROW(".debug_info", 0, SHT_PROGBITS, 0),    ROW(".debug_abbrev", 0, SHT_PROGBITS, 0),
    ROW(".debug_aranges", 0, SHT_PROGBITS, 0), ROW(".dynamic", 0, SHT_DYNAMIC, A),
    ROW(".dynstr", 0, SHT_STRTAB, A),          ROW(".dynsym", 0, SHT_DYNSYM, A),
    END};
constexpr vek_elf_special_section k_f[] = {ROW(".fini", 0, SHT_PROGBITS, A | X),
                                           ROW(".fini_array", -2, SHT_FINI_ARRAY, A | W), END};
constexpr vek_elf_special_section k_g[] = {
    ROW(".gnu.linkonce.b", -2, SHT_NOBITS, A | W), ROW(".gnu.linkonce.n", -2, SHT_NOBITS, A | W),
    ROW(".gnu.linkonce.p", -2, SHT_PROGBITS, A | W), ROW(".gnu.lto_", -1, SHT_PROGBITS, EXCL),
    ROW(".got", 0, SHT_PROGBITS, A | W),           ROW(".gnu_object_only", 0, SHT_GNU_OBJECT_ONLY, EXCL),
    ROW(".gnu.version", 0, SHT_GNU_versym, 0),     ROW(".gnu.version_d", 0, SHT_GNU_verdef, 0),
    ROW(".gnu.version_r", 0, SHT_GNU_verneed, 0),  ROW(".gnu.liblist", 0, SHT_GNU_LIBLIST, A),
    ROW(".gnu.conflict", 0, SHT_RELA, A),          ROW(".gnu.hash", 0, SHT_GNU_HASH, A),
    END};
constexpr vek_elf_special_section k_h[] = {ROW(".hash", 0, SHT_HASH, A), END};
constexpr vek_elf_special_section k_i[] = {ROW(".init", 0, SHT_PROGBITS, A | X),
                                           ROW(".init_array", -2, SHT_INIT_ARRAY, A | W),
                                           ROW(".interp", 0, SHT_PROGBITS, 0), END};
constexpr vek_elf_special_section k_l[] = {ROW(".line", 0, SHT_PROGBITS, 0), END};
// Order matters: ".note" with suffix -1 takes whatever tail follows, so ".note.GNU-stack" must
// come first or it would become SHT_NOTE.
constexpr vek_elf_special_section k_n[] = {ROW(".noinit", -2, SHT_NOBITS, A | W),
                                           ROW(".note.GNU-stack", 0, SHT_PROGBITS, 0),
                                           ROW(".note", -1, SHT_NOTE, 0), END};
// ".persistent.bss" must precede ".persistent", whose -2 accepts a dotted tail and would give it
// SHT_PROGBITS.
constexpr vek_elf_special_section k_p[] = {
    ROW(".persistent.bss", 0, SHT_NOBITS, A | W), ROW(".persistent", -2, SHT_PROGBITS, A | W),
    ROW(".preinit_array", -2, SHT_PREINIT_ARRAY, A | W), ROW(".plt", 0, SHT_PROGBITS, A | X), END};
// ".rel" stands last because its -1 would otherwise claim ".relr.dyn", ".relro_padding" and, for
// sections without the rela state, ".rela.text".
constexpr vek_elf_special_section k_r[] = {
    ROW(".rodata", -2, SHT_PROGBITS, A),        ROW(".rodata1", 0, SHT_PROGBITS, A),
    ROW(".relr.dyn", 0, SHT_RELR, A),           ROW(".rela", -1, SHT_RELA, 0),
    ROW(".relro_padding", 0, SHT_NOBITS, A | W), ROW(".rel", -1, SHT_REL, 0),
    END};
// ".stab" with the suffix "str": the prefix text holds both.
constexpr vek_elf_special_section k_s[] = {ROW(".shstrtab", 0, SHT_STRTAB, 0), ROW(".strtab", 0, SHT_STRTAB, 0),
                                           ROW(".symtab", 0, SHT_SYMTAB, 0),
                                           {".stabstr", 5, 3, SHT_STRTAB, 0}, END};
constexpr vek_elf_special_section k_t[] = {ROW(".text", -2, SHT_PROGBITS, A | X),
                                           ROW(".tbss", -2, SHT_NOBITS, A | W | TLS),
                                           ROW(".tdata", -2, SHT_PROGBITS, A | W | TLS), END};
constexpr vek_elf_special_section k_z[] = {
    ROW(".zdebug_line", 0, SHT_PROGBITS, 0), ROW(".zdebug_info", 0, SHT_PROGBITS, 0),
    ROW(".zdebug_abbrev", 0, SHT_PROGBITS, 0), ROW(".zdebug_aranges", 0, SHT_PROGBITS, 0), END};
#undef ROW
#undef END

// Tables by the second letter of the name, 'b' to 'z'.
constexpr const vek_elf_special_section *k_by_letter[] = {
    k_b, k_c, k_d, nullptr, k_f, k_g, k_h, k_i, nullptr, nullptr, k_l, nullptr, k_n,
    nullptr, k_p, nullptr, k_r, k_s, k_t, nullptr, nullptr, nullptr, nullptr, nullptr, k_z,
};
// The lookups index with the letter minus 'b', so the array needs all 25 places, with nullptr for
// letters that have no table.
static_assert(sizeof k_by_letter / sizeof k_by_letter[0] == 'z' - 'b' + 1);

}  // namespace

// Returns the first row that fits, or null, so the order of rows decides between overlapping
// prefixes. The result points into the table and is not a copy.
const vek_elf_special_section *_vek_elf_match_special_section(const char *name, const vek_elf_special_section *t,
                                                              bool uses_rela) {
  size_t len = std::strlen(name);
  for (; t->prefix; ++t) {
    size_t plen = (size_t)t->prefix_length;
    if (len < plen || std::strncmp(name, t->prefix, plen) != 0) continue;
    if (t->suffix_length > 0) {
      size_t slen = (size_t)t->suffix_length;
      // A positive suffix length means the suffix text follows the prefix in the same literal. For
      // ".stabstr" with 5 and 3, ".stab.indexstr" matches since it starts with ".stab" and ends
      // with "str". The length test keeps prefix and suffix from sharing characters of the name.
      if (len >= plen + slen && std::memcmp(name + len - slen, t->prefix + plen, slen) == 0) return t;
      continue;
    }
    // The name is at least plen long here, so this reads at worst its NUL.
    char next = name[plen];
    if (next == 0) return t;
    if (t->suffix_length == 0) continue;
    if (next == '.') return t;
    // Only tails without a leading dot get here. -2 refuses them, and so does a SHT_REL row when
    // the section uses rela; ".rel.text" was already accepted above, even then.
    if (t->suffix_length == -2 || (uses_rela && t->type == SHT_REL)) continue;
    return t;
  }
  return nullptr;
}

// The backend's own table is asked first, so its rows override the generic ones. The rela state
// must already be set on the section, as _vek_elf_section_created does.
const vek_elf_special_section *_vek_elf_special_section_attributes(vek *f, vek_section_record *s) {
  if (!s->name) return nullptr;
  bool rela = (s->state & VEK_SECST_USE_RELA) != 0;
  const elf_backend_record *be = elf_backend_of(f);
  if (be && be->extra_special_sections) {
    if (const vek_elf_special_section *r = _vek_elf_match_special_section(s->name, be->extra_special_sections, rela))
      return r;
  }
  // The name "." has a NUL as its second character and fails the range test, which also keeps the
  // table index within bounds.
  if (s->name[0] != '.' || s->name[1] < 'b' || s->name[1] > 'z') return nullptr;
  const vek_elf_special_section *t = k_by_letter[s->name[1] - 'b'];
  return t ? _vek_elf_match_special_section(s->name, t, rela) : nullptr;
}

// A record already attached is kept; a new one is zeroed and comes from the file's pool. The rela
// state is settled before the backend hook runs, so a hook that matches names can rely on it.
bool _vek_elf_section_created(vek *f, vek_section_record *s) {
  if (!s->format_data) {
    s->format_data = vek_pool_alloc_zeroed(f, sizeof(vek_elf_section_rec));
    if (!s->format_data) return false;
  }
  const elf_backend_record *be = elf_backend_of(f);
  if (be && elf_backend_flag(be, ELF_BF_RELA_BY_DEFAULT))
    s->state |= VEK_SECST_USE_RELA;
  else
    s->state &= ~VEK_SECST_USE_RELA;
  if (be && be->special_section_hook) {
    // When the hook finds no row, the header's type and flags stay as they were.
    if (const vek_elf_special_section *r = be->special_section_hook(f, s)) {
      elf_section_data(s)->own_header.sh_type = r->type;
      elf_section_data(s)->own_header.sh_flags = r->flags;
    }
  }
  return _vek_default_section_hook(f, s);
}

// Makes up to two sections: one for the bytes in the file, one for the memory beyond them. With
// type_word "load", index 2, p_filesz 0x100 and p_memsz 0x180 they are "load2a" of 0x100 and
// "load2b" of 0x80. The letters appear only when both parts exist; a segment with both sizes zero
// makes no section and still succeeds.
bool _vek_elf_section_from_segment(vek *f, elf_phdr_rec *p, int index, const char *type_word) {
  uint32_t opb = vek_arch_octets_per_unit(vek_arch_of(f), vek_machine_of(f));
  // Addresses are divided by this below, so 0 must become 1. Sizes and file offsets stay in
  // octets.
  if (opb == 0) opb = 1;
  bool split = p->p_memsz != 0 && p->p_filesz != 0 && p->p_memsz > p->p_filesz;
  auto make = [&](const char *suffix) -> vek_section_record * {
    // The first snprintf only measures; the name is then written into pool memory of that length
    // plus the NUL.
    int n = std::snprintf(nullptr, 0, "%s%d%s", type_word, index, suffix);
    if (n < 0) return nullptr;
    auto *name = static_cast<char *>(vek_pool_alloc(f, (uint64_t)n + 1));
    if (!name) return nullptr;
    std::snprintf(name, (size_t)n + 1, "%s%d%s", type_word, index, suffix);
    return vek_section_make_always(f, name);
  };
  if (p->p_filesz > 0) {
    vek_section_record *s = make(split ? "a" : "");
    if (!s) return false;
    s->vma = p->p_vaddr / opb;
    s->lma = p->p_paddr / opb;
    s->size = p->p_filesz;
    s->file_offset = p->p_offset;
    s->flags |= VEK_SECF_CONTENTS;
    s->align_log2 = vek_ceil_log2(p->p_align);
    if (p->p_type == PT_LOAD) {
      s->flags |= VEK_SECF_ALLOC | VEK_SECF_LOAD;
      if (p->p_flags & PF_X) s->flags |= VEK_SECF_CODE;
    }
    if (!(p->p_flags & PF_W)) s->flags |= VEK_SECF_READONLY;
  }
  if (p->p_memsz > p->p_filesz) {
    vek_section_record *s = make(split ? "b" : "");
    if (!s) return false;
    uint64_t vma = p->p_vaddr + p->p_filesz;
    s->vma = vma / opb;
    s->lma = (p->p_paddr + p->p_filesz) / opb;
    s->size = p->p_memsz - p->p_filesz;
    s->file_offset = p->p_offset + p->p_filesz;
    // Isolates the lowest set bit, the largest power of two dividing the address. With p_vaddr
    // 0x1000 and p_filesz 0x1a0, vma is 0x11a0 and this gives 0x20, so align_log2 becomes 5.
    // Address 0 has no set bit and takes p_align, which is also the upper limit.
    uint64_t align = vma & (~vma + 1);
    if (align == 0 || align > p->p_align) align = p->p_align;
    s->align_log2 = vek_ceil_log2(align);
    if (p->p_type == PT_LOAD) {
      // Neither LOAD nor CONTENTS is set, as this part has no bytes in the file;
      // _vek_elf_default_section_type turns such flags into SHT_NOBITS.
      s->flags |= VEK_SECF_ALLOC;
      if (p->p_flags & PF_X) s->flags |= VEK_SECF_CODE;
    }
    if (!(p->p_flags & PF_W)) s->flags |= VEK_SECF_READONLY;
  }
  return true;
}

// Expects at most one of the two headers to be set, and returns null when the section has no ELF
// record or no relocation header.
elf_shdr_rec *_vek_elf_only_reloc_header(vek_section_record *s) {
  vek_elf_section_rec *es = elf_section_data(s);
  if (!es) return nullptr;
  if (es->rel.header) {
    VEK_ASSERT(!es->rela.header);
    return es->rel.header;
  }
  return es->rela.header;
}

// SHT_NOBITS needs ALLOC or COMMON with neither LOAD nor CONTENTS; flags of 0 therefore give
// SHT_PROGBITS.
uint32_t _vek_elf_default_section_type(uint32_t flags) {
  if ((flags & (VEK_SECF_ALLOC | VEK_SECF_COMMON)) && !(flags & (VEK_SECF_LOAD | VEK_SECF_CONTENTS)))
    return SHT_NOBITS;
  return SHT_PROGBITS;
}

// On backends with the GOT-PLT flag, relocations named for ".plt" apply to the GOT slots, so
// ".got.plt" is looked up, then ".got". Other names are looked up unchanged.
vek_section_record *_vek_elf_plt_reloc_target_section(vek *f, const char *name) {
  const elf_backend_record *be = elf_backend_of(f);
  if (be && elf_backend_flag(be, ELF_BF_USES_GOT_PLT) && std::strcmp(name, ".plt") == 0) {
    if (vek_section_record *s = vek_lookup_section(f, ".got.plt")) return s;
    return vek_lookup_section(f, ".got");
  }
  return vek_lookup_section(f, name);
}

// Ignores all its arguments and reports success, so the relocation changes no section contents.
vek_reloc_result _vek_elf_vtable_reloc_ok(vek *, vek_reloc *, vek_symbol_record *, void *, vek_section_record *, vek *,
                                          const char **) {
  return VEK_RS_OK;
}

// There is no value to return: control must not come back from the abort.
bool _vek_elf_no_info_to_howto(vek *, vek_reloc *, elf_rela_rec *) {
  _vek_internal_abort("elf", __LINE__, "_vek_elf_no_info_to_howto");
}

// Exposed for tests: the generic table of one letter.
const vek_elf_special_section *_vek_elf_generic_special_table(char letter) {
  // Null also answers letters within the range that have no table, such as 'e'.
  if (letter < 'b' || letter > 'z') return nullptr;
  return k_by_letter[letter - 'b'];
}

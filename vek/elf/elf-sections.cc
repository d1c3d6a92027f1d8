// Library sections from ELF section headers: the per-type rules that record
// symbol and string tables, attach relocation sections to the sections they
// apply to and make the remaining sections; section flags, addresses and
// compression state from the header; SHF_LINK_ORDER links and section
// groups (ELF gABI, "Section Groups").
//
// Traps: a header may name any other header, so every index is checked
// against the table and a dependency loop is cut by the in-progress marks;
// a group lists member indexes that may be anything; the section-name table
// may be corrupt, in which case no library section is made at all.
#include <cstdlib>
#include <cstring>

#include "util/reader.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"
#include "vek/section.h"

#if __has_include("vek/compress.h")
#include "vek/compress.h"
// Gates both compression_step and its one call in _vek_elf_section_from_header. When the header is
// not found, debug sections keep the state and name they have in the file.
#define VEK_ELF_HAVE_COMPRESS 1
#endif

namespace {

bool starts_with(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Points the table entry at an embedded copy of its header.
void use_copy(vek_elf_file_data *d, uint32_t index, elf_shdr_rec *copy) {
  *copy = *d->section_header_table[index];
  // From here on the table reaches only the copy, so a caller's old header pointer no longer
  // follows it. That is why the rules pass the embedded header to _vek_elf_section_from_header
  // afterwards: the section pointer must land in the record that the table names.
  d->section_header_table[index] = copy;
}

// Records the file's one main symbol table. A symtab_section of 0 means none has been recorded,
// and asking again for the recorded table succeeds at once, which matters because relocation
// sections, string tables and groups can all request it.
bool symtab_rule(vek *f, uint32_t index, elf_shdr_rec *h, const char *name) {
  vek_elf_file_data *d = elf_data(f);
  const elf_class_ops *cls = elf_class_of(f);
  if (d->symtab_section == index) return true;
  if (h->sh_entsize != cls->sizeof_sym) return false;
  // sh_info * sh_entsize > sh_size, without overflow.
  if (h->sh_info > h->sh_size / cls->sizeof_sym) {
    // sh_info may not exceed the number of symbols: with 24-byte symbols and a size of 240, 10
    // passes and 11 fails. An empty table with a nonzero sh_info is tolerated, but it returns
    // before symtab_section is set and so stays unrecorded.
    if (h->sh_size != 0) return false;
    h->sh_info = 0;
    return true;
  }
  if (d->symtab_section != 0) {
    _vek_report_error("%pB: warning: multiple symbol tables detected - ignoring the table in section %u", f, index);
    return true;
  }
  d->symtab_section = index;
  use_copy(d, index, &d->symtab_header);
  f->file_flags |= VEK_FILE_HAS_SYMS;
  // Only an allocated symbol table in a dynamic file also becomes a library section; otherwise
  // just its header is kept.
  if ((d->symtab_header.sh_flags & SHF_ALLOC) && (f->file_flags & VEK_FILE_DYNAMIC) &&
      !_vek_elf_section_from_header(f, &d->symtab_header, name, (int)index))
    return false;
  // A symbol table may have a companion section of extended section indexes that links back to it.
  // An already recorded companion ends the work. If there is none, the headers after this one are
  // tried first, then those before it: table 5 of 9 headers tries 6 to 8, then 1 to 4. The first
  // match decides the result.
  for (elf_shndx_rec *r = d->symtab_shndx_list; r; r = r->next)
    if (r->header.sh_link == index) return true;
  for (uint32_t i = index + 1; i < d->section_count; ++i) {
    const elf_shdr_rec *x = d->section_header_table[i];
    if (x->sh_type == SHT_SYMTAB_SHNDX && x->sh_link == index) return vek_elf_make_section_for_index(f, i);
  }
  for (uint32_t i = 1; i < index; ++i) {
    const elf_shdr_rec *x = d->section_header_table[i];
    if (x->sh_type == SHT_SYMTAB_SHNDX && x->sh_link == index) return vek_elf_make_section_for_index(f, i);
  }
  return true;
}

// Follows the same checks as symtab_rule, but the table becomes a library section in each case
// where it is recorded, and no extended-index companion is looked for.
bool dynsym_rule(vek *f, uint32_t index, elf_shdr_rec *h, const char *name) {
  vek_elf_file_data *d = elf_data(f);
  const elf_class_ops *cls = elf_class_of(f);
  if (d->dynsymtab_section == index) return true;
  if (h->sh_entsize != cls->sizeof_sym) return false;
  if (h->sh_info > h->sh_size / cls->sizeof_sym) {
    if (h->sh_size != 0) return false;
    h->sh_info = 0;
    return true;
  }
  if (d->dynsymtab_section != 0) {
    _vek_report_error("%pB: warning: multiple dynamic symbol tables detected - ignoring the table in section %u",
                      f, index);
    return true;
  }
  d->dynsymtab_section = index;
  use_copy(d, index, &d->dynsymtab_header);
  f->file_flags |= VEK_FILE_HAS_SYMS;
  return _vek_elf_section_from_header(f, &d->dynsymtab_header, name, (int)index);
}

// A string table's header does not tell what it serves, so the role comes from whoever links to
// it: the file header for section names, then the recorded symbol tables, then a search of the
// other headers. A table without such a role becomes an ordinary section.
bool strtab_rule(vek *f, uint32_t index, elf_shdr_rec *h, const char *name) {
  vek_elf_file_data *d = elf_data(f);
  if (h->section) return true;
  if (index == d->file_header.e_shstrndx) {
    use_copy(d, index, &d->shstrtab_header);
    return true;
  }
  auto as_strtab = [&]() {
    use_copy(d, index, &d->strtab_header);
    return true;
  };
  auto as_dynstr = [&]() {
    use_copy(d, index, &d->dynstrtab_header);
    return _vek_elf_section_from_header(f, &d->dynstrtab_header, name, (int)index);
  };
  if (d->symtab_section != 0 && d->section_header_table[d->symtab_section]->sh_link == index) return as_strtab();
  if (d->dynsymtab_section != 0 && d->section_header_table[d->dynsymtab_section]->sh_link == index)
    return as_dynstr();
  // With both symbol tables known and neither linking here, no search could find a role for this
  // table.
  if ((d->symtab_section != 0 && d->dynsymtab_section != 0) || d->section_count < 2)
    return _vek_elf_section_from_header(f, h, name, (int)index);
  // The symbol table that uses these strings may not have been handled yet. Each header linking
  // here is therefore made first, and then compared with the recorded symbol table indexes. A
  // header that links to itself is refused before it can recurse.
  for (uint32_t i = 1; i < d->section_count; ++i) {
    if (d->section_header_table[i]->sh_link != index) continue;
    if (i == index) return false;
    if (!vek_elf_make_section_for_index(f, i)) return false;
    if (i == d->symtab_section && d->symtab_section != 0) return as_strtab();
    if (i == d->dynsymtab_section && d->dynsymtab_section != 0) return as_dynstr();
  }
  return _vek_elf_section_from_header(f, d->section_header_table[index], name, (int)index);
}

// Either attaches the relocations to the section they apply to, in which case no library section
// is made for them, or falls back to an ordinary section when they cannot be tied to a target
// through the main symbol table.
bool reloc_rule(vek *f, uint32_t index, elf_shdr_rec *h, const char *name) {
  vek_elf_file_data *d = elf_data(f);
  const elf_class_ops *cls = elf_class_of(f);
  const elf_backend_record *be = elf_backend_of(f);
  // The entry size must match the file's class exactly. Any type other than REL and RELA is
  // measured as one address, so 8 bytes for 64 address bits and 4 for 32.
  uint64_t want = h->sh_type == SHT_REL ? cls->rel_size : h->sh_type == SHT_RELA ? cls->rela_size
                                                                                  : cls->address_bits / 8u;
  if (h->sh_entsize != want) return false;
  if (h->sh_link >= d->section_count) {
    _vek_report_error("%pB: invalid link %u for reloc section %s (index %u)", f, h->sh_link, name, index);
    return _vek_elf_section_from_header(f, h, name, (int)index);
  }
  uint32_t link_type = d->section_header_table[h->sh_link]->sh_type;
  // The symbol table has to be made before the test below, which compares sh_link with
  // symtab_section; that field stays 0 until symtab_rule has run.
  if ((link_type == SHT_SYMTAB || link_type == SHT_DYNSYM) && !vek_elf_make_section_for_index(f, h->sh_link))
    return false;
  // The link may have moved the entry to an embedded copy.
  h = d->section_header_table[index];
  // The order of these tests matters: sh_info is checked against 0 and the table size before it is
  // used as an index. Relocations for another relocation section, compressed ones, and allocated
  // ones in an executable or dynamic file also stay ordinary.
  bool ordinary = ((f->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) && (h->sh_flags & SHF_ALLOC)) ||
                  (h->sh_flags & SHF_COMPRESSED) || h->sh_type == SHT_RELR || h->sh_link == 0 ||
                  h->sh_link != d->symtab_section || h->sh_info == 0 || h->sh_info >= d->section_count ||
                  d->section_header_table[h->sh_info]->sh_type == SHT_REL ||
                  d->section_header_table[h->sh_info]->sh_type == SHT_RELA;
  if (ordinary) return _vek_elf_section_from_header(f, h, name, (int)index);
  if (!vek_elf_make_section_for_index(f, h->sh_info)) return false;
  vek_section_record *target = vek_elf_section_of_index(f, h->sh_info);
  if (!target || !elf_section_data(target)) return false;
  vek_elf_section_rec *es = elf_section_data(target);
  // REL and RELA have separate slots, so a target can take one section of each kind. A second one
  // of the same kind goes to the backend hook, or is reported and ignored; either way the result
  // is success and the file keeps loading.
  elf_reloc_data *rd = h->sh_type == SHT_RELA ? &es->rela : &es->rel;
  if (rd->header) {
    if (be->secondary_reloc_init_hook && be->secondary_reloc_init_hook(f, h, name, index))
      es->has_secondary_relocs = 1;
    else
      _vek_report_error("%pB: warning: secondary relocation section '%s' for section %pA found - ignoring", f,
                        name, target);
    return true;
  }
  auto *copy = static_cast<elf_shdr_rec *>(vek_pool_alloc(f, sizeof(elf_shdr_rec)));
  if (!copy) return false;
  *copy = *h;
  // The target and the header table share this one pool copy, so a later change through either is
  // seen by both.
  rd->header = copy;
  d->section_header_table[index] = copy;
  // The total is added to, not set, because a REL and a RELA section may both serve this target. A
  // size of 240 with 24-byte entries gives 10, and a class that yields three relocations per entry
  // adds 30.
  uint64_t n = h->sh_entsize ? h->sh_size / h->sh_entsize : 0;
  target->reloc_total += (uint32_t)(n * cls->relocs_per_external);
  target->flags |= VEK_SECF_RELOC;
  target->in_relocs = nullptr;
  target->reloc_file_offset = h->sh_offset;
  if (h->sh_size != 0 && h->sh_type == SHT_RELA) target->state |= VEK_SECST_USE_RELA;
  f->file_flags |= VEK_FILE_HAS_RELOC;
  return true;
}

// SHT_DYNAMIC: a link that does not name a string table is repaired from
// the dynamic symbol table. The reserved indexes are handled before the
// table is indexed.
bool dynamic_link_repair(vek *f, elf_shdr_rec *h) {
  vek_elf_file_data *d = elf_data(f);
  // An index past the table cannot be followed, so it is accepted only as one of two reserved
  // values on two architectures. Any other such link fails the section.
  if (h->sh_link >= d->section_count) {
    uint32_t arch = vek_arch_of(f);
    return (arch == 5 || arch == 8) && (h->sh_link == SHN_BEFORE || h->sh_link == SHN_AFTER);
  }
  const elf_shdr_rec *link = d->section_header_table[h->sh_link];
  if (!link) return false;
  if (link->sh_type == SHT_STRTAB) return true;
  const elf_shdr_rec *dynsym = nullptr;
  if (d->dynsymtab_section != 0) {
    dynsym = d->section_header_table[d->dynsymtab_section];
  } else {
    // The dynamic section may come before the dynamic symbol table is recorded, so the headers
    // themselves are searched and the first SHT_DYNSYM is used.
    for (uint32_t i = 1; i < d->section_count && !dynsym; ++i)
      if (d->section_header_table[i]->sh_type == SHT_DYNSYM) dynsym = d->section_header_table[i];
  }
  if (dynsym) {
    h->sh_link = dynsym->sh_link;
    // The section got its own copy of the header when it was made, so the repaired link must be
    // written to both. When no dynamic symbol table exists, the link stays as it was and is still
    // accepted.
    if (h->section && elf_section_data(h->section)) elf_section_data(h->section)->own_header.sh_link = dynsym->sh_link;
  }
  return true;
}

// Chooses the rule for one header. Rules may call vek_elf_make_section_for_index for headers they
// depend on, and may replace table entries, so a header pointer fetched earlier can be out of date
// after such a call.
bool make_by_type(vek *f, uint32_t index, elf_shdr_rec *h, const char *name) {
  vek_elf_file_data *d = elf_data(f);
  const elf_backend_record *be = elf_backend_of(f);
  switch (h->sh_type) {
    case SHT_NULL:
    case SHT_SHLIB:
      return true;
    case SHT_PROGBITS: case SHT_HASH: case SHT_NOTE: case SHT_NOBITS: case SHT_INIT_ARRAY: case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY: case SHT_GROUP: case SHT_GNU_HASH: case SHT_GNU_LIBLIST:
      return _vek_elf_section_from_header(f, h, name, (int)index);
    case SHT_SYMTAB:
      return symtab_rule(f, index, h, name);
    case SHT_DYNSYM:
      return dynsym_rule(f, index, h, name);
    case SHT_STRTAB:
      return strtab_rule(f, index, h, name);
    case SHT_REL: case SHT_RELA: case SHT_RELR:
      return reloc_rule(f, index, h, name);
    case SHT_DYNAMIC:
      if (!_vek_elf_section_from_header(f, h, name, (int)index)) return false;
      return dynamic_link_repair(f, h);
    case SHT_SYMTAB_SHNDX: {
      for (elf_shndx_rec *r = d->symtab_shndx_list; r; r = r->next)
        if (r->index == index) return true;
      // The record holds its own header copy and goes to the front of the list that symtab_rule
      // and _vek_elf_read_one_symbol search by sh_link. No library section is made for it.
      auto *r = static_cast<elf_shndx_rec *>(vek_pool_alloc_zeroed(f, sizeof(elf_shndx_rec)));
      if (!r) return false;
      r->header = *h;
      r->index = index;
      r->next = d->symtab_shndx_list;
      d->symtab_shndx_list = r;
      d->section_header_table[index] = &r->header;
      return true;
    }
    case SHT_GNU_verdef:
      // The section index is recorded only when sh_info is nonzero, while the header copy and the
      // library section are made regardless.
      if (h->sh_info != 0) d->verdef_section = index;
      use_copy(d, index, &d->verdef_header);
      return _vek_elf_section_from_header(f, &d->verdef_header, name, (int)index);
    case SHT_GNU_verneed:
      if (h->sh_info != 0) d->verneed_section = index;
      use_copy(d, index, &d->verneed_header);
      return _vek_elf_section_from_header(f, &d->verneed_header, name, (int)index);
    case SHT_GNU_versym:
      if (h->sh_entsize != 2) return false;
      d->versym_section = index;
      use_copy(d, index, &d->versym_header);
      return _vek_elf_section_from_header(f, &d->versym_header, name, (int)index);
    default:
      break;
  }
  if (h->sh_type == SHT_GNU_ATTRIBUTES || h->sh_type == be->attr_section_type) {
    if (!_vek_elf_section_from_header(f, h, name, (int)index)) return false;
    _vek_elf_parse_attributes(f, h);
    return true;
  }
  // The backend is asked before the generic ranges are tried. If it declines, an unknown type from
  // SHT_LOUSER up is kept unless it is allocated, and an OS-specific one unless it is marked as
  // needing special handling. Processor-specific types lie between those ranges, so a declined one
  // is reported as unknown.
  if (be->section_from_header_hook && be->section_from_header_hook(f, h, name, (int)index)) return true;
  if (h->sh_type >= SHT_LOUSER) {
    if (!(h->sh_flags & SHF_ALLOC)) return _vek_elf_section_from_header(f, h, name, (int)index);
  } else if (h->sh_type >= SHT_LOOS && h->sh_type <= SHT_HIOS) {
    if (!(h->sh_flags & SHF_OS_NONCONFORMING)) return _vek_elf_section_from_header(f, h, name, (int)index);
  }
  _vek_report_error("%pB: unknown type [%#x] section `%s'", f, h->sh_type, name);
  return false;
}

// LMA of an allocated section from the program header that holds it.
void lma_from_segments(vek *f, vek_section_record *s, const elf_shdr_rec *h, uint32_t opb) {
  vek_elf_file_data *d = elf_data(f);
  const elf_phdr_rec *ph = d->program_header_table;
  uint32_t n = d->file_header.e_phnum;
  if (!ph || n == 0) return;
  bool all_zero = true;
  uint32_t loads = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (ph[i].p_paddr != 0) all_zero = false;
    if (ph[i].p_type == PT_LOAD && ph[i].p_memsz != 0) ++loads;
  }
  // Several loadable segments that all have physical address 0 would place their sections on top
  // of each other, so the zeros are taken as not filled in and the LMA is left alone. With at most
  // one such segment, zero is used as a real address.
  if (all_zero && loads > 1) return;
  bool tls = (h->sh_flags & SHF_TLS) != 0;
  for (uint32_t i = 0; i < n; ++i) {
    const elf_phdr_rec *p = &ph[i];
    bool candidate = (p->p_type == PT_LOAD && !tls && (h->sh_flags & SHF_ALLOC)) || (p->p_type == PT_TLS && tls);
    if (!candidate) continue;
    if (h->sh_type != SHT_NOBITS) {
      if (h->sh_offset < p->p_offset) continue;
      // Containment is tested by subtraction, as offset plus size could overflow. For a segment at
      // offset 0x1000 with 0x300 file bytes, a section at 0x1200 of size 0x100 gives rel 0x200 and
      // just fits in the remaining 0x100.
      uint64_t rel = h->sh_offset - p->p_offset;
      if (rel > p->p_filesz || h->sh_size > p->p_filesz - rel) continue;
    }
    if (h->sh_flags & SHF_ALLOC) {
      uint64_t size = (h->sh_type == SHT_NOBITS && tls && p->p_type != PT_TLS) ? 0 : h->sh_size;
      if (h->sh_addr < p->p_vaddr) continue;
      uint64_t rel = h->sh_addr - p->p_vaddr;
      if (rel > p->p_memsz || size > p->p_memsz - rel) continue;
    }
    // Loaded sections are placed by file offset, others by address. With p_paddr 0x8000, p_offset
    // 0x1000 and sh_offset 0x1200 the byte address is 0x8200, which is LMA 0x4100 when a unit
    // holds two octets.
    if (s->flags & VEK_SECF_LOAD)
      s->lma = (p->p_paddr + h->sh_offset - p->p_offset) / opb;
    else
      s->lma = (p->p_paddr + h->sh_addr - p->p_vaddr) / opb;
    if (h->sh_addr >= p->p_vaddr && h->sh_addr - p->p_vaddr <= p->p_memsz &&
        h->sh_size <= p->p_memsz - (h->sh_addr - p->p_vaddr))
      break;
  }
}

#ifdef VEK_ELF_HAVE_COMPRESS
// Decompresses or compresses one debug section as the file flags ask; decompression wins when both
// apply. A false result makes the creation of the section fail.
bool compression_step(vek *f, vek_section_record *s) {
  int header_size = 0;
  uint64_t uncompressed = 0;
  uint32_t align_log2 = 0;
  uint32_t kind = 0;
  bool compressed = vek_is_section_compressed_info(f, s, &header_size, &uncompressed, &align_log2, &kind);
  if ((f->file_flags & VEK_FILE_DECOMPRESS) && compressed) {
    if (!vek_init_section_decompress_status(f, s)) {
      _vek_report_error("%pB: unable to decompress section %s", f, s->name);
      return false;
    }
    if (f->is_linker_input && s->name[0] && s->name[1] == 'z') {
      size_t len = std::strlen(s->name);
      // Dropping the 'z' shortens the name by one, so len bytes hold the result with its
      // terminator. For ".zdebug_info" len is 12: one byte for the dot, then 11 copied from
      // "debug_info" including the zero.
      auto *copy = static_cast<char *>(vek_pool_alloc(f, len));
      if (!copy) return false;
      copy[0] = '.';
      std::memcpy(copy + 1, s->name + 2, len - 1);
      vek_section_put_name(s, copy);
    }
  } else if ((f->file_flags & VEK_FILE_COMPRESS) && s->size != 0 && header_size >= 0 && uncompressed != 0) {
    uint32_t wanted = !(f->file_flags & VEK_FILE_ELF_COMPRESSION) ? 0 : (f->file_flags & VEK_FILE_ZSTD) ? 2 : 1;
    // A section already compressed in the wanted form is left alone; one in another form is
    // prepared again.
    if (!(compressed && kind == wanted) && !vek_prepare_section_compression(f, s)) {
      _vek_report_error("%pB: unable to compress section %s", f, s->name);
      return false;
    }
  }
  return true;
}
#endif

}  // namespace

// A second RELA section for a section that already has one becomes an
// ordinary section of the in-memory type SHT_SECONDARY_RELOC.
bool _vek_elf_take_secondary_reloc_section(vek *f, elf_shdr_rec *h, const char *name, uint32_t index) {
  if (h->sh_type != SHT_RELA) return false;
  // The type has to change before the section is made, because the section copies the header into
  // own_header.
  h->sh_type = SHT_SECONDARY_RELOC;
  return _vek_elf_section_from_header(f, h, name, (int)index);
}

// The read_only mark doubles as the record that a warning was given, so a file already marked by a
// bad group member reports nothing here. The message is used as a format whose only argument is
// the file.
void _vek_elf_warn_once(vek *f, const char *message) {
  if (f->read_only) return;
  _vek_report_error(message, f);
  f->read_only = 1;
}

// Only looks up and never creates. Null covers missing ELF data, an index outside the table, an
// empty entry and a header without a library section, such as an attached relocation section.
vek_section_record *vek_elf_section_of_index(vek *f, uint32_t index) {
  vek_elf_file_data *d = elf_data(f);
  if (!d || index >= d->section_count || !d->section_header_table[index]) return nullptr;
  return d->section_header_table[index]->section;
}

// The entry point for making one section, and the step through which the rules recurse. The mark
// is set for as long as the rule runs, so a chain of dependencies that returns to this index is
// reported and fails instead of recursing forever.
bool vek_elf_make_section_for_index(vek *f, uint32_t index) {
  vek_elf_file_data *d = elf_data(f);
  if (index >= d->section_count) return false;
  if (d->section_in_progress[index]) {
    _vek_report_error("%pB: warning: loop in section dependencies detected", f);
    return false;
  }
  d->section_in_progress[index] = 1;
  elf_shdr_rec *h = d->section_header_table[index];
  // Name offset 0 means an empty name and needs no string table. A failed lookup gives null, and
  // then no rule is run.
  const char *name = h->sh_name == 0 ? "" : vek_elf_string_from_section(f, d->file_header.e_shstrndx, h->sh_name);
  bool ok = name && make_by_type(f, index, h, name);
  // The mark is cleared on failure too, so a later request is not mistaken for a loop.
  d->section_in_progress[index] = 0;
  return ok;
}

// Turns one header into one library section; a header that already has a section returns at once,
// so rules can call this repeatedly. Types with special records reach it through their rule, after
// the table entry has been moved.
bool _vek_elf_section_from_header(vek *f, elf_shdr_rec *h, const char *name, int index) {
  if (h->section) return true;
  vek_elf_file_data *d = elf_data(f);
  const elf_backend_record *be = elf_backend_of(f);
  vek_section_record *s = vek_section_make_always(f, name);
  if (!s) return false;
  h->section = s;
  vek_elf_section_rec *es = elf_section_data(s);
  // This is a snapshot: later changes to the header do not reach it, which is why link repair and
  // group marking update both.
  es->own_header = *h;
  es->elf_index = index;
  s->file_offset = h->sh_offset;

  uint32_t flags = 0;
  if (h->sh_type == SHT_NOBITS) {
    if (h->sh_flags & SHF_ALLOC) flags |= VEK_SECF_ALLOC;
  } else {
    flags |= VEK_SECF_CONTENTS;
    if (h->sh_flags & SHF_ALLOC) flags |= VEK_SECF_ALLOC | VEK_SECF_LOAD;
    if (h->sh_type == SHT_GROUP) flags |= VEK_SECF_GROUP;
  }
  if (!(h->sh_flags & SHF_WRITE)) flags |= VEK_SECF_READONLY;
  if (h->sh_flags & SHF_EXECINSTR)
    flags |= VEK_SECF_CODE;
  else if (flags & VEK_SECF_LOAD)
    flags |= VEK_SECF_DATA;
  if (h->sh_flags & SHF_MERGE) {
    flags |= VEK_SECF_MERGE;
    s->entry_size = (uint32_t)h->sh_entsize;
  }
  if (h->sh_flags & SHF_STRINGS) {
    flags |= VEK_SECF_STRINGS;
    s->entry_size = (uint32_t)h->sh_entsize;
  }
  if (h->sh_flags & SHF_TLS) flags |= VEK_SECF_THREAD_LOCAL;
  if (h->sh_flags & SHF_EXCLUDE) flags |= VEK_SECF_EXCLUDE;

  // These flag bits are OS-specific, so they count only under a matching OSABI: retain needs GNU
  // or FreeBSD, while mbind is also accepted with no OSABI named.
  unsigned osabi = d->file_header.e_ident[EI_OSABI];
  if ((osabi == ELFOSABI_GNU || osabi == ELFOSABI_FREEBSD) && (h->sh_flags & SHF_GNU_RETAIN)) d->has_gnu_retain = 1;
  if ((osabi == ELFOSABI_NONE || osabi == ELFOSABI_GNU || osabi == ELFOSABI_FREEBSD) &&
      (h->sh_flags & SHF_GNU_MBIND))
    d->has_gnu_mbind = 1;

  // Debug and note-like sections are addressed in octets even where a unit is larger. With two
  // octets per unit, sh_addr 0x200 becomes 0x100 for most sections but stays 0x200 for
  // ".debug_info".
  bool octets = false;
  if (!(flags & VEK_SECF_ALLOC) && name[0] == '.') {
    if (starts_with(name, ".debug") || starts_with(name, ".gnu.debuglto_.debug_") ||
        starts_with(name, ".gnu.linkonce.wi.") || starts_with(name, ".zdebug")) {
      flags |= VEK_SECF_DEBUGGING | VEK_SECF_TARGET_30;
      octets = true;
    } else if (starts_with(name, ".gnu.build.attributes") || starts_with(name, ".note.gnu")) {
      flags |= VEK_SECF_TARGET_30;
      octets = true;
    } else if (starts_with(name, ".line") || starts_with(name, ".stab") || std::strcmp(name, ".gdb_index") == 0) {
      flags |= VEK_SECF_DEBUGGING;
    }
  }
  uint32_t opb = octets ? 1 : vek_arch_octets_per_unit(vek_arch_of(f), vek_machine_of(f));
  if (opb == 0) opb = 1;
  vek_section_set_address(s, h->sh_addr / opb);
  if (!vek_section_put_size(s, h->sh_size)) return false;
  // Keeps the lowest set bit, so an alignment that is not a power of two is reduced: 24 becomes 8,
  // giving power 3. Values 0 and 1 both give power 0, and 2 to the 63rd is refused below.
  uint64_t low = h->sh_addralign & (~h->sh_addralign + 1);
  uint32_t power = 0;
  while (low > 1) {
    low >>= 1;
    ++power;
  }
  if (power > 62) return false;
  s->align_log2 = power;
  if (starts_with(name, ".gnu.linkonce") && !es->group_section)
    flags |= VEK_SECF_LINK_ONCE | (uint32_t)VEK_SECF_LINK_DUPLICATES_DISCARD;
  // The flags must be stored before the steps below, as the LMA and compression tests read them
  // from the section.
  if (!vek_section_put_flags(s, flags)) return false;
  if (be->header_flags_hook && !be->header_flags_hook(h)) return false;

  if (h->sh_type == SHT_NOTE && h->sh_size != 0) {
    unsigned char *contents = nullptr;
    if (!_vek_elf_map_section_contents(f, s, &contents)) return false;
    _vek_elf_parse_note_list(f, reinterpret_cast<char *>(contents), h->sh_size, h->sh_offset,
                             (uint32_t)(h->sh_addralign > UINT32_MAX ? UINT32_MAX : h->sh_addralign));
    _vek_elf_munmap_section_contents(s, contents);
  }
  if (s->flags & VEK_SECF_ALLOC) lma_from_segments(f, s, h, opb);
#ifdef VEK_ELF_HAVE_COMPRESS
  const uint32_t want = VEK_SECF_DEBUGGING | VEK_SECF_CONTENTS | VEK_SECF_TARGET_30;
  if ((s->flags & want) == want && !compression_step(f, s)) return false;
#endif
  return true;
}

// Reads a single symbol straight from the file. The index must be below the symbol count, so a
// 240-byte table of 24-byte symbols allows 0 to 9, and symbol 3 lies 72 bytes into the table.
bool _vek_elf_read_one_symbol(vek *f, const elf_shdr_rec *symtab, uint32_t index, elf_sym_rec *symbol) {
  const elf_class_ops *cls = elf_class_of(f);
  if (symtab->sh_entsize != cls->sizeof_sym || index >= symtab->sh_size / cls->sizeof_sym) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  uint64_t pos = symtab->sh_offset + (uint64_t)index * cls->sizeof_sym;
  unsigned char x[24];
  unsigned char word[4];
  if (pos < symtab->sh_offset || vek_io_seek(f, (int64_t)pos, SEEK_SET) != 0 ||
      vek_io_read(x, cls->sizeof_sym, f) != cls->sizeof_sym) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  const void *shndx = nullptr;
  vek_elf_file_data *d = elf_data(f);
  for (elf_shndx_rec *r = d->symtab_shndx_list; r; r = r->next) {
    // The table is recognised by the address of its header, so callers must pass the embedded
    // symtab_header, not a copy, to get extended indexes. If the index word cannot be read, the
    // converter is given null in its place.
    if (r->header.sh_link != d->symtab_section || &d->symtab_header != symtab) continue;
    uint64_t wpos = r->header.sh_offset + (uint64_t)index * 4;
    if (index < r->header.sh_size / 4 && vek_io_seek(f, (int64_t)wpos, SEEK_SET) == 0 &&
        vek_io_read(word, 4, f) == 4)
      shndx = word;
    break;
  }
  if (!cls->symbol_in(f, x, shndx, symbol)) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

// Expects the sections to have been made already, since members and links are only looked up.
// Errors clear the result but the walk goes on, so one call can report several problems.
bool _vek_elf_link_order_and_groups(vek *f) {
  vek_elf_file_data *d = elf_data(f);
  bool ok = true;
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    vek_elf_section_rec *es = elf_section_data(s);
    if (!es || !(es->own_header.sh_flags & SHF_LINK_ORDER)) continue;
    uint32_t link = es->own_header.sh_link;
    es->linked_to = nullptr;
    if (link == 0) continue;
    vek_section_record *to = vek_elf_section_of_index(f, link);
    if (!to) {
      _vek_report_error("%pB: sh_link [%d] in section `%pA' is incorrect", f, (int)link, s);
      ok = false;
      continue;
    }
    es->linked_to = to;
  }

  for (uint32_t gi = 1; gi < d->section_count; ++gi) {
    elf_shdr_rec *g = d->section_header_table[gi];
    if (g->sh_type != SHT_GROUP) continue;
    if (g->sh_size <= 3 || g->sh_entsize != 4 || g->sh_size % 4 != 0 || !g->section) {
      _vek_report_error("%pB: section group entry number %u is corrupt", f, gi);
      ok = false;
      continue;
    }
    // A group of 4 bytes holds only the flag word and has no members to link.
    if (g->sh_size <= 7) continue;
    vek_section_record *gs = g->section;
    unsigned char *buf = nullptr;
    if (!vek_malloc_and_get_section(f, gs, &buf) || !buf) {
      std::free(buf);
      _vek_report_error("%pB: could not read contents of group [%u]", f, gi);
      ok = false;
      continue;
    }
    uint64_t words = g->sh_size / 4;
    vek_section_record *last_added = nullptr;
    const char *signature = nullptr;
    // The members are taken from the last word back to the flag word.
    vek_reader r = vek_reader_make(buf, words * 4, vek_header_big_endian(f));
    // The count is tested before it is decremented, so three words are visited as 2, 1, 0 and the
    // unsigned index never wraps inside the loop.
    for (uint64_t w = words; w-- > 0;) {
      vek_reader_seek(&r, w * 4);
      uint32_t v = vek_reader_u32(&r);
      if (w == 0) {
        if (v & GRP_COMDAT) gs->flags |= VEK_SECF_LINK_ONCE | (uint32_t)VEK_SECF_LINK_DUPLICATES_DISCARD;
        break;
      }
      elf_shdr_rec *m = v < d->section_count ? d->section_header_table[v] : nullptr;
      vek_elf_section_rec *ms = (m && m->section) ? elf_section_data(m->section) : nullptr;
      // An entry left out of the group here cannot be written back: the
      // file is marked so that no copy tries (a reader goes on).
      if (v == 0 || !m || m->sh_type == SHT_GROUP || (ms && ms->group_section && ms->group_section != gs)) {
        _vek_report_error("%pB: invalid entry (%#x) in group [%u]", f, v, gi);
        f->read_only = 1;
        continue;
      }
      m->sh_flags |= SHF_GROUP;
      if (!ms) {
        // A relocation section without a library section is expected here, because reloc_rule
        // attaches it to its target instead.
        if (m->sh_type != SHT_REL && m->sh_type != SHT_RELA) {
          const char *mname = vek_elf_string_at(f, d->file_header.e_shstrndx, m->sh_name);
          _vek_report_error("%pB: unexpected type (%#x) section `%s' in group [%u]", f, m->sh_type,
                            mname ? mname : "", gi);
          f->read_only = 1;
        }
        continue;
      }
      ms->own_header.sh_flags |= SHF_GROUP;
      // A member listed twice is skipped, as inserting it again would break the ring.
      if (ms->group_section == gs) continue;
      if (!last_added) {
        // The signature: symbol sh_info of the symbol table at sh_link.
        elf_shdr_rec *link = g->sh_link < d->section_count ? d->section_header_table[g->sh_link] : nullptr;
        elf_sym_rec sym{};
        // Making the table first sets symtab_section, and the comparison then proves that the
        // embedded header describes the table this group links to.
        if (!link || link->sh_type != SHT_SYMTAB || !vek_elf_make_section_for_index(f, g->sh_link) ||
            d->symtab_section != g->sh_link || !_vek_elf_read_one_symbol(f, &d->symtab_header, g->sh_info, &sym)) {
          ok = false;
          break;
        }
        if (sym.st_name != 0) {
          signature = vek_elf_string_at(f, d->symtab_header.sh_link, (uint32_t)sym.st_name);
        } else if (elf_st_type(sym.st_info) == STT_SECTION) {
          vek_section_record *ss = vek_elf_section_of_index(f, sym.st_shndx);
          signature = ss ? ss->name : "";
        } else {
          signature = "";
        }
        if (!signature) {
          ok = false;
          break;
        }
        ms->next_in_group = m->section;
        elf_section_data(gs)->next_in_group = m->section;
      } else {
        vek_elf_section_rec *ls = elf_section_data(last_added);
        // Each member is inserted after the previous one, keeping the ring closed. Members A, B, C
        // are taken as C, B, A and give C to B to A and back to C, with the group section pointing
        // at C.
        ms->next_in_group = ls->next_in_group;
        ls->next_in_group = m->section;
      }
      last_added = m->section;
      ms->group_name.name = signature;
      ms->group_section = gs;
    }
    std::free(buf);
  }
  return ok;
}

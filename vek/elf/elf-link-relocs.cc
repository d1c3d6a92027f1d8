// Reading input relocations for an ELF link: REL and RELA sections of one
// input section into internal relocations with every symbol index checked,
// the rule for keeping them in memory, reloc cookies (local symbols plus
// one section's relocations, walked in offset order) and the loop that runs
// an action over an input's relocation sections.
//
// Traps: the symbol index is info >> 32 for ELF64 and info >> 8 for ELF32;
// an index is checked against the symbol table's entry count before any
// use; a section whose size is not a whole number of entries converts only
// the whole entries; the relocation section's size is checked against the
// file before a buffer is allocated for it.
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// Worked example: an ELF64 r_info of 0x0000000500000002 and an ELF32 r_info of 0x00000502 both
// give symbol index 5. The cookies carry this shift in sym_shift, so their users need not look up
// the class again.
uint32_t relocs_shift(const elf_class_ops *cls) { return cls->address_bits == 64 ? 32 : 8; }

// An input section mapped to the absolute section, without being absolute itself, was dropped from
// the link. Merged and symbols-only sections may be mapped there for other reasons, so they do not
// count as dropped. A null section answers false.
bool relocs_section_discarded(const vek_section_record *s) {
  return s && !vek_is_absolute_section(s) && s->out_section == &vek_absolute_section &&
         vek_section_info_kind(s) != VEK_SEC_INFO_MERGE && vek_section_info_kind(s) != VEK_SEC_INFO_JUST_SYMS;
}

// Converts the relocation section HDR of SECTION into INTERNAL.
bool _vek_elf_read_reloc_header(vek *file, vek_section_record *section, elf_shdr_rec *hdr, void *external,
                                elf_rela_rec *internal) {
  const elf_class_ops *cls = elf_class_of(file);
  uint64_t entsize = hdr->sh_entsize;
  // The entry size alone chooses between the REL and RELA decoders below, so it must equal one of
  // the class's two external sizes. The loop also advances by it, and an arbitrary value from the
  // header could leave entries misread.
  if (entsize != cls->rel_size && entsize != cls->rela_size) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return false;
  }
  uint64_t size = hdr->sh_size;
  // The size is compared with what remains after the offset, because offset + size could wrap. In
  // a file of 1000 bytes, offset 900 with size 200 fails since 200 > 100. The first half of the
  // test keeps the subtraction from going below zero.
  if (hdr->sh_offset > vek_stat_size(file) || size > vek_stat_size(file) - hdr->sh_offset) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  if (vek_io_seek(file, (int64_t)hdr->sh_offset, SEEK_SET) != 0) return false;
  void *buffer = external;
  // A buffer passed in by the caller must hold sh_size bytes and stays the caller's; one allocated
  // here is freed before returning. An empty section asks for 1 byte, since malloc(0) may return
  // null and would look like exhausted memory.
  if (!buffer) {
    buffer = std::malloc(size ? size : 1);
    if (!buffer) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
  }
  // A short read leaves ok false, which skips the conversion loop but still reaches the release of
  // the buffer.
  bool ok = vek_io_read(buffer, size, file) == (int64_t)size;
  const vek_elf_file_data *d = elf_data(file);
  // Without a symbol table, or with a zero entry size, the count is 0. The first case then accepts
  // only index 0, and the second accepts no index.
  const uint64_t symcount =
      d->symtab_section && d->symtab_header.sh_entsize ? d->symtab_header.sh_size / d->symtab_header.sh_entsize : 0;
  const uint32_t shift = relocs_shift(cls);
  // One external entry may expand to several internal records. The decoder fills the whole group,
  // the output pointer moves by the group's length, and the index check looks at the group's first
  // record.
  const uint32_t step = cls->relocs_per_external ? cls->relocs_per_external : 1;
  auto *bytes = static_cast<unsigned char *>(buffer);
  // With 50 bytes and 24-byte entries the loop converts offsets 0 and 24 and stops at 48, because
  // 48 + 24 exceeds 50.
  for (uint64_t off = 0; ok && off + entsize <= size; off += entsize) {
    if (entsize == cls->rel_size)
      cls->rel_in(file, bytes + off, internal);
    else
      cls->rela_in(file, bytes + off, internal);
    uint64_t index = internal->r_info >> shift;
    if (d->symtab_section) {
      // Valid indexes run from 0 to symcount - 1, so an index equal to the count is refused as
      // well. Clearing ok ends the loop; entries converted before that stay in INTERNAL, and the
      // caller has to drop them.
      if (index >= symcount) {
        _vek_report_error("%pB: bad reloc symbol index (%#lx >= %#lx) for offset %#lx in section `%pA'", file,
                          (unsigned long)index, (unsigned long)symcount, (unsigned long)internal->r_offset, section);
        vek_set_error(VEK_ERR_BAD_VALUE);
        ok = false;
      }
    } else if (index != 0) {
      _vek_report_error("%pB: non-zero symbol index (%#lx) for offset %#lx in section `%pA' when the object file has "
                        "no symbol table",
                        file, (unsigned long)index, (unsigned long)internal->r_offset, section);
      vek_set_error(VEK_ERR_BAD_VALUE);
      ok = false;
    }
    internal += step;
  }
  if (buffer != external) std::free(buffer);
  return ok;
}

}  // namespace

// Decides whether data read from the inputs may stay cached. The bytes already counted in
// cache_bytes and the pool of each input are added up, and reaching the limit is enough to refuse:
// with a limit of 100, 40 cached bytes and two pools of 30 give 100 and answer false.
bool _vek_elf_can_keep_inputs(vek_link_params *info) {
  const elf_backend_record *be = info->output ? elf_backend_of(info->output) : nullptr;
  if ((be && elf_backend_flag(be, ELF_BF_CONTENTS_MMAP_OK)) || !info->keep_inputs_in_memory) return false;
  // All ones means no limit, so the walk over the inputs is skipped.
  if (info->cache_limit == ~(uint64_t)0) return true;
  uint64_t total = info->cache_bytes;
  for (vek *f = info->first_input; f && f != info->output; f = static_cast<vek *>(f->link_ref)) {
    total += f->pool_bytes;
    if (total >= info->cache_limit) {
      // Clearing the flag makes the refusal permanent: later calls return at the first test
      // without adding up the inputs again.
      info->keep_inputs_in_memory = 0;
      return false;
    }
  }
  return true;
}

// Gives the number of internal records a buffer for this section needs. It takes the larger of the
// headers' count and reloc_total, each times the group length: 10 RELA entries in the header with
// a reloc_total of 12 and a step of 1 give 12. A header with a zero entry size counts as none.
uint64_t _vek_elf_link_reloc_entries(vek *file, vek_section_record *section) {
  vek_elf_section_rec *es = elf_section_data(section);
  if (!es) return 0;
  const elf_class_ops *cls = elf_class_of(file);
  const uint64_t step = cls->relocs_per_external ? cls->relocs_per_external : 1;
  uint64_t rel_count = es->rel.header && es->rel.header->sh_entsize ? es->rel.header->sh_size / es->rel.header->sh_entsize : 0;
  uint64_t rela_count =
      es->rela.header && es->rela.header->sh_entsize ? es->rela.header->sh_size / es->rela.header->sh_entsize : 0;
  uint64_t entries = (rel_count + rela_count) * step;
  return entries < (uint64_t)section->reloc_total * step ? (uint64_t)section->reloc_total * step : entries;
}

// A cached array is returned at once, whatever buffers or KEEP were passed. Null means either a
// failure or a section with no relocations, so callers that must tell them apart test reloc_total
// first. A returned array that is neither cached nor the caller's own INTERNAL must be freed by
// the caller.
elf_rela_rec *_vek_elf_link_load_relocs(vek *file, vek_link_params *info, vek_section_record *section,
                                        void *external, elf_rela_rec *internal, bool keep) {
  vek_elf_section_rec *es = elf_section_data(section);
  if (!es) return nullptr;
  if (es->cached_relocs) return es->cached_relocs;
  if (section->reloc_total == 0) return nullptr;
  const elf_class_ops *cls = elf_class_of(file);
  const uint32_t step = cls->relocs_per_external ? cls->relocs_per_external : 1;
  // The count comes from the headers; each reloc must also fit in the file.
  uint64_t rel_count = es->rel.header && es->rel.header->sh_entsize ? es->rel.header->sh_size / es->rel.header->sh_entsize : 0;
  uint64_t rela_count =
      es->rela.header && es->rela.header->sh_entsize ? es->rela.header->sh_size / es->rela.header->sh_entsize : 0;
  uint64_t entries = _vek_elf_link_reloc_entries(file, section);
  // An entry takes at least one byte of the file, so a count above the file size cannot be real.
  // The test comes before any memory is requested for the entries.
  if (rel_count > vek_stat_size(file) || rela_count > vek_stat_size(file)) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return nullptr;
  }
  elf_rela_rec *buffer = internal;
  bool pool = false;
  if (!buffer) {
    uint64_t bytes = entries * sizeof(elf_rela_rec);
    // Kept relocations live in the file's pool and must not be freed one by one; the others come
    // from the heap. Only pool memory is added to cache_bytes, which _vek_elf_can_keep_inputs
    // weighs against the limit.
    if (keep) {
      buffer = static_cast<elf_rela_rec *>(vek_pool_alloc_zeroed(file, bytes));
      pool = true;
      if (buffer && info) info->cache_bytes += bytes;
    } else {
      buffer = static_cast<elf_rela_rec *>(vek_heap_alloc_zeroed(bytes));
    }
    if (!buffer) return nullptr;
  }
  bool ok = true;
  // REL entries come first and RELA entries follow them: with 4 REL entries and a step of 1, RELA
  // starts at record 4. Both reads use the same EXTERNAL buffer in turn, so it must be large
  // enough for the larger section.
  if (es->rel.header) ok = _vek_elf_read_reloc_header(file, section, es->rel.header, external, buffer);
  if (ok && es->rela.header)
    ok = _vek_elf_read_reloc_header(file, section, es->rela.header, external, buffer + rel_count * step);
  if (!ok) {
    // Only a heap buffer made here is freed; pool memory belongs to the file and INTERNAL to the
    // caller. The return comes before cached_relocs is set, so a partly converted array is never
    // cached.
    if (buffer != internal && !pool) std::free(buffer);
    return nullptr;
  }
  // With KEEP and a caller's INTERNAL, the section goes on pointing at that buffer, so it must
  // live as long as the section's data is in use.
  if (keep) es->cached_relocs = buffer;
  return buffer;
}

// No link parameters are passed, so memory kept through this entry point is not added to any cache
// count.
elf_rela_rec *_vek_elf_read_relocs(vek *file, vek_section_record *section, void *external, elf_rela_rec *internal,
                                   bool keep) {
  return _vek_elf_link_load_relocs(file, nullptr, section, external, internal, keep);
}

bool _vek_elf_reloc_cookie_init(elf_reloc_cookie *cookie, vek_link_params *info, vek *file, bool keep) {
  vek_elf_file_data *d = elf_data(file);
  const elf_class_ops *cls = elf_class_of(file);
  elf_shdr_rec *hdr = &d->symtab_header;
  cookie->file = file;
  cookie->sym_entries = d->link_symbols;
  cookie->bad_symtab = d->bad_symtab;
  // In a bad symbol table locals and globals are mixed, so every symbol falls in the local range
  // and first_global is 0. Users of the cookie must then look at the binding of each symbol.
  // Otherwise sh_info splits the table: with sh_info 4, symbols 0 to 3 are local and symbol 4 is
  // sym_entries[0].
  if (cookie->bad_symtab) {
    cookie->local_count = cls->sizeof_sym ? hdr->sh_size / cls->sizeof_sym : 0;
    cookie->first_global = 0;
  } else {
    cookie->local_count = hdr->sh_info;
    cookie->first_global = hdr->sh_info;
  }
  cookie->sym_shift = relocs_shift(cls);
  // The header's contents field holds decoded symbol records here, not raw file bytes. A cookie
  // whose local_syms differs from that field owns its array and has to free it.
  cookie->local_syms = reinterpret_cast<elf_sym_rec *>(hdr->contents);
  if (!cookie->local_syms && cookie->local_count > 0) {
    cookie->local_syms =
        vek_elf_get_elf_syms(file, hdr, cookie->local_count, 0, nullptr, nullptr, (unsigned char *)nullptr);
    if (!cookie->local_syms) {
      if (info && info->callbacks && info->callbacks->emit_error)
        info->callbacks->emit_error("%P%X: can not read symbols: %E\n");
      return false;
    }
    if (keep || (info && _vek_elf_can_keep_inputs(info))) {
      hdr->contents = reinterpret_cast<unsigned char *>(cookie->local_syms);
      if (info) info->cache_bytes += cookie->local_count * 32;
    }
  }
  return true;
}

bool _vek_elf_reloc_cookie_relocs(elf_reloc_cookie *cookie, vek_link_params *info, vek *file,
                                  vek_section_record *section, bool keep) {
  // The loader returns null for a section without relocations, which would read as a failure
  // below, so this case succeeds early with an empty range.
  if (section->reloc_total == 0) {
    cookie->relocs = cookie->end = cookie->current = nullptr;
    return true;
  }
  bool k = keep || (info && _vek_elf_can_keep_inputs(info));
  cookie->relocs = _vek_elf_link_load_relocs(file, info, section, nullptr, nullptr, k);
  if (!cookie->relocs) return false;
  const elf_class_ops *cls = elf_class_of(file);
  // The end follows reloc_total. The loader sizes its buffer for at least that many groups, so the
  // range stays inside it.
  cookie->end = cookie->relocs + (uint64_t)section->reloc_total * (cls->relocs_per_external ? cls->relocs_per_external : 1);
  cookie->current = cookie->relocs;
  return true;
}

bool _vek_elf_reloc_cookie_for_section(elf_reloc_cookie *cookie, vek_link_params *info, vek_section_record *section,
                                       bool keep) {
  if (!_vek_elf_reloc_cookie_init(cookie, info, section->owner, keep)) return false;
  if (_vek_elf_reloc_cookie_relocs(cookie, info, section->owner, section, keep)) return true;
  elf_shdr_rec *hdr = &elf_data(section->owner)->symtab_header;
  // The symbols are freed only when this cookie owns them; the copy cached in the header serves
  // later cookies of the same file.
  if (reinterpret_cast<unsigned char *>(cookie->local_syms) != hdr->contents) std::free(cookie->local_syms);
  cookie->local_syms = nullptr;
  return false;
}

// INDEX is not checked against the symbol count here; it should come from a relocation that passed
// the check made on reading. Null stands for an undefined symbol, an unknown section or, with
// ONLY_DISCARDED, a section that is still in the link.
vek_section_record *_vek_elf_reloc_cookie_symbol_section(elf_reloc_cookie *cookie, uint64_t index,
                                                         bool only_discarded) {
  bool global = index >= cookie->local_count;
  // A non-local binding inside the local range occurs with a bad symbol table, and such a symbol
  // must be resolved through the link's entries.
  if (!global && cookie->local_syms && elf_st_bind(cookie->local_syms[index].st_info) != STB_LOCAL) global = true;
  if (global) {
    if (!cookie->sym_entries || index < cookie->first_global) return nullptr;
    vek_elf_link_sym *h = vek_elf_follow(cookie->sym_entries[index - cookie->first_global]);
    if (!h || (h->base.kind != VEK_LS_DEFINED && h->base.kind != VEK_LS_DEF_WEAK)) return nullptr;
    vek_section_record *s = h->base.u2.section;
    if (only_discarded) return relocs_section_discarded(s) ? s : nullptr;
    return s;
  }
  if (!cookie->local_syms) return nullptr;
  vek_section_record *s = vek_elf_section_of_index(cookie->file, cookie->local_syms[index].st_shndx);
  if (only_discarded && !relocs_section_discarded(s)) return nullptr;
  return s;
}

// Tells whether the relocation at OFFSET refers to something that is gone. The cursor only moves
// forward, so offsets must be asked in ascending order and current must be set back to relocs
// before a new pass. A bad symbol table gives up that order and searches from the start each time.
bool _vek_elf_reloc_symbol_deleted(uint64_t offset, elf_reloc_cookie *cookie) {
  if (cookie->bad_symtab) cookie->current = cookie->relocs;
  for (; cookie->current && cookie->current < cookie->end; ++cookie->current) {
    elf_rela_rec *r = cookie->current;
    if (r->r_offset != offset) {
      // The cursor stays on the first later relocation. With relocations at 0, 8 and 16, asking
      // for 4 stops at 8, and a following question for 8 finds it there. A match does not advance
      // the cursor either, so asking twice gives the same answer.
      if (!cookie->bad_symtab && r->r_offset > offset) return false;
      continue;
    }
    uint64_t index = r->r_info >> cookie->sym_shift;
    if (index == 0) return true;
    if (index < cookie->local_count && cookie->local_syms &&
        elf_st_bind(cookie->local_syms[index].st_info) == STB_LOCAL) {
      vek_section_record *s = vek_elf_section_of_index(cookie->file, cookie->local_syms[index].st_shndx);
      return s && (s->kept_section || relocs_section_discarded(s));
    }
    if (!cookie->sym_entries || index < cookie->first_global) return false;
    vek_elf_link_sym *h = vek_elf_follow(cookie->sym_entries[index - cookie->first_global]);
    if (!h || (h->base.kind != VEK_LS_DEFINED && h->base.kind != VEK_LS_DEF_WEAK)) return false;
    vek_section_record *s = h->base.u2.section;
    // A global whose definition ended up in another file means this file's own copy was not used,
    // so the entry describing that copy goes too.
    return s && (s->owner != cookie->file || s->kept_section || relocs_section_discarded(s));
  }
  return false;
}

bool _vek_elf_link_for_each_reloc_section(vek *file, vek_link_params *info,
                                          bool (*fn)(vek *, vek_link_params *, vek_section_record *,
                                                     const elf_rela_rec *)) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if ((file->file_flags & VEK_FILE_DYNAMIC) || !t) return true;
  const elf_backend_record *be = elf_backend_of(file);
  // True here means there is nothing to do: inputs for another target are passed over without
  // failing the link.
  if (be->extension_id != t->target_id) return true;
  const elf_backend_record *obe = elf_backend_of(info->output);
  if (obe->relocs_compatible_hook && !obe->relocs_compatible_hook(file->target, info->output->target)) return true;
  for (vek_section_record *s = file->first_section; s; s = s->next) {
    // Sections with no relocations are left out here, which lets a null from the loader below
    // count as a real failure.
    if (!(s->flags & VEK_SECF_ALLOC) || !(s->flags & VEK_SECF_RELOC) || (s->flags & VEK_SECF_EXCLUDE) ||
        s->reloc_total == 0 || s->out_section == &vek_absolute_section)
      continue;
    if ((s->flags & VEK_SECF_DEBUGGING) && (info->strip_mode == 3 || info->strip_mode == 1)) continue;
    // Asked again for each section, because every kept array brings the total closer to the limit.
    bool keep = _vek_elf_can_keep_inputs(info);
    elf_rela_rec *relocs = _vek_elf_link_load_relocs(file, info, s, nullptr, nullptr, keep);
    if (!relocs) return false;
    bool ok = fn(file, info, s, relocs);
    // The comparison comes after the action has run and frees just the arrays that the section
    // does not hold as its cache.
    if (relocs != elf_section_data(s)->cached_relocs) std::free(relocs);
    if (!ok) return false;
  }
  return true;
}

bool _vek_elf_link_run_check_relocs(vek *file, vek_link_params *info) {
  const elf_backend_record *be = elf_backend_of(file);
  if (!be->scan_relocs_hook) return true;
  return _vek_elf_link_for_each_reloc_section(file, info, be->scan_relocs_hook);
}

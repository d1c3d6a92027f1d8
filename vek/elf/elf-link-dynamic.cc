// The dynamic sections of an ELF link: which input owns them, the sections
// made (in a fixed order, with the back end's linker-section flags), the
// symbols defined at their starts, .dynamic entries, DT_NEEDED entries of
// shared inputs, the clean-up of dynamic sections that stayed empty, and
// the TLS section.
//
// Traps: removing PLT tags from .dynamic moves the later entries down
// without shrinking the section, so each vacated slot at the end is cleared
// to DT_NULL rather than left repeating a real tag; .dynamic contents are
// grown with the C allocator and freed with the link table.
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// ALIGN is a power-of-two exponent, so 3 asks for 8 bytes. Exponents above 62 are refused before a
// section is made, and a null return means failure to every caller here.
vek_section_record *dyn_make(vek *file, const char *name, uint32_t flags, uint32_t align) {
  if (align > 62) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  vek_section_record *s = vek_section_make_always_flagged(file, name, flags);
  if (s) s->align_log2 = align;
  return s;
}

// One back-end flag picks between the .rela.* and .rel.* names for the GOT, PLT and copy
// relocation sections, so the three stay in the same format.
bool dyn_rela(const elf_backend_record *be) { return elf_backend_flag(be, ELF_BF_PLT_COPY_RELOCS_RELA); }

// Position-independent executables count as executables; shared libraries do not, and so get
// neither .interp nor the copy relocation sections.
bool dyn_executable(const vek_link_params *info) {
  return info->output_kind == VEK_LINK_OUTPUT_EXEC || info->output_kind == VEK_LINK_OUTPUT_PIE;
}

}  // namespace

// Both steps run only while their field is unset, so the owner picked by the first successful call
// stays for the whole link and repeated calls are cheap. The owner's back end later decides
// section flags, alignments and entry sizes.
bool _vek_elf_choose_dyn_owner(vek *file, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return false;
  if (!t->dyn_owner) {
    vek *owner = file;
    // A shared library or plugin object is a poor home for linker-made sections, so the inputs are
    // searched for an ordinary ELF object of the link's own target. If none qualifies, FILE itself
    // becomes the owner after all.
    if (file->file_flags & (VEK_FILE_DYNAMIC | VEK_FILE_PLUGIN_OBJECT)) {
      for (vek *f = info->first_input; f && f != info->output; f = static_cast<vek *>(f->link_ref)) {
        if (f->file_flags & (VEK_FILE_DYNAMIC | VEK_FILE_PLUGIN_OBJECT)) continue;
        // This test has to come before the back end is read on the next line, since only an ELF
        // input has one.
        if (!elf_object_file(f)) continue;
        if (elf_backend_of(f)->extension_id != t->target_id) continue;
        if (f->first_section && vek_section_info_kind(f->first_section) == VEK_SEC_INFO_JUST_SYMS) continue;
        owner = f;
        break;
      }
    }
    t->dyn_owner = owner;
  }
  // Checked apart from the owner, so that a call that failed to create the string table can be
  // repeated without choosing the owner again.
  if (!t->dynstr) {
    t->dynstr = _vek_elf_strtab_create();
    if (!t->dynstr) return false;
  }
  return true;
}

// Defines NAME at offset 0 of SECTION as a hidden, linker-defined object symbol and returns its
// table entry, or null on failure.
vek_elf_link_sym *_vek_elf_define_linkage_symbol(vek *file, vek_link_params *info, vek_section_record *section,
                                                 const char *name) {
  const elf_backend_record *be = elf_backend_of(file);
  vek_link_sym *old = vek_link_table_find(info->link_table, name, false, false, false);
  // An entry left by an input's reference or definition is reset to new, so the add below takes
  // the linker's definition instead of weighing it against the old one. The entry itself is
  // reused, which keeps pointers to it valid.
  if (old) old->kind = VEK_LS_NEW;
  vek_link_sym *place = old;
  if (!_vek_generic_link_add_one_symbol(info, file, name, VEK_SYM_GLOBAL, section, 0, nullptr, false,
                                        elf_backend_flag(be, ELF_BF_CTOR_COLLECT), &place))
    return nullptr;
  auto *h = reinterpret_cast<vek_elf_link_sym *>(place);
  h->def_by_object = 1;
  h->from_non_elf = 0;
  h->base.linker_defined = 1;
  h->elf_type = 1;  // STT_OBJECT
  // Visibility is the low two bits of the field. STV_INTERNAL is already stricter than hidden and
  // is kept; anything else becomes hidden with the upper bits untouched, so protected (3) turns
  // into 2.
  if ((h->other & 3) != STV_INTERNAL) h->other = (uint8_t)((h->other & ~3u) | STV_HIDDEN);
  _vek_elf_hide_through_backend(info, h, true);
  return h;
}

// Reached both directly and through _vek_elf_make_dynamic_sections; a set sec_got means an earlier
// call did the work, so the link gets one GOT.
bool _vek_elf_make_got_sections(vek *file, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return false;
  if (t->sec_got) return true;
  const elf_backend_record *be = elf_backend_of(file);
  const uint32_t flags = be->linker_section_flags;
  const uint32_t align = be->s->file_align_log2;
  t->sec_rel_got = dyn_make(file, dyn_rela(be) ? ".rela.got" : ".rel.got", flags | VEK_SECF_READONLY, align);
  if (!t->sec_rel_got) return false;
  t->sec_got = dyn_make(file, ".got", flags, align);
  if (!t->sec_got) return false;
  // LAST is the section that carries the reserved GOT header and the GOT symbol: .got.plt where
  // the back end uses one, otherwise .got.
  vek_section_record *last = t->sec_got;
  if (elf_backend_flag(be, ELF_BF_USES_GOT_PLT)) {
    t->sec_got_plt = dyn_make(file, ".got.plt", flags, align);
    if (!t->sec_got_plt) return false;
    last = t->sec_got_plt;
  }
  last->size += be->got_reserved_size;
  if (elf_backend_flag(be, ELF_BF_FLAG_BIT_19)) {  // a GOT symbol is wanted
    t->got_symbol = _vek_elf_define_linkage_symbol(file, info, last, "_GLOBAL_OFFSET_TABLE_");
    if (!t->got_symbol) return false;
  }
  return true;
}

// Sections go into the chosen owner, which need not be FILE. The done flag is set only at the very
// end, after the back end's hook has succeeded, so it never stands for a partly made set.
bool _vek_elf_link_make_dynamic_sections(vek *file, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return false;
  if (t->dynamic_sections_made) return true;
  if (!_vek_elf_choose_dyn_owner(file, info)) return false;
  vek *owner = t->dyn_owner;
  const elf_backend_record *be = elf_backend_of(owner);
  const uint32_t flags = be->linker_section_flags;
  const uint32_t ro = flags | VEK_SECF_READONLY;
  const uint32_t align = be->s->file_align_log2;
  if (dyn_executable(info) && !info->no_interpreter && !dyn_make(owner, ".interp", ro, 0)) return false;
  if (!dyn_make(owner, ".gnu.version_d", ro, align)) return false;
  // Exponent 1 gives 2-byte alignment because version entries are 16-bit values; .interp and
  // .dynstr hold plain bytes and use 0.
  if (!dyn_make(owner, ".gnu.version", ro, 1)) return false;
  if (!dyn_make(owner, ".gnu.version_r", ro, align)) return false;
  t->sec_dynsym = dyn_make(owner, ".dynsym", ro, align);
  if (!t->sec_dynsym) return false;
  if (!dyn_make(owner, ".dynstr", ro, 0)) return false;
  // Unlike its neighbours this section is made without the read-only flag: a run-time loader may
  // write into .dynamic, for example the value of DT_DEBUG.
  t->sec_dynamic = dyn_make(owner, ".dynamic", flags, align);
  if (!t->sec_dynamic) return false;
  t->dynamic_symbol = _vek_elf_define_linkage_symbol(owner, info, t->sec_dynamic, "_DYNAMIC");
  if (!t->dynamic_symbol) return false;
  if (info->emit_sysv_hash) {
    vek_section_record *s = dyn_make(owner, ".hash", ro, align);
    if (!s) return false;
    if (elf_section_data(s)) elf_section_data(s)->own_header.sh_entsize = be->s->hash_entry_size;
  }
  if (info->emit_gnu_hash && !be->xhash_record_hook) {
    vek_section_record *s = dyn_make(owner, ".gnu.hash", ro, align);
    if (!s) return false;
    // In the 64-bit class the table mixes 8-byte Bloom filter words with 4-byte buckets and
    // chains, so no single entry size fits and 0 is stored. In the 32-bit class every word is 4
    // bytes.
    if (elf_section_data(s)) elf_section_data(s)->own_header.sh_entsize = be->s->address_bits == 64 ? 0 : 4;
  }
  if (info->relr_output) {
    t->sec_relr = dyn_make(owner, ".relr.dyn", ro, align);
    if (!t->sec_relr) return false;
  }
  // The hook is mandatory: a back end without one makes the whole call fail.
  if (!be->create_dynamic_sections_hook || !be->create_dynamic_sections_hook(owner, info)) return false;
  t->dynamic_sections_made = true;
  return true;
}

// Makes the PLT, the GOT and the copy relocation sections in FILE, recording each in the link
// table. Only the GOT step checks for earlier work; a second call would run the others again and
// overwrite their fields.
bool _vek_elf_make_dynamic_sections(vek *file, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return false;
  const elf_backend_record *be = elf_backend_of(file);
  const uint32_t flags = be->linker_section_flags;
  const uint32_t align = be->s->file_align_log2;
  uint32_t plt_flags;
  // For a PLT that is not loaded from the file, the code, load and contents flags are taken out of
  // the usual linker-section set; otherwise allocation, load and code are forced on, whatever that
  // set holds.
  if (elf_backend_flag(be, ELF_BF_PLT_UNLOADED))
    plt_flags = flags & ~(uint32_t)(VEK_SECF_CODE | VEK_SECF_LOAD | VEK_SECF_CONTENTS);
  else
    plt_flags = flags | VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CODE;
  if (elf_backend_flag(be, ELF_BF_READ_ONLY_PLT)) plt_flags |= VEK_SECF_READONLY;
  t->sec_plt = dyn_make(file, ".plt", plt_flags, elf_backend_plt_align_power(be));
  if (!t->sec_plt) return false;
  if (elf_backend_flag(be, ELF_BF_DEFINE_PLT_SYMBOL)) {
    t->plt_symbol = _vek_elf_define_linkage_symbol(file, info, t->sec_plt, "_PROCEDURE_LINKAGE_TABLE_");
    if (!t->plt_symbol) return false;
  }
  t->sec_rel_plt = dyn_make(file, dyn_rela(be) ? ".rela.plt" : ".rel.plt", flags | VEK_SECF_READONLY, align);
  if (!t->sec_rel_plt) return false;
  if (!_vek_elf_make_got_sections(file, info)) return false;
  if (elf_backend_flag(be, ELF_BF_MAKES_DYNBSS)) {
    // Room for shared-library variables that an executable refers to directly and that are copied
    // in at startup. With no contents or load flag it takes memory but no file space.
    t->sec_dynbss = dyn_make(file, ".dynbss", VEK_SECF_ALLOC | VEK_SECF_LINKER_CREATED, 0);
    if (!t->sec_dynbss) return false;
    const bool relro = elf_backend_flag(be, ELF_BF_MAKES_RELRO_COPY);
    if (relro) {
      t->sec_dyn_relro = dyn_make(file, ".data.rel.ro", flags, align);
      if (!t->sec_dyn_relro) return false;
    }
    // Copy relocations belong to executables only, so a shared library gets the data sections
    // above without relocation sections for them.
    if (dyn_executable(info)) {
      t->sec_rel_bss = dyn_make(file, dyn_rela(be) ? ".rela.bss" : ".rel.bss", flags | VEK_SECF_READONLY, align);
      if (!t->sec_rel_bss) return false;
      if (relro) {
        t->sec_rel_dyn_relro = dyn_make(file, dyn_rela(be) ? ".rela.data.rel.ro" : ".rel.data.rel.ro",
                                        flags | VEK_SECF_READONLY, align);
        if (!t->sec_rel_dyn_relro) return false;
      }
    }
  }
  return true;
}

// Adds one entry at the end of .dynamic, which must already exist. The contents may move, so
// pointers into them do not survive a call.
bool _vek_elf_append_dynamic_tag(vek_link_params *info, uint64_t tag, uint64_t value) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return false;
  if ((int64_t)tag == DT_RELA || (int64_t)tag == DT_REL) t->has_dynamic_relocs = true;
  vek_section_record *s = t->sec_dynamic;
  if (!s) {
    VEK_ASSERT(s != nullptr);
    return false;
  }
  const elf_class_ops *cls = elf_backend_of(s->owner)->s;
  uint64_t size = s->size + cls->dyn_size;
  // On failure realloc leaves the old block alone, and since contents and size are updated only
  // afterwards, the section stays as it was. With 16-byte entries, a third one grows the block
  // from 32 to 48 bytes and is written at offset 32.
  auto *grown = static_cast<unsigned char *>(std::realloc(s->contents, size));
  if (!grown) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  s->contents = grown;
  elf_dyn_rec d{(int64_t)tag, value};
  cls->dyn_out(s->owner, &d, grown + s->size);
  s->size = size;
  return true;
}

// Returns 0 when a DT_NEEDED entry was added, 1 when the same name was already listed, and -1 on
// failure. The entry's value is the name's string table index, which is also what the duplicate
// search compares.
int _vek_elf_add_needed_tag(vek *file, vek_link_params *info) {
  if (!_vek_elf_choose_dyn_owner(file, info)) return -1;
  vek_elf_link_table *t = vek_elf_table_of(info);
  const char *soname = elf_data(file)->dt_name;
  if (!soname) soname = file->file_name;
  uintptr_t index = _vek_elf_strtab_insert(t->dynstr, soname, false);
  if (index == ELF_STRTAB_NO_INDEX) return -1;
  // A count of 1 means the insertion above created the string, so no entry can refer to it yet. A
  // higher count proves nothing by itself, as the string may serve another purpose, hence the
  // scan.
  if (_vek_elf_strtab_ref_count(t->dynstr, index) != 1 && t->sec_dynamic) {
    const elf_class_ops *cls = elf_backend_of(t->sec_dynamic->owner)->s;
    for (uint64_t off = 0; cls->dyn_size && t->sec_dynamic->contents && off + cls->dyn_size <= t->sec_dynamic->size;
         off += cls->dyn_size) {
      elf_dyn_rec d;
      cls->dyn_in(t->sec_dynamic->owner, t->sec_dynamic->contents + off, &d);
      if (d.d_tag == DT_NEEDED && d.d_un == index) {
        // The existing entry already holds a reference, so the one just taken by the insertion is
        // given back.
        _vek_elf_strtab_unref(t->dynstr, index);
        return 1;
      }
    }
  }
  // Appending needs .dynamic, so the sections are made first; this returns at once if they already
  // exist.
  if (!_vek_elf_link_make_dynamic_sections(file, info)) return -1;
  return _vek_elf_append_dynamic_tag(info, (uint64_t)DT_NEEDED, index) ? 0 : -1;
}

namespace {

// Takes S out of the output's doubly linked list, mending the head or tail when S was at an end.
// S's own links are cleared, so a caller walking the list must fetch the next section beforehand.
void dyn_unlink_output_section(vek *output, vek_section_record *s) {
  if (s->prev)
    s->prev->next = s->next;
  else
    output->first_section = s->next;
  if (s->next)
    s->next->prev = s->prev;
  else
    output->last_section = s->prev;
  s->next = s->prev = nullptr;
  --output->num_sections;
}

}  // namespace

// Needs final section sizes, since a size of 0 is the sole sign that a section is unused.
// Relocatable links and links without dynamic sections succeed with nothing done.
bool _vek_elf_strip_empty_dynamic_sections(vek_link_params *info) {
  if (info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) return true;
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return false;
  if (!t->dyn_owner || !t->sec_dynamic) return true;
  vek *output = info->output;
  bool removed = false, plt_removed = false;
  for (vek_section_record *s = output->first_section, *next; s; s = next) {
    next = s->next;
    if (s->size != 0) continue;
    vek_section_record *excluded = nullptr;
    if (std::strcmp(s->name, ".rela.dyn") == 0 || std::strcmp(s->name, ".rel.dyn") == 0) {
      excluded = s;
    } else if (t->sec_plt && s == t->sec_plt->out_section) {
      excluded = t->sec_plt;
      plt_removed = true;
    } else if (t->sec_rel_plt && s == t->sec_rel_plt->out_section) {
      excluded = t->sec_rel_plt;
    } else {
      continue;
    }
    dyn_unlink_output_section(output, s);
    // For the PLT cases the mark goes on the linker-made section rather than the output section it
    // was mapped to. Pointing it at the absolute section keeps it from referring to the one just
    // unlinked.
    excluded->flags |= VEK_SECF_EXCLUDE;
    excluded->out_section = &vek_absolute_section;
    removed = true;
  }
  vek_section_record *dyn = t->sec_dynamic;
  if (plt_removed && dyn->size && dyn->contents) {
    const elf_class_ops *cls = elf_backend_of(dyn->owner)->s;
    const uint64_t step = cls->dyn_size;
    uint64_t end = step ? dyn->size / step * step : 0;
    uint64_t off = 0;
    // The offset advances only past kept entries, because a removal brings the next entry into the
    // same slot. With 16-byte entries NEEDED, PLTRELSZ, PLTREL, JMPREL, NULL, three removals at
    // offset 16 take the end from 80 to 32, leaving NEEDED and four NULLs.
    while (off < end) {
      elf_dyn_rec d;
      cls->dyn_in(dyn->owner, dyn->contents + off, &d);
      if (d.d_tag != DT_PLTRELSZ && d.d_tag != DT_PLTREL && d.d_tag != DT_JMPREL) {
        off += step;
        continue;
      }
      // Later entries move down one slot; the slot left at the end holds
      // DT_NULL, so no real tag is repeated.
      std::memmove(dyn->contents + off, dyn->contents + off + step, end - off - step);
      elf_dyn_rec null_entry{DT_NULL, 0};
      cls->dyn_out(dyn->owner, &null_entry, dyn->contents + end - step);
      end -= step;
    }
  }
  if (!removed) return true;
  vek_elf_file_data *od = elf_data(output);
  // A segment map made earlier may still list the unlinked sections, so it is dropped before a new
  // one is built.
  if (od && od->layout_record) od->layout_record->segment_map = nullptr;
  bool relayout = false;
  return _vek_elf_build_segment_map(output, info, &relayout);
}

// Records the first thread-local output section, or null if there is none, and gives it the
// largest alignment in its run. If .tdata has exponent 3 and .tbss 5, .tdata is raised to 5, so
// the whole TLS block starts on a 32-byte boundary.
vek_section_record *_vek_elf_setup_tls_section(vek *output, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  vek_section_record *first = nullptr;
  for (vek_section_record *s = output->first_section; s; s = s->next)
    if (s->flags & VEK_SECF_THREAD_LOCAL) {
      first = s;
      break;
    }
  if (t) t->tls_section = first;
  if (first) {
    uint32_t align = first->align_log2;
    // The run ends at the first section that is not thread-local, so this relies on the TLS
    // sections being adjacent in the output.
    for (vek_section_record *s = first; s && (s->flags & VEK_SECF_THREAD_LOCAL); s = s->next)
      if (s->align_log2 > align) align = s->align_log2;
    first->align_log2 = align;
  }
  return first;
}

const char *_vek_elf_dynamic_reloc_section_name(vek *file, const char *name, bool rela) {
  if (!name) return nullptr;
  const char *prefix = rela ? ".rela" : ".rel";
  size_t plen = std::strlen(prefix), nlen = std::strlen(name);
  // The result lives in FILE's pool and must not be freed on its own. For ".rela" and ".text" this
  // is 5 + 5 + 1 = 11 bytes; the second copy brings the terminator along.
  auto *p = static_cast<char *>(vek_pool_alloc(file, plen + nlen + 1));
  if (!p) return nullptr;
  std::memcpy(p, prefix, plen);
  std::memcpy(p + plen, name, nlen + 1);
  return p;
}

// True means SECTION needs no section symbol in .dynsym.
bool _vek_elf_skip_section_dynsym_default(vek *output, vek_link_params *info, vek_section_record *section) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  elf_shdr_rec *hdr = elf_section_header(section);
  uint32_t type = hdr ? hdr->sh_type : SHT_PROGBITS;
  // SHT_NULL passes along with the two data types, since a header whose type is not set yet may
  // still become one of them. Any other type is skipped outright.
  if (type != SHT_NULL && type != SHT_PROGBITS && type != SHT_NOBITS) return true;
  if (!t) return false;
  // Once a text index section has been chosen, it and the data index section are the only ones
  // that keep a symbol.
  if (t->text_index_section) return section != t->text_index_section && section != t->data_index_section;
  if (!t->dyn_owner) return true;
  for (vek_section_record *s = t->dyn_owner->first_section; s; s = s->next)
    if ((s->flags & VEK_SECF_LINKER_CREATED) && s->out_section == section && std::strcmp(s->name, section->name) == 0)
      return false;
  return true;
}

// The x86 link table and its entries, the hooks that act on single link
// entries, the early making of dynamic relocation sections, and the early
// sizing step that runs the relocation scans of x86-64 and i386.
//
// Traps: local IFUNC symbols get entries of their own, keyed by (file,
// symbol index) in a hash beside the name hash, so two files' local
// symbols of one index stay apart; the locally-resolved answer is cached in
// the entry and must not be asked before symbols are final.
#include "vek/x86/elf-x86-table.h"

#include <cstdlib>
#include <cstring>

#include "sframe/sframe.h"
#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-write.h"
#include "vek/section.h"
#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-tls.h"
#include "vek/x86/elf-x86.h"
#include "vek/x86/x86-relocs.h"

namespace {

// The 64-bit layout keeps the symbol in the upper 32 bits and the type in the lower 32: symbol 5
// with type 8 packs to 0x500000008, and x86_r_sym64 shifts it back to 5.
uint64_t x86_r_info64(uint64_t symbol, uint32_t type) { return (symbol << 32) | type; }
uint64_t x86_r_sym64(uint64_t info) { return info >> 32; }
// The 32-bit layout leaves 24 bits for the symbol and 8 for the type, so symbol 5 with type 8
// packs to 0x508. The type is masked so that a larger value cannot spill into the symbol bits.
uint64_t x86_r_info32(uint64_t symbol, uint32_t type) { return (symbol << 8) | (type & 0xff); }
uint64_t x86_r_sym32(uint64_t info) { return (info >> 8) & 0xffffff; }
bool x86_is_rela_name(const char *name) { return name && std::strncmp(name, ".rela", 5) == 0; }
// Only four characters are compared, so ".rela" names pass this test too; a null name gives false.
bool x86_is_rel_name(const char *name) { return name && std::strncmp(name, ".rel", 4) == 0; }

// Local IFUNC entries: the ELF entry's output index holds the file's serial
// number and its string offset the symbol index.
uint32_t local_ifunc_hash_of(uint64_t id, uint64_t index) {
  // Spreads the low bytes of the serial number over the top of the word, so that files with nearby
  // serials and the same symbol index land far apart. Serial 0x0102 with index 3 gives 0x02010000
  // ^ 0 ^ 3 = 0x02010003. Bits above 32 are dropped here, which is harmless because
  // local_ifunc_equal compares the whole values.
  uint32_t i = (uint32_t)id;
  return (((i & 0xff) << 24) | ((i & 0xff00) << 8)) ^ (i >> 16) ^ (uint32_t)index;
}
// Must hash the same two fields in the same way as _vek_x86_elf_get_local_ifunc_entry does for its
// lookups; otherwise entries could no longer be found once the table rehashes them.
uint32_t local_ifunc_hash(const void *element) {
  auto *h = static_cast<const vek_x86_link_sym *>(element);
  return local_ifunc_hash_of((uint64_t)h->elf.symtab_index, h->elf.dynstr_offset);
}
int local_ifunc_equal(const void *entry, const void *element) {
  auto *a = static_cast<const vek_x86_link_sym *>(entry);
  auto *b = static_cast<const vek_x86_link_sym *>(element);
  return a->elf.symtab_index == b->elf.symtab_index && a->elf.dynstr_offset == b->elf.dynstr_offset;
}

// A position-independent executable counts as an executable here; shared libraries and relocatable
// output do not.
bool is_executable(const vek_link_params *info) {
  return info->output_kind == VEK_LINK_OUTPUT_EXEC || info->output_kind == VEK_LINK_OUTPUT_PIE;
}

bool defined_kind(const vek_elf_link_sym *h) {
  return h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK;
}

// Marks a linker-defined symbol that no input really defines.
void mark_linker_defined(vek_x86_link_table *t, const char *name) {
  // Looks the name up without creating it, so a symbol that nobody mentions stays out of the
  // table.
  vek_link_sym *e = vek_link_table_find(&t->elf.base, name, false, false, false);
  vek_elf_link_sym *h = vek_elf_follow(reinterpret_cast<vek_elf_link_sym *>(e));
  if (!h) return;
  // A definition found only in a shared library does not count as one from the inputs, so the
  // linker's own symbol still takes precedence over it.
  bool shared_only = defined_kind(h) && h->def_by_shared && !h->def_by_object;
  if (h->base.kind == VEK_LS_NEW || h->base.kind == VEK_LS_UNDEFINED || h->base.kind == VEK_LS_UNDEF_WEAK ||
      h->base.kind == VEK_LS_COMMON || shared_only) {
    // Presets the cache read by _vek_x86_elf_resolves_locally: 2 means "local", so later questions
    // about this symbol are answered without running the generic test.
    vek_x86_sym(h)->local_refs = 2;
    vek_x86_sym(h)->linker_defined = 1;
  }
}

void free_words(vek_x86_word_array *a) {
  std::free(a->words);
  *a = {};
}
void free_records(vek_x86_relative_reloc_array *a) {
  std::free(a->elements);
  *a = {};
}

}  // namespace

// Answers null unless the output is ELF and the table's id matches both the output's back end and
// one of the two x86 ids. The hooks below use that null to detect a table whose entries have no
// x86 fields. The cast relies on the ELF table being the first member of the x86 table.
vek_x86_link_table *vek_x86_table_of(vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t || !info->output || info->output->target->format_family != VEK_FLAVOUR_ELF) return nullptr;
  if (t->target_id != elf_backend_of(info->output)->extension_id) return nullptr;
  uint32_t id = t->target_id;
  return id == VEK_X86_64_ELF_DATA || id == VEK_I386_ELF_DATA ? reinterpret_cast<vek_x86_link_table *>(t) : nullptr;
}

void _vek_x86_elf_store_addend64(vek *output, uint64_t value, unsigned char *place) {
  output->target->data_store_64(value, place);
}
void _vek_x86_elf_store_addend32(vek *output, uint64_t value, unsigned char *place) {
  output->target->data_store_32(value, place);
}

vek_strhash_entry *_vek_x86_elf_new_link_sym(vek_strhash_entry *entry, vek_strhash *table, const char *name) {
  // Allocates the full x86 size before the ELF constructor is called, so that constructor fills in
  // the front part of a block that already has room for the x86 fields.
  if (!entry) {
    entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(vek_x86_link_sym)));
    if (!entry) return nullptr;
  }
  entry = _vek_elf_new_link_sym(entry, table, name);
  if (!entry) return nullptr;
  auto *h = reinterpret_cast<vek_x86_link_sym *>(entry);
  // Clears only the part behind the ELF entry, which _vek_elf_new_link_sym has just initialised.
  // This needs the ELF entry to stay the first member.
  std::memset(reinterpret_cast<char *>(h) + sizeof(vek_elf_link_sym), 0,
              sizeof(vek_x86_link_sym) - sizeof(vek_elf_link_sym));
  h->weak_zero_state = 1;
  // -1 means "no slot". The zero left by the memset would read as a real offset, for instance in
  // _vek_x86_elf_dynsym_wants_hash, which compares plt_got_slot with -1.
  h->plt_got_slot = -1;
  h->plt_sec_slot = -1;
  h->tlsdesc_got_offset = ~(uint64_t)0;
  return entry;
}

// Releases what the x86 table adds, then hands over to the generic destructor, which must come
// last because the x86 fields are reached through the same table.
void _vek_x86_elf_destroy_link_table(vek *output) {
  auto *t = static_cast<vek_x86_link_table *>(output->link_ref);
  if (t) {
    free_words(&t->relr_bitmap);
    free_records(&t->unaligned_relative_relocs);
    free_records(&t->relative_relocs);
    // PLT SFrame encoders that sizing built but no write consumed.
    for (void **slot : {&t->plt_sframe_encoder, &t->plt_sec_sframe_encoder, &t->plt_got_sframe_encoder}) {
      // The destroy call receives the address of a local copy, so the slot in the table has to be
      // cleared separately.
      auto *enc = static_cast<sframe_encoder_state *>(*slot);
      if (enc) sframe_encoder_destroy(&enc);
      *slot = nullptr;
    }
    // The hash holds pointers into the pool and was created without a delete callback, so dropping
    // it frees no entries; the pool then releases them all at once.
    if (t->local_ifunc_table) oahash_destroy(t->local_ifunc_table);
    t->local_ifunc_table = nullptr;
    chunkpool_destroy(t->local_ifunc_pool);
    t->local_ifunc_pool = nullptr;
    // The scans' cache of local symbols is a heap block.
    std::free(t->elf.local_sym_cache);
    t->elf.local_sym_cache = nullptr;
  }
  _vek_elf_destroy_link_table(output);
}

vek_link_table *_vek_x86_elf_new_link_table(vek *output) {
  auto *t = static_cast<vek_x86_link_table *>(vek_heap_alloc_zeroed(sizeof(vek_x86_link_table)));
  if (!t) return nullptr;
  if (!_vek_elf_init_link_table(&t->elf, output, _vek_x86_elf_new_link_sym, sizeof(vek_x86_link_sym))) {
    // Initialisation can fail after the table was attached to the output. It is detached before
    // being freed, or the output would keep a dangling pointer.
    if (output->link_ref == t) {
      output->link_ref = nullptr;
      output->is_linker_output = 0;
    }
    std::free(t);
    return nullptr;
  }
  const elf_backend_record *be = elf_backend_of(output);
  const bool x86_64 = be->extension_id == VEK_X86_64_ELF_DATA;
  // False for x86-64 code in the 32-bit ELF class, the x32 ABI, which uses x86-64 relocation types
  // with 4-byte pointers.
  const bool lp64 = x86_64 && be->s->class_byte == ELFCLASS64;
  if (x86_64) {
    // Entry sizes with an explicit addend: three 8-byte words make 24, three 4-byte words make 12.
    t->reloc_entry_size = lp64 ? 24 : 12;
    t->got_entry_size = 8;
    t->pointer_reloc_type = lp64 ? R_X86_64_64 : R_X86_64_32;
    t->relative_reloc_type = R_X86_64_RELATIVE;
    t->interp_path = "/libexec/ld-elf.so.2";
    // The size includes the terminating NUL: 20 characters plus one. The i386 path below follows
    // the same rule with 18 plus one.
    t->interp_size = 21;
    t->tls_get_addr_name = "__tls_get_addr";
    t->relative_reloc_name = "R_X86_64_RELATIVE";
    t->accumulator_name = "RAX";
    t->reloc_section_test = x86_is_rela_name;
    t->append_reloc = _vek_elf_push_rela;
    t->write_addend = lp64 ? _vek_x86_elf_store_addend64 : _vek_x86_elf_store_addend32;
    // GOT entries are 8 bytes even for x32, so their addends are stored in 64 bits, while
    // write_addend follows the pointer size.
    t->write_got_addend = _vek_x86_elf_store_addend64;
    t->pcrel_plt = 1;
  } else {
    // i386 uses entries without an addend field, two 4-byte words; the addend lives in the
    // relocated place itself.
    t->reloc_entry_size = 8;
    t->got_entry_size = 4;
    t->pointer_reloc_type = R_386_32;
    t->relative_reloc_type = R_386_RELATIVE;
    t->interp_path = "/usr/lib/libc.so.1";
    t->interp_size = 19;
    t->tls_get_addr_name = "___tls_get_addr";
    t->relative_reloc_name = "R_386_RELATIVE";
    t->accumulator_name = "EAX";
    t->reloc_section_test = x86_is_rel_name;
    t->append_reloc = _vek_elf_push_rel;
    t->write_addend = _vek_x86_elf_store_addend32;
    t->write_got_addend = _vek_x86_elf_store_addend32;
    t->pcrel_plt = 0;
  }
  // Chosen by ELF class and not by machine, so x32 gets the 32-bit packing although its relocation
  // types are those of x86-64.
  t->make_r_info = be->s->class_byte == ELFCLASS64 ? x86_r_info64 : x86_r_info32;
  t->r_sym_of = be->s->class_byte == ELFCLASS64 ? x86_r_sym64 : x86_r_sym32;
  t->local_ifunc_table = oahash_try_create(1024, local_ifunc_hash, local_ifunc_equal, nullptr);
  t->local_ifunc_pool = chunkpool_create();
  if (!t->local_ifunc_table || !t->local_ifunc_pool) {
    // The destructor finds the table through output->link_ref, so this path works only after
    // initialisation has attached it. It copes with either of the two allocations having succeeded
    // alone.
    _vek_x86_elf_destroy_link_table(output);
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  t->elf.base.release_hook = _vek_x86_elf_destroy_link_table;
  return &t->elf.base;
}

vek_x86_link_table *_vek_x86_elf_set_link_options(vek_link_params *info, const vek_x86_link_options *options) {
  vek_x86_link_table *t = vek_x86_table_of(info);
  // Only the pointer is stored, so the caller must keep the options alive for as long as the table
  // is in use.
  if (t) t->link_options = options;
  return t;
}

bool _vek_x86_elf_entry_is_tls_get_addr(const vek_elf_link_sym *entry) {
  // The flag is set by _vek_x86_elf_prepare_and_check_relocs; before that has run, the answer is
  // false for every entry.
  return entry && reinterpret_cast<const vek_x86_link_sym *>(entry)->is_tls_get_addr;
}

// Finds the entry of a local IFUNC symbol from the file's serial number and the symbol index in
// the relocation. With create false, null simply means there is no such entry; with create true,
// null is a failure. Entries belong to the table's pool, so callers must not free them.
vek_x86_link_sym *_vek_x86_elf_get_local_ifunc_entry(vek_x86_link_table *t, vek *input, const elf_rela_rec *rel,
                                                     bool create) {
  if (!t || !t->local_ifunc_table) return nullptr;
  // A temporary entry serves as the search key; only the two fields that local_ifunc_equal reads
  // need to be set.
  vek_x86_link_sym key{};
  key.elf.symtab_index = (int64_t)input->serial;
  key.elf.dynstr_offset = t->r_sym_of(rel->r_info);
  uint32_t hash = local_ifunc_hash_of(input->serial, key.elf.dynstr_offset);
  void **slot = oahash_slot_hashed(t->local_ifunc_table, &key, hash, create ? OAHASH_INSERT : OAHASH_NO_INSERT);
  if (!slot) return nullptr;
  if (*slot) return static_cast<vek_x86_link_sym *>(*slot);
  auto *h = static_cast<vek_x86_link_sym *>(chunkpool_alloc(t->local_ifunc_pool, sizeof(vek_x86_link_sym)));
  if (!h) {
    oahash_clear_slot(t->local_ifunc_table, slot);
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  // This entry does not pass through _vek_x86_elf_new_link_sym, so its defaults differ: apart from
  // the key fields and the two -1 markers, everything starts at zero, including weak_zero_state
  // and plt_sec_slot.
  std::memset(static_cast<void *>(h), 0, sizeof *h);
  h->elf.symtab_index = key.elf.symtab_index;
  h->elf.dynstr_offset = key.elf.dynstr_offset;
  h->elf.dynsym_index = -1;
  h->plt_got_slot = -1;
  *slot = h;
  return h;
}

// ---------------------------------------------------------------------------
// Relocation checks

bool _vek_x86_elf_prepare_and_check_relocs(vek *file, vek_link_params *info) {
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE && t) {
    vek_link_sym *e = vek_link_table_find(&t->elf.base, t->tls_get_addr_name, false, false, false);
    // Marks each entry along the chain of indirect and warning symbols, ending with the real one,
    // so that the flag is seen whichever of them a relocation refers to.
    for (auto *h = reinterpret_cast<vek_elf_link_sym *>(e); h;) {
      vek_x86_sym(h)->is_tls_get_addr = 1;
      if (h->base.kind != VEK_LS_INDIRECT && h->base.kind != VEK_LS_WARNING) break;
      h = reinterpret_cast<vek_elf_link_sym *>(h->base.u2.target);
    }
    mark_linker_defined(t, "__ehdr_start");
    static const char *const ends[] = {"__bss_start", "_end", "_edata"};
    for (const char *name : ends) {
      // In an executable these section-end symbols are bound locally if no input object defines
      // them. In a shared library they are hidden only when their visibility already asks for it.
      if (is_executable(info)) {
        mark_linker_defined(t, name);
        continue;
      }
      vek_link_sym *s = vek_link_table_find(&t->elf.base, name, false, false, false);
      auto *h = vek_elf_follow(reinterpret_cast<vek_elf_link_sym *>(s));
      if (h && (vek_elf_visibility(h) == STV_INTERNAL || vek_elf_visibility(h) == STV_HIDDEN))
        _vek_elf_hide_through_backend(info, h, true);
    }
  }
  // Runs last so that any check it triggers already sees the marks made above.
  return _vek_elf_link_run_check_relocs(file, info);
}

// Makes the dynamic relocation section for one input section as soon as a single relocation is
// found to need it. On failure it also flags the section, so the error stays recorded there as
// well as in the return value.
bool _vek_x86_elf_precreate_dynreloc_section(vek *file, vek_link_params *info, vek_section_record *section,
                                             const elf_rela_rec *relocs) {
  if (info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) return true;
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (!t) {
    section->state |= VEK_SECST_CHECK_RELOCS_FAILED;
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return false;
  }
  vek_elf_file_data *d = elf_data(file);
  const elf_shdr_rec &symtab = d->symtab_header;
  // A zero entry size would divide by zero; the count becomes 0 instead, and any relocation is
  // then rejected as having a bad symbol index.
  const uint64_t count = symtab.sh_entsize ? symtab.sh_size / symtab.sh_entsize : 0;
  const uint64_t first_global = symtab.sh_info;
  const bool x86_64 = t->elf.target_id == VEK_X86_64_ELF_DATA;
  for (uint32_t i = 0; i < section->reloc_total; ++i) {
    const elf_rela_rec *rel = &relocs[i];
    uint64_t index = t->r_sym_of(rel->r_info);
    // The low byte is enough for both classes, as the types tested below all fit in 8 bits.
    uint32_t type = (uint32_t)(rel->r_info & 0xff);
    if (index >= count) {
      _vek_report_error("%pB: bad symbol index: %d", file, (int)index);
      vek_set_error(VEK_ERR_BAD_VALUE);
      section->state |= VEK_SECST_CHECK_RELOCS_FAILED;
      return false;
    }
    vek_elf_link_sym *h = nullptr;
    // link_symbols covers global symbols only, so the index is rebased: with sh_info 10, symbol 12
    // is element 2. For a local symbol h stays null, and the needs-dynreloc tests receive that
    // null.
    if (index >= first_global && d->link_symbols) h = vek_elf_follow(d->link_symbols[index - first_global]);
    bool candidate;
    if (x86_64) {
      switch (type) {
        case R_X86_64_64: case R_X86_64_PC32: case R_X86_64_32: case R_X86_64_32S: case R_X86_64_16:
        case R_X86_64_PC16: case R_X86_64_8: case R_X86_64_PC8: case R_X86_64_PC64: case R_X86_64_SIZE32:
        case R_X86_64_SIZE64:
          candidate = true;
          break;
        default:
          candidate = false;
      }
    } else {
      candidate = type == R_386_32 || type == R_386_PC32 || type == R_386_TLS_IE || type == R_386_TLS_LE ||
                  type == R_386_TLS_LE_32 || type == R_386_SIZE32;
    }
    if (!candidate) continue;
    bool needs = x86_64 ? elf_x86_64_needs_dynreloc(file, info, section, type, h)
                        : elf_i386_needs_dynreloc(info, section, type, h);
    if (!needs) continue;
    // The file that will own the dynamic sections is chosen on first need, so a link without
    // dynamic relocations does not pick one here.
    if (!t->elf.dyn_owner && !_vek_elf_choose_dyn_owner(file, info)) {
      section->state |= VEK_SECST_CHECK_RELOCS_FAILED;
      return false;
    }
    // The alignment is passed as a power of two: 3 gives 8 bytes for 64-bit files, 2 gives 4 bytes
    // for 32-bit ones.
    const bool class64 = elf_class_of(file)->class_byte == ELFCLASS64;
    vek_section_record *s =
        _vek_elf_get_or_make_dynreloc_section(section, t->elf.dyn_owner, class64 ? 3 : 2, file, x86_64);
    if (!s) {
      section->state |= VEK_SECST_CHECK_RELOCS_FAILED;
      return false;
    }
    // One section serves the whole input section, so the remaining relocations are not examined,
    // not even for bad symbol indexes.
    return true;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Symbol hooks

void _vek_x86_elf_note_protected_definition(vek_elf_link_sym *entry, unsigned int st_other, bool definition,
                                            bool) {
  // A mere reference leaves the flag alone; each definition overwrites it, so the last one seen
  // decides.
  if (definition) vek_x86_sym(entry)->defined_protected = elf_st_visibility((uint8_t)st_other) == STV_PROTECTED;
}

void _vek_x86_elf_transfer_indirect_symbol(vek_link_params *info, vek_elf_link_sym *direct,
                                           vek_elf_link_sym *indirect) {
  // Entries of another table carry no x86 fields.
  if (!vek_x86_table_of(info)) {
    _vek_elf_transfer_indirect_symbol(info, direct, indirect);
    return;
  }
  vek_x86_link_sym *d = vek_x86_sym(direct), *i = vek_x86_sym(indirect);
  // The GOT kind moves only if the direct symbol has no GOT references of its own; otherwise its
  // own kind would be lost. Clearing the source keeps the kind from being held by both entries.
  if (indirect->base.kind == VEK_LS_INDIRECT && direct->got.refcount <= 0) {
    d->got_kind = i->got_kind;
    i->got_kind = GOT_KIND_UNKNOWN;
  }
  d->gotoff_referenced |= i->gotoff_referenced;
  d->weak_zero_state |= i->weak_zero_state;
  // The other entry is an alias rather than an indirect symbol, and the direct one has already
  // been adjusted for dynamic linking. Only the reference flags are merged then; the generic
  // transfer is skipped.
  if (indirect->base.kind != VEK_LS_INDIRECT && direct->dyn_adjusted) {
    if (direct->version_state != ELF_VERSION_HIDDEN) direct->ref_by_shared |= indirect->ref_by_shared;
    direct->ref_by_object |= indirect->ref_by_object;
    direct->strong_ref_by_object |= indirect->strong_ref_by_object;
    direct->needs_plt |= indirect->needs_plt;
    direct->pointer_equality_needed |= indirect->pointer_equality_needed;
    return;
  }
  _vek_elf_transfer_indirect_symbol(info, direct, indirect);
}

void _vek_x86_elf_make_symbol_local(vek_link_params *info, vek_elf_link_sym *entry, bool force_local) {
  // In a PIE without an interpreter, an undefined weak symbol that is called through a PLT is left
  // as it is instead of being made local. The -1 that plt_got_slot starts with fails the "> 0"
  // test.
  if (vek_x86_table_of(info) && entry->base.kind == VEK_LS_UNDEF_WEAK &&
      info->output_kind == VEK_LINK_OUTPUT_PIE && info->no_interpreter &&
      (vek_x86_sym(entry)->plt_got_slot > 0 || entry->plt.refcount > 0))
    return;
  _vek_elf_make_symbol_local(info, entry, force_local);
}

// Takes an undefined weak symbol out of the dynamic symbol table when it resolves locally, or when
// an executable may treat it as zero. True means the question was handled, not that something was
// dropped; false means the table is not an x86 one.
bool _vek_x86_elf_drop_zero_weak_dynsym(vek_link_params *info, vek_elf_link_sym *entry) {
  if (!vek_x86_table_of(info)) return false;
  if (entry->dynsym_index != -1 && entry->base.kind == VEK_LS_UNDEF_WEAK &&
      (_vek_x86_elf_resolves_locally(info, entry) ||
       (is_executable(info) && vek_x86_sym(entry)->weak_zero_state != 0))) {
    vek_elf_link_table *t = vek_elf_table_of(info);
    // The name's reference must be given back before dynstr_offset is cleared, as that offset is
    // what identifies the string.
    if (t && t->dynstr) _vek_elf_strtab_unref(t->dynstr, entry->dynstr_offset);
    entry->dynsym_index = -1;
    entry->dynstr_offset = 0;
  }
  return true;
}

bool _vek_x86_elf_dynsym_wants_hash(vek_elf_link_sym *entry) {
  bool has_plt = entry->plt.offset != ~(uint64_t)0 || vek_x86_sym(entry)->plt_got_slot != -1;
  // A function that is merely called through a PLT here and defined elsewhere need not be found by
  // other modules, so it stays out of the hash table. If its address is compared, the PLT entry
  // may stand for the function, and the symbol must remain findable.
  if (has_plt && !entry->def_by_object && !entry->pointer_equality_needed) return false;
  return _vek_elf_dynsym_wants_hash(entry);
}

vek_section_record *_vek_x86_elf_gc_section_for_reloc(vek_section_record *section, vek_link_params *info,
                                                      elf_rela_rec *reloc, vek_elf_link_sym *entry,
                                                      elf_sym_rec *symbol) {
  // The vtable types have the same numbers on both machines.
  static_assert((uint32_t)R_X86_64_GNU_VTINHERIT == (uint32_t)R_386_GNU_VTINHERIT &&
                (uint32_t)R_X86_64_GNU_VTENTRY == (uint32_t)R_386_GNU_VTENTRY);
  uint32_t type = (uint32_t)(reloc->r_info & 0xff);
  // Vtable relocations record class relationships and are not real uses, so they keep no section
  // alive during garbage collection. Those against local symbols, with a null entry, go to the
  // generic code.
  if (entry && (type == R_X86_64_GNU_VTINHERIT || type == R_X86_64_GNU_VTENTRY)) return nullptr;
  return _vek_elf_gc_section_for_reloc(section, info, reloc, entry, symbol);
}

bool _vek_x86_elf_resolves_locally(vek_link_params *info, vek_elf_link_sym *entry) {
  if (!vek_x86_table_of(info)) return _vek_elf_symbol_resolves_locally(entry, info, true);
  vek_x86_link_sym *h = vek_x86_sym(entry);
  // local_refs has three states: 0 is undecided, 1 is "not local", 2 is "local". Once set, the
  // answer is not recomputed, even if the symbol changes afterwards.
  if (h->local_refs == 2) return true;
  if (h->local_refs == 1) return false;
  bool local = _vek_elf_symbol_resolves_locally(entry, info, true);
  if (!local && entry->base.kind == VEK_LS_UNDEF_WEAK) {
    vek_x86_link_table *t = vek_x86_table_of(info);
    vek_section_record *interp = t ? t->interp_section : nullptr;
    if (!interp && t && t->elf.dyn_owner) interp = vek_lookup_linker_made_section(t->elf.dyn_owner, ".interp");
    // An undefined weak symbol still counts as local if its visibility is not default, if an
    // executable has no .interp section and so no dynamic linker to resolve it, or if
    // dynamic_undefined_weak is 0.
    local = vek_elf_visibility(entry) != STV_DEFAULT || (is_executable(info) && !interp) ||
            info->dynamic_undefined_weak == 0;
  }
  // A symbol defined by the inputs can still be local because the version information hides it.
  if (!local && (entry->def_by_object || (defined_kind(entry) && !entry->def_by_shared)))
    local = _vek_elf_version_hides_symbol(info, entry);
  h->local_refs = local ? 2 : 1;
  return local;
}

// ---------------------------------------------------------------------------
// Early sizing

bool _vek_x86_elf_early_sizing(vek *output, vek_link_params *info) {
  vek_elf_link_table *et = vek_elf_table_of(info);
  // Having no TLS section, or no reference to the module base as a TLS symbol, is not an error;
  // there is simply nothing to define.
  if (!et || !et->tls_section || info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) return true;
  vek_link_sym *e = vek_link_table_find(&et->base, "_TLS_MODULE_BASE_", false, false, false);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(e);
  if (!h || h->elf_type != STT_TLS) return true;
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (!t) return false;
  vek_link_sym *place = e;
  // Defines the symbol at offset 0 of the TLS section, so it marks the start of the module's TLS
  // block.
  if (!_vek_generic_link_add_one_symbol(info, output, "_TLS_MODULE_BASE_", VEK_SYM_LOCAL, et->tls_section, 0,
                                        nullptr, false, false, &place))
    return false;
  // The call reports through place which entry it used, so h is taken from there again before its
  // fields are changed.
  h = reinterpret_cast<vek_elf_link_sym *>(place);
  t->tls_module_base = vek_x86_sym(h);
  vek_x86_sym(h)->linker_defined = 1;
  h->def_by_object = 1;
  // The low two bits hold the visibility, and 2 is STV_HIDDEN; the other bits are kept, so 0x83
  // becomes 0x82.
  h->other = (uint8_t)((h->other & ~3u) | 2u);
  _vek_elf_hide_through_backend(info, h, true);
  return true;
}

namespace {

bool presize_with(vek *output, vek_link_params *info,
                  bool (*scan)(vek *, vek_link_params *, vek_section_record *, const elf_rela_rec *)) {
  // For an input file link_ref is the next input, but for the output it is the link table, so the
  // walk must stop before stepping through the output.
  for (vek *f = info->first_input; f && f != output; f = static_cast<vek *>(f->link_ref)) {
    if (!elf_object_file(f)) continue;
    if (!_vek_elf_link_for_each_reloc_section(f, info, scan)) return false;
  }
  // Runs after the relocations of all ELF inputs have been scanned; a failed scan returns earlier
  // and leaves the module base undefined.
  return _vek_x86_elf_early_sizing(output, info);
}

}  // namespace

bool elf_x86_64_presize_sections(vek *output, vek_link_params *info) {
  return presize_with(output, info, elf_x86_64_scan_input_relocs);
}

bool elf_i386_presize_sections(vek *output, vek_link_params *info) {
  return presize_with(output, info, elf_i386_scan_input_relocs);
}

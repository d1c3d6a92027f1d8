// The ELF link table and its entries, and the dynamic-symbol decisions
// every ELF link step asks: which entries enter .dynsym (and with which
// .dynstr name), whether an entry is dynamic, and whether references to it
// bind inside the output.
//
// Traps: a back end's table and entry begin with these records, so the
// constructor here only fills the ELF part of an entry it did not allocate;
// entries of the indirect and warning kinds are followed before any ELF
// field is read; a versioned name enters .dynstr without its version.
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-link-sections.h"
#include "vek/elf/elf-link.h"
#include "sframe/sframe.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/hash.h"
#include "vek/libvek.h"

// ---------------------------------------------------------------------------
// Entries and tables

vek_strhash_entry *_vek_elf_new_link_sym(vek_strhash_entry *entry, vek_strhash *table, const char *name) {
  if (!entry) {
    entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(vek_elf_link_sym)));
    if (!entry) return nullptr;
  }
  // The generic part is built first; a null from it is passed on before any ELF field is written.
  entry = _vek_link_entry_new(entry, table, name);
  if (!entry) return nullptr;
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  // The table record begins with its name hash, so the hash is the table.
  auto *t = reinterpret_cast<vek_elf_link_table *>(table);
  // -1 means "no index" in both symbol tables; the dynamic-symbol code tests for exactly this
  // value.
  h->symtab_index = -1;
  h->dynsym_index = -1;
  h->got.offset = t->got_init;
  h->plt.offset = t->plt_init;
  // Clears everything from the size field to the end of the record. A field placed before size is
  // not covered and needs its own line here.
  std::memset(reinterpret_cast<char *>(h) + offsetof(vek_elf_link_sym, size), 0,
              sizeof(vek_elf_link_sym) - offsetof(vek_elf_link_sym, size));
  // Stays set until an ELF object or a script assignment claims the symbol. While it is set, the
  // dynamic list may still be matched against the name.
  h->from_non_elf = 1;
  return entry;
}

bool _vek_elf_init_link_table(vek_elf_link_table *table, vek *output,
                              vek_strhash_entry *(*new_entry)(vek_strhash_entry *, vek_strhash *, const char *),
                              uint32_t entry_size) {
  const elf_backend_record *be = elf_backend_of(output);
  // A back end that counts GOT and PLT references starts at 0; the others start at all ones, the
  // same value as the offset fields below.
  uint64_t init = elf_backend_flag(be, ELF_BF_CAN_REFCOUNT_GOT) ? 0 : ~(uint64_t)0;
  table->got_init = init;
  table->plt_init = init;
  table->got_offset_init = ~(uint64_t)0;
  table->plt_offset_init = ~(uint64_t)0;
  // Index 0 of .dynsym is the reserved null symbol, so the first real one gets 1.
  table->dynsym_count = 1;
  bool ok = _vek_link_table_setup(&table->base, output, new_entry, entry_size);
  table->base.kind = VEK_ELF_LINK_TABLE_KIND;
  table->target_id = be->extension_id;
  // The ELF hook frees the ELF parts and then calls the generic release itself.
  table->base.release_hook = _vek_elf_destroy_link_table;
  table->target_os = be->os_kind;
  return ok;
}

vek_link_table *_vek_elf_new_link_table(vek *output) {
  // The table must start zeroed: setup does not write fields such as the string pool and the
  // local-symbol list, and later code takes null there as "not made yet".
  auto *table = static_cast<vek_elf_link_table *>(vek_heap_alloc_zeroed(sizeof(vek_elf_link_table)));
  if (!table) return nullptr;
  if (!_vek_elf_init_link_table(table, output, _vek_elf_new_link_sym, sizeof(vek_elf_link_sym))) {
    // A setup that failed late may already have attached the table to the output. It is detached
    // before the free so that no dangling pointer stays behind.
    if (output->link_ref == table) {
      output->link_ref = nullptr;
      output->is_linker_output = 0;
    }
    std::free(table);
    return nullptr;
  }
  return &table->base;
}

// Frees the heap blocks that the ELF part owns, clearing pointers on the way, and leaves the table
// itself to the generic release.
void _vek_elf_destroy_link_table(vek *output) {
  auto *table = static_cast<vek_elf_link_table *>(output->link_ref);
  if (table) {
    if (table->dynstr) _vek_elf_strtab_destroy(table->dynstr);
    table->dynstr = nullptr;
    // The merge groups live in the inputs' pools; their tables and offset
    // maps, the stabs strings and an encoder a failed link left behind are
    // heap blocks.
    _vek_merge_info_free(table->merge_info);
    table->merge_info = nullptr;
    // The stabs state is taken out as a record, released, and written back, so that the table does
    // not keep the old pointers.
    vek_stab_link_info stabs = _vek_elf_stab_info(table);
    _vek_stabs_info_free(&stabs);
    _vek_elf_put_stab_info(table, stabs);
    auto *encoder = static_cast<sframe_encoder_state *>(table->sframe_state.encoder);
    sframe_encoder_destroy(&encoder);
    table->sframe_state.encoder = nullptr;
    if (table->sec_dynamic) {
      // Only the contents are a heap block to free here; the section record is left alone.
      std::free(table->sec_dynamic->contents);
      table->sec_dynamic->contents = nullptr;
    }
    _vek_elf_eh_frame_hdr_state_release(&table->eh_frame_hdr_state);
    if (table->first_def_hash) {
      // Two steps: first what the hash holds, then the block of the hash itself.
      vek_hash_dispose(table->first_def_hash);
      std::free(table->first_def_hash);
      table->first_def_hash = nullptr;
    }
  }
  // Has to come last, since all the code above reads the table through the output. It also runs
  // when there is no table.
  _vek_generic_link_table_release(output);
}

vek_strhash_entry *_vek_elf_first_def_entry_new(vek_strhash_entry *entry, vek_strhash *hash, const char *name) {
  if (!entry) {
    entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(hash, sizeof(elf_first_def_entry)));
    if (!entry) return nullptr;
  }
  entry = vek_hash_new_entry(entry, hash, name);
  // A null file marks a name for which no definition has been noted;
  // _vek_elf_note_first_definition relies on it.
  if (entry) reinterpret_cast<elf_first_def_entry *>(entry)->file = nullptr;
  return entry;
}

// Does nothing unless the link keeps a first-definition hash. The first file to report a name
// keeps it: if a.o and then b.o define foo, the entry stays with a.o.
void _vek_elf_note_first_definition(vek *file, vek_link_params *info, const char *name, bool copy) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t || !t->first_def_hash) return;
  auto *e = reinterpret_cast<elf_first_def_entry *>(vek_hash_find(t->first_def_hash, name, true, copy));
  if (!e) {
    info->callbacks->emit_error("%F%P: %pB: failed to add %s to first hash\n", file, name);
    return;
  }
  if (!e->file) e->file = file;
}

// Indirect and warning entries are followed first. A missing entry and any negative index both
// come back as -1.
long _vek_elf_link_entry_output_index(vek_elf_link_sym *entry) {
  vek_elf_link_sym *h = vek_elf_follow(entry);
  return h && h->symtab_index >= 0 ? (long)h->symtab_index : -1;
}

void _vek_elf_link_entry_mark_regular(vek_link_sym *entry) {
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  h->def_by_object = 1;
  h->from_non_elf = 0;
}

// ---------------------------------------------------------------------------
// Dynamic symbols

namespace {

bool elf_output_executable(const vek_link_params *info) {
  return info->output_kind == VEK_LINK_OUTPUT_EXEC || info->output_kind == VEK_LINK_OUTPUT_PIE;
}

// A unique global is never bound inside the output, whatever the options say. With a dynamic list,
// the symbols that were not asked for are the ones that bind inside.
bool elf_symbolic_binding(const vek_link_params *info, const vek_elf_link_sym *h) {
  if (h->unique_global) return false;
  return info->symbolic_binding || h->start_stop || (info->has_dynamic_list && !h->dynamic_by_request);
}

// A strong definition that no shared library claims counts as the output's own even without
// def_by_object. A weak one needs the flag.
bool elf_regular_or_common_definition(const vek_elf_link_sym *h) {
  if (h->def_by_object) return true;
  return h->base.kind == VEK_LS_DEFINED && !h->def_by_shared;
}

// The back end's hook, if present, decides alone; the two standard function types are only the
// default.
bool elf_type_is_code(vek_link_params *info, unsigned type) {
  const elf_backend_record *be = info->output ? elf_backend_of(info->output) : nullptr;
  if (be && be->function_type_hook) return be->function_type_hook(type);
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

// Creates the string pool at first use and returns null if that fails. Until then the pool is
// null, a state that the as-needed rollback restores.
elf_strtab_pool *elf_dynstr(vek_elf_link_table *t) {
  if (!t->dynstr) t->dynstr = _vek_elf_strtab_create();
  return t->dynstr;
}

}  // namespace

// True means "no error", not "entered": several paths return it without giving an index. A caller
// that needs the index must look at dynsym_index again.
bool vek_elf_link_enter_dynamic_symbol(vek_link_params *info, vek_elf_link_sym *h) {
  if (h->dynsym_index != -1) return true;
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return true;
  uint8_t kind = h->base.kind;
  // A definition that lives in a plugin's object gets no dynamic entry.
  if ((kind == VEK_LS_DEFINED || kind == VEK_LS_DEF_WEAK) && h->base.u2.section &&
      h->base.u2.section->owner && (h->base.u2.section->owner->file_flags & VEK_FILE_PLUGIN_OBJECT))
    return true;
  uint32_t vis = vek_elf_visibility(h);
  // A hidden or internal definition is made local instead of entered. An undefined reference of
  // that visibility still goes in.
  if ((vis == STV_INTERNAL || vis == STV_HIDDEN) && kind != VEK_LS_UNDEFINED && kind != VEK_LS_UNDEF_WEAK) {
    h->made_local = 1;
    return true;
  }
  // This number is provisional; _vek_elf_renumber_dynsyms assigns the final order.
  h->dynsym_index = (int64_t)t->dynsym_count++;
  elf_strtab_pool *pool = elf_dynstr(t);
  if (!pool) return false;
  const char *name = h->base.root.string;
  // The name is cut at the first '@', so foo@V1 and foo@@V1 both store foo.
  const char *at = std::strchr(name, '@');
  uintptr_t index;
  if (at) {
    size_t len = (size_t)(at - name);
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (!copy) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    std::memcpy(copy, name, len);
    copy[len] = 0;
    // The pool must keep its own copy here, because the temporary is freed on the next line; the
    // other branch passes the entry's own name.
    index = _vek_elf_strtab_insert(pool, copy, true);
    std::free(copy);
  } else {
    index = _vek_elf_strtab_insert(pool, name, false);
  }
  if (index == ELF_STRTAB_NO_INDEX) return false;
  h->dynstr_offset = index;
  return true;
}

// Marks a symbol that the dynamic-data option or the dynamic list asks for. Relocatable output has
// no dynamic symbols, so it is left out.
void vek_elf_mark_dynamic_by_request(vek_link_params *info, vek_elf_link_sym *h, const elf_sym_rec *sym) {
  if (h->dynamic_by_request || info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) return;
  bool data = false;
  if (info->dynamic_data) {
    // The type may come from the symbol being read or from the entry; either one saying object or
    // common is enough.
    unsigned type = sym ? elf_st_type(sym->st_info) : h->elf_type;
    data = h->elf_type == STT_OBJECT || h->elf_type == STT_COMMON || type == STT_OBJECT || type == STT_COMMON;
  }
  // The list is consulted only while from_non_elf is set, so callers must come here before they
  // clear that flag.
  bool listed = info->dynamic_list && h->from_non_elf && info->dynamic_list->match &&
                info->dynamic_list->match(info->dynamic_list->head, h->base.root.string);
  if (data || listed) {
    h->dynamic_by_request = 1;
    h->base.plain_ref_dynamic = 1;
  }
}

// Tells whether references must go through the dynamic linker. An executable's use of a function
// from a shared library gives true; a function that the executable defines itself gives false,
// even when exported.
bool _vek_elf_symbol_is_dynamic(vek_elf_link_sym *h, vek_link_params *info, bool protected_functions_not_local) {
  h = vek_elf_follow(h);
  if (!h) return false;
  if (h->dynsym_index == -1 || h->made_local) return false;
  // Only a first answer: it counts just for symbols defined in the output, as the test near the
  // end shows.
  bool local = elf_output_executable(info) || elf_symbolic_binding(info, h);
  switch (vek_elf_visibility(h)) {
    // 1 and 2 are internal and hidden visibility, 3 is protected.
    case 1:
    case 2:
      return false;
    case 3:
      if (!vek_elf_table_of(info)) return false;
      // Protected symbols bind inside, except functions when the caller asks for that, as function
      // addresses may have to compare equal across modules.
      if (!(protected_functions_not_local && elf_type_is_code(info, h->elf_type))) local = true;
      break;
    default:
      break;
  }
  // A symbol that the output does not define is dynamic whatever LOCAL says.
  if (!elf_regular_or_common_definition(h)) return true;
  return !local;
}

bool _vek_elf_symbol_resolves_locally(vek_elf_link_sym *h, vek_link_params *info, bool local_protected) {
  // No entry stands for a local symbol of an input, which can only bind inside.
  if (!h) return true;
  uint32_t vis = vek_elf_visibility(h);
  if (vis == STV_INTERNAL || vis == STV_HIDDEN || h->made_local) return true;
  // This must precede the next test: a symbol without a definition here is not local merely
  // because it lacks a dynamic index.
  if (!elf_regular_or_common_definition(h)) return false;
  // Without a .dynsym entry no other module can see the definition, let alone replace it.
  if (h->dynsym_index == -1) return true;
  if (elf_output_executable(info) || elf_symbolic_binding(info, h)) return true;
  // In a shared library a default-visibility symbol can be overridden at run time. Past this line
  // only protected symbols remain.
  if (vis == STV_DEFAULT) return false;
  if (!vek_elf_table_of(info)) return true;
  if (info->indirect_extern_access > 0) return true;
  if (!elf_type_is_code(info, h->elf_type)) {
    // Zero says that protected data is never reached directly from outside; a negative value
    // leaves the choice to the back end's flag. With a positive value the answer falls through to
    // the caller's.
    if (info->extern_protected_data == 0) return true;
    const elf_backend_record *be = info->output ? elf_backend_of(info->output) : nullptr;
    if (info->extern_protected_data < 0 && be && !elf_backend_flag(be, ELF_BF_PROTECTED_DATA_EXTERNAL)) return true;
  }
  // Left over are protected functions and protected data that other modules may access directly;
  // the caller's argument settles both.
  return local_protected;
}

// Gives an undefined weak symbol in a PIE a dynamic entry, so that the dynamic linker can still
// find a definition at run time. All other cases succeed without a change.
bool _vek_elf_pie_undef_weak_dynamic(vek_link_params *info, vek_elf_link_sym *h) {
  if (info->output_kind == VEK_LINK_OUTPUT_PIE && h->base.kind == VEK_LS_UNDEF_WEAK && h->dynsym_index == -1)
    return vek_elf_link_enter_dynamic_symbol(info, h);
  return true;
}

// Returns -1 for a symbol that was never recorded and also for one recorded but not yet numbered.
int64_t _vek_elf_local_dynsym_index(vek_link_params *info, vek *input, uint64_t index) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return -1;
  for (elf_local_dynsym *l = t->local_dynsyms; l; l = l->next)
    if (l->input == input && l->input_index == index) return l->dynsym_index;
  return -1;
}

namespace {
struct renumber_state {
  // The last index handed out, so it is raised before each use.
  uint64_t count;
  bool local_pass;
};
bool renumber_entry(vek_link_sym *e, void *data) {
  auto *st = static_cast<renumber_state *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(e);
  // Entries without an index stay out. Each of the two walks takes only its own kind, so every
  // entry is numbered once.
  if (h->dynsym_index != -1 && (h->made_local != 0) == st->local_pass) h->dynsym_index = (int64_t)++st->count;
  return true;
}
}  // namespace

// ELF wants local symbols before global ones, so the order is section symbols, globals made local,
// recorded input locals, then the other globals. With 2, 1, 1 and 3 of these, the indexes are 1-2,
// 3, 4 and 5-7, local_dynsym_count is 4 and the result is 8, which counts the null symbol.
uint64_t _vek_elf_renumber_dynsyms(vek *output, vek_link_params *info, uint64_t *section_symbol_count) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return 0;
  uint64_t count = 0;
  bool pic = info->output_kind == VEK_LINK_OUTPUT_PIE || info->output_kind == VEK_LINK_OUTPUT_SHARED;
  const elf_backend_record *be = elf_backend_of(output);
  for (vek_section_record *s = output->first_section; s; s = s->next) {
    // Section symbols are needed only where the output can move and has dynamic relocations;
    // excluded and unallocated sections get none.
    bool gets = (pic || t->relocatable_executable) && (s->flags & VEK_SECF_ALLOC) && !(s->flags & VEK_SECF_EXCLUDE) &&
                t->has_dynamic_relocs && !(be->omit_section_dynsym_hook && be->omit_section_dynsym_hook(output, info, s));
    vek_elf_section_rec *es = elf_section_data(s);
    // With a null count pointer the sections are still counted, but their stored indexes are left
    // as they were.
    if (section_symbol_count && es) es->dynsym_index = gets ? (int32_t)(count + 1) : 0;
    if (gets) ++count;
  }
  if (section_symbol_count) *section_symbol_count = count;
  renumber_state st{count, true};
  vek_link_table_walk(&t->base, renumber_entry, &st);
  count = st.count;
  for (elf_local_dynsym *l = t->local_dynsyms; l; l = l->next) l->dynsym_index = (int64_t)++count;
  t->local_dynsym_count = count;
  st = {count, false};
  vek_link_table_walk(&t->base, renumber_entry, &st);
  // One more than the last index, because of the null symbol at 0.
  t->dynsym_count = st.count + 1;
  return t->dynsym_count;
}

// A link without a notice callback counts as success. ACTION travels in the callback's value
// argument.
bool _vek_elf_report_as_needed_action(vek *file, vek_link_params *info, int action) {
  const vek_link_callbacks *cb = info->callbacks;
  if (!cb || !cb->on_notice) return true;
  return cb->on_notice(info, nullptr, nullptr, file, nullptr, (uint64_t)action, 0);
}

vek_section_record *_vek_elf_link_eh_frame_hdr_section(vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  return t ? t->eh_frame_hdr_state.hdr_section : nullptr;
}

// ---------------------------------------------------------------------------
// Local symbols in .dynsym, script assignments and exports

int vek_elf_link_record_local_dynsym(vek_link_params *info, vek *input, uint64_t index) {
  // Results: 0 is a failure, 1 means recorded now or earlier, 2 means that the symbol's section
  // does not reach the output and nothing was recorded.
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t || !input) return 0;
  for (elf_local_dynsym *l = t->local_dynsyms; l; l = l->next)
    if (l->input == input && l->input_index == index) return 1;
  auto *rec = static_cast<elf_local_dynsym *>(vek_pool_alloc_zeroed(input, sizeof(elf_local_dynsym)));
  if (!rec) return 0;
  vek_elf_file_data *d = elf_data(input);
  // Room for one extended section index, as a single symbol is read.
  unsigned char shndx_ext[4];
  if (!d || !vek_elf_get_elf_syms(input, &d->symtab_header, 1, index, &rec->symbol, nullptr, shndx_ext)) {
    vek_pool_release(input, rec);
    return 0;
  }
  uint32_t shndx = rec->symbol.st_shndx;
  // Undefined symbols and those with reserved indexes, such as absolute ones, have no section to
  // check and are recorded as they are.
  if (shndx != SHN_UNDEF && shndx < SHN_LORESERVE) {
    vek_section_record *s = vek_elf_section_of_index(input, shndx);
    if (!s || (s->out_section && vek_is_absolute_section(s->out_section))) {
      vek_pool_release(input, rec);
      return 2;
    }
  }
  // From here the record stays in the pool on failure: reading the names
  // may have put the string table into the pool after it, and releasing
  // the record would release that too.
  const char *name = vek_elf_string_from_section(input, d->symtab_header.sh_link, (uint32_t)rec->symbol.st_name);
  elf_strtab_pool *pool = elf_dynstr(t);
  if (!name || !pool) return 0;
  uintptr_t offset = _vek_elf_strtab_insert(pool, name, false);
  if (offset == ELF_STRTAB_NO_INDEX) return 0;
  // From here st_name refers to the link's dynamic string pool, no longer to the input's string
  // table.
  rec->symbol.st_name = (uint32_t)offset;
  rec->input = input;
  rec->input_index = index;
  // The real index comes from the renumbering; only the total is raised here.
  rec->dynsym_index = -1;
  rec->next = t->local_dynsyms;
  t->local_dynsyms = rec;
  ++t->dynsym_count;
  // The binding is forced to local and the type kept: a global function's 0x12 becomes 0x02.
  rec->symbol.st_info = elf_st_info(STB_LOCAL, elf_st_type(rec->symbol.st_info));
  return 1;
}

namespace {

bool elf_entry_defined_or_referenced_by_shared(const vek_elf_link_sym *h) {
  return h->def_by_shared || h->ref_by_shared;
}

}  // namespace

bool vek_elf_note_script_assignment(vek *output, vek_link_params *info, const char *name, bool provide,
                                    bool hidden) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return true;
  // The name is created only for a plain assignment. A PROVIDE of a name that nobody mentioned
  // finds nothing and returns true; for a plain assignment a null is a failure.
  auto *h = reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(&t->base, name, !provide, true, false));
  if (!h) return provide;

  if (h->base.kind == VEK_LS_WARNING) h = reinterpret_cast<vek_elf_link_sym *>(h->base.u2.target);

  if (h->version_state == ELF_VERSION_UNKNOWN) {
    // name@V is a hidden version; name@@V (and a leading '@') the default.
    const char *at = std::strrchr(h->base.root.string, '@');
    // The search from the right lands on the second '@' of name@@V, so the character before it
    // tells the two forms apart.
    bool hidden_version = at && at != h->base.root.string && at[-1] != '@';
    if (at) h->version_state = hidden_version ? ELF_VERSION_HIDDEN : ELF_VERSION_DEFAULT;
  }

  if (h->from_non_elf) {
    // Must run before the flag is cleared on the next line, or the dynamic list would no longer be
    // matched.
    vek_elf_mark_dynamic_by_request(info, h, nullptr);
    h->from_non_elf = 0;
  }

  switch (h->base.kind) {
    case VEK_LS_DEFINED:
    case VEK_LS_DEF_WEAK:
    case VEK_LS_COMMON:
    case VEK_LS_NEW:
      break;
    case VEK_LS_UNDEFINED:
    case VEK_LS_UNDEF_WEAK: {
      // The last entry of the undefined list has no next pointer, so it is recognised by the tail.
      // The list is tidied after the kind changes, as this entry no longer belongs there.
      bool listed = h->base.undefined_next || t->base.undefined_tail == &h->base;
      h->base.kind = VEK_LS_NEW;
      if (listed) vek_link_tidy_undefined_list(&t->base);
      break;
    }
    case VEK_LS_INDIRECT: {
      // Reverses the link: the chain's end is found first, then H becomes the real symbol and END
      // points to it. Changing H's kind before the loop would stop it at once.
      vek_elf_link_sym *end = h;
      while (end->base.kind == VEK_LS_INDIRECT || end->base.kind == VEK_LS_WARNING)
        end = reinterpret_cast<vek_elf_link_sym *>(end->base.u2.target);
      h->base.kind = VEK_LS_UNDEFINED;
      end->base.kind = VEK_LS_INDIRECT;
      end->base.u2.target = &h->base;
      _vek_elf_copy_indirect_through_backend(info, h, end);
      break;
    }
    default:
      VEK_ASSERT(false);
      return false;
  }

  // A provided symbol that only a shared library defines goes back to undefined, so the script's
  // definition can take its place. This line and the next must come before def_by_object is set,
  // because both test it.
  if (provide && h->def_by_shared && !h->def_by_object) h->base.kind = VEK_LS_UNDEFINED;
  if (h->def_by_shared && !h->def_by_object) h->version.definition = nullptr;
  // Keeps section garbage collection from treating the symbol as unused.
  h->gc_marked = 1;
  h->def_by_object = 1;

  if (hidden) {
    // Internal visibility is stricter than hidden and stays. Otherwise only the low two bits
    // change: 0x63 becomes 0x62.
    if (vek_elf_visibility(h) != 1) h->other = (unsigned char)((h->other & ~3u) | 2);
    _vek_elf_hide_through_backend(info, h, true);
  }

  bool relocatable = info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE;
  uint32_t vis = vek_elf_visibility(h);
  // A symbol that already had an index keeps it, but is numbered among the locals from now on.
  if (!relocatable && h->dynsym_index != -1 && (vis == STV_INTERNAL || vis == STV_HIDDEN)) h->made_local = 1;

  // The symbol has to be dynamic when a shared library defines or refers to it, or when the output
  // is itself a shared library.
  bool wanted = elf_entry_defined_or_referenced_by_shared(h) || (!relocatable && info->output_kind == VEK_LINK_OUTPUT_SHARED);
  if (wanted && !h->made_local && h->dynsym_index == -1) {
    if (!vek_elf_link_enter_dynamic_symbol(info, h)) return false;
    if (h->is_weak_alias) {
      // Follows the alias ring to its strong member, which goes into .dynsym along with the weak
      // one. Coming back to H ends the walk if there is none.
      vek_elf_link_sym *def = h->alias.alias;
      while (def && def != h && def->is_weak_alias) def = def->alias.alias;
      if (def && !def->is_weak_alias && def->dynsym_index == -1 && !vek_elf_link_enter_dynamic_symbol(info, def))
        return false;
    }
  }
  (void)output;
  return true;
}

// Called for each entry of a table walk. Without the export-all option only symbols marked by
// request are exported.
bool _vek_elf_make_exported(vek_link_sym *entry, void *data) {
  auto *st = static_cast<vek_elf_export_state *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  if (h->base.kind == VEK_LS_INDIRECT) return true;
  if (!st->info->export_all_dynamic && !h->dynamic_by_request) return true;
  // The symbol must be defined or used by a regular object and must not be hidden by the version
  // script.
  if (h->dynsym_index == -1 && (h->def_by_object || h->ref_by_object) &&
      !(st->info->version_script && vek_version_hides_symbol(st->info->version_script, h->base.root.string))) {
    if (!vek_elf_link_enter_dynamic_symbol(st->info, h)) {
      // The failure is kept in the state as well as returned, so it can still be seen after the
      // walk.
      st->failed = true;
      return false;
    }
  }
  return true;
}

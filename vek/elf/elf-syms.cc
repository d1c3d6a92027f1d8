// ELF symbol and relocation tables: reading SHT_SYMTAB/SHT_DYNSYM entries
// into library symbols and SHT_REL/SHT_RELA entries into library
// relocations, and the target-vector slots that size and hand them out.
//
// Traps (ELF gABI): symbol 0 is the null symbol and is never handed out;
// st_shndx may be SHN_XINDEX with the true index in SHT_SYMTAB_SHNDX; a
// relocation's symbol index counts the null symbol, so index i is entry
// i - 1 of the handed-out array; every count here comes from the file and is
// checked against the file's size before anything is allocated. Both ELF
// classes share this code; their differences are the record sizes and the
// r_info packing of `elf_class_ops`.
#include <cstdlib>
#include <cstring>

#include "util/reader.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

bool elf_syms_is64(const elf_class_ops *cls) { return cls->address_bits == 64; }

// A temporary view of SIZE bytes at OFFSET, refusing sizes that the file
// cannot hold before anything is allocated. The tables are only read, so the
// view is taken from the file's one read-only mapping where there is one;
// otherwise the bytes are mapped or read for the caller, who releases them.
void *elf_syms_view(vek *f, uint64_t offset, uint64_t size, void **map_addr, size_t *map_len) {
  *map_addr = nullptr;
  *map_len = 0;
  // A limit of zero means no bound is known and the test is skipped; the other readers below treat
  // zero the same way.
  uint64_t limit = vek_size_limit(f);
  if (limit != 0 && size > limit) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return nullptr;
  }
  if (const unsigned char *view = _vek_read_only_view(f, offset, size))
    return const_cast<unsigned char *>(view);
  // vek_io_seek takes a signed offset, so an offset above INT64_MAX would turn negative in the
  // cast and has to be turned away first.
  if (offset > (uint64_t)INT64_MAX || vek_io_seek(f, (int64_t)offset, SEEK_SET) != 0) return nullptr;
  // map_addr and map_len tell the caller how to release the bytes. They stay null and zero for a
  // view of the shared mapping, and the callers test that to choose between _vek_release_view and
  // _vek_munmap_temporary.
  return _vek_map_or_read_temporary(f, size, map_addr, map_len);
}

// Answers true when the product fits, the reverse of the builtin, so callers read it as success
// and must not use out after a false.
bool elf_syms_mul(uint64_t a, uint64_t b, uint64_t *out) { return !__builtin_mul_overflow(a, b, out); }

// The "COMMON" section of a plugin object's common symbols.
vek_section_record *elf_syms_plugin_common(vek *f) {
  // Looking the section up first lets the common symbols of one file share a single section; it is
  // made when the first of them is met. A null from here makes the whole symbol load fail.
  vek_section_record *s = vek_lookup_section(f, "COMMON");
  if (s) return s;
  return vek_section_make_flagged(f, "COMMON", VEK_SECF_ALLOC | VEK_SECF_COMMON | VEK_SECF_EXCLUDE | VEK_SECF_KEEP);
}

// Binding and type are mapped separately and their flags joined. A defined STB_GLOBAL STT_FUNC
// symbol gets GLOBAL and FUNCTION, while the same symbol with SHN_UNDEF gets FUNCTION alone.
// Bindings and types without a case add no flag.
uint32_t elf_syms_flags_of(const elf_sym_rec *isym) {
  uint32_t flags = 0;
  switch (elf_st_bind(isym->st_info)) {
    case STB_LOCAL:
      flags |= VEK_SYM_LOCAL;
      break;
    case STB_GLOBAL:
      // Undefined and common symbols are told apart by their section, so they get no GLOBAL flag.
      // Weak symbols differ: they keep WEAK even when undefined.
      if (isym->st_shndx != SHN_UNDEF && isym->st_shndx != SHN_INTERNAL_COMMON) flags |= VEK_SYM_GLOBAL;
      break;
    case STB_WEAK:
      flags |= VEK_SYM_WEAK;
      break;
    case STB_GNU_UNIQUE:
      flags |= VEK_SYM_UNIQUE;
      break;
    default:
      break;
  }
  switch (elf_st_type(isym->st_info)) {
    case STT_OBJECT:
      flags |= VEK_SYM_OBJECT;
      break;
    case STT_FUNC:
      flags |= VEK_SYM_FUNCTION;
      break;
    case STT_SECTION:
      flags |= VEK_SYM_SECTION | VEK_SYM_DEBUGGING | VEK_SYM_SECTION_USED;
      break;
    case STT_FILE:
      flags |= VEK_SYM_FILE | VEK_SYM_DEBUGGING;
      break;
    case STT_COMMON:
      flags |= VEK_SYM_OBJECT | VEK_SYM_ELF_COMMON;
      break;
    case STT_TLS:
      flags |= VEK_SYM_THREAD_LOCAL;
      break;
    case STT_RELC:
      flags |= VEK_SYM_RELC;
      break;
    case STT_SRELC:
      flags |= VEK_SYM_SRELC;
      break;
    case STT_GNU_IFUNC:
      flags |= VEK_SYM_IFUNC;
      break;
    default:
      break;
  }
  return flags;
}

// An empty table still needs one slot for the terminator, which is why elf_slot_table_size answers
// 8 bytes for a count of zero. A null out asks for the count alone.
int64_t elf_syms_empty(vek_symbol_record **out) {
  if (out) out[0] = nullptr;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Raw symbols

elf_sym_rec *vek_elf_get_elf_syms(vek *f, elf_shdr_rec *hdr, uint64_t count, uint64_t first, elf_sym_rec *internal,
                                  void *external, unsigned char *extension) {
  if (!f->target || f->target->format_family != VEK_FLAVOUR_ELF)
    _vek_internal_abort(__FILE__, __LINE__, "vek_elf_get_elf_syms");
  // A request for no symbols hands back the caller's own pointer. That is null when internal was
  // null, so a null result means failure just for a non-zero count.
  if (count == 0) return internal;
  vek_elf_file_data *d = elf_data(f);
  const elf_class_ops *cls = elf_class_of(f);
  if (d->dt_symbol_count != 0) {
    // The dynamic-tag symbols are converted already, so the result points into the file's own
    // array: internal stays unfilled and the caller must not free the result. The request has to
    // run to the end of the table: with 10 symbols, first 4 and count 6 is accepted, count 5 is
    // refused. The second test catches a sum that wrapped.
    if (count + first == d->dt_symbol_count && first <= count + first) return d->dt_symbols + first;
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }

  const elf_shdr_rec *xhdr = nullptr;
  // An index table belongs to the symbol table its sh_link names. The match compares header
  // addresses, so a copy of the header would not be found here.
  for (elf_shndx_rec *r = d->symtab_shndx_list; r; r = r->next) {
    if (r->header.sh_link < d->section_count && d->section_header_table[r->header.sh_link] == hdr) {
      xhdr = &r->header;
      break;
    }
  }
  // The symtab_header kept in the file data may be a different object from the one in the section
  // header table. For it the first index table in the list is used when the search found none.
  if (!xhdr && hdr == &d->symtab_header && d->symtab_shndx_list) xhdr = &d->symtab_shndx_list->header;

  uint64_t bytes = 0, where = 0;
  // Both products and the sum are checked because first, count and sh_offset can come from the
  // file. With 24-byte entries, first 2048 and a table at offset 4096, reading starts at 2048 * 24
  // + 4096 = 53248.
  if (!elf_syms_mul(count, cls->sizeof_sym, &bytes) || !elf_syms_mul(first, cls->sizeof_sym, &where) ||
      __builtin_add_overflow(where, hdr->sh_offset, &where)) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return nullptr;
  }
  void *sym_map = nullptr, *x_map = nullptr;
  size_t sym_len = 0, x_len = 0;
  const unsigned char *ext = nullptr;
  // A caller's external buffer must hold count * sizeof_sym bytes. It is filled through the file
  // position, so that position moves; without a buffer a view is used and released at the end.
  if (external) {
    uint64_t limit = vek_size_limit(f);
    if ((limit != 0 && bytes > limit) || where > (uint64_t)INT64_MAX || vek_io_seek(f, (int64_t)where, SEEK_SET) != 0 ||
        vek_io_read(external, bytes, f) != (int64_t)bytes)
      return nullptr;
    ext = static_cast<const unsigned char *>(external);
  } else {
    ext = static_cast<const unsigned char *>(elf_syms_view(f, where, bytes, &sym_map, &sym_len));
    if (!ext) return nullptr;
  }

  const unsigned char *xwords = nullptr;
  elf_sym_rec *result = nullptr;
  bool allocated = false;
  // The index table runs parallel to the symbols with one 4-byte word for each, so symbol 2048 has
  // its word at byte 8192. When there is no such table, or it is empty, symbol_in is given a null
  // pointer in place of the word.
  if (xhdr && xhdr->sh_size != 0) {
    uint64_t xbytes = 0, xwhere = 0;
    if (!elf_syms_mul(count, 4, &xbytes) || !elf_syms_mul(first, 4, &xwhere) ||
        __builtin_add_overflow(xwhere, xhdr->sh_offset, &xwhere)) {
      vek_set_error(VEK_ERR_TOO_BIG);
      goto done;
    }
    if (extension) {
      uint64_t limit = vek_size_limit(f);
      if ((limit != 0 && xbytes > limit) || xwhere > (uint64_t)INT64_MAX ||
          vek_io_seek(f, (int64_t)xwhere, SEEK_SET) != 0 || vek_io_read(extension, xbytes, f) != (int64_t)xbytes)
        goto done;
      xwords = extension;
    } else {
      xwords = static_cast<const unsigned char *>(elf_syms_view(f, xwhere, xbytes, &x_map, &x_len));
      if (!xwords) goto done;
    }
  }

  result = internal;
  // Without an internal buffer the result comes from the heap and passes to the caller, who frees
  // it. The allocated flag keeps the failure path below from freeing a buffer that belongs to the
  // caller.
  if (!result) {
    uint64_t isize = 0;
    if (!elf_syms_mul(count, sizeof(elf_sym_rec), &isize)) {
      vek_set_error(VEK_ERR_TOO_BIG);
      goto done;
    }
    result = static_cast<elf_sym_rec *>(vek_heap_alloc(isize));
    if (!result) goto done;
    allocated = true;
  }
  for (uint64_t i = 0; i < count; ++i) {
    // One symbol that cannot be converted fails the whole request. The number reported has first
    // added, so it is the index in the table and not in this block.
    if (!cls->symbol_in(f, ext + i * cls->sizeof_sym, xwords ? xwords + 4 * i : nullptr, &result[i])) {
      _vek_report_error("%pB symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section", f,
                        (unsigned long)(first + i));
      if (allocated) std::free(result);
      result = nullptr;
      break;
    }
  }
// Success and the later failures both end here, and result is still null if a step before the
// conversion failed. The unmap calls run even when no temporary view was made, so they have to
// accept a null address.
done:
  // Tables read from the file's mapping are converted now: their pages need
  // not stay resident.
  if (!external && !sym_map && ext) _vek_release_view(f, ext, bytes);
  if (!x_map && xwords && xwords != extension) _vek_release_view(f, xwords, count * 4);
  _vek_munmap_temporary(sym_map, sym_len);
  _vek_munmap_temporary(x_map, x_len);
  return result;
}

const char *vek_elf_symbol_name_text(vek *f, elf_shdr_rec *hdr, const elf_sym_rec *isym,
                                     vek_section_record *section) {
  vek_elf_file_data *d = elf_data(f);
  uint32_t table = hdr->sh_link;
  uint32_t offset = (uint32_t)isym->st_name;
  // Section symbols usually have no name of their own. Theirs is taken from the section's header,
  // and the offset then counts in the section-name table e_shstrndx instead of the symbol table's
  // linked strings.
  if (isym->st_name == 0) {
    if (elf_st_type(isym->st_info) == STT_SECTION && isym->st_shndx < d->section_count &&
        d->section_header_table[isym->st_shndx]->sh_name != 0) {
      table = d->file_header.e_shstrndx;
      offset = d->section_header_table[isym->st_shndx]->sh_name;
    } else {
      return section ? section->name : "";
    }
  }
  const char *name = vek_elf_string_at(f, table, offset);
  // The marker is recognised by its address, not its text: _vek_elf_print_symbol_entry compares
  // the pointer before it prints "<corrupt>". Returning a copy of the string would break that
  // test.
  if (!name) return vek_corrupt_symbol_name;
  if (*name == 0 && section) return section->name;
  return name;
}

// ---------------------------------------------------------------------------
// Symbol tables

static int64_t elf_load_symbol_table(vek *f, vek_symbol_record **out, bool dynamic) {
  vek_elf_file_data *d = elf_data(f);
  const elf_class_ops *cls = elf_class_of(f);
  const elf_backend_record *be = elf_backend_of(f);
  elf_shdr_rec *hdr = dynamic ? &d->dynsymtab_header : &d->symtab_header;
  elf_shdr_rec *verhdr = nullptr;
  if (dynamic) {
    if (d->versym_section != 0) verhdr = &d->versym_header;
    // Version tables are read when a section or a dynamic tag announces one that is not loaded
    // yet. A repeated load finds the tables present and skips the read.
    bool need = (d->verdef_section != 0 && !d->verdef_table) || (d->verneed_section != 0 && !d->verneed_table) ||
                ((d->dt_verdef || d->dt_verneed) && !d->verdef_table && !d->verneed_table);
    if (need && !_vek_elf_read_version_tables(f, false)) return -1;
  }

  // The dynamic-tag symbols stand for the dynamic table only; the storage
  // bound of the static table is sized from its header, so must the count.
  bool from_dt = dynamic && d->dt_symbol_count != 0;
  // The count includes the null symbol, so a table of 120 bytes with 24-byte entries has count 5
  // and yields 4 symbols.
  uint64_t count = from_dt ? d->dt_symbol_count : hdr->sh_size / cls->sizeof_sym;
  if (count == 0) return elf_syms_empty(out);

  // The file's records are converted a block at a time into one small
  // buffer (the dynamic-tag symbols, converted already, come whole): no
  // array the size of the table is made besides the records handed out.
  constexpr uint64_t k_block = 2048;
  elf_sym_rec *buffer = nullptr;
  uint64_t block_first = 0;
  // A file table of 5000 entries is converted in blocks of 2048, 2048 and 904. Dynamic-tag symbols
  // form one block of the full count, so the refill in the loop is not reached for them, as
  // vek_elf_get_elf_syms may refuse a partial request.
  uint64_t block_count = from_dt || count < k_block ? count : k_block;
  if (!from_dt) {
    buffer = static_cast<elf_sym_rec *>(vek_heap_alloc(block_count * sizeof(elf_sym_rec)));
    if (!buffer) return -1;
  }
  elf_sym_rec *isyms = vek_elf_get_elf_syms(f, hdr, block_count, 0, buffer, nullptr, nullptr);
  // This frees buffer and not isyms, because for dynamic-tag symbols isyms points into an array
  // owned by the file and buffer is null.
  auto release_isyms = [&]() { std::free(buffer); };
  if (!isyms) {
    release_isyms();
    return -1;
  }

  uint64_t rec_bytes = 0;
  if (!elf_syms_mul(count, sizeof(elf_symbol_rec), &rec_bytes)) {
    vek_set_error(VEK_ERR_TOO_BIG);
    release_isyms();
    return -1;
  }
  // Every record is written whole in the loop below (the last, spare one
  // here), so the block is not cleared first: clearing would touch all of
  // it once more.
  auto *recs = static_cast<elf_symbol_rec *>(vek_pool_alloc(f, rec_bytes));
  if (!recs) {
    release_isyms();
    return -1;
  }
  recs[count - 1] = elf_symbol_rec{};
  _vek_advise_filled_block(recs, rec_bytes);

  unsigned char *verbuf = nullptr;
  if (verhdr) {
    // Version entries are 2 bytes, one for each symbol with the null symbol included: 5 symbols
    // need 10 bytes. On a mismatch the table is reported and dropped, and the symbols still load
    // without versions from it.
    if (verhdr->sh_size / 2 != count) {
      _vek_report_error("%pB: version count (%ld) does not match symbol count (%ld)", f, (long)(verhdr->sh_size / 2),
                        (long)count);
      verhdr = nullptr;
    } else if (verhdr->sh_size != 0) {
      uint64_t limit = vek_size_limit(f);
      bool ok = false;
      if (limit != 0 && verhdr->sh_size > limit) {
        vek_set_error(VEK_ERR_TRUNCATED);
      } else if (verhdr->sh_offset <= (uint64_t)INT64_MAX &&
                 vek_io_seek(f, (int64_t)verhdr->sh_offset, SEEK_SET) == 0) {
        // verbuf lives on the heap until the load ends, so each early return in the loop below has
        // to free it along with the symbol buffer.
        verbuf = static_cast<unsigned char *>(vek_heap_alloc(verhdr->sh_size));
        ok = verbuf && vek_io_read(verbuf, verhdr->sh_size, f) == (int64_t)verhdr->sh_size;
      }
      if (!ok) {
        std::free(verbuf);
        release_isyms();
        return -1;
      }
    }
  }

  bool relative = (f->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0;
  // The string table of the names; the first lookup reads it.
  const elf_shdr_rec *names = !from_dt && d->section_header_table && hdr->sh_link < d->section_count
                                  ? d->section_header_table[hdr->sh_link]
                                  : nullptr;
  elf_symbol_rec *rec = recs;
  for (uint64_t i = 1; i < count; ++i, ++rec) {
    // The first block covers indices 0 to 2047, so with a longer table the refill happens at i =
    // 2048. It overwrites the same buffer, and pointers into the previous block lose their
    // contents.
    if (i - block_first >= block_count) {
      block_first = i;
      block_count = count - i < k_block ? count - i : k_block;
      isyms = vek_elf_get_elf_syms(f, hdr, block_count, block_first, buffer, nullptr, nullptr);
      if (!isyms) {
        std::free(verbuf);
        release_isyms();
        return -1;
      }
    }
    const elf_sym_rec *isym = &isyms[i - block_first];
    *rec = elf_symbol_rec{};
    rec->symbol.owner = f;
    // The raw symbol is copied because the next block reuses the buffer. The printer later reads
    // st_size, st_value and st_other from this copy.
    rec->internal = *isym;
    if (from_dt)
      rec->symbol.name = d->dt_strtab + isym->st_name;
    else if (isym->st_name != 0 && names && names->contents && isym->st_name < names->sh_size &&
             names->contents[names->sh_size - 1] == 0)
      // What the checked lookup gives for a name inside a table that is
      // read and ends in its NUL, without its calls.
      rec->symbol.name = reinterpret_cast<const char *>(names->contents) + isym->st_name;
    else
      rec->symbol.name = vek_elf_symbol_name_text(f, hdr, isym, nullptr);
    rec->symbol.value = isym->st_value;
    vek_section_record *sec = nullptr;
    if (isym->st_shndx == SHN_UNDEF) {
      sec = &vek_undefined_section;
    } else if (isym->st_shndx == SHN_INTERNAL_ABS) {
      sec = &vek_absolute_section;
    } else if (isym->st_shndx == SHN_INTERNAL_COMMON) {
      // A common symbol has no address, so its library value carries the size. The original
      // st_value stays in rec->internal, where the printer takes it for the size column of a
      // common symbol.
      rec->symbol.value = isym->st_size;
      if (f->file_flags & VEK_FILE_PLUGIN_OBJECT) {
        sec = elf_syms_plugin_common(f);
        if (!sec) {
          std::free(verbuf);
          release_isyms();
          return -1;
        }
      } else {
        sec = &vek_common_section;
      }
    } else if (from_dt) {
      // Finding no section is an error for a dynamic-tag symbol. For a symbol from a file table,
      // an index without a section falls back to the absolute section instead.
      sec = _vek_elf_section_for_dt_symbol(f, isym);
      if (!sec) {
        std::free(verbuf);
        release_isyms();
        return -1;
      }
    } else {
      sec = vek_elf_section_of_index(f, isym->st_shndx);
      if (!sec) sec = &vek_absolute_section;
    }
    rec->symbol.section = sec;
    // Executables and shared objects store addresses while relocatable objects store section
    // offsets. Subtracting vma brings both to offsets: 0x401020 in a section at 0x401000 becomes
    // 0x20.
    if (relative) rec->symbol.value -= sec->vma;
    rec->symbol.flags = elf_syms_flags_of(isym) | (dynamic ? VEK_SYM_DYNAMIC : 0);
    // The version array has an entry for the null symbol too, so it is indexed by i and not by the
    // record's position: symbol 3 has its version at byte 6.
    if (d->dt_versym)
      rec->version = (uint16_t)f->target->data_load_u16(d->dt_versym + 2 * i);
    else if (verbuf) {
      elf_versym_ext_rec v;
      _vek_elf_versym_to_internal(f, verbuf + 2 * i, &v);
      rec->version = v.vs_vers;
    }
    // The hook runs once name, value, section, flags and version are set, so it may adjust a
    // finished record.
    if (be->symbol_read_hook) be->symbol_read_hook(f, &rec->symbol);
  }
  uint64_t n = count - 1;
  if (be->symtab_read_hook) {
    // The hook sees the records as an array of library symbols.
    auto **list = static_cast<vek_symbol_record **>(vek_heap_alloc((n + 1) * sizeof(void *)));
    if (list) {
      for (uint64_t i = 0; i < n; ++i) list[i] = &recs[i].symbol;
      list[n] = nullptr;
      be->symtab_read_hook(f, list, (uint32_t)n);
      std::free(list);
    }
  }
  // out needs count pointers, the n symbols and the terminator, which is the room
  // elf_slot_table_size grants. A null out loads the records and returns their number.
  if (out) {
    for (uint64_t i = 0; i < n; ++i) out[i] = &recs[i].symbol;
    out[n] = nullptr;
  }
  std::free(verbuf);
  release_isyms();
  return (int64_t)n;
}

int64_t vek_elf64_load_symbol_table(vek *f, vek_symbol_record **out, bool dynamic) {
  return elf_load_symbol_table(f, out, dynamic);
}
int64_t vek_elf32_load_symbol_table(vek *f, vek_symbol_record **out, bool dynamic) {
  return elf_load_symbol_table(f, out, dynamic);
}

// ---------------------------------------------------------------------------
// Relocation tables

static bool elf_read_reloc_section(vek *f, vek_section_record *sec, elf_shdr_rec *hdr, uint64_t count,
                                   vek_reloc *out, vek_symbol_record **symbols, bool dynamic) {
  const elf_class_ops *cls = elf_class_of(f);
  const elf_backend_record *be = elf_backend_of(f);
  void *map_addr = nullptr;
  size_t map_len = 0;
  auto *data = static_cast<const unsigned char *>(elf_syms_view(f, hdr->sh_offset, hdr->sh_size, &map_addr, &map_len));
  // A null view is accepted for an empty table alone, where count is zero and the loop reads
  // nothing.
  if (!data && hdr->sh_size != 0) return false;
  uint64_t entsize = hdr->sh_entsize;
  VEK_ASSERT(entsize == cls->rela_size || entsize == cls->rel_size);
  // The entry size decides the format, not the section type, which lets a dynamic section pass its
  // own header for either kind. A size other than the RELA one is decoded as REL.
  bool is_rela = entsize == cls->rela_size;
  // These counts are stored when the symbols are collected, so that must happen before relocations
  // are read. While the count is still zero, a non-zero symbol index is treated as invalid.
  uint64_t symcount = dynamic ? f->dyn_symbol_count : f->symbol_count;
  bool relative = !dynamic && (f->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0;
  // A backend may supply one lookup for both formats, so the other one stands in when the matching
  // one is absent. With neither, the loop does not run and the read fails.
  bool (*howto)(vek *, vek_reloc *, elf_rela_rec *) =
      is_rela ? (be->rela_to_howto ? be->rela_to_howto : be->rel_to_howto)
              : (be->rel_to_howto ? be->rel_to_howto : be->rela_to_howto);
  uint64_t need = is_rela ? cls->rela_size : cls->rel_size;
  bool ok = howto != nullptr;
  for (uint64_t i = 0; ok && i < count; ++i) {
    // An entry size that is neither record size still steps by the size
    // the header gives; the last entry must hold a whole record.
    if (!vek_fits(i * entsize, need, hdr->sh_size)) {
      vek_set_error(VEK_ERR_TRUNCATED);
      ok = false;
      break;
    }
    elf_rela_rec r{};
    if (is_rela) {
      cls->rela_in(f, data + i * entsize, &r);
    } else {
      cls->rel_in(f, data + i * entsize, &r);
      r.r_addend = 0;
    }
    vek_reloc *rel = &out[i];
    // In executables and shared objects r_offset is an address, so static relocations lose the
    // section's vma: 0x1010 in a section at 0x1000 becomes 0x10. Dynamic relocations keep the
    // address as stored.
    rel->address = relative ? r.r_offset - sec->vma : r.r_offset;
    uint64_t index = elf_syms_is64(cls) ? vek_elf64_r_info_symbol(r.r_info) : vek_elf32_r_info_symbol(r.r_info);
    if (index == 0) {
      rel->symbol_slot = &vek_absolute_section.symbol;
    } else if (index > symcount || !symbols) {
      // A bad index is reported and the error set, but reading goes on: the entry is pointed at
      // the absolute section's symbol so that symbol_slot is usable.
      _vek_report_error("%pB(%pA): relocation %d has invalid symbol index %ld", f, sec, (int)i, (long)index);
      vek_set_error(VEK_ERR_BAD_VALUE);
      rel->symbol_slot = &vek_absolute_section.symbol;
    } else {
      // The slot's address is stored, not the symbol, so the caller's array must stay in place as
      // long as the relocations are used.
      rel->symbol_slot = symbols + index - 1;
    }
    rel->addend = (uint64_t)r.r_addend;
    // howto is cleared first so that a lookup which answers true without setting it is still
    // caught as a failure below.
    rel->howto = nullptr;
    if (!howto(f, rel, &r) || !rel->howto) ok = false;
  }
  if (!map_addr && data) _vek_release_view(f, data, hdr->sh_size);
  _vek_munmap_temporary(map_addr, map_len);
  return ok;
}

bool vek_elf64_read_reloc_section(vek *f, vek_section_record *sec, elf_shdr_rec *hdr, uint64_t count,
                                  vek_reloc *out, vek_symbol_record **symbols, bool dynamic) {
  return elf_read_reloc_section(f, sec, hdr, count, out, symbols, dynamic);
}
bool vek_elf32_read_reloc_section(vek *f, vek_section_record *sec, elf_shdr_rec *hdr, uint64_t count,
                                  vek_reloc *out, vek_symbol_record **symbols, bool dynamic) {
  return elf_read_reloc_section(f, sec, hdr, count, out, symbols, dynamic);
}

// An absent header or a zero entry size counts as no entries, which also avoids dividing by zero.
static uint64_t elf_syms_entries(const elf_shdr_rec *h) {
  return h && h->sh_entsize != 0 ? h->sh_size / h->sh_entsize : 0;
}

static bool elf_load_reloc_table(vek *f, vek_section_record *sec, vek_symbol_record **symbols, bool dynamic) {
  // Relocations are read once for a section. A later call keeps the first result, whose symbol
  // slots point into the array passed then, whatever symbols array comes now.
  if (sec->in_relocs) return true;
  vek_elf_section_rec *es = elf_section_data(sec);
  const elf_backend_record *be = elf_backend_of(f);
  if (!es) return true;
  elf_shdr_rec *rel_hdr = nullptr, *rela_hdr = nullptr;
  uint64_t nrel = 0, nrela = 0;
  if (!dynamic) {
    if (!(sec->flags & VEK_SECF_RELOC) || sec->reloc_total == 0) return true;
    rel_hdr = es->rel.header;
    rela_hdr = es->rela.header;
    nrel = elf_syms_entries(rel_hdr);
    nrela = elf_syms_entries(rela_hdr);
    // The total recorded for the section must match what the headers hold, since callers size and
    // fill their arrays by reloc_total.
    if (sec->reloc_total != nrel + nrela) return false;
    VEK_ASSERT((rel_hdr && sec->reloc_file_offset == rel_hdr->sh_offset) ||
               (rela_hdr && sec->reloc_file_offset == rela_hdr->sh_offset));
  } else {
    if (sec->size == 0) return true;
    // A dynamic relocation section is itself the table, so its own header is used. It sits in
    // rel_hdr even when it is RELA; the reader tells the two apart by entry size.
    rel_hdr = &es->own_header;
    nrel = elf_syms_entries(rel_hdr);
  }
  // The entries must be in the file before their records are made.
  uint64_t limit = vek_size_limit(f);
  uint64_t bytes = (rel_hdr ? rel_hdr->sh_size : 0), more = (rela_hdr ? rela_hdr->sh_size : 0);
  if (limit != 0 && (__builtin_add_overflow(bytes, more, &bytes) || bytes > limit)) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  uint64_t total = nrel + nrela, size = 0;
  if (!elf_syms_mul(total, sizeof(vek_reloc), &size)) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return false;
  }
  // elf_read_reloc_section sets every field of every record it hands out.
  auto *relocs = static_cast<vek_reloc *>(vek_pool_alloc(f, size ? size : 1));
  if (!relocs) return false;
  _vek_advise_filled_block(relocs, size);
  // Both tables share one array, REL entries first: with 2 REL and 3 RELA entries the latter fill
  // places 2 to 4.
  if (nrel && !elf_read_reloc_section(f, sec, rel_hdr, nrel, relocs, symbols, dynamic)) return false;
  if (nrela && !elf_read_reloc_section(f, sec, rela_hdr, nrela, relocs + nrel, symbols, dynamic)) return false;
  // Only a section with secondary relocation sections has anything for the
  // hook to read (the hook itself answers true at once for the others).
  if (es->has_secondary_relocs && be->secondary_reloc_read_hook &&
      !be->secondary_reloc_read_hook(f, sec, symbols, dynamic))
    return false;
  // The array is published after the reads and the hook have succeeded, so a failed load leaves
  // in_relocs null and the next call tries again.
  sec->in_relocs = relocs;
  return true;
}

bool vek_elf64_load_reloc_table(vek *f, vek_section_record *sec, vek_symbol_record **symbols, bool dynamic) {
  return elf_load_reloc_table(f, sec, symbols, dynamic);
}
bool vek_elf32_load_reloc_table(vek *f, vek_section_record *sec, vek_symbol_record **symbols, bool dynamic) {
  return elf_load_reloc_table(f, sec, symbols, dynamic);
}

bool _vek_elf_section_is_grouped(vek *, const vek_section_record *sec) {
  // A section without ELF data counts as ungrouped, and one with it as grouped when it links to a
  // next member.
  const vek_elf_section_rec *es = elf_section_data(sec);
  return es && es->next_in_group != nullptr;
}

const char *_vek_elf_section_group_name(vek *, const vek_section_record *sec) {
  const vek_elf_section_rec *es = elf_section_data(sec);
  return es && es->group_section ? es->group_name.name : nullptr;
}

// ---------------------------------------------------------------------------
// Writing relocations

static void elf_write_relocs(vek *f, vek_section_record *sec, bool *failed, const char *who) {
  // The failed flag is carried between calls: once set, later sections are skipped. A section with
  // nothing to write returns without touching it.
  if (*failed || !(sec->flags & VEK_SECF_RELOC) || !sec->out_relocs || sec->reloc_total == 0) return;
  const elf_class_ops *cls = elf_class_of(f);
  const elf_backend_record *be = elf_backend_of(f);
  vek_elf_section_rec *es = elf_section_data(sec);
  if (!es) {
    *failed = true;
    return;
  }
  elf_shdr_rec *hdr = es->rela.header ? es->rela.header : es->rel.header;
  if (!hdr) {
    *failed = true;
    return;
  }
  uint64_t size = 0;
  // The buffer is sized by the header's sh_entsize, while the loop below steps by the record size
  // of the class.
  if (__builtin_mul_overflow((uint64_t)sec->reloc_total, hdr->sh_entsize, &size)) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    *failed = true;
    return;
  }
  hdr->sh_size = size;
  hdr->contents = static_cast<unsigned char *>(vek_pool_alloc_zeroed(f, size ? size : 1));
  if (!hdr->contents) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    *failed = true;
    return;
  }
  bool rela;
  uint32_t entsize;
  if (hdr->sh_type == SHT_RELA) {
    rela = true;
    entsize = cls->rela_size;
  } else if (hdr->sh_type == SHT_REL) {
    rela = false;
    entsize = cls->rel_size;
  } else {
    // This call must not return, since rela and entsize have no value on this path.
    _vek_internal_abort(__FILE__, __LINE__, who);
  }
  bool elf64 = elf_syms_is64(cls);
  uint64_t bias = (f->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) ? sec->vma : 0;
  // Runs of relocations against one symbol are common, so the last index looked up is kept.
  // Symbols mapped to index 0 bypass this cache.
  vek_symbol_record *last = nullptr;
  int last_index = 0;
  for (uint32_t i = 0; i < sec->reloc_total; ++i) {
    // Stops before a record would cross the end of the buffer: with 24-byte records and 48 bytes,
    // i = 2 would need 72 and ends the loop.
    if ((uint64_t)(i + 1) * entsize > size) break;
    vek_reloc *r = sec->out_relocs[i];
    vek_symbol_record *sym = r->symbol_slot ? *r->symbol_slot : nullptr;
    int index;
    if (sym && sym == last) {
      // An absolute symbol of value zero adds nothing, so the null symbol stands for it and no
      // output symbol is needed. RELC symbols are excepted and go through the lookup.
      index = last_index;
    } else if (sym && vek_is_absolute_section(sym->section) && sym->value == 0 && !(sym->flags & VEK_SYM_RELC)) {
      index = 0;
    } else {
      index = _vek_elf_output_symbol_index(f, r->symbol_slot);
      if (index < 0) {
        *failed = true;
        return;
      }
      last = sym;
      last_index = index;
    }
    // A symbol from a file of another target may bring a relocation type foreign to this output,
    // so it is fitted before howto is checked and its type packed.
    if (sym && sym->owner && sym->owner->target != f->target && !_vek_elf_fit_foreign_reloc(f, r)) {
      *failed = true;
      return;
    }
    if (!r->howto || !_vek_elf_reloc_type_fits(f, sec, r) || !_vek_elf_reloc_form_kept(f, sec, r, rela)) {
      *failed = true;
      return;
    }
    elf_rela_rec out{};
    // Undoes the subtraction made on reading: executables and shared objects store an address,
    // relocatable objects the offset within the section.
    out.r_offset = r->address + bias;
    out.r_info = elf64 ? vek_elf64_r_info((uint64_t)index, r->howto->type)
                       : vek_elf32_r_info((uint64_t)index, r->howto->type);
    out.r_addend = (int64_t)r->addend;
    // An ELF32 RELA record has 32 bits for the addend, so with a howto wider than 32 bits an
    // addend of 0x80000000 is refused. Narrower howtos are not tested. The loop goes on after the
    // report, so further bad addends are reported too.
    if (!elf64 && rela && r->howto->bit_size > 32 &&
        ((int64_t)r->addend < INT32_MIN || (int64_t)r->addend > INT32_MAX)) {
      _vek_report_error("%pB: %pA+%lx: relocation addend %lx too large", f, sec, (unsigned long)r->address,
                        (unsigned long)r->addend);
      vek_set_error(VEK_ERR_BAD_VALUE);
      *failed = true;
    }
    unsigned char *slot = hdr->contents + (uint64_t)i * entsize;
    if (rela)
      cls->rela_out(f, &out, slot);
    else
      cls->rel_out(f, &out, slot);
  }
  if (es->has_secondary_relocs && be->secondary_reloc_write_hook && !be->secondary_reloc_write_hook(f, sec))
    *failed = true;
}

void vek_elf64_write_relocs(vek *f, vek_section_record *sec, bool *failed) {
  elf_write_relocs(f, sec, failed, "vek_elf64_write_relocs");
}
void vek_elf32_write_relocs(vek *f, vek_section_record *sec, bool *failed) {
  elf_write_relocs(f, sec, failed, "vek_elf32_write_relocs");
}

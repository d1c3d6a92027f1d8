// Opening a CTF dictionary from memory: the header checks in their fixed
// order, decompression, byte-order conversion, the symbol translation
// table, parents and children, reference counting and closing.
//
// Traps: every size taken from the header is computed in 64 bits, so that
// `cth_stroff` + `cth_strlen` cannot wrap; a compressed dictionary may not
// claim more bytes than zlib can make of its stream (at most 1032 bytes out
// per byte in) before the buffer is allocated; an uncompressed dictionary in
// the host's byte order is used where it lies, never copied, and must
// outlive the dictionary.
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"
#include "vek/elf/elf.h"

// The row order matters: ctf_bufopen takes row 0 directly for symbol tables with ELF32 records, so
// ILP32 must stay first. The row with the null name ends the search in ctf_model_of. Dictionaries
// point at these rows, and ctf_attach compares those pointers.
const ctf_data_model_row ctf_data_model[] = {
    {"ILP32", CTF_MODEL_ILP32, 4, 1, 2, 4, 4},
    {"LP64", CTF_MODEL_LP64, 8, 1, 2, 4, 8},
    {nullptr, 0, 0, 0, 0, 0, 0},
};

namespace {

// One shared array stands for every absent section name. It is recognised by address and must not
// be passed to std::free.
char ctf_empty_name[] = "";

// zlib inflates at most 1032 bytes from one byte of deflate stream.
constexpr uint64_t CTF_MAX_INFLATE_RATIO = 1032;

// Compares the address, not the text: an empty name supplied by a caller is duplicated by
// ctf_copy_name and still has to be freed.
bool ctf_is_empty_name(const char *name) { return name == ctf_empty_name; }

// Never returns null. On allocation failure it clears *ok and returns the shared empty name, so a
// half-built dictionary can still be closed. *ok is never set to true here, so one flag can
// collect the result of several copies.
const char *ctf_copy_name(const char *name, bool *ok) {
  if (!name) return ctf_empty_name;
  char *copy = strdup(name);
  if (!copy) *ok = false;
  return copy ? copy : ctf_empty_name;
}

// Accepts null as well, because a dictionary that fails early is closed before its section names
// are filled in.
void ctf_free_name(const char *name) {
  if (name && !ctf_is_empty_name(name)) std::free(const_cast<char *>(name));
}

// Returns null for a code that has no row; ctf_set_data_model turns that into EINVAL.
const ctf_data_model_row *ctf_model_of(int code) {
  for (const ctf_data_model_row *row = ctf_data_model; row->name; ++row)
    if (row->code == code) return row;
  return nullptr;
}

// Checks the host-order header copy before any data is placed, so it reads only header fields and
// ctf_content_size. Each failure queues a diagnostic and returns false; the caller supplies
// ECTF_CORRUPT.
bool ctf_header_check(ctf_dict *dict, const ctf_header_t *h) {
  auto corrupt = [&](const char *why) {
    ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "%s", why);
    return false;
  };
  const uint64_t size = dict->ctf_content_size;
  // Listed in the order the sections must have in the data; the ordering check below compares each
  // entry with the one before it.
  const uint32_t offsets[] = {h->cth_lbloff,    h->cth_objtoff, h->cth_funcoff, h->cth_objtidxoff,
                              h->cth_funcidxoff, h->cth_varoff,  h->cth_typeoff, h->cth_stroff};
  for (uint32_t off : offsets)
    if (off > size) return corrupt("header offset exceeds CTF size");
  // Equal neighbours are allowed and mean an empty section. Once this passes, differences such as
  // cth_funcoff - cth_objtoff or cth_typeoff - cth_varoff cannot wrap, and later code subtracts
  // without checking again.
  for (size_t i = 1; i < sizeof offsets / sizeof offsets[0]; ++i)
    if (offsets[i] < offsets[i - 1]) return corrupt("overlapping CTF sections");
  if ((h->cth_lbloff & 3) || (h->cth_varoff & 3) || (h->cth_typeoff & 3) || (h->cth_objtoff & 2) ||
      (h->cth_funcoff & 2) || (h->cth_objtidxoff & 2) || (h->cth_funcidxoff & 2))
    return corrupt("CTF sections not properly aligned");
  uint32_t objt_len = h->cth_funcoff - h->cth_objtoff;
  uint32_t objtidx_len = h->cth_funcidxoff - h->cth_objtidxoff;
  // An index runs parallel to its section, one 4-byte name for each 4-byte entry. With 12 bytes of
  // objects the index must hold 12 bytes or none; 8 would leave the last object without a name.
  if (objtidx_len != 0 && objtidx_len != objt_len) {
    ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT,
                         "Object index section is neither empty nor the same length as the object section: %u "
                         "versus %u bytes",
                         objt_len, objtidx_len);
    return false;
  }
  // Without this flag the function section is not treated as a plain array of 4-byte entries, so
  // the lengths are not comparable. ctf_init_symtab ignores the function index in that case too.
  if (h->cth_flags & CTF_F_NEWFUNCINFO) {
    uint32_t func_len = h->cth_objtidxoff - h->cth_funcoff;
    uint32_t funcidx_len = h->cth_varoff - h->cth_funcidxoff;
    if (funcidx_len != 0 && funcidx_len != func_len) {
      ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT,
                           "Function index section is neither empty nor the same length as the function section: "
                           "%u versus %u bytes",
                           func_len, funcidx_len);
      return false;
    }
  }
  return true;
}

// Places the data after the header: inflated, copied for conversion, or
// used where it lies. 0 or an error code.
int ctf_place_data(ctf_dict *dict, const ctf_section_desc *ctfsect, uint32_t hdrsz, bool foreign) {
  ctf_header_t *h = dict->ctf_header;
  const auto *raw = static_cast<const unsigned char *>(ctfsect->data);
  const uint64_t content = dict->ctf_content_size;
  // Cannot wrap, because ctf_bufopen has already refused sections smaller than hdrsz.
  const uint64_t in_len = ctfsect->size - hdrsz;
  if (h->cth_flags & CTF_F_COMPRESS) {
    // The division rounds up without multiplying, so nothing can overflow. With 10 compressed
    // bytes the limit is 10320: content 10320 gives quotient 10 and remainder 0 and passes, while
    // 10321 leaves remainder 1 and is refused.
    if (content / CTF_MAX_INFLATE_RATIO > in_len ||
        (content / CTF_MAX_INFLATE_RATIO == in_len && content % CTF_MAX_INFLATE_RATIO)) {
      ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT,
                           "%lu byte long CTF dictionary cannot be inflated from %lu compressed bytes",
                           static_cast<unsigned long>(content), static_cast<unsigned long>(in_len));
      return ECTF_CORRUPT;
    }
    // An empty dictionary still asks for one byte, since malloc(0) may return null and would look
    // like a failed allocation.
    auto *buf = static_cast<unsigned char *>(std::malloc(content ? content : 1));
    if (!buf) return ECTF_ZALLOC;
    // Ownership is recorded before inflating, so the error returns below need no free:
    // ctf_open_fail closes the dictionary and the buffer goes with it.
    dict->ctf_owned_base = buf;
    dict->ctf_base = dict->ctf_buf = buf;
    // Only the header copy changes, since the data is now plain. The flags as they were stored
    // remain in ctf_found_flags.
    h->cth_flags &= static_cast<uint8_t>(~CTF_F_COMPRESS);
    // zlib reads this as the room in the buffer and overwrites it with the number of bytes
    // produced. A stream that yields more than content ends in an error from uncompress.
    uLongf got = content;
    int rc = uncompress(buf, &got, raw + hdrsz, in_len);
    if (rc != Z_OK) {
      ctf_queue_diagnostic(dict, 0, ECTF_DECOMPRESS, "zlib inflate err: %s", zError(rc));
      return ECTF_DECOMPRESS;
    }
    // A short stream counts as success for zlib, but the tail of the malloc buffer would then be
    // uninitialised while the header offsets still reach into it.
    if (got < content) {
      ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "zlib inflate short: got %lu of %lu bytes",
                           static_cast<unsigned long>(got), static_cast<unsigned long>(content));
      return ECTF_CORRUPT;
    }
    return 0;
  }
  if (in_len < content) {
    ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "%lu byte long CTF dictionary overruns %lu byte long CTF section",
                         static_cast<unsigned long>(hdrsz + content), static_cast<unsigned long>(ctfsect->size));
    return ECTF_CORRUPT;
  }
  // Conversion rewrites the data in place and the caller's section is const, so a private copy is
  // needed. Compressed data never gets here; its inflated buffer is already private.
  if (foreign) {
    auto *buf = static_cast<unsigned char *>(std::malloc(content ? content : 1));
    if (!buf) return ECTF_ZALLOC;
    if (content) std::memcpy(buf, raw + hdrsz, content);
    dict->ctf_owned_base = buf;
    dict->ctf_base = dict->ctf_buf = buf;
    return 0;
  }
  // Here ctf_base includes the header and ctf_buf does not. ctf_set_base keeps that distance; for
  // owned buffers it is 0.
  dict->ctf_base = raw;
  dict->ctf_buf = raw + hdrsz;
  return 0;
}

// Builds `ctf_sym_entry_offsets` from the symbol table, or only the index
// pointers when there is none. 0 or an error code.
int ctf_init_symtab(ctf_dict *dict) {
  const ctf_header_t *h = dict->ctf_header;
  dict->ctf_obj_index_names = h->cth_funcidxoff > h->cth_objtidxoff ? dict->ctf_buf + h->cth_objtidxoff : nullptr;
  dict->ctf_func_index_names = h->cth_varoff > h->cth_funcidxoff && (h->cth_flags & CTF_F_NEWFUNCINFO)
                                   ? dict->ctf_buf + h->cth_funcidxoff
                                   : nullptr;
  const ctf_section_desc &sym = dict->ctf_ext_symtab;
  // With both indexes present, types are found by symbol name and no translation by position is
  // needed. The last two tests cover a dictionary opened without symbols.
  if ((dict->ctf_obj_index_names && dict->ctf_func_index_names) || !sym.data || !dict->ctf_sym_entry_offsets)
    return 0;
  if (sym.entsize != CTF_ELF32_SYM_SIZE && sym.entsize != CTF_ELF64_SYM_SIZE) return ECTF_SYMTAB;

  const bool funcs_have_entries = !dict->ctf_func_index_names && (h->cth_flags & CTF_F_NEWFUNCINFO);
  // The sections hold no symbol numbers: the nth entry belongs to the nth eligible symbol in table
  // order. With cth_objtoff 0 and cth_funcoff 8, the first two objects get offsets 0 and 4, and a
  // third gets 0xffffffff because the section is used up.
  uint64_t objt_next = h->cth_objtoff, func_next = h->cth_funcoff;
  const auto *bytes = static_cast<const unsigned char *>(sym.data);
  for (uint64_t i = 0; i < dict->ctf_symbol_count; ++i) {
    ctf_symbol_desc s;
    const unsigned char *entry = bytes + i * sym.entsize;
    if (sym.entsize == CTF_ELF32_SYM_SIZE)
      ctf_symbol_from_elf32(dict, &s, entry, static_cast<uint32_t>(i));
    else
      ctf_symbol_from_elf64(dict, &s, entry, static_cast<uint32_t>(i));
    // All ones marks a symbol without a type entry; 0 cannot serve, since it is a valid offset.
    uint32_t off = 0xffffffff;
    // A skipped symbol must not consume an entry. Changing what counts as skippable would shift
    // the types of all later symbols of the same kind.
    if (!ctf_symbol_is_skippable(&s)) {
      if (s.st_type == STT_OBJECT && !dict->ctf_obj_index_names && objt_next < h->cth_funcoff) {
        off = static_cast<uint32_t>(objt_next);
        objt_next += 4;
      } else if (s.st_type == STT_FUNC && funcs_have_entries && func_next < h->cth_objtidxoff) {
        off = static_cast<uint32_t>(func_next);
        func_next += 4;
      }
    }
    dict->ctf_sym_entry_offsets[i] = off;
  }
  ctf_debug_printf("loaded %lu symtab entries\n", static_cast<unsigned long>(dict->ctf_symbol_count));
  return 0;
}

// The common exit for failures once the header has been allocated. Diagnostics are moved out first
// because closing frees those still attached. The count is 0 until opening succeeds, and
// ctf_dict_close ignores a count of 0, so it is set to 1 to make the close release everything.
ctf_dict *ctf_open_fail(ctf_dict *dict, int *errp, int code) {
  ctf_move_diagnostics_to_global(dict);
  dict->ctf_ref_count = 1;
  ctf_dict_close(dict);
  return ctf_set_open_error(errp, code);
}

}  // namespace

// A symbol known only by its index has no name to judge by, so it is never skipped. For the others
// the name must be tested for null and empty before the strcmp calls.
bool ctf_symbol_is_skippable(const ctf_symbol_desc *sym) {
  if (sym->st_nameidx_set) return false;
  return !sym->st_name || !sym->st_name[0] || sym->st_shndx == SHN_UNDEF || std::strcmp(sym->st_name, "_START_") == 0 ||
         std::strcmp(sym->st_name, "_END_") == 0 ||
         (sym->st_type == STT_OBJECT && sym->st_shndx == SHN_ABS && sym->st_value == 0);
}

// Derives the pointers that depend on the buffer's address, so it must run again whenever the data
// moves. The header must already be in host order and its offsets checked.
void ctf_set_base(ctf_dict *dict, const ctf_header_t *hdr, const unsigned char *base) {
  // The distance from ctf_base to ctf_buf is taken before either changes: the header size for data
  // used in place, 0 for an owned buffer.
  size_t skip = dict->ctf_base && dict->ctf_buf ? static_cast<size_t>(dict->ctf_buf - dict->ctf_base) : 0;
  dict->ctf_base = base;
  dict->ctf_buf = base + skip;
  dict->ctf_var_section = dict->ctf_buf + hdr->cth_varoff;
  dict->ctf_var_count = (hdr->cth_typeoff - hdr->cth_varoff) / CTF_VARENT_SIZE;
  dict->ctf_strtabs[CTF_STRTAB_0] = {reinterpret_cast<const char *>(dict->ctf_buf + hdr->cth_stroff), hdr->cth_strlen};
  // A zero reference means the header gives no such name, and the current value is then left
  // alone. The string table has to be set first, as these lookups go through it.
  if (hdr->cth_parlabel) dict->ctf_parent_label = ctf_string_text(dict, hdr->cth_parlabel);
  if (hdr->cth_parname) dict->ctf_parent_dict_name = ctf_string_text(dict, hdr->cth_parname);
  if (hdr->cth_cuname) dict->ctf_cu_name = ctf_string_text(dict, hdr->cth_cuname);
  if (dict->ctf_cu_name) ctf_debug_printf("ctf_set_base: CU name %s\n", dict->ctf_cu_name);
  if (dict->ctf_parent_dict_name)
    ctf_debug_printf("ctf_set_base: parent name %s (label %s)\n", dict->ctf_parent_dict_name,
                     dict->ctf_parent_label ? dict->ctf_parent_label : "<NULL>");
}

// Arguments, magic, version and flags are checked before anything is allocated, so those failures
// return directly. Then the steps depend on each other: header, data, string tables, conversion,
// types, symbols. The symbol and string data are not copied and must outlive the dictionary.
ctf_dict *ctf_bufopen(const ctf_section_desc *ctfsect, const ctf_section_desc *symsect,
                      const ctf_section_desc *strsect, int *errp) {
  ctf_init_debug();
  if (!ctfsect || (symsect && !strsect)) return ctf_set_open_error(errp, EINVAL);
  if (symsect) {
    // Clearing the bit worth 8 accepts exactly 16 and 24, the ELF32 and ELF64 record sizes: 24 &
    // ~8 is 16. It also rules out 0, which is later used as a divisor.
    if ((symsect->entsize & ~size_t{8}) != 16) return ctf_set_open_error(errp, ECTF_SYMTAB);
    if (!symsect->data) return ctf_set_open_error(errp, ECTF_SYMBAD);
  }
  if (strsect && !strsect->data) return ctf_set_open_error(errp, ECTF_STRBAD);
  // The first four bytes, holding magic, version and flags, must be readable before the header
  // size can be known.
  if (!ctfsect->data || ctfsect->size < 4) return ctf_set_open_error(errp, ECTF_NOCTFBUF);

  const auto *raw = static_cast<const unsigned char *>(ctfsect->data);
  const uint16_t magic = ctf_get_u16(raw);
  const uint8_t version = raw[2];
  const uint8_t flags = raw[3];
  ctf_debug_printf("ctf_bufopen: magic=0x%x version=%u\n", magic, version);
  bool foreign;
  if (magic == CTF_MAGIC)
    foreign = false;
  else if (magic == __builtin_bswap16(CTF_MAGIC))
    foreign = true;
  else
    return ctf_set_open_error(errp, ECTF_NOCTFBUF);
  // The upper bound also keeps the later index into ctf_version_table within the known versions.
  if (version == 0 || version > CTF_VERSION_3) return ctf_set_open_error(errp, ECTF_CTFVERS);
  if ((version == CTF_VERSION_1 || version == CTF_VERSION_1_UPGRADED_3) && symsect) {
    ctf_queue_diagnostic(nullptr, 0, ECTF_NOTSUP, "ctf_bufopen: CTF version %d symsect not supported", version);
    return ctf_set_open_error(errp, ECTF_NOTSUP);
  }
  // The conversion of the other byte order knows only the layout of
  // versions 2 to 4.
  if (version == CTF_VERSION_1 && foreign) {
    ctf_queue_diagnostic(nullptr, 0, ECTF_NOTSUP, "ctf_bufopen: CTF version 1 of the other byte order not supported");
    return ctf_set_open_error(errp, ECTF_NOTSUP);
  }
  // Only version 3 has the longer header; the earlier versions share the shorter one. The data
  // begins straight after it, so this size also locates the contents.
  const uint32_t hdrsz = version == CTF_VERSION_3 ? CTF_HEADER_SIZE : CTF_HEADER_V2_SIZE;
  if (flags > CTF_F_MAX) {
    ctf_queue_diagnostic(nullptr, 0, ECTF_FLAGS, "ctf_bufopen: invalid header flags: %x", flags);
    return ctf_set_open_error(errp, ECTF_FLAGS);
  }
  if (ctfsect->size < hdrsz) return ctf_set_open_error(errp, ECTF_NOCTFBUF);

  auto *dict = static_cast<ctf_dict *>(std::calloc(1, sizeof(ctf_dict)));
  if (!dict) return ctf_set_open_error(errp, ENOMEM);
  dict->ctf_header = static_cast<ctf_header_t *>(std::calloc(1, sizeof(ctf_header_t)));
  if (!dict->ctf_header) {
    std::free(dict);
    return ctf_set_open_error(errp, ENOMEM);
  }
  ctf_header_t *h = dict->ctf_header;
  // The comparison is true exactly when the stored data is big-endian: foreign data on a
  // little-endian host, or native data on a big-endian one. From here on the header copy is in
  // host order.
  ctf_read_header(raw, foreign != CTF_HOST_BIG, h);
  dict->ctf_found_flags = flags;
  dict->ctf_content_size = uint64_t{h->cth_stroff} + h->cth_strlen;
  ctf_debug_printf("ctf_bufopen: uncompressed size=%lu\n", static_cast<unsigned long>(dict->ctf_content_size));

  if (!ctf_header_check(dict, h)) return ctf_open_fail(dict, errp, ECTF_CORRUPT);
  if (int err = ctf_place_data(dict, ctfsect, hdrsz, foreign)) return ctf_open_fail(dict, errp, err);
  // Every string reference resolves to a terminated text only when the
  // section ends with a NUL.
  if (h->cth_strlen && dict->ctf_buf[h->cth_stroff + uint64_t{h->cth_strlen} - 1] != 0) {
    ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "CTF string section of 0x%x bytes does not end with a NUL byte",
                         h->cth_strlen);
    return ctf_open_fail(dict, errp, ECTF_CORRUPT);
  }

  dict->ctf_format_version = version;
  dict->ctf_vops = &ctf_version_table[version];
  dict->ctf_strtabs[CTF_STRTAB_0] = {reinterpret_cast<const char *>(dict->ctf_buf + h->cth_stroff), h->cth_strlen};
  dict->ctf_static_strtab = dict->ctf_strtabs[CTF_STRTAB_0];
  if (ctf_atoms_init(dict) < 0) return ctf_open_fail(dict, errp, ENOMEM);

  dict->ctf_parent_limit = CTF_MAX_PTYPE;
  bool names_ok = true;
  // The copied descriptor still holds the caller's name pointer, which is replaced at once by an
  // owned copy so that closing frees only our own memory. The data pointer stays the caller's.
  dict->ctf_data_sect = *ctfsect;
  dict->ctf_data_sect.name = ctf_copy_name(ctfsect->name, &names_ok);
  dict->ctf_ext_symtab.name = dict->ctf_ext_strtab.name = ctf_empty_name;
  if (symsect) {
    dict->ctf_ext_symtab = *symsect;
    dict->ctf_ext_symtab.name = ctf_copy_name(symsect->name, &names_ok);
    dict->ctf_ext_strtab = *strsect;
    dict->ctf_ext_strtab.name = ctf_copy_name(strsect->name, &names_ok);
  }
  // Tested once after all copies: a failed one left the shared empty name behind, which the close
  // accepts.
  if (!names_ok) return ctf_open_fail(dict, errp, ENOMEM);
  // External strings are usable even without a symbol table, although ctf_ext_strtab is filled in
  // only when symbols are given.
  if (strsect) dict->ctf_strtabs[CTF_STRTAB_1] = {static_cast<const char *>(strsect->data), strsect->size};

  dict->ctf_dyntype_map = ctf_dynhash_new(ctf_hash_key_int, ctf_equal_key_int, nullptr, nullptr);
  dict->ctf_dynvar_map = ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, nullptr, nullptr);
  // These two maps are given std::free. The ctf_dyntype and ctf_dynvar records are released by
  // walking their lists in ctf_free_dyntypes.
  dict->ctf_obj_sym_types = ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, std::free, nullptr);
  dict->ctf_func_sym_types = ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, std::free, nullptr);
  dict->ctf_snapshot_counter = 1;
  if (!dict->ctf_dyntype_map || !dict->ctf_dynvar_map || !dict->ctf_obj_sym_types || !dict->ctf_func_sym_types)
    return ctf_open_fail(dict, errp, ENOMEM);

  // Types must be in host order before init_static_types_internal reads them. Both ways of placing
  // foreign data set ctf_owned_base, so the buffer written here is never the caller's.
  if (foreign) {
    int err = ctf_flip_types(dict, h, dict->ctf_owned_base, false);
    ctf_set_base(dict, h, dict->ctf_base);
    if (err) return ctf_open_fail(dict, errp, err);
  } else {
    ctf_set_base(dict, h, dict->ctf_base);
  }

  ctf_dynset *enums = ctf_dynset_new(oahash_ptr_hash_cb, oahash_ptr_equal_cb, nullptr);
  if (!enums) return ctf_open_fail(dict, errp, ENOMEM);
  int err = init_static_types_internal(dict, h, enums);
  // The set is needed only during the scan and is freed before the result is tested, so the
  // failure path does not leak it.
  ctf_dynset_free(enums);
  if (err) return ctf_open_fail(dict, errp, err);

  // Little-endian is only the starting assumption. A caller with big-endian symbols has to call
  // ctf_symsect_endianness after opening, which rebuilds the offsets.
  dict->ctf_symsect_is_little = 1;
  if (symsect) {
    // A trailing partial record is dropped by the division: 50 bytes of 16-byte records count as 3
    // symbols.
    dict->ctf_symbol_count = symsect->size / symsect->entsize;
    dict->ctf_sym_entry_offsets =
        static_cast<uint32_t *>(std::malloc((dict->ctf_symbol_count ? dict->ctf_symbol_count : 1) * sizeof(uint32_t)));
    if (!dict->ctf_sym_entry_offsets) return ctf_open_fail(dict, errp, ENOMEM);
  }
  if ((err = ctf_init_symtab(dict))) return ctf_open_fail(dict, errp, err);

  ctf_init_name_prefixes(dict);
  // The data model is inferred from the symbol record size alone. Without symbols it is LP64, and
  // ctf_set_data_model can change it.
  if (symsect && symsect->entsize == CTF_ELF32_SYM_SIZE)
    dict->ctf_model_row = &ctf_data_model[0];
  else if (!(dict->ctf_model_row = ctf_model_of(CTF_MODEL_LP64)))
    dict->ctf_error_code = EINVAL;
  dict->ctf_ref_count = 1;
  return dict;
}

// Null sym_data or str_data means that section is absent. The descriptors can live on the stack
// because ctf_bufopen copies them and their names, but the buffers they point to must stay valid.
ctf_dict *ctf_open_from_buffers(const void *ctf_data, size_t ctf_size, const void *sym_data, size_t sym_size,
                                size_t sym_entsize, const void *str_data, size_t str_size, int *errp) {
  if (!ctf_data || (sym_data && !str_data)) return ctf_set_open_error(errp, EINVAL);
  ctf_section_desc ctf{".ctf", ctf_data, ctf_size, 1};
  ctf_section_desc sym{".ctf", sym_data, sym_size, sym_entsize};
  ctf_section_desc str{".ctf", str_data, str_size, 1};
  return ctf_bufopen(&ctf, sym_data ? &sym : nullptr, str_data ? &str : nullptr, errp);
}

// Each call has to be balanced by one ctf_dict_close; a new dictionary starts with a count of 1.
void ctf_dict_ref(ctf_dict *dict) { ++dict->ctf_ref_count; }

namespace {

// The next pointer is read before the record holding it is freed. Both list heads are cleared
// afterwards, so no freed record stays reachable through them.
void ctf_free_dyntypes(ctf_dict *dict) {
  for (void *p = ctf_list_first(&dict->ctf_dyntype_list); p;) {
    void *next = ctf_list_next(p);
    std::free(static_cast<ctf_dyntype *>(p)->dtd_vlen);
    std::free(p);
    p = next;
  }
  for (void *p = ctf_list_first(&dict->ctf_dynvar_list); p;) {
    void *next = ctf_list_next(p);
    std::free(static_cast<ctf_dynvar *>(p)->dvd_name);
    std::free(p);
    p = next;
  }
  dict->ctf_dyntype_list = dict->ctf_dynvar_list = {nullptr, nullptr};
}

}  // namespace

// Drops one reference and frees the dictionary only with the last. Null is accepted. A count of 0
// means the dictionary is already being closed further up the call chain, so the call returns.
void ctf_dict_close(ctf_dict *dict) {
  if (!dict) return;
  ctf_debug_printf("ctf_dict_close(%p) refcnt=%u\n", static_cast<void *>(dict), dict->ctf_ref_count);
  if (dict->ctf_ref_count == 0) return;
  if (dict->ctf_ref_count > 1) {
    --dict->ctf_ref_count;
    return;
  }
  // The count drops to 0 first, so that a cycle of parents ends here.
  dict->ctf_ref_count = 0;
  ctf_arc_forget_dict(dict);
  std::free(dict->ctf_owned_cu_name);
  std::free(dict->ctf_owned_parent_name);
  ctf_free_write_state(dict);
  // A parent attached with ctf_attach_parent_unref holds no reference from this child, so closing
  // it here would take away someone else's.
  if (!dict->ctf_parent_borrowed) ctf_dict_close(dict->ctf_parent_ref);
  ctf_free_dyntypes(dict);
  ctf_dynhash_free(dict->ctf_dyntype_map);
  ctf_dynhash_free(dict->ctf_dynvar_map);
  ctf_dynhash_free(dict->ctf_struct_names);
  ctf_dynhash_free(dict->ctf_union_names);
  ctf_dynhash_free(dict->ctf_enum_names);
  ctf_dynhash_free(dict->ctf_type_names);
  ctf_dynset_free(dict->ctf_ambiguous_enumerators);
  ctf_dynhash_free(dict->ctf_func_sym_index);
  ctf_dynhash_free(dict->ctf_obj_sym_index);
  std::free(dict->ctf_func_index_order);
  std::free(dict->ctf_obj_index_order);
  ctf_dynhash_free(dict->ctf_obj_sym_types);
  ctf_dynhash_free(dict->ctf_func_sym_types);
  ctf_dynhash_free(dict->ctf_linker_syms);
  std::free(dict->ctf_linker_syms_by_index);
  ctf_atoms_free(dict);
  std::free(dict->ctf_name_scratch);
  ctf_free_name(dict->ctf_data_sect.name);
  ctf_free_name(dict->ctf_ext_symtab.name);
  ctf_free_name(dict->ctf_ext_strtab.name);
  // Data used in place may lie inside this mapping, so it goes only after the types and strings
  // have been released. When opening fails, the mapping is not yet recorded here and
  // ctf_open_descriptor unmaps it itself.
  ctf_unmap_file_range(dict->ctf_mapping, dict->ctf_mapping_len);
  std::free(dict->ctf_owned_base);
  for (void *d = ctf_list_first(&dict->ctf_diagnostics); d;) {
    void *next = ctf_list_next(d);
    std::free(static_cast<ctf_diagnostic *>(d)->message);
    std::free(d);
    d = next;
  }
  std::free(dict->ctf_sym_entry_offsets);
  std::free(dict->ctf_type_offsets);
  std::free(dict->ctf_ptr_index);
  std::free(dict->ctf_parent_ptr_index);
  std::free(dict->ctf_header);
  std::free(dict);
}

namespace {

// Replaces the child's parent; a null parent detaches it. All argument checks come before any
// change, so a refused call leaves the old parent in place. A dictionary with a count of 0 is
// being closed and cannot become a parent.
int ctf_attach(ctf_dict *child, ctf_dict *parent, bool borrow) {
  if (!child) return -1;
  if (child == parent) return ctf_set_errno(child, EINVAL);
  if (parent && parent->ctf_ref_count == 0) return ctf_set_errno(child, EINVAL);
  // Comparing pointers is enough, since every model pointer refers to a row of the one
  // ctf_data_model table.
  if (parent && parent->ctf_model_row != child->ctf_model_row) return ctf_set_errno(child, ECTF_DMODEL);

  // The new reference is taken before the old one goes, so attaching the
  // parent a child already holds cannot free it on the way.
  if (parent && !borrow) ctf_dict_ref(parent);
  ctf_dict *old = child->ctf_parent_ref;
  bool old_borrowed = child->ctf_parent_borrowed;
  child->ctf_parent_ref = nullptr;
  if (old && !old_borrowed) ctf_dict_close(old);
  // This cache describes types of the old parent, so it is dropped and its counters reset.
  std::free(child->ctf_parent_ptr_index);
  child->ctf_parent_ptr_index = nullptr;
  child->ctf_parent_ptr_index_len = 0;
  child->ctf_parent_ptr_index_upto = 0;

  if (parent) {
    // If naming fails, the new reference is given back. The old parent has already been released,
    // so the child is left without a parent.
    if (!child->ctf_parent_dict_name && ctf_set_parent_name(child, "PARENT") < 0) {
      if (!borrow) ctf_dict_close(parent);
      return -1;
    }
    child->ctf_flags |= LCTF_CHILD;
    child->ctf_parent_borrowed = borrow;
  }
  child->ctf_parent_ref = parent;
  return 0;
}

}  // namespace

int ctf_attach_parent(ctf_dict *child, ctf_dict *parent) { return ctf_attach(child, parent, false); }

// The child does not keep the parent alive. The caller must ensure the parent outlives the child
// or is detached first.
int ctf_attach_parent_unref(ctf_dict *child, ctf_dict *parent) { return ctf_attach(child, parent, true); }

// Returns the pointer without taking a reference; a caller that keeps it needs ctf_dict_ref.
ctf_dict *ctf_get_parent_dict(const ctf_dict *dict) { return dict->ctf_parent_ref; }

const char *ctf_get_parent_name(const ctf_dict *dict) { return dict->ctf_parent_dict_name; }

const char *ctf_get_cu_name(const ctf_dict *dict) { return dict->ctf_cu_name; }

// The copy is made before the old one is freed, so passing the current name works and a failed
// allocation leaves it unchanged. The name must not be null. A name read from the string table is
// only replaced, not freed.
int ctf_set_parent_name(ctf_dict *dict, const char *name) {
  char *copy = strdup(name);
  if (!copy) return ctf_set_errno(dict, ENOMEM);
  std::free(dict->ctf_owned_parent_name);
  dict->ctf_owned_parent_name = copy;
  dict->ctf_parent_dict_name = copy;
  return 0;
}

int ctf_set_cu_name(ctf_dict *dict, const char *name) {
  char *copy = strdup(name);
  if (!copy) return ctf_set_errno(dict, ENOMEM);
  std::free(dict->ctf_owned_cu_name);
  dict->ctf_owned_cu_name = copy;
  dict->ctf_cu_name = copy;
  return 0;
}

ctf_section_desc ctf_data_section(const ctf_dict *dict) { return dict->ctf_data_sect; }

ctf_section_desc ctf_symbol_section(const ctf_dict *dict) { return dict->ctf_ext_symtab; }

// Null data here does not prove that no string section was given: one passed without symbols is
// kept only in ctf_strtabs.
ctf_section_desc ctf_string_section(const ctf_dict *dict) { return dict->ctf_ext_strtab; }

const ctf_arc_handle *ctf_dict_archive(const ctf_dict *dict) { return dict->ctf_from_archive; }

int ctf_set_data_model(ctf_dict *dict, int code) {
  const ctf_data_model_row *row = ctf_model_of(code);
  if (!row) return ctf_set_errno(dict, EINVAL);
  dict->ctf_model_row = row;
  return 0;
}

// Returns 0 when no model is set, the same value as the code in the table's end row.
int ctf_get_data_model(const ctf_dict *dict) { return dict->ctf_model_row ? dict->ctf_model_row->code : 0; }

// Symbol type, section and value are decoded in this byte order, and they decide which symbols
// consume entries, so a change means rebuilding the whole table. The result can be ignored because
// ctf_bufopen has already checked the record size.
void ctf_symsect_endianness(ctf_dict *dict, int little_endian) {
  int was = dict->ctf_symsect_is_little;
  dict->ctf_symsect_is_little = little_endian ? 1 : 0;
  if (was != dict->ctf_symsect_is_little && dict->ctf_sym_entry_offsets && dict->ctf_ext_symtab.data)
    (void)ctf_init_symtab(dict);
}

// The pointer is only stored; ctf_dict_close does not free it, so its owner must.
void ctf_set_specific(ctf_dict *dict, void *pointer) { dict->ctf_user_pointer = pointer; }

void *ctf_get_specific(const ctf_dict *dict) { return dict->ctf_user_pointer; }

// Serialising a dictionary into a version-4 CTF buffer, compressing it and
// converting it to the other byte order, and writing it out.
//
// Two passes: every section is sized and placed first, then filled into its
// slot of one buffer. String references in the buffer are registered with
// the string table and patched when the final table is laid out; the
// buffer does not move between the registration and the patching. Static
// types are copied as they are, since the written table keeps the old one
// as its prefix. Labels are never written.
//
// Traps: a child dictionary opened from version 1 or 2 numbers its own
// types from 0x8000, not 0x80000000 as version 4 does; copying its records
// as they are would make them refer to the wrong types, so it is refused.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "vek/iocalls.h"

namespace {

// The measurements of one symbol-type section, in bytes except for count and max.
// ctf_measure_symtypetab fills in everything but size; ctf_serialize then picks the padded or the
// indexed form and sets size, clearing index when the padded form wins.
struct ctf_symtypetab_sizes {
  uint64_t count = 0;
  uint64_t unpadded = 0;
  // Bytes of zero entries that the padded form needs for reported symbols without a type, 4 for
  // each.
  uint64_t pad = 0;
  uint64_t index = 0;
  // The highest symbol index among the typed symbols when filtering; the padded form ends there.
  // In the forced indexed form it is just the entry count.
  uint64_t max = 0;
  uint64_t size = 0;
};

// What the symbol-type sections are written from.
struct ctf_emit_state {
  ctf_dict *dict;
  ctf_dict *symdict;  // the reported symbols, when filtering
  // When set, each entry of the table is written together with a name index, and no reported
  // symbol is consulted.
  bool forced_indexed;
  bool filter;
  // Whether the names taken from the type tables are put in strcmp order. A filtered write does
  // not look at it, since its names are sorted in any case.
  bool sort;
};

// Registers FIELD as a reference to TEXT and stores its present value.
void ctf_put_ref(ctf_dict *dict, const char *text, unsigned char *field) {
  ctf_put_u32(field, ctf_str_insert_ref(dict, text, field));
}

// Yields null both when there are no reported symbols at all and when NAME is not among them, so
// callers need no separate test.
const ctf_symbol_desc *ctf_reported(const ctf_dict *symdict, const char *name) {
  if (!symdict || !symdict->ctf_linker_syms) return nullptr;
  return static_cast<const ctf_symbol_desc *>(ctf_dynhash_get(symdict->ctf_linker_syms, name));
}

// The vector holds the table's own key pointers, not copies, so it must not be used after the
// entries it names are erased.
std::vector<const char *> ctf_table_names(const ctf_dynhash *table, bool sort) {
  std::vector<const char *> names;
  ctf_iter_state *it = nullptr;
  void *key, *value;
  while (ctf_dynhash_step(table, &it, &key, &value) == 0) names.push_back(static_cast<const char *>(key));
  if (sort)
    std::sort(names.begin(), names.end(), [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
  return names;
}

// Computes the sizes and also prunes the dictionary: when filtering, type entries for names that
// were not reported, or were reported as another kind, are erased from the table. It has to run
// for both sections before anything is emitted, because the emitters read the pruned tables.
int ctf_measure_symtypetab(ctf_emit_state *st, bool functions, ctf_symtypetab_sizes *s) {
  ctf_dict *dict = st->dict;
  ctf_dynhash *table = functions ? dict->ctf_func_sym_types : dict->ctf_obj_sym_types;
  // Unfiltered, each entry takes 4 bytes of type and 4 bytes of index: 10 entries give unpadded 40
  // and index 40, with no pads.
  if (st->forced_indexed) {
    s->count = ctf_dynhash_elements(table);
    s->unpadded = s->index = 4 * s->count;
    s->max = s->count;
    return 0;
  }
  ctf_dict *symdict = st->symdict;
  // Without reported symbols a filtered section stays empty: the sizes keep their zeros and the
  // emitters return at once.
  if (!symdict || !symdict->ctf_linker_syms) return 0;
  const uint32_t want = functions ? 2 : 1;
  std::vector<const ctf_symbol_desc *> pending;  // reported and not yet typed
  {
    ctf_iter_state *it = nullptr;
    void *key, *value;
    int err;
    while ((err = ctf_dynhash_step(symdict->ctf_linker_syms, &it, &key, &value)) == 0) {
      const auto *sym = static_cast<const ctf_symbol_desc *>(value);
      // The walk is abandoned before its end here, so the iterator has to be freed by hand.
      if (!ctf_assert(dict, !sym->st_nameidx_set)) {
        ctf_iter_free(it);
        return ctf_set_errno(dict, ECTF_INTERNAL);
      }
      if (sym->st_type == want && !ctf_symbol_is_skippable(sym)) pending.push_back(sym);
    }
    if (err != ECTF_NEXT_END) {
      ctf_queue_diagnostic(dict, 0, err, "iterating over linker-known symbols during serialization");
      return ctf_set_errno(dict, err);
    }
  }
  // Names to erase are only collected during the loop and erased after it, so the key pointers
  // being walked stay valid until the walk is done.
  std::vector<const char *> gone;
  ctf_dynset *typed = ctf_dynset_new(oahash_string_hash, oahash_string_equal, nullptr);
  if (!typed) return ctf_set_errno(dict, ENOMEM);
  for (const char *name : ctf_table_names(table, false)) {
    const ctf_symbol_desc *sym = ctf_reported(symdict, name);
    if (!sym) {
      gone.push_back(name);
      continue;
    }
    // A skippable symbol keeps its table entry but is not counted; ctf_emit_skips has to pass over
    // the same ones, or the section outgrows its slot.
    if (ctf_symbol_is_skippable(sym)) continue;
    if (sym->st_type != want) {
      ctf_queue_diagnostic(dict, 1, 0,
                           functions ? "symbol %s (%x) added to CTF as a function but is of type %x.  The symbol type "
                                       "lookup tables are probably corrupted"
                                     : "symbol %s (%x) added to CTF as a data object but is of type %x.  The symbol "
                                       "type lookup tables are probably corrupted",
                           name, sym->st_symidx, sym->st_type);
      gone.push_back(name);
      continue;
    }
    ++s->count;
    s->unpadded += 4;
    ctf_dynset_add(typed, const_cast<char *>(sym->st_name));
    s->max = std::max<uint64_t>(s->max, sym->st_symidx);
  }
  // Only gaps before the last typed symbol cost a pad. With typed symbols at indexes 3 and 7 and
  // untyped ones of the same kind at 5 and 9, max is 7 and pad is 4: index 5 gets a zero entry,
  // index 9 lies past the end, and the section takes 12 bytes.
  for (const ctf_symbol_desc *sym : pending)
    if (!ctf_dynset_get(typed, sym->st_name) && sym->st_symidx <= s->max) s->pad += 4;
  ctf_dynset_free(typed);
  for (const char *name : gone) ctf_dynhash_erase(table, name);
  s->index = 4 * s->count;
  ctf_debug_printf(functions ? "Function symtypetab: %i functions, max %i, unpadded size %i, %i bytes of pads, "
                               "index size %i\n"
                             : "Object symtypetab: %i objects, max %i, unpadded size %i, %i bytes of pads, index "
                               "size %i\n",
                   static_cast<int>(s->count), static_cast<int>(s->max), static_cast<int>(s->unpadded),
                   static_cast<int>(s->pad), static_cast<int>(s->index));
  return 0;
}

// Whether the entry of NAME (or SYM) is passed over when a filtered
// section is written.
bool ctf_emit_skips(const ctf_emit_state *st, const char *name, const ctf_symbol_desc *sym, bool functions) {
  // The forced indexed form has no symbol descriptions to test, so this must come before the null
  // check on SYM, which would drop everything.
  if (st->forced_indexed) return false;
  if (!sym) return true;
  if (sym->st_type != (functions ? 2u : 1u)) return true;
  if (ctf_symbol_is_skippable(sym) && !sym->st_nameidx_set) return true;
  // A name that has an entry in the other table belongs to that section and gets neither a type
  // nor a pad in this one.
  const ctf_dynhash *other = functions ? st->dict->ctf_obj_sym_types : st->dict->ctf_func_sym_types;
  return ctf_dynhash_get(other, name) != nullptr;
}

// Fills a type section whose size was fixed beforehand. The padded form walks the symbols by index
// and writes a zero for each untyped one; the indexed form walks ORDER and writes only names that
// have a type. ORDER may hold names from both kinds, as those missing from this table simply write
// nothing.
void ctf_emit_symtypetab(ctf_emit_state *st, unsigned char *out, uint64_t size, int flags,
                         const std::vector<const char *> &order) {
  const bool functions = flags & CTF_SYMTYPETAB_EMIT_FUNCS;
  ctf_dict *dict = st->dict;
  const ctf_dynhash *table = functions ? dict->ctf_func_sym_types : dict->ctf_obj_sym_types;
  ctf_debug_printf("Emitting table of size %i, outmax %u, %u symtypetab entries, flags %i\n",
                   static_cast<int>(size), static_cast<unsigned>(st->symdict ? st->symdict->ctf_dynsymmax : 0),
                   static_cast<unsigned>(ctf_dynhash_elements(table)), flags);
  if (size == 0) return;
  uint64_t at = 0;
  // Returns false to stop the walk, which happens either when the last typed symbol has been
  // written or when the slot is already full.
  auto entry = [&](const char *name, const ctf_symbol_desc *sym, uint64_t max) -> bool {
    if (ctf_emit_skips(st, name, sym, functions)) return true;
    void *value = nullptr;
    if (ctf_dynhash_get_entry(table, name, nullptr, &value)) {
      if (!ctf_assert(dict, at < size)) return false;
      ctf_put_u32(out + at, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)));
      at += 4;
      // Symbols after the last typed one get no pad, in line with the pad count made by
      // ctf_measure_symtypetab.
      if ((flags & CTF_SYMTYPETAB_EMIT_PAD) && sym && sym->st_symidx == max) return false;
    } else if (flags & CTF_SYMTYPETAB_EMIT_PAD) {
      if (!ctf_assert(dict, at < size)) return false;
      ctf_put_u32(out + at, 0);
      at += 4;
    }
    return true;
  };
  if (flags & CTF_SYMTYPETAB_EMIT_PAD) {
    ctf_dict *sd = st->symdict;
    uint64_t max = 0;
    // The last typed symbol must be known before the walk starts, so that the second loop can tell
    // a gap that needs a pad from the tail that does not. The bound is inclusive: ctf_dynsymmax is
    // itself a valid index.
    for (uint64_t i = 0; i <= sd->ctf_dynsymmax; ++i)
      if (const auto *sym = static_cast<const ctf_symbol_desc *>(sd->ctf_linker_syms_by_index[i]))
        if (sym->st_type == (functions ? 2u : 1u) && ctf_dynhash_get(table, sym->st_name))
          max = std::max<uint64_t>(max, sym->st_symidx);
    for (uint64_t i = 0; i <= sd->ctf_dynsymmax; ++i) {
      const auto *sym = static_cast<const ctf_symbol_desc *>(sd->ctf_linker_syms_by_index[i]);
      if (!sym) continue;
      if (!entry(sym->st_name, sym, max)) break;
    }
  } else {
    for (const char *name : order)
      if (!entry(name, st->filter ? ctf_reported(st->symdict, name) : nullptr, 0)) break;
  }
}

// Writes the name references that go with an indexed type section. It walks the same ORDER with
// the same skip test as ctf_emit_symtypetab, because the two sections are parallel: the name at
// position n belongs to the type at position n. A change to the order or to the filter in one must
// be made in the other.
void ctf_emit_symtypetab_index(ctf_emit_state *st, unsigned char *out, uint64_t size, int flags,
                               const std::vector<const char *> &order) {
  const bool functions = flags & CTF_SYMTYPETAB_EMIT_FUNCS;
  ctf_dict *dict = st->dict;
  const ctf_dynhash *table = functions ? dict->ctf_func_sym_types : dict->ctf_obj_sym_types;
  ctf_debug_printf("Emitting index of size %i, %u entries reported by linker, flags %i\n", static_cast<int>(size),
                   static_cast<unsigned>(st->symdict && st->symdict->ctf_linker_syms
                                             ? ctf_dynhash_elements(st->symdict->ctf_linker_syms)
                                             : 0),
                   flags);
  if (size == 0) return;
  // A padded section is found by symbol index and has no name index, so the two flags must not
  // meet here.
  if (!ctf_assert(dict, !(flags & CTF_SYMTYPETAB_EMIT_PAD))) return;
  uint64_t at = 0;
  for (const char *name : order) {
    const ctf_symbol_desc *sym = nullptr;
    if (!st->forced_indexed) {
      sym = ctf_reported(st->symdict, name);
      if (!ctf_assert(dict, sym != nullptr)) return;
      if (ctf_emit_skips(st, name, sym, functions)) continue;
    }
    if (!ctf_dynhash_get(table, name)) continue;
    if (!ctf_assert(dict, at + 4 <= size)) return;
    // The name is a registered reference, so the value stored now may be provisional and is
    // replaced once the string table is laid out.
    ctf_put_ref(dict, name, out + at);
    at += 4;
  }
}

// The bytes that follow the fixed part of a type record. Both the sizing pass and ctf_emit_dyntype
// use this, so the space reserved and the space written agree.
uint64_t ctf_dyntype_data_size(const ctf_dict *dict, const ctf_dyntype *dtd) {
  const uint32_t kind = dict->ctf_vops->kind(dtd->ctt_info);
  const uint32_t vlen = dict->ctf_vops->vlen(dtd->ctt_info);
  // A size that does not fit the short field is split over two words: a high word of 1 and a low
  // word of 8 make 4294967304.
  const uint64_t size =
      dtd->ctt_size == CTF_LSIZE_SENT ? uint64_t{dtd->ctt_lsizehi} << 32 | dtd->ctt_lsizelo : dtd->ctt_size;
  switch (kind) {
    case CTF_K_INTEGER:
    case CTF_K_FLOAT:
      return 4;
    case CTF_K_ARRAY:
      return CTF_ARRAY_SIZE;
    case CTF_K_FUNCTION:
      // Argument lists are padded to an even number of words: 3 arguments take 4 words, 16 bytes.
      return 4 * (uint64_t{vlen} + (vlen & 1));
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      // The size of the whole struct, not that of a member, selects the member layout;
      // ctf_emit_dyntype makes the same choice.
      return uint64_t{vlen} * (size < CTF_LSTRUCT_THRESH ? CTF_MEMBER_SIZE : CTF_LMEMBER_SIZE);
    case CTF_K_ENUM:
      return uint64_t{vlen} * CTF_ENUM_SIZE;
    case CTF_K_SLICE:
      return CTF_SLICE_SIZE;
    default:
      return 0;
  }
}

// Writes one dynamic type at OUT; the bytes written.
uint64_t ctf_emit_dyntype(ctf_dict *dict, const ctf_dyntype *dtd, unsigned char *out) {
  const uint32_t kind = dict->ctf_vops->kind(dtd->ctt_info);
  const uint32_t vlen = dict->ctf_vops->vlen(dtd->ctt_info);
  uint64_t at = 0;
  // An unnamed type keeps this 0 as its name, which is the offset of the empty string.
  ctf_put_u32(out, 0);
  if (dtd->ctt_name)
    if (const char *name = ctf_string_raw(dict, dtd->ctt_name)) ctf_put_ref(dict, name, out);
  ctf_put_u32(out + 4, dtd->ctt_info);
  ctf_put_u32(out + 8, dtd->ctt_size);
  at = CTF_SHORT_TYPE_SIZE;
  // The two extra size words exist only in the long form, so the variable data begins later there;
  // the sizing loop in ctf_serialize tests the same sentinel.
  if (dtd->ctt_size == CTF_LSIZE_SENT) {
    ctf_put_u32(out + 12, dtd->ctt_lsizehi);
    ctf_put_u32(out + 16, dtd->ctt_lsizelo);
    at = CTF_LONG_TYPE_SIZE;
  }
  const uint64_t size =
      dtd->ctt_size == CTF_LSIZE_SENT ? uint64_t{dtd->ctt_lsizehi} << 32 | dtd->ctt_lsizelo : dtd->ctt_size;
  const uint64_t data = ctf_dyntype_data_size(dict, dtd);
  unsigned char *d = out + at;
  switch (kind) {
    case CTF_K_STRUCT:
    case CTF_K_UNION: {
      const bool large = size >= CTF_LSTRUCT_THRESH;
      for (uint32_t i = 0; i < vlen; ++i) {
        // Members are held in the large layout in memory whatever the size of the struct, so the
        // source stride is fixed and only the output stride varies.
        const unsigned char *m = dtd->dtd_vlen + uint64_t{i} * CTF_LMEMBER_SIZE;
        unsigned char *o = d + uint64_t{i} * (large ? CTF_LMEMBER_SIZE : CTF_MEMBER_SIZE);
        if (large) {
          std::memcpy(o, m, CTF_LMEMBER_SIZE);
        } else {
          // The small layout has three words against four: the name stays first, the word at 12
          // moves to 4, and the word at 8 keeps its place. The word at 4 is not carried over.
          ctf_put_u32(o, ctf_get_u32(m));
          ctf_put_u32(o + 4, ctf_get_u32(m + 12));
          ctf_put_u32(o + 8, ctf_get_u32(m + 8));
        }
        // The copied reference may be a provisional offset, so the output field is registered in
        // its own right; without that, it would keep a number that means nothing in the final
        // table.
        if (uint32_t ref = ctf_get_u32(m))
          if (const char *name = ctf_string_raw(dict, ref)) ctf_put_ref(dict, name, o);
      }
      break;
    }
    case CTF_K_ENUM:
      for (uint32_t i = 0; i < vlen; ++i) {
        const unsigned char *e = dtd->dtd_vlen + uint64_t{i} * CTF_ENUM_SIZE;
        unsigned char *o = d + uint64_t{i} * CTF_ENUM_SIZE;
        std::memcpy(o, e, CTF_ENUM_SIZE);
        if (uint32_t ref = ctf_get_u32(e))
          if (const char *name = ctf_string_raw(dict, ref)) ctf_put_ref(dict, name, o);
      }
      break;
    default:
      if (data) {
        // The slot can be larger than what the type has allocated, for instance through the pad
        // word of an odd argument list. Clearing it first gives the rest a defined value of zero.
        std::memset(d, 0, data);
        std::memcpy(d, dtd->dtd_vlen, std::min<uint64_t>(data, dtd->dtd_vlen_alloc));
      }
      break;
  }
  return at + data;
}

}  // namespace

// Returns a malloc'ed buffer in host byte order that the caller frees, or null with the
// dictionary's error set. The dictionary changes along the way: static symbol types and variables
// become dynamic entries, filtered entries are dropped, and the string table is replaced by the
// newly written one.
unsigned char *ctf_serialize(ctf_dict *dict, size_t *sizep) {
  if ((dict->ctf_flags & LCTF_CHILD) && dict->ctf_parent_limit == CTF_MAX_PTYPE_V1) {
    ctf_set_errno(dict, ECTF_NOTSUP);
    return nullptr;
  }
  ctf_header_t hdr{};
  hdr.cth_magic = CTF_MAGIC;
  hdr.cth_version = CTF_VERSION_3;
  hdr.cth_flags = CTF_F_NEWFUNCINFO | CTF_F_DYNSTR;

  // Symbol types read from the file become dynamic entries.
  for (int functions = 0; functions < 2; ++functions) {
    // The symbols are collected first and added afterwards, so the tables are not changed while
    // the iterator is still at work. The names are copied so that they do not depend on the
    // iterator.
    std::vector<std::pair<std::string, ctf_id_t>> found;
    ctf_iter_state *it = nullptr;
    const char *name;
    ctf_id_t type;
    while ((type = ctf_next_symbol(dict, &it, &name, functions)) != CTF_ERR) found.emplace_back(name, type);
    // Running out of symbols is reported as ECTF_NEXT_END and is the normal way out; any other
    // code is a real failure.
    if (dict->ctf_error_code != ECTF_NEXT_END) {
      ctf_iter_free(it);
      return nullptr;
    }
    dict->ctf_error_code = 0;
    for (const auto &[n, t] : found)
      if (ctf_add_symbol_type_unchecked(dict, functions, n.c_str(), t) < 0) {
        // A symbol that already has a dynamic entry keeps it, and the error code is cleared so
        // that it does not leak out to the caller.
        if (dict->ctf_error_code != ECTF_DUPLICATE) return nullptr;
        dict->ctf_error_code = 0;
      }
  }

  // The default suits a dictionary that is not a link output: everything is written, indexed and
  // sorted by name.
  ctf_emit_state st{dict, nullptr, true, false, true};
  if (dict->ctf_flags & LCTF_LINK_OUTPUT) {
    if (dict->ctf_link_options & CTF_LINK_NO_SYMBOL_FILTER) {
      st.sort = false;
    } else {
      st.forced_indexed = false;
      st.filter = true;
      hdr.cth_flags |= CTF_F_IDXSORTED;
      st.symdict = dict;
      // A child without reported symbols of its own filters by those of its parent.
      if (!dict->ctf_linker_syms && dict->ctf_parent_ref && dict->ctf_parent_ref->ctf_linker_syms)
        st.symdict = dict->ctf_parent_ref;
    }
  }

  ctf_symtypetab_sizes objt, func;
  if (ctf_measure_symtypetab(&st, false, &objt) < 0 || ctf_measure_symtypetab(&st, true, &func) < 0) return nullptr;
  for (ctf_symtypetab_sizes *s : {&objt, &func}) {
    // The padded form wins while the pads make up less than three quarters of it. With 10 typed
    // symbols and 25 pads, 100 < 0.75 * 140 = 105, so 140 bytes are written without an index. With
    // 30 pads, 120 < 120 fails, and 40 bytes of types plus 40 of index are written. An empty
    // section fails the test too and keeps size 0.
    if (!st.forced_indexed &&
        static_cast<double>(s->pad) < 0.75 * static_cast<double>(s->unpadded + s->pad)) {
      s->size = s->unpadded + s->pad;
      s->index = 0;
    } else {
      s->size = s->unpadded;
    }
  }

  if (st.filter && st.symdict && st.symdict->ctf_linker_syms) {
    for (void *p = ctf_list_first(&dict->ctf_dynvar_list); p;) {
      // The successor is read before the variable may be deleted, as the deletion takes the node
      // out of the list.
      void *next = ctf_list_next(p);
      auto *dvd = static_cast<ctf_dynvar *>(p);
      const ctf_symbol_desc *sym = ctf_reported(st.symdict, dvd->dvd_name);
      ctf_id_t t = ctf_dynhash_get_type(dict->ctf_obj_sym_types, dvd->dvd_name);
      if (!t) t = ctf_dynhash_get_type(dict->ctf_func_sym_types, dvd->dvd_name);
      // A variable is redundant when a reported symbol of the same name already carries the same
      // type. One whose type differs is kept.
      if (sym && t == dvd->dvd_type) ctf_dynvar_delete(dict, dvd);
      p = next;
    }
  }

  for (uint64_t i = 0; i < dict->ctf_var_count; ++i) {
    const unsigned char *v = dict->ctf_var_section + i * CTF_VARENT_SIZE;
    const char *name = ctf_string_text(dict, ctf_get_u32(v));
    // A dynamic variable takes precedence over a static one of the same name.
    if (ctf_dynvar_lookup(dict, name)) continue;
    if (ctf_add_var_unchecked(dict, name, ctf_get_u32(v + 4)) < 0) return nullptr;
  }

  // The count has to wait until variables have been dropped and promoted, since the offsets and
  // the later sort both rely on it.
  uint64_t nvars = 0;
  for (void *p = ctf_list_first(&dict->ctf_dynvar_list); p; p = ctf_list_next(p)) ++nvars;
  const ctf_header_t *src = dict->ctf_header;
  const uint64_t static_types = src->cth_stroff - src->cth_typeoff;
  uint64_t type_size = static_types;
  for (void *p = ctf_list_first(&dict->ctf_dyntype_list); p; p = ctf_list_next(p)) {
    const auto *dtd = static_cast<const ctf_dyntype *>(p);
    type_size += (dtd->ctt_size == CTF_LSIZE_SENT ? CTF_LONG_TYPE_SIZE : CTF_SHORT_TYPE_SIZE) +
                 ctf_dyntype_data_size(dict, dtd);
  }
  // The sections lie back to back, with offsets counted from the end of the header, where the
  // object section starts. With object size 140 and no object index, and 40 bytes each of function
  // types and function index, funcoff is 140, objtidxoff and funcidxoff are both 180, and varoff
  // is 220.
  const uint64_t funcoff = objt.size;
  const uint64_t objtidxoff = funcoff + func.size;
  const uint64_t funcidxoff = objtidxoff + objt.index;
  const uint64_t varoff = funcidxoff + func.index;
  const uint64_t typeoff = varoff + CTF_VARENT_SIZE * nvars;
  const uint64_t stroff = typeoff + type_size;
  // The header holds 32-bit offsets, so a larger layout is refused here, before the narrowing
  // casts and before any reference is registered.
  if (stroff > 0xffffffffu) {
    ctf_set_errno(dict, EOVERFLOW);
    return nullptr;
  }
  hdr.cth_funcoff = static_cast<uint32_t>(funcoff);
  hdr.cth_objtidxoff = static_cast<uint32_t>(objtidxoff);
  hdr.cth_funcidxoff = static_cast<uint32_t>(funcidxoff);
  hdr.cth_varoff = static_cast<uint32_t>(varoff);
  hdr.cth_typeoff = static_cast<uint32_t>(typeoff);
  hdr.cth_stroff = static_cast<uint32_t>(stroff);

  // The string table is not included yet, as its length is known only after every reference has
  // been registered. From here until ctf_str_write_strtab returns, the buffer must stay where it
  // is, because the string table holds addresses inside it.
  auto *buf = static_cast<unsigned char *>(std::calloc(1, CTF_HEADER_SIZE + stroff));
  if (!buf) {
    ctf_set_errno(dict, EAGAIN);
    return nullptr;
  }
  // The registered fields lie in the local header, not in the buffer. The header must therefore
  // stay in place until the strings are patched and can be written out only after that.
  if ((dict->ctf_flags & LCTF_CHILD) && dict->ctf_parent_dict_name)
    hdr.cth_parname = ctf_str_insert_ref(dict, dict->ctf_parent_dict_name, &hdr.cth_parname);
  if (dict->ctf_cu_name) hdr.cth_cuname = ctf_str_insert_ref(dict, dict->ctf_cu_name, &hdr.cth_cuname);

  // The order of the names of the indexed sections.
  std::vector<const char *> order;
  if (objt.index || func.index) {
    // One list serves both kinds when filtering. A non-zero index implies that reported symbols
    // exist, because ctf_measure_symtypetab leaves the sizes at zero otherwise, so the dereference
    // below holds.
    if (st.filter) {
      order = ctf_table_names(st.symdict->ctf_linker_syms, true);
    } else {
      order = ctf_table_names(dict->ctf_obj_sym_types, st.sort);
      std::vector<const char *> funcs = ctf_table_names(dict->ctf_func_sym_types, st.sort);
      order.insert(order.end(), funcs.begin(), funcs.end());
    }
  }

  unsigned char *data = buf + CTF_HEADER_SIZE;
  // The padded form is walked in symbol index order and so needs this array.
  const bool by_index = st.symdict && st.symdict->ctf_linker_syms_by_index;
  if (objt.index == 0 && by_index) {
    ctf_debug_printf("Emitting unindexed objt symtypetab\n");
    ctf_emit_symtypetab(&st, data, objt.size, CTF_SYMTYPETAB_EMIT_PAD, order);
  } else {
    ctf_debug_printf("Emitting indexed objt symtypetab\n");
    ctf_emit_symtypetab(&st, data, objt.size, st.forced_indexed ? CTF_SYMTYPETAB_EMIT_INDEXED : 0, order);
  }
  if (func.index == 0 && by_index) {
    ctf_debug_printf("Emitting unindexed func symtypetab\n");
    ctf_emit_symtypetab(&st, data + funcoff, func.size, CTF_SYMTYPETAB_EMIT_FUNCS | CTF_SYMTYPETAB_EMIT_PAD, order);
  } else {
    ctf_debug_printf("Emitting indexed func symtypetab\n");
    ctf_emit_symtypetab(&st, data + funcoff, func.size,
                        CTF_SYMTYPETAB_EMIT_FUNCS | (st.forced_indexed ? CTF_SYMTYPETAB_EMIT_INDEXED : 0), order);
  }
  ctf_emit_symtypetab_index(&st, data + objtidxoff, objt.index, st.forced_indexed ? CTF_SYMTYPETAB_EMIT_INDEXED : 0,
                            order);
  ctf_emit_symtypetab_index(&st, data + funcidxoff, func.index,
                            CTF_SYMTYPETAB_EMIT_FUNCS | (st.forced_indexed ? CTF_SYMTYPETAB_EMIT_INDEXED : 0), order);

  uint64_t at = varoff;
  for (void *p = ctf_list_first(&dict->ctf_dynvar_list); p; p = ctf_list_next(p)) {
    const auto *dvd = static_cast<const ctf_dynvar *>(p);
    ctf_put_ref(dict, dvd->dvd_name, data + at);
    ctf_put_u32(data + at + 4, static_cast<uint32_t>(dvd->dvd_type));
    at += CTF_VARENT_SIZE;
  }
  // Static types go first, so they keep their positions and the dynamic ones follow in list order.
  if (static_types) std::memcpy(data + at, dict->ctf_buf + src->cth_typeoff, static_types);
  at += static_types;
  for (void *p = ctf_list_first(&dict->ctf_dyntype_list); p; p = ctf_list_next(p))
    at += ctf_emit_dyntype(dict, static_cast<const ctf_dyntype *>(p), data + at);
  // The bytes written must match the bytes planned, or the offsets already in the header would
  // point into the wrong sections.
  if (!ctf_assert(dict, at == stroff)) {
    std::free(buf);
    ctf_set_errno(dict, ECTF_INTERNAL);
    return nullptr;
  }

  // This assigns the final string offsets and patches them into both the buffer and the local
  // header. The returned table belongs to the dictionary and is not freed here.
  ctf_strs strtab = ctf_str_write_strtab(dict);
  if (!strtab.cts_strs) {
    std::free(buf);
    ctf_set_errno(dict, EAGAIN);
    return nullptr;
  }

  // The variable section is sorted by name, as the readers bisect it.
  struct var_entry {
    uint32_t name, type;
  };
  // Sorting has to wait for the patching: references are tied to field addresses, so moving
  // entries earlier would give them each other's names. By now the name fields hold final offsets,
  // which ctf_string_text resolves against the new table.
  std::vector<var_entry> vars(nvars);
  for (uint64_t i = 0; i < nvars; ++i)
    vars[i] = {ctf_get_u32(data + varoff + i * CTF_VARENT_SIZE), ctf_get_u32(data + varoff + i * CTF_VARENT_SIZE + 4)};
  std::stable_sort(vars.begin(), vars.end(), [&](const var_entry &a, const var_entry &b) {
    return std::strcmp(ctf_string_text(dict, a.name), ctf_string_text(dict, b.name)) < 0;
  });
  for (uint64_t i = 0; i < nvars; ++i) {
    ctf_put_u32(data + varoff + i * CTF_VARENT_SIZE, vars[i].name);
    ctf_put_u32(data + varoff + i * CTF_VARENT_SIZE + 4, vars[i].type);
  }

  const uint64_t total = CTF_HEADER_SIZE + stroff + strtab.cts_len;
  // The buffer may move from here on, because patching has dropped all references into it. If the
  // call fails, the old block is still allocated and has to be freed.
  auto *grown = static_cast<unsigned char *>(std::realloc(buf, total));
  if (!grown) {
    std::free(buf);
    ctf_set_errno(dict, EAGAIN);
    return nullptr;
  }
  buf = grown;
  std::memcpy(buf + CTF_HEADER_SIZE + stroff, strtab.cts_strs, strtab.cts_len);
  hdr.cth_strlen = static_cast<uint32_t>(strtab.cts_len);
  // The header goes in last, when its name fields have been patched and the string length is
  // known.
  ctf_write_header(&hdr, CTF_HOST_BIG, buf);
  *sizep = total;
  return buf;
}

// Data shorter than THRESHOLD, counted with its header, is returned as it is; anything else is
// compressed. A threshold of 0 therefore compresses always, and the largest size_t practically
// never. The caller frees the result.
unsigned char *ctf_write_mem(ctf_dict *dict, size_t *sizep, size_t threshold) {
  // Only the presence of the variable counts; an empty value turns the conversion on as well.
  const bool foreign = std::getenv("LIBKORB_WRITE_FOREIGN_ENDIAN") != nullptr;
  size_t size = 0;
  unsigned char *buf = ctf_serialize(dict, &size);
  if (!buf) return nullptr;
  if (!ctf_assert(dict, size >= CTF_HEADER_SIZE)) {
    std::free(buf);
    ctf_set_errno(dict, ECTF_INTERNAL);
    return nullptr;
  }
  ctf_header_t hdr;
  ctf_read_header(buf, CTF_HOST_BIG, &hdr);
  if (foreign) {
    // The sections are converted in place while the header copy stays in host order, since its
    // offsets are needed for the conversion. The header itself is converted only when it is
    // written.
    if (int err = ctf_flip_types(dict, &hdr, buf + CTF_HEADER_SIZE, true)) {
      std::free(buf);
      ctf_set_errno(dict, err);
      return nullptr;
    }
  }
  if (size < threshold) {
    if (foreign) ctf_write_header(&hdr, !CTF_HOST_BIG, buf);
    *sizep = size;
    return buf;
  }
  const uLong data_len = size - CTF_HEADER_SIZE;
  // compressBound gives the worst case for the data, so incompressible input still fits behind the
  // header.
  const size_t bound = compressBound(data_len) + CTF_HEADER_SIZE;
  auto *out = static_cast<unsigned char *>(std::malloc(bound));
  if (!out) {
    std::free(buf);
    ctf_set_errno(dict, ENOMEM);
    ctf_queue_diagnostic(dict, 0, ENOMEM, "ctf_write_mem: cannot allocate %li bytes", static_cast<long>(bound));
    return nullptr;
  }
  // The header itself stays uncompressed; the flag in it tells a reader that what follows must be
  // inflated.
  hdr.cth_flags |= CTF_F_COMPRESS;
  ctf_write_header(&hdr, foreign ? !CTF_HOST_BIG : CTF_HOST_BIG, out);
  uLongf out_len = bound - CTF_HEADER_SIZE;
  int rc = compress(out + CTF_HEADER_SIZE, &out_len, buf + CTF_HEADER_SIZE, data_len);
  std::free(buf);
  if (rc != Z_OK) {
    std::free(out);
    ctf_set_errno(dict, ECTF_COMPRESS);
    ctf_queue_diagnostic(dict, 0, ECTF_COMPRESS, "zlib deflate err: %s", zError(rc));
    return nullptr;
  }
  *sizep = CTF_HEADER_SIZE + out_len;
  return out;
}

int ctf_compress_write(ctf_dict *dict, int fd, size_t threshold) {
  size_t size = 0;
  unsigned char *buf = ctf_write_mem(dict, &size, threshold);
  if (!buf) return -1;
  bool written = vek_write_all(fd, buf, size);
  // errno is saved before the free, which might change it.
  int err = errno;
  std::free(buf);
  if (written) return 0;
  ctf_queue_diagnostic(dict, 0, err, "ctf_compress_write: error writing");
  return ctf_set_errno(dict, err);
}

int ctf_write_compressed(ctf_dict *dict, int fd) { return ctf_compress_write(dict, fd, 0); }

int ctf_write_uncompressed(ctf_dict *dict, int fd) { return ctf_compress_write(dict, fd, ~size_t{0}); }

// Writes the host-order image uncompressed into the gzip stream, which does the compressing.
// Neither the threshold nor the foreign-order setting of ctf_write_mem applies here.
int ctf_write_gzip(ctf_dict *dict, void *gz) {
  size_t size = 0;
  unsigned char *buf = ctf_serialize(dict, &size);
  if (!buf) return -1;
  const unsigned char *p = buf;
  while (size > 0) {
    // gzwrite takes an unsigned length but returns an int, so pieces are held to 1 GiB, which fits
    // both. An image of 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const unsigned chunk = size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size);
    int n = gzwrite(static_cast<gzFile>(gz), p, chunk);
    if (n <= 0) {
      std::free(buf);
      return ctf_set_errno(dict, errno ? errno : EIO);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  std::free(buf);
  return 0;
}

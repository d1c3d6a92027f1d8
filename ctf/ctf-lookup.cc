// Lookups by name and by symbol: the record of a type identifier, C type
// names, symbols of the data-object and function sections (one-to-one with
// the symbol table, or through their index sections), variables,
// enumerators and labels. A child dictionary asks its parent where it
// cannot answer.
//
// Names in the index sections and the variable section are searched by
// bisection; the symbol table is scanned once, its names entering two maps
// as the scan goes, so that a symbol asked twice is answered from a map.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"
#include "vek/elf/elf.h"

// On success *dictp is replaced by the dictionary that holds the type, child or parent, and the
// caller must read the record through that one's operations. Failures leave *dictp as it was and
// set the error on the dictionary passed in.
int ctf_find_type_record(ctf_dict **dictp, ctf_id_t type, ctf_type_rec *out) {
  ctf_dict *dict = *dictp;
  ctf_dict *holder = ctf_dict_of_type(dict, type);
  if (!holder) return ctf_set_errno(dict, ECTF_NOPARENT);
  // The mask strips the part of the identifier that tells child from parent, leaving the index
  // within the holder. Index 0 stands for no type, so valid indexes run from 1 to ctf_typemax
  // inclusive.
  const uint64_t index = type & holder->ctf_parent_limit;
  if (index == 0 || index > holder->ctf_typemax) return ctf_set_errno(dict, ECTF_BADID);

  // Indexes above ctf_static_types belong to types added at run time. They have no bytes in
  // ctf_buf, so the record is built from the in-memory definition and its last flag is set to
  // true.
  if (index > holder->ctf_static_types) {
    const ctf_dyntype *dtd = ctf_dyntype_of(dict, type);
    if (!dtd) return ctf_set_errno(dict, ECTF_BADID);
    *out = {dtd->ctt_name,         dtd->ctt_info, dtd->ctt_size, dtd->ctt_lsizehi, dtd->ctt_lsizelo,
            CTF_LONG_TYPE_SIZE, dtd->dtd_vlen,  dtd->dtd_vlen_alloc, true};
    *dictp = holder;
    return 0;
  }

  // The open has checked that the record and its kind data fit.
  const ctf_version_ops *ops = holder->ctf_vops;
  // The reader ends at the start of the string section, so a record running past the type section
  // fails here instead of reading strings as type data.
  vek_reader r = ctf_host_reader(holder->ctf_buf, holder->ctf_header->cth_stroff);
  r.off = holder->ctf_type_offsets[index];
  if (!ops->read_type(&r, out)) return ctf_set_errno(dict, ECTF_CORRUPT);
  // The length of the kind data depends on the kind, the size and the member count, so it can be
  // computed only after the fixed part is read. A negative length means it could not be worked
  // out.
  int64_t vb = ops->vbytes(holder, ops->kind(out->ctt_info), ops->type_size(out), ops->vlen(out->ctt_info));
  if (vb < 0 || !vek_fits(r.off, static_cast<uint64_t>(vb), r.size)) return ctf_set_errno(dict, ECTF_CORRUPT);
  // Reading the record moved r.off past its fixed part, so the kind data begins exactly there. The
  // pointer refers into the holder's buffer and is good only as long as that buffer.
  out->data = holder->ctf_buf + r.off;
  out->data_len = static_cast<uint64_t>(vb);
  *dictp = holder;
  return 0;
}

namespace {

// Packs an integer into a hash value. Symbol index 0 becomes a null pointer, so readers of such a
// map need ctf_dynhash_get_entry, which reports presence apart from the value.
void *ctf_key(uint64_t v) { return reinterpret_cast<void *>(static_cast<uintptr_t>(v)); }

// The words a type name may carry before its type that name no type. Each
// sits in the slot its length plus its last character minus 105 selects.
struct ctf_qualifier_word {
  // Null in the slots no qualifier uses; both the compile-time check and the lookup test for that.
  const char *word;
  size_t len;
};
// Slots run from 0 for "static" to 20 for "_Restrict". A new word needs a free slot within this
// range, or the table has to grow.
constexpr size_t CTF_QUALIFIER_SLOTS = 21;
constexpr ctf_qualifier_word ctf_qualifier_words[CTF_QUALIFIER_SLOTS] = {
    {"static", 6}, {}, {}, {}, {"volatile", 8}, {}, {}, {}, {}, {}, {"auto", 4}, {"extern", 6}, {}, {}, {}, {},
    {"const", 5},  {"register", 8}, {}, {"restrict", 8}, {"_Restrict", 9},
};

// For "const" this gives 5 + 116 - 105 = 16, the last character being 't'. The result is signed
// because short words fall below zero: "a" gives 1 + 97 - 105 = -7. LEN must be at least 1, since
// the last character is read.
constexpr int64_t ctf_qualifier_slot(const char *word, size_t len) {
  return static_cast<int64_t>(len) + static_cast<unsigned char>(word[len - 1]) - 105;
}

// Evaluated at compile time, so a word put in the wrong slot stops the build instead of silently
// no longer being recognised. Empty slots are passed over.
constexpr bool ctf_qualifier_table_ok() {
  for (size_t i = 0; i < CTF_QUALIFIER_SLOTS; ++i) {
    const ctf_qualifier_word &q = ctf_qualifier_words[i];
    if (q.word && ctf_qualifier_slot(q.word, q.len) != static_cast<int64_t>(i)) return false;
  }
  return true;
}
static_assert(ctf_qualifier_table_ok(), "each qualifier sits in its slot");

bool ctf_is_qualifier(const char *s, size_t len) {
  if (len == 0) return false;
  // Words whose slot lies outside the table are no qualifiers.
  const int64_t slot = ctf_qualifier_slot(s, len);
  // The signed comparison has to come before the array access, as slots can be negative as well as
  // too large.
  if (slot < 0 || slot >= static_cast<int64_t>(CTF_QUALIFIER_SLOTS)) return false;
  const ctf_qualifier_word &q = ctf_qualifier_words[slot];
  // The slot alone proves nothing: "short" also gives 5 + 116 - 105 = 16 and lands on "const", and
  // "int" gives 14, an empty slot. Length and bytes decide.
  return q.word && q.len == len && std::memcmp(q.word, s, len) == 0;
}

// The cast matters: isspace is undefined for negative values, which a plain char above 127 can
// have.
bool ctf_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The pointer to TYPE that DICT's pointer table records, or 0.
ctf_id_t ctf_pointer_in_table(const ctf_dict *dict, ctf_id_t type) {
  // The table can be shorter than the number of types, so the bound is checked before the entry is
  // read. An entry of 0 means that no pointer is recorded.
  const uint64_t index = type & dict->ctf_parent_limit;
  if (index < dict->ctf_ptr_index_len && dict->ctf_ptr_index[index])
    return ctf_index_to_type(dict, dict->ctf_ptr_index[index]);
  return 0;
}

// The child's own pointer to the parent's TYPE, or 0.
ctf_id_t ctf_pointer_in_child(const ctf_dict *child, ctf_id_t type) {
  // The table is indexed by the parent's type index, but its entries are the child's type indexes,
  // hence the conversion with the child. It does not exist until the first pointer to a parent
  // type is recorded.
  if (!child || !child->ctf_parent_ptr_index) return 0;
  const uint64_t index = type & child->ctf_parent_limit;
  if (index < child->ctf_parent_ptr_index_len && child->ctf_parent_ptr_index[index])
    return ctf_index_to_type(child, child->ctf_parent_ptr_index[index]);
  return 0;
}

// Brings the child's table of pointers to parent types up to its newest
// type. 0 or -1 (ENOMEM).
int ctf_update_parent_ptr_index(ctf_dict *child) {
  // Resumes where the last complete pass ended, or at 1 the first time, as 0 is no type. The type
  // at which the last pass ended is visited again, which merely writes the same slot with the same
  // value. A type whose record cannot be read is passed over.
  const ctf_dict *parent = child->ctf_parent_ref;
  for (uint64_t i = std::max<uint64_t>(child->ctf_parent_ptr_index_upto, 1); i <= child->ctf_typemax; ++i) {
    ctf_dict *holder = child;
    ctf_type_rec tp;
    if (ctf_find_type_record(&holder, ctf_index_to_type(child, i), &tp) < 0) continue;
    if (holder->ctf_vops->kind(tp.ctt_info) != CTF_K_POINTER) continue;
    // For a pointer, the size field of the record holds the type pointed to.
    const ctf_id_t target = tp.ctt_size;
    // Pointers to the child's own types are left out here; lookups find those through
    // ctf_ptr_index.
    if (!ctf_type_isparent(child, target)) continue;
    const uint64_t index = target & child->ctf_parent_limit;
    // A target beyond the parent's types is ignored; otherwise one bad identifier could make the
    // table grow to a huge length.
    if (index > parent->ctf_typemax) continue;
    if (index >= child->ctf_parent_ptr_index_len) {
      // Growing at once to the length of the parent's own table keeps reallocations few. With a
      // parent table of 64 entries, index 10 gives a length of 64, and index 70 gives 71.
      uint64_t len = std::max(parent->ctf_ptr_index_len, index + 1);
      auto *grown = static_cast<uint32_t *>(std::realloc(child->ctf_parent_ptr_index, len * sizeof(uint32_t)));
      if (!grown) return ctf_set_errno(child, ENOMEM);
      // realloc leaves the new tail undefined, and a stray nonzero entry would be read as a
      // pointer type.
      std::memset(grown + child->ctf_parent_ptr_index_len, 0,
                  (len - child->ctf_parent_ptr_index_len) * sizeof(uint32_t));
      child->ctf_parent_ptr_index = grown;
      child->ctf_parent_ptr_index_len = len;
    }
    // If the child has several pointers to the same target, the one with the highest index stays.
    child->ctf_parent_ptr_index[index] = static_cast<uint32_t>(i);
  }
  // Set only after a whole pass, so a pass cut short by ENOMEM is repeated by the next call.
  child->ctf_parent_ptr_index_upto = static_cast<uint32_t>(child->ctf_typemax);
  return 0;
}

// Copies [START, END) into the dictionary's scratch buffer.
const char *ctf_scratch_name(ctf_dict *dict, const char *start, const char *end) {
  // The dictionary owns the buffer and uses it again for the next name, so the result holds only
  // until the next call for the same dictionary.
  const size_t len = static_cast<size_t>(end - start);
  // The extra byte is for the terminating NUL. When realloc fails, the old buffer and its recorded
  // length remain valid.
  if (len + 1 > dict->ctf_name_scratch_len) {
    auto *grown = static_cast<char *>(std::realloc(dict->ctf_name_scratch, len + 1));
    if (!grown) return nullptr;
    dict->ctf_name_scratch = grown;
    dict->ctf_name_scratch_len = len + 1;
  }
  std::memcpy(dict->ctf_name_scratch, start, len);
  dict->ctf_name_scratch[len] = '\0';
  return dict->ctf_name_scratch;
}

// Walks NAME from left to right, keeping the type reached so far: a word sets it, each '*'
// replaces it by a pointer to it. CHILD is non-null when a child has handed its name to the parent
// DICT; the child's pointers to parent types are then preferred. FP is the dictionary whose tables
// are in use, while errors go to DICT. For "const struct foo *", "const" is skipped, "struct foo"
// is looked up, and '*' takes the recorded pointer.
ctf_id_t ctf_type_by_name_in(ctf_dict *dict, ctf_dict *child, const char *name) {
  if (!name) return ctf_set_typed_errno(dict, EINVAL);
  ctf_dict *fp = dict;
  ctf_id_t type = 0;
  const char *p = name;
  for (;;) {
    while (ctf_blank(*p)) ++p;
    if (!*p) break;
    // A '*' is a token by itself even without blanks around it, so "int**" yields one name and two
    // pointer steps.
    const char *q = p + 1;
    if (*p != '*')
      while (*q && !ctf_blank(*q) && *q != '*') ++q;
    const size_t len = static_cast<size_t>(q - p);

    if (*p == '*') {
      ctf_id_t ptr = 0;
      if (ctf_id_t c = ctf_pointer_in_child(child, type)) {
        // The child's pointer: the rest of the name is the child's.
        ptr = c;
        fp = child;
        child = nullptr;
      } else if (!(ptr = ctf_pointer_in_table(fp, type))) {
        // The type as named has no recorded pointer, so the type it resolves to is tried: with T a
        // typedef of int, "T *" can be answered by a pointer to int. The error code is put back
        // because a failed resolution is not itself the outcome of the lookup.
        const int saved = ctf_last_error(fp);
        ctf_id_t resolved = ctf_resolve_type(fp, type);
        fp->ctf_error_code = saved;
        if (resolved != CTF_ERR) {
          // Same order as above: the child's pointer first, and from there on the walk stays in
          // the child.
          if (ctf_id_t c = ctf_pointer_in_child(child, resolved)) {
            ptr = c;
            fp = child;
            child = nullptr;
          } else {
            ptr = ctf_pointer_in_table(fp, resolved);
          }
        }
      }
      // A pointer type is found only if some type in the dictionary already is that pointer; none
      // is created here. A name that starts with '*' has no type to point to and usually ends here
      // too.
      if (!ptr) goto not_found;
      type = ptr;
      p = q;
      continue;
    }

    // Qualifiers are skipped wherever a token begins, so both "const int" and "int * const" work.
    if (ctf_is_qualifier(p, len)) {
      p = q;
      continue;
    }

    // Rows pair a leading word with the name map it selects, and a null prefix ends the list. A
    // row of length 0 matches whatever the word is, so it must come after the rows with a real
    // prefix.
    for (const ctf_name_prefix *row = fp->ctf_name_prefixes; row->prefix; ++row) {
      if (row->len != 0 && !(len == row->len && std::memcmp(p, row->prefix, len) == 0)) continue;
      const char *start = p + row->len;
      while (ctf_blank(*start)) ++start;
      // The name reaches to the next '*' and not to the next blank, so "unsigned long *" looks up
      // "unsigned long" as one name. Blanks within it are kept as written.
      const char *end = std::strchr(start, '*');
      if (!end) end = start + std::strlen(start);
      // Remembers where parsing goes on before END is moved back over trailing blanks.
      const char *next = end;
      while (end > start && ctf_blank(end[-1])) --end;
      const char *wanted = ctf_scratch_name(fp, start, end);
      if (!wanted) return ctf_set_typed_errno(dict, ENOMEM);
      type = row->names ? ctf_dynhash_get_type(row->names, wanted) : 0;
      if (!type) goto not_found;
      p = next;
      break;
    }
  }
  // Reached with no type when the name is empty, blank or made of qualifiers alone.
  if (type == 0) return ctf_set_typed_errno(dict, ECTF_SYNTAX);
  return type;

not_found:
  ctf_set_errno(dict, ECTF_NOTYPE);
  // A child hands the whole name to its parent from the start, not from the token that failed. Its
  // table of pointers to parent types is updated first, so that a name such as "int *" is found
  // when int is the parent's and the pointer the child's. The test of CHILD keeps a search already
  // made on a child's behalf from being handed on again.
  if ((dict->ctf_flags & LCTF_CHILD) && dict->ctf_parent_ref && !child) {
    ctf_dict *parent = dict->ctf_parent_ref;
    if (ctf_update_parent_ptr_index(dict) < 0) return CTF_ERR;
    ctf_id_t found = ctf_type_by_name_in(parent, dict, name);
    // Callers look at the error of the dictionary they asked, so the parent's is copied over.
    if (found == CTF_ERR) return ctf_set_typed_errno(dict, ctf_last_error(parent));
    return found;
  }
  return CTF_ERR;
}

}  // namespace

ctf_id_t ctf_type_by_name(ctf_dict *dict, const char *name) { return ctf_type_by_name_in(dict, nullptr, name); }

// ---------------------------------------------------------------- symbols

namespace {

bool ctf_has_symtab(const ctf_dict *dict) { return dict->ctf_ext_symtab.data && dict->ctf_symbol_count; }

// Symbol IDX of DICT's symbol table, or false with 1004 for an entry size
// that is no ELF symbol's.
bool ctf_symbol_at(ctf_dict *dict, uint64_t idx, ctf_symbol_desc *out) {
  // IDX is not checked here; callers must keep it below ctf_symbol_count. The entry size alone
  // tells the 32-bit from the 64-bit layout.
  const ctf_section_desc &sym = dict->ctf_ext_symtab;
  const auto *entry = static_cast<const unsigned char *>(sym.data) + idx * sym.entsize;
  if (sym.entsize == CTF_ELF32_SYM_SIZE)
    ctf_symbol_from_elf32(dict, out, entry, static_cast<uint32_t>(idx));
  else if (sym.entsize == CTF_ELF64_SYM_SIZE)
    ctf_symbol_from_elf64(dict, out, entry, static_cast<uint32_t>(idx));
  else
    return ctf_set_errno(dict, ECTF_SYMTAB), false;
  return true;
}

const ctf_symbol_desc *ctf_linker_symbol(const ctf_dict *dict, uint64_t idx) {
  // ctf_dynsymmax is the highest valid index, not a count. Slots within the range may still be
  // null, so callers test the result.
  if (idx > dict->ctf_dynsymmax) return nullptr;
  return static_cast<const ctf_symbol_desc *>(dict->ctf_linker_syms_by_index[idx]);
}

// Symbols that are neither objects nor functions pass only when any kind is asked for.
bool ctf_kind_selected(uint32_t elf_type, int kind) {
  if (elf_type == STT_OBJECT) return kind != CTF_SYMBOLS_FUNCTIONS;
  if (elf_type == STT_FUNC) return kind != CTF_SYMBOLS_DATA;
  return kind == CTF_SYMBOLS_ANY;
}

}  // namespace

// Symbols reported by a linker take precedence over the external symbol table; whichever fails,
// the parent is tried next. Failure gives an empty string instead of null, so callers test the
// first character.
const char *ctf_lookup_symbol_name(ctf_dict *dict, uint64_t symidx) {
  if (dict->ctf_linker_syms_by_index) {
    if (const ctf_symbol_desc *sym = ctf_linker_symbol(dict, symidx)) return sym->st_name;
    ctf_set_errno(dict, EINVAL);
  } else if (dict->ctf_ext_symtab.data && symidx < dict->ctf_symbol_count) {
    ctf_symbol_desc sym;
    if (ctf_symbol_at(dict, symidx, &sym)) return sym.st_name;
  } else {
    ctf_set_errno(dict, ECTF_NOSYMTAB);
  }
  if (ctf_dict *parent = dict->ctf_parent_ref) {
    const char *name = ctf_lookup_symbol_name(parent, symidx);
    if (name[0]) return name;
    ctf_set_errno(dict, ctf_last_error(parent));
  }
  return "";
}

// Returns the index of the named symbol, or -1. Linker symbols, when present, are the sole source;
// otherwise the symbol table is scanned as far as needed. The parent is asked only if this
// dictionary has no symbol table and TRY_PARENT is set.
int64_t ctf_symbol_index_of(ctf_dict *dict, const char *name, int try_parent, int kind) {
  if (dict->ctf_linker_syms) {
    const auto *sym = static_cast<const ctf_symbol_desc *>(ctf_dynhash_get(dict->ctf_linker_syms, name));
    if (sym && ctf_kind_selected(sym->st_type, kind)) return sym->st_symidx;
    return ctf_set_errno(dict, EINVAL);
  }
  if (!ctf_has_symtab(dict)) {
    ctf_set_errno(dict, ECTF_NOSYMTAB);
    if (try_parent && dict->ctf_parent_ref) {
      int64_t idx = ctf_symbol_index_of(dict->ctf_parent_ref, name, try_parent, kind);
      if (idx < 0) ctf_set_errno(dict, ctf_last_error(dict->ctf_parent_ref));
      return idx;
    }
    return -1;
  }
  // The members of an archive share one symbol table: the first member
  // opened keeps its maps for all.
  ctf_dict *cache = dict;
  if (dict->ctf_from_archive && dict->ctf_from_archive->arh_first_member)
    cache = dict->ctf_from_archive->arh_first_member;
  auto no_memory = [&]() -> int64_t {
    ctf_set_errno(dict, ENOMEM);
    ctf_queue_diagnostic(dict, 0, ENOMEM, "cannot allocate memory for symbol lookup hashtab");
    return -1;
  };
  if (!cache->ctf_func_sym_index &&
      !(cache->ctf_func_sym_index = ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, nullptr, nullptr)))
    return no_memory();
  if (!cache->ctf_obj_sym_index &&
      !(cache->ctf_obj_sym_index = ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, nullptr, nullptr)))
    return no_memory();
  void *value;
  // The entry form of the lookup is needed because symbol 0 is stored as a null value, which a
  // plain get could not tell from absence. When both kinds are wanted, a function wins over an
  // object of the same name.
  if (kind != CTF_SYMBOLS_DATA && ctf_dynhash_get_entry(cache->ctf_func_sym_index, name, nullptr, &value))
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(value));
  if (kind != CTF_SYMBOLS_FUNCTIONS && ctf_dynhash_get_entry(cache->ctf_obj_sym_index, name, nullptr, &value))
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(value));

  // The scan position belongs to the cache while the symbols are read through DICT, so the scan
  // stops at the smaller count. A cache with no symbols of its own does not limit it.
  const uint64_t count = std::min(dict->ctf_symbol_count, cache->ctf_symbol_count ? cache->ctf_symbol_count
                                                                                  : dict->ctf_symbol_count);
  // Function and object symbols below ctf_sym_index_next are already in the maps, so the scan
  // starts there. If it found its name at symbol 7, the next miss goes on from 8.
  for (uint64_t i = cache->ctf_sym_index_next; i < count; ++i) {
    ctf_symbol_desc sym;
    if (!ctf_symbol_at(dict, i, &sym)) return -1;
    ctf_dynhash *table = sym.st_type == STT_FUNC ? cache->ctf_func_sym_index
                         : sym.st_type == STT_OBJECT ? cache->ctf_obj_sym_index
                                            : nullptr;
    if (!table) continue;
    // The first symbol of a given name keeps its entry; later duplicates do not replace it. The
    // check also makes it harmless to pass the same symbols again after a scan that ended early.
    if (!ctf_dynhash_get_entry(table, sym.st_name, nullptr, nullptr) &&
        ctf_dynhash_put(table, const_cast<char *>(sym.st_name), ctf_key(i)) < 0)
      return no_memory();
    if (std::strcmp(sym.st_name, name) == 0) {
      cache->ctf_sym_index_next = i + 1;
      return static_cast<int64_t>(i);
    }
  }
  cache->ctf_sym_index_next = count;
  return -1;
}

namespace {

// The sorted order of an index section, made on first use.
const uint32_t *ctf_index_order(ctf_dict *dict, bool functions, uint64_t *count) {
  // Gives a permutation in which position i holds the section entry that is i-th by name. The
  // dictionary keeps it with its count, and later calls return it unchanged.
  const ctf_header_t *h = dict->ctf_header;
  uint32_t **order = functions ? &dict->ctf_func_index_order : &dict->ctf_obj_index_order;
  uint64_t *n = functions ? &dict->ctf_func_index_count : &dict->ctf_obj_index_count;
  if (*order) {
    *count = *n;
    return *order;
  }
  // Entries beyond the shorter of the index and the section it indexes
  // have nothing to point at.
  const uint64_t index_len = functions ? h->cth_varoff - h->cth_funcidxoff : h->cth_funcidxoff - h->cth_objtidxoff;
  // Each section ends where the next begins: objects, functions, object index, function index,
  // variables. With an index of 40 bytes and a section of 32, min(40, 32) / 4 leaves 8 usable
  // entries.
  const uint64_t section_len = functions ? h->cth_objtidxoff - h->cth_funcoff : h->cth_funcoff - h->cth_objtoff;
  const uint64_t entries = std::min(index_len, section_len) / 4;
  // At least one element is requested, since malloc(0) may return null and an empty index would
  // then look like a lack of memory.
  auto *perm = static_cast<uint32_t *>(std::malloc((entries ? entries : 1) * sizeof(uint32_t)));
  if (!perm) return nullptr;
  for (uint64_t i = 0; i < entries; ++i) perm[i] = static_cast<uint32_t>(i);
  // A section flagged as sorted keeps the identity order. Otherwise only the permutation is
  // sorted: an entry's position also selects its type in the matching section, so names must not
  // move without their types.
  if (!(h->cth_flags & CTF_F_IDXSORTED)) {
    ctf_debug_printf("Index section unsorted: sorting.\n");
    const unsigned char *names = functions ? dict->ctf_func_index_names : dict->ctf_obj_index_names;
    std::sort(perm, perm + entries, [&](uint32_t a, uint32_t b) {
      return std::strcmp(ctf_string_text(dict, ctf_get_u32(names + 4 * uint64_t{a})),
                         ctf_string_text(dict, ctf_get_u32(names + 4 * uint64_t{b}))) < 0;
    });
  }
  *order = perm;
  *n = entries;
  *count = entries;
  return perm;
}

// The type of a symbol through the object or function index: a type, 0
// when the index does not name the symbol, or CTF_ERR.
ctf_id_t ctf_indexed_symbol_type(ctf_dict *dict, uint64_t symidx, const char *name, bool functions) {
  if (!name) name = ctf_lookup_symbol_name(dict, symidx);
  ctf_debug_printf("Looking up type of object with symtab idx %lx or name %s in indexed symtypetab\n",
                   static_cast<unsigned long>(symidx), name);
  // Without a name there is nothing to search for; the error set by the name lookup stands.
  if (!name[0]) return CTF_ERR;
  uint64_t count;
  const uint32_t *order = ctf_index_order(dict, functions, &count);
  if (!order) {
    ctf_set_errno(dict, ENOMEM);
    ctf_queue_diagnostic(dict, 0, ENOMEM, functions ? "cannot sort function symidx" : "cannot sort object symidx");
    return CTF_ERR;
  }
  const unsigned char *names = functions ? dict->ctf_func_index_names : dict->ctf_obj_index_names;
  uint64_t lo = 0, hi = count;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    // MID is a place in name order, POS the entry's place in the section. With pos = 5, both the
    // name reference and the type are read 20 bytes into their sections.
    const uint32_t pos = order[mid];
    const int cmp = std::strcmp(name, ctf_string_text(dict, ctf_get_u32(names + 4 * uint64_t{pos})));
    if (cmp == 0) {
      const uint32_t start = functions ? dict->ctf_header->cth_funcoff : dict->ctf_header->cth_objtoff;
      const uint32_t type = ctf_get_u32(dict->ctf_buf + start + 4 * uint64_t{pos});
      ctf_debug_printf("Symbol %lx (%s) is of type %x\n", static_cast<unsigned long>(symidx), name, type);
      return type;
    }
    if (cmp < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  ctf_debug_printf("%s not found in idx\n", name);
  return 0;
}

}  // namespace

// Finds a symbol's type by NAME or, if that is null, by SYMIDX. Types added at run time come
// first, then the index sections, then the one-to-one sections, and last the parent if TRY_PARENT
// is set. ERR keeps the reason to report when no parent answers.
ctf_id_t ctf_symbol_type_by_index_or_name(ctf_dict *dict, uint64_t symidx, const char *name, int try_parent,
                                          int kind) {
  int err = ECTF_NOTYPEDAT;
  // Looks in the run-time maps that KIND allows, objects before functions; 0 means that neither
  // has the name.
  auto from_sym_types = [&](const char *n) -> ctf_id_t {
    if (kind != CTF_SYMBOLS_FUNCTIONS)
      if (ctf_id_t t = ctf_dynhash_get_type(dict->ctf_obj_sym_types, n)) return t;
    if (kind != CTF_SYMBOLS_DATA)
      if (ctf_id_t t = ctf_dynhash_get_type(dict->ctf_func_sym_types, n)) return t;
    return 0;
  };
  const ctf_header_t *h = dict->ctf_header;

  // With linker symbols present, only the run-time maps are consulted. An index is first turned
  // into a name through the linker's table, provided the symbol is of a wanted kind.
  if (dict->ctf_linker_syms) {
    const char *n = name;
    if (n) {
      ctf_debug_printf("Looking up type of object with symname %s in writable dict symtypetab\n", n);
    } else {
      ctf_debug_printf("Looking up type of object with symtab idx %lx in writable dict symtypetab\n",
                       static_cast<unsigned long>(symidx));
      const ctf_symbol_desc *sym = symidx > dict->ctf_dynsymmax ? nullptr : ctf_linker_symbol(dict, symidx);
      if (symidx > dict->ctf_dynsymmax)
        err = EINVAL;
      else if (sym && (sym->st_type == STT_OBJECT || sym->st_type == STT_FUNC) &&
               ctf_kind_selected(sym->st_type, kind)) {
        // The symbol's st_name is about to serve as a map key, so a symbol with st_nameidx_set is
        // refused.
        if (!ctf_assert(dict, !sym->st_nameidx_set)) return CTF_ERR;
        n = sym->st_name;
      }
    }
    if (n)
      if (ctf_id_t t = from_sym_types(n)) return t;
    goto not_found;
  }

  if (!name) {
    // An index means something only relative to a symbol table, so without one the search here
    // ends. A name can still be looked up in the index sections.
    if (!ctf_has_symtab(dict)) {
      err = !dict->ctf_func_index_names ? ECTF_NOSYMTAB : EINVAL;
      goto not_found;
    }
    if (symidx >= dict->ctf_symbol_count) {
      err = EINVAL;
      goto not_found;
    }
  } else if (ctf_id_t t = from_sym_types(name)) {
    return t;
  }

  if (dict->ctf_obj_index_names && kind != CTF_SYMBOLS_FUNCTIONS) {
    ctf_id_t t = ctf_indexed_symbol_type(dict, symidx, name, false);
    // CTF_ERR is a real failure and ends the whole lookup without asking the parent, while 0 only
    // means that this index lacks the symbol.
    if (t == CTF_ERR) return CTF_ERR;
    if (t) return t;
  }
  if (dict->ctf_func_index_names) {
    if (kind != CTF_SYMBOLS_DATA) {
      ctf_id_t t = ctf_indexed_symbol_type(dict, symidx, name, true);
      if (t == CTF_ERR) return CTF_ERR;
      if (t) return t;
      // With both indexes present, neither section follows the order of the symbol table, so the
      // positional lookup below would pick an unrelated entry. With just one index, the other
      // section may still be one-to-one and the lookup goes on.
      if (dict->ctf_obj_index_names) goto not_found;
    } else if (dict->ctf_obj_index_names) {
      goto not_found;
    }
  }

  ctf_debug_printf("Looking up object type %lx in 1:1 dict symtypetab\n", static_cast<unsigned long>(symidx));
  if (name) {
    // The parent is not asked for the index, because it must be one of this dictionary's symbol
    // table. The parent gets its own turn at not_found.
    int64_t idx = ctf_symbol_index_of(dict, name, 0, kind);
    if (idx < 0) goto not_found;
    symidx = static_cast<uint64_t>(idx);
  }
  if (dict->ctf_sym_entry_offsets && symidx < dict->ctf_symbol_count) {
    const uint32_t off = dict->ctf_sym_entry_offsets[symidx];
    // The section an offset falls in tells whether the entry is data or a function. With
    // cth_objtoff 16, cth_funcoff 32 and cth_objtidxoff 48, offset 36 is a function entry; an
    // offset outside both ranges means the symbol has no entry.
    const bool data = off >= h->cth_objtoff && off < h->cth_funcoff;
    const bool func = off >= h->cth_funcoff && off < h->cth_objtidxoff;
    if ((data && kind != CTF_SYMBOLS_FUNCTIONS) || (func && kind != CTF_SYMBOLS_DATA))
      if (ctf_id_t t = ctf_get_u32(dict->ctf_buf + off)) return t;
  }

not_found:
  // The parent repeats the lookup with the same kind, and its error replaces the one collected
  // here.
  if (try_parent && dict->ctf_parent_ref) {
    ctf_id_t t = ctf_symbol_type_by_index_or_name(dict->ctf_parent_ref, symidx, name, try_parent, kind);
    if (t == CTF_ERR) ctf_set_errno(dict, ctf_last_error(dict->ctf_parent_ref));
    return t;
  }
  return ctf_set_typed_errno(dict, err);
}

// Any kind of symbol is accepted, and the parent is asked if this dictionary has no answer.
ctf_id_t ctf_symbol_type(ctf_dict *dict, uint64_t symidx) {
  return ctf_symbol_type_by_index_or_name(dict, symidx, nullptr, 1, CTF_SYMBOLS_ANY);
}

// The index 0 is a filler: a non-null name takes precedence over it.
ctf_id_t ctf_symbol_name_type(ctf_dict *dict, const char *name) {
  return ctf_symbol_type_by_index_or_name(dict, 0, name, 1, CTF_SYMBOLS_ANY);
}

namespace {

// The check is made on the resolved type, so a symbol whose type is a typedef of a function
// passes, but the type returned is the unresolved one.
ctf_id_t ctf_symbol_function(ctf_dict *dict, uint64_t symidx) {
  ctf_id_t type = ctf_symbol_type(dict, symidx);
  if (type == CTF_ERR) return CTF_ERR;
  if (ctf_kind_of_type(dict, ctf_resolve_type(dict, type)) != static_cast<int>(CTF_K_FUNCTION))
    return ctf_set_typed_errno(dict, ECTF_NOTFUNC);
  return type;
}

}  // namespace

int ctf_symbol_func_info(ctf_dict *dict, uint64_t symidx, ctf_func_rec *info) {
  ctf_id_t type = ctf_symbol_function(dict, symidx);
  return type == CTF_ERR ? -1 : ctf_get_function_info(dict, type, info);
}

int ctf_symbol_func_args(ctf_dict *dict, uint64_t symidx, uint32_t count, ctf_id_t *args) {
  ctf_id_t type = ctf_symbol_function(dict, symidx);
  return type == CTF_ERR ? -1 : ctf_get_function_args(dict, type, count, args);
}

// Each call returns the next symbol's type and sets *NAME. Start with *itp null and pass the same
// iterator until CTF_ERR; the error ECTF_NEXT_END marks the normal end, at which the state is
// freed and *itp is null again. A caller that stops early still holds the state.
ctf_id_t ctf_next_symbol(ctf_dict *dict, ctf_iter_state **itp, const char **name, int functions) {
  const ctf_iter_owner owner = ctf_iter_owner_of(ctf_next_symbol);
  if (!*itp) {
    if (!(*itp = ctf_iter_new())) return ctf_set_typed_errno(dict, ENOMEM);
    (*itp)->ctn_owner = owner;
    (*itp)->obj.ctn_dict = dict;
  }
  ctf_iter_state *it = *itp;
  // An iterator can be continued only by the function and the dictionary that started it, because
  // the meaning of its fields depends on both. A mismatch leaves it untouched.
  if (it->ctn_owner != owner) return ctf_set_typed_errno(dict, ECTF_NEXT_WRONGFUN);
  if (it->obj.ctn_dict != dict) return ctf_set_typed_errno(dict, ECTF_NEXT_WRONGFP);

  // ctn_size: 0 while the symbols added at run time are walked (through
  // the nested map walk), then 1 for the static ones.
  if (it->ctn_size == 0) {
    const ctf_dynhash *added = functions ? dict->ctf_func_sym_types : dict->ctf_obj_sym_types;
    void *key, *value;
    int err = added ? ctf_dynhash_step(added, &it->ctn_next, &key, &value) : ECTF_NEXT_END;
    if (err == 0) {
      *name = static_cast<const char *>(key);
      return static_cast<ctf_id_t>(reinterpret_cast<uintptr_t>(value));
    }
    // Only the regular end of the map leads on to the static symbols; other errors are returned
    // and the iterator is kept.
    if (err != ECTF_NEXT_END) return ctf_set_typed_errno(dict, err);
    it->ctn_size = 1;
    it->ctn_counter = 0;
  }

  const ctf_header_t *h = dict->ctf_header;
  const uint32_t start = functions ? h->cth_funcoff : h->cth_objtoff;
  const uint32_t end = functions ? h->cth_objtidxoff : h->cth_funcoff;
  if (const unsigned char *index = functions ? dict->ctf_func_index_names : dict->ctf_obj_index_names) {
    const uint64_t index_end = functions ? h->cth_varoff : h->cth_funcidxoff;
    const uint64_t index_start = static_cast<uint64_t>(index - dict->ctf_buf);
    // Names and types are parallel arrays of 4-byte entries, so the shorter one sets the limit: 40
    // bytes of names and 32 of types give 8 pairs.
    const uint64_t entries = std::min<uint64_t>(index_end - index_start, end - start) / 4;
    while (it->ctn_counter < entries) {
      // The counter moves before the entry is judged, so skipped entries are not met again and the
      // next call starts after the one returned.
      const uint64_t i = it->ctn_counter++;
      const uint32_t type = ctf_get_u32(dict->ctf_buf + start + 4 * i);
      // Both values mark an entry that carries no type.
      if (type == 0 || type == 0xffffffff) continue;
      *name = ctf_string_text(dict, ctf_get_u32(index + 4 * i));
      return type;
    }
  } else if (dict->ctf_sym_entry_offsets) {
    while (it->ctn_counter < dict->ctf_symbol_count) {
      const uint64_t i = it->ctn_counter++;
      const uint32_t off = dict->ctf_sym_entry_offsets[i];
      // The offset table covers the whole symbol table, so symbols of the other section, or
      // without an entry, are passed over here.
      if (off < start || off >= end) continue;
      const uint32_t type = ctf_get_u32(dict->ctf_buf + off);
      if (type == 0) continue;
      *name = ctf_lookup_symbol_name(dict, i);
      return type;
    }
  }
  // Reached when the static symbols are used up, and also when the dictionary has neither an index
  // nor an offset table.
  ctf_iter_free(it);
  *itp = nullptr;
  return ctf_set_typed_errno(dict, ECTF_NEXT_END);
}

// ------------------------------------------------------------- variables

ctf_id_t ctf_variable_type_here(ctf_dict *dict, const char *name) {
  // Variables added at run time are looked up first and so hide a static one of the same name.
  if (dict->ctf_dynvar_map)
    if (const auto *dvd = static_cast<const ctf_dynvar *>(ctf_dynhash_get(dict->ctf_dynvar_map, name)))
      return dvd->dvd_type;
  // Needs the section to be in strcmp order of the names. Each entry begins with a 4-byte name
  // reference followed by the 4-byte type, hence the read at v + 4.
  uint64_t lo = 0, hi = dict->ctf_var_count;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const unsigned char *v = dict->ctf_var_section + mid * CTF_VARENT_SIZE;
    const int cmp = std::strcmp(name, ctf_string_text(dict, ctf_get_u32(v)));
    if (cmp == 0) return ctf_get_u32(v + 4);
    if (cmp < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return ctf_set_typed_errno(dict, ECTF_NOTYPEDAT);
}

// Climbs through the parents as long as the dictionary is a child, each level looking at its own
// variables first. If none has the name, the last parent's error is handed down to the dictionary
// asked.
ctf_id_t ctf_variable_type(ctf_dict *dict, const char *name) {
  ctf_id_t type = ctf_variable_type_here(dict, name);
  if (type != CTF_ERR || !(dict->ctf_flags & LCTF_CHILD) || !dict->ctf_parent_ref) return type;
  type = ctf_variable_type(dict->ctf_parent_ref, name);
  if (type == CTF_ERR) ctf_set_errno(dict, ctf_last_error(dict->ctf_parent_ref));
  return type;
}

// ----------------------------------------------------------- enumerators

ctf_id_t ctf_find_enumerator(ctf_dict *dict, const char *name, int64_t *value) {
  // A name in the ambiguous set is refused before any lookup, since a single answer would hide the
  // other enumerations that define it.
  if (dict->ctf_ambiguous_enumerators && ctf_dynset_get(dict->ctf_ambiguous_enumerators, name))
    return ctf_set_typed_errno(dict, ECTF_DUPLICATE);
  const int saved = ctf_last_error(dict);
  // The map of type names also holds ordinary types, so a hit counts only if it is an enumeration
  // that really has an enumerator of this name.
  if (ctf_id_t type = dict->ctf_type_names ? ctf_dynhash_get_type(dict->ctf_type_names, name) : 0) {
    int v;
    if (ctf_type_kind_raw(dict, type) == static_cast<int>(CTF_K_ENUM) && ctf_enumerator_value(dict, type, name, &v) == 0) {
      if (value) *value = v;
      return type;
    }
    // A hit that turned out to be something else is not an error of this lookup, so the earlier
    // code is put back.
    dict->ctf_error_code = saved;
  }
  if (ctf_dict *parent = dict->ctf_parent_ref) {
    ctf_id_t type = ctf_find_enumerator(parent, name, value);
    if (type != CTF_ERR) return type;
    // Only "no such enumerator" from the parent is treated as a miss. Other errors, such as an
    // ambiguous name there, are passed on as they are.
    if (ctf_last_error(parent) != ECTF_NOENUMNAM) return ctf_set_typed_errno(dict, ctf_last_error(parent));
  }
  return ctf_set_typed_errno(dict, ECTF_NOENUMNAM);
}

// Returns one after another the enumerations of this dictionary that define NAME, which also
// serves names the single lookup refuses as ambiguous. The parent's types are not visited. At the
// end the state is freed, *itp is null and the error is ECTF_NEXT_END.
ctf_id_t ctf_next_named_enumerator(ctf_dict *dict, const char *name, ctf_iter_state **itp, int64_t *value) {
  const ctf_iter_owner owner = ctf_iter_owner_of(ctf_next_named_enumerator);
  if (!*itp) {
    if (!(*itp = ctf_iter_new())) return ctf_set_typed_errno(dict, ENOMEM);
    (*itp)->ctn_owner = owner;
    (*itp)->obj.ctn_dict = dict;
    (*itp)->ctn_type = 1;
  }
  ctf_iter_state *it = *itp;
  if (it->ctn_owner != owner) return ctf_set_typed_errno(dict, ECTF_NEXT_WRONGFUN);
  if (it->obj.ctn_dict != dict) return ctf_set_typed_errno(dict, ECTF_NEXT_WRONGFP);
  const int saved = ctf_last_error(dict);
  // ctn_type is the index to visit next, starting at 1. The limit is read afresh on each step, so
  // types added between two calls are visited as well.
  while (it->ctn_type <= dict->ctf_typemax) {
    const ctf_id_t type = ctf_index_to_type(dict, it->ctn_type++);
    if (ctf_type_kind_raw(dict, type) != static_cast<int>(CTF_K_ENUM)) continue;
    int v;
    if (ctf_enumerator_value(dict, type, name, &v) == 0) {
      if (value) *value = v;
      return type;
    }
    // An enumeration without this name is an ordinary step of the walk, so the error left by the
    // failed search is undone.
    dict->ctf_error_code = saved;
  }
  ctf_iter_free(it);
  *itp = nullptr;
  return ctf_set_typed_errno(dict, ECTF_NEXT_END);
}

// ---------------------------------------------------------------- labels

namespace {

uint64_t ctf_label_count(const ctf_dict *dict) {
  const ctf_header_t *h = dict->ctf_header;
  // The labels fill the space up to the object section, so their number follows from the two
  // offsets and is stored nowhere else.
  return (h->cth_objtoff - h->cth_lbloff) / CTF_LABEL_SIZE;
}

const unsigned char *ctf_label_entry(const ctf_dict *dict, uint64_t i) {
  return dict->ctf_buf + dict->ctf_header->cth_lbloff + i * CTF_LABEL_SIZE;
}

// The name of label I, or null with 1007 and a diagnostic.
const char *ctf_label_name(ctf_dict *dict, uint64_t i) {
  const unsigned char *e = ctf_label_entry(dict, i);
  const char *name = ctf_string_raw(dict, ctf_get_u32(e));
  if (!name) {
    ctf_set_errno(dict, ECTF_CORRUPT);
    ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "failed to decode label %u with type %u", ctf_get_u32(e),
                         ctf_get_u32(e + 4));
  }
  return name;
}

}  // namespace

// Calls FN for each label in section order. A nonzero result from FN stops the walk and is
// returned as it is; a label whose name cannot be read ends it with -1, after FN has already run
// for the labels before it.
int ctf_each_label(ctf_dict *dict, ctf_label_fn fn, void *arg) {
  const uint64_t n = ctf_label_count(dict);
  if (n == 0) return ctf_set_errno(dict, ECTF_NOLABELDATA);
  for (uint64_t i = 0; i < n; ++i) {
    const char *name = ctf_label_name(dict, i);
    if (!name) return -1;
    ctf_label_rec info{ctf_get_u32(ctf_label_entry(dict, i) + 4)};
    if (int rc = fn(name, &info, arg)) return rc;
  }
  return 0;
}

// Last means last in the section; no names or types are compared.
const char *ctf_last_label(ctf_dict *dict) {
  const uint64_t n = ctf_label_count(dict);
  if (n == 0) {
    ctf_set_errno(dict, ECTF_NOLABELDATA);
    return nullptr;
  }
  return ctf_label_name(dict, n - 1);
}

// Scans from the front, so the first of several equal labels wins. An unreadable label met before
// the match ends the search with an error. INFO is written only on success.
int ctf_label_type(ctf_dict *dict, const char *name, ctf_label_rec *info) {
  const uint64_t n = ctf_label_count(dict);
  if (n == 0) return ctf_set_errno(dict, ECTF_NOLABELDATA);
  for (uint64_t i = 0; i < n; ++i) {
    const char *label = ctf_label_name(dict, i);
    if (!label) return -1;
    if (std::strcmp(label, name) == 0) {
      info->label_type = ctf_get_u32(ctf_label_entry(dict, i) + 4);
      return 0;
    }
  }
  return ctf_set_errno(dict, ECTF_NOLABEL);
}

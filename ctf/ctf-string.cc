// The strings of a dictionary: resolving 32-bit string references against
// the internal section, the external table and the strings added since the
// open, interning every text once as an atom, and laying out the final
// internal table.
//
// A string added after the open gets a provisional offset past the end of
// the internal table; the u32 fields that refer to it are remembered and
// patched when the table is written. Fields inside buffers that may move
// (a type's member array growing) are "movable": a map from the field's
// address to its reference node lets them follow the buffer. The texts of
// the string section as opened are interned without copies: they live as
// long as the dictionary.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"

namespace {

// ADD_REF remembers the field for patching, MAKE_PROVISIONAL gives a new text an offset past the
// table, and MOVABLE also enters the field in the address map. They combine as bits.
enum : unsigned { CTF_STR_ADD_REF = 1, CTF_STR_MAKE_PROVISIONAL = 2, CTF_STR_MOVABLE = 4 };

// The integer maps store a 32-bit string reference directly in the key pointer; such a key is
// never dereferenced.
void *ctf_key_of(uint64_t v) { return reinterpret_cast<void *>(static_cast<uintptr_t>(v)); }

// A byte copy, because a field inside a serialised buffer need not be aligned for a 32-bit store.
void ctf_write_ref(void *field, uint32_t value) { std::memcpy(field, &value, 4); }

// Frees the nodes and leaves the list empty and reusable. It does not touch the movable map, so a
// caller with movable nodes must take them out of the map or clear it.
void ctf_free_ref_nodes(ctf_list *list) {
  void *node = ctf_list_first(list);
  while (node) {
    void *next = ctf_list_next(node);
    std::free(node);
    node = next;
  }
  list->prev = list->next = nullptr;
}

// The destructor of the atom table, so erasing an atom there ends up here. Only a text that was
// copied is freed; the others belong to the string section or the mapping.
void ctf_atom_free(void *p) {
  auto *atom = static_cast<ctf_atom *>(p);
  ctf_free_ref_nodes(&atom->atom_refs);
  ctf_free_ref_nodes(&atom->atom_movable_refs);
  if (atom->atom_flags & CTF_ATOM_OWNED_TEXT) std::free(const_cast<char *>(atom->atom_text));
  std::free(atom);
}

bool ctf_in_range(const void *p, const void *start, size_t len) {
  auto a = reinterpret_cast<uintptr_t>(p), s = reinterpret_cast<uintptr_t>(start);
  // Testing the difference rather than comparing with start + len avoids an overflow at the top of
  // the address space.
  return start && a >= s && a - s < len;
}

// Texts inside the string section as opened, or inside the file mapping,
// live as long as the dictionary and need no copy.
bool ctf_text_is_lasting(const ctf_dict *dict, const char *text) {
  return ctf_in_range(text, dict->ctf_static_strtab.cts_strs, dict->ctf_static_strtab.cts_len) ||
         ctf_in_range(text, dict->ctf_mapping, dict->ctf_mapping_len);
}

// Decided by the offset alone. Writing the string table clears the map, after which offsets count
// as final. An atom created without a provisional offset has offset 0, the key that ctf_atoms_init
// gives the empty string, so until the first write its references wait for patching too.
bool ctf_atom_is_provisional(const ctf_dict *dict, const ctf_atom *atom) {
  return ctf_dynhash_get_entry(dict->ctf_provisional_strings, ctf_key_of(atom->atom_offset), nullptr, nullptr);
}

// An external offset takes precedence, so a string that the external table holds is referred to
// there rather than in the internal one.
uint32_t ctf_atom_value(const ctf_atom *atom) {
  return atom->atom_external_offset ? atom->atom_external_offset : atom->atom_offset;
}

bool ctf_atom_has_refs(const ctf_atom *atom) {
  return !ctf_list_is_empty(&atom->atom_refs) || !ctf_list_is_empty(&atom->atom_movable_refs);
}

bool ctf_atom_add_ref(ctf_dict *dict, ctf_atom *atom, void *field, bool movable) {
  if (!movable) {
    auto *node = static_cast<ctf_ref_node *>(std::calloc(1, sizeof(ctf_ref_node)));
    if (!node) return false;
    node->ref = field;
    ctf_list_push_back(&atom->atom_refs, node);
    return true;
  }
  auto *node = static_cast<ctf_movable_ref_node *>(std::calloc(1, sizeof(ctf_movable_ref_node)));
  if (!node) return false;
  node->ref = field;
  node->movable_map = dict->ctf_movable_ref_map;
  // The map entry is made before the node joins the list, so a failure leaves nothing to undo but
  // the node itself.
  if (ctf_dynhash_put(dict->ctf_movable_ref_map, field, node) < 0) {
    std::free(node);
    return false;
  }
  ctf_list_push_back(&atom->atom_movable_refs, node);
  return true;
}

// Finds or creates the one atom for TEXT; a null text counts as the empty string. A reference to a
// provisional atom is remembered for later, while one to an atom with a settled offset is written
// into the field at once. Returns null with ENOMEM set when memory runs out, leaving no half-made
// atom behind.
ctf_atom *ctf_str_add_flags(ctf_dict *dict, const char *text, void *field, unsigned flags) {
  if (!text) text = "";
  const bool add_ref = (flags & CTF_STR_ADD_REF) && field;
  auto *atom = static_cast<ctf_atom *>(ctf_dynhash_get(dict->ctf_atoms, text));
  if (atom) {
    // MAKE_PROVISIONAL has no effect on an atom that exists already: it keeps the offset it has.
    if (!add_ref) return atom;
    if (ctf_atom_is_provisional(dict, atom)) {
      if (!ctf_atom_add_ref(dict, atom, field, flags & CTF_STR_MOVABLE)) {
        ctf_set_errno(dict, ENOMEM);
        return nullptr;
      }
    } else {
      ctf_write_ref(field, ctf_atom_value(atom));
    }
    return atom;
  }

  atom = static_cast<ctf_atom *>(std::calloc(1, sizeof(ctf_atom)));
  if (!atom) {
    ctf_set_errno(dict, ENOMEM);
    return nullptr;
  }
  if (ctf_text_is_lasting(dict, text)) {
    atom->atom_text = text;
  } else {
    char *copy = strdup(text);
    if (!copy) {
      std::free(atom);
      ctf_set_errno(dict, ENOMEM);
      return nullptr;
    }
    atom->atom_text = copy;
    atom->atom_flags |= CTF_ATOM_OWNED_TEXT;
  }
  // The key is the atom's own text, so both live equally long. Once this succeeds the table owns
  // the atom, and the later failure paths erase the entry instead of freeing the atom directly.
  if (ctf_dynhash_put(dict->ctf_atoms, const_cast<char *>(atom->atom_text), atom) < 0) {
    ctf_atom_free(atom);
    ctf_set_errno(dict, ENOMEM);
    return nullptr;
  }
  atom->atom_snapshot = dict->ctf_snapshot_counter;
  if (flags & CTF_STR_MAKE_PROVISIONAL) {
    atom->atom_offset = dict->ctf_next_prov_offset;
    if (ctf_dynhash_put(dict->ctf_provisional_strings, ctf_key_of(atom->atom_offset),
                        const_cast<char *>(atom->atom_text)) < 0) {
      ctf_dynhash_erase(dict->ctf_atoms, atom->atom_text);
      ctf_set_errno(dict, ENOMEM);
      return nullptr;
    }
    // The next offset leaves room for the text and its terminator: if "foo" is placed at 21, the
    // next string gets 25.
    dict->ctf_next_prov_offset += static_cast<uint32_t>(std::strlen(atom->atom_text) + 1);
  }
  if (add_ref && !ctf_atom_add_ref(dict, atom, field, flags & CTF_STR_MOVABLE)) {
    // The provisional entry goes first, because its key is read from the atom and its value is the
    // atom's text, both of which are gone after the second erase.
    if (flags & CTF_STR_MAKE_PROVISIONAL)
      ctf_dynhash_erase(dict->ctf_provisional_strings, ctf_key_of(atom->atom_offset));
    ctf_dynhash_erase(dict->ctf_atoms, atom->atom_text);
    ctf_set_errno(dict, ENOMEM);
    return nullptr;
  }
  return atom;
}

// Failure gives 0, which is also the offset of the empty string, so the two can be told apart only
// by the dictionary's error code.
uint32_t ctf_str_add(ctf_dict *dict, const char *text, void *field, unsigned flags) {
  ctf_atom *atom = ctf_str_add_flags(dict, text, field, flags);
  return atom ? ctf_atom_value(atom) : 0;
}

const char *ctf_table_text(const ctf_strs *table, uint32_t offset) {
  if (!table->cts_strs || offset >= table->cts_len) return nullptr;
  return vek_table_string(reinterpret_cast<const unsigned char *>(table->cts_strs), table->cts_len, offset);
}

}  // namespace

const char *ctf_string_raw(const ctf_dict *dict, uint32_t ref) {
  // Once synthetic strings exist they are consulted instead of the loaded external table. Their
  // keys include the external bit, so REF is looked up whole and not reduced to its offset.
  if (ctf_name_stid(ref) == CTF_STRTAB_1) {
    if (dict->ctf_synthetic_strings)
      return static_cast<const char *>(ctf_dynhash_get(dict->ctf_synthetic_strings, ctf_key_of(ref)));
    return ctf_table_text(&dict->ctf_strtabs[CTF_STRTAB_1], ctf_name_offset(ref));
  }
  // With a 20-byte table the first provisional offset is 21: reference 19 is read from the table,
  // 21 from the provisional strings, and 20 is in neither and gives null. With no table at all,
  // reference 0 also comes this way and finds the empty string entered by ctf_atoms_init.
  if (ref >= dict->ctf_strtabs[CTF_STRTAB_0].cts_len && ref < dict->ctf_next_prov_offset) {
    if (!dict->ctf_provisional_strings) return nullptr;
    return static_cast<const char *>(ctf_dynhash_get(dict->ctf_provisional_strings, ctf_key_of(ref)));
  }
  return ctf_table_text(&dict->ctf_strtabs[CTF_STRTAB_0], ref);
}

const char *ctf_string_text(const ctf_dict *dict, uint32_t ref) {
  const char *s = ctf_string_raw(dict, ref);
  return s ? s : "(?)";
}

// Resolves internal references against TABLE instead of the dictionary's own table. Provisional
// strings are not consulted, so an offset past the end of TABLE gives null.
const char *ctf_string_raw_in(const ctf_dict *dict, uint32_t ref, const ctf_strs *table) {
  if (ctf_name_stid(ref) == CTF_STRTAB_1) return ctf_string_raw(dict, ref);
  return ctf_table_text(table, ref);
}

const char *ctf_string_text_checked(ctf_dict *dict, uint32_t ref) {
  const char *s = ctf_string_raw(dict, ref);
  if (s) return s;
  // A missing external table is reported apart from a bad offset, since the first can be cured by
  // supplying the table.
  if (ctf_name_stid(ref) == CTF_STRTAB_1 && !dict->ctf_strtabs[CTF_STRTAB_1].cts_strs &&
      !dict->ctf_synthetic_strings)
    ctf_set_errno(dict, ECTF_STRTAB);
  else
    ctf_set_errno(dict, ECTF_BADNAME);
  return nullptr;
}

uint32_t ctf_str_insert(ctf_dict *dict, const char *text) {
  return ctf_str_add(dict, text, nullptr, CTF_STR_MAKE_PROVISIONAL);
}

uint32_t ctf_str_insert_ref(ctf_dict *dict, const char *text, void *ref) {
  return ctf_str_add(dict, text, ref, CTF_STR_ADD_REF | CTF_STR_MAKE_PROVISIONAL);
}

uint32_t ctf_str_insert_movable_ref(ctf_dict *dict, const char *text, void *ref) {
  return ctf_str_add(dict, text, ref, CTF_STR_ADD_REF | CTF_STR_MAKE_PROVISIONAL | CTF_STR_MOVABLE);
}

// Returns 1 on success and 0 on failure. A new atom made here gets no provisional offset. One that
// has such an offset keeps it, but ctf_atom_to_write leaves it out of the internal table, and its
// waiting references are patched with the external value.
int ctf_str_set_external(ctf_dict *dict, const char *text, uint32_t offset) {
  ctf_atom *atom = ctf_str_add_flags(dict, text, nullptr, 0);
  if (!atom) return 0;
  if (!dict->ctf_synthetic_strings) {
    dict->ctf_synthetic_strings = ctf_dynhash_new(ctf_hash_key_int, ctf_equal_key_int, nullptr, nullptr);
    if (!dict->ctf_synthetic_strings) {
      ctf_set_errno(dict, ENOMEM);
      return 0;
    }
  }
  uint32_t external = offset | CTF_EXTERNAL_BIT;
  if (ctf_dynhash_put(dict->ctf_synthetic_strings, ctf_key_of(external), const_cast<char *>(atom->atom_text)) < 0) {
    ctf_set_errno(dict, ENOMEM);
    return 0;
  }
  atom->atom_external_offset = external;
  return 1;
}

// Needed before a registered field goes away, since a later write of the string table stores
// through each address still registered. TEXT has to be the one the field was registered with,
// because only that atom's lists are searched.
void ctf_str_drop_ref(ctf_dict *dict, const char *text, void *ref) {
  auto *atom = static_cast<ctf_atom *>(ctf_dynhash_get(dict->ctf_atoms, text ? text : ""));
  if (!atom) return;
  for (void *n = ctf_list_first(&atom->atom_refs); n;) {
    void *next = ctf_list_next(n);
    if (static_cast<ctf_ref_node *>(n)->ref == ref) {
      ctf_list_unlink(&atom->atom_refs, n);
      std::free(n);
    }
    n = next;
  }
  for (void *n = ctf_list_first(&atom->atom_movable_refs); n;) {
    void *next = ctf_list_next(n);
    auto *node = static_cast<ctf_movable_ref_node *>(n);
    if (node->ref == ref) {
      // The map entry is erased only if it still belongs to this node; the same address may since
      // have been registered by another.
      if (ctf_dynhash_get(dict->ctf_movable_ref_map, ref) == node) ctf_dynhash_erase(dict->ctf_movable_ref_map, ref);
      ctf_list_unlink(&atom->atom_movable_refs, n);
      std::free(n);
    }
    n = next;
  }
}

// Call this after a buffer with movable references has moved. The old addresses serve only as map
// keys and are not read through, so the old buffer may already be gone. Each byte offset is looked
// up, so the cost grows with LENGTH and not with the number of references.
int ctf_str_move_refs(ctf_dict *dict, void *old_start, size_t length, void *new_start) {
  if (old_start == new_start || length == 0) return 0;
  // Every node is pointed at its new place before it is entered again, so
  // none is left pointing into the old buffer even when an entry fails.
  // The scan runs against the direction of the move so that an address
  // entered again is never met a second time.
  auto *old_base = static_cast<unsigned char *>(old_start);
  auto *new_base = static_cast<unsigned char *>(new_start);
  const bool upwards = reinterpret_cast<uintptr_t>(new_start) > reinterpret_cast<uintptr_t>(old_start);
  int result = 0;
  for (size_t k = 0; k < length; ++k) {
    // With a move from 0x100 to 0x108 over 16 bytes, a field at 0x104 goes to 0x10c, which still
    // lies in the old range. Going from the top down, 0x10c has been dealt with before 0x104 is
    // reached.
    size_t i = upwards ? length - 1 - k : k;
    auto *node = static_cast<ctf_movable_ref_node *>(ctf_dynhash_get(dict->ctf_movable_ref_map, old_base + i));
    if (!node) continue;
    ctf_dynhash_erase(dict->ctf_movable_ref_map, old_base + i);
    node->ref = new_base + i;
    if (ctf_dynhash_put(dict->ctf_movable_ref_map, node->ref, node) < 0) result = -ENOMEM;
  }
  if (result) ctf_set_errno(dict, ENOMEM);
  return result;
}

namespace {

struct ctf_rollback_arg {
  ctf_dict *dict;
  uint64_t snapshot;
};

int ctf_atom_after_snapshot(void *, void *value, void *arg) {
  auto *atom = static_cast<ctf_atom *>(value);
  auto *a = static_cast<ctf_rollback_arg *>(arg);
  // Atoms with an external offset survive whatever their age, since the synthetic strings point at
  // their text.
  if (atom->atom_snapshot <= a->snapshot || atom->atom_external_offset) return 0;
  // The atom's text and reference nodes go with it: nothing else may keep
  // pointing at them.
  const char *prov = static_cast<const char *>(
      ctf_dynhash_get(a->dict->ctf_provisional_strings, ctf_key_of(atom->atom_offset)));
  // The texts are compared by address because the offset alone does not prove ownership: an atom
  // without a provisional offset has 0, which is the key of the empty string.
  if (prov == atom->atom_text) ctf_dynhash_erase(a->dict->ctf_provisional_strings, ctf_key_of(atom->atom_offset));
  for (void *n = ctf_list_first(&atom->atom_movable_refs); n; n = ctf_list_next(n)) {
    auto *node = static_cast<ctf_movable_ref_node *>(n);
    if (ctf_dynhash_get(a->dict->ctf_movable_ref_map, node->ref) == node)
      ctf_dynhash_erase(a->dict->ctf_movable_ref_map, node->ref);
  }
  return 1;
}

}  // namespace

// Removes the atoms created after SNAPSHOT; those made at the snapshot itself stay. The field
// addresses registered with a removed atom are forgotten, so those fields are no longer patched.
void ctf_atoms_rollback(ctf_dict *dict, uint64_t snapshot) {
  ctf_rollback_arg arg{dict, snapshot};
  ctf_dynhash_erase_if(dict->ctf_atoms, ctf_atom_after_snapshot, &arg);
}

// Interns the texts of the opened section, each with its real offset, and starts the provisional
// offsets behind them. On failure everything built so far is torn down again.
int ctf_atoms_init(ctf_dict *dict) {
  // One atom per text of the section: the table is sized for them at once.
  const ctf_strs &t = dict->ctf_strtabs[CTF_STRTAB_0];
  // The start value of 1 allows for the empty string. A section with 300 terminators gives 301
  // texts and a requested size of 301 + 100 + 1 = 402.
  size_t texts = 1;
  for (size_t i = 0; t.cts_strs && i < t.cts_len; ++i) texts += t.cts_strs[i] == '\0';
  dict->ctf_atoms = ctf_dynhash_new_sized(texts + texts / 3 + 1, ctf_hash_key_string, ctf_equal_key_string, nullptr,
                                          ctf_atom_free);
  dict->ctf_provisional_strings = ctf_dynhash_new(ctf_hash_key_int, ctf_equal_key_int, nullptr, nullptr);
  dict->ctf_movable_ref_map = ctf_dynhash_new(ctf_hash_key_int, ctf_equal_key_int, nullptr, nullptr);
  if (!dict->ctf_atoms || !dict->ctf_provisional_strings || !dict->ctf_movable_ref_map) goto fail;

  // The empty string must be the first one added, so that it receives offset 0.
  dict->ctf_next_prov_offset = 0;
  if (!ctf_str_add_flags(dict, "", nullptr, CTF_STR_MAKE_PROVISIONAL)) goto fail;
  {
    // The block keeps these variables out of the scope of the fail label, since a goto may not
    // jump past an initialisation into its scope.
    size_t off = 0;
    while (t.cts_strs && off < t.cts_len) {
      const char *s = t.cts_strs + off;
      const void *nul = std::memchr(s, 0, t.cts_len - off);
      // An unterminated tail is not a string and ends the scan.
      if (!nul) break;
      size_t len = static_cast<const char *>(nul) - s;
      // A text met before keeps the offset of its first occurrence; a new
      // atom of a section text is that text itself, not a copy.
      ctf_atom *atom = ctf_str_add_flags(dict, s, nullptr, 0);
      if (!atom) goto fail;
      // The comparison is true only for an atom just made from this very position, so a repeated
      // text does not overwrite the earlier offset. The empty string keeps the 0 it was given
      // above.
      if (atom->atom_text == s) atom->atom_offset = static_cast<uint32_t>(off);
      off += len + 1;
    }
    dict->ctf_next_prov_offset = static_cast<uint32_t>(t.cts_len + 1);
  }
  return 0;

fail:
  ctf_atoms_free(dict);
  ctf_set_errno(dict, ENOMEM);
  return -ENOMEM;
}

// The atoms go last because the provisional and synthetic maps point at their texts. The written
// table is freed here too, so a ctf_strs returned by ctf_str_write_strtab must not be used
// afterwards.
void ctf_atoms_free(ctf_dict *dict) {
  ctf_dynhash_free(dict->ctf_movable_ref_map);
  ctf_dynhash_free(dict->ctf_provisional_strings);
  ctf_dynhash_free(dict->ctf_synthetic_strings);
  ctf_dynhash_free(dict->ctf_atoms);
  dict->ctf_movable_ref_map = dict->ctf_provisional_strings = dict->ctf_synthetic_strings = dict->ctf_atoms = nullptr;
  std::free(const_cast<char *>(dict->ctf_written_strtab.cts_strs));
  dict->ctf_written_strtab = {nullptr, 0};
}

namespace {

// The provisional atoms that go into the written table: those with a text,
// no external offset and at least one reference.
bool ctf_atom_to_write(const ctf_atom *atom) {
  return atom->atom_text[0] && !atom->atom_external_offset && ctf_atom_has_refs(atom);
}

// Walks the provisional strings, calling FN on every atom to be written;
// false on a walk error or a provisional string without its atom.
template <typename F> bool ctf_each_atom_to_write(ctf_dict *dict, F fn) {
  ctf_iter_state *it = nullptr;
  void *text;
  int err;
  while ((err = ctf_dynhash_step(dict->ctf_provisional_strings, &it, nullptr, &text)) == 0) {
    auto *atom = static_cast<ctf_atom *>(ctf_dynhash_get(dict->ctf_atoms, text));
    if (!ctf_assert(dict, atom)) {
      ctf_iter_free(it);
      return false;
    }
    if (ctf_atom_to_write(atom)) fn(atom);
  }
  if (err != ECTF_NEXT_END) {
    ctf_debug_printf("ctf_str_write_strtab: error counting strtab entries: %s\n", ctf_error_text(err));
    ctf_set_errno(dict, err);
    return false;
  }
  return true;
}

}  // namespace

// Lays out the final table as the old one followed by the new texts in strcmp order, then patches
// the waiting references. On failure it returns a null table before any offset, reference or table
// has been changed.
ctf_strs ctf_str_write_strtab(ctf_dict *dict) {
  const ctf_strs none{nullptr, 0};
  const ctf_strs &cur = dict->ctf_strtabs[CTF_STRTAB_0];
  // Even an empty table takes one byte, the terminator of the empty string at offset 0.
  const uint64_t old_len = cur.cts_len ? cur.cts_len : 1;
  uint64_t len = old_len;
  size_t count = 0;
  if (!ctf_each_atom_to_write(dict, [&](ctf_atom *atom) {
        len += std::strlen(atom->atom_text) + 1;
        ++count;
      }))
    return none;
  ctf_debug_printf("%lu bytes of strings in strtab: %lu pre-existing.\n", static_cast<unsigned long>(len),
                   static_cast<unsigned long>(old_len));

  auto **sorted = static_cast<ctf_atom **>(std::malloc((count ? count : 1) * sizeof(ctf_atom *)));
  auto *table = static_cast<char *>(std::malloc(len));
  if (!sorted || !table) {
    std::free(sorted);
    std::free(table);
    ctf_set_errno(dict, ENOMEM);
    return none;
  }
  size_t got = 0;
  if (!ctf_each_atom_to_write(dict, [&](ctf_atom *atom) {
        if (got < count) sorted[got++] = atom;
      })) {
    std::free(sorted);
    std::free(table);
    return none;
  }
  std::sort(sorted, sorted + got,
            [](const ctf_atom *a, const ctf_atom *b) { return std::strcmp(a->atom_text, b->atom_text) < 0; });

  if (cur.cts_len)
    std::memcpy(table, cur.cts_strs, cur.cts_len);
  else
    table[0] = '\0';
  // With an old table of 5 bytes and the new texts "foo" and "bar", the length is 5 + 4 + 4 = 13:
  // "bar" is placed at 5 and "foo" at 9.
  uint64_t at = old_len;
  for (size_t i = 0; i < got; ++i) {
    size_t n = std::strlen(sorted[i]->atom_text) + 1;
    std::memcpy(table + at, sorted[i]->atom_text, n);
    sorted[i]->atom_offset = static_cast<uint32_t>(at);
    at += n;
  }
  std::free(sorted);

  // Patch every waiting reference, then forget the references.
  bool any_external = false;
  oahash_table *t = dict->ctf_atoms->htab;
  for (size_t i = 0; i < t->size; ++i) {
    // Slot values up to OAHASH_DELETED are markers and not entries, so they must not be
    // dereferenced.
    if (reinterpret_cast<uintptr_t>(t->slots[i]) <= OAHASH_DELETED) continue;
    auto *atom = static_cast<ctf_atom *>(static_cast<ctf_map_entry *>(t->slots[i])->value);
    if (!ctf_atom_has_refs(atom)) continue;
    if (atom->atom_external_offset) any_external = true;
    // The offsets must all be assigned by now, since this is the value that ends up in the fields.
    // It covers atoms with an external offset too, although they were not placed in the table.
    uint32_t v = ctf_atom_value(atom);
    for (void *n = ctf_list_first(&atom->atom_refs); n; n = ctf_list_next(n))
      ctf_write_ref(static_cast<ctf_ref_node *>(n)->ref, v);
    for (void *n = ctf_list_first(&atom->atom_movable_refs); n; n = ctf_list_next(n))
      ctf_write_ref(static_cast<ctf_movable_ref_node *>(n)->ref, v);
    ctf_free_ref_nodes(&atom->atom_refs);
    ctf_free_ref_nodes(&atom->atom_movable_refs);
  }
  // The nodes were freed above, so the map must not keep pointers to them.
  ctf_dynhash_clear(dict->ctf_movable_ref_map);
  if (!any_external) {
    ctf_dynhash_free(dict->ctf_synthetic_strings);
    dict->ctf_synthetic_strings = nullptr;
  }

  // The old written table can be the very one that was copied as the prefix, so it is freed only
  // now that nothing reads it any more.
  std::free(const_cast<char *>(dict->ctf_written_strtab.cts_strs));
  dict->ctf_written_strtab = {table, static_cast<size_t>(len)};
  // Lookups use the new table from here on. Offsets into the old one stay valid because it is the
  // prefix of the new one.
  dict->ctf_strtabs[CTF_STRTAB_0] = dict->ctf_written_strtab;
  ctf_dynhash_clear(dict->ctf_provisional_strings);
  dict->ctf_next_prov_offset = static_cast<uint32_t>(len + 1);
  return dict->ctf_written_strtab;
}

// Dictionaries that take types at run time: the empty writable dictionary,
// numbering and recording a new dynamic type, the name tables, the pointer
// table's growth, dynamic variables, snapshots and rollback, and the map of
// types copied in from other dictionaries.
//
// Traps: the name tables key on the interned atom text of a name, never on
// a pointer into a written string table (which the next serialisation
// frees). Static types (read from CTF data) are read-only, and only
// dynamic types can be rolled back: a snapshot below the static types is
// refused. A record is in `ctf_dyntype_list` only while it is in
// `ctf_dyntype_map`.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"

namespace {

// Packs a number into the pointer-sized keys and values of the hash tables. The result is no
// address and must not be followed; ctf_mapped_type turns such a value back with the reverse
// casts.
void *ctf_key(uint64_t v) { return reinterpret_cast<void *>(static_cast<uintptr_t>(v)); }

// The lasting text of NAME among the dictionary's atoms, or null.
const char *ctf_atom_key(ctf_dict *dict, const char *name) {
  // The entry is fetched for its stored key, not its value. NAME may come from some other string
  // table, but the pointer handed back is the one the atoms table itself holds, which a name table
  // can keep.
  const void *key = nullptr;
  if (!ctf_dynhash_get_entry(dict->ctf_atoms, name, &key, nullptr)) return nullptr;
  return static_cast<const char *>(key);
}

// The name table kind of a record: a forward files under the kind it
// stands for.
uint32_t ctf_dyntype_table_kind(const ctf_dict *dict, const ctf_dyntype *dtd) {
  uint32_t kind = dict->ctf_vops->kind(dtd->ctt_info);
  // For a forward, ctt_size holds no size but the kind forwarded to, so a forward to a struct is
  // sought among the struct names.
  return kind == CTF_K_FORWARD ? dtd->ctt_size : kind;
}

void ctf_free_mapping_key(void *key) { std::free(key); }

}  // namespace

// Struct, union and enum tags have separate name spaces, as in C, and the remaining kinds share
// one table. A plain CTF_K_FORWARD lands in that shared table too, so a forward's record must go
// through ctf_dyntype_table_kind first.
ctf_dynhash *ctf_name_table_of_kind(ctf_dict *dict, uint32_t kind) {
  switch (kind) {
    case CTF_K_STRUCT:
      return dict->ctf_struct_names;
    case CTF_K_UNION:
      return dict->ctf_union_names;
    case CTF_K_ENUM:
      return dict->ctf_enum_names;
    default:
      return dict->ctf_type_names;
  }
}

ctf_dict *ctf_create_writable(int *errp) {
  // The empty version-4 header every writable dictionary starts from; the
  // open uses it where it lies, so it lasts as long as the program.
  static constexpr std::array<unsigned char, CTF_HEADER_SIZE> empty_header = [] {
    std::array<unsigned char, CTF_HEADER_SIZE> h{};
    // The magic number is laid down in the host's byte order, low byte first on a little-endian
    // machine. The bytes not set here stay zero, which leaves the sections empty.
    h[0] = static_cast<unsigned char>(CTF_HOST_BIG ? CTF_MAGIC >> 8 : CTF_MAGIC & 0xff);
    h[1] = static_cast<unsigned char>(CTF_HOST_BIG ? CTF_MAGIC & 0xff : CTF_MAGIC >> 8);
    h[2] = CTF_VERSION_3;
    return h;
  }();
  ctf_init_debug();
  // The tables are made before the dictionary, so a failure here has only the tables built so far
  // to undo. They get no free functions, because the keys belong to the atoms table and the values
  // are bare type numbers.
  ctf_dynhash *tables[4];
  for (int i = 0; i < 4; ++i) {
    tables[i] = ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, nullptr, nullptr);
    if (!tables[i]) {
      for (int j = 0; j < i; ++j) ctf_dynhash_free(tables[j]);
      return ctf_set_open_error(errp, EAGAIN);
    }
  }
  ctf_section_desc sect{".ctf", empty_header.data(), CTF_HEADER_SIZE, 1};
  int err = 0;
  ctf_dict *dict = ctf_bufopen(&sect, nullptr, nullptr, &err);
  if (!dict) {
    for (ctf_dynhash *t : tables) ctf_dynhash_free(t);
    return ctf_set_open_error(errp, err);
  }
  // The open has already given the dictionary name tables of its own; they are freed before the
  // string-keyed ones take their place. The order of the array is struct, union, enum, then the
  // rest.
  ctf_dynhash_free(dict->ctf_struct_names);
  ctf_dynhash_free(dict->ctf_union_names);
  ctf_dynhash_free(dict->ctf_enum_names);
  ctf_dynhash_free(dict->ctf_type_names);
  dict->ctf_struct_names = tables[0];
  dict->ctf_union_names = tables[1];
  dict->ctf_enum_names = tables[2];
  dict->ctf_type_names = tables[3];
  dict->ctf_committed_typemax = 0;
  dict->ctf_snapshot_last_update = 0;
  ctf_init_name_prefixes(dict);
  if (ctf_grow_pointer_table(dict) < 0) {
    // The code is copied out before the close, since the dictionary that holds it is gone
    // afterwards. By now the dictionary holds the four tables, so they are not freed one by one
    // here.
    err = dict->ctf_error_code;
    ctf_dict_close(dict);
    return ctf_set_open_error(errp, err);
  }
  return dict;
}

// Makes room for one more type index, typemax + 1, so it must run before typemax is raised. With
// 1024 slots and typemax 1022, index 1023 still fits and nothing happens; with typemax 1023 the
// table grows by a quarter to 1280. A table below 1024 slots goes straight to 1024.
int ctf_grow_pointer_table(ctf_dict *dict) {
  uint64_t len = dict->ctf_ptr_index_len;
  uint64_t new_len;
  if (len < 1024)
    new_len = 1024;
  else if (dict->ctf_typemax + 2 > len)
    new_len = len + len / 4;
  else
    return 0;
  auto *grown = static_cast<uint32_t *>(std::realloc(dict->ctf_ptr_index, new_len * sizeof(uint32_t)));
  // A failed realloc leaves the old block alone, and neither field has changed yet, so the
  // dictionary keeps a usable table.
  if (!grown) return ctf_set_errno(dict, ENOMEM);
  // realloc does not clear what it adds; without this the new slots would hold stray numbers that
  // look like type indexes.
  std::memset(grown + len, 0, (new_len - len) * sizeof(uint32_t));
  dict->ctf_ptr_index = grown;
  dict->ctf_ptr_index_len = new_len;
  return 0;
}

// KIND is passed in because ctf_new_dyntype calls this while ctt_info is still zero and tells
// nothing. On failure the record is in neither the map nor the list, and the caller still has to
// free it.
int ctf_dyntype_insert(ctf_dict *dict, ctf_dyntype *dtd, uint32_t root, uint32_t kind) {
  if (ctf_dynhash_put(dict->ctf_dyntype_map, ctf_key(dtd->dtd_type), dtd) < 0) return ctf_set_errno(dict, ENOMEM);
  // A non-root type is entered by number but not by name, so a lookup by name does not find it.
  if (root && dtd->ctt_name) {
    const char *name = ctf_string_raw(dict, dtd->ctt_name);
    const char *key = name ? ctf_atom_key(dict, name) : nullptr;
    if (key && key[0] &&
        ctf_dynhash_put(ctf_name_table_of_kind(dict, kind), const_cast<char *>(key), ctf_key(dtd->dtd_type)) < 0) {
      // Takes back the first step, so that the map does not keep a pointer to a record the caller
      // is about to free.
      ctf_dynhash_erase(dict->ctf_dyntype_map, ctf_key(dtd->dtd_type));
      return ctf_set_errno(dict, ENOMEM);
    }
  }
  ctf_list_push_back(&dict->ctf_dyntype_list, dtd);
  return 0;
}

// Allocates a zeroed record with VLEN bytes of kind data, numbers it and enters it in the tables.
// The caller fills in ctt_info and the rest through OUT, which is set on success alone. ROOT must
// be 0 or 1.
ctf_id_t ctf_new_dyntype(ctf_dict *dict, uint32_t root, const char *name, uint32_t kind, uint64_t vlen,
                         ctf_dyntype **out) {
  if (root > 1) return ctf_set_typed_errno(dict, EINVAL);
  const uint64_t child_bit = uint64_t{dict->ctf_parent_limit} + 1;
  // The child bit is put on so that parent and child run out at the same index. With a limit of
  // 0x7fffffff, typemax 0x7ffffffd gives 0xfffffffd and one more type is allowed; 0x7ffffffe gives
  // 0xfffffffe and is refused.
  const uint64_t m = dict->ctf_typemax | child_bit;
  // Past the parent limit a new index would collide with the other side's
  // numbers (the limit is 0x7fff in dictionaries of versions 1 and 2).
  if (m >= 0xfffffffe || m == 0x7ffffffe || dict->ctf_typemax >= dict->ctf_parent_limit)
    return ctf_set_typed_errno(dict, ECTF_FULL);
  if (root == 1 && name && name[0]) {
    ctf_id_t existing = ctf_dynhash_get_type(ctf_name_table_of_kind(dict, kind), name);
    // The child bit is masked off before the comparison, because ctf_static_types counts bare
    // indexes. A root name already held by a static type cannot be taken over.
    if (existing && (existing & dict->ctf_parent_limit) <= dict->ctf_static_types)
      return ctf_set_typed_errno(dict, ECTF_RDONLY);
  }
  if (ctf_grow_pointer_table(dict) < 0) return CTF_ERR;
  auto *dtd = static_cast<ctf_dyntype *>(std::calloc(1, sizeof(ctf_dyntype)));
  if (!dtd) return ctf_set_typed_errno(dict, EAGAIN);
  if (vlen) {
    dtd->dtd_vlen = static_cast<unsigned char *>(std::calloc(1, vlen));
    if (!dtd->dtd_vlen) {
      std::free(dtd);
      return ctf_set_typed_errno(dict, EAGAIN);
    }
  }
  dtd->dtd_vlen_alloc = vlen;
  const ctf_id_t type = ctf_index_to_type(dict, ++dict->ctf_typemax);
  dtd->dtd_type = type;
  bool named = false;
  auto fail = [&](int code) {
    if (named) ctf_str_drop_ref(dict, name, &dtd->ctt_name);
    std::free(dtd->dtd_vlen);
    std::free(dtd);
    return ctf_set_typed_errno(dict, code);
  };
  if (name && name[0]) {
    // The address of ctt_name is registered along with the text, so the record must not move in
    // memory while the reference stands, and fail() has to drop the reference before freeing the
    // record.
    dtd->ctt_name = ctf_str_insert_ref(dict, name, &dtd->ctt_name);
    if (dtd->ctt_name == 0) return fail(EAGAIN);
    named = true;
  }
  if (ctf_dyntype_insert(dict, dtd, root, kind) < 0) return fail(dict->ctf_error_code);
  *out = dtd;
  return type;
}

// Undoes ctf_new_dyntype and whatever was added to the record since. References held inside the
// kind data go before that data is freed, and the record itself goes last because each step reads
// from it.
void ctf_dyntype_delete(ctf_dict *dict, ctf_dyntype *dtd) {
  ctf_dynhash_erase(dict->ctf_dyntype_map, ctf_key(dtd->dtd_type));
  const uint32_t kind = dict->ctf_vops->kind(dtd->ctt_info);
  const uint32_t vlen = dict->ctf_vops->vlen(dtd->ctt_info);
  if (kind == CTF_K_STRUCT || kind == CTF_K_UNION) {
    // Members of a dynamic struct lie in the long layout whatever the struct's size. The second
    // test keeps the walk inside the allocation if the count in ctt_info is larger than the data.
    for (uint32_t i = 0; i < vlen && (i + 1) * uint64_t{CTF_LMEMBER_SIZE} <= dtd->dtd_vlen_alloc; ++i) {
      unsigned char *m = dtd->dtd_vlen + i * CTF_LMEMBER_SIZE;
      if (uint32_t ref = ctf_get_u32(m))
        if (const char *s = ctf_string_raw(dict, ref)) ctf_str_drop_ref(dict, s, m);
    }
  } else if (kind == CTF_K_ENUM) {
    for (uint32_t i = 0; i < vlen && (i + 1) * uint64_t{CTF_ENUM_SIZE} <= dtd->dtd_vlen_alloc; ++i) {
      unsigned char *e = dtd->dtd_vlen + i * CTF_ENUM_SIZE;
      if (uint32_t ref = ctf_get_u32(e))
        if (const char *s = ctf_string_raw(dict, ref)) ctf_str_drop_ref(dict, s, e);
    }
  }
  std::free(dtd->dtd_vlen);
  dtd->dtd_vlen = nullptr;
  dtd->dtd_vlen_alloc = 0;
  if (dtd->ctt_name) {
    if (const char *name = ctf_string_raw(dict, dtd->ctt_name)) {
      if (dict->ctf_vops->isroot(dtd->ctt_info) && name[0]) {
        // The name table entry is removed before the string reference is dropped, since its key is
        // the atom's own text, which must not go away while the table still uses it.
        ctf_dynhash *table = ctf_name_table_of_kind(dict, ctf_dyntype_table_kind(dict, dtd));
        // Only the entry that names this very type goes.
        if (ctf_dynhash_get_type(table, name) == dtd->dtd_type) ctf_dynhash_erase(table, name);
      }
      ctf_str_drop_ref(dict, name, &dtd->ctt_name);
    }
  }
  ctf_list_unlink(&dict->ctf_dyntype_list, dtd);
  std::free(dtd);
}

int ctf_dynvar_insert(ctf_dict *dict, ctf_dynvar *dvd) {
  if (ctf_dynhash_put(dict->ctf_dynvar_map, dvd->dvd_name, dvd) < 0) return ctf_set_errno(dict, ENOMEM);
  ctf_list_push_back(&dict->ctf_dynvar_list, dvd);
  return 0;
}

void ctf_dynvar_delete(ctf_dict *dict, ctf_dynvar *dvd) {
  // The map's key is dvd_name itself, so the entry has to go before the name is freed.
  ctf_dynhash_erase(dict->ctf_dynvar_map, dvd->dvd_name);
  ctf_list_unlink(&dict->ctf_dynvar_list, dvd);
  std::free(dvd->dvd_name);
  std::free(dvd);
}

ctf_dynvar *ctf_dynvar_lookup(ctf_dict *dict, const char *name) {
  return static_cast<ctf_dynvar *>(ctf_dynhash_get(dict->ctf_dynvar_map, name));
}

// The identifier takes the counter as it was before the increment. At counter 5 the snapshot is
// number 5, and the counter moves on to 6.
ctf_snapshot_id ctf_take_snapshot(ctf_dict *dict) {
  ctf_snapshot_id id{dict->ctf_typemax, dict->ctf_snapshot_counter};
  ++dict->ctf_snapshot_counter;
  return id;
}

int ctf_roll_back(ctf_dict *dict, ctf_snapshot_id id) {
  // Static types cannot be taken back: the snapshot's type index decides.
  if (id.dtd_id < dict->ctf_static_types) return ctf_set_errno(dict, ECTF_RDONLY);
  // A snapshot numbered at or below the last update is refused: with the last update at 5,
  // snapshot 5 fails and 6 passes.
  if (dict->ctf_snapshot_last_update >= id.snapshot_id) return ctf_set_errno(dict, ECTF_OVERROLLBACK);
  for (void *p = ctf_list_first(&dict->ctf_dyntype_list); p;) {
    // The successor is fetched first because the deletion frees the record that holds the link.
    void *next = ctf_list_next(p);
    auto *dtd = static_cast<ctf_dyntype *>(p);
    // Masking drops the child bit, so parent and child types compare alike. After a snapshot at
    // index 12, type 0x8000000d in a child counts as 13 and is deleted.
    if ((dtd->dtd_type & dict->ctf_parent_limit) > id.dtd_id) ctf_dyntype_delete(dict, dtd);
    p = next;
  }
  for (void *p = ctf_list_first(&dict->ctf_dynvar_list); p;) {
    void *next = ctf_list_next(p);
    auto *dvd = static_cast<ctf_dynvar *>(p);
    if (dvd->dvd_snapshots > id.snapshot_id) ctf_dynvar_delete(dict, dvd);
    p = next;
  }
  // Numbering resumes from the snapshot, so the numbers of deleted types are handed out again.
  // Type numbers kept from after the snapshot must not be used any more.
  dict->ctf_typemax = id.dtd_id;
  dict->ctf_snapshot_counter = id.snapshot_id;
  return 0;
}

int ctf_commit_types(ctf_dict *dict) {
  dict->ctf_committed_typemax = dict->ctf_typemax;
  return 0;
}

int ctf_discard_uncommitted(ctf_dict *dict) {
  // The snapshot number is one above the last update so that the over-rollback test passes. The
  // test against static types still applies to the committed index.
  return ctf_roll_back(dict, ctf_snapshot_id{dict->ctf_committed_typemax, dict->ctf_snapshot_last_update + 1});
}

void ctf_record_type_mapping(ctf_dict *src, ctf_id_t src_type, ctf_dict *dst, ctf_id_t dst_type) {
  // A type that belongs to the parent is filed under the parent, so that it has one key whichever
  // child it was reached through. ctf_mapped_type must build its key in the same way or the lookup
  // misses.
  if (src->ctf_parent_ref && ctf_type_isparent(src, src_type)) src = src->ctf_parent_ref;
  if (dst->ctf_parent_ref && ctf_type_isparent(dst, dst_type)) dst = dst->ctf_parent_ref;
  if (!dst->ctf_type_mappings) {
    dst->ctf_type_mappings = ctf_dynhash_new(ctf_hash_key_pair, ctf_equal_key_pair, ctf_free_mapping_key, nullptr);
    // Running out of memory is not reported: the mapping is simply not recorded, and
    // ctf_mapped_type later returns 0 for that type.
    if (!dst->ctf_type_mappings) return;
  }
  auto *key = static_cast<ctf_ptr_pair *>(std::malloc(sizeof(ctf_ptr_pair)));
  if (!key) return;
  key->first = src;
  key->second = ctf_key(src_type & src->ctf_parent_limit);
  if (ctf_dynhash_put(dst->ctf_type_mappings, key, ctf_key(dst_type & dst->ctf_parent_limit)) < 0) std::free(key);
}

// Looks in *DST first and then in its parent, and sets *DST to the dictionary that had the
// mapping. On a miss the result is 0 and *DST has moved to the last dictionary searched, so a
// caller that needs the original must keep it.
ctf_id_t ctf_mapped_type(ctf_dict *src, ctf_id_t src_type, ctf_dict **dst) {
  if (src->ctf_parent_ref && ctf_type_isparent(src, src_type)) src = src->ctf_parent_ref;
  ctf_ptr_pair key{src, ctf_key(src_type & src->ctf_parent_limit)};
  ctf_dict *target = *dst;
  for (int pass = 0; pass < 2 && target; ++pass) {
    const void *found_key = nullptr;
    void *value = nullptr;
    if (target->ctf_type_mappings && ctf_dynhash_get_entry(target->ctf_type_mappings, &key, &found_key, &value)) {
      auto index = static_cast<ctf_id_t>(reinterpret_cast<uintptr_t>(value));
      *dst = target;
      // The map holds bare indexes, so the child bit is put back when the target has a parent.
      // With a limit of 0x7fffffff, index 5 becomes 0x80000005.
      return target->ctf_parent_ref ? index | (uint64_t{target->ctf_parent_limit} + 1) : index;
    }
    *dst = target;
    target = target->ctf_parent_ref;
  }
  return 0;
}

void ctf_free_write_state(ctf_dict *dict) {
  ctf_free_link_state(dict);
  ctf_dynhash_free(dict->ctf_type_mappings);
  // A null pointer makes ctf_mapped_type skip this dictionary and ctf_record_type_mapping build a
  // new table, where a stale one would lead both into freed memory.
  dict->ctf_type_mappings = nullptr;
  ctf_dynhash_free(dict->ctf_copy_in_progress);
  dict->ctf_copy_in_progress = nullptr;
}

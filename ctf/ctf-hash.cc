// The CTF library's maps and sets over the utility's open-addressing table.
//
// A map's slots point at {key, value} items; a set's slots hold the keys
// themselves. The table keeps the slot values 0 (empty) and 1 (deleted) for
// its own use, so a set stores the keys 0 and 1 as two reserved values near
// the top of the address space and maps them back on the way out. Walks read
// the slot array directly and must not run while the table changes.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"

namespace {

// Gives the library maps and sets with chosen hash, equality and free callbacks, plus walks that
// can stop and resume. Map operations hand the table an entry, or for lookups a probe on the
// stack, and the key callbacks unwrap it through `ctf_item`. A map with a free function stores
// larger entries that point back to it, because the table's delete callback receives nothing but
// the entry. The step functions keep their place in the caller's iterator; the sorted one first
// copies the pairs out through a plain walk. Adding reports failure as a negative errno value,
// while stepping returns positive codes.
const ctf_map_entry *ctf_item(const void *entry) { return static_cast<const ctf_map_entry *>(entry); }

// Slot values 0 and 1 are the table's own marks, so anything above 1 is an entry or a stored set
// key.
bool ctf_slot_live(const void *slot) { return reinterpret_cast<uintptr_t>(slot) > OAHASH_DELETED; }

void ctf_delete_plain_entry(void *entry) { std::free(entry); }

// The free functions are read through the entry's owner, so the map structure must still exist
// whenever the table deletes an entry. Null keys and values are skipped.
void ctf_delete_owned_entry(void *entry) {
  auto *e = static_cast<ctf_map_owned_entry *>(entry);
  if (e->key && e->owner->key_free) e->owner->key_free(e->key);
  if (e->value && e->owner->value_free) e->owner->value_free(e->value);
  std::free(e);
}

bool ctf_dynhash_owns(const ctf_dynhash *h) { return h->key_free || h->value_free; }

// A real key must not equal either reserved value, since `ctf_set_key` would hand it back as 0 or
// 1.
uintptr_t ctf_set_stored(const void *key) {
  auto k = reinterpret_cast<uintptr_t>(key);
  if (k == OAHASH_EMPTY) return CTF_DYNSET_KEY_0;
  if (k == OAHASH_DELETED) return CTF_DYNSET_KEY_1;
  return k;
}

void *ctf_set_key(const void *stored) {
  auto k = reinterpret_cast<uintptr_t>(stored);
  if (k == CTF_DYNSET_KEY_0) return reinterpret_cast<void *>(OAHASH_EMPTY);
  if (k == CTF_DYNSET_KEY_1) return reinterpret_cast<void *>(OAHASH_DELETED);
  return const_cast<void *>(stored);
}

}  // namespace

uint32_t ctf_hash_key_string(const void *entry) { return oahash_string_hash(ctf_item(entry)->key); }

int ctf_equal_key_string(const void *a, const void *b) {
  return std::strcmp(static_cast<const char *>(ctf_item(a)->key), static_cast<const char *>(ctf_item(b)->key)) == 0;
}

uint32_t ctf_hash_key_int(const void *entry) { return oahash_ptr_hash_cb(ctf_item(entry)->key); }

int ctf_equal_key_int(const void *a, const void *b) { return oahash_ptr_equal_cb(ctf_item(a)->key, ctf_item(b)->key); }

uint32_t ctf_hash_key_pair(const void *entry) {
  const auto *p = static_cast<const ctf_ptr_pair *>(ctf_item(entry)->key);
  // The factor makes the order of the pair count: member hashes 2 and 3 give 2 + 59 * 3 = 179,
  // swapped they give 3 + 59 * 2 = 121.
  return oahash_ptr_hash_cb(p->first) + 59 * oahash_ptr_hash_cb(p->second);
}

int ctf_equal_key_pair(const void *a, const void *b) {
  const auto *x = static_cast<const ctf_ptr_pair *>(ctf_item(a)->key);
  const auto *y = static_cast<const ctf_ptr_pair *>(ctf_item(b)->key);
  return x->first == y->first && x->second == y->second;
}

uint32_t ctf_hash_key_id_pair(const void *entry) {
  const auto *p = static_cast<const ctf_id_ptr_pair *>(ctf_item(entry)->key);
  // The id is widened with its sign before hashing, so on a 64-bit host 0x80000001 is hashed as
  // 0xffffffff80000001. Equal ids still hash alike, as the equality callback requires.
  const void *id = reinterpret_cast<const void *>(static_cast<intptr_t>(static_cast<int32_t>(p->id)));
  return oahash_ptr_hash_cb(id) + 59 * oahash_ptr_hash_cb(p->ptr);
}

int ctf_equal_key_id_pair(const void *a, const void *b) {
  const auto *x = static_cast<const ctf_id_ptr_pair *>(ctf_item(a)->key);
  const auto *y = static_cast<const ctf_id_ptr_pair *>(ctf_item(b)->key);
  return x->id == y->id && x->ptr == y->ptr;
}

ctf_dynhash *ctf_dynhash_new_sized(size_t size, ctf_hash_fn hash, ctf_equal_fn equal, ctf_free_fn key_free,
                                   ctf_free_fn value_free) {
  auto *h = static_cast<ctf_dynhash *>(std::calloc(1, sizeof(ctf_dynhash)));
  if (!h) return nullptr;
  h->key_free = key_free;
  h->value_free = value_free;
  // The free functions must be set before this line, which picks the delete callback from them.
  // They must not change later either, because `ctf_dynhash_put` uses the same test to choose the
  // entry's size.
  h->htab = oahash_try_create(size, hash, equal, ctf_dynhash_owns(h) ? ctf_delete_owned_entry : ctf_delete_plain_entry);
  if (!h->htab) {
    std::free(h);
    return nullptr;
  }
  return h;
}

ctf_dynhash *ctf_dynhash_new(ctf_hash_fn hash, ctf_equal_fn equal, ctf_free_fn key_free, ctf_free_fn value_free) {
  return ctf_dynhash_new_sized(7, hash, equal, key_free, value_free);
}

int ctf_dynhash_put(ctf_dynhash *h, void *key, void *value) {
  // The item is made before the slot is claimed, so a failure leaves the
  // table as it was.
  bool owns = ctf_dynhash_owns(h);
  auto *item = static_cast<ctf_map_entry *>(std::malloc(owns ? sizeof(ctf_map_owned_entry) : sizeof(ctf_map_entry)));
  if (!item) {
    errno = ENOMEM;
    return -ENOMEM;
  }
  item->key = key;
  item->value = value;
  // The owned entry has to begin with the same key and value members as the plain one, since
  // lookups and walks read both kinds as `ctf_map_entry`.
  if (owns) reinterpret_cast<ctf_map_owned_entry *>(item)->owner = h;
  void **slot = oahash_slot(h->htab, item, OAHASH_INSERT);
  if (!slot) {
    // Only the item is freed here; after a failure the key and value still belong to the caller.
    std::free(item);
    errno = ENOMEM;
    return -ENOMEM;
  }
  if (!ctf_slot_live(*slot)) {
    *slot = item;
    return 0;
  }
  // The entry keeps its original key; the new key and the old value go.
  auto *old = static_cast<ctf_map_entry *>(*slot);
  // Putting the same key pointer again must not free it, as the entry goes on using it. The value
  // test below guards a value stored over itself in the same way.
  if (h->key_free && key && key != old->key) h->key_free(key);
  if (h->value_free && old->value && old->value != value) h->value_free(old->value);
  old->value = value;
  // A plain free drops just the spare item; the owned delete callback would also free the key and
  // value.
  std::free(item);
  return 0;
}

void ctf_dynhash_erase(ctf_dynhash *h, const void *key) {
  ctf_map_entry probe{const_cast<void *>(key), nullptr};
  oahash_remove(h->htab, &probe);
}

void ctf_dynhash_clear(ctf_dynhash *h) { oahash_clear(h->htab); }

void ctf_dynhash_free(ctf_dynhash *h) {
  if (!h) return;
  // The table goes first, because deleting owned entries reads the free functions from H.
  oahash_destroy(h->htab);
  std::free(h);
}

size_t ctf_dynhash_elements(const ctf_dynhash *h) { return oahash_count(h->htab); }

// Null means either that the key is absent or that its value is null; `ctf_dynhash_get_entry`
// tells the two apart.
void *ctf_dynhash_get(const ctf_dynhash *h, const void *key) {
  ctf_map_entry probe{const_cast<void *>(key), nullptr};
  auto *e = static_cast<ctf_map_entry *>(oahash_find(h->htab, &probe));
  return e ? e->value : nullptr;
}

ctf_id_t ctf_dynhash_get_type(const ctf_dynhash *h, const void *key) {
  // The type id is stored in the value pointer itself, so a pointer value of 0x2a comes back as
  // type 42. An absent key gives 0.
  return static_cast<ctf_id_t>(reinterpret_cast<uintptr_t>(ctf_dynhash_get(h, key)));
}

int ctf_dynhash_get_entry(const ctf_dynhash *h, const void *key, const void **orig_key, void **value) {
  ctf_map_entry probe{const_cast<void *>(key), nullptr};
  auto *e = static_cast<ctf_map_entry *>(oahash_find(h->htab, &probe));
  // On a miss both outputs are left as they were.
  if (!e) return 0;
  if (orig_key) *orig_key = e->key;
  if (value) *value = e->value;
  return 1;
}

void ctf_dynhash_each(ctf_dynhash *h, ctf_hash_each_fn fn, void *arg) {
  oahash_table *t = h->htab;
  for (size_t i = 0; i < t->size; ++i)
    if (ctf_slot_live(t->slots[i])) {
      auto *e = static_cast<ctf_map_entry *>(t->slots[i]);
      fn(e->key, e->value, arg);
    }
}

// Returns the key of the first match in slot order, so a matching entry whose key is 0 looks the
// same as no match.
void *ctf_dynhash_find_first(ctf_dynhash *h, ctf_hash_select_fn fn, void *arg) {
  oahash_table *t = h->htab;
  for (size_t i = 0; i < t->size; ++i)
    if (ctf_slot_live(t->slots[i])) {
      auto *e = static_cast<ctf_map_entry *>(t->slots[i]);
      if (fn(e->key, e->value, arg)) return e->key;
    }
  return nullptr;
}

void ctf_dynhash_erase_if(ctf_dynhash *h, ctf_hash_select_fn fn, void *arg) {
  oahash_table *t = h->htab;
  for (size_t i = 0; i < t->size; ++i)
    if (ctf_slot_live(t->slots[i])) {
      auto *e = static_cast<ctf_map_entry *>(t->slots[i]);
      // The callback has finished with the key and value before the entry is cleared.
      if (fn(e->key, e->value, arg)) oahash_clear_slot(t, &t->slots[i]);
    }
}

namespace {

// Checks or creates a plain slot walk over TABLE for OWNER; 0 when the walk
// may go on, else the error code (the iterator is then left alone).
int ctf_slot_walk_start(ctf_iter_state **itp, ctf_iter_owner owner, const oahash_table *table, const void *object,
                        bool is_set) {
  ctf_iter_state *it = *itp;
  if (!it) {
    it = ctf_iter_new();
    if (!it) return ENOMEM;
    it->ctn_owner = owner;
    if (is_set)
      it->obj.ctn_set = static_cast<const ctf_dynset *>(object);
    else
      it->obj.ctn_hash = static_cast<const ctf_dynhash *>(object);
    it->ctn_size = static_cast<int64_t>(table->size);
    it->ctn_increment = 0;
    // Later steps use this saved array and size instead of asking the table again, which is why
    // the table must stay unchanged until the walk ends.
    it->pos.ctn_slots = table->slots;
    *itp = it;
    return 0;
  }
  // The owner is compared first because it tells which member of `obj` was set when the walk
  // began.
  if (it->ctn_owner != owner) return ECTF_NEXT_WRONGFUN;
  const void *walked = is_set ? static_cast<const void *>(it->obj.ctn_set) : it->obj.ctn_hash;
  if (walked != object) return ECTF_NEXT_WRONGFP;
  return 0;
}

// The next live slot of a plain walk, or null at the end (the iterator is
// then freed and reset).
void *ctf_slot_walk_next(ctf_iter_state **itp) {
  ctf_iter_state *it = *itp;
  auto size = static_cast<uint64_t>(it->ctn_size);
  while (it->ctn_increment < size && !ctf_slot_live(it->pos.ctn_slots[it->ctn_increment])) ++it->ctn_increment;
  if (it->ctn_increment >= size) {
    ctf_iter_free(it);
    *itp = nullptr;
    return nullptr;
  }
  // The index moves past the returned slot. With 4 slots and entries in 1 and 3, the calls return
  // slot 1, then slot 3, and the third call finds the index at 4 and ends.
  return it->pos.ctn_slots[it->ctn_increment++];
}

}  // namespace

int ctf_dynhash_step(const ctf_dynhash *h, ctf_iter_state **itp, void **key, void **value) {
  int err = ctf_slot_walk_start(itp, ctf_iter_owner_of(ctf_dynhash_step), h->htab, h, false);
  if (err) return err;
  auto *e = static_cast<ctf_map_entry *>(ctf_slot_walk_next(itp));
  if (!e) return ECTF_NEXT_END;
  if (key) *key = e->key;
  if (value) *value = e->value;
  return 0;
}

int ctf_dynhash_step_sorted(const ctf_dynhash *h, ctf_iter_state **itp, void **key, void **value,
                            ctf_hash_sort_fn sort, void *sort_arg) {
  // Without a sort function the handle belongs to `ctf_dynhash_step`, so one walk must pass a sort
  // function on all its calls or on none; switching midway returns ECTF_NEXT_WRONGFUN.
  if (!sort) return ctf_dynhash_step(h, itp, key, value);
  const ctf_iter_owner owner = ctf_iter_owner_of(ctf_dynhash_step_sorted);
  ctf_iter_state *it = *itp;
  if (!it) {
    size_t n = ctf_dynhash_elements(h);
    it = ctf_iter_new();
    if (!it) return ENOMEM;
    // An empty map still asks for one pair, because `malloc(0)` may return null and would look
    // like a lack of memory.
    auto *pairs = static_cast<ctf_next_hkv *>(std::malloc((n ? n : 1) * sizeof(ctf_next_hkv)));
    if (!pairs) {
      ctf_iter_free(it);
      return ENOMEM;
    }
    size_t got = 0;
    ctf_iter_state *walk = nullptr;
    void *k, *v;
    int err;
    while ((err = ctf_dynhash_step(h, &walk, &k, &v)) == 0 && got < n) pairs[got++] = {k, v};
    if (err != 0 && err != ECTF_NEXT_END) {
      ctf_iter_free(walk);
      // The iterator has no owner yet, so `ctf_iter_free` would not release the pairs; they are
      // freed by hand.
      std::free(pairs);
      ctf_iter_free(it);
      return err;
    }
    ctf_iter_free(walk);
    // SORT returns a negative number when its first pair goes first, and it must order the pairs
    // consistently. Pairs that compare equal come out in no fixed order.
    std::sort(pairs, pairs + got,
              [&](const ctf_next_hkv &a, const ctf_next_hkv &b) { return sort(&a, &b, sort_arg) < 0; });
    it->ctn_owner = owner;
    it->obj.ctn_hash = h;
    // The array holds copies of the key and value pointers, not of what they point at, so those
    // objects must outlive their use in the walk.
    it->pos.ctn_sorted = pairs;
    it->ctn_size = static_cast<int64_t>(got);
    it->ctn_increment = 0;
    *itp = it;
  }
  if (it->ctn_owner != owner) return ECTF_NEXT_WRONGFUN;
  if (it->obj.ctn_hash != h) return ECTF_NEXT_WRONGFP;
  if (it->ctn_increment >= static_cast<uint64_t>(it->ctn_size)) {
    ctf_iter_free(it);
    *itp = nullptr;
    return ECTF_NEXT_END;
  }
  const ctf_next_hkv &p = it->pos.ctn_sorted[it->ctn_increment++];
  if (key) *key = p.hkv_key;
  if (value) *value = p.hkv_value;
  return 0;
}

int ctf_dynhash_compare_names(const ctf_next_hkv *a, const ctf_next_hkv *b, void *) {
  return std::strcmp(static_cast<const char *>(a->hkv_key), static_cast<const char *>(b->hkv_key));
}

ctf_dynset *ctf_dynset_new(ctf_hash_fn hash, ctf_equal_fn equal, ctf_free_fn key_free) {
  auto *s = static_cast<ctf_dynset *>(std::calloc(1, sizeof(ctf_dynset)));
  if (!s) return nullptr;
  // The callbacks receive the stored key itself, not a map entry, so the `ctf_hash_key_` and
  // `ctf_equal_key_` functions above do not fit a set.
  s->htab = oahash_try_create(7, hash, equal, key_free);
  if (!s->htab) {
    std::free(s);
    return nullptr;
  }
  return s;
}

void ctf_dynset_free(ctf_dynset *s) {
  if (!s) return;
  oahash_destroy(s->htab);
  std::free(s);
}

int ctf_dynset_add(ctf_dynset *s, void *key) {
  auto stored = reinterpret_cast<void *>(ctf_set_stored(key));
  void **slot = oahash_slot(s->htab, stored, OAHASH_INSERT);
  if (!slot) {
    errno = ENOMEM;
    return -ENOMEM;
  }
  // Unlike a map, a set keeps the new key and deletes the equal one it replaces. Adding the
  // identical pointer again deletes nothing.
  if (ctf_slot_live(*slot) && *slot != stored && s->htab->del) s->htab->del(*slot);
  *slot = stored;
  return 0;
}

void ctf_dynset_erase(ctf_dynset *s, const void *key) {
  oahash_remove(s->htab, reinterpret_cast<void *>(ctf_set_stored(key)));
}

size_t ctf_dynset_elements(const ctf_dynset *s) { return oahash_count(s->htab); }

void *ctf_dynset_get(const ctf_dynset *s, const void *key) {
  void *found = oahash_find(s->htab, reinterpret_cast<void *>(ctf_set_stored(key)));
  // Null is returned both for an absent key and for a stored key 0; `ctf_dynset_contains`
  // separates them.
  return found ? ctf_set_key(found) : nullptr;
}

int ctf_dynset_contains(const ctf_dynset *s, const void *key, const void **orig_key) {
  void *found = oahash_find(s->htab, reinterpret_cast<void *>(ctf_set_stored(key)));
  if (!found) return 0;
  if (orig_key) *orig_key = ctf_set_key(found);
  return 1;
}

// Takes the first live slot, so the choice follows the table's layout. Null can mean an empty set
// or the key 0.
void *ctf_dynset_any(const ctf_dynset *s) {
  const oahash_table *t = s->htab;
  for (size_t i = 0; i < t->size; ++i)
    if (ctf_slot_live(t->slots[i])) return ctf_set_key(t->slots[i]);
  return nullptr;
}

int ctf_dynset_step(const ctf_dynset *s, ctf_iter_state **itp, void **key) {
  int err = ctf_slot_walk_start(itp, ctf_iter_owner_of(ctf_dynset_step), s->htab, s, true);
  if (err) return err;
  void *stored = ctf_slot_walk_next(itp);
  // The test comes before the key is mapped back: key 0 is stored as a non-zero reserved value, so
  // null here can only be the end.
  if (!stored) return ECTF_NEXT_END;
  if (key) *key = ctf_set_key(stored);
  return 0;
}

// Resumable iterators: the record every walk of the library shares, and the
// enumerator walk.
//
// A caller keeps one handle, null at first; each next operation creates it
// on the first call, checks on every later call that it made the handle and
// for the same object, and frees and resets it at the end, reporting 1052.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"

ctf_iter_state *ctf_iter_new() { return static_cast<ctf_iter_state *>(std::calloc(1, sizeof(ctf_iter_state))); }

void ctf_iter_free(ctf_iter_state *it) {
  if (!it) return;
  if (it->ctn_owner == ctf_iter_owner_of(ctf_dynhash_step_sorted)) std::free(it->pos.ctn_sorted);
  ctf_iter_free(it->ctn_next);
  ctf_iter_free(it->ctn_next_inner);
  std::free(it);
}

ctf_iter_state *ctf_iter_dup(const ctf_iter_state *it) {
  if (!it) return nullptr;
  ctf_iter_state *copy = ctf_iter_new();
  if (!copy) return nullptr;
  *copy = *it;
  copy->ctn_next = nullptr;
  copy->ctn_next_inner = nullptr;
  bool sorted = it->ctn_owner == ctf_iter_owner_of(ctf_dynhash_step_sorted);
  if (sorted) copy->pos.ctn_sorted = nullptr;
  // From here on a failure frees the copy with what it holds so far.
  if (sorted) {
    // The pairs as counted when the walk began: the map may have changed.
    size_t n = static_cast<size_t>(it->ctn_size);
    copy->pos.ctn_sorted = static_cast<ctf_next_hkv *>(std::malloc((n ? n : 1) * sizeof(ctf_next_hkv)));
    if (!copy->pos.ctn_sorted) {
      ctf_iter_free(copy);
      return nullptr;
    }
    if (n) std::memcpy(copy->pos.ctn_sorted, it->pos.ctn_sorted, n * sizeof(ctf_next_hkv));
  }
  if (it->ctn_next && !(copy->ctn_next = ctf_iter_dup(it->ctn_next))) {
    ctf_iter_free(copy);
    return nullptr;
  }
  if (it->ctn_next_inner && !(copy->ctn_next_inner = ctf_iter_dup(it->ctn_next_inner))) {
    ctf_iter_free(copy);
    return nullptr;
  }
  return copy;
}

const char *ctf_next_enumerator(ctf_dict *dict, ctf_id_t type, ctf_iter_state **itp, int *value) {
  const ctf_iter_owner owner = ctf_iter_owner_of(ctf_next_enumerator);
  ctf_iter_state *it = *itp;
  if (!it) {
    ctf_id_t enum_type = ctf_resolve_through_slice(dict, type);
    if (enum_type == CTF_ERR) return nullptr;
    ctf_dict *holder = dict;
    ctf_type_rec tp;
    if (ctf_find_type_record(&holder, enum_type, &tp) < 0) return nullptr;
    it = ctf_iter_new();
    if (!it) {
      ctf_set_errno(dict, ENOMEM);
      return nullptr;
    }
    it->ctn_owner = owner;
    it->obj.ctn_dict = dict;
    if (holder->ctf_vops->kind(tp.ctt_info) != CTF_K_ENUM) {
      ctf_iter_free(it);
      ctf_set_errno(dict, ECTF_NOTENUM);
      return nullptr;
    }
    uint32_t vlen = holder->ctf_vops->vlen(tp.ctt_info);
    if (!vek_fits_array(0, vlen, CTF_ENUM_SIZE, tp.data_len)) {
      ctf_iter_free(it);
      ctf_set_errno(dict, ECTF_CORRUPT);
      return nullptr;
    }
    it->ctn_type = enum_type;
    it->ctn_tp = tp;
    it->ctn_counter = vlen;
    it->pos.ctn_data = tp.data;
    *itp = it;
  }
  if (it->ctn_owner != owner) {
    ctf_set_errno(dict, ECTF_NEXT_WRONGFUN);
    return nullptr;
  }
  if (it->obj.ctn_dict != dict) {
    ctf_set_errno(dict, ECTF_NEXT_WRONGFP);
    return nullptr;
  }
  // The names are in the string table of the dictionary that holds the
  // enum itself, which for a child's slice of a parent enum is the parent.
  ctf_dict *holder = ctf_dict_of_type(dict, it->ctn_type);
  if (!holder) {
    ctf_set_errno(dict, ECTF_NOPARENT);
    return nullptr;
  }
  if (it->ctn_counter == 0) {
    ctf_iter_free(it);
    *itp = nullptr;
    ctf_set_errno(dict, ECTF_NEXT_END);
    return nullptr;
  }
  uint32_t name = ctf_get_u32(it->pos.ctn_data);
  auto v = static_cast<int32_t>(ctf_get_u32(it->pos.ctn_data + 4));
  it->pos.ctn_data += CTF_ENUM_SIZE;
  --it->ctn_counter;
  if (value) *value = v;
  return ctf_string_text(holder, name);
}

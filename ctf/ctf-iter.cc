// Resumable iterators: the record every walk of the library shares, and the
// enumerator walk.
//
// A caller keeps one handle, null at first; each next operation creates it
// on the first call, checks on every later call that it made the handle and
// for the same object, and frees and resets it at the end, reporting 1052.
#include <cerrno>
#include <cstdint>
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

namespace {

// The common checks of a next operation's later calls.
bool ctf_iter_check(ctf_dict *dict, const ctf_iter_state *it, ctf_iter_owner owner) {
  if (it->ctn_owner != owner) return ctf_set_errno(dict, ECTF_NEXT_WRONGFUN), false;
  if (it->obj.ctn_dict != dict) return ctf_set_errno(dict, ECTF_NEXT_WRONGFP), false;
  return true;
}

ctf_iter_state *ctf_iter_start(ctf_dict *dict, ctf_iter_owner owner) {
  ctf_iter_state *it = ctf_iter_new();
  if (!it) {
    ctf_set_errno(dict, ENOMEM);
    return nullptr;
  }
  it->ctn_owner = owner;
  it->obj.ctn_dict = dict;
  return it;
}

// Frees a finished walk and reports its end.
void ctf_iter_end(ctf_dict *dict, ctf_iter_state **itp) {
  ctf_iter_free(*itp);
  *itp = nullptr;
  ctf_set_errno(dict, ECTF_NEXT_END);
}

// The result of a callback form once its walk has stopped without a
// callback's answer: 0 at the normal end, else -1.
int ctf_each_result(const ctf_dict *dict) { return ctf_last_error(dict) == ECTF_NEXT_END ? 0 : -1; }

}  // namespace

ctf_id_t ctf_next_type(ctf_dict *dict, ctf_iter_state **itp, int *is_root, int want_hidden) {
  const ctf_iter_owner owner = ctf_iter_owner_of(ctf_next_type);
  if (!*itp) {
    if (!(*itp = ctf_iter_start(dict, owner))) return CTF_ERR;
    (*itp)->ctn_type = 1;
  }
  ctf_iter_state *it = *itp;
  if (!ctf_iter_check(dict, it, owner)) return CTF_ERR;
  while (it->ctn_type <= dict->ctf_typemax) {
    const ctf_id_t id = ctf_index_to_type(dict, it->ctn_type++);
    ctf_dict *holder = dict;
    ctf_type_rec tp;
    // A number of a type taken back since the walk began is passed over.
    if (ctf_find_type_record(&holder, id, &tp) < 0) continue;
    const int root = static_cast<int>(holder->ctf_vops->isroot(tp.ctt_info));
    if (!want_hidden && !root) continue;
    if (is_root) *is_root = root;
    return id;
  }
  ctf_iter_end(dict, itp);
  return CTF_ERR;
}

ctf_id_t ctf_next_variable(ctf_dict *dict, ctf_iter_state **itp, const char **name) {
  const ctf_iter_owner owner = ctf_iter_owner_of(ctf_next_variable);
  if ((dict->ctf_flags & LCTF_CHILD) && !dict->ctf_parent_ref) return ctf_set_typed_errno(dict, ECTF_NOPARENT);
  if (!*itp) {
    if (!(*itp = ctf_iter_start(dict, owner))) return CTF_ERR;
  }
  ctf_iter_state *it = *itp;
  if (!ctf_iter_check(dict, it, owner)) return CTF_ERR;
  // ctn_size is 0 while the static variables are walked, 1 for the added
  // ones, whose next record is in the position.
  if (it->ctn_size == 0) {
    if (it->ctn_counter < dict->ctf_var_count) {
      const unsigned char *v = dict->ctf_var_section + uint64_t{it->ctn_counter++} * CTF_VARENT_SIZE;
      *name = ctf_string_text(dict, ctf_get_u32(v));
      return ctf_get_u32(v + 4);
    }
    it->ctn_size = 1;
    it->pos.ctn_entry = ctf_list_first(&dict->ctf_dynvar_list);
  }
  if (const auto *dvd = static_cast<const ctf_dynvar *>(it->pos.ctn_entry)) {
    it->pos.ctn_entry = ctf_list_next(dvd);
    *name = dvd->dvd_name;
    return dvd->dvd_type;
  }
  ctf_iter_end(dict, itp);
  return CTF_ERR;
}

namespace {

int64_t ctf_next_member_at(ctf_dict *dict, ctf_id_t type, ctf_iter_state **itp, const char **name,
                           ctf_id_t *member_type, uint32_t flags, int depth) {
  const ctf_iter_owner owner = ctf_iter_owner_of(ctf_next_member);
  if (!*itp) {
    ctf_id_t resolved = ctf_resolve_type(dict, type);
    if (resolved == CTF_ERR) return -1;
    ctf_dict *holder = dict;
    ctf_type_rec tp;
    if (ctf_find_type_record(&holder, resolved, &tp) < 0) return -1;
    ctf_iter_state *it = ctf_iter_start(dict, owner);
    if (!it) return -1;
    const uint32_t kind = holder->ctf_vops->kind(tp.ctt_info);
    if (kind != CTF_K_STRUCT && kind != CTF_K_UNION) {
      ctf_iter_free(it);
      return ctf_set_errno(dict, ECTF_NOTSOU);
    }
    it->ctn_tp = tp;
    it->ctn_size = static_cast<int64_t>(tp.data_len);
    // The member names and types are the record holder's.
    it->pos.ctn_entry = holder;
    *itp = it;
  }
  ctf_iter_state *it = *itp;
  if (!ctf_iter_check(dict, it, owner)) return -1;
  auto *holder = static_cast<ctf_dict *>(const_cast<void *>(it->pos.ctn_entry));
  auto fail = [&](int code) -> int64_t {
    ctf_iter_free(it);
    *itp = nullptr;
    return ctf_set_errno(dict, code);
  };

  for (;;) {
    if (it->ctn_type) {
      int64_t off = ctf_next_member_at(holder, it->ctn_type, &it->ctn_next, name, member_type, flags, depth + 1);
      if (off >= 0) {
        if (static_cast<uint64_t>(off) > static_cast<uint64_t>(INT64_MAX) - it->ctn_increment)
          return fail(ECTF_CORRUPT);
        return off + static_cast<int64_t>(it->ctn_increment);
      }
      if (ctf_last_error(holder) != ECTF_NEXT_END) return fail(ctf_last_error(holder));
      if (it->ctn_next) {
        ctf_report_assertion(holder, __FILE__, __LINE__, "(i->ctn_next == NULL)");
        return fail(ctf_last_error(holder));
      }
      it->ctn_type = 0;
    }
    const uint32_t vlen = holder->ctf_vops->vlen(it->ctn_tp.ctt_info);
    if (it->ctn_counter >= vlen) {
      ctf_iter_end(dict, itp);
      return -1;
    }
    ctf_lmember m;
    if (ctf_member_record_at(holder, &it->ctn_tp, it->ctn_counter, &m) < 0)
      return ctf_set_errno(dict, ctf_last_error(holder));
    const char *member = ctf_string_text(holder, m.ctlm_name);
    if (name) *name = member;
    if (member_type) *member_type = m.ctlm_type;
    const uint64_t off = ctf_lmember_offset(&m);
    // An offset past the result's range would read as a failure carrying a
    // stale error code, and end the caller's walk as if at its end.
    if (off > static_cast<uint64_t>(INT64_MAX)) return fail(ECTF_CORRUPT);
    ++it->ctn_counter;
    if ((flags & CTF_MEMBER_RECURSE) && !member[0]) {
      const int k = ctf_kind_of_type(holder, m.ctlm_type);
      if (k == CTF_K_STRUCT || k == CTF_K_UNION) {
        // A struct that holds itself through unnamed members would nest
        // without end.
        if (depth + 1 > CTF_MAX_NESTING) return fail(ECTF_CORRUPT);
        it->ctn_type = m.ctlm_type;
        it->ctn_increment = off;
      }
    }
    return static_cast<int64_t>(off);
  }
}

}  // namespace

int64_t ctf_next_member(ctf_dict *dict, ctf_id_t type, ctf_iter_state **itp, const char **name,
                        ctf_id_t *member_type, uint32_t flags) {
  return ctf_next_member_at(dict, type, itp, name, member_type, flags, 0);
}

int ctf_each_type(ctf_dict *dict, ctf_type_fn fn, void *arg) {
  ctf_iter_state *it = nullptr;
  ctf_id_t type;
  while ((type = ctf_next_type(dict, &it, nullptr, 0)) != CTF_ERR) {
    if (int rc = fn(type, arg)) {
      ctf_iter_free(it);
      return rc;
    }
  }
  return ctf_each_result(dict);
}

int ctf_each_type_all(ctf_dict *dict, ctf_type_all_fn fn, void *arg) {
  ctf_iter_state *it = nullptr;
  ctf_id_t type;
  int root;
  while ((type = ctf_next_type(dict, &it, &root, 1)) != CTF_ERR) {
    if (int rc = fn(type, root, arg)) {
      ctf_iter_free(it);
      return rc;
    }
  }
  return ctf_each_result(dict);
}

int ctf_each_variable(ctf_dict *dict, ctf_variable_fn fn, void *arg) {
  ctf_iter_state *it = nullptr;
  ctf_id_t type;
  const char *name;
  while ((type = ctf_next_variable(dict, &it, &name)) != CTF_ERR) {
    if (int rc = fn(name, type, arg)) {
      ctf_iter_free(it);
      return rc;
    }
  }
  return ctf_each_result(dict);
}

int ctf_each_member(ctf_dict *dict, ctf_id_t type, ctf_member_fn fn, void *arg) {
  ctf_iter_state *it = nullptr;
  int64_t off;
  const char *name;
  ctf_id_t member_type;
  while ((off = ctf_next_member(dict, type, &it, &name, &member_type, 0)) >= 0) {
    if (int rc = fn(name, member_type, static_cast<uint64_t>(off), arg)) {
      ctf_iter_free(it);
      return rc;
    }
  }
  // A failure that left the walk alive still ends this one.
  ctf_iter_free(it);
  return ctf_each_result(dict);
}

int ctf_each_enumerator(ctf_dict *dict, ctf_id_t type, ctf_enumerator_fn fn, void *arg) {
  ctf_iter_state *it = nullptr;
  const char *name;
  int value;
  while ((name = ctf_next_enumerator(dict, type, &it, &value))) {
    if (int rc = fn(name, value, arg)) {
      ctf_iter_free(it);
      return rc;
    }
  }
  ctf_iter_free(it);
  return ctf_each_result(dict);
}

namespace {

int ctf_visit_type_at(ctf_dict *dict, ctf_id_t type, ctf_visit_fn fn, void *arg, const char *name, uint64_t offset,
                      int depth) {
  // A struct that contains itself would be visited without end.
  if (depth > CTF_MAX_NESTING) return ctf_set_errno(dict, ECTF_CORRUPT);
  ctf_id_t resolved = ctf_resolve_type(dict, type);
  ctf_dict *holder = dict;
  ctf_type_rec tp;
  bool representable = resolved != CTF_ERR;
  if (!representable && ctf_last_error(dict) != ECTF_NONREPRESENTABLE) return -1;
  if (representable && ctf_find_type_record(&holder, resolved, &tp) < 0) return -1;
  if (int rc = fn(name, type, offset, depth, arg)) return rc;
  if (!representable) return 0;
  const uint32_t kind = holder->ctf_vops->kind(tp.ctt_info);
  if (kind != CTF_K_STRUCT && kind != CTF_K_UNION) return 0;
  for (uint32_t i = 0, n = holder->ctf_vops->vlen(tp.ctt_info); i < n; ++i) {
    ctf_lmember m;
    if (ctf_member_record_at(holder, &tp, i, &m) < 0) return ctf_set_errno(dict, ctf_last_error(holder));
    if (int rc = ctf_visit_type_at(dict, m.ctlm_type, fn, arg, ctf_string_text(holder, m.ctlm_name),
                                   offset + ctf_lmember_offset(&m), depth + 1))
      return rc;
  }
  return 0;
}

}  // namespace

int ctf_visit_type(ctf_dict *dict, ctf_id_t type, ctf_visit_fn fn, void *arg) {
  return ctf_visit_type_at(dict, type, fn, arg, "", 0, 0);
}

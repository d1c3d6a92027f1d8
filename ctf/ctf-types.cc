// Type queries: which dictionary holds a type, resolution through typedefs
// and qualifiers, slices, and the encoding of integers, floats, enums and
// slices.
//
// Damaged input can make references circular. Resolution stops at a type it
// has met before (the current, starting or previous one) and, for longer
// loops, after as many steps as the dictionaries hold types; both report
// "type %lx cycle detected".
#include "ctf/ctf.h"

namespace {

// The most steps a walk along type references can take without a loop.
uint64_t ctf_walk_bound(const ctf_dict *dict) {
  uint64_t n = dict->ctf_typemax + 1;
  if (dict->ctf_parent_ref) n += dict->ctf_parent_ref->ctf_typemax;
  return n;
}

ctf_id_t ctf_cycle(ctf_dict *dict, ctf_id_t start) {
  ctf_set_errno(dict, ECTF_CORRUPT);
  ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "type %lx cycle detected", static_cast<unsigned long>(start));
  return CTF_ERR;
}

uint32_t ctf_kind_in(const ctf_dict *holder, const ctf_type_rec *tp) { return holder->ctf_vops->kind(tp->ctt_info); }

}  // namespace

ctf_dict *ctf_dict_of_type(const ctf_dict *dict, ctf_id_t type) {
  if ((dict->ctf_flags & LCTF_CHILD) && ctf_type_isparent(dict, type)) return dict->ctf_parent_ref;
  return const_cast<ctf_dict *>(dict);
}

bool ctf_type_isparent(const ctf_dict *dict, ctf_id_t type) { return type <= dict->ctf_parent_limit; }

bool ctf_type_is_child_id(const ctf_dict *dict, ctf_id_t type) { return type > dict->ctf_parent_limit; }

ctf_id_t ctf_index_to_type(const ctf_dict *dict, uint64_t index) {
  return (dict->ctf_flags & LCTF_CHILD) ? index | (uint64_t{dict->ctf_parent_limit} + 1) : index;
}

ctf_id_t ctf_resolve_type(ctf_dict *dict, ctf_id_t type) {
  const ctf_id_t start = type;
  ctf_id_t prev = type, cur = type;
  const uint64_t bound = ctf_walk_bound(dict);
  for (uint64_t steps = 0; cur != 0; ++steps) {
    ctf_dict *holder = dict;
    ctf_type_rec tp;
    if (ctf_find_type_record(&holder, cur, &tp) < 0) return CTF_ERR;
    switch (ctf_kind_in(holder, &tp)) {
      case CTF_K_UNKNOWN:
        return ctf_set_typed_errno(dict, ECTF_NONREPRESENTABLE);
      case CTF_K_TYPEDEF:
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT: {
        ctf_id_t next = tp.ctt_size;
        if (next == cur || next == start || next == prev || steps >= bound) return ctf_cycle(dict, start);
        prev = cur;
        cur = next;
        break;
      }
      default:
        return cur;
    }
  }
  return ctf_set_typed_errno(dict, ECTF_NONREPRESENTABLE);
}

namespace {

// The base type of a slice record, or CTF_ERR with 1007 when its data is
// short.
ctf_id_t ctf_slice_base(ctf_dict *dict, const ctf_type_rec *tp, uint32_t *offset, uint32_t *bits) {
  if (tp->data_len < CTF_SLICE_SIZE) return ctf_set_typed_errno(dict, ECTF_CORRUPT);
  if (offset) *offset = ctf_get_u16(tp->data + 4);
  if (bits) *bits = ctf_get_u16(tp->data + 6);
  return ctf_get_u32(tp->data);
}

}  // namespace

ctf_id_t ctf_resolve_through_slice(ctf_dict *dict, ctf_id_t type) {
  ctf_id_t resolved = ctf_resolve_type(dict, type);
  if (resolved == CTF_ERR) return CTF_ERR;
  ctf_dict *holder = dict;
  ctf_type_rec tp;
  if (ctf_find_type_record(&holder, resolved, &tp) < 0) return CTF_ERR;
  if (ctf_kind_in(holder, &tp) != CTF_K_SLICE) return resolved;
  return ctf_slice_base(dict, &tp, nullptr, nullptr);
}

int ctf_get_encoding(ctf_dict *dict, ctf_id_t type, ctf_encoding_rec *enc) {
  // A slice takes its bit offset and width from itself and its format from
  // the type it slices, which may itself be a slice.
  bool sliced = false;
  uint32_t slice_offset = 0, slice_bits = 0;
  const ctf_id_t start = type;
  const uint64_t bound = ctf_walk_bound(dict);
  for (uint64_t steps = 0;; ++steps) {
    ctf_dict *holder = dict;
    ctf_type_rec tp;
    if (ctf_find_type_record(&holder, type, &tp) < 0) return -1;
    ctf_encoding_rec e;
    switch (ctf_kind_in(holder, &tp)) {
      case CTF_K_INTEGER:
      case CTF_K_FLOAT: {
        if (tp.data_len < 4) return ctf_set_errno(dict, ECTF_CORRUPT);
        uint32_t w = ctf_get_u32(tp.data);
        e = {ctf_int_encoding(w), ctf_int_offset(w), ctf_int_bits(w)};
        break;
      }
      case CTF_K_ENUM:
        e = {CTF_INT_IS_SIGNED, 0, 0};
        break;
      case CTF_K_SLICE: {
        uint32_t offset, bits;
        ctf_id_t base = ctf_slice_base(dict, &tp, &offset, &bits);
        if (base == CTF_ERR) return -1;
        if (!sliced) {
          sliced = true;
          slice_offset = offset;
          slice_bits = bits;
        }
        if (steps >= bound) {
          ctf_cycle(dict, start);
          return -1;
        }
        if ((type = ctf_resolve_type(dict, base)) == CTF_ERR) return -1;
        continue;
      }
      default:
        return ctf_set_errno(dict, ECTF_NOTINTFP);
    }
    if (sliced) {
      e.cte_offset = slice_offset;
      e.cte_bits = slice_bits;
    }
    *enc = e;
    return 0;
  }
}

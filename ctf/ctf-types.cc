// Type queries: which dictionary holds a type, resolution through typedefs
// and qualifiers, slices, kinds and references, encodings, sizes and
// alignments, arrays, functions, members and enumerators, names, and the
// order and compatibility of two types.
//
// Damaged input can make references circular. Resolution stops at a type it
// has met before (the current, starting or previous one) and, for longer
// loops, after as many steps as the dictionaries hold types; both report
// "type %lx cycle detected". The queries that follow references further
// walk chains in a loop with the same bound and recurse only where a type
// branches (union members, an array's index type, unnamed members), at most
// CTF_MAX_NESTING deep; a shared budget of steps stops damaged input whose
// branches share subtrees from taking exponential time.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "ctf/ctf.h"

namespace {

// The most steps a walk along type references can take without a loop.
uint64_t ctf_walk_bound(const ctf_dict *dict) {
  // A child counts its parent's types too, since a chain can pass from one to the other. With 10
  // types in the child and 100 in the parent the bound is 111.
  uint64_t n = dict->ctf_typemax + 1;
  if (dict->ctf_parent_ref) n += dict->ctf_parent_ref->ctf_typemax;
  return n;
}

// Returns CTF_ERR so that a resolver can return the call directly. Callers with an int result
// ignore it and return -1 themselves.
ctf_id_t ctf_cycle(ctf_dict *dict, ctf_id_t start) {
  ctf_set_errno(dict, ECTF_CORRUPT);
  ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "type %lx cycle detected", static_cast<unsigned long>(start));
  return CTF_ERR;
}

// Steps one query may take through branching types.
constexpr uint64_t CTF_STEP_BUDGET = uint64_t{1} << 24;

// The info word is decoded by the holder's own operations, so pass the dictionary that holds the
// record, not the one that was asked.
uint32_t ctf_kind_in(const ctf_dict *holder, const ctf_type_rec *tp) { return holder->ctf_vops->kind(tp->ctt_info); }

}  // namespace

// In a child, numbers up to ctf_parent_limit name types of the parent. The result is
// ctf_parent_ref as it stands, so it is null while a child has no parent attached.
ctf_dict *ctf_dict_of_type(const ctf_dict *dict, ctf_id_t type) {
  if ((dict->ctf_flags & LCTF_CHILD) && ctf_type_isparent(dict, type)) return dict->ctf_parent_ref;
  return const_cast<ctf_dict *>(dict);
}

// A purely numeric test: the low numbers of a dictionary that is not a child pass it too, which is
// why ctf_dict_of_type looks at LCTF_CHILD first.
bool ctf_type_isparent(const ctf_dict *dict, ctf_id_t type) { return type <= dict->ctf_parent_limit; }

bool ctf_type_is_child_id(const ctf_dict *dict, ctf_id_t type) { return type > dict->ctf_parent_limit; }

ctf_id_t ctf_index_to_type(const ctf_dict *dict, uint64_t index) {
  // The OR adds the child bit, which relies on the limit being a run of one bits. With a limit of
  // 0x7fff, index 5 becomes 0x8005. Widening to 64 bits before the + 1 keeps the largest 32-bit
  // limit from wrapping to 0.
  return (dict->ctf_flags & LCTF_CHILD) ? index | (uint64_t{dict->ctf_parent_limit} + 1) : index;
}

// Follows typedefs and qualifiers one reference at a time and returns the first type of another
// kind. A slice ends the walk, so callers that want its base must take that step themselves.
ctf_id_t ctf_resolve_type(ctf_dict *dict, ctf_id_t type) {
  const ctf_id_t start = type;
  ctf_id_t prev = type, cur = type;
  const uint64_t bound = ctf_walk_bound(dict);
  for (uint64_t steps = 0; cur != 0; ++steps) {
    // The lookup may switch holder to the parent, so it starts again from the asking dictionary at
    // each step; the IDs in a chain are read from that dictionary's point of view.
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
        // The three comparisons catch a self-reference, a return to the start and a two-type loop
        // at once. A loop such as 5, 6, 7, 8, 6 avoids them all, because 6 is neither start nor
        // previous when 8 refers to it, and ends at the step bound.
        if (next == cur || next == start || next == prev || steps >= bound) return ctf_cycle(dict, start);
        prev = cur;
        cur = next;
        break;
      }
      default:
        return cur;
    }
  }
  // Reached when the ID is 0, either as passed in or at the end of a chain, such as a const that
  // refers to 0.
  return ctf_set_typed_errno(dict, ECTF_NONREPRESENTABLE);
}

namespace {

// The base type of a slice record, or CTF_ERR with 1007 when its data is
// short.
ctf_id_t ctf_slice_base(ctf_dict *dict, const ctf_type_rec *tp, uint32_t *offset, uint32_t *bits) {
  // Slice data is a 4-byte base ID, a 2-byte bit offset and a 2-byte width. The length is tested
  // before any of it is read, and callers that need just the base pass null for the other two.
  if (tp->data_len < CTF_SLICE_SIZE) return ctf_set_typed_errno(dict, ECTF_CORRUPT);
  if (offset) *offset = ctf_get_u16(tp->data + 4);
  if (bits) *bits = ctf_get_u16(tp->data + 6);
  return ctf_get_u32(tp->data);
}

}  // namespace

// Removes one slice at most and returns its base as stored, without resolving it again, so callers
// still have to check the kind of what they get.
ctf_id_t ctf_resolve_through_slice(ctf_dict *dict, ctf_id_t type) {
  ctf_id_t resolved = ctf_resolve_type(dict, type);
  if (resolved == CTF_ERR) return CTF_ERR;
  ctf_dict *holder = dict;
  ctf_type_rec tp;
  if (ctf_find_type_record(&holder, resolved, &tp) < 0) return CTF_ERR;
  if (ctf_kind_in(holder, &tp) != CTF_K_SLICE) return resolved;
  return ctf_slice_base(dict, &tp, nullptr, nullptr);
}

// The type itself is not resolved: a typedef passed here fails with ECTF_NOTINTFP, while the base
// of a slice is resolved. A slice with offset 3 and width 5 over a 32-bit int yields the int's
// format with 3 and 5. On failure enc is left untouched.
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
        // An enum has no encoding word of its own, so offset and width are 0 unless a slice around
        // it supplies them below.
        e = {CTF_INT_IS_SIGNED, 0, 0};
        break;
      case CTF_K_SLICE: {
        uint32_t offset, bits;
        ctf_id_t base = ctf_slice_base(dict, &tp, &offset, &bits);
        if (base == CTF_ERR) return -1;
        // The outermost slice wins: with slices nested, the first one met sets offset and width,
        // and the inner ones merely lead on to the format.
        if (!sliced) {
          sliced = true;
          slice_offset = offset;
          slice_bits = bits;
        }
        // Each further pass comes from a slice, and ctf_resolve_type stops at slices, so it cannot
        // notice a loop that runs through them. This bound does.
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

namespace {

// A type's record with the dictionary that holds it and its kind.
struct ctf_rec_at {
  // Names and the info word in tp must be read through this dictionary, which is the parent when a
  // child was asked about a parent type.
  ctf_dict *holder;
  ctf_type_rec tp;
  uint32_t kind;
};

// On failure kind is not set, so nothing in out may be used unless the result is true.
bool ctf_lookup_rec(ctf_dict *dict, ctf_id_t type, ctf_rec_at *out) {
  out->holder = dict;
  if (ctf_find_type_record(&out->holder, type, &out->tp) < 0) return false;
  out->kind = ctf_kind_in(out->holder, &out->tp);
  return true;
}

// What the count means depends on the kind: members, enumerators or function arguments.
uint32_t ctf_vlen_of(const ctf_rec_at &r) { return r.holder->ctf_vops->vlen(r.tp.ctt_info); }

uint64_t ctf_size_of(const ctf_rec_at &r) { return r.holder->ctf_vops->type_size(&r.tp); }

const ctf_data_model_row *ctf_model_of_dict(const ctf_dict *dict) {
  // A dictionary without a data model falls back to row 1 of the table, so pointer and enum sizes
  // can be given for it as well.
  return dict->ctf_model_row ? dict->ctf_model_row : &ctf_data_model[1];
}

// Copies the holder's error to the dictionary asked, and fails.
int ctf_pass_error(ctf_dict *dict, const ctf_dict *holder) {
  // A helper called with the holder leaves its error there, but the caller will ask the dictionary
  // it passed in. When the two are the same the error is already in place.
  if (holder != dict) ctf_set_errno(dict, holder->ctf_error_code);
  return -1;
}

// The array record of an array type's data; false with 1007 when short.
bool ctf_array_data(ctf_dict *dict, const ctf_rec_at &r, ctf_array_rec *out) {
  if (r.tp.data_len < CTF_ARRAY_SIZE) {
    ctf_set_errno(dict, ECTF_CORRUPT);
    return false;
  }
  // Three 32-bit words in a row: element type, index type, element count. Both types are stored
  // IDs and still unresolved.
  out->ctr_contents = ctf_get_u32(r.tp.data);
  out->ctr_index = ctf_get_u32(r.tp.data + 4);
  out->ctr_nelems = ctf_get_u32(r.tp.data + 8);
  return true;
}

// The VLEN entries of ENTSIZE bytes after a record, or 1007 when they do not
// fit its data (a dynamic record's buffer may be shorter than its count).
bool ctf_entries_fit(ctf_dict *dict, const ctf_rec_at &r, uint64_t entsize) {
  // Checking the whole run once lets callers index entries without a test of their own: three
  // 4-byte arguments need 12 bytes of data.
  if (vek_fits_array(0, ctf_vlen_of(r), entsize, r.tp.data_len)) return true;
  ctf_set_errno(dict, ECTF_CORRUPT);
  return false;
}

}  // namespace

// Reads entry n in either stored form and hands it out in the long form. Failures are reported on
// holder, so a caller acting for another dictionary passes them on with ctf_pass_error.
int ctf_member_record_at(ctf_dict *holder, const ctf_type_rec *tp, uint32_t n, ctf_lmember *out) {
  if (!(n < holder->ctf_vops->vlen(tp->ctt_info))) {
    ctf_report_assertion(holder, __FILE__, __LINE__, "n < LCTF_INFO_VLEN (fp, tp->ctt_info)");
    return -1;
  }
  // The format gives members the long form from CTF_LSTRUCT_THRESH bytes
  // on; types added at run time always keep them long.
  if (tp->rec_dynamic || holder->ctf_vops->type_size(tp) >= CTF_LSTRUCT_THRESH) {
    // Entry n needs room for n + 1 entries. The sum is made in 64 bits so that the largest n
    // cannot wrap to 0 and pass.
    if (!vek_fits_array(0, uint64_t{n} + 1, CTF_LMEMBER_SIZE, tp->data_len)) {
      ctf_report_assertion(holder, __FILE__, __LINE__, "(n + 1) * sizeof (ctf_lmember_t) <= vbytes");
      return -1;
    }
    const unsigned char *p = tp->data + uint64_t{n} * CTF_LMEMBER_SIZE;
    *out = {ctf_get_u32(p), ctf_get_u32(p + 4), ctf_get_u32(p + 8), ctf_get_u32(p + 12)};
    return 0;
  }
  if (!vek_fits_array(0, uint64_t{n} + 1, CTF_MEMBER_SIZE, tp->data_len)) {
    ctf_report_assertion(holder, __FILE__, __LINE__, "(n + 1) * sizeof (ctf_member_t) <= vbytes");
    return -1;
  }
  // The short form stores name, offset, type; the long form stores name, high offset half, type,
  // low offset half. So the word at byte 4 goes last and the high half is 0.
  const unsigned char *p = tp->data + uint64_t{n} * CTF_MEMBER_SIZE;
  *out = {ctf_get_u32(p), 0, ctf_get_u32(p + 8), ctf_get_u32(p + 4)};
  return 0;
}

// Reports a slice as CTF_K_SLICE, where ctf_kind_of_type looks behind it.
int ctf_type_kind_raw(ctf_dict *dict, ctf_id_t type) {
  ctf_rec_at r;
  if (!ctf_lookup_rec(dict, type, &r)) return -1;
  return static_cast<int>(r.kind);
}

// Typedefs and qualifiers are reported as such, not followed. A slice gives the kind of its base,
// one level down, so a slice of a slice still gives CTF_K_SLICE.
int ctf_kind_of_type(ctf_dict *dict, ctf_id_t type) {
  ctf_rec_at r;
  if (!ctf_lookup_rec(dict, type, &r)) return -1;
  if (r.kind != CTF_K_SLICE) return static_cast<int>(r.kind);
  ctf_id_t base = ctf_slice_base(dict, &r.tp, nullptr, nullptr);
  if (base == CTF_ERR) return -1;
  return ctf_type_kind_raw(dict, base);
}

int ctf_kind_forwarded(ctf_dict *dict, ctf_id_t type) {
  ctf_rec_at r;
  if (!ctf_lookup_rec(dict, type, &r)) return -1;
  // A forward has no size; its ctt_size field holds the kind it stands for.
  if (r.kind == CTF_K_FORWARD) return static_cast<int>(r.tp.ctt_size);
  return ctf_kind_of_type(dict, type);
}

// Takes a single step and does not resolve the result. For these kinds ctt_size holds the
// referenced ID instead of a size.
ctf_id_t ctf_type_referenced(ctf_dict *dict, ctf_id_t type) {
  ctf_rec_at r;
  if (!ctf_lookup_rec(dict, type, &r)) return CTF_ERR;
  switch (r.kind) {
    case CTF_K_POINTER:
    case CTF_K_TYPEDEF:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT:
      return r.tp.ctt_size;
    case CTF_K_SLICE:
      return ctf_slice_base(dict, &r.tp, nullptr, nullptr);
    default:
      return ctf_set_typed_errno(dict, ECTF_NOTREF);
  }
}

// Looks for a pointer to exactly this type first, then for one to the type it resolves to, so a
// typedef without a pointer of its own can yield the pointer to its base type. Each search uses
// the index of the dictionary that holds the type.
ctf_id_t ctf_pointer_to_type(ctf_dict *dict, ctf_id_t type) {
  ctf_rec_at r;
  if (!ctf_lookup_rec(dict, type, &r)) return CTF_ERR;
  auto pointer_in = [](const ctf_dict *holder, ctf_id_t t) -> ctf_id_t {
    // Undoes ctf_index_to_type: with a limit of 0x7fff, ID 0x8005 gives index 5. An index past the
    // table, or an entry of 0, means no pointer is recorded.
    uint64_t index = t & holder->ctf_parent_limit;
    if (index < holder->ctf_ptr_index_len && holder->ctf_ptr_index[index])
      return ctf_index_to_type(holder, holder->ctf_ptr_index[index]);
    return 0;
  };
  if (ctf_id_t p = pointer_in(r.holder, type)) return p;
  ctf_id_t resolved = ctf_resolve_type(dict, type);
  // Failures here all come out as ECTF_NOTYPE, replacing an error that resolution may have set,
  // such as the one for a cycle.
  if (resolved == CTF_ERR || !ctf_lookup_rec(dict, resolved, &r)) return ctf_set_typed_errno(dict, ECTF_NOTYPE);
  if (ctf_id_t p = pointer_in(r.holder, resolved)) return p;
  return ctf_set_typed_errno(dict, ECTF_NOTYPE);
}

// An int[3][4] whose arrays record no size, with 4-byte ints, multiplies mult to 3 and then 12,
// reaches size 4 and returns 48.
int64_t ctf_size_of_type(ctf_dict *dict, ctf_id_t type) {
  // Arrays without a size of their own multiply their counts down the
  // chain of element types.
  const ctf_id_t start = type;
  const uint64_t bound = ctf_walk_bound(dict);
  uint64_t mult = 1;
  for (uint64_t steps = 0;; ++steps) {
    ctf_id_t resolved = ctf_resolve_type(dict, type);
    if (resolved == CTF_ERR) return -1;
    ctf_rec_at r;
    if (!ctf_lookup_rec(dict, resolved, &r)) return -1;
    uint64_t size;
    switch (r.kind) {
      case CTF_K_POINTER:
        size = static_cast<uint64_t>(ctf_model_of_dict(dict)->pointer);
        break;
      case CTF_K_ENUM:
        size = static_cast<uint64_t>(ctf_model_of_dict(dict)->int_size);
        break;
      case CTF_K_FUNCTION:
        size = 0;
        break;
      case CTF_K_FORWARD:
        return ctf_set_errno(dict, ECTF_INCOMPLETE);
      case CTF_K_ARRAY: {
        size = ctf_size_of(r);
        // An array that records its own size ends the walk; the counts gathered from arrays around
        // it still apply through mult.
        if (size > 0) break;
        ctf_array_rec a;
        if (!ctf_array_data(dict, r, &a)) return -1;
        if (steps >= bound) {
          ctf_cycle(dict, start);
          return -1;
        }
        // The test for a zero count also avoids a division by zero. Such an array makes mult 0,
        // yet its element type is still followed, so an incomplete element fails even then.
        if (a.ctr_nelems && mult > UINT64_MAX / a.ctr_nelems) return ctf_set_errno(dict, ECTF_CORRUPT);
        mult *= a.ctr_nelems;
        type = a.ctr_contents;
        continue;
      }
      default:
        size = ctf_size_of(r);
        break;
    }
    // A size that does not fit the signed result is damaged input.
    if (size && mult > static_cast<uint64_t>(INT64_MAX) / size) return ctf_set_errno(dict, ECTF_CORRUPT);
    // The check above keeps the product within INT64_MAX, so a size can never be mistaken for the
    // -1 of a failure.
    return static_cast<int64_t>(size * mult);
  }
}

namespace {

int64_t ctf_align_at(ctf_dict *dict, ctf_id_t type, int depth, uint64_t *budget) {
  // The budget counts calls, not loop steps, and is shared by the whole recursion. Depth alone
  // would still let unions with several members each multiply the work at each level.
  if (depth > CTF_MAX_NESTING || ++*budget > CTF_STEP_BUDGET) return ctf_set_errno(dict, ECTF_CORRUPT);
  // Arrays and structs lead to one further type each: a loop, bounded like
  // resolution. Unions branch.
  const ctf_id_t start = type;
  const uint64_t bound = ctf_walk_bound(dict);
  for (uint64_t steps = 0;; ++steps) {
    if (steps >= bound) {
      ctf_cycle(dict, start);
      return -1;
    }
    ctf_id_t resolved = ctf_resolve_type(dict, type);
    if (resolved == CTF_ERR) return -1;
    ctf_rec_at r;
    if (!ctf_lookup_rec(dict, resolved, &r)) return -1;
    switch (r.kind) {
      case CTF_K_POINTER:
      case CTF_K_FUNCTION:
        return ctf_model_of_dict(dict)->pointer;
      case CTF_K_ENUM:
        return ctf_model_of_dict(dict)->int_size;
      case CTF_K_ARRAY: {
        ctf_array_rec a;
        if (!ctf_array_data(dict, r, &a)) return -1;
        type = a.ctr_contents;
        continue;
      }
      case CTF_K_STRUCT: {
        // A struct answers with the alignment of its first member alone, so one without members
        // has nothing to ask and gives 0.
        if (ctf_vlen_of(r) == 0) return 0;
        ctf_lmember m;
        if (ctf_member_record_at(r.holder, &r.tp, 0, &m) < 0) return ctf_pass_error(dict, r.holder);
        type = m.ctlm_type;
        continue;
      }
      case CTF_K_UNION: {
        // The widest member decides: members aligned to 1, 8 and 4 give 8. A union without members
        // gives 0, and one failing member fails the whole query.
        int64_t widest = 0;
        for (uint32_t i = 0, n = ctf_vlen_of(r); i < n; ++i) {
          ctf_lmember m;
          if (ctf_member_record_at(r.holder, &r.tp, i, &m) < 0) return ctf_pass_error(dict, r.holder);
          int64_t a = ctf_align_at(dict, m.ctlm_type, depth + 1, budget);
          if (a < 0) return -1;
          if (a > widest) widest = a;
        }
        return widest;
      }
      case CTF_K_FORWARD:
        return ctf_set_errno(dict, ECTF_INCOMPLETE);
      default: {
        // Other kinds, among them integers, floats and slices, use their size as alignment. A size
        // beyond INT64_MAX would turn negative in the cast and look like an error.
        uint64_t size = ctf_size_of(r);
        if (size > static_cast<uint64_t>(INT64_MAX)) return ctf_set_errno(dict, ECTF_CORRUPT);
        return static_cast<int64_t>(size);
      }
    }
  }
}

}  // namespace

int64_t ctf_align_of_type(ctf_dict *dict, ctf_id_t type) {
  uint64_t budget = 0;
  return ctf_align_at(dict, type, 0, &budget);
}

// Works on the type as given: a typedef of an array fails with ECTF_NOTARRAY, so callers resolve
// first, as ctf_compatible_at does.
int ctf_get_array_info(ctf_dict *dict, ctf_id_t type, ctf_array_rec *info) {
  ctf_rec_at r;
  if (!ctf_lookup_rec(dict, type, &r)) return -1;
  if (r.kind != CTF_K_ARRAY) return ctf_set_errno(dict, ECTF_NOTARRAY);
  return ctf_array_data(dict, r, info) ? 0 : -1;
}

namespace {

// The resolved function type's record, or false with the error.
bool ctf_function_rec(ctf_dict *dict, ctf_id_t type, ctf_rec_at *r) {
  ctf_id_t resolved = ctf_resolve_type(dict, type);
  if (resolved == CTF_ERR || !ctf_lookup_rec(dict, resolved, r)) return false;
  if (r->kind != CTF_K_FUNCTION) {
    ctf_set_errno(dict, ECTF_NOTFUNC);
    return false;
  }
  // Each argument is a 4-byte type ID. Success here is what allows the callers to read the list
  // without length checks.
  return ctf_entries_fit(dict, *r, 4);
}

}  // namespace

int ctf_get_function_info(ctf_dict *dict, ctf_id_t type, ctf_func_rec *info) {
  ctf_rec_at r;
  if (!ctf_function_rec(dict, type, &r)) return -1;
  info->ctc_return = r.tp.ctt_size;
  info->ctc_argc = ctf_vlen_of(r);
  info->ctc_flags = 0;
  // A last argument of ID 0 marks a variadic function and is not counted: stored arguments (int,
  // 0) give ctc_argc 1 plus the flag. Testing ctc_argc first keeps the - 1 from wrapping on an
  // empty list.
  if (info->ctc_argc && ctf_get_u32(r.tp.data + 4 * uint64_t{info->ctc_argc - 1}) == 0) {
    info->ctc_flags |= CTF_FUNC_VARIADIC;
    --info->ctc_argc;
  }
  return 0;
}

int ctf_get_function_args(ctf_dict *dict, ctf_id_t type, uint32_t count, ctf_id_t *args) {
  ctf_func_rec info;
  if (ctf_get_function_info(dict, type, &info) < 0) return -1;
  ctf_rec_at r;
  if (!ctf_function_rec(dict, type, &r)) return -1;
  // Stops at the smaller of the two counts. Entries of args beyond ctc_argc stay as they were, and
  // the variadic marker is not copied.
  for (uint32_t i = 0; i < count && i < info.ctc_argc; ++i) args[i] = ctf_get_u32(r.tp.data + 4 * uint64_t{i});
  return 0;
}

// Counts direct entries: an unnamed struct inside counts as one, although ctf_find_member searches
// its members as well.
int ctf_count_members(ctf_dict *dict, ctf_id_t type) {
  ctf_id_t resolved = ctf_resolve_type(dict, type);
  ctf_rec_at r;
  if (resolved == CTF_ERR || !ctf_lookup_rec(dict, resolved, &r)) return -1;
  if (r.kind != CTF_K_STRUCT && r.kind != CTF_K_UNION && r.kind != CTF_K_ENUM)
    return ctf_set_errno(dict, ECTF_NOTSUE);
  return static_cast<int>(ctf_vlen_of(r));
}

namespace {

// Searches in member order and enters an unnamed struct or union before going on to the next
// member, so the first match in that order wins.
int ctf_find_member_at(ctf_dict *dict, ctf_id_t type, const char *name, ctf_member_rec *out, int depth) {
  if (depth > CTF_MAX_NESTING) return ctf_set_errno(dict, ECTF_CORRUPT);
  ctf_id_t resolved = ctf_resolve_type(dict, type);
  ctf_rec_at r;
  if (resolved == CTF_ERR || !ctf_lookup_rec(dict, resolved, &r)) return -1;
  if (r.kind != CTF_K_STRUCT && r.kind != CTF_K_UNION) return ctf_set_errno(dict, ECTF_NOTSOU);
  for (uint32_t i = 0, n = ctf_vlen_of(r); i < n; ++i) {
    ctf_lmember m;
    if (ctf_member_record_at(r.holder, &r.tp, i, &m) < 0) return ctf_pass_error(dict, r.holder);
    const char *member = ctf_string_text(r.holder, m.ctlm_name);
    if (!member[0]) {
      int k = ctf_kind_of_type(dict, m.ctlm_type);
      if (k == CTF_K_STRUCT || k == CTF_K_UNION) {
        if (ctf_find_member_at(dict, m.ctlm_type, name, out, depth + 1) == 0) {
          // The nested call gives an offset within the unnamed member, and each level adds its own
          // on the way out: offset 32 inside a member at 64 becomes 96.
          out->ctm_offset += ctf_lmember_offset(&m);
          return 0;
        }
        // Only "not found" lets the search go on: any other failure (a
        // circle of unnamed members among them) ends it.
        if (ctf_last_error(dict) != ECTF_NOMEMBNAM) return -1;
      }
    }
    if (std::strcmp(member, name) == 0) {
      out->ctm_type = m.ctlm_type;
      out->ctm_offset = ctf_lmember_offset(&m);
      return 0;
    }
  }
  return ctf_set_errno(dict, ECTF_NOMEMBNAM);
}

// The enum a type resolves to through slices, with its entries checked.
bool ctf_enum_rec(ctf_dict *dict, ctf_id_t type, ctf_rec_at *r) {
  // The step through a slice lets an enum bit-field be queried like the enum itself.
  ctf_id_t resolved = ctf_resolve_through_slice(dict, type);
  if (resolved == CTF_ERR || !ctf_lookup_rec(dict, resolved, r)) return false;
  if (r->kind != CTF_K_ENUM) {
    ctf_set_errno(dict, ECTF_NOTENUM);
    return false;
  }
  return ctf_entries_fit(dict, *r, CTF_ENUM_SIZE);
}

}  // namespace

// The offset in out is relative to the type passed in, however deeply the member is nested. A
// failed search leaves out unwritten.
int ctf_find_member(ctf_dict *dict, ctf_id_t type, const char *name, ctf_member_rec *out) {
  return ctf_find_member_at(dict, type, name, out, 0);
}

const char *ctf_enumerator_name(ctf_dict *dict, ctf_id_t type, int value) {
  ctf_rec_at r;
  if (!ctf_enum_rec(dict, type, &r)) return nullptr;
  for (uint32_t i = 0, n = ctf_vlen_of(r); i < n; ++i) {
    const unsigned char *e = r.tp.data + uint64_t{i} * CTF_ENUM_SIZE;
    // Each entry is a name followed by a value. The signed cast makes a stored 0xffffffff match
    // -1. If several enumerators share a value, the first is returned.
    if (static_cast<int32_t>(ctf_get_u32(e + 4)) == value) return ctf_string_text(r.holder, ctf_get_u32(e));
  }
  ctf_set_errno(dict, ECTF_NOENUMNAM);
  return nullptr;
}

int ctf_enumerator_value(ctf_dict *dict, ctf_id_t type, const char *name, int *value) {
  ctf_rec_at r;
  if (!ctf_enum_rec(dict, type, &r)) return -1;
  for (uint32_t i = 0, n = ctf_vlen_of(r); i < n; ++i) {
    const unsigned char *e = r.tp.data + uint64_t{i} * CTF_ENUM_SIZE;
    if (std::strcmp(ctf_string_text(r.holder, ctf_get_u32(e)), name) == 0) {
      // A null value pointer is allowed, for callers that just want to know whether the name
      // exists.
      if (value) *value = static_cast<int32_t>(ctf_get_u32(e + 4));
      return 0;
    }
  }
  return ctf_set_errno(dict, ECTF_NOENUMNAM);
}

const char *ctf_type_raw_name(ctf_dict *dict, ctf_id_t type) {
  ctf_rec_at r;
  if (!ctf_lookup_rec(dict, type, &r)) return nullptr;
  // An unnamed type gives an empty string, so that null can mean failure.
  if (r.tp.ctt_name == 0) return "";
  const char *name = ctf_string_text_checked(r.holder, r.tp.ctt_name);
  if (!name) ctf_pass_error(dict, r.holder);
  return name;
}

// The copy comes from strdup, so the caller owns it and must release it with free.
char *ctf_type_raw_name_dup(ctf_dict *dict, ctf_id_t type) {
  const char *name = ctf_type_raw_name(dict, type);
  if (!name) return nullptr;
  char *copy = strdup(name);
  if (!copy) ctf_set_errno(dict, ENOMEM);
  return copy;
}

// Structs, unions and enums have separate name tables; the other kinds share one. This consults
// the tables of the given dictionary and not its parent's, and sets no error itself when it
// returns 0 for a missing table.
ctf_id_t ctf_lookup_raw_name(ctf_dict *dict, uint32_t kind, const char *name) {
  const ctf_dynhash *table;
  switch (kind) {
    case CTF_K_STRUCT:
      table = dict->ctf_struct_names;
      break;
    case CTF_K_UNION:
      table = dict->ctf_union_names;
      break;
    case CTF_K_ENUM:
      table = dict->ctf_enum_names;
      break;
    default:
      table = dict->ctf_type_names;
      break;
  }
  return table ? ctf_dynhash_get_type(table, name) : 0;
}

int ctf_compare_types(ctf_dict *dict_a, ctf_id_t type_a, ctf_dict *dict_b, ctf_id_t type_b) {
  const int by_number = type_a < type_b ? -1 : type_a > type_b ? 1 : 0;
  if (dict_a == dict_b) return by_number;
  // Moving both sides to the parent makes one parent type compare equal when it is seen through
  // two different children.
  if (ctf_type_isparent(dict_a, type_a) && dict_a->ctf_parent_ref) dict_a = dict_a->ctf_parent_ref;
  if (ctf_type_isparent(dict_b, type_b) && dict_b->ctf_parent_ref) dict_b = dict_b->ctf_parent_ref;
  // std::less gives a total order for unrelated pointers, which the built-in < does not promise.
  // The order follows addresses, so it can differ from run to run.
  std::less<const ctf_dict *> before;
  if (before(dict_a, dict_b)) return -1;
  if (before(dict_b, dict_a)) return 1;
  return by_number;
}

namespace {

// Returns 1 for compatible and 0 otherwise. A failure also gives 0, so the result alone does not
// tell damaged input from a mismatch.
int ctf_compatible_at(ctf_dict *da, ctf_id_t ta, ctf_dict *db, ctf_id_t tb, int depth, uint64_t *budget) {
  // Pointers and element types are followed in a loop; only an array's
  // index type is compared by a nested call.
  const uint64_t bound = ctf_walk_bound(da) + ctf_walk_bound(db);
  for (uint64_t steps = 0;; ++steps) {
    if (depth > CTF_MAX_NESTING || steps >= bound || ++*budget > CTF_STEP_BUDGET) {
      ctf_set_errno(da, ECTF_CORRUPT);
      return 0;
    }
    if (ctf_compare_types(da, ta, db, tb) == 0) return 1;
    const ctf_id_t ra = ctf_resolve_type(da, ta), rb = ctf_resolve_type(db, tb);
    const int ka = ctf_kind_of_type(da, ra), kb = ctf_kind_of_type(db, rb);
    ctf_rec_at a, b;
    const bool have_a = ctf_lookup_rec(da, ra, &a), have_b = ctf_lookup_rec(db, rb, &b);
    // The names are read after both lookups are known to have worked, since a failed lookup leaves
    // its record unusable.
    const bool same_name = have_a && have_b &&
                           std::strcmp(ctf_string_text(a.holder, a.tp.ctt_name), ctf_string_text(b.holder, b.tp.ctt_name)) == 0;
    // Different kinds are compatible in one case, an enum with an integer, in either order and
    // without comparing widths.
    if (ka != kb)
      return (ka == static_cast<int>(CTF_K_ENUM) && kb == static_cast<int>(CTF_K_INTEGER)) ||
             (ka == static_cast<int>(CTF_K_INTEGER) && kb == static_cast<int>(CTF_K_ENUM));
    switch (ka) {
      case CTF_K_INTEGER:
      case CTF_K_FLOAT: {
        ctf_encoding_rec ea, eb;
        return ctf_get_encoding(da, ra, &ea) == 0 && ctf_get_encoding(db, rb, &eb) == 0 &&
               ea.cte_format == eb.cte_format && ea.cte_offset == eb.cte_offset && ea.cte_bits == eb.cte_bits;
      }
      case CTF_K_POINTER:
        // The next pass resolves both targets, so their qualifiers do not count: a pointer to
        // const char matches a pointer to char.
        ta = ctf_type_referenced(da, ra);
        tb = ctf_type_referenced(db, rb);
        continue;
      case CTF_K_ARRAY: {
        ctf_array_rec aa, ab;
        if (ctf_get_array_info(da, ra, &aa) < 0 || ctf_get_array_info(db, rb, &ab) < 0) return 0;
        if (aa.ctr_nelems != ab.ctr_nelems) return 0;
        if (!ctf_compatible_at(da, aa.ctr_index, db, ab.ctr_index, depth + 1, budget)) return 0;
        ta = aa.ctr_contents;
        tb = ab.ctr_contents;
        continue;
      }
      case CTF_K_STRUCT:
      case CTF_K_UNION:
        // Members are not compared: the same name and the same total size are enough.
        return same_name && ctf_size_of_type(da, ra) == ctf_size_of_type(db, rb);
      case CTF_K_ENUM: {
        ctf_encoding_rec ea, eb;
        // Two plain enums get identical encodings from ctf_get_encoding, so a difference arises
        // when a slice is involved: resolution stops at the slice while its kind reads as enum.
        const bool ok_a = ctf_get_encoding(da, ra, &ea) == 0, ok_b = ctf_get_encoding(db, rb, &eb) == 0;
        if (ok_a != ok_b) return 0;
        if (ok_a && (ea.cte_format != eb.cte_format || ea.cte_offset != eb.cte_offset || ea.cte_bits != eb.cte_bits))
          return 0;
        return same_name;
      }
      case CTF_K_FORWARD:
        return same_name;
      // Remaining kinds, functions among them, match just when the identity test at the top of the
      // loop has already accepted them.
      default:
        return 0;
    }
  }
}

}  // namespace

// One budget covers the whole comparison, nested index types included. When a limit is exceeded,
// the error is set on dict_a.
int ctf_types_compatible(ctf_dict *dict_a, ctf_id_t type_a, ctf_dict *dict_b, ctf_id_t type_b) {
  uint64_t budget = 0;
  return ctf_compatible_at(dict_a, type_a, dict_b, type_b, 0, &budget);
}

// Copying a type, and everything it refers to, from one dictionary into a
// writable one: earlier copies are reused through the destination's type
// mappings, same-named root-visible types are merged when they agree,
// forwards are completed, and disagreements are conflicts (1041) with
// warnings that say where.
//
// Traps: a struct can refer to itself; the source types whose copy is under
// way are kept in a set on the source, and meeting one again returns its
// (already recorded) destination type. A function keeps its arguments and
// its variadic flag. A member whose type cannot be represented becomes a
// member of an unknown type of the same name, so the member list stays
// whole.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctf/ctf.h"

namespace {

// How deep a copy may follow references before it gives up with 1007,
// so that damaged input cannot exhaust the stack.
constexpr int CTF_MAX_COPY_DEPTH = 4 * CTF_MAX_NESTING;

// Packs an integer into a pointer-sized key or value for the in-progress set. The result stands
// for a number and must not be dereferenced.
void *ctf_key(uint64_t v) { return reinterpret_cast<void *>(static_cast<uintptr_t>(v)); }

// Callers look for the error on the destination, while a failed read leaves it on the source, so
// the code is carried across here.
ctf_id_t ctf_copy_fail_from(ctf_dict *dst, ctf_dict *src) { return ctf_set_typed_errno(dst, ctf_last_error(src)); }

// The three kinds a forward can stand for. They are also the kinds whose member count is checked
// before an earlier copy is reused.
bool ctf_is_sue(int kind) {
  return kind == static_cast<int>(CTF_K_STRUCT) || kind == static_cast<int>(CTF_K_UNION) ||
         kind == static_cast<int>(CTF_K_ENUM);
}

// The lookup may move the holder to another dictionary, so the info word is decoded with the
// holder's own operations. A type that cannot be found counts as not root-visible.
bool ctf_type_root(ctf_dict *dict, ctf_id_t type) {
  ctf_dict *holder = dict;
  ctf_type_rec tp;
  if (ctf_find_type_record(&holder, type, &tp) < 0) return false;
  return holder->ctf_vops->isroot(tp.ctt_info);
}

// Declared early because this function and ctf_copy_sou call each other: a struct copies its
// members' types, and those may be structs again.
ctf_id_t ctf_copy_type_step(ctf_dict *dst, ctf_dict *src, ctf_id_t type, ctf_dict *tracking, int depth);

// The enumerators of A that B lacks or values differently: a message each,
// false when any.
bool ctf_enums_agree(ctf_dict *dst, ctf_dict *a, ctf_id_t ta, ctf_dict *b, ctf_id_t tb) {
  ctf_iter_scope walk;
  int value;
  bool ok = true;
  while (const char *name = ctf_next_enumerator(a, ta, &walk.it, &value)) {
    int other;
    if (ctf_enumerator_value(b, tb, name, &other) < 0) {
      ctf_queue_diagnostic(dst, 0, 0, "conflict due to enum %s iteration error", name);
      ok = false;
    } else if (other != value) {
      ctf_queue_diagnostic(dst, 1, ECTF_CONFLICT, "conflict due to enum value change: %i versus %i", value, other);
      ok = false;
    }
    // The walk ends at the first disagreement, so one call queues at most one message.
    if (!ok) break;
  }
  return ok;
}

// Works in one of two ways. If the destination already has a complete type of this name, nothing
// is added: size and members are compared and that type is returned or a conflict raised. If there
// is none, or only a forward, a new type is made and its members copied one by one.
ctf_id_t ctf_copy_sou(ctf_dict *dst, ctf_dict *src, ctf_id_t type, ctf_dict *tracking, const char *name,
                      uint32_t kind, uint32_t root, ctf_id_t existing, int depth) {
  const int64_t size = ctf_size_of_type(src, type);
  if (size < 0) return ctf_copy_fail_from(dst, src);
  if (existing && ctf_type_kind_raw(dst, existing) != static_cast<int>(CTF_K_FORWARD)) {
    const int64_t dsize = ctf_size_of_type(dst, existing);
    if (dsize != size) {
      ctf_queue_diagnostic(dst, 1, ECTF_CONFLICT, "conflict for type %s against ID %lx: union size differs, old %li, new %li",
                           name, static_cast<unsigned long>(existing), static_cast<long>(size),
                           static_cast<long>(dsize));
      return ctf_set_typed_errno(dst, ECTF_CONFLICT);
    }
    ctf_iter_scope walk;
    const char *mname;
    ctf_id_t mtype;
    int64_t off;
    bool ok = true;
    while ((off = ctf_next_member(src, type, &walk.it, &mname, &mtype, 0)) >= 0) {
      // The check below finds members by name, so unnamed ones cannot be looked up and are passed
      // over.
      if (!mname || !mname[0]) continue;
      ctf_member_rec m;
      // Names and offsets are compared, not member types. If the source has b at offset 32 and the
      // existing type has it at 64, the types conflict even when their sizes are equal.
      if (ctf_find_member(dst, existing, mname, &m) < 0) {
        ctf_queue_diagnostic(dst, 0, 0, "conflict due to struct member %s iteration error", mname);
        ok = false;
      } else if (m.ctm_offset != static_cast<uint64_t>(off)) {
        ctf_queue_diagnostic(dst, 1, ECTF_CONFLICT, "conflict due to struct member %s offset change: %lx versus %lx",
                             mname, static_cast<unsigned long>(m.ctm_offset), static_cast<unsigned long>(off));
        ok = false;
      }
      if (!ok) break;
    }
    // A walk that failed has not shown the members to agree.
    if (ok && ctf_last_error(src) != ECTF_NEXT_END) return ctf_copy_fail_from(dst, src);
    if (!ok) {
      ctf_queue_diagnostic(dst, 1, ECTF_CONFLICT, "conflict for type %s against ID %lx: members differ, see above",
                           name, static_cast<unsigned long>(existing));
      return ctf_set_typed_errno(dst, ECTF_CONFLICT);
    }
    return existing;
  }
  const ctf_id_t made = kind == CTF_K_STRUCT ? ctf_add_struct_with_size(dst, root, name, static_cast<uint64_t>(size))
                                             : ctf_add_union_with_size(dst, root, name, static_cast<uint64_t>(size));
  if (made == CTF_ERR) return CTF_ERR;
  // Must come before the members are copied. With struct node { struct node *next; }, copying the
  // pointer leads back to node; the mapping recorded here lets that inner step return the new
  // type. Without it the inner step would find node marked but unmapped and fail with
  // ECTF_CORRUPT.
  ctf_record_type_mapping(src, type, dst, made);
  ctf_iter_scope walk;
  const char *mname;
  ctf_id_t mtype;
  int64_t off;
  while ((off = ctf_next_member(src, type, &walk.it, &mname, &mtype, 0)) >= 0) {
    ctf_dict *where = dst;
    ctf_id_t dtype = ctf_mapped_type(src, mtype, &where);
    if (!dtype) dtype = ctf_copy_type_step(dst, src, mtype, tracking, depth + 1);
    if (dtype == CTF_ERR && ctf_last_error(dst) == ECTF_NONREPRESENTABLE) {
      // Not representable here either: an unknown type of its name keeps
      // the member in place.
      const char *tname = ctf_type_raw_name(src, mtype);
      dtype = ctf_add_unknown(dst, ctf_type_root(src, mtype) ? 1 : 0, tname);
    }
    if (dtype == CTF_ERR || ctf_add_member_offset(dst, made, mname, dtype, static_cast<uint64_t>(off)) < 0)
      return CTF_ERR;
  }
  // The member walk gives a negative offset both at its end and on failure; only the source's
  // error code tells them apart.
  if (ctf_last_error(src) != ECTF_NEXT_END) return ctf_copy_fail_from(dst, src);
  return made;
}

ctf_id_t ctf_copy_enum(ctf_dict *dst, ctf_dict *src, ctf_id_t type, const char *name, uint32_t root,
                       ctf_id_t existing) {
  if (existing && ctf_type_kind_raw(dst, existing) != static_cast<int>(CTF_K_FORWARD)) {
    // Compared both ways, because one walk sees only what the other side lacks. With source {A=0,
    // B=1} and existing {A=0, B=1, C=2}, the first walk finds nothing wrong and the second reports
    // C.
    if (!ctf_enums_agree(dst, src, type, dst, existing) || !ctf_enums_agree(dst, dst, existing, src, type)) {
      ctf_queue_diagnostic(dst, 1, ECTF_CONFLICT, "conflict for enum %s against ID %lx: members differ, see above",
                           name, static_cast<unsigned long>(existing));
      return ctf_set_typed_errno(dst, ECTF_CONFLICT);
    }
    return existing;
  }
  // Taken before the enum is added, so that a failure part way through removes the enum together
  // with the enumerators it already has.
  ctf_snapshot_id snap = ctf_take_snapshot(dst);
  ctf_id_t made = ctf_add_enum_type(dst, root, name);
  if (made == CTF_ERR) return CTF_ERR;
  ctf_iter_scope walk;
  int value;
  while (const char *ename = ctf_next_enumerator(src, type, &walk.it, &value)) {
    if (ctf_add_enum_member(dst, made, ename, value) < 0) {
      // Read before the roll back and set again after it, so the caller gets the enumerator's
      // error whatever the roll back does to it.
      const int err = ctf_last_error(dst);
      ctf_roll_back(dst, snap);
      return ctf_set_typed_errno(dst, err);
    }
  }
  if (ctf_last_error(src) != ECTF_NEXT_END) {
    ctf_roll_back(dst, snap);
    return ctf_copy_fail_from(dst, src);
  }
  return made;
}

// Tries the cheapest answer first: a recorded mapping, then a type of the same name in the
// destination, and only then a new type. Referenced types are copied before the type that needs
// them, except that a struct or union is created before its members. Every successful return for a
// nonzero type leaves a mapping behind.
ctf_id_t ctf_copy_type_step(ctf_dict *dst, ctf_dict *src, ctf_id_t type, ctf_dict *tracking, int depth) {
  // Type 0 has no record to copy and stands for itself in both dictionaries, so a pointer to 0
  // stays a pointer to 0.
  if (type == 0) return 0;
  ctf_dict *holder = src;
  ctf_type_rec tp;
  if (ctf_find_type_record(&holder, type, &tp) < 0) return ctf_copy_fail_from(dst, src);
  // Only this error stops the copy here; other resolve failures are left to the steps below.
  // ctf_copy_sou watches for this code to put an unknown type in the member's place.
  if (ctf_resolve_type(src, type) == CTF_ERR && ctf_last_error(src) == ECTF_NONREPRESENTABLE)
    return ctf_set_typed_errno(dst, ECTF_NONREPRESENTABLE);

  const char *raw = ctf_type_raw_name(src, type);
  // The name is still needed after nested copies and additions, so it is held in a string of its
  // own. A null name becomes empty, which counts as unnamed below.
  const std::string name_copy = raw ? raw : "";
  const char *name = name_copy.c_str();
  const uint32_t kind = holder->ctf_vops->kind(tp.ctt_info);
  const uint32_t root = holder->ctf_vops->isroot(tp.ctt_info);
  const uint32_t vlen = holder->ctf_vops->vlen(tp.ctt_info);

  {
    ctf_dict *where = dst;
    if (ctf_id_t mapped = ctf_mapped_type(src, type, &where)) {
      // A type under way may have only some of its members, so its mapping is returned before the
      // member count is looked at.
      if (ctf_dynhash_get_entry(tracking->ctf_copy_in_progress, ctf_key(type), nullptr, nullptr)) return mapped;
      if (ctf_type_kind_raw(where, mapped) == static_cast<int>(kind)) {
        if (!ctf_is_sue(static_cast<int>(kind))) return mapped;
        // A source struct with three members is not satisfied by a mapped type that has two; the
        // copy then goes on to the lookup by name.
        if (ctf_count_members(where, mapped) == static_cast<int>(vlen)) return mapped;
      }
    }
  }

  // A forward keeps the kind it stands for in ctt_size, so a forward to a struct is looked up
  // among the structs.
  const uint32_t lookup_kind = kind == CTF_K_FORWARD ? tp.ctt_size : kind;
  ctf_id_t existing = 0;
  int existing_kind = -1;
  // Hidden and unnamed types are never merged by name; without a usable mapping they get a new
  // copy.
  if (root && name[0]) {
    existing = ctf_lookup_raw_name(dst, lookup_kind, name);
    if (existing) existing_kind = ctf_type_kind_raw(dst, existing);
  }
  if (existing && existing_kind != static_cast<int>(kind)) {
    // The destination already has the full definition, so the source's forward simply maps to it.
    if (kind == CTF_K_FORWARD && ctf_is_sue(existing_kind)) {
      ctf_record_type_mapping(src, type, dst, existing);
      return existing;
    }
    // The reverse case passes: a full source definition meeting a forward goes on to be created
    // below. Other differences of kind, such as a typedef against an integer, are conflicts.
    if (!(existing_kind == static_cast<int>(CTF_K_FORWARD) && ctf_is_sue(static_cast<int>(kind)))) {
      ctf_queue_diagnostic(dst, 1, ECTF_CONFLICT, "ctf_add_type: conflict for type %s: kinds differ, new: %i; old (ID %lx): %i",
                           name, static_cast<int>(kind), static_cast<unsigned long>(existing), existing_kind);
      return ctf_set_typed_errno(dst, ECTF_CONFLICT);
    }
  }

  ctf_encoding_rec enc{};
  if (kind == CTF_K_INTEGER || kind == CTF_K_FLOAT || kind == CTF_K_SLICE) {
    if (ctf_get_encoding(src, type, &enc) < 0) return ctf_copy_fail_from(dst, src);
    if (existing) {
      ctf_encoding_rec have;
      if (ctf_get_encoding(dst, existing, &have) < 0) return CTF_ERR;
      const bool equal = have.cte_format == enc.cte_format && have.cte_offset == enc.cte_offset &&
                         have.cte_bits == enc.cte_bits;
      // A root-visible type with another encoding is a conflict, for example 32 bits against 64.
      // If the existing type is hidden, a different encoding just leads to a new type. Slices are
      // not reused here, since an equal encoding says nothing about the base type.
      if (ctf_type_root(dst, existing)) {
        if (!equal) return ctf_set_typed_errno(dst, ECTF_CONFLICT);
        if (kind != CTF_K_SLICE) {
          ctf_record_type_mapping(src, type, dst, existing);
          return existing;
        }
      } else if (equal && kind != CTF_K_SLICE) {
        ctf_record_type_mapping(src, type, dst, existing);
        return existing;
      }
    }
  }

  if (!tracking->ctf_copy_in_progress) return ctf_set_typed_errno(dst, ENOMEM);
  // Met again before its copy is recorded: a cycle that no struct or union
  // breaks, which only damaged input has.
  if (ctf_dynhash_get_entry(tracking->ctf_copy_in_progress, ctf_key(type), nullptr, nullptr) ||
      depth > CTF_MAX_COPY_DEPTH) {
    ctf_queue_diagnostic(dst, 0, ECTF_CORRUPT, "ctf_add_type: type %lx refers to itself",
                         static_cast<unsigned long>(type));
    return ctf_set_typed_errno(dst, ECTF_CORRUPT);
  }
  // The mark stays until ctf_add_type clears the set, not just until this type is finished. A type
  // used twice in one copy is therefore answered by its mapping the second time.
  if (ctf_dynhash_put(tracking->ctf_copy_in_progress, ctf_key(type), ctf_key(1)) < 0)
    return ctf_set_typed_errno(dst, ENOMEM);

  ctf_id_t result = CTF_ERR;
  switch (kind) {
    case CTF_K_INTEGER:
      result = ctf_add_int_type(dst, root, name, &enc);
      break;
    case CTF_K_FLOAT:
      result = ctf_add_float_type(dst, root, name, &enc);
      break;
    case CTF_K_SLICE: {
      ctf_id_t base = ctf_copy_type_step(dst, src, ctf_get_u32(tp.data), tracking, depth + 1);
      if (base == CTF_ERR) return CTF_ERR;
      result = ctf_add_slice_type(dst, root, base, &enc);
      break;
    }
    case CTF_K_POINTER:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT: {
      // For these kinds ctt_size holds the id of the referenced type, not a size.
      ctf_id_t ref = ctf_copy_type_step(dst, src, tp.ctt_size, tracking, depth + 1);
      if (ref == CTF_ERR) return CTF_ERR;
      result = kind == CTF_K_POINTER    ? ctf_add_pointer_type(dst, root, ref)
               : kind == CTF_K_VOLATILE ? ctf_add_volatile_type(dst, root, ref)
               : kind == CTF_K_CONST    ? ctf_add_const_type(dst, root, ref)
                                        : ctf_add_restrict_type(dst, root, ref);
      break;
    }
    case CTF_K_ARRAY: {
      ctf_array_rec ar;
      if (ctf_get_array_info(src, type, &ar) < 0) return ctf_copy_fail_from(dst, src);
      // Contents and index are replaced by their destination ids first, so the comparison with an
      // existing array is between ids of the same dictionary.
      ar.ctr_contents = ctf_copy_type_step(dst, src, ar.ctr_contents, tracking, depth + 1);
      if (ar.ctr_contents == CTF_ERR) return CTF_ERR;
      ar.ctr_index = ctf_copy_type_step(dst, src, ar.ctr_index, tracking, depth + 1);
      if (ar.ctr_index == CTF_ERR) return CTF_ERR;
      if (existing) {
        ctf_array_rec have;
        if (ctf_get_array_info(dst, existing, &have) < 0) return CTF_ERR;
        if (have.ctr_contents != ar.ctr_contents || have.ctr_index != ar.ctr_index || have.ctr_nelems != ar.ctr_nelems) {
          ctf_queue_diagnostic(dst, 1, ECTF_CONFLICT,
                               "conflict for type %s against ID %lx: array info differs, old %lx/%lx/%x; new: "
                               "%lx/%lx/%x",
                               name, static_cast<unsigned long>(existing), static_cast<unsigned long>(ar.ctr_contents),
                               static_cast<unsigned long>(ar.ctr_index), ar.ctr_nelems,
                               static_cast<unsigned long>(have.ctr_contents),
                               static_cast<unsigned long>(have.ctr_index), have.ctr_nelems);
          return ctf_set_typed_errno(dst, ECTF_CONFLICT);
        }
        result = existing;
      } else {
        result = ctf_add_array(dst, root, &ar);
      }
      break;
    }
    case CTF_K_FUNCTION: {
      ctf_func_rec fr;
      if (ctf_get_function_info(src, type, &fr) < 0) return ctf_copy_fail_from(dst, src);
      std::vector<ctf_id_t> args(fr.ctc_argc);
      if (fr.ctc_argc && ctf_get_function_args(src, type, fr.ctc_argc, args.data()) < 0)
        return ctf_copy_fail_from(dst, src);
      fr.ctc_return = ctf_copy_type_step(dst, src, fr.ctc_return, tracking, depth + 1);
      if (fr.ctc_return == CTF_ERR) return CTF_ERR;
      for (ctf_id_t &a : args) {
        // Each source id is overwritten by its destination id in place. The argument count and
        // flags in fr are untouched, which is how a variadic function stays variadic.
        a = ctf_copy_type_step(dst, src, a, tracking, depth + 1);
        if (a == CTF_ERR) return CTF_ERR;
      }
      result = ctf_add_function_type(dst, root, &fr, args.data());
      break;
    }
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      result = ctf_copy_sou(dst, src, type, tracking, name, kind, root, existing, depth);
      break;
    case CTF_K_ENUM:
      result = ctf_copy_enum(dst, src, type, name, root, existing);
      break;
    case CTF_K_FORWARD:
      // An existing type can only be a forward here, because complete definitions were returned
      // earlier.
      result = existing ? existing : ctf_add_forward_decl(dst, root, name, tp.ctt_size);
      break;
    case CTF_K_TYPEDEF: {
      // Copied even when a typedef of this name exists, so a conflict in the target fails the copy
      // before the existing typedef is reused.
      ctf_id_t ref = ctf_copy_type_step(dst, src, tp.ctt_size, tracking, depth + 1);
      if (ref == CTF_ERR) return CTF_ERR;
      result = existing ? existing : ctf_add_typedef_type(dst, root, name, ref);
      break;
    }
    default:
      return ctf_set_typed_errno(dst, ECTF_CORRUPT);
  }
  // For a newly made struct or union this repeats the mapping recorded before its members; for one
  // merged with an existing type it is the first.
  if (result != CTF_ERR) ctf_record_type_mapping(src, type, dst, result);
  return result;
}

}  // namespace

// The set of types under way belongs to the source and is created on first use, then kept for
// later calls. Two copies from the same source must not overlap, as they would share the marks.
ctf_id_t ctf_add_type(ctf_dict *dst, ctf_dict *src, ctf_id_t src_type) {
  if (!src->ctf_copy_in_progress) {
    src->ctf_copy_in_progress = ctf_dynhash_new(ctf_hash_key_int, ctf_equal_key_int, nullptr, nullptr);
    if (!src->ctf_copy_in_progress) return ctf_set_typed_errno(dst, ENOMEM);
  }
  ctf_id_t result = ctf_copy_type_step(dst, src, src_type, src, 0);
  // Done on success and failure alike, since the nested steps return early without removing their
  // marks. A leftover mark would make a later copy of an unmapped type look like a cycle.
  ctf_dynhash_clear(src->ctf_copy_in_progress);
  return result;
}

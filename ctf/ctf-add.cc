// Adding types, members, enumerators, variables and symbols to a
// dictionary at run time.
//
// Each type operation checks its arguments first, then obtains a number and
// a dynamic record (`ctf_new_dyntype`) and fills the record's info word,
// size or referenced type, and kind data in the version-4 layout, except
// that struct and union members always take the 16-byte long form. A member
// or enumerator table doubles as it fills; the string references of the
// names in it are movable and follow it when it moves.
//
// Traps: static types (read from CTF data) are read-only; a function whose
// argument types are bad is refused before anything is added; a member
// placed after an enum member advances by the enum's size, since an enum's
// encoding reports no bits.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"

namespace {

// A null name and an empty one both count as unnamed.
bool ctf_named(const char *name) { return name && name[0]; }

// The type exists (or is 0 where 0 is allowed); else the lookup's error
// stays on DICT.
bool ctf_type_exists(ctf_dict *dict, ctf_id_t type) {
  // The lookup takes the dictionary by address, so it gets a local copy and the caller's pointer
  // stays as it was.
  ctf_dict *holder = dict;
  ctf_type_rec tp;
  return ctf_find_type_record(&holder, type, &tp) == 0;
}

// Tells a type read from CTF data from one added at run time, by its index. False also when no
// dictionary holds the type, so callers still have to check the dynamic record they fetch next.
bool ctf_type_is_static(const ctf_dict *dict, ctf_id_t type) {
  const ctf_dict *holder = ctf_dict_of_type(dict, type);
  if (!holder) return false;
  // The mask strips the bits that set child ids apart from parent ids. Indices 1 to
  // ctf_static_types belong to the read-only types, and index 0 is no type.
  const uint64_t index = type & holder->ctf_parent_limit;
  return index != 0 && index <= holder->ctf_static_types;
}

// Packs the kind from bit 26 up, the root flag in bit 25 and the entry count in the bits below.
// Kind 6, root 1 and 2 entries give 0x1a000002. Nothing is masked, so a root above 1 or a count of
// more than 25 bits would spill into the neighbouring field.
uint32_t ctf_info(uint32_t kind, uint32_t root, uint32_t vlen) { return kind << 26 | root << 25 | vlen; }

// Bytes of an encoded type of BITS bits: the power of two that holds them.
uint32_t ctf_encoded_size(uint32_t bits) {
  // Without this case the doubling below would give a type of no bits one byte.
  if (bits == 0) return 0;
  // 17 bits need 3 bytes and size goes 1, 2, 4; 33 bits need 5 bytes and end at 8.
  uint32_t bytes = (bits + 7) / 8, size = 1;
  while (size < bytes) size <<= 1;
  return size;
}

// Stores the size in the long form even when it is small: the sentinel goes in ctt_size and the
// two halves beside it. A size of 0x100000010 becomes high 1 and low 0x10. ctf_dyntype_size joins
// them again.
void ctf_set_size(ctf_dyntype *dtd, uint64_t size) {
  dtd->ctt_size = CTF_LSIZE_SENT;
  dtd->ctt_lsizehi = static_cast<uint32_t>(size >> 32);
  dtd->ctt_lsizelo = static_cast<uint32_t>(size);
}

// The sentinel decides which fields count: with it the two halves hold the size, otherwise
// ctt_size is the size itself.
uint64_t ctf_dyntype_size(const ctf_dyntype *dtd) {
  if (dtd->ctt_size == CTF_LSIZE_SENT) return uint64_t{dtd->ctt_lsizehi} << 32 | dtd->ctt_lsizelo;
  return dtd->ctt_size;
}

// Shared by integers and floats. The kind data is a single word with the format in the top byte,
// the bit offset in the next and the width in the low 16 bits: format 1, offset 0 and 32 bits give
// 0x01000020, with a type size of 4.
ctf_id_t ctf_add_encoded(ctf_dict *dict, uint32_t root, const char *name, const ctf_encoding_rec *enc,
                         uint32_t kind) {
  if (!enc) return ctf_set_typed_errno(dict, EINVAL);
  if (!ctf_named(name)) return ctf_set_typed_errno(dict, ECTF_NONAME);
  ctf_dyntype *dtd;
  ctf_id_t type = ctf_new_dyntype(dict, root, name, kind, 4, &dtd);
  if (type == CTF_ERR) return CTF_ERR;
  dtd->ctt_info = ctf_info(kind, root, 0);
  dtd->ctt_size = ctf_encoded_size(enc->cte_bits);
  ctf_put_u32(dtd->dtd_vlen, enc->cte_format << 24 | (enc->cte_offset & 0xff) << 16 | (enc->cte_bits & 0xffff));
  return type;
}

// Shared by pointers and the three qualifiers, which carry no name and no kind data: the
// referenced type goes where other kinds keep their size. A ref of 0 is accepted without a lookup.
ctf_id_t ctf_add_reftype(ctf_dict *dict, uint32_t root, ctf_id_t ref, uint32_t kind) {
  // The id has to fit the 32-bit field it is stored in, and the all-ones value is kept out as
  // well.
  if (ref > 0xfffffffe) return ctf_set_typed_errno(dict, EINVAL);
  if (ref != 0 && !ctf_type_exists(dict, ref)) return CTF_ERR;
  ctf_dyntype *dtd;
  ctf_id_t type = ctf_new_dyntype(dict, root, nullptr, kind, 0, &dtd);
  if (type == CTF_ERR) return CTF_ERR;
  dtd->ctt_info = ctf_info(kind, root, 0);
  dtd->ctt_size = static_cast<uint32_t>(ref);
  // Notes the new pointer under the type it points to, so that the pointer can be found from that
  // type. A later pointer to the same type replaces the earlier entry.
  if (kind == CTF_K_POINTER) {
    const bool child = dict->ctf_flags & LCTF_CHILD;
    // Parent and child types can have the same index once the mask is applied. A child's pointer
    // to parent type 5 would otherwise land in the slot of the child's own type 5, so only a
    // reference within this dictionary is noted.
    const bool same_side = child ? ctf_type_is_child_id(dict, ref) : ctf_type_isparent(dict, ref);
    const uint64_t index = ref & dict->ctf_parent_limit;
    // The slot must be that of a known type and lie within the allocated array.
    if (same_side && index < dict->ctf_typemax && index < dict->ctf_ptr_index_len)
      dict->ctf_ptr_index[index] = static_cast<uint32_t>(type & dict->ctf_parent_limit);
  }
  return type;
}

// The dynamic record to complete for a struct, union or enum named NAME:
// a forward of that name is promoted (its number stays), else a new record
// is made. Null with the error set.
ctf_dyntype *ctf_sue_record(ctf_dict *dict, uint32_t root, const char *name, uint32_t kind, uint64_t vlen,
                            ctf_id_t *type) {
  ctf_dyntype *dtd = nullptr;
  if (ctf_named(name)) {
    ctf_id_t existing = ctf_lookup_raw_name(dict, kind, name);
    if (existing) {
      // A type read from CTF data cannot be completed or redefined in place, so a static type of
      // this name ends the call, forward or not.
      if (ctf_type_is_static(dict, existing)) {
        ctf_set_errno(dict, ECTF_RDONLY);
        return nullptr;
      }
      if (ctf_kind_of_type(dict, existing) == static_cast<int>(CTF_K_FORWARD)) {
        dtd = ctf_dyntype_of(dict, existing);
        *type = existing;
      }
    }
  }
  // Reached with no name, with a free name, and also when the name belongs to a dynamic type that
  // is not a forward; that last case is left to ctf_new_dyntype to judge.
  if (!dtd) {
    *type = ctf_new_dyntype(dict, root, name, kind, vlen, &dtd);
    if (*type == CTF_ERR) return nullptr;
  }
  // ctf_add_forward_decl asks for no kind data, so a promoted forward may arrive here without a
  // table.
  if (!dtd->dtd_vlen) {
    dtd->dtd_vlen = static_cast<unsigned char *>(std::calloc(1, vlen));
    // The info word has not been touched yet, so after this failure a forward is still a forward.
    if (!dtd->dtd_vlen) {
      ctf_set_errno(dict, ENOMEM);
      return nullptr;
    }
    dtd->dtd_vlen_alloc = vlen;
  }
  // A promoted record still says forward at this point. The caller completes the promotion by
  // writing the info word and the size.
  return dtd;
}

// The first table has 256 bytes, and members take 16 each. Since ctf_grow_vlen wants more room
// than the entries need, 15 members fit and the 16th doubles the table to 512.
ctf_id_t ctf_add_sou(ctf_dict *dict, uint32_t root, const char *name, uint64_t size, uint32_t kind) {
  // Checked before the name is looked up, so a bad root flag cannot leave a forward half promoted.
  if (root > 1) return ctf_set_typed_errno(dict, EINVAL);
  ctf_id_t type;
  ctf_dyntype *dtd = ctf_sue_record(dict, root, name, kind, 256, &type);
  if (!dtd) return CTF_ERR;
  // In a promoted forward ctt_size held the kind it stood for; this replaces it. The size given
  // here is a starting value that adding members can change.
  ctf_set_size(dtd, size);
  dtd->ctt_info = ctf_info(kind, root, 0);
  return type;
}

// Doubles a member or enumerator table that cannot take one more entry of
// ENTRY bytes; the name references in it follow. 0 or -1 (12).
int ctf_grow_vlen(ctf_dict *errdict, ctf_dict *holder, ctf_dyntype *dtd, uint64_t needed) {
  // The comparison is strict, so a table that the new entry would fill exactly is grown too: 256
  // bytes allocated and 256 needed gives 512.
  if (dtd->dtd_vlen_alloc > needed) return 0;
  uint64_t len = dtd->dtd_vlen_alloc ? dtd->dtd_vlen_alloc * 2 : 16;
  while (len <= needed) len *= 2;
  unsigned char *old = dtd->dtd_vlen;
  const uint64_t old_len = dtd->dtd_vlen_alloc;
  auto *grown = static_cast<unsigned char *>(std::malloc(len));
  // Nothing has changed yet, so the old table remains valid and in use.
  if (!grown) return ctf_set_errno(errdict, ENOMEM);
  // With no earlier table the old pointer may be null, which memcpy must not be given even for a
  // length of 0.
  if (old_len) std::memcpy(grown, old, old_len);
  std::memset(grown + old_len, 0, len - old_len);
  // The old buffer stays allocated while its fields are re-registered, so
  // no other allocation can take its addresses meanwhile.
  ctf_str_move_refs(holder, old, old_len, grown);
  std::free(old);
  // Addresses inside the old table are dead from here on. Callers therefore work out entry
  // addresses only after this function has returned.
  dtd->dtd_vlen = grown;
  dtd->dtd_vlen_alloc = len;
  return 0;
}

}  // namespace

ctf_id_t ctf_add_int_type(ctf_dict *dict, uint32_t root, const char *name, const ctf_encoding_rec *enc) {
  return ctf_add_encoded(dict, root, name, enc, CTF_K_INTEGER);
}

ctf_id_t ctf_add_float_type(ctf_dict *dict, uint32_t root, const char *name, const ctf_encoding_rec *enc) {
  return ctf_add_encoded(dict, root, name, enc, CTF_K_FLOAT);
}

ctf_id_t ctf_add_pointer_type(ctf_dict *dict, uint32_t root, ctf_id_t ref) {
  return ctf_add_reftype(dict, root, ref, CTF_K_POINTER);
}

ctf_id_t ctf_add_volatile_type(ctf_dict *dict, uint32_t root, ctf_id_t ref) {
  return ctf_add_reftype(dict, root, ref, CTF_K_VOLATILE);
}

ctf_id_t ctf_add_const_type(ctf_dict *dict, uint32_t root, ctf_id_t ref) {
  return ctf_add_reftype(dict, root, ref, CTF_K_CONST);
}

ctf_id_t ctf_add_restrict_type(ctf_dict *dict, uint32_t root, ctf_id_t ref) {
  return ctf_add_reftype(dict, root, ref, CTF_K_RESTRICT);
}

// Does the work of ctf_add_reftype itself because a typedef must have a name, while that function
// makes unnamed records. The target type is likewise stored in ctt_size, and 0 is accepted as a
// target.
ctf_id_t ctf_add_typedef_type(ctf_dict *dict, uint32_t root, const char *name, ctf_id_t ref) {
  if (ref > 0xfffffffe) return ctf_set_typed_errno(dict, EINVAL);
  if (!ctf_named(name)) return ctf_set_typed_errno(dict, ECTF_NONAME);
  if (ref != 0 && !ctf_type_exists(dict, ref)) return CTF_ERR;
  ctf_dyntype *dtd;
  ctf_id_t type = ctf_new_dyntype(dict, root, name, CTF_K_TYPEDEF, 0, &dtd);
  if (type == CTF_ERR) return CTF_ERR;
  dtd->ctt_info = ctf_info(CTF_K_TYPEDEF, root, 0);
  dtd->ctt_size = static_cast<uint32_t>(ref);
  return type;
}

// Makes a type that views an integer, float or enum through another bit offset and width. The base
// type itself is not altered, and a base of 0 skips the checks on it.
ctf_id_t ctf_add_slice_type(ctf_dict *dict, uint32_t root, ctf_id_t base, const ctf_encoding_rec *enc) {
  if (!enc) return ctf_set_typed_errno(dict, EINVAL);
  // With both values at most 255, the 16-bit fields written below cannot cut them off.
  if (enc->cte_bits > 255 || enc->cte_offset > 255) return ctf_set_typed_errno(dict, ECTF_SLICEOVERFLOW);
  if (base > 0xfffffffe) return ctf_set_typed_errno(dict, EINVAL);
  if (base != 0) {
    if (!ctf_type_exists(dict, base)) return CTF_ERR;
    // Only the kind check uses the resolved type; the record keeps the base as the caller gave it.
    // A base that fails to resolve gets kind -1, matches none of the three kinds and is refused as
    // not being a number type.
    ctf_id_t resolved = ctf_resolve_through_slice(dict, base);
    int kind = resolved == CTF_ERR ? -1 : ctf_kind_of_type(dict, resolved);
    if (kind != static_cast<int>(CTF_K_INTEGER) && kind != static_cast<int>(CTF_K_FLOAT) &&
        kind != static_cast<int>(CTF_K_ENUM))
      return ctf_set_typed_errno(dict, ECTF_NOTINTFP);
  }
  ctf_dyntype *dtd;
  ctf_id_t type = ctf_new_dyntype(dict, root, nullptr, CTF_K_SLICE, CTF_SLICE_SIZE, &dtd);
  if (type == CTF_ERR) return CTF_ERR;
  dtd->ctt_info = ctf_info(CTF_K_SLICE, root, 0);
  // The size follows the width of the slice and not its base: a 3-bit slice of a 4-byte integer
  // has size 1.
  dtd->ctt_size = ctf_encoded_size(enc->cte_bits);
  // The kind data is the base id in 4 bytes, then the offset and the width in 2 bytes each.
  ctf_put_u32(dtd->dtd_vlen, static_cast<uint32_t>(base));
  ctf_put_u16(dtd->dtd_vlen + 4, static_cast<uint16_t>(enc->cte_offset));
  ctf_put_u16(dtd->dtd_vlen + 6, static_cast<uint16_t>(enc->cte_bits));
  return type;
}

// The element type may be 0, but the index type goes through the lookup whatever its value. The
// kind data is three words, element type, index type and count, which ctf_change_array later
// rewrites in place.
ctf_id_t ctf_add_array(ctf_dict *dict, uint32_t root, const ctf_array_rec *arp) {
  if (!arp) return ctf_set_typed_errno(dict, EINVAL);
  if (arp->ctr_contents != 0 && !ctf_type_exists(dict, arp->ctr_contents)) return CTF_ERR;
  if (!ctf_type_exists(dict, arp->ctr_index)) return CTF_ERR;
  // Only the index type is tested for being a forward; an array of a type still to be completed is
  // not refused here.
  if (ctf_kind_of_type(dict, arp->ctr_index) == static_cast<int>(CTF_K_FORWARD)) {
    ctf_queue_diagnostic(dict, 1, ECTF_INCOMPLETE, "ctf_add_array: index type %lx is incomplete",
                         static_cast<unsigned long>(arp->ctr_index));
    return ctf_set_typed_errno(dict, ECTF_INCOMPLETE);
  }
  ctf_dyntype *dtd;
  ctf_id_t type = ctf_new_dyntype(dict, root, nullptr, CTF_K_ARRAY, CTF_ARRAY_SIZE, &dtd);
  if (type == CTF_ERR) return CTF_ERR;
  dtd->ctt_info = ctf_info(CTF_K_ARRAY, root, 0);
  dtd->ctt_size = 0;
  ctf_put_u32(dtd->dtd_vlen, static_cast<uint32_t>(arp->ctr_contents));
  ctf_put_u32(dtd->dtd_vlen + 4, static_cast<uint32_t>(arp->ctr_index));
  ctf_put_u32(dtd->dtd_vlen + 8, arp->ctr_nelems);
  return type;
}

// The return type sits in ctt_size and the argument ids form the kind data. A variadic function
// has one more slot, holding 0, after its arguments.
ctf_id_t ctf_add_function_type(ctf_dict *dict, uint32_t root, const ctf_func_rec *ctc, const ctf_id_t *argv) {
  if (!ctc || (ctc->ctc_flags & ~CTF_FUNC_VARIADIC)) return ctf_set_typed_errno(dict, EINVAL);
  const uint32_t argc = ctc->ctc_argc;
  const bool variadic = ctc->ctc_flags & CTF_FUNC_VARIADIC;
  if (argc > 0 && !argv) return ctf_set_typed_errno(dict, EINVAL);
  if (ctc->ctc_return != 0 && !ctf_type_exists(dict, ctc->ctc_return)) return CTF_ERR;
  // Counted in 64 bits, so that the largest argc plus the variadic slot cannot wrap to 0 and slip
  // past the limit.
  const uint64_t slots = uint64_t{argc} + (variadic ? 1 : 0);
  if (slots > CTF_MAX_VLEN) return ctf_set_typed_errno(dict, EOVERFLOW);
  // Every argument is checked before the type is made, so that a refusal
  // adds nothing.
  for (uint32_t i = 0; i < argc; ++i) {
    if (argv[i] > 0xfffffffe) return ctf_set_typed_errno(dict, EINVAL);
    if (argv[i] != 0 && !ctf_type_exists(dict, argv[i])) return CTF_ERR;
  }
  // The table is padded to an even number of words: 3 arguments take 16 bytes, and so do 3
  // arguments with the variadic slot.
  const uint64_t vlen = (slots + (slots & 1)) * 4;
  ctf_dyntype *dtd;
  ctf_id_t type = ctf_new_dyntype(dict, root, nullptr, CTF_K_FUNCTION, vlen, &dtd);
  if (type == CTF_ERR) return CTF_ERR;
  for (uint32_t i = 0; i < argc; ++i) ctf_put_u32(dtd->dtd_vlen + 4 * uint64_t{i}, static_cast<uint32_t>(argv[i]));
  if (variadic) ctf_put_u32(dtd->dtd_vlen + 4 * uint64_t{argc}, 0);
  // The count includes the variadic slot but not the padding word, so a reader must work out the
  // padding from an odd count.
  dtd->ctt_info = ctf_info(CTF_K_FUNCTION, root, static_cast<uint32_t>(slots));
  dtd->ctt_size = static_cast<uint32_t>(ctc->ctc_return);
  return type;
}

ctf_id_t ctf_add_struct_with_size(ctf_dict *dict, uint32_t root, const char *name, uint64_t size) {
  return ctf_add_sou(dict, root, name, size, CTF_K_STRUCT);
}

ctf_id_t ctf_add_union_with_size(ctf_dict *dict, uint32_t root, const char *name, uint64_t size) {
  return ctf_add_sou(dict, root, name, size, CTF_K_UNION);
}

// Starts at size 0, and the size then follows the members as they are added.
ctf_id_t ctf_add_struct_type(ctf_dict *dict, uint32_t root, const char *name) {
  return ctf_add_struct_with_size(dict, root, name, 0);
}

ctf_id_t ctf_add_union_type(ctf_dict *dict, uint32_t root, const char *name) {
  return ctf_add_union_with_size(dict, root, name, 0);
}

ctf_id_t ctf_add_enum_type(ctf_dict *dict, uint32_t root, const char *name) {
  if (root > 1) return ctf_set_typed_errno(dict, EINVAL);
  ctf_id_t type;
  ctf_dyntype *dtd = ctf_sue_record(dict, root, name, CTF_K_ENUM, 128, &type);
  if (!dtd) return CTF_ERR;
  dtd->ctt_info = ctf_info(CTF_K_ENUM, root, 0);
  // An enum has the size of the data model's int, or 4 when no model is set. It uses the short
  // form, unlike structs and unions.
  dtd->ctt_size = dict->ctf_model_row ? static_cast<uint32_t>(dict->ctf_model_row->int_size) : 4;
  return type;
}

// Returns the id of a slice over the enum, not that of the enum. An enum or forward already
// bearing the name is reused as the base; otherwise a new enum is added first.
ctf_id_t ctf_add_enum_with_encoding(ctf_dict *dict, uint32_t root, const char *name, const ctf_encoding_rec *enc) {
  if (ctf_named(name)) {
    if (ctf_id_t existing = ctf_lookup_raw_name(dict, CTF_K_ENUM, name)) {
      int kind = ctf_kind_of_type(dict, existing);
      if (kind != static_cast<int>(CTF_K_FORWARD) && kind != static_cast<int>(CTF_K_ENUM))
        return ctf_set_typed_errno(dict, ECTF_NOTINTFP);
      return ctf_add_slice_type(dict, root, existing, enc);
    }
  }
  ctf_id_t type = ctf_add_enum_type(dict, root, name);
  if (type == CTF_ERR) return CTF_ERR;
  return ctf_add_slice_type(dict, root, type, enc);
}

ctf_id_t ctf_add_forward_decl(ctf_dict *dict, uint32_t root, const char *name, uint32_t kind) {
  if (kind != CTF_K_STRUCT && kind != CTF_K_UNION && kind != CTF_K_ENUM)
    return ctf_set_typed_errno(dict, ECTF_NOTSUE);
  if (!ctf_named(name)) return ctf_set_typed_errno(dict, ECTF_NONAME);
  // Any type already found under this kind and name will do, complete or not, so repeated calls
  // return the same id.
  if (ctf_id_t existing = ctf_lookup_raw_name(dict, kind, name)) return existing;
  ctf_dyntype *dtd;
  // The record is created under the kind it stands for, the same kind ctf_sue_record later looks
  // the name up with. Only the info word marks it as a forward.
  ctf_id_t type = ctf_new_dyntype(dict, root, name, kind, 0, &dtd);
  if (type == CTF_ERR) return CTF_ERR;
  dtd->ctt_info = ctf_info(CTF_K_FORWARD, root, 0);
  // A forward has no size; the field tells which kind it stands for.
  dtd->ctt_size = kind;
  return type;
}

// A named root type is added once, and later calls return it. Unnamed or non-root ones skip the
// lookup and get a new record each time.
ctf_id_t ctf_add_unknown(ctf_dict *dict, uint32_t root, const char *name) {
  if (ctf_named(name) && root == 1) {
    if (ctf_id_t existing = ctf_lookup_raw_name(dict, CTF_K_UNKNOWN, name)) {
      if (ctf_kind_of_type(dict, existing) == static_cast<int>(CTF_K_UNKNOWN)) return existing;
      ctf_queue_diagnostic(dict, 1, ECTF_CONFLICT,
                           "ctf_add_unknown: cannot add unknown type named %s: type of this name already defined",
                           name);
      return ctf_set_typed_errno(dict, ECTF_CONFLICT);
    }
  }
  ctf_dyntype *dtd;
  ctf_id_t type = ctf_new_dyntype(dict, root, name, CTF_K_UNKNOWN, 0, &dtd);
  if (type == CTF_ERR) return CTF_ERR;
  dtd->ctt_info = ctf_info(CTF_K_UNKNOWN, root, 0);
  dtd->ctt_size = 0;
  return type;
}

// Checks the request, makes room, picks the offset and writes the entry. The size and the member
// count change only at the end, so a call that fails on the way leaves the visible member list as
// it was.
int ctf_add_member_offset(ctf_dict *dict, ctf_id_t souid, const char *name, ctf_id_t type, uint64_t bit_offset) {
  ctf_dict *errdict = dict;
  // A child may be asked to extend a struct of its parent. The work then moves to the parent, and
  // the member's type must be a parent type too, as an id above the limit belongs to the child.
  if ((dict->ctf_flags & LCTF_CHILD) && ctf_type_isparent(dict, souid)) {
    if (type > dict->ctf_parent_limit) return ctf_set_errno(dict, ECTF_BADID);
    if (!dict->ctf_parent_ref) return ctf_set_errno(dict, ECTF_NOPARENT);
    dict = dict->ctf_parent_ref;
  }
  // Reports on the dictionary being changed and also on the one the caller passed, which differ
  // when the struct is the parent's.
  auto fail = [&](int code) {
    ctf_set_errno(dict, code);
    if (errdict != dict) ctf_set_errno(errdict, code);
    return -1;
  };
  if (ctf_type_is_static(dict, souid)) return fail(ECTF_RDONLY);
  ctf_dyntype *dtd = ctf_dyntype_of(dict, souid);
  if (!dtd) return fail(ECTF_BADID);
  // An empty name is treated like a missing one, so several unnamed members can stand side by side
  // without counting as duplicates.
  if (name && !name[0]) name = nullptr;
  const uint32_t kind = dict->ctf_vops->kind(dtd->ctt_info);
  const uint32_t root = dict->ctf_vops->isroot(dtd->ctt_info);
  const uint32_t vlen = dict->ctf_vops->vlen(dtd->ctt_info);
  if (kind != CTF_K_STRUCT && kind != CTF_K_UNION) return fail(ECTF_NOTSOU);
  if (vlen == CTF_MAX_VLEN) return fail(ECTF_DTFULL);
  // Has to come before entry addresses are taken below, since growing moves the table.
  if (ctf_grow_vlen(dict, dict, dtd, (uint64_t{vlen} + 1) * CTF_LMEMBER_SIZE) < 0) return fail(ENOMEM);

  if (name)
    for (uint32_t i = 0; i < vlen; ++i) {
      const char *other = ctf_string_raw(dict, ctf_get_u32(dtd->dtd_vlen + uint64_t{i} * CTF_LMEMBER_SIZE));
      if (other && std::strcmp(other, name) == 0) return fail(ECTF_DUPLICATE);
    }

  bool incomplete = false;
  int64_t msize = ctf_size_of_type(dict, type);
  // Not asked for when the size failed, so the error code read below is still the one from the
  // size lookup.
  int64_t malign = msize < 0 ? -1 : ctf_align_of_type(dict, type);
  if (msize < 0 || malign < 0) {
    const int err = dict->ctf_error_code;
    // A type CTF cannot represent is added as if it had size 0. An incomplete one is treated so
    // too, but is refused later if its place would have to be computed. Other errors end the call.
    if (err == ECTF_NONREPRESENTABLE) {
      dict->ctf_error_code = 0;
    } else if (err == ECTF_INCOMPLETE) {
      incomplete = true;
    } else {
      return fail(err);
    }
    msize = malign = 0;
  }

  uint64_t size = ctf_dyntype_size(dtd);
  uint64_t offset;
  if (kind == CTF_K_UNION || vlen == 0) {
    // Union members and the first struct member start at 0 whatever offset was asked for.
    offset = 0;
    size = std::max<uint64_t>(size, static_cast<uint64_t>(msize));
  } else if (bit_offset != ~uint64_t{0}) {
    // An explicit offset is used as it stands, without aligning it.
    offset = bit_offset;
    const int64_t end = static_cast<int32_t>(static_cast<uint32_t>(bit_offset)) / 8 + msize;
    // The struct grows only if the member ends beyond it: at bit 64 a 4-byte member ends at byte
    // 12, which raises a size of 8 to 12 but leaves 16 alone.
    size = std::max<int64_t>(static_cast<int64_t>(size), end);
  } else {
    // The entry of the last member. It holds the name, the high half of the bit offset, the type
    // and the low half, one word each.
    const unsigned char *prev = dtd->dtd_vlen + uint64_t{vlen - 1} * CTF_LMEMBER_SIZE;
    const uint32_t prev_name = ctf_get_u32(prev);
    const uint64_t prev_offset = uint64_t{ctf_get_u32(prev + 4)} << 32 | ctf_get_u32(prev + 12);
    const ctf_id_t prev_type = ctf_resolve_type(dict, ctf_get_u32(prev + 8));
    if (prev_type == CTF_ERR) return fail(dict->ctf_error_code);
    const char *shown = name ? name : "(unnamed member)";
    // The alignment of an incomplete type is unknown, so no natural offset can be worked out for
    // it.
    if (incomplete) {
      ctf_queue_diagnostic(dict, 1, ECTF_INCOMPLETE,
                           "ctf_add_member_offset: cannot add member %s of incomplete type %lx to struct %lx without "
                           "specifying explicit offset\n",
                           shown, static_cast<unsigned long>(type), static_cast<unsigned long>(souid));
      return fail(ECTF_INCOMPLETE);
    }
    offset = prev_offset;
    // The probes of the previous type may fail harmlessly and set the error code; the earlier
    // value is put back after them.
    const int saved = dict->ctf_error_code;
    ctf_encoding_rec enc;
    if (ctf_kind_of_type(dict, prev_type) == static_cast<int>(CTF_K_ENUM)) {
      // An enum's encoding has no bits: it advances by its size.
      int64_t esize = ctf_size_of_type(dict, prev_type);
      if (esize > 0) offset += static_cast<uint64_t>(esize) * 8;
    } else if (ctf_get_encoding(dict, prev_type, &enc) == 0) {
      // Advances by the encoded width and not the storage size, so a 3-bit type ends 3 bits
      // further on; the rounding below then starts from there.
      offset += enc.cte_bits;
    } else {
      int64_t psize = ctf_size_of_type(dict, prev_type);
      if (psize > 0) {
        offset += static_cast<uint64_t>(psize) * 8;
      } else if (psize < 0 && dict->ctf_error_code == ECTF_INCOMPLETE) {
        const char *pname = prev_name ? ctf_string_raw(dict, prev_name) : nullptr;
        ctf_queue_diagnostic(dict, 1, ECTF_INCOMPLETE,
                             "ctf_add_member_offset: cannot add member %s of type %lx to struct %lx without "
                             "specifying explicit offset after member %s of type %lx, which is an incomplete type\n",
                             shown, static_cast<unsigned long>(type), static_cast<unsigned long>(souid),
                             pname && pname[0] ? pname : "(unnamed member)", static_cast<unsigned long>(prev_type));
        return fail(ECTF_INCOMPLETE);
      }
    }
    dict->ctf_error_code = saved;
    // Rounds up to whole bytes, then to the alignment. After an 8-bit member at bit 0, a 4-byte
    // member aligned to 4 goes from bit 8 to byte 1 to byte 4, so its offset is 32 and the size
    // becomes 8.
    uint64_t bytes = (offset + 7) / 8;
    // An alignment of 0, as set above for unrepresentable types, becomes 1 and so cannot cause a
    // division by zero.
    const uint64_t align = malign > 1 ? static_cast<uint64_t>(malign) : 1;
    bytes = (bytes + align - 1) / align * align;
    offset = bytes * 8;
    size = bytes + static_cast<uint64_t>(msize);
  }

  unsigned char *m = dtd->dtd_vlen + uint64_t{vlen} * CTF_LMEMBER_SIZE;
  // The slot may hold remains of an earlier call that failed after this point, and an unnamed
  // member relies on the name word being 0.
  std::memset(m, 0, CTF_LMEMBER_SIZE);
  if (name) {
    // The reference is registered at the address of the entry's name word, so it must be the slot
    // in the table itself and not a temporary copy.
    const uint32_t ref = ctf_str_insert_movable_ref(dict, name, m);
    if (ref == 0) return fail(dict->ctf_error_code);
    ctf_put_u32(m, ref);
  }
  ctf_put_u32(m + 4, static_cast<uint32_t>(offset >> 32));
  ctf_put_u32(m + 8, static_cast<uint32_t>(type));
  ctf_put_u32(m + 12, static_cast<uint32_t>(offset));
  ctf_set_size(dtd, size);
  // Raising the count is what makes the new entry part of the struct.
  dtd->ctt_info = ctf_info(kind, root, vlen + 1);
  return 0;
}

// All ones asks for placement after the last member, so that value cannot serve as a real bit
// offset.
int ctf_add_member_natural(ctf_dict *dict, ctf_id_t souid, const char *name, ctf_id_t type) {
  return ctf_add_member_offset(dict, souid, name, type, ~uint64_t{0});
}

// Wraps the base in a non-root slice with the wanted width and adds the slice as the member's
// type. The limits on the encoding are checked when the slice is made.
int ctf_add_bitfield_member(ctf_dict *dict, ctf_id_t souid, const char *name, ctf_id_t base, uint64_t bit_offset,
                            const ctf_encoding_rec *enc) {
  ctf_dict *holder = ctf_dict_of_type(dict, base);
  const ctf_dyntype *dtd = holder ? ctf_dyntype_of(holder, base) : nullptr;
  if (!dtd) return ctf_set_errno(dict, ECTF_BADID);
  const uint32_t kind = holder->ctf_vops->kind(dtd->ctt_info);
  // Tests the base as given, without resolving it: a typedef of an integer is refused here
  // although ctf_add_slice_type would take it.
  if (kind != CTF_K_INTEGER && kind != CTF_K_FLOAT && kind != CTF_K_ENUM) return ctf_set_errno(dict, ECTF_NOTINTFP);
  ctf_id_t slice = ctf_add_slice_type(dict, 0, base, enc);
  if (slice == CTF_ERR) return -1;
  return ctf_add_member_offset(dict, souid, name, slice, bit_offset);
}

int ctf_add_enum_member(ctf_dict *dict, ctf_id_t enid, const char *name, int32_t value) {
  if (!name) return ctf_set_errno(dict, EINVAL);
  ctf_dict *holder = ctf_dict_of_type(dict, enid);
  if (!holder) return ctf_set_errno(dict, ECTF_NOPARENT);
  auto fail = [&](int code) {
    ctf_set_errno(holder, code);
    if (holder != dict) ctf_set_errno(dict, code);
    return -1;
  };
  if (ctf_type_is_static(holder, enid)) return fail(ECTF_RDONLY);
  ctf_dyntype *dtd = ctf_dyntype_of(holder, enid);
  if (!dtd) return fail(ECTF_BADID);
  const uint32_t kind = holder->ctf_vops->kind(dtd->ctt_info);
  const uint32_t root = holder->ctf_vops->isroot(dtd->ctt_info);
  const uint32_t vlen = holder->ctf_vops->vlen(dtd->ctt_info);
  const bool strict = holder->ctf_flags & LCTF_NO_DUPLICATE_ENUMERATORS;
  // Enumerators of root enums share one name table with types. A name already there is an error in
  // strict mode; otherwise the clash is noted and the enumerator is still added.
  if (root && ctf_dynhash_get(holder->ctf_type_names, name)) {
    if (strict) return fail(ECTF_DUPLICATE);
    if (ctf_note_enumerator_name(holder, enid, name) < 0) return fail(holder->ctf_error_code);
  }
  if (kind != CTF_K_ENUM) return fail(ECTF_NOTENUM);
  if (vlen == CTF_MAX_VLEN) return fail(ECTF_DTFULL);
  // Enumerators of a non-root enum are not entered in the shared name table, so strict mode has to
  // compare against the enum's own entries.
  if (!root && strict)
    for (uint32_t i = 0; i < vlen; ++i) {
      const char *other = ctf_string_raw(holder, ctf_get_u32(dtd->dtd_vlen + uint64_t{i} * CTF_ENUM_SIZE));
      if (other && std::strcmp(other, name) == 0) return fail(ECTF_DUPLICATE);
    }
  if (ctf_grow_vlen(holder, holder, dtd, (uint64_t{vlen} + 1) * CTF_ENUM_SIZE) < 0) return fail(ENOMEM);
  unsigned char *e = dtd->dtd_vlen + uint64_t{vlen} * CTF_ENUM_SIZE;
  std::memset(e, 0, CTF_ENUM_SIZE);
  if (name[0]) {
    const uint32_t ref = ctf_str_insert_movable_ref(holder, name, e);
    if (ref == 0) return fail(holder->ctf_error_code);
    ctf_put_u32(e, ref);
  }
  ctf_put_u32(e + 4, static_cast<uint32_t>(value));
  if (root && name[0]) {
    const void *key = nullptr;
    // The name table needs a key that outlives the caller's string, so it borrows the one held by
    // the atom table. The name was inserted there just above, so this lookup has to come after
    // that.
    ctf_dynhash_get_entry(holder->ctf_atoms, name, &key, nullptr);
    if (!key || ctf_dynhash_put(holder->ctf_type_names, const_cast<void *>(key),
                                reinterpret_cast<void *>(static_cast<uintptr_t>(enid))) < 0)
      return fail(ENOMEM);
  }
  // Written last, so a failure above leaves the enumerator count unchanged.
  dtd->ctt_info = ctf_info(CTF_K_ENUM, root, vlen + 1);
  return 0;
}

// Overwrites the three words in place, so the array keeps its id and types that refer to it see
// the change. The new element and index types are stored without a lookup; the caller must pass
// valid ids.
int ctf_change_array(ctf_dict *dict, ctf_id_t type, const ctf_array_rec *arp) {
  ctf_dict *holder = ctf_dict_of_type(dict, type);
  if (!holder) return ctf_set_errno(dict, ECTF_NOPARENT);
  if (!arp) return ctf_set_errno(dict, EINVAL);
  if (ctf_type_is_static(holder, type)) return ctf_set_errno(dict, ECTF_RDONLY);
  ctf_dyntype *dtd = ctf_dyntype_of(holder, type);
  if (!dtd || holder->ctf_vops->kind(dtd->ctt_info) != CTF_K_ARRAY) return ctf_set_errno(dict, ECTF_BADID);
  ctf_put_u32(dtd->dtd_vlen, static_cast<uint32_t>(arp->ctr_contents));
  ctf_put_u32(dtd->dtd_vlen + 4, static_cast<uint32_t>(arp->ctr_index));
  ctf_put_u32(dtd->dtd_vlen + 8, arp->ctr_nelems);
  return 0;
}

int ctf_add_var(ctf_dict *dict, const char *name, ctf_id_t type) {
  if (!name) return ctf_set_errno(dict, EINVAL);
  if (ctf_variable_type_here(dict, name) != CTF_ERR) return ctf_set_errno(dict, ECTF_DUPLICATE);
  // Not finding the name is the wanted outcome and reports this code. Any other code is a real
  // failure and is left for the caller.
  if (dict->ctf_error_code != ECTF_NOTYPEDAT) return -1;
  return ctf_add_var_unchecked(dict, name, type);
}

// Does not look for an existing variable of that name itself; ctf_add_var does so before coming
// here.
int ctf_add_var_unchecked(ctf_dict *dict, const char *name, ctf_id_t type) {
  if (!name) return ctf_set_errno(dict, EINVAL);
  if (!ctf_type_exists(dict, type)) return -1;
  // Only a type that cannot be represented is refused; other failures to resolve it do not stop
  // the variable from being added.
  if (ctf_resolve_type(dict, type) == CTF_ERR && dict->ctf_error_code == ECTF_NONREPRESENTABLE) return -1;
  auto *dvd = static_cast<ctf_dynvar *>(std::calloc(1, sizeof(ctf_dynvar)));
  if (!dvd) return ctf_set_errno(dict, EAGAIN);
  dvd->dvd_name = strdup(name);
  if (!dvd->dvd_name) {
    std::free(dvd);
    return ctf_set_errno(dict, EAGAIN);
  }
  dvd->dvd_type = type;
  dvd->dvd_snapshots = dict->ctf_snapshot_counter;
  // The dictionary takes over the record and its name only on success, so both are freed here on
  // failure.
  if (ctf_dynvar_insert(dict, dvd) < 0) {
    std::free(dvd->dvd_name);
    std::free(dvd);
    return -1;
  }
  return 0;
}

int ctf_add_symbol_type(ctf_dict *dict, int is_function, const char *name, ctf_id_t type) {
  if (!name) return ctf_set_errno(dict, EINVAL);
  // The lookup normally fails for a new symbol and sets an error; the saved code is put back so
  // that this does not show.
  const int saved = dict->ctf_error_code;
  ctf_id_t existing = ctf_symbol_type_by_index_or_name(dict, 0, name, 0,
                                                       is_function ? CTF_SYMBOLS_FUNCTIONS : CTF_SYMBOLS_DATA);
  // A result of 0 counts as no type, so such a symbol can still be given one.
  if (existing != CTF_ERR && existing != 0) return ctf_set_errno(dict, ECTF_DUPLICATE);
  dict->ctf_error_code = saved;
  return ctf_add_symbol_type_unchecked(dict, is_function, name, type);
}

int ctf_add_symbol_type_unchecked(ctf_dict *dict, int is_function, const char *name, ctf_id_t type) {
  if (!name) return ctf_set_errno(dict, EINVAL);
  if (!ctf_type_exists(dict, type)) return -1;
  // The kind is tested without resolving, so a typedef of a function type is refused.
  if (is_function && ctf_kind_of_type(dict, type) != static_cast<int>(CTF_K_FUNCTION))
    return ctf_set_errno(dict, ECTF_NOTFUNC);
  char *copy = strdup(name);
  if (!copy) return ctf_set_errno(dict, ENOMEM);
  ctf_dynhash *table = is_function ? dict->ctf_func_sym_types : dict->ctf_obj_sym_types;
  // The id itself is stored in the pointer-sized value, with nothing allocated for it. The table
  // keeps the copied name as its key, and the copy is freed here only when the insertion fails.
  if (ctf_dynhash_put(table, copy, reinterpret_cast<void *>(static_cast<uintptr_t>(type))) < 0) {
    std::free(copy);
    return ctf_set_errno(dict, ENOMEM);
  }
  return 0;
}

int ctf_add_data_symbol(ctf_dict *dict, const char *name, ctf_id_t type) {
  return ctf_add_symbol_type(dict, 0, name, type);
}

int ctf_add_function_symbol(ctf_dict *dict, const char *name, ctf_id_t type) {
  return ctf_add_symbol_type(dict, 1, name, type);
}

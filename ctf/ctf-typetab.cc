// The tables an opened dictionary's queries use: type index to record
// offset, the pointer-to table, the name tables per name space, the
// ambiguous enumerators; and the rewriting of a version-1 type section into
// the version-2 layout.
//
// Two passes over the type section: the first counts records per kind so
// that every table is allocated once at its final size, the second fills
// them. Both check that each record and its kind data fit before the type
// section ends; a count in a damaged record must not send a pass off the
// section.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"

namespace {

// Both passes and the version-1 upgrade return this result directly when a record does not fit.
// The code comes back as a positive value and is also stored on the dictionary, so a caller needs
// no extra error handling. The offset is counted from the start of the data buffer, not from the
// start of the type section.
int ctf_type_overrun(ctf_dict *dict, uint64_t at) {
  ctf_set_errno(dict, ECTF_CORRUPT);
  ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "CTF type record at offset 0x%x overruns the type section",
                       static_cast<unsigned>(at));
  return ECTF_CORRUPT;
}

// Slots for N entries below the table's growth threshold.
size_t ctf_table_hint(uint64_t n) { return static_cast<size_t>(n + n / 3 + 1); }

// Keys compare by their text, not by pointer. A null result is not checked here; the caller tests
// all its tables together after creating them.
ctf_dynhash *ctf_name_table(uint64_t n) {
  return ctf_dynhash_new_sized(ctf_table_hint(n), ctf_hash_key_string, ctf_equal_key_string, nullptr, nullptr);
}

// A table entry of an integer, float or unknown type of the same name is
// replaced when it has no readable encoding, or when the new one sits at bit
// offset 0 and the old one does not or has fewer bits: among base types of
// one name, the one at offset 0 with the most bits wins.
bool ctf_base_type_replaces(ctf_dict *dict, ctf_id_t existing, ctf_id_t incoming) {
  // The two encoding queries are only probes. Restoring the code afterwards keeps a failed probe
  // from looking like a failure of the open.
  int saved = dict->ctf_error_code;
  ctf_encoding_rec old_enc, new_enc;
  bool old_ok = ctf_get_encoding(dict, existing, &old_enc) == 0;
  bool new_ok = ctf_get_encoding(dict, incoming, &new_enc) == 0;
  dict->ctf_error_code = saved;
  if (!old_ok) return true;
  return new_ok && new_enc.cte_offset == 0 && (old_enc.cte_offset != 0 || old_enc.cte_bits < new_enc.cte_bits);
}

// For a forward, the kind passed in is the record's third word, which is file data. Values other
// than struct, union and enum therefore fall to the ordinary name table instead of being rejected.
ctf_dynhash *ctf_table_of_kind(ctf_dict *dict, uint32_t kind) {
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

}  // namespace

// Returns 0 or a positive error code, which is also set on the dictionary. Id 0 is refused because
// callers read a lookup result of 0 as "no entry".
int ctf_dynhash_put_type(ctf_dict *dict, ctf_dynhash *table, ctf_id_t type, uint32_t name_ref) {
  if (type == 0) {
    ctf_set_errno(dict, EINVAL);
    return EINVAL;
  }
  const char *name = ctf_string_text_checked(dict, name_ref);
  if (!name) return dict->ctf_error_code;
  // An unnamed type is not an error: it succeeds without an entry and can be reached by its id
  // only.
  if (!name[0]) return 0;
  // The id itself is stored in the value pointer, so there is no memory behind it to free. The
  // hash reports failure as a negative code, which is turned positive below.
  int err = ctf_dynhash_put(table, const_cast<char *>(name), reinterpret_cast<void *>(static_cast<uintptr_t>(type)));
  if (err < 0) {
    ctf_set_errno(dict, -err);
    return -err;
  }
  return 0;
}

// Copies the table pointers as they are now, so it has to run after the name tables exist and
// again if one of them is replaced. The entry of length 0 stands for ordinary types and comes
// after the three keywords; the null entry ends the list.
void ctf_init_name_prefixes(ctf_dict *dict) {
  dict->ctf_name_prefixes[0] = {"struct", 6, dict->ctf_struct_names};
  dict->ctf_name_prefixes[1] = {"union", 5, dict->ctf_union_names};
  dict->ctf_name_prefixes[2] = {"enum", 4, dict->ctf_enum_names};
  dict->ctf_name_prefixes[3] = {"", 0, dict->ctf_type_names};
  dict->ctf_name_prefixes[4] = {nullptr, 0, nullptr};
}

// Works in two passes over the old section: the first computes the new size and checks every
// record, the second writes into a new buffer. The dictionary keeps its old data until the
// conversion is complete, then HDR, the operations table and the buffer are switched together. A
// return of 0 does not prove an upgrade: with an invalid kind the version stays at 1, so callers
// look at ctf_format_version.
int upgrade_types_v1(ctf_dict *dict, ctf_header_t *hdr) {
  const ctf_version_ops *v1 = &ctf_version_table[CTF_VERSION_1];
  const ctf_version_ops *v2 = &ctf_version_table[CTF_VERSION_1_UPGRADED_3];
  const uint64_t typeoff = hdr->cth_typeoff, stroff = hdr->cth_stroff;

  // Size pass: how much the type section grows (or shrinks).
  int64_t growth = 0;
  // The reader ends where the strings begin, so a record cannot take string bytes for type data.
  vek_reader r = ctf_host_reader(dict->ctf_buf, stroff);
  r.off = typeoff;
  while (r.off < stroff) {
    const uint64_t at = r.off;
    ctf_type_rec tp;
    if (!v1->read_type(&r, &tp)) return ctf_type_overrun(dict, at);
    const uint32_t kind = v1->kind(tp.ctt_info), vlen = v1->vlen(tp.ctt_info);
    const uint64_t size = v1->type_size(&tp);
    // An invalid kind leaves the dictionary at version 1; the type pass
    // reports it.
    if (kind > CTF_K_SLICE) return 0;
    // The upgraded record is always the short form, whose size word holds
    // less than 0xffffffff.
    if (size >= CTF_LSIZE_SENT) {
      ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "CTF type record at offset 0x%x has size 0x%lx, too large to upgrade",
                           static_cast<unsigned>(at), static_cast<unsigned long>(size));
      return ctf_set_errno_code(dict, ECTF_CORRUPT);
    }
    const int64_t vb1 = v1->vbytes(dict, kind, size, vlen);
    const int64_t vb2 = v2->vbytes(dict, kind, size, vlen);
    if (!vek_reader_skip(&r, static_cast<uint64_t>(vb1))) return ctf_type_overrun(dict, at);
    // Signed, because a record can shrink: a long-form header is replaced by the short one. An
    // array with an 8-byte header goes from 8 + 8 bytes to 12 + 12, since its two 16-bit types
    // widen while its count stays 32 bits; that adds 8.
    growth += (CTF_SHORT_TYPE_SIZE + vb2) - (int64_t{tp.rec_len} + vb1);
  }
  const int64_t new_stroff = static_cast<int64_t>(stroff) + growth;
  // The string section's start goes back into a 32-bit header field, and the strings behind it
  // must end within 32 bits as well.
  if (new_stroff < static_cast<int64_t>(typeoff) || new_stroff > int64_t{0xffffffff} - hdr->cth_strlen) {
    ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "CTF type section of 0x%lx bytes cannot be upgraded",
                         static_cast<unsigned long>(stroff - typeoff));
    return ctf_set_errno_code(dict, ECTF_CORRUPT);
  }
  const uint64_t new_size = static_cast<uint64_t>(new_stroff) + hdr->cth_strlen;

  // Zero filled, so bytes of a record's kind data that the conversion does not write are 0. Asking
  // for at least one byte makes a null result mean failure only.
  auto *out = static_cast<unsigned char *>(std::calloc(new_size ? new_size : 1, 1));
  if (!out) return ctf_set_errno_code(dict, ENOMEM);
  // Everything before the type section keeps its place; the strings move to the new end of the
  // types.
  std::memcpy(out, dict->ctf_buf, typeoff);
  std::memcpy(out + new_stroff, dict->ctf_buf + stroff, hdr->cth_strlen);

  // Conversion pass; the size pass has checked every record.
  r = ctf_host_reader(dict->ctf_buf, stroff);
  r.off = typeoff;
  // Read and write positions advance separately because old and new records differ in length.
  uint64_t w = typeoff;
  while (r.off < stroff) {
    ctf_type_rec tp;
    v1->read_type(&r, &tp);
    const uint32_t kind = v1->kind(tp.ctt_info), vlen = v1->vlen(tp.ctt_info);
    const uint64_t size = v1->type_size(&tp);
    // Version-2 info word: kind from bit 26 up, the root flag in bit 25, the count below. Kind 6,
    // root-visible, with 2 members gives 0x18000000 | 0x02000000 | 2 = 0x1a000002.
    const uint32_t info = kind << 26 | v1->isroot(tp.ctt_info) << 25 | vlen;
    uint32_t third;
    switch (kind) {
      case CTF_K_POINTER:
      case CTF_K_FUNCTION:
      case CTF_K_FORWARD:
      case CTF_K_TYPEDEF:
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT:
        third = tp.ctt_size;  // the 16-bit type, widened
        break;
      default:
        // The narrowing loses nothing, as the size pass turned away sizes of CTF_LSIZE_SENT and
        // above.
        third = static_cast<uint32_t>(size);
        break;
    }
    ctf_put_u32(out + w, tp.ctt_name);
    ctf_put_u32(out + w + 4, info);
    ctf_put_u32(out + w + 8, third);
    w += CTF_SHORT_TYPE_SIZE;

    const int64_t vb1 = v1->vbytes(dict, kind, size, vlen);
    const int64_t vb2 = v2->vbytes(dict, kind, size, vlen);
    // Taking the old kind data as a reader of its own moves the main reader to the next record,
    // even when a case below leaves trailing bytes unread.
    vek_reader d = vek_reader_take(&r, static_cast<uint64_t>(vb1));
    switch (kind) {
      case CTF_K_ARRAY:
        ctf_put_u32(out + w, vek_reader_u16(&d));
        ctf_put_u32(out + w + 4, vek_reader_u16(&d));
        ctf_put_u32(out + w + 8, vek_reader_u32(&d));
        break;
      case CTF_K_FUNCTION:
        for (uint32_t i = 0; i < vlen; ++i) ctf_put_u32(out + w + 4 * i, vek_reader_u16(&d));
        break;
      case CTF_K_STRUCT:
      case CTF_K_UNION: {
        // The two versions switch to the long member layout at different sizes, so a struct may be
        // read in one layout and written in the other. A 16-bit bit offset reaches 65535, just
        // short of 8192 bytes; a 32-bit one reaches just short of 536870912 bytes.
        const bool large_v1 = size >= CTF_LSTRUCT_THRESH_V1;
        const bool large_v2 = size >= CTF_LSTRUCT_THRESH;
        for (uint32_t i = 0; i < vlen; ++i) {
          uint32_t name = vek_reader_u32(&d);
          uint32_t type = vek_reader_u16(&d);
          uint64_t offset;
          if (large_v1) {
            // Padding between the 16-bit type and the two 32-bit offset halves, of which the high
            // half comes first: halves 1 and 8 give 0x100000008.
            vek_reader_skip(&d, 2);
            uint64_t hi = vek_reader_u32(&d);
            offset = hi << 32 | vek_reader_u32(&d);
          } else {
            offset = vek_reader_u16(&d);
          }
          unsigned char *m = out + w + i * (large_v2 ? CTF_LMEMBER_SIZE : CTF_MEMBER_SIZE);
          ctf_put_u32(m, name);
          // The field order differs as well as the width: the long member is name, high offset,
          // type, low offset, while the short one is name, offset, type.
          if (large_v2) {
            ctf_put_u32(m + 4, static_cast<uint32_t>(offset >> 32));
            ctf_put_u32(m + 8, type);
            ctf_put_u32(m + 12, static_cast<uint32_t>(offset));
          } else {
            ctf_put_u32(m + 4, static_cast<uint32_t>(offset));
            ctf_put_u32(m + 8, type);
          }
        }
        break;
      }
      default:
        // Enumerators, encodings and slices keep their layout.
        if (vb1) std::memcpy(out + w, d.data, static_cast<size_t>(vb1));
        break;
    }
    w += static_cast<uint64_t>(vb2);
  }
  // The strings were already copied to new_stroff, so the last type record must end exactly there.
  // On a mismatch the new buffer is dropped and the dictionary still holds the old one.
  if (!ctf_assert(dict, w == static_cast<uint64_t>(new_stroff))) {
    std::free(out);
    return ECTF_INTERNAL;
  }

  // From here on the dictionary changes. HDR must be updated before ctf_set_base receives it, and
  // the old buffer can be released only now, with all copying done.
  hdr->cth_stroff = static_cast<uint32_t>(new_stroff);
  hdr->cth_version = CTF_VERSION_1_UPGRADED_3;
  dict->ctf_content_size = new_size;
  dict->ctf_format_version = CTF_VERSION_1_UPGRADED_3;
  dict->ctf_vops = v2;
  std::free(dict->ctf_owned_base);
  dict->ctf_owned_base = out;
  dict->ctf_base = dict->ctf_buf = out;
  ctf_set_base(dict, hdr, out);
  // The string section moved with the data: intern its texts at their new
  // place.
  ctf_atoms_free(dict);
  dict->ctf_static_strtab = dict->ctf_strtabs[CTF_STRTAB_0];
  if (ctf_atoms_init(dict) < 0) return ENOMEM;
  return 0;
}

// Fills the dictionary's tables from its type section and returns 0 or a positive error code.
// ENUMS is the caller's set: the second pass collects the root-visible enums in it, and the last
// loop walks it once all types can be looked up.
int init_static_types_internal(ctf_dict *dict, ctf_header_t *hdr, ctf_dynset *enums) {
  if (dict->ctf_format_version == CTF_VERSION_1)
    if (int err = upgrade_types_v1(dict, hdr)) return err;
  // Upgraded dictionaries keep the version-1 limit because the upgrade widens type references
  // without renumbering them.
  if (dict->ctf_format_version == CTF_VERSION_1 || dict->ctf_format_version == CTF_VERSION_1_UPGRADED_3)
    dict->ctf_parent_limit = CTF_MAX_PTYPE_V1;

  // Read only after the upgrade, which replaces the operations table and moves the string section.
  const ctf_version_ops *ops = dict->ctf_vops;
  const uint64_t typeoff = hdr->cth_typeoff, stroff = hdr->cth_stroff;

  // First pass: counts.
  uint64_t n = 0, nenumerators = 0;
  uint64_t per_kind[CTF_K_MAX + 1] = {};
  vek_reader r = ctf_host_reader(dict->ctf_buf, stroff);
  r.off = typeoff;
  while (r.off < stroff) {
    const uint64_t at = r.off;
    ctf_type_rec tp;
    if (!ops->read_type(&r, &tp)) return ctf_type_overrun(dict, at);
    const uint32_t kind = ops->kind(tp.ctt_info), vlen = ops->vlen(tp.ctt_info);
    const int64_t vb = ops->vbytes(dict, kind, ops->type_size(&tp), vlen);
    // Tested before the kind is used as an index into per_kind, so a refused record is not
    // counted.
    if (vb < 0) return ECTF_CORRUPT;
    if (!vek_reader_skip(&r, static_cast<uint64_t>(vb))) return ctf_type_overrun(dict, at);
    ++n;
    ++per_kind[kind];
    // Enumerator names go into the same table as ordinary type names, so they count towards its
    // size.
    if (kind == CTF_K_ENUM) nenumerators += vlen;
    // A forward is entered in the table of the kind it declares, so it is also counted there. The
    // bound is needed because the value comes from the file and per_kind ends at CTF_K_MAX.
    if (kind == CTF_K_FORWARD && tp.ctt_size <= CTF_K_MAX) ++per_kind[tp.ctt_size];
  }
  // A type beyond the parent limit would share its identifier with another.
  if (n > dict->ctf_parent_limit) {
    ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "CTF dictionary has %lu types, more than its identifiers can number",
                         static_cast<unsigned long>(n));
    return ctf_set_errno_code(dict, ECTF_CORRUPT);
  }

  if (hdr->cth_parname) {
    ctf_debug_printf("CTF dict %p is a child\n", static_cast<void *>(dict));
    dict->ctf_flags |= LCTF_CHILD;
  } else {
    ctf_debug_printf("CTF dict %p is a parent\n", static_cast<void *>(dict));
  }

  dict->ctf_struct_names = ctf_name_table(per_kind[CTF_K_STRUCT]);
  dict->ctf_union_names = ctf_name_table(per_kind[CTF_K_UNION]);
  dict->ctf_enum_names = ctf_name_table(per_kind[CTF_K_ENUM]);
  dict->ctf_type_names =
      ctf_name_table(per_kind[CTF_K_UNKNOWN] + per_kind[CTF_K_INTEGER] + per_kind[CTF_K_FLOAT] +
                     per_kind[CTF_K_POINTER] + per_kind[CTF_K_FUNCTION] + per_kind[CTF_K_TYPEDEF] +
                     per_kind[CTF_K_VOLATILE] + per_kind[CTF_K_CONST] + per_kind[CTF_K_RESTRICT] + nenumerators);
  dict->ctf_ambiguous_enumerators = ctf_dynset_new(oahash_string_hash, oahash_string_equal, nullptr);
  // One slot more than there are types: indexes start at 1, and slot 0 belongs to no record. In
  // the pointer table a 0 left by calloc means that no pointer to that type has been recorded.
  dict->ctf_type_offsets = static_cast<uint32_t *>(std::calloc(n + 1, sizeof(uint32_t)));
  dict->ctf_ptr_index = static_cast<uint32_t *>(std::calloc(n + 1, sizeof(uint32_t)));
  if (!dict->ctf_struct_names || !dict->ctf_union_names || !dict->ctf_enum_names || !dict->ctf_type_names ||
      !dict->ctf_ambiguous_enumerators || !dict->ctf_type_offsets || !dict->ctf_ptr_index)
    return ctf_set_errno_code(dict, ENOMEM);
  dict->ctf_ptr_index_len = n + 1;
  dict->ctf_static_types = n;

  // Second pass: the tables.
  const bool child = dict->ctf_flags & LCTF_CHILD;
  const uint32_t limit = dict->ctf_parent_limit;
  uint64_t nlstructs = 0, nlunions = 0;
  r = ctf_host_reader(dict->ctf_buf, stroff);
  r.off = typeoff;
  for (uint64_t i = 1; i <= n; ++i) {
    const uint64_t at = r.off;
    // Raised with each record, and the record's offset is stored before the switch, because
    // comparing base types asks for the encoding of the very type being entered.
    dict->ctf_typemax = i;
    ctf_type_rec tp;
    if (!ops->read_type(&r, &tp)) return ctf_type_overrun(dict, at);
    const uint32_t kind = ops->kind(tp.ctt_info), vlen = ops->vlen(tp.ctt_info);
    const bool root = ops->isroot(tp.ctt_info);
    const uint64_t size = ops->type_size(&tp);
    const int64_t vb = ops->vbytes(dict, kind, size, vlen);
    if (vb < 0) return ECTF_CORRUPT;
    if (!vek_reader_skip(&r, static_cast<uint64_t>(vb))) return ctf_type_overrun(dict, at);
    dict->ctf_type_offsets[i] = static_cast<uint32_t>(at);
    const ctf_id_t id = ctf_index_to_type(dict, i);
    const char *name = ctf_string_text(dict, tp.ctt_name);
    int err = 0;
    switch (kind) {
      case CTF_K_UNKNOWN:
      case CTF_K_INTEGER:
      case CTF_K_FLOAT: {
        if (!root) break;
        ctf_id_t existing = ctf_dynhash_get_type(dict->ctf_type_names, name);
        if (!existing || ctf_base_type_replaces(dict, existing, id))
          err = ctf_dynhash_put_type(dict, dict->ctf_type_names, id, tp.ctt_name);
        break;
      }
      case CTF_K_POINTER: {
        const uint32_t ref = tp.ctt_size;
        // A child's own ids lie above the limit and its parent's at or below it. A child's pointer
        // to a parent type is skipped, since that index would name a different type here.
        const bool ours = child ? ref > limit : ref <= limit;
        // Masking with the limit gives the index: with a limit of 0x7fff, reference 0x8003 in a
        // child is index 3. The comparison with i also keeps the write inside the table. If
        // several pointers name one type, the last is kept.
        if (ours && (ref & limit) <= i) dict->ctf_ptr_index[ref & limit] = static_cast<uint32_t>(i);
        if (root) err = ctf_dynhash_put_type(dict, dict->ctf_type_names, id, tp.ctt_name);
        break;
      }
      case CTF_K_FUNCTION:
      case CTF_K_TYPEDEF:
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT:
        if (root) err = ctf_dynhash_put_type(dict, dict->ctf_type_names, id, tp.ctt_name);
        break;
      case CTF_K_STRUCT:
        if (size >= CTF_LSTRUCT_THRESH) ++nlstructs;
        if (root) err = ctf_dynhash_put_type(dict, dict->ctf_struct_names, id, tp.ctt_name);
        break;
      case CTF_K_UNION:
        if (size >= CTF_LSTRUCT_THRESH) ++nlunions;
        if (root) err = ctf_dynhash_put_type(dict, dict->ctf_union_names, id, tp.ctt_name);
        break;
      case CTF_K_ENUM:
        // A hidden enum gives neither its own name nor its enumerators to the name tables.
        if (!root) break;
        err = ctf_dynhash_put_type(dict, dict->ctf_enum_names, id, tp.ctt_name);
        if (!err && ctf_dynset_add(enums, reinterpret_cast<void *>(static_cast<uintptr_t>(id))) < 0)
          err = ctf_set_errno_code(dict, ENOMEM);
        break;
      case CTF_K_FORWARD: {
        if (!root) break;
        ctf_dynhash *table = ctf_table_of_kind(dict, tp.ctt_size);
        // A forward only fills a gap, while a struct, union or enum is put without asking. With a
        // forward as type 2 and the struct of the same name as type 7, the name leads to 7 in
        // whichever order they come.
        if (!ctf_dynhash_get_type(table, name)) err = ctf_dynhash_put_type(dict, table, id, tp.ctt_name);
        break;
      }
      case CTF_K_ARRAY:
      case CTF_K_SLICE:
        break;
      default:
        ctf_set_errno(dict, ECTF_CORRUPT);
        ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "init_static_types(): unhandled CTF kind: %x", kind);
        return ECTF_CORRUPT;
    }
    // The breaks above leave only the switch, so a failed insertion is caught here.
    if (err) return err;
  }
  // Needed for an empty type section, where the loop never sets it.
  dict->ctf_typemax = n;
  ctf_debug_printf("%lu total types processed\n", static_cast<unsigned long>(n));

  // Enumerators of root-visible enums share the name space of ordinary
  // types; a name met twice is ambiguous.
  ctf_iter_state *eit = nullptr;
  void *key;
  int err;
  while ((err = ctf_dynset_step(enums, &eit, &key)) == 0) {
    const auto enum_id = static_cast<ctf_id_t>(reinterpret_cast<uintptr_t>(key));
    ctf_iter_scope walk;
    const char *enumerator;
    while ((enumerator = ctf_next_enumerator(dict, enum_id, &walk.it, nullptr))) {
      if (ctf_note_enumerator_name(dict, enum_id, enumerator) < 0) {
        // The outer iterator is a plain pointer, so the early returns have to free it by hand.
        ctf_iter_free(eit);
        return dict->ctf_error_code;
      }
    }
    // A null enumerator means either the end of the enum or a failure; only the error code tells
    // them apart.
    if (dict->ctf_error_code != ECTF_NEXT_END) {
      ctf_iter_free(eit);
      return dict->ctf_error_code;
    }
    // Clears the end marker, which would otherwise remain on the dictionary as an error after a
    // successful open.
    dict->ctf_error_code = 0;
  }
  // The set's iterator reports through its return value, so a real failure is copied to the
  // dictionary here.
  if (err != ECTF_NEXT_END) return ctf_set_errno_code(dict, err);

  ctf_debug_printf("%zu enum names hashed\n", ctf_dynhash_elements(dict->ctf_enum_names));
  ctf_debug_printf("%zu conflicting enumerators identified\n", ctf_dynset_elements(dict->ctf_ambiguous_enumerators));
  ctf_debug_printf("%zu struct names hashed (%d long)\n", ctf_dynhash_elements(dict->ctf_struct_names),
                   static_cast<int>(nlstructs));
  ctf_debug_printf("%zu union names hashed (%d long)\n", ctf_dynhash_elements(dict->ctf_union_names),
                   static_cast<int>(nlunions));
  ctf_debug_printf("%zu base type names and identifiers hashed\n", ctf_dynhash_elements(dict->ctf_type_names));
  return 0;
}

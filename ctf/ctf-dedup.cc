// The type deduplicator under the CTF linker: every type of every input
// gets a content hash (SHA-1 over its kind, name and the hashes of what it
// refers to); identical types share a hash; names that stand for more than
// one distinct type mark those types, and everything that refers to them,
// conflicting. Emission then writes one type per unconflicted hash into the
// shared output and each conflicting type into the per-CU dictionary of the
// input it came from, referred types first, struct and union members in a
// second pass.
//
// A named struct or union (or a forward to one) is cited by its decorated
// name alone (a "stub"), which cuts the reference cycles C types form; each
// other type is hashed once per global id and cached, so the work is linear
// in the number of types. A cycle through unnamed types, which only damaged
// input makes, is caught by an in-progress mark and fails with 1007.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ctf/ctf.h"

namespace {

// The input half of this value is 0xffffffff. ctf_record_origin tests that half to recognise the
// marker, so no real input may carry that number.
constexpr uint64_t CTF_GID_MULTI = ~uint64_t{0};
// The most types one hash may be waiting on (the nesting of unnamed
// references); named structs and unions cut every legitimate chain.
constexpr size_t CTF_MAX_DEDUP_DEPTH = 4 * CTF_MAX_NESTING;
// Stands for type 0 and is returned without being interned. It gets no entry in hash_of_type or
// output_mapping, which is why the emission code must deal with type 0 before it looks up a hash.
const char ctf_unimplemented_hash[] = "00000000000000000000";

// The input number goes in the high half and the type id in the low half: input 2, type 0x15 gives
// 0x0000000200000015. The mask keeps high bits of a wide type id from spilling into the input
// number.
uint64_t ctf_gid(uint32_t input, ctf_id_t type) { return uint64_t{input} << 32 | (type & 0xffffffff); }
uint32_t ctf_gid_input(uint64_t gid) { return static_cast<uint32_t>(gid >> 32); }
ctf_id_t ctf_gid_type(uint64_t gid) { return gid & 0xffffffff; }

// Lets a type id sit in the value slot of a void-pointer table. Readers undo it with the reverse
// pair of casts.
void *ctf_key(uint64_t v) { return reinterpret_cast<void *>(static_cast<uintptr_t>(v)); }

// One entry per distinct hash. The gid that creates the entry is also the first one pushed, so
// gids is never empty once ctf_populate returns and gids.front() equals first_gid. Emission relies
// on that front element to stand for the whole group.
struct ctf_hash_entry {
  uint64_t first_gid;
  std::vector<uint64_t> gids;
  int kind;  // of one of its types
};

}  // namespace

// The tables keyed by const char * compare addresses, not text. That works because hashes and
// decorated names come from ctf_dedup_intern, which hands out one pointer per string; an equal
// string from elsewhere would miss its entry. The strings belong to the output's atom set, which
// ctf_dedup_free leaves in place.
struct ctf_dedup_state {
  int flags = 0;
  // Borrowed, like parents below: the state keeps the caller's arrays without copying them, so
  // they must stay valid until emission has finished.
  ctf_dict **inputs = nullptr;
  uint32_t ninputs = 0;
  uint32_t *parents = nullptr;
  // One cache per namespace, indexed by ctf_namespace_of and keyed by the undecorated name.
  std::unordered_map<std::string, const char *> decorated[4];
  // Maps a name to its hashes and how often each was counted. The count grows on each visit that
  // reaches ctf_populate, cached ones included, so an int cited from ten places outweighs one
  // cited from two when ctf_detect_ambiguity picks the commonest hash.
  std::unordered_map<const char *, std::unordered_map<const char *, uint64_t>> name_hash_counts;
  std::vector<const char *> name_order;  // names of name_hash_counts in the order first counted
  // Holds full hashes and never stub hashes. Emission looks types up here by global id, so it
  // finds the hash of the struct itself even where the citing type was hashed with the struct's
  // stub.
  std::unordered_map<uint64_t, const char *> hash_of_type;
  // The global id a decorated name was first seen at, or CTF_GID_MULTI once a second input has
  // used the name. It is filled in share-duplicates-only mode and read by
  // ctf_conflictify_unshared.
  std::unordered_map<const char *, uint64_t> origin_of_name;
  // Maps a cited hash to the hashes of the types that cite it. A named struct or union is filed
  // under its stub hash, not its full hash, and this is what stops conflict marking from spreading
  // through it.
  std::unordered_map<const char *, std::vector<const char *>> cited_by;
  std::unordered_map<const char *, ctf_hash_entry> output_mapping;
  std::vector<const char *> mapping_order;
  // Global ids already listed in output_mapping. ctf_populate runs again on cached visits, and
  // without this set one type would be listed, and when conflicting emitted, several times.
  std::unordered_set<uint64_t> populated;
  std::unordered_map<const ctf_dict *, uint32_t> input_index;
  // The first value is the global id of the input struct or union. The second packs the output's
  // input number in its high half, 0xffffffff meaning the shared output, and the new type id in
  // its low half.
  std::vector<std::pair<uint64_t, uint64_t>> pending_members;
  std::unordered_set<const char *> conflicted;
  std::unordered_set<uint64_t> in_progress;
  std::vector<ctf_dict *> targets;  // dictionaries given emission tables
};

namespace {

ctf_dedup_state *ctf_state(ctf_dict *out) { return out->ctf_dedup; }

// Returns the single kept copy of the text, so later comparisons can be made on pointers. On
// failure it returns null without setting an error code; that is left to the caller. After a
// successful add the set owns the copy and releases it with free, which matches strdup.
const char *ctf_dedup_intern(ctf_dict *out, const char *text) {
  const void *kept = nullptr;
  if (ctf_dynset_contains(out->ctf_dedup_atom_set, text, &kept)) return static_cast<const char *>(kept);
  char *copy = strdup(text);
  if (!copy || ctf_dynset_add(out->ctf_dedup_atom_set, copy) < 0) {
    std::free(copy);
    return nullptr;
  }
  return copy;
}

// Struct, union and enum tags live apart from ordinary names in C, so a struct foo and a typedef
// foo must not clash. For a forward the callers pass the kind it stands for, which puts it in the
// same namespace as its definition.
int ctf_namespace_of(uint32_t kind) {
  switch (kind) {
    case CTF_K_STRUCT:
      return 1;
    case CTF_K_UNION:
      return 2;
    case CTF_K_ENUM:
      return 3;
    default:
      return 0;
  }
}

// Prefixes the name with its namespace: struct foo becomes "s foo", enum foo becomes "e foo", and
// a typedef foo stays "foo". ctf_detect_ambiguity later tells tags from ordinary names by the
// space in second place, so the prefixes must stay one letter and a space.
const char *ctf_dedup_decorated_name(ctf_dict *out, uint32_t kind, const char *name) {
  static const char *const prefixes[4] = {"", "s ", "u ", "e "};
  const int ns = ctf_namespace_of(kind);
  auto &cache = ctf_state(out)->decorated[ns];
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  std::string full = std::string(prefixes[ns]) + name;
  const char *atom = ctf_dedup_intern(out, full.c_str());
  if (!atom) {
    ctf_set_errno(out, ENOMEM);
    return nullptr;
  }
  cache.emplace(name, atom);
  return atom;
}

// The record of TYPE of input N, with the input that holds it (a child's
// parent-range types are its parent input's).
struct ctf_input_rec {
  // May differ from the input that was asked for: a parent-range type reached through a child
  // carries the parent's number, and global ids must be built from this one.
  uint32_t input;
  ctf_dict *holder;
  ctf_type_rec tp;
  uint32_t kind, root, vlen;
};

// Gives a parent's type the same global id whichever child it is reached through. If input 3 is a
// child of input 0, its parent-range type 0x10 is counted as type 0x10 of input 0, so it is hashed
// and emitted once. An entry of parents that is out of range leaves the number unchanged.
uint32_t ctf_input_of(const ctf_dedup_state *st, uint32_t n, ctf_id_t type) {
  ctf_dict *d = st->inputs[n];
  if ((d->ctf_flags & LCTF_CHILD) && ctf_type_isparent(d, type) && st->parents && st->parents[n] < st->ninputs)
    return st->parents[n];
  return n;
}

bool ctf_input_lookup(const ctf_dedup_state *st, uint32_t n, ctf_id_t type, ctf_input_rec *r) {
  r->input = ctf_input_of(st, n, type);
  // The holder starts as the input asked for and is passed by address, so the lookup can move it
  // to the dictionary that holds the record. The reads below go through the holder because the
  // info word must be decoded by that dictionary's own operations.
  r->holder = st->inputs[n];
  if (ctf_find_type_record(&r->holder, type, &r->tp) < 0) return false;
  r->kind = r->holder->ctf_vops->kind(r->tp.ctt_info);
  r->root = r->holder->ctf_vops->isroot(r->tp.ctt_info);
  r->vlen = r->holder->ctf_vops->vlen(r->tp.ctt_info);
  return true;
}

const char *ctf_input_name(const ctf_dict *d) { return ctf_link_display_name(d); }

// Notes whether a name is used by more than one input. A name seen at type 5 of input 0 keeps that
// id when input 0 uses it again, and turns into CTF_GID_MULTI when input 2 does. After that it
// stays so, since the marker's input half fails the first test.
void ctf_record_origin(ctf_dedup_state *st, const char *decorated, uint64_t gid) {
  auto it = st->origin_of_name.find(decorated);
  if (it == st->origin_of_name.end()) {
    st->origin_of_name.emplace(decorated, gid);
    return;
  }
  const uint32_t have = ctf_gid_input(it->second);
  if (have != 0xffffffffu && have != ctf_gid_input(gid)) it->second = CTF_GID_MULTI;
}

// The order of first counting is kept separately because the maps are unordered and keyed by
// address. Walking name_order makes ambiguity detection visit names in the same order on each run.
void ctf_count_name(ctf_dedup_state *st, const char *name, const char *hash) {
  auto [it, fresh] = st->name_hash_counts.try_emplace(name);
  if (fresh) st->name_order.push_back(name);
  ++it->second[hash];
}

// Enters a hashed type in the tables that conflict detection and emission read. It runs on the
// first hashing and again on each cached visit: the mapping part then changes nothing, but the
// name counts go up once more.
void ctf_populate(ctf_dict *out, ctf_dedup_state *st, const char *hash, uint64_t gid, const char *decorated,
                  const ctf_input_rec &r, ctf_id_t type) {
  auto [it, fresh] = st->output_mapping.try_emplace(hash);
  if (fresh) {
    it->second.first_gid = gid;
    it->second.kind = static_cast<int>(r.kind);
    st->mapping_order.push_back(hash);
  }
  if (st->populated.insert(gid).second) it->second.gids.push_back(gid);
  // Enumerators share the ordinary namespace, so their bare names are counted against the enum's
  // hash. If two different enums both contain RED, or a typedef is called RED, the name has two
  // hashes and ctf_detect_ambiguity marks the less common one.
  if (r.kind == CTF_K_ENUM) {
    ctf_iter_scope walk;
    int value;
    while (const char *en = ctf_next_enumerator(r.holder, type, &walk.it, &value)) {
      const char *atom = ctf_dedup_intern(out, en);
      if (atom) ctf_count_name(st, atom, hash);
    }
  }
  if (decorated) ctf_count_name(st, decorated, hash);
}

// Feeds values to SHA-1 in a form that keeps neighbouring fields apart. Numbers go in with fixed
// widths and in the machine's own byte order, so the hashes are good for comparing types within a
// link, not for exchange between machines.
struct ctf_sha {
  sha160_context ctx;
  ctf_sha() { sha160_init(&ctx); }
  void bytes(const void *p, size_t n) { sha160_update(p, n, &ctx); }
  // The terminating zero is hashed as well; without it "ab" followed by "c" would give the same
  // bytes as "a" followed by "bc".
  void str(const char *s) { bytes(s, std::strlen(s) + 1); }
  void u32(uint32_t v) { bytes(&v, 4); }
  void u64(uint64_t v) { bytes(&v, 8); }
  void u16(uint16_t v) { bytes(&v, 2); }
};

const char *ctf_dedup_type_hash(ctf_dict *out, uint32_t n, ctf_id_t type, int flags);

// A cited type's hash, entered among the citers of HASH-to-be.
bool ctf_hash_cited(ctf_dict *out, ctf_sha &sha, uint32_t n, ctf_id_t type, std::vector<const char *> *cited) {
  // Flag 1 marks the type as cited, which allows the stub answer for a named struct or union.
  // Passing 0 here would make self-referring structs recurse. The citers cannot be filed yet
  // because the citing type's own hash is still unknown, so the cited hash is collected for later.
  const char *h = ctf_dedup_type_hash(out, n, type, 1);
  if (!h) return false;
  sha.str(h);
  cited->push_back(h);
  return true;
}

// Each level of a failed recursion adds its own diagnostic, while an error code already set on the
// output is kept, so the code names the deepest cause and the messages give the path to it. If
// neither dictionary has a code, ECTF_CORRUPT is used.
const char *ctf_hash_fail(ctf_dict *out, uint32_t n, ctf_id_t type, uint32_t kind, const char *what) {
  ctf_dedup_state *st = ctf_state(out);
  ctf_dict *input = st->inputs[n];
  if (out->ctf_error_code == 0) ctf_set_errno(out, ctf_last_error(input) ? ctf_last_error(input) : ECTF_CORRUPT);
  ctf_queue_diagnostic(out, 0, 0, "%s (%i): %s: during type hashing for type %lx, kind %i", ctf_input_name(input),
                       static_cast<int>(n), what, static_cast<unsigned long>(type), static_cast<int>(kind));
  return nullptr;
}

// Returns the interned hash of a type, or null after queueing a diagnostic. With flag 0, as
// ctf_dedup calls it, a struct is hashed with its members; with flag 1 a named one gives its stub.
// For struct node { struct node *next; } the full hash of node asks for the pointer, the pointer
// cites node with flag 1, and the recursion ends at the stub.
const char *ctf_dedup_type_hash(ctf_dict *out, uint32_t n0, ctf_id_t type, int flags) {
  if (type == 0) return ctf_unimplemented_hash;
  ctf_dedup_state *st = ctf_state(out);
  ctf_input_rec r;
  if (!ctf_input_lookup(st, n0, type, &r)) {
    ctf_set_errno(out, ctf_last_error(st->inputs[n0]));
    ctf_queue_diagnostic(out, 0, 0, "%s (%i): lookup failure for type %lx: flags %x", ctf_input_name(st->inputs[n0]),
                         static_cast<int>(n0), static_cast<unsigned long>(type), static_cast<unsigned>(flags));
    return nullptr;
  }
  const uint32_t n = r.input;
  ctf_dict *input = st->inputs[n];
  const uint64_t gid = ctf_gid(n, type);
  const char *raw = r.tp.ctt_name ? ctf_string_raw(r.holder, r.tp.ctt_name) : nullptr;
  const char *name = raw && raw[0] ? raw : nullptr;
  // For a forward, ctt_size holds the kind it stands for. So a forward to struct foo and the
  // definition of struct foo get the same decorated name, and with it the same stub hash.
  const uint32_t ns_kind = r.kind == CTF_K_FORWARD ? r.tp.ctt_size : r.kind;
  const char *decorated = nullptr;
  if (name && !(decorated = ctf_dedup_decorated_name(out, ns_kind, name))) return nullptr;
  // An unnamed struct or union has no name to stand for it, so it is hashed in full wherever it is
  // cited.
  const bool stub =
      (flags & 1) && name && (ns_kind == CTF_K_STRUCT || ns_kind == CTF_K_UNION) &&
      (r.kind == CTF_K_STRUCT || r.kind == CTF_K_UNION || r.kind == CTF_K_FORWARD);
  const bool share_dup = st->flags & CTF_LINK_SHARE_DUP_ONLY;

  // This path returns before hash_of_type and output_mapping are touched, so a stub is never
  // emitted as a type. The full hash is made when ctf_dedup reaches the struct in its own walk
  // over the input. The origin is still recorded, because a citation shows that this input uses
  // the name.
  if (stub) {
    if (share_dup) ctf_record_origin(st, decorated, gid);
    ctf_sha sha;
    sha.str(decorated);
    char hex[41];
    ctf_sha1_finish_hex(&sha.ctx, hex);
    const char *h = ctf_dedup_intern(out, hex);
    if (!h) {
      ctf_set_errno(out, ENOMEM);
      ctf_queue_diagnostic(out, 0, ENOMEM, "%s (%i): out of memory during forwarding-stub hashing for type with GID %p",
                           ctf_input_name(input), static_cast<int>(n), ctf_key(gid));
    }
    return h;
  }
  // A cached hit still goes through ctf_populate so that the use is counted towards the name's
  // commonest hash.
  if (auto it = st->hash_of_type.find(gid); it != st->hash_of_type.end()) {
    ctf_populate(out, st, it->second, gid, decorated, r, type);
    return it->second;
  }
  // A type met again while its hash is being made, or a chain of
  // references deeper than any C declaration makes, is damaged input.
  if (st->in_progress.size() > CTF_MAX_DEDUP_DEPTH || !st->in_progress.insert(gid).second) {
    ctf_set_errno(out, ECTF_CORRUPT);
    ctf_queue_diagnostic(out, 0, ECTF_CORRUPT, "%s (%i): type %lx refers to itself through unnamed types",
                         ctf_input_name(input), static_cast<int>(n), static_cast<unsigned long>(type));
    return nullptr;
  }
  // Clears the mark on each way out of the function. It is declared after the check above, so a
  // refused repeat does not erase the mark that belongs to the outer call still at work on the
  // same type.
  struct progress_guard {
    ctf_dedup_state *st;
    uint64_t gid;
    ~progress_guard() { st->in_progress.erase(gid); }
  } guard{st, gid};

  // A forward met in the plain walk does not count as an origin of its name; a cited one does,
  // through the stub path above.
  if (share_dup && name && r.kind != CTF_K_FORWARD) ctf_record_origin(st, decorated, gid);
  ctf_sha sha;
  // For these kinds the name is left out, so a stray name in the input cannot split pointers or
  // arrays that are otherwise equal.
  switch (r.kind) {
    case CTF_K_POINTER:
    case CTF_K_ARRAY:
    case CTF_K_FUNCTION:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT:
    case CTF_K_SLICE:
      break;
    default:
      if (name) sha.str(name);
      break;
  }
  // The kind keeps apart types whose other bytes agree, such as const and volatile versions of the
  // same cited type.
  sha.u32(r.kind);
  std::vector<const char *> cited;
  switch (r.kind) {
    case CTF_K_UNKNOWN:
      break;
    // The forwarded kind is part of the hash, so forwards to struct foo and union foo differ
    // although both have kind CTF_K_FORWARD.
    case CTF_K_FORWARD:
      sha.u32(r.tp.ctt_size);
      break;
    case CTF_K_INTEGER:
    case CTF_K_FLOAT: {
      ctf_encoding_rec enc;
      if (ctf_get_encoding(r.holder, type, &enc) < 0) return ctf_hash_fail(out, n, type, r.kind, "error getting encoding");
      sha.u32(r.tp.ctt_size);
      sha.bytes(&enc, sizeof enc);
      break;
    }
    // Names and values are hashed in the order they are stored, so the same enumerators in another
    // order make a different type.
    case CTF_K_ENUM: {
      sha.u32(r.tp.ctt_size);
      ctf_iter_scope walk;
      int value;
      while (const char *en = ctf_next_enumerator(r.holder, type, &walk.it, &value)) {
        sha.str(en);
        int32_t v = value;
        sha.bytes(&v, 4);
      }
      // The walk returns null both at its end and on failure; ECTF_NEXT_END tells the two apart.
      // Without this check a damaged enum would be hashed from the part that could be read.
      if (ctf_last_error(r.holder) != ECTF_NEXT_END)
        return ctf_hash_fail(out, n, type, r.kind, "error doing enum member iteration");
      break;
    }
    // For these kinds ctt_size holds the id of the referred type, not a size.
    case CTF_K_TYPEDEF:
    case CTF_K_POINTER:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT:
      if (!ctf_hash_cited(out, sha, n, r.tp.ctt_size, &cited))
        return ctf_hash_fail(out, n, type, r.kind, "error doing referenced type hashing");
      break;
    case CTF_K_SLICE: {
      // The length must be tested before the raw reads below: a 32-bit base type id at byte 0 and
      // two 16-bit fields at bytes 4 and 6.
      if (r.tp.data_len < CTF_SLICE_SIZE) return ctf_hash_fail(out, n, type, r.kind, "error getting encoding");
      sha.u64(r.holder->ctf_vops->type_size(&r.tp));
      if (!ctf_hash_cited(out, sha, n, ctf_get_u32(r.tp.data), &cited))
        return ctf_hash_fail(out, n, type, r.kind, "error doing slice-referenced type hashing");
      sha.u16(ctf_get_u16(r.tp.data + 4));
      sha.u16(ctf_get_u16(r.tp.data + 6));
      break;
    }
    case CTF_K_ARRAY: {
      ctf_array_rec ar;
      if (ctf_get_array_info(r.holder, type, &ar) < 0)
        return ctf_hash_fail(out, n, type, r.kind, "error getting array info");
      if (!ctf_hash_cited(out, sha, n, ar.ctr_contents, &cited))
        return ctf_hash_fail(out, n, type, r.kind, "error doing array contents type hashing");
      if (!ctf_hash_cited(out, sha, n, ar.ctr_index, &cited))
        return ctf_hash_fail(out, n, type, r.kind, "error doing array index type hashing");
      // The element count goes in after the two type hashes, so int[3] and int[4] get different
      // hashes while sharing both cited types.
      sha.u32(ar.ctr_nelems);
      break;
    }
    case CTF_K_FUNCTION: {
      ctf_func_rec fr;
      if (ctf_get_function_info(r.holder, type, &fr) < 0)
        return ctf_hash_fail(out, n, type, r.kind, "error getting func type info");
      if (!ctf_hash_cited(out, sha, n, fr.ctc_return, &cited))
        return ctf_hash_fail(out, n, type, r.kind, "error getting func return type");
      // The argument count and flags are hashed next to the argument types, so functions that
      // differ in their flags alone stay distinct.
      sha.u32(fr.ctc_argc);
      sha.u32(fr.ctc_flags);
      std::vector<ctf_id_t> args(fr.ctc_argc);
      if (fr.ctc_argc && ctf_get_function_args(r.holder, type, fr.ctc_argc, args.data()) < 0)
        return ctf_hash_fail(out, n, type, r.kind, "error getting func arg type");
      for (ctf_id_t a : args)
        if (!ctf_hash_cited(out, sha, n, a, &cited))
          return ctf_hash_fail(out, n, type, r.kind, "error doing func arg type hashing");
      break;
    }
    case CTF_K_STRUCT:
    case CTF_K_UNION: {
      sha.u64(r.holder->ctf_vops->type_size(&r.tp));
      ctf_iter_scope walk;
      const char *mname;
      ctf_id_t mtype;
      int64_t off;
      // Any negative offset ends the loop, whether the members ran out or the walk failed; the
      // check after it decides which. Name, type and offset all count, so moving a member makes a
      // new type even if the total size stays the same.
      while ((off = ctf_next_member(r.holder, type, &walk.it, &mname, &mtype, 0)) >= 0) {
        sha.str(mname ? mname : "");
        if (!ctf_hash_cited(out, sha, n, mtype, &cited))
          return ctf_hash_fail(out, n, type, r.kind, "error doing struct/union member type hashing");
        sha.u64(static_cast<uint64_t>(off));
      }
      if (ctf_last_error(r.holder) != ECTF_NEXT_END)
        return ctf_hash_fail(out, n, type, r.kind, "error doing struct/union member iteration");
      break;
    }
    default:
      ctf_set_errno(out, ECTF_CORRUPT);
      return ctf_hash_fail(out, n, type, r.kind, "error: unknown type kind");
  }
  char hex[41];
  ctf_sha1_finish_hex(&sha.ctx, hex);
  const char *h = ctf_dedup_intern(out, hex);
  if (!h) {
    ctf_set_errno(out, ENOMEM);
    return ctf_hash_fail(out, n, type, r.kind, "cannot intern hash");
  }
  // Filed only now that the whole hash is known, so a failed type leaves no citations behind. The
  // test of the last entry drops direct repeats: a function taking three ints is added once under
  // int. Repeats that slip past it do no harm, since marking handles each hash once.
  for (const char *c : cited) {
    auto &citers = st->cited_by[c];
    if (citers.empty() || citers.back() != h) citers.push_back(h);
  }
  st->hash_of_type.emplace(gid, h);
  ctf_populate(out, st, h, gid, decorated, r, type);
  return h;
}

// Marks a hash and, through cited_by, the types that cite it. If typedef foo_t conflicts, so do
// foo_t * and a struct bar with a foo_t member. It stops there for struct bar *, because that
// pointer is filed under bar's stub hash; such a pointer can stay shared and gets a synthetic
// forward at emission.
int ctf_dedup_mark_conflicting(ctf_dict *out, const char *hash) {
  ctf_dedup_state *st = ctf_state(out);
  std::vector<const char *> work{hash};
  while (!work.empty()) {
    const char *h = work.back();
    work.pop_back();
    // A hash already marked had its citers queued at that time, so it is skipped. This also ends
    // the loop if citations form a cycle.
    if (!st->conflicted.insert(h).second) continue;
    ctf_debug_printf("Marking %s as conflicted\n", h);
    auto it = st->cited_by.find(h);
    if (it != st->cited_by.end())
      for (const char *c : it->second) work.push_back(c);
  }
  return 0;
}

// Finds names that stand for more than one hash and marks the losers. Tags and ordinary names
// follow different rules: for tags all real definitions lose, for ordinary names the commonest
// hash stays shared.
int ctf_detect_ambiguity(ctf_dict *out) {
  ctf_dedup_state *st = ctf_state(out);
  for (const char *name : st->name_order) {
    const auto &counts = st->name_hash_counts[name];
    if (counts.size() < 2) continue;
    // Testing the first character before the second keeps an empty name from being read past its
    // end.
    if (name[0] && name[1] == ' ') {
      std::vector<const char *> real;
      for (const auto &[h, count] : counts) {
        auto m = st->output_mapping.find(h);
        if (m == st->output_mapping.end()) {
          ctf_debug_printf("Looked up type kind by nonexistent hash %s.\n", h);
          return ctf_set_errno(out, ECTF_INTERNAL);
        }
        if (m->second.kind != static_cast<int>(CTF_K_FORWARD)) real.push_back(h);
      }
      // Forwards do not count as rivals. One definition of struct foo plus a forward to it is no
      // conflict, whereas two different definitions both become conflicting and neither goes into
      // the shared output as the definition of foo.
      if (real.size() >= 2)
        for (const char *h : real) {
          ctf_debug_printf("Marking %s, with hash %s, conflicting: one of many non-forward GIDs for %s\n", h, h, name);
          ctf_dedup_mark_conflicting(out, h);
        }
      continue;
    }
    // The commonest hash wins; ties go to the one first seen earlier.
    const char *best = nullptr;
    uint64_t best_count = 0, best_gid = 0;
    for (const auto &[h, count] : counts) {
      auto m = st->output_mapping.find(h);
      const uint64_t first = m == st->output_mapping.end() ? CTF_GID_MULTI : m->second.first_gid;
      // Map order depends on addresses, so the tie rule on the first global id is what keeps the
      // choice repeatable. With counts of 5 for hash A and 2 for hash B, B is marked; with 3 and
      // 3, the hash whose first id is lower stays shared.
      if (!best || count > best_count || (count == best_count && first < best_gid)) {
        best = h;
        best_count = count;
        best_gid = first;
      }
    }
    for (const auto &[h, count] : counts)
      if (h != best) {
        ctf_debug_printf("Marking %s, an uncommon hash for %s, conflicting\n", h, name);
        ctf_dedup_mark_conflicting(out, h);
      }
  }
  return 0;
}

// Marks the types found in one input alone, so that the shared output keeps what several inputs
// have in common. Seeing a type in an input and in that input's own parent does not count as
// sharing. Each other input is compared with the first one, and a single unrelated input is
// enough.
void ctf_conflictify_unshared(ctf_dict *out) {
  ctf_dedup_state *st = ctf_state(out);
  std::vector<const char *> unshared;
  for (const char *h : st->mapping_order) {
    const ctf_hash_entry &e = st->output_mapping[h];
    const uint32_t first = ctf_gid_input(e.gids.front());
    bool shared = false;
    for (uint64_t g : e.gids) {
      const uint32_t in = ctf_gid_input(g);
      if (in == first) continue;
      const bool related = (st->parents && (st->parents[in] == first || st->parents[first] == in));
      if (!related) {
        shared = true;
        break;
      }
    }
    if (shared) continue;
    // A struct defined in one input may still be cited by name in others. If input 0 defines
    // struct foo and input 1 merely points to it, the stub path has set the origin of "s foo" to
    // CTF_GID_MULTI, and the definition stays shared so that shared pointers can refer to it
    // directly.
    if (e.kind == static_cast<int>(CTF_K_STRUCT) || e.kind == static_cast<int>(CTF_K_UNION) ||
        e.kind == static_cast<int>(CTF_K_FORWARD)) {
      ctf_input_rec r;
      const uint64_t g = e.gids.front();
      if (ctf_input_lookup(st, ctf_gid_input(g), ctf_gid_type(g), &r) && r.tp.ctt_name) {
        const char *nm = ctf_string_raw(r.holder, r.tp.ctt_name);
        const uint32_t ns_kind = r.kind == CTF_K_FORWARD ? r.tp.ctt_size : r.kind;
        const char *d = nm && nm[0] ? ctf_dedup_decorated_name(out, ns_kind, nm) : nullptr;
        auto o = d ? st->origin_of_name.find(d) : st->origin_of_name.end();
        if (o != st->origin_of_name.end() && o->second == CTF_GID_MULTI) continue;
      }
    }
    unshared.push_back(h);
  }
  for (const char *h : unshared) ctf_dedup_mark_conflicting(out, h);
}

}  // namespace

// The parent's compilation unit name is preferred, so messages about a child carry the name of its
// parent when that has one.
const char *ctf_link_display_name(const ctf_dict *dict) {
  if (dict->ctf_parent_ref && dict->ctf_parent_ref->ctf_cu_name) return dict->ctf_parent_ref->ctf_cu_name;
  if (dict->ctf_cu_name) return dict->ctf_cu_name;
  return "(unnamed)";
}

// Frees the state and the emission tables. The targets are plain pointers, so those dictionaries
// must still be open. A dictionary may be both in targets and in the outputs given; clearing the
// pointers keeps the second visit from freeing the same table again. With no state and no outputs
// there is nothing to do, and ctf_dedup calls it in that form first.
void ctf_dedup_free(ctf_dict *out, ctf_dict **outputs, uint32_t noutputs) {
  ctf_dedup_state *st = out->ctf_dedup;
  if (st)
    for (ctf_dict *t : st->targets) {
      ctf_dynhash_free(t->cd_output_emission_hashes);
      t->cd_output_emission_hashes = nullptr;
      ctf_dynhash_free(t->cd_substitute_forwards);
      t->cd_substitute_forwards = nullptr;
    }
  for (uint32_t i = 0; outputs && i < noutputs; ++i) {
    ctf_dynhash_free(outputs[i]->cd_output_emission_hashes);
    outputs[i]->cd_output_emission_hashes = nullptr;
    ctf_dynhash_free(outputs[i]->cd_substitute_forwards);
    outputs[i]->cd_substitute_forwards = nullptr;
  }
  delete st;
  out->ctf_dedup = nullptr;
}

// May be called repeatedly; an existing set is kept, and the strings in it stay valid from one
// deduplication to the next.
int ctf_dedup_make_atom_set(ctf_dict *dict) {
  if (dict->ctf_dedup_atom_set) return 0;
  dict->ctf_dedup_atom_set = ctf_dynset_new(oahash_string_hash, oahash_string_equal, std::free);
  return dict->ctf_dedup_atom_set ? 0 : ctf_set_errno(dict, ENOMEM);
}

// Hashes the types of all inputs and decides which conflict; nothing is written until
// ctf_dedup_emit_all. The atom set must exist before any hashing, and a state left from an earlier
// run is dropped first. On failure the new state is freed again, so a later emission call finds
// none and fails instead of working from half-filled tables.
int ctf_dedup(ctf_dict *out, ctf_dict **inputs, uint32_t ninputs, uint32_t *parents, int cu_mapped) {
  if (ctf_dedup_make_atom_set(out) < 0) {
    ctf_queue_diagnostic(out, 0, ENOMEM, "ctf_dedup_init: cannot initialize: out of memory");
    return -1;
  }
  ctf_dedup_free(out, nullptr, 0);
  auto *st = new (std::nothrow) ctf_dedup_state;
  if (!st) {
    ctf_queue_diagnostic(out, 0, ENOMEM, "ctf_dedup_init: cannot initialize: out of memory");
    return ctf_set_errno(out, ENOMEM);
  }
  out->ctf_dedup = st;
  st->inputs = inputs;
  st->ninputs = ninputs;
  st->parents = parents;
  for (uint32_t i = 0; i < ninputs; ++i) {
    ctf_debug_printf("Input %i: %s\n", static_cast<int>(i), ctf_link_display_name(inputs[i]));
    st->input_index.emplace(inputs[i], i);
  }
  st->flags = out->ctf_link_options;
  // With cu_mapped, conflicting types go hidden into the same output instead of a per-CU one, so
  // marking unshared types as conflicting would merely hide them.
  if (cu_mapped) st->flags &= ~CTF_LINK_SHARE_DUP_ONLY;

  ctf_debug_printf("Computing type hashes\n");
  for (uint32_t i = 0; i < ninputs; ++i) {
    ctf_iter_state *it = nullptr;
    ctf_id_t type;
    while ((type = ctf_next_type(inputs[i], &it, nullptr, 1)) != CTF_ERR) {
      if (!ctf_dedup_type_hash(out, i, type, 0)) {
        // The walk is left midway here, so its iterator has to be released by hand.
        ctf_iter_free(it);
        ctf_dedup_free(out, nullptr, 0);
        return -1;
      }
    }
    if (ctf_last_error(inputs[i]) != ECTF_NEXT_END) {
      ctf_set_errno(out, ctf_last_error(inputs[i]));
      ctf_queue_diagnostic(out, 0, 0, "iteration failure computing type hashes");
      ctf_dedup_free(out, nullptr, 0);
      return -1;
    }
  }
  ctf_debug_printf("Detecting type name ambiguity\n");
  if (ctf_detect_ambiguity(out) < 0) {
    ctf_dedup_free(out, nullptr, 0);
    return -1;
  }
  // This comes last because it needs the complete mapping: whether a type is shared is known only
  // after all inputs have been hashed.
  if (st->flags & CTF_LINK_SHARE_DUP_ONLY) {
    ctf_debug_printf("Conflictifying unshared types\n");
    ctf_conflictify_unshared(out);
  }
  return 0;
}

// ----------------------------------------------------------------- emission

namespace {

// The visited set holds hashes whose walk has begun. ctf_walk_hash enters a hash before it follows
// the references, which keeps a type from being emitted twice when several others refer to it.
struct ctf_emit_ctx {
  ctf_dict *out;
  ctf_dedup_state *st;
  int cu_mapped;
  std::unordered_set<const char *> visited;
};

// The first table maps a hash to its type id in this target, the second a decorated struct or
// union name to its synthetic forward there. No free functions are given: keys are interned
// strings owned by the atom set, and values are type ids cast to pointers.
int ctf_make_emission_tables(ctf_dict *out, ctf_dict *target) {
  if (target->cd_output_emission_hashes) return 0;
  target->cd_output_emission_hashes = ctf_dynhash_new(ctf_hash_key_int, ctf_equal_key_int, nullptr, nullptr);
  target->cd_substitute_forwards = ctf_dynhash_new(ctf_hash_key_int, ctf_equal_key_int, nullptr, nullptr);
  if (!target->cd_output_emission_hashes || !target->cd_substitute_forwards) {
    ctf_queue_diagnostic(out, 0, ENOMEM, "out of memory creating emission-tracking hashes");
    return ctf_set_errno(out, ENOMEM);
  }
  ctf_state(out)->targets.push_back(target);
  return 0;
}

// Creates the dictionary of an input on the first conflicting type and returns the same one
// afterwards. It is made a child of the shared output, so its types can refer to shared ones. The
// partner links are set last, so a failed attempt leaves the input without a half-made partner.
ctf_dict *ctf_per_cu_target(ctf_emit_ctx *c, uint32_t i) {
  ctf_dict *input = c->st->inputs[i];
  if (input->ctf_link_cu_partner) return input->ctf_link_cu_partner;
  int err = 0;
  ctf_dict *cu = ctf_create_writable(&err);
  const char *cu_name = input->ctf_cu_name ? input->ctf_cu_name : "unnamed-CU";
  if (!cu) {
    ctf_set_errno(c->out, err);
    ctf_queue_diagnostic(c->out, 0, err, "cannot create per-CU CTF archive for CU %s", cu_name);
    return nullptr;
  }
  cu->ctf_flags |= LCTF_NO_DUPLICATE_ENUMERATORS;
  ctf_attach_parent_unref(cu, c->out);
  if (ctf_set_cu_name(cu, cu_name) < 0 || ctf_set_parent_name(cu, ".ctf") < 0) {
    ctf_set_errno(c->out, ENOMEM);
    ctf_dict_close(cu);
    return nullptr;
  }
  input->ctf_link_cu_partner = cu;
  cu->ctf_link_cu_partner = input;
  return cu;
}

// Returns 0 when no substitute is needed, CTF_ERR on failure and otherwise the id of a forward.
// The callers return any nonzero result at once, so errors pass through as well. It applies when a
// dictionary that is not a child must refer to a conflicting named struct or union, whose
// definition lives in a per-CU child the parent cannot refer to.
ctf_id_t ctf_substitute_forward(ctf_emit_ctx *c, ctf_dict *target, uint32_t n, ctf_id_t type, const char *hash) {
  if (!c->st->conflicted.count(hash) || (target->ctf_flags & LCTF_CHILD)) return 0;
  ctf_input_rec r;
  if (!ctf_input_lookup(c->st, n, type, &r)) return 0;
  const uint32_t ns_kind = r.kind == CTF_K_FORWARD ? r.tp.ctt_size : r.kind;
  if (ns_kind != CTF_K_STRUCT && ns_kind != CTF_K_UNION) return 0;
  if (r.kind != CTF_K_STRUCT && r.kind != CTF_K_UNION && r.kind != CTF_K_FORWARD) return 0;
  const char *name = r.tp.ctt_name ? ctf_string_raw(r.holder, r.tp.ctt_name) : nullptr;
  if (!name || !name[0]) return 0;
  const char *decorated = ctf_dedup_decorated_name(c->out, ns_kind, name);
  if (!decorated) return CTF_ERR;
  if (ctf_make_emission_tables(c->out, target) < 0) return CTF_ERR;
  ctf_debug_printf("Using synthetic forward for conflicted struct/union with hval %s\n", hash);
  // The forward is kept by name, not by hash, so all conflicting versions of struct foo share a
  // single forward in the target.
  if (ctf_id_t have = ctf_dynhash_get_type(target->cd_substitute_forwards, decorated)) return have;
  ctf_id_t fwd = ctf_add_forward_decl(target, 1, name, ns_kind);
  if (fwd == CTF_ERR) {
    ctf_set_errno(c->out, ctf_last_error(target));
    ctf_queue_diagnostic(c->out, 0, 0, "cannot add synthetic forward for type %i/%lx", static_cast<int>(n),
                         static_cast<unsigned long>(type));
    return CTF_ERR;
  }
  if (ctf_dynhash_put(target->cd_substitute_forwards, const_cast<char *>(decorated), ctf_key(fwd)) < 0) {
    ctf_set_errno(c->out, ENOMEM);
    return CTF_ERR;
  }
  ctf_debug_printf("Cross-TU conflicted struct: passing back forward, %lx\n", static_cast<unsigned long>(fwd));
  return fwd;
}

ctf_id_t ctf_internal(ctf_dict *out, const char *what) {
  ctf_queue_diagnostic(out, 0, ECTF_INTERNAL, "internal error: %s", what);
  return ctf_set_typed_errno(out, ECTF_INTERNAL);
}

// Turns an input type id into the id a type in the target should refer to. It tries a synthetic
// forward, then the target's own table, and for a child target the same two steps in the shared
// parent. Nothing is emitted on demand apart from forwards: a referred type that has not been
// emitted yet is an internal error, so references must be walked first.
ctf_id_t ctf_dedup_type_to_target(ctf_emit_ctx *c, ctf_dict *target, uint32_t n0, ctf_id_t type) {
  if (type == CTF_ERR) return CTF_ERR;
  if (type == 0) {
    ctf_debug_printf("%i/%lx: unimplemented type\n", static_cast<int>(n0), static_cast<unsigned long>(type));
    return 0;
  }
  ctf_debug_printf("Mapping %i/%lx to target %p (%s)\n", static_cast<int>(n0), static_cast<unsigned long>(type),
                   static_cast<void *>(target), ctf_link_display_name(target));
  const uint32_t n = ctf_input_of(c->st, n0, type);
  auto h = c->st->hash_of_type.find(ctf_gid(n, type));
  if (h == c->st->hash_of_type.end() || !target->cd_output_emission_hashes)
    return ctf_internal(c->out, "hval && td->cd_output_emission_hashes");
  const char *hash = h->second;
  if (ctf_id_t fwd = ctf_substitute_forward(c, target, n, type, hash)) return fwd;
  ctf_debug_printf("Looking up %i/%lx, hash %s, in target\n", static_cast<int>(n), static_cast<unsigned long>(type),
                   hash);
  void *value = nullptr;
  if (ctf_dynhash_get_entry(target->cd_output_emission_hashes, hash, nullptr, &value))
    return static_cast<ctf_id_t>(reinterpret_cast<uintptr_t>(value));
  // Only a per-CU child can fall back on the shared output. The shared output has no parent to
  // search, so a miss there ends the lookup.
  if (target == c->out || !(target->ctf_flags & LCTF_CHILD))
    return ctf_internal(c->out, "(target != output) && (target->ctf_flags & LCTF_CHILD)");
  ctf_debug_printf("Checking shared parent for target\n");
  if (ctf_id_t fwd = ctf_substitute_forward(c, c->out, n, type, hash)) return fwd;
  if (c->out->cd_output_emission_hashes &&
      ctf_dynhash_get_entry(c->out->cd_output_emission_hashes, hash, nullptr, &value))
    return static_cast<ctf_id_t>(reinterpret_cast<uintptr_t>(value));
  return ctf_internal(c->out, "target_id");
}

// The error code is taken from the dictionary where the failing call was made and copied to the
// output, with ECTF_INTERNAL if there is none. The last argument only selects the wording.
int ctf_emit_fail(ctf_emit_ctx *c, ctf_dict *from, uint32_t n, ctf_id_t type, const char *what, bool input_side) {
  ctf_dict *input = c->st->inputs[n];
  ctf_set_errno(c->out, ctf_last_error(from) ? ctf_last_error(from) : ECTF_INTERNAL);
  ctf_queue_diagnostic(c->out, 0, 0,
                       input_side ? "%s (%i): while emitting deduplicated %s, error getting input type %lx"
                                  : "%s (%i): while emitting deduplicated %s, error emitting target type from input "
                                    "type %lx",
                       ctf_input_name(input), static_cast<int>(n), what, static_cast<unsigned long>(type));
  return -1;
}

// Adds one type to its target and records its new id under the hash. The types it refers to must
// have been emitted already, which ctf_walk_gid sees to; struct and union members are left for the
// second pass.
int ctf_emit_type(ctf_emit_ctx *c, uint32_t n, ctf_id_t type, const char *hash, int depth) {
  ctf_dedup_state *st = c->st;
  const bool conflicted = st->conflicted.count(hash) != 0;
  ctf_dict *target = c->out;
  int output_num = -1;
  ctf_debug_printf("%i: Emitting type with hash %s from %s: determining target\n", depth, hash,
                   ctf_input_name(st->inputs[n]));
  // Under cu_mapped a conflicting type stays in the single output and output_num remains -1, which
  // later selects the shared output when members are added.
  if (conflicted && !c->cu_mapped) {
    ctf_debug_printf("%i: Type %s in %i/%lx is conflicted: inserting into per-CU target.\n", depth, hash,
                     static_cast<int>(n), static_cast<unsigned long>(type));
    if (!(target = ctf_per_cu_target(c, n))) return -1;
    output_num = static_cast<int>(n);
  }
  ctf_input_rec r;
  if (!ctf_input_lookup(st, n, type, &r)) {
    ctf_set_errno(c->out, ctf_last_error(st->inputs[n]));
    ctf_queue_diagnostic(c->out, 0, 0, "%s: lookup failure for type %lx", ctf_input_name(st->inputs[n]),
                         static_cast<unsigned long>(type));
    return -1;
  }
  ctf_dict *input = r.holder;
  const char *name = r.tp.ctt_name ? ctf_string_raw(input, r.tp.ctt_name) : nullptr;
  uint32_t root = r.root;
  // Conflicting types that share one output are made non-root, so that they do not compete for the
  // visible name.
  if (c->cu_mapped && conflicted) {
    root = 0;
  } else if (name && name[0]) {
    // If the name already belongs to a real type in the target, this one is added hidden. A
    // forward there does not count, so a definition that follows its own forward keeps its
    // visibility.
    ctf_id_t have = ctf_lookup_raw_name(target, r.kind == CTF_K_FORWARD ? r.tp.ctt_size : r.kind, name);
    if (have && ctf_kind_of_type(target, have) != static_cast<int>(CTF_K_FORWARD)) root = 0;
  }
  ctf_debug_printf("%i: Emitting type with hash %s (%s), into target %i/%p\n", depth, hash, name ? name : "",
                   output_num, static_cast<void *>(target));
  // The tables must exist before to_target runs, since a target without them is treated as an
  // internal error there.
  if (ctf_make_emission_tables(c->out, target) < 0) return -1;

  ctf_id_t made = CTF_ERR;
  auto to_target = [&](ctf_id_t t) { return ctf_dedup_type_to_target(c, target, n, t); };
  switch (r.kind) {
    case CTF_K_UNKNOWN:
      if ((made = ctf_add_unknown(target, root, name)) == CTF_ERR)
        return ctf_emit_fail(c, target, n, type, "unknown type", false);
      break;
    case CTF_K_FORWARD:
      if ((made = ctf_add_forward_decl(target, root, name, r.tp.ctt_size)) == CTF_ERR)
        return ctf_emit_fail(c, target, n, type, "forward", false);
      break;
    case CTF_K_INTEGER:
    case CTF_K_FLOAT: {
      ctf_encoding_rec enc;
      if (ctf_get_encoding(input, type, &enc) < 0) return ctf_emit_fail(c, input, n, type, "float/int", true);
      made = r.kind == CTF_K_INTEGER ? ctf_add_int_type(target, root, name, &enc)
                                     : ctf_add_float_type(target, root, name, &enc);
      if (made == CTF_ERR) return ctf_emit_fail(c, target, n, type, "float/int", false);
      break;
    }
    case CTF_K_ENUM: {
      if ((made = ctf_add_enum_type(target, root, name)) == CTF_ERR)
        return ctf_emit_fail(c, target, n, type, "enum", false);
      ctf_iter_scope walk;
      int value;
      while (const char *en = ctf_next_enumerator(input, type, &walk.it, &value))
        if (ctf_add_enum_member(target, made, en, value) < 0) {
          ctf_queue_diagnostic(target, 0, 0, "%s (%i): cannot add enumeration value %s from input type %lx",
                               ctf_input_name(st->inputs[n]), static_cast<int>(n), en,
                               static_cast<unsigned long>(type));
          return ctf_set_errno(c->out, ctf_last_error(target));
        }
      if (ctf_last_error(input) != ECTF_NEXT_END) return ctf_emit_fail(c, input, n, type, "enum", true);
      break;
    }
    case CTF_K_TYPEDEF: {
      ctf_id_t ref = to_target(r.tp.ctt_size);
      if (ref == CTF_ERR || (made = ctf_add_typedef_type(target, root, name, ref)) == CTF_ERR)
        return ctf_emit_fail(c, target, n, type, "typedef", false);
      break;
    }
    case CTF_K_POINTER:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT: {
      ctf_id_t ref = to_target(r.tp.ctt_size);
      if (ref != CTF_ERR)
        made = r.kind == CTF_K_POINTER    ? ctf_add_pointer_type(target, root, ref)
               : r.kind == CTF_K_VOLATILE ? ctf_add_volatile_type(target, root, ref)
               : r.kind == CTF_K_CONST    ? ctf_add_const_type(target, root, ref)
                                          : ctf_add_restrict_type(target, root, ref);
      if (made == CTF_ERR) return ctf_emit_fail(c, target, n, type, "pointer or cvr-qual", false);
      break;
    }
    case CTF_K_SLICE: {
      ctf_encoding_rec enc;
      if (ctf_get_encoding(input, type, &enc) < 0 || r.tp.data_len < CTF_SLICE_SIZE)
        return ctf_emit_fail(c, input, n, type, "slice", true);
      ctf_id_t base = to_target(ctf_get_u32(r.tp.data));
      if (base == CTF_ERR || (made = ctf_add_slice_type(target, root, base, &enc)) == CTF_ERR)
        return ctf_emit_fail(c, target, n, type, "slice", false);
      break;
    }
    case CTF_K_ARRAY: {
      ctf_array_rec ar;
      if (ctf_get_array_info(input, type, &ar) < 0) return ctf_emit_fail(c, input, n, type, "array info", true);
      ar.ctr_contents = to_target(ar.ctr_contents);
      ar.ctr_index = to_target(ar.ctr_index);
      if (ar.ctr_contents == CTF_ERR || ar.ctr_index == CTF_ERR || (made = ctf_add_array(target, root, &ar)) == CTF_ERR)
        return ctf_emit_fail(c, target, n, type, "array info", false);
      break;
    }
    case CTF_K_FUNCTION: {
      ctf_func_rec fr;
      if (ctf_get_function_info(input, type, &fr) < 0) return ctf_emit_fail(c, input, n, type, "function", true);
      std::vector<ctf_id_t> args(fr.ctc_argc);
      if (fr.ctc_argc && ctf_get_function_args(input, type, fr.ctc_argc, args.data()) < 0)
        return ctf_emit_fail(c, input, n, type, "function args", true);
      fr.ctc_return = to_target(fr.ctc_return);
      bool ok = fr.ctc_return != CTF_ERR;
      for (ctf_id_t &a : args)
        if (ok && (a = to_target(a)) == CTF_ERR) ok = false;
      if (!ok || (made = ctf_add_function_type(target, root, &fr, args.data())) == CTF_ERR)
        return ctf_emit_fail(c, target, n, type, "function", false);
      break;
    }
    case CTF_K_STRUCT:
    case CTF_K_UNION: {
      const uint64_t size = input->ctf_vops->type_size(&r.tp);
      // The struct is added empty but with its final size, because its members may refer to types
      // not emitted yet, the struct itself among them.
      made = r.kind == CTF_K_STRUCT ? ctf_add_struct_with_size(target, root, name, size)
                                    : ctf_add_union_with_size(target, root, name, size);
      if (made == CTF_ERR) return ctf_emit_fail(c, target, n, type, "structure/union", false);
      ctf_debug_printf("%i: Noting need to emit members of %p -> %p\n", depth, ctf_key(ctf_gid(n, type)), ctf_key(made));
      // With output_num -1 and new id 7 the second value becomes 0xffffffff00000007. The cast to
      // 32 bits first keeps the sign of -1 from spreading over the type id.
      st->pending_members.emplace_back(ctf_gid(n, type),
                                       uint64_t{static_cast<uint32_t>(output_num)} << 32 | (made & 0xffffffff));
      break;
    }
    default:
      ctf_queue_diagnostic(c->out, 0, ECTF_CORRUPT, "%s: unknown type kind for input type %lx",
                           ctf_input_name(st->inputs[n]), static_cast<unsigned long>(type));
      return ctf_set_errno(c->out, ECTF_CORRUPT);
  }
  // From here on ctf_dedup_type_to_target can resolve this hash in the target, so types that refer
  // to it can be emitted.
  if (ctf_dynhash_put(target->cd_output_emission_hashes, const_cast<char *>(hash), ctf_key(made)) < 0) {
    ctf_queue_diagnostic(c->out, 0, ENOMEM, "out of memory tracking deduplicated global type IDs");
    return ctf_set_errno(c->out, ENOMEM);
  }
  ctf_debug_printf("%i: Inserted %s, %i/%lx -> %lx into emission hash for target %p (%s)\n", depth, hash,
                   static_cast<int>(n), static_cast<unsigned long>(type), static_cast<unsigned long>(made),
                   static_cast<void *>(target), ctf_link_display_name(target));
  return 0;
}

int ctf_walk_hash(ctf_emit_ctx *c, const char *hash, int depth);

// Walks depth first: it collects the types this one refers to, emits those, then emits the type
// itself. References are turned into the hashes of their types, so a reference to a type already
// emitted from another input is settled by the visited set.
int ctf_walk_gid(ctf_emit_ctx *c, uint64_t gid, const char *hash, bool visited_before, int depth) {
  if (visited_before) return 0;
  const uint32_t n = ctf_gid_input(gid);
  const ctf_id_t type = ctf_gid_type(gid);
  ctf_input_rec r;
  if (!ctf_input_lookup(c->st, n, type, &r)) return ctf_emit_fail(c, c->st->inputs[n], n, type, "lookup", true);
  ctf_debug_printf("%lu: Starting walk over type %s, %i/%lx (%p), from %s, kind %i\n",
                   static_cast<unsigned long>(depth), hash, static_cast<int>(n), static_cast<unsigned long>(type),
                   ctf_key(gid), ctf_input_name(c->st->inputs[n]), static_cast<int>(r.kind));
  std::vector<ctf_id_t> refs;
  switch (r.kind) {
    case CTF_K_POINTER:
    case CTF_K_TYPEDEF:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT:
      refs.push_back(r.tp.ctt_size);
      break;
    case CTF_K_SLICE:
      if (r.tp.data_len >= CTF_SLICE_SIZE) refs.push_back(ctf_get_u32(r.tp.data));
      break;
    case CTF_K_ARRAY: {
      ctf_array_rec ar;
      if (ctf_get_array_info(r.holder, type, &ar) < 0) {
        ctf_set_errno(c->out, ctf_last_error(r.holder));
        ctf_queue_diagnostic(c->out, 0, 0, "%s in input file %s at type ID %lx", "error during array info lookup",
                             ctf_input_name(c->st->inputs[n]), static_cast<unsigned long>(type));
        return -1;
      }
      refs.push_back(ar.ctr_contents);
      refs.push_back(ar.ctr_index);
      break;
    }
    case CTF_K_FUNCTION: {
      ctf_func_rec fr;
      if (ctf_get_function_info(r.holder, type, &fr) < 0) {
        ctf_set_errno(c->out, ctf_last_error(r.holder));
        ctf_queue_diagnostic(c->out, 0, 0, "%s in input file %s at type ID %lx", "error during func type info lookup",
                             ctf_input_name(c->st->inputs[n]), static_cast<unsigned long>(type));
        return -1;
      }
      refs.push_back(fr.ctc_return);
      std::vector<ctf_id_t> args(fr.ctc_argc);
      if (fr.ctc_argc && ctf_get_function_args(r.holder, type, fr.ctc_argc, args.data()) < 0) {
        ctf_set_errno(c->out, ctf_last_error(r.holder));
        ctf_queue_diagnostic(c->out, 0, 0, "%s in input file %s at type ID %lx", "error doing func arg type lookup",
                             ctf_input_name(c->st->inputs[n]), static_cast<unsigned long>(type));
        return -1;
      }
      refs.insert(refs.end(), args.begin(), args.end());
      break;
    }
    // Struct and union members are deliberately not followed. That ends recursion through
    // self-referring structs, and the member types are still emitted in time because
    // ctf_dedup_emit_all walks the whole mapping before it adds any member.
    default:
      break;
  }
  for (ctf_id_t ref : refs) {
    if (ref == 0) {
      ctf_debug_printf("Walking: unimplemented type\n");
      continue;
    }
    const uint32_t rn = ctf_input_of(c->st, n, ref);
    auto h = c->st->hash_of_type.find(ctf_gid(rn, ref));
    if (h == c->st->hash_of_type.end()) return static_cast<int>(ctf_internal(c->out, "hashval"));
    if (ctf_walk_hash(c, h->second, depth + 1) < 0) return -1;
  }
  return ctf_emit_type(c, n, type, hash, depth);
}

// An unconflicted hash is emitted once, from its first global id, which stands for all equal
// types. A conflicting one is emitted for each of its global ids, so each input that has the type
// gets a copy in its own dictionary.
int ctf_walk_hash(ctf_emit_ctx *c, const char *hash, int depth) {
  auto m = c->st->output_mapping.find(hash);
  if (m == c->st->output_mapping.end()) {
    ctf_queue_diagnostic(c->out, 0, ECTF_INTERNAL, "looked up type kind by nonexistent hash %s", hash);
    return ctf_set_errno(c->out, ECTF_INTERNAL);
  }
  const bool visited_before = !c->visited.insert(hash).second;
  if (!c->st->conflicted.count(hash)) return ctf_walk_gid(c, m->second.gids.front(), hash, visited_before, depth);
  // Copied: emission can add to nothing of this list, but keeps it safe.
  const std::vector<uint64_t> gids = m->second.gids;
  for (uint64_t g : gids)
    if (ctf_walk_gid(c, g, hash, visited_before, depth) < 0) return -1;
  return 0;
}

// What sort_output_mapping compares with, and whether a comparison found an
// entry that breaks the invariants the hashing keeps.
struct output_mapping_sort {
  ctf_dedup_state *st;
  ctf_dict **inputs;
  uint32_t ninputs;
  bool broken;
};

// The emission order of two hashes of the output mapping (-1, 0 or 1), by
// their first global ids: a type first seen in an input that is not a child
// before one first seen in a child, then the lower input number, then the
// lower type number. An input number out of range, or two hashes with one
// first id, cannot come from the hashing: such a comparison marks the sort
// as broken, and the emission fails with an internal error.
int sort_output_mapping(const char *a, const char *b, output_mapping_sort *arg) {
  if (a == b) return 0;
  const uint64_t ga = arg->st->output_mapping[a].first_gid;
  const uint64_t gb = arg->st->output_mapping[b].first_gid;
  const uint32_t ia = ctf_gid_input(ga), ib = ctf_gid_input(gb);
  if (ia >= arg->ninputs || ib >= arg->ninputs || ga == gb) {
    arg->broken = true;
    return 0;
  }
  const bool ca = (arg->inputs[ia]->ctf_flags & LCTF_CHILD) != 0;
  const bool cb = (arg->inputs[ib]->ctf_flags & LCTF_CHILD) != 0;
  // If inputs 0 and 2 are not children and input 1 is, types first seen in input 0 come first,
  // then those of input 2, then those of input 1.
  if (ca != cb) return ca ? 1 : -1;
  if (ia != ib) return ia < ib ? -1 : 1;
  const ctf_id_t ta = ctf_gid_type(ga), tb = ctf_gid_type(gb);
  return ta < tb ? -1 : ta > tb ? 1 : 0;
}

}  // namespace

// Must follow a successful ctf_dedup on the same output. The first pass emits all types in sorted
// order, the second fills in struct and union members. On success the caller gets an array from
// calloc with the shared output first and the per-CU dictionaries after it in input order; on
// failure it gets null.
ctf_dict **ctf_dedup_emit_all(ctf_dict *out, ctf_dict **inputs, uint32_t ninputs, uint32_t *parents,
                              uint32_t *noutputs, int cu_mapped) {
  ctf_dedup_state *st = out->ctf_dedup;
  if (!st) {
    ctf_set_errno(out, ECTF_INTERNAL);
    return nullptr;
  }
  (void)parents;
  ctf_debug_printf("Triggering emission.\n");
  ctf_emit_ctx c{out, st, cu_mapped, {}};
  std::vector<const char *> order = st->mapping_order;
  output_mapping_sort sort{st, inputs, ninputs, false};
  // Sorting a copy by first global id makes the output order depend on input and type numbers, not
  // on the order in which recursion happened to reach the types.
  std::stable_sort(order.begin(), order.end(),
                   [&](const char *a, const char *b) { return sort_output_mapping(a, b, &sort) < 0; });
  if (sort.broken) {
    ctf_internal(out, "sort_output_mapping");
    return nullptr;
  }
  for (const char *h : order)
    if (ctf_walk_hash(&c, h, 0) < 0) return nullptr;

  ctf_debug_printf("Populating struct members.\n");
  // The list does not grow during this loop: resolving a member type may add synthetic forwards
  // but no structs. By now each hash has been emitted, so members may refer to types in any order,
  // even to the struct that holds them.
  for (const auto &[input_gid, output] : st->pending_members) {
    const uint32_t outnum = ctf_gid_input(output);
    const ctf_id_t made = ctf_gid_type(output);
    const uint32_t n = ctf_gid_input(input_gid);
    const ctf_id_t type = ctf_gid_type(input_gid);
    // A high half of 0xffffffff is the -1 set by ctf_emit_type and means the shared output; any
    // other value is the input whose per-CU partner received the struct.
    ctf_dict *target = outnum == 0xffffffffu ? out : inputs[outnum]->ctf_link_cu_partner;
    if (!target) {
      ctf_internal(out, "target");
      return nullptr;
    }
    ctf_input_rec r;
    if (!ctf_input_lookup(st, n, type, &r)) return nullptr;
    ctf_iter_scope walk;
    const char *mname;
    ctf_id_t mtype;
    int64_t off;
    while ((off = ctf_next_member(r.holder, type, &walk.it, &mname, &mtype, 0)) >= 0) {
      ctf_id_t t = ctf_dedup_type_to_target(&c, target, n, mtype);
      if (t == CTF_ERR || ctf_add_member_offset(target, made, mname ? mname : "", t, static_cast<uint64_t>(off)) < 0) {
        if (t != CTF_ERR) ctf_set_errno(out, ctf_last_error(target));
        ctf_queue_diagnostic(out, 0, 0, "%s (%i): error emitting members for structure type %lx",
                             ctf_input_name(inputs[n]), static_cast<int>(n), static_cast<unsigned long>(made));
        return nullptr;
      }
    }
    // Again a negative offset alone does not show success, and a failed walk would leave the
    // struct with part of its members.
    if (ctf_last_error(r.holder) != ECTF_NEXT_END) {
      ctf_set_errno(out, ctf_last_error(r.holder));
      ctf_queue_diagnostic(out, 0, 0, "iteration failure emitting structure members");
      return nullptr;
    }
  }

  uint32_t count = 1;
  for (uint32_t i = 0; i < ninputs; ++i)
    if (inputs[i]->ctf_link_cu_partner) ++count;
  // With cu_mapped no type is sent to a per-CU dictionary, so a partner on any input here means
  // the inputs were already linked to something else.
  if (cu_mapped && count != 1) {
    ctf_internal(out, "!cu_mapped || (cu_mapped && num_outputs == 1)");
    return nullptr;
  }
  auto **outputs = static_cast<ctf_dict **>(std::calloc(count, sizeof(ctf_dict *)));
  if (!outputs) {
    ctf_queue_diagnostic(out, 0, ENOMEM, "out of memory allocating link outputs array");
    ctf_set_errno(out, ENOMEM);
    return nullptr;
  }
  outputs[0] = out;
  // The array's entry for the shared output gets a reference of its own, so releasing the entry
  // does not take away the one the caller already had. The per-CU dictionaries are put in without
  // an extra one.
  ctf_dict_ref(out);
  uint32_t k = 1;
  for (uint32_t i = 0; i < ninputs; ++i)
    if (ctf_dict *cu = inputs[i]->ctf_link_cu_partner) outputs[k++] = cu;
  *noutputs = count;
  return outputs;
}

// Finds where an input type ended up, as seen from one output. It needs the state and the emission
// tables, so it has to be called before ctf_dedup_free. For a per-CU dictionary the state is found
// on its parent, the shared output.
ctf_id_t ctf_dedup_type_mapping(ctf_dict *f, ctf_dict *s, ctf_id_t type) {
  ctf_dict *d = f->ctf_dedup ? f : (f->ctf_parent_ref && f->ctf_parent_ref->ctf_dedup ? f->ctf_parent_ref : nullptr);
  if (!d) {
    ctf_queue_diagnostic(f, 0, ECTF_INTERNAL, "dict %p passed to ctf_dedup_type_mapping is not a deduplicated output",
                         static_cast<void *>(f));
    return ctf_set_typed_errno(f, ECTF_INTERNAL);
  }
  // Moves to the parent for parent-range types, in line with ctf_input_of, which filed their
  // hashes under the parent's input number.
  if (s->ctf_parent_ref && ctf_type_isparent(s, type)) s = s->ctf_parent_ref;
  ctf_dedup_state *st = d->ctf_dedup;
  auto in = st->input_index.find(s);
  if (in == st->input_index.end()) return ctf_internal(f, "found != 0");
  auto h = st->hash_of_type.find(ctf_gid(in->second, type));
  if (h == st->hash_of_type.end()) return ctf_internal(f, "hval != NULL");
  void *value = nullptr;
  // The output's own table comes before its parent's, so a conflicting type resolves to the per-CU
  // copy.
  if (f->cd_output_emission_hashes && ctf_dynhash_get_entry(f->cd_output_emission_hashes, h->second, nullptr, &value))
    return static_cast<ctf_id_t>(reinterpret_cast<uintptr_t>(value));
  ctf_dict *p = f->ctf_parent_ref;
  if (p && p->cd_output_emission_hashes && ctf_dynhash_get_entry(p->cd_output_emission_hashes, h->second, nullptr, &value))
    return static_cast<ctf_id_t>(reinterpret_cast<uintptr_t>(value));
  // Zero means the type is in neither dictionary, for instance a conflicting type asked for in the
  // shared output. This is a normal answer, unlike the error returns above.
  return 0;
}

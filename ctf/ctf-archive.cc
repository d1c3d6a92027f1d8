// CTF archives: several named dictionaries in one file or section, reached
// through one handle that serves a single dictionary alike.
//
// Layout (u64 words in the byte order of the machine that wrote it, which
// must be this one's): magic, data model, member count, offset of the name
// table, offset of the dictionary area; then one {name offset, dictionary
// offset} pair per member, sorted by name; each dictionary follows a length
// word that counts itself too.
//
// Traps: every offset and count comes from the file. The member table, each
// name (with its NUL) and each dictionary's length word must lie inside the
// archive, else 1007; a length word that runs past the end is cut to the
// bytes that are there. A child names its parent by member name, so a
// member can name itself or a circle of members: the parents being opened
// at one time are counted.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"

namespace {

// Opening starts with a check of the header, member table and names, so later lookups can read
// them without further tests. A handle holds either an archive's bytes or a single dictionary, and
// most entry points branch on that. By-name opening searches the sorted table; parent imports and
// the member walk go through a cache that holds one reference to each dictionary it keeps. The
// symbol maps borrow pointers from that cache, so they must be dropped with it. Each dictionary
// opened here is also linked back to its handle, and release cuts those links before it frees
// anything.
constexpr uint64_t CTF_ARC_MODEL = 8;
constexpr uint64_t CTF_ARC_COUNT = 16;
constexpr uint64_t CTF_ARC_NAMES = 24;
constexpr uint64_t CTF_ARC_DICTS = 32;
// Bounds nested parent opens in progress, not the number of members.
constexpr int CTF_ARC_MAX_PARENT_DEPTH = 64;

// Stands in the symbol caches for a symbol that no member types.
char ctf_arc_no_symbol;
// The address alone matters: it differs from null, which means "not looked up yet", and it must
// not be used as a dictionary.
void *const ctf_arc_not_found = &ctf_arc_no_symbol;

// Copies the word out, so OFF need not be aligned. There is no bounds check here: the caller must
// know that 8 bytes lie at OFF.
uint64_t ctf_arc_word(const unsigned char *base, uint64_t off) {
  uint64_t v;
  std::memcpy(&v, base + off, 8);
  return v;
}

// Valid for archive handles alone; a single-dictionary handle has a null arh_archive.
uint64_t ctf_arc_count(const ctf_arc_handle *arc) { return ctf_arc_word(arc->arh_archive, CTF_ARC_COUNT); }

// The name of member I (checked when the archive was opened).
const char *ctf_arc_member_name(const ctf_arc_handle *arc, uint64_t i) {
  // The offset stored in the table is relative to the name table, not to the archive's start. With
  // names = 500 and off = 12 the name begins at byte 512.
  const uint64_t names = ctf_arc_word(arc->arh_archive, CTF_ARC_NAMES);
  const uint64_t off = ctf_arc_word(arc->arh_archive, CTF_ARC_HEADER_SIZE + i * CTF_ARC_MEMBER_SIZE);
  return reinterpret_cast<const char *>(arc->arh_archive + names + off);
}

// The header, the member table and every member name lie inside SIZE
// bytes. 0 or 1007.
int ctf_arc_check(const unsigned char *arc, uint64_t size) {
  // The size test comes first because the reads below take header words at fixed offsets.
  if (size < CTF_ARC_HEADER_SIZE) return ECTF_CORRUPT;
  const uint64_t count = ctf_arc_word(arc, CTF_ARC_COUNT);
  const uint64_t names = ctf_arc_word(arc, CTF_ARC_NAMES);
  if (!vek_fits_array(CTF_ARC_HEADER_SIZE, count, CTF_ARC_MEMBER_SIZE, size) || names > size) return ECTF_CORRUPT;
  // A name is terminated when a NUL follows it before the end: when it
  // starts no later than the last NUL of the table.
  const auto *table = arc + names;
  // Cannot wrap, as names > size was rejected above. It is 0 when the table starts exactly at the
  // end, and memrchr is then skipped.
  const uint64_t table_len = size - names;
  const void *last_nul = table_len ? memrchr(table, 0, table_len) : nullptr;
  if (count && !last_nul) return ECTF_CORRUPT;
  // For a table of 20 bytes ending in a NUL, last is 19: a name offset of 19 is accepted as an
  // empty name and 20 is refused. One backward scan thus serves for all names.
  const uint64_t last = last_nul ? static_cast<uint64_t>(static_cast<const unsigned char *>(last_nul) - table) : 0;
  for (uint64_t i = 0; i < count; ++i)
    if (ctf_arc_word(arc, CTF_ARC_HEADER_SIZE + i * CTF_ARC_MEMBER_SIZE) > last) return ECTF_CORRUPT;
  return 0;
}

// The bytes of member I's dictionary, past its length word, cut to the
// archive's end; false when its length word is not inside the archive.
bool ctf_arc_member_bytes(const ctf_arc_handle *arc, uint64_t i, const unsigned char **data, uint64_t *size,
                          uint64_t *length_word) {
  const uint64_t dicts = ctf_arc_word(arc->arh_archive, CTF_ARC_DICTS);
  const uint64_t off = ctf_arc_word(arc->arh_archive, CTF_ARC_HEADER_SIZE + i * CTF_ARC_MEMBER_SIZE + 8);
  const uint64_t total = arc->arh_archive_size;
  // The first test must pass before dicts + off is formed, since both words come from the file;
  // the second then covers the 8 bytes read as the length word.
  if (!vek_fits(dicts, off, total) || !vek_fits(dicts + off, 8, total)) return false;
  const uint64_t start = dicts + off;
  // If total is 200 and start is 120, 72 bytes follow the length word: a len of 50 gives a size of
  // 50, while a len of 80 is cut to 72. *LENGTH_WORD gets the uncut value.
  const uint64_t len = ctf_arc_word(arc->arh_archive, start);
  *data = arc->arh_archive + start + 8;
  *size = len < total - start - 8 ? len : total - start - 8;
  if (length_word) *length_word = len;
  return true;
}

// Sets both directions of the link: the dictionary points to the handle, and the handle's set
// lists it so that release can clear that pointer. The set takes no reference.
void ctf_arc_note_dict(ctf_arc_handle *arc, ctf_dict *dict) {
  dict->ctf_from_archive = arc;
  if (!arc->arh_dicts_opened)
    arc->arh_dicts_opened = ctf_dynset_new(oahash_ptr_hash_cb, oahash_ptr_equal_cb, nullptr);
  // Without the set the link is not kept: the dictionary then simply does
  // not share the archive's symbol maps.
  if (!arc->arh_dicts_opened || ctf_dynset_add(arc->arh_dicts_opened, dict) < 0) dict->ctf_from_archive = nullptr;
}

// Value destructor of the member cache; it gives back the one reference the cache holds.
void ctf_arc_close_dict_value(void *dict) { ctf_dict_close(static_cast<ctf_dict *>(dict)); }

// Declared early because opening is recursive: a member's parent is opened through the cache,
// which may open that parent's own parent in turn.
ctf_dict *ctf_arc_open_cached(ctf_arc_handle *arc, const char *name, int *errp);

ctf_dict *ctf_arc_open_by_index(ctf_arc_handle *arc, const ctf_section_desc *symsect,
                                const ctf_section_desc *strsect, uint64_t i, int *errp) {
  ctf_debug_printf("ctf_dict_open_by_offset(%lu): opening\n",
                   static_cast<unsigned long>(
                       ctf_arc_word(arc->arh_archive, CTF_ARC_HEADER_SIZE + i * CTF_ARC_MEMBER_SIZE + 8)));
  const unsigned char *data;
  uint64_t size;
  if (!ctf_arc_member_bytes(arc, i, &data, &size, nullptr)) return ctf_set_open_error(errp, ECTF_CORRUPT);
  ctf_section_desc sect{".ctf", data, size, 1};
  ctf_dict *dict = ctf_bufopen(&sect, symsect, strsect, errp);
  if (!dict) return nullptr;
  // A model word of 0 leaves the model that ctf_bufopen chose. A failure to set it is ignored, and
  // the next line clears any error code left on the dictionary.
  if (int model = static_cast<int>(ctf_arc_word(arc->arh_archive, CTF_ARC_MODEL))) (void)ctf_set_data_model(dict, model);
  dict->ctf_error_code = 0;
  if (arc->arh_symsect_is_little == 0 || arc->arh_symsect_is_little == 1)
    ctf_symsect_endianness(dict, arc->arh_symsect_is_little);
  ctf_arc_note_dict(arc, dict);

  // Applies to a child that names a parent but has none attached yet.
  if ((dict->ctf_flags & LCTF_CHILD) && dict->ctf_parent_dict_name && !dict->ctf_parent_ref) {
    // The cache cannot stop a circle, because a member enters it only after its open has finished.
    // The depth lives in the handle and so spans the recursion. A member naming itself recurses
    // until the depth is 64, fails there as corrupt, and each outer level closes its own
    // dictionary on the way back.
    if (arc->arh_open_depth >= CTF_ARC_MAX_PARENT_DEPTH) {
      ctf_dict_close(dict);
      return ctf_set_open_error(errp, ECTF_CORRUPT);
    }
    ++arc->arh_open_depth;
    int err = 0;
    ctf_dict *parent = ctf_arc_open_cached(arc, dict->ctf_parent_dict_name, &err);
    // Lowered before the result is examined, so the count stays balanced on every path below.
    --arc->arh_open_depth;
    if (parent) {
      if (ctf_attach_parent(dict, parent) < 0 && errp) *errp = ctf_last_error(dict);
      // Gives back the reference this open received; the member cache still holds its own.
      ctf_dict_close(parent);
    } else if (err == ECTF_ARNNAME) {
      // A parent name that is not in this archive is no failure: the child is returned without its
      // parent and *ERRP tells the caller so.
      if (errp) *errp = err;
    } else {
      // Any other error in opening the parent makes the child's open fail too.
      ctf_dict_close(dict);
      return ctf_set_open_error(errp, err);
    }
  }
  return dict;
}

// Looks up NAME by binary search, with null standing for ".ctf". For an archive each hit opens a
// separate dictionary; for a single dictionary the sections are ignored and the same one is
// returned with a further reference.
ctf_dict *ctf_dict_open_internal(ctf_arc_handle *arc, const ctf_section_desc *symsect,
                                 const ctf_section_desc *strsect, const char *name, int *errp) {
  if (!arc->arh_is_archive) {
    if (name && std::strcmp(name, ".ctf") != 0) return ctf_set_open_error(errp, ECTF_ARNNAME);
    // The link may be absent, for instance because it could not be recorded when the handle was
    // made, so it is tried again here.
    if (!arc->arh_dict->ctf_from_archive) ctf_arc_note_dict(arc, arc->arh_dict);
    ctf_dict_ref(arc->arh_dict);
    return arc->arh_dict;
  }
  if (!name) name = ".ctf";
  ctf_debug_printf("ctf_dict_open_internal(%s): opening\n", name);
  // Searches the half-open range [lo, hi) and relies on strcmp order in the table. With 5 members
  // the first probe is 2; a smaller name sets hi to 2 and the next probe is 1. Among equal names,
  // whichever is probed first wins.
  uint64_t lo = 0, hi = ctf_arc_count(arc);
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const int cmp = std::strcmp(name, ctf_arc_member_name(arc, mid));
    if (cmp == 0) return ctf_arc_open_by_index(arc, symsect, strsect, mid, errp);
    if (cmp < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return ctf_set_open_error(errp, ECTF_ARNNAME);
}

// Presence is decided by the section's name: the handle starts zeroed, so a section that was not
// supplied has a null name and is passed on as null.
const ctf_section_desc *ctf_arc_symsect(const ctf_arc_handle *arc) {
  return arc->arh_symsect.name ? &arc->arh_symsect : nullptr;
}

const ctf_section_desc *ctf_arc_strsect(const ctf_arc_handle *arc) {
  return arc->arh_strsect.name ? &arc->arh_strsect : nullptr;
}

// Returns the same dictionary for repeated requests, opened with the handle's own sections. After
// a first open there are two references: the cache keeps one and the caller must close the other.
ctf_dict *ctf_arc_open_cached(ctf_arc_handle *arc, const char *name, int *errp) {
  if (arc->arh_member_cache)
    if (auto *dict = static_cast<ctf_dict *>(ctf_dynhash_get(arc->arh_member_cache, name))) {
      ctf_dict_ref(dict);
      return dict;
    }
  ctf_dict *dict = ctf_dict_open_internal(arc, ctf_arc_symsect(arc), ctf_arc_strsect(arc), name, errp);
  if (!dict) return nullptr;
  // Tested again after the open, since opening a parent in there may already have created the
  // cache.
  if (!arc->arh_member_cache)
    arc->arh_member_cache =
        ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, std::free, ctf_arc_close_dict_value);
  // The key is a copy because NAME belongs to someone else, such as a child dictionary's parent
  // name. It stays null when the map could not be created, so one test covers both failures.
  char *key = arc->arh_member_cache ? strdup(name) : nullptr;
  if (!key || ctf_dynhash_put(arc->arh_member_cache, key, dict) < 0) {
    // A failed put has freed the key (the map owns its keys).
    ctf_dict_close(dict);
    return ctf_set_open_error(errp, ENOMEM);
  }
  // A borrowed pointer, cleared when that dictionary is forgotten or the caches are dropped.
  if (!arc->arh_first_member) arc->arh_first_member = dict;
  ctf_dict_ref(dict);
  return dict;
}

}  // namespace

// Undoes ctf_arc_note_dict from the dictionary's side. It does nothing once release has cleared
// the link, so a dictionary that outlives its handle does not reach into freed memory through it.
void ctf_arc_forget_dict(ctf_dict *dict) {
  auto *arc = const_cast<ctf_arc_handle *>(dict->ctf_from_archive);
  if (!arc) return;
  if (arc->arh_dicts_opened) ctf_dynset_erase(arc->arh_dicts_opened, dict);
  if (arc->arh_first_member == dict) arc->arh_first_member = nullptr;
  dict->ctf_from_archive = nullptr;
}

// On success the caller owns the mapping and must unmap *SIZE bytes; on failure *SIZE is
// untouched. FD stays open, and NAME serves the messages alone.
const unsigned char *ctf_arc_map_descriptor(int fd, const char *name, uint64_t *size, int *errp) {
  auto fail = [&](int code, const char *format) -> const unsigned char * {
    ctf_queue_diagnostic(nullptr, 0, code, format, name ? name : "(unknown file)");
    if (errp) *errp = code;
    return nullptr;
  };
  struct stat st;
  if (fstat(fd, &st) < 0) return fail(errno, "ctf_arc_open(): cannot stat %s");
  const auto len = static_cast<uint64_t>(st.st_size);
  // A private writable mapping: the archive's bytes are never written back.
  void *map = len ? mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  // An empty file cannot be mapped, so it is reported as EINVAL instead of a stale errno.
  if (map == MAP_FAILED) return fail(len ? errno : EINVAL, "ctf_arc_open(): cannot read in %s");
  const auto *bytes = static_cast<const unsigned char *>(map);
  // The length test guards the read of the magic word.
  if (len < 8 || ctf_arc_word(bytes, 0) != CTF_ARC_MAGIC) {
    munmap(map, len);
    return fail(ECTF_FMT, "ctf_arc_open(): %s: invalid magic number");
  }
  *size = len;
  return bytes;
}

const unsigned char *ctf_arc_open(const char *path, uint64_t *size, int *errp) {
  ctf_init_debug();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the diagnostic call may change errno.
    int err = errno;
    ctf_queue_diagnostic(nullptr, 0, err, "ctf_arc_open(): cannot open %s", path);
    if (errp) *errp = err;
    return nullptr;
  }
  const unsigned char *bytes = ctf_arc_map_descriptor(fd, path, size, errp);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  return bytes;
}

// Takes ownership at the call, not on success: a failure unmaps the archive if UNMAP_ON_CLOSE is
// set, or closes DICT for a single dictionary. Callers must not release them again.
ctf_arc_handle *ctf_arc_handle_new(int is_archive, int unmap_on_close, const unsigned char *archive, uint64_t size,
                                   ctf_dict *dict, const ctf_section_desc *symsect, const ctf_section_desc *strsect,
                                   int *errp) {
  auto give_up = [&](int code) -> ctf_arc_handle * {
    if (is_archive && unmap_on_close && archive) munmap(const_cast<unsigned char *>(archive), size);
    if (!is_archive) ctf_dict_close(dict);
    if (errp) *errp = code;
    return nullptr;
  };
  if (is_archive)
    if (int err = ctf_arc_check(archive, size)) return give_up(err);
  // Zeroed memory matters: null caches, sets and hooks mean "none yet", and they are created on
  // first use.
  auto *arc = static_cast<ctf_arc_handle *>(std::calloc(1, sizeof(ctf_arc_handle)));
  if (!arc) return give_up(errno ? errno : ENOMEM);
  arc->arh_is_archive = is_archive;
  arc->arh_unmap_on_close = unmap_on_close;
  arc->arh_archive = is_archive ? archive : nullptr;
  arc->arh_archive_size = is_archive ? size : 0;
  arc->arh_dict = is_archive ? nullptr : dict;
  // Copies the descriptor, not the bytes it points to. Those are freed with the handle only if
  // arh_owns_symsect is set.
  if (symsect) arc->arh_symsect = *symsect;
  if (strsect) arc->arh_strsect = *strsect;
  // -1 means no byte order was given; members then keep what ctf_bufopen decided.
  arc->arh_symsect_is_little = -1;
  if (dict) ctf_arc_note_dict(arc, dict);
  return arc;
}

// Chooses by the magic word: archive bytes are used in place and stay the caller's, anything else
// is opened as one dictionary that the handle then owns.
ctf_arc_handle *ctf_arc_bufopen(const ctf_section_desc *ctfsect, const ctf_section_desc *symsect,
                                const ctf_section_desc *strsect, int *errp) {
  ctf_init_debug();
  if (ctfsect && ctfsect->data && ctfsect->size > 8 &&
      ctf_arc_word(static_cast<const unsigned char *>(ctfsect->data), 0) == CTF_ARC_MAGIC)
    return ctf_arc_handle_new(1, 0, static_cast<const unsigned char *>(ctfsect->data), ctfsect->size, nullptr,
                              symsect, strsect, errp);
  int err = 0;
  ctf_dict *dict = ctf_bufopen(ctfsect, symsect, strsect, &err);
  if (!dict) {
    ctf_queue_diagnostic(nullptr, 0, err, "ctf_arc_bufopen(): cannot open CTF");
    if (errp) *errp = err;
    return nullptr;
  }
  return ctf_arc_handle_new(0, 0, nullptr, 0, dict, symsect, strsect, errp);
}

// The symbol maps go first because they hold borrowed pointers to dictionaries that the member
// cache keeps alive.
void ctf_arc_drop_caches(ctf_arc_handle *arc) {
  std::free(arc->arh_symbol_dicts);
  arc->arh_symbol_dicts = nullptr;
  arc->arh_symbol_slots = 0;
  ctf_dynhash_free(arc->arh_symbol_name_dicts);
  arc->arh_symbol_name_dicts = nullptr;
  ctf_dynhash *cache = arc->arh_member_cache;
  // Detached before it is freed: freeing closes dictionaries, and nothing run by that should find
  // a half-freed map in the handle.
  arc->arh_member_cache = nullptr;
  arc->arh_first_member = nullptr;
  ctf_dynhash_free(cache);
}

void ctf_arc_release(ctf_arc_handle *arc) {
  if (!arc) return;
  // Dictionaries the caller still holds lose their link to the handle.
  if (arc->arh_dicts_opened) {
    // With the links cleared, closing a dictionary later in this function makes
    // ctf_arc_forget_dict return at once, so it cannot touch the freed set.
    ctf_iter_state *it = nullptr;
    void *key;
    while (ctf_dynset_step(arc->arh_dicts_opened, &it, &key) == 0) static_cast<ctf_dict *>(key)->ctf_from_archive = nullptr;
    ctf_dynset_free(arc->arh_dicts_opened);
    arc->arh_dicts_opened = nullptr;
  }
  if (arc->arh_is_archive) {
    if (arc->arh_unmap_on_close) munmap(const_cast<unsigned char *>(arc->arh_archive), arc->arh_archive_size);
  } else {
    // Drops the handle's own reference; a caller holding another keeps the dictionary.
    ctf_dict_close(arc->arh_dict);
  }
  ctf_arc_drop_caches(arc);
  if (arc->arh_owns_symsect) std::free(const_cast<void *>(arc->arh_symsect.data));
  if (arc->arh_owns_strsect) std::free(const_cast<void *>(arc->arh_strsect.data));
  std::free(arc->arh_data);
  // Runs while the handle itself is still allocated, but after its caches, owned section data and
  // arh_data are gone.
  if (arc->arh_close_hook) arc->arh_close_hook(arc);
  std::free(arc);
}

// For an archive the setting is stored and applied as members are opened, so it must be made
// before that; members already in the cache keep theirs. A single dictionary is changed at once.
void ctf_arc_symsect_endianness(ctf_arc_handle *arc, int little_endian) {
  arc->arh_symsect_is_little = little_endian ? 1 : 0;
  if (!arc->arh_is_archive) ctf_symsect_endianness(arc->arh_dict, arc->arh_symsect_is_little);
}

// Gives the bytes of the dictionary at the start of the dictionary area, or the whole section if
// it is no archive. The size runs to the section's end, not to the member's: dicts = 200 in 1000
// bytes gives 792 bytes from offset 208. A null return for a bad archive leaves *SIZE unset.
const unsigned char *ctf_arc_first_dict_data(const ctf_section_desc *ctfsect, uint64_t *size) {
  const auto *data = static_cast<const unsigned char *>(ctfsect->data);
  if (!data || ctfsect->size <= 8 || ctf_arc_word(data, 0) != CTF_ARC_MAGIC) {
    *size = data ? ctfsect->size : 0;
    return data;
  }
  if (ctfsect->size < CTF_ARC_HEADER_SIZE) return nullptr;
  const uint64_t dicts = ctf_arc_word(data, CTF_ARC_DICTS);
  if (!vek_fits(dicts, 8, ctfsect->size)) return nullptr;
  *size = ctfsect->size - dicts - 8;
  return data + dicts + 8;
}

// Bypasses the member cache, whose dictionaries are bound to the handle's own sections.
ctf_dict *ctf_arc_open_dict_with_sections(ctf_arc_handle *arc, const ctf_section_desc *symsect,
                                          const ctf_section_desc *strsect, const char *name, int *errp) {
  return ctf_dict_open_internal(arc, symsect, strsect, name, errp);
}

ctf_dict *ctf_arc_open_dict(ctf_arc_handle *arc, const char *name, int *errp) {
  return ctf_dict_open_internal(arc, ctf_arc_symsect(arc), ctf_arc_strsect(arc), name, errp);
}

// Starts when *ITP is null and gives the caller a reference to each dictionary. At the end the
// state is freed and *ITP reset; after any other error it remains, and the caller must continue or
// free it. *NAME points into the archive and is set on success alone.
ctf_dict *ctf_arc_next_dict(ctf_arc_handle *arc, ctf_iter_state **itp, const char **name, int skip_parent,
                            int *errp) {
  const ctf_iter_owner owner = ctf_iter_owner_of(ctf_arc_next_dict);
  if (!*itp) {
    if (!(*itp = ctf_iter_new())) return ctf_set_open_error(errp, ENOMEM);
    (*itp)->ctn_owner = owner;
    (*itp)->obj.ctn_arc = arc;
  }
  ctf_iter_state *it = *itp;
  if (it->ctn_owner != owner) return ctf_set_open_error(errp, ECTF_NEXT_WRONGFUN);
  if (it->obj.ctn_arc != arc) return ctf_set_open_error(errp, ECTF_NEXT_WRONGFP);

  if (!arc->arh_is_archive) {
    // The counter makes the sole dictionary appear once; with SKIP_PARENT the walk ends without
    // returning it.
    if (it->ctn_counter++ == 0 && !skip_parent) {
      if (name) *name = ".ctf";
      return ctf_dict_open_internal(arc, nullptr, nullptr, nullptr, errp);
    }
  } else {
    while (it->ctn_counter < ctf_arc_count(arc)) {
      const char *member = ctf_arc_member_name(arc, it->ctn_counter++);
      if (skip_parent && std::strcmp(member, ".ctf") == 0) continue;
      // A member that fails to open leaves the walk after it, so that the
      // caller may stop or go on.
      ctf_dict *dict = ctf_arc_open_cached(arc, member, errp);
      if (dict && name) *name = member;
      return dict;
    }
  }
  ctf_iter_free(it);
  *itp = nullptr;
  return ctf_set_open_error(errp, ECTF_NEXT_END);
}

int ctf_arc_each_dict(ctf_arc_handle *arc, ctf_archive_member_fn fn, void *arg) {
  ctf_iter_state *it = nullptr;
  const char *name;
  int err = 0;
  while (ctf_dict *dict = ctf_arc_next_dict(arc, &it, &name, 0, &err)) {
    int rc = fn(dict, name, arg);
    // Ends the walk's reference, so FN must take its own to keep the dictionary.
    ctf_dict_close(dict);
    if (rc) {
      ctf_iter_free(it);
      return rc;
    }
  }
  // At the normal end the iterator has already been freed; the other exits must free it here.
  if (err == ECTF_NEXT_END) return 0;
  ctf_iter_free(it);
  return -1;
}

int ctf_arc_each_raw_member(const ctf_arc_handle *arc, ctf_archive_raw_member_fn fn, void *arg) {
  // Errors found here are returned negated, while a nonzero result from FN ends the walk and is
  // passed on as it is.
  if (!arc->arh_is_archive) return -EINVAL;
  for (uint64_t i = 0, n = ctf_arc_count(arc); i < n; ++i) {
    const unsigned char *data;
    uint64_t size, length_word;
    if (!ctf_arc_member_bytes(arc, i, &data, &size, &length_word)) return -ECTF_CORRUPT;
    if (int rc = fn(ctf_arc_member_name(arc, i), data, length_word, arg)) return rc;
  }
  return 0;
}

uint64_t ctf_arc_count_members(const ctf_arc_handle *arc) { return arc->arh_is_archive ? ctf_arc_count(arc) : 1; }

namespace {

// Finds the dictionary that types a symbol, by NAME if given, else by SYMIDX. The caches store the
// dictionary and not the type, so a hit repeats the lookup in that one dictionary. The caller gets
// a reference.
ctf_dict *ctf_arc_symbol_lookup(ctf_arc_handle *arc, uint64_t symidx, const char *name, ctf_id_t *type,
                                int *errp) {
  auto lookup = [&](ctf_dict *dict, int try_parent) {
    return ctf_symbol_type_by_index_or_name(dict, symidx, name, try_parent, CTF_SYMBOLS_ANY);
  };
  auto none = [&](int code) -> ctf_dict * {
    if (type) *type = CTF_ERR;
    return ctf_set_open_error(errp, code);
  };
  if (!arc->arh_is_archive) {
    // Here the parent is searched too. In an archive it is not, because the walk visits the parent
    // as a member of its own and so returns the dictionary that holds the type.
    ctf_id_t t = lookup(arc->arh_dict, 1);
    if (t == CTF_ERR) return none(ctf_last_error(arc->arh_dict));
    ctf_dict_ref(arc->arh_dict);
    if (type) *type = t;
    return arc->arh_dict;
  }
  if (!arc->arh_symsect.data || !arc->arh_symsect.size || !arc->arh_symsect.entsize) return none(ECTF_NOSYMTAB);
  if (!arc->arh_symbol_dicts) {
    // One slot per symbol: 240 bytes of 24-byte entries give 10 slots, for indexes 0 to 9.
    const uint64_t slots = arc->arh_symsect.size / arc->arh_symsect.entsize;
    arc->arh_symbol_dicts = static_cast<ctf_dict **>(std::calloc(slots ? slots : 1, sizeof(ctf_dict *)));
    if (!arc->arh_symbol_dicts) return none(ENOMEM);
    arc->arh_symbol_slots = slots;
  }
  // The map frees its copied keys but not its values, which are borrowed from the member cache.
  if (!arc->arh_symbol_name_dicts &&
      !(arc->arh_symbol_name_dicts = ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, std::free, nullptr)))
    return none(ENOMEM);
  // Must follow the setup above, which sets the slot count, and precede the first use of the slot
  // array.
  if (!name && symidx >= arc->arh_symbol_slots) return none(EINVAL);

  auto remember = [&](void *what) {
    if (!name) {
      arc->arh_symbol_dicts[symidx] = static_cast<ctf_dict *>(what);
      return;
    }
    // A name that cannot be remembered is looked for again next time.
    if (char *key = strdup(name)) (void)ctf_dynhash_put(arc->arh_symbol_name_dicts, key, what);
  };
  // Null means never searched, the marker means searched without result, and anything else is the
  // dictionary that had the type.
  void *cached = name ? ctf_dynhash_get(arc->arh_symbol_name_dicts, name) : arc->arh_symbol_dicts[symidx];
  if (cached) {
    if (cached != ctf_arc_not_found) {
      auto *dict = static_cast<ctf_dict *>(cached);
      ctf_id_t t = lookup(dict, 0);
      if (t != CTF_ERR) {
        ctf_dict_ref(dict);
        if (type) *type = t;
        return dict;
      }
      remember(ctf_arc_not_found);
    }
    return none(ECTF_NOTYPEDAT);
  }

  ctf_iter_state *it = nullptr;
  int err = 0;
  while (ctf_dict *dict = ctf_arc_next_dict(arc, &it, nullptr, 0, &err)) {
    ctf_id_t t = lookup(dict, 0);
    if (t != CTF_ERR) {
      ctf_iter_free(it);
      // No reference is taken for the cache entry. The walk opened this dictionary through the
      // member cache, which keeps it alive; the walk's own reference passes to the caller.
      remember(dict);
      if (type) *type = t;
      return dict;
    }
    int code = ctf_last_error(dict);
    ctf_dict_close(dict);
    // Having no type for the symbol lets the search go on. Other errors stop it and are not
    // remembered, so a later call tries again.
    if (code != ECTF_NOTYPEDAT) {
      ctf_iter_free(it);
      return none(code);
    }
  }
  if (err != ECTF_NEXT_END) {
    ctf_iter_free(it);
    return none(err);
  }
  // Reached only after every member was searched, which is what makes the negative answer fit to
  // keep.
  remember(ctf_arc_not_found);
  return none(ECTF_NOTYPEDAT);
}

}  // namespace

ctf_dict *ctf_arc_symbol_type(ctf_arc_handle *arc, uint64_t symidx, ctf_id_t *type, int *errp) {
  return ctf_arc_symbol_lookup(arc, symidx, nullptr, type, errp);
}

// The name selects the name map and index 0 plays no part in the caching. A null NAME would turn
// this into a lookup of index 0.
ctf_dict *ctf_arc_symbol_name_type(ctf_arc_handle *arc, const char *name, ctf_id_t *type, int *errp) {
  return ctf_arc_symbol_lookup(arc, 0, name, type, errp);
}

// Runs two nested walks from one state: ctn_next steps through members and ctn_next_inner through
// matches within one. Each call returns one match and the next resumes in the same member. Errors
// other than the end leave the state for the caller to free.
ctf_id_t ctf_arc_next_named_enumerator(ctf_arc_handle *arc, const char *name, ctf_iter_state **itp, int64_t *value,
                                       ctf_dict **dictp, int *errp) {
  const ctf_iter_owner owner = ctf_iter_owner_of(ctf_arc_next_named_enumerator);
  auto fail = [&](int code) -> ctf_id_t {
    if (errp) *errp = code;
    return CTF_ERR;
  };
  if (!*itp) {
    if (!(*itp = ctf_iter_new())) return fail(ENOMEM);
    (*itp)->ctn_owner = owner;
    (*itp)->obj.ctn_arc = arc;
  }
  ctf_iter_state *it = *itp;
  if (it->ctn_owner != owner) return fail(ECTF_NEXT_WRONGFUN);
  if (it->obj.ctn_arc != arc) return fail(ECTF_NEXT_WRONGFP);
  // The member being searched is kept in the position field; the member
  // cache (or the handle, for a single dictionary) keeps it alive, so the
  // walk holds no reference of its own. *DICTP gets one for the caller.
  for (;;) {
    auto *current = static_cast<ctf_dict *>(const_cast<void *>(it->pos.ctn_entry));
    if (!current) {
      int err = 0;
      current = ctf_arc_next_dict(arc, &it->ctn_next, nullptr, 0, &err);
      if (!current) {
        if (err != ECTF_NEXT_END) return fail(err);
        ctf_iter_free(it);
        *itp = nullptr;
        return fail(ECTF_NEXT_END);
      }
      ctf_dict_close(current);
      it->pos.ctn_entry = current;
    }
    ctf_id_t type = ctf_next_named_enumerator(current, name, &it->ctn_next_inner, value);
    if (type != CTF_ERR) {
      ctf_dict_ref(current);
      *dictp = current;
      return type;
    }
    if (ctf_last_error(current) != ECTF_NEXT_END) return fail(ctf_last_error(current));
    // Makes the next round fetch another member; a member without a match is thus passed over
    // within the same call.
    it->pos.ctn_entry = nullptr;
  }
}

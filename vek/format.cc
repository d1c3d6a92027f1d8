// Format detection: every listed target's probe is tried on the same handle,
// and what a rejected candidate built is undone before the next one runs.
//
// Traps: a probe may change the handle's target (a more specific vector),
// its i/o table (a decompressing stream), its flags and its sections, and it
// allocates from the handle's pool. A snapshot of all of that is taken before
// the first candidate and after the first match; resets release the pool
// back to the snapshot's marker, so probing many formats does not grow it.
#include "vek/format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/chunkpool.h"
#include "vek/coff/coff.h"
#include "vek/elf/elf.h"
#include "vek/hash.h"
#include "vek/hexchunk.h"
#include "vek/libvek.h"
#include "vek/plain-vector.h"
#include "vek/plugin.h"
#include "vek/section.h"

// Whether plugins are loaded; defined by the plugin format (absent: none are).
__attribute__((weak)) bool vek_plugin_list_loaded();

namespace {

constexpr uint32_t k_reopen_flags = VEK_FILE_IN_MEMORY | VEK_FILE_CLOSED_BY_CACHE;

const vek_format_vector *format_default_target() {
  return vek_preferred_target ? vek_preferred_target : _vek_target_list[0];
}

bool format_is_plugin(const vek_format_vector *v) { return std::strcmp(v->target_name, "plugin") == 0; }
bool format_is_binary(const vek_format_vector *v) { return std::strcmp(v->target_name, "binary") == 0; }
bool format_plugins_loaded() { return vek_plugin_list_loaded ? vek_plugin_list_loaded() : false; }

// The buckets of the section table a probe starts with, as many as a new
// handle's: a reader that knows its section count sizes the table before
// its first section (vek_hash_expect), and the others let it grow. A large
// default here would be cleared again for every member of an archive.
constexpr uint32_t k_probe_section_buckets = 13;

// Marks where the handle's pool stands in S, for format_pool_rewind. A pool
// that has made no chunk yet is marked as empty rather than with a block of
// its own, so that probes which allocate nothing (every probe of a file
// that is not an object) leave it without a chunk: an archive member read
// only to be copied costs no 4 KB chunk.
bool format_pool_mark(vek *h, vek_handle_snapshot *s) {
  s->pool_was_empty = h->pool && chunkpool_unused(h->pool);
  s->marker = s->pool_was_empty ? nullptr : vek_pool_alloc(h, 1);
  return s->pool_was_empty || s->marker;
}

// Releases what the pool handed out after the mark in S, the mark's own
// block included.
void format_pool_rewind(vek *h, vek_handle_snapshot *s) {
  if (s->pool_was_empty)
    chunkpool_clear(h->pool);
  else if (s->marker)
    vek_pool_release(h, s->marker);
  s->marker = nullptr;
}

// Takes the snapshot; the live section table is replaced by an empty one.
bool format_save(vek *h, vek_handle_snapshot *s, vek_cleanup_fn cleanup) {
  if (!format_pool_mark(h, s)) return false;
  vek_strhash fresh{};
  if (!vek_hash_init_sized(&fresh, h->section_table.new_entry, h->section_table.entry_size,
                           k_probe_section_buckets)) {
    format_pool_rewind(h, s);
    return false;
  }
  s->format_data = h->format_data;
  s->arch = h->arch;
  s->stream = h->stream;
  s->io = h->io;
  s->file_flags = h->file_flags;
  s->section_table = h->section_table;
  s->first_section = h->first_section;
  s->last_section = h->last_section;
  s->num_sections = h->num_sections;
  s->section_id = _vek_section_id_counter();
  s->symbol_count = h->symbol_count;
  s->read_only = h->read_only;
  s->entry_address = h->entry_address;
  s->build_id = h->build_id;
  s->cleanup = cleanup;
  s->live = true;
  h->section_table = fresh;
  return true;
}

// Puts the stream and i/o table of S back when a probe replaced them.
void format_restore_stream(vek *h, const vek_handle_snapshot *s) {
  vek_cache_close_file(h);
  h->stream = s->stream;
  h->io = s->io;
  if ((h->file_flags & k_reopen_flags) == k_reopen_flags && !(s->file_flags & k_reopen_flags))
    vek_cache_open_file(h);
}

void format_finish(vek_handle_snapshot *s) {
  if (!s->live) return;
  vek_hash_dispose(&s->section_table);
  s->live = false;
}

// Step back to a clean handle before the next candidate (or a re-probe):
// POOL_SNAP is the snapshot whose pool marker bounds what is kept.
void format_reset(vek *h, const vek_handle_snapshot *initial, vek_handle_snapshot *pool_snap, uint32_t entry_id,
                  vek_cleanup_fn *pending) {
  _vek_set_section_id_counter(entry_id);
  if (*pending) {
    vek_cleanup_fn fn = *pending;
    *pending = nullptr;
    fn(h);
  }
  h->format_data = nullptr;
  h->arch = &vek_unknown_arch;
  if (h->io != initial->io) format_restore_stream(h, initial);
  h->read_only = 0;
  h->file_flags = initial->file_flags;
  h->symbol_count = 0;
  h->entry_address = 0;
  h->build_id = nullptr;
  vek_forget_sections(h);
  format_pool_rewind(h, pool_snap);
  format_pool_mark(h, pool_snap);
}

// What each object probe needs of a file's first bytes: its own first
// test, which the format exports beside it and which is false only for a
// file the probe refuses before it reads further, builds anything or
// reports anything. A probe not listed here may accept any file.
struct format_object_lead {
  vek_probe_fn probe;
  bool (*lead)(vek *handle, const unsigned char *head, size_t length);
};

bool format_no_object(vek *, const unsigned char *, size_t) { return false; }

constexpr format_object_lead k_object_leads[] = {
    {vek_elf64_match_object, vek_elf_object_lead},
    {vek_elf32_match_object, vek_elf_object_lead},
    {pe_x64_recognise_image, pe_x64_image_lead},
    {srec_probe, srec_object_lead},
    {symbolsrec_probe, symbolsrec_object_lead},
    {tekhex_probe, tekhex_object_lead},
    {ihex_probe, ihex_object_lead},
    {binary_probe, binary_object_lead},
    {vek_plugin_probe, vek_plugin_object_lead},
    {_vek_format_not_recognized, format_no_object},
};

// The first bytes the lead tests look at: more than the longest of them
// needs (9, Intel hex).
constexpr size_t k_object_head = 16;

// The lead test of V's object probe; null when the probe is not listed.
const format_object_lead *format_lead_of(const vek_format_vector *v) {
  for (const format_object_lead &row : k_object_leads)
    if (row.probe == v->probe[VEK_FORMAT_OBJECT]) return &row;
  return nullptr;
}

// Whether V's object probe might accept the file that begins with the
// LENGTH bytes at HEAD.
bool format_object_may_match(const vek_format_vector *v, vek *h, const unsigned char *head, size_t length) {
  const format_object_lead *row = format_lead_of(v);
  return !row || row->lead(h, head, length);
}

}  // namespace

bool _vek_surely_not_object(vek *h) {
  if (!(h->direction & VEK_OPEN_READ) || h->format != VEK_FORMAT_UNKNOWN) return false;
  unsigned char head[k_object_head];
  if (vek_io_seek(h, 0, SEEK_SET) != 0) return false;
  int64_t got = vek_io_read(head, sizeof head, h);
  if (got < 0) return false;
  // The probes vek_detect_format_matches would run, in its order and with
  // its skips; none of them has matched when the next is looked at.
  const vek_format_vector *explicit_target = h->target_defaulted ? nullptr : h->target;
  if (explicit_target && format_object_may_match(explicit_target, h, head, (size_t)got)) return false;
  for (const vek_format_vector *const *t = _vek_target_list; *t; ++t) {
    const vek_format_vector *v = *t;
    if (v == explicit_target) continue;
    // A probe that refuses the bytes is passed by whether detection would
    // skip it or not, so the names are compared only for one that might
    // match. The plugin's lead test may look for plugins: it is made only
    // where detection would run the probe.
    const format_object_lead *row = format_lead_of(v);
    bool plain = row && row->lead != vek_plugin_object_lead;
    if (plain && !row->lead(h, head, (size_t)got)) continue;
    if (format_is_binary(v)) continue;
    if (format_is_plugin(v) && format_plugins_loaded()) continue;
    if (plain || !row || row->lead(h, head, (size_t)got)) return false;
  }
  vek_set_error(VEK_ERR_NOT_RECOGNIZED);
  return true;
}

// Puts the handle back into the state of SNAPSHOT and gives its cleanup.
vek_cleanup_fn _vek_restore_handle_state(vek *h, vek_handle_snapshot *s) {
  vek_hash_dispose(&h->section_table);
  h->format_data = s->format_data;
  h->arch = s->arch;
  if (s->io == h->io) {
    h->file_flags = s->file_flags;
  } else {
    format_restore_stream(h, s);
    h->file_flags = s->file_flags;
  }
  h->section_table = s->section_table;
  h->first_section = s->first_section;
  h->last_section = s->last_section;
  h->num_sections = s->num_sections;
  _vek_set_section_id_counter(s->section_id);
  h->symbol_count = s->symbol_count;
  h->read_only = s->read_only;
  h->entry_address = s->entry_address;
  h->build_id = s->build_id;
  format_pool_rewind(h, s);
  s->pool_was_empty = false;
  s->live = false;
  return s->cleanup;
}

const char *vek_format_kind_name(vek_format_kind kind) {
  switch (kind) {
    case VEK_FORMAT_UNKNOWN:
      return "unknown";
    case VEK_FORMAT_OBJECT:
      return "object";
    case VEK_FORMAT_ARCHIVE:
      return "archive";
    case VEK_FORMAT_CORE:
      return "core";
    default:
      return "invalid";
  }
}

// The LTO section header: i16 major, i16 minor, u8 slim flag, u8 padding,
// u16 flags. Only "major is non-zero" and the slim byte are used, which
// reads the same in either byte order.
void _vek_classify_lto(vek *h) {
  if (h->format != VEK_FORMAT_OBJECT || h->lto_kind != 0 || (h->file_flags & VEK_FILE_DYNAMIC)) return;
  if (h->target && vek_flavour_of(h) == VEK_FLAVOUR_ELF && (h->file_flags & VEK_FILE_EXEC_P)) return;
  uint32_t kind = 1;
  bool have_major = false;
  static const char k_lto_prefix[] = ".gnu.lto_.lto.";
  for (vek_section_record *s = h->first_section; s; s = s->next) {
    if (!s->name) continue;
    if (std::strcmp(s->name, ".gnu_object_only") == 0) {
      h->object_only_section = s;
      kind = 4;
      break;
    }
    if (!have_major && std::strncmp(s->name, k_lto_prefix, sizeof k_lto_prefix - 1) == 0) {
      unsigned char header[8];
      if (vek_section_get_bytes(h, s, header, 0, sizeof header)) {
        have_major = header[0] != 0 || header[1] != 0;
        kind = header[4] != 0 ? 2 : 3;
      }
    }
  }
  h->lto_kind = kind;
}

bool vek_declare_format(vek *h, vek_format_kind kind) {
  if ((h->direction & VEK_OPEN_READ) || h->format >= VEK_FORMAT_COUNT || kind >= VEK_FORMAT_COUNT) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (h->format != VEK_FORMAT_UNKNOWN) return h->format == kind;
  h->format = kind;
  if (!h->target->init_format[kind](h)) {
    h->format = VEK_FORMAT_UNKNOWN;
    return false;
  }
  return true;
}

bool vek_detect_format(vek *h, vek_format_kind kind) { return vek_detect_format_matches(h, kind, nullptr); }

bool vek_detect_format_matches(vek *h, vek_format_kind kind, char ***matching) {
  if (matching) *matching = nullptr;
  if (!(h->direction & VEK_OPEN_READ) || h->format >= VEK_FORMAT_COUNT || kind >= VEK_FORMAT_COUNT ||
      kind == VEK_FORMAT_UNKNOWN) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (h->format != VEK_FORMAT_UNKNOWN) {
    _vek_classify_lto(h);
    return h->format == kind;
  }

  // Full matches from the start, archive-only matches from ar_base.
  size_t listed = 0;
  while (_vek_target_list[listed]) ++listed;
  const size_t ar_base = listed + 1;
  const vek_format_vector **list = nullptr;
  if (matching) {
    list = static_cast<const vek_format_vector **>(vek_heap_alloc_zeroed(2 * (listed + 1) * sizeof *list));
    if (!list) return false;
  }
  bool was_uncloseable = false;
  if (!vek_cache_set_uncloseable(h, true, &was_uncloseable)) {
    std::free(list);
    return false;
  }

  h->format = kind;
  const vek_format_vector *saved_target = h->target;
  const vek_format_vector *const deflt = format_default_target();
  vek_message_capture capture = {h, &vek_capture_unset_target, nullptr, nullptr};
  void *previous_capture = _vek_begin_message_capture(&capture);
  bool locked = _vek_enter_lock();
  const uint32_t entry_id = _vek_section_id_counter();

  vek_handle_snapshot initial{}, match{};
  const vek_format_vector *match_owner = nullptr;
  vek_cleanup_fn pending = nullptr;
  const vek_format_vector *right = nullptr, *ar_right = nullptr, *explicit_target = nullptr;
  size_t match_count = 0, best_count = 0, ar_count = 0;
  int best_rank = 256;

  if (!locked || !format_save(h, &initial, nullptr)) goto fail;

  // An explicitly named target is tried first and alone decides when it
  // matches.
  if (!h->target_defaulted) {
    if (vek_io_seek(h, 0, SEEK_SET) != 0) goto fail;
    if (h->target->probe[kind](h)) {
      right = h->target;
      goto success;
    }
    if (kind == VEK_FORMAT_ARCHIVE && format_is_binary(h->target)) {
      vek_set_error(VEK_ERR_NOT_RECOGNIZED);
      goto fail;
    }
    explicit_target = saved_target;
  }

  for (const vek_format_vector *const *t = _vek_target_list; *t; ++t) {
    const vek_format_vector *v = *t;
    if (format_is_binary(v) || v == explicit_target) continue;
    if (format_is_plugin(v) && (match_count > 0 || format_plugins_loaded())) continue;

    format_reset(h, &initial, match.live ? &match : &initial, entry_id, &pending);
    h->target = v;
    if (vek_io_seek(h, 0, SEEK_SET) != 0) goto fail;
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    vek_cleanup_fn cleanup = v->probe[kind](h);
    if (!cleanup) continue;

    const vek_format_vector *found = h->target;
    if (kind == VEK_FORMAT_ARCHIVE &&
        (!h->has_symbol_map || vek_last_error() == VEK_ERR_MEMBER_WRONG_FORMAT)) {
      if (ar_right != deflt) ar_right = found;
      if (list) list[ar_base + ar_count] = found;
      ++ar_count;
    } else {
      if (found == deflt) {
        right = found;
        pending = nullptr;  // the winner's cleanup is not run
        goto success;
      }
      if (list) list[match_count] = found;
      ++match_count;
      if ((int)found->probe_rank < best_rank) {
        best_rank = found->probe_rank;
        best_count = 1;
        right = found;
      } else if ((int)found->probe_rank == best_rank) {
        ++best_count;
        right = found;
      }
    }
    if (!match.live) {
      if (!format_save(h, &match, cleanup)) {
        pending = cleanup;
        goto fail;
      }
      match_owner = found;
    } else {
      pending = cleanup;
    }
  }

  if (best_count == 1) {
    match_count = 1;
  } else if (match_count == 0) {
    if (ar_count > 0 && ar_right == deflt) {
      right = ar_right;
      match_count = 1;
    } else {
      match_count = ar_count;
      right = ar_right;
      if (list && ar_count > 0) {
        std::memmove(list, list + ar_base, ar_count * sizeof *list);
        list[ar_count] = nullptr;
      }
    }
  }

  if (match_count > 1 && list && match_count != best_count) {
    for (size_t i = 0; i < match_count; ++i) {
      if ((int)list[i]->probe_rank <= best_rank) {
        right = list[i];
        match_count = 1;
        break;
      }
    }
  }

  if (match_count == 0) {
    vek_set_error(VEK_ERR_NOT_RECOGNIZED);
    goto fail;
  }
  if (match_count > 1) {
    // Ambiguous: the candidates' names, in list order.
    vek_set_error(VEK_ERR_AMBIGUOUS);
    if (list) {
      auto **names = static_cast<char **>(vek_heap_alloc((match_count + 1) * sizeof(char *)));
      if (names) {
        for (size_t i = 0; i < match_count; ++i) names[i] = const_cast<char *>(list[i]->target_name);
        names[match_count] = nullptr;
        *matching = names;
      }
      vek_set_error(VEK_ERR_AMBIGUOUS);  // over a failed allocation's code
    }
    goto fail;
  }

  // One winner: bring back its state, or probe it again.
  if (match.live) {
    if (pending) {
      vek_cleanup_fn fn = pending;
      pending = nullptr;
      fn(h);
    }
    vek_cleanup_fn owner_cleanup = _vek_restore_handle_state(h, &match);
    h->target = right;
    if (right != match_owner) {
      pending = owner_cleanup;
      format_reset(h, &initial, &initial, entry_id, &pending);
      h->target = right;
      if (vek_io_seek(h, 0, SEEK_SET) != 0) goto fail;
      // Its warnings were captured on the first run; a nested capture
      // drops the repeats.
      void *outer = _vek_begin_message_capture(&capture);
      vek_cleanup_fn again = right->probe[kind](h);
      _vek_restore_message_capture(outer);
      if (!again) {
        VEK_ASSERT(false);
        vek_set_error(VEK_ERR_NOT_RECOGNIZED);
        goto fail;
      }
    }
  }

success:
  if (h->direction == VEK_OPEN_READ_WRITE) h->output_begun = 1;
  std::free(list);
  format_finish(&initial);
  format_finish(&match);
  _vek_restore_message_capture(previous_capture);
  _vek_flush_captured_messages(&capture, h->target);
  _vek_classify_lto(h);
  _vek_leave_lock();
  vek_cache_set_uncloseable(h, was_uncloseable, nullptr);
  return true;

fail : {
  vek_error_code code = vek_last_error();
  if (pending) pending(h);
  if (match.live) {
    vek_cleanup_fn fn = _vek_restore_handle_state(h, &match);
    if (fn) fn(h);
  }
  h->target = saved_target;
  h->format = VEK_FORMAT_UNKNOWN;
  std::free(list);
  if (initial.live) _vek_restore_handle_state(h, &initial);
  _vek_restore_message_capture(previous_capture);
  _vek_flush_captured_messages(&capture, VEK_CAPTURE_ANY_TARGET);
  if (locked) _vek_leave_lock();
  vek_cache_set_uncloseable(h, was_uncloseable, nullptr);
  vek_set_error(code);
  return false;
}
}

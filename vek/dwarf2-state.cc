// DWARF reader state of a handle and the loading of debug sections.
//
// Traps: a relocatable file places every section at address 0, so for the
// span of one lookup the sections get distinct addresses and get their old
// ones back afterwards; a file may hold several .debug_info sections, which
// are read back to back into one buffer; a debug section may carry the
// ".zdebug_" name of the legacy compressed form. A file without .debug_info
// may name a separate debug file (build id, .gnu_debuglink), which is opened
// read-only, without blocking, and only when it is a regular file.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "vek/dwarf2.h"
#include "vek/linker.h"
#include "util/oahash.h"
#include "util/splaymap.h"
#include "vek/compress.h"
#include "vek/debuglink.h"
#include "vek/format.h"
#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/section.h"

const vek_dwarf_section_name vek_dwarf_section_names[DW_ROW_COUNT + 1] = {
    {".debug_abbrev", ".zdebug_abbrev"},
    {".debug_aranges", ".zdebug_aranges"},
    {".debug_frame", ".zdebug_frame"},
    {".debug_info", ".zdebug_info"},
    {".debug_info", ".zdebug_info"},
    {".debug_line", ".zdebug_line"},
    {".debug_loc", ".zdebug_loc"},
    {".debug_macinfo", ".zdebug_macinfo"},
    {".debug_macro", ".zdebug_macro"},
    {".debug_pubnames", ".zdebug_pubnames"},
    {".debug_pubtypes", ".zdebug_pubtypes"},
    {".debug_ranges", ".zdebug_ranges"},
    {".debug_rnglists", ".zdebug_rnglists"},
    {".debug_static_func", ".zdebug_static_func"},
    {".debug_static_vars", ".zdebug_static_vars"},
    {".debug_str", ".zdebug_str"},
    {".debug_str", ".zdebug_str"},
    {".debug_str_offsets", ".zdebug_str_offsets"},
    {".debug_addr", ".zdebug_addr"},
    {".debug_line_str", ".zdebug_line_str"},
    {".debug_types", ".zdebug_types"},
    {".debug_sfnames", ".zdebug_sfnames"},
    {".debug_srcinfo", ".zdebug_srcinfo"},
    {".debug_funcnames", ".zdebug_funcnames"},
    {".debug_typenames", ".zdebug_typenames"},
    {".debug_varnames", ".zdebug_varnames"},
    {".debug_weaknames", ".zdebug_weaknames"},
    {nullptr, nullptr},
};

static const char k_linkonce_info[] = ".gnu.linkonce.wi.";
static const char k_global_debug_dir[] = "/usr/local/lib/debug";

// Opens the separate debug file of handle, or null (quietly) when there is
// none that is a readable object with DWARF and a symbol table.
static vek *dw_open_separate_debug_file(vek *handle, const vek_dwarf_section_name *names) {
  char *path = vek_find_build_id_debug_file(handle, k_global_debug_dir);
  if (!path) path = vek_find_debuglink_file(handle, k_global_debug_dir);
  if (!path) return nullptr;
  vek *debug = dw_open_debug_object(path);
  std::free(path);
  if (!debug) return nullptr;
  if (!dw_find_info_section(debug, names, nullptr) || !vek_link_load_file_symbols(debug)) {
    vek_close_handle(debug);
    return nullptr;
  }
  return debug;
}

static uint64_t dw_current_vma(const vek_section_record *s) {
  if (s->out_section) return s->out_section->vma + s->out_offset;
  return s->vma;
}

static bool dw_is_linkonce_info(const char *name) {
  return name && std::strncmp(name, k_linkonce_info, sizeof k_linkonce_info - 1) == 0;
}

static uint64_t dw_read_size(vek *handle, const vek_section_record *s) {
  return (handle->direction != VEK_OPEN_WRITE && s->input_size != 0) ? s->input_size : s->size;
}

// Reads the contents of a section into buffer, which has room for size bytes.
static bool dw_read_contents(vek *handle, vek_section_record *s, unsigned char *buffer, uint64_t size) {
  if (size == 0) return true;
  // The library loader may write up to max(size, read limit) bytes.
  uint64_t need = s->size > vek_section_read_limit(handle, s) ? s->size : vek_section_read_limit(handle, s);
  if (need <= size) {
    unsigned char *p = buffer;
    return vek_load_section_contents(handle, s, &p);
  }
  unsigned char *tmp = nullptr;
  if (!vek_load_section_contents(handle, s, &tmp)) return false;
  if (tmp) std::memcpy(buffer, tmp, size);
  std::free(tmp);
  return true;
}

bool dw_load_section(vek *handle, const vek_dwarf_section_name *names, uint32_t row, vek_symbol_record **symbols,
                     uint64_t offset, unsigned char **buffer, uint64_t *size) {
  const char *name = names[row].plain_name;
  if (!*buffer) {
    vek_section_record *s = vek_lookup_section(handle, name);
    if (!s) {
      s = vek_lookup_section(handle, names[row].compressed_name);
      if (s) name = names[row].compressed_name;
    }
    if (!s) {
      _vek_report_error("DWARF error: can't find %s section.", names[row].plain_name);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    if (!(s->flags & VEK_SECF_CONTENTS)) {
      _vek_report_error("DWARF error: section %s has no contents", name);
      vek_set_error(VEK_ERR_NO_CONTENTS);
      return false;
    }
    if (vek_section_size_implausible(handle, s)) {
      _vek_report_error("DWARF error: section %s is too big", name);
      return false;
    }
    uint64_t amount = dw_read_size(handle, s);
    if (amount == ~static_cast<uint64_t>(0)) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    unsigned char *data = static_cast<unsigned char *>(std::malloc(amount + 1));
    if (!data) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    // With a symbol table, a relocatable file's debug sections are read
    // with their relocations applied (the addresses and offsets inside them
    // are only right after that); other files are read as they are.
    if (symbols && (handle->file_flags & VEK_FILE_HAS_RELOC) &&
        !(handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) && (s->flags & VEK_SECF_RELOC)) {
      unsigned char *relocated = vek_plain_relocated_section_contents(handle, s, nullptr, symbols);
      if (!relocated) {
        std::free(data);
        return false;
      }
      uint64_t have = s->size < amount ? s->size : amount;
      std::memcpy(data, relocated, have);
      std::memset(data + have, 0, amount - have);
      std::free(relocated);
    } else if (!dw_read_contents(handle, s, data, amount)) {
      std::free(data);
      return false;
    }
    data[amount] = 0;
    *buffer = data;
    *size = amount;
  } else if (offset != 0 && offset >= *size) {
    // The section's name is looked up only for the message: the loaded
    // case is on the path of every indexed string and address.
    vek_section_record *s = vek_lookup_section(handle, name);
    if (!s && vek_lookup_section(handle, names[row].compressed_name)) name = names[row].compressed_name;
  }
  if (offset != 0 && offset >= *size) {
    _vek_report_error("DWARF error: offset (%lu) greater than or equal to %s size (%lu)",
                      static_cast<unsigned long>(offset), name, static_cast<unsigned long>(*size));
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

// A large section whose bytes are used as they are in the file (stored
// plainly, and not relocated) is mapped rather than copied: the lookups of a
// debug-heavy library touch only the pages they need, and the pages stay
// shared with the page cache.
static void dw_map_plain_section(vek_dwarf_file *file, vek *handle, const vek_dwarf_section_name *names,
                                 uint32_t row, unsigned char **buffer, uint64_t *size) {
  vek_dwarf_mapping *m = &file->mappings[row];
  if (m->data || (handle->file_flags & VEK_FILE_IN_MEMORY)) return;
  vek_section_record *s = vek_lookup_section(handle, names[row].plain_name);
  if (!s || !(s->flags & VEK_SECF_CONTENTS) || (s->flags & VEK_SECF_IN_MEMORY)) return;
  if (vek_section_codec(s) != VEK_CODEC_PLAIN || s->contents || (s->state & VEK_SECST_MMAPPED)) return;
  if (file->symbols && (handle->file_flags & VEK_FILE_HAS_RELOC) &&
      !(handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) && (s->flags & VEK_SECF_RELOC))
    return;
  const uint64_t amount = dw_read_size(handle, s);
  if (amount != s->size || amount < vek_mmap_threshold() || vek_section_read_limit(handle, s) != amount) return;
  if (vek_section_size_implausible(handle, s)) return;
  if (s->file_offset > (uint64_t)INT64_MAX || vek_io_seek(handle, (int64_t)s->file_offset, SEEK_SET) != 0) return;
  void *map_addr = nullptr;
  size_t map_len = 0;
  void *data = _vek_map_or_read_temporary(handle, amount, &map_addr, &map_len);
  if (!data) return;
  m->data = static_cast<unsigned char *>(data);
  m->map_addr = map_addr;
  m->map_len = map_len;
  // A private mapping of the file whose pages nobody can write may give its
  // pages back at any time (map_len is 0 for a heap copy).
  m->droppable = map_len != 0 && mprotect(map_addr, map_len, PROT_READ) == 0;
  *buffer = m->data;
  *size = amount;
}

// Walked DIEs touch .debug_info, .debug_str and the rest once each, and the
// names that lookups hand out touch .debug_str again; a display that runs
// through a large file would otherwise keep every page of them resident to
// the end. Dropping the pages after so many bytes walked or so many lookups
// keeps the resident share of the mapped sections small, while a page that
// is read again comes back cheaply from the page cache.
static const uint64_t k_walk_drop_bound = 8u << 20;

void dw_drop_mapped_pages(vek_dwarf_file *file) {
  file->walked_since_drop = 0;
  file->lookups_since_drop = 0;
  for (const vek_dwarf_mapping &m : file->mappings)
    if (m.data && m.droppable) madvise(m.map_addr, m.map_len, MADV_DONTNEED);
}

void dw_note_walked(vek_dwarf_file *file, uint64_t bytes) {
  file->walked_since_drop += bytes;
  if (file->walked_since_drop >= k_walk_drop_bound) dw_drop_mapped_pages(file);
}

bool dw_load_file_section(vek_dwarf_file *file, vek *handle, const vek_dwarf_section_name *names, uint32_t row,
                          uint64_t offset, unsigned char **buffer, uint64_t *size) {
  static_assert(DW_ROW_COUNT <= 32, "one bit per section row");
  const uint32_t bit = row < DW_ROW_COUNT ? 1u << row : 0;
  if (!*buffer && (file->failed_rows & bit)) {
    vek_set_error(file->failed_errors[row]);
    return false;
  }
  const bool reading = !*buffer;
  if (reading && row < DW_ROW_COUNT) dw_map_plain_section(file, handle, names, row, buffer, size);
  if (dw_load_section(handle, names, row, file->symbols, offset, buffer, size)) return true;
  // Only a read that left nothing is remembered: an offset past a loaded
  // section fails for that offset alone.
  if (reading && !*buffer && bit) {
    file->failed_rows |= bit;
    file->failed_errors[row] = vek_last_error();
  }
  return false;
}

vek_section_record *dw_find_info_section(vek *handle, const vek_dwarf_section_name *names,
                                         vek_section_record *previous) {
  const char *plain = names[DW_ROW_INFO].plain_name;
  const char *packed = names[DW_ROW_INFO].compressed_name;
  if (previous) {
    for (vek_section_record *s = previous->next; s; s = s->next) {
      if (!(s->flags & VEK_SECF_CONTENTS) || !s->name) continue;
      if (std::strcmp(s->name, plain) == 0 || std::strcmp(s->name, packed) == 0 || dw_is_linkonce_info(s->name))
        return s;
    }
    return nullptr;
  }
  vek_section_record *s = vek_lookup_section(handle, plain);
  if (s && (s->flags & VEK_SECF_CONTENTS)) return s;
  s = vek_lookup_section(handle, packed);
  if (s && (s->flags & VEK_SECF_CONTENTS)) return s;
  for (s = handle->first_section; s; s = s->next)
    if ((s->flags & VEK_SECF_CONTENTS) && dw_is_linkonce_info(s->name)) return s;
  return nullptr;
}

static bool dw_spread_candidate(vek *handle, vek_section_record *s, bool own, const char *info_name) {
  if (s->out_section && s->out_section != s && !(s->flags & VEK_SECF_DEBUGGING)) return false;
  if (s->name && (std::strcmp(s->name, info_name) == 0 || dw_is_linkonce_info(s->name))) return true;
  return (s->flags & VEK_SECF_ALLOC) && own;
}

bool dw_spread_section_addresses(vek *handle, vek_dwarf_reader_state *state) {
  if (state->adjusted_count != 0) {
    for (int32_t i = 0; i < state->adjusted_count; ++i) {
      vek_dwarf_adjusted_section *a = &state->adjusted_sections[i];
      a->section->vma = a->section->lma = a->adjusted_vma;
    }
    return true;
  }
  const char *info_name = state->section_names[DW_ROW_INFO].plain_name;
  vek *other = state->main_file.handle && state->main_file.handle != handle ? state->main_file.handle : nullptr;
  uint64_t count = 0;
  for (vek_section_record *s = handle->first_section; s; s = s->next)
    if (dw_spread_candidate(handle, s, true, info_name)) ++count;
  if (other)
    for (vek_section_record *s = other->first_section; s; s = s->next)
      if (dw_spread_candidate(other, s, false, info_name)) ++count;
  if (count <= 1) {
    state->adjusted_count = -1;
  } else {
    if (count > INT32_MAX) return false;
    auto *array = static_cast<vek_dwarf_adjusted_section *>(std::calloc(count, sizeof(vek_dwarf_adjusted_section)));
    if (!array) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    uint64_t info_vma = 0, other_vma = 0;
    uint64_t n = 0;
    for (int pass = 0; pass < 2; ++pass) {
      vek *h = pass == 0 ? handle : other;
      if (!h) continue;
      for (vek_section_record *s = h->first_section; s; s = s->next) {
        if (!dw_spread_candidate(h, s, pass == 0, info_name)) continue;
        bool is_info = s->name && (std::strcmp(s->name, info_name) == 0 || dw_is_linkonce_info(s->name));
        uint64_t *running = is_info ? &info_vma : &other_vma;
        uint64_t align = s->align_log2 < 64 ? static_cast<uint64_t>(1) << s->align_log2 : 1;
        uint64_t vma = (*running + align - 1) & ~(align - 1);
        array[n].section = s;
        array[n].prior_vma = s->vma;
        array[n].adjusted_vma = vma;
        ++n;
        s->vma = s->lma = vma;
        *running = vma + (s->input_size ? s->input_size : s->size);
      }
    }
    state->adjusted_sections = array;
    state->adjusted_count = static_cast<int32_t>(n);
  }
  if (other) {
    vek_section_record *a = handle->first_section, *b = other->first_section;
    for (; a && b && !(b->flags & VEK_SECF_DEBUGGING); a = a->next, b = b->next) {
      if (a->name && b->name && std::strcmp(a->name, b->name) == 0) {
        b->out_section = a->out_section;
        b->out_offset = a->out_offset;
        b->vma = b->lma = a->vma;
      }
    }
  }
  return true;
}

void dw_restore_section_addresses(vek_dwarf_reader_state *state) {
  if (!state || state->adjusted_count <= 0) return;
  for (int32_t i = 0; i < state->adjusted_count; ++i) {
    vek_dwarf_adjusted_section *a = &state->adjusted_sections[i];
    a->section->vma = a->section->lma = a->prior_vma;
  }
}

static uint32_t dw_abbrev_cache_hash(const void *entry) {
  uint64_t offset = static_cast<const vek_dwarf_abbrev_cache_entry *>(entry)->offset;
  return oahash_ptr_hash_cb(reinterpret_cast<const void *>(static_cast<uintptr_t>(offset)));
}

static int dw_abbrev_cache_equal(const void *a, const void *b) {
  return static_cast<const vek_dwarf_abbrev_cache_entry *>(a)->offset ==
         static_cast<const vek_dwarf_abbrev_cache_entry *>(b)->offset;
}

static void dw_abbrev_cache_free(void *entry) {
  auto *e = static_cast<vek_dwarf_abbrev_cache_entry *>(entry);
  if (e->table)
    for (uint32_t i = 0; i < DW_ABBREV_BUCKETS; ++i)
      for (vek_dwarf_abbrev *a = e->table[i]; a; a = a->next) {
        std::free(a->attrs);
        a->attrs = nullptr;
      }
  std::free(e);
}

static void *dw_calloc(size_t count, size_t size) { return std::calloc(count, size); }

static bool dw_section_addresses_match(vek *handle, const vek_dwarf_reader_state *state) {
  if (handle->num_sections != state->saved_vma_count) return false;
  uint32_t i = 0;
  for (vek_section_record *s = handle->first_section; s; s = s->next, ++i) {
    if (i >= state->saved_vma_count || dw_current_vma(s) != state->saved_vmas[i]) return false;
  }
  return i == state->saved_vma_count;
}

static void dw_release_file(vek_dwarf_file *file) {
  for (vek_dwarf_unit *u = file->units; u; u = u->next_unit) {
    if (u->line_table && u->line_table != file->line_table_at_zero) dw_line_table_free(u->line_table);
    u->line_table = nullptr;
    std::free(u->function_index);
    u->function_index = nullptr;
    u->function_index_rows = 0;
    for (vek_dwarf_function *f = u->functions; f; f = f->prev) {
      f->call_file = nullptr;
      f->decl_file = nullptr;
    }
    for (vek_dwarf_variable *v = u->variables; v; v = v->prev) {
      v->decl_file = nullptr;
    }
  }
  if (file->line_table_at_zero) dw_line_table_free(file->line_table_at_zero);
  if (file->abbrev_cache) oahash_destroy(file->abbrev_cache);
  file->abbrev_cache = nullptr;
  if (file->unit_tree) splaymap_destroy(file->unit_tree);
  file->unit_tree = nullptr;
  dw_trie_free(file->trie_root);
  file->trie_root = nullptr;
  dw_trie_cursor_free(&file->trie_cursor);
  file->failed_rows = 0;
  unsigned char **buffers[] = {&file->line_str, &file->str,  &file->ranges, &file->rnglists,   &file->line,
                               &file->abbrev,   &file->info, &file->addr,   &file->str_offsets};
  for (unsigned char **b : buffers) {
    bool mapped = false;
    for (vek_dwarf_mapping &m : file->mappings) {
      if (!*b || m.data != *b) continue;
      _vek_munmap_temporary(m.map_addr, m.map_len);
      m = vek_dwarf_mapping{};
      mapped = true;
      break;
    }
    if (!mapped) std::free(*b);
    *b = nullptr;
  }
}

void _vek_dwarf2_release(vek *handle, vek_dwarf_reader_state **slot) {
  if (!handle || !slot || !*slot) return;
  vek_dwarf_reader_state *state = *slot;
  vek_strhash **indexes[] = {&state->function_index, &state->variable_index};
  for (vek_strhash **index : indexes) {
    if (*index) vek_hash_dispose(*index);
    *index = nullptr;
  }
  state->indexed_up_to = nullptr;
  dw_data_symbols_free(state);
  if (state->index_status == DW_INDEX_ON) state->index_status = DW_INDEX_OFF;
  dw_release_file(&state->main_file);
  dw_release_file(&state->alt_file);
  std::free(state->saved_vmas);
  state->saved_vmas = nullptr;
  std::free(state->adjusted_sections);
  state->adjusted_sections = nullptr;
  // The units of a file the reader opened itself live in that file's pool:
  // once it is closed nothing of its record may be walked again.
  if (state->close_main_on_release && state->main_file.handle) {
    vek_close_handle(state->main_file.handle);
    state->main_file = vek_dwarf_file{};
    state->close_main_on_release = false;
  }
  state->main_file.handle = nullptr;
  if (state->alt_file.handle) vek_close_handle(state->alt_file.handle);
  state->alt_file = vek_dwarf_file{};
  state->inliner_chain = nullptr;
  state->line_memo = vek_dwarf_line_memo{};
}

bool _vek_dwarf2_load(vek *handle, vek *debug_handle, const vek_dwarf_section_name *names,
                      vek_symbol_record **symbols, vek_dwarf_reader_state **slot, bool spread) {
  vek_dwarf_reader_state *state = *slot;
  // Under a hold of the section addresses, addresses found as saved once
  // stay so until the hold ends.
  const uint32_t hold = handle->section_addresses_held ? handle->section_hold_number : 0;
  if (state) {
    if (state->owner_id == handle->serial && state->saved_vmas &&
        ((hold != 0 && state->checked_hold == hold) || dw_section_addresses_match(handle, state))) {
      state->checked_hold = hold;
      if (state->main_file.info_size == 0) return false;
      return spread ? dw_spread_section_addresses(handle, state) : true;
    }
    _vek_dwarf2_release(handle, slot);
    std::memset(state, 0, sizeof *state);
  } else {
    state = static_cast<vek_dwarf_reader_state *>(vek_pool_alloc_zeroed(handle, sizeof *state));
    if (!state) return false;
    *slot = state;
  }
  state->section_names = names;
  state->owner_id = handle->serial;
  state->checked_hold = hold;
  state->main_file.symbols = symbols;
  uint32_t n = handle->num_sections;
  state->saved_vma_count = n;
  state->saved_vmas = static_cast<uint64_t *>(std::calloc(n ? n : 1, sizeof(uint64_t)));
  if (!state->saved_vmas) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  uint32_t i = 0;
  for (vek_section_record *s = handle->first_section; s && i < n; s = s->next) state->saved_vmas[i++] = dw_current_vma(s);
  state->saved_vma_count = i;

  vek_dwarf_file *files[] = {&state->main_file, &state->alt_file};
  for (vek_dwarf_file *f : files) {
    f->abbrev_cache = oahash_create_alloc(10, dw_abbrev_cache_hash, dw_abbrev_cache_equal, dw_abbrev_cache_free,
                                          dw_calloc, std::free);
    if (!f->abbrev_cache) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
  }

  vek *debug = debug_handle ? debug_handle : handle;
  vek_section_record *first = dw_find_info_section(debug, names, nullptr);
  if (!first && debug == handle) {
    debug = dw_open_separate_debug_file(handle, names);
    if (!debug) return false;
    state->close_main_on_release = true;
    state->main_file.handle = debug;
    state->main_file.symbols = debug->out_symbols;
    first = dw_find_info_section(debug, names, nullptr);
  }
  if (!first) return false;
  state->main_file.handle = debug;
  if (spread && !dw_spread_section_addresses(handle, state)) {
    dw_restore_section_addresses(state);
    return false;
  }
  vek_dwarf_file *mf = &state->main_file;
  vek_section_record *second = dw_find_info_section(debug, names, first);
  uint64_t total = 0;
  if (!second) {
    if (!dw_load_file_section(mf, debug, names, DW_ROW_INFO, 0, &mf->info, &total)) {
      dw_restore_section_addresses(state);
      return false;
    }
  } else {
    for (vek_section_record *s = first; s; s = dw_find_info_section(debug, names, s)) {
      if (vek_section_size_implausible(debug, s)) {
        dw_restore_section_addresses(state);
        return false;
      }
      if (s->size > ~static_cast<uint64_t>(0) - 1 - total) {
        vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
        dw_restore_section_addresses(state);
        return false;
      }
      total += s->size;
    }
    mf->info = static_cast<unsigned char *>(std::malloc(total + 1));
    if (!mf->info) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      dw_restore_section_addresses(state);
      return false;
    }
    uint64_t at = 0;
    for (vek_section_record *s = first; s; s = dw_find_info_section(debug, names, s)) {
      if (s->size == 0) continue;
      if (!dw_read_contents(debug, s, mf->info + at, s->size)) {
        std::free(mf->info);
        mf->info = nullptr;
        dw_restore_section_addresses(state);
        return false;
      }
      at += s->size;
    }
    mf->info[total] = 0;
  }
  mf->next_unit_pos = 0;
  mf->info_size = total;
  return true;
}

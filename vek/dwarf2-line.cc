// DWARF line-number programs (DWARF 5 standard, 6.2) decoded into line
// tables: directory and file tables, and rows grouped into sequences that
// are sorted so that an address finds its row by two binary searches.
//
// Traps: producers may emit rows out of address order inside a sequence;
// sequences may overlap or nest; version 5 describes its directory and file
// entries by a list of (content type, form) pairs; file numbers count from 1
// before version 5 and from 0 in it. Every operand is read through the
// bounded reader, so a truncated program ends as an error, never a read past
// the section.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vek/dwarf2.h"
#include "util/dwconst.h"
#include "vek/libvek.h"

namespace {

char *dw_strdup(const char *s) {
  size_t n = std::strlen(s) + 1;
  char *p = static_cast<char *>(std::malloc(n));
  if (p) std::memcpy(p, s, n);
  else vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
  return p;
}

char *dw_join(const char *a, const char *b, const char *c) {
  size_t n = std::strlen(a) + std::strlen(b) + (c ? std::strlen(c) + 1 : 0) + 2;
  char *p = static_cast<char *>(std::malloc(n));
  if (!p) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  if (c)
    std::snprintf(p, n, "%s/%s/%s", a, b, c);
  else
    std::snprintf(p, n, "%s/%s", a, b);
  return p;
}

bool dw_line_table_add_dir(vek_dwarf_line_table *table, const char *name, uint32_t, uint32_t, uint32_t) {
  if (table->dir_count % 5 == 0) {
    void *grown = std::realloc(table->dirs, (table->dir_count + 5) * sizeof(const char *));
    if (!grown) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    table->dirs = static_cast<const char **>(grown);
  }
  table->dirs[table->dir_count++] = name;
  return true;
}

bool dw_line_table_add_file(vek_dwarf_line_table *table, const char *name, uint32_t dir, uint32_t time,
                            uint32_t size) {
  if (table->file_count % 5 == 0) {
    void *grown = std::realloc(table->files, (table->file_count + 5) * sizeof(vek_dwarf_file_entry));
    if (!grown) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    table->files = static_cast<vek_dwarf_file_entry *>(grown);
  }
  table->files[table->file_count++] = {name, dir, time, size};
  return true;
}

using dw_entry_callback = bool (*)(vek_dwarf_line_table *, const char *, uint32_t, uint32_t, uint32_t);

bool dw_bad(const char *message) {
  _vek_report_error(message);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

bool dw_read_entry_formats(vek_dwarf_unit *unit, vek_reader *r, vek_dwarf_line_table *table,
                           dw_entry_callback callback) {
  uint32_t format_count = vek_reader_at_end(r) ? 0 : vek_reader_u8(r);
  uint64_t formats_start = r->off;
  for (uint32_t i = 0; i < format_count; ++i) {
    vek_reader_uleb(r);
    vek_reader_uleb(r);
  }
  uint64_t entry_count = vek_reader_uleb(r);
  if (format_count == 0 && entry_count != 0) return dw_bad("DWARF error: zero format count");
  if (entry_count > vek_reader_left(r)) {
    _vek_report_error("DWARF error: data count (%lx) larger than buffer size", static_cast<unsigned long>(entry_count));
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  for (uint64_t e = 0; e < entry_count; ++e) {
    const char *name = nullptr;
    uint64_t dir = 0, time = 0, size = 0;
    vek_reader formats = *r;
    formats.off = formats_start;
    for (uint32_t i = 0; i < format_count; ++i) {
      uint64_t content_type = vek_reader_uleb(&formats);
      uint64_t form = vek_reader_uleb(&formats);
      uint64_t *slot = nullptr;
      switch (content_type) {
        case DW_LNCT_path: break;
        case DW_LNCT_directory_index: slot = &dir; break;
        case DW_LNCT_timestamp: slot = &time; break;
        case DW_LNCT_size: slot = &size; break;
        case DW_LNCT_MD5: break;
        default:
          _vek_report_error("DWARF error: unknown format content type %lu", static_cast<unsigned long>(content_type));
          vek_set_error(VEK_ERR_BAD_VALUE);
          return false;
      }
      vek_dwarf_attr attr{};
      if (!dw_decode_form(&attr, form > UINT32_MAX ? 0 : static_cast<uint32_t>(form), 0, unit, r)) return false;
      switch (attr.form) {
        case DW_FORM_string: case DW_FORM_strx: case DW_FORM_line_strp: case DW_FORM_strx1: case DW_FORM_strx2:
        case DW_FORM_strx3: case DW_FORM_strx4:
          if (content_type == DW_LNCT_path && !attr.string_pending) name = attr.u.str;
          break;
        case DW_FORM_data1: case DW_FORM_data2: case DW_FORM_data4: case DW_FORM_data8: case DW_FORM_udata:
          if (slot) *slot = attr.u.val;
          break;
        default:
          break;
      }
    }
    if (!callback(table, name, static_cast<uint32_t>(dir), static_cast<uint32_t>(time), static_cast<uint32_t>(size)))
      return false;
  }
  return true;
}

// A row while the program runs: the rows of a sequence are linked from its
// newest (highest) row down through prev, an index into the build's rows.
struct dw_build_row {
  uint64_t address;
  const char *file_name;
  uint32_t line;
  uint32_t discriminator;
  int64_t prev;  // -1 at the bottom
  uint8_t op_index;
  uint8_t end_sequence;
};

struct dw_build_sequence {
  uint64_t low_address;
  int64_t last_row;
  uint64_t order;  // creation order, newest sorting first among equals
};

}  // namespace

// The rows and sequences of a table while its program runs (heap arrays,
// doubled as they fill), and where the last row out of order went.
struct dw_line_build {
  dw_build_row *rows;
  uint64_t row_count;
  uint64_t row_room;
  dw_build_sequence *sequences;
  uint64_t sequence_count;
  uint64_t sequence_room;
  int64_t local_head;  // -1 for none
};

namespace {

bool dw_sorts_after(const dw_build_row *a, const dw_build_row *b) {
  return a->address > b->address || (a->address == b->address && a->op_index > b->op_index);
}

void dw_build_free(vek_dwarf_line_table *table) {
  if (!table->build) return;
  std::free(table->build->rows);
  std::free(table->build->sequences);
  std::free(table->build);
  table->build = nullptr;
}

// Doubles a heap array of room elements of size bytes to hold one more.
bool dw_grow(void **array, uint64_t *room, uint64_t used, size_t size) {
  if (used < *room) return true;
  uint64_t want = *room ? *room * 2 : 64;
  if (want > SIZE_MAX / size) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  void *grown = std::realloc(*array, want * size);
  if (!grown) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  *array = grown;
  *room = want;
  return true;
}

}  // namespace

namespace {

// Frees a heap array and empties its count.
template <typename T>
void dw_drop_array(T **array, uint32_t *count) {
  std::free(*array);
  *array = nullptr;
  if (count) *count = 0;
}

// Frees the arrays of a sorted table, leaving it without rows.
void dw_sorted_free(vek_dwarf_line_table *table) {
  dw_drop_array(&table->wide, nullptr);
  dw_drop_array(&table->wide_lows, nullptr);
  dw_drop_array(&table->sequences, &table->sequence_count);
  dw_drop_array(&table->rows, &table->row_count);
  dw_drop_array(&table->names, &table->name_count);
  dw_drop_array(&table->runs, &table->run_count);
  dw_drop_array(&table->discriminators, &table->discriminator_count);
  table->cursor_sequence = table->cursor_row = table->cursor_run = table->cursor_discriminator = 0;
  table->answer_low = table->answer_high = 0;
}

}  // namespace

void dw_line_table_free(vek_dwarf_line_table *table) {
  if (!table) return;
  dw_build_free(table);
  dw_sorted_free(table);
  std::free(table->file_name_cache);
  table->file_name_cache = nullptr;
  table->file_name_cache_size = 0;
  std::free(table->dirs);
  table->dirs = nullptr;
  std::free(table->files);
  table->files = nullptr;
}

namespace {

// Adds a row whose file name is copied into the pool, or, when name_is_kept,
// used as it is (a string that lives as long as the table). A row of the
// same place as the sequence's newest replaces it; a row below the newest
// goes in below every row of its place, so of rows at one address the one
// made first is found.
bool dw_line_table_add_row_named(vek_dwarf_line_table *table, uint64_t address, uint32_t op_index,
                                 const char *file_name, bool name_is_kept, uint32_t line, uint32_t discriminator,
                                 bool end_sequence) {
  if (!table->build) {
    table->build = static_cast<dw_line_build *>(std::calloc(1, sizeof(dw_line_build)));
    if (!table->build) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    table->build->local_head = -1;
  }
  dw_line_build *b = table->build;
  dw_build_row row{};
  row.address = address;
  row.op_index = static_cast<uint8_t>(op_index);
  row.line = line;
  row.discriminator = discriminator;
  row.end_sequence = end_sequence;
  row.prev = -1;
  if (file_name && *file_name) {
    if (name_is_kept) {
      row.file_name = file_name;
    } else {
      size_t n = std::strlen(file_name) + 1;
      char *copy = static_cast<char *>(vek_pool_alloc(table->owner, n));
      if (!copy) return false;
      std::memcpy(copy, file_name, n);
      row.file_name = copy;
    }
  }
  // Room first: the pointers below are into the rows.
  if (!dw_grow(reinterpret_cast<void **>(&b->rows), &b->row_room, b->row_count, sizeof(dw_build_row))) return false;
  dw_build_sequence *seq = b->sequence_count ? &b->sequences[b->sequence_count - 1] : nullptr;
  dw_build_row *last = seq ? &b->rows[seq->last_row] : nullptr;
  if (last && last->address == row.address && last->op_index == row.op_index &&
      last->end_sequence == row.end_sequence) {
    // The replaced row keeps its slot, which the local head may name.
    row.prev = last->prev;
    *last = row;
    return true;
  }
  const int64_t at = static_cast<int64_t>(b->row_count);
  if (!seq || last->end_sequence) {
    if (!dw_grow(reinterpret_cast<void **>(&b->sequences), &b->sequence_room, b->sequence_count,
                 sizeof(dw_build_sequence)))
      return false;
    b->rows[b->row_count++] = row;
    b->sequences[b->sequence_count] = dw_build_sequence{address, at, b->sequence_count};
    ++b->sequence_count;
    table->sequence_count = static_cast<uint32_t>(b->sequence_count);
    b->local_head = at;
    return true;
  }
  dw_build_row *rows = b->rows;
  if (row.end_sequence || dw_sorts_after(&row, last)) {
    row.prev = seq->last_row;
    rows[b->row_count++] = row;
    seq->last_row = at;
    if (b->local_head < 0) b->local_head = at;
    return true;
  }
  int64_t head = b->local_head;
  if (head >= 0 && !dw_sorts_after(&row, &rows[head]) &&
      (rows[head].prev < 0 || dw_sorts_after(&row, &rows[rows[head].prev]))) {
    row.prev = rows[head].prev;
    rows[b->row_count++] = row;
    rows[head].prev = at;
  } else {
    int64_t upper = seq->last_row, lower = rows[upper].prev;
    while (lower >= 0 && !(dw_sorts_after(&row, &rows[lower]) && !dw_sorts_after(&row, &rows[upper]))) {
      upper = lower;
      lower = rows[lower].prev;
    }
    b->local_head = upper;
    row.prev = lower;
    rows[b->row_count++] = row;
    rows[upper].prev = at;
  }
  // A row put at the bottom lowers the sequence's start, whichever way it
  // got there.
  if (address < seq->low_address) seq->low_address = address;
  return true;
}

}  // namespace

bool dw_line_table_add_row(vek_dwarf_line_table *table, uint64_t address, uint32_t op_index, const char *file_name,
                           uint32_t line, uint32_t, uint32_t discriminator, bool end_sequence) {
  return dw_line_table_add_row_named(table, address, op_index, file_name, false, line, discriminator, end_sequence);
}

char *dw_line_table_file_name(vek_dwarf_line_table *table, uint64_t file_number) {
  uint64_t index = file_number;
  if (!table->zero_based) {
    if (file_number == 0) return dw_strdup("<unknown>");
    index = file_number - 1;
  }
  if (index >= table->file_count) {
    _vek_report_error("DWARF error: mangled line number section (bad file number)");
    return dw_strdup("<unknown>");
  }
  const vek_dwarf_file_entry *f = &table->files[index];
  if (!f->name) return dw_strdup("<unknown>");
  if (f->name[0] == '/') return dw_strdup(f->name);
  const char *dir = nullptr;
  uint64_t dir_index = f->dir;
  bool have_index = true;
  if (!table->zero_based) {
    if (dir_index == 0)
      have_index = false;
    else
      --dir_index;
  }
  if (have_index && dir_index < table->dir_count) dir = table->dirs[dir_index];
  const char *base = nullptr;
  if (!dir || dir[0] != '/') base = table->comp_dir;
  if (!base) {
    base = dir;
    dir = nullptr;
  }
  if (!base) return dw_strdup(f->name);
  if (dir) return dw_join(base, dir, f->name);
  return dw_join(base, f->name, nullptr);
}

const char *dw_line_table_shared_file_name(vek_dwarf_line_table *table, uint64_t file_number) {
  static const char k_unknown[] = "<unknown>";
  uint64_t index = file_number;
  if (!table->zero_based) {
    if (file_number == 0) return k_unknown;
    index = file_number - 1;
  }
  if (index >= table->file_count) {
    _vek_report_error("DWARF error: mangled line number section (bad file number)");
    return k_unknown;
  }
  // Files may be added while the program runs, so the cache grows with them.
  if (index >= table->file_name_cache_size) {
    uint32_t size = table->file_count;
    void *grown = std::realloc(table->file_name_cache, static_cast<uint64_t>(size) * sizeof(const char *));
    if (!grown) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return nullptr;
    }
    table->file_name_cache = static_cast<const char **>(grown);
    for (uint32_t i = table->file_name_cache_size; i < size; ++i) table->file_name_cache[i] = nullptr;
    table->file_name_cache_size = size;
  }
  if (!table->file_name_cache[index]) {
    char *name = dw_line_table_file_name(table, file_number);
    if (!name) return nullptr;
    size_t n = std::strlen(name) + 1;
    char *copy = static_cast<char *>(vek_pool_alloc(table->owner, n));
    if (copy) std::memcpy(copy, name, n);
    std::free(name);
    if (!copy) return nullptr;
    table->file_name_cache[index] = copy;
  }
  return table->file_name_cache[index];
}

namespace {

// The sort key of a built sequence: by start, then the longest first, then
// the newest first, so that of sequences that nest the outer one is kept.
struct dw_sequence_key {
  uint64_t low_address;
  uint64_t end_address;
  uint64_t order;
  int64_t last_row;
  uint8_t end_op_index;
};

bool dw_sequence_before(const dw_sequence_key &a, const dw_sequence_key &b) {
  if (a.low_address != b.low_address) return a.low_address < b.low_address;
  if (a.end_address != b.end_address) return a.end_address > b.end_address;
  if (a.end_op_index != b.end_op_index) return a.end_op_index > b.end_op_index;
  return a.order > b.order;
}

// The names the rows use, each once: an open-addressed map from a name to
// its index in the table's array, kept at most half full.
struct dw_name_map {
  const char **keys;
  uint32_t *values;
  uint64_t mask;
};

uint64_t dw_name_slot(const dw_name_map *m, const char *name) {
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) * 0x9e3779b97f4a7c15ull;
  uint64_t i = (h >> 20) & m->mask;
  while (m->keys[i] && m->keys[i] != name) i = (i + 1) & m->mask;
  return i;
}

bool dw_name_map_init(dw_name_map *m, uint64_t size) {
  m->keys = static_cast<const char **>(std::calloc(size, sizeof(const char *)));
  m->values = static_cast<uint32_t *>(std::malloc(size * sizeof(uint32_t)));
  m->mask = size - 1;
  return m->keys && m->values;
}

void dw_name_map_free(dw_name_map *m) {
  std::free(m->keys);
  std::free(m->values);
  *m = dw_name_map{};
}

// The index of name in the table's names (which has room for it), added
// when new; false when the map cannot grow.
bool dw_name_index(vek_dwarf_line_table *table, dw_name_map *m, const char *name, uint32_t *index) {
  *index = 0;
  if (!name) return true;
  uint64_t i = dw_name_slot(m, name);
  if (m->keys[i]) {
    *index = m->values[i];
    return true;
  }
  if (2 * (static_cast<uint64_t>(table->name_count) + 1) > m->mask + 1) {
    dw_name_map bigger{};
    if (!dw_name_map_init(&bigger, 2 * (m->mask + 1))) {
      dw_name_map_free(&bigger);
      return false;
    }
    for (uint64_t j = 0; j <= m->mask; ++j) {
      if (!m->keys[j]) continue;
      uint64_t slot = dw_name_slot(&bigger, m->keys[j]);
      bigger.keys[slot] = m->keys[j];
      bigger.values[slot] = m->values[j];
    }
    dw_name_map_free(m);
    *m = bigger;
    i = dw_name_slot(m, name);
  }
  m->keys[i] = name;
  m->values[i] = table->name_count;
  table->names[table->name_count] = name;
  *index = table->name_count++;
  return true;
}

// Frees what a failed sort made; the table is left empty.
bool dw_sort_fail(vek_dwarf_line_table *table, dw_sequence_key *keys, dw_name_map *m, uint32_t *row_names,
                  uint32_t *row_discriminators) {
  std::free(keys);
  std::free(row_names);
  std::free(row_discriminators);
  dw_name_map_free(m);
  dw_sorted_free(table);
  dw_build_free(table);
  vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
  return false;
}

template <typename T>
T *dw_alloc_array(uint64_t count) {
  return static_cast<T *>(std::malloc((count ? count : 1) * sizeof(T)));
}

// Gives back the unused end of a heap array.
template <typename T>
void dw_fit_array(T **array, uint64_t count) {
  if (count == 0) return;
  if (void *fitted = std::realloc(*array, count * sizeof(T))) *array = static_cast<T *>(fitted);
}

}  // namespace

bool dw_sort_sequences(vek_dwarf_line_table *table) {
  dw_line_build *b = table->build;
  if (!b || b->sequence_count == 0) {
    dw_build_free(table);
    return true;
  }
  const uint64_t n = b->sequence_count;
  table->sequence_count = 0;
  dw_name_map map{};
  uint32_t *row_names = nullptr, *row_discriminators = nullptr;
  auto *keys = static_cast<dw_sequence_key *>(std::malloc(n * sizeof(dw_sequence_key)));
  if (!keys) return dw_sort_fail(table, keys, &map, row_names, row_discriminators);
  for (uint64_t i = 0; i < n; ++i) {
    const dw_build_sequence *bs = &b->sequences[i];
    const dw_build_row *last = &b->rows[bs->last_row];
    keys[i] = dw_sequence_key{bs->low_address, last->address, bs->order, bs->last_row, last->op_index};
  }
  std::sort(keys, keys + n, dw_sequence_before);
  // A sequence inside the one before is dropped; one that starts inside it
  // and runs past it starts where it ends.
  uint64_t last_end = keys[0].end_address;
  uint64_t kept = 1;
  for (uint64_t i = 1; i < n; ++i) {
    dw_sequence_key *k = &keys[i];
    if (k->low_address < last_end) {
      if (k->end_address <= last_end) continue;
      k->low_address = last_end;
    }
    keys[kept++] = *k;
    last_end = k->end_address;
  }
  // Every built row belongs to one sequence, so the rows kept are at most
  // those built.
  uint64_t total = 0;
  bool wide = false;
  for (uint64_t i = 0; i < kept; ++i) {
    uint64_t low = ~uint64_t{0}, high = 0;
    for (int64_t r = keys[i].last_row; r >= 0; r = b->rows[r].prev) {
      ++total;
      low = std::min(low, b->rows[r].address);
      high = std::max(high, b->rows[r].address);
    }
    if (high - low > UINT32_MAX) wide = true;
  }
  // Row numbers are 32 bits; the rows come from at least as many bytes.
  if (total >= UINT32_MAX) return dw_sort_fail(table, keys, &map, row_names, row_discriminators);
  if (wide) {
    table->wide = dw_alloc_array<uint64_t>(total);
    table->wide_lows = dw_alloc_array<uint64_t>(kept);
    if (!table->wide || !table->wide_lows) return dw_sort_fail(table, keys, &map, row_names, row_discriminators);
  }
  table->sequences = static_cast<vek_dwarf_line_sequence *>(std::calloc(kept, sizeof(vek_dwarf_line_sequence)));
  table->rows = dw_alloc_array<vek_dwarf_line_row>(total);
  table->names = dw_alloc_array<const char *>(total + 1);
  row_names = dw_alloc_array<uint32_t>(total);
  row_discriminators = dw_alloc_array<uint32_t>(total);
  if (!table->sequences || !table->rows || !table->names || !row_names || !row_discriminators ||
      !dw_name_map_init(&map, 64))
    return dw_sort_fail(table, keys, &map, row_names, row_discriminators);
  table->sequence_count = static_cast<uint32_t>(kept);
  table->row_count = static_cast<uint32_t>(total);
  table->names[0] = nullptr;
  table->name_count = 1;
  uint64_t first = 0, run_count = 0, discriminator_count = 0;
  for (uint64_t i = 0; i < kept; ++i) {
    const dw_sequence_key *k = &keys[i];
    uint64_t count = 0, low = ~uint64_t{0};
    for (int64_t r = k->last_row; r >= 0; r = b->rows[r].prev) {
      ++count;
      low = std::min(low, b->rows[r].address);
    }
    vek_dwarf_line_sequence *seq = &table->sequences[i];
    seq->base = low;
    seq->first_row = static_cast<uint32_t>(first);
    if (wide)
      table->wide_lows[i] = k->low_address;
    else
      seq->low_offset = static_cast<uint32_t>(k->low_address - low);
    uint64_t at = first + count;
    for (int64_t r = k->last_row; r >= 0; r = b->rows[r].prev) {
      const dw_build_row *row = &b->rows[r];
      --at;
      if (!dw_name_index(table, &map, row->file_name, &row_names[at]))
        return dw_sort_fail(table, keys, &map, row_names, row_discriminators);
      row_discriminators[at] = row->discriminator;
      table->rows[at] = vek_dwarf_line_row{static_cast<uint32_t>(row->address - low), row->line};
      if (wide) table->wide[at] = row->address;
    }
    first += count;
  }
  for (uint64_t r = 0; r < total; ++r) {
    if (r == 0 || row_names[r] != row_names[r - 1]) ++run_count;
    if (row_discriminators[r] != 0) ++discriminator_count;
  }
  table->runs = dw_alloc_array<vek_dwarf_line_run>(run_count);
  table->discriminators = dw_alloc_array<vek_dwarf_line_discriminator>(discriminator_count);
  if (!table->runs || !table->discriminators)
    return dw_sort_fail(table, keys, &map, row_names, row_discriminators);
  for (uint64_t r = 0; r < total; ++r) {
    const uint32_t row = static_cast<uint32_t>(r);
    if (r == 0 || row_names[r] != row_names[r - 1]) table->runs[table->run_count++] = {row, row_names[r]};
    if (row_discriminators[r] != 0)
      table->discriminators[table->discriminator_count++] = {row, row_discriminators[r]};
  }
  std::free(keys);
  std::free(row_names);
  std::free(row_discriminators);
  dw_name_map_free(&map);
  dw_build_free(table);
  // The names were given room for one per row; a table names a few files.
  dw_fit_array(&table->names, table->name_count);
  return true;
}

namespace {

uint64_t dw_row_address(const vek_dwarf_line_table *table, uint32_t sequence, uint32_t row) {
  return table->wide ? table->wide[row] : table->sequences[sequence].base + table->rows[row].delta;
}

uint64_t dw_sequence_low(const vek_dwarf_line_table *table, uint32_t sequence) {
  const vek_dwarf_line_sequence *seq = &table->sequences[sequence];
  return table->wide ? table->wide_lows[sequence] : seq->base + seq->low_offset;
}

// The last row of a sequence: its end.
uint32_t dw_sequence_last_row(const vek_dwarf_line_table *table, uint32_t sequence) {
  return (sequence + 1 < table->sequence_count ? table->sequences[sequence + 1].first_row : table->row_count) - 1;
}

bool dw_sequence_holds(const vek_dwarf_line_table *table, uint32_t sequence, uint64_t address) {
  return address >= dw_sequence_low(table, sequence) &&
         address < dw_row_address(table, sequence, dw_sequence_last_row(table, sequence));
}

}  // namespace

// Rows past the one an address falls in that a lookup looks at for the same
// answer.
constexpr uint32_t k_answer_rows = 32;

// The sequences are disjoint and ordered and their rows ordered, so the
// sequence holding an address and its last row at or below the address are
// each one place: the cursor is tried first and its neighbour, and a binary
// search finds any other.
bool dw_line_table_lookup(vek_dwarf_line_table *table, uint64_t address, const char **file_name, uint32_t *line,
                          uint32_t *discriminator) {
  if (address >= table->answer_low && address < table->answer_high) {
    *file_name = table->answer_name;
    *line = table->answer_line;
    *discriminator = table->answer_discriminator;
    return true;
  }
  *file_name = nullptr;
  const uint32_t count = table->sequence_count;
  uint32_t seq = table->cursor_sequence;
  if (seq < count && dw_sequence_holds(table, seq, address)) {
  } else if (seq + 1 < count && dw_sequence_holds(table, seq + 1, address)) {
    ++seq;
  } else {
    uint32_t low = 0, high = count;
    seq = count;
    while (low < high) {
      uint32_t mid = (low + high) / 2;
      if (address < dw_sequence_low(table, mid))
        high = mid;
      else if (address >= dw_row_address(table, mid, dw_sequence_last_row(table, mid)))
        low = mid + 1;
      else {
        seq = mid;
        break;
      }
    }
    if (seq == count) return false;
  }
  // The sequence starts at or above its first row, and address lies below
  // its last row, which only ends it.
  const uint32_t first = table->sequences[seq].first_row;
  const uint32_t last = dw_sequence_last_row(table, seq);
  uint32_t hint = table->cursor_row >= first && table->cursor_row < last ? table->cursor_row - first + 1 : 0;
  const uint32_t row = first - 1 + static_cast<uint32_t>(dw_count_at_or_below(
                                       last - first, hint, address,
                                       [table, seq, first](uint64_t i) {
                                         return dw_row_address(table, seq, static_cast<uint32_t>(first + i));
                                       }));
  table->cursor_sequence = seq;
  table->cursor_row = row;
  // The run of the row, and its discriminator, likewise.
  const vek_dwarf_line_run *runs = table->runs;
  const uint32_t run = static_cast<uint32_t>(dw_count_at_or_below(table->run_count, table->cursor_run + 1, row,
                                                                  [runs](uint64_t i) { return runs[i].first_row; })) -
                       1;
  table->cursor_run = run;
  *file_name = table->names[runs[run].name];
  *line = table->rows[row].line;
  *discriminator = 0;
  if (table->discriminator_count != 0) {
    const vek_dwarf_line_discriminator *d = table->discriminators;
    const uint32_t below = static_cast<uint32_t>(dw_count_at_or_below(
        table->discriminator_count, table->cursor_discriminator, row, [d](uint64_t i) { return d[i].row; }));
    table->cursor_discriminator = below;
    if (below > 0 && d[below - 1].row == row) *discriminator = d[below - 1].value;
  }
  // Every address from the row's (or the sequence's start, when that is
  // later) up to the next row's has the same answer, and so do the rows
  // after it in the sequence with the same file, line and discriminator
  // (rows that differ in their column only); a few of those are taken.
  uint32_t end = row + 1;
  const uint32_t run_end = run + 1 < table->run_count ? table->runs[run + 1].first_row : table->row_count;
  const uint32_t stop = std::min({last, run_end, row + k_answer_rows});
  uint32_t next_disc = table->cursor_discriminator;
  const vek_dwarf_line_discriminator *d = table->discriminators;
  while (end < stop && table->rows[end].line == *line) {
    const bool has_disc = next_disc < table->discriminator_count && d[next_disc].row == end;
    if ((has_disc ? d[next_disc].value : 0) != *discriminator) break;
    if (has_disc) ++next_disc;
    ++end;
  }
  table->answer_low = std::max(dw_row_address(table, seq, row), dw_sequence_low(table, seq));
  table->answer_high = dw_row_address(table, seq, end);
  // The next lookup, past the answer, mostly lands in the row after the
  // last one taken.
  table->cursor_row = end - 1;
  table->cursor_discriminator = next_disc;
  table->answer_name = *file_name;
  table->answer_line = *line;
  table->answer_discriminator = *discriminator;
  return true;
}

namespace {

struct dw_line_header {
  uint8_t min_insn_length;
  uint8_t max_ops;
  int8_t line_base;
  uint8_t line_range;
  uint8_t opcode_base;
  uint8_t opcode_lengths[256];
};

// The operation advance of the DWARF 4 and 5 state machine.
void dw_advance(const dw_line_header *h, uint64_t *address, uint32_t *op_index, uint64_t n) {
  if (h->max_ops == 1) {
    *address += h->min_insn_length * n;
  } else {
    uint64_t total = *op_index + n;
    *address += h->min_insn_length * (total / h->max_ops);
    *op_index = static_cast<uint32_t>(total % h->max_ops);
  }
}

// Runs one sequence; false when the table fails.
bool dw_run_sequence(vek_dwarf_unit *unit, vek_dwarf_line_table *table, const dw_line_header *h, vek_reader *r) {
  uint64_t address = 0;
  uint32_t op_index = 0;
  // The file register is named only when a row other than an end of
  // sequence uses it: a DWARF 5 table may hold file 0 alone and set it before
  // its first row, so the initial number 1 is no error unless a row is made
  // with it.
  const char *file_name = nullptr;
  uint64_t file_number = 1;
  bool file_pending = table->file_count > 0;
  uint32_t line = 1, discriminator = 0;
  uint64_t low = ~static_cast<uint64_t>(0), high = 0;
  bool ok = true, ended = false;
  auto widen = [&]() {
    if (address < low) low = address;
    if (address > high) high = address;
  };
  auto add = [&](bool end) {
    if (file_pending && !end) {
      file_pending = false;
      file_name = dw_line_table_shared_file_name(table, file_number);
      if (!file_name) return false;
    }
    if (!dw_line_table_add_row_named(table, address, op_index, file_name, true, line, discriminator, end))
      return false;
    discriminator = 0;
    widen();
    return true;
  };
  while (ok && !ended && !vek_reader_at_end(r)) {
    uint8_t op = vek_reader_u8(r);
    if (op >= h->opcode_base) {
      if (h->line_range == 0) {
        ok = false;
        break;
      }
      uint32_t adjusted = op - h->opcode_base;
      dw_advance(h, &address, &op_index, adjusted / h->line_range);
      line += h->line_base + static_cast<int32_t>(adjusted % h->line_range);
      ok = add(false);
      continue;
    }
    switch (op) {
      case 0: {  // an extended opcode: its length, then the opcode
        uint64_t length = vek_reader_uleb(r);
        uint8_t sub = vek_reader_at_end(r) ? 0 : vek_reader_u8(r);
        switch (sub) {
          case DW_LNE_end_sequence:
            ok = add(true);
            if (ok && low < high) ok = dw_range_add(unit, &unit->arange, low, high);
            ended = true;
            break;
          case DW_LNE_set_address:
            address = read_address(unit, r);
            op_index = 0;
            break;
          case DW_LNE_define_file: {
            const char *name = vek_reader_string(r);
            uint64_t dir = vek_reader_uleb(r);
            uint64_t time = vek_reader_uleb(r);
            uint64_t size = vek_reader_uleb(r);
            ok = dw_line_table_add_file(table, name, static_cast<uint32_t>(dir), static_cast<uint32_t>(time),
                                        static_cast<uint32_t>(size));
            break;
          }
          case DW_LNE_set_discriminator:
            discriminator = static_cast<uint32_t>(vek_reader_uleb(r));
            break;
          case DW_LNE_HP_source_file_correlation:
            if (length > 0) vek_reader_skip(r, length - 1);
            break;
          default:
            ok = dw_bad("DWARF error: mangled line number section");
            break;
        }
        break;
      }
      case DW_LNS_copy:
        ok = add(false);
        break;
      case DW_LNS_advance_pc:
        dw_advance(h, &address, &op_index, vek_reader_uleb(r));
        break;
      case DW_LNS_advance_line:
        line += static_cast<uint32_t>(vek_reader_sleb(r));
        break;
      case DW_LNS_set_file: {
        file_number = vek_reader_uleb(r);
        file_name = nullptr;
        file_pending = true;
        break;
      }
      case DW_LNS_set_column:  // no lookup answers a column
        vek_reader_uleb(r);
        break;
      case DW_LNS_negate_stmt:
      case DW_LNS_set_basic_block:
        break;
      case DW_LNS_const_add_pc:
        if (h->line_range == 0) {
          ok = false;
          break;
        }
        dw_advance(h, &address, &op_index, (255u - h->opcode_base) / h->line_range);
        break;
      case DW_LNS_fixed_advance_pc:
        address += vek_reader_at_end(r) || vek_reader_left(r) < 2 ? (r->off = r->size, 0) : vek_reader_u16(r);
        op_index = 0;
        break;
      default:
        for (uint32_t i = 0; i < h->opcode_lengths[op] && !vek_reader_at_end(r); ++i) vek_reader_uleb(r);
        break;
    }
  }
  return ok;
}

vek_dwarf_line_table *dw_line_fail(vek_dwarf_line_table *table) {
  dw_line_table_free(table);
  return nullptr;
}

}  // namespace

vek_dwarf_line_table *dw_decode_line_program(vek_dwarf_unit *unit) {
  vek_dwarf_file *file = unit->file;
  if (unit->line_offset == 0 && file->line_table_at_zero) return file->line_table_at_zero;
  if (!dw_load_file_section(file, file->handle, unit->state->section_names, DW_ROW_LINE, unit->line_offset,
                       &file->line, &file->line_size))
    return nullptr;
  if (file->line_size < 16) {
    _vek_report_error("DWARF error: line info section is too small (%ld)", static_cast<long>(file->line_size));
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  vek_reader sec = vek_reader_make(file->line, file->line_size, vek_data_big_endian(file->handle));
  sec.off = unit->line_offset;
  uint64_t length = vek_reader_u32(&sec);
  unsigned offset_size = 4;
  if (length == 0xffffffff) {
    length = vek_reader_u64(&sec);
    offset_size = 8;
  } else if (length == 0 && unit->addr_size == 8) {
    length = vek_reader_u32(&sec);
    offset_size = 8;
  }
  if (length > vek_reader_left(&sec)) {
    _vek_report_error("DWARF error: line info data is bigger (%#lx) than the space remaining in the section (%#lx)",
                      static_cast<unsigned long>(length), static_cast<unsigned long>(vek_reader_left(&sec)));
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  vek_reader r = vek_reader_sub(&sec, sec.off, sec.off + length);
  uint32_t version = vek_reader_u16(&r);
  if (version < 2 || version > 5) {
    _vek_report_error("DWARF error: unhandled .debug_line version %d", static_cast<int>(version));
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  uint64_t need = offset_size + (version == 5 ? 8 : version == 4 ? 6 : 5);
  if (!vek_fits(r.off, need, r.size) || r.off + need >= r.size) {
    dw_bad("DWARF error: ran out of room reading prologue");
    return nullptr;
  }
  if (version == 5) {
    vek_reader_u8(&r);
    uint8_t seg = vek_reader_u8(&r);
    if (seg != 0) {
      _vek_report_error("DWARF error: line info unsupported segment selector size %u", seg);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return nullptr;
    }
  }
  vek_reader_fixed(&r, offset_size);
  dw_line_header h{};
  h.min_insn_length = vek_reader_u8(&r);
  h.max_ops = version >= 4 ? vek_reader_u8(&r) : 1;
  if (h.max_ops == 0) {
    dw_bad("DWARF error: invalid maximum operations per instruction");
    return nullptr;
  }
  vek_reader_u8(&r);
  h.line_base = static_cast<int8_t>(vek_reader_u8(&r));
  h.line_range = vek_reader_u8(&r);
  h.opcode_base = vek_reader_u8(&r);
  if (h.opcode_base > 0 && (!vek_fits(r.off, h.opcode_base - 1u, r.size) || r.off + h.opcode_base - 1 >= r.size)) {
    dw_bad("DWARF error: ran out of room reading opcodes");
    return nullptr;
  }
  if (h.opcode_base == 0 && r.off >= r.size) {
    dw_bad("DWARF error: ran out of room reading opcodes");
    return nullptr;
  }
  h.opcode_lengths[0] = 1;
  for (uint32_t i = 1; i < h.opcode_base; ++i) h.opcode_lengths[i] = vek_reader_u8(&r);

  auto *table = static_cast<vek_dwarf_line_table *>(vek_pool_alloc_zeroed(file->handle, sizeof(vek_dwarf_line_table)));
  if (!table) return nullptr;
  table->owner = file->handle;
  table->comp_dir = unit->comp_dir;
  if (version == 5) {
    table->zero_based = true;
    if (!dw_read_entry_formats(unit, &r, table, dw_line_table_add_dir) ||
        !dw_read_entry_formats(unit, &r, table, dw_line_table_add_file))
      return dw_line_fail(table);
  } else {
    for (;;) {
      const char *dir = vek_reader_string(&r);
      if (!dir) break;
      if (!dw_line_table_add_dir(table, dir, 0, 0, 0)) return dw_line_fail(table);
    }
    for (;;) {
      const char *name = vek_reader_string(&r);
      if (!name) break;
      uint64_t dir = vek_reader_uleb(&r);
      uint64_t time = vek_reader_uleb(&r);
      uint64_t size = vek_reader_uleb(&r);
      if (!dw_line_table_add_file(table, name, static_cast<uint32_t>(dir), static_cast<uint32_t>(time),
                                  static_cast<uint32_t>(size)))
        return dw_line_fail(table);
    }
  }
  while (!vek_reader_at_end(&r))
    if (!dw_run_sequence(unit, table, &h, &r)) return dw_line_fail(table);
  if (!dw_sort_sequences(table)) return dw_line_fail(table);
  if (unit->line_offset == 0) file->line_table_at_zero = table;
  return table;
}

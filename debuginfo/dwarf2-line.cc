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
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debuginfo/dwarf2.h"
#include "util/dwconst.h"
#include "vek/libvek.h"

namespace {

// The copy is on the heap and the caller frees it. Null comes back only when malloc fails, with
// the error already set.
char *dw_strdup(const char *s) {
  size_t n = std::strlen(s) + 1;
  char *p = static_cast<char *>(std::malloc(n));
  if (p) std::memcpy(p, s, n);
  else vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
  return p;
}

char *dw_join(const char *a, const char *b, const char *c) {
  // The final 2 covers one slash and the terminating zero, and a third part brings its own slash.
  // For "a", "b" and "c" that is 1 + 1 + 2 + 2 = 6 bytes, exactly "a/b/c" and its zero.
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

// Stores the pointer and not a copy, so the name must outlive the table. The unnamed parameters
// are there only to match dw_entry_callback, which lets one entry reader fill both tables.
bool dw_line_table_add_dir(vek_dwarf_line_table *table, const char *name, uint32_t, uint32_t, uint32_t) {
  // The capacity is not stored but follows from the count: at 0, 5, 10 and so on the array is full
  // and gets five more slots. Changing dir_count elsewhere, or the step in only one of the two
  // places, would break this.
  if (table->dir_count % 5 == 0) {
    // The result goes to a temporary first, because on failure the old array is still valid and
    // dw_line_table_free has to release it.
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

// Grows by the same rule of five as the directories. Besides the header parsers,
// DW_LNE_define_file calls this while rows are being made, so file_count can rise after the header
// has been read.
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

// Returns false in every case, so a bool function can report, set the error and fail in one return
// statement.
bool dw_bad(const char *message) {
  _vek_report_error(message);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

// Reads one version 5 table, directories or files. The list of (content type, form) pairs stands
// once before the entries, so it is first skipped to find the entry count and then read again for
// each entry to interpret that entry's bytes.
bool dw_read_entry_formats(vek_dwarf_unit *unit, vek_reader *r, vek_dwarf_line_table *table,
                           dw_entry_callback callback) {
  uint32_t format_count = vek_reader_at_end(r) ? 0 : vek_reader_u8(r);
  uint64_t formats_start = r->off;
  for (uint32_t i = 0; i < format_count; ++i) {
    vek_reader_uleb(r);
    vek_reader_uleb(r);
  }
  uint64_t entry_count = vek_reader_uleb(r);
  // With no formats an entry would take no bytes, so a large count would add empty entries without
  // using up any input.
  if (format_count == 0 && entry_count != 0) return dw_bad("DWARF error: zero format count");
  // Caps the count by the bytes left, so that a huge number is refused before the first entry is
  // allocated.
  if (entry_count > vek_reader_left(r)) {
    _vek_report_error("DWARF error: data count (%lx) larger than buffer size", static_cast<unsigned long>(entry_count));
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  for (uint64_t e = 0; e < entry_count; ++e) {
    const char *name = nullptr;
    uint64_t dir = 0, time = 0, size = 0;
    // Two cursors run side by side: this copy goes back to the format list for each entry, while r
    // moves on through the entry data.
    vek_reader formats = *r;
    formats.off = formats_start;
    for (uint32_t i = 0; i < format_count; ++i) {
      uint64_t content_type = vek_reader_uleb(&formats);
      uint64_t form = vek_reader_uleb(&formats);
      // Stays null for a path, which is taken from the string forms below, and for an MD5, whose
      // bytes are decoded only to move past them.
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
      // A form above 32 bits is passed as 0, since plain truncation could turn it into the number
      // of some valid form.
      if (!dw_decode_form(&attr, form > UINT32_MAX ? 0 : static_cast<uint32_t>(form), 0, unit, r)) return false;
      switch (attr.form) {
        case DW_FORM_string: case DW_FORM_strx: case DW_FORM_line_strp: case DW_FORM_strx1: case DW_FORM_strx2:
        case DW_FORM_strx3: case DW_FORM_strx4:
          // A string that is still pending leaves name null. The entry is added all the same,
          // which keeps later file numbers right, and dw_line_table_file_name shows a null name as
          // "<unknown>".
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

// Strict order by address, then op_index. Equal rows do not sort after each other, and the
// insertion code relies on that.
bool dw_sorts_after(const vek_dwarf_line_row *a, const vek_dwarf_line_row *b) {
  return a->address > b->address || (a->address == b->address && a->op_index > b->op_index);
}

// Orders by start address and, for equal starts, puts the one reaching furthest first, so that
// dw_sort_sequences meets an enclosing sequence before those nested in it. At this point row_count
// holds the position in the list, which gives qsort a fixed result for ties: the sequence made
// last comes first.
int dw_sequence_order(const void *pa, const void *pb) {
  auto *a = static_cast<const vek_dwarf_line_sequence *>(pa);
  auto *b = static_cast<const vek_dwarf_line_sequence *>(pb);
  if (a->low_address != b->low_address) return a->low_address < b->low_address ? -1 : 1;
  if (a->last_row->address != b->last_row->address) return a->last_row->address > b->last_row->address ? -1 : 1;
  if (a->last_row->op_index != b->last_row->op_index) return a->last_row->op_index > b->last_row->op_index ? -1 : 1;
  if (a->row_count != b->row_count) return a->row_count < b->row_count ? -1 : 1;
  return 0;
}

// Frees the heap list of sequences a table holds while decoding.
void dw_free_sequence_list(vek_dwarf_line_table *table) {
  // Valid only while sequences is the calloc list. After dw_sort_sequences succeeds it points to a
  // pool array, which must not be passed to free.
  vek_dwarf_line_sequence *s = table->sequences;
  while (s) {
    vek_dwarf_line_sequence *prev = s->prev;
    std::free(s);
    s = prev;
  }
  table->sequences = nullptr;
  table->sequence_count = 0;
}

}  // namespace

// Releases only the arrays that came from realloc. Rows, sorted sequences, built file names and
// the table itself are in the owner's pool, so row names stay valid afterwards. The pointers are
// nulled so that a second call does nothing.
void dw_line_table_free(vek_dwarf_line_table *table) {
  if (!table) return;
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
// used as it is (a string that lives as long as the table).
bool dw_line_table_add_row_named(vek_dwarf_line_table *table, uint64_t address, uint32_t op_index,
                                 const char *file_name, bool name_is_kept, uint32_t line, uint32_t column,
                                 uint32_t discriminator, bool end_sequence) {
  auto *row = static_cast<vek_dwarf_line_row *>(vek_pool_alloc(table->owner, sizeof(vek_dwarf_line_row)));
  if (!row) return false;
  *row = vek_dwarf_line_row{};
  row->address = address;
  // For rows from a line program the cast loses nothing, as op_index stays below max_ops, which is
  // itself one byte.
  row->op_index = static_cast<uint8_t>(op_index);
  row->line = line;
  row->column = column;
  row->discriminator = discriminator;
  row->end_sequence = end_sequence;
  if (file_name && *file_name) {
    if (name_is_kept) {
      row->file_name = file_name;
    } else {
      size_t n = std::strlen(file_name) + 1;
      char *copy = static_cast<char *>(vek_pool_alloc(table->owner, n));
      if (!copy) return false;
      std::memcpy(copy, file_name, n);
      row->file_name = copy;
    }
  }
  // The newest sequence heads the list, and its last_row is the highest row, from which prev leads
  // downwards. Only this sequence can still receive rows.
  vek_dwarf_line_sequence *seq = table->sequences;
  vek_dwarf_line_row *last = seq ? seq->last_row : nullptr;
  if (last && last->address == row->address && last->op_index == row->op_index &&
      last->end_sequence == row->end_sequence) {
    row->prev = last->prev;
    if (table->local_head == last) table->local_head = row;
    seq->last_row = row;
    return true;
  }
  // An end row closes its sequence, so the next row opens a new one, as does the very first row of
  // the table.
  if (!seq || last->end_sequence) {
    auto *fresh = static_cast<vek_dwarf_line_sequence *>(std::calloc(1, sizeof(vek_dwarf_line_sequence)));
    if (!fresh) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    fresh->low_address = address;
    fresh->last_row = row;
    fresh->prev = seq;
    table->sequences = fresh;
    table->local_head = row;
    ++table->sequence_count;
    return true;
  }
  // The usual case, a row in address order, goes on top in constant time. An end row goes on top
  // whatever its address, because last_row must be the closing row for the test above to start a
  // new sequence.
  if (row->end_sequence || dw_sorts_after(row, last)) {
    row->prev = last;
    seq->last_row = row;
    if (!table->local_head) table->local_head = row;
    return true;
  }
  // local_head is the row above the latest out-of-order insertion, kept as a hint. Given 0x10,
  // 0x30, 0x14, 0x18, the row 0x14 is placed by the walk below and makes 0x30 the head; 0x18 then
  // fits between 0x14 and 0x30 without a walk.
  vek_dwarf_line_row *head = table->local_head;
  if (head && !dw_sorts_after(row, head) && (!head->prev || dw_sorts_after(row, head->prev))) {
    row->prev = head->prev;
    head->prev = row;
  } else {
    vek_dwarf_line_row *upper = last, *lower = last->prev;
    // Walks down until the row sorts after lower but not after upper. If lower runs out, the row
    // becomes the new bottom. A row equal to one already present ends up below it.
    while (lower && !(dw_sorts_after(row, lower) && !dw_sorts_after(row, upper))) {
      upper = lower;
      lower = lower->prev;
    }
    table->local_head = upper;
    row->prev = lower;
    upper->prev = row;
  }
  // A row put at the bottom lowers the sequence's start, whichever way it
  // got there.
  if (row->address < seq->low_address) seq->low_address = row->address;
  return true;
}

}  // namespace

// Entry point for callers whose file name may not outlive the table; the name is copied for each
// row. The line program avoids those copies by passing shared names to the function above.
bool dw_line_table_add_row(vek_dwarf_line_table *table, uint64_t address, uint32_t op_index, const char *file_name,
                           uint32_t line, uint32_t column, uint32_t discriminator, bool end_sequence) {
  return dw_line_table_add_row_named(table, address, op_index, file_name, false, line, column, discriminator,
                                     end_sequence);
}

// Builds the full path as a heap string that the caller frees; null means memory ran out. With
// comp_dir "/b", directory "src" and name "a.c" the result is "/b/src/a.c". An absolute name is
// used alone, and an absolute directory leaves comp_dir out.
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
    // Before version 5, directory 0 is the compilation directory and the listed ones count from 1.
    // In version 5, index 0 is an ordinary entry of dirs.
    if (dir_index == 0)
      have_index = false;
    else
      --dir_index;
  }
  // An index past the table leaves dir null, so the name falls back to comp_dir instead of
  // failing.
  if (have_index && dir_index < table->dir_count) dir = table->dirs[dir_index];
  const char *base = nullptr;
  if (!dir || dir[0] != '/') base = table->comp_dir;
  // Without a usable comp_dir the directory itself becomes the base, giving "src/a.c". If both are
  // missing, the bare name is returned.
  if (!base) {
    base = dir;
    dir = nullptr;
  }
  if (!base) return dw_strdup(f->name);
  if (dir) return dw_join(base, dir, f->name);
  return dw_join(base, f->name, nullptr);
}

// Builds each name once and hands the same pointer to all rows that use the file. The string
// belongs to the pool or is static, so callers must not free it. A bad number still gives
// "<unknown>"; null means only that memory ran out.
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
    // Grows straight to file_count, which is above index here, so one realloc serves all the files
    // known so far.
    uint32_t size = table->file_count;
    void *grown = std::realloc(table->file_name_cache, static_cast<uint64_t>(size) * sizeof(const char *));
    if (!grown) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return nullptr;
    }
    table->file_name_cache = static_cast<const char **>(grown);
    // Null marks a name not built yet. realloc leaves the new slots unset, so they must be cleared
    // before the test below reads them.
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

// Turns the heap list into a sorted pool array without overlaps, the form dw_line_table_lookup
// needs. The only failure comes before the list is touched, so dw_line_fail can still free it.
bool dw_sort_sequences(vek_dwarf_line_table *table) {
  if (!table->sequences) return true;
  uint32_t count = table->sequence_count;
  auto *array = static_cast<vek_dwarf_line_sequence *>(
      vek_pool_alloc(table->owner, static_cast<uint64_t>(count) * sizeof(vek_dwarf_line_sequence)));
  if (!array) return false;
  uint32_t n = 0;
  for (vek_dwarf_line_sequence *s = table->sequences; s && n < count;) {
    array[n] = *s;
    array[n].prev = nullptr;
    array[n].row_index = nullptr;
    // Borrowed as a tie-breaker for dw_sequence_order. The real number of rows is set when
    // dw_line_table_lookup builds row_index.
    array[n].row_count = n;
    ++n;
    vek_dwarf_line_sequence *prev = s->prev;
    std::free(s);
    s = prev;
  }
  table->sequences = nullptr;
  std::qsort(array, n, sizeof *array, dw_sequence_order);
  uint64_t last_end = array[0].last_row->address;
  uint32_t kept = 1;
  for (uint32_t i = 1; i < n; ++i) {
    vek_dwarf_line_sequence *s = &array[i];
    // For 0x10-0x40, 0x20-0x30 and 0x30-0x60, the second lies inside the first and is dropped, and
    // the third is cut to start at 0x40. Only low_address changes, so the row that covers 0x40 is
    // still found among the third one's rows.
    if (s->low_address < last_end) {
      if (s->last_row->address <= last_end) continue;
      s->low_address = last_end;
    }
    // kept never passes i, so packing the array in place does not overwrite an entry still to be
    // read.
    array[kept++] = *s;
    last_end = s->last_row->address;
  }
  table->sequences = array;
  table->sequence_count = kept;
  return true;
}

// Needs a table already sorted by dw_sort_sequences. The first search finds the sequence, whose
// end address is exclusive, and the second the row. On a miss file_name is null, while line and
// discriminator keep the caller's values.
bool dw_line_table_lookup(vek_dwarf_line_table *table, uint64_t address, const char **file_name, uint32_t *line,
                          uint32_t *discriminator) {
  *file_name = nullptr;
  uint32_t low = 0, high = table->sequence_count;
  vek_dwarf_line_sequence *seq = nullptr;
  while (low < high) {
    uint32_t mid = (low + high) / 2;
    vek_dwarf_line_sequence *s = &table->sequences[mid];
    if (address < s->low_address)
      high = mid;
    else if (address >= s->last_row->address)
      low = mid + 1;
    else {
      seq = s;
      break;
    }
  }
  if (!seq) return false;
  // The row array is built on the first hit in a sequence, so sequences that are never asked for
  // cost nothing. Rows are linked from highest to lowest, hence the array is filled from its end
  // to come out ascending.
  if (!seq->row_index) {
    uint64_t count = 0;
    for (vek_dwarf_line_row *r = seq->last_row; r; r = r->prev) ++count;
    auto **index = static_cast<vek_dwarf_line_row **>(vek_pool_alloc(table->owner, count * sizeof(vek_dwarf_line_row *)));
    if (!index) return false;
    uint64_t i = count;
    for (vek_dwarf_line_row *r = seq->last_row; r; r = r->prev) index[--i] = r;
    seq->row_index = index;
    seq->row_count = count;
  }
  uint64_t lo = 0, hi = seq->row_count;
  while (lo < hi) {
    uint64_t mid = (lo + hi) / 2;
    const vek_dwarf_line_row *r = seq->row_index[mid];
    if (address < r->address) {
      hi = mid;
    } else if (mid + 1 < seq->row_count && address >= seq->row_index[mid + 1]->address) {
      // Moves on even when the next row starts exactly at the address, so of several rows sharing
      // an address the last one wins.
      lo = mid + 1;
    } else {
      // A row covers the addresses up to the next row, so the last row, or an end row, covers none
      // and cannot be an answer.
      if (mid + 1 >= seq->row_count || r->end_sequence || r == seq->last_row) return false;
      *file_name = r->file_name;
      *line = r->line;
      *discriminator = r->discriminator;
      return true;
    }
  }
  return false;
}

namespace {

// The header fields that the opcodes depend on. line_base is signed because a special opcode may
// move the line backwards, and 256 lengths are enough for any one-byte opcode_base.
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
    // With max_ops 3, op_index 2 and an advance of 2, total is 4: the address moves by one
    // instruction length and op_index becomes 1.
    uint64_t total = *op_index + n;
    *address += h->min_insn_length * (total / h->max_ops);
    *op_index = static_cast<uint32_t>(total % h->max_ops);
  }
}

// Runs one sequence; false when the table fails.
bool dw_run_sequence(vek_dwarf_unit *unit, vek_dwarf_line_table *table, const dw_line_header *h, vek_reader *r) {
  // These are the state machine's registers. They are locals, so each sequence starts from the
  // initial values, as the standard requires.
  uint64_t address = 0;
  uint32_t op_index = 0;
  // The file register is named only when a row other than an end of
  // sequence uses it: a DWARF 5 table may hold file 0 alone and set it before
  // its first row, so the initial number 1 is no error unless a row is made
  // with it.
  const char *file_name = nullptr;
  uint64_t file_number = 1;
  // With an empty file table there is nothing to look up, so rows carry no name until the program
  // sets a file.
  bool file_pending = table->file_count > 0;
  uint32_t line = 1, column = 0, discriminator = 0;
  // Starts as an inverted range, so the first row sets both ends.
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
    if (!dw_line_table_add_row_named(table, address, op_index, file_name, true, line, column, discriminator, end))
      return false;
    // The discriminator applies to one row only; the other registers carry over to the next row.
    discriminator = 0;
    widen();
    return true;
  };
  while (ok && !ended && !vek_reader_at_end(r)) {
    uint8_t op = vek_reader_u8(r);
    if (op >= h->opcode_base) {
      // The two divisions below would divide by zero.
      if (h->line_range == 0) {
        ok = false;
        break;
      }
      // With opcode_base 13, line_base -5 and line_range 14, opcode 75 gives 62: an operation
      // advance of 62 / 14 = 4 and a line change of -5 + 62 % 14 = 1.
      uint32_t adjusted = op - h->opcode_base;
      dw_advance(h, &address, &op_index, adjusted / h->line_range);
      line += h->line_base + static_cast<int32_t>(adjusted % h->line_range);
      ok = add(false);
      continue;
    }
    switch (op) {
      case 0: {  // an extended opcode: its length, then the opcode
        uint64_t length = vek_reader_uleb(r);
        // At the end of the data the 0 matches no case, so a cut-off extended opcode lands in the
        // default branch and fails the table.
        uint8_t sub = vek_reader_at_end(r) ? 0 : vek_reader_u8(r);
        switch (sub) {
          case DW_LNE_end_sequence:
            ok = add(true);
            // add has already widened the range with the end row, so high is the sequence's end
            // address. A sequence that covers no bytes adds no range.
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
            // The length includes the sub-opcode already read, hence one less. The test keeps a
            // length of 0 from wrapping to a huge skip.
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
        // Only notes the number. The name is looked up when a row needs it, so a file that is set
        // but not used cannot cause an error.
        file_number = vek_reader_uleb(r);
        file_name = nullptr;
        file_pending = true;
        break;
      }
      case DW_LNS_set_column:
        column = static_cast<uint32_t>(vek_reader_uleb(r));
        break;
      // Rows do not record these flags, and the opcodes have no operands to skip.
      case DW_LNS_negate_stmt:
      case DW_LNS_set_basic_block:
        break;
      case DW_LNS_const_add_pc:
        if (h->line_range == 0) {
          ok = false;
          break;
        }
        // Advances as special opcode 255 would, but changes no line and adds no row. With
        // opcode_base 13 and line_range 14 that is 242 / 14 = 17 operations.
        dw_advance(h, &address, &op_index, (255u - h->opcode_base) / h->line_range);
        break;
      case DW_LNS_fixed_advance_pc:
        // This operand is a plain two-byte number, not scaled by the instruction length. With
        // fewer than two bytes left the reader is moved to its end, which adds 0 and ends the
        // loop.
        address += vek_reader_at_end(r) || vek_reader_left(r) < 2 ? (r->off = r->size, 0) : vek_reader_u16(r);
        op_index = 0;
        break;
      default:
        // An opcode not handled here is skipped by means of the header's operand count for it, so
        // the program stays in step.
        for (uint32_t i = 0; i < h->opcode_lengths[op] && !vek_reader_at_end(r); ++i) vek_reader_uleb(r);
        break;
    }
  }
  return ok;
}

// For failures up to and including the sort, while sequences is still the heap list. The rows and
// the table stay in the pool; the null result lets callers return this call directly.
vek_dwarf_line_table *dw_line_fail(vek_dwarf_line_table *table) {
  dw_free_sequence_list(table);
  dw_line_table_free(table);
  return nullptr;
}

}  // namespace

// Reads the header, fills the directory and file tables, runs the program one sequence at a time
// and sorts the result. The table lives in the pool of file->handle, but its realloc arrays need
// dw_line_table_free.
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
  // This value marks 64-bit DWARF: the real length follows in 8 bytes, and offsets in the header
  // are 8 bytes wide too.
  if (length == 0xffffffff) {
    length = vek_reader_u64(&sec);
    offset_size = 8;
  } else if (length == 0 && unit->addr_size == 8) {
    // A zero first word in a unit with 8-byte addresses is taken as the upper half of a plain
    // 8-byte length, whose lower half is read here.
    length = vek_reader_u32(&sec);
    offset_size = 8;
  }
  if (length > vek_reader_left(&sec)) {
    _vek_report_error("DWARF error: line info data is bigger (%#lx) than the space remaining in the section (%#lx)",
                      static_cast<unsigned long>(length), static_cast<unsigned long>(vek_reader_left(&sec)));
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  // From here on reads are confined to this one program, so a damaged one cannot run into the next
  // in the section.
  vek_reader r = vek_reader_sub(&sec, sec.off, sec.off + length);
  uint32_t version = vek_reader_u16(&r);
  if (version < 2 || version > 5) {
    _vek_report_error("DWARF error: unhandled .debug_line version %d", static_cast<int>(version));
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  // Counts the header length field plus the one-byte fields up to opcode_base: eight in version 5,
  // six in version 4 with max_ops, five before that.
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
  // The header length is read past and not used; the program is taken to start where the file
  // table ends.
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
  // The header lists opcode_base - 1 lengths, as opcode 0 has none. A base of 0 would make that
  // subtraction wrap, so it gets its own check below.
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

  // Zeroed memory matters: the null arrays and zero counts make the first realloc act as malloc
  // and let dw_line_fail run at any later step.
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
      // Before version 5 an empty string ends each list, and the reader returns null for it.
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
  // Stored only after full success, so a failed decode is tried again and does not leave a broken
  // table to be reused.
  if (unit->line_offset == 0) file->line_table_at_zero = table;
  return table;
}

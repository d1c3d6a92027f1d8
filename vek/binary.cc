// Raw binary: a file that is nothing but memory contents.
//
// Read, the whole file is one ".data" section at address 0 with three
// symbols giving its start, end and size, named after the file. Written,
// every loadable section goes to the file at its load address less the
// lowest load address, with no headers; what lies between sections is never
// written, so gaps read as whatever the file system gives (zeros in a new
// file). Nothing in a raw file says what it is, so format detection never
// picks this format: it answers only when the caller names it.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "util/basic.h"
#include "vek/plain-vector.h"

namespace {

// Flags of the one section of a file read as binary: data, alloc, load and
// contents.
constexpr uint32_t BINARY_SECTION_FLAGS = VEK_SECF_DATA | VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS;
static_assert(BINARY_SECTION_FLAGS == 0x123);

}  // namespace

// A raw file matches any bytes; only a caller that named the format gets it.
bool binary_object_lead(vek *handle, const unsigned char *, size_t) { return !handle->target_defaulted; }

vek_cleanup_fn binary_probe(vek *handle) {
  if (!binary_object_lead(handle, nullptr, 0)) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  // The three symbols are made on request; the flag lets callers ask.
  handle->symbol_count = 3;
  handle->file_flags |= VEK_FILE_HAS_SYMS;
  struct stat sb;
  if (vek_io_stat(handle, &sb) != 0) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    return nullptr;
  }
  vek_section_record *data = vek_section_make_flagged(handle, ".data", BINARY_SECTION_FLAGS);
  if (!data) return nullptr;
  data->vma = data->lma = 0;
  data->file_offset = 0;
  data->size = sb.st_size > 0 ? (uint64_t)sb.st_size : 0;
  handle->format_data = data;
  return _vek_no_cleanup;
}

namespace {

bool binary_setup_object(vek *) { return true; }

bool binary_fetch_section_bytes(vek *handle, vek_section_record *section, void *dest, uint64_t offset,
                                uint64_t count) {
  if (offset > section->size || count > section->size - offset) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (count == 0) return true;
  if (section->file_offset > INT64_MAX || offset > (uint64_t)INT64_MAX - section->file_offset) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (vek_io_seek(handle, (int64_t)(section->file_offset + offset), SEEK_SET) != 0) return false;
  return vek_io_read(dest, count, handle) == (int64_t)count;
}

int64_t binary_symbol_storage_bound(vek *) { return 4 * sizeof(vek_symbol_record *); }

// "_binary_<file name>_<suffix>" with every character that is not a letter
// or a digit turned into '_'; the empty string when the pool is exhausted.
const char *binary_symbol_name(vek *handle, const char *suffix) {
  const char *file = handle->file_name ? handle->file_name : "";
  size_t file_len = std::strlen(file);
  size_t suffix_len = std::strlen(suffix);
  auto *name = static_cast<char *>(vek_pool_alloc(handle, file_len + suffix_len + 10));
  if (!name) return "";
  std::snprintf(name, file_len + suffix_len + 10, "_binary_%s_%s", file, suffix);
  for (char *p = name; *p; ++p)
    if (!util_isalnum(*p)) *p = '_';
  return name;
}

int64_t binary_fill_symbol_table(vek *handle, vek_symbol_record **symbols) {
  auto *data = static_cast<vek_section_record *>(handle->format_data);
  if (!data) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return -1;
  }
  auto *records = static_cast<vek_symbol_record *>(vek_pool_alloc_zeroed(handle, 3 * sizeof(vek_symbol_record)));
  if (!records) return -1;
  struct row {
    const char *suffix;
    uint64_t value;
    vek_section_record *section;
  };
  const row rows[3] = {
      {"start", 0, data},
      {"end", data->size, data},
      {"size", data->size, &vek_absolute_section},
  };
  for (int i = 0; i < 3; ++i) {
    vek_symbol_record *s = &records[i];
    s->owner = handle;
    s->name = binary_symbol_name(handle, rows[i].suffix);
    s->value = rows[i].value;
    s->flags = VEK_SYM_GLOBAL;
    s->section = rows[i].section;
    symbols[i] = s;
  }
  symbols[3] = nullptr;
  return 3;
}

bool binary_counts_for_lowest(const vek_section_record *s) {
  constexpr uint32_t need = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS;
  return (s->flags & need) == need && !(s->flags & VEK_SECF_NEVER_LOAD) && s->size != 0;
}

// Gives every section its file position: its load address less the lowest
// load address of the sections that are written, in octets.
void binary_place_sections(vek *handle) {
  bool found = false;
  uint64_t lowest = 0;
  for (vek_section_record *s = handle->first_section; s; s = s->next) {
    if (!binary_counts_for_lowest(s)) continue;
    if (!found || s->lma < lowest) lowest = s->lma;
    found = true;
  }
  for (vek_section_record *s = handle->first_section; s; s = s->next) {
    int64_t position = (int64_t)((s->lma - lowest) * vek_octets_per_unit(handle, s));
    s->file_offset = (uint64_t)position;
    if ((s->flags & VEK_SECF_ALLOC) && (s->flags & VEK_SECF_CONTENTS) && !(s->flags & VEK_SECF_NEVER_LOAD) &&
        s->size != 0 && position < 0)
      _vek_report_error("warning: writing section `%pA' at huge (ie negative) file offset", s);
  }
  handle->output_begun = 1;
}

bool binary_store_section_bytes(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                                uint64_t count) {
  if (count == 0) return true;
  if (!handle->output_begun) binary_place_sections(handle);
  if (!vek_section_reaches_file(handle, section)) return true;
  // One positioned write per call; the seek fails for a negative position.
  int64_t position = (int64_t)(section->file_offset + offset);
  if (position < 0) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (vek_io_seek(handle, position, SEEK_SET) != 0) return false;
  return vek_io_write(data, count, handle) == (int64_t)count;
}

}  // namespace

constexpr vek_format_vector binary_vec = [] {
  vek_format_vector v = vek_plain_vector_base("binary", VEK_FLAVOUR_UNKNOWN, VEK_FILE_EXEC_P, 255);
  v.probe[VEK_FORMAT_OBJECT] = binary_probe;
  v.init_format[VEK_FORMAT_OBJECT] = binary_setup_object;
  // Everything is written as the sections are stored.
  v.emit_file[VEK_FORMAT_OBJECT] = _vek_armap_timestamp_ok;
  v.fetch_section_bytes = binary_fetch_section_bytes;
  v.symbol_storage_bound = binary_symbol_storage_bound;
  v.fill_symbol_table = binary_fill_symbol_table;
  // Listings of a file read as binary show its three symbols.
  v.print_one_symbol = vek_plain_print_symbol;
  v.select_machine = _vek_lookup_and_set_arch;
  v.store_section_bytes = binary_store_section_bytes;
  return v;
}();

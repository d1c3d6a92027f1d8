// Reading a COFF object, shared by every COFF flavour: the file and optional
// headers, the section table (long section names, compressed debug
// sections), the raw symbol and string tables read on demand, symbol names,
// the normalised symbol table, sections by COFF section number, the release
// of cached data, and the library's accessors of a symbol's native entries.
//
// Traps: a long section name is "/" and a decimal string-table offset, or
// "//" and six base-64 digits; a name offset beyond the string table is
// shown as the corrupt-name marker, never read; the raw symbol table is
// heap memory freed as soon as it is normalised; an auxiliary entry's tag
// and end indexes become slot pointers while normalised.
#include <cstdlib>
#include <cstring>

#include "util/oahash.h"
#include "vek/coff/coff.h"
#include "vek/compress.h"
#include "vek/dwarf2.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

constexpr const char k_coffgen_source[] = "coffgen";

// A short read is a failure too. It need not leave a system error behind, which is why callers
// look at the last error and choose truncated or wrong format themselves.
bool coff_read_exact(vek *handle, void *buffer, uint64_t count) {
  return vek_io_read(buffer, count, handle) == static_cast<int64_t>(count);
}

// The value of a base-64 digit of a long section name, or -1.
int coff_base64_digit(char c) {
  // The order is that of ordinary base-64: capitals 0 to 25, small letters 26 to 51, digits 52 to
  // 61, then "+" and "/".
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The name of a section header: inline, or from the string table. Null
// (with *failed) when a long name cannot be read.
const char *coff_section_header_name(vek *handle, const coff_internal_section_header &h, bool *failed) {
  coff_object_data *c = coff_data(handle);
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  *failed = false;
  // The slash has a special meaning only if the target's hook accepts long names for this handle.
  // Otherwise the eight bytes are taken as they stand.
  if (h.name[0] == '/' && hooks->set_long_section_names(handle, c->long_section_names)) {
    c->long_section_names = true;
    bool have_offset = false;
    uint64_t offset = 0;
    if (h.name[1] == '/') {
      // All six digits are required, so a NUL among them is a failure and not an early end.
      // "//AAAABA" has the digits 0, 0, 0, 0, 1, 0 and gives offset 64.
      for (int i = 2; i < 8; ++i) {
        int d = coff_base64_digit(h.name[i]);
        if (d < 0) {
          *failed = true;
          return nullptr;
        }
        offset = offset * 64 + static_cast<uint64_t>(d);
      }
      // Six digits carry 36 bits, but a string-table offset has 32, so the larger values are
      // refused here.
      if (offset > 0xffffffffu) {
        *failed = true;
        return nullptr;
      }
      have_offset = true;
    } else if (h.name[1] >= '0' && h.name[1] <= '9') {
      // Up to seven decimal digits; anything else in the field makes the
      // field itself the name.
      have_offset = true;
      // "/123" gives offset 123. "/12ab" stops at the letter, clears have_offset and ends up as a
      // plain name; that is not a failure, unlike a bad base-64 digit.
      for (int i = 1; i < 8 && h.name[i]; ++i) {
        if (h.name[i] < '0' || h.name[i] > '9') {
          have_offset = false;
          break;
        }
        offset = offset * 10 + static_cast<uint64_t>(h.name[i] - '0');
      }
    }
    if (have_offset) {
      // A number that leads to no usable string fails the section, and with it the whole object,
      // instead of falling back to the slash form.
      const char *name = coff_long_section_name(handle, offset);
      if (!name) *failed = true;
      return name;
    }
  }
  // Nine bytes, since a name of eight characters fills the header field without a terminating NUL.
  char *name = static_cast<char *>(vek_pool_alloc(handle, 9));
  if (!name) {
    *failed = true;
    return nullptr;
  }
  std::memcpy(name, h.name, 8);
  name[8] = 0;
  return name;
}

bool coff_has_prefix(const char *name, const char *prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Compression of a debugging section as the handle asks for it.
bool coff_prepare_debug_compression(vek *handle, vek_section_record *s) {
  // Both flags are needed: a debugging section without contents has nothing to convert. Returning
  // true here and below means "nothing to do", and false only a failed conversion.
  if ((s->flags & (VEK_SECF_DEBUGGING | VEK_SECF_CONTENTS)) != (VEK_SECF_DEBUGGING | VEK_SECF_CONTENTS)) return true;
  const char *name = s->name;
  if (!coff_has_prefix(name, ".debug_") && !coff_has_prefix(name, ".zdebug_") &&
      !coff_has_prefix(name, ".gnu.debuglto_.debug_") && !coff_has_prefix(name, ".gnu.linkonce.wi."))
    return true;
  // Data that is already compressed is either expanded on request or left alone; the request to
  // compress is looked at only for plain data.
  if (vek_section_has_compressed_data(handle, s)) {
    if (!(handle->file_flags & VEK_FILE_DECOMPRESS)) return true;
    if (!vek_init_section_decompress_status(handle, s)) {
      _vek_report_error("%pB: unable to decompress section %s", handle, name);
      return false;
    }
    if (handle->is_linker_input && coff_has_prefix(name, ".zdebug_")) {
      // ".zdebug_x" becomes ".debug_x".
      size_t len = std::strlen(name);
      // The new name is one character shorter, so len bytes include its NUL. For ".zdebug_info",
      // len is 12: seven bytes of ".debug_" and five of "info" with its NUL.
      char *renamed = static_cast<char *>(vek_pool_alloc(handle, len));
      if (!renamed) return false;
      std::memcpy(renamed, ".debug_", 7);
      std::memcpy(renamed + 7, name + 8, len - 8 + 1);
      s->name = renamed;
    }
  } else if ((handle->file_flags & VEK_FILE_COMPRESS) && s->size != 0) {
    if (!vek_prepare_section_compression(handle, s)) {
      _vek_report_error("%pB: unable to compress section %s", handle, name);
      return false;
    }
  }
  return true;
}

bool coff_make_section(vek *handle, const unsigned char *raw, int32_t target_index) {
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  coff_internal_section_header h{};
  hooks->section_header_in(handle, raw, &h);
  bool failed;
  const char *name = coff_section_header_name(handle, h, &failed);
  if (failed) return false;
  vek_section_record *s = vek_section_make_always(handle, name);
  if (!s) return false;
  s->vma = h.virtual_address;
  // In plain COFF this header field holds the physical address, the same place where PE keeps the
  // virtual size, so the load address is taken from it.
  s->lma = h.virtual_size;
  s->size = h.raw_size;
  s->file_offset = h.data_offset;
  s->reloc_file_offset = h.reloc_offset;
  s->reloc_total = static_cast<uint32_t>(h.reloc_count);
  hooks->set_section_alignment(handle, s, &h);
  s->line_file_offset = h.line_offset;
  s->line_count = static_cast<uint32_t>(h.line_count);
  s->line_records = nullptr;
  s->target_index = target_index;

  uint32_t flags = 0;
  // A failure of the hook is held back until the end, so the section still receives its flags
  // first.
  bool ok = hooks->section_flags_from_header(handle, &h, name, s, &flags);
  // A shared-library section (flag 0x4000000 of the hook) has no line numbers.
  if (flags & 0x4000000) s->line_count = 0;
  // Relocations and contents are judged by the header fields, in addition to whatever the hook
  // derived from the flag word.
  if (s->reloc_total != 0) flags |= VEK_SECF_RELOC;
  if (h.data_offset != 0) flags |= VEK_SECF_CONTENTS;
  // The flags must be stored before the compression step, which reads them and the size from the
  // section.
  s->flags = flags;
  if (!coff_prepare_debug_compression(handle, s)) return false;
  return ok;
}

// The hash is the number itself. coff_section_for_number passes the same value as a ready-made
// hash, so the two have to change together.
uint32_t coff_section_target_index_hash(const void *entry) {
  return static_cast<uint32_t>(static_cast<const vek_section_record *>(entry)->target_index);
}
int coff_section_target_index_equal(const void *a, const void *b) {
  return static_cast<const vek_section_record *>(a)->target_index ==
         static_cast<const vek_section_record *>(b)->target_index;
}

}  // namespace

// ---------------------------------------------------------------------------
// Objects

vek_cleanup_fn coff_check_object(vek *handle) {
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  const uint64_t file_size = vek_size_limit(handle);
  // Errors other than a failed system call become "wrong format", so a file too short for this
  // flavour is reported as not being of it. A real I/O error is kept.
  auto fail = [] {
    if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_WRONG_FORMAT);
    return static_cast<vek_cleanup_fn>(nullptr);
  };
  // A size limit of 0 means the size is not known; the checks against it are then skipped and a
  // short read finds the problem instead.
  if (file_size != 0 && file_size < hooks->file_header_size) return fail();
  auto *raw = static_cast<unsigned char *>(vek_heap_alloc(hooks->file_header_size));
  if (!raw) return fail();
  if (!coff_read_exact(handle, raw, hooks->file_header_size)) {
    std::free(raw);
    return fail();
  }
  coff_internal_file_header header{};
  hooks->file_header_in(handle, raw, &header);
  std::free(raw);
  // The size of the optional header comes from the file and the buffer below has the target's
  // size, so a larger header has to be refused before it is read.
  if (!hooks->format_acceptable(handle, &header) || header.optional_header_size > hooks->optional_header_size) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  pe_internal_optional_header optional{};
  if (header.optional_header_size != 0) {
    if (file_size != 0 && file_size < header.optional_header_size) {
      vek_set_error(VEK_ERR_TRUNCATED);
      return nullptr;
    }
    // The buffer has the full size of the target's header and starts as zeros. If the file holds
    // only 28 bytes of it, the decoder sees zeros for the rest and not stray heap contents.
    auto *opt = static_cast<unsigned char *>(vek_heap_alloc_zeroed(hooks->optional_header_size));
    if (!opt) return nullptr;
    if (!coff_read_exact(handle, opt, header.optional_header_size)) {
      std::free(opt);
      return fail();
    }
    hooks->optional_header_in(handle, opt, &optional);
    std::free(opt);
  }
  // Without an optional header a null goes on, which the reader takes as an entry address of 0.
  return coff_read_object(handle, header.section_count, &header,
                          header.optional_header_size ? &optional : nullptr);
}

vek_cleanup_fn coff_read_object(vek *handle, uint32_t section_count, const coff_internal_file_header *header,
                                const pe_internal_optional_header *optional) {
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  const uint32_t saved_flags = handle->file_flags;
  const uint64_t saved_entry = handle->entry_address;
  const bool had_sections = handle->num_sections != 0;
  // This one-byte allocation marks a place in the pool: releasing it on failure also releases what
  // was allocated after it.
  void *pool_mark = vek_pool_alloc(handle, 1);
  if (!pool_mark) return nullptr;

  const uint16_t chars = header->characteristics;
  // Three of these bits say that something was stripped, so the handle's flags are set when the
  // bits are clear; the executable bit is read the plain way.
  if (!(chars & COFF_F_RELOCS_STRIPPED)) handle->file_flags |= VEK_FILE_HAS_RELOC;
  if (chars & COFF_F_EXECUTABLE) handle->file_flags |= VEK_FILE_EXEC_P | VEK_FILE_D_PAGED;
  if (!(chars & COFF_F_LINE_NUMS_STRIPPED)) handle->file_flags |= VEK_FILE_HAS_LINENO;
  if (!(chars & COFF_F_LOCAL_SYMS_STRIPPED)) handle->file_flags |= VEK_FILE_HAS_LOCALS;
  handle->symbol_count = static_cast<uint32_t>(header->symbol_count);
  if (header->symbol_count != 0) handle->file_flags |= VEK_FILE_HAS_SYMS;
  handle->entry_address = optional ? optional->common.entry : 0;

  auto undo = [&](bool have_data) -> vek_cleanup_fn {
    // The clean-up calls find their data through the handle, so they must run before format_data
    // is cleared. The raw tables are heap memory, which a release of the pool would not free.
    if (have_data) {
      coff_object_cleanup(handle);
      coff_free_raw_tables(handle);
    }
    handle->format_data = nullptr;
    // Sections made here point into the pool; they go with it.
    if (!had_sections) {
      vek_forget_sections(handle);
      vek_pool_release(handle, pool_mark);
    }
    handle->file_flags = saved_flags;
    handle->entry_address = saved_entry;
    return nullptr;
  };

  if (!hooks->make_object_from_header(handle, header, optional)) return undo(false);

  const uint64_t size = static_cast<uint64_t>(section_count) * hooks->section_header_size;
  unsigned char *table = nullptr;
  if (size != 0) {
    const uint64_t file_size = vek_size_limit(handle);
    const int64_t position = vek_io_tell(handle);
    // The table's size follows from a count in the file, so it is compared with what is left after
    // the current position before memory is taken for it.
    if (file_size != 0 && (position < 0 || !vek_fits(static_cast<uint64_t>(position), size, file_size))) {
      vek_set_error(VEK_ERR_TRUNCATED);
      return undo(true);
    }
    table = static_cast<unsigned char *>(vek_heap_alloc(size));
    if (!table) return undo(true);
    if (!coff_read_exact(handle, table, size)) {
      if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_TRUNCATED);
      std::free(table);
      return undo(true);
    }
  }
  if (!hooks->set_arch_mach_from_header(handle, header)) {
    std::free(table);
    return undo(true);
  }
  // COFF numbers sections from 1 and uses 0 for undefined, so the header at index 0 becomes
  // section 1.
  for (uint32_t i = 0; i < section_count; ++i) {
    if (!coff_make_section(handle, table + static_cast<uint64_t>(i) * hooks->section_header_size,
                           static_cast<int32_t>(i + 1))) {
      std::free(table);
      return undo(true);
    }
  }
  std::free(table);
  // Reading a long section name may have loaded the string table. It is let go here unless it is
  // marked to be kept, and read again on demand.
  coff_free_raw_tables(handle);
  return coff_object_cleanup;
}

void coff_object_cleanup(vek *handle) {
  coff_object_data *c = coff_data(handle);
  if (!c || !coff_is_coff_family(handle)) return;
  if (c->sections_by_index) {
    oahash_destroy(c->sections_by_index);
    // Clearing each pointer after the destroy lets this run more than once on a handle, as it does
    // when a failed read is followed by another release.
    c->sections_by_index = nullptr;
  }
  if (c->sections_by_target_index) {
    oahash_destroy(c->sections_by_target_index);
    c->sections_by_target_index = nullptr;
    // Back to 0 together with the table, so that a new table is not mistaken for a filled one.
    c->sections_indexed = 0;
  }
  if (c->is_pe) pe_comdat_map_destroy(pe_data(handle));
}

bool coff_release_cached_data(vek *handle) {
  coff_object_data *c = coff_data(handle);
  const vek_format_kind format = static_cast<vek_format_kind>(handle->format);
  // Only objects and core files carry this state; for anything else, such as an archive, just the
  // generic release at the end runs.
  if (coff_is_coff_family(handle) && (format == VEK_FORMAT_OBJECT || format == VEK_FORMAT_CORE) && c) {
    coff_object_cleanup(handle);
    _vek_dwarf2_release(handle, reinterpret_cast<vek_dwarf_reader_state **>(&c->dwarf_state));
    _vek_stab_release(handle, &c->stabs_line_state);
    coff_free_raw_tables(handle);
  }
  return _vek_release_cached_memory(handle);
}

// ---------------------------------------------------------------------------
// Raw tables

bool coff_read_raw_symbols(vek *handle) {
  coff_object_data *c = coff_data(handle);
  // The table is read once and kept until coff_free_raw_tables or coff_normalize_symbol_table lets
  // it go.
  if (c->raw_symbols) return true;
  uint64_t size;
  // Both factors can come from a damaged file, and a wrapped product would allocate too little for
  // the entries that are indexed later.
  if (__builtin_mul_overflow(static_cast<uint64_t>(c->symbol_entry_size), c->raw_entry_count, &size)) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  // No entries is a success with raw_symbols still null, so callers have to go by the entry count
  // and not by the pointer.
  if (size == 0) return true;
  const uint64_t file_size = vek_size_limit(handle);
  // The range is checked before the allocation, so a huge count in a small file doesn't ask for a
  // huge block.
  if (file_size != 0 && !vek_fits(c->symtab_offset, size, file_size)) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  if (c->symtab_offset > INT64_MAX || vek_io_seek(handle, static_cast<int64_t>(c->symtab_offset), SEEK_SET) != 0)
    return false;
  auto *raw = static_cast<unsigned char *>(vek_heap_alloc(size));
  if (!raw) return false;
  if (!coff_read_exact(handle, raw, size)) {
    if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_TRUNCATED);
    std::free(raw);
    return false;
  }
  c->raw_symbols = raw;
  return true;
}

const char *coff_read_string_table(vek *handle) {
  coff_object_data *c = coff_data(handle);
  if (c->string_table) return c->string_table;
  if (c->symtab_offset == 0) {
    vek_set_error(VEK_ERR_NO_SYMBOLS);
    return nullptr;
  }
  uint64_t table_bytes, position;
  // The string table starts right behind the last symbol entry. With a symbol table at 0x400 and
  // ten entries of 18 bytes it is at 0x4b4. Both steps are checked for overflow, and the result
  // has to fit the signed seek offset.
  if (__builtin_mul_overflow(static_cast<uint64_t>(c->symbol_entry_size), c->raw_entry_count, &table_bytes) ||
      __builtin_add_overflow(c->symtab_offset, table_bytes, &position) || position > INT64_MAX) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return nullptr;
  }
  if (vek_io_seek(handle, static_cast<int64_t>(position), SEEK_SET) != 0) return nullptr;
  unsigned char length_bytes[4];
  int64_t got = vek_io_read(length_bytes, 4, handle);
  uint64_t length;
  if (got == 4) {
    length = handle->target->hdr_load_u32(length_bytes);
  } else if (got >= 0) {
    // The file ends right after the symbol table: an empty string table.
    length = 4;
  } else {
    return nullptr;
  }
  const uint64_t file_size = vek_size_limit(handle);
  // The length counts its own four bytes, so less than 4 cannot be right.
  if (length < 4 || (file_size != 0 && file_size < length)) {
    _vek_report_error("%pB: bad string table size %lu", handle, (unsigned long)length);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  auto *table = static_cast<char *>(vek_heap_alloc(length + 1));
  if (!table) return nullptr;
  // The length bytes are kept as zeros in memory, so offsets in the file index the table directly,
  // and one below 4 gives an empty string.
  std::memset(table, 0, 4);
  if (length > 4 && !coff_read_exact(handle, table + 4, length - 4)) {
    if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_TRUNCATED);
    std::free(table);
    return nullptr;
  }
  // The extra byte ends a last string that has no NUL in the file; users of the table depend on it
  // when they call strlen. string_table_size does not count it.
  table[length] = 0;
  c->string_table = table;
  c->string_table_size = length;
  return table;
}

bool coff_free_raw_tables(vek *handle) {
  if (!coff_is_coff_family(handle)) return false;
  coff_object_data *c = coff_data(handle);
  if (!c) return true;
  // The two keep flags are independent. Freed pointers are cleared so that the next request reads
  // the table again, but text pointers into a freed string table are no longer valid.
  if (!c->keep_raw_symbols) {
    std::free(c->raw_symbols);
    c->raw_symbols = nullptr;
  }
  if (!c->keep_string_table) {
    std::free(c->string_table);
    c->string_table = nullptr;
    c->string_table_size = 0;
  }
  return true;
}

const char *coff_long_section_name(vek *handle, uint64_t offset) {
  const char *strings = coff_read_string_table(handle);
  coff_object_data *c = coff_data(handle);
  // At least three bytes must remain from the offset on. In a table of 7 bytes, offset 4 is
  // accepted; in one of 6 it is not.
  if (!strings || offset >= c->string_table_size || c->string_table_size - offset <= 2) return nullptr;
  // The table ends with a NUL, so the string ends inside it.
  const char *text = strings + offset;
  size_t len = std::strlen(text);
  // The name is copied into the pool because the string table may be freed when the object has
  // been read, while the section lives on.
  char *copy = static_cast<char *>(vek_pool_alloc(handle, len + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, len + 1);
  return copy;
}

const char *coff_internal_symbol_name(vek *handle, const coff_internal_symbol *symbol, char *buffer) {
  // The buffer must hold at least nine bytes: eight of the name and the NUL added here. The result
  // is either this buffer or a pointer into the string table, so it lives no longer than whichever
  // it is.
  if (coff_name_is_inline(symbol->name) || symbol->name.table.offset == 0) {
    std::memcpy(buffer, symbol->name.inline_name, 8);
    buffer[8] = 0;
    return buffer;
  }
  // Offsets 1 to 3 would lie within the length field.
  if (symbol->name.table.offset < 4) _vek_assert_failed(k_coffgen_source, __LINE__);
  const char *strings = coff_read_string_table(handle);
  if (!strings) return nullptr;
  // Here an offset beyond the table gives null; the normalised table uses the corrupt-name marker
  // for the same case.
  if (symbol->name.table.offset >= coff_data(handle)->string_table_size) return nullptr;
  return strings + symbol->name.table.offset;
}

// Copies up to the first NUL or max bytes, whichever comes first, and always adds a NUL. This
// suits fixed fields, which have none when they are full.
const char *coff_copy_name(vek *handle, const char *bytes, uint64_t max) {
  uint64_t len = 0;
  while (len < max && bytes[len]) ++len;
  char *copy = static_cast<char *>(vek_pool_alloc(handle, len + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, bytes, len);
  copy[len] = 0;
  return copy;
}

// ---------------------------------------------------------------------------
// The normalised table

namespace {

// The text at OFFSET of the string table (read on demand); the corrupt-name
// marker beyond it; null when the table cannot be read.
const char *coff_string_at(vek *handle, uint64_t offset) {
  // Null means that the table could not be read and ends the normalisation; the marker concerns a
  // single bad name and lets the rest go on. A good result points into the string table and is not
  // a copy.
  const char *strings = coff_read_string_table(handle);
  if (!strings) return nullptr;
  if (offset >= coff_data(handle)->string_table_size) return vek_corrupt_symbol_name;
  return strings + offset;
}

// The text at OFFSET of the ".debug" section, which holds the names of a
// flavour that keeps them there.
const char *coff_debug_string_at(vek *handle, uint64_t offset) {
  coff_object_data *c = coff_data(handle);
  // The section's contents are read at the first name and then kept in the pool, so later names
  // cost only the range check below.
  if (!c->debug_names) {
    vek_section_record *s = vek_lookup_section(handle, ".debug");
    if (!s) {
      // This error code is how the caller tells a missing section, which it reports by message,
      // from a failed read.
      vek_set_error(VEK_ERR_NO_DEBUG_SECTION);
      return nullptr;
    }
    uint64_t size = s->size;
    const uint64_t file_size = vek_size_limit(handle);
    if (file_size != 0 && size > file_size) {
      vek_set_error(VEK_ERR_TRUNCATED);
      return nullptr;
    }
    // One byte more than the section, for a NUL that ends the last string even if the section
    // doesn't.
    auto *contents = static_cast<unsigned char *>(vek_pool_alloc(handle, size + 1));
    if (!contents || !vek_section_get_bytes(handle, s, contents, 0, size)) return nullptr;
    contents[size] = 0;
    c->debug_names = contents;
    c->debug_names_size = size;
  }
  if (offset >= c->debug_names_size) return vek_corrupt_symbol_name;
  return reinterpret_cast<const char *>(c->debug_names) + offset;
}

void coff_set_name(coff_symbol_name *name, const char *text) {
  // The pointer takes the place of the table offset, so the offset must have been used before. The
  // zero word keeps the name from being taken for an inline one.
  name->resolved.zeroes = 0;
  name->resolved.unused = 0;
  name->resolved.text = text;
}

// The name of a file symbol from its first auxiliary entry.
const char *coff_file_symbol_name(vek *handle, const unsigned char *raw_aux, uint32_t aux_count,
                                  const coff_internal_aux &aux) {
  coff_object_data *c = coff_data(handle);
  if (aux.file.u.table.zeroes != 0) {
    // In PE a long file name runs on through all the auxiliary entries of the symbol: three
    // entries of 18 bytes allow 54 characters. That is why the raw bytes are read here and not the
    // decoded first entry.
    uint64_t max = (c->is_pe && aux_count > 1) ? static_cast<uint64_t>(aux_count) * c->symbol_entry_size
                                                : coff_hooks_of(handle)->file_name_length;
    return coff_copy_name(handle, reinterpret_cast<const char *>(raw_aux), max);
  }
  return coff_string_at(handle, aux.file.u.table.offset);
}

}  // namespace

coff_symbol_slot *coff_normalize_symbol_table(vek *handle) {
  coff_object_data *c = coff_data(handle);
  // A finished table is returned as it is. It is stored only at the very end, so after a failure
  // the next call starts over.
  if (c->normalized_symbols) return c->normalized_symbols;
  if (!coff_read_raw_symbols(handle)) return nullptr;
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  const uint64_t count = c->raw_entry_count;
  // Every slot is written below (a failure gives up the whole table).
  auto *slots = coff_pool_new_unset<coff_symbol_slot>(handle, count);
  if (!slots) return nullptr;
  const uint64_t entry_size = c->symbol_entry_size;
  uint32_t symbols = 0;
  uint64_t i = 0;
  while (i < count) {
    const unsigned char *raw = c->raw_symbols + i * entry_size;
    coff_symbol_slot *sym = &slots[i];
    coff_internal_symbol &s = sym->entry.sym;
    s.flags = 0;
    hooks->symbol_in(handle, raw, &s);
    sym->native_index = 0;
    sym->flags = COFF_SLOT_SYMBOL;
    sym->symbol = nullptr;
    ++symbols;
    const uint32_t naux = s.aux_count;
    // An auxiliary count from a damaged file must not run past the table. With 10 entries, a
    // symbol at index 9 may have none; i is below count, so the subtraction can't wrap.
    if (naux > count - i - 1) return nullptr;
    for (uint32_t a = 0; a < naux; ++a) {
      coff_symbol_slot *aux = &slots[i + 1 + a];
      hooks->aux_entry_in(handle, raw + (1 + a) * entry_size, s.type, s.storage_class, static_cast<int>(a),
                          static_cast<int>(naux), &aux->entry.aux);
      aux->native_index = 0;
      aux->flags = 0;
      aux->symbol = nullptr;
      // The target may convert the pointers of an entry itself; a true result means that the
      // general rules below must not touch it.
      if (hooks->fix_aux_pointer && hooks->fix_aux_pointer(handle, slots, sym, a, aux)) continue;
      // Auxiliary entries of these symbols have another layout, such as a section definition or a
      // file name, so the bytes where tag and end would be are not entry numbers.
      if ((s.storage_class == COFF_CLASS_STATIC && s.type == 0) || s.storage_class == COFF_CLASS_FILE ||
          s.storage_class == COFF_CLASS_ALIAS)
        continue;
      coff_aux_symbol_form &f = aux->entry.aux.sym;
      const uint8_t cls = s.storage_class;
      if (coff_is_function_type(c, s.type) || cls == COFF_CLASS_STRUCT_TAG || cls == COFF_CLASS_UNION_TAG ||
          cls == COFF_CLASS_ENUM_TAG || cls == COFF_CLASS_BLOCK || cls == COFF_CLASS_FUNCTION) {
        const uint64_t end = f.array.function.end.index;
        // Zero means there is no end entry, and a number at or beyond the count has no slot to
        // point to. Such values stay plain numbers without the flag, and the write puts them out
        // unchanged.
        if (end > 0 && end < count) {
          f.array.function.end.slot = &slots[end];
          aux->flags |= COFF_SLOT_FIX_END;
        }
      }
      const uint64_t tag = f.tag.index;
      // Unlike the end index, 0 is accepted here and refers to the first slot. The flag records
      // that the union now holds a pointer.
      if (tag < count) {
        f.tag.slot = &slots[tag];
        aux->flags |= COFF_SLOT_FIX_TAG;
      }
    }

    const char *name;
    // The entry's own name is just ".file", so the name is taken from the auxiliary entries. A
    // file symbol without any falls through to the ordinary cases.
    if (s.storage_class == COFF_CLASS_FILE && naux > 0) {
      name = coff_file_symbol_name(handle, raw + entry_size, naux, slots[i + 1].entry.aux);
      if (!name) return nullptr;
      // Outside PE each further auxiliary entry has a name of its own, resolved separately; in PE
      // those entries are the continuation of the first name.
      if (!c->is_pe) {
        for (uint32_t a = 1; a < naux; ++a) {
          coff_internal_aux &aux = slots[i + 1 + a].entry.aux;
          const char *own = coff_file_symbol_name(handle, raw + (1 + a) * entry_size, 1, aux);
          if (!own) return nullptr;
          aux.file.u.resolved.zeroes = 0;
          aux.file.u.resolved.unused = 0;
          aux.file.u.resolved.text = own;
        }
      }
    } else if (coff_name_is_inline(s.name)) {
      name = coff_copy_name(handle, s.name.inline_name, 8);
      if (!name) return nullptr;
    } else if (s.name.table.offset == 0) {
      name = "";
    } else if (hooks->symbol_name_in_debug_section(handle, &s)) {
      name = coff_debug_string_at(handle, s.name.table.offset);
      if (!name) {
        if (vek_last_error() == VEK_ERR_NO_DEBUG_SECTION)
          _vek_report_error("%pB: symbol needs debug section which does not exist", handle);
        return nullptr;
      }
    } else {
      name = coff_string_at(handle, s.name.table.offset);
      if (!name) return nullptr;
    }
    // Last use of the file's form of the name: the offset is overwritten by the pointer here.
    coff_set_name(&s.name, name);
    i += 1 + naux;
  }
  // The raw entries can go now, since inline names were copied into the pool. Names from the
  // string table still point into that table, so it is not freed here.
  if (!c->keep_raw_symbols) {
    std::free(c->raw_symbols);
    c->raw_symbols = nullptr;
  }
  if (i != count) _vek_assert_failed(k_coffgen_source, __LINE__);
  c->normalized_symbols = slots;
  // Counts symbols only, while raw_entry_count includes their auxiliary entries. A table of one
  // symbol with two auxiliary entries has 1 here and 3 there.
  c->library_symbol_count = symbols;
  return slots;
}

// ---------------------------------------------------------------------------
// Sections by number

vek_section_record *coff_section_for_number(vek *handle, int32_t number) {
  // The reserved numbers are answered before the handle's data is needed. The result is never
  // null: an unknown number or a failed allocation gives the undefined section.
  if (number == COFF_SECTION_UNDEFINED) return &vek_undefined_section;
  if (number == COFF_SECTION_ABSOLUTE || number == COFF_SECTION_DEBUG) return &vek_absolute_section;
  coff_object_data *c = coff_data(handle);
  if (!c) return &vek_undefined_section;
  if (!c->sections_by_target_index) {
    c->sections_by_target_index = oahash_try_create(10, coff_section_target_index_hash, coff_section_target_index_equal, nullptr);
    if (!c->sections_by_target_index) return &vek_undefined_section;
  }
  oahash_table *map = c->sections_by_target_index;
  // The table holds every section of the handle; sections made since it was
  // filled are added before the lookup, so a miss never walks the list.
  if (c->sections_indexed != handle->num_sections) {
    oahash_clear(map);
    for (vek_section_record *s = handle->first_section; s; s = s->next) {
      void **slot = oahash_slot_hashed(map, s, static_cast<uint32_t>(s->target_index), OAHASH_INSERT);
      if (!slot) return &vek_undefined_section;
      // If two sections have the same number, the earlier one in the list is found.
      if (!*slot) *slot = s;
    }
    c->sections_indexed = handle->num_sections;
  }
  // Hash and comparison look only at target_index, so nothing else of the probe needs a value.
  vek_section_record probe;
  probe.target_index = number;
  auto *found = static_cast<vek_section_record *>(oahash_find_hashed(map, &probe, static_cast<uint32_t>(number)));
  return found ? found : &vek_undefined_section;
}

int32_t coff_max_target_index(vek *handle) {
  coff_object_data *c = coff_data(handle);
  // The scan goes on behind the last section it saw, so repeated calls cost only the sections
  // appended since. After a scan of three sections and one more added, only the fourth is visited,
  // and the largest number found so far is kept.
  vek_section_record *s = c->target_index_scanned ? c->target_index_scanned->next : handle->first_section;
  for (; s; s = s->next) {
    if (s->target_index > c->max_target_index) c->max_target_index = s->target_index;
    c->target_index_scanned = s;
  }
  return c->max_target_index;
}

// ---------------------------------------------------------------------------
// The library's accessors of native entries

namespace {

coff_symbol_slot *coff_native_symbol_of(vek_symbol_record *symbol) {
  // The checks run from the symbol to its owner and then to the owner's COFF data, because the
  // library record may be read only after the owner is known to be COFF. The slot must also be
  // marked as a symbol and not as an auxiliary entry.
  vek *owner = symbol ? symbol->owner : nullptr;
  if (!owner || !coff_is_coff_family(owner) || !coff_data(owner)) return nullptr;
  coff_symbol_slot *native = reinterpret_cast<coff_library_symbol *>(symbol)->native;
  if (!native || !(native->flags & COFF_SLOT_SYMBOL)) return nullptr;
  return native;
}

// The number of the normalised entry SLOT of the owner of SYMBOL.
uint64_t coff_entry_number(vek_symbol_record *symbol, const coff_symbol_slot *slot) {
  // The slots lie in one array in the order of the file, so the distance from its start is the
  // entry number: a pointer to the eighth slot gives 7. Without a normalised table the answer is
  // 0.
  const coff_symbol_slot *base = coff_data(symbol->owner)->normalized_symbols;
  return base ? static_cast<uint64_t>(slot - base) : 0;
}

}  // namespace

bool vek_coff_get_syment(vek *, vek_symbol_record *symbol, coff_internal_symbol *out) {
  coff_symbol_slot *native = coff_native_symbol_of(symbol);
  if (!native) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  *out = native->entry.sym;
  // The caller's copy gets entry numbers; the native entry keeps its
  // pointers, so later callers see the same table.
  if (native->flags & COFF_SLOT_FIX_VALUE)
    out->value = coff_entry_number(symbol, reinterpret_cast<const coff_symbol_slot *>(native->entry.sym.value));
  return true;
}

bool vek_coff_get_auxent(vek *, vek_symbol_record *symbol, int n, coff_internal_aux *out) {
  coff_symbol_slot *native = coff_native_symbol_of(symbol);
  // n counts auxiliary entries from 0, so a symbol with two of them accepts 0 and 1.
  if (!native || n < 0 || n >= native->entry.sym.aux_count) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  // The auxiliary entries follow their symbol directly, so n = 0 is the slot right after it.
  const coff_symbol_slot *aux = native + n + 1;
  if (aux->flags & COFF_SLOT_SYMBOL) _vek_assert_failed(k_coffgen_source, __LINE__);
  *out = aux->entry.aux;
  // As with the symbol entry, only the copy gets numbers. Each flagged field is converted on its
  // own, and fields without a flag are already numbers and stay as copied.
  if (aux->flags & COFF_SLOT_FIX_TAG) out->sym.tag.index = coff_entry_number(symbol, aux->entry.aux.sym.tag.slot);
  if (aux->flags & COFF_SLOT_FIX_END)
    out->sym.array.function.end.index = coff_entry_number(symbol, aux->entry.aux.sym.array.function.end.slot);
  if (aux->flags & COFF_SLOT_FIX_LENGTH)
    out->section.length.index = coff_entry_number(symbol, aux->entry.aux.section.length.slot);
  return true;
}

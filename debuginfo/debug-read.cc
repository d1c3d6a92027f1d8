// The reader driver: finds the stabs or COFF symbolic debugging information
// of an object, hands each stab (or the symbol table) to its reader, and
// keeps a ring of the last 16 stabs to show a failure in context.
//
// Traps: string indexes come from the file and are checked against the
// string section before use; a stab string may continue over the following
// entries (a trailing backslash), joined once per continued string; an
// empty string section cannot hold even the terminating NUL the buffer is
// given, so its pair is passed over. Stab fields are read in the object's
// own byte order through the target's load operations, on ranges checked by
// the bounded reader.
#include <cstdlib>
#include <cstring>
#include <string>

#include "debuginfo/debug.h"
#include "util/basic.h"
#include "util/reader.h"
#include "vek/section.h"
#include "vek/syms.h"
#include "vek/vek.h"

namespace {

constexpr uint64_t k_stab_entry_size = 12;
constexpr int k_ring_size = 16;

struct stab_ring_entry {
  int type;
  int desc;
  uint64_t value;
  char *string;
};

stab_ring_entry g_ring[k_ring_size];
int g_ring_index;

struct stab_section_pair {
  const char *stab_name;
  const char *string_name;
};

constexpr stab_section_pair k_stab_pairs[] = {
    {".stab", ".stabstr"},
    {"LC_SYMTAB.stabs", "LC_SYMTAB.stabstr"},
    {"$GDB_SYMBOLS$", "$GDB_STRINGS$"},
};

// One stab entry as read from the section.
struct stab_raw {
  uint32_t strx;
  int type;
  int desc;
  uint32_t value;
};

stab_raw stab_read_entry(vek *object, const unsigned char *stabs, uint64_t size, uint64_t offset) {
  // The caller has checked that a whole entry remains at OFFSET.
  vek_reader r = vek_reader_make(stabs, size, false);
  vek_reader_skip(&r, offset);
  const unsigned char *bytes = vek_reader_bytes(&r, k_stab_entry_size);
  stab_raw raw{};
  if (!bytes) return raw;
  raw.strx = (uint32_t)object->target->data_load_u32(bytes);
  raw.type = bytes[4];
  raw.desc = (int)object->target->data_load_u16(bytes + 6);
  raw.value = (uint32_t)object->target->data_load_u32(bytes + 8);
  return raw;
}

enum class stab_pair_result { skipped, read, failed };

stab_pair_result debug_read_stab_pair(debug_model *model, vek *object, const stab_section_pair &pair,
                                      vek_symbol_record **symbols, int64_t symbol_count,
                                      stab_reader_state **reader) {
  vek_section_record *stab_sec = vek_lookup_section(object, pair.stab_name);
  vek_section_record *str_sec = vek_lookup_section(object, pair.string_name);
  if (!stab_sec || !str_sec) return stab_pair_result::skipped;
  if (!(stab_sec->flags & VEK_SECF_CONTENTS) || !(str_sec->flags & VEK_SECF_CONTENTS)) return stab_pair_result::skipped;
  if (stab_sec->size < k_stab_entry_size) return stab_pair_result::skipped;
  // An empty string section has no byte to end the strings with.
  if (str_sec->size == 0) return stab_pair_result::skipped;

  unsigned char *stabs = nullptr;
  unsigned char *strings = nullptr;
  if (!vek_malloc_and_get_section(object, stab_sec, &stabs) || !vek_malloc_and_get_section(object, str_sec, &strings)) {
    const char *failed = stabs ? pair.string_name : pair.stab_name;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", object->file_name, failed, vek_error_message(vek_last_error()));
    std::free(stabs);
    std::free(strings);
    if (*reader) stab_reader_finish(model, *reader, false);
    *reader = nullptr;
    return stab_pair_result::failed;
  }
  const uint64_t stab_size = stab_sec->size;
  const uint64_t str_size = str_sec->size;
  strings[str_size - 1] = 0;

  if (!*reader) {
    *reader = stab_reader_new(model, object, true, symbols, symbol_count);
    if (!*reader) {
      std::free(stabs);
      std::free(strings);
      return stab_pair_result::failed;
    }
  }

  uint64_t base = 0, next_base = 0;
  std::string joined;
  for (uint64_t offset = 0; vek_fits(offset, k_stab_entry_size, stab_size); offset += k_stab_entry_size) {
    stab_raw raw = stab_read_entry(object, stabs, stab_size, offset);
    if (raw.type == 0) {
      base = next_base;
      next_base += raw.value;
      continue;
    }
    const uint64_t number = offset / k_stab_entry_size;
    if (!vek_fits(base, (uint64_t)raw.strx + 1, str_size)) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s: stab entry %ld is corrupt, strx = 0x%x, type = %d\n", object->file_name,
                   pair.stab_name, (long)number, raw.strx, raw.type);
      continue;
    }
    const char *string = reinterpret_cast<const char *>(strings + base + raw.strx);
    size_t length = std::strlen(string);
    if (length > 0 && string[length - 1] == '\\' && vek_fits(offset + k_stab_entry_size, 4, stab_size)) {
      // A continued string: each following entry's string is appended, the
      // backslash dropped, until a string does not end in one.
      joined.assign(string, length);
      while (!joined.empty() && joined.back() == '\\' && vek_fits(offset + k_stab_entry_size, 4, stab_size)) {
        joined.pop_back();
        offset += k_stab_entry_size;
        // Only the string index of the next entry need be there.
        const uint32_t strx = (uint32_t)object->target->data_load_u32(stabs + offset);
        const uint32_t at = (uint32_t)((uint32_t)base + strx);
        if (at >= str_size) {
          std::fflush(stdout);
          std::fprintf(stderr, "%s: %s: stab entry %ld is corrupt\n", object->file_name, pair.stab_name,
                       (long)(offset / k_stab_entry_size));
          break;
        }
        joined.append(reinterpret_cast<const char *>(strings + at));
      }
      string = joined.c_str();
    }
    stab_ring_save(raw.type, raw.desc, raw.value, string);
    if (!stab_parse_one(model, *reader, raw.type, raw.desc, raw.value, string)) {
      stab_ring_print();
      stab_ring_clear();
      std::free(stabs);
      std::free(strings);
      stab_reader_finish(model, *reader, false);
      *reader = nullptr;
      return stab_pair_result::failed;
    }
  }
  stab_ring_clear();
  std::free(stabs);
  std::free(strings);
  return stab_pair_result::read;
}

}  // namespace

void stab_ring_save(int type, int desc, uint64_t value, const char *string) {
  stab_ring_entry &slot = g_ring[g_ring_index];
  std::free(slot.string);
  slot.type = type;
  slot.desc = desc;
  slot.value = value;
  slot.string = mem_strdup_or_die(string);
  g_ring_index = (g_ring_index + 1) % k_ring_size;
}

void stab_ring_print() {
  std::fflush(stdout);
  std::fputs("Last stabs entries before error:\n", stderr);
  std::fputs("n_type n_desc n_value  string\n", stderr);
  for (int i = 0; i < k_ring_size; ++i) {
    const stab_ring_entry &slot = g_ring[(g_ring_index + i) % k_ring_size];
    if (!slot.string) continue;
    const char *name = vek_stab_type_name(slot.type);
    if (slot.type == 0)
      std::fprintf(stderr, "%-6s", "HdrSym");
    else if (name)
      std::fprintf(stderr, "%-6s", name);
    else
      std::fprintf(stderr, "%-6d", slot.type);
    std::fprintf(stderr, " %-6d ", slot.desc);
    std::fprintf(stderr, "%08lx", (unsigned long)slot.value);
    if (slot.type != 0) std::fprintf(stderr, " %s", slot.string);
    std::fputc('\n', stderr);
  }
}

void stab_ring_clear() {
  for (stab_ring_entry &slot : g_ring) {
    std::free(slot.string);
    slot = stab_ring_entry{};
  }
  g_ring_index = 0;
}

debug_model *debug_read_from_object(vek *object, vek_symbol_record **symbols, int64_t symbol_count, bool quiet) {
  debug_model *model = debug_model_new(object);
  if (!model || !debug_set_filename(model, object->file_name)) return nullptr;

  stab_reader_state *reader = nullptr;
  bool found = false;
  for (const stab_section_pair &pair : k_stab_pairs) {
    switch (debug_read_stab_pair(model, object, pair, symbols, symbol_count, &reader)) {
      case stab_pair_result::failed:
        return nullptr;
      case stab_pair_result::read:
        found = true;
        break;
      case stab_pair_result::skipped:
        break;
    }
  }
  if (reader && !stab_reader_finish(model, reader, true)) return nullptr;
  // Stabs carried as symbols belong to the a.out family, which this library
  // does not read: its symbol summaries carry no stab type or description.
  if (found) return model;

  if (object->target->format_family == VEK_FLAVOUR_COFF && symbol_count > 0) {
    if (coff_debug_read_symbols(object, symbols, symbol_count, model)) return model;
    return nullptr;
  }
  if (!quiet) debug_warning("%s: no recognized debugging information", object->file_name);
  return nullptr;
}

// Symbols shared by every format, and the stabs line search.
//
// Stabs (the "stabs" debugging format of the a.out world, still carried in
// ".stab"/".stabstr" pairs) are 12-byte entries: string offset (4), type
// (1), other (1), description (2), value (4), in the file's data byte order.
// Each compilation unit starts with a header entry (type 0) whose value is
// the size of the unit's strings; string offsets are relative to the unit.
// Traps: offsets and sizes come from the file and are checked before use;
// the string section may be empty or lack a final NUL.
#include "vek/syms.h"

#include <cstdlib>
#include <cstring>

#include "util/basic.h"
#include "util/hexdigits.h"
#include "util/reader.h"
#include "vek/libvek.h"
#include "vek/section.h"

// Classifies and prints symbols, supplies default and refusing handlers for a format's symbol
// slots, and finds the source line of an address from stabs. The line search is lazy: the first
// _vek_stab_nearest_line call on a state loads both sections, relocates the entries and builds an
// index sorted by address. Later calls search that index, or reuse the last hit, and then walk the
// entries of one row. Index rows and the cached position point into the loaded buffers, so buffers
// and index are dropped together. The state itself and the joined file name come from the file's
// pool instead.
const char vek_corrupt_symbol_name[] = "";

namespace {

constexpr const char *k_corrupt_text = "<corrupt>";

// Stab types the line search uses.
enum : uint8_t {
  STAB_UNIT = 0x00,
  STAB_FUN = 0x24,
  STAB_SLINE = 0x44,
  STAB_DSLINE = 0x46,
  STAB_BSLINE = 0x48,
  STAB_SO = 0x64,
  STAB_SOL = 0x84,
};
constexpr uint64_t k_stab_entry = 12;

struct stab_type_row {
  uint8_t code;
  const char *name;
};
// Keep the codes strictly ascending: vek_stab_type_name finds a row by binary search.
constexpr stab_type_row k_stab_types[] = {
    {0x0a, "INDR"},  {0x14, "SETA"},   {0x16, "SETT"},   {0x18, "SETD"},   {0x1a, "SETB"},  {0x1c, "SETV"},
    {0x1e, "WARNING"}, {0x20, "GSYM"}, {0x22, "FNAME"},  {0x24, "FUN"},    {0x26, "STSYM"}, {0x28, "LCSYM"},
    {0x2a, "MAIN"},  {0x2c, "ROSYM"},  {0x2e, "BNSYM"},  {0x30, "PC"},     {0x32, "NSYMS"}, {0x34, "NOMAP"},
    {0x38, "OBJ"},   {0x3c, "OPT"},    {0x40, "RSYM"},   {0x42, "M2C"},    {0x44, "SLINE"}, {0x46, "DSLINE"},
    {0x48, "BSLINE"}, {0x4a, "DEFD"},  {0x4c, "FLINE"},  {0x4e, "ENSYM"},  {0x50, "EHDECL"}, {0x54, "CATCH"},
    {0x60, "SSYM"},  {0x62, "ENDM"},   {0x64, "SO"},     {0x66, "OSO"},    {0x6c, "ALIAS"}, {0x80, "LSYM"},
    {0x82, "BINCL"}, {0x84, "SOL"},    {0xa0, "PSYM"},   {0xa2, "EINCL"},  {0xa4, "ENTRY"}, {0xc0, "LBRAC"},
    {0xc2, "EXCL"},  {0xc4, "SCOPE"},  {0xd0, "PATCH"},  {0xe0, "RBRAC"},  {0xe2, "BCOMM"}, {0xe4, "ECOMM"},
    {0xe8, "ECOML"}, {0xea, "WITH"},   {0xf0, "NBTEXT"}, {0xf2, "NBDATA"}, {0xf4, "NBBSS"}, {0xf6, "NBSTS"},
    {0xf8, "NBLCS"}, {0xfe, "LENG"},
};
// Stops the build when an edit loses or adds a row by accident; change the count along with the
// table.
static_assert(sizeof k_stab_types / sizeof k_stab_types[0] == 56);

// Evaluated at compile time only. The >= rejects duplicate codes as well as rows out of order.
constexpr bool stab_types_sorted() {
  for (size_t i = 1; i < sizeof k_stab_types / sizeof k_stab_types[0]; ++i)
    if (k_stab_types[i - 1].code >= k_stab_types[i].code) return false;
  return true;
}
static_assert(stab_types_sorted());

// Section names with a letter of their own (PE import/export data).
struct section_letter_row {
  const char *name;
  char letter;
};
constexpr section_letter_row k_section_letters[] = {
    {".drectve", 'i'},
    {".edata", 'e'},
    {".idata", 'i'},
    {".pdata", 'p'},
};

// Matches a whole name or a name followed by a dot, a dollar sign or a digit. So ".idata$5" and
// ".idata2" give 'i', while ".idatax" gives 0, which sends the caller on to the section flags.
char syms_letter_by_name(const char *name) {
  if (!name) return 0;
  for (const auto &row : k_section_letters) {
    size_t n = std::strlen(row.name);
    if (std::strncmp(name, row.name, n) != 0) continue;
    char next = name[n];
    if (next == 0 || next == '.' || next == '$' || (next >= '0' && next <= '9')) return row.letter;
  }
  return 0;
}

// The order of the tests decides: code wins over read-only, so a read-only code section is 't' and
// not 'r'. Sections without contents are settled before the debugging test, so 'N' and 'n' are
// given only to sections that have contents.
char syms_letter_by_flags(const vek_section_record *s) {
  uint32_t f = s->flags;
  if (f & VEK_SECF_CODE) return 't';
  if (f & VEK_SECF_DATA) {
    if (f & VEK_SECF_READONLY) return 'r';
    return (f & VEK_SECF_SMALL_DATA) ? 'g' : 'd';
  }
  if (!(f & VEK_SECF_CONTENTS)) return (f & VEK_SECF_SMALL_DATA) ? 's' : 'b';
  if (f & VEK_SECF_DEBUGGING) return 'N';
  if ((f & (VEK_SECF_CONTENTS | VEK_SECF_READONLY)) == (VEK_SECF_CONTENTS | VEK_SECF_READONLY)) return 'n';
  return '?';
}

}  // namespace

// ---------------------------------------------------------------------------
// Generic symbol services

vek_symbol_record *_vek_default_new_symbol(vek *handle) {
  // Pool memory, so the symbol goes away with the file's pool and must not be freed singly. Fields
  // other than the owner start as zero.
  auto *s = static_cast<vek_symbol_record *>(vek_pool_alloc_zeroed(handle, sizeof(vek_symbol_record)));
  if (s) s->owner = handle;
  return s;
}

// Stores the pointer and not a copy, so the caller's array must outlive its use by the handle. A
// handle with the read bit set is refused even if it can also be written.
bool vek_install_output_symbols(vek *handle, vek_symbol_record **symbols, uint32_t count) {
  if (handle->format != VEK_FORMAT_OBJECT || (handle->direction & VEK_OPEN_READ)) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  handle->out_symbols = symbols;
  handle->symbol_count = count;
  return true;
}

// Writes 8 or 16 hex digits and then eight columns, so the longest text is 16 + 8 = 24 bytes,
// exactly VEK_SYMBOL_VALUE_FLAGS_MAX. A new column needs a larger constant too.
size_t vek_format_symbol_value_flags(vek *handle, char *buffer, const vek_symbol_record *symbol) {
  uint64_t address = symbol->value + (symbol->section ? symbol->section->vma : 0);
  // The address as vek_format_address shows it: 8 digits for 32-bit files.
  char *p = util_put_hex(buffer, address, vek_object_bits(handle) == 32 ? 8 : 16);
  // Each column is a letter picked by the flags that decide it, the first
  // of them in the order of precedence winning: indexed by those flag bits.
  const uint32_t f = symbol->flags;
  // Moves one flag to bit AT of a table index. Local and global together give 1 + 2 = 3, and
  // k_scope[3] is '!'; file and object give 2 + 4 = 6, and k_kind[6] is 'f'.
  auto bit = [f](uint32_t flag, int at) { return (f & flag) ? 1u << at : 0u; };
  // '!' local and global, 'l', 'g', then 'u' unique.
  static const char k_scope[] = " lg!ulg!";
  // 'I' indirect before 'i' indirect function; 'd' debugging before 'D'
  // dynamic; 'F' function before 'f' file before 'O' object.
  static const char k_indirect[] = " IiI";
  static const char k_debugging[] = " dDd";
  static const char k_kind[] = " FfFOFfF";
  p[0] = ' ';
  p[1] = k_scope[bit(VEK_SYM_LOCAL, 0) | bit(VEK_SYM_GLOBAL, 1) | bit(VEK_SYM_UNIQUE, 2)];
  p[2] = (f & VEK_SYM_WEAK) ? 'w' : ' ';
  p[3] = (f & VEK_SYM_CONSTRUCTOR) ? 'C' : ' ';
  p[4] = (f & VEK_SYM_WARNING) ? 'W' : ' ';
  p[5] = k_indirect[bit(VEK_SYM_INDIRECT, 0) | bit(VEK_SYM_IFUNC, 1)];
  p[6] = k_debugging[bit(VEK_SYM_DEBUGGING, 0) | bit(VEK_SYM_DYNAMIC, 1)];
  p[7] = k_kind[bit(VEK_SYM_FUNCTION, 0) | bit(VEK_SYM_FILE, 1) | bit(VEK_SYM_OBJECT, 2)];
  p += 8;
  return (size_t)(p - buffer);
}

void vek_print_symbol_value_flags(vek *handle, FILE *stream, vek_symbol_record *symbol) {
  char buffer[VEK_SYMBOL_VALUE_FLAGS_MAX];
  // Written by length, as the buffer carries no NUL.
  std::fwrite(buffer, 1, vek_format_symbol_value_flags(handle, buffer, symbol), stream);
}

// The tests run from the most special section to the plainest. Undefined is tested before weak, so
// a weak symbol gets 'w' or 'v' without a definition and 'W' or 'V' with one. Only ordinary local
// or global symbols reach the section letters.
char vek_symbol_class_char(const vek_symbol_record *symbol) {
  if (!symbol || !symbol->section) return '?';
  const vek_section_record *s = symbol->section;
  uint32_t f = symbol->flags;
  if (s->flags & VEK_SECF_COMMON) return (s->flags & VEK_SECF_SMALL_DATA) ? 'c' : 'C';
  if (vek_is_undefined_section(s)) {
    if (f & VEK_SYM_WEAK) return (f & VEK_SYM_OBJECT) ? 'v' : 'w';
    return 'U';
  }
  if (vek_is_indirect_section(s)) return 'I';
  if (f & VEK_SYM_IFUNC) return 'i';
  if (f & VEK_SYM_WEAK) return (f & VEK_SYM_OBJECT) ? 'V' : 'W';
  if (f & VEK_SYM_UNIQUE) return 'u';
  // With neither binding flag there is no way to choose between the lower-case and the upper-case
  // letter.
  if (!(f & (VEK_SYM_LOCAL | VEK_SYM_GLOBAL))) return '?';
  char c;
  if (vek_is_absolute_section(s))
    c = 'a';
  else if (char by_name = syms_letter_by_name(s->name))
    c = by_name;
  else
    c = syms_letter_by_flags(s);
  // Section letters are lower case for local symbols; a global one in a code section turns from
  // 't' into 'T'. The cast keeps the table index from going negative where char is signed.
  if (f & VEK_SYM_GLOBAL) c = (char)util_upper_map[(unsigned char)c];
  return c;
}

bool vek_symbol_class_is_undefined(char class_char) {
  return class_char == 'U' || class_char == 'w' || class_char == 'v';
}

// The class comes first because the value depends on it: an undefined symbol has no address and
// reports 0, others report their value plus the section's start.
void vek_symbol_summary(vek_symbol_record *symbol, vek_symbol_info *info) {
  info->class_char = vek_symbol_class_char(symbol);
  if (vek_symbol_class_is_undefined(info->class_char))
    info->value = 0;
  else
    info->value = symbol->value + (symbol->section ? symbol->section->vma : 0);
  // The marker is recognised by its address, not its contents, so an ordinary empty name is passed
  // on unchanged.
  info->name = symbol->name == vek_corrupt_symbol_name ? k_corrupt_text : symbol->name;
}

// Symbols with any of these flags are never local labels, whatever their name. The target judges
// the rest by name alone, and is not asked when the name is null or the corrupt marker.
bool vek_symbol_is_local_label(vek *handle, vek_symbol_record *symbol) {
  if (symbol->flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK | VEK_SYM_SECTION | VEK_SYM_FILE)) return false;
  if (!symbol->name || symbol->name == vek_corrupt_symbol_name) return false;
  return handle->target->is_local_label_text(handle, symbol->name);
}

// Returns the number of entries, 0 for none, or -1 on failure. The array and the element size are
// set only for a positive count; the caller then owns the block and releases it with free. Each
// failure is reported as VEK_ERR_NO_SYMBOLS, replacing an error set earlier.
int64_t _vek_default_load_compact_symbols(vek *handle, bool dynamic, void **array, uint32_t *element_size) {
  int64_t bound = dynamic ? handle->target->dyn_symbol_storage_bound(handle)
                          : handle->target->symbol_storage_bound(handle);
  if (bound < 0) {
    vek_set_error(VEK_ERR_NO_SYMBOLS);
    return -1;
  }
  if (bound == 0) return 0;
  auto **block = static_cast<vek_symbol_record **>(vek_heap_alloc((uint64_t)bound));
  if (!block) {
    vek_set_error(VEK_ERR_NO_SYMBOLS);
    return -1;
  }
  int64_t count = dynamic ? handle->target->fill_dyn_symbol_table(handle, block)
                          : handle->target->fill_symbol_table(handle, block);
  if (count < 0) {
    std::free(block);
    vek_set_error(VEK_ERR_NO_SYMBOLS);
    return -1;
  }
  if (count == 0) {
    std::free(block);
    return 0;
  }
  *array = block;
  *element_size = sizeof(vek_symbol_record *);
  return count;
}

// An entry of the default table is itself a symbol pointer, so nothing is built and the buffer
// stays unused. Copying with memcpy puts no alignment demand on the entry.
vek_symbol_record *_vek_default_compact_to_symbol(vek *handle, bool dynamic, const void *entry,
                                                  vek_symbol_record *buffer) {
  vek_symbol_record *s;
  std::memcpy(&s, entry, sizeof s);
  return s;
}

// The limits are the first and last codes of the table, 0x0a and 0xfe. The search stops at the
// first code not below the type, so the equality test afterwards is needed: 0x25 lands on the row
// of 0x26 and gives null.
const char *vek_stab_type_name(int type) {
  if (type < 10 || type > 254) return nullptr;
  size_t lo = 0, hi = sizeof k_stab_types / sizeof k_stab_types[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (k_stab_types[mid].code < type)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < sizeof k_stab_types / sizeof k_stab_types[0] && k_stab_types[lo].code == type)
    return k_stab_types[lo].name;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Stubs for formats without symbols

int64_t _vek_nosym_zero_count(vek *, vek_symbol_record **) { return 0; }
void _vek_nosym_print_nothing(vek *, FILE *, vek_symbol_record *, int) {}
// Leaves the info as the caller had it, so it must not be read as filled in.
void _vek_nosym_summary_nothing(vek *, vek_symbol_record *, vek_symbol_info *) {}
const char *_vek_nosym_version_text_refuse(vek *, vek_symbol_record *, bool, bool *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}
// A plain answer rather than a refusal: no error is set.
bool _vek_nosym_never_local_label(vek *, const char *) { return false; }
vek_line_record *_vek_nosym_line_records_refuse(vek *, vek_symbol_record *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}
bool _vek_nosym_nearest_line_refuse(vek *, vek_symbol_record **, vek_section_record *, uint64_t, const char **,
                                    const char **, uint32_t *, uint32_t *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool _vek_nosym_nearest_line_alt_refuse(vek *, const char *, vek_symbol_record **, vek_section_record *, uint64_t,
                                        const char **, const char **, uint32_t *, uint32_t *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool _vek_nosym_symbol_line_refuse(vek *, vek_symbol_record **, vek_symbol_record *, const char **, uint32_t *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool _vek_nosym_inliner_refuse(vek *, const char **, const char **, uint32_t *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
vek_symbol_record *_vek_nosym_debug_symbol_refuse(vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}
// Refuses with -1, since 0 would mean a table that could be read but is empty.
int64_t _vek_nosym_compact_symbols_refuse(vek *, bool, void **, uint32_t *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return -1;
}
vek_symbol_record *_vek_nosym_compact_to_symbol_refuse(vek *, bool, const void *, vek_symbol_record *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}
int64_t _vek_nosym_synthetic_refuse(vek *, int64_t, vek_symbol_record **, int64_t, vek_symbol_record **,
                                    vek_symbol_record **) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return -1;
}

// ---------------------------------------------------------------------------
// The stabs line search

namespace {

// One 12-byte entry as read, with where it starts.
struct stab_entry {
  // Points into the state's stabs buffer; the line search keeps it as its cached position.
  const unsigned char *at;
  uint32_t strx;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

// The next whole entry at the reader's cursor; false at the end.
bool stab_next(vek_reader *r, stab_entry *e) {
  // A tail shorter than one entry counts as the end, so the reads below stay inside the data.
  if (vek_reader_left(r) < k_stab_entry) return false;
  e->at = r->data + r->off;
  e->strx = vek_reader_u32(r);
  e->type = vek_reader_u8(r);
  // Reads past the "other" octet, which nothing here uses, to keep the cursor in step.
  vek_reader_u8(r);
  e->desc = vek_reader_u16(r);
  e->value = vek_reader_u32(r);
  return true;
}

// Joins the file, needed for its byte order, with its search state. It owns neither.
struct stab_walk {
  vek *handle;
  vek_stab_lookup_state *st;
  // A reader over the entries from FROM up to TO (both in the entries; TO
  // is cut to their end).
  vek_reader entries(const unsigned char *from, const unsigned char *to) const {
    vek_reader all = vek_reader_make(st->stabs, st->stab_size, vek_data_big_endian(handle));
    return vek_reader_sub(&all, (uint64_t)(from - st->stabs), (uint64_t)(to - st->stabs));
  }
  // The string at OFFSET from BASE, or null when it lies outside the strings.
  const char *str(const char *base, uint32_t offset) const {
    // Testing the start first keeps the subtraction from wrapping. With 100 octets of strings and
    // a base at 40, offset 59 is the last one accepted. The string ends inside the buffer because
    // stab_build puts a NUL in its last octet.
    uint64_t start = (uint64_t)(base - st->strings);
    if (start > st->string_size || offset >= st->string_size - start) return nullptr;
    return base + offset;
  }
};

// One walk over the entries: counts rows (ROWS null) or fills them.
int32_t stab_build_rows(const stab_walk &w, vek_stab_index_row *rows) {
  // Both passes must make the same decisions, since the first one's count sizes the array that the
  // second fills. ROWS may therefore affect nothing but the storing.
  vek_stab_lookup_state *st = w.st;
  const char *base = st->strings;
  uint64_t unit_size = 0;
  const char *dir = nullptr, *file = nullptr;
  vek_stab_index_row pending{};
  bool have_pending = false;
  int32_t n = 0;
  auto add = [&](const vek_stab_index_row &r) {
    if (rows) {
      rows[n] = r;
      rows[n].row_number = n;
    }
    ++n;
  };
  vek_reader r = w.entries(st->stabs, st->stabs + st->stab_size);
  stab_entry e;
  while (stab_next(&r, &e)) {
    const uint32_t value = e.value;
    if (e.type == STAB_UNIT) {
      // The previous unit's strings end where this unit's begin.
      uint64_t used = (uint64_t)(base - st->strings);
      // Unit sizes add up: after units of 50 and 30 octets the third one's strings start at 80.
      // The first header moves nothing, as no size is known yet, and a size beyond the remaining
      // strings leaves the base where it is.
      if (unit_size <= st->string_size - used) base += unit_size;
      unit_size = value;
    } else if (e.type == STAB_SO) {
      const char *name = w.str(base, e.strx);
      if (name && *name) {
        if (have_pending) add(pending);
        // A directory SO followed by the file's own SO: the row starts at
        // the second.
        vek_reader peek = r;
        // Peeks through a copy of the reader, so the real cursor moves on only when the next entry
        // is an SO too.
        stab_entry next;
        if (stab_next(&peek, &next) && next.type == STAB_SO) {
          dir = name;
          r = peek;
          e = next;
          file = w.str(base, e.strx);
        } else {
          dir = nullptr;
          file = name;
        }
        // Held back at first: a named function that follows discards this row in favour of its
        // own, while the next named SO or the end of the entries adds it.
        pending = {value, e.at, base, dir, file, nullptr, 0};
        have_pending = true;
      } else {
        dir = file = nullptr;
        have_pending = false;
      }
    } else if (e.type == STAB_SOL) {
      // Affects the rows made after this point. A pending row keeps its file, because the line
      // walk meets this entry again.
      file = w.str(base, e.strx);
    } else if (e.type == STAB_FUN) {
      const char *name = w.str(base, e.strx);
      if (name && *name) {
        // The cast is sound because the name lies in the state's own heap buffer; the line search
        // later cuts it at the colon in place.
        add({value, e.at, base, dir, file, const_cast<char *>(name), 0});
        have_pending = false;
      }
    }
  }
  if (have_pending) add(pending);
  return n;
}

// Clearing the stab section marks the state as having nothing to search, so a later lookup returns
// early. Running it twice does no harm, as the pointers are null by then.
void stab_drop(vek_stab_lookup_state *st) {
  std::free(st->stabs);
  std::free(st->strings);
  std::free(st->index);
  st->stabs = nullptr;
  st->strings = nullptr;
  st->index = nullptr;
  st->index_count = 0;
  st->stab_section = nullptr;
}

// Applies the relocations of the stab section to the read entries.
bool stab_relocate(vek *h, vek_stab_lookup_state *st, vek_symbol_record **symbols) {
  vek_section_record *sec = st->stab_section;
  int64_t bound = h->target->reloc_storage_bound(h, sec);
  if (bound < 0) return false;
  // No relocations to apply, as in a file whose values are already final.
  if (bound == 0) return true;
  auto **relocs = static_cast<vek_reloc **>(vek_heap_alloc((uint64_t)bound));
  if (!relocs) return false;
  int64_t count = h->target->fill_reloc_table(h, sec, relocs, symbols);
  if (count < 0) {
    std::free(relocs);
    return false;
  }
  const vek_format_vector *t = h->target;
  for (int64_t i = 0; i < count; ++i) {
    const vek_reloc *r = relocs[i];
    const vek_reloc_howto *howto = r ? r->howto : nullptr;
    // Such a relocation would write no bits, so it is passed over before the checks on its shape.
    if (howto && howto->write_mask == 0) continue;
    // Only a plain absolute 32-bit word is handled. The size is tested before the subtraction so
    // that it can't wrap; with 24 octets the last address accepted is 20.
    if (!howto || howto->size_bytes != 4 || howto->bit_size != 32 || howto->right_shift != 0 ||
        howto->bit_pos != 0 || howto->pc_rel || howto->write_mask != 0xffffffffu || st->stab_size < 4 ||
        r->address > st->stab_size - 4) {
      _vek_report_error("unsupported .stab relocation");
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      std::free(relocs);
      return false;
    }
    const vek_symbol_record *sym = r->symbol_slot ? *r->symbol_slot : nullptr;
    uint64_t add = r->addend;
    if (sym) add += sym->value + (sym->section ? sym->section->vma : 0);
    unsigned char *field = st->stabs + r->address;
    // The masked old field contributes an addend stored in place. A field of 0x10 with a full
    // mask, a symbol at 0x20 in a section at 0x1000 and an addend of 4 give 0x1034.
    uint64_t v = (t->data_load_u32(field) & howto->read_mask) + add;
    t->data_store_32(v, field);
  }
  std::free(relocs);
  return true;
}

// First call for a file: read the sections and build the index. False on
// failure; true with a null stab section when there is nothing to search.
bool stab_build(vek *h, vek_stab_lookup_state *st, vek_symbol_record **symbols) {
  vek_section_record *stab = vek_lookup_section(h, ".stab");
  vek_section_record *strs = vek_lookup_section(h, ".stabstr");
  // The two names are taken as a pair: if either is missing, both are looked up again under the
  // other spelling.
  if (!stab || !strs) {
    stab = vek_lookup_section(h, "$GDB_SYMBOLS$");
    strs = vek_lookup_section(h, "$GDB_STRINGS$");
  }
  if (!stab || !strs) return true;
  if (!(stab->flags & VEK_SECF_CONTENTS) || !(strs->flags & VEK_SECF_CONTENTS)) return false;
  uint64_t stab_size = stab->input_size ? stab->input_size : stab->size;
  // Drops a partial last entry: 30 octets become 24.
  stab_size -= stab_size % k_stab_entry;
  uint64_t string_size = strs->input_size ? strs->input_size : strs->size;
  // Empty strings: no name can be read, so nothing can be found.
  if (string_size == 0 || stab_size == 0) return true;
  st->stab_section = stab;
  st->string_section = strs;
  st->stab_size = stab_size;
  st->string_size = string_size;
  unsigned char *strings = nullptr;
  if (!vek_malloc_and_get_section(h, stab, &st->stabs) || !vek_malloc_and_get_section(h, strs, &strings) ||
      !st->stabs || !strings) {
    // Freed separately because the strings are not yet in the state, where stab_drop would find
    // them.
    std::free(strings);
    stab_drop(st);
    return false;
  }
  st->strings = reinterpret_cast<char *>(strings);
  // Ends the last string even if the file did not, which the later string calls rely on. The size
  // was found nonzero above.
  st->strings[string_size - 1] = 0;
  // Must come before the index is built, since rows take their addresses from the relocated
  // values.
  if (!stab_relocate(h, st, symbols)) {
    stab_drop(st);
    return false;
  }
  stab_walk w{h, st};
  int32_t rows = stab_build_rows(w, nullptr);
  if (rows == 0) {
    stab_drop(st);
    return true;
  }
  // One row more than counted, for the end row.
  st->index = static_cast<vek_stab_index_row *>(vek_heap_alloc(((uint64_t)rows + 1) * sizeof(vek_stab_index_row)));
  if (!st->index) {
    stab_drop(st);
    return false;
  }
  stab_build_rows(w, st->index);
  // The end row lets the search read the successor of any real row: its address is the highest
  // possible and its stab is the end of the entries. It is left out of the sort and so stays last.
  st->index[rows] = {~(uint64_t)0, st->stabs + stab_size, nullptr, nullptr, nullptr, nullptr, rows};
  st->index_count = rows + 1;
  // Equal addresses fall back to the row number, because qsort promises no order for equal
  // elements.
  std::qsort(st->index, (size_t)rows, sizeof(vek_stab_index_row), [](const void *a, const void *b) {
    const auto *x = static_cast<const vek_stab_index_row *>(a);
    const auto *y = static_cast<const vek_stab_index_row *>(b);
    if (x->address != y->address) return x->address < y->address ? -1 : 1;
    return x->row_number < y->row_number ? -1 : x->row_number > y->row_number ? 1 : 0;
  });
  return true;
}

}  // namespace

// Returns false only on failure; a search without a match returns true with FOUND false. The state
// is stored in the slot before it is built, so a failed build is not tried again and later calls
// simply find nothing.
bool _vek_stab_nearest_line(vek *h, vek_symbol_record **symbols, vek_section_record *section, uint64_t offset,
                            bool *found, const char **file, const char **function, uint32_t *line,
                            void **state_slot) {
  *found = false;
  *file = h->file_name;
  *function = nullptr;
  *line = 0;
  auto *st = static_cast<vek_stab_lookup_state *>(*state_slot);
  if (!st) {
    st = static_cast<vek_stab_lookup_state *>(vek_pool_alloc_zeroed(h, sizeof(vek_stab_lookup_state)));
    if (!st) return false;
    *state_slot = st;
    if (!stab_build(h, st, symbols)) return false;
  }
  if (!st->stab_section || st->index_count < 2) return true;

  stab_walk w{h, st};
  const uint64_t address = offset + section->vma;
  vek_stab_index_row *row;
  const unsigned char *p;
  const char *cur_file;
  // The last hit serves again from its line's address up to the next row. The walk resumes at that
  // line entry, and the file is restored with it because the SOL entries before it are not read
  // again.
  if (st->cached_row && address >= st->cached_address && address < (st->cached_row + 1)->address) {
    row = st->cached_row;
    p = st->cached_stab;
    cur_file = st->cached_file;
  } else {
    // The row whose start is at or below the address and whose successor's
    // start is above it.
    int32_t lo = 0, hi = st->index_count - 2;
    row = nullptr;
    // Among rows with the same address the last one wins. With starts 0x100, 0x100 and 0x140,
    // address 0x120 skips the first row, whose successor is not above it, and takes the second.
    while (lo <= hi) {
      int32_t mid = lo + (hi - lo) / 2;
      vek_stab_index_row *r = &st->index[mid];
      if (r->address > address) {
        hi = mid - 1;
      } else if ((r + 1)->address <= address) {
        lo = mid + 1;
      } else {
        row = r;
        break;
      }
    }
    // The address lies below the first row, for example; that is no error.
    if (!row) return true;
    // Starts after the entry that opened the row, which would otherwise count as a function seen.
    p = row->stab + k_stab_entry;
    cur_file = row->file;
  }

  bool saw_line = false, saw_function = false;
  vek_reader r = w.entries(p, (row + 1)->stab);
  stab_entry e;
  while (stab_next(&r, &e)) {
    uint64_t value = e.value;
    if (e.type == STAB_SOL) {
      // A change of file counts only from its own address on. The line is reset because it
      // belonged to the previous file.
      if (value <= address) {
        cur_file = w.str(row->string_base, e.strx);
        *line = 0;
      }
    } else if (e.type == STAB_SLINE || e.type == STAB_DSLINE || e.type == STAB_BSLINE) {
      // Line values are relative to the function's start inside a function row and absolute in a
      // row without one: 0x14 in a function at 0x1000 means 0x1014.
      uint64_t line_address = value + (row->function ? row->address : 0);
      // The first line is taken even when it starts above the address, so code before it still
      // gets a line. After that the last line at or below the address wins: with lines at 0x1000,
      // 0x1014 and 0x1020, address 0x1018 gets the second.
      if (!saw_line || line_address <= address) {
        *line = e.desc;
        st->cached_stab = e.at;
        st->cached_address = line_address;
        st->cached_file = cur_file;
        st->cached_row = row;
      }
      // Relies on line addresses rising within a row.
      if (line_address > address) break;
      saw_line = true;
    } else if (e.type == STAB_FUN || e.type == STAB_SO) {
      // One function or unit entry may come before the first line; a second one, or one after a
      // line, belongs to other code and ends the walk.
      if (saw_function || saw_line) break;
      saw_function = true;
    }
  }

  *found = true;
  // The two parts are joined without a separator, so the directory must bring its own final slash.
  // Absolute names, and names without a directory, are returned as they are.
  if (cur_file && cur_file[0] != '/' && row->directory) {
    size_t dl = std::strlen(row->directory), fl = std::strlen(cur_file);
    // Reusing an equal name avoids new pool memory on each lookup. A different name may overwrite
    // the buffer, so a returned file name holds only until a lookup that joins another one.
    bool same = st->joined_name && std::strncmp(st->joined_name, row->directory, dl) == 0 &&
                std::strcmp(st->joined_name + dl, cur_file) == 0;
    if (!same) {
      if (!st->joined_name || st->joined_capacity < dl + fl + 1) {
        st->joined_name = static_cast<char *>(vek_pool_alloc(h, dl + fl + 1));
        st->joined_capacity = st->joined_name ? dl + fl + 1 : 0;
      }
      if (st->joined_name) {
        std::memcpy(st->joined_name, row->directory, dl);
        std::memcpy(st->joined_name + dl, cur_file, fl + 1);
      }
    }
    *file = st->joined_name ? st->joined_name : cur_file;
  } else {
    *file = cur_file;
  }
  // The stab string carries type text after the name: "main:F1" is cut to "main". The cut is made
  // in the buffer itself, so later lookups find no colon.
  if (row->function) {
    if (char *colon = std::strchr(row->function, ':')) *colon = 0;
    *function = row->function;
  }
  return true;
}

// Frees the heap buffers but leaves the state in its slot, since it is pool memory. Function names
// and unjoined file names handed out earlier point into those buffers and end here.
void _vek_stab_release(vek *handle, void **state_slot) {
  auto *st = static_cast<vek_stab_lookup_state *>(*state_slot);
  if (!st) return;
  stab_drop(st);
}

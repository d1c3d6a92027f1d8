// Tektronix extended hex: text records "%<length><type><checksum><body>",
// one per line. Type 6 carries data at an address, type 3 defines sections
// and symbols, type 8 ends the file.
//
// Memory contents are independent of sections: the file keeps one sparse map
// of 8 KiB blocks, each with a flag per 32-byte span that holds stored data.
// Only non-zero bytes are stored and only flagged spans are written, so a
// span always goes out whole (its zero bytes included). New blocks go to the
// head of the block list, which is the order the writer emits; an index
// beside the list finds the block of an address in constant time.
//
// Traps: numbers and names carry their own length as one hexadecimal digit
// in which 0 means 16; a record's body length comes from its header, so no
// field may be read past it. The checksum is written but never checked on
// reading. A symbol's number is its address, its value that address less
// its section's address.
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/basic.h"
#include "util/reader.h"
#include "vek/plain-vector.h"

namespace {

constexpr uint64_t TEKHEX_BLOCK_SIZE = 8192;
constexpr uint64_t TEKHEX_SPAN_SIZE = 32;
constexpr uint32_t TEKHEX_SPANS = TEKHEX_BLOCK_SIZE / TEKHEX_SPAN_SIZE;
static_assert(TEKHEX_SPANS == 256);
// Characters in a record after "%" besides the body: length, type, checksum.
constexpr uint32_t TEKHEX_HEADER_CHARS = 5;
constexpr uint32_t TEKHEX_MAX_BODY = 254;

struct tekhex_chunk {
  unsigned char data[TEKHEX_BLOCK_SIZE];
  uint8_t span_used[TEKHEX_SPANS];
  uint64_t address;
  tekhex_chunk *next;
};

// A symbol of this format: the record and its link in the list of symbols
// read.
struct tekhex_symbol {
  vek_symbol_record symbol;
  tekhex_symbol *next;
};

struct tekhex_format_data {
  tekhex_symbol *symbols;  // most recently read first
  tekhex_chunk *chunks;    // most recently made first; the writer's order
  // Open-addressing index of the blocks by address; a power-of-two
  // capacity, at most half full. Old tables stay in the pool when it grows.
  tekhex_chunk **index;
  uint32_t index_capacity;
  uint32_t chunk_count;
  tekhex_chunk *last_hit;
};

static_assert(std::is_trivially_destructible_v<tekhex_chunk>);
static_assert(std::is_trivially_destructible_v<tekhex_symbol>);
static_assert(std::is_trivially_destructible_v<tekhex_format_data>);

// Checksum values of characters: digits 0-9, upper case 10-35, '$' 36,
// '%' 37, '.' 38, '_' 39, lower case 40-65, anything else 0.
constexpr struct tekhex_sum_table {
  unsigned char value[256];
  constexpr tekhex_sum_table() : value{} {
    for (int c = '0'; c <= '9'; ++c) value[c] = (unsigned char)(c - '0');
    for (int c = 'A'; c <= 'Z'; ++c) value[c] = (unsigned char)(c - 'A' + 10);
    value[(unsigned char)'$'] = 36;
    value[(unsigned char)'%'] = 37;
    value[(unsigned char)'.'] = 38;
    value[(unsigned char)'_'] = 39;
    for (int c = 'a'; c <= 'z'; ++c) value[c] = (unsigned char)(c - 'a' + 40);
  }
} tekhex_sum_values;
static_assert(tekhex_sum_values.value[(unsigned char)'z'] == 65);

constexpr char tekhex_digits[] = "0123456789ABCDEF";

tekhex_format_data *tekhex_data(vek *handle) { return static_cast<tekhex_format_data *>(handle->format_data); }

// ---------------------------------------------------------------------------
// The block map

uint32_t tekhex_slot(uint64_t block_address, uint32_t capacity) {
  uint64_t key = (block_address / TEKHEX_BLOCK_SIZE) * 0x9e3779b97f4a7c15ull;
  return (uint32_t)(key >> 32) & (capacity - 1);
}

tekhex_chunk *tekhex_find_chunk(tekhex_format_data *fd, uint64_t block_address) {
  if (fd->last_hit && fd->last_hit->address == block_address) return fd->last_hit;
  if (fd->index_capacity == 0) return nullptr;
  for (uint32_t i = tekhex_slot(block_address, fd->index_capacity);; i = (i + 1) & (fd->index_capacity - 1)) {
    tekhex_chunk *c = fd->index[i];
    if (!c) return nullptr;
    if (c->address == block_address) {
      fd->last_hit = c;
      return c;
    }
  }
}

void tekhex_index_insert(tekhex_chunk **index, uint32_t capacity, tekhex_chunk *chunk) {
  uint32_t i = tekhex_slot(chunk->address, capacity);
  while (index[i]) i = (i + 1) & (capacity - 1);
  index[i] = chunk;
}

// The block holding BLOCK_ADDRESS, made (at the head of the list) when there
// is none; null with VEK_ERR_MEMORY_EXHAUSTED when it cannot be allocated.
tekhex_chunk *tekhex_chunk_for(vek *handle, tekhex_format_data *fd, uint64_t block_address) {
  if (tekhex_chunk *c = tekhex_find_chunk(fd, block_address)) return c;
  if ((uint64_t)(fd->chunk_count + 1) * 2 > fd->index_capacity) {
    uint32_t capacity = fd->index_capacity ? fd->index_capacity * 2 : 64;
    if (capacity == 0) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return nullptr;
    }
    auto **index = static_cast<tekhex_chunk **>(vek_pool_alloc_zeroed(handle, (uint64_t)capacity * sizeof(tekhex_chunk *)));
    if (!index) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return nullptr;
    }
    for (tekhex_chunk *c = fd->chunks; c; c = c->next) tekhex_index_insert(index, capacity, c);
    fd->index = index;
    fd->index_capacity = capacity;
  }
  auto *c = static_cast<tekhex_chunk *>(vek_pool_alloc_zeroed(handle, sizeof(tekhex_chunk)));
  if (!c) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  c->address = block_address;
  c->next = fd->chunks;
  fd->chunks = c;
  ++fd->chunk_count;
  tekhex_index_insert(fd->index, fd->index_capacity, c);
  fd->last_hit = c;
  return c;
}

// Stores COUNT bytes at ADDRESS, leaving zero bytes out (and their spans
// unflagged unless another byte flags them).
bool tekhex_store(vek *handle, tekhex_format_data *fd, uint64_t address, const unsigned char *bytes,
                  uint64_t count) {
  uint64_t i = 0;
  while (i < count) {
    uint64_t a = address + i;
    uint64_t in_block = a % TEKHEX_BLOCK_SIZE;
    uint64_t run = TEKHEX_BLOCK_SIZE - in_block;
    if (run > count - i) run = count - i;
    tekhex_chunk *c = nullptr;
    for (uint64_t k = 0; k < run; ++k) {
      unsigned char b = bytes[i + k];
      if (b == 0) continue;
      if (!c && !(c = tekhex_chunk_for(handle, fd, a - in_block))) return false;
      c->data[in_block + k] = b;
      c->span_used[(in_block + k) / TEKHEX_SPAN_SIZE] = 1;
    }
    i += run;
  }
  return true;
}

void tekhex_load(tekhex_format_data *fd, uint64_t address, unsigned char *dest, uint64_t count) {
  uint64_t i = 0;
  while (i < count) {
    uint64_t a = address + i;
    uint64_t in_block = a % TEKHEX_BLOCK_SIZE;
    uint64_t run = TEKHEX_BLOCK_SIZE - in_block;
    if (run > count - i) run = count - i;
    if (tekhex_chunk *c = tekhex_find_chunk(fd, a - in_block))
      std::memcpy(dest + i, c->data + in_block, run);
    else
      std::memset(dest + i, 0, run);
    i += run;
  }
}

// ---------------------------------------------------------------------------
// Reading records

// Buffered input over the handle's stream.
struct tekhex_input {
  vek *handle;
  unsigned char *buffer;
  uint64_t length;
  uint64_t position;
  bool at_end;
  bool failed;
};
constexpr uint64_t TEKHEX_INPUT_BUFFER = 65536;

bool tekhex_refill(tekhex_input *in) {
  if (in->at_end) return false;
  vek_set_error(VEK_ERR_NONE);
  int64_t n = vek_io_read(in->buffer, TEKHEX_INPUT_BUFFER, in->handle);
  if (n <= 0 || (uint64_t)n < TEKHEX_INPUT_BUFFER) {
    in->at_end = true;
    if (vek_last_error() == VEK_ERR_SYSTEM_CALL) in->failed = true;
  }
  in->length = n > 0 ? (uint64_t)n : 0;
  in->position = 0;
  return in->length > 0;
}

int tekhex_getc(tekhex_input *in) {
  if (in->position == in->length && !tekhex_refill(in)) return -1;
  return in->buffer[in->position++];
}

bool tekhex_read_chars(tekhex_input *in, unsigned char *dest, uint64_t count) {
  while (count) {
    if (in->position == in->length && !tekhex_refill(in)) return false;
    uint64_t part = in->length - in->position;
    if (part > count) part = count;
    std::memcpy(dest, in->buffer + in->position, part);
    in->position += part;
    dest += part;
    count -= part;
  }
  return true;
}

// A hexadecimal digit at the cursor; false when there is none.
bool tekhex_hex_digit(vek_reader *r, unsigned *value) {
  if (vek_reader_at_end(r)) return false;
  unsigned v = util_hex_value[vek_reader_u8(r)];
  if (v == UTIL_HEX_BAD) return false;
  *value = v;
  return true;
}

// A number: a digit count (0 meaning 16) and that many digits.
bool tekhex_number(vek_reader *r, uint64_t *value) {
  unsigned n;
  if (!tekhex_hex_digit(r, &n)) return false;
  if (n == 0) n = 16;
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    unsigned d;
    if (!tekhex_hex_digit(r, &d)) return false;
    v = (v << 4) | d;
  }
  *value = v;
  return true;
}

// A name: a length digit (0 meaning 16) and that many characters, copied
// into the pool.
bool tekhex_name(vek *handle, vek_reader *r, const char **name) {
  unsigned n;
  if (!tekhex_hex_digit(r, &n)) return false;
  if (n == 0) n = 16;
  const unsigned char *text = vek_reader_bytes(r, n);
  if (!text) return false;
  auto *copy = static_cast<char *>(vek_pool_alloc(handle, n + 1));
  if (!copy) return false;
  std::memcpy(copy, text, n);
  copy[n] = 0;
  *name = copy;
  return true;
}

bool tekhex_read_data_record(vek *handle, vek_reader *r) {
  uint64_t address;
  if (!tekhex_number(r, &address)) return false;
  // The bytes of a record are decoded first and stored as one run.
  unsigned char bytes[TEKHEX_MAX_BODY / 2];
  uint64_t count = 0;
  while (vek_reader_left(r) >= 2 && r->data[r->off] != 0) {
    unsigned hi = util_hex_value[r->data[r->off]], lo = util_hex_value[r->data[r->off + 1]];
    if (hi == UTIL_HEX_BAD || lo == UTIL_HEX_BAD) return false;
    r->off += 2;
    bytes[count++] = (unsigned char)(hi << 4 | lo);
  }
  return tekhex_store(handle, tekhex_data(handle), address, bytes, count);
}

// The section a code ('3', '7') or data ('4', '8') symbol goes to: the
// record's section, which takes the kind unless it already has the other
// one; then the next section of the same name, or a new one of that kind.
vek_section_record *tekhex_kind_section(vek *handle, vek_section_record *section, uint32_t kind) {
  const uint32_t other = kind == VEK_SECF_CODE ? VEK_SECF_DATA : VEK_SECF_CODE;
  if (!(section->flags & other)) {
    section->flags |= kind;
    return section;
  }
  if (vek_section_record *next = vek_lookup_next_same_name_section(nullptr, section)) return next;
  return vek_section_make_always_flagged(handle, section->name,
                                         (section->flags & ~(VEK_SECF_CODE | VEK_SECF_DATA)) | kind);
}

vek_symbol_record *tekhex_new_symbol(vek *handle) {
  auto *t = static_cast<tekhex_symbol *>(vek_pool_alloc_zeroed(handle, sizeof(tekhex_symbol)));
  if (!t) return nullptr;
  t->symbol.owner = handle;
  return &t->symbol;
}

bool tekhex_read_symbol_record(vek *handle, vek_reader *r) {
  const char *section_name;
  if (!tekhex_name(handle, r, &section_name)) return false;
  // The record's section is found or made when an item needs it, so that a
  // record of absolute symbols (written under "*ABS*") makes no section.
  vek_section_record *section = nullptr;
  auto record_section = [&]() -> vek_section_record * {
    if (!section) {
      section = vek_lookup_section(handle, section_name);
      if (!section) section = vek_section_make_always(handle, section_name);
    }
    return section;
  };
  tekhex_format_data *fd = tekhex_data(handle);
  while (!vek_reader_at_end(r)) {
    unsigned char item = vek_reader_u8(r);
    if (item == 0) return true;
    if (item == '1') {
      uint64_t low, high;
      if (!tekhex_number(r, &low) || !tekhex_number(r, &high)) return false;
      vek_section_record *s = record_section();
      if (!s) return false;
      // Numbers run to 64 bits; a size that does not fit in 31 bits is
      // refused whole, not by its low 32 bits alone.
      uint64_t size = high < low ? 0 : high - low;
      if (size > (uint64_t)INT32_MAX) return false;
      s->vma = s->lma = low;
      s->size = size;
      s->flags = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS;
      continue;
    }
    if (item != '0' && item != '2' && item != '3' && item != '4' && item != '6' && item != '7' && item != '8')
      return false;
    auto *t = reinterpret_cast<tekhex_symbol *>(tekhex_new_symbol(handle));
    if (!t) return false;
    vek_symbol_record *sym = &t->symbol;
    sym->flags = item < '5' ? VEK_SYM_GLOBAL : VEK_SYM_LOCAL;
    t->next = fd->symbols;
    fd->symbols = t;
    ++handle->symbol_count;
    handle->file_flags |= VEK_FILE_HAS_SYMS;
    uint64_t address;
    if (!tekhex_name(handle, r, &sym->name) || !tekhex_number(r, &address)) return false;
    vek_section_record *target;
    if (item == '2' || item == '6') {
      target = &vek_absolute_section;
    } else {
      if (!record_section()) return false;
      if (item == '3' || item == '7')
        target = tekhex_kind_section(handle, section, VEK_SECF_CODE);
      else if (item == '4' || item == '8')
        target = tekhex_kind_section(handle, section, VEK_SECF_DATA);
      else
        target = section;
      if (!target) return false;
    }
    sym->section = target;
    sym->value = address - target->vma;
  }
  return true;
}

bool tekhex_read_record(vek *handle, unsigned char type, const unsigned char *body, uint64_t length) {
  vek_reader r = vek_reader_make(body, length, true);
  switch (type) {
    case '6':
      return tekhex_read_data_record(handle, &r);
    case '3':
      return tekhex_read_symbol_record(handle, &r);
    default:
      // Termination and unknown records carry nothing the reader keeps.
      return true;
  }
}

bool tekhex_pass_over(vek *handle) {
  if (vek_io_seek(handle, 0, SEEK_SET) != 0) return false;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[TEKHEX_INPUT_BUFFER]);
  if (!buffer) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  tekhex_input in{handle, buffer.get(), 0, 0, false, false};
  unsigned char header[TEKHEX_HEADER_CHARS];
  unsigned char body[TEKHEX_MAX_BODY + 1];
  for (;;) {
    int c = tekhex_getc(&in);
    if (c < 0) return !in.failed;
    if (c != '%') continue;
    if (!tekhex_read_chars(&in, header, sizeof header)) return false;
    unsigned hi = util_hex_value[header[0]], lo = util_hex_value[header[1]];
    if (hi == UTIL_HEX_BAD || lo == UTIL_HEX_BAD) return true;
    unsigned length = hi << 4 | lo;
    if (length < TEKHEX_HEADER_CHARS || length - TEKHEX_HEADER_CHARS > TEKHEX_MAX_BODY) return false;
    uint64_t body_length = length - TEKHEX_HEADER_CHARS;
    if (!tekhex_read_chars(&in, body, body_length)) return false;
    body[body_length] = 0;
    if (!tekhex_read_record(handle, header[2], body, body_length)) return false;
  }
}

bool tekhex_init_format_data(vek *handle) {
  auto *fd = static_cast<tekhex_format_data *>(vek_pool_alloc_zeroed(handle, sizeof(tekhex_format_data)));
  if (!fd) return false;
  handle->format_data = fd;
  return true;
}

}  // namespace

bool tekhex_object_lead(vek *, const unsigned char *head, size_t length) {
  return length >= 4 && head[0] == '%' && util_isxdigit(head[1]) && util_isxdigit(head[2]) && util_isxdigit(head[3]);
}

vek_cleanup_fn tekhex_probe(vek *handle) {
  if (vek_io_seek(handle, 0, SEEK_SET) != 0) return nullptr;
  unsigned char head[4];
  if (vek_io_read(head, sizeof head, handle) != (int64_t)sizeof head) return nullptr;
  if (!tekhex_object_lead(handle, head, sizeof head)) return nullptr;
  if (!tekhex_init_format_data(handle)) return nullptr;
  void *data = handle->format_data;
  if (!tekhex_pass_over(handle)) {
    vek_error_code code = vek_last_error();
    vek_pool_release(handle, data);
    handle->format_data = nullptr;
    if (code == VEK_ERR_NONE || code == VEK_ERR_TRUNCATED) code = VEK_ERR_WRONG_FORMAT;
    vek_set_error(code);
    return nullptr;
  }
  return _vek_no_cleanup;
}

namespace {

// ---------------------------------------------------------------------------
// Section contents

bool tekhex_move_check(vek *handle, vek_section_record *section, uint64_t offset, uint64_t count) {
  if (!tekhex_data(handle)) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  // Callers store and fetch whole sections; another offset is reported and
  // then taken as an offset into the section.
  VEK_ASSERT(offset == 0);
  if (offset > section->size || count > section->size - offset) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

bool tekhex_store_section_bytes(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                                uint64_t count) {
  // Sections that are not memory contents have no place in the map; they
  // are stored as nothing, as the other memory-image formats do.
  if (!vek_section_reaches_file(handle, section)) return true;
  if (!tekhex_move_check(handle, section, offset, count)) return false;
  return tekhex_store(handle, tekhex_data(handle), section->vma + offset, static_cast<const unsigned char *>(data),
                      count);
}

bool tekhex_fetch_section_bytes(vek *handle, vek_section_record *section, void *dest, uint64_t offset,
                                uint64_t count) {
  if (!(section->flags & (VEK_SECF_ALLOC | VEK_SECF_LOAD))) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (!tekhex_move_check(handle, section, offset, count)) return false;
  tekhex_load(tekhex_data(handle), section->vma + offset, static_cast<unsigned char *>(dest), count);
  return true;
}

// ---------------------------------------------------------------------------
// Writing

// Buffered output: whole records are put into the buffer, which goes to the
// file when full and at the end.
struct tekhex_output {
  vek *handle;
  uint64_t length;
  bool failed;
  char buffer[65536];
};

bool tekhex_flush(tekhex_output *out) {
  if (out->failed) return false;
  if (out->length && vek_io_write(out->buffer, out->length, out->handle) != (int64_t)out->length) {
    out->failed = true;
    return false;
  }
  out->length = 0;
  return true;
}

// A record body under construction.
struct tekhex_body {
  char text[TEKHEX_MAX_BODY + 1];
  uint32_t length;
};

void tekhex_put_char(tekhex_body *b, char c) {
  if (b->length < TEKHEX_MAX_BODY) b->text[b->length++] = c;
}

// The fewest hexadecimal digits (at least one) after their count, 16 as 0.
void tekhex_put_number(tekhex_body *b, uint64_t value) {
  unsigned digits = 1;
  while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
  tekhex_put_char(b, tekhex_digits[digits & 15]);
  for (unsigned i = digits; i-- > 0;) tekhex_put_char(b, tekhex_digits[(value >> (4 * i)) & 15]);
}

// A missing or empty name as "1$", a longer one cut to its first 16
// characters.
void tekhex_put_name(tekhex_body *b, const char *name) {
  if (!name || !*name) {
    tekhex_put_char(b, '1');
    tekhex_put_char(b, '$');
    return;
  }
  size_t n = std::strlen(name);
  if (n > 16) n = 16;
  tekhex_put_char(b, tekhex_digits[n & 15]);
  for (size_t i = 0; i < n; ++i) tekhex_put_char(b, name[i]);
}

bool tekhex_out(tekhex_output *out, char type, const tekhex_body *b) {
  const uint32_t need = 1 + TEKHEX_HEADER_CHARS + b->length + 1;
  if (sizeof out->buffer - out->length < need && !tekhex_flush(out)) return false;
  char *p = out->buffer + out->length;
  const uint32_t length = TEKHEX_HEADER_CHARS + b->length;
  p[0] = '%';
  p[1] = tekhex_digits[(length >> 4) & 15];
  p[2] = tekhex_digits[length & 15];
  p[3] = type;
  unsigned sum = tekhex_sum_values.value[(unsigned char)p[1]] + tekhex_sum_values.value[(unsigned char)p[2]] +
                 tekhex_sum_values.value[(unsigned char)type];
  for (uint32_t i = 0; i < b->length; ++i) sum += tekhex_sum_values.value[(unsigned char)b->text[i]];
  p[4] = tekhex_digits[(sum >> 4) & 15];
  p[5] = tekhex_digits[sum & 15];
  std::memcpy(p + 6, b->text, b->length);
  p[6 + b->length] = '\n';
  out->length += need;
  return true;
}

// The item character of a symbol by its class letter; for letters without
// one of their own, by its section (absolute, code, anything else) and
// binding (global, weak or unique take the global item). 0 for a symbol
// the format cannot hold.
char tekhex_item_char(const vek_symbol_record *sym, char class_char) {
  switch (class_char) {
    case 'A':
      return '2';
    case 'a':
      return '6';
    case 'B':
    case 'D':
    case 'O':
      return '4';
    case 'b':
    case 'd':
    case 'o':
      return '8';
    case 'T':
      return '3';
    case 't':
      return '7';
    case 'C':
    case 'U':
    case 'w':
    case 'v':
      return 0;
    default:
      break;
  }
  const bool global = (sym->flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK | VEK_SYM_UNIQUE)) != 0;
  if (vek_is_absolute_section(sym->section)) return global ? '2' : '6';
  if (sym->section->flags & VEK_SECF_CODE) return global ? '3' : '7';
  return global ? '4' : '8';
}

bool tekhex_emit_file(vek *handle) {
  tekhex_format_data *fd = tekhex_data(handle);
  if (!fd) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  std::unique_ptr<tekhex_output> out(new (std::nothrow) tekhex_output);
  if (!out) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  out->handle = handle;
  out->length = 0;
  out->failed = false;
  if (vek_io_seek(handle, 0, SEEK_SET) != 0) return false;

  tekhex_body b;
  for (const tekhex_chunk *c = fd->chunks; c; c = c->next) {
    for (uint32_t span = 0; span < TEKHEX_SPANS; ++span) {
      if (!c->span_used[span]) continue;
      b.length = 0;
      tekhex_put_number(&b, c->address + span * TEKHEX_SPAN_SIZE);
      const unsigned char *bytes = c->data + span * TEKHEX_SPAN_SIZE;
      for (uint64_t i = 0; i < TEKHEX_SPAN_SIZE; ++i) {
        b.text[b.length++] = tekhex_digits[bytes[i] >> 4];
        b.text[b.length++] = tekhex_digits[bytes[i] & 15];
      }
      if (!tekhex_out(out.get(), '6', &b)) return false;
    }
  }

  for (const vek_section_record *s = handle->first_section; s; s = s->next) {
    b.length = 0;
    tekhex_put_name(&b, s->name);
    tekhex_put_char(&b, '1');
    tekhex_put_number(&b, s->vma);
    tekhex_put_number(&b, s->vma + s->size);
    if (!tekhex_out(out.get(), '3', &b)) return false;
  }

  for (vek_symbol_record **p = handle->out_symbols; p && *p; ++p) {
    const vek_symbol_record *sym = *p;
    char class_char = vek_symbol_class_char(sym);
    if (class_char == '?') continue;
    char item = tekhex_item_char(sym, class_char);
    if (!item) {
      vek_set_error(VEK_ERR_WRONG_FORMAT);
      return false;
    }
    b.length = 0;
    tekhex_put_name(&b, sym->section->name);
    tekhex_put_char(&b, item);
    tekhex_put_name(&b, sym->name);
    tekhex_put_number(&b, sym->value + sym->section->vma);
    if (!tekhex_out(out.get(), '3', &b)) return false;
  }

  if (!tekhex_flush(out.get())) return false;
  static const char end_record[] = "%0781010\n";
  return vek_io_write(end_record, 9, handle) == 9;
}

// ---------------------------------------------------------------------------
// Symbols

int64_t tekhex_symbol_storage_bound(vek *handle) {
  return ((int64_t)handle->symbol_count + 1) * (int64_t)sizeof(vek_symbol_record *);
}

int64_t tekhex_fill_symbol_table(vek *handle, vek_symbol_record **symbols) {
  tekhex_format_data *fd = tekhex_data(handle);
  int64_t count = 0;
  for (tekhex_symbol *t = fd ? fd->symbols : nullptr; t; t = t->next) ++count;
  // The list is newest first; the caller gets the symbols in reading order.
  int64_t i = count;
  for (tekhex_symbol *t = fd ? fd->symbols : nullptr; t; t = t->next) symbols[--i] = &t->symbol;
  symbols[count] = nullptr;
  return count;
}

bool tekhex_select_machine(vek *handle, uint32_t arch, uint64_t machine) {
  bool ok = _vek_lookup_and_set_arch(handle, arch, machine);
  return ok || arch == VEK_ARCH_UNKNOWN;
}

int tekhex_header_size_zero(vek *, vek_link_params *) { return 0; }

}  // namespace

constexpr vek_format_vector tekhex_vec = [] {
  vek_format_vector v =
      vek_plain_vector_base("tekhex", VEK_FLAVOUR_TEKHEX, VEK_FILE_EXEC_P | VEK_FILE_HAS_SYMS, 0);
  v.probe[VEK_FORMAT_OBJECT] = tekhex_probe;
  v.init_format[VEK_FORMAT_OBJECT] = tekhex_init_format_data;
  v.emit_file[VEK_FORMAT_OBJECT] = tekhex_emit_file;
  v.fetch_section_bytes = tekhex_fetch_section_bytes;
  v.symbol_storage_bound = tekhex_symbol_storage_bound;
  v.fill_symbol_table = tekhex_fill_symbol_table;
  v.new_symbol = tekhex_new_symbol;
  v.print_one_symbol = vek_plain_print_symbol;
  v.select_machine = tekhex_select_machine;
  v.store_section_bytes = tekhex_store_section_bytes;
  v.header_size = tekhex_header_size_zero;
  return v;
}();

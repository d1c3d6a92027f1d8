// Motorola S-records ("srec") and S-records behind a block of symbol lines
// ("symbolsrec"). Records S1, S2 and S3 carry data for 2-, 3- and 4-byte
// addresses; S9, S8 and S7 end the file with the start address; S0 is a
// header. Symbol lines ("  name $value") between "$$" lines become absolute
// global symbols.
//
// Traps: the scan stops at the first end record, so nothing after it is
// read; the data record type only ever widens as chunks are stored; the
// fetch decodes a section's records again from the file and must not trust
// it to be unchanged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/reader.h"
#include "vek/hexchunk.h"

namespace {

struct srec_symbol {
  srec_symbol *next;
  const char *name;
  uint64_t value;
};

struct srec_format_data {
  ihex_chunk_list chunks;
  uint32_t data_type;
  srec_symbol *symbols_head;
  srec_symbol *symbols_tail;
  uint32_t symbol_count;
  vek_symbol_record *symbol_records;
};

constexpr uint32_t k_srec_section_flags = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS;

void srec_bad_byte(vek *handle, unsigned line, unsigned char c) {
  char text[5];
  _vek_report_error("%pB:%d: unexpected character `%s' in S-record file", handle, (int)line,
                    hexchunk_char_text(c, text));
  vek_set_error(VEK_ERR_BAD_VALUE);
}

bool srec_is_hex(unsigned char c) { return util_hex_value[c] != UTIL_HEX_BAD; }

// Address bytes of a record type; 0 for types without an address.
unsigned srec_address_bytes(unsigned char type) {
  switch (type) {
  case '0':
  case '1':
  case '5':
  case '9':
    return 2;
  case '2':
  case '8':
    return 3;
  case '3':
  case '7':
    return 4;
  default:
    return 0;
  }
}

unsigned srec_min_count(unsigned char type) {
  if (type == '2' || type == '8') return 4;
  if (type == '3' || type == '7') return 5;
  return 3;
}

bool srec_truncated(const hexchunk_stream *in) {
  if (!in->failed) vek_set_error(VEK_ERR_TRUNCATED);
  return false;
}

// A symbol line after its leading space: entries of a name, white space, an
// optional "$" and a hexadecimal value. The cursor stops at the LF.
bool srec_symbol_line(vek *handle, srec_format_data *d, hexchunk_stream *in, unsigned line) {
  auto peek = [in]() { return hexchunk_stream_need(in, 1) ? (int)in->buf[in->pos] : -1; };
  auto skip_blanks = [&]() {
    int c;
    while ((c = peek()) == ' ' || c == '\t') ++in->pos;
    return c;
  };
  std::string name;
  for (;;) {
    int c = skip_blanks();
    if (c < 0) return srec_truncated(in);
    if (c == '\n') return true;
    if (c == '\r') {
      ++in->pos;
      c = peek();
      if (c < 0) return srec_truncated(in);
      if (c == '\n') return true;
      srec_bad_byte(handle, line, (unsigned char)c);
      return false;
    }
    name.clear();
    while ((c = peek()) >= 0 && !util_isspace(c)) {
      name += (char)c;
      ++in->pos;
    }
    if (c < 0) return srec_truncated(in);
    c = skip_blanks();
    if (c == '$') {
      ++in->pos;
      c = peek();
    }
    uint64_t value = 0;
    while (c >= 0 && srec_is_hex((unsigned char)c)) {
      value = value << 4 | util_hex_value[c];
      ++in->pos;
      c = peek();
    }
    if (c < 0) return srec_truncated(in);

    auto *sym = static_cast<srec_symbol *>(vek_pool_alloc(handle, sizeof(srec_symbol)));
    auto *copy = static_cast<char *>(vek_pool_alloc(handle, name.size() + 1));
    if (!sym || !copy) return false;
    std::memcpy(copy, name.c_str(), name.size() + 1);
    sym->next = nullptr;
    sym->name = copy;
    sym->value = value;
    if (d->symbols_tail)
      d->symbols_tail->next = sym;
    else
      d->symbols_head = sym;
    d->symbols_tail = sym;
    ++d->symbol_count;
    ++handle->symbol_count;

    if (c == ' ' || c == '\t') continue;
    if (c == '\n') return true;
    if (c == '\r') continue;
    srec_bad_byte(handle, line, (unsigned char)c);
    return false;
  }
}

bool srec_scan(vek *handle, hexchunk_stream *in) {
  auto *d = static_cast<srec_format_data *>(handle->format_data);
  unsigned line = 1;
  vek_section_record *current = nullptr;
  hexchunk_section_data *current_data = nullptr;

  while (hexchunk_stream_need(in, 1)) {
    uint64_t record_pos = hexchunk_stream_offset(in);
    unsigned char c = in->buf[in->pos++];
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c == '\r') continue;
    if (c == '$') {
      for (;;) {
        if (!hexchunk_stream_need(in, 1)) return srec_truncated(in);
        const void *lf = std::memchr(in->buf + in->pos, '\n', in->len - in->pos);
        if (lf) {
          in->pos = (uint64_t)(static_cast<const unsigned char *>(lf) - in->buf);
          break;
        }
        in->pos = in->len;
      }
      current = nullptr;
      continue;
    }
    if (c == ' ') {
      if (!srec_symbol_line(handle, d, in, line)) return false;
      current = nullptr;
      continue;
    }
    if (c != 'S') {
      srec_bad_byte(handle, line, c);
      return false;
    }
    if (!hexchunk_stream_need(in, 3)) return srec_truncated(in);
    const unsigned char *head = in->buf + in->pos;
    in->pos += 3;
    unsigned char type = head[0];
    for (int i = 1; i < 3; ++i)
      if (!srec_is_hex(head[i])) {
        srec_bad_byte(handle, line, head[i]);
        return false;
      }
    unsigned count = hexchunk_byte(head + 1);
    if (count < srec_min_count(type)) {
      _vek_report_error("%pB:%d: byte count %d too small", handle, (int)line, (int)count);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    if (!hexchunk_stream_need(in, 2 * (uint64_t)count)) return srec_truncated(in);
    const unsigned char *body = in->buf + in->pos;
    in->pos += 2 * (uint64_t)count;

    bool data_record = type == '1' || type == '2' || type == '3';
    bool end_record = type == '7' || type == '8' || type == '9';
    if (!data_record && !end_record) {
      if (type == '0' || type == '5') current = nullptr;
      continue;
    }
    for (unsigned i = 0; i < 2 * count; ++i)
      if (!srec_is_hex(body[i])) {
        srec_bad_byte(handle, line, body[i]);
        return false;
      }
    unsigned sum = count;
    for (unsigned i = 0; i + 1 < count; ++i) sum += hexchunk_byte(body + 2 * i);
    unsigned stored = hexchunk_byte(body + 2 * (count - 1));
    unsigned abytes = srec_address_bytes(type);
    uint64_t address = 0;
    for (unsigned i = 0; i < abytes; ++i) address = address << 8 | hexchunk_byte(body + 2 * i);
    bool checksum_ok = ((~sum) & 0xff) == stored;

    if (data_record) {
      uint64_t length = count - abytes - 1;
      if (current && current->vma + current->size == address) {
        current->size += length;
        current_data->text_end = hexchunk_stream_offset(in);
      } else {
        char name[24];
        int len = std::snprintf(name, sizeof name, ".sec%u", handle->num_sections + 1);
        auto *copy = static_cast<char *>(vek_pool_alloc(handle, (uint64_t)len + 1));
        if (!copy) return false;
        std::memcpy(copy, name, (size_t)len + 1);
        current = vek_section_make_flagged(handle, copy, k_srec_section_flags);
        if (!current) return false;
        vek_section_set_address(current, address);
        current->size = length;
        current->file_offset = record_pos;
        current_data = hexchunk_section_data_new(handle, current);
        if (!current_data) return false;
        current_data->text_end = hexchunk_stream_offset(in);
      }
    } else {
      handle->entry_address = address;
    }
    if (!checksum_ok) {
      _vek_report_error("%pB:%d: bad checksum in S-record file", handle, (int)line);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    if (end_record) return true;
  }
  return !in->failed;
}

bool srec_new_format_data(vek *handle) {
  auto *d = static_cast<srec_format_data *>(vek_pool_alloc_zeroed(handle, sizeof(srec_format_data)));
  if (!d) return false;
  d->data_type = 1;
  handle->format_data = d;
  return true;
}

vek_cleanup_fn srec_probe_rest(vek *handle) {
  if (!srec_new_format_data(handle)) return nullptr;
  void *mark = handle->format_data;
  uint32_t symbols_before = handle->symbol_count;
  hexchunk_stream in;
  bool ok = hexchunk_stream_open(&in, handle, 0, 0);
  if (ok) {
    ok = srec_scan(handle, &in);
    hexchunk_stream_close(&in);
  }
  if (!ok) {
    handle->symbol_count = symbols_before;
    handle->format_data = nullptr;
    vek_pool_release(handle, mark);
    return nullptr;
  }
  if (static_cast<srec_format_data *>(handle->format_data)->symbol_count > 0)
    handle->file_flags |= VEK_FILE_HAS_SYMS;
  return _vek_no_cleanup;
}

// Reads the first N characters for recognition: false with the error set
// when the file is shorter.
bool srec_read_head(vek *handle, unsigned char *head, unsigned n) {
  int64_t got = vek_io_read(head, n, handle);
  if (got == (int64_t)n) return true;
  if (got >= 0 && vek_last_error() == VEK_ERR_NONE) vek_set_error(VEK_ERR_TRUNCATED);
  return false;
}

// Decodes a section's data records into its contents block.
bool srec_read_section(vek *handle, vek_section_record *section, hexchunk_section_data *sd) {
  hexchunk_stream in;
  unsigned char *contents = hexchunk_begin_section_read(handle, section, sd, &in);
  if (!contents) return false;
  uint64_t done = 0;
  bool exact = true;
  while (hexchunk_stream_need(&in, 1)) {
    unsigned char c = in.buf[in.pos++];
    if (c == '\r' || c == '\n') continue;
    if (c != 'S') break;
    if (!hexchunk_stream_need(&in, 3)) break;
    const unsigned char *head = in.buf + in.pos;
    in.pos += 3;
    if (!srec_is_hex(head[1]) || !srec_is_hex(head[2])) {
      VEK_ASSERT(srec_is_hex(head[1]) && srec_is_hex(head[2]));
      continue;
    }
    unsigned char type = head[0];
    unsigned count = hexchunk_byte(head + 1);
    if (!hexchunk_stream_need(&in, 2 * (uint64_t)count)) break;
    const unsigned char *body = in.buf + in.pos;
    in.pos += 2 * (uint64_t)count;
    // Records the scan ignores do not end a section.
    if (type == '4' || type == '6' || !srec_address_bytes(type)) continue;
    if (type != '1' && type != '2' && type != '3') break;
    unsigned abytes = srec_address_bytes(type);
    if (count < abytes + 1) break;
    uint64_t address = 0;
    for (unsigned i = 0; i < abytes; ++i) address = address << 8 | hexchunk_byte(body + 2 * i);
    if (address != section->vma + done) break;
    unsigned length = count - abytes - 1;
    if (length > section->size - done) {
      exact = false;
      break;
    }
    const unsigned char *p = body + 2 * abytes;
    for (unsigned i = 0; i < length; ++i) contents[done++] = (unsigned char)hexchunk_byte(p + 2 * i);
  }
  hexchunk_stream_close(&in);
  if (!exact || done != section->size) {
    vek_pool_release(handle, contents);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  sd->contents = contents;
  return true;
}

bool srec_write_record(hexchunk_out *out, unsigned type, uint64_t address, const unsigned char *data,
                       unsigned length) {
  unsigned abytes = type == 0 || type == 1 || type == 9 ? 2 : type == 2 || type == 8 ? 3 : 4;
  unsigned count = length + abytes + 1;
  hexchunk_out_char(out, 'S');
  hexchunk_out_char(out, (char)('0' + type));
  hexchunk_out_hex(out, count);
  unsigned sum = count;
  for (unsigned i = abytes; i-- > 0;) {
    unsigned b = (unsigned)(address >> (8 * i)) & 0xff;
    hexchunk_out_hex(out, b);
    sum += b;
  }
  for (unsigned i = 0; i < length; ++i) {
    hexchunk_out_hex(out, data[i]);
    sum += data[i];
  }
  hexchunk_out_hex(out, ~sum & 0xff);
  hexchunk_out_bytes(out, "\r\n", 2);
  return !out->failed;
}

void srec_write_symbols(vek *handle, hexchunk_out *out) {
  const char *file = vek_shown_name(handle) ? vek_shown_name(handle) : "";
  hexchunk_out_bytes(out, "$$ ", 3);
  hexchunk_out_bytes(out, file, std::strlen(file));
  hexchunk_out_bytes(out, "\r\n", 2);
  for (uint32_t i = 0; i < handle->symbol_count; ++i) {
    vek_symbol_record *s = handle->out_symbols[i];
    if (!s || !s->section || !s->section->out_section) continue;
    if (s->flags & VEK_SYM_DEBUGGING) continue;
    if (vek_symbol_is_local_label(handle, s)) continue;
    char value[24];
    int n = std::snprintf(value, sizeof value, " $%lx",
                          (unsigned long)(s->value + s->section->out_offset + s->section->out_section->lma));
    hexchunk_out_bytes(out, "  ", 2);
    hexchunk_out_bytes(out, s->name, std::strlen(s->name));
    hexchunk_out_bytes(out, value, (uint64_t)n);
    hexchunk_out_bytes(out, "\r\n", 2);
  }
  hexchunk_out_bytes(out, "$$ \r\n", 5);
}

bool srec_refuse_address(vek *handle, uint64_t address) {
  _vek_report_error("%pB 64-bit address %#lx out of range for S-record file", handle, (unsigned long)address);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

bool srec_write_records(vek *handle, bool symbols) {
  auto *d = static_cast<srec_format_data *>(handle->format_data);
  if (!d) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  // The widest records hold 32-bit addresses: a chunk or a start address
  // past them is refused before anything is written, never wrapped.
  uint32_t octets = vek_octets_per_unit(handle, nullptr);
  if (octets == 0) octets = 1;
  for (const ihex_chunk *c = d->chunks.head; c; c = c->next) {
    uint64_t units = c->size / octets + (c->size % octets != 0);
    if (c->address > 0xffffffffull || units > 0x100000000ull - c->address)
      return srec_refuse_address(handle, c->address);
  }
  if (handle->entry_address > 0xffffffffull) return srec_refuse_address(handle, handle->entry_address);

  auto *out = static_cast<hexchunk_out *>(vek_heap_alloc(sizeof(hexchunk_out)));
  if (!out) return false;
  hexchunk_out_init(out, handle);
  if (symbols && handle->symbol_count > 0 && handle->out_symbols) srec_write_symbols(handle, out);

  const char *file = vek_shown_name(handle) ? vek_shown_name(handle) : "";
  size_t name_len = std::strlen(file);
  if (name_len > 40) name_len = 40;
  srec_write_record(out, 0, 0, reinterpret_cast<const unsigned char *>(file), (unsigned)name_len);

  unsigned type = d->data_type;
  if (vek_srec_record_length == 0) vek_srec_record_length = 1;
  if (vek_srec_record_length > 253 - type) vek_srec_record_length = 253 - type;
  unsigned per_record = vek_srec_record_length;
  for (const ihex_chunk *c = d->chunks.head; c && !out->failed; c = c->next) {
    uint64_t done = 0;
    while (done < c->size && !out->failed) {
      uint64_t now = c->size - done < per_record ? c->size - done : per_record;
      srec_write_record(out, type, c->address + done / octets, c->data + done, (unsigned)now);
      done += now;
    }
  }
  srec_write_record(out, 10 - type, handle->entry_address, nullptr, 0);
  bool ok = hexchunk_out_flush(out);
  std::free(out);
  return ok;
}

}  // namespace

bool srec_object_lead(vek *, const unsigned char *head, size_t length) {
  return length >= 4 && head[0] == 'S' && srec_is_hex(head[1]) && srec_is_hex(head[2]) && srec_is_hex(head[3]);
}

bool symbolsrec_object_lead(vek *, const unsigned char *head, size_t length) {
  return length >= 2 && head[0] == '$' && head[1] == '$';
}

vek_cleanup_fn srec_probe(vek *handle) {
  unsigned char head[4];
  if (!srec_read_head(handle, head, 4)) return nullptr;
  if (!srec_object_lead(handle, head, sizeof head)) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  return srec_probe_rest(handle);
}

vek_cleanup_fn symbolsrec_probe(vek *handle) {
  unsigned char head[2];
  if (!srec_read_head(handle, head, 2)) return nullptr;
  if (!symbolsrec_object_lead(handle, head, sizeof head)) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  return srec_probe_rest(handle);
}

bool srec_init_format_data(vek *handle) { return srec_new_format_data(handle); }

bool srec_emit_file(vek *handle) { return srec_write_records(handle, false); }
bool symbolsrec_emit_file(vek *handle) { return srec_write_records(handle, true); }

bool srec_fetch_section_bytes(vek *handle, vek_section_record *section, void *dest, uint64_t offset,
                              uint64_t count) {
  if (!vek_fits(offset, count, section->size)) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  auto *sd = static_cast<hexchunk_section_data *>(section->format_data);
  if (!sd) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (!sd->contents && !srec_read_section(handle, section, sd)) return false;
  if (count) std::memcpy(dest, sd->contents + offset, count);
  return true;
}

int64_t srec_symbol_storage_bound(vek *handle) {
  auto *d = static_cast<srec_format_data *>(handle->format_data);
  uint64_t n = d ? d->symbol_count : 0;
  return (int64_t)((n + 1) * sizeof(vek_symbol_record *));
}

int64_t srec_fill_symbol_table(vek *handle, vek_symbol_record **symbols) {
  auto *d = static_cast<srec_format_data *>(handle->format_data);
  uint32_t n = d ? d->symbol_count : 0;
  if (n > 0 && !d->symbol_records) {
    auto *records =
        static_cast<vek_symbol_record *>(vek_pool_alloc_zeroed(handle, (uint64_t)n * sizeof(vek_symbol_record)));
    if (!records) return -1;
    uint32_t i = 0;
    for (const srec_symbol *s = d->symbols_head; s && i < n; s = s->next, ++i) {
      records[i].owner = handle;
      records[i].name = s->name;
      records[i].value = s->value;
      records[i].flags = VEK_SYM_GLOBAL;
      records[i].section = &vek_absolute_section;
      records[i].user_data.p = nullptr;
    }
    d->symbol_records = records;
  }
  for (uint32_t i = 0; i < n; ++i) symbols[i] = &d->symbol_records[i];
  symbols[n] = nullptr;
  return n;
}

void srec_print_one_symbol(vek *handle, FILE *stream, vek_symbol_record *symbol, int kind) {
  if (kind == 0) {
    std::fputs(symbol->name, stream);
    return;
  }
  vek_print_symbol_value_flags(handle, stream, symbol);
  std::fprintf(stream, " %-5s %s", symbol->section->name, symbol->name);
}

void srec_symbol_summary(vek *, vek_symbol_record *symbol, vek_symbol_info *info) {
  vek_symbol_summary(symbol, info);
}

bool srec_select_machine(vek *handle, uint32_t arch, uint64_t machine) {
  if (arch == VEK_ARCH_UNKNOWN) {
    handle->arch = &vek_unknown_arch;
    return true;
  }
  return _vek_lookup_and_set_arch(handle, arch, machine);
}

bool srec_store_section_bytes(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                              uint64_t count) {
  auto *d = static_cast<srec_format_data *>(handle->format_data);
  if (!d) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (count == 0 || !vek_section_reaches_file(handle, section)) return true;
  uint32_t octets = vek_octets_per_unit(handle, section);
  if (octets == 0) octets = 1;
  if (vek_srec_force_s3) {
    d->data_type = 3;
  } else {
    uint64_t last = (offset + count) / octets + section->lma - 1;
    if (last >= 0x10000) {
      if (last <= 0xffffff && d->data_type != 3)
        d->data_type = 2;
      else
        d->data_type = 3;
    }
  }
  return hexchunk_store(handle, &d->chunks, data, section->lma + offset / octets, count);
}

int srec_header_size_zero(vek *, vek_link_params *) { return 0; }

namespace {

constexpr vek_format_vector srec_vector(const char *name, uint32_t file_flags, vek_probe_fn probe,
                                        bool (*emit)(vek *)) {
  vek_format_vector v = hexchunk_vector_base(name, VEK_FLAVOUR_SREC, file_flags, 0x173);
  v.probe[VEK_FORMAT_OBJECT] = probe;
  v.init_format[VEK_FORMAT_OBJECT] = srec_init_format_data;
  v.emit_file[VEK_FORMAT_OBJECT] = emit;
  v.fetch_section_bytes = srec_fetch_section_bytes;
  v.symbol_storage_bound = srec_symbol_storage_bound;
  v.fill_symbol_table = srec_fill_symbol_table;
  v.new_symbol = _vek_default_new_symbol;
  v.print_one_symbol = srec_print_one_symbol;
  v.symbol_summary = srec_symbol_summary;
  v.is_local_label_text = _vek_plain_local_label_name;
  v.load_compact_symbols = _vek_default_load_compact_symbols;
  v.compact_to_symbol = _vek_default_compact_to_symbol;
  v.select_machine = srec_select_machine;
  v.store_section_bytes = srec_store_section_bytes;
  v.header_size = srec_header_size_zero;
  return v;
}

}  // namespace

constexpr vek_format_vector srec_vec = srec_vector("srec", VEK_FILE_EXEC_P, srec_probe, srec_emit_file);
constexpr vek_format_vector symbolsrec_vec =
    srec_vector("symbolsrec", VEK_FILE_EXEC_P | VEK_FILE_HAS_SYMS, symbolsrec_probe, symbolsrec_emit_file);

// Intel hex: lines of ":" records that carry data for 16-bit offsets from a
// segment base (type 02) or a linear base (type 04), and the start address
// (types 03 and 05). On input every run of contiguous data records becomes a
// section ".secN"; on output each chunk of loadable contents becomes data
// records of at most 16 bytes with the base records they need.
//
// Traps: a record never crosses the 64 KiB window of its base; addresses
// above 32 bits are written as their low 32 bits only when they are
// sign-extended 32-bit addresses; the scan only measures sections, and the
// fetch decodes their records again, so it must not trust the file to be
// unchanged.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/reader.h"
#include "vek/hexchunk.h"

namespace {

// Reading happens in two passes: ihex_probe checks the first nine bytes and has ihex_scan validate
// the records, create the sections and set the entry address, while bytes are decoded on the first
// ihex_fetch_section_bytes, through ihex_read_section, and then kept. Writing also has two stages:
// ihex_store_section_bytes collects copies of the data in the handle's ihex_format_data, and
// ihex_emit_file turns the ordered list into records, so the stores must come first. The probe or
// ihex_init_format_data must have attached that format data before either stage.
struct ihex_format_data {
  ihex_chunk_list chunks;
};

constexpr uint32_t k_ihex_section_flags = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS;

void ihex_bad_byte(vek *handle, unsigned line, unsigned char c) {
  char text[5];
  _vek_report_error("%pB:%d: unexpected character `%s' in Intel Hex file", handle, (int)line,
                    hexchunk_char_text(c, text));
  vek_set_error(VEK_ERR_BAD_VALUE);
}

// Index of the first non-hexadecimal character of [p, p + n), or n.
uint64_t ihex_first_non_hex(const unsigned char *p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (util_hex_value[p[i]] == UTIL_HEX_BAD) return i;
  return n;
}

// The scan of the file's records: sections, start address. False with the
// error set (and a message for a bad record).
bool ihex_scan(vek *handle, hexchunk_stream *in) {
  unsigned line = 1;
  // The two bases are added together, and a record that sets one leaves the other as it was.
  uint64_t linear_base = 0, segment_base = 0, start = 0;
  vek_section_record *current = nullptr;
  hexchunk_section_data *current_data = nullptr;
  // The count field is one byte, so 255 data bytes is the most a record can hold.
  unsigned char data[255];

  while (hexchunk_stream_need(in, 1)) {
    // Taken before the colon is consumed, because it becomes the section's file_offset and the
    // second pass must start on the colon.
    uint64_t record_pos = hexchunk_stream_offset(in);
    unsigned char c = in->buf[in->pos++];
    if (c == '\r') continue;
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c != ':') {
      ihex_bad_byte(handle, line, c);
      return false;
    }
    // Eight digits hold the count, the 16-bit offset and the type. An i/o error keeps its own
    // error code; only a plain end of data is reported as truncation.
    if (!hexchunk_stream_need(in, 8)) {
      if (!in->failed) vek_set_error(VEK_ERR_TRUNCATED);
      return false;
    }
    const unsigned char *head = in->buf + in->pos;
    in->pos += 8;
    // The digits must be checked before hexchunk_byte, which looks them up without a test. The
    // three fields are also extracted before the next hexchunk_stream_need, which may move the
    // buffer under head.
    if (uint64_t bad = ihex_first_non_hex(head, 8); bad < 8) {
      ihex_bad_byte(handle, line, head[bad]);
      return false;
    }
    unsigned count = hexchunk_byte(head);
    unsigned field = hexchunk_byte(head + 2) << 8 | hexchunk_byte(head + 4);
    unsigned type = hexchunk_byte(head + 6);
    // The data bytes and the checksum take two digits each, so a count of 16 needs 34 characters.
    if (!hexchunk_stream_need(in, 2 * (uint64_t)count + 2)) {
      if (!in->failed) vek_set_error(VEK_ERR_TRUNCATED);
      return false;
    }
    const unsigned char *body = in->buf + in->pos;
    in->pos += 2 * (uint64_t)count + 2;
    if (uint64_t bad = ihex_first_non_hex(body, 2 * (uint64_t)count + 2); bad < 2 * (uint64_t)count + 2) {
      ihex_bad_byte(handle, line, body[bad]);
      return false;
    }
    // All bytes of a record, checksum included, add up to 0 modulo 256. For ":020000040800F2" the
    // sum is 2 + 0 + 0 + 4 + 8 + 0 = 0x0E, and 0x100 - 0x0E = 0xF2. The outer mask turns 0x100
    // into 0 when the low byte of the sum is already 0.
    unsigned sum = count + (field >> 8) + (field & 0xff) + type;
    for (unsigned i = 0; i < count; ++i) {
      data[i] = (unsigned char)hexchunk_byte(body + 2 * i);
      sum += data[i];
    }
    unsigned found = hexchunk_byte(body + 2 * count);
    unsigned expected = (0x100 - (sum & 0xff)) & 0xff;
    if (expected != found) {
      _vek_report_error("%pB:%u: bad checksum in Intel Hex file (expected %u, found %u)", handle, line, expected,
                        found);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }

    switch (type) {
    case 0: {
      uint64_t address = linear_base + segment_base + field;
      // After 16 bytes at 0x0, a record at 0x10 extends the section, while one at 0x30 starts a
      // new one. An empty data record never starts a section.
      if (current && current->vma + current->size == address) {
        current->size += count;
        current_data->text_end = hexchunk_stream_offset(in);
      } else if (count > 0) {
        char name[24];
        // Numbering starts at ".sec1" on a handle without sections, and ten digits still fit in
        // the array.
        int len = std::snprintf(name, sizeof name, ".sec%u", handle->num_sections + 1);
        auto *copy = static_cast<char *>(vek_pool_alloc(handle, (uint64_t)len + 1));
        if (!copy) return false;
        std::memcpy(copy, name, (size_t)len + 1);
        current = vek_section_make_flagged(handle, copy, k_ihex_section_flags);
        if (!current) return false;
        vek_section_set_address(current, address);
        current->size = count;
        current->file_offset = record_pos;
        current_data = hexchunk_section_data_new(handle, current);
        if (!current_data) return false;
        current_data->text_end = hexchunk_stream_offset(in);
      }
      break;
    }
    case 1:
      // The end record's offset serves as the start address only if no earlier record gave a
      // nonzero one. The scan returns here, so text after the end record is not looked at.
      if (start == 0) start = field;
      handle->entry_address = start;
      return true;
    case 2:
      if (count != 2) {
        _vek_report_error("%pB:%u: bad extended address record length in Intel Hex file", handle, line);
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      // The value counts 16-byte paragraphs: 0x1000 gives a base of 0x10000.
      segment_base = (uint64_t)(data[0] << 8 | data[1]) << 4;
      // Every base or start record ends the current section, even if the next data address would
      // be contiguous, because ihex_read_section accepts nothing but data records within a
      // section's text.
      current = nullptr;
      break;
    case 3:
      if (count != 4) {
        _vek_report_error("%pB:%u: bad extended start address length in Intel Hex file", handle, line);
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      // A segment and an offset: 0x1000 and 0x0020 give 0x10020.
      start += (uint64_t)(data[0] << 8 | data[1]) * 16 + (uint64_t)(data[2] << 8 | data[3]);
      current = nullptr;
      break;
    case 4:
      if (count != 2) {
        _vek_report_error("%pB:%u: bad extended linear address record length in Intel Hex file", handle, line);
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      // These are the upper 16 address bits: 0x0800 gives a base of 0x08000000.
      linear_base = (uint64_t)(data[0] << 8 | data[1]) << 16;
      current = nullptr;
      break;
    case 5:
      if (count != 2 && count != 4) {
        _vek_report_error("%pB:%u: bad extended linear start address length in Intel Hex file", handle, line);
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      // The two-byte form carries only an upper half, which is added to the start gathered so far;
      // the four-byte form replaces it.
      if (count == 2)
        start += (uint64_t)(data[0] << 8 | data[1]) << 16;
      else
        start = (uint64_t)data[0] << 24 | (uint64_t)data[1] << 16 | (uint64_t)data[2] << 8 | data[3];
      current = nullptr;
      break;
    default:
      _vek_report_error("%pB:%u: unrecognized ihex type %u in Intel Hex file", handle, line, type);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
  }
  // Running out of text without an end record is accepted, but an i/o error is not.
  if (in->failed) return false;
  handle->entry_address = start;
  return true;
}

bool ihex_new_format_data(vek *handle) {
  auto *d = static_cast<ihex_format_data *>(vek_pool_alloc_zeroed(handle, sizeof(ihex_format_data)));
  if (!d) return false;
  handle->format_data = d;
  return true;
}

// Decodes a section's records from the file into its contents block. The
// file may have changed since the scan: a record never writes past the
// section's size, and a size that does not come out exact fails.
bool ihex_read_section(vek *handle, vek_section_record *section, hexchunk_section_data *sd) {
  hexchunk_stream in;
  unsigned char *contents = hexchunk_begin_section_read(handle, section, sd, &in);
  if (!contents) return false;
  uint64_t done = 0;
  bool exact = true;
  // Stops once the section is full. Text that ends early leaves done short of the size, which the
  // check after the loop turns into a failure.
  while (done < section->size && hexchunk_stream_need(&in, 1)) {
    unsigned char c = in.buf[in.pos++];
    if (c == '\r' || c == '\n') continue;
    if (c != ':') {
      VEK_ASSERT(c == ':');
      continue;
    }
    if (!hexchunk_stream_need(&in, 8)) break;
    const unsigned char *head = in.buf + in.pos;
    in.pos += 8;
    unsigned count = hexchunk_byte(head) & 0xff;
    unsigned type = hexchunk_byte(head + 6);
    // The scan closes a section at any other record type, so one found here means the text no
    // longer matches the scan.
    if (type != 0) {
      hexchunk_stream_close(&in);
      vek_pool_release(handle, contents);
      _vek_report_error("%pB: internal error in ihex_read_section", handle);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    if (!hexchunk_stream_need(&in, 2 * (uint64_t)count)) break;
    const unsigned char *body = in.buf + in.pos;
    in.pos += 2 * (uint64_t)count;
    // The loop condition keeps done below the size, so the subtraction cannot wrap. With a size of
    // 20 and 16 bytes done, a count of 8 exceeds the 4 left and is refused before anything is
    // written.
    if (count > section->size - done) {
      exact = false;
      break;
    }
    for (unsigned i = 0; i < count; ++i) contents[done++] = (unsigned char)hexchunk_byte(body + 2 * i);
    // The checksum digits are stepped over without a test, since the scan has verified them. If
    // they are missing, the byte count alone decides the result.
    if (hexchunk_stream_need(&in, 2)) in.pos += 2;
  }
  hexchunk_stream_close(&in);
  if (!exact || done != section->size) {
    vek_pool_release(handle, contents);
    _vek_report_error("%pB: bad section length in ihex_read_section", handle);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  // Set only after a complete decode, so a failed attempt leaves it null and the next fetch tries
  // again.
  sd->contents = contents;
  return true;
}

// The address must be below 0x10000, as the record has room for 16 bits and the sum takes address
// >> 8 as a single byte. DATA may be null when the count is 0. True means no write has failed so
// far; the text may still be waiting in the buffer.
bool ihex_write_record(hexchunk_out *out, unsigned count, unsigned address, unsigned type,
                       const unsigned char *data) {
  hexchunk_out_char(out, ':');
  hexchunk_out_hex(out, count);
  hexchunk_out_hex(out, address >> 8);
  hexchunk_out_hex(out, address);
  hexchunk_out_hex(out, type);
  unsigned sum = count + (address >> 8) + (address & 0xff) + type;
  for (unsigned i = 0; i < count; ++i) {
    hexchunk_out_hex(out, data[i]);
    sum += data[i];
  }
  hexchunk_out_hex(out, (0x100 - (sum & 0xff)) & 0xff);
  hexchunk_out_bytes(out, "\r\n", 2);
  return !out->failed;
}

// Whether SIZE bytes at ADDRESS can be written: the records hold 32-bit
// addresses, and a 64-bit address is written by its low 32 bits only when
// it is a sign-extended 32-bit one; either way the bytes must end by the
// top of the 32-bit space, past which the addresses would wrap to 0.
bool ihex_address_fits(uint64_t address, uint64_t size) {
  // 0x100000000 is refused, while 0xffffffff80000000 passes with a low part of 0x80000000. At a
  // low part of 0xfffffff0, 0x10 bytes fit exactly and 0x11 do not.
  if (address >= 0x100000000ull && address <= 0xffffffff7fffffffull) return false;
  uint64_t low = address & 0xffffffff;
  return size <= 0x100000000ull - low;
}

bool ihex_refuse_address(vek *handle, uint64_t address) {
  _vek_report_error("%pB 64-bit address %#lx out of range for Intel Hex file", handle, (unsigned long)address);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

}  // namespace

bool ihex_object_lead(vek *, const unsigned char *head, size_t length) {
  // The order of the tests matters: the length guards the reads, and the digit check guards the
  // lookup of the type, which must be 0 to 5.
  return length >= 9 && head[0] == ':' && ihex_first_non_hex(head + 1, 8) >= 8 && hexchunk_byte(head + 7) <= 5;
}

vek_cleanup_fn ihex_probe(vek *handle) {
  unsigned char head[9];
  int64_t n = vek_io_read(head, sizeof head, handle);
  if (n != (int64_t)sizeof head) {
    // A file shorter than nine bytes is simply not of this format, whereas other read errors keep
    // their own code.
    if (n >= 0 || vek_last_error() == VEK_ERR_TRUNCATED) vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  if (!ihex_object_lead(handle, head, sizeof head)) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  if (!ihex_new_format_data(handle)) return nullptr;
  // The first pool block the probe takes, and the one handed to vek_pool_release when the scan
  // fails. The handle's pointer is cleared before that, so it does not dangle.
  void *mark = handle->format_data;
  hexchunk_stream in;
  // The stream starts again at position 0, because the read above has moved past the first
  // record's header.
  bool ok = hexchunk_stream_open(&in, handle, 0, 0);
  if (ok) {
    ok = ihex_scan(handle, &in);
    hexchunk_stream_close(&in);
  }
  if (!ok) {
    handle->format_data = nullptr;
    vek_pool_release(handle, mark);
    return nullptr;
  }
  return _vek_no_cleanup;
}

bool ihex_init_format_data(vek *handle) { return ihex_new_format_data(handle); }

bool ihex_fetch_section_bytes(vek *handle, vek_section_record *section, void *dest, uint64_t offset,
                              uint64_t count) {
  if (!vek_fits(offset, count, section->size)) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  auto *sd = static_cast<hexchunk_section_data *>(section->format_data);
  // The scan attaches this record to the sections it creates; a section without one has no text to
  // decode.
  if (!sd) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  // The first fetch decodes the whole section, whatever range is asked for, and later ones copy
  // from the kept block.
  if (!sd->contents && !ihex_read_section(handle, section, sd)) return false;
  if (count) std::memcpy(dest, sd->contents + offset, count);
  return true;
}

bool ihex_store_section_bytes(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                              uint64_t count) {
  auto *d = static_cast<ihex_format_data *>(handle->format_data);
  if (!d) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  // Nothing to write counts as success, so callers need not filter out such sections first.
  if (count == 0 || !vek_section_reaches_file(handle, section)) return true;
  // Records carry load addresses, hence lma rather than vma. Each call makes its own chunk, so a
  // section stored in pieces becomes several.
  return hexchunk_store(handle, &d->chunks, data, section->lma + offset, count);
}

bool ihex_emit_file(vek *handle) {
  auto *d = static_cast<ihex_format_data *>(handle->format_data);
  if (!d) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  // Everything is checked before the first record: a refused file gets no
  // partial output.
  for (const ihex_chunk *c = d->chunks.head; c; c = c->next) {
    if (!ihex_address_fits(c->address, c->size)) return ihex_refuse_address(handle, c->address);
  }
  // The entry address covers no bytes, so with size 0 only its own range is tested.
  if (!ihex_address_fits(handle->entry_address, 0)) return ihex_refuse_address(handle, handle->entry_address);

  // The struct holds a 64 KiB buffer, so it goes on the heap. From here on errors travel through
  // ok instead of an early return, so that the free at the end is always reached.
  auto *out = static_cast<hexchunk_out *>(vek_heap_alloc(sizeof(hexchunk_out)));
  if (!out) return false;
  hexchunk_out_init(out, handle);
  // A reader starts with both bases at 0 as well, so data in the first 64 KiB needs no base
  // record.
  uint64_t segment_base = 0, linear_base = 0;
  bool ok = true;
  for (const ihex_chunk *c = d->chunks.head; c && ok; c = c->next) {
    uint64_t where = c->address & 0xffffffff;
    const unsigned char *p = c->data;
    uint64_t left = c->size;
    while (left > 0 && ok) {
      uint64_t now = left < 16 ? left : 16;
      uint64_t base = linear_base + segment_base;
      // The list is ordered by full 64-bit address, but where is the low half, so it can go
      // backwards: 0xffffffff80000000 follows 0x90000000 in the list yet is written as 0x80000000.
      // Testing where < base first also keeps the subtraction from wrapping.
      if (where < base || where - base >= 0x10000) {
        // Below 1 MiB a segment base is enough. For 0x12345 the base is 0x10000, written as the
        // bytes 10 00, and the data record's offset is 0x2345.
        if (linear_base == 0 && where <= 0xfffff) {
          segment_base = where & 0xf0000;
          unsigned char seg[2] = {(unsigned char)(segment_base >> 12), 0};
          ok = ihex_write_record(out, 2, 0, 2, seg);
        } else {
          // A reader adds both bases, so an old segment base must be set to 0 before a linear one
          // takes over.
          if (segment_base != 0) {
            unsigned char zero[2] = {0, 0};
            ok = ihex_write_record(out, 2, 0, 2, zero);
            segment_base = 0;
          }
          // For 0x08001234 the base is 0x08000000, written as the bytes 08 00, and the offset is
          // 0x1234.
          linear_base = where & 0xffff0000;
          unsigned char lin[2] = {(unsigned char)(linear_base >> 24), (unsigned char)(linear_base >> 16)};
          ok = ok && ihex_write_record(out, 2, 0, 4, lin);
        }
        base = linear_base + segment_base;
      }
      uint64_t offset = where - base;
      // Cuts the record at the end of the window: 16 bytes at offset 0xfff8 become 8, and the next
      // pass emits a new base for the rest.
      if (offset + now > 0x10000) now = 0x10000 - offset;
      ok = ok && ihex_write_record(out, (unsigned)now, (unsigned)offset, 0, p);
      where += now;
      p += now;
      left -= now;
    }
  }
  // An entry address of 0 gets no start record, and scanning the output yields 0 again.
  if (ok && handle->entry_address != 0) {
    uint64_t start = handle->entry_address;
    if (start <= 0xfffff) {
      // For 0x12345, cs is 0x1000 and ip is 0x2345; the scan computes 0x1000 * 16 + 0x2345 and
      // gets the same address back.
      unsigned cs = (unsigned)((start & 0xf0000) >> 4), ip = (unsigned)(start & 0xffff);
      unsigned char rec[4] = {(unsigned char)(cs >> 8), (unsigned char)cs, (unsigned char)(ip >> 8),
                              (unsigned char)ip};
      ok = ihex_write_record(out, 4, 0, 3, rec);
    } else {
      // The casts keep the low 32 bits, which is all that a sign-extended entry address needs.
      unsigned char rec[4] = {(unsigned char)(start >> 24), (unsigned char)(start >> 16),
                              (unsigned char)(start >> 8), (unsigned char)start};
      ok = ihex_write_record(out, 4, 0, 5, rec);
    }
  }
  // With no data and offset 0 this is always ":00000001FF".
  if (ok) ok = ihex_write_record(out, 0, 0, 1, nullptr);
  // Records may have reached only the buffer so far, so success is not known until this flush.
  if (!hexchunk_out_flush(out)) ok = false;
  std::free(out);
  return ok;
}

bool ihex_select_machine(vek *handle, uint32_t arch, uint64_t machine) {
  // The unknown architecture is accepted even when the lookup fails; any other failed lookup is
  // passed on.
  if (!_vek_lookup_and_set_arch(handle, arch, machine)) return arch == VEK_ARCH_UNKNOWN;
  return true;
}

// Built at compile time from the shared base, replacing six slots. Only the object format gets a
// probe, an init and an emit function; the other formats keep the base's refusals.
constexpr vek_format_vector ihex_vec = [] {
  vek_format_vector v = hexchunk_vector_base("ihex", VEK_FLAVOUR_IHEX, 0, 0x103);
  v.probe[VEK_FORMAT_OBJECT] = ihex_probe;
  v.init_format[VEK_FORMAT_OBJECT] = ihex_init_format_data;
  v.emit_file[VEK_FORMAT_OBJECT] = ihex_emit_file;
  v.fetch_section_bytes = ihex_fetch_section_bytes;
  v.select_machine = ihex_select_machine;
  v.store_section_bytes = ihex_store_section_bytes;
  return v;
}();

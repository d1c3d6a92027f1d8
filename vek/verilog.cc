// Verilog memory hex: "@" address lines in units of the word width, then
// lines of up to 16 bytes as hexadecimal words, the form hardware
// simulators read into memories. Written only: the format carries no marks
// that would let a reader tell it from any other text.
//
// Traps: the address line counts words, so a chunk that does not start on a
// word boundary cannot be written; a little-endian word is written from its
// last byte to its first, and a short last word likewise.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vek/hexchunk.h"

namespace {

struct verilog_format_data {
  ihex_chunk_list chunks;
};

bool verilog_little_endian(const vek *handle) {
  if (vek_verilog_byte_order == VEK_ENDIAN_LITTLE) return true;
  if (vek_verilog_byte_order == VEK_ENDIAN_BIG) return false;
  return handle->target && handle->target->data_order == VEK_ENDIAN_LITTLE;
}

void verilog_write_address(hexchunk_out *out, uint64_t word_address) {
  hexchunk_out_char(out, '@');
  int digits = word_address <= 0xffffffffull ? 8 : 16;
  for (int i = digits / 2; i-- > 0;) hexchunk_out_hex(out, (unsigned)(word_address >> (8 * i)));
  hexchunk_out_bytes(out, "\r\n", 2);
}

void verilog_write_line(hexchunk_out *out, const unsigned char *p, unsigned n, unsigned width, bool little) {
  if (width == 1) {
    for (unsigned i = 0; i < n; ++i) {
      if (i) hexchunk_out_char(out, ' ');
      hexchunk_out_hex(out, p[i]);
    }
  } else if (little) {
    for (unsigned group = 0; group < n; group += width) {
      if (group) hexchunk_out_char(out, ' ');
      unsigned end = group + width < n ? group + width : n;
      for (unsigned i = end; i-- > group;) hexchunk_out_hex(out, p[i]);
    }
  } else {
    for (unsigned i = 0; i < n; ++i) {
      hexchunk_out_hex(out, p[i]);
      if ((i + 1) % width == 0) hexchunk_out_char(out, ' ');
    }
  }
  hexchunk_out_bytes(out, "\r\n", 2);
}

}  // namespace

bool verilog_init_format_data(vek *handle) {
  auto *d = static_cast<verilog_format_data *>(vek_pool_alloc_zeroed(handle, sizeof(verilog_format_data)));
  if (!d) return false;
  handle->format_data = d;
  return true;
}

bool verilog_store_section_bytes(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                                 uint64_t count) {
  auto *d = static_cast<verilog_format_data *>(handle->format_data);
  if (!d) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (count == 0 || !vek_section_reaches_file(handle, section)) return true;
  return hexchunk_store(handle, &d->chunks, data, section->lma + offset, count);
}

bool verilog_emit_file(vek *handle) {
  auto *d = static_cast<verilog_format_data *>(handle->format_data);
  if (!d) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  unsigned width = vek_verilog_data_width;
  if (width == 0) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  bool little = verilog_little_endian(handle);
  auto *out = static_cast<hexchunk_out *>(vek_heap_alloc(sizeof(hexchunk_out)));
  if (!out) return false;
  hexchunk_out_init(out, handle);
  bool ok = true;
  for (const ihex_chunk *c = d->chunks.head; c && ok; c = c->next) {
    if (c->address % width != 0) {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      ok = false;
      break;
    }
    verilog_write_address(out, c->address / width);
    for (uint64_t done = 0; done < c->size && !out->failed; done += 16) {
      unsigned n = c->size - done < 16 ? (unsigned)(c->size - done) : 16;
      verilog_write_line(out, c->data + done, n, width, little);
    }
    if (out->failed) ok = false;
  }
  if (!hexchunk_out_flush(out)) ok = false;
  std::free(out);
  return ok;
}

constexpr vek_format_vector verilog_vec = [] {
  vek_format_vector v = hexchunk_vector_base("verilog", VEK_FLAVOUR_VERILOG, VEK_FILE_EXEC_P, 0x173);
  v.init_format[VEK_FORMAT_OBJECT] = verilog_init_format_data;
  v.emit_file[VEK_FORMAT_OBJECT] = verilog_emit_file;
  v.select_machine = srec_select_machine;
  v.store_section_bytes = verilog_store_section_bytes;
  // Nothing links into a memory image.
  v.relocated_section_bytes = _vek_nolink_relocated_bytes_refuse;
  v.shrink_section = _vek_nolink_shrink_refuse;
  v.new_link_table = _vek_nolink_table_refuse;
  v.link_load_symbols = _vek_link_unsupported;
  v.link_symbols_only_input = _vek_nolink_symbols_only_nothing;
  v.link_copy_symbol_kind = _vek_nolink_copy_kind_nothing;
  v.link_complete = _vek_link_unsupported;
  v.link_split = _vek_nolink_split_refuse;
  v.link_collect_garbage = _vek_link_unsupported;
  v.link_section_flag_filter = _vek_nolink_section_flags_refuse;
  v.link_merge_like_sections = _vek_link_unsupported;
  v.is_group_member = _vek_nolink_group_member_refuse;
  v.group_signature = _vek_nolink_group_signature_refuse;
  v.drop_group = _vek_nolink_drop_group_refuse;
  v.link_once_only_check = _vek_nolink_once_only_refuse;
  v.link_place_common = _vek_nolink_common_refuse;
  v.link_bound_symbol = _vek_nolink_bound_symbol_refuse;
  return v;
}();

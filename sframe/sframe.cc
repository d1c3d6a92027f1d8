// SFrame decoder: reading a section of either byte order into host-order
// copies of its header, FDEs and FRE bytes, and the queries over them.
//
// Traps: the header's counts and offsets come from the file, so every FDE
// record and every FRE is checked to lie in the buffer before a byte of it is
// read or swapped, and size sums are made in 64 bits. FRE decoding is always
// bounded by the FRE sub-section. A foreign-order section is swapped in a
// private copy whose walk must account for every byte of the buffer.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sframe/sframe-priv.h"
#include "sframe/sframe.h"
#include "util/reader.h"

namespace {

// -1 means the environment has not been looked at yet; sframe_debug_init turns it into 0 or 1.
// Printing needs a value above 0, so messages before the first decode are dropped.
int g_debug = -1;

// Magic as read in the wrong byte order.
constexpr uint16_t SFRAME_MAGIC_SWAPPED = 0xe2de;

// Takes the fields in their stored order and in whatever byte order the reader was made with.
// Failure is looked at once, after the last field, so on false the contents of h must not be used.
bool read_header(vek_reader *r, sframe_file_header *h) {
  h->sfh_magic = vek_reader_u16(r);
  h->sfh_version = vek_reader_u8(r);
  h->sfh_flags = vek_reader_u8(r);
  h->sfh_abi_arch = vek_reader_u8(r);
  h->sfh_cfa_fixed_fp_offset = static_cast<int8_t>(vek_reader_u8(r));
  h->sfh_cfa_fixed_ra_offset = static_cast<int8_t>(vek_reader_u8(r));
  h->sfh_auxhdr_len = vek_reader_u8(r);
  h->sfh_num_fdes = vek_reader_u32(r);
  h->sfh_num_fres = vek_reader_u32(r);
  h->sfh_fre_len = vek_reader_u32(r);
  h->sfh_fdeoff = vek_reader_u32(r);
  h->sfh_freoff = vek_reader_u32(r);
  return !r->failed;
}

// 0, SFRAME_E_VERSION for a version this library does not know, or
// SFRAME_E_BUFFER for any other bad field.
int check_header(const sframe_file_header *h) {
  if (h->sfh_magic != SFRAME_MAGIC) return SFRAME_E_BUFFER;
  // Tested before the flags and offsets, so an unknown version is reported as SFRAME_E_VERSION
  // even when its other fields would be refused too.
  if (h->sfh_version != SFRAME_VERSION_1 && h->sfh_version != SFRAME_VERSION_2) return SFRAME_E_VERSION;
  if (h->sfh_flags & ~SFRAME_F_ALL) return SFRAME_E_BUFFER;
  // Only the order of the two sub-sections is settled here. Whether they lie in the buffer is for
  // the callers, which know its size.
  if (h->sfh_freoff < h->sfh_fdeoff) return SFRAME_E_BUFFER;
  return 0;
}

// sfh_fdeoff and sfh_freoff count from this position, after the auxiliary header. The 64-bit
// result lets callers add a 32-bit offset from the file without wrapping.
uint64_t header_end(const sframe_file_header *h) { return SFRAME_HEADER_SIZE + uint64_t{h->sfh_auxhdr_len}; }

// Shared failure exit of sframe_decode. It owns both pointers, either of which may be null, and a
// half-filled state is fine because calloc left its unset tables null.
sframe_decoder_state *decode_fail(int *error, int code, unsigned char *swapped, sframe_decoder_state *state) {
  std::free(swapped);
  if (state) sframe_decoder_destroy(&state);
  sframe_set_error(error, code);
  return nullptr;
}

void swap_in_place(unsigned char *p, unsigned bytes) { std::reverse(p, p + bytes); }

uint32_t load_host_u32(const unsigned char *p) {
  vek_reader r = vek_reader_make(p, 4, SFRAME_HOST_BIG);
  return vek_reader_u32(&r);
}

// The FDE at INDEX, or null.
const sframe_fde_record *fde_of(const sframe_decoder_state *state, uint32_t index) {
  // sfd_funcdesc stays null for a section with no FDEs, so that case ends here as well as an index
  // past the count.
  if (!state || !state->sfd_funcdesc || index >= state->sfd_header.sfh_num_fdes) return nullptr;
  return &state->sfd_funcdesc[index];
}

// The FRE at byte POS of the FRE sub-section.
int decode_at(const sframe_decoder_state *state, uint64_t pos, unsigned fre_type, sframe_fre_record *fre,
              size_t *size) {
  // The comparison is made in 64 bits before pos is added to the pointer. Passing only the
  // remaining length keeps an FRE from running past the sub-section, and with no FRE bytes every
  // position is refused.
  if (pos >= state->sfd_fre_nbytes) return -1;
  return sframe_decode_fre(state->sfd_fres + pos, state->sfd_fre_nbytes - pos, fre, fre_type, size);
}

}  // namespace

void sframe_debug_init() {
  // The environment is asked only while the value is negative, so changing SFRAME_DEBUG after the
  // first decode has no effect.
  if (g_debug < 0) g_debug = std::getenv("SFRAME_DEBUG") != nullptr;
}

void sframe_debug_printf(const char *format, ...) {
  if (g_debug <= 0) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

// Must mirror read_header field for field: single bytes at 2 to 7, then five 32-bit values at 8,
// 12, 16, 20 and 24. sframe_decode depends on this when it rewrites a foreign header that is then
// read back.
void sframe_store_header(unsigned char *p, const sframe_file_header *h, bool big) {
  sframe_store(p, h->sfh_magic, 2, big);
  p[2] = h->sfh_version;
  p[3] = h->sfh_flags;
  p[4] = h->sfh_abi_arch;
  p[5] = static_cast<unsigned char>(h->sfh_cfa_fixed_fp_offset);
  p[6] = static_cast<unsigned char>(h->sfh_cfa_fixed_ra_offset);
  p[7] = h->sfh_auxhdr_len;
  sframe_store(p + 8, h->sfh_num_fdes, 4, big);
  sframe_store(p + 12, h->sfh_num_fres, 4, big);
  sframe_store(p + 16, h->sfh_fre_len, 4, big);
  sframe_store(p + 20, h->sfh_fdeoff, 4, big);
  sframe_store(p + 24, h->sfh_freoff, 4, big);
}

void sframe_header_swap(sframe_file_header *h) {
  if (!h) return;
  // Moves each byte to its mirrored place: 0x11223344 gives 0x11, 0x2200, 0x330000 and 0x44000000,
  // which join to 0x44332211.
  auto swap32 = [](uint32_t v) { return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24); };
  // The shifts are done in int, so the cast has to drop the bits above 16: 0xe2de becomes 0xe2dee2
  // and then 0xdee2.
  h->sfh_magic = static_cast<uint16_t>((h->sfh_magic >> 8) | (h->sfh_magic << 8));
  h->sfh_num_fdes = swap32(h->sfh_num_fdes);
  h->sfh_num_fres = swap32(h->sfh_num_fres);
  h->sfh_fre_len = swap32(h->sfh_fre_len);
  h->sfh_fdeoff = swap32(h->sfh_fdeoff);
  h->sfh_freoff = swap32(h->sfh_freoff);
}

// Swaps the FDEs and FREs in place but not the header, which must already be in host order for
// either direction. A failure can come after some records were swapped, so the caller has to
// discard the buffer on -1.
int sframe_swap_fdes_and_fres(unsigned char *buffer, size_t size, bool to_foreign) {
  if (!buffer) return -1;
  vek_reader r = vek_reader_make(buffer, size, SFRAME_HOST_BIG);
  sframe_file_header h;
  if (!read_header(&r, &h) || check_header(&h) != 0) return -1;
  const uint64_t base = header_end(&h);
  const uint64_t fde_base = base + h.sfh_fdeoff;
  const uint64_t fre_base = base + h.sfh_freoff;
  uint64_t counted_bytes = 0;
  uint64_t counted_fres = 0;
  for (uint32_t i = 0; i < h.sfh_num_fdes; ++i) {
    const uint64_t at = fde_base + uint64_t{i} * SFRAME_FDE_SIZE;
    if (!vek_fits(at, SFRAME_FDE_SIZE, size)) return -1;
    unsigned char *fde = buffer + at;
    uint32_t fre_offset = 0, fre_count = 0;
    // The FRE offset and count are read where they are in host order.
    if (to_foreign) {
      fre_offset = load_host_u32(fde + 8);
      fre_count = load_host_u32(fde + 12);
    }
    // The four leading 32-bit fields are swapped. The info and repeat-size bytes after them have
    // no byte order, and the padding is left as it is.
    for (unsigned k = 0; k < 4; ++k) swap_in_place(fde + 4 * k, 4);
    if (!to_foreign) {
      fre_offset = load_host_u32(fde + 8);
      fre_count = load_host_u32(fde + 12);
    }
    counted_bytes += SFRAME_FDE_SIZE;
    // A function without rows is done here, so its FRE type and offset are not examined.
    if (fre_count == 0) continue;
    const unsigned addr_size = sframe_fre_start_addr_size(sframe_fde_fre_type(fde[16]));
    if (addr_size == 0) return -1;
    uint64_t pos = fre_base + fre_offset;
    for (uint32_t j = 0; j < fre_count; ++j) {
      // The length of an FRE depends on its info byte, so first only the address and that byte are
      // checked. The whole record is checked once the length is known: a 2-byte address with three
      // 2-byte offsets takes 2 + 1 + 6 = 9 bytes.
      if (!vek_fits(pos, addr_size + 1, size)) return -1;
      const uint8_t info = buffer[pos + addr_size];
      if (!sframe_fre_info_valid(info)) return -1;
      const unsigned width = sframe_offset_size_bytes(sframe_fre_info_offset_size(info));
      const unsigned count = sframe_fre_info_offset_count(info);
      const uint64_t length = addr_size + 1 + uint64_t{count} * width;
      if (!vek_fits(pos, length, size)) return -1;
      unsigned char *p = buffer + pos;
      swap_in_place(p, addr_size);
      for (unsigned k = 0; k < count; ++k) swap_in_place(p + addr_size + 1 + k * width, width);
      sframe_debug_printf("offset_size =  %u\n", width);
      pos += length;
      counted_bytes += length;
      ++counted_fres;
      // FDEs that share FREs cannot make the walk longer than the buffer.
      if (counted_bytes > size) return -1;
    }
  }
  // Header, FDEs and walked FREs must add up to the whole buffer. With a 28-byte header, one
  // 20-byte FDE and two 3-byte FREs, size must be 54; a gap or trailing padding is refused. A
  // host-order section does not go through this test.
  if (counted_fres != h.sfh_num_fres || base + counted_bytes != size) return -1;
  return 0;
}

// The returned state holds its own copies, so the caller's buffer may go away afterwards, and it
// is released with sframe_decoder_destroy. Success shows in the non-null result; error is written
// only on failure.
sframe_decoder_state *sframe_decode(const void *buffer, size_t size, int *error) {
  sframe_debug_init();
  if (!buffer || size == 0) return decode_fail(error, SFRAME_E_ARG, nullptr, nullptr);
  // Must come before the debug line below, which reads bytes 2 and 3 directly.
  if (size < SFRAME_HEADER_SIZE) return decode_fail(error, SFRAME_E_BUFFER, nullptr, nullptr);
  const unsigned char *bytes = static_cast<const unsigned char *>(buffer);
  vek_reader r = vek_reader_make(bytes, size, SFRAME_HOST_BIG);
  const uint16_t raw_magic = vek_reader_u16(&r);
  sframe_debug_printf("sframe_decode: magic=0x%x version=%u flags=%u\n", raw_magic, bytes[2], bytes[3]);
  bool foreign;
  if (raw_magic == SFRAME_MAGIC)
    foreign = false;
  else if (raw_magic == SFRAME_MAGIC_SWAPPED)
    foreign = true;
  else
    return decode_fail(error, SFRAME_E_BUFFER, nullptr, nullptr);

  // A new reader, because the first one has already consumed the magic and may have had the wrong
  // byte order.
  r = vek_reader_make(bytes, size, foreign ? !SFRAME_HOST_BIG : SFRAME_HOST_BIG);
  sframe_file_header h;
  if (!read_header(&r, &h)) return decode_fail(error, SFRAME_E_BUFFER, nullptr, nullptr);
  if (int code = check_header(&h)) return decode_fail(error, code, nullptr, nullptr);

  unsigned char *swapped = nullptr;
  if (foreign) {
    swapped = static_cast<unsigned char *>(std::malloc(size));
    if (!swapped) return decode_fail(error, SFRAME_E_NOMEM, nullptr, nullptr);
    std::memcpy(swapped, bytes, size);
    // The header in the copy has to be in host order before the swap, which reads its counts and
    // offsets from there.
    sframe_store_header(swapped, &h, SFRAME_HOST_BIG);
    if (sframe_swap_fdes_and_fres(swapped, size, false) != 0)
      return decode_fail(error, SFRAME_E_BUFFER, swapped, nullptr);
    bytes = swapped;
  }

  const uint64_t base = header_end(&h);
  const uint64_t fde_at = base + h.sfh_fdeoff;
  const uint64_t fde_bytes = uint64_t{h.sfh_num_fdes} * SFRAME_FDE_SIZE;
  const uint64_t fre_at = base + h.sfh_freoff;
  // Both ranges are proved to lie in the buffer before anything is allocated from their sizes. The
  // FRE offset inside each FDE is not looked at here; decode_at bounds it when a row is read.
  if (!vek_fits(fde_at, fde_bytes, size) || !vek_fits(fre_at, h.sfh_fre_len, size))
    return decode_fail(error, SFRAME_E_BUFFER, swapped, nullptr);

  // Zeroing leaves the tables null and the walk cursor invalid, which decode_fail and
  // sframe_decoder_get_fre count on.
  auto *state = static_cast<sframe_decoder_state *>(std::calloc(1, sizeof(sframe_decoder_state)));
  if (!state) return decode_fail(error, SFRAME_E_NOMEM, swapped, nullptr);
  state->sfd_header = h;
  if (h.sfh_num_fdes) {
    state->sfd_funcdesc =
        static_cast<sframe_fde_record *>(std::malloc(size_t{h.sfh_num_fdes} * sizeof(sframe_fde_record)));
    if (!state->sfd_funcdesc) return decode_fail(error, SFRAME_E_NOMEM, swapped, state);
    // Records are read field by field, so the layout of sframe_fde_record need not match the
    // packed bytes of the file.
    vek_reader fr = vek_reader_make(bytes, size, SFRAME_HOST_BIG);
    vek_reader_seek(&fr, fde_at);
    for (uint32_t i = 0; i < h.sfh_num_fdes; ++i) {
      sframe_fde_record *f = &state->sfd_funcdesc[i];
      f->sfde_func_start_addr = static_cast<int32_t>(vek_reader_u32(&fr));
      f->sfde_func_size = vek_reader_u32(&fr);
      f->sfde_func_fre_offset = vek_reader_u32(&fr);
      f->sfde_func_num_fres = vek_reader_u32(&fr);
      f->sfde_func_info = vek_reader_u8(&fr);
      f->sfde_func_rep_size = vek_reader_u8(&fr);
      f->sfde_func_padding = vek_reader_u16(&fr);
    }
    if (fr.failed) return decode_fail(error, SFRAME_E_BUFFER, swapped, state);
  }
  sframe_debug_printf("%u total fidx size\n", static_cast<unsigned>(fde_bytes));
  if (h.sfh_fre_len) {
    state->sfd_fres = static_cast<unsigned char *>(std::malloc(h.sfh_fre_len));
    if (!state->sfd_fres) return decode_fail(error, SFRAME_E_NOMEM, swapped, state);
    std::memcpy(state->sfd_fres, bytes + fre_at, h.sfh_fre_len);
  }
  sframe_debug_printf("%u total fre bytes\n", h.sfh_fre_len);
  state->sfd_fre_nbytes = h.sfh_fre_len;
  std::free(swapped);
  return state;
}

// Clears the caller's pointer, so a second call through the same pointer does nothing.
void sframe_decoder_destroy(sframe_decoder_state **state) {
  if (!state || !*state) return;
  std::free((*state)->sfd_funcdesc);
  std::free((*state)->sfd_fres);
  std::free(*state);
  *state = nullptr;
}

unsigned sframe_decoder_header_size(const sframe_decoder_state *state) {
  return state ? SFRAME_HEADER_SIZE + state->sfd_header.sfh_auxhdr_len : 0;
}
uint8_t sframe_decoder_abi(const sframe_decoder_state *state) { return state ? state->sfd_header.sfh_abi_arch : 0; }
uint8_t sframe_decoder_version(const sframe_decoder_state *state) {
  return state ? state->sfd_header.sfh_version : 0;
}
// 0 means that the header fixes no offset and the rows carry their own; a null state gives the
// same answer.
int8_t sframe_decoder_cfa_fixed_fp(const sframe_decoder_state *state) {
  return state ? state->sfd_header.sfh_cfa_fixed_fp_offset : 0;
}
int8_t sframe_decoder_cfa_fixed_ra(const sframe_decoder_state *state) {
  return state ? state->sfd_header.sfh_cfa_fixed_ra_offset : 0;
}
uint32_t sframe_decoder_fde_count(const sframe_decoder_state *state) {
  return state ? state->sfd_header.sfh_num_fdes : 0;
}

// Each output pointer may be null when the caller does not want that value. On -1 none of them is
// written.
int sframe_decoder_fde_at(const sframe_decoder_state *state, uint32_t index, uint32_t *num_fres,
                          uint32_t *func_size, int32_t *func_start, uint8_t *func_info) {
  const sframe_fde_record *f = fde_of(state, index);
  if (!f) return -1;
  if (num_fres) *num_fres = f->sfde_func_num_fres;
  if (func_size) *func_size = f->sfde_func_size;
  if (func_start) *func_start = f->sfde_func_start_addr;
  if (func_info) *func_info = f->sfde_func_info;
  return 0;
}

int sframe_decoder_fde_at_v2(const sframe_decoder_state *state, uint32_t index, uint32_t *num_fres,
                             uint32_t *func_size, int32_t *func_start, uint8_t *func_info, uint8_t *rep_size) {
  if (!state || state->sfd_header.sfh_version == SFRAME_VERSION_1) return -1;
  if (sframe_decoder_fde_at(state, index, num_fres, func_size, func_start, func_info) != 0) return -1;
  // The call above has already proved the index and the table valid, so direct indexing is fine
  // here.
  if (rep_size) *rep_size = state->sfd_funcdesc[index].sfde_func_rep_size;
  return 0;
}

// Reads only the start address, in host order, and leaves the other fields of fre as they were.
int sframe_fre_read_start_addr(const unsigned char *bytes, size_t length, sframe_fre_record *fre,
                               unsigned fre_type) {
  const unsigned width = sframe_fre_start_addr_size(fre_type);
  if (!bytes || !fre || width == 0) return -1;
  vek_reader r = vek_reader_make(bytes, length, SFRAME_HOST_BIG);
  const uint32_t start = static_cast<uint32_t>(vek_reader_fixed(&r, width));
  if (r.failed) return -1;
  fre->fre_start_addr = start;
  return 0;
}

// Decodes one host-order FRE. fre is written only after every check has passed, so a failed call
// leaves it unchanged. The offsets are kept as raw bytes, which sframe_fre_offset_at later widens.
int sframe_decode_fre(const unsigned char *bytes, size_t length, sframe_fre_record *fre, unsigned fre_type,
                      size_t *encoded_size) {
  const unsigned addr_size = sframe_fre_start_addr_size(fre_type);
  if (!bytes || !fre || addr_size == 0) return -1;
  vek_reader r = vek_reader_make(bytes, length, SFRAME_HOST_BIG);
  const uint32_t start = static_cast<uint32_t>(vek_reader_fixed(&r, addr_size));
  const uint8_t info = vek_reader_u8(&r);
  if (r.failed || !sframe_fre_info_valid(info)) return -1;
  const unsigned width = sframe_offset_size_bytes(sframe_fre_info_offset_size(info));
  const unsigned offset_bytes = sframe_fre_info_offset_count(info) * width;
  const unsigned char *offsets = vek_reader_bytes(&r, offset_bytes);
  // An FRE may hold no offsets; a null pointer for zero bytes is then no failure.
  if (!offsets && offset_bytes) return -1;
  fre->fre_start_addr = start;
  std::memset(fre->fre_offsets, 0, sizeof fre->fre_offsets);
  if (offset_bytes) std::memcpy(fre->fre_offsets, offsets, offset_bytes);
  fre->fre_info = info;
  if (encoded_size) *encoded_size = addr_size + 1 + offset_bytes;
  sframe_debug_printf("offset_size =  %u\n", width);
  return 0;
}

// Rows vary in length, so one is found by decoding those before it. The cursor remembers the row
// after the last one read: after row 4, row 5 costs one decode, while row 2 starts again from the
// function's first row.
int sframe_decoder_get_fre(sframe_decoder_state *state, uint32_t fde_index, uint32_t fre_index,
                           sframe_fre_record *fre) {
  const sframe_fde_record *f = fde_of(state, fde_index);
  if (!f || !fre || fre_index >= f->sfde_func_num_fres) return -1;
  const unsigned fre_type = sframe_fde_fre_type(f->sfde_func_info);
  uint32_t row = 0;
  uint64_t pos = f->sfde_func_fre_offset;
  if (state->sfd_cursor_valid && state->sfd_cursor_fde == fde_index && state->sfd_cursor_row <= fre_index) {
    row = state->sfd_cursor_row;
    pos = state->sfd_cursor_pos;
  }
  sframe_fre_record rec;
  for (;;) {
    size_t length;
    if (decode_at(state, pos, fre_type, &rec, &length) != 0) return -1;
    pos += length;
    if (row == fre_index) break;
    ++row;
  }
  // Moved before the range check below, so that a row outside its function is refused yet the next
  // can still be reached; sframe_dump_contents tells the two failures apart this way. A row that
  // does not decode returns earlier and leaves the cursor alone.
  state->sfd_cursor_valid = true;
  state->sfd_cursor_fde = fde_index;
  state->sfd_cursor_row = row + 1;
  state->sfd_cursor_pos = static_cast<uint32_t>(pos);
  // A function of size 0 accepts only a row that starts at 0.
  if (f->sfde_func_size != 0 ? rec.fre_start_addr >= f->sfde_func_size : rec.fre_start_addr != 0) return -1;
  *fre = rec;
  return 0;
}

// Finds the row covering an address: a binary search for the function, then a walk over its rows.
// The search needs address order, hence the demand for the sorted flag. The walk cursor is neither
// used nor moved.
int sframe_lookup_fre(sframe_decoder_state *state, int32_t address, sframe_fre_record *fre) {
  if (!state || !fre || !state->sfd_funcdesc || state->sfd_header.sfh_num_fdes == 0 ||
      !(state->sfd_header.sfh_flags & SFRAME_F_FDE_SORTED))
    return -1;
  // The last FDE that starts at or below the address.
  uint32_t low = 0, high = state->sfd_header.sfh_num_fdes;
  // FDEs before low start at or below the address, those from high on start above it. With starts
  // 0x10, 0x20, 0x30 and address 0x25, low ends at 2, and low - 1 picks 0x20.
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (state->sfd_funcdesc[mid].sfde_func_start_addr <= address)
      low = mid + 1;
    else
      high = mid;
  }
  if (low == 0) return -1;
  const sframe_fde_record *f = &state->sfd_funcdesc[low - 1];
  if (f->sfde_func_num_fres == 0) return -1;
  // Subtracted in 64 bits, since the distance between two int32_t values can overflow 32. The
  // search guarantees it is not negative.
  int64_t offset = int64_t{address} - f->sfde_func_start_addr;
  if (offset >= int64_t{f->sfde_func_size}) return -1;
  if (sframe_fde_type(f->sfde_func_info) == SFRAME_FDE_TYPE_PCMASK) {
    if (f->sfde_func_rep_size == 0) return -1;
    // The rows describe one block that repeats through the function: with a repeat size of 16,
    // offset 35 is looked up as 3.
    offset %= f->sfde_func_rep_size;
  }
  const unsigned fre_type = sframe_fde_fre_type(f->sfde_func_info);
  uint64_t pos = f->sfde_func_fre_offset;
  sframe_fre_record cur, next;
  size_t length;
  if (decode_at(state, pos, fre_type, &cur, &length) != 0) return -1;
  pos += length;
  for (uint32_t i = 0; i < f->sfde_func_num_fres; ++i) {
    int64_t end;
    if (i + 1 < f->sfde_func_num_fres) {
      if (decode_at(state, pos, fre_type, &next, &length) != 0) return -1;
      pos += length;
      // A row reaches to just before the next one starts. With starts 0, 4 and 9, offset 6 falls
      // in the row 4 to 8. Of two rows with equal starts the first covers nothing, and the signed
      // type lets the end be -1.
      end = int64_t{next.fre_start_addr} - 1;
    } else {
      end = int64_t{f->sfde_func_size} - 1;
    }
    if (offset >= cur.fre_start_addr && offset <= end) {
      *fre = cur;
      return 0;
    }
    cur = next;
  }
  return -1;
}

// -1 can also be a real offset, so callers must go by error: SFRAME_E_FRE for a bad record,
// SFRAME_E_NO_OFFSET for an index the row does not hold.
int32_t sframe_fre_offset_at(const sframe_fre_record *fre, uint32_t index, int *error) {
  if (!fre || !sframe_fre_info_valid(fre->fre_info)) {
    sframe_set_error(error, SFRAME_E_FRE);
    return -1;
  }
  if (index >= sframe_fre_info_offset_count(fre->fre_info)) {
    sframe_set_error(error, SFRAME_E_NO_OFFSET);
    return -1;
  }
  const unsigned width = sframe_offset_size_bytes(sframe_fre_info_offset_size(fre->fre_info));
  sframe_set_error(error, 0);
  return sframe_load_host_offset(fre->fre_offsets + index * width, width);
}

int sframe_fre_cfa_base_reg(const sframe_fre_record *fre, int *error) {
  if (!fre) {
    sframe_set_error(error, SFRAME_E_FRE);
    return -1;
  }
  sframe_set_error(error, 0);
  return static_cast<int>(sframe_fre_info_base_reg(fre->fre_info));
}

int32_t sframe_fre_cfa_offset(const sframe_decoder_state *state, const sframe_fre_record *fre, int *error) {
  return sframe_fre_offset_at(fre, 0, error);
}

int32_t sframe_fre_ra_offset(const sframe_decoder_state *state, const sframe_fre_record *fre, int *error) {
  if (!state) {
    sframe_set_error(error, SFRAME_E_ARG);
    return -1;
  }
  // A fixed offset in the header wins, and the row is then not examined at all.
  if (state->sfd_header.sfh_cfa_fixed_ra_offset != 0) {
    sframe_set_error(error, 0);
    return state->sfd_header.sfh_cfa_fixed_ra_offset;
  }
  return sframe_fre_offset_at(fre, 1, error);
}

// Rows store CFA, RA, FP, or CFA, FP when the header fixes RA, so the index is 2 or 1. A row that
// stores no FP offset ends in SFRAME_E_NO_OFFSET, which the printer shows as "u".
int32_t sframe_fre_fp_offset(const sframe_decoder_state *state, const sframe_fre_record *fre, int *error) {
  if (!state) {
    sframe_set_error(error, SFRAME_E_ARG);
    return -1;
  }
  if (state->sfd_header.sfh_cfa_fixed_fp_offset != 0) {
    sframe_set_error(error, 0);
    return state->sfd_header.sfh_cfa_fixed_fp_offset;
  }
  // Offset 1 is the RA offset unless the header fixes it.
  return sframe_fre_offset_at(fre, state->sfd_header.sfh_cfa_fixed_ra_offset != 0 ? 1 : 2, error);
}

// A bad record yields true along with SFRAME_E_FRE, so the answer means something only when error
// is 0.
bool sframe_fre_ra_mangled(const sframe_decoder_state *state, const sframe_fre_record *fre, int *error) {
  if (!fre || !sframe_fre_info_valid(fre->fre_info)) {
    sframe_set_error(error, SFRAME_E_FRE);
    return true;
  }
  sframe_set_error(error, 0);
  return sframe_fre_info_mangled(fre->fre_info);
}

void *sframe_decoder_unsupported_query(sframe_decoder_state *state, int32_t address, int *error) {
  sframe_set_error(error, SFRAME_E_ARG);
  return nullptr;
}

// Compares instead of subtracting, as a difference of int32_t values could overflow. Equal starts
// give 0, which lets the encoder's stable sort keep the order of appending.
int sframe_fde_compare(const sframe_fde_record *a, const sframe_fde_record *b) {
  if (a->sfde_func_start_addr < b->sfde_func_start_addr) return -1;
  if (a->sfde_func_start_addr > b->sfde_func_start_addr) return 1;
  return 0;
}

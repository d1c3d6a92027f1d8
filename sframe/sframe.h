// SFrame stack-trace sections: the decoder, the encoder and the printer.
//
// An SFrame section holds, for each function, a descriptor (FDE) and a run of
// frame row entries (FREs); each FRE says, from an address on, how to find
// the canonical frame address, the return address and the frame pointer.
// Multi-byte fields are in the producer's byte order, which a reader learns
// from the magic. The decoder keeps everything in host order; the encoder
// writes big-endian for ABI/arch 1 and little-endian for 2 and 3.
//
// Failures are reported by the result (-1 or null) and, where the caller
// gives one, a code from sframe_error in an error slot. Nothing here prints
// except sframe_dump_contents and the SFRAME_DEBUG messages.
#ifndef SFRAME_SFRAME_H
#define SFRAME_SFRAME_H

#include <cstddef>
#include <cstdint>

constexpr uint16_t SFRAME_MAGIC = 0xdee2;
constexpr uint8_t SFRAME_VERSION_1 = 1;
constexpr uint8_t SFRAME_VERSION_2 = 2;

// sfh_flags.
constexpr uint8_t SFRAME_F_FDE_SORTED = 0x1;
constexpr uint8_t SFRAME_F_FRAME_POINTER = 0x2;
constexpr uint8_t SFRAME_F_ALL = SFRAME_F_FDE_SORTED | SFRAME_F_FRAME_POINTER;

// sfh_abi_arch. The first two may name a return-address signing key in their
// FDEs; the first is written big-endian.
constexpr uint8_t SFRAME_ABI_AARCH64_ENDIAN_BIG = 1;
constexpr uint8_t SFRAME_ABI_AARCH64_ENDIAN_LITTLE = 2;
constexpr uint8_t SFRAME_ABI_AMD64_ENDIAN_LITTLE = 3;

// Size of sframe_file_header and of one FDE record on disk.
constexpr unsigned SFRAME_HEADER_SIZE = 28;
constexpr unsigned SFRAME_FDE_SIZE = 20;
// Room for the stack offsets of one FRE: three of four bytes.
constexpr unsigned SFRAME_FRE_OFFSETS_MAX = 3;
constexpr unsigned SFRAME_FRE_OFFSET_BYTES = 12;

// FRE types (bits 0-3 of sfde_func_info): the width of FRE start addresses.
constexpr unsigned SFRAME_FRE_TYPE_ADDR1 = 0;
constexpr unsigned SFRAME_FRE_TYPE_ADDR2 = 1;
constexpr unsigned SFRAME_FRE_TYPE_ADDR4 = 2;
// FDE types (bit 4): start addresses from the function start, or within a
// block that repeats every sfde_func_rep_size bytes.
constexpr unsigned SFRAME_FDE_TYPE_PCINC = 0;
constexpr unsigned SFRAME_FDE_TYPE_PCMASK = 1;

// CFA base registers (bit 0 of fre_info).
constexpr unsigned SFRAME_BASE_REG_FP = 0;
constexpr unsigned SFRAME_BASE_REG_SP = 1;
// Offset size codes (bits 5-6 of fre_info); 3 is invalid.
constexpr unsigned SFRAME_FRE_OFFSET_1B = 0;
constexpr unsigned SFRAME_FRE_OFFSET_2B = 1;
constexpr unsigned SFRAME_FRE_OFFSET_4B = 2;

enum sframe_error : int {
  SFRAME_E_VERSION = 2000,
  SFRAME_E_NOMEM = 2001,
  SFRAME_E_ARG = 2002,
  SFRAME_E_BUFFER = 2003,
  SFRAME_E_FRE = 2007,
  SFRAME_E_NO_OFFSET = 2011,
};

// The section header, in host order once read.
struct sframe_file_header {
  uint16_t sfh_magic;
  uint8_t sfh_version;
  uint8_t sfh_flags;
  uint8_t sfh_abi_arch;
  int8_t sfh_cfa_fixed_fp_offset;
  int8_t sfh_cfa_fixed_ra_offset;
  uint8_t sfh_auxhdr_len;
  uint32_t sfh_num_fdes;
  uint32_t sfh_num_fres;
  uint32_t sfh_fre_len;
  uint32_t sfh_fdeoff;
  uint32_t sfh_freoff;
};

// A function descriptor, in host order.
struct sframe_fde_record {
  int32_t sfde_func_start_addr;
  uint32_t sfde_func_size;
  uint32_t sfde_func_fre_offset;
  uint32_t sfde_func_num_fres;
  uint8_t sfde_func_info;
  uint8_t sfde_func_rep_size;
  uint16_t sfde_func_padding;
};

// A decoded frame row: the start address relative to the function, the
// offsets exactly as encoded (each in its width, host order, the rest zero)
// and the info byte.
struct sframe_fre_record {
  uint32_t fre_start_addr;
  unsigned char fre_offsets[SFRAME_FRE_OFFSET_BYTES];
  uint8_t fre_info;
};

// A decoded section. The walk cursor remembers where the last row read by
// sframe_decoder_get_fre ended, so that reading a function's rows in order
// costs constant time per row.
struct sframe_decoder_state {
  sframe_file_header sfd_header;
  sframe_fde_record *sfd_funcdesc;
  unsigned char *sfd_fres;
  uint32_t sfd_fre_nbytes;
  uint32_t sfd_cursor_fde;
  uint32_t sfd_cursor_row;
  uint32_t sfd_cursor_pos;
  bool sfd_cursor_valid;
};

// An FDE of the encoder with the position of its first FRE in the FRE table.
struct sframe_encoder_fde {
  sframe_fde_record fde;
  uint32_t first_fre;
};

// A section under construction. Both tables keep the order of appending and
// grow 64 entries at a time; a failed growth drops that table and the state
// takes no more entries (serialising it fails).
struct sframe_encoder_state {
  sframe_file_header sfe_header;
  sframe_encoder_fde *sfe_fdes;
  uint32_t sfe_fde_count;
  uint32_t sfe_fde_capacity;
  sframe_fre_record *sfe_fres;
  uint32_t sfe_fre_count;
  uint32_t sfe_fre_capacity;
  uint32_t sfe_fre_nbytes;
  unsigned char *sfe_data;
  size_t sfe_data_size;
  bool sfe_failed;
};

// Parts of the info bytes.
inline unsigned sframe_fde_fre_type(uint8_t info) { return info & 0xfu; }
inline unsigned sframe_fde_type(uint8_t info) { return (info >> 4) & 1u; }
inline bool sframe_fde_pauth_key_b(uint8_t info) { return (info >> 5) & 1u; }
inline unsigned sframe_fre_info_base_reg(uint8_t info) { return info & 1u; }
inline unsigned sframe_fre_info_offset_count(uint8_t info) { return (info >> 1) & 0xfu; }
inline unsigned sframe_fre_info_offset_size(uint8_t info) { return (info >> 5) & 3u; }
inline bool sframe_fre_info_mangled(uint8_t info) { return (info >> 7) & 1u; }
// At most three offsets of a defined size.
inline bool sframe_fre_info_valid(uint8_t info) {
  return sframe_fre_info_offset_count(info) <= SFRAME_FRE_OFFSETS_MAX &&
         sframe_fre_info_offset_size(info) != 3;
}
inline uint8_t sframe_fre_make_info(unsigned base_reg, unsigned offset_count, unsigned offset_size,
                                    bool mangled) {
  return static_cast<uint8_t>((base_reg & 1u) | (offset_count & 0xfu) << 1 | (offset_size & 3u) << 5 |
                              (mangled ? 0x80u : 0u));
}
// Bytes of one offset for a size code, of a start address for an FRE type
// (0 for the invalid ones).
inline unsigned sframe_offset_size_bytes(unsigned code) { return code < 3 ? 1u << code : 0; }
inline unsigned sframe_fre_start_addr_size(unsigned fre_type) { return fre_type < 3 ? 1u << fre_type : 0; }

// Decoding.
sframe_decoder_state *sframe_decode(const void *buffer, size_t size, int *error);
void sframe_decoder_destroy(sframe_decoder_state **state);
unsigned sframe_decoder_header_size(const sframe_decoder_state *state);
uint8_t sframe_decoder_abi(const sframe_decoder_state *state);
uint8_t sframe_decoder_version(const sframe_decoder_state *state);
int8_t sframe_decoder_cfa_fixed_fp(const sframe_decoder_state *state);
int8_t sframe_decoder_cfa_fixed_ra(const sframe_decoder_state *state);
uint32_t sframe_decoder_fde_count(const sframe_decoder_state *state);
// 0, or -1 (the places untouched); null places are skipped.
int sframe_decoder_fde_at(const sframe_decoder_state *state, uint32_t index, uint32_t *num_fres,
                          uint32_t *func_size, int32_t *func_start, uint8_t *func_info);
int sframe_decoder_fde_at_v2(const sframe_decoder_state *state, uint32_t index, uint32_t *num_fres,
                             uint32_t *func_size, int32_t *func_start, uint8_t *func_info, uint8_t *rep_size);
int sframe_decoder_get_fre(sframe_decoder_state *state, uint32_t fde_index, uint32_t fre_index,
                           sframe_fre_record *fre);
int sframe_lookup_fre(sframe_decoder_state *state, int32_t address, sframe_fre_record *fre);

// FRE accessors; each sets the error slot to 0 on success.
int sframe_fre_cfa_base_reg(const sframe_fre_record *fre, int *error);
int32_t sframe_fre_cfa_offset(const sframe_decoder_state *state, const sframe_fre_record *fre, int *error);
int32_t sframe_fre_fp_offset(const sframe_decoder_state *state, const sframe_fre_record *fre, int *error);
int32_t sframe_fre_ra_offset(const sframe_decoder_state *state, const sframe_fre_record *fre, int *error);
bool sframe_fre_ra_mangled(const sframe_decoder_state *state, const sframe_fre_record *fre, int *error);
int32_t sframe_fre_offset_at(const sframe_fre_record *fre, uint32_t index, int *error);

// One FRE from the LENGTH bytes at BYTES (host order): 0 with the record and
// its encoded size, or -1 when it is invalid or does not fit.
int sframe_decode_fre(const unsigned char *bytes, size_t length, sframe_fre_record *fre, unsigned fre_type,
                      size_t *encoded_size);
int sframe_fre_read_start_addr(const unsigned char *bytes, size_t length, sframe_fre_record *fre,
                               unsigned fre_type);

// Byte swapping: the header's multi-byte fields; and, in place, the FDEs and
// FREs of a whole section whose header is already in host order (TO_FOREIGN
// says the rest is in host order too and is being made foreign). -1 for a
// section that is invalid or does not fill SIZE exactly.
void sframe_header_swap(sframe_file_header *header);
int sframe_swap_fdes_and_fres(unsigned char *buffer, size_t size, bool to_foreign);

void *sframe_decoder_unsupported_query(sframe_decoder_state *state, int32_t address, int *error);
// -1, 0 or 1 by signed start address.
int sframe_fde_compare(const sframe_fde_record *a, const sframe_fde_record *b);

// Encoding.
sframe_encoder_state *sframe_encoder_create(uint8_t version, uint8_t flags, uint8_t abi_arch, int8_t fixed_fp_offset,
                                            int8_t fixed_ra_offset, int *error);
void sframe_encoder_destroy(sframe_encoder_state **state);
unsigned sframe_encoder_header_size(const sframe_encoder_state *state);
uint8_t sframe_encoder_abi(const sframe_encoder_state *state);
uint8_t sframe_encoder_version(const sframe_encoder_state *state);
uint32_t sframe_encoder_fde_count(const sframe_encoder_state *state);
int sframe_encoder_append_fde(sframe_encoder_state *state, int32_t start, uint32_t size, uint8_t info);
int sframe_encoder_append_fde_v2(sframe_encoder_state *state, int32_t start, uint32_t size, uint8_t info,
                                 uint8_t rep_size);
// FREs go to the function appended last, in address order.
int sframe_encoder_add_fre(sframe_encoder_state *state, uint32_t fde_index, const sframe_fre_record *fre);
// The whole section, owned by the state until it is destroyed or serialised
// again.
const unsigned char *sframe_encoder_serialize(sframe_encoder_state *state, size_t *size, int *error);
uint8_t sframe_fde_create_func_info(unsigned fre_type, unsigned fde_type);
unsigned sframe_fre_type_for_size(uint64_t size);

// Printing: the header block and, for version 2, the function index, on
// standard output; SECTION_ADDRESS is added to function start addresses.
void sframe_dump_contents(sframe_decoder_state *state, uint64_t section_address);

#endif

// The CTF dictionary layout: preamble and header, section records, the type
// records of the four format versions, string references and type
// identifiers.
//
// A dictionary is written in the byte order of the machine that made it;
// the library converts one of the other order to the host's as it opens it,
// so everything after the open reads host-order bytes. Records are never
// read by casting buffer bytes to a struct: the readers go through
// `vek_reader` and the writers through `ctf_put_u32` and friends.
#ifndef CTF_CTF_FORMAT_H
#define CTF_CTF_FORMAT_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "util/reader.h"

struct ctf_dict;

constexpr uint16_t CTF_MAGIC = 0xdff2;

// Format versions. The names are those the format has always used: the
// version byte 3 is the second layout generation and 4 the third.
constexpr uint8_t CTF_VERSION_1 = 1;
constexpr uint8_t CTF_VERSION_1_UPGRADED_3 = 2;
constexpr uint8_t CTF_VERSION_2 = 3;
constexpr uint8_t CTF_VERSION_3 = 4;
constexpr uint8_t CTF_VERSION = CTF_VERSION_3;

constexpr uint8_t CTF_F_COMPRESS = 0x1;
constexpr uint8_t CTF_F_NEWFUNCINFO = 0x2;
constexpr uint8_t CTF_F_IDXSORTED = 0x4;
constexpr uint8_t CTF_F_DYNSTR = 0x8;
constexpr uint8_t CTF_F_MAX = CTF_F_COMPRESS | CTF_F_NEWFUNCINFO | CTF_F_IDXSORTED | CTF_F_DYNSTR;

// Header sizes on disk: versions 1 to 3, and version 4.
constexpr uint32_t CTF_HEADER_V2_SIZE = 40;
constexpr uint32_t CTF_HEADER_SIZE = 52;

// The 52-byte header in host order. The library keeps one such copy per
// dictionary; a 40-byte header is widened into it as it is read.
struct ctf_header_t {
  uint16_t cth_magic;
  uint8_t cth_version;
  uint8_t cth_flags;
  uint32_t cth_parlabel;
  uint32_t cth_parname;
  uint32_t cth_cuname;
  uint32_t cth_lbloff;
  uint32_t cth_objtoff;
  uint32_t cth_funcoff;
  uint32_t cth_objtidxoff;
  uint32_t cth_funcidxoff;
  uint32_t cth_varoff;
  uint32_t cth_typeoff;
  uint32_t cth_stroff;
  uint32_t cth_strlen;
};

// Type kinds.
constexpr uint32_t CTF_K_UNKNOWN = 0;
constexpr uint32_t CTF_K_INTEGER = 1;
constexpr uint32_t CTF_K_FLOAT = 2;
constexpr uint32_t CTF_K_POINTER = 3;
constexpr uint32_t CTF_K_ARRAY = 4;
constexpr uint32_t CTF_K_FUNCTION = 5;
constexpr uint32_t CTF_K_STRUCT = 6;
constexpr uint32_t CTF_K_UNION = 7;
constexpr uint32_t CTF_K_ENUM = 8;
constexpr uint32_t CTF_K_FORWARD = 9;
constexpr uint32_t CTF_K_TYPEDEF = 10;
constexpr uint32_t CTF_K_VOLATILE = 11;
constexpr uint32_t CTF_K_CONST = 12;
constexpr uint32_t CTF_K_RESTRICT = 13;
constexpr uint32_t CTF_K_SLICE = 14;
constexpr uint32_t CTF_K_MAX = 63;  // the widest kind field (6 bits)

// Size words that announce the long form of a type record.
constexpr uint32_t CTF_LSIZE_SENT = 0xffffffff;
constexpr uint32_t CTF_LSIZE_SENT_V1 = 0xffff;
// Struct sizes from which members take the long form.
constexpr uint64_t CTF_LSTRUCT_THRESH = 0x20000000;
constexpr uint64_t CTF_LSTRUCT_THRESH_V1 = 8192;

constexpr uint32_t CTF_MAX_VLEN = 0xffffff;
constexpr uint32_t CTF_MAX_PTYPE = 0x7fffffff;     // parent limit, versions 3 and 4
constexpr uint32_t CTF_MAX_PTYPE_V1 = 0x7fff;      // parent limit, versions 1 and 2

// Record and kind-data sizes of versions 2 to 4.
constexpr uint32_t CTF_SHORT_TYPE_SIZE = 12;
constexpr uint32_t CTF_LONG_TYPE_SIZE = 20;
constexpr uint32_t CTF_MEMBER_SIZE = 12;
constexpr uint32_t CTF_LMEMBER_SIZE = 16;
constexpr uint32_t CTF_ENUM_SIZE = 8;
constexpr uint32_t CTF_ARRAY_SIZE = 12;
constexpr uint32_t CTF_SLICE_SIZE = 8;
constexpr uint32_t CTF_LABEL_SIZE = 8;
constexpr uint32_t CTF_VARENT_SIZE = 8;
// Version 1.
constexpr uint32_t CTF_SHORT_TYPE_SIZE_V1 = 8;
constexpr uint32_t CTF_LONG_TYPE_SIZE_V1 = 16;
constexpr uint32_t CTF_MEMBER_SIZE_V1 = 8;
constexpr uint32_t CTF_LMEMBER_SIZE_V1 = 16;
constexpr uint32_t CTF_ARRAY_SIZE_V1 = 8;

// String references: bit 31 selects the table.
constexpr uint32_t CTF_STRTAB_0 = 0;
constexpr uint32_t CTF_STRTAB_1 = 1;
inline uint32_t ctf_name_stid(uint32_t ref) { return ref >> 31; }
inline uint32_t ctf_name_offset(uint32_t ref) { return ref & 0x7fffffff; }
constexpr uint32_t CTF_EXTERNAL_BIT = 0x80000000;

// Integer and float encoding word.
inline uint32_t ctf_int_encoding(uint32_t w) { return w >> 24; }
inline uint32_t ctf_int_offset(uint32_t w) { return (w >> 16) & 0xff; }
inline uint32_t ctf_int_bits(uint32_t w) { return w & 0xffff; }
constexpr uint32_t CTF_INT_IS_SIGNED = 0x1;

// A type record as stored, widened to its long form, with where its kind
// data lies. For a record read from the type section `data` points just past
// it and `data_len` is its `vbytes`; for a type added at run time they are
// the dynamic record's buffer and allocated length. `ctt_info` keeps the
// layout of the dictionary's version (`ctf_version_ops` decodes it).
struct ctf_type_rec {
  uint32_t ctt_name;
  uint32_t ctt_info;
  uint32_t ctt_size;  // or ctt_type
  uint32_t ctt_lsizehi;
  uint32_t ctt_lsizelo;
  uint32_t rec_len;  // bytes of the record itself
  const unsigned char *data;
  uint64_t data_len;
  // A type added at run time: its struct and union members always take the
  // long form.
  bool rec_dynamic;
};

// The decoders of one format version.
struct ctf_version_ops {
  uint32_t (*kind)(uint32_t info);
  uint32_t (*isroot)(uint32_t info);
  uint32_t (*vlen)(uint32_t info);
  // The record at the reader's cursor, which moves past it; false when it
  // does not fit.
  bool (*read_type)(vek_reader *r, ctf_type_rec *tp);
  // The type's size, from the long form where the size word announces it.
  uint64_t (*type_size)(const ctf_type_rec *tp);
  // Bytes of kind data after a record, or -1 (with 1007 and a diagnostic on
  // DICT) for an invalid kind.
  int64_t (*vbytes)(ctf_dict *dict, uint32_t kind, uint64_t size, uint32_t vlen);
};

// One row per version value 0 to 4; row 0 is empty.
extern const ctf_version_ops ctf_version_table[5];

// Host byte order, and readers and writers of host-order words in buffers
// the library has checked or allocated.
constexpr bool CTF_HOST_BIG = std::endian::native == std::endian::big;

inline vek_reader ctf_host_reader(const unsigned char *data, uint64_t size) {
  return vek_reader_make(data, size, CTF_HOST_BIG);
}
inline uint32_t ctf_get_u32(const unsigned char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint16_t ctf_get_u16(const unsigned char *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void ctf_put_u32(unsigned char *p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void ctf_put_u16(unsigned char *p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void ctf_swap_u32_at(unsigned char *p) { ctf_put_u32(p, __builtin_bswap32(ctf_get_u32(p))); }
inline void ctf_swap_u16_at(unsigned char *p) { ctf_put_u16(p, __builtin_bswap16(ctf_get_u16(p))); }

// Reads the header at the start of DATA (at least the version's header
// size) in the given byte order, widened to the 52-byte form.
void ctf_read_header(const unsigned char *data, bool big_endian, ctf_header_t *hdr);
// Writes HDR as a 52-byte header in the given byte order.
void ctf_write_header(const ctf_header_t *hdr, bool big_endian, unsigned char *out);

// Converts the data after the header (`cth_stroff` + `cth_strlen` bytes at
// BUF, described by HDR in host order) between the other byte order and the
// host's: into the host's order when TO_FOREIGN is false, out of it when
// true. 0, or 1007 with a diagnostic on DICT.
int ctf_flip_types(ctf_dict *dict, const ctf_header_t *hdr, unsigned char *buf, bool to_foreign);

#endif

// Decoding the CTF layout per format version, reading and writing the
// header, and converting a dictionary between the two byte orders.
//
// Version 1 packs kind, root flag and member count into 16 bits and uses
// 16-bit size words; versions 2 to 4 share one layout with 32-bit words.
// The byte-order conversion knows only that shared layout, so a version-1
// dictionary of the other byte order is refused before it gets here. Every
// record is checked to fit before it is touched: a damaged count must not
// walk the conversion off the type section.
#include "ctf/ctf-format.h"

#include "ctf/ctf.h"

namespace {

// The kind sits in the top five of 16 bits, the root flag in bit 10 and the count in the low ten.
// An info word of 0x3403 is kind 6, root, count 3.
uint32_t ctf_v1_kind(uint32_t info) { return (info >> 11) & 0x1f; }
uint32_t ctf_v1_isroot(uint32_t info) { return (info >> 10) & 1; }
uint32_t ctf_v1_vlen(uint32_t info) { return info & 0x3ff; }

// The kind has the top six of 32 bits and the root flag is bit 25. The word 0x1a000003 is kind 6,
// root, count 3, the same record that version 1 writes as 0x3403.
uint32_t ctf_v2_kind(uint32_t info) { return info >> 26; }
uint32_t ctf_v2_isroot(uint32_t info) { return (info >> 25) & 1; }
uint32_t ctf_v2_vlen(uint32_t info) { return info & CTF_MAX_VLEN; }

// Reads one record head and leaves the reader at the kind data behind it. False means the head did
// not fit; the reader and some fields may have moved on by then, so TP must not be used.
bool ctf_v1_read_type(vek_reader *r, ctf_type_rec *tp) {
  if (!vek_fits(r->off, CTF_SHORT_TYPE_SIZE_V1, r->size)) return false;
  tp->ctt_name = vek_reader_u32(r);
  tp->ctt_info = vek_reader_u16(r);
  tp->ctt_size = vek_reader_u16(r);
  tp->ctt_lsizehi = tp->ctt_lsizelo = 0;
  tp->rec_len = CTF_SHORT_TYPE_SIZE_V1;
  // The sentinel in the 16-bit size says that the true size follows as two more words, which need
  // a bounds check of their own because the first one covered the short form alone.
  if (tp->ctt_size == CTF_LSIZE_SENT_V1) {
    if (!vek_fits(r->off, 8, r->size)) return false;
    tp->ctt_lsizehi = vek_reader_u32(r);
    tp->ctt_lsizelo = vek_reader_u32(r);
    tp->rec_len = CTF_LONG_TYPE_SIZE_V1;
  }
  tp->data = nullptr;
  tp->data_len = 0;
  tp->rec_dynamic = false;
  return true;
}

// Works as the version 1 reader does, but info and size are 32-bit words and the sentinel is the
// wider CTF_LSIZE_SENT.
bool ctf_v2_read_type(vek_reader *r, ctf_type_rec *tp) {
  if (!vek_fits(r->off, CTF_SHORT_TYPE_SIZE, r->size)) return false;
  tp->ctt_name = vek_reader_u32(r);
  tp->ctt_info = vek_reader_u32(r);
  tp->ctt_size = vek_reader_u32(r);
  tp->ctt_lsizehi = tp->ctt_lsizelo = 0;
  tp->rec_len = CTF_SHORT_TYPE_SIZE;
  if (tp->ctt_size == CTF_LSIZE_SENT) {
    if (!vek_fits(r->off, 8, r->size)) return false;
    tp->ctt_lsizehi = vek_reader_u32(r);
    tp->ctt_lsizelo = vek_reader_u32(r);
    tp->rec_len = CTF_LONG_TYPE_SIZE;
  }
  tp->data = nullptr;
  tp->data_len = 0;
  tp->rec_dynamic = false;
  return true;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 0x10 give 0x100000010.
uint64_t ctf_long_size(const ctf_type_rec *tp) { return uint64_t{tp->ctt_lsizehi} << 32 | tp->ctt_lsizelo; }

// The sentinel differs between versions, so the size must be taken through the dictionary's own
// version table and not compared by hand.
uint64_t ctf_v1_type_size(const ctf_type_rec *tp) {
  return tp->ctt_size == CTF_LSIZE_SENT_V1 ? ctf_long_size(tp) : tp->ctt_size;
}

uint64_t ctf_v2_type_size(const ctf_type_rec *tp) {
  return tp->ctt_size == CTF_LSIZE_SENT ? ctf_long_size(tp) : tp->ctt_size;
}

// The -1 travels up through ctf_vbytes_with as a length, so callers must test for a negative
// result before adding it to an offset.
int64_t ctf_invalid_kind(ctf_dict *dict, uint32_t kind) {
  ctf_set_errno(dict, ECTF_CORRUPT);
  ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "detected invalid CTF kind: %x", kind);
  return -1;
}

namespace {

// The widths that tell the variable part of a type record of one format
// version; the kinds are the same in both.
struct ctf_vbytes_layout {
  int64_t array_size;
  int64_t arg_size;  // function arguments, padded to twice this
  // Structs of this size or more use the long member form.
  uint64_t lstruct_thresh;
  int64_t member_size, lmember_size;
};

// Gives the number of bytes of kind data behind a record head, which is what a walk over the type
// section needs to reach the next record. SIZE matters for structs and unions alone, and VLEN for
// those, enums and functions.
int64_t ctf_vbytes_with(const ctf_vbytes_layout &l, ctf_dict *dict, uint32_t kind, uint64_t size, uint32_t vlen) {
  switch (kind) {
    case CTF_K_INTEGER:
    case CTF_K_FLOAT:
      return 4;
    case CTF_K_ARRAY:
      return l.array_size;
    case CTF_K_FUNCTION: {
      // Rounds up to an even number of arguments by masking, which works because twice the
      // argument size is a power of two. Three arguments take 12 bytes padded to 16 in version 2,
      // and 6 padded to 8 in version 1.
      const int64_t pad = 2 * l.arg_size - 1;
      return (l.arg_size * int64_t{vlen} + pad) & ~pad;
    }
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      return int64_t{vlen} * (size < l.lstruct_thresh ? l.member_size : l.lmember_size);
    case CTF_K_ENUM:
      return int64_t{vlen} * CTF_ENUM_SIZE;
    case CTF_K_SLICE:
      return CTF_SLICE_SIZE;
    case CTF_K_UNKNOWN:
    case CTF_K_POINTER:
    case CTF_K_FORWARD:
    case CTF_K_TYPEDEF:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT:
      return 0;
    default:
      return ctf_invalid_kind(dict, kind);
  }
}

}  // namespace

int64_t ctf_v1_vbytes(ctf_dict *dict, uint32_t kind, uint64_t size, uint32_t vlen) {
  static const ctf_vbytes_layout v1 = {CTF_ARRAY_SIZE_V1, 2, CTF_LSTRUCT_THRESH_V1, CTF_MEMBER_SIZE_V1,
                                       CTF_LMEMBER_SIZE_V1};
  return ctf_vbytes_with(v1, dict, kind, size, vlen);
}

int64_t ctf_v2_vbytes(ctf_dict *dict, uint32_t kind, uint64_t size, uint32_t vlen) {
  static const ctf_vbytes_layout v2 = {CTF_ARRAY_SIZE, 4, CTF_LSTRUCT_THRESH, CTF_MEMBER_SIZE, CTF_LMEMBER_SIZE};
  return ctf_vbytes_with(v2, dict, kind, size, vlen);
}

constexpr ctf_version_ops ctf_v1_ops = {
    .kind = ctf_v1_kind,
    .isroot = ctf_v1_isroot,
    .vlen = ctf_v1_vlen,
    .read_type = ctf_v1_read_type,
    .type_size = ctf_v1_type_size,
    .vbytes = ctf_v1_vbytes,
};

constexpr ctf_version_ops ctf_v2_ops = {
    .kind = ctf_v2_kind,
    .isroot = ctf_v2_isroot,
    .vlen = ctf_v2_vlen,
    .read_type = ctf_v2_read_type,
    .type_size = ctf_v2_type_size,
    .vbytes = ctf_v2_vbytes,
};

}  // namespace

// Indexed by the version number. Entry 0 has null function pointers, so a version must be known to
// lie between 1 and 4 before it is used here.
const ctf_version_ops ctf_version_table[5] = {
    {},
    ctf_v1_ops,
    ctf_v2_ops,
    ctf_v2_ops,
    ctf_v2_ops,
};

// Fills one header form from either layout, in host byte order. The version is a single byte at
// offset 2, so it can be read before the byte order matters. The caller must have made sure that
// DATA holds the whole header of that version.
void ctf_read_header(const unsigned char *data, bool big_endian, ctf_header_t *hdr) {
  vek_reader r = vek_reader_make(data, data[2] == CTF_VERSION_3 ? CTF_HEADER_SIZE : CTF_HEADER_V2_SIZE, big_endian);
  hdr->cth_magic = vek_reader_u16(&r);
  hdr->cth_version = vek_reader_u8(&r);
  hdr->cth_flags = vek_reader_u8(&r);
  hdr->cth_parlabel = vek_reader_u32(&r);
  hdr->cth_parname = vek_reader_u32(&r);
  bool wide = hdr->cth_version == CTF_VERSION_3;
  hdr->cth_cuname = wide ? vek_reader_u32(&r) : 0;
  hdr->cth_lbloff = vek_reader_u32(&r);
  hdr->cth_objtoff = vek_reader_u32(&r);
  hdr->cth_funcoff = vek_reader_u32(&r);
  if (wide) {
    hdr->cth_objtidxoff = vek_reader_u32(&r);
    hdr->cth_funcidxoff = vek_reader_u32(&r);
  }
  hdr->cth_varoff = vek_reader_u32(&r);
  // The older layout has no index sections. Setting both offsets to the start of the variables
  // makes the indexes empty and still gives the function section its right end, as ctf_flip_types
  // relies on.
  if (!wide) hdr->cth_objtidxoff = hdr->cth_funcidxoff = hdr->cth_varoff;
  hdr->cth_typeoff = vek_reader_u32(&r);
  hdr->cth_stroff = vek_reader_u32(&r);
  hdr->cth_strlen = vek_reader_u32(&r);
}

// Writes the wide layout with all twelve words, so OUT needs 52 bytes: 4 for the magic, version
// and flags, and 48 for the words. The order of the list must match the order in which
// ctf_read_header reads them.
void ctf_write_header(const ctf_header_t *hdr, bool big_endian, unsigned char *out) {
  auto put16 = [&](unsigned at, uint16_t v) {
    // A swap is needed just when the wanted byte order differs from the host's.
    ctf_put_u16(out + at, big_endian != CTF_HOST_BIG ? __builtin_bswap16(v) : v);
  };
  auto put32 = [&](unsigned at, uint32_t v) {
    ctf_put_u32(out + at, big_endian != CTF_HOST_BIG ? __builtin_bswap32(v) : v);
  };
  put16(0, hdr->cth_magic);
  out[2] = hdr->cth_version;
  out[3] = hdr->cth_flags;
  const uint32_t words[] = {hdr->cth_parlabel,   hdr->cth_parname,    hdr->cth_cuname, hdr->cth_lbloff,
                            hdr->cth_objtoff,    hdr->cth_funcoff,    hdr->cth_objtidxoff,
                            hdr->cth_funcidxoff, hdr->cth_varoff,     hdr->cth_typeoff,
                            hdr->cth_stroff,     hdr->cth_strlen};
  for (unsigned i = 0; i < 12; ++i) put32(4 + 4 * i, words[i]);
}

namespace {

// Returns the error code itself and not -1, so ctf_flip_types gives 0 or an ECTF_ code.
int ctf_flip_overrun(ctf_dict *dict, uint64_t at) {
  ctf_set_errno(dict, ECTF_CORRUPT);
  ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "CTF type record at offset 0x%x overruns the type section",
                       static_cast<unsigned>(at));
  return ECTF_CORRUPT;
}

// Swaps every whole 32-bit word of [start, end).
void ctf_flip_words(unsigned char *buf, uint64_t start, uint64_t end) {
  for (uint64_t off = start; off + 4 <= end; off += 4) ctf_swap_u32_at(buf + off);
}

}  // namespace

// Swaps everything behind the header in place. HDR must be in host byte order, with its offsets
// ascending and inside BUF. The type records are decoded on the way, as their lengths depend on
// kind and count. After a failure BUF is partly converted and of no further use.
int ctf_flip_types(ctf_dict *dict, const ctf_header_t *hdr, unsigned char *buf, bool to_foreign) {
  // Labels and variables are pairs of 32-bit words, the symbol-type
  // sections and their indexes single words; each section from its own
  // start, since the symbol-type offsets need only be even.
  auto whole = [](uint64_t start, uint64_t stop, uint64_t entry) { return start + (stop - start) / entry * entry; };
  ctf_flip_words(buf, hdr->cth_lbloff, whole(hdr->cth_lbloff, hdr->cth_objtoff, CTF_LABEL_SIZE));
  ctf_flip_words(buf, hdr->cth_objtoff, hdr->cth_funcoff);
  ctf_flip_words(buf, hdr->cth_funcoff, hdr->cth_objtidxoff);
  ctf_flip_words(buf, hdr->cth_objtidxoff, hdr->cth_funcidxoff);
  ctf_flip_words(buf, hdr->cth_funcidxoff, hdr->cth_varoff);
  ctf_flip_words(buf, hdr->cth_varoff, whole(hdr->cth_varoff, hdr->cth_typeoff, CTF_VARENT_SIZE));

  const uint64_t end = hdr->cth_stroff;
  uint64_t off = hdr->cth_typeoff;
  while (off < end) {
    // Keeps the start of the record for the error message, as off moves on before the later
    // checks.
    const uint64_t at = off;
    if (!vek_fits(off, CTF_SHORT_TYPE_SIZE, end)) return ctf_flip_overrun(dict, at);
    unsigned char *rec = buf + off;
    // The info and size words can be decoded in host order alone. Foreign data is therefore
    // swapped before they are read, and host data is read before it is swapped away.
    if (!to_foreign)
      for (unsigned i = 0; i < 3; ++i) ctf_swap_u32_at(rec + 4 * i);
    uint32_t info = ctf_get_u32(rec + 4);
    uint32_t size_word = ctf_get_u32(rec + 8);
    if (to_foreign)
      for (unsigned i = 0; i < 3; ++i) ctf_swap_u32_at(rec + 4 * i);
    off += CTF_SHORT_TYPE_SIZE;
    uint64_t size = size_word;
    if (size_word == CTF_LSIZE_SENT) {
      if (!vek_fits(off, 8, end)) return ctf_flip_overrun(dict, at);
      if (!to_foreign) ctf_flip_words(buf, off, off + 8);
      // The same rule holds for the two long-size words: swap first when coming from foreign
      // order, last when going to it.
      size = uint64_t{ctf_get_u32(buf + off)} << 32 | ctf_get_u32(buf + off + 4);
      if (to_foreign) ctf_flip_words(buf, off, off + 8);
      off += 8;
    }
    const uint32_t kind = ctf_v2_kind(info);
    const uint64_t vlen = ctf_v2_vlen(info);
    uint64_t data_len = 0;   // bytes of kind data after the record
    uint64_t word_len = 0;   // leading bytes of it made of 32-bit words
    switch (kind) {
      case CTF_K_INTEGER:
      case CTF_K_FLOAT:
        data_len = word_len = 4;
        break;
      case CTF_K_ARRAY:
        data_len = word_len = CTF_ARRAY_SIZE;
        break;
      case CTF_K_FUNCTION:
        // Three arguments occupy 16 bytes, of which the first 12 are swapped.
        data_len = (4 * vlen + 7) & ~uint64_t{7};
        word_len = 4 * vlen;  // the padding word stays as it is
        break;
      case CTF_K_STRUCT:
      case CTF_K_UNION:
        data_len = word_len = vlen * (size < CTF_LSTRUCT_THRESH ? CTF_MEMBER_SIZE : CTF_LMEMBER_SIZE);
        break;
      case CTF_K_ENUM:
        data_len = word_len = vlen * CTF_ENUM_SIZE;
        break;
      case CTF_K_SLICE:
        data_len = CTF_SLICE_SIZE;
        // A slice is one 32-bit word followed by two 16-bit values. The pair is swapped separately
        // below, because a 32-bit swap would also exchange the two values.
        word_len = 4;
        break;
      case CTF_K_UNKNOWN:
      case CTF_K_POINTER:
      case CTF_K_FORWARD:
      case CTF_K_TYPEDEF:
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT:
        break;
      // Without a known kind the length of the record is unknown and the next one cannot be found,
      // so the walk has to end.
      default:
        ctf_set_errno(dict, ECTF_CORRUPT);
        ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "unhandled CTF kind in endianness conversion: %x", kind);
        return ECTF_CORRUPT;
    }
    // The check covers the full length, padding included, and must come before the swaps, since a
    // damaged count could otherwise make them write past the section.
    if (!vek_fits(off, data_len, end)) return ctf_flip_overrun(dict, at);
    ctf_flip_words(buf, off, off + word_len);
    if (kind == CTF_K_SLICE) {
      ctf_swap_u16_at(buf + off + 4);
      ctf_swap_u16_at(buf + off + 6);
    }
    off += data_len;
  }
  return 0;
}

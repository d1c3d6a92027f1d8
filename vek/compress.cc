// Compressed sections. Two on-disk forms: the ELF compression header of the
// gABI (Elf32_Chdr / Elf64_Chdr: ch_type, [ch_reserved,] ch_size,
// ch_addralign, in the file's byte order) in a section with SHF_COMPRESSED,
// and the older 12-byte header ("ZLIB" and a big-endian 64-bit size) of
// ".zdebug_" sections. The ELF header, its size and the section's ELF flags
// are read and written through the ELF class operations and section record. Payloads are zlib (one stream or
// several back to back) or one zstd frame.
//
// Traps: every size in a header comes from the file and is checked before it
// sizes an allocation; the output of decompression must be filled exactly;
// compression output is sized by the larger of both codecs' bounds, and a
// section that does not get smaller stays plain.
#include "vek/compress.h"

#include <zlib.h>
#include <zstd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "vek/elf/elf-syms.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

constexpr int k_legacy_header_bytes = 12;

// Whether a compressed payload of PACKED bytes at PAYLOAD can hold the
// SIZE bytes its header claims; the size sizes an allocation, and a damaged
// header may claim anything. Like the set-up for decompression, sizes of
// 4 GiB and more are refused. A deflate stream (RFC 1951) expands at most
// 1032 times; a zstd frame (RFC 8878) states its content size, or, when it
// does not, expands at most 32768 times (a 4-byte run-length block stands
// for at most 128 KiB).
bool compress_payload_can_hold(bool zstd, const unsigned char *payload, uint64_t packed, uint64_t size) {
  if (size >= ((uint64_t)1 << 32)) return false;
  if (!zstd) return size / 1032 <= packed;
  unsigned long long stated = ZSTD_getFrameContentSize(payload, (size_t)packed);
  if (stated == ZSTD_CONTENTSIZE_ERROR) return false;
  if (stated != ZSTD_CONTENTSIZE_UNKNOWN) return stated == size;
  return size / 32768 <= packed;
}

// The ELF class operations of an ELF handle, or null for other formats.
const elf_class_ops *compress_elf_class(const vek *h) {
  if (!h->target || h->target->format_family != VEK_FLAVOUR_ELF) return nullptr;
  const elf_backend_record *b = elf_backend_of(h);
  return b ? b->s : nullptr;
}

bool compress_is_elf(const vek *h) { return compress_elf_class(h) != nullptr; }

bool compress_has_shf(vek *h, vek_section_record *s) {
  if (!compress_is_elf(h)) return false;
  const elf_shdr_rec *hdr = elf_section_header(s);
  return hdr && (hdr->sh_flags & SHF_COMPRESSED);
}

bool compress_starts_with(const char *name, const char *prefix) {
  return name && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The worst case of either codec, so that incompressible data always fits.
uint64_t compress_bound(uint64_t size) {
  uint64_t z = compressBound((uLong)size);
  uint64_t s = ZSTD_compressBound((size_t)size);
  return z > s ? z : s;
}

// Reads the raw (packed) bytes of a section held compressed in the file.
unsigned char *compress_read_packed(vek *h, vek_section_record *s) {
  uint64_t packed = s->packed_size;
  uint64_t file_size = vek_size_limit(h);
  if (file_size != 0 && (s->file_offset > file_size || packed > file_size - s->file_offset)) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return nullptr;
  }
  auto *raw = static_cast<unsigned char *>(vek_heap_alloc(packed));
  if (!raw) return nullptr;
  uint32_t codec = vek_section_codec(s);
  uint64_t size = s->size, input_size = s->input_size;
  vek_section_set_codec(s, VEK_CODEC_PLAIN);
  s->size = packed;
  s->input_size = 0;
  bool ok = vek_section_get_bytes(h, s, raw, 0, packed);
  vek_section_set_codec(s, codec);
  s->size = size;
  s->input_size = input_size;
  if (!ok) {
    std::free(raw);
    return nullptr;
  }
  return raw;
}

// Compresses DATA, the section's plain contents, which the section takes
// over; on failure DATA is freed and the section is as it was.
bool compress_held_contents(vek *h, vek_section_record *section, unsigned char *data) {
  uint32_t flags = section->flags;
  section->contents = data;
  section->flags |= VEK_SECF_IN_MEMORY;
  if (vek_compress_section_contents(h, section) == -1) {
    std::free(data);
    section->contents = nullptr;
    section->flags = flags;
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Styles

vek_compression_style vek_compression_by_name(const char *name) {
  static const struct {
    const char *name;
    vek_compression_style style;
  } k_styles[] = {
      {"none", VEK_COMPRESS_NONE},        {"zlib", VEK_COMPRESS_ZLIB_GABI}, {"zlib-gnu", VEK_COMPRESS_ZLIB_GNU},
      {"zlib-gabi", VEK_COMPRESS_ZLIB_GABI}, {"zstd", VEK_COMPRESS_ZSTD},
  };
  if (name)
    for (const auto &row : k_styles)
      if (strcasecmp(row.name, name) == 0) return row.style;
  return VEK_COMPRESS_UNKNOWN;
}

const char *vek_compression_name(vek_compression_style style) {
  switch (style) {
    case VEK_COMPRESS_NONE:
      return "none";
    case VEK_COMPRESS_ZLIB_GNU:
      return "zlib-gnu";
    case VEK_COMPRESS_ZLIB_GABI:
      return "zlib";
    case VEK_COMPRESS_ZSTD:
      return "zstd";
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Headers

int vek_compression_header_bytes(vek *h, vek_section_record *section) {
  const elf_class_ops *cls = compress_elf_class(h);
  if (!cls) return 0;
  bool compressed = section ? compress_has_shf(h, section) : (h->file_flags & VEK_FILE_ELF_COMPRESSION) != 0;
  return compressed ? cls->chdr_size : 0;
}

bool vek_parse_compression_header(vek *h, const unsigned char *header, vek_section_record *section,
                                  uint32_t *type, uint64_t *size, uint32_t *align_log2) {
  if (!compress_has_shf(h, section)) return false;
  elf_chdr_rec chdr;
  compress_elf_class(h)->chdr_in(h, header, &chdr);
  uint64_t align = chdr.ch_addralign;
  if ((chdr.ch_type != VEK_ELFCOMPRESS_ZLIB && chdr.ch_type != VEK_ELFCOMPRESS_ZSTD) || (align & (align - 1)) != 0)
    return false;
  *type = chdr.ch_type;
  *size = chdr.ch_size;
  *align_log2 = vek_ceil_log2(align);
  return true;
}

void vek_update_compression_header(vek *h, unsigned char *header, vek_section_record *section) {
  if (!(h->file_flags & VEK_FILE_COMPRESS)) VEK_INTERNAL_ABORT();
  if (const elf_class_ops *cls = compress_elf_class(h)) {
    elf_shdr_rec *hdr = elf_section_header(section);
    if (h->file_flags & VEK_FILE_ELF_COMPRESSION) {
      if (hdr) hdr->sh_flags |= SHF_COMPRESSED;
      elf_chdr_rec chdr = {
          .ch_type = (h->file_flags & VEK_FILE_ZSTD) ? VEK_ELFCOMPRESS_ZSTD : VEK_ELFCOMPRESS_ZLIB,
          .ch_size = section->size,
          .ch_addralign = (uint64_t)1 << (section->align_log2 & 63),
      };
      cls->chdr_out(h, &chdr, header);
      // The compression header is aligned like the class's words.
      section->align_log2 = cls->file_align_log2;
      if (hdr) hdr->sh_addralign = (uint64_t)1 << cls->file_align_log2;
      return;
    }
    if (hdr) hdr->sh_flags &= ~SHF_COMPRESSED;
  }
  std::memcpy(header, "ZLIB", 4);
  vek_write_be64(section->size, header + 4);
  section->align_log2 = 0;
}

bool vek_is_section_compressed_info(vek *h, vek_section_record *section, int *header_size,
                                    uint64_t *uncompressed_size, uint32_t *align_log2, uint32_t *type) {
  *align_log2 = 0;
  // Plain data is its own uncompressed size: the reader's compression step
  // compresses only sections with a non-zero one.
  *uncompressed_size = section->size;
  int hsize = vek_compression_header_bytes(h, section);
  if (hsize > 24) VEK_INTERNAL_ABORT();
  unsigned char header[24];
  uint32_t codec = vek_section_codec(section);
  vek_section_set_codec(section, VEK_CODEC_PLAIN);
  bool compressed;
  if (hsize != 0) {
    compressed = vek_section_get_bytes(h, section, header, 0, (uint64_t)hsize);
    if (compressed) {
      *uncompressed_size = section->size;
      if (!vek_parse_compression_header(h, header, section, type, uncompressed_size, align_log2)) hsize = -1;
    }
  } else {
    compressed = vek_section_get_bytes(h, section, header, 0, k_legacy_header_bytes) &&
                 std::memcmp(header, "ZLIB", 4) == 0;
    // A string table may simply begin with the text "ZLIB".
    if (compressed && section->name && std::strcmp(section->name, ".debug_str") == 0 && std::isprint(header[4]))
      compressed = false;
    if (compressed) {
      *uncompressed_size = vek_read_be64(header + 4);
      *type = 0;  // the legacy form: no ELF type
    }
  }
  vek_section_set_codec(section, codec);
  *header_size = hsize;
  return compressed;
}

bool vek_section_has_compressed_data(vek *h, vek_section_record *section) {
  int hsize = 0;
  uint64_t size = 0;
  uint32_t align = 0, type = 0;
  return vek_is_section_compressed_info(h, section, &hsize, &size, &align, &type) && hsize >= 0 && size > 0;
}

// ---------------------------------------------------------------------------
// Decompression

bool _vek_decompress_buffer(bool zstd, const unsigned char *input, uint64_t input_length, unsigned char *output,
                            uint64_t output_length) {
  if (zstd) {
    // The frame must fill the buffer exactly: a shorter frame would leave
    // bytes the caller takes for section contents unset.
    size_t r = ZSTD_decompress(output, (size_t)output_length, input, (size_t)input_length);
    return !ZSTD_isError(r) && r == output_length;
  }
  if (input_length >= ((uint64_t)1 << 32) || output_length >= ((uint64_t)1 << 32)) return false;
  z_stream strm{};
  strm.next_in = const_cast<Bytef *>(input);
  strm.avail_in = (uInt)input_length;
  strm.next_out = output;
  strm.avail_out = (uInt)output_length;
  int rc = inflateInit(&strm);
  // Several streams may follow each other; all inflate into one buffer.
  while (strm.avail_in > 0 && strm.avail_out > 0) {
    if (rc != Z_OK) break;
    rc = inflate(&strm, Z_FINISH);
    if (rc != Z_STREAM_END) break;
    rc = inflateReset(&strm);
  }
  int end_rc = inflateEnd(&strm);
  return rc == Z_OK && end_rc == Z_OK && strm.avail_out == 0;
}

bool vek_init_section_decompress_status(vek *h, vek_section_record *section) {
  int hsize = vek_compression_header_bytes(h, section);
  if (hsize > 24) VEK_INTERNAL_ABORT();
  if (section->input_size != 0 || section->contents || vek_section_codec(section) != VEK_CODEC_PLAIN) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  unsigned char header[24];
  if (!vek_section_get_bytes(h, section, header, 0, hsize ? (uint64_t)hsize : k_legacy_header_bytes))
    return false;
  uint32_t type = VEK_ELFCOMPRESS_ZLIB, align_log2 = 0;
  uint64_t size = 0;
  if (hsize != 0) {
    if (!vek_parse_compression_header(h, header, section, &type, &size, &align_log2)) {
      vek_set_error(VEK_ERR_WRONG_FORMAT);
      return false;
    }
  } else {
    if (std::memcmp(header, "ZLIB", 4) != 0) {
      vek_set_error(VEK_ERR_WRONG_FORMAT);
      return false;
    }
    size = vek_read_be64(header + 4);
  }
  if (size >= ((uint64_t)1 << 32) || section->size >= ((uint64_t)1 << 32)) {
    vek_set_error(VEK_ERR_NONREPRESENTABLE);
    return false;
  }
  section->packed_size = section->size;
  section->size = size;
  if (hsize != 0 && align_log2 <= 62) section->align_log2 = align_log2;
  vek_section_set_codec(section, type == VEK_ELFCOMPRESS_ZSTD ? VEK_CODEC_ZSTD_ON_DISK : VEK_CODEC_ZLIB_ON_DISK);
  return true;
}

bool vek_load_section_contents(vek *h, vek_section_record *section, unsigned char **buffer) {
  uint64_t read_size = vek_section_read_limit(h, section);
  uint64_t alloc_size = section->size > read_size ? section->size : read_size;
  if (alloc_size == 0) {
    *buffer = nullptr;
    return true;
  }
  unsigned char *p = *buffer;
  uint32_t codec = vek_section_codec(section);

  if (codec == VEK_CODEC_FINAL_IN_MEMORY) {
    if (!section->contents) {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return false;
    }
    if (!p) {
      p = static_cast<unsigned char *>(vek_heap_alloc(alloc_size));
      if (!p) return false;
    }
    // The final form holds size bytes; never copy more than that.
    uint64_t n = read_size < section->size ? read_size : section->size;
    if (p != section->contents) std::memcpy(p, section->contents, n);
    *buffer = p;
    return true;
  }

  if (!p && vek_section_size_implausible(h, section)) {
    _vek_report_error("error: %pB(%pA) is too large (%#lx bytes)", h, section, (unsigned long)read_size);
    return false;
  }

  if (codec == VEK_CODEC_ZLIB_ON_DISK || codec == VEK_CODEC_ZSTD_ON_DISK) {
    int hsize = vek_compression_header_bytes(h, section);
    if (hsize == 0) hsize = k_legacy_header_bytes;
    if (section->packed_size < (uint64_t)hsize) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    unsigned char *raw = compress_read_packed(h, section);
    if (!raw) return false;
    bool allocated = false;
    if (!p) {
      p = static_cast<unsigned char *>(vek_heap_alloc(section->size));
      if (!p) {
        std::free(raw);
        return false;
      }
      allocated = true;
    }
    bool ok = _vek_decompress_buffer(codec == VEK_CODEC_ZSTD_ON_DISK, raw + hsize, section->packed_size - hsize, p,
                                     section->size);
    std::free(raw);
    if (!ok) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      if (allocated) std::free(p);
      return false;
    }
    *buffer = p;
    return true;
  }

  bool allocated = false;
  if (!p) {
    if (section->state & VEK_SECST_MMAPPED) return vek_section_get_bytes(h, section, nullptr, 0, read_size);
    p = static_cast<unsigned char *>(vek_heap_alloc(alloc_size));
    if (!p) {
      if (vek_last_error() == VEK_ERR_MEMORY_EXHAUSTED)
        _vek_report_error("error: %pB(%pA) is too large (%#lx bytes)", h, section, (unsigned long)alloc_size);
      return false;
    }
    allocated = true;
  }
  if (!vek_section_get_bytes(h, section, p, 0, read_size)) {
    if (allocated) std::free(p);
    return false;
  }
  *buffer = p;
  return true;
}

// ---------------------------------------------------------------------------
// Compression

int64_t vek_compress_section_contents(vek *h, vek_section_record *section) {
  const elf_class_ops *cls = compress_elf_class(h);
  const int hout = cls && (h->file_flags & VEK_FILE_ELF_COMPRESSION) ? cls->chdr_size : 0;
  const int new_header = hout ? hout : k_legacy_header_bytes;
  const bool zstd_out = (h->file_flags & VEK_FILE_ZSTD) != 0;

  int old_header = 0;
  uint64_t usize = section->size;
  uint32_t old_align = 0, type = 0;
  bool compressed = vek_is_section_compressed_info(h, section, &old_header, &usize, &old_align, &type);
  if (compressed && old_header < 0) VEK_INTERNAL_ABORT();
  if (usize == UINT64_MAX) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return -1;
  }

  unsigned char *const old_contents = section->contents;
  unsigned char *plain = old_contents;  // the uncompressed data
  bool plain_is_new = false;            // plain is a heap block made here
  unsigned char *block = nullptr;       // header and payload, from the pool
  uint64_t total = 0;
  bool fresh = true;  // compress the plain data now

  if (compressed) {
    // A copy of compressed input: keep a zlib payload when it may stay.
    const uint64_t old_size = section->size;
    const int oh = old_header ? old_header : k_legacy_header_bytes;
    if (!old_contents || old_size < (uint64_t)oh) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      return -1;
    }
    total = old_size - oh + new_header;
    const bool zlib_payload = old_header == 0 || type == VEK_ELFCOMPRESS_ZLIB;
    if (zlib_payload && !zstd_out && total < usize) {
      block = static_cast<unsigned char *>(vek_pool_alloc(h, total));
      if (!block) return -1;
      std::memcpy(block + new_header, old_contents + oh, old_size - oh);
      fresh = false;
    } else {
      const bool zstd_payload = type == VEK_ELFCOMPRESS_ZSTD && old_header != 0;
      if (!compress_payload_can_hold(zstd_payload, old_contents + oh, old_size - oh, usize)) {
        vek_set_error(VEK_ERR_BAD_VALUE);
        return -1;
      }
      plain = static_cast<unsigned char *>(vek_heap_alloc(usize));
      if (!plain || !_vek_decompress_buffer(type == VEK_ELFCOMPRESS_ZSTD && old_header != 0, old_contents + oh,
                                            old_size - oh, plain, usize)) {
        std::free(plain);
        vek_set_error(VEK_ERR_BAD_VALUE);
        return -1;
      }
      plain_is_new = true;
      // zlib that did not shrink is stored plain without compressing again.
      fresh = (type == VEK_ELFCOMPRESS_ZSTD && old_header != 0) || zstd_out;
    }
  }

  if (fresh) {
    if (!plain) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      return -1;
    }
    uint64_t bound = compress_bound(usize);
    block = static_cast<unsigned char *>(vek_pool_alloc(h, new_header + bound));
    bool ok = block != nullptr;
    uint64_t clen = 0;
    if (ok && zstd_out) {
      size_t r = ZSTD_compress(block + new_header, (size_t)bound, plain, (size_t)usize, 3);
      ok = !ZSTD_isError(r);
      clen = r;
    } else if (ok) {
      uLongf dl = (uLongf)bound;
      ok = compress2(block + new_header, &dl, plain, (uLong)usize, Z_DEFAULT_COMPRESSION) == Z_OK;
      clen = dl;
    }
    if (!ok) {
      if (block) vek_pool_release(h, block);
      if (plain_is_new) std::free(plain);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return -1;
    }
    total = new_header + clen;
  }

  // Settle: the compressed block when it is smaller, else the plain data.
  if (compressed && old_header != 0 && old_align <= 62 && plain_is_new) section->align_log2 = old_align;
  unsigned char *new_contents;
  if (block && total < usize) {
    section->size = usize;
    vek_update_compression_header(h, block, section);
    section->size = total;
    vek_section_set_codec(section, VEK_CODEC_FINAL_IN_MEMORY);
    new_contents = block;
    if (plain_is_new) std::free(plain);
  } else {
    if (block) vek_pool_release(h, block);
    section->size = usize;
    if (cls) {
      if (elf_shdr_rec *hdr = elf_section_header(section)) hdr->sh_flags &= ~SHF_COMPRESSED;
    }
    vek_section_set_codec(section, VEK_CODEC_PLAIN);
    new_contents = plain;
  }
  section->flags |= VEK_SECF_IN_MEMORY;
  section->contents = new_contents;
  if (old_contents && old_contents != new_contents) std::free(old_contents);
  return (int64_t)usize;
}

bool vek_prepare_section_compression(vek *h, vek_section_record *section) {
  if (h->direction != VEK_OPEN_READ || section->size == 0 || section->input_size != 0 || section->contents ||
      vek_section_codec(section) != VEK_CODEC_PLAIN || vek_section_size_implausible(h, section)) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  auto *data = static_cast<unsigned char *>(vek_heap_alloc(section->size));
  if (!data) return false;
  if (!vek_section_get_bytes(h, section, data, 0, section->size)) {
    std::free(data);
    return false;
  }
  if (!compress_held_contents(h, section, data)) return false;
  // Data that did not shrink stays plain in memory: it moves to the handle's
  // pool, which closing the handle releases.
  if (section->contents == data) {
    auto *kept = static_cast<unsigned char *>(vek_pool_alloc(h, section->size));
    if (kept) std::memcpy(kept, data, section->size);
    section->contents = kept;
    std::free(data);
    if (!kept) return false;
  }
  return true;
}

bool vek_compress_section_buffer(vek *h, vek_section_record *section, unsigned char *data) {
  if (h->direction != VEK_OPEN_WRITE || section->size == 0 || section->contents || section->packed_size != 0 ||
      vek_section_codec(section) != VEK_CODEC_PLAIN || !data) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  return compress_held_contents(h, section, data);
}

// ---------------------------------------------------------------------------
// Copying between files

bool vek_prepare_section_recode(vek *in, vek_section_record *in_section, vek *out, const char **out_name,
                                uint64_t *out_size) {
  const char *name = in_section->name;
  if ((in_section->flags & (VEK_SECF_DEBUGGING | VEK_SECF_CONTENTS)) == (VEK_SECF_DEBUGGING | VEK_SECF_CONTENTS) &&
      name) {
    const char *tail = nullptr;
    const char *lead = nullptr;
    if (out->file_flags & (VEK_FILE_DECOMPRESS | VEK_FILE_ELF_COMPRESSION)) {
      if (compress_starts_with(name, ".zdebug_")) lead = ".", tail = name + 2;
    } else if (vek_section_codec(in_section) == VEK_CODEC_FINAL_IN_MEMORY) {
      if (compress_starts_with(name, ".debug_")) lead = ".z", tail = name + 1;
    }
    if (tail) {
      size_t ll = std::strlen(lead), tl = std::strlen(tail);
      auto *n = static_cast<char *>(vek_pool_alloc(out, ll + tl + 1));
      if (!n) return false;
      std::memcpy(n, lead, ll);
      std::memcpy(n + ll, tail, tl + 1);
      name = n;
    }
  }
  *out_name = name;
  uint64_t size = in_section->size;
  const elf_class_ops *ci = compress_elf_class(in), *co = compress_elf_class(out);
  if (ci && co && ci != co) {
    if (in_section->name && std::strcmp(in_section->name, ".note.gnu.property") == 0) {
      size = _vek_elf_gnu_property_note_size(in, out);
    } else if (!(in->file_flags & VEK_FILE_DECOMPRESS) && compress_has_shf(in, in_section)) {
      if (co->chdr_size > ci->chdr_size)
        size += co->chdr_size - ci->chdr_size;
      else if (size >= (uint64_t)(ci->chdr_size - co->chdr_size))
        size -= ci->chdr_size - co->chdr_size;
    }
  }
  *out_size = size;
  return true;
}

// Between the classes a compressed section keeps its payload and gets the
// compression header of the output's class.
bool vek_recode_section_contents(vek *in, vek_section_record *in_section, vek *out, unsigned char **contents,
                                 uint64_t *size) {
  const elf_class_ops *ci = compress_elf_class(in), *co = compress_elf_class(out);
  if (!ci || !co || ci == co) return true;
  if (in_section->name && std::strcmp(in_section->name, ".note.gnu.property") == 0)
    return _vek_elf_rewrite_gnu_property_note(in, in_section, out, contents, size);
  if ((in->file_flags & VEK_FILE_DECOMPRESS) || !compress_has_shf(in, in_section)) return true;
  unsigned char *data = *contents;
  const uint64_t n = *size, hin = ci->chdr_size, hout = co->chdr_size;
  if (!data || n < hin) return false;
  elf_chdr_rec chdr;
  ci->chdr_in(in, data, &chdr);
  if (hout > hin) {
    auto *grown = static_cast<unsigned char *>(vek_heap_alloc(n - hin + hout));
    if (!grown) return false;
    co->chdr_out(out, &chdr, grown);
    std::memcpy(grown + hout, data + hin, n - hin);
    std::free(data);
    *contents = grown;
  } else {
    co->chdr_out(out, &chdr, data);
    std::memmove(data + hout, data + hin, n - hin);
  }
  *size = n - hin + hout;
  return true;
}

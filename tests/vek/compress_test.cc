// Compressed sections through their own functions on small in-memory
// payloads: both ELF header classes, both codecs, the legacy header, the
// error cases and compression on output. The compressed buffers are made
// here with zlib and zstd themselves.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/messages.h"
#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "vek/compress.h"
#include "vek/elf/elf.h"
#include "vek/section.h"
#include "vek/x86/elf-x86.h"

namespace {

using bytes = std::vector<unsigned char>;

using vek_test::g_messages;
using vek_test::put_be;
using vek_test::put_le;

// Text that compresses, but only a little.
bytes sample_text(size_t n) {
  bytes b(n);
  // A linear congruential generator with a fixed start, so each run gets the same text; unsigned
  // overflow wraps by definition. Bits 16 to 19 pick the character, since the lowest bits of such
  // a generator repeat after a few steps. With 16 characters a byte carries about 4 bits, so a
  // codec can save roughly half.
  uint32_t x = 7;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = (unsigned char)("etaoinshrdlu .,\n"[(x >> 16) % 16]);
  }
  return b;
}

bytes zlib_of(const bytes &in) {
  // n goes in as the room available and comes back as the bytes used, which is what the vector is
  // then cut to. The check is an EXPECT because googletest's ASSERT macros need a function that
  // returns void.
  uLongf n = compressBound(in.size());
  bytes out(n);
  EXPECT_EQ(compress2(out.data(), &n, in.data(), in.size(), Z_DEFAULT_COMPRESSION), Z_OK);
  out.resize(n);
  return out;
}

bytes zstd_of(const bytes &in) {
  bytes out(ZSTD_compressBound(in.size()));
  // The result is a size or an error code in the same integer, so it has to pass ZSTD_isError
  // before it is used as a length.
  size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// Little-endian ELF compression header. The 64-bit form is 4 + 4 + 8 + 8 = 24 bytes and the 32-bit
// form 4 + 4 + 4 = 12. Type 1 is zlib and type 2 zstd; other values are passed through for the
// error cases.
bytes chdr(bool elf64, uint32_t type, uint64_t size, uint64_t align) {
  bytes b;
  put_le(b, type, 4);
  if (elf64) {
    // A reserved word that exists in the 64-bit form alone and puts the size at offset 8.
    put_le(b, 0, 4);
    put_le(b, size, 8);
    put_le(b, align, 8);
  } else {
    put_le(b, (uint32_t)size, 4);
    put_le(b, (uint32_t)align, 4);
  }
  return b;
}

// 12 bytes for both ELF classes: the mark and a big-endian size, whatever the byte order of the
// file.
bytes legacy_header(uint64_t size) {
  bytes b = {'Z', 'L', 'I', 'B'};
  put_be(b, size, 8);
  return b;
}

// a is taken by value, so the caller's buffer is left as it was.
bytes cat(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

vek_format_vector elf_stub(const char *name, const vek_format_vector *elf) {
  vek_format_vector v = stub_vector(name, 1, nullptr, VEK_FLAVOUR_ELF);
  // The ELF class is read from this record, so borrowing it gives the stub the right header size
  // without the real vector's functions.
  v.format_private = elf->format_private;
  return v;
}

struct CompressTest : testing::Test {
  // Stub vectors with the x86 backend records, which give the ELF class.
  vek_format_vector elf64 = elf_stub("elf64-x86-64", &elf64_x86_64_vec);
  vek_format_vector elf32 = elf_stub("elf32-i386", &elf32_i386_vec);
  vek_format_vector raw = stub_vector("binary", 1);
  // Points at the three vectors above and is used by the guard below. Members are built in this
  // order and destroyed in reverse, so keep the order.
  const vek_format_vector *list[4] = {&elf64, &elf32, &raw, nullptr};
  stub_target_list guard{list};
  vek_test::scratch_dir dir;
  std::vector<std::string> paths;
  std::vector<vek *> handles;
  // Owned by the test: the sections hold plain pointers to these records.
  std::vector<vek_elf_section_rec *> headers;
  vek_test::message_guard capture;

  // Handles go first, because their sections still point at the header records until then.
  void TearDown() override {
    for (vek *h : handles) vek_close_without_write(h);
    for (vek_elf_section_rec *s : headers) delete s;
  }

  // A handle reading FILE (a few bytes of padding, then DATA at offset 8).
  vek *reader(const char *target, const bytes &data) {
    // The padding makes a read that ignores the section's file offset return 0xee bytes instead of
    // the data.
    bytes file = cat(bytes(8, 0xee), data);
    paths.push_back(dir.write("in" + std::to_string(paths.size()), std::string(file.begin(), file.end())));
    vek *h = vek_open_read(paths.back().c_str(), target);
    EXPECT_NE(h, nullptr);
    // Set by hand: the file is bare section data, which no format probe could recognise.
    h->format = VEK_FORMAT_OBJECT;
    handles.push_back(h);
    return h;
  }

  vek *writer(const char *target, uint32_t flags) {
    paths.push_back(dir / ("out" + std::to_string(paths.size())));
    vek *h = vek_open_write(paths.back().c_str(), target);
    EXPECT_NE(h, nullptr) << vek_error_message(vek_last_error());
    h->format = VEK_FORMAT_OBJECT;
    // These flags choose the output form: compression on or off, ELF header or legacy, zlib or
    // zstd.
    h->file_flags |= flags;
    handles.push_back(h);
    return h;
  }

  // A section over the data at offset 8; ELF flags given for ELF handles.
  vek_section_record *section(vek *h, const char *name, uint64_t size, uint64_t sh_flags = 0) {
    vek_section_record *s = vek_section_make_flagged(h, name, VEK_SECF_CONTENTS | VEK_SECF_DEBUGGING);
    EXPECT_NE(s, nullptr);
    // The size on disk, header included. Setting up decompression later replaces it with the
    // expanded size.
    s->size = size;
    s->file_offset = 8;
    // The SHF_COMPRESSED flag lives in the ELF header record, so ELF sections need one. The binary
    // target has none, and its sections are judged by name and contents.
    if (h->target->format_family == VEK_FLAVOUR_ELF) {
      auto *es = new vek_elf_section_rec{};
      es->own_header.sh_flags = sh_flags;
      headers.push_back(es);
      s->format_data = es;
    }
    return s;
  }
};

TEST_F(CompressTest, StyleNames) {
  struct {
    const char *name;
    uint32_t value;
  } cases[] = {{"none", 0},      {"zlib", 4},      {"zlib-gnu", 2}, {"zlib-gabi", 4},
               {"zstd", 8},      {"ZSTD", 8},      {"Zlib-Gabi", 4}, {"lz4", 16}, {"", 16}};
  // Case does not matter, and zlib and zlib-gabi are the same style, 4. Any other text, the empty
  // one included, gives 16, the unknown style. The way back is not one to one: 4 is named zlib.
  for (auto &c : cases) EXPECT_EQ(vek_compression_by_name(c.name), c.value) << c.name;
  EXPECT_STREQ(vek_compression_name(VEK_COMPRESS_NONE), "none");
  EXPECT_STREQ(vek_compression_name(VEK_COMPRESS_ZLIB_GNU), "zlib-gnu");
  EXPECT_STREQ(vek_compression_name(VEK_COMPRESS_ZLIB_GABI), "zlib");
  EXPECT_STREQ(vek_compression_name(VEK_COMPRESS_ZSTD), "zstd");
  EXPECT_EQ(vek_compression_name(VEK_COMPRESS_UNKNOWN), nullptr);
  // 3 is a number between two styles and has no name either.
  EXPECT_EQ(vek_compression_name((vek_compression_style)3), nullptr);
}

TEST_F(CompressTest, DecompressBufferExactly) {
  bytes a = sample_text(3000), b = sample_text(500);
  // Two complete zlib streams end to end, 3000 and 500 bytes of text: the decoder has to start
  // again after the first and fill all 3500 bytes.
  bytes both = cat(zlib_of(a), zlib_of(b));
  bytes want = cat(a, b);
  bytes out(want.size());
  EXPECT_TRUE(_vek_decompress_buffer(false, both.data(), both.size(), out.data(), out.size()));
  EXPECT_EQ(out, want);
  // One byte too few or too many in the output is a failure.
  EXPECT_FALSE(_vek_decompress_buffer(false, both.data(), both.size(), out.data(), out.size() - 1));
  // With one byte more than the streams yield, the input runs out before the output is full.
  bytes big(want.size() + 1);
  EXPECT_FALSE(_vek_decompress_buffer(false, both.data(), both.size(), big.data(), big.size()));
  // A corrupt stream fails.
  bytes bad = zlib_of(a);
  // One damaged byte in the middle breaks either the deflate data or the checksum at the end of
  // the stream.
  bad[bad.size() / 2] ^= 0xff;
  EXPECT_FALSE(_vek_decompress_buffer(false, bad.data(), bad.size(), out.data(), a.size()));

  bytes z = zstd_of(a);
  bytes zo(a.size());
  EXPECT_TRUE(_vek_decompress_buffer(true, z.data(), z.size(), zo.data(), zo.size()));
  EXPECT_EQ(zo, a);
  bytes zbig(a.size() + 8);
  // The same rule for zstd: an output 8 bytes too long fails, and so does a frame that lacks its
  // last 3 bytes.
  EXPECT_FALSE(_vek_decompress_buffer(true, z.data(), z.size(), zbig.data(), zbig.size()));
  EXPECT_FALSE(_vek_decompress_buffer(true, z.data(), z.size() - 3, zo.data(), zo.size()));
}

// zlib and zstd behind both ELF header classes, and the legacy header:
// set up as an input section, then read in full.
TEST_F(CompressTest, PayloadsDecompressToTheirSource) {
  bytes src = sample_text(5000);
  struct {
    const char *target;
    bool elf64;
    uint32_t type;  // 0: legacy header
  } cases[] = {{"elf64-x86-64", true, 1}, {"elf64-x86-64", true, 2}, {"elf32-i386", false, 1},
               {"elf32-i386", false, 2},  {"elf64-x86-64", true, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.target) + " type " + std::to_string(c.type));
    bytes payload = c.type == 2 ? zstd_of(src) : zlib_of(src);
    // The legacy form has no type field, so type 0 stands for it here; its payload is zlib.
    bytes data = c.type ? cat(chdr(c.elf64, c.type, src.size(), 16), payload) : cat(legacy_header(src.size()), payload);
    vek *h = reader(c.target, data);
    vek_section_record *s =
        section(h, c.type ? ".debug_info" : ".zdebug_info", data.size(), c.type ? SHF_COMPRESSED : 0);
    EXPECT_EQ(vek_compression_header_bytes(h, s), c.type ? (c.elf64 ? 24 : 12) : 0);
    // Odd starting values, so that a result the function leaves unset shows up in the checks
    // below.
    int hsize = 99;
    uint64_t usize = 0;
    uint32_t align = 9, type = 0;
    EXPECT_TRUE(vek_is_section_compressed_info(h, s, &hsize, &usize, &align, &type));
    EXPECT_EQ(usize, src.size());
    EXPECT_EQ(type, c.type);
    // The legacy header is reported as 0 bytes, so this value counts the ELF header only and
    // cannot be used to skip the 12 bytes of the legacy one.
    EXPECT_EQ(hsize, c.type ? (c.elf64 ? 24 : 12) : 0);
    EXPECT_TRUE(vek_section_has_compressed_data(h, s));
    ASSERT_TRUE(vek_init_section_decompress_status(h, s));
    // From here on size is the expanded size, which readers allocate and ask for, while the size
    // on disk moves to packed_size. That is why a second setup has to be refused: it would take
    // the expanded size for the packed one.
    EXPECT_EQ(s->size, src.size());
    EXPECT_EQ(s->packed_size, data.size());
    EXPECT_EQ(vek_section_codec(s), c.type == 2 ? VEK_CODEC_ZSTD_ON_DISK : VEK_CODEC_ZLIB_ON_DISK);
    // The alignment of 16 in the header becomes its power, as 2**4 is 16.
    if (c.type) EXPECT_EQ(s->align_log2, 4u);
    // Set up once only.
    EXPECT_FALSE(vek_init_section_decompress_status(h, s));
    EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
    unsigned char *buf = nullptr;
    ASSERT_TRUE(vek_malloc_and_get_section(h, s, &buf));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(bytes(buf, buf + src.size()), src);
    std::free(buf);
    // Partial reads of a compressed section are refused.
    EXPECT_EQ(g_messages, "");
    unsigned char chunk[4];
    EXPECT_FALSE(vek_section_get_bytes(h, s, chunk, 0, 4));
    EXPECT_EQ(g_messages, paths.back() + ": unable to get decompressed section " + s->name + "\n");
    // The next case starts by expecting no messages.
    g_messages.clear();
  }
}

TEST_F(CompressTest, HeaderErrors) {
  bytes src = sample_text(400);
  bytes payload = zlib_of(src);
  // ch_type 3: compressed, but the header does not parse.
  {
    bytes data = cat(chdr(true, 3, src.size(), 1), payload);
    vek *h = reader("elf64-x86-64", data);
    vek_section_record *s = section(h, ".debug_info", data.size(), SHF_COMPRESSED);
    int hsize = 0;
    uint64_t usize = 0;
    uint32_t align = 0, type = 0;
    // True with a header size of -1 means that the section is marked compressed but its header
    // cannot be used. The plain question on the next lines answers no for the same section, so a
    // caller that needs the difference has to look at the size.
    EXPECT_TRUE(vek_is_section_compressed_info(h, s, &hsize, &usize, &align, &type));
    EXPECT_EQ(hsize, -1);
    EXPECT_FALSE(vek_section_has_compressed_data(h, s));
    EXPECT_FALSE(vek_init_section_decompress_status(h, s));
    EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
    // A failed setup must leave the section as plain data.
    EXPECT_EQ(vek_section_codec(s), VEK_CODEC_PLAIN);
  }
  // An alignment that is not a power of two.
  {
    // 12 is the case here: the alignment is kept as a power of two, and 12 is none.
    bytes data = cat(chdr(false, 1, src.size(), 12), payload);
    vek *h = reader("elf32-i386", data);
    vek_section_record *s = section(h, ".debug_info", data.size(), SHF_COMPRESSED);
    EXPECT_FALSE(vek_init_section_decompress_status(h, s));
    EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
  }
  // A wrong ch_size, smaller or larger than the data: a bad value on reading.
  for (uint64_t wrong : {src.size() - 1, src.size() + 1, (uint64_t)1}) {
    bytes data = cat(chdr(true, 1, wrong, 1), payload);
    vek *h = reader("elf64-x86-64", data);
    vek_section_record *s = section(h, ".debug_info", data.size(), SHF_COMPRESSED);
    // Setup reads just the header, so a wrong size passes here and is found when the payload is
    // inflated: 399, 401 or 1 against the true 400 bytes.
    ASSERT_TRUE(vek_init_section_decompress_status(h, s));
    unsigned char *buf = nullptr;
    EXPECT_FALSE(vek_malloc_and_get_section(h, s, &buf));
    EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
    // No half-filled buffer is handed out on failure, so the caller has nothing to free.
    EXPECT_EQ(buf, nullptr);
  }
  // A size of 4 GiB or more cannot be represented.
  {
    // 1 << 32 is the first size that needs more than 32 bits, and setup itself refuses it.
    bytes data = cat(chdr(true, 1, (uint64_t)1 << 32, 1), payload);
    vek *h = reader("elf64-x86-64", data);
    vek_section_record *s = section(h, ".debug_info", data.size(), SHF_COMPRESSED);
    EXPECT_FALSE(vek_init_section_decompress_status(h, s));
    EXPECT_EQ(vek_last_error(), VEK_ERR_NONREPRESENTABLE);
  }
  // Just below 4 GiB in a file of a few hundred bytes: too large, and no
  // allocation is tried.
  {
    bytes data = cat(chdr(true, 1, 0xffffffffu, 1), payload);
    vek *h = reader("elf64-x86-64", data);
    vek_section_record *s = section(h, ".debug_big", data.size(), SHF_COMPRESSED);
    // 0xffffffff still fits 32 bits, so setup accepts it and the limit based on the packed size
    // has to catch it on reading.
    ASSERT_TRUE(vek_init_section_decompress_status(h, s));
    unsigned char *buf = nullptr;
    EXPECT_FALSE(vek_malloc_and_get_section(h, s, &buf));
    EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
    EXPECT_EQ(g_messages, "error: " + paths.back() + "(.debug_big) is too large (0xffffffff bytes)\n");
  }
  // The legacy form needs its "ZLIB" mark; a truncated header cannot be read.
  {
    bytes data = cat({'Z', 'L', 'I', 'X', 0, 0, 0, 0, 0, 0, 1, 0}, payload);
    vek *h = reader("elf64-x86-64", data);
    vek_section_record *s = section(h, ".zdebug_info", data.size());
    EXPECT_FALSE(vek_section_has_compressed_data(h, s));
    EXPECT_FALSE(vek_init_section_decompress_status(h, s));
    EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
    // 5 bytes cannot hold the 12 bytes of a legacy header.
    vek_section_record *t = section(h, ".zdebug_line", 5);
    EXPECT_FALSE(vek_init_section_decompress_status(h, t));
  }
}

TEST_F(CompressTest, DebugStrMayStartWithZlibText) {
  // Twelve bytes, as long as a legacy header, that start with its mark. The byte after the mark is
  // the letter r; in a real header it is the top byte of a 64-bit size and so 0 for sizes below
  // 2**56. For .debug_str this tells text from a header, while the same bytes in .debug_line count
  // as compressed.
  bytes text = {'Z', 'L', 'I', 'B', 'r', 'a', 'r', 'y', 0, 'x', 0, 0};
  vek *h = reader("binary", text);
  vek_section_record *s = section(h, ".debug_str", text.size());
  int hsize;
  uint64_t usize;
  uint32_t align, type;
  usize = 0;
  EXPECT_FALSE(vek_is_section_compressed_info(h, s, &hsize, &usize, &align, &type));
  // Plain data reports its own size, which is what decides compressing it.
  EXPECT_EQ(usize, text.size());
  vek_section_record *t = section(h, ".debug_line", text.size());
  EXPECT_TRUE(vek_is_section_compressed_info(h, t, &hsize, &usize, &align, &type));
  EXPECT_EQ(hsize, 0);
}

// Output-side compression, then the payload inflated back.
TEST_F(CompressTest, CompressionRoundTrips) {
  bytes src = sample_text(6000);
  struct {
    const char *target;
    uint32_t flags;
    // Bytes in front of the payload, 12 for the 32-bit ELF header and for the legacy one alike.
    int header;
    uint32_t type;  // 0: legacy
  } cases[] = {
      {"elf64-x86-64", VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION, 24, 1},
      {"elf64-x86-64", VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION | VEK_FILE_ZSTD, 24, 2},
      {"elf32-i386", VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION, 12, 1},
      {"elf32-i386", VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION | VEK_FILE_ZSTD, 12, 2},
      {"elf64-x86-64", VEK_FILE_COMPRESS, 12, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.target) + " type " + std::to_string(c.type));
    vek *h = writer(c.target, c.flags);
    vek_section_record *s = section(h, ".debug_info", src.size());
    // An alignment of 8, to be found again in the compression header.
    s->align_log2 = 3;
    // Allocated with malloc because the buffer is handed over: once compressed, the section has
    // its own contents, and this test frees nothing. With plain data the caller keeps the buffer,
    // as the next test shows.
    auto *data = static_cast<unsigned char *>(std::malloc(src.size()));
    std::memcpy(data, src.data(), src.size());
    ASSERT_TRUE(vek_compress_section_buffer(h, s, data));
    EXPECT_EQ(vek_section_codec(s), VEK_CODEC_FINAL_IN_MEMORY);
    EXPECT_TRUE(s->flags & VEK_SECF_IN_MEMORY);
    // An ASSERT, since the checks below read a header and subtract its size.
    ASSERT_LT(s->size, src.size());
    const elf_shdr_rec *hdr = elf_section_header(s);
    const unsigned char *c0 = s->contents;
    if (c.type) {
      EXPECT_TRUE(hdr->sh_flags & SHF_COMPRESSED);
      // The type is little-endian, so its first byte is the whole value.
      EXPECT_EQ(c0[0], c.type);
      if (c.header == 24) {
        EXPECT_EQ(vek_test::read_le64(c0 + 8), src.size());
        // Two alignments must be kept apart. The header records that of the data, 8, while the
        // section now takes that of the header itself: 8 for the 64-bit form, 4 for the 32-bit one
        // and 1 for the legacy one. The 32-bit cases show it, where align_log2 drops from 3 to 2.
        EXPECT_EQ(vek_test::read_le64(c0 + 16), 8u);
        EXPECT_EQ(s->align_log2, 3u);
        EXPECT_EQ(hdr->sh_addralign, 8u);
      } else {
        EXPECT_EQ(vek_test::read_le32(c0 + 4), src.size());
        EXPECT_EQ(vek_test::read_le32(c0 + 8), 8u);
        EXPECT_EQ(s->align_log2, 2u);
        EXPECT_EQ(hdr->sh_addralign, 4u);
      }
    } else {
      EXPECT_EQ(std::memcmp(c0, "ZLIB", 4), 0);
      EXPECT_EQ(vek_test::read_be(c0 + 4, 8), src.size());
      EXPECT_EQ(s->align_log2, 0u);
      EXPECT_FALSE(hdr->sh_flags & SHF_COMPRESSED);
    }
    bytes back(src.size());
    // The output has exactly the source's size, so a payload that is short or long by a byte fails
    // here.
    EXPECT_TRUE(_vek_decompress_buffer(c.type == 2, c0 + c.header, s->size - c.header, back.data(), back.size()));
    EXPECT_EQ(back, src);
    // Full contents of the final form are handed out as they are.
    unsigned char *copy = nullptr;
    // The final form counts as the section's contents: the copy is s->size bytes, header included,
    // and is not inflated.
    ASSERT_TRUE(vek_load_section_contents(h, s, &copy));
    EXPECT_EQ(std::memcmp(copy, c0, s->size), 0);
    std::free(copy);
  }
}

TEST_F(CompressTest, IncompressibleDataStaysPlain) {
  for (uint32_t extra : {0u, (uint32_t)VEK_FILE_ZSTD}) {
    vek *h = writer("elf64-x86-64", VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION | extra);
    // Marked compressed beforehand, to see the mark taken off again. 10 bytes can never shrink, as
    // the header alone takes 24.
    vek_section_record *s = section(h, ".debug_info", 10, SHF_COMPRESSED);
    auto *data = static_cast<unsigned char *>(std::malloc(10));
    std::memcpy(data, "\x93\x11\xfe\x07\x5a\xc4\x88\x31\x02\xd9", 10);
    ASSERT_TRUE(vek_compress_section_buffer(h, s, data));
    EXPECT_EQ(s->size, 10u);
    // The very same buffer, not a copy, which is why it is freed through s->contents below.
    EXPECT_EQ(s->contents, data);
    EXPECT_EQ(vek_section_codec(s), VEK_CODEC_PLAIN);
    EXPECT_FALSE(elf_section_header(s)->sh_flags & SHF_COMPRESSED);
    std::free(s->contents);  // plain contents stay the caller's
  }
  // Larger incompressible data: the output bound of both codecs holds it.
  bytes noise(70000);
  uint32_t x = 12345;
  // Eight bits from the upper part of the generator, close to random, so both the input and the
  // attempt to compress it are large.
  for (auto &b : noise) b = (unsigned char)((x = x * 1103515245u + 12345u) >> 23);
  vek *h = writer("elf64-x86-64", VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION | VEK_FILE_ZSTD);
  vek_section_record *s = section(h, ".debug_info", noise.size());
  auto *data = static_cast<unsigned char *>(std::malloc(noise.size()));
  std::memcpy(data, noise.data(), noise.size());
  ASSERT_TRUE(vek_compress_section_buffer(h, s, data));
  EXPECT_EQ(s->size, noise.size());
  EXPECT_EQ(vek_section_codec(s), VEK_CODEC_PLAIN);
  std::free(s->contents);
}

TEST_F(CompressTest, MisuseIsRefused) {
  vek *w = writer("elf64-x86-64", VEK_FILE_COMPRESS);
  // An empty section has nothing to compress and is refused.
  vek_section_record *s = section(w, ".debug_info", 0);
  auto *data = static_cast<unsigned char *>(std::malloc(4));
  EXPECT_FALSE(vek_compress_section_buffer(w, s, data));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  // After a refusal the buffer still belongs to the caller.
  std::free(data);
  vek *r = reader("elf64-x86-64", sample_text(40));
  vek_section_record *t = section(r, ".debug_info", 40);
  // A handle opened for reading is refused: this function is for output.
  EXPECT_FALSE(vek_compress_section_buffer(r, t, nullptr));
  // A reader compresses its own section once.
  r->file_flags |= VEK_FILE_COMPRESS;
  ASSERT_TRUE(vek_prepare_section_compression(r, t));
  EXPECT_FALSE(vek_prepare_section_compression(r, t));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  // Updating the header on an output that asks for no compression ends the process, so it runs in
  // a child. The exit code must be 1 and stderr must name the function.
  EXPECT_EXIT(
      {
        vek *q = writer("elf64-x86-64", 0);
        vek_section_record *u = section(q, ".debug_x", 4);
        unsigned char hdr[24];
        vek_update_compression_header(q, hdr, u);
      },
      testing::ExitedWithCode(1), "vek_update_compression_header");
}

// Recompressing the copy of a compressed input section.
TEST_F(CompressTest, CopiesOfCompressedSections) {
  bytes src = sample_text(8000);
  // Legacy zlib input to an ELF zstd output: decompressed and compressed again.
  vek *h = writer("elf64-x86-64", VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION | VEK_FILE_ZSTD);
  bytes legacy = cat(legacy_header(src.size()), zlib_of(src));
  vek_section_record *s = section(h, ".debug_info", legacy.size());
  auto *data = static_cast<unsigned char *>(std::malloc(legacy.size()));
  std::memcpy(data, legacy.data(), legacy.size());
  // The input form is put in memory and flagged so, as the copy works on contents already loaded,
  // not on the output file.
  s->contents = data;
  s->flags |= VEK_SECF_IN_MEMORY;
  // The result is the expanded size, 8000, and not the size of the new contents, which is in
  // s->size.
  EXPECT_EQ(vek_compress_section_contents(h, s), (int64_t)src.size());
  EXPECT_EQ(vek_section_codec(s), VEK_CODEC_FINAL_IN_MEMORY);
  EXPECT_EQ(s->contents[0], 2);
  bytes back(src.size());
  EXPECT_TRUE(_vek_decompress_buffer(true, s->contents + 24, s->size - 24, back.data(), back.size()));
  EXPECT_EQ(back, src);

  // ELF zlib input to the legacy form: the payload is kept as it is.
  vek *g = writer("elf64-x86-64", VEK_FILE_COMPRESS);
  bytes payload = zlib_of(src);
  bytes elf = cat(chdr(true, 1, src.size(), 1), payload);
  vek_section_record *t = section(g, ".debug_line", elf.size(), SHF_COMPRESSED);
  auto *d2 = static_cast<unsigned char *>(std::malloc(elf.size()));
  std::memcpy(d2, elf.data(), elf.size());
  t->contents = d2;
  t->flags |= VEK_SECF_IN_MEMORY;
  // Both forms hold the same zlib stream, so the 24-byte header is swapped for one of 12 bytes and
  // nothing is inflated. Comparing with payload proves it byte for byte.
  EXPECT_EQ(vek_compress_section_contents(g, t), (int64_t)src.size());
  EXPECT_EQ(t->size, 12 + payload.size());
  EXPECT_EQ(std::memcmp(t->contents, "ZLIB", 4), 0);
  EXPECT_EQ(bytes(t->contents + 12, t->contents + t->size), payload);
}

// The highest amount of address space this process has had mapped, in KiB.
uint64_t peak_mapped_kb() {
  // The peak never falls, so a large allocation shows even after it has been freed. The 7 skips
  // the label itself; strtoull then passes over the blanks and stops before the unit. Without the
  // line the result is 0.
  std::string status = vek_test::read_file("/proc/self/status");
  size_t at = status.find("VmPeak:");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 7, nullptr, 10);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COMPRESS_TEST_ASAN 1
#endif
#endif

// A copy to zstd of a compressed section whose header claims more than its
// payload can hold: refused before the claimed size sizes an allocation.
// The allocation is seen as the peak of the mapped address space (the
// sanitizer reserves all of its own up front, and warns instead about the
// sizes it cannot give).
TEST_F(CompressTest, ClaimedSizesThePayloadCannotHoldAreRefused) {
  bytes src = sample_text(4000);
  struct claim {
    bool zstd;
    uint64_t size;
  };
  // 1 << 41 is 2 TiB; 0xf0000000 fits 32 bits; 2000 times the stream is past the 1032 to 1 that
  // deflate can reach. The last claim, 4001 for 4000 bytes of text, lies well within zstd's ratio,
  // so a limit on the ratio alone would let it through.
  const claim claims[] = {{false, 1ull << 41}, {false, 0xf0000000ull}, {false, 2000 * zlib_of(src).size()},
                          {true, 1ull << 41}, {true, src.size() + 1}};
  for (const claim &c : claims) {
    SCOPED_TRACE(std::to_string(c.size) + (c.zstd ? " zstd" : " zlib"));
    // Runs in a child process of its own, so that neither the peak nor a failed allocation of one
    // claim touches the next. The outcome has to fit into the exit code.
    auto child = [&] {
      bytes elf = cat(chdr(true, c.zstd ? 2 : 1, c.size, 1), c.zstd ? zstd_of(src) : zlib_of(src));
      vek *h = writer("elf64-x86-64", VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION | VEK_FILE_ZSTD);
      vek_section_record *t = section(h, ".debug_info", elf.size(), SHF_COMPRESSED);
      auto *data = static_cast<unsigned char *>(std::malloc(elf.size()));
      std::memcpy(data, elf.data(), elf.size());
      t->contents = data;
      t->flags |= VEK_SECF_IN_MEMORY;
      // Taken after the inputs are built, so that only the call's own growth is counted.
      uint64_t before = peak_mapped_kb();
      int64_t result = vek_compress_section_contents(h, t);
      uint64_t grown = peak_mapped_kb() - before;
#ifdef COMPRESS_TEST_ASAN
      grown = 0;
#endif
      // 256 << 10 is in KiB, that is 256 MiB: far above what 4000 bytes of text need and far below
      // the sizes claimed in the gigabytes.
      std::exit(result == -1 && vek_last_error() == VEK_ERR_BAD_VALUE && grown < (256u << 10) ? 0 : 1);
    };
    // The pattern asks for an empty stderr, so a sanitizer's warning about an allocation fails the
    // test as well.
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "^$");
  }
}

// Debug sections of real programs can expand to more than ten times the
// size of their whole file. A declared size is refused only past what the
// packed bytes can expand to: 1032 to 1 for deflate, 32768 to 1 for zstd.
TEST_F(CompressTest, SizesWithinTheCodecsExpansionAreRead) {
  const bytes zeros(1 << 20, 0);
  for (bool zstd : {false, true}) {
    SCOPED_TRACE(zstd ? "zstd" : "zlib");
    const bytes packed = zstd ? zstd_of(zeros) : zlib_of(zeros);
    const bytes data = cat(chdr(true, zstd ? 2 : 1, zeros.size(), 1), packed);
    // Makes sure that the case is what it is meant to be: a megabyte of zeros from less than a
    // tenth of that.
    ASSERT_LT(data.size() * 10, zeros.size());
    vek *h = reader("elf64-x86-64", data);
    vek_section_record *s = section(h, ".debug_info", data.size(), SHF_COMPRESSED);
    ASSERT_TRUE(vek_init_section_decompress_status(h, s));
    unsigned char *buf = nullptr;
    ASSERT_TRUE(vek_malloc_and_get_section(h, s, &buf)) << vek_error_message(vek_last_error());
    EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), buf));
    std::free(buf);

    // One expansion factor past the packed size: refused unread.
    const uint64_t most = zstd ? 32768 : 1032;
    // packed.size() + 24 is the whole section with its header, and one byte more is added before
    // multiplying. The claim is thus past the limit whether or not the header is counted as input:
    // with 1000 packed bytes, 1025 * 1032 = 1057800.
    const uint64_t claimed = (packed.size() + 24 + 1) * most;
    const bytes big = cat(chdr(true, zstd ? 2 : 1, claimed, 1), packed);
    vek *g = reader("elf64-x86-64", big);
    vek_section_record *t = section(g, ".debug_big", big.size(), SHF_COMPRESSED);
    // Setup still succeeds, as the claim is below 4 GiB; the limit applies on reading.
    ASSERT_TRUE(vek_init_section_decompress_status(g, t));
    g_messages.clear();
    EXPECT_FALSE(vek_malloc_and_get_section(g, t, &buf));
    EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
    EXPECT_NE(g_messages.find("is too large"), std::string::npos) << g_messages;
  }
}

TEST_F(CompressTest, RecodingBetweenClasses) {
  bytes src = sample_text(300);
  bytes payload = zlib_of(src);
  bytes h64 = cat(chdr(true, 1, src.size(), 8), payload);
  vek *in64 = reader("elf64-x86-64", h64);
  vek *out32 = writer("elf32-i386", 0);
  vek_section_record *s = section(in64, ".debug_info", h64.size(), SHF_COMPRESSED);
  const char *name = nullptr;
  uint64_t size = 0;
  // Only names the output section and its size, so that the output can be laid out before any
  // contents are converted: 24 bytes of header become 12, the payload stays.
  ASSERT_TRUE(vek_prepare_section_recode(in64, s, out32, &name, &size));
  EXPECT_STREQ(name, ".debug_info");
  EXPECT_EQ(size, h64.size() - 12);
  // Allocated with malloc, because the function gets the address of the pointer and may put
  // another buffer in its place.
  auto *buf = static_cast<unsigned char *>(std::malloc(h64.size()));
  std::memcpy(buf, h64.data(), h64.size());
  uint64_t n = h64.size();
  ASSERT_TRUE(vek_recode_section_contents(in64, s, out32, &buf, &n));
  EXPECT_EQ(n, h64.size() - 12);
  EXPECT_EQ(bytes(buf, buf + n), cat(chdr(false, 1, src.size(), 8), payload));

  // And back: 12 to 24 bytes in a new buffer.
  vek *out64 = writer("elf64-x86-64", 0);
  // The 32-bit form just made is the input now, so the last comparison with h64 covers a full
  // round trip.
  vek *in32 = reader("elf32-i386", bytes(buf, buf + n));
  vek_section_record *t = section(in32, ".debug_info", n, SHF_COMPRESSED);
  ASSERT_TRUE(vek_prepare_section_recode(in32, t, out64, &name, &size));
  EXPECT_EQ(size, n + 12);
  ASSERT_TRUE(vek_recode_section_contents(in32, t, out64, &buf, &n));
  EXPECT_EQ(bytes(buf, buf + n), h64);
  std::free(buf);
  unsigned char tiny[8] = {};
  unsigned char *tp = static_cast<unsigned char *>(std::malloc(8));
  std::memcpy(tp, tiny, 8);
  uint64_t tn = 8;
  // 8 bytes are fewer than the 12 of a 32-bit header, so there is nothing to convert and the call
  // has to fail. The buffer remains the test's to free.
  EXPECT_FALSE(vek_recode_section_contents(in32, t, out64, &tp, &tn));
  std::free(tp);

  // A GNU property note cannot be rewritten for the other class: the copy
  // fails instead of keeping the input's layout.
  vek_section_record *note = section(in64, ".note.gnu.property", 16);
  auto *np = static_cast<unsigned char *>(std::calloc(16, 1));
  uint64_t nn = 16;
  // Cleared so that the code checked below can only come from this call.
  vek_set_error(VEK_ERR_NONE);
  EXPECT_FALSE(vek_recode_section_contents(in64, note, out32, &np, &nn));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  // A failed conversion leaves the size as it was.
  EXPECT_EQ(nn, 16u);
  std::free(np);
}

TEST_F(CompressTest, RenamesOnCopy) {
  vek *in = reader("elf64-x86-64", bytes(16, 0));
  vek_section_record *z = section(in, ".zdebug_line", 16);
  vek_section_record *d = section(in, ".debug_line", 16);
  vek *out = writer("elf64-x86-64", VEK_FILE_DECOMPRESS);
  const char *name;
  uint64_t size;
  // An output that is to be decompressed gives up the legacy name, as .zdebug_ stands for
  // compressed contents.
  ASSERT_TRUE(vek_prepare_section_recode(in, z, out, &name, &size));
  EXPECT_STREQ(name, ".debug_line");
  vek *legacy = writer("elf64-x86-64", VEK_FILE_COMPRESS);
  // The legacy name is given only to a section that really was compressed. The codec is set by
  // hand for this: in the final form .debug_line becomes .zdebug_line, and plain again, as when
  // compression did not pay, it keeps its name.
  vek_section_set_codec(d, VEK_CODEC_FINAL_IN_MEMORY);
  ASSERT_TRUE(vek_prepare_section_recode(in, d, legacy, &name, &size));
  EXPECT_STREQ(name, ".zdebug_line");
  vek_section_set_codec(d, VEK_CODEC_PLAIN);
  ASSERT_TRUE(vek_prepare_section_recode(in, d, legacy, &name, &size));
  EXPECT_STREQ(name, ".debug_line");
}

// A stream of the caller's that counts what it is asked to read.
struct counted_stream {
  bytes data;
  int calls = 0;
  // Counts the bytes delivered, not those asked for.
  uint64_t bytes_read = 0;
};

int64_t counted_read(vek *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *c = static_cast<counted_stream *>(stream);
  ++c->calls;
  // The sign is tested first, because a negative position would turn into a huge number in the
  // cast. At or past the end the result is 0.
  if (position < 0 || (uint64_t)position >= c->data.size()) return 0;
  // A read across the end is cut short: with 20 bytes of data, 10 asked for at 15 give 5.
  int64_t n = std::min<int64_t>(count, (int64_t)c->data.size() - position);
  std::memcpy(buffer, c->data.data() + position, (size_t)n);
  c->bytes_read += (uint64_t)n;
  return n;
}

int counted_stat(vek *, void *stream, struct stat *sb) {
  std::memset(sb, 0, sizeof *sb);
  // The size is the one field filled in; the rest stays 0.
  sb->st_size = (off_t) static_cast<counted_stream *>(stream)->data.size();
  return 0;
}

// Full contents are read in one request of exactly their size, plain or
// compressed (the compressed bytes once, inflated straight into the result).
TEST_F(CompressTest, LargeContentsAreReadOnce) {
  bytes src = sample_text(1 << 20);
  for (int compressed = 0; compressed < 2; ++compressed) {
    SCOPED_TRACE(compressed);
    counted_stream cs;
    bytes body = compressed ? cat(chdr(true, 1, src.size(), 1), zlib_of(src)) : src;
    // Eight bytes in front, because section() places the data at offset 8.
    cs.data = cat(bytes(8, 0), body);
    vek *h = vek_open_with_callbacks(
        "counted", "elf64-x86-64", [](vek *, void *arg) { return arg; }, &cs, counted_read, nullptr, counted_stat);
    ASSERT_NE(h, nullptr);
    handles.push_back(h);
    h->format = VEK_FORMAT_OBJECT;
    vek_section_record *s = section(h, ".debug_info", body.size(), compressed ? SHF_COMPRESSED : 0);
    if (compressed) ASSERT_TRUE(vek_init_section_decompress_status(h, s));
    // Setup has read the header already, so the counters start again to cover the full read alone.
    cs.calls = 0;
    cs.bytes_read = 0;
    unsigned char *buf = nullptr;
    ASSERT_TRUE(vek_malloc_and_get_section(h, s, &buf));
    EXPECT_EQ(cs.calls, 1);
    // For the compressed case this is the header and the packed stream, not the expanded megabyte.
    EXPECT_EQ(cs.bytes_read, body.size());
    EXPECT_EQ(std::memcmp(buf, src.data(), src.size()), 0);
    std::free(buf);
  }
}

}  // namespace

// Library helpers: allocation, byte order at every width, bit fields,
// LEB128 with end bounds, views of file data and the generic section fetch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "util/chunkpool.h"
#include "vek/section.h"

namespace {

using bytes = std::vector<unsigned char>;

// With 4096-byte pages the mask is 0xfff and the mapping threshold is 16384 bytes. The view tests
// below take their sizes from the same threshold, so they work with other page sizes too.
TEST(Helpers, PageValues) {
  EXPECT_EQ(vek_pagesize(), (size_t)sysconf(_SC_PAGESIZE));
  EXPECT_EQ(vek_pagesize_mask(), vek_pagesize() - 1);
  EXPECT_EQ(vek_mmap_threshold(), 4 * vek_pagesize());
}

TEST(Helpers, HeapAllocation) {
  vek_thread_reset();
  // A request for 0 bytes must still return a block that free accepts, because a null result is
  // how the allocator reports failure.
  void *p = vek_heap_alloc(0);
  ASSERT_NE(p, nullptr);
  std::free(p);
  // This size does not fit a signed 64-bit value. It must be refused with an error code, not
  // passed on in a shortened form.
  EXPECT_EQ(vek_heap_alloc(uint64_t{1} << 63), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_MEMORY_EXHAUSTED);
  EXPECT_STREQ(vek_error_message(vek_last_error()), "memory exhausted");
  EXPECT_EQ(vek_heap_alloc_zeroed(~uint64_t{0}), nullptr);

  vek_thread_reset();
  void *q = vek_heap_alloc(16);
  ASSERT_NE(q, nullptr);
  // The result goes into a new variable because a failed resize leaves the old block with the
  // caller. Assigning null to q would lose the only pointer to it.
  void *r = vek_heap_resize(q, uint64_t{1} << 63);
  EXPECT_EQ(r, nullptr);  // q is still valid
  EXPECT_EQ(vek_last_error(), VEK_ERR_MEMORY_EXHAUSTED);
  // Clears the error left by the failed resize, so that the check below shows that the release
  // itself reports none.
  vek_thread_reset();
  // Null is the normal result for size 0, so the return value alone does not tell release from
  // failure; the last error does.
  EXPECT_EQ(vek_heap_resize_or_release(q, 0), nullptr);  // frees q
  EXPECT_EQ(vek_last_error(), VEK_ERR_NONE);
  auto *z = static_cast<unsigned char *>(vek_heap_alloc_zeroed(32));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z[31], 0);
  std::free(z);
}

TEST(Helpers, ByteOrderAtEveryWidth) {
  // The first and last bytes have their top bit set, so signed reads of 32 and 64 bits must extend
  // the sign when they start at the right end. The other bytes differ, which makes a swapped pair
  // show up.
  const unsigned char b[8] = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(vek_read_be16(b), 0x8102u);
  EXPECT_EQ(vek_read_le16(b), 0x0281u);
  // 0x8102 is 33026 unsigned and -32510 as a signed 16-bit value; the reader must return the
  // latter widened to 64 bits.
  EXPECT_EQ(vek_read_be16s(b), (int64_t)(int16_t)0x8102);
  EXPECT_EQ(vek_read_le16s(b), 0x0281);
  EXPECT_EQ(vek_read_be24(b), 0x810203u);
  EXPECT_EQ(vek_read_le24(b), 0x030281u);
  EXPECT_EQ(vek_read_be32(b), 0x81020304u);
  EXPECT_EQ(vek_read_le32(b), 0x04030281u);
  EXPECT_EQ(vek_read_be32s(b), (int64_t)(int32_t)0x81020304);
  // Read from offset 4 so that the most significant byte is 0x88 and the result is negative; at
  // offset 0 it would be 0x04, which has no sign to extend.
  EXPECT_EQ(vek_read_le32s(b + 4), (int64_t)(int32_t)0x88070605);
  EXPECT_EQ(vek_read_be64(b), 0x8102030405060788u);
  EXPECT_EQ(vek_read_le64(b), 0x8807060504030281u);
  EXPECT_EQ(vek_read_be64s(b), (int64_t)0x8102030405060788u);
  EXPECT_EQ(vek_read_le64s(b), (int64_t)0x8807060504030281u);
  const unsigned char m2[2] = {0xff, 0xfe};
  EXPECT_EQ(vek_read_be16s(m2), -2);
  // The array is exactly as long as the field, so a 24-bit read done as a 32-bit load would leave
  // its bounds.
  const unsigned char l3[3] = {0x01, 0x02, 0x03};
  EXPECT_EQ(vek_read_le24(l3), 0x030201u);

  // Pairs each writer with the reader of the same width and order, so one loop checks both the
  // stored bytes and the way back.
  struct {
    void (*write)(uint64_t, void *);
    uint64_t (*read)(const void *);
    int width;
    bytes want;
  } writers[] = {
      {vek_write_be16, vek_read_be16, 2, {0x78, 0x9a}},
      {vek_write_le16, vek_read_le16, 2, {0x9a, 0x78}},
      {vek_write_be24, vek_read_be24, 3, {0x56, 0x78, 0x9a}},
      {vek_write_le24, vek_read_le24, 3, {0x9a, 0x78, 0x56}},
      {vek_write_be32, vek_read_be32, 4, {0x34, 0x56, 0x78, 0x9a}},
      {vek_write_le32, vek_read_le32, 4, {0x9a, 0x78, 0x56, 0x34}},
      {vek_write_be64, vek_read_be64, 8, {0xf0, 0xde, 0x12, 0x34, 0x34, 0x56, 0x78, 0x9a}},
      {vek_write_le64, vek_read_le64, 8, {0x9a, 0x78, 0x56, 0x34, 0x34, 0x12, 0xde, 0xf0}},
  };
  // Writers narrower than 64 bits keep the low-order bytes: the 16-bit ones store 0x789a and the
  // 24-bit ones 0x56789a.
  const uint64_t value = 0xf0de12343456789aull;
  for (const auto &w : writers) {
    // One byte more than the widest field, so that a guard byte follows the field at every width.
    unsigned char buf[9];
    std::memset(buf, 0xee, sizeof buf);
    w.write(value, buf);
    EXPECT_EQ(bytes(buf, buf + w.width), w.want) << w.width;
    EXPECT_EQ(buf[w.width], 0xee) << "wrote past the field";
    // Shifting a 64-bit value by 64 is undefined, so width 8 gets its mask directly. Width 3 gives
    // (1 << 24) - 1, which is 0xffffff.
    uint64_t mask = w.width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * w.width)) - 1;
    EXPECT_EQ(w.read(buf), value & mask);
  }
  unsigned char b3[3];
  vek_write_be24(0x123456, b3);
  EXPECT_EQ(bytes(b3, b3 + 3), (bytes{0x12, 0x34, 0x56}));
}

TEST(Helpers, BitFields) {
  unsigned char buf[12];
  // The width is given in bits and the last argument selects big-endian order.
  vek_put_bits(0x1122, buf, 16, true);
  EXPECT_EQ(bytes(buf, buf + 2), (bytes{0x11, 0x22}));
  EXPECT_EQ(vek_get_bits(buf, 16, true), 0x1122u);
  vek_put_bits(0x1122, buf, 16, false);
  EXPECT_EQ(bytes(buf, buf + 2), (bytes{0x22, 0x11}));
  EXPECT_EQ(vek_get_bits(buf, 16, false), 0x1122u);
  std::memset(buf, 0xee, sizeof buf);
  // A field of width 0 touches no memory: the guard value stays and the read gives 0.
  vek_put_bits(0x1122, buf, 0, true);
  EXPECT_EQ(buf[0], 0xee);
  EXPECT_EQ(vek_get_bits(buf, 0, true), 0u);
  // Wider than 64 bits: zeros in the extra high-order bytes.
  vek_put_bits(0x0102030405060708ull, buf, 80, true);
  EXPECT_EQ(bytes(buf, buf + 10), (bytes{0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(vek_get_bits(buf, 80, true), 0x0102030405060708ull);
  // In little-endian order the high-order bytes come last, so the two padding zeros follow the
  // value instead of preceding it.
  vek_put_bits(0x0102030405060708ull, buf, 80, false);
  EXPECT_EQ(bytes(buf, buf + 10), (bytes{8, 7, 6, 5, 4, 3, 2, 1, 0, 0}));
  EXPECT_EQ(vek_get_bits(buf, 80, false), 0x0102030405060708ull);
  // 12 is not a whole number of bytes, which ends the process with status 1. EXPECT_EXIT runs the
  // call in a child process, so the remaining checks still run.
  EXPECT_EXIT(vek_get_bits(buf, 12, true), testing::ExitedWithCode(1), "internal error, aborting at");
  EXPECT_EXIT(vek_put_bits(0, buf, 12, true), testing::ExitedWithCode(1), "in vek_put_bits");
}

TEST(Helpers, Leb128) {
  const unsigned char u[] = {0xe5, 0x8e, 0x26};
  uint32_t len = 0;
  // Seven bits per byte, lowest group first: 0x65 + (0x0e << 7) + (0x26 << 14) = 101 + 1792 +
  // 622592 = 624485.
  EXPECT_EQ(_vek_read_uleb128(nullptr, u, &len), 624485u);
  EXPECT_EQ(len, 3u);
  const unsigned char s[] = {0xc0, 0xbb, 0x78};
  // The groups add up to 1973696. The last byte, 0x78, has bit 0x40 set, so 1 << 21 is taken off,
  // which leaves -123456.
  EXPECT_EQ(_vek_read_sleb128(nullptr, s, &len), -123456);
  EXPECT_EQ(len, 3u);
  // Bytes beyond a shift of 64 are consumed and add nothing.
  const unsigned char longer[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  // Ten groups already fill 64 bits, but the length must count all twelve bytes so that a caller
  // can step over the whole number.
  EXPECT_EQ(_vek_read_uleb128(nullptr, longer, &len), ~uint64_t{0});
  EXPECT_EQ(len, 12u);

  struct {
    bytes data;
    size_t end;  // bytes the reader may see
    bool is_signed;
    uint64_t want;
    size_t consumed;
  } bounded[] = {
      {{0xe5, 0x8e, 0x26}, 3, false, 624485, 3},
      {{0xc0, 0xbb, 0x78}, 3, true, (uint64_t)-123456, 3},
      {{0x80}, 1, false, 0, 1},              // stops at end inside the number
      {{0xe5, 0x8e, 0x26}, 2, false, 0x765, 2},
      {{0xc0, 0xbb}, 2, true, 0x1dc0, 2},   // last byte read has 0x40 clear
      {{0x7f}, 1, true, (uint64_t)-1, 1},
      {{0x05, 0x80}, 0, false, 0, 0},       // cursor already at end
  };
  // The cursor is passed by address and must stop at the end bound even when the last byte has its
  // continuation bit set. In the fourth row only 0x65 + (0x0e << 7) = 0x765 is read.
  for (const auto &c : bounded) {
    const unsigned char *cur = c.data.data();
    const unsigned char *end = c.data.data() + c.end;
    EXPECT_EQ(_vek_read_leb128_bounded(nullptr, &cur, c.is_signed, end), c.want);
    EXPECT_EQ((size_t)(cur - c.data.data()), c.consumed);
  }

  unsigned char out[3];
  // The second argument is the last byte that may be written, not one past it: out + 2 allows
  // three bytes, while out + 1 allows two and makes the same number fail with null.
  EXPECT_EQ(_vek_write_uleb128(out, out + 2, 624485), out + 3);
  EXPECT_EQ(bytes(out, out + 3), (bytes{0xe5, 0x8e, 0x26}));
  EXPECT_EQ(_vek_write_uleb128(out, out + 1, 624485), nullptr);
  // Zero still takes one byte, and a range of a single byte is enough for it.
  EXPECT_EQ(_vek_write_uleb128(out, out, 0), out + 1);
  EXPECT_EQ(out[0], 0);
}

TEST(Helpers, CeilLog2) {
  const uint64_t in[] = {0, 1, 2, 3, 4, 5, 1024, 1025, uint64_t{1} << 63, ~uint64_t{0}};
  // The results round up: 5 lies between 4 and 8 and gives 3, and the largest value gives 64. Zero
  // has no logarithm and is defined to give 0, like 1.
  const uint32_t want[] = {0, 0, 1, 2, 2, 3, 10, 11, 63, 64};
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(vek_ceil_log2(in[i]), want[i]) << in[i];
}

// Views of file data and section contents over a regular file and an
// in-memory one.
struct ViewTest : testing::Test {
  // The order of these members matters. The list points at the stub and the guard is built from
  // the list, so each must exist before the next, and the guard is destroyed before the two it
  // depends on.
  vek_format_vector stub = stub_vector("elf64-x86-64", 1);
  const vek_format_vector *list[2] = {&stub, nullptr};
  stub_target_list guard{list};
  vek_test::scratch_dir dir;
  std::string path = dir / "view.o";
  std::string data;
  vek *h = nullptr;

  void SetUp() override {
    vek_thread_reset();
    // Six pages leave room for a four-page view that starts away from offset 0.
    data.resize(6 * vek_pagesize());
    // 7 is odd, so the pattern repeats only after 256 bytes. A view that starts 1 or 100 bytes off
    // therefore fails the comparisons.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 7 + 3);
    dir.write("view.o", data);
    h = vek_open_read(path.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    // No detection runs in these tests, so the format is set by hand.
    h->format = VEK_FORMAT_OBJECT;
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, and then the handle may still be
    // null.
    if (h) vek_close_without_write(h);
  }
  // Whether the address lies in a mapping of the test file (the kernel's
  // list of the process's mappings names the file).
  bool maps_the_file(const void *p) const {
    FILE *f = std::fopen("/proc/self/maps", "r");
    if (!f) return false;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
      unsigned long lo = 0, hi = 0;
      if (std::sscanf(line, "%lx-%lx", &lo, &hi) != 2) continue;
      // Each range is half open: hi is the first address after the mapping.
      if ((uintptr_t)p < lo || (uintptr_t)p >= hi) continue;
      // An address lies in at most one range, so the search ends here whether or not that line
      // names the file.
      found = std::strstr(line, path.c_str()) != nullptr;
      break;
    }
    std::fclose(f);
    return found;
  }
};

TEST_F(ViewTest, FourPagesOfARegularFileAreMapped) {
  size_t n = vek_mmap_threshold();
  // Position 100 is not on a page boundary, but a file mapping must start on one. The view
  // therefore lies inside the mapping, and addr and len describe the mapping itself for its
  // release.
  ASSERT_EQ(vek_io_seek(h, 100, SEEK_SET), 0);
  void *addr = nullptr;
  size_t len = 0;
  void *v = _vek_map_or_read_temporary(h, n, &addr, &len);
  ASSERT_NE(v, nullptr);
  // A length other than 0 marks a mapping. Length 0 means a heap block, whose address is the view
  // itself, and the same release call takes both.
  EXPECT_NE(len, 0u);
  EXPECT_TRUE(maps_the_file(v));
  EXPECT_EQ(std::memcmp(v, data.data() + 100, n), 0);
  _vek_munmap_temporary(addr, len);

  // One byte less is a heap copy.
  ASSERT_EQ(vek_io_seek(h, 1, SEEK_SET), 0);
  v = _vek_map_or_read_temporary(h, n - 1, &addr, &len);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(addr, v);
  EXPECT_FALSE(maps_the_file(v));
  EXPECT_EQ(std::memcmp(v, data.data() + 1, n - 1), 0);
  _vek_munmap_temporary(addr, len);

  // More than the file holds from the position.
  ASSERT_EQ(vek_io_seek(h, (int64_t)(data.size() - n + 1), SEEK_SET), 0);
  EXPECT_EQ(_vek_map_or_read_temporary(h, n, &addr, &len), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_TRUNCATED);
  ASSERT_EQ(vek_io_seek(h, 0, SEEK_SET), 0);
  EXPECT_EQ(_vek_map_or_read_temporary(h, 100 + data.size(), &addr, &len), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_TRUNCATED);
  // After a refused request the outputs are cleared, so they do not keep the address of the block
  // released above.
  EXPECT_EQ(addr, nullptr);
  EXPECT_EQ(len, 0u);
}

TEST_F(ViewTest, LastingViewsAreRecordedOnTheHandle) {
  size_t n = vek_mmap_threshold();
  ASSERT_EQ(vek_io_seek(h, 0, SEEK_SET), 0);
  // Nothing is released in this test: the mapping is recorded on the handle instead of being given
  // back as an address and length.
  void *v = _vek_map_or_read_persistent(h, n);
  ASSERT_NE(v, nullptr);
  auto *page = static_cast<vek_lasting_map_page *>(h->lasting_maps);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->used, 1u);
  EXPECT_TRUE(maps_the_file(v));
  // With 4096-byte pages this is 255.
  EXPECT_EQ(page->capacity, (uint32_t)((vek_pagesize() - 16) / 16));
  EXPECT_EQ(std::memcmp(v, data.data(), n), 0);
  // A small one comes from the pool.
  uint64_t before = h->pool_bytes;
  ASSERT_EQ(vek_io_seek(h, 10, SEEK_SET), 0);
  void *small = _vek_map_or_read_persistent(h, 20);
  ASSERT_NE(small, nullptr);
  // The pool counter grows by exactly the bytes read, and the number of recorded mappings stays at
  // 1 because a pool copy needs no record.
  EXPECT_EQ(h->pool_bytes, before + 20);
  EXPECT_EQ(std::memcmp(small, data.data() + 10, 20), 0);
  EXPECT_EQ(page->used, 1u);
}

TEST_F(ViewTest, ReadTemporaryChoosesBufferHeapOrMapping) {
  size_t n = vek_mmap_threshold();
  char buf[32];
  void *dp = buf;
  size_t size = sizeof buf;
  // Starts as a non-null value, so that the null check below proves the call has set it.
  void *addr = &addr;
  ASSERT_EQ(vek_io_seek(h, 0, SEEK_SET), 0);
  // With a buffer that is large enough the data goes there. Address null and size 0 then say that
  // there is nothing to release.
  ASSERT_TRUE(_vek_mmap_read_temporary(&dp, &size, &addr, h, false));
  EXPECT_EQ(dp, buf);
  EXPECT_EQ(addr, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(std::memcmp(buf, data.data(), sizeof buf), 0);

  // A null data pointer asks the call to supply the memory, and size changes its meaning: the
  // bytes wanted going in, the length of the mapping coming out.
  dp = nullptr;
  size = n;
  ASSERT_EQ(vek_io_seek(h, 0, SEEK_SET), 0);
  ASSERT_TRUE(_vek_mmap_read_temporary(&dp, &size, &addr, h, false));
  EXPECT_NE(size, 0u);  // a mapping
  EXPECT_TRUE(maps_the_file(dp));
  EXPECT_EQ(std::memcmp(dp, data.data(), n), 0);
  _vek_munmap_temporary(addr, size);

  dp = nullptr;
  size = 64;
  ASSERT_EQ(vek_io_seek(h, 0, SEEK_SET), 0);
  ASSERT_TRUE(_vek_mmap_read_temporary(&dp, &size, &addr, h, true));
  EXPECT_EQ(size, 0u);  // a heap block
  EXPECT_EQ(addr, dp);
  _vek_munmap_temporary(addr, size);
}

TEST_F(ViewTest, InMemoryFilesAreCopied) {
  vek *m = vek_new_blank_handle("mem", h);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(vek_make_memory_output(m));
  // A regular file would be mapped at this size, so the copy is due to the kind of file and not to
  // the length.
  size_t n = vek_mmap_threshold();
  ASSERT_EQ(vek_io_write(data.data(), n, m), (int64_t)n);
  // Writing has moved the position to the end of the data, so it must go back before the read.
  ASSERT_EQ(vek_io_seek(m, 0, SEEK_SET), 0);
  void *addr = nullptr;
  size_t len = 1;
  void *v = _vek_map_or_read_temporary(m, n, &addr, &len);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(std::memcmp(v, data.data(), n), 0);
  _vek_munmap_temporary(addr, len);
  vek_close_without_write(m);
}

TEST_F(ViewTest, PoolAllocationCountsRequestedBytes) {
  // The first block makes the pool's first chunk (an opened handle need not
  // have one); the next ones are bumps within it.
  ASSERT_NE(vek_pool_alloc(h, 8), nullptr);
  uint64_t before = h->pool_bytes;
  size_t left = h->pool->space_left;
  ASSERT_NE(vek_pool_alloc(h, 5), nullptr);
  EXPECT_EQ(h->pool_bytes, before + 5);
  // The request for 5 bytes takes 8 from the chunk because blocks are rounded up, while pool_bytes
  // counts only the 5.
  EXPECT_EQ(h->pool->space_left, left - 8);
  EXPECT_EQ(vek_pool_alloc(h, uint64_t{1} << 63), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_MEMORY_EXHAUSTED);
  auto *z = static_cast<unsigned char *>(vek_pool_alloc_zeroed(h, 24));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z[23], 0);
}

TEST_F(ViewTest, GenericSectionFetch) {
  vek_section_record *s = vek_section_make_flagged(h, ".data", VEK_SECF_CONTENTS);
  ASSERT_NE(s, nullptr);
  s->file_offset = 16;
  s->size = 64;
  // The input size, when set, is the limit for reads, not the larger size: 4 + 28 = 32 is accepted
  // and 4 + 29 = 33 refused, though both are below 64.
  s->input_size = 32;
  unsigned char buf[64];
  ASSERT_TRUE(_vek_generic_get_section_contents(h, s, buf, 4, 28));
  EXPECT_EQ(std::memcmp(buf, data.data() + 20, 28), 0);
  testing::internal::CaptureStderr();
  vek_thread_reset();
  EXPECT_FALSE(_vek_generic_get_section_contents(h, s, buf, 4, 29));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  // The sum of offset and count wraps round to 1 here, so a check of the sum alone would accept
  // the range.
  EXPECT_FALSE(_vek_generic_get_section_contents(h, s, buf, ~uint64_t{0}, 2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Count 0 succeeds before any other check, even for a compressed section.
  vek_section_set_codec(s, VEK_CODEC_ZLIB_ON_DISK);
  EXPECT_TRUE(_vek_generic_get_section_contents(h, s, buf, 0, 0));
  vek_set_program_name("prog");
  testing::internal::CaptureStderr();
  // The range is valid this time; the refusal comes from the compressed state and, unlike the
  // range errors, prints a message.
  EXPECT_FALSE(_vek_generic_get_section_contents(h, s, buf, 0, 1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: " + path + ": unable to get decompressed section .data\n");
}

}  // namespace

namespace {

TEST_F(ViewTest, SectionDataIsWrittenAtItsFileOffset) {
  std::string out = dir / "view.out";
  vek *w = vek_open_write(out.c_str(), nullptr);
  ASSERT_NE(w, nullptr);
  w->format = VEK_FORMAT_OBJECT;
  vek_section_record *s = vek_section_make_flagged(w, ".text", VEK_SECF_CONTENTS);
  ASSERT_NE(s, nullptr);
  s->file_offset = 4;
  // A count of 0 succeeds and writes nothing. The next call puts its three bytes at 4 + 2 = 6, and
  // the gap before them reads back as zeros.
  EXPECT_TRUE(_vek_write_section_data(w, s, "xyz", 2, 0));
  EXPECT_TRUE(_vek_write_section_data(w, s, "abc", 2, 3));
  vek_close_without_write(w);
  EXPECT_EQ(vek_test::read_file(out), std::string("\0\0\0\0\0\0abc", 9));
}

}  // namespace

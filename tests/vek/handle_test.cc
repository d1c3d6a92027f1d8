// Handles, the i/o layer and the file cache, over stub target vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "util/chunkpool.h"
#include "vek/format.h"
#include "vek/linker.h"
#include "vek/section.h"

namespace {

struct HandleTest : testing::Test {
  vek_format_vector stub = stub_vector("elf64-x86-64", 1);
  const vek_format_vector *list[2] = {&stub, nullptr};
  stub_target_list guard{list};
  vek_test::scratch_dir dir;

  void SetUp() override { vek_thread_reset(); }
  std::string file(const char *name, const std::string &contents) { return dir.write(name, contents); }
};

TEST_F(HandleTest, OpenReadSeekTell) {
  std::string p = file("a", "0123456789");
  vek *h = vek_open_read(p.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->target, &stub);
  EXPECT_TRUE(h->target_defaulted);
  EXPECT_EQ(h->direction, VEK_OPEN_READ);
  EXPECT_TRUE(h->cacheable);
  EXPECT_EQ(h->arch, &vek_unknown_arch);
  char buf[16] = {};
  EXPECT_EQ(vek_io_read(buf, 4, h), 4);
  EXPECT_STREQ(buf, "0123");
  EXPECT_EQ(vek_io_seek(h, 8, SEEK_SET), 0);
  EXPECT_EQ(vek_io_tell(h), 8);
  // A read that runs into the end returns what is there and says so.
  EXPECT_EQ(vek_io_read(buf, 5, h), 2);
  EXPECT_EQ(vek_last_error(), VEK_ERR_TRUNCATED);
  EXPECT_EQ(vek_stat_size(h), 10u);
  EXPECT_TRUE(vek_close_handle(h));
}

TEST_F(HandleTest, MissingFileAndUnknownTarget) {
  EXPECT_EQ(vek_open_read((dir / "none").c_str(), nullptr), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_SYSTEM_CALL);
  EXPECT_EQ(errno, ENOENT);
  std::string p = file("a", "x");
  EXPECT_EQ(vek_open_read(p.c_str(), "no-such-target"), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_TARGET);
}

TEST_F(HandleTest, ModeDirections) {
  struct {
    const char *mode;
    vek_open_mode dir;
  } cases[] = {{"r", VEK_OPEN_READ}, {"rb", VEK_OPEN_READ},  {"r+", VEK_OPEN_READ_WRITE},
               {"a", VEK_OPEN_WRITE}, {"a+", VEK_OPEN_READ_WRITE}, {"w+", VEK_OPEN_READ_WRITE}};
  for (auto &c : cases) {
    std::string p = file("m", "data");
    vek *h = vek_open_with_mode(p.c_str(), nullptr, c.mode, -1);
    ASSERT_NE(h, nullptr) << c.mode;
    EXPECT_EQ(h->direction, c.dir) << c.mode;
    vek_close_without_write(h);
  }
}

TEST_F(HandleTest, DescriptorOpens) {
  std::string p = file("d", "data");
  int fd = open(p.c_str(), O_WRONLY);
  vek *h = vek_fdopenr(p.c_str(), nullptr, fd);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->direction, VEK_OPEN_WRITE);
  EXPECT_FALSE(h->cacheable);
  vek_close_without_write(h);

  fd = open(p.c_str(), O_RDONLY);
  EXPECT_EQ(vek_fdopen_write(p.c_str(), nullptr, fd), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed on failure

  EXPECT_EQ(vek_fdopenr(p.c_str(), nullptr, 1000), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_SYSTEM_CALL);
}

TEST_F(HandleTest, MemoryOutputGrowsInSteps) {
  std::string p = file("t", "x");
  vek *t = vek_open_read(p.c_str(), nullptr);
  vek *h = vek_new_blank_handle("mem", t);
  ASSERT_NE(h, nullptr);
  h->direction = VEK_OPEN_NONE;
  ASSERT_TRUE(vek_make_memory_output(h));
  EXPECT_FALSE(vek_make_memory_output(h));
  EXPECT_EQ(vek_io_seek(h, 300, SEEK_SET), 0);
  EXPECT_EQ(vek_io_write("A", 1, h), 1);
  auto *m = static_cast<vek_memory_stream *>(h->stream);
  EXPECT_EQ(m->size, 301u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(m->data[i], 0) << i;
  EXPECT_EQ(m->data[300], 'A');
  struct stat sb;
  EXPECT_EQ(vek_io_stat(h, &sb), 0);
  EXPECT_EQ(sb.st_size, 301);
  // Reading past the end of a read-only memory file.
  h->direction = VEK_OPEN_READ;
  EXPECT_EQ(vek_io_seek(h, 400, SEEK_SET), -1);
  EXPECT_EQ(vek_last_error(), VEK_ERR_TRUNCATED);
  void *ma;
  size_t ml;
  EXPECT_EQ(vek_io_map(h, nullptr, 10, 0, 0, 0, &ma, &ml), VEK_MAP_UNAVAILABLE);
  vek_close_without_write(h);
  vek_close_without_write(t);
}

TEST_F(HandleTest, CallbackStream) {
  static const char data[] = "callback-data";
  struct cb {
    static void *open(vek *, void *arg) { return arg; }
    static int64_t read(vek *, void *s, void *buf, int64_t n, int64_t pos) {
      const char *d = static_cast<const char *>(s);
      int64_t len = (int64_t)std::strlen(d);
      if (pos >= len) return 0;
      if (n > len - pos) n = len - pos;
      std::memcpy(buf, d + pos, (size_t)n);
      return n;
    }
    static int close(vek *, void *) { return 0; }
  };
  vek *h = vek_open_with_callbacks("cb", nullptr, cb::open, (void *)data, cb::read, cb::close, nullptr);
  ASSERT_NE(h, nullptr);
  char buf[8] = {};
  EXPECT_EQ(vek_io_seek(h, 9, SEEK_SET), 0);
  EXPECT_EQ(vek_io_read(buf, 4, h), 4);
  EXPECT_STREQ(buf, "data");
  EXPECT_EQ(vek_io_write("x", 1, h), -1);
  vek_close_without_write(h);
  EXPECT_EQ(vek_open_with_callbacks("cb", nullptr, [](vek *, void *) -> void * { return nullptr; }, nullptr,
                                    cb::read, nullptr, nullptr),
            nullptr);
}

TEST_F(HandleTest, MemberReadsAreClampedToTheMember) {
  std::string p = file("ar", std::string(100, 'a') + "MEMBERDATA" + std::string(20, 'b'));
  vek *ar = vek_open_read(p.c_str(), nullptr);
  vek *m = _vek_new_member_handle(ar);
  ASSERT_NE(m, nullptr);
  m->file_name = "m.o";
  m->data_origin = 100;
  m->member_data = static_cast<vek_member_data *>(calloc(1, sizeof(vek_member_data)));
  m->member_data->data_size = 10;
  char buf[128] = {};
  EXPECT_EQ(vek_io_seek(m, 9, SEEK_SET), 0);
  EXPECT_EQ(vek_io_read(buf, 100, m), 1);
  EXPECT_STREQ(buf, "A");
  EXPECT_EQ(vek_io_read(buf, 1, m), -1);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_EQ(vek_io_seek(m, 0, SEEK_SET), 0);
  EXPECT_EQ(vek_io_tell(m), 0);
  EXPECT_EQ(vek_size_limit(m), 10u);
  _vek_handle_delete(m);
  vek_close_without_write(ar);
}

TEST_F(HandleTest, MemberShellOfMemoryArchiveIsMalformed) {
  vek ar{};
  ar.file_flags = VEK_FILE_IN_MEMORY;
  EXPECT_EQ(_vek_new_member_handle(&ar), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_MALFORMED_ARCHIVE);
}

TEST_F(HandleTest, WrittenExecutableGetsExecuteBits) {
  for (auto [mask, want] : {std::pair{022, 0755}, std::pair{077, 0744}}) {
    std::string p = dir / "exe";
    unlink(p.c_str());
    mode_t old = umask(mask);
    vek *h = vek_open_write(p.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    h->format = VEK_FORMAT_OBJECT;
    h->file_flags |= VEK_FILE_EXEC_P;
    ASSERT_EQ(fchmod(fileno(static_cast<FILE *>(h->stream)), 0644), 0);
    EXPECT_TRUE(vek_close_handle(h));
    umask(old);
    struct stat sb;
    ASSERT_EQ(stat(p.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, (mode_t)want) << std::oct << mask;
  }
}

TEST_F(HandleTest, OpenWriteNeverFollowsALink) {
  std::string target = file("victim", "keep me");
  std::string link = dir / "out";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  vek *h = vek_open_write(link.c_str(), nullptr);
  // The link is a symbolic link: it is removed and a new file created.
  ASSERT_NE(h, nullptr);
  vek_close_without_write(h);
  FILE *f = std::fopen(target.c_str(), "r");
  char buf[16] = {};
  ASSERT_EQ(std::fread(buf, 1, sizeof buf, f), 7u);
  std::fclose(f);
  EXPECT_STREQ(buf, "keep me");
}

TEST_F(HandleTest, OpenWriteUsesAnExistingEmptyFile) {
  // An empty file made beforehand (as mkstemp does) is written in place.
  std::string out = file("empty", "");
  struct stat before;
  ASSERT_EQ(stat(out.c_str(), &before), 0);
  vek *h = vek_open_write(out.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(vek_io_write("abc", 3, h), 3);
  EXPECT_TRUE(vek_close_without_write(h));
  struct stat after;
  ASSERT_EQ(stat(out.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, 3);
}

TEST_F(HandleTest, RenameAfterCacheClosedFails) {
  std::string p = file("r", "x");
  vek *h = vek_open_read(p.c_str(), nullptr);
  ASSERT_TRUE(vek_cache_close_file(h));
  EXPECT_EQ(vek_set_handle_filename(h, "other"), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_STREQ(h->file_name, p.c_str());
  vek_close_without_write(h);
}

TEST_F(HandleTest, ReleaseCachedMemoryKeepsTheName) {
  std::string p = file("n", "x");
  vek *h = vek_open_read(p.c_str(), nullptr);
  ASSERT_TRUE(_vek_release_cached_memory(h));
  EXPECT_EQ(h->pool, nullptr);
  EXPECT_STREQ(h->file_name, p.c_str());
  EXPECT_TRUE(_vek_release_cached_memory(h));
  vek_close_without_write(h);
}

// A handle that is opened, probed and found to be no object makes no pool
// chunk, for its name or for the probes: an archive of many small files
// would pay 4 KB a member for nothing else.
TEST_F(HandleTest, OpeningAndProbingATextFileUseNoPoolChunk) {
  std::string p = file("c", "just a line of text\n");
  vek *h = vek_open_read(p.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->file_name, p.c_str());
  EXPECT_TRUE(chunkpool_unused(h->pool));
  EXPECT_FALSE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  EXPECT_TRUE(chunkpool_unused(h->pool));
  vek_close_without_write(h);
}

// Nor does such a handle allocate a record apart for either of its pools:
// the handle's pool record is in the handle's own block, and its section
// table makes its pool with the first section. Releasing the cached memory
// and closing give them back without freeing the handle's block twice.
TEST_F(HandleTest, OpeningAndProbingATextFileAllocateNoPoolRecord) {
  std::string p = file("d", "another line of text\n");
  vek *h = vek_open_read(p.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(static_cast<void *>(h->pool), static_cast<void *>(h + 1));
  EXPECT_EQ(h->section_table.pool, nullptr);
  EXPECT_FALSE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  EXPECT_EQ(static_cast<void *>(h->pool), static_cast<void *>(h + 1));
  EXPECT_EQ(h->section_table.pool, nullptr);
  ASSERT_NE(vek_pool_alloc(h, 16), nullptr);
  EXPECT_FALSE(chunkpool_unused(h->pool));
  ASSERT_TRUE(_vek_release_cached_memory(h));
  EXPECT_EQ(h->pool, nullptr);
  vek_close_without_write(h);
}

// Every name a handle had stays readable while it lives; releasing its
// cached memory keeps the current one.
TEST_F(HandleTest, EarlierNamesOutliveARename) {
  std::string p = file("e", "x");
  vek *h = vek_open_read(p.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  const char *first = h->file_name;
  ASSERT_NE(vek_set_handle_filename(h, "second"), nullptr);
  const char *second = h->file_name;
  ASSERT_NE(vek_set_handle_filename(h, "third"), nullptr);
  EXPECT_STREQ(first, p.c_str());
  EXPECT_STREQ(second, "second");
  EXPECT_STREQ(h->file_name, "third");
  ASSERT_TRUE(_vek_release_cached_memory(h));
  EXPECT_STREQ(h->file_name, "third");
  vek_close_without_write(h);
}

TEST_F(HandleTest, ReproducibleTime) {
  setenv("SOURCE_DATE_EPOCH", "0x10", 1);
  EXPECT_EQ(vek_reproducible_time(99), 16);
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(vek_reproducible_time(99), 99);
  EXPECT_GT(vek_reproducible_time(0), 1700000000);
}

// Opens eleven files under a descriptor limit of 64 (a cache limit of 10)
// and exits with a code naming the first check that failed.
void cache_limit_scenario(const std::string *paths) {
  struct rlimit rl = {64, 64};
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) std::_Exit(3);
  if (_vek_cache_max_open() != 10) std::_Exit(4);
  vek *h[11];
  for (int i = 0; i < 11; ++i) h[i] = vek_open_read(paths[i].c_str(), nullptr);
  if (vek_cache_open_count() != 10) std::_Exit(5);
  if (h[0]->stream || !(h[0]->file_flags & VEK_FILE_CLOSED_BY_CACHE)) std::_Exit(6);
  // The first handle is reopened at its position; another one closes.
  char buf[8] = {};
  if (vek_io_seek(h[0], 5, SEEK_SET) != 0 || vek_io_read(buf, 1, h[0]) != 1 || buf[0] != '0') std::_Exit(7);
  if (vek_cache_open_count() != 10 || h[1]->stream) std::_Exit(8);
  // A file replaced on disk after its stream was closed is refused. The
  // replacement is made while the original still exists, so that it cannot
  // reuse the original's inode number.
  std::string fresh = paths[1] + ".new";
  FILE *f = std::fopen(fresh.c_str(), "w");
  std::fputs("other file", f);
  std::fclose(f);
  if (rename(fresh.c_str(), paths[1].c_str()) != 0) std::_Exit(10);
  if (vek_io_read(buf, 1, h[1]) != -1) std::_Exit(9);
  std::fprintf(stderr, "done\n");
  std::exit(0);
}

// The cache limit is computed once per process, so this runs in a fresh
// process of its own.
TEST_F(HandleTest, CacheKeepsTenStreamsUnderALimitOf64) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string paths[11];
  for (int i = 0; i < 11; ++i) paths[i] = file(("c" + std::to_string(i)).c_str(), "file " + std::to_string(i));
  EXPECT_EXIT(cache_limit_scenario(paths), testing::ExitedWithCode(0), "reopening .*/c1: Stale file handle\ndone");
}

// Reads of files opened for reading, after seeks in both directions, across
// the ends of what one read fetches ahead, larger than that, into and past
// the end of the file, and from two files in turn: each read must give the
// file's bytes at the position the handle reports.
struct read_step {
  int file;  // 0 or 1
  int64_t seek;  // -1: read on from where the handle stands
  uint64_t count;
};
struct read_walk {
  const char *name;
  std::vector<read_step> steps;
};

TEST_F(HandleTest, ReadsFollowTheHandlesPosition) {
  std::string bytes[2];
  for (int f = 0; f < 2; ++f)
    for (int i = 0; i < 70000; ++i) bytes[f].push_back((char)((i * 7 + f * 13 + i / 251) & 0xff));
  bytes[1].resize(40001);
  const read_walk walks[] = {
      {"forward in small steps", {{0, 0, 64}, {0, -1, 64}, {0, -1, 4000}, {0, -1, 100}}},
      {"back and forth", {{0, 30000, 100}, {0, 10, 10}, {0, 29990, 20}, {0, 0, 1}}},
      {"across the read-ahead end", {{0, 0, 16}, {0, 16380, 10}, {0, 16000, 1000}, {0, 32760, 20}}},
      {"larger than the read-ahead", {{0, 5, 20000}, {0, -1, 40000}, {0, 3, 16384}}},
      {"two files in turn", {{0, 100, 50}, {1, 100, 50}, {0, -1, 50}, {1, -1, 50}, {1, 39990, 8}}},
      {"into and past the end", {{1, 39990, 100}, {1, 40001, 10}, {1, 50000, 10}, {0, 69000, 20000}}},
  };
  std::string paths[2] = {file("r0", bytes[0]), file("r1", bytes[1])};
  for (const read_walk &w : walks) {
    SCOPED_TRACE(w.name);
    vek *h[2] = {vek_open_read(paths[0].c_str(), nullptr), vek_open_read(paths[1].c_str(), nullptr)};
    ASSERT_TRUE(h[0] && h[1]);
    for (const read_step &s : w.steps) {
      vek *handle = h[s.file];
      if (s.seek >= 0) ASSERT_EQ(vek_io_seek(handle, s.seek, SEEK_SET), 0);
      uint64_t at = (uint64_t)vek_io_tell(handle);
      const std::string &whole = bytes[s.file];
      uint64_t there = at < whole.size() ? std::min<uint64_t>(s.count, whole.size() - at) : 0;
      vek_thread_reset();
      std::string got(s.count, '\0');
      EXPECT_EQ(vek_io_read(got.data(), s.count, handle), (int64_t)there) << "at " << at;
      EXPECT_EQ(got.substr(0, there), whole.substr(std::min<uint64_t>(at, whole.size()), there)) << "at " << at;
      EXPECT_EQ(vek_last_error(), there < s.count ? VEK_ERR_TRUNCATED : VEK_ERR_NONE) << "at " << at;
      EXPECT_EQ((uint64_t)vek_io_tell(handle), at + there);
    }
    EXPECT_EQ(vek_stat_size(h[1]), 40001u);
    vek_close_without_write(h[0]);
    vek_close_without_write(h[1]);
  }
}

// Bytes read once are fetched again when read again: a file rewritten in
// place between two reads of one place gives its new bytes.
TEST_F(HandleTest, ReadingAPlaceAgainSeesTheFileAsItIsNow) {
  std::string p = file("changing", "0123456789");
  vek *h = vek_open_read(p.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  char buf[4] = {};
  ASSERT_EQ(vek_io_read(buf, 4, h), 4);
  ASSERT_TRUE(vek_test::write_file(p, "abcdefghijklmn"));
  ASSERT_EQ(vek_io_seek(h, 2, SEEK_SET), 0);
  EXPECT_EQ(vek_io_read(buf, 4, h), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  // The end of the file is asked for again too: it has moved.
  ASSERT_EQ(vek_io_seek(h, 12, SEEK_SET), 0);
  EXPECT_EQ(vek_io_read(buf, 4, h), 2);
  EXPECT_EQ(std::string(buf, 2), "mn");
  vek_close_without_write(h);
}

// A stream or descriptor the caller has already moved is read from where it
// stands, as its own reads would go on.
TEST_F(HandleTest, CallersMovedStreamIsReadWhereItStands) {
  std::string p = file("moved", "0123456789");
  FILE *stream = std::fopen(p.c_str(), "r");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(std::fgetc(stream), '0');
  int fd = open(p.c_str(), O_RDONLY);
  ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
  vek *from_stream = vek_open_stream(p.c_str(), nullptr, stream);
  vek *from_fd = vek_fdopenr(p.c_str(), nullptr, fd);
  ASSERT_TRUE(from_stream && from_fd);
  char buf[3] = {};
  EXPECT_EQ(vek_io_read(buf, 3, from_stream), 3);
  EXPECT_EQ(std::string(buf, 3), "123");
  EXPECT_EQ(vek_io_read(buf, 3, from_fd), 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  vek_close_without_write(from_stream);
  vek_close_without_write(from_fd);
}

TEST_F(HandleTest, UncloseableHandleLeavesTheRing) {
  std::string a = file("u1", "a"), b = file("u2", "b");
  vek *h1 = vek_open_read(a.c_str(), nullptr);
  vek *h2 = vek_open_read(b.c_str(), nullptr);
  uint32_t count = vek_cache_open_count();
  bool prev = true;
  ASSERT_TRUE(vek_cache_set_uncloseable(h1, true, &prev));
  EXPECT_FALSE(prev);
  EXPECT_EQ(h1->cache_next, nullptr);
  EXPECT_EQ(vek_cache_open_count(), count);
  char c;
  EXPECT_EQ(vek_io_read(&c, 1, h1), 1);
  ASSERT_TRUE(vek_cache_set_uncloseable(h1, false, &prev));
  EXPECT_TRUE(prev);
  EXPECT_NE(h1->cache_next, nullptr);
  vek_close_without_write(h1);
  vek_close_without_write(h2);
  EXPECT_EQ(vek_cache_open_count(), count - 2);
}

// Relocated contents of an input section come from the vector of the file
// that holds it; other requests go to the handle's own vector.
unsigned char g_by_output[1], g_by_input[1];

TEST(RelocatedContents, InputSectionsAreRelocatedByTheirOwnersVector) {
  vek_format_vector output_vec = stub_vector("out", 0);
  output_vec.relocated_section_bytes = [](vek *, vek_link_params *, vek_link_order_item *, unsigned char *, bool,
                                          vek_symbol_record **) -> unsigned char * { return g_by_output; };
  vek_format_vector input_vec = stub_vector("in", 0);
  input_vec.relocated_section_bytes = [](vek *, vek_link_params *, vek_link_order_item *, unsigned char *, bool,
                                         vek_symbol_record **) -> unsigned char * { return g_by_input; };
  vek output{}, input{};
  output.target = &output_vec;
  input.target = &input_vec;
  vek_section_record section{};
  section.owner = &input;
  vek_link_order_item item{};
  item.kind = VEK_LO_INPUT_SECTION;
  item.u.input_section = &section;
  EXPECT_EQ(_vek_relocated_contents_dispatch(&output, nullptr, &item, nullptr, false, nullptr), g_by_input);
  section.owner = nullptr;
  EXPECT_EQ(_vek_relocated_contents_dispatch(&output, nullptr, &item, nullptr, false, nullptr), g_by_output);
  section.owner = &input;
  item.kind = VEK_LO_FILL;
  item.u.fill = {};
  EXPECT_EQ(_vek_relocated_contents_dispatch(&output, nullptr, &item, nullptr, false, nullptr), g_by_output);
}

}  // namespace

// Writing CTF archives: the layout of the header, member table, length
// words and name table; reading the archive back; and a failed write that
// leaves the old file alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"

namespace {

using ctf_test::bytes;
using ctf_test::fixture;
using ctf_test::opened;
using list = std::vector<std::string>;

const ctf_encoding_rec int32{CTF_INT_IS_SIGNED, 0, 32};

uint64_t word(const bytes &b, uint64_t off) {
  uint64_t v;
  std::memcpy(&v, b.data() + off, 8);
  return v;
}

list dump_types(ctf_dict *dict) {
  list out;
  ctf_dump_cursor *state = nullptr;
  while (char *item = ctf_dump_iterate(dict, &state, CTF_DUMP_TYPES, nullptr, nullptr)) {
    out.emplace_back(item);
    std::free(item);
  }
  return out;
}

// A writable dictionary holding one int named NAME.
ctf_dict *one_int(const char *name) {
  int err = 0;
  ctf_dict *d = ctf_create_writable(&err);
  EXPECT_NE(d, nullptr) << err;
  EXPECT_NE(ctf_add_int_type(d, 1, name, &int32), CTF_ERR);
  return d;
}

// The types of member NAME of the archive file at PATH.
list member_types(const std::string &path, const char *name) {
  uint64_t size = 0;
  int err = 0;
  const unsigned char *data = ctf_arc_open(path.c_str(), &size, &err);
  EXPECT_NE(data, nullptr) << err;
  if (!data) return {};
  ctf_arc_handle *arc = ctf_arc_handle_new(1, 1, data, size, nullptr, nullptr, nullptr, &err);
  EXPECT_NE(arc, nullptr) << err;
  if (!arc) return {};
  ctf_dict *d = ctf_arc_open_dict(arc, name, &err);
  list out;
  if (d) out = dump_types(d);
  ctf_dict_close(d);
  ctf_arc_release(arc);
  return out;
}

TEST(CtfArcWrite, OneCompressedMemberLayout) {
  vek_test::scratch_dir dir;
  ctf_dict *d = one_int("int");
  const char *names[] = {".ctf"};
  const std::string path = dir / "one.ctfa";
  ASSERT_EQ(ctf_arc_write(path.c_str(), &d, 1, names, 0), 0);
  bytes b = vek_test::read_bytes(path);
  ASSERT_GE(b.size(), 72u);
  EXPECT_EQ(word(b, 0), CTF_ARC_MAGIC);
  EXPECT_EQ(word(b, 8), static_cast<uint64_t>(CTF_MODEL_LP64));
  EXPECT_EQ(word(b, 16), 1u);
  EXPECT_EQ(word(b, 32), 56u);  // the header: 40 bytes and one member entry
  EXPECT_EQ(word(b, 40), 0u);   // name offset
  EXPECT_EQ(word(b, 48), 0u);   // dictionary offset within the area
  const uint64_t length = word(b, 56);
  EXPECT_EQ(ctf_get_u16(b.data() + 64), CTF_MAGIC);
  EXPECT_EQ(b[64 + 3] & CTF_F_COMPRESS, CTF_F_COMPRESS);
  const uint64_t names_off = word(b, 24);
  EXPECT_EQ(names_off, (56 + length + 7) & ~uint64_t{7});
  ASSERT_EQ(b.size(), names_off + 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + names_off)), ".ctf");
  EXPECT_EQ(member_types(path, ".ctf"), dump_types(d));
  ctf_dict_close(d);
}

TEST(CtfArcWrite, MembersSortedNamesInGivenOrder) {
  vek_test::scratch_dir dir;
  ctf_dict *dicts[] = {one_int("bee"), one_int("ant")};
  const char *names[] = {"b", "a"};
  const std::string path = dir / "two.ctfa";
  ASSERT_EQ(ctf_arc_write(path.c_str(), dicts, 2, names, ~size_t{0}), 0);
  bytes b = vek_test::read_bytes(path);
  const uint64_t names_off = word(b, 24);
  EXPECT_EQ(std::memcmp(b.data() + names_off, "b\0a\0", 4), 0);
  EXPECT_EQ(word(b, 40), 2u);  // "a" first in the member table
  EXPECT_EQ(word(b, 56), 0u);  // "b", written first
  EXPECT_EQ(member_types(path, "a"), dump_types(dicts[1]));
  EXPECT_EQ(member_types(path, "b"), dump_types(dicts[0]));
  for (ctf_dict *d : dicts) ctf_dict_close(d);
}

TEST(CtfArcWrite, FailedWriteKeepsTheOldFile) {
  vek_test::scratch_dir dir;
  ctf_dict *good = one_int("int");
  const char *names[] = {".ctf", "bad"};
  const std::string path = dir / "keep.ctfa";
  ASSERT_EQ(ctf_arc_write(path.c_str(), &good, 1, names, 0), 0);
  const bytes before = vek_test::read_bytes(path);
  struct stat st_before;
  ASSERT_EQ(stat(path.c_str(), &st_before), 0);

  // A child dictionary of version 2 cannot be written.
  opened bad(fixture("child-v2"));
  ASSERT_NE(bad.dict, nullptr);
  ctf_dict *dicts[] = {good, bad.dict};
  EXPECT_EQ(ctf_arc_write(path.c_str(), dicts, 2, names, 0), ECTF_NOTSUP);
  EXPECT_EQ(vek_test::read_bytes(path), before);
  size_t files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
  list msgs = ctf_test::drain(good);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back(), "ctf_arc_write(): cannot write CTF file to archive");

  // Through a symbolic link the target is replaced and the link stays.
  const std::string link = dir.symlink("keep.ctfa", "link.ctfa");
  ASSERT_EQ(ctf_arc_write(link.c_str(), &good, 1, names, ~size_t{0}), 0);
  struct stat st_link;
  ASSERT_EQ(lstat(link.c_str(), &st_link), 0);
  EXPECT_TRUE(S_ISLNK(st_link.st_mode));
  EXPECT_NE(vek_test::read_bytes(path), before);  // now uncompressed
  EXPECT_EQ(member_types(path, ".ctf"), dump_types(good));
  EXPECT_EQ(ctf_arc_write((dir / "missing/x.ctfa").c_str(), &good, 1, names, 0), ENOENT);
  ctf_dict_close(good);
}

}  // namespace

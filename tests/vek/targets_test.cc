// Target lookup by name, triplet and environment, over a list of stubs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/stub_vectors.h"

namespace {

// The guard must follow list, and list the vectors it points at, since members are built in this
// order.
struct TargetsTest : testing::Test {
  vek_format_vector x64 = stub_vector("elf64-x86-64", 1, nullptr, VEK_FLAVOUR_ELF);
  vek_format_vector i386 = stub_vector("elf32-i386", 1, nullptr, VEK_FLAVOUR_ELF);
  vek_format_vector fbsd = stub_vector("elf32-i386-freebsd", 0, nullptr, VEK_FLAVOUR_ELF);
  vek_format_vector big = stub_vector("elf64-big", 2, nullptr, VEK_FLAVOUR_ELF);
  // x64 stands first, as the default, and again later, as a repeated entry that the name list must
  // drop. The null ends the list.
  const vek_format_vector *list[6] = {&x64, &i386, &fbsd, &big, &x64, nullptr};
  stub_target_list guard{list};
  void SetUp() override {
    big.data_order = VEK_ENDIAN_BIG;
    // Without this, a value in the environment of whoever runs the tests would change the default.
    unsetenv("PELLAMTARGET");
  }
};

TEST_F(TargetsTest, LookupByNameAndTriplet) {
  // A name can match a vector exactly or as a triplet. Both "i686-pc-freebsd13" and "i486-pc-elf"
  // are 32-bit x86, but the first must reach the FreeBSD vector. "elf64-x86-64x" shows that
  // starting with a known name is not enough.
  struct {
    const char *name;
    const vek_format_vector *want;
  } cases[] = {
      {"elf32-i386", &i386},
      {"x86_64-pc-linux-musl", &x64},
      {"x86_64-unknown-dragonfly6.5", &x64},
      {"i686-pc-freebsd13", &fbsd},
      {"i386-unknown-netbsdelf", &i386},
      {"i486-pc-elf", &i386},
      {"ia16-unknown-elf", &i386},
      {"arm-none-eabi", nullptr},
      {"elf64-x86-64x", nullptr},
  };
  for (auto &c : cases) {
    // Resets the thread's state so that an error left by one lookup cannot satisfy the check of
    // the next.
    vek_thread_reset();
    EXPECT_EQ(vek_find_target(c.name), c.want) << c.name;
    if (!c.want) EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_TARGET) << c.name;
  }
}

TEST_F(TargetsTest, ResolveWithEnvironmentAndDefault) {
  vek h{};
  EXPECT_EQ(vek_resolve_target(nullptr, &h), &x64);
  EXPECT_TRUE(h.target_defaulted);
  setenv("PELLAMTARGET", "elf32-i386", 1);
  EXPECT_EQ(vek_resolve_target(nullptr, &h), &i386);
  EXPECT_EQ(h.target, &i386);
  EXPECT_FALSE(h.target_defaulted);
  // The word "default" in the variable acts as if it were unset, and the handle is marked as
  // defaulted again.
  setenv("PELLAMTARGET", "default", 1);
  EXPECT_EQ(vek_resolve_target(nullptr, &h), &x64);
  EXPECT_TRUE(h.target_defaulted);
  setenv("PELLAMTARGET", "bogus", 1);
  // A bad name in the variable is an error; there is no fall-back to the default vector.
  EXPECT_EQ(vek_resolve_target(nullptr, &h), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_TARGET);
  unsetenv("PELLAMTARGET");
  EXPECT_TRUE(vek_choose_default_target("i686-pc-linux-gnu"));
  // The choice made through a triplet now answers for "default", and a null handle is accepted
  // here.
  EXPECT_EQ(vek_resolve_target("default", nullptr), &i386);
  EXPECT_FALSE(vek_choose_default_target("nonesuch"));
  // The failed choice just above must leave the earlier one in place.
  EXPECT_EQ(vek_preferred_target, &i386);
}

TEST_F(TargetsTest, NameListNamesTheFirstVectorOnce) {
  const char **names = vek_target_name_list();
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "elf64-x86-64");
  EXPECT_STREQ(names[3], "elf64-big");
  // Five entries in the list, one of them a repeat, give four names and then null.
  EXPECT_EQ(names[4], nullptr);
  std::free(names);
}

TEST_F(TargetsTest, TargetInfo) {
  // Starts as true so that a little-endian target has to store false.
  bool be = true;
  int lead = 0;
  const char *arch = nullptr;
  EXPECT_EQ(vek_target_info("elf64-x86-64", nullptr, &be, &lead, &arch), &x64);
  EXPECT_FALSE(be);
  EXPECT_EQ(lead, 0);
  EXPECT_STREQ(arch, "i386:x86-64");
  EXPECT_EQ(vek_target_info("elf32-i386", nullptr, &be, &lead, &arch), &i386);
  EXPECT_STREQ(arch, "i386");
  EXPECT_EQ(vek_target_info("elf64-big", nullptr, &be, &lead, &arch), &big);
  EXPECT_TRUE(be);
  // arch held "i386" from the call before, so null here proves the result is overwritten when no
  // architecture matches.
  EXPECT_EQ(arch, nullptr);
}

TEST_F(TargetsTest, SearchAndFlavourNames) {
  auto found = vek_target_search(
      [](const vek_format_vector *v, void *) { return v->data_order == VEK_ENDIAN_BIG; }, nullptr);
  EXPECT_EQ(found, &big);
  EXPECT_STREQ(vek_flavour_name(VEK_FLAVOUR_ELF), "ELF");
  EXPECT_STREQ(vek_flavour_name(VEK_FLAVOUR_UNKNOWN), "unknown file format");
  EXPECT_STREQ(vek_flavour_name(VEK_FLAVOUR_SYM), "SYM");
  // Runs in a child process, since the call ends the program with status 1.
  EXPECT_EXIT(vek_flavour_name((vek_flavour_kind)18), testing::ExitedWithCode(1), "internal error");
}

TEST_F(TargetsTest, StubVectorsAreComplete) {
  EXPECT_EQ(vek_vector_missing_slot(&x64), -1);
  // Each check spoils one slot of a copy. The result is a slot number, with -1 for a complete
  // vector, so 87 and 21 depend on how the slots are numbered.
  vek_format_vector broken = x64;
  broken.link_complete = nullptr;
  EXPECT_EQ(vek_vector_missing_slot(&broken), 87);
  // Copies again to restore link_complete; otherwise slot 87 would still be empty too.
  broken = x64;
  broken.probe[VEK_FORMAT_CORE] = nullptr;
  EXPECT_EQ(vek_vector_missing_slot(&broken), 21);
}

TEST_F(TargetsTest, ObjectFlagsChecks) {
  vek h{};
  h.target = &x64;
  x64.allowed_file_flags = VEK_FILE_HAS_SYMS;
  // The handle has no format yet, which gives the wrong-format error before any flag is
  // considered.
  EXPECT_FALSE(vek_set_object_flags(&h, VEK_FILE_HAS_SYMS));
  EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
  h.format = VEK_FORMAT_OBJECT;
  h.direction = VEK_OPEN_WRITE;
  EXPECT_TRUE(vek_set_object_flags(&h, VEK_FILE_HAS_SYMS));
  EXPECT_FALSE(vek_set_object_flags(&h, VEK_FILE_HAS_SYMS | VEK_FILE_EXEC_P));
  // The refused call still stored the flags, including the one the target does not allow.
  EXPECT_EQ(h.file_flags, VEK_FILE_HAS_SYMS | VEK_FILE_EXEC_P);
  h.direction = VEK_OPEN_READ_WRITE;
  EXPECT_FALSE(vek_set_object_flags(&h, 0));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
}

}  // namespace

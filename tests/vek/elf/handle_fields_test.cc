// The handle queries that read the ELF private data and backend record: the
// GP size and value, the machine code of the file header, the page sizes of
// a named target and the sign extension of addresses. Every one answers 0,
// false or nothing for a handle that holds no ELF object.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/stub_vectors.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/x86/elf-x86.h"

namespace {

// An x86-64 backend with pages of another size, two alternative machine
// numbers of which only the first is set, and sign-extended addresses.
const elf_backend_record k_wide_backend = [] {
  elf_backend_record b = *elf_backend_of_vector(&elf64_x86_64_vec);
  b.page_size_max = 0x200000;
  b.page_size_common = 0x1000;
  b.alt_machine_1 = 0x1f0;
  b.alt_machine_2 = 0;
  b.backend_flag_word |= ELF_BF_ADDRESSES_SIGN_EXTEND;
  return b;
}();

const vek_format_vector k_wide_vector = [] {
  vek_format_vector v = elf64_x86_64_vec;
  v.target_name = "elf64-wide-pages";
  v.format_private = &k_wide_backend;
  return v;
}();

// The x86-64 vector under a name of no known format and outside the ELF family.
const vek_format_vector k_foreign_vector = [] {
  vek_format_vector v = elf64_x86_64_vec;
  v.target_name = "foreign";
  v.format_family = VEK_FLAVOUR_UNKNOWN;
  return v;
}();

const vek_format_vector *const k_targets[] = {&k_wide_vector,          &elf64_x86_64_vec, &elf32_i386_vec,
                                              &elf32_big_generic_vec, &k_foreign_vector, nullptr};

struct page_case {
  const char *name;
  const char *target;
  uint64_t max;
  uint64_t common;
};

void PrintTo(const page_case &c, std::ostream *os) { *os << c.name; }

class TargetPageSizes : public ::testing::TestWithParam<page_case> {};

TEST_P(TargetPageSizes, FromTheBackendOfTheNamedTarget) {
  const page_case &c = GetParam();
  stub_target_list guard{k_targets};
  EXPECT_EQ(vek_target_page_size_max(c.target), c.max);
  EXPECT_EQ(vek_target_page_size_common(c.target), c.common);
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetPageSizes,
                         ::testing::Values(page_case{"x86_64", "elf64-x86-64", 0x1000, 0x1000},
                                           page_case{"i386", "elf32-i386", 0x1000, 0x1000},
                                           page_case{"triplet", "x86_64-pc-linux-gnu", 0x1000, 0x1000},
                                           page_case{"generic", "elf32-big", 1, 1},
                                           page_case{"wide", "elf64-wide-pages", 0x200000, 0x1000},
                                           page_case{"foreign", "foreign", 0, 0},
                                           page_case{"unknown", "no-such-target", 0, 0}),
                         [](const ::testing::TestParamInfo<page_case> &info) { return info.param.name; });

struct handle_case {
  const char *name;
  const char *fixture;                // in the ELF fixture folder
  bool detect;                        // recognised as an object
  const vek_format_vector *target;    // replaces the vector when set
  bool keeps_gp;                      // the GP size and value are stored
  bool selects[4];                    // vek_select_machine_code with 0..3
  uint16_t machine;                   // e_machine after the four selections
  int sign_extended;                  // vek_addresses_sign_extended
};

void PrintTo(const handle_case &c, std::ostream *os) { *os << c.name; }

class HandleFields : public ::testing::TestWithParam<handle_case> {};

TEST_P(HandleFields, ElfPrivateDataOfObjectsOnly) {
  const handle_case &c = GetParam();
  vek_test::message_guard quiet;
  vek_test::handle_ptr h(
      vek_open_read(vek_test::fixture_path("elf", c.fixture).c_str(), c.detect ? nullptr : "elf64-x86-64"));
  ASSERT_NE(h, nullptr);
  if (c.detect) ASSERT_TRUE(vek_detect_format(h.get(), VEK_FORMAT_OBJECT));
  const vek_format_vector *own = h->target;
  if (c.target) h->target = c.target;

  vek_set_gp_size(h.get(), 8);
  _vek_set_gp_value(h.get(), 0x1234);
  EXPECT_EQ(vek_gp_size(h.get()), c.keeps_gp ? 8u : 0u);
  EXPECT_EQ(vek_gp_value(h.get()), c.keeps_gp ? 0x1234u : 0u);
  for (int alternative = 0; alternative < 4; ++alternative)
    EXPECT_EQ(vek_select_machine_code(h.get(), alternative), c.selects[alternative]) << alternative;
  if (c.detect) EXPECT_EQ(elf_data(h.get())->file_header.e_machine, c.machine);
  EXPECT_EQ(vek_addresses_sign_extended(h.get()), c.sign_extended);
  h->target = own;
}

INSTANTIATE_TEST_SUITE_P(
    Handles, HandleFields,
    ::testing::Values(handle_case{"x86_64", "x64.o", true, nullptr, true, {true, false, false, false}, EM_X86_64, 0},
                      handle_case{"i386", "i386.o", true, nullptr, true, {true, false, false, false}, EM_386, 0},
                      handle_case{"alternatives", "x64.o", true, &k_wide_vector, true, {true, true, false, false},
                                  0x1f0, 1},
                      handle_case{"foreign", "x64.o", true, &k_foreign_vector, false, {false, false, false, false},
                                  EM_X86_64, -1},
                      handle_case{"not_recognised", "x64.o", false, nullptr, false, {false, false, false, false},
                                  0, 0}),
    [](const ::testing::TestParamInfo<handle_case> &info) { return info.param.name; });

TEST(HandleQueries, NullHandle) {
  EXPECT_EQ(vek_gp_size(nullptr), 0u);
  EXPECT_EQ(vek_gp_value(nullptr), 0u);
  vek_set_gp_size(nullptr, 8);
  EXPECT_FALSE(vek_select_machine_code(nullptr, 0));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(_vek_set_gp_value(nullptr, 1), "");
}

}  // namespace

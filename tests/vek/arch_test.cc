// Architecture records: the x86 list, lookups by number and by name, the
// choice of a common architecture and the no-operation fills.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/stub_vectors.h"

namespace {

// Runs a fill hook and returns its bytes as a vector, which compares by value. The hook's buffer
// comes from malloc and belongs to the caller, so it is freed once copied.
std::vector<unsigned char> fill(void *(*hook)(uint64_t, bool, bool), uint64_t count, bool big, bool code) {
  auto *p = static_cast<unsigned char *>(hook(count, big, code));
  EXPECT_NE(p, nullptr);
  std::vector<unsigned char> v(p, p + count);
  std::free(p);
  return v;
}

TEST(Arch, ListOrderAndRecordFields) {
  struct row {
    const char *display, *family;
    uint32_t arch;
    // Each Intel record is numbered one above its plain one: 8 is i386:x86-64 and 9 is
    // i386:x86-64:intel.
    uint64_t machine;
    int bits;
    bool is_default;
    // Chooses the expected fill hook: the 64-bit records use the long forms, the 32-bit ones the
    // short.
    bool long_nops;
  } rows[] = {
      {"i386", "i386", 8, 4, 32, true, false},
      {"i386:x86-64", "i386", 8, 8, 64, false, true},
      {"i386:x64-32", "i386", 8, 0x10, 64, false, true},
      {"i8086", "i8086", 8, 2, 32, false, false},
      {"i386:intel", "i386:intel", 8, 5, 32, true, false},
      {"i386:x86-64:intel", "i386:intel", 8, 9, 64, false, true},
      {"i386:x64-32:intel", "i386:intel", 8, 0x11, 64, false, true},
      {"iamcu", "iamcu", 9, 0x104, 32, true, false},
      {"iamcu:intel", "iamcu:intel", 9, 0x105, 32, true, false},
  };
  const char **names = vek_arch_name_list();
  ASSERT_NE(names, nullptr);
  size_t i = 0;
  // The list is a null-terminated array of chain heads. The index runs on across chains, because
  // the name array is flat and has to follow the same order.
  for (const vek_arch_record *const *head = vek_arch_list; *head; ++head) {
    for (const vek_arch_record *r = *head; r; r = r->next, ++i) {
      ASSERT_LT(i, std::size(rows));
      const row &w = rows[i];
      SCOPED_TRACE(w.display);
      EXPECT_STREQ(names[i], w.display);
      EXPECT_STREQ(r->display_name, w.display);
      EXPECT_STREQ(r->family_name, w.family);
      EXPECT_EQ(r->arch, w.arch);
      EXPECT_EQ(r->machine, w.machine);
      EXPECT_EQ(r->word_bits, w.bits);
      EXPECT_EQ(r->address_bits, w.bits);
      EXPECT_EQ(r->byte_bits, 8);
      EXPECT_EQ(r->section_align_log2, 3u);
      EXPECT_EQ(r->is_default, w.is_default);
      EXPECT_EQ(r->scan_hook, _vek_arch_match_string);
      EXPECT_EQ(r->fill_hook, w.long_nops ? vek_i386_fill_long_nops : vek_i386_fill_short_nops);
      EXPECT_EQ(r->compat_hook, w.arch == 9 ? _vek_arch_same_family : vek_i386_machines_compatible);
      EXPECT_EQ(r->max_insn_reloc_offset, 0);
      EXPECT_EQ(vek_arch_octets_per_unit(r->arch, r->machine), 1u);
    }
  }
  // The loop alone would accept a list that ends early; this demands all nine records.
  EXPECT_EQ(i, std::size(rows));
  EXPECT_EQ(names[i], nullptr);
  std::free(names);

  // The fallback record stands apart from the list, so looking up the name "unknown" finds
  // nothing. It fills with zeros and aligns to 4 bytes (2 to the power 2), where the listed
  // records align to 8.
  const vek_arch_record &u = vek_unknown_arch;
  EXPECT_STREQ(u.display_name, "unknown");
  EXPECT_EQ(u.arch, 0u);
  EXPECT_EQ(u.section_align_log2, 2u);
  EXPECT_EQ(u.fill_hook, _vek_arch_zero_fill);
}

TEST(Arch, LookupByNumber) {
  // Machine 0 asks for an architecture's default: 8 gives i386 and 9 gives iamcu, although each
  // has a second default record later in the list. A machine number without a record, such as 3,
  // finds nothing.
  struct {
    uint32_t arch;
    uint64_t machine;
    const char *display;  // null: no record
  } cases[] = {
      {8, 0, "i386"},          {8, 8, "i386:x86-64"}, {8, 0x11, "i386:x64-32:intel"}, {8, 3, nullptr},
      {9, 0, "iamcu"},         {9, 0x105, "iamcu:intel"}, {3, 0, nullptr},
      // What the x86 ELF object hooks select.
      {8, 16, "i386:x64-32"},  {9, 260, "iamcu"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.arch) + "/" + std::to_string(c.machine));
    const vek_arch_record *r = vek_find_arch_record(c.arch, c.machine);
    if (c.display) {
      ASSERT_NE(r, nullptr);
      EXPECT_STREQ(r->display_name, c.display);
    } else {
      EXPECT_EQ(r, nullptr);
    }
    // The name lookup gives a printable string even where the record lookup gives null.
    EXPECT_STREQ(vek_arch_mach_display_name(c.arch, c.machine), c.display ? c.display : "UNKNOWN!");
  }
}

TEST(Arch, SelectByNumberOnAHandle) {
  vek_format_vector stub = stub_vector("elf64-x86-64", 1, nullptr, VEK_FLAVOUR_ELF);
  const vek_format_vector *list[2] = {&stub, nullptr};
  // Declared after the vector and the list, so it is destroyed before the objects it refers to.
  stub_target_list guard{list};
  vek *h = vek_open_with_mode("/dev/null", nullptr, "r", -1);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(_vek_lookup_and_set_arch(h, 8, 8));
  EXPECT_STREQ(vek_arch_printable_name(h), "i386:x86-64");
  EXPECT_EQ(vek_arch_of(h), 8u);
  EXPECT_EQ(vek_machine_of(h), 8u);
  EXPECT_EQ(vek_address_bits(h), 64u);
  EXPECT_EQ(vek_byte_bits(h), 8u);
  EXPECT_EQ(vek_octets_per_unit(h, nullptr), 1u);
  vek_thread_reset();
  EXPECT_FALSE(_vek_lookup_and_set_arch(h, 8, 3));
  // A failed selection does not keep the earlier x86-64 record: the handle falls back to the
  // unknown one, and can still be given another afterwards.
  EXPECT_EQ(vek_arch_record_of(h), &vek_unknown_arch);
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_TRUE(_vek_lookup_and_set_arch(h, 9, 0));
  EXPECT_STREQ(vek_arch_printable_name(h), "iamcu");
  vek_close_without_write(h);
}

TEST(Arch, LookupByName) {
  // Case is ignored for a whole name, and the colon may be left out, but a shortened name has to
  // match in case: i38 finds i386, I38 finds nothing. Several records begin with i38, and the
  // first in the list is the one expected. The empty string also gives i386.
  struct {
    const char *text;
    const char *display;  // null: no record
  } cases[] = {
      {"i386:x86-64", "i386:x86-64"},
      {"I386:X86-64", "i386:x86-64"},
      {"i386x86-64", "i386:x86-64"},
      {"x86-64", nullptr},
      {"i386", "i386"},
      {"i386:intel", "i386:intel"},
      {"i386:x64-32:intel", "i386:x64-32:intel"},
      {"i8086", "i8086"},
      {"iamcu", "iamcu"},
      {"", "i386"},
      {"i38", "i386"},
      {"i386:", "i386"},
      {"I38", nullptr},
      {"unknown", nullptr},
      {"sparc", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const vek_arch_record *r = vek_find_arch_by_name(c.text);
    if (c.display) {
      ASSERT_NE(r, nullptr);
      EXPECT_STREQ(r->display_name, c.display);
    } else {
      EXPECT_EQ(r, nullptr);
    }
  }
}

TEST(Arch, CommonArchitecture) {
  vek_format_vector elf = stub_vector("elf64-x86-64", 1, nullptr, VEK_FLAVOUR_ELF);
  vek_format_vector binary = stub_vector("binary", 1);
  const vek_format_vector *list[3] = {&elf, &binary, nullptr};
  stub_target_list guard{list};
  vek *a = vek_open_with_mode("/dev/null", "elf64-x86-64", "r", -1);
  vek *b = vek_open_with_mode("/dev/null", "elf64-x86-64", "r", -1);
  ASSERT_TRUE(a && b);
  // Zero means the unknown record here. Passed to the lookup it would give the default i386
  // instead.
  auto set = [](vek *h, uint64_t machine) {
    vek_set_arch_record(h, machine ? vek_find_arch_record(8, machine) : &vek_unknown_arch);
  };
  // Equal word size is not enough: x86-64 and x64-32 do not combine. Records differing only in
  // Intel syntax do, and the Intel one is the result whether the first or the second handle has
  // it.
  struct {
    uint64_t ma, mb;
    const char *want;  // null: cannot be combined
  } cases[] = {
      {VEK_MACH_X86_64, VEK_MACH_X64_32, nullptr},
      {VEK_MACH_I386, VEK_MACH_I386 | VEK_MACH_INTEL_SYNTAX, "i386:intel"},
      {VEK_MACH_I386, VEK_MACH_X86_64, nullptr},
      {VEK_MACH_X86_64 | VEK_MACH_INTEL_SYNTAX, VEK_MACH_X86_64, "i386:x86-64:intel"},
  };
  for (const auto &c : cases) {
    set(a, c.ma);
    set(b, c.mb);
    const vek_arch_record *r = vek_common_arch(a, b, false);
    if (c.want) {
      ASSERT_NE(r, nullptr);
      EXPECT_STREQ(r->display_name, c.want);
    } else {
      EXPECT_EQ(r, nullptr);
    }
  }
  // An unknown architecture combines only when allowed, or for a raw binary
  // file, or for a file claimed by the plugin.
  set(a, 0);
  set(b, VEK_MACH_X86_64);
  EXPECT_EQ(vek_common_arch(a, b, false), nullptr);
  EXPECT_EQ(vek_common_arch(b, a, true), b->arch);
  a->plugin_state = 1;
  EXPECT_EQ(vek_common_arch(a, b, false), b->arch);
  // Each exemption is undone before the next is tried, so each result has a single cause.
  a->plugin_state = 0;
  a->target = &binary;
  EXPECT_EQ(vek_common_arch(b, a, false), b->arch);
  a->target = &elf;
  vek_close_without_write(a);
  vek_close_without_write(b);
}

TEST(Arch, NopFillsByteForByte) {
  using bytes = std::vector<unsigned char>;
  // The byte order must make no difference to the fill.
  for (bool big : {false, true}) {
    // Five bytes are two 2-byte forms and a single 0x90.
    EXPECT_EQ(fill(vek_i386_fill_short_nops, 5, big, true), (bytes{0x66, 0x90, 0x66, 0x90, 0x90}));
    EXPECT_EQ(fill(vek_i386_fill_short_nops, 4, big, false), bytes(4, 0));
    // Thirteen bytes are one full 10-byte form and the 3-byte form.
    EXPECT_EQ(fill(vek_i386_fill_long_nops, 13, big, true),
              (bytes{0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0f, 0x1f, 0x00}));
    EXPECT_EQ(fill(vek_i386_fill_long_nops, 13, big, false), bytes(13, 0));
    EXPECT_EQ(fill(_vek_arch_zero_fill, 3, big, true), bytes(3, 0));
  }
  // Every tail length after two full 10-byte forms.
  const bytes tails[] = {
      {},
      {0x90},
      {0x66, 0x90},
      {0x0f, 0x1f, 0x00},
      {0x0f, 0x1f, 0x40, 0x00},
      {0x0f, 0x1f, 0x44, 0x00, 0x00},
      {0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00},
      {0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00},
      {0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x66, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
  };
  const bytes ten = {0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The index of a tail is also its length, so n = 3 asks for 23 bytes: the full form twice, then
  // 0f 1f 00. Index 0 checks an exact multiple, where no tail follows.
  for (size_t n = 0; n < std::size(tails); ++n) {
    bytes want = ten;
    want.insert(want.end(), ten.begin(), ten.end());
    want.insert(want.end(), tails[n].begin(), tails[n].end());
    EXPECT_EQ(fill(vek_i386_fill_long_nops, 20 + n, false, true), want) << n;
  }
}

}  // namespace

// Dynamic symbols read through the dynamic tags of shared objects without
// section headers: the symbol count from the hash tables, and dynamic tables
// whose hash, string table, entry size or symbol table address is damaged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/vek/elf/elfsym.h"
#include "vek/elf/elf-syms.h"
#include "vek/format.h"
#include "vek/syms.h"

namespace {

using elfsym_test::fixture;
using elfsym_test::version_of;
using elfsym_test::write_temp;
using vek_test::g_messages;
using vek_test::handle_ptr;
using vek_test::le16_at;
using vek_test::le64_at;
using vek_test::open_object;
using vek_test::symbol_named;
using hook_guard = vek_test::message_guard;

// The bytes of libver.so without its section headers (e_shoff, e_shnum and
// e_shstrndx 0): what is left are the segments and the dynamic table.
std::vector<unsigned char> libver_without_section_headers() {
  std::vector<unsigned char> b = vek_test::read_bytes(fixture("libver.so"));
  vek_test::set_le_at(b, 0x28, 8, 0);  // e_shoff
  vek_test::set_le_at(b, 0x3c, 4, 0);  // e_shnum, e_shstrndx
  return b;
}

TEST(DynamicTags, SymbolsWithoutSectionHeaders) {
  hook_guard hooks;
  std::string path = write_temp("noshdr-libver.so", libver_without_section_headers());
  handle_ptr h = open_object(path);
  ASSERT_TRUE(h) << g_messages;
  ASSERT_NE(elf_data(h.get())->dt_symbol_count, 0u);
  EXPECT_EQ(h->target->dyn_symbol_storage_bound(h.get()), 5 * 8);
  // The static table is its own (absent) table, not the dynamic one.
  EXPECT_EQ(h->target->symbol_storage_bound(h.get()), 8);
  int64_t count = -1;
  vek_test::symbol_array(h.get(), false, &count);
  EXPECT_EQ(count, 0);
  int64_t dyn_count = 0;
  std::vector<vek_symbol_record *> dyn = vek_test::symbol_array(h.get(), true, &dyn_count);
  ASSERT_EQ(dyn_count, 4);
  vek_symbol_record *foo = symbol_named(dyn, "foo");
  vek_symbol_record *bar = symbol_named(dyn, "bar");
  ASSERT_TRUE(foo && bar);
  EXPECT_STREQ(foo->section->name, ".text");
  EXPECT_STREQ(bar->section->name, ".data");
  bool hidden = false;
  EXPECT_EQ(version_of(h.get(), foo, true, &hidden), "FIX_1.0");
  EXPECT_EQ(version_of(h.get(), symbol_named(dyn, "foo", 1), true, &hidden), "FIX_0.9");
  EXPECT_TRUE(hidden);
  EXPECT_EQ(g_messages, "");
}

// libver.so without section headers, with its dynamic table changed by FN
// (entries of 16 bytes: tag, value).
std::string patched_dynamic(const char *name, void (*fn)(std::vector<unsigned char> &, size_t dyn_offset)) {
  std::vector<unsigned char> b = libver_without_section_headers();
  const uint64_t phoff = le64_at(b, 0x20);
  const uint16_t phnum = le16_at(b, 0x38);
  for (uint16_t i = 0; i < phnum; ++i) {
    const uint64_t ph = phoff + 56u * i;
    if (b.at(ph) == PT_DYNAMIC) fn(b, (size_t)le64_at(b, ph + 8));
  }
  return write_temp(name, b);
}

uint64_t *dyn_value(std::vector<unsigned char> &b, size_t dyn, int64_t tag) {
  for (size_t o = dyn; o + 16 <= b.size(); o += 16) {
    int64_t t = 0;
    std::memcpy(&t, &b[o], 8);
    if (t == 0) break;
    if (t == tag) return reinterpret_cast<uint64_t *>(&b[o + 8]);
  }
  return nullptr;
}

void hide_hash(std::vector<unsigned char> &b, size_t dyn) {
  uint64_t *v = dyn_value(b, dyn, 4);
  ASSERT_NE(v, nullptr);
  int64_t unknown = 0x6ffffd00;
  std::memcpy(reinterpret_cast<unsigned char *>(v) - 8, &unknown, 8);
}

TEST(DynamicTags, GnuHashChains) {
  hook_guard hooks;
  handle_ptr h = open_object(patched_dynamic("gnuhash.so", hide_hash));
  ASSERT_TRUE(h);
  EXPECT_EQ(elf_data(h.get())->dt_symbol_count, 5u);
  int64_t dyn_count = 0;
  vek_test::symbol_array(h.get(), true, &dyn_count);
  EXPECT_EQ(dyn_count, 4);
  EXPECT_EQ(g_messages, "");
}

TEST(DynamicTags, GnuHashWithoutBuckets) {
  handle_ptr h = open_object(patched_dynamic("nobuckets.so", [](std::vector<unsigned char> &b, size_t dyn) {
    hide_hash(b, dyn);
    uint64_t *g = dyn_value(b, dyn, 0x6ffffef5);
    ASSERT_NE(g, nullptr);
    size_t at = (size_t)*g;  // the first load segment maps offset 0 at address 0
    uint32_t nbuckets = 0, bloom = 0;
    std::memcpy(&nbuckets, &b[at], 4);
    std::memcpy(&bloom, &b[at + 8], 4);
    std::memset(&b[at + 16 + 8 * bloom], 0, 4 * nbuckets);
  }));
  ASSERT_TRUE(h);
  EXPECT_NE(elf_data(h.get())->dt_strtab, nullptr);
  EXPECT_EQ(elf_data(h.get())->dt_symbol_count, 0u);
  EXPECT_EQ(h->target->dyn_symbol_storage_bound(h.get()), -1);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
}

TEST(DynamicTags, StringTableWithoutNul) {
  hook_guard hooks;
  std::string path = patched_dynamic("strsz.so", [](std::vector<unsigned char> &b, size_t dyn) {
    uint64_t *v = dyn_value(b, dyn, 10);
    ASSERT_NE(v, nullptr);
    *v -= 1;
  });
  handle_ptr h = open_object(path);
  ASSERT_TRUE(h);
  EXPECT_EQ(g_messages, path + ": DT_STRTAB table is corrupt\n");
  vek_elf_file_data *d = elf_data(h.get());
  EXPECT_EQ(d->dt_strtab[d->dt_strtab_size - 1], 0);
}

TEST(DynamicTags, WrongSymbolEntrySize) {
  handle_ptr h = open_object(patched_dynamic("syment.so", [](std::vector<unsigned char> &b, size_t dyn) {
    uint64_t *v = dyn_value(b, dyn, 11);
    ASSERT_NE(v, nullptr);
    *v = 16;
  }));
  // The dynamic symbols cannot be read, and the recogniser refuses the file.
  EXPECT_FALSE(h);
}

TEST(DynamicTags, SymbolTableOutsideTheSegments) {
  handle_ptr h = open_object(patched_dynamic("symtab.so", [](std::vector<unsigned char> &b, size_t dyn) {
    uint64_t *v = dyn_value(b, dyn, 6);
    ASSERT_NE(v, nullptr);
    *v = 0x7fff0000;
  }));
  EXPECT_FALSE(h);
  handle_ptr lib = open_object(fixture("libver.so"));
  ASSERT_TRUE(lib);
  vek_elf_file_data *d = elf_data(lib.get());
  uint64_t available = 1;
  EXPECT_EQ(_vek_elf_file_offset_of_vma(d->program_header_table, d->file_header.e_phnum, 0x7fff0000, 24, &available),
            -1);
  EXPECT_EQ(available, 0u);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
}

}  // namespace

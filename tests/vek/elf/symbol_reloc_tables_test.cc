// Symbol and relocation tables: malformed symbol names and indices,
// relocation sections that claim more than the file holds or name an
// unknown type, a file without a symbol table, and relocations written back
// into a section's RELA contents.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/vek/elf/elfsym.h"
#include "vek/elf/elf-syms.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

using elfsym_test::elf_fixture;
using elfsym_test::fixture;
using elfsym_test::write_temp;
using vek_test::g_messages;
using vek_test::handle_ptr;
using vek_test::open_object;
using hook_guard = vek_test::message_guard;

TEST(Malformed, SymbolsAndRelocations) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("badsyms.o"));
  ASSERT_TRUE(h);
  g_messages.clear();
  int64_t syms_count = 0;
  std::vector<vek_symbol_record *> syms = vek_test::symbol_array(h.get(), false, &syms_count);
  ASSERT_EQ(syms_count, 3);
  EXPECT_STREQ(syms[0]->name, "farindex");
  EXPECT_EQ(syms[0]->section, &vek_absolute_section);
  EXPECT_EQ(syms[1]->name, vek_corrupt_symbol_name);
  EXPECT_NE(g_messages.find("invalid string offset 4096"), std::string::npos) << g_messages;
  g_messages.clear();
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  std::vector<vek_reloc *> relocs((size_t)h->target->reloc_storage_bound(h.get(), text) / 8);
  ASSERT_EQ(h->target->fill_reloc_table(h.get(), text, relocs.data(), syms.data()), 2);
  EXPECT_EQ(g_messages, fixture("badsyms.o") + "(.text): relocation 0 has invalid symbol index 5\n");
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_EQ(relocs[0]->symbol_slot, &vek_absolute_section.symbol);
  EXPECT_EQ(*relocs[1]->symbol_slot, syms[2]);
  EXPECT_EQ(relocs[1]->addend, 3u);
  // The printer shows the corrupt name as such.
  char *out = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&out, &size);
  h->target->print_one_symbol(h.get(), f, syms[1], 0);
  std::fclose(f);
  EXPECT_EQ(std::string(out, size), "<corrupt>");
  std::free(out);
}

// A relocation section that claims more bytes than the file has.
TEST(Malformed, RelocationsBeyondTheFile) {
  std::vector<unsigned char> b = vek_test::read_bytes(elf_fixture("x64.o"));
  const uint64_t shoff = vek_test::le64_at(b, 0x28);
  const uint16_t shnum = vek_test::le16_at(b, 0x3c);
  bool patched = false;
  for (uint16_t i = 0; i < shnum && !patched; ++i) {
    const uint64_t sh = shoff + 64u * i;
    if (vek_test::le32_at(b, sh + 4) == SHT_RELA) {
      vek_test::set_le_at(b, sh + 32, 8, 0x7ffffff0);  // sh_size
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  hook_guard hooks;
  handle_ptr h = open_object(write_temp("bigrela.o", b));
  ASSERT_TRUE(h);
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(h->target->reloc_storage_bound(h.get(), text), -1);
  EXPECT_EQ(vek_last_error(), VEK_ERR_TRUNCATED);
}

TEST(Malformed, NoSymbolTable) {
  handle_ptr h = open_object(fixture("versions-good.o"));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->target->symbol_storage_bound(h.get()), 8);
  int64_t syms_count = 0;
  std::vector<vek_symbol_record *> syms = vek_test::symbol_array(h.get(), false, &syms_count);
  EXPECT_EQ(syms_count, 0);
  EXPECT_EQ(syms[0], nullptr);
}

// Relocations written back into the section's RELA contents: entries whose
// symbol is the absolute section's need no output symbol index.
TEST(WriteRelocs, AbsoluteSymbolsRoundTrip) {
  handle_ptr h = open_object(elf_fixture("x64.o"));
  ASSERT_TRUE(h);
  std::vector<vek_symbol_record *> syms = vek_test::symbol_array(h.get());
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  ASSERT_NE(text, nullptr);
  std::vector<vek_reloc *> relocs((size_t)h->target->reloc_storage_bound(h.get(), text) / 8);
  int64_t n = h->target->fill_reloc_table(h.get(), text, relocs.data(), syms.data());
  ASSERT_GT(n, 0);
  std::vector<vek_reloc> copies;
  for (int64_t i = 0; i < n; ++i) copies.push_back(*relocs[(size_t)i]);
  std::vector<vek_reloc *> out;
  for (vek_reloc &r : copies) out.push_back(&r);
  text->out_relocs = out.data();

  // With real symbols the output index is needed, which the writer does
  // not have yet: the write fails instead of guessing.
  bool failed = false;
  elf_class_of(h.get())->write_section_relocs(h.get(), text, &failed);
  EXPECT_TRUE(failed);

  for (vek_reloc &r : copies) r.symbol_slot = &vek_absolute_section.symbol;
  failed = false;
  elf_class_of(h.get())->write_section_relocs(h.get(), text, &failed);
  EXPECT_FALSE(failed);
  const elf_shdr_rec *hdr = elf_section_data(text)->rela.header;
  ASSERT_EQ(hdr->sh_size, (uint64_t)n * 24);
  for (int64_t i = 0; i < n; ++i) {
    elf_rela_rec r;
    elf_class_of(h.get())->rela_in(h.get(), hdr->contents + 24 * i, &r);
    EXPECT_EQ(r.r_offset, copies[(size_t)i].address);
    EXPECT_EQ(r.r_info, (uint64_t)copies[(size_t)i].howto->type);
    EXPECT_EQ((uint64_t)r.r_addend, copies[(size_t)i].addend);
  }
  text->out_relocs = nullptr;
}

TEST(Malformed, RelocationTypeAndLink) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("badreloc.o"));
  ASSERT_TRUE(h) << g_messages;
  g_messages.clear();
  int64_t syms_count = 0;
  std::vector<vek_symbol_record *> syms = vek_test::symbol_array(h.get(), false, &syms_count);
  ASSERT_EQ(syms_count, 1);
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  std::vector<vek_reloc *> relocs((size_t)h->target->reloc_storage_bound(h.get(), text) / 8);
  EXPECT_EQ(h->target->fill_reloc_table(h.get(), text, relocs.data(), syms.data()), -1);
  EXPECT_EQ(g_messages, fixture("badreloc.o") + ": unsupported relocation type 0x10a\n");
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  // The section linked to .text is not taken as relocations of .data.
  vek_section_record *data = vek_lookup_section(h.get(), ".data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->reloc_total, 0u);
  EXPECT_EQ(h->target->reloc_storage_bound(h.get(), data), 8);
  EXPECT_EQ(h->target->fill_reloc_table(h.get(), data, relocs.data(), syms.data()), 0);
}

}  // namespace

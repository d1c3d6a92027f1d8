// Relocated debug contents of real relocatable objects (x86-64 RELA and
// i386 REL from clang -g), compared with the same sections of the object
// linked by ld.lld with .text at address 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "tests/vek/link/link_driver.h"
#include "vek/compress.h"
#include "vek/elf/elf.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

std::string fixture(const std::string &name) { return vek_test::fixture_path("link", name); }

using vek_test::g_messages;
using vek_test::handle_ptr;
using vek_test::open_object;

std::string section_bytes(vek *h, const char *name) {
  vek_section_record *s = vek_lookup_section(h, name);
  if (!s) return "<missing>";
  unsigned char *data = nullptr;
  if (!vek_load_section_contents(h, s, &data) || !data) return "<unreadable>";
  std::string out(reinterpret_cast<char *>(data), s->size);
  std::free(data);
  return out;
}

class PlainRelocatedElfTest : public testing::TestWithParam<const char *> {};

TEST_P(PlainRelocatedElfTest, DebugSectionsMatchTheLinkedFile) {
  std::string base = GetParam();
  handle_ptr obj = open_object(fixture("debugrel-" + base + ".o"));
  handle_ptr linked = open_object(fixture("debugrel-" + base + ".lld"));
  ASSERT_TRUE(obj && linked);

  struct output_state {
    uint64_t offset;
    vek_section_record *section;
  };
  std::vector<output_state> before;
  for (vek_section_record *s = obj->first_section; s; s = s->next) before.push_back({s->out_offset, s->out_section});

  std::optional<vek_test::message_guard> capture(std::in_place);
  for (const char *name : {".debug_info", ".debug_str_offsets", ".debug_line"}) {
    SCOPED_TRACE(name);
    vek_section_record *s = vek_lookup_section(obj.get(), name);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->flags & VEK_SECF_RELOC);
    unsigned char *data = vek_plain_relocated_section_contents(obj.get(), s, nullptr, nullptr);
    ASSERT_NE(data, nullptr) << vek_error_message(vek_last_error());
    std::string got(reinterpret_cast<char *>(data), s->size);
    std::free(data);
    EXPECT_EQ(got, section_bytes(linked.get(), name));
  }
  // With .text moved to 0x1000, every field of .debug_line relocated against
  // .text grows by 0x1000 over the linked file's: the addends (in the
  // relocation or in place) are read and the target's address added.
  {
    vek_section_record *text = vek_lookup_section(obj.get(), ".text");
    vek_section_record *line = vek_lookup_section(obj.get(), ".debug_line");
    ASSERT_TRUE(text && line);
    ASSERT_TRUE(vek_link_load_file_symbols(obj.get()));
    int64_t bytes = vek_section_reloc_bytes(obj.get(), line);
    ASSERT_GT(bytes, 0);
    std::vector<vek_reloc *> relocs((size_t)bytes / sizeof(vek_reloc *) + 1);
    int64_t count = vek_read_section_relocs(obj.get(), line, relocs.data(), obj->out_symbols);
    ASSERT_GT(count, 0);
    text->vma = 0x1000;
    unsigned char *data = vek_plain_relocated_section_contents(obj.get(), line, nullptr, nullptr);
    text->vma = 0;
    ASSERT_NE(data, nullptr);
    std::string want = section_bytes(linked.get(), ".debug_line");
    int against_text = 0;
    for (int64_t i = 0; i < count; ++i) {
      vek_reloc *r = relocs[(size_t)i];
      if ((*r->symbol_slot)->section != text) continue;
      ++against_text;
      uint32_t size = r->howto->size_bytes;
      ASSERT_LE(r->address + size, line->size);
      uint64_t got = size == 8 ? vek_read_le64(data + r->address) : vek_read_le32(data + r->address);
      uint64_t linked_value = size == 8 ? vek_read_le64(want.data() + r->address) : vek_read_le32(want.data() + r->address);
      EXPECT_EQ(got, linked_value + 0x1000) << r->address;
    }
    EXPECT_GT(against_text, 0);
    std::free(data);
  }
  capture.reset();
  EXPECT_EQ(g_messages, "");

  EXPECT_EQ(obj->link_ref, nullptr);
  EXPECT_FALSE(obj->is_linker_output);
  size_t i = 0;
  for (vek_section_record *s = obj->first_section; s; s = s->next, ++i) {
    EXPECT_EQ(s->out_offset, before[i].offset) << s->name;
    EXPECT_EQ(s->out_section, before[i].section) << s->name;
  }
  // A linked file's sections come back as they are.
  vek_section_record *info = vek_lookup_section(linked.get(), ".debug_info");
  ASSERT_NE(info, nullptr);
  unsigned char *plain = vek_plain_relocated_section_contents(linked.get(), info, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(plain), info->size), section_bytes(linked.get(), ".debug_info"));
  std::free(plain);
}

INSTANTIATE_TEST_SUITE_P(Objects, PlainRelocatedElfTest, testing::Values("x64", "i386"), vek_test::printed_name());

}  // namespace

namespace {

TEST(PlainRelocatedElf, BadRelocationsDoNotReachMemory) {
  struct {
    const char *file;
    const char *message;  // of the library's reporter, after the file's name
  } cases[] = {
      {"badrel-index.o", "(.debug_info): relocation 1 has invalid symbol index 50\n"},
      {"badrel-offset.o", nullptr},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.file);
    handle_ptr obj = open_object(fixture(c.file));
    ASSERT_TRUE(obj);
    vek_section_record *info = vek_lookup_section(obj.get(), ".debug_info");
    ASSERT_NE(info, nullptr);
    {
      vek_test::message_guard capture;
      EXPECT_EQ(vek_plain_relocated_section_contents(obj.get(), info, nullptr, nullptr), nullptr);
    }
    EXPECT_EQ(g_messages, c.message ? fixture(c.file) + c.message : "");
    EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
    EXPECT_EQ(obj->link_ref, nullptr);
  }
}

TEST(PlainRelocatedElf, OffsetsPastTheSectionAreReportedInALink) {
  handle_ptr obj = open_object(fixture("badrel-offset.o"));
  ASSERT_TRUE(obj);
  ASSERT_TRUE(vek_link_load_file_symbols(obj.get()));
  vek_section_record *info = vek_lookup_section(obj.get(), ".debug_info");
  ASSERT_NE(info, nullptr);
  link_driver d;
  vek_link_order_item item{};
  item.kind = VEK_LO_INPUT_SECTION;
  item.size = info->size;
  item.u.input_section = info;
  EXPECT_EQ(vek_generic_relocated_section_bytes(obj.get(), &d.params, &item, nullptr, false, obj->out_symbols),
            nullptr);
  ASSERT_EQ(d.count("emit_error"), 1u);
  EXPECT_EQ(d.last("emit_error")->text,
            std::string("linkdrv: ") + fixture("badrel-offset.o") + "(.debug_info): relocation \"R_X86_64_64\" goes out of range\n");
  EXPECT_TRUE(d.link_failed);
}

}  // namespace

namespace {

// The value of a symbol of a linked file, by name.
uint64_t linked_symbol_value(vek *h, const char *name) {
  if (!vek_link_load_file_symbols(h)) return ~0ull;
  for (uint32_t i = 0; i < h->symbol_count; ++i) {
    vek_symbol_record *s = h->out_symbols[i];
    if (s && s->name && std::strcmp(s->name, name) == 0) return s->value + (s->section ? s->section->vma : 0);
  }
  return ~0ull;
}

// Two llvm-mc objects linked by the generic final link into a memory
// output laid out as ld.lld laid out the same objects.
TEST(GenericLinkElf, TwoObjectsMatchTheLinkedText) {
  vek_format_vector out_vector = link_test_vector("link-test");
  handle_ptr a = open_object(fixture("link-a.o"));
  handle_ptr b = open_object(fixture("link-b.o"));
  handle_ptr lld = open_object(fixture("link-ab.lld"));
  ASSERT_TRUE(a && b && lld);

  // The output's vector is found by name in a list of its own.
  const vek_format_vector *list[2] = {&out_vector, nullptr};
  stub_target_list guard{list};
  link_objects objs;
  ASSERT_NE(objs.open(&out_vector, "", "template"), nullptr);
  vek *out = objs.output(&out_vector);
  ASSERT_NE(out, nullptr);
  link_driver d;
  d.params.output = out;
  d.params.first_input = a.get();
  a->link_ref = b.get();
  d.params.link_table = _vek_generic_link_table_new(out);
  ASSERT_NE(d.params.link_table, nullptr);
  ASSERT_TRUE(_vek_generic_link_read_input(a.get(), &d.params));
  ASSERT_TRUE(_vek_generic_link_read_input(b.get(), &d.params));

  vek_section_record *lld_text = vek_lookup_section(lld.get(), ".text");
  vek_section_record *lld_bss = vek_lookup_section(lld.get(), ".bss");
  ASSERT_TRUE(lld_text && lld_bss);
  vek_section_record *os = vek_section_make_always_flagged(out, ".text", VEK_SECF_CONTENTS | VEK_SECF_ALLOC |
                                                                              VEK_SECF_CODE);
  vek_section_record *obss = vek_section_make_always_flagged(out, ".bss", VEK_SECF_ALLOC);
  ASSERT_TRUE(os && obss);
  os->size = lld_text->size;
  os->vma = lld_text->vma;
  obss->vma = lld_bss->vma;

  // The common symbol goes at the start of the output .bss.
  vek_link_sym *buf = vek_link_table_find(d.params.link_table, "buf", false, false, false);
  ASSERT_NE(buf, nullptr);
  ASSERT_EQ(buf->kind, VEK_LS_COMMON);
  EXPECT_EQ(buf->u3.size, 16u);
  vek_section_record *common = buf->u2.common->section;
  ASSERT_TRUE(_vek_default_place_common(out, &d.params, buf));
  common->out_section = obss;
  common->out_offset = 0;

  // .text of a.o at 0, int3 fill up to b.o's .text at helper's address.
  vek_section_record *ta = vek_lookup_section(a.get(), ".text");
  vek_section_record *tb = vek_lookup_section(b.get(), ".text");
  ASSERT_TRUE(ta && tb);
  uint64_t b_at = linked_symbol_value(lld.get(), "helper");
  ASSERT_GT(b_at, ta->size);
  auto place = [&](vek_section_record *is, uint64_t at) {
    vek_link_order_item *p = vek_new_link_order_item(out, os);
    p->kind = VEK_LO_INPUT_SECTION;
    p->offset = at;
    p->size = is->size;
    p->u.input_section = is;
    is->out_section = os;
    is->out_offset = at;
  };
  place(ta, 0);
  static const unsigned char int3 = 0xcc;
  vek_link_order_item *fill = vek_new_link_order_item(out, os);
  fill->kind = VEK_LO_FILL;
  fill->offset = ta->size;
  fill->size = b_at - ta->size;
  fill->u.fill.fill_size = 1;
  fill->u.fill.fill_bytes = &int3;
  place(tb, b_at);

  ASSERT_TRUE(_vek_generic_link_finish(out, &d.params)) << vek_error_message(vek_last_error());
  EXPECT_TRUE(d.calls.empty());
  auto *m = static_cast<vek_memory_stream *>(out->stream);
  ASSERT_GE(m->size, os->size);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(m->data), os->size), section_bytes(lld.get(), ".text"));

  // Each global once in the output table, at ld.lld's address.
  std::map<std::string, int> seen;
  for (uint32_t i = 0; i < out->symbol_count; ++i) {
    vek_symbol_record *s = out->out_symbols[i];
    if (!(s->flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK))) continue;
    ++seen[s->name];
    uint64_t address = s->value + (s->section ? s->section->out_offset + (s->section->out_section ? s->section->out_section->vma : 0) : 0);
    EXPECT_EQ(address, linked_symbol_value(lld.get(), s->name)) << s->name;
  }
  EXPECT_EQ(seen, (std::map<std::string, int>{{"buf", 1}, {"helper", 1}, {"main", 1}, {"w", 1}}));

  std::free(out->out_symbols);
  out->out_symbols = nullptr;
  a->link_ref = nullptr;
}

}  // namespace

namespace {

// Every ELF vector relocates one section generically and splits nothing; the
// generic ELF vectors also make, finish, relax and merge a link generically,
// while the x86 vectors leave those to their own link code.
TEST(ElfVectorLinkSlots, GenericSlots) {
  struct {
    const char *name;
    bool generic;
  } cases[] = {{"elf64-x86-64", false}, {"elf32-i386", false}, {"elf32-x86-64", false},
               {"elf64-little", true},  {"elf64-big", true},   {"elf32-little", true},
               {"elf32-big", true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    const vek_format_vector *v = vek_find_target(c.name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->relocated_section_bytes, vek_generic_relocated_section_bytes);
    EXPECT_EQ(v->link_split, _vek_default_no_split);
    EXPECT_EQ(v->new_link_table == _vek_generic_link_table_new, c.generic);
    EXPECT_EQ(v->link_complete == _vek_generic_link_finish, c.generic);
    EXPECT_EQ(v->shrink_section == vek_generic_relax_nothing, c.generic);
    EXPECT_EQ(v->link_merge_like_sections == vek_generic_merge_nothing, c.generic);
    EXPECT_EQ(v->link_scan_relocs == _vek_elf_link_run_check_relocs, c.generic);
    EXPECT_EQ(v->link_copy_symbol_kind == _vek_default_copy_symbol_kind, c.generic);
    EXPECT_EQ(v->link_bound_symbol == _vek_default_bound_symbol, c.generic);
  }
}

// A generic ELF object in a generic link: the relocation check has nothing
// to ask of the backend and lets the link go on, and the symbol slots take
// the generic table's entries.
TEST(ElfVectorLinkSlots, GenericLinkTableEntries) {
  handle_ptr obj = open_object(vek_test::fixture_path("elfsym", "generic-aarch64.o"));
  ASSERT_TRUE(obj);
  ASSERT_STREQ(obj->target->target_name, "elf64-little");
  link_driver d;
  d.params.output = obj.get();
  d.params.link_table = _vek_generic_link_table_new(obj.get());
  ASSERT_NE(d.params.link_table, nullptr);
  vek_set_error(VEK_ERR_NONE);
  EXPECT_TRUE(vek_link_scan_relocs(obj.get(), &d.params));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NONE);

  // The symbol slots work on the generic table's entries: an undefined
  // start symbol is defined in its section, and copying a symbol's kind
  // leaves both entries as they are.
  vek_link_sym *start = vek_link_table_find(d.params.link_table, "__start_text", true, true, false);
  ASSERT_NE(start, nullptr);
  start->kind = VEK_LS_UNDEFINED;
  vek_section_record *text = vek_lookup_section(obj.get(), ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(obj->target->link_bound_symbol(&d.params, "__start_text", text), start);
  EXPECT_EQ(start->kind, VEK_LS_DEFINED);
  EXPECT_EQ(start->u2.section, text);
  vek_link_sym *other = vek_link_table_find(d.params.link_table, "other", true, true, false);
  ASSERT_NE(other, nullptr);
  obj->target->link_copy_symbol_kind(obj.get(), other, start);
  EXPECT_EQ(start->kind, VEK_LS_DEFINED);
  _vek_generic_link_table_release(obj.get());
}

// Only an ELF output being written keeps the link information of its link.
TEST(OutputLinkInfo, ElfOutputsOnly) {
  vek_test::scratch_dir dir;
  vek *out = vek_open_write((dir / "out.o").c_str(), "elf64-x86-64");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(vek_declare_format(out, VEK_FORMAT_OBJECT));
  EXPECT_EQ(_vek_output_link_info(out), nullptr);
  link_driver d;
  elf_data(out)->layout_record->link_info = &d.params;
  EXPECT_EQ(_vek_output_link_info(out), &d.params);
  vek_close_without_write(out);

  handle_ptr in = open_object(fixture("link-a.o"));
  ASSERT_TRUE(in);
  EXPECT_EQ(_vek_output_link_info(in.get()), nullptr);
  EXPECT_EQ(_vek_output_link_info(nullptr), nullptr);

  vek_format_vector test_vector = link_test_vector("link-test");
  link_objects objs;
  const vek_format_vector *list[2] = {&test_vector, nullptr};
  stub_target_list guard{list};
  ASSERT_NE(objs.open(&test_vector, "", "template"), nullptr);
  vek *other = objs.output(&test_vector);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(_vek_output_link_info(other), nullptr);
}

}  // namespace

// The generic final link: link orders (input sections, fills, relocations
// made from nothing), the output symbol table under the strip and discard
// settings, the relocation of one input section with its reports, and the
// relocated contents of a debug section outside a link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/stub_vectors.h"
#include "tests/vek/link/link_driver.h"
#include "vek/hash.h"
#include "vek/reloc.h"
#include "vek/section.h"

namespace {

// Members are built in the order declared and destroyed in reverse, so vec and list exist before
// guard takes the list, and they outlive the files that objs opened with them. Keep that order. A
// test opens its inputs first, then calls make_output(), makes and places sections, reads the
// inputs and finishes the link.
struct LinkFinalTest : testing::Test {
  vek_format_vector vec = link_test_vector("link-test");
  const vek_format_vector *list[2] = {&vec, nullptr};
  stub_target_list guard{list};
  link_driver d;
  link_objects objs;
  vek *out = nullptr;

  // Opens a first input so that the output has a template.
  vek *input(const std::string &contents, const char *name) { return objs.open(&vec, contents, name); }
  // The link table is created for the output, so this has to run before read_inputs(), which hands
  // d.params to the symbol loader. It returns void because ASSERT_ macros need that; a failure
  // here ends this helper but not the test that called it.
  void make_output() {
    out = objs.output(&vec);
    ASSERT_NE(out, nullptr);
    d.params.output = out;
    d.params.link_table = _vek_generic_link_table_new(out);
    ASSERT_NE(d.params.link_table, nullptr);
  }
  // Flags in extra are added to contents and alloc. The caller picks file_offset and must keep
  // sections from overlapping, since out_bytes() reads back by that offset. A name may repeat:
  // FillOrders asks for ".fill" five times and expects a section each time.
  vek_section_record *out_section(const char *name, uint64_t file_offset, uint64_t size, uint32_t extra = 0) {
    vek_section_record *s = vek_section_make_always_flagged(out, name, VEK_SECF_CONTENTS | VEK_SECF_ALLOC | extra);
    s->file_offset = file_offset;
    s->size = size;
    return s;
  }
  // Records the placement on both sides: the link order tells the output section what to copy and
  // where, while out_section and out_offset on the input section give the address that symbols in
  // it resolve to. The two offsets must agree. The size is copied here, so the input section's
  // size has to be set beforehand.
  vek_link_order_item *place(vek_section_record *os, vek_section_record *is, uint64_t offset) {
    vek_link_order_item *p = vek_new_link_order_item(out, os);
    p->kind = VEK_LO_INPUT_SECTION;
    p->offset = offset;
    p->size = is->size;
    p->u.input_section = is;
    is->out_section = os;
    is->out_offset = offset;
    return p;
  }
  // Bytes of one output section, cut from the memory stream at its file offset. If the stream is
  // empty or ends before the section does, the marker string is returned, so a short write shows
  // up as a failed comparison instead of a read past the buffer.
  std::string out_bytes(vek_section_record *os) {
    auto *m = static_cast<vek_memory_stream *>(out->stream);
    if (!m->data || m->size < os->file_offset + os->size) return "<short>";
    return std::string(reinterpret_cast<char *>(m->data) + os->file_offset, os->size);
  }
  // Names in the order the link wrote them, duplicates included; StripAndDiscardSettings compares
  // that order too.
  std::vector<std::string> out_names() {
    std::vector<std::string> v;
    for (uint32_t i = 0; i < out->symbol_count; ++i) v.push_back(out->out_symbols[i]->name);
    return v;
  }
  void read_inputs() {
    // Inputs are chained through link_ref, which counts as the next input only while the file is
    // not a linker output; for a linker output the walk stops.
    for (vek *f = d.params.first_input; f; f = f->is_linker_output ? nullptr : static_cast<vek *>(f->link_ref))
      ASSERT_TRUE(f->target->link_load_symbols(f, &d.params)) << f->file_name;
  }
};

// Runs single fill orders straight through the default link order handler, without a symbol table
// or a final link.
TEST_F(LinkFinalTest, FillOrders) {
  ASSERT_NE(input("", "a.o"), nullptr);
  make_output();
  vek_set_arch_record(out, &vek_i386_arch);
  // The pattern repeats from the start of the fill and is cut where the fill ends: "ABCD" over 10
  // bytes gives two whole copies and "AB", and over 3 bytes just "ABC". The last case has no
  // pattern and size 0, which selects the architecture's own fill.
  struct {
    const char *pattern;
    uint32_t fill_size;
    uint64_t size;
    bool code;
    const char *expected;  // null: the architecture's fill for the size
  } cases[] = {
      {"ABCD", 4, 10, false, "ABCDABCDAB"},
      {"x", 1, 5, false, "xxxxx"},
      {"ABCD", 4, 3, false, "ABC"},
      {"ABCD", 4, 8, false, "ABCDABCD"},
      {nullptr, 0, 7, true, nullptr},
  };
  // Sections first: none can be made once output has begun.
  std::vector<vek_section_record *> sections;
  uint64_t at = 0;
  for (auto &c : cases) {
    sections.push_back(out_section(".fill", at, c.size, c.code ? VEK_SECF_CODE : 0));
    ASSERT_NE(sections.back(), nullptr);
    // Steps of 64 put the sections at 0, 64, 128, 192 and 256, well clear of each other as the
    // longest fill is 10 bytes.
    at += 64;
  }
  size_t n = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.size);
    vek_section_record *os = sections[n++];
    vek_link_order_item *p = vek_new_link_order_item(out, os);
    p->kind = VEK_LO_FILL;
    p->size = c.size;
    p->u.fill.fill_size = c.fill_size;
    p->u.fill.fill_bytes = reinterpret_cast<const unsigned char *>(c.pattern);
    ASSERT_TRUE(_vek_default_link_order(out, &d.params, os, p));
    if (c.expected) {
      EXPECT_EQ(out_bytes(os), c.expected);
    } else {
      // The expected bytes come from the same architecture hook the link is to use, so the test
      // does not fix a particular instruction sequence. The hook returns an allocated buffer that
      // the caller frees.
      void *want = vek_i386_arch.fill_hook(c.size, false, true);
      EXPECT_EQ(out_bytes(os), std::string(static_cast<char *>(want), c.size));
      std::free(want);
    }
  }
}

// b.o refers to "main" and "missing" without defining them. The first has to be resolved through
// the link table to a.o's definition, the second stays undefined in the whole link.
TEST_F(LinkFinalTest, TwoInputsLinkedWithRelocationsAndSymbols) {
  vek *a = input(std::string("\x90\x90\x90\x90\xc3\xc3\xc3\xc3", 8), "a.o");
  vek *b = input(std::string(8, '\0'), "b.o");
  ASSERT_TRUE(a && b);
  vek_section_record *ta = objs.section(a, ".text", VEK_SECF_ALLOC | VEK_SECF_CONTENTS | VEK_SECF_CODE, 0, 8);
  vek_section_record *tb = objs.section(b, ".text", VEK_SECF_ALLOC | VEK_SECF_CONTENTS | VEK_SECF_CODE, 0, 8);
  objs.symbol(a, "main", VEK_SYM_GLOBAL, ta, 4);
  objs.symbol(a, "loc", VEK_SYM_LOCAL, ta, 1);
  objs.symbol(a, ".Lfoo", VEK_SYM_LOCAL, ta, 2);
  objs.symbol(a, "dbg", VEK_SYM_DEBUGGING, ta, 0);
  vek_symbol_record *main_ref = objs.symbol(b, "main", 0, &vek_undefined_section, 0);
  vek_symbol_record *ext = objs.symbol(b, "missing", 0, &vek_undefined_section, 0);
  objs.symbol(b, "w", VEK_SYM_WEAK, tb, 6);
  objs.reloc(b, tb, 0, main_ref, VEK_RELOC_32, 2);
  objs.reloc(b, tb, 4, ext, VEK_RELOC_32, 0);
  // The chain must be complete before read_inputs() follows it; otherwise b.o's symbols would not
  // reach the link table.
  a->link_ref = b;
  d.params.first_input = a;
  make_output();
  vek_section_record *os = out_section(".text", 0, 16, VEK_SECF_CODE);
  os->vma = 0x1000;
  place(os, ta, 0);
  place(os, tb, 8);
  read_inputs();
  ASSERT_TRUE(_vek_generic_link_finish(out, &d.params));
  // main = 0x1000 + 4; the field holds main + 2; the undefined reference
  // leaves its field as it was and is reported.
  std::string bytes = out_bytes(os);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x90\x90\x90\x90\xc3\xc3\xc3\xc3", 8));
  EXPECT_EQ(bytes.substr(8, 4), std::string("\x06\x10\x00\x00", 4));
  ASSERT_EQ(d.count("on_undefined_symbol"), 1u);
  EXPECT_EQ(d.last("on_undefined_symbol")->text, "missing");
  // The reported position is the offset inside b.o's .text, 4, and not the offset in the output
  // section, which would be 8 + 4 = 12.
  EXPECT_EQ(d.last("on_undefined_symbol")->value, 4u);
  // Locals, debugging symbols (strip mode 0) and each global once.
  std::vector<std::string> names = out_names();
  // Sorted because only the set of names matters here. "main" occurs in both inputs but must be
  // listed once, and the undefined "missing" is still written.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".Lfoo", "dbg", "loc", "main", "missing", "w"}));
  // The table has one slot beyond symbol_count, holding a null terminator.
  EXPECT_EQ(out->out_symbols[out->symbol_count], nullptr);
}

// Reads the input once, then finishes the same link repeatedly under different settings and
// compares the names and their order. "g" is created first yet expected last, because globals are
// written after the input's other symbols.
TEST_F(LinkFinalTest, StripAndDiscardSettings) {
  vek *a = input(std::string(8, '\0'), "a.o");
  ASSERT_NE(a, nullptr);
  vek_section_record *ta = objs.section(a, ".text", VEK_SECF_ALLOC | VEK_SECF_CONTENTS, 0, 4);
  // A mergeable section, needed to tell discard mode 0 from mode 1: with 0, ".L1" in this section
  // is dropped from an executable while ".L2" in .text stays. A relocatable output keeps both.
  vek_section_record *str = objs.section(a, ".str", VEK_SECF_ALLOC | VEK_SECF_CONTENTS | VEK_SECF_MERGE, 4, 4);
  objs.symbol(a, "g", VEK_SYM_GLOBAL, ta, 0);
  objs.symbol(a, "kept", VEK_SYM_LOCAL | VEK_SYM_KEEP, ta, 0);
  objs.symbol(a, "l", VEK_SYM_LOCAL, ta, 0);
  objs.symbol(a, ".L1", VEK_SYM_LOCAL, str, 0);
  objs.symbol(a, ".L2", VEK_SYM_LOCAL, ta, 0);
  objs.symbol(a, "d", VEK_SYM_DEBUGGING, ta, 0);
  // A crafted binding that fits no rule is written as a local would be.
  objs.symbol(a, "odd", VEK_SYM_FUNCTION, ta, 0);
  d.params.first_input = a;
  make_output();
  read_inputs();
  // Discard mode 2 drops both .L names but leaves "l". Strip 1 with discard 3 leaves "kept" and
  // "g", and strip 3 leaves only "kept", so VEK_SYM_KEEP wins over both settings.
  struct {
    uint32_t strip, discard, kind;
    std::vector<std::string> names;
  } cases[] = {
      {0, 1, VEK_LINK_OUTPUT_EXEC, {"kept", "l", ".L1", ".L2", "d", "odd", "g"}},
      {0, 0, VEK_LINK_OUTPUT_EXEC, {"kept", "l", ".L2", "d", "odd", "g"}},
      {0, 0, VEK_LINK_OUTPUT_RELOCATABLE, {"kept", "l", ".L1", ".L2", "d", "odd", "g"}},
      {0, 2, VEK_LINK_OUTPUT_EXEC, {"kept", "l", "d", "odd", "g"}},
      {1, 3, VEK_LINK_OUTPUT_EXEC, {"kept", "g"}},
      {3, 1, VEK_LINK_OUTPUT_EXEC, {"kept"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.strip << "/" << c.discard << "/" << c.kind);
    d.params.strip_mode = c.strip;
    d.params.discard_mode = c.discard;
    d.params.output_kind = c.kind;
    // A global is marked as written so that it goes out once. Without clearing the mark, "g" would
    // be absent from the second case on. Symbols without a link table entry have a null pointer
    // here and are skipped.
    for (vek_symbol_record *s : objs.data(a).symbols)
      if (auto *g = static_cast<vek_generic_link_sym *>(s->user_data.p)) g->written = 0;
    // Frees the table of the previous round before the next finish builds a new one.
    std::free(out->out_symbols);
    ASSERT_TRUE(_vek_generic_link_finish(out, &d.params));
    EXPECT_EQ(out_names(), c.names);
  }
}

// Relocations that come from link orders instead of an input, one against a named symbol and one
// against an output section, in a relocatable link.
TEST_F(LinkFinalTest, RelocationOrders) {
  vek *a = input(std::string(8, '\0'), "a.o");
  ASSERT_NE(a, nullptr);
  vek_section_record *ta = objs.section(a, ".text", VEK_SECF_ALLOC | VEK_SECF_CONTENTS, 0, 8);
  objs.symbol(a, "main", VEK_SYM_GLOBAL, ta, 0);
  d.params.first_input = a;
  d.params.output_kind = VEK_LINK_OUTPUT_RELOCATABLE;
  make_output();
  vek_section_record *os = out_section(".text", 0, 8);
  place(os, ta, 0);
  // The link order keeps only a pointer to this record, so it has to live until the last finish
  // that uses it.
  vek_link_order_reloc good{VEK_RELOC_64, {}, 8};
  good.target.name = "main";
  vek_link_order_item *p = vek_new_link_order_item(out, os);
  p->kind = VEK_LO_SYMBOL_RELOC;
  p->offset = 0;
  p->u.reloc = &good;
  vek_link_order_reloc to_section{VEK_RELOC_32, {}, 4};
  to_section.target.section = os;
  vek_link_order_item *q = vek_new_link_order_item(out, os);
  q->kind = VEK_LO_SECTION_RELOC;
  q->offset = 4;
  q->u.reloc = &to_section;
  read_inputs();
  ASSERT_TRUE(_vek_generic_link_finish(out, &d.params));
  ASSERT_EQ(os->reloc_total, 2u);
  EXPECT_STREQ((*os->out_relocs[0]->symbol_slot)->name, "main");
  EXPECT_EQ(os->out_relocs[0]->addend, 8u);
  // A relocation against a section is expressed through the output section's own symbol.
  EXPECT_EQ(*os->out_relocs[1]->symbol_slot, os->symbol);
  EXPECT_EQ(os->out_relocs[1]->address, 4u);
  EXPECT_EQ(os->out_relocs[1]->addend, 4u);
  // out_section() did not set this flag; the link adds it because relocations were attached.
  EXPECT_TRUE(os->flags & VEK_SECF_RELOC);

  // A link order naming a symbol that no input wrote.
  vek_link_order_reloc bad{VEK_RELOC_64, {}, 0};
  bad.target.name = "nowhere";
  // p is still in the section's list, so pointing it at another record is enough to change what
  // the second finish sees.
  p->u.reloc = &bad;
  std::free(out->out_symbols);
  for (vek_symbol_record *s : objs.data(a).symbols)
    if (auto *g = static_cast<vek_generic_link_sym *>(s->user_data.p)) g->written = 0;
  EXPECT_FALSE(_vek_generic_link_finish(out, &d.params));
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  ASSERT_EQ(d.count("on_unattached_reloc"), 1u);
  EXPECT_EQ(d.last("on_unattached_reloc")->text, "nowhere");
  // The section holds three link orders, but the placed input section is not a relocation and is
  // not counted.
  EXPECT_EQ(_vek_count_reloc_link_orders(os->order_head), 2u);
}

// Calls the relocation of one section directly with a hand-made link order. A bad relocation must
// give a null result, one error message and a failed link.
TEST_F(LinkFinalTest, BadRelocationsFailWithoutTouchingMemory) {
  vek *a = input(std::string(8, 'z'), "a.o");
  ASSERT_NE(a, nullptr);
  vek_section_record *ta = objs.section(a, ".text", VEK_SECF_ALLOC | VEK_SECF_CONTENTS, 0, 8);
  vek_symbol_record *s = objs.symbol(a, "main", VEK_SYM_GLOBAL, ta, 0);
  make_output();
  vek_link_order_item item{};
  item.kind = VEK_LO_INPUT_SECTION;
  item.size = 8;
  item.u.input_section = ta;
  // The section is 8 bytes and the field 4. At 6 the field would end at 10. At ~0ull, address + 4
  // wraps around to 3, so a bounds check on the plain sum would let it pass. At 4 the field fits
  // exactly, which leaves the null symbol as the only thing to report.
  struct {
    uint64_t address;
    bool null_symbol;
    const char *message;
  } cases[] = {
      {6, false, "linkdrv: out(.text): relocation \"R_X86_64_32\" goes out of range\n"},
      {~0ull / 2, false, "linkdrv: out(.text): relocation \"R_X86_64_32\" goes out of range\n"},
      {~0ull, false, "linkdrv: out(.text): relocation \"R_X86_64_32\" goes out of range\n"},
      {4, true, "linkdrv: out(.text): error: relocation for offset 0000000000000004 has no value\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.address);
    objs.data(a).relocs.clear();
    vek_reloc *r = objs.reloc(a, ta, c.address, s, VEK_RELOC_32, 0);
    if (c.null_symbol) *r->symbol_slot = nullptr;
    // The driver collects calls across cases, so they are cleared along with the failure flag to
    // make the checks below count for this case alone.
    d.calls.clear();
    d.link_failed = false;
    EXPECT_EQ(vek_generic_relocated_section_bytes(out, &d.params, &item, nullptr, false, a->out_symbols), nullptr);
    ASSERT_EQ(d.count("emit_error"), 1u);
    EXPECT_EQ(d.last("emit_error")->text, c.message);
    EXPECT_TRUE(d.link_failed);
  }
}

TEST_F(LinkFinalTest, GroupAndDefaultSlots) {
  ASSERT_NE(input("", "a.o"), nullptr);
  make_output();
  // Starts as true so that the check below proves the function wrote false.
  bool again = true;
  d.params.output_kind = VEK_LINK_OUTPUT_RELOCATABLE;
  // Relaxing a relocatable link is reported as fatal through the driver, yet the function itself
  // still returns true.
  EXPECT_TRUE(vek_generic_relax_nothing(out, nullptr, &d.params, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(d.last("emit_error")->text, "linkdrv: --relax and -r may not be used together\n");
  EXPECT_TRUE(d.link_fatal);
  EXPECT_FALSE(_vek_nolink_once_only_refuse(out, nullptr, &d.params));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_EQ(_vek_nolink_table_refuse(out), nullptr);
  EXPECT_FALSE(_vek_default_no_split(out, nullptr));
}

// ---------------------------------------------------------------------------
// Relocated debug contents outside a link

struct PlainRelocatedTest : LinkFinalTest {};

// Both debug sections read the same 16 bytes of 0x11, so zeros in the results show that fields are
// overwritten and not added to what was there.
TEST_F(PlainRelocatedTest, DebugSectionRelocatedAgainstSectionsAtZero) {
  std::string contents(16, '\0');
  contents += std::string(16, '\x11');
  vek *f = input(contents, "f.o");
  ASSERT_NE(f, nullptr);
  f->file_flags |= VEK_FILE_HAS_RELOC;
  vek_section_record *text = objs.section(f, ".text", VEK_SECF_ALLOC | VEK_SECF_CONTENTS | VEK_SECF_CODE, 0, 16);
  text->vma = 0x400;
  vek_section_record *info = objs.section(f, ".debug_info", VEK_SECF_CONTENTS | VEK_SECF_DEBUGGING, 16, 16);
  vek_section_record *ranges = objs.section(f, ".debug_ranges", VEK_SECF_CONTENTS | VEK_SECF_DEBUGGING, 16, 16);
  vek_symbol_record *text_sym = objs.symbol(f, ".text", VEK_SYM_LOCAL | VEK_SYM_SECTION, text, 0);
  vek_symbol_record *info_sym = objs.symbol(f, ".debug_info", VEK_SYM_LOCAL | VEK_SYM_SECTION, info, 0);
  vek_symbol_record *undef = objs.symbol(f, "ext", 0, &vek_undefined_section, 0);
  objs.reloc(f, info, 0, text_sym, VEK_RELOC_64, 0x10);
  objs.reloc(f, info, 8, info_sym, VEK_RELOC_32, 4);
  objs.reloc(f, info, 12, undef, VEK_RELOC_32, 0);
  objs.reloc(f, ranges, 0, undef, VEK_RELOC_64, 0);
  // A symbol of a section dropped from the output: its field is cleared too.
  vek_section_record *dropped = objs.section(f, ".text.dropped", VEK_SECF_ALLOC | VEK_SECF_CONTENTS, 0, 4);
  // An output section of vek_absolute_section is what marks an input section as dropped.
  dropped->out_section = &vek_absolute_section;
  vek_symbol_record *gone = objs.symbol(f, "gone", VEK_SYM_GLOBAL, dropped, 0);
  vek_reloc *cleared = objs.reloc(f, ranges, 8, gone, VEK_RELOC_64, 0x55);
  // Output fields that must come back unchanged.
  text->out_section = nullptr;
  // Misleading on purpose: were these values used for the section's own symbol, the field at 8
  // would hold 0x400 + 0x77 + 4 = 0x47b. The expected 4 shows that the call replaces them while it
  // works and puts them back afterwards.
  info->out_section = text;
  info->out_offset = 0x77;
  // A made-up pointer that is only compared, never followed. It is set back to null at the end so
  // that it is gone before the fixture closes the file.
  void *link_ref = reinterpret_cast<void *>(0x1234);
  f->link_ref = link_ref;

  unsigned char *data = vek_plain_relocated_section_contents(f, info, nullptr, nullptr);
  ASSERT_NE(data, nullptr);
  // .text has no output: itself at its own address (0x400) plus 0x10; the
  // debug section is its own output at 0; the undefined one is cleared.
  std::string got(reinterpret_cast<char *>(data), 16);
  EXPECT_EQ(got, std::string("\x10\x04\0\0\0\0\0\0\x04\0\0\0\0\0\0\0", 16));
  std::free(data);
  data = vek_plain_relocated_section_contents(f, ranges, nullptr, nullptr);
  ASSERT_NE(data, nullptr);
  // In .debug_ranges a cleared field holds 1 instead of 0, because a pair of zeros ends a DWARF
  // range list and would hide the entries after it.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 16), std::string("\x01\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0", 16));
  // Unlike the section fields, the relocation record is changed for good: it becomes an unused one
  // against the absolute section, and its addend 0x55 is gone.
  EXPECT_EQ(cleared->howto, &vek_howto_unused);
  EXPECT_EQ(*cleared->symbol_slot, vek_absolute_section.symbol);
  EXPECT_EQ(cleared->addend, 0u);
  std::free(data);

  EXPECT_EQ(f->link_ref, link_ref);
  EXPECT_FALSE(f->is_linker_output);
  EXPECT_EQ(text->out_section, nullptr);
  EXPECT_EQ(info->out_section, text);
  EXPECT_EQ(info->out_offset, 0x77u);
  EXPECT_EQ(dropped->out_section, &vek_absolute_section);
  EXPECT_TRUE(d.calls.empty());
  f->link_ref = nullptr;
}

// The file has the relocation flag and a relocation that would store 4 in the first field, but
// being an executable it gets its bytes back as they are.
TEST_F(PlainRelocatedTest, ExecutablesComeBackUnrelocated) {
  vek *f = input(std::string(8, '\x22'), "x");
  ASSERT_NE(f, nullptr);
  f->file_flags |= VEK_FILE_HAS_RELOC | VEK_FILE_EXEC_P;
  vek_section_record *info = objs.section(f, ".debug_info", VEK_SECF_CONTENTS | VEK_SECF_DEBUGGING, 0, 8);
  vek_symbol_record *s = objs.symbol(f, ".debug_info", VEK_SYM_SECTION, info, 0);
  objs.reloc(f, info, 0, s, VEK_RELOC_32, 4);
  unsigned char buffer[8];
  unsigned char *data = vek_plain_relocated_section_contents(f, info, buffer, nullptr);
  // A buffer passed in is filled and returned itself, so there is nothing to free; it must hold
  // the whole section, here 8 bytes.
  ASSERT_EQ(data, buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 8), std::string(8, '\x22'));
}

}  // namespace

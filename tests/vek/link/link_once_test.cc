// Once-only sections by duplicate mode, symbols of dropped output sections,
// and common placement.
#include <gtest/gtest.h>

#include "tests/support/stub_vectors.h"
#include "tests/vek/link/link_driver.h"
#include "vek/section.h"

namespace {

// The members are built in this order and destroyed in reverse: list points at vec and guard is
// built from list, so vec must come first and guard must go before either of them.
struct LinkOnceTest : testing::Test {
  vek_format_vector vec = link_test_vector("link-test");
  const vek_format_vector *list[2] = {&vec, nullptr};
  stub_target_list guard{list};
  link_driver d;
  link_objects objs;

  // The record of once-only sections is reached without a handle, so it outlives a single test.
  // TearDown runs before the members are destroyed, so the record is emptied while objs still
  // exists.
  void TearDown() override { _vek_linked_once_free(); }
};

// Each case offers a section of the same name from a.o and then from b.o. The second is dropped in
// all seven cases; the mode only decides whether something is reported, and what. The last case
// shows that sizes are compared before contents: 8 against 4 gives the size message alone.
TEST_F(LinkOnceTest, DuplicatesByMode) {
  struct {
    const char *label;
    uint32_t mode;
    uint64_t size1, size2;
    const char *bytes1, *bytes2;
    const char *message;  // null: dropped silently
  } cases[] = {
      {"discard", VEK_SECF_LINK_DUPLICATES_DISCARD, 8, 12, "AAAAAAAA", "BBBBBBBBBBBB", nullptr},
      {"one only", VEK_SECF_LINK_DUPLICATES_ONE_ONLY, 8, 8, "AAAAAAAA", "AAAAAAAA",
       "b.o: ignoring duplicate section `.gnu.linkonce.t.f'\n"},
      {"same size, sizes differ", VEK_SECF_LINK_DUPLICATES_SAME_SIZE, 8, 12, "AAAAAAAA", "BBBBBBBBBBBB",
       "b.o: duplicate section `.gnu.linkonce.t.f' has different size\n"},
      {"same size", VEK_SECF_LINK_DUPLICATES_SAME_SIZE, 8, 8, "AAAAAAAA", "BBBBBBBB", nullptr},
      {"same contents, bytes differ", VEK_SECF_LINK_DUPLICATES_SAME_CONTENTS, 8, 8, "AAAAAAAA", "AAAAAAAB",
       "b.o: duplicate section `.gnu.linkonce.t.f' has different contents\n"},
      {"same contents", VEK_SECF_LINK_DUPLICATES_SAME_CONTENTS, 8, 8, "AAAAAAAA", "AAAAAAAA", nullptr},
      {"same contents, sizes differ", VEK_SECF_LINK_DUPLICATES_SAME_CONTENTS, 8, 4, "AAAAAAAA", "AAAA",
       "b.o: duplicate section `.gnu.linkonce.t.f' has different size\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.label);
    // The section name is the same in all cases, so without this the a.o section of the second
    // case would already count as a duplicate. Clearing the calls lets the error count below stand
    // for one case.
    _vek_linked_once_free();
    d.calls.clear();
    vek *a = objs.open(&vec, c.bytes1, "a.o");
    vek *b = objs.open(&vec, c.bytes2, "b.o");
    ASSERT_TRUE(a && b);
    uint32_t flags = VEK_SECF_CONTENTS | VEK_SECF_ALLOC | VEK_SECF_LINK_ONCE | c.mode;
    vek_section_record *s1 = objs.section(a, ".gnu.linkonce.t.f", flags, 0, c.size1);
    vek_section_record *s2 = objs.section(b, ".gnu.linkonce.t.f", flags, 0, c.size2);
    EXPECT_FALSE(vec.link_once_only_check(a, s1, &d.params));
    EXPECT_TRUE(vec.link_once_only_check(b, s2, &d.params));
    // A dropped section is sent to the absolute section and points at its survivor, so the copy
    // that was kept can be found from it.
    EXPECT_EQ(s2->out_section, &vek_absolute_section);
    EXPECT_EQ(s2->kept_section, s1);
    if (c.message) {
      ASSERT_EQ(d.count("emit_error"), 1u);
      EXPECT_EQ(d.last("emit_error")->text, c.message);
    } else {
      EXPECT_EQ(d.count("emit_error"), 0u);
    }
  }
}

// Two group members with the same name both return false and the second gets no kept_section, so
// this check does not match them by name. A section without VEK_SECF_LINK_ONCE returns false as
// well.
TEST_F(LinkOnceTest, GroupMembersAndPlainSectionsAreNotHandled) {
  vek *a = objs.open(&vec, "AAAA", "a.o");
  ASSERT_NE(a, nullptr);
  vek_section_record *g1 = objs.section(a, ".text.f", VEK_SECF_LINK_ONCE | VEK_SECF_GROUP, 0, 4);
  vek_section_record *g2 = objs.section(a, ".text.f", VEK_SECF_LINK_ONCE | VEK_SECF_GROUP, 0, 4);
  EXPECT_FALSE(_vek_default_once_only_check(a, g1, &d.params));
  EXPECT_FALSE(_vek_default_once_only_check(a, g2, &d.params));
  EXPECT_EQ(g2->kept_section, nullptr);
  vek_section_record *p = objs.section(a, ".text", 0, 0, 4);
  EXPECT_FALSE(_vek_default_once_only_check(a, p, &d.params));
}

// The alignment comes from the size when the symbol is added: 4 gives 2^2 and 16 gives 2^4.
// Placement rounds the section size up to that alignment, puts the symbol there and adds its size.
// So c4 takes 0 to 4, c16 starts at 16, and the section ends at 32 with the larger alignment, 2^4.
TEST_F(LinkOnceTest, CommonPlacement) {
  vek *a = objs.open(&vec, "", "a.o");
  ASSERT_NE(a, nullptr);
  vek *out = objs.output(&vec);
  ASSERT_NE(out, nullptr);
  d.params.output = out;
  d.params.link_table = _vek_generic_link_table_new(out);
  ASSERT_NE(d.params.link_table, nullptr);
  vek_link_sym *h4 = nullptr, *h16 = nullptr;
  ASSERT_TRUE(_vek_generic_link_add_one_symbol(&d.params, a, "c4", VEK_SYM_GLOBAL, &vek_common_section, 4, nullptr,
                                               false, false, &h4));
  ASSERT_TRUE(_vek_generic_link_add_one_symbol(&d.params, a, "c16", VEK_SYM_GLOBAL, &vek_common_section, 16,
                                               nullptr, false, false, &h16));
  vek_section_record *cs = h4->u2.common->section;
  ASSERT_EQ(cs, h16->u2.common->section);
  // Set here so that the check after placement shows both flags being cleared.
  cs->flags |= VEK_SECF_COMMON | VEK_SECF_CONTENTS;
  EXPECT_EQ(h4->u2.common->align_log2, 2u);
  EXPECT_EQ(h16->u2.common->align_log2, 4u);
  ASSERT_TRUE(vec.link_place_common(out, &d.params, h4));
  ASSERT_TRUE(vec.link_place_common(out, &d.params, h16));
  EXPECT_EQ(h4->kind, VEK_LS_DEFINED);
  EXPECT_EQ(h4->u3.value, 0u);
  EXPECT_EQ(h16->u3.value, 16u);
  EXPECT_EQ(cs->size, 32u);
  EXPECT_EQ(cs->align_log2, 4u);
  EXPECT_EQ(cs->flags & (VEK_SECF_COMMON | VEK_SECF_CONTENTS), 0u);
  EXPECT_TRUE(cs->flags & VEK_SECF_ALLOC);
  // An entry that is not common is refused.
  EXPECT_FALSE(vec.link_place_common(out, &d.params, h4));
  // A damaged alignment of 2^64 is reported and taken by neither the
  // symbol's place nor the section.
  vek_link_sym *bad = nullptr;
  ASSERT_TRUE(_vek_generic_link_add_one_symbol(&d.params, a, "cbad", VEK_SYM_GLOBAL, &vek_common_section, 8,
                                               nullptr, false, false, &bad));
  ASSERT_EQ(bad->u2.common->section, cs);
  // Changed after the add, which derives an alignment from the size 8. With 64 ignored, the symbol
  // goes to the current end, 32, and the section grows to 40.
  bad->u2.common->align_log2 = 64;
  EXPECT_TRUE(vec.link_place_common(out, &d.params, bad));
  EXPECT_EQ(bad->u3.value, 32u);
  EXPECT_EQ(cs->size, 40u);
  EXPECT_EQ(cs->align_log2, 4u);
}

// The symbol lies 4 into an input section that is placed 8 into .gone, so its address is 0x2000 +
// 8 + 4 = 0x200c, and the move to another section must keep it.
TEST_F(LinkOnceTest, SymbolsOfDroppedSectionsMoveToTheNearestKeptOne) {
  vek *a = objs.open(&vec, "", "a.o");
  ASSERT_NE(a, nullptr);
  vek *out = objs.output(&vec);
  ASSERT_NE(out, nullptr);
  d.params.output = out;
  d.params.link_table = _vek_generic_link_table_new(out);
  vek_section_record *text = vek_section_make_always_flagged(out, ".text", VEK_SECF_ALLOC | VEK_SECF_LOAD |
                                                                                 VEK_SECF_CODE | VEK_SECF_READONLY);
  vek_section_record *gone = vek_section_make_always_flagged(out, ".gone", VEK_SECF_ALLOC | VEK_SECF_LOAD |
                                                                                 VEK_SECF_EXCLUDE);
  vek_section_record *data = vek_section_make_always_flagged(out, ".data", VEK_SECF_ALLOC | VEK_SECF_LOAD);
  // Both neighbours start 0x1000 away from .gone, so it is the flags that tell them apart: .text
  // is read-only code, .gone and .data are neither.
  text->vma = 0x1000;
  gone->vma = 0x2000;
  data->vma = 0x3000;
  vek_section_record *in = objs.section(a, ".gone", VEK_SECF_ALLOC, 0, 16);
  in->out_section = gone;
  in->out_offset = 8;
  // Take .gone out of the output's list.
  text->next = data;
  // .gone keeps its own prev and next, so its old neighbours can still be reached from it.
  data->prev = text;
  vek_link_sym *h = nullptr;
  ASSERT_TRUE(_vek_generic_link_add_one_symbol(&d.params, a, "s", VEK_SYM_GLOBAL, in, 4, nullptr, false, false, &h));
  _vek_fix_dropped_section_symbols(out, &d.params);
  // Writable like .gone: .data, at the same absolute address.
  EXPECT_EQ(h->u2.section, data);
  // The value is 0x200c - 0x3000, which wraps below zero in 64 bits; adding the vma wraps it back.
  EXPECT_EQ(h->u3.value + data->vma, 0x200cu);
  // Nothing kept on either side: the absolute section.
  text->flags |= VEK_SECF_EXCLUDE;
  data->flags |= VEK_SECF_EXCLUDE;
  EXPECT_EQ(_vek_nearest_kept_section(out, gone, 0x2000), &vek_absolute_section);
}

}  // namespace

// Reading an input's symbols into the link table, the byte-order check,
// version lookup, and the relocatable-link target check.
#include <gtest/gtest.h>

#include <cstring>
#include <fnmatch.h>

#include "tests/support/messages.h"
#include "tests/support/stub_vectors.h"
#include "tests/vek/link/link_driver.h"
#include "vek/section.h"

namespace {

using vek_test::g_messages;

// The members are built in the order they stand, and that order matters: list holds the address of
// vec, and guard takes list, which ends in a null entry.
struct LinkInputTest : testing::Test {
  vek_format_vector vec = link_test_vector("link-test");
  const vek_format_vector *list[2] = {&vec, nullptr};
  stub_target_list guard{list};
  link_driver d;
  link_objects objs;
  vek *a = nullptr, *out = nullptr;
  vek_section_record *ta = nullptr;

  void SetUp() override {
    a = objs.open(&vec, std::string(16, '\0'), "a.o");
    ASSERT_NE(a, nullptr);
    ta = objs.section(a, ".text", VEK_SECF_ALLOC | VEK_SECF_CONTENTS, 0, 16);
    // The output has to be open before the link table, since the table is made from it.
    out = objs.output(&vec);
    ASSERT_NE(out, nullptr);
    d.params.output = out;
    d.params.link_table = _vek_generic_link_table_new(out);
    ASSERT_NE(d.params.link_table, nullptr);
  }
  // Gives back the entry itself, not what it stands for: an indirect or warning entry shows up
  // with its own kind, which SymbolsOfAnObject checks.
  vek_link_sym *find(const char *name) { return vek_link_table_find(d.params.link_table, name, false, false, false); }
};

// The order of the symbols is part of the input here: an indirect or a warning symbol uses up the
// one entered right after it, so putting another symbol between such a pair changes what is
// tested.
TEST_F(LinkInputTest, SymbolsOfAnObject) {
  vek_symbol_record *local = objs.symbol(a, "local", VEK_SYM_LOCAL, ta, 0);
  vek_symbol_record *g = objs.symbol(a, "g", VEK_SYM_GLOBAL, ta, 4);
  // The next symbol names the target, so "ind" ends up pointing to the entry "g" already has.
  objs.symbol(a, "ind", VEK_SYM_INDIRECT, &vek_indirect_section, 0);
  objs.symbol(a, "g", 0, &vek_undefined_section, 0);  // consumed: the target
  vek_symbol_record *c = objs.symbol(a, "com", VEK_SYM_GLOBAL, &vek_common_section, 8);
  // The name of a warning symbol is the message text; the symbol it applies to comes next.
  objs.symbol(a, "use of u is deprecated", VEK_SYM_WARNING, ta, 0);
  objs.symbol(a, "u", 0, &vek_undefined_section, 0);  // consumed: warned about
  // With no symbol left after it, the warning is entered under its own text as the name.
  objs.symbol(a, "last warns about itself", VEK_SYM_WARNING, ta, 0);
  ASSERT_TRUE(_vek_generic_link_read_input(a, &d.params));
  // A local symbol gets no table entry, so its link back to the table stays null, while the one of
  // g points to its entry.
  EXPECT_EQ(local->user_data.p, nullptr);
  vek_link_sym *hg = find("g");
  ASSERT_NE(hg, nullptr);
  EXPECT_EQ(g->user_data.p, hg);
  EXPECT_EQ(reinterpret_cast<vek_generic_link_sym *>(hg)->output_symbol, g);
  EXPECT_EQ(find("ind")->kind, VEK_LS_INDIRECT);
  EXPECT_EQ(find("ind")->u2.target, hg);
  EXPECT_EQ(find("com")->kind, VEK_LS_COMMON);
  EXPECT_TRUE(c->flags & VEK_SYM_OLD_COMMON);
  ASSERT_NE(find("u"), nullptr);
  EXPECT_EQ(find("u")->kind, VEK_LS_WARNING);
  EXPECT_STREQ(find("u")->u3.text, "use of u is deprecated");
  ASSERT_NE(find("last warns about itself"), nullptr);
  EXPECT_EQ(find("last warns about itself")->kind, VEK_LS_WARNING);
  // Anything but an object or an archive is refused.
  a->format = VEK_FORMAT_CORE;
  EXPECT_FALSE(_vek_generic_link_read_input(a, &d.params));
  EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
  a->format = VEK_FORMAT_OBJECT;
}

// The message gives the input's order first and the output's second, so the check is run with each
// side in turn made big endian. The first call, with both sides alike, must add no message.
TEST_F(LinkInputTest, ByteOrderCheck) {
  vek_format_vector big = link_test_vector("link-test-big");
  big.data_order = VEK_ENDIAN_BIG;
  {
    vek_test::message_guard capture;
    EXPECT_TRUE(_vek_link_check_byte_order(a, &d.params));
    const vek_format_vector *saved = a->target;
    a->target = &big;
    EXPECT_FALSE(_vek_link_check_byte_order(a, &d.params));
    EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
    a->target = saved;
    out->target = &big;
    EXPECT_FALSE(_vek_link_check_byte_order(a, &d.params));
    // big ends with this test body, before the fixture is torn down, so out must not keep pointing
    // to it.
    out->target = &vec;
  }
  EXPECT_EQ(g_messages,
            "a.o: compiled for a big endian system and target is little endian\n"
            "a.o: compiled for a little endian system and target is big endian\n");
}

TEST_F(LinkInputTest, RelocatableLinkNeedsRelocationRoom) {
  vek_symbol_record *s = objs.symbol(a, "x", VEK_SYM_GLOBAL, ta, 0);
  // One relocation is enough to make the relocatable link need room for relocations in os, and
  // none is set up there.
  objs.reloc(a, ta, 0, s, 1 /* VEK_RELOC_64 */, 0);
  vek_section_record *os = vek_section_make_always_flagged(out, ".text", VEK_SECF_CONTENTS);
  os->size = 16;
  ta->out_section = os;
  vek_link_order_item item{};
  item.kind = VEK_LO_INPUT_SECTION;
  // The size agrees with the 16 octets of ta, so the first call gets as far as the relocation
  // check; the later value 8 fails the comparison with ta instead.
  item.size = 16;
  item.u.input_section = ta;
  d.params.output_kind = VEK_LINK_OUTPUT_RELOCATABLE;
  {
    vek_test::message_guard capture;
    EXPECT_FALSE(_vek_link_write_input_section(out, &d.params, os, &item, true));
  }
  EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
  EXPECT_EQ(g_messages, "attempt to do relocatable link with link-test input and link-test output\n");
  // A link order that disagrees with its input section is refused after the
  // assertion report, without writing.
  item.size = 8;
  EXPECT_FALSE(_vek_link_write_input_section(out, &d.params, os, &item, true));
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
}

// Version lists whose patterns match by fnmatch.
struct pattern_list {
  std::vector<vek_version_pattern> patterns;
};

// Returns the next match after previous, or the first one when previous is null, so a caller can
// step through all matches by passing back the last result. previous must point into the same
// list, because its index comes from pointer subtraction: a match at index 0 makes the search go
// on at 1.
vek_version_pattern *match_patterns(vek_version_node *, void *list, vek_version_pattern *previous, const char *name) {
  auto *l = static_cast<pattern_list *>(list);
  size_t start = previous ? (size_t)(previous - l->patterns.data()) + 1 : 0;
  for (size_t i = start; i < l->patterns.size(); ++i) {
    vek_version_pattern &p = l->patterns[i];
    if (p.literal ? std::strcmp(p.text, name) == 0 : fnmatch(p.text, name, 0) == 0) return &p;
  }
  return nullptr;
}

// v1 leads to v2, and the "*" among v1's local patterns matches every name, so the later cases
// show what outranks it. "baz" and "hidden" are literal in v2 and win over that star; "hidden"
// also beats the global star of its own node, which is why it is hidden. "barx" stays with v1
// because "bar*" is more than a bare star.
TEST(LinkVersions, LookupRules) {
  pattern_list v1_global{{{"foo", 1, 0, 0}, {"bar*", 0, 0, 0}}};
  pattern_list v1_local{{{"*", 0, 0, 0}}};
  pattern_list v2_global{{{"baz", 1, 1, 0}, {"*", 0, 0, 0}}};
  pattern_list v2_local{{{"hidden", 1, 0, 0}}};
  vek_version_node v2{nullptr, "V2", &v2_global, &v2_local, match_patterns};
  vek_version_node v1{&v2, "V1", &v1_global, &v1_local, match_patterns};
  struct {
    const char *name;
    vek_version_node *node;
    bool hide;
  } cases[] = {
      {"foo", &v1, false},      // literal global match ends the walk
      {"barx", &v1, false},     // wildcard global
      {"baz", &v2, true},       // the pattern came with its version
      {"other", &v2, false},    // only stars match: the global star wins over the local one
      {"hidden", &v2, true},    // literal local match
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected answer, so a lookup that leaves hide unwritten fails.
    bool hide = !c.hide;
    vek_version_node *n = vek_version_for_symbol(&v1, c.name, &hide);
    EXPECT_EQ(n, c.node);
    EXPECT_EQ(hide, c.hide);
    EXPECT_EQ(vek_version_hides_symbol(&v1, c.name), c.hide);
  }
  // Looking up "foo" leaves a mark in the pattern itself, so the lists are changed by a lookup.
  EXPECT_TRUE(v1_global.patterns[0].seen_by_script);
  // An empty version list gives no node, and the hide pointer may be null.
  EXPECT_EQ(vek_version_for_symbol(nullptr, "x", nullptr), nullptr);
}

}  // namespace

namespace {

TEST_F(LinkInputTest, MemberNeededOnlyForDefinitions) {
  vek *m = objs.open(&vec, std::string(8, '\0'), "m.o");
  ASSERT_NE(m, nullptr);
  vek_section_record *tm = objs.section(m, ".text", VEK_SECF_ALLOC | VEK_SECF_CONTENTS, 0, 8);
  // A common section other than the standard one; the symbol in it keeps this section's name in
  // the link, where "c" gets "COMMON".
  vek_section_record *cm = objs.section(m, ".bss.c", VEK_SECF_ALLOC | VEK_SECF_COMMON, 0, 0);
  cm->vma = 0;
  objs.symbol(m, "c", VEK_SYM_GLOBAL, &vek_common_section, 12);
  objs.symbol(m, "d", VEK_SYM_GLOBAL, cm, 40);
  // a.o refers to c and d; a common member symbol does not pull the member
  // in, it makes the entry common with the member's size.
  objs.symbol(a, "c", 0, &vek_undefined_section, 0);
  objs.symbol(a, "d", 0, &vek_undefined_section, 0);
  ASSERT_TRUE(_vek_generic_link_read_input(a, &d.params));
  // Starts true so that the member check has to write false itself.
  bool needed = true;
  ASSERT_TRUE(_vek_generic_member_needed(m, &d.params, find("c"), "c", &needed));
  EXPECT_FALSE(needed);
  EXPECT_EQ(d.count("on_archive_member"), 0u);
  vek_link_sym *c = find("c");
  EXPECT_EQ(c->kind, VEK_LS_COMMON);
  EXPECT_EQ(c->u3.size, 12u);
  // The alignment is the size rounded up to a power of two: 12 gives 16, which is 2 to the 4th.
  EXPECT_EQ(c->u2.common->align_log2, 4u);
  EXPECT_STREQ(c->u2.common->section->name, "COMMON");
  // The space belongs to a, the file with the reference, as m stays out of the link.
  EXPECT_EQ(c->u2.common->section->owner, a);
  // The call above was made for "c" alone, yet "d" has become common too: one check goes through
  // the member's symbols, not just the name asked about.
  vek_link_sym *dd = find("d");
  EXPECT_EQ(dd->kind, VEK_LS_COMMON);
  EXPECT_EQ(dd->u3.size, 40u);
  EXPECT_STREQ(dd->u2.common->section->name, ".bss.c");

  // A definition for a name still undefined pulls the member in.
  objs.symbol(m, "f", VEK_SYM_GLOBAL, tm, 0);
  objs.symbol(a, "f", 0, &vek_undefined_section, 0);
  // The symbol lists kept from the first pass do not have "f"; clearing them makes both files'
  // symbols be read afresh.
  a->out_symbols = nullptr;
  m->out_symbols = nullptr;
  ASSERT_TRUE(_vek_generic_link_read_input(a, &d.params));
  ASSERT_TRUE(_vek_generic_member_needed(m, &d.params, find("f"), "f", &needed));
  EXPECT_TRUE(needed);
  ASSERT_EQ(d.count("on_archive_member"), 1u);
  EXPECT_EQ(d.last("on_archive_member")->file, m);
  // The same call that reports the member also enters its symbols, so "f" is defined in tm without
  // a separate read of m.
  EXPECT_EQ(find("f")->kind, VEK_LS_DEFINED);
  EXPECT_EQ(find("f")->u2.section, tm);
}

}  // namespace

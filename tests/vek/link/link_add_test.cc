// Adding symbols to a link table: the action table case by case, commons,
// wrapping, indirect and warning symbols, and the table operations.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "tests/support/messages.h"
#include "tests/support/stub_vectors.h"
#include "tests/vek/link/link_driver.h"
#include "vek/hash.h"
#include "vek/section.h"

namespace {

using vek_test::g_messages;

// Drives the generic add-symbol function on a fresh link table for each test and checks the
// resulting entry, the undefined list and the callbacks that the driver recorded. Two inputs, a
// and b, each with a .text section, give the symbols different owners, so a test can tell which
// file's symbol won. SetUp opens the output before it makes the link table from it, and starts
// capturing messages last, so that g_messages holds only what the test body causes. The tests add
// symbols through add(), which also checks success or failure, and then look at the entries with
// find(). The last test needs no link table and checks the driver's message formatting.
struct LinkAddTest : testing::Test {
  // Each test has its own vector, so WrapAndRealNames can change leading_char without affecting
  // other tests. The members depend on their order: list takes the address of vec and guard takes
  // list, and since destruction runs backwards, objs goes before the guard and the vector.
  vek_format_vector vec = link_test_vector("link-test");
  const vek_format_vector *list[2] = {&vec, nullptr};
  stub_target_list guard{list};
  link_driver d;
  link_objects objs;
  vek *a = nullptr, *b = nullptr, *out = nullptr;
  vek_section_record *ta = nullptr, *tb = nullptr;
  std::optional<vek_test::message_guard> capture;

  void SetUp() override {
    a = objs.open(&vec, "aaaaaaaa", "a.o");
    b = objs.open(&vec, "bbbbbbbb", "b.o");
    ASSERT_TRUE(a && b);
    ta = objs.section(a, ".text", VEK_SECF_ALLOC | VEK_SECF_CONTENTS | VEK_SECF_CODE, 0, 8);
    tb = objs.section(b, ".text", VEK_SECF_ALLOC | VEK_SECF_CONTENTS | VEK_SECF_CODE, 0, 8);
    out = objs.output(&vec);
    ASSERT_NE(out, nullptr);
    d.params.output = out;
    d.params.link_table = _vek_generic_link_table_new(out);
    ASSERT_NE(d.params.link_table, nullptr);
    capture.emplace();
  }
  void TearDown() override { capture.reset(); }

  // Returns the entry that the call stored, or null if it stored none. With expect_ok false the
  // call has to fail, and the test passes only then. ConstructorsAndSets calls the function
  // directly because it needs other values for the two flags fixed here as true and false.
  vek_link_sym *add(vek *file, const char *name, uint32_t flags, vek_section_record *section, uint64_t value,
                    const char *text = nullptr, bool expect_ok = true) {
    vek_link_sym *h = nullptr;
    bool ok = _vek_generic_link_add_one_symbol(&d.params, file, name, flags, section, value, text, true, false, &h);
    EXPECT_EQ(ok, expect_ok) << name;
    return h;
  }
  // Creates nothing and does not follow links: an indirect or warning symbol comes back as its own
  // entry. WarningSymbols relies on this to see the kind VEK_LS_WARNING.
  vek_link_sym *find(const char *name) {
    return vek_link_table_find(d.params.link_table, name, false, false, false);
  }
};

// The row is the kind of symbol being added and the column is the state of the existing entry, so
// [6][0] is a warning added to a new entry. An element left out of the table's initializer would
// be 0, which the range check rejects.
TEST_F(LinkAddTest, ActionTableIsComplete) {
  for (auto &row : vek_link_action_table)
    for (uint8_t action : row) EXPECT_TRUE(action >= 1 && action <= 20);
  // Spot checks against the published rows.
  EXPECT_EQ(vek_link_action_table[2][3], 11);  // defined over defined: MULTI_DEF
  EXPECT_EQ(vek_link_action_table[4][5], 10);  // common over common: GROW_COMMON
  EXPECT_EQ(vek_link_action_table[6][0], 16);  // warning over new: MAKE_WARNING
  EXPECT_EQ(vek_link_action_table[7][7], 18);  // set over warning: FOLLOW
}

// One case: two symbols of one name, the first from a.o, the second from b.o.
struct add_case {
  const char *label;
  uint32_t flags1;
  char where1;  // 'T' text, 'U' undefined, 'C' common
  // For a common this is the size, not an address.
  uint64_t value1;
  uint32_t flags2;
  char where2;
  uint64_t value2;
  uint8_t kind;
  char owner;  // 'a' or 'b': whose section the entry ends in
  uint64_t value;
  // The expected values round the size up to a power of two but stop at 4: size 3 gives 2 (4
  // bytes), while size 24, which would round up to 5, gives 4 (16 bytes).
  uint32_t align_log2;  // for commons
  size_t multiple_definitions;
  size_t multiple_commons;
  // An entry stays on the list after it gets a definition, so "reference then definition" expects
  // true. Commons are listed too, but weak references are not.
  bool listed;  // on the undefined list
};

TEST_F(LinkAddTest, TwoSymbolsOfOneName) {
  const add_case cases[] = {
      {"weak then strong", VEK_SYM_WEAK, 'T', 1, VEK_SYM_GLOBAL, 'T', 2, VEK_LS_DEFINED, 'b', 2, 0, 0, 0, false},
      {"strong then weak", VEK_SYM_GLOBAL, 'T', 1, VEK_SYM_WEAK, 'T', 2, VEK_LS_DEFINED, 'a', 1, 0, 0, 0, false},
      {"two strong", VEK_SYM_GLOBAL, 'T', 1, VEK_SYM_GLOBAL, 'T', 2, VEK_LS_DEFINED, 'a', 1, 0, 1, 0, false},
      {"two weak", VEK_SYM_WEAK, 'T', 1, VEK_SYM_WEAK, 'T', 2, VEK_LS_DEF_WEAK, 'a', 1, 0, 0, 0, false},
      {"commons grow", VEK_SYM_GLOBAL, 'C', 3, VEK_SYM_GLOBAL, 'C', 24, VEK_LS_COMMON, 'b', 24, 4, 0, 1, true},
      {"commons keep larger", VEK_SYM_GLOBAL, 'C', 24, VEK_SYM_GLOBAL, 'C', 3, VEK_LS_COMMON, 'a', 24, 4, 0, 1,
       true},
      {"small common", VEK_SYM_GLOBAL, 'C', 3, VEK_SYM_GLOBAL, 'U', 0, VEK_LS_COMMON, 'a', 3, 2, 0, 0, true},
      {"definition after common", VEK_SYM_GLOBAL, 'C', 8, VEK_SYM_GLOBAL, 'T', 4, VEK_LS_DEFINED, 'b', 4, 0, 0, 1,
       true},
      {"common after definition", VEK_SYM_GLOBAL, 'T', 4, VEK_SYM_GLOBAL, 'C', 8, VEK_LS_DEFINED, 'a', 4, 0, 0, 1,
       false},
      {"reference then definition", 0, 'U', 0, VEK_SYM_GLOBAL, 'T', 5, VEK_LS_DEFINED, 'b', 5, 0, 0, 0, true},
      {"definition then reference", VEK_SYM_GLOBAL, 'T', 5, 0, 'U', 0, VEK_LS_DEFINED, 'a', 5, 0, 0, 0, false},
      {"weak reference", VEK_SYM_WEAK, 'U', 0, VEK_SYM_WEAK, 'U', 0, VEK_LS_UNDEF_WEAK, 'a', 0, 0, 0, 0, false},
      {"weak reference then strong", VEK_SYM_WEAK, 'U', 0, 0, 'U', 0, VEK_LS_UNDEFINED, 'b', 0, 0, 0, 0, true},
  };
  int n = 0;
  for (const add_case &c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one link table, so each takes a new name (sym0, sym1 and so on) to start
    // from an entry that does not exist yet.
    std::string name = "sym" + std::to_string(n++);
    auto where = [&](char w, vek *f) -> vek_section_record * {
      if (w == 'U') return &vek_undefined_section;
      if (w == 'C') return &vek_common_section;
      return f == a ? ta : tb;
    };
    // Forgets the callbacks of earlier cases, as the counts below are for this case alone.
    d.calls.clear();
    add(a, name.c_str(), c.flags1, where(c.where1, a), c.value1);
    vek_link_sym *h = add(b, name.c_str(), c.flags2, where(c.where2, b), c.value2);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, c.kind);
    vek *owner = c.owner == 'a' ? a : b;
    EXPECT_EQ(vek_link_sym_owner(h), owner);
    if (c.kind == VEK_LS_COMMON) {
      EXPECT_EQ(h->u3.size, c.value);
      EXPECT_EQ(h->u2.common->align_log2, c.align_log2);
      EXPECT_STREQ(h->u2.common->section->name, "COMMON");
      EXPECT_TRUE(h->u2.common->section->flags & VEK_SECF_ALLOC);
    } else if (c.kind == VEK_LS_DEFINED || c.kind == VEK_LS_DEF_WEAK) {
      EXPECT_EQ(h->u3.value, c.value);
      EXPECT_EQ(h->u2.section, owner == a ? ta : tb);
    }
    EXPECT_EQ(d.count("on_multiple_definition"), c.multiple_definitions);
    EXPECT_EQ(d.count("on_multiple_common"), c.multiple_commons);
    bool listed = false;
    // Stops at the tail as well as at null, so the walk does not depend on what the last entry's
    // undefined_next holds.
    for (vek_link_sym *p = d.params.link_table->undefined_head; p; p = p->undefined_next) {
      if (p == h) listed = true;
      if (p == d.params.link_table->undefined_tail) break;
    }
    EXPECT_EQ(listed, c.listed);
  }
}

// The callback gets the kind and size of the newcomer, not of the existing entry. A definition
// arriving after a common is reported with size 0, not with its value 4; a common of 16 arriving
// after a definition is reported with 16.
TEST_F(LinkAddTest, MultipleCommonArguments) {
  add(a, "c", VEK_SYM_GLOBAL, &vek_common_section, 8);
  add(b, "c", VEK_SYM_GLOBAL, tb, 4);
  ASSERT_EQ(d.count("on_multiple_common"), 1u);
  EXPECT_EQ(d.last("on_multiple_common")->kind, (uint32_t)VEK_LS_DEFINED);
  EXPECT_EQ(d.last("on_multiple_common")->value, 0u);
  add(a, "e", VEK_SYM_GLOBAL, ta, 4);
  add(b, "e", VEK_SYM_GLOBAL, &vek_common_section, 16);
  EXPECT_EQ(d.last("on_multiple_common")->kind, (uint32_t)VEK_LS_COMMON);
  EXPECT_EQ(d.last("on_multiple_common")->value, 16u);
  EXPECT_EQ(d.last("on_multiple_common")->file, b);
}

TEST_F(LinkAddTest, ReferenceToDefinedIsMarkedNotListed) {
  vek_link_sym *h = add(a, "f", VEK_SYM_GLOBAL, ta, 0);
  add(b, "g", 0, &vek_undefined_section, 0);  // something on the list
  add(b, "f", 0, &vek_undefined_section, 0);
  // An entry that points to itself is marked as referenced without being a member of the list. The
  // head and tail checks confirm that only g was linked in.
  EXPECT_EQ(h->undefined_next, h);
  EXPECT_EQ(d.params.link_table->undefined_head, find("g"));
  EXPECT_EQ(d.params.link_table->undefined_tail, find("g"));
}

// The same two strong definitions without the flag are the "two strong" case above, which reports
// a multiple definition and keeps the first. With the flag set, the second definition replaces the
// first silently and clears the flag.
TEST_F(LinkAddTest, ScriptDefinedCountsAsUndefined) {
  vek_link_sym *h = add(a, "s", VEK_SYM_GLOBAL, ta, 1);
  h->script_defined = 1;
  add(b, "s", VEK_SYM_GLOBAL, tb, 2);
  EXPECT_EQ(d.count("on_multiple_definition"), 0u);
  EXPECT_EQ(h->u2.section, tb);
  EXPECT_FALSE(h->script_defined);
}

TEST_F(LinkAddTest, WrapAndRealNames) {
  vek_strhash wrap{};
  ASSERT_TRUE(vek_hash_init_default(&wrap, vek_hash_new_entry, sizeof(vek_strhash_entry)));
  // The wrap table holds the name without any leading character.
  vek_hash_find(&wrap, "malloc", true, true);
  d.params.wrap_names = &wrap;
  // The leading character is taken off before the lookup and put back in front of the result: with
  // '_', "_malloc" is looked up as "malloc" and becomes "_" + "__wrap_" + "malloc". A name that
  // lacks the character is looked up as it stands, so "malloc" still becomes "__wrap_malloc".
  struct {
    char lead;
    const char *name;
    const char *entry;
    bool wrapper;
    bool real;
  } cases[] = {
      {0, "malloc", "__wrap_malloc", true, false},   {0, "__real_malloc", "malloc", false, true},
      {0, "free", "free", false, false},             {'_', "_malloc", "___wrap_malloc", true, false},
      {'_', "___real_malloc", "_malloc", false, true}, {'_', "malloc", "__wrap_malloc", true, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    vec.leading_char = c.lead;
    vek_link_sym *h = add(a, c.name, 0, &vek_undefined_section, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->root.string, c.entry);
    EXPECT_EQ((bool)h->wrapper, c.wrapper);
    EXPECT_EQ((bool)h->real_ref, c.real);
  }
  vec.leading_char = 0;
  // Undoing the wrap for relocations.
  vek_link_sym *w = find("__wrap_malloc");
  ASSERT_NE(w, nullptr);
  // The "malloc" entry exists because the "__real_malloc" case above created it. A symbol that is
  // not a wrapper comes back unchanged.
  EXPECT_EQ(vek_link_find_unwrapped(&d.params, a, w), find("malloc"));
  EXPECT_EQ(vek_link_find_unwrapped(&d.params, a, find("free")), find("free"));
  // The wrap table is local to this test, so the link parameters must drop it before it is
  // disposed of.
  d.params.wrap_names = nullptr;
  vek_hash_dispose(&wrap);
}

TEST_F(LinkAddTest, IndirectSymbolsAndTheLoop) {
  vek_link_sym *h = add(a, "a", VEK_SYM_INDIRECT, &vek_indirect_section, 0, "b");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kind, VEK_LS_INDIRECT);
  // Adding the indirect symbol also created its target, as an undefined entry.
  vek_link_sym *target = find("b");
  EXPECT_EQ(h->u2.target, target);
  EXPECT_EQ(target->kind, VEK_LS_UNDEFINED);
  EXPECT_EQ(vek_link_table_find(d.params.link_table, "a", false, false, true), target);
  // a already leads to b, so pointing b at a would close a circle. The add fails, and the message
  // names the file that brought in the second symbol.
  add(b, "b", VEK_SYM_INDIRECT, &vek_indirect_section, 0, "a", false);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_EQ(g_messages, "b.o: indirect symbol `b' to `a' is a loop\n");
}

TEST_F(LinkAddTest, LongerIndirectLoopsEndToo) {
  add(a, "x", VEK_SYM_INDIRECT, &vek_indirect_section, 0, "y");
  add(a, "y", VEK_SYM_INDIRECT, &vek_indirect_section, 0, "z");
  // z was referenced (as y's target), so the reference passes on through
  // x and y back to z: the loop of three is found there.
  add(a, "z", VEK_SYM_INDIRECT, &vek_indirect_section, 0, "x", false);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_EQ(g_messages, "a.o: indirect symbol `z' to `x' is a loop\n");
  // A later reference to x has to end in a failure too, instead of going round the chain for ever.
  add(b, "x", 0, &vek_undefined_section, 0, nullptr, false);
}

TEST_F(LinkAddTest, WarningSymbols) {
  // Not yet referenced: a warning entry, and the first reference warns once.
  add(a, "w", VEK_SYM_WARNING, ta, 0, "do not use w");
  vek_link_sym *h = find("w");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kind, VEK_LS_WARNING);
  EXPECT_EQ(d.count("on_warning"), 0u);
  add(b, "w", 0, &vek_undefined_section, 0);
  add(b, "w", 0, &vek_undefined_section, 0);
  // Two references were added, but only the first one warns.
  ASSERT_EQ(d.count("on_warning"), 1u);
  EXPECT_EQ(d.last("on_warning")->text, "do not use w|w");
  EXPECT_EQ(d.last("on_warning")->file, b);
  // Already referenced: warns at once, no warning entry, and with garbage
  // collection a note follows.
  d.params.gc_sections = 1;
  add(b, "v", 0, &vek_undefined_section, 0);
  add(a, "v", VEK_SYM_WARNING, ta, 0, "v is old");
  EXPECT_EQ(find("v")->kind, VEK_LS_UNDEFINED);
  EXPECT_EQ(d.last("on_warning")->text, "v is old|v");
  // The file reported is b, which made the reference, not a, which carries the warning.
  EXPECT_EQ(d.last("on_warning")->file, b);
  // One note in total: the warning for w, given before gc_sections was set, had none.
  ASSERT_EQ(d.count("emit_info"), 1u);
  EXPECT_EQ(d.last("emit_info")->text,
            "linkdrv: b.o: note: the message above does not take linker garbage collection into account\n");
}

TEST_F(LinkAddTest, ConstructorsAndSets) {
  vek_link_sym *h = nullptr;
  // The flags say only that the symbol is global; its name, together with the last flag being
  // true, is what gets it reported as a constructor.
  ASSERT_TRUE(_vek_generic_link_add_one_symbol(&d.params, a, "__GLOBAL_$I$foo", VEK_SYM_GLOBAL, ta, 0, nullptr,
                                               false, true, &h));
  ASSERT_EQ(d.count("on_constructor"), 1u);
  EXPECT_EQ(d.last("on_constructor")->kind, 1u);
  // Here VEK_SYM_CONSTRUCTOR makes the symbol a set element, and no entry is asked for, so the
  // result pointer is null.
  ASSERT_TRUE(_vek_generic_link_add_one_symbol(&d.params, a, "set", VEK_SYM_CONSTRUCTOR, ta, 4, nullptr, false,
                                               false, nullptr));
  ASSERT_EQ(d.count("on_set_element"), 1u);
  EXPECT_EQ(d.last("on_set_element")->kind, 610u);
}

TEST_F(LinkAddTest, NoticeCanStopTheLink) {
  d.params.notice_all = 1;
  add(a, "n1", VEK_SYM_GLOBAL, ta, 0);
  EXPECT_EQ(d.count("on_notice"), 1u);
  // A false answer from the notice callback makes the add itself fail.
  d.notice_answer = false;
  add(a, "n2", VEK_SYM_GLOBAL, ta, 0, nullptr, false);
}

// The add still succeeds; only the message is checked.
TEST_F(LinkAddTest, LtoSlimCommonIsReported) {
  add(a, "__gnu_lto_slim", VEK_SYM_GLOBAL, &vek_common_section, 1);
  EXPECT_EQ(g_messages, "a.o: plugin needed to handle lto object\n");
}

TEST_F(LinkAddTest, TidyUndefinedList) {
  add(a, "u1", VEK_SYM_WEAK, &vek_undefined_section, 0);
  vek_link_sym *u2 = add(a, "u2", 0, &vek_undefined_section, 0);
  vek_link_sym *u3 = add(a, "u3", 0, &vek_undefined_section, 0);
  // Changing the kinds by hand leaves two listed entries that are no longer strongly undefined. u1
  // was weak from the start and so never listed. Tidying has to remove both head and tail, and
  // reset the tail pointer along with the head.
  u2->kind = VEK_LS_UNDEF_WEAK;
  u3->kind = VEK_LS_UNDEF_WEAK;
  vek_link_tidy_undefined_list(d.params.link_table);
  EXPECT_EQ(d.params.link_table->undefined_head, nullptr);
  EXPECT_EQ(d.params.link_table->undefined_tail, nullptr);
}

TEST_F(LinkAddTest, BoundSymbolDefinesAnUndefinedName) {
  add(a, "start", 0, &vek_undefined_section, 0);
  vek_link_sym *h = _vek_default_bound_symbol(&d.params, "start", tb);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kind, VEK_LS_DEFINED);
  // The first call defined the symbol, so there is no longer an undefined reference to satisfy and
  // the result is null, as it is for a name the table does not have.
  EXPECT_EQ(_vek_default_bound_symbol(&d.params, "start", tb), nullptr);
  EXPECT_EQ(_vek_default_bound_symbol(&d.params, "missing", tb), nullptr);
}

}  // namespace

namespace {

// The arguments pass through a va_list, so each must have exactly the type its directive reads;
// hence the uint64_t casts and the ul suffix in the calls below.
std::string format_with(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = link_format_message(format, ap);
  va_end(ap);
  return s;
}

TEST(LinkDriver, MessageDirectives) {
  // format_with is not given the driver, yet %X and %F set flags in it, so it has to exist before
  // the first message is formatted.
  link_driver d;
  vek_section_record s{};
  s.name = ".text";
  vek h{};
  h.file_name = "f.o";
  // %E prints the text of the last error, so the error is set before formatting.
  vek_set_error(VEK_ERR_NO_SYMBOLS);
  // %V pads to sixteen hexadecimal digits and %v does not: 0x10 gives 0000000000000010, and 0x20
  // gives 20.
  EXPECT_EQ(format_with("%P: %pB(%pA) %s %d %x %#lx %V %v %%", &h, &s, "t", -3, 255u, 16ul, (uint64_t)0x10,
                        (uint64_t)0x20),
            "linkdrv: f.o(.text) t -3 ff 0x10 0000000000000010 20 %");
  EXPECT_EQ(format_with("%H: %E", &h, &s, (uint64_t)4), "f.o:(.text+0x4): no symbols");
  EXPECT_FALSE(d.link_failed);
  // %X and %F add no text; they set link_failed and link_fatal, which is why link_failed is
  // checked both before and after this call.
  EXPECT_EQ(format_with("%X%F%P"), "linkdrv");
  EXPECT_TRUE(d.link_failed);
  EXPECT_TRUE(d.link_fatal);
}

}  // namespace

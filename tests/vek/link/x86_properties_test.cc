// x86 GNU properties at link time: the merge of two inputs' values under the
// link options, the fix-up of the output list, the reports of inputs that
// lack required features (through the test link driver), and the set-up
// that adds what the options ask for, merged into the output's note.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/vek/link/link_driver.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-plt.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86.h"

namespace {

constexpr uint32_t FEATURE_1_AND = 0xc0000002, ISA_1_NEEDED = 0xc0008002, ISA_1_USED = 0xc0010002;

const char *const no_properties = "  .text\n  nop\n";
// FEATURE_1_AND with the given value (and data size), in an ELF64 note.
std::string feature_note(const char *value, const char *size = "4") {
  // The descriptor is type, size, value and a zero word, 16 bytes. size changes the recorded data
  // size and not the bytes that follow, so "8" still stays inside the descriptor, with the zero
  // word read as the upper half.
  return std::string(no_properties) +
         "  .section .note.gnu.property,\"a\",@note\n  .p2align 3\n  .long 4\n  .long 2f - 1f\n  .long 5\n"
         "  .asciz \"GNU\"\n1:\n  .long 0xc0000002\n  .long " +
         size + "\n  .long " + value + "\n  .long 0\n  .p2align 3\n2:\n";
}

// Objects assembled by llvm-mc in a scratch directory.
struct objects {
  // Outlives handles, since members are destroyed in reverse order, so the open objects go before
  // the directory that has their files.
  vek_test::scratch_dir dir;
  std::vector<vek_test::handle_ptr> handles;

  // Returns null when llvm-mc fails, and then adds nothing to handles. The pointer is valid as
  // long as this struct lives. A name used twice would write over the earlier object's file.
  vek *make(const std::string &name, const std::string &source, const char *triple = "x86_64") {
    std::string src = dir.write(name + ".s", source);
    std::string out = dir / name;
    int status = 0;
    vek_test::run(std::string("llvm-mc -filetype=obj -triple=") + triple + " " + src + " -o " + out + " 2>&1",
                  &status);
    if (status != 0) return nullptr;
    handles.push_back(vek_test::open_object(out));
    return handles.back().get();
  }
};

// The x86 link table as the property hooks read it: built by hand, with the
// options the test sets.
struct x86_link {
  vek_x86_link_table table{};
  // The hand-built table keeps a pointer to this member, so an x86_link must stay where it was
  // constructed for as long as the link uses it.
  vek_x86_link_options options{};
  vek *owner = nullptr;  // the output owning a full link table, or null
  // id has to fit the output's machine: the hook test passes 41 for x86-64 and x32 and 14 for
  // i386.
  explicit x86_link(vek_link_params *info, uint32_t id = 41) {
    table.elf.base.kind = VEK_ELF_LINK_TABLE_KIND;
    table.elf.target_id = id;
    table.link_options = &options;
    info->link_table = &table.elf.base;
  }
  // The output's own x86 link table: the set-up goes on to make the
  // dynamic sections, which need the table's symbol hash.
  x86_link(vek_link_params *info, vek *output) {
    // On failure owner stays null, which start() reports as a null link. On success the output's
    // table is the one in use and the member table stays empty, so tests that come this way must
    // not read link.table.
    vek_link_table *t = output->target->new_link_table(output);
    if (!t) return;
    owner = output;
    info->link_table = t;
    // Points the new table at this object's options, so a test can still change them after the
    // link is set up.
    _vek_x86_elf_set_link_options(info, &options);
  }
  ~x86_link() {
    // The output's link_ref holds its link table, whose own hook releases it. With the hand-built
    // table owner is null and there is nothing to release. The output must still be open here.
    if (owner && owner->link_ref) static_cast<vek_link_table *>(owner->link_ref)->release_hook(owner);
  }
};

// ---------------------------------------------------------------------------
// Merge

struct merge_case {
  const char *name;
  uint32_t type;
  // When false, the merge gets a null pointer for that side and the number beside it is not used.
  bool has_a;
  uint64_t a;
  bool has_b;
  uint64_t b;
  // Bits that the options put into FEATURE_1_AND after the AND: ibt gives 1, shstk 2, lam_u57 8,
  // and lam_u48 both LAM bits, 0xc.
  uint8_t ibt, shstk, lam_u48, lam_u57;
  // Level n adds bit n - 1 to ISA_1_NEEDED, and 0 adds nothing: level 3 adds 4, level 4 adds 8.
  uint32_t isa_level;
  // Not simply whether the number changed: needed_b_only expects true with B's value as it was,
  // while used_a_missing expects false.
  bool want_result;
  bool want_removed;  // the present property (A, else B) is marked remove
  uint64_t want;      // its value otherwise
};
void PrintTo(const merge_case &c, std::ostream *os) { *os << c.name; }

class X86PropertyMerge : public testing::TestWithParam<merge_case> {
 protected:
  // Shared by the suite's cases, so the object is assembled once and not for every row. The merge
  // gets it as the output and as both input files.
  static objects *objs;
  static void SetUpTestSuite() {
    objs = new objects;
    objs->make("out.o", no_properties);
  }
  static void TearDownTestSuite() {
    delete objs;
    objs = nullptr;
  }
};
objects *X86PropertyMerge::objs = nullptr;

TEST_P(X86PropertyMerge, Merges) {
  const merge_case &c = GetParam();
  ASSERT_TRUE(objs->handles[0]);
  vek_link_params info{};
  info.output = objs->handles[0].get();
  x86_link link(&info);
  link.options.ibt = c.ibt;
  link.options.shstk = c.shstk;
  link.options.lam_u48 = c.lam_u48;
  link.options.lam_u57 = c.lam_u57;
  link.options.isa_level = c.isa_level;
  // Fresh records for each case, because the merge writes its result into them.
  gnu_property_rec a{c.type, 4, c.a, GNU_PROPERTY_KIND_NUMBER}, b{c.type, 4, c.b, GNU_PROPERTY_KIND_NUMBER};
  bool result = _vek_x86_elf_merge_gnu_properties(&info, info.output, c.has_a ? &a : nullptr, info.output,
                                                  c.has_b ? &b : nullptr);
  EXPECT_EQ(result, c.want_result);
  // The result goes into A when there is one, else into B.
  const gnu_property_rec &kept = c.has_a ? a : b;
  EXPECT_EQ(kept.prop_kind == GNU_PROPERTY_KIND_REMOVE, c.want_removed);
  // The number of a removed property has no meaning, so it is compared just for those that stay.
  if (!c.want_removed) EXPECT_EQ(kept.prop_number, c.want);
}

// AND types intersect and a missing side counts as zero: 3 and 1 give 1, 2 and 1 give 0 and the
// property is removed. Options then add bits, so 3 with B missing and ibt set becomes 1, but this
// holds for FEATURE_1_AND alone: 0xc0000003 is removed in spite of ibt and shstk. ISA_1_USED needs
// both sides, 1 | 4 = 5, and goes when B is missing. ISA_1_NEEDED takes either side: 1 | 1 with
// level 4 gives 9, and zero is removed.
const merge_case merge_cases[] = {
    // name, type, A, B, ibt shstk lam48 lam57, isa level, result, removed, value
    {"and_3_1", FEATURE_1_AND, true, 3, true, 1, 0, 0, 0, 0, 0, true, false, 1},
    {"and_same", FEATURE_1_AND, true, 3, true, 3, 0, 0, 0, 0, 0, false, false, 3},
    {"and_to_zero", FEATURE_1_AND, true, 2, true, 1, 0, 0, 0, 0, 0, true, true, 0},
    {"and_b_missing", FEATURE_1_AND, true, 3, false, 0, 0, 0, 0, 0, 0, true, true, 0},
    {"and_b_missing_ibt", FEATURE_1_AND, true, 3, false, 0, 1, 0, 0, 0, 0, true, false, 1},
    {"and_a_missing_shstk", FEATURE_1_AND, false, 0, true, 3, 0, 1, 0, 0, 0, true, false, 2},
    {"and_a_missing", FEATURE_1_AND, false, 0, true, 3, 0, 0, 0, 0, 0, false, false, 3},
    {"and_forced_bits", FEATURE_1_AND, true, 1, true, 1, 0, 1, 0, 0, 0, true, false, 3},
    {"and_lam_u48", FEATURE_1_AND, true, 0xc, true, 0, 0, 0, 1, 0, 0, false, false, 0xc},
    {"and_lam_u48_missing", FEATURE_1_AND, true, 3, false, 0, 0, 0, 1, 0, 0, true, false, 0xc},
    {"and_lam_u57_missing", FEATURE_1_AND, true, 3, false, 0, 0, 0, 0, 1, 0, true, false, 8},
    {"and_other_type_no_options", 0xc0000003, true, 3, false, 0, 1, 1, 0, 0, 0, true, true, 0},
    {"used_both", ISA_1_USED, true, 1, true, 4, 0, 0, 0, 0, 0, true, false, 5},
    {"used_b_missing", ISA_1_USED, true, 1, false, 0, 0, 0, 0, 0, 0, true, true, 0},
    {"used_a_missing", ISA_1_USED, false, 0, true, 1, 0, 0, 0, 0, 0, false, false, 1},
    {"needed_both", ISA_1_NEEDED, true, 1, true, 2, 0, 0, 0, 0, 0, true, false, 3},
    {"needed_b_only", ISA_1_NEEDED, false, 0, true, 2, 0, 0, 0, 0, 0, true, false, 2},
    {"needed_a_only", ISA_1_NEEDED, true, 2, false, 0, 0, 0, 0, 0, 0, false, false, 2},
    {"needed_a_zero", ISA_1_NEEDED, true, 0, false, 0, 0, 0, 0, 0, 0, true, true, 0},
    {"needed_level_1", ISA_1_NEEDED, true, 2, true, 2, 0, 0, 0, 0, 1, true, false, 3},
    {"needed_level_3_b_only", ISA_1_NEEDED, false, 0, true, 0, 0, 0, 0, 0, 3, true, false, 4},
    {"needed_level_4", ISA_1_NEEDED, true, 1, true, 1, 0, 0, 0, 0, 4, true, false, 9},
    {"old_needed", 0xc0000001, true, 1, true, 2, 0, 0, 0, 0, 0, true, false, 3},
    {"old_used_b_missing", 0xc0000000, true, 1, false, 0, 0, 0, 0, 0, 0, true, true, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, X86PropertyMerge, testing::ValuesIn(merge_cases),
                         [](const testing::TestParamInfo<merge_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Prune

std::vector<gnu_property_node> property_list(const std::vector<std::pair<uint32_t, uint64_t>> &items) {
  // Sized before the links are made, because a later growth would move the nodes and break the
  // next pointers. Returning the vector keeps its buffer; a copy would have nodes that still point
  // into the old one.
  std::vector<gnu_property_node> nodes(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    nodes[i].property = {items[i].first, 4, items[i].second, GNU_PROPERTY_KIND_NUMBER};
    nodes[i].next = i + 1 < items.size() ? &nodes[i + 1] : nullptr;
  }
  return nodes;
}

// Gives text such as "c0000002=f " in list order, with a space after the last item too, which the
// expected strings therefore carry. The longest item is 8 + 1 + 16 + 1 characters and fits in buf.
std::string list_text(const gnu_property_node *n) {
  std::string s;
  char buf[48];
  for (; n; n = n->next) {
    std::snprintf(buf, sizeof buf, "%x=%llx ", n->property.pr_type, (unsigned long long)n->property.prop_number);
    s += buf;
  }
  return s;
}

TEST(X86PropertyPrune, EmptyNeedsGoAndLamOnlyIn64BitOutputs) {
  objects objs;
  vek *lp64 = objs.make("a.o", no_properties);
  vek *x32 = objs.make("b.o", no_properties, "x86_64-linux-gnux32");
  vek *i386 = objs.make("c.o", no_properties, "i386");
  ASSERT_TRUE(lp64 && x32 && i386);
  // One list for the three outputs. The zero values show that just 0xc0000001 and ISA_1_NEEDED are
  // dropped when empty; the other types stay with zero. FEATURE_1_AND starts as 0xf, and clearing
  // the LAM bits 0xc leaves 3 for x32 and i386.
  const std::vector<std::pair<uint32_t, uint64_t>> items = {{2, 0},          {0xc0000000, 0}, {0xc0000001, 0},
                                                            {FEATURE_1_AND, 0xf}, {ISA_1_NEEDED, 0}, {ISA_1_USED, 0},
                                                            {0xe0000000, 0}};
  struct {
    vek *output;
    const char *want;
  } cases[] = {
      {lp64, "2=0 c0000000=0 c0000002=f c0010002=0 e0000000=0 "},
      {x32, "2=0 c0000000=0 c0000002=3 c0010002=0 e0000000=0 "},
      {i386, "2=0 c0000000=0 c0000002=3 c0010002=0 e0000000=0 "},
  };
  for (auto &c : cases) {
    // Built anew for each output, as pruning unlinks nodes and changes values in place.
    std::vector<gnu_property_node> nodes = property_list(items);
    gnu_property_node *head = &nodes[0];
    vek_link_params info{};
    info.output = c.output;
    _vek_x86_elf_prune_gnu_properties(&info, &head);
    EXPECT_EQ(list_text(head), c.want) << c.output->file_name;
  }
  // A zero first in the list moves the head.
  std::vector<gnu_property_node> nodes = property_list({{ISA_1_NEEDED, 0}, {ISA_1_USED, 1}});
  gnu_property_node *head = &nodes[0];
  vek_link_params info{};
  info.output = lp64;
  _vek_x86_elf_prune_gnu_properties(&info, &head);
  EXPECT_EQ(list_text(head), "c0010002=1 ");
}

// ---------------------------------------------------------------------------
// Reports and set-up through the test link driver

class X86PropertySetup : public testing::Test {
 protected:
  // The order of the members matters: link_ is declared last and so destroyed first, while the
  // output that owns the table and the driver's params still exist.
  objects objs;
  link_driver driver;
  vek *out = nullptr;

  // Links INPUTS (in order) into an x86-64 output.
  x86_link *start(const std::vector<vek *> &inputs) {
    // Returns null if the output cannot be assembled or its link table cannot be made, so callers
    // assert on the result before they touch the options. Options may be set between this call and
    // the set-up hook.
    out = objs.make("out.o", no_properties);
    if (!out) return nullptr;
    driver.params.output = out;
    driver.params.output_kind = VEK_LINK_OUTPUT_EXEC;
    driver.params.indirect_extern_access = -1;
    driver.params.first_input = inputs.empty() ? nullptr : inputs[0];
    // The inputs form a list through link_ref: {a, t} becomes a, then t, then null. The order
    // counts, since reports follow it and it decides which input gets the note.
    for (size_t i = 0; i < inputs.size(); ++i) inputs[i]->link_ref = i + 1 < inputs.size() ? inputs[i + 1] : nullptr;
    link_ = std::make_unique<x86_link>(&driver.params, out);
    return link_->owner ? link_.get() : nullptr;
  }
  // One string per emit_error call, in order. A single printed line can arrive in several pieces,
  // as the ISA reports do.
  std::vector<std::string> errors() const { return driver.texts("emit_error"); }

 private:
  std::unique_ptr<x86_link> link_;
};

TEST_F(X86PropertySetup, MissingIbtAsWarning) {
  vek *t = objs.make("t.o", no_properties);
  vek *p = objs.make("p.o", feature_note("3"));
  ASSERT_TRUE(t && p);
  x86_link *link = start({p, t});
  ASSERT_TRUE(link);
  // t lacks SHSTK as well, but with this value the report names IBT alone and is a warning, so the
  // link goes on. The next test's 4 | 8 names both features and gives errors.
  link->options.cet_missing_report = 4 | 1;
  elf_x86_64_link_setup_gnu_properties(&driver.params);
  EXPECT_EQ(errors(), std::vector<std::string>{"linkdrv: " + std::string(t->file_name) +
                                               ": warning: missing IBT property\n"});
  EXPECT_FALSE(driver.link_failed);
}

TEST_F(X86PropertySetup, MissingIbtAndShstkAsErrorFailsTheLink) {
  vek *t = objs.make("t.o", no_properties);
  // The value 1 is IBT without SHSTK, so p is reported for SHSTK alone, while t with no note is
  // reported once for both.
  vek *p = objs.make("p.o", feature_note("1"));
  ASSERT_TRUE(t && p);
  x86_link *link = start({t, p});
  ASSERT_TRUE(link);
  link->options.cet_missing_report = 4 | 8;
  elf_x86_64_link_setup_gnu_properties(&driver.params);
  // The parentheses around the vector keep the commas inside its braces from splitting the macro's
  // arguments.
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "linkdrv: " + std::string(t->file_name) + ": error: missing IBT and SHSTK properties\n",
                          "linkdrv: " + std::string(p->file_name) + ": error: missing SHSTK property\n"}));
  EXPECT_TRUE(driver.link_failed);
}

TEST_F(X86PropertySetup, OptionsSilenceTheirOwnChecks) {
  vek *t = objs.make("t.o", no_properties);
  ASSERT_TRUE(t);
  x86_link *link = start({t});
  ASSERT_TRUE(link);
  // The same report setting that fails the link in the previous test, on an input with no
  // properties. The options force the bits into the output, so an input without them is not
  // reported.
  link->options.cet_missing_report = 4 | 8;
  link->options.lam57_missing_report = 1;
  link->options.ibt = 1;
  link->options.shstk = 1;
  link->options.lam_u57 = 1;
  elf_x86_64_link_setup_gnu_properties(&driver.params);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(X86PropertySetup, IsaLines) {
  vek *t = objs.make("t.o", no_properties);
  ASSERT_TRUE(t);
  ASSERT_TRUE(start({t}));
  // The value is a bit mask: 0x3 has bits 0 and 1, the baseline and v2, joined by a comma. The
  // last argument chooses between "needed" and "used".
  _vek_x86_elf_report_isa(&driver.params, t, 0x3, true);
  // 0x10 has no name in the report and comes out in hex as "<unknown: 10>".
  _vek_x86_elf_report_isa(&driver.params, t, 0x10, false);
  std::string name = t->file_name;
  EXPECT_EQ(errors(), (std::vector<std::string>{name + ": x86 ISA needed: ", "x86-64-baseline", ", ", "x86-64-v2",
                                                "\n", name + ": x86 ISA used: ", "<unknown: 10>", "\n"}));
}

TEST_F(X86PropertySetup, OptionsMakeTheNoteInTheLastInput) {
  vek *a = objs.make("a.o", no_properties);
  vek *t = objs.make("t.o", no_properties);
  ASSERT_TRUE(a && t);
  x86_link *link = start({a, t});
  ASSERT_TRUE(link);
  link->options.ibt = 1;
  link->options.isa_level = 2;
  link->options.isa_report_mode = 1;
  vek *kept = elf_x86_64_link_setup_gnu_properties(&driver.params);
  // With no note in either input, the hook makes one in the last and returns that input; a stays
  // without one.
  EXPECT_EQ(kept, t);
  vek_section_record *note = vek_lookup_section(t, ".note.gnu.property");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(vek_lookup_section(a, ".note.gnu.property"), nullptr);
  // 7 is SHT_NOTE, so the new section gets the type of a note and not of plain data.
  EXPECT_EQ(elf_section_header(note)->sh_type, 7u);
  EXPECT_EQ(note->align_log2, 3u);
  // FEATURE_1_AND = IBT and ISA_1_NEEDED = v2, each padded to 8 bytes.
  ASSERT_EQ(note->size, 48u);
  ASSERT_NE(note->contents, nullptr);
  // The descriptor size is 32, for the two properties. They are in ascending order of type,
  // 0xc0000002 before 0xc0008002, with the values 1 for IBT and 2 for level 2.
  const unsigned char want[48] = {4, 0, 0, 0, 32, 0, 0, 0, 5, 0, 0, 0, 'G', 'N', 'U', 0,  //
                                  2, 0, 0, 0xc0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,      //
                                  2, 0x80, 0, 0xc0, 4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  // The strings are built from pointer ranges, so the zero bytes count and do not end the
  // comparison.
  EXPECT_EQ(std::string(note->contents, note->contents + 48), std::string(want, want + 48));
  // The ISA line names what the input now needs.
  EXPECT_EQ(errors(), (std::vector<std::string>{std::string(t->file_name) + ": x86 ISA needed: ", "x86-64-v2", "\n"}));
  // The heading is printed even though no two properties were merged, since the options added
  // some.
  EXPECT_EQ(driver.texts("emit_info"),
            (std::vector<std::string>{"\n", "Merging program properties\n", "\n"}));
}

TEST_F(X86PropertySetup, CorruptNoteIsReusedForTheOptions) {
  vek *c = nullptr;
  {
    // The guard's block ends once the object is open, so it covers the reading of the bad note and
    // not the link that follows.
    vek_test::quiet_guard quiet;
    c = objs.make("c.o", feature_note("3", "8"));  // 8 bytes where the psABI has 4
  }
  ASSERT_TRUE(c);
  x86_link *link = start({c});
  ASSERT_TRUE(link);
  // The damaged list was dropped; the note section stays and takes the
  // option's property.
  EXPECT_EQ(elf_data(c)->gnu_properties, nullptr);
  link->options.shstk = 1;
  EXPECT_EQ(elf_x86_64_link_setup_gnu_properties(&driver.params), c);
  vek_section_record *note = vek_lookup_section(c, ".note.gnu.property");
  // 16 bytes of header and name and one padded property of 16. The old note had the same size, so
  // the value below is what shows that it was rewritten.
  ASSERT_EQ(note->size, 32u);
  // The value's low byte: 16 bytes of header and name, 4 of type and 4 of data size precede it. 2
  // is SHSTK, where the damaged note had 3.
  EXPECT_EQ(note->contents[24], 2);
}

TEST_F(X86PropertySetup, MergedNoteDropsTheOtherInputsNotes) {
  vek *p = objs.make("p.o", feature_note("3"));
  vek *q = objs.make("q.o", feature_note("1"));
  ASSERT_TRUE(p && q);
  ASSERT_TRUE(start({p, q}));
  vek *kept = elf_x86_64_link_setup_gnu_properties(&driver.params);
  // Both inputs have a note here, and the first one carries the merged result.
  EXPECT_EQ(kept, p);
  vek_section_record *note = vek_lookup_section(p, ".note.gnu.property");
  ASSERT_NE(note, nullptr);
  ASSERT_EQ(note->size, 32u);
  EXPECT_EQ(note->contents[24], 1);  // IBT alone survives the AND
  // q keeps its section, but pointing it at the absolute section leaves it out of the output, so
  // the properties are not written twice.
  EXPECT_EQ(vek_lookup_section(q, ".note.gnu.property")->out_section, &vek_absolute_section);
  // The map note prints the type with 16 hex digits, then the merged value, then what each side
  // had before: 3 and 1 give 1.
  EXPECT_EQ(driver.texts("emit_map_note"),
            std::vector<std::string>{"Updated property 00000000c0000002 (0x1) to merge " + std::string(p->file_name) +
                                     " (0x3) and " + std::string(q->file_name) + " (0x1)\n"});
}

TEST_F(X86PropertySetup, NoPropertiesAndNoOptionsMakeNothing) {
  vek *t = objs.make("t.o", no_properties);
  ASSERT_TRUE(t);
  ASSERT_TRUE(start({t}));
  EXPECT_EQ(elf_x86_64_link_setup_gnu_properties(&driver.params), nullptr);
  EXPECT_EQ(vek_lookup_section(t, ".note.gnu.property"), nullptr);
  // Not even the heading for merged properties is printed when there is nothing to merge or add.
  EXPECT_TRUE(driver.calls.empty());
}

// Each machine's set-up hook hands its own layouts to the shared set-up:
// with -z ibtplt and no .plt yet, the IBT non-lazy layout of the machine.
TEST_F(X86PropertySetup, HooksHandTheirMachinesLayouts) {
  struct machine {
    const char *triple;
    const vek_format_vector *vector;  // when not the one detected
    uint32_t id;
    // x32 shares the x86-64 hook and VxWorks the i386 one. The output alone has to lead the hook
    // to the right record, which these rows test.
    vek *(*hook)(vek_link_params *);
    const vek_x86_plt_direct_layout *want_direct;
    const vek_x86_plt_lazy_layout *want_lazy;
    const vek_x86_plt_sframe_desc *want_sframe;
  };
  const machine machines[] = {
      {"x86_64", nullptr, 41, elf_x86_64_link_setup_gnu_properties, &elf_x86_64_direct_ibt_plt,
       &elf_x86_64_lazy_ibt_plt, &elf_x86_64_sframe_direct_ibt_plt},
      {"x86_64-linux-gnux32", nullptr, 41, elf_x86_64_link_setup_gnu_properties, &elf_x86_64_direct_ibt_plt,
       &elf_x86_64_lazy_ibt_plt, nullptr},
      {"i386", nullptr, 14, elf_i386_link_setup_gnu_properties, &elf_i386_direct_ibt_plt, &elf_i386_lazy_ibt_plt,
       nullptr},
      {"i386", &elf32_i386_vxworks_vec, 14, elf_i386_link_setup_gnu_properties, nullptr, &elf_i386_lazy_plt,
       nullptr},
  };
  int n = 0;
  for (const machine &m : machines) {
    SCOPED_TRACE(m.vector ? m.vector->target_name : m.triple);
    // The loop's objects share one scratch directory, so a number in the name keeps a later
    // machine from writing over the files of an earlier one.
    std::string tag = std::to_string(n++);
    vek *t = objs.make("t" + tag + ".o", no_properties, m.triple);
    vek *o = objs.make("o" + tag + ".o", no_properties, m.triple);
    ASSERT_TRUE(t && o);
    // Just the output takes the other vector; the input keeps the one detected on opening.
    if (m.vector) o->target = m.vector;
    // A driver of its own for each machine, so that no parameter or recorded call carries over. It
    // is declared before link, whose table its params point to.
    link_driver local;
    local.params.output = o;
    // Relocatable output: the choice is made, the dynamic sections are not.
    local.params.output_kind = VEK_LINK_OUTPUT_RELOCATABLE;
    local.params.indirect_extern_access = -1;
    local.params.first_input = t;
    t->link_ref = nullptr;
    // The hand-built table is enough because no dynamic sections are made, and it lets the checks
    // below read the chosen layouts from link.table.
    x86_link link(&local.params, m.id);
    link.options.ibt_plt = 1;
    m.hook(&local.params);
    // t has no properties, so the IBT layouts follow from ibt_plt alone. VxWorks has no direct
    // layout and falls back to the plain lazy one in spite of the option.
    EXPECT_EQ(link.table.direct_layout, m.want_direct);
    EXPECT_EQ(link.table.lazy_layout, m.want_lazy);
    EXPECT_EQ(link.table.sframe_desc, m.want_sframe);
    // 48 bytes is the .eh_frame of a direct layout and 64 that of a lazy one, so the size shows
    // which of the two is in use.
    EXPECT_EQ(link.table.plt_eh_frame_size, m.want_direct ? 48u : 64u);
  }
}

}  // namespace

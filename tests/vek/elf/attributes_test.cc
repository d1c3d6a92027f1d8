// Object attributes: parsed and written back, set and copied, the
// compatibility tag of an input against the link's output, and processor
// tags without a merge rule judged by the back end's hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/vek/elf/elfsym.h"
#include "vek/elf/elf-syms.h"
#include "vek/format.h"
#include "vek/linker.h"

namespace {

using elfsym_test::fixture;
using vek_test::g_messages;
using vek_test::handle_ptr;
using vek_test::open_object;
using hook_guard = vek_test::message_guard;

// A malformed attribute section in the fixture is reported but does not stop the open, and the
// well-formed attributes are still read. They are then written back, so parser and writer are
// checked against the same values.
TEST(Attributes, Parsed) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("attrs.o"));
  ASSERT_TRUE(h);
  EXPECT_EQ(g_messages, fixture("attrs.o") + ": error: attribute section length too small: 3\n");
  vek_elf_file_data *d = elf_data(h.get());
  EXPECT_EQ(vek_elf_attr_get_int(h.get(), ELF_OBJ_ATTR_GNU, 4), 1u);
  EXPECT_STREQ(d->obj_attributes[ELF_OBJ_ATTR_GNU][5].attr_str, "xy");
  // Tag 68 holds 128, the smallest value that needs two bytes in ULEB128 (0x80, 1), so both
  // reading and writing of multi-byte integers are exercised.
  EXPECT_EQ(vek_elf_attr_get_int(h.get(), ELF_OBJ_ATTR_GNU, 68), 128u);
  EXPECT_EQ(vek_elf_attr_get_int(h.get(), ELF_OBJ_ATTR_PROC, 4), 0u);
  // Size: tags 4, 5 and 68 (2 + 4 + 3) + "gnu" + 10, then the 'A'.
  uint64_t size = vek_elf_obj_attr_section_size(h.get());
  EXPECT_EQ(size, 23u);
  std::vector<unsigned char> out(size);
  vek_elf_set_obj_attr_contents(h.get(), out.data(), size);
  // The first length, 22, counts everything after the 'A': itself (4), "gnu" with its NUL (4), the
  // subsection tag 1 and its own length (5), and 9 bytes of attributes. The inner length, 14,
  // counts the tag 1, its length field and the same 9 bytes (1 + 4 + 9).
  std::vector<unsigned char> want = {'A', 22, 0, 0, 0, 'g', 'n', 'u', 0, 1, 14, 0, 0, 0,
                                     4,   1,  5, 'x', 'y', 0, 68, 0x80, 1};
  EXPECT_EQ(out, want);
}

TEST(Attributes, OneIntegerAndDefaults) {
  handle_ptr h = open_object(fixture("generic-aarch64.o"));
  ASSERT_TRUE(h);
  EXPECT_EQ(vek_elf_obj_attr_section_size(h.get()), 0u);
  ASSERT_NE(vek_elf_attr_set_int(h.get(), ELF_OBJ_ATTR_GNU, 6, 0), nullptr);
  EXPECT_EQ(vek_elf_obj_attr_section_size(h.get()), 0u);  // a zero is not written
  ASSERT_NE(vek_elf_attr_set_int(h.get(), ELF_OBJ_ATTR_GNU, 4, 1), nullptr);
  // The first non-zero integer brings in all the framing at once: 14 bytes around the 2 bytes of
  // tag 4. Tag 6, still zero, adds nothing.
  ASSERT_EQ(vek_elf_obj_attr_section_size(h.get()), 16u);
  std::vector<unsigned char> out(16);
  vek_elf_set_obj_attr_contents(h.get(), out.data(), 16);
  std::vector<unsigned char> want = {'A', 15, 0, 0, 0, 'g', 'n', 'u', 0, 1, 7, 0, 0, 0, 4, 1};
  EXPECT_EQ(out, want);
  // Copied to another file.
  handle_ptr o = open_object(fixture("generic-ppc64.o"));
  ASSERT_TRUE(o);
  // Tag 100 carries an integer and a string, so the copy below has to handle more than the plain
  // integer of tag 4.
  ASSERT_NE(vek_elf_attr_set_int_string(h.get(), ELF_OBJ_ATTR_GNU, 100, 7, "listed"), nullptr);
  _vek_elf_copy_obj_attributes(h.get(), o.get());
  EXPECT_EQ(vek_elf_attr_get_int(o.get(), ELF_OBJ_ATTR_GNU, 4), 1u);
  EXPECT_EQ(vek_elf_attr_get_int(o.get(), ELF_OBJ_ATTR_GNU, 100), 7u);
  // The answer is a bit set: 3 means an integer followed by a string, as the compatibility tag
  // has, and 2 a string alone, which is how the parser reads tag 5.
  EXPECT_EQ(_vek_elf_obj_attrs_arg_type(h.get(), ELF_OBJ_ATTR_GNU, 32), 3);
  EXPECT_EQ(_vek_elf_obj_attrs_arg_type(h.get(), ELF_OBJ_ATTR_GNU, 5), 2);
}

// The compatibility tag (32) of an input against the link's output, for
// both vendors: only "gnu" contents are accepted, and the two files must
// agree.
struct compat_case {
  const char *name;
  int vendor;
  uint32_t in_int;
  const char *in_str;
  uint32_t out_int;
  const char *out_str;
  bool ok;
  const char *message;  // after "error: <input>: "
};

// GoogleTest finds this by argument lookup and prints the case's name in failures instead of the
// raw bytes of the struct.
void PrintTo(const compat_case &c, std::ostream *os) { *os << c.name; }

class AttributeCompatibility : public testing::TestWithParam<compat_case> {};

// Writes slot 32 directly, without the setters. The pointer is stored as it is, so TEXT must
// outlive the handle's use of it; the cases pass string literals or null.
void set_compatibility(vek *h, int vendor, uint32_t value, const char *text) {
  elf_attr_value &a = elf_data(h)->obj_attributes[vendor][32];
  a.attr_kind = ELF_ATTR_INT | ELF_ATTR_STR;
  a.attr_int = value;
  a.attr_str = text;
}

TEST_P(AttributeCompatibility, AnswerAndMessage) {
  const compat_case &c = GetParam();
  hook_guard hooks;
  handle_ptr in = open_object(fixture("generic-aarch64.o"));
  handle_ptr out = open_object(fixture("generic-ppc64.o"));
  ASSERT_TRUE(in && out);
  set_compatibility(in.get(), c.vendor, c.in_int, c.in_str);
  set_compatibility(out.get(), c.vendor, c.out_int, c.out_str);
  // The merge gets parameters in which only the output is filled in; the rest is zero.
  vek_link_params info{};
  info.output = out.get();
  EXPECT_EQ(_vek_elf_attr_merge_compatibility(in.get(), &info), c.ok);
  // The whole message text is compared, so an accepted pair must also stay silent. The input is
  // the file named, even when the output lacks the tag.
  EXPECT_EQ(g_messages, *c.message ? "error: " + fixture("generic-aarch64.o") + ": " + c.message + "\n" : "");
}

// Agreement alone is not enough: "arm" on both sides is refused. The contents are judged before
// the agreement, since the processor case, whose integers 2 and 0 also differ, gets the toolchain
// message. An input value of 0 passes the first check and fails only on the comparison. A null
// string is printed as empty.
INSTANTIATE_TEST_SUITE_P(
    Tag32, AttributeCompatibility,
    testing::Values(compat_case{"none", ELF_OBJ_ATTR_GNU, 0, nullptr, 0, nullptr, true, ""},
                    compat_case{"both_gnu", ELF_OBJ_ATTR_GNU, 1, "gnu", 1, "gnu", true, ""},
                    compat_case{"other_toolchain", ELF_OBJ_ATTR_GNU, 1, "arm", 1, "arm", false,
                                "object has vendor-specific contents that must be processed by the 'arm' toolchain"},
                    compat_case{"processor_vendor_too", ELF_OBJ_ATTR_PROC, 2, nullptr, 0, nullptr, false,
                                "object has vendor-specific contents that must be processed by the '' toolchain"},
                    compat_case{"output_without", ELF_OBJ_ATTR_GNU, 1, "gnu", 0, nullptr, false,
                                "object tag '1, gnu' is incompatible with tag '0, '"},
                    compat_case{"input_without", ELF_OBJ_ATTR_GNU, 0, nullptr, 3, "gnu", false,
                                "object tag '0, ' is incompatible with tag '3, gnu'"}),
    [](const testing::TestParamInfo<compat_case> &i) { return std::string(i.param.name); });

// Processor attributes without a merge rule: the backend's hook judges each
// one, blaming the output when it has the attribute, and the output keeps
// only what both files agree on.
std::vector<std::pair<vek *, int>> g_unknown_calls;
// The value -1 matches none of the tags used here, so the hook then accepts each of them.
int g_unknown_refused_tag = -1;

// The call is recorded before the answer is given, so a refused tag appears in the list too. The
// hook receives only a file and a tag, hence the globals for its log and its answer.
bool record_unknown(vek *file, int tag) {
  g_unknown_calls.emplace_back(file, tag);
  return tag != g_unknown_refused_tag;
}

// Opens two files and points both at a private copy of the input's target vector whose back end
// has the recording hook. The hook can thus be replaced without altering the vector and back end
// that other handles use. Constructing it also resets the call log and the refused tag.
struct unknown_hook_files {
  handle_ptr in = open_object(fixture("generic-aarch64.o"));
  handle_ptr out = open_object(fixture("generic-ppc64.o"));
  vek_format_vector vector{};
  elf_backend_record backend{};
  const vek_format_vector *saved_in = nullptr, *saved_out = nullptr;
  explicit unknown_hook_files(int refused_tag) {
    g_unknown_calls.clear();
    g_unknown_refused_tag = refused_tag;
    // If either open failed, the saved targets stay null and the destructor restores nothing; the
    // tests check both handles before using them.
    if (!in || !out) return;
    vector = *in->target;
    // The back end is copied while the new vector still points at the original record; only then
    // is format_private turned to the copy.
    backend = *elf_backend_of_vector(&vector);
    backend.attr_unknown_hook = record_unknown;
    vector.format_private = &backend;
    saved_in = in->target;
    saved_out = out->target;
    // The output takes the input's vector as well, so the same hook is found whichever file the
    // merge consults.
    in->target = out->target = &vector;
  }
  // The targets must be put back here. Members are destroyed in reverse order, so the copied
  // vector and back end are gone before the two handles close, and a handle left on them would
  // hold a dangling target.
  ~unknown_hook_files() {
    if (saved_in) in->target = saved_in;
    if (saved_out) out->target = saved_out;
  }
  // Replaces the whole slot. The kind is integer even when a text is given, so tag 13 below
  // differs between the files in its string alone.
  void set(vek *h, uint32_t tag, uint32_t value, const char *text = nullptr) {
    elf_attr_value &a = elf_data(h)->obj_attributes[ELF_OBJ_ATTR_PROC][tag];
    a = elf_attr_value{ELF_ATTR_INT, value, text};
  }
  void list(vek *h, uint32_t tag, uint32_t value) {
    elf_attr_value *a = _vek_elf_attr_new_listed(h, ELF_OBJ_ATTR_PROC, tag);
    // The assertion returns from this helper only; the test that called it carries on.
    ASSERT_NE(a, nullptr);
    *a = elf_attr_value{ELF_ATTR_INT, value, nullptr};
  }
  std::vector<uint32_t> output_list() const {
    std::vector<uint32_t> tags;
    for (elf_attr_list_node *n = elf_data(out.get())->obj_attribute_lists[ELF_OBJ_ATTR_PROC]; n; n = n->next)
      tags.push_back(n->tag);
    return tags;
  }
};

TEST(Attributes, UnknownInlineTags) {
  unknown_hook_files f(-1);
  ASSERT_TRUE(f.in && f.out);
  vek *in = f.in.get(), *out = f.out.get();
  f.set(in, 10, 5);
  f.set(out, 10, 5);
  f.set(in, 11, 1);
  f.set(out, 11, 2);
  f.set(in, 12, 3);
  f.set(in, 13, 4, "same");
  f.set(out, 13, 4, "other");
  // Five tags give four calls. Tags 10, 11 and 13 are set in the output, which is blamed; tag 12
  // is only in the input, which is blamed instead; tag 14 is in neither and is not judged.
  for (uint32_t tag : {10u, 11u, 12u, 13u, 14u}) EXPECT_TRUE(_vek_elf_attr_merge_unknown_tag(in, out, tag));
  std::vector<std::pair<vek *, int>> want = {{out, 10}, {out, 11}, {in, 12}, {out, 13}};
  EXPECT_EQ(g_unknown_calls, want);
  const elf_attr_value *o = elf_data(out)->obj_attributes[ELF_OBJ_ATTR_PROC];
  EXPECT_EQ(o[10].attr_int, 5u);  // agreed
  EXPECT_EQ(o[11].attr_int, 0u);
  EXPECT_EQ(o[12].attr_int, 0u);  // not taken over
  // The integers agree at 4 but the strings do not, which is enough to clear both parts.
  EXPECT_EQ(o[13].attr_int, 0u);
  EXPECT_EQ(o[13].attr_str, nullptr);
  // A tag on which both files agree still goes to the hook, and a refusal makes the merge fail.
  // Tag 10 is still 5 in the output, so it is judged again.
  g_unknown_refused_tag = 10;
  EXPECT_FALSE(_vek_elf_attr_merge_unknown_tag(in, out, 10));
}

// The two lists are walked together: 80 is in both with equal values, 85 only in the output, 90 in
// both with values 2 and 3, and 95 only in the input.
TEST(Attributes, UnknownListedTags) {
  for (int refused : {-1, 85}) {
    SCOPED_TRACE(refused);
    unknown_hook_files f(refused);
    ASSERT_TRUE(f.in && f.out);
    vek *in = f.in.get(), *out = f.out.get();
    f.list(in, 80, 1);
    f.list(in, 90, 2);
    f.list(in, 95, 6);
    f.list(out, 80, 1);
    f.list(out, 85, 4);
    f.list(out, 90, 3);
    EXPECT_EQ(_vek_elf_attr_merge_unknown_list(in, out), refused < 0);
    std::vector<std::pair<vek *, int>> want = {{out, 80}, {out, 85}, {out, 90}, {in, 95}};
    if (refused >= 0) want.resize(2);  // no judgement asked after a refusal
    EXPECT_EQ(g_unknown_calls, want);
    // The same list is expected in both rounds. After 85 is refused the hook is not asked again,
    // yet 85 and 90 are still removed from the output and 95 is still not added.
    EXPECT_EQ(f.output_list(), std::vector<uint32_t>{80});
  }
}

// A listed tag added twice gives two nodes, the later one after the first.
TEST(Attributes, ListedTagsInOrder) {
  handle_ptr h = open_object(fixture("generic-aarch64.o"));
  ASSERT_TRUE(h);
  uint32_t order = 0;
  for (uint32_t tag : {90u, 80u, 90u, 100u}) {
    elf_attr_value *a = _vek_elf_attr_new_listed(h.get(), ELF_OBJ_ATTR_GNU, tag);
    ASSERT_NE(a, nullptr);
    // The value records the order of insertion, which is what tells the two nodes of tag 90 apart.
    a->attr_int = ++order;
  }
  std::vector<std::pair<uint32_t, uint32_t>> nodes;
  for (elf_attr_list_node *n = elf_data(h.get())->obj_attribute_lists[ELF_OBJ_ATTR_GNU]; n; n = n->next)
    nodes.emplace_back(n->tag, n->value.attr_int);
  // Sorted by tag, with equal tags in order of insertion: 80 was added second, 90 first and third,
  // 100 fourth.
  std::vector<std::pair<uint32_t, uint32_t>> want = {{80, 2}, {90, 1}, {90, 3}, {100, 4}};
  EXPECT_EQ(nodes, want);
}

}  // namespace

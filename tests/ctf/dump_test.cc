// The dump iterator: the items of each section, the line hook, the type
// descriptions and the state's checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"

namespace {

using ctf_test::bytes;
using ctf_test::fixture;
using ctf_test::opened;
using ctf_test::put_sym;

// Calls the iterator until it returns null, copying and then freeing each malloc'd item. Null ends
// a failed dump as well as a finished one; the checks after the loop tell them apart, since a
// finished dump leaves the cursor null and the last error 0.
std::vector<std::string> items(ctf_dict *dict, int sect, ctf_dump_line_fn hook = nullptr, void *arg = nullptr) {
  std::vector<std::string> out;
  ctf_dump_cursor *state = nullptr;
  while (char *item = ctf_dump_iterate(dict, &state, sect, hook, arg)) {
    out.emplace_back(item);
    std::free(item);
  }
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(ctf_last_error(dict), 0);
  return out;
}

using list = std::vector<std::string>;

TEST(CtfDump, HeaderItems) {
  opened o(fixture("dump"));
  ASSERT_NE(o.dict, nullptr) << o.err;
  // The ranges name the last byte, not the one after it: the string section starts at 0x110 and
  // holds 0x53 bytes, so it ends at 0x110 + 0x53 - 1 = 0x162.
  EXPECT_EQ(items(o.dict, CTF_DUMP_HEADER),
            (list{"Magic number: 0xdff2\n", "Version: 4 (CTF_VERSION_3)\n", "Compilation unit name: cu.c\n",
                  "Label section:\t0x0 -- 0x7 (0x8 bytes)\n", "Variable section:\t0x8 -- 0xf (0x8 bytes)\n",
                  "Type section:\t0x10 -- 0x10f (0x100 bytes)\n", "String section:\t0x110 -- 0x162 (0x53 bytes)\n"}));
  opened f(fixture("flags-a"));
  // Slot 2 holds the unit name in the dump above but the flags here: the flags item is not there
  // for every header, so later items have no fixed slot.
  EXPECT_EQ(items(f.dict, CTF_DUMP_HEADER)[2], "Flags: 0xa (CTF_F_NEWFUNCINFO, CTF_F_DYNSTR)");
  opened v3(fixture("rich-v3"));
  for (const std::string &item : items(v3.dict, CTF_DUMP_HEADER)) EXPECT_EQ(item.find("index"), std::string::npos);
  EXPECT_EQ(items(v3.dict, CTF_DUMP_HEADER)[1], "Version: 3 (CTF_VERSION_2)\n");
}

TEST(CtfDump, TypesWithMembersAndEnumerators) {
  opened o(fixture("dump"));
  ASSERT_NE(o.dict, nullptr) << o.err;
  list types = items(o.dict, CTF_DUMP_TYPES);
  ASSERT_EQ(types.size(), 9u);
  // Item n describes type n + 1. Of the twelve enumerators the first five and the last five are
  // shown, with one line of dots for E6 and E7.
  EXPECT_EQ(types[1],
            "0x2: (kind 8) enum twelve (size 0x4) (aligned at 0x4)\n"
            "     E1: 1\n     E2: 2\n     E3: 3\n     E4: 4\n     E5: 5\n     ...\n"
            "     E8: 8\n     E9: 9\n     E10: 10\n     E11: 11\n     E12: 12\n");
  EXPECT_EQ(types[2], "{0x3: (kind 1) hidden (format 0x1) (size 0x4) (aligned at 0x4)}\n");
  EXPECT_EQ(types[3],
            "0x4: (kind 10) td (size 0x4) (aligned at 0x4) -> 0x1: (kind 1) int (format 0x1) (size 0x4) "
            "(aligned at 0x4)\n");
  // Member offsets are in bits from the start of the outermost struct: the unnamed struct sits at
  // 0x20 (byte 4), and its b at 0x20 + 0. Dumped by itself as type 0x6, the same b is at 0x0.
  EXPECT_EQ(types[4],
            "0x5: (kind 6) struct s (size 0x8) (aligned at 0x4)\n"
            "     [0x0] a: ID 0x1: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)\n"
            "     [0x20] : ID 0x6: (kind 6) struct  (size 0x4) (aligned at 0x4)\n"
            "         [0x20] b: ID 0x7: (kind 1) int:3 [slice 0x0:0x3] (format 0x1) (size 0x4) (aligned at 0x4)\n");
  EXPECT_EQ(types[7], "0x8: (kind 9) struct fw\n");
  EXPECT_EQ(types[8], "0x9: (kind 0) (nonrepresentable type unk)\n");
  EXPECT_EQ(items(o.dict, CTF_DUMP_LABELS),
            list{"L -> 0x4: (kind 10) td (size 0x4) (aligned at 0x4) -> 0x1: (kind 1) int (format 0x1) (size 0x4) "
                 "(aligned at 0x4)"});
  EXPECT_EQ(items(o.dict, CTF_DUMP_VARIABLES),
            list{"v -> 0x3: (kind 1) hidden (format 0x1) (size 0x4) (aligned at 0x4)"});
}

TEST(CtfDump, SymbolSectionsAndTheirNotes) {
  opened rich(fixture("rich"));
  ASSERT_NE(rich.dict, nullptr) << rich.err;
  list objects = items(rich.dict, CTF_DUMP_OBJECTS);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0], "Section is indexed.");
  EXPECT_EQ(objects[1], "a -> 0x1: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)");
  EXPECT_EQ(items(rich.dict, CTF_DUMP_FUNCTIONS)[0], "Section is indexed.");

  opened bare(fixture("syms"));
  EXPECT_EQ(items(bare.dict, CTF_DUMP_OBJECTS), list{"No symbol table."});

  // The names start at offsets 1 (a), 3 (f) and 5 (b), the third argument of the put_sym calls.
  // The argument after it is the ELF symbol type, 1 for an object and 2 for a function, which
  // decides whether a symbol is dumped with the objects or the functions.
  bytes strs{'\0', 'a', '\0', 'f', '\0', 'b', '\0'};
  bytes syms;
  put_sym(&syms, 24, 0, 0, 0, 0);
  put_sym(&syms, 24, 1, 1, 1, 8);
  put_sym(&syms, 24, 3, 2, 1, 0);
  put_sym(&syms, 24, 5, 1, 1, 4);
  opened with(fixture("syms"), syms, 24, strs);
  ASSERT_NE(with.dict, nullptr) << with.err;
  EXPECT_EQ(items(with.dict, CTF_DUMP_OBJECTS),
            (list{"a -> 0x1: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)",
                  "b -> 0x1: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)"}));
  EXPECT_EQ(items(with.dict, CTF_DUMP_FUNCTIONS),
            list{"f -> 0x2: (kind 5) int (*) () (aligned at 0x8)"});
}

TEST(CtfDump, Strings) {
  opened o(fixture("str5"));
  EXPECT_EQ(items(o.dict, CTF_DUMP_STRINGS), (list{"0x0: ", "0x1: abc"}));
}

// Returns either the pointer it was given or a new malloc'd line. It keeps no pointer to the new
// one, so ownership passes to the caller of the hook.
char *quote_line(int, char *line, void *arg) {
  ++*static_cast<int *>(arg);
  if (!line[0]) return line;  // the same text back
  char *out = nullptr;
  if (asprintf(&out, "<%s>", line) < 0) return nullptr;
  return out;
}

TEST(CtfDump, LineHookSeesEveryLine) {
  opened o(fixture("dump"));
  int calls = 0;
  list types = items(o.dict, CTF_DUMP_TYPES, quote_line, &calls);
  EXPECT_EQ(types[2], "<{0x3: (kind 1) hidden (format 0x1) (size 0x4) (aligned at 0x4)}>");
  EXPECT_EQ(types[5],
            "<0x6: (kind 6) struct  (size 0x4) (aligned at 0x4)>\n"
            "<     [0x0] b: ID 0x7: (kind 1) int:3 [slice 0x0:0x3] (format 0x1) (size 0x4) (aligned at 0x4)>");
  // One term per type, in ID order. The enum has a heading, 5 values, the dots and 5 more values,
  // which makes 12; struct s has 4 lines and the unnamed struct 2. The sum of 24 leaves no room
  // for an empty line after a final newline.
  EXPECT_EQ(calls, 1 + 12 + 1 + 1 + 4 + 2 + 1 + 1 + 1);
  list strings = items(o.dict, CTF_DUMP_STRINGS, quote_line, &calls);
  EXPECT_EQ(strings[0], "<0x0: >");
}

TEST(CtfDump, StateChecks) {
  opened o(fixture("dump"));
  ctf_dump_cursor *state = nullptr;
  char *item = ctf_dump_iterate(o.dict, &state, CTF_DUMP_TYPES, nullptr, nullptr);
  ASSERT_NE(item, nullptr);
  std::free(item);
  // A cursor is tied to the section it was started for. Asking for another section fails and
  // resets the cursor to null, so the item after the first is not delivered.
  EXPECT_EQ(ctf_dump_iterate(o.dict, &state, CTF_DUMP_STRINGS, nullptr, nullptr), nullptr);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_DUMPSECTCHANGED);
  EXPECT_EQ(state, nullptr);
  // An unknown section number acts as an empty dump: null, with the last error set back to 0.
  EXPECT_EQ(ctf_dump_iterate(o.dict, &state, 7, nullptr, nullptr), nullptr);
  EXPECT_EQ(ctf_last_error(o.dict), 0);
  EXPECT_EQ(state, nullptr);
}

TEST(CtfDump, DescriptionsOfOddTypes) {
  opened o(fixture("dump"));
  // ID 0 gives a text and sets an error as well, so a non-null result alone does not mean success.
  char *desc = ctf_dump_describe_type(o.dict, 0, CTF_TD_ROOT);
  EXPECT_STREQ(desc, " (type not represented in CTF)");
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NONREPRESENTABLE);
  std::free(desc);
  desc = ctf_dump_describe_type(o.dict, 7, CTF_TD_ROOT | CTF_TD_ID);
  EXPECT_STREQ(desc, "ID 0x7: (kind 1) int [slice 0x0:0x3] (format 0x1) (size 0x4) (aligned at 0x4)");
  std::free(desc);
  // A child without its parent cannot name a parent type.
  opened c(fixture("child-of-ctf"));
  // Empties the queue, so that the comparison below sees just the message of the failed call.
  ctf_test::drain(c.dict);
  EXPECT_EQ(ctf_dump_describe_type(c.dict, 0x80000001, CTF_TD_ROOT), nullptr);
  EXPECT_EQ(ctf_test::drain(c.dict), list{"cannot format name dumping type 0x80000001"});
}

}  // namespace

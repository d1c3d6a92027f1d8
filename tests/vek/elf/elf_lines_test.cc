// Source lines through the ELF vector's slots: DWARF first, the symbol table
// when nothing else answers. Lines are compared with llvm-dwarfdump's lookup
// of the same addresses (values only).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// Checks source line lookups made through the target's function slots against independent answers:
// the text printed by LLVM tools, fixed expectations, or a second handle on the same file. A
// lookup takes a section and an offset in it, so addresses found in tool output are first turned
// into that pair. The inlining chain is state left on the handle by the last lookup, and is
// therefore read before the next one. The later tests hold section addresses on one handle and
// require the same answers as without a hold.
std::string fixture(const std::string &name) { return vek_test::fixture_path("debuginfo", name); }

using vek_test::run;

// An opened object with its symbol array.
struct object : vek_test::object {
  explicit object(const std::string &path) : vek_test::object(path, VEK_FILE_DECOMPRESS) {}
};

// A missing string becomes visible text, so that "no name" differs from an empty name in
// comparisons and can be expected by a test.
std::string text_of(const char *s) { return s ? s : "<null>"; }

// What one lookup answers, with the inlining chain it leaves behind.
struct position {
  bool found = false;
  std::string file, function;
  uint32_t line = 0, discriminator = 0;
  std::vector<std::string> callers;
  // Compares all the fields, the caller chain included, so two lookups are equal just when nothing
  // they reported differs.
  bool operator==(const position &) const = default;
};

// Lets a failed comparison print both positions in readable form, with the callers from the
// innermost outwards.
std::ostream &operator<<(std::ostream &os, const position &p) {
  os << (p.found ? "found " : "not found ") << p.file << ":" << p.line << " (" << p.discriminator << ") "
     << p.function;
  for (const std::string &c : p.callers) os << " <- " << c;
  return os;
}

position locate(vek *h, vek_symbol_record **symbols, vek_section_record *s, uint64_t offset) {
  position p;
  const char *file = nullptr, *function = nullptr;
  p.found = h->target->locate_source(h, symbols, s, offset, &file, &function, &p.line, &p.discriminator);
  // The strings are copied, so a position can still be compared after further lookups on the same
  // handle.
  p.file = text_of(file);
  p.function = text_of(function);
  const char *caller_file = nullptr, *caller = nullptr;
  uint32_t caller_line = 0;
  // Each successful call steps one caller outwards, and the chain ends when a call fails. The
  // limit of 64 keeps a chain that never ends from hanging the test.
  while (p.callers.size() < 64 && h->target->locate_inlined_caller(h, &caller_file, &caller, &caller_line))
    p.callers.push_back(text_of(caller_file) + ":" + std::to_string(caller_line) + " " + text_of(caller));
  return p;
}

TEST(ElfLines, AgreeWithDwarfdumpLookup) {
  for (const char *name : {"lines-v2.exe", "lines-v4.exe", "lines-v5-64.exe", "lines-v5-z.exe"}) {
    object o(fixture(name));
    ASSERT_NE(o.handle, nullptr) << name;
    std::string rows = run("llvm-dwarfdump --debug-line " + fixture(name));
    int answered = 0;
    size_t pos = 0;
    unsigned row = 0;
    // A sample of the rows: every fourth.
    while ((pos = rows.find("\n0x", pos)) != std::string::npos) {
      // A match sits on the newline before a row, so the number starts one character later; base
      // 16 accepts the 0x prefix.
      uint64_t a = std::strtoull(rows.c_str() + pos + 1, nullptr, 16);
      // Moves past this match before any continue, or the search would find the same row again.
      ++pos;
      // Rows 0, 4, 8 and so on are used, as each one costs a run of the tool.
      if (row++ % 4 != 0) continue;
      vek_section_record *s = o.holding(a);
      // An address that no section holds cannot be expressed as section and offset, so the row is
      // skipped.
      if (!s) continue;
      char hex[32];
      std::snprintf(hex, sizeof hex, "%#llx", static_cast<unsigned long long>(a));
      std::string out = run(std::string("llvm-dwarfdump --lookup=") + hex + " " + fixture(name));
      size_t li = out.find("Line info: file '");
      // The tool has no line for some addresses; they give nothing to compare with.
      if (li == std::string::npos) continue;
      size_t start = li + std::strlen("Line info: file '");
      std::string want_file = out.substr(start, out.find('\'', start) - start);
      uint32_t want_line =
          static_cast<uint32_t>(std::strtoul(out.c_str() + out.find(", line ", start) + 7, nullptr, 10));
      const char *file = nullptr, *function = nullptr;
      uint32_t line = 0, disc = 0;
      ASSERT_TRUE(o.handle->target->locate_source(o.handle, o.symbols.data(), s, a - s->vma, &file, &function,
                                                  &line, &disc))
          << name << " " << hex;
      ASSERT_NE(file, nullptr);
      std::string got(file);
      size_t slash = want_file.rfind('/');
      std::string base = slash == std::string::npos ? want_file : want_file.substr(slash + 1);
      // Only the end of the path is compared, because the two sides may spell directories
      // differently. With "/src/a.c" and base "a.c" the tail starts at 8 - 3 = 5. A result shorter
      // than the base is compared whole, which keeps the subtraction from wrapping.
      EXPECT_EQ(got.substr(got.size() >= base.size() ? got.size() - base.size() : 0), base) << name << " " << hex;
      EXPECT_EQ(line, want_line) << name << " " << hex;
      ASSERT_NE(function, nullptr);
      ++answered;
    }
    // Rows can be skipped for several reasons, so this makes sure that the file was really tested.
    EXPECT_GT(answered, 0) << name;
    // Releasing twice is harmless; a lookup on the released handle fails
    // cleanly instead of reaching the freed ELF data.
    EXPECT_TRUE(o.handle->target->drop_cached_memory(o.handle));
    EXPECT_TRUE(o.handle->target->drop_cached_memory(o.handle));
    const char *file = nullptr, *function = nullptr;
    uint32_t line = 0;
    EXPECT_FALSE(o.handle->target->locate_source(o.handle, nullptr, nullptr, 0, &file, &function, &line, nullptr));
    EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
    // The inlining chain must be gone as well, not just the line data.
    EXPECT_FALSE(o.handle->target->locate_inlined_caller(o.handle, &file, &function, &line));
  }
}

TEST(ElfLines, InlinedCallerThroughTheVector) {
  object o(fixture("inline.exe"));
  ASSERT_NE(o.handle, nullptr);
  std::string info = run("llvm-dwarfdump --debug-info " + fixture("inline.exe"));
  size_t at = info.find("DW_TAG_inlined_subroutine");
  ASSERT_NE(at, std::string::npos);
  // The search starts at the inlined entry, so this finds the first low address printed after it.
  size_t low_at = info.find("DW_AT_low_pc\t(", at);
  ASSERT_NE(low_at, std::string::npos);
  uint64_t address = std::strtoull(info.c_str() + low_at + std::strlen("DW_AT_low_pc\t("), nullptr, 16);
  vek_section_record *s = o.holding(address);
  ASSERT_NE(s, nullptr);
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  ASSERT_TRUE(o.handle->target->locate_source(o.handle, o.symbols.data(), s, address - s->vma, &file, &function,
                                              &line, nullptr));
  // The lookup itself names the inlined function, the innermost one; its caller comes from the
  // separate call below.
  EXPECT_STREQ(function, "mix");
  ASSERT_TRUE(o.handle->target->locate_inlined_caller(o.handle, &file, &function, &line));
  EXPECT_STREQ(function, "_start");
  EXPECT_EQ(line, 12u);
  // There is one level of inlining here, so a second step outwards must fail.
  EXPECT_FALSE(o.handle->target->locate_inlined_caller(o.handle, &file, &function, &line));
}

// Without debugging information the nearest preceding function symbol
// answers with line 0; without symbols nothing answers.
TEST(ElfLines, SymbolTableFallback) {
  object o(fixture("lines-nodebug.o"));
  ASSERT_NE(o.handle, nullptr);
  vek_section_record *text = vek_lookup_section(o.handle, ".text");
  ASSERT_NE(text, nullptr);
  std::string syms = run("llvm-readobj --symbols " + fixture("lines-nodebug.o"));
  int checked = 0;
  // The symbol array ends with a null pointer.
  for (vek_symbol_record **p = o.symbols.data(); *p; ++p) {
    vek_symbol_record *sym = *p;
    if (!(sym->flags & VEK_SYM_FUNCTION) || sym->section != text) continue;
    // The space after the name keeps a short name from matching the start of a longer one.
    EXPECT_NE(syms.find(std::string("Name: ") + sym->name + " "), std::string::npos) << sym->name;
    const char *file = nullptr, *function = nullptr;
    // Starts at a value other than 0, so the check below shows that the lookup really stored 0.
    uint32_t line = 7;
    // One byte past the symbol's value, so the answer must come from the nearest preceding symbol
    // and not from an exact match.
    ASSERT_TRUE(o.handle->target->locate_source(o.handle, o.symbols.data(), text, sym->value + 1, &file, &function,
                                                &line, nullptr))
        << sym->name;
    EXPECT_STREQ(function, sym->name);
    EXPECT_EQ(line, 0u);
    ++checked;
  }
  EXPECT_GE(checked, 3);
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  EXPECT_FALSE(o.handle->target->locate_source(o.handle, nullptr, text, 0, &file, &function, &line, nullptr));
}

// Relocatable objects with one section per function: every function starts
// at address 0 of its own section, and only the relocated DWARF tells the
// functions apart. The first line of each is its declaration line.
TEST(ElfLines, FunctionSectionsOfAnObject) {
  for (const char *name : {"lines-fs-v4.o", "lines-fs-v5.o"}) {
    object o(fixture(name));
    ASSERT_NE(o.handle, nullptr) << name;
    std::string info = run("llvm-dwarfdump --debug-info " + fixture(name));
    int checked = 0;
    size_t pos = 0;
    while ((pos = info.find("DW_TAG_subprogram", pos)) != std::string::npos) {
      // The entry's text is cut at the next tag, so that attributes of a following entry are not
      // read as this one's.
      size_t next = info.find("DW_TAG_", pos + 1);
      std::string die = info.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
      ++pos;
      size_t name_at = die.find("DW_AT_name\t(\"");
      size_t line_at = die.find("DW_AT_decl_line\t(");
      // Entries without their own name or declaration line offer nothing to compare.
      if (name_at == std::string::npos || line_at == std::string::npos) continue;
      size_t name_start = name_at + std::strlen("DW_AT_name\t(\"");
      std::string function_name = die.substr(name_start, die.find('"', name_start) - name_start);
      uint32_t want_line =
          static_cast<uint32_t>(std::strtoul(die.c_str() + line_at + std::strlen("DW_AT_decl_line\t("), nullptr, 10));
      // A function f is expected in section .text.f, and offset 0 there is its first byte.
      vek_section_record *s = vek_lookup_section(o.handle, (".text." + function_name).c_str());
      ASSERT_NE(s, nullptr) << function_name;
      const char *file = nullptr, *function = nullptr;
      uint32_t line = 0;
      ASSERT_TRUE(o.handle->target->locate_source(o.handle, o.symbols.data(), s, 0, &file, &function, &line, nullptr))
          << name << " " << function_name;
      ASSERT_NE(function, nullptr);
      EXPECT_EQ(std::string(function), function_name) << name;
      EXPECT_EQ(line, want_line) << name << " " << function_name;
      size_t file_at = die.find("DW_AT_decl_file\t(\"");
      ASSERT_NE(file_at, std::string::npos);
      size_t file_start = file_at + std::strlen("DW_AT_decl_file\t(\"");
      std::string want_file = die.substr(file_start, die.find('"', file_start) - file_start);
      // With no slash, rfind returns npos and adding 1 wraps to 0, so the whole name is used.
      std::string base = want_file.substr(want_file.rfind('/') + 1);
      ASSERT_NE(file, nullptr);
      std::string got(file);
      EXPECT_EQ(got.substr(got.size() >= base.size() ? got.size() - base.size() : 0), base) << name;
      ++checked;
    }
    // At least two functions are needed to show that they are told apart.
    EXPECT_GT(checked, 1) << name;
    // No section address is left changed by the lookups.
    for (vek_section_record *s = o.handle->first_section; s; s = s->next) EXPECT_EQ(s->vma, 0u) << s->name;
  }
}

// Under a hold of the section addresses a lookup may answer from the last
// one; every byte of every code section, in two rising passes, answers as
// on a file whose addresses are not held: same file, line, discriminator,
// function and inlining chain.
struct held_case {
  const char *name;
  const char *file;
};

// GoogleTest calls this to print the parameter, which gives the case's name.
void PrintTo(const held_case &c, std::ostream *os) { *os << c.name; }

class HeldLookups : public ::testing::TestWithParam<held_case> {};

TEST_P(HeldLookups, AnswerAsUnheldOnes) {
  // Two separate handles on one file, so that the hold on the first cannot affect the answers of
  // the second.
  object held(fixture(GetParam().file)), plain(fixture(GetParam().file));
  ASSERT_NE(held.handle, nullptr);
  ASSERT_NE(plain.handle, nullptr);
  vek_hold_section_addresses(held.handle);
  int found = 0;
  // The second pass jumps back from the last offset to the first, so a kept answer also meets a
  // lookup at a lower address.
  for (int pass = 0; pass < 2; ++pass) {
    vek_section_record *p = plain.handle->first_section;
    // Both lists come from the same file, so walking them in step pairs each section with its
    // twin.
    for (vek_section_record *h = held.handle->first_section; h && p; h = h->next, p = p->next) {
      if (!(h->flags & VEK_SECF_CODE)) continue;
      for (uint64_t offset = 0; offset < h->size; ++offset) {
        position want = locate(plain.handle, plain.symbols.data(), p, offset);
        position got = locate(held.handle, held.symbols.data(), h, offset);
        ASSERT_EQ(got, want) << h->name << "+" << offset << " pass " << pass;
        found += got.found;
      }
    }
  }
  vek_release_section_addresses(held.handle);
  // Two handles that both find nothing would compare equal throughout; this rules that out.
  EXPECT_GT(found, 0);
}

// The last argument turns each case's name into the test's suffix, as in
// Files/HeldLookups.AnswerAsUnheldOnes/dwarf2. GoogleTest needs these names to be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, HeldLookups,
    ::testing::Values(held_case{"dwarf2", "lines-v2.exe"}, held_case{"dwarf5", "lines-v5.exe"},
                      held_case{"optimised", "lines-v5-O2.exe"}, held_case{"inlined", "inline.exe"},
                      held_case{"two_units", "lto.exe"}, held_case{"function_sections", "lines-fs-v5.o"},
                      held_case{"debug_link", "lines-good.exe"}, held_case{"alternate_file", "alt.exe"},
                      held_case{"row_across_symbols", "linegap.exe"},
                      held_case{"row_across_symbols_object", "linegap.o"},
                      held_case{"no_dwarf", "lines-nodebug.o"}),
    [](const ::testing::TestParamInfo<held_case> &info) { return std::string(info.param.name); });

// One line row runs from f1 on through f2: each function is named by its
// own symbol, and a lookup without symbols names none.
TEST(ElfLines, RowAcrossSymbolsNamesEachFunction) {
  object o(fixture("linegap.exe"));
  ASSERT_NE(o.handle, nullptr);
  vek_symbol_record *f1 = o.symbol("f1"), *f2 = o.symbol("f2");
  ASSERT_NE(f1, nullptr);
  ASSERT_NE(f2, nullptr);
  vek_hold_section_addresses(o.handle);
  struct step {
    vek_symbol_record *at;
    uint64_t delta;
    // False passes a null symbol array to the lookup.
    bool symbols;
    const char *function;
  };
  // The order matters under the hold. The step without symbols comes between two in f2, so a name
  // kept from the step before would show up in it, and its missing name must not carry over to the
  // next. The last step goes back to f1.
  const step steps[] = {{f1, 0, true, "f1"},     {f1, 1, true, "f1"},  {f2, 0, true, "f2"},
                        {f2, 1, false, "<null>"}, {f2, 2, true, "f2"}, {f1, 2, true, "f1"}};
  for (const step &st : steps) {
    position p = locate(o.handle, st.symbols ? o.symbols.data() : nullptr, st.at->section, st.at->value + st.delta);
    EXPECT_EQ(p.function, st.function) << st.at->name << "+" << st.delta;
    EXPECT_EQ(p.line, 10u) << st.at->name << "+" << st.delta;
    EXPECT_EQ(p.file, "/src/gap.c");
  }
  vek_release_section_addresses(o.handle);
}

// A section moved between two holds answers for its new addresses: the
// offset of one function, moved onto another function's address, gets that
// function's line, as on a file that was never held.
TEST(ElfLines, NewHoldAnswersForMovedSection) {
  object held(fixture("lines-v5.exe")), plain(fixture("lines-v5.exe"));
  ASSERT_NE(held.handle, nullptr);
  ASSERT_NE(plain.handle, nullptr);
  vek_symbol_record *from = held.symbol("sum_squares"), *to = held.symbol("_start");
  ASSERT_NE(from, nullptr);
  ASSERT_NE(to, nullptr);
  // The move below is computed from the two symbol values, which are offsets from the same start
  // only if they share a section.
  ASSERT_EQ(from->section, to->section);
  vek_section_record *h = from->section;
  vek_section_record *p = vek_lookup_section(plain.handle, h->name);
  ASSERT_NE(p, nullptr);
  vek_hold_section_addresses(held.handle);
  // The first lookup in a function settles its name; the second may be
  // kept for the lookups after it.
  locate(held.handle, held.symbols.data(), h, from->value);
  locate(plain.handle, plain.symbols.data(), p, from->value);
  // Taken before the move, as the line that a stale answer would repeat.
  position before = locate(held.handle, held.symbols.data(), h, from->value);
  EXPECT_EQ(before, locate(plain.handle, plain.symbols.data(), p, from->value));
  vek_release_section_addresses(held.handle);
  // With the section at 0x1000, from at 0x10 and to at 0x40, the new address is 0x1030. Offset
  // 0x10 then lands on 0x1040, where to used to be.
  const uint64_t moved = h->vma + to->value - from->value;
  vek_section_set_address(h, moved);
  // The unheld file is moved too, so that it remains the reference for the new addresses.
  vek_section_set_address(p, moved);
  vek_hold_section_addresses(held.handle);
  position after = locate(held.handle, held.symbols.data(), h, from->value);
  EXPECT_EQ(after, locate(plain.handle, plain.symbols.data(), p, from->value));
  // Shows that the move really changed the answer; if both functions gave the same line, a stale
  // result could go unnoticed.
  EXPECT_NE(after.line, before.line);
  vek_release_section_addresses(held.handle);
}

}  // namespace

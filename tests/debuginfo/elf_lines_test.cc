// Source lines through the ELF vector's slots: DWARF first, the symbol table
// when nothing else answers. Lines are compared with llvm-dwarfdump's lookup
// of the same addresses (values only).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// Checks the source lines an ELF object reports through its target's locate_source and
// locate_inlined_caller. The expected answers come from running LLVM tools on the same fixture and
// cutting files, lines, names and addresses out of their printed text. Each test turns an address
// or symbol into a section and an offset within it, makes the lookup and compares the results. The
// tests that loop over tool output or symbols also count their comparisons, so a loop that skipped
// everything cannot pass.
std::string fixture(const std::string &name) { return vek_test::fixture_path("debuginfo", name); }

using vek_test::run;

// An opened object with its symbol array.
struct object : vek_test::object {
  explicit object(const std::string &path) : vek_test::object(path, VEK_FILE_DECOMPRESS) {}
};

TEST(ElfLines, AgreeWithDwarfdumpLookup) {
  for (const char *name : {"lines-v2.exe", "lines-v4.exe", "lines-v5-64.exe", "lines-v5-z.exe"}) {
    object o(fixture(name));
    ASSERT_NE(o.handle, nullptr) << name;
    std::string rows = run("llvm-dwarfdump --debug-line " + fixture(name));
    int answered = 0;
    size_t pos = 0;
    // Counts every address row found, including those skipped later, so rows 0, 4, 8 and so on are
    // the ones looked up.
    unsigned row = 0;
    // A sample of the rows: every fourth.
    while ((pos = rows.find("\n0x", pos)) != std::string::npos) {
      // The match begins at the newline, so the number starts one character later.
      uint64_t a = std::strtoull(rows.c_str() + pos + 1, nullptr, 16);
      // Stepping past this match before any continue keeps the next search from finding the same
      // row again.
      ++pos;
      if (row++ % 4 != 0) continue;
      vek_section_record *s = o.holding(a);
      // A row whose address no section holds has no offset to ask about.
      if (!s) continue;
      char hex[32];
      std::snprintf(hex, sizeof hex, "%#llx", static_cast<unsigned long long>(a));
      std::string out = run(std::string("llvm-dwarfdump --lookup=") + hex + " " + fixture(name));
      size_t li = out.find("Line info: file '");
      // Where llvm-dwarfdump has no line for the address there is nothing to compare with.
      if (li == std::string::npos) continue;
      size_t start = li + std::strlen("Line info: file '");
      std::string want_file = out.substr(start, out.find('\'', start) - start);
      uint32_t want_line =
          static_cast<uint32_t>(std::strtoul(out.c_str() + out.find(", line ", start) + 7, nullptr, 10));
      const char *file = nullptr, *function = nullptr;
      uint32_t line = 0, disc = 0;
      // The lookup takes an offset within the section, so the section's vma is subtracted from the
      // row's address.
      ASSERT_TRUE(o.handle->target->locate_source(o.handle, o.symbols.data(), s, a - s->vma, &file, &function,
                                                  &line, &disc))
          << name << " " << hex;
      ASSERT_NE(file, nullptr);
      std::string got(file);
      // Only the last path component is compared, since the two sides may spell the directory
      // differently: "/src/a.c" is reduced to "a.c".
      size_t slash = want_file.rfind('/');
      std::string base = slash == std::string::npos ? want_file : want_file.substr(slash + 1);
      // Takes the tail of the answer that is as long as the base name. A shorter answer is
      // compared whole, because the unsigned subtraction would otherwise wrap.
      EXPECT_EQ(got.substr(got.size() >= base.size() ? got.size() - base.size() : 0), base) << name << " " << hex;
      EXPECT_EQ(line, want_line) << name << " " << hex;
      ASSERT_NE(function, nullptr);
      ++answered;
    }
    // The loop can skip rows for several reasons, so at least one must have been compared.
    EXPECT_GT(answered, 0) << name;
    // Releasing twice is harmless; a lookup on the released handle fails
    // cleanly instead of reaching the freed ELF data.
    EXPECT_TRUE(o.handle->target->drop_cached_memory(o.handle));
    EXPECT_TRUE(o.handle->target->drop_cached_memory(o.handle));
    const char *file = nullptr, *function = nullptr;
    uint32_t line = 0;
    EXPECT_FALSE(o.handle->target->locate_source(o.handle, nullptr, nullptr, 0, &file, &function, &line, nullptr));
    EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
    EXPECT_FALSE(o.handle->target->locate_inlined_caller(o.handle, &file, &function, &line));
  }
}

TEST(ElfLines, InlinedCallerThroughTheVector) {
  object o(fixture("inline.exe"));
  ASSERT_NE(o.handle, nullptr);
  std::string info = run("llvm-dwarfdump --debug-info " + fixture("inline.exe"));
  // Takes the first inlined call in the dump. The first DW_AT_low_pc after it supplies the address
  // to look up.
  size_t at = info.find("DW_TAG_inlined_subroutine");
  ASSERT_NE(at, std::string::npos);
  size_t low_at = info.find("DW_AT_low_pc\t(", at);
  ASSERT_NE(low_at, std::string::npos);
  uint64_t address = std::strtoull(info.c_str() + low_at + std::strlen("DW_AT_low_pc\t("), nullptr, 16);
  vek_section_record *s = o.holding(address);
  ASSERT_NE(s, nullptr);
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  // This lookup has to come first: locate_inlined_caller is given no address and continues from
  // the last one found.
  ASSERT_TRUE(o.handle->target->locate_source(o.handle, o.symbols.data(), s, address - s->vma, &file, &function,
                                              &line, nullptr));
  // The innermost function is reported first, and the caller it was inlined into comes from the
  // next call.
  EXPECT_STREQ(function, "mix");
  ASSERT_TRUE(o.handle->target->locate_inlined_caller(o.handle, &file, &function, &line));
  EXPECT_STREQ(function, "_start");
  EXPECT_EQ(line, 12u);
  // _start is the outermost function here, so the chain ends and a further call returns false.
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
  // The loop relies on the null entry that ends the symbol array.
  for (vek_symbol_record **p = o.symbols.data(); *p; ++p) {
    vek_symbol_record *sym = *p;
    if (!(sym->flags & VEK_SYM_FUNCTION) || sym->section != text) continue;
    // The space after the name keeps a short name from matching the start of a longer one.
    EXPECT_NE(syms.find(std::string("Name: ") + sym->name + " "), std::string::npos) << sym->name;
    const char *file = nullptr, *function = nullptr;
    uint32_t line = 7;
    // One byte past the symbol's value, so the answer needs the nearest preceding symbol and not
    // an exact match.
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
  // The same section with a null symbol array leaves the fallback nothing to search.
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
      // The entry's text runs up to the next tag of whatever kind, so attributes of a following
      // entry are not picked up. The last entry runs to the end of the dump.
      size_t next = info.find("DW_TAG_", pos + 1);
      std::string die = info.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
      ++pos;
      size_t name_at = die.find("DW_AT_name\t(\"");
      size_t line_at = die.find("DW_AT_decl_line\t(");
      // Entries lacking a name or a declaration line give nothing to compare.
      if (name_at == std::string::npos || line_at == std::string::npos) continue;
      size_t name_start = name_at + std::strlen("DW_AT_name\t(\"");
      std::string function_name = die.substr(name_start, die.find('"', name_start) - name_start);
      uint32_t want_line =
          static_cast<uint32_t>(std::strtoul(die.c_str() + line_at + std::strlen("DW_AT_decl_line\t("), nullptr, 10));
      // The function's own section is found by name: a function foo would be in ".text.foo".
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
      // For a path without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the
      // whole string.
      std::string base = want_file.substr(want_file.rfind('/') + 1);
      ASSERT_NE(file, nullptr);
      std::string got(file);
      EXPECT_EQ(got.substr(got.size() >= base.size() ? got.size() - base.size() : 0), base) << name;
      ++checked;
    }
    // At least two functions are needed to show that they are told apart, since each is asked for
    // at offset 0.
    EXPECT_GT(checked, 1) << name;
    // No section address is left changed by the lookups.
    for (vek_section_record *s = o.handle->first_section; s; s = s->next) EXPECT_EQ(s->vma, 0u) << s->name;
  }
}

}  // namespace

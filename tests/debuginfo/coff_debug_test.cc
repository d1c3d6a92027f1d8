// The COFF debug reader over yaml2obj PE images: the unit, variables,
// struct tag, array dimensions and function of a symbol table, printed as
// C-like text, and the messages of a table it cannot read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "debuginfo/debug.h"
#include "tests/support/objects.h"

namespace {

// Reads the debug symbols of a PE fixture into a debug_model with coff_debug_read_symbols, then
// prints the model through pr_print_debug_info into memory and compares the text. The first two
// tests share read_and_print, which skips printing when the read fails. The third runs the same
// sequence itself because it asks the printer for tag lines.
std::string fixture(const char *name) { return vek_test::fixture_path("coffdebug", name); }

struct coff_read {
  bool ok = false;
  std::string text;
  std::string err;
};

coff_read read_and_print(const std::string &path) {
  coff_read r;
  vek_test::object obj(path);
  EXPECT_TRUE(obj.handle) << path;
  // ASSERT_TRUE needs a function that returns void, so a failed open is recorded by the EXPECT
  // above and left here by hand.
  if (!obj.handle) return r;
  debug_model *model = debug_model_new(obj.handle);
  testing::internal::CaptureStderr();
  // The symbol array ends with a null entry, which the count leaves out.
  r.ok = coff_debug_read_symbols(obj.handle, obj.symbols.data(), (int64_t)obj.symbols.size() - 1, model);
  r.err = testing::internal::GetCapturedStderr();
  if (r.ok) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    EXPECT_TRUE(pr_print_debug_info(out, model, obj.handle, obj.symbols.data(), nullptr, false));
    // open_memstream sets buffer and size on a flush or close, so the stream is closed before they
    // are read. The buffer comes from malloc and is the caller's to free.
    std::fclose(out);
    r.text.assign(buffer, size);
    std::free(buffer);
  }
  return r;
}

TEST(CoffDebug, ReadsUnitTypesAndFunction) {
  coff_read r = read_and_print(fixture("dbg.exe"));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.err, "");
  // The addresses fit the sizes: pv at 0x12008 takes 8 bytes, so arr follows at 0x12010.
  EXPECT_EQ(r.text,
            "t.c:\n"
            "typedef int32 int;\n"
            "int g /* 0x12000 */;\n"
            "typedef int32 int;\n"
            "typedef int32 int;\n"
            "struct pt { /* size 8 id 1 */\n"
            "  int x; /* bitpos 0 */\n"
            "  int y; /* bitpos 32 */\n"
            "};\n"
            "static struct pt /* id 1 */ pv /* 0x12008 */;\n"
            "typedef int32 int;\n"
            "typedef int32 int;\n"
            "typedef int32 int;\n"
            "int arr[3][4] /* 0x12010 */;\n"
            "typedef int32 int;\n"
            "int main ()\n"
            "{ /* 0x11000 */\n"
            "} /* 0x11010 */\n");
}

TEST(CoffDebug, LoneEndOfFunctionFails) {
  coff_read r = read_and_print(fixture("lone-ef.exe"));
  EXPECT_FALSE(r.ok);
  // Only the end of the message is matched, so the text before the colon may vary.
  EXPECT_NE(r.err.find(": 2: unexpected .ef\n\n"), std::string::npos) << r.err;
}


// Tag lines locate each function's line through the object's line table;
// without an ".ef" the functions stay open and their blocks never end.
TEST(CoffDebug, TagLinesTakeFunctionLinesFromTheLineTable) {
  vek_test::object obj(vek_test::fixture_path("coff", "lines-bf.exe"));
  ASSERT_TRUE(obj.handle);
  debug_model *model = debug_model_new(obj.handle);
  ASSERT_TRUE(coff_debug_read_symbols(obj.handle, obj.symbols.data(), (int64_t)obj.symbols.size() - 1, model));
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  // The last argument, true here and false in read_and_print, selects tag lines.
  EXPECT_TRUE(pr_print_debug_info(out, model, obj.handle, obj.symbols.data(), nullptr, true));
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  size_t body = text.find("void\tlines.c");
  // substr throws when its start is npos, so the search must succeed first.
  ASSERT_NE(body, std::string::npos) << text;
  EXPECT_EQ(text.substr(body),
            "void\tlines.c\t0;\"\tkind:t\ttype:void\n"
            "first\tlines.c\t40;\"\tkind:f\ttype:void first()\n"
            "void\tlines.c\t0;\"\tkind:t\ttype:void\n"
            "second\tlines.c\t10;\"\tkind:f\ttype:void second()\n");
}

}  // namespace

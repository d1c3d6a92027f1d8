// The copier's stabs writer over hand-built models: the type strings it
// gives each kind of type, the symbol entries, the block and line values
// relative to their function, and the frame of header and N_SO entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/debugmodel.h"
#include "tools/strip/debugconv.h"

namespace {

// One 12-byte record with its string offset already resolved, so expected entries do not depend on
// where a string lands in the table. The byte at offset 5 is not kept and so not compared.
struct stab_entry {
  int type;
  int desc;
  uint32_t value;
  std::string string;
  bool operator==(const stab_entry &o) const {
    return type == o.type && desc == o.desc && value == o.value && string == o.string;
  }
};

// The string is streamed separately because it can be longer than buf, which holds just the three
// numbers.
std::ostream &operator<<(std::ostream &os, const stab_entry &e) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{0x%02x, %d, %#x, \"", e.type, e.desc, e.value);
  return os << buf << e.string << "\"}";
}

using vek_test::read_le16;
using vek_test::read_le32;

struct written {
  bool ok = false;
  std::vector<stab_entry> entries;  // the header left out
  uint32_t header_value = 0;
  std::string strings;
};

// Runs the writer and decodes its two buffers. When the writer fails, only ok is meaningful in the
// result.
written write_model(vek_test::model_handle &m) {
  written w;
  uint8_t *entries = nullptr, *strings = nullptr;
  uint64_t entry_size = 0, string_size = 0;
  w.ok = stabw_write_debug_model(m.handle, m.model, &entries, &entry_size, &strings, &string_size);
  if (!w.ok) return w;
  // The length is passed because the table holds NUL bytes, starting with its first.
  w.strings.assign(reinterpret_cast<char *>(strings), string_size);
  EXPECT_EQ(entry_size % 12, 0u);
  // The size check above does not stop the test, so the bound off + 12 keeps a partial last record
  // from being read.
  for (uint64_t off = 0; off + 12 <= entry_size; off += 12) {
    const uint8_t *e = entries + off;
    // Offset 0 means no string; any other offset is read up to the next NUL.
    uint32_t strx = read_le32(e);
    EXPECT_LT(strx, string_size);
    stab_entry s{e[4], read_le16(e + 6), read_le32(e + 8), strx ? std::string(w.strings.c_str() + strx) : ""};
    // The first record is the header, with type 0. Its value goes to header_value, so that
    // entries[0] is the opening N_SO.
    if (off == 0) {
      EXPECT_EQ(s.type, 0);
      w.header_value = s.value;
    } else {
      w.entries.push_back(s);
    }
  }
  std::free(entries);
  std::free(strings);
  return w;
}

// Spelled out here, so the expected entries stay fixed if a constant in the writer changes.
constexpr int N_GSYM = 0x20, N_FUN = 0x24, N_STSYM = 0x26, N_RSYM = 0x40, N_SLINE = 0x44, N_SO = 0x64,
              N_LSYM = 0x80, N_SOL = 0x84, N_PSYM = 0xa0, N_LBRAC = 0xc0, N_RBRAC = 0xe0;

struct writer_case {
  const char *name;
  std::function<void(vek_test::model_handle &)> build;
  // The entries between the unit's N_SOL and the closing N_SO.
  std::vector<stab_entry> expected;
};

void PrintTo(const writer_case &c, std::ostream *os) { *os << c.name; }

class StabsWriter : public ::testing::TestWithParam<writer_case> {};

TEST_P(StabsWriter, WritesTheEntries) {
  const writer_case &c = GetParam();
  vek_test::model_handle m;
  ASSERT_TRUE(m.model);
  // Set before build runs, so that what the case records belongs to t.c and its N_SOL comes
  // second.
  debug_set_filename(m.model, "t.c");
  c.build(m);
  written w = write_model(m);
  ASSERT_TRUE(w.ok);
  // Opening N_SO, N_SOL and closing N_SO are the minimum. With fewer, entries[1] and the range
  // begin() + 2 to end() - 1 below would be invalid.
  ASSERT_GE(w.entries.size(), 3u);
  EXPECT_EQ(w.entries.front().type, N_SO);
  // The opening N_SO carries the output's file name, not the source name t.c.
  EXPECT_EQ(w.entries.front().string, m.handle->file_name);
  EXPECT_EQ(w.entries[1], (stab_entry{N_SOL, 0, 0, "t.c"}));
  EXPECT_EQ(w.entries.back().type, N_SO);
  EXPECT_EQ(w.entries.back().string, "");
  std::vector<stab_entry> middle(w.entries.begin() + 2, w.entries.end() - 1);
  EXPECT_EQ(middle, c.expected);
  // The header's value is the size of the string table in bytes, closing NUL included.
  EXPECT_EQ(w.header_value, w.strings.size());
}

// A signed four-byte int defined as type 1, a range over itself. It fits only where int takes the
// first number; where a struct has taken 1, the expected string spells out 2 instead.
const char *const k_int = "1=r1;-2147483648;2147483647;";

// Type numbers start at 1 in each case, as each has its own model. The first use of a type writes
// "number=definition" in place, later uses just the number, so reordering the calls in a case
// changes its expected strings.
const writer_case writer_cases[] = {
    {"int_typedef_and_reuse",
     [](vek_test::model_handle &m) {
       debug_type_rec *i = m.typedef_of("int", m.int_type());
       debug_record_variable(m.model, "g", i, DEBUG_VARKIND_GLOBAL, 0x1000);
       // A separate int_type() call still yields type 1: integers of equal size and sign share one
       // number.
       debug_record_variable(m.model, "h", m.int_type(), DEBUG_VARKIND_FILE_STATIC, 0x1004);
     },
     {{N_LSYM, 0, 0, std::string("int:t") + k_int}, {N_GSYM, 0, 0x1000, "g:G1"}, {N_STSYM, 0, 0x1004, "h:S1"}}},
    {"unsigned_eight_bytes",
     [](vek_test::model_handle &m) { m.typedef_of("ull", m.int_type(8, true)); },
     {{N_LSYM, 0, 0, "ull:t1=r1;0;-1;"}}},
    {"small_integers",
     [](vek_test::model_handle &m) {
       // The bounds follow size and sign: one unsigned byte gives 0 to 255, two signed bytes give
       // -32768 to 32767.
       m.typedef_of("uc", m.int_type(1, true));
       m.typedef_of("s", m.int_type(2, false));
       m.typedef_of("ll", m.int_type(8, false));
     },
     {{N_LSYM, 0, 0, "uc:t1=r1;0;255;"},
      {N_LSYM, 0, 0, "s:t2=r2;-32768;32767;"},
      {N_LSYM, 0, 0, "ll:t3=r3;-9223372036854775808;9223372036854775807;"}}},
    {"first_double_defines_int",
     [](vek_test::model_handle &m) {
       // A float is written as a range over int with its byte size and 0 as bounds. Int has no
       // number yet, so it is defined inside as 1 and double becomes 2; d2 then reuses 2.
       m.typedef_of("double", debug_make_float_type(m.model, 8));
       m.typedef_of("d2", debug_make_float_type(m.model, 8));
     },
     {{N_LSYM, 0, 0, "double:t2=r1=r1;-2147483648;2147483647;;8;0;"}, {N_LSYM, 0, 0, "d2:t2"}}},
    {"void_bool_complex",
     [](vek_test::model_handle &m) {
       // Void is defined as itself, 1=1. The booleans refer to built-in negative types, -21 for
       // one byte and -16 for four, yet still take numbers 2 and 3.
       m.typedef_of("v", debug_make_void_type(m.model));
       m.typedef_of("v2", debug_make_void_type(m.model));
       m.typedef_of("b", debug_make_bool_type(m.model, 1));
       m.typedef_of("b4", debug_make_bool_type(m.model, 4));
       m.typedef_of("cx", debug_make_complex_type(m.model, 8));
     },
     {{N_LSYM, 0, 0, "v:t1=1"},
      {N_LSYM, 0, 0, "v2:t1"},
      {N_LSYM, 0, 0, "b:t2=-21"},
      {N_LSYM, 0, 0, "b4:t3=-16"},
      {N_LSYM, 0, 0, "cx:t4=r4;8;0;"}}},
    {"tagged_enum",
     [](vek_test::model_handle &m) {
       const char **names = m.array<const char>({"A", "B"});
       // Zeroed storage supplies A's value 0, so only B's is set below.
       auto *values = static_cast<int64_t *>(debug_pool_alloc_zeroed(m.model, 3 * sizeof(int64_t)));
       values[1] = 1;
       debug_type_rec *e = debug_tag_type(m.model, "TAG", debug_make_enum_type(m.model, names, values));
       debug_record_variable(m.model, "e", e, DEBUG_VARKIND_GLOBAL, 4);
     },
     {{N_LSYM, 0, 0, "TAG:T1=eA:0,B:1,;"}, {N_LSYM, 0, 0, "TAG:T1"}, {N_GSYM, 0, 4, "e:G1"}}},
    {"pointer_cache",
     [](vek_test::model_handle &m) {
       // The int inside the pointer is defined first and takes 1, so the pointer becomes 2. The
       // variable q then needs just G2, and the reference adds 3=&1.
       debug_type_rec *p = debug_make_pointer_type(m.model, m.int_type());
       debug_record_variable(m.model, "p", p, DEBUG_VARKIND_GLOBAL, 0);
       debug_record_variable(m.model, "q", p, DEBUG_VARKIND_GLOBAL, 8);
       debug_record_variable(m.model, "r", debug_make_reference_type(m.model, m.int_type()), DEBUG_VARKIND_REGISTER,
                             3);
     },
     {{N_GSYM, 0, 0, std::string("p:G2=*") + k_int}, {N_GSYM, 0, 8, "q:G2"}, {N_RSYM, 0, 3, "r:r3=&1"}}},
    {"anonymous_struct_typedef",
     [](vek_test::model_handle &m) {
       // The struct takes its number before its fields are written, so it is 1 and the int in
       // field a is 2. Field b is made with bit size 0 but written as 32, the width of its type;
       // /0 marks it private.
       debug_type_rec *i = m.int_type();
       debug_field_rec **fields =
           m.array<debug_field_rec>({debug_make_field(m.model, "a", i, 0, 32, DEBUG_VISIBILITY_PUB),
                                     debug_make_field(m.model, "b", i, 32, 0, DEBUG_VISIBILITY_PRIV)});
       m.typedef_of("S8", debug_make_struct_type(m.model, true, 8, fields));
     },
     {{N_LSYM, 0, 0, "S8:t1=s8a:2=r2;-2147483648;2147483647;,0,32;b:/02,32,32;;"}}},
    {"undefined_struct_through_pointer",
     [](vek_test::model_handle &m) {
       debug_type_rec *foo = debug_make_undefined_type(m.model, "foo", DEBUG_KIND_STRUCT);
       // The pointer names its target by tag, as *xsfoo:, and gets no number of its own.
       debug_record_variable(m.model, "p", debug_make_pointer_type(m.model, foo), DEBUG_VARKIND_GLOBAL, 0);
     },
     // The tag's own entry defines it as a struct without members.
     {{N_LSYM, 0, 0, "foo:Ts0;"}, {N_GSYM, 0, 0, "p:G*xsfoo:"}}},
    {"class_with_base_and_method",
     [](vek_test::model_handle &m) {
       debug_type_rec *base = debug_make_undefined_type(m.model, "B", DEBUG_KIND_STRUCT);
       debug_type_rec *method_type =
           debug_make_method_type(m.model, m.int_type(), nullptr, m.array<debug_type_rec>({}), false);
       // Members that a reader dropped carry the "ignore" visibility and are
       // written as public.
       debug_variant_rec *variant = debug_make_method_variant(m.model, "_ZN1K3getEv", method_type,
                                                              DEBUG_VISIBILITY_IGNORE, true, false, 0, nullptr);
       debug_type_rec *k = debug_make_class_type(
           m.model, true, 8,
           m.array<debug_field_rec>({debug_make_field(m.model, "a", m.int_type(), 0, 32, DEBUG_VISIBILITY_IGNORE)}),
           m.array<debug_baseclass_rec>({debug_make_baseclass(m.model, base, 0, false, DEBUG_VISIBILITY_PUB)}),
           m.array<debug_method_rec>({debug_make_method(m.model, "get", m.array<debug_variant_rec>({variant}))}),
           nullptr, false);
       // In the expected string, !1,020,xsB:; means one base: 0 for not virtual, 2 for public, bit
       // offset 0, then the type. The method ends in 2B. for public, const and not virtual.
       debug_tag_type(m.model, "K", k);
     },
     {{N_LSYM, 0, 0, "B:Ts0;"},
      {N_LSYM, 0, 0,
       "K:T1=s8!1,020,xsB:;a:2=r2;-2147483648;2147483647;,0,32;get::#3=3,2,4=4;:_ZN1K3getEv;2B.;;"}}},
    {"constants",
     [](vek_test::model_handle &m) {
       // The value goes in as unsigned 64-bit but is written signed, so all ones gives -1.
       debug_record_int_const(m.model, "m", (uint64_t)-1);
       debug_record_float_const(m.model, "f", 1.5);
       debug_record_typed_const(m.model, "c", m.int_type(), 7);
     },
     {{N_LSYM, 0, 0, "m:c=i-1"}, {N_LSYM, 0, 0, "f:c=f1.5"}, {N_LSYM, 0, 0, std::string("c:c=e") + k_int + ",7"}}},
    {"array_and_function_types",
     [](vek_test::model_handle &m) {
       debug_type_rec *i = m.typedef_of("int", m.int_type());
       debug_record_variable(m.model, "x", debug_make_array_type(m.model, i, i, 0, 9, false), DEBUG_VARKIND_GLOBAL,
                             0);
       // The function type's string holds only its return type, f1. The argument's type therefore
       // comes out in a nameless entry that defines 2 and 3, ahead of function type 4 and the
       // pointer to it, 5.
       debug_type_rec **args = m.array<debug_type_rec>({debug_make_pointer_type(m.model, m.int_type(1))});
       debug_type_rec *fn = debug_make_function_type(m.model, i, args, false);
       debug_record_variable(m.model, "fp", debug_make_pointer_type(m.model, fn), DEBUG_VARKIND_GLOBAL, 0);
     },
     {{N_LSYM, 0, 0, std::string("int:t") + k_int},
      {N_GSYM, 0, 0, "x:Gar1;0;9;1"},
      {N_LSYM, 0, 0, ":t3=*2=r2;-128;127;"},
      {N_GSYM, 0, 0, "fp:G5=*4=f1"}}},
    {"function_with_inner_block",
     [](vek_test::model_handle &m) {
       debug_type_rec *i = m.int_type();
       // The function's own value is its full address. Later line and block values are offsets
       // from it: 0x104 gives 4, 0x110 gives 0x10 and 0x120 gives 0x20.
       debug_record_function(m.model, "f", i, true, 0x100);
       debug_record_parameter(m.model, "a", i, DEBUG_PARMKIND_STACK, 16);
       debug_record_parameter(m.model, "b", i, DEBUG_PARMKIND_REF_REG, 5);
       debug_record_variable(m.model, "x", i, DEBUG_VARKIND_AUTO, 8);
       debug_record_line(m.model, 5, 0x104);
       debug_start_block(m.model, 0x110);
       // Recorded after the block starts, yet its entry must precede that block's N_LBRAC.
       debug_record_variable(m.model, "y", i, DEBUG_VARKIND_AUTO, 12);
       debug_end_block(m.model, 0x120);
       // The end address adds no entry, and the function's outermost scope gets no bracket pair.
       debug_end_function(m.model, 0x130);
     },
     {{N_FUN, 0, 0x100, std::string("f:F") + k_int},
      {N_PSYM, 0, 16, "a:p1"},
      {N_RSYM, 0, 5, "b:a1"},
      {N_LSYM, 0, 8, "x:1"},
      {N_SLINE, 5, 4, ""},
      {N_LSYM, 0, 12, "y:1"},
      {N_LBRAC, 0, 0x10, ""},
      {N_RBRAC, 0, 0x20, ""}}},
    {"lines_of_a_second_file",
     [](vek_test::model_handle &m) {
       debug_record_function(m.model, "g", debug_make_void_type(m.model), false, 0x200);
       debug_record_line(m.model, 1, 0x200);
       // Switching files writes nothing at once. The N_SOL appears with the next line and carries
       // its full address, 0x208, while the N_SLINE after it holds the offset 8. A second N_SOL
       // for t.h closes the list with value 0.
       debug_start_source(m.model, "t.h");
       debug_record_line(m.model, 9, 0x208);
       debug_end_function(m.model, 0x210);
     },
     {{N_FUN, 0, 0x200, "g:f1=1"},
      {N_SLINE, 1, 0, ""},
      {N_SOL, 0, 0x208, "t.h"},
      {N_SLINE, 9, 8, ""},
      {N_SOL, 0, 0, "t.h"}}},
};

// A new table row is enough to add a test; its name must be unique, as it becomes the test's
// suffix.
INSTANTIATE_TEST_SUITE_P(Cases, StabsWriter, ::testing::ValuesIn(writer_cases),
                         [](const ::testing::TestParamInfo<writer_case> &info) { return std::string(info.param.name); });

TEST(StabsWriterFrame, EmptyModelHoldsTheOutputName) {
  vek_test::model_handle m;
  written w = write_model(m);
  ASSERT_TRUE(w.ok);
  std::string name = m.handle->file_name;
  // The leading NUL is what makes offset 0 mean "no string". With the closing NUL, that explains
  // the name's length plus 2 below.
  EXPECT_EQ(w.strings, std::string(1, '\0') + name + std::string(1, '\0'));
  EXPECT_EQ(w.header_value, name.size() + 2);
  // With no source file set there is no N_SOL, just the N_SO pair.
  ASSERT_EQ(w.entries.size(), 2u);
  EXPECT_EQ(w.entries[0], (stab_entry{N_SO, 0, 0, name}));
  EXPECT_EQ(w.entries[1], (stab_entry{N_SO, 0, 0, ""}));
}

TEST(StabsWriterFrame, EqualStringsShareOneCopy) {
  vek_test::model_handle m;
  debug_set_filename(m.model, "t.c");
  debug_record_variable(m.model, "v", m.int_type(), DEBUG_VARKIND_GLOBAL, 0);
  debug_set_filename(m.model, "t.c");
  written w = write_model(m);
  ASSERT_TRUE(w.ok);
  size_t first = w.strings.find("t.c");
  ASSERT_NE(first, std::string::npos);
  // The search covers the whole table, so the output's own file name must not contain "t.c"
  // either.
  EXPECT_EQ(w.strings.find("t.c", first + 1), std::string::npos);
}

TEST(StabsWriterFrame, BadIntegerSizeFails) {
  vek_test::model_handle m;
  debug_set_filename(m.model, "t.c");
  // The typedef brings the 16-byte integer into what gets written. Capture starts after this line,
  // so the message checked below comes from the write and not from building the type.
  m.typedef_of("i16", m.int_type(16));
  testing::internal::CaptureStderr();
  written w = write_model(m);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(w.ok);
  EXPECT_NE(err.find("stab_int_type: bad size 16"), std::string::npos) << err;
}

}  // namespace

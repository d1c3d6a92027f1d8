// Writing COFF objects through the library and reading them back: the
// section-table name of long section names, the symbol table (inline and
// string-table names, order, classes), a relocation count past 65534, the
// alignment a relocatable write cannot represent, and the short
// import-library members that are read as objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "vek/coff/coff.h"
#include "vek/format.h"
#include "vek/reloc.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

using vek_test::g_messages;
using vek_test::handle_ptr;

using vek_test::le16_at;
using vek_test::le32_at;

// ---------------------------------------------------------------------------
// Long section names

struct name_case {
  const char *name;
  uint64_t offset;
  // The text of the eight-byte name field, without its padding.
  const char *field;
};
void PrintTo(const name_case &c, std::ostream *os) { *os << c.name; }

class LongSectionName : public testing::TestWithParam<name_case> {};

TEST_P(LongSectionName, FieldForOffset) {
  // The field has no final NUL when all eight bytes are used, so the read below is bounded by
  // strnlen.
  char field[8];
  coff_long_name_field(GetParam().offset, field);
  EXPECT_EQ(std::string(field, strnlen(field, 8)), GetParam().field);
}

// Offset 4 is the lowest a string can have, after the table's four-byte size. One slash leaves
// room for seven decimal digits, up to 9999999; past that, two slashes and six base64 digits
// follow, highest first. 10000000 is 38*64^3 + 9*64^2 + 26*64, so the digits 0, 0, 38, 9, 26, 0
// give AAmJaA. 0xffffffff gives a 3 and five times 63: D/////.
INSTANTIATE_TEST_SUITE_P(Offsets, LongSectionName,
                         testing::Values(name_case{"first", 4, "/4"}, name_case{"second", 16, "/16"},
                                         name_case{"last_decimal", 9999999, "/9999999"},
                                         name_case{"first_base64", 10000000, "//AAmJaA"},
                                         name_case{"largest", 0xffffffffull, "//D/////"}),
                         [](const testing::TestParamInfo<name_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Objects written through the library

// An object being written: sections, symbols and relocations made by the
// test, written when closed.
struct object_writer {
  std::string path;
  // Null when opening failed and again after close(), which tells the destructor whether a handle
  // is left to drop.
  vek *h = nullptr;
  // Relocations point at these elements and the library is given the vector's storage, so add the
  // symbols first: a later push_back may move them.
  std::vector<vek_symbol_record *> symbols;

  // A failed open leaves h null and skips the steps that need it, so a test has only w.h to check
  // before it goes on.
  explicit object_writer(const std::string &p) : path(p) {
    std::remove(path.c_str());
    h = vek_open_write(path.c_str(), "pei-x86-64");
    if (h) vek_declare_format(h, VEK_FORMAT_OBJECT);
    if (h) h->target->select_machine(h, VEK_ARCH_I386, VEK_MACH_X86_64);
  }
  // Finds an open handle when an assertion ends a test early; the unfinished object is then
  // dropped, not written.
  ~object_writer() {
    if (h) vek_close_without_write(h);
  }
  // The size is set here, before a test puts any contents into the section. A null result is
  // passed on for the test to assert.
  vek_section_record *section(const char *name, uint64_t size, uint32_t extra = 0) {
    vek_section_record *s = vek_section_make_flagged(
        h, name, VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS | VEK_SECF_READONLY | extra);
    if (s) vek_section_put_size(s, size);
    return s;
  }
  vek_symbol_record *symbol(const char *name, vek_section_record *s, uint32_t flags, uint64_t value = 0) {
    vek_symbol_record *sym = h->target->new_symbol(h);
    // Only the pointer is stored here, so the text must live until the object is closed; string
    // literals do.
    sym->name = name;
    sym->section = s;
    sym->flags = flags;
    sym->value = value;
    symbols.push_back(sym);
    return sym;
  }
  bool install_symbols() {
    // The array passed ends in a null pointer that the count leaves out. Taking it off again does
    // not move the storage, so the address given to the library stays good until another symbol is
    // added.
    symbols.push_back(nullptr);
    bool ok = vek_install_output_symbols(h, symbols.data(), static_cast<uint32_t>(symbols.size() - 1));
    symbols.pop_back();
    return ok;
  }
  bool close() {
    bool ok = vek_close_handle(h);
    // Cleared whether or not the write worked, so the destructor does not close the same handle
    // again.
    h = nullptr;
    return ok;
  }
};

// Offsets of the COFF file header and the section table of a written
// object.
constexpr size_t k_file_header = 132;
// The 20-byte file header is followed at once by the section table, as these objects have no
// optional header: 132 + 20 = 152.
constexpr size_t k_section_table = 152;

TEST(CoffObjectWrite, SymbolsAndNamesReadBack) {
  vek_test::scratch_dir dir;
  object_writer w((dir / "syms.obj"));
  ASSERT_TRUE(w.h);
  // Has to be on before the object is written: .debug_info has 11 characters, too many for the
  // eight-byte field, and the test wants a string-table reference in its place.
  coff_data(w.h)->long_section_names = true;
  vek_section_record *text = w.section(".text", 4, VEK_SECF_CODE);
  vek_section_record *info = w.section(".debug_info", 4, VEK_SECF_DEBUGGING);
  ASSERT_TRUE(text && info);
  // Installed in another order than the written one, to make the sorting visible: the undefined
  // symbol is second here and last in the file, while the nameless local, added last, comes third.
  w.symbol("exactly8", text, VEK_SYM_LOCAL);
  w.symbol("undefined_one", &vek_undefined_section, 0);
  w.symbol("a_function_name", text, VEK_SYM_GLOBAL | VEK_SYM_FUNCTION, 2);
  w.symbol("weakling", text, VEK_SYM_GLOBAL | VEK_SYM_WEAK, 1);
  w.symbol(nullptr, text, VEK_SYM_LOCAL, 3);
  ASSERT_TRUE(w.install_symbols());
  const unsigned char code[4] = {0x90, 0x90, 0x90, 0xc3};
  ASSERT_TRUE(vek_section_put_bytes(w.h, text, code, 0, 4));
  ASSERT_TRUE(vek_section_put_bytes(w.h, info, code, 0, 4));
  ASSERT_TRUE(w.close());

  const std::vector<unsigned char> b = vek_test::read_bytes(w.path);
  // Room for two section headers of 40 bytes. The one at +40 belongs to .debug_info, made second.
  ASSERT_GT(b.size(), k_section_table + 80);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[k_section_table + 40]), 2), "/4");
  // The section's name is the first string-table entry.
  const uint32_t symtab = le32_at(b, k_file_header + 8), count = le32_at(b, k_file_header + 12);
  ASSERT_EQ(count, 5u);
  // A symbol entry takes 18 bytes and the string table follows the last one, here 90 bytes after
  // the start of the symbols. Its first four bytes are its own size, so the strings begin at +4.
  const size_t strtab = symtab + 18 * count;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[strtab + 4])), ".debug_info");

  handle_ptr r = vek_test::open_object(w.path);
  ASSERT_TRUE(r);
  ASSERT_TRUE(coff_read_symbols_once(r.get()));
  struct row {
    std::string name;
    int section;
    int storage_class;
  };
  std::vector<row> rows;
  for (uint32_t i = 0; i < r->symbol_count; ++i) {
    const coff_library_symbol &s = coff_data(r.get())->symbol_cache[i];
    rows.push_back({s.base.name, s.native->entry.sym.section_number, s.native->entry.sym.storage_class});
  }
  ASSERT_EQ(rows.size(), 5u);
  // Locals and functions first, then other globals, the undefined last.
  EXPECT_EQ(rows[0].name, "exactly8");
  EXPECT_EQ(rows[0].storage_class, COFF_CLASS_STATIC);
  EXPECT_EQ(rows[1].name, "a_function_name");
  EXPECT_EQ(rows[1].storage_class, COFF_CLASS_EXTERNAL);
  EXPECT_EQ(rows[1].section, 1);
  // The symbol made with a null name is written under this text.
  EXPECT_EQ(rows[2].name, "strange");
  EXPECT_EQ(rows[3].name, "weakling");
  EXPECT_EQ(rows[3].storage_class, COFF_CLASS_WEAK_EXTERNAL);
  EXPECT_EQ(rows[4].name, "undefined_one");
  EXPECT_EQ(rows[4].section, 0);
  // An eight-character name stays inline.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[symtab]), 8), "exactly8");
}

TEST(CoffObjectWrite, NoSymbolsNoStringTable) {
  vek_test::scratch_dir dir;
  object_writer w((dir / "empty.obj"));
  ASSERT_TRUE(w.h);
  vek_section_record *text = w.section(".text", 2, VEK_SECF_CODE);
  // With no symbols added, the installed array holds just its closing null and the count is 0.
  ASSERT_TRUE(text && w.install_symbols());
  const unsigned char code[2] = {0x90, 0xc3};
  ASSERT_TRUE(vek_section_put_bytes(w.h, text, code, 0, 2));
  ASSERT_TRUE(w.close());
  const std::vector<unsigned char> b = vek_test::read_bytes(w.path);
  EXPECT_EQ(le32_at(b, k_file_header + 8), 0u);
  EXPECT_EQ(le32_at(b, k_file_header + 12), 0u);
  // One section. The flags word checked next is the sum of relocations 0x1, line numbers 0x4,
  // local symbols 0x8 and debugging 0x200.
  EXPECT_EQ(le16_at(b, k_file_header + 2), 1u);
  // Local symbols stripped, no line numbers, no debugging, relocations stripped.
  EXPECT_EQ(le16_at(b, k_file_header + 18), 0x20d);
}

TEST(CoffObjectWrite, RelocationCountPast65534) {
  vek_test::scratch_dir dir;
  object_writer w((dir / "relocs.obj"));
  ASSERT_TRUE(w.h);
  // More than the 16-bit count of a section header can hold, which forces the overflow form.
  constexpr uint32_t k_count = 70000;
  vek_section_record *text = w.section(".text", 4 * k_count, VEK_SECF_CODE | VEK_SECF_RELOC);
  ASSERT_TRUE(text);
  w.symbol("target", &vek_undefined_section, 0);
  ASSERT_TRUE(w.install_symbols());
  // Both vectors must live until close(), which does the writing. The pointer array has one
  // element more, for its closing null.
  std::vector<vek_reloc> relocs(k_count);
  std::vector<vek_reloc *> pointers(k_count + 1, nullptr);
  const vek_reloc_howto *howto = pe_x64_howto_for_code(w.h, VEK_RELOC_32);
  for (uint32_t i = 0; i < k_count; ++i) {
    // Each relocation covers its own four bytes, at 0, 4 and so on up to 279996. It names its
    // symbol through the slot in w.symbols, so that vector must not grow from here on.
    relocs[i] = vek_reloc{&w.symbols[0], uint64_t{i} * 4, 0, howto};
    pointers[i] = &relocs[i];
  }
  w.h->target->attach_relocs(w.h, text, pointers.data(), k_count);
  std::vector<unsigned char> zeros(4 * k_count);
  ASSERT_TRUE(vek_section_put_bytes(w.h, text, zeros.data(), 0, zeros.size()));
  ASSERT_TRUE(w.close());

  const std::vector<unsigned char> b = vek_test::read_bytes(w.path);
  const size_t header = k_section_table;
  // 0xffff together with the overflow flag says that the true count stands in the address field of
  // the first entry. That entry counts itself, hence 70000 + 1.
  EXPECT_EQ(le16_at(b, header + 32), 0xffff);
  EXPECT_NE(le32_at(b, header + 36) & COFF_SCN_LNK_NRELOC_OVFL, 0u);
  const uint32_t relocs_at = le32_at(b, header + 24);
  EXPECT_EQ(le32_at(b, relocs_at), k_count + 1);
  // The real entries follow the count: 70,001 entries up to the symbols.
  EXPECT_EQ(le32_at(b, k_file_header + 8) - relocs_at, (k_count + 1) * 10u);
  // An entry is 10 bytes long and starts with its address. The last one lies 10 + 10 * 69999 =
  // 700000 bytes in and holds 69999 * 4 = 279996.
  EXPECT_EQ(le32_at(b, relocs_at + 10 + 10 * (k_count - 1)), (k_count - 1) * 4);
}

TEST(CoffObjectWrite, UnrepresentableAlignmentRefused) {
  vek_test::scratch_dir dir;
  object_writer w((dir / "align.obj"));
  ASSERT_TRUE(w.h);
  vek_section_record *text = w.section(".text", 4, VEK_SECF_CODE);
  ASSERT_TRUE(text && w.install_symbols());
  // The header's alignment field ends at 2**13, or 8192 bytes. Setting the value succeeds; the
  // refusal comes at close(), so the message guard has to be in place before that.
  text->align_log2 = 14;
  vek_test::message_guard guard;
  EXPECT_FALSE(w.close());
  EXPECT_EQ(vek_last_error(), VEK_ERR_NONREPRESENTABLE);
  EXPECT_NE(g_messages.find(": section .text: alignment 2**14 not representable"), std::string::npos) << g_messages;
}

// ---------------------------------------------------------------------------
// Import-library members

std::string ilf_tool() { return std::string(VEK_TEST_SOURCE_DIR) + "/fixtures/coff/ilf_member.py"; }

// args goes onto the command line as it is, and empty args leave the script to its defaults. A
// failed run gives an empty path, which the tests assert against.
std::string make_member(const vek_test::scratch_dir &dir, const std::string &name, const std::string &args) {
  std::string path = (dir / name);
  int status = 0;
  vek_test::run("/usr/bin/python3 " + ilf_tool() + " " + path + " " + args, &status);
  return status == 0 ? path : "";
}

std::string section_bytes(vek *h, const char *name) {
  vek_section_record *s = vek_lookup_section(h, name);
  if (!s) return "<none>";
  std::string bytes(s->size, '\0');
  if (!vek_section_get_bytes(h, s, bytes.data(), 0, s->size)) return "<unreadable>";
  return bytes;
}

// A symbol table that cannot be read gives an empty list, which matches none of the expected ones.
// The callers compare the order as well.
std::vector<std::string> symbol_names(vek *h) {
  std::vector<std::string> names;
  if (!coff_read_symbols_once(h)) return names;
  for (uint32_t i = 0; i < h->symbol_count; ++i) names.push_back(coff_data(h)->symbol_cache[i].base.name);
  return names;
}

// Relocations of a section as "offset type symbol".
std::vector<std::string> relocations(vek *h, const char *name) {
  std::vector<std::string> rows;
  vek_section_record *s = vek_lookup_section(h, name);
  if (!s) return rows;
  // One slot more than the count, for a closing null. A negative result skips the loop and gives
  // no rows, just as a missing section does.
  std::vector<vek_reloc *> relocs(s->reloc_total + 1);
  int64_t n = h->target->fill_reloc_table(h, s, relocs.data(), nullptr);
  for (int64_t i = 0; i < n; ++i)
    rows.push_back(std::to_string(relocs[i]->address) + " " + relocs[i]->howto->name + " " +
                   (*relocs[i]->symbol_slot)->name);
  return rows;
}

TEST(ImportMember, CodeImportByName) {
  vek_test::scratch_dir dir;
  std::string path = make_member(dir, "sleep.o", "");
  ASSERT_NE(path, "");
  vek_test::message_guard guard;
  handle_ptr h = vek_test::open_object(path);
  ASSERT_TRUE(h);
  EXPECT_EQ(g_messages, "");
  EXPECT_STREQ(h->target->target_name, "pei-x86-64");
  // Two bytes of hint, 0x0167 little-endian, then the name and its NUL: 2 + 5 + 1 = 8. The length
  // is given because the text holds a NUL, where a plain C string would end.
  EXPECT_EQ(section_bytes(h.get(), ".idata$6"), std::string("\x67\x01Sleep\0", 8));
  // An indirect jump (ff 25) whose four-byte displacement is still 0, then two one-byte no-ops.
  // The relocation expected below at offset 2 is what aims the jump at __imp_Sleep.
  EXPECT_EQ(section_bytes(h.get(), ".text"), std::string("\xff\x25\0\0\0\0\x90\x90", 8));
  EXPECT_EQ(section_bytes(h.get(), ".idata$4"), std::string(8, '\0'));
  EXPECT_EQ(symbol_names(h.get()), (std::vector<std::string>{".idata$4", ".idata$5", ".idata$6", "__imp_Sleep",
                                                             ".text", "Sleep", "__IMPORT_DESCRIPTOR_kern"}));
  // Both slots are left to relocation: it puts the image-relative address of the hint and name in
  // .idata$6 there.
  EXPECT_EQ(relocations(h.get(), ".idata$4"), (std::vector<std::string>{"0 IMAGE_REL_AMD64_ADDR32NB .idata$6"}));
  EXPECT_EQ(relocations(h.get(), ".idata$5"), (std::vector<std::string>{"0 IMAGE_REL_AMD64_ADDR32NB .idata$6"}));
  EXPECT_EQ(relocations(h.get(), ".text"), (std::vector<std::string>{"2 IMAGE_REL_AMD64_REL32 __imp_Sleep"}));
  // Section numbers count from 1.
  EXPECT_EQ(vek_lookup_section(h.get(), ".idata$4")->target_index, 1);
}

struct member_case {
  const char *name;
  const char *args;
  const char *section;  // a section and its bytes, or the refusal message
  // Built with explicit lengths, because the bytes hold NULs. Where the name starts with a hex
  // digit the literal is split in two: written as one, \x01c would be read as a single escape and
  // swallow the c of count.
  std::string bytes;
  std::vector<std::string> symbols;
};
void PrintTo(const member_case &c, std::ostream *os) { *os << c.name; }

class ImportMemberKinds : public testing::TestWithParam<member_case> {};

TEST_P(ImportMemberKinds, SectionsAndSymbols) {
  const member_case &c = GetParam();
  vek_test::scratch_dir dir;
  std::string path = make_member(dir, "m.o", c.args);
  ASSERT_NE(path, "");
  handle_ptr h = vek_test::open_object(path);
  ASSERT_TRUE(h);
  // The size is checked along with the bytes: hint, name and NUL are padded to an even size, so k
  // takes 2 + 1 + 1 = 4 bytes and _g takes 2 + 2 + 1 = 5, padded to 6.
  EXPECT_EQ(section_bytes(h.get(), c.section), c.bytes);
  EXPECT_EQ(symbol_names(h.get()), c.symbols);
}

// Little-endian 0x8000000000000005: the top bit marks an import by ordinal, and the low 16 bits
// are the ordinal, taken from the hint.
const std::string k_ordinal_slot("\x05\0\0\0\0\0\0\x80", 8);

INSTANTIATE_TEST_SUITE_P(
    Kinds, ImportMemberKinds,
    testing::Values(
        member_case{"by_ordinal", "hint=5 name_type=0", ".idata$5", k_ordinal_slot,
                    {".idata$4", ".idata$5", "__imp_Sleep", ".text", "Sleep", "__IMPORT_DESCRIPTOR_kern"}},
        member_case{"by_ordinal_lookup_slot", "hint=5 name_type=0", ".idata$6", "<none>",
                    {".idata$4", ".idata$5", "__imp_Sleep", ".text", "Sleep", "__IMPORT_DESCRIPTOR_kern"}},
        member_case{"data", "import_type=1 symbol=count", ".idata$6", std::string("\x67\x01" "count\0", 8),
                    {".idata$4", ".idata$5", ".idata$6", "__imp_count", "__IMPORT_DESCRIPTOR_kern"}},
        member_case{"const", "import_type=2 symbol=k dll=a.b.dll", ".idata$6", std::string("\x67\x01k\0", 4),
                    {".idata$4", ".idata$5", ".idata$6", "__imp_k", "k", "__IMPORT_DESCRIPTOR_a.b"}},
        member_case{"undecorated", "name_type=3 symbol=?f@@YAXXZ", ".idata$6", std::string("\x67\x01" "f", 3) + std::string(9, '\0'),
                    {".idata$4", ".idata$5", ".idata$6", "__imp_?f@@YAXXZ", ".text", "?f@@YAXXZ",
                     "__IMPORT_DESCRIPTOR_kern"}},
        member_case{"no_prefix_keeps_underscore", "name_type=2 symbol=_g", ".idata$6",
                    std::string("\x67\x01_g\0", 6),
                    {".idata$4", ".idata$5", ".idata$6", "__imp__g", ".text", "_g", "__IMPORT_DESCRIPTOR_kern"}},
        member_case{"export_as", "name_type=4 export=Nap", ".idata$6", std::string("\x67\x01Nap\0", 6),
                    {".idata$4", ".idata$5", ".idata$6", "__imp_Sleep", ".text", "Sleep",
                     "__IMPORT_DESCRIPTOR_kern"}}),
    [](const testing::TestParamInfo<member_case> &i) { return std::string(i.param.name); });

struct refusal_case {
  const char *name;
  const char *args;
  const char *message;  // after "<file>: "
  vek_error_code error;
};
void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

class ImportMemberRefused : public testing::TestWithParam<refusal_case> {};

TEST_P(ImportMemberRefused, MessageAndError) {
  const refusal_case &c = GetParam();
  vek_test::scratch_dir dir;
  std::string path = make_member(dir, "bad.o", c.args);
  ASSERT_NE(path, "");
  vek_test::message_guard guard;
  // The probe itself: format detection turns a refusal into "not
  // recognised" once every other target has failed too.
  vek *h = vek_open_read(path.c_str(), "pei-x86-64");
  ASSERT_TRUE(h);
  // The probe is called directly here, so the test itself puts the file at its start.
  ASSERT_EQ(vek_io_seek(h, 0, SEEK_SET), 0);
  EXPECT_EQ(h->target->probe[VEK_FORMAT_OBJECT](h), nullptr);
  // Checked before the handle is closed, while the code is still the one the probe left.
  EXPECT_EQ(vek_last_error(), c.error);
  // An empty message in the row asks for silence; it does not mean that any message will do.
  EXPECT_EQ(g_messages, c.message[0] ? path + ": " + c.message + "\n" : std::string());
  vek_close_without_write(h);
}

// A machine that is known but belongs to another target gives the wrong-format code, while an
// unknown one makes the member malformed. The last two rows are refused without a message, so the
// error code is all they have to show; size_past_file claims 1 MiB of data that the file does not
// hold.
INSTANTIATE_TEST_SUITE_P(
    Members, ImportMemberRefused,
    testing::Values(
        refusal_case{"i386", "machine=0x14c",
                     "recognised but unhandled machine type (0x14c) in Import Library Format archive",
                     VEK_ERR_WRONG_FORMAT},
        refusal_case{"unknown_machine", "machine=0x1234",
                     "unrecognised machine type (0x1234) in Import Library Format archive",
                     VEK_ERR_MALFORMED_ARCHIVE},
        refusal_case{"no_final_nul", "cut=3", "string not null terminated in ILF object file",
                     VEK_ERR_MALFORMED_ARCHIVE},
        refusal_case{"size_zero", "size=0", "size field is zero in Import Library Format header",
                     VEK_ERR_MALFORMED_ARCHIVE},
        refusal_case{"invalid_import_type", "import_type=3", "unrecognized import type; 3", VEK_ERR_MALFORMED_ARCHIVE},
        refusal_case{"invalid_name_type", "name_type=5", "unrecognized import name type; 5",
                     VEK_ERR_MALFORMED_ARCHIVE},
        refusal_case{"export_as_without_name", "name_type=4",
                     "missing import name for IMPORT_NAME_EXPORTAS for Sleep", VEK_ERR_MALFORMED_ARCHIVE},
        refusal_case{"ordinal_zero", "name_type=0 hint=0", "", VEK_ERR_MALFORMED_ARCHIVE},
        refusal_case{"size_past_file", "size=0x100000", "", VEK_ERR_TRUNCATED}),
    [](const testing::TestParamInfo<refusal_case> &i) { return std::string(i.param.name); });

}  // namespace

// Symbol versions, dynamic symbols without section headers, the generic
// ELF targets, GNU property notes, object attributes, the stabs line search
// and malformed symbol, relocation and version tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/support/readobj.h"
#include "vek/elf/elf-syms.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

// Runs the library's ELF reader on small fixture objects and compares the results with exact
// values. A path from here goes to open_object, and the handle it gives is then queried through
// the function table in h->target or through the ELF private data that elf_data returns.
// Diagnostics collect in the shared g_messages while a hook_guard is alive, so the guard is
// declared before the call whose messages matter. Damaged inputs are ready-made fixtures or are
// patched as bytes, saved by write_temp and opened like the rest. Symbol tables must be read
// before relocations, because relocations point into the symbol list.
std::string fixture(const std::string &name) { return vek_test::fixture_path("elfsym", name); }
std::string elf_fixture(const std::string &name) { return vek_test::fixture_path("elf", name); }

using vek_test::g_messages;
using vek_test::handle_ptr;
using vek_test::open_object;
using hook_guard = vek_test::message_guard;

using vek_test::read_bytes;

// BYTES as the file NAME of a scratch folder that lasts the whole run.
std::string write_temp(const std::string &name, const std::vector<unsigned char> &bytes) {
  // Made by the first call and removed at exit, so returned paths stay valid for the rest of the
  // run. The folder is shared by the tests: two files with the same NAME would have the same path,
  // so each test picks its own.
  static const vek_test::scratch_dir dir;
  std::string path = dir / name;
  // A failed write gives an empty path.
  return vek_test::write_file(path, bytes) ? path : std::string();
}

// A symbol table as the target filled it. A negative count means that the table could not be read;
// 0 is a readable table without symbols.
struct symbols_of {
  std::vector<vek_symbol_record *> list;
  int64_t count = -1;
};

// Follows the two-step protocol of the target: ask for the storage in bytes, then fill a table of
// that size. The bound counts 8-byte pointers and includes one slot more than there are symbols,
// so 4 symbols give 40 bytes; with the spare slot added here the list has 6 entries. It is
// therefore never empty after a good bound, and list[0] may be looked at even when count is 0.
symbols_of read_symbols(vek *h, bool dynamic) {
  symbols_of s;
  int64_t bytes = dynamic ? h->target->dyn_symbol_storage_bound(h) : h->target->symbol_storage_bound(h);
  // Must come before the cast to size_t, which would turn a bound of -1 into a huge size.
  if (bytes < 0) return s;
  s.list.resize((size_t)bytes / 8 + 1);
  s.count = dynamic ? h->target->fill_dyn_symbol_table(h, s.list.data()) : h->target->fill_symbol_table(h, s.list.data());
  return s;
}

// Returns the match number NTH, counted from 0, or null. An unread table with count -1 skips the
// loop and gives null too.
vek_symbol_record *find(const symbols_of &s, const char *name, int nth = 0) {
  // The countdown sits behind &&, so a symbol with another name does not use it up. For nth = 1
  // the first match compares 1 with 0 and leaves 0, and the second match is returned.
  for (int64_t i = 0; i < s.count; ++i)
    if (std::strcmp(s.list[(size_t)i]->name, name) == 0 && nth-- == 0) return s.list[(size_t)i];
  return nullptr;
}

// Resets HIDDEN first, because callers reuse one variable over several queries. A null answer
// becomes "(none)", which keeps it apart from the empty string, a valid answer for an unversioned
// symbol. With BASE set, such a symbol may be called "Base" instead.
std::string version_of(vek *h, vek_symbol_record *s, bool base, bool *hidden) {
  *hidden = false;
  const char *v = h->target->symbol_version_text(h, s, base, hidden);
  return v ? v : "(none)";
}

// ---------------------------------------------------------------------------
// Versions of a shared object linked with a version script

TEST(Versions, DefinitionsAndReferences) {
  hook_guard hooks;
  handle_ptr lib = open_object(fixture("libver.so"));
  ASSERT_TRUE(lib);
  symbols_of dyn = read_symbols(lib.get(), true);
  ASSERT_EQ(dyn.count, 4);
  bool hidden = false;
  // The library defines foo twice, once per version. Table order matters here: the first is the
  // default version and the second, found with nth = 1, is the old hidden one.
  vek_symbol_record *foo = find(dyn, "foo");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(version_of(lib.get(), foo, true, &hidden), "FIX_1.0");
  EXPECT_FALSE(hidden);
  vek_symbol_record *old_foo = find(dyn, "foo", 1);
  ASSERT_NE(old_foo, nullptr);
  EXPECT_EQ(version_of(lib.get(), old_foo, true, &hidden), "FIX_0.9");
  EXPECT_TRUE(hidden);
  EXPECT_EQ(version_of(lib.get(), find(dyn, "bar"), true, &hidden), "FIX_1.0");

  handle_ptr user = open_object(fixture("user.so"));
  ASSERT_TRUE(user);
  symbols_of udyn = read_symbols(user.get(), true);
  ASSERT_EQ(udyn.count, 3);
  EXPECT_EQ(version_of(user.get(), find(udyn, "foo"), true, &hidden), "FIX_1.0");
  EXPECT_TRUE(hidden);  // found among the references
  // The same symbol asked twice: the base flag alone decides between "Base" and an empty text.
  EXPECT_EQ(version_of(user.get(), find(udyn, "use"), true, &hidden), "Base");
  EXPECT_EQ(version_of(user.get(), find(udyn, "use"), false, &hidden), "");
  EXPECT_EQ(g_messages, "");
}

TEST(Versions, PrintedInTheFullForm) {
  handle_ptr lib = open_object(fixture("libver.so"));
  ASSERT_TRUE(lib);
  symbols_of dyn = read_symbols(lib.get(), true);
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  // The last argument chooses the form. 2 prints the whole line checked below, while 0, used
  // further down for a corrupt name, prints the name alone.
  lib->target->print_one_symbol(lib.get(), out, find(dyn, "foo", 1), 2);
  // The buffer and size of open_memstream are up to date only after a flush or close, so the
  // stream is closed before they are read. The buffer then belongs to the caller and needs free.
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  // ... the section, the size, " (FIX_0.9)" padded to 10 characters, " foo".
  EXPECT_NE(s.find(" .text\t0000000000000003 (FIX_0.9)    foo"), std::string::npos) << s;
}

// One damaged or valid version table. An empty message means that nothing may be printed at all,
// and readable tells whether the dynamic symbols can still be listed.
struct version_case {
  const char *file;
  const char *message;  // after the file name
  bool readable;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// a failure would list the raw bytes of the struct.
void PrintTo(const version_case &c, std::ostream *os) { *os << c.file; }

class BrokenVersions : public ::testing::TestWithParam<version_case> {};

TEST_P(BrokenVersions, MessageAndResult) {
  const version_case &c = GetParam();
  hook_guard hooks;
  handle_ptr h = open_object(fixture(c.file));
  ASSERT_TRUE(h) << g_messages;
  // Drops what opening the file printed, so that the comparison below sees just the messages of
  // the symbol read.
  g_messages.clear();
  symbols_of dyn = read_symbols(h.get(), true);
  EXPECT_EQ(dyn.count >= 0, c.readable);
  EXPECT_EQ(g_messages, c.message[0] ? fixture(c.file) + c.message : std::string());
  if (!c.readable) {
    // A failed read must also leave an error code. There are no symbols to look at afterwards,
    // hence the early return.
    EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
    return;
  }
  bool hidden = false;
  if (std::strcmp(c.file, "versions-good.o") == 0) {
    // The table counts five slots although slot 2 has no name, so code that walks it has to accept
    // a null node_name.
    EXPECT_EQ(elf_data(h.get())->verdef_out_count, 5u);
    EXPECT_EQ(elf_data(h.get())->verdef_table[2].node_name, nullptr);
    EXPECT_EQ(version_of(h.get(), find(dyn, "two"), true, &hidden), "A_1");
    EXPECT_TRUE(hidden);
    EXPECT_EQ(version_of(h.get(), find(dyn, "three"), true, &hidden), "B_1");
    EXPECT_TRUE(hidden);
    EXPECT_EQ(version_of(h.get(), find(dyn, "one"), true, &hidden), "Base");
  } else {
    // Reached for the table whose count does not match. The symbols survive but their version
    // numbers are dropped to 0, since entries cannot be paired with symbols. The cast relies on
    // the public record standing at the start of elf_symbol_rec.
    for (int64_t i = 0; i < dyn.count; ++i) EXPECT_EQ(reinterpret_cast<elf_symbol_rec *>(dyn.list[(size_t)i])->version, 0);
  }
}

// The two kinds of damage differ in effect: a count mismatch (3 versions for 4 symbols) costs just
// the versions, while an invalid entry in a reference or definition table makes the whole dynamic
// symbol read fail.
INSTANTIATE_TEST_SUITE_P(
    Tables, BrokenVersions,
    ::testing::Values(version_case{"versions-good.o", "", true},
                      version_case{"versions-short.o", ": version count (3) does not match symbol count (4)\n", true},
                      version_case{"versions-needinfo.o", ": .gnu.version_r invalid entry\n", false},
                      version_case{"versions-defzero.o", ": .gnu.version_d invalid entry\n", false}));

// Versions named only by references: each symbol's text is the first
// reference in table order with its index, always hidden; an index no
// reference names, between them or past them, is corrupt.
TEST(Versions, ReferencesByIndex) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("versions-refs.o"));
  ASSERT_TRUE(h) << g_messages;
  symbols_of dyn = read_symbols(h.get(), true);
  ASSERT_EQ(dyn.count, 8);
  struct {
    const char *symbol, *text;
    bool hidden;
  } cases[] = {{"six", "B_1", true},  {"seven", "C_2", true},        {"eight", "<corrupt>", false},
               {"nine", "B_2", true}, {"ten", "<corrupt>", false},   {"seven_hidden", "C_2", true},
               {"base", "Base", false}, {"local", "", false}};
  // Twice: the second round reads the names made by the first.
  for (int round = 0; round < 2; ++round) {
    // The rows cover both ends and the gap: "eight" and "ten" carry indexes without a reference,
    // while "seven_hidden" shares its text with "seven".
    for (const auto &c : cases) {
      vek_symbol_record *s = find(dyn, c.symbol);
      ASSERT_NE(s, nullptr) << c.symbol;
      bool hidden = false;
      EXPECT_EQ(version_of(h.get(), s, true, &hidden), c.text) << c.symbol;
      EXPECT_EQ(hidden, c.hidden) << c.symbol;
    }
  }
  // A corrupt index is shown in the version text alone and prints no message, even when it is
  // asked for twice.
  EXPECT_EQ(g_messages, "");
}

// ---------------------------------------------------------------------------
// Dynamic symbols of a shared object without section headers

std::string without_section_headers(const char *name) {
  // Only the ELF header fields are cleared, at their 64-bit offsets. The section headers
  // themselves stay in the file, but nothing leads to them any more, so the reader has to work
  // from the program headers and dynamic tags.
  std::vector<unsigned char> b = read_bytes(fixture(name));
  std::memset(&b[0x28], 0, 8);  // e_shoff
  std::memset(&b[0x3c], 0, 4);  // e_shnum, e_shstrndx
  return write_temp(std::string("noshdr-") + name, b);
}

TEST(DynamicTags, SymbolsWithoutSectionHeaders) {
  hook_guard hooks;
  std::string path = without_section_headers("libver.so");
  handle_ptr h = open_object(path);
  ASSERT_TRUE(h) << g_messages;
  ASSERT_NE(elf_data(h.get())->dt_symbol_count, 0u);
  // Four symbols and one extra slot. The ELF table also has five entries, but for another reason:
  // its entry 0 is the null symbol, which is not reported.
  EXPECT_EQ(h->target->dyn_symbol_storage_bound(h.get()), 5 * 8);
  // The static table is its own (absent) table, not the dynamic one.
  EXPECT_EQ(h->target->symbol_storage_bound(h.get()), 8);
  // A missing static table reads as an empty one and is not an error.
  EXPECT_EQ(read_symbols(h.get(), false).count, 0);
  symbols_of dyn = read_symbols(h.get(), true);
  ASSERT_EQ(dyn.count, 4);
  vek_symbol_record *foo = find(dyn, "foo");
  vek_symbol_record *bar = find(dyn, "bar");
  ASSERT_TRUE(foo && bar);
  // No section header is left to supply these names, so the sections were made by the reader, and
  // the symbols have to be placed in the right ones.
  EXPECT_STREQ(foo->section->name, ".text");
  EXPECT_STREQ(bar->section->name, ".data");
  bool hidden = false;
  EXPECT_EQ(version_of(h.get(), foo, true, &hidden), "FIX_1.0");
  EXPECT_EQ(version_of(h.get(), find(dyn, "foo", 1), true, &hidden), "FIX_0.9");
  EXPECT_TRUE(hidden);
  EXPECT_EQ(g_messages, "");
}

// ---------------------------------------------------------------------------
// Generic targets

struct generic_case {
  const char *file;
  const char *target;
  // True if the relocation entries carry their own addend. The fixtures then expect 16; entries
  // without one are reported with addend 0.
  bool rela;
};

void PrintTo(const generic_case &c, std::ostream *os) { *os << c.file; }

class GenericTargets : public ::testing::TestWithParam<generic_case> {};

// A generic target has no table of relocation types for the machine. It still lists the entries
// with address, symbol and addend, but they all share a howto named "UNKNOWN".
TEST_P(GenericTargets, NamedAndRelocationsKept) {
  const generic_case &c = GetParam();
  handle_ptr h = open_object(fixture(c.file));
  ASSERT_TRUE(h);
  EXPECT_STREQ(h->target->target_name, c.target);
  symbols_of syms = read_symbols(h.get(), false);
  ASSERT_EQ(syms.count, 1);
  EXPECT_STREQ(syms.list[0]->name, "foo");
  EXPECT_EQ(syms.list[0]->value, 2u);
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  ASSERT_NE(text, nullptr);
  // The bound is in bytes and the table holds 8-byte pointers.
  std::vector<vek_reloc *> relocs((size_t)h->target->reloc_storage_bound(h.get(), text) / 8);
  ASSERT_EQ(h->target->fill_reloc_table(h.get(), text, relocs.data(), syms.list.data()), 1);
  EXPECT_STREQ(relocs[0]->howto->name, "UNKNOWN");
  EXPECT_EQ(relocs[0]->address, 4u);
  EXPECT_EQ(relocs[0]->addend, c.rela ? 16u : 0u);
  // symbol_slot points to a slot that holds the symbol pointer, not to the symbol itself. That
  // slot belongs to the list passed to fill_reloc_table, so the list has to outlive the
  // relocations.
  EXPECT_EQ(*relocs[0]->symbol_slot, syms.list[0]);
}

INSTANTIATE_TEST_SUITE_P(Machines, GenericTargets,
                         ::testing::Values(generic_case{"generic-aarch64.o", "elf64-little", true},
                                           generic_case{"generic-ppc64.o", "elf64-big", true},
                                           generic_case{"generic-arm.o", "elf32-little", false},
                                           generic_case{"generic-ppc.o", "elf32-big", true}));

TEST(GenericTargets, LinkRefusesRelocatableInput) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("generic-arm.o"));
  ASSERT_TRUE(h);
  // The link parameters are null: the relocations in the input must be enough to cause the
  // refusal. The number in the message is the machine code from the ELF header.
  EXPECT_FALSE(h->target->link_load_symbols(h.get(), nullptr));
  EXPECT_EQ(g_messages, fixture("generic-arm.o") + ": relocations in generic ELF (EM: 40)\n");
  EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
}

TEST(GenericDefaults, FunctionSymbolsAndPltSymbols) {
  handle_ptr h = open_object(elf_fixture("x64.o"));
  ASSERT_TRUE(h);
  symbols_of syms = read_symbols(h.get(), false);
  vek_symbol_record *add = find(syms, "add");
  ASSERT_NE(add, nullptr);
  // Starts at a value that is not the symbol's, so the check below proves that the call stored the
  // address.
  uint64_t address = 99;
  EXPECT_EQ(_vek_elf_symbol_as_function(add, add->section, &address),
            reinterpret_cast<elf_symbol_rec *>(add)->internal.st_size);
  EXPECT_EQ(address, add->value);
  // The symbol lies in another section than the one asked for, and 0 is the answer for "not a
  // function here".
  EXPECT_EQ(_vek_elf_symbol_as_function(add, &vek_absolute_section, &address), 0u);
  // A non-null start value shows that the call itself stores null when there are no PLT symbols to
  // make.
  vek_symbol_record *result = reinterpret_cast<vek_symbol_record *>(1);
  EXPECT_EQ(_vek_elf_make_plt_symbols(h.get(), syms.count, syms.list.data(), 0, nullptr, &result), 0);
  EXPECT_EQ(result, nullptr);
  // By the ELF standard 2 is STT_FUNC and 10 is STT_GNU_IFUNC, both code; 1 is STT_OBJECT, which
  // is data.
  EXPECT_TRUE(_vek_elf_symbol_type_is_code(2));
  EXPECT_TRUE(_vek_elf_symbol_type_is_code(10));
  EXPECT_FALSE(_vek_elf_symbol_type_is_code(1));
  // A local hidden untyped symbol of size 0 is not a function; a global one is.
  elf_symbol_rec local{};
  local.symbol.flags = VEK_SYM_LOCAL;
  local.symbol.section = add->section;
  local.internal.st_other = 2;
  EXPECT_EQ(_vek_elf_symbol_as_function(&local.symbol, add->section, &address), 0u);
  local.symbol.flags = VEK_SYM_GLOBAL;
  // The size is still 0, but 0 would mean "not a function", so a function of unknown size is
  // reported as 1.
  EXPECT_EQ(_vek_elf_symbol_as_function(&local.symbol, add->section, &address), 1u);
}

TEST(GenericDefaults, OsAbiOfGnuFeatures) {
  handle_ptr h = open_object(fixture("generic-aarch64.o"));
  ASSERT_TRUE(h);
  vek_elf_file_data *d = elf_data(h.get());
  // An unset OSABI byte may be raised to the GNU value when a GNU feature is in use. The flags are
  // set directly in the file data, so no fixture with such a section is needed.
  d->file_header.e_ident[EI_OSABI] = 0;
  d->has_gnu_retain = 1;
  EXPECT_TRUE(_vek_elf_check_gnu_osabi_features(h.get()));
  EXPECT_EQ(d->file_header.e_ident[EI_OSABI], ELFOSABI_GNU);
  hook_guard hooks;
  // An OSABI that is already set to something else is not overwritten; the check fails instead.
  // has_gnu_retain is still 1 from above, so the message has to name both features, the IFUNC
  // symbol first.
  d->file_header.e_ident[EI_OSABI] = 6;
  d->has_gnu_ifunc = 1;
  EXPECT_FALSE(_vek_elf_check_gnu_osabi_features(h.get()));
  EXPECT_EQ(vek_last_error(), VEK_ERR_CANNOT_HANDLE);
  EXPECT_NE(g_messages.find("symbol type STT_GNU_IFUNC is supported only by GNU and FreeBSD targets\n"
                            "GNU_RETAIN section is supported only by GNU and FreeBSD targets"),
            std::string::npos)
      << g_messages;
}

// ---------------------------------------------------------------------------
// GNU property notes

class PropertyNotes : public ::testing::TestWithParam<const char *> {};

TEST_P(PropertyNotes, ReadAndWrittenBack) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture(GetParam()));
  ASSERT_TRUE(h);
  EXPECT_EQ(g_messages, "");
  vek_elf_file_data *d = elf_data(h.get());
  std::vector<std::pair<uint32_t, uint64_t>> got;
  // Opening the file has already parsed the note. The list is compared in its own order, which is
  // ascending by type.
  for (gnu_property_node *n = d->gnu_properties; n; n = n->next) got.push_back({n->property.pr_type, n->property.prop_number});
  std::vector<std::pair<uint32_t, uint64_t>> want = {{1, 0x1000}, {0xb0000002, 5}, {0xb0008000, 1}};
  EXPECT_EQ(got, want);
  // The list has no property of type 2, the one the messages further down call "no copy on
  // protected", so both flags must follow from the properties listed above.
  EXPECT_TRUE(d->indirect_extern_access);
  EXPECT_TRUE(d->no_copy_on_protected);
  // Written back, the note is the section byte for byte.
  vek_section_record *s = vek_lookup_section(h.get(), ".note.gnu.property");
  ASSERT_NE(s, nullptr);
  // The size has to equal the section's before the bytes are compared, since both buffers are
  // allocated with it.
  uint64_t size = _vek_elf_gnu_property_note_size(h.get(), h.get());
  ASSERT_EQ(size, s->size);
  std::vector<unsigned char> section(size), written(size);
  ASSERT_TRUE(vek_section_get_bytes(h.get(), s, section.data(), 0, size));
  // The last argument is the alignment of the properties: 8 bytes for the 64-bit fixture and 4 for
  // the 32-bit one. With a wrong value the padding after 4-byte data would differ from the
  // section.
  elf_write_gnu_properties(nullptr, h.get(), written.data(), d->gnu_properties, size,
                           elf_class_of(h.get())->address_bits / 8);
  EXPECT_EQ(written, section);
}

INSTANTIATE_TEST_SUITE_P(Classes, PropertyNotes, ::testing::Values("props64.o", "props32.o"));

TEST(PropertyNotesErrors, DescriptorSize) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("props-bad.o"));
  ASSERT_TRUE(h);
  // A damaged note costs a warning and its properties, not the file: opening still succeeds.
  EXPECT_EQ(g_messages, "warning: " + fixture("props-bad.o") + ": corrupt GNU_PROPERTY_TYPE (5) size: 0xc\n");
  EXPECT_EQ(elf_data(h.get())->gnu_properties, nullptr);
}

TEST(PropertyNotesErrors, PropertySizes) {
  handle_ptr h = open_object(fixture("generic-aarch64.o"));
  ASSERT_TRUE(h);
  // The words are a note descriptor: type, data size, data, padding. Opened as a 64-bit object,
  // the file wants descriptors in multiples of 8 bytes, so the rows have 2 or 4 words. The size
  // 0x20 fails because a 16-byte descriptor has only 8 bytes left after the type and size.
  struct {
    std::vector<uint32_t> words;
    const char *message;
  } cases[] = {
      {{0xb0000002, 2, 0, 0}, "error: %s: <corrupt property (0xb0000002) size: 0x2>\n"},
      {{1, 4, 0, 0}, "warning: %s: corrupt stack size: 0x4\n"},
      {{2, 4, 0, 0}, "warning: %s: corrupt no copy on protected size: 0x4\n"},
      {{3, 4, 0, 0}, "warning: %s: corrupt memory sealing size: 0x4\n"},
      {{0xb0000002, 0x20, 0, 0}, "warning: %s: corrupt GNU_PROPERTY_TYPE (5) type (0xb0000002) datasz: 0x20\n"},
      {{0x1234, 0}, "warning: %s: unsupported GNU_PROPERTY_TYPE (5) type: 0x1234\n"},
      {{0xc0000002, 4, 3, 0}, ""},  // processor properties are skipped by a generic target
  };
  for (const auto &c : cases) {
    // A new guard per row, so that a message from one row does not show up in the comparison of
    // the next.
    hook_guard hooks;
    elf_note_rec note{};
    note.type = 5;
    note.descsz = c.words.size() * 4;
    // descdata borrows the row's words, which must stay alive during the call. The cast removes
    // const because the field is not a pointer to const.
    note.descdata = reinterpret_cast<char *>(const_cast<uint32_t *>(c.words.data()));
    elf_read_gnu_properties(h.get(), &note);
    std::string want;
    // Puts the file's path in place of %s. The path is known only at run time, so the table cannot
    // hold the finished text.
    for (const char *p = c.message; *p; ++p) {
      if (p[0] == '%' && p[1] == 's') {
        want += fixture("generic-aarch64.o");
        ++p;
      } else {
        want += *p;
      }
    }
    EXPECT_EQ(g_messages, want);
  }
}

TEST(X86PropertyNotes, FeaturesAndIsaLevels) {
  {
    hook_guard hooks;
    handle_ptr h = open_object(fixture("props-x86-good.o"));
    ASSERT_TRUE(h);
    EXPECT_EQ(g_messages, "");
    std::vector<std::pair<uint32_t, uint64_t>> got;
    for (gnu_property_node *n = elf_data(h.get())->gnu_properties; n; n = n->next) {
      EXPECT_EQ(n->property.prop_kind, GNU_PROPERTY_KIND_NUMBER);
      got.push_back({n->property.pr_type, n->property.prop_number});
    }
    // The repeated FEATURE_1_AND adds LAM_U57 to IBT and SHSTK.
    std::vector<std::pair<uint32_t, uint64_t>> want = {{0xc0000002, 0xb}, {0xc0008002, 3}, {0xc0010002, 5}};
    // The two entries of type 0xc0000002 become one node with their bits combined: 3 | 8 = 0xb. A
    // repeated type does not give a second node.
    EXPECT_EQ(got, want);
  }
  {
    hook_guard hooks;
    handle_ptr h = open_object(fixture("props-x86-bad.o"));
    ASSERT_TRUE(h);
    EXPECT_EQ(g_messages, "error: " + fixture("props-x86-bad.o") + ": <corrupt x86 property (0xc0000002) size: 0x8>\n");
    // One property of a wrong size discards the whole list, not just that entry.
    EXPECT_EQ(elf_data(h.get())->gnu_properties, nullptr);
  }
}

TEST(PropertyMerge, Rules) {
  handle_ptr h = open_object(fixture("generic-aarch64.o"));
  ASSERT_TRUE(h);
  // Types from 0xb0000000 combine with AND. The result is stored in the first record, here 3 & 5 =
  // 1, and the return value tells whether anything changed.
  gnu_property_rec a{0xb0000002, 4, 3, GNU_PROPERTY_KIND_NUMBER}, b{0xb0000002, 4, 5, GNU_PROPERTY_KIND_NUMBER};
  EXPECT_TRUE(elf_merge_gnu_properties(nullptr, h.get(), h.get(), &a, &b));
  EXPECT_EQ(a.prop_number, 1u);
  // 2 & 1 = 0: no common bit is left, so the property is marked for removal instead of being kept
  // with the value 0.
  a.prop_number = 2;
  b.prop_number = 1;
  EXPECT_TRUE(elf_merge_gnu_properties(nullptr, h.get(), h.get(), &a, &b));
  EXPECT_EQ(a.prop_kind, GNU_PROPERTY_KIND_REMOVE);
  // This type lies in the range that combines with OR. The first file lacks the property and the
  // second has no bit set, so there is nothing to add and the answer is false.
  gnu_property_rec orb{0xb0008001, 4, 0, GNU_PROPERTY_KIND_NUMBER};
  EXPECT_FALSE(elf_merge_gnu_properties(nullptr, h.get(), h.get(), nullptr, &orb));
  // For the stack size the larger request wins: 0x2000 over 0x1000.
  gnu_property_rec s1{1, 8, 0x1000, GNU_PROPERTY_KIND_NUMBER}, s2{1, 8, 0x2000, GNU_PROPERTY_KIND_NUMBER};
  EXPECT_TRUE(elf_merge_gnu_properties(nullptr, h.get(), h.get(), &s1, &s2));
  EXPECT_EQ(s1.prop_number, 0x2000u);
}

// ---------------------------------------------------------------------------
// Object attributes

TEST(Attributes, Parsed) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("attrs.o"));
  ASSERT_TRUE(h);
  // The bad length is reported, but opening goes on and the attributes checked below are kept.
  EXPECT_EQ(g_messages, fixture("attrs.o") + ": error: attribute section length too small: 3\n");
  vek_elf_file_data *d = elf_data(h.get());
  EXPECT_EQ(vek_elf_attr_get_int(h.get(), ELF_OBJ_ATTR_GNU, 4), 1u);
  EXPECT_STREQ(d->obj_attributes[ELF_OBJ_ATTR_GNU][5].attr_str, "xy");
  EXPECT_EQ(vek_elf_attr_get_int(h.get(), ELF_OBJ_ATTR_GNU, 68), 128u);
  // A tag that is not present reads as 0, the same as one stored with the value 0.
  EXPECT_EQ(vek_elf_attr_get_int(h.get(), ELF_OBJ_ATTR_PROC, 4), 0u);
  // Size: tags 4, 5 and 68 (2 + 4 + 3) + "gnu" + 10, then the 'A'.
  uint64_t size = vek_elf_obj_attr_section_size(h.get());
  EXPECT_EQ(size, 23u);
  std::vector<unsigned char> out(size);
  vek_elf_set_obj_attr_contents(h.get(), out.data(), size);
  // The first length, 22, covers all but the 'A': itself (4), "gnu" with its NUL (4) and the block
  // of 14. That block is the tag 1, its own length field (4) and 9 bytes of attributes. The value
  // 128 does not fit in 7 bits, so it is written as the two ULEB128 bytes 0x80, 1.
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
  // One attribute of 2 bytes, a tag and a value, in the same frame as above: 2 + 3 + 10 + 1 = 16.
  // Likewise the lengths below are 15 and 4 + 1 + 2 = 7.
  ASSERT_EQ(vek_elf_obj_attr_section_size(h.get()), 16u);
  std::vector<unsigned char> out(16);
  vek_elf_set_obj_attr_contents(h.get(), out.data(), 16);
  std::vector<unsigned char> want = {'A', 15, 0, 0, 0, 'g', 'n', 'u', 0, 1, 7, 0, 0, 0, 4, 1};
  EXPECT_EQ(out, want);
  // Copied to another file.
  handle_ptr o = open_object(fixture("generic-ppc64.o"));
  ASSERT_TRUE(o);
  ASSERT_NE(vek_elf_attr_set_int_string(h.get(), ELF_OBJ_ATTR_GNU, 100, 7, "listed"), nullptr);
  _vek_elf_copy_obj_attributes(h.get(), o.get());
  EXPECT_EQ(vek_elf_attr_get_int(o.get(), ELF_OBJ_ATTR_GNU, 4), 1u);
  EXPECT_EQ(vek_elf_attr_get_int(o.get(), ELF_OBJ_ATTR_GNU, 100), 7u);
  // The answer is a mask of argument kinds: tag 32 takes both an integer and a string, and the odd
  // tag 5 a string alone.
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

void PrintTo(const compat_case &c, std::ostream *os) { *os << c.name; }

class AttributeCompatibility : public testing::TestWithParam<compat_case> {};

// Writes the attribute's slot directly, without the setters. The text pointer is stored as it is,
// so the string must outlive the file; the cases pass literals or null.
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
  vek_link_params info{};
  // The output file is the one parameter set here; the rest stay zero.
  info.output = out.get();
  EXPECT_EQ(_vek_elf_attr_merge_compatibility(in.get(), &info), c.ok);
  // The message names the input even where the difference comes from the output.
  EXPECT_EQ(g_messages, *c.message ? "error: " + fixture("generic-aarch64.o") + ": " + c.message + "\n" : "");
}

// The toolchain check comes before the comparison: two files that agree on "arm" are still
// refused. A null string prints as empty text. With the value 0 on the input side, its missing
// string is no objection in itself, but it still has to match the output.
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
// The tag that record_unknown refuses; -1 refuses none. These two are globals because the hook
// receives just a file and a tag, with no place for test state.
int g_unknown_refused_tag = -1;

// Notes the call before answering, so a refused tag is in the list as well.
bool record_unknown(vek *file, int tag) {
  g_unknown_calls.emplace_back(file, tag);
  return tag != g_unknown_refused_tag;
}

// Two files whose shared target calls record_unknown. The vector and backend are members and the
// files point at them, so an object must not be copied or moved while it is in use. A constructor
// cannot use ASSERT, so each test checks in and out itself.
struct unknown_hook_files {
  handle_ptr in = open_object(fixture("generic-aarch64.o"));
  handle_ptr out = open_object(fixture("generic-ppc64.o"));
  vek_format_vector vector{};
  elf_backend_record backend{};
  const vek_format_vector *saved_in = nullptr, *saved_out = nullptr;
  explicit unknown_hook_files(int refused_tag) {
    g_unknown_calls.clear();
    g_unknown_refused_tag = refused_tag;
    if (!in || !out) return;
    // Copies come first, so the library's own tables are not changed. The backend must be looked
    // up before format_private is redirected, because afterwards the vector would lead to the
    // local record. Both files get the input's vector, so the hook runs whichever file is judged.
    vector = *in->target;
    backend = *elf_backend_of_vector(&vector);
    backend.attr_unknown_hook = record_unknown;
    vector.format_private = &backend;
    saved_in = in->target;
    saved_out = out->target;
    in->target = out->target = &vector;
  }
  // Runs before the members are destroyed, so both files have their own targets back when their
  // handles close. Null pointers mean that the constructor stopped early and nothing was replaced.
  ~unknown_hook_files() {
    if (saved_in) in->target = saved_in;
    if (saved_out) out->target = saved_out;
  }
  // Replaces an attribute in the fixed array. Tags that go to the linked list need list instead.
  void set(vek *h, uint32_t tag, uint32_t value, const char *text = nullptr) {
    elf_attr_value &a = elf_data(h)->obj_attributes[ELF_OBJ_ATTR_PROC][tag];
    a = elf_attr_value{ELF_ATTR_INT, value, text};
  }
  void list(vek *h, uint32_t tag, uint32_t value) {
    elf_attr_value *a = _vek_elf_attr_new_listed(h, ELF_OBJ_ATTR_PROC, tag);
    ASSERT_NE(a, nullptr);
    *a = elf_attr_value{ELF_ATTR_INT, value, nullptr};
  }
  std::vector<uint32_t> output_list() const {
    std::vector<uint32_t> tags;
    // The tags still on the output's list, in list order; the merge unlinks the rest.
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
  // Tag 10 agrees and stays. 11 differs in its number and 13 only in its text, and both are
  // cleared. 12 is in the input alone, so the input is judged, but the output does not take it
  // over. 14 is in neither file, so the hook is not asked.
  for (uint32_t tag : {10u, 11u, 12u, 13u, 14u}) EXPECT_TRUE(_vek_elf_attr_merge_unknown_tag(in, out, tag));
  std::vector<std::pair<vek *, int>> want = {{out, 10}, {out, 11}, {in, 12}, {out, 13}};
  EXPECT_EQ(g_unknown_calls, want);
  const elf_attr_value *o = elf_data(out)->obj_attributes[ELF_OBJ_ATTR_PROC];
  EXPECT_EQ(o[10].attr_int, 5u);  // agreed
  EXPECT_EQ(o[11].attr_int, 0u);
  EXPECT_EQ(o[12].attr_int, 0u);  // not taken over
  EXPECT_EQ(o[13].attr_int, 0u);
  EXPECT_EQ(o[13].attr_str, nullptr);
  // The hook's refusal becomes the result of the merge, even though both files agree on tag 10.
  g_unknown_refused_tag = 10;
  EXPECT_FALSE(_vek_elf_attr_merge_unknown_tag(in, out, 10));
}

TEST(Attributes, UnknownListedTags) {
  for (int refused : {-1, 85}) {
    SCOPED_TRACE(refused);
    unknown_hook_files f(refused);
    ASSERT_TRUE(f.in && f.out);
    vek *in = f.in.get(), *out = f.out.get();
    // Both lists are sorted by tag and walked together: 80 is equal in both, 85 is in the output
    // alone, 90 has two values and 95 is in the input alone. The tags are high enough to be kept
    // as list nodes.
    f.list(in, 80, 1);
    f.list(in, 90, 2);
    f.list(in, 95, 6);
    f.list(out, 80, 1);
    f.list(out, 85, 4);
    f.list(out, 90, 3);
    // With 85 refused the calls stop after 80 and 85, and the result is false.
    EXPECT_EQ(_vek_elf_attr_merge_unknown_list(in, out), refused < 0);
    std::vector<std::pair<vek *, int>> want = {{out, 80}, {out, 85}, {out, 90}, {in, 95}};
    if (refused >= 0) want.resize(2);  // no judgement asked after a refusal
    EXPECT_EQ(g_unknown_calls, want);
    // Holds for both rounds: even after a refusal, the output's list is cut down to what both
    // files share.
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
    // Numbers the nodes by insertion, which tells the two nodes of tag 90 apart: 1 must come
    // before 3.
    a->attr_int = ++order;
  }
  std::vector<std::pair<uint32_t, uint32_t>> nodes;
  for (elf_attr_list_node *n = elf_data(h.get())->obj_attribute_lists[ELF_OBJ_ATTR_GNU]; n; n = n->next)
    nodes.emplace_back(n->tag, n->value.attr_int);
  std::vector<std::pair<uint32_t, uint32_t>> want = {{80, 2}, {90, 1}, {90, 3}, {100, 4}};
  EXPECT_EQ(nodes, want);
}

// ---------------------------------------------------------------------------
// Stabs line search on hand-written .stab sections

TEST(Stabs, FileFunctionAndLine) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("stabs-abs.o"));
  ASSERT_TRUE(h);
  symbols_of syms = read_symbols(h.get(), false);
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  ASSERT_NE(text, nullptr);
  // Null tells the search to read the stabs; it keeps its data here for later calls, so the same
  // variable goes into both queries and then to the release.
  void *state = nullptr;
  bool found = false;
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  ASSERT_TRUE(_vek_stab_nearest_line(h.get(), syms.list.data(), text, 2, &found, &file, &function, &line, &state));
  EXPECT_TRUE(found);
  EXPECT_STREQ(file, "a.c");
  EXPECT_STREQ(function, "main");
  EXPECT_EQ(line, 12u);
  // The second query asks for a lower offset than the first, so the kept state must serve
  // addresses in any order.
  ASSERT_TRUE(_vek_stab_nearest_line(h.get(), syms.list.data(), text, 0, &found, &file, &function, &line, &state));
  EXPECT_EQ(line, 10u);
  // Needs the file, so it has to happen before the handle goes out of scope.
  _vek_stab_release(h.get(), &state);
  EXPECT_EQ(g_messages, "");
}

TEST(Stabs, UnsupportedRelocation) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("stabs-pcrel.o"));
  ASSERT_TRUE(h);
  symbols_of syms = read_symbols(h.get(), false);
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  void *state = nullptr;
  bool found = false;
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  // A false return means that the stabs could not be read. An address without a line is a
  // different result, told through found.
  EXPECT_FALSE(_vek_stab_nearest_line(h.get(), syms.list.data(), text, 2, &found, &file, &function, &line, &state));
  EXPECT_EQ(g_messages, "unsupported .stab relocation\n");
  // The release is called after a failed search too, with whatever state it left.
  _vek_stab_release(h.get(), &state);
}

// ---------------------------------------------------------------------------
// Malformed symbol and relocation tables

TEST(Malformed, SymbolsAndRelocations) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("badsyms.o"));
  ASSERT_TRUE(h);
  g_messages.clear();
  symbols_of syms = read_symbols(h.get(), false);
  ASSERT_EQ(syms.count, 3);
  EXPECT_STREQ(syms.list[0]->name, "farindex");
  // A section index without a section puts the symbol in the absolute section, and the symbol
  // stays in the list.
  EXPECT_EQ(syms.list[0]->section, &vek_absolute_section);
  // Compares pointers, not text: a name with a bad string offset is replaced by this one shared
  // string.
  EXPECT_EQ(syms.list[1]->name, vek_corrupt_symbol_name);
  EXPECT_NE(g_messages.find("invalid string offset 4096"), std::string::npos) << g_messages;
  g_messages.clear();
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  std::vector<vek_reloc *> relocs((size_t)h->target->reloc_storage_bound(h.get(), text) / 8);
  // A bad symbol index does not fail the table. Both relocations are returned, the first tied to
  // the absolute section's symbol, but a message is printed and the last error is set. Callers
  // therefore cannot take the last error alone as a sign of failure.
  ASSERT_EQ(h->target->fill_reloc_table(h.get(), text, relocs.data(), syms.list.data()), 2);
  EXPECT_EQ(g_messages, fixture("badsyms.o") + "(.text): relocation 0 has invalid symbol index 5\n");
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_EQ(relocs[0]->symbol_slot, &vek_absolute_section.symbol);
  EXPECT_EQ(*relocs[1]->symbol_slot, syms.list[2]);
  EXPECT_EQ(relocs[1]->addend, 3u);
  // The printer shows the corrupt name as such.
  char *out = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&out, &size);
  h->target->print_one_symbol(h.get(), f, syms.list[1], 0);
  std::fclose(f);
  EXPECT_EQ(std::string(out, size), "<corrupt>");
  std::free(out);
}

// A relocation section that claims more bytes than the file has.
TEST(Malformed, RelocationsBeyondTheFile) {
  // Patches a 64-bit little-endian file by its raw layout: the section header offset is at 0x28
  // and the count at 0x3c, a header has 64 bytes, its type is at 4 and its size at 32.
  std::vector<unsigned char> b = read_bytes(elf_fixture("x64.o"));
  uint64_t shoff = 0;
  std::memcpy(&shoff, &b[0x28], 8);
  uint16_t shnum = (uint16_t)(b[0x3c] | b[0x3d] << 8);
  bool patched = false;
  for (uint16_t i = 0; i < shnum && !patched; ++i) {
    unsigned char *sh = &b[shoff + 64u * i];
    // Stops at the first RELA section. The check below asks about .text, so the test relies on
    // that one being the relocations of .text.
    if (sh[4] == SHT_RELA) {
      uint64_t big = 0x7ffffff0;
      std::memcpy(sh + 32, &big, 8);
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  hook_guard hooks;
  handle_ptr h = open_object(write_temp("bigrela.o", b));
  // Opening succeeds because the size is not held against the file's length until the relocation
  // storage is asked for.
  ASSERT_TRUE(h);
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(h->target->reloc_storage_bound(h.get(), text), -1);
  EXPECT_EQ(vek_last_error(), VEK_ERR_TRUNCATED);
}

TEST(Malformed, NoSymbolTable) {
  handle_ptr h = open_object(fixture("versions-good.o"));
  ASSERT_TRUE(h);
  // No symbols, but still room for one pointer, so a caller can allocate the bound without a
  // special case for 0.
  EXPECT_EQ(h->target->symbol_storage_bound(h.get()), 8);
  symbols_of syms = read_symbols(h.get(), false);
  EXPECT_EQ(syms.count, 0);
  EXPECT_EQ(syms.list[0], nullptr);
}

}  // namespace

namespace {

// Relocations written back into the section's RELA contents: entries whose
// symbol is the absolute section's need no output symbol index.
TEST(WriteRelocs, AbsoluteSymbolsRoundTrip) {
  handle_ptr h = open_object(elf_fixture("x64.o"));
  ASSERT_TRUE(h);
  symbols_of syms = read_symbols(h.get(), false);
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  ASSERT_NE(text, nullptr);
  std::vector<vek_reloc *> relocs((size_t)h->target->reloc_storage_bound(h.get(), text) / 8);
  int64_t n = h->target->fill_reloc_table(h.get(), text, relocs.data(), syms.list.data());
  ASSERT_GT(n, 0);
  // The records are copied so that their symbols can be swapped without changing the ones the file
  // returned.
  std::vector<vek_reloc> copies;
  for (int64_t i = 0; i < n; ++i) copies.push_back(*relocs[(size_t)i]);
  std::vector<vek_reloc *> out;
  // Pointers are taken only once copies is complete, since a growing vector may move its elements.
  for (vek_reloc &r : copies) out.push_back(&r);
  // The section borrows this array. It is unhooked at the end of the test, because out is
  // destroyed before the file handle.
  text->out_relocs = out.data();

  // With real symbols the output index is needed, which the writer does
  // not have yet: the write fails instead of guessing.
  bool failed = false;
  elf_class_of(h.get())->write_section_relocs(h.get(), text, &failed);
  EXPECT_TRUE(failed);

  for (vek_reloc &r : copies) r.symbol_slot = &vek_absolute_section.symbol;
  // The flag is the writer's way to report failure, so it is cleared before the second attempt.
  failed = false;
  elf_class_of(h.get())->write_section_relocs(h.get(), text, &failed);
  EXPECT_FALSE(failed);
  const elf_shdr_rec *hdr = elf_section_data(text)->rela.header;
  // A 64-bit RELA entry has 24 bytes: offset, info and addend of 8 each.
  ASSERT_EQ(hdr->sh_size, (uint64_t)n * 24);
  for (int64_t i = 0; i < n; ++i) {
    elf_rela_rec r;
    elf_class_of(h.get())->rela_in(h.get(), hdr->contents + 24 * i, &r);
    EXPECT_EQ(r.r_offset, copies[(size_t)i].address);
    // r_info keeps the symbol index in its upper 32 bits. The absolute symbol has index 0, so the
    // type is all that remains.
    EXPECT_EQ(r.r_info, (uint64_t)copies[(size_t)i].howto->type);
    EXPECT_EQ((uint64_t)r.r_addend, copies[(size_t)i].addend);
  }
  text->out_relocs = nullptr;
}

}  // namespace

namespace {

// libver.so without section headers, with its dynamic table changed by FN
// (entries of 16 bytes: tag, value).
std::string patched_dynamic(const char *name, void (*fn)(std::vector<unsigned char> &, size_t dyn_offset)) {
  // Finds the dynamic table through the program headers: their offset is at 0x20 and their count
  // at 0x38, an entry has 56 bytes and its file offset is at 8. FN is a plain function pointer, so
  // a lambda passed here cannot capture.
  std::vector<unsigned char> b = read_bytes(fixture("libver.so"));
  uint64_t phoff = 0;
  std::memcpy(&phoff, &b[0x20], 8);
  uint16_t phnum = (uint16_t)(b[0x38] | b[0x39] << 8);
  for (uint16_t i = 0; i < phnum; ++i) {
    const unsigned char *ph = &b[phoff + 56u * i];
    if (ph[0] == PT_DYNAMIC) {
      uint64_t off = 0;
      std::memcpy(&off, ph + 8, 8);
      fn(b, (size_t)off);
    }
  }
  // Without section headers the reader depends on the dynamic tags, which is what makes the
  // changes by FN visible.
  std::memset(&b[0x28], 0, 8);
  std::memset(&b[0x3c], 0, 4);
  return write_temp(name, b);
}

// Returns a pointer to the value of TAG inside B, so it can be changed in place; it holds until B
// is resized. The search ends at tag 0, which closes the table, and gives null if the tag is not
// there.
uint64_t *dyn_value(std::vector<unsigned char> &b, size_t dyn, int64_t tag) {
  for (size_t o = dyn; o + 16 <= b.size(); o += 16) {
    int64_t t = 0;
    std::memcpy(&t, &b[o], 8);
    if (t == 0) break;
    if (t == tag) return reinterpret_cast<uint64_t *>(&b[o + 8]);
  }
  return nullptr;
}

// Renames the entry of the classic hash table (tag 4, DT_HASH) to one the reader does not know.
// The tag stands 8 bytes before its value. The table itself stays, but the symbol count then has
// to come from the GNU hash table.
void hide_hash(std::vector<unsigned char> &b, size_t dyn) {
  uint64_t *v = dyn_value(b, dyn, 4);
  ASSERT_NE(v, nullptr);
  int64_t unknown = 0x6ffffd00;
  std::memcpy(reinterpret_cast<unsigned char *>(v) - 8, &unknown, 8);
}

TEST(DynamicTags, GnuHashChains) {
  hook_guard hooks;
  handle_ptr h = open_object(patched_dynamic("gnuhash.so", hide_hash));
  ASSERT_TRUE(h);
  // A GNU hash table does not store the number of symbols, so it is worked out by following the
  // chains to the last one. The 5 includes the null symbol, hence 4 symbols below.
  EXPECT_EQ(elf_data(h.get())->dt_symbol_count, 5u);
  symbols_of dyn = read_symbols(h.get(), true);
  EXPECT_EQ(dyn.count, 4);
  EXPECT_EQ(g_messages, "");
}

TEST(DynamicTags, GnuHashWithoutBuckets) {
  handle_ptr h = open_object(patched_dynamic("nobuckets.so", [](std::vector<unsigned char> &b, size_t dyn) {
    // The classic table must go first, or the reader could still take the count from there.
    hide_hash(b, dyn);
    uint64_t *g = dyn_value(b, dyn, 0x6ffffef5);
    ASSERT_NE(g, nullptr);
    size_t at = (size_t)*g;  // the first load segment maps offset 0 at address 0
    uint32_t nbuckets = 0, bloom = 0;
    std::memcpy(&nbuckets, &b[at], 4);
    std::memcpy(&bloom, &b[at + 8], 4);
    // The buckets follow a header of four 4-byte words and the bloom filter, whose words have 8
    // bytes in a 64-bit file. A zero bucket is an empty one, so no chain is left to count from.
    std::memset(&b[at + 16 + 8 * bloom], 0, 4 * nbuckets);
  }));
  ASSERT_TRUE(h);
  EXPECT_NE(elf_data(h.get())->dt_strtab, nullptr);
  // The string table is still loaded, but with a count of 0 the dynamic symbols are unavailable:
  // the bound is -1, not the 8 bytes of an empty table.
  EXPECT_EQ(elf_data(h.get())->dt_symbol_count, 0u);
  EXPECT_EQ(h->target->dyn_symbol_storage_bound(h.get()), -1);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
}

TEST(DynamicTags, StringTableWithoutNul) {
  hook_guard hooks;
  std::string path = patched_dynamic("strsz.so", [](std::vector<unsigned char> &b, size_t dyn) {
    // Tag 10 is DT_STRSZ. One byte less cuts off the final NUL, so the table would end in the
    // middle of a string.
    uint64_t *v = dyn_value(b, dyn, 10);
    ASSERT_NE(v, nullptr);
    *v -= 1;
  });
  handle_ptr h = open_object(path);
  ASSERT_TRUE(h);
  EXPECT_EQ(g_messages, path + ": DT_STRTAB table is corrupt\n");
  vek_elf_file_data *d = elf_data(h.get());
  // The file still opens. The last byte must be 0 after the repair, or reading the last name would
  // run past the table.
  EXPECT_EQ(d->dt_strtab[d->dt_strtab_size - 1], 0);
}

TEST(DynamicTags, WrongSymbolEntrySize) {
  handle_ptr h = open_object(patched_dynamic("syment.so", [](std::vector<unsigned char> &b, size_t dyn) {
    // Tag 11 is DT_SYMENT; a 64-bit ELF symbol has 24 bytes, not 16.
    uint64_t *v = dyn_value(b, dyn, 11);
    ASSERT_NE(v, nullptr);
    *v = 16;
  }));
  // The dynamic symbols cannot be read, and the recogniser refuses the file.
  EXPECT_FALSE(h);
}

TEST(DynamicTags, SymbolTableOutsideTheSegments) {
  handle_ptr h = open_object(patched_dynamic("symtab.so", [](std::vector<unsigned char> &b, size_t dyn) {
    // Tag 6 is DT_SYMTAB, moved to an address that no load segment covers.
    uint64_t *v = dyn_value(b, dyn, 6);
    ASSERT_NE(v, nullptr);
    *v = 0x7fff0000;
  }));
  EXPECT_FALSE(h);
  handle_ptr lib = open_object(fixture("libver.so"));
  ASSERT_TRUE(lib);
  vek_elf_file_data *d = elf_data(lib.get());
  // Not 0 at the start, so the check below proves that a failed lookup stores 0.
  uint64_t available = 1;
  EXPECT_EQ(_vek_elf_file_offset_of_vma(d->program_header_table, d->file_header.e_phnum, 0x7fff0000, 24, &available),
            -1);
  EXPECT_EQ(available, 0u);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
}

}  // namespace

namespace {

TEST(Malformed, RelocationTypeAndLink) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("badreloc.o"));
  ASSERT_TRUE(h) << g_messages;
  g_messages.clear();
  symbols_of syms = read_symbols(h.get(), false);
  ASSERT_EQ(syms.count, 1);
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  std::vector<vek_reloc *> relocs((size_t)h->target->reloc_storage_bound(h.get(), text) / 8);
  // Unlike a bad symbol index, an unknown relocation type fails the whole table, because there is
  // no howto to put in the entry.
  EXPECT_EQ(h->target->fill_reloc_table(h.get(), text, relocs.data(), syms.list.data()), -1);
  EXPECT_EQ(g_messages, fixture("badreloc.o") + ": unsupported relocation type 0x10a\n");
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  // The section linked to .text is not taken as relocations of .data.
  vek_section_record *data = vek_lookup_section(h.get(), ".data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->reloc_total, 0u);
  EXPECT_EQ(h->target->reloc_storage_bound(h.get(), data), 8);
  // The array sized for .text is used again; a section without relocations needs just the one slot
  // its bound of 8 bytes asks for.
  EXPECT_EQ(h->target->fill_reloc_table(h.get(), data, relocs.data(), syms.list.data()), 0);
}

}  // namespace

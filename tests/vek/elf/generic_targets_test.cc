// The generic ELF targets: machines without a back end are named by class
// and byte order and keep their relocations with their type numbers; the
// defaults such targets use for function symbols, PLT symbols and GNU
// OS/ABI features.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/vek/elf/elfsym.h"
#include "vek/elf/elf-syms.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

using elfsym_test::elf_fixture;
using elfsym_test::fixture;
using vek_test::g_messages;
using vek_test::handle_ptr;
using vek_test::open_object;
using vek_test::symbol_named;
using hook_guard = vek_test::message_guard;

// One row of the machine table. The rela field says whether the fixture's relocations hold their
// own addend, and it decides whether the test expects 16 or 0.
struct generic_case {
  const char *file;
  const char *target;
  bool rela;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// generic_case. Without it a failing case would be printed as raw bytes.
void PrintTo(const generic_case &c, std::ostream *os) { *os << c.file; }

class GenericTargets : public ::testing::TestWithParam<generic_case> {};

TEST_P(GenericTargets, NamedAndRelocationsKept) {
  const generic_case &c = GetParam();
  handle_ptr h = open_object(fixture(c.file));
  ASSERT_TRUE(h);
  EXPECT_STREQ(h->target->target_name, c.target);
  int64_t syms_count = 0;
  // The array must outlive the relocation checks: it is handed to fill_reloc_table, and the symbol
  // found through the relocation is compared with its first entry.
  std::vector<vek_symbol_record *> syms = vek_test::symbol_array(h.get(), false, &syms_count);
  ASSERT_EQ(syms_count, 1);
  EXPECT_STREQ(syms[0]->name, "foo");
  EXPECT_EQ(syms[0]->value, 2u);
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  ASSERT_NE(text, nullptr);
  // The bound is in bytes, and 8 is the size of a pointer on a 64-bit host, so the vector gets one
  // slot for each pointer the bound has room for.
  std::vector<vek_reloc *> relocs((size_t)h->target->reloc_storage_bound(h.get(), text) / 8);
  ASSERT_EQ(h->target->fill_reloc_table(h.get(), text, relocs.data(), syms.data()), 1);
  EXPECT_STREQ(relocs[0]->howto->name, "UNKNOWN");
  // The type number read goes with the placeholder, for a copy to write.
  EXPECT_EQ(relocs[0]->howto->type, 1u);
  EXPECT_EQ(relocs[0]->address, 4u);
  // A REL record has no addend field, so the ARM fixture gives 0. The RELA fixtures give the 16
  // stored in the record.
  EXPECT_EQ(relocs[0]->addend, c.rela ? 16u : 0u);
  // This compares pointers, not names: the relocation must lead to the very symbol record the
  // caller's array holds.
  EXPECT_EQ(*relocs[0]->symbol_slot, syms[0]);
}

INSTANTIATE_TEST_SUITE_P(Machines, GenericTargets,
                         ::testing::Values(generic_case{"generic-aarch64.o", "elf64-little", true},
                                           generic_case{"generic-ppc64.o", "elf64-big", true},
                                           generic_case{"generic-arm.o", "elf32-little", false},
                                           generic_case{"generic-ppc.o", "elf32-big", true}),
                         vek_test::printed_name());

TEST(GenericTargets, LinkRefusesRelocatableInput) {
  // The guard comes before the file is opened, and the whole of g_messages is compared below, so
  // an extra message from opening would fail the test too.
  hook_guard hooks;
  handle_ptr h = open_object(fixture("generic-arm.o"));
  ASSERT_TRUE(h);
  // No link info is passed, so the refusal has to come before it is needed.
  EXPECT_FALSE(h->target->link_load_symbols(h.get(), nullptr));
  EXPECT_EQ(g_messages, fixture("generic-arm.o") + ": relocations in generic ELF (EM: 40)\n");
  EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
}

TEST(GenericDefaults, FunctionSymbolsAndPltSymbols) {
  handle_ptr h = open_object(elf_fixture("x64.o"));
  ASSERT_TRUE(h);
  int64_t syms_count = 0;
  std::vector<vek_symbol_record *> syms = vek_test::symbol_array(h.get(), false, &syms_count);
  vek_symbol_record *add = symbol_named(syms, "add");
  ASSERT_NE(add, nullptr);
  // The start value 99 differs from the symbol's value, so the check below shows that the call
  // stored the address.
  uint64_t address = 99;
  EXPECT_EQ(_vek_elf_symbol_as_function(add, add->section, &address),
            reinterpret_cast<elf_symbol_rec *>(add)->internal.st_size);
  EXPECT_EQ(address, add->value);
  // The same symbol asked for in another section gives size 0, which means it is no function
  // there.
  EXPECT_EQ(_vek_elf_symbol_as_function(add, &vek_absolute_section, &address), 0u);
  // A pointer that is not null and is never followed: the null check below proves that the call
  // resets the result even when it makes no symbols.
  vek_symbol_record *result = reinterpret_cast<vek_symbol_record *>(1);
  EXPECT_EQ(_vek_elf_make_plt_symbols(h.get(), syms_count, syms.data(), 0, nullptr, &result), 0);
  EXPECT_EQ(result, nullptr);
  // In ELF numbering 2 is STT_FUNC and 10 is STT_GNU_IFUNC, which both count as code; 1 is
  // STT_OBJECT, which does not.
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
  // The size is still 0, but the answer is 1, because 0 is kept for "not a function".
  EXPECT_EQ(_vek_elf_symbol_as_function(&local.symbol, add->section, &address), 1u);
}

TEST(GenericDefaults, OsAbiOfGnuFeatures) {
  handle_ptr h = open_object(fixture("generic-aarch64.o"));
  ASSERT_TRUE(h);
  vek_elf_file_data *d = elf_data(h.get());
  // The header and feature bits are set by hand in the private data. An unset OS/ABI byte with a
  // GNU feature in use is expected to turn into ELFOSABI_GNU.
  d->file_header.e_ident[EI_OSABI] = 0;
  d->has_gnu_retain = 1;
  EXPECT_TRUE(_vek_elf_check_gnu_osabi_features(h.get()));
  EXPECT_EQ(d->file_header.e_ident[EI_OSABI], ELFOSABI_GNU);
  hook_guard hooks;
  // The retain bit set above is still on, so with the ifunc bit two features are in use under an
  // OS/ABI that is neither GNU nor FreeBSD, and both must be reported, ifunc first.
  d->file_header.e_ident[EI_OSABI] = 6;
  d->has_gnu_ifunc = 1;
  EXPECT_FALSE(_vek_elf_check_gnu_osabi_features(h.get()));
  EXPECT_EQ(vek_last_error(), VEK_ERR_CANNOT_HANDLE);
  EXPECT_NE(g_messages.find("symbol type STT_GNU_IFUNC is supported only by GNU and FreeBSD targets\n"
                            "GNU_RETAIN section is supported only by GNU and FreeBSD targets"),
            std::string::npos)
      << g_messages;
}

}  // namespace

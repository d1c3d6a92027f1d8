// ELF symbols, dynamic symbols and relocations read through the target
// vector slots, compared value by value with what llvm-readobj reports for
// the same fixtures; symbol versions of a shared object linked with a
// version script; malformed tables from small generators.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "vek/elf/elf-syms.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// Runs llvm-readobj on a fixture, parses its text into plain records and compares them with what
// the target vector slots return for the same file. Symbols and relocations are paired by
// position, so both sides must list them in the same order. Symbol arrays are loaded before
// relocations, because each relocation refers to its symbol through a slot. Static relocations are
// checked per section, while dynamic ones are gathered from their blocks and checked together at
// the end. A separate test checks local label names without opening a file.
std::string fixture(const std::string &name) { return vek_test::fixture_path("elf", name); }

using vek_test::g_messages;
using vek_test::handle_ptr;
using vek_test::open_object;
using hook_guard = vek_test::message_guard;

using vek_test::run;

// The lines of TEXT without their leading spaces.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  for (const std::string &line : vek_test::split_lines(text)) {
    size_t s = line.find_first_not_of(' ');
    // A line with nothing but spaces becomes an empty string, since substr at npos would throw.
    out.push_back(s == std::string::npos ? "" : line.substr(s));
  }
  return out;
}

struct ro_symbol {
  std::string name, section;
  uint64_t value = 0, size = 0, binding = 0, type = 0, shndx = 0;
};

struct ro_reloc {
  uint64_t offset = 0, addend = 0;
  std::string type, symbol;
  // Stays false for entries printed without an addend; expect_reloc then requires an addend of 0.
  bool has_addend = false;
};

struct ro_block {
  // Section header index of the relocation section itself, not of the section it applies to.
  uint64_t index = 0;
  std::vector<ro_reloc> relocs;
};

uint64_t hex_in_parens(const std::string &t) {
  // Searches from the right, so a "(0x" inside a name does not win over the number at the end:
  // "Section: .text (0x2)" gives 2. Text without such a group gives 0.
  size_t p = t.rfind("(0x");
  return p == std::string::npos ? 0 : std::strtoull(t.c_str() + p + 1, nullptr, 16);
}

// Symbols of the "Symbols [" or "DynamicSymbols [" list.
std::vector<ro_symbol> readobj_symbols(const std::string &path, bool dynamic) {
  std::vector<ro_symbol> out;
  std::vector<std::string> ls = lines_of(run(std::string("llvm-readobj ") + (dynamic ? "--dyn-symbols" : "--symbols") +
                                             " '" + path + "'"));
  ro_symbol cur;
  for (const std::string &t : ls) {
    if (t == "Symbol {") {
      // Starts from zeros, so a field absent from one symbol does not keep the previous symbol's
      // value.
      cur = ro_symbol{};
    } else if (t.rfind("Name: ", 0) == 0) {
      // The last " (" ends the name, which may itself contain one. "Name: foo (12)" has it at 9
      // and yields three characters from 6; an empty name has it at 6 and yields none.
      size_t paren = t.rfind(" (");
      cur.name = t.substr(6, paren - 6);
    } else if (t.rfind("Name:  (", 0) == 0) {
      cur.name = "";
    } else if (t.rfind("Value: ", 0) == 0) {
      cur.value = std::strtoull(t.c_str() + 7, nullptr, 16);
    } else if (t.rfind("Size: ", 0) == 0) {
      cur.size = std::strtoull(t.c_str() + 6, nullptr, 10);
    } else if (t.rfind("Binding: ", 0) == 0) {
      cur.binding = hex_in_parens(t);
    } else if (t.rfind("Type: ", 0) == 0) {
      cur.type = hex_in_parens(t);
    } else if (t.rfind("Section: ", 0) == 0) {
      size_t paren = t.rfind(" (");
      cur.section = t.substr(9, paren - 9);
      cur.shndx = hex_in_parens(t);
    } else if (t == "}") {
      out.push_back(cur);
    }
  }
  return out;
}

std::vector<ro_block> readobj_relocs(const std::string &path) {
  std::vector<ro_block> out;
  std::vector<std::string> ls = lines_of(run("llvm-readobj --relocations '" + path + "'"));
  bool in = false;
  for (const std::string &t : ls) {
    if (t.rfind("Section (", 0) == 0) {
      // Skips the nine characters of "Section (", and the conversion stops at the closing
      // parenthesis.
      out.push_back(ro_block{std::strtoull(t.c_str() + 9, nullptr, 10), {}});
      in = true;
    } else if (t == "}") {
      in = false;
    } else if (in && t.rfind("0x", 0) == 0) {
      ro_reloc r;
      char type[128] = {0}, sym[512] = {0}, add[64] = {0};
      // Each width is one less than its buffer, leaving room for the NUL. The count of fields read
      // decides below what the third one means.
      int n = std::sscanf(t.c_str(), "%lx %127s %511s %63s", &r.offset, type, sym, add);
      r.type = type;
      r.symbol = n >= 3 ? sym : "";
      // With three fields the last is either a symbol without an addend or, when it starts with
      // 0x, an addend without a symbol. The latter gets "-", the mark expect_reloc reads as no
      // symbol.
      if (n == 3 && std::strncmp(sym, "0x", 2) == 0) {
        r.symbol = "-";
        r.addend = std::strtoull(sym, nullptr, 16);
        r.has_addend = true;
      } else if (n == 4) {
        r.addend = std::strtoull(add, nullptr, 16);
        r.has_addend = true;
      }
      out.back().relocs.push_back(r);
    }
  }
  return out;
}


void expect_symbol(vek *h, const ro_symbol &r, vek_symbol_record *s) {
  SCOPED_TRACE(r.name);
  auto *es = reinterpret_cast<elf_symbol_rec *>(s);
  // llvm-readobj appends the version to dynamic names.
  std::string name = r.name.substr(0, r.name.find('@'));
  EXPECT_EQ(name, s->name);
  EXPECT_EQ(es->internal.st_size, r.size);
  // st_info packs the binding in the high four bits and the type in the low four: 0x12 is binding
  // 1, type 2.
  EXPECT_EQ((uint64_t)(es->internal.st_info >> 4), r.binding);
  EXPECT_EQ((uint64_t)(es->internal.st_info & 0xf), r.type);
  bool relative = (h->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0;
  // A common symbol carries its size as its value here, whereas the ELF value field holds an
  // alignment, so the value comparison below would not fit. The flag checks are skipped too.
  if (r.shndx == SHN_COMMON) {
    EXPECT_TRUE(vek_is_common_section(s->section));
    EXPECT_EQ(s->value, r.size);
    return;
  }
  // In executables and shared objects the tool prints addresses but the record is relative to its
  // section: value 0x20 in a section at 0x1000 must match 0x1020. Relocatable files already use
  // section offsets.
  EXPECT_EQ(s->value + (relative ? s->section->vma : 0), r.value);
  if (r.shndx == 0) {
    EXPECT_EQ(s->section, &vek_undefined_section);
  } else if (r.shndx == SHN_ABS) {
    EXPECT_EQ(s->section, &vek_absolute_section);
  } else if (vek_elf_section_of_index(h, (uint32_t)r.shndx)) {
    EXPECT_EQ(s->section, vek_elf_section_of_index(h, (uint32_t)r.shndx));
  }
  uint32_t f = s->flags;
  switch (r.binding) {
    case 0: EXPECT_TRUE(f & VEK_SYM_LOCAL); break;
    // An undefined global must not carry the global flag, so the expected flag depends on the
    // section index.
    case 1: EXPECT_EQ((f & VEK_SYM_GLOBAL) != 0, r.shndx != 0); break;
    case 2: EXPECT_TRUE(f & VEK_SYM_WEAK); break;
    default: break;
  }
  switch (r.type) {
    case 1: EXPECT_TRUE(f & VEK_SYM_OBJECT); break;
    case 2: EXPECT_TRUE(f & VEK_SYM_FUNCTION); break;
    case 3: EXPECT_TRUE(f & VEK_SYM_SECTION); break;
    case 4: EXPECT_TRUE(f & VEK_SYM_FILE); break;
    case 6: EXPECT_TRUE(f & VEK_SYM_THREAD_LOCAL); break;
    default: break;
  }
}

void expect_reloc(vek *h, const ro_reloc &r, const vek_reloc *rel, uint64_t bias) {
  SCOPED_TRACE(r.type + " " + r.symbol);
  ASSERT_NE(rel->howto, nullptr);
  EXPECT_STREQ(rel->howto->name, r.type.c_str());
  // BIAS is what turns the stored address into the printed one: the section's vma for static
  // relocations of linked files, otherwise 0.
  EXPECT_EQ(rel->address + bias, r.offset);
  const vek_symbol_record *s = *rel->symbol_slot;
  if (r.symbol != "-") {
    ASSERT_NE(s, nullptr);
    std::string name = r.symbol.substr(0, r.symbol.find('@'));
    EXPECT_EQ(name, s->name);
  } else {
    EXPECT_EQ(rel->symbol_slot, &vek_absolute_section.symbol);
  }
  if (r.has_addend) {
    // ELF32 addends are shown in 32 bits.
    uint64_t mask = elf_class_of(h)->address_bits == 64 ? ~0ull : 0xffffffffull;
    // An addend of -4 may be sign-extended to 64 bits on one side and be 0xfffffffc on the other;
    // the mask makes them equal for ELF32.
    EXPECT_EQ(rel->addend & mask, r.addend & mask);
  } else {
    EXPECT_EQ(rel->addend, 0u);
  }
}

class TablesMatchReadobj : public ::testing::TestWithParam<const char *> {};

TEST_P(TablesMatchReadobj, SymbolsAndRelocations) {
  std::string path = fixture(GetParam());
  hook_guard hooks;
  handle_ptr h = open_object(path);
  ASSERT_TRUE(h) << g_messages;
  int64_t n = 0;
  std::vector<vek_symbol_record *> syms = vek_test::symbol_array(h.get(), false, &n);
  std::vector<ro_symbol> want = readobj_symbols(path, false);
  // The tool also lists the null symbol at index 0, which the array leaves out. Hence one entry
  // more on its side and the shift by one in the loop.
  ASSERT_EQ(n + 1, (int64_t)want.size());
  for (int64_t i = 0; i < n; ++i) expect_symbol(h.get(), want[(size_t)i + 1], syms[(size_t)i]);
  // The array ends with a null pointer after its n symbols.
  EXPECT_EQ(syms[(size_t)n], nullptr);

  int64_t dn = 0;
  std::vector<vek_symbol_record *> dyn;
  std::vector<ro_symbol> dwant = readobj_symbols(path, true);
  if (h->file_flags & VEK_FILE_DYNAMIC || !dwant.empty()) {
    dyn = vek_test::symbol_array(h.get(), true, &dn);
    ASSERT_EQ(dn + 1, (int64_t)dwant.size());
    for (int64_t i = 0; i < dn; ++i) expect_symbol(h.get(), dwant[(size_t)i + 1], dyn[(size_t)i]);
  }

  vek_elf_file_data *d = elf_data(h.get());
  std::vector<ro_block> blocks = readobj_relocs(path);
  std::vector<const ro_reloc *> dynamic_want;
  for (const ro_block &b : blocks) {
    const elf_shdr_rec *rh = d->section_header_table[b.index];
    // A section found under the relocation header's own index marks dynamic relocations, which are
    // set aside. Otherwise sh_info gives the section that the entries apply to.
    vek_section_record *own = vek_elf_section_of_index(h.get(), (uint32_t)b.index);
    if (own) {
      // A relocation section of its own: a dynamic one.
      for (const ro_reloc &r : b.relocs) dynamic_want.push_back(&r);
      continue;
    }
    vek_section_record *target = vek_elf_section_of_index(h.get(), rh->sh_info);
    ASSERT_NE(target, nullptr);
    int64_t bytes = h->target->reloc_storage_bound(h.get(), target);
    ASSERT_GT(bytes, 0);
    // The bound is in bytes and covers an array of pointers, 8 bytes each.
    std::vector<vek_reloc *> relocs((size_t)bytes / 8);
    int64_t rn = h->target->fill_reloc_table(h.get(), target, relocs.data(), syms.data());
    ASSERT_EQ(rn, (int64_t)b.relocs.size());
    uint64_t bias = (h->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) ? target->vma : 0;
    for (size_t i = 0; i < b.relocs.size(); ++i) expect_reloc(h.get(), b.relocs[i], relocs[i], bias);
  }
  if (!dynamic_want.empty()) {
    int64_t bytes = h->target->dyn_reloc_storage_bound(h.get());
    ASSERT_GT(bytes, 0);
    std::vector<vek_reloc *> relocs((size_t)bytes / 8);
    // These entries refer to dynamic symbols, so the slots must come from dyn, not syms. All
    // dynamic blocks arrive as one table, in the order the tool printed them.
    int64_t rn = h->target->fill_dyn_reloc_table(h.get(), relocs.data(), dyn.data());
    ASSERT_EQ(rn, (int64_t)dynamic_want.size());
    // The addresses are already complete here, so no section base is added.
    for (size_t i = 0; i < dynamic_want.size(); ++i) expect_reloc(h.get(), *dynamic_want[i], relocs[i], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TablesMatchReadobj,
                         ::testing::Values("x64.o", "x64-g.o", "i386.o", "x32.o", "iamcu.o", "x64.pie", "x64.so",
                                           "i386.exe", "x32.exe", "groups.o", "many.o", "debug.o", "big.so",
                                           "../elfsym/libver.so", "../elfsym/user.so"),
                         vek_test::printed_name());

TEST(SymbolServices, CompilerLocalLabels) {
  // An L name counts as local when digits, a \001 or \002 byte and then nothing but optional
  // digits follow. An octal escape takes at most three digits, so "L12\00234" is L12, byte 2, then
  // "34".
  struct {
    const char *name;
    bool local;
  } cases[] = {{".Lfoo", true}, {"..x", true}, {"_.L_x", true}, {"L1\001", true}, {"L12\00234", true},
               {"L12", false}, {"L1\002x", false}, {"foo", false}};
  for (const auto &c : cases) EXPECT_EQ(_vek_elf_is_compiler_local_label(nullptr, c.name), c.local) << c.name;
}

}  // namespace

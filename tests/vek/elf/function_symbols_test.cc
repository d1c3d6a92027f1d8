// The symbol-table function lookup against a plain walk of the whole symbol
// table, on generated symbol tables (aliases, nested and sized-0 symbols,
// file symbols before and after, every binding and type) and on a clang -g
// object, over random query sequences so that the one-entry cache's history
// counts too: the answers and the cache left behind must be the same.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "vek/elf/elf-lines.h"
#include "vek/elf/elf.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

std::string fixture(const std::string &name) { return vek_test::fixture_path("debuginfo", name); }

using vek_test::object;

// The walk over all symbols, written out plainly; its cache is the one-entry
// cache of the library.
struct reference_cache {
  vek_section_record *section = nullptr;
  vek_symbol_record *function = nullptr;
  const char *file_name = nullptr;
  uint64_t size = 0;
  uint64_t code_offset = 0;
};

unsigned elf_type(const vek_symbol_record *s) {
  return reinterpret_cast<const elf_symbol_rec *>(s)->internal.st_info & 0xf;
}

vek_symbol_record *reference_lookup(vek *handle, vek_symbol_record **symbols, vek_section_record *section,
                                    uint64_t offset, reference_cache &c) {
  if (!(c.section == section && c.function && offset >= c.function->value && offset - c.function->value < c.size)) {
    c = reference_cache{section, nullptr, nullptr, 0, 0};
    enum { NOTHING, SYMBOL, FILE_AFTER } state = NOTHING;
    vek_symbol_record *last_file = nullptr;
    auto hook = elf_backend_of(handle)->function_symbol_hook;
    for (vek_symbol_record **p = symbols; *p; ++p) {
      vek_symbol_record *s = *p;
      if (s->flags & VEK_SYM_FILE) {
        last_file = s;
        if (state == SYMBOL) state = FILE_AFTER;
        continue;
      }
      if (state == NOTHING) state = SYMBOL;
      uint64_t at = 0;
      uint64_t size = hook(s, section, &at);
      if (size == 0) continue;
      bool take;
      if (at > offset) {
        if (c.function && at > c.code_offset && at < c.code_offset + c.size) c.size = at - c.code_offset;
        continue;
      }
      if (!c.function || at > c.code_offset) {
        take = true;
      } else if (at < c.code_offset) {
        take = false;
      } else if (!(offset < c.code_offset + c.size)) {
        take = size > c.size;
      } else if (!(offset < c.code_offset + size)) {
        take = false;
      } else if (((c.function->flags & VEK_SYM_FUNCTION) != 0) != ((s->flags & VEK_SYM_FUNCTION) != 0)) {
        take = (s->flags & VEK_SYM_FUNCTION) != 0;
      } else if ((elf_type(c.function) != 0) != (elf_type(s) != 0)) {
        take = elf_type(s) != 0;
      } else {
        take = size < c.size;
      }
      if (!take) continue;
      c.function = s;
      c.size = size;
      c.code_offset = at;
      c.file_name = nullptr;
      if (last_file && ((s->flags & VEK_SYM_LOCAL) || state != FILE_AFTER)) c.file_name = last_file->name;
    }
  }
  return c.function;
}

// Runs queries over sections and offsets, each against one of the symbol
// arrays, and compares answers and caches after every query.
void compare_queries(object &o, const std::vector<std::vector<vek_symbol_record *>> &arrays,
                     const std::vector<vek_section_record *> &sections, const std::vector<uint64_t> &offsets,
                     std::mt19937_64 &rng, reference_cache &want, const std::string &what) {
  for (size_t q = 0; q < offsets.size(); ++q) {
    vek_section_record *section = sections[rng() % sections.size()];
    const std::vector<vek_symbol_record *> &array = arrays[rng() % arrays.size()];
    vek_symbol_record **symbols = const_cast<vek_symbol_record **>(array.data());
    uint64_t offset = offsets[q];
    const char *file = "unset", *function = "unset";
    vek_symbol_record *got = _vek_elf_function_by_symbols(o.handle, symbols, section, offset, &file, &function);
    vek_symbol_record *expect = reference_lookup(o.handle, symbols, section, offset, want);
    std::string where = what + " query " + std::to_string(q) + " section " + std::to_string(section->index) + "+" +
                        std::to_string(offset);
    ASSERT_EQ(got, expect) << where;
    if (expect) {
      EXPECT_EQ(file, want.file_name) << where;
      EXPECT_EQ(function, expect->name) << where;
    }
    auto *cache = static_cast<vek_elf_function_cache *>(elf_data(o.handle)->symtab_function_cache);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->section, want.section) << where;
    EXPECT_EQ(cache->function, want.function) << where;
    EXPECT_EQ(cache->file_name, want.file_name) << where;
    EXPECT_EQ(cache->size, want.size) << where;
    EXPECT_EQ(cache->code_offset, want.code_offset) << where;
    if (::testing::Test::HasFailure()) return;
  }
}

std::string random_table_yaml(std::mt19937_64 &rng) {
  std::string y =
      "--- !ELF\nFileHeader:\n  Class: ELFCLASS64\n  Data: ELFDATA2LSB\n  Type: ET_REL\n  Machine: EM_X86_64\n"
      "Sections:\n"
      "  - Name: .text\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]\n    Size: 96\n"
      "  - Name: .text.b\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]\n    Size: 96\n"
      "  - Name: .data\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC, SHF_WRITE ]\n    Size: 96\n"
      "Symbols:\n";
  const char *sections[] = {".text", ".text", ".text", ".text.b", ".data"};
  const char *types[] = {"STT_FUNC", "STT_FUNC", "STT_NOTYPE", "STT_NOTYPE", "STT_OBJECT", "STT_SECTION", "STT_TLS"};
  const char *bindings[] = {"STB_LOCAL", "STB_GLOBAL", "STB_WEAK"};
  int count = 4 + static_cast<int>(rng() % 40);
  // Locals first, as the ELF gABI wants them; the arrays are shuffled later.
  std::string locals, globals;
  for (int i = 0; i < count; ++i) {
    std::string s;
    if (rng() % 7 == 0) {
      s = "  - Name: file" + std::to_string(i) + ".c\n    Type: STT_FILE\n    Index: SHN_ABS\n";
      locals += s;
      continue;
    }
    const char *binding = bindings[rng() % 3];
    const char *type = types[rng() % 7];
    uint64_t value = rng() % 48;
    uint64_t size = 0;
    switch (rng() % 6) {
      case 0:
      case 1: size = 0; break;
      case 5: size = rng() % 13 == 0 ? UINT64_MAX - rng() % 64 : 40 + rng() % 40; break;
      default: size = 1 + rng() % 24; break;
    }
    s = "  - Name: s" + std::to_string(i) + "\n    Type: " + type + "\n    Section: " + sections[rng() % 5] +
        "\n    Binding: " + binding + "\n    Value: " + std::to_string(value) + "\n    Size: " + std::to_string(size) +
        "\n";
    if (rng() % 3 == 0) s += "    Other: [ STV_HIDDEN ]\n";
    (std::string(binding) == "STB_LOCAL" ? locals : globals) += s;
  }
  return y + locals + globals;
}

// A random array over the file's symbols: the file's order, a shuffle, or a
// draw with repeats, so that file symbols fall before and after the others.
std::vector<vek_symbol_record *> random_array(const std::vector<vek_symbol_record *> &file_order,
                                              std::mt19937_64 &rng) {
  std::vector<vek_symbol_record *> a(file_order.begin(), file_order.end() - 1);
  switch (rng() % 3) {
    case 0: break;
    case 1: std::shuffle(a.begin(), a.end(), rng); break;
    default: {
      std::vector<vek_symbol_record *> drawn;
      size_t n = a.empty() ? 0 : 1 + rng() % (2 * a.size());
      for (size_t i = 0; i < n; ++i) drawn.push_back(a[rng() % a.size()]);
      a = drawn;
    }
  }
  a.push_back(nullptr);
  return a;
}

TEST(FunctionSymbols, SameAsWholeTableWalkOnGeneratedTables) {
  vek_test::scratch_dir dir;
  std::string yaml = dir / "t.yaml", obj = dir / "t.o";
  std::mt19937_64 rng(20261216);
  for (int table = 0; table < 60; ++table) {
    std::string text = random_table_yaml(rng);
    ASSERT_TRUE(vek_test::write_file(yaml, text));
    ASSERT_EQ(std::system(("yaml2obj " + yaml + " -o " + obj).c_str()), 0) << text;
    object o(obj);
    ASSERT_NE(o.handle, nullptr) << text;
    ASSERT_GT(o.symbols.size(), 1u) << text;
    std::vector<vek_section_record *> sections;
    for (vek_section_record *s = o.handle->first_section; s; s = s->next) sections.push_back(s);
    // Rounds of queries over two arrays each; the cache and the indexes of
    // earlier rounds stay, so every array is kept until the file is closed.
    std::vector<std::vector<std::vector<vek_symbol_record *>>> rounds;
    reference_cache want;
    for (int round = 0; round < 6; ++round) {
      rounds.push_back({random_array(o.symbols, rng), random_array(o.symbols, rng)});
      std::vector<uint64_t> offsets;
      for (int q = 0; q < 150; ++q) offsets.push_back(rng() % 9 == 0 ? UINT64_MAX - rng() % 4 : rng() % 100);
      compare_queries(o, rounds.back(), sections, offsets, rng, want,
                      "table " + std::to_string(table) + " round " + std::to_string(round) + "\n" + text);
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_TRUE(o.handle->target->drop_cached_memory(o.handle));
    if (::testing::Test::HasFailure()) break;
  }
}

// A clang -g object and a linked -O2 program: every offset of every code
// section, upwards, downwards and at random.
TEST(FunctionSymbols, SameAsWholeTableWalkOnCompiledFiles) {
  std::mt19937_64 rng(7);
  for (const char *name : {"lines-link.o", "lines-v5-O2.exe"}) {
    object o(fixture(name));
    ASSERT_NE(o.handle, nullptr) << name;
    std::vector<vek_section_record *> code;
    for (vek_section_record *s = o.handle->first_section; s; s = s->next)
      if (s->flags & VEK_SECF_CODE) code.push_back(s);
    ASSERT_FALSE(code.empty()) << name;
    std::vector<std::vector<vek_symbol_record *>> arrays{o.symbols};
    reference_cache want;
    for (vek_section_record *s : code) {
      std::vector<uint64_t> offsets;
      for (uint64_t x = 0; x <= s->size; ++x) offsets.push_back(x);
      std::vector<vek_section_record *> one{s};
      compare_queries(o, arrays, one, offsets, rng, want, std::string(name) + " upwards");
      std::reverse(offsets.begin(), offsets.end());
      compare_queries(o, arrays, one, offsets, rng, want, std::string(name) + " downwards");
      std::shuffle(offsets.begin(), offsets.end(), rng);
      compare_queries(o, arrays, code, offsets, rng, want, std::string(name) + " at random");
    }
  }
}

}  // namespace

// Lookups that reach beyond one unit's line table: strings and abstract
// DIEs in an alternate debug file, variables, lookups by symbol with and
// without the name index, and the symbol bias. Expected values come from the
// fixtures' sources or from llvm-dwarfdump (values only).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/vek/dwarf_cuts.h"
#include "vek/dwarf2.h"
#include "vek/elf/elf.h"
#include "vek/format.h"
#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

using vek_test::g_messages;
using hook_guard = vek_test::message_guard;

std::string fixture(const std::string &name) { return vek_test::fixture_path("debuginfo", name); }

using vek_test::run;

// An opened object with its symbol array, closed with its cached DWARF.
struct object : vek_test::object {
  explicit object(const std::string &path) : vek_test::object(path, VEK_FILE_DECOMPRESS) {}
  // The reader state the ELF vector keeps for the file.
  vek_dwarf_reader_state *state() const {
    return static_cast<vek_dwarf_reader_state *>(elf_data(handle)->dwarf2_cache);
  }
};

struct located {
  bool found = false;
  std::string file, function;
  uint32_t line = 0;
};

located at_symbol_offset(const object &o, const char *name, uint64_t delta, const char *alt = nullptr) {
  located r;
  vek_symbol_record *sym = o.symbol(name);
  if (!sym) return r;
  const char *file = nullptr, *function = nullptr;
  vek_symbol_record **syms = const_cast<vek_symbol_record **>(o.symbols.data());
  r.found = o.handle->target->locate_source_alt(o.handle, alt, syms, sym->section, sym->value + delta, &file,
                                                &function, &r.line, nullptr);
  r.file = file ? file : "";
  r.function = function ? function : "";
  return r;
}

located by_symbol(const object &o, const char *name) {
  located r;
  vek_symbol_record *sym = o.symbol(name);
  if (!sym) return r;
  const char *file = nullptr;
  vek_symbol_record **syms = const_cast<vek_symbol_record **>(o.symbols.data());
  r.found = o.handle->target->locate_symbol_line(o.handle, syms, sym, &file, &r.line);
  r.file = file ? file : "";
  return r;
}

// alt.exe names its strings and the abstract DIE of _start in
// alt-shared.debug, found beside it through .gnu_debugaltlink;
// alt-nolink.exe gets the same file from the caller.
TEST(DwarfAltFile, StringsAndAbstractDiesFromTheAlternateFile) {
  struct alt_case {
    const char *exe;
    const char *alt;
  };
  const std::string shared = fixture("alt-shared.debug");
  for (const alt_case &c : {alt_case{"alt.exe", nullptr}, alt_case{"alt-nolink.exe", shared.c_str()}}) {
    object o(fixture(c.exe));
    ASSERT_NE(o.handle, nullptr) << c.exe;
    hook_guard guard;
    located helper = at_symbol_offset(o, "helper", 1, c.alt);
    EXPECT_TRUE(helper.found) << c.exe;
    EXPECT_EQ(helper.function, "helper") << c.exe;
    EXPECT_EQ(helper.file, "/src/alt-main.c") << c.exe;
    EXPECT_EQ(helper.line, 21u) << c.exe;
    located start = at_symbol_offset(o, "_start", 0, c.alt);
    EXPECT_EQ(start.function, "_start") << c.exe;
    EXPECT_EQ(start.line, 10u) << c.exe;
    // By symbol: the declarations, one of them in the alternate file's own
    // line table, reached through a DW_FORM_ref_addr inside that file.
    located decl = by_symbol(o, "_start");
    EXPECT_TRUE(decl.found) << c.exe;
    EXPECT_EQ(decl.file, "/src/shared.h") << c.exe;
    EXPECT_EQ(decl.line, 9u) << c.exe;
    decl = by_symbol(o, "helper");
    EXPECT_EQ(decl.file, "/src/alt-main.c") << c.exe;
    EXPECT_EQ(decl.line, 19u) << c.exe;
    EXPECT_EQ(g_messages, "") << c.exe;
  }
}

// Without its alternate file the program still shows lines; names come from
// the symbol table.
TEST(DwarfAltFile, MissingOrUnusableAlternateFile) {
  object o(fixture("alt-nolink.exe"));
  ASSERT_NE(o.handle, nullptr);
  hook_guard guard;
  located helper = at_symbol_offset(o, "helper", 1);
  EXPECT_TRUE(helper.found);
  EXPECT_EQ(helper.line, 21u);
  EXPECT_EQ(helper.function, "helper");
  EXPECT_EQ(g_messages, "DWARF error: unable to read alt ref 21\n");

  // A caller-named alternate file that is a directory or a FIFO is refused
  // without reading (and without waiting on the FIFO).
  std::string dir = testing::TempDir() + "alt-dir";
  std::string fifo = testing::TempDir() + "alt-fifo";
  mkdir(dir.c_str(), 0700);
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &bad : {dir, fifo, testing::TempDir() + "alt-missing"}) {
    object fresh(fixture("alt-nolink.exe"));
    located r = at_symbol_offset(fresh, "helper", 1, bad.c_str());
    EXPECT_EQ(r.line, 0u) << bad;
  }
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

// Variables: a global of a data section answers with its declaration, by
// symbol and by its address in the section.
TEST(DwarfVariables, GlobalsAnswerWithTheirDeclaration) {
  {
    object o(fixture("alt.exe"));
    ASSERT_NE(o.handle, nullptr);
    located v = by_symbol(o, "counter");
    EXPECT_TRUE(v.found);
    EXPECT_EQ(v.file, "/src/alt-main.c");
    EXPECT_EQ(v.line, 5u);
    // At its address in .data, where a local symbol of another name sits
    // too, the global symbol is the one looked up.
    located a = at_symbol_offset(o, "counter", 0);
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.line, 5u);
    vek_symbol_record *local = o.symbol("zz_local");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->value, o.symbol("counter")->value);
  }
  object o(fixture("lines-v4.exe"));
  ASSERT_NE(o.handle, nullptr);
  std::string info = run("llvm-dwarfdump --debug-info --name=total " + fixture("lines-v4.exe"));
  size_t at = info.find("DW_AT_decl_line\t(");
  ASSERT_NE(at, std::string::npos);
  uint32_t want = static_cast<uint32_t>(std::strtoul(info.c_str() + at + std::strlen("DW_AT_decl_line\t("), nullptr, 10));
  located v = by_symbol(o, "total");
  EXPECT_TRUE(v.found);
  EXPECT_NE(v.file.find("lines.c"), std::string::npos) << v.file;
  EXPECT_EQ(v.line, want);
  located a = at_symbol_offset(o, "total", 0);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.line, want);
  // A variable on the stack has no address to be found at, so the unit
  // keeps only the one at a fixed address.
  vek_dwarf_reader_state *state = o.state();
  ASSERT_NE(state, nullptr);
  int fixed = 0, on_stack = 0;
  for (vek_dwarf_unit *u = state->main_file.units; u; u = u->next_unit)
    for (vek_dwarf_variable *var = u->variables; var; var = var->prev) (var->on_stack ? on_stack : fixed) += 1;
  EXPECT_EQ(fixed, 1);
  EXPECT_EQ(on_stack, 0);
}

// Symbol lookups answer the same before and after the name index is built
// (after 100 of them); a function's answer is its declaration.
TEST(DwarfSymbolLookups, NameIndexAgreesWithTheScan) {
  object o(fixture("lines-v4.exe"));
  ASSERT_NE(o.handle, nullptr);
  std::vector<const char *> names = {"sum_squares", "square", "_start", "total"};
  std::vector<located> first;
  for (const char *n : names) first.push_back(by_symbol(o, n));
  EXPECT_TRUE(first[0].found);
  EXPECT_EQ(first[0].line, 12u);
  EXPECT_EQ(first[1].line, 7u);
  EXPECT_EQ(first[2].line, 19u);
  vek_dwarf_reader_state *state = o.state();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->index_status, DW_INDEX_OFF);
  for (int round = 0; round < 30; ++round) {
    for (size_t i = 0; i < names.size(); ++i) {
      located again = by_symbol(o, names[i]);
      EXPECT_EQ(again.found, first[i].found) << names[i];
      EXPECT_EQ(again.file, first[i].file) << names[i];
      EXPECT_EQ(again.line, first[i].line) << names[i];
    }
  }
  EXPECT_EQ(state->index_status, DW_INDEX_ON);
  ASSERT_NE(state->function_index, nullptr);
  EXPECT_NE(vek_hash_find(state->function_index, "sum_squares", false, false), nullptr);
  EXPECT_NE(vek_hash_find(state->variable_index, "total", false, false), nullptr);
  // A decorated name is not in the index: the unit scan finds the DWARF
  // name inside it.
  vek_symbol_record clone = *o.symbol("sum_squares");
  clone.name = "sum_squares.cold";
  const char *file = nullptr;
  uint32_t line = 0;
  ASSERT_TRUE(o.handle->target->locate_symbol_line(o.handle, o.symbols.data(), &clone, &file, &line));
  EXPECT_EQ(line, 12u);
  EXPECT_EQ(std::string(file ? file : ""), first[0].file);
}

// The bias is the difference between a function's DWARF address and its
// symbol's address: 0 when they agree.
TEST(DwarfSymbolLookups, SymbolBias) {
  object o(fixture("lines-v4.exe"));
  ASSERT_NE(o.handle, nullptr);
  vek_dwarf_reader_state *none = nullptr;
  EXPECT_EQ(_vek_dwarf2_symbol_bias(o.symbols.data(), &none), 0);
  by_symbol(o, "sum_squares");
  vek_dwarf_reader_state *state = o.state();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(_vek_dwarf2_symbol_bias(o.symbols.data(), &state), 0);
  EXPECT_EQ(_vek_dwarf2_symbol_bias(nullptr, &state), 0);
  // Function symbols placed 0x40 below their code.
  std::vector<vek_symbol_record> moved;
  for (vek_symbol_record *s : o.symbols)
    if (s && (s->flags & VEK_SYM_FUNCTION)) moved.push_back(*s);
  ASSERT_FALSE(moved.empty());
  std::vector<vek_symbol_record *> table;
  for (vek_symbol_record &s : moved) {
    s.value -= 0x40;
    table.push_back(&s);
  }
  table.push_back(nullptr);
  EXPECT_EQ(_vek_dwarf2_symbol_bias(table.data(), &state), 0x40);
}

// Every lookup of a file: each code address (with its inlining chain),
// each symbol, and the symbol bias.
void look_up_everything(const object &o, vek_dwarf_reader_state **slot) {
  vek_symbol_record **syms = const_cast<vek_symbol_record **>(o.symbols.data());
  for (vek_section_record *s = o.handle->first_section; s; s = s->next) {
    if (!(s->flags & VEK_SECF_CODE)) continue;
    for (uint64_t off = 0; off < s->size; ++off) {
      const char *file = nullptr, *function = nullptr;
      uint32_t line = 0, disc = 0;
      _vek_dwarf2_nearest_line_alt(o.handle, nullptr, syms, nullptr, s, off, &file, &function, &line, &disc,
                                   vek_dwarf_section_names, slot);
      while (_vek_dwarf2_inliner_step(o.handle, &file, &function, &line, slot)) {
      }
    }
  }
  for (vek_symbol_record **p = syms; *p; ++p) {
    if (!(*p)->section || !(*p)->name) continue;
    const char *file = nullptr;
    uint32_t line = 0;
    _vek_dwarf2_nearest_line_alt(o.handle, nullptr, syms, *p, nullptr, 0, &file, nullptr, &line, nullptr,
                                 vek_dwarf_section_names, slot);
  }
  _vek_dwarf2_symbol_bias(syms, slot);
}

// Every debug section of relocatable objects (read with their relocations
// applied) and of a program with an alternate file, cut at every size: each
// lookup runs safely (the sanitizer build checks the reads), and the cut
// gives the reports and error code it must give. A unit that no longer fits
// in .debug_info is not read, and an index or range list past the end of its
// table is not used, without a report. A cut abbreviation table is reported
// as in DwarfTruncated.EveryPrefixGivesItsError, and so is a cut .debug_line.
// A string section reports each reference at or past the cut (those of the
// empty section are all of them). A reference into the alternate file's
// .debug_info past the cut cannot be read; one before it finds no DIE whole.
TEST(DwarfTruncated, EveryPrefixOfEverySection) {
  struct cut {
    const char *file;
    bool alt;
    uint32_t row;
    unsigned char *vek_dwarf_file::*buffer;
    uint64_t vek_dwarf_file::*size;
  };
  using F = vek_dwarf_file;
  const cut cuts[] = {
      {"lines-fs-v5.o", false, DW_ROW_INFO, &F::info, &F::info_size},
      {"lines-fs-v5.o", false, DW_ROW_ABBREV, &F::abbrev, &F::abbrev_size},
      {"lines-fs-v5.o", false, DW_ROW_LINE, &F::line, &F::line_size},
      {"lines-fs-v5.o", false, DW_ROW_RNGLISTS, &F::rnglists, &F::rnglists_size},
      {"lines-fs-v5.o", false, DW_ROW_STR_OFFSETS, &F::str_offsets, &F::str_offsets_size},
      {"lines-fs-v5.o", false, DW_ROW_ADDR, &F::addr, &F::addr_size},
      {"lines-fs-v5.o", false, DW_ROW_LINE_STR, &F::line_str, &F::line_str_size},
      {"lines-fs-v5.o", false, DW_ROW_STR, &F::str, &F::str_size},
      {"lines-fs-v4.o", false, DW_ROW_INFO, &F::info, &F::info_size},
      {"lines-fs-v4.o", false, DW_ROW_RANGES, &F::ranges, &F::ranges_size},
      {"alt.exe", false, DW_ROW_INFO, &F::info, &F::info_size},
      {"alt.exe", true, DW_ROW_ALT_INFO, &F::info, &F::info_size},
      {"alt.exe", true, DW_ROW_ALT_STR, &F::str, &F::str_size},
      {"alt.exe", true, DW_ROW_LINE, &F::line, &F::line_size},
  };
  for (const cut &c : cuts) {
    object o(fixture(c.file));
    ASSERT_NE(o.handle, nullptr) << c.file;
    bool spread = !(o.handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC));
    vek_dwarf_reader_state *state = nullptr;
    // Loads the state and the section to cut; false when it is not there.
    auto prepare = [&]() -> vek_dwarf_file * {
      if (!_vek_dwarf2_load(o.handle, nullptr, vek_dwarf_section_names, o.symbols.data(), &state, spread))
        return nullptr;
      dw_restore_section_addresses(state);
      if (c.alt && !dw_open_alt_file(state, o.handle)) return nullptr;
      vek_dwarf_file *f = c.alt ? &state->alt_file : &state->main_file;
      if (!dw_load_section(f->handle, vek_dwarf_section_names, c.row, f->symbols, 0, &(f->*c.buffer), &(f->*c.size)))
        return nullptr;
      return f;
    };
    hook_guard guard;
    vek_dwarf_file *f = prepare();
    ASSERT_NE(f, nullptr) << c.file << " row " << c.row << g_messages;
    std::vector<unsigned char> whole(f->*c.buffer, f->*c.buffer + f->*c.size);
    ASSERT_FALSE(whole.empty()) << c.file << " row " << c.row;
    _vek_dwarf2_release(o.handle, &state);
    std::vector<uint64_t> referenced;  // offsets into the cut section, as the empty section reports them
    for (size_t n = 0; n < whole.size(); ++n) {
      SCOPED_TRACE(std::string(c.file) + (c.alt ? " alternate" : "") + " row " + std::to_string(c.row) + " cut at " +
                   std::to_string(n));
      f = prepare();
      ASSERT_NE(f, nullptr);
      std::free(f->*c.buffer);
      auto *bytes = static_cast<unsigned char *>(std::malloc(n + 1));
      std::memcpy(bytes, whole.data(), n);
      bytes[n] = 0;
      f->*c.buffer = bytes;
      f->*c.size = n;
      g_messages.clear();
      vek_thread_reset();
      look_up_everything(o, &state);
      _vek_dwarf2_release(o.handle, &state);
      std::string want;
      vek_error_code want_code = VEK_ERR_BAD_VALUE;
      switch (c.row) {
        case DW_ROW_ABBREV:
          if (n == 0) {
            want = "DWARF error: could not find abbrev number 1\n";
          } else {
            EXPECT_TRUE(vek_last_error() == VEK_ERR_NONE || vek_last_error() == VEK_ERR_BAD_VALUE);
            for (const std::string &m : vek_test::split_lines(g_messages))
              EXPECT_EQ(m.rfind("DWARF error: ", 0), 0u) << m;
            want = g_messages;
            want_code = vek_last_error();
          }
          break;
        case DW_ROW_LINE:
          want = dwarf_cuts::line_report(n, vek_read_le32(whole.data()));
          break;
        case DW_ROW_LINE_STR:
        case DW_ROW_ALT_STR:
          if (n == 0) {
            referenced = dwarf_cuts::reported_offsets(g_messages);
            ASSERT_FALSE(referenced.empty());
          }
          want = dwarf_cuts::string_reports(c.row == DW_ROW_LINE_STR ? ".debug_line_str" : ".debug_str",
                                            referenced, n);
          if (want.empty()) want_code = VEK_ERR_NONE;
          break;
        case DW_ROW_ALT_INFO: {
          if (n == 0) {
            referenced = dwarf_cuts::reported_offsets(g_messages);
            ASSERT_EQ(referenced.size(), 1u);
          }
          std::string ref = std::to_string(referenced[0]);
          if (n <= referenced[0])
            want = "DWARF error: offset (" + ref + ") greater than or equal to .debug_info size (" + std::to_string(n) +
                   ")\nDWARF error: unable to read alt ref " + ref + "\n";
          else
            want = "DWARF error: unable to locate abstract instance DIE ref " + ref + "\n";
          break;
        }
        default:
          want_code = VEK_ERR_NONE;
          break;
      }
      EXPECT_EQ(g_messages, want);
      EXPECT_EQ(vek_last_error(), want_code) << vek_error_message(vek_last_error());
      if (::testing::Test::HasFailure()) return;
      for (vek_section_record *s = o.handle->first_section; s && spread; s = s->next)
        ASSERT_EQ(s->vma, 0u) << c.file << " " << s->name;
    }
  }
}

// A version 5 unit DIE whose index forms stand where the other kind of
// value belongs (an address index as DW_AT_comp_dir and DW_AT_name, a string
// index as DW_AT_stmt_list and DW_AT_addr_base), all resolved after the
// rest: none is taken as a value of the wrong kind.
TEST(DwarfUnits, IndexFormsOfTheWrongKind) {
  object o(fixture("lines-v5.exe"));
  ASSERT_NE(o.handle, nullptr);
  vek_dwarf_reader_state *state = nullptr;
  ASSERT_TRUE(_vek_dwarf2_load(o.handle, nullptr, vek_dwarf_section_names, nullptr, &state, false));
  vek_dwarf_file *f = &state->main_file;
  static const unsigned char abbrev[] = {1,    0x11, 0,    0x1b, 0x29, 0x03, 0x29, 0x10,
                                         0x25, 0x73, 0x25, 0,    0,    0};
  static const unsigned char info[] = {13, 0, 0, 0, 5, 0, 1, 8, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  std::free(f->info);
  f->info = static_cast<unsigned char *>(std::malloc(sizeof info + 1));
  std::memcpy(f->info, info, sizeof info);
  f->info_size = sizeof info;
  std::free(f->abbrev);
  f->abbrev = static_cast<unsigned char *>(std::malloc(sizeof abbrev + 1));
  std::memcpy(f->abbrev, abbrev, sizeof abbrev);
  f->abbrev_size = sizeof abbrev;
  hook_guard guard;
  vek_dwarf_unit *u = stash_comp_unit(state, f);
  ASSERT_NE(u, nullptr) << g_messages;
  EXPECT_EQ(u->comp_dir, nullptr);
  EXPECT_EQ(u->name, nullptr);
  EXPECT_FALSE(u->has_stmt_list);
  EXPECT_FALSE(u->has_addr_base);
  EXPECT_EQ(g_messages, "DWARF error: DW_AT_comp_dir attribute encountered with a non-string form\n");
  _vek_dwarf2_release(o.handle, &state);
}

}  // namespace

// The DWARF version 1 line reader, on hand-written objects (two units in
// ".debug" and ".line") and copies of them with sections cut short or bytes
// changed. Expected values come from the assembly source, units.s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/support/scratch.h"
#include "vek/dwarf1.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

std::string fixture(const std::string &name) { return vek_test::fixture_path("dwarf1", name); }

// An opened object with its symbol array and a DWARF 1 state of the test's
// own (the vector's slot keeps another).
struct object : vek_test::object {
  vek_dwarf1_reader_state *state = nullptr;
  explicit object(const std::string &path) : vek_test::object(path) {}
  ~object() {
    if (handle) _vek_dwarf1_release(handle, &state);
  }
};

struct answer {
  bool found = false;
  std::string file, function;
  uint32_t line = 0;
};

std::string text_of(const char *s) { return s ? s : "(none)"; }

answer lookup_direct(object *o, vek_section_record *section, uint64_t offset) {
  const char *file = nullptr, *function = nullptr;
  answer a;
  a.found = _vek_dwarf1_nearest_line(o->handle, o->symbols.data(), section, offset, &file, &function, &a.line,
                                     &o->state);
  a.file = text_of(file);
  a.function = text_of(function);
  return a;
}

answer lookup_vector(object *o, vek_section_record *section, uint64_t offset) {
  const char *file = nullptr, *function = nullptr;
  answer a;
  a.found = o->handle->target->locate_source(o->handle, o->symbols.data(), section, offset, &file, &function,
                                             &a.line, nullptr);
  a.file = text_of(file);
  a.function = text_of(function);
  return a;
}

// A found answer with FUNCTION, FILE and LINE; a null FUNCTION or FILE is
// not checked.
testing::AssertionResult gives(const answer &a, const char *function, const char *file, uint32_t line) {
  if (a.found && (!function || a.function == function) && (!file || a.file == file) && a.line == line)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "found " << a.found << ", function " << a.function << ", file " << a.file
                                     << ", line " << a.line;
}

// Addresses as a function symbol plus a distance, with what the reader
// must give for them (units.s).
struct address_case {
  const char *symbol;
  uint64_t delta;
  const char *file;
  const char *function;
  uint32_t line;
};

const address_case k_units[] = {
    {"alpha", 0, "one.c", "alpha", 3}, {"alpha", 1, "one.c", "alpha", 3}, {"alpha", 4, "one.c", "alpha", 4},
    {"alpha", 5, "one.c", "alpha", 4}, {"alpha", 6, "one.c", "alpha", 5}, {"alpha", 7, "one.c", "alpha", 5},
    {"beta", 0, "one.c", "beta", 8},   {"beta", 2, "one.c", "beta", 9},   {"gamma", 0, "two.c", "gamma", 20},
    {"gamma", 4, "two.c", "gamma", 20}, {"gamma", 5, "two.c", "gamma", 21},
};

class Dwarf1Units : public ::testing::TestWithParam<const char *> {};

// Each address answers with its unit's name, its function and its line,
// directly and through the ELF vector (where DWARF 2 finds nothing first),
// whatever the order of the lookups (the second unit read first, or the
// first unit answering from the list of units already read).
TEST_P(Dwarf1Units, AddressGivesFileFunctionAndLine) {
  for (bool backwards : {false, true}) {
    object o(fixture(GetParam()));
    ASSERT_NE(o.handle, nullptr);
    vek_test::message_guard quiet;
    for (size_t n = 0; n < std::size(k_units); ++n) {
      const address_case &c = k_units[backwards ? std::size(k_units) - 1 - n : n];
      const vek_symbol_record *sym = o.symbol(c.symbol);
      ASSERT_NE(sym, nullptr) << c.symbol;
      for (answer a : {lookup_direct(&o, sym->section, sym->value + c.delta),
                       lookup_vector(&o, sym->section, sym->value + c.delta)}) {
        SCOPED_TRACE(std::string(c.symbol) + "+" + std::to_string(c.delta));
        EXPECT_TRUE(gives(a, c.function, c.file, c.line));
      }
    }
    EXPECT_EQ(vek_test::g_messages, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Dwarf1Units, ::testing::Values("units.o", "units.exe"), vek_test::printed_name());

// Outside every unit, and past the last line entry of a unit, nothing
// answers; releasing the state twice is harmless and a later lookup reads
// the sections again; the vector's release of cached memory runs twice.
TEST(Dwarf1, OutsideUnitsAndRelease) {
  object o(fixture("units.o"));
  ASSERT_NE(o.handle, nullptr);
  const vek_symbol_record *gamma = o.symbol("gamma");
  ASSERT_NE(gamma, nullptr);
  EXPECT_FALSE(lookup_direct(&o, gamma->section, gamma->value + 6).found);
  EXPECT_FALSE(lookup_direct(&o, gamma->section, 0x1000).found);
  ASSERT_NE(o.state, nullptr);
  EXPECT_NE(o.state->units, nullptr);
  _vek_dwarf1_release(o.handle, &o.state);
  EXPECT_EQ(o.state, nullptr);
  _vek_dwarf1_release(o.handle, &o.state);
  EXPECT_TRUE(gives(lookup_direct(&o, gamma->section, gamma->value), nullptr, nullptr, 20));
  EXPECT_TRUE(gives(lookup_vector(&o, gamma->section, gamma->value + 5), nullptr, nullptr, 21));
  // The vector's release frees its own state with the rest of the file's
  // cached memory.
  _vek_dwarf1_release(o.handle, &o.state);
  EXPECT_TRUE(o.handle->target->drop_cached_memory(o.handle));
  EXPECT_TRUE(o.handle->target->drop_cached_memory(o.handle));
}

// The first unit names itself as its sibling, and its first function points
// back at the unit: every lookup ends; the first function still answers,
// the walk of the functions stops at the backward link, and the second
// unit is found past the first unit's children.
TEST(Dwarf1, SelfAndBackwardSiblingsEnd) {
  object o(fixture("self-sibling.o"));
  ASSERT_NE(o.handle, nullptr);
  const vek_symbol_record *alpha = o.symbol("alpha");
  const vek_symbol_record *beta = o.symbol("beta");
  const vek_symbol_record *gamma = o.symbol("gamma");
  ASSERT_TRUE(alpha && beta && gamma);
  EXPECT_FALSE(lookup_direct(&o, alpha->section, 0x1000).found);
  EXPECT_TRUE(gives(lookup_direct(&o, alpha->section, alpha->value + 4), "alpha", nullptr, 4));
  EXPECT_TRUE(gives(lookup_direct(&o, beta->section, beta->value), "(none)", "one.c", 8));
  EXPECT_TRUE(gives(lookup_direct(&o, gamma->section, gamma->value + 5), "gamma", nullptr, 21));
  // Through the vector the symbol table names the function DWARF 1 missed.
  EXPECT_TRUE(gives(lookup_vector(&o, beta->section, beta->value + 2), "beta", "one.c", 9));
}

// Units without line offsets answer nothing (the vector falls back to the
// symbols, line 0); a line table of length 8 has no entries, but its
// unit's functions still answer.
TEST(Dwarf1, MissingAndEmptyLineTables) {
  {
    object o(fixture("no-lines.o"));
    ASSERT_NE(o.handle, nullptr);
    const vek_symbol_record *beta = o.symbol("beta");
    ASSERT_NE(beta, nullptr);
    EXPECT_FALSE(lookup_direct(&o, beta->section, beta->value).found);
    EXPECT_TRUE(gives(lookup_vector(&o, beta->section, beta->value), "beta", nullptr, 0));
  }
  object o(fixture("short-lines.o"));
  ASSERT_NE(o.handle, nullptr);
  const vek_symbol_record *alpha = o.symbol("alpha");
  const vek_symbol_record *gamma = o.symbol("gamma");
  ASSERT_TRUE(alpha && gamma);
  EXPECT_TRUE(gives(lookup_direct(&o, alpha->section, alpha->value + 4), "alpha", "(none)", 0));
  EXPECT_TRUE(gives(lookup_direct(&o, gamma->section, gamma->value), nullptr, nullptr, 20));
}

// A unit whose sibling is the DIE right after it has no children: its
// lines answer, but no function of its own (the function's DIE is then read
// as one more DIE between units).
TEST(Dwarf1, UnitWhoseFirstChildIsItsSibling) {
  object o(fixture("childless.o"));
  ASSERT_NE(o.handle, nullptr);
  const vek_symbol_record *gamma = o.symbol("gamma");
  ASSERT_NE(gamma, nullptr);
  EXPECT_TRUE(gives(lookup_direct(&o, gamma->section, gamma->value + 5), "(none)", "two.c", 21));
  ASSERT_NE(o.state, nullptr);
  ASSERT_NE(o.state->units, nullptr);
  EXPECT_EQ(o.state->units->first_child, nullptr);
}

// A block attribute longer than what is left of its DIE fails the DIE: the
// walk of the first unit's functions stops there and the lookup fails;
// later lookups answer from the functions found before the damaged DIE.
// The second unit, reached through the first unit's sibling, answers.
TEST(Dwarf1, BlockPastItsDieFails) {
  object o(fixture("bad-block.o"));
  ASSERT_NE(o.handle, nullptr);
  const vek_symbol_record *alpha = o.symbol("alpha");
  const vek_symbol_record *beta = o.symbol("beta");
  const vek_symbol_record *gamma = o.symbol("gamma");
  ASSERT_TRUE(alpha && beta && gamma);
  vek_set_error(VEK_ERR_NONE);
  EXPECT_FALSE(lookup_direct(&o, alpha->section, alpha->value).found);
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_TRUE(gives(lookup_direct(&o, alpha->section, alpha->value + 4), "alpha", nullptr, 4));
  EXPECT_TRUE(gives(lookup_direct(&o, beta->section, beta->value), "(none)", nullptr, 8));
  EXPECT_TRUE(gives(lookup_direct(&o, gamma->section, gamma->value), "gamma", nullptr, 20));
}

// ---------------------------------------------------------------------------
// Damaged copies

using vek_test::le_at;

// Where the ELF64 section header of name sits in the file, and where its
// contents start and how long they are.
struct section_place {
  size_t header = 0;
  size_t offset = 0;
  size_t size = 0;
};

section_place find_section(const std::vector<unsigned char> &b, const char *name) {
  size_t shoff = le_at(b, 0x28, 8);
  size_t entsize = le_at(b, 0x3a, 2);
  size_t count = le_at(b, 0x3c, 2);
  size_t strndx = le_at(b, 0x3e, 2);
  size_t strtab = le_at(b, shoff + strndx * entsize + 0x18, 8);
  for (size_t i = 0; i < count; ++i) {
    size_t h = shoff + i * entsize;
    const char *n = reinterpret_cast<const char *>(b.data()) + strtab + le_at(b, h, 4);
    if (std::strcmp(n, name) == 0) return {h, le_at(b, h + 0x18, 8), le_at(b, h + 0x20, 8)};
  }
  return {};
}

// The end of the last field that relocation section ".rela" NAME of the
// ELF64 file B relocates (4 bytes but for R_X86_64_64), or 0 without one.
size_t relocated_end(const std::vector<unsigned char> &b, const char *name) {
  section_place rela = find_section(b, (std::string(".rela") + name).c_str());
  size_t end = 0;
  for (size_t at = rela.offset; at + 24 <= rela.offset + rela.size; at += 24) {
    size_t width = (le_at(b, at + 8, 4) == 1) ? 8 : 4;
    end = std::max<size_t>(end, le_at(b, at, 8) + width);
  }
  return end;
}

// What the direct lookups of every byte of ".text" gave: whether each found
// an answer and the error code it left.
struct walk_result {
  std::vector<bool> found;
  std::vector<vek_error_code> codes;
};

// Looks up every byte of ".text" in the file at PATH, directly and through
// the vector; nothing may crash or hang.
walk_result walk_every_address(const std::string &path) {
  walk_result w;
  object o(path);
  EXPECT_NE(o.handle, nullptr);
  if (!o.handle) return w;
  vek_section_record *text = vek_lookup_section(o.handle, ".text");
  EXPECT_NE(text, nullptr);
  if (!text) return w;
  for (uint64_t offset = 0; offset <= text->size; ++offset) {
    vek_thread_reset();
    w.found.push_back(lookup_direct(&o, text, offset).found);
    w.codes.push_back(vek_last_error());
    lookup_vector(&o, text, offset);
  }
  return w;
}

// A changed copy of a file, and what was changed.
struct changed_copy {
  std::string what;
  std::vector<unsigned char> bytes;
};
using change_fn = std::function<std::vector<changed_copy>(const std::vector<unsigned char> &, const section_place &,
                                                         size_t)>;
// Checks what the walk of a copy changed at AT of section NAME gave.
using check_fn = std::function<void(const std::string &name, size_t at, const walk_result &)>;

// Every copy of units.o that CHANGE makes for each position of ".debug" and
// of ".line", written to a scratch file called after KIND, walked and
// checked by CHECK. The reader reports nothing as a message.
void walk_changed_copies(const char *kind, const change_fn &change, const check_fn &check) {
  std::vector<unsigned char> original = vek_test::read_bytes(fixture("units.o"));
  ASSERT_FALSE(original.empty());
  vek_test::scratch_dir dir;
  std::string path = dir / (std::string(kind) + ".o");
  vek_test::message_guard capture;
  for (const char *name : {".debug", ".line"}) {
    section_place place = find_section(original, name);
    ASSERT_NE(place.size, 0u) << name;
    for (size_t at = 0; at < place.size; ++at) {
      for (const changed_copy &copy : change(original, place, at)) {
        SCOPED_TRACE(std::string(name) + " " + copy.what);
        ASSERT_TRUE(vek_test::write_file(path, copy.bytes));
        walk_result w = walk_every_address(path);
        ASSERT_FALSE(w.found.empty());
        check(name, at, w);
        EXPECT_EQ(vek_test::g_messages, "");
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// Each section's size cut to every length short of its own. Its relocations
// must still fit: a cut before the end of the last relocated field fails the
// section's load as a bad value. A failed ".debug" leaves the reader empty,
// so the first lookup reports it and every lookup finds nothing; a failed
// ".line" is loaded again, and fails again, by every lookup inside a unit.
// An empty section has nothing to relocate: without ".debug" nothing is
// found, without ".line" the functions still answer, and so they do once
// the relocations fit.
TEST(Dwarf1, TruncatedSectionsAtEveryOffset) {
  std::vector<unsigned char> original = vek_test::read_bytes(fixture("units.o"));
  size_t debug_relocated = relocated_end(original, ".debug"), line_relocated = relocated_end(original, ".line");
  ASSERT_TRUE(debug_relocated && line_relocated);
  walk_changed_copies(
      "cut",
      [](const std::vector<unsigned char> &original, const section_place &place, size_t cut) {
        std::vector<unsigned char> bytes = original;
        for (unsigned i = 0; i < 8; ++i) bytes[place.header + 0x20 + i] = static_cast<unsigned char>(cut >> (8 * i));
        return std::vector<changed_copy>{{"cut at " + std::to_string(cut), bytes}};
      },
      [&](const std::string &name, size_t cut, const walk_result &w) {
        bool debug = name == ".debug";
        bool fails = cut > 0 && cut < (debug ? debug_relocated : line_relocated);
        for (size_t i = 0; i < w.found.size(); ++i) {
          SCOPED_TRACE("offset " + std::to_string(i));
          bool inside = i + 1 < w.found.size();  // the last address, just past ".text", is in no unit
          EXPECT_EQ(w.found[i], inside && !fails && !(debug && cut == 0));
          EXPECT_EQ(w.codes[i], inside && fails && (!debug || i == 0) ? VEK_ERR_BAD_VALUE : VEK_ERR_NONE);
        }
      });
}

// Every byte of ".debug" and of ".line" set to values that make lengths,
// siblings and offsets point anywhere. A line table takes any values, and its
// length is capped by the section: no lookup fails. A changed DIE may fail a
// lookup, as a bad value, with nothing found.
TEST(Dwarf1, ChangedBytesEverywhere) {
  walk_changed_copies(
      "bytes",
      [](const std::vector<unsigned char> &original, const section_place &place, size_t at) {
        std::vector<changed_copy> copies;
        for (unsigned char value : {0x00, 0x05, 0xff}) {
          std::vector<unsigned char> bytes = original;
          bytes[place.offset + at] = value;
          copies.push_back({"byte " + std::to_string(at) + " = " + std::to_string(value), bytes});
        }
        return copies;
      },
      [](const std::string &name, size_t, const walk_result &w) {
        for (size_t i = 0; i < w.found.size(); ++i) {
          SCOPED_TRACE("offset " + std::to_string(i));
          if (name == ".line")
            EXPECT_EQ(w.codes[i], VEK_ERR_NONE);
          else if (w.codes[i] != VEK_ERR_NONE)
            EXPECT_TRUE(w.codes[i] == VEK_ERR_BAD_VALUE && !w.found[i]) << vek_error_message(w.codes[i]);
        }
      });
}

}  // namespace

// Section garbage collection, vtable records, COMDAT and linkonce
// deduplication, the symbol match of duplicate sections and the pruning
// before layout, over llvm-mc objects linked with the ELF link table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/vek/link/link_driver.h"
#include "vek/elf/elf-link.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

std::string fixture(const std::string &name) { return vek_test::fixture_path("elfgc", name); }

// A link of some inputs through the test copy of their vector, with the
// ELF link table made and every input's symbols added.
struct gc_link {
  // The driver's params block is shared by every step of the link: open fills it, each test
  // adjusts it, and collection reads it. The driver also keeps the messages sent to its callbacks,
  // which texts returns by callback name.
  link_driver d;
  vek_test::scratch_dir dir;
  // Kept in argument order. The index into this vector is the input number that section takes and
  // that the COMDAT cases write before the colon.
  std::vector<vek *> inputs;
  // Stays null until open has created the output, so the destructor has to test it.
  vek *out = nullptr;

  // Needs at least one path, because front and back are taken without a check for an empty list.
  // Stops with false at the first step that fails. The destructor copes with an output left
  // without a link table. The parameters set here are defaults that a test may change before it
  // collects.
  bool open(const std::vector<std::string> &paths) {
    d.params.output_kind = VEK_LINK_OUTPUT_EXEC;
    d.params.resolve_section_groups = 1;
    d.params.gc_sections = 1;
    for (const std::string &p : paths) {
      vek *h = vek_open_read(p.c_str(), nullptr);
      if (!h || !vek_detect_format(h, VEK_FORMAT_OBJECT)) return false;
      h->target = link_elf_test_vector(h->target);
      h->is_linker_input = 1;
      // Chains the inputs in argument order. With two inputs, the first one's link_ref is the
      // second, and the second one's becomes the output once the link table exists.
      if (!inputs.empty()) inputs.back()->link_ref = h;
      inputs.push_back(h);
    }
    d.params.first_input = inputs.front();
    out = vek_open_write((dir.path() + "/out").c_str(), inputs.front()->target->target_name);
    if (!out) return false;
    // The output is opened by the target's name, then given the very vector of the first input,
    // which is already the test copy. The link table and the collection below are therefore
    // reached through that copy.
    out->target = inputs.front()->target;
    if (!vek_declare_format(out, VEK_FORMAT_OBJECT)) return false;
    d.params.output = out;
    vek_link_table *lt = out->target->new_link_table(out);
    if (!lt) return false;
    d.params.link_table = lt;
    // On an input, link_ref is a chain pointer; on the output the destructor reads the same member
    // as the link table. The two uses must not be mixed up.
    inputs.back()->link_ref = out;
    return true;
  }
  // Needs the link table made by open. It is a separate step because the COMDAT and symbol match
  // tests work on sections alone and leave it out.
  bool add_symbols() {
    for (vek *h : inputs)
      if (!h->target->link_load_symbols(h, &d.params)) return false;
    return true;
  }
  // Every input section goes through the link-once check in input order.
  void dedupe() {
    for (vek *h : inputs)
      for (vek_section_record *s = h->first_section; s; s = s->next) h->target->link_once_only_check(h, s, &d.params);
  }
  // Returns a single section even where a file has several of the same name; tests about such
  // files walk the section list instead. The input number is not checked.
  vek_section_record *section(size_t input, const char *name) { return vek_lookup_section(inputs[input], name); }
  static bool excluded(const vek_section_record *s) { return (s->flags & VEK_SECF_EXCLUDE) != 0; }
  // The cast holds because the table was made by an ELF vector, whose entries start with the
  // generic symbol as their base. The lookup creates nothing, so tests ask for names that the
  // fixtures contain.
  vek_elf_link_sym *entry(const char *name) {
    return reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(d.params.link_table, name, false, false, false));
  }
  // Goes through the output's vector, as a real link would. Roots, keep flags and options have to
  // be set before this call.
  bool collect() { return out->target->link_collect_garbage(out, &d.params); }

  ~gc_link() {
    // The call takes no handle, so the link-once records belong to the whole process. Dropping
    // them here keeps one test's sections, about to be closed, from being met by the next test's
    // dedupe.
    _vek_linked_once_free();
    if (out) {
      // The table is released while the output is still open, since the hook is handed the output.
      // It is null when open failed between creating the output and making the table.
      if (out->link_ref) static_cast<vek_link_table *>(out->link_ref)->release_hook(out);
      vek_close_without_write(out);
    }
    // By now the output is closed and the last input still points to it. Clearing link_ref before
    // each close keeps the chain pointer from being followed, or taken for a link table.
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) {
      (*it)->link_ref = nullptr;
      vek_close_without_write(*it);
    }
  }
};

// A root list of one name, ended by the null next pointer. It has static storage, so every test
// can point gc_roots at it without caring about lifetime.
vek_link_name_list g_start_root = {nullptr, "_start"};

// ---------------------------------------------------------------------------
// Marking and sweeping

TEST(ElfGc, UnreachedSectionIsRemovedAndReported) {
  gc_link l;
  ASSERT_TRUE(l.open({fixture("gcmain.o"), fixture("gclib.o")}));
  ASSERT_TRUE(l.add_symbols());
  l.d.params.gc_roots = &g_start_root;
  // With this set, the sweep reports each removed section through the emit_info callback, which is
  // where the messages below come from.
  l.d.params.print_gc_sections = 1;
  ASSERT_TRUE(l.collect());
  EXPECT_FALSE(gc_link::excluded(l.section(0, ".text._start")));
  EXPECT_FALSE(gc_link::excluded(l.section(1, ".text.used")));
  EXPECT_TRUE(gc_link::excluded(l.section(1, ".text.unused")));
  // Only messages about .text sections are counted, so a report on some other section of the two
  // objects does not upset the expected count of one.
  std::vector<std::string> removed;
  for (const std::string &t : l.d.texts("emit_info"))
    if (t.find(".text") != std::string::npos) removed.push_back(t);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_NE(removed[0].find("removing unused section '.text.unused' in file '"), std::string::npos) << removed[0];
  // The mark is left on symbols as well as sections: the used symbol carries it, while the symbol
  // in the removed section does not.
  EXPECT_TRUE(l.entry("used")->gc_marked);
  EXPECT_FALSE(l.entry("unused")->gc_marked);
}

// With no gc_roots and no keep flag, not even _start is a starting point: its name alone does not
// protect it, and what it refers to goes with it.
TEST(ElfGc, WithoutRootsNothingSurvives) {
  gc_link l;
  ASSERT_TRUE(l.open({fixture("gcmain.o"), fixture("gclib.o")}));
  ASSERT_TRUE(l.add_symbols());
  ASSERT_TRUE(l.collect());
  EXPECT_TRUE(gc_link::excluded(l.section(0, ".text._start")));
  EXPECT_TRUE(gc_link::excluded(l.section(1, ".text.used")));
}

// A backend that cannot collect ignores the request with a warning.
TEST(ElfGc, BackendWithoutCollectionWarns) {
  gc_link l;
  ASSERT_TRUE(l.open({fixture("gcmain.o")}));
  ASSERT_TRUE(l.add_symbols());
  // The vector and the backend record are copied so that clearing one flag does not change the
  // records that other tests share. The copied vector must point to the copied backend, or the
  // change would not be seen.
  vek_format_vector v = *l.out->target;
  elf_backend_record be = *elf_backend_of_vector(&v);
  be.backend_flag_word &= ~ELF_BF_CAN_GC;
  v.format_private = &be;
  l.out->target = &v;
  // Ignoring the request counts as success, so the link can go on; the warning is the only sign of
  // it.
  EXPECT_TRUE(vek_elf_collect_garbage_sections(l.out, &l.d.params));
  // Puts the lasting vector back before the local copies go out of scope. The fixture was declared
  // earlier, so its destructor runs after they are gone and would otherwise use a dead vector.
  l.out->target = l.inputs.front()->target;
  EXPECT_EQ(l.d.texts("emit_error"), std::vector<std::string>{"warning: gc-sections option ignored\n"});
  EXPECT_FALSE(gc_link::excluded(l.section(0, ".text._start")));
}

struct start_stop_case {
  const char *name;
  // Copied straight into the link parameter of the same name; 0 lets a __start_ reference keep
  // sections.
  uint32_t start_stop_gc;
  bool foo_kept;
};
// GoogleTest finds this overload by argument type and prints the case name in failures, instead of
// the raw bytes of the struct.
void PrintTo(const start_stop_case &c, std::ostream *os) { *os << c.name; }

class ElfGcStartStop : public testing::TestWithParam<start_stop_case> {};

// A reference to __start_foo keeps every foo section of the file (not bar),
// unless start_stop_gc says such references keep nothing.
TEST_P(ElfGcStartStop, StartSymbolKeepsSectionsOfItsName) {
  const start_stop_case &c = GetParam();
  gc_link l;
  ASSERT_TRUE(l.open({fixture("gcstartstop.o")}));
  ASSERT_TRUE(l.add_symbols());
  l.d.params.gc_roots = &g_start_root;
  l.d.params.start_stop_gc = c.start_stop_gc;
  vek_section_record *foo = l.section(0, "foo");
  ASSERT_NE(foo, nullptr);
  // Ties __start_foo to one foo section, and must come before collection so that marking can use
  // it. The loop below then checks that the other foo section shares its fate.
  ASSERT_NE(vek_elf_set_start_stop_symbol(&l.d.params, "__start_foo", foo), nullptr);
  ASSERT_TRUE(l.collect());
  int foos = 0;
  for (vek_section_record *s = l.inputs[0]->first_section; s; s = s->next) {
    if (std::strcmp(s->name, "foo") == 0) {
      ++foos;
      EXPECT_EQ(!gc_link::excluded(s), c.foo_kept);
    }
  }
  // Guards the loop: without the count, a file with no foo section would pass unnoticed.
  EXPECT_EQ(foos, 2);
  EXPECT_TRUE(gc_link::excluded(l.section(0, "bar")));
}

INSTANTIATE_TEST_SUITE_P(Cases, ElfGcStartStop,
                         testing::Values(start_stop_case{"kept", 0, true}, start_stop_case{"start_stop_gc", 1, false}),
                         [](const testing::TestParamInfo<start_stop_case> &i) { return std::string(i.param.name); });

// A group with one reached member keeps its group section and the other
// member; a group nothing reaches loses its group section too.
TEST(ElfGc, GroupsGoWholeOrNotAtAll) {
  gc_link l;
  ASSERT_TRUE(l.open({fixture("gcgroup.o")}));
  ASSERT_TRUE(l.add_symbols());
  l.d.params.gc_roots = &g_start_root;
  ASSERT_TRUE(l.collect());
  // Group sections are found by their flag and kept in file order, so groups[0] is the group of
  // the g1 sections and groups[1] that of g2.
  std::vector<vek_section_record *> groups;
  for (vek_section_record *s = l.inputs[0]->first_section; s; s = s->next)
    if (s->flags & VEK_SECF_GROUP) groups.push_back(s);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_FALSE(gc_link::excluded(groups[0]));
  EXPECT_TRUE(gc_link::excluded(groups[1]));
  EXPECT_FALSE(gc_link::excluded(l.section(0, ".text.g1")));
  EXPECT_FALSE(gc_link::excluded(l.section(0, ".data.g1")));
  EXPECT_TRUE(gc_link::excluded(l.section(0, ".text.g2")));
}

// A section linked to code (SHF_LINK_ORDER) stays exactly when that code
// stays; keeping the one of dropped code would also keep that code through
// its relocation.
TEST(ElfGc, LinkedToSectionsFollowTheirCode) {
  gc_link l;
  ASSERT_TRUE(l.open({fixture("gclinkorder.o")}));
  ASSERT_TRUE(l.add_symbols());
  l.d.params.gc_roots = &g_start_root;
  ASSERT_TRUE(l.collect());
  // Both sections have the same name, so only file order tells them apart: the first belongs to
  // kept_fn, the second to dead_fn.
  std::vector<vek_section_record *> meta;
  for (vek_section_record *s = l.inputs[0]->first_section; s; s = s->next)
    if (std::strcmp(s->name, "__patchable_function_entries") == 0) meta.push_back(s);
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_FALSE(gc_link::excluded(meta[0]));
  EXPECT_TRUE(gc_link::excluded(meta[1]));
  EXPECT_FALSE(gc_link::excluded(l.section(0, ".text.kept_fn")));
  EXPECT_TRUE(gc_link::excluded(l.section(0, ".text.dead_fn")));
}

TEST(ElfGc, LineFragmentGoesWithItsCode) {
  gc_link l;
  ASSERT_TRUE(l.open({fixture("gcdebug.o")}));
  ASSERT_TRUE(l.add_symbols());
  l.d.params.gc_roots = &g_start_root;
  ASSERT_TRUE(l.collect());
  EXPECT_TRUE(gc_link::excluded(l.section(0, ".text.dead")));
  EXPECT_TRUE(gc_link::excluded(l.section(0, ".debug_line..text.dead")));
  EXPECT_FALSE(gc_link::excluded(l.section(0, ".debug_line..text._start")));
  EXPECT_FALSE(gc_link::excluded(l.section(0, ".debug_info")));
}

// A hundred thousand sections, each referring to the next, are all reached
// from the first without exhausting the stack.
TEST(ElfGc, LongChainIsMarkedWithoutRecursion) {
  constexpr int n = 100000;  // as made by make_chain.py
  gc_link l;
  ASSERT_TRUE(l.open({fixture("chain.o")}));
  ASSERT_TRUE(l.add_symbols());
  l.d.params.gc_roots = &g_start_root;
  ASSERT_TRUE(l.collect());
  int kept = 0, excluded = 0;
  for (vek_section_record *s = l.inputs[0]->first_section; s; s = s->next) {
    // Accepts only .t followed by a digit: .t57 counts, while .text fails on the e. The cast
    // matters because isdigit is undefined for negative char values.
    if (std::strncmp(s->name, ".t", 2) != 0 || !std::isdigit((unsigned char)s->name[2])) continue;
    (gc_link::excluded(s) ? excluded : kept)++;
  }
  // Comparing with the full count also proves that the name filter matched the chain; a check for
  // no exclusions alone would pass on an empty walk.
  EXPECT_EQ(kept, n);
  EXPECT_EQ(excluded, 0);
}

// The FDE of a kept function keeps its LSDA and, through its CIE, the
// personality reference; non-allocated sections of a file with kept code
// stay.
TEST(ElfGc, FdeTargetsStayWithTheirCode) {
  gc_link l;
  ASSERT_TRUE(l.open({vek_test::fixture_path("ehframe", "ehcxx.o")}));
  ASSERT_TRUE(l.add_symbols());
  // The keep flags take the place of gc_roots here: nothing is named as a root, so marking starts
  // from these two sections.
  l.section(0, ".text")->flags |= VEK_SECF_KEEP;
  l.section(0, ".eh_frame")->flags |= VEK_SECF_KEEP;
  ASSERT_TRUE(l.collect());
  // Collection has to have recorded the file's .eh_frame section, since the FDEs are what lead
  // from the code to its LSDA.
  EXPECT_EQ(elf_data(l.inputs[0])->eh_frame_section, l.section(0, ".eh_frame"));
  EXPECT_FALSE(gc_link::excluded(l.section(0, ".gcc_except_table")));
  EXPECT_FALSE(gc_link::excluded(l.section(0, ".data.DW.ref.__gxx_personality_v0")));
  EXPECT_FALSE(gc_link::excluded(l.section(0, ".group")));
  EXPECT_FALSE(gc_link::excluded(l.section(0, ".comment")));
}

// The counterpart of the test above, with the flag left off .text. A kept .eh_frame does not by
// itself hold the code it describes, nor the LSDA and personality reference of that code.
TEST(ElfGc, FdeTargetsGoWithoutTheirCode) {
  gc_link l;
  ASSERT_TRUE(l.open({vek_test::fixture_path("ehframe", "ehcxx.o")}));
  ASSERT_TRUE(l.add_symbols());
  l.section(0, ".eh_frame")->flags |= VEK_SECF_KEEP;
  ASSERT_TRUE(l.collect());
  EXPECT_TRUE(gc_link::excluded(l.section(0, ".text")));
  EXPECT_TRUE(gc_link::excluded(l.section(0, ".gcc_except_table")));
  EXPECT_TRUE(gc_link::excluded(l.section(0, ".data.DW.ref.__gxx_personality_v0")));
}

// A file none of whose allocated sections is kept loses its other
// sections too.
TEST(ElfGc, FileWithNothingKeptLosesItsComment) {
  gc_link l;
  ASSERT_TRUE(l.open({vek_test::fixture_path("ehframe", "ehcxx.o")}));
  ASSERT_TRUE(l.add_symbols());
  ASSERT_TRUE(l.collect());
  EXPECT_TRUE(gc_link::excluded(l.section(0, ".comment")));
  EXPECT_TRUE(gc_link::excluded(l.section(0, ".eh_frame")));
}

struct dynamic_ref_case {
  const char *name;
  uint32_t output_kind;
  // The ELF visibility value held in the low two bits of the symbol's other byte: 0 is default, 2
  // is hidden.
  uint8_t visibility;
  bool keep_exported;
  bool kept;
};
void PrintTo(const dynamic_ref_case &c, std::ostream *os) { *os << c.name; }

class ElfGcDynamicRef : public testing::TestWithParam<dynamic_ref_case> {};

// What the dynamic linker may see keeps its section: exported definitions
// of shared objects, or of executables with --gc-keep-exported; a hidden
// one does not.
TEST_P(ElfGcDynamicRef, ExportedDefinitionsKeepTheirSections) {
  const dynamic_ref_case &c = GetParam();
  gc_link l;
  ASSERT_TRUE(l.open({fixture("gclib.o")}));
  ASSERT_TRUE(l.add_symbols());
  // Replaces the executable output kind that open has set; the symbols are already loaded and are
  // not affected.
  l.d.params.output_kind = c.output_kind;
  l.d.params.gc_keep_exported = c.keep_exported;
  vek_elf_link_sym *h = l.entry("unused");
  // Clears the two visibility bits and puts in the case's value, leaving the upper bits alone.
  // With visibility 2, an other byte of 0 becomes 2.
  h->other = (uint8_t)((h->other & ~3u) | c.visibility);
  // Called for one symbol, without a whole collection. It returns true whether or not the symbol
  // is kept; the answer is the keep flag on the defining section.
  EXPECT_TRUE(vek_elf_gc_keep_dynamically_referenced(h, &l.d.params));
  EXPECT_EQ((l.section(0, ".text.unused")->flags & VEK_SECF_KEEP) != 0, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElfGcDynamicRef,
    testing::Values(dynamic_ref_case{"shared_default", VEK_LINK_OUTPUT_SHARED, 0, false, true},
                    dynamic_ref_case{"shared_hidden", VEK_LINK_OUTPUT_SHARED, 2, false, false},
                    dynamic_ref_case{"exec", VEK_LINK_OUTPUT_EXEC, 0, false, false},
                    dynamic_ref_case{"exec_keep_exported", VEK_LINK_OUTPUT_EXEC, 0, true, true}),
    [](const testing::TestParamInfo<dynamic_ref_case> &i) { return std::string(i.param.name); });

// After collection, entries without GOT references get no offset; the
// others take consecutive offsets after the reserved entries.
TEST(ElfGc, GotOffsetsAfterCollection) {
  gc_link l;
  ASSERT_TRUE(l.open({fixture("gcmain.o"), fixture("gclib.o")}));
  ASSERT_TRUE(l.add_symbols());
  vek_elf_link_sym *used = l.entry("used"), *unused = l.entry("unused"), *start = l.entry("_start");
  // The counts are set by hand in place of a relocation scan. The got member is read as a
  // reference count before numbering and as an offset after it, so a count cannot be read back
  // later.
  used->got.refcount = 2;
  unused->got.refcount = 0;
  start->got.refcount = 1;
  ASSERT_TRUE(vek_elf_gc_number_got_entries(l.out, &l.d.params));
  // All ones means that no entry was given; 0 cannot serve, since it is a valid offset.
  EXPECT_EQ(unused->got.offset, ~uint64_t{0});
  const elf_backend_record *be = elf_backend_of(l.out);
  // A backend that uses a separate .got.plt leaves no reserved entries in front of these, so
  // numbering starts at 0; otherwise it starts after the reserved size.
  const uint64_t base = elf_backend_flag(be, ELF_BF_USES_GOT_PLT) ? 0 : be->got_reserved_size;
  // A set is compared because the order in which the table's symbols are visited is not part of
  // the rule. The size of the count does not matter either: both 2 and 1 give one 8-byte entry, so
  // with base 0 the offsets are 0 and 8.
  std::set<uint64_t> offsets{used->got.offset, start->got.offset};
  EXPECT_EQ(offsets, (std::set<uint64_t>{base, base + 8}));
}

// ---------------------------------------------------------------------------
// Vtable records

struct vtable_link : gc_link {
  // The section holding the vtable vt, which starts at offset 0. It is filled by open_vtable,
  // which fails if the object has no such section.
  vek_section_record *data = nullptr;
  bool open_vtable() {
    if (!open({fixture("vtable.o")}) || !add_symbols()) return false;
    data = section(0, ".data");
    return data != nullptr;
  }
};

struct vtentry_case {
  const char *name;
  // The byte offset of the used slot within the vtable; with 8-byte slots, addend 16 means slot 2.
  uint64_t addend;
};
void PrintTo(const vtentry_case &c, std::ostream *os) { *os << c.name; }

class ElfVtentryCorrupt : public testing::TestWithParam<vtentry_case> {};

// Addends whose slot area would overflow or outgrow the vtable's section
// are refused before anything is allocated.
TEST_P(ElfVtentryCorrupt, HugeAddendIsCorrupt) {
  vtable_link l;
  ASSERT_TRUE(l.open_vtable());
  vek_test::message_guard g;
  // Clears any earlier error, so that the code checked below can only come from this call.
  vek_set_error(VEK_ERR_NONE);
  EXPECT_FALSE(vek_elf_note_vtable_entry(l.inputs[0], l.data, l.entry("vt"), GetParam().addend));
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_NE(vek_test::g_messages.find(": section '.data': corrupt VTENTRY entry"), std::string::npos)
      << vek_test::g_messages;
  EXPECT_EQ(l.entry("vt")->vtable.vtable, nullptr);
}

// The second value is 2^64 - 4: adding an 8-byte slot wraps round to 4, which a check made after
// the addition would let through. The value 32 wraps nothing; its slot would end at 40, beyond the
// section.
INSTANTIATE_TEST_SUITE_P(Cases, ElfVtentryCorrupt,
                         testing::Values(vtentry_case{"two_to_62", uint64_t{1} << 62},
                                         vtentry_case{"two_to_64_minus_4", ~uint64_t{0} - 3},
                                         vtentry_case{"past_section", 32}),
                         [](const testing::TestParamInfo<vtentry_case> &i) { return std::string(i.param.name); });

// A null symbol is refused with the same error code as a bad addend, even though addend 0 would be
// fine for a real vtable.
TEST(ElfVtentry, MissingEntryIsCorrupt) {
  vtable_link l;
  ASSERT_TRUE(l.open_vtable());
  vek_test::message_guard g;
  EXPECT_FALSE(vek_elf_note_vtable_entry(l.inputs[0], l.data, nullptr, 0));
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
}

// An undefined vtable with addend 16 gets a 24-byte area and slot 2; a
// larger addend grows the array and keeps the earlier mark.
TEST(ElfVtentry, UndefinedVtableGrows) {
  vtable_link l;
  ASSERT_TRUE(l.open_vtable());
  vek_elf_link_sym *f1 = l.entry("f1");
  ASSERT_NE(f1, nullptr);
  // An undefined symbol has no section to bound the addend, so the area is sized from the addend
  // itself: 16 plus one 8-byte slot is 24.
  ASSERT_EQ(f1->base.kind, VEK_LS_UNDEFINED);
  ASSERT_TRUE(vek_elf_note_vtable_entry(l.inputs[0], l.data, f1, 16));
  elf_vtable_rec *v = f1->vtable.vtable;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->size, 24u);
  // The array has one extra byte in front, reached as used[-1]. Recording a slot leaves it 0; the
  // tests below see it as 1 once the marks have been handed down.
  EXPECT_EQ(std::vector<uint8_t>(v->used - 1, v->used + 3), (std::vector<uint8_t>{0, 0, 0, 1}));
  ASSERT_TRUE(vek_elf_note_vtable_entry(l.inputs[0], l.data, f1, 40));
  // 40 + 8 is 48 bytes, or six slots, and 40 / 8 marks slot 5. The record stays where it was, but
  // the array is read again through it because growing may move the array.
  EXPECT_EQ(v->size, 48u);
  EXPECT_EQ(std::vector<uint8_t>(v->used, v->used + 6), (std::vector<uint8_t>{0, 0, 1, 0, 0, 1}));
}

// The child vtable is not passed in; it is looked up by section and offset. No symbol starts at
// offset 8, so the call fails, while offset 0 finds vt.
TEST(ElfVtinherit, NoSymbolAtOffsetFails) {
  vtable_link l;
  ASSERT_TRUE(l.open_vtable());
  vek_test::message_guard g;
  EXPECT_FALSE(vek_elf_note_vtable_inherit(l.inputs[0], l.data, nullptr, 8));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_NE(vek_test::g_messages.find(".data+0x8: no symbol found for INHERIT"), std::string::npos)
      << vek_test::g_messages;
  ASSERT_TRUE(vek_elf_note_vtable_inherit(l.inputs[0], l.data, nullptr, 0));
  // A null parent is stored as an all-ones pointer, so a vtable recorded as having no parent
  // differs from one whose parent was never set. The value must not be dereferenced.
  EXPECT_EQ(l.entry("vt")->vtable.vtable->parent, reinterpret_cast<vek_elf_link_sym *>(~uintptr_t{0}));
}

// Collection hands the parent's used slots down and nulls the relocations
// of slots nobody uses; the relocation past the vtable stays.
TEST(ElfVtable, UnusedSlotsLoseTheirRelocations) {
  vtable_link l;
  ASSERT_TRUE(l.open_vtable());
  vek_elf_link_sym *vt = l.entry("vt"), *parent = l.entry("f2");
  // The parent f2 uses slot 1 (8 / 8) and vt uses slot 2 (16 / 8). After the hand-down vt has
  // both, so slot 0 is the only unused one.
  ASSERT_TRUE(vek_elf_note_vtable_inherit(l.inputs[0], l.data, parent, 0));
  ASSERT_TRUE(vek_elf_note_vtable_entry(l.inputs[0], l.data, parent, 8));
  ASSERT_TRUE(vek_elf_note_vtable_entry(l.inputs[0], l.data, vt, 16));
  ASSERT_TRUE(l.collect());
  elf_vtable_rec *v = vt->vtable.vtable;
  EXPECT_EQ(std::vector<uint8_t>(v->used - 1, v->used + 3), (std::vector<uint8_t>{1, 0, 1, 1}));
  // The nulling is done on the relocations cached in memory, so the cache must exist after
  // collection for the change to be there for later steps.
  elf_rela_rec *r = elf_section_data(l.data)->cached_relocs;
  ASSERT_NE(r, nullptr);
  std::vector<uint64_t> offsets;
  for (uint32_t i = 0; i < l.data->reloc_total; ++i) offsets.push_back(r[i].r_offset);
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 8, 16, 24}));
  // The unused slot's relocation stays in the array with its info set to 0, so the count is
  // unchanged. The one at offset 24 lies past the three slots of vt and is left alone.
  EXPECT_EQ(r[0].r_info, 0u);
  EXPECT_NE(r[1].r_info, 0u);
  EXPECT_NE(r[2].r_info, 0u);
  EXPECT_NE(r[3].r_info, 0u);
}

// Parent chains that loop back end where they loop.
TEST(ElfVtable, CyclicInheritanceEnds) {
  vtable_link l;
  ASSERT_TRUE(l.open_vtable());
  vek_elf_link_sym *vt = l.entry("vt");
  // Makes vt its own parent, the shortest possible loop. An entry is noted too, so that the array
  // with its leading byte exists.
  ASSERT_TRUE(vek_elf_note_vtable_inherit(l.inputs[0], l.data, vt, 0));
  ASSERT_TRUE(vek_elf_note_vtable_entry(l.inputs[0], l.data, vt, 0));
  bool ok = true;
  EXPECT_TRUE(_vek_elf_propagate_vtable_used(&vt->base, &ok));
  EXPECT_EQ(vt->vtable.vtable->used[-1], 1);
}

// ---------------------------------------------------------------------------
// COMDAT and linkonce

struct comdat_case {
  const char *name;
  std::vector<const char *> inputs;
  std::set<std::string> discarded;  // "input:section"
  const char *replaced;             // a discarded section whose kept copy is asked for
  const char *replacement;          // the answer, or "-" for none
};
void PrintTo(const comdat_case &c, std::ostream *os) { *os << c.name; }

class ElfComdat : public testing::TestWithParam<comdat_case> {};

// Splits at the first colon: 1:.text.f is section .text.f of input 1. The answer "-" must not be
// passed in, because stoul throws on it; the test handles that case first.
vek_section_record *comdat_section(gc_link &l, const std::string &spec) {
  size_t colon = spec.find(':');
  return l.section(std::stoul(spec.substr(0, colon)), spec.substr(colon + 1).c_str());
}

TEST_P(ElfComdat, KeepsOneCopy) {
  const comdat_case &c = GetParam();
  gc_link l;
  std::vector<std::string> paths;
  // The same file may be listed twice. Each mention is opened as its own input, and only the index
  // tells the copies apart.
  for (const char *i : c.inputs) paths.push_back(fixture(i));
  ASSERT_TRUE(l.open(paths));
  l.dedupe();
  std::set<std::string> discarded;
  for (size_t i = 0; i < l.inputs.size(); ++i)
    for (vek_section_record *s = l.inputs[i]->first_section; s; s = s->next)
      if (s->out_section == &vek_absolute_section) discarded.insert(std::to_string(i) + ":" + s->name);
  EXPECT_EQ(discarded, c.discarded);
  vek_section_record *d = comdat_section(l, c.replaced);
  ASSERT_NE(d, nullptr);
  // Being discarded and having a usable kept copy are separate questions. In different_size the
  // second copy is still dropped, yet no replacement is offered because the sizes differ.
  vek_section_record *k = _vek_elf_resolve_kept_section(d, &l.d.params);
  if (std::string(c.replacement) == "-")
    EXPECT_EQ(k, nullptr);
  else
    EXPECT_EQ(k, comdat_section(l, c.replacement));
}

// Group members and linkonce sections replace each other in either order: .text.f in a group and
// .gnu.linkonce.t.f are copies of the same f, and the first one seen wins. In linkonce_r_follows_t
// both sections of the second input go.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElfComdat,
    testing::Values(
        comdat_case{"group_twice", {"cdgroup.o", "cdgroup.o"}, {"1:.group", "1:.text.f"}, "1:.text.f", "0:.text.f"},
        comdat_case{"linkonce_then_group",
                    {"cdonce.o", "cdgroup.o"},
                    {"1:.group", "1:.text.f"},
                    "1:.text.f",
                    "0:.gnu.linkonce.t.f"},
        comdat_case{"group_then_linkonce",
                    {"cdgroup.o", "cdonce.o"},
                    {"1:.gnu.linkonce.t.f"},
                    "1:.gnu.linkonce.t.f",
                    "0:.text.f"},
        comdat_case{"linkonce_r_follows_t",
                    {"cdonce.o", "cdonce_r.o"},
                    {"1:.gnu.linkonce.t.f", "1:.gnu.linkonce.r.f"},
                    "1:.gnu.linkonce.t.f",
                    "0:.gnu.linkonce.t.f"},
        comdat_case{"different_size", {"cdgroup.o", "cdgroup2.o"}, {"1:.group", "1:.text.f"}, "1:.text.f", "-"}),
    [](const testing::TestParamInfo<comdat_case> &i) { return std::string(i.param.name); });

struct match_case {
  const char *name;
  const char *a, *b;
  bool match;
};
void PrintTo(const match_case &c, std::ostream *os) { *os << c.name; }

class ElfMatchSymbols : public testing::TestWithParam<match_case> {};

// Duplicate sections match on the set of names with binding, type and
// visibility; a section without symbols matches nothing.
TEST_P(ElfMatchSymbols, ComparesDefinedSymbols) {
  const match_case &c = GetParam();
  for (bool lean : {false, true}) {
    SCOPED_TRACE(lean ? "lean" : "buffered");
    gc_link l;
    // The same object is opened twice, so the two sections belong to different inputs even when
    // their names are equal.
    ASSERT_TRUE(l.open({fixture("cdsyms.o"), fixture("cdsyms.o")}));
    l.d.params.lean_memory_mode = lean;
    vek_section_record *a = l.section(0, c.a), *b = l.section(1, c.b);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(_vek_elf_match_section_symbols(a, b, &l.d.params), c.match);
    // The parameters may be null, in which case there is no memory mode to read; the answer has to
    // be the same.
    EXPECT_EQ(_vek_elf_match_section_symbols(a, b, nullptr), c.match);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ElfMatchSymbols,
                         testing::Values(match_case{"same", ".text.fg", ".text.fg", true},
                                         match_case{"other_names", ".text.fg", ".text.gf", false},
                                         match_case{"weak_against_global", ".text.weak", ".text.fg", false},
                                         match_case{"no_symbols", ".text.none", ".text.none", false}),
                         [](const testing::TestParamInfo<match_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Pruning

// Contributions of 20, 20, 4 and 0 bytes to an 8-aligned .eh_frame: the
// empty one is excluded, the terminator and the last real one stay, the
// first is padded to 24.
TEST(ElfPrune, EhFramePadding) {
  gc_link l;
  ASSERT_TRUE(l.open({fixture("ehpad.o")}));
  ASSERT_TRUE(l.add_symbols());
  // No layout has run, so the test makes the output section itself and attaches the contributions
  // to it by hand.
  vek_section_record *out = vek_section_make_always_flagged(l.out, ".eh_frame", VEK_SECF_ALLOC | VEK_SECF_LOAD);
  ASSERT_NE(out, nullptr);
  out->align_log2 = 3;
  std::vector<vek_section_record *> parts;
  for (vek_section_record *s = l.inputs[0]->first_section; s; s = s->next)
    if (std::strcmp(s->name, ".eh_frame") == 0) {
      s->out_section = out;
      // Unparsed contributions: only their sizes count here.
      s->flags &= ~(uint32_t)VEK_SECF_CONTENTS;
      parts.push_back(s);
    }
  ASSERT_EQ(parts.size(), 4u);
  std::vector<uint64_t> sizes;
  for (auto *s : parts) sizes.push_back(s->size);
  ASSERT_EQ(sizes, (std::vector<uint64_t>{20, 20, 4, 0}));

  // With this parameter set, pruning leaves the sections alone: it returns 0 and the first part is
  // still 20 bytes.
  l.d.params.plain_format_output = 1;
  EXPECT_EQ(vek_elf_prune_section_info(l.out, &l.d.params), 0);
  EXPECT_EQ(parts[0]->size, 20u);
  l.d.params.plain_format_output = 0;

  // Returns 1 because something changed: 20 rounded up to a multiple of 8 is 24.
  EXPECT_EQ(vek_elf_prune_section_info(l.out, &l.d.params), 1);
  sizes.clear();
  for (auto *s : parts) sizes.push_back(s->size);
  EXPECT_EQ(sizes, (std::vector<uint64_t>{24, 20, 4, 0}));
  EXPECT_FALSE(gc_link::excluded(parts[2]));
  EXPECT_TRUE(gc_link::excluded(parts[3]));
  // A second pass finds 24 already aligned and the empty part already excluded, so it reports no
  // change; repeating the pruning does not make sections grow.
  EXPECT_EQ(vek_elf_prune_section_info(l.out, &l.d.params), 0);
}

// The policy is chosen from the section's name and flags: the unwind sections get 0 by name, a
// debugging section gets 2, and ordinary code gets 3.
TEST(ElfPolicy, DiscardedRelocations) {
  gc_link l;
  ASSERT_TRUE(l.open({fixture("gcmain.o")}));
  vek_section_record *text = l.section(0, ".text._start");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(_vek_elf_discarded_reloc_policy(text), 3u);
  // Works on a copy so that the input's own section keeps its name and flags. The debugging flag
  // is added only for the last check, after the cases decided by name.
  vek_section_record s = *text;
  s.name = ".eh_frame";
  EXPECT_EQ(_vek_elf_discarded_reloc_policy(&s), 0u);
  s.name = ".gcc_except_table";
  EXPECT_EQ(_vek_elf_discarded_reloc_policy(&s), 0u);
  s.name = ".debug_info";
  s.flags |= VEK_SECF_DEBUGGING;
  EXPECT_EQ(_vek_elf_discarded_reloc_policy(&s), 2u);
}

}  // namespace

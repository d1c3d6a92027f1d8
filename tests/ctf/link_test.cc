// The deduplicating CTF link at library level: shared and conflicting
// types, per-CU dictionaries, variables and symbols, the written result,
// input registration, and damaged input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"
#include "tests/support/stderr_capture.h"

namespace {

using ctf_test::bytes;
using ctf_test::fixture;
using list = std::vector<std::string>;

// These two encodings differ just in width, which is enough to make otherwise equal types differ
// between inputs.
const ctf_encoding_rec int32{CTF_INT_IS_SIGNED, 0, 32};
const ctf_encoding_rec int64{CTF_INT_IS_SIGNED, 0, 64};

// A link of inputs built by adding types: each input is serialised and
// registered as a single-dictionary handle.
struct link_fixture {
  // Each serialised input sits in its own heap object, so its address stays the same when the
  // vector grows and moves its pointers. The section descriptors made in add_bytes point into
  // these bytes.
  std::vector<std::unique_ptr<bytes>> buffers;
  ctf_dict *out = nullptr;
  link_fixture() {
    int err = 0;
    out = ctf_create_writable(&err);
    EXPECT_NE(out, nullptr) << err;
  }
  // The destructor body runs before the members are destroyed, so the output dictionary is closed
  // while the input buffers still exist.
  ~link_fixture() { ctf_dict_close(out); }
  // A copy would hold the same raw pointer and close the dictionary a second time.
  link_fixture(const link_fixture &) = delete;
  link_fixture &operator=(const link_fixture &) = delete;

  // Runs build on a new dictionary, serialises it, and registers the bytes under the input name,
  // with the CU name stored inside the dictionary. The result is 0 on success and -1 when
  // serialising, opening or registering fails. The input name and the CU name are separate: the
  // link's output table is looked up by the latter.
  int add(const char *name, const char *cu, const std::function<void(ctf_dict *)> &build) {
    int err = 0;
    ctf_dict *d = ctf_create_writable(&err);
    ctf_set_cu_name(d, cu);
    build(d);
    size_t size = 0;
    unsigned char *buf = ctf_write_mem(d, &size, ~size_t{0});
    ctf_dict_close(d);
    if (!buf) return -1;
    buffers.push_back(std::make_unique<bytes>(buf, buf + size));
    // The serialised buffer belongs to the caller and was copied just above, so it is released
    // here with free.
    std::free(buf);
    return add_bytes(name, *buffers.back());
  }
  // Accepts a single dictionary or a whole archive, since both open through the same call. A
  // failure to open shows as -1, the same value as a refused registration.
  int add_bytes(const char *name, const bytes &b) {
    ctf_section_desc sect{".ctf", b.data(), b.size(), 1};
    int err = 0;
    ctf_arc_handle *arc = ctf_arc_bufopen(&sect, nullptr, nullptr, &err);
    if (!arc) return -1;
    return ctf_link_add_input(out, arc, name);
  }
};

// Turns the type dump into a list, so that two dictionaries can be compared item by item. Each
// item is a heap string that the caller owns; a null item ends the loop.
list dump_types(ctf_dict *dict) {
  list out;
  ctf_dump_cursor *state = nullptr;
  while (char *item = ctf_dump_iterate(dict, &state, CTF_DUMP_TYPES, nullptr, nullptr)) {
    out.emplace_back(item);
    std::free(item);
  }
  return out;
}

// Builds struct s with one member x. A 32-bit encoding gives x the type int, another width gives
// it long, so two inputs built with int32 and int64 hold different structs under one tag. With
// with_pointer set there is also a pointer to s and a variable ps, which adds a type that depends
// on the struct.
void struct_s(ctf_dict *d, const ctf_encoding_rec &enc, bool with_pointer) {
  ctf_id_t i = ctf_add_int_type(d, 1, enc.cte_bits == 32 ? "int" : "long", &enc);
  ctf_id_t s = ctf_add_struct_type(d, 1, "s");
  ctf_add_member_natural(d, s, "x", i);
  if (with_pointer) {
    ctf_id_t p = ctf_add_pointer_type(d, 1, s);
    ctf_add_var(d, "ps", p);
  }
}

// Counts the per-CU dictionaries of a link. The table can be null, and that counts as zero.
size_t outputs(ctf_dict *out) { return out->ctf_link_output_table ? ctf_dynhash_elements(out->ctf_link_output_table) : 0; }

TEST(CtfLink, IdenticalStructsShareOneType) {
  link_fixture l;
  ASSERT_EQ(l.add("a.o", "a.c", [](ctf_dict *d) { struct_s(d, int32, true); }), 0);
  ASSERT_EQ(l.add("b.o", "b.c", [](ctf_dict *d) { struct_s(d, int32, true); }), 0);
  ASSERT_EQ(ctf_run_link(l.out, 0), 0) << ctf_last_error(l.out);
  EXPECT_EQ(outputs(l.out), 0u);
  list types = dump_types(l.out);
  // Each input brings an int, a struct and a pointer, six types in all; the output holds three,
  // one of each.
  ASSERT_EQ(types.size(), 3u);
  // Size 0x4 is the one 32-bit member, and the dump lists the struct second, after the int it
  // uses.
  EXPECT_NE(types[1].find("struct s (size 0x4)"), std::string::npos) << types[1];
  EXPECT_NE(ctf_lookup_raw_name(l.out, CTF_K_STRUCT, "s"), 0u);
  EXPECT_NE(ctf_variable_type(l.out, "ps"), CTF_ERR);
  size_t size = 0;
  unsigned char *buf = ctf_write_link_result(l.out, &size, ~size_t{0});
  ASSERT_NE(buf, nullptr);
  ASSERT_GE(size, 52u);
  // With no per-CU dictionaries the result is a bare dictionary, so the buffer starts with the
  // dictionary magic and is at least as long as the 52-byte header.
  EXPECT_EQ(ctf_get_u16(buf), CTF_MAGIC);
  ctf_test::opened back(bytes(buf, buf + size));
  std::free(buf);
  ASSERT_NE(back.dict, nullptr) << back.err;
  // Reading the written bytes back must give the same dump as the in-memory output, in the same
  // order.
  EXPECT_EQ(dump_types(back.dict), types);
  // Once a link has run, the output takes no further inputs, and the refusal has its own error
  // code.
  EXPECT_EQ(ctf_link_add_input(l.out, nullptr, "late.o"), -1);
  EXPECT_EQ(ctf_last_error(l.out), ECTF_LINKADDEDLATE);
}

TEST(CtfLink, ConflictingStructsGoToPerCuDictionaries) {
  link_fixture l;
  ASSERT_EQ(l.add("a.o", "a.c", [](ctf_dict *d) { struct_s(d, int32, true); }), 0);
  ASSERT_EQ(l.add("b.o", "b.c", [](ctf_dict *d) { struct_s(d, int64, true); }), 0);
  ASSERT_EQ(ctf_run_link(l.out, 0), 0) << ctf_last_error(l.out);
  // Each CU gets a dictionary of its own, as neither version of the struct is shared.
  EXPECT_EQ(outputs(l.out), 2u);
  ctf_id_t fwd = ctf_lookup_raw_name(l.out, CTF_K_STRUCT, "s");
  ASSERT_NE(fwd, 0u);
  // The shared dictionary keeps the tag as a forward, so the name can still be looked up there
  // although the two definitions live elsewhere.
  EXPECT_EQ(ctf_type_kind_raw(l.out, fwd), static_cast<int>(CTF_K_FORWARD));
  size_t size = 0;
  unsigned char *buf = ctf_write_link_result(l.out, &size, 0);
  ASSERT_NE(buf, nullptr) << ctf_last_error(l.out);
  bytes archive(buf, buf + size);
  std::free(buf);
  ctf_section_desc sect{".ctf", archive.data(), archive.size(), 1};
  int err = 0;
  ctf_arc_handle *arc = ctf_arc_bufopen(&sect, nullptr, nullptr, &err);
  ASSERT_NE(arc, nullptr) << err;
  // Three members: the shared dictionary and one for each of the two CUs.
  EXPECT_EQ(ctf_arc_count_members(arc), 3u);
  list names;
  ctf_iter_state *it = nullptr;
  const char *name;
  while (ctf_dict *d = ctf_arc_next_dict(arc, &it, &name, 0, &err)) {
    names.emplace_back(name);
    // The first member is the shared dictionary, which has just the forward, so the checks start
    // with the second.
    if (names.size() > 1) {
      // Each CU's own struct s, complete, with the pointer to it.
      ctf_id_t s = ctf_lookup_raw_name(d, CTF_K_STRUCT, "s");
      EXPECT_EQ(ctf_type_kind_raw(d, s), static_cast<int>(CTF_K_STRUCT)) << name;
      // The archive attaches the parent by itself when it opens a CU's dictionary; the test makes
      // no call for it.
      EXPECT_EQ(ctf_get_parent_dict(d) != nullptr, true);
    }
    // Every dictionary handed out by the walk is the caller's to close.
    ctf_dict_close(d);
  }
  EXPECT_EQ(names, (list{".ctf", "a.c", "b.c"}));
  ctf_arc_release(arc);
}

TEST(CtfLink, EmissionIsTracedInTheDebugLog) {
  link_fixture l;
  ASSERT_EQ(l.add("a.o", "a.c", [](ctf_dict *d) { struct_s(d, int32, true); }), 0);
  ASSERT_EQ(l.add("b.o", "b.c", [](ctf_dict *d) { struct_s(d, int64, true); }), 0);
  std::string log;
  {
    // The capture has to be in place before debugging is switched on, and its text has to be read
    // before the block ends and the capture goes away.
    vek_test::stderr_capture err;
    ctf_set_debug(1);
    const int linked = ctf_run_link(l.out, 0);
    // Debugging is switched off before the assertion below, which may return early and would
    // otherwise leave it on for later tests.
    ctf_set_debug(0);
    log = err.text();
    ASSERT_EQ(linked, 0) << ctf_last_error(l.out);
  }
  // These are fragments, searched for independently, so the test does not depend on hash values or
  // on the order of the messages.
  for (const char *line : {"libkorb DEBUG: Triggering emission.\n", ": Starting walk over type ",
                           ": Emitting type with hash ", ": determining target\n",
                           "is conflicted: inserting into per-CU target.\n", "), into target -1/",
                           "), into target 1/", ": Inserted ", " into emission hash for target ", "Mapping 0/",
                           "Looking up 0/", "libkorb DEBUG: Populating struct members.\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A second input named a.o is not refused and does not replace the first; it is stored as a.o#1.
TEST(CtfLink, InputsOfOneNameAreNumbered) {
  link_fixture l;
  ASSERT_EQ(l.add("a.o", "a.c", [](ctf_dict *d) { struct_s(d, int32, false); }), 0);
  ASSERT_EQ(l.add("a.o", "a2.c", [](ctf_dict *d) { struct_s(d, int32, false); }), 0);
  EXPECT_NE(ctf_dynhash_get(l.out->ctf_link_input_table, "a.o"), nullptr);
  EXPECT_NE(ctf_dynhash_get(l.out->ctf_link_input_table, "a.o#1"), nullptr);
  // A null input name is refused with EINVAL, and the link below still runs on the two inputs
  // registered before.
  EXPECT_EQ(ctf_link_add_input(l.out, nullptr, nullptr), -1);
  EXPECT_EQ(ctf_last_error(l.out), EINVAL);
  ASSERT_EQ(ctf_run_link(l.out, 0), 0);
}

TEST(CtfLink, TypedefAmbiguityFollowsTheCommonestType) {
  link_fixture l;
  auto td = [](const ctf_encoding_rec &enc) {
    // The encoding is captured by value, so the returned builder does not depend on the reference
    // passed to td.
    return [enc](ctf_dict *d) {
      ctf_id_t i = ctf_add_int_type(d, 1, enc.cte_bits == 32 ? "int" : "long", &enc);
      ctf_id_t t = ctf_add_typedef_type(d, 1, "t", i);
      ctf_add_var(d, "v", t);
    };
  };
  ASSERT_EQ(l.add("1.o", "1.c", td(int32)), 0);
  ASSERT_EQ(l.add("2.o", "2.c", td(int64)), 0);
  ASSERT_EQ(l.add("3.o", "3.c", td(int32)), 0);
  ASSERT_EQ(l.add("4.o", "4.c", td(int32)), 0);
  // Three inputs define t over a 32-bit int and one over a 64-bit long, so t is ambiguous by three
  // to one.
  ASSERT_EQ(ctf_run_link(l.out, 0), 0) << ctf_last_error(l.out);
  ctf_id_t t = ctf_lookup_raw_name(l.out, CTF_K_TYPEDEF, "t");
  ASSERT_NE(t, 0u);
  // The majority version wins the shared name: 4 bytes, from the 32-bit int. The shared variable v
  // has this t as its type.
  EXPECT_EQ(ctf_size_of_type(l.out, t), 4);
  EXPECT_EQ(ctf_variable_type(l.out, "v"), t);
  ASSERT_EQ(outputs(l.out), 1u);
  // The output table is keyed by CU name, hence 2.c and not the input name 2.o. This is the one CU
  // that disagreed with the majority.
  auto *cu = static_cast<ctf_dict *>(ctf_dynhash_get(l.out->ctf_link_output_table, "2.c"));
  ASSERT_NE(cu, nullptr);
  ctf_id_t v = ctf_variable_type(cu, "v");
  ASSERT_NE(v, CTF_ERR);
  // The CU's own v resolves to its own t, which is 8 bytes.
  EXPECT_EQ(ctf_size_of_type(cu, v), 8);
}

TEST(CtfLink, CycleThroughUnnamedTypesFails) {
  link_fixture l;
  bytes cyc = fixture("cycle-self");
  // An empty buffer would mean that the fixture could not be read, and the checks below would then
  // fail for the wrong reason.
  ASSERT_FALSE(cyc.empty());
  // Registering the input succeeds; the cycle is found when the link runs.
  ASSERT_EQ(l.add_bytes("c.o", cyc), 0);
  EXPECT_EQ(ctf_run_link(l.out, 0), -1);
  EXPECT_EQ(ctf_last_error(l.out), ECTF_CORRUPT);
}

TEST(CtfLink, AStructWhoseMemberWalkFailsFailsTheLink) {
  // Hashing struct 2 walks its members, and the walk fails at the second;
  // the link fails and the abandoned walk is freed.
  const bytes far = ctf_test::far_member_dict();
  link_fixture l;
  ASSERT_EQ(l.add_bytes("f.o", far), 0);
  EXPECT_EQ(ctf_run_link(l.out, 0), -1);
  EXPECT_EQ(ctf_last_error(l.out), ECTF_CORRUPT);
}

TEST(CtfLink, AnArchiveMemberThatFailsToOpenFailsTheLink) {
  // Member "b" of the archive lies past its end: opening the inputs stops
  // at it, and the walk over the members is freed.
  const bytes arc = ctf_test::fixture_bytes("arc-dict.ctfa");
  ASSERT_FALSE(arc.empty());
  link_fixture l;
  // Registration succeeds although a member is damaged, because the archive's members are opened
  // when the link runs and not when it is added.
  ASSERT_EQ(l.add_bytes("a.o", arc), 0);
  EXPECT_EQ(ctf_run_link(l.out, 0), -1);
  EXPECT_EQ(ctf_last_error(l.out), ECTF_CORRUPT);
}

TEST(CtfLink, CuMappingFoldsInputsAndMakesEmptyCus) {
  link_fixture l;
  ASSERT_EQ(l.add("a.c", "a.c", [](ctf_dict *d) { struct_s(d, int32, true); }), 0);
  ASSERT_EQ(l.add("b.c", "b.c", [](ctf_dict *d) { struct_s(d, int64, true); }), 0);
  ASSERT_EQ(ctf_link_map_cu(l.out, "a.c", "x"), 0);
  ASSERT_EQ(ctf_link_map_cu(l.out, "b.c", "x"), 0);
  // No input matches nobody.c. The flag passed to the link is what makes an empty dictionary for y
  // all the same, as the last checks of this test show.
  ASSERT_EQ(ctf_link_map_cu(l.out, "nobody.c", "y"), 0);
  ASSERT_EQ(ctf_run_link(l.out, CTF_LINK_MAKE_EMPTY_CUS), 0) << ctf_last_error(l.out);
  // Both CUs went into the one intermediate dictionary of x, their
  // conflicting structs hidden there beside a root-visible forward; the
  // final pass puts the two structs into the per-CU dictionary of x.
  EXPECT_STREQ(ctf_get_cu_name(l.out), "x");
  auto *x = static_cast<ctf_dict *>(ctf_dynhash_get(l.out->ctf_link_output_table, "x"));
  ASSERT_NE(x, nullptr);
  EXPECT_STREQ(ctf_get_cu_name(x), "x");
  ctf_id_t fwd = ctf_lookup_raw_name(l.out, CTF_K_STRUCT, "s");
  ASSERT_NE(fwd, 0u);
  EXPECT_EQ(ctf_type_kind_raw(l.out, fwd), static_cast<int>(CTF_K_FORWARD));
  auto *y = static_cast<ctf_dict *>(ctf_dynhash_get(l.out->ctf_link_output_table, "y"));
  ASSERT_NE(y, nullptr);
  // A highest type number of 0 means that y holds no types at all.
  EXPECT_EQ(y->ctf_typemax, 0u);
}

TEST(CtfLink, OneMappedInputIsRenamed) {
  link_fixture l;
  ASSERT_EQ(l.add("y.c", "y.c", [](ctf_dict *d) { struct_s(d, int32, false); }), 0);
  ASSERT_EQ(ctf_link_map_cu(l.out, "y.c", "x"), 0);
  ASSERT_EQ(ctf_run_link(l.out, 0), 0) << ctf_last_error(l.out);
  // With a single input mapped to x, the output dictionary itself takes the mapped name, and the
  // struct is found directly in it.
  EXPECT_STREQ(ctf_get_cu_name(l.out), "x");
  EXPECT_NE(ctf_lookup_raw_name(l.out, CTF_K_STRUCT, "s"), 0u);
}

TEST(CtfLink, VariablesLandWhereTheirTypesAre) {
  link_fixture l;
  // Each CU has one variable of a type both share, one of its own struct s, and one name, clash,
  // that both use with different types.
  auto cu = [](const ctf_encoding_rec &enc, const char *own) {
    return [enc, own](ctf_dict *d) {
      struct_s(d, enc, false);
      // In the 64-bit CU struct_s has added just long, so int is added here to give both CUs the
      // type that shared_v needs.
      ctf_id_t i = ctf_add_int_type(d, 1, "int", &int32);
      ctf_add_var(d, "shared_v", i);
      ctf_add_var(d, own, ctf_lookup_raw_name(d, CTF_K_STRUCT, "s"));
      // The 32-bit CU makes clash an int and the other one a pointer to int. Neither type
      // conflicts by itself; it is the variable's name that has two meanings.
      ctf_add_var(d, "clash", enc.cte_bits == 32 ? i : ctf_add_pointer_type(d, 1, i));
    };
  };
  ASSERT_EQ(l.add("a.o", "a.c", cu(int32, "sa")), 0);
  ASSERT_EQ(l.add("b.o", "b.c", cu(int64, "sb")), 0);
  ASSERT_EQ(ctf_run_link(l.out, 0), 0) << ctf_last_error(l.out);
  auto *a = static_cast<ctf_dict *>(ctf_dynhash_get(l.out->ctf_link_output_table, "a.c"));
  auto *b = static_cast<ctf_dict *>(ctf_dynhash_get(l.out->ctf_link_output_table, "b.c"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The lookups use the _here form, which does not search the parent. With the ordinary form a
  // CU's dictionary would also answer with the shared variable, and the placement could not be
  // told.
  EXPECT_NE(ctf_variable_type_here(l.out, "shared_v"), CTF_ERR);
  EXPECT_EQ(ctf_variable_type_here(a, "shared_v"), CTF_ERR);
  // A variable of a conflicting struct goes to its CU's dictionary.
  EXPECT_EQ(ctf_variable_type_here(l.out, "sa"), CTF_ERR);
  EXPECT_NE(ctf_variable_type_here(a, "sa"), CTF_ERR);
  EXPECT_NE(ctf_variable_type_here(b, "sb"), CTF_ERR);
  // One name, two shared types: the first in the shared dictionary, the
  // second in its CU's.
  ctf_id_t first = ctf_variable_type_here(l.out, "clash");
  ASSERT_NE(first, CTF_ERR);
  EXPECT_EQ(ctf_type_kind_raw(l.out, first), static_cast<int>(CTF_K_INTEGER));
  ctf_id_t second = ctf_variable_type_here(b, "clash");
  ASSERT_NE(second, CTF_ERR);
  EXPECT_EQ(ctf_type_kind_raw(b, second), static_cast<int>(CTF_K_POINTER));
}

TEST(CtfLink, ShareDuplicatedOnlyKeepsSingleUseTypesInTheirCu) {
  link_fixture l;
  // Both CUs hold the same int and struct s, while the typedef has a different name in each.
  auto cu = [](const char *own) {
    return [own](ctf_dict *d) {
      struct_s(d, int32, false);
      ctf_id_t i = ctf_lookup_raw_name(d, CTF_K_INTEGER, "int");
      ctf_add_typedef_type(d, 1, own, i);
    };
  };
  ASSERT_EQ(l.add("a.o", "a.c", cu("only_a")), 0);
  ASSERT_EQ(l.add("b.o", "b.c", cu("only_b")), 0);
  // With this flag a type has to occur in more than one input to be shared. Struct s does, while
  // only_a occurs once and goes to the dictionary of a.c even though nothing conflicts with it.
  ASSERT_EQ(ctf_run_link(l.out, CTF_LINK_SHARE_DUP_ONLY), 0) << ctf_last_error(l.out);
  EXPECT_NE(ctf_lookup_raw_name(l.out, CTF_K_STRUCT, "s"), 0u);
  // A raw name lookup gives 0, not CTF_ERR, when the name is absent.
  EXPECT_EQ(ctf_lookup_raw_name(l.out, CTF_K_TYPEDEF, "only_a"), 0u);
  auto *a = static_cast<ctf_dict *>(ctf_dynhash_get(l.out->ctf_link_output_table, "a.c"));
  ASSERT_NE(a, nullptr);
  EXPECT_NE(ctf_lookup_raw_name(a, CTF_K_TYPEDEF, "only_a"), 0u);
}

TEST(CtfLink, MemberNamerRenamesTheSharedDictionary) {
  link_fixture l;
  ASSERT_EQ(l.add("a.o", "a.c", [](ctf_dict *d) { struct_s(d, int32, true); }), 0);
  ASSERT_EQ(l.add("b.o", "b.c", [](ctf_dict *d) { struct_s(d, int64, true); }), 0);
  ctf_link_set_member_namer(
      l.out,
      [](ctf_dict *, const char *name, void *) -> char * {
        // The namer returns a new heap string to replace a member's name, or null to keep it. Here
        // the shared dictionary is renamed and the CU names stay as they are, so a.c can still be
        // opened by name below.
        return std::strcmp(name, ".ctf") == 0 ? strdup("shared") : nullptr;
      },
      nullptr);
  ASSERT_EQ(ctf_run_link(l.out, 0), 0);
  size_t size = 0;
  unsigned char *buf = ctf_write_link_result(l.out, &size, ~size_t{0});
  ASSERT_NE(buf, nullptr);
  bytes archive(buf, buf + size);
  std::free(buf);
  ctf_section_desc sect{".ctf", archive.data(), archive.size(), 1};
  int err = 0;
  ctf_arc_handle *arc = ctf_arc_bufopen(&sect, nullptr, nullptr, &err);
  ASSERT_NE(arc, nullptr);
  ctf_dict *a = ctf_arc_open_dict(arc, "a.c", &err);
  ASSERT_NE(a, nullptr) << err;
  // The parent name stored in the CU's dictionary follows the rename. If it still said .ctf,
  // opening a.c could not find the parent under its new name.
  EXPECT_STREQ(ctf_get_parent_name(a), "shared");
  EXPECT_NE(ctf_get_parent_dict(a), nullptr);
  ctf_dict_close(a);
  ctf_arc_release(arc);
}

TEST(CtfLink, ReportedSymbols) {
  link_fixture l;
  // Type 3 is a section symbol in ELF. Reporting it succeeds but it is passed over, so indexing
  // afterwards makes no tables.
  ctf_symbol_desc section{"sect", 0, 0, 1, 1, 3, 0};
  EXPECT_EQ(ctf_link_report_symbol(l.out, &section), 0);
  EXPECT_EQ(ctf_link_index_symbols(l.out), 0);
  EXPECT_EQ(l.out->ctf_linker_syms, nullptr);
  EXPECT_EQ(l.out->ctf_linker_syms_by_index, nullptr);
  ctf_symbol_desc data{"d", 0, 0, 4, 1, 1, 8};
  ctf_symbol_desc func{"f", 0, 0, 2, 1, 2, 16};
  EXPECT_EQ(ctf_link_report_symbol(l.out, &data), 0);
  EXPECT_EQ(ctf_link_report_symbol(l.out, &func), 0);
  EXPECT_EQ(ctf_link_index_symbols(l.out), 0);
  ASSERT_NE(l.out->ctf_linker_syms, nullptr);
  // The bound is the highest symbol index reported, 4 for d, and not the number of symbols, which
  // is 2.
  EXPECT_EQ(l.out->ctf_dynsymmax, 4u);
  ASSERT_NE(l.out->ctf_linker_syms_by_index, nullptr);
  EXPECT_STREQ(static_cast<ctf_symbol_desc *>(l.out->ctf_linker_syms_by_index[2])->st_name, "f");
  // The array is addressed by symbol index, so index 3, which was not reported, is a null slot
  // that readers have to check for.
  EXPECT_EQ(l.out->ctf_linker_syms_by_index[3], nullptr);
}

TEST(CtfLink, ReportedSymbolNamedOnlyByAMissingStringIsAnInternalError) {
  // Named by an offset into an external string table the output does not
  // have: indexing fails as an internal error, with its report queued, and
  // leaves no reported-symbol tables.
  link_fixture l;
  ctf_symbol_desc unnamed{nullptr, 16, 1, 4, 1, 1, 8};
  // Reporting succeeds, because the missing name is not noticed until the symbols are indexed.
  EXPECT_EQ(ctf_link_report_symbol(l.out, &unnamed), 0);
  EXPECT_EQ(ctf_link_index_symbols(l.out), -ECTF_INTERNAL);
  EXPECT_EQ(ctf_last_error(l.out), ECTF_INTERNAL);
  EXPECT_EQ(l.out->ctf_linker_syms, nullptr);
  EXPECT_EQ(l.out->ctf_dynsymmax, 0u);
  const list queued = ctf_test::drain(l.out);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].find("libkorb assertion failed: "), std::string::npos) << queued[0];
}

// A link output's data-object section is written unindexed, zero entries
// for the untyped symbols, when few symbols lack a type, and indexed when
// most do.
struct fill_case {
  const char *name;
  uint32_t untyped_from, untyped_to;  // of data objects 1 to 10, these have no type
  bool indexed;
};
// gtest prints a parameter through this function; without it, the struct would be shown as raw
// bytes.
void PrintTo(const fill_case &c, std::ostream *os) { *os << c.name; }

class CtfLinkOutputSymbols : public testing::TestWithParam<fill_case> {};

TEST_P(CtfLinkOutputSymbols, IndexedOnlyWhenSparse) {
  int err = 0;
  ctf_dict *out = ctf_create_writable(&err);
  ctf_id_t i = ctf_add_int_type(out, 1, "int", &int32);
  // All ten symbols are reported, but those in the untyped range get no type. With the range 1 to
  // 9 one symbol is typed, with 5 to 5 nine are.
  for (uint32_t k = 1; k <= 10; ++k) {
    std::string name = "v" + std::to_string(k);
    ctf_symbol_desc sym{name.c_str(), 0, 0, k, 1, 1, 8};
    ASSERT_EQ(ctf_link_report_symbol(out, &sym), 0);
    if (k < GetParam().untyped_from || k > GetParam().untyped_to)
      ASSERT_EQ(ctf_add_data_symbol(out, name.c_str(), i), 0);
  }
  // Indexing has to come after the last report and before the write, which needs the symbol order
  // to lay out the section.
  ASSERT_EQ(ctf_link_index_symbols(out), 0);
  size_t size = 0;
  unsigned char *buf = ctf_write_link_result(out, &size, ~size_t{0});
  ASSERT_NE(buf, nullptr) << ctf_last_error(out);
  ctf_header_t h;
  ctf_read_header(buf, CTF_HOST_BIG, &h);
  // A section has no stored length; it ends where the next one starts. The data-object section
  // ends at the function section, and its index ends at the function index.
  const uint32_t objt = h.cth_funcoff - h.cth_objtoff;
  const uint32_t idx = h.cth_funcidxoff - h.cth_objtidxoff;
  const uint32_t typed = 10 - (GetParam().untyped_to - GetParam().untyped_from + 1);
  if (GetParam().indexed) {
    // Entries are 4 bytes. With v1 to v9 untyped, typed is 10 - 9 = 1, so the section takes 4
    // bytes and its index, one name for each type, takes 4 as well.
    EXPECT_EQ(objt, 4 * typed);
    EXPECT_EQ(idx, objt);
  } else {
    EXPECT_EQ(idx, 0u);
    // Unindexed, the section has a slot for each of the ten symbols, typed or not: 40 bytes,
    // although just nine types were added.
    EXPECT_EQ(objt, 4u * 10);
    // Section offsets count from the end of the 52-byte header. Slot 4 belongs to v5 because v1 is
    // in slot 0, and slot 5 holds the type of v6.
    EXPECT_EQ(ctf_get_u32(buf + 52 + h.cth_objtoff + 4 * 4), 0u);  // v5 has no type
    EXPECT_EQ(ctf_get_u32(buf + 52 + h.cth_objtoff + 4 * 5), i);
  }
  // The sorted flag is set in both cases, even where no index was written.
  EXPECT_EQ(h.cth_flags & CTF_F_IDXSORTED, CTF_F_IDXSORTED);
  std::free(buf);
  ctf_dict_close(out);
}

INSTANTIATE_TEST_SUITE_P(Fill, CtfLinkOutputSymbols,
                         testing::Values(fill_case{"mostly_empty", 1, 9, true}, fill_case{"mostly_full", 5, 5, false}),
                         [](const testing::TestParamInfo<fill_case> &info) { return std::string(info.param.name); });

// An input still registered when the result is written (a link empties the
// input table, so here the write comes without one) whose function section
// is not marked as holding one type per symbol gets a warning; one with the
// mark, or with an empty function section, gets none.
struct funcinfo_case {
  const char *name;
  uint8_t flags;
  // Size of the function section in bytes; 0 leaves the section empty.
  uint32_t func_bytes;
  bool warned;
};

void PrintTo(const funcinfo_case &c, std::ostream *os) { *os << c.name; }

class CtfLinkOldFuncInfo : public testing::TestWithParam<funcinfo_case> {};

TEST_P(CtfLinkOldFuncInfo, WarnsWhenWritten) {
  const funcinfo_case &c = GetParam();
  bytes types;
  ctf_test::put_type(&types, 1, CTF_K_INTEGER, 0, 4, {CTF_INT_IS_SIGNED << 24 | 32});
  // The explicit length keeps the leading null byte, at which a plain C string would end. The five
  // bytes put the empty name at offset 0 and int at offset 1.
  const std::string strings("\0int\0", 5);
  ctf_header_t h{};
  h.cth_magic = CTF_MAGIC;
  h.cth_version = CTF_VERSION_3;
  h.cth_flags = c.flags;
  // The data-object and function offsets stay 0, so the data-object section is empty and the
  // function section runs from 0 to func_bytes. The index and variable sections are empty too and
  // share their offset with the start of the types, for example 4 when the function section has 4
  // bytes.
  h.cth_objtidxoff = h.cth_funcidxoff = h.cth_varoff = h.cth_typeoff = c.func_bytes;
  h.cth_stroff = c.func_bytes + static_cast<uint32_t>(types.size());
  h.cth_strlen = static_cast<uint32_t>(strings.size());
  // Zero-filled room for the header and the function section, 52 + 4 = 56 bytes in the first two
  // cases. The types and strings are then appended in the order the offsets promise.
  bytes dict(52 + c.func_bytes, 0);
  ctf_write_header(&h, CTF_HOST_BIG, dict.data());
  dict.insert(dict.end(), types.begin(), types.end());
  dict.insert(dict.end(), strings.begin(), strings.end());

  link_fixture l;
  ASSERT_EQ(l.add_bytes("old.o", dict), 0);
  size_t size = 0;
  unsigned char *buf = ctf_write_link_result(l.out, &size, ~size_t{0});
  // The write succeeds in all three cases, as the message is a warning and not an error.
  ASSERT_NE(buf, nullptr);
  std::free(buf);
  const list warning{
      "linker input old.o has CTF func info but uses an old, unreleased func info format: this func info section "
      "will be dropped."};
  // The whole queue is compared, so any additional message fails the test as well.
  EXPECT_EQ(ctf_test::drain(l.out), c.warned ? warning : list{});
}

INSTANTIATE_TEST_SUITE_P(Inputs, CtfLinkOldFuncInfo,
                         testing::Values(funcinfo_case{"old_layout", 0, 4, true},
                                         funcinfo_case{"new_layout", CTF_F_NEWFUNCINFO, 4, false},
                                         funcinfo_case{"no_functions", 0, 0, false}),
                         [](const testing::TestParamInfo<funcinfo_case> &info) { return std::string(info.param.name); });

TEST(CtfLink, NoInputsIsNothingToDo) {
  link_fixture l;
  // A link without inputs is a success and not an error.
  EXPECT_EQ(ctf_run_link(l.out, 0), 0);
}

TEST(CtfLink, InternedStringsOutliveOneLink) {
  link_fixture l;
  ASSERT_EQ(l.add("a.o", "a.c", [](ctf_dict *d) { struct_s(d, int32, true); }), 0);
  ASSERT_EQ(ctf_run_link(l.out, 0), 0) << ctf_last_error(l.out);
  ctf_dynset *atoms = l.out->ctf_dedup_atom_set;
  ASSERT_NE(atoms, nullptr);
  // A second link of the same output keeps the set the first one made.
  ASSERT_EQ(ctf_run_link(l.out, 0), 0) << ctf_last_error(l.out);
  // The pointer itself is compared, since strings interned by the first link stay valid just as
  // long as that same set lives. Asking for the set again is therefore a successful call that
  // changes nothing.
  EXPECT_EQ(l.out->ctf_dedup_atom_set, atoms);
  EXPECT_EQ(ctf_dedup_make_atom_set(l.out), 0);
  EXPECT_EQ(l.out->ctf_dedup_atom_set, atoms);
}

}  // namespace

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

namespace {

using ctf_test::bytes;
using ctf_test::fixture;
using list = std::vector<std::string>;

const ctf_encoding_rec int32{CTF_INT_IS_SIGNED, 0, 32};
const ctf_encoding_rec int64{CTF_INT_IS_SIGNED, 0, 64};

// A link of inputs built by adding types: each input is serialised and
// registered as a single-dictionary handle.
struct link_fixture {
  std::vector<std::unique_ptr<bytes>> buffers;
  ctf_dict *out = nullptr;
  link_fixture() {
    int err = 0;
    out = ctf_create_writable(&err);
    EXPECT_NE(out, nullptr) << err;
  }
  ~link_fixture() { ctf_dict_close(out); }
  link_fixture(const link_fixture &) = delete;
  link_fixture &operator=(const link_fixture &) = delete;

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
    std::free(buf);
    return add_bytes(name, *buffers.back());
  }
  int add_bytes(const char *name, const bytes &b) {
    ctf_section_desc sect{".ctf", b.data(), b.size(), 1};
    int err = 0;
    ctf_arc_handle *arc = ctf_arc_bufopen(&sect, nullptr, nullptr, &err);
    if (!arc) return -1;
    return ctf_link_add_input(out, arc, name);
  }
};

list dump_types(ctf_dict *dict) {
  list out;
  ctf_dump_cursor *state = nullptr;
  while (char *item = ctf_dump_iterate(dict, &state, CTF_DUMP_TYPES, nullptr, nullptr)) {
    out.emplace_back(item);
    std::free(item);
  }
  return out;
}

void struct_s(ctf_dict *d, const ctf_encoding_rec &enc, bool with_pointer) {
  ctf_id_t i = ctf_add_int_type(d, 1, enc.cte_bits == 32 ? "int" : "long", &enc);
  ctf_id_t s = ctf_add_struct_type(d, 1, "s");
  ctf_add_member_natural(d, s, "x", i);
  if (with_pointer) {
    ctf_id_t p = ctf_add_pointer_type(d, 1, s);
    ctf_add_var(d, "ps", p);
  }
}

size_t outputs(ctf_dict *out) { return out->ctf_link_output_table ? ctf_dynhash_elements(out->ctf_link_output_table) : 0; }

TEST(CtfLink, IdenticalStructsShareOneType) {
  link_fixture l;
  ASSERT_EQ(l.add("a.o", "a.c", [](ctf_dict *d) { struct_s(d, int32, true); }), 0);
  ASSERT_EQ(l.add("b.o", "b.c", [](ctf_dict *d) { struct_s(d, int32, true); }), 0);
  ASSERT_EQ(ctf_run_link(l.out, 0), 0) << ctf_last_error(l.out);
  EXPECT_EQ(outputs(l.out), 0u);
  list types = dump_types(l.out);
  ASSERT_EQ(types.size(), 3u);
  EXPECT_NE(types[1].find("struct s (size 0x4)"), std::string::npos) << types[1];
  EXPECT_NE(ctf_lookup_raw_name(l.out, CTF_K_STRUCT, "s"), 0u);
  EXPECT_NE(ctf_variable_type(l.out, "ps"), CTF_ERR);
  size_t size = 0;
  unsigned char *buf = ctf_write_link_result(l.out, &size, ~size_t{0});
  ASSERT_NE(buf, nullptr);
  ASSERT_GE(size, 52u);
  EXPECT_EQ(ctf_get_u16(buf), CTF_MAGIC);
  ctf_test::opened back(bytes(buf, buf + size));
  std::free(buf);
  ASSERT_NE(back.dict, nullptr) << back.err;
  EXPECT_EQ(dump_types(back.dict), types);
  EXPECT_EQ(ctf_link_add_input(l.out, nullptr, "late.o"), -1);
  EXPECT_EQ(ctf_last_error(l.out), ECTF_LINKADDEDLATE);
}

TEST(CtfLink, ConflictingStructsGoToPerCuDictionaries) {
  link_fixture l;
  ASSERT_EQ(l.add("a.o", "a.c", [](ctf_dict *d) { struct_s(d, int32, true); }), 0);
  ASSERT_EQ(l.add("b.o", "b.c", [](ctf_dict *d) { struct_s(d, int64, true); }), 0);
  ASSERT_EQ(ctf_run_link(l.out, 0), 0) << ctf_last_error(l.out);
  EXPECT_EQ(outputs(l.out), 2u);
  ctf_id_t fwd = ctf_lookup_raw_name(l.out, CTF_K_STRUCT, "s");
  ASSERT_NE(fwd, 0u);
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
  EXPECT_EQ(ctf_arc_count_members(arc), 3u);
  list names;
  ctf_iter_state *it = nullptr;
  const char *name;
  while (ctf_dict *d = ctf_arc_next_dict(arc, &it, &name, 0, &err)) {
    names.emplace_back(name);
    if (names.size() > 1) {
      // Each CU's own struct s, complete, with the pointer to it.
      ctf_id_t s = ctf_lookup_raw_name(d, CTF_K_STRUCT, "s");
      EXPECT_EQ(ctf_type_kind_raw(d, s), static_cast<int>(CTF_K_STRUCT)) << name;
      EXPECT_EQ(ctf_get_parent_dict(d) != nullptr, true);
    }
    ctf_dict_close(d);
  }
  EXPECT_EQ(names, (list{".ctf", "a.c", "b.c"}));
  ctf_arc_release(arc);
}

TEST(CtfLink, InputsOfOneNameAreNumbered) {
  link_fixture l;
  ASSERT_EQ(l.add("a.o", "a.c", [](ctf_dict *d) { struct_s(d, int32, false); }), 0);
  ASSERT_EQ(l.add("a.o", "a2.c", [](ctf_dict *d) { struct_s(d, int32, false); }), 0);
  EXPECT_NE(ctf_dynhash_get(l.out->ctf_link_input_table, "a.o"), nullptr);
  EXPECT_NE(ctf_dynhash_get(l.out->ctf_link_input_table, "a.o#1"), nullptr);
  EXPECT_EQ(ctf_link_add_input(l.out, nullptr, nullptr), -1);
  EXPECT_EQ(ctf_last_error(l.out), EINVAL);
  ASSERT_EQ(ctf_run_link(l.out, 0), 0);
}

TEST(CtfLink, TypedefAmbiguityFollowsTheCommonestType) {
  link_fixture l;
  auto td = [](const ctf_encoding_rec &enc) {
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
  ASSERT_EQ(ctf_run_link(l.out, 0), 0) << ctf_last_error(l.out);
  ctf_id_t t = ctf_lookup_raw_name(l.out, CTF_K_TYPEDEF, "t");
  ASSERT_NE(t, 0u);
  EXPECT_EQ(ctf_size_of_type(l.out, t), 4);
  EXPECT_EQ(ctf_variable_type(l.out, "v"), t);
  ASSERT_EQ(outputs(l.out), 1u);
  auto *cu = static_cast<ctf_dict *>(ctf_dynhash_get(l.out->ctf_link_output_table, "2.c"));
  ASSERT_NE(cu, nullptr);
  ctf_id_t v = ctf_variable_type(cu, "v");
  ASSERT_NE(v, CTF_ERR);
  EXPECT_EQ(ctf_size_of_type(cu, v), 8);
}

TEST(CtfLink, CycleThroughUnnamedTypesFails) {
  link_fixture l;
  bytes cyc = fixture("cycle-self");
  ASSERT_FALSE(cyc.empty());
  ASSERT_EQ(l.add_bytes("c.o", cyc), 0);
  EXPECT_EQ(ctf_run_link(l.out, 0), -1);
  EXPECT_EQ(ctf_last_error(l.out), ECTF_CORRUPT);
}

TEST(CtfLink, CuMappingFoldsInputsAndMakesEmptyCus) {
  link_fixture l;
  ASSERT_EQ(l.add("a.c", "a.c", [](ctf_dict *d) { struct_s(d, int32, true); }), 0);
  ASSERT_EQ(l.add("b.c", "b.c", [](ctf_dict *d) { struct_s(d, int64, true); }), 0);
  ASSERT_EQ(ctf_link_map_cu(l.out, "a.c", "x"), 0);
  ASSERT_EQ(ctf_link_map_cu(l.out, "b.c", "x"), 0);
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
  EXPECT_EQ(y->ctf_typemax, 0u);
}

TEST(CtfLink, OneMappedInputIsRenamed) {
  link_fixture l;
  ASSERT_EQ(l.add("y.c", "y.c", [](ctf_dict *d) { struct_s(d, int32, false); }), 0);
  ASSERT_EQ(ctf_link_map_cu(l.out, "y.c", "x"), 0);
  ASSERT_EQ(ctf_run_link(l.out, 0), 0) << ctf_last_error(l.out);
  EXPECT_STREQ(ctf_get_cu_name(l.out), "x");
  EXPECT_NE(ctf_lookup_raw_name(l.out, CTF_K_STRUCT, "s"), 0u);
}

TEST(CtfLink, NoInputsIsNothingToDo) {
  link_fixture l;
  EXPECT_EQ(ctf_run_link(l.out, 0), 0);
}

}  // namespace

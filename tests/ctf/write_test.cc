// The write side: writable dictionaries and their snapshots, the add
// operations, serialisation (compressed, either byte order) read back
// through the opener, and round trips of the fixture dictionaries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"

namespace {

using ctf_test::bytes;
using ctf_test::drain;
using ctf_test::fixture;
using ctf_test::opened;

using list = std::vector<std::string>;

// A fresh writable dictionary, closed at the end of the test.
struct writable {
  ctf_dict *dict = nullptr;
  writable() {
    int err = 0;
    dict = ctf_create_writable(&err);
    // A constructor cannot use the fatal ASSERT macros, which return from the function, so a
    // failure here is recorded and the test goes on.
    EXPECT_NE(dict, nullptr) << err;
  }
  ~writable() { ctf_dict_close(dict); }
  // A copy would close the same dictionary twice.
  writable(const writable &) = delete;
  writable &operator=(const writable &) = delete;
};

// Returns the written bytes as a vector and frees the library's buffer. The default threshold is
// the largest size, so nothing is compressed unless a test asks for it; 0 compresses whatever the
// size. On failure the result is empty, and the size checks in the callers stop the test before it
// reads a header.
bytes serialize(ctf_dict *dict, size_t threshold = ~size_t{0}) {
  size_t size = 0;
  unsigned char *buf = ctf_write_mem(dict, &size, threshold);
  EXPECT_NE(buf, nullptr) << ctf_last_error(dict);
  if (!buf) return {};
  bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

ctf_header_t header_of(const bytes &b) {
  ctf_header_t h{};
  // The header is read in the host's own byte order, so this does not suit output written in the
  // foreign order.
  ctf_read_header(b.data(), CTF_HOST_BIG, &h);
  return h;
}

list dump(ctf_dict *dict, int sect) {
  list out;
  // The cursor starts null and is kept by the iterator between calls. Each item is a separate
  // allocation that the caller frees.
  ctf_dump_cursor *state = nullptr;
  while (char *item = ctf_dump_iterate(dict, &state, sect, nullptr, nullptr)) {
    out.emplace_back(item);
    std::free(item);
  }
  return out;
}

// The fields are format, bit offset and width in bits.
const ctf_encoding_rec int32{CTF_INT_IS_SIGNED, 0, 32};
const ctf_encoding_rec char8{CTF_INT_IS_SIGNED, 0, 8};

// ------------------------------------------------------- serialisation

TEST(CtfSerialize, EmptyDictionaryIsHeaderAndOneNul) {
  writable w;
  bytes b = serialize(w.dict);
  // The header takes 52 bytes, and the string section is a single NUL at offset 52. The sections
  // start after the header, which is why the string offset is 0.
  ASSERT_EQ(b.size(), 53u);
  ctf_header_t h = header_of(b);
  EXPECT_EQ(h.cth_magic, CTF_MAGIC);
  EXPECT_EQ(h.cth_version, CTF_VERSION_3);
  EXPECT_EQ(h.cth_flags, 0x0a);
  EXPECT_EQ(h.cth_stroff, 0u);
  EXPECT_EQ(h.cth_strlen, 1u);
  EXPECT_EQ(b[52], 0);
}

// A dictionary with one of most kinds, and a variable.
ctf_id_t build_sample(ctf_dict *d) {
  // Types are numbered in the order of these calls: int 1, char 2, s 3, the pointer 4, e 5, the
  // array 6, buf_t 7 and the function 8. Tests rely on these numbers, so a type inserted in the
  // middle would break them.
  ctf_id_t i = ctf_add_int_type(d, 1, "int", &int32);
  ctf_id_t c = ctf_add_int_type(d, 1, "char", &char8);
  ctf_id_t s = ctf_add_struct_type(d, 1, "s");
  // The pointer is made while s is still empty, so that s can take a member that points back to
  // itself.
  ctf_id_t p = ctf_add_pointer_type(d, 1, s);
  EXPECT_EQ(ctf_add_member_natural(d, s, "a", i), 0);
  EXPECT_EQ(ctf_add_member_natural(d, s, "next", p), 0);
  ctf_id_t e = ctf_add_enum_type(d, 1, "e");
  EXPECT_EQ(ctf_add_enum_member(d, e, "RED", 1), 0);
  EXPECT_EQ(ctf_add_enum_member(d, e, "BLUE", -2), 0);
  // Element type, index type and count: 16 chars indexed by int.
  ctf_array_rec ar{c, i, 16};
  ctf_id_t a = ctf_add_array(d, 1, &ar);
  EXPECT_NE(ctf_add_typedef_type(d, 1, "buf_t", a), CTF_ERR);
  ctf_id_t args[] = {i, c};
  ctf_func_rec fr{i, 2, CTF_FUNC_VARIADIC};
  ctf_id_t f = ctf_add_function_type(d, 1, &fr, args);
  // The variables are added out of name order on purpose for the readers: the written form sorts
  // them, which makes the order of the two dumps differ.
  EXPECT_EQ(ctf_add_var(d, "zed", i), 0);
  EXPECT_EQ(ctf_add_var(d, "alpha", p), 0);
  EXPECT_EQ(ctf_add_function_symbol(d, "main", f), 0);
  EXPECT_EQ(ctf_add_data_symbol(d, "counter", i), 0);
  return s;
}

TEST(CtfSerialize, CompressionFollowsTheThresholdAndReadsBack) {
  writable w;
  build_sample(w.dict);
  // The expected dumps come from the writable dictionary before it is serialised, so both passes
  // are compared with the same text.
  list types = dump(w.dict, CTF_DUMP_TYPES);
  list vars = dump(w.dict, CTF_DUMP_VARIABLES);
  ASSERT_EQ(types.size(), 8u);
  for (size_t threshold : {size_t{0}, ~size_t{0}}) {
    SCOPED_TRACE(threshold);
    bytes b = serialize(w.dict, threshold);
    ASSERT_GE(b.size(), 52u);
    // Byte 3 of the header holds the flags, after the two bytes of the magic number and the
    // version. A threshold of 0 compresses and the largest one does not.
    EXPECT_EQ((b[3] & CTF_F_COMPRESS) != 0, threshold == 0);
    opened o(b);
    ASSERT_NE(o.dict, nullptr) << o.err;
    EXPECT_EQ(dump(o.dict, CTF_DUMP_TYPES), types);
    EXPECT_EQ(dump(o.dict, CTF_DUMP_VARIABLES), (list{vars[1], vars[0]}));  // sorted by name
    // The numbers come from the order in build_sample: the function is type 8 and int is type 1.
    EXPECT_EQ(ctf_symbol_name_type(o.dict, "main"), 8u);
    EXPECT_EQ(ctf_symbol_name_type(o.dict, "counter"), 1u);
  }
}

TEST(CtfSerialize, ForeignByteOrderOpensThroughTheConversion) {
  writable w;
  build_sample(w.dict);
  list types = dump(w.dict, CTF_DUMP_TYPES);
  // The writer swaps its output while this variable is set. It is removed before the first fatal
  // assertion, since an early return would otherwise leave it set for later tests.
  setenv("LIBKORB_WRITE_FOREIGN_ENDIAN", "1", 1);
  bytes plain = serialize(w.dict);
  bytes packed = serialize(w.dict, 0);
  unsetenv("LIBKORB_WRITE_FOREIGN_ENDIAN");
  for (const bytes *b : {&plain, &packed}) {
    ASSERT_GE(b->size(), 52u);
    // On a little-endian host the magic number 0xdff2 is normally stored as f2 df, so the swapped
    // output starts with df. On a big-endian host the bytes would be the other way round, hence
    // the condition.
    if (!CTF_HOST_BIG) {
      EXPECT_EQ((*b)[0], 0xdf);
      EXPECT_EQ((*b)[1], 0xf2);
    }
    opened o(*b);
    ASSERT_NE(o.dict, nullptr) << o.err;
    EXPECT_EQ(dump(o.dict, CTF_DUMP_TYPES), types);
  }
}

TEST(CtfSerialize, TwoDataObjectsAreIndexedInNameOrder) {
  writable w;
  ctf_id_t i = ctf_add_int_type(w.dict, 1, "int", &int32);
  ctf_id_t c = ctf_add_int_type(w.dict, 1, "char", &char8);
  // Added in reverse name order, so the result shows sorting and not the order of insertion.
  ASSERT_EQ(ctf_add_data_symbol(w.dict, "zz", i), 0);
  ASSERT_EQ(ctf_add_data_symbol(w.dict, "aa", c), 0);
  bytes b = serialize(w.dict);
  ctf_header_t h = header_of(b);
  // Two entries of 4 bytes each, in the data section and in its index.
  EXPECT_EQ(h.cth_funcoff - h.cth_objtoff, 8u);
  EXPECT_EQ(h.cth_funcidxoff - h.cth_objtidxoff, 8u);
  // Section offsets count from the end of the 52-byte header.
  const unsigned char *data = b.data() + 52;
  const char *strs = reinterpret_cast<const char *>(data + h.cth_stroff);
  EXPECT_STREQ(strs + ctf_get_u32(data + h.cth_objtidxoff), "aa");
  EXPECT_STREQ(strs + ctf_get_u32(data + h.cth_objtidxoff + 4), "zz");
  // The types move together with their names: entry 0 of the index is "aa", so entry 0 of the data
  // must be its type, char. Sorting one array without the other would give each symbol the wrong
  // type.
  EXPECT_EQ(ctf_get_u32(data + h.cth_objtoff), c);
  EXPECT_EQ(ctf_get_u32(data + h.cth_objtoff + 4), i);
}

TEST(CtfSerialize, ChildOfAnOldVersionIsRefused) {
  opened o(fixture("child-v2"));
  // Opening the old child succeeds; it is the writing that is refused, with a null result.
  ASSERT_NE(o.dict, nullptr) << o.err;
  size_t size;
  EXPECT_EQ(ctf_serialize(o.dict, &size), nullptr);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NOTSUP);
}

TEST(CtfSerialize, WritesToADescriptor) {
  writable w;
  build_sample(w.dict);
  vek_test::scratch_file f;
  int fd = open(f.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ctf_write_compressed(w.dict, fd), 0);
  // The writer leaves the descriptor open, so the test closes it before the file is read back.
  close(fd);
  opened o(vek_test::read_bytes(f.path()));
  ASSERT_NE(o.dict, nullptr) << o.err;
  EXPECT_EQ(dump(o.dict, CTF_DUMP_TYPES), dump(w.dict, CTF_DUMP_TYPES));
  // A failed write reports the system's error number through the dictionary and also leaves a
  // message in its queue.
  EXPECT_EQ(ctf_write_uncompressed(w.dict, -1), -1);
  EXPECT_EQ(ctf_last_error(w.dict), EBADF);
  EXPECT_EQ(drain(w.dict), list{"ctf_compress_write: error writing"});
}

// Fixtures of versions 3 and 4 without labels, serialised and reopened.
class CtfRoundTrip : public testing::TestWithParam<const char *> {};

TEST_P(CtfRoundTrip, DumpsTheSame) {
  opened o(fixture(GetParam()));
  ASSERT_NE(o.dict, nullptr) << o.err;
  // Both offsets being equal means that the label section is empty. A fixture with labels would
  // not suit the checks on the written header below.
  ASSERT_EQ(o.dict->ctf_header->cth_lbloff, o.dict->ctf_header->cth_objtoff);
  // The three dumps are taken before serialising, so they describe the dictionary as it was
  // opened.
  list types = dump(o.dict, CTF_DUMP_TYPES);
  list vars = dump(o.dict, CTF_DUMP_VARIABLES);
  list strs = dump(o.dict, CTF_DUMP_STRINGS);
  bytes b = serialize(o.dict);
  ctf_header_t h = header_of(b);
  // The output is version 3 for each fixture, including those of version 4. Without labels the
  // object section starts at 0 as well.
  EXPECT_EQ(h.cth_version, CTF_VERSION_3);
  EXPECT_EQ(h.cth_lbloff, 0u);
  EXPECT_EQ(h.cth_objtoff, 0u);
  opened back(b);
  ASSERT_NE(back.dict, nullptr) << back.err;
  EXPECT_EQ(dump(back.dict, CTF_DUMP_TYPES), types);
  EXPECT_EQ(dump(back.dict, CTF_DUMP_VARIABLES), vars);
  EXPECT_EQ(dump(back.dict, CTF_DUMP_STRINGS), strs);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CtfRoundTrip,
                         testing::Values("int", "int-v3", "int-z", "names", "decl", "queries", "iters", "str5",
                                         "parent", "queries-other", "empty"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           // The test framework accepts letters, digits and underscores in these
                           // names, so the hyphens of the fixture names are replaced.
                           std::string n = info.param;
                           for (char &ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// ------------------------------------------------- writable dictionaries

TEST(CtfWritable, PointerTableGrowsByAQuarter) {
  writable w;
  EXPECT_EQ(w.dict->ctf_typemax, 0u);
  // The table is indexed by type number and slot 0 stands for no type, so 1024 entries serve types
  // 1 to 1023.
  EXPECT_EQ(w.dict->ctf_ptr_index_len, 1024u);
  ctf_id_t i = ctf_add_int_type(w.dict, 0, "int", &int32);
  for (int n = 2; n <= 1023; ++n) ASSERT_NE(ctf_add_pointer_type(w.dict, 0, i), CTF_ERR);
  EXPECT_EQ(w.dict->ctf_ptr_index_len, 1024u);
  ASSERT_NE(ctf_add_pointer_type(w.dict, 0, i), CTF_ERR);  // the 1024th type
  // Type 1024 needs index 1024, one past the end, so the table grows by a quarter: 1024 + 256 =
  // 1280. The next growth comes with type 1280 and gives 1280 + 320 = 1600.
  EXPECT_EQ(w.dict->ctf_ptr_index_len, 1280u);
  for (int n = 1025; n <= 1279; ++n) ASSERT_NE(ctf_add_pointer_type(w.dict, 0, i), CTF_ERR);
  EXPECT_EQ(w.dict->ctf_ptr_index_len, 1280u);
  ASSERT_NE(ctf_add_pointer_type(w.dict, 0, i), CTF_ERR);
  EXPECT_EQ(w.dict->ctf_ptr_index_len, 1600u);
}

TEST(CtfWritable, RollBackFreesNumbersNamesAndVariables) {
  writable w;
  ctf_id_t base = ctf_add_int_type(w.dict, 1, "int", &int32);
  // Everything added after this point must go, including the entries in the name tables. A name
  // left behind would lead to a number that is free or belongs to another type.
  ctf_snapshot_id snap = ctf_take_snapshot(w.dict);
  ctf_id_t a = ctf_add_struct_type(w.dict, 1, "a");
  ctf_add_typedef_type(w.dict, 1, "t", base);
  ctf_add_enum_type(w.dict, 1, "e");
  ASSERT_EQ(ctf_add_var(w.dict, "v", base), 0);
  ASSERT_EQ(ctf_roll_back(w.dict, snap), 0);
  EXPECT_EQ(w.dict->ctf_typemax, 1u);
  // A missing raw name is reported as 0, a missing variable as CTF_ERR.
  EXPECT_EQ(ctf_lookup_raw_name(w.dict, CTF_K_STRUCT, "a"), 0u);
  EXPECT_EQ(ctf_lookup_raw_name(w.dict, CTF_K_TYPEDEF, "t"), 0u);
  EXPECT_EQ(ctf_lookup_raw_name(w.dict, CTF_K_ENUM, "e"), 0u);
  EXPECT_EQ(ctf_variable_type(w.dict, "v"), CTF_ERR);
  // The freed number is handed out again: b gets the one a had.
  EXPECT_EQ(ctf_add_struct_type(w.dict, 1, "b"), a);
  // Still writes cleanly after the rollback.
  opened o(serialize(w.dict));
  ASSERT_NE(o.dict, nullptr) << o.err;
  // The two types are int and b; nothing of the discarded ones is written.
  EXPECT_EQ(dump(o.dict, CTF_DUMP_TYPES).size(), 2u);
}

TEST(CtfWritable, RollBackLimits) {
  writable w;
  // A fresh dictionary has no earlier state to return to, so this is an error and not a call
  // without effect.
  EXPECT_EQ(ctf_roll_back(w.dict, ctf_snapshot_id{0, 0}), -1);
  EXPECT_EQ(ctf_last_error(w.dict), ECTF_OVERROLLBACK);
  ctf_id_t kept = ctf_add_int_type(w.dict, 1, "int", &int32);
  // The commit marks the state that a discard returns to. The pointer and the struct come later
  // and are dropped, while int keeps its number and its name.
  ctf_commit_types(w.dict);
  ctf_add_pointer_type(w.dict, 1, kept);
  ctf_add_struct_type(w.dict, 1, "later");
  ASSERT_EQ(ctf_discard_uncommitted(w.dict), 0);
  EXPECT_EQ(w.dict->ctf_typemax, 1u);
  EXPECT_EQ(ctf_lookup_raw_name(w.dict, CTF_K_INTEGER, "int"), kept);
  // Static types are not rolled back.
  opened o(fixture("names"));
  ASSERT_NE(o.dict, nullptr);
  EXPECT_EQ(ctf_roll_back(o.dict, ctf_snapshot_id{1, 5}), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_RDONLY);
}

TEST(CtfWritable, StaticNamesAreReadOnlyForRootTypes) {
  opened o(fixture("int"));
  ASSERT_NE(o.dict, nullptr) << o.err;
  // A root type would have to replace the name entry of a type read from the data. A hidden type
  // takes no name entry, so the same call with 0 succeeds and gets number 2, after the static
  // type.
  EXPECT_EQ(ctf_add_int_type(o.dict, 1, "int", &int32), CTF_ERR);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_RDONLY);
  ctf_id_t hidden = ctf_add_int_type(o.dict, 0, "int", &int32);
  EXPECT_EQ(hidden, 2u);
  // Type 1 comes from the opened data, so it cannot be given members.
  EXPECT_EQ(ctf_add_member_natural(o.dict, 1, "m", 1), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_RDONLY);
  // The added type reads back after the static one.
  opened back(serialize(o.dict));
  ASSERT_NE(back.dict, nullptr) << back.err;
  EXPECT_EQ(dump(back.dict, CTF_DUMP_TYPES).size(), 2u);
}

// ------------------------------------------------------------- adding

struct int_case {
  const char *name;
  // The width in bits and the expected size in bytes: 12 bits need 2 bytes, 33 bits need 5 and are
  // rounded up to 8, and 0 bits give 0.
  uint32_t bits;
  int64_t size;
};
void PrintTo(const int_case &c, std::ostream *os) { *os << c.name; }

class CtfAddInt : public testing::TestWithParam<int_case> {};

// The size is not passed in; it is derived from the width in the encoding.
TEST_P(CtfAddInt, SizeIsThePowerOfTwoThatHoldsTheBits) {
  writable w;
  ctf_encoding_rec enc{0, 0, GetParam().bits};
  ctf_id_t t = ctf_add_int_type(w.dict, 1, "i", &enc);
  ASSERT_NE(t, CTF_ERR);
  EXPECT_EQ(ctf_size_of_type(w.dict, t), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Bits, CtfAddInt,
                         testing::Values(int_case{"one", 1, 1}, int_case{"twelve", 12, 2},
                                         int_case{"thirtythree", 33, 8}, int_case{"zero", 0, 0}),
                         [](const testing::TestParamInfo<int_case> &info) { return std::string(info.param.name); });

TEST(CtfAdd, RefusalsOfSlicesArraysAndFunctions) {
  writable w;
  ctf_id_t i = ctf_add_int_type(w.dict, 1, "int", &int32);
  ctf_id_t s = ctf_add_struct_type(w.dict, 1, "s");
  ctf_encoding_rec wide{0, 0, 256};
  // A width of 256 bits is more than a slice can record.
  EXPECT_EQ(ctf_add_slice_type(w.dict, 0, i, &wide), CTF_ERR);
  EXPECT_EQ(ctf_last_error(w.dict), ECTF_SLICEOVERFLOW);
  EXPECT_EQ(ctf_add_slice_type(w.dict, 0, s, &int32), CTF_ERR);
  EXPECT_EQ(ctf_last_error(w.dict), ECTF_NOTINTFP);
  // Type 0 is accepted as the base, although a struct is not.
  EXPECT_NE(ctf_add_slice_type(w.dict, 0, 0, &int32), CTF_ERR);

  ctf_id_t fw = ctf_add_forward_decl(w.dict, 1, "f", CTF_K_STRUCT);
  // The index type is a forward, which has no definition yet. Besides the error code the refusal
  // leaves a message that names the type.
  ctf_array_rec ar{i, fw, 4};
  EXPECT_EQ(ctf_add_array(w.dict, 1, &ar), CTF_ERR);
  EXPECT_EQ(ctf_last_error(w.dict), ECTF_INCOMPLETE);
  EXPECT_EQ(drain(w.dict), list{"ctf_add_array: index type " + std::to_string(fw) + " is incomplete"});

  const uint64_t before = w.dict->ctf_typemax;
  ctf_id_t args[] = {i, 0x7ffffff0};
  ctf_func_rec fr{i, 2, 0};
  EXPECT_EQ(ctf_add_function_type(w.dict, 1, &fr, args), CTF_ERR);
  // The second argument does not exist. The check must come before a number is given out, so that
  // a refused function leaves no type behind.
  EXPECT_EQ(w.dict->ctf_typemax, before);
  fr.ctc_flags = 2;
  EXPECT_EQ(ctf_add_function_type(w.dict, 1, &fr, args), CTF_ERR);
  EXPECT_EQ(ctf_last_error(w.dict), EINVAL);
  // A forward can stand for a struct, union or enum, not for an integer.
  EXPECT_EQ(ctf_add_forward_decl(w.dict, 1, "x", CTF_K_INTEGER), CTF_ERR);
  EXPECT_EQ(ctf_last_error(w.dict), ECTF_NOTSUE);
  // An empty name counts as no name, which a typedef must have.
  EXPECT_EQ(ctf_add_typedef_type(w.dict, 1, "", i), CTF_ERR);
  EXPECT_EQ(ctf_last_error(w.dict), ECTF_NONAME);
}

TEST(CtfAdd, VariadicFunctionHasAZeroLastSlot) {
  writable w;
  ctf_id_t i = ctf_add_int_type(w.dict, 1, "int", &int32);
  ctf_id_t c = ctf_add_int_type(w.dict, 1, "char", &char8);
  ctf_id_t args[] = {i, c};
  ctf_func_rec fr{i, 2, CTF_FUNC_VARIADIC};
  ctf_id_t f = ctf_add_function_type(w.dict, 1, &fr, args);
  ASSERT_NE(f, CTF_ERR);
  const ctf_dyntype *dtd = ctf_dyntype_of(w.dict, f);
  ASSERT_NE(dtd, nullptr);
  // The two arguments and the closing zero count as three slots. They take 12 bytes, and the
  // allocation is rounded up to 16 for an even number of slots. The zero sits in the third slot,
  // at byte 8, and is not counted when the function is read back: ctc_argc is 2 again.
  EXPECT_EQ(dtd->ctt_info & CTF_MAX_VLEN, 3u);
  EXPECT_EQ(dtd->dtd_vlen_alloc, 16u);
  EXPECT_EQ(ctf_get_u32(dtd->dtd_vlen + 8), 0u);
  ctf_func_rec back;
  ASSERT_EQ(ctf_get_function_info(w.dict, f, &back), 0);
  EXPECT_EQ(back.ctc_argc, 2u);
  EXPECT_EQ(back.ctc_flags, CTF_FUNC_VARIADIC);
}

TEST(CtfAdd, NaturalMemberPlacement) {
  writable w;
  ctf_id_t i = ctf_add_int_type(w.dict, 1, "int", &int32);
  ctf_id_t c = ctf_add_int_type(w.dict, 1, "char", &char8);
  ctf_id_t s = ctf_add_struct_type(w.dict, 1, "s");
  ASSERT_EQ(ctf_add_member_natural(w.dict, s, "a", i), 0);
  ASSERT_EQ(ctf_add_member_natural(w.dict, s, "b", c), 0);
  ASSERT_EQ(ctf_add_member_natural(w.dict, s, "c", i), 0);
  ctf_member_rec m;
  // Offsets are in bits. The char follows the int at 32 and ends at 40; the next int is aligned up
  // to 64. It ends at 96 bits, which gives the size of 12 bytes checked below.
  const uint64_t want[] = {0, 32, 64};
  const char *names[] = {"a", "b", "c"};
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(ctf_find_member(w.dict, s, names[k], &m), 0);
    EXPECT_EQ(m.ctm_offset, want[k]) << names[k];
  }
  EXPECT_EQ(ctf_size_of_type(w.dict, s), 12);
  // The name is already taken in this struct, whatever the type of the new member.
  EXPECT_EQ(ctf_add_member_natural(w.dict, s, "a", i), -1);
  EXPECT_EQ(ctf_last_error(w.dict), ECTF_DUPLICATE);

  // After an enum member the next lands the enum's size later.
  ctf_id_t e = ctf_add_enum_type(w.dict, 1, "e");
  ctf_id_t t = ctf_add_struct_type(w.dict, 1, "t");
  ASSERT_EQ(ctf_add_member_natural(w.dict, t, "x", c), 0);
  ASSERT_EQ(ctf_add_member_offset(w.dict, t, "en", e, 32), 0);
  ASSERT_EQ(ctf_add_member_natural(w.dict, t, "y", c), 0);
  ASSERT_EQ(ctf_find_member(w.dict, t, "y", &m), 0);
  // The enum starts at 32 and takes 32 bits, so the char after it starts at 64.
  EXPECT_EQ(m.ctm_offset, 64u);

  // Explicit offsets: the first member lands at 0, a later one sets the size.
  ctf_id_t u = ctf_add_struct_type(w.dict, 1, "u");
  ASSERT_EQ(ctf_add_member_offset(w.dict, u, "p", c, 64), 0);
  ASSERT_EQ(ctf_find_member(w.dict, u, "p", &m), 0);
  // The requested 64 is not used for a first member. For the second one, 128 bits are 16 bytes,
  // and the int's 4 bring the size to 20.
  EXPECT_EQ(m.ctm_offset, 0u);
  ASSERT_EQ(ctf_add_member_offset(w.dict, u, "q", i, 128), 0);
  EXPECT_EQ(ctf_size_of_type(w.dict, u), 20);

  // A member after one of a forward type needs an explicit offset.
  ctf_id_t fw = ctf_add_forward_decl(w.dict, 1, "fw", CTF_K_STRUCT);
  ctf_id_t v = ctf_add_struct_type(w.dict, 1, "v");
  ASSERT_EQ(ctf_add_member_offset(w.dict, v, "f", fw, 0), 0);
  // Clears earlier messages, so that the count below covers the next call alone.
  drain(w.dict);
  // The place of a natural member is worked out from the end of the one before it. A forward has
  // no size, so there is no end to start from.
  EXPECT_EQ(ctf_add_member_natural(w.dict, v, "g", i), -1);
  EXPECT_EQ(ctf_last_error(w.dict), ECTF_INCOMPLETE);
  list msgs = drain(w.dict);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_NE(msgs[0].find("which is an incomplete type"), std::string::npos);
}

TEST(CtfAdd, ForwardsArePromotedAndManyMembersGrowTheTable) {
  writable w;
  ctf_id_t fw = ctf_add_forward_decl(w.dict, 1, "s", CTF_K_STRUCT);
  ctf_id_t s = ctf_add_struct_type(w.dict, 1, "s");
  // The struct takes over the forward's number, so types that already refer to the forward need no
  // change.
  EXPECT_EQ(s, fw);
  EXPECT_EQ(ctf_type_kind_raw(w.dict, s), static_cast<int>(CTF_K_STRUCT));
  // Declaring a forward for a tag that is already defined gives back the definition and does not
  // turn it into a forward again.
  EXPECT_EQ(ctf_add_forward_decl(w.dict, 1, "s", CTF_K_STRUCT), s);
  ctf_id_t i = ctf_add_int_type(w.dict, 1, "int", &int32);
  // 40 members move the table twice; the names follow it.
  for (int k = 0; k < 40; ++k) ASSERT_EQ(ctf_add_member_natural(w.dict, s, ("m" + std::to_string(k)).c_str(), i), 0);
  // Added with 0, so the enum is not a root type; the repeated enumerator below depends on that.
  ctf_id_t e = ctf_add_enum_type(w.dict, 0, "e");
  for (int k = 0; k < 40; ++k) ASSERT_EQ(ctf_add_enum_member(w.dict, e, ("E" + std::to_string(k)).c_str(), k), 0);
  EXPECT_EQ(ctf_add_enum_member(w.dict, e, "E3", 9), 0);  // a non-root enum may repeat
  opened o(serialize(w.dict));
  ASSERT_NE(o.dict, nullptr) << o.err;
  ctf_member_rec m;
  // The last member is read back by name: its offset is 39 times 32 bits, and its name has
  // survived the moves of the table as well as the write. A name field left at its old address
  // would not have been patched.
  ASSERT_EQ(ctf_find_member(o.dict, s, "m39", &m), 0);
  EXPECT_EQ(m.ctm_offset, 39u * 32);
  int value = 0;
  ASSERT_EQ(ctf_enumerator_value(o.dict, e, "E39", &value), 0);
  EXPECT_EQ(value, 39);
  // The name is already taken by a type of another kind, which is a conflict and not a duplicate
  // to be returned.
  EXPECT_EQ(ctf_add_unknown(w.dict, 1, "int"), CTF_ERR);
  EXPECT_EQ(ctf_last_error(w.dict), ECTF_CONFLICT);
}

}  // namespace

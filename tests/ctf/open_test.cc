// Opening CTF dictionaries: every check of the open with its code and
// diagnostic, the other byte order and compression giving the same tables,
// the four format versions, the symbol translation table, data models,
// parents and reference counts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"

namespace {

using ctf_test::bytes;
using ctf_test::drain;
using ctf_test::fixture;
using ctf_test::named;
using ctf_test::opened;
using ctf_test::put_sym;

// One failing open. The bytes come from the named fixture, or from raw when the fixture name is
// null. A row that stops after message gets prefix false from aggregate initialization, so its
// text must match in full.
struct open_case {
  const char *name;
  const char *fixture;  // null: RAW
  bytes raw;
  bool with_symbols;
  int code;
  const char *message;  // the one diagnostic, or null for none
  bool prefix;          // MESSAGE is only the start of it
};

// gtest finds this by argument-dependent lookup and prints the case name in a failure instead of
// dumping the struct's bytes.
void PrintTo(const open_case &c, std::ostream *os) { *os << c.name; }

class OpenCheck : public testing::TestWithParam<open_case> {};

TEST_P(OpenCheck, FailsWithItsCodeAndDiagnostic) {
  const open_case &c = GetParam();
  // A failed open leaves no dictionary to hold its diagnostics, so they land in the global queue
  // that a null argument selects. Emptying it first keeps messages from earlier tests in this
  // process out of the count below.
  drain(nullptr);
  bytes data = c.fixture ? fixture(c.fixture) : c.raw;
  // An empty buffer could fail for a reason of its own and pass for the failure under test.
  ASSERT_FALSE(data.empty());
  // One all-zero symbol of 16 bytes, the ELF32 entry size, and a string table holding a lone NUL.
  // That is enough to hand over a symbol section, which the version 2 row needs to reach its
  // refusal.
  bytes syms(16, 0), strs(1, 0);
  opened o = c.with_symbols ? opened(data, syms, 16, strs) : opened(data);
  EXPECT_EQ(o.dict, nullptr);
  EXPECT_EQ(o.err, c.code);
  std::vector<std::string> got = drain(nullptr);
  // A null message is a demand too: the open must fail with its code alone and queue nothing. The
  // streamed got[0] is evaluated when the expectation fails, which is when the vector has an
  // element.
  if (!c.message) {
    EXPECT_TRUE(got.empty()) << got[0];
    return;
  }
  ASSERT_EQ(got.size(), 1u);
  // rfind with position 0 can match at index 0 and nowhere else, which makes it a starts-with
  // test. The inflate error needs it because the text after the colon comes from zlib.
  if (c.prefix)
    EXPECT_EQ(got[0].rfind(c.message, 0), 0u) << got[0];
  else
    EXPECT_EQ(got[0], c.message);
}

// 0x10 is 16 bytes, the length of one int record (name, info, size and encoding, four bytes each),
// so the offset is where a record after such an int begins. Rows of both byte orders and the queue
// test below expect the same text.
const char *const overrun = "CTF type record at offset 0x10 overruns the type section";

// Some numbers can be checked against the 73-byte int dictionary, which is 52 header, 16 type and
// 5 string bytes. With a string length of 8 it would need 52 + 16 + 8 = 76 bytes, and inflating
// its content must give 16 + 5 = 21. 32768 types is one more than the version 2 parent limit of
// 0x7fff. An invalid kind has a text of its own in the other byte order, because the conversion
// meets the kind before the types are scanned.
INSTANTIATE_TEST_SUITE_P(
    Ctf, OpenCheck,
    testing::Values(
        open_case{"three_bytes", nullptr, {0xf2, 0xdf, 0x04}, false, ECTF_NOCTFBUF, nullptr},
        open_case{"no_magic", nullptr, bytes(60, 0), false, ECTF_NOCTFBUF, nullptr},
        open_case{"version_0", "int-version0", {}, false, ECTF_CTFVERS, nullptr},
        open_case{"version_5", "int-version5", {}, false, ECTF_CTFVERS, nullptr},
        open_case{"v2_with_symbols", "int-v2", {}, true, ECTF_NOTSUP, "ctf_bufopen: CTF version 2 symsect not supported"},
        open_case{"v1_other_order", "v1-swap", {}, false, ECTF_NOTSUP,
                  "ctf_bufopen: CTF version 1 of the other byte order not supported"},
        open_case{"short_header", "int-short-header", {}, false, ECTF_NOCTFBUF, nullptr},
        open_case{"flags_10", "int-flags10", {}, false, ECTF_FLAGS, "ctf_bufopen: invalid header flags: 10"},
        open_case{"offset_beyond", "int-beyond", {}, false, ECTF_CORRUPT, "header offset exceeds CTF size"},
        open_case{"overlap", "int-overlap", {}, false, ECTF_CORRUPT, "overlapping CTF sections"},
        open_case{"misaligned", "int-misaligned", {}, false, ECTF_CORRUPT, "CTF sections not properly aligned"},
        open_case{"object_index", "objtidx-length", {}, false, ECTF_CORRUPT,
                  "Object index section is neither empty nor the same length as the object section: 8 versus 4 "
                  "bytes"},
        open_case{"function_index", "funcidx-length", {}, false, ECTF_CORRUPT,
                  "Function index section is neither empty nor the same length as the function section: 8 versus "
                  "4 bytes"},
        open_case{"overrun", "int-strlen8", {}, false, ECTF_CORRUPT,
                  "76 byte long CTF dictionary overruns 73 byte long CTF section"},
        open_case{"inflate_short", "int-z-short", {}, false, ECTF_CORRUPT, "zlib inflate short: got 20 of 21 bytes"},
        open_case{"inflate_error", "int-z-corrupt", {}, false, ECTF_DECOMPRESS, "zlib inflate err: ", true},
        open_case{"inflate_bomb", "int-z-bomb", {}, false, ECTF_CORRUPT,
                  "2147483663 byte long CTF dictionary cannot be inflated from 4 compressed bytes"},
        open_case{"v1_too_large", "v1-huge", {}, false, ECTF_CORRUPT,
                  "CTF type record at offset 0x0 has size 0xffffffff, too large to upgrade"},
        open_case{"truncated_record", "trunc-record", {}, false, ECTF_CORRUPT, overrun},
        open_case{"truncated_record_other_order", "trunc-record-swap", {}, false, ECTF_CORRUPT, overrun},
        open_case{"strings_without_nul", "no-nul", {}, false, ECTF_CORRUPT,
                  "CTF string section of 0x4 bytes does not end with a NUL byte"},
        open_case{"vlen_past_section", "vlen-past", {}, false, ECTF_CORRUPT, overrun},
        open_case{"vlen_past_other_order", "vlen-past-swap", {}, false, ECTF_CORRUPT, overrun},
        open_case{"too_many_types", "v2-too-many", {}, false, ECTF_CORRUPT,
                  "CTF dictionary has 32768 types, more than its identifiers can number"},
        open_case{"invalid_kind", "bad-kind", {}, false, ECTF_CORRUPT, "detected invalid CTF kind: 14"},
        open_case{"invalid_kind_other_order", "bad-kind-swap", {}, false, ECTF_CORRUPT,
                  "unhandled CTF kind in endianness conversion: 14"}),
    [](const testing::TestParamInfo<open_case> &i) { return std::string(i.param.name); });

// The smallest dictionary, written out by hand: one root-visible int.
TEST(CtfOpen, HandWrittenOneIntDictionaryIsTheGeneratorsOutput) {
  // The header takes 52 bytes and ends with the string offset 0x10 and string length 5. The type
  // record follows: name offset 1, info 0x06000000 (kind 1 shifted left by 26 plus the root bit
  // 0x02000000), size 4, and encoding 0x01000020 for signed, offset 0, 32 bits. The strings start
  // with a NUL so that name offset 0 means no name, which puts "int" at offset 1.
  const bytes expected = {0xf2, 0xdf, 0x04, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10,
                          0,    0,    0,    0x05, 0,    0,    0,    0x01, 0,    0,    0,    0,    0,    0,    0x06,
                          0x04, 0,    0,    0,    0x20, 0,    0,    0x01, 0x00, 'i',  'n',  't',  0x00};
  // 52 + 16 + 5 bytes. Standing before the skip, this catches a miscounted array on hosts of
  // either byte order.
  ASSERT_EQ(expected.size(), 73u);
  if (CTF_HOST_BIG) GTEST_SKIP() << "these bytes are little-endian";
  EXPECT_EQ(fixture("int"), expected);
}

TEST(CtfOpen, ArgumentChecksComeFirst) {
  bytes data = fixture("int");
  // The dictionary bytes are valid, so each error below can come from the section arguments alone.
  ctf_section_desc ctf{".ctf", data.data(), data.size(), 1};
  unsigned char sym[24] = {}, str[1] = {};
  ctf_section_desc good_sym{".symtab", sym, sizeof sym, 24};
  ctf_section_desc bad_size{".symtab", sym, sizeof sym, 20};
  ctf_section_desc no_sym_data{".symtab", nullptr, 0, 16};
  ctf_section_desc good_str{".strtab", str, 1, 1};
  ctf_section_desc no_str_data{".strtab", nullptr, 0, 1};
  struct {
    const ctf_section_desc *ctf, *sym, *str;
    int code;
  } cases[] = {
      {nullptr, nullptr, nullptr, EINVAL},         {&ctf, &good_sym, nullptr, EINVAL},
      {&ctf, &bad_size, &good_str, ECTF_SYMTAB},   {&ctf, &no_sym_data, &good_str, ECTF_SYMBAD},
      {&ctf, nullptr, &no_str_data, ECTF_STRBAD},
  };
  for (const auto &c : cases) {
    int err = 0;
    EXPECT_EQ(ctf_bufopen(c.ctf, c.sym, c.str, &err), nullptr);
    EXPECT_EQ(err, c.code);
  }
  int err = 0;
  // The flat-buffer entry point must refuse symbols without strings with the same code as
  // ctf_bufopen does in the table above.
  EXPECT_EQ(ctf_open_from_buffers(data.data(), data.size(), sym, sizeof sym, 24, nullptr, 0, &err), nullptr);
  EXPECT_EQ(err, EINVAL);
  // With neither symbols nor strings the open succeeds. The caller passed no section names, so
  // ".ctf" is supplied by the call, and the absent symbol section reports an empty name rather
  // than a null one.
  ctf_dict *d = ctf_open_from_buffers(data.data(), data.size(), nullptr, 0, 0, nullptr, 0, &err);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(ctf_data_section(d).name, ".ctf");
  EXPECT_STREQ(ctf_symbol_section(d).name, "");
  // Host-order data is used in place, so the dictionary has to be closed while data is still
  // alive.
  ctf_dict_close(d);
}

TEST(CtfOpen, DiagnosticsOfAFailedOpenJoinTheGlobalQueueInOrder) {
  drain(nullptr);
  // A message already waiting in the global queue. The failed open must append its own after it,
  // neither clearing the queue nor jumping ahead.
  ctf_queue_diagnostic(nullptr, 1, 0, "earlier %d", 1);
  opened o(fixture("trunc-record"));
  EXPECT_EQ(o.dict, nullptr);
  EXPECT_EQ(drain(nullptr), (std::vector<std::string>{"earlier 1", overrun}));
}

TEST(CtfOpen, HostOrderDataIsUsedWhereItLies) {
  opened o(fixture("rich"));
  ASSERT_NE(o.dict, nullptr) << o.err;
  // No copy is made for uncompressed data in host order: the base is the caller's buffer and the
  // content starts right after the header. The buffer must therefore outlive the dictionary. The
  // null owned base records that the dictionary allocated nothing for the data, the opposite of
  // what SameTables expects.
  EXPECT_EQ(o.dict->ctf_base, o.data.data());
  EXPECT_EQ(o.dict->ctf_owned_base, nullptr);
  EXPECT_EQ(o.dict->ctf_buf, o.data.data() + CTF_HEADER_SIZE);
  EXPECT_EQ(o.dict->ctf_error_code, 0);
}

TEST(CtfOpen, SpareBytesAfterTheDictionaryAreIgnored) {
  opened o(fixture("int-spare"));
  ASSERT_NE(o.dict, nullptr) << o.err;
  EXPECT_EQ(o.dict->ctf_typemax, 1u);
  // 16 type bytes plus 5 string bytes. The content size comes from the header's offsets and
  // lengths, not from the size of the buffer, so the spare bytes don't enter it.
  EXPECT_EQ(o.dict->ctf_content_size, 21u);
  EXPECT_EQ(named(o.dict->ctf_type_names, "int"), 1u);
}

// Everything the queries see, in a form two opens can compare.
struct tables {
  ctf_header_t header;
  bytes content;
  std::vector<uint32_t> offsets, pointers;
  std::vector<std::string> names;
  uint64_t typemax, vars;
  std::string strings;
};

// Lists one name table as lines such as "struct s 2". The sorted walk makes the result independent
// of hash order, and the space prefix exposes a name that landed in the wrong table. The iterator
// must start out null. The type ID is stored in the value pointer itself, hence the cast to an
// integer instead of a dereference.
std::vector<std::string> dump(const char *space, const ctf_dynhash *h) {
  std::vector<std::string> out;
  ctf_iter_state *it = nullptr;
  void *k, *v;
  while (ctf_dynhash_step_sorted(h, &it, &k, &v, ctf_dynhash_compare_names, nullptr) == 0)
    out.push_back(std::string(space) + " " + static_cast<const char *>(k) + " " +
                  std::to_string(reinterpret_cast<uintptr_t>(v)));
  return out;
}

// Copies everything out of the dictionary, so two results can be compared by value although their
// buffers lie at different addresses.
tables tables_of(const ctf_dict *d) {
  tables t;
  t.header = *d->ctf_header;
  t.content.assign(d->ctf_buf, d->ctf_buf + d->ctf_content_size);
  // Type IDs start at 1 and slot 0 is kept, so the array has one entry more than there are types:
  // 19 for the 18 types of "rich".
  t.offsets.assign(d->ctf_type_offsets, d->ctf_type_offsets + d->ctf_typemax + 1);
  t.pointers.assign(d->ctf_ptr_index, d->ctf_ptr_index + d->ctf_ptr_index_len);
  // std::pair's deduction decays the literals to const char *, which gives the four pairs one type
  // although "struct" and "enum" differ in length. The fixed order of the tables keeps the two
  // name lists comparable.
  for (const auto &[space, h] : {std::pair{"struct", d->ctf_struct_names}, std::pair{"union", d->ctf_union_names},
                                 std::pair{"enum", d->ctf_enum_names}, std::pair{"other", d->ctf_type_names}})
    for (std::string &s : dump(space, h)) t.names.push_back(s);
  t.typemax = d->ctf_typemax;
  t.vars = d->ctf_var_count;
  // The length is passed because the string table is full of NULs; assigning from the pointer
  // alone would stop at the first byte.
  t.strings.assign(d->ctf_strtabs[0].cts_strs, d->ctf_strtabs[0].cts_len);
  return t;
}

// The parameter is the fixture to compare with "rich".
class SameTables : public testing::TestWithParam<const char *> {};

TEST_P(SameTables, AsTheHostOrderPlainDictionary) {
  opened plain(fixture("rich"));
  opened other(fixture(GetParam()));
  ASSERT_NE(plain.dict, nullptr) << plain.err;
  ASSERT_NE(other.dict, nullptr) << other.err;
  tables a = tables_of(plain.dict), b = tables_of(other.dict);
  // A byte comparison covers the flags and version as well, so it holds only if the header in
  // memory is in host order and no longer says compressed.
  EXPECT_EQ(0, std::memcmp(&a.header, &b.header, sizeof a.header));
  EXPECT_EQ(a.content, b.content);
  EXPECT_EQ(a.offsets, b.offsets);
  EXPECT_EQ(a.pointers, b.pointers);
  EXPECT_EQ(a.names, b.names);
  // Fixed counts on both sides, so that two dictionaries which were equal but wrongly read, for
  // instance as empty, would not pass.
  EXPECT_EQ(a.typemax, 18u);
  EXPECT_EQ(b.typemax, 18u);
  EXPECT_EQ(a.vars, 2u);
  EXPECT_EQ(b.vars, 2u);
  EXPECT_EQ(a.strings, b.strings);
  // Swapped or inflated content can't stay in the caller's buffer, so the dictionary must own the
  // memory it reads from.
  EXPECT_NE(other.dict->ctf_owned_base, nullptr);
  // ctf_found_flags keeps the flags as they stood in the input. Compression is the one difference
  // allowed between the fixtures, so it is masked out.
  EXPECT_EQ(other.dict->ctf_found_flags & ~CTF_F_COMPRESS, plain.dict->ctf_found_flags);
}

INSTANTIATE_TEST_SUITE_P(Ctf, SameTables, testing::Values("rich-swap", "rich-z", "rich-swap-z"),
                         [](const testing::TestParamInfo<const char *> &i) {
                           // gtest doesn't accept a dash in a parameter name, so "rich-swap-z"
                           // becomes "rich_swap_z".
                           std::string n = i.param;
                           for (char &c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

TEST(CtfOpen, ConvertingToTheOtherOrderAndBack) {
  opened plain(fixture("rich"));
  ASSERT_NE(plain.dict, nullptr) << plain.err;
  const bytes swapped = fixture("rich-swap");
  const ctf_header_t *h = plain.dict->ctf_header;
  const size_t n = plain.dict->ctf_content_size;
  // Flipping works in place, and the dictionary still points into its input buffer, so the test
  // flips a copy.
  bytes buf(plain.dict->ctf_buf, plain.dict->ctf_buf + n);
  // The last argument tells which order the buffer is in now: true for host order on the way out,
  // false for the swapped bytes on the way back. The conversion has to read kinds and counts in
  // host order to find its way through the records, so the wrong value would make it walk by
  // swapped counts. The header stays in host order for both calls.
  ASSERT_EQ(ctf_flip_types(plain.dict, h, buf.data(), true), 0);
  EXPECT_EQ(buf, bytes(swapped.begin() + CTF_HEADER_SIZE, swapped.end()));
  ASSERT_EQ(ctf_flip_types(plain.dict, h, buf.data(), false), 0);
  EXPECT_EQ(buf, bytes(plain.dict->ctf_buf, plain.dict->ctf_buf + n));
  unsigned char head[CTF_HEADER_SIZE];
  // The header is not part of the flipped content and has its own writer. Its second argument
  // selects big-endian output, so !CTF_HOST_BIG asks for the order the host doesn't use.
  ctf_write_header(h, !CTF_HOST_BIG, head);
  EXPECT_EQ(bytes(head, head + CTF_HEADER_SIZE), bytes(swapped.begin(), swapped.begin() + CTF_HEADER_SIZE));
}

TEST(CtfOpen, CompressedFlagsStayVisible) {
  opened o(fixture("rich-z"));
  ASSERT_NE(o.dict, nullptr) << o.err;
  // The two flag fields answer different questions: ctf_found_flags describes the input,
  // ctf_header the inflated content in memory.
  EXPECT_TRUE(o.dict->ctf_found_flags & CTF_F_COMPRESS);
  EXPECT_FALSE(o.dict->ctf_header->cth_flags & CTF_F_COMPRESS);
}

TEST(CtfOpen, VersionThreeHeaderIsWidened) {
  opened o(fixture("rich-v3"));
  ASSERT_NE(o.dict, nullptr) << o.err;
  const ctf_header_t *h = o.dict->ctf_header;
  // The version 3 header has no compilation unit name and no index offsets. A name of 0 stands for
  // none. An index section runs up to the next section's offset, so setting both offsets to the
  // start of the variables makes both empty.
  EXPECT_EQ(h->cth_cuname, 0u);
  EXPECT_EQ(h->cth_objtidxoff, h->cth_varoff);
  EXPECT_EQ(h->cth_funcidxoff, h->cth_varoff);
  // The content begins after the shorter header as it lies in the input, although the header in
  // memory has the longer layout. Using CTF_HEADER_SIZE here would skip into the content.
  EXPECT_EQ(o.dict->ctf_buf, o.data.data() + CTF_HEADER_V2_SIZE);
  EXPECT_EQ(o.dict->ctf_obj_index_names, nullptr);
  EXPECT_EQ(o.dict->ctf_typemax, 18u);
  EXPECT_EQ(o.dict->ctf_parent_limit, CTF_MAX_PTYPE);
  EXPECT_EQ(o.dict->ctf_cu_name, nullptr);
}

// Reads the u32 words of a type's kind data.
std::vector<uint32_t> words_of(ctf_dict *d, ctf_id_t type, ctf_type_rec *tp) {
  // d is this function's own copy, so the caller's pointer stays put whatever the lookup does to
  // it.
  EXPECT_EQ(ctf_find_type_record(&d, type, tp), 0);
  std::vector<uint32_t> w;
  // Bytes left over after the last whole word are not returned. Callers also use this function to
  // fill tp and then read narrower fields straight from tp->data.
  for (uint64_t i = 0; i + 4 <= tp->data_len; i += 4) w.push_back(ctf_get_u32(tp->data + i));
  return w;
}

TEST(CtfOpen, VersionOneIsUpgradedToTheVersionTwoLayout) {
  opened o(fixture("v1"));
  ASSERT_NE(o.dict, nullptr) << o.err;
  ctf_dict *d = o.dict;
  // The layout in memory is version 2, while the header's version still marks a dictionary
  // upgraded from version 1. Records change size on the way, so the result needs memory of its
  // own.
  EXPECT_EQ(d->ctf_format_version, 2);
  EXPECT_EQ(d->ctf_header->cth_version, CTF_VERSION_1_UPGRADED_3);
  EXPECT_EQ(d->ctf_parent_limit, 0x7fffu);
  EXPECT_NE(d->ctf_owned_base, nullptr);
  ASSERT_EQ(d->ctf_typemax, 9u);

  ctf_type_rec tp;
  // The struct of size 10000 had 16-byte version-1 members; version 2 keeps
  // structs below 0x20000000 in 12-byte members {name, offset, type}.
  std::vector<uint32_t> s = words_of(d, 2, &tp);
  EXPECT_EQ(d->ctf_vops->kind(tp.ctt_info), CTF_K_STRUCT);
  EXPECT_EQ(d->ctf_vops->vlen(tp.ctt_info), 2u);
  EXPECT_EQ(tp.ctt_size, 10000u);
  ASSERT_EQ(s.size(), 6u);
  EXPECT_STREQ(ctf_string_text(d, s[0]), "a");
  EXPECT_EQ(s[1], 0u);
  EXPECT_EQ(s[2], 1u);
  EXPECT_STREQ(ctf_string_text(d, s[3]), "b");
  // 0x12345 doesn't fit in 16 bits, so it would show an offset cut short while the 16-byte member
  // was rewritten.
  EXPECT_EQ(s[4], 0x12345u);
  EXPECT_EQ(s[5], 1u);
  std::vector<uint32_t> small = words_of(d, 3, &tp);
  ASSERT_EQ(small.size(), 3u);
  EXPECT_STREQ(ctf_string_text(d, small[0]), "c");
  EXPECT_EQ(small[1], 32u);
  EXPECT_EQ(small[2], 1u);
  // An array's three words: contents type 1, index type 1, 7 elements.
  EXPECT_EQ(words_of(d, 4, &tp), (std::vector<uint32_t>{1, 1, 7}));
  EXPECT_EQ(words_of(d, 5, &tp), (std::vector<uint32_t>{1, 2, 3, 0}));
  EXPECT_EQ(tp.ctt_size, 1u);  // the return type, widened
  // A pointer has no kind data. The type it refers to, here 2, shares its place with the size, and
  // the pointer index checked at the end is the reverse link from 2 to 6.
  EXPECT_EQ(words_of(d, 6, &tp), std::vector<uint32_t>{});
  EXPECT_EQ(tp.ctt_size, 2u);
  std::vector<uint32_t> e = words_of(d, 7, &tp);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_STREQ(ctf_string_text(d, e[0]), "X");
  EXPECT_EQ(e[1], 7u);
  // Called to fill tp, not for its result. A slice packs a 32-bit type and then two 16-bit fields,
  // offset 2 and width 3, which whole words would run together.
  words_of(d, 8, &tp);
  EXPECT_EQ(ctf_get_u32(tp.data), 1u);
  EXPECT_EQ(ctf_get_u16(tp.data + 4), 2u);
  EXPECT_EQ(ctf_get_u16(tp.data + 6), 3u);
  words_of(d, 9, &tp);
  // 0x10000 is one more than a 16-bit version 1 size can hold, but it fits the 32-bit size of
  // version 2, so the upgraded record is the short form.
  EXPECT_EQ(tp.rec_len, CTF_SHORT_TYPE_SIZE);
  EXPECT_EQ(tp.ctt_size, 0x10000u);

  EXPECT_EQ(named(d->ctf_struct_names, "s"), 2u);
  EXPECT_EQ(named(d->ctf_type_names, "X"), 7u);
  EXPECT_EQ(d->ctf_ptr_index[2], 6u);
}

TEST(CtfOpen, VersionTwoHasTheSmallParentLimit) {
  opened o(fixture("int-v2"));
  ASSERT_NE(o.dict, nullptr) << o.err;
  // Version 2 IDs are 16 bits wide with 0x8000 as the child bit, which leaves parents the IDs up
  // to 0x7fff.
  EXPECT_EQ(o.dict->ctf_parent_limit, 0x7fffu);
  EXPECT_EQ(o.dict->ctf_format_version, 2);
}

TEST(CtfOpen, ChildTypesCarryTheChildBit) {
  opened c(fixture("child"));
  ASSERT_NE(c.dict, nullptr) << c.err;
  EXPECT_TRUE(c.dict->ctf_flags & LCTF_CHILD);
  // The first type of a child is number 1 in its own section, but the name table must hand out the
  // ID that queries take, with the child bit set. The bit depends on the format: 0x80000001 here
  // and 0x8001 for version 2 below.
  EXPECT_EQ(named(c.dict->ctf_type_names, "int"), 1u | 0x80000000u);
  EXPECT_STREQ(ctf_get_parent_name(c.dict), "parent-dict");
  EXPECT_STREQ(c.dict->ctf_parent_label, "lbl");
  EXPECT_STREQ(ctf_get_cu_name(c.dict), "cu.c");

  opened v2(fixture("child-v2"));
  ASSERT_NE(v2.dict, nullptr) << v2.err;
  EXPECT_EQ(named(v2.dict->ctf_type_names, "int"), 1u | 0x8000u);

  // The same type in a dictionary that names no parent keeps the plain ID.
  opened p(fixture("int"));
  EXPECT_EQ(named(p.dict->ctf_type_names, "int"), 1u);
  EXPECT_FALSE(p.dict->ctf_flags & LCTF_CHILD);
}

// The entry size alone distinguishes the ELF classes, 16 bytes for ELF32 and 24 for ELF64, and the
// data model follows from it.
struct symtab_case {
  const char *name;
  size_t entsize;
  int model;
};

void PrintTo(const symtab_case &c, std::ostream *os) { *os << c.name; }

class SymbolTable : public testing::TestWithParam<symtab_case> {};

TEST_P(SymbolTable, EntriesFollowTheSymbolsThatHaveThem) {
  const symtab_case &c = GetParam();
  // The explicit length 23 keeps the embedded NULs, at which the constructor would otherwise stop.
  // The name offsets below index this string: a at 1, f at 3, _START_ at 5, u at 13, b at 15, c at
  // 17, abs at 19.
  const std::string names = std::string("\0a\0f\0_START_\0u\0b\0c\0abs\0", 23);
  bytes strs(names.begin(), names.end());
  bytes syms;
  // After the entry size come the name offset, the symbol type (1 object, 2 function), the section
  // index and the value. Section index 0 is undefined and 0xfff1 is absolute.
  put_sym(&syms, c.entsize, 0, 0, 0, 0);    // 0: the null symbol
  put_sym(&syms, c.entsize, 1, 1, 1, 8);    // 1: a, object
  put_sym(&syms, c.entsize, 3, 2, 1, 16);   // 2: f, function
  put_sym(&syms, c.entsize, 5, 1, 1, 0);    // 3: _START_, skipped
  put_sym(&syms, c.entsize, 13, 1, 0, 0);   // 4: u, undefined
  put_sym(&syms, c.entsize, 19, 1, 0xfff1, 0);  // 5: abs, absolute with value 0
  put_sym(&syms, c.entsize, 15, 1, 2, 4);   // 6: b, object
  put_sym(&syms, c.entsize, 17, 1, 2, 4);   // 7: c, past the two entries
  put_sym(&syms, c.entsize, 99, 1, 2, 4);   // 8: a name past the table
  opened o(fixture("syms"), syms, c.entsize, strs);
  ASSERT_NE(o.dict, nullptr) << o.err;
  ASSERT_EQ(o.dict->ctf_symbol_count, 9u);
  const ctf_header_t *h = o.dict->ctf_header;
  const uint32_t none = 0xffffffff;
  // A skipped symbol uses up no entry. The object section holds two 4-byte entries: a takes the
  // first, and b the second at +4 although three skipped symbols and a function lie between them.
  // c finds the section used up and gets none.
  std::vector<uint32_t> want = {none, h->cth_objtoff, h->cth_funcoff, none, none, none, h->cth_objtoff + 4, none, none};
  EXPECT_EQ(std::vector<uint32_t>(o.dict->ctf_sym_entry_offsets, o.dict->ctf_sym_entry_offsets + 9), want);
  EXPECT_EQ(ctf_get_data_model(o.dict), c.model);
}

INSTANTIATE_TEST_SUITE_P(Ctf, SymbolTable,
                         testing::Values(symtab_case{"elf32", 16, CTF_MODEL_ILP32},
                                         symtab_case{"elf64", 24, CTF_MODEL_LP64}),
                         [](const testing::TestParamInfo<symtab_case> &i) { return std::string(i.param.name); });

TEST(CtfOpen, SymbolTableOfTheOtherByteOrderIsRebuilt) {
  const std::string names = std::string("\0a\0", 3);
  bytes strs(names.begin(), names.end());
  bytes syms;
  put_sym(&syms, 24, 0, 0, 0, 0);
  // Symbol 1 is the object "a" when read in the other order.
  put_sym(&syms, 24, __builtin_bswap32(1), 1, __builtin_bswap16(1), 0);
  opened o(fixture("syms"), syms, 24, strs);
  ASSERT_NE(o.dict, nullptr) << o.err;
  EXPECT_EQ(o.dict->ctf_sym_entry_offsets[1], 0xffffffffu);
  // The argument is true for little-endian symbols. Passing CTF_HOST_BIG therefore names the order
  // opposite to the host's, and the call must recompute the offsets made during the open.
  ctf_symsect_endianness(o.dict, CTF_HOST_BIG);
  EXPECT_EQ(o.dict->ctf_sym_entry_offsets[1], o.dict->ctf_header->cth_objtoff);
}

TEST(CtfOpen, NoSymbolTableGivesLp64) {
  opened o(fixture("int"));
  ASSERT_NE(o.dict, nullptr);
  EXPECT_EQ(ctf_get_data_model(o.dict), CTF_MODEL_LP64);
  // 7 is no known model. The call must fail without disturbing the model already set.
  EXPECT_EQ(ctf_set_data_model(o.dict, 7), -1);
  EXPECT_EQ(ctf_last_error(o.dict), EINVAL);
  EXPECT_EQ(ctf_get_data_model(o.dict), CTF_MODEL_LP64);
  EXPECT_EQ(ctf_set_data_model(o.dict, CTF_MODEL_ILP32), 0);
  EXPECT_EQ(ctf_get_data_model(o.dict), CTF_MODEL_ILP32);
}

TEST(CtfOpen, AttachingParents) {
  opened child(fixture("int"));
  opened parent(fixture("int"));
  opened other(fixture("int"));
  ASSERT_TRUE(child.dict && parent.dict && other.dict);

  // A dictionary can't be its own parent.
  EXPECT_EQ(ctf_attach_parent(child.dict, child.dict), -1);
  EXPECT_EQ(ctf_last_error(child.dict), EINVAL);
  // Parent and child must agree on the data model, since pointer sizes would differ between them.
  // The child has no symbol table and so defaults to LP64.
  ctf_set_data_model(other.dict, CTF_MODEL_ILP32);
  EXPECT_EQ(ctf_attach_parent(child.dict, other.dict), -1);
  EXPECT_EQ(ctf_last_error(child.dict), ECTF_DMODEL);

  EXPECT_EQ(ctf_get_parent_name(child.dict), nullptr);
  ASSERT_EQ(ctf_attach_parent(child.dict, parent.dict), 0);
  // The child names no parent of its own, so attaching one gives it this default name.
  EXPECT_STREQ(ctf_get_parent_name(child.dict), "PARENT");
  EXPECT_TRUE(child.dict->ctf_flags & LCTF_CHILD);
  EXPECT_EQ(ctf_get_parent_dict(child.dict), parent.dict);
  // One reference belongs to the open and one to the child.
  EXPECT_EQ(parent.dict->ctf_ref_count, 2u);
  // Attaching it again neither frees nor leaks it.
  ASSERT_EQ(ctf_attach_parent(child.dict, parent.dict), 0);
  EXPECT_EQ(parent.dict->ctf_ref_count, 2u);
  // This variant stores the parent without counting it. The child's earlier reference is dropped
  // as well, which takes the count back to 1.
  ASSERT_EQ(ctf_attach_parent_unref(child.dict, parent.dict), 0);
  EXPECT_EQ(parent.dict->ctf_ref_count, 1u);
  // Null detaches. Locals are destroyed in reverse order, parent before child, and the child's
  // pointer is no longer counted, so it has to be cleared before the parent goes.
  ASSERT_EQ(ctf_attach_parent(child.dict, nullptr), 0);
  EXPECT_EQ(ctf_get_parent_dict(child.dict), nullptr);
}

TEST(CtfOpen, ReferenceCounts) {
  bytes data = fixture("int");
  int err = 0;
  ctf_dict *d = ctf_open_from_buffers(data.data(), data.size(), nullptr, 0, 0, nullptr, 0, &err);
  ASSERT_NE(d, nullptr);
  // The open gives a count of 1 and this makes it 2. The first close brings it back to 1 and
  // leaves the dictionary usable. The second releases it, after which d must not be touched.
  // Closing null is accepted.
  ctf_dict_ref(d);
  ctf_dict_close(d);
  EXPECT_EQ(d->ctf_ref_count, 1u);
  EXPECT_EQ(named(d->ctf_type_names, "int"), 1u);
  ctf_dict_close(d);
  ctf_dict_close(nullptr);
}

TEST(CtfOpen, NamesAndSpecificPointer) {
  opened o(fixture("int"));
  ASSERT_NE(o.dict, nullptr);
  EXPECT_EQ(ctf_set_cu_name(o.dict, "a.c"), 0);
  // A second name replaces the first.
  EXPECT_EQ(ctf_set_cu_name(o.dict, "b.c"), 0);
  EXPECT_STREQ(ctf_get_cu_name(o.dict), "b.c");
  EXPECT_EQ(ctf_set_parent_name(o.dict, "p"), 0);
  EXPECT_STREQ(ctf_get_parent_name(o.dict), "p");
  int x;
  ctf_set_specific(o.dict, &x);
  EXPECT_EQ(ctf_get_specific(o.dict), &x);
  // A dictionary opened straight from a buffer belongs to no archive.
  EXPECT_EQ(ctf_dict_archive(o.dict), nullptr);
}

}  // namespace

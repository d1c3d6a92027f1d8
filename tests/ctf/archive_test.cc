// CTF archives and single dictionaries behind one handle: members by name
// and in order, parents, damaged archives, the archive-wide symbol caches,
// and opening files of every kind through the object-file library.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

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
using ctf_test::fixture_bytes;
using ctf_test::fixture_file;
using ctf_test::put_sym;

// An archive (or dictionary) held in memory for a test, opened with
// ctf_arc_bufopen and optional symbol and string sections.
struct held_archive {
  // The handle is opened over these buffers, so they must outlive it: the destructor body releases
  // arc first, and only then are the vectors destroyed.
  bytes data, syms, strs;
  ctf_arc_handle *arc = nullptr;
  int err = 0;
  explicit held_archive(bytes d, bytes sy = {}, bytes st = {})
      : data(std::move(d)), syms(std::move(sy)), strs(std::move(st)) {
    // The last field of each descriptor is the entry size. 24 is the size of a 64-bit ELF symbol,
    // so syms must be built with put_sym and an entsize of 24.
    ctf_section_desc ctf{".ctf", data.data(), data.size(), 1};
    ctf_section_desc sym{".symtab", syms.data(), syms.size(), 24};
    ctf_section_desc str{".strtab", strs.data(), strs.size(), 1};
    // syms alone decides whether both extra sections are passed, so strings given without symbols
    // are ignored. On failure arc stays null and err keeps the code, which is why the tests check
    // arc before they use it.
    arc = ctf_arc_bufopen(&ctf, syms.empty() ? nullptr : &sym, syms.empty() ? nullptr : &str, &err);
  }
  ~held_archive() { ctf_arc_release(arc); }
  held_archive(const held_archive &) = delete;
  held_archive &operator=(const held_archive &) = delete;
};

// Walks the archive and closes each dictionary once its name has been copied, because every step
// of the walk hands over a reference. The loop stops on null, which stands for both the end and a
// failure, so the caller has to compare err with ECTF_NEXT_END to tell them apart.
std::vector<std::string> member_names(ctf_arc_handle *arc, int skip_parent, int *err) {
  std::vector<std::string> names;
  ctf_iter_state *it = nullptr;
  const char *name;
  while (ctf_dict *d = ctf_arc_next_dict(arc, &it, &name, skip_parent, err)) {
    names.push_back(name);
    ctf_dict_close(d);
  }
  return names;
}

TEST(CtfArchive, MembersInNameOrderWithTheirParent) {
  held_archive h(fixture_bytes("arc3.ctfa"));
  ASSERT_NE(h.arc, nullptr) << h.err;
  EXPECT_EQ(ctf_arc_count_members(h.arc), 3u);
  int err = 0;
  EXPECT_EQ(member_names(h.arc, 0, &err), (std::vector<std::string>{".ctf", "b", "p2"}));
  EXPECT_EQ(err, ECTF_NEXT_END);
  // With skip_parent set the walk leaves out ".ctf", the member that serves as the parent, and the
  // other two keep their order.
  EXPECT_EQ(member_names(h.arc, 1, &err), (std::vector<std::string>{"b", "p2"}));

  ctf_dict *b = ctf_arc_open_dict(h.arc, "b", &err);
  ASSERT_NE(b, nullptr) << err;
  ctf_dict *parent = ctf_get_parent_dict(b);
  ASSERT_NE(parent, nullptr);
  // 0x80000001 is type 1 with the top bit set, the bit that marks a child dictionary's own types
  // as opposed to those of its parent.
  char *name = ctf_format_type_name(b, 0x80000001);
  EXPECT_STREQ(name, "int *");
  std::free(name);
  EXPECT_EQ(ctf_dict_archive(b), h.arc);
  ctf_dict_close(b);

  EXPECT_EQ(ctf_arc_open_dict(h.arc, "zz", &err), nullptr);
  EXPECT_EQ(err, ECTF_ARNNAME);
  // A null name selects a default member instead of failing as the unknown name "zz" does.
  ctf_dict *first = ctf_arc_open_dict(h.arc, nullptr, &err);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ctf_typemax, 1u);
  ctf_dict_close(first);

  // The raw walk goes in table order with the length words as stored.
  std::vector<std::string> raw;
  // The lambda captures nothing so that it converts to a plain callback pointer; the result vector
  // travels through arg. Name and size are joined in one string, so a member "b" with a stored
  // length of 108 is kept as "b108". Returning 0 keeps the walk going.
  auto keep = [](const char *n, const void *, uint64_t size, void *arg) {
    static_cast<std::vector<std::string> *>(arg)->push_back(n + std::to_string(size));
    return 0;
  };
  EXPECT_EQ(ctf_arc_each_raw_member(h.arc, keep, &raw), 0);
  // The stored length is 8 more than the dictionary's own bytes: a 100-byte fixture is listed with
  // 108.
  const size_t parent_len = fixture("parent").size(), child_len = fixture("child-of-ctf").size();
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[0], ".ctf" + std::to_string(parent_len + 8));
  EXPECT_EQ(raw[1], "b" + std::to_string(child_len + 8));

  // This callback leaves the dictionary open, unlike the ctf_arc_next_dict loops, where the caller
  // closes each one it is given.
  auto count = [](ctf_dict *, const char *, void *arg) {
    ++*static_cast<int *>(arg);
    return 0;
  };
  int n = 0;
  EXPECT_EQ(ctf_arc_each_dict(h.arc, count, &n), 0);
  EXPECT_EQ(n, 3);
}

TEST(CtfArchive, AChildWithoutItsParentOpensAlone) {
  held_archive h(fixture_bytes("arc-orphan.ctfa"));
  ASSERT_NE(h.arc, nullptr) << h.err;
  int err = 0;
  // The open succeeds and still sets err to report the missing parent, so success has to be judged
  // by the returned pointer and not by err.
  ctf_dict *b = ctf_arc_open_dict(h.arc, "b", &err);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(err, ECTF_ARNNAME);
  EXPECT_EQ(ctf_get_parent_dict(b), nullptr);
  ctf_dict_close(b);
}

TEST(CtfArchive, SingleDictionaryHandle) {
  held_archive h(fixture("int"));
  ASSERT_NE(h.arc, nullptr) << h.err;
  EXPECT_EQ(ctf_arc_count_members(h.arc), 1u);
  int err = 0;
  EXPECT_EQ(member_names(h.arc, 0, &err), std::vector<std::string>{".ctf"});
  // Skipping the parent drops the only member. The walk is then empty, and it ends with the normal
  // end code, not with a failure.
  EXPECT_EQ(member_names(h.arc, 1, &err), std::vector<std::string>{});
  EXPECT_EQ(err, ECTF_NEXT_END);
  // After the end the same handle variable starts a new walk.
  ctf_iter_state *it = nullptr;
  // The end of a walk resets the iterator to null, so the second round begins again at the first
  // member with the same variable and nothing to free in between.
  for (int round = 0; round < 2; ++round) {
    ctf_dict *d = ctf_arc_next_dict(h.arc, &it, nullptr, 0, &err);
    ASSERT_NE(d, nullptr);
    ctf_dict_close(d);
    EXPECT_EQ(ctf_arc_next_dict(h.arc, &it, nullptr, 0, &err), nullptr);
    EXPECT_EQ(it, nullptr);
  }
  EXPECT_EQ(ctf_arc_open_dict(h.arc, "zz", &err), nullptr);
  EXPECT_EQ(err, ECTF_ARNNAME);
  // The raw walk reports through its return value, as a negative errno, and not through an error
  // argument.
  EXPECT_EQ(ctf_arc_each_raw_member(h.arc, nullptr, nullptr), -EINVAL);

  // Iterators of another kind or another handle are refused.
  held_archive other(fixture("int"));
  // This leaves the iterator tied to h.arc in the middle of a walk. The dictionary it returns is
  // not stored, so its reference has to be dropped through the handle's own field further down.
  ASSERT_NE(ctf_arc_next_dict(h.arc, &it, nullptr, 0, &err), nullptr);
  EXPECT_EQ(ctf_arc_next_dict(other.arc, &it, nullptr, 0, &err), nullptr);
  EXPECT_EQ(err, ECTF_NEXT_WRONGFP);
  ctf_dict_close(h.arc->arh_dict);  // the reference the first call gave
  // The walk never reached its end, and the refused call did not take the iterator over, so it
  // must be freed by hand.
  ctf_iter_free(it);
}

// One damaged archive and the stage at which the damage shows. With a null member the archive open
// must fail with err; otherwise the archive opens and err is what opening that member gives, where
// 0 means that it must succeed.
struct broken_case {
  const char *name;
  const char *file;
  const char *member;  // null: the open itself fails
  int err;
};
// GoogleTest finds this overload by argument type and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const broken_case &c, std::ostream *os) { *os << c.name; }

class CtfBrokenArchive : public testing::TestWithParam<broken_case> {};
TEST_P(CtfBrokenArchive, FailsCleanly) {
  const broken_case &c = GetParam();
  held_archive h(fixture_bytes(c.file));
  if (!c.member) {
    EXPECT_EQ(h.arc, nullptr);
    EXPECT_EQ(h.err, c.err);
    return;
  }
  ASSERT_NE(h.arc, nullptr) << h.err;
  int err = 0;
  ctf_dict *d = ctf_arc_open_dict(h.arc, c.member, &err);
  if (c.err) {
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(err, c.err);
  } else {
    ASSERT_NE(d, nullptr) << err;
    // The type count shows that the dictionary was really read despite the damaged length word.
    EXPECT_EQ(d->ctf_typemax, 2u);
  }
  ctf_dict_close(d);
}
// A bad member count or name offset is caught when the archive is opened, while a bad dictionary
// is found only when that member is asked for. The case names become test name suffixes, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ctf, CtfBrokenArchive,
    testing::Values(broken_case{"member_count_2_40", "arc-count.ctfa", nullptr, ECTF_CORRUPT},
                    broken_case{"name_past_the_end", "arc-name.ctfa", nullptr, ECTF_CORRUPT},
                    broken_case{"dictionary_past_the_end", "arc-dict.ctfa", "b", ECTF_CORRUPT},
                    broken_case{"length_word_past_the_end", "arc-length.ctfa", "b", 0},
                    broken_case{"member_its_own_parent", "arc-self.ctfa", ".ctf", ECTF_CORRUPT}),
    [](const testing::TestParamInfo<broken_case> &i) { return std::string(i.param.name); });

TEST(CtfArchive, ShortAndTruncatedArchives) {
  bytes data = fixture_bytes("arc.ctfa");
  // Each prefix is copied into a buffer of its own, so a read past the cut leaves the allocation
  // instead of landing in the rest of the file.
  for (size_t cut : {size_t{9}, size_t{39}, size_t{48}}) {
    held_archive h(bytes(data.begin(), data.begin() + static_cast<long>(cut)));
    EXPECT_EQ(h.arc, nullptr) << cut;
    EXPECT_EQ(h.err, ECTF_CORRUPT) << cut;
  }
}

TEST(CtfArchive, SymbolsAreAnsweredFromTheCache) {
  // The names start at offsets 1, 3 and 5, which are the name values given to put_sym below.
  bytes strs{'\0', 'a', '\0', 'f', '\0', 'b', '\0'};
  bytes syms;
  // ELF reserves symbol 0 as an empty entry, so a, f and b get the indexes 1, 2 and 3. Types 1 and
  // 2 are data object and function.
  put_sym(&syms, 24, 0, 0, 0, 0);
  put_sym(&syms, 24, 1, 1, 1, 8);  // a
  put_sym(&syms, 24, 3, 2, 1, 0);  // f
  put_sym(&syms, 24, 5, 1, 1, 4);  // b
  held_archive h(fixture_bytes("arc-syms.ctfa"), syms, strs);
  ASSERT_NE(h.arc, nullptr) << h.err;
  // The second round repeats the lookups with the caches already filled and must get the same
  // answers without adding entries.
  for (int round = 0; round < 2; ++round) {
    ctf_id_t type = 0;
    int err = 0;
    ctf_dict *d = ctf_arc_symbol_name_type(h.arc, "a", &type, &err);
    ASSERT_NE(d, nullptr) << err;
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(ctf_dynhash_get(h.arc->arh_symbol_name_dicts, "a"), d);
    ctf_dict_close(d);
    EXPECT_EQ(ctf_arc_symbol_name_type(h.arc, "nope", &type, &err), nullptr);
    EXPECT_EQ(err, ECTF_NOTYPEDAT);
    EXPECT_EQ(type, CTF_ERR);
    // A failed lookup is cached too, under a non-null value, so that a name known to be absent
    // differs from one never asked for. The table therefore holds two entries, "a" and "nope", in
    // both rounds.
    EXPECT_NE(ctf_dynhash_get(h.arc->arh_symbol_name_dicts, "nope"), nullptr);
    EXPECT_EQ(ctf_dynhash_elements(h.arc->arh_symbol_name_dicts), 2u);

    d = ctf_arc_symbol_type(h.arc, 2, &type, &err);
    ASSERT_NE(d, nullptr) << err;
    EXPECT_EQ(type, 2u);
    // This cache is indexed by symbol number, here 2 for "f".
    EXPECT_EQ(h.arc->arh_symbol_dicts[2], d);
    ctf_dict_close(d);
  }
  // The members share the first member's symbol maps.
  int err = 0;
  ctf_dict *d = ctf_arc_open_dict(h.arc, ".ctf", &err);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ctf_symbol_index_of(d, "b", 0, CTF_SYMBOLS_ANY), 3);
  // Checked after the lookup of "b", so a null index here means that the answer came through the
  // first member's map and not that no index was needed yet.
  EXPECT_EQ(d->ctf_obj_sym_index, nullptr);
  EXPECT_NE(h.arc->arh_first_member->ctf_obj_sym_index, nullptr);
  ctf_dict_close(d);

  held_archive bare(fixture_bytes("arc-syms.ctfa"));
  ctf_id_t type;
  EXPECT_EQ(ctf_arc_symbol_type(bare.arc, 1, &type, &err), nullptr);
  EXPECT_EQ(err, ECTF_NOSYMTAB);
}

TEST(CtfArchive, NamedEnumeratorsAcrossMembers) {
  held_archive h(fixture_bytes("arc-enums.ctfa"));
  ASSERT_NE(h.arc, nullptr) << h.err;
  std::vector<std::string> got;
  for (const char *name : {"A", "X"}) {
    // A fresh null iterator for each name, since a walk belongs to the name it was started with.
    ctf_iter_state *it = nullptr;
    ctf_dict *d = nullptr;
    int64_t value = 0;
    int err = 0;
    ctf_id_t t;
    while ((t = ctf_arc_next_named_enumerator(h.arc, name, &it, &value, &d, &err)) != CTF_ERR) {
      // Type numbers repeat from one dictionary to the next, so the type count is added to tell
      // the members apart: "13:8=1" is type 8 with value 1 in the member that has 13 types.
      got.push_back(std::to_string(d->ctf_typemax) + ":" + std::to_string(t) + "=" + std::to_string(value));
      ctf_dict_close(d);
    }
    EXPECT_EQ(err, ECTF_NEXT_END);
    EXPECT_EQ(it, nullptr);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"13:8=1", "13:9=3", "22:12=1"}));
}

TEST(CtfArchive, ReleasedArchivesLeaveNoLinks) {
  // Held on the heap so that the archive can be destroyed while a dictionary from it is still
  // open.
  held_archive *h = new held_archive(fixture_bytes("arc.ctfa"));
  int err = 0;
  ctf_dict *b = ctf_arc_open_dict(h->arc, "b", &err);
  ASSERT_NE(b, nullptr);
  // Releases the handle and then frees the bytes it was opened from. The reference in b outlives
  // both, so its link to the archive must become null and not point at the released handle.
  delete h;
  EXPECT_EQ(ctf_dict_archive(b), nullptr);
  EXPECT_EQ(ctf_symbol_index_of(b, "x", 0, CTF_SYMBOLS_ANY), -1);
  ctf_dict_close(b);
}

// ---------------------------------------------- files and object files

struct path_case {
  const char *name;
  const char *file;
  int err;          // 0: opens
  int archive;      // the handle is an archive
  uint64_t members; // of an opened handle
};
void PrintTo(const path_case &c, std::ostream *os) { *os << c.name; }

class CtfOpenPath : public testing::TestWithParam<path_case> {};
TEST_P(CtfOpenPath, OpensEveryKind) {
  const path_case &c = GetParam();
  int err = 0;
  ctf_arc_handle *arc = ctf_open_path(fixture_file(c.file).c_str(), nullptr, &err);
  if (c.err) {
    EXPECT_EQ(arc, nullptr);
    EXPECT_EQ(err, c.err);
    // A failed open can leave messages on the global queue. Emptying it keeps them out of later
    // tests that count messages.
    drain(nullptr);
    return;
  }
  ASSERT_NE(arc, nullptr) << err;
  EXPECT_EQ(arc->arh_is_archive, c.archive);
  EXPECT_EQ(ctf_arc_count_members(arc), c.members);
  ctf_dict *d = ctf_arc_open_dict(arc, nullptr, &err);
  ASSERT_NE(d, nullptr) << err;
  EXPECT_GE(d->ctf_typemax, 1u);
  ctf_dict_close(d);
  ctf_arc_release(arc);
}
// The same err carries errno values, as for the missing file, and the library's own codes. A file
// of no known format gives ECTF_FMT, while a readable object that lacks the section gives
// ECTF_NOCTFDATA.
INSTANTIATE_TEST_SUITE_P(
    Ctf, CtfOpenPath,
    testing::Values(path_case{"raw_host_order", "int.ctf", 0, 0, 1},
                    path_case{"raw_other_order", "rich-swap.ctf", 0, 0, 1},
                    path_case{"archive_file", "arc.ctfa", 0, 1, 2}, path_case{"object", "ctf.o", 0, 0, 1},
                    path_case{"object_with_archive", "ctfarc.o", 0, 1, 2},
                    path_case{"empty_file", "empty.bin", ECTF_FMT, 0, 0},
                    path_case{"object_without_ctf", "noctf.o", ECTF_NOCTFDATA, 0, 0},
                    path_case{"two_bytes", "ctf.s", ECTF_FMT, 0, 0},
                    path_case{"missing", "no-such-file", ENOENT, 0, 0}),
    [](const testing::TestParamInfo<path_case> &i) { return std::string(i.param.name); });

TEST(CtfOpenVek, ObjectSymbolTablesGoWithTheDictionary) {
  int err = 0;
  ctf_arc_handle *arc = ctf_open_path(fixture_file("dynstr.o").c_str(), nullptr, &err);
  ASSERT_NE(arc, nullptr) << err;
  // No symbol sections were passed in: the handle keeps the object file open and takes the tables
  // from it.
  EXPECT_NE(arc->arh_objfile, nullptr);
  EXPECT_STREQ(arc->arh_symsect.name, ".dynsym");
  EXPECT_STREQ(arc->arh_strsect.name, ".dynstr");
  EXPECT_EQ(arc->arh_symsect_is_little, 1);
  ctf_dict *d = ctf_arc_open_dict(arc, nullptr, &err);
  ASSERT_NE(d, nullptr) << err;
  EXPECT_STREQ(ctf_lookup_symbol_name(d, 1), "dynobj");
  EXPECT_EQ(ctf_symbol_name_type(d, "dynobj"), 1u);
  ctf_dict_close(d);
  ctf_arc_release(arc);

  // A descriptor stays the caller's.
  int fd = open(fixture_file("ctf.o").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  arc = ctf_open_descriptor(fd, nullptr, nullptr, &err);
  ASSERT_NE(arc, nullptr) << err;
  EXPECT_STREQ(arc->arh_symsect.name, ".symtab");
  ctf_arc_release(arc);
  // The descriptor was opened without O_CLOEXEC, so its flags read 0; had the library closed it,
  // fcntl would return -1.
  EXPECT_EQ(fcntl(fd, F_GETFD), 0);
  close(fd);
}

TEST(CtfOpenVek, ASectionWithoutDataFails) {
  // Starts from an empty global queue, so that the count of one message below covers this call
  // alone.
  drain(nullptr);
  ctf_section_desc none{".ctf", nullptr, 0, 1};
  int err = 0;
  EXPECT_EQ(ctf_vekopen_ctfsect(nullptr, &none, &err), nullptr);
  EXPECT_EQ(err, ECTF_FMT);
  std::vector<std::string> msgs = drain(nullptr);
  ASSERT_EQ(msgs.size(), 1u);
  // A result of 0 from rfind with position 0 means "starts with"; the error text after the prefix
  // is left open.
  EXPECT_EQ(msgs[0].rfind("ctf_vekopen(): CTF section is NULL: ", 0), 0u) << msgs[0];
}

}  // namespace

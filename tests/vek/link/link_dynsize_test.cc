// Sizing the dynamic sections of ELF links: version definitions and needs,
// the flag fix-up and dynamic adjustment, .hash and .gnu.hash, the dynamic
// tags and flags, the stack segment flags and damaged links. Most cases run
// linkdrv --size over clang and llvm-mc objects (and libraries ld.lld made)
// and read its dump of the linker-made sections and .dynamic entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/vek/link/link_driver.h"
#include "tests/vek/link/sized_link.h"
#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-write.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

std::string fixture(const std::string &name) { return vek_test::fixture_path("elflink", name); }

// ---------------------------------------------------------------------------
// Versions

TEST(DynamicSizing, VersionDefinitionsOfAScript) {
  vek_test::scratch_dir dir;
  sized_link s = run_sized({"-shared", "-soname", "libv.so", "-o", dir.path() + "/libv.so", "--version-node",
                            "V1=foo", "--version-node", "V2:V1=bar", fixture("dynvers.o")});
  ASSERT_TRUE(s.done) << s.r.out << s.r.err;
  ASSERT_TRUE(s.has(".gnu.version_d"));
  // A Verdef header takes 20 bytes and each Verdaux 8. The base and V1 have one aux record each
  // (20 + 8 = 28), while V2 has its own name and its parent's (20 + 16 = 36), so the records start
  // at 0, 28 and 56.
  EXPECT_EQ(s.sections[".gnu.version_d"].size, 28u + 28u + 36u);
  EXPECT_EQ(s.verdefs, 3u);
  // vd_ndx of the base, V1 and V2; V2 has one dependency (vd_cnt 2).
  EXPECT_EQ(s.half(".gnu.version_d", 4), 1u);
  // Within a Verdef, vd_flags is at offset 2, vd_ndx at 4 and vd_cnt at 6. Each read below is the
  // start of a record plus one of these.
  EXPECT_EQ(s.half(".gnu.version_d", 28 + 4), 2u);
  EXPECT_EQ(s.half(".gnu.version_d", 56 + 4), 3u);
  EXPECT_EQ(s.half(".gnu.version_d", 56 + 6), 2u);
  EXPECT_EQ(s.half(".gnu.version_d", 2), 1u);  // VER_FLG_BASE
  uint64_t count = 0;
  EXPECT_TRUE(s.tag(DT_VERDEFNUM, &count));
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(s.tag(DT_VERSYM));
  EXPECT_FALSE(s.sections[".gnu.version"].excluded);
}

// Same object as above but no version nodes. All three version sections must end up excluded and
// their tags left out of .dynamic, because a tag without its section would send the loader to a
// wrong address.
TEST(DynamicSizing, NoVersionsExcludesVersionSections) {
  vek_test::scratch_dir dir;
  sized_link s = run_sized({"-shared", "-o", dir.path() + "/libn.so", fixture("dynvers.o")});
  ASSERT_TRUE(s.done) << s.r.out << s.r.err;
  EXPECT_TRUE(s.sections[".gnu.version"].excluded);
  EXPECT_TRUE(s.sections[".gnu.version_d"].excluded);
  EXPECT_TRUE(s.sections[".gnu.version_r"].excluded);
  EXPECT_FALSE(s.tag(DT_VERSYM));
  EXPECT_EQ(s.verdefs + s.verneeds, 0u);
}

TEST(DynamicSizing, OneNeedPerVersionOfALibrary) {
  vek_test::scratch_dir dir;
  // Two symbols of libver.so, both version V1.
  sized_link s = run_sized({"-o", dir.path() + "/a.out", fixture("uselibver.o"), fixture("libver.so")});
  ASSERT_TRUE(s.done) << s.r.out << s.r.err;
  EXPECT_EQ(s.verneeds, 1u);
  // One Verneed (16 bytes) plus one Vernaux (16 bytes). A second record for the same library and
  // version would make this 48, so the size also proves that the two symbols share one.
  EXPECT_EQ(s.sections[".gnu.version_r"].size, 32u);
  EXPECT_EQ(s.half(".gnu.version_r", 2), 1u);  // vn_cnt
  uint64_t count = 0;
  EXPECT_TRUE(s.tag(DT_VERNEEDNUM, &count));
  EXPECT_EQ(count, 1u);
  // The need's vna_other is the version index after the base.
  EXPECT_EQ(s.half(".gnu.version_r", 16 + 6), 2u);
}

// The script knows only V1, yet the object carries a symbol with version V9. An executable gets a
// definition made for V9, while the next test shows a shared object refusing the same input.
TEST(DynamicSizing, ExecutableGetsANodeForAnUnknownVersion) {
  vek_test::scratch_dir dir;
  sized_link s = run_sized({"-o", dir.path() + "/a.out", "--export-dynamic", "--version-node", "V1=foo_impl",
                            fixture("dynv9.o"), fixture("libb.so")});
  ASSERT_TRUE(s.done) << s.r.out << s.r.err;
  EXPECT_EQ(s.verdefs, 3u);
  // Base, V1 and V9 have one aux record each and no parents, so all three take the minimum of 28
  // bytes and the third starts at 56.
  EXPECT_EQ(s.sections[".gnu.version_d"].size, 3u * 28u);
  EXPECT_EQ(s.half(".gnu.version_d", 56 + 4), 3u);  // V9, numbered after V1
}

TEST(DynamicSizing, SharedObjectRefusesAnUnknownVersion) {
  vek_test::scratch_dir dir;
  sized_link s = run_sized({"-shared", "-o", "libx.so", "--version-node", "V1=foo_impl", fixture("dynv9.o")},
                           dir.path());
  EXPECT_FALSE(s.done);
  EXPECT_EQ(s.failure, "bad value");
  EXPECT_NE(s.r.err.find("libx.so: version node not found for symbol foo@V9\n"), std::string::npos) << s.r.err;
  EXPECT_EQ(s.r.status, 1);
}

// The script assigns V1 to a name the object does not define. Both links use the same inputs, so
// --allow-undefined-version alone decides between an error and success.
TEST(DynamicSizing, UndefinedVersionOfAScript) {
  vek_test::scratch_dir dir;
  sized_link s =
      run_sized({"-shared", "-o", dir.path() + "/libu.so", "--version-node", "V1=nothere", fixture("dynvers.o")});
  EXPECT_EQ(s.failure, "bad value");
  EXPECT_NE(s.r.err.find("nothere: undefined version: V1\n"), std::string::npos) << s.r.err;
  sized_link allowed = run_sized({"-shared", "-o", dir.path() + "/libu.so", "--allow-undefined-version",
                                  "--version-node", "V1=nothere", fixture("dynvers.o")});
  EXPECT_TRUE(allowed.done) << allowed.r.err;
}

// Needs on the C library: libc.so.6 already needs GLIBC_2.14 and GLIBC_2.34.
struct libc_case {
  const char *name;
  const char *version;
  unsigned added;
};
// googletest prints a parameter through PrintTo when it finds one in the type's namespace. Without
// it a failure would show the raw bytes of the struct.
void PrintTo(const libc_case &c, std::ostream *os) { *os << c.name; }

struct LibcNeeds : testing::TestWithParam<libc_case> {};

// Calls the version-need functions directly on a hand-built need list instead of running a link,
// so the list's contents and the next free index are known exactly.
TEST_P(LibcNeeds, AddsOnlyVersionsNotImplied) {
  const libc_case &c = GetParam();
  link_driver d;
  vek *out = vek_open_write("/dev/null", "elf64-x86-64");
  ASSERT_TRUE(out);
  ASSERT_TRUE(vek_declare_format(out, VEK_FORMAT_OBJECT));
  vek *libc = vek_open_read(fixture("libb.so").c_str(), nullptr);
  ASSERT_TRUE(libc);
  ASSERT_TRUE(vek_detect_format(libc, VEK_FORMAT_OBJECT));
  // The need must belong to a file named libc.so.6, so the fixture library takes that name. It is
  // not a real C library.
  elf_data(libc)->dt_name = "libc.so.6";
  d.params.output = out;
  d.params.relr_output = 1;
  elf_vernaux_rec v34{}, v14{};
  v34.node_name = "GLIBC_2.34";
  v14.node_name = "GLIBC_2.14";
  // The list is 2.14 followed by 2.34. Its length must agree with need.count below, which the test
  // then compares after the call.
  v14.next = &v34;
  elf_verneed_rec need{};
  need.owner = libc;
  need.aux_list = &v14;
  need.count = 2;
  elf_data(out)->verneed_table = &need;
  // The index counter starts at 4, and a version that is added moves it to 5 and takes 5 as its
  // own index.
  elf_version_need_info st{&d.params, 4, false};
  // "relr" in the version field is a marker that picks the other function, not a version name.
  if (std::strcmp(c.version, "relr") == 0) {
    _vek_elf_link_add_relr_version_need(&st);
  } else {
    int minimum = INT_MAX;
    _vek_elf_add_libc_version_need(&st, nullptr, c.version, &minimum);
  }
  EXPECT_FALSE(st.failed);
  EXPECT_EQ(need.count, 2u + c.added);
  if (c.added) {
    // A new record goes to the head of the list, so aux_list is the added one. When nothing is
    // added, the head is still v14 and its index is not checked.
    EXPECT_EQ(need.aux_list->other, 5u);
    EXPECT_EQ(st.next_index, 5u);
  }
  // The need records are locals of this test, so they are detached before the output is closed and
  // the handle is left with no pointer into the stack.
  elf_data(out)->verneed_table = nullptr;
  vek_close_without_write(libc);
  vek_close_without_write(out);
}

// What counts is the lowest need, 2.14: GLIBC_2.3 lies below it and adds nothing, but 2.16 is
// added although 2.34 is already in the list. The overflowing case has a minor number too large
// for an int, which must still be added and not fail.
INSTANTIATE_TEST_SUITE_P(Versions, LibcNeeds,
                         testing::Values(libc_case{"older", "GLIBC_2.3", 0}, libc_case{"present", "GLIBC_2.14", 0},
                                         libc_case{"newer", "GLIBC_2.16", 1},
                                         libc_case{"overflowing", "GLIBC_2.99999999999", 1},
                                         libc_case{"relr", "relr", 1}),
                         [](const testing::TestParamInfo<libc_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Fix-up and adjustment

// An ELF link table over an output whose backend counts the adjustments.
struct adjust_fixture {
  link_driver d;
  vek *out = nullptr;
  vek_elf_link_table *t = nullptr;
  vek_format_vector vector{};
  elf_backend_record backend{};
  // Static because the hook is a plain function pointer without user data. It is shared by all
  // fixtures, so setup() empties it and only one fixture should be in use at a time.
  static std::vector<std::string> adjusted;

  static bool count_adjust(vek_link_params *, vek_elf_link_sym *h) {
    adjusted.push_back(h->base.root.string);
    return true;
  }
  bool setup() {
    adjusted.clear();
    out = vek_open_write("/dev/null", "elf64-x86-64");
    if (!out || !vek_declare_format(out, VEK_FORMAT_OBJECT)) return false;
    const vek_format_vector *base = link_elf_test_vector(out->target);
    // Both records are copied before the hook is replaced, so the change stays within this fixture
    // and the shared vector and backend are untouched.
    vector = *base;
    backend = *elf_backend_of_vector(base);
    backend.adjust_dynamic_symbol_hook = count_adjust;
    vector.format_private = &backend;
    out->target = &vector;
    vek_link_table *lt = out->target->new_link_table(out);
    if (!lt) return false;
    t = reinterpret_cast<vek_elf_link_table *>(lt);
    d.params.output = out;
    d.params.link_table = lt;
    return true;
  }
  // setup() can stop at several points, so each resource is checked. The link table is released
  // through the output that refers to it, which is why it goes before the close.
  ~adjust_fixture() {
    if (out) {
      if (out->link_ref) static_cast<vek_link_table *>(out->link_ref)->release_hook(out);
      vek_close_without_write(out);
    }
  }
  vek_elf_link_sym *entry(const char *name) {
    auto *h = reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(&t->base, name, true, true, false));
    // The entry was not read from an ELF file, so the flag is cleared by hand to have the fix-up
    // treat it as an ELF symbol with the reference and definition flags the test sets.
    h->from_non_elf = 0;
    return h;
  }
};
std::vector<std::string> adjust_fixture::adjusted;

// Cases are plain void functions because they share no inputs: two run a whole link and two call
// the library on an adjust_fixture. An ASSERT in one returns from that function only.
struct fixup_case {
  const char *name;
  void (*run)();
};
void PrintTo(const fixup_case &c, std::ostream *os) { *os << c.name; }

void hidden_weak_undefined_stays_local() {
  vek_test::scratch_dir dir;
  sized_link s = run_sized({"-o", dir.path() + "/a.out", "--dynamic-undefined-weak", "1", fixture("dynweak.o"),
                            fixture("libb.so")});
  ASSERT_TRUE(s.done) << s.r.out << s.r.err;
  // operator[] would insert a missing name with index 0, so presence is asserted first. An index
  // of -1 means the symbol is known to the link but is not in .dynsym.
  ASSERT_TRUE(s.dynsym.count("hwu"));
  EXPECT_EQ(s.dynsym["hwu"], -1);
}

void default_weak_undefined_becomes_dynamic() {
  vek_test::scratch_dir dir;
  sized_link s = run_sized({"-o", dir.path() + "/a.out", "--dynamic-undefined-weak", "1", fixture("dynweak.o"),
                            fixture("libb.so")});
  ASSERT_TRUE(s.done) << s.r.out << s.r.err;
  ASSERT_TRUE(s.dynsym.count("wu"));
  EXPECT_GT(s.dynsym["wu"], 0);
  // Same inputs with only the option's value changed, which shows that the option and not the
  // object makes wu dynamic.
  sized_link off = run_sized({"-o", dir.path() + "/a.out", "--dynamic-undefined-weak", "0", fixture("dynweak.o"),
                              fixture("libb.so")});
  ASSERT_TRUE(off.done) << off.r.err;
  EXPECT_EQ(off.dynsym["wu"], -1);
}

// When a weak symbol is an alias of a strong one in a shared object, both name the same storage.
// The strong one has to be adjusted first so that the weak one can follow its placement.
void weak_alias_adjusted_once() {
  adjust_fixture f;
  ASSERT_TRUE(f.setup());
  vek_section_record *data = vek_section_make_always_flagged(f.out, ".data", VEK_SECF_ALLOC);
  vek_elf_link_sym *strong = f.entry("strong");
  vek_elf_link_sym *weak = f.entry("weak");
  for (vek_elf_link_sym *h : {strong, weak}) {
    h->base.kind = VEK_LS_DEFINED;
    h->base.u2.section = data;
    h->def_by_shared = 1;
    h->ref_by_object = 1;
    h->size = 4;
    h->elf_type = 1;
  }
  // Only the weak symbol changes kind. The two alias links form a ring, strong to weak and back,
  // through which the fix-up finds the definition.
  weak->base.kind = VEK_LS_DEF_WEAK;
  weak->is_weak_alias = 1;
  weak->alias.alias = strong;
  strong->alias.alias = weak;
  vek_elf_fixup_state st{&f.d.params, false};
  // The weak alias first: the strong definition is still adjusted before it.
  EXPECT_TRUE(_vek_elf_place_dynamic_symbol(&weak->base, &st));
  EXPECT_TRUE(_vek_elf_place_dynamic_symbol(&strong->base, &st));
  EXPECT_TRUE(_vek_elf_place_dynamic_symbol(&weak->base, &st));
  // Three calls give two adjustments: the first handles strong and then weak, and the later two
  // find both symbols already done.
  EXPECT_EQ(adjust_fixture::adjusted, (std::vector<std::string>{"strong", "weak"}));
}

// The copy's alignment comes from the symbol's address, capped by its section. The section allows
// 16, but 0x18 (24) is a multiple of 8 and not of 16, so 8 is enough and align_log2 becomes 3.
void copy_reloc_alignment_from_value() {
  adjust_fixture f;
  ASSERT_TRUE(f.setup());
  vek_section_record *data = vek_section_make_always_flagged(f.out, ".data", VEK_SECF_ALLOC);
  data->align_log2 = 4;
  vek_section_record *dynbss = vek_section_make_always_flagged(f.out, ".dynbss", VEK_SECF_ALLOC);
  dynbss->size = 4;
  vek_elf_link_sym *h = f.entry("var");
  h->base.kind = VEK_LS_DEFINED;
  h->base.u2.section = data;
  h->base.u3.value = 0x18;
  h->size = 8;
  ASSERT_TRUE(_vek_elf_place_copy_reloc_symbol(&f.d.params, h, dynbss));
  EXPECT_EQ(dynbss->align_log2, 3u);
  EXPECT_EQ(h->base.u2.section, dynbss);
  // .dynbss already holds 4 bytes, which round up to 8 for the alignment. The symbol lands at 8,
  // and its 8 bytes bring the section to 16.
  EXPECT_EQ(h->base.u3.value, 8u);
  EXPECT_EQ(dynbss->size, 16u);
}

struct FixupAndAdjustment : testing::TestWithParam<fixup_case> {};
TEST_P(FixupAndAdjustment, Case) { GetParam().run(); }
INSTANTIATE_TEST_SUITE_P(
    Symbols, FixupAndAdjustment,
    testing::Values(fixup_case{"hidden_weak_undefined_stays_local", hidden_weak_undefined_stays_local},
                    fixup_case{"default_weak_undefined_becomes_dynamic", default_weak_undefined_becomes_dynamic},
                    fixup_case{"weak_alias_adjusted_once", weak_alias_adjusted_once},
                    fixup_case{"copy_reloc_alignment_from_value", copy_reloc_alignment_from_value}),
    [](const testing::TestParamInfo<fixup_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Hash sections

struct bucket_case {
  const char *name;
  uint64_t count;
  bool gnu;
  uint64_t buckets;
};
void PrintTo(const bucket_case &c, std::ostream *os) { *os << c.name; }
struct BucketCount : testing::TestWithParam<bucket_case> {};

// Checks the choice made from the number of symbols alone. The multiplier merely spreads the hash
// values, and for a count of 0 the vector is empty, so nothing may be read from it.
TEST_P(BucketCount, FromTheTable) {
  const bucket_case &c = GetParam();
  link_driver d;
  std::vector<uint64_t> hashes(c.count);
  for (uint64_t i = 0; i < c.count; ++i) hashes[i] = i * 2654435761u;
  EXPECT_EQ(_vek_elf_choose_bucket_count(&d.params, hashes.data(), c.count, c.gnu), c.buckets);
}

INSTANTIATE_TEST_SUITE_P(Hash, BucketCount,
                         testing::Values(bucket_case{"none_sysv", 0, false, 1}, bucket_case{"none_gnu", 0, true, 2},
                                         bucket_case{"n17", 17, false, 17}, bucket_case{"n36", 36, false, 17},
                                         bucket_case{"n100000", 100000, false, 32771}),
                         [](const testing::TestParamInfo<bucket_case> &i) { return std::string(i.param.name); });

// With optimize set, candidate sizes are tried and compared by cost, starting at a quarter of the
// symbol count.
TEST(DynamicSizing, OptimisedBucketSearch) {
  link_driver d;
  vek *out = vek_open_write("/dev/null", "elf64-x86-64");
  ASSERT_TRUE(out);
  d.params.output = out;
  d.params.optimize = 1;
  // Equal hashes cost the same at every size: the first size stays best.
  std::vector<uint64_t> same(400, 7);
  // 400 / 4 = 100 is the first size tried, and a later size has to be strictly better to replace
  // it.
  EXPECT_EQ(_vek_elf_choose_bucket_count(&d.params, same.data(), same.size(), false), 100u);
  // For .gnu.hash with 32 symbols no multiple of 32 is taken.
  std::vector<uint64_t> spread(32);
  for (uint64_t i = 0; i < 32; ++i) spread[i] = i * 32;
  uint64_t b = _vek_elf_choose_bucket_count(&d.params, spread.data(), spread.size(), true);
  // The candidates for 32 symbols run from 32 / 4 = 8 up to but not including 32 * 2 = 64, so 32
  // itself is the one multiple to be avoided. The exact winner is left open.
  EXPECT_NE(b % 32, 0u);
  EXPECT_GE(b, 8u);
  EXPECT_LT(b, 64u);
  vek_close_without_write(out);
}

// The dynamic loader looks a symbol up by its bare name and checks the version separately, so both
// hash collectors must cut the name at the '@'. Otherwise "foo@V1" would land in a bucket where a
// lookup of "foo" never searches.
TEST(DynamicSizing, VersionedNameHashesLikeItsBase) {
  link_driver d;
  vek *out = vek_open_write("/dev/null", "elf64-x86-64");
  ASSERT_TRUE(out);
  ASSERT_TRUE(vek_declare_format(out, VEK_FORMAT_OBJECT));
  out->target = link_elf_test_vector(out->target);
  auto *t = reinterpret_cast<vek_elf_link_table *>(out->target->new_link_table(out));
  ASSERT_TRUE(t);
  d.params.output = out;
  d.params.link_table = &t->base;
  vek_section_record *text = vek_section_make_always_flagged(out, ".text", VEK_SECF_ALLOC | VEK_SECF_CODE);
  // The section is created in the output itself, so it is its own output section. A defined symbol
  // whose section has no output section would count as discarded.
  text->out_section = text;
  auto *h = reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(&t->base, "foo@V1", true, true, false));
  h->base.kind = VEK_LS_DEFINED;
  h->base.u2.section = text;
  h->version_state = ELF_VERSION_HIDDEN;
  // The collectors take only symbols that have a dynamic index, and the GNU one also uses it as a
  // subscript below.
  h->dynsym_index = 1;
  uint64_t sysv[1] = {0};
  elf_sysv_hash_state ss{sysv, false};
  EXPECT_TRUE(_vek_elf_collect_sysv_hash(&h->base, &ss));
  EXPECT_EQ(sysv[0], vek_elf_sysv_hash_value("foo"));
  // One buffer serves two arrays: codes[0..1] lists hashes in the order collected, and codes[2..3]
  // is indexed by dynsym index. For index 1 the hash is therefore expected in both codes[0] and
  // codes[3].
  uint64_t codes[4] = {0, 0, 0, 0};
  elf_gnu_hash_state gs{};
  gs.hash_codes = codes;
  gs.hash_by_index = codes + 2;
  // -1 means that no hashed symbol has been seen yet.
  gs.min_dynindx = -1;
  EXPECT_TRUE(_vek_elf_collect_gnu_hash(&h->base, &gs));
  EXPECT_EQ(gs.hashed_count, 1u);
  EXPECT_EQ(codes[0], vek_elf_gnu_hash_value("foo"));
  EXPECT_EQ(codes[3], vek_elf_gnu_hash_value("foo"));
  static_cast<vek_link_table *>(out->link_ref)->release_hook(out);
  vek_close_without_write(out);
}

// hidden.o exports nothing to hash, but the section must still be well formed, since the loader
// reads its header regardless.
TEST(DynamicSizing, GnuHashWithoutHashedSymbols) {
  vek_test::scratch_dir dir;
  sized_link empty = run_sized({"-shared", "-o", dir.path() + "/libe.so", "--hash-style=gnu", fixture("hidden.o")});
  ASSERT_TRUE(empty.done) << empty.r.out << empty.r.err;
  const sized_link::section &g = empty.sections[".gnu.hash"];
  // A 16-byte header, one 8-byte bloom word and one 4-byte bucket make 28, with no chain words.
  // The header words are bucket count, first hashed index, bloom words and shift.
  ASSERT_EQ(g.size, 28u);
  EXPECT_EQ(empty.word(".gnu.hash", 0), 1u);
  EXPECT_EQ(empty.word(".gnu.hash", 4), 1u);
  EXPECT_EQ(empty.word(".gnu.hash", 8), 1u);
  EXPECT_EQ(empty.word(".gnu.hash", 12), 0u);
  // The bloom word and the bucket are all zero: an empty filter rejects every name, and a bucket
  // of 0 means an empty chain.
  for (size_t i = 16; i < 28; ++i) EXPECT_EQ(g.bytes[i], 0u) << i;
}

// The shift is the base-2 logarithm of the filter's size in bits: one 64-bit word gives 6, two
// words (128 bits) give 7.
struct bloom_case {
  const char *name;
  const char *object;
  uint32_t shift2;
  uint32_t mask_words;
};
void PrintTo(const bloom_case &c, std::ostream *os) { *os << c.name; }
struct GnuHashBloom : testing::TestWithParam<bloom_case> {};

// The bloom size and shift, and after the fill: each bucket's symbols are
// consecutive in .dynsym from the bucket's first index, and only the last
// of each has the low bit of its chain word set.
TEST_P(GnuHashBloom, SizedAndFilled) {
  const bloom_case &c = GetParam();
  vek_test::scratch_dir dir;
  sized_link s = run_sized({"-shared", "-o", dir.path() + "/libh.so", "--hash-style=gnu", fixture(c.object)});
  ASSERT_TRUE(s.done) << s.r.out << s.r.err;
  const std::string g = ".gnu.hash";
  const uint32_t buckets = s.word(g, 0), symoffset = s.word(g, 4);
  EXPECT_EQ(s.word(g, 8), c.mask_words);
  EXPECT_EQ(s.word(g, 12), c.shift2);
  // The parts follow one another: 16 header bytes, 8-byte bloom words, 4-byte buckets, then the
  // chain. With one bloom word the buckets start at 24, with two at 32.
  const uint64_t bucket_base = 16 + 8ull * c.mask_words, chain_base = bucket_base + 4ull * buckets;
  std::map<uint32_t, std::vector<std::pair<long long, uint32_t>>> by_bucket;  // bucket -> (index, hash)
  unsigned hashed = 0;
  for (auto &e : s.dynsym) {
    // The fixtures' exported symbols carry these prefixes. Other names in the dump are not
    // expected in the hash table and would spoil the count.
    if (e.first.rfind("s3_", 0) != 0 && e.first.rfind("s16_", 0) != 0) continue;
    uint32_t h = vek_elf_gnu_hash_value(e.first.c_str());
    by_bucket[h % buckets].emplace_back(e.second, h);
    ++hashed;
  }
  // Four header words, the buckets and one chain word per hashed symbol, 4 bytes each, on top of
  // the bloom words.
  EXPECT_EQ(s.sections[g].size, 8ull * c.mask_words + (4ull + buckets + hashed) * 4);
  for (auto &b : by_bucket) {
    // The dump is ordered by name, so the pairs are sorted by dynsym index before the checks for
    // consecutive positions.
    std::sort(b.second.begin(), b.second.end());
    EXPECT_EQ((long long)s.word(g, bucket_base + 4ull * b.first), b.second.front().first);
    for (size_t i = 0; i < b.second.size(); ++i) {
      EXPECT_EQ(b.second[i].first, b.second.front().first + (long long)i);
      // The chain has no words for the unhashed symbols at the front of .dynsym, so its subscript
      // is the dynsym index minus symoffset.
      uint32_t chain = s.word(g, chain_base + 4ull * (uint64_t)(b.second[i].first - symoffset));
      // The low bit is given up to mark the end of a chain, so hashes can be compared only in the
      // upper 31 bits.
      EXPECT_EQ(chain & ~1u, b.second[i].second & ~1u);
      EXPECT_EQ(chain & 1u, i + 1 == b.second.size() ? 1u : 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hash, GnuHashBloom,
                         testing::Values(bloom_case{"three", "sym3.o", 6, 1}, bloom_case{"sixteen", "sym16.o", 7, 2}),
                         [](const testing::TestParamInfo<bloom_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Tags and flags

TEST(DynamicSizing, TagsAndFlags) {
  vek_test::scratch_dir dir;
  const std::string out = dir.path() + "/a.out";
  sized_link spare = run_sized({"-o", out, "--spare-dynamic-tags", "2", fixture("useb.o"), fixture("libb.so")});
  ASSERT_TRUE(spare.done) << spare.r.err;
  // Guards the n - 4 subscript below.
  ASSERT_GE(spare.dynamic.size(), 4u);
  size_t n = spare.dynamic.size();
  // Two spare tags plus the terminator make exactly three DT_NULL entries, and the fourth from the
  // end must be a real tag.
  EXPECT_EQ(spare.dynamic[n - 1].first, DT_NULL);
  EXPECT_EQ(spare.dynamic[n - 2].first, DT_NULL);
  EXPECT_EQ(spare.dynamic[n - 3].first, DT_NULL);
  EXPECT_NE(spare.dynamic[n - 4].first, DT_NULL);
  EXPECT_TRUE(spare.tag(DT_HASH));
  EXPECT_TRUE(spare.tag(DT_GNU_HASH));

  sized_link gnu_only = run_sized({"-o", out, "--hash-style=gnu", fixture("useb.o"), fixture("libb.so")});
  ASSERT_TRUE(gnu_only.done) << gnu_only.r.err;
  EXPECT_FALSE(gnu_only.has(".hash"));
  EXPECT_FALSE(gnu_only.tag(DT_HASH));
  EXPECT_EQ(gnu_only.hash_buckets, 0u);

  sized_link runpath = run_sized({"-o", out, "--enable-new-dtags", "-rpath", "/opt/lib", fixture("useb.o"),
                                  fixture("libb.so")});
  ASSERT_TRUE(runpath.done) << runpath.r.err;
  // Asking for new dtags changes the kind of path tag but must not by itself create DT_FLAGS,
  // since no flag is set.
  EXPECT_FALSE(runpath.tag(DT_FLAGS));
  EXPECT_FALSE(runpath.tag(DT_BIND_NOW));
  EXPECT_TRUE(runpath.tag(DT_RUNPATH));
  EXPECT_FALSE(runpath.tag(DT_RPATH));

  sized_link now = run_sized({"-o", out, "-z", "now", fixture("useb.o"), fixture("libb.so")});
  ASSERT_TRUE(now.done) << now.r.err;
  // Without --enable-new-dtags the request is expressed by the older DT_BIND_NOW tag alone.
  EXPECT_TRUE(now.tag(DT_BIND_NOW));
  EXPECT_FALSE(now.tag(DT_FLAGS));

  sized_link nodelete = run_sized({"-o", out, "-z", "nodelete", fixture("useb.o"), fixture("libb.so")});
  ASSERT_TRUE(nodelete.done) << nodelete.r.err;
  // Starts with all bits set, so the check of bit 8 below fails if tag() never writes a value.
  uint64_t flags_1 = ~0ull;
  EXPECT_TRUE(nodelete.tag(DT_FLAGS_1, &flags_1));
  // 8 is DF_1_NODELETE, which is meaningful only for a library. In an executable the tag remains
  // but the bit is cleared.
  EXPECT_EQ(flags_1 & 8, 0u);

  // Pre-initialisation functions run before any library is initialised, so only an executable may
  // have them.
  sized_link preinit = run_sized({"-shared", "-o", dir.path() + "/libp.so", fixture("preinit.o")});
  EXPECT_FALSE(preinit.done);
  EXPECT_NE(preinit.r.err.find("preinit.o: .preinit_array section is not allowed in DSO\n"), std::string::npos)
      << preinit.r.err;
  EXPECT_EQ(preinit.r.status, 1);
}

// ---------------------------------------------------------------------------
// Stack

struct stack_case {
  const char *name;
  std::vector<std::string> args;
  const char *object;
  bool ok;
  unsigned flags;
  const char *message;  // on standard error, or "" for none
};
void PrintTo(const stack_case &c, std::ostream *os) { *os << c.name; }
struct StackFlags : testing::TestWithParam<stack_case> {};

TEST_P(StackFlags, FromNotesAndOptions) {
  const stack_case &c = GetParam();
  vek_test::scratch_dir dir;
  std::vector<std::string> args = c.args;
  // The case's options come first, and libb.so is added to every link so that the sizing of
  // dynamic sections takes place.
  args.insert(args.end(), {"-o", dir.path() + "/a.out", fixture(c.object), fixture("libb.so")});
  sized_link s = run_sized(args);
  EXPECT_EQ(s.done, c.ok) << s.r.out << s.r.err;
  // Flags matter only for a link that succeeded, so the 0 in the failing rows is not compared.
  if (c.ok) EXPECT_EQ(s.stack_flags, c.flags);
  // An empty message demands silence: no text about the stack may appear on standard error,
  // whether or not the link reported something else.
  if (*c.message)
    EXPECT_NE(s.r.err.find(c.message), std::string::npos) << s.r.err;
  else
    EXPECT_EQ(s.r.err.find("stack"), std::string::npos) << s.r.err;
}

// The rows come in groups: an object without a note, where the outcome depends on the options,
// then an object's own note, then -z execstack or noexecstack, which decides for the whole link.
// Where --error-execstack is added, the setup that otherwise only warns must fail.
INSTANTIATE_TEST_SUITE_P(
    Stack, StackFlags,
    testing::Values(
        stack_case{"no_note_unset", {}, "nostack.o", true, 0, ""},
        stack_case{"no_note_stack_size", {"-z", "stack-size=8192"}, "nostack.o", true, 6, ""},
        stack_case{"no_note_default_exec",
                   {"-z", "stack-size=8192", "--default-execstack"},
                   "nostack.o",
                   true,
                   7,
                   "nostack.o: missing .note.GNU-stack section implies executable stack\n"},
        stack_case{"no_note_error",
                   {"-z", "stack-size=8192", "--default-execstack", "--error-execstack"},
                   "nostack.o",
                   false,
                   0,
                   "nostack.o: is triggering the generation of an executable stack because it does not have a "
                   ".note.GNU-stack section\n"},
        stack_case{"plain_note", {}, "dynvers.o", true, 6, ""},
        stack_case{"exec_note",
                   {},
                   "execnote.o",
                   true,
                   7,
                   "execnote.o: requires executable stack (because the .note.GNU-stack section is executable)\n"},
        stack_case{"exec_note_error",
                   {"--error-execstack"},
                   "execnote.o",
                   false,
                   0,
                   "execnote.o: is triggering the generation of an executable stack (because it has an executable "
                   ".note.GNU-stack section)\n"},
        stack_case{"option_warns",
                   {"-z", "execstack", "--warn-execstack=1"},
                   "dynvers.o",
                   true,
                   7,
                   "warning: enabling an executable stack because of -z execstack command line option\n"},
        stack_case{"option_error",
                   {"-z", "execstack", "--warn-execstack=1", "--error-execstack"},
                   "dynvers.o",
                   false,
                   0,
                   "error: creating an executable stack because of -z execstack command line option\n"},
        stack_case{"option_off", {"-z", "noexecstack"}, "nostack.o", true, 6, ""}),
    [](const testing::TestParamInfo<stack_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Damaged links

struct lost_case {
  const char *name;
  const char *section;
};
void PrintTo(const lost_case &c, std::ostream *os) { *os << c.name; }
struct LostSection : testing::TestWithParam<lost_case> {};

TEST_P(LostSection, FailsWithBadValue) {
  vek_test::scratch_dir dir;
  // The version node gives the link version definitions to size, as in the first test, so the lost
  // section is the only thing wrong with it.
  sized_link s = run_sized({"-shared", "-o", dir.path() + "/libl.so", "--lose", GetParam().section,
                            "--version-node", "V1=foo", fixture("dynvers.o")});
  EXPECT_FALSE(s.done);
  EXPECT_EQ(s.failure, "bad value");
  EXPECT_NE(s.r.err.find("assertion fail"), std::string::npos) << s.r.err;
  EXPECT_EQ(s.r.status, 1);
}

// Each row loses one section that the sizing looks up by itself, and all of them must end in the
// same failure, whichever step notices first.
INSTANTIATE_TEST_SUITE_P(BadInput, LostSection,
                         testing::Values(lost_case{"dynsym", ".dynsym"}, lost_case{"version_d", ".gnu.version_d"},
                                         lost_case{"version_r", ".gnu.version_r"}, lost_case{"dynstr", ".dynstr"},
                                         lost_case{"gnu_hash", ".gnu.hash"}),
                         [](const testing::TestParamInfo<lost_case> &i) { return std::string(i.param.name); });

}  // namespace

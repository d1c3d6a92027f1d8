// Stabs in ELF links: inputs added to the link hand their ".stab" sections
// to the stabs merger; repeated header-file blocks collapse into N_EXCL
// entries, only the first header entry survives, bad string indexes fail
// the input, the stabs of discarded functions go, and offsets map past
// removed entries. Truncated sections never crash.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/vek/link/section_link.h"
#include "vek/elf/elf-link-sections.h"
#include "vek/stabs.h"

namespace {

// What _vek_stabs_map_offset returns for an entry that is no longer in the output. All bits are
// set, so it cannot be mistaken for a real offset such as 0.
constexpr uint64_t k_removed = ~(uint64_t)0;

// One stab of 12 octets: the string index at 0, the type at 4, desc at 6 and the value at 8. The
// octet at 5 is not kept.
struct stab_entry {
  uint32_t strx;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

// The size may be smaller than the buffer, as a merged section shrinks at its front while the
// buffer keeps the input's length. A rest of fewer than 12 octets is ignored. The buffer must hold
// at least size octets.
std::vector<stab_entry> entries_of(const std::vector<unsigned char> &b, uint64_t size) {
  std::vector<stab_entry> out;
  for (uint64_t o = 0; o + 12 <= size; o += 12)
    out.push_back({(uint32_t)vek_read_le32(&b[o]), b[o + 4], (uint16_t)vek_read_le16(&b[o + 6]),
                   (uint32_t)vek_read_le32(&b[o + 8])});
  return out;
}

// A link with one output .stab. An input is added, then loaded, which runs the merger; after that
// its size, offset map and emitted entries can be checked. The size of out_stab is left to each
// test and must be set before emitted().
struct stabs_link : section_link {
  vek_section_record *out_stab = nullptr;
  stabs_link() {
    out_stab = vek_section_make(out, ".stab");
    vek_section_put_flags(out_stab, VEK_SECF_CONTENTS | VEK_SECF_DEBUGGING);
  }

  vek *add(const std::string &fixture) {
    vek *h = open(linksec_fixture(fixture));
    if (!h) return nullptr;
    if (vek_section_record *s = vek_lookup_section(h, ".stab")) s->out_section = out_stab;
    return h;
  }
  static vek_section_record *stab(vek *h) { return vek_lookup_section(h, ".stab"); }
  // The merger's record for this input: which entries are gone and which must be changed when
  // written. It exists only after the input was loaded.
  static void *info(vek *h) { return elf_section_data(stab(h))->private_info; }
  // Returns a copy. A test that lets the merger change it must store it back with
  // _vek_elf_put_stab_info, or the table keeps the old state.
  vek_stab_link_info state() { return _vek_elf_stab_info(table()); }

  // The input's .stab as the final link writes it, read before any change.
  std::vector<stab_entry> emitted(vek *h, bool *ok) {
    vek_section_record *s = stab(h);
    // Sized by input_size, the length before any entry was removed, because the emitter starts
    // from all input entries and closes the gaps in this same buffer. Only the first s->size
    // octets are output afterwards.
    std::vector<unsigned char> bytes(s->input_size);
    *ok = vek_section_get_bytes(h, s, bytes.data(), 0, s->input_size);
    vek_stab_link_info st = state();
    void *holder = info(h);
    *ok = *ok && _vek_stabs_emit_section(out, &st, s, &holder, bytes.data());
    return entries_of(bytes, s->size);
  }
};

TEST(StabsLink, SameHeaderBlockIsKeptOnce) {
  stabs_link l;
  vek *a = l.add("stabs-a.o"), *b = l.add("stabs-b.o");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(l.load(a));
  ASSERT_TRUE(l.load(b));
  EXPECT_EQ(vek_section_info_kind(l.stab(a)), VEK_SEC_INFO_STABS);
  ASSERT_TRUE(l.state().stabstr);
  // a.o keeps all five entries; b.o loses its header, the block's entry
  // and the N_EINCL.
  EXPECT_EQ(l.stab(a)->size, 60u);
  EXPECT_EQ(l.stab(b)->size, 24u);
  // The strings in use have moved to the merged table, so the input's own string section is left
  // out of the output.
  EXPECT_TRUE(vek_lookup_section(b, ".stabstr")->flags & VEK_SECF_EXCLUDE);
  // "", "a.c", "inc.h", "x:t(1,1)", "b.c".
  EXPECT_EQ(l.state().stabstr->size, 24u);
  // Entries 0, 3 and 4 of b.o are gone, so entry 1 moves to 0 and entry 2 to 12. The end of the
  // input, 60, maps to the end of what is left, 24.
  EXPECT_EQ(_vek_stabs_map_offset(l.stab(b), l.info(b), 0), k_removed);
  EXPECT_EQ(_vek_stabs_map_offset(l.stab(b), l.info(b), 12), 0u);
  EXPECT_EQ(_vek_stabs_map_offset(l.stab(b), l.info(b), 24), 12u);
  EXPECT_EQ(_vek_stabs_map_offset(l.stab(b), l.info(b), 36), k_removed);
  EXPECT_EQ(_vek_stabs_map_offset(l.stab(b), l.info(b), 48), k_removed);
  EXPECT_EQ(_vek_stabs_map_offset(l.stab(b), l.info(b), 60), 24u);

  // The output size, 60 + 24, must be known before emitting: the header's count is taken from it,
  // 84 / 12 - 1 = 6.
  l.out_stab->size = 84;
  bool ok = false;
  std::vector<stab_entry> ea = l.emitted(a, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ea.size(), 5u);
  // The first header entry: the merged string size and the count of the
  // stabs that follow it in the output.
  EXPECT_EQ(ea[0].type, 0);
  EXPECT_EQ(ea[0].value, 24u);
  EXPECT_EQ(ea[0].desc, 6u);
  EXPECT_EQ(ea[2].type, 130);
  std::vector<stab_entry> eb = l.emitted(b, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(eb.size(), 2u);
  EXPECT_EQ(eb[0].type, 100);
  EXPECT_EQ(eb[0].strx, 20u);  // "b.c"
  EXPECT_EQ(eb[1].type, 194);  // N_EXCL
  EXPECT_EQ(eb[1].strx, ea[2].strx);
  EXPECT_EQ(eb[1].value, ea[2].value);
  // Both values being zero would also make them equal, so this shows that a real value was written
  // to tie the exclusion to the block that was kept.
  EXPECT_NE(ea[2].value, 0u);
}

// The block has the same header name but other contents, so c.o loses only its header entry: 60 -
// 12 = 48. The block start still gets a record in the exclusions list, with its type left as
// N_BINCL, since a kept block needs its value written too.
TEST(StabsLink, DifferentContentsKeepBothBlocks) {
  stabs_link l;
  vek *a = l.add("stabs-a.o"), *c = l.add("stabs-c.o");
  ASSERT_TRUE(a && c);
  ASSERT_TRUE(l.load(a));
  ASSERT_TRUE(l.load(c));
  EXPECT_EQ(l.stab(c)->size, 48u);
  auto *si = static_cast<vek_stab_section_info *>(l.info(c));
  ASSERT_TRUE(si->exclusions);
  EXPECT_EQ(si->exclusions->type, VEK_STAB_N_BINCL);
  bool ok = false;
  // 60 octets from a.o and 48 from c.o.
  l.out_stab->size = 108;
  std::vector<stab_entry> ec = l.emitted(c, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ec.size(), 4u);
  EXPECT_EQ(ec[1].type, 130);
  EXPECT_EQ(ec[3].type, 162);
}

struct bad_index_case {
  const char *name;
  const char *fixture;
  const char *message;
};
void PrintTo(const bad_index_case &c, std::ostream *os) { *os << c.name; }

class StabsBadIndex : public ::testing::TestWithParam<bad_index_case> {};

// The offset in the message names the failing entry: 0xc is entry 1 and 0x24 is entry 3, which
// lies inside an include block. Both must fail the load and set the error.
TEST_P(StabsBadIndex, FailsTheInput) {
  stabs_link l;
  vek_test::message_guard guard;
  vek *h = l.add(GetParam().fixture);
  ASSERT_TRUE(h);
  EXPECT_FALSE(l.load(h));
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_NE(vek_test::g_messages.find(GetParam().message), std::string::npos) << vek_test::g_messages;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StabsBadIndex,
    ::testing::Values(
        bad_index_case{"entry", "stabs-badidx.o", "stabs-badidx.o(.stab+0xc): stabs entry has invalid string index"},
        bad_index_case{"inside_include_block", "stabs-badinc.o",
                       "stabs-badinc.o(.stab+0x24): stabs entry has invalid string index"}),
    [](const ::testing::TestParamInfo<bad_index_case> &i) { return std::string(i.param.name); });

// Offsets of value fields that the callback below reports as discarded. The set lives as long as
// the program, so each user assigns it before pruning.
std::set<uint64_t> g_discarded;
bool discarded_at(uint64_t offset, void *) { return g_discarded.count(offset) != 0; }

// The input keeps all its 8 entries when loaded, 96 octets. Discarding f removes its N_FUN and the
// two entries after it, 36 octets, although only the N_FUN's value is reported as discarded. Entry
// 5 then moves from 60 to 24.
TEST(StabsLink, DiscardedFunctionLosesItsStabs) {
  stabs_link l;
  vek *h = l.add("stabs-fun.o");
  ASSERT_TRUE(h);
  ASSERT_TRUE(l.load(h));
  vek_section_record *s = l.stab(h);
  EXPECT_EQ(s->size, 96u);
  g_discarded = {};
  // With nothing discarded the section is left as it is and the result is false, which tells the
  // caller that no size changed.
  EXPECT_FALSE(_vek_stabs_drop_unused(h, s, l.info(h), discarded_at, nullptr));
  // f's N_FUN is entry 2; its value is at 2 * 12 + 8.
  g_discarded = {32};
  EXPECT_TRUE(_vek_stabs_drop_unused(h, s, l.info(h), discarded_at, nullptr));
  EXPECT_EQ(s->size, 60u);
  EXPECT_EQ(_vek_stabs_map_offset(s, l.info(h), 24), k_removed);
  EXPECT_EQ(_vek_stabs_map_offset(s, l.info(h), 36), k_removed);
  EXPECT_EQ(_vek_stabs_map_offset(s, l.info(h), 48), k_removed);
  EXPECT_EQ(_vek_stabs_map_offset(s, l.info(h), 60), 24u);
  EXPECT_EQ(_vek_stabs_map_offset(s, l.info(h), 12), 12u);
  bool ok = false;
  l.out_stab->size = 60;
  std::vector<stab_entry> e = l.emitted(h, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(e.size(), 5u);
  // The header counts the entries after it from the new size: 60 / 12 - 1 = 4.
  EXPECT_EQ(e[0].desc, 4u);
  EXPECT_EQ(e[2].type, 36);
  EXPECT_EQ(e[2].value, 0u);
  EXPECT_EQ(e[3].type, 68);
  EXPECT_EQ(e[3].desc, 5u);
}

TEST(StabsLink, EmitRefusesAnExclusionOutsideTheInput) {
  stabs_link l;
  vek *a = l.add("stabs-a.o");
  ASSERT_TRUE(a);
  ASSERT_TRUE(l.load(a));
  auto *si = static_cast<vek_stab_section_info *>(l.info(a));
  ASSERT_TRUE(si->exclusions);
  // An entry takes 12 octets, so one at 56 would end at 68.
  si->exclusions->offset = 56;  // the entry would end past the 60 octets
  vek_test::assert_guard asserts;
  bool ok = true;
  l.out_stab->size = 60;
  l.emitted(a, &ok);
  EXPECT_FALSE(ok);
  // A failed read would also clear ok, so the assertion shows that it was the emitter that
  // refused.
  EXPECT_GT(vek_test::g_assertions, 0);
}

// The strings of a.o alone take 1 + 4 + 6 + 9 = 20 octets. Placed at 4 they end at 24, past the
// output section's 20.
TEST(StabsLink, StringsAreWrittenOnlyInsideTheirSection) {
  stabs_link l;
  vek *a = l.add("stabs-a.o");
  ASSERT_TRUE(a);
  ASSERT_TRUE(l.load(a));
  vek_stab_link_info st = l.state();
  vek_section_record *out_str = vek_section_make(l.out, ".stabstr");
  st.stabstr->out_section = out_str;
  st.stabstr->out_offset = 4;
  out_str->size = 20;  // 4 + 20 octets of strings do not fit
  vek_test::assert_guard asserts;
  EXPECT_FALSE(_vek_stabs_emit_strings(l.out, &st));
  EXPECT_GT(vek_test::g_assertions, 0);
  EXPECT_EQ(st.strings, nullptr);
  // The emitter gave up the strings in this copy even though it failed. The table still has the
  // earlier pointer, so the copy is stored back to replace it.
  _vek_elf_put_stab_info(l.table(), st);
}

// A ".stab" or ".stabstr" whose size the file cannot hold (a damaged
// header) fails the input before a buffer of that size is made.
TEST(StabsLink, SizesPastTheFileAreRefused) {
  for (const char *name : {".stab", ".stabstr"}) {
    SCOPED_TRACE(name);
    stabs_link l;
    vek *h = l.add("stabs-a.o");
    ASSERT_TRUE(h);
    // 12 * 2^52 fits in 64 bits and is a multiple of 12, so a .stab of this size cannot be refused
    // merely for holding part of an entry.
    vek_lookup_section(h, name)->size = (uint64_t)12 << 52;  // whole entries
    vek_stab_link_info st = l.state();
    void *holder = nullptr;
    uint64_t offset = 0;
    EXPECT_FALSE(_vek_stabs_prepare_link(h, &st, l.stab(h), vek_lookup_section(h, ".stabstr"), &holder, &offset));
    EXPECT_EQ(vek_last_error(), VEK_ERR_TRUNCATED);
    // Stored back after a failure too, since the merger works on the copy and may have changed it
    // before it gave up.
    _vek_elf_put_stab_info(l.table(), st);
  }
}

// Every cut of the string section and every whole-entry cut of the stab
// section: the merger fails or succeeds, and what it keeps maps and emits.
TEST(StabsLink, TruncatedSectionsNeverCrash) {
  vek_test::quiet_guard quiet;
  vek_test::assert_guard asserts;
  for (const char *fixture : {"stabs-a.o", "stabs-badinc.o", "stabs-fun.o"}) {
    vek_test::handle_ptr probe = vek_test::open_object(linksec_fixture(fixture));
    ASSERT_TRUE(probe);
    uint64_t stab_size = vek_lookup_section(probe.get(), ".stab")->size;
    uint64_t str_size = vek_lookup_section(probe.get(), ".stabstr")->size;
    for (uint64_t cut = 0; cut <= stab_size + str_size; ++cut) {
      // One counter drives both kinds of cut. Up to str_size it is the length of the strings while
      // the stabs stay whole; beyond that the strings are whole and the stabs are rounded down to
      // full entries, so str_size + 25 leaves 24 octets.
      uint64_t stab_len = cut <= str_size ? stab_size : (cut - str_size) / 12 * 12;
      uint64_t str_len = cut <= str_size ? cut : str_size;
      stabs_link l;
      vek *h = l.add(fixture);
      ASSERT_TRUE(h);
      vek_section_record *s = l.stab(h);
      vek_section_record *t = vek_lookup_section(h, ".stabstr");
      s->size = stab_len;
      t->size = str_len;
      vek_stab_link_info st = l.state();
      void *holder = nullptr;
      uint64_t offset = 0;
      bool ok = _vek_stabs_prepare_link(h, &st, s, t, &holder, &offset);
      _vek_elf_put_stab_info(l.table(), st);
      // The merger can succeed without keeping a record for the section, and then there is nothing
      // to prune, map or emit.
      if (!ok || !holder) continue;
      g_discarded = {32};
      _vek_stabs_drop_unused(h, s, holder, discarded_at, nullptr);
      // Steps of 4 also ask for places inside entries, and the loop runs one entry past the end of
      // the input.
      for (uint64_t o = 0; o <= s->input_size + 12; o += 4) _vek_stabs_map_offset(s, holder, o);
      std::vector<unsigned char> bytes(s->input_size);
      if (s->input_size && !vek_section_get_bytes(h, s, bytes.data(), 0, s->input_size)) continue;
      // Set after pruning, so that the emitter sees the final size.
      l.out_stab->size = s->size;
      _vek_stabs_emit_section(l.out, &st, s, &holder, bytes.data());
    }
  }
}

}  // namespace

// .sframe sections in ELF links: decoding inputs with their relocations,
// dropping the functions of collected code, feeding the encoder with
// relocated start addresses (also for a linker-made PLT section), and the
// reports for garbage, a different ABI and a different version. Truncated
// sections never crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/vek/link/section_link.h"
#include "vek/elf/elf-sframe.h"

namespace {

// A link with one output .sframe. The calls build on each other: add places the input's section,
// scan decodes it into private_info, an optional prune marks functions as gone, combine feeds the
// rest to the encoder in the link table, and result reads the encoder back.
struct sframe_link : section_link {
  vek_section_record *out_sframe = nullptr;
  std::vector<elf_reloc_cookie> cookies;
  sframe_link() {
    out_sframe = vek_section_make(out, ".sframe");
    // cookie() hands out pointers into this vector, and growing it would move the elements. The
    // reserve keeps those pointers valid for up to eight cookies in one link; scan uses one each
    // time it is called.
    cookies.reserve(8);
  }
  // A cookie may borrow its arrays: relocs can be the section's cached ones and local_syms the
  // contents of the symbol table header. Only arrays of its own are freed here. This body runs
  // before the base class is torn down, so the files can still be asked.
  ~sframe_link() {
    for (elf_reloc_cookie &c : cookies) {
      if (c.relocs && c.relocs != elf_section_data(sframe(c.file))->cached_relocs) std::free(c.relocs);
      if (c.local_syms &&
          reinterpret_cast<unsigned char *>(c.local_syms) != elf_data(c.file)->symtab_header.contents)
        std::free(c.local_syms);
    }
  }
  static vek_section_record *sframe(vek *h) { return vek_lookup_section(h, ".sframe"); }
  // What scanning the input's .sframe recorded.
  static vek_sframe_section_info *info(vek *h) {
    return static_cast<vek_sframe_section_info *>(elf_section_data(sframe(h))->private_info);
  }

  // The offset is the input's place inside the output .sframe. It matters to the results, because
  // the encoded start addresses include it. An input without .sframe is still opened and returned.
  vek *add(const std::string &path, uint64_t out_offset = 0) {
    vek *h = open(path);
    if (!h) return nullptr;
    if (vek_section_record *s = sframe(h)) {
      s->out_section = out_sframe;
      s->out_offset = out_offset;
    }
    return h;
  }
  // Returns null when the cookie cannot be built. The element stays in the vector either way, so
  // the destructor also sees what a failed attempt left behind.
  elf_reloc_cookie *cookie(vek *h) {
    cookies.emplace_back();
    elf_reloc_cookie *c = &cookies.back();
    *c = {};
    if (!_vek_elf_reloc_cookie_for_section(c, &d.params, sframe(h), false)) return nullptr;
    return c;
  }
  bool scan(vek *h) {
    elf_reloc_cookie *c = cookie(h);
    return c && _vek_elf_scan_sframe(h, &d.params, sframe(h), c);
  }
  // Combines the input with the section bytes as relocated: the 32-bit
  // value at each OFFSET replaced by VALUE.
  bool combine(vek *h, const std::vector<std::pair<uint64_t, int32_t>> &values) {
    vek_section_record *s = sframe(h);
    std::vector<unsigned char> bytes(s->size);
    if (!vek_section_get_bytes(h, s, bytes.data(), 0, s->size)) return false;
    // Four octets are written at each offset, so a caller must name offsets with at least four
    // octets left in the section.
    for (auto [off, v] : values) vek_write_le32((uint32_t)v, &bytes[off]);
    return _vek_elf_combine_sframe(h, &d.params, s, bytes.data());
  }
  // The encoder's section decoded again.
  sframe_decoder_state *result() {
    auto *enc = static_cast<sframe_encoder_state *>(table()->sframe_state.encoder);
    if (!enc) return nullptr;
    size_t size = 0;
    int error = 0;
    const unsigned char *buf = sframe_encoder_serialize(enc, &size, &error);
    return buf ? sframe_decode(buf, size, &error) : nullptr;
  }
};

struct decoded_function {
  int32_t start;
  uint32_t size;
  uint32_t rows;
};
std::vector<decoded_function> functions_of(sframe_decoder_state *dec) {
  std::vector<decoded_function> out;
  for (uint32_t i = 0; i < sframe_decoder_fde_count(dec); ++i) {
    // Zeroed first, since the result of the read below is not looked at. The info and rep octets
    // are needed for the call but not kept.
    decoded_function f{};
    uint8_t info = 0, rep = 0;
    sframe_decoder_fde_at_v2(dec, i, &f.rows, &f.size, &f.start, &info, &rep);
    out.push_back(f);
  }
  return out;
}

// A copy of the fixture whose .sframe has BYTE at OFFSET.
std::string patched(vek_test::scratch_dir &dir, const char *fixture, const char *name, uint64_t offset,
                    unsigned char byte) {
  std::string path = linksec_fixture(fixture);
  std::string bytes = vek_test::read_file(path);
  // The copy is patched as plain file octets; the object is opened only to learn where .sframe
  // starts in the file. An empty string stands for failure, including a place past the end of the
  // file.
  vek_test::handle_ptr h = vek_test::open_object(path);
  if (!h) return "";
  uint64_t at = vek_lookup_section(h.get(), ".sframe")->file_offset + offset;
  if (at >= bytes.size()) return "";
  bytes[at] = (char)byte;
  return dir.write(name, bytes);
}

// The header takes 28 octets and each function entry 20, with the start address first, so the two
// start fields lie at 28 and 48. For the second function the encoder gets 0x200 + 0x40 + 48 =
// 0x270.
TEST(SFrameLink, FunctionsWithRelocatedStartsAndRows) {
  sframe_link l;
  vek *h = l.add(linksec_fixture("sframe.o"), 0x40);
  ASSERT_TRUE(h);
  ASSERT_TRUE(l.scan(h));
  EXPECT_EQ(vek_section_info_kind(l.sframe(h)), VEK_SEC_INFO_SFRAME);
  auto *info = l.info(h);
  ASSERT_EQ(info->function_count, 2u);
  EXPECT_EQ(info->functions[0].reloc_offset, 28u);
  EXPECT_EQ(info->functions[1].reloc_offset, 48u);
  EXPECT_TRUE(_vek_elf_has_sframe(&l.d.params));
  ASSERT_TRUE(l.combine(h, {{28, 0x100}, {48, 0x200}}));
  sframe_decoder_state *dec = l.result();
  ASSERT_TRUE(dec);
  std::vector<decoded_function> f = functions_of(dec);
  ASSERT_EQ(f.size(), 2u);
  // The relocated value plus the field's place in the output section.
  EXPECT_EQ(f[0].start, 0x100 + 0x40 + 28);
  EXPECT_EQ(f[0].size, 16u);
  EXPECT_EQ(f[0].rows, 2u);
  EXPECT_EQ(f[1].start, 0x200 + 0x40 + 48);
  EXPECT_EQ(f[1].rows, 1u);
  sframe_fre_record fre{};
  ASSERT_EQ(sframe_decoder_get_fre(dec, 0, 1, &fre), 0);
  EXPECT_EQ(fre.fre_start_addr, 1u);
  sframe_decoder_destroy(&dec);
  // The encoder's section becomes the output's .sframe.
  vek_section_put_flags(l.out_sframe, VEK_SECF_CONTENTS | VEK_SECF_ALLOC);
  EXPECT_TRUE(_vek_elf_emit_sframe(l.out, &l.d.params));
  // A header of 28, two entries of 20 and 9 octets for the three rows make 77.
  EXPECT_EQ(l.out_sframe->size, 28u + 2 * 20 + 9);
  // Emitting takes the encoder out of the table, so result() would return null from here on.
  EXPECT_EQ(l.table()->sframe_state.encoder, nullptr);
}

TEST(SFrameLink, CollectedFunctionIsMissingWithItsRows) {
  sframe_link l;
  vek *h = l.add(linksec_fixture("sframe.o"));
  ASSERT_TRUE(h);
  ASSERT_TRUE(l.scan(h));
  elf_reloc_cookie *c = l.cookie(h);
  ASSERT_TRUE(c);
  // Nothing has been discarded yet, so pruning removes nothing and returns false. Sending .text.f1
  // to the absolute section is what makes the symbol of the first function count as deleted.
  EXPECT_FALSE(_vek_elf_prune_sframe(l.sframe(h), _vek_elf_reloc_symbol_deleted, c));
  vek_lookup_section(h, ".text.f1")->out_section = &vek_absolute_section;
  EXPECT_TRUE(_vek_elf_prune_sframe(l.sframe(h), _vek_elf_reloc_symbol_deleted, c));
  // Values are still given for both functions at their input offsets. The survivor's start is
  // 0x200 + 48, so it uses the field's place in the input section even though the entry before it
  // is gone.
  ASSERT_TRUE(l.combine(h, {{28, 0x100}, {48, 0x200}}));
  sframe_decoder_state *dec = l.result();
  ASSERT_TRUE(dec);
  std::vector<decoded_function> f = functions_of(dec);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].size, 32u);
  EXPECT_EQ(f[0].rows, 1u);
  EXPECT_EQ(f[0].start, 0x200 + 48);
  sframe_decoder_destroy(&dec);
}

TEST(SFrameLink, LinkerMadePltSectionAddsTheStoredOffset) {
  sframe_link l;
  vek *h = l.add(linksec_fixture("sframe-plt.o"), 0x80);
  ASSERT_TRUE(h);
  // Set before the scan and the merge, both of which then see the section as made by the linker.
  l.sframe(h)->flags |= VEK_SECF_LINKER_CREATED;
  ASSERT_TRUE(l.scan(h));
  // No values are replaced, so the start addresses come from the octets stored in the section
  // itself.
  ASSERT_TRUE(l.combine(h, {}));
  sframe_decoder_state *dec = l.result();
  ASSERT_TRUE(dec);
  std::vector<decoded_function> f = functions_of(dec);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].start, 0x100 + 0x80 + 28);
  EXPECT_EQ(f[1].start, f[0].start + 0x10);
  sframe_decoder_destroy(&dec);
}

// One input with real contents is enough for the answer to be true, and the bare one added before
// it does not end the search.
TEST(SFrameLink, BareHeadersCountAsNoSFrame) {
  sframe_link l;
  vek *h = l.add(linksec_fixture("sframe-bare.o"));
  ASSERT_TRUE(h);
  EXPECT_FALSE(_vek_elf_has_sframe(&l.d.params));
  sframe_link m;
  ASSERT_TRUE(m.add(linksec_fixture("sframe-bare.o")));
  ASSERT_TRUE(m.add(linksec_fixture("sframe.o")));
  EXPECT_TRUE(_vek_elf_has_sframe(&m.d.params));
}

struct mismatch_case {
  const char *name;
  uint64_t offset;  // in the second input's .sframe
  unsigned char byte;
  // Tells where the second input is refused: false means that scanning already fails, true that it
  // scans and only the merge fails.
  bool scans;
  const char *message;
};
// GoogleTest finds this by overload and prints the case name instead of the raw octets of the
// struct.
void PrintTo(const mismatch_case &c, std::ostream *os) { *os << c.name; }

class SFrameMismatch : public ::testing::TestWithParam<mismatch_case> {};

// The first input is merged beforehand, so the encoder already has an ABI and a version for the
// second one to differ from. Garbage needs no such comparison and is refused while decoding.
TEST_P(SFrameMismatch, Reports) {
  const mismatch_case &c = GetParam();
  vek_test::scratch_dir dir;
  std::string second = patched(dir, "sframe-bare.o", "x.o", c.offset, c.byte);
  ASSERT_FALSE(second.empty());
  sframe_link l;
  vek *a = l.add(linksec_fixture("sframe.o"));
  vek *b = l.add(second);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(l.scan(a));
  ASSERT_TRUE(l.combine(a, {{28, 0}, {48, 0}}));
  vek_test::message_guard guard;
  if (!c.scans) {
    EXPECT_FALSE(l.scan(b));
  } else {
    ASSERT_TRUE(l.scan(b));
    EXPECT_FALSE(l.combine(b, {}));
  }
  // Searched as a substring, since the file name in a report can have the scratch directory in
  // front of it.
  EXPECT_NE(vek_test::g_messages.find(c.message), std::string::npos) << vek_test::g_messages;
}

// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SFrameMismatch,
    ::testing::Values(
        mismatch_case{"garbage", 0, 0x12, false, "x.o(.sframe); no .sframe will be created"},
        mismatch_case{"other_abi", 4, 2, true, "input SFrame sections with different abi prevent .sframe generation"},
        mismatch_case{"version_1", 2, 1, true,
                      "input SFrame sections with different format versions prevent .sframe generation"}),
    [](const ::testing::TestParamInfo<mismatch_case> &i) { return std::string(i.param.name); });

TEST(SFrameLink, StartAddressPastTheSectionFailsTheMerge) {
  sframe_link l;
  vek *h = l.add(linksec_fixture("sframe.o"));
  ASSERT_TRUE(h);
  ASSERT_TRUE(l.scan(h));
  auto *info = l.info(h);
  // Changed after the scan, which records the offset. A four-octet field at size - 2 would end two
  // octets past the section. The first function is merged before this one is reached, so it
  // remains in the encoder.
  info->functions[1].reloc_offset = (uint32_t)l.sframe(h)->size - 2;
  vek_test::assert_guard asserts;
  EXPECT_FALSE(l.combine(h, {{28, 0x100}}));
  EXPECT_GT(vek_test::g_assertions, 0);
  sframe_decoder_state *dec = l.result();
  ASSERT_TRUE(dec);
  EXPECT_EQ(functions_of(dec).size(), 1u);
  sframe_decoder_destroy(&dec);
}

// A function whose row count runs far past its rows keeps the rows there
// are: one report, and the merge does not walk the missing rows.
TEST(SFrameLink, RowCountPastTheRowsStopsAtTheFirstMissingRow) {
  sframe_link l;
  vek *h = l.add(linksec_fixture("sframe.o"));
  ASSERT_TRUE(h);
  ASSERT_TRUE(l.scan(h));
  auto *info = l.info(h);
  // The second function really has one row. The claimed count is over four billion, so reporting
  // each missing row would show in the assertion count, and the encoded count must be the number
  // of rows added.
  info->decoder->sfd_funcdesc[1].sfde_func_num_fres = UINT32_MAX;
  vek_test::assert_guard asserts;
  l.combine(h, {{28, 0x100}, {48, 0x200}});
  EXPECT_EQ(vek_test::g_assertions, 1);
  sframe_decoder_state *dec = l.result();
  ASSERT_TRUE(dec);
  std::vector<decoded_function> f = functions_of(dec);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].rows, 2u);
  EXPECT_EQ(f[1].rows, 1u);
  sframe_decoder_destroy(&dec);
}

// Every cut of the section: scanning and merging fail or succeed, never
// crash.
TEST(SFrameLink, TruncatedSectionsNeverCrash) {
  vek_test::quiet_guard quiet;
  vek_test::assert_guard asserts;
  for (const char *fixture : {"sframe.o", "sframe-plt.o"}) {
    vek_test::handle_ptr probe = vek_test::open_object(linksec_fixture(fixture));
    ASSERT_TRUE(probe);
    uint64_t size = vek_lookup_section(probe.get(), ".sframe")->size;
    for (uint64_t cut = 0; cut <= size; ++cut) {
      // Each cut gets a new link, because scanning and merging leave state in the section, the
      // table and the encoder.
      sframe_link l;
      vek *h = l.add(linksec_fixture(fixture));
      ASSERT_TRUE(h);
      vek_section_record *s = l.sframe(h);
      // Only the size in the section record shrinks; the file stays whole. It must change before
      // the scan, which decodes the section by that size.
      s->size = cut;
      if (std::string(fixture) == "sframe-plt.o") s->flags |= VEK_SECF_LINKER_CREATED;
      if (!l.scan(h)) continue;
      elf_reloc_cookie *c = l.cookie(h);
      if (c) _vek_elf_prune_sframe(s, _vek_elf_reloc_symbol_deleted, c);
      l.combine(h, {});
      sframe_decoder_state *dec = l.result();
      // The decoder may be null here, when no encoder was made or its output could not be decoded.
      sframe_decoder_destroy(&dec);
    }
  }
}

}  // namespace

// .eh_frame in links: parsing clang objects with cookies made from their
// .rela.eh_frame, CIE merging, pruning, malformed and truncated sections,
// the rewriting of a parsed section (including the "z"/"R" conversion of a
// position-independent output) and the .eh_frame_hdr table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/vek/link/link_driver.h"
#include "util/reader.h"
#include "vek/elf/elf-eh-frame.h"
#include "vek/elf/elf-link.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

using vek_test::g_messages;

std::string fixture(const std::string &name) { return vek_test::fixture_path("ehframe", name); }

// The captured messages with the directories of file names taken out.
std::string messages() {
  std::string m = g_messages;
  for (size_t at; (at = m.find('/')) != std::string::npos;) {
    size_t begin = m.find_last_of(" \n(", at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t slash = m.find_first_of(" \n(", at);
    slash = m.rfind('/', slash == std::string::npos ? m.size() : slash);
    m.erase(begin, slash + 1 - begin);
  }
  return m;
}

bool store_nothing(vek *, vek_section_record *, const void *, uint64_t, uint64_t) { return true; }
bool refuse_relative(vek *, vek_link_params *, vek_section_record *) { return false; }
int compact_encoding(vek_link_params *) { return 0x42; }
unsigned cannot_unwind(vek_link_params *) { return 1; }

// The link test vector of an input, with section writes kept in memory
// only (the output sections hold their own buffers) and, on request, a
// back end that refuses pc-relative conversions.
struct eh_vector {
  vek_format_vector vector;
  elf_backend_record backend;
  eh_vector(const vek_format_vector *from, bool allow_relative)
      : vector(*link_elf_test_vector(from)), backend(*elf_backend_of_vector(link_elf_test_vector(from))) {
    vector.format_private = &backend;
    vector.store_section_bytes = store_nothing;
    backend.compact_eh_encoding_hook = compact_encoding;
    backend.no_unwind_opcode_hook = cannot_unwind;
    if (!allow_relative) backend.eh_frame_relative_hook = refuse_relative;
  }
};

// A link of some inputs whose code goes to an output .text from 0x401000
// (each input code section 0x100 apart), whose .eh_frame sections go one
// after the other to an output .eh_frame at 0x402000, with an
// .eh_frame_hdr at 0x403000.
struct eh_link {
  link_driver d;
  vek_test::scratch_dir dir;
  std::vector<vek *> inputs;
  std::unique_ptr<eh_vector> vec;
  vek *out = nullptr;
  vek_elf_link_table *table = nullptr;
  vek_section_record *out_text = nullptr, *out_eh = nullptr, *out_hdr = nullptr, *hdr = nullptr;
  std::vector<vek_section_record *> eh;  // the .eh_frame of each input
  std::vector<elf_reloc_cookie> cookies;
  std::vector<std::unique_ptr<unsigned char[]>> buffers;
  uint64_t text_next = 0x401000;

  bool open(const std::vector<std::string> &paths, uint32_t kind, bool allow_relative = true) {
    d.params.output_kind = kind;
    d.params.eh_frame_hdr_kind = 1;
    for (const std::string &p : paths) {
      vek *h = vek_open_read(p.c_str(), nullptr);
      if (!h || !vek_detect_format(h, VEK_FORMAT_OBJECT)) return false;
      if (!vec) vec = std::make_unique<eh_vector>(h->target, allow_relative);
      h->target = &vec->vector;
      h->is_linker_input = 1;
      if (!inputs.empty()) inputs.back()->link_ref = h;
      inputs.push_back(h);
    }
    d.params.first_input = inputs.front();
    out = vek_open_write((dir.path() + "/out").c_str(), inputs.front()->target->target_name);
    if (!out) return false;
    out->target = &vec->vector;
    if (!vek_declare_format(out, VEK_FORMAT_OBJECT)) return false;
    d.params.output = out;
    vek_link_table *lt = out->target->new_link_table(out);
    if (!lt) return false;
    table = reinterpret_cast<vek_elf_link_table *>(lt);
    d.params.link_table = lt;
    inputs.back()->link_ref = out;
    for (vek *h : inputs)
      if (!vek_elf_link_add_file_symbols(h, &d.params)) return false;
    const uint32_t flags = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS | VEK_SECF_IN_MEMORY;
    out_text = output_section(".text", flags | VEK_SECF_CODE, 0x401000, 0x1000);
    out_eh = output_section(".eh_frame", flags | VEK_SECF_READONLY, 0x402000, 0);
    out_hdr = output_section(".eh_frame_hdr", flags | VEK_SECF_READONLY, 0x403000, 0);
    hdr = vek_section_make_always_flagged(inputs.front(), ".eh_frame_hdr",
                                          VEK_SECF_ALLOC | VEK_SECF_CONTENTS | VEK_SECF_LINKER_CREATED);
    if (!out_text || !out_eh || !out_hdr || !hdr) return false;
    hdr->out_section = out_hdr;
    table->eh_frame_hdr_state.hdr_section = hdr;
    uint64_t eh_offset = 0;
    for (vek *h : inputs) {
      for (vek_section_record *s = h->first_section; s; s = s->next) {
        if ((s->flags & VEK_SECF_CODE) && s->size) {
          s->out_section = out_text;
          s->out_offset = text_next - 0x401000;
          text_next += 0x100;
        }
      }
      vek_section_record *s = vek_lookup_section(h, ".eh_frame");
      eh.push_back(s);
      if (s) {
        s->out_section = out_eh;
        s->out_offset = eh_offset;
        eh_offset += s->size;
      }
    }
    cookies.resize(inputs.size());
    return true;
  }

  vek_section_record *output_section(const char *name, uint32_t flags, uint64_t vma, uint64_t size) {
    vek_section_record *s = vek_section_make_always_flagged(out, name, flags);
    if (s) {
      s->vma = s->lma = vma;
      s->size = size;
    }
    return s;
  }

  // Parses every input .eh_frame with a cookie of its relocations.
  bool scan() {
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (!eh[i]) continue;
      if (!_vek_elf_reloc_cookie_for_section(&cookies[i], &d.params, eh[i], true)) return false;
      _vek_elf_scan_eh_frame(inputs[i], &d.params, eh[i], &cookies[i]);
    }
    return true;
  }
  bool prune() {
    bool changed = false;
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (!_vek_elf_eh_frame_info(eh[i])) continue;
      cookies[i].current = cookies[i].relocs;
      changed |= _vek_elf_prune_eh_frame(inputs[i], &d.params, eh[i], _vek_elf_reloc_symbol_deleted, &cookies[i]);
    }
    uint64_t offset = 0;
    for (vek_section_record *s : eh)
      if (s) {
        s->out_offset = offset;
        offset += s->size;
      }
    out_eh->size = offset;
    return changed;
  }

  uint64_t symbol_address(size_t input, uint64_t index) {
    elf_reloc_cookie &c = cookies[input];
    if (index < c.local_count && c.local_syms) {
      const elf_sym_rec &sym = c.local_syms[index];
      vek_section_record *s = vek_elf_section_of_index(inputs[input], sym.st_shndx);
      return s && s->out_section ? s->out_section->vma + s->out_offset + sym.st_value : sym.st_value;
    }
    return 0;
  }

  // The contents of input I's .eh_frame relocated at their input offsets,
  // as the final link hands them to the writer.
  std::vector<unsigned char> relocated(size_t i) {
    vek_section_record *s = eh[i];
    uint64_t size = s->input_size ? s->input_size : s->size;
    std::vector<unsigned char> bytes(size);
    EXPECT_TRUE(vek_section_get_bytes(inputs[i], s, bytes.data(), 0, size));
    const bool wide = elf_class_of(inputs[i])->address_bits == 64;
    const vek_format_vector *v = inputs[i]->target;
    const uint64_t place_base = out_eh->vma + s->out_offset;
    for (elf_rela_rec *r = cookies[i].relocs; r && r < cookies[i].end; ++r) {
      uint32_t type = wide ? (uint32_t)r->r_info : (uint32_t)(r->r_info & 0xff);
      uint64_t sym = symbol_address(i, r->r_info >> cookies[i].sym_shift);
      if (!vek_fits(r->r_offset, wide && type == 1 ? 8 : 4, size)) continue;
      unsigned char *p = bytes.data() + r->r_offset;
      if (wide && type == 1) v->data_store_64(sym + r->r_addend, p);
      if (wide && type == 2) v->data_store_32(sym + r->r_addend - (place_base + r->r_offset), p);
      if (!wide && type == 1) v->data_store_32(sym + v->data_load_u32(p), p);
    }
    return bytes;
  }

  // Writes every parsed .eh_frame into the output buffer; the result of
  // the writers.
  bool emit() {
    buffers.emplace_back(new unsigned char[out_eh->size + 1]());
    out_eh->contents = buffers.back().get();
    bool ok = true;
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (!eh[i]) continue;
      std::vector<unsigned char> bytes = relocated(i);
      ok &= _vek_elf_emit_eh_frame(out, &d.params, eh[i], bytes.data());
    }
    return ok;
  }
  bool emit_hdr() {
    buffers.emplace_back(new unsigned char[hdr->size + 1]());
    out_hdr->size = hdr->size;
    out_hdr->contents = buffers.back().get();
    return _vek_elf_emit_eh_frame_hdr(out, &d.params);
  }
  uint32_t hdr_u32(uint64_t off) { return (uint32_t)vek_read_le32(out_hdr->contents + off); }
  uint32_t eh_u32(uint64_t off) { return (uint32_t)vek_read_le32(out_eh->contents + off); }

  ~eh_link() {
    for (size_t i = 0; i < cookies.size(); ++i)
      if (cookies[i].relocs && eh[i] && cookies[i].relocs != elf_section_data(eh[i])->cached_relocs)
        std::free(cookies[i].relocs);
    if (out) {
      if (out->link_ref) static_cast<vek_link_table *>(out->link_ref)->release_hook(out);
      vek_close_without_write(out);
    }
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) {
      (*it)->link_ref = nullptr;
      vek_close_without_write(*it);
    }
  }
};

// ---------------------------------------------------------------------------
// Parsing

TEST(EhFrameParse, ClangObjectHasOneCieAndAnFdePerFunction) {
  eh_link l;
  ASSERT_TRUE(l.open({fixture("ehfuncs.o")}, VEK_LINK_OUTPUT_EXEC));
  vek_test::message_guard guard;
  ASSERT_TRUE(l.scan());
  EXPECT_EQ(messages(), "");
  eh_frame_input_info *info = _vek_elf_eh_frame_info(l.eh[0]);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->count, 4u);
  EXPECT_TRUE(info->entries[0].is_cie);
  const uint32_t offsets[] = {0, 0x18, 0x2c, 0x48};
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(info->entries[i].offset, offsets[i]);
    EXPECT_TRUE(info->entries[i].removed);
    if (i) {
      EXPECT_FALSE(info->entries[i].is_cie);
      EXPECT_EQ(info->entries[i].u.fde.cie, &info->entries[0]);
      EXPECT_EQ(info->entries[i].fde_encoding, 0x1b);
    }
  }
  // Each FDE is chained to its code section.
  for (const char *name : {".text.f1", ".text.f2", ".text.f3"}) {
    SCOPED_TRACE(name);
    vek_section_record *code = vek_lookup_section(l.inputs[0], name);
    ASSERT_TRUE(code);
    auto *fde = static_cast<eh_frame_entry_rec *>(elf_section_data(code)->fde_list);
    ASSERT_TRUE(fde);
    EXPECT_EQ(fde->u.fde.next, nullptr);
  }
  // The entries keep their places; the last FDE's trailing DW_CFA_nop
  // are cut, so the end of the section moves back by 4.
  EXPECT_TRUE(l.prune());
  EXPECT_EQ(l.eh[0]->input_size, 0x68u);
  EXPECT_EQ(l.eh[0]->size, 0x64u);
  EXPECT_EQ(_vek_elf_eh_frame_offset(l.out, &l.d.params, l.eh[0], 0x20), 0x20u);
  EXPECT_EQ(_vek_elf_eh_frame_offset(l.out, &l.d.params, l.eh[0], 0x68), 0x64u);
}

TEST(EhFrameParse, PersonalityAndLsdaOfACxxFunction) {
  eh_link l;
  ASSERT_TRUE(l.open({fixture("ehcxx.o")}, VEK_LINK_OUTPUT_PIE));
  vek_test::message_guard guard;
  ASSERT_TRUE(l.scan());
  EXPECT_EQ(messages(), "");
  eh_frame_input_info *info = _vek_elf_eh_frame_info(l.eh[0]);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->count, 2u);
  EXPECT_EQ(info->entries[0].personality_offset, 0x13 - 8);
  EXPECT_EQ(info->entries[1].lsda_encoding, 0x1b);
  EXPECT_EQ(info->entries[1].lsda_offset, 0x31 - 0x28);
  EXPECT_FALSE(info->entries[0].make_relative);
}

// One broken field of a clang object's .eh_frame per case, patched in a
// copy of the file.
struct bad_case {
  const char *name;
  const char *file;
  uint32_t offset;      // in .eh_frame
  std::string bytes;    // written there
  const char *message;  // the exact report, or "" for none
  bool parsed;
};
void PrintTo(const bad_case &c, std::ostream *os) { *os << c.name; }

class EhFrameBad : public testing::TestWithParam<bad_case> {};

TEST_P(EhFrameBad, LeavesTheSectionUnparsedWithTheReport) {
  const bad_case &c = GetParam();
  vek_test::scratch_dir dir;
  std::vector<unsigned char> bytes = vek_test::read_bytes(fixture(c.file));
  std::string path = dir.path() + "/t.o";
  {
    vek_test::handle_ptr h = vek_test::open_object(fixture(c.file));
    ASSERT_TRUE(h);
    vek_section_record *s = vek_lookup_section(h.get(), ".eh_frame");
    ASSERT_TRUE(s && c.offset + c.bytes.size() <= s->size);
    std::memcpy(bytes.data() + s->file_offset + c.offset, c.bytes.data(), c.bytes.size());
  }
  ASSERT_TRUE(vek_test::write_file(path, bytes.data(), bytes.size()));
  eh_link l;
  ASSERT_TRUE(l.open({path}, VEK_LINK_OUTPUT_EXEC));
  l.table->eh_frame_hdr_state.table = true;
  vek_test::message_guard guard;
  ASSERT_TRUE(l.scan());
  EXPECT_EQ(messages(), c.message);
  EXPECT_EQ(_vek_elf_eh_frame_info(l.eh[0]) != nullptr, c.parsed);
  EXPECT_EQ(l.table->eh_frame_hdr_state.table, c.parsed);
}

const std::string bad_text = "error in t.o(.eh_frame); no .eh_frame_hdr table will be created\n";
INSTANTIATE_TEST_SUITE_P(
    Cases, EhFrameBad,
    testing::Values(
        bad_case{"AugmentationZPG", "ehcxx.o", 9, "zPG", bad_text.c_str(), false},
        // "zPLR" with S or B for L: the LSDA encoding octet becomes the "R" one.
        bad_case{"AugmentationWithS", "ehcxx.o", 11, "S", "", true},
        bad_case{"AugmentationWithB", "ehcxx.o", 11, "B", "", true},
        bad_case{"Version2", "ehfuncs.o", 8, std::string("\x02", 1), bad_text.c_str(), false},
        bad_case{"LengthPastTheSection", "ehfuncs.o", 0x48, std::string("\xff\x00\x00\x00", 4), bad_text.c_str(),
                 false},
        bad_case{"SixtyFourBitEscape", "ehfuncs.o", 0, std::string("\xff\xff\xff\xff", 4), bad_text.c_str(),
                 false},
        bad_case{"CiePointerToNoCie", "ehfuncs.o", 0x1c, std::string("\x10\x00\x00\x00", 4), bad_text.c_str(),
                 false},
        bad_case{"UnknownCallFrameOpcode", "ehfuncs.o", 0x11, std::string("\x3f", 1), bad_text.c_str(), false},
        bad_case{"SetLocInACie", "ehfuncs.o", 0x11, std::string("\x01", 1), bad_text.c_str(), false},
        bad_case{"BadFdeEncoding", "ehfuncs.o", 0x10, std::string("\x05", 1), bad_text.c_str(), false}),
    [](const testing::TestParamInfo<bad_case> &i) { return std::string(i.param.name); });

TEST(EhFrameParse, VersionFourNeedsThePointerSize) {
  // A version 4 CIE holds address and segment sizes after the augmentation
  // string: ehfuncs.o's "zR" CIE rewritten as version 4 with an empty
  // augmentation and address size 4 in a 64-bit file.
  vek_test::scratch_dir dir;
  std::vector<unsigned char> bytes = vek_test::read_bytes(fixture("ehfuncs.o"));
  {
    vek_test::handle_ptr h = vek_test::open_object(fixture("ehfuncs.o"));
    vek_section_record *s = vek_lookup_section(h.get(), ".eh_frame");
    ASSERT_TRUE(s);
    const unsigned char v4[] = {4, 0, 4, 0};
    std::memcpy(bytes.data() + s->file_offset + 8, v4, sizeof v4);
  }
  std::string path = dir.path() + "/t.o";
  ASSERT_TRUE(vek_test::write_file(path, bytes.data(), bytes.size()));
  eh_link l;
  ASSERT_TRUE(l.open({path}, VEK_LINK_OUTPUT_EXEC));
  vek_test::message_guard guard;
  ASSERT_TRUE(l.scan());
  EXPECT_EQ(messages(), bad_text);
  EXPECT_FALSE(_vek_elf_eh_frame_info(l.eh[0]));
}

TEST(EhFrameParse, TruncatedAtEveryOffset) {
  for (const char *file : {"ehfuncs.o", "ehcxx.o", "ehabs.o", "ehaligned.o"}) {
    eh_link probe;
    ASSERT_TRUE(probe.open({fixture(file)}, VEK_LINK_OUTPUT_PIE));
    const uint64_t full = probe.eh[0]->size;
    for (uint64_t size = 0; size < full; ++size) {
      SCOPED_TRACE(std::string(file) + " at " + std::to_string(size));
      eh_link l;
      ASSERT_TRUE(l.open({fixture(file)}, VEK_LINK_OUTPUT_PIE));
      l.eh[0]->size = size;
      vek_test::quiet_guard quiet;
      ASSERT_TRUE(l.scan());
      if (!_vek_elf_eh_frame_info(l.eh[0])) continue;
      // What parsed must also prune and write.
      l.prune();
      _vek_elf_drop_unneeded_eh_frame_hdr(&l.d.params);
      _vek_elf_size_eh_frame_hdr(&l.d.params);
      l.emit();
      l.emit_hdr();
    }
  }
}

// ---------------------------------------------------------------------------
// Pruning and merging

TEST(EhFramePrune, IdenticalCiesOfTwoInputsMerge) {
  eh_link l;
  ASSERT_TRUE(l.open({fixture("ehfuncs.o"), fixture("ehmore.o")}, VEK_LINK_OUTPUT_EXEC));
  ASSERT_TRUE(l.scan());
  EXPECT_TRUE(l.prune());
  eh_frame_input_info *a = _vek_elf_eh_frame_info(l.eh[0]);
  eh_frame_input_info *b = _vek_elf_eh_frame_info(l.eh[1]);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->entries[0].removed);
  EXPECT_TRUE(b->entries[0].removed);
  EXPECT_TRUE(b->entries[0].merged);
  for (uint32_t i = 1; i < b->count; ++i) EXPECT_EQ(b->entries[i].u.fde.cie, &a->entries[0]);
  EXPECT_EQ(l.table->eh_frame_hdr_state.fde_count, 5u);
  // The second section lost its CIE; its FDEs moved up.
  EXPECT_EQ(b->entries[1].new_offset, 0u);
  EXPECT_EQ(_vek_elf_eh_frame_offset(l.out, &l.d.params, l.eh[1], 0), ~0ull);
  // The writer points the FDEs of the second input at the first's CIE.
  ASSERT_TRUE(l.emit());
  uint64_t fde = l.eh[1]->out_offset + b->entries[1].new_offset;
  EXPECT_EQ(l.eh_u32(fde + 4), fde + 4);
}

// The writer rewrites the entries inside the contents it is given, which a
// caller may write out again (the link writes its own PLT unwind sections a
// second time with its other linker-made sections): they hold what went to
// the output, the second section's merged CIE gone and its FDEs moved up.
TEST(EhFramePrune, RewrittenEntriesStayInTheContents) {
  eh_link l;
  ASSERT_TRUE(l.open({fixture("ehfuncs.o"), fixture("ehmore.o")}, VEK_LINK_OUTPUT_EXEC));
  ASSERT_TRUE(l.scan());
  EXPECT_TRUE(l.prune());
  ASSERT_LT(l.eh[1]->size, l.eh[1]->input_size);
  l.buffers.emplace_back(new unsigned char[l.out_eh->size + 1]());
  l.out_eh->contents = l.buffers.back().get();
  for (size_t i = 0; i < l.eh.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<unsigned char> bytes = l.relocated(i);
    ASSERT_TRUE(_vek_elf_emit_eh_frame(l.out, &l.d.params, l.eh[i], bytes.data()));
    const unsigned char *written = l.out_eh->contents + l.eh[i]->out_offset;
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + l.eh[i]->size),
              std::vector<unsigned char>(written, written + l.eh[i]->size));
    // Both start with an entry of the rewritten section: a CIE, then an FDE.
    EXPECT_EQ(vek_read_le32(bytes.data() + 4) != 0, i == 1);
  }
}

TEST(EhFramePrune, CieWithAugmentationEhIsNeverMerged) {
  for (const char *file : {"eheh.o", "ehabs.o"}) {
    SCOPED_TRACE(file);
    const bool eh = std::strcmp(file, "eheh.o") == 0;
    eh_link l;
    ASSERT_TRUE(l.open({fixture(file), fixture(file)}, VEK_LINK_OUTPUT_EXEC));
    vek_test::message_guard guard;
    ASSERT_TRUE(l.scan());
    l.prune();
    eh_frame_input_info *a = _vek_elf_eh_frame_info(l.eh[0]);
    eh_frame_input_info *b = _vek_elf_eh_frame_info(l.eh[1]);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->entries[0].removed);
    EXPECT_EQ(b->entries[0].merged, !eh);
    EXPECT_EQ(b->entries[0].removed, !eh);
  }
}

TEST(EhFramePrune, FdesOfDiscardedCodeAndTheirCieGo) {
  eh_link l;
  ASSERT_TRUE(l.open({fixture("ehfuncs.o"), fixture("ehmore.o")}, VEK_LINK_OUTPUT_EXEC));
  ASSERT_TRUE(l.scan());
  // ehmore.o's code was collected: both its sections go nowhere.
  for (vek_section_record *s = l.inputs[1]->first_section; s; s = s->next)
    if (s->flags & VEK_SECF_CODE) {
      s->out_section = &vek_absolute_section;
      s->flags |= VEK_SECF_EXCLUDE;
    }
  EXPECT_TRUE(l.prune());
  eh_frame_input_info *b = _vek_elf_eh_frame_info(l.eh[1]);
  ASSERT_TRUE(b);
  for (uint32_t i = 0; i < b->count; ++i) EXPECT_TRUE(b->entries[i].removed) << i;
  EXPECT_EQ(l.eh[1]->size, 0u);
  EXPECT_EQ(l.table->eh_frame_hdr_state.fde_count, 3u);
}

TEST(EhFramePrune, ZeroRangeFdeIsDroppedWithAMapNote) {
  eh_link l;
  ASSERT_TRUE(l.open({fixture("ehabs.o")}, VEK_LINK_OUTPUT_EXEC));
  ASSERT_TRUE(l.scan());
  std::vector<std::string> notes = l.d.texts("emit_map_note");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("discarding zero address range FDE in "), std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find("ehabs.o(.eh_frame).\n"), std::string::npos) << notes[0];
  l.prune();
  eh_frame_input_info *info = _vek_elf_eh_frame_info(l.eh[0]);
  ASSERT_TRUE(info && info->count == 4);
  EXPECT_FALSE(info->entries[1].removed);
  EXPECT_TRUE(info->entries[2].removed);
  EXPECT_FALSE(info->entries[3].removed);
}

TEST(EhFramePrune, TenEncodingWarningsThenOneLine) {
  eh_link l;
  ASSERT_TRUE(l.open({fixture("ehaligned.o"), fixture("ehaligned.o")}, VEK_LINK_OUTPUT_PIE));
  ASSERT_TRUE(l.scan());
  l.table->eh_frame_hdr_state.table = true;
  vek_test::message_guard guard;
  l.prune();
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "FDE encoding in ehaligned.o(.eh_frame) prevents .eh_frame_hdr table being created\n";
  expected += "further warnings about FDE encoding preventing .eh_frame_hdr generation dropped\n";
  EXPECT_EQ(messages(), expected);
  EXPECT_FALSE(l.table->eh_frame_hdr_state.table);
  // The header then has no table: 8 octets, count and table encodings 0xff.
  ASSERT_TRUE(_vek_elf_size_eh_frame_hdr(&l.d.params));
  EXPECT_EQ(l.hdr->size, 8u);
  ASSERT_TRUE(l.emit());
  ASSERT_TRUE(l.emit_hdr());
  EXPECT_EQ(l.out_hdr->contents[0], 1);
  EXPECT_EQ(l.out_hdr->contents[1], 0x1b);
  EXPECT_EQ(l.out_hdr->contents[2], 0xff);
  EXPECT_EQ(l.out_hdr->contents[3], 0xff);
  EXPECT_EQ((int32_t)l.hdr_u32(4), (int32_t)(0x402000 - 0x403004));
}

// ---------------------------------------------------------------------------
// Writing and the header

TEST(EhFrameHdr, ThreeFunctionsGiveTheHandComputedTable) {
  eh_link l;
  ASSERT_TRUE(l.open({fixture("ehfuncs.o")}, VEK_LINK_OUTPUT_EXEC));
  ASSERT_TRUE(l.scan());
  ASSERT_TRUE(_vek_elf_drop_unneeded_eh_frame_hdr(&l.d.params));
  vek_link_sym *sym = vek_link_table_find(&l.table->base, "__GNU_EH_FRAME_HDR", false, false, false);
  ASSERT_TRUE(sym);
  EXPECT_EQ(sym->kind, VEK_LS_DEFINED);
  EXPECT_EQ(sym->u2.section, l.hdr);
  EXPECT_TRUE(l.table->eh_frame_hdr_state.table);
  l.prune();
  ASSERT_TRUE(_vek_elf_size_eh_frame_hdr(&l.d.params));
  EXPECT_EQ(l.hdr->size, 12u + 3 * 8);
  vek_test::message_guard guard;
  ASSERT_TRUE(l.emit());
  ASSERT_TRUE(l.emit_hdr());
  EXPECT_EQ(messages(), "");
  const unsigned char *h = l.out_hdr->contents;
  EXPECT_EQ(h[0], 1);
  EXPECT_EQ(h[1], 0x1b);
  EXPECT_EQ(h[2], 0x03);
  EXPECT_EQ(h[3], 0x3b);
  EXPECT_EQ(l.hdr_u32(8), 3u);
  // Code: .text.f1 at 0x401000, .text.f3 at 0x401100, .text.f2 at 0x401200
  // (in section order); FDEs at 0x402018 (f1), 0x40202c (f3), 0x402048 (f2).
  auto code = [&](const char *name) {
    vek_section_record *s = vek_lookup_section(l.inputs[0], name);
    return s->out_section->vma + s->out_offset;
  };
  const uint64_t f1 = code(".text.f1"), f2 = code(".text.f2"), f3 = code(".text.f3");
  struct row {
    uint64_t start, fde;
  } rows[] = {{f1, 0x402018}, {f3, 0x40202c}, {f2, 0x402048}};
  std::sort(std::begin(rows), std::end(rows), [](const row &a, const row &b) { return a.start < b.start; });
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((int32_t)l.hdr_u32(12 + 8 * i), (int32_t)(rows[i].start - 0x403000));
    EXPECT_EQ((int32_t)l.hdr_u32(16 + 8 * i), (int32_t)(rows[i].fde - 0x403000));
  }
  // The FDE ranges and the pc-relative initial locations in the output.
  const uint32_t ranges[] = {4, 0x13, 0x13};
  const uint64_t starts[] = {f1, f3, f2};
  const uint64_t fdes[] = {0x18, 0x2c, 0x48};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(l.eh_u32(fdes[i] + 12), ranges[i]);
    EXPECT_EQ((int32_t)l.eh_u32(fdes[i] + 8), (int32_t)(starts[i] - (0x402000 + fdes[i] + 8)));
  }
}

TEST(EhFrameHdr, OverlapAndOverflowAreReported) {
  struct hdr_case {
    const char *name;
    std::vector<elf_eh_frame_hdr_entry> rows;
    std::string messages;
  };
  const std::vector<hdr_case> cases = {
      {"overlap", {{0x401000, 0x20, 0x402018}, {0x401010, 0x10, 0x402030}},
       ".eh_frame_hdr refers to overlapping FDEs\n"},
      {"overflow", {{0x403000 + 0x90000000ull, 0x10, 0x402018}}, ".eh_frame_hdr entry overflow\n"},
      {"both", {{0x403000 + 0x90000000ull, 0x20, 0x402018}, {0x403010 + 0x90000000ull, 0x20, 0x402030}},
       ".eh_frame_hdr entry overflow\n.eh_frame_hdr refers to overlapping FDEs\n"},
  };
  for (const hdr_case &c : cases) {
    SCOPED_TRACE(c.name);
    eh_link l;
    ASSERT_TRUE(l.open({fixture("ehfuncs.o")}, VEK_LINK_OUTPUT_EXEC));
    ASSERT_TRUE(_vek_elf_drop_unneeded_eh_frame_hdr(&l.d.params));
    elf_eh_frame_hdr_state &st = l.table->eh_frame_hdr_state;
    st.fde_count = (uint32_t)c.rows.size();
    st.entries = static_cast<elf_eh_frame_hdr_entry *>(std::calloc(c.rows.size(), sizeof(elf_eh_frame_hdr_entry)));
    for (const elf_eh_frame_hdr_entry &r : c.rows) st.entries[st.entry_count++] = r;
    ASSERT_TRUE(_vek_elf_size_eh_frame_hdr(&l.d.params));
    vek_test::message_guard guard;
    EXPECT_FALSE(l.emit_hdr());
    EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(l.hdr_u32(8), c.rows.size());
  }
}

// A position-independent output turns the absolute FDE addresses of a CIE
// without "R" into pc-relative ones: the CIE gains "zR", the FDE encoding
// is the pointer-sized signed pc-relative one, and each FDE an augmentation
// size octet.
struct pic_case {
  const char *name;
  const char *file;
  uint8_t encoding;
  uint32_t width;
};
void PrintTo(const pic_case &c, std::ostream *os) { *os << c.name; }
class EhFramePic : public testing::TestWithParam<pic_case> {};

TEST_P(EhFramePic, CieGainsZAndR) {
  const pic_case &c = GetParam();
  eh_link l;
  ASSERT_TRUE(l.open({fixture(c.file)}, VEK_LINK_OUTPUT_PIE));
  vek_test::message_guard guard;
  ASSERT_TRUE(l.scan());
  eh_frame_input_info *info = _vek_elf_eh_frame_info(l.eh[0]);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->entries[0].add_augmentation_size);
  EXPECT_TRUE(info->entries[0].add_fde_encoding);
  ASSERT_TRUE(_vek_elf_drop_unneeded_eh_frame_hdr(&l.d.params));
  l.prune();
  EXPECT_TRUE(l.table->eh_frame_hdr_state.table);
  ASSERT_TRUE(_vek_elf_size_eh_frame_hdr(&l.d.params));
  ASSERT_TRUE(l.emit());
  ASSERT_TRUE(l.emit_hdr());
  EXPECT_EQ(messages(), "");
  const unsigned char *e = l.out_eh->contents;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(e + 9)), "zR");
  // After "zR\0": code alignment 1, data alignment, return column, then
  // the augmentation data: its size 1 and the FDE encoding.
  EXPECT_EQ(e[12], 1);
  EXPECT_EQ(e[15], 1);
  EXPECT_EQ(e[16], c.encoding);
  // The first FDE: its CIE pointer, a pc-relative start and an
  // augmentation size of 0 after the range.
  const uint32_t fde = info->entries[1].new_offset;
  EXPECT_EQ(l.eh_u32(fde + 4), fde + 4);
  vek_section_record *text = vek_lookup_section(l.inputs[0], ".text");
  const uint64_t start = text->out_section->vma + text->out_offset;
  const uint64_t place = 0x402000 + fde + 8;
  if (c.width == 8)
    EXPECT_EQ(vek_read_le64(e + fde + 8), start - place);
  else
    EXPECT_EQ(l.eh_u32(fde + 8), (uint32_t)(start - place));
  EXPECT_EQ(e[fde + 8 + 2 * c.width], 0);
  // The relocation of the start field is no longer needed.
  EXPECT_EQ(_vek_elf_eh_frame_offset(l.out, &l.d.params, l.eh[0], info->entries[1].offset + 8), ~0ull - 1);
  // The table holds the function's start.
  EXPECT_EQ(l.hdr_u32(8), l.table->eh_frame_hdr_state.fde_count);
  EXPECT_EQ((int32_t)l.hdr_u32(12), (int32_t)(start - 0x403000));
}

INSTANTIATE_TEST_SUITE_P(Cases, EhFramePic,
                         testing::Values(pic_case{"X86_64", "ehabs.o", 0x1c, 8},
                                         pic_case{"I386", "ehabs32.o", 0x1b, 4}),
                         [](const testing::TestParamInfo<pic_case> &i) { return std::string(i.param.name); });

TEST(EhFrameHdr, StubInputsLeaveNoHeader) {
  eh_link l;
  ASSERT_TRUE(l.open({fixture("ehstub.o")}, VEK_LINK_OUTPUT_EXEC));
  EXPECT_FALSE(_vek_elf_has_eh_frame(&l.d.params));
  ASSERT_TRUE(_vek_elf_drop_unneeded_eh_frame_hdr(&l.d.params));
  EXPECT_TRUE(l.hdr->flags & VEK_SECF_EXCLUDE);
  EXPECT_EQ(l.table->eh_frame_hdr_state.hdr_section, nullptr);
  EXPECT_EQ(vek_link_table_find(&l.table->base, "__GNU_EH_FRAME_HDR", false, false, false), nullptr);
  EXPECT_FALSE(_vek_elf_size_eh_frame_hdr(&l.d.params));
  EXPECT_TRUE(_vek_elf_emit_eh_frame_hdr(l.out, &l.d.params));
}

TEST(EhFrameHdr, SetLocOperandsFollowTheirFde) {
  eh_link l;
  ASSERT_TRUE(l.open({fixture("ehabs.o")}, VEK_LINK_OUTPUT_PIE));
  ASSERT_TRUE(l.scan());
  eh_frame_input_info *info = _vek_elf_eh_frame_info(l.eh[0]);
  ASSERT_TRUE(info && info->count == 4);
  eh_frame_entry_rec *fc = &info->entries[3];
  ASSERT_TRUE(fc->set_loc);
  EXPECT_EQ(fc->set_loc[0], 1u);
  EXPECT_EQ(fc->set_loc[1], 0x61u - 0x50u);
  l.prune();
  // The set_loc operand no longer needs its relocation.
  EXPECT_EQ(_vek_elf_eh_frame_offset(l.out, &l.d.params, l.eh[0], 0x61), ~0ull - 1);
  ASSERT_TRUE(l.emit());
  vek_section_record *text = vek_lookup_section(l.inputs[0], ".text");
  const uint64_t fc_addr = text->out_section->vma + text->out_offset + 32;
  // Operand after the added augmentation size octet, pc-relative to itself.
  const uint64_t operand = fc->new_offset + 8 + 16 + 1 + 1;
  EXPECT_EQ(vek_read_le64(l.out_eh->contents + operand), fc_addr + 1 - (0x402000 + operand));
}

// Pruning forgets the CIE scratch records but gives back no pool memory:
// what the file's pool gave after the parse (the section's DW_CFA_set_loc
// list, a later step's record) keeps its bytes when the pool gives more.
TEST(EhFramePrune, LaterPoolBlocksOutliveThePruning) {
  eh_link l;
  ASSERT_TRUE(l.open({fixture("ehabs.o")}, VEK_LINK_OUTPUT_PIE));
  ASSERT_TRUE(l.scan());
  auto *later = static_cast<unsigned char *>(vek_pool_alloc(l.inputs[0], 64));
  ASSERT_NE(later, nullptr);
  std::memset(later, 0xa5, 64);
  l.prune();
  eh_frame_input_info *info = _vek_elf_eh_frame_info(l.eh[0]);
  ASSERT_TRUE(info && info->count == 4);
  EXPECT_EQ(info->cies, nullptr);
  auto *next = static_cast<unsigned char *>(vek_pool_alloc(l.inputs[0], 4096));
  ASSERT_NE(next, nullptr);
  std::memset(next, 0, 4096);
  EXPECT_EQ(std::count(later, later + 64, 0xa5), 64);
  ASSERT_TRUE(info->entries[3].set_loc);
  EXPECT_EQ(info->entries[3].set_loc[0], 1u);
  EXPECT_EQ(info->entries[3].set_loc[1], 0x61u - 0x50u);
}

// The compact form: .eh_frame_entry sections sorted by their code,
// terminators where the code has a gap and after the last, and a header
// that counts the entries of its output section.
TEST(EhFrameEntry, SortedGrownAndWritten) {
  for (bool contiguous : {false, true}) {
    SCOPED_TRACE(contiguous ? "contiguous" : "gap");
    eh_link l;
    ASSERT_TRUE(l.open({fixture("ehentry.o")}, VEK_LINK_OUTPUT_EXEC));
    l.d.params.eh_frame_hdr_kind = 2;
    vek *in = l.inputs[0];
    vek_section_record *ta = vek_lookup_section(in, ".text.a"), *tb = vek_lookup_section(in, ".text.b");
    ASSERT_TRUE(ta && tb);
    // .text.b first in the output, so that sorting has work to do.
    tb->out_offset = 0;
    ta->out_offset = contiguous ? 0x10 : 0x200;
    std::vector<vek_section_record *> entries;
    std::vector<elf_reloc_cookie> cookies;
    for (vek_section_record *s = in->first_section; s; s = s->next)
      if (std::strcmp(s->name, ".eh_frame_entry") == 0) entries.push_back(s);
    ASSERT_EQ(entries.size(), 2u);
    cookies.resize(2);
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(_vek_elf_reloc_cookie_for_section(&cookies[i], &l.d.params, entries[i], true));
      EXPECT_TRUE(_vek_elf_note_eh_frame_entry(&l.d.params, entries[i], &cookies[i]));
      entries[i]->out_section = l.out_hdr;
    }
    elf_eh_frame_hdr_state &st = l.table->eh_frame_hdr_state;
    EXPECT_TRUE(st.compact);
    EXPECT_TRUE(_vek_elf_has_eh_frame_entry(&l.d.params));
    ASSERT_TRUE(_vek_elf_finish_eh_frame_scan(&l.d.params));
    ASSERT_EQ(st.entry_section_count, 2u);
    EXPECT_EQ(st.entry_sections[0], entries[1]);  // .text.b's entry
    EXPECT_EQ(entries[1]->size, contiguous ? 8u : 16u);
    EXPECT_EQ(entries[0]->size, 16u);
    vek_link_order_item items[2] = {};
    items[0].kind = items[1].kind = VEK_LO_INPUT_SECTION;
    items[0].u.input_section = entries[1];
    items[1].u.input_section = entries[0];
    items[0].next = &items[1];
    l.out_hdr->order_head = &items[0];
    ASSERT_TRUE(_vek_elf_fixup_eh_frame_hdr(&l.d.params));
    EXPECT_EQ(entries[1]->out_offset, 8u);
    EXPECT_EQ(items[1].offset, 8u + entries[1]->size);
    ASSERT_TRUE(_vek_elf_drop_unneeded_eh_frame_hdr(&l.d.params));
    ASSERT_TRUE(_vek_elf_size_eh_frame_hdr(&l.d.params));
    EXPECT_EQ(l.hdr->size, 8u);
    l.out_hdr->size = 8 + entries[0]->size + entries[1]->size;
    l.buffers.emplace_back(new unsigned char[l.out_hdr->size]());
    l.out_hdr->contents = l.buffers.back().get();
    vek_test::message_guard guard;
    for (vek_section_record *s : entries) {
      // The entry's first word relocated: its code's address from the entry.
      unsigned char bytes[8];
      ASSERT_TRUE(vek_section_get_bytes(in, s, bytes, 0, 8));
      vek_section_record *code = s == entries[0] ? ta : tb;
      vek_write_le32(code->out_section->vma + code->out_offset - (l.out_hdr->vma + s->out_offset), bytes);
      EXPECT_TRUE(_vek_elf_emit_eh_frame_entry(l.out, &l.d.params, s, bytes)) << messages();
    }
    ASSERT_TRUE(_vek_elf_emit_eh_frame_hdr(l.out, &l.d.params));
    EXPECT_EQ(messages(), "");
    const unsigned char *h = l.out_hdr->contents;
    EXPECT_EQ(h[0], 2);
    EXPECT_EQ(h[1], 0x42);
    EXPECT_EQ(vek_read_le32(h + 4), (l.out_hdr->size - 8) / 8);
    // .text.b's entry, then (with a gap) its terminator at .text.b's end.
    EXPECT_EQ(vek_read_le32(h + 12), 0x5678u);
    if (!contiguous) {
      EXPECT_EQ((int32_t)vek_read_le32(h + 16), (int32_t)(0x401010 - (0x403000 + 16)));
      EXPECT_EQ(vek_read_le32(h + 20), 1u);
    }
    // The last entry always ends with a terminator at its code's end.
    const uint64_t last = 8 + entries[1]->size;
    EXPECT_EQ(vek_read_le32(h + last + 4), 0x1234u);
    EXPECT_EQ((int32_t)vek_read_le32(h + last + 8),
              (int32_t)(ta->out_section->vma + ta->out_offset + 16 - (0x403000 + last + 8)));
    for (size_t i = 0; i < 2; ++i)
      if (cookies[i].relocs != elf_section_data(entries[i])->cached_relocs) std::free(cookies[i].relocs);
    l.out_hdr->order_head = nullptr;
  }
}

// A CIE whose encodings differ from what was parsed is reported, left as
// it is, and the write fails.
TEST(EhFrameHdr, RewriteOfAMismatchedCieFails) {
  vek_test::scratch_dir dir;
  std::vector<unsigned char> bytes = vek_test::read_bytes(fixture("ehfuncs.o"));
  uint64_t eh_offset = 0;
  {
    vek_test::handle_ptr h = vek_test::open_object(fixture("ehfuncs.o"));
    vek_section_record *s = vek_lookup_section(h.get(), ".eh_frame");
    ASSERT_TRUE(s);
    eh_offset = s->file_offset;
  }
  bytes[eh_offset + 16] = 0x03;  // "R": absolute 4-octet addresses
  std::string path = dir.path() + "/t.o";
  ASSERT_TRUE(vek_test::write_file(path, bytes.data(), bytes.size()));
  eh_link l;
  ASSERT_TRUE(l.open({path}, VEK_LINK_OUTPUT_SHARED));
  ASSERT_TRUE(l.scan());
  eh_frame_input_info *info = _vek_elf_eh_frame_info(l.eh[0]);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->entries[0].make_relative);
  l.prune();
  l.out_eh->contents = new unsigned char[l.out_eh->size]();
  l.buffers.emplace_back(l.out_eh->contents);
  std::vector<unsigned char> contents = l.relocated(0);
  contents[16] = 0x04;
  vek_test::message_guard guard;
  EXPECT_FALSE(_vek_elf_emit_eh_frame(l.out, &l.d.params, l.eh[0], contents.data()));
  EXPECT_EQ(messages(), "error in t.o(.eh_frame): entry at 0 does not match its parse\n");
  EXPECT_EQ(l.out_eh->contents[16], 0x04);
}

}  // namespace

// The converters between on-disk PE records and their internal forms, and
// the debug-directory block, over hand-made records and patched copies of
// an lld-link image (values checked against llvm-readobj).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "vek/coff/coff.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

using vek_test::g_messages;
using vek_test::handle_ptr;

std::string fixture(const std::string &name) { return vek_test::fixture_path("coff", name); }

// The on-disk record claims 7 symbols, but its symbol table pointer stays zero. The decoder must
// then drop the count to 0 and raise the stripped flag itself. The characteristics on disk are
// zero, so the equality below also shows that no other bit is added.
TEST(PeRecords, SymbolCountWithoutTableMeansStripped) {
  pe_signature_header_disk d{};
  coff_put(d.signature, PE_SIGNATURE);
  coff_put(d.header.machine, 0x8664);
  coff_put(d.header.symbol_count, 7);
  coff_internal_file_header h{};
  pe_file_header_decode(nullptr, &d, &h);
  EXPECT_EQ(h.symbol_count, 0u);
  EXPECT_EQ(h.characteristics, COFF_F_LOCAL_SYMS_STRIPPED);
  EXPECT_EQ(h.signature, PE_SIGNATURE);
}

TEST(PeRecords, DataDirectoriesAndEntryPoint) {
  pe_optional_header_disk d{};
  coff_put(d.magic, 0x20b);
  coff_put(d.image_base, 0x140000000);
  coff_put(d.size_of_code, 0x200);
  coff_put(d.address_of_entry_point, 0x1040);
  coff_put(d.base_of_code, 0x1000);
  // One more than the 16 entries the array has room for, so the decoder has to clamp the count
  // before it walks the directories.
  coff_put(d.number_of_rva_and_sizes, 17);
  coff_put(d.data_directory[2].virtual_address, 0x5000);  // size 0: no address
  coff_put(d.data_directory[3].virtual_address, 0x4000);
  coff_put(d.data_directory[3].size, 0x18);
  coff_put(d.data_directory[15].virtual_address, 0x9000);
  coff_put(d.data_directory[15].size, 8);
  pe_internal_optional_header h{};
  pe_optional_header_decode(nullptr, &d, &h);
  EXPECT_EQ(h.pe.data_directory[2].virtual_address, 0);
  EXPECT_EQ(h.pe.data_directory[3].virtual_address, 0x4000);
  EXPECT_EQ(h.pe.data_directory[3].size, 0x18);
  EXPECT_EQ(h.pe.data_directory[15].size, 8);  // 17 entries claimed, 16 read
  // The common part holds absolute addresses, ImageBase + RVA: 0x140000000 + 0x1040. The PE part,
  // checked below, keeps the RVA as it stood on disk.
  EXPECT_EQ(h.common.entry, 0x140001040u);
  EXPECT_EQ(h.common.text_start, 0x140001000u);
  EXPECT_EQ(h.pe.address_of_entry_point, 0x1040u);

  // Fewer directories: the rest read as zero.
  coff_put(d.number_of_rva_and_sizes, 3);
  // h is reused on purpose. It still holds the sizes 0x18 and 8 from the first decode, so the
  // zeros expected below prove that the decoder clears the directories past the count and does not
  // just skip them.
  pe_optional_header_decode(nullptr, &d, &h);
  EXPECT_EQ(h.pe.data_directory[3].size, 0);
  EXPECT_EQ(h.pe.data_directory[15].virtual_address, 0);

  // A PE32+ optional header is 112 fixed bytes plus 16 directories of 8 bytes, which makes 240.
  unsigned char out[240];
  EXPECT_EQ(pe_optional_header_encode(nullptr, &h, out), 240u);
  pe_internal_optional_header back{};
  pe_optional_header_decode(nullptr, out, &back);
  EXPECT_EQ(back.common.entry, h.common.entry);
  EXPECT_EQ(back.pe.major_linker_version, 2);  // unset linker versions are written as 2.44
  EXPECT_EQ(back.pe.minor_linker_version, 44);
}

// One on-disk header and the values expected after decoding. The inputs are 32 bits wide and the
// results 64, because a folded line count can exceed the 16 bits of its disk field.
struct section_case {
  const char *name;
  const char *section_name;
  uint32_t virtual_size, raw_size, characteristics, relocs, lines;
  uint64_t want_size, want_relocs, want_lines;
};
// gtest finds this by argument-dependent lookup. Without it a failing case would be shown as a
// dump of the struct's bytes.
void PrintTo(const section_case &c, std::ostream *os) { *os << c.name; }

class PeSectionHeaderDecode : public ::testing::TestWithParam<section_case> {};

// Decoded with the private data of an executable image (ImageBase
// 0x140000000).
TEST_P(PeSectionHeaderDecode, SizesAndCounts) {
  const section_case &c = GetParam();
  handle_ptr h = vek_test::open_object(fixture("t.exe"));
  ASSERT_TRUE(h);
  coff_section_header_disk d{};
  // Copies the name without its terminator. The disk field has 8 bytes, padded by the zeros of d,
  // so a longer name in the table would run into the next field.
  std::memcpy(d.name, c.section_name, std::strlen(c.section_name));
  coff_put(d.virtual_size, c.virtual_size);
  coff_put(d.virtual_address, 0x3000);
  coff_put(d.raw_size, c.raw_size);
  coff_put(d.characteristics, c.characteristics);
  coff_put(d.reloc_count, c.relocs);
  coff_put(d.line_count, c.lines);
  coff_internal_section_header s{};
  coff_section_header_decode(h.get(), &d, &s);
  EXPECT_EQ(s.raw_size, c.want_size);
  EXPECT_EQ(s.reloc_count, c.want_relocs);
  EXPECT_EQ(s.line_count, c.want_lines);
  // The RVA 0x3000 is rebased by the ImageBase found through the handle, which is why this test
  // needs an opened image and cannot pass a null handle.
  EXPECT_EQ(s.virtual_address, 0x140003000u);
}

// For .data the smaller of virtual and raw size wins: 0x20 against 0x200 gives 0x20, and 0x300
// against 0x200 gives 0x200. The .bss case has no raw data, so its virtual size 0x80 is taken
// instead. In an executable's .text the relocation count serves as the high half of the line
// count: 1 * 65536 + 2 = 65538, and the relocation count reads as 0. The same kind of counts in
// .data stay apart.
INSTANTIATE_TEST_SUITE_P(
    Headers, PeSectionHeaderDecode,
    ::testing::Values(section_case{"VirtualSizeSmaller", ".data", 0x20, 0x200, 0x40, 0, 0, 0x20, 0, 0},
                      section_case{"RawSizeSmaller", ".data", 0x300, 0x200, 0x40, 0, 0, 0x200, 0, 0},
                      section_case{"BssTakesVirtualSize", ".bss", 0x80, 0, 0x80, 0, 0, 0x80, 0, 0},
                      section_case{"ExecutableTextFoldsCounts", ".text", 0x10, 0x10, 0x20, 1, 2, 0x10, 0, 65538},
                      section_case{"OtherSectionsKeepCounts", ".data", 0x10, 0x10, 0x40, 3, 4, 0x10, 3, 4}),
    [](const ::testing::TestParamInfo<section_case> &info) { return std::string(info.param.name); });

TEST(PeRecords, SectionHeaderEncodeRules) {
  handle_ptr h = vek_test::open_object(fixture("t.exe"));
  ASSERT_TRUE(h);
  // Encodes a section at RVA 0x1000 and returns the byte count with the characteristics as they
  // stand after the call. The encoder changes them in place in s, so the flag checks look at the
  // second value and not at the disk record.
  auto encode = [&](const char *name, uint64_t chars, uint64_t relocs, uint64_t lines, coff_section_header_disk *d) {
    coff_internal_section_header s{};
    std::memcpy(s.name, name, std::strlen(name));
    s.virtual_address = 0x140001000;
    s.raw_size = 0x200;
    s.characteristics = chars;
    s.reloc_count = relocs;
    s.line_count = lines;
    uint32_t n = pe_section_header_encode(h.get(), &s, d);
    return std::make_pair(n, s.characteristics);
  };
  // Shared by the encode calls below, so each check on d sees the most recent one. In the .text
  // case 0xe0000020 is write, read and execute plus the code bit.
  coff_section_header_disk d{};
  // .text of an object that is not write-protected keeps its write bit;
  // .rdata loses it.
  EXPECT_EQ(encode(".text", 0x80000000, 0, 0, &d).second, 0xe0000020u);
  // Only the write bit goes in. The encoder drops it and supplies read (0x40000000) and
  // initialized data (0x40) from the section's name.
  EXPECT_EQ(encode(".rdata", 0x80000000, 0, 0, &d).second, 0x40000040u);
  EXPECT_EQ(coff_get(d.virtual_address), 0x1000u);
  // A relocation count beyond 0xfffe: 0xffff and the overflow flag.
  auto r = encode(".data", 0, 70000, 0, &d);
  EXPECT_EQ(r.first, 40u);
  // 70000 does not fit the 16-bit field, so the field holds the marker 0xffff and the flag tells a
  // reader to look for the real count elsewhere.
  EXPECT_EQ(coff_get(d.reloc_count), 0xffffu);
  EXPECT_EQ(r.second & COFF_SCN_LNK_NRELOC_OVFL, uint64_t(COFF_SCN_LNK_NRELOC_OVFL));
  // Too many line numbers outside a linked executable's .text.
  vek_test::message_guard guard;
  // 0x10000 is one more than the field can hold. Line counts have no overflow flag, so the encoder
  // reports failure by returning 0 instead of 40.
  EXPECT_EQ(encode(".data", 0, 0, 0x10000, &d).first, 0u);
  EXPECT_EQ(vek_last_error(), VEK_ERR_TRUNCATED);
  EXPECT_EQ(g_messages, fixture("t.exe") + ": line number overflow: 0x10000 > 0xffff\n");
}

TEST(PeRecords, AbsoluteSymbolBeyond32Bits) {
  handle_ptr h = vek_test::open_object(fixture("t.exe"));
  ASSERT_TRUE(h);
  coff_internal_symbol s{};
  std::memcpy(s.name.inline_name, "far", 3);
  s.value = 0x140003010;
  s.section_number = COFF_SECTION_ABSOLUTE;
  s.storage_class = COFF_CLASS_STATIC;
  coff_symbol_disk d{};
  // The value field has 32 bits and 0x140003010 needs 33. The encoder therefore makes the symbol
  // relative to a section: 0x140003010 - 0x140001000 = 0x2010. It also rewrites the section number
  // in s, not just in the disk record.
  EXPECT_EQ(pe_symbol_encode(h.get(), &s, &d), 18u);
  // The first section whose window holds it: .text at 0x140001000.
  EXPECT_EQ(s.section_number, 1);
  EXPECT_EQ(coff_get(d.value), 0x2010u);
  EXPECT_EQ(static_cast<int16_t>(coff_get(d.section_number)), 1);
  // No section's 4 GiB window holds it: the low 32 bits.
  s.value = 0x900000000;
  // The first encode left 1 here, so the symbol has to be made absolute again before the next
  // call.
  s.section_number = COFF_SECTION_ABSOLUTE;
  pe_symbol_encode(h.get(), &s, &d);
  EXPECT_EQ(s.section_number, COFF_SECTION_ABSOLUTE);
  EXPECT_EQ(coff_get(d.value), 0u);
  coff_internal_symbol back{};
  pe_symbol_decode(h.get(), &d, &back);
  EXPECT_STREQ(back.name.inline_name, "far");
}

TEST(PeRecords, AuxiliaryEntriesRoundTrip) {
  // Names of 15 to 18 characters, up to the full size of the record.
  for (const char *name : {"fifteen-chars.c", "sixteen-chars.cc", "seventeen-chars.c", "eighteen-chars.cpp"}) {
    coff_internal_aux a{};
    std::memcpy(a.file.u.name, name, std::strlen(name));
    unsigned char raw[18];
    EXPECT_EQ(pe_aux_entry_encode(nullptr, &a, 0, COFF_CLASS_FILE, 0, 1, raw), 18u);
    coff_internal_aux b{};
    pe_aux_entry_decode(nullptr, raw, 0, COFF_CLASS_FILE, 0, 1, &b);
    // An 18-character name fills the record and leaves no room for a terminator, so the length has
    // to be bounded by strnlen.
    EXPECT_EQ(std::string(b.file.u.name, strnlen(b.file.u.name, 18)), name);
  }
  coff_internal_aux sec{};
  sec.section.length.index = 0x123;
  sec.section.reloc_count = 2;
  sec.section.line_count = 3;
  sec.section.checksum = 0xdeadbeef;
  sec.section.number = 4;
  sec.section.selection = 2;
  unsigned char raw[18];
  // The 18 raw bytes do not say which layout they use. The type and storage class arguments select
  // it, here static with type 0 for a section entry, so the decode must be given the same pair.
  pe_aux_entry_encode(nullptr, &sec, 0, COFF_CLASS_STATIC, 0, 1, raw);
  coff_internal_aux back{};
  pe_aux_entry_decode(nullptr, raw, 0, COFF_CLASS_STATIC, 0, 1, &back);
  // Compares the whole struct, so members that were not set above must come back as zero too.
  EXPECT_EQ(std::memcmp(&back.section, &sec.section, sizeof sec.section), 0);

  // A function's entry: size, line pointer and the next function.
  coff_internal_aux fn{};
  fn.sym.tag.index = 9;
  fn.sym.misc.function_size = 0x40;
  fn.sym.array.function.line_pointer = 0x600;
  fn.sym.array.function.end.index = 12;
  fn.sym.tv_index = 1;
  // Type 0x20 is COFF's "function" derived type. With the external class it selects the function
  // layout.
  pe_aux_entry_encode(nullptr, &fn, 0x20, COFF_CLASS_EXTERNAL, 0, 1, raw);
  coff_internal_aux fback{};
  pe_aux_entry_decode(nullptr, raw, 0x20, COFF_CLASS_EXTERNAL, 0, 1, &fback);
  EXPECT_EQ(std::memcmp(&fback.sym, &fn.sym, sizeof fn.sym), 0);
}

TEST(PeRecords, FileHeaderEncodeWrites152Bytes) {
  handle_ptr h = vek_test::open_object(fixture("t.dll"));
  ASSERT_TRUE(h);
  // fh leaves its own time stamp at zero, so the stamp read back below can only come from this
  // setting on the handle.
  pe_data(h.get())->time_stamp_setting = 0x12345678;
  coff_internal_file_header fh{};
  fh.machine = 0x8664;
  fh.section_count = 4;
  fh.characteristics = COFF_F_RELOCS_STRIPPED | COFF_F_EXECUTABLE;
  unsigned char out[152];
  // The 152 bytes are a 64-byte DOS header, a 64-byte stub, the 4-byte PE signature and the
  // 20-byte COFF header.
  EXPECT_EQ(pe_file_header_encode(h.get(), &fh, out), 152u);
  EXPECT_EQ(vek_read_le16(out), 0x5a4du);
  // The DOS header's field at offset 60 gives the position of the PE signature, 0x80 = 64 + 64.
  // This is why the decode below starts at out + 128.
  EXPECT_EQ(vek_read_le32(out + 60), 0x80u);
  EXPECT_EQ(std::memcmp(out + 64, pe_data(h.get())->dos_stub, 64), 0);
  coff_internal_file_header back{};
  pe_file_header_decode(h.get(), out + 128, &back);
  EXPECT_EQ(back.signature, PE_SIGNATURE);
  EXPECT_EQ(back.time_stamp, 0x12345678u);
  EXPECT_EQ(back.section_count, 4u);
  // A DLL gets its characteristic.
  EXPECT_EQ(back.characteristics, COFF_F_RELOCS_STRIPPED | COFF_F_EXECUTABLE | COFF_F_DLL);
}

// The relocation is 4 + 4 + 2 bytes and the line number 4 + 2, so one 10-byte buffer serves both.
// The index -1 must come back signed, not as 0xffffffff.
TEST(PeRecords, RelocationAndLineNumberRoundTrip) {
  coff_internal_reloc r{0x1234, -1, 4};
  unsigned char raw[10];
  EXPECT_EQ(coff_reloc_encode(nullptr, &r, raw), 10u);
  coff_internal_reloc rb{};
  coff_reloc_decode(nullptr, raw, &rb);
  EXPECT_EQ(rb.address, 0x1234u);
  EXPECT_EQ(rb.symbol_index, -1);
  EXPECT_EQ(rb.type, 4);
  coff_internal_line_number l{0x2000, 77};
  EXPECT_EQ(pe_line_number_encode(nullptr, &l, raw), 6u);
  coff_internal_line_number lb{};
  pe_line_number_decode(nullptr, raw, &lb);
  EXPECT_EQ(lb.address_or_index, 0x2000u);
  EXPECT_EQ(lb.line, 77u);
}

// ---------------------------------------------------------------------------
// The debug-directory block

std::string print_debug_directory(const char *file) {
  handle_ptr h = vek_test::open_object(fixture(file));
  if (!h) return "(not opened)";
  char *text = nullptr;
  size_t size = 0;
  // The stream owns the growing buffer until fclose. text and size are reliable only after that,
  // and the buffer is then the caller's to free.
  FILE *f = open_memstream(&text, &size);
  pe_print_debug_directory(h.get(), f);
  std::fclose(f);
  std::string out(text, size);
  std::free(text);
  return out;
}

// Values of td.exe's CodeView entry as llvm-readobj shows them.
struct readobj_debug {
  uint64_t rva = 0, size_of_data = 0, address = 0, pointer = 0;
  std::string guid_reversed, pdb;
};

// Builds the expected values from llvm-readobj's text output, so that the printer is checked
// against an independent reader. The first match of a key counts.
readobj_debug readobj_td() {
  readobj_debug d;
  std::string out = vek_test::run("llvm-readobj --file-headers --coff-debug-directory " + fixture("td.exe"));
  auto value = [&](const char *key) {
    size_t at = out.find(key);
    // Base 0 lets strtoull accept both the 0x form and plain decimal. A key that is not found
    // gives 0.
    return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + std::strlen(key), nullptr, 0);
  };
  d.rva = value("DebugRVA: ");
  d.size_of_data = value("SizeOfData: ");
  d.address = value("AddressOfRawData: ");
  d.pointer = value("PointerToRawData: ");
  size_t g = out.find("PDBGUID: (");
  std::vector<std::string> bytes;
  // The GUID is listed as two-digit bytes with one character between them, hence the step of 3.
  // The 10 skips the key with its opening parenthesis.
  for (size_t p = g + 10; bytes.size() < 16 && p + 2 <= out.size(); p += 3) bytes.push_back(out.substr(p, 2));
  if (bytes.size() == 16) {
    // The first three GUID fields, of 4, 2 and 2 bytes, are little-endian, so their bytes are
    // swapped: 78 56 34 12 becomes 12345678. The last eight keep their order.
    static const int order[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i : order) d.guid_reversed += bytes[i];
    for (char &c : d.guid_reversed) c = static_cast<char>(std::tolower(c));
  }
  size_t n = out.find("PDBFileName: ");
  d.pdb = out.substr(n + 13, out.find('\n', n) - n - 13);
  return d;
}

// Builds one table line: the type, the name right-aligned in 14 columns, then size, RVA and file
// offset as eight hex digits each.
std::string row(int type, const char *name, uint64_t size, uint64_t rva, uint64_t offset) {
  char buf[128];
  std::snprintf(buf, sizeof buf, " %2d  %14s %08lx %08lx %08lx\n", type, name, (unsigned long)size,
                (unsigned long)rva, (unsigned long)offset);
  return buf;
}

TEST(PeDebugDirectory, Blocks) {
  const readobj_debug d = readobj_td();
  // guid_reversed stays empty unless 16 bytes were found, so the test stops here and does not
  // build wrong expectations from a failed llvm-readobj run.
  ASSERT_EQ(d.guid_reversed.size(), 32u);
  char at[64];
  // The printer shows the absolute address, so the ImageBase is added. With nine hex digits the
  // text has 54 characters and fits the buffer.
  std::snprintf(at, sizeof at, "\nThere is a debug directory in .rdata at 0x%lx\n\n", 0x140000000ul + d.rva);
  const std::string head = std::string(at) + "Type                Size     Rva      Offset\n";
  const std::string repro = row(16, "Repro", 0, 0, 0);
  const std::string tail = "The debug directory size is not a multiple of the debug directory entry size\n";
  auto codeview = [&](uint64_t size) { return row(2, "CodeView", size, d.address, d.pointer); };
  // sig is the four-character tag followed directly by the signature digits; the printed line
  // separates the two.
  auto format = [&](const std::string &sig, int age, const std::string &pdb) {
    return "(format " + sig.substr(0, 4) + " signature " + sig.substr(4) + " age " + std::to_string(age) +
           " pdb " + pdb + ")\n";
  };
  // Whole entries are printed before a remainder is reported: debug30.exe expects one row and then
  // the tail, debug20.exe the tail alone. An RSDS record has 24 bytes before its file name, so 24
  // bytes give no format line and 25 give one with "(none)". An NB10 record has 16, so "x.pdb"
  // with its terminator makes 22.
  struct block_case {
    const char *file;
    std::string text;
  } cases[] = {
      {"td.exe", head + codeview(d.size_of_data) + format("RSDS" + d.guid_reversed, 1, d.pdb) + repro},
      {"guid.exe", head + codeview(d.size_of_data) + format("RSDS00112233445566778899aabbccddeeff", 1, d.pdb) + repro},
      {"debug30.exe", head + codeview(d.size_of_data) + format("RSDS" + d.guid_reversed, 1, d.pdb) + tail},
      {"debug20.exe", head + tail},
      {"debug-type17.exe", head + row(17, "Unknown", d.size_of_data, d.address, d.pointer) + repro},
      {"rsds24.exe", head + codeview(24) + repro},
      {"rsds25.exe", head + codeview(25) + format("RSDS" + d.guid_reversed, 1, "(none)") + repro},
      {"nb10.exe", head + codeview(22) + format("NB1078563412", 3, "x.pdb") + repro},
      {"debug-nosection.exe", "\nThere is a debug directory, but the section containing it could not be found\n"},
      {"debug-cross.exe", "\nError: section .rdata contains the debug data starting address but it is too small\n"},
      {"t.exe", ""},
  };
  for (const block_case &c : cases) EXPECT_EQ(print_debug_directory(c.file), c.text) << c.file;
}

TEST(PeDebugDirectory, CodeViewWriteReadRoundTrip) {
  std::string path = std::string(VEK_BINARY_DIR) + "/coff-codeview.tmp";
  std::remove(path.c_str());
  vek *h = vek_open_write(path.c_str(), "pei-x86-64");
  ASSERT_NE(h, nullptr);
  pe_codeview_info info{};
  info.cv_signature = PE_CODEVIEW_RSDS;
  // Yields 0x00, 0x11 up to 0xff. The bytes all differ, so a swap that the reader does not undo
  // shows up in the memcmp.
  for (int i = 0; i < 16; ++i) info.signature[i] = static_cast<unsigned char>(i * 17);
  info.signature_length = 16;
  info.age = 9;
  // 24 bytes of fixed fields plus "a.pdb" and its terminator make 30. The read below passes the
  // same offset, 16, and this length.
  EXPECT_EQ(pe_write_codeview_record(h, 16, &info, "a.pdb"), 30u);
  vek_close_without_write(h);

  vek *r = vek_open_read(path.c_str(), "pei-x86-64");
  ASSERT_NE(r, nullptr);
  pe_codeview_info back{};
  char *pdb = nullptr;
  ASSERT_NE(pe_read_codeview_record(r, 16, 30, &back, &pdb), nullptr);
  EXPECT_EQ(back.signature_length, 16u);
  EXPECT_EQ(std::memcmp(back.signature, info.signature, 16), 0);
  EXPECT_EQ(back.age, 9u);
  EXPECT_STREQ(pdb, "a.pdb");
  // The reader allocates the name, and the caller has to free it.
  std::free(pdb);
  EXPECT_EQ(pe_read_codeview_record(r, 16, 16, &back, nullptr), nullptr);  // 16 bytes or less: none
  vek_close_without_write(r);
  std::remove(path.c_str());
}

}  // namespace

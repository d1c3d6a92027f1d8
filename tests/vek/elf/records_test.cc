// The ELF records without files: class operations, record conversion,
// hashes, special sections, and the x86 backend records and vectors.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/params.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"
#include "vek/x86/elf-x86.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/x86-relocs.h"

namespace {

// A handle that only carries a target (for the conversion functions).
struct target_handle {
  // Value-initialised, so every other field is zero or null. The functions called on it may rely
  // on the target and, in the header test, on file_flags.
  vek h{};
  explicit target_handle(const vek_format_vector *v) { h.target = v; }
};

// These are the sizes of the records as stored in a file, fixed by the ELF specification. Tables
// in a file are stepped through with them, so a wrong one would shift each record after the first.
TEST(ElfClassOps, Sizes) {
  const elf_class_ops &a = elf64_class_ops, &b = elf32_class_ops;
  EXPECT_EQ(a.ehdr_size, 64);
  EXPECT_EQ(b.ehdr_size, 52);
  EXPECT_EQ(a.phdr_size, 56);
  EXPECT_EQ(b.phdr_size, 32);
  EXPECT_EQ(a.shdr_size, 64);
  EXPECT_EQ(b.shdr_size, 40);
  EXPECT_EQ(a.rel_size, 16);
  EXPECT_EQ(b.rel_size, 8);
  EXPECT_EQ(a.rela_size, 24);
  EXPECT_EQ(b.rela_size, 12);
  EXPECT_EQ(a.sizeof_sym, 24);
  EXPECT_EQ(b.sizeof_sym, 16);
  EXPECT_EQ(a.dyn_size, 16);
  EXPECT_EQ(b.dyn_size, 8);
  EXPECT_EQ(a.address_bits, 64);
  EXPECT_EQ(b.address_bits, 32);
  // Powers of two: 2^3 = 8 bytes for ELF64 and 2^2 = 4 bytes for ELF32.
  EXPECT_EQ(a.file_align_log2, 3);
  EXPECT_EQ(b.file_align_log2, 2);
  // The value of the EI_CLASS byte in the file header: 2 is ELFCLASS64 and 1 is ELFCLASS32.
  EXPECT_EQ(a.class_byte, 2);
  EXPECT_EQ(b.class_byte, 1);
  for (const elf_class_ops *c : {&a, &b}) {
    EXPECT_EQ(c->note_header_size, 13);
    EXPECT_EQ(c->hash_entry_size, 4);
    EXPECT_EQ(c->relocs_per_external, 1);
    EXPECT_EQ(c->version_byte, 1);
    // Shared code calls these through the table, so an empty slot would show up only as a call
    // through null. The chain is a single condition and does not say which slot is empty.
    EXPECT_TRUE(c->write_program_headers && c->write_headers && c->digest_contents && c->write_section_relocs &&
                c->symbol_in && c->symbol_out && c->read_reloc_table && c->read_symbol_table && c->dyn_in &&
                c->dyn_out && c->rel_in && c->rel_out && c->rela_in && c->rela_out);
  }
}

TEST(ElfConversion, SymbolSectionIndexes) {
  target_handle t(&elf64_x86_64_vec);
  unsigned char x[24] = {};
  elf_sym_rec s{};
  // Bytes 6 and 7 of an ELF64 symbol hold st_shndx, low byte first, so this is 0xfff2. Reserved
  // indexes are widened to 0xfffffff2 and the like, which keeps them apart from real section
  // numbers above 0xff00.
  x[6] = 0xf2;
  x[7] = 0xff;
  ASSERT_TRUE(vek_elf64_symbol_to_internal(&t.h, x, nullptr, &s));
  EXPECT_EQ(s.st_shndx, 0xfffffff2u);
  unsigned char y[24] = {};
  // Writing goes the other way and keeps the low 16 bits. No extension word is needed for a
  // reserved index, so null is passed.
  vek_elf64_swap_symbol_out(&t.h, &s, y, nullptr);
  EXPECT_EQ(y[6], 0xf2);
  EXPECT_EQ(y[7], 0xff);
  // SHN_XINDEX needs the extension word.
  x[6] = x[7] = 0xff;
  // With 0xffff in the symbol and no extension word the real index cannot be known, so the
  // conversion has to report failure.
  EXPECT_FALSE(vek_elf64_symbol_to_internal(&t.h, x, nullptr, &s));
  // Little-endian 0x00011170, which is 65536 + 4352 + 112 = 70000, an index too large for the
  // 16-bit field.
  unsigned char word[4] = {0x70, 0x11, 0x01, 0x00};
  ASSERT_TRUE(vek_elf64_symbol_to_internal(&t.h, x, word, &s));
  EXPECT_EQ(s.st_shndx, 70000u);
  unsigned char out_word[4] = {};
  // Since 70000 does not fit, the symbol gets 0xffff again and the real index goes into the
  // extension word.
  vek_elf64_swap_symbol_out(&t.h, &s, y, out_word);
  EXPECT_EQ(y[6], 0xff);
  EXPECT_EQ(y[7], 0xff);
  EXPECT_EQ(std::memcmp(out_word, word, 4), 0);
}

TEST(ElfConversion, Elf32Relocations) {
  target_handle t(&elf32_i386_vec);
  // One ELF32 RELA record: offset 0x10, info 0x0a05, addend 0xfffffffc, which is -4 as a signed
  // word.
  unsigned char x[12] = {0x10, 0, 0, 0, 0x05, 0x0a, 0, 0, 0xfc, 0xff, 0xff, 0xff};
  elf_rela_rec r{};
  vek_elf32_rela_to_internal(&t.h, x, &r);
  EXPECT_EQ(r.r_offset, 0x10u);
  // ELF32 keeps the type in the low 8 bits of the info and the symbol above them: 0xa05 >> 8 = 10
  // and 0xa05 & 0xff = 5.
  EXPECT_EQ(vek_elf32_r_info_symbol(r.r_info), 10u);
  EXPECT_EQ(vek_elf32_r_info_type(r.r_info), 5u);
  EXPECT_EQ(vek_elf32_r_info(10, 5), 0xa05u);
  EXPECT_EQ(r.r_addend, -4);
  // The same bytes read as REL use the first 8 only. The record still holds -4 from the read
  // above, so a result of 0 shows that the conversion clears the addend.
  vek_elf32_rel_to_internal(&t.h, x, &r);
  EXPECT_EQ(r.r_addend, 0);
  unsigned char y[8] = {};
  vek_elf32_rel_to_external(&t.h, &r, y);
  EXPECT_EQ(std::memcmp(x, y, 8), 0);
  // ELF64 gives the type the low 32 bits and the symbol the high 32: 3 << 32 | 0x2a = 0x30000002a.
  EXPECT_EQ(vek_elf64_r_info(3, 0x2a), 0x30000002aull);
  EXPECT_EQ(vek_elf64_r_info_symbol(0x30000002aull), 3u);
}

TEST(ElfConversion, SignExtendedAddresses) {
  // An ELF32 backend that asks for sign extension.
  elf_backend_record b = elf32_i386_backend;
  // The flag is set on a local copy, so the shared i386 record stays as it is for other tests. The
  // vector copy points to it, so both must live as long as the handle is used.
  b.backend_flag_word |= ELF_BF_ADDRESSES_SIGN_EXTEND;
  vek_format_vector v = elf32_i386_vec;
  v.format_private = &b;
  target_handle t(&v);
  unsigned char x[40] = {};
  x[15] = 0x80;  // sh_addr 0x80000000
  elf_shdr_rec sh{};
  vek_elf32_shdr_to_internal(&t.h, x, &sh);
  // Bit 31 of the 32-bit address is set, so sign extension fills the upper half with ones.
  EXPECT_EQ(sh.sh_addr, 0xffffffff80000000ull);
  unsigned char s16[16] = {};
  s16[7] = 0x80;  // st_value 0x80000000
  elf_sym_rec sym{};
  ASSERT_TRUE(vek_elf32_symbol_to_internal(&t.h, s16, nullptr, &sym));
  EXPECT_EQ(sym.st_value, 0xffffffff80000000ull);
  // The unchanged i386 target reads the same bytes with zeros in the upper half, so the flag alone
  // makes the difference.
  target_handle plain(&elf32_i386_vec);
  vek_elf32_shdr_to_internal(&plain.h, x, &sh);
  EXPECT_EQ(sh.sh_addr, 0x80000000ull);
}

TEST(ElfConversion, HeaderExtendedNumbering) {
  target_handle t(&elf64_x86_64_vec);
  elf_ehdr_rec e{};
  // Each of the three counts is too large for its 16-bit field or falls into the reserved range.
  // 65280 is 0xff00, the first section count that can no longer be stored directly.
  e.e_shnum = 65280;
  e.e_shstrndx = 0xff10;
  e.e_phnum = 70000;
  unsigned char x[64] = {};
  vek_elf64_ehdr_to_external(&t.h, &e, x);
  // Bytes 60, 62 and 56 are where e_shnum, e_shstrndx and e_phnum start. An oversized section
  // count is stored as 0, while the other two get 0xffff as the sign that the real value is kept
  // elsewhere.
  EXPECT_EQ(x[60] | x[61] << 8, 0);
  EXPECT_EQ(x[62] | x[63] << 8, 0xffff);
  EXPECT_EQ(x[56] | x[57] << 8, 0xffff);
  t.h.file_flags = VEK_FILE_NO_SECTION_HEADER;
  // The low byte of this offset is 0x34, so the check of byte 40, where e_shoff starts, would
  // notice if the offset were still written for a file without section headers.
  e.e_shoff = 0x1234;
  vek_elf64_ehdr_to_external(&t.h, &e, x);
  EXPECT_EQ(x[40], 0);
  EXPECT_EQ(x[62] | x[63] << 8, 0);
}

TEST(ElfConversion, VersionRecordsRoundTrip) {
  target_handle t(&elf64_x86_64_vec);
  unsigned char x[20];
  // The bytes run 1, 8, 15 up to 134, each one different, so a field that is swapped or misplaced
  // on the way in or out changes the result.
  for (int i = 0; i < 20; ++i) x[i] = (unsigned char)(i * 7 + 1);
  elf_verdef_ext_rec vd;
  _vek_elf_verdef_to_internal(&t.h, x, &vd);
  // The version is the first two bytes, 0x01 and 0x08, read low byte first.
  EXPECT_EQ(vd.vd_version, 0x0801);
  unsigned char y[20] = {};
  _vek_elf_verdef_to_external(&t.h, &vd, y);
  EXPECT_EQ(std::memcmp(x, y, 20), 0);
  elf_vernaux_ext_rec va;
  // A vernaux record is 16 bytes long, so it uses the start of the same 20-byte pattern.
  _vek_elf_vernaux_to_internal(&t.h, x, &va);
  unsigned char z[16] = {};
  _vek_elf_vernaux_to_external(&t.h, &va, z);
  EXPECT_EQ(std::memcmp(x, z, 16), 0);
}

TEST(ElfHashes, KnownValues) {
  EXPECT_EQ(vek_elf_sysv_hash_value(""), 0u);
  // The System V hash starts at 0 and adds each character after shifting by 4, so one letter
  // hashes to its own code, 0x61.
  EXPECT_EQ(vek_elf_sysv_hash_value("a"), 0x61u);
  EXPECT_EQ(vek_elf_sysv_hash_value("printf"), 0x077905a6u);
  // The GNU hash starts at 5381 and multiplies by 33 before adding a character: 5381 * 33 + 97 =
  // 177670, which is 0x2b606.
  EXPECT_EQ(vek_elf_gnu_hash_value(""), 5381u);
  EXPECT_EQ(vek_elf_gnu_hash_value("a"), 0x2b606u);
}

// A section name with the row it should find. The rela field is passed to the matcher as it is.
// Type 0 can mark "no row" because no row in the expected tables has that type.
struct special_case {
  const char *name;
  bool rela;
  uint32_t type;  // 0: no row
  uint64_t flags;
};

// The suffix tells apart the two cases named .relx, which differ in the rela field.
void PrintTo(const special_case &c, std::ostream *os) { *os << c.name << (c.rela ? " (rela)" : ""); }

class SpecialSections : public ::testing::TestWithParam<special_case> {};

TEST_P(SpecialSections, GenericTable) {
  const special_case &c = GetParam();
  // The generic rows are split into tables by the character after the dot, so .bss is looked up
  // under 'b'. A name must have at least two characters here, and a letter without rows gives
  // null.
  const vek_elf_special_section *t = _vek_elf_generic_special_table(c.name[1]);
  const vek_elf_special_section *r = t ? _vek_elf_match_special_section(c.name, t, c.rela) : nullptr;
  if (c.type == 0) {
    EXPECT_EQ(r, nullptr) << (r ? r->prefix : "");
    return;
  }
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, c.type);
  EXPECT_EQ(r->flags, c.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SpecialSections,
    ::testing::Values(special_case{".data.rel.ro", false, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE},
                      special_case{".database", false, 0, 0}, special_case{".rel.text", true, SHT_REL, 0},
                      special_case{".relx", false, SHT_REL, 0}, special_case{".relx", true, 0, 0},
                      special_case{".rela.text", false, SHT_RELA, 0},
                      special_case{".stab.indexstr", false, SHT_STRTAB, 0}, special_case{".stab", false, 0, 0},
                      special_case{".bss", false, SHT_NOBITS, SHF_ALLOC | SHF_WRITE},
                      special_case{".tbss.x", false, SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS},
                      special_case{".note.foo", false, SHT_NOTE, 0},
                      special_case{".note.GNU-stack", false, SHT_PROGBITS, 0},
                      special_case{".gnu.lto_x", false, SHT_PROGBITS, SHF_EXCLUDE},
                      special_case{".init_array.5", false, SHT_INIT_ARRAY, SHF_ALLOC | SHF_WRITE},
                      special_case{".relr.dyn", false, SHT_RELR, SHF_ALLOC},
                      special_case{".zdebug_info", false, SHT_PROGBITS, 0},
                      special_case{".text.hot", false, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
                      special_case{".textual", false, 0, 0}, special_case{".gnu.hash", false, SHT_GNU_HASH, SHF_ALLOC}),
    vek_test::printed_name());

TEST(SpecialSections, X86LargeRows) {
  struct row {
    const char *name;
    uint32_t type;
    // The flags are the x86-64 large-section bit 0x10000000 plus the usual ones: 1 for write, 2
    // for alloc, 4 for code. So 0x10000003 is large, writable and allocated, and 0x10000006 is
    // large, allocated code.
    uint64_t flags;
  } rows[] = {{".lbss", SHT_NOBITS, 0x10000003}, {".ldata.x", SHT_PROGBITS, 0x10000003},
              {".lrodata", SHT_PROGBITS, 0x10000002}, {".gnu.linkonce.lt.f", SHT_PROGBITS, 0x10000006},
              {".gnu.linkonce.lb", SHT_NOBITS, 0x10000003}, {".gnu.linkonce.lr", SHT_PROGBITS, 0x10000002}};
  for (const row &r : rows) {
    // The x86-64 table is passed directly, without choosing by letter, so the prefixes in it have
    // to be distinct enough for the search to stop at the right row.
    const vek_elf_special_section *m = _vek_elf_match_special_section(r.name, elf_x86_64_special_sections, true);
    ASSERT_NE(m, nullptr) << r.name;
    EXPECT_EQ(m->type, r.type);
    EXPECT_EQ(m->flags, r.flags);
  }
  // The tail x has no dot before it, so the .ldata row must not take this name, although .ldata.x
  // above is accepted.
  EXPECT_EQ(_vek_elf_match_special_section(".ldatax", elf_x86_64_special_sections, true), nullptr);
}

// ---------------------------------------------------------------------------
// The x86 records

struct backend_case {
  // The vector and the backend must belong together: the test checks that the vector's private
  // pointer is this very record.
  const vek_format_vector *vector;
  const elf_backend_record *backend;
  const char *name;
  uint8_t rank;
  // The ELF class, not the processor: elf32-x86-64 has 32 here together with machine 62.
  int bits;
  // Five fields of one type, filled by position in k_backends. Two swapped values would still
  // compile, so keep this order when adding a row.
  uint32_t arch, extension, os_kind, machine, osabi;
  uint64_t got_reserved;
  uint32_t tls_align;
  uint64_t strtab_flags;
  // The whole flag word is compared as one number, so a change to a single backend flag has to be
  // made in the table too.
  uint32_t flag_word;
};

void PrintTo(const backend_case &c, std::ostream *os) { *os << c.name; }

class X86Records : public ::testing::TestWithParam<backend_case> {};

TEST_P(X86Records, Constants) {
  const backend_case &c = GetParam();
  const elf_backend_record *b = c.backend;
  const vek_format_vector *v = c.vector;
  EXPECT_STREQ(v->target_name, c.name);
  EXPECT_EQ(v->format_private, b);
  // In the table the targets with an OS/ABI value of their own, 9 or 17, have rank 0 and the
  // others rank 1.
  EXPECT_EQ(v->probe_rank, c.rank);
  EXPECT_EQ(v->format_family, VEK_FLAVOUR_ELF);
  EXPECT_EQ(v->data_order, VEK_ENDIAN_LITTLE);
  EXPECT_EQ(v->header_order, VEK_ENDIAN_LITTLE);
  EXPECT_EQ(v->allowed_file_flags, 0xcec1ffu);
  EXPECT_EQ(v->allowed_section_flags, 0x3c1a13fu);
  EXPECT_EQ(v->leading_char, 0);
  EXPECT_EQ(v->member_pad_char, '/');
  EXPECT_EQ(v->member_name_max, 15);
  EXPECT_FALSE(v->keeps_section_symbols);
  EXPECT_EQ(v->opposite_endian_target, nullptr);
  // The function returns the index of an empty slot, and -1, which is no index, when there is
  // none.
  EXPECT_EQ(vek_vector_missing_slot(v), -1);
  EXPECT_EQ(v->init_format[VEK_FORMAT_OBJECT], _vek_x86_elf_alloc_object_data);
  // The file reader follows the class, so elf32-x86-64 uses the ELF32 functions here while its
  // relocation functions below are the x86-64 ones.
  EXPECT_EQ(v->probe[VEK_FORMAT_OBJECT], c.bits == 64 ? vek_elf64_match_object : vek_elf32_match_object);
  EXPECT_EQ(b->s, c.bits == 64 ? &elf64_class_ops : &elf32_class_ops);
  EXPECT_EQ(b->cpu_arch, c.arch);
  EXPECT_EQ(b->extension_id, c.extension);
  EXPECT_EQ(b->os_kind, c.os_kind);
  EXPECT_EQ(b->machine_number, c.machine);
  EXPECT_EQ(b->osabi_value, c.osabi);
  EXPECT_EQ(b->page_size_max, 0x1000u);
  EXPECT_EQ(b->page_size_min, 0x1000u);
  EXPECT_EQ(b->page_size_common, 0x1000u);
  EXPECT_EQ(b->load_segment_align, 0x1000u);
  EXPECT_EQ(b->linker_section_flags, 0x104103u);
  EXPECT_EQ(b->machine_data, nullptr);
  EXPECT_EQ(b->alt_machine_1, 0u);
  EXPECT_EQ(b->alt_machine_2, 0u);
  EXPECT_EQ(b->got_reserved_size, c.got_reserved);
  EXPECT_EQ(b->attr_section_type, 0x6ffffff5u);
  EXPECT_EQ(b->tls_segment_align, c.tls_align);
  EXPECT_EQ(b->stack_segment_align, 16u);
  EXPECT_EQ(b->strtab_section_flags, c.strtab_flags);
  EXPECT_EQ(b->backend_flag_word, c.flag_word);
  EXPECT_EQ(b->extra_special_sections, c.machine == EM_X86_64 ? elf_x86_64_special_sections : nullptr);
  EXPECT_EQ(b->special_section_hook, _vek_elf_special_section_attributes);
  EXPECT_EQ(b->section_from_segment_hook, _vek_elf_section_from_segment);
  // Chosen by machine and not by bits, so that elf32-x86-64 counts as x86-64. The iamcu row,
  // machine 6, falls on the i386 side.
  bool x64 = c.machine == EM_X86_64;
  EXPECT_EQ(b->rela_to_howto, x64 ? elf_x86_64_set_reloc_howto : elf_i386_set_reloc_howto);
  // The x86-64 records take no REL relocations and leave this hook null. The i386 records use one
  // function for both kinds.
  EXPECT_EQ(b->rel_to_howto, x64 ? nullptr : elf_i386_set_reloc_howto);
  EXPECT_EQ(v->howto_by_code, x64 ? elf_x86_64_howto_for_code : elf_i386_howto_for_code);
  EXPECT_EQ(v->howto_by_name, x64 ? elf_x86_64_howto_for_name : elf_i386_howto_for_name);
  EXPECT_NE(b->section_from_header_hook, nullptr);
  // Hooks the x86 records fill (the generic defaults and the x86 ones).
  EXPECT_EQ(b->secondary_reloc_init_hook, _vek_elf_take_secondary_reloc_section);
  EXPECT_EQ(b->fde_address_size_hook, _vek_elf_fde_address_bytes);
  EXPECT_EQ(b->omit_section_dynsym_hook, _vek_elf_skip_section_dynsym_always);
  EXPECT_EQ(b->relocate_section_hook, x64 ? elf_x86_64_relocate_section : elf_i386_relocate_section);
  // The images inside a core are of the core's class (x32 ones too).
  EXPECT_EQ(b->core_build_id_hook, c.bits == 64 ? vek_elf64_scan_image_build_id : vek_elf32_scan_image_build_id);
  EXPECT_EQ(b->image_from_memory_hook, c.bits == 64 ? vek_elf64_image_from_memory : vek_elf32_image_from_memory);
  EXPECT_EQ(b->libc_version_need_hook,
            x64 ? elf_x86_64_add_libc_version_needs : _vek_elf_link_add_relr_version_need);
  EXPECT_EQ(b->merge_symbol_hook, x64 ? elf_x86_64_reconcile_common_kinds : nullptr);
  // The numbers of os_kind in the table: 1 for the two sol2 rows, 2 for the vxworks row, 0 for the
  // rest.
  bool vxworks = c.os_kind == 2, solaris = c.os_kind == 1;
  EXPECT_EQ(b->final_write_hook, vxworks ? elf_vxworks_link_unloaded_plt_relocs : _vek_elf_check_gnu_osabi_features);
  EXPECT_EQ(b->emit_relocs_hook, vxworks ? elf_vxworks_relocs_to_section_relative : _vek_elf_link_write_out_relocs);
  // Both halves of the condition matter: the x86-64 FreeBSD row also has OS/ABI 9 but keeps the
  // generic hook.
  EXPECT_EQ(b->file_header_hook, !x64 && c.osabi == 9 ? elf_i386_freebsd_prepare_file_header
                                                      : _vek_elf_prepare_file_header);
  // Solaris has one function per machine here, so the choice is nested. Outside Solaris the
  // generic hook serves both machines.
  EXPECT_EQ(b->special_section_fields_hook,
            solaris ? (x64 ? elf_x86_64_sol2_no_special_section_links : elf_i386_sol2_no_special_section_links)
                    : _vek_elf_copy_secondary_reloc_links);
  EXPECT_EQ(v->link_scan_relocs, _vek_x86_elf_prepare_and_check_relocs);
  EXPECT_EQ(v->fill_synthetic_symbols, x64 ? elf_x86_64_synthesize_plt_symbols : elf_i386_get_synthetic_symtab);
}

// Read the first row as rank 1, 64 bits, architecture 8, extension 41, OS kind 0, machine 62,
// OS/ABI 0, 24 reserved GOT bytes, TLS alignment 1, string table flags 0, and the flag word. The
// reserved GOT bytes are three entries: 3 * 8 = 24 on x86-64, also with 32-bit class, and 3 * 4 =
// 12 on i386.
const backend_case k_backends[] = {
    {&elf64_x86_64_vec, &elf64_x86_64_backend, "elf64-x86-64", 1, 64, 8, 41, 0, 62, 0, 24, 1, 0, 0x433e86f8},
    {&elf32_x86_64_vec, &elf32_x86_64_backend, "elf32-x86-64", 1, 32, 8, 41, 0, 62, 0, 24, 1, 0, 0x433e86f8},
    {&elf64_x86_64_sol2_vec, &elf64_x86_64_sol2_backend, "elf64-x86-64-sol2", 1, 64, 8, 41, 1, 62, 0, 24, 16, 0x20,
     0x433e8ef8},
    {&elf64_x86_64_freebsd_vec, &elf64_x86_64_freebsd_backend, "elf64-x86-64-freebsd", 0, 64, 8, 41, 0, 62, 9, 24, 1,
     0, 0x433e86f8},
    {&elf64_x86_64_cloudabi_vec, &elf64_x86_64_cloudabi_backend, "elf64-x86-64-cloudabi", 0, 64, 8, 41, 0, 62, 17,
     24, 1, 0, 0x433e86f8},
    {&elf32_i386_vec, &elf32_i386_backend, "elf32-i386", 1, 32, 8, 14, 0, 3, 0, 12, 1, 0, 0x533e8684},
    {&elf32_i386_vxworks_vec, &elf32_i386_vxworks_backend, "elf32-i386-vxworks", 1, 32, 8, 14, 2, 3, 0, 12, 1, 0,
     0x533e8e84},
    {&elf32_iamcu_vec, &elf32_iamcu_backend, "elf32-iamcu", 1, 32, 9, 14, 0, 6, 0, 12, 1, 0, 0x533e8684},
    {&elf32_i386_sol2_vec, &elf32_i386_sol2_backend, "elf32-i386-sol2", 1, 32, 8, 14, 1, 3, 0, 12, 8, 0x20,
     0x533e8e84},
    {&elf32_i386_freebsd_vec, &elf32_i386_freebsd_backend, "elf32-i386-freebsd", 0, 32, 8, 14, 0, 3, 9, 12, 1, 0,
     0x533e8684},
};

// The cases are copied from the array when the suite is registered, so a new target needs just one
// more row there.
INSTANTIATE_TEST_SUITE_P(Ten, X86Records, ::testing::ValuesIn(k_backends), vek_test::name_column());

TEST(X86Hooks, FlagBitsAndSmallHooks) {
  // A power of two: 2^4 gives PLT code aligned to 16 bytes.
  EXPECT_EQ(elf_backend_plt_align_power(&elf64_x86_64_backend), 4u);
  EXPECT_TRUE(elf_backend_flag(&elf64_x86_64_backend, ELF_BF_CONTENTS_MMAP_OK));
  // This agrees with the null rel_to_howto of the x86-64 records, and the i386 check below with
  // its filled one.
  EXPECT_FALSE(elf_backend_flag(&elf64_x86_64_backend, ELF_BF_REL_ALLOWED));
  EXPECT_TRUE(elf_backend_flag(&elf32_i386_backend, ELF_BF_REL_ALLOWED));
  EXPECT_TRUE(elf_backend_flag(&elf32_i386_backend, ELF_BF_PSINFO32_SHORT_IDS));
  EXPECT_TRUE(elf_backend_flag(&elf32_i386_sol2_backend, ELF_BF_DEFINE_PLT_SYMBOL));
  elf_sym_rec s{};
  s.st_shndx = SHN_INTERNAL_X86_64_LCOMMON;
  // The large common index is known to the x86-64 hook only. The generic hook must refuse it, or
  // the two would not need to differ.
  EXPECT_TRUE(elf_x86_64_is_common_shndx(&s));
  EXPECT_FALSE(_vek_elf_is_common_shndx(&s));
  // On i386 the prefix .X marks a local label as well as the usual .L.
  EXPECT_TRUE(elf_i386_local_label_test(nullptr, ".X12"));
  EXPECT_TRUE(elf_i386_local_label_test(nullptr, ".L1"));
  EXPECT_FALSE(elf_i386_local_label_test(nullptr, "main"));
  // The octal escape puts a control character after the digits, and that character is what makes
  // the name a compiler label. Plain L12 could be a name the user chose, so it must not be dropped
  // as local.
  EXPECT_TRUE(_vek_elf_is_compiler_local_label(nullptr, "L1\001"));
  EXPECT_FALSE(_vek_elf_is_compiler_local_label(nullptr, "L12"));
  EXPECT_TRUE(_vek_elf_is_compiler_local_label(nullptr, "_.L_x"));
  // Two different targets of one ELF class may share relocations. The next check has the same
  // machine but mixes 32-bit and 64-bit class, which is refused.
  EXPECT_TRUE(elf_x86_64_relocs_match_same_class(&elf64_x86_64_vec, &elf64_x86_64_freebsd_vec));
  EXPECT_FALSE(elf_x86_64_relocs_match_same_class(&elf32_x86_64_vec, &elf64_x86_64_vec));
  EXPECT_TRUE(_vek_elf_relocs_match_same_arch(&elf32_i386_vec, &elf32_i386_freebsd_vec));
  // The stricter test wants the very same target, so the pair that passed by architecture just
  // above fails here.
  EXPECT_FALSE(_vek_elf_relocs_match_same_target(&elf32_i386_vec, &elf32_i386_freebsd_vec));
  // The large common section maps to itself, not to the ordinary common section, so large commons
  // stay apart from small ones.
  EXPECT_EQ(elf_x86_64_common_section_for(&vek_elf_large_common_section), &vek_elf_large_common_section);
  EXPECT_EQ(elf_x86_64_common_shndx_for_section(&vek_elf_large_common_section), (uint32_t)SHN_X86_64_LCOMMON);
  EXPECT_STREQ(vek_elf_large_common_section.name, "LARGE_COMMON");
  EXPECT_TRUE(vek_elf_large_common_section.flags & VEK_SECF_COMMON);
  int index = 0;
  EXPECT_TRUE(elf_x86_64_large_common_shndx(nullptr, &vek_elf_large_common_section, &index));
  EXPECT_EQ((uint32_t)index, (uint32_t)SHN_INTERNAL_X86_64_LCOMMON);  // the 32-bit internal form
  // The ordinary common section is not handled by this hook, and false leaves its index to the
  // caller.
  EXPECT_FALSE(elf_x86_64_large_common_shndx(nullptr, &vek_common_section, &index));
}

}  // namespace

namespace {

// Every row of the generic special-section tables, in search order.
struct expected_row {
  // Compared over the table row's own prefix length, so the table's string may go on after the
  // prefix.
  const char *prefix;
  // How the rest of a name may look: 0 wants the exact prefix, -2 also allows a dot and more, -1
  // allows a longer tail, and a positive number is the length of a fixed ending, as the 3 for
  // names such as .stab.indexstr.
  int32_t suffix;
  uint32_t type;
  uint64_t flags;
};

// The rows are listed in search order, letter by letter, because the first match wins:
// .note.GNU-stack has to come before .note, and .rela before .rel. Moving a row can change which
// type a section gets.
TEST(SpecialSections, EveryGenericRow) {
  constexpr uint64_t W = SHF_WRITE, A = SHF_ALLOC, X = SHF_EXECINSTR;
  const expected_row rows[] = {
      {".bss", -2, SHT_NOBITS, A | W},
      {".comment", 0, SHT_PROGBITS, 0}, {".ctf", 0, SHT_PROGBITS, 0},
      {".data", -2, SHT_PROGBITS, A | W}, {".data1", 0, SHT_PROGBITS, A | W}, {".debug", 0, SHT_PROGBITS, 0},
      {".debug_line", 0, SHT_PROGBITS, 0}, {".debug_info", 0, SHT_PROGBITS, 0},
      {".debug_abbrev", 0, SHT_PROGBITS, 0}, {".debug_aranges", 0, SHT_PROGBITS, 0},
      {".dynamic", 0, SHT_DYNAMIC, A}, {".dynstr", 0, SHT_STRTAB, A}, {".dynsym", 0, SHT_DYNSYM, A},
      {".fini", 0, SHT_PROGBITS, A | X}, {".fini_array", -2, SHT_FINI_ARRAY, A | W},
      {".gnu.linkonce.b", -2, SHT_NOBITS, A | W}, {".gnu.linkonce.n", -2, SHT_NOBITS, A | W},
      {".gnu.linkonce.p", -2, SHT_PROGBITS, A | W}, {".gnu.lto_", -1, SHT_PROGBITS, SHF_EXCLUDE},
      {".got", 0, SHT_PROGBITS, A | W}, {".gnu_object_only", 0, 0x6ffffff9, SHF_EXCLUDE},
      {".gnu.version", 0, SHT_GNU_versym, 0}, {".gnu.version_d", 0, SHT_GNU_verdef, 0},
      {".gnu.version_r", 0, SHT_GNU_verneed, 0}, {".gnu.liblist", 0, SHT_GNU_LIBLIST, A},
      {".gnu.conflict", 0, SHT_RELA, A}, {".gnu.hash", 0, SHT_GNU_HASH, A},
      {".hash", 0, SHT_HASH, A},
      {".init", 0, SHT_PROGBITS, A | X}, {".init_array", -2, SHT_INIT_ARRAY, A | W}, {".interp", 0, SHT_PROGBITS, 0},
      {".line", 0, SHT_PROGBITS, 0},
      {".noinit", -2, SHT_NOBITS, A | W}, {".note.GNU-stack", 0, SHT_PROGBITS, 0}, {".note", -1, SHT_NOTE, 0},
      {".persistent.bss", 0, SHT_NOBITS, A | W}, {".persistent", -2, SHT_PROGBITS, A | W},
      {".preinit_array", -2, SHT_PREINIT_ARRAY, A | W}, {".plt", 0, SHT_PROGBITS, A | X},
      {".rodata", -2, SHT_PROGBITS, A}, {".rodata1", 0, SHT_PROGBITS, A}, {".relr.dyn", 0, 19, A},
      {".rela", -1, SHT_RELA, 0}, {".relro_padding", 0, SHT_NOBITS, A | W}, {".rel", -1, SHT_REL, 0},
      {".shstrtab", 0, SHT_STRTAB, 0}, {".strtab", 0, SHT_STRTAB, 0}, {".symtab", 0, SHT_SYMTAB, 0},
      {".stab", 3, SHT_STRTAB, 0},
      {".text", -2, SHT_PROGBITS, A | X}, {".tbss", -2, SHT_NOBITS, A | W | SHF_TLS},
      {".tdata", -2, SHT_PROGBITS, A | W | SHF_TLS},
      {".zdebug_line", 0, SHT_PROGBITS, 0}, {".zdebug_info", 0, SHT_PROGBITS, 0},
      {".zdebug_abbrev", 0, SHT_PROGBITS, 0}, {".zdebug_aranges", 0, SHT_PROGBITS, 0},
  };
  size_t next = 0, total = 0;
  for (char letter = 'b'; letter <= 'z'; ++letter) {
    const vek_elf_special_section *t = _vek_elf_generic_special_table(letter);
    // A letter without rows has no table, and the walk goes on with the next letter.
    if (!t) continue;
    // A row with a null prefix ends each table. The index into rows is not reset between letters,
    // so it runs on through the single list above.
    for (; t->prefix; ++t, ++next, ++total) {
      // Stops the test before rows is read past its end when the tables hold more rows than are
      // listed.
      ASSERT_LT(next, sizeof rows / sizeof rows[0]);
      const expected_row &r = rows[next];
      EXPECT_EQ(std::strncmp(t->prefix, r.prefix, (size_t)t->prefix_length), 0) << r.prefix;
      // Needed beside the comparison above, which covers just the table's prefix length: a table
      // prefix .dat would pass against .data there and fails here.
      EXPECT_EQ((size_t)t->prefix_length, std::strlen(r.prefix)) << r.prefix;
      EXPECT_EQ(t->suffix_length, r.suffix) << r.prefix;
      EXPECT_EQ(t->type, r.type) << r.prefix;
      EXPECT_EQ(t->flags, r.flags) << r.prefix;
    }
  }
  // Catches tables that are too short. The loop alone would pass if the last rows were gone, since
  // it checks just the rows it meets.
  EXPECT_EQ(total, sizeof rows / sizeof rows[0]);
}

}  // namespace

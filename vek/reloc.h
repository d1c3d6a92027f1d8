// Relocation descriptions and the format-independent relocation engine:
// reading, checking and writing one relocated field from its description,
// the generic relocation codes, and the relocation slots of formats that
// have no relocations.
//
// Every format describes its relocation types by static vek_reloc_howto rows
// (vek/vek.h); a relocation read from a file points at one. Formats with
// special types supply a handler per row; everything else is the generic
// arithmetic here, driven only by the row's fields.
#ifndef VEK_RELOC_H
#define VEK_RELOC_H

#include "vek/vek.h"

// ---------------------------------------------------------------------------
// Generic relocation codes
//
// The code space has 2533 values (0 "uninitialized" to 2532, the end
// marker). Only the codes that formats of this library map are named; the
// numbers of the absolute and pc-relative sizes, the section-relative and
// image-relative codes and VEK_RELOC_CTOR are fixed by the public code
// table. The x86 families follow the order of the psABI type names, with the
// x86-64 family placed so that VEK_RELOC_X86_64_32S keeps its public number.

enum : vek_reloc_code {
  VEK_RELOC_UNINITIALIZED = 0,
  VEK_RELOC_64 = 1,
  VEK_RELOC_32 = 2,
  VEK_RELOC_26 = 3,
  VEK_RELOC_16 = 5,
  VEK_RELOC_14 = 6,
  VEK_RELOC_8 = 7,
  VEK_RELOC_64_PCREL = 8,
  VEK_RELOC_32_PCREL = 9,
  VEK_RELOC_24_PCREL = 10,
  VEK_RELOC_16_PCREL = 11,
  VEK_RELOC_12_PCREL = 12,
  VEK_RELOC_8_PCREL = 13,
  VEK_RELOC_32_SECREL = 14,
  VEK_RELOC_16_SECIDX = 15,
  VEK_RELOC_RVA = 63,

  // i386 ELF types (R_386_<suffix>).
  VEK_RELOC_386_GOT32 = 357,
  VEK_RELOC_386_PLT32,
  VEK_RELOC_386_COPY,
  VEK_RELOC_386_GLOB_DAT,
  VEK_RELOC_386_JUMP_SLOT,
  VEK_RELOC_386_RELATIVE,
  VEK_RELOC_386_GOTOFF,
  VEK_RELOC_386_GOTPC,
  VEK_RELOC_386_TLS_TPOFF,
  VEK_RELOC_386_TLS_IE,
  VEK_RELOC_386_TLS_GOTIE,
  VEK_RELOC_386_TLS_LE,
  VEK_RELOC_386_TLS_GD,
  VEK_RELOC_386_TLS_LDM,
  VEK_RELOC_386_TLS_LDO_32,
  VEK_RELOC_386_TLS_IE_32,
  VEK_RELOC_386_TLS_LE_32,
  VEK_RELOC_386_TLS_DTPMOD32,
  VEK_RELOC_386_TLS_DTPOFF32,
  VEK_RELOC_386_TLS_TPOFF32,
  VEK_RELOC_386_TLS_GOTDESC,
  VEK_RELOC_386_TLS_DESC_CALL,
  VEK_RELOC_386_TLS_DESC,
  VEK_RELOC_386_IRELATIVE,
  VEK_RELOC_386_GOT32X,

  // x86-64 ELF types (R_X86_64_<suffix>).
  VEK_RELOC_X86_64_GOT32 = 382,
  VEK_RELOC_X86_64_PLT32,
  VEK_RELOC_X86_64_COPY,
  VEK_RELOC_X86_64_GLOB_DAT,
  VEK_RELOC_X86_64_JUMP_SLOT,
  VEK_RELOC_X86_64_RELATIVE,
  VEK_RELOC_X86_64_GOTPCREL,
  VEK_RELOC_X86_64_32S,
  VEK_RELOC_X86_64_DTPMOD64,
  VEK_RELOC_X86_64_DTPOFF64,
  VEK_RELOC_X86_64_TPOFF64,
  VEK_RELOC_X86_64_TLSGD,
  VEK_RELOC_X86_64_TLSLD,
  VEK_RELOC_X86_64_DTPOFF32,
  VEK_RELOC_X86_64_GOTTPOFF,
  VEK_RELOC_X86_64_TPOFF32,
  VEK_RELOC_X86_64_GOTOFF64,
  VEK_RELOC_X86_64_GOTPC32,
  VEK_RELOC_X86_64_GOT64,
  VEK_RELOC_X86_64_GOTPCREL64,
  VEK_RELOC_X86_64_GOTPC64,
  VEK_RELOC_X86_64_GOTPLT64,
  VEK_RELOC_X86_64_PLTOFF64,
  VEK_RELOC_X86_64_GOTPC32_TLSDESC,
  VEK_RELOC_X86_64_TLSDESC_CALL,
  VEK_RELOC_X86_64_TLSDESC,
  VEK_RELOC_X86_64_IRELATIVE,
  VEK_RELOC_X86_64_PC32_BND,
  VEK_RELOC_X86_64_PLT32_BND,
  VEK_RELOC_X86_64_GOTPCRELX,
  VEK_RELOC_X86_64_REX_GOTPCRELX,
  VEK_RELOC_X86_64_CODE_4_GOTPCRELX,
  VEK_RELOC_X86_64_CODE_4_GOTTPOFF,
  VEK_RELOC_X86_64_CODE_4_GOTPC32_TLSDESC,
  VEK_RELOC_X86_64_CODE_5_GOTPCRELX,
  VEK_RELOC_X86_64_CODE_5_GOTTPOFF,
  VEK_RELOC_X86_64_CODE_5_GOTPC32_TLSDESC,
  VEK_RELOC_X86_64_CODE_6_GOTPCRELX,
  VEK_RELOC_X86_64_CODE_6_GOTTPOFF,
  VEK_RELOC_X86_64_CODE_6_GOTPC32_TLSDESC,

  VEK_RELOC_CTOR = 610,
  VEK_RELOC_VTABLE_INHERIT = 611,
  VEK_RELOC_VTABLE_ENTRY = 612,

  VEK_RELOC_SIZE32 = 2529,
  VEK_RELOC_SIZE64 = 2530,
  VEK_RELOC_NONE = 2531,
  VEK_RELOC_UNUSED = 2532,
};

constexpr vek_reloc_code VEK_RELOC_CODE_COUNT = 2533;

// Name of a generic code ("VEK_RELOC_64", ...); null for codes this library
// does not name and for codes above VEK_RELOC_UNUSED.
const char *vek_reloc_code_name(vek_reloc_code code);

// ---------------------------------------------------------------------------
// Descriptions

// The packed flag word of a row, as written in format tables.
constexpr uint32_t vek_howto_flag_word(uint32_t size_bytes, uint32_t bit_size, uint32_t right_shift,
                                       uint32_t bit_pos, uint32_t overflow_check, bool negate, bool pc_rel,
                                       bool addend_in_place, bool pc_offset_adjusted, bool store_addend) {
  return (size_bytes & 0xf) | (bit_size & 0x7f) << 4 | (right_shift & 0x3f) << 11 | (bit_pos & 0x3f) << 17 |
         (overflow_check & 3) << 23 | uint32_t(negate) << 25 | uint32_t(pc_rel) << 26 |
         uint32_t(addend_in_place) << 27 | uint32_t(pc_offset_adjusted) << 28 | uint32_t(store_addend) << 29;
}

// "VRT32": the 32-bit constructor row of the generic ELF vectors.
extern const vek_reloc_howto vek_howto_vrt32;
// "unused": every field zero; given to relocations whose symbol was
// discarded.
extern const vek_reloc_howto vek_howto_unused;

const vek_reloc_howto *vek_howto_for_code(vek *file, vek_reloc_code code);
const vek_reloc_howto *vek_howto_for_name(vek *file, const char *name);
// howto_by_code slot of the generic ELF vectors: "VRT32" for VEK_RELOC_CTOR
// on 32-bit architectures, null otherwise.
const vek_reloc_howto *vek_default_howto_lookup(vek *file, vek_reloc_code code);

// ---------------------------------------------------------------------------
// The engine

uint64_t read_reloc(vek *file, const unsigned char *location, const vek_reloc_howto *howto);
void write_reloc(vek *file, uint64_t value, unsigned char *location, const vek_reloc_howto *howto);
void reloc_field_add(vek *file, unsigned char *location, const vek_reloc_howto *howto, uint64_t value);

vek_reloc_result vek_check_overflow(vek_overflow_mode rule, uint32_t bit_size, uint32_t right_shift,
                                    uint32_t address_bits, uint64_t value);
bool vek_reloc_within_section(const vek_reloc_howto *howto, const vek *file, const vek_section_record *section,
                              uint64_t octets);

vek_reloc_result vek_reloc_apply(vek *file, vek_reloc *reloc, void *data, vek_section_record *input_section,
                                 vek *output, const char **error_message);
vek_reloc_result vek_reloc_apply_for_output(vek *file, vek_reloc *reloc, void *data_start,
                                            uint64_t data_start_offset, vek_section_record *input_section,
                                            const char **error_message);
vek_reloc_result _vek_relocate_contents(const vek_reloc_howto *howto, vek *file, uint64_t value,
                                        unsigned char *location);
vek_reloc_result _vek_link_reloc_apply(const vek_reloc_howto *howto, vek *input_file,
                                       vek_section_record *input_section, unsigned char *contents,
                                       uint64_t address, uint64_t value, uint64_t addend);
vek_reloc_result _vek_reloc_field_clear(const vek_reloc_howto *howto, vek *file, vek_section_record *section,
                                        unsigned char *contents, uint64_t octets);

// ---------------------------------------------------------------------------
// Vector slots and reports

void _vek_default_attach_relocs(vek *file, vek_section_record *section, vek_reloc **relocs, uint32_t count);
bool _vek_unknown_reloc_type(vek *file, vek_section_record *section, uint32_t type);
const vek_reloc_howto *_vek_noreloc_howto_by_code(vek *file, vek_reloc_code code);
const vek_reloc_howto *_vek_noreloc_howto_by_name(vek *file, const char *name);
int64_t _vek_noreloc_dynamic_relocs(vek *file, vek_reloc **relocs, vek_symbol_record **symbols);

// Handlers of ELF description rows. The generic one adjusts relocatable
// output and debugging sections and otherwise lets the generic computation
// run; the vtable one, which belongs to the ELF section hooks, accepts
// without touching the contents.
vek_reloc_result vek_elf_default_howto_fn(vek *file, vek_reloc *reloc, vek_symbol_record *symbol, void *data,
                                          vek_section_record *input_section, vek *output,
                                          const char **error_message);
vek_reloc_result _vek_elf_vtable_reloc_ok(vek *file, vek_reloc *reloc, vek_symbol_record *symbol, void *data,
                                          vek_section_record *input_section, vek *output,
                                          const char **error_message);

#endif

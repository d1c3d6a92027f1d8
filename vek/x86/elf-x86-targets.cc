// The ten x86 ELF target vectors and their backend records, with the hooks
// that belong to recognition, large sections and large common symbols.
//
// Five x86-64 vectors (plain, x32, Solaris, FreeBSD, CloudABI) and five
// i386 vectors (plain, VxWorks, IAMCU, Solaris, FreeBSD) share one set of
// generic ELF operations; they differ in class, machine, OS/ABI and a few
// hooks.
#include <cstring>
#include <initializer_list>

#include "vek/elf/elf-vector.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/x86/elf-x86.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/x86-relocs.h"

// ---------------------------------------------------------------------------
// The global section of large common symbols

namespace {
// The symbol and vek_elf_large_common_section below point at each other, so both need static
// storage and neither can be replaced on its own.
vek_symbol_record g_large_common_symbol = {nullptr, "LARGE_COMMON", 0, VEK_SYM_SECTION,
                                           &vek_elf_large_common_section, {}};
// section_is_large tests the SHF_X86_64_LARGE bit of own_header, not the section's flags, so the
// bit has to be set here as well as on the LARGE_COMMON sections made during a link.
vek_elf_section_rec g_large_common_elf = {.own_header = {.sh_type = SHT_NOBITS,
                                                         .sh_flags = SHF_X86_64_LARGE | SHF_ALLOC | SHF_WRITE}};
}  // namespace

// One shared object stands for large common in symbols read from a file, and it is recognised by
// its address, as in elf_x86_64_large_common_shndx. A copy of it would not be recognised. It is
// its own output section.
vek_section_record vek_elf_large_common_section = {
    .name = "LARGE_COMMON",
    .id = 4,
    .flags = VEK_SECF_COMMON,
    .state = VEK_SECST_GC_MARK,
    .out_section = &vek_elf_large_common_section,
    .format_data = &g_large_common_elf,
    .symbol = &g_large_common_symbol,
};

// ---------------------------------------------------------------------------
// Special sections of x86-64

const vek_elf_special_section elf_x86_64_special_sections[] = {
    {".gnu.linkonce.lb", 16, -2, SHT_NOBITS, SHF_X86_64_LARGE | SHF_WRITE | SHF_ALLOC},
    {".gnu.linkonce.lr", 16, -2, SHT_PROGBITS, SHF_X86_64_LARGE | SHF_ALLOC},
    {".gnu.linkonce.lt", 16, -2, SHT_PROGBITS, SHF_X86_64_LARGE | SHF_ALLOC | SHF_EXECINSTR},
    {".lbss", 5, -2, SHT_NOBITS, SHF_X86_64_LARGE | SHF_WRITE | SHF_ALLOC},
    {".ldata", 6, -2, SHT_PROGBITS, SHF_X86_64_LARGE | SHF_WRITE | SHF_ALLOC},
    {".lrodata", 8, -2, SHT_PROGBITS, SHF_X86_64_LARGE | SHF_ALLOC},
    {nullptr, 0, 0, 0, 0},
};

// ---------------------------------------------------------------------------
// Hooks

bool _vek_x86_elf_alloc_object_data(vek *file) { return vek_elf_alloc_private_data(file, sizeof(vek_x86_obj_data)); }

// x86-64 is set as a machine of the i386 architecture, so cpu_arch alone cannot tell the two
// families apart. The relocation matching hooks below therefore also compare hook pointers and
// address bits.
bool elf_x86_64_object_mach_hook(vek *file) {
  _vek_lookup_and_set_arch(file, VEK_ARCH_I386, VEK_MACH_X86_64);
  return true;
}

// Same architecture as plain x86-64 but a different machine number. x86_64_x32 installs this in
// place of the hook that x86_common sets.
bool elf_x86_64_x32_object_mach_hook(vek *file) {
  _vek_lookup_and_set_arch(file, VEK_ARCH_I386, VEK_MACH_X64_32);
  return true;
}

// IAMCU is an architecture of its own here. The value agrees with cpu_arch in i386_iamcu, and the
// two must change together.
bool elf_iamcu_object_mach_hook(vek *file) {
  _vek_lookup_and_set_arch(file, VEK_ARCH_IAMCU, VEK_MACH_IAMCU);
  return true;
}

// Turns a symbol read with the large common index into a member of the shared section. The value
// becomes the size, as in elf_x86_64_place_large_common_symbol: a symbol with st_size 400 ends up
// with value 400, whatever value it had. The cast relies on the generic record being at the start
// of elf_symbol_rec.
void elf_x86_64_fix_large_common_symbol(vek *, vek_symbol_record *symbol) {
  auto *es = reinterpret_cast<elf_symbol_rec *>(symbol);
  if (es->internal.st_shndx != SHN_INTERNAL_X86_64_LCOMMON) return;
  symbol->section = &vek_elf_large_common_section;
  symbol->value = es->internal.st_size;
  symbol->flags &= ~VEK_SYM_GLOBAL;
}

// Takes on just the unwind type and hands it to the routine that the i386 records install directly
// as their hook. Any other type gets false and no section is made here.
bool elf_x86_64_accept_unwind_section_header(vek *file, elf_shdr_rec *header, const char *name, int index) {
  if (header->sh_type != SHT_X86_64_UNWIND) return false;
  return _vek_elf_section_from_header(file, header, name, index);
}

// Carries the ELF large flag into the section's own flags as VEK_SECF_TARGET_28, from which
// elf_x86_64_large_flag_to_header restores it. A header that has no section yet is passed over.
bool elf_x86_64_large_flag_from_header(const elf_shdr_rec *header) {
  if ((header->sh_flags & SHF_X86_64_LARGE) && header->section) header->section->flags |= VEK_SECF_TARGET_28;
  return true;
}

// The reverse of elf_x86_64_large_flag_from_header. It can add the large bit but does not clear
// one already in the header.
bool elf_x86_64_large_flag_to_header(vek *, elf_shdr_rec *header, vek_section_record *section) {
  if (section->flags & VEK_SECF_TARGET_28) header->sh_flags |= SHF_X86_64_LARGE;
  return true;
}

// The whole name must match: ".reloc" becomes SHT_PROGBITS, while ".rel.text" keeps the type it
// has. A section without a name is left alone.
bool elf_i386_reloc_section_header_type(vek *, elf_shdr_rec *header, vek_section_record *section) {
  if (section->name && std::strcmp(section->name, ".reloc") == 0) header->sh_type = SHT_PROGBITS;
  return true;
}

// Compares addresses, so a LARGE_COMMON section that elf_x86_64_place_large_common_symbol made in
// an input file does not match. On false, *index is left unwritten.
bool elf_x86_64_large_common_shndx(vek *, vek_section_record *section, int *index) {
  if (section != &vek_elf_large_common_section) return false;
  *index = (int)SHN_INTERNAL_X86_64_LCOMMON;
  return true;
}

// Puts a large common symbol met by the link into a LARGE_COMMON section of its own file, not into
// the shared global one. The first such symbol makes the section and later ones find it by name.
// Other symbols pass through with true and nothing changed; false means the section could not be
// made.
bool elf_x86_64_place_large_common_symbol(vek *file, vek_link_params *, elf_sym_rec *symbol, const char **,
                                          uint32_t *, vek_section_record **section, uint64_t *value) {
  if (symbol->st_shndx != SHN_INTERNAL_X86_64_LCOMMON) return true;
  vek_section_record *s = vek_lookup_section(file, "LARGE_COMMON");
  if (!s) {
    s = vek_section_make_flagged(file, "LARGE_COMMON", VEK_SECF_ALLOC | VEK_SECF_COMMON | VEK_SECF_LINKER_CREATED);
    if (!s) return false;
    // Without this bit section_is_large would take the new section for a normal common one, and
    // elf_x86_64_reconcile_common_kinds would then miss a clash of kinds.
    elf_section_data(s)->own_header.sh_flags |= SHF_X86_64_LARGE;
  }
  *section = s;
  *value = symbol->st_size;
  return true;
}

// Tests the internal index numbers, as st_shndx holds them in an elf_sym_rec. The i386 records use
// _vek_elf_is_common_shndx instead, which does not know the large index.
bool elf_x86_64_is_common_shndx(const elf_sym_rec *symbol) {
  return symbol->st_shndx == SHN_INTERNAL_COMMON || symbol->st_shndx == SHN_INTERNAL_X86_64_LCOMMON;
}

namespace {
// A null section, or one without ELF data, counts as not large, so the callers below fall back to
// normal common.
bool section_is_large(const vek_section_record *section) {
  const vek_elf_section_rec *es = section ? elf_section_data(section) : nullptr;
  return es && (es->own_header.sh_flags & SHF_X86_64_LARGE);
}
}  // namespace

// Answers with the plain SHN_ constants, unlike elf_x86_64_large_common_shndx, which stores the
// SHN_INTERNAL_ form. The two forms are not to be mixed.
uint32_t elf_x86_64_common_shndx_for_section(vek_section_record *section) {
  return section_is_large(section) ? SHN_X86_64_LCOMMON : SHN_COMMON;
}

// Maps a section to one of the two shared common sections by its large bit, so a LARGE_COMMON
// section made for one file leads back to the global one.
vek_section_record *elf_x86_64_common_section_for(vek_section_record *section) {
  return section_is_large(section) ? &vek_elf_large_common_section : &vek_common_section;
}

// A normal and a large common symbol of one name make a normal common
// symbol, whichever of the two a link meets first.
bool elf_x86_64_reconcile_common_kinds(vek_elf_link_sym *entry, const elf_sym_rec *symbol,
                                       vek_section_record **section, bool new_is_definition,
                                       bool old_is_definition, vek *old_file, const vek_section_record *old_section) {
  // There is something to settle only when both sides are common and their sections differ. If
  // either is a real definition, the ordinary merge decides and nothing is touched here.
  if (old_is_definition || new_is_definition || entry->base.kind != VEK_LS_COMMON ||
      !((*section)->flags & VEK_SECF_COMMON) || *section == old_section)
    return true;
  // Old large, new normal: the entry already sits in a large section, so the entry itself is moved
  // to a COMMON section of the old file. In the opposite order, old normal and new large, the
  // entry is right already and the incoming section is redirected to the normal one. Both orders
  // end as normal common.
  if (symbol->st_shndx == SHN_INTERNAL_COMMON && section_is_large(old_section)) {
    vek_section_record *common = vek_section_get_or_make(old_file, "COMMON");
    // If the section cannot be made, the entry keeps its large section and the hook still returns
    // true.
    if (common) {
      common->flags = VEK_SECF_ALLOC;
      entry->base.u2.common->section = common;
    }
  } else if (symbol->st_shndx == SHN_INTERNAL_X86_64_LCOMMON && !section_is_large(old_section)) {
    *section = &vek_common_section;
  }
  return true;
}

// Copies the ELF header fields and then drops the large bit from the output header. The section
// flag VEK_SECF_TARGET_28 is not touched, so elf_x86_64_large_flag_to_header puts the bit back for
// an output section that carries that flag.
bool elf_x86_64_copy_section_drop_large(vek *in, vek_section_record *in_sec, vek *out, vek_section_record *out_sec) {
  if (!_vek_elf_carry_section_header_fields(in, in_sec, out, out_sec)) return false;
  // Has to follow the carrying of the fields, which could otherwise bring the bit back. When input
  // and output are the same file the bit stays, since clearing it would alter the input's own
  // header.
  if (in != out && elf_section_data(out_sec)) elf_section_data(out_sec)->own_header.sh_flags &= ~SHF_X86_64_LARGE;
  return true;
}

// Returns 0, 1 or 2 additional program headers: one each for .lrodata and .ldata when present and
// loaded. A file with a loaded .ldata and no .lrodata gives 1. The .lbss section is not counted.
int elf_x86_64_count_large_segments(vek *file, vek_link_params *) {
  int count = 0;
  for (const char *name : {".lrodata", ".ldata"}) {
    vek_section_record *s = vek_lookup_section(file, name);
    if (s && (s->flags & VEK_SECF_LOAD)) ++count;
  }
  return count;
}

// Compares vector addresses, the strictest of the three matching rules. Only the VxWorks record
// installs it.
bool _vek_elf_relocs_match_same_target(const vek_format_vector *input, const vek_format_vector *output) {
  return input == output;
}

// Two different ELF vectors match when architecture and matching hook are both equal. elf32-i386
// and elf32-i386-sol2 match; elf32-iamcu fails on cpu_arch, and elf32-i386-vxworks fails on the
// hook. Giving a record its own hook therefore also shuts it out when the other vector's hook is
// the one asked.
bool _vek_elf_relocs_match_same_arch(const vek_format_vector *input, const vek_format_vector *output) {
  if (input == output) return true;
  if (input->format_family != VEK_FLAVOUR_ELF || output->format_family != VEK_FLAVOUR_ELF) return false;
  const elf_backend_record *a = elf_backend_of_vector(input);
  const elf_backend_record *b = elf_backend_of_vector(output);
  return a && b && a->cpu_arch == b->cpu_arch && a->relocs_compatible_hook == b->relocs_compatible_hook;
}

// Plain x86-64 and x32 have the same cpu_arch and the same hook, so the address width is what
// separates them. x32 and i386 have equal widths, but their hooks differ and the final call
// refuses them. The family test comes first because the vectors' backend data is read as ELF
// records.
bool elf_x86_64_relocs_match_same_class(const vek_format_vector *input, const vek_format_vector *output) {
  if (input->format_family != VEK_FLAVOUR_ELF || output->format_family != VEK_FLAVOUR_ELF) return false;
  const elf_backend_record *a = elf_backend_of_vector(input);
  const elf_backend_record *b = elf_backend_of_vector(output);
  if (!a || !b || a->s->address_bits != b->s->address_bits) return false;
  return _vek_elf_relocs_match_same_arch(input, output);
}

// Leaves both headers as they are and reports false; it takes the place of the hook that
// x86_common leaves in the record.
bool elf_x86_64_sol2_no_special_section_links(const vek *, vek *, const elf_shdr_rec *, elf_shdr_rec *) {
  return false;
}

bool elf_i386_sol2_no_special_section_links(const vek *, vek *, const elf_shdr_rec *, elf_shdr_rec *) {
  return false;
}

bool elf_i386_freebsd_prepare_file_header(vek *file, vek_link_params *info) {
  // The FreeBSD OS/ABI reaches the header through the record's osabi_value.
  return _vek_elf_prepare_file_header(file, info);
}

// Labels starting with ".X" count as local in addition to those the generic test knows. The second
// character is read only after the first proved to be a dot, so an empty name is not read past its
// end.
bool elf_i386_local_label_test(vek *file, const char *name) {
  if (name[0] == '.' && name[1] == 'X') return true;
  return _vek_elf_is_compiler_local_label(file, name);
}

bool _vek_elf_is_common_shndx(const elf_sym_rec *symbol) { return symbol->st_shndx == SHN_INTERNAL_COMMON; }
uint32_t _vek_elf_common_shndx_default(vek_section_record *) { return SHN_COMMON; }
vek_section_record *_vek_elf_common_section_default(vek_section_record *) { return &vek_common_section; }
// An indirect function counts as code too, because its symbol names a resolver that is run.
bool _vek_elf_symbol_type_is_code(unsigned int type) { return type == STT_FUNC || type == STT_GNU_IFUNC; }

// Follows the ELF class and not the machine: 64 / 8 = 8 bytes for the ELF64 vectors, 32 / 8 = 4
// for i386 and also for x32.
uint32_t _vek_elf_got_entry_size_default(vek *file, vek_link_params *, vek_elf_link_sym *, vek *, uint64_t) {
  return elf_class_of(file)->address_bits / 8u;
}

// ---------------------------------------------------------------------------
// Backend records

namespace {

// In both families the sol2 word is the plain word with the single bit 0x800 added. The VxWorks
// record uses the sol2 word as well.
constexpr uint32_t k_x86_64_flags = 0x433e86f8, k_x86_64_sol2_flags = 0x433e8ef8;
constexpr uint32_t k_i386_flags = 0x533e8684, k_i386_sol2_flags = 0x533e8e84;

// Hooks and scalars every x86 record shares.
constexpr elf_backend_record x86_common(bool x86_64) {
  // Starts all zero, so a hook that neither the generic call nor this function sets stays null.
  // The variant functions below take the finished record and overwrite single fields.
  elf_backend_record b{};
  b.cpu_arch = VEK_ARCH_I386;
  b.extension_id = x86_64 ? VEK_X86_64_ELF_DATA : VEK_I386_ELF_DATA;
  b.machine_number = x86_64 ? EM_X86_64 : EM_386;
  b.page_size_max = b.page_size_min = b.page_size_common = b.load_segment_align = 0x1000;
  b.linker_section_flags = 0x104103;
  b.rela_to_howto = x86_64 ? elf_x86_64_set_reloc_howto : elf_i386_set_reloc_howto;
  // x86-64 objects use relocations with explicit addends, so there is no converter for the REL
  // form. i386 uses one converter for both forms.
  b.rel_to_howto = x86_64 ? nullptr : elf_i386_set_reloc_howto;
  // Generic defaults shared with the generic ELF records.
  vek_elf_backend_generic_hooks(&b);
  // This and the assignments after it may replace defaults installed by the generic call above, so
  // they must stay behind it.
  b.got_entry_size_hook = _vek_elf_got_entry_size_default;
  // Link, writer and core-note hooks of both families.
  b.create_dynamic_sections_hook = _vek_elf_make_dynamic_sections;
  b.omit_section_dynsym_hook = _vek_elf_skip_section_dynsym_always;
  b.scan_relocs_hook = _vek_x86_elf_precreate_dynreloc_section;
  b.size_relative_relocs_hook = _vek_x86_elf_size_relr_section;
  b.finish_relative_relocs_hook = _vek_x86_elf_emit_relr_section;
  b.adjust_dynamic_symbol_hook = _vek_x86_elf_settle_dynamic_symbol;
  b.early_sizing_hook = x86_64 ? elf_x86_64_presize_sections : elf_i386_presize_sections;
  b.late_sizing_hook = _vek_x86_elf_finalize_dynamic_sizes;
  // Set for x86-64 alone; the i386 records keep whatever the generic call left there.
  if (x86_64) b.index_sections_hook = _vek_elf_pick_dynsym_index_section;
  b.relocate_section_hook = x86_64 ? elf_x86_64_relocate_section : elf_i386_relocate_section;
  b.finish_dynamic_symbol_hook = x86_64 ? elf_x86_64_finish_dynamic_symbol : elf_i386_finish_dynamic_symbol;
  b.finish_dynamic_sections_hook =
      x86_64 ? elf_x86_64_complete_dynamic_sections : elf_i386_complete_dynamic_sections;
  b.final_write_hook = _vek_elf_check_gnu_osabi_features;
  b.gc_reloc_target_hook = _vek_x86_elf_gc_section_for_reloc;
  b.file_header_hook = _vek_elf_prepare_file_header;
  b.output_local_symbols_hook =
      x86_64 ? elf_x86_64_finish_local_ifunc_symbols : elf_i386_finish_local_ifunc_symbols;
  b.copy_indirect_hook = _vek_x86_elf_transfer_indirect_symbol;
  b.hide_symbol_hook = _vek_x86_elf_make_symbol_local;
  b.fixup_symbol_hook = _vek_x86_elf_drop_zero_weak_dynsym;
  b.merge_attribute_hook = _vek_x86_elf_note_protected_definition;
  b.emit_relocs_hook = _vek_elf_link_write_out_relocs;
  b.core_prstatus_hook = x86_64 ? elf_x86_64_parse_prstatus_note : elf_i386_parse_prstatus_note;
  b.core_psinfo_hook = x86_64 ? elf_x86_64_parse_psinfo_note : elf_i386_parse_psinfo_note;
  b.dynamic_reloc_class_hook = x86_64 ? elf_x86_64_reloc_type_class : elf_i386_reloc_type_class;
  b.libc_version_need_hook = x86_64 ? elf_x86_64_add_libc_version_needs : _vek_elf_link_add_relr_version_need;
  b.image_from_memory_hook = x86_64 ? vek_elf64_image_from_memory : vek_elf32_image_from_memory;
  b.core_build_id_hook = x86_64 ? vek_elf64_scan_image_build_id : vek_elf32_scan_image_build_id;
  b.gnu_hash_symbol_hook = _vek_x86_elf_dynsym_wants_hash;
  b.gnu_property_parse_hook = _vek_x86_elf_read_gnu_property;
  b.gnu_property_merge_hook = _vek_x86_elf_merge_gnu_properties;
  b.gnu_property_setup_hook = x86_64 ? elf_x86_64_link_setup_gnu_properties : elf_i386_link_setup_gnu_properties;
  b.gnu_property_fixup_hook = _vek_x86_elf_prune_gnu_properties;
  // Chosen by family, not by class, which is why x86_64_x32 has to replace it afterwards.
  b.s = x86_64 ? &elf64_class_ops : &elf32_class_ops;
  // Three reserved GOT words at the start: 3 * 8 = 24 bytes for x86-64 and 3 * 4 = 12 for i386.
  // x32 keeps the 24, as x86_64_x32 does not change this field.
  b.got_reserved_size = x86_64 ? 24 : 12;
  b.attr_section_type = SHT_GNU_ATTRIBUTES;
  b.tls_segment_align = 1;
  b.stack_segment_align = 16;
  b.backend_flag_word = x86_64 ? k_x86_64_flags : k_i386_flags;
  // From here the families part. The large section and large common hooks belong to x86-64 only,
  // while i386 takes the plain common ones. The i386 branch sets no object_check_hook; i386_iamcu
  // adds its own.
  if (x86_64) {
    b.object_check_hook = elf_x86_64_object_mach_hook;
    b.symbol_read_hook = elf_x86_64_fix_large_common_symbol;
    b.section_from_header_hook = elf_x86_64_accept_unwind_section_header;
    b.header_flags_hook = elf_x86_64_large_flag_from_header;
    b.section_header_setup_hook = elf_x86_64_large_flag_to_header;
    b.section_index_hook = elf_x86_64_large_common_shndx;
    b.link_add_symbol_hook = elf_x86_64_place_large_common_symbol;
    b.relocs_compatible_hook = elf_x86_64_relocs_match_same_class;
    b.extra_program_headers_hook = elf_x86_64_count_large_segments;
    b.common_definition_hook = elf_x86_64_is_common_shndx;
    b.common_section_index_hook = elf_x86_64_common_shndx_for_section;
    b.common_section_hook = elf_x86_64_common_section_for;
    b.extra_special_sections = elf_x86_64_special_sections;
    b.merge_symbol_hook = elf_x86_64_reconcile_common_kinds;
  } else {
    b.section_from_header_hook = _vek_elf_section_from_header;
    b.section_header_setup_hook = elf_i386_reloc_section_header_type;
    b.relocs_compatible_hook = _vek_elf_relocs_match_same_arch;
    b.common_definition_hook = _vek_elf_is_common_shndx;
    b.common_section_index_hook = _vek_elf_common_shndx_default;
    b.common_section_hook = _vek_elf_common_section_default;
  }
  return b;
}

// An x86-64 record in an ELF32 container: machine number, relocation and finishing hooks stay
// those of x86-64, and only what depends on the file class or machine variant is replaced.
constexpr elf_backend_record x86_64_x32() {
  elf_backend_record b = x86_common(true);
  // This also makes address_bits differ from plain x86-64, on which
  // elf_x86_64_relocs_match_same_class and the default GOT entry size depend.
  b.s = &elf32_class_ops;
  b.object_check_hook = elf_x86_64_x32_object_mach_hook;
  b.image_from_memory_hook = vek_elf32_image_from_memory;
  // x32 cores and the images in them are ELF32 files.
  b.core_build_id_hook = vek_elf32_scan_image_build_id;
  return b;
}
constexpr elf_backend_record x86_64_sol2() {
  elf_backend_record b = x86_common(true);
  b.os_kind = 1;
  // Overrides the 1 set by x86_common; the i386 counterpart uses 8.
  b.tls_segment_align = 16;
  b.strtab_section_flags = SHF_STRINGS;
  b.backend_flag_word = k_x86_64_sol2_flags;
  b.special_section_fields_hook = elf_x86_64_sol2_no_special_section_links;
  return b;
}
// The result differs from plain x86-64 in the OS/ABI value alone. Hooks and class are equal, so
// relocations of the plain, FreeBSD and CloudABI vectors match one another.
constexpr elf_backend_record x86_64_osabi(uint32_t osabi) {
  elf_backend_record b = x86_common(true);
  b.osabi_value = osabi;
  return b;
}
// The one i386 variant that replaces link hooks. Its final write and relocation output hooks take
// the place of the common ones, so _vek_elf_check_gnu_osabi_features is no longer installed
// directly.
constexpr elf_backend_record i386_vxworks() {
  elf_backend_record b = x86_common(false);
  b.os_kind = 2;
  b.backend_flag_word = k_i386_sol2_flags;
  // Besides demanding the identical vector here, the different pointer makes
  // _vek_elf_relocs_match_same_arch refuse this target when asked from plain i386.
  b.relocs_compatible_hook = _vek_elf_relocs_match_same_target;
  b.link_add_symbol_hook = elf_vxworks_flag_gott_symbol_on_add;
  b.link_output_symbol_hook = elf_vxworks_flag_gott_symbol_on_output;
  b.final_write_hook = elf_vxworks_link_unloaded_plt_relocs;
  b.emit_relocs_hook = elf_vxworks_relocs_to_section_relative;
  return b;
}
constexpr elf_backend_record i386_iamcu() {
  elf_backend_record b = x86_common(false);
  // Keeps IAMCU relocations apart from i386 ones, because the shared matching hook compares
  // cpu_arch.
  b.cpu_arch = VEK_ARCH_IAMCU;
  b.machine_number = EM_IAMCU;
  b.object_check_hook = elf_iamcu_object_mach_hook;
  return b;
}
constexpr elf_backend_record i386_sol2() {
  elf_backend_record b = x86_common(false);
  b.os_kind = 1;
  b.tls_segment_align = 8;
  b.strtab_section_flags = SHF_STRINGS;
  b.backend_flag_word = k_i386_sol2_flags;
  b.special_section_fields_hook = elf_i386_sol2_no_special_section_links;
  return b;
}
constexpr elf_backend_record i386_freebsd() {
  elf_backend_record b = x86_common(false);
  b.osabi_value = ELFOSABI_FREEBSD;
  b.file_header_hook = elf_i386_freebsd_prepare_file_header;
  return b;
}

}  // namespace

// The vectors below hold pointers to these records, so each must remain a single object with
// static storage.
constexpr elf_backend_record elf64_x86_64_backend = x86_common(true);
constexpr elf_backend_record elf32_x86_64_backend = x86_64_x32();
constexpr elf_backend_record elf64_x86_64_sol2_backend = x86_64_sol2();
constexpr elf_backend_record elf64_x86_64_freebsd_backend = x86_64_osabi(ELFOSABI_FREEBSD);
constexpr elf_backend_record elf64_x86_64_cloudabi_backend = x86_64_osabi(ELFOSABI_CLOUDABI);
constexpr elf_backend_record elf32_i386_backend = x86_common(false);
constexpr elf_backend_record elf32_i386_vxworks_backend = i386_vxworks();
constexpr elf_backend_record elf32_iamcu_backend = i386_iamcu();
constexpr elf_backend_record elf32_i386_sol2_backend = i386_sol2();
constexpr elf_backend_record elf32_i386_freebsd_backend = i386_freebsd();

// ---------------------------------------------------------------------------
// Target vectors

namespace {

// Class and family are separate arguments because x32 is ELF32 but x86-64. The rank is 0 for the
// vectors whose record sets an osabi_value and 1 for the rest.
constexpr vek_format_vector x86_vector(const char *name, uint8_t rank, bool elf64, bool x86_64,
                                       const elf_backend_record *backend) {
  vek_format_vector v = vek_elf_little_vector_base(name, rank, elf64, backend);
  // Replaces the base vector's entry for objects only; the other formats keep theirs. The x86
  // object data is larger than the generic kind, so the x86 hooks need this allocation.
  v.init_format[VEK_FORMAT_OBJECT] = _vek_x86_elf_alloc_object_data;
  v.shrink_section = _vek_x86_elf_link_relax_section;
  v.new_link_table = _vek_x86_elf_new_link_table;
  v.link_scan_relocs = _vek_x86_elf_prepare_and_check_relocs;
  v.fill_synthetic_symbols = x86_64 ? elf_x86_64_synthesize_plt_symbols : elf_i386_get_synthetic_symtab;
  // Selected by family, so x32 looks up its relocations through the x86-64 routines, while the
  // ".X" label rule applies to i386 alone.
  if (x86_64) {
    v.copy_section_private = elf_x86_64_copy_section_drop_large;
    v.howto_by_code = elf_x86_64_howto_for_code;
    v.howto_by_name = elf_x86_64_howto_for_name;
  } else {
    v.is_local_label_text = elf_i386_local_label_test;
    v.howto_by_code = elf_i386_howto_for_code;
    v.howto_by_name = elf_i386_howto_for_name;
  }
  return v;
}

}  // namespace

constexpr vek_format_vector elf64_x86_64_vec = x86_vector("elf64-x86-64", 1, true, true, &elf64_x86_64_backend);
// ELF32 class with the x86-64 family: false, then true. The class must agree with the class
// operations in the backend record passed along.
constexpr vek_format_vector elf32_x86_64_vec = x86_vector("elf32-x86-64", 1, false, true, &elf32_x86_64_backend);
constexpr vek_format_vector elf64_x86_64_sol2_vec =
    x86_vector("elf64-x86-64-sol2", 1, true, true, &elf64_x86_64_sol2_backend);
constexpr vek_format_vector elf64_x86_64_freebsd_vec =
    x86_vector("elf64-x86-64-freebsd", 0, true, true, &elf64_x86_64_freebsd_backend);
constexpr vek_format_vector elf64_x86_64_cloudabi_vec =
    x86_vector("elf64-x86-64-cloudabi", 0, true, true, &elf64_x86_64_cloudabi_backend);
constexpr vek_format_vector elf32_i386_vec = x86_vector("elf32-i386", 1, false, false, &elf32_i386_backend);
constexpr vek_format_vector elf32_i386_vxworks_vec =
    x86_vector("elf32-i386-vxworks", 1, false, false, &elf32_i386_vxworks_backend);
constexpr vek_format_vector elf32_iamcu_vec = x86_vector("elf32-iamcu", 1, false, false, &elf32_iamcu_backend);
constexpr vek_format_vector elf32_i386_sol2_vec =
    x86_vector("elf32-i386-sol2", 1, false, false, &elf32_i386_sol2_backend);
constexpr vek_format_vector elf32_i386_freebsd_vec =
    x86_vector("elf32-i386-freebsd", 0, false, false, &elf32_i386_freebsd_backend);

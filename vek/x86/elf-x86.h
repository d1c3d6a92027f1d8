// The x86 ELF targets: the ten target vectors, their backend records, the
// x86 object data and the small hooks of recognition, x86-64 large sections
// and large common symbols (x86-64 psABI, "Large Models"), and the i386 and
// Solaris specials.
#ifndef VEK_X86_ELF_X86_H
#define VEK_X86_ELF_X86_H

#include "vek/elf/elf.h"

// The ELF private data of every file opened through an x86 vector.
struct vek_x86_obj_data {
  // As the first member it shares the address of the whole record, so moving it would break any
  // code that reaches one through a pointer to the other.
  vek_elf_file_data elf;
  uint64_t *local_tlsdesc_got;
  // One GOT_KIND_* byte per local symbol; a global symbol keeps its kind in its link entry
  // instead.
  uint8_t *local_got_kinds;
  uint8_t *local_relr_done;
};
// The record can be dropped by releasing its memory alone, with no destructor call. Adding a
// member that owns something through a destructor, such as a std::vector, stops the build here.
static_assert(std::is_trivially_destructible_v<vek_x86_obj_data>);

constexpr uint32_t VEK_X86_64_ELF_DATA = 41;
constexpr uint32_t VEK_I386_ELF_DATA = 14;

// The relocation lookups tell ELF64 from x32 by whether the vector's target_name begins with
// "elf64", so the name of a new x86-64 vector must carry its class.
extern const vek_format_vector elf64_x86_64_vec;
extern const vek_format_vector elf32_x86_64_vec;
extern const vek_format_vector elf64_x86_64_sol2_vec;
extern const vek_format_vector elf64_x86_64_freebsd_vec;
extern const vek_format_vector elf64_x86_64_cloudabi_vec;
extern const vek_format_vector elf32_i386_vec;
extern const vek_format_vector elf32_i386_vxworks_vec;
extern const vek_format_vector elf32_iamcu_vec;
extern const vek_format_vector elf32_i386_sol2_vec;
extern const vek_format_vector elf32_i386_freebsd_vec;

// These follow the order of the vectors above, one record per vector with the matching name; keep
// the two lists in step when a target is added.
extern const elf_backend_record elf64_x86_64_backend;
extern const elf_backend_record elf32_x86_64_backend;
extern const elf_backend_record elf64_x86_64_sol2_backend;
extern const elf_backend_record elf64_x86_64_freebsd_backend;
extern const elf_backend_record elf64_x86_64_cloudabi_backend;
extern const elf_backend_record elf32_i386_backend;
extern const elf_backend_record elf32_i386_vxworks_backend;
extern const elf_backend_record elf32_iamcu_backend;
extern const elf_backend_record elf32_i386_sol2_backend;
extern const elf_backend_record elf32_i386_freebsd_backend;

// The bound is not part of this declaration, so code that sees only the header cannot take the
// array's size.
extern const vek_elf_special_section elf_x86_64_special_sections[];

bool _vek_x86_elf_alloc_object_data(vek *file);
bool elf_x86_64_object_mach_hook(vek *file);
bool elf_x86_64_x32_object_mach_hook(vek *file);
bool elf_iamcu_object_mach_hook(vek *file);
// It returns nothing, so unlike the bool hooks around it, it cannot tell its caller about a
// failure.
void elf_x86_64_fix_large_common_symbol(vek *file, vek_symbol_record *symbol);
bool elf_x86_64_accept_unwind_section_header(vek *file, elf_shdr_rec *header, const char *name, int index);
bool elf_x86_64_large_flag_from_header(const elf_shdr_rec *header);
bool elf_x86_64_large_flag_to_header(vek *file, elf_shdr_rec *header, vek_section_record *section);
bool elf_i386_reloc_section_header_type(vek *file, elf_shdr_rec *header, vek_section_record *section);
bool elf_x86_64_large_common_shndx(vek *file, vek_section_record *section, int *index);
// Name, flags, section and value are passed by address, so the hook can replace what the caller
// goes on to use for the symbol.
bool elf_x86_64_place_large_common_symbol(vek *file, vek_link_params *info, elf_sym_rec *symbol, const char **name,
                                          uint32_t *flags, vek_section_record **section, uint64_t *value);
bool elf_x86_64_is_common_shndx(const elf_sym_rec *symbol);
uint32_t elf_x86_64_common_shndx_for_section(vek_section_record *section);
vek_section_record *elf_x86_64_common_section_for(vek_section_record *section);
bool elf_x86_64_copy_section_drop_large(vek *in, vek_section_record *in_sec, vek *out, vek_section_record *out_sec);
int elf_x86_64_count_large_segments(vek *file, vek_link_params *info);
bool elf_x86_64_relocs_match_same_class(const vek_format_vector *input, const vek_format_vector *output);
// The input file and header are const here; only the output side can be changed through these
// parameters.
bool elf_x86_64_sol2_no_special_section_links(const vek *in, vek *out, const elf_shdr_rec *in_header,
                                              elf_shdr_rec *out_header);
bool elf_i386_sol2_no_special_section_links(const vek *in, vek *out, const elf_shdr_rec *in_header,
                                            elf_shdr_rec *out_header);
bool elf_i386_local_label_test(vek *file, const char *name);

// Generic defaults the x86 records keep.
bool _vek_elf_relocs_match_same_arch(const vek_format_vector *input, const vek_format_vector *output);
// The signature is the same as that of elf_x86_64_relocs_match_same_class and of the same-arch
// default, so one function pointer type fits the three.
bool _vek_elf_relocs_match_same_target(const vek_format_vector *input, const vek_format_vector *output);
// This default and the two after it have the signatures of the elf_x86_64 large-common functions
// above, so either version fits the same kind of function pointer.
bool _vek_elf_is_common_shndx(const elf_sym_rec *symbol);
uint32_t _vek_elf_common_shndx_default(vek_section_record *section);
vek_section_record *_vek_elf_common_section_default(vek_section_record *section);
bool _vek_elf_symbol_type_is_code(unsigned int type);
uint32_t _vek_elf_got_entry_size_default(vek *file, vek_link_params *info, vek_elf_link_sym *entry, vek *input,
                                         uint64_t symbol_index);

#endif

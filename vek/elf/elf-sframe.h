// .sframe sections in ELF links: each input is decoded once when symbols
// are added, the functions of discarded code are marked by garbage
// collection, and the final link feeds every remaining function with its
// frame rows into one encoder whose buffer becomes the output ".sframe".
#ifndef VEK_ELF_ELF_SFRAME_H
#define VEK_ELF_ELF_SFRAME_H

#include "vek/elf/elf-link.h"
#include "sframe/sframe.h"

// One function of an input .sframe: whether its code was discarded, and the
// relocation of its start address (offset in the section, index in the
// section's relocations).
struct vek_sframe_function {
  bool deleted;
  uint32_t reloc_offset;
  uint32_t reloc_index;
};

// An input .sframe as decoded; from the input file's pool, kept as the
// section's private info with the section's info kind VEK_SEC_INFO_SFRAME.
struct vek_sframe_section_info {
  sframe_decoder_state *decoder;
  uint32_t function_count;
  vek_sframe_function *functions;
};
static_assert(std::is_trivially_destructible_v<vek_sframe_section_info>);

// The test of a relocation at an offset of the cookie's section.
using vek_elf_reloc_deleted_fn = bool (*)(uint64_t offset, elf_reloc_cookie *cookie);

bool _vek_elf_has_sframe(vek_link_params *params);
bool _vek_elf_scan_sframe(vek *file, vek_link_params *params, vek_section_record *section,
                          elf_reloc_cookie *cookie);
bool _vek_elf_prune_sframe(vek_section_record *section, vek_elf_reloc_deleted_fn deleted, elf_reloc_cookie *cookie);
bool _vek_elf_attach_sframe_output(vek *output, vek_link_params *params);
bool _vek_elf_combine_sframe(vek *file, vek_link_params *params, vek_section_record *section,
                             unsigned char *contents);
bool _vek_elf_emit_sframe(vek *output, vek_link_params *params);

#endif

// The records of a parsed input .eh_frame section: one entry per CIE, FDE
// or terminator, in section order, with what pruning and writing decided
// for it. They live in the input file's pool (the section's private_info,
// info kind eh-frame); the per-CIE scratch array is given back to the pool
// when the section is pruned.
#ifndef VEK_ELF_ELF_EH_FRAME_H
#define VEK_ELF_ELF_EH_FRAME_H

#include <cstdint>
#include <type_traits>

#include "vek/elf/elf-link.h"

struct eh_frame_cie_info;

struct eh_frame_entry_rec {
  union {
    struct {
      eh_frame_entry_rec *cie;   // null once the FDE is to be discarded
      eh_frame_entry_rec *next;  // next FDE of the same code section
    } fde;
    struct {
      eh_frame_cie_info *scratch;        // until pruned
      eh_frame_entry_rec *merged_into;   // when merged
      vek_section_record *section;       // once kept: its input section
    } cie;
  } u;
  uint32_t reloc_index;  // index of the entry's first relocation in the cookie
  uint32_t size;         // 4 + length, trailing DW_CFA_nop cut
  uint32_t offset;
  uint32_t new_offset;
  // CIE: where added letters go in the augmentation string and where added
  // data octets go, as offsets from the entry's start.
  uint32_t aug_str_pos;
  uint32_t aug_data_pos;
  uint8_t personality_offset;  // CIE: from the version octet
  uint8_t fde_encoding;
  uint8_t lsda_encoding;
  uint8_t lsda_offset;  // FDE: of the LSDA pointer from the initial-location field
  uint32_t is_cie : 1;
  uint32_t removed : 1;
  uint32_t add_augmentation_size : 1;
  uint32_t make_relative : 1;
  uint32_t gc_mark : 1;
  uint32_t make_lsda_relative : 1;
  uint32_t make_per_encoding_relative : 1;
  uint32_t per_encoding_relative : 1;
  uint32_t per_encoding_aligned8 : 1;
  uint32_t add_fde_encoding : 1;
  uint32_t merged : 1;
  // FDE: count, then the offset of each DW_CFA_set_loc operand from the
  // initial-location field; null when none need adjusting.
  uint32_t *set_loc;
};
static_assert(std::is_trivially_destructible_v<eh_frame_entry_rec>);

struct eh_frame_input_info {
  uint32_t count;
  uint32_t cie_count;
  eh_frame_cie_info *cies;  // non-relocatable links only, until pruned
  eh_frame_entry_rec *entries;
};
static_assert(std::is_trivially_destructible_v<eh_frame_input_info>);

// The parsed form of SECTION, or null when it was not parsed.
eh_frame_input_info *_vek_elf_eh_frame_info(const vek_section_record *section);
// Octets added to an entry's string and data by the relative conversions.
uint32_t _vek_elf_eh_frame_added_string(const eh_frame_entry_rec *entry);
uint32_t _vek_elf_eh_frame_added_data(const eh_frame_entry_rec *entry);
// The width of a DW_EH_PE encoding with pointers of PTR_SIZE octets; 0 for
// an invalid one.
uint32_t eh_frame_pointer_width(uint32_t encoding, uint32_t ptr_size);
// Skips one call-frame instruction at the cursor (bounded by END); false
// for an unknown opcode or one that runs past END.
bool eh_frame_skip_cfa_op(const unsigned char **cursor, const unsigned char *end, uint32_t encoded_ptr_width);
uint64_t eh_frame_read_value(vek *file, const unsigned char *place, uint32_t width, bool is_signed);
void eh_frame_write_value(vek *file, unsigned char *place, uint64_t value, uint32_t width);

#endif

// The call-frame display's entry state, CIE reader, column reservation and
// interpreted rows, open to tests.
#ifndef TOOLS_LINTREL_DWARF_FRAME_H
#define TOOLS_LINTREL_DWARF_FRAME_H

#include <cstdint>
#include <memory>
#include <vector>

// The state of one CIE, or of the FDE being displayed. Rules per column:
// -1 unreferenced, else the DW_CFA code of the rule (DW_CFA_undefined,
// DW_CFA_same_value, DW_CFA_register, DW_CFA_expression, DW_CFA_val_offset,
// DW_CFA_val_expression, DW_CFA_offset); offsets hold the offset of an
// offset rule or the register of a register rule.
struct frame_chunk {
  const unsigned char *chunk_start = nullptr;
  uint32_t column_count = 0;
  std::vector<int16_t> column_rules;
  std::vector<int64_t> column_offsets;
  const char *augmentation = "";
  uint32_t code_alignment_factor = 0;
  int32_t data_alignment_factor = 0;
  uint64_t pc_begin = 0;
  uint64_t pc_range = 0;
  uint32_t cfa_register = 0;
  int64_t cfa_offset = 0;
  uint32_t return_address_column = 0;
  uint8_t fde_encoding = 0;
  uint8_t cfa_is_expression = 0;
  uint8_t pointer_size = 0;
  uint8_t segment_selector_size = 0;
};

// What a CIE's header gives besides its chunk.
struct cie_header {
  unsigned version;
  const unsigned char *augmentation_data;
  uint64_t augmentation_length;
  const unsigned char *instructions;  // the position after the header fields
};

// Remembered states kept at most at once; a DW_CFA_remember_state beyond
// them is not made.
constexpr size_t k_max_remembered_states = 1024;

// Reads a CIE from the position after its identifier to the entry end;
// null when it cannot be read (after a warning where one applies).
std::unique_ptr<frame_chunk> read_frame_cie(const unsigned char *p, const unsigned char *end, cie_header *header);
// 0 when the register has a column, 1 after adding columns up to it, -1
// when refused.
int frame_reserve_columns(frame_chunk *fc, uint32_t reg);
// Prints one row of the interpreted table, with the heading first when
// *need_heading is set.
void frame_print_row(const frame_chunk *fc, int *need_heading, uint32_t *last_row_columns);

#endif

// The line-number display's header reader, state machine and row format,
// shared by its raw and decoded views and open to tests.
#ifndef TOOLS_LINTREL_DWARF_LINE_H
#define TOOLS_LINTREL_DWARF_LINE_H

#include <cstdint>
#include <string>

#include "tools/lintrel/dwarf.h"

struct line_program_header {
  uint64_t unit_length;
  uint16_t version;
  uint8_t address_size;
  uint8_t segment_selector_size;
  uint64_t header_length;
  uint8_t minimum_instruction_length;
  uint8_t maximum_operations_per_instruction;
  uint8_t default_is_stmt;
  int8_t line_base;
  uint8_t line_range;
  uint8_t opcode_base;
  uint32_t offset_size;
};

// Resets the state machine for a new unit or sequence.
void reset_line_state(int default_is_stmt);

// Reads one unit header at data (bounded by end, the section end); stores
// the unit's end and returns the position of the standard-opcode lengths,
// or null after a warning.
const unsigned char *read_line_program_header(const loaded_debug_section *section, const unsigned char *data,
                                              const unsigned char *end, line_program_header *header,
                                              const unsigned char **end_of_sequence);
// Prints the extended opcode whose length starts at data (after the 0 byte)
// and returns the bytes it used after the 0 byte.
uint32_t display_extended_line_op(const unsigned char *data, int default_is_stmt, const unsigned char *end);
// Prints one DWARF 5 directory or file name table; returns the position
// after it.
const unsigned char *display_line_format_table(const unsigned char *data, const unsigned char *section_start,
                                               const unsigned char *end, const line_program_header *header,
                                               const loaded_debug_section *section, bool directories);

// One row of the decoded view.
struct line_row_fields {
  const char *name;  // as shown: printable text
  size_t name_length;
  bool wide;
  bool end_row;
  bool show_op_index;
  bool is_stmt;
  int32_t line;
  uint64_t address;
  uint32_t op_index;
  uint32_t view;
};
// Appends the row as "%-31s  %11d  %#18lx" and its columns would print it.
void format_line_row(const line_row_fields *row, std::string *out);

#endif

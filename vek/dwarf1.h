// The DWARF version 1 source-line reader: ".debug" holds a flat run of DIEs
// (a length, a tag and attributes whose low four bits give the form), tied
// together by sibling references; ".line" holds one table of (line, address)
// entries per compilation unit.
//
// The reader walks ".debug" a unit at a time, as lookups need them, and
// reads a unit's line table and functions the first time it answers.
#ifndef VEK_DWARF1_H
#define VEK_DWARF1_H

#include <cstdint>

#include "vek/vek.h"

struct vek_dwarf1_line {
  uint64_t address;
  uint64_t line;
};

// A subroutine, inlined subroutine or entry point of a unit (pool record).
struct vek_dwarf1_function {
  vek_dwarf1_function *prev;
  const char *name;
  uint64_t low;
  uint64_t high;  // exclusive
};

// A compilation unit of ".debug" (pool record).
struct vek_dwarf1_unit {
  vek_dwarf1_unit *prev;
  const char *name;  // into ".debug"
  uint64_t low;
  uint64_t high;  // exclusive
  int32_t has_line_offset;
  uint64_t line_offset;               // into ".line"
  const unsigned char *first_child;   // into ".debug", or null
  uint64_t line_count;
  vek_dwarf1_line *line_table;        // pool array, null until read
  vek_dwarf1_function *functions;     // newest first
  // Whether the line table and the functions were read (a unit with none of
  // either is not walked again), and whether the table's addresses never go
  // down, which lets a lookup search it by halves.
  bool lines_read;
  bool functions_read;
  bool lines_sorted;
};

struct vek_dwarf1_reader_state {
  vek *handle;
  vek_symbol_record **symbols;
  vek_dwarf1_unit *units;       // newest first
  unsigned char *debug;         // heap, relocated; null without a usable ".debug"
  unsigned char *debug_end;
  unsigned char *line;          // heap, relocated, loaded on first use
  unsigned char *line_end;
  const unsigned char *current_die;  // the next unread DIE of ".debug"
};

struct vek_dwarf1_die {
  uint64_t length;
  uint64_t sibling;  // offset in ".debug"; 0 none
  uint64_t low;
  uint64_t high;
  uint64_t line_offset;
  const char *name;
  int32_t has_line_offset;
  uint16_t tag;
};

// The DIE at position (before end): false when it does not fit or a block
// attribute runs past its end. A length of 5 is padding (tag 0).
bool dwarf1_parse_die(vek *handle, vek_dwarf1_die *die, const unsigned char *position, const unsigned char *end);
bool dwarf1_unit_lookup(vek_dwarf1_reader_state *state, vek_dwarf1_unit *unit, uint64_t address,
                        const char **file_name, const char **function_name, uint32_t *line);
// The unit name, function and line of offset in section, the reader state
// kept in *slot (created by the first call).
bool _vek_dwarf1_nearest_line(vek *handle, vek_symbol_record **symbols, vek_section_record *section, uint64_t offset,
                              const char **file_name, const char **function_name, uint32_t *line,
                              vek_dwarf1_reader_state **slot);
// Frees the section contents held by the state in *slot and empties the
// slot, so that a later lookup reads the sections afresh.
void _vek_dwarf1_release(vek *handle, vek_dwarf1_reader_state **slot);

#endif

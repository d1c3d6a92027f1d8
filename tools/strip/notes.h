// Merging of GNU build-attribute notes (".gnu.build.attributes*" sections):
// the parsed note record, its two sort orders and the merge of one
// section's contents, which the tests reach directly.
#ifndef TOOLS_STRIP_NOTES_H
#define TOOLS_STRIP_NOTES_H

#include <cstdint>

#include "vek/vek.h"

constexpr uint32_t BUILD_NOTE_OPEN = 0x100;  // attributes of a compilation unit
constexpr uint32_t BUILD_NOTE_FUNC = 0x101;  // attributes of one function

// One parsed note; type 0 marks a deleted one.
struct build_note {
  uint32_t name_size;
  uint32_t desc_size;
  uint32_t type;
  uint32_t index;  // position in the section, the last tie-break of both orders
  const uint8_t *name;
  const uint8_t *desc;
  uint64_t padded_name_size;
  uint64_t start;
  uint64_t end;
};

// qsort orders over build_note records. By name: the attribute name from
// its byte 3 on, then start, end, and OPEN before FUNC. By address: OPEN,
// then FUNC, then deleted notes; then start, end and the attribute byte.
// Both are total orders (the position in the section breaks every tie).
int build_note_order_by_name(const void *a, const void *b);
int build_note_order_by_address(const void *a, const void *b);

// What merge_note_contents did with a section.
enum note_merge_outcome {
  NOTE_MERGE_DONE,     // merged; *new_size is the size of the result
  NOTE_MERGE_KEPT,     // left as it is (relocations, version 1 or 2 notes)
  NOTE_MERGE_CORRUPT,  // reported; the object copy fails
};

// Parses, checks and merges the notes of SECTION of INPUT held in CONTENTS
// (SIZE bytes). When the merged notes are smaller they replace the start of
// CONTENTS and *NEW_SIZE gets their size; otherwise CONTENTS is unchanged
// and *NEW_SIZE is SIZE.
note_merge_outcome merge_note_contents(vek *input, vek_section_record *section, uint8_t *contents, uint64_t size,
                                       uint64_t *new_size);

#endif

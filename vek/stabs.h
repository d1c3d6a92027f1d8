// Stabs sections in links: the ".stab" entries of all inputs share one
// linker-made ".stabstr"; repeated header-file blocks (N_BINCL..N_EINCL)
// collapse into N_EXCL entries; the stabs of discarded functions and
// static variables are dropped; offsets into an input ".stab" are mapped
// past the removed entries.
#ifndef VEK_STABS_H
#define VEK_STABS_H

#include "vek/vek.h"

struct vek_string_block;

// Stab types the merger looks at.
enum : uint8_t {
  VEK_STAB_HEADER = 0,
  VEK_STAB_N_FUN = 36,
  VEK_STAB_N_STSYM = 38,
  VEK_STAB_N_LCSYM = 40,
  VEK_STAB_N_BINCL = 130,
  VEK_STAB_N_EINCL = 162,
  VEK_STAB_N_EXCL = 194,
};
constexpr uint64_t VEK_STAB_ENTRY_SIZE = 12;

// The merge state of one link, kept by the caller, zero at start.
struct vek_stab_link_info {
  vek_string_block *strings;
  vek_strhash *includes;  // N_BINCL names to their vek_stab_include_total lists
  vek_section_record *stabstr;
};

struct vek_stab_exclusion {
  vek_stab_exclusion *next;
  uint64_t offset;  // of the N_BINCL entry in the input section
  uint64_t value;   // the block's character sum
  uint8_t type;     // N_BINCL kept, N_EXCL dropped
};

// One seen header-file block.
struct vek_stab_include_total {
  vek_stab_include_total *next;
  uint64_t sum;    // the block's characters as signed octets
  uint64_t count;  // number of characters
  char *chars;     // heap, trimmed to count
};

// Per input ".stab" section; the new string index of each entry follows.
struct vek_stab_section_info {
  vek_stab_exclusion *exclusions;
  uint64_t *skips;  // null, or per entry the octets removed before it
  uint64_t count;   // entries in the input section
  uint64_t *string_index() { return reinterpret_cast<uint64_t *>(this + 1); }
};
static_assert(sizeof(vek_stab_section_info) % 8 == 0);

constexpr uint64_t VEK_STAB_REMOVED = ~(uint64_t)0;

bool _vek_stabs_prepare_link(vek *file, vek_stab_link_info *info, vek_section_record *stab,
                             vek_section_record *stabstr, void **holder, uint64_t *string_offset);
// TEST tells whether the relocation at an offset of STAB refers to a
// discarded symbol; true when entries were removed.
bool _vek_stabs_drop_unused(vek *file, vek_section_record *stab, void *section_info,
                            bool (*test)(uint64_t offset, void *data), void *data);
bool _vek_stabs_emit_section(vek *output, vek_stab_link_info *info, vek_section_record *stab, void **holder,
                             unsigned char *contents);
bool _vek_stabs_emit_strings(vek *output, vek_stab_link_info *info);
// Frees the shared strings and the include totals (also done by
// _vek_stabs_emit_strings).
void _vek_stabs_info_free(vek_stab_link_info *info);
uint64_t _vek_stabs_map_offset(vek_section_record *stab, void *section_info, uint64_t offset);

#endif

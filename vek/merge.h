// Merging of mergeable sections in a link: equal strings or constants of
// all compatible input sections going to one output section are stored once,
// in the first section of their group (the representative), and a string
// that is the tail of a longer one is stored inside it. Offsets into any
// member are mapped to the offset of their entry's copy.
//
// The caller (the ELF linker) keeps the head of the group list and, in each
// input section's own data, the place that points at its member record.
#ifndef VEK_MERGE_H
#define VEK_MERGE_H

#include <type_traits>

#include "vek/vek.h"

struct vek_link_params;

// One unique entry; its bytes follow the header.
struct vek_merge_entry {
  uint32_t len;        // octets, a string's terminating character included
  uint32_t alignment;  // largest alignment any occurrence needs; 0 once a tail
  union {
    uint64_t offset;             // after layout: offset in the representative
    vek_merge_entry *container;  // before layout, for a tail: the entry it ends
  } place;
  vek_merge_entry *next;  // next entry in order of first appearance
  unsigned char *bytes() { return reinterpret_cast<unsigned char *>(this + 1); }
  const unsigned char *bytes() const { return reinterpret_cast<const unsigned char *>(this + 1); }
};
static_assert(sizeof(vek_merge_entry) % 8 == 0);

// The unique entries of one group. The entries live in the pool of
// `entries`; the slot arrays are heap blocks, remade when they grow.
struct vek_merge_table {
  vek_strhash entries;
  vek_merge_entry *first;
  vek_merge_entry *last;
  uint32_t entsize;
  bool strings;
  uint32_t slot_count;       // a power of two
  uint64_t *slot_keys;       // (hash << 32) | length; 0 marks an empty slot
  vek_merge_entry **slot_entries;
};

struct vek_merge_group;

// An occurrence's target in the offset map: its entry until the map is
// first used, then the entry's output offset.
union vek_merge_target {
  vek_merge_entry *entry;
  uint64_t offset;
};

// One recorded input section.
struct vek_merge_input {
  vek_merge_input *next;
  vek_section_record *section;
  void **holder;  // the caller's place pointing at this record
  vek_merge_group *group;
  vek_section_record *representative;
  vek_merge_entry *first_entry;  // only on the representative
  uint32_t map_count;
  uint32_t *map_offsets;  // map_count offsets, then the section's input size
  vek_merge_target *map_targets;
  uint32_t *low_bounds;  // per 32-octet block: first map index above its start
  uint32_t map_state;    // VEK_MERGE_MAP_*
};
static_assert(std::is_trivially_destructible_v<vek_merge_input>);

enum : uint32_t {
  VEK_MERGE_MAP_UNPREPARED = 0,
  VEK_MERGE_MAP_FAILED = 1,
  VEK_MERGE_MAP_READY = 2,
};

struct vek_merge_group {
  vek_merge_group *next;
  vek_merge_input *members;
  vek_merge_input **members_tail;
  vek_merge_table *table;
};
static_assert(std::is_trivially_destructible_v<vek_merge_group>);

// Records S of FILE as a merge candidate. HEAD is the place of the group
// list head; HOLDER gets the member record (or null when S is passed over).
bool _vek_add_merge_section(vek *file, void **head, vek_section_record *section, void **holder);
// Reads, merges and lays out every group. REMOVE, when given, is told of
// each section that leaves merging.
bool _vek_merge_all_sections(vek *output, vek_link_params *params, void *groups,
                             void (*remove)(vek *output, vek_section_record *section));
// Writes the merged contents of a representative into the output.
bool _vek_write_merged_section(vek *output, vek_section_record *section, void *record);
// Maps OFFSET of *SECTION; *SECTION may become the representative.
uint64_t _vek_merged_offset(vek *output, vek_section_record **section, void *record, uint64_t offset);
void _vek_merge_info_free(void *groups);

// The hash of an entry's bytes and length (exposed for the benchmark and tests).
uint32_t _vek_merge_hash(const unsigned char *bytes, uint32_t len);

#endif

// ELF writing: the string-table builder, the output section headers, the
// segment map, the file layout (section numbers, the output symbol table,
// file positions, program headers) and the object writer that finishes a
// file through its target vector.
//
// The road of an output file: its sections, symbols and relocations are
// set by the caller; the first store of contents (or closing) lays the file
// out once; closing writes the relocation sections, the sections whose
// size was only known late, the section-name table and the headers.
// Records allocated here live in the handle's pool and stay trivially
// destructible; the builders of string tables live on the heap.
#ifndef VEK_ELF_ELF_WRITE_H
#define VEK_ELF_ELF_WRITE_H

#include <type_traits>

#include "vek/elf/elf.h"

// ---------------------------------------------------------------------------
// String-table builder

// One string of the builder; entries live in one array indexed by the
// entry index handed to callers (entry 0 stands for the empty string).
struct elf_strtab_entry {
  const char *string;
  // Before layout: length with its NUL. After layout: negative for a
  // string stored inside another one, 0 for a dropped one.
  int32_t len;
  uint32_t refcount;
};

// Copies of added strings, in blocks freed with the table.
struct elf_strtab_block;

struct elf_strtab_pool {
  // Before layout, the hash table: open addressing with linear probing,
  // each slot holding the upper 32 bits of a string's hash and its entry
  // index (index 0: empty). Positions are the top bits of that hash, so
  // growing walks both tables in order. The table always has at least
  // twice as many slots as entries; layout turns the same memory into the
  // sort's scratch space and then into the entries' offsets.
  union {
    uint64_t *hash_slots;
    uintptr_t *offsets;
  } u;
  uint32_t hash_bits;
  uintptr_t entry_count;
  uintptr_t slot_count;
  uintptr_t finished_size;
  elf_strtab_entry *entries;
  elf_strtab_block *blocks;
  char *block_next;
  size_t block_left;
};

// Saved reference counts of a table (general allocator; the caller frees).
struct elf_strtab_saved {
  uintptr_t entry_count;
  uint32_t refcounts[1];
};

constexpr uintptr_t ELF_STRTAB_NO_INDEX = ~(uintptr_t)0;

elf_strtab_pool *_vek_elf_strtab_create();
// Makes room for COUNT more strings at once, for callers that know how many
// they will add; false (table unchanged) when memory runs out.
bool _vek_elf_strtab_reserve(elf_strtab_pool *table, uintptr_t count);
void _vek_elf_strtab_destroy(elf_strtab_pool *table);
uintptr_t _vek_elf_strtab_insert(elf_strtab_pool *table, const char *string, bool copy);
// Fetches the hash slot STRING would start from into the cache, for a
// caller that inserts many strings and knows them some steps ahead.
void _vek_elf_strtab_prefetch(const elf_strtab_pool *table, const char *string);
void _vek_elf_strtab_ref(elf_strtab_pool *table, uintptr_t index);
void _vek_elf_strtab_unref(elf_strtab_pool *table, uintptr_t index);
uint32_t _vek_elf_strtab_ref_count(elf_strtab_pool *table, uintptr_t index);
void _vek_elf_strtab_clear_refs(elf_strtab_pool *table);
elf_strtab_saved *_vek_elf_strtab_snapshot(elf_strtab_pool *table);
void _vek_elf_strtab_rollback(elf_strtab_pool *table, const elf_strtab_saved *saved);
uintptr_t _vek_elf_strtab_total_size(const elf_strtab_pool *table);
uintptr_t _vek_elf_strtab_entry_count(const elf_strtab_pool *table);
void _vek_elf_strtab_layout(elf_strtab_pool *table);
uintptr_t _vek_elf_strtab_final_offset(elf_strtab_pool *table, uintptr_t index);
const char *_vek_elf_strtab_string(elf_strtab_pool *table, uintptr_t index, uintptr_t *offset);
bool _vek_elf_strtab_write(vek *file, elf_strtab_pool *table);

// ---------------------------------------------------------------------------
// File header, section header table and program headers of one class

int vek_elf64_emit_program_headers(vek *file, elf_phdr_rec *headers, uint32_t count);
int vek_elf32_emit_program_headers(vek *file, elf_phdr_rec *headers, uint32_t count);
bool vek_elf64_emit_file_and_section_headers(vek *file);
bool vek_elf32_emit_file_and_section_headers(vek *file);
using elf_digest_feed_fn = void (*)(const void *data, size_t size, void *arg);
bool vek_elf64_digest_contents(vek *file, elf_digest_feed_fn feed, void *arg);
bool vek_elf32_digest_contents(vek *file, elf_digest_feed_fn feed, void *arg);

// ---------------------------------------------------------------------------
// Output section headers

// Shared by the per-section preparation: the link (or none) and the failure
// flag that stops the walk.
struct elf_header_progress {
  vek_link_params *link;
  bool failed;
};

void _vek_elf_prepare_section_header(vek *file, vek_section_record *section, elf_header_progress *progress);
bool _vek_elf_init_reloc_header(vek *file, elf_shdr_rec **slot, const char *section_name, bool rela,
                                bool name_later);
bool _vek_elf_name_reloc_section(vek *file, elf_shdr_rec *header, const char *section_name, bool rela);
void _vek_elf_write_group_contents(vek *file, vek_section_record *section, bool *failed);
bool _vek_elf_symbol_is_global(vek *file, vek_symbol_record *symbol);
bool _vek_elf_symbol_is_dropped(const vek_symbol_record *symbol);
uint32_t _vek_elf_find_matching_section(vek *output, const elf_shdr_rec *input_header, uint32_t hint);
bool _vek_elf_copy_special_section_fields(const vek *input, vek *output, const elf_shdr_rec *input_header,
                                          elf_shdr_rec *output_header, uint32_t section_number);

// ---------------------------------------------------------------------------
// Copying private data from an input (the copier's slots)

bool _vek_elf_copy_private_file_data(vek *input, vek *output);
bool _vek_elf_setup_output_section_data(vek *input, vek_section_record *input_section, vek *output,
                                        vek_section_record *output_section, vek_link_params *link);
bool _vek_elf_copy_symbol_extra(vek *input, vek_symbol_record *input_symbol, vek *output,
                                vek_symbol_record *output_symbol);
// Shrinks SHT_GROUP sections by the members that will not be written: those
// whose output section is MARKER (none: the copier's dropped members).
bool _vek_elf_resize_group_sections(vek *file, vek_section_record *marker);
bool _vek_elf_copy_segment_layout(vek *input, vek *output);

// ---------------------------------------------------------------------------
// Segment map

// One program header being planned; SECTIONS has SECTION_COUNT entries
// (the record is allocated with room for them).
struct elf_segment_entry {
  elf_segment_entry *next;
  uint64_t p_type;
  uint64_t p_flags;
  uint64_t p_paddr;
  uint64_t vaddr_offset;
  uint64_t p_align;
  uint64_t fixed_size;
  uint32_t flags_fixed : 1;
  uint32_t paddr_fixed : 1;
  uint32_t align_fixed : 1;
  uint32_t size_fixed : 1;
  uint32_t has_file_header : 1;
  uint32_t has_program_headers : 1;
  uint32_t lma_zero_order : 1;
  uint32_t order_index;
  uint32_t section_count;
  vek_section_record *sections[1];
};
static_assert(std::is_trivially_destructible_v<elf_segment_entry>);

// A zeroed entry with room for COUNT sections, from the file's pool.
elf_segment_entry *_vek_elf_new_segment_entry(vek *file, uint32_t count);
bool _vek_elf_build_segment_map(vek *file, vek_link_params *link, bool *relayout);
uint64_t get_program_header_size(vek *file, vek_link_params *link);
elf_segment_entry *_vek_elf_make_load_segment(vek *file, vek_section_record **sections, uint32_t from, uint32_t to,
                                              bool with_headers);
int _vek_elf_section_order(const void *a, const void *b);
int _vek_elf_segment_order(const void *a, const void *b);
elf_segment_entry *_vek_elf_new_dynamic_segment(vek *file, vek_section_record *section);
elf_phdr_rec *_vek_elf_segment_of_section(vek *file, vek_section_record *section);

// ---------------------------------------------------------------------------
// File layout

bool _vek_elf_lay_out_file(vek *file, vek_link_params *link);
bool _vek_elf_prepare_file_header(vek *file, vek_link_params *link);
uint64_t _vek_elf_place_section_in_file(elf_shdr_rec *header, uint64_t offset, bool align, uint32_t file_align_log2);
bool _vek_elf_adjust_header_for_pie(vek *file, vek_link_params *link);
bool _vek_elf_section_in_segment(const elf_shdr_rec *header, const elf_phdr_rec *segment, bool vma_check,
                                 bool strict);
// The second half of the layout (file positions, program headers, the
// symbol string table); called by _vek_elf_lay_out_file.
bool _vek_elf_assign_file_positions(vek *file, vek_link_params *link);
// The name of a section the writer handles late: ".ctf" or ".ctf." + more.
bool _vek_elf_is_ctf_name(const char *name);

// ---------------------------------------------------------------------------
// The object writer

bool _vek_elf_write_object(vek *file);
bool _vek_elf_write_core(vek *file);
bool _vek_elf_store_section_contents(vek *file, vek_section_record *section, const void *data, uint64_t offset,
                                     uint64_t count);
int _vek_elf_header_bytes(vek *file, vek_link_params *link);

#endif

// Writing COFF objects and PE images (Microsoft "PE Format"): the file
// layout (section order, target indexes, data positions padded to
// FileAlignment), section contents, the section table with PE
// characteristics and long names, relocations, the file and optional
// headers, and the image checksum.
//
// The writer runs in two passes: the layout places every piece before any
// contents are written, and the closing write fills the headers and tables
// into their slots. Traps: a section name longer than eight characters is
// "/offset" in decimal up to 9999999 and "//" with six base-64 digits
// beyond; a section of 65535 or more relocations stores the count in a
// first relocation entry; sections of size 0 take no header slot; the
// checksum is taken over the finished file with its own field as zero.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vek/coff/coff.h"
#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"

namespace {

constexpr const char k_coffcode[] = "coffcode";
// The size has to stay even. pe_write_checksum adds the file up in byte pairs, chunk by chunk, and
// an odd chunk size would split a pair across two reads.
constexpr uint64_t k_checksum_chunk = 1u << 20;
// Position in the file of the field that gives the PE signature's offset.
constexpr uint32_t k_pe_header_offset_field = 60;
// Distance from the PE signature to CheckSum: 4 signature bytes, 20 bytes of file header and 64
// bytes into the optional header.
constexpr uint32_t k_checksum_field = 88;

// Works by remainder, so the alignment need not be a power of two, and 0 or 1 leaves the value
// alone. With v = 1000 and align = 512 the remainder is 488, so 24 is added to give 1024. A sum
// past 64 bits wraps, so a caller near the limit must test first, as the layout does for
// reloc_start.
uint64_t coff_round_up(uint64_t v, uint64_t align) {
  if (align <= 1) return v;
  const uint64_t r = v % align;
  return r ? v + (align - r) : v;
}

bool coff_starts_with(const char *name, const char *prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Seeks before it writes, so the handle is left just past the data; coff_write_image relies on
// that to append the optional header. A short write counts as failure.
bool coff_write_at(vek *handle, uint64_t position, const void *data, uint64_t count) {
  return position <= INT64_MAX && vek_io_seek(handle, static_cast<int64_t>(position), SEEK_SET) == 0 &&
         vek_io_write(data, count, handle) == static_cast<int64_t>(count);
}

}  // namespace

// Fills all eight bytes of a section header's name field. The field carries no terminator when it
// is full, so it must not be read as a C string.
void coff_long_name_field(uint64_t offset, char name[8]) {
  std::memset(name, 0, 8);
  // Seven digits are the most that fit behind the slash: 9999999 fills the field exactly.
  if (offset <= 9999999) {
    char text[16];
    std::snprintf(text, sizeof text, "/%lu", static_cast<unsigned long>(offset));
    std::memcpy(name, text, std::strlen(text) < 8 ? std::strlen(text) : 8);
    return;
  }
  static constexpr char k_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  name[0] = '/';
  name[1] = '/';
  // Digits are produced from the last place to the first, so the most significant ends up at
  // name[2] and small values are padded with 'A'. Offset 10000000 splits into 0, 0, 38, 9, 26, 0
  // and gives "//AAmJaA".
  for (int i = 7; i >= 2; --i) {
    name[i] = k_digits[offset % 64];
    offset /= 64;
  }
}

namespace {

// Builds the header's characteristics from the section's name first and its flags second.
// Alignment bits are not set here; coff_write_image adds them for objects.
uint32_t coff_section_characteristics(const vek_section_record *s) {
  const char *name = s->name;
  // Debugging sections are recognised by name prefix and get one fixed value, whatever their flags
  // say. A new flag rule added further down therefore does not reach them.
  if (coff_starts_with(name, ".debug") || coff_starts_with(name, ".zdebug") ||
      coff_starts_with(name, ".gnu.linkonce.wi.") || coff_starts_with(name, ".gnu.linkonce.wt.") ||
      coff_starts_with(name, ".stab"))
    return 0x42000040;
  const uint32_t f = s->flags;
  uint32_t c = 0;
  if (f & VEK_SECF_CODE) c |= COFF_SCN_CNT_CODE;
  if (f & (VEK_SECF_DATA | VEK_SECF_DEBUGGING)) c |= COFF_SCN_CNT_INITIALIZED_DATA;
  // Allocated but not loaded means the section takes memory and has no bytes to load, as .bss
  // does.
  if ((f & VEK_SECF_ALLOC) && !(f & VEK_SECF_LOAD)) c |= COFF_SCN_CNT_UNINITIALIZED_DATA;
  if (f & (VEK_SECF_DEBUGGING | VEK_SECF_EXCLUDE | VEK_SECF_NEVER_LOAD)) c |= COFF_SCN_MEM_DISCARDABLE;
  // This bit and the write bit are granted by default: a flag on the section takes them away,
  // while the other bits here need a flag to be set.
  if (!(f & VEK_SECF_TARGET_30)) c |= 0x40000000;
  if (!(f & VEK_SECF_READONLY)) c |= COFF_SCN_MEM_WRITE;
  if (f & VEK_SECF_CODE) c |= 0x20000000;
  if (f & VEK_SECF_TARGET_27) c |= 0x10000000;
  return c;
}

// For a link-once section: sets the Selection of its section symbol's
// auxiliary entry and moves that symbol to the place of the section's first
// symbol in the output list.
void coff_place_comdat_symbol(vek *handle, vek_section_record *section) {
  // Runs while the section table is written, before coff_renumber_symbols, so that the numbering
  // sees the new order. Without an output symbol list there is nothing to place.
  if (!handle->out_symbols) return;
  int64_t first = -1;
  int64_t found = -1;
  // The list ends at symbol_count or at the first null entry, whichever comes first.
  for (uint32_t i = 0; i < handle->symbol_count && handle->out_symbols[i]; ++i) {
    vek_symbol_record *symbol = handle->out_symbols[i];
    if (symbol->section != section) continue;
    if (first < 0) first = i;
    // The owner must be a COFF handle with its data present before the cast below, because only
    // then is the record the start of a coff_library_symbol with a native slot.
    if (!symbol->name || std::strcmp(symbol->name, section->name) != 0 || !symbol->owner ||
        !coff_is_coff_family(symbol->owner) || !symbol->owner->format_data)
      continue;
    coff_symbol_slot *native = reinterpret_cast<coff_library_symbol *>(symbol)->native;
    // A section symbol is told from an ordinary symbol of the same name by being static, of type
    // 0, and followed by at least one auxiliary entry.
    if (!native || native->entry.sym.storage_class != COFF_CLASS_STATIC || native->entry.sym.type != 0 ||
        native->entry.sym.aux_count == 0)
      continue;
    found = i;
    // Auxiliary entries sit directly behind their symbol in the slot table, so the next slot is
    // the one that holds the section's details.
    coff_symbol_slot *aux = native + 1;
    if (aux->flags & COFF_SLOT_SYMBOL) _vek_assert_failed(k_coffcode, 3873);
    // Selection values of the PE format: 1 allows no duplicates, 2 keeps any one copy, 3 demands
    // equal size and 4 an exact match. The default case takes the remaining link-once kind.
    switch (section->flags & VEK_SECF_LINK_ONCE_KIND) {
      case VEK_SECF_LINK_DUPLICATES_DISCARD:
        aux->entry.aux.section.selection = 2;
        break;
      case VEK_SECF_LINK_DUPLICATES_ONE_ONLY:
        aux->entry.aux.section.selection = 1;
        break;
      case VEK_SECF_LINK_DUPLICATES_SAME_SIZE:
        aux->entry.aux.section.selection = 3;
        break;
      default:
        aux->entry.aux.section.selection = 4;
        break;
    }
    break;
  }
  // Moves the symbol by shifting those before it up one place, which keeps their relative order.
  // With first = 3 and found = 5, entries 3 and 4 go to 4 and 5, and the old entry 5 lands at 3.
  if (found > first && first >= 0) {
    vek_symbol_record *moving = handle->out_symbols[found];
    std::memmove(&handle->out_symbols[first + 1], &handle->out_symbols[first],
                 static_cast<size_t>(found - first) * sizeof(vek_symbol_record *));
    handle->out_symbols[first] = moving;
  }
}

// The checksum field of the finished image: the 16-bit folded sum of the
// file (the field read as zero) plus the file's length, in one sequential
// pass through one buffer.
bool pe_write_checksum(vek *handle) {
  unsigned char offset_bytes[2] = {};
  if (vek_io_seek(handle, k_pe_header_offset_field, SEEK_SET) != 0) return false;
  const int64_t got = vek_io_read(offset_bytes, 2, handle);
  if (got <= 0) return false;
  const uint64_t pe_offset = got == 2 ? vek_read_le16(offset_bytes) : offset_bytes[0];
  const unsigned char zero[4] = {};
  // The field is cleared in the file itself, so the loop below can sum every byte without a
  // special case for these four.
  if (!coff_write_at(handle, pe_offset + k_checksum_field, zero, 4)) return false;

  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[k_checksum_chunk]);
  if (!buffer) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  // The write above left the position behind the field, and the sum has to begin at byte 0.
  if (vek_io_seek(handle, 0, SEEK_SET) != 0) return false;
  uint32_t sum = 0;
  uint64_t length = 0;
  for (;;) {
    const int64_t n = vek_io_read(buffer.get(), k_checksum_chunk, handle);
    if (n < 0) return false;
    if (n == 0) break;
    const uint64_t bytes = static_cast<uint64_t>(n);
    uint64_t i = 0;
    for (; i + 1 < bytes; i += 2) {
      sum += static_cast<uint32_t>(buffer[i]) | static_cast<uint32_t>(buffer[i + 1]) << 8;
      // Folds the carry back in after each word, which keeps the sum within 16 bits: 0xffff +
      // 0x0001 = 0x10000 folds to 0x0001.
      sum = (sum + (sum >> 16)) & 0xffff;
    }
    // An odd chunk only ends the file: chunks are even in size.
    if (i < bytes) {
      sum += buffer[i];
      sum = (sum + (sum >> 16)) & 0xffff;
    }
    length += bytes;
    // A chunk that is not full is taken as the end of the file, which saves a further read.
    if (bytes < k_checksum_chunk) break;
  }
  unsigned char field[4];
  // The length is added after the folding, so the stored value can exceed 16 bits; it is cut to
  // 32.
  vek_write_le32(static_cast<uint32_t>(sum + length), field);
  return coff_write_at(handle, pe_offset + k_checksum_field, field, 4);
}

// The optional header of an image: the handle's PE header with the sizes,
// bases and data-directory entries that follow from the sections.
void pe_fill_optional_header(vek *handle, pe_internal_optional_header *out) {
  // Starts from the handle's stored header, so fields not recomputed below keep their values. It
  // needs the final section sizes and file offsets from the layout, and writes_reloc_section from
  // the section table loop in coff_write_image.
  pe_private_data *pe = pe_data(handle);
  *out = pe_internal_optional_header{};
  pe_internal_image_header &p = out->pe;
  p = pe->optional_header;
  coff_internal_aout_header &c = out->common;
  c.magic = 0x20b;
  p.magic = 0x20b;
  const uint64_t base = p.image_base;
  const uint64_t fa = p.file_alignment;
  for (vek_section_record *s = handle->first_section; s; s = s->next) {
    if (std::strcmp(s->name, ".text") == 0) {
      c.text_start = s->size ? s->vma : 0;
    } else if (std::strcmp(s->name, ".data") == 0) {
      c.data_start = s->vma;
    } else if (std::strcmp(s->name, ".bss") == 0) {
      c.bss_size = s->size;
      // Initialised data is taken to start at .bss when there is no .data yet or when .bss lies
      // lower.
      if (s->size && (c.data_start == 0 || s->vma < c.data_start)) c.data_start = s->vma;
    }
  }
  c.entry = handle->entry_address;
  c.bss_size = coff_round_up(c.bss_size, fa);

  // Fills one data directory from the section of that name. A missing section, or one without PE
  // data, leaves the entry as it was; a virtual size of 0 sets the size and keeps the old address.
  auto fill = [&](int index, const char *name) {
    vek_section_record *s = vek_lookup_section(handle, name);
    pe_section_data *d = s ? pe_section_data_of(s) : nullptr;
    if (!d) return;
    p.data_directory[index].size = static_cast<int64_t>(d->virtual_size);
    if (d->virtual_size != 0) {
      // Directory addresses are relative to the image base: a section at 0x140003000 with base
      // 0x140000000 is stored as 0x3000.
      p.data_directory[index].virtual_address = static_cast<int64_t>(static_cast<uint32_t>(s->vma - base));
      // Marking the section as data makes the loop below count it in the initialised data size, so
      // the directories must be filled before that loop.
      s->flags |= VEK_SECF_DATA;
    }
  };
  fill(0, ".edata");
  fill(2, ".rsrc");
  fill(3, ".pdata");
  // An import directory that already has an address is kept, since its table need not be a section
  // of its own.
  if (p.data_directory[1].virtual_address == 0) fill(1, ".idata");
  if (pe->writes_reloc_section) fill(5, ".reloc");
  p.number_of_rva_and_sizes = PE_DATA_DIRECTORIES;

  uint64_t code = 0, data = 0;
  bool headers_set = false;
  p.size_of_headers = 0;
  vek_section_record *last = nullptr;
  for (vek_section_record *s = handle->first_section; s; s = s->next) {
    if (s->size == 0) continue;
    // Code and data totals count each section at its size rounded to the file alignment. A section
    // with both flags adds to both totals.
    const uint64_t rounded = coff_round_up(s->size, fa);
    if (s->flags & VEK_SECF_CODE) code += rounded;
    if (s->flags & VEK_SECF_DATA) data += rounded;
    if (!headers_set) {
      p.size_of_headers = static_cast<uint32_t>(s->file_offset);
      headers_set = true;
    }
    if (pe_section_data_of(s)) last = s;
  }
  c.code_size = code;
  c.data_size = data;
  p.size_of_code = code;
  p.size_of_initialized_data = data;
  p.size_of_uninitialized_data = c.bss_size;
  // The list is in address order after the layout, so the last non-empty section ends the image.
  // With a relative address of 0x3000, virtual size 0x210, file alignment 0x200 and section
  // alignment 0x1000, the end is 0x3400 and the image size 0x4000. Without such a section the
  // stored size stands.
  if (last) {
    const uint64_t end = last->vma - base + coff_round_up(pe_section_data_of(last)->virtual_size, fa);
    p.size_of_image = static_cast<uint32_t>(coff_round_up(end, p.section_alignment));
  }
  // Left at 0 here; pe_write_checksum puts in the real value once the whole file is written.
  p.checksum = 0;
}

}  // namespace

// Fixes section order, target indexes, file offsets and padded sizes, and the point where
// relocations may start. It runs once per output, from whichever of coff_put_section_contents and
// coff_write_image comes first, and output_begun marks it done.
bool coff_compute_file_layout(vek *handle) {
  pe_private_data *pe = pe_data(handle);
  coff_object_data *c = &pe->coff;
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  const uint32_t fa = pe->optional_header.file_alignment, sa = pe->optional_header.section_alignment;
  // The unit for file positions and sizes: the file alignment if there is one, 1 for a link
  // without one, and 512 otherwise.
  const uint64_t page = (c->link_info || fa != 0) ? (fa ? fa : 1) : 512;
  // A nonzero entry address turns the output into an image, which decides below whether room is
  // kept for an optional header.
  if (handle->entry_address != 0) handle->file_flags |= VEK_FILE_EXEC_P;
  const bool image = handle->file_flags & VEK_FILE_EXEC_P;
  // This clears paging, so the offset adjustment further down applies only when both alignments
  // are at least 4096.
  if (sa < 4096 || fa < 4096) handle->file_flags &= ~uint32_t(VEK_FILE_D_PAGED);
  const bool paged = handle->file_flags & VEK_FILE_D_PAGED;

  // Sections an image gains without an address of their own (the .stab
  // and .stabstr a copy converts debugging information into) would lie
  // below the image base: they follow the image's last section instead.
  if (image && std::strncmp(handle->target->target_name, "pei-", 4) == 0) {
    const uint64_t base = pe->optional_header.image_base;
    uint64_t end = base;
    for (vek_section_record *s = handle->first_section; s; s = s->next) {
      if (s->vma < base) continue;
      const pe_section_data *d = pe_section_data_of(s);
      // The larger of the two sizes is used, so that a section with more memory than file data is
      // not overlapped.
      const uint64_t span = d && d->virtual_size > s->size ? d->virtual_size : s->size;
      end = std::max(end, s->vma + span);
    }
    // Places unallocated, non-empty sections that lie below the base, each at the next section
    // alignment. If the image ends at 0x140003210 and the alignment is 0x1000, the first one goes
    // to 0x140004000. This has to precede the sort, which then puts them last.
    for (vek_section_record *s = handle->first_section; s; s = s->next) {
      if (s->vma >= base || (s->flags & VEK_SECF_ALLOC) || s->size == 0 || std::strcmp(s->name, ".lib") == 0)
        continue;
      end = coff_round_up(end, sa ? sa : 1);
      vek_section_set_address(s, end);
      end += s->size;
    }
  }

  // Sections in address order.
  std::vector<vek_section_record *> order;
  order.reserve(handle->num_sections);
  for (vek_section_record *s = handle->first_section; s; s = s->next) order.push_back(s);
  // Stability matters for objects, whose sections often share address 0: equal addresses keep
  // their existing order.
  std::stable_sort(order.begin(), order.end(),
                   [](const vek_section_record *a, const vek_section_record *b) { return a->vma < b->vma; });
  vek_section_record *prev = nullptr;
  // Relinks the handle's own list in the sorted order, since later walks, among them the section
  // table's, follow first_section and next.
  for (vek_section_record *s : order) {
    s->prev = prev;
    if (prev)
      prev->next = s;
    else
      handle->first_section = s;
    prev = s;
  }
  if (prev) prev->next = nullptr;
  handle->last_section = prev;
  c->sections_indexed = UINT32_MAX;

  int32_t next_index = 1;
  for (vek_section_record *s : order) {
    // Empty sections use up no number, in step with the section table, which writes no header for
    // them; index 1 is only a placeholder that they share with the first real section.
    if (s->size == 0) {
      s->target_index = 1;
      continue;
    }
    s->target_index = next_index++;
    if (static_cast<uint32_t>(next_index) >= hooks->max_sections) {
      vek_set_error(VEK_ERR_TOO_BIG);
      _vek_report_error("%pB: too many sections (%d)", handle, next_index);
      return false;
    }
  }

  // Room is kept for a header per section, empty ones included, so the table written later may be
  // shorter than its space but cannot run into the contents.
  uint64_t position = hooks->file_header_size + (image ? hooks->optional_header_size : 0) +
                      static_cast<uint64_t>(hooks->section_header_size) * handle->num_sections;
  vek_section_record *previous_with_space = nullptr;
  bool last_needs_padding = false;
  for (vek_section_record *s : order) {
    if (!coff_section_data_make(handle, s)) return false;
    pe_section_data *d = pe_section_data_of(s);
    // Taken before the size is padded below, so an unset virtual size records the real number of
    // bytes and not the rounded one.
    if (d && d->virtual_size == 0) d->virtual_size = s->size;
    if (std::strcmp(s->name, ".lib") == 0) vek_section_set_address(s, 0);
    if (!(s->flags & VEK_SECF_CONTENTS) || s->size == 0) continue;
    // Keeps the unpadded size, because s->size is about to become the size in the file.
    s->input_size = s->size;
    if (image) {
      const uint64_t aligned = coff_round_up(position, page);
      if (previous_with_space && (previous_with_space->flags & VEK_SECF_LOAD))
        previous_with_space->size += aligned - position;
      position = aligned;
    }
    // Makes the file offset agree with the address modulo the page. For page 0x1000, address
    // 0x140001200 and position 0x1000 the difference leaves 0x200, so the data goes to 0x1200.
    if (paged && (s->flags & VEK_SECF_ALLOC)) position += (s->vma - position) % page;
    s->file_offset = position;
    const uint64_t old_size = s->size;
    s->size = coff_round_up(s->size, page);
    if (image) {
      position = coff_round_up(position + s->size, page);
      // The section's size covers everything up to the next aligned position. At offset 0x400 with
      // 0x123 bytes and a 0x200 page, the next position is 0x600 and the size becomes 0x200.
      s->size = position - s->file_offset;
    } else {
      s->size = coff_round_up(s->size, uint64_t{1} << s->align_log2);
      position += s->size;
    }
    last_needs_padding = s->size != old_size || (d && d->virtual_size < s->size);
    previous_with_space = s;
  }
  if (previous_with_space && last_needs_padding) {
    // One zero written at the last byte stretches the file to its full padded length, even if the
    // last section's contents stop short of it. Contents are written later, so the byte cannot
    // overwrite them.
    const unsigned char zero = 0;
    if (!coff_write_at(handle, position - 1, &zero, 1)) return false;
  }
  // Rounding to 4 can add up to 3, so a position within 3 of the limit is held at the maximum
  // where it would otherwise wrap to a small offset.
  pe->reloc_start = position > UINT64_MAX - 3 ? UINT64_MAX : coff_round_up(position, 4);
  handle->output_begun = 1;
  return true;
}

// The first call for an output triggers the layout, so sections must have their sizes and
// addresses before any contents are put.
bool coff_put_section_contents(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                               uint64_t count) {
  if (!handle->output_begun && !coff_compute_file_layout(handle)) return false;
  if (std::strcmp(section->name, ".lib") == 0) {
    // Each record counts one library in the load address.
    const auto *bytes = static_cast<const unsigned char *>(data);
    uint64_t at = 0;
    // Each record opens with its own length in 32-bit words. Records of 3 and 5 words fill 32
    // bytes and raise the address by 2. A length of 0 would never advance, and one beyond the data
    // would overrun it, so both stop the walk and trip the assertion.
    while (at < count) {
      if (count - at < 4) break;
      const uint64_t words = handle->target->data_load_u32(bytes + at);
      if (words == 0 || words > (count - at) / 4) break;
      at += words * 4;
      ++section->lma;
    }
    if (at != count) _vek_assert_failed(k_coffcode, 4431);
  }
  // Offset 0 belongs to the file header, so it marks a section that got no place in the file; its
  // contents are dropped and the call succeeds.
  if (section->file_offset == 0) return true;
  if (count == 0) return true;
  return coff_write_at(handle, section->file_offset + offset, data, count);
}

bool coff_write_image(vek *handle) {
  pe_private_data *pe = pe_data(handle);
  coff_object_data *c = &pe->coff;
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  // Sets a default error for the paths below that return false without naming a cause of their
  // own.
  vek_set_error(VEK_ERR_SYSTEM_CALL);
  // Line counts have to be known before the line tables can be given positions below.
  coff_count_line_numbers(handle);
  if (!handle->output_begun && !coff_compute_file_layout(handle)) return false;
  const bool image = handle->file_flags & VEK_FILE_EXEC_P;
  const uint32_t reloc_size = hooks->reloc_entry_size;

  // Relocations, then line numbers, then the symbol table. A COFF final
  // link placed them already, by the counts it could write at most, and
  // wrote them there; those places stand.
  const bool linked = c->link_info != nullptr;
  uint64_t position = pe->reloc_start;
  for (vek_section_record *s = handle->first_section; s; s = s->next) {
    if (s->reloc_total == 0) {
      s->reloc_file_offset = 0;
      continue;
    }
    if (!linked) s->reloc_file_offset = position;
    position += static_cast<uint64_t>(s->reloc_total) * reloc_size;
    // The overflow entry takes a slot of its own: 70000 relocations need 70001 entries.
    if (c->is_pe && s->reloc_total >= 0xffff) position += reloc_size;
  }
  // A second walk, so that all line tables come after the last section's relocations.
  for (vek_section_record *s = handle->first_section; s; s = s->next) {
    if (s->line_count == 0) {
      s->line_file_offset = 0;
      continue;
    }
    if (linked) continue;
    s->line_file_offset = position;
    s->moving_line_offset = position;
    position += static_cast<uint64_t>(s->line_count) * hooks->line_number_entry_size;
  }
  const uint64_t symtab_position = linked ? c->symtab_offset : position;

  // The section table.
  const uint64_t table_position = hooks->file_header_size + (image ? hooks->optional_header_size : 0);
  // One seek serves the whole table: headers are then written back to back, so nothing inside the
  // loop may move the file position.
  if (vek_io_seek(handle, static_cast<int64_t>(table_position), SEEK_SET) != 0) return false;
  const bool final_link = handle->is_linker_output && c->link_info &&
                          c->link_info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE;
  // String offsets count from the table's own four-byte length, so the first name goes to 4. If
  // that is .debug_abbrev, 13 characters and a terminator, its field reads "/4" and the next long
  // name gets "/18".
  uint64_t string_size = 4;
  bool long_names_used = false;
  bool has_reloc_section = false, has_debug = false, has_lines = false, has_relocs = false;
  uint32_t written_sections = 0;
  unsigned char raw[64];
  for (vek_section_record *s = handle->first_section; s; s = s->next) {
    coff_internal_section_header h{};
    const bool is_reloc = std::strcmp(s->name, ".reloc") == 0;
    if (is_reloc) pe->writes_reloc_section = 1;
    const size_t length = std::strlen(s->name);
    if (c->long_section_names && length > 8) {
      // Written as a subtraction so that the test itself cannot overflow; offsets and the table
      // length must fit in 32 bits.
      if (0xfffffffeu - length < string_size) {
        vek_set_error(VEK_ERR_TOO_BIG);
        _vek_report_error("%pB: section %pA: string table overflow at offset %ld", handle, s,
                          static_cast<long>(string_size));
        return false;
      }
      coff_long_name_field(string_size, h.name);
      string_size += length + 1;
      long_names_used = true;
    } else {
      // The header was zeroed, so short names are padded with zeros; a name of eight or more
      // characters fills the field, cut to eight, without a terminator.
      std::memcpy(h.name, s->name, length < 8 ? length : 8);
    }
    const bool is_lib = std::strcmp(s->name, ".lib") == 0;
    h.virtual_address = is_lib ? 0 : s->vma;
    h.raw_size = s->size;
    pe_section_data *d = pe_section_data_of(s);
    h.virtual_size = d ? d->virtual_size : 0;
    h.data_offset = (s->size != 0 && (s->flags & (VEK_SECF_LOAD | VEK_SECF_CONTENTS))) ? s->file_offset : 0;
    h.reloc_offset = s->reloc_file_offset;
    h.line_offset = s->line_file_offset;
    h.reloc_count = s->reloc_total;
    h.line_count = s->line_count;
    h.characteristics = coff_section_characteristics(s);
    if (!(handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC))) {
      const uint32_t power = s->align_log2;
      // Objects store the alignment as its power plus one from bit 20 up: 16 bytes is power 4 and
      // gives 0x500000. The largest that can be stored is 2**13.
      h.characteristics |= static_cast<uint64_t>((power < 13 ? power : 13) + 1) << 20;
      if (power > 13) {
        _vek_report_error("%pB:%s section %s: alignment 2**%u not representable", handle,
                          final_link ? " warning:" : "", s->name, power);
        // A final link goes on with the alignment capped at 2**13, while other output fails.
        if (!final_link) {
          vek_set_error(VEK_ERR_NONREPRESENTABLE);
          return false;
        }
      }
    }
    // The skip comes after the name handling on purpose: an empty section's long name has already
    // taken its string offset, and the string table loop below writes it as well.
    if (s->size == 0) continue;
    std::memset(raw, 0, sizeof raw);
    if (hooks->section_header_out(handle, &h, raw) == 0 ||
        vek_io_write(raw, hooks->section_header_size, handle) != static_cast<int64_t>(hooks->section_header_size))
      return false;
    ++written_sections;
    if (is_reloc) has_reloc_section = true;
    if ((s->flags & VEK_SECF_DEBUGGING) && !is_reloc) has_debug = true;
    if (s->line_count) has_lines = true;
    if (s->reloc_total) has_relocs = true;
    // The symbol list has to be reordered here, before the symbols are numbered and written
    // further down.
    if (s->flags & VEK_SECF_LINK_ONCE) coff_place_comdat_symbol(handle, s);
  }

  coff_internal_file_header fh{};
  fh.machine = vek_arch_of(handle) == VEK_ARCH_I386 ? 0x8664 : 0;
  fh.section_count = written_sections;
  fh.optional_header_size = image ? static_cast<uint16_t>(hooks->optional_header_size) : 0;
  // An object that carries relocations does not claim they were stripped.
  if (!has_reloc_section && !has_relocs) fh.characteristics |= COFF_F_RELOCS_STRIPPED;
  if (image) fh.characteristics |= COFF_F_EXECUTABLE;
  if (!has_lines) fh.characteristics |= COFF_F_LINE_NUMS_STRIPPED;
  if (!has_debug) fh.characteristics |= COFF_F_DEBUG_STRIPPED;
  if (pe->characteristics_read & COFF_F_LARGE_ADDRESS_AWARE) fh.characteristics |= COFF_F_LARGE_ADDRESS_AWARE;

  // Symbols, line numbers and strings, then the relocations.
  c->symtab_offset = symtab_position;
  // A COFF final link wrote the symbols, relocations and strings itself and
  // left the symbol count at 0; its raw entry count stands.
  if (!linked) c->strings_written = false;
  if (handle->symbol_count != 0 && handle->out_symbols) {
    int first_undefined = 0;
    // Numbering comes before the symbols are written and before any relocation, since relocations
    // refer to symbols by these numbers.
    if (!coff_renumber_symbols(handle, &first_undefined)) return false;
    coff_mangle_symbols(handle);
    if (!coff_write_symbols(handle) || !coff_write_line_numbers(handle)) return false;

    for (vek_section_record *s = handle->first_section; s; s = s->next) {
      if (s->reloc_total == 0 || !s->out_relocs) continue;
      if (vek_io_seek(handle, static_cast<int64_t>(s->reloc_file_offset), SEEK_SET) != 0) return false;
      // The first entry carries the true count in its address field and counts itself, so 70000
      // relocations store 70001.
      if (c->is_pe && s->reloc_total >= 0xffff) {
        coff_internal_reloc first{};
        first.address = static_cast<uint64_t>(s->reloc_total) + 1;
        hooks->reloc_out(handle, &first, raw);
        if (vek_io_write(raw, reloc_size, handle) != static_cast<int64_t>(reloc_size)) return false;
      }
      for (uint32_t i = 0; i < s->reloc_total; ++i) {
        vek_reloc *r = s->out_relocs[i];
        coff_internal_reloc out{};
        // The relocation's address is relative to its section; the file form adds the section's
        // address.
        out.address = r->address + s->vma;
        out.type = r->howto ? static_cast<uint16_t>(r->howto->type) : 0;
        vek_symbol_record *symbol = r->symbol_slot ? *r->symbol_slot : nullptr;
        if (!symbol) {
          out.symbol_index = 0;
        } else if (symbol->owner == handle || !symbol->owner) {
          // A section symbol of the absolute section has no entry to point at, so the index is -1.
          if ((symbol->flags & VEK_SYM_SECTION) && vek_is_absolute_section(symbol->section)) {
            out.symbol_index = -1;
          } else {
            out.symbol_index = static_cast<int64_t>(symbol->user_data.i);
            if (symbol->user_data.i >= c->raw_entry_count) {
              vek_set_error(VEK_ERR_BAD_VALUE);
              _vek_report_error("%pB: reloc against a non-existent symbol index: %ld", handle,
                                static_cast<long>(symbol->user_data.i));
              return false;
            }
          }
        } else {
          // A symbol owned by another handle is looked up by name among the output symbols from
          // first_undefined on. A match also replaces the pointer in the slot, so later
          // relocations that share the slot find it without a search.
          vek_symbol_record *match = nullptr;
          for (uint32_t k = static_cast<uint32_t>(first_undefined);
               k < handle->symbol_count && handle->out_symbols[k]; ++k) {
            vek_symbol_record *candidate = handle->out_symbols[k];
            if (candidate->name && symbol->name && std::strcmp(candidate->name, symbol->name) == 0) {
              match = candidate;
              break;
            }
          }
          if (match) {
            *r->symbol_slot = match;
            symbol = match;
          }
          out.symbol_index = static_cast<int64_t>(symbol->user_data.i);
        }
        hooks->reloc_out(handle, &out, raw);
        if (vek_io_write(raw, reloc_size, handle) != static_cast<int64_t>(reloc_size)) return false;
      }
    }
  } else {
    if (!linked) c->raw_entry_count = 0;
    // Long section names need a string table even without symbols. It goes where the symbol table
    // would begin, because readers look for the strings directly behind the last symbol.
    if (long_names_used && !c->strings_written) {
      if (vek_io_seek(handle, static_cast<int64_t>(symtab_position), SEEK_SET) != 0) return false;
      unsigned char size_bytes[4];
      handle->target->hdr_store_32(string_size, size_bytes);
      if (vek_io_write(size_bytes, 4, handle) != 4) return false;
      // Same order and same length test as the section table loop, so each name lands on the
      // offset its header already holds.
      for (vek_section_record *s = handle->first_section; s; s = s->next) {
        const size_t length = std::strlen(s->name);
        if (length > 8 && vek_io_write(s->name, length + 1, handle) != static_cast<int64_t>(length + 1)) return false;
      }
      c->strings_written = true;
    }
  }

  fh.symbol_count = c->raw_entry_count;
  // With no symbols but long names the offset is still given, as it is the only way to find the
  // string table.
  fh.symbol_table_offset = (c->raw_entry_count != 0 || long_names_used) ? symtab_position : 0;
  if (c->raw_entry_count == 0) fh.characteristics |= COFF_F_LOCAL_SYMS_STRIPPED;

  unsigned char header[512];
  static_assert(sizeof header >= 152 + 240);
  std::memset(header, 0, sizeof header);
  if (hooks->file_header_out(handle, &fh, header) != hooks->file_header_size) return false;
  // Ends exactly where the optional header starts; the write further down depends on that position
  // and does no seek.
  if (!coff_write_at(handle, 0, header, hooks->file_header_size)) return false;
  if (!image) return true;

  pe_internal_optional_header optional;
  pe_fill_optional_header(handle, &optional);
  std::memset(header, 0, sizeof header);
  if (hooks->optional_header_out(handle, &optional, header) != hooks->optional_header_size ||
      vek_io_write(header, hooks->optional_header_size, handle) != static_cast<int64_t>(hooks->optional_header_size))
    return false;
  // Has to be the last write, since the sum covers the headers, tables and contents as they stand
  // in the file.
  return pe_write_checksum(handle);
}

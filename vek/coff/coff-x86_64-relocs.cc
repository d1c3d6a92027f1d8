// Relocations of x86-64 COFF (Microsoft "PE Format", "Type Indicators", x64
// processors): the description rows indexed by relocation type, the lookups
// by library code and by name, the reading of a section's relocations into
// library relocations, the link-time description and addend, and the
// special function every named row carries.
//
// COFF keeps addends in the contents. The PC-relative REL32_1 to REL32_5
// types stand for a field followed by 1 to 5 more bytes of the instruction;
// the link treats them as REL32 with an addend of minus that distance.
// ADDR32NB is relative to the image base.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "util/oahash.h"
#include "util/reader.h"
#include "vek/coff/coff-link.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/reloc.h"

namespace {

// Passed to _vek_assert_failed together with a fixed number, so a failed check names this source.
constexpr const char k_source[] = "coff-x86_64";

// A width of 64 is handled apart because shifting a 64-bit value by 64 is undefined in C++. A
// width of 16 gives 0xffff, and 0 gives an empty mask.
constexpr uint64_t pe_x64_mask(uint32_t bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

// Builds a row whose field is a whole number of bytes starting at bit 0. The addend lives in the
// contents, so the read and write masks both cover the full field. Of the rows below, only
// ADDR32NB passes false for pc_offset_adjusted.
constexpr vek_reloc_howto pe_x64_row(uint32_t type, const char *name, uint32_t bytes, uint32_t bits, bool pc_rel,
                                     vek_overflow_mode overflow, bool pc_offset_adjusted = true) {
  return vek_reloc_howto{
      .type = type,
      .size_bytes = bytes,
      .bit_size = bits,
      .right_shift = 0,
      .bit_pos = 0,
      .overflow_check = overflow,
      .negate = 0,
      .pc_rel = pc_rel,
      .addend_in_place = 1,
      .pc_offset_adjusted = pc_offset_adjusted,
      .store_addend = 0,
      .reserved = 0,
      .read_mask = pe_x64_mask(bits),
      .write_mask = pe_x64_mask(bits),
      .handler = pe_x64_reloc_special,
      .name = name,
  };
}

// Fills the place of a type that has no description, so that later rows keep their index. The null
// name makes the lookup by name pass over it, and the zero masks select no bits.
constexpr vek_reloc_howto pe_x64_empty_row(uint32_t type) {
  return vek_reloc_howto{.type = type, .size_bytes = 1, .bit_size = 0, .overflow_check = VEK_OVF_NONE,
                         .read_mask = 0, .write_mask = 0, .handler = nullptr, .name = nullptr};
}

constexpr bool PC = true;
constexpr bool ABS = false;
constexpr vek_overflow_mode BITFIELD = VEK_OVF_BITFIELD;
constexpr vek_overflow_mode SIGNED = VEK_OVF_SIGNED;

constexpr uint32_t k_addr32nb = 3;
constexpr uint32_t k_rel32 = 4;
constexpr uint32_t k_rel32_1 = 5;
constexpr uint32_t k_rel32_5 = 9;
constexpr uint32_t k_section = 10;
constexpr uint32_t k_secrel = 11;
constexpr uint32_t k_pc64 = 14;
// Highest valid index into the table, 20. A type read from a file must be compared with it before
// it is used as an index.
constexpr uint32_t k_last_type = PE_X64_HOWTO_ROWS - 1;

}  // namespace

// The extern declaration in the header gives this constexpr table external linkage; without it the
// table would be private to this source. The readers index it directly with the type from the
// file, so a row's position matters as much as its contents.
constexpr vek_reloc_howto pe_x64_howto_table[PE_X64_HOWTO_ROWS] = {
    pe_x64_empty_row(0),
    pe_x64_row(1, "IMAGE_REL_AMD64_ADDR64", 8, 64, ABS, BITFIELD),
    pe_x64_row(2, "IMAGE_REL_AMD64_ADDR32", 4, 32, ABS, BITFIELD),
    pe_x64_row(3, "IMAGE_REL_AMD64_ADDR32NB", 4, 32, ABS, BITFIELD, false),
    pe_x64_row(4, "IMAGE_REL_AMD64_REL32", 4, 32, PC, SIGNED),
    pe_x64_row(5, "IMAGE_REL_AMD64_REL32_1", 4, 32, PC, SIGNED),
    pe_x64_row(6, "IMAGE_REL_AMD64_REL32_2", 4, 32, PC, SIGNED),
    pe_x64_row(7, "IMAGE_REL_AMD64_REL32_3", 4, 32, PC, SIGNED),
    pe_x64_row(8, "IMAGE_REL_AMD64_REL32_4", 4, 32, PC, SIGNED),
    pe_x64_row(9, "IMAGE_REL_AMD64_REL32_5", 4, 32, PC, SIGNED),
    pe_x64_row(10, "IMAGE_REL_AMD64_SECTION", 2, 16, ABS, BITFIELD),
    pe_x64_row(11, "IMAGE_REL_AMD64_SECREL", 4, 32, ABS, BITFIELD),
    pe_x64_empty_row(12),
    pe_x64_empty_row(13),
    pe_x64_row(14, "R_X86_64_PC64", 8, 64, PC, SIGNED),
    pe_x64_row(15, "R_X86_64_8", 1, 8, ABS, BITFIELD),
    pe_x64_row(16, "R_X86_64_16", 2, 16, ABS, BITFIELD),
    pe_x64_row(17, "R_X86_64_32S", 4, 32, ABS, BITFIELD),
    pe_x64_row(18, "R_X86_64_PC8", 1, 8, PC, SIGNED),
    pe_x64_row(19, "R_X86_64_PC16", 2, 16, PC, SIGNED),
    pe_x64_row(20, "R_X86_64_PC32", 4, 32, PC, SIGNED),
};

namespace {

// Evaluated by the compiler, so a row inserted or moved without renumbering stops the build
// instead of making lookups return the wrong description.
constexpr bool pe_x64_rows_indexed_by_type() {
  for (uint32_t i = 0; i < PE_X64_HOWTO_ROWS; ++i)
    if (pe_x64_howto_table[i].type != i) return false;
  return true;
}
static_assert(pe_x64_rows_indexed_by_type(), "row i describes relocation type i");

struct pe_x64_code_row {
  vek_reloc_code code;
  uint32_t type;
};

// VEK_RELOC_32_PCREL goes to type 4 (REL32), not to type 20, which has the same size and masks.
// Type 20 has no library code here and is found only by name or by its number.
constexpr pe_x64_code_row k_code_rows[] = {
    {VEK_RELOC_64, 1},          {VEK_RELOC_32, 2},          {VEK_RELOC_16, 16},       {VEK_RELOC_8, 15},
    {VEK_RELOC_64_PCREL, 14},   {VEK_RELOC_32_PCREL, 4},    {VEK_RELOC_16_PCREL, 19}, {VEK_RELOC_8_PCREL, 18},
    {VEK_RELOC_32_SECREL, 11},  {VEK_RELOC_16_SECIDX, 10},  {VEK_RELOC_RVA, 3},       {VEK_RELOC_X86_64_32S, 17},
};
// Pins two enumerator values, so a renumbering of the library codes stops the build.
static_assert(VEK_RELOC_RVA == 63 && VEK_RELOC_X86_64_32S == 389);

// The is_pe test comes before the optional header is read, because a plain COFF handle may carry
// only the leading coff_object_data. Without PE data the base counts as 0, and subtracting it
// changes nothing.
uint64_t pe_x64_image_base(const vek *handle) {
  const pe_private_data *pe = pe_data(handle);
  return pe && pe->coff.is_pe ? pe->optional_header.image_base : 0;
}

// The list position serves as its own hash. Hash and equality read no other field, which lets a
// lookup use a probe record with just the index set.
uint32_t pe_x64_position_hash(const void *entry) {
  return static_cast<const vek_section_record *>(entry)->index;
}
int pe_x64_position_equal(const void *a, const void *b) {
  return static_cast<const vek_section_record *>(a)->index == static_cast<const vek_section_record *>(b)->index;
}

// The section of INPUT at list position INDEX, through the map kept in the
// COFF data; null when there is none.
vek_section_record *pe_x64_section_at(vek *input, uint32_t index) {
  coff_object_data *c = coff_data(input);
  if (!c) return nullptr;
  // The map is built at the first request and filled from the section list as it stands then. It
  // gets no delete function, since the sections are not owned by it.
  if (!c->sections_by_index) {
    c->sections_by_index = oahash_try_create(10, pe_x64_position_hash, pe_x64_position_equal, nullptr);
    if (!c->sections_by_index) return nullptr;
    for (vek_section_record *s = input->first_section; s; s = s->next) {
      void **slot = oahash_slot_hashed(c->sections_by_index, s, s->index, OAHASH_INSERT);
      if (slot && !*slot) *slot = s;
    }
  }
  vek_section_record probe;
  // The rest of the probe stays unset; that works only while the hash and equality functions look
  // at nothing but the index.
  probe.index = index;
  return static_cast<vek_section_record *>(oahash_find_hashed(c->sections_by_index, &probe, index));
}

}  // namespace

const vek_reloc_howto *pe_x64_howto_for_code(vek *, vek_reloc_code code) {
  for (const pe_x64_code_row &row : k_code_rows)
    if (row.code == code) return &pe_x64_howto_table[row.type];
  // A code missing from k_code_rows is treated as a broken assumption rather than as ordinary bad
  // input, unlike an unknown name, which quietly gives null.
  _vek_assert_failed(k_source, 843);
  return nullptr;
}

const vek_reloc_howto *pe_x64_howto_by_name(vek *, const char *name) {
  // Case is ignored, so "image_rel_amd64_rel32" finds row 4. The name test must come first because
  // strcasecmp cannot take the null name of an empty row.
  for (const vek_reloc_howto &row : pe_x64_howto_table)
    if (row.name && strcasecmp(row.name, name) == 0) return &row;
  return nullptr;
}

// A base relocation is for a field that changes when the image is loaded elsewhere. PC-relative
// distances, image-relative addresses, section numbers and section offsets stay the same, so they
// are ruled out; ADDR64 (type 1) gives true.
bool pe_x64_needs_base_reloc(vek *, const vek_reloc_howto *howto) {
  if (howto->pc_rel) return false;
  return howto->type != k_addr32nb && howto->type != k_section && howto->type != k_secrel;
}

// ---------------------------------------------------------------------------
// Reading relocations

namespace {

// Gives a relocation without a usable symbol a valid slot to point at, so that users of the list
// need not handle a null slot.
void pe_x64_point_at_absolute(vek_reloc *r) {
  r->symbol_slot = &vek_absolute_section.symbol;
  r->addend = 0;
}

// Writes reloc_total pointers and a closing null, so the caller's array needs reloc_total + 1
// places. The pointers lead into the section's own records; nothing is copied.
int64_t pe_x64_hand_out(vek_section_record *section, vek_reloc **relocs) {
  for (uint32_t i = 0; i < section->reloc_total; ++i) relocs[i] = &section->in_relocs[i];
  relocs[section->reloc_total] = nullptr;
  return section->reloc_total;
}

}  // namespace

// Returns the number of relocations, or -1 on failure. The first successful call decodes the table
// and keeps it in section->in_relocs; later calls only hand out pointers. Symbol slots point into
// the SYMBOLS array of that first call, so that array must live as long as the relocations are
// used.
int64_t coff_read_section_relocs(vek *handle, vek_section_record *section, vek_reloc **relocs,
                                 vek_symbol_record **symbols) {
  if (section->flags & VEK_SECF_CONSTRUCTOR) {
    // Relocations chained on the section by whoever made it.
    uint32_t n = 0;
    // Steps through consecutive records, not links, and stops at reloc_total. A null in_relocs
    // gives an empty list.
    for (vek_reloc *r = section->in_relocs; r && n < section->reloc_total; ++r) relocs[n++] = r;
    relocs[n] = nullptr;
    return n;
  }
  if (section->in_relocs) return pe_x64_hand_out(section, relocs);
  if (section->reloc_total == 0) {
    relocs[0] = nullptr;
    return 0;
  }
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  // Must precede the loop below, which relies on the raw entry count and the index map.
  if (!hooks->read_symbol_table(handle)) return -1;
  coff_object_data *c = coff_data(handle);

  const uint64_t count = section->reloc_total;
  const uint64_t entry_size = hooks->reloc_entry_size;
  const uint64_t file_size = vek_size_limit(handle);
  // Checked before the allocation, so a corrupt count cannot ask for a huge buffer. Three entries
  // of 10 bytes at offset 100 need a file of at least 130 bytes. With a limit of 0 the test is
  // skipped, and a short read below reports the truncation.
  if (file_size != 0 && !vek_fits_array(section->reloc_file_offset, count, entry_size, file_size)) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return -1;
  }
  // The seek takes a signed offset, so a value above INT64_MAX would turn negative in the cast.
  if (section->reloc_file_offset > INT64_MAX ||
      vek_io_seek(handle, static_cast<int64_t>(section->reloc_file_offset), SEEK_SET) != 0)
    return -1;
  const uint64_t bytes = count * entry_size;
  auto *raw = static_cast<unsigned char *>(vek_heap_alloc(bytes));
  if (!raw) return -1;
  if (vek_io_read(raw, bytes, handle) != static_cast<int64_t>(bytes)) {
    // A system-call error already recorded says more than "truncated" and is kept.
    if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_TRUNCATED);
    std::free(raw);
    return -1;
  }
  // The result belongs to the handle's pool and is not freed here even on failure, whereas the raw
  // buffer is heap memory that each later exit must free.
  auto *out = coff_pool_new<vek_reloc>(handle, count);
  if (!out) {
    std::free(raw);
    return -1;
  }

  vek_reader r = vek_reader_make(raw, bytes, false);
  for (uint64_t i = 0; i < count; ++i) {
    coff_internal_reloc in{};
    hooks->reloc_in(handle, vek_reader_bytes(&r, entry_size), &in);
    vek_reloc *dst = &out[i];
    // The range test is repeated here because this lookup runs before an unknown type is rejected
    // further down.
    const bool pc_rel = in.type <= k_last_type && pe_x64_howto_table[in.type].pc_rel;
    if (in.symbol_index == -1 || !symbols) {
      pe_x64_point_at_absolute(dst);
    } else if (in.symbol_index < 0 || static_cast<uint64_t>(in.symbol_index) >= c->raw_entry_count ||
               c->index_map[in.symbol_index] == COFF_NO_SYMBOL) {
      // Indexes past the table and indexes of auxiliary entries name no
      // symbol.
      _vek_report_error("%pB: warning: illegal symbol index %ld in relocs", handle, (long)in.symbol_index);
      pe_x64_point_at_absolute(dst);
    } else {
      // File indexes count auxiliary entries and the library's symbol array does not. If symbol 0
      // has one auxiliary entry, the next symbol has raw index 2 but sits at symbols[1].
      dst->symbol_slot = &symbols[c->index_map[in.symbol_index]];
      vek_symbol_record *sym = *dst->symbol_slot;
      int64_t addend = 0;
      if (sym) {
        const coff_symbol_slot *native = nullptr;
        // The cast is valid only for symbols made by COFF code, whose vek_symbol_record is the
        // first member of coff_library_symbol.
        if (sym->owner && coff_is_coff_family(sym->owner))
          native = reinterpret_cast<coff_library_symbol *>(sym)->native;
        // In COFF, section number 0 with a nonzero value means a common symbol, and the value is
        // its size.
        const bool common = native && (native->flags & COFF_SLOT_SYMBOL) && native->entry.sym.section_number == 0;
        // For a symbol owned by another handle only the common case contributes, and the size
        // comes from the native entry rather than from the library symbol.
        if (sym->owner != handle) {
          if (common) addend = -static_cast<int64_t>(native->entry.sym.value);
        } else if (common) {
          addend = -static_cast<int64_t>(sym->value);
        } else if (sym->section) {
          addend = -static_cast<int64_t>(sym->section->vma);
        }
      }
      // A PC-relative field in a section at 0x1000 against a symbol in a section at 0x3000 ends
      // with the addend 0x1000 - 0x3000 = -0x2000.
      if (pc_rel) addend += static_cast<int64_t>(section->vma);
      dst->addend = static_cast<uint64_t>(addend);
    }
    // The file gives an address and the library wants an offset into the section: 0x1010 in a
    // section at 0x1000 becomes 0x10.
    dst->address = in.address - section->vma;
    // One unknown type fails the whole read. in_relocs is still unset then, so a later call starts
    // again from the file.
    if (in.type > k_last_type) {
      _vek_report_error("%pB: illegal relocation type %d at address %#lx", handle, (int)in.type,
                        (unsigned long)in.address);
      vek_set_error(VEK_ERR_BAD_VALUE);
      std::free(raw);
      return -1;
    }
    dst->howto = &pe_x64_howto_table[in.type];
  }
  std::free(raw);
  // Stored only after every entry is converted, so a half-filled table is never handed out.
  section->in_relocs = out;
  return pe_x64_hand_out(section, relocs);
}

// ---------------------------------------------------------------------------
// The link

const vek_reloc_howto *pe_x64_link_howto(vek *input, vek_section_record *section, coff_internal_reloc *reloc,
                                         vek_link_sym *entry, coff_internal_symbol *symbol, int64_t *addend) {
  // Keeps the table index in range; the type comes straight from the input.
  if (reloc->type > k_last_type) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  *addend = 0;
  // Taken before the type is rewritten below. The result still fits, as the REL32_1 to REL32_5
  // rows differ from REL32 only in type and name.
  const vek_reloc_howto *howto = &pe_x64_howto_table[reloc->type];
  if (reloc->type >= k_rel32_1 && reloc->type <= k_rel32_5) {
    *addend = -static_cast<int64_t>(reloc->type - k_rel32);
    // Changes the caller's record too, so later steps see plain REL32. Type 7 (REL32_3) leaves an
    // addend of -(7 - 4) = -3.
    reloc->type = k_rel32;
  }
  if (howto->pc_rel) *addend += static_cast<int64_t>(section->vma);
  // A common symbol is expected to have an entry in the link table.
  if (symbol && symbol->section_number == 0 && symbol->value != 0 && !entry) _vek_assert_failed(k_source, 710);
  // The processor counts a displacement from the end of the field, hence 8 for PC64 and 4 for
  // REL32. For REL32_3 in a section at 0x1000 and a symbol of value 0x20 in some section, the
  // addend is -3 + 0x1000 - 4 - 0x20 = 0xfd9.
  if (howto->pc_rel) {
    *addend -= reloc->type == k_pc64 ? 8 : 4;
    if (symbol && symbol->section_number != 0) *addend -= static_cast<int64_t>(symbol->value);
  }
  if (reloc->type == k_addr32nb && section->out_section && section->out_section->owner &&
      coff_is_coff_family(section->out_section->owner))
    *addend -= static_cast<int64_t>(pe_x64_image_base(section->out_section->owner));
  // The field holds a distance from the start of the output section, so that section's address is
  // taken off. A defined link entry decides the section; otherwise the input symbol's own section
  // number does.
  if (reloc->type == k_secrel) {
    vek_section_record *target = nullptr;
    if (entry && (entry->kind == VEK_LS_DEFINED || entry->kind == VEK_LS_DEF_WEAK)) {
      target = entry->u2.section;
    } else if (symbol) {
      // Section numbers start at 1 and list positions at 0. Zero and the negative special numbers
      // name no section, and then nothing is subtracted.
      if (symbol->section_number > 0) target = pe_x64_section_at(input, static_cast<uint32_t>(symbol->section_number - 1));
    }
    if (target && target->out_section) *addend -= static_cast<int64_t>(target->out_section->vma);
  }
  return howto;
}

// Corrects the value already stored in the contents by DIFF and, on success, returns
// VEK_RS_CONTINUE so that the caller goes on with the relocation proper. With an OUTPUT handle,
// DIFF is just the addend.
vek_reloc_result pe_x64_reloc_special(vek *handle, vek_reloc *reloc, vek_symbol_record *symbol, void *data,
                                      vek_section_record *input_section, vek *output, const char **error_message) {
  const vek_reloc_howto *howto = reloc->howto;
  int64_t diff = static_cast<int64_t>(reloc->addend);
  if (!output) {
    const bool common = symbol && vek_is_common_section(symbol->section);
    // Undoes the addend set when the relocations were read: -0x2000 becomes 0x2000. A common
    // symbol keeps its addend, and a weak one has its value subtracted instead.
    if (!common) diff = (symbol && (symbol->flags & VEK_SYM_WEAK)) ? diff - static_cast<int64_t>(symbol->value) : -diff;
    // Moves the reference point to the end of the instruction: REL32_3 loses 4 for the field and 3
    // more on the next line, 7 in all.
    if (howto->pc_rel) diff -= howto->size_bytes;
    if (howto->type >= k_rel32_1 && howto->type <= k_rel32_5) diff -= howto->type - k_rel32;
    vek_section_record *out_section = input_section ? input_section->out_section : nullptr;
    vek *out_owner = out_section ? out_section->owner : nullptr;
    if (howto->type == k_addr32nb && out_owner) {
      if (coff_is_coff_family(out_owner)) {
        diff -= static_cast<int64_t>(pe_x64_image_base(out_owner));
      } else if (out_owner->target && out_owner->target->format_family == VEK_FLAVOUR_ELF) {
        // An ELF output has no PE optional header to read the image base from, so the symbol
        // __ImageBase supplies it and must be defined.
        vek_link_params *info = _vek_output_link_info(out_owner);
        vek_link_sym *base = info ? vek_link_table_find(info->link_table, "__ImageBase", false, false, false) : nullptr;
        if (!base || (base->kind != VEK_LS_DEFINED && base->kind != VEK_LS_DEF_WEAK)) {
          *error_message = "R_AMD64_IMAGEBASE with __ImageBase undefined";
          return VEK_RS_DANGEROUS;
        }
        vek_section_record *s = base->u2.section;
        // The symbol's final address: its value, plus its section's offset in the output section,
        // plus that section's address.
        diff -= static_cast<int64_t>(base->u3.value + s->out_offset + (s->out_section ? s->out_section->vma : 0));
      }
    }
  }
  // With nothing to add, the contents are left untouched and the range check is skipped.
  if (diff == 0) return VEK_RS_CONTINUE;
  // Must come before the pointer below is used, since the address comes from the input.
  if (!vek_reloc_within_section(howto, handle, input_section, reloc->address)) return VEK_RS_OUT_OF_RANGE;
  unsigned char *at = static_cast<unsigned char *>(data) + reloc->address;
  const vek_format_vector *t = handle->target;
  // Adds within the field and keeps the bits outside write_mask. The sum wraps without an overflow
  // report: a 32-bit 0xfffffffc plus 8 stores 4.
  auto update = [&](uint64_t old) {
    return (old & ~howto->write_mask) | (((old & howto->read_mask) + static_cast<uint64_t>(diff)) & howto->write_mask);
  };
  switch (howto->size_bytes) {
    case 1:
      *at = static_cast<unsigned char>(update(*at));
      break;
    case 2:
      t->data_store_16(update(t->data_load_u16(at)), at);
      break;
    case 4:
      t->data_store_32(update(t->data_load_u32(at)), at);
      break;
    case 8:
      t->data_store_64(update(t->data_load_u64(at)), at);
      break;
    default:
      vek_set_error(VEK_ERR_BAD_VALUE);
      return VEK_RS_UNSUPPORTED;
  }
  return VEK_RS_CONTINUE;
}

// Resolves SECTION relocations, which need the output section's number instead of an address, and
// leaves the rest to the generic relocator.
bool pe_x64_relocate_section(vek *output, vek_link_params *info, vek *input, vek_section_record *section,
                             unsigned char *contents, coff_internal_reloc *relocs, coff_internal_symbol *symbols,
                             vek_section_record **sections) {
  if (info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) return true;
  const uint64_t count = coff_data(input)->raw_entry_count;
  auto **entries = reinterpret_cast<vek_link_sym **>(coff_data(input)->link_entries);
  // 1-based positions of the output sections, made at the first SECTION
  // relocation.
  std::unordered_map<const vek_section_record *, uint32_t> positions;
  for (uint32_t i = 0; i < section->reloc_total; ++i) {
    coff_internal_reloc &rel = relocs[i];
    // A SECTION entry is cleared to type 0 before any of the tests below, so even one that is
    // skipped here is not processed again later.
    if (rel.type != k_section) continue;
    // The generic relocator leaves type 0 alone.
    rel.type = 0;
    if (rel.symbol_index < 0 || static_cast<uint64_t>(rel.symbol_index) >= count) continue;
    vek_section_record *target = nullptr;
    // Without a link entry the symbol is local, and its section comes from SECTIONS, indexed by
    // the same raw symbol number.
    vek_link_sym *entry = entries ? entries[rel.symbol_index] : nullptr;
    if (entry) {
      if (entry->kind != VEK_LS_DEFINED && entry->kind != VEK_LS_DEF_WEAK) continue;
      target = entry->u2.section;
    } else {
      target = sections[rel.symbol_index];
    }
    if (!target || vek_is_absolute_section(target)) continue;
    // An input section mapped to the absolute section has no place of its own in the output, so
    // its field is left alone; merged and symbols-only sections are the exceptions.
    if (vek_is_absolute_section(target->out_section)) {
      const uint32_t kind = vek_section_info_kind(target);
      if (kind != VEK_SEC_INFO_MERGE && kind != VEK_SEC_INFO_JUST_SYMS) continue;
    }
    if (positions.empty()) {
      uint32_t n = 0;
      for (vek_section_record *s = output->first_section; s; s = s->next) positions.emplace(s, ++n);
    }
    auto found = positions.find(target->out_section);
    // Zero stands for a section that is not in the output's list; the first listed section has
    // number 1.
    const uint32_t position = found == positions.end() ? 0 : found->second;
    const uint64_t offset = rel.address - section->vma;
    // Both bytes must lie inside the section: with size 0x10, offset 0xe passes and 0xf fails. An
    // address below the section's start wraps to a huge offset and fails too.
    if (!vek_fits(offset, 2, section->size)) {
      _vek_report_error("%pB: bad reloc address %#lx in section `%pA'", input, static_cast<unsigned long>(rel.address),
                        section);
      return false;
    }
    vek_write_le16(static_cast<uint16_t>(position), contents + offset);
  }
  // Runs last, once no SECTION entry is left in the array.
  return _vek_coff_generic_relocate_section(output, info, input, section, contents, relocs, symbols, sections);
}

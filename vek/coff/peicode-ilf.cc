// Short import-library members (the "Import Library Format" of the
// Microsoft "PE Format", section "Import Library Format"): a 20-byte header
// and the symbol and DLL names, which this file turns into the small COFF
// object a full import object would be: the lookup and address table slots
// (".idata$4", ".idata$5"), the hint/name entry (".idata$6"), a jump stub for
// code imports, the symbols a linker expects and their relocations.
//
// The object is built entirely in memory and nothing is read from the file
// after the names: section contents are in-memory sections, relocations are
// attached to their sections, and the symbol cache, normalised table, raw
// table and string table are installed ready-made. Everything lives in the
// handle's pool and goes with it (the raw and string tables are marked as
// kept, so the generic code never frees them). Every table has a fixed
// capacity that the builder checks before it writes: passing it fails the
// member instead of writing past its block.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "util/reader.h"
#include "vek/coff/coff.h"
#include "vek/libvek.h"
#include "vek/reloc.h"
#include "vek/section.h"

namespace {

constexpr uint32_t k_ilf_header_size = 20;
constexpr uint32_t k_ilf_symbols = 8;
constexpr uint32_t k_ilf_relocs = 8;
constexpr uint32_t k_ilf_sections = 4;
// The longest section name made here, with its NUL.
constexpr uint32_t k_ilf_section_name_room = 9;

constexpr uint16_t k_machine_amd64 = 0x8664;

// Machine types of the PE format this library does not build import objects
// for.
constexpr uint16_t k_unhandled_machines[] = {
    0,      0x14c,  0x162,  0x166,  0x168,  0x184,  0x1a2,  0x1a6, 0x1c0,
    0x1c2,  0x200,  0x266,  0x284,  0x366,  0x466,  0x5064, 0x6264, 0xaa64,
};

enum : uint16_t {
  ILF_IMPORT_CODE = 0,
  ILF_IMPORT_DATA = 1,
  ILF_IMPORT_CONST = 2,
  ILF_IMPORT_INVALID = 3,
};
enum : uint16_t {
  ILF_NAME_ORDINAL = 0,
  ILF_NAME = 1,
  ILF_NAME_NOPREFIX = 2,
  ILF_NAME_UNDECORATE = 3,
  ILF_NAME_EXPORTAS = 4,
};

// The jump stub of a code import: jmp *__imp_NAME(%rip), then two nops.
constexpr unsigned char k_jump_stub[8] = {0xff, 0x25, 0, 0, 0, 0, 0x90, 0x90};
constexpr uint32_t k_jump_stub_reloc_offset = 2;

struct pe_ILF_builder {
  vek *handle;
  unsigned char *block;  // pool: raw symbols, string table, section contents
  uint64_t block_size;

  coff_library_symbol *symbols;     // pool
  vek_symbol_record **symbol_table;  // pool, one more than the capacity
  uint32_t *index_map;              // pool
  coff_symbol_slot *slots;          // pool
  unsigned char *raw_symbols;       // in the block
  uint32_t symbol_count;

  char *strings;  // in the block; a 4-byte size first
  uint64_t string_capacity;
  uint64_t string_size;

  unsigned char *data;  // in the block
  uint64_t data_capacity;
  uint64_t data_used;

  vek_reloc *relocs;  // pool, all relocations; a section's run is a slice
  coff_internal_reloc *internal_relocs;
  uint32_t reloc_count;
  uint32_t pending_start;

  int32_t section_counter;
};

// Rounds up to 8 for the section contents.
uint64_t pe_ILF_align8(uint64_t v) { return (v + 7) & ~uint64_t{7}; }

// Room in the string table for PREFIX + NAME and a NUL; the string offset.
bool pe_ILF_add_string(pe_ILF_builder *b, const char *prefix, const char *name, uint64_t *offset) {
  const uint64_t need = std::strlen(prefix) + std::strlen(name) + 1;
  if (!vek_fits(b->string_size, need, b->string_capacity)) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return false;
  }
  *offset = b->string_size;
  char *at = b->strings + b->string_size;
  std::strcpy(at, prefix);
  std::strcat(at, name);
  b->string_size += need;
  return true;
}

// Appends one symbol to every table; its index, or -1.
int32_t pe_ILF_make_symbol(pe_ILF_builder *b, const char *prefix, const char *name, vek_section_record *section,
                           uint32_t extra_flags) {
  if (b->symbol_count >= k_ilf_symbols) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return -1;
  }
  uint64_t offset;
  if (!pe_ILF_add_string(b, prefix, name, &offset)) return -1;
  const uint32_t n = b->symbol_count;
  vek *handle = b->handle;
  const uint8_t storage_class = (extra_flags & VEK_SYM_LOCAL) ? COFF_CLASS_STATIC : COFF_CLASS_EXTERNAL;
  const int32_t section_number = section ? section->target_index : 0;

  coff_internal_symbol raw{};
  raw.name.table.zeroes = 0;
  raw.name.table.offset = offset;
  raw.section_number = section_number;
  raw.storage_class = storage_class;
  coff_hooks_of(handle)->symbol_out(handle, &raw, b->raw_symbols + static_cast<uint64_t>(n) * 18);

  coff_library_symbol *symbol = &b->symbols[n];
  coff_symbol_slot *slot = &b->slots[n];
  slot->flags = COFF_SLOT_SYMBOL;
  slot->native_index = n;
  coff_internal_symbol &s = slot->entry.sym;
  s.name.resolved.zeroes = 0;
  s.name.resolved.text = b->strings + offset;
  s.section_number = section_number;
  s.storage_class = storage_class;
  slot->symbol = symbol;

  symbol->base.owner = handle;
  symbol->base.name = b->strings + offset;
  symbol->base.flags = extra_flags | VEK_SYM_GLOBAL;
  symbol->base.section = section ? section : &vek_undefined_section;
  symbol->native = slot;

  b->symbol_table[n] = &symbol->base;
  b->symbol_table[n + 1] = nullptr;
  b->index_map[n] = n;
  ++b->symbol_count;
  return static_cast<int32_t>(n);
}

// A section of NAME whose contents take SIZE bytes of the block, with its
// section symbol.
vek_section_record *pe_ILF_make_section(pe_ILF_builder *b, const char *name, uint64_t size, uint32_t extra_flags) {
  const uint64_t room = pe_ILF_align8(size);
  if (!vek_fits(b->data_used, room, b->data_capacity)) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return nullptr;
  }
  vek *handle = b->handle;
  vek_section_record *section = vek_section_get_or_make(handle, name);
  if (!section) return nullptr;
  section->flags = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS | VEK_SECF_IN_MEMORY | VEK_SECF_KEEP |
                   extra_flags;
  section->align_log2 = 2;
  section->size = size;
  section->contents = b->data + b->data_used;
  // The position in the block, as a memory stream over it would give.
  section->file_offset = static_cast<uint64_t>(section->contents - b->block);
  b->data_used += room;
  section->target_index = ++b->section_counter;
  if (!coff_section_data_make(handle, section)) return nullptr;
  if (pe_ILF_make_symbol(b, "", name, section, VEK_SYM_LOCAL) < 0) return nullptr;
  return section;
}

bool pe_ILF_make_reloc(pe_ILF_builder *b, uint64_t address, vek_reloc_code code, int32_t symbol_index) {
  if (b->reloc_count >= k_ilf_relocs) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return false;
  }
  const vek_reloc_howto *howto = pe_x64_howto_for_code(b->handle, code);
  vek_reloc &r = b->relocs[b->reloc_count];
  r.symbol_slot = &b->symbol_table[symbol_index];
  r.address = address;
  r.addend = 0;
  r.howto = howto;
  coff_internal_reloc &in = b->internal_relocs[b->reloc_count];
  in.address = address;
  in.symbol_index = symbol_index;
  in.type = howto ? static_cast<uint16_t>(howto->type) : 0;
  ++b->reloc_count;
  return true;
}

// Hands the relocations made since the last call to SECTION.
void pe_ILF_save_relocs(pe_ILF_builder *b, vek_section_record *section) {
  coff_section_data *d = coff_section_data_of(section);
  if (!d) _vek_internal_abort("peicode", 516, "pe_ILF_save_relocs");
  d->relocs = b->internal_relocs + b->pending_start;
  d->keep_relocs = true;
  section->in_relocs = b->relocs + b->pending_start;
  section->out_relocs = nullptr;
  section->reloc_total = b->reloc_count - b->pending_start;
  section->flags |= VEK_SECF_RELOC;
  b->pending_start = b->reloc_count;
}

// The name written into the hint/name entry for the name types that strip
// decoration (2 and 3); the target's leading character is 0, so a leading
// '_' stays.
void pe_ILF_undecorate(char *name, uint16_t name_type) {
  if (name[0] == '?' || name[0] == '@') std::memmove(name, name + 1, std::strlen(name));
  if (name_type == ILF_NAME_UNDECORATE)
    if (char *at = std::strchr(name, '@')) *at = 0;
}

}  // namespace

void pe_ILF_release(vek *handle) {
  coff_object_cleanup(handle);
  if (coff_object_data *c = coff_data(handle)) {
    // Both tables sit in the pool block, which goes with the pool.
    c->raw_symbols = nullptr;
    c->string_table = nullptr;
    c->string_table_size = 0;
    c->symbol_cache = nullptr;
    c->normalized_symbols = nullptr;
    handle->symbol_count = 0;
  }
}

vek_cleanup_fn pe_ILF_build(vek *handle) {
  // The first six bytes (the signatures and the version) are read.
  unsigned char rest[k_ilf_header_size - 6];
  if (vek_io_read(rest, sizeof rest, handle) != static_cast<int64_t>(sizeof rest)) {
    if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  const uint16_t machine = vek_read_le16(rest);
  const uint32_t size_of_data = vek_read_le32(rest + 6);
  const uint16_t ordinal = vek_read_le16(rest + 10);
  const uint16_t types = vek_read_le16(rest + 12);

  if (machine != k_machine_amd64) {
    for (uint16_t m : k_unhandled_machines) {
      if (m != machine) continue;
      _vek_report_error("%pB: recognised but unhandled machine type (0x%x) in Import Library Format archive",
                        handle, machine);
      vek_set_error(VEK_ERR_WRONG_FORMAT);
      return nullptr;
    }
    _vek_report_error("%pB: unrecognised machine type (0x%x) in Import Library Format archive", handle, machine);
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  }
  if (size_of_data == 0) {
    _vek_report_error("%pB: size field is zero in Import Library Format header", handle);
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  }
  const uint64_t file_size = vek_size_limit(handle);
  if (file_size != 0 && file_size < size_of_data) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return nullptr;
  }
  auto *names = static_cast<char *>(vek_pool_alloc(handle, size_of_data));
  if (!names) return nullptr;
  if (vek_io_read(names, size_of_data, handle) != static_cast<int64_t>(size_of_data)) {
    if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_TRUNCATED);
    return nullptr;
  }
  const size_t symbol_length = strnlen(names, size_of_data);
  if (names[size_of_data - 1] != 0 || symbol_length >= size_of_data - 1) {
    _vek_report_error("%pB: string not null terminated in ILF object file", handle);
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  }
  const char *symbol_name = names;
  const char *dll_name = names + symbol_length + 1;
  const uint64_t dll_end = symbol_length + 1 + std::strlen(dll_name) + 1;
  const char *export_name = dll_end < size_of_data ? names + dll_end : nullptr;

  const uint16_t import_type = types & 3;
  const uint16_t name_type = (types >> 2) & 7;
  if (import_type == ILF_IMPORT_INVALID) {
    _vek_report_error("%pB: unrecognized import type; %x", handle, import_type);
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  }
  if (name_type > ILF_NAME_EXPORTAS) {
    _vek_report_error("%pB: unrecognized import name type; %x", handle, name_type);
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  }
  if (name_type == ILF_NAME_EXPORTAS && (!export_name || !*export_name)) {
    _vek_report_error("%pB: missing import name for IMPORT_NAME_EXPORTAS for %s", handle, symbol_name);
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  }
  if (name_type == ILF_NAME_ORDINAL && ordinal == 0) {
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  }
  const char *import_name = name_type == ILF_NAME_EXPORTAS ? export_name : symbol_name;

  // The DLL name without its extension names the import descriptor.
  const char *dot = std::strrchr(dll_name, '.');
  const size_t dll_stem = dot ? static_cast<size_t>(dot - dll_name) : std::strlen(dll_name);
  char *descriptor = static_cast<char *>(vek_pool_alloc(handle, dll_stem + 1));
  if (!descriptor) return nullptr;
  std::memcpy(descriptor, dll_name, dll_stem);
  descriptor[dll_stem] = 0;

  // The block: raw symbols, then the string table, then the contents.
  const uint64_t import_length = std::strlen(import_name);
  const uint64_t string_room = 4 + k_ilf_sections * k_ilf_section_name_room + (6 + symbol_length + 1) +
                               (symbol_length + 1) + (20 + dll_stem + 1);
  const uint64_t data_room = 3 * 8 + pe_ILF_align8(import_length + 4) + 8;
  const uint64_t raw_room = 18 * k_ilf_symbols;
  const uint64_t block_size = raw_room + pe_ILF_align8(string_room) + data_room;

  const uint32_t saved_flags = handle->file_flags;
  const bool had_sections = handle->num_sections != 0;
  void *pool_mark = vek_pool_alloc(handle, 1);
  if (!pool_mark) return nullptr;

  pe_ILF_builder b{};
  b.handle = handle;
  b.block = static_cast<unsigned char *>(vek_pool_alloc_zeroed(handle, block_size));
  auto fail = [&]() -> vek_cleanup_fn {
    handle->format_data = nullptr;
    if (!had_sections) {
      vek_forget_sections(handle);
      vek_pool_release(handle, pool_mark);
    }
    handle->file_flags = saved_flags;
    return nullptr;
  };
  if (!b.block) return fail();
  b.block_size = block_size;
  b.raw_symbols = b.block;
  b.strings = reinterpret_cast<char *>(b.block + raw_room);
  b.string_capacity = string_room;
  b.string_size = 4;
  b.data = b.block + raw_room + pe_ILF_align8(string_room);
  b.data_capacity = data_room;
  b.symbols = coff_pool_new<coff_library_symbol>(handle, k_ilf_symbols);
  b.symbol_table = coff_pool_new<vek_symbol_record *>(handle, k_ilf_symbols + 1);
  b.index_map = coff_pool_new<uint32_t>(handle, k_ilf_symbols);
  b.slots = coff_pool_new<coff_symbol_slot>(handle, k_ilf_symbols);
  b.relocs = coff_pool_new<vek_reloc>(handle, k_ilf_relocs);
  b.internal_relocs = coff_pool_new<coff_internal_reloc>(handle, k_ilf_relocs);
  if (!b.symbols || !b.symbol_table || !b.index_map || !b.slots || !b.relocs || !b.internal_relocs) return fail();

  // The object first, so that the sections made below get their PE records.
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  coff_internal_file_header header{};
  header.machine = k_machine_amd64;
  header.characteristics = 0x104;
  handle->entry_address = 0;
  if (!hooks->set_arch_mach_from_header(handle, &header) || !hooks->make_object_from_header(handle, &header, nullptr))
    return fail();

  // The member's object: the import lookup and address entries, the
  // hint/name entry when importing by name, the __imp_ symbol, the jump stub
  // of a code import and the import descriptor's symbol.
  vek_section_record *lookup = pe_ILF_make_section(&b, ".idata$4", 8, 0);
  vek_section_record *address = lookup ? pe_ILF_make_section(&b, ".idata$5", 8, 0) : nullptr;
  if (!address) return fail();

  if (name_type != ILF_NAME_ORDINAL) {
    // The hint, the name and its NUL, padded to an even size as hint/name
    // entries are.
    const uint64_t entry_size = (2 + import_length + 1 + 1) & ~uint64_t{1};
    vek_section_record *hint_name = pe_ILF_make_section(&b, ".idata$6", entry_size, 0);
    if (!hint_name) return fail();
    vek_write_le16(ordinal, hint_name->contents);
    char *written = reinterpret_cast<char *>(hint_name->contents + 2);
    std::memcpy(written, import_name, import_length + 1);
    if (name_type == ILF_NAME_NOPREFIX || name_type == ILF_NAME_UNDECORATE) {
      pe_ILF_undecorate(written, name_type);
      // Nothing of the cut part stays behind the name.
      const size_t kept = std::strlen(written);
      std::memset(written + kept, 0, entry_size - 2 - kept);
    }
    // The section symbol of ".idata$6" is the one just made.
    const int32_t hint_symbol = static_cast<int32_t>(b.symbol_count) - 1;
    if (!pe_ILF_make_reloc(&b, 0, VEK_RELOC_RVA, hint_symbol)) return fail();
    pe_ILF_save_relocs(&b, lookup);
    if (!pe_ILF_make_reloc(&b, 0, VEK_RELOC_RVA, hint_symbol)) return fail();
    pe_ILF_save_relocs(&b, address);
  } else {
    for (vek_section_record *s : {lookup, address}) {
      vek_write_le32(ordinal, s->contents);
      vek_write_le32(0x80000000u, s->contents + 4);
    }
  }

  const int32_t imp_symbol = pe_ILF_make_symbol(&b, "__imp_", symbol_name, address, 0);
  if (imp_symbol < 0) return fail();

  if (import_type == ILF_IMPORT_CODE) {
    vek_section_record *text = pe_ILF_make_section(&b, ".text", sizeof k_jump_stub, VEK_SECF_CODE);
    if (!text) return fail();
    std::memcpy(text->contents, k_jump_stub, sizeof k_jump_stub);
    if (!pe_ILF_make_reloc(&b, k_jump_stub_reloc_offset, VEK_RELOC_32_PCREL, imp_symbol)) return fail();
    pe_ILF_save_relocs(&b, text);
    if (pe_ILF_make_symbol(&b, "", symbol_name, text, VEK_SYM_FUNCTION | VEK_SYM_NOT_AT_END) < 0) return fail();
  } else if (import_type == ILF_IMPORT_CONST) {
    if (pe_ILF_make_symbol(&b, "", symbol_name, address, 0) < 0) return fail();
  }

  if (pe_ILF_make_symbol(&b, "__IMPORT_DESCRIPTOR_", descriptor, nullptr, 0) < 0) return fail();

  // The string table's own size comes first.
  vek_write_le32(b.string_size, b.strings);

  pe_private_data *pe = pe_data(handle);
  coff_object_data &c = pe->coff;
  c.symbol_cache = b.symbols;
  c.index_map = b.index_map;
  c.index_map_size = static_cast<int32_t>(b.symbol_count);
  c.normalized_symbols = b.slots;
  c.raw_symbols = b.raw_symbols;
  c.raw_entry_count = b.symbol_count;
  c.library_symbol_count = b.symbol_count;
  c.string_table = b.strings;
  c.string_table_size = b.string_size;
  c.keep_raw_symbols = true;
  c.keep_string_table = true;
  c.symtab_offset = 0;
  handle->symbol_count = b.symbol_count;
  handle->file_flags |= VEK_FILE_HAS_SYMS;
  return pe_ILF_release;
}

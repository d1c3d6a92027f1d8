// Converters between the on-disk records of a PE image and their internal
// forms: file header, PE32+ optional header, section headers, symbols,
// auxiliary entries, relocations and line numbers (Microsoft "PE Format").
//
// Traps: a symbol of storage class 104 (a PE section symbol) becomes a static
// symbol, and one without a section number lends or creates a section of its
// name; a ".text" section of an executable folds its relocation count into
// its line-number count (linked images may carry more than 65535 line
// numbers there), every other section keeps both counts as they are; the
// optional header keeps addresses relative to ImageBase in its PE part and
// absolute ones in its common part.
#include <cstring>

#include "vek/coff/coff.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"

// Converts records by loading a packed disk struct, moving the fields one by one through coff_get
// or coff_put, and handling the places where disk and memory disagree. Encoders build a zeroed
// disk struct, copy it to the output and return the number of bytes for the caller to write.
// Decoding section headers relies on the characteristics and image base held in the handle's PE
// data, so those must be stored there first. Decoding a symbol may add a section to the handle.
// The encoders for the PE file header, section headers and symbols also change the internal record
// they are given.
const unsigned char pe_default_dos_stub[64] = {
    0x0e, 0x1f, 0xba, 0x0e, 0x00, 0xb4, 0x09, 0xcd, 0x21, 0xb8, 0x01, 0x4c, 0xcd, 0x21, 'T',  'h',
    'i',  's',  ' ',  'p',  'r',  'o',  'g',  'r',  'a',  'm',  ' ',  'c',  'a',  'n',  'n',  'o',
    't',  ' ',  'b',  'e',  ' ',  'r',  'u',  'n',  ' ',  'i',  'n',  ' ',  'D',  'O',  'S',  ' ',
    'm',  'o',  'd',  'e',  '.',  0x0d, 0x0d, 0x0a, 0x24, 0,    0,    0,    0,    0,    0,    0,
};

namespace {

// A prefix test, so a target whose name merely starts with these four characters counts as an
// image. The section header converters use it to decide how virtual and raw size relate.
bool pei_target(const vek *handle) { return std::strncmp(handle->target->target_name, "pei-", 4) == 0; }

// Type bits 4-5 equal to 2 mark a function.
bool pei_function_type(uint16_t type) { return (type & 0x30) == 0x20; }

// The uninitialised-data characteristic.
constexpr uint64_t k_bss_bit = COFF_SCN_CNT_UNINITIALIZED_DATA;

// Padded to the full field width so that an eight-byte memcmp matches only the exact name;
// ".text$mn" differs at the sixth byte and is treated as an ordinary section.
constexpr char k_text_name[8] = {'.', 't', 'e', 'x', 't', 0, 0, 0};

}  // namespace

// ---------------------------------------------------------------------------
// Decoders

void pe_file_header_decode(vek *, const void *raw, coff_internal_file_header *out) {
  auto d = coff_load_record<pe_signature_header_disk>(raw);
  out->signature = coff_get(d.signature);
  out->machine = coff_get(d.header.machine);
  out->section_count = coff_get(d.header.section_count);
  out->time_stamp = coff_get(d.header.time_stamp);
  out->symbol_table_offset = coff_get(d.header.symbol_table_offset);
  out->symbol_count = coff_get(d.header.symbol_count);
  out->optional_header_size = coff_get(d.header.optional_header_size);
  out->characteristics = coff_get(d.header.characteristics);
  // A symbol count without a table: an image without symbols.
  if (out->symbol_count != 0 && out->symbol_table_offset == 0) {
    // Flag and count change together: a header claiming 12 symbols at offset 0 leaves here with 0
    // symbols and the stripped bit set, so nobody takes the start of the file for a symbol table.
    // Only the internal copy changes.
    out->characteristics |= COFF_F_LOCAL_SYMS_STRIPPED;
    out->symbol_count = 0;
  }
}

// Fills the common part with relative addresses, copies them into the PE part, and only at the end
// rebases the common part. Moving the rebasing up would put absolute addresses into the PE part as
// well.
void pe_optional_header_decode(vek *, const void *raw, pe_internal_optional_header *out) {
  auto d = coff_load_record<pe_optional_header_disk>(raw);
  coff_internal_aout_header &c = out->common;
  pe_internal_image_header &p = out->pe;
  c.magic = coff_get(d.magic);
  // The major version sits in the low byte and the minor in the high byte, so version 2.44 gives
  // 0x2c02.
  c.version_stamp = static_cast<uint16_t>(coff_get(d.major_linker_version) | coff_get(d.minor_linker_version) << 8);
  c.code_size = coff_get(d.size_of_code);
  c.data_size = coff_get(d.size_of_initialized_data);
  c.bss_size = coff_get(d.size_of_uninitialized_data);
  c.entry = coff_get(d.address_of_entry_point);
  c.text_start = coff_get(d.base_of_code);

  p.magic = c.magic;
  p.major_linker_version = coff_get(d.major_linker_version);
  p.minor_linker_version = coff_get(d.minor_linker_version);
  p.size_of_code = c.code_size;
  p.size_of_initialized_data = c.data_size;
  p.size_of_uninitialized_data = c.bss_size;
  p.address_of_entry_point = c.entry;
  p.base_of_code = c.text_start;
  p.image_base = coff_get(d.image_base);
  p.section_alignment = coff_get(d.section_alignment);
  p.file_alignment = coff_get(d.file_alignment);
  p.major_os_version = coff_get(d.major_os_version);
  p.minor_os_version = coff_get(d.minor_os_version);
  p.major_image_version = coff_get(d.major_image_version);
  p.minor_image_version = coff_get(d.minor_image_version);
  p.major_subsystem_version = coff_get(d.major_subsystem_version);
  p.minor_subsystem_version = coff_get(d.minor_subsystem_version);
  p.win32_version_value = coff_get(d.win32_version_value);
  p.size_of_image = coff_get(d.size_of_image);
  p.size_of_headers = coff_get(d.size_of_headers);
  p.checksum = coff_get(d.checksum);
  p.subsystem = coff_get(d.subsystem);
  p.dll_characteristics = coff_get(d.dll_characteristics);
  p.size_of_stack_reserve = coff_get(d.size_of_stack_reserve);
  p.size_of_stack_commit = coff_get(d.size_of_stack_commit);
  p.size_of_heap_reserve = coff_get(d.size_of_heap_reserve);
  p.size_of_heap_commit = coff_get(d.size_of_heap_commit);
  p.loader_flags = coff_get(d.loader_flags);
  p.number_of_rva_and_sizes = coff_get(d.number_of_rva_and_sizes);
  // Only the loop bound is clamped. The count from the file stays unchanged in
  // number_of_rva_and_sizes, so code that walks data_directory by that field needs the same clamp.
  uint32_t n = p.number_of_rva_and_sizes < PE_DATA_DIRECTORIES ? p.number_of_rva_and_sizes : PE_DATA_DIRECTORIES;
  // Runs over the whole array rather than up to n, so that slots the file does not declare are
  // zeroed instead of keeping old contents of out.
  for (uint32_t i = 0; i < PE_DATA_DIRECTORIES; ++i) {
    pe_internal_data_directory &dd = p.data_directory[i];
    dd.virtual_address = 0;
    dd.size = 0;
    if (i >= n) continue;
    // An entry of size 0 has no address, whatever its address field holds.
    dd.size = static_cast<int32_t>(coff_get(d.data_directory[i].size));
    if (dd.size != 0) dd.virtual_address = static_cast<int32_t>(coff_get(d.data_directory[i].virtual_address));
  }
  // An entry of 0 means there is no entry point and must stay 0; adding the base would turn it
  // into a plausible address. With base 0x400000, entry 0x1000 becomes 0x401000.
  if (c.entry != 0) c.entry += p.image_base;
  // The code size, not the address, decides whether there is a text start to rebase.
  // pe_optional_header_encode applies the same test in reverse, so the two must change together.
  if (c.code_size != 0) c.text_start += p.image_base;
}

// Reads characteristics_read and the image base from the handle's PE data, not from its arguments.
// Without PE data the counts are taken as they are and the address stays relative.
void coff_section_header_decode(vek *handle, const void *raw, coff_internal_section_header *out) {
  auto d = coff_load_record<coff_section_header_disk>(raw);
  std::memcpy(out->name, d.name, sizeof out->name);
  out->virtual_size = coff_get(d.virtual_size);
  out->virtual_address = coff_get(d.virtual_address);
  out->raw_size = coff_get(d.raw_size);
  out->data_offset = coff_get(d.raw_data_offset);
  out->reloc_offset = coff_get(d.reloc_offset);
  out->line_offset = coff_get(d.line_offset);
  out->characteristics = coff_get(d.characteristics);

  const pe_private_data *pe = pe_data(handle);
  // Both counts are widened to 64 bits before use, so the multiplication by 65536 below cannot
  // overflow.
  uint64_t relocs = coff_get(d.reloc_count), lines = coff_get(d.line_count);
  // The image writer stores the high half of a linked executable's .text
  // line count in the relocation field; elsewhere both fields mean what
  // they say.
  if (pe && (pe->characteristics_read & COFF_F_EXECUTABLE) && std::memcmp(out->name, k_text_name, 8) == 0) {
    out->reloc_count = 0;
    // A relocation field of 2 and a line field of 5 give 2 * 65536 + 5 = 131077 lines.
    // pe_section_header_encode does the split that this undoes.
    out->line_count = lines + 65536 * relocs;
  } else {
    out->reloc_count = relocs;
    out->line_count = lines;
  }
  // Address 0 stands for a section that has not been placed and is left at 0 rather than moved to
  // the image base.
  if (out->virtual_address != 0 && pe) out->virtual_address += pe->optional_header.image_base;

  // A virtual size of 0 carries no information, so the raw size from the file then stands. The
  // virtual size itself is not altered in any branch.
  if (out->virtual_size != 0) {
    if (pei_target(handle)) {
      // Raw data in an image is padded to the file alignment, and trimming drops that padding:
      // virtual 0x1234 with raw 0x1400 gives 0x1234. A virtual size larger than the raw size, as
      // with a zero-filled tail, leaves the raw size alone.
      if (out->virtual_size < out->raw_size) out->raw_size = out->virtual_size;
      // Uninitialised data occupies no file space, so its raw size reads 0. Internally raw_size
      // carries the section's size, and the encoder moves it back to the virtual size field.
      if ((out->characteristics & k_bss_bit) && out->raw_size == 0) out->raw_size = out->virtual_size;
    } else if (out->characteristics & k_bss_bit) {
      out->raw_size = out->virtual_size;
    }
  }
}

void coff_reloc_decode(vek *, const void *raw, coff_internal_reloc *out) {
  auto d = coff_load_record<coff_reloc_disk>(raw);
  out->address = coff_get(d.virtual_address);
  // The index is signed in memory, so 0xffffffff on disk reads as -1.
  out->symbol_index = static_cast<int32_t>(coff_get(d.symbol_index));
  out->type = coff_get(d.type);
}

namespace {

// A section for a PE section symbol without a section number: the existing
// section of its name when that has a target index, else a new one.
bool pei_section_for_empty_symbol(vek *handle, coff_internal_symbol *sym) {
  // Eight inline characters plus a terminator, since a name that fills the field has none of its
  // own. The returned name may point into this buffer and must not outlive the call.
  char buffer[9];
  const char *name = coff_internal_symbol_name(handle, sym, buffer);
  if (!name) {
    _vek_report_error("%pB: unable to find name for empty section", handle);
    vek_set_error(VEK_ERR_INVALID_TARGET);
    return false;
  }
  // A section with target index 0 cannot be used: 0 would leave the symbol as undefined as it was.
  // That case falls through and creates another section of the same name, so the creating call
  // must accept duplicates.
  vek_section_record *existing = vek_lookup_section(handle, name);
  if (existing && existing->target_index != 0) {
    sym->section_number = existing->target_index;
    return true;
  }
  size_t len = std::strlen(name);
  // The section keeps its name beyond this call, so the name moves from the stack buffer to memory
  // owned by the handle; len + 1 includes the terminator.
  char *copy = static_cast<char *>(vek_pool_alloc(handle, len + 1));
  if (!copy) {
    _vek_report_error("%pB: out of memory creating name for empty section", handle);
    return false;
  }
  std::memcpy(copy, name, len + 1);
  // One above the highest index in use, so the new number cannot clash with a section already
  // numbered: with indexes 1 to 5 taken, the new section gets 6.
  int32_t next = coff_max_target_index(handle) + 1;
  vek_section_record *s = vek_section_make_always_flagged(
      handle, copy, VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_DATA | VEK_SECF_CONTENTS | VEK_SECF_LINKER_CREATED);
  if (!s) {
    _vek_report_error("%pB: unable to create fake empty section", handle);
    return false;
  }
  // The alignment is a power of two, so 2 means 4 bytes.
  s->align_log2 = 2;
  s->target_index = next;
  sym->section_number = next;
  return true;
}

}  // namespace

void pe_symbol_decode(vek *handle, const void *raw, coff_internal_symbol *out) {
  auto d = coff_load_record<coff_symbol_disk>(raw);
  // Clearing the whole name leaves table.zeroes at 0 for a string table name, and keeps stale
  // bytes from following an offset.
  std::memset(&out->name, 0, sizeof out->name);
  // The name field holds either up to eight characters or a zero word followed by a string table
  // offset. A first byte of 0 is enough to tell them apart. An eight-character name has no
  // terminator, so inline_name must not be treated as a C string.
  if (d.name.short_name[0] != 0) {
    std::memcpy(out->name.inline_name, d.name.short_name, 8);
  } else {
    out->name.table.offset = coff_get(d.name.table.offset);
  }
  out->value = coff_get(d.value);
  // Section numbers are signed 16-bit values; 0xffff must become -1, the absolute section, and not
  // section 65535.
  out->section_number = static_cast<int16_t>(coff_get(d.section_number));
  out->type = coff_get(d.type);
  out->storage_class = coff_get(d.storage_class);
  out->aux_count = coff_get(d.aux_count);

  if (out->storage_class != COFF_CLASS_SECTION) return;
  out->value = 0;
  // On failure the function returns with the value already cleared but the storage class still
  // COFF_CLASS_SECTION. As there is no return value, that class is how a caller can recognise an
  // unresolved symbol.
  if (out->section_number == COFF_SECTION_UNDEFINED && !pei_section_for_empty_symbol(handle, out)) return;
  out->storage_class = COFF_CLASS_STATIC;
}

// The record does not say which layout it has; the class and type of the symbol it belongs to
// decide. The tests run in the order file, section, then general symbol, and pe_aux_entry_encode
// must keep the same tests in the same order or records will not survive a round trip.
void pe_aux_entry_decode(vek *, const void *raw, int type, int storage_class, int, int, coff_internal_aux *out) {
  std::memset(out, 0, sizeof *out);
  if (storage_class == COFF_CLASS_FILE) {
    auto d = coff_load_record<coff_aux_file_disk>(raw);
    // A zero first word means the file name is in the string table. Otherwise the whole field is
    // copied as characters, with no terminator added.
    if (coff_get(d.u.table.zeroes) == 0)
      out->file.u.table.offset = coff_get(d.u.table.offset);
    else
      std::memcpy(out->file.u.name, d.u.name, sizeof d.u.name);
    return;
  }
  // The type check matters: a static symbol of type 0 describes a section, while a static function
  // has type 0x20 and must go on to the symbol layout below.
  if ((storage_class == COFF_CLASS_STATIC || storage_class == COFF_CLASS_PE_SECTION_DATA ||
       storage_class == COFF_CLASS_CLR_TOKEN) &&
      type == 0) {
    auto d = coff_load_record<coff_aux_section_disk>(raw);
    out->section.length.index = coff_get(d.length);
    out->section.reloc_count = coff_get(d.reloc_count);
    out->section.line_count = coff_get(d.line_count);
    out->section.checksum = coff_get(d.checksum);
    out->section.number = coff_get(d.number);
    out->section.selection = coff_get(d.selection);
    return;
  }
  auto d = coff_load_record<coff_aux_symbol_disk>(raw);
  const uint16_t t = static_cast<uint16_t>(type);
  out->sym.tag.index = coff_get(d.tag_index);
  // Function size and the line/size pair share the same bytes on disk, so only one of them may be
  // read.
  if (pei_function_type(t)) {
    out->sym.misc.function_size = coff_get(d.misc.function_size);
  } else {
    out->sym.misc.line_size.line = coff_get(d.misc.line_size.line);
    out->sym.misc.line_size.size = coff_get(d.misc.line_size.size);
  }
  // Functions, blocks and tags carry a line pointer and an end index where other symbols carry
  // four array dimensions. Type 0x20 takes this branch whatever its class.
  if (storage_class == COFF_CLASS_BLOCK || storage_class == COFF_CLASS_FUNCTION || pei_function_type(t) ||
      storage_class == COFF_CLASS_STRUCT_TAG || storage_class == COFF_CLASS_UNION_TAG ||
      storage_class == COFF_CLASS_ENUM_TAG) {
    out->sym.array.function.line_pointer = coff_get(d.array.function.line_pointer);
    out->sym.array.function.end.index = coff_get(d.array.function.end_index);
  } else {
    for (int i = 0; i < 4; ++i) out->sym.array.dimensions[i] = coff_get(d.array.dimensions[i]);
  }
  out->sym.tv_index = coff_get(d.tv_index);
}

void pe_line_number_decode(vek *, const void *raw, coff_internal_line_number *out) {
  auto d = coff_load_record<coff_line_number_disk>(raw);
  out->address_or_index = coff_get(d.address_or_index);
  out->line = coff_get(d.line);
}

// ---------------------------------------------------------------------------
// Encoders

uint32_t coff_file_header_encode(vek *, const coff_internal_file_header *in, void *out) {
  // Writes the bare header with no DOS part or signature. Unlike pe_file_header_encode it takes
  // the time stamp from the input and leaves the input unchanged.
  coff_file_header_disk d{};
  coff_put(d.machine, in->machine);
  coff_put(d.section_count, in->section_count);
  coff_put(d.time_stamp, in->time_stamp);
  coff_put(d.symbol_table_offset, in->symbol_table_offset);
  coff_put(d.symbol_count, in->symbol_count);
  coff_put(d.optional_header_size, in->optional_header_size);
  coff_put(d.characteristics, in->characteristics);
  std::memcpy(out, &d, sizeof d);
  return sizeof d;
}

// Lays out three blocks: the DOS header at 0, the stub at 64, and the signature with the file
// header at 128. The DOS fields, signature and characteristics are also stored back into the input
// record.
uint32_t pe_file_header_encode(vek *handle, coff_internal_file_header *in, void *out) {
  const pe_private_data *pe = pe_data(handle);
  static const uint16_t k_dos_words[PE_DOS_E_RES] = {0x5a4d, 0x90, 3, 0, 4, 0, 0xffff, 0, 0xb8, 0, 0, 0, 0x40, 0};
  // The table below covers only the first PE_DOS_E_RES words; this clears the rest.
  std::memset(in->dos_words, 0, sizeof in->dos_words);
  std::memcpy(in->dos_words, k_dos_words, sizeof k_dos_words);
  // 0x80 is 128, the offset at which the signature is copied below. A stub of another length would
  // require changing both, along with the returned size.
  in->e_lfanew = 0x80;
  std::memcpy(in->dos_stub, pe ? pe->dos_stub : pe_default_dos_stub, sizeof in->dos_stub);
  in->signature = PE_SIGNATURE;
  // A set bit tells the loader that the image cannot be moved from its preferred base, so it must
  // go whenever relocations are present. Otherwise the caller's setting stands.
  if (pe && (pe->writes_reloc_section || pe->relocs_kept)) in->characteristics &= ~COFF_F_RELOCS_STRIPPED;
  if (pe && pe->is_dll) in->characteristics |= COFF_F_DLL;

  pe_dos_header_disk dos{};
  // Treats the run of 16-bit fields starting at e_magic as an array. The assertion below stops the
  // build if padding or a new field shifts e_lfanew away from the end of that run.
  coff_le16 *words = &dos.e_magic;
  static_assert(offsetof(pe_dos_header_disk, e_lfanew) == 2 * PE_DOS_WORDS);
  for (int i = 0; i < PE_DOS_WORDS; ++i) coff_put(words[i], in->dos_words[i]);
  coff_put(dos.e_lfanew, in->e_lfanew);

  pe_signature_header_disk sig{};
  coff_put(sig.signature, in->signature);
  coff_file_header_disk &h = sig.header;
  coff_put(h.machine, in->machine);
  coff_put(h.section_count, in->section_count);
  // The stamp comes from the PE data, and in->time_stamp is neither used nor updated. Only -1 asks
  // for the current or reproducible time; 0 is a real setting and is written as 0.
  int64_t stamp = pe ? pe->time_stamp_setting : -1;
  coff_put(h.time_stamp, stamp == -1 ? static_cast<uint64_t>(vek_reproducible_time(0)) : static_cast<uint64_t>(stamp));
  coff_put(h.symbol_table_offset, in->symbol_table_offset);
  coff_put(h.symbol_count, in->symbol_count);
  coff_put(h.optional_header_size, in->optional_header_size);
  coff_put(h.characteristics, in->characteristics);

  auto *bytes = static_cast<unsigned char *>(out);
  std::memcpy(bytes, &dos, sizeof dos);
  std::memcpy(bytes + 64, in->dos_stub, 64);
  std::memcpy(bytes + 128, &sig, sizeof sig);
  // 64 bytes of DOS header, 64 of stub and 24 of signature and file header.
  return 152;
}

// Magic, the three sizes, entry point and code base come from the common part. Changing their
// copies in the PE part alone has no effect on the output.
uint32_t pe_optional_header_encode(vek *, const pe_internal_optional_header *in, void *out) {
  const coff_internal_aout_header &c = in->common;
  const pe_internal_image_header &p = in->pe;
  pe_optional_header_disk d{};
  coff_put(d.magic, c.magic);
  // The default 2.44 applies only when both parts are 0; a version such as 14.0 is written as
  // given.
  bool have_version = p.major_linker_version != 0 || p.minor_linker_version != 0;
  coff_put(d.major_linker_version, have_version ? p.major_linker_version : 2);
  coff_put(d.minor_linker_version, have_version ? p.minor_linker_version : 44);
  coff_put(d.size_of_code, c.code_size);
  coff_put(d.size_of_initialized_data, c.data_size);
  coff_put(d.size_of_uninitialized_data, c.bss_size);
  // The common part holds absolute addresses; the file holds relative ones.
  coff_put(d.address_of_entry_point, c.entry != 0 ? c.entry - p.image_base : 0);
  coff_put(d.base_of_code, c.code_size != 0 ? c.text_start - p.image_base : 0);
  coff_put(d.image_base, p.image_base);
  coff_put(d.section_alignment, p.section_alignment);
  coff_put(d.file_alignment, p.file_alignment);
  coff_put(d.major_os_version, p.major_os_version);
  coff_put(d.minor_os_version, p.minor_os_version);
  coff_put(d.major_image_version, p.major_image_version);
  coff_put(d.minor_image_version, p.minor_image_version);
  coff_put(d.major_subsystem_version, p.major_subsystem_version);
  coff_put(d.minor_subsystem_version, p.minor_subsystem_version);
  coff_put(d.win32_version_value, p.win32_version_value);
  coff_put(d.size_of_image, p.size_of_image);
  coff_put(d.size_of_headers, p.size_of_headers);
  coff_put(d.checksum, p.checksum);
  coff_put(d.subsystem, p.subsystem);
  coff_put(d.dll_characteristics, p.dll_characteristics);
  coff_put(d.size_of_stack_reserve, p.size_of_stack_reserve);
  coff_put(d.size_of_stack_commit, p.size_of_stack_commit);
  coff_put(d.size_of_heap_reserve, p.size_of_heap_reserve);
  coff_put(d.size_of_heap_commit, p.size_of_heap_commit);
  coff_put(d.loader_flags, p.loader_flags);
  coff_put(d.number_of_rva_and_sizes, p.number_of_rva_and_sizes);
  // Writes the full table whatever number_of_rva_and_sizes says, which keeps the record at a fixed
  // size.
  for (uint32_t i = 0; i < PE_DATA_DIRECTORIES; ++i) {
    coff_put(d.data_directory[i].virtual_address, static_cast<uint64_t>(p.data_directory[i].virtual_address));
    coff_put(d.data_directory[i].size, static_cast<uint64_t>(p.data_directory[i].size));
  }
  std::memcpy(out, &d, sizeof d);
  return sizeof d;
}

namespace {

// Names are compared over all eight bytes, so shorter ones rely on zero padding. A string literal
// here can have at most seven characters, because C++ also needs room for its terminator.
struct pei_fixed_section {
  char name[8];
  uint32_t bits;
};

// Sections whose characteristics the format fixes; the write bit is taken
// away and the listed bits are added.
constexpr pei_fixed_section k_fixed_sections[] = {
    {".CRT", 0x40000040},  {".arch", 0x42400040}, {".bss", 0xc0000080},  {".data", 0xc0000040},
    {".edata", 0x40000040}, {".idata", 0x40000040}, {".pdata", 0x40000040}, {".rdata", 0x40000040},
    {".reloc", 0x42000040}, {".rsrc", 0x40000040},  {".text", 0x60000020},  {".tls", 0xc0000040},
    {".xdata", 0x40000040},
};

}  // namespace

// Returns the record size, or 0 when the line count does not fit, though a header is written even
// then. The characteristics adjusted here stay changed in the input.
uint32_t pe_section_header_encode(vek *handle, coff_internal_section_header *in, void *out) {
  const pe_private_data *pe = pe_data(handle);
  const uint64_t image_base = pe ? pe->optional_header.image_base : 0;
  coff_section_header_disk d{};
  std::memcpy(d.name, in->name, sizeof d.name);
  // This only reports; encoding goes on and the return value does not show it.
  if (in->virtual_address < image_base) _vek_report_error("%pB:%.8s: section below image base", handle, in->name);
  coff_put(d.virtual_address, in->virtual_address - image_base);

  if (pei_target(handle)) {
    // Reverses the decoder's treatment of uninitialised data: an internal raw size of 0x600 is
    // written as raw size 0 and virtual size 0x600.
    if (in->characteristics & k_bss_bit) {
      coff_put(d.raw_size, 0);
      coff_put(d.virtual_size, in->raw_size);
    } else {
      coff_put(d.raw_size, in->raw_size);
      coff_put(d.virtual_size, in->virtual_size);
    }
  } else {
    // In an object file the virtual size field stays 0 from the initialisation of d.
    coff_put(d.raw_size, in->raw_size);
  }
  coff_put(d.raw_data_offset, in->data_offset);
  coff_put(d.reloc_offset, in->reloc_offset);
  coff_put(d.line_offset, in->line_offset);

  for (const pei_fixed_section &f : k_fixed_sections) {
    if (std::memcmp(in->name, f.name, 8) != 0) continue;
    // The write bit is cleared before the fixed bits are added, so .data gets it back from its
    // table entry while .rdata loses it. Only .text can keep a write bit it came with, and only if
    // the file is not marked VEK_FILE_WP_TEXT.
    bool keep_write = std::memcmp(in->name, k_text_name, 8) == 0 && !(handle->file_flags & VEK_FILE_WP_TEXT);
    if (!keep_write) in->characteristics &= ~uint64_t(COFF_SCN_MEM_WRITE);
    in->characteristics |= f.bits;
    break;
  }

  const vek_link_params *info = coff_data(handle) ? coff_data(handle)->link_info : nullptr;
  if (info && info->output_kind == 0 && std::memcmp(in->name, k_text_name, 8) == 0) {
    // A count of 0x12345 is stored as 0x2345 here and 1 in the relocation field. The section's own
    // relocation count is not written in this case.
    coff_put(d.line_count, in->line_count & 0xffff);
    coff_put(d.reloc_count, (in->line_count >> 16) & 0xffff);
  } else {
    // This path leaves early, so it must store the characteristics and copy the record itself. The
    // relocation count stays 0 in the header it writes.
    if (in->line_count > 0xffff) {
      _vek_report_error("%pB: line number overflow: 0x%lx > 0xffff", handle, (unsigned long)in->line_count);
      vek_set_error(VEK_ERR_TRUNCATED);
      coff_put(d.line_count, 0xffff);
      coff_put(d.characteristics, in->characteristics);
      std::memcpy(out, &d, sizeof d);
      return 0;
    }
    coff_put(d.line_count, in->line_count);
    // 0xffff is reserved as the overflow mark, so 65534 is the largest count stored directly. From
    // 65535 on, the field holds the mark and the flag says that the real count is elsewhere; the
    // format keeps it in the first relocation's address field, which is not written here.
    if (in->reloc_count <= 0xfffe) {
      coff_put(d.reloc_count, in->reloc_count);
    } else {
      coff_put(d.reloc_count, 0xffff);
      in->characteristics |= COFF_SCN_LNK_NRELOC_OVFL;
    }
  }
  // Must come after the branches above, since they may add the overflow flag.
  coff_put(d.characteristics, in->characteristics);
  std::memcpy(out, &d, sizeof d);
  return sizeof d;
}

uint32_t coff_reloc_encode(vek *, const coff_internal_reloc *in, void *out) {
  coff_reloc_disk d{};
  coff_put(d.virtual_address, in->address);
  coff_put(d.symbol_index, static_cast<uint64_t>(in->symbol_index));
  coff_put(d.type, in->type);
  // Copying bytes places no alignment demand on the output buffer, which matters because
  // relocation records are 10 bytes long and follow each other without padding.
  std::memcpy(out, &d, sizeof d);
  return sizeof d;
}

uint32_t pe_line_number_encode(vek *, const coff_internal_line_number *in, void *out) {
  coff_line_number_disk d{};
  coff_put(d.address_or_index, in->address_or_index);
  coff_put(d.line, in->line);
  std::memcpy(out, &d, sizeof d);
  return sizeof d;
}

uint32_t pe_symbol_encode(vek *handle, coff_internal_symbol *in, void *out) {
  coff_symbol_disk d{};
  // The same first-byte test as in pe_symbol_decode, so a name returns to the form it was read
  // from.
  if (in->name.inline_name[0] != 0) {
    std::memcpy(d.name.short_name, in->name.inline_name, 8);
  } else {
    coff_put(d.name.table.zeroes, 0);
    coff_put(d.name.table.offset, in->name.table.offset);
  }
  // An absolute value beyond 32 bits is written relative to the section
  // whose 4 GiB window holds it.
  if ((in->value >> 32) != 0 && in->section_number == COFF_SECTION_ABSOLUTE) {
    // The first section in list order that fits wins, not the nearest. With a first section at
    // 0x140001000, the value 0x140003000 becomes offset 0x2000 in it, even if another section
    // starts at exactly that address.
    for (vek_section_record *s = handle->first_section; s; s = s->next) {
      // The lower bound is checked first because the subtraction is unsigned and would wrap for a
      // section above the value.
      if (in->value >= s->vma && in->value - s->vma < (uint64_t(1) << 32)) {
        in->value -= s->vma;
        in->section_number = s->target_index;
        break;
      }
    }
  }
  coff_put(d.value, in->value);
  coff_put(d.section_number, static_cast<uint64_t>(in->section_number));
  coff_put(d.type, in->type);
  coff_put(d.storage_class, in->storage_class);
  coff_put(d.aux_count, in->aux_count);
  std::memcpy(out, &d, sizeof d);
  return sizeof d;
}

// The counterpart of pe_aux_entry_decode: class and type choose the layout, and each path returns
// the fixed record size of 18.
uint32_t pe_aux_entry_encode(vek *, const coff_internal_aux *in, int type, int storage_class, int, int,
                             void *out) {
  std::memset(out, 0, 18);
  if (storage_class == COFF_CLASS_FILE) {
    coff_aux_file_disk d{};
    // The decoder leaves this word at 0 for a string table name, which is what selects the offset
    // form here. The matching word on disk is already 0 from the initialisation.
    if (in->file.u.table.zeroes == 0) {
      coff_put(d.u.table.offset, in->file.u.table.offset);
    } else {
      std::memcpy(d.u.name, in->file.u.name, sizeof d.u.name);
    }
    std::memcpy(out, &d, sizeof d);
    return 18;
  }
  if ((storage_class == COFF_CLASS_STATIC || storage_class == COFF_CLASS_PE_SECTION_DATA ||
       storage_class == COFF_CLASS_CLR_TOKEN) &&
      type == 0) {
    coff_aux_section_disk d{};
    coff_put(d.length, in->section.length.index);
    coff_put(d.reloc_count, in->section.reloc_count);
    coff_put(d.line_count, in->section.line_count);
    coff_put(d.checksum, in->section.checksum);
    coff_put(d.number, in->section.number);
    coff_put(d.selection, in->section.selection);
    std::memcpy(out, &d, sizeof d);
    return 18;
  }
  coff_aux_symbol_disk d{};
  const uint16_t t = static_cast<uint16_t>(type);
  coff_put(d.tag_index, in->sym.tag.index);
  if (pei_function_type(t)) {
    coff_put(d.misc.function_size, in->sym.misc.function_size);
  } else {
    coff_put(d.misc.line_size.line, in->sym.misc.line_size.line);
    coff_put(d.misc.line_size.size, in->sym.misc.line_size.size);
  }
  // This list must stay equal to the one in the decoder; a class added to only one of them would
  // have its line pointer and end index read as array dimensions, or the reverse.
  if (storage_class == COFF_CLASS_BLOCK || storage_class == COFF_CLASS_FUNCTION || pei_function_type(t) ||
      storage_class == COFF_CLASS_STRUCT_TAG || storage_class == COFF_CLASS_UNION_TAG ||
      storage_class == COFF_CLASS_ENUM_TAG) {
    coff_put(d.array.function.line_pointer, in->sym.array.function.line_pointer);
    coff_put(d.array.function.end_index, in->sym.array.function.end.index);
  } else {
    for (int i = 0; i < 4; ++i) coff_put(d.array.dimensions[i], in->sym.array.dimensions[i]);
  }
  coff_put(d.tv_index, in->sym.tv_index);
  std::memcpy(out, &d, sizeof d);
  return 18;
}

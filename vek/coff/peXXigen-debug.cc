// The debug directory of a PE image (data directory 6) and the CodeView
// records its type-2 entries point at (Microsoft "PE Format", "The .debug
// Section").
//
// A CodeView record is read from the file at its PointerToRawData, at most
// 256 bytes of it, so its PDB name is always terminated. The RSDS GUID is
// handed out with Data1, Data2 and Data3 in big-endian order so that its hex
// text reads in the usual GUID order; the NB10 signature stays as stored.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "util/basic.h"
#include "util/reader.h"
#include "vek/coff/coff.h"
#include "vek/coff/pe-print.h"
#include "vek/libvek.h"
#include "vek/section.h"

// Converts debug directory entries between their on-disk and in-memory forms, reads and writes
// CodeView records, and lists the directory as text. The listing takes the directory's address and
// size from the optional header, finds the section around it, decodes entries from that section's
// contents and, for a CodeView entry, seeks in the file to fetch the record itself. The record
// reader and writer use the same GUID byte order, so they must be changed together.
const char *const pe_debug_type_names[17] = {
    "Unknown",     "COFF",    "CodeView", "FPO",      "Misc",    "Exception", "Fixup", "OMAP-to-SRC", "OMAP-from-SRC",
    "Borland",     "Reserved", "CLSID",   "Feature",  "CoffGrp", "ILTCG",     "MPX",   "Repro",
};

// Must cover the same fields as the encoder: the copy code decodes an entry, changes one offset
// and encodes it over the same bytes, so a field left out here would be lost there.
void pe_debug_entry_decode(vek *, const void *raw, pe_internal_debug_entry *out) {
  auto d = coff_load_record<pe_debug_directory_disk>(raw);
  out->characteristics = coff_get(d.characteristics);
  out->time_stamp = coff_get(d.time_stamp);
  out->major_version = coff_get(d.major_version);
  out->minor_version = coff_get(d.minor_version);
  out->type = coff_get(d.type);
  out->size_of_data = coff_get(d.size_of_data);
  out->address_of_raw_data = coff_get(d.address_of_raw_data);
  out->pointer_to_raw_data = coff_get(d.pointer_to_raw_data);
}

// Builds the entry in a zeroed local record and copies it out bytewise, so the destination needs
// no alignment. The result is the number of bytes written.
uint32_t pe_debug_entry_encode(vek *, const pe_internal_debug_entry *in, void *out) {
  pe_debug_directory_disk d{};
  coff_put(d.characteristics, in->characteristics);
  coff_put(d.time_stamp, in->time_stamp);
  coff_put(d.major_version, in->major_version);
  coff_put(d.minor_version, in->minor_version);
  coff_put(d.type, in->type);
  coff_put(d.size_of_data, in->size_of_data);
  coff_put(d.address_of_raw_data, in->address_of_raw_data);
  coff_put(d.pointer_to_raw_data, in->pointer_to_raw_data);
  std::memcpy(out, &d, sizeof d);
  return sizeof d;
}

// Returns info on success and null on failure, when info may be partly filled but *pdb_name is
// untouched. On success a non-null pdb_name receives a heap copy that the caller frees.
pe_codeview_info *pe_read_codeview_record(vek *handle, uint64_t offset, uint64_t length, pe_codeview_info *info,
                                          char **pdb_name) {
  // The fixed part of an NB10 record is 16 bytes, so a usable record is longer. The offset is
  // tested before the cast because the seek takes a signed value.
  if (length <= 16 || offset > INT64_MAX || vek_io_seek(handle, static_cast<int64_t>(offset), SEEK_SET) != 0)
    return nullptr;
  unsigned char buffer[257] = {};
  // A longer record is cut, not refused: with length 300, 256 bytes are read, which leaves at most
  // 232 for an RSDS name after its 24-byte header.
  const uint64_t want = length < 256 ? length : 256;
  if (vek_io_read(buffer, want, handle) != static_cast<int64_t>(want)) return nullptr;

  vek_reader r = vek_reader_make(buffer, want, false);
  info->cv_signature = vek_reader_u32(&r);
  info->age = 0;
  std::memset(info->signature, 0, sizeof info->signature);
  const char *name;
  if (info->cv_signature == PE_CODEVIEW_RSDS) {
    // The fixed RSDS part is 4 + 16 + 4 = 24 bytes, and the name needs at least one more.
    if (length < 25) return nullptr;
    uint32_t data1 = vek_reader_u32(&r);
    uint16_t data2 = vek_reader_u16(&r);
    uint16_t data3 = vek_reader_u16(&r);
    const unsigned char *data4 = vek_reader_bytes(&r, 8);
    info->age = vek_reader_u32(&r);
    if (r.failed) return nullptr;
    // Stored Data1 bytes 78 56 34 12 are read as 0x12345678 and come out as 12 34 56 78. Data4 is
    // a plain byte array, so it keeps its order.
    vek_write_be32(data1, info->signature);
    vek_write_be16(data2, info->signature + 4);
    vek_write_be16(data3, info->signature + 6);
    std::memcpy(info->signature + 8, data4, 8);
    info->signature_length = 16;
    name = reinterpret_cast<const char *>(buffer + 24);
  } else if (info->cv_signature == PE_CODEVIEW_NB10) {
    vek_reader_skip(&r, 4);
    const unsigned char *sig = vek_reader_bytes(&r, 4);
    info->age = vek_reader_u32(&r);
    if (r.failed) return nullptr;
    std::memcpy(info->signature, sig, 4);
    info->signature_length = 4;
    name = reinterpret_cast<const char *>(buffer + 16);
  } else {
    return nullptr;
  }
  // buffer[256] is always zero, so the name ends inside the buffer.
  if (pdb_name) *pdb_name = mem_strdup_or_die(name);
  return info;
}

// Writes an RSDS record whatever info->cv_signature holds, and returns its size, or 0 when the
// seek, allocation or write fails.
uint32_t pe_write_codeview_record(vek *handle, uint64_t position, const pe_codeview_info *info,
                                  const char *pdb_name) {
  if (position > INT64_MAX || vek_io_seek(handle, static_cast<int64_t>(position), SEEK_SET) != 0) return 0;
  const size_t name_length = pdb_name ? std::strlen(pdb_name) : 0;
  // The 25th byte is the name's terminator, already zero from the allocation: "a.pdb" gives 25 + 5
  // = 30 bytes, and a null name gives 25.
  const uint64_t size = 25 + name_length;
  auto *record = static_cast<unsigned char *>(vek_heap_alloc_zeroed(size));
  if (!record) return 0;
  vek_write_le32(PE_CODEVIEW_RSDS, record);
  vek_write_le32(vek_read_be32(info->signature), record + 4);
  vek_write_le16(vek_read_be16(info->signature + 4), record + 8);
  vek_write_le16(vek_read_be16(info->signature + 6), record + 10);
  std::memcpy(record + 12, info->signature + 8, 8);
  vek_write_le32(info->age, record + 20);
  if (name_length) std::memcpy(record + 24, pdb_name, name_length);
  int64_t written = vek_io_write(record, size, handle);
  std::free(record);
  return written == static_cast<int64_t>(size) ? static_cast<uint32_t>(size) : 0;
}

void pe_print_debug_directory(vek *handle, FILE *stream) {
  const pe_private_data *pe = pe_data(handle);
  if (!pe) return;
  const pe_internal_data_directory &dd = pe->optional_header.data_directory[PE_DEBUG_DIRECTORY];
  const uint64_t size = static_cast<uint64_t>(dd.size);
  if (size == 0) return;
  const uint64_t address = pe->optional_header.image_base + static_cast<uint64_t>(dd.virtual_address);
  vek_section_record *section = nullptr;
  for (vek_section_record *s = handle->first_section; s; s = s->next)
    if (address >= s->vma && address - s->vma < s->size) {
      section = s;
      break;
    }
  if (!section) {
    std::fprintf(stream, "\nThere is a debug directory, but the section containing it could not be found\n");
    return;
  }
  if (!(section->flags & VEK_SECF_CONTENTS)) {
    std::fprintf(stream, "\nThere is a debug directory in %s, but that section has no contents\n", section->name);
    return;
  }
  if (section->size < size) {
    std::fprintf(stream, "\nError: section %s contains the debug data starting address but it is too small\n",
                 section->name);
    return;
  }
  std::fprintf(stream, "\nThere is a debug directory in %s at 0x%lx\n\n", section->name, (unsigned long)address);
  const uint64_t start = address - section->vma;
  // The lookup placed start below section->size, so the subtraction cannot wrap. With a
  // 0x1000-byte section and start 0xff0, 0x10 bytes remain and a 0x1c-byte directory is refused.
  if (section->size - start < size) {
    std::fprintf(stream, "The debug data size field in the data directory is too big for the section");
    return;
  }
  std::fprintf(stream, "Type                Size     Rva      Offset\n");
  unsigned char *data = nullptr;
  if (!vek_malloc_and_get_section(handle, section, &data)) {
    std::free(data);
    return;
  }
  vek_reader r = vek_reader_make(data, section->size, false);
  vek_reader_seek(&r, start);
  for (uint64_t i = 0; i < size / sizeof(pe_debug_directory_disk); ++i) {
    const unsigned char *raw = vek_reader_bytes(&r, sizeof(pe_debug_directory_disk));
    if (!raw) break;
    pe_internal_debug_entry e;
    pe_debug_entry_decode(handle, raw, &e);
    const char *type_name = e.type <= 16 ? pe_debug_type_names[e.type] : pe_debug_type_names[0];
    std::fprintf(stream, " %2ld  %14s %08lx %08lx %08lx\n", (long)e.type, type_name, (unsigned long)e.size_of_data,
                 (unsigned long)e.address_of_raw_data, (unsigned long)e.pointer_to_raw_data);
    if (e.type != PE_DEBUG_TYPE_CODEVIEW) continue;
    pe_codeview_info info;
    char *pdb = nullptr;
    // The record comes from the file, not from the loaded section bytes. A failure skips the
    // detail line and leaves nothing to free, since pdb is set on success alone.
    if (!pe_read_codeview_record(handle, e.pointer_to_raw_data, e.size_of_data, &info, &pdb)) continue;
    // Two digits for up to 16 signature bytes plus the terminator: 2 * 16 + 1 = 33.
    char hex[33];
    for (uint32_t k = 0; k < info.signature_length; ++k) std::snprintf(hex + 2 * k, 3, "%02x", info.signature[k]);
    hex[2 * info.signature_length] = 0;
    unsigned char sig[4];
    // Storing the signature back in little-endian order restores its file bytes, so it prints as
    // the letters RSDS or NB10.
    vek_write_le32(info.cv_signature, sig);
    std::fprintf(stream, "(format %c%c%c%c signature %s age %ld pdb ", sig[0], sig[1], sig[2], sig[3], hex,
                 (long)info.age);
    if (pdb && pdb[0])
      pe_print_safe_text(stream, pdb, UINT64_MAX);
    else
      std::fputs("(none)", stream);
    std::fputs(")\n", stream);
    std::free(pdb);
  }
  std::free(data);
  if (size % sizeof(pe_debug_directory_disk) != 0)
    std::fprintf(stream, "The debug directory size is not a multiple of the debug directory entry size\n");
}

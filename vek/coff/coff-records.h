// The on-disk records of an x86-64 PE image (Microsoft "PE Format"): the DOS
// header, the COFF file header, the PE32+ optional header, section headers,
// symbol and auxiliary entries, relocations, line numbers and debug
// directory entries.
//
// Every record is a packed struct of little-endian field types (byte arrays,
// alignment 1), read and written with memcpy and the field accessors below;
// nothing casts file bytes to a wider type. The sizes are fixed by the
// format and checked here.
#ifndef VEK_COFF_COFF_RECORDS_H
#define VEK_COFF_COFF_RECORDS_H

#include <cstdint>
#include <cstring>

// Little-endian fields of 1, 2, 4 and 8 bytes.
struct coff_le8 {
  unsigned char b[1];
};
struct coff_le16 {
  unsigned char b[2];
};
struct coff_le32 {
  unsigned char b[4];
};
struct coff_le64 {
  unsigned char b[8];
};

inline uint8_t coff_get(const coff_le8 &f) { return f.b[0]; }
inline uint16_t coff_get(const coff_le16 &f) { return static_cast<uint16_t>(f.b[0] | f.b[1] << 8); }
inline uint32_t coff_get(const coff_le32 &f) {
  return static_cast<uint32_t>(f.b[0]) | static_cast<uint32_t>(f.b[1]) << 8 | static_cast<uint32_t>(f.b[2]) << 16 |
         static_cast<uint32_t>(f.b[3]) << 24;
}
inline uint64_t coff_get(const coff_le64 &f) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | f.b[i];
  return v;
}
inline void coff_put(coff_le8 &f, uint64_t v) { f.b[0] = static_cast<unsigned char>(v); }
inline void coff_put(coff_le16 &f, uint64_t v) {
  for (int i = 0; i < 2; ++i) f.b[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void coff_put(coff_le32 &f, uint64_t v) {
  for (int i = 0; i < 4; ++i) f.b[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void coff_put(coff_le64 &f, uint64_t v) {
  for (int i = 0; i < 8; ++i) f.b[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A record of type T from SIZE-checked bytes.
template <class T>
inline T coff_load_record(const void *bytes) {
  T r;
  std::memcpy(&r, bytes, sizeof r);
  return r;
}

// The MS-DOS header at offset 0; e_lfanew locates the PE signature.
struct pe_dos_header_disk {
  coff_le16 e_magic, e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip, e_cs,
      e_lfarlc, e_ovno;
  coff_le16 e_res[4];
  coff_le16 e_oemid, e_oeminfo;
  coff_le16 e_res2[10];
  coff_le32 e_lfanew;
};
static_assert(sizeof(pe_dos_header_disk) == 64 && alignof(pe_dos_header_disk) == 1);

struct coff_file_header_disk {
  coff_le16 machine;
  coff_le16 section_count;
  coff_le32 time_stamp;
  coff_le32 symbol_table_offset;
  coff_le32 symbol_count;
  coff_le16 optional_header_size;
  coff_le16 characteristics;
};
static_assert(sizeof(coff_file_header_disk) == 20);

// The PE signature ("PE\0\0") and the COFF file header that follows it.
struct pe_signature_header_disk {
  coff_le32 signature;
  coff_file_header_disk header;
};
static_assert(sizeof(pe_signature_header_disk) == 24);

struct pe_data_directory_disk {
  coff_le32 virtual_address;
  coff_le32 size;
};
static_assert(sizeof(pe_data_directory_disk) == 8);

// The PE32+ optional header with its sixteen data directories.
struct pe_optional_header_disk {
  coff_le16 magic;
  coff_le8 major_linker_version;
  coff_le8 minor_linker_version;
  coff_le32 size_of_code;
  coff_le32 size_of_initialized_data;
  coff_le32 size_of_uninitialized_data;
  coff_le32 address_of_entry_point;
  coff_le32 base_of_code;
  coff_le64 image_base;
  coff_le32 section_alignment;
  coff_le32 file_alignment;
  coff_le16 major_os_version, minor_os_version;
  coff_le16 major_image_version, minor_image_version;
  coff_le16 major_subsystem_version, minor_subsystem_version;
  coff_le32 win32_version_value;
  coff_le32 size_of_image;
  coff_le32 size_of_headers;
  coff_le32 checksum;
  coff_le16 subsystem;
  coff_le16 dll_characteristics;
  coff_le64 size_of_stack_reserve;
  coff_le64 size_of_stack_commit;
  coff_le64 size_of_heap_reserve;
  coff_le64 size_of_heap_commit;
  coff_le32 loader_flags;
  coff_le32 number_of_rva_and_sizes;
  pe_data_directory_disk data_directory[16];
};
static_assert(sizeof(pe_optional_header_disk) == 240);

struct coff_section_header_disk {
  char name[8];
  coff_le32 virtual_size;
  coff_le32 virtual_address;
  coff_le32 raw_size;
  coff_le32 raw_data_offset;
  coff_le32 reloc_offset;
  coff_le32 line_offset;
  coff_le16 reloc_count;
  coff_le16 line_count;
  coff_le32 characteristics;
};
static_assert(sizeof(coff_section_header_disk) == 40);

struct coff_symbol_disk {
  union {
    char short_name[8];
    struct {
      coff_le32 zeroes;
      coff_le32 offset;
    } table;
  } name;
  coff_le32 value;
  coff_le16 section_number;
  coff_le16 type;
  coff_le8 storage_class;
  coff_le8 aux_count;
};
static_assert(sizeof(coff_symbol_disk) == 18);

// The three forms of an auxiliary entry.
struct coff_aux_symbol_disk {
  coff_le32 tag_index;
  union {
    struct {
      coff_le16 line;
      coff_le16 size;
    } line_size;
    coff_le32 function_size;
  } misc;
  union {
    struct {
      coff_le32 line_pointer;
      coff_le32 end_index;
    } function;
    coff_le16 dimensions[4];
  } array;
  coff_le16 tv_index;
};
static_assert(sizeof(coff_aux_symbol_disk) == 18);

struct coff_aux_file_disk {
  union {
    char name[18];
    struct {
      coff_le32 zeroes;
      coff_le32 offset;
    } table;
  } u;
};
static_assert(sizeof(coff_aux_file_disk) == 18);

struct coff_aux_section_disk {
  coff_le32 length;
  coff_le16 reloc_count;
  coff_le16 line_count;
  coff_le32 checksum;
  coff_le16 number;
  coff_le8 selection;
  unsigned char pad[3];
};
static_assert(sizeof(coff_aux_section_disk) == 18);

struct coff_reloc_disk {
  coff_le32 virtual_address;
  coff_le32 symbol_index;
  coff_le16 type;
};
static_assert(sizeof(coff_reloc_disk) == 10);

struct coff_line_number_disk {
  coff_le32 address_or_index;
  coff_le16 line;
};
static_assert(sizeof(coff_line_number_disk) == 6);

struct pe_debug_directory_disk {
  coff_le32 characteristics;
  coff_le32 time_stamp;
  coff_le16 major_version;
  coff_le16 minor_version;
  coff_le32 type;
  coff_le32 size_of_data;
  coff_le32 address_of_raw_data;
  coff_le32 pointer_to_raw_data;
};
static_assert(sizeof(pe_debug_directory_disk) == 28);

#endif

// Test tools for ELF writing.
//
// The copy driver copies an ELF file through the library in the order a
// copier uses: open and recognise the input, declare the output's format,
// set its flags, architecture and entry address, read the input's symbols,
// make one output section per input section (name, flags, size, addresses,
// alignment, group signature) and copy its private data, copy the program
// header layout, copy each output symbol's private data and hand over the
// symbols, the relocations and the contents (converted for another ELF
// class), copy the file's private data, and close. Switches drop named
// sections or all symbols, or name another output target.
//
// The writing harness writes a file from a small table: sections with
// flags, addresses, alignment and bytes, symbols and an entry address.
#ifndef TESTS_VEK_ELF_ELF_COPY_DRIVER_H
#define TESTS_VEK_ELF_ELF_COPY_DRIVER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vek/vek.h"

struct elf_copy_options {
  std::vector<std::string> drop_sections;
  bool drop_symbols = false;
  // Added to the output's file flags (VEK_FILE_COMPRESS and its kind).
  uint32_t extra_file_flags = 0;
  // The output's target; empty: the input's.
  std::string output_target;
  // Sections placed at another address (vma and lma), as a copier's
  // section-address change does.
  std::vector<std::pair<std::string, uint64_t>> section_addresses;
};

// Copies INPUT to OUTPUT; false when the library refused (its messages went
// through the error hook).
bool elf_copy_file(const std::string &input, const std::string &output, const elf_copy_options &options);

// One section of a harness table. BYTES are its contents (none for a
// section without contents); SIZE 0 takes the size of BYTES.
struct harness_section {
  std::string name;
  uint32_t flags = 0;  // VEK_SECF_*
  uint64_t vma = 0;
  uint64_t lma = ~(uint64_t)0;  // all ones: the vma
  uint32_t align_log2 = 0;
  std::vector<unsigned char> bytes;
  uint64_t size = 0;
  uint32_t elf_type = 0;
  uint64_t extra_sh_flags = 0;  // ORed into the output header (SHF_GNU_MBIND, ...)
  uint32_t sh_info = 0;
};

struct harness_symbol {
  std::string name;
  std::string section;  // empty: undefined; "*COM*": common (VALUE is the size)
  uint64_t value = 0;
  uint32_t flags = 0;  // VEK_SYM_*
};

// One program header of a map the caller supplies.
struct harness_segment {
  uint32_t type = 1;  // PT_LOAD
  std::vector<std::string> sections;
  bool file_header = false;
  bool program_headers = false;
};

struct vek_link_params;

struct harness_file {
  std::string target = "elf64-x86-64";
  vek_format_kind format = VEK_FORMAT_OBJECT;  // or VEK_FORMAT_CORE
  uint32_t file_flags = 0;  // VEK_FILE_*
  uint64_t entry = 0;
  // Called once the sections are made (private data marks, header fields).
  void (*prepare)(vek *out) = nullptr;
  std::vector<harness_section> sections;
  std::vector<harness_symbol> symbols;
  std::vector<harness_segment> segments;  // none: the library builds the map
  // A link writing the file: the map is built and the file laid out with
  // it, and sections left waiting get buffers as a linker gives them.
  vek_link_params *link = nullptr;
};

// Writes FILE to PATH; false when the library refused.
bool harness_write(const harness_file &file, const std::string &path);

#endif

// Test support: section facts of a file as llvm-readobj reports them (the
// oracle for values: names, types, flags, addresses, offsets, sizes, links,
// alignment), program headers and dynamic entries.
#ifndef VEK_TESTS_SUPPORT_READOBJ_H
#define VEK_TESTS_SUPPORT_READOBJ_H

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/commands.h"

namespace vek_test {

// One section as llvm-readobj --sections reports it.
struct readobj_section {
  // Fields start at zero, so a line missing from the listing and a reported 0 look the same to a
  // test.
  uint64_t index = 0, type = 0, flags = 0, address = 0, offset = 0, size = 0, link = 0, info = 0, align = 0;
  uint64_t entsize = 0;
  std::string name;
};

// The number after KEY in LINE (any base strtoull understands), or 0.
inline uint64_t number_after(const std::string &line, const std::string &key) {
  // Finds the first KEY anywhere in the line, not just at its start; the section and segment
  // parsers below check the prefix themselves before they call this.
  size_t p = line.find(key);
  if (p == std::string::npos) return 0;
  // Base 0 takes the base from the prefix: "0x10" gives 16 and "10" gives 10. Parsing stops at the
  // first character that does not fit, so the ")" in "0x6)" does no harm.
  return std::strtoull(line.c_str() + p + key.size(), nullptr, 0);
}

// The lines COMMAND prints, without their leading blanks; blank lines are
// left out.
inline std::vector<std::string> trimmed_lines(const std::string &command) {
  std::vector<std::string> out;
  for (const std::string &line : split_lines(run(command))) {
    // Dropping lines made of spaces alone also means that a returned line has at least one
    // character, which readobj_unwind_info relies on when it looks at t[0].
    size_t s = line.find_first_not_of(' ');
    if (s != std::string::npos) out.push_back(line.substr(s));
  }
  return out;
}

// Collects the sections in listing order: "Section {" opens a record, "}" stores it, and lines
// outside a record are skipped. When the command prints no section, for instance because the file
// cannot be read, the result is empty.
inline std::vector<readobj_section> readobj_sections(const std::string &path) {
  std::vector<readobj_section> out;
  readobj_section cur;
  bool in = false;
  for (const std::string &t : trimmed_lines("llvm-readobj --sections '" + path + "' 2>/dev/null")) {
    if (t == "Section {") {
      // Starts from a blank record, so that a field this section lacks does not keep the value of
      // the section before.
      cur = readobj_section{};
      in = true;
    } else if (!in) {
      continue;
    } else if (t.rfind("Index: ", 0) == 0) {
      cur.index = number_after(t, "Index: ");
    } else if (t.rfind("Name: ", 0) == 0) {
      // Cuts off the string table offset printed after the name: in "Name: .text (12)" the last "
      // (" is at 11, so 11 - 6 = 5 characters, ".text", are kept. Searching from the end leaves a
      // name that itself contains " (" whole.
      size_t paren = t.rfind(" (");
      cur.name = t.substr(6, paren == std::string::npos ? std::string::npos : paren - 6);
    } else if (t.rfind("Type: ", 0) == 0) {
      // The value is the number in parentheses after the symbolic name: "Type: SHT_PROGBITS (0x1)"
      // gives 1.
      cur.type = number_after(t, "(");
    } else if (t.rfind("Flags [ (", 0) == 0) {
      // Takes the combined value from the opening line of the list. The lines below it that name
      // single flags match no branch and are passed over.
      cur.flags = number_after(t, "Flags [ (");
    } else if (t.rfind("Address: ", 0) == 0) {
      // The colon in the prefix keeps "AddressAlignment: " lines out of this branch.
      cur.address = number_after(t, "Address: ");
    } else if (t.rfind("Offset: ", 0) == 0) {
      cur.offset = number_after(t, "Offset: ");
    } else if (t.rfind("Size: ", 0) == 0) {
      cur.size = number_after(t, "Size: ");
    } else if (t.rfind("Link: ", 0) == 0) {
      cur.link = number_after(t, "Link: ");
    } else if (t.rfind("Info: ", 0) == 0) {
      cur.info = number_after(t, "Info: ");
    } else if (t.rfind("AddressAlignment: ", 0) == 0) {
      cur.align = number_after(t, "AddressAlignment: ");
    } else if (t.rfind("EntrySize: ", 0) == 0) {
      cur.entsize = number_after(t, "EntrySize: ");
    } else if (t == "}") {
      out.push_back(cur);
      in = false;
    }
  }
  return out;
}

// One program header as llvm-readobj --program-headers reports it.
struct readobj_segment {
  uint64_t type = 0, offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, flags = 0, align = 0;
};

// Works like readobj_sections, with "ProgramHeader {" opening a record. The whole line is
// compared, so the heading of the enclosing list does not open one.
inline std::vector<readobj_segment> readobj_segments(const std::string &path) {
  std::vector<readobj_segment> out;
  readobj_segment cur;
  bool in = false;
  for (const std::string &t : trimmed_lines("llvm-readobj --program-headers '" + path + "' 2>/dev/null")) {
    if (t == "ProgramHeader {") {
      cur = readobj_segment{};
      in = true;
    } else if (!in) {
      continue;
    } else if (t.rfind("Type: ", 0) == 0) {
      // Reads the number after the last parenthesis, so "Type: PT_LOAD (0x1)" gives 1; a line
      // without one gives 0.
      size_t paren = t.rfind('(');
      cur.type = paren == std::string::npos ? 0 : std::strtoull(t.c_str() + paren + 1, nullptr, 0);
    } else if (t.rfind("Offset: ", 0) == 0) {
      cur.offset = number_after(t, "Offset: ");
    } else if (t.rfind("VirtualAddress: ", 0) == 0) {
      cur.vaddr = number_after(t, "VirtualAddress: ");
    } else if (t.rfind("PhysicalAddress: ", 0) == 0) {
      cur.paddr = number_after(t, "PhysicalAddress: ");
    } else if (t.rfind("FileSize: ", 0) == 0) {
      cur.filesz = number_after(t, "FileSize: ");
    } else if (t.rfind("MemSize: ", 0) == 0) {
      cur.memsz = number_after(t, "MemSize: ");
    } else if (t.rfind("Flags [ (", 0) == 0) {
      cur.flags = number_after(t, "Flags [ (");
    } else if (t.rfind("Alignment: ", 0) == 0) {
      cur.align = number_after(t, "Alignment: ");
    } else if (t == "}") {
      out.push_back(cur);
      in = false;
    }
  }
  return out;
}

// What llvm-readobj --unwind reports of .eh_frame_hdr and .eh_frame:
// the header's fields and table (addresses as it resolves them), and each
// FDE's address, initial location and address range.
struct readobj_unwind {
  // Tells a file without the header apart from one whose header fields are zero.
  bool has_header = false;
  uint64_t header_address = 0, eh_frame_ptr_enc = 0, fde_count_enc = 0, table_enc = 0, eh_frame_ptr = 0;
  uint64_t fde_count = 0;
  std::vector<std::pair<uint64_t, uint64_t>> table;  // initial location, FDE address
  uint64_t eh_frame_address = 0;
  std::vector<std::pair<uint64_t, uint64_t>> fdes;  // initial location, FDE address, in section order
  // Runs parallel to fdes: entry i here belongs to fdes[i], so the two must be filled in step.
  std::vector<uint64_t> fde_ranges;                 // address range of each of fdes
};

// Reads two parts of one listing that share field names. in_header decides which part a line
// belongs to, and it ends at the .eh_frame heading rather than at a "}", since the header holds
// nested blocks of its own.
inline readobj_unwind readobj_unwind_info(const std::string &path) {
  readobj_unwind u;
  bool in_header = false;
  uint64_t fde_at = 0;
  bool in_fde = false;
  for (const std::string &t : trimmed_lines("llvm-readobj --unwind '" + path + "' 2>/dev/null")) {
    if (t == "EHFrameHeader {") {
      u.has_header = in_header = true;
    } else if (t.rfind(".eh_frame section at offset ", 0) == 0) {
      in_header = false;
      // The spaces in the key step past the offset to the address: "at offset 0x2010 address
      // 0x402010:" gives 0x402010.
      u.eh_frame_address = number_after(t, " address ");
    } else if (in_header) {
      // Case matters here: "Address: " is the header's own address, while "address: " belongs to a
      // table entry. An entry is pushed at its initial_location with 0 as FDE address, and the
      // address line that follows fills in the second half.
      if (t.rfind("Address: ", 0) == 0) u.header_address = number_after(t, "Address: ");
      else if (t.rfind("eh_frame_ptr_enc: ", 0) == 0) u.eh_frame_ptr_enc = number_after(t, ": ");
      else if (t.rfind("fde_count_enc: ", 0) == 0) u.fde_count_enc = number_after(t, ": ");
      else if (t.rfind("table_enc: ", 0) == 0) u.table_enc = number_after(t, ": ");
      else if (t.rfind("eh_frame_ptr: ", 0) == 0) u.eh_frame_ptr = number_after(t, ": ");
      else if (t.rfind("fde_count: ", 0) == 0) u.fde_count = number_after(t, ": ");
      else if (t.rfind("initial_location: ", 0) == 0) u.table.push_back({number_after(t, ": "), 0});
      else if (t.rfind("address: ", 0) == 0 && !u.table.empty()) u.table.back().second = number_after(t, ": ");
    } else if (t[0] == '[' && t.find("] FDE ") != std::string::npos) {
      // Keeps the number in the brackets, so "[0x4000c0] FDE ..." gives 0x4000c0, until the
      // initial_location line below pairs it with the code address.
      fde_at = std::strtoull(t.c_str() + 1, nullptr, 0);
      in_fde = true;
    } else if (in_fde && t.rfind("initial_location: ", 0) == 0) {
      u.fdes.push_back({number_after(t, ": "), fde_at});
    } else if (in_fde && t.rfind("address_range: ", 0) == 0) {
      u.fde_ranges.push_back(number_after(t, ": "));
      // The range is the last field wanted of an FDE, so lines up to the next FDE heading are
      // ignored.
      in_fde = false;
    }
  }
  return u;
}

// The .dynamic entries of FILE as llvm-readobj --dynamic-table reports
// them: tag name -> value (each tag once).
inline std::map<std::string, uint64_t> readobj_dynamic_tags(const std::string &path) {
  // Should a tag with a numeric value repeat, the last value stays in the map.
  std::map<std::string, uint64_t> tags;
  for (const std::string &line : split_lines(run("llvm-readobj --dynamic-table '" + path + "' 2>/dev/null"))) {
    std::istringstream in(line);
    std::string tag, name, value;
    // Reading with >> skips leading blanks, so the lines need no trimming. Headings fall out here
    // because their first word does not start with "0x".
    if (!(in >> tag >> name >> value) || tag.rfind("0x", 0) != 0) continue;
    char *end = nullptr;
    // A value counts when at least one digit was read: "648 (bytes)" gives 648, while the text of
    // a NEEDED entry, "Shared library: ...", yields no number and the tag is left out.
    const uint64_t v = std::strtoull(value.c_str(), &end, 0);
    if (end != value.c_str()) tags[name] = v;
  }
  return tags;
}

}  // namespace vek_test

#endif

// What the DWARF readers report for a section cut short, for the walks that
// cut a section at every length and look everything up.
#ifndef VEK_TESTS_VEK_DWARF_CUTS_H
#define VEK_TESTS_VEK_DWARF_CUTS_H

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace dwarf_cuts {

// The report for a .debug_line cut to N bytes whose first program announces
// UNIT_LENGTH bytes: too small for any header (under 16 bytes), or too small
// for the program.
inline std::string line_report(size_t n, uint64_t unit_length) {
  char text[160];
  if (n < 16)
    std::snprintf(text, sizeof text, "DWARF error: line info section is too small (%zu)\n", n);
  else
    std::snprintf(text, sizeof text,
                  "DWARF error: line info data is bigger (%#" PRIx64 ") than the space remaining in the section (%#zx)\n",
                  unit_length, n - 4);
  return text;
}

// The offsets named by REPORTS of the form "DWARF error: offset (N) greater
// than or equal to SECTION size (...)", in order.
inline std::vector<uint64_t> reported_offsets(const std::string &reports) {
  std::vector<uint64_t> offsets;
  const std::string key = "DWARF error: offset (";
  for (size_t at = reports.find(key); at != std::string::npos; at = reports.find(key, at + 1))
    offsets.push_back(std::strtoull(reports.c_str() + at + key.size(), nullptr, 10));
  return offsets;
}

// The reports for string section SECTION cut to N bytes, whose strings are
// referenced at OFFSETS in the order the readers meet them: each reference at
// or past the cut.
inline std::string string_reports(const char *section, const std::vector<uint64_t> &offsets, size_t n) {
  std::string reports;
  for (uint64_t offset : offsets) {
    if (offset < n) continue;
    char text[160];
    std::snprintf(text, sizeof text, "DWARF error: offset (%" PRIu64 ") greater than or equal to %s size (%zu)\n",
                  offset, section, n);
    reports += text;
  }
  return reports;
}

}  // namespace dwarf_cuts

#endif

// Test support: the unwind tables of a linked file checked byte by byte.
// The .eh_frame section is walked CIE by FDE to its end (the LSB's
// .eh_frame format: length, CIE id or CIE pointer, the CIE's augmentation
// giving the FDE pointer encoding); every .eh_frame_hdr search table entry
// must land on the start of an FDE whose decoded initial location is the
// entry's, inside executable code, and the entries must be sorted. Section
// places come from llvm-readobj (the value oracle); llvm-dwarfdump
// --eh-frame, where the host has it, must read the section without an
// error or a warning.
#ifndef VEK_TESTS_SUPPORT_EH_FRAME_CHECK_H
#define VEK_TESTS_SUPPORT_EH_FRAME_CHECK_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/commands.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"

namespace vek_test {

namespace eh_check_detail {

inline std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%#llx", (unsigned long long)v);
  return buf;
}

// A bounded little-endian reader over one section's bytes; FAILED once a
// read would run past the end.
struct reader {
  const unsigned char *data;
  uint64_t size, at;
  bool failed = false;
  bool fits(uint64_t n) const { return at <= size && n <= size - at; }
  uint64_t fixed(unsigned width) {
    if (failed || !fits(width)) {
      failed = true;
      return 0;
    }
    uint64_t v = read_le(data + at, width);
    at += width;
    return v;
  }
  uint64_t uleb() {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      uint64_t b = fixed(1);
      if (failed) return 0;
      if (shift < 64) v |= (b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
  }
  std::string cstring() {
    std::string s;
    for (;;) {
      uint64_t c = fixed(1);
      if (failed || c == 0) return s;
      s += static_cast<char>(c);
    }
  }
};

// The value of a pointer of ENCODING at R's place, ADDRESS being the
// place's run-time address; false for an encoding the check does not know.
inline bool read_pointer(reader &r, uint8_t encoding, uint64_t address, unsigned address_size, uint64_t *value) {
  uint64_t v;
  switch (encoding & 0x0f) {
    case 0x00: v = r.fixed(address_size); break;  // DW_EH_PE_absptr
    case 0x02: v = r.fixed(2); break;             // udata2
    case 0x03: v = r.fixed(4); break;             // udata4
    case 0x04: v = r.fixed(8); break;             // udata8
    case 0x0a: v = (uint64_t)(int64_t)(int16_t)r.fixed(2); break;
    case 0x0b: v = (uint64_t)(int64_t)(int32_t)r.fixed(4); break;
    case 0x0c: v = r.fixed(8); break;
    default: return false;
  }
  switch (encoding & 0x70) {
    case 0x00: break;
    case 0x10: v += address; break;  // DW_EH_PE_pcrel
    default: return false;
  }
  if (address_size == 4) v &= 0xffffffffu;
  *value = v;
  return !r.failed;
}

}  // namespace eh_check_detail

// The faults of FILE's .eh_frame and .eh_frame_hdr, one line each; empty
// when both hold (or the file has no .eh_frame).
inline std::string eh_frame_faults(const std::string &file) {
  using eh_check_detail::hex;
  using eh_check_detail::reader;
  std::string faults;
  auto fault = [&faults](const std::string &line) { faults += line + "\n"; };
  const std::string bytes = read_file(file);
  if (bytes.size() < 64 || bytes.compare(0, 4, "\x7f" "ELF") != 0) return "not an ELF file\n";
  const unsigned address_size = bytes[4] == 2 ? 8 : 4;
  const auto *base = reinterpret_cast<const unsigned char *>(bytes.data());
  readobj_section eh{}, hdr{};
  bool has_eh = false, has_hdr = false;
  std::vector<readobj_section> code;
  for (const readobj_section &s : readobj_sections(file)) {
    if (s.name == ".eh_frame") eh = s, has_eh = true;
    if (s.name == ".eh_frame_hdr") hdr = s, has_hdr = true;
    if ((s.flags & 4) && s.size) code.push_back(s);  // SHF_EXECINSTR
  }
  if (!has_eh) return has_hdr ? ".eh_frame_hdr without .eh_frame\n" : "";
  if (eh.offset > bytes.size() || eh.size > bytes.size() - eh.offset) return ".eh_frame past the file end\n";

  // The chain of entries, to the section's end.
  std::map<uint64_t, uint8_t> cies;     // offset -> FDE pointer encoding
  std::map<uint64_t, uint64_t> fdes;    // offset -> initial location
  reader r{base + eh.offset, eh.size, 0};
  while (r.at < eh.size) {
    const uint64_t start = r.at;
    const uint64_t length = r.fixed(4);
    if (r.failed) {
      fault("entry at " + hex(start) + ": length cut off by the section end");
      break;
    }
    if (length == 0) {
      // A terminator ends the walk; only zero padding may follow it.
      for (uint64_t k = r.at; k < eh.size; ++k)
        if (base[eh.offset + k]) {
          fault("terminator at " + hex(start) + " before the section end " + hex(eh.size));
          break;
        }
      break;
    }
    if (length == 0xffffffffu || !r.fits(length)) {
      fault("entry at " + hex(start) + ": length " + hex(length) + " runs past the section end " + hex(eh.size));
      break;
    }
    const uint64_t end = r.at + length;
    const uint64_t id_at = r.at;
    const uint64_t id = r.fixed(4);
    if (id == 0) {
      reader c{base + eh.offset, end, r.at};
      const uint64_t version = c.fixed(1);
      const std::string aug = c.cstring();
      if (version == 4) c.fixed(2);
      c.uleb();
      c.uleb();
      if (version == 1)
        c.fixed(1);
      else
        c.uleb();
      uint8_t encoding = 0;
      if (!aug.empty() && aug[0] == 'z') {
        c.uleb();
        for (size_t k = 1; k < aug.size() && !c.failed; ++k) {
          if (aug[k] == 'R') {
            encoding = (uint8_t)c.fixed(1);
          } else if (aug[k] == 'L') {
            c.fixed(1);
          } else if (aug[k] == 'P') {
            const uint8_t pe = (uint8_t)c.fixed(1);
            uint64_t ignored;
            if (!eh_check_detail::read_pointer(c, pe, 0, address_size, &ignored)) c.failed = true;
          }
        }
      }
      if (c.failed || (version != 1 && version != 3 && version != 4))
        fault("CIE at " + hex(start) + ": augmentation \"" + aug + "\" cannot be read");
      cies[start] = encoding;
    } else {
      if (id > id_at) {
        fault("FDE at " + hex(start) + ": CIE pointer " + hex(id) + " points before the section");
      } else if (!cies.count(id_at - id)) {
        fault("FDE at " + hex(start) + ": CIE pointer " + hex(id) + " does not lead to a CIE");
      } else {
        reader f{base + eh.offset, end, r.at};
        uint64_t location = 0;
        if (!eh_check_detail::read_pointer(f, cies[id_at - id], eh.address + f.at, address_size, &location))
          fault("FDE at " + hex(start) + ": initial location cannot be read");
        fdes[start] = location;
      }
    }
    r.at = end;
  }

  // The search table.
  if (has_hdr) {
    if (hdr.offset > bytes.size() || hdr.size > bytes.size() - hdr.offset || hdr.size < 8)
      return faults + ".eh_frame_hdr too small or past the file end\n";
    reader h{base + hdr.offset, hdr.size, 0};
    const uint64_t version = h.fixed(1);
    const uint8_t ptr_enc = (uint8_t)h.fixed(1), count_enc = (uint8_t)h.fixed(1), table_enc = (uint8_t)h.fixed(1);
    uint64_t eh_pointer = 0;
    if (version != 1 || !eh_check_detail::read_pointer(h, ptr_enc, hdr.address + h.at, address_size, &eh_pointer) ||
        eh_pointer != eh.address)
      fault(".eh_frame_hdr: version " + hex(version) + ", .eh_frame pointer " + hex(eh_pointer) + " for " +
            hex(eh.address));
    if (count_enc != 0xff) {
      const uint64_t count = h.fixed(4);
      if (count_enc != 0x03 || table_enc != 0x3b || count > (hdr.size - 12) / 8) {
        fault(".eh_frame_hdr: table of " + hex(count) + " entries (encodings " + hex(count_enc) + ", " +
              hex(table_enc) + ") does not fit " + hex(hdr.size));
        return faults;
      }
      if (count != fdes.size())
        fault(".eh_frame_hdr: " + std::to_string(count) + " entries for " + std::to_string(fdes.size()) + " FDEs");
      uint64_t previous = 0;
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t location = (hdr.address + (uint64_t)(int64_t)(int32_t)h.fixed(4)) &
                                  (address_size == 4 ? 0xffffffffu : ~(uint64_t)0);
        const uint64_t fde = hdr.address + (uint64_t)(int64_t)(int32_t)h.fixed(4) - eh.address;
        const std::string entry = ".eh_frame_hdr entry " + std::to_string(i) + " (" + hex(location) + ", FDE " +
                                  hex(fde) + ")";
        if (i && location < previous) fault(entry + ": not sorted after " + hex(previous));
        previous = location;
        auto it = fdes.find(fde & (address_size == 4 ? 0xffffffffu : ~(uint64_t)0));
        if (it == fdes.end())
          fault(entry + (cies.count(fde) ? ": points at a CIE" : ": points at no FDE start"));
        else if (it->second != location)
          fault(entry + ": the FDE's initial location is " + hex(it->second));
        bool in_code = false;
        for (const readobj_section &s : code)
          in_code = in_code || (location >= s.address && location - s.address < s.size);
        if (!in_code) fault(entry + ": not in executable code");
      }
    }
  }

  // The oracle reads it too.
  if (!run("command -v llvm-dwarfdump").empty()) {
    int status = -1;
    const std::string out = run("llvm-dwarfdump --eh-frame '" + file + "' 2>&1 >/dev/null", &status);
    if (status != 0 || !out.empty()) fault("llvm-dwarfdump --eh-frame: status " + std::to_string(status) + ": " + out);
  }
  return faults;
}

}  // namespace vek_test

#endif

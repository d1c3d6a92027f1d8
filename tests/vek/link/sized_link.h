// The output of "linkdrv --size" taken apart: whether sizing was done,
// the linker-made sections with their sizes and bytes, the .dynamic
// entries, and the link-table lines (with the x86 PLT and GOT places).
#ifndef TESTS_VEK_LINK_SIZED_LINK_H
#define TESTS_VEK_LINK_SIZED_LINK_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/commands.h"
#include "tests/support/scratch.h"

// linkdrv --size output taken apart.
struct sized_link {
  vek_test::program_result r;
  bool done = false;
  std::string failure;
  unsigned verdefs = 0, verneeds = 0, stack_flags = 0;
  uint64_t hash_buckets = 0;
  struct section {
    uint64_t size = 0;
    bool excluded = false;
    std::vector<uint8_t> bytes;
  };
  std::map<std::string, section> sections;
  std::vector<std::pair<uint64_t, uint64_t>> dynamic;
  std::map<std::string, long long> dynsym;  // table entry -> .dynsym index
  // Linker-made sections in dump order (names repeat), and the table lines
  // and "x86 NAME ..." lines by name.
  std::vector<std::pair<std::string, section>> in_order;
  std::map<std::string, std::string> entries;
  std::map<std::string, std::string> x86;

  bool has(const std::string &name) const { return sections.count(name) != 0; }
  uint32_t word(const std::string &name, uint64_t offset) const {
    const std::vector<uint8_t> &b = sections.at(name).bytes;
    if (offset + 4 > b.size()) return 0xdeadbeef;
    return vek_test::read_le32(b.data() + offset);
  }
  uint16_t half(const std::string &name, uint64_t offset) const { return (uint16_t)(word(name, offset) & 0xffff); }
  bool tag(uint64_t t, uint64_t *value = nullptr) const {
    for (auto &d : dynamic)
      if (d.first == t) {
        if (value) *value = d.second;
        return true;
      }
    return false;
  }
};

inline sized_link run_sized(std::vector<std::string> args, const std::string &dir = "") {
  args.insert(args.begin(), {"linkdrv", "--size"});
  sized_link s;
  // Without a folder the link runs in a scratch one, so that the output it
  // opens (a.out unless -o names one) lands nowhere the caller minds.
  vek_test::scratch_dir scratch;
  s.r = vek_test::run_program(args, dir.empty() ? scratch.path() : dir);
  std::string current;
  for (const std::string &line : vek_test::split_lines(s.r.out)) {
    char name[256];
    unsigned long long a = 0, b = 0;
    unsigned v1, v2, v3;
    if (line == "sizing done" || line == "sizing done (interp)") {
      s.done = true;
    } else if (line.rfind("sizing failed: ", 0) == 0) {
      s.failure = line.substr(15);
    } else if (std::sscanf(line.c_str(), "verdefs %u verneeds %u stack_flags %u hash_buckets %llu", &v1, &v2, &v3,
                           &a) == 4) {
      s.verdefs = v1;
      s.verneeds = v2;
      s.stack_flags = v3;
      s.hash_buckets = a;
    } else if (std::sscanf(line.c_str(), "section %255s size %llu", name, &a) == 2) {
      current = name;
      s.sections[current] = sized_link::section{};
      s.sections[current].size = a;
      s.sections[current].excluded = line.find(" excluded") != std::string::npos;
      s.in_order.emplace_back(current, s.sections[current]);
    } else if (line.rfind("  ", 0) == 0 && line.find(':') == 6) {
      for (size_t p = 7; p + 2 < line.size() + 1; p += 3) {
        uint8_t byte = (uint8_t)std::strtoul(line.substr(p + 1, 2).c_str(), nullptr, 16);
        s.sections[current].bytes.push_back(byte);
        s.in_order.back().second.bytes.push_back(byte);
      }
    } else if (std::sscanf(line.c_str(), "dynamic %llx %llx", &a, &b) == 2) {
      s.dynamic.emplace_back(a, b);
    } else if (line.rfind("x86 ", 0) == 0) {
      size_t sp = line.find(' ', 4);
      if (sp != std::string::npos) s.x86[line.substr(4, sp - 4)] = line.substr(sp + 1);
    } else {
      size_t at = line.find(" dynsym ");
      size_t sp = line.find(' ');
      if (at != std::string::npos && sp != std::string::npos) {
        s.dynsym[line.substr(0, sp)] = std::atoll(line.c_str() + at + 8);
        s.entries[line.substr(0, sp)] = line.substr(sp + 1);
      }
    }
  }
  return s;
}

#endif

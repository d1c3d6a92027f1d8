// Test harness: decodes one instruction from a byte string through the
// printer's own interface and collects the text and its style runs.
#ifndef TESTS_DISASM_HARNESS_H
#define TESTS_DISASM_HARNESS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "disasm/disasm.h"

struct dis_capture {
  std::string text;
  std::vector<std::pair<int, std::string>> runs;  // style, text
};

struct dis_result {
  int length;
  std::string text;
  std::vector<std::pair<int, std::string>> runs;
  dis_context ctx;
};

// mode: 16, 32 or 64; syntax -1 (machine), 0 AT&T, 1 Intel.
dis_result dis_one(const std::vector<uint8_t> &bytes, int mode, const char *options = nullptr, int syntax = 0,
                   uint64_t vma = 0);
std::vector<uint8_t> dis_hex(const std::string &hex);

#endif

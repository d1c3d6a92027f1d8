// Decodes hex byte strings given one per line on stdin and prints the length
// the instruction kind and the text of each, for the cross-check scripts.
//   x86_probe MODE SYNTAX [OPTIONS [stream]]   (MODE 16/32/64, SYNTAX att/intel)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "disasm_harness.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: x86_probe MODE att|intel [OPTIONS]\n");
    return 2;
  }
  int mode = atoi(argv[1]);
  int syntax = strcmp(argv[2], "intel") == 0 ? 1 : 0;
  const char *opts = argc > 3 ? argv[3] : nullptr;
  std::string line;
  if (argc > 4 && strcmp(argv[4], "stream") == 0) {
    // One hex blob: print it as a listing, instruction after instruction.
    std::getline(std::cin, line);
    std::vector<uint8_t> bytes = dis_hex(line);
    size_t pc = 0;
    while (pc < bytes.size()) {
      std::vector<uint8_t> rest(bytes.begin() + (long)pc, bytes.end());
      dis_result r = dis_one(rest, mode, opts && *opts ? opts : nullptr, syntax, pc);
      if (r.length <= 0) break;
      printf("%6zx:\t%s\n", pc, r.text.c_str());
      pc += (size_t)r.length;
    }
    return 0;
  }
  while (std::getline(std::cin, line)) {
    std::vector<uint8_t> bytes = dis_hex(line);
    dis_result r = dis_one(bytes, mode, opts, syntax, 0);
    printf("%d\t%u\t%s\n", r.length, r.ctx.insn_kind, r.text.c_str());
  }
  return 0;
}

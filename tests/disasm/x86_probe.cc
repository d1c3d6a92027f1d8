// Decodes hex byte strings given one per line on stdin and prints the length
// the instruction kind and the text of each, for the cross-check scripts.
//   x86_probe MODE SYNTAX [OPTIONS]   (MODE 16/32/64, SYNTAX att/intel)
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
  while (std::getline(std::cin, line)) {
    std::vector<uint8_t> bytes = dis_hex(line);
    dis_result r = dis_one(bytes, mode, opts, syntax, 0);
    printf("%d\t%u\t%s\n", r.length, r.ctx.insn_kind, r.text.c_str());
  }
  return 0;
}

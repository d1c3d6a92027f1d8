// Decodes a file of raw x86 code from start to end, one instruction after
// the other, and prints every instruction that came out "(bad)" with its
// offset and bytes, then the totals.
//   x86_linear MODE FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disasm_harness.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: x86_linear MODE FILE\n");
    return 2;
  }
  int mode = atoi(argv[1]);
  FILE *f = fopen(argv[2], "rb");
  if (!f) {
    perror(argv[2]);
    return 2;
  }
  std::vector<uint8_t> code;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) code.insert(code.end(), buf, buf + n);
  fclose(f);
  size_t off = 0, count = 0, bad = 0;
  while (off < code.size()) {
    size_t len = code.size() - off < 15 ? code.size() - off : 15;
    std::vector<uint8_t> window(code.begin() + (long)off, code.begin() + (long)(off + len));
    dis_result r = dis_one(window, mode, nullptr, 0, off);
    int used = r.length > 0 ? r.length : 1;
    count++;
    if (r.text.find("(bad)") != std::string::npos) {
      bad++;
      printf("bad\t%zx\t", off);
      for (size_t i = 0; i < len; i++) printf("%02x ", window[i]);
      printf("\t%s\n", r.text.c_str());
    }
    off += (size_t)used;
  }
  printf("total\t%zu\t%zu\n", count, bad);
  return 0;
}

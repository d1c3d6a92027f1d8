// Opens the CTF dictionary in the file named by the argument and prints the
// number of its types, or the open's error code. The library reads its debug
// switch once per process, so the tests of that switch run this program.
#include <cstdio>
#include <vector>

#include "ctf/ctf.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  FILE *f = std::fopen(argv[1], "rb");
  if (!f) return 2;
  std::vector<unsigned char> data;
  unsigned char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  int err = 0;
  ctf_dict *d = ctf_open_from_buffers(data.data(), data.size(), nullptr, 0, 0, nullptr, 0, &err);
  if (!d) {
    std::printf("error %d\n", err);
    return 1;
  }
  std::printf("%lu types\n", static_cast<unsigned long>(d->ctf_typemax));
  ctf_dict_close(d);
  return 0;
}

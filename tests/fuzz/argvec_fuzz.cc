// Splits arbitrary response-file text, writes the vector back and splits the
// written text again: the second split must give the same arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/argvec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  char **vec = argvec_parse(text.c_str());
  if (vec == nullptr) std::abort();

  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  if (f == nullptr) std::abort();
  if (argvec_write(vec, f) != 0) std::abort();
  std::fclose(f);
  char **back = argvec_parse(buf);
  int n = argvec_count(vec);
  if (argvec_count(back) != n) std::abort();
  for (int i = 0; i < n; ++i)
    if (std::strcmp(vec[i], back[i]) != 0) std::abort();
  argvec_free(back);
  argvec_free(vec);
  std::free(buf);
  return 0;
}

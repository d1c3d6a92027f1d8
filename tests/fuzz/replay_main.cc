// Runs a fuzz target's entry point over its seed files without libFuzzer:
// every regular file named on the command line, and every regular file in
// each folder named (not below it), in name order, then the empty input.
// The sanitizer build links each target's source with this file and runs it
// as a test, so that a target which no longer builds, or which fails on its
// own seeds, is seen in every check and not only when someone fuzzes.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool read_whole(const std::string &path, std::vector<uint8_t> *bytes) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The regular files PATH names: itself, or the files of the folder.
bool collect(const std::string &path, std::vector<std::string> *files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    files->push_back(path);
    return true;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  DIR *d = opendir(path.c_str());
  if (!d) return false;
  std::vector<std::string> found;
  while (dirent *e = readdir(d)) {
    std::string full = path + "/" + e->d_name;
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(full);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  files->insert(files->end(), found.begin(), found.end());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], &files)) {
      std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 2;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "replay: no seed files\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  static uint8_t empty;  // libFuzzer hands a valid pointer even with no bytes
  for (const std::string &f : files) {
    if (!read_whole(f, &bytes)) {
      std::fprintf(stderr, "replay: cannot read %s\n", f.c_str());
      return 2;
    }
    // A block of exactly the file's size, so that a read past the end is
    // caught as it would be under libFuzzer.
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.empty() ? &empty : exact.data(), exact.size());
  }
  LLVMFuzzerTestOneInput(&empty, 0);
  std::printf("replay: %zu inputs\n", files.size() + 1);
  return 0;
}

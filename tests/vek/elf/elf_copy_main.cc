// elf_copy: the copy driver from the command line, for looking at copies
// by hand.
//   elf_copy [-R SECTION]... [-O TARGET] [--strip-all] [--compress[=gabi]] INPUT OUTPUT
#include <cstdio>
#include <cstring>

#include "elf_copy_driver.h"
#include "vek/vek.h"

// Parses the switches into copy options, runs one copy and turns its result into an exit status: 0
// for success, 1 when the copy failed, 2 for wrong usage. A switch that needs a value but comes
// last is taken as a path, as is an unknown switch. The path count must end at exactly 2; a third
// path sets it to 3, which leads to the usage message.
int main(int argc, char **argv) {
  vek_library_init();
  elf_copy_options options;
  const char *paths[2] = {nullptr, nullptr};
  int npaths = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-R") == 0 && i + 1 < argc) {
      options.drop_sections.push_back(argv[++i]);
    } else if (std::strcmp(argv[i], "-O") == 0 && i + 1 < argc) {
      options.output_target = argv[++i];
    } else if (std::strcmp(argv[i], "--strip-all") == 0) {
      options.drop_symbols = true;
    } else if (std::strcmp(argv[i], "--compress") == 0) {
      options.extra_file_flags |= VEK_FILE_COMPRESS;
    } else if (std::strcmp(argv[i], "--compress=gabi") == 0) {
      options.extra_file_flags |= VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION;
    } else if (npaths < 2) {
      paths[npaths++] = argv[i];
    } else {
      npaths = 3;
    }
  }
  if (npaths != 2) {
    std::fprintf(stderr, "usage: elf_copy [-R SECTION]... [-O TARGET] [--strip-all] [--compress[=gabi]] INPUT OUTPUT\n");
    return 2;
  }
  if (!elf_copy_file(paths[0], paths[1], options)) {
    vek_show_error(paths[0]);
    return 1;
  }
  return 0;
}

// Test program for the command-line start-up path: expands @-files, parses a
// small option set with util::getopt_long and prints what came out, so that
// golden cases can show the exact messages with the program's name.
//
// Options: -a/--alpha, -b/--beta ARG, -c[ARG]/--gamma[=ARG], --verbose (a
// flag), --version, and -W name for --name.
#include <cstdio>

#include "util/argvec.h"
#include "util/basic.h"
#include "util/getopt.h"

namespace {

int verbose_flag = 0;

constexpr util::option k_probe_options[] = {
    {"alpha", util::no_argument, nullptr, 'a'},
    {"beta", util::required_argument, nullptr, 'b'},
    {"gamma", util::optional_argument, nullptr, 'c'},
    {"verbose", util::no_argument, &verbose_flag, 1},
    {"version", util::no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char **argv) {
  char **const original = argv;
  mem_set_program_name(argv[0]);
  argvec_expand_atfiles(&argc, &argv);
  for (int i = 1; i < argc; ++i) std::printf("arg[%d]=<%s>\n", i, argv[i]);

  int status = 0;
  for (;;) {
    int longind = -1;
    int r = util::getopt_long(argc, argv, "ab:c::W;", k_probe_options, &longind);
    if (r == -1) break;
    if (r == '?' || r == ':') {
      std::printf("error %c optopt=%d\n", r, util::optopt);
      status = 1;
      continue;
    }
    if (r == 0)
      std::printf("flag verbose=%d", verbose_flag);
    else
      std::printf("option %c", r);
    if (longind >= 0) std::printf(" long=%s", k_probe_options[longind].name);
    if (util::optarg != nullptr) std::printf(" arg=<%s>", util::optarg);
    std::printf("\n");
  }
  for (int i = util::optind; i < argc; ++i) std::printf("operand[%d]=<%s>\n", i, argv[i]);

  if (argv != original) argvec_free(argv);
  return status;
}

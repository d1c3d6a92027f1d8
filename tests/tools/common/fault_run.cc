// strip, cavlet, vask and sorvet with a hand on their write-side calls: the
// library's call seam is set here, from the environment, so that a test can
// make any one write, flush, close, cut, reservation, copy or rename of a
// run fail as a full disk does. The programs themselves never set it.
//
//   fault_run PROGRAM ARGUMENT...   runs PROGRAM (strip, cavlet, vask or
//                                   sorvet) with the arguments
//   VEK_FAULT_AT=K                  the K-th call fails with ENOSPC
//   VEK_FAULT_LOG=PATH              at exit PATH lists the calls made, one
//                                   a line: "K CALL FILE:LINE", the failed
//                                   one ending in " failed"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/sorvet/archiver.h"
#include "tools/strip/copier.h"
#include "vek/iocalls.h"

namespace {

long g_fail_at;
const char *g_log_path;
std::vector<std::string> *g_calls;

int count_call(vek_io_call call, const char *file, int line) {
  long k = (long)g_calls->size() + 1;
  bool fails = k == g_fail_at;
  char text[512];
  std::snprintf(text, sizeof text, "%ld %s %s:%d%s", k, vek_io_call_name(call), file, line, fails ? " failed" : "");
  g_calls->emplace_back(text);
  return fails ? ENOSPC : 0;
}

void write_log() {
  FILE *log = std::fopen(g_log_path, "w");
  if (!log) return;
  for (const std::string &call : *g_calls) std::fprintf(log, "%s\n", call.c_str());
  std::fclose(log);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fault_run strip|cavlet|vask|sorvet ARGUMENT...\n");
    return 2;
  }
  const char *at = std::getenv("VEK_FAULT_AT");
  g_fail_at = at ? std::strtol(at, nullptr, 10) : 0;
  g_log_path = std::getenv("VEK_FAULT_LOG");
  g_calls = new std::vector<std::string>;
  vek_io_call_seam = count_call;
  if (g_log_path) std::atexit(write_log);

  const char *program = argv[1];
  if (std::strcmp(program, "strip") == 0 || std::strcmp(program, "cavlet") == 0) {
    copier_is_strip = program[0] == 's';
    copier_main(argc - 1, argv + 1);
  } else if (std::strcmp(program, "vask") == 0 || std::strcmp(program, "sorvet") == 0) {
    archiver_mode_flag = program[0] == 's';
    archiver_main(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "fault_run: unknown program %s\n", program);
  return 2;
}

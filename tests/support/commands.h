// Test support: running commands (oracles through the shell, the built
// programs directly) and taking their output apart.
#ifndef VEK_TESTS_SUPPORT_COMMANDS_H
#define VEK_TESTS_SUPPORT_COMMANDS_H

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

extern char **environ;

namespace vek_test {

// Everything COMMAND (run by the shell) writes to its standard output; empty
// when it cannot run. STATUS, when given, receives its exit status, or -1
// when it did not exit normally.
inline std::string run(const std::string &command, int *status = nullptr) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// The lines of TEXT without their line ends (no empty last line for a final
// line end).
inline std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct program_result {
  std::string out;
  std::string err;
  int status = -1;
  long peak_rss_kb = 0;  // the program's peak resident memory, from wait4
};

// Runs a built program without the shell: ARGS[0] is its name under
// VEK_BINARY_DIR/bin; it runs with LC_ALL=C (and without POSIXLY_CORRECT) in
// DIR (the current directory when empty).
inline program_result run_program(const std::vector<std::string> &args, const std::string &dir = "") {
  program_result r;
  std::string out_path = testing::TempDir() + "run-out-XXXXXX";
  std::string err_path = testing::TempDir() + "run-err-XXXXXX";
  int out_fd = mkstemp(out_path.data());
  int err_fd = mkstemp(err_path.data());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {"LC_ALL=C"};
  for (char **e = environ; *e; ++e)
    if (std::string(*e).rfind("LC_ALL=", 0) != 0 && std::string(*e).rfind("POSIXLY_CORRECT=", 0) != 0)
      env_text.push_back(*e);
  std::vector<char *> env;
  for (std::string &e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string path = std::string(VEK_BINARY_DIR) + "/bin/" + args[0];
  pid_t pid;
  std::string here;
  if (!dir.empty()) {
    char buf[4096];
    here = getcwd(buf, sizeof buf) ? buf : ".";
    if (chdir(dir.c_str()) != 0) return r;
  }
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env.data());
  if (!dir.empty() && chdir(here.c_str()) != 0) return r;
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  close(err_fd);
  if (rc == 0) {
    int status = 0;
    struct rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peak_rss_kb = usage.ru_maxrss;
  }
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return r;
}

}  // namespace vek_test

#endif

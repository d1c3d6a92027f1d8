// Runs a built program with arguments and collects its standard output,
// standard error and exit status (for table-driven command-line tests).
#ifndef TESTS_TOOLS_LINTREL_RUN_PROGRAM_H
#define TESTS_TOOLS_LINTREL_RUN_PROGRAM_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Starts a program with its output sent to two temporary files, waits for it, then reads the files
// back and removes them. Files rather than pipes mean that large output can't block the child
// while the parent waits.
extern char **environ;

struct program_result {
  std::string out;
  std::string err;
  // Stays -1 when the program could not be started.
  int status = -1;
};

inline std::string read_whole_file(const std::string &path) {
  std::string text;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// ARGS[0] is the program's name under VEK_BINARY_DIR/bin; it runs with
// LC_ALL=C in DIR (the current directory when empty).
inline program_result run_program(const std::vector<std::string> &args, const std::string &dir = "") {
  program_result r;
  std::string out_path = testing::TempDir() + "run-out-XXXXXX";
  std::string err_path = testing::TempDir() + "run-err-XXXXXX";
  // mkstemp writes the chosen name over the X's in the string, so the same path serves for reading
  // and unlinking later.
  int out_fd = mkstemp(out_path.data());
  int err_fd = mkstemp(err_path.data());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::string cd = dir;
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // Inherited LC_ALL and POSIXLY_CORRECT are dropped, so the caller's settings can't change the
  // output.
  std::vector<std::string> env_text = {"LC_ALL=C"};
  for (char **e = environ; *e; ++e)
    if (std::string(*e).rfind("LC_ALL=", 0) != 0 && std::string(*e).rfind("POSIXLY_CORRECT=", 0) != 0)
      env_text.push_back(*e);
  std::vector<char *> env;
  // Pointers are taken only once env_text is complete, because growing it could move the strings.
  for (std::string &e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string path = std::string(VEK_BINARY_DIR) + "/bin/" + args[0];
  pid_t pid;
  std::string here;
  // The child inherits the working directory, so the parent enters DIR just for the spawn and then
  // goes back.
  if (!cd.empty()) {
    char buf[4096];
    here = getcwd(buf, sizeof buf) ? buf : ".";
    if (chdir(cd.c_str()) != 0) return r;
  }
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env.data());
  if (!cd.empty() && chdir(here.c_str()) != 0) return r;
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  close(err_fd);
  if (rc == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by a signal reports as in a shell: signal 11 gives 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  r.out = read_whole_file(out_path);
  r.err = read_whole_file(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return r;
}

#endif

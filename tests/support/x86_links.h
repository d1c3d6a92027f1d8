// Test support: x86 links through linkdrv in a scratch folder, and the
// independent value checker (tests/support/x86_reloc_check.py, with
// llvm-readobj as the value oracle) run over an output and its inputs.
#ifndef VEK_TESTS_SUPPORT_X86_LINKS_H
#define VEK_TESTS_SUPPORT_X86_LINKS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/scratch.h"

namespace vek_test {

struct x86_link_case : testing::Test {
  scratch_dir dir;
  std::string path(const std::string &n) { return dir.path() + "/" + n; }
  // Links INPUTS into OUT (in the scratch folder) with a map for the
  // checker, KIND being the output kind option and OPTIONS further driver
  // options; the link's status, its standard error in *ERR.
  int link(const std::string &out, const std::vector<std::string> &inputs, std::string *err,
           const char *kind = "-static", const std::vector<std::string> &options = {}) {
    std::vector<std::string> args = {"linkdrv", kind, "-o", out, "--map", out + ".map"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), inputs.begin(), inputs.end());
    program_result r = run_program(args, dir.path());
    *err = r.err;
    return r.status;
  }
  // Links INPUTS into OUT with a map, after OPTIONS (the output kind among
  // them); the whole result of the run.
  program_result run_link(const std::string &out, const std::vector<std::string> &inputs,
                          const std::vector<std::string> &options = {"-static"}) {
    std::vector<std::string> args = {"linkdrv"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-o", out, "--map", out + ".map"});
    args.insert(args.end(), inputs.begin(), inputs.end());
    return run_program(args, dir.path());
  }
  // Links OBJECT alone after OPTIONS: the link must fail with status 1, its
  // standard error starting with MESSAGE about OBJECT, and no internal error.
  void expect_refused(const std::string &object, const std::string &message,
                      const std::vector<std::string> &options = {"-static"}) {
    program_result r = run_link("p", {object}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("linkdrv: " + object + ": " + message + "\n", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
  }
  // The checker's verdict over OUT and the object INPUTS it was linked from.
  std::string check(const std::string &out, const std::vector<std::string> &inputs, int *status) {
    std::string cmd = "/usr/bin/python3 " + std::string(VEK_TEST_SOURCE_DIR) + "/support/x86_reloc_check.py " +
                      path(out) + " " + path(out + ".map");
    for (const std::string &i : inputs) cmd += " " + i;
    return run(cmd + " 2>&1", status);
  }
  // Links INPUTS statically into "p", which must run to 42, and expects
  // VERDICT of the checker.
  void expect_program(const std::vector<std::string> &inputs, const std::string &verdict) {
    std::string err;
    ASSERT_EQ(link("p", inputs, &err), 0) << err;
    EXPECT_EQ(err, "");
    int status = -1;
    run(path("p"), &status);
    EXPECT_EQ(status, 42);
    std::string got = check("p", inputs, &status);
    EXPECT_EQ(status, 0) << got;
    EXPECT_EQ(got, verdict);
  }
};

}  // namespace vek_test

#endif

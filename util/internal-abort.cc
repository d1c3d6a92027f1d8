// The internal-error report and the source of its names.
#include "util/internal-abort.h"

#include <cstdio>
#include <unistd.h>

namespace {

const char *plain_program_name() { return "VEK"; }

const util_internal_abort_source k_plain_source = {
    .program_name = plain_program_name,
    .version_text = "",
    .end = nullptr,
};

// Constant-initialised, so a report made while other start-up code runs
// finds either the plain source or the installed one.
const util_internal_abort_source *g_source = &k_plain_source;

}  // namespace

void util_internal_abort_install(const util_internal_abort_source *source) {
  g_source = source ? source : &k_plain_source;
}

void util_internal_abort_report(const util_internal_abort_source *source, const char *file, int line,
                                const char *function) {
  std::fflush(stdout);
  if (function)
    std::fprintf(stderr, "%s: VEK %s internal error, aborting at %s:%d in %s\n", source->program_name(),
                 source->version_text, file, line, function);
  else
    std::fprintf(stderr, "%s: VEK %s internal error, aborting at %s:%d\n", source->program_name(),
                 source->version_text, file, line);
  std::fputs("Please report this bug.\n", stderr);
  std::fflush(stderr);
  if (source->end) source->end();
  _exit(1);
}

void util_internal_abort(const char *file, int line, const char *function) {
  util_internal_abort_report(g_source, file, line, function);
}

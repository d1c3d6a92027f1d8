// Scans and parses arbitrary text as an MRI archive script, with commands
// that only check the names and lists the parser hands them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/sorvet/mri-parse.h"
#include "tools/sorvet/mri-scan.h"

namespace {

// Feeds the input to the MRI scanner and parser with a command table whose handlers abort on a
// null or empty name, walking each list to its end. The scanner keeps its state between calls, so
// the entry point destroys it before and after every parse, and stdout is redirected just for the
// parse itself.
void touch_name(const char *name) {
  if (!name || !name[0]) std::abort();
}

void touch_list(mri_name_list *list) {
  for (; list; list = list->next) touch_name(list->name);
}

const mri_command_ops fuzz_commands = {
    .open = [](const char *name, bool) { touch_name(name); },
    .addlib = [](const char *library, mri_name_list *list) { touch_name(library), touch_list(list); },
    .addmod = touch_list,
    .clear = [] {},
    .remove = touch_list,
    .replace = touch_list,
    .extract = touch_list,
    .list = [] {},
    .save = [] {},
    .end = [] {},
    .directory =
        [](const char *library, mri_name_list *list, const char *output) {
          touch_name(library);
          touch_list(list);
          // The output name may be null, but if given it must not be empty.
          if (output) touch_name(output);
        },
    .toggle_verbose = [] {},
    .prompt = [] {},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = std::fopen("/dev/null", "w");
  mri_scanner_destroy();
  mri_scanner_set_output(sink);
  yy_scan_bytes(reinterpret_cast<const char *>(data), (int)size);
  FILE *saved = stdout;
  stdout = sink;  // the syntax-error lines
  int result = mri_parse_with(&fuzz_commands);
  stdout = saved;
  // Rejected input is fine; a result outside 0 to 2 is not.
  if (result < 0 || result > 2) std::abort();
  mri_scanner_destroy();
  return 0;
}

// Runs every display lintrel has (-x -s -T -R -w, decompressed) over the
// input written to a file, then reads the same bytes with the archive
// stream reader. Output goes to /dev/null; only crashes, leaks and
// sanitizer reports count. Seed with the lintrel and ELF fixtures; run with
// -close_fd_mask=2 to silence the messages.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/common/sharix.h"
#include "tools/lintrel/arinfo.h"
#include "tools/lintrel/lintrel.h"

namespace {

std::string g_path;

void set_up() {
  std::freopen("/dev/null", "w", stdout);
  tool_set_program_name("lintrel");
  vek_set_program_name("lintrel");
  vek_library_init();
  tool_set_default_target();
  char tmpl[] = "/tmp/lintrel-fuzz-XXXXXX";
  int fd = mkstemp(tmpl);
  close(fd);
  g_path = tmpl;
  std::atexit([] { unlink(g_path.c_str()); });
  g_dump.archive_headers = g_dump.file_headers = g_dump.private_headers = true;
  g_dump.section_headers = g_dump.symbols = g_dump.relocs = true;
  g_dump.dynamic_symbols = g_dump.dynamic_relocs = g_dump.full_contents = true;
  g_dump.decompress = 1;
  g_dump.wide = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (set_up(), true);
  (void)ready;
  FILE *f = std::fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  dump_file(g_path.c_str(), nullptr);

  f = std::fopen(g_path.c_str(), "rb");
  if (!f) return 0;
  archive_info_record ar;
  if (archive_open_info(&ar, g_path.c_str(), f, size, size > 2 && data[2] == 't', true) == 0) {
    archive_info_record nested = {};
    uint64_t position = ar.next_header;
    for (int n = 0; n < 64 && position < size; ++n) {
      char *name = archive_member_name_at(&ar, position, &nested);
      char *shown = archive_member_display_name(&ar, &nested, name);
      std::free(name);
      std::free(shown);
      bool ok;
      char field[11] = {};
      for (int i = 0; i < 10; ++i) field[i] = ar.header[48 + i];
      uint64_t member = std::strtoull(field, nullptr, 10);
      ok = member < size;
      if (!ok) break;
      position += 60 + (ar.is_thin ? 0 : member + (member & 1));
    }
    archive_release_info(&nested);
  }
  archive_release_info(&ar);
  std::fclose(f);
  dump_exit_status = 0;
  return 0;
}

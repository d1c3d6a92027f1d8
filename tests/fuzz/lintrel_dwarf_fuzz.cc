// Runs `lintrel -Wi -Wa -Ws` over an ELF object whose .debug_info,
// .debug_abbrev and .debug_str hold the input: the first two bytes give the
// size of the abbreviations, the next two the size of the strings, and the
// rest is .debug_info. Output goes to /dev/null; only crashes, hangs, leaks
// and sanitizer reports count. Run with -close_fd_mask=2 to silence the
// messages.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/sharix.h"
#include "tools/lintrel/dwarf.h"
#include "tools/lintrel/lintrel.h"

namespace {

std::string g_path;

void set_up() {
  std::freopen("/dev/null", "w", stdout);
  tool_set_program_name("lintrel");
  vek_set_program_name("lintrel");
  vek_library_init();
  tool_set_default_target();
  char tmpl[] = "/tmp/lintrel-dwarf-fuzz-XXXXXX";
  int fd = mkstemp(tmpl);
  close(fd);
  g_path = tmpl;
  std::atexit([] { unlink(g_path.c_str()); });
  g_dump.dwarf = true;
  g_dump.debug_sections_wanted = 1;
  g_dwarf.show_info = g_dwarf.show_abbrev = g_dwarf.show_str = 1;
}

void put(std::string &out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back((char)(value >> (8 * i)));
}

// A relocatable x86-64 ELF object with the three sections and their names.
std::string make_object(const std::string &abbrev, const std::string &info, const std::string &str) {
  const std::string names = std::string("\0.debug_abbrev\0.debug_info\0.debug_str\0.shstrtab\0", 48);
  const std::string *data[] = {&abbrev, &info, &str, &names};
  const uint32_t name_at[] = {1, 15, 27, 38};
  std::string body;
  uint64_t offsets[4];
  for (int i = 0; i < 4; ++i) {
    offsets[i] = 64 + body.size();
    body += *data[i];
  }
  while (body.size() % 8) body.push_back(0);
  std::string out;
  out += std::string("\x7f" "ELF\x02\x01\x01", 7);
  out.append(9, '\0');
  put(out, 1, 2);    // ET_REL
  put(out, 62, 2);   // EM_X86_64
  put(out, 1, 4);    // version
  put(out, 0, 8);    // entry
  put(out, 0, 8);    // phoff
  put(out, 64 + body.size(), 8);  // shoff
  put(out, 0, 4);    // flags
  put(out, 64, 2);   // ehsize
  put(out, 0, 2);    // phentsize
  put(out, 0, 2);    // phnum
  put(out, 64, 2);   // shentsize
  put(out, 5, 2);    // shnum
  put(out, 4, 2);    // shstrndx
  out += body;
  out.append(64, '\0');
  for (int i = 0; i < 4; ++i) {
    put(out, name_at[i], 4);
    put(out, i == 3 ? 3 : 1, 4);  // SHT_STRTAB or SHT_PROGBITS
    put(out, 0, 8);
    put(out, 0, 8);
    put(out, offsets[i], 8);
    put(out, data[i]->size(), 8);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, 1, 8);
    put(out, 0, 8);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (set_up(), true);
  (void)ready;
  if (size < 4) return 0;
  size_t abbrev_size = data[0] | (size_t)data[1] << 8;
  size_t str_size = data[2] | (size_t)data[3] << 8;
  const char *rest = reinterpret_cast<const char *>(data + 4);
  size_t left = size - 4;
  if (abbrev_size > left) abbrev_size = left;
  std::string abbrev(rest, abbrev_size);
  rest += abbrev_size;
  left -= abbrev_size;
  if (str_size > left) str_size = left;
  std::string str(rest, str_size);
  std::string info(rest + str_size, left - str_size);
  std::string object = make_object(abbrev, info, str);
  FILE *f = std::fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(object.data(), 1, object.size(), f);
  std::fclose(f);
  dump_file(g_path.c_str(), nullptr);
  dump_exit_status = 0;
  return 0;
}

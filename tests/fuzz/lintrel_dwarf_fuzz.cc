// Runs `lintrel -Wi -Wa -Ws -WlL -Wf` (or -WF) over an ELF object whose
// sections hold the input: the first two bytes give the size of
// .debug_abbrev, the next two the size of .debug_str, and the rest is
// .debug_info and also .debug_line, .debug_frame, .eh_frame and
// .eh_frame_hdr, so that each display reads the same bytes its own way. An
// odd-sized input shows the frames interpreted. Output goes to /dev/null;
// only crashes, hangs, leaks and sanitizer reports count. Run with
// -close_fd_mask=2 to silence the messages.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
  g_dwarf.show_line = 3;
  g_dwarf.show_frames = 1;
}

void put(std::string &out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back((char)(value >> (8 * i)));
}

struct section_part {
  const char *name;
  const std::string *data;
};

// A relocatable x86-64 ELF object with the given sections and their names.
std::string make_object(const section_part *parts, int count) {
  std::string names(1, '\0');
  std::vector<uint32_t> name_at;
  for (int i = 0; i < count; ++i) {
    name_at.push_back((uint32_t)names.size());
    names += parts[i].name;
    names.push_back('\0');
  }
  uint32_t shstrtab_name = (uint32_t)names.size();
  names += ".shstrtab";
  names.push_back('\0');
  std::string body;
  std::vector<uint64_t> offsets;
  for (int i = 0; i <= count; ++i) {
    offsets.push_back(64 + body.size());
    body += i < count ? *parts[i].data : names;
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
  put(out, count + 2, 2);  // shnum
  put(out, count + 1, 2);  // shstrndx
  out += body;
  out.append(64, '\0');
  for (int i = 0; i <= count; ++i) {
    bool strtab = i == count;
    put(out, strtab ? shstrtab_name : name_at[i], 4);
    put(out, strtab ? 3 : 1, 4);  // SHT_STRTAB or SHT_PROGBITS
    put(out, 0, 8);
    put(out, 0, 8);
    put(out, offsets[i], 8);
    put(out, strtab ? names.size() : parts[i].data->size(), 8);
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
  const section_part parts[] = {{".debug_abbrev", &abbrev}, {".debug_info", &info},    {".debug_str", &str},
                                 {".debug_line", &info},     {".debug_frame", &info},   {".eh_frame", &info},
                                 {".eh_frame_hdr", &info}};
  g_dwarf.show_frames_interp = (int)(size & 1);
  std::string object = make_object(parts, (int)(sizeof parts / sizeof parts[0]));
  FILE *f = std::fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(object.data(), 1, object.size(), f);
  std::fclose(f);
  dump_file(g_path.c_str(), nullptr);
  dump_exit_status = 0;
  return 0;
}

// Test support: fixture paths, the output of a command and its lines, and an
// object file opened with its symbol array for the length of a test.
#ifndef VEK_TESTS_SUPPORT_OBJECTS_H
#define VEK_TESTS_SUPPORT_OBJECTS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vek/format.h"
#include "vek/libvek.h"

namespace vek_test {

// NAME in the fixture folder FOLDER of the build.
inline std::string fixture_path(const char *folder, const std::string &name) {
  return std::string(VEK_FIXTURE_DIR) + "/" + folder + "/" + name;
}

// Everything COMMAND writes to its standard output (empty when it cannot run).
inline std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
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

// The section of H with all of FLAGS whose addresses hold ADDRESS, or null.
inline vek_section_record *section_holding(vek *h, uint64_t address, uint32_t flags) {
  for (vek_section_record *s = h->first_section; s; s = s->next)
    if ((s->flags & flags) == flags && address >= s->vma && address - s->vma < s->size) return s;
  return nullptr;
}

// An object file opened read-only and recognised, with its symbol array
// ending in a null entry (just the null entry when the file has no symbols).
// HANDLE is null when the file cannot be opened or is no object.
struct object {
  vek *handle = nullptr;
  std::vector<vek_symbol_record *> symbols{nullptr};

  // FILE_FLAGS (such as VEK_FILE_DECOMPRESS) are set before recognition.
  // With DYNAMIC the array holds the dynamic symbols instead.
  explicit object(const std::string &path, uint32_t file_flags = 0, bool dynamic = false) {
    handle = vek_open_read(path.c_str(), nullptr);
    if (!handle) return;
    handle->file_flags |= file_flags;
    if (!vek_detect_format(handle, VEK_FORMAT_OBJECT)) {
      vek_close_without_write(handle);
      handle = nullptr;
      return;
    }
    const vek_format_vector *t = handle->target;
    int64_t bound = dynamic ? t->dyn_symbol_storage_bound(handle) : t->symbol_storage_bound(handle);
    if (bound <= 0) return;
    symbols.resize(static_cast<size_t>(bound) / sizeof(vek_symbol_record *) + 1);
    int64_t count = dynamic ? t->fill_dyn_symbol_table(handle, symbols.data())
                            : t->fill_symbol_table(handle, symbols.data());
    symbols.resize(count < 0 ? 1 : static_cast<size_t>(count) + 1);
    symbols.back() = nullptr;
  }
  ~object() {
    if (handle) vek_close_without_write(handle);
  }
  object(const object &) = delete;
  object &operator=(const object &) = delete;

  // The first symbol called NAME, or null.
  vek_symbol_record *symbol(const char *name) const {
    for (vek_symbol_record *const *p = symbols.data(); *p; ++p)
      if ((*p)->name && std::strcmp((*p)->name, name) == 0) return *p;
    return nullptr;
  }
  // The allocated section whose addresses hold ADDRESS, or null.
  vek_section_record *holding(uint64_t address) const { return section_holding(handle, address, VEK_SECF_ALLOC); }
};

}  // namespace vek_test

#endif

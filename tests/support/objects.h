// Test support: fixture paths, handles closed at the end of their scope,
// the symbol array of a handle and its symbols by name (from symbols.h), an
// object file opened with its symbol array for the length of a test, and
// archives written through the library.
#ifndef VEK_TESTS_SUPPORT_OBJECTS_H
#define VEK_TESTS_SUPPORT_OBJECTS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/symbols.h"
#include "vek/archive.h"
#include "vek/format.h"
#include "vek/libvek.h"

namespace vek_test {

// NAME in the fixture folder FOLDER of the build.
inline std::string fixture_path(const char *folder, const std::string &name) {
  return std::string(VEK_FIXTURE_DIR) + "/" + folder + "/" + name;
}

struct handle_closer {
  void operator()(vek *h) const { vek_close_without_write(h); }
};
// A handle closed without writing when it goes out of scope.
using handle_ptr = std::unique_ptr<vek, handle_closer>;

// PATH opened for reading, FILE_FLAGS (such as VEK_FILE_DECOMPRESS) set, and
// recognised as an object. Without RECOGNISED a file that is not recognised
// gives null; with it the handle is kept either way and *RECOGNISED says
// whether it was recognised.
inline handle_ptr open_object(const std::string &path, bool *recognised = nullptr, uint32_t file_flags = 0) {
  handle_ptr h(vek_open_read(path.c_str(), nullptr));
  bool ok = false;
  if (h) {
    h->file_flags |= file_flags;
    ok = vek_detect_format(h.get(), VEK_FORMAT_OBJECT);
  }
  if (recognised) {
    *recognised = ok;
    return h;
  }
  return ok ? std::move(h) : nullptr;
}

// PATH opened for reading and recognised as a core file, or null.
inline handle_ptr open_core(const std::string &path) {
  handle_ptr h(vek_open_read(path.c_str(), nullptr));
  if (h && !vek_detect_format(h.get(), VEK_FORMAT_CORE)) return nullptr;
  return h;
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
    symbols = symbol_array(handle, dynamic);
    if (symbols.empty()) symbols.push_back(nullptr);
    symbols.back() = nullptr;
  }
  ~object() {
    if (handle) vek_close_without_write(handle);
  }
  object(const object &) = delete;
  object &operator=(const object &) = delete;

  // The first symbol called NAME, or null.
  vek_symbol_record *symbol(const char *name) const { return symbol_named(symbols, name); }
  // The allocated section whose addresses hold ADDRESS, or null.
  vek_section_record *holding(uint64_t address) const { return section_holding(handle, address, VEK_SECF_ALLOC); }
};

// The bytes of archive member M as the library reads them, or "<seek>" or
// "<read>" when that fails.
inline std::string member_bytes(vek *m) {
  std::string s;
  if (vek_io_seek(m, 0, SEEK_SET) != 0) return "<seek>";
  s.resize(m->member_data->data_size);
  int64_t n = vek_io_read(s.data(), s.size(), m);
  if (n < 0) return "<read>";
  s.resize((size_t)n);
  return s;
}

// Writes the files INPUTS, each opened as TARGET, as the archive OUT through
// the library: deterministic, thin and with a symbol map as asked. False
// when an input cannot be opened or the archive cannot be written.
inline bool write_archive(const std::string &out, const std::vector<std::string> &inputs, const char *target,
                          bool thin, bool map) {
  vek *a = vek_open_write(out.c_str(), target);
  if (!a) return false;
  a->file_flags |= VEK_FILE_DETERMINISTIC;
  a->is_thin_archive = thin;
  if (!vek_declare_format(a, VEK_FORMAT_ARCHIVE)) {
    vek_close_without_write(a);
    return false;
  }
  a->has_symbol_map = map;
  vek *head = nullptr, **tail = &head;
  for (const std::string &in : inputs) {
    vek *m = vek_open_read(in.c_str(), target);
    if (!m) {
      for (vek *done = head; done;) {
        vek *next = done->next_member;
        vek_close_without_write(done);
        done = next;
      }
      vek_close_without_write(a);
      return false;
    }
    *tail = m;
    tail = &m->next_member;
  }
  vek_archive_set_members(a, head);
  return vek_close_handle(a);
}

}  // namespace vek_test

#endif

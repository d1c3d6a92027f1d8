// Test support: collects what the library reports through its error hook,
// and owns handles for the length of a test.
#ifndef VEK_TESTS_SUPPORT_MESSAGES_H
#define VEK_TESTS_SUPPORT_MESSAGES_H

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "vek/format.h"
#include "vek/libvek.h"

namespace vek_test {

// Every message of the library while a message_guard lives, one per line.
inline std::string g_messages;

inline int string_printer(void *stream, const char *format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  static_cast<std::string *>(stream)->append(buf);
  return n;
}

inline void capture_hook(const char *format, va_list args) {
  vek_doprnt_value values[VEK_DOPRNT_SLOTS];
  _vek_doprnt_scan(format, args, values);
  _vek_doprnt(string_printer, &g_messages, format, values);
  g_messages += '\n';
}

struct message_guard {
  vek_error_hook_fn old;
  message_guard() : old(vek_install_error_hook(capture_hook)) { g_messages.clear(); }
  ~message_guard() { vek_install_error_hook(old); }
};

struct handle_closer {
  void operator()(vek *h) const { vek_close_without_write(h); }
};
using handle_ptr = std::unique_ptr<vek, handle_closer>;

// PATH opened and recognised as an object, or null.
inline handle_ptr open_object(const std::string &path) {
  vek *h = vek_open_read(path.c_str(), nullptr);
  if (h && !vek_detect_format(h, VEK_FORMAT_OBJECT)) {
    vek_close_without_write(h);
    return nullptr;
  }
  return handle_ptr(h);
}

// PATH opened and recognised as a core file, or null.
inline handle_ptr open_core(const std::string &path) {
  vek *h = vek_open_read(path.c_str(), nullptr);
  if (h && !vek_detect_format(h, VEK_FORMAT_CORE)) {
    vek_close_without_write(h);
    return nullptr;
  }
  return handle_ptr(h);
}

}  // namespace vek_test

#endif

// Test support: collects what the library reports through its error hook,
// or silences it, for the length of a guard.
#ifndef VEK_TESTS_SUPPORT_MESSAGES_H
#define VEK_TESTS_SUPPORT_MESSAGES_H

#include <cstdarg>
#include <cstdio>
#include <string>

#include "vek/libvek.h"

namespace vek_test {

// Every message of the library while a message_guard lives, one per line.
inline std::string g_messages;

// A printer for the library's formatter that appends to a std::string.
inline int string_printer(void *stream, const char *format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  static_cast<std::string *>(stream)->append(buf);
  return n;
}

// The error hook of message_guard: the message as the library's own handler
// formats it (%pB, %pA included), then a line end.
inline void capture_hook(const char *format, va_list args) {
  vek_doprnt_value values[VEK_DOPRNT_SLOTS];
  _vek_doprnt_scan(format, args, values);
  _vek_doprnt(string_printer, &g_messages, format, values);
  g_messages += '\n';
}

inline void quiet_hook(const char *, va_list) {}

// Captures the library's messages into g_messages (emptied first).
struct message_guard {
  vek_error_hook_fn old;
  message_guard() : old(vek_install_error_hook(capture_hook)) { g_messages.clear(); }
  ~message_guard() { vek_install_error_hook(old); }
  message_guard(const message_guard &) = delete;
  message_guard &operator=(const message_guard &) = delete;
};

// Drops the library's messages.
struct quiet_guard {
  vek_error_hook_fn old;
  quiet_guard() : old(vek_install_error_hook(quiet_hook)) {}
  ~quiet_guard() { vek_install_error_hook(old); }
  quiet_guard(const quiet_guard &) = delete;
  quiet_guard &operator=(const quiet_guard &) = delete;
};

}  // namespace vek_test

#endif

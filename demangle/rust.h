// The Rust demangler: symbols of the legacy scheme ("_ZN" ... "17h<hash>E",
// shaped like an Itanium C++ nested name) and of the v0 scheme ("_R" ...),
// printed as Rust paths while they are parsed.
#ifndef DEMANGLE_RUST_H
#define DEMANGLE_RUST_H

#include <cstddef>

// Receives the demangled text in pieces; a piece is not NUL-terminated.
using unmangle_rust_callback = void (*)(const char *text, size_t len, void *opaque);

// 1 when the whole symbol was demangled into CALLBACK, 0 otherwise (the
// pieces already delivered then mean nothing).
int unmangle_rust_cb(const char *mangled, int options, unmangle_rust_callback callback, void *opaque);

// The demangled text as a heap string (free with free()), or null when the
// symbol is no Rust symbol or memory ran out.
char *unmangle_rust(const char *mangled, int options);

// The heap text that unmangle_rust appends the pieces to. A failed growth
// frees the text and sets `failed`; nothing is appended after that.
struct unmangle_rust_buffer {
  char *text;
  size_t len;
  size_t capacity;
  int failed;
};
void unmangle_rust_buffer_append(const char *text, size_t len, void *opaque);

#endif

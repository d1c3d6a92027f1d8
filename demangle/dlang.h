// The D demangler: symbols mangled by the D language ABI ("_D" followed by
// a qualified name and a type) printed as dotted D names.
#ifndef DEMANGLE_DLANG_H
#define DEMANGLE_DLANG_H

// The demangled text as a heap string (free with free()), or null when the
// symbol is no D symbol. The options are not consulted. Exhausted memory
// ends the program through the utility allocator.
char *unmangle_dlang(const char *mangled, int options);

#endif

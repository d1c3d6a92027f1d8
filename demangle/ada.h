// The Ada demangler: names produced by the GNAT compiler ("pkg__proc",
// "_ada_main", operator and attribute encodings) printed as Ada names.
#ifndef DEMANGLE_ADA_H
#define DEMANGLE_ADA_H

// The demangled name as a heap string (free with free()). Never null: a
// symbol in no known form comes back in angle brackets ("<name>"), or as it
// is when it already starts with "<". The options are not consulted.
// Exhausted memory ends the program through the utility allocator.
char *unmangle_ada(const char *mangled, int options);

#endif

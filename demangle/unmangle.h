// The demangling entry: the style table, the process-wide current style and
// unmangle_symbol, which picks among the Rust, C++ (with its Java flavour),
// Ada (GNAT) and D demanglers by the caller's option word.
//
// Styles are single bits of the option word; "none" (-1) is not a bit and
// disables demangling altogether. A null result means "not demangled": the
// caller prints the name as it was.
#ifndef DEMANGLE_UNMANGLE_H
#define DEMANGLE_UNMANGLE_H

#include <cstddef>
#include <cstdint>

using unmangle_style = int;

enum : int {
  UNMANGLE_STYLE_NONE = -1,
  UNMANGLE_STYLE_UNKNOWN = 0,
  UNMANGLE_STYLE_AUTO = 0x100,
  UNMANGLE_STYLE_ITANIUM = 0x4000,
  UNMANGLE_STYLE_JAVA = 0x4,
  UNMANGLE_STYLE_GNAT = 0x8000,
  UNMANGLE_STYLE_DLANG = 0x10000,
  UNMANGLE_STYLE_RUST = 0x20000,
  UNMANGLE_STYLE_MASK = 0x3c104,
};

// Option bits beside the style bits.
enum : int {
  UNMANGLE_OPT_PARAMS = 0x1,
  UNMANGLE_OPT_QUALIFIERS = 0x2,
  UNMANGLE_OPT_JAVA = 0x4,
  UNMANGLE_OPT_VERBOSE = 0x8,
  UNMANGLE_OPT_TYPES = 0x10,
  UNMANGLE_OPT_RETURN_LAST = 0x20,
  UNMANGLE_OPT_RETURN_DROP = 0x40,
  UNMANGLE_OPT_NO_LIMIT = 0x40000,
};

// Limits every demangler shares: the deepest nesting of productions one
// parse may enter (beyond it the symbol fails, whatever the options), and
// the longest result (back-references and substitutions can double the text
// at every step, so a short name could otherwise describe gigabytes).
inline constexpr int UNMANGLE_MAX_NESTING = 4096;
inline constexpr size_t UNMANGLE_MAX_RESULT = size_t{1} << 20;

struct unmangle_style_row {
  const char *name;
  unmangle_style value;
  const char *description;
};

// Seven rows, then a row with a null name and value 0.
extern const unmangle_style_row unmangle_style_table[8];

unmangle_style unmangle_style_from_name(const char *name);
unmangle_style unmangle_set_style(unmangle_style style);
unmangle_style unmangle_current_style();

// The demangled spelling of name as a heap string (free with free()), or
// null when no demangler that the options allow accepted it.
char *unmangle_symbol(const char *name, int options);

// The demanglers the entry calls, one slot each; a null slot accepts no
// name.
struct unmangle_demanglers {
  char *(*rust)(const char *name, int options);
  char *(*cxx)(const char *name, int options);
  char *(*java)(const char *name);
  char *(*ada)(const char *name, int options);
  char *(*dlang)(const char *name, int options);
};
extern const unmangle_demanglers unmangle_builtin_demanglers;

#endif

// The demangling entry and the style table. The order in which demanglers
// are tried is fixed: Rust, C++, Java, Ada, D; an explicit Rust or C++ style
// that fails ends the search, while "auto" falls through to the next one.
#include "demangle/unmangle.h"

#include <cstring>

#include "demangle/ada.h"
#include "demangle/cxx.h"
#include "demangle/dlang.h"
#include "demangle/rust.h"
#include "util/basic.h"

// Lookups by name and by value stop at the null name, so the last row is a terminator that neither
// of them can match. A new style goes before it, and the array bound grows with it.
const unmangle_style_row unmangle_style_table[8] = {
    {"none", UNMANGLE_STYLE_NONE, "Demangling disabled"},
    {"auto", UNMANGLE_STYLE_AUTO, "Automatic selection based on executable"},
    {"gnu-v3", UNMANGLE_STYLE_ITANIUM, "GNU (g++) V3 (Itanium C++ ABI) style demangling"},
    {"java", UNMANGLE_STYLE_JAVA, "Java style demangling"},
    {"gnat", UNMANGLE_STYLE_GNAT, "GNAT style demangling"},
    {"dlang", UNMANGLE_STYLE_DLANG, "DLANG style demangling"},
    {"rust", UNMANGLE_STYLE_RUST, "Rust style demangling"},
    {nullptr, UNMANGLE_STYLE_UNKNOWN, nullptr},
};

const unmangle_demanglers unmangle_builtin_demanglers = {
    .rust = unmangle_rust,
    .cxx = unmangle_cxx,
    .java = unmangle_java,
    .ada = unmangle_ada,
    .dlang = unmangle_dlang,
};

namespace {

// One value for the whole process, read and written without a lock.
unmangle_style g_current_style = UNMANGLE_STYLE_AUTO;

}  // namespace

unmangle_style unmangle_style_from_name(const char *name) {
  for (const unmangle_style_row *row = unmangle_style_table; row->name; ++row)
    if (std::strcmp(row->name, name) == 0) return row->value;
  return UNMANGLE_STYLE_UNKNOWN;
}

// Only a value equal to some named row is stored. A combination of style bits, or
// UNMANGLE_STYLE_UNKNOWN, returns 0 and leaves the current style as it was.
unmangle_style unmangle_set_style(unmangle_style style) {
  for (const unmangle_style_row *row = unmangle_style_table; row->name; ++row) {
    if (row->value == style) {
      g_current_style = style;
      return style;
    }
  }
  return UNMANGLE_STYLE_UNKNOWN;
}

unmangle_style unmangle_current_style() { return g_current_style; }

char *unmangle_symbol(const char *name, int options) {
  // This test comes first because -1 has all its bits set: masked into options it would request
  // every style at once. The result is a heap copy, so the caller frees it like a demangled name.
  if (g_current_style == UNMANGLE_STYLE_NONE) return mem_strdup_or_die(name);
  // The current style counts only when options has no style bit. UNMANGLE_OPT_JAVA has the same
  // value as UNMANGLE_STYLE_JAVA, 0x4, so it suppresses this default too.
  if ((options & UNMANGLE_STYLE_MASK) == 0) options |= g_current_style & UNMANGLE_STYLE_MASK;

  const unmangle_demanglers &d = unmangle_builtin_demanglers;
  if (options & (UNMANGLE_STYLE_RUST | UNMANGLE_STYLE_AUTO)) {
    char *r = d.rust ? d.rust(name, options) : nullptr;
    if (r) return r;
    if (options & UNMANGLE_STYLE_RUST) return nullptr;
  }
  if (options & (UNMANGLE_STYLE_ITANIUM | UNMANGLE_STYLE_AUTO)) {
    char *r = d.cxx ? d.cxx(name, options) : nullptr;
    if (r) return r;
    if (options & UNMANGLE_STYLE_ITANIUM) return nullptr;
  }
  // Auto does not select Java or GNAT, so under auto a name that Rust and C++ refuse goes straight
  // to D.
  if (options & UNMANGLE_STYLE_JAVA) {
    char *r = d.java ? d.java(name) : nullptr;
    if (r) return r;
  }
  if (options & UNMANGLE_STYLE_GNAT) return d.ada ? d.ada(name, options) : nullptr;
  if (options & (UNMANGLE_STYLE_DLANG | UNMANGLE_STYLE_AUTO)) return d.dlang ? d.dlang(name, options) : nullptr;
  return nullptr;
}

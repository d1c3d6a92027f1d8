// The D demangler (the D language ABI's name mangling), printing while it
// parses into growable strings; several exist at once so that parts read
// in one order (calling convention, attributes, parameters, return type)
// can be printed in another.
//
// Traps: the grammar has two kinds of back-reference ("Q" and a base-26
// offset back from the "Q"): identifiers only read text there, but types
// are parsed again, so a type reference is followed only when it stands
// before the one being followed, which breaks cycles. Types nest once per
// character ("A", "P", "x", function types), a template symbol argument
// whose length runs into the name's own digits is parsed again with fewer
// digits, and references can double the text at every step; so every
// production counts in one depth counter (4096 nested, then the symbol
// fails), in a work budget (1,000,000 + 100 per character of the symbol,
// charged per production and per 16 characters scanned or written), and
// no string grows past 1 MiB.
#include "demangle/dlang.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demangle/unmangle.h"
#include "util/basic.h"

namespace {

constexpr long k_base_steps = 1000000;
constexpr long k_steps_per_char = 100;
constexpr uint32_t k_max_number = 4294967295u;
constexpr uint64_t k_max_backref_step = 709490156681136599ull;

struct unmangle_dlang_string {
  char *b;  // start
  char *p;  // end of text
  char *e;  // end of allocation
};

struct unmangle_dlang_info {
  const char *s;         // the whole mangled text
  size_t last_backref;   // position of the type back-reference being followed
  // The guards: the end of the text, the productions in progress, the work
  // left, and a flag that fails the whole symbol once a limit is passed.
  const char *end;
  int depth;
  long steps_left;
  bool failed;
};

using dstr = unmangle_dlang_string;
using dinfo = unmangle_dlang_info;

// ---- Work and strings ----

bool charge(dinfo *info, size_t scanned) {
  long cost = 1 + static_cast<long>(scanned / 16);
  if (info->failed || (info->steps_left -= cost) < 0) {
    info->failed = true;
    return false;
  }
  return true;
}

size_t length(const dstr *s) { return static_cast<size_t>(s->p - s->b); }

// Room for N more bytes: max(N, 32) at first, then twice the need.
bool need(dinfo *info, dstr *s, size_t n) {
  size_t len = length(s);
  if (n > UNMANGLE_MAX_RESULT - len) {
    info->failed = true;
    return false;
  }
  if (!s->b) {
    size_t size = n > 32 ? n : 32;
    s->b = static_cast<char *>(mem_alloc_or_die(size));
    s->p = s->b;
    s->e = s->b + size;
  } else if (static_cast<size_t>(s->e - s->p) < n) {
    size_t size = 2 * (len + n);
    s->b = static_cast<char *>(mem_realloc_or_die(s->b, size));
    s->p = s->b + len;
    s->e = s->b + size;
  }
  return true;
}

void append(dinfo *info, dstr *s, const char *text, size_t n) {
  if (n == 0 || !charge(info, n) || !need(info, s, n)) return;
  std::memcpy(s->p, text, n);
  s->p += n;
}

void append(dinfo *info, dstr *s, const char *text) { append(info, s, text, std::strlen(text)); }

void append(dinfo *info, dstr *s, const dstr *t) {
  if (t->b) append(info, s, t->b, length(t));
}

void prepend(dinfo *info, dstr *s, const char *text) {
  size_t n = std::strlen(text);
  if (!charge(info, length(s)) || !need(info, s, n)) return;
  std::memmove(s->b + n, s->b, length(s));
  std::memcpy(s->b, text, n);
  s->p += n;
}

void truncate(dstr *s, size_t len) {
  if (s->b) s->p = s->b + len;
}

void release(dstr *s) { std::free(s->b); }

// A scratch string that is released when it goes out of scope.
struct scratch {
  dstr s = {nullptr, nullptr, nullptr};
  scratch() = default;
  ~scratch() { release(&s); }
  scratch(const scratch &) = delete;
  scratch &operator=(const scratch &) = delete;
};

// One production: counted in the depth and the work budget.
struct production {
  dinfo *info;
  bool ok;
  explicit production(dinfo *i) : info(i) {
    ok = ++i->depth <= UNMANGLE_MAX_NESTING && charge(i, 0);
    if (!ok) i->failed = true;
  }
  ~production() { --info->depth; }
  production(const production &) = delete;
  production &operator=(const production &) = delete;
};

// ---- Numbers ----

// A decimal number within 4294967295 that does not end the text.
const char *decode_number(dinfo *info, const char *m, uint32_t *ret) {
  if (!util_isdigit(*m)) return nullptr;
  const char *start = m;
  uint32_t val = 0;
  while (util_isdigit(*m)) {
    uint32_t d = static_cast<uint32_t>(*m - '0');
    if (val > (k_max_number - d) / 10) return nullptr;
    val = val * 10 + d;
    ++m;
  }
  if (!charge(info, static_cast<size_t>(m - start)) || *m == '\0') return nullptr;
  *ret = val;
  return m;
}

// A base-26 back-reference offset after its "Q": upper-case letters go on,
// a lower-case letter ends it; 0 is no offset.
const char *decode_backref(const char *m, uint64_t *ret) {
  uint64_t val = 0;
  while (util_isalpha(*m)) {
    if (val > k_max_backref_step) return nullptr;
    val *= 26;
    if (util_islower(*m)) {
      val += static_cast<uint64_t>(*m - 'a');
      if (val == 0) return nullptr;
      *ret = val;
      return m + 1;
    }
    val += static_cast<uint64_t>(*m - 'A');
    ++m;
  }
  return nullptr;
}

// The target of the back-reference whose "Q" is at M, or null when it
// lies outside the text.
const char *backref_target(const dinfo *info, const char *m, const char **after) {
  uint64_t n;
  *after = decode_backref(m + 1, &n);
  if (!*after || n > static_cast<uint64_t>(m - info->s)) return nullptr;
  return m - n;
}

bool is_call_convention(char c) {
  return c == 'F' || c == 'U' || c == 'W' || c == 'V' || c == 'R' || c == 'Y';
}

bool starts_template(const char *m) { return m[0] == '_' && m[1] == '_' && (m[2] == 'T' || m[2] == 'U'); }

bool symbol_name_start(const dinfo *info, const char *m) {
  if (util_isdigit(*m) || starts_template(m)) return true;
  if (*m != 'Q') return false;
  const char *after;
  const char *target = backref_target(info, m, &after);
  return target && util_isdigit(*target);
}

// ---- Productions ----

const char *parse_mangle(dinfo *info, dstr *decl, const char *m);
const char *qualified_name(dinfo *info, dstr *decl, const char *m, bool suffix_modifiers);
const char *parse_type(dinfo *info, dstr *decl, const char *m);
const char *function_type(dinfo *info, dstr *decl, const char *m);
const char *template_instance(dinfo *info, dstr *decl, const char *m, long len);
const char *parse_value(dinfo *info, dstr *decl, const char *m, const dstr *name, char type);

const char *call_convention(dinfo *info, dstr *decl, const char *m) {
  switch (*m) {
    case 'F':
      break;
    case 'U':
      append(info, decl, "extern(C) ");
      break;
    case 'W':
      append(info, decl, "extern(Windows) ");
      break;
    case 'V':
      append(info, decl, "extern(Pascal) ");
      break;
    case 'R':
      append(info, decl, "extern(C++) ");
      break;
    case 'Y':
      append(info, decl, "extern(Objective-C) ");
      break;
    default:
      return nullptr;
  }
  return m + 1;
}

const char *attributes(dinfo *info, dstr *decl, const char *m) {
  while (*m == 'N') {
    const char *text;
    switch (m[1]) {
      case 'a': text = "pure "; break;
      case 'b': text = "nothrow "; break;
      case 'c': text = "ref "; break;
      case 'd': text = "@property "; break;
      case 'e': text = "@trusted "; break;
      case 'f': text = "@safe "; break;
      case 'i': text = "@nogc "; break;
      case 'j': text = "return "; break;
      case 'l': text = "scope "; break;
      case 'm': text = "@live "; break;
      // These start a parameter or a type.
      case 'g':
      case 'h':
      case 'k':
      case 'n':
        return m;
      default:
        return nullptr;
    }
    append(info, decl, text);
    m += 2;
  }
  return m;
}

// Member and delegate modifiers; "x" and "y" end them.
const char *type_modifiers(dinfo *info, dstr *decl, const char *m) {
  for (;;) {
    switch (*m) {
      case 'N':
        if (m[1] != 'g') return nullptr;
        append(info, decl, " inout");
        m += 2;
        break;
      case 'O':
        append(info, decl, " shared");
        ++m;
        break;
      case 'x':
        append(info, decl, " const");
        return m + 1;
      case 'y':
        append(info, decl, " immutable");
        return m + 1;
      default:
        return m;
    }
  }
}

const char *function_args(dinfo *info, dstr *decl, const char *m) {
  production guard(info);
  if (!guard.ok) return nullptr;
  append(info, decl, "(");
  for (size_t n = 0;; ++n) {
    char c = *m;
    if (c == '\0') return nullptr;
    if (c == 'X') {
      append(info, decl, "...");
      ++m;
      break;
    }
    if (c == 'Y') {
      append(info, decl, n ? ", ..." : "...");
      ++m;
      break;
    }
    if (c == 'Z') {
      ++m;
      break;
    }
    if (n) append(info, decl, ", ");
    if (*m == 'M') {
      append(info, decl, "scope ");
      ++m;
    }
    if (m[0] == 'N' && m[1] == 'k') {
      append(info, decl, "return ");
      m += 2;
    }
    switch (*m) {
      case 'I':
        append(info, decl, "in ");
        ++m;
        if (*m == 'K') {
          append(info, decl, "ref ");
          ++m;
        }
        break;
      case 'J':
        append(info, decl, "out ");
        ++m;
        break;
      case 'K':
        append(info, decl, "ref ");
        ++m;
        break;
      case 'L':
        append(info, decl, "lazy ");
        ++m;
        break;
      default:
        break;
    }
    m = parse_type(info, decl, m);
    if (!m) return nullptr;
  }
  append(info, decl, ")");
  return m;
}

// Calling convention, attributes and parameter list of a function, each
// into its own string.
const char *function_signature(dinfo *info, dstr *call, dstr *attr, dstr *args, const char *m) {
  m = call_convention(info, call, m);
  if (m) m = attributes(info, attr, m);
  if (m) m = function_args(info, args, m);
  return m;
}

// Printed as calling convention, return type, parameters, a space and the
// attributes.
const char *function_type(dinfo *info, dstr *decl, const char *m) {
  production guard(info);
  if (!guard.ok) return nullptr;
  scratch call, attr, args, ret;
  m = function_signature(info, &call.s, &attr.s, &args.s, m);
  if (m) m = parse_type(info, &ret.s, m);
  if (!m) return nullptr;
  append(info, decl, &call.s);
  append(info, decl, &ret.s);
  append(info, decl, &args.s);
  append(info, decl, " ");
  append(info, decl, &attr.s);
  return m;
}

// A type back-reference, followed only when it stands before the one being
// followed; M is at its "Q".
const char *type_backref(dinfo *info, dstr *decl, const char *m, bool is_function) {
  size_t pos = static_cast<size_t>(m - info->s);
  if (pos >= info->last_backref) return nullptr;
  const char *after;
  const char *target = backref_target(info, m, &after);
  if (!target) return nullptr;
  size_t saved = info->last_backref;
  info->last_backref = pos;
  const char *r = is_function ? function_type(info, decl, target) : parse_type(info, decl, target);
  info->last_backref = saved;
  return r ? after : nullptr;
}

constexpr const char *k_basic_types[23] = {
    "char",  "bool",   "creal", "double", "real",         "float",  "byte",   "ubyte",
    "int",   "ireal",  "uint",  "long",   "ulong",        "typeof(null)", "ifloat", "idouble",
    "cfloat", "cdouble", "short", "ushort", "wchar",       "void",   "dchar",
};
static_assert(sizeof k_basic_types / sizeof k_basic_types[0] == 'w' - 'a' + 1);

// A type in parentheses after OPEN.
const char *wrapped_type(dinfo *info, dstr *decl, const char *m, const char *open) {
  append(info, decl, open);
  m = parse_type(info, decl, m);
  append(info, decl, ")");
  return m;
}

const char *parse_type(dinfo *info, dstr *decl, const char *m) {
  production guard(info);
  if (!guard.ok || *m == '\0') return nullptr;
  char c = *m;
  switch (c) {
    case 'O':
      return wrapped_type(info, decl, m + 1, "shared(");
    case 'x':
      return wrapped_type(info, decl, m + 1, "const(");
    case 'y':
      return wrapped_type(info, decl, m + 1, "immutable(");
    case 'N':
      if (m[1] == 'g') return wrapped_type(info, decl, m + 2, "inout(");
      if (m[1] == 'h') return wrapped_type(info, decl, m + 2, "__vector(");
      if (m[1] == 'n') {
        append(info, decl, "typeof(*null)");
        return m + 2;
      }
      return nullptr;
    case 'A':
      m = parse_type(info, decl, m + 1);
      append(info, decl, "[]");
      return m;
    case 'G': {
      const char *digits = ++m;
      while (util_isdigit(*m)) ++m;
      size_t n = static_cast<size_t>(m - digits);
      m = parse_type(info, decl, m);
      append(info, decl, "[");
      append(info, decl, digits, n);
      append(info, decl, "]");
      return m;
    }
    case 'H': {
      scratch key;
      m = parse_type(info, &key.s, m + 1);
      if (!m) return nullptr;
      m = parse_type(info, decl, m);
      append(info, decl, "[");
      append(info, decl, &key.s);
      append(info, decl, "]");
      return m;
    }
    case 'P':
      if (!is_call_convention(m[1])) {
        m = parse_type(info, decl, m + 1);
        append(info, decl, "*");
        return m;
      }
      ++m;
      [[fallthrough]];
    case 'F':
    case 'U':
    case 'W':
    case 'V':
    case 'R':
    case 'Y':
      m = function_type(info, decl, m);
      append(info, decl, "function");
      return m;
    case 'D': {
      scratch mods;
      m = type_modifiers(info, &mods.s, m + 1);
      if (!m) return nullptr;
      m = *m == 'Q' ? type_backref(info, decl, m, true) : function_type(info, decl, m);
      append(info, decl, "delegate");
      append(info, decl, &mods.s);
      return m;
    }
    case 'C':
    case 'E':
    case 'S':
    case 'T':
      return qualified_name(info, decl, m + 1, false);
    case 'B': {
      uint32_t n;
      m = decode_number(info, m + 1, &n);
      if (!m) return nullptr;
      append(info, decl, "Tuple!(");
      for (uint32_t i = 0; i < n && m; ++i) {
        if (i) append(info, decl, ", ");
        m = parse_type(info, decl, m);
      }
      append(info, decl, ")");
      return m;
    }
    case 'Q':
      return type_backref(info, decl, m, false);
    case 'z':
      if (m[1] == 'i') {
        append(info, decl, "cent");
        return m + 2;
      }
      if (m[1] == 'k') {
        append(info, decl, "ucent");
        return m + 2;
      }
      return nullptr;
    default:
      if (c >= 'a' && c <= 'w') {
        append(info, decl, k_basic_types[c - 'a']);
        return m + 1;
      }
      return nullptr;
  }
}

// ---- Identifiers and names ----

struct special_name {
  const char *name;
  const char *prefix;  // put at the start of the output when "Z" follows
};

constexpr special_name k_special_names[] = {
    {"__init", "initializer for "},   {"__vtbl", "vtable for "},
    {"__Class", "ClassInfo for "},   {"__Interface", "Interface for "},
    {"__ModuleInfo", "ModuleInfo for "},
};

// LEN characters of a name, with the compiler's special member names.
const char *lname(dinfo *info, dstr *decl, const char *m, size_t len) {
  if (len == 6 && std::memcmp(m, "__ctor", 6) == 0) {
    append(info, decl, "this");
    return m + len;
  }
  if (len == 6 && std::memcmp(m, "__dtor", 6) == 0) {
    append(info, decl, "~this");
    return m + len;
  }
  if (len == 10 && std::memcmp(m, "__postblit", 10) == 0 && std::strncmp(m + 10, "MFZ", 3) == 0) {
    append(info, decl, "this(this)");
    return m + 13;
  }
  if (m[len] == 'Z') {
    for (const special_name &s : k_special_names) {
      if (std::strlen(s.name) == len && std::memcmp(m, s.name, len) == 0) {
        // The "." printed before this element goes.
        prepend(info, decl, s.prefix);
        if (info->failed) return nullptr;
        truncate(decl, length(decl) - 1);
        return m + len;
      }
    }
  }
  append(info, decl, m, len);
  return m + len;
}

// "Q" and a back-reference to a length and characters read there.
const char *identifier_backref(dinfo *info, dstr *decl, const char *m) {
  const char *after;
  const char *target = backref_target(info, m, &after);
  if (!target) return nullptr;
  uint32_t len;
  target = decode_number(info, target, &len);
  if (!target || len == 0 || len > static_cast<size_t>(info->end - target)) return nullptr;
  append(info, decl, target, len);
  return after;
}

const char *identifier(dinfo *info, dstr *decl, const char *m) {
  production guard(info);
  if (!guard.ok) return nullptr;
  for (;;) {
    if (*m == 'Q') return identifier_backref(info, decl, m);
    if (starts_template(m)) return template_instance(info, decl, m, -1);
    uint32_t len;
    m = decode_number(info, m, &len);
    if (!m || len == 0 || len > static_cast<size_t>(info->end - m)) return nullptr;
    if (len > 4 && starts_template(m)) return template_instance(info, decl, m, len);
    if (len >= 4 && m[0] == '_' && m[1] == '_' && m[2] == 'S') {
      size_t i = 3;
      while (i < len && util_isdigit(m[i])) ++i;
      if (i == len) {
        // A numbered scope: not shown; the next identifier names the
        // element.
        if (!charge(info, len)) return nullptr;
        m += len;
        continue;
      }
    }
    return lname(info, decl, m, len);
  }
}

// Elements of a dotted name, with nested functions' parameter lists (and,
// with SUFFIX_MODIFIERS, their member modifiers).
const char *qualified_name(dinfo *info, dstr *decl, const char *m, bool suffix_modifiers) {
  production guard(info);
  if (!guard.ok) return nullptr;
  size_t n = 0;
  do {
    if (*m == '0') {
      // Anonymous scopes print nothing.
      const char *start = m;
      while (*m == '0') ++m;
      if (!charge(info, static_cast<size_t>(m - start))) return nullptr;
      continue;
    }
    if (n++) append(info, decl, ".");
    m = identifier(info, decl, m);
    if (!m) return nullptr;
    if (*m == 'M' || is_call_convention(*m)) {
      // A nested function's signature, kept only when it parses and text
      // follows it; otherwise what follows is read another way.
      const char *start = m;
      size_t saved = length(decl);
      scratch mods, call, attr;
      if (*m == 'M') m = type_modifiers(info, &mods.s, m + 1);
      if (m) m = function_signature(info, &call.s, &attr.s, decl, m);
      if (m && suffix_modifiers) append(info, decl, &mods.s);
      if (!m || *m == '\0') {
        m = start;
        truncate(decl, saved);
      }
    }
    if (info->failed) return nullptr;
  } while (symbol_name_start(info, m));
  return m;
}

const char *template_args(dinfo *info, dstr *decl, const char *m);

const char *template_instance(dinfo *info, dstr *decl, const char *m, long len) {
  production guard(info);
  if (!guard.ok) return nullptr;
  const char *start = m;
  if (!starts_template(m)) return nullptr;
  m += 3;
  if (!symbol_name_start(info, m) || *m == '0') return nullptr;
  m = identifier(info, decl, m);
  if (!m) return nullptr;
  append(info, decl, "!(");
  m = template_args(info, decl, m);
  if (!m) return nullptr;
  append(info, decl, ")");
  if (len >= 0 && m != start + len) return nullptr;
  return m;
}

// A symbol of a template argument: a "_D" mangled name or a qualified name.
const char *symbol_at(dinfo *info, dstr *decl, const char *m) {
  if (m[0] == '_' && m[1] == 'D') return parse_mangle(info, decl, m);
  return qualified_name(info, decl, m, false);
}

// "S" and a symbol. The length's digits may run into the leading digits of
// the name, so shorter lengths are tried, each starting one digit earlier.
const char *symbol_arg(dinfo *info, dstr *decl, const char *m) {
  if (m[0] == '_' && m[1] == 'D' && symbol_name_start(info, m + 2)) return parse_mangle(info, decl, m);
  if (m[0] == 'Q') return qualified_name(info, decl, m, false);
  uint32_t len;
  const char *digits_end = decode_number(info, m, &len);
  if (!digits_end || len == 0) return nullptr;
  size_t saved = length(decl);
  const char *start = digits_end;
  while (len != 0) {
    truncate(decl, saved);
    const char *r = symbol_at(info, decl, start);
    if (r && static_cast<uint32_t>(r - start) == len) return r;
    if (info->failed) return nullptr;
    len /= 10;
    --start;
  }
  truncate(decl, saved);
  return symbol_at(info, decl, digits_end);
}

// "V": the value's type, then the value.
const char *value_arg(dinfo *info, dstr *decl, const char *m) {
  char type = *m;
  if (type == 'Q') {
    const char *after;
    const char *target = backref_target(info, m, &after);
    if (!target) return nullptr;
    type = *target;
  }
  scratch name;
  m = parse_type(info, &name.s, m);
  if (!m) return nullptr;
  return parse_value(info, decl, m, &name.s, type);
}

const char *template_args(dinfo *info, dstr *decl, const char *m) {
  production guard(info);
  if (!guard.ok) return nullptr;
  for (size_t n = 0;; ++n) {
    if (*m == '\0') return nullptr;
    if (*m == 'Z') return m + 1;
    if (n) append(info, decl, ", ");
    if (*m == 'H') ++m;
    switch (*m++) {
      case 'T':
        m = parse_type(info, decl, m);
        break;
      case 'V':
        m = value_arg(info, decl, m);
        break;
      case 'S':
        m = symbol_arg(info, decl, m);
        break;
      case 'X': {
        uint32_t len;
        m = decode_number(info, m, &len);
        if (!m || len > static_cast<size_t>(info->end - m)) return nullptr;
        append(info, decl, m, len);
        m += len;
        break;
      }
      default:
        return nullptr;
    }
    if (!m) return nullptr;
  }
}

// ---- Values ----

const char *parse_integer(dinfo *info, dstr *decl, const char *m, char type) {
  if (type == 'a' || type == 'u' || type == 'w') {
    uint32_t v;
    m = decode_number(info, m, &v);
    if (!m) return nullptr;
    char buf[16];
    if (type == 'a' && v >= 0x20 && v < 0x7F) {
      buf[0] = '\'';
      buf[1] = static_cast<char>(v);
      buf[2] = '\'';
      buf[3] = '\0';
    } else {
      const char *prefix = type == 'a' ? "\\x" : type == 'u' ? "\\u" : "\\U";
      int width = type == 'a' ? 2 : type == 'u' ? 4 : 8;
      std::snprintf(buf, sizeof buf, "'%s%0*x'", prefix, width, static_cast<unsigned>(v));
    }
    append(info, decl, buf);
    return m;
  }
  if (type == 'b') {
    uint32_t v;
    m = decode_number(info, m, &v);
    if (!m) return nullptr;
    append(info, decl, v ? "true" : "false");
    return m;
  }
  const char *digits = m;
  while (util_isdigit(*m)) ++m;
  if (m == digits) return nullptr;
  append(info, decl, digits, static_cast<size_t>(m - digits));
  switch (type) {
    case 'h':
    case 'k':
    case 't':
      append(info, decl, "u");
      break;
    case 'l':
      append(info, decl, "L");
      break;
    case 'm':
      append(info, decl, "uL");
      break;
    default:
      break;
  }
  return m;
}

const char *parse_real(dinfo *info, dstr *decl, const char *m) {
  if (std::strncmp(m, "NAN", 3) == 0) {
    append(info, decl, "NaN");
    return m + 3;
  }
  if (std::strncmp(m, "INF", 3) == 0) {
    append(info, decl, "Inf");
    return m + 3;
  }
  if (std::strncmp(m, "NINF", 4) == 0) {
    append(info, decl, "-Inf");
    return m + 4;
  }
  if (*m == 'N') {
    append(info, decl, "-");
    ++m;
  }
  if (!util_isxdigit(*m)) return nullptr;
  append(info, decl, "0x");
  append(info, decl, m, 1);
  append(info, decl, ".");
  const char *digits = ++m;
  while (util_isxdigit(*m)) ++m;
  append(info, decl, digits, static_cast<size_t>(m - digits));
  if (*m != 'P') return nullptr;
  append(info, decl, "p");
  ++m;
  if (*m == 'N') {
    append(info, decl, "-");
    ++m;
  }
  digits = m;
  while (util_isdigit(*m)) ++m;
  if (m == digits) return nullptr;
  append(info, decl, digits, static_cast<size_t>(m - digits));
  return m;
}

// "a", "w" or "d", a byte count, "_" and two hexadecimal digits per byte.
const char *parse_string(dinfo *info, dstr *decl, const char *m) {
  char kind = *m++;
  uint32_t n;
  m = decode_number(info, m, &n);
  if (!m || *m != '_') return nullptr;
  ++m;
  append(info, decl, "\"");
  for (uint32_t i = 0; i < n; ++i) {
    if (!util_isxdigit(m[0]) || !util_isxdigit(m[1])) return nullptr;
    char c = static_cast<char>(util_hex_value[static_cast<unsigned char>(m[0])] * 16 +
                               util_hex_value[static_cast<unsigned char>(m[1])]);
    switch (c) {
      case '\t': append(info, decl, "\\t"); break;
      case '\n': append(info, decl, "\\n"); break;
      case '\v': append(info, decl, "\\v"); break;
      case '\f': append(info, decl, "\\f"); break;
      case '\r': append(info, decl, "\\r"); break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          append(info, decl, &c, 1);
        } else {
          append(info, decl, "\\x");
          append(info, decl, m, 2);
        }
        break;
    }
    m += 2;
    if (info->failed) return nullptr;
  }
  append(info, decl, "\"");
  if (kind != 'a') append(info, decl, &kind, 1);
  return m;
}

const char *parse_value(dinfo *info, dstr *decl, const char *m, const dstr *name, char type) {
  production guard(info);
  if (!guard.ok) return nullptr;
  switch (*m) {
    case 'n':
      append(info, decl, "null");
      return m + 1;
    case 'N':
      append(info, decl, "-");
      return parse_integer(info, decl, m + 1, type);
    case 'i':
      ++m;
      if (!util_isdigit(*m)) return nullptr;
      return parse_integer(info, decl, m, type);
    case 'e':
      return parse_real(info, decl, m + 1);
    case 'c':
      m = parse_real(info, decl, m + 1);
      if (!m || *m != 'c') return nullptr;
      append(info, decl, "+");
      m = parse_real(info, decl, m + 1);
      append(info, decl, "i");
      return m;
    case 'a':
    case 'w':
    case 'd':
      return parse_string(info, decl, m);
    case 'A': {
      uint32_t n;
      m = decode_number(info, m + 1, &n);
      if (!m) return nullptr;
      append(info, decl, "[");
      for (uint32_t i = 0; i < n && m; ++i) {
        if (i) append(info, decl, ", ");
        m = parse_value(info, decl, m, nullptr, '\0');
        if (m && type == 'H') {
          append(info, decl, ":");
          m = parse_value(info, decl, m, nullptr, '\0');
        }
      }
      append(info, decl, "]");
      return m;
    }
    case 'S': {
      uint32_t n;
      m = decode_number(info, m + 1, &n);
      if (!m) return nullptr;
      if (name) append(info, decl, name);
      append(info, decl, "(");
      for (uint32_t i = 0; i < n && m; ++i) {
        if (i) append(info, decl, ", ");
        m = parse_value(info, decl, m, nullptr, '\0');
      }
      append(info, decl, ")");
      return m;
    }
    case 'f':
      if (m[1] == '_' && m[2] == 'D' && symbol_name_start(info, m + 3)) return parse_mangle(info, decl, m + 1);
      return nullptr;
    default:
      if (util_isdigit(*m)) return parse_integer(info, decl, m, type);
      return nullptr;
  }
}

// "_D", a qualified name, then "Z" or the symbol's type (not shown).
const char *parse_mangle(dinfo *info, dstr *decl, const char *m) {
  production guard(info);
  if (!guard.ok || m[0] != '_' || m[1] != 'D') return nullptr;
  m = qualified_name(info, decl, m + 2, true);
  if (!m) return nullptr;
  if (*m == 'Z') return m + 1;
  scratch type;
  return parse_type(info, &type.s, m);
}

}  // namespace

char *unmangle_dlang(const char *mangled, int) {
  if (!mangled || mangled[0] != '_' || mangled[1] != 'D') return nullptr;
  if (std::strcmp(mangled, "_Dmain") == 0) return mem_strdup_or_die("D main");
  size_t len = std::strlen(mangled);
  dinfo info = {};
  info.s = mangled;
  info.last_backref = len;
  info.end = mangled + len;
  long per_char_room = (LONG_MAX - k_base_steps) / k_steps_per_char;
  info.steps_left =
      k_base_steps + k_steps_per_char * (len > static_cast<size_t>(per_char_room) ? per_char_room : static_cast<long>(len));
  dstr out = {nullptr, nullptr, nullptr};
  const char *m = parse_mangle(&info, &out, mangled);
  if (!m || *m != '\0' || info.failed || length(&out) == 0) {
    release(&out);
    return nullptr;
  }
  // The terminating NUL may go one past the text cap.
  size_t n = length(&out);
  char *text = static_cast<char *>(mem_realloc_or_die(out.b, n + 1));
  text[n] = '\0';
  return text;
}

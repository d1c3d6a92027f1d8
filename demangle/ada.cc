// The Ada demangler for names made by the GNAT compiler: "__" separates
// package levels, "O..." spells operators, a few suffixes mark task bodies,
// stream and other attributes, controlled operations, overload numbers and
// local renamings. A name in no known form is shown in angle brackets.
//
// Traps: stream attributes ("SO" into "'Output") and operators ("Oor" into
// "\"or\"") print more text than they take, and can repeat along a name, so
// the text grows as it is written rather than into a block sized from the
// name; past 1 MiB the name is shown in brackets.
#include "demangle/ada.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "demangle/unmangle.h"
#include "util/basic.h"

namespace {

struct ada_pair {
  const char *mangled;
  const char *text;
};

// Tried in this order, each as a prefix of the rest of the name.
constexpr ada_pair k_operators[] = {
    {"Oabs", "abs"}, {"Oand", "and"}, {"Omod", "mod"},       {"Onot", "not"},     {"Oor", "or"},
    {"Orem", "rem"}, {"Oxor", "xor"}, {"Oeq", "="},          {"One", "/="},       {"Olt", "<"},
    {"Ole", "<="},   {"Ogt", ">"},    {"Oge", ">="},         {"Oadd", "+"},       {"Osubtract", "-"},
    {"Oconcat", "&"}, {"Omultiply", "*"}, {"Odivide", "/"}, {"Oexpon", "**"},
};
static_assert(sizeof k_operators / sizeof k_operators[0] == 19);

// Matched from the third "_" of "___".
constexpr ada_pair k_attributes[] = {
    {"_elabb", "'Elab_Body"}, {"_elabs", "'Elab_Spec"}, {"_size", "'Size"},
    {"_alignment", "'Alignment"}, {"_assign", ".\":=\""},
};
static_assert(sizeof k_attributes / sizeof k_attributes[0] == 5);

const ada_pair *match_prefix(const ada_pair *rows, size_t count, const char *p) {
  for (size_t i = 0; i < count; ++i)
    if (std::strncmp(p, rows[i].mangled, std::strlen(rows[i].mangled)) == 0) return &rows[i];
  return nullptr;
}

struct ada_text {
  char *text;
  size_t len;
  size_t capacity;
  bool too_long;
};

void put(ada_text *t, const char *s, size_t n) {
  if (t->too_long) return;
  if (n > UNMANGLE_MAX_RESULT - t->len) {
    t->too_long = true;
    return;
  }
  if (t->capacity - t->len < n + 1) {
    size_t cap = t->capacity ? t->capacity : 64;
    while (cap - t->len < n + 1) cap *= 2;
    t->text = static_cast<char *>(mem_realloc_or_die(t->text, cap));
    t->capacity = cap;
  }
  std::memcpy(t->text + t->len, s, n);
  t->len += n;
}

void put(ada_text *t, const char *s) { put(t, s, std::strlen(s)); }

bool is_lower_or_digit(char c) { return util_islower(c) || util_isdigit(c); }

// "." and digits to the end, or the end itself.
bool end_check(const char *p) {
  if (*p == '.' && util_isdigit(p[1])) {
    ++p;
    while (util_isdigit(*p)) ++p;
  }
  return *p == '\0';
}

enum class step { done, fallback, element };

// The separator check at P: overload and renaming suffixes, attributes,
// "__" between levels. On `element`, *NEXT is where the next element
// starts.
step separator(ada_text *out, const char *p, const char **next) {
  if (p[0] == '_' && p[1] != '_' && p[1] != '\0') {
    // "_B" or "_E", digits and "s": a block or an entity number.
    const char *q = p + 1;
    if (*q != 'B' && *q != 'E') return step::fallback;
    ++q;
    while (util_isdigit(*q)) ++q;
    return q[0] == 's' && q[1] == '\0' ? step::done : step::fallback;
  }
  if (p[0] == '_' && p[1] == '_') {
    if (util_isdigit(p[2])) {
      // An overload number, possibly with more groups.
      const char *q = p + 2;
      while (util_isdigit(*q) || *q == '_') ++q;
      if (*q == 'X') {
        ++q;
        while (*q == 'b' || *q == 'n') ++q;
      }
      return end_check(q) ? step::done : step::fallback;
    }
    if (p[2] == '_' && p[3] != '_') {
      const ada_pair *a = match_prefix(k_attributes, std::size(k_attributes), p + 2);
      if (!a) return step::fallback;
      put(out, a->text);
      return step::done;
    }
    put(out, ".");
    *next = p + 2;
    return step::element;
  }
  return end_check(p) ? step::done : step::fallback;
}

// A stream attribute at P ("S" and one of R, W, I, O, then "_" or the end);
// then the separator check after it.
step stream_attribute(ada_text *out, const char *p, const char **next) {
  if (p[1] == '\0' || (p[2] != '_' && p[2] != '\0')) return step::fallback;
  const char *text;
  switch (p[1]) {
    case 'R': text = "'Read"; break;
    case 'W': text = "'Write"; break;
    case 'I': text = "'Input"; break;
    case 'O': text = "'Output"; break;
    default: return step::fallback;
  }
  put(out, text);
  return separator(out, p + 2, next);
}

// "DA" and "DF": controlled operations.
step controlled(ada_text *out, const char *p) {
  if (p[1] == 'A') {
    put(out, ".Adjust");
    return step::done;
  }
  if (p[1] == 'F') {
    put(out, ".Finalize");
    return step::done;
  }
  return step::fallback;
}

// What follows an element.
step after_element(ada_text *out, const char *p, const char **next) {
  switch (*p) {
    case 'T':
      if (p[1] != 'K') return separator(out, p, next);
      if (p[2] == 'B' && p[3] == '\0') return step::done;  // a task body
      if (p[2] == '_' && p[3] == '_') {
        put(out, ".");
        *next = p + 4;
        return step::element;
      }
      return step::fallback;
    case 'E':
      return step::fallback;
    case 'N':
    case 'P':
      return p[1] == '\0' ? step::done : step::fallback;
    case 'S':
      return stream_attribute(out, p, next);
    case 'X':
      ++p;
      while (*p == 'b' || *p == 'n') ++p;
      if (*p == 'S') return stream_attribute(out, p, next);
      if (*p == 'D') return controlled(out, p);
      return separator(out, p, next);
    case 'D':
      return controlled(out, p);
    default:
      return separator(out, p, next);
  }
}

bool demangle(ada_text *out, const char *sym) {
  if (!util_islower(*sym)) return false;
  const char *p = sym;
  for (;;) {
    if (util_islower(*p)) {
      const char *start = p;
      while (is_lower_or_digit(*p) || (*p == '_' && is_lower_or_digit(p[1]))) ++p;
      put(out, start, static_cast<size_t>(p - start));
    } else if (*p == 'O') {
      const ada_pair *op = match_prefix(k_operators, std::size(k_operators), p);
      if (!op) return false;
      put(out, "\"");
      put(out, op->text);
      put(out, "\"");
      p += std::strlen(op->mangled);
    } else {
      return false;
    }
    const char *next = nullptr;
    step s = after_element(out, p, &next);
    if (s != step::element) return s == step::done && !out->too_long;
    p = next;
  }
}

}  // namespace

char *unmangle_ada(const char *mangled, int) {
  const char *sym = std::strncmp(mangled, "_ada_", 5) == 0 ? mangled + 5 : mangled;
  ada_text out = {nullptr, 0, 0, false};
  if (demangle(&out, sym)) {
    out.text[out.len] = '\0';
    return out.text;
  }
  std::free(out.text);
  size_t len = std::strlen(sym);
  char *text = static_cast<char *>(mem_alloc_or_die(len + 3));
  if (sym[0] == '<') {
    std::memcpy(text, sym, len + 1);
  } else {
    text[0] = '<';
    std::memcpy(text + 1, sym, len);
    text[len + 1] = '>';
    text[len + 2] = '\0';
  }
  return text;
}

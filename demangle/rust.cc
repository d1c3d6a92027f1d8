// The Rust demangler, legacy and v0 schemes, printing while it parses.
//
// Legacy symbols are Itanium-shaped nested names whose last element is a
// 17-character hash ("h" and 16 hexadecimal digits); their elements escape
// punctuation as "$LT$", "$u20$" and the like. v0 symbols ("_R", the Rust
// symbol-mangling v0 scheme) are a small grammar of paths, types, generic
// arguments and constants with back-references into the symbol, so one
// parser prints them in one pass; a flag silences the parts that are parsed
// but not shown (impl paths, the instantiating crate).
//
// Traps: back-references can point at themselves or fan out so that a short
// symbol describes a huge text. Every nested path, type and constant counts
// in one depth counter (1024 deep, or 4096 with UNMANGLE_OPT_NO_LIMIT) and
// in a work budget, and the printed text is capped at 1 MiB. Punycode
// identifiers (RFC 3492) are decoded with the overflow tests of its section
// 6.4, and a truncated one fails the symbol instead of vanishing.
#include "demangle/rust.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "demangle/unmangle.h"
#include "util/basic.h"

namespace {

constexpr int k_max_depth = 1024;
constexpr int k_max_depth_no_limit = UNMANGLE_MAX_NESTING;
// Nested paths, types and constants entered per call, beyond 100 per
// character of the symbol.
constexpr long k_base_steps = 1000000;

struct unmangle_rust_state {
  const char *sym;  // after "_R" or "_ZN"
  size_t sym_len;
  unmangle_rust_callback callback;
  void *opaque;
  size_t next;
  bool errored;
  bool skipping_printing;
  bool verbose;
  int version;  // 0 for v0, -1 for legacy
  int depth;
  int max_depth;
  uint64_t bound_lifetime_depth;
  size_t printed;
  long steps_left;
};

struct unmangle_rust_ident {
  const char *ascii;  // null when ascii_len is 0
  size_t ascii_len;
  const char *punycode;
  size_t punycode_len;
};

using state = unmangle_rust_state;
using ident = unmangle_rust_ident;

// v0 basic types by letter; null for the letters that have none.
constexpr const char *k_basic_types[26] = {
    "i8",  "bool", "char", "f64", "str",  "f32", nullptr, "u8",  "isize", "usize", nullptr, "i32", "u32",
    "i128", "u128", "_",   nullptr, nullptr, "i16", "u16", "()", "...",  nullptr, "i64", "u64", "!",
};
static_assert(sizeof k_basic_types / sizeof k_basic_types[0] == 26);

const char *basic_type(char c) { return c >= 'a' && c <= 'z' ? k_basic_types[c - 'a'] : nullptr; }

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
unsigned hex_value(char c) { return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'a' + 10); }

// ---- Reading ----

char peek(const state *st) { return st->next < st->sym_len ? st->sym[st->next] : '\0'; }

bool eat(state *st, char c) {
  if (st->next >= st->sym_len || st->sym[st->next] != c) return false;
  ++st->next;
  return true;
}

// The next character; running off the end is an error.
char next_char(state *st) {
  if (st->next >= st->sym_len) {
    st->errored = true;
    return '\0';
  }
  return st->sym[st->next++];
}

// One nested path, type or constant: counted in the depth and the budget.
struct nesting {
  state *st;
  bool ok;
  explicit nesting(state *s) : st(s) {
    ok = ++s->depth <= s->max_depth && --s->steps_left >= 0;
    if (!ok) s->errored = true;
  }
  ~nesting() { --st->depth; }
  nesting(const nesting &) = delete;
  nesting &operator=(const nesting &) = delete;
};

// ---- Printing ----

void print(state *st, const char *text, size_t len) {
  if (st->errored || st->skipping_printing || len == 0) return;
  if (len > UNMANGLE_MAX_RESULT - st->printed) {
    st->errored = true;
    return;
  }
  st->printed += len;
  st->callback(text, len, st->opaque);
}

void print(state *st, const char *text) { print(st, text, std::strlen(text)); }

void print_decimal(state *st, uint64_t v) {
  char buf[24];
  size_t i = sizeof buf;
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  print(st, buf + i, sizeof buf - i);
}

void print_hex(state *st, uint64_t v) {
  char buf[24];
  size_t i = sizeof buf;
  do {
    buf[--i] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  print(st, buf + i, sizeof buf - i);
}

// ---- Numbers and identifiers ----

// "_" is 0; otherwise base-62 digits up to "_", plus one.
uint64_t integer_62(state *st) {
  if (eat(st, '_')) return 0;
  uint64_t x = 0;
  while (!eat(st, '_')) {
    char c = next_char(st);
    if (st->errored) return 0;
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'z')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z')
      d = static_cast<unsigned>(c - 'A' + 36);
    else {
      st->errored = true;
      return 0;
    }
    if (x > (UINT64_MAX - d) / 62) {
      st->errored = true;
      return 0;
    }
    x = x * 62 + d;
  }
  if (x == UINT64_MAX) {
    st->errored = true;
    return 0;
  }
  return x + 1;
}

// TAG and a base-62 number give 1 + the number; no TAG gives 0.
uint64_t opt_integer_62(state *st, char tag) {
  if (!eat(st, tag)) return 0;
  uint64_t x = integer_62(st);
  if (x == UINT64_MAX) {
    st->errored = true;
    return 0;
  }
  return x + 1;
}

ident parse_ident(state *st) {
  ident id = {nullptr, 0, nullptr, 0};
  bool is_punycode = st->version == 0 && eat(st, 'u');
  char c = next_char(st);
  if (st->errored || !util_isdigit(c)) {
    st->errored = true;
    return id;
  }
  uint64_t len = static_cast<uint64_t>(c - '0');
  if (c != '0') {
    while (util_isdigit(peek(st))) {
      unsigned d = static_cast<unsigned>(st->sym[st->next++] - '0');
      if (len > (UINT64_MAX - d) / 10) {
        st->errored = true;
        return id;
      }
      len = len * 10 + d;
    }
  }
  if (st->version == 0) eat(st, '_');
  if (len > st->sym_len - st->next) {
    st->errored = true;
    return id;
  }
  const char *s = st->sym + st->next;
  st->next += len;
  if (!is_punycode) {
    id.ascii = len ? s : nullptr;
    id.ascii_len = len;
    return id;
  }
  if (len == 0 || s[len - 1] == '_') {
    st->errored = true;
    return id;
  }
  size_t sep = len;
  for (size_t i = len; i-- > 0;) {
    if (s[i] == '_') {
      sep = i;
      break;
    }
  }
  if (sep == len) {
    id.punycode = s;
    id.punycode_len = len;
  } else {
    id.ascii = sep ? s : nullptr;
    id.ascii_len = sep;
    id.punycode = s + sep + 1;
    id.punycode_len = len - sep - 1;
  }
  return id;
}

// Legacy escapes: "$LT$" and friends, "$uXX$" characters, ".." as "::".
void print_legacy_ident(state *st, const char *s, size_t len) {
  if (len >= 2 && s[0] == '_' && s[1] == '$') {
    ++s;
    --len;
  }
  while (len > 0) {
    if (s[0] == '.') {
      size_t n = len >= 2 && s[1] == '.' ? 2 : 1;
      print(st, n == 2 ? "::" : ".");
      s += n;
      len -= n;
      continue;
    }
    if (s[0] == '$') {
      const char *close = static_cast<const char *>(len > 1 ? std::memchr(s + 1, '$', len - 1) : nullptr);
      size_t elen = close ? static_cast<size_t>(close - s - 1) : 0;
      const char *e = s + 1;
      char ch = 0;
      if (!close)
        ch = 0;
      else if (elen == 1 && e[0] == 'C')
        ch = ',';
      else if (elen == 2) {
        static constexpr struct {
          char code[3];
          char ch;
        } k_escapes[] = {{"SP", '@'}, {"BP", '*'}, {"RF", '&'}, {"LT", '<'},
                         {"GT", '>'}, {"LP", '('}, {"RP", ')'}};
        for (const auto &x : k_escapes)
          if (e[0] == x.code[0] && e[1] == x.code[1]) ch = x.ch;
      } else if (elen == 3 && e[0] == 'u' && is_lower_hex(e[1]) && is_lower_hex(e[2])) {
        unsigned v = hex_value(e[1]) * 16 + hex_value(e[2]);
        if (hex_value(e[1]) <= 7 && v >= 0x20) ch = static_cast<char>(v);
      }
      if (!ch) {
        // Not an escape this scheme knows: the rest shows as written.
        print(st, s, len);
        return;
      }
      print(st, &ch, 1);
      s += elen + 2;
      len -= elen + 2;
      continue;
    }
    size_t run = 1;
    while (run < len && s[run] != '$' && s[run] != '.') ++run;
    print(st, s, run);
    s += run;
    len -= run;
  }
}

// ---- Punycode (RFC 3492 with the Punycode parameters) ----

constexpr uint32_t k_base = 36, k_tmin = 1, k_tmax = 26, k_skew = 38, k_damp = 700;
constexpr uint32_t k_initial_bias = 72, k_initial_n = 128;
// The largest value that a UTF-8 form of four bytes holds.
constexpr uint32_t k_max_code_point = 0x1FFFFF;

uint32_t adapt(uint32_t delta, size_t numpoints, bool first) {
  delta = first ? delta / k_damp : delta / 2;
  delta += static_cast<uint32_t>(delta / numpoints);
  uint32_t k = 0;
  while (delta > ((k_base - k_tmin) * k_tmax) / 2) {
    delta /= k_base - k_tmin;
    k += k_base;
  }
  return k + (k_base - k_tmin + 1) * delta / (delta + k_skew);
}

size_t put_utf8(uint32_t c, char *out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Words of working storage below which decoding needs no heap block.
constexpr size_t k_stack_words = 512;

// Decodes and prints a punycode identifier. Bootstring decoding needs only
// the length of the text so far, so it first records each code point with
// its insertion position and then places them all, last insertion first,
// on the free slots of the final text (an order-statistic count over the
// slots), which keeps a long identifier from costing quadratic moves. Kept
// out of line: its stack buffer must not sit in every recursive frame.
__attribute__((noinline)) void print_punycode(state *st, const ident &id) {
  const size_t a = id.ascii_len, p = id.punycode_len;
  // Each inserted code point takes at least one character.
  const size_t max_points = a + p;
  // Inserted points (2 words each), counts (max_points + 1), final text
  // (max_points), UTF-8 bytes (max_points words).
  if (p > SIZE_MAX / 64 || max_points > SIZE_MAX / 64) {
    st->errored = true;
    return;
  }
  const size_t words = 2 * p + 3 * max_points + 1;
  uint32_t stack_block[k_stack_words];
  uint32_t *block = stack_block;
  if (words > k_stack_words) {
    block = static_cast<uint32_t *>(std::malloc(words * sizeof(uint32_t)));
    if (!block) {
      st->errored = true;
      return;
    }
  }
  uint32_t *ins_cp = block;
  uint32_t *ins_pos = block + p;
  uint32_t *counts = block + 2 * p;
  uint32_t *text = counts + max_points + 1;
  char *utf8 = reinterpret_cast<char *>(text + max_points);

  // Decoding, with the overflow tests of RFC 3492 section 6.4.
  uint32_t n = k_initial_n, bias = k_initial_bias, i = 0;
  size_t out = a, m = 0, in = 0;
  bool ok = true;
  while (ok && in < p) {
    uint32_t oldi = i, w = 1;
    for (uint32_t k = k_base;; k += k_base) {
      if (in >= p) {
        ok = false;  // the input ends inside a number
        break;
      }
      char c = id.punycode[in++];
      uint32_t digit;
      if (c >= 'a' && c <= 'z')
        digit = static_cast<uint32_t>(c - 'a');
      else if (c >= '0' && c <= '9')
        digit = static_cast<uint32_t>(c - '0') + 26;
      else {
        ok = false;
        break;
      }
      if (digit > (UINT32_MAX - i) / w) {
        ok = false;
        break;
      }
      i += digit * w;
      uint32_t t = k <= bias ? k_tmin : k >= bias + k_tmax ? k_tmax : k - bias;
      if (digit < t) break;
      if (w > UINT32_MAX / (k_base - t)) {
        ok = false;
        break;
      }
      w *= k_base - t;
    }
    if (!ok) break;
    ++out;
    bias = adapt(i - oldi, out, oldi == 0);
    if (i / out > UINT32_MAX - n) {
      ok = false;
      break;
    }
    n += static_cast<uint32_t>(i / out);
    i = static_cast<uint32_t>(i % out);
    if (n > k_max_code_point) {
      ok = false;
      break;
    }
    ins_cp[m] = n;
    ins_pos[m] = i;
    ++m;
    ++i;
  }

  if (ok) {
    // Slot counts: counts[j] covers slots (j - lowbit(j), j], all free.
    const size_t total = a + m;
    for (size_t j = 1; j <= total; ++j) counts[j] = static_cast<uint32_t>(j & (~j + 1));
    size_t top = 1;
    while (top * 2 <= total) top *= 2;
    for (size_t j = 0; j < total; ++j) text[j] = UINT32_MAX;
    for (size_t k = m; k-- > 0;) {
      // The slot of insertion k is the (ins_pos[k] + 1)-th slot still free.
      size_t pos = 0, rem = static_cast<size_t>(ins_pos[k]) + 1;
      for (size_t step = top; step; step >>= 1) {
        if (pos + step <= total && counts[pos + step] < rem) {
          pos += step;
          rem -= counts[pos];
        }
      }
      text[pos] = ins_cp[k];
      for (size_t j = pos + 1; j <= total; j += j & (~j + 1)) --counts[j];
    }
    size_t next_ascii = 0, bytes = 0;
    for (size_t j = 0; j < total; ++j) {
      uint32_t c = text[j] == UINT32_MAX ? static_cast<unsigned char>(id.ascii[next_ascii++]) : text[j];
      bytes += put_utf8(c, utf8 + bytes);
    }
    print(st, utf8, bytes);
  } else {
    st->errored = true;
  }
  if (block != stack_block) std::free(block);
}

void print_ident(state *st, const ident &id) {
  if (st->errored || st->skipping_printing) return;
  if (st->version == -1)
    print_legacy_ident(st, id.ascii, id.ascii_len);
  else if (id.punycode_len == 0)
    print(st, id.ascii, id.ascii_len);
  else
    print_punycode(st, id);
}

// ---- v0 paths, types and constants ----

void print_path(state *st, bool in_value);
void print_type(state *st);
void print_const(state *st);

// Follows a back-reference whose "B" has been read, unless printing is off.
template <typename Fn>
void print_backref(state *st, Fn &&fn) {
  uint64_t target = integer_62(st);
  if (st->errored || st->skipping_printing) return;
  if (target >= st->sym_len) {
    st->errored = true;
    return;
  }
  size_t saved = st->next;
  st->next = static_cast<size_t>(target);
  fn();
  st->next = saved;
}

void print_lifetime(state *st, uint64_t index) {
  print(st, "'");
  if (index == 0) {
    print(st, "_");
    return;
  }
  uint64_t d = st->bound_lifetime_depth - index;
  if (d < 26) {
    char c = static_cast<char>('a' + d);
    print(st, &c, 1);
  } else {
    print(st, "_");
    print_decimal(st, d);
  }
}

void print_binder(state *st) {
  if (!eat(st, 'G')) return;
  uint64_t n = integer_62(st);
  if (st->errored) return;
  if (n == UINT64_MAX) {
    st->errored = true;
    return;
  }
  uint64_t count = n + 1;
  print(st, "for<");
  if (st->skipping_printing) {
    st->bound_lifetime_depth += count;
  } else {
    for (uint64_t i = 0; i < count && !st->errored; ++i) {
      if (i) print(st, ", ");
      ++st->bound_lifetime_depth;
      print_lifetime(st, 1);
    }
  }
  print(st, "> ");
}

void print_generic_arg(state *st) {
  if (eat(st, 'L'))
    print_lifetime(st, integer_62(st));
  else if (eat(st, 'K'))
    print_const(st);
  else
    print_type(st);
}

void print_generic_args(state *st) {
  for (size_t i = 0; !st->errored && !eat(st, 'E'); ++i) {
    if (i) print(st, ", ");
    print_generic_arg(st);
  }
}

void print_path(state *st, bool in_value) {
  if (st->errored) return;
  nesting guard(st);
  if (!guard.ok) return;
  char tag = next_char(st);
  switch (tag) {
    case 'C': {
      uint64_t dis = opt_integer_62(st, 's');
      ident name = parse_ident(st);
      print_ident(st, name);
      if (st->verbose) {
        print(st, "[");
        print_hex(st, dis);
        print(st, "]");
      }
      return;
    }
    case 'N': {
      char ns = next_char(st);
      if (st->errored) return;
      if (!util_isalpha(ns)) {
        st->errored = true;
        return;
      }
      print_path(st, in_value);
      uint64_t dis = opt_integer_62(st, 's');
      ident name = parse_ident(st);
      if (st->errored) return;
      bool named = name.ascii_len || name.punycode_len;
      if (util_isupper(ns)) {
        print(st, "::{");
        if (ns == 'C')
          print(st, "closure");
        else if (ns == 'S')
          print(st, "shim");
        else
          print(st, &ns, 1);
        if (named) {
          print(st, ":");
          print_ident(st, name);
        }
        print(st, "#");
        print_decimal(st, dis);
        print(st, "}");
      } else if (named) {
        print(st, "::");
        print_ident(st, name);
      }
      return;
    }
    case 'M':
    case 'X': {
      opt_integer_62(st, 's');
      bool saved = st->skipping_printing;
      st->skipping_printing = true;
      print_path(st, false);
      st->skipping_printing = saved;
      print(st, "<");
      print_type(st);
      if (tag == 'X') {
        print(st, " as ");
        print_path(st, false);
      }
      print(st, ">");
      return;
    }
    case 'Y':
      print(st, "<");
      print_type(st);
      print(st, " as ");
      print_path(st, false);
      print(st, ">");
      return;
    case 'I':
      print_path(st, in_value);
      if (in_value) print(st, "::");
      print(st, "<");
      print_generic_args(st);
      print(st, ">");
      return;
    case 'B':
      print_backref(st, [st, in_value] { print_path(st, in_value); });
      return;
    default:
      st->errored = true;
      return;
  }
}

// A trait of a trait object: its generic arguments are left open so that
// associated type bindings can join them. True when "<" was printed.
bool print_path_maybe_open_generics(state *st) {
  if (st->errored) return false;
  nesting guard(st);
  if (!guard.ok) return false;
  bool open = false;
  if (eat(st, 'B')) {
    print_backref(st, [st, &open] { open = print_path_maybe_open_generics(st); });
  } else if (eat(st, 'I')) {
    print_path(st, false);
    print(st, "<");
    print_generic_args(st);
    open = true;
  } else {
    print_path(st, false);
  }
  return open;
}

void print_dyn_trait(state *st) {
  bool open = print_path_maybe_open_generics(st);
  while (!st->errored && eat(st, 'p')) {
    print(st, open ? ", " : "<");
    open = true;
    ident name = parse_ident(st);
    print_ident(st, name);
    print(st, " = ");
    print_type(st);
  }
  if (open) print(st, ">");
}

void print_fn_type(state *st) {
  uint64_t saved = st->bound_lifetime_depth;
  print_binder(st);
  if (eat(st, 'U')) print(st, "unsafe ");
  if (eat(st, 'K')) {
    if (eat(st, 'C')) {
      print(st, "extern \"C\" ");
    } else {
      ident abi = parse_ident(st);
      if (st->errored) return;
      if (abi.ascii_len == 0 || abi.punycode_len) {
        st->errored = true;
        return;
      }
      print(st, "extern \"");
      // "_" shows as "-"; the character after a replaced "_" shows as
      // written.
      const char *s = abi.ascii;
      size_t len = abi.ascii_len, i = 0;
      while (i < len) {
        const char *us = static_cast<const char *>(std::memchr(s + i, '_', len - i));
        if (!us) {
          print(st, s + i, len - i);
          break;
        }
        size_t j = static_cast<size_t>(us - s);
        print(st, s + i, j - i);
        print(st, "-");
        if (j + 1 < len) print(st, s + j + 1, 1);
        i = j + 2;
      }
      print(st, "\" ");
    }
  }
  print(st, "fn(");
  for (size_t i = 0; !st->errored && !eat(st, 'E'); ++i) {
    if (i) print(st, ", ");
    print_type(st);
  }
  print(st, ")");
  if (!eat(st, 'u')) {
    print(st, " -> ");
    print_type(st);
  }
  st->bound_lifetime_depth = saved;
}

void print_dyn_type(state *st) {
  print(st, "dyn ");
  uint64_t saved = st->bound_lifetime_depth;
  print_binder(st);
  for (size_t i = 0; !st->errored && !eat(st, 'E'); ++i) {
    if (i) print(st, " + ");
    print_dyn_trait(st);
  }
  st->bound_lifetime_depth = saved;
  if (!eat(st, 'L')) {
    st->errored = true;
    return;
  }
  uint64_t lt = integer_62(st);
  if (lt) {
    print(st, " + ");
    print_lifetime(st, lt);
  }
}

void print_type(state *st) {
  if (st->errored) return;
  char tag = next_char(st);
  if (st->errored) return;
  if (const char *basic = basic_type(tag)) {
    print(st, basic);
    return;
  }
  nesting guard(st);
  if (!guard.ok) return;
  switch (tag) {
    case 'R':
    case 'Q':
      print(st, "&");
      if (eat(st, 'L')) {
        uint64_t lt = integer_62(st);
        if (lt) {
          print_lifetime(st, lt);
          print(st, " ");
        }
      }
      if (tag == 'Q') print(st, "mut ");
      print_type(st);
      return;
    case 'P':
    case 'O':
      print(st, tag == 'P' ? "*const " : "*mut ");
      print_type(st);
      return;
    case 'A':
      print(st, "[");
      print_type(st);
      print(st, "; ");
      print_const(st);
      print(st, "]");
      return;
    case 'S':
      print(st, "[");
      print_type(st);
      print(st, "]");
      return;
    case 'T': {
      print(st, "(");
      size_t i = 0;
      for (; !st->errored && !eat(st, 'E'); ++i) {
        if (i) print(st, ", ");
        print_type(st);
      }
      if (i == 1) print(st, ",");
      print(st, ")");
      return;
    }
    case 'F':
      print_fn_type(st);
      return;
    case 'D':
      print_dyn_type(st);
      return;
    case 'B':
      print_backref(st, [st] { print_type(st); });
      return;
    default:
      --st->next;
      print_path(st, false);
      return;
  }
}

// Lower-case hexadecimal digits up to "_": false when there are none or
// another character comes first.
bool parse_hex_digits(state *st, const char **digits, size_t *count) {
  size_t start = st->next;
  while (!eat(st, '_')) {
    char c = next_char(st);
    if (st->errored) return false;
    if (!is_lower_hex(c)) {
      st->errored = true;
      return false;
    }
  }
  *digits = st->sym + start;
  *count = st->next - 1 - start;
  if (*count == 0) st->errored = true;
  return *count != 0;
}

uint64_t hex_digits_value(const char *digits, size_t count) {
  uint64_t v = 0;
  for (size_t i = 0; i < count; ++i) v = v * 16 + hex_value(digits[i]);
  return v;
}

void print_const_uint(state *st) {
  const char *digits;
  size_t count;
  if (!parse_hex_digits(st, &digits, &count)) return;
  if (count > 16) {
    print(st, "0x");
    print(st, digits, count);
  } else {
    print_decimal(st, hex_digits_value(digits, count));
  }
}

void print_const_char(state *st) {
  const char *digits;
  size_t count;
  if (!parse_hex_digits(st, &digits, &count)) return;
  if (count > 8) {
    st->errored = true;
    return;
  }
  uint64_t v = hex_digits_value(digits, count);
  print(st, "'");
  if (v == '\t')
    print(st, "\\t");
  else if (v == '\r')
    print(st, "\\r");
  else if (v == '\n')
    print(st, "\\n");
  else if (v >= 0x21 && v <= 0x7d) {
    char c = static_cast<char>(v);
    print(st, &c, 1);
  } else {
    print(st, "\\u{");
    print_hex(st, v);
    print(st, "}");
  }
  print(st, "'");
}

void print_const(state *st) {
  if (st->errored) return;
  nesting guard(st);
  if (!guard.ok) return;
  if (eat(st, 'B')) {
    print_backref(st, [st] { print_const(st); });
    return;
  }
  char tag = next_char(st);
  if (st->errored) return;
  switch (tag) {
    case 'p':
      print(st, "_");
      break;
    case 'h':
    case 't':
    case 'm':
    case 'y':
    case 'o':
    case 'j':
      print_const_uint(st);
      break;
    case 'a':
    case 's':
    case 'l':
    case 'x':
    case 'n':
    case 'i':
      if (eat(st, 'n')) print(st, "-");
      print_const_uint(st);
      break;
    case 'b': {
      const char *digits;
      size_t count;
      if (!parse_hex_digits(st, &digits, &count)) return;
      if (count != 1 || (digits[0] != '0' && digits[0] != '1')) {
        st->errored = true;
        return;
      }
      print(st, digits[0] == '1' ? "true" : "false");
      break;
    }
    case 'c':
      print_const_char(st);
      break;
    default:
      st->errored = true;
      return;
  }
  if (!st->errored && st->verbose) {
    print(st, ": ");
    print(st, basic_type(tag));
  }
}

// ---- The two schemes ----

int demangle_legacy(state *st) {
  // The last "E" that ends the text or stands before a "." ends the path.
  size_t end = 0;
  bool found = false;
  for (size_t i = st->sym_len; i-- > 0;) {
    if (st->sym[i] == 'E' && (i + 1 == st->sym_len || st->sym[i + 1] == '.')) {
      end = i;
      found = true;
      break;
    }
  }
  if (!found) return 0;
  st->sym_len = end;
  if (end <= 19 || std::memcmp(st->sym + end - 19, "17h", 3) != 0) return 0;

  ident last = {nullptr, 0, nullptr, 0};
  while (st->next < end) {
    last = parse_ident(st);
    if (st->errored || last.ascii_len == 0) return 0;
  }
  // The hash: "h" and 16 lower-case hexadecimal digits, 5 or more of them
  // different (a run of zeros is no hash).
  if (last.ascii_len != 17 || last.ascii[0] != 'h') return 0;
  unsigned seen = 0;
  for (size_t i = 1; i < 17; ++i) {
    if (!is_lower_hex(last.ascii[i])) return 0;
    seen |= 1u << hex_value(last.ascii[i]);
  }
  if (__builtin_popcount(seen) < 5) return 0;

  st->next = 0;
  if (!st->verbose) st->sym_len = end - 19;
  for (size_t i = 0; !st->errored && st->next < st->sym_len; ++i) {
    if (i) print(st, "::");
    ident id = parse_ident(st);
    print_ident(st, id);
  }
  return !st->errored;
}

int demangle_v0(state *st) {
  print_path(st, true);
  if (st->errored) return 0;
  if (st->next == st->sym_len) return 1;
  // The rest names the instantiating crate, which is not shown.
  st->skipping_printing = true;
  print_path(st, false);
  return !st->errored && st->next == st->sym_len;
}

}  // namespace

int unmangle_rust_cb(const char *mangled, int options, unmangle_rust_callback callback, void *opaque) {
  if (mangled[0] != '_') return 0;
  state st = {};
  st.callback = callback;
  st.opaque = opaque;
  st.verbose = (options & UNMANGLE_OPT_VERBOSE) != 0;
  st.max_depth = (options & UNMANGLE_OPT_NO_LIMIT) ? k_max_depth_no_limit : k_max_depth;
  if (mangled[1] == 'R' && util_isupper(mangled[2])) {
    st.sym = mangled + 2;
    st.version = 0;
  } else if (mangled[1] == 'Z' && mangled[2] == 'N' && mangled[3] != '\0') {
    st.sym = mangled + 3;
    st.version = -1;
  } else {
    return 0;
  }
  size_t len = 0;
  for (;; ++len) {
    char c = st.sym[len];
    if (c == '\0' || (st.version == 0 && c == '.')) break;
    if (c == '_' || util_isalnum(c)) continue;
    if (st.version == -1 && (c == '$' || c == '.' || c == ':' || c == '@')) continue;
    return 0;
  }
  st.sym_len = len;
  st.steps_left = k_base_steps + (len > (LONG_MAX - k_base_steps) / 100 ? LONG_MAX - k_base_steps
                                                                        : 100 * static_cast<long>(len));
  return st.version == 0 ? demangle_v0(&st) : demangle_legacy(&st);
}

void unmangle_rust_buffer_append(const char *text, size_t len, void *opaque) {
  auto *buf = static_cast<unmangle_rust_buffer *>(opaque);
  if (buf->capacity - buf->len < len) {
    if (buf->failed) return;
    size_t need = buf->len + len;
    if (need < buf->capacity) {
      buf->failed = 1;
      return;
    }
    size_t cap = buf->capacity ? buf->capacity : 4;
    while (cap < need) {
      if (cap > SIZE_MAX / 2) {
        buf->failed = 1;
        return;
      }
      cap *= 2;
    }
    char *grown = static_cast<char *>(std::realloc(buf->text, cap));
    if (!grown) {
      std::free(buf->text);
      buf->text = nullptr;
      buf->len = 0;
      buf->capacity = 0;
      buf->failed = 1;
      return;
    }
    buf->text = grown;
    buf->capacity = cap;
  }
  if (buf->failed) return;
  std::memcpy(buf->text + buf->len, text, len);
  buf->len += len;
}

char *unmangle_rust(const char *mangled, int options) {
  unmangle_rust_buffer buf = {nullptr, 0, 0, 0};
  if (!unmangle_rust_cb(mangled, options, unmangle_rust_buffer_append, &buf)) {
    std::free(buf.text);
    return nullptr;
  }
  // Room for the terminating NUL; a failed growth has freed the text.
  unmangle_rust_buffer_append("", 1, &buf);
  return buf.failed ? nullptr : buf.text;
}

// The C++ demangler's constant tables: builtin types by their mangled
// letter, and operators by their two-letter code. The operator table is
// searched by bisection, so the asserts below hold it in byte order of the
// codes (upper case before lower case).
#include "demangle/cxx.h"

namespace {

using P = unmangle_print_style;

// Measures both texts at compile time, so the stored lengths follow the strings: "bool" with
// "boolean" gives 4 and 7. Neither argument may be null, because both loops read through it; a
// slot without a type uses k_no_row instead.
constexpr unmangle_builtin_type_row row(const char *name, const char *java, P print) {
  int n = 0, j = 0;
  while (name[n]) ++n;
  while (java[j]) ++j;
  return {name, n, java, j, print};
}
// Fills the slot of a letter that has no builtin type, which keeps the rows after it at index
// letter minus 'a'. The null name is what builtin_letters_complete looks for. The builtin cases in
// unmangle_cxx_type leave these letters out, so that switch does not turn one of them into a
// builtin node.
constexpr unmangle_builtin_type_row k_no_row = {nullptr, 0, nullptr, 0, UNMANGLE_PRINT_DEFAULT};

// The length includes a trailing space where the text has one, so "delete " counts 7. The args
// value is more than information for printing: operator_expression switches on it to decide how
// many operands to read after the code.
constexpr unmangle_operator_row op(const char *code, const char *name, int args) {
  int n = 0;
  while (name[n]) ++n;
  return {code, name, n, args};
}

}  // namespace

// The position of a row is its key. unmangle_cxx_type passes c - 'a' for a one-letter type, so 'i'
// selects row 8, and fixed numbers from 26 to 33 for the D codes. Moving or inserting a row means
// changing those numbers and the UNMANGLE_BUILTIN_ constants as well.
extern constexpr unmangle_builtin_type_row unmangle_builtin_types[UNMANGLE_BUILTIN_COUNT] = {
    row("signed char", "signed char", UNMANGLE_PRINT_DEFAULT),             // a
    row("bool", "boolean", UNMANGLE_PRINT_BOOL),                           // b
    row("char", "byte", UNMANGLE_PRINT_DEFAULT),                           // c
    row("double", "double", UNMANGLE_PRINT_FLOAT),                         // d
    row("long double", "long double", UNMANGLE_PRINT_FLOAT),               // e
    row("float", "float", UNMANGLE_PRINT_FLOAT),                           // f
    row("__float128", "__float128", UNMANGLE_PRINT_FLOAT),                 // g
    row("unsigned char", "unsigned char", UNMANGLE_PRINT_DEFAULT),         // h
    row("int", "int", UNMANGLE_PRINT_INT),                                 // i
    row("unsigned int", "unsigned", UNMANGLE_PRINT_UNSIGNED),              // j
    k_no_row,                                                              // k
    row("long", "long", UNMANGLE_PRINT_LONG),                              // l
    row("unsigned long", "unsigned long", UNMANGLE_PRINT_UNSIGNED_LONG),   // m
    row("__int128", "__int128", UNMANGLE_PRINT_DEFAULT),                   // n
    row("unsigned __int128", "unsigned __int128", UNMANGLE_PRINT_DEFAULT), // o
    k_no_row,                                                              // p
    k_no_row,                                                              // q
    k_no_row,                                                              // r
    row("short", "short", UNMANGLE_PRINT_DEFAULT),                         // s
    row("unsigned short", "unsigned short", UNMANGLE_PRINT_DEFAULT),       // t
    k_no_row,                                                              // u
    row("void", "void", UNMANGLE_PRINT_VOID),                              // v
    row("wchar_t", "char", UNMANGLE_PRINT_DEFAULT),                        // w
    row("long long", "long", UNMANGLE_PRINT_LONG_LONG),                    // x
    row("unsigned long long", "unsigned long long", UNMANGLE_PRINT_UNSIGNED_LONG_LONG),  // y
    row("...", "...", UNMANGLE_PRINT_DEFAULT),                             // z
    row("decimal32", "decimal32", UNMANGLE_PRINT_DEFAULT),                 // Df
    row("decimal64", "decimal64", UNMANGLE_PRINT_DEFAULT),                 // Dd
    row("decimal128", "decimal128", UNMANGLE_PRINT_DEFAULT),               // De
    row("half", "half", UNMANGLE_PRINT_FLOAT),                             // Dh
    row("char8_t", "char8_t", UNMANGLE_PRINT_DEFAULT),                     // Du
    row("char16_t", "char16_t", UNMANGLE_PRINT_DEFAULT),                   // Ds
    row("char32_t", "char32_t", UNMANGLE_PRINT_DEFAULT),                   // Di
    row("decltype(nullptr)", "decltype(nullptr)", UNMANGLE_PRINT_DEFAULT), // Dn
    row("_Float", "_Float", UNMANGLE_PRINT_FLOAT),                         // DF<n>_, DF<n>x
    row("std::bfloat16_t", "std::bfloat16_t", UNMANGLE_PRINT_FLOAT),       // DF16b
};

// Rows are found by code, so two codes may share one text, as at and az do. The last column counts
// the parts the parser reads, not operands in the source sense: nw has 3 for its placement list,
// type and initializer, and cc has 2 for its type and operand. A row added before li also moves
// the index used in an assert below.
extern constexpr unmangle_operator_row unmangle_operators[UNMANGLE_OPERATOR_COUNT] = {
    op("aN", "&=", 2),        op("aS", "=", 2),         op("aa", "&&", 2),
    op("ad", "&", 1),         op("an", "&", 2),         op("at", "alignof ", 1),
    op("aw", "co_await ", 1), op("az", "alignof ", 1),  op("cc", "const_cast", 2),
    op("cl", "()", 2),        op("cm", ",", 2),         op("co", "~", 1),
    op("dV", "/=", 2),        op("dX", "[...]=", 3),    op("da", "delete[] ", 1),
    op("dc", "dynamic_cast", 2), op("de", "*", 1),      op("di", "=", 2),
    op("dl", "delete ", 1),   op("ds", ".*", 2),        op("dt", ".", 2),
    op("dv", "/", 2),         op("dx", "]=", 2),        op("eO", "^=", 2),
    op("eo", "^", 2),         op("eq", "==", 2),        op("fL", "...", 3),
    op("fR", "...", 3),       op("fl", "...", 2),       op("fr", "...", 2),
    op("ge", ">=", 2),        op("gs", "::", 1),        op("gt", ">", 2),
    op("ix", "[]", 2),        op("lS", "<<=", 2),       op("le", "<=", 2),
    op("li", "operator\"\" ", 1), op("ls", "<<", 2),    op("lt", "<", 2),
    op("mI", "-=", 2),        op("mL", "*=", 2),        op("mi", "-", 2),
    op("ml", "*", 2),         op("mm", "--", 1),        op("na", "new[]", 3),
    op("ne", "!=", 2),        op("ng", "-", 1),         op("nt", "!", 1),
    op("nw", "new", 3),       op("nx", "noexcept", 1),  op("oR", "|=", 2),
    op("oo", "||", 2),        op("or", "|", 2),         op("pL", "+=", 2),
    op("pl", "+", 2),         op("pm", "->*", 2),       op("pp", "++", 1),
    op("ps", "+", 1),         op("pt", "->", 2),        op("qu", "?", 3),
    op("rM", "%=", 2),        op("rS", ">>=", 2),       op("rc", "reinterpret_cast", 2),
    op("rm", "%", 2),         op("rs", ">>", 2),        op("sP", "sizeof...", 1),
    op("sZ", "sizeof...", 1), op("sc", "static_cast", 2), op("ss", "<=>", 2),
    op("st", "sizeof ", 1),   op("sz", "sizeof ", 1),   op("tr", "throw", 0),
    op("tw", "throw ", 1),
};

namespace {

// Compares each row with the one before it, which is enough to prove the whole table ordered. The
// bisection in unmangle_cxx_operator_name would silently miss codes in a table out of order, so
// the failure is moved to compile time.
constexpr bool operators_sorted() {
  for (int i = 1; i < UNMANGLE_OPERATOR_COUNT; ++i) {
    const char *a = unmangle_operators[i - 1].code;
    const char *b = unmangle_operators[i].code;
    // A code must be exactly two characters and a terminator. The tests run left to right, so an
    // empty or one-letter code is refused before a later byte beyond its end is read.
    if (!a[0] || !a[1] || a[2] || !b[0] || !b[1] || b[2]) return false;
    // Plain char may be signed, so the bytes are compared as unsigned, just as the lookup compares
    // them.
    unsigned char a0 = static_cast<unsigned char>(a[0]), a1 = static_cast<unsigned char>(a[1]);
    unsigned char b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]);
    // The >= on the second byte refuses duplicates as well as wrong order. The neighbours dX and
    // da pass because 'X' is 88 and 'a' is 97.
    if (a0 > b0 || (a0 == b0 && a1 >= b1)) return false;
  }
  return true;
}

constexpr bool builtin_letters_complete() {
  // Exactly the letters k, p, q, r and u have no row among a..z; every
  // two-letter row is named.
  int unnamed = 0;
  for (int i = 0; i < 26; ++i)
    if (!unmangle_builtin_types[i].name) {
      char c = static_cast<char>('a' + i);
      if (c != 'k' && c != 'p' && c != 'q' && c != 'r' && c != 'u') return false;
      ++unnamed;
    }
  for (int i = 26; i < UNMANGLE_BUILTIN_COUNT; ++i)
    if (!unmangle_builtin_types[i].name) return false;
  // The loop above refuses a hole at a wrong letter; the count refuses a missing hole. If k were
  // given a name, only four holes would remain and the check would fail.
  return unnamed == 5;
}

static_assert(UNMANGLE_OPERATOR_COUNT == 73, "73 operator rows, each with a two-letter code");
static_assert(operators_sorted(), "operator rows in byte order of their codes");
// Eight letters, two quotes and a trailing space make 11. The rows on either side of li have
// two-character texts, so a shift by one row fails here.
static_assert(unmangle_operators[36].len == 11, "the literal operator's text");
static_assert(UNMANGLE_BUILTIN_COUNT == 36, "36 builtin rows");
static_assert(builtin_letters_complete(), "builtin rows for every type letter");
// The parser selects this row by the plain number 33, and unmangle_cxx_literal compares against
// its address. The neighbouring texts have 8 and 6 characters, so a shift by one row is caught.
static_assert(unmangle_builtin_types[UNMANGLE_BUILTIN_DECLTYPE_NULLPTR].len == 17, "row 33 is decltype(nullptr)");
static_assert(unmangle_builtin_types[UNMANGLE_BUILTIN_FLOAT_N].len == 6 && unmangle_builtin_types[UNMANGLE_BUILTIN_BFLOAT16].len == 15,
              "rows 34 and 35 are _Float and std::bfloat16_t");

}  // namespace

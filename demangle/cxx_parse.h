// The C++ demangler's parser: its state, the component constructors and the
// productions of the Itanium C++ ABI mangling grammar. Every production
// takes the state, consumes text at the current position and returns a
// component or null; null means "not accepted" and fails the whole parse.
//
// Nothing here allocates: the component store and the substitution table
// are provided by the entry point and die with the parse. Every recursive
// production counts itself in one nesting counter, so a crafted name cannot
// take the stack deeper than UNMANGLE_MAX_NESTING productions whatever the
// options, and in a work budget, so backtracking cannot turn exponential.
#ifndef DEMANGLE_CXX_PARSE_H
#define DEMANGLE_CXX_PARSE_H

#include "demangle/cxx.h"
#include "demangle/unmangle.h"

// Without UNMANGLE_OPT_NO_LIMIT: the longest name parsed, and the deepest
// nesting of function types.
inline constexpr size_t UNMANGLE_MAX_LENGTH = 1024;
inline constexpr int UNMANGLE_MAX_FUNCTION_DEPTH = 2048;

struct unmangle_parser_state {
  const char *start;
  const char *end;
  int options;
  const char *pos;
  unmangle_component *comps;
  int next_comp;
  int num_comps;
  unmangle_component **subs;
  int next_sub;
  int num_subs;
  unmangle_component *last_name;
  int in_expression;
  int in_conversion;
  int unresolved_mode;  // 1 first try, -1 after a scoped "sr" reading, 0 retry
  int function_depth;
  int nesting;          // productions in progress
  long budget;          // productions that may still be entered
};

// The component store and substitution table for a text of LEN characters
// as one block: 2 x LEN components followed by LEN links.
size_t unmangle_cxx_storage_size(size_t len);
void unmangle_cxx_attach_storage(unmangle_parser_state *st, void *block);

// Component constructors.
unmangle_component *unmangle_cxx_make_component(unmangle_parser_state *st, int kind, unmangle_component *left,
                                                unmangle_component *right);
unmangle_component *unmangle_cxx_make_name(unmangle_parser_state *st, const char *text, int len);
unmangle_component *unmangle_cxx_make_number(unmangle_parser_state *st, int kind, int number);
unmangle_component *unmangle_cxx_make_builtin(unmangle_parser_state *st, int row);
bool unmangle_cxx_add_substitution(unmangle_parser_state *st, unmangle_component *dc);

// Productions of names, encodings and special names.
unmangle_component *unmangle_cxx_mangled_name(unmangle_parser_state *st, bool top_level);
unmangle_component *unmangle_cxx_encoding(unmangle_parser_state *st, bool top_level);
unmangle_component *unmangle_cxx_special_name(unmangle_parser_state *st);
unmangle_component *unmangle_cxx_name(unmangle_parser_state *st, bool substitutable);
unmangle_component *unmangle_cxx_prefix(unmangle_parser_state *st, bool substitutions);
unmangle_component *unmangle_cxx_unqualified_name(unmangle_parser_state *st, unmangle_component *scope,
                                                  unmangle_component *module);
unmangle_component *unmangle_cxx_source_name(unmangle_parser_state *st);
// Reads module pieces (W, WP) onto *MODULE; false on failure.
bool unmangle_cxx_module_name(unmangle_parser_state *st, unmangle_component **module);
unmangle_component *unmangle_cxx_substitution(unmangle_parser_state *st, bool prefix);
int unmangle_cxx_number(unmangle_parser_state *st);
bool unmangle_cxx_discriminator(unmangle_parser_state *st);
bool unmangle_cxx_call_offset(unmangle_parser_state *st);

// Productions of types, template arguments and expressions.
unmangle_component *unmangle_cxx_type(unmangle_parser_state *st);
unmangle_component **unmangle_cxx_qualifiers(unmangle_parser_state *st, unmangle_component **where, bool member);
unmangle_component *unmangle_cxx_function_type(unmangle_parser_state *st);
unmangle_component *unmangle_cxx_bare_function_type(unmangle_parser_state *st, bool has_return_type);
unmangle_component *unmangle_cxx_parameter_list(unmangle_parser_state *st);
unmangle_component *unmangle_cxx_template_param(unmangle_parser_state *st);
unmangle_component *unmangle_cxx_template_args(unmangle_parser_state *st);
unmangle_component *unmangle_cxx_template_args_body(unmangle_parser_state *st);
unmangle_component *unmangle_cxx_template_arg(unmangle_parser_state *st);
unmangle_component *unmangle_cxx_template_head(unmangle_parser_state *st, bool *bad);
unmangle_component *unmangle_cxx_template_head_param(unmangle_parser_state *st, bool *bad);
unmangle_component *unmangle_cxx_operator_name(unmangle_parser_state *st);
unmangle_component *unmangle_cxx_expression(unmangle_parser_state *st);
unmangle_component *unmangle_cxx_expression_list(unmangle_parser_state *st, char terminator);
unmangle_component *unmangle_cxx_literal(unmangle_parser_state *st);
bool unmangle_cxx_is_qualifier_start(const unmangle_parser_state *st);
unmangle_component *unmangle_cxx_ref_qualifier(unmangle_parser_state *st, unmangle_component *sub);

// Prints a tree that is printed only once: unmangle_cxx_print_tree_cb
// without clearing the counting pass's marks afterwards.
int unmangle_cxx_print_parsed(int options, unmangle_component *tree, unmangle_callback callback, void *opaque);

// An expression read with the in-expression flag set.
unmangle_component *unmangle_cxx_expression_mode(unmangle_parser_state *st);

// Member-function qualifiers: kinds 28..33, 79, 82, 83.
inline bool unmangle_cxx_is_function_qualifier(int kind) {
  return (kind >= UNMANGLE_KIND_RESTRICT_THIS && kind <= UNMANGLE_KIND_EXPLICIT_OBJECT) ||
         kind == UNMANGLE_KIND_TRANSACTION_SAFE || kind == UNMANGLE_KIND_NOEXCEPT ||
         kind == UNMANGLE_KIND_THROW_SPEC;
}

// Character access: the text ends in a NUL, and no test looks past it.
inline char unmangle_cxx_peek(const unmangle_parser_state *st) { return *st->pos; }
inline char unmangle_cxx_peek_next(const unmangle_parser_state *st) { return st->pos[0] ? st->pos[1] : '\0'; }
inline char unmangle_cxx_next(unmangle_parser_state *st) {
  char c = *st->pos;
  if (c) ++st->pos;
  return c;
}
inline bool unmangle_cxx_check(unmangle_parser_state *st, char c) {
  if (*st->pos != c || c == '\0') return false;
  ++st->pos;
  return true;
}
inline bool unmangle_cxx_is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool unmangle_cxx_is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool unmangle_cxx_is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Counts one recursive production in the nesting counter and the work
// budget; `ok` is false when either is exhausted.
struct unmangle_nesting {
  unmangle_parser_state *st;
  bool ok;
  explicit unmangle_nesting(unmangle_parser_state *s)
      : st(s), ok(++s->nesting <= UNMANGLE_MAX_NESTING && --s->budget >= 0) {}
  ~unmangle_nesting() { --st->nesting; }
  unmangle_nesting(const unmangle_nesting &) = delete;
  unmangle_nesting &operator=(const unmangle_nesting &) = delete;
};

#endif

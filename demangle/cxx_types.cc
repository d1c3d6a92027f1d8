// C++ demangler, first pass continued: types, qualifiers, function types and
// parameter lists, template parameters and arguments, lambda template heads,
// operator names, expressions and literals (Itanium C++ ABI, "Mangling").
//
// Traps: qualifiers read before a function type qualify the function, not a
// type; a ref-qualified function type carries its qualifiers inside; inside
// the type of a conversion operator, template arguments after a template
// parameter may belong to the enclosing name, which needs a backtrack; an
// "sr" name is first read as a scope prefix and, when the whole parse then
// fails, once more as a type (the entry point retries).
#include <climits>
#include <cstring>

#include "demangle/cxx_parse.h"

namespace {

using st_t = unmangle_parser_state;
using comp = unmangle_component;

// Tests the kind first, because u.op is meaningful only in an operator node. Callers can therefore
// pass a cast or an extended operator and simply get false.
bool is_code(const comp *op, const char *code) {
  return op->kind == UNMANGLE_KIND_OPERATOR && op->u.op->code[0] == code[0] && op->u.op->code[1] == code[1];
}

// The unary operand or the operands of an operator, by its kind and arity.
comp *operator_expression(st_t *st, comp *op) {
  int args;
  if (op->kind == UNMANGLE_KIND_OPERATOR) {
    // The operand of st is a type, while the table only says that there is one operand. It has to
    // be caught before the switch, whose one-operand case would read an expression.
    if (is_code(op, "st"))
      return unmangle_cxx_make_component(st, UNMANGLE_KIND_UNARY_EXPRESSION, op, unmangle_cxx_type(st));
    args = op->u.op->args;
  } else if (op->kind == UNMANGLE_KIND_EXTENDED_OPERATOR) {
    args = op->u.ext_op.args;
  } else if (op->kind == UNMANGLE_KIND_CAST) {
    args = 1;
  } else {
    return nullptr;
  }

  switch (args) {
    case 0:
      return unmangle_cxx_make_component(st, UNMANGLE_KIND_NULLARY_EXPRESSION, op, nullptr);
    case 1: {
      comp *operand;
      if (is_code(op, "pp") || is_code(op, "mm")) {
        // An underscore after the code marks the prefix form, so pp_ followed by x is ++x and pp
        // followed by x is x++.
        if (unmangle_cxx_check(st, '_')) {
          operand = unmangle_cxx_expression(st);
        } else {
          // Postfix: the operand doubled marks the form for the printer.
          comp *e = unmangle_cxx_expression(st);
          // Both links point at the same node, so the operand is shared here, not copied. Code
          // that changes or walks one side meets the same node on the other.
          operand = unmangle_cxx_make_component(st, UNMANGLE_KIND_BINARY_OPERANDS, e, e);
        }
      } else if (op->kind == UNMANGLE_KIND_CAST && unmangle_cxx_check(st, '_')) {
        // A cast followed by an underscore takes a whole list of arguments up to E, which may be
        // empty; without the underscore it takes exactly one expression.
        operand = unmangle_cxx_expression_list(st, 'E');
      } else if (is_code(op, "sP")) {
        operand = unmangle_cxx_template_args_body(st);
      } else {
        operand = unmangle_cxx_expression(st);
      }
      return unmangle_cxx_make_component(st, UNMANGLE_KIND_UNARY_EXPRESSION, op, operand);
    }
    case 2: {
      comp *left;
      // Named casts carry the target type first, folds carry the operator being folded, and di
      // carries a member name. Each needs its own parser, since the same letters would mean
      // something else when read as an expression.
      if (is_code(op, "cc") || is_code(op, "dc") || is_code(op, "rc") || is_code(op, "sc"))
        left = unmangle_cxx_type(st);
      else if (is_code(op, "fl") || is_code(op, "fr"))
        left = unmangle_cxx_operator_name(st);
      else if (is_code(op, "di"))
        left = unmangle_cxx_unqualified_name(st, nullptr, nullptr);
      else
        left = unmangle_cxx_expression(st);
      // Stops before the right operand is read, since the position after a failed left operand
      // means nothing.
      if (!left) return nullptr;
      comp *right;
      // A call keeps the callee on the left and all arguments in one list on the right. In
      // cl1fLi1EE the callee is f, the first E closes the literal 1, and the last E closes the
      // list.
      if (is_code(op, "cl")) {
        right = unmangle_cxx_expression_list(st, 'E');
      } else if (is_code(op, "dt") || is_code(op, "pt")) {
        char c = unmangle_cxx_peek(st), n = unmangle_cxx_peek_next(st);
        // After a dot or an arrow the member is normally a plain name. The prefixes gs and sr
        // start a qualified one, which only the expression parser understands.
        if ((c == 'g' && n == 's') || (c == 's' && n == 'r')) {
          right = unmangle_cxx_expression(st);
        } else {
          right = unmangle_cxx_unqualified_name(st, nullptr, nullptr);
          if (right && unmangle_cxx_peek(st) == 'I')
            right = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE, right, unmangle_cxx_template_args(st));
        }
      } else {
        right = unmangle_cxx_expression(st);
      }
      comp *operands = unmangle_cxx_make_component(st, UNMANGLE_KIND_BINARY_OPERANDS, left, right);
      return unmangle_cxx_make_component(st, UNMANGLE_KIND_BINARY_EXPRESSION, op, operands);
    }
    case 3: {
      comp *first, *second, *third;
      if (is_code(op, "qu") || is_code(op, "dX")) {
        // Each operand is read only if the one before it succeeded, so a failure does not go on
        // consuming input. A null that results is passed on to the node constructors below.
        first = unmangle_cxx_expression(st);
        second = first ? unmangle_cxx_expression(st) : nullptr;
        third = second ? unmangle_cxx_expression(st) : nullptr;
      } else if (is_code(op, "fL") || is_code(op, "fR")) {
        first = unmangle_cxx_operator_name(st);
        second = first ? unmangle_cxx_expression(st) : nullptr;
        third = second ? unmangle_cxx_expression(st) : nullptr;
      } else if (is_code(op, "nw") || is_code(op, "na")) {
        // The placement arguments come first and end at an underscore. Without any, the list
        // parser still returns a node with an empty left link, so null here means failure and not
        // absence.
        first = unmangle_cxx_expression_list(st, '_');
        second = first ? unmangle_cxx_type(st) : nullptr;
        if (!second) return nullptr;
        char c = unmangle_cxx_peek(st), n = unmangle_cxx_peek_next(st);
        // Three endings are possible: E alone for no initializer, pi with a list up to E for
        // parentheses, and il for braces. The il code is left unread because the expression parser
        // dispatches on it. An empty pair of parentheses, piE, still gives a list node and so
        // stays distinct from no initializer.
        if (c == 'E') {
          ++st->pos;
          third = nullptr;
        } else if (c == 'p' && n == 'i') {
          st->pos += 2;
          third = unmangle_cxx_expression_list(st, 'E');
          if (!third) return nullptr;
        } else if (c == 'i' && n == 'l') {
          third = unmangle_cxx_expression(st);
          if (!third) return nullptr;
        } else {
          return nullptr;
        }
        // A new-expression without initializer has no third operand; the
        // constructor's rule wants both links, so the node is made with
        // a placeholder and cleared.
        comp *rest = unmangle_cxx_make_component(st, UNMANGLE_KIND_TRINARY_REST, second, third ? third : second);
        if (rest && !third) rest->u.links.right = nullptr;
        comp *args = unmangle_cxx_make_component(st, UNMANGLE_KIND_TRINARY_FIRST, first, rest);
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_TRINARY_EXPRESSION, op, args);
      } else {
        return nullptr;
      }
      comp *rest = unmangle_cxx_make_component(st, UNMANGLE_KIND_TRINARY_REST, second, third);
      comp *args = unmangle_cxx_make_component(st, UNMANGLE_KIND_TRINARY_FIRST, first, rest);
      return unmangle_cxx_make_component(st, UNMANGLE_KIND_TRINARY_EXPRESSION, op, args);
    }
    default:
      return nullptr;
  }
}

// Runs after sr has been consumed. It reads a scope, an optional E after a prefix, then the name
// and its template arguments. In sr1AE1x the scope is A, the E is skipped and the name is x; in
// srT_1x the T is not among the letters tested, so the scope is read as a type.
comp *unresolved_name(st_t *st) {
  char c = unmangle_cxx_peek(st);
  comp *scope;
  if (st->unresolved_mode != 0 && (unmangle_cxx_is_digit(c) || c == 'C' || c == 'L' || c == 'U' ||
                                   unmangle_cxx_is_lower(c))) {
    // Records that the prefix reading was chosen here, so that a failure of the whole parse can be
    // told apart from one that did not depend on this choice.
    st->unresolved_mode = -1;
    scope = unmangle_cxx_prefix(st, false);
    if (!scope) return nullptr;
    unmangle_cxx_check(st, 'E');
  } else {
    scope = unmangle_cxx_type(st);
    if (!scope) return nullptr;
  }
  comp *name = unmangle_cxx_unqualified_name(st, scope, nullptr);
  if (name && unmangle_cxx_peek(st) == 'I')
    name = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE, name, unmangle_cxx_template_args(st));
  return name;
}

// Maps the three spellings after fp to one index: T gives 0, a bare underscore gives 1, and a
// number n gives n + 2, so fp_ is 1 and fp0_ is 2.
comp *function_param(st_t *st) {
  int index;
  if (unmangle_cxx_check(st, 'T')) {
    index = 0;
  } else if (unmangle_cxx_check(st, '_')) {
    index = 1;
  } else {
    if (unmangle_cxx_peek(st) == 'n') return nullptr;
    int n = unmangle_cxx_number(st);
    // The upper bound keeps n + 2 within int: the largest n accepted is INT_MAX - 2, which gives
    // INT_MAX.
    if (n < 0 || n >= INT_MAX - 1 || !unmangle_cxx_check(st, '_')) return nullptr;
    index = n + 2;
  }
  return unmangle_cxx_make_number(st, UNMANGLE_KIND_FUNCTION_PARAM, index);
}

}  // namespace

// D alone does not decide, since it also begins builtin types such as Dn and Di. The second letter
// is looked at without consuming anything, so a caller can still parse a type from the same place.
bool unmangle_cxx_is_qualifier_start(const unmangle_parser_state *st) {
  char c = unmangle_cxx_peek(st);
  if (c == 'r' || c == 'V' || c == 'K') return true;
  if (c != 'D') return false;
  char n = unmangle_cxx_peek_next(st);
  return n == 'x' || n == 'o' || n == 'O' || n == 'w';
}

// Builds a chain of nodes through their left links, outermost first, and returns the slot where
// the qualified thing belongs. For VK the volatile node holds the const node, and the returned
// slot is the left link of const. With no qualifiers it returns where itself; null means failure,
// so callers must test it before storing through it.
unmangle_component **unmangle_cxx_qualifiers(unmangle_parser_state *st, unmangle_component **where, bool member) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  unmangle_component **hook = where;
  while (unmangle_cxx_is_qualifier_start(st)) {
    char c = unmangle_cxx_next(st);
    int kind;
    comp *right = nullptr;
    if (c == 'r') {
      kind = member ? UNMANGLE_KIND_RESTRICT_THIS : UNMANGLE_KIND_RESTRICT;
    } else if (c == 'V') {
      kind = member ? UNMANGLE_KIND_VOLATILE_THIS : UNMANGLE_KIND_VOLATILE;
    } else if (c == 'K') {
      kind = member ? UNMANGLE_KIND_CONST_THIS : UNMANGLE_KIND_CONST;
    } else {
      c = unmangle_cxx_next(st);
      if (c == 'x') {
        kind = UNMANGLE_KIND_TRANSACTION_SAFE;
      } else if (c == 'o') {
        kind = UNMANGLE_KIND_NOEXCEPT;
      } else if (c == 'O') {
        kind = UNMANGLE_KIND_NOEXCEPT;
        right = unmangle_cxx_expression_mode(st);
        if (!right || !unmangle_cxx_check(st, 'E')) return nullptr;
      } else {
        kind = UNMANGLE_KIND_THROW_SPEC;
        right = unmangle_cxx_parameter_list(st);
        // The parameter list stops in front of E without consuming it, so the closing E is checked
        // here.
        if (!right || !unmangle_cxx_check(st, 'E')) return nullptr;
      }
    }
    *hook = unmangle_cxx_make_component(st, kind, nullptr, right);
    if (!*hook) return nullptr;
    // The next qualifier, or finally the type itself, goes into the left link of the node just
    // made.
    hook = &(*hook)->u.links.left;
  }
  if (!member && unmangle_cxx_peek(st) == 'F') {
    // Qualifiers in front of a function type qualify the function.
    for (comp **q = where; q != hook; q = &(*q)->u.links.left) {
      comp *n = *q;
      if (n->kind == UNMANGLE_KIND_RESTRICT) n->kind = UNMANGLE_KIND_RESTRICT_THIS;
      else if (n->kind == UNMANGLE_KIND_VOLATILE) n->kind = UNMANGLE_KIND_VOLATILE_THIS;
      else if (n->kind == UNMANGLE_KIND_CONST) n->kind = UNMANGLE_KIND_CONST_THIS;
    }
  }
  return hook;
}

// Wraps sub when an R or O stands here and otherwise returns it unchanged. The letter is taken
// without looking further, so the caller must know that a reference type cannot begin at this
// point; unmangle_cxx_function_type calls it only after the parameter list has stopped.
unmangle_component *unmangle_cxx_ref_qualifier(unmangle_parser_state *st, unmangle_component *sub) {
  char c = unmangle_cxx_peek(st);
  if (c != 'R' && c != 'O') return sub;
  ++st->pos;
  return unmangle_cxx_make_component(st, c == 'R' ? UNMANGLE_KIND_LVALUE_REF_THIS : UNMANGLE_KIND_RVALUE_REF_THIS,
                                     sub, nullptr);
}

// Reads one type and, for compound ones, records it as a substitution candidate after its parts
// have recorded theirs. That order matters, because later back references count candidates. Paths
// that return early, such as builtins, auto and the default case, skip the recording at the end.
unmangle_component *unmangle_cxx_type(unmangle_parser_state *st) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  char c = unmangle_cxx_peek(st);

  if (unmangle_cxx_is_qualifier_start(st)) {
    comp *ret = nullptr;
    // When F follows, unmangle_cxx_function_type is called directly instead of coming back here. A
    // second pass through this method would record the unqualified function type as a candidate of
    // its own and shift the numbering of later ones.
    comp **hook = unmangle_cxx_qualifiers(st, &ret, false);
    if (!hook) return nullptr;
    *hook = unmangle_cxx_peek(st) == 'F' ? unmangle_cxx_function_type(st) : unmangle_cxx_type(st);
    if (!*hook) return nullptr;
    comp *inner = *hook;
    if (inner->kind == UNMANGLE_KIND_LVALUE_REF_THIS || inner->kind == UNMANGLE_KIND_RVALUE_REF_THIS) {
      // The ref-qualifier goes outermost, around the qualifiers.
      *hook = inner->u.links.left;
      // Before the swap, const holds the reference node, which holds the function. Afterwards the
      // reference node holds const, which holds the function. At least one qualifier was read, so
      // hook lies inside the chain and not at ret.
      inner->u.links.left = ret;
      ret = inner;
    }
    if (!unmangle_cxx_add_substitution(st, ret)) return nullptr;
    return ret;
  }

  comp *ret;
  switch (c) {
    case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g': case 'h': case 'i': case 'j':
    case 'l': case 'm': case 'n': case 'o': case 's': case 't': case 'v': case 'w': case 'x': case 'y':
    case 'z':
      ++st->pos;
      // Relies on the table rows standing in letter order: 'v' gives 21, the void row. No
      // candidate is recorded for a one-letter builtin.
      return unmangle_cxx_make_builtin(st, c - 'a');

    case 'D': {
      char n = unmangle_cxx_peek_next(st);
      int row = -1;
      switch (n) {
        case 'f': row = 26; break;
        case 'd': row = 27; break;
        case 'e': row = 28; break;
        case 'h': row = 29; break;
        case 'u': row = 30; break;
        case 's': row = 31; break;
        case 'i': row = 32; break;
        case 'n': row = 33; break;
        default: break;
      }
      if (row >= 0) {
        st->pos += 2;
        return unmangle_cxx_make_builtin(st, row);
      }
      switch (n) {
        case 'a':
          st->pos += 2;
          return unmangle_cxx_make_name(st, "auto", 4);
        case 'c':
          st->pos += 2;
          return unmangle_cxx_make_name(st, "decltype(auto)", 14);
        case 'F': {
          st->pos += 2;
          int bits = unmangle_cxx_number(st);
          // The b suffix is accepted with 16 bits only and has a table row of its own. Other
          // widths need x or an underscore and keep their number in the node, so DF32_ stores 32
          // with no suffix and DF32x stores 32 with x.
          if (unmangle_cxx_check(st, 'b')) {
            if (bits != 16) return nullptr;
            return unmangle_cxx_make_builtin(st, UNMANGLE_BUILTIN_BFLOAT16);
          }
          char s = unmangle_cxx_peek(st);
          if (s != 'x' && s != '_') return nullptr;
          ++st->pos;
          comp *p = unmangle_cxx_make_builtin(st, UNMANGLE_BUILTIN_FLOAT_N);
          if (!p) return nullptr;
          // The node is first made as a builtin and then turned into another kind, so row, bits
          // and suffix all have to be set again for the new kind.
          p->kind = UNMANGLE_KIND_EXTENDED_FLOAT;
          p->u.ext_float.row = &unmangle_builtin_types[UNMANGLE_BUILTIN_FLOAT_N];
          p->u.ext_float.bits = bits;
          p->u.ext_float.suffix = s == 'x' ? 'x' : '\0';
          return p;
        }
        case 'p':
          st->pos += 2;
          ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_PACK_EXPANSION, unmangle_cxx_type(st), nullptr);
          break;
        case 'T':
        case 't': {
          st->pos += 2;
          comp *e = unmangle_cxx_expression_mode(st);
          if (!e || !unmangle_cxx_check(st, 'E')) return nullptr;
          ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_DECLTYPE, e, nullptr);
          break;
        }
        case 'v': {
          st->pos += 2;
          comp *dim;
          // An underscore straight after Dv announces an expression as the size; otherwise a
          // number follows. Both forms end in an underscore, so Dv4_f is a vector of four floats.
          if (unmangle_cxx_check(st, '_'))
            dim = unmangle_cxx_expression_mode(st);
          else
            dim = unmangle_cxx_make_number(st, UNMANGLE_KIND_NUMBER, unmangle_cxx_number(st));
          if (!dim || !unmangle_cxx_check(st, '_')) return nullptr;
          ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_VECTOR_TYPE, dim, unmangle_cxx_type(st));
          break;
        }
        default:
          return nullptr;
      }
      break;
    }

    case 'A': {
      ++st->pos;
      comp *dim = nullptr;
      // A_ has no bound and leaves dim null, which is valid here. Failure to read a bound that is
      // present must therefore be caught separately, before the underscore is checked.
      if (unmangle_cxx_peek(st) != '_') {
        if (unmangle_cxx_is_digit(unmangle_cxx_peek(st))) {
          // A numeric bound stays as text and is never converted, so its size cannot overflow an
          // int. A10_i keeps the two characters 10.
          const char *digits = st->pos;
          while (unmangle_cxx_is_digit(*st->pos)) ++st->pos;
          dim = unmangle_cxx_make_name(st, digits, static_cast<int>(st->pos - digits));
        } else {
          dim = unmangle_cxx_expression_mode(st);
        }
        if (!dim) return nullptr;
      }
      if (!unmangle_cxx_check(st, '_')) return nullptr;
      ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_ARRAY_TYPE, dim, unmangle_cxx_type(st));
      break;
    }

    case 'M': {
      ++st->pos;
      // The class comes first and the member type second, and the second is not read if the first
      // fails.
      comp *cls = unmangle_cxx_type(st);
      comp *member = cls ? unmangle_cxx_type(st) : nullptr;
      ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_POINTER_TO_MEMBER, cls, member);
      break;
    }

    case 'P':
    case 'R':
    case 'O':
    case 'C':
    case 'G': {
      ++st->pos;
      int kind = c == 'P'   ? UNMANGLE_KIND_POINTER
                 : c == 'R' ? UNMANGLE_KIND_LVALUE_REFERENCE
                 : c == 'O' ? UNMANGLE_KIND_RVALUE_REFERENCE
                 : c == 'C' ? UNMANGLE_KIND_COMPLEX
                            : UNMANGLE_KIND_IMAGINARY;
      ret = unmangle_cxx_make_component(st, kind, unmangle_cxx_type(st), nullptr);
      break;
    }

    case 'F':
      ret = unmangle_cxx_function_type(st);
      break;

    case 'T': {
      ret = unmangle_cxx_template_param(st);
      if (ret && unmangle_cxx_peek(st) == 'I') {
        if (!st->in_conversion) {
          // The bare parameter is a candidate of its own and must be recorded before its arguments
          // are parsed, since those may record more. The complete template is recorded at the end
          // of this method.
          if (!unmangle_cxx_add_substitution(st, ret)) return nullptr;
          ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE, ret, unmangle_cxx_template_args(st));
        } else {
          // In a conversion operator's type the arguments may belong to
          // the operator itself: keep them only if more arguments follow.
          int comps = st->next_comp, subs = st->next_sub;
          const char *pos = st->pos;
          comp *last_name = st->last_name;
          comp *args = unmangle_cxx_template_args(st);
          if (args && unmangle_cxx_peek(st) == 'I') {
            if (!unmangle_cxx_add_substitution(st, ret)) return nullptr;
            ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE, ret, args);
          } else {
            st->next_comp = comps;
            st->next_sub = subs;
            st->pos = pos;
            st->last_name = last_name;
          }
        }
      }
      break;
    }

    case 'U': {
      ++st->pos;
      // The vendor name, with its arguments if it has some, precedes the type it qualifies, yet it
      // goes in the right link and the type in the left.
      comp *name = unmangle_cxx_source_name(st);
      if (name && unmangle_cxx_peek(st) == 'I')
        name = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE, name, unmangle_cxx_template_args(st));
      if (!name) return nullptr;
      ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_VENDOR_QUALIFIER, unmangle_cxx_type(st), name);
      break;
    }

    case 'u':
      ++st->pos;
      ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_VENDOR_TYPE, unmangle_cxx_source_name(st), nullptr);
      break;

    default:
      return unmangle_cxx_name(st, true);
  }
  if (!ret || !unmangle_cxx_add_substitution(st, ret)) return nullptr;
  return ret;
}

// Reads F, an optional Y, the return type, the parameters, an optional ref-qualifier and E. FivRE
// is a function returning int, without parameters, qualified by &. It records no candidate; the
// caller does that once qualifiers are in place.
unmangle_component *unmangle_cxx_function_type(unmangle_parser_state *st) {
  unmangle_nesting guard(st);
  if (!guard.ok || !unmangle_cxx_check(st, 'F')) return nullptr;
  bool limited = !(st->options & UNMANGLE_OPT_NO_LIMIT);
  if (limited) {
    if (st->function_depth > UNMANGLE_MAX_FUNCTION_DEPTH) return nullptr;
    ++st->function_depth;
  }
  // Y is consumed if present and leaves no trace in the tree.
  unmangle_cxx_check(st, 'Y');
  comp *ret = unmangle_cxx_bare_function_type(st, true);
  if (ret) ret = unmangle_cxx_ref_qualifier(st, ret);
  // Failure is stored in ret instead of returned at once, so that the depth count below is lowered
  // on every path that raised it.
  if (ret && !unmangle_cxx_check(st, 'E')) ret = nullptr;
  if (limited) --st->function_depth;
  return ret;
}

unmangle_component *unmangle_cxx_bare_function_type(unmangle_parser_state *st, bool has_return_type) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  // J says that a return type is present even when the caller expected none.
  if (unmangle_cxx_check(st, 'J')) has_return_type = true;
  comp *return_type = nullptr;
  if (has_return_type) {
    return_type = unmangle_cxx_type(st);
    if (!return_type) return nullptr;
  }
  comp *params = unmangle_cxx_parameter_list(st);
  if (!params) return nullptr;
  return unmangle_cxx_make_component(st, UNMANGLE_KIND_FUNCTION_TYPE, return_type, params);
}

// Stops without consuming the character that ends the list, because callers expect different
// endings. An empty list is a failure: a function without parameters must say so with v.
unmangle_component *unmangle_cxx_parameter_list(unmangle_parser_state *st) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  comp *list = nullptr;
  comp **tail = &list;
  for (;;) {
    char c = unmangle_cxx_peek(st);
    if (c == '\0' || c == 'E' || c == '.' || c == 'Q') break;
    // R or O directly before E cannot start a reference type, which would need a type after it. It
    // is the function's ref-qualifier and is left for unmangle_cxx_ref_qualifier.
    if ((c == 'R' || c == 'O') && unmangle_cxx_peek_next(st) == 'E') break;
    comp *type = unmangle_cxx_type(st);
    if (!type) return nullptr;
    *tail = unmangle_cxx_make_component(st, UNMANGLE_KIND_ARGUMENT_LIST, type, nullptr);
    if (!*tail) return nullptr;
    tail = &(*tail)->u.links.right;
  }
  if (!list) return nullptr;
  // A lone void parameter prints as an empty list.
  const comp *only = list->u.links.left;
  if (!list->u.links.right && only->kind == UNMANGLE_KIND_BUILTIN_TYPE &&
      only->u.builtin->print == UNMANGLE_PRINT_VOID)
    list->u.links.left = nullptr;
  return list;
}

unmangle_component *unmangle_cxx_template_param(unmangle_parser_state *st) {
  if (!unmangle_cxx_check(st, 'T')) return nullptr;
  int index = 0;
  if (!unmangle_cxx_check(st, '_')) {
    if (unmangle_cxx_peek(st) == 'n') return nullptr;
    int n = unmangle_cxx_number(st);
    // T_ is index 0 and T0_ is index 1, so the number is stored plus one. INT_MAX is refused
    // because adding one would overflow.
    if (n < 0 || n == INT_MAX || !unmangle_cxx_check(st, '_')) return nullptr;
    index = n + 1;
  }
  comp *p = unmangle_cxx_make_number(st, UNMANGLE_KIND_TEMPLATE_PARAM, 0);
  if (!p) return nullptr;
  p->u.param.index = index;
  p->u.param.scope = -1;
  return p;
}

unmangle_component *unmangle_cxx_template_args(unmangle_parser_state *st) {
  char c = unmangle_cxx_peek(st);
  if (c != 'I' && c != 'J') return nullptr;
  ++st->pos;
  return unmangle_cxx_template_args_body(st);
}

// Starts after the opening letter, which lets sP and vendor expressions use it without one. It
// consumes the closing E. An E at once gives one node with both links empty, distinct from the
// null of a failure.
unmangle_component *unmangle_cxx_template_args_body(unmangle_parser_state *st) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  // Names inside the arguments must not become the class of a constructor
  // outside them.
  comp *saved_last = st->last_name;
  if (unmangle_cxx_check(st, 'E'))
    return unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE_ARGUMENT_LIST, nullptr, nullptr);
  comp *list = nullptr;
  comp **tail = &list;
  for (;;) {
    comp *arg = unmangle_cxx_template_arg(st);
    if (!arg) return nullptr;
    *tail = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE_ARGUMENT_LIST, arg, nullptr);
    if (!*tail) return nullptr;
    tail = &(*tail)->u.links.right;
    if (unmangle_cxx_check(st, 'Q')) {
      // A constraint can only close the list: after its expression E must follow. The node wraps
      // the list built so far instead of joining it as one more argument.
      comp *clause = unmangle_cxx_expression_mode(st);
      list = unmangle_cxx_make_component(st, UNMANGLE_KIND_CONSTRAINTS, list, clause);
      if (!list || !unmangle_cxx_check(st, 'E')) return nullptr;
      break;
    }
    if (unmangle_cxx_check(st, 'E')) break;
  }
  // Restored on success only. After a failure last_name may still point at a name from inside the
  // arguments, so a caller that backtracks, as the T case of unmangle_cxx_type does, has to
  // restore it itself.
  st->last_name = saved_last;
  return list;
}

unmangle_component *unmangle_cxx_template_arg(unmangle_parser_state *st) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  switch (unmangle_cxx_peek(st)) {
    case 'I':
    case 'J':
      return unmangle_cxx_template_args(st);
    case 'L':
      return unmangle_cxx_literal(st);
    case 'X': {
      ++st->pos;
      comp *e = unmangle_cxx_expression_mode(st);
      if (!e || !unmangle_cxx_check(st, 'E')) return nullptr;
      return e;
    }
    default:
      return unmangle_cxx_type(st);
  }
}

// Null has two meanings, told apart by bad. With bad unset no parameter starts here and nothing
// was consumed, which ends the list in unmangle_cxx_template_head; with bad set the input is
// malformed or nesting went too deep, and the parse must stop.
unmangle_component *unmangle_cxx_template_head_param(unmangle_parser_state *st, bool *bad) {
  unmangle_nesting guard(st);
  if (!guard.ok) {
    *bad = true;
    return nullptr;
  }
  if (unmangle_cxx_peek(st) != 'T') return nullptr;
  comp *p = nullptr;
  switch (unmangle_cxx_peek_next(st)) {
    case 'y':
      st->pos += 2;
      p = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE_TYPE_PARM, nullptr, nullptr);
      break;
    case 'n':
      st->pos += 2;
      p = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE_NONTYPE_PARM, unmangle_cxx_type(st), nullptr);
      break;
    case 't': {
      st->pos += 2;
      comp *head = unmangle_cxx_template_head(st, bad);
      // A template template parameter needs at least one parameter and a closing E. If either is
      // missing p stays null, and bad is set below.
      if (!*bad && head && unmangle_cxx_check(st, 'E'))
        p = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE_TEMPLATE_PARM, head, nullptr);
      break;
    }
    case 'p':
      st->pos += 2;
      p = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE_PACK_PARM, unmangle_cxx_template_head_param(st, bad),
                                      nullptr);
      break;
    default:
      return nullptr;
  }
  if (!p) *bad = true;
  return p;
}

unmangle_component *unmangle_cxx_template_head(unmangle_parser_state *st, bool *bad) {
  unmangle_nesting guard(st);
  if (!guard.ok) {
    *bad = true;
    return nullptr;
  }
  comp *first = nullptr;
  comp **tail = &first;
  for (;;) {
    comp *p = unmangle_cxx_template_head_param(st, bad);
    if (*bad) return nullptr;
    if (!p) break;
    *tail = p;
    // Parameters are chained through their own right links, not through separate list nodes, which
    // is why each is created with that link empty.
    tail = &p->u.links.right;
  }
  // No parameters is not an error here, so bad stays unset and the caller decides what a missing
  // head means.
  if (!first) return nullptr;
  comp *head = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE_HEAD, first, nullptr);
  if (!head) *bad = true;
  return head;
}

unmangle_component *unmangle_cxx_operator_name(unmangle_parser_state *st) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  char c1 = unmangle_cxx_next(st);
  char c2 = unmangle_cxx_next(st);
  if (c1 == 'v' && unmangle_cxx_is_digit(c2)) {
    comp *name = unmangle_cxx_source_name(st);
    if (!name) return nullptr;
    comp *p = unmangle_cxx_make_number(st, UNMANGLE_KIND_EXTENDED_OPERATOR, 0);
    if (!p) return nullptr;
    // The digit is the operand count and the name follows it: v23foo is a two-operand operator
    // called foo, because 2 is the count and 3foo the name.
    p->u.ext_op.args = c2 - '0';
    p->u.ext_op.name = name;
    return p;
  }
  if (c1 == 'c' && c2 == 'v') {
    int was_conversion = st->in_conversion;
    // The same cv code means a conversion operator in a name and a cast in an expression. The flag
    // also tells the T case of unmangle_cxx_type whether to treat following arguments as doubtful.
    st->in_conversion = !st->in_expression;
    comp *type = unmangle_cxx_type(st);
    comp *p = unmangle_cxx_make_component(st, st->in_conversion ? UNMANGLE_KIND_CONVERSION : UNMANGLE_KIND_CAST,
                                          type, nullptr);
    // Put back even when the type failed, since no return stands between the change and this line.
    // A nested cv likewise leaves the flag as it found it, so the kind chosen above is the right
    // one.
    st->in_conversion = was_conversion;
    return p;
  }
  int lo = 0, hi = UNMANGLE_OPERATOR_COUNT;
  unsigned char u1 = static_cast<unsigned char>(c1), u2 = static_cast<unsigned char>(c2);
  // Bisects over the half-open range from lo to hi, which takes at most seven probes for 73 rows.
  // Looking for pl visits rows 36, 55, 46, 51, 53 and 54; row 53 is pL, which sorts before pl
  // because upper case comes first.
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    const unmangle_operator_row &row = unmangle_operators[mid];
    unsigned char r1 = static_cast<unsigned char>(row.code[0]), r2 = static_cast<unsigned char>(row.code[1]);
    if (u1 == r1 && u2 == r2) {
      comp *p = unmangle_cxx_make_number(st, UNMANGLE_KIND_OPERATOR, 0);
      if (!p) return nullptr;
      p->u.op = &row;
      return p;
    }
    if (u1 < r1 || (u1 == r1 && u2 < r2))
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// Saves the old value instead of clearing it, because expressions nest through types and template
// arguments, and an inner one must not end the mode of the outer.
unmangle_component *unmangle_cxx_expression_mode(unmangle_parser_state *st) {
  int was = st->in_expression;
  st->in_expression = 1;
  comp *e = unmangle_cxx_expression(st);
  st->in_expression = was;
  return e;
}

// Forms that have no row in the operator table, such as fp, il, tl, sr and sp, are tried first.
// Whatever remains must be an operator code, and its operands are then read by
// operator_expression.
unmangle_component *unmangle_cxx_expression(unmangle_parser_state *st) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  char c = unmangle_cxx_peek(st);
  char n = unmangle_cxx_peek_next(st);
  if (c == 'L') return unmangle_cxx_literal(st);
  if (c == 'T') return unmangle_cxx_template_param(st);
  if (c == 'f' && n == 'p') {
    st->pos += 2;
    return function_param(st);
  }
  if ((c == 'i' || c == 't') && n == 'l') {
    st->pos += 2;
    comp *type = nullptr;
    // il has no type and leaves it null; tl names the type before its braces.
    if (c == 't') {
      type = unmangle_cxx_type(st);
      if (!type) return nullptr;
    }
    if (!unmangle_cxx_peek(st) || !unmangle_cxx_peek_next(st)) return nullptr;
    return unmangle_cxx_make_component(st, UNMANGLE_KIND_INITIALIZER_LIST, type,
                                       unmangle_cxx_expression_list(st, 'E'));
  }
  if (unmangle_cxx_is_digit(c) || (c == 'o' && n == 'n')) {
    // The on prefix is dropped so that the operator's name is then read like any other unqualified
    // name.
    if (c == 'o') st->pos += 2;
    comp *name = unmangle_cxx_unqualified_name(st, nullptr, nullptr);
    if (name && unmangle_cxx_peek(st) == 'I')
      name = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE, name, unmangle_cxx_template_args(st));
    return name;
  }
  if (c == 's' && n == 'r') {
    st->pos += 2;
    return unresolved_name(st);
  }
  if (c == 's' && n == 'p') {
    st->pos += 2;
    return unmangle_cxx_make_component(st, UNMANGLE_KIND_PACK_EXPANSION, unmangle_cxx_expression(st), nullptr);
  }
  if (c == 'u') {
    ++st->pos;
    comp *name = unmangle_cxx_source_name(st);
    if (!name) return nullptr;
    return unmangle_cxx_make_component(st, UNMANGLE_KIND_VENDOR_EXPRESSION, name,
                                       unmangle_cxx_template_args_body(st));
  }
  comp *op = unmangle_cxx_operator_name(st);
  if (!op) return nullptr;
  return operator_expression(st, op);
}

// Consumes the terminator. An empty list is one node with a null left link, so callers can tell it
// from failure.
unmangle_component *unmangle_cxx_expression_list(unmangle_parser_state *st, char terminator) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  if (unmangle_cxx_check(st, terminator))
    return unmangle_cxx_make_component(st, UNMANGLE_KIND_ARGUMENT_LIST, nullptr, nullptr);
  comp *list = nullptr;
  comp **tail = &list;
  do {
    comp *e = unmangle_cxx_expression_mode(st);
    if (!e) return nullptr;
    *tail = unmangle_cxx_make_component(st, UNMANGLE_KIND_ARGUMENT_LIST, e, nullptr);
    if (!*tail) return nullptr;
    tail = &(*tail)->u.links.right;
  } while (!unmangle_cxx_check(st, terminator));
  return list;
}

// Handles three forms between L and E: a nested mangled name, a bare null pointer, and a type
// followed by the text of its value. Lin5E gives a negative literal of type int with the text 5.
unmangle_component *unmangle_cxx_literal(unmangle_parser_state *st) {
  unmangle_nesting guard(st);
  if (!guard.ok || !unmangle_cxx_check(st, 'L')) return nullptr;
  char c = unmangle_cxx_peek(st);
  if (c == 'Z' || (c == '_' && unmangle_cxx_peek_next(st) == 'Z')) {
    comp *encoding = unmangle_cxx_mangled_name(st, false);
    if (!encoding || !unmangle_cxx_check(st, 'E')) return nullptr;
    return encoding;
  }
  comp *type = unmangle_cxx_type(st);
  if (!type) return nullptr;
  // LDnE has no value, so the type node itself stands for the literal. If the E does not follow at
  // once, the check consumes nothing and the value is read below.
  if (type->kind == UNMANGLE_KIND_BUILTIN_TYPE &&
      type->u.builtin == &unmangle_builtin_types[UNMANGLE_BUILTIN_DECLTYPE_NULLPTR] && unmangle_cxx_check(st, 'E'))
    return type;
  int kind = unmangle_cxx_check(st, 'n') ? UNMANGLE_KIND_NEGATIVE_LITERAL : UNMANGLE_KIND_LITERAL;
  const char *value = st->pos;
  while (*st->pos != 'E') {
    // The end of the string is tested on each step, so a literal without its closing E fails
    // instead of reading on.
    if (*st->pos == '\0') return nullptr;
    ++st->pos;
  }
  comp *text = unmangle_cxx_make_name(st, value, static_cast<int>(st->pos - value));
  ++st->pos;
  return unmangle_cxx_make_component(st, kind, type, text);
}

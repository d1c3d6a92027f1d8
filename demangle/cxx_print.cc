// C++ demangler, second pass: prints a component tree as C++ source text.
//
// The hard part is declarator syntax. Pointers, references, arrays, function
// types and qualifiers are kept on a stack of pending "modifiers" while the
// type they modify is printed, and each is placed where C++ wants it: after
// the element type, inside parentheses around a function's name, after a
// parameter list. Template parameters print as the arguments in force, which
// a stack of templates provides; a reference to a template parameter that
// is printed again from elsewhere in the tree remembers the templates it
// first saw.
//
// Traps: trees share nodes through substitutions and template parameters
// can lead back to the node that printed them, so each node carries a guard
// against printing itself; a few hundred characters of mangled text can
// describe megabytes of output, so the output and the work are capped.
#include <cstdlib>
#include <cstring>

#include "demangle/cxx.h"
#include "demangle/cxx_parse.h"
#include "demangle/unmangle.h"

namespace {

using comp = unmangle_component;

// Deepest nesting of guarded prints.
constexpr int k_max_print_depth = 1024;
// Guarded prints and pack searches per tree; text that prints nothing
// (empty packs and lists) can also repeat exponentially.
constexpr long k_max_work = 1L << 23;
// Deepest tree that the pack search walks.
constexpr int k_max_search_depth = 4096;

// One entry of the stack of templates in force, innermost first. Most entries are locals of the
// function that pushed them, so each is popped before that function returns; save_scope makes the
// copies that outlive it. lookup_template_argument reads only the top entry, and print_lambda
// pushes its signature here instead of a template.
struct print_template {
  print_template *next;
  const comp *tmpl;
};

// A declarator part waiting for its place in the text. Entries are locals of the printing function
// that pushed them, linked innermost first. Whoever writes the part sets printed, and the pusher
// checks that flag afterwards to see whether it must write the part itself. templates records the
// stack at push time, since the part may be written while a different one is in force.
struct print_mod {
  print_mod *next;
  comp *mod;
  int printed;
  print_template *templates;
};

// The chain of nodes now being printed, innermost first, built from locals of print_comp.
// print_reference walks it to tell whether a template parameter is reached from inside its own
// printing.
struct component_stack {
  const comp *dc;
  const component_stack *parent;
};

// The template stack that was in force when the parameter node container was first reached through
// a reference. The node stores the index of its slot, so lookup needs no search.
struct saved_scope {
  const comp *container;
  print_template *templates;
};

// Copied template entries live in blocks that never move, since saved
// scopes point into them.
struct copy_block {
  // Points to the block allocated before this one. The oldest block is the inline one in
  // print_state, whose null next marks where freeing stops.
  copy_block *next;
  int capacity;
  int used;
  // The entries follow the header in the same allocation, so a block's size is sizeof(copy_block)
  // plus capacity entries.
  print_template *entries() { return reinterpret_cast<print_template *>(this + 1); }
};

// Trees that need no more than this many scopes and copies print without any heap allocation.
constexpr int k_inline_scopes = 16;
constexpr int k_inline_copies = 64;

struct print_state {
  // At most 255 characters are held, because the last byte is kept for the NUL that flush writes.
  char buf[256];
  size_t len;
  // The last character appended, kept across a flush. Spacing decisions, such as the blank in ">
  // >", read it because the buffer may already be empty.
  char last_char;
  unmangle_callback callback;
  void *opaque;
  print_template *templates;
  print_mod *modifiers;
  // Once set it stays set: print_comp then returns at once, so the recursion unwinds by itself.
  // Text already handed to the callback is not withdrawn; the final return value reports the
  // failure.
  int failure;
  int depth;
  // 0 outside a lambda signature. While the parameters of a lambda print, it is one more than the
  // number of parameters in the lambda's own template head, which lets print_template_param tell
  // those from the invented "auto" ones.
  int lambda_tpl;
  // The pack element that a template parameter bound to a pack stands for; -1 selects the whole
  // pack, as fold expressions need.
  int pack_index;
  // Lets print_list detect that the buffer was emptied in between, when comparing len alone could
  // mislead it.
  unsigned long flush_count;
  const component_stack *component_stack;
  saved_scope *saved_scopes;
  int next_saved_scope;
  int num_saved_scopes;
  int next_copy_template;
  int num_copy_templates;
  // The innermost template node whose name or arguments are printing, or null. A conversion
  // operator in its name uses it to resolve the template's own parameters.
  const comp *current_template;
  // Beyond the printer's listed state: the caps and the stores.
  size_t total;
  // Work units left, shared by print_comp and find_pack; going below zero fails the print.
  long work;
  copy_block *copies;
  saved_scope inline_scopes[k_inline_scopes];
  alignas(copy_block) unsigned char inline_copies[sizeof(copy_block) + k_inline_copies * sizeof(print_template)];
};

void print_comp(print_state *ps, int options, comp *dc);
void print_function_type(print_state *ps, int options, comp *dc, print_mod *mods);
void print_array_type(print_state *ps, int options, comp *dc, print_mod *mods);
void print_mod_list(print_state *ps, int options, print_mod *mods, bool suffix);
void print_modifier(print_state *ps, int options, comp *mod);
void print_subexpression(print_state *ps, int options, comp *dc);

// ---- Output ----

void flush(print_state *ps) {
  // append_char and append_buffer keep len at 255 or less, so the NUL fits. The callback gets a
  // length without the NUL, and the buffer is reused as soon as it returns.
  ps->buf[ps->len] = '\0';
  ps->callback(ps->buf, ps->len, ps->opaque);
  ps->len = 0;
  ++ps->flush_count;
}

// Passing the cap sets the failure flag but does not stop the current append; the next print_comp
// sees the flag and returns.
void count_output(print_state *ps, size_t n) {
  ps->total += n;
  if (ps->total > UNMANGLE_MAX_RESULT) ps->failure = 1;
}

void append_char(print_state *ps, char c) {
  if (ps->len == sizeof ps->buf - 1) flush(ps);
  ps->buf[ps->len++] = c;
  ps->last_char = c;
  count_output(ps, 1);
}

void append_buffer(print_state *ps, const char *s, size_t n) {
  // An empty string must leave last_char alone, and s[n - 1] below would read in front of it.
  if (n == 0) return;
  count_output(ps, n);
  ps->last_char = s[n - 1];
  while (n > 0) {
    // Long text goes out in pieces: each round fills what is left of the 255 usable bytes, and the
    // next round flushes before copying more.
    if (ps->len == sizeof ps->buf - 1) flush(ps);
    size_t k = sizeof ps->buf - 1 - ps->len;
    if (k > n) k = n;
    std::memcpy(ps->buf + ps->len, s, k);
    ps->len += k;
    s += k;
    n -= k;
  }
}

template <size_t N>
void append_literal(print_state *ps, const char (&s)[N]) {
  // N counts the terminating NUL of the literal, which is not output.
  append_buffer(ps, s, N - 1);
}

void append_num(print_state *ps, long long value) {
  char text[24];
  int n = 0;
  // The magnitude is taken in unsigned arithmetic, because negating the smallest long long would
  // overflow.
  unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
  do {
    // Digits are stored from the end of the array backwards. For -12, '2' goes to text[23], '1' to
    // text[22] and '-' to text[21]; n is 3 and the output starts at text + 21. A 64-bit value
    // needs at most 20 characters.
    text[sizeof text - 1 - n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) text[sizeof text - 1 - n++] = '-';
  append_buffer(ps, text + sizeof text - n, static_cast<size_t>(n));
}

bool java(int options) { return (options & UNMANGLE_OPT_JAVA) != 0; }

void append_scope_separator(print_state *ps, int options) {
  if (java(options))
    append_char(ps, '.');
  else
    append_literal(ps, "::");
}

// Java names spell characters outside identifiers as "__U" <hex> "_".
void append_java_name(print_state *ps, const char *s, int len) {
  const char *end = s + len;
  for (const char *p = s; p < end; ++p) {
    // An escape needs at least one character after "__U". For "__U2e_" the hex digits give 0x2e,
    // so a single '.' is output. Anything malformed falls through and is copied one character at a
    // time.
    if (end - p > 3 && p[0] == '_' && p[1] == '_' && p[2] == 'U') {
      unsigned value = 0;
      const char *q = p + 3;
      for (; q < end; ++q) {
        unsigned digit;
        if (*q >= '0' && *q <= '9')
          digit = static_cast<unsigned>(*q - '0');
        else if (*q >= 'a' && *q <= 'f')
          digit = static_cast<unsigned>(*q - 'a' + 10);
        else if (*q >= 'A' && *q <= 'F')
          digit = static_cast<unsigned>(*q - 'A' + 10);
        else
          break;
        // The value stops growing once it reaches 256, so a long run of digits cannot overflow it;
        // such a value is rejected by the range test below.
        if (value < 256) value = value * 16 + digit;
      }
      // A character 0 would end the text early; it stays spelled out.
      if (q > p + 3 && q < end && *q == '_' && value > 0 && value < 256) {
        append_char(ps, static_cast<char>(value));
        // Leaves p on the closing underscore, which the loop's own increment then steps over.
        p = q;
        continue;
      }
    }
    append_char(ps, *p);
  }
}

// ---- Kinds and small helpers ----

bool is_type_qualifier(int kind) {
  // The qualifiers that print_array moves from an array to its elements and that print_inner does
  // not repeat when one is already pending.
  return kind == UNMANGLE_KIND_RESTRICT || kind == UNMANGLE_KIND_VOLATILE || kind == UNMANGLE_KIND_CONST;
}

// The same kinds as unmangle_cxx_is_function_qualifier in the header, so a change to one belongs
// in both. The range test needs the kinds from RESTRICT_THIS to EXPLICIT_OBJECT to stay
// consecutive. These kinds read after the parameter list, so print_mod_list holds them back on its
// first pass.
bool is_function_qualifier(int kind) {
  return (kind >= UNMANGLE_KIND_RESTRICT_THIS && kind <= UNMANGLE_KIND_EXPLICIT_OBJECT) ||
         kind == UNMANGLE_KIND_TRANSACTION_SAFE || kind == UNMANGLE_KIND_NOEXCEPT ||
         kind == UNMANGLE_KIND_THROW_SPEC;
}

// Valid only for kinds that keep two links. Constructors, lambdas, names and numbers use other
// members of u, which is why the tree walks switch on the kind before following a link.
comp *left(const comp *dc) { return dc->u.links.left; }
comp *right(const comp *dc) { return dc->u.links.right; }

// Null for casts, vendor operators and a missing node. code_is accepts null, so callers can test
// codes without checking the kind first.
const char *operator_code(const comp *op) {
  return op && op->kind == UNMANGLE_KIND_OPERATOR ? op->u.op->code : nullptr;
}

bool code_is(const char *code, const char *want) { return code && code[0] == want[0] && code[1] == want[1]; }

// Also returns false when the print had already failed for another reason, so a caller can use it
// as its one test for carrying on.
bool spend_work(print_state *ps) {
  if (--ps->work < 0) ps->failure = 1;
  return !ps->failure;
}

// ---- Counting pass ----

// The links the counting pass follows from DC; false for a node that ends
// the walk.
inline __attribute__((always_inline)) bool counted_links(comp *dc, comp **a, comp **b) {
  *a = *b = nullptr;
  // Kinds without links to follow end the walk; those that keep their child outside u.links hand
  // it over as *a. The kinds must match how the nodes are laid out, or the walk would read a
  // number or a text pointer as a node.
  switch (dc->kind) {
    case UNMANGLE_KIND_NAME:
    case UNMANGLE_KIND_STD_ABBREVIATION:
    case UNMANGLE_KIND_TEMPLATE_PARAM:
    case UNMANGLE_KIND_FUNCTION_PARAM:
    case UNMANGLE_KIND_BUILTIN_TYPE:
    case UNMANGLE_KIND_OPERATOR:
    case UNMANGLE_KIND_NUMBER:
    case UNMANGLE_KIND_CHARACTER:
    case UNMANGLE_KIND_MODULE_NAME:
    case UNMANGLE_KIND_MODULE_PARTITION:
    case UNMANGLE_KIND_MODULE_INIT:
    case UNMANGLE_KIND_STRUCTURED_BINDING:
    case UNMANGLE_KIND_UNNAMED_TYPE:
    case UNMANGLE_KIND_TEMPLATE_HEAD:
    case UNMANGLE_KIND_TEMPLATE_TYPE_PARM:
    case UNMANGLE_KIND_TEMPLATE_NONTYPE_PARM:
    case UNMANGLE_KIND_TEMPLATE_TEMPLATE_PARM:
    case UNMANGLE_KIND_TEMPLATE_PACK_PARM:
    case UNMANGLE_KIND_EXTENDED_FLOAT:
    case UNMANGLE_KIND_RESERVED:
      return false;
    case UNMANGLE_KIND_CTOR:
    case UNMANGLE_KIND_DTOR:
      *a = dc->u.structor.name;
      return true;
    case UNMANGLE_KIND_EXTENDED_OPERATOR:
      *a = dc->u.ext_op.name;
      return true;
    case UNMANGLE_KIND_LAMBDA:
    case UNMANGLE_KIND_DEFAULT_ARGUMENT:
      *a = dc->u.numbered.link;
      return true;
    case UNMANGLE_KIND_GLOBAL_CONSTRUCTORS:
    case UNMANGLE_KIND_GLOBAL_DESTRUCTORS:
    case UNMANGLE_KIND_FRIEND:
    case UNMANGLE_KIND_MODULE_ENTITY:
      *a = left(dc);
      return true;
    default:
      // A kind outside the known range has no known layout, so its links are not touched.
      if (dc->kind < 0 || dc->kind >= UNMANGLE_KIND_COUNT) return false;
      *a = left(dc);
      *b = right(dc);
      return true;
  }
}

void count_templates_scopes(print_state *ps, comp *dc, int *references, int *templates) {
  // The right link is followed in the loop, one level deeper each time.
  int depth = ps->depth;
  // Each node is entered at most twice, so the walk stays linear even where substitutions share
  // nodes. The totals bound what printing needs: one saved scope for each reference to a template
  // parameter, and for each scope one copy per template on the stack.
  while (dc && dc->count_guard <= 1 && ps->depth <= k_max_print_depth) {
    ++dc->count_guard;
    comp *a, *b;
    if (!counted_links(dc, &a, &b)) break;
    if (dc->kind == UNMANGLE_KIND_TEMPLATE) ++*templates;
    if ((dc->kind == UNMANGLE_KIND_LVALUE_REFERENCE || dc->kind == UNMANGLE_KIND_RVALUE_REFERENCE) && a &&
        a->kind == UNMANGLE_KIND_TEMPLATE_PARAM)
      ++*references;
    ++ps->depth;
    // Left links recurse and right links loop, so a long argument list costs no stack, although
    // depth still bounds its length.
    count_templates_scopes(ps, a, references, templates);
    dc = b;
  }
  // The loop raised depth once for each right link; putting it back lets the caller's next node
  // start from its own level.
  ps->depth = depth;
}

// Undoes the counting pass's marks, so that a tree prints the same way
// however often it is printed. Descends only from marked nodes: linear.
void clear_count_guards(comp *dc, int depth) {
  if (!dc || dc->count_guard == 0 || depth > k_max_print_depth) return;
  // Cleared before descending, so a shared node is walked once and a cycle ends.
  dc->count_guard = 0;
  comp *a, *b;
  if (!counted_links(dc, &a, &b)) return;
  clear_count_guards(a, depth + 1);
  clear_count_guards(b, depth + 1);
}

// ---- Saved scopes ----

saved_scope *find_saved_scope(print_state *ps, const comp *param) {
  int i = param->u.param.scope;
  // The index in the node can be left over from an earlier print, since nothing resets it. It
  // counts only if the slot is in use in this print and names this very node.
  if (i >= 0 && i < ps->next_saved_scope && ps->saved_scopes[i].container == param) return &ps->saved_scopes[i];
  return nullptr;
}

print_template *new_copy(print_state *ps) {
  // The limit comes from the counting pass. Null means that the limit is reached or that memory
  // ran out, and save_scope turns both into a failure.
  if (ps->next_copy_template >= ps->num_copy_templates) return nullptr;
  copy_block *b = ps->copies;
  // A full block is not resized, since saved scopes hold pointers into it. A new one with twice
  // the capacity goes to the front: 64 entries inline, then 128, then 256.
  if (b->used == b->capacity) {
    int capacity = b->capacity * 2;
    auto *nb = static_cast<copy_block *>(std::malloc(sizeof(copy_block) + capacity * sizeof(print_template)));
    if (!nb) return nullptr;
    nb->next = b;
    nb->capacity = capacity;
    nb->used = 0;
    ps->copies = b = nb;
  }
  ++ps->next_copy_template;
  return &b->entries()[b->used++];
}

// Remembers the templates in force when PARAM is first reached through a
// reference.
void save_scope(print_state *ps, comp *param) {
  if (ps->next_saved_scope >= ps->num_saved_scopes) {
    ps->failure = 1;
    return;
  }
  saved_scope *scope = &ps->saved_scopes[ps->next_saved_scope];
  scope->container = param;
  scope->templates = nullptr;
  print_template **tail = &scope->templates;
  // The stack has to be copied because its entries are locals of printing functions that will have
  // returned when the parameter is met again. Appending at the tail keeps the innermost template
  // first, and each entry ends the list until the next is linked.
  for (print_template *src = ps->templates; src; src = src->next) {
    print_template *dst = new_copy(ps);
    if (!dst) {
      ps->failure = 1;
      return;
    }
    dst->tmpl = src->tmpl;
    dst->next = nullptr;
    *tail = dst;
    tail = &dst->next;
  }
  // The index is stored last, so after a failed copy the node does not point at a half-built
  // scope.
  param->u.param.scope = ps->next_saved_scope++;
}

// ---- Template arguments and packs ----

comp *template_arguments_of(const comp *tmpl) {
  if (!tmpl || tmpl->kind != UNMANGLE_KIND_TEMPLATE) return nullptr;
  comp *args = right(tmpl);
  // A requires-clause wraps the argument list, which is then its left link.
  if (args && args->kind == UNMANGLE_KIND_CONSTRAINTS) args = left(args);
  return args;
}

comp *lookup_template_argument(print_state *ps, const comp *param) {
  // The argument comes from the innermost template alone. Index 0 is the first argument; index 2
  // steps over two list nodes and returns the left link of the third. No template in force, an
  // index past the end or a malformed list fails the print.
  if (!ps->templates) {
    ps->failure = 1;
    return nullptr;
  }
  int i = param->u.param.index;
  comp *a = template_arguments_of(ps->templates->tmpl);
  for (; a; a = right(a)) {
    if (a->kind != UNMANGLE_KIND_TEMPLATE_ARGUMENT_LIST) {
      ps->failure = 1;
      return nullptr;
    }
    if (i <= 0) break;
    --i;
  }
  if (i < 0 || !a) {
    ps->failure = 1;
    return nullptr;
  }
  // This can still be null for a list node without an element; the printing callers treat that as
  // a failure.
  return left(a);
}

comp *index_template_argument(comp *pack, int index) {
  // A negative index returns the list itself, so the whole pack prints. Index 1 moves one node on
  // and returns that node's element; an index past the end gives null.
  if (index < 0) return pack;
  comp *a = pack;
  for (; a && index > 0; a = right(a)) --index;
  return a ? left(a) : nullptr;
}

// Searches depth first, left before right, for a template parameter whose argument is a pack and
// returns that argument list. The first one found sets the length of the expansion. Null means
// that there is none or that the print has failed.
comp *find_pack(print_state *ps, comp *dc, int depth) {
  if (!dc) return nullptr;
  if (depth > k_max_search_depth) {
    ps->failure = 1;
    return nullptr;
  }
  if (!spend_work(ps)) return nullptr;
  switch (dc->kind) {
    case UNMANGLE_KIND_TEMPLATE_PARAM: {
      comp *a = lookup_template_argument(ps, dc);
      return a && a->kind == UNMANGLE_KIND_TEMPLATE_ARGUMENT_LIST ? a : nullptr;
    }
    // A nested expansion handles its own pack, so the search does not look inside it. The other
    // kinds here hold nothing that could name a pack for this pattern.
    case UNMANGLE_KIND_PACK_EXPANSION:
    case UNMANGLE_KIND_LAMBDA:
    case UNMANGLE_KIND_NAME:
    case UNMANGLE_KIND_TAGGED_NAME:
    case UNMANGLE_KIND_OPERATOR:
    case UNMANGLE_KIND_BUILTIN_TYPE:
    case UNMANGLE_KIND_EXTENDED_FLOAT:
    case UNMANGLE_KIND_FUNCTION_PARAM:
    case UNMANGLE_KIND_STD_ABBREVIATION:
    case UNMANGLE_KIND_CHARACTER:
    case UNMANGLE_KIND_NUMBER:
    case UNMANGLE_KIND_DEFAULT_ARGUMENT:
    case UNMANGLE_KIND_UNNAMED_TYPE:
      return nullptr;
    case UNMANGLE_KIND_EXTENDED_OPERATOR:
      return find_pack(ps, dc->u.ext_op.name, depth + 1);
    case UNMANGLE_KIND_CTOR:
    case UNMANGLE_KIND_DTOR:
      return find_pack(ps, dc->u.structor.name, depth + 1);
    default: {
      if (dc->kind < 0 || dc->kind >= UNMANGLE_KIND_COUNT) return nullptr;
      comp *a = find_pack(ps, left(dc), depth + 1);
      return a ? a : find_pack(ps, right(dc), depth + 1);
    }
  }
}

int pack_length(const comp *pack) {
  int n = 0;
  // An empty pack is a list node without an element, so nodes with a null left link are not
  // counted and such a pack has length 0.
  for (; pack && pack->kind == UNMANGLE_KIND_TEMPLATE_ARGUMENT_LIST; pack = right(pack))
    if (left(pack)) ++n;
  return n;
}

// The number of template arguments in LIST, each pack expansion counting
// the elements of its pack.
int arguments_length(print_state *ps, const comp *list) {
  int n = 0;
  // For the arguments (int, Ts...) with three types in Ts, the first node adds 1 and the expansion
  // adds 3, giving 4. A node without an element ends the count, so an empty list gives 0.
  for (; list && list->kind == UNMANGLE_KIND_TEMPLATE_ARGUMENT_LIST; list = right(list)) {
    comp *e = left(list);
    if (!e) break;
    if (e->kind == UNMANGLE_KIND_PACK_EXPANSION)
      n += pack_length(find_pack(ps, left(e), 0));
    else
      ++n;
  }
  return n;
}

// ---- Expressions ----

bool is_designated_init(const comp *dc) {
  // The codes "di", "dx" and "dX" stand for a member, an array element and an array range
  // designator. print_designated_init also asks this about the initializer, to recognise chained
  // designators.
  if (dc->kind != UNMANGLE_KIND_BINARY_EXPRESSION && dc->kind != UNMANGLE_KIND_TRINARY_EXPRESSION) return false;
  const char *code = operator_code(left(dc));
  return code_is(code, "di") || code_is(code, "dx") || code_is(code, "dX");
}

void print_expr_op(print_state *ps, int options, comp *op) {
  // Inside an expression an operator prints as its bare symbol; print_comp would put "operator" in
  // front of it. Other kinds, such as vendor operators, take the normal path.
  if (op && op->kind == UNMANGLE_KIND_OPERATOR)
    append_buffer(ps, op->u.op->name, static_cast<size_t>(op->u.op->len));
  else
    print_comp(ps, options, op);
}

void print_subexpression(print_state *ps, int options, comp *dc) {
  // Operands are put in parentheses unless they cannot be misread without them, so precedence
  // never has to be worked out. A null operand is not simple either: it reaches print_comp, which
  // fails the print.
  bool simple = dc && (dc->kind == UNMANGLE_KIND_NAME || dc->kind == UNMANGLE_KIND_QUALIFIED_NAME ||
                       dc->kind == UNMANGLE_KIND_FUNCTION_PARAM || dc->kind == UNMANGLE_KIND_INITIALIZER_LIST);
  if (!simple) append_char(ps, '(');
  print_comp(ps, options, dc);
  if (!simple) append_char(ps, ')');
}

// Fold expressions print whole packs.
bool print_fold_expression(print_state *ps, int options, comp *dc) {
  const char *code = operator_code(left(dc));
  // Returns false only if this is no fold, and the caller then goes on. Both callers have checked
  // that the operator and the operands exist.
  if (!code || code[0] != 'f') return false;
  comp *ops = right(dc);
  int saved_index = ps->pack_index;
  // With -1 a parameter bound to a pack prints all its elements instead of the current one. The
  // old index is put back at the end, since a fold can stand inside a pack expansion.
  ps->pack_index = -1;
  // With + as the operator and the first function parameter as the pack, "fl" prints
  // "(...+{parm#1})" and "fr" prints "({parm#1}+...)". The remaining fold codes have an operand on
  // each side of the dots and need a TRINARY_REST node to hold the pair.
  if (code_is(code, "fl")) {
    append_literal(ps, "(...");
    print_expr_op(ps, options, left(ops));
    print_subexpression(ps, options, right(ops));
    append_char(ps, ')');
  } else if (code_is(code, "fr")) {
    append_char(ps, '(');
    print_subexpression(ps, options, right(ops));
    print_expr_op(ps, options, left(ops));
    append_literal(ps, "...)");
  } else {
    comp *rest = right(ops);
    if (!rest || rest->kind != UNMANGLE_KIND_TRINARY_REST) {
      ps->failure = 1;
    } else {
      append_char(ps, '(');
      print_subexpression(ps, options, left(rest));
      print_expr_op(ps, options, left(ops));
      append_literal(ps, "...");
      print_expr_op(ps, options, left(ops));
      print_subexpression(ps, options, right(rest));
      append_char(ps, ')');
    }
  }
  ps->pack_index = saved_index;
  return true;
}

bool print_designated_init(print_state *ps, int options, comp *dc) {
  if (!is_designated_init(dc)) return false;
  const char *code = operator_code(left(dc));
  comp *ops = right(dc);
  comp *first = left(ops);
  comp *init = right(ops);
  append_char(ps, code[1] == 'i' ? '.' : '[');
  print_comp(ps, options, first);
  // A range keeps its end and its initializer in a TRINARY_REST node. After the end has printed,
  // init moves on to the real initializer, so the code below is the same for all three forms.
  if (code[1] == 'X') {
    if (!init || init->kind != UNMANGLE_KIND_TRINARY_REST) {
      ps->failure = 1;
      // True means that the node was a designator and is dealt with, even when it failed; the
      // caller must not print it as an ordinary operator.
      return true;
    }
    append_literal(ps, " ... ");
    print_comp(ps, options, left(init));
    init = right(init);
  }
  if (code[1] != 'i') append_char(ps, ']');
  // Chained designators share one '='. For member a holding member b set to the int 1, the outer
  // call prints ".a" and the inner one ".b=(1)", giving ".a.b=(1)".
  if (init && is_designated_init(init)) {
    print_comp(ps, options, init);
  } else {
    append_char(ps, '=');
    print_subexpression(ps, options, init);
  }
  return true;
}

void print_unary(print_state *ps, int options, comp *dc) {
  comp *op = left(dc);
  comp *operand = right(dc);
  if (!op || !operand) {
    ps->failure = 1;
    return;
  }
  const char *code = operator_code(op);
  if (code_is(code, "ad") && operand->kind == UNMANGLE_KIND_TYPED_NAME && left(operand) &&
      left(operand)->kind == UNMANGLE_KIND_QUALIFIED_NAME && right(operand) &&
      right(operand)->kind == UNMANGLE_KIND_FUNCTION_TYPE)
    operand = left(operand);  // a pointer to member function: no parameters
  if (operand->kind == UNMANGLE_KIND_BINARY_OPERANDS) {
    // The doubled operand of a postfix increment or decrement.
    print_subexpression(ps, options, left(operand));
    print_expr_op(ps, options, op);
    return;
  }
  // A sizeof... expression prints as the number itself: 3 for a pack of three, and 0 when no pack
  // is found.
  if (code_is(code, "sZ")) {
    append_num(ps, pack_length(find_pack(ps, operand, 0)));
    return;
  }
  // Here the operand is a captured argument list, in which each expansion counts for the size of
  // its pack.
  if (code_is(code, "sP")) {
    append_num(ps, arguments_length(ps, operand));
    return;
  }
  // A cast node has no operator name; its left link is the target type, written as "(type)" before
  // the operand.
  if (op->kind == UNMANGLE_KIND_CAST) {
    append_char(ps, '(');
    print_comp(ps, options, left(op));
    append_char(ps, ')');
  } else {
    print_expr_op(ps, options, op);
  }
  // A leading "::" must touch the name it qualifies, so no parentheses follow it. The two codes
  // after it need theirs even around a plain name, which print_subexpression would leave bare.
  if (code_is(code, "gs")) {
    print_comp(ps, options, operand);
  } else if (code_is(code, "st") || code_is(code, "nx")) {
    append_char(ps, '(');
    print_comp(ps, options, operand);
    append_char(ps, ')');
  } else {
    print_subexpression(ps, options, operand);
  }
}

void print_binary(print_state *ps, int options, comp *dc) {
  comp *op = left(dc);
  comp *ops = right(dc);
  if (!op || !ops || ops->kind != UNMANGLE_KIND_BINARY_OPERANDS) {
    ps->failure = 1;
    return;
  }
  const char *code = operator_code(op);
  // The named casts take a type and an expression and print as name<type>(expression), so their
  // operands are not placed around an operator.
  if (code_is(code, "cc") || code_is(code, "dc") || code_is(code, "rc") || code_is(code, "sc")) {
    print_expr_op(ps, options, op);
    append_char(ps, '<');
    print_comp(ps, options, left(ops));
    append_literal(ps, ">(");
    print_comp(ps, options, right(ops));
    append_char(ps, ')');
    return;
  }
  // Folds and designators reuse the binary node shape with operands of their own meaning, so they
  // have to be recognised before the ordinary layout is tried.
  if (print_fold_expression(ps, options, dc) || print_designated_init(ps, options, dc)) return;
  // A bare '>' inside template arguments would read as the end of the list, so the whole
  // comparison gets its own parentheses.
  bool greater = op->kind == UNMANGLE_KIND_OPERATOR && op->u.op->len == 1 && op->u.op->name[0] == '>';
  if (greater) append_char(ps, '(');
  if (code_is(code, "cl") && left(ops)->kind == UNMANGLE_KIND_TYPED_NAME) {
    // A call shows its arguments' values, not the callee's parameter types.
    comp *callee = left(ops);
    if (!right(callee) || right(callee)->kind != UNMANGLE_KIND_FUNCTION_TYPE) {
      ps->failure = 1;
      return;
    }
    print_subexpression(ps, options, left(callee));
  } else {
    print_subexpression(ps, options, left(ops));
  }
  // The brackets already delimit an index, so it needs no parentheses. For a call no operator is
  // written: the argument list is not a simple operand, so print_subexpression adds the
  // parentheses of the call.
  if (code_is(code, "ix")) {
    append_char(ps, '[');
    print_comp(ps, options, right(ops));
    append_char(ps, ']');
  } else {
    if (!code_is(code, "cl")) print_expr_op(ps, options, op);
    print_subexpression(ps, options, right(ops));
  }
  if (greater) append_char(ps, ')');
}

void print_trinary(print_state *ps, int options, comp *dc) {
  comp *op = left(dc);
  comp *first = right(dc);
  // The three operands are nested: the operator is on the left, and TRINARY_FIRST holds the first
  // operand and a TRINARY_REST node with the other two. Checking the shape here lets the code
  // below follow the links without further tests.
  if (!op || !first || first->kind != UNMANGLE_KIND_TRINARY_FIRST || !right(first) ||
      right(first)->kind != UNMANGLE_KIND_TRINARY_REST) {
    ps->failure = 1;
    return;
  }
  if (print_fold_expression(ps, options, dc) || print_designated_init(ps, options, dc)) return;
  comp *rest = right(first);
  if (code_is(operator_code(op), "qu")) {
    print_subexpression(ps, options, left(first));
    print_expr_op(ps, options, op);
    print_subexpression(ps, options, left(rest));
    append_literal(ps, " : ");
    print_subexpression(ps, options, right(rest));
    return;
  }
  // What remains is a new-expression: first is the placement list, and rest holds the type and an
  // optional initializer. An empty placement list is a node without an element, so its left link
  // decides whether anything prints.
  append_literal(ps, "new ");
  comp *placement = left(first);
  if (placement && left(placement)) {
    print_subexpression(ps, options, placement);
    append_char(ps, ' ');
  }
  print_comp(ps, options, left(rest));
  if (right(rest)) print_subexpression(ps, options, right(rest));
}

void print_literal(print_state *ps, int options, comp *dc) {
  comp *type = left(dc);
  comp *value = right(dc);
  bool negative = dc->kind == UNMANGLE_KIND_NEGATIVE_LITERAL;
  unmangle_print_style style = UNMANGLE_PRINT_DEFAULT;
  // Only a builtin type carries a print style; a literal of any other type, such as an
  // enumeration, keeps the default and prints as a cast.
  if (type && type->kind == UNMANGLE_KIND_BUILTIN_TYPE) style = type->u.builtin->print;
  switch (style) {
    case UNMANGLE_PRINT_INT:
    case UNMANGLE_PRINT_UNSIGNED:
    case UNMANGLE_PRINT_LONG:
    case UNMANGLE_PRINT_UNSIGNED_LONG:
    case UNMANGLE_PRINT_LONG_LONG:
    case UNMANGLE_PRINT_UNSIGNED_LONG_LONG:
      // The digits are kept as text, so they are copied rather than converted and cannot overflow.
      // An unsigned long 7 prints "7ul" and a negative int 3 prints "-3". A value that is not
      // plain text falls through to the cast form.
      if (value && value->kind == UNMANGLE_KIND_NAME) {
        if (negative) append_char(ps, '-');
        print_comp(ps, options, value);
        switch (style) {
          case UNMANGLE_PRINT_UNSIGNED: append_char(ps, 'u'); break;
          case UNMANGLE_PRINT_LONG: append_char(ps, 'l'); break;
          case UNMANGLE_PRINT_UNSIGNED_LONG: append_literal(ps, "ul"); break;
          case UNMANGLE_PRINT_LONG_LONG: append_literal(ps, "ll"); break;
          case UNMANGLE_PRINT_UNSIGNED_LONG_LONG: append_literal(ps, "ull"); break;
          default: break;
        }
        return;
      }
      break;
    case UNMANGLE_PRINT_BOOL:
      // Only the texts "0" and "1" without a minus sign become words; another value prints as a
      // cast, as in "(bool)2".
      if (value && value->kind == UNMANGLE_KIND_NAME && value->u.name.len == 1 && !negative) {
        if (value->u.name.text[0] == '0') {
          append_literal(ps, "false");
          return;
        }
        if (value->u.name.text[0] == '1') {
          append_literal(ps, "true");
          return;
        }
      }
      break;
    default:
      break;
  }
  // The general form is the type in parentheses and then the value, so value 2 of an enumeration E
  // prints "(E)2". Floating-point values are shown as their mangled text in brackets, not
  // converted.
  append_char(ps, '(');
  print_comp(ps, options, type);
  append_char(ps, ')');
  if (negative) append_char(ps, '-');
  if (style == UNMANGLE_PRINT_FLOAT) append_char(ps, '[');
  print_comp(ps, options, value);
  if (style == UNMANGLE_PRINT_FLOAT) append_char(ps, ']');
}

// ---- Lambdas and template parameters ----

void append_lambda_parm_name(print_state *ps, int kind, int index) {
  switch (kind) {
    case UNMANGLE_KIND_TEMPLATE_TYPE_PARM: append_literal(ps, "$T"); break;
    case UNMANGLE_KIND_TEMPLATE_NONTYPE_PARM: append_literal(ps, "$N"); break;
    case UNMANGLE_KIND_TEMPLATE_TEMPLATE_PARM: append_literal(ps, "$TT"); break;
    default: ps->failure = 1; return;
  }
  append_num(ps, index);
}

void print_lambda(print_state *ps, int options, comp *dc) {
  append_literal(ps, "{lambda");
  comp *signature = dc->u.numbered.link;
  int saved_tpl = ps->lambda_tpl;
  // The signature goes on the template stack so that print_template_param can find the lambda's
  // template head. The frame is a local and is popped before the closing text is written.
  print_template frame = {ps->templates, signature};
  ps->templates = &frame;
  ps->lambda_tpl = 0;
  comp *params = signature;
  if (signature && signature->kind == UNMANGLE_KIND_TEMPLATE_HEAD) {
    append_char(ps, '<');
    for (comp *parm = left(signature); parm && !ps->failure; parm = right(parm)) {
      // The count goes up before the parameter prints, so a parameter's own type can refer to the
      // ones before it but not to itself.
      if (ps->lambda_tpl++) append_literal(ps, ", ");
      print_comp(ps, options, parm);
      append_char(ps, ' ');
      comp *named = parm->kind == UNMANGLE_KIND_TEMPLATE_PACK_PARM ? left(parm) : parm;
      if (!named) {
        ps->failure = 1;
        break;
      }
      append_lambda_parm_name(ps, named->kind, ps->lambda_tpl - 1);
    }
    append_char(ps, '>');
    params = right(signature);
  }
  // One more than the head's count. With two head parameters the value is 3: indexes 0 and 1 print
  // as names such as "$T0" and "$T1", and index 2 prints "auto:3". Without a head it is 1, and
  // index 0 prints "auto:1".
  ++ps->lambda_tpl;
  append_char(ps, '(');
  if (params) print_comp(ps, options, params);
  ps->lambda_tpl = saved_tpl;
  ps->templates = frame.next;
  append_literal(ps, ")#");
  // Numbering in the text starts at 1, so a stored 0 prints "#1". Widening before the addition
  // avoids overflow at the largest int.
  append_num(ps, static_cast<long long>(dc->u.numbered.num) + 1);
  append_char(ps, '}');
}

void print_template_param(print_state *ps, int options, comp *dc) {
  int index = dc->u.param.index;
  if (ps->lambda_tpl > static_cast<long long>(index) + 1) {
    // A parameter of the lambda's own template head.
    comp *head = ps->templates ? const_cast<comp *>(ps->templates->tmpl) : nullptr;
    comp *a = head && head->kind == UNMANGLE_KIND_TEMPLATE_HEAD ? left(head) : nullptr;
    for (int c = index; a && c; --c) a = right(a);
    // A pack parameter wraps the parameter that it repeats, and the wrapped kind decides the name.
    if (a && a->kind == UNMANGLE_KIND_TEMPLATE_PACK_PARM) a = left(a);
    if (!a) {
      ps->failure = 1;
      return;
    }
    append_lambda_parm_name(ps, a->kind, index);
    return;
  }
  if (ps->lambda_tpl) {
    append_literal(ps, "auto:");
    append_num(ps, static_cast<long long>(index) + 1);
    return;
  }
  comp *a = lookup_template_argument(ps, dc);
  // Inside a pack expansion the parameter stands for the element now being printed; with an index
  // of -1 it stays the whole list.
  if (a && a->kind == UNMANGLE_KIND_TEMPLATE_ARGUMENT_LIST) a = index_template_argument(a, ps->pack_index);
  if (!a) {
    ps->failure = 1;
    return;
  }
  // The argument is printed in the scope that supplied it.
  print_template *hold = ps->templates;
  // An argument may itself name a template parameter of the enclosing template. Without the pop it
  // would be looked up in the list it came from and could lead back to itself.
  ps->templates = hold->next;
  print_comp(ps, options, a);
  ps->templates = hold;
}

// ---- Declarators ----

void print_modifier_node(print_state *ps, int options, comp *dc, comp *inner) {
  // The part is stacked while the type it modifies prints. A plain type such as int ignores the
  // stack, so the '*' is written afterwards, giving "int*". A function or array type writes the
  // part inside its parentheses and marks it printed, and then nothing is added here.
  print_mod mod = {ps->modifiers, dc, 0, ps->templates};
  ps->modifiers = &mod;
  print_comp(ps, options, inner);
  if (!mod.printed) print_modifier(ps, options, dc);
  ps->modifiers = mod.next;
}

void print_reference(print_state *ps, int options, comp *dc) {
  comp *sub = left(dc);
  if (!sub) {
    ps->failure = 1;
    return;
  }
  print_template *saved_templates = nullptr;
  bool restore = false;
  // In a lambda signature the parameters print as invented names, so there is no argument to look
  // up and no scope to save.
  if (!ps->lambda_tpl && sub->kind == UNMANGLE_KIND_TEMPLATE_PARAM) {
    saved_scope *scope = find_saved_scope(ps, sub);
    if (!scope) {
      save_scope(ps, sub);
      if (ps->failure) return;
    } else {
      // Reached again as a substitution from elsewhere in the tree: the
      // parameter means what it meant where it was first seen.
      bool inside = false;
      // The current templates stay in force if the parameter itself is being printed, or if this
      // same reference is in progress further out. The innermost entry is skipped for the second
      // test, since it belongs to this call.
      for (const component_stack *e = ps->component_stack; e; e = e->parent)
        if (e->dc == sub || (e->dc == dc && e != ps->component_stack)) {
          inside = true;
          break;
        }
      if (!inside) {
        saved_templates = ps->templates;
        ps->templates = scope->templates;
        restore = true;
      }
    }
    comp *a = lookup_template_argument(ps, sub);
    if (a && a->kind == UNMANGLE_KIND_TEMPLATE_ARGUMENT_LIST) a = index_template_argument(a, ps->pack_index);
    if (!a) {
      if (restore) ps->templates = saved_templates;
      ps->failure = 1;
      return;
    }
    // The parameter is replaced by its argument before printing, because the argument may itself
    // be a reference, which has to collapse with this one.
    sub = a;
  }
  // Reference collapsing: && of && stays &&, every other pair is &.
  comp *mod = dc;
  comp *inner = sub;
  if (sub->kind == UNMANGLE_KIND_LVALUE_REFERENCE || sub->kind == UNMANGLE_KIND_RVALUE_REFERENCE) {
    // For && applied to &, the inner & is kept; for && applied to && the inner && is kept; for &
    // applied to && the outer & wins. Continuing below the inner reference then writes just one.
    mod = sub->kind == UNMANGLE_KIND_LVALUE_REFERENCE || dc->kind == UNMANGLE_KIND_RVALUE_REFERENCE ? sub : dc;
    inner = left(sub);
  }
  print_modifier_node(ps, options, mod, inner);
  if (restore) ps->templates = saved_templates;
}

void print_typed_name(print_state *ps, int options, comp *dc) {
  print_mod *hold_mods = ps->modifiers;
  // Modifiers pending outside belong to another declarator, so this name starts with an empty
  // stack and the old one returns on every exit.
  ps->modifiers = nullptr;
  print_mod adpm[4];
  int i = 0;
  comp *typed = left(dc);
  while (typed) {
    if (i >= 4) {
      ps->modifiers = hold_mods;
      ps->failure = 1;
      return;
    }
    // The name and the qualifiers around it are stacked as modifiers, so that the function type
    // can place them. For a const member f taking int and returning void, the type prints "void ",
    // takes the name from the stack, writes "(int)" and then " const". There is room for the name
    // and three qualifiers.
    adpm[i] = {ps->modifiers, typed, 0, ps->templates};
    ps->modifiers = &adpm[i];
    ++i;
    if (!is_function_qualifier(typed->kind)) break;
    typed = left(typed);
  }
  if (typed && typed->kind == UNMANGLE_KIND_LOCAL_NAME) {
    // Qualifiers of a member function of a local class apply here, and so
    // do the template arguments of a local member template.
    comp *local = right(typed);
    if (local && local->kind == UNMANGLE_KIND_DEFAULT_ARGUMENT) local = local->u.numbered.link;
    while (local && is_function_qualifier(local->kind)) {
      if (i >= 4) {
        ps->modifiers = hold_mods;
        ps->failure = 1;
        return;
      }
      // These go on top of the local name itself. When that name prints, print_mod_list steps over
      // the same qualifiers, so they appear once, after the parameters.
      adpm[i] = {ps->modifiers, local, 0, ps->templates};
      ps->modifiers = &adpm[i];
      ++i;
      local = left(local);
    }
    typed = local;
  }
  if (!typed) {
    ps->modifiers = hold_mods;
    ps->failure = 1;
    return;
  }
  print_template frame = {ps->templates, typed};
  bool pushed = false;
  // Parameters and return type may refer to the template's arguments, so the template is in force
  // while the type prints.
  if (typed->kind == UNMANGLE_KIND_TEMPLATE) {
    ps->templates = &frame;
    pushed = true;
    // A requires-clause is mangled with the template arguments but reads
    // after the parameters: it moves to wrap the function type.
    comp *args = right(typed);
    if (args && args->kind == UNMANGLE_KIND_CONSTRAINTS) {
      // The order matters: the plain argument list is taken out of the constraint node before its
      // left link is overwritten with the function type. The tree stays changed; a later print
      // finds plain arguments and an already wrapped type, so the move is not repeated.
      typed->u.links.right = left(args);
      args->u.links.left = right(dc);
      dc->u.links.right = args;
    }
  }
  print_comp(ps, options, right(dc));
  if (pushed) ps->templates = frame.next;
  // What the type did not place goes after it, the name first and its qualifiers after. For a type
  // that is not a function this produces the usual "type name".
  while (i > 0 && !ps->failure) {
    --i;
    if (!adpm[i].printed) {
      append_char(ps, ' ');
      print_modifier(ps, options, adpm[i].mod);
    }
  }
  ps->modifiers = hold_mods;
}

void print_array(print_state *ps, int options, comp *dc) {
  print_mod *hold_mods = ps->modifiers;
  print_mod adpm[4];
  // The array waits as a modifier of its element type, so that a declarator inside the element
  // type can place the brackets itself.
  adpm[0] = {hold_mods, dc, 0, ps->templates};
  ps->modifiers = &adpm[0];
  // Qualifiers of the array itself read as qualifiers of its elements.
  int i = 1;
  for (print_mod *p = hold_mods; p && is_type_qualifier(p->mod->kind); p = p->next) {
    if (p->printed) continue;
    if (i >= 4) {
      ps->modifiers = hold_mods;
      ps->failure = 1;
      return;
    }
    // Each qualifier is copied on top of the array, and the original is marked printed so that its
    // owner does not write it again. A const array of three ints thus prints "int const [3]".
    adpm[i] = *p;
    adpm[i].next = ps->modifiers;
    ps->modifiers = &adpm[i];
    p->printed = 1;
    ++i;
  }
  print_comp(ps, options, right(dc));
  ps->modifiers = hold_mods;
  // A declarator inside the element type has already written the brackets, and the moved
  // qualifiers with them.
  if (adpm[0].printed) return;
  while (i > 1) {
    --i;
    print_modifier(ps, options, adpm[i].mod);
  }
  print_array_type(ps, options, dc, ps->modifiers);
}

void print_function(print_state *ps, int options, comp *dc) {
  // The return-type options apply to the outermost function type only; function types inside its
  // parameters or return type print in the normal way.
  int inner = options & ~(UNMANGLE_OPT_RETURN_LAST | UNMANGLE_OPT_RETURN_DROP);
  if (options & UNMANGLE_OPT_RETURN_LAST) {
    print_function_type(ps, inner, dc, ps->modifiers);
    if (left(dc)) print_comp(ps, inner, left(dc));
    return;
  }
  if (left(dc) && !(options & UNMANGLE_OPT_RETURN_DROP)) {
    // The function waits as a modifier while its return type prints. If that type is a pointer to
    // function, this function's name and parameters belong inside its parentheses, as in "int
    // (*f(int))(char)".
    print_mod mod = {ps->modifiers, dc, 0, ps->templates};
    ps->modifiers = &mod;
    print_comp(ps, inner, left(dc));
    ps->modifiers = mod.next;
    if (mod.printed) return;  // a function pointer in the return type placed it
    append_char(ps, ' ');
  }
  print_function_type(ps, inner, dc, ps->modifiers);
}

void print_function_type(print_state *ps, int options, comp *dc, print_mod *mods) {
  bool need_paren = false, need_space = false, explicit_object = false;
  // Parentheses are needed if a pointer, reference or type qualifier applies to the function as a
  // whole, as in "void (*)(int)". A name or a function qualifier alone needs none.
  for (print_mod *p = mods; p && !p->printed; p = p->next) {
    int kind = p->mod->kind;
    if (kind == UNMANGLE_KIND_POINTER || kind == UNMANGLE_KIND_LVALUE_REFERENCE ||
        kind == UNMANGLE_KIND_RVALUE_REFERENCE) {
      need_paren = true;
      break;
    }
    if (is_type_qualifier(kind) || kind == UNMANGLE_KIND_VENDOR_QUALIFIER || kind == UNMANGLE_KIND_COMPLEX ||
        kind == UNMANGLE_KIND_IMAGINARY || kind == UNMANGLE_KIND_POINTER_TO_MEMBER) {
      need_space = true;
      need_paren = true;
      break;
    }
    if (kind == UNMANGLE_KIND_EXPLICIT_OBJECT) explicit_object = true;
  }
  if (need_paren) {
    // A space goes before the parenthesis unless it would follow '(' or '*', and it is not doubled
    // when the return type already left one.
    if (!need_space && ps->last_char != '(' && ps->last_char != '*') need_space = true;
    if (need_space && ps->last_char != ' ') append_char(ps, ' ');
    append_char(ps, '(');
  }
  print_mod *hold = ps->modifiers;
  // Parameter types must not pick up the modifiers of this function, so the stack is empty until
  // the closing qualifiers are written.
  ps->modifiers = nullptr;
  // The first pass writes pointers and the name and leaves function qualifiers unprinted; the
  // second pass, after the parameters, writes those.
  print_mod_list(ps, options, mods, false);
  if (need_paren) append_char(ps, ')');
  append_char(ps, '(');
  if (explicit_object) append_literal(ps, "this ");
  if (right(dc)) print_comp(ps, options, right(dc));
  append_char(ps, ')');
  print_mod_list(ps, options, mods, true);
  ps->modifiers = hold;
}

void print_array_type(print_state *ps, int options, comp *dc, print_mod *mods) {
  bool need_space = true;
  if (mods) {
    bool need_paren = false;
    for (print_mod *p = mods; p; p = p->next) {
      // The first part not yet printed decides the layout. Another array gives adjoining brackets,
      // as in "int [2][3]"; a pointer gives parentheses, as in "int (*) [3]", because the brackets
      // bind tighter than the '*'.
      if (p->printed) continue;
      if (p->mod->kind == UNMANGLE_KIND_ARRAY_TYPE) {
        need_space = false;
      } else {
        need_paren = true;
        need_space = true;
      }
      break;
    }
    if (need_paren) append_literal(ps, " (");
    print_mod_list(ps, options, mods, false);
    if (need_paren) append_char(ps, ')');
  }
  if (need_space) append_char(ps, ' ');
  append_char(ps, '[');
  // An array of unknown bound has no dimension node and prints "[]".
  if (left(dc)) print_comp(ps, options, left(dc));
  append_char(ps, ']');
}

void print_mod_list(print_state *ps, int options, print_mod *mods, bool suffix) {
  for (print_mod *p = mods; p && !ps->failure; p = p->next) {
    if (p->printed || (!suffix && is_function_qualifier(p->mod->kind))) continue;
    // Marked before printing, so that nested printing which meets the same entry skips it.
    p->printed = 1;
    print_template *hold = ps->templates;
    // The part prints with the templates that were in force when it was pushed, since its
    // parameters refer to those.
    ps->templates = p->templates;
    comp *mod = p->mod;
    if (mod->kind == UNMANGLE_KIND_FUNCTION_TYPE) {
      // The function type takes over the rest of the list and places it inside its own declarator,
      // so this loop must stop here. Arrays do the same.
      print_function_type(ps, options, mod, p->next);
      ps->templates = hold;
      return;
    }
    if (mod->kind == UNMANGLE_KIND_ARRAY_TYPE) {
      print_array_type(ps, options, mod, p->next);
      ps->templates = hold;
      return;
    }
    if (mod->kind == UNMANGLE_KIND_LOCAL_NAME) {
      print_mod *hold_mods = ps->modifiers;
      // The enclosing function prints as a complete name of its own and must not take the
      // modifiers that wait for the local entity.
      ps->modifiers = nullptr;
      print_comp(ps, options, left(mod));
      ps->modifiers = hold_mods;
      append_scope_separator(ps, options);
      comp *entity = right(mod);
      if (entity && entity->kind == UNMANGLE_KIND_DEFAULT_ARGUMENT) {
        append_literal(ps, "{default arg#");
        append_num(ps, static_cast<long long>(entity->u.numbered.num) + 1);
        append_literal(ps, "}::");
        entity = entity->u.numbered.link;
      }
      while (entity && is_function_qualifier(entity->kind)) entity = left(entity);
      print_comp(ps, options, entity);
      ps->templates = hold;
      return;
    }
    print_modifier(ps, options, mod);
    ps->templates = hold;
  }
}

void print_modifier(print_state *ps, int options, comp *mod) {
  switch (mod->kind) {
    case UNMANGLE_KIND_RESTRICT:
    case UNMANGLE_KIND_RESTRICT_THIS:
      append_literal(ps, " restrict");
      return;
    case UNMANGLE_KIND_VOLATILE:
    case UNMANGLE_KIND_VOLATILE_THIS:
      append_literal(ps, " volatile");
      return;
    case UNMANGLE_KIND_CONST:
    case UNMANGLE_KIND_CONST_THIS:
      append_literal(ps, " const");
      return;
    case UNMANGLE_KIND_TRANSACTION_SAFE:
      append_literal(ps, " transaction_safe");
      return;
    case UNMANGLE_KIND_NOEXCEPT:
      append_literal(ps, " noexcept");
      // The operand is optional: a plain noexcept has no right link and prints without
      // parentheses.
      if (right(mod)) {
        append_char(ps, '(');
        print_comp(ps, options, right(mod));
        append_char(ps, ')');
      }
      return;
    case UNMANGLE_KIND_THROW_SPEC:
      append_literal(ps, " throw");
      if (right(mod)) {
        append_char(ps, '(');
        print_comp(ps, options, right(mod));
        append_char(ps, ')');
      }
      return;
    case UNMANGLE_KIND_LVALUE_REF_THIS:
      append_literal(ps, " &");
      return;
    case UNMANGLE_KIND_RVALUE_REF_THIS:
      append_literal(ps, " &&");
      return;
    case UNMANGLE_KIND_EXPLICIT_OBJECT:
      // Nothing is written here because print_function_type has already put "this " in front of
      // the first parameter.
      return;
    case UNMANGLE_KIND_VENDOR_QUALIFIER:
      append_char(ps, ' ');
      print_comp(ps, options, right(mod));
      return;
    case UNMANGLE_KIND_POINTER:
      if (!java(options)) append_char(ps, '*');
      return;
    case UNMANGLE_KIND_LVALUE_REFERENCE:
      append_char(ps, '&');
      return;
    case UNMANGLE_KIND_RVALUE_REFERENCE:
      append_literal(ps, "&&");
      return;
    case UNMANGLE_KIND_COMPLEX:
      append_literal(ps, " _Complex");
      return;
    case UNMANGLE_KIND_IMAGINARY:
      append_literal(ps, " _Imaginary");
      return;
    case UNMANGLE_KIND_POINTER_TO_MEMBER:
      // The class name needs a space after the type in front of it, but not directly after an
      // opening parenthesis, as in "(A::*)".
      if (ps->last_char != '(') append_char(ps, ' ');
      print_comp(ps, options, left(mod));
      append_literal(ps, "::*");
      return;
    case UNMANGLE_KIND_VECTOR_TYPE:
      append_literal(ps, " __vector(");
      print_comp(ps, options, left(mod));
      append_char(ps, ')');
      return;
    case UNMANGLE_KIND_TYPED_NAME:
      // Only the name part is wanted here; the type would repeat the signature.
      print_comp(ps, options, left(mod));
      return;
    default:
      // Names are stacked as modifiers too, and they print in full at the place the declarator
      // gives them.
      print_comp(ps, options, mod);
      return;
  }
}

// ---- Printing by kind ----

const char *fixed_prefix(int kind) {
  // Kinds whose text is a fixed phrase followed by the left child. Null sends print_inner on to
  // its switch.
  switch (kind) {
    case UNMANGLE_KIND_VTABLE: return "vtable for ";
    case UNMANGLE_KIND_VTT: return "VTT for ";
    case UNMANGLE_KIND_TYPEINFO: return "typeinfo for ";
    case UNMANGLE_KIND_TYPEINFO_NAME: return "typeinfo name for ";
    case UNMANGLE_KIND_TYPEINFO_FN: return "typeinfo fn for ";
    case UNMANGLE_KIND_THUNK: return "non-virtual thunk to ";
    case UNMANGLE_KIND_VIRTUAL_THUNK: return "virtual thunk to ";
    case UNMANGLE_KIND_COVARIANT_THUNK: return "covariant return thunk to ";
    case UNMANGLE_KIND_JAVA_CLASS: return "java Class for ";
    case UNMANGLE_KIND_GUARD: return "guard variable for ";
    case UNMANGLE_KIND_TLS_INIT: return "TLS init function for ";
    case UNMANGLE_KIND_TLS_WRAPPER: return "TLS wrapper function for ";
    case UNMANGLE_KIND_HIDDEN_ALIAS: return "hidden alias for ";
    case UNMANGLE_KIND_TEMPLATE_PARAM_OBJECT: return "template parameter object for ";
    case UNMANGLE_KIND_JAVA_RESOURCE: return "java resource ";
    case UNMANGLE_KIND_GLOBAL_CONSTRUCTORS: return "global constructors keyed to ";
    case UNMANGLE_KIND_GLOBAL_DESTRUCTORS: return "global destructors keyed to ";
    case UNMANGLE_KIND_TRANSACTION_CLONE: return "transaction clone for ";
    case UNMANGLE_KIND_NONTRANSACTION_CLONE: return "non-transaction clone for ";
    case UNMANGLE_KIND_MODULE_INIT: return "initializer for module ";
    default: return nullptr;
  }
}

void print_list(print_state *ps, int options, comp *dc) {
  if (left(dc)) print_comp(ps, options, left(dc));
  if (!right(dc)) return;
  // Room for the ", " in the buffer, so that it can be taken back when the
  // rest prints nothing (an empty pack).
  if (ps->len > sizeof ps->buf - 3) flush(ps);
  append_literal(ps, ", ");
  size_t len = ps->len;
  unsigned long flushes = ps->flush_count;
  print_comp(ps, options, right(dc));
  // Equal length alone would not prove that nothing printed, because a flush could bring len back
  // to the same value; the flush count rules that out. An empty pack after int thus leaves "int"
  // and not "int, ". The total is reduced as well, so the cap counts only text that was kept.
  if (ps->flush_count == flushes && ps->len == len) {
    ps->len -= 2;
    ps->total -= 2;
  }
}

void print_inner(print_state *ps, int options, comp *dc) {
  if (const char *prefix = fixed_prefix(dc->kind)) {
    append_buffer(ps, prefix, std::strlen(prefix));
    print_comp(ps, options, left(dc));
    return;
  }
  switch (dc->kind) {
    case UNMANGLE_KIND_NAME:
      if (java(options))
        append_java_name(ps, dc->u.name.text, dc->u.name.len);
      else
        append_buffer(ps, dc->u.name.text, static_cast<size_t>(dc->u.name.len));
      return;

    case UNMANGLE_KIND_QUALIFIED_NAME:
    case UNMANGLE_KIND_LOCAL_NAME: {
      print_comp(ps, options, left(dc));
      append_scope_separator(ps, options);
      comp *member = right(dc);
      if (member && member->kind == UNMANGLE_KIND_DEFAULT_ARGUMENT) {
        append_literal(ps, "{default arg#");
        append_num(ps, static_cast<long long>(member->u.numbered.num) + 1);
        append_literal(ps, "}::");
        member = member->u.numbered.link;
      }
      print_comp(ps, options, member);
      return;
    }

    case UNMANGLE_KIND_TYPED_NAME:
      print_typed_name(ps, options, dc);
      return;

    case UNMANGLE_KIND_TEMPLATE: {
      print_mod *hold_mods = ps->modifiers;
      const comp *hold_current = ps->current_template;
      // Modifiers pending for the whole type must not be placed inside the template's name or
      // arguments, so the stack is emptied until the closing '>' is written.
      ps->modifiers = nullptr;
      ps->current_template = dc;
      comp *name = left(dc);
      // In Java style an array is a template named JArray, and it prints as its element type
      // followed by "[]".
      if (java(options) && name && name->kind == UNMANGLE_KIND_NAME && name->u.name.len == 6 &&
          std::memcmp(name->u.name.text, "JArray", 6) == 0) {
        print_comp(ps, options, right(dc));
        append_literal(ps, "[]");
      } else {
        print_comp(ps, options, name);
        // Keeps an operator name ending in '<' apart from the list, as in "operator< <int>". The
        // test before the closing bracket does the same for nested lists, giving "A<B<int> >".
        if (ps->last_char == '<') append_char(ps, ' ');
        append_char(ps, '<');
        print_comp(ps, options, right(dc));
        if (ps->last_char == '>') append_char(ps, ' ');
        append_char(ps, '>');
      }
      ps->modifiers = hold_mods;
      ps->current_template = hold_current;
      return;
    }

    case UNMANGLE_KIND_TEMPLATE_PARAM:
      print_template_param(ps, options, dc);
      return;

    case UNMANGLE_KIND_FUNCTION_PARAM:
      // Number 0 is the object itself; other numbers print as stored, with nothing added.
      if (dc->u.number == 0) {
        append_literal(ps, "this");
      } else {
        append_literal(ps, "{parm#");
        append_num(ps, dc->u.number);
        append_char(ps, '}');
      }
      return;

    case UNMANGLE_KIND_CTOR:
      print_comp(ps, options, dc->u.structor.name);
      return;
    case UNMANGLE_KIND_DTOR:
      append_char(ps, '~');
      print_comp(ps, options, dc->u.structor.name);
      return;

    case UNMANGLE_KIND_CONSTRUCTION_VTABLE:
      append_literal(ps, "construction vtable for ");
      print_comp(ps, options, left(dc));
      append_literal(ps, "-in-");
      print_comp(ps, options, right(dc));
      return;

    case UNMANGLE_KIND_REFTEMP:
      append_literal(ps, "reference temporary #");
      print_comp(ps, options, right(dc));
      append_literal(ps, " for ");
      print_comp(ps, options, left(dc));
      return;

    case UNMANGLE_KIND_STD_ABBREVIATION:
      append_buffer(ps, dc->u.name.text, static_cast<size_t>(dc->u.name.len));
      return;

    case UNMANGLE_KIND_RESTRICT:
    case UNMANGLE_KIND_VOLATILE:
    case UNMANGLE_KIND_CONST:
      // A qualifier already pending for this type is not repeated.
      for (print_mod *p = ps->modifiers; p; p = p->next) {
        if (p->printed) continue;
        // A pointer or another part in between means that the pending qualifiers belong to a
        // different level of the type, so the search stops. A const pointer to const int therefore
        // keeps both and prints "int const* const".
        if (!is_type_qualifier(p->mod->kind)) break;
        if (p->mod->kind == dc->kind) {
          print_comp(ps, options, left(dc));
          return;
        }
      }
      print_modifier_node(ps, options, dc, left(dc));
      return;

    case UNMANGLE_KIND_LVALUE_REFERENCE:
    case UNMANGLE_KIND_RVALUE_REFERENCE:
      print_reference(ps, options, dc);
      return;

    case UNMANGLE_KIND_RESTRICT_THIS:
    case UNMANGLE_KIND_VOLATILE_THIS:
    case UNMANGLE_KIND_CONST_THIS:
    case UNMANGLE_KIND_LVALUE_REF_THIS:
    case UNMANGLE_KIND_RVALUE_REF_THIS:
    case UNMANGLE_KIND_EXPLICIT_OBJECT:
    case UNMANGLE_KIND_VENDOR_QUALIFIER:
    case UNMANGLE_KIND_POINTER:
    case UNMANGLE_KIND_COMPLEX:
    case UNMANGLE_KIND_IMAGINARY:
    case UNMANGLE_KIND_TRANSACTION_SAFE:
    case UNMANGLE_KIND_NOEXCEPT:
    case UNMANGLE_KIND_THROW_SPEC:
      print_modifier_node(ps, options, dc, left(dc));
      return;

    case UNMANGLE_KIND_POINTER_TO_MEMBER:
    case UNMANGLE_KIND_VECTOR_TYPE:
      // For these two kinds the modified type is the right link; the left one holds the class or
      // the vector size, which print_modifier writes.
      print_modifier_node(ps, options, dc, right(dc));
      return;

    case UNMANGLE_KIND_BUILTIN_TYPE:
      if (java(options))
        append_buffer(ps, dc->u.builtin->java_name, static_cast<size_t>(dc->u.builtin->java_len));
      else
        append_buffer(ps, dc->u.builtin->name, static_cast<size_t>(dc->u.builtin->len));
      return;

    case UNMANGLE_KIND_VENDOR_TYPE:
    case UNMANGLE_KIND_TEMPLATE_NONTYPE_PARM:
      print_comp(ps, options, left(dc));
      return;

    case UNMANGLE_KIND_FUNCTION_TYPE:
      print_function(ps, options, dc);
      return;

    case UNMANGLE_KIND_ARRAY_TYPE:
      print_array(ps, options, dc);
      return;

    case UNMANGLE_KIND_ARGUMENT_LIST:
    case UNMANGLE_KIND_TEMPLATE_ARGUMENT_LIST:
      print_list(ps, options, dc);
      return;

    case UNMANGLE_KIND_INITIALIZER_LIST:
      if (left(dc)) print_comp(ps, options, left(dc));
      append_char(ps, '{');
      print_comp(ps, options, right(dc));
      append_char(ps, '}');
      return;

    case UNMANGLE_KIND_OPERATOR: {
      const unmangle_operator_row *op = dc->u.op;
      int len = op->len;
      append_literal(ps, "operator");
      // A name made of letters needs a space, as in "operator new", while symbols follow directly,
      // as in "operator+". A trailing blank in the name is dropped, since no operand follows it
      // here.
      if (op->name[0] >= 'a' && op->name[0] <= 'z') append_char(ps, ' ');
      if (len > 0 && op->name[len - 1] == ' ') --len;
      append_buffer(ps, op->name, static_cast<size_t>(len));
      return;
    }

    case UNMANGLE_KIND_EXTENDED_OPERATOR:
      append_literal(ps, "operator ");
      print_comp(ps, options, dc->u.ext_op.name);
      return;

    case UNMANGLE_KIND_CONVERSION: {
      append_literal(ps, "operator ");
      // The conversion's own template parameters belong to the template
      // being printed.
      print_template frame = {ps->templates, ps->current_template};
      if (ps->current_template) ps->templates = &frame;
      print_comp(ps, options, left(dc));
      if (ps->current_template) ps->templates = frame.next;
      return;
    }

    case UNMANGLE_KIND_NULLARY_EXPRESSION:
      print_expr_op(ps, options, left(dc));
      return;
    case UNMANGLE_KIND_UNARY_EXPRESSION:
      print_unary(ps, options, dc);
      return;
    case UNMANGLE_KIND_BINARY_EXPRESSION:
      print_binary(ps, options, dc);
      return;
    case UNMANGLE_KIND_TRINARY_EXPRESSION:
      print_trinary(ps, options, dc);
      return;
    case UNMANGLE_KIND_LITERAL:
    case UNMANGLE_KIND_NEGATIVE_LITERAL:
      print_literal(ps, options, dc);
      return;
    case UNMANGLE_KIND_VENDOR_EXPRESSION:
      print_comp(ps, options, left(dc));
      append_char(ps, '(');
      print_comp(ps, options, right(dc));
      append_char(ps, ')');
      return;

    case UNMANGLE_KIND_COMPOUND_NAME:
      print_comp(ps, options, left(dc));
      print_comp(ps, options, right(dc));
      return;
    case UNMANGLE_KIND_CHARACTER:
      append_char(ps, static_cast<char>(dc->u.number));
      return;
    case UNMANGLE_KIND_NUMBER:
      append_num(ps, dc->u.number);
      return;
    case UNMANGLE_KIND_DECLTYPE:
      append_literal(ps, "decltype (");
      print_comp(ps, options, left(dc));
      append_char(ps, ')');
      return;

    case UNMANGLE_KIND_LAMBDA:
      print_lambda(ps, options, dc);
      return;

    case UNMANGLE_KIND_UNNAMED_TYPE:
      append_literal(ps, "{unnamed type#");
      append_num(ps, static_cast<long long>(dc->u.number) + 1);
      append_char(ps, '}');
      return;

    case UNMANGLE_KIND_PACK_EXPANSION: {
      comp *pattern = left(dc);
      comp *pack = ps->lambda_tpl ? nullptr : find_pack(ps, pattern, 0);
      if (!pack) {
        // Only function parameter packs (or a lambda's): the pattern as is.
        print_subexpression(ps, options, pattern);
        append_literal(ps, "...");
        return;
      }
      int len = pack_length(pack);
      // The pattern prints once for each element, with pack_index selecting it: T* over the pack
      // (int, char) gives "int*, char*". An empty pack prints nothing, and print_list then takes
      // back its comma.
      for (int i = 0; i < len && !ps->failure; ++i) {
        ps->pack_index = i;
        print_comp(ps, options, pattern);
        if (i < len - 1) append_literal(ps, ", ");
      }
      return;
    }

    case UNMANGLE_KIND_TAGGED_NAME:
      print_comp(ps, options, left(dc));
      append_literal(ps, "[abi:");
      print_comp(ps, options, right(dc));
      append_char(ps, ']');
      return;

    case UNMANGLE_KIND_CLONE:
      print_comp(ps, options, left(dc));
      append_literal(ps, " [clone ");
      print_comp(ps, options, right(dc));
      append_char(ps, ']');
      return;

    case UNMANGLE_KIND_FRIEND:
      print_comp(ps, options, left(dc));
      append_literal(ps, "[friend]");
      return;

    case UNMANGLE_KIND_STRUCTURED_BINDING:
      append_char(ps, '[');
      // The bindings are chained through their right links, and the first is the node itself, so
      // the loop prints the names without descending through print_comp for each link.
      for (comp *b = dc; b && !ps->failure; b = right(b)) {
        if (b != dc) append_literal(ps, ", ");
        print_comp(ps, options, left(b));
      }
      append_char(ps, ']');
      return;

    case UNMANGLE_KIND_MODULE_NAME:
    case UNMANGLE_KIND_MODULE_PARTITION:
      // The left link is the outer part of the module name. The first piece has none and gets no
      // dot, so two pieces print "a.b"; a partition gets its ':' in either case.
      if (left(dc)) print_comp(ps, options, left(dc));
      if (dc->kind == UNMANGLE_KIND_MODULE_PARTITION)
        append_char(ps, ':');
      else if (left(dc))
        append_char(ps, '.');
      print_comp(ps, options, right(dc));
      return;

    case UNMANGLE_KIND_MODULE_ENTITY:
      print_comp(ps, options, left(dc));
      append_char(ps, '@');
      print_comp(ps, options, right(dc));
      return;

    case UNMANGLE_KIND_TEMPLATE_HEAD:
      append_char(ps, '<');
      // The parameters of a head are linked through their right links. Each one prints only
      // itself, so the loop here supplies the commas.
      for (comp *p = left(dc); p && !ps->failure; p = right(p)) {
        if (p != left(dc)) append_literal(ps, ", ");
        print_comp(ps, options, p);
      }
      append_char(ps, '>');
      return;

    case UNMANGLE_KIND_TEMPLATE_TYPE_PARM:
      append_literal(ps, "typename");
      return;
    case UNMANGLE_KIND_TEMPLATE_TEMPLATE_PARM:
      append_literal(ps, "template");
      print_comp(ps, options, left(dc));
      append_literal(ps, " class");
      return;
    case UNMANGLE_KIND_TEMPLATE_PACK_PARM:
      print_comp(ps, options, left(dc));
      append_literal(ps, "...");
      return;

    case UNMANGLE_KIND_CONSTRAINTS:
      print_comp(ps, options, left(dc));
      append_literal(ps, " requires ");
      print_comp(ps, options, right(dc));
      return;

    case UNMANGLE_KIND_EXTENDED_FLOAT:
      append_literal(ps, "_Float");
      append_num(ps, dc->u.ext_float.bits);
      if (dc->u.ext_float.suffix) append_char(ps, 'x');
      return;

    default:
      // Reserved, casts, operand and rest nodes, default arguments and
      // unknown kinds print only as parts of their parents.
      ps->failure = 1;
      return;
  }
}

void print_comp(print_state *ps, int options, comp *dc) {
  if (ps->failure) return;
  // A node may be in progress twice, because a template parameter can legitimately lead back to it
  // once. The third entry finds the guard at 2 and fails, which ends a cycle.
  if (!dc || dc->print_guard > 1 || ps->depth > k_max_print_depth || !spend_work(ps)) {
    ps->failure = 1;
    return;
  }
  ++dc->print_guard;
  ++ps->depth;
  // The entry is a local linked to the caller's, so it has to be unlinked before returning. The
  // guard and the depth are undone here as well, even after a failure, so the tree keeps no print
  // guards.
  component_stack self = {dc, ps->component_stack};
  ps->component_stack = &self;
  print_inner(ps, options, dc);
  ps->component_stack = self.parent;
  --ps->depth;
  --dc->print_guard;
}

}  // namespace

int unmangle_cxx_print_parsed(int options, unmangle_component *tree, unmangle_callback callback, void *opaque) {
  print_state ps;
  ps.len = 0;
  ps.last_char = '\0';
  ps.callback = callback;
  ps.opaque = opaque;
  ps.templates = nullptr;
  ps.modifiers = nullptr;
  ps.failure = 0;
  ps.depth = 0;
  ps.lambda_tpl = 0;
  ps.pack_index = 0;
  ps.flush_count = 0;
  ps.component_stack = nullptr;
  ps.current_template = nullptr;
  ps.total = 0;
  ps.work = k_max_work;

  int references = 0, templates = 0;
  // Must run before the stores are set up, since its totals size them. It borrows the depth field,
  // which is reset before printing.
  count_templates_scopes(&ps, tree, &references, &templates);
  ps.depth = 0;
  ps.num_saved_scopes = references > 0 ? references : 1;
  // The worst case is that each saved scope copies a stack holding every template. The product is
  // only a limit for new_copy, which allocates blocks as they fill; it is kept between 1 and 2^30.
  long copies = static_cast<long>(references) * templates;
  ps.num_copy_templates = copies < 1 ? 1 : copies > (1L << 30) ? (1 << 30) : static_cast<int>(copies);
  ps.next_saved_scope = 0;
  ps.next_copy_template = 0;

  ps.saved_scopes = ps.inline_scopes;
  if (ps.num_saved_scopes > k_inline_scopes) {
    ps.saved_scopes = static_cast<saved_scope *>(std::malloc(ps.num_saved_scopes * sizeof(saved_scope)));
    // Nothing has been printed yet, so the callback is not called at all in this case.
    if (!ps.saved_scopes) return 0;
  }
  ps.copies = reinterpret_cast<copy_block *>(ps.inline_copies);
  ps.copies->next = nullptr;
  ps.copies->capacity = k_inline_copies;
  ps.copies->used = 0;

  print_comp(&ps, options, tree);
  ps.buf[ps.len] = '\0';
  // The rest of the buffer is delivered even after a failure, possibly with length 0. The caller
  // has to use the return value to decide whether the collected text counts.
  callback(ps.buf, ps.len, opaque);

  // Frees the newest block first and stops at the inline one, which has no next and is part of
  // print_state.
  while (ps.copies->next) {
    copy_block *next = ps.copies->next;
    std::free(ps.copies);
    ps.copies = next;
  }
  if (ps.saved_scopes != ps.inline_scopes) std::free(ps.saved_scopes);
  return !ps.failure;
}

int unmangle_cxx_print_tree_cb(int options, unmangle_component *tree, unmangle_callback callback, void *opaque) {
  int ok = unmangle_cxx_print_parsed(options, tree, callback, opaque);
  // Marks left at 2 would make the next counting pass skip nodes and reserve too few scopes, so a
  // tree that may be printed again has them cleared, after a failed print too.
  clear_count_guards(tree, 0);
  return ok;
}

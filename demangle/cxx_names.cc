// C++ demangler, first pass: the component store and its constructors, the
// substitution table, and the productions of mangled names, encodings,
// names and special names (Itanium C++ ABI, section "Mangling").
//
// Traps: the text is only ever read up to its terminating NUL; constructor
// and destructor names take their class from the last source name read,
// which template arguments must not disturb; the standard abbreviations
// print in full before a constructor or destructor of that class.
#include <climits>
#include <cstring>

#include "demangle/cxx_parse.h"

namespace {

using st_t = unmangle_parser_state;
using comp = unmangle_component;

// Which links unmangle_cxx_make_component insists on, by kind.
enum link_rule : unsigned char { BOTH, LEFT, RIGHT, NONE, REFUSED };

// Indexed by kind, so the entries must stay in the order of unmangle_kind and a new kind needs its
// entry at its own number. REFUSED covers payloads that are not a plain pair of links; these have
// their own makers. NONE fits kinds whose links may be filled in later, such as the qualifiers
// that nested_name completes through a hook.
constexpr link_rule k_rules[UNMANGLE_KIND_COUNT] = {
    REFUSED, BOTH,    BOTH,    BOTH,    BOTH,    REFUSED, REFUSED, REFUSED, REFUSED, LEFT,     // 0-9
    LEFT,    BOTH,    LEFT,    LEFT,    LEFT,    LEFT,    LEFT,    LEFT,    LEFT,    LEFT,     // 10-19
    LEFT,    LEFT,    BOTH,    LEFT,    REFUSED, NONE,    NONE,    NONE,    NONE,    NONE,     // 20-29
    NONE,    NONE,    NONE,    NONE,    BOTH,    LEFT,    LEFT,    LEFT,    LEFT,    LEFT,     // 30-39
    REFUSED, LEFT,    NONE,    RIGHT,   BOTH,    REFUSED, BOTH,    NONE,    NONE,    LEFT,     // 40-49
    RIGHT,   REFUSED, REFUSED, LEFT,    LEFT,    LEFT,    BOTH,    BOTH,    BOTH,    BOTH,     // 50-59
    BOTH,    BOTH,    BOTH,    BOTH,    BOTH,    LEFT,    BOTH,    REFUSED, REFUSED, LEFT,     // 60-69
    LEFT,    LEFT,    REFUSED, REFUSED, REFUSED, LEFT,    LEFT,    LEFT,    BOTH,    NONE,     // 70-79
    BOTH,    LEFT,    NONE,    NONE,    LEFT,    RIGHT,   RIGHT,   BOTH,    LEFT,    LEFT,     // 80-89
    NONE,    LEFT,    LEFT,    LEFT,    BOTH,    REFUSED,                                     // 90-95
};

// Hands out the next slot of the store, or null when it is full. Slots are not given back one by
// one; the store is released as a whole. The kind and payload still hold old bytes, so each caller
// must set them.
comp *make_empty(st_t *st) {
  if (st->next_comp >= st->num_comps) return nullptr;
  comp *p = &st->comps[st->next_comp++];
  p->print_guard = 0;
  p->count_guard = 0;
  return p;
}

comp *make_structor(st_t *st, int kind, int which, comp *name) {
  // Null when no source name has been read yet: a constructor with no class before it is
  // malformed.
  if (!name) return nullptr;
  comp *p = make_empty(st);
  if (!p) return nullptr;
  p->kind = kind;
  p->u.structor.kind = which;
  p->u.structor.name = name;
  return p;
}

comp *make_numbered(st_t *st, int kind, comp *link, int num) {
  comp *p = make_empty(st);
  if (!p) return nullptr;
  p->kind = kind;
  // The number lies where the right link is, so the link has to be cleared first; clearing it
  // afterwards would wipe the number out.
  p->u.links.right = nullptr;
  p->u.numbered.link = link;
  p->u.numbered.num = num;
  return p;
}

// "_" is 0 and <number> "_" is number + 1 (lambda, unnamed-type and
// default-argument numbers); -1 on failure.
int compact_number(st_t *st) {
  if (unmangle_cxx_check(st, '_')) return 0;
  // A sign must be caught here: "n0_" would come back from unmangle_cxx_number as 0 and pass the
  // test below.
  if (unmangle_cxx_peek(st) == 'n') return -1;
  int n = unmangle_cxx_number(st);
  // INT_MAX is refused because the result is one higher. "_" gives 0, "0_" gives 1 and "5_" gives
  // 6.
  if (n < 0 || n == INT_MAX || !unmangle_cxx_check(st, '_')) return -1;
  return n + 1;
}

// Wraps DC in a tagged name for each "B" <source name> that follows.
comp *abi_tags(st_t *st, comp *dc) {
  // Reading a tag overwrites last_name. It is put back so that in "N3FooB3tagC1E" the constructor
  // is named after Foo and not after the tag.
  comp *saved_last = st->last_name;
  while (dc && unmangle_cxx_peek(st) == 'B') {
    ++st->pos;
    comp *tag = unmangle_cxx_source_name(st);
    // A missing tag makes the component null, which also ends the loop. Several tags nest, the
    // last one outermost.
    dc = unmangle_cxx_make_component(st, UNMANGLE_KIND_TAGGED_NAME, dc, tag);
  }
  st->last_name = saved_last;
  return dc;
}

// Whether an encoding of NAME mangles its return type: templates do,
// unless they name a constructor, destructor or conversion operator.
bool has_return_type(const comp *dc) {
  // Walks to the part that decides: the entity of a local name, the operand of a function
  // qualifier. A qualified name ends the walk with false, since a plain member of a class template
  // is no template itself.
  while (dc) {
    if (dc->kind == UNMANGLE_KIND_LOCAL_NAME) {
      dc = dc->u.links.right;
    } else if (unmangle_cxx_is_function_qualifier(dc->kind)) {
      dc = dc->u.links.left;
    } else if (dc->kind == UNMANGLE_KIND_TEMPLATE) {
      // The template name may itself be scoped, as in a constructor template, so its last member
      // is looked up before the three exceptions are tested.
      const comp *n = dc->u.links.left;
      while (n && (n->kind == UNMANGLE_KIND_QUALIFIED_NAME || n->kind == UNMANGLE_KIND_LOCAL_NAME))
        n = n->u.links.right;
      return !(n && (n->kind == UNMANGLE_KIND_CTOR || n->kind == UNMANGLE_KIND_DTOR ||
                     n->kind == UNMANGLE_KIND_CONVERSION));
    } else {
      return false;
    }
  }
  return false;
}

comp *strip_function_qualifiers(comp *dc) {
  while (dc && unmangle_cxx_is_function_qualifier(dc->kind)) dc = dc->u.links.left;
  return dc;
}

// Reads C1 to C5, CI1 to CI5 or the D forms. The mangled text does not repeat the class here, so
// the name comes from last_name, which the names read before must have set.
comp *ctor_dtor_name(st_t *st) {
  if (unmangle_cxx_check(st, 'C')) {
    bool inheriting = unmangle_cxx_check(st, 'I');
    char c = unmangle_cxx_next(st);
    if (c < '1' || c > '5') return nullptr;
    // The type after an inheriting constructor is read to get past it and its tree is dropped.
    // last_name is picked up after this step, so moving the read would change which name the
    // constructor can get.
    if (inheriting && !unmangle_cxx_type(st)) return nullptr;
    return make_structor(st, UNMANGLE_KIND_CTOR, c - '0', st->last_name);
  }
  if (!unmangle_cxx_check(st, 'D')) return nullptr;
  int which;
  // There is no D3, so the digit cannot serve as the kind: D0, D1 and D2 become 1, 2 and 3, while
  // D4 and D5 keep their digits.
  switch (unmangle_cxx_next(st)) {
    case '0': which = 1; break;
    case '1': which = 2; break;
    case '2': which = 3; break;
    case '4': which = 4; break;
    case '5': which = 5; break;
    default: return nullptr;
  }
  return make_structor(st, UNMANGLE_KIND_DTOR, which, st->last_name);
}

comp *structured_binding(st_t *st) {
  comp *first = nullptr;
  // Points at the link to fill next, which keeps the bindings in text order without walking the
  // list: "1a1bE" gives a, then b. An immediate "E" leaves the list null, and the caller treats
  // that as failure.
  comp **tail = &first;
  while (!unmangle_cxx_check(st, 'E')) {
    // At the end of the text no name can be read, so the loop fails here instead of running on.
    comp *n = unmangle_cxx_source_name(st);
    comp *link = unmangle_cxx_make_component(st, UNMANGLE_KIND_STRUCTURED_BINDING, n, nullptr);
    if (!link) return nullptr;
    *tail = link;
    tail = &link->u.links.right;
  }
  return first;
}

// Reads what follows "Ul": an optional template head, the parameters, "E" and the number, so "vE_"
// is number 0 and "vE0_" is number 1.
comp *lambda(st_t *st) {
  bool bad = false;
  comp *head = unmangle_cxx_template_head(st, &bad);
  // A null head alone just means that there is none; the flag tells a malformed head apart from an
  // absent one.
  if (bad) return nullptr;
  comp *params = unmangle_cxx_parameter_list(st);
  if (!params || !unmangle_cxx_check(st, 'E')) return nullptr;
  int num = compact_number(st);
  if (num < 0) return nullptr;
  comp *signature = params;
  if (head) {
    // The head was made with its right link open for the parameters; it then stands for the whole
    // signature in the numbered component.
    head->u.links.right = params;
    signature = head;
  }
  return make_numbered(st, UNMANGLE_KIND_LAMBDA, signature, num);
}

comp *unnamed_type(st_t *st) {
  int num = compact_number(st);
  if (num < 0) return nullptr;
  comp *p = unmangle_cxx_make_number(st, UNMANGLE_KIND_UNNAMED_TYPE, num);
  // Registers itself, whatever the caller does with the result, so that later text can refer back
  // to it.
  if (!p || !unmangle_cxx_add_substitution(st, p)) return nullptr;
  return p;
}

// Reads the qualifiers first, though they apply to the name that follows. HOOK is the address of
// the link waiting for that name: for "NK3Foo3barE" it is the left link of the const qualifier,
// and it receives Foo::bar once the prefix is parsed.
comp *nested_name(st_t *st) {
  if (!unmangle_cxx_check(st, 'N')) return nullptr;
  comp *quals = nullptr;
  comp *outer = nullptr;
  comp **hook;
  if (unmangle_cxx_check(st, 'H')) {
    outer = unmangle_cxx_make_component(st, UNMANGLE_KIND_EXPLICIT_OBJECT, nullptr, nullptr);
    if (!outer) return nullptr;
    hook = &outer->u.links.left;
  } else {
    hook = unmangle_cxx_qualifiers(st, &quals, true);
    if (!hook) return nullptr;
    char c = unmangle_cxx_peek(st);
    if (c == 'R' || c == 'O') {
      ++st->pos;
      outer = unmangle_cxx_make_component(
          st, c == 'R' ? UNMANGLE_KIND_LVALUE_REF_THIS : UNMANGLE_KIND_RVALUE_REF_THIS, quals, nullptr);
      if (!outer) return nullptr;
      // Without other qualifiers the hook is the local variable, and the name stored there would
      // not reach the reference qualifier. With them, their chain already hangs below it and the
      // hook points to the chain's open end.
      if (hook == &quals) hook = &outer->u.links.left;
    } else {
      outer = quals;
    }
  }
  comp *prefix = unmangle_cxx_prefix(st, true);
  if (!prefix || !unmangle_cxx_check(st, 'E')) return nullptr;
  *hook = prefix;
  // With no qualifier at all the hook was the local variable and outer is still null, so the bare
  // prefix is the result.
  return outer ? outer : prefix;
}

comp *local_name(st_t *st) {
  if (!unmangle_cxx_check(st, 'Z')) return nullptr;
  // False makes the enclosing function's parameters be read even if the caller did not ask for
  // parameters: the text cannot be followed to the closing "E" without them.
  comp *function = unmangle_cxx_encoding(st, false);
  if (!function || !unmangle_cxx_check(st, 'E')) return nullptr;
  comp *entity;
  if (unmangle_cxx_check(st, 's')) {
    if (!unmangle_cxx_discriminator(st)) return nullptr;
    entity = unmangle_cxx_make_name(st, "string literal", 14);
  } else {
    int num = -1;
    // A "d" places the entity in a default argument: "d_" is number 0, "d0_" is number 1. The
    // initial -1 means that there is no such wrapper.
    if (unmangle_cxx_check(st, 'd')) {
      num = compact_number(st);
      if (num < 0) return nullptr;
    }
    entity = unmangle_cxx_name(st, false);
    // Lambdas and unnamed types carry their own number, so no discriminator is looked for after
    // them.
    if (entity && entity->kind != UNMANGLE_KIND_LAMBDA && entity->kind != UNMANGLE_KIND_UNNAMED_TYPE &&
        !unmangle_cxx_discriminator(st))
      return nullptr;
    if (entity && num >= 0) entity = make_numbered(st, UNMANGLE_KIND_DEFAULT_ARGUMENT, entity, num);
  }
  if (!entity) return nullptr;
  // The enclosing function's return type would read as this entity's.
  if (function->kind == UNMANGLE_KIND_TYPED_NAME && function->u.links.right->kind == UNMANGLE_KIND_FUNCTION_TYPE)
    function->u.links.right->u.links.left = nullptr;
  return unmangle_cxx_make_component(st, UNMANGLE_KIND_LOCAL_NAME, function, entity);
}

// Reads a counted text with "$" escapes into pieces joined left to right. "9_foo$Sbar" counts the
// "_" too: 8 characters remain, "foo" leaves 5, "$S" becomes "/" and leaves 3, and "bar" leaves 0,
// giving foo/bar.
comp *java_resource(st_t *st) {
  int n = unmangle_cxx_number(st);
  // The count includes the "_", so 1 or less would leave no resource name.
  if (n <= 1 || !unmangle_cxx_check(st, '_')) return nullptr;
  --n;
  comp *pieces = nullptr;
  while (n > 0) {
    comp *piece;
    if (unmangle_cxx_peek(st) == '$') {
      ++st->pos;
      int c;
      switch (unmangle_cxx_next(st)) {
        case 'S': c = '/'; break;
        case '_': c = '.'; break;
        case '$': c = '$'; break;
        default: return nullptr;
      }
      piece = unmangle_cxx_make_number(st, UNMANGLE_KIND_CHARACTER, c);
      n -= 2;
    } else {
      // The run ends at the count, at the next "$" or at the end of the text. In that last case an
      // empty run makes a null name, which stops the loop.
      int i = 0;
      while (i < n && st->pos[i] && st->pos[i] != '$') ++i;
      piece = unmangle_cxx_make_name(st, st->pos, i);
      st->pos += i;
      n -= i;
    }
    if (!piece) return nullptr;
    pieces = pieces ? unmangle_cxx_make_component(st, UNMANGLE_KIND_COMPOUND_NAME, pieces, piece) : piece;
    if (!pieces) return nullptr;
  }
  return unmangle_cxx_make_component(st, UNMANGLE_KIND_JAVA_RESOURCE, pieces, nullptr);
}

// One "S" abbreviation in its short and expanded forms. class_name is what a constructor or
// destructor that follows will be called; it is null for "St", a namespace.
struct std_abbreviation {
  char letter;
  const char *short_text;
  const char *full_text;
  const char *class_name;
};

// "Ss" has the class name basic_string, since std::string is an alias: its constructor prints as
// basic_string after the expanded form.
constexpr std_abbreviation k_std_abbreviations[] = {
    {'t', "std", "std", nullptr},
    {'a', "std::allocator", "std::allocator", "allocator"},
    {'b', "std::basic_string", "std::basic_string", "basic_string"},
    {'s', "std::string", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >", "basic_string"},
    {'i', "std::istream", "std::basic_istream<char, std::char_traits<char> >", "basic_istream"},
    {'o', "std::ostream", "std::basic_ostream<char, std::char_traits<char> >", "basic_ostream"},
    {'d', "std::iostream", "std::basic_iostream<char, std::char_traits<char> >", "basic_iostream"},
};

comp *make_std_abbreviation(st_t *st, const char *text) {
  comp *p = make_empty(st);
  if (!p) return nullptr;
  p->kind = UNMANGLE_KIND_STD_ABBREVIATION;
  p->u.name.text = text;
  p->u.name.len = static_cast<int>(std::strlen(text));
  return p;
}

}  // namespace

// Room for two components and one substitution per character, so 10 characters ask for 20
// components and 10 pointers. An empty or oversized text counts as one character, which keeps the
// product from overflowing and the size above zero.
size_t unmangle_cxx_storage_size(size_t len) {
  size_t n = len && len <= static_cast<size_t>(INT_MAX / 2) ? len : 1;
  return 2 * n * sizeof(unmangle_component) + n * sizeof(unmangle_component *);
}

// Needs a state that unmangle_cxx_init_state has filled, because num_comps tells where the table
// begins behind the components. The block must have the size that unmangle_cxx_storage_size gives
// for the same length.
void unmangle_cxx_attach_storage(unmangle_parser_state *st, void *block) {
  st->comps = static_cast<unmangle_component *>(block);
  st->subs = reinterpret_cast<unmangle_component **>(st->comps + st->num_comps);
}

// Sets the limits but no storage. The caller must supply comps and subs before parsing, with room
// for the counts set here, since the component maker checks the count and not the pointer.
void unmangle_cxx_init_state(const char *mangled, int options, size_t len, unmangle_parser_state *st) {
  // The counters are ints; a text too long for them gets no room at all
  // and fails at its first component.
  size_t room = len <= static_cast<size_t>(INT_MAX / 2) ? len : 0;
  st->start = mangled;
  st->end = mangled + len;
  st->options = options;
  st->pos = mangled;
  st->comps = nullptr;
  st->next_comp = 0;
  st->num_comps = static_cast<int>(2 * room);
  st->subs = nullptr;
  st->next_sub = 0;
  st->num_subs = static_cast<int>(room);
  st->last_name = nullptr;
  st->in_expression = 0;
  st->in_conversion = 0;
  st->unresolved_mode = 1;
  st->function_depth = 0;
  st->nesting = 0;
  // A name parses in a few productions per character; only backtracking
  // inside conversion-operator types reads text again.
  st->budget = 64L * static_cast<long>(room) + 4096;
}

// Builds a component with two links after checking them against the rule of its kind. Productions
// rely on this: they pass the result of a nested parse straight in, and a null child makes a null
// parent, so a failure travels up without a test at each step.
unmangle_component *unmangle_cxx_make_component(unmangle_parser_state *st, int kind, unmangle_component *left,
                                                unmangle_component *right) {
  // A positive kind beyond the table is accepted with the LEFT rule; a negative one is refused.
  link_rule rule = kind >= 0 && kind < UNMANGLE_KIND_COUNT ? k_rules[kind] : kind > 0 ? LEFT : REFUSED;
  switch (rule) {
    case BOTH:
      if (!left || !right) return nullptr;
      break;
    case LEFT:
      if (!left) return nullptr;
      break;
    case RIGHT:
      if (!right) return nullptr;
      break;
    case NONE:
      break;
    case REFUSED:
      return nullptr;
  }
  comp *p = make_empty(st);
  if (!p) return nullptr;
  p->kind = kind;
  p->u.links.left = left;
  p->u.links.right = right;
  return p;
}

// Keeps a pointer to the text, which lies in the mangled string or in a constant. An empty or
// negative length gives null.
unmangle_component *unmangle_cxx_make_name(unmangle_parser_state *st, const char *text, int len) {
  comp *p = make_empty(st);
  if (!p || !text || len <= 0) return nullptr;
  p->kind = UNMANGLE_KIND_NAME;
  p->u.name.text = text;
  p->u.name.len = len;
  return p;
}

unmangle_component *unmangle_cxx_make_number(unmangle_parser_state *st, int kind, int number) {
  comp *p = make_empty(st);
  if (!p) return nullptr;
  p->kind = kind;
  p->u.number = number;
  return p;
}

// ROW is not checked; it must be an index of unmangle_builtin_types.
unmangle_component *unmangle_cxx_make_builtin(unmangle_parser_state *st, int row) {
  comp *p = make_empty(st);
  if (!p) return nullptr;
  p->kind = UNMANGLE_KIND_BUILTIN_TYPE;
  p->u.builtin = &unmangle_builtin_types[row];
  return p;
}

// Appends a candidate for later "S" references. The position is the identity ("S_" is entry 0,
// "S0_" entry 1), so one entry too many, missing or out of order shifts every later reference.
// Null is refused, which lets callers pass a fresh result untested.
bool unmangle_cxx_add_substitution(unmangle_parser_state *st, unmangle_component *dc) {
  if (!dc || st->next_sub >= st->num_subs) return false;
  st->subs[st->next_sub++] = dc;
  return true;
}

// Reads an optional "n" for minus, then digits. No digits give 0 with nothing consumed after the
// sign. Overflow gives -1, the same as "n1", so callers that need a count treat any negative as
// failure.
int unmangle_cxx_number(unmangle_parser_state *st) {
  bool negative = unmangle_cxx_check(st, 'n');
  int value = 0;
  while (unmangle_cxx_is_digit(unmangle_cxx_peek(st))) {
    int digit = unmangle_cxx_peek(st) - '0';
    // Tested before multiplying. With a 32-bit int, 214748364 may still take the digit 7 but not
    // 8, because (INT_MAX - 8) / 10 is 214748363.
    if (value > (INT_MAX - digit) / 10) return -1;
    value = value * 10 + digit;
    ++st->pos;
  }
  return negative ? -value : value;
}

// Skips an optional discriminator and drops its value; true when there is none. "_5" and "__5" are
// complete, while "__12_" needs the closing "_" because its number is 10 or more.
bool unmangle_cxx_discriminator(unmangle_parser_state *st) {
  if (!unmangle_cxx_check(st, '_')) return true;
  bool double_underscore = unmangle_cxx_check(st, '_');
  int num = unmangle_cxx_number(st);
  if (num < 0) return false;
  if (double_underscore && num >= 10 && !unmangle_cxx_check(st, '_')) return false;
  return true;
}

// Skips "h" number "_" or "v" number "_" number "_". The values are not kept, and a negative one
// such as "n16" is normal, so the results are not tested. After an overflow the unread digits make
// the check for "_" fail.
bool unmangle_cxx_call_offset(unmangle_parser_state *st) {
  char c = unmangle_cxx_next(st);
  if (c == 'h') {
    unmangle_cxx_number(st);
  } else if (c == 'v') {
    unmangle_cxx_number(st);
    if (!unmangle_cxx_check(st, '_')) return false;
    unmangle_cxx_number(st);
  } else {
    return false;
  }
  return unmangle_cxx_check(st, '_');
}

unmangle_component *unmangle_cxx_source_name(unmangle_parser_state *st) {
  int len = unmangle_cxx_number(st);
  // Compares with the text that is left, so "12foo" is refused instead of being read past the end.
  if (len <= 0 || static_cast<size_t>(st->end - st->pos) < static_cast<size_t>(len)) return nullptr;
  const char *text = st->pos;
  // The text holds no NUL before its end, so the length check suffices.
  st->pos += len;
  if ((st->options & UNMANGLE_OPT_JAVA) && unmangle_cxx_peek(st) == '$') ++st->pos;
  comp *name;
  // The length is tested first because characters 8 and 9 of the name are examined. "_GLOBAL__N_1"
  // has 12 characters and is replaced by the constant text.
  if (len >= 10 && std::memcmp(text, "_GLOBAL_", 8) == 0 && (text[8] == '.' || text[8] == '_' || text[8] == '$') &&
      text[9] == 'N')
    name = unmangle_cxx_make_name(st, "(anonymous namespace)", 21);
  else
    name = unmangle_cxx_make_name(st, text, len);
  // A constructor or destructor read later takes its class from here.
  st->last_name = name;
  return name;
}

// Reads any number of "W" parts, each wrapping the one before: "W3fooW3bar" gives bar inside foo.
// *MODULE may already hold a module from a substitution and is extended. With no "W" it stays as
// it is and the result is true.
bool unmangle_cxx_module_name(unmangle_parser_state *st, unmangle_component **module) {
  while (unmangle_cxx_check(st, 'W')) {
    bool partition = unmangle_cxx_check(st, 'P');
    comp *name = unmangle_cxx_source_name(st);
    *module = unmangle_cxx_make_component(
        st, partition ? UNMANGLE_KIND_MODULE_PARTITION : UNMANGLE_KIND_MODULE_NAME, *module, name);
    // Every level is a candidate of its own. A name that could not be read has made *MODULE null,
    // which is refused here.
    if (!unmangle_cxx_add_substitution(st, *module)) return false;
  }
  return true;
}

// Resolves "S" either to an entry of the table or to a standard abbreviation. An entry is returned
// as the very component stored, so one component can hang in several places of the tree; changing
// it changes all of them.
unmangle_component *unmangle_cxx_substitution(unmangle_parser_state *st, bool prefix) {
  if (!unmangle_cxx_check(st, 'S')) return nullptr;
  char c = unmangle_cxx_peek(st);
  if (c == '_' || unmangle_cxx_is_digit(c) || unmangle_cxx_is_upper(c)) {
    unsigned id = 0;
    if (c != '_') {
      for (;;) {
        c = unmangle_cxx_next(st);
        unsigned digit;
        if (unmangle_cxx_is_digit(c))
          digit = static_cast<unsigned>(c - '0');
        else if (unmangle_cxx_is_upper(c))
          digit = static_cast<unsigned>(c - 'A' + 10);
        else
          return nullptr;
        // Base 36 with digits before capital letters, tested for overflow before each step. "S10_"
        // reads as 36 and the increment below makes it entry 37, because "S_" already took entry
        // 0.
        if (id > (UINT_MAX - digit) / 36) return nullptr;
        id = id * 36 + digit;
        if (unmangle_cxx_peek(st) == '_') break;
      }
      if (id == UINT_MAX) return nullptr;
      ++id;
    }
    ++st->pos;  // the closing "_"
    // Only what has been registered so far can be named; this also keeps the index inside the
    // table.
    if (id >= static_cast<unsigned>(st->next_sub)) return nullptr;
    return st->subs[id];
  }

  const std_abbreviation *row = nullptr;
  for (const std_abbreviation &a : k_std_abbreviations)
    if (a.letter == c) row = &a;
  if (!row) return nullptr;
  bool full = (st->options & UNMANGLE_OPT_VERBOSE) != 0;
  if (!full && prefix) {
    // The letter itself is not consumed yet, so the next character is the one after it. In
    // "NSsC1Ev" that is "C", and the expanded form is chosen.
    char after = unmangle_cxx_peek_next(st);
    full = after == 'C' || after == 'D';
  }
  ++st->pos;
  if (row->class_name) {
    // The abbreviation stands in for a source name here, so it must set last_name itself for a
    // constructor that follows.
    st->last_name = make_std_abbreviation(st, row->class_name);
    if (!st->last_name) return nullptr;
  }
  comp *dc = make_std_abbreviation(st, full ? row->full_text : row->short_text);
  // A plain abbreviation is not entered in the table, but with a tag it is a new entity and
  // becomes a candidate.
  if (dc && unmangle_cxx_peek(st) == 'B') {
    dc = abi_tags(st, dc);
    if (!unmangle_cxx_add_substitution(st, dc)) return nullptr;
  }
  return dc;
}

unmangle_component *unmangle_cxx_mangled_name(unmangle_parser_state *st, bool top_level) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  // The check consumes the "_" in both cases; a nested mangled name may lack it, a top-level one
  // may not.
  if (!unmangle_cxx_check(st, '_') && top_level) return nullptr;
  if (!unmangle_cxx_check(st, 'Z')) return nullptr;
  comp *dc = unmangle_cxx_encoding(st, top_level);
  // Clone suffixes are read just when parameters are, because otherwise the parser stops before
  // reaching them.
  if (dc && top_level && (st->options & UNMANGLE_OPT_PARAMS)) {
    while (unmangle_cxx_peek(st) == '.') {
      char c = unmangle_cxx_peek_next(st);
      // Any other character after the dot ends the loop. The rest stays unread, and the caller
      // sees it as leftover text.
      if (!unmangle_cxx_is_lower(c) && !unmangle_cxx_is_digit(c) && c != '_') break;
      const char *suffix = st->pos;
      st->pos += 2;
      while (unmangle_cxx_is_lower(*st->pos) || unmangle_cxx_is_digit(*st->pos) || *st->pos == '_') ++st->pos;
      // Groups of digits belong to the word before them: ".constprop.0" is one suffix, while a
      // further ".part.1" wraps the result in a second clone.
      while (st->pos[0] == '.' && unmangle_cxx_is_digit(st->pos[1])) {
        st->pos += 2;
        while (unmangle_cxx_is_digit(*st->pos)) ++st->pos;
      }
      comp *name = unmangle_cxx_make_name(st, suffix, static_cast<int>(st->pos - suffix));
      dc = unmangle_cxx_make_component(st, UNMANGLE_KIND_CLONE, dc, name);
      if (!dc) return nullptr;
    }
  }
  return dc;
}

// Reads a name and, unless it is a data object, its function type. At top level without
// UNMANGLE_OPT_PARAMS it returns after the name and leaves the types unread.
unmangle_component *unmangle_cxx_encoding(unmangle_parser_state *st, bool top_level) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  char c = unmangle_cxx_peek(st);
  if (c == 'G' || c == 'T') return unmangle_cxx_special_name(st);

  comp *dc = unmangle_cxx_name(st, false);
  if (!dc) return nullptr;
  if (top_level && !(st->options & UNMANGLE_OPT_PARAMS)) {
    // These qualifiers belong to the signature, so they go when the signature is not shown, also
    // from the entity inside a local name.
    dc = strip_function_qualifiers(dc);
    if (dc && dc->kind == UNMANGLE_KIND_LOCAL_NAME) {
      dc->u.links.right = strip_function_qualifiers(dc->u.links.right);
      if (!dc->u.links.right) return nullptr;
    }
    return dc;
  }
  c = unmangle_cxx_peek(st);
  // Nothing after the name means a variable; "E" closes the construct around a nested encoding.
  if (c == '\0' || c == 'E') return dc;

  // Whether the first type is the return type follows from the name alone: in "3fooIiEvT_" the
  // name is a template and "v" is its return type, while in "3fooi" the "i" is a parameter.
  comp *type = unmangle_cxx_bare_function_type(st, has_return_type(dc));
  if (!type) return nullptr;
  if (!top_level && dc->kind == UNMANGLE_KIND_LOCAL_NAME && type->kind == UNMANGLE_KIND_FUNCTION_TYPE)
    type->u.links.left = nullptr;
  if (unmangle_cxx_check(st, 'Q')) {
    comp *clause = unmangle_cxx_expression_mode(st);
    type = unmangle_cxx_make_component(st, UNMANGLE_KIND_CONSTRAINTS, type, clause);
  }
  return unmangle_cxx_make_component(st, UNMANGLE_KIND_TYPED_NAME, dc, type);
}

// SUBSTITUTABLE tells whether the finished name becomes a candidate: callers that read the name of
// a function or variable pass false. FROM_TABLE keeps a name that came through a substitution from
// being entered a second time.
unmangle_component *unmangle_cxx_name(unmangle_parser_state *st, bool substitutable) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  comp *dc;
  bool from_table = false;
  switch (unmangle_cxx_peek(st)) {
    // Template arguments of a nested name are consumed by unmangle_cxx_prefix, so this case
    // returns without the test for "I" below.
    case 'N':
      dc = nested_name(st);
      if (dc && substitutable && !unmangle_cxx_add_substitution(st, dc)) return nullptr;
      return dc;
    case 'Z':
      dc = local_name(st);
      if (dc && substitutable && !unmangle_cxx_add_substitution(st, dc)) return nullptr;
      return dc;
    case 'S':
      // "St" followed by a name is a scope, not a finished name: "St6vector" becomes the qualified
      // name std::vector.
      if (unmangle_cxx_peek_next(st) == 't') {
        st->pos += 2;
        comp *std_name = unmangle_cxx_make_name(st, "std", 3);
        dc = std_name ? unmangle_cxx_unqualified_name(st, std_name, nullptr) : nullptr;
        break;
      }
      dc = unmangle_cxx_substitution(st, false);
      // A module from the table is not a name yet; the entity that belongs to it follows and is
      // new to the table.
      if (dc && (dc->kind == UNMANGLE_KIND_MODULE_NAME || dc->kind == UNMANGLE_KIND_MODULE_PARTITION))
        dc = unmangle_cxx_unqualified_name(st, nullptr, dc);
      else
        from_table = true;
      break;
    default:
      dc = unmangle_cxx_unqualified_name(st, nullptr, nullptr);
      break;
  }
  if (!dc) return nullptr;
  // The template name must be entered before its arguments are read, since they add candidates
  // too. "3FooIiE" enters Foo first and Foo<int> at the end.
  if (unmangle_cxx_peek(st) == 'I') {
    // An unscoped template name is a candidate itself unless it came from
    // the table.
    if (!from_table && !unmangle_cxx_add_substitution(st, dc)) return nullptr;
    dc = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE, dc, unmangle_cxx_template_args(st));
    if (!dc) return nullptr;
    from_table = false;
  }
  if (substitutable && !from_table && !unmangle_cxx_add_substitution(st, dc)) return nullptr;
  return dc;
}

// Extends RET piece by piece until "E", which is left for the caller to consume. An immediate "E"
// gives null, and so does the end of the text.
unmangle_component *unmangle_cxx_prefix(unmangle_parser_state *st, bool substitutions) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  comp *ret = nullptr;
  for (;;) {
    char c = unmangle_cxx_peek(st);
    if (c == '\0') return nullptr;
    if (c == 'E') return ret;
    // The marker adds nothing to the name, so it is skipped without touching RET.
    if (c == 'M') {
      ++st->pos;
      continue;
    }
    bool from_table = false;
    // Tested before the general case because "D" also starts destructors and structured bindings.
    // A decltype, like a template parameter below, can stand only at the start of the prefix.
    if (c == 'D' && (unmangle_cxx_peek_next(st) == 'T' || unmangle_cxx_peek_next(st) == 't')) {
      if (ret) return nullptr;
      ret = unmangle_cxx_type(st);
    } else if (c == 'I') {
      if (!ret) return nullptr;
      ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE, ret, unmangle_cxx_template_args(st));
    } else if (c == 'T') {
      if (ret) return nullptr;
      ret = unmangle_cxx_template_param(st);
    } else if (c == 'S') {
      // True lets an abbreviation expand when a constructor or destructor follows it.
      comp *sub = unmangle_cxx_substitution(st, true);
      if (sub && (sub->kind == UNMANGLE_KIND_MODULE_NAME || sub->kind == UNMANGLE_KIND_MODULE_PARTITION)) {
        ret = unmangle_cxx_unqualified_name(st, ret, sub);
      } else {
        if (ret) return nullptr;
        ret = sub;
        from_table = true;
      }
    } else {
      ret = unmangle_cxx_unqualified_name(st, ret, nullptr);
    }
    if (!ret) return nullptr;
    // Each prefix that is continued becomes a candidate; the last one does not, as the caller
    // decides about the whole name. "N1A1B1CE" enters A and A::B here and leaves A::B::C to
    // unmangle_cxx_name.
    if (substitutions && !from_table && unmangle_cxx_peek(st) != 'E' && !unmangle_cxx_add_substitution(st, ret))
      return nullptr;
  }
}

// Reads one name without its scope, chosen by the first one or two characters after an optional
// module and friend mark. The wrappers go on in a fixed order: module, tags, friend and,
// outermost, the scope.
unmangle_component *unmangle_cxx_unqualified_name(unmangle_parser_state *st, unmangle_component *scope,
                                                  unmangle_component *module) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  if (!unmangle_cxx_module_name(st, &module)) return nullptr;
  bool is_friend = unmangle_cxx_check(st, 'F');
  char c = unmangle_cxx_peek(st);
  char next = unmangle_cxx_peek_next(st);
  comp *ret;
  if (unmangle_cxx_is_digit(c)) {
    ret = unmangle_cxx_source_name(st);
  } else if (unmangle_cxx_is_lower(c)) {
    if (c == 'o' && next == 'n') st->pos += 2;
    // An operator's name is not part of the expression around it, so the flag is off while the
    // name is read and is restored even when that fails.
    int was_expression = st->in_expression;
    st->in_expression = 0;
    ret = unmangle_cxx_operator_name(st);
    st->in_expression = was_expression;
    // A literal operator is followed by its suffix, which becomes the operand of a unary
    // expression. A missing suffix makes the result null.
    if (ret && ret->kind == UNMANGLE_KIND_OPERATOR && std::strcmp(ret->u.op->code, "li") == 0)
      ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_UNARY_EXPRESSION, ret, unmangle_cxx_source_name(st));
  } else if (c == 'D' && next == 'C') {
    st->pos += 2;
    ret = structured_binding(st);
  } else if (c == 'C' || c == 'D') {
    ret = ctor_dtor_name(st);
  } else if (c == 'L') {
    // The "L" itself leaves no trace in the tree; a discriminator may follow the name and is
    // skipped.
    ++st->pos;
    ret = unmangle_cxx_source_name(st);
    if (ret && !unmangle_cxx_discriminator(st)) return nullptr;
  } else if (c == 'U' && next == 'l') {
    st->pos += 2;
    ret = lambda(st);
  } else if (c == 'U' && next == 't') {
    st->pos += 2;
    ret = unnamed_type(st);
  } else {
    return nullptr;
  }
  if (!ret) return nullptr;
  if (module) ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_MODULE_ENTITY, ret, module);
  ret = abi_tags(st, ret);
  if (ret && is_friend) ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_FRIEND, ret, nullptr);
  if (ret && scope) ret = unmangle_cxx_make_component(st, UNMANGLE_KIND_QUALIFIED_NAME, scope, ret);
  return ret;
}

// Reads the "T" and "G" forms: tables, type information, thunks, guards and the like. Most cases
// hand the nested parse straight to unmangle_cxx_make_component, whose rule turns a failed operand
// into a failed name.
unmangle_component *unmangle_cxx_special_name(unmangle_parser_state *st) {
  unmangle_nesting guard(st);
  if (!guard.ok) return nullptr;
  char c = unmangle_cxx_next(st);
  if (c == 'T') {
    switch (unmangle_cxx_peek(st)) {
      case 'V':
        ++st->pos;
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_VTABLE, unmangle_cxx_type(st), nullptr);
      case 'T':
        ++st->pos;
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_VTT, unmangle_cxx_type(st), nullptr);
      case 'I':
        ++st->pos;
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_TYPEINFO, unmangle_cxx_type(st), nullptr);
      case 'S':
        ++st->pos;
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_TYPEINFO_NAME, unmangle_cxx_type(st), nullptr);
      case 'F':
        ++st->pos;
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_TYPEINFO_FN, unmangle_cxx_type(st), nullptr);
      case 'J':
        ++st->pos;
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_JAVA_CLASS, unmangle_cxx_type(st), nullptr);
      case 'A':
        ++st->pos;
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_TEMPLATE_PARAM_OBJECT, unmangle_cxx_template_arg(st),
                                           nullptr);
      case 'H':
        ++st->pos;
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_TLS_INIT, unmangle_cxx_name(st, false), nullptr);
      case 'W':
        ++st->pos;
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_TLS_WRAPPER, unmangle_cxx_name(st, false), nullptr);
      case 'C': {
        ++st->pos;
        comp *derived = unmangle_cxx_type(st);
        // The offset between the two types is checked and dropped. The type read second becomes
        // the left link and the first one the right.
        if (!derived || unmangle_cxx_number(st) < 0 || !unmangle_cxx_check(st, '_')) return nullptr;
        comp *base = unmangle_cxx_type(st);
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_CONSTRUCTION_VTABLE, base, derived);
      }
      case 'h':
        // The letter is not skipped here, because unmangle_cxx_call_offset reads the "h" or "v"
        // itself.
        if (!unmangle_cxx_call_offset(st)) return nullptr;
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_THUNK, unmangle_cxx_encoding(st, false), nullptr);
      case 'v':
        if (!unmangle_cxx_call_offset(st)) return nullptr;
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_VIRTUAL_THUNK, unmangle_cxx_encoding(st, false),
                                           nullptr);
      case 'c':
        ++st->pos;
        // The "c" is skipped above, then two complete offsets follow, each with its own letter.
        if (!unmangle_cxx_call_offset(st) || !unmangle_cxx_call_offset(st)) return nullptr;
        return unmangle_cxx_make_component(st, UNMANGLE_KIND_COVARIANT_THUNK, unmangle_cxx_encoding(st, false),
                                           nullptr);
      default:
        return nullptr;
    }
  }
  if (c != 'G') return nullptr;
  switch (unmangle_cxx_next(st)) {
    case 'V':
      return unmangle_cxx_make_component(st, UNMANGLE_KIND_GUARD, unmangle_cxx_name(st, false), nullptr);
    case 'R': {
      comp *name = unmangle_cxx_name(st, false);
      if (!name) return nullptr;
      // A missing number reads as 0, so the component is made in that case too.
      comp *num = unmangle_cxx_make_number(st, UNMANGLE_KIND_NUMBER, unmangle_cxx_number(st));
      return unmangle_cxx_make_component(st, UNMANGLE_KIND_REFTEMP, name, num);
    }
    case 'A':
      return unmangle_cxx_make_component(st, UNMANGLE_KIND_HIDDEN_ALIAS, unmangle_cxx_encoding(st, false), nullptr);
    case 'T': {
      // One letter is consumed whatever it is, and anything but "n" counts as a transaction clone.
      bool non_transaction = unmangle_cxx_next(st) == 'n';
      return unmangle_cxx_make_component(
          st, non_transaction ? UNMANGLE_KIND_NONTRANSACTION_CLONE : UNMANGLE_KIND_TRANSACTION_CLONE,
          unmangle_cxx_encoding(st, false), nullptr);
    }
    case 'I': {
      comp *module = nullptr;
      if (!unmangle_cxx_module_name(st, &module)) return nullptr;
      // With no "W" part the module is still null, and the kind's rule refuses it.
      return unmangle_cxx_make_component(st, UNMANGLE_KIND_MODULE_INIT, module, nullptr);
    }
    case 'r':
      return java_resource(st);
    default:
      return nullptr;
  }
}

// C++ demangler entry points: demangling through a callback or into a heap
// text, the Java flavour, the "_GLOBAL_" constructor and destructor list
// names, constructor and destructor kinds, and the tree interface (parse a
// name into components, print chosen subtrees, fill caller-made components).
//
// Each call parses into one block that holds both the component store and
// the substitution table, and prints into one growing buffer.
#include <cstdlib>
#include <cstring>

#include "demangle/cxx_parse.h"

namespace {

using comp = unmangle_component;

// The prefix of the text picks one of these once in core, and the choice decides which production
// reads the text; it stays the same when core parses a second time.
enum name_class { MANGLED, TYPE, GLOBAL_CONSTRUCTORS, GLOBAL_DESTRUCTORS };

// The part of a "_GLOBAL_" list name after its 11 characters: a mangled
// encoding or special name (parameters always read), or a plain name.
comp *global_list_name(unmangle_parser_state *st, name_class which) {
  st->pos = st->start + 11;
  comp *inner;
  if (st->pos[0] == '_' && st->pos[1] == 'Z') {
    st->pos += 2;
    char c = unmangle_cxx_peek(st);
    inner = c == 'G' || c == 'T' ? unmangle_cxx_special_name(st) : unmangle_cxx_encoding(st, false);
  } else {
    // With nothing after the prefix the length is 0, for which unmangle_cxx_make_name gives null.
    inner = unmangle_cxx_make_name(st, st->pos, static_cast<int>(std::strlen(st->pos)));
  }
  // A null inner needs no test of its own: both kinds insist on a left link, so the result is null
  // as well.
  comp *dc = unmangle_cxx_make_component(
      st, which == GLOBAL_CONSTRUCTORS ? UNMANGLE_KIND_GLOBAL_CONSTRUCTORS : UNMANGLE_KIND_GLOBAL_DESTRUCTORS, inner,
      nullptr);
  // Text left after the inner name, such as a clone suffix, is dropped. Without this step core
  // would reject the name whenever parameters are asked for.
  st->pos = st->end;
  return dc;
}

// Names up to this length parse in storage on the stack.
constexpr size_t k_stack_storage_length = 256;

// Classifies the text by its prefix, parses it and prints the tree through the callback. The
// result is 0 for a text of no accepted form, a refused length, lack of memory, or a parse or
// print that fails. MANGLED must be a NUL-terminated text, not null.
int core(const char *mangled, int options, unmangle_callback callback, void *opaque) {
  name_class which;
  // This test comes first, so a text with "_Z" is read as a mangled name even when
  // UNMANGLE_OPT_TYPES is set; a bare type such as "i" is accepted through that option alone.
  if (mangled[0] == '_' && mangled[1] == 'Z') {
    which = MANGLED;
  } else if (std::strncmp(mangled, "_GLOBAL_", 8) == 0 &&
             (mangled[8] == '.' || mangled[8] == '_' || mangled[8] == '$') &&
             (mangled[9] == 'I' || mangled[9] == 'D') && mangled[10] == '_') {
    which = mangled[9] == 'I' ? GLOBAL_CONSTRUCTORS : GLOBAL_DESTRUCTORS;
  } else if (options & UNMANGLE_OPT_TYPES) {
    which = TYPE;
  } else {
    return 0;
  }
  size_t len = std::strlen(mangled);
  if (len > UNMANGLE_MAX_LENGTH && !(options & UNMANGLE_OPT_NO_LIMIT)) return 0;

  // Exactly what unmangle_cxx_storage_size asks for at 256 characters: 512 components, then 256
  // substitution pointers. A name of 257 characters goes to malloc. The alignment is needed
  // because components are placed in these raw bytes.
  alignas(comp) unsigned char small[2 * k_stack_storage_length * sizeof(comp) + k_stack_storage_length * sizeof(comp *)];
  static_assert(sizeof small == 2 * k_stack_storage_length * sizeof(comp) + k_stack_storage_length * sizeof(comp *));
  int unresolved_mode = 1;
  for (;;) {
    unmangle_parser_state st;
    // A failed round leaves used slots and substitutions behind, so each round starts from a fresh
    // state. The mode has to be set after this call, which resets it to 1.
    unmangle_cxx_init_state(mangled, options, len, &st);
    st.unresolved_mode = unresolved_mode;
    size_t size = unmangle_cxx_storage_size(len);
    void *block = size <= sizeof small ? small : std::malloc(size);
    if (!block) return 0;
    unmangle_cxx_attach_storage(&st, block);

    comp *dc;
    switch (which) {
      case MANGLED: dc = unmangle_cxx_mangled_name(&st, true); break;
      case TYPE: dc = unmangle_cxx_type(&st); break;
      default: dc = global_list_name(&st, which); break;
    }
    // With parameters asked for, the whole text must have been read. Without them the parser stops
    // after the name: "_Z3fooi" ends with "i" unread, and that is no failure.
    if ((options & UNMANGLE_OPT_PARAMS) && *st.pos) dc = nullptr;
    // The tree lives in the block, so it must be printed before the block is freed.
    int ok = dc ? unmangle_cxx_print_parsed(options, dc, callback, opaque) : 0;
    if (block != small) std::free(block);
    // A tree that parsed but did not print ends here with 0; a second round is tried for failed
    // parses alone.
    if (dc) return ok;
    // An "sr" name read as a scope prefix may have been a type after all.
    if (st.unresolved_mode != -1) return 0;
    unresolved_mode = 0;
  }
}

// Parses with storage from malloc and no length limit; the tree interface
// and the constructor/destructor queries share it. *COMPS receives the
// component array on success.
comp *parse_unlimited(const char *mangled, int options, comp **comps) {
  bool mangled_name = mangled[0] == '_' && mangled[1] == 'Z';
  if (!mangled_name && !(options & UNMANGLE_OPT_TYPES)) return nullptr;
  size_t len = std::strlen(mangled);
  unmangle_parser_state st;
  unmangle_cxx_init_state(mangled, options, len, &st);
  // At least one slot, so that malloc is not asked for zero bytes: a null answer to that would
  // pass for exhausted memory. The sizes below must cover the counts that unmangle_cxx_init_state
  // derived from the same length.
  size_t n = len ? len : 1;
  st.comps = static_cast<comp *>(std::malloc(2 * n * sizeof(comp)));
  st.subs = static_cast<comp **>(std::malloc(n * sizeof(comp *)));
  if (!st.comps || !st.subs) {
    std::free(st.comps);
    std::free(st.subs);
    return nullptr;
  }
  comp *dc = mangled_name ? unmangle_cxx_mangled_name(&st, true) : unmangle_cxx_type(&st);
  // The table is a separate block because it is needed during the parse alone; the links of the
  // tree point at components, not into the table.
  std::free(st.subs);
  // On failure *COMPS is left untouched, which is why the callers set it to null beforehand.
  if (!dc || ((options & UNMANGLE_OPT_PARAMS) && *st.pos)) {
    std::free(st.comps);
    return nullptr;
  }
  *comps = st.comps;
  return dc;
}

// Parses the name and walks down to its last member: right through scopes, left through typed
// names and templates. For "_ZN3FooC1Ev" the qualified name leads right to the constructor and
// *CTOR becomes 1. Both results start at 0, so every early end answers "neither".
void structor_kinds(const char *mangled, int *ctor, int *dtor) {
  *ctor = 0;
  *dtor = 0;
  if (mangled[0] != '_' || mangled[1] != 'Z') return;
  comp *comps = nullptr;
  comp *dc = parse_unlimited(mangled, UNMANGLE_STYLE_ITANIUM, &comps);
  while (dc) {
    if (dc->kind == UNMANGLE_KIND_QUALIFIED_NAME || dc->kind == UNMANGLE_KIND_LOCAL_NAME) {
      dc = dc->u.links.right;
    } else if (dc->kind == UNMANGLE_KIND_TYPED_NAME || dc->kind == UNMANGLE_KIND_TEMPLATE) {
      dc = dc->u.links.left;
    } else {
      if (dc->kind == UNMANGLE_KIND_CTOR) *ctor = dc->u.structor.kind;
      if (dc->kind == UNMANGLE_KIND_DTOR) *dtor = dc->u.structor.kind;
      break;
    }
  }
  // Still null when the parse failed, and free() ignores null.
  std::free(comps);
}

// Memory from a caller may hold anything, while the printer's two counters have to start at 0. The
// parser does the same for its own components in make_empty.
void clear_guards(comp *p) {
  p->print_guard = 0;
  p->count_guard = 0;
}

}  // namespace

// Adds one piece and grows the block by doubling. A first piece of 5 characters needs 6 bytes with
// the NUL, so the size goes 2, 4, 8. Once memory has run out, failed stays set and later pieces
// are dropped.
void unmangle_growing_buffer_append(const char *text, size_t len, void *opaque) {
  auto *gb = static_cast<unmangle_growing_buffer *>(opaque);
  size_t need = gb->len + len + 1;
  if (gb->alloc < need) {
    if (gb->failed) return;
    size_t size = gb->alloc ? gb->alloc : 2;
    while (size < need) size *= 2;
    // The result goes to a separate variable because a failed realloc leaves the old block
    // allocated; it still has to be freed through gb->text.
    char *grown = static_cast<char *>(std::realloc(gb->text, size));
    if (!grown) {
      std::free(gb->text);
      gb->text = nullptr;
      gb->len = 0;
      gb->alloc = 0;
      gb->failed = 1;
      return;
    }
    gb->text = grown;
    gb->alloc = size;
  }
  if (gb->failed) return;
  std::memcpy(gb->text + gb->len, text, len);
  gb->len += len;
  // Terminated after each piece, so the text is a complete C string whenever printing stops.
  gb->text[gb->len] = '\0';
}

int unmangle_cxx_cb(const char *mangled, int options, unmangle_callback callback, void *opaque) {
  return core(mangled, options, callback, opaque);
}

// If memory runs out while appending, the buffer's text is null, so the caller gets null even when
// core reports success.
char *unmangle_cxx(const char *mangled, int options) {
  unmangle_growing_buffer gb = {nullptr, 0, 0, 0};
  if (!core(mangled, options, unmangle_growing_buffer_append, &gb)) {
    std::free(gb.text);
    return nullptr;
  }
  return gb.text;
}

// Asking for parameters also makes core insist that the whole text was read; the Java option lets
// unmangle_cxx_source_name skip a "$" after a name.
constexpr int k_java_options = UNMANGLE_OPT_PARAMS | UNMANGLE_OPT_JAVA | UNMANGLE_OPT_RETURN_LAST;

int unmangle_java_cb(const char *mangled, unmangle_callback callback, void *opaque) {
  return core(mangled, k_java_options, callback, opaque);
}

char *unmangle_java(const char *mangled) { return unmangle_cxx(mangled, k_java_options); }

int unmangle_cxx_ctor_kind(const char *mangled) {
  int ctor, dtor;
  structor_kinds(mangled, &ctor, &dtor);
  return ctor;
}

// Counts D0 as 1, so "_ZN3FooD1Ev" gives 2.
int unmangle_cxx_dtor_kind(const char *mangled) {
  int ctor, dtor;
  structor_kinds(mangled, &ctor, &dtor);
  return dtor;
}

// Release the tree through *STORAGE, not through the returned root, which may lie in the middle of
// the array. *STORAGE is not written on failure.
unmangle_component *unmangle_cxx_parse_tree(const char *mangled, int options, void **storage) {
  comp *comps = nullptr;
  comp *dc = parse_unlimited(mangled, options, &comps);
  if (dc) *storage = comps;
  return dc;
}

char *unmangle_cxx_print_tree(int options, unmangle_component *tree, int estimate, size_t *allocated) {
  unmangle_growing_buffer gb = {nullptr, 0, 0, 0};
  // The estimate sets the first size, rounded up to a power of two (100 gives 128); the buffer
  // still grows past it. With 0 the first piece allocates.
  if (estimate != 0) {
    size_t size = 2;
    while (size < static_cast<size_t>(estimate)) size *= 2;
    gb.text = static_cast<char *>(std::malloc(size));
    // Failure to allocate does not return here: the mark makes the append function drop the
    // pieces, and the caller learns of it from *ALLOCATED being 1.
    if (gb.text)
      gb.alloc = size;
    else
      gb.failed = 1;
  }
  if (!unmangle_cxx_print_tree_cb(options, tree, unmangle_growing_buffer_append, &gb)) {
    std::free(gb.text);
    *allocated = 0;
    return nullptr;
  }
  *allocated = gb.failed ? 1 : gb.alloc;
  return gb.text;
}

// The text is not copied and needs no NUL at LEN, but it must outlive the component.
int unmangle_fill_name(unmangle_component *p, const char *text, int len) {
  if (!p || !text || len <= 0) return 0;
  clear_guards(p);
  p->kind = UNMANGLE_KIND_NAME;
  p->u.name.text = text;
  p->u.name.len = len;
  return 1;
}

int unmangle_fill_extended_operator(unmangle_component *p, int args, unmangle_component *name) {
  if (!p || args < 0 || !name) return 0;
  clear_guards(p);
  p->kind = UNMANGLE_KIND_EXTENDED_OPERATOR;
  p->u.ext_op.args = args;
  p->u.ext_op.name = name;
  return 1;
}

int unmangle_fill_ctor(unmangle_component *p, int kind, unmangle_component *name) {
  if (!p || !name || kind < 1 || kind > 5) return 0;
  clear_guards(p);
  p->kind = UNMANGLE_KIND_CTOR;
  p->u.structor.kind = kind;
  p->u.structor.name = name;
  return 1;
}

// KIND is the number that unmangle_cxx_dtor_kind reports, not the digit of the mangled form: 1
// stands for D0, 2 for D1.
int unmangle_fill_dtor(unmangle_component *p, int kind, unmangle_component *name) {
  if (!p || !name || kind < 1 || kind > 5) return 0;
  clear_guards(p);
  p->kind = UNMANGLE_KIND_DTOR;
  p->u.structor.kind = kind;
  p->u.structor.name = name;
  return 1;
}

// Checks the links by kind before anything is written, so a refused call leaves *P as it was. The
// first group takes both links as given, null included, as a function type without a return type
// needs.
int unmangle_fill_component(unmangle_component *p, int kind, unmangle_component *left, unmangle_component *right) {
  if (!p) return 0;
  switch (kind) {
    case UNMANGLE_KIND_QUALIFIED_NAME:
    case UNMANGLE_KIND_LOCAL_NAME:
    case UNMANGLE_KIND_TYPED_NAME:
    case UNMANGLE_KIND_TEMPLATE:
    case UNMANGLE_KIND_CONSTRUCTION_VTABLE:
    case UNMANGLE_KIND_VENDOR_QUALIFIER:
    case UNMANGLE_KIND_FUNCTION_TYPE:
    case UNMANGLE_KIND_ARRAY_TYPE:
    case UNMANGLE_KIND_POINTER_TO_MEMBER:
    case UNMANGLE_KIND_ARGUMENT_LIST:
    case UNMANGLE_KIND_TEMPLATE_ARGUMENT_LIST:
    case UNMANGLE_KIND_UNARY_EXPRESSION:
    case UNMANGLE_KIND_BINARY_EXPRESSION:
    case UNMANGLE_KIND_BINARY_OPERANDS:
    case UNMANGLE_KIND_TRINARY_EXPRESSION:
    case UNMANGLE_KIND_TRINARY_FIRST:
    case UNMANGLE_KIND_TRINARY_REST:
    case UNMANGLE_KIND_LITERAL:
    case UNMANGLE_KIND_NEGATIVE_LITERAL:
      break;
    case UNMANGLE_KIND_VTABLE:
    case UNMANGLE_KIND_VTT:
    case UNMANGLE_KIND_TYPEINFO:
    case UNMANGLE_KIND_TYPEINFO_NAME:
    case UNMANGLE_KIND_TYPEINFO_FN:
    case UNMANGLE_KIND_THUNK:
    case UNMANGLE_KIND_VIRTUAL_THUNK:
    case UNMANGLE_KIND_COVARIANT_THUNK:
    case UNMANGLE_KIND_JAVA_CLASS:
    case UNMANGLE_KIND_GUARD:
    case UNMANGLE_KIND_REFTEMP:
    case UNMANGLE_KIND_RESTRICT:
    case UNMANGLE_KIND_VOLATILE:
    case UNMANGLE_KIND_CONST:
    case UNMANGLE_KIND_RESTRICT_THIS:
    case UNMANGLE_KIND_VOLATILE_THIS:
    case UNMANGLE_KIND_CONST_THIS:
    case UNMANGLE_KIND_POINTER:
    case UNMANGLE_KIND_LVALUE_REFERENCE:
    case UNMANGLE_KIND_RVALUE_REFERENCE:
    case UNMANGLE_KIND_COMPLEX:
    case UNMANGLE_KIND_IMAGINARY:
    case UNMANGLE_KIND_VENDOR_TYPE:
    case UNMANGLE_KIND_CAST:
    case UNMANGLE_KIND_CONVERSION:
      // These kinds carry their operand on the left; a right link shows that the caller meant
      // something else.
      if (right) return 0;
      break;
    // Refuses, among others, the kinds whose payload is not a pair of links, such as names and
    // operators: writing links would fill the wrong union member. Those have fill functions of
    // their own.
    default:
      return 0;
  }
  clear_guards(p);
  p->kind = kind;
  p->u.links.left = left;
  p->u.links.right = right;
  return 1;
}

int unmangle_fill_builtin(unmangle_component *p, const char *name) {
  if (!p || !name) return 0;
  size_t len = std::strlen(name);
  for (const unmangle_builtin_type_row &row : unmangle_builtin_types) {
    // Matches the C++ spelling, not the Java one, in full length; rows without a name are letters
    // that stand for no type.
    if (row.name && static_cast<size_t>(row.len) == len && std::memcmp(row.name, name, len) == 0) {
      clear_guards(p);
      p->kind = UNMANGLE_KIND_BUILTIN_TYPE;
      p->u.builtin = &row;
      return 1;
    }
  }
  return 0;
}

int unmangle_fill_operator(unmangle_component *p, const char *name, int args) {
  if (!p || !name) return 0;
  size_t len = std::strlen(name);
  for (const unmangle_operator_row &row : unmangle_operators) {
    // The operand count is part of the match because one spelling can serve two operators, as "-"
    // does in C++ with one operand and with two.
    if (row.args == args && static_cast<size_t>(row.len) == len && std::memcmp(row.name, name, len) == 0) {
      clear_guards(p);
      p->kind = UNMANGLE_KIND_OPERATOR;
      p->u.op = &row;
      return 1;
    }
  }
  return 0;
}

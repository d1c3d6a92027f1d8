// The C++ demangler for names mangled by the Itanium C++ ABI: the component
// tree a mangled name parses into, the two constant tables the parser reads
// (builtin types, operators), the demangling entry points and the tree
// interface through which a caller parses a name and prints chosen parts.
//
// A tree does not own its text: names point into the caller's mangled string
// (which must outlive the tree) or at constant strings of the demangler.
// Every entry reports failure by a 0 or null result; nothing is printed.
#ifndef DEMANGLE_CXX_H
#define DEMANGLE_CXX_H

#include <cstddef>
#include <cstdint>

// The kinds of component; the comments give the payload and the mangled
// form that makes each one ("left" and "right" are the two links).
enum unmangle_kind : int {
  UNMANGLE_KIND_NAME = 0,                    // text
  UNMANGLE_KIND_QUALIFIED_NAME = 1,          // scope, member
  UNMANGLE_KIND_LOCAL_NAME = 2,              // function encoding, entity (Z...E)
  UNMANGLE_KIND_TYPED_NAME = 3,              // name, function type
  UNMANGLE_KIND_TEMPLATE = 4,                // template name, argument list
  UNMANGLE_KIND_TEMPLATE_PARAM = 5,          // number
  UNMANGLE_KIND_FUNCTION_PARAM = 6,          // number
  UNMANGLE_KIND_CTOR = 7,                    // structor
  UNMANGLE_KIND_DTOR = 8,                    // structor
  UNMANGLE_KIND_VTABLE = 9,                  // TV type
  UNMANGLE_KIND_VTT = 10,                    // TT type
  UNMANGLE_KIND_CONSTRUCTION_VTABLE = 11,    // TC: second type, first type
  UNMANGLE_KIND_TYPEINFO = 12,               // TI type
  UNMANGLE_KIND_TYPEINFO_NAME = 13,          // TS type
  UNMANGLE_KIND_TYPEINFO_FN = 14,            // TF type
  UNMANGLE_KIND_THUNK = 15,                  // Th encoding
  UNMANGLE_KIND_VIRTUAL_THUNK = 16,          // Tv encoding
  UNMANGLE_KIND_COVARIANT_THUNK = 17,        // Tc encoding
  UNMANGLE_KIND_JAVA_CLASS = 18,             // TJ type
  UNMANGLE_KIND_GUARD = 19,                  // GV name
  UNMANGLE_KIND_TLS_INIT = 20,               // TH name
  UNMANGLE_KIND_TLS_WRAPPER = 21,            // TW name
  UNMANGLE_KIND_REFTEMP = 22,                // GR: name, number
  UNMANGLE_KIND_HIDDEN_ALIAS = 23,           // GA encoding
  UNMANGLE_KIND_STD_ABBREVIATION = 24,       // text (St, Sa, Sb, Ss, Si, So, Sd)
  UNMANGLE_KIND_RESTRICT = 25,               // qualified type
  UNMANGLE_KIND_VOLATILE = 26,
  UNMANGLE_KIND_CONST = 27,
  UNMANGLE_KIND_RESTRICT_THIS = 28,          // qualified function or member
  UNMANGLE_KIND_VOLATILE_THIS = 29,
  UNMANGLE_KIND_CONST_THIS = 30,
  UNMANGLE_KIND_LVALUE_REF_THIS = 31,        // ref-qualified function
  UNMANGLE_KIND_RVALUE_REF_THIS = 32,
  UNMANGLE_KIND_EXPLICIT_OBJECT = 33,        // NH member
  UNMANGLE_KIND_VENDOR_QUALIFIER = 34,       // type, qualifier name (U)
  UNMANGLE_KIND_POINTER = 35,                // type (P, R, O, C, G)
  UNMANGLE_KIND_LVALUE_REFERENCE = 36,
  UNMANGLE_KIND_RVALUE_REFERENCE = 37,
  UNMANGLE_KIND_COMPLEX = 38,
  UNMANGLE_KIND_IMAGINARY = 39,
  UNMANGLE_KIND_BUILTIN_TYPE = 40,           // row of unmangle_builtin_types
  UNMANGLE_KIND_VENDOR_TYPE = 41,            // name (u)
  UNMANGLE_KIND_FUNCTION_TYPE = 42,          // return type or null, parameters
  UNMANGLE_KIND_ARRAY_TYPE = 43,             // dimension or null, element type
  UNMANGLE_KIND_POINTER_TO_MEMBER = 44,      // class type, member type
  UNMANGLE_KIND_RESERVED = 45,               // never made
  UNMANGLE_KIND_VECTOR_TYPE = 46,            // dimension, element type (Dv)
  UNMANGLE_KIND_ARGUMENT_LIST = 47,          // item, next link
  UNMANGLE_KIND_TEMPLATE_ARGUMENT_LIST = 48, // argument, next link
  UNMANGLE_KIND_TEMPLATE_PARAM_OBJECT = 49,  // TA template argument
  UNMANGLE_KIND_INITIALIZER_LIST = 50,       // type or null, expression list
  UNMANGLE_KIND_OPERATOR = 51,               // row of unmangle_operators
  UNMANGLE_KIND_EXTENDED_OPERATOR = 52,      // operand count, name
  UNMANGLE_KIND_CAST = 53,                   // target type (cv in an expression)
  UNMANGLE_KIND_CONVERSION = 54,             // target type (cv naming an operator)
  UNMANGLE_KIND_NULLARY_EXPRESSION = 55,     // operator
  UNMANGLE_KIND_UNARY_EXPRESSION = 56,       // operator, operand
  UNMANGLE_KIND_BINARY_EXPRESSION = 57,      // operator, binary operands
  UNMANGLE_KIND_BINARY_OPERANDS = 58,        // first, second
  UNMANGLE_KIND_TRINARY_EXPRESSION = 59,     // operator, trinary first
  UNMANGLE_KIND_TRINARY_FIRST = 60,          // first, trinary rest
  UNMANGLE_KIND_TRINARY_REST = 61,           // second, third
  UNMANGLE_KIND_LITERAL = 62,                // type, value text
  UNMANGLE_KIND_NEGATIVE_LITERAL = 63,       // type, value text without sign
  UNMANGLE_KIND_VENDOR_EXPRESSION = 64,      // name, argument list
  UNMANGLE_KIND_JAVA_RESOURCE = 65,          // resource name (Gr)
  UNMANGLE_KIND_COMPOUND_NAME = 66,          // first piece, second piece
  UNMANGLE_KIND_CHARACTER = 67,              // number: a character code
  UNMANGLE_KIND_NUMBER = 68,                 // number
  UNMANGLE_KIND_DECLTYPE = 69,               // expression (DT, Dt)
  UNMANGLE_KIND_GLOBAL_CONSTRUCTORS = 70,    // name
  UNMANGLE_KIND_GLOBAL_DESTRUCTORS = 71,     // name
  UNMANGLE_KIND_LAMBDA = 72,                 // numbered link: signature
  UNMANGLE_KIND_DEFAULT_ARGUMENT = 73,       // numbered link: entity name
  UNMANGLE_KIND_UNNAMED_TYPE = 74,           // number (Ut)
  UNMANGLE_KIND_TRANSACTION_CLONE = 75,      // encoding (GTt)
  UNMANGLE_KIND_NONTRANSACTION_CLONE = 76,   // encoding (GTn)
  UNMANGLE_KIND_PACK_EXPANSION = 77,         // pattern (Dp, sp)
  UNMANGLE_KIND_TAGGED_NAME = 78,            // name, tag (B)
  UNMANGLE_KIND_TRANSACTION_SAFE = 79,       // qualified function type (Dx)
  UNMANGLE_KIND_CLONE = 80,                  // encoding, suffix name
  UNMANGLE_KIND_FRIEND = 81,                 // name (F)
  UNMANGLE_KIND_NOEXCEPT = 82,               // function type, condition or null
  UNMANGLE_KIND_THROW_SPEC = 83,             // function type, type list (Dw)
  UNMANGLE_KIND_STRUCTURED_BINDING = 84,     // name, next binding (DC)
  UNMANGLE_KIND_MODULE_NAME = 85,            // enclosing module or null, name (W)
  UNMANGLE_KIND_MODULE_PARTITION = 86,       // enclosing module or null, name (WP)
  UNMANGLE_KIND_MODULE_ENTITY = 87,          // name, module
  UNMANGLE_KIND_MODULE_INIT = 88,            // module (GI)
  UNMANGLE_KIND_TEMPLATE_HEAD = 89,          // first parameter, lambda parameters
  UNMANGLE_KIND_TEMPLATE_TYPE_PARM = 90,     // nothing (Ty)
  UNMANGLE_KIND_TEMPLATE_NONTYPE_PARM = 91,  // type (Tn)
  UNMANGLE_KIND_TEMPLATE_TEMPLATE_PARM = 92, // template head (Tt)
  UNMANGLE_KIND_TEMPLATE_PACK_PARM = 93,     // packed parameter (Tp)
  UNMANGLE_KIND_CONSTRAINTS = 94,            // constrained entity, expression (Q)
  UNMANGLE_KIND_EXTENDED_FLOAT = 95,         // bit count and suffix (DF)
};
inline constexpr int UNMANGLE_KIND_COUNT = 96;

// How the printer writes literals of a builtin type.
enum unmangle_print_style : int {
  UNMANGLE_PRINT_DEFAULT = 0,
  UNMANGLE_PRINT_INT,
  UNMANGLE_PRINT_UNSIGNED,
  UNMANGLE_PRINT_LONG,
  UNMANGLE_PRINT_UNSIGNED_LONG,
  UNMANGLE_PRINT_LONG_LONG,
  UNMANGLE_PRINT_UNSIGNED_LONG_LONG,
  UNMANGLE_PRINT_BOOL,
  UNMANGLE_PRINT_FLOAT,
  UNMANGLE_PRINT_VOID,
};

struct unmangle_builtin_type_row {
  const char *name;  // null for a letter that is no builtin type
  int len;
  const char *java_name;
  int java_len;
  unmangle_print_style print;
};

struct unmangle_operator_row {
  const char *code;  // two letters
  const char *name;
  int len;
  int args;
};

// Rows 0..25 are the letters a..z; 26..35 the two-letter forms.
inline constexpr int UNMANGLE_BUILTIN_COUNT = 36;
inline constexpr int UNMANGLE_BUILTIN_DECLTYPE_NULLPTR = 33;
inline constexpr int UNMANGLE_BUILTIN_FLOAT_N = 34;
inline constexpr int UNMANGLE_BUILTIN_BFLOAT16 = 35;
extern const unmangle_builtin_type_row unmangle_builtin_types[UNMANGLE_BUILTIN_COUNT];

// Sorted by code in byte order (upper case before lower case).
inline constexpr int UNMANGLE_OPERATOR_COUNT = 73;
extern const unmangle_operator_row unmangle_operators[UNMANGLE_OPERATOR_COUNT];

struct unmangle_component {
  int kind;         // unmangle_kind
  int print_guard;  // times on the printer's current path
  int count_guard;  // times seen by the printer's counting pass
  union {
    struct {
      const char *text;
      int len;
    } name;
    struct {
      unmangle_component *left;
      unmangle_component *right;
    } links;
    const unmangle_builtin_type_row *builtin;
    const unmangle_operator_row *op;
    struct {
      const unmangle_builtin_type_row *row;
      int bits;
      char suffix;  // 0 or 'x'
    } ext_float;
    struct {
      int kind;  // 1..5
      unmangle_component *name;
    } structor;
    struct {
      int args;
      unmangle_component *name;
    } ext_op;
    int number;
    struct {
      int index;
      int scope;  // the printer's saved scope of the parameter, or -1
    } param;
    struct {
      unmangle_component *link;  // shares its place with left
      int num;
    } numbered;
  } u;
};

// Receives printed text in pieces of at most 255 characters, each
// NUL-terminated at LEN.
using unmangle_callback = void (*)(const char *text, size_t len, void *opaque);

// A heap text that the allocating entries append the pieces to.
struct unmangle_growing_buffer {
  char *text;
  size_t len;
  size_t alloc;
  int failed;
};
void unmangle_growing_buffer_append(const char *text, size_t len, void *opaque);

// Demangling: nonzero when the whole text was delivered.
int unmangle_cxx_cb(const char *mangled, int options, unmangle_callback callback, void *opaque);
// A heap text (free with free()) or null.
char *unmangle_cxx(const char *mangled, int options);
// The Java flavour: parameters, Java conventions, return type last (0x25).
int unmangle_java_cb(const char *mangled, unmangle_callback callback, void *opaque);
char *unmangle_java(const char *mangled);

// The constructor kind (1..5 for C1..C5 and CI1..CI5) or destructor kind
// (1..5 for D0, D1, D2, D4, D5) of a mangled name; 0 when it is none.
int unmangle_cxx_ctor_kind(const char *mangled);
int unmangle_cxx_dtor_kind(const char *mangled);

struct unmangle_parser_state;

// Parses MANGLED into a tree. On success *STORAGE receives the component
// array, which the caller releases with free(); MANGLED must stay alive as
// long as the tree.
unmangle_component *unmangle_cxx_parse_tree(const char *mangled, int options, void **storage);
int unmangle_cxx_print_tree_cb(int options, unmangle_component *tree, unmangle_callback callback, void *opaque);
// A heap text of the printed tree, or null; *ALLOCATED receives the size of
// the block (1 when memory ran out, 0 on failure).
char *unmangle_cxx_print_tree(int options, unmangle_component *tree, int estimate, size_t *allocated);
void unmangle_cxx_init_state(const char *mangled, int options, size_t len, unmangle_parser_state *state);

// Filling components that a caller builds itself: 1 on success, 0 when an
// argument is null or does not suit the kind.
int unmangle_fill_name(unmangle_component *p, const char *text, int len);
int unmangle_fill_extended_operator(unmangle_component *p, int args, unmangle_component *name);
int unmangle_fill_ctor(unmangle_component *p, int kind, unmangle_component *name);
int unmangle_fill_dtor(unmangle_component *p, int kind, unmangle_component *name);
int unmangle_fill_component(unmangle_component *p, int kind, unmangle_component *left, unmangle_component *right);
int unmangle_fill_builtin(unmangle_component *p, const char *name);
int unmangle_fill_operator(unmangle_component *p, const char *name, int args);

#endif

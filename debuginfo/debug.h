// The debug-information model: a format-neutral picture of one object's
// debugging information (compilation units, their source files, the names
// declared in them, functions with parameters and nested blocks, line/address
// pairs and a graph of types), the writer interface through which the write
// walk replays it, and the entries of its readers and printers.
//
// Traps: every record lives on the owning object's pool and is never freed
// on its own, so records are plain and trivially destructible; texts are not
// copied (readers hand in texts that live as long as the object). Types may
// refer to themselves through forward cells and tags, so every walk over the
// type graph is bounded (marks, a walk chain, and a depth cap) instead of
// trusting the input to be a tree.
#ifndef DEBUGINFO_DEBUG_H
#define DEBUGINFO_DEBUG_H

#include <cstdint>
#include <cstdio>
#include <type_traits>

struct vek;
struct vek_symbol_record;

// ---------------------------------------------------------------------------
// Enumerations (all stored as u32).

enum debug_object_code : uint32_t {
  DEBUG_OBJECT_TYPENAME = 0,
  DEBUG_OBJECT_TAG = 1,
  DEBUG_OBJECT_VAR = 2,
  DEBUG_OBJECT_FUNC = 3,
  DEBUG_OBJECT_INT_CONST = 4,
  DEBUG_OBJECT_FLOAT_CONST = 5,
  DEBUG_OBJECT_TYPED_CONST = 6,
};

enum debug_binding : uint32_t {
  DEBUG_BIND_AUTO = 0,
  DEBUG_BIND_STATIC = 1,
  DEBUG_BIND_GLOBAL = 2,
  DEBUG_BIND_NONE = 3,
};

enum debug_access : uint32_t {
  DEBUG_VISIBILITY_PUB = 0,
  DEBUG_VISIBILITY_PROT = 1,
  DEBUG_VISIBILITY_PRIV = 2,
  DEBUG_VISIBILITY_IGNORE = 3,
};

enum debug_varkind : uint32_t {
  DEBUG_VARKIND_INVALID = 0,
  DEBUG_VARKIND_GLOBAL = 1,
  DEBUG_VARKIND_FILE_STATIC = 2,
  DEBUG_VARKIND_LOCAL_STATIC = 3,
  DEBUG_VARKIND_AUTO = 4,
  DEBUG_VARKIND_REGISTER = 5,
};

enum debug_parmkind : uint32_t {
  DEBUG_PARMKIND_INVALID = 0,
  DEBUG_PARMKIND_STACK = 1,
  DEBUG_PARMKIND_REG = 2,
  DEBUG_PARMKIND_REF = 3,
  DEBUG_PARMKIND_REF_REG = 4,
};

enum debug_kind_code : uint32_t {
  DEBUG_KIND_INVALID = 0,
  DEBUG_KIND_FORWARD = 1,
  DEBUG_KIND_VOID_T = 2,
  DEBUG_KIND_INTEGER = 3,
  DEBUG_KIND_FLOATING = 4,
  DEBUG_KIND_COMPLEX_FLOAT = 5,
  DEBUG_KIND_BOOLEAN = 6,
  DEBUG_KIND_STRUCT = 7,
  DEBUG_KIND_UNION = 8,
  DEBUG_KIND_CLASS = 9,
  DEBUG_KIND_UNION_CLASS = 10,
  DEBUG_KIND_ENUMERATION = 11,
  DEBUG_KIND_POINTER_TO = 12,
  DEBUG_KIND_FUNC_TYPE = 13,
  DEBUG_KIND_REF_TO = 14,
  DEBUG_KIND_SUBRANGE = 15,
  DEBUG_KIND_ARRAY_OF = 16,
  DEBUG_KIND_SET_OF = 17,
  DEBUG_KIND_MEMBER_OFFSET = 18,
  DEBUG_KIND_MEMBER_FUNC = 19,
  DEBUG_KIND_CONST_QUAL = 20,
  DEBUG_KIND_VOLATILE_QUAL = 21,
  DEBUG_KIND_TYPEDEF_NAME = 22,
  DEBUG_KIND_TAG_NAME = 23,
};

// All-ones: an unused line pair, a block not yet closed, no function end.
constexpr uint64_t DEBUG_ALL_ONES = ~(uint64_t)0;

// Longest chain of nested types, blocks or comparisons any walk follows;
// damaged input deeper than this fails instead of exhausting the stack.
constexpr int DEBUG_MAX_DEPTH = 4096;

// Line pairs per line record.
constexpr int DEBUG_LINE_PAIRS = 10;

// ---------------------------------------------------------------------------
// Records. "Array" means a null-terminated array of pointers.

struct debug_type_rec;
struct debug_name_rec;
struct debug_block_rec;

struct debug_name_list {
  debug_name_rec *first;
  debug_name_rec **last_link;  // where the next entry is linked
};

struct debug_var_rec {
  debug_varkind kind;
  debug_type_rec *type;
  uint64_t value;
};

struct debug_typed_const_rec {
  debug_type_rec *type;
  uint64_t value;
};

struct debug_param_rec {
  debug_param_rec *next;
  const char *name;
  debug_type_rec *type;
  debug_parmkind kind;
  uint64_t value;  // stack offset or register number, as the reader gave it
};

struct debug_block_rec {
  debug_block_rec *next;      // next sibling
  debug_block_rec *parent;    // none for a function's outermost block
  debug_block_rec *children;  // first inner block
  uint64_t start;
  uint64_t end;  // all-ones until closed
  debug_name_list locals;
};

struct debug_function_rec {
  debug_type_rec *return_type;
  debug_param_rec *params;
  debug_block_rec *blocks;  // the outermost block
};

struct debug_name_rec {
  debug_name_rec *next;
  const char *name;
  uint32_t mark;  // write walk
  debug_object_code kind;
  debug_binding binding;
  union {
    debug_type_rec *type;                // TYPENAME: the typedef type; TAG: the tag type
    debug_var_rec *var;                  // VAR
    debug_function_rec *function;        // FUNC
    uint64_t int_value;                  // INT_CONST
    double float_value;                  // FLOAT_CONST
    debug_typed_const_rec *typed_const;  // TYPED_CONST
  } u;
};

struct debug_file_rec {
  debug_file_rec *next;
  const char *name;       // the empty text when the reader gave none
  debug_name_list *names;  // absent until the first entry
};

struct debug_line_rec {
  debug_line_rec *next;
  debug_file_rec *file;
  uint64_t lines[DEBUG_LINE_PAIRS];  // all-ones = unused; used pairs come first
  uint64_t addrs[DEBUG_LINE_PAIRS];
};

struct debug_unit_rec {
  debug_unit_rec *next;
  debug_file_rec *files;
  debug_line_rec *lines;
};

struct debug_forward_rec {
  debug_type_rec **slot;  // a type cell a reader fills later
  const char *tag;
};

struct debug_field_rec {
  const char *name;
  debug_type_rec *type;
  debug_access visibility;
  bool is_static;
  uint32_t bitpos;       // data member
  uint32_t bitsize;      // data member; 0 = not a bit field
  const char *physname;  // static member: its linkage name
};

struct debug_baseclass_rec {
  debug_type_rec *type;
  uint32_t bitpos;
  bool is_virtual;
  debug_access visibility;
};

struct debug_variant_rec {
  const char *physname;
  debug_type_rec *type;  // a method or function type
  debug_access visibility;
  bool is_const;
  bool is_volatile;
  int64_t voffset;          // virtual-table index; -1 = static method
  debug_type_rec *context;  // the class that introduced the virtual function
};

struct debug_method_rec {
  const char *name;
  debug_variant_rec **variants;  // array
};

struct debug_kclass_rec {
  debug_field_rec **fields;  // array, or none
  uint32_t mark;             // write walk
  uint32_t id;               // class id; 0 = none yet
  debug_baseclass_rec **baseclasses;
  debug_method_rec **methods;
  debug_type_rec *vtable_holder;
};

struct debug_enum_rec {
  const char **names;     // array
  const int64_t *values;  // as many as names
};

struct debug_functype_rec {
  debug_type_rec *return_type;
  debug_type_rec **arg_types;  // array, or none = unknown
  bool varargs;
};

struct debug_range_rec {
  debug_type_rec *target;
  int64_t lower;
  int64_t upper;
};

struct debug_array_rec {
  debug_type_rec *element_type;
  debug_type_rec *index_type;
  int64_t lower;
  int64_t upper;
  bool is_string;
};

struct debug_set_rec {
  debug_type_rec *target;
  bool is_bitstring;
};

struct debug_offset_rec {
  debug_type_rec *base_type;  // the class
  debug_type_rec *target;     // the member's type
};

struct debug_methodtype_rec {
  debug_type_rec *return_type;
  debug_type_rec *domain;  // may be absent
  debug_type_rec **arg_types;
  bool varargs;
};

struct debug_named_rec {
  debug_name_rec *name;  // its TYPENAME or TAG entry
  debug_type_rec *target;
};

struct debug_type_rec {
  debug_kind_code kind;
  uint32_t size;  // bytes; 0 = unknown
  uint32_t mark;  // write walk
  debug_type_rec *pointer_cache;
  union {
    debug_forward_rec *kforward;
    bool kunsigned;
    debug_kclass_rec *kclass;  // none for an undefined struct, union or class
    debug_enum_rec *kenum;     // none for an undefined enum
    debug_type_rec *ktarget;   // pointer, reference, const, volatile
    debug_functype_rec *kfunction;
    debug_range_rec *krange;
    debug_array_rec *karray;
    debug_set_rec *kset;
    debug_offset_rec *koffset;
    debug_methodtype_rec *kmethod;
    debug_named_rec *knamed;  // typedef and tag names
  } u;
};

struct debug_class_id_rec {
  debug_class_id_rec *next;
  debug_type_rec *type;
  const char *tag;
};

struct debug_compare_rec {
  debug_compare_rec *next;
  debug_type_rec *t1;
  debug_type_rec *t2;
};

struct debug_real_walk_frame {
  debug_real_walk_frame *next;
  debug_type_rec *type;
};

struct debug_model {
  vek *owner;  // its pool holds every record
  debug_unit_rec *units;
  debug_unit_rec *cur_unit;
  debug_file_rec *cur_file;
  debug_function_rec *cur_function;
  debug_block_rec *cur_block;
  debug_line_rec *cur_line_rec;
  // Write walk.
  uint32_t mark;
  uint32_t class_id;
  uint32_t base_id;
  debug_line_rec *write_line_rec;
  uint32_t write_line_index;
  // Classes given an id in this walk, chained per bucket of a hash of their
  // kind and tag, newest first; the table doubles as it fills.
  debug_class_id_rec **class_id_buckets;
  uint32_t class_id_bucket_count;
  uint32_t class_id_count;
  debug_compare_rec *compare_list;
  int write_depth;    // nesting of the type being written
  int compare_depth;  // nesting of debug_type_samep
};

static_assert(std::is_trivially_destructible_v<debug_model>);
static_assert(std::is_trivially_destructible_v<debug_type_rec>);
static_assert(std::is_trivially_destructible_v<debug_name_rec>);

// A message of the model or its readers, straight to standard error without
// the program-name prefix; a newline is added unless the text ends in one.
void debug_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A warning of the reader driver and the COFF reader: "<program>: <text>\n"
// on standard error, after standard output, with the program name the
// object-file library was given. It is written directly, not through the
// library's error hook: a copier fails a copy on any library report, and
// these only say what the reader could not use.
void debug_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Creation and allocation.

debug_model *debug_model_new(vek *owner);
void *debug_pool_alloc(debug_model *model, uint64_t size);
void *debug_pool_alloc_zeroed(debug_model *model, uint64_t size);

// Units, files, functions, blocks, lines.
bool debug_set_filename(debug_model *model, const char *name);
bool debug_start_source(debug_model *model, const char *name);
bool debug_record_function(debug_model *model, const char *name, debug_type_rec *return_type, bool is_global,
                           uint64_t address);
bool debug_record_parameter(debug_model *model, const char *name, debug_type_rec *type, debug_parmkind kind,
                            uint64_t value);
bool debug_end_function(debug_model *model, uint64_t address);
bool debug_start_block(debug_model *model, uint64_t address);
bool debug_end_block(debug_model *model, uint64_t address);
bool debug_record_line(debug_model *model, uint64_t line, uint64_t address);
bool debug_start_common_block(debug_model *model, const char *name);
bool debug_end_common_block(debug_model *model, const char *name);
bool debug_record_label(debug_model *model, const char *name, debug_type_rec *type, uint64_t address);

// Names.
debug_name_rec *debug_add_to_current_namespace(debug_model *model, const char *name, debug_object_code kind,
                                               debug_binding binding);
bool debug_record_int_const(debug_model *model, const char *name, uint64_t value);
bool debug_record_float_const(debug_model *model, const char *name, double value);
bool debug_record_typed_const(debug_model *model, const char *name, debug_type_rec *type, uint64_t value);
bool debug_record_variable(debug_model *model, const char *name, debug_type_rec *type, debug_varkind kind,
                           uint64_t value);
debug_type_rec *debug_name_type(debug_model *model, const char *name, debug_type_rec *type);
debug_type_rec *debug_tag_type(debug_model *model, const char *name, debug_type_rec *type);
debug_type_rec *debug_make_undefined_type(debug_model *model, const char *name, debug_kind_code kind);
bool debug_record_type_size(debug_model *model, debug_type_rec *type, uint32_t size);

// Type constructors.
debug_type_rec *debug_make_forward_type(debug_model *model, debug_type_rec **slot, const char *tag);
debug_type_rec *debug_make_void_type(debug_model *model);
debug_type_rec *debug_make_int_type(debug_model *model, uint32_t size, bool is_unsigned);
debug_type_rec *debug_make_float_type(debug_model *model, uint32_t size);
debug_type_rec *debug_make_complex_type(debug_model *model, uint32_t size);
debug_type_rec *debug_make_bool_type(debug_model *model, uint32_t size);
debug_type_rec *debug_make_struct_type(debug_model *model, bool is_struct, uint32_t size, debug_field_rec **fields);
debug_type_rec *debug_make_class_type(debug_model *model, bool is_struct, uint32_t size, debug_field_rec **fields,
                                      debug_baseclass_rec **baseclasses, debug_method_rec **methods,
                                      debug_type_rec *vtable_holder, bool owns_vtable);
debug_type_rec *debug_make_enum_type(debug_model *model, const char **names, const int64_t *values);
debug_type_rec *debug_make_pointer_type(debug_model *model, debug_type_rec *target);
debug_type_rec *debug_make_function_type(debug_model *model, debug_type_rec *return_type,
                                         debug_type_rec **arg_types, bool varargs);
debug_type_rec *debug_make_reference_type(debug_model *model, debug_type_rec *target);
debug_type_rec *debug_make_range_type(debug_model *model, debug_type_rec *target, int64_t lower, int64_t upper);
debug_type_rec *debug_make_array_type(debug_model *model, debug_type_rec *element, debug_type_rec *index,
                                      int64_t lower, int64_t upper, bool is_string);
debug_type_rec *debug_make_set_type(debug_model *model, debug_type_rec *target, bool is_bitstring);
debug_type_rec *debug_make_offset_type(debug_model *model, debug_type_rec *base_type, debug_type_rec *target);
debug_type_rec *debug_make_method_type(debug_model *model, debug_type_rec *return_type, debug_type_rec *domain,
                                       debug_type_rec **arg_types, bool varargs);
debug_type_rec *debug_make_const_type(debug_model *model, debug_type_rec *target);
debug_type_rec *debug_make_volatile_type(debug_model *model, debug_type_rec *target);

// Members.
debug_field_rec *debug_make_field(debug_model *model, const char *name, debug_type_rec *type, uint32_t bitpos,
                                  uint32_t bitsize, debug_access visibility);
debug_field_rec *debug_make_static_member(debug_model *model, const char *name, debug_type_rec *type,
                                          const char *physname, debug_access visibility);
debug_baseclass_rec *debug_make_baseclass(debug_model *model, debug_type_rec *type, uint32_t bitpos,
                                          bool is_virtual, debug_access visibility);
debug_method_rec *debug_make_method(debug_model *model, const char *name, debug_variant_rec **variants);
debug_variant_rec *debug_make_method_variant(debug_model *model, const char *physname, debug_type_rec *type,
                                             debug_access visibility, bool is_const, bool is_volatile,
                                             int64_t voffset, debug_type_rec *context);
debug_variant_rec *debug_make_static_method_variant(debug_model *model, const char *physname,
                                                    debug_type_rec *type, debug_access visibility, bool is_const,
                                                    bool is_volatile);

// Queries.
debug_type_rec *debug_get_real_type(debug_model *model, debug_type_rec *type, debug_real_walk_frame *walk);
debug_type_rec *debug_find_named_type(debug_model *model, const char *name);
debug_type_rec *debug_find_tagged_type(debug_model *model, const char *name, debug_kind_code kind);
debug_kind_code debug_get_type_kind(debug_model *model, debug_type_rec *type);
const char *debug_get_type_name(debug_model *model, debug_type_rec *type);
uint64_t debug_get_type_size(debug_model *model, debug_type_rec *type);
debug_type_rec *debug_get_return_type(debug_model *model, debug_type_rec *type);
debug_type_rec **debug_get_parameter_types(debug_model *model, debug_type_rec *type, bool *varargs);
debug_type_rec *debug_get_target_type(debug_model *model, debug_type_rec *type);
debug_field_rec **debug_get_fields(debug_model *model, debug_type_rec *type);
debug_type_rec *debug_get_field_type(debug_model *model, debug_field_rec *field);
const char *debug_get_field_name(debug_model *model, debug_field_rec *field);
int64_t debug_get_field_bitpos(debug_model *model, debug_field_rec *field);
int64_t debug_get_field_bitsize(debug_model *model, debug_field_rec *field);
debug_access debug_get_field_visibility(debug_model *model, debug_field_rec *field);
const char *debug_get_field_physname(debug_model *model, debug_field_rec *field);

// ---------------------------------------------------------------------------
// The writer interface: 44 operations, called in the order of the write walk.
// Each takes the writer's own state first; false stops the walk. The comment
// on each slot says what it does to the writer's type stack (top last).

struct debug_writer_ops {
  bool (*start_compilation_unit)(void *state, const char *filename);
  bool (*start_source)(void *state, const char *filename);
  bool (*absent_type)(void *state);                                      // pushes T
  bool (*void_kind_type)(void *state);                                   // pushes T
  bool (*int_type)(void *state, uint32_t size, bool is_unsigned);        // pushes T
  bool (*floating_type)(void *state, uint32_t size);                     // pushes T
  bool (*complex_float_type)(void *state, uint32_t size);                // pushes T
  bool (*boolean_type)(void *state, uint32_t size);                      // pushes T
  // tag or none; names and values none for an undefined enum. Pushes T.
  bool (*enumeration_type)(void *state, const char *tag, const char **names, const int64_t *values);
  bool (*pointer_type)(void *state);                                     // target -> T
  bool (*function_type)(void *state, int arg_count, bool varargs);       // return, args -> T; count -1 = unknown
  bool (*reference_type)(void *state);                                   // target -> T
  bool (*range_type)(void *state, int64_t lower, int64_t upper);         // target -> T
  bool (*array_of_type)(void *state, int64_t lower, int64_t upper, bool is_string);  // element, index -> T
  bool (*set_of_type)(void *state, bool is_bitstring);                   // target -> T
  bool (*member_offset_type)(void *state);                               // base class, target -> T
  // return, args, domain (when has_domain) -> T; count -1 = unknown
  bool (*member_function_type)(void *state, bool has_domain, int arg_count, bool varargs);
  bool (*const_qualified_type)(void *state);                             // target -> T
  bool (*volatile_qualified_type)(void *state);                          // target -> T
  bool (*begin_struct_type)(void *state, const char *tag, uint32_t id, bool is_struct, uint32_t size);  // pushes
  // member type popped into the struct below it
  bool (*struct_member)(void *state, const char *name, uint64_t bitpos, uint64_t bitsize, debug_access visibility);
  bool (*end_struct_type)(void *state);  // the struct stays on top
  // pushes the class; with has_vtable and not owns_vtable the holder is popped first
  bool (*begin_class_type)(void *state, const char *tag, uint32_t id, bool is_class, uint32_t size, bool has_vtable,
                           bool owns_vtable);
  bool (*class_static_field)(void *state, const char *name, const char *physname, debug_access visibility);
  bool (*class_baseclass)(void *state, uint64_t bitpos, bool is_virtual, debug_access visibility);
  bool (*class_start_method)(void *state, const char *name);
  // variant type popped, then the context class when has_context
  bool (*class_method_variant)(void *state, const char *physname, debug_access visibility, bool is_const,
                               bool is_volatile, int64_t voffset, bool has_context);
  bool (*class_static_method_variant)(void *state, const char *physname, debug_access visibility, bool is_const,
                                      bool is_volatile);
  bool (*class_finish_method)(void *state);
  bool (*finish_class_type)(void *state);                                 // the class stays on top
  bool (*typedef_name_ref)(void *state, const char *name);                // pushes T
  bool (*tag_name_ref)(void *state, const char *tag, uint32_t id, debug_kind_code kind);  // pushes T
  bool (*define_typedef)(void *state, const char *name);                  // pops
  bool (*define_tag)(void *state, const char *name);                      // pops
  bool (*integer_constant)(void *state, const char *name, uint64_t value);
  bool (*floating_constant)(void *state, const char *name, double value);
  bool (*constant_with_type)(void *state, const char *name, uint64_t value);                // pops
  bool (*variable_decl)(void *state, const char *name, debug_varkind kind, uint64_t value);  // pops
  bool (*begin_function)(void *state, const char *name, bool is_global);                     // pops return type
  bool (*parameter_decl)(void *state, const char *name, debug_parmkind kind, uint64_t value);  // pops
  bool (*begin_block)(void *state, uint64_t start);
  bool (*finish_block)(void *state, uint64_t end);
  bool (*finish_function)(void *state);
  bool (*line_number)(void *state, const char *filename, uint64_t line, uint64_t address);
};

static_assert(sizeof(debug_writer_ops) == 44 * sizeof(void (*)()));

// The write walk and its steps.
bool debug_write_model(debug_model *model, const debug_writer_ops *ops, void *state);
bool debug_write_name_entry(debug_model *model, const debug_writer_ops *ops, void *state, debug_name_rec *entry);
bool debug_write_scope_block(debug_model *model, const debug_writer_ops *ops, void *state, debug_block_rec *block);
bool debug_emit_lines_before(debug_model *model, const debug_writer_ops *ops, void *state, uint64_t limit);
bool debug_write_type(debug_model *model, const debug_writer_ops *ops, void *state, debug_type_rec *type,
                      debug_name_rec *name_entry);
bool debug_set_class_id(debug_model *model, const char *tag, debug_type_rec *type);
bool debug_type_samep(debug_model *model, debug_type_rec *t1, debug_type_rec *t2);

// ---------------------------------------------------------------------------
// The reader driver and the ring of recent stabs.

// The stabs or COFF debugging information of an object, or none: with the
// library error clear when the object has none (reported unless QUIET), and
// after messages when reading failed.
debug_model *debug_read_from_object(vek *object, vek_symbol_record **symbols, int64_t symbol_count, bool quiet);
void stab_ring_save(int type, int desc, uint64_t value, const char *string);
void stab_ring_print();
void stab_ring_clear();

// The stabs reader's entries, as the driver calls them.
struct stab_reader_state;
stab_reader_state *stab_reader_new(debug_model *model, vek *object, bool sections, vek_symbol_record **symbols,
                                   int64_t symbol_count);
bool stab_parse_one(debug_model *model, stab_reader_state *state, int type, int desc, uint64_t value,
                    const char *string);
bool stab_reader_finish(debug_model *model, stab_reader_state *state, bool emit);

// The COFF reader: true on success (also for an empty table).
bool coff_debug_read_symbols(vek *object, vek_symbol_record **symbols, int64_t symbol_count, debug_model *model);

// ---------------------------------------------------------------------------
// The printers.

typedef char *(*debug_demangler_fn)(vek *object, const char *name, int options);

// C-like declarations, or tag lines when AS_TAGS; false when the walk failed.
bool pr_print_debug_info(FILE *stream, debug_model *model, vek *object, vek_symbol_record **symbols,
                         debug_demangler_fn demangler, bool as_tags);

extern const debug_writer_ops pr_text_writer_ops;
extern const debug_writer_ops tg_tag_writer_ops;

#endif

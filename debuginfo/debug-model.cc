// The debug-information model: units, files, names, functions, blocks,
// lines and the type graph, built by the readers through the recording
// operations and type constructors, and the queries the readers and
// printers ask of it.
//
// Traps: the recording operations refuse (with a message on standard error,
// without the program-name prefix) whenever the cursor does not allow them,
// and leave the model unchanged; a missing name or type is refused silently
// because the reader has already reported it. Forward cells, typedefs and
// tags may form cycles in damaged input: every walk along them is bounded.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "debuginfo/debug.h"
#include "util/basic.h"
#include "vek/libvek.h"

namespace {

// Texts compared first by their first character, then in full.
bool debug_same_text(const char *a, const char *b) { return a[0] == b[0] && std::strcmp(a, b) == 0; }

// Gives a record with its bytes set to zero, which the code relies on for null links, false flags
// and empty unions. No constructor or destructor runs, hence the assertion. The result is not
// null, because the allocator ends the program on failure.
template <class T>
T *debug_new(debug_model *model) {
  static_assert(std::is_trivially_destructible_v<T>);
  return static_cast<T *>(debug_pool_alloc_zeroed(model, sizeof(T)));
}

// A size of 0 means not known at this level; debug_get_type_size then looks further along the
// chain. The union stays zeroed for the caller to fill.
debug_type_rec *debug_new_type(debug_model *model, debug_kind_code kind, uint32_t size) {
  debug_type_rec *type = debug_new<debug_type_rec>(model);
  type->kind = kind;
  type->size = size;
  return type;
}

// For lists reached through a pointer, as in a file. Lists embedded in a block are set up by
// debug_init_name_list.
debug_name_list *debug_new_name_list(debug_model *model) {
  debug_name_list *list = debug_new<debug_name_list>(model);
  list->last_link = &list->first;
  return list;
}

// An empty list's last_link points into the list itself, so a list must not be copied or moved
// afterwards. A list that is merely zeroed is not ready either: debug_append_name writes through
// last_link.
void debug_init_name_list(debug_name_list *list) {
  list->first = nullptr;
  list->last_link = &list->first;
}

// Appends in constant time and keeps the order of recording. The name's pointer is stored, not its
// text, so the text has to live as long as the model. The caller fills the union member that goes
// with the kind.
debug_name_rec *debug_append_name(debug_model *model, debug_name_list *list, const char *name,
                                  debug_object_code kind, debug_binding binding) {
  debug_name_rec *entry = debug_new<debug_name_rec>(model);
  entry->name = name;
  entry->kind = kind;
  entry->binding = binding;
  *list->last_link = entry;
  list->last_link = &entry->next;
  return entry;
}

// The current file's names, made on first use.
debug_name_list *debug_file_names(debug_model *model) {
  // The caller must have checked that there is a current file.
  if (!model->cur_file->names) model->cur_file->names = debug_new_name_list(model);
  return model->cur_file->names;
}

// The three kinds that only stand for another type. Pointers and const or volatile qualifiers are
// types in their own right, and the real-type walk stops at them.
bool debug_is_indirect(const debug_type_rec *type) {
  return type->kind == DEBUG_KIND_FORWARD || type->kind == DEBUG_KIND_TYPEDEF_NAME ||
         type->kind == DEBUG_KIND_TAG_NAME;
}

// A forward type whose cell is empty or holds the forward type itself: an
// unresolved reference.
bool debug_forward_unresolved(const debug_type_rec *type) {
  // The cell is read anew at each question, so a forward type becomes resolved as soon as a reader
  // fills its cell.
  debug_type_rec *content = *type->u.kforward->slot;
  return !content || content == type;
}

// One step of the real-type walk, or none at its end.
debug_type_rec *debug_real_step(debug_type_rec *type) {
  // Valid only for the kinds accepted by debug_is_indirect, because for others the union holds
  // something else.
  if (type->kind == DEBUG_KIND_FORWARD) return debug_forward_unresolved(type) ? nullptr : *type->u.kforward->slot;
  return type->u.knamed->target;
}

}  // namespace

void debug_error(const char *format, ...) {
  // Formatted in full first (names from the file may be long), so that the
  // newline is added only when the text does not end in one.
  char small[512];
  va_list ap;
  va_start(ap, format);
  // Returns the full length even when the text was cut short. A text of 512 characters leaves no
  // room for the terminating zero, so it takes the heap path with 513 bytes.
  int length = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (length < 0) return;
  char *text = small;
  if ((size_t)length >= sizeof small) {
    text = static_cast<char *>(mem_alloc_or_die((size_t)length + 1));
    // The first call used up the argument list, so it has to be started again before formatting a
    // second time.
    va_start(ap, format);
    std::vsnprintf(text, (size_t)length + 1, format, ap);
    va_end(ap);
  }
  // Puts pending normal output ahead of the message when both streams go to the same place.
  std::fflush(stdout);
  std::fwrite(text, 1, (size_t)length, stderr);
  if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stderr);
  if (text != small) std::free(text);
}

// Unlike debug_error, this puts the program's name in front and adds a newline without looking at
// the text.
void debug_warning(const char *format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ", _vek_program_name());
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

// ---------------------------------------------------------------------------
// Creation and allocation.

namespace {

// A block of the owner's pool; when the pool has none, the library's error
// is reported and the program ends, so that no reader sees a null record.
void *debug_owner_alloc(vek *owner, uint64_t size) {
  void *block = vek_pool_alloc(owner, size);
  if (block) return block;
  // Read at once, before another library call can replace the error.
  const vek_error_code code = vek_last_error();
  debug_warning("%s", code == VEK_ERR_NONE ? "cause of error unknown" : vek_error_message(code));
  util_exit(1);
}

}  // namespace

// The model lies on its owner's pool, like the records made later, and so lasts no longer than the
// owner. It cannot use debug_pool_alloc_zeroed for itself, since that needs a model to find the
// pool.
debug_model *debug_model_new(vek *owner) {
  auto *model = static_cast<debug_model *>(debug_owner_alloc(owner, sizeof(debug_model)));
  std::memset(model, 0, sizeof *model);
  model->owner = owner;
  return model;
}

// The contents are unspecified; records that rely on zeroed fields come from the variant below.
void *debug_pool_alloc(debug_model *model, uint64_t size) { return debug_owner_alloc(model->owner, size); }

void *debug_pool_alloc_zeroed(debug_model *model, uint64_t size) {
  void *block = debug_owner_alloc(model->owner, size);
  std::memset(block, 0, size);
  return block;
}

// ---------------------------------------------------------------------------
// Units, files, functions, blocks, lines.

bool debug_set_filename(debug_model *model, const char *name) {
  // A missing name becomes an empty one, because debug_start_source compares file names without
  // testing for null.
  if (!name) name = "";
  // Starts a new unit even if the name was used before. The unit gets this file as its first, so a
  // current unit comes with a current file.
  debug_file_rec *file = debug_new<debug_file_rec>(model);
  file->name = name;
  debug_unit_rec *unit = debug_new<debug_unit_rec>(model);
  unit->files = file;
  if (model->cur_unit) {
    // The search for the end starts at the current unit, normally the newest, so the units stay in
    // order of creation at little cost.
    debug_unit_rec *last = model->cur_unit;
    while (last->next) last = last->next;
    last->next = unit;
  } else {
    // Without a current unit no unit can have been made.
    if (model->units) {
      debug_error("debug_set_filename: internal error: units without a current unit");
      return false;
    }
    model->units = unit;
  }
  model->cur_unit = unit;
  model->cur_file = file;
  // Cursors into the previous unit are dropped. A function or block still open there can no longer
  // be closed, and the next line starts a record in the new unit.
  model->cur_function = nullptr;
  model->cur_block = nullptr;
  model->cur_line_rec = nullptr;
  return true;
}

// Switches to another file of the same unit, as for an included header. The function and block
// cursors stay, so a function may continue across files.
bool debug_start_source(debug_model *model, const char *name) {
  if (!model->cur_unit) {
    debug_error("debug_start_source: no debug_set_filename call");
    return false;
  }
  if (!name) name = "";
  debug_file_rec **link = &model->cur_unit->files;
  // Link follows the last file visited, so when the name is not found it is the place to hang the
  // new one.
  for (debug_file_rec *file = *link; file; file = file->next) {
    if (debug_same_text(file->name, name)) {
      model->cur_file = file;
      return true;
    }
    link = &file->next;
  }
  debug_file_rec *file = debug_new<debug_file_rec>(model);
  file->name = name;
  *link = file;
  model->cur_file = file;
  return true;
}

bool debug_record_function(debug_model *model, const char *name, debug_type_rec *return_type, bool is_global,
                           uint64_t address) {
  // A null return type means the reader failed and has already said so; the other recording
  // functions treat null arguments in the same way.
  if (!return_type) return false;
  if (!model->cur_unit) {
    debug_error("debug_record_function: no debug_set_filename call");
    return false;
  }
  if (!name) name = "";
  debug_function_rec *function = debug_new<debug_function_rec>(model);
  function->return_type = return_type;
  // The outermost block stands for the function's whole body. Its end holds DEBUG_ALL_ONES until
  // debug_end_function supplies the address.
  debug_block_rec *block = debug_new<debug_block_rec>(model);
  block->start = address;
  block->end = DEBUG_ALL_ONES;
  debug_init_name_list(&block->locals);
  function->blocks = block;
  // From here on, parameters go to this function and local names to its block. An earlier function
  // that was not ended is simply left, its block keeping the open end.
  model->cur_function = function;
  model->cur_block = block;
  // The name goes to the file's list and not to the new block, whose locals are reserved for what
  // is declared inside.
  debug_name_rec *entry = debug_append_name(model, debug_file_names(model), name, DEBUG_OBJECT_FUNC,
                                            is_global ? DEBUG_BIND_GLOBAL : DEBUG_BIND_STATIC);
  entry->u.function = function;
  return true;
}

bool debug_record_parameter(debug_model *model, const char *name, debug_type_rec *type, debug_parmkind kind,
                            uint64_t value) {
  if (!name || !type) return false;
  if (!model->cur_unit || !model->cur_function) {
    debug_error("debug_record_parameter: no current function");
    return false;
  }
  debug_param_rec *param = debug_new<debug_param_rec>(model);
  param->name = name;
  param->type = type;
  param->kind = kind;
  param->value = value;
  // Appends at the end, so the order of calls is the order of the parameters. They are kept on the
  // function and do not enter a name list.
  debug_param_rec **link = &model->cur_function->params;
  while (*link) link = &(*link)->next;
  *link = param;
  return true;
}

bool debug_end_function(debug_model *model, uint64_t address) {
  if (!model->cur_unit || !model->cur_block || !model->cur_function) {
    debug_error("debug_end_function: no current function");
    return false;
  }
  // Only the outermost block has no parent. Anything else means an inner block is still open, and
  // the cursor is left on it.
  if (model->cur_block->parent) {
    debug_error("debug_end_function: some blocks were not closed");
    return false;
  }
  model->cur_block->end = address;
  model->cur_function = nullptr;
  model->cur_block = nullptr;
  return true;
}

// Opens a block inside the current one, so a function must have been recorded first. Siblings keep
// the order in which they were opened.
bool debug_start_block(debug_model *model, uint64_t address) {
  if (!model->cur_unit || !model->cur_block) {
    debug_error("debug_start_block: no current block");
    return false;
  }
  debug_block_rec *block = debug_new<debug_block_rec>(model);
  block->parent = model->cur_block;
  block->start = address;
  block->end = DEBUG_ALL_ONES;
  debug_init_name_list(&block->locals);
  debug_block_rec **link = &model->cur_block->children;
  while (*link) link = &(*link)->next;
  *link = block;
  model->cur_block = block;
  return true;
}

bool debug_end_block(debug_model *model, uint64_t address) {
  if (!model->cur_unit || !model->cur_block) {
    debug_error("debug_end_block: no current block");
    return false;
  }
  debug_block_rec *parent = model->cur_block->parent;
  // The outermost block belongs to debug_end_function, which clears the function cursor together
  // with it.
  if (!parent) {
    debug_error("debug_end_block: attempt to close top level block");
    return false;
  }
  model->cur_block->end = address;
  model->cur_block = parent;
  return true;
}

// Pairs are packed DEBUG_LINE_PAIRS to a record. A new record is begun when the current one is
// full or belongs to another file, so going from one file to a second and back gives three
// records.
bool debug_record_line(debug_model *model, uint64_t line, uint64_t address) {
  if (!model->cur_unit) {
    debug_error("debug_record_line: no current unit");
    return false;
  }
  debug_line_rec *rec = model->cur_line_rec;
  if (rec && rec->file == model->cur_file) {
    for (int i = 0; i < DEBUG_LINE_PAIRS; ++i) {
      // DEBUG_ALL_ONES in the line marks a free place; the matching address carries no meaning
      // until then.
      if (rec->lines[i] == DEBUG_ALL_ONES) {
        rec->lines[i] = line;
        rec->addrs[i] = address;
        return true;
      }
    }
  }
  debug_line_rec *fresh = debug_new<debug_line_rec>(model);
  fresh->file = model->cur_file;
  for (int i = 0; i < DEBUG_LINE_PAIRS; ++i) fresh->lines[i] = DEBUG_ALL_ONES;
  fresh->lines[0] = line;
  fresh->addrs[0] = address;
  // Linked directly after the current record, which keeps the unit's records in the order they
  // were made.
  if (rec) {
    fresh->next = rec->next;
    rec->next = fresh;
  } else {
    // The first record of the unit.
    debug_line_rec **link = &model->cur_unit->lines;
    while (*link) link = &(*link)->next;
    *link = fresh;
  }
  model->cur_line_rec = fresh;
  return true;
}

// This and the next two operations report the lack of support and return false, so a reader that
// checks the result stops.
bool debug_start_common_block(debug_model *, const char *) {
  debug_error("debug_start_common_block: not implemented");
  return false;
}

bool debug_end_common_block(debug_model *, const char *) {
  debug_error("debug_end_common_block: not implemented");
  return false;
}

bool debug_record_label(debug_model *, const char *, debug_type_rec *, uint64_t) {
  debug_error("debug_record_label: not implemented");
  return false;
}

// ---------------------------------------------------------------------------
// Names.

debug_name_rec *debug_add_to_current_namespace(debug_model *model, const char *name, debug_object_code kind,
                                               debug_binding binding) {
  if (!model->cur_unit || !model->cur_file) {
    debug_error("debug_add_to_current_namespace: no current file");
    return nullptr;
  }
  // Inside a function the innermost open block takes the name; outside, the current file does. The
  // entry comes back without its value, which the caller must set.
  debug_name_list *list = model->cur_block ? &model->cur_block->locals : debug_file_names(model);
  return debug_append_name(model, list, name, kind, binding);
}

// Constants follow the scope: recorded while a block is open, they belong to that block.
bool debug_record_int_const(debug_model *model, const char *name, uint64_t value) {
  if (!name) return false;
  debug_name_rec *entry = debug_add_to_current_namespace(model, name, DEBUG_OBJECT_INT_CONST, DEBUG_BIND_NONE);
  if (!entry) return false;
  entry->u.int_value = value;
  return true;
}

bool debug_record_float_const(debug_model *model, const char *name, double value) {
  if (!name) return false;
  debug_name_rec *entry = debug_add_to_current_namespace(model, name, DEBUG_OBJECT_FLOAT_CONST, DEBUG_BIND_NONE);
  if (!entry) return false;
  entry->u.float_value = value;
  return true;
}

bool debug_record_typed_const(debug_model *model, const char *name, debug_type_rec *type, uint64_t value) {
  if (!name || !type) return false;
  // The entry is made before the record it points to, so a refusal allocates nothing.
  debug_name_rec *entry = debug_add_to_current_namespace(model, name, DEBUG_OBJECT_TYPED_CONST, DEBUG_BIND_NONE);
  if (!entry) return false;
  debug_typed_const_rec *rec = debug_new<debug_typed_const_rec>(model);
  rec->type = type;
  rec->value = value;
  entry->u.typed_const = rec;
  return true;
}

bool debug_record_variable(debug_model *model, const char *name, debug_type_rec *type, debug_varkind kind,
                           uint64_t value) {
  if (!name || !type) return false;
  if (!model->cur_unit || !model->cur_file) {
    debug_error("debug_record_variable: no current file");
    return false;
  }
  debug_name_list *list;
  debug_binding binding;
  // Globals and file statics go to the file even while a function is open, because their scope is
  // the file. The remaining kinds, local statics among them, go to the innermost block, or to the
  // file when no block is open.
  if (kind == DEBUG_VARKIND_GLOBAL || kind == DEBUG_VARKIND_FILE_STATIC) {
    list = debug_file_names(model);
    binding = kind == DEBUG_VARKIND_GLOBAL ? DEBUG_BIND_GLOBAL : DEBUG_BIND_STATIC;
  } else {
    list = model->cur_block ? &model->cur_block->locals : debug_file_names(model);
    binding = DEBUG_BIND_AUTO;
  }
  debug_name_rec *entry = debug_append_name(model, list, name, DEBUG_OBJECT_VAR, binding);
  debug_var_rec *var = debug_new<debug_var_rec>(model);
  var->kind = kind;
  var->type = type;
  var->value = value;
  entry->u.var = var;
  return true;
}

debug_type_rec *debug_name_type(debug_model *model, const char *name, debug_type_rec *type) {
  if (!name || !type) return nullptr;
  if (!model->cur_unit || !model->cur_file) {
    debug_error("debug_name_type: no current file");
    return nullptr;
  }
  // Size 0 makes the size query go on to the target.
  debug_type_rec *named = debug_new_type(model, DEBUG_KIND_TYPEDEF_NAME, 0);
  debug_named_rec *rec = debug_new<debug_named_rec>(model);
  rec->target = type;
  named->u.knamed = rec;
  // Typedefs go to the file's list even inside a function.
  debug_name_rec *entry = debug_append_name(model, debug_file_names(model), name, DEBUG_OBJECT_TYPENAME,
                                            DEBUG_BIND_NONE);
  // Entry and type refer to each other: debug_find_named_type goes from the name to the type,
  // debug_get_type_name from the type to the name.
  entry->u.type = named;
  rec->name = entry;
  return named;
}

debug_type_rec *debug_tag_type(debug_model *model, const char *name, debug_type_rec *type) {
  if (!name || !type) return nullptr;
  if (!model->cur_unit || !model->cur_file) {
    debug_error("debug_tag_type: no current file");
    return nullptr;
  }
  // Tagging again with the same name gives back the same type and adds no entry. A second,
  // different tag is refused, since one tag type holds one name.
  if (type->kind == DEBUG_KIND_TAG_NAME) {
    if (std::strcmp(type->u.knamed->name->name, name) == 0) return type;
    debug_error("debug_tag_type: extra tag attempted");
    return nullptr;
  }
  debug_type_rec *tagged = debug_new_type(model, DEBUG_KIND_TAG_NAME, 0);
  debug_named_rec *rec = debug_new<debug_named_rec>(model);
  rec->target = type;
  tagged->u.knamed = rec;
  debug_name_rec *entry = debug_append_name(model, debug_file_names(model), name, DEBUG_OBJECT_TAG,
                                            DEBUG_BIND_NONE);
  entry->u.type = tagged;
  rec->name = entry;
  return tagged;
}

// For a type known only by its tag. Its union stays null, with neither a field list nor
// enumerators behind it, so code that reads a struct or enum must test for that; debug_get_fields
// does.
debug_type_rec *debug_make_undefined_type(debug_model *model, const char *name, debug_kind_code kind) {
  if (!name) return nullptr;
  switch (kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
    case DEBUG_KIND_ENUMERATION:
      break;
    default:
      debug_error("debug_make_undefined_type: unsupported kind");
      return nullptr;
  }
  return debug_tag_type(model, name, debug_new_type(model, kind, 0));
}

bool debug_record_type_size(debug_model *, debug_type_rec *type, uint32_t size) {
  // A first size replaces 0 quietly, and so does the same size again. A different one is reported
  // but still stored.
  if (type->size != 0 && type->size != size)
    debug_error("Warning: changing type size from %d to %d\n", (int)type->size, (int)size);
  type->size = size;
  return true;
}

// ---------------------------------------------------------------------------
// Type constructors.

debug_type_rec *debug_make_forward_type(debug_model *model, debug_type_rec **slot, const char *tag) {
  debug_type_rec *type = debug_new_type(model, DEBUG_KIND_FORWARD, 0);
  debug_forward_rec *rec = debug_new<debug_forward_rec>(model);
  rec->slot = slot;
  rec->tag = tag;
  type->u.kforward = rec;
  return type;
}

debug_type_rec *debug_make_void_type(debug_model *model) { return debug_new_type(model, DEBUG_KIND_VOID_T, 0); }

// Size is in bytes. The flag lives in the same union as the other kinds' data, so it may be read
// only for integer types.
debug_type_rec *debug_make_int_type(debug_model *model, uint32_t size, bool is_unsigned) {
  debug_type_rec *type = debug_new_type(model, DEBUG_KIND_INTEGER, size);
  type->u.kunsigned = is_unsigned;
  return type;
}

debug_type_rec *debug_make_float_type(debug_model *model, uint32_t size) {
  return debug_new_type(model, DEBUG_KIND_FLOATING, size);
}

debug_type_rec *debug_make_complex_type(debug_model *model, uint32_t size) {
  return debug_new_type(model, DEBUG_KIND_COMPLEX_FLOAT, size);
}

debug_type_rec *debug_make_bool_type(debug_model *model, uint32_t size) {
  return debug_new_type(model, DEBUG_KIND_BOOLEAN, size);
}

// Fields is an array ended by a null pointer, or null when nothing is known of the members. The
// array is kept, not copied, so it must outlive the type.
debug_type_rec *debug_make_struct_type(debug_model *model, bool is_struct, uint32_t size, debug_field_rec **fields) {
  debug_type_rec *type = debug_new_type(model, is_struct ? DEBUG_KIND_STRUCT : DEBUG_KIND_UNION, size);
  debug_kclass_rec *rec = debug_new<debug_kclass_rec>(model);
  rec->fields = fields;
  type->u.kclass = rec;
  return type;
}

debug_type_rec *debug_make_class_type(debug_model *model, bool is_struct, uint32_t size, debug_field_rec **fields,
                                      debug_baseclass_rec **baseclasses, debug_method_rec **methods,
                                      debug_type_rec *vtable_holder, bool owns_vtable) {
  debug_type_rec *type = debug_new_type(model, is_struct ? DEBUG_KIND_CLASS : DEBUG_KIND_UNION_CLASS, size);
  debug_kclass_rec *rec = debug_new<debug_kclass_rec>(model);
  rec->fields = fields;
  rec->baseclasses = baseclasses;
  rec->methods = methods;
  // A class that owns its vtable is its own holder. The caller cannot pass that pointer, since the
  // type does not exist before this call, so a flag asks for it and vtable_holder is then ignored.
  rec->vtable_holder = owns_vtable ? type : vtable_holder;
  type->u.kclass = rec;
  return type;
}

// Names ends with a null pointer and values runs beside it. Both may be null, for an enum whose
// members are not known; the record itself is still made.
debug_type_rec *debug_make_enum_type(debug_model *model, const char **names, const int64_t *values) {
  debug_type_rec *type = debug_new_type(model, DEBUG_KIND_ENUMERATION, 0);
  debug_enum_rec *rec = debug_new<debug_enum_rec>(model);
  rec->names = names;
  rec->values = values;
  type->u.kenum = rec;
  return type;
}

debug_type_rec *debug_make_pointer_type(debug_model *model, debug_type_rec *target) {
  if (!target) return nullptr;
  // One pointer type is kept per target, so repeated requests give the same record, and pointers
  // to one type can be compared by address.
  if (target->pointer_cache) return target->pointer_cache;
  debug_type_rec *type = debug_new_type(model, DEBUG_KIND_POINTER_TO, 0);
  type->u.ktarget = target;
  target->pointer_cache = type;
  return type;
}

// Arg_types may be null when the reader knows nothing about the parameters, as with COFF.
debug_type_rec *debug_make_function_type(debug_model *model, debug_type_rec *return_type,
                                         debug_type_rec **arg_types, bool varargs) {
  if (!return_type) return nullptr;
  debug_type_rec *type = debug_new_type(model, DEBUG_KIND_FUNC_TYPE, 0);
  debug_functype_rec *rec = debug_new<debug_functype_rec>(model);
  rec->return_type = return_type;
  rec->arg_types = arg_types;
  rec->varargs = varargs;
  type->u.kfunction = rec;
  return type;
}

// Makes a new type at each call; only pointers are cached on their target.
debug_type_rec *debug_make_reference_type(debug_model *model, debug_type_rec *target) {
  if (!target) return nullptr;
  debug_type_rec *type = debug_new_type(model, DEBUG_KIND_REF_TO, 0);
  type->u.ktarget = target;
  return type;
}

debug_type_rec *debug_make_range_type(debug_model *model, debug_type_rec *target, int64_t lower, int64_t upper) {
  if (!target) return nullptr;
  debug_type_rec *type = debug_new_type(model, DEBUG_KIND_SUBRANGE, 0);
  debug_range_rec *rec = debug_new<debug_range_rec>(model);
  rec->target = target;
  rec->lower = lower;
  rec->upper = upper;
  type->u.krange = rec;
  return type;
}

// Bounds are inclusive as the COFF reader gives them: 10 elements are 0 to 9, and a count of 0
// gives an upper bound of -1.
debug_type_rec *debug_make_array_type(debug_model *model, debug_type_rec *element, debug_type_rec *index,
                                      int64_t lower, int64_t upper, bool is_string) {
  if (!element || !index) return nullptr;
  debug_type_rec *type = debug_new_type(model, DEBUG_KIND_ARRAY_OF, 0);
  debug_array_rec *rec = debug_new<debug_array_rec>(model);
  rec->element_type = element;
  rec->index_type = index;
  rec->lower = lower;
  rec->upper = upper;
  rec->is_string = is_string;
  type->u.karray = rec;
  return type;
}

debug_type_rec *debug_make_set_type(debug_model *model, debug_type_rec *target, bool is_bitstring) {
  if (!target) return nullptr;
  debug_type_rec *type = debug_new_type(model, DEBUG_KIND_SET_OF, 0);
  debug_set_rec *rec = debug_new<debug_set_rec>(model);
  rec->target = target;
  rec->is_bitstring = is_bitstring;
  type->u.kset = rec;
  return type;
}

debug_type_rec *debug_make_offset_type(debug_model *model, debug_type_rec *base_type, debug_type_rec *target) {
  if (!base_type || !target) return nullptr;
  debug_type_rec *type = debug_new_type(model, DEBUG_KIND_MEMBER_OFFSET, 0);
  debug_offset_rec *rec = debug_new<debug_offset_rec>(model);
  rec->base_type = base_type;
  rec->target = target;
  type->u.koffset = rec;
  return type;
}

debug_type_rec *debug_make_method_type(debug_model *model, debug_type_rec *return_type, debug_type_rec *domain,
                                       debug_type_rec **arg_types, bool varargs) {
  // Only the return type is required; domain and arg_types are stored even when null.
  if (!return_type) return nullptr;
  debug_type_rec *type = debug_new_type(model, DEBUG_KIND_MEMBER_FUNC, 0);
  debug_methodtype_rec *rec = debug_new<debug_methodtype_rec>(model);
  rec->return_type = return_type;
  rec->domain = domain;
  rec->arg_types = arg_types;
  rec->varargs = varargs;
  type->u.kmethod = rec;
  return type;
}

// The qualifier is a layer of its own around the target. The real-type walk stops here, and
// debug_get_target_type takes the layer off.
debug_type_rec *debug_make_const_type(debug_model *model, debug_type_rec *target) {
  if (!target) return nullptr;
  debug_type_rec *type = debug_new_type(model, DEBUG_KIND_CONST_QUAL, 0);
  type->u.ktarget = target;
  return type;
}

debug_type_rec *debug_make_volatile_type(debug_model *model, debug_type_rec *target) {
  if (!target) return nullptr;
  debug_type_rec *type = debug_new_type(model, DEBUG_KIND_VOLATILE_QUAL, 0);
  type->u.ktarget = target;
  return type;
}

// ---------------------------------------------------------------------------
// Members.

debug_field_rec *debug_make_field(debug_model *model, const char *name, debug_type_rec *type, uint32_t bitpos,
                                  uint32_t bitsize, debug_access visibility) {
  debug_field_rec *field = debug_new<debug_field_rec>(model);
  field->name = name;
  field->type = type;
  field->visibility = visibility;
  field->bitpos = bitpos;
  field->bitsize = bitsize;
  return field;
}

debug_field_rec *debug_make_static_member(debug_model *model, const char *name, debug_type_rec *type,
                                          const char *physname, debug_access visibility) {
  debug_field_rec *field = debug_new<debug_field_rec>(model);
  field->name = name;
  field->type = type;
  field->visibility = visibility;
  // A static member has no place in the object. Its zeroed bit position is not meant to be read,
  // and the queries answer -1 for it.
  field->is_static = true;
  field->physname = physname;
  return field;
}

debug_baseclass_rec *debug_make_baseclass(debug_model *model, debug_type_rec *type, uint32_t bitpos,
                                          bool is_virtual, debug_access visibility) {
  debug_baseclass_rec *base = debug_new<debug_baseclass_rec>(model);
  base->type = type;
  base->bitpos = bitpos;
  base->is_virtual = is_virtual;
  base->visibility = visibility;
  return base;
}

debug_method_rec *debug_make_method(debug_model *model, const char *name, debug_variant_rec **variants) {
  debug_method_rec *method = debug_new<debug_method_rec>(model);
  method->name = name;
  method->variants = variants;
  return method;
}

debug_variant_rec *debug_make_method_variant(debug_model *model, const char *physname, debug_type_rec *type,
                                             debug_access visibility, bool is_const, bool is_volatile,
                                             int64_t voffset, debug_type_rec *context) {
  debug_variant_rec *variant = debug_new<debug_variant_rec>(model);
  variant->physname = physname;
  variant->type = type;
  variant->visibility = visibility;
  variant->is_const = is_const;
  variant->is_volatile = is_volatile;
  variant->voffset = voffset;
  variant->context = context;
  return variant;
}

debug_variant_rec *debug_make_static_method_variant(debug_model *model, const char *physname,
                                                    debug_type_rec *type, debug_access visibility, bool is_const,
                                                    bool is_volatile) {
  // A virtual offset of -1 marks the variant as static, and it has no context class.
  return debug_make_method_variant(model, physname, type, visibility, is_const, is_volatile, -1, nullptr);
}

// ---------------------------------------------------------------------------
// Queries.

debug_type_rec *debug_get_real_type(debug_model *model, debug_type_rec *type, debug_real_walk_frame *walk) {
  // Iterative: the chain of types passed is the caller's WALK followed by
  // this descent, whose repeats are found with Brent's cycle search so that
  // a long chain costs linear time and no stack.
  debug_type_rec *start = type;
  debug_type_rec *saved = type;  // Brent: the type compared against
  // Length counts the steps since saved was last set; when it reaches power, saved moves up and
  // power doubles. Once power is at least the cycle's length and saved lies on the cycle, the walk
  // must meet saved again, with length equal to the cycle's length.
  uint64_t power = 1, length = 0;
  for (;;) {
    if (!type || !debug_is_indirect(type)) return type;
    bool repeated = false;
    // Types the caller is already in the middle of resolving count as repeats too.
    for (debug_real_walk_frame *frame = walk; frame; frame = frame->next)
      if (frame->type == type) repeated = true;
    if (!repeated && length > 0 && type == saved) repeated = true;
    if (repeated) {
      // If the repeat was found in the caller's walk instead, the type at hand is already the one
      // to name.
      if (type == saved) {
        // The type first met twice is where the cycle begins: walk LENGTH
        // steps ahead of a second cursor from the start until they meet.
        debug_type_rec *ahead = start;
        // For A, B, C and back to B, saved is B and length is 2. Two steps from A give C; then
        // both cursors move once and meet at B, the start of the cycle.
        for (uint64_t i = 0; i < length; ++i) ahead = debug_real_step(ahead);
        debug_type_rec *behind = start;
        while (behind != ahead) {
          behind = debug_real_step(behind);
          ahead = debug_real_step(ahead);
        }
        type = behind;
      }
      // The name query has its own bound on steps, so it may be asked about a type that lies on a
      // cycle.
      const char *name = debug_get_type_name(model, type);
      debug_error("debug_get_real_type: circular debug information for %s\n", name ? name : "(null)");
      return nullptr;
    }
    // Has to come before the step, which would give null here and lose the forward type the caller
    // needs.
    if (type->kind == DEBUG_KIND_FORWARD && debug_forward_unresolved(type)) return type;
    if (length == power) {
      saved = type;
      power *= 2;
      length = 0;
    }
    // Cannot give null for a forward type, as unresolved ones were returned above.
    type = debug_real_step(type);
    ++length;
  }
}

debug_type_rec *debug_find_named_type(debug_model *model, const char *name) {
  if (!model->cur_unit) {
    debug_error("debug_find_named_type: no current compilation unit");
    return nullptr;
  }
  // Inner scopes come first, so a local name hides one of the same spelling further out. After the
  // blocks, the current unit's files are searched in the order they were added.
  for (debug_block_rec *block = model->cur_block; block; block = block->parent)
    for (debug_name_rec *entry = block->locals.first; entry; entry = entry->next)
      if (entry->kind == DEBUG_OBJECT_TYPENAME && debug_same_text(entry->name, name)) return entry->u.type;
  for (debug_file_rec *file = model->cur_unit->files; file; file = file->next) {
    if (!file->names) continue;
    for (debug_name_rec *entry = file->names->first; entry; entry = entry->next)
      if (entry->kind == DEBUG_OBJECT_TYPENAME && debug_same_text(entry->name, name)) return entry->u.type;
  }
  return nullptr;
}

debug_type_rec *debug_find_tagged_type(debug_model *model, const char *name, debug_kind_code kind) {
  // Searches the units from the first on, not just the current one, so a tag from an earlier unit
  // is found. Blocks are not searched, because debug_tag_type enters tags in file lists.
  for (debug_unit_rec *unit = model->units; unit; unit = unit->next)
    for (debug_file_rec *file = unit->files; file; file = file->next) {
      if (!file->names) continue;
      for (debug_name_rec *entry = file->names->first; entry; entry = entry->next) {
        if (entry->kind != DEBUG_OBJECT_TAG || !debug_same_text(entry->name, name)) continue;
        // A non-zero kind asks for a tag of that kind of real type.
        if (kind == DEBUG_KIND_INVALID || debug_get_type_kind(model, entry->u.type) == kind) return entry->u.type;
      }
    }
  return nullptr;
}

// Gives the kind behind typedefs and tags, DEBUG_KIND_FORWARD for an unresolved reference, and
// DEBUG_KIND_INVALID for null or circular types.
debug_kind_code debug_get_type_kind(debug_model *model, debug_type_rec *type) {
  if (!type) return DEBUG_KIND_INVALID;
  type = debug_get_real_type(model, type, nullptr);
  return type ? type->kind : DEBUG_KIND_INVALID;
}

const char *debug_get_type_name(debug_model *, debug_type_rec *type) {
  // Through forward cells only; a cycle of forward types shows the first
  // forward's tag.
  debug_type_rec *first_forward = nullptr;
  // The bound ends cycles that do not come back to the first forward type, for example when that
  // one only leads into a loop.
  for (int step = 0; type && step <= DEBUG_MAX_DEPTH; ++step) {
    switch (type->kind) {
      case DEBUG_KIND_FORWARD:
        if (!first_forward) first_forward = type;
        if (debug_forward_unresolved(type)) return type->u.kforward->tag;
        type = *type->u.kforward->slot;
        if (type == first_forward) return first_forward->u.kforward->tag;
        break;
      case DEBUG_KIND_TYPEDEF_NAME:
      case DEBUG_KIND_TAG_NAME:
        // The outermost name wins: a typedef of a tagged struct gives the typedef's name, not the
        // tag.
        return type->u.knamed->name->name;
      default:
        return nullptr;
    }
  }
  return first_forward ? first_forward->u.kforward->tag : nullptr;
}

uint64_t debug_get_type_size(debug_model *, debug_type_rec *type) {
  // A cycle through forward cells, typedefs and tags has no size: 0.
  for (int step = 0; type && step <= DEBUG_MAX_DEPTH; ++step) {
    // The first size other than 0 along the chain is the answer. A tag of size 0 over a struct of
    // 12 gives 12, while a size recorded on a typedef itself comes before that of its target.
    if (type->size != 0) return type->size;
    switch (type->kind) {
      case DEBUG_KIND_FORWARD:
        if (debug_forward_unresolved(type)) return 0;
        type = *type->u.kforward->slot;
        break;
      case DEBUG_KIND_TYPEDEF_NAME:
      case DEBUG_KIND_TAG_NAME:
        type = type->u.knamed->target;
        break;
      default:
        // Kinds made with size 0, such as pointers and arrays, end here unless a size has been
        // recorded on them; the caller has to supply one.
        return 0;
    }
  }
  return 0;
}

debug_type_rec *debug_get_return_type(debug_model *model, debug_type_rec *type) {
  if (!type) return nullptr;
  type = debug_get_real_type(model, type, nullptr);
  if (!type) return nullptr;
  if (type->kind == DEBUG_KIND_FUNC_TYPE) return type->u.kfunction->return_type;
  if (type->kind == DEBUG_KIND_MEMBER_FUNC) return type->u.kmethod->return_type;
  return nullptr;
}

// Varargs is written only for functions and methods, so the caller should set it beforehand. A
// null result may also mean a function whose parameters were not recorded.
debug_type_rec **debug_get_parameter_types(debug_model *model, debug_type_rec *type, bool *varargs) {
  if (!type) return nullptr;
  type = debug_get_real_type(model, type, nullptr);
  if (!type) return nullptr;
  if (type->kind == DEBUG_KIND_FUNC_TYPE) {
    *varargs = type->u.kfunction->varargs;
    return type->u.kfunction->arg_types;
  }
  if (type->kind == DEBUG_KIND_MEMBER_FUNC) {
    *varargs = type->u.kmethod->varargs;
    return type->u.kmethod->arg_types;
  }
  return nullptr;
}

// Takes off one layer: a pointer to a const int gives the const type, and asking again gives the
// int. A typedef at the target is returned unresolved.
debug_type_rec *debug_get_target_type(debug_model *model, debug_type_rec *type) {
  if (!type) return nullptr;
  type = debug_get_real_type(model, type, nullptr);
  if (!type) return nullptr;
  switch (type->kind) {
    case DEBUG_KIND_POINTER_TO:
    case DEBUG_KIND_REF_TO:
    case DEBUG_KIND_CONST_QUAL:
    case DEBUG_KIND_VOLATILE_QUAL:
      return type->u.ktarget;
    default:
      return nullptr;
  }
}

debug_field_rec **debug_get_fields(debug_model *model, debug_type_rec *type) {
  if (!type) return nullptr;
  type = debug_get_real_type(model, type, nullptr);
  if (!type) return nullptr;
  switch (type->kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      // The record is null for a type made by debug_make_undefined_type, and there are then no
      // fields.
      return type->u.kclass ? type->u.kclass->fields : nullptr;
    default:
      return nullptr;
  }
}

debug_type_rec *debug_get_field_type(debug_model *, debug_field_rec *field) { return field ? field->type : nullptr; }

const char *debug_get_field_name(debug_model *, debug_field_rec *field) { return field ? field->name : nullptr; }

int64_t debug_get_field_bitpos(debug_model *, debug_field_rec *field) {
  // The value -1 tells a missing or static field from a real position 0.
  return field && !field->is_static ? (int64_t)field->bitpos : -1;
}

int64_t debug_get_field_bitsize(debug_model *, debug_field_rec *field) {
  return field && !field->is_static ? (int64_t)field->bitsize : -1;
}

debug_access debug_get_field_visibility(debug_model *, debug_field_rec *field) {
  // Without a field there is nothing to show, so the answer is the visibility meaning ignore.
  return field ? field->visibility : DEBUG_VISIBILITY_IGNORE;
}

const char *debug_get_field_physname(debug_model *, debug_field_rec *field) {
  // Ordinary fields have no linker name, so null is the normal answer for them.
  return field && field->is_static ? field->physname : nullptr;
}

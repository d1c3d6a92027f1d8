// The tag-line printer: one line per declared entity in the extended
// tags-file layout (name, file, locator, then tab-separated key:value
// fields). It shares the C-like printer's type texts; structs and classes
// write their line when they are begun, members and methods one line each.
// A function's line waits for its outermost block, since the parameters of
// an undemangled name are gathered into its type first, and its locator is
// the source line of its start address.
#include <cstdlib>
#include <cstring>

#include "debuginfo/prdbg-state.h"
#include "demangle/unmangle.h"
#include "util/strformat.h"
#include "vek/section.h"

namespace {

// Turns the callbacks of a debugging-model walk into tags lines, with all state kept in the
// pr_handle passed as the void pointer. Type operations leave texts on the handle's stack, and the
// declaration callbacks pop them into type: fields, so each callback depends on the stack order
// left by the ones before it. A record's frame stays below its members' types until a later
// callback consumes it. Functions run through tg_begin_function, tg_parameter_decl and the first
// tg_begin_block, which share the function's frame and the parameter counter.
const char *tg_file(pr_handle *h) { return h->filename.c_str(); }

// An untagged type is named from its id, so id 7 gives "%anon7". The result may hold a percent
// sign, so pass it to pr_out as an argument and not as the format.
std::string tg_name_or_anon(const char *tag, uint32_t id) {
  return tag ? std::string(tag) : util_string_format("%%anon%u", id);
}

// Serves both the compilation unit and the source callbacks. Lines written afterwards carry this
// name until the next call replaces it.
bool tg_start_source(void *p, const char *name) {
  name = pr_text(name);
  pr_state(p)->filename = name ? name : "";
  return true;
}

bool tg_enumeration_type(void *p, const char *tag, const char **names, const int64_t *values) {
  pr_handle *h = pr_state(p);
  // This has to run first: the kind:e line below reads the finished text from the stack top, and
  // the text stays there for whatever uses the type next.
  if (!pr_enumeration_type(p, tag, names, values)) return false;
  if (tag) pr_out(h, "%s\t%s\t0;\"\tkind:e\ttype:%s\n", tag, tg_file(h), pr_top(h)->type.c_str());
  // NAMES may be null; otherwise a null entry ends it, and values runs parallel to it. Enumerators
  // of an untagged enumeration are still listed, under enum:unknown.
  if (names) {
    for (size_t i = 0; names[i]; ++i)
      pr_out(h, "%s\t%s\t0;\"\tkind:g\tenum:%s\tvalue:%ld\n", names[i], tg_file(h), tag ? tag : "unknown", values[i]);
  }
  return true;
}

// Pushes the frame that tg_struct_member later finds under each member's type. The flavor set here
// becomes the key of the members' owner field, as in struct:S or union:U.
bool tg_begin_struct_type(void *p, const char *tag, uint32_t id, bool is_struct, uint32_t) {
  pr_handle *h = pr_state(p);
  std::string name = tg_name_or_anon(tag, id);
  pr_push(h, name);
  pr_type_frame *top = pr_top(h);
  top->flavor = is_struct ? "struct" : "union";
  top->is_record = true;
  top->visibility = DEBUG_VISIBILITY_PUB;
  pr_out(h, "%s\t%s\t0;\"\tkind:%c\n", name.c_str(), tg_file(h), is_struct ? 's' : 'u');
  top->type.append(h->indent, ' ');
  return true;
}

bool tg_struct_member(void *p, const char *name, uint64_t, uint64_t, debug_access visibility) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  std::string member;
  // The member's type is on top and its record directly below, so the pop must come before the
  // record is looked up.
  if (!pr_pop(h, &member)) return false;
  pr_type_frame *record = pr_top(h);
  PR_CHECK(record && record->is_record);
  record->visibility = visibility;
  // An unnamed member gets no line, but its type has been popped all the same, which keeps the
  // record on top for the next member.
  if (name && *name)
    pr_out(h, "%s\t%s\t0;\"\tkind:m\ttype:%s\t%s:%s\taccess:%s\n", name, tg_file(h), member.c_str(), record->flavor,
           record->type.c_str(), pr_visibility_word(visibility));
  return true;
}

// The struct's line is already written, so nothing is printed, and the frame stays on the stack as
// the finished type.
bool tg_end_struct_type(void *p) {
  PR_CHECK(pr_top(pr_state(p)));
  return true;
}

// Prints nothing yet: the class line waits for tg_finish_class_type, because the base classes for
// its inherits: field arrive in between.
bool tg_begin_class_type(void *p, const char *tag, uint32_t id, bool is_class, uint32_t, bool has_vtable,
                         bool owns_vtable) {
  pr_handle *h = pr_state(p);
  h->indent += 2;
  std::string holder;
  // When another class holds the vtable, that class's type is on top of the stack and must come
  // off before the new frame is pushed. A class owning its vtable has no such entry, and popping
  // one would take an unrelated type.
  if (has_vtable && !owns_vtable && !pr_pop(h, &holder)) return false;
  pr_push(h, tg_name_or_anon(tag, id));
  pr_type_frame *top = pr_top(h);
  top->flavor = is_class ? "class" : "union class";
  top->is_record = true;
  top->is_class = true;
  // With tag A and holder text "struct B", the frame's text becomes "A vtable struct B ".
  if (has_vtable) top->type += owns_vtable ? std::string(" vtable self ") : " vtable " + holder + " ";
  top->visibility = DEBUG_VISIBILITY_PRIV;
  return true;
}

// Expects the field's type on top and the class directly below it.
bool tg_class_static_field(void *p, const char *name, const char *, debug_access visibility) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  pr_type_frame *cls = pr_below(h, 1);
  PR_CHECK(cls && cls->is_class);
  std::string class_text = cls->type;
  std::string type;
  // For class text "A", field p and type "int32 *|", the substitution gives "int32 *A::p" and the
  // prefix makes it "static int32 *A::p". After the pop the class is on top again.
  if (!pr_substitute_type(h, util_string_format("%s::%s", class_text.c_str(), name)) ||
      !pr_prepend_type(h, "static ") || !pr_pop(h, &type))
    return false;
  cls = pr_top(h);
  cls->visibility = visibility;
  pr_out(h, "%s\t%s\t0;\"\tkind:x\ttype:%s\tclass:%s\taccess:%s\n", name, tg_file(h), type.c_str(),
         class_text.c_str(), pr_visibility_word(visibility));
  return true;
}

// Expects the base's type on top and the derived class below. It only collects text in the class
// frame's parents; tg_finish_class_type prints it.
bool tg_class_baseclass(void *p, uint64_t, bool is_virtual, debug_access visibility) {
  pr_handle *h = pr_state(p);
  pr_type_frame *cls = pr_below(h, 1);
  PR_CHECK(cls && cls->is_class);
  std::string base;
  if (!pr_pop(h, &base)) return false;
  // The keyword is matched at position 0, so it has to be removed before the other words go in
  // front. A public virtual base "class B" becomes "public virtual B".
  if (base.compare(0, 6, "class ") == 0) base.erase(0, 6);
  if (is_virtual) base.insert(0, "virtual ");
  // Indexed by the visibility value, so the order must match the first three debug_access
  // enumerators. Larger values get the placeholder comment.
  static const char *const words[] = {"public ", "protected ", "private "};
  base.insert(0, visibility < 3 ? words[visibility] : "/* unknown visibility */ ");
  cls = pr_top(h);
  if (cls->has_parents && !cls->parents.empty()) cls->parents += ", ";
  cls->parents += base;
  cls->has_parents = true;
  return true;
}

// Writes the line for one variant of the method whose name is stored in the class frame. The
// method type is on top, then the context type if HAS_CONTEXT, then the class, which is why the
// class lies at depth 2 or 1.
bool tg_method_variant(pr_handle *h, bool has_context, bool is_static, bool is_const, bool is_volatile,
                       debug_access visibility) {
  pr_type_frame *cls = pr_below(h, has_context ? 2 : 1);
  PR_CHECK(cls && cls->is_class && cls->has_method);
  std::string method_name = cls->method;
  // Qualifiers go on the end of the text while the name fills the hole, so "int32 |(void)" for a
  // const method get becomes "int32 get(void) const".
  if (is_volatile && !pr_append_type(h, " volatile")) return false;
  if (is_const && !pr_append_type(h, " const")) return false;
  if (is_static && !pr_prepend_type(h, "static ")) return false;
  std::string type, context;
  if (!pr_substitute_type(h, method_name) || !pr_pop(h, &type)) return false;
  // The context's text is not printed; it is popped only to bring the class back to the top.
  if (has_context && !pr_pop(h, &context)) return false;
  cls = pr_top(h);
  cls->visibility = visibility;
  pr_out(h, "%s\t%s\t0;\"\tkind:p\ttype:%s\tclass:%s", method_name.c_str(), tg_file(h), type.c_str(),
         cls->type.c_str());
  if (is_static) pr_out(h, "\taccess:%s", pr_visibility_word(visibility));
  std::fputc('\n', h->output);
  return true;
}

bool tg_class_method_variant(void *p, const char *, debug_access visibility, bool is_const, bool is_volatile,
                             int64_t, bool has_context) {
  return tg_method_variant(pr_state(p), has_context, false, is_const, is_volatile, visibility);
}

// A static variant never has a context type on the stack, so the class is directly below the
// method type.
bool tg_class_static_method_variant(void *p, const char *, debug_access visibility, bool is_const,
                                    bool is_volatile) {
  return tg_method_variant(pr_state(p), false, true, is_const, is_volatile, visibility);
}

// Runs after the members and methods, so the class line follows theirs. The frame is left on the
// stack as the finished type.
bool tg_finish_class_type(void *p) {
  pr_handle *h = pr_state(p);
  pr_type_frame *cls = pr_top(h);
  PR_CHECK(cls && cls->is_class);
  pr_out(h, "%s\t%s\t0;\"\tkind:c\ttype:%s", cls->type.c_str(), tg_file(h), cls->flavor);
  if (cls->has_parents) {
    pr_out(h, "\tinherits:%s", cls->parents.c_str());
    cls->parents.clear();
    cls->has_parents = false;
  }
  std::fputc('\n', h->output);
  return true;
}

bool tg_tag_name_ref(void *p, const char *tag, uint32_t id, debug_kind_code kind) {
  static const char *const words[] = {"struct ", "union ", "class ", "union class ", "enum "};
  // The range check guards the subtraction used as an index below. The words must follow the order
  // of the five kinds from DEBUG_KIND_STRUCT to DEBUG_KIND_ENUMERATION.
  if (kind < DEBUG_KIND_STRUCT || kind > DEBUG_KIND_ENUMERATION) return false;
  return pr_push(pr_state(p), words[kind - DEBUG_KIND_STRUCT] + tg_name_or_anon(tag, id));
}

// Consumes the type on top of the stack; the new name can later be pushed again by reference.
bool tg_define_typedef(void *p, const char *name) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  std::string type;
  if (!pr_pop(h, &type)) return false;
  pr_out(h, "%s\t%s\t0;\"\tkind:t\ttype:%s\n", name, tg_file(h), type.c_str());
  return true;
}

// The type wrote its own line while it was built, so the definition only has to take its frame off
// the stack. Leaving it there would shift the depths that later callbacks count on.
bool tg_define_tag(void *p, const char *) {
  std::string discarded;
  return pr_pop(pr_state(p), &discarded);
}

// The type is fixed text, so nothing is popped; of the three constant callbacks only
// tg_constant_with_type takes a type from the stack.
bool tg_integer_constant(void *p, const char *name, uint64_t value) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  pr_write_indent(h);
  pr_out(h, "%s\t%s\t0;\"\tkind:v\ttype:const int\tvalue:%ld\n", name, tg_file(h), (int64_t)value);
  return true;
}

bool tg_floating_constant(void *p, const char *name, double value) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  pr_write_indent(h);
  pr_out(h, "%s\t%s\t0;\"\tkind:v\ttype:const double\tvalue:%g\n", name, tg_file(h), value);
  return true;
}

bool tg_constant_with_type(void *p, const char *name, uint64_t value) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  std::string type;
  if (!pr_pop(h, &type)) return false;
  pr_write_indent(h);
  pr_out(h, "%s\t%s\t0;\"\tkind:v\ttype:const %s\tvalue:%ld\n", name, tg_file(h), type.c_str(), (int64_t)value);
  return true;
}

// The demangled text of NAME, or an empty string when the name does not
// demangle (or there is no demangler).
bool tg_demangle(pr_handle *h, const char *name, std::string *out) {
  // On failure OUT is left untouched, so callers keep using the raw name.
  if (!h->demangler || !name) return false;
  char *text = h->demangler(h->owner_file, name, UNMANGLE_OPT_PARAMS | UNMANGLE_OPT_QUALIFIERS);
  if (!text) return false;
  *out = text;
  // The demangler hands over a malloc'd string, which is released here once OUT holds a copy.
  std::free(text);
  return true;
}

bool tg_variable_decl(void *p, const char *name, debug_varkind kind, uint64_t) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  std::string type;
  if (!pr_pop(h, &type)) return false;
  // The raw name stands unless demangling succeeds and replaces it.
  std::string shown = name ? name : "";
  std::string class_name;
  bool has_class = false;
  std::string demangled;
  if (tg_demangle(h, name, &demangled)) {
    shown = demangled;
    // Splits at the first "::", so "A::B::x" gives class A and name "B::x".
    size_t sep = demangled.find("::");
    if (sep != std::string::npos) {
      class_name = demangled.substr(0, sep);
      shown = demangled.substr(sep + 2);
      has_class = true;
    }
  }
  pr_out(h, "%s\t%s\t0;\"\tkind:v\ttype:%s", shown.c_str(), tg_file(h), type.c_str());
  // These two fields are bare marks with no value after the colon. Other kinds of variable get
  // neither.
  if (kind == DEBUG_VARKIND_FILE_STATIC || kind == DEBUG_VARKIND_LOCAL_STATIC)
    std::fputs("\tfile:", h->output);
  else if (kind == DEBUG_VARKIND_REGISTER)
    std::fputs("\tregister:", h->output);
  if (has_class) pr_out(h, "\tclass:%s", class_name.c_str());
  std::fputc('\n', h->output);
  return true;
}

// Prepares the function's frame and prints nothing. Frame fields are reused here: has_method means
// the name demangled, method holds its class, parents the bare name for the first column, and a
// non-null flavor marks a static function. tg_begin_block reads them all back.
bool tg_begin_function(void *p, const char *name, bool is_global) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  pr_type_frame *top = pr_top(h);
  PR_CHECK(top);
  if (!is_global) top->flavor = "static";
  std::string demangled;
  std::string bare;
  if (tg_demangle(h, name, &demangled)) {
    if (!pr_substitute_type(h, demangled)) return false;
    top = pr_top(h);
    // For "A::f(int)" the class is "A", the rest is "f(int)" and the bare name is "f". Without
    // "::" the class stays empty, and tg_begin_block then writes kind f instead of m.
    size_t sep = demangled.find("::");
    std::string rest = demangled;
    top->has_method = true;
    if (sep != std::string::npos) {
      top->method = demangled.substr(0, sep);
      rest = demangled.substr(sep + 2);
    } else {
      top->method.clear();
    }
    bare = rest.substr(0, rest.find('('));
  } else {
    if (!pr_substitute_type(h, name ? name : "")) return false;
    top = pr_top(h);
    top->has_method = false;
    bare = name ? name : "";
  }
  top->parents = bare;
  top->has_parents = true;
  // A demangled name brings its own parameter list. A raw name gets an opening parenthesis here,
  // which tg_parameter_decl fills and tg_begin_block closes.
  if (!top->has_method) top->type += '(';
  // Holds the number of the next parameter, and being above 0 also tells tg_begin_block that a
  // function line is pending.
  h->parameter = 1;
  return true;
}

bool tg_parameter_decl(void *p, const char *name, debug_parmkind kind, uint64_t) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  // The reference mark keeps a hole for the name: "int32 |" becomes "int32 &|", then "int32 &x".
  if ((kind == DEBUG_PARMKIND_REF || kind == DEBUG_PARMKIND_REF_REG) && !pr_substitute_type(h, "&|")) return false;
  std::string param;
  // The pop happens even when the text goes unused, because the function's frame has to be on top
  // again.
  if (!pr_substitute_type(h, name) || !pr_pop(h, &param)) return false;
  pr_type_frame *fn = pr_top(h);
  PR_CHECK(fn);
  // Parameters are added only for undemangled names; otherwise they would appear twice. Two of
  // them turn "f(" into "f(int32 a, int32 b".
  if (!fn->has_method) {
    if (h->parameter != 1) fn->type += ", ";
    if (kind == DEBUG_PARMKIND_REG || kind == DEBUG_PARMKIND_REF_REG) fn->type += "register ";
    fn->type += param;
  }
  ++h->parameter;
  return true;
}

// Carries the address and symbols into the section walk and the line back out; line has meaning
// only when found is true.
struct tg_line_search {
  uint64_t address;
  vek_symbol_record **symbols;
  bool found;
  uint32_t line;
};

void tg_find_line(vek *object, vek_section_record *section, void *data) {
  tg_line_search *s = static_cast<tg_line_search *>(data);
  // The callback returns nothing and so cannot stop the walk; once a line is found, the remaining
  // sections are passed over here.
  if (s->found || !(section->flags & VEK_SECF_ALLOC) || !object->target->locate_source) return;
  // The lower bound is tested first so the subtraction cannot wrap, and no end address is computed
  // that could overflow. With vma 0x1000 and size 0x200, 0x11ff is inside at offset 0x1ff and
  // 0x1200 is outside.
  if (s->address < section->vma || s->address - section->vma >= section->size) return;
  const char *file = nullptr;
  const char *function = nullptr;
  uint32_t line = 0;
  uint32_t discriminator = 0;
  // A line of 0 is no line: the function is known but not where it starts.
  if (object->target->locate_source(object, s->symbols, section, s->address - section->vma, &file, &function, &line,
                                    &discriminator) &&
      line != 0) {
    s->found = true;
    s->line = line;
  }
}

bool tg_begin_block(void *p, uint64_t address) {
  pr_handle *h = pr_state(p);
  // Only the first block after tg_begin_function finds the counter above 0. Resetting it makes
  // nested and later blocks of the function print nothing.
  if (h->parameter <= 0) return true;
  h->parameter = 0;
  pr_type_frame *fn = pr_top(h);
  PR_CHECK(fn);
  // Name and file go out before the lookup so that the locator lands in the third column.
  pr_out(h, "%s\t%s\t", fn->parents.c_str(), tg_file(h));
  fn->parents.clear();
  fn->has_parents = false;
  tg_line_search search{address, h->syms, false, 0};
  if (h->owner_file) vek_map_over_sections(h->owner_file, tg_find_line, &search);
  if (search.found)
    pr_out(h, "%u", search.line);
  else
    std::fputs("??", h->output);
  char kind = 'f';
  bool has_class = false;
  std::string class_name;
  if (fn->has_method && !fn->method.empty()) {
    kind = 'm';
    has_class = true;
    class_name = fn->method;
  } else if (!fn->has_method) {
    fn->type += ')';
  }
  // The flag is read, and the class name copied, before the pop, since the pop destroys the frame
  // that fn points to.
  bool is_static = fn->flavor != nullptr;
  std::string type;
  if (!pr_pop(h, &type)) return false;
  pr_out(h, ";\"\tkind:%c\ttype:%s", kind, type.c_str());
  if (is_static) std::fputs("\tfile:", h->output);
  if (has_class) pr_out(h, "\tclass:%s", class_name.c_str());
  std::fputc('\n', h->output);
  return true;
}

// The function's line is complete after its first block opens, so the end of a block needs no
// output.
bool tg_nothing_address(void *, uint64_t) { return true; }

// Line records are accepted and ignored; locators come from tg_find_line instead.
bool tg_line_number(void *, const char *, uint64_t, uint64_t) { return true; }

}  // namespace

// The table pr_print_debug_info selects for tags output. Entries from both printers work on one
// pr_handle, so a replacement must leave the stack as the others expect it. Designated
// initializers in C++ must follow the member order of debug_writer_ops.
const debug_writer_ops tg_tag_writer_ops = {
    .start_compilation_unit = tg_start_source,
    .start_source = tg_start_source,
    .absent_type = pr_absent_type,
    .void_kind_type = pr_void_kind_type,
    .int_type = pr_int_type,
    .floating_type = pr_floating_type,
    .complex_float_type = pr_complex_float_type,
    .boolean_type = pr_boolean_type,
    .enumeration_type = tg_enumeration_type,
    .pointer_type = pr_pointer_type,
    .function_type = pr_function_type,
    .reference_type = pr_reference_type,
    .range_type = pr_range_type,
    .array_of_type = pr_array_of_type,
    .set_of_type = pr_set_of_type,
    .member_offset_type = pr_member_offset_type,
    .member_function_type = pr_member_function_type,
    .const_qualified_type = pr_const_qualified_type,
    .volatile_qualified_type = pr_volatile_qualified_type,
    .begin_struct_type = tg_begin_struct_type,
    .struct_member = tg_struct_member,
    .end_struct_type = tg_end_struct_type,
    .begin_class_type = tg_begin_class_type,
    .class_static_field = tg_class_static_field,
    .class_baseclass = tg_class_baseclass,
    .class_start_method = pr_class_start_method,
    .class_method_variant = tg_class_method_variant,
    .class_static_method_variant = tg_class_static_method_variant,
    .class_finish_method = pr_class_finish_method,
    .finish_class_type = tg_finish_class_type,
    .typedef_name_ref = pr_typedef_name_ref,
    .tag_name_ref = tg_tag_name_ref,
    .define_typedef = tg_define_typedef,
    .define_tag = tg_define_tag,
    .integer_constant = tg_integer_constant,
    .floating_constant = tg_floating_constant,
    .constant_with_type = tg_constant_with_type,
    .variable_decl = tg_variable_decl,
    .begin_function = tg_begin_function,
    .parameter_decl = tg_parameter_decl,
    .begin_block = tg_begin_block,
    .finish_block = tg_nothing_address,
    .finish_function = pr_finish_function,
    .line_number = tg_line_number,
};

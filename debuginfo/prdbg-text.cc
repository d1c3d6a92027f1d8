// The C-like text printer: each type the walk writes becomes a declarator
// text on the stack; structs and classes gather their member lines (with
// newlines and indentation inside) until a definition prints them as one
// declaration. Functions print a header, their parameters, then their
// blocks with the line numbers in between.
#include <cstring>

#include "debuginfo/prdbg-state.h"
#include "util/strformat.h"

namespace {

// The doubled percent sign prints as one, so id 3 gives "%anon3". References and definitions build
// the name from the same id, so both read alike in the output.
std::string pr_anon(uint32_t id) { return util_string_format("%%anon%u", id); }

// Pops COUNT argument types, the last on top, each with its hole filled
// by nothing, and joins them in order.
bool pr_pop_arguments(pr_handle *h, int count, bool varargs, std::string *out) {
  // A negative count stands for an unknown argument list: nothing is popped and varargs is
  // ignored, so no argument types may have been pushed for it.
  if (count < 0) {
    *out = "/* unknown */";
    return true;
  }
  std::vector<std::string> args((size_t)count);
  // The last argument was pushed last and comes off first, so the array is filled from its end to
  // restore the written order.
  for (int i = count - 1; i >= 0; --i) {
    if (!pr_substitute_type(h, "") || !pr_pop(h, &args[(size_t)i])) return false;
  }
  out->clear();
  for (int i = 0; i < count; ++i) {
    if (i) *out += ", ";
    *out += args[(size_t)i];
  }
  // The dots take a comma only after a real argument: an empty list gives "...", while a single
  // "int32" gives "int32, ...".
  if (varargs) *out += count == 0 ? "..." : ", ...";
  return true;
}

// Each word ends in a blank so that a tag can be joined straight on. Kinds without such a word
// give null, which pr_tag_name_ref reports as failure.
const char *pr_class_word(debug_kind_code kind) {
  switch (kind) {
    case DEBUG_KIND_STRUCT:
      return "struct ";
    case DEBUG_KIND_UNION:
      return "union ";
    case DEBUG_KIND_CLASS:
      return "class ";
    case DEBUG_KIND_UNION_CLASS:
      return "union class ";
    case DEBUG_KIND_ENUMERATION:
      return "enum ";
    default:
      return nullptr;
  }
}

bool pr_tag_name_ref(void *p, const char *tag, uint32_t id, debug_kind_code kind) {
  pr_handle *h = pr_state(p);
  const char *word = pr_class_word(kind);
  if (!word) return false;
  std::string t = word;
  if (tag) {
    t += tag;
    if (kind != DEBUG_KIND_ENUMERATION) t += util_string_format(" /* id %u */", id);
  } else {
    t += pr_anon(id);
  }
  return pr_push(h, t);
}

bool pr_begin_struct_type(void *p, const char *tag, uint32_t id, bool is_struct, uint32_t size) {
  pr_handle *h = pr_state(p);
  // Raised before the text is built, because the text ends with the blanks of the first member
  // line. Every call that adds a member ends its line the same way, and pr_end_struct_type depends
  // on it.
  h->indent += 2;
  std::string t = is_struct ? "struct " : "union ";
  if (tag) {
    t += tag;
    t += " { /*";
    if (size) t += util_string_format(" size %u", size);
    t += util_string_format(" id %u */", id);
  } else {
    t += pr_anon(id);
    t += " {";
    if (size) t += util_string_format(" /* size %u */", size);
  }
  t += '\n';
  t.append(h->indent, ' ');
  pr_push(h, t);
  pr_type_frame *top = pr_top(h);
  top->visibility = DEBUG_VISIBILITY_PUB;
  top->is_record = true;
  return true;
}

// Expects the member's type on top of the stack and the record right below. The type takes the
// name and the tail, is popped, and then moves to the end of the record's text.
bool pr_struct_member(void *p, const char *name, uint64_t bitpos, uint64_t bitsize, debug_access visibility) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  if (!pr_substitute_type(h, name)) return false;
  std::string tail = "; /* ";
  if (bitsize) tail += util_string_format("bitsize %lu, ", bitsize);
  tail += util_string_format("bitpos %lu */\n", bitpos);
  tail.append(h->indent, ' ');
  std::string member;
  if (!pr_append_type(h, tail) || !pr_pop(h, &member)) return false;
  pr_type_frame *record = pr_top(h);
  PR_CHECK(record && record->is_record);
  // Called before the member is added, so that anything it writes to the record stands ahead of
  // the member it applies to.
  if (!pr_fix_visibility(h, record, visibility)) return false;
  record->type += member;
  return true;
}

// Ends a struct or class: the two blanks that indented its next member line
// become the closing brace, at the outer indentation.
bool pr_end_struct_type(void *p) {
  pr_handle *h = pr_state(p);
  pr_type_frame *top = pr_top(h);
  PR_CHECK(top && top->is_record);
  PR_CHECK(h->indent >= 2);
  h->indent -= 2;
  std::string &t = top->type;
  // The begin call or the last member's tail left these blanks. With an indent of 4 the text ends
  // in four of them, and cutting two leaves the brace at column 2. The check must come before the
  // cut, which would otherwise eat into a member.
  PR_CHECK(t.size() >= 2 && t[t.size() - 1] == ' ' && t[t.size() - 2] == ' ');
  t.resize(t.size() - 2);
  t += '}';
  return true;
}

bool pr_begin_class_type(void *p, const char *tag, uint32_t id, bool is_class, uint32_t size, bool has_vtable,
                         bool owns_vtable) {
  pr_handle *h = pr_state(p);
  h->indent += 2;
  std::string holder;
  // When the vtable belongs to another class, that class's type was pushed before this call. It
  // has to come off before the new frame goes on, or it would be left lying underneath.
  if (has_vtable && !owns_vtable && !pr_pop(h, &holder)) return false;
  std::string t = is_class ? "class " : "union class ";
  t += tag ? std::string(tag) : pr_anon(id);
  t += " {";
  if (size || has_vtable) {
    t += " /*";
    if (size) t += util_string_format(" size %u", size);
    if (has_vtable) {
      t += " vtable ";
      t += owns_vtable ? std::string("self ") : holder + " ";
    }
    if (tag) t += util_string_format(" id %u", id);
    t += " */";
  } else if (tag) {
    t += util_string_format(" /* id %u */", id);
  }
  t += '\n';
  t.append(h->indent, ' ');
  pr_push(h, t);
  pr_type_frame *top = pr_top(h);
  // Members start private here, unlike the public start in pr_begin_struct_type.
  top->visibility = DEBUG_VISIBILITY_PRIV;
  // Both flags are set: is_record lets pr_struct_member and pr_end_struct_type work on a class,
  // while is_class admits base classes, static fields and methods.
  top->is_record = true;
  top->is_class = true;
  return true;
}

// Works like pr_struct_member, but the comment after the field holds the physical name instead of
// a bit position, and is left blank when there is none.
bool pr_class_static_field(void *p, const char *name, const char *physname, debug_access visibility) {
  name = pr_text(name);
  physname = pr_text(physname);
  pr_handle *h = pr_state(p);
  if (!pr_substitute_type(h, name) || !pr_prepend_type(h, "static ")) return false;
  std::string tail = "; /* ";
  tail += physname ? physname : "";
  tail += " */\n";
  tail.append(h->indent, ' ');
  std::string field;
  if (!pr_append_type(h, tail) || !pr_pop(h, &field)) return false;
  pr_type_frame *cls = pr_top(h);
  PR_CHECK(cls && cls->is_class);
  if (!pr_fix_visibility(h, cls, visibility)) return false;
  cls->type += field;
  return true;
}

const char *pr_base_visibility(debug_access visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PUB:
      return "public ";
    case DEBUG_VISIBILITY_PROT:
      return "protected ";
    case DEBUG_VISIBILITY_PRIV:
      return "private ";
    default:
      return "/* unknown visibility */ ";
  }
}

// Expects the base's type on top and the class right below. The base goes into the header that is
// already written: "class A {" becomes "class A : public B {", and a second base makes it "class A
// : public B, public C {".
bool pr_class_baseclass(void *p, uint64_t bitpos, bool is_virtual, debug_access visibility) {
  pr_handle *h = pr_state(p);
  pr_type_frame *cls = pr_below(h, 1);
  PR_CHECK(cls && cls->is_class);
  std::string base;
  if (!pr_substitute_type(h, "") || !pr_pop(h, &base)) return false;
  if (base.compare(0, 6, "class ") == 0) base.erase(0, 6);
  // Both words are inserted at the front, so they are added in reverse: "virtual " first and the
  // access word second, which reads "public virtual B".
  if (is_virtual) base.insert(0, "virtual ");
  base.insert(0, pr_base_visibility(visibility));
  if (bitpos) base += util_string_format(" /* bitpos %lu */", bitpos);
  cls = pr_top(h);
  std::string &t = cls->type;
  size_t brace = t.find('{');
  PR_CHECK(brace != std::string::npos && brace > 0);
  size_t blank = brace - 1;
  // A colon counts only ahead of the brace, since the text after it may hold colons of its own.
  // When there is none, find returns npos, which is larger than any position, and so selects " :
  // ".
  const char *separator = t.find(':') < blank ? ", " : " : ";
  t.insert(blank, separator + base);
  return true;
}

// The class frame of a method variant: below the variant's type, and below
// the context type too when there is one.
pr_type_frame *pr_method_class(pr_handle *h, bool has_context) { return pr_below(h, has_context ? 2 : 1); }

bool pr_class_method_variant(void *p, const char *physname, debug_access visibility, bool is_const, bool is_volatile,
                             int64_t voffset, bool has_context) {
  physname = pr_text(physname);
  pr_handle *h = pr_state(p);
  pr_type_frame *cls = pr_method_class(h, has_context);
  PR_CHECK(cls && cls->is_class && cls->has_method);
  // The qualifiers go at the end of the function text, after its parameter list. When both are set
  // the result ends in " volatile const".
  if (is_volatile && !pr_append_type(h, " volatile")) return false;
  if (is_const && !pr_append_type(h, " const")) return false;
  // Copied before the pops, and the class frame is fetched again after them, once the types above
  // it are gone.
  std::string method_name = cls->method;
  std::string type, context;
  if (!pr_substitute_type(h, method_name) || !pr_pop(h, &type)) return false;
  if (has_context && !pr_pop(h, &context)) return false;
  cls = pr_top(h);
  if (!pr_fix_visibility(h, cls, visibility)) return false;
  std::string &t = cls->type;
  t += type;
  t += " /* ";
  t += physname ? physname : "";
  t += ' ';
  // The offset is printed when it is nonzero or a context exists, so a first virtual slot still
  // shows: "context B voffset 0". Other methods show just the physical name.
  if (voffset != 0 || has_context) {
    if (has_context) t += "context " + context + " ";
    t += util_string_format("voffset %lu", (uint64_t)voffset);
  }
  t += " */;\n";
  t.append(h->indent, ' ');
  return true;
}

bool pr_class_static_method_variant(void *p, const char *physname, debug_access visibility, bool is_const,
                                    bool is_volatile) {
  physname = pr_text(physname);
  pr_handle *h = pr_state(p);
  // A static variant has no context type, so its class is directly below the variant's type.
  pr_type_frame *cls = pr_method_class(h, false);
  PR_CHECK(cls && cls->is_class && cls->has_method);
  if (is_volatile && !pr_append_type(h, " volatile")) return false;
  if (is_const && !pr_append_type(h, " const")) return false;
  std::string method_name = cls->method;
  std::string type;
  if (!pr_prepend_type(h, "static ") || !pr_substitute_type(h, method_name) || !pr_pop(h, &type)) return false;
  cls = pr_top(h);
  if (!pr_fix_visibility(h, cls, visibility)) return false;
  cls->type += type;
  cls->type += " /* ";
  cls->type += physname ? physname : "";
  cls->type += " */;\n";
  cls->type.append(h->indent, ' ');
  return true;
}

// The name fills the hole inside the type text, so a pointer to function with "(*|) (int32)" and
// the name cb yields "(*cb) (int32)".
bool pr_define_typedef(void *p, const char *name) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  std::string t;
  if (!pr_substitute_type(h, name) || !pr_pop(h, &t)) return false;
  pr_write_indent(h);
  pr_out(h, "typedef %s;\n", t.c_str());
  return true;
}

// The name argument is not used: the popped text was built with its tag already in it.
bool pr_define_tag(void *p, const char *) {
  pr_handle *h = pr_state(p);
  std::string t;
  if (!pr_pop(h, &t)) return false;
  pr_write_indent(h);
  pr_out(h, "%s;\n", t.c_str());
  return true;
}

bool pr_integer_constant(void *p, const char *name, uint64_t value) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  pr_write_indent(h);
  // Printed as signed, so a value with all 64 bits set comes out as -1.
  pr_out(h, "const int %s = %ld;\n", name, (int64_t)value);
  return true;
}

bool pr_floating_constant(void *p, const char *name, double value) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  pr_write_indent(h);
  pr_out(h, "const double %s = %g;\n", name, value);
  return true;
}

bool pr_constant_with_type(void *p, const char *name, uint64_t value) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  std::string t;
  if (!pr_pop(h, &t)) return false;
  pr_write_indent(h);
  pr_out(h, "const %s %s = %ld;\n", t.c_str(), name, (int64_t)value);
  return true;
}

bool pr_variable_decl(void *p, const char *name, debug_varkind kind, uint64_t value) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  std::string t;
  if (!pr_substitute_type(h, name) || !pr_pop(h, &t)) return false;
  pr_write_indent(h);
  if (kind == DEBUG_VARKIND_FILE_STATIC || kind == DEBUG_VARKIND_LOCAL_STATIC)
    std::fputs("static ", h->output);
  else if (kind == DEBUG_VARKIND_REGISTER)
    std::fputs("register ", h->output);
  pr_out(h, "%s /* %#lx */;\n", t.c_str(), value);
  return true;
}

bool pr_begin_function(void *p, const char *name, bool is_global) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  std::string t;
  if (!pr_substitute_type(h, name) || !pr_pop(h, &t)) return false;
  pr_write_indent(h);
  if (!is_global) std::fputs("static ", h->output);
  pr_out(h, "%s (", t.c_str());
  // The counter is 1 before the first parameter and grows by one with each. A value above 0 also
  // means that the header's closing parenthesis is still to be written, which the next
  // pr_begin_block does.
  h->parameter = 1;
  return true;
}

bool pr_parameter_decl(void *p, const char *name, debug_parmkind kind, uint64_t value) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  // The reference mark goes in with a new hole behind it, so the name that follows lands after the
  // "&".
  if ((kind == DEBUG_PARMKIND_REF || kind == DEBUG_PARMKIND_REF_REG) && !pr_substitute_type(h, "&|")) return false;
  std::string t;
  if (!pr_substitute_type(h, name) || !pr_pop(h, &t)) return false;
  if (h->parameter != 1) std::fputs(", ", h->output);
  if (kind == DEBUG_PARMKIND_REG || kind == DEBUG_PARMKIND_REF_REG) std::fputs("register ", h->output);
  pr_out(h, "%s /* %#lx */", t.c_str(), value);
  ++h->parameter;
  return true;
}

bool pr_begin_block(void *p, uint64_t address) {
  pr_handle *h = pr_state(p);
  // Only the first block of a function finds the counter above 0. It closes the header and resets
  // the counter, so nested blocks print just their brace.
  if (h->parameter > 0) {
    std::fputs(")\n", h->output);
    h->parameter = 0;
  }
  pr_write_indent(h);
  pr_out(h, "{ /* %#lx */\n", address);
  h->indent += 2;
  return true;
}

bool pr_finish_block(void *p, uint64_t address) {
  pr_handle *h = pr_state(p);
  PR_CHECK(h->indent >= 2);
  // Lowered before the brace is written, so that it lines up with the one from pr_begin_block.
  h->indent -= 2;
  pr_write_indent(h);
  pr_out(h, "} /* %#lx */\n", address);
  return true;
}

bool pr_line_number(void *p, const char *file, uint64_t line, uint64_t address) {
  file = pr_text(file);
  pr_handle *h = pr_state(p);
  pr_write_indent(h);
  pr_out(h, "/* file %s line %lu addr %#lx */\n", file, line, address);
  return true;
}

}  // namespace

bool pr_start_compilation_unit(void *p, const char *name) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  // An indent other than 0 would mean that a record or block from earlier was not closed.
  PR_CHECK(h->indent == 0);
  pr_out(h, "%s:\n", name);
  return true;
}

bool pr_start_source(void *p, const char *name) {
  name = pr_text(name);
  pr_handle *h = pr_state(p);
  PR_CHECK(h->indent == 0);
  pr_out(h, " %s:\n", name);
  return true;
}

bool pr_absent_type(void *p) { return pr_push(pr_state(p), "<undefined>"); }

bool pr_void_kind_type(void *p) { return pr_push(pr_state(p), "void"); }

// Sizes come in bytes and are printed in bits: 4 bytes, unsigned, gives "uint32".
bool pr_int_type(void *p, uint32_t size, bool is_unsigned) {
  return pr_push(pr_state(p), util_string_format("%sint%u", is_unsigned ? "u" : "", size * 8));
}

namespace {
std::string pr_float_name(uint32_t size) {
  if (size == 4) return "float";
  if (size == 8) return "double";
  return util_string_format("float%u", size * 8);
}
}  // namespace

bool pr_floating_type(void *p, uint32_t size) { return pr_push(pr_state(p), pr_float_name(size)); }

bool pr_complex_float_type(void *p, uint32_t size) { return pr_push(pr_state(p), "complex " + pr_float_name(size)); }

bool pr_boolean_type(void *p, uint32_t size) { return pr_push(pr_state(p), util_string_format("bool%u", size * 8)); }

// NAMES ends with a null pointer and VALUES runs parallel to it. A null NAMES means that the
// enum's contents are not known, which differs from an empty list.
bool pr_enumeration_type(void *p, const char *tag, const char **names, const int64_t *values) {
  std::string t = "enum ";
  if (tag) {
    t += tag;
    t += ' ';
  }
  t += "{ ";
  if (!names) {
    t += "/* undefined */";
  } else {
    int64_t expected = 0;
    for (size_t i = 0; names[i]; ++i) {
      if (i) t += ", ";
      t += names[i];
      // A value is printed only where it breaks the count from the previous one: a, b, c with 0,
      // 5, 6 give "{ a, b = 5, c }".
      if (values[i] != expected) {
        t += util_string_format(" = %ld", values[i]);
        expected = values[i];
      }
      // Added as unsigned because a signed step past INT64_MAX would be undefined.
      expected = (int64_t)((uint64_t)expected + 1);
    }
  }
  t += " }";
  return pr_push(pr_state(p), t);
}

bool pr_pointer_type(void *p) {
  pr_handle *h = pr_state(p);
  pr_type_frame *top = pr_top(h);
  PR_CHECK(top);
  size_t hole = top->type.find('|');
  // An array's brackets bind tighter than the star, so "|[10]" has to become "(*|)[10]"; a plain
  // "*|" would read as an array of pointers. Function types already bring their own parentheses.
  bool to_array = hole != std::string::npos && hole + 1 < top->type.size() && top->type[hole + 1] == '[';
  return pr_substitute_type(h, to_array ? "(*|)" : "*|");
}

// The arguments lie above the return type. They are popped first, and the return type's text then
// takes them into its hole.
bool pr_function_type(void *p, int count, bool varargs) {
  pr_handle *h = pr_state(p);
  std::string args;
  if (!pr_pop_arguments(h, count, varargs, &args)) return false;
  return pr_substitute_type(h, "(|) (" + args + ")");
}

bool pr_reference_type(void *p) { return pr_substitute_type(pr_state(p), "&|"); }

bool pr_range_type(void *p, int64_t lower, int64_t upper) {
  pr_handle *h = pr_state(p);
  return pr_substitute_type(h, "") && pr_prepend_type(h, "range (") &&
         pr_append_type(h, util_string_format("):%ld:%ld", lower, upper));
}

// The index type is on top and the element type below it. Filling the element's hole puts outer
// bounds first: an element "|[4]" in an array of 3 gives "|[3][4]".
bool pr_array_of_type(void *p, int64_t lower, int64_t upper, bool is_string) {
  pr_handle *h = pr_state(p);
  std::string index;
  if (!pr_pop(h, &index)) return false;
  // Bounds 1 to 10 give "[1:10]", 0 to 9 give "[10]", and 0 to -1 give "[]" for an array of
  // unknown length.
  std::string bounds;
  if (lower != 0)
    bounds = util_string_format("|[%ld:%ld]", lower, upper);
  else if (upper == -1)
    bounds = "|[]";
  else
    bounds = util_string_format("|[%ld]", (int64_t)((uint64_t)upper + 1));
  if (!pr_substitute_type(h, bounds)) return false;
  // An index type whose text is exactly "int" goes without saying; any other is named after the
  // bounds.
  if (index != "int" && !pr_append_type(h, ":" + index)) return false;
  if (is_string && !pr_append_type(h, " /* string */")) return false;
  return true;
}

bool pr_set_of_type(void *p, bool is_bitstring) {
  pr_handle *h = pr_state(p);
  if (!pr_substitute_type(h, "") || !pr_prepend_type(h, "set { ") || !pr_append_type(h, " }")) return false;
  return !is_bitstring || pr_append_type(h, "/* bitstring */");
}

// The member's type is on top and the class below it. With "int32" popped and "A" left, the result
// is "int32 A::|".
bool pr_member_offset_type(void *p) {
  pr_handle *h = pr_state(p);
  std::string target;
  if (!pr_substitute_type(h, "") || !pr_pop(h, &target)) return false;
  return pr_substitute_type(h, "") && pr_prepend_type(h, " ") && pr_prepend_type(h, target) &&
         pr_append_type(h, "::|");
}

// From the top the stack holds the class if has_domain is set, then the arguments, then the return
// type. Without a class the text starts with a bare "::".
bool pr_member_function_type(void *p, bool has_domain, int count, bool varargs) {
  pr_handle *h = pr_state(p);
  std::string class_name;
  if (has_domain) {
    std::string domain;
    if (!pr_substitute_type(h, "") || !pr_pop(h, &domain)) return false;
    class_name = domain;
    for (const char *word : {"class ", "union class "}) {
      size_t n = std::strlen(word);
      if (domain.compare(0, n, word) == 0) {
        // The keyword is dropped only if a single word follows. "class %anon3" becomes "%anon3",
        // but a text with an id comment after the tag is kept whole.
        if (domain.find(' ', n) == std::string::npos) class_name = domain.substr(n);
        break;
      }
    }
  }
  std::string args;
  if (!pr_pop_arguments(h, count, varargs, &args)) return false;
  return pr_substitute_type(h, class_name + "::| (" + args + ")");
}

// The hole stays behind the word, so a pointer's "*|" becomes "*const |", a constant pointer.
bool pr_const_qualified_type(void *p) { return pr_substitute_type(pr_state(p), "const |"); }

bool pr_volatile_qualified_type(void *p) { return pr_substitute_type(pr_state(p), "volatile |"); }

// Keeps the name on the class frame, where each variant of the method reads it. Variants are
// accepted only until pr_class_finish_method clears the flag.
bool pr_class_start_method(void *p, const char *name) {
  name = pr_text(name);
  pr_type_frame *cls = pr_top(pr_state(p));
  PR_CHECK(cls && cls->is_class);
  cls->has_method = true;
  cls->method = name ? name : "";
  return true;
}

bool pr_class_finish_method(void *p) {
  pr_type_frame *cls = pr_top(pr_state(p));
  PR_CHECK(cls && cls->is_class);
  cls->has_method = false;
  cls->method.clear();
  return true;
}

bool pr_typedef_name_ref(void *p, const char *name) { return pr_push(pr_state(p), pr_text(name)); }

// Nothing is left to write, as pr_finish_block has printed the closing brace.
bool pr_finish_function(void *) { return true; }

// Classes have no end call of their own: finish_class_type shares pr_end_struct_type, which works
// because class frames are records too.
const debug_writer_ops pr_text_writer_ops = {
    .start_compilation_unit = pr_start_compilation_unit,
    .start_source = pr_start_source,
    .absent_type = pr_absent_type,
    .void_kind_type = pr_void_kind_type,
    .int_type = pr_int_type,
    .floating_type = pr_floating_type,
    .complex_float_type = pr_complex_float_type,
    .boolean_type = pr_boolean_type,
    .enumeration_type = pr_enumeration_type,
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
    .begin_struct_type = pr_begin_struct_type,
    .struct_member = pr_struct_member,
    .end_struct_type = pr_end_struct_type,
    .begin_class_type = pr_begin_class_type,
    .class_static_field = pr_class_static_field,
    .class_baseclass = pr_class_baseclass,
    .class_start_method = pr_class_start_method,
    .class_method_variant = pr_class_method_variant,
    .class_static_method_variant = pr_class_static_method_variant,
    .class_finish_method = pr_class_finish_method,
    .finish_class_type = pr_end_struct_type,
    .typedef_name_ref = pr_typedef_name_ref,
    .tag_name_ref = pr_tag_name_ref,
    .define_typedef = pr_define_typedef,
    .define_tag = pr_define_tag,
    .integer_constant = pr_integer_constant,
    .floating_constant = pr_floating_constant,
    .constant_with_type = pr_constant_with_type,
    .variable_decl = pr_variable_decl,
    .begin_function = pr_begin_function,
    .parameter_decl = pr_parameter_decl,
    .begin_block = pr_begin_block,
    .finish_block = pr_finish_block,
    .finish_function = pr_finish_function,
    .line_number = pr_line_number,
};

// A stabs reader over a fresh model, fed one stab at a time, and a short
// text for the model types it builds, so tests compare whole types at once.
#ifndef VEK_TESTS_DEBUGINFO_STABS_HARNESS_H
#define VEK_TESTS_DEBUGINFO_STABS_HARNESS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "debuginfo/debug.h"
#include "debuginfo/stabs-read.h"
#include "vek/vek.h"

namespace stab_test {

constexpr int N_LSYM = 0x80;
constexpr int N_GSYM = 0x20;
constexpr int N_PSYM = 0xa0;

// A model owned by a blank x86-64 ELF handle, with the unit the driver
// opens for the file, and a reader state over it.
struct harness {
  vek *owner = nullptr;
  debug_model *model = nullptr;
  stab_reader_state *state = nullptr;

  explicit harness(bool sections = true, vek_symbol_record **symbols = nullptr, int64_t count = 0) {
    vek tmpl{};
    tmpl.target = vek_find_target("elf64-x86-64");
    owner = vek_new_blank_handle("t.o", &tmpl);
    model = debug_model_new(owner);
    debug_set_filename(model, "t.o");
    state = stab_reader_new(model, owner, sections, symbols, count);
  }
  ~harness() {
    if (state != nullptr) stab_reader_finish(model, state, false);
    vek_close_without_write(owner);
  }
  harness(const harness &) = delete;
  harness &operator=(const harness &) = delete;

  bool feed(int type, int desc, uint64_t value, const char *string) {
    return stab_parse_one(model, state, type, desc, value, string);
  }
  // N_SO "t.c" and a typedef of int as type 1, the usual start of a unit.
  bool start_unit() {
    return feed(0x64, 0, 0, "t.c") && feed(N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;");
  }
  bool finish(bool emit = true) {
    bool ok = stab_reader_finish(model, state, emit);
    state = nullptr;
    return ok;
  }

  // The last name entry called NAME in any file of any unit, or null.
  debug_name_rec *find(const char *name) const {
    debug_name_rec *found = nullptr;
    for (debug_unit_rec *u = model->units; u; u = u->next)
      for (debug_file_rec *f = u->files; f; f = f->next)
        if (f->names)
          for (debug_name_rec *n = f->names->first; n; n = n->next)
            if (n->name && std::strcmp(n->name, name) == 0) found = n;
    return found;
  }
};

// Types as short text: "int4", "uint8", "void", "float8", "complex16",
// "bool4", "*T", "&T", "const T", "volatile T", "func(R)", "method(R;D;A,B...)"
// ("?" for unknown arguments, "..." for varargs), "range(T;L..U)",
// "array(E;I;L..U)", "set(T)", "offset(C;T)", "enum{A=0,...}", a typedef's
// or tag's name (tags as "struct s", "union u", "class c", "enum e"), and a
// struct body as "struct4{a:T@0/32,...}" ("!" marks an ignored member, "~"
// a static one). Forward types show what their cell holds, or "fwd" (with
// ":tag") while it is empty.
inline std::string describe(debug_model *m, debug_type_rec *t, int depth = 0);

inline std::string describe_kind_name(debug_kind_code k) {
  switch (k) {
    case DEBUG_KIND_STRUCT: return "struct";
    case DEBUG_KIND_UNION: return "union";
    case DEBUG_KIND_CLASS: return "class";
    case DEBUG_KIND_UNION_CLASS: return "unionclass";
    case DEBUG_KIND_ENUMERATION: return "enum";
    default: return "kind" + std::to_string((int)k);
  }
}

inline std::string describe_args(debug_model *m, debug_type_rec **args, bool varargs, int depth) {
  if (args == nullptr) return "?";
  std::string s;
  for (debug_type_rec **a = args; *a; ++a) s += (a == args ? "" : ",") + describe(m, *a, depth + 1);
  if (varargs) s += args[0] ? ",..." : "...";
  return s;
}

inline std::string describe_body(debug_model *m, debug_type_rec *t, int depth) {
  std::string s = describe_kind_name(t->kind);
  if (t->u.kclass == nullptr) return s + "<undefined>";
  s += std::to_string(t->size) + "{";
  debug_kclass_rec *c = t->u.kclass;
  if (c->baseclasses)
    for (debug_baseclass_rec **b = c->baseclasses; *b; ++b)
      s += "base " + describe(m, (*b)->type, depth + 1) + "@" + std::to_string((*b)->bitpos) +
           ((*b)->is_virtual ? " virtual" : "") + ";";
  if (c->fields)
    for (debug_field_rec **f = c->fields; *f; ++f) {
      if (f != c->fields) s += ",";
      const debug_field_rec *fr = *f;
      if (fr->visibility == DEBUG_VISIBILITY_IGNORE) s += "!";
      if (fr->is_static)
        s += std::string("~") + fr->name + ":" + describe(m, fr->type, depth + 1) + "=" + fr->physname;
      else
        s += std::string(fr->name) + ":" + describe(m, fr->type, depth + 1) + "@" + std::to_string(fr->bitpos) +
             "/" + std::to_string(fr->bitsize);
    }
  if (c->methods)
    for (debug_method_rec **me = c->methods; *me; ++me) {
      s += std::string(";") + (*me)->name + "(";
      for (debug_variant_rec **v = (*me)->variants; *v; ++v)
        s += (v == (*me)->variants ? "" : "|") + std::string((*v)->physname) + " " + describe(m, (*v)->type, depth + 1) +
             ((*v)->voffset == -1 ? " static" : "");
      s += ")";
    }
  if (c->vtable_holder) s += c->vtable_holder == t ? ";vtable self" : ";vtable " + describe(m, c->vtable_holder, depth + 1);
  return s + "}";
}

inline std::string describe(debug_model *m, debug_type_rec *t, int depth) {
  if (t == nullptr) return "<none>";
  if (depth > 12) return "...";
  switch (t->kind) {
    case DEBUG_KIND_FORWARD: {
      debug_forward_rec *f = t->u.kforward;
      if (*f->slot != nullptr && *f->slot != t) return describe(m, *f->slot, depth + 1);
      return f->tag ? std::string("fwd:") + f->tag : "fwd";
    }
    case DEBUG_KIND_VOID_T: return "void";
    case DEBUG_KIND_INTEGER: return (t->u.kunsigned ? "uint" : "int") + std::to_string(t->size);
    case DEBUG_KIND_FLOATING: return "float" + std::to_string(t->size);
    case DEBUG_KIND_COMPLEX_FLOAT: return "complex" + std::to_string(t->size);
    case DEBUG_KIND_BOOLEAN: return "bool" + std::to_string(t->size);
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS: return describe_body(m, t, depth);
    case DEBUG_KIND_ENUMERATION: {
      if (t->u.kenum == nullptr) return "enum<undefined>";
      std::string s = "enum{";
      for (int i = 0; t->u.kenum->names[i]; ++i)
        s += (i ? "," : "") + std::string(t->u.kenum->names[i]) + "=" + std::to_string(t->u.kenum->values[i]);
      return s + "}";
    }
    case DEBUG_KIND_POINTER_TO: return "*" + describe(m, t->u.ktarget, depth + 1);
    case DEBUG_KIND_REF_TO: return "&" + describe(m, t->u.ktarget, depth + 1);
    case DEBUG_KIND_CONST_QUAL: return "const " + describe(m, t->u.ktarget, depth + 1);
    case DEBUG_KIND_VOLATILE_QUAL: return "volatile " + describe(m, t->u.ktarget, depth + 1);
    case DEBUG_KIND_FUNC_TYPE: {
      debug_functype_rec *f = t->u.kfunction;
      std::string s = "func(" + describe(m, f->return_type, depth + 1);
      if (f->arg_types) s += ";" + describe_args(m, f->arg_types, f->varargs, depth);
      return s + ")";
    }
    case DEBUG_KIND_MEMBER_FUNC: {
      debug_methodtype_rec *f = t->u.kmethod;
      return "method(" + describe(m, f->return_type, depth + 1) + ";" +
             (f->domain ? describe(m, f->domain, depth + 1) : "") + ";" +
             describe_args(m, f->arg_types, f->varargs, depth) + ")";
    }
    case DEBUG_KIND_SUBRANGE:
      return "range(" + describe(m, t->u.krange->target, depth + 1) + ";" + std::to_string(t->u.krange->lower) +
             ".." + std::to_string(t->u.krange->upper) + ")";
    case DEBUG_KIND_ARRAY_OF:
      return "array(" + describe(m, t->u.karray->element_type, depth + 1) + ";" +
             describe(m, t->u.karray->index_type, depth + 1) + ";" + std::to_string(t->u.karray->lower) + ".." +
             std::to_string(t->u.karray->upper) + (t->u.karray->is_string ? ";string" : "") + ")";
    case DEBUG_KIND_SET_OF: return "set(" + describe(m, t->u.kset->target, depth + 1) + ")";
    case DEBUG_KIND_MEMBER_OFFSET:
      return "offset(" + describe(m, t->u.koffset->base_type, depth + 1) + ";" +
             describe(m, t->u.koffset->target, depth + 1) + ")";
    case DEBUG_KIND_TYPEDEF_NAME: return t->u.knamed->name->name;
    case DEBUG_KIND_TAG_NAME: {
      debug_type_rec *real = debug_get_real_type(m, t, nullptr);
      return describe_kind_name(real ? real->kind : DEBUG_KIND_INVALID) + " " + t->u.knamed->name->name;
    }
    default: return "kind" + std::to_string((int)t->kind);
  }
}

// What a name entry holds: "typedef T", "tag T" (T the body), "var T",
// "func R", "const N" or "const T=N".
inline std::string describe_entry(debug_model *m, debug_name_rec *n) {
  if (n == nullptr) return "<absent>";
  switch (n->kind) {
    case DEBUG_OBJECT_TYPENAME: return "typedef " + describe(m, n->u.type->u.knamed->target);
    case DEBUG_OBJECT_TAG: return "tag " + describe(m, n->u.type->u.knamed->target);
    case DEBUG_OBJECT_VAR: return "var " + describe(m, n->u.var->type);
    case DEBUG_OBJECT_FUNC: return "func " + describe(m, n->u.function->return_type);
    case DEBUG_OBJECT_INT_CONST: return "const " + std::to_string((int64_t)n->u.int_value);
    case DEBUG_OBJECT_FLOAT_CONST: return "const " + std::to_string(n->u.float_value);
    case DEBUG_OBJECT_TYPED_CONST:
      return "const " + describe(m, n->u.typed_const->type) + "=" + std::to_string((int64_t)n->u.typed_const->value);
  }
  return "?";
}

}  // namespace stab_test

#endif

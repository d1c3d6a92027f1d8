// The write walk: replays a debug-information model through a writer's 44
// operations, types in postfix order (operands before the operation that
// combines them), typedefs and tags already written referred to by name, and
// every struct, union and class given a class id shared by equal classes of
// one name.
//
// Traps: the type graph of damaged input may be cyclic or deep. Marks stop
// the cycles that well-formed input has (a struct holding a pointer to
// itself); the depth of nested writes and comparisons is capped, and the
// consistency checks that damaged input can reach report and fail the walk
// instead of ending the program.
#include <cstring>

#include "debuginfo/debug.h"

namespace {

// Counts one level of nesting for as long as it lives; too deep fails.
struct debug_depth_guard {
  int *depth;
  bool ok;
  // The count goes up even when the guard fails, and the destructor takes it down either way, so a
  // caller may return at any point and the counter stays balanced.
  debug_depth_guard(int *d, const char *who) : depth(d), ok(++*d <= DEBUG_MAX_DEPTH) {
    // Callers return at once on a failed guard, so the count passes the cap by one at most; at the
    // cap of 4096 the message comes from the guard that makes it 4097.
    if (!ok && *d == DEBUG_MAX_DEPTH + 1) debug_error("%s: debugging information nested too deeply", who);
  }
  ~debug_depth_guard() { --*depth; }
};

// These are the kinds whose union member is kclass; for any other kind reading u.kclass would
// misread the union.
bool debug_is_class_kind(debug_kind_code kind) {
  return kind == DEBUG_KIND_STRUCT || kind == DEBUG_KIND_UNION || kind == DEBUG_KIND_CLASS ||
         kind == DEBUG_KIND_UNION_CLASS;
}

// A type already reached in this walk that a further write would only name:
// a tag type (its definition is in progress or it is not defined here) or a
// typedef whose entry is written. A forward reference into such a type, the
// pointer a struct holds to itself, then names it instead of being lost.
bool debug_written_by_name(const debug_model *model, const debug_type_rec *type) {
  if (type->kind == DEBUG_KIND_TAG_NAME) return true;
  // The mark sits on the name entry, not on the type, so this turns true as soon as the entry's
  // own write starts, before its target is finished.
  return type->kind == DEBUG_KIND_TYPEDEF_NAME && type->u.knamed->name->mark == model->mark;
}

bool debug_same_tag(const char *a, const char *b) {
  // With at least one pointer null, the pointer comparison is true only when both are null, so a
  // missing tag equals a missing tag but not an empty one.
  if (!a || !b) return a == b;
  // The first characters are compared up front to skip the strcmp call for most unequal tags; two
  // empty tags still match, since both start with the terminator.
  return a[0] == b[0] && std::strcmp(a, b) == 0;
}

bool debug_same_text_or_none(const char *a, const char *b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

// Gives the argument count that the writer expects: -1 for a missing array, meaning unknown
// arguments, and 0 for an array that holds only its terminator.
int debug_count_types(debug_type_rec **array) {
  if (!array) return -1;
  int count = 0;
  while (array[count]) ++count;
  return count;
}

bool debug_write_types(debug_model *model, const debug_writer_ops *ops, void *state, debug_type_rec **array) {
  // A missing array pushes nothing, which fits the count of -1 that debug_count_types reports for
  // it.
  if (!array) return true;
  for (; *array; ++array)
    if (!debug_write_type(model, ops, state, *array, nullptr)) return false;
  return true;
}

// Writes the members between the begin and end operations. Each member's type is written just
// before the operation that uses it, because that operation takes it from the top of the writer's
// type stack.
bool debug_write_class_payload(debug_model *model, const debug_writer_ops *ops, void *state, debug_type_rec *type,
                               const char *tag) {
  debug_kclass_rec *k = type->u.kclass;
  const bool is_class_kind = type->kind == DEBUG_KIND_CLASS || type->kind == DEBUG_KIND_UNION_CLASS;
  if (!is_class_kind) {
    if (!ops->begin_struct_type(state, tag, k->id, type->kind == DEBUG_KIND_STRUCT, type->size)) return false;
    if (k->fields)
      for (debug_field_rec **f = k->fields; *f; ++f) {
        // The type goes on top of the open struct and struct_member pops it again, so the struct
        // is back on top for the next field.
        if (!debug_write_type(model, ops, state, (*f)->type, nullptr)) return false;
        if (!ops->struct_member(state, (*f)->name, (*f)->bitpos, (*f)->bitsize, (*f)->visibility)) return false;
      }
    return ops->end_struct_type(state);
  }
  debug_type_rec *holder = k->vtable_holder;
  // The holder has to be on the stack before begin_class_type, which pops it when has_vtable is
  // set and owns_vtable is not. A class that is its own holder is not written here; only the
  // owns_vtable flag tells the writer, and nothing is popped.
  if (holder && holder != type && !debug_write_type(model, ops, state, holder, nullptr)) return false;
  if (!ops->begin_class_type(state, tag, k->id, type->kind == DEBUG_KIND_CLASS, type->size, holder != nullptr,
                             holder == type))
    return false;
  if (k->fields)
    for (debug_field_rec **f = k->fields; *f; ++f) {
      if (!debug_write_type(model, ops, state, (*f)->type, nullptr)) return false;
      // A static member has no place in the object, so its linkage name is passed in place of a
      // bit position and size.
      bool ok = (*f)->is_static ? ops->class_static_field(state, (*f)->name, (*f)->physname, (*f)->visibility)
                                : ops->struct_member(state, (*f)->name, (*f)->bitpos, (*f)->bitsize, (*f)->visibility);
      if (!ok) return false;
    }
  if (k->baseclasses)
    for (debug_baseclass_rec **b = k->baseclasses; *b; ++b) {
      if (!debug_write_type(model, ops, state, (*b)->type, nullptr)) return false;
      if (!ops->class_baseclass(state, (*b)->bitpos, (*b)->is_virtual, (*b)->visibility)) return false;
    }
  if (k->methods)
    for (debug_method_rec **m = k->methods; *m; ++m) {
      if (!ops->class_start_method(state, (*m)->name)) return false;
      if ((*m)->variants)
        for (debug_variant_rec **v = (*m)->variants; *v; ++v) {
          debug_variant_rec *var = *v;
          // The context goes first so that the variant's type ends up on top: class_method_variant
          // pops the type and then, with has_context, the class below it.
          if (var->context && !debug_write_type(model, ops, state, var->context, nullptr)) return false;
          if (!debug_write_type(model, ops, state, var->type, nullptr)) return false;
          // A voffset of -1 marks a static method; any other value is passed on as the
          // virtual-table index.
          bool ok = var->voffset == -1
                        ? ops->class_static_method_variant(state, var->physname, var->visibility, var->is_const,
                                                           var->is_volatile)
                        : ops->class_method_variant(state, var->physname, var->visibility, var->is_const,
                                                    var->is_volatile, var->voffset, var->context != nullptr);
          if (!ok) return false;
        }
      if (!ops->class_finish_method(state)) return false;
    }
  return ops->finish_class_type(state);
}

// A struct, union or class with payload: its id, then either a reference
// (already being written in this walk) or its definition.
bool debug_write_class_type(debug_model *model, const debug_writer_ops *ops, void *state, debug_type_rec *type,
                            const char *tag) {
  const bool is_class_kind = type->kind == DEBUG_KIND_CLASS || type->kind == DEBUG_KIND_UNION_CLASS;
  debug_kclass_rec *k = type->u.kclass;
  // Without a payload there are no members and no place to keep an id, so the type is written as
  // an empty definition with id 0.
  if (!k) {
    if (is_class_kind)
      return ops->begin_class_type(state, tag, 0, type->kind == DEBUG_KIND_CLASS, type->size, false, false) &&
             ops->finish_class_type(state);
    return ops->begin_struct_type(state, tag, 0, type->kind == DEBUG_KIND_STRUCT, type->size) &&
           ops->end_struct_type(state);
  }
  // An id at or below base_id is zero or left from an earlier walk, so it is replaced before use.
  // With base_id 5, an id of 3 is stale and an id of 6 belongs to this walk.
  if (k->id <= model->base_id && !debug_set_class_id(model, tag, type)) return false;
  // The mark belongs to this one payload record. An equal class held in another record shares the
  // id but not the mark, so its definition is still written in full under the same id.
  if (k->mark == model->mark) {
    if (k->id <= model->base_id) {
      debug_error("debug_write_type: stale class id");
      return false;
    }
    return ops->tag_name_ref(state, tag, k->id, type->kind);
  }
  // Set before the payload is written, so that a member leading back to this class takes the
  // reference branch above instead of recursing without end.
  k->mark = model->mark;
  return debug_write_class_payload(model, ops, state, type, tag);
}

// Writes one type after debug_write_type has checked the depth and set the mark. name_entry is the
// entry being defined, or none when the type is merely used; it decides whether a tag is defined
// or referred to. For a struct "node" holding a pointer to itself, the tag entry is marked, the
// struct is begun with the tag "node", and the pointer's target then comes out as tag_name_ref.
bool debug_write_type_body(debug_model *model, const debug_writer_ops *ops, void *state, debug_type_rec *type,
                           debug_name_rec *name_entry) {
  // A typedef already written, or a tag not being defined here: by name.
  if (type->kind == DEBUG_KIND_TYPEDEF_NAME && type->u.knamed->name->mark == model->mark)
    return ops->typedef_name_ref(state, type->u.knamed->name->name);
  if (type->kind == DEBUG_KIND_TAG_NAME &&
      (type->u.knamed->name->mark == model->mark || name_entry != type->u.knamed->name)) {
    const char *tag = type->u.knamed->name->name;
    // The reference carries the kind of the type behind the tag, not the tag kind itself; when no
    // such type is found, an absent type keeps the writer's stack in step.
    debug_type_rec *real = debug_get_real_type(model, type, nullptr);
    if (!real) return ops->absent_type(state);
    // Stays 0 for an enumeration and for a struct, union or class without a payload.
    uint32_t id = 0;
    if (debug_is_class_kind(real->kind) && real->u.kclass) {
      // A class may be referred to before its definition is written. The id given here is kept in
      // the class record, so the later definition carries the same one.
      if (real->u.kclass->id <= model->base_id && !debug_set_class_id(model, tag, real)) return false;
      id = real->u.kclass->id;
    }
    return ops->tag_name_ref(state, tag, id, real->kind);
  }

  const char *tag = nullptr;
  if (name_entry) {
    // Marked before the target is written: a use of this typedef or tag from inside its own
    // definition must already find the mark and be written by name.
    name_entry->mark = model->mark;
    // Any other kind reaches this point with an entry when it is what a tag stands for, and then
    // takes the entry's name as its tag. A typedef entry here would wrongly turn the typedef's
    // name into a tag, so it fails the walk.
    if (type->kind != DEBUG_KIND_TYPEDEF_NAME && type->kind != DEBUG_KIND_TAG_NAME) {
      if (name_entry->kind != DEBUG_OBJECT_TAG) {
        debug_error("debug_write_type: a type named by an entry that is not a tag");
        return false;
      }
      tag = name_entry->name;
    }
  }

  switch (type->kind) {
    case DEBUG_KIND_INVALID:
      debug_error("debug_write_type: illegal type encountered");
      return false;
    case DEBUG_KIND_FORWARD: {
      debug_type_rec *content = *type->u.kforward->slot;
      // An empty cell is written as absent, and so is content this walk has already reached, since
      // following it again could loop. Typedefs and tags that would come out as a bare name are
      // exempt.
      if (!content || (content->mark == model->mark && !debug_written_by_name(model, content)))
        return ops->absent_type(state);
      // name_entry is handed on, so a tag whose target sits behind a forward cell still gives its
      // name to the definition.
      return debug_write_type(model, ops, state, content, name_entry);
    }
    case DEBUG_KIND_VOID_T:
      return ops->void_kind_type(state);
    case DEBUG_KIND_INTEGER:
      return ops->int_type(state, type->size, type->u.kunsigned);
    case DEBUG_KIND_FLOATING:
      return ops->floating_type(state, type->size);
    case DEBUG_KIND_COMPLEX_FLOAT:
      return ops->complex_float_type(state, type->size);
    case DEBUG_KIND_BOOLEAN:
      return ops->boolean_type(state, type->size);
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      return debug_write_class_type(model, ops, state, type, tag);
    case DEBUG_KIND_ENUMERATION:
      if (!type->u.kenum) return ops->enumeration_type(state, tag, nullptr, nullptr);
      return ops->enumeration_type(state, tag, type->u.kenum->names, type->u.kenum->values);
    case DEBUG_KIND_POINTER_TO:
      // The target is pushed first and the operation then replaces it with the combined type; a
      // failed operand stops before the operation runs. A pointer to a const integer comes out as
      // int_type, const_qualified_type, pointer_type.
      return debug_write_type(model, ops, state, type->u.ktarget, nullptr) && ops->pointer_type(state);
    case DEBUG_KIND_REF_TO:
      return debug_write_type(model, ops, state, type->u.ktarget, nullptr) && ops->reference_type(state);
    case DEBUG_KIND_CONST_QUAL:
      return debug_write_type(model, ops, state, type->u.ktarget, nullptr) && ops->const_qualified_type(state);
    case DEBUG_KIND_VOLATILE_QUAL:
      return debug_write_type(model, ops, state, type->u.ktarget, nullptr) && ops->volatile_qualified_type(state);
    case DEBUG_KIND_FUNC_TYPE: {
      debug_functype_rec *f = type->u.kfunction;
      // The stack order is return type, then arguments left to right. A function with two known
      // arguments pushes three types, and function_type is told 2.
      return debug_write_type(model, ops, state, f->return_type, nullptr) &&
             debug_write_types(model, ops, state, f->arg_types) &&
             ops->function_type(state, debug_count_types(f->arg_types), f->varargs);
    }
    case DEBUG_KIND_SUBRANGE:
      return debug_write_type(model, ops, state, type->u.krange->target, nullptr) &&
             ops->range_type(state, type->u.krange->lower, type->u.krange->upper);
    case DEBUG_KIND_ARRAY_OF: {
      debug_array_rec *a = type->u.karray;
      // The element must lie below the index, the order in which array_of_type takes them.
      return debug_write_type(model, ops, state, a->element_type, nullptr) &&
             debug_write_type(model, ops, state, a->index_type, nullptr) &&
             ops->array_of_type(state, a->lower, a->upper, a->is_string);
    }
    case DEBUG_KIND_SET_OF:
      return debug_write_type(model, ops, state, type->u.kset->target, nullptr) &&
             ops->set_of_type(state, type->u.kset->is_bitstring);
    case DEBUG_KIND_MEMBER_OFFSET:
      return debug_write_type(model, ops, state, type->u.koffset->base_type, nullptr) &&
             debug_write_type(model, ops, state, type->u.koffset->target, nullptr) &&
             ops->member_offset_type(state);
    case DEBUG_KIND_MEMBER_FUNC: {
      debug_methodtype_rec *m = type->u.kmethod;
      if (!debug_write_type(model, ops, state, m->return_type, nullptr) ||
          !debug_write_types(model, ops, state, m->arg_types))
        return false;
      // The domain comes last, above the arguments; has_domain tells the writer whether there is
      // one to pop.
      if (m->domain && !debug_write_type(model, ops, state, m->domain, nullptr)) return false;
      return ops->member_function_type(state, m->domain != nullptr, debug_count_types(m->arg_types), m->varargs);
    }
    case DEBUG_KIND_TYPEDEF_NAME:
      // Reached for the typedef's own definition, and also for a use before its entry has been
      // written: the name is not known to the writer yet, so the target is written in its place.
      return debug_write_type(model, ops, state, type->u.knamed->target, nullptr);
    case DEBUG_KIND_TAG_NAME:
      // Passing the tag's own entry is what gives the struct, union, class or enumeration below it
      // a tag name.
      return debug_write_type(model, ops, state, type->u.knamed->target, type->u.knamed->name);
  }
  debug_error("debug_write_type: unknown type kind %u", (unsigned)type->kind);
  return false;
}

// The compare of two arrays of types, both present or both absent.
bool debug_samep_types(debug_model *model, debug_type_rec **a, debug_type_rec **b) {
  if (!a || !b) return a == b;
  for (; *a && *b; ++a, ++b)
    if (!debug_type_samep(model, *a, *b)) return false;
  // Both arrays must end together, so a list that is only the beginning of the other does not
  // match: one argument against two gives false.
  return !*a && !*b;
}

// Compares two payloads member by member and in order, so the same members listed in another order
// count as different. The kind and size have already been matched by debug_type_samep.
bool debug_samep_classes(debug_model *model, debug_type_rec *t1, debug_type_rec *t2) {
  debug_kclass_rec *c1 = t1->u.kclass, *c2 = t2->u.kclass;
  if (!c1 || !c2) return !c1 && !c2;
  // An id shared within this walk means the two were already found equal, or are one record, so
  // the members need no second look. Ids from earlier walks are not relied on.
  if (c1->id > model->base_id && c1->id == c2->id) return true;
  // Each part must be present in both or in neither; the code below then tests only c1 before it
  // reads the same part of c2.
  if (!c1->fields != !c2->fields || !c1->baseclasses != !c2->baseclasses || !c1->methods != !c2->methods ||
      !c1->vtable_holder != !c2->vtable_holder)
    return false;
  if (c1->fields) {
    debug_field_rec **f1 = c1->fields, **f2 = c2->fields;
    for (; *f1 && *f2; ++f1, ++f2) {
      debug_field_rec *a = *f1, *b = *f2;
      if (a->visibility != b->visibility || a->is_static != b->is_static) return false;
      // bitpos and bitsize count only for data members and physname only for static ones; the two
      // flags were matched just above.
      if (a->is_static) {
        if (!debug_same_text_or_none(a->physname, b->physname)) return false;
      } else if (a->bitpos != b->bitpos || a->bitsize != b->bitsize) {
        return false;
      }
      if (!debug_same_text_or_none(a->name, b->name)) return false;
      if (!a->type || !b->type) return false;
      debug_type_rec *r1 = debug_get_real_type(model, a->type, nullptr);
      debug_type_rec *r2 = debug_get_real_type(model, b->type, nullptr);
      if (!debug_type_samep(model, r1, r2)) return false;
    }
    if (*f1 || *f2) return false;
  }
  if (c1->vtable_holder && !debug_type_samep(model, c1->vtable_holder, c2->vtable_holder)) return false;
  if (c1->baseclasses) {
    debug_baseclass_rec **b1 = c1->baseclasses, **b2 = c2->baseclasses;
    for (; *b1 && *b2; ++b1, ++b2) {
      if ((*b1)->bitpos != (*b2)->bitpos || (*b1)->is_virtual != (*b2)->is_virtual ||
          (*b1)->visibility != (*b2)->visibility || !debug_type_samep(model, (*b1)->type, (*b2)->type))
        return false;
    }
    if (*b1 || *b2) return false;
  }
  if (c1->methods) {
    debug_method_rec **m1 = c1->methods, **m2 = c2->methods;
    for (; *m1 && *m2; ++m1, ++m2) {
      if (!debug_same_text_or_none((*m1)->name, (*m2)->name)) return false;
      debug_variant_rec **v1 = (*m1)->variants, **v2 = (*m2)->variants;
      if (!v1 != !v2) return false;
      if (!v1) continue;
      for (; *v1 && *v2; ++v1, ++v2) {
        debug_variant_rec *a = *v1, *b = *v2;
        // Requiring both contexts or neither lets the comparison of contexts below run on the
        // strength of a->context alone.
        if (a->visibility != b->visibility || a->is_const != b->is_const || a->is_volatile != b->is_volatile ||
            a->voffset != b->voffset || !a->context != !b->context ||
            !debug_same_text_or_none(a->physname, b->physname) || !debug_type_samep(model, a->type, b->type))
          return false;
        if (a->context && !debug_type_samep(model, a->context, b->context)) return false;
      }
      if (*v1 || *v2) return false;
    }
    if (*m1 || *m2) return false;
  }
  return true;
}

// Compares what is particular to a kind. Both types have the same kind and size here, and the
// plain scalar kinds were settled by the caller, so they have no case.
bool debug_samep_kind(debug_model *model, debug_type_rec *t1, debug_type_rec *t2) {
  switch (t1->kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      return debug_samep_classes(model, t1, t2);
    case DEBUG_KIND_ENUMERATION: {
      debug_enum_rec *e1 = t1->u.kenum, *e2 = t2->u.kenum;
      if (!e1 || !e2) return !e1 && !e2;
      // With one of the arrays missing, this is true only when both are.
      if (!e1->names || !e2->names) return e1->names == e2->names;
      size_t i = 0;
      // Names and values must agree position by position. {A=0, B=1} against {A=0} leaves the loop
      // at index 1 with one list unfinished, and the line after the loop returns false.
      for (; e1->names[i] && e2->names[i]; ++i)
        if (e1->values[i] != e2->values[i] || std::strcmp(e1->names[i], e2->names[i]) != 0) return false;
      return !e1->names[i] && !e2->names[i];
    }
    case DEBUG_KIND_POINTER_TO:
    case DEBUG_KIND_REF_TO:
    case DEBUG_KIND_CONST_QUAL:
    case DEBUG_KIND_VOLATILE_QUAL:
      return debug_type_samep(model, t1->u.ktarget, t2->u.ktarget);
    case DEBUG_KIND_FUNC_TYPE: {
      debug_functype_rec *f1 = t1->u.kfunction, *f2 = t2->u.kfunction;
      return f1->varargs == f2->varargs && debug_type_samep(model, f1->return_type, f2->return_type) &&
             debug_samep_types(model, f1->arg_types, f2->arg_types);
    }
    case DEBUG_KIND_SUBRANGE: {
      debug_range_rec *r1 = t1->u.krange, *r2 = t2->u.krange;
      return r1->lower == r2->lower && r1->upper == r2->upper && debug_type_samep(model, r1->target, r2->target);
    }
    case DEBUG_KIND_ARRAY_OF: {
      debug_array_rec *a1 = t1->u.karray, *a2 = t2->u.karray;
      // The bounds, the string flag and the element type decide; the index type takes no part.
      return a1->lower == a2->lower && a1->upper == a2->upper && a1->is_string == a2->is_string &&
             debug_type_samep(model, a1->element_type, a2->element_type);
    }
    case DEBUG_KIND_SET_OF:
      return t1->u.kset->is_bitstring == t2->u.kset->is_bitstring &&
             debug_type_samep(model, t1->u.kset->target, t2->u.kset->target);
    case DEBUG_KIND_MEMBER_OFFSET:
      return debug_type_samep(model, t1->u.koffset->base_type, t2->u.koffset->base_type) &&
             debug_type_samep(model, t1->u.koffset->target, t2->u.koffset->target);
    case DEBUG_KIND_MEMBER_FUNC: {
      debug_methodtype_rec *m1 = t1->u.kmethod, *m2 = t2->u.kmethod;
      return m1->varargs == m2->varargs && debug_type_samep(model, m1->return_type, m2->return_type) &&
             debug_type_samep(model, m1->domain, m2->domain) && debug_samep_types(model, m1->arg_types, m2->arg_types);
    }
    case DEBUG_KIND_TYPEDEF_NAME:
    case DEBUG_KIND_TAG_NAME:
      // Both the name and the target must agree, so two typedefs of one name for different types
      // are told apart.
      return debug_same_text_or_none(t1->u.knamed->name->name, t2->u.knamed->name->name) &&
             debug_type_samep(model, t1->u.knamed->target, t2->u.knamed->target);
    default:
      debug_error("debug_type_samep: unknown type kind %u", (unsigned)t1->kind);
      return false;
  }
}

// One forward cell replaced by its content, or none for an empty one. A
// chain of forward cells is followed up to the depth cap.
debug_type_rec *debug_through_forwards(debug_type_rec *type) {
  for (int step = 0; type && type->kind == DEBUG_KIND_FORWARD; ++step) {
    if (step > DEBUG_MAX_DEPTH) return nullptr;
    debug_type_rec *content = *type->u.kforward->slot;
    // A cell holding its own forward type can never be resolved; longer rings of forwards run
    // until the step cap and also give none.
    if (content == type) return nullptr;
    type = content;
  }
  return type;
}

}  // namespace

bool debug_write_type(debug_model *model, const debug_writer_ops *ops, void *state, debug_type_rec *type,
                      debug_name_rec *name_entry) {
  // A missing type still pushes a placeholder, so the operation that follows finds the operand it
  // expects on the writer's stack.
  if (!type) return ops->absent_type(state);
  debug_depth_guard guard(&model->write_depth, "debug_write_type");
  if (!guard.ok) return false;
  // Set before the body runs, so that a forward cell met further down can tell that this type has
  // already been reached.
  type->mark = model->mark;
  return debug_write_type_body(model, ops, state, type, name_entry);
}

namespace {

// The kind seeds the hash, so a struct and a union of one tag usually fall into different chains.
// A missing tag hashes like an empty one; debug_same_tag keeps those two apart during lookup.
uint32_t class_id_hash(const char *tag, debug_kind_code kind) {
  uint32_t h = 2166136261u ^ (uint32_t)kind;
  if (tag)
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(tag); *p; ++p) h = (h ^ *p) * 16777619u;
  return h;
}

// Doubles the bucket array (or makes the first one); chains keep their
// newest-first order, so lookups meet candidates in the order they were
// given ids.
bool grow_class_id_table(debug_model *model) {
  // The size starts at 64 and doubles, so it stays a power of two; the bucket index is the hash
  // masked with count - 1 and depends on that.
  uint32_t count = model->class_id_bucket_count ? model->class_id_bucket_count * 2 : 64;
  auto **buckets =
      static_cast<debug_class_id_rec **>(debug_pool_alloc_zeroed(model, (uint64_t)count * sizeof(debug_class_id_rec *)));
  // The model's fields are assigned only at the end, so after a failed allocation the old table is
  // still whole.
  if (!buckets) return false;
  for (uint32_t i = 0; i < model->class_id_bucket_count; ++i) {
    // Walk each old chain oldest first so that pushing keeps newest first.
    debug_class_id_rec *reversed = nullptr;
    // A chain C, B, A (newest first) is turned into A, B, C, and pushing those in turn onto the
    // new bucket restores C, B, A.
    for (debug_class_id_rec *e = model->class_id_buckets[i]; e;) {
      debug_class_id_rec *next = e->next;
      e->next = reversed;
      reversed = e;
      e = next;
    }
    for (debug_class_id_rec *e = reversed; e;) {
      debug_class_id_rec *next = e->next;
      uint32_t b = class_id_hash(e->tag, e->type->kind) & (count - 1);
      e->next = buckets[b];
      buckets[b] = e;
      e = next;
    }
  }
  model->class_id_buckets = buckets;
  model->class_id_bucket_count = count;
  return true;
}

}  // namespace

// Gives a class the id of an equal class of the same kind and tag already met in this walk, or
// else the next new id. Two units that each define an equal struct "node" thus get one id for
// both.
bool debug_set_class_id(debug_model *model, const char *tag, debug_type_rec *type) {
  if (!type || !debug_is_class_kind(type->kind) || !type->u.kclass) {
    debug_error("debug_set_class_id: not a class with members");
    return false;
  }
  debug_kclass_rec *k = type->u.kclass;
  // An id from this walk is final, so repeated calls are cheap and change nothing.
  if (k->id > model->base_id) return true;
  const uint32_t hash = class_id_hash(tag, type->kind);
  if (model->class_id_bucket_count) {
    for (debug_class_id_rec *entry = model->class_id_buckets[hash & (model->class_id_bucket_count - 1)]; entry;
         entry = entry->next) {
      // Kind and tag are checked before the full comparison, which can descend through the whole
      // type graph; entries of other tags may share the bucket.
      if (entry->type->kind != type->kind || !debug_same_tag(entry->tag, tag)) continue;
      if (debug_type_samep(model, entry->type, type)) {
        k->id = entry->type->u.kclass->id;
        return true;
      }
    }
  }
  // The first id finds 0 entries and 0 buckets and creates the table; with 64 entries in 64
  // buckets the next new class doubles it to 128. This must come before the bucket is chosen
  // below, since growing changes the mask.
  if (model->class_id_count >= model->class_id_bucket_count && !grow_class_id_table(model)) {
    debug_error("debug_set_class_id: out of memory");
    return false;
  }
  k->id = ++model->class_id;
  auto *entry = static_cast<debug_class_id_rec *>(debug_pool_alloc_zeroed(model, sizeof(debug_class_id_rec)));
  if (!entry) {
    debug_error("debug_set_class_id: out of memory");
    return false;
  }
  entry->type = type;
  // The pointer is stored, not a copy, so the tag text has to outlive the walk.
  entry->tag = tag;
  debug_class_id_rec **bucket = &model->class_id_buckets[hash & (model->class_id_bucket_count - 1)];
  entry->next = *bucket;
  *bucket = entry;
  ++model->class_id_count;
  return true;
}

// Structural equality of two types. Two missing types are equal, and a missing one differs from a
// present one. Reaching the depth cap counts as different, so the worst outcome for two classes is
// separate ids.
bool debug_type_samep(debug_model *model, debug_type_rec *t1, debug_type_rec *t2) {
  if (!t1) return !t2;
  if (!t2) return false;
  debug_depth_guard guard(&model->compare_depth, "debug_type_samep");
  if (!guard.ok) return false;
  for (int step = 0;; ++step) {
    if (step > DEBUG_MAX_DEPTH) return false;
    t1 = debug_through_forwards(t1);
    t2 = debug_through_forwards(t2);
    // An unresolved forward matches nothing, not even itself, because this test comes before the
    // pointer comparison.
    if (!t1 || !t2) return false;
    if (t1 == t2) return true;
    // When one side is a typedef and the other a tag, only the typedef is opened, and the loop
    // looks again, so a typedef of a tagged struct can match the tag itself.
    if (t1->kind == DEBUG_KIND_TYPEDEF_NAME && t2->kind == DEBUG_KIND_TAG_NAME) {
      t1 = t1->u.knamed->target;
      if (!t1) return false;
    } else if (t1->kind == DEBUG_KIND_TAG_NAME && t2->kind == DEBUG_KIND_TYPEDEF_NAME) {
      t2 = t2->u.knamed->target;
      if (!t2) return false;
    } else {
      break;
    }
  }
  if (t1->kind != t2->kind || t1->size != t2->size) return false;
  switch (t1->kind) {
    case DEBUG_KIND_VOID_T:
    case DEBUG_KIND_FLOATING:
    case DEBUG_KIND_COMPLEX_FLOAT:
    case DEBUG_KIND_BOOLEAN:
      return true;
    case DEBUG_KIND_INTEGER:
      return t1->u.kunsigned == t2->u.kunsigned;
    default:
      break;
  }
  // This pair is already being compared further up the call chain, so it is taken as equal here
  // and the outer comparison decides. Without this, two structs that each point to themselves
  // would recurse until the depth cap.
  for (debug_compare_rec *pair = model->compare_list; pair; pair = pair->next)
    if (pair->t1 == t1 && pair->t2 == t2) return true;
  // The record lives in this stack frame and is linked into the model, so it must be unlinked
  // before returning; keep a single path between the two assignments to compare_list.
  debug_compare_rec top{model->compare_list, t1, t2};
  model->compare_list = &top;
  bool same = debug_samep_kind(model, t1, t2);
  model->compare_list = top.next;
  return same;
}

// Writes the pending line pairs whose address is below limit. The position is kept in the model
// between calls, so each call goes on where the last one stopped.
bool debug_emit_lines_before(debug_model *model, const debug_writer_ops *ops, void *state, uint64_t limit) {
  while (debug_line_rec *rec = model->write_line_rec) {
    uint32_t i = model->write_line_index;
    // A record ends after its 10 pairs or at its first unused one, as used pairs come first.
    if (i >= (uint32_t)DEBUG_LINE_PAIRS || rec->lines[i] == DEBUG_ALL_ONES) {
      model->write_line_rec = rec->next;
      model->write_line_index = 0;
      continue;
    }
    // Pairs go out in stored order. The first one at or above the limit stops the call and stays
    // pending, and later pairs wait behind it even if their addresses are lower.
    if (rec->addrs[i] >= limit) return true;
    if (!ops->line_number(state, rec->file->name, rec->lines[i], rec->addrs[i])) return false;
    model->write_line_index = i + 1;
  }
  return true;
}

// Writes a block with its locals, inner blocks and lines in address order. For a block 0x10 to
// 0x40 with an inner one 0x20 to 0x30, a line at 0x10 comes after the outer begin_block, one at
// 0x20 belongs to the inner block, and one at 0x30 follows it.
bool debug_write_scope_block(debug_model *model, const debug_writer_ops *ops, void *state, debug_block_rec *block) {
  debug_depth_guard guard(&model->write_depth, "debug_write_scope_block");
  if (!guard.ok) return false;
  if (!debug_emit_lines_before(model, ops, state, block->start)) return false;
  // An inner block without locals gets no begin and finish of its own, but its children and lines
  // are still written. The outermost block is opened even when empty.
  const bool opened = block->locals.first || !block->parent;
  if (opened) {
    if (!ops->begin_block(state, block->start)) return false;
    for (debug_name_rec *entry = block->locals.first; entry; entry = entry->next)
      if (!debug_write_name_entry(model, ops, state, entry)) return false;
  }
  for (debug_block_rec *inner = block->children; inner; inner = inner->next)
    if (!debug_write_scope_block(model, ops, state, inner)) return false;
  if (!debug_emit_lines_before(model, ops, state, block->end)) return false;
  return !opened || ops->finish_block(state, block->end);
}

// Writes the entry's type first, where it has one, and then the operation that pops it and
// attaches the name.
bool debug_write_name_entry(debug_model *model, const debug_writer_ops *ops, void *state, debug_name_rec *entry) {
  switch (entry->kind) {
    case DEBUG_OBJECT_TYPENAME:
      // The entry itself is passed along so that it gets marked; uses of the typedef met later in
      // the walk are then written by name.
      return debug_write_type(model, ops, state, entry->u.type, entry) && ops->define_typedef(state, entry->name);
    case DEBUG_OBJECT_TAG:
      return debug_write_type(model, ops, state, entry->u.type, entry) && ops->define_tag(state, entry->name);
    case DEBUG_OBJECT_VAR:
      return debug_write_type(model, ops, state, entry->u.var->type, nullptr) &&
             ops->variable_decl(state, entry->name, entry->u.var->kind, entry->u.var->value);
    case DEBUG_OBJECT_FUNC: {
      debug_function_rec *function = entry->u.function;
      // Lines before the function's start are written first so that they stay outside it. The
      // outermost block is read without a check, so a function entry must have one.
      if (!debug_emit_lines_before(model, ops, state, function->blocks->start) ||
          !debug_write_type(model, ops, state, function->return_type, nullptr) ||
          !ops->begin_function(state, entry->name, entry->binding == DEBUG_BIND_GLOBAL))
        return false;
      for (debug_param_rec *param = function->params; param; param = param->next)
        if (!debug_write_type(model, ops, state, param->type, nullptr) ||
            !ops->parameter_decl(state, param->name, param->kind, param->value))
          return false;
      return debug_write_scope_block(model, ops, state, function->blocks) && ops->finish_function(state);
    }
    case DEBUG_OBJECT_INT_CONST:
      return ops->integer_constant(state, entry->name, entry->u.int_value);
    case DEBUG_OBJECT_FLOAT_CONST:
      return ops->floating_constant(state, entry->name, entry->u.float_value);
    case DEBUG_OBJECT_TYPED_CONST:
      return debug_write_type(model, ops, state, entry->u.typed_const->type, nullptr) &&
             ops->constant_with_type(state, entry->name, entry->u.typed_const->value);
  }
  debug_error("debug_write_name_entry: unknown name kind %u", (unsigned)entry->kind);
  return false;
}

// Replays the whole model, unit by unit and file by file. The walk's state is kept in the model
// itself, so two walks over one model must not overlap, while repeated walks one after another are
// fine.
bool debug_write_model(debug_model *model, const debug_writer_ops *ops, void *state) {
  // Everything numbered so far becomes stale. If an earlier walk gave ids 1 to 5, this one starts
  // at 6, and the comparisons with base_id tell the two apart without clearing any class record.
  model->base_id = model->class_id;
  // The old table's entries carry ids of the previous walk and must not be matched; its memory
  // remains in the pool.
  model->class_id_buckets = nullptr;
  model->class_id_bucket_count = 0;
  model->class_id_count = 0;
  model->compare_list = nullptr;
  model->write_depth = 0;
  model->compare_depth = 0;
  // Raising the mark makes the marks of all types, names and classes out of date at once, with no
  // pass to clear them.
  ++model->mark;
  for (debug_unit_rec *unit = model->units; unit; unit = unit->next) {
    model->write_line_rec = unit->lines;
    model->write_line_index = 0;
    if (!ops->start_compilation_unit(state, unit->files->name)) return false;
    for (debug_file_rec *file = unit->files; file; file = file->next) {
      // The first file was already announced by start_compilation_unit, so start_source is called
      // from the second file on.
      if (file != unit->files && !ops->start_source(state, file->name)) return false;
      if (file->names)
        for (debug_name_rec *entry = file->names->first; entry; entry = entry->next)
          if (!debug_write_name_entry(model, ops, state, entry)) return false;
    }
    // Writes the lines left after the unit's last function; the position is reset for the next
    // unit, so lines still pending would otherwise be lost.
    if (!debug_emit_lines_before(model, ops, state, DEBUG_ALL_ONES)) return false;
  }
  return true;
}

// Stabs struct, union and class bodies (type descriptors 's' and 'u'): the
// size, C++ base classes, data members, member functions and the
// virtual-table tail, after the GNU stabs manual's C++ chapter.
//
// Traps: data members end at a single ':' but member functions at "::", so
// the member list stops where a name is followed by "::"; a member with bit
// offset and size both 0 is one the compiler dropped; old compilers give a
// method's argument types only in mangled form (a stub, completed from the
// mangled name); the "op$::NAME." form names operators whose text could hold
// a ':'. Counts from the text are checked against what the text can hold
// before anything is allocated.
#include <cstring>
#include <string>

#include "debuginfo/stabs-read.h"

namespace {

// Collects what the parsers find until the record can be made, since the choice of record depends
// on all of it. The vectors hold bare pointers and free nothing; stab_pool_array turns them into
// the arrays the record takes.
struct stab_class_parts {
  std::vector<debug_baseclass_rec *> baseclasses;
  // Set as soon as a plausible count has been read, so a list announced as "!0," still counts as
  // having bases although the vector stays empty.
  bool has_baseclasses = false;
  std::vector<debug_field_rec *> fields;
  // One static data member is enough to require a class record, even without bases or methods.
  bool statics = false;
  std::vector<debug_method_rec *> methods;
  // Stays null when the class is its own holder; owns_vtable says so instead, so at most one of
  // the two is set.
  debug_type_rec *vtable_holder = nullptr;
  bool owns_vtable = false;
};

// Reads '!', a count, ',' and then that many entries. In "!1,020,5;" the entry is '0' for
// non-virtual, '2' for public, bit offset 0 and type 5. Without a '!' the cursor stays put and the
// result is true, as having no bases is no error.
bool stab_parse_baseclasses(debug_model *model, stab_reader_state *state, const char **pp, stab_class_parts *parts,
                            const char *end) {
  if (**pp != '!') return true;
  const char *orig = *pp;
  ++*pp;
  uint64_t count = stab_parse_number(pp, nullptr, end);
  if (**pp != ',') {
    stab_bad(orig);
    return false;
  }
  ++*pp;
  // Every base takes at least "00" "0" "," type ";": five characters.
  if (count > (uint64_t)(end - *pp) / 5) {
    stab_bad(orig);
    return false;
  }
  parts->has_baseclasses = true;
  for (uint64_t i = 0; i < count; ++i) {
    bool is_virtual = false;
    switch (**pp) {
      case '0': break;
      case '1': is_virtual = true; break;
      case '\0': stab_bad(orig); return false;
      // An unknown character costs only a warning: it is still stepped over below and the base
      // stays non-virtual. The end of the string has its own case because that step would run past
      // the terminator.
      default: stab_warn(orig, "unknown virtual character for baseclass"); break;
    }
    ++*pp;
    debug_access visibility = DEBUG_VISIBILITY_PUB;
    switch (**pp) {
      case '0': visibility = DEBUG_VISIBILITY_PRIV; break;
      case '1': visibility = DEBUG_VISIBILITY_PROT; break;
      case '2': break;
      case '\0': stab_bad(orig); return false;
      default: stab_warn(orig, "unknown visibility character for baseclass"); break;
    }
    ++*pp;
    uint64_t bitpos = stab_parse_number(pp, nullptr, end);
    if (**pp != ',') {
      stab_bad(orig);
      return false;
    }
    ++*pp;
    debug_type_rec *type = stab_parse_type(model, state, nullptr, pp, nullptr, end);
    if (type == nullptr) return false;
    parts->baseclasses.push_back(debug_make_baseclass(model, type, (uint32_t)bitpos, is_virtual, visibility));
    if (**pp != ';') {
      stab_bad(orig);
      return false;
    }
    ++*pp;
  }
  return true;
}

// A C++ abbreviation member: '$' or '.', 'v', a letter, a type, ':' member
// type ',' bit offset ';'.
bool stab_parse_cpp_abbrev(debug_model *model, stab_reader_state *state, const char **pp, stab_class_parts *parts,
                           const char *end) {
  const char *orig = *pp;
  ++*pp;
  if (**pp != 'v') {
    stab_bad(orig);
    return false;
  }
  ++*pp;
  char abbrev = **pp;
  if (abbrev == '\0') {
    stab_bad(orig);
    return false;
  }
  ++*pp;
  // This type is read whatever the letter, because the cursor has to get past it, but only 'b'
  // uses it, to build the name: a context named Base gives "_vb$Base".
  debug_type_rec *context = stab_parse_type(model, state, nullptr, pp, nullptr, end);
  if (context == nullptr) return false;
  const char *name;
  if (abbrev == 'f') {
    name = "_vptr$";
  } else if (abbrev == 'b') {
    const char *type_name = debug_get_type_name(model, context);
    if (type_name == nullptr) {
      stab_warn(orig, "unnamed $vb type");
      type_name = "FOO";
    }
    std::string joined = std::string("_vb$") + type_name;
    // The joined string dies with this block, so the field must be given the pooled one.
    name = stab_pool_string(model, joined.data(), joined.size());
  } else {
    stab_warn(orig, "unrecognized C++ abbreviation");
    name = "INVALID_CPLUSPLUS_ABBREV";
  }
  if (**pp != ':') {
    stab_bad(orig);
    return false;
  }
  ++*pp;
  debug_type_rec *type = stab_parse_type(model, state, nullptr, pp, nullptr, end);
  if (type == nullptr) return false;
  if (**pp != ',') {
    stab_bad(orig);
    return false;
  }
  ++*pp;
  uint64_t bitpos = stab_parse_number(pp, nullptr, end);
  if (**pp != ';') {
    stab_bad(orig);
    return false;
  }
  ++*pp;
  // The text carries neither a bit size nor a visibility for such a member, so it is recorded with
  // size 0 and as private.
  parts->fields.push_back(debug_make_field(model, name, type, (uint32_t)bitpos, 0, DEBUG_VISIBILITY_PRIV));
  return true;
}

// One data member: name ':' ['/' visibility] type, then either ':' physname
// ';' (static) or ',' bitpos ',' bitsize ';'. COLON is the name's ':'.
bool stab_parse_one_field(debug_model *model, stab_reader_state *state, const char **pp, const char *colon,
                          stab_class_parts *parts, const char *end) {
  const char *orig = *pp;
  // In "x:/01,0,32;" the name is x, "/0" makes it private, the type is 1, the bit offset 0 and the
  // bit size 32. Without the '/' part the member is public.
  const char *name = stab_pool_string(model, *pp, (size_t)(colon - *pp));
  *pp = colon + 1;
  debug_access visibility = DEBUG_VISIBILITY_PUB;
  if (**pp == '/') {
    ++*pp;
    switch (**pp) {
      case '0': visibility = DEBUG_VISIBILITY_PRIV; break;
      case '1': visibility = DEBUG_VISIBILITY_PROT; break;
      case '2': break;
      case '\0': stab_bad(orig); return false;
      default: stab_warn(orig, "unknown visibility character for field"); break;
    }
    ++*pp;
  }
  debug_type_rec *type = stab_parse_type(model, state, nullptr, pp, nullptr, end);
  if (type == nullptr) return false;
  // A ':' after the type marks a static member, which has a physical name in place of offset and
  // size, as in "n:1:phys;". The name runs to the first ';', so it cannot hold one.
  if (**pp == ':') {
    ++*pp;
    const char *semi = std::strchr(*pp, ';');
    if (semi == nullptr) {
      stab_bad(orig);
      return false;
    }
    const char *physname = stab_pool_string(model, *pp, (size_t)(semi - *pp));
    *pp = semi + 1;
    parts->fields.push_back(debug_make_static_member(model, name, type, physname, visibility));
    parts->statics = true;
    return true;
  }
  if (**pp != ',') {
    stab_bad(orig);
    return false;
  }
  ++*pp;
  uint64_t bitpos = stab_parse_number(pp, nullptr, end);
  if (**pp != ',') {
    stab_bad(orig);
    return false;
  }
  ++*pp;
  uint64_t bitsize = stab_parse_number(pp, nullptr, end);
  if (**pp != ';') {
    stab_bad(orig);
    return false;
  }
  ++*pp;
  // Both values must be 0: an ordinary first member also has offset 0, but with a size such as 32,
  // and keeps its visibility. This overrides any visibility given after '/'.
  if (bitpos == 0 && bitsize == 0) visibility = DEBUG_VISIBILITY_IGNORE;  // dropped by the compiler
  parts->fields.push_back(debug_make_field(model, name, type, (uint32_t)bitpos, (uint32_t)bitsize, visibility));
  return true;
}

// Reads data members up to a ';' in place of a name, or a name followed by "::", and consumes
// neither, since the next parser tests for them. Each round gets past one member or fails; text
// that runs out has no ':' left and is reported as bad.
bool stab_parse_fields(debug_model *model, stab_reader_state *state, const char **pp, stab_class_parts *parts,
                       const char *end) {
  while (**pp != ';') {
    const char *p = *pp;
    // The second character decides: a name such as "$_x" or "._x" is read as an ordinary member.
    if ((*p == '$' || *p == '.') && p[1] != '_') {
      if (!stab_parse_cpp_abbrev(model, state, pp, parts, end)) return false;
      continue;
    }
    const char *colon = std::strchr(p, ':');
    if (colon == nullptr) {
      stab_bad(p);
      return false;
    }
    if (colon[1] == ':') break;  // member functions begin
    if (!stab_parse_one_field(model, state, pp, colon, parts, end)) return false;
  }
  return true;
}

// One method variant after its type: ':' argument string ';' visibility,
// cv, kind. LOOK_AHEAD receives a type read ahead for the next variant.
bool stab_parse_variant(debug_model *model, stab_reader_state *state, const char **pp, const char *orig,
                        const char *method_name, const char *tag_name, const stab_type_numbers &numbers,
                        debug_type_rec *type, debug_type_rec **look_ahead, std::vector<debug_variant_rec *> *variants,
                        const char *end) {
  ++*pp;  // the ':'
  const char *semi = std::strchr(*pp, ';');
  if (semi == nullptr) {
    stab_bad(orig);
    return false;
  }
  bool varargs;
  // A member function type without parameter types is a stub. The argument string must then supply
  // them, which has to wait until the const and volatile flags below are known.
  bool stub = debug_get_type_kind(model, type) == DEBUG_KIND_MEMBER_FUNC &&
              debug_get_parameter_types(model, type, &varargs) == nullptr;
  const char *argtypes = stab_pool_string(model, *pp, (size_t)(semi - *pp));
  *pp = semi + 1;

  debug_access visibility;
  switch (**pp) {
    case '0': visibility = DEBUG_VISIBILITY_PRIV; break;
    case '1': visibility = DEBUG_VISIBILITY_PROT; break;
    case '\0': stab_bad(orig); return false;
    // Unlike for bases and data members, any other character counts as public here without a
    // warning.
    default: visibility = DEBUG_VISIBILITY_PUB; break;
  }
  ++*pp;

  bool is_const = false;
  bool is_volatile = false;
  switch (**pp) {
    case 'A': ++*pp; break;
    case 'B': is_const = true; ++*pp; break;
    case 'C': is_volatile = true; ++*pp; break;
    case 'D': is_const = is_volatile = true; ++*pp; break;
    // A kind character at this place means the const/volatile letter was left out. It is not
    // consumed, because the next switch has to see it.
    case '*':
    case '?':
    case '.': break;
    default: stab_warn(orig, "const/volatile indicator missing"); break;
  }

  bool is_static = false;
  int64_t voffset = 0;
  debug_type_rec *context = nullptr;
  switch (**pp) {
    case '*': {
      ++*pp;
      // Only the low 31 bits are kept, so 2147483650 becomes 2.
      voffset = (int64_t)(stab_parse_number(pp, nullptr, end) & 0x7fffffff);
      if (**pp != ';') {
        stab_bad(orig);
        return false;
      }
      ++*pp;
      // Three forms can follow the offset: ';' or the end, which means no context; a type and ';',
      // which is the context; or a type and ':', where the type already belongs to the next
      // variant. Only the character after the type tells the last two apart, so the type is parsed
      // first.
      if (**pp != ';' && **pp != '\0') {
        debug_type_rec *next = stab_parse_type(model, state, nullptr, pp, nullptr, end);
        if (next == nullptr) return false;
        if (**pp == ':') {
          *look_ahead = next;  // an old compiler's overloading form
        } else {
          context = next;
          if (**pp != ';') {
            stab_bad(orig);
            return false;
          }
          ++*pp;
        }
      }
      break;
    }
    case '?':
      ++*pp;
      is_static = true;
      // Only the prefix is compared: for a method get, a string "get__3Foo" leaves stub as it was,
      // while "i" does not start with the name and has to be completed.
      if (std::strncmp(argtypes, method_name, std::strlen(method_name)) != 0) stub = true;
      break;
    case '.':
      ++*pp;
      break;
    default:
      stab_warn(orig, "member function type missing");
      break;
  }

  // The argument string itself serves as the physical name unless the variant is a stub; then
  // stab_parse_argtypes returns the type to use and is handed physname to fill in.
  const char *physname = argtypes;
  if (stub) {
    debug_type_rec *class_type = stab_find_type(model, state, numbers);
    if (class_type == nullptr) return false;
    debug_type_rec *return_type = debug_get_return_type(model, type);
    if (return_type == nullptr) {
      stab_bad(orig);
      return false;
    }
    type = stab_parse_argtypes(model, state, class_type, method_name, tag_name, return_type, argtypes, is_const,
                               is_volatile, &physname);
    if (type == nullptr) return false;
  }

  debug_variant_rec *variant =
      is_static ? debug_make_static_method_variant(model, physname, type, visibility, is_const, is_volatile)
                : debug_make_method_variant(model, physname, type, visibility, is_const, is_volatile, voffset,
                                            context);
  if (variant == nullptr) return false;
  variants->push_back(variant);
  return true;
}

// Each round reads one name and all the variants that follow it, which together become one method
// record. A name without "::" ends the loop without an error and leaves the cursor there.
bool stab_parse_members(debug_model *model, stab_reader_state *state, const char *tag_name, const char **pp,
                        const stab_type_numbers &numbers, stab_class_parts *parts, const char *end) {
  const char *orig = *pp;
  while (**pp != ';') {
    const char *colon = std::strchr(*pp, ':');
    if (colon == nullptr || colon[1] != ':') break;
    const char *name;
    // The text "op$::+=." gives the name "+=", ended by the '.'. Both branches leave the cursor at
    // the type of the first variant.
    if ((*pp)[0] == 'o' && (*pp)[1] == 'p' && (*pp)[2] == '$') {
      // "op$::NAME." names an operator whose text may hold a ':'.
      *pp = colon + 2;
      const char *dot = *pp;
      while (*dot != '.' && *dot != '\0') ++dot;
      if (*dot != '.') {
        stab_bad(orig);
        return false;
      }
      name = stab_pool_string(model, *pp, (size_t)(dot - *pp));
      *pp = dot + 1;
    } else {
      name = stab_pool_string(model, *pp, (size_t)(colon - *pp));
      *pp = colon + 2;
    }

    std::vector<debug_variant_rec *> variants;
    debug_type_rec *look_ahead = nullptr;
    do {
      debug_type_rec *type;
      // A type read ahead has already been consumed, so parsing again would start at its ':'. It
      // is cleared so that it serves one variant only. It is set only with the cursor on ':', so
      // the loop cannot end while one is pending.
      if (look_ahead != nullptr) {
        type = look_ahead;
        look_ahead = nullptr;
      } else {
        type = stab_parse_type(model, state, nullptr, pp, nullptr, end);
        if (type == nullptr) return false;
      }
      if (**pp != ':') {
        stab_bad(orig);
        return false;
      }
      if (!stab_parse_variant(model, state, pp, orig, name, tag_name, numbers, type, &look_ahead, &variants, end))
        return false;
    } while (**pp != ';' && **pp != '\0');
    // This ';' closes the variants of one name; another one right after it ends the whole method
    // list.
    if (**pp == ';') ++*pp;
    parts->methods.push_back(debug_make_method(model, name, stab_pool_array(model, variants)));
  }
  return true;
}

// The tail: ';' then '~', an optional '=', '+' or '-', then '%' and the
// type whose virtual-table pointer the class uses.
bool stab_parse_tilde(debug_model *model, stab_reader_state *state, const char **pp,
                      const stab_type_numbers &numbers, stab_class_parts *parts, const char *end) {
  const char *orig = *pp;
  // This is the ';' that stopped the member loops. What follows is optional: without '~' or '%' no
  // holder is recorded and parsing still succeeds.
  if (**pp == ';') ++*pp;
  if (**pp != '~') return true;
  ++*pp;
  if (**pp == '=' || **pp == '+' || **pp == '-') ++*pp;
  if (**pp != '%') return true;
  ++*pp;
  const char *hold = *pp;
  stab_type_numbers holder;
  // The number alone is read first and compared with the class's own, whose record is not made
  // until the tail is done. If they differ, the cursor goes back to hold and the same text is
  // parsed again as a full type.
  if (!stab_parse_type_number(pp, &holder, end)) return false;
  if (stab_same_number(holder, numbers)) {
    parts->owns_vtable = true;
    return true;
  }
  *pp = hold;
  debug_type_rec *type = stab_parse_type(model, state, nullptr, pp, nullptr, end);
  if (type == nullptr) return false;
  const char *p = *pp;
  while (*p != ';' && *p != '\0') ++p;
  if (*p != ';') {
    stab_bad(orig);
    return false;
  }
  parts->vtable_holder = type;
  *pp = p + 1;
  return true;
}

}  // namespace

debug_type_rec *stab_parse_struct_type(debug_model *model, stab_reader_state *state, const char *tag_name,
                                       const char **pp, bool is_struct, const stab_type_numbers &numbers,
                                       const char *end) {
  uint64_t size = stab_parse_number(pp, nullptr, end);
  // The parsers below look at the current character at once, so a size with nothing after it ends
  // here.
  if (*pp >= end) return nullptr;
  stab_class_parts parts;
  if (!stab_parse_baseclasses(model, state, pp, &parts, end) || !stab_parse_fields(model, state, pp, &parts, end) ||
      !stab_parse_members(model, state, tag_name, pp, numbers, &parts, end) ||
      !stab_parse_tilde(model, state, pp, numbers, &parts, end))
    return nullptr;
  debug_field_rec **fields = stab_pool_array(model, parts.fields);
  // The class is its own holder, so the holder argument is null and the last argument is true.
  if (parts.owns_vtable)
    return debug_make_class_type(model, is_struct, (uint32_t)size, fields,
                                 parts.has_baseclasses ? stab_pool_array(model, parts.baseclasses) : nullptr,
                                 parts.methods.empty() ? nullptr : stab_pool_array(model, parts.methods), nullptr,
                                 true);
  // A plain struct record takes only size and fields, so a base list, a method, a holder or a
  // static member rules it out. The body "4x:1,0,32;;" has none of these and takes this branch.
  if (!parts.has_baseclasses && parts.methods.empty() && parts.vtable_holder == nullptr && !parts.statics)
    return debug_make_struct_type(model, is_struct, (uint32_t)size, fields);
  return debug_make_class_type(model, is_struct, (uint32_t)size, fields,
                               parts.has_baseclasses ? stab_pool_array(model, parts.baseclasses) : nullptr,
                               parts.methods.empty() ? nullptr : stab_pool_array(model, parts.methods),
                               parts.vtable_holder, false);
}

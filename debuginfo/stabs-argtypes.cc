// Method argument types taken from mangled names, for the stub variants of
// stabs class bodies: the old two-underscore g++ mangling decoded here, and
// Itanium C++ ABI ("_Z") names decoded through the C++ demangler's
// component tree.
//
// Traps: old-scheme names repeat earlier argument types by index ('T', 'N'),
// so a short name can ask for a great many decodings: back references and
// repeat counts are bounded, nesting is capped at DEBUG_MAX_DEPTH and a
// whole decoding has a step budget. Lengths inside a name are checked
// against what remains of it before they are skipped.
#include <cstdlib>
#include <cstring>
#include <string>

#include "debuginfo/stabs-read.h"
#include "demangle/cxx.h"
#include "demangle/unmangle.h"

namespace {

// Decoding steps one mangled name may take; back references can otherwise
// make a short name exponentially long to decode.
constexpr unsigned STAB_DEMANGLE_BUDGET = 1u << 16;
// Largest repeat count of an 'N' argument repeat.
constexpr unsigned STAB_DEMANGLE_MAX_REPEAT = 4096;

// Points into the mangled text and is not terminated at length. Back references decode again from
// start, and the type's own syntax tells where it ends.
struct stab_typestring {
  const char *start;
  size_t length;
};

// State shared by all calls that decode one name. The typestrings grow in reading order, and their
// positions are the indices that 'T' and 'N' use, so skipping or doubling an entry would shift
// each later reference.
struct stab_demangle_info {
  debug_model *model;
  stab_reader_state *state;
  std::vector<debug_type_rec *> args;
  bool have_args;
  bool varargs;
  std::vector<stab_typestring> typestrings;
  const char *physname;  // for the bad-name message
  unsigned steps;
};

bool stab_is_digit(char c) { return c >= '0' && c <= '9'; }

void stab_bad_demangle(const char *name) { stab_message("bad mangled name `%s'\n", name); }

// Plain decimal digits; saturates instead of wrapping.
unsigned stab_demangle_count(const char **pp) {
  // Without a digit the result is 0 and the cursor stays put, so callers that need a number test
  // for 0.
  unsigned count = 0;
  while (stab_is_digit(**pp)) {
    unsigned digit = (unsigned)(**pp - '0');
    // The test runs before the multiplication. At 429496729 a next digit of 5 still fits and gives
    // UINT32_MAX, while a 6 saturates. A saturated count then fails the length checks instead of
    // passing as a small one.
    count = count > (UINT32_MAX - digit) / 10 ? UINT32_MAX : count * 10 + digit;
    ++*pp;
  }
  return count;
}

// Whether LEN characters remain at P.
bool stab_demangle_has(const char *p, unsigned len) { return strnlen(p, len) >= len; }

// Declared ahead because the decoders call each other: a type may hold an argument list, a
// qualified name or a template, and each of these holds types again.
bool stab_demangle_type(stab_demangle_info *info, const char **pp, debug_type_rec **ptype);
bool stab_demangle_args(stab_demangle_info *info, const char **pp, std::vector<debug_type_rec *> *pargs,
                        bool *pvarargs);

}  // namespace

// One digit; several digits count only when a '_' ends them.
static bool stab_demangle_get_count(const char **pp, unsigned *count) {
  if (!stab_is_digit(**pp)) return false;
  *count = (unsigned)(**pp - '0');
  ++*pp;
  // Looks ahead on a copy, so the cursor moves past further digits only if a '_' ends them. "12_"
  // gives 12, but "23" gives 2 and leaves the 3, which is how "N23" reads as repeat 2 of index 3.
  if (stab_is_digit(**pp)) {
    const char *p = *pp;
    unsigned value = *count;
    while (stab_is_digit(*p)) {
      unsigned digit = (unsigned)(*p - '0');
      value = value > (UINT32_MAX - digit) / 10 ? UINT32_MAX : value * 10 + digit;
      ++p;
    }
    if (*p == '_') {
      *pp = p + 1;
      *count = value;
    }
  }
  return true;
}

// The constant true lets callers chain this after a decoding step in one condition.
static bool stab_demangle_remember_type(stab_demangle_info *info, const char *start, size_t length) {
  info->typestrings.push_back({start, length});
  return true;
}

// 't', the template name (length and characters), the argument count, then
// each argument: 'Z' and a type, or a type and a value. PNAME, when given,
// receives the template's printed name.
static bool stab_demangle_template(stab_demangle_info *info, const char **pp, const char **pname) {
  // Kept at the 't', since the whole encoded template is needed again to print its name.
  const char *orig = *pp;
  ++*pp;
  unsigned r = stab_demangle_count(pp);
  if (r == 0 || !stab_demangle_has(*pp, r)) {
    stab_bad_demangle(info->physname);
    return false;
  }
  *pp += r;
  if (!stab_demangle_get_count(pp, &r)) {
    stab_bad_demangle(info->physname);
    return false;
  }
  // Arguments are decoded with no result wanted: this checks them and moves the cursor, but makes
  // no types. Argument types nested in them are still remembered for back references.
  for (unsigned i = 0; i < r; ++i) {
    if (**pp == 'Z') {
      ++*pp;
      if (!stab_demangle_type(info, pp, nullptr)) return false;
      continue;
    }
    // The type's letters are read a second time to find the form of the value after it, so their
    // start has to be kept.
    const char *old_p = *pp;
    if (!stab_demangle_type(info, pp, nullptr)) return false;
    // The value's form follows the type's letter.
    char form = 0;
    // Qualifiers and the like are passed over until a letter decides. For "Ci" the 'C' is skipped
    // and the 'i' falls to the integral form; for "PCc" the 'P' settles it at once as a pointer.
    for (const char *q = old_p; *q != '\0' && form == 0; ++q) {
      switch (*q) {
        case 'P':
        case 'p':
        case 'R': form = 'p'; break;
        case 'C':
        case 'S':
        case 'U':
        case 'V':
        case 'F':
        case 'M':
        case 'O': break;
        case 'T':
        case 'v':
          // A back reference or void has no value form.
          stab_bad_demangle(info->physname);
          return false;
        case 'b': form = 'b'; break;
        case 'c': form = 'c'; break;
        case 'r':
        case 'd':
        case 'f': form = 'r'; break;
        default: form = 'i'; break;  // integral, user types included
      }
    }
    switch (form) {
      case 'i':
        // An 'm' in front of the digits is the minus sign of this mangling, so -5 is written "m5".
        if (**pp == 'm') ++*pp;
        while (stab_is_digit(**pp)) ++*pp;
        break;
      case 'c':
        if (**pp == 'm') ++*pp;
        if (stab_demangle_count(pp) == 0) {
          stab_bad_demangle(info->physname);
          return false;
        }
        break;
      case 'b': {
        unsigned v = stab_demangle_count(pp);
        if (v != 0 && v != 1) {
          stab_bad_demangle(info->physname);
          return false;
        }
        break;
      }
      // The parts are taken in order and each may be absent: sign, digits, fraction, exponent, as
      // in "m1.5e3".
      case 'r':
        if (**pp == 'm') ++*pp;
        while (stab_is_digit(**pp)) ++*pp;
        if (**pp == '.') {
          ++*pp;
          while (stab_is_digit(**pp)) ++*pp;
        }
        if (**pp == 'e') {
          ++*pp;
          while (stab_is_digit(**pp)) ++*pp;
        }
        break;
      // A pointer or reference value is the name of a symbol, written as its length and
      // characters, as in "3foo".
      case 'p': {
        unsigned len = stab_demangle_count(pp);
        if (len == 0 || !stab_demangle_has(*pp, len)) {
          stab_bad_demangle(info->physname);
          return false;
        }
        *pp += len;
        break;
      }
      default:
        break;
    }
  }
  // Callers that only need the cursor moved stop here and save the work of printing the name.
  if (pname == nullptr) return true;

  // Lets the demangler write the template's name: the encoding is dressed up as a method of the
  // template class, and the printed text is cut before "::NoSuchStrinG". For "t4List1Zi" that
  // leaves "List<int>".
  std::string text = "NoSuchStrinG__";
  text.append(orig, (size_t)(*pp - orig));
  char *demangled = unmangle_symbol(text.c_str(), UNMANGLE_OPT_QUALIFIERS);
  const char *stop = demangled != nullptr ? std::strstr(demangled, "::NoSuchStrinG") : nullptr;
  if (stop == nullptr) {
    stab_bad_demangle(info->physname);
    std::free(demangled);
    return false;
  }
  // Blanks dropped, except one between two '>', so the name matches the
  // tag the compiler wrote.
  std::string name;
  for (const char *from = demangled; from != stop; ++from)
    if (*from != ' ' || (from[1] == '>' && from > demangled && from[-1] == '>')) name += *from;
  *pname = stab_pool_string(info->model, name.data(), name.size());
  std::free(demangled);
  return true;
}

// 'Q': a qualified name of COUNT components; *PTYPE receives its type.
static bool stab_demangle_qualified(stab_demangle_info *info, const char **pp, debug_type_rec **ptype) {
  // The count comes in three spellings: "Q2" followed by the names, "Q2_" with an extra
  // underscore, and "Q_12_" for counts of more than one digit. A leading zero is refused.
  unsigned qualifiers;
  switch ((*pp)[1]) {
    case '_': {
      const char *p = *pp + 2;
      if (!stab_is_digit(*p) || *p == '0') {
        stab_bad_demangle(info->physname);
        return false;
      }
      qualifiers = stab_demangle_count(&p);
      if (*p != '_') {
        stab_bad_demangle(info->physname);
        return false;
      }
      *pp = p + 1;
      break;
    }
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      qualifiers = (unsigned)((*pp)[1] - '0');
      if ((*pp)[2] == '_') ++*pp;
      *pp += 2;
      break;
    default:
      stab_bad_demangle(info->physname);
      return false;
  }
  // Every component takes at least one character.
  if (!stab_demangle_has(*pp, qualifiers)) {
    // Refuses a count such as 4000000000 before the loop starts, so the number of rounds is
    // bounded by the length of the name.
    stab_bad_demangle(info->physname);
    return false;
  }

  debug_model *model = info->model;
  // Holds the type of the components read so far, null before the first one. Each round looks for
  // its own name inside it and then replaces it.
  debug_type_rec *context = nullptr;
  while (qualifiers-- > 0) {
    if (**pp == '_') ++*pp;
    if (**pp == 't') {
      const char *name = nullptr;
      if (!stab_demangle_template(info, pp, ptype != nullptr ? &name : nullptr)) return false;
      if (ptype != nullptr) {
        context = stab_find_tagged_type(model, info->state, name, std::strlen(name), DEBUG_KIND_CLASS);
        if (context == nullptr) return false;
      }
      // A template component is looked up by its printed name alone, without a search in the
      // fields of the one before.
      continue;
    }
    unsigned len = stab_demangle_count(pp);
    if (!stab_demangle_has(*pp, len)) {
      stab_bad_demangle(info->physname);
      return false;
    }
    if (ptype != nullptr) {
      debug_field_rec **fields = context != nullptr ? debug_get_fields(model, context) : nullptr;
      // Cleared so that a null after the search means that no field matched, and the lookups by
      // name below take over.
      context = nullptr;
      if (fields != nullptr) {
        // A class nested in the previous one is the type of one of its
        // fields.
        for (; *fields != nullptr; ++fields) {
          debug_type_rec *field_type = debug_get_field_type(model, *fields);
          if (field_type == nullptr) return false;
          const char *field_type_name = debug_get_type_name(model, field_type);
          if (field_type_name != nullptr && std::strlen(field_type_name) == len &&
              std::memcmp(field_type_name, *pp, len) == 0) {
            context = field_type;
            break;
          }
        }
      }
      if (context == nullptr) {
        // Only the last component may be a type of another sort, such as a typedef, so just that
        // one is looked up by plain name and left open in kind. Those before it contain others and
        // are taken as classes.
        if (qualifiers == 0) context = debug_find_named_type(model, stab_pool_string(model, *pp, len));
        if (context == nullptr) {
          context = stab_find_tagged_type(model, info->state, *pp, len,
                                          qualifiers == 0 ? DEBUG_KIND_INVALID : DEBUG_KIND_CLASS);
          if (context == nullptr) return false;
        }
      }
    }
    *pp += len;
  }
  if (ptype != nullptr) *ptype = context;
  return true;
}

namespace {

// A class name: its length, then that many characters.
bool stab_demangle_class(stab_demangle_info *info, const char **pp, const char **pstart) {
  // The name is not terminated; a caller gets its start in PSTART and works out its length from
  // the moved cursor.
  unsigned n = stab_demangle_count(pp);
  if (!stab_demangle_has(*pp, n)) {
    stab_bad_demangle(info->physname);
    return false;
  }
  if (pstart != nullptr) *pstart = *pp;
  *pp += n;
  return true;
}

// A fundamental type, looked up by its usual name first.
debug_type_rec *stab_demangle_named(stab_demangle_info *info, const char *name) {
  return debug_find_named_type(info->model, name);
}

bool stab_demangle_fund_type(stab_demangle_info *info, const char **pp, debug_type_rec **ptype) {
  debug_model *model = info->model;
  bool is_const = false, is_volatile = false, is_unsigned = false, is_signed = false;
  // Gathers the qualifiers in whatever order they come. stab_demangle_type takes a leading 'C'
  // itself, so the one seen here follows another qualifier, as in "VCi".
  for (bool done = false; !done;) {
    switch (**pp) {
      case 'C': is_const = true; ++*pp; break;
      case 'U': is_unsigned = true; ++*pp; break;
      case 'S': is_signed = true; ++*pp; break;
      case 'V': is_volatile = true; ++*pp; break;
      default: done = true; break;
    }
  }
  debug_type_rec *type = nullptr;
  bool want = ptype != nullptr;
  // Prefers the type the model already knows by this name. MAKE is a callback so that a new type
  // is built only when the lookup finds none, and nothing at all is looked up or built when the
  // caller wants no result.
  auto named_or = [&](const char *name, auto make) {
    if (!want) return;
    type = stab_demangle_named(info, name);
    if (type == nullptr) type = make();
  };
  switch (**pp) {
    case 'v':
      named_or("void", [&] { return debug_make_void_type(model); });
      ++*pp;
      break;
    case 'x':
      named_or(is_unsigned ? "long long unsigned int" : "long long int",
               [&] { return debug_make_int_type(model, 8, is_unsigned); });
      ++*pp;
      break;
    case 'l':
      // The sizes in these fallbacks matter only when the name is unknown to the model: "l" then
      // becomes a 4-byte integer.
      named_or(is_unsigned ? "long unsigned int" : "long int",
               [&] { return debug_make_int_type(model, 4, is_unsigned); });
      ++*pp;
      break;
    case 'i':
      named_or(is_unsigned ? "unsigned int" : "int", [&] { return debug_make_int_type(model, 4, is_unsigned); });
      ++*pp;
      break;
    case 's':
      named_or(is_unsigned ? "short unsigned int" : "short int",
               [&] { return debug_make_int_type(model, 2, is_unsigned); });
      ++*pp;
      break;
    case 'b':
      named_or("bool", [&] { return debug_make_bool_type(model, 4); });
      ++*pp;
      break;
    case 'c':
      named_or(is_unsigned ? "unsigned char" : (is_signed ? "signed char" : "char"),
               [&] { return debug_make_int_type(model, 1, is_unsigned); });
      ++*pp;
      break;
    case 'w':
      named_or("__wchar_t", [&] { return debug_make_int_type(model, 2, true); });
      ++*pp;
      break;
    case 'r':
      named_or("long double", [&] { return debug_make_float_type(model, 8); });
      ++*pp;
      break;
    case 'd':
      named_or("double", [&] { return debug_make_float_type(model, 8); });
      ++*pp;
      break;
    case 'f':
      named_or("float", [&] { return debug_make_float_type(model, 4); });
      ++*pp;
      break;
    case 'G':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      // The 'G' in front of a class name carries nothing the model needs, but a length has to
      // follow it.
      if (**pp == 'G') {
        ++*pp;
        if (!stab_is_digit(**pp)) {
          stab_bad_demangle(info->physname);
          return false;
        }
      }
      const char *hold;
      if (!stab_demangle_class(info, pp, &hold)) return false;
      if (want) {
        size_t len = (size_t)(*pp - hold);
        // A name may belong to a typedef as well as to a tag, so the plain name is tried first and
        // the tag, with its kind left open, second.
        type = debug_find_named_type(model, stab_pool_string(model, hold, len));
        if (type == nullptr) type = stab_find_tagged_type(model, info->state, hold, len, DEBUG_KIND_INVALID);
        if (type == nullptr) return false;
      }
      break;
    }
    case 't': {
      const char *name = nullptr;
      if (!stab_demangle_template(info, pp, want ? &name : nullptr)) return false;
      if (want) {
        type = stab_find_tagged_type(model, info->state, name, std::strlen(name), DEBUG_KIND_CLASS);
        if (type == nullptr) return false;
      }
      break;
    }
    default:  // NUL, '_' and anything unknown
      stab_bad_demangle(info->physname);
      return false;
  }
  if (want) {
    // The qualifiers wrap the finished type, const inside volatile when both are present.
    if (is_const) type = debug_make_const_type(model, type);
    if (is_volatile) type = debug_make_volatile_type(model, type);
    *ptype = type;
  }
  return true;
}

// Decodes one type at *PP; *PTYPE (when asked for) receives it.
bool stab_demangle_type(stab_demangle_info *info, const char **pp, debug_type_rec **ptype) {
  stab_depth_guard guard(info->state);
  // Two limits work together: the guard stops deep nesting, and the step count, which runs on
  // through the whole name, stops wide expansion through repeated back references.
  if (!guard.ok() || ++info->steps > STAB_DEMANGLE_BUDGET) {
    stab_bad_demangle(info->physname);
    return false;
  }
  debug_model *model = info->model;
  switch (**pp) {
    case 'P':
    case 'p':
      ++*pp;
      // The inner type is written to *ptype and then wrapped in place, so modifiers apply from the
      // inside out. "PCc" makes char, then const char, then the pointer to it.
      if (!stab_demangle_type(info, pp, ptype)) return false;
      if (ptype != nullptr) *ptype = debug_make_pointer_type(model, *ptype);
      return true;
    case 'R':
      ++*pp;
      if (!stab_demangle_type(info, pp, ptype)) return false;
      if (ptype != nullptr) *ptype = debug_make_reference_type(model, *ptype);
      return true;
    case 'C':
      ++*pp;
      if (!stab_demangle_type(info, pp, ptype)) return false;
      if (ptype != nullptr) *ptype = debug_make_const_type(model, *ptype);
      return true;
    case 'G':
      ++*pp;
      return stab_demangle_type(info, pp, ptype);
    // The number is the highest index, not the length: "A9_i" is an array with bounds 0 to 9, that
    // is, ten ints. The '_' is required even though the digits may be absent.
    case 'A': {
      ++*pp;
      uint64_t high = 0;
      while (**pp != '\0' && **pp != '_') {
        if (!stab_is_digit(**pp)) {
          stab_bad_demangle(info->physname);
          return false;
        }
        high = high > (uint64_t)INT64_MAX / 10 ? (uint64_t)INT64_MAX : high * 10 + (uint64_t)(**pp - '0');
        ++*pp;
      }
      if (**pp != '_') {
        stab_bad_demangle(info->physname);
        return false;
      }
      ++*pp;
      if (!stab_demangle_type(info, pp, ptype)) return false;
      if (ptype != nullptr) {
        // The index type is the model's own "int" when it has one, otherwise a 4-byte signed
        // integer.
        debug_type_rec *int_type = debug_find_named_type(model, "int");
        if (int_type == nullptr) int_type = debug_make_int_type(model, 4, false);
        *ptype = debug_make_array_type(model, *ptype, int_type, 0, (int64_t)high, false);
      }
      return true;
    }
    case 'T': {
      ++*pp;
      unsigned index;
      if (!stab_demangle_get_count(pp, &index) || index >= info->typestrings.size()) {
        stab_bad_demangle(info->physname);
        return false;
      }
      // Decodes the earlier text again through a cursor of its own, so *pp stays right behind the
      // index. Text is remembered only after it has been decoded, so an index in range names
      // something complete. "PT0" is a pointer to the type in slot 0.
      const char *p = info->typestrings[index].start;
      return stab_demangle_type(info, &p, ptype);
    }
    // The arguments come first, then '_', then the return type: "PFi_v" is a pointer to a function
    // that takes an int and returns void. Its arguments take slots in the shared typestrings as
    // well.
    case 'F': {
      ++*pp;
      std::vector<debug_type_rec *> args;
      bool varargs = false;
      if (!stab_demangle_args(info, pp, ptype != nullptr ? &args : nullptr, &varargs)) return false;
      if (**pp != '_') {
        stab_bad_demangle(info->physname);
        return false;
      }
      ++*pp;
      if (!stab_demangle_type(info, pp, ptype)) return false;
      if (ptype != nullptr) *ptype = debug_make_function_type(model, *ptype, stab_pool_array(model, args), varargs);
      return true;
    }
    // Both forms name the class first and end with '_' and a type. "M3FooFi_v" is a method of Foo
    // taking an int and returning void; "O3Foo_i" is an int member of Foo.
    case 'M':
    case 'O': {
      bool is_member_function = **pp == 'M';
      ++*pp;
      debug_type_rec *class_type = nullptr;
      if (stab_is_digit(**pp)) {
        unsigned n = stab_demangle_count(pp);
        if (!stab_demangle_has(*pp, n)) {
          stab_bad_demangle(info->physname);
          return false;
        }
        const char *name = *pp;
        *pp += n;
        if (ptype != nullptr) {
          class_type = stab_find_tagged_type(model, info->state, name, n, DEBUG_KIND_CLASS);
          if (class_type == nullptr) return false;
        }
      } else if (**pp == 'Q') {
        if (!stab_demangle_qualified(info, pp, ptype != nullptr ? &class_type : nullptr)) return false;
      } else {
        stab_bad_demangle(info->physname);
        return false;
      }
      std::vector<debug_type_rec *> args;
      bool varargs = false;
      if (is_member_function) {
        // A const or volatile marker on the method is stepped over and does not show in the
        // resulting type.
        if (**pp == 'C' || **pp == 'V') ++*pp;
        if (**pp != 'F') {
          stab_bad_demangle(info->physname);
          return false;
        }
        ++*pp;
        if (!stab_demangle_args(info, pp, ptype != nullptr ? &args : nullptr, &varargs)) return false;
      }
      if (**pp != '_') {
        stab_bad_demangle(info->physname);
        return false;
      }
      ++*pp;
      if (!stab_demangle_type(info, pp, ptype)) return false;
      if (ptype != nullptr) {
        if (is_member_function)
          *ptype = debug_make_method_type(model, *ptype, class_type, stab_pool_array(model, args), varargs);
        else
          *ptype = debug_make_offset_type(model, class_type, *ptype);
      }
      return true;
    }
    case 'Q':
      return stab_demangle_qualified(info, pp, ptype);
    default:
      return stab_demangle_fund_type(info, pp, ptype);
  }
}

// One argument: decoded and its text remembered for back references.
bool stab_demangle_arg(stab_demangle_info *info, const char **pp, std::vector<debug_type_rec *> *pargs) {
  const char *start = *pp;
  debug_type_rec *type = nullptr;
  if (!stab_demangle_type(info, pp, pargs != nullptr ? &type : nullptr) ||
      !stab_demangle_remember_type(info, start, (size_t)(*pp - start)))
    return false;
  if (pargs != nullptr) {
    // A decoding can succeed and still leave no type, if the model gave none. That fails here, so
    // no null gets into the list.
    if (type == nullptr) return false;
    pargs->push_back(type);
  }
  return true;
}

// Arguments up to '_', 'e' or the end; a final 'e' means varargs.
bool stab_demangle_args(stab_demangle_info *info, const char **pp, std::vector<debug_type_rec *> *pargs,
                        bool *pvarargs) {
  if (pvarargs != nullptr) *pvarargs = false;
  // A closing '_' is left in place for the caller: the function forms demand it, while
  // stab_demangle_signature treats it as an error.
  while (**pp != '_' && **pp != '\0' && **pp != 'e') {
    if (**pp == 'N' || **pp == 'T') {
      char kind = **pp;
      ++*pp;
      unsigned repeat = 1;
      unsigned index;
      // 'N' has a repeat count before its index, 'T' has the index alone and repeats once. In
      // "foo__3BariT1" slot 0 is the class "3Bar" and slot 1 the int, so "T1" adds a second int.
      if ((kind == 'N' && !stab_demangle_get_count(pp, &repeat)) || !stab_demangle_get_count(pp, &index) ||
          index >= info->typestrings.size() || repeat > STAB_DEMANGLE_MAX_REPEAT) {
        stab_bad_demangle(info->physname);
        return false;
      }
      while (repeat-- > 0) {
        // Fetched again on each round, because stab_demangle_arg appends to the typestrings and
        // may move their storage. Every repeated argument gets a slot of its own, so later indices
        // count it.
        const char *p = info->typestrings[index].start;
        if (!stab_demangle_arg(info, &p, pargs)) return false;
      }
    } else if (!stab_demangle_arg(info, pp, pargs)) {
      return false;
    }
  }
  if (**pp == 'e') {
    if (pvarargs != nullptr) *pvarargs = true;
    ++*pp;
  }
  return true;
}

// The argument list proper; it sets the decoding's arguments.
bool stab_demangle_signature_args(stab_demangle_info *info, const char **pp) {
  info->args.clear();
  // Set even when the list turns out empty: stab_demangle_argtypes uses it to tell a function
  // without arguments from a name without an argument list.
  info->have_args = true;
  return stab_demangle_args(info, pp, &info->args, &info->varargs);
}

// A conversion operator's name holds a type, which back references count.
bool stab_demangle_function_name(stab_demangle_info *info, const char **pp, const char *scan) {
  // NAME is the start of the function's name and SCAN the "__" behind it. The cursor moves past
  // the "__", and a conversion operator's type is then decoded from the name itself through a
  // separate cursor.
  const char *name = *pp;
  *pp = scan + 2;
  if (*pp - name >= 5 && std::strncmp(name, "type", 4) == 0 && (name[4] == '$' || name[4] == '.')) {
    const char *tem = name + 5;
    return stab_demangle_type(info, &tem, nullptr);
  }
  if (name[0] == '_' && name[1] == '_' && name[2] == 'o' && name[3] == 'p') {
    const char *tem = name + 4;
    return stab_demangle_type(info, &tem, nullptr);
  }
  return true;
}

// Finds where the signature starts.
bool stab_demangle_prefix(stab_demangle_info *info, const char **pp, size_t prefix_length) {
  const char *scan;
  if (prefix_length != 0) {
    // A caller that knows the length of the method's name passes it, so a "__" inside the name is
    // not taken for the separator: "a__b__3Foo" with length 4 splits at the second one.
    scan = *pp + prefix_length;
  } else {
    scan = std::strstr(*pp, "__");
    if (scan == nullptr) {
      stab_bad_demangle(info->physname);
      return false;
    }
    size_t run = std::strspn(scan, "_");
    // Of a longer run the last two underscores are the separator and the rest belong to the name:
    // "foo___3Bar" is the method "foo_" of Bar.
    if (run > 2) scan += run - 2;
  }
  // Nothing stands before the "__" and a class name follows, as in "__3Foo". The cursor is left on
  // the class name.
  if (scan == *pp && (stab_is_digit(scan[2]) || scan[2] == 'Q' || scan[2] == 't')) {
    *pp = scan + 2;  // a constructor
    return true;
  }
  // The function's own name begins with underscores, as in "__eq__3Foo". They are skipped and the
  // next "__" is the separator, which must have something after it.
  if (scan == *pp) {
    while (*scan == '_') ++scan;
    scan = std::strstr(scan, "__");
    if (scan == nullptr || scan[2] == '\0') {
      stab_bad_demangle(info->physname);
      return false;
    }
    return stab_demangle_function_name(info, pp, scan);
  }
  // Tested in this order so that no character past the terminator is read.
  if (scan[0] == '\0' || scan[1] == '\0' || scan[2] == '\0') {
    stab_bad_demangle(info->physname);
    return false;
  }
  return stab_demangle_function_name(info, pp, scan);
}

// Reads an optional class and then the arguments. For "C3Fooi" the marker is passed, "C3Foo" is
// remembered in slot 0, and the argument list starts at the "i".
bool stab_demangle_signature(stab_demangle_info *info, const char **pp) {
  bool func_done = false;
  // Start of the text to remember: const and static markers belong to the
  // class name that follows them.
  const char *hold = nullptr;
  while (**pp != '\0') {
    bool expect_func = false;
    if (hold == nullptr) hold = *pp;
    switch (**pp) {
      case 'Q':
        // Restarted here, so a qualified name is remembered without any markers before it, unlike
        // the plain and template class names below.
        hold = *pp;
        if (!stab_demangle_qualified(info, pp, nullptr) ||
            !stab_demangle_remember_type(info, hold, (size_t)(*pp - hold)))
          return false;
        expect_func = true;
        hold = nullptr;
        break;
      case 'S':
      case 'C':
        ++*pp;  // static or const member function
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!stab_demangle_class(info, pp, nullptr) ||
            !stab_demangle_remember_type(info, hold, (size_t)(*pp - hold)))
          return false;
        expect_func = true;
        hold = nullptr;
        break;
      // No class: the name belongs to a plain function, and what follows the 'F' is its argument
      // list.
      case 'F':
        ++*pp;
        hold = nullptr;
        func_done = true;
        if (!stab_demangle_signature_args(info, pp)) return false;
        break;
      case 't':
        if (!stab_demangle_template(info, pp, nullptr) ||
            !stab_demangle_remember_type(info, hold, (size_t)(*pp - hold)))
          return false;
        expect_func = true;
        hold = nullptr;
        break;
      case '_':
        // No return type at the outermost level: a mangling we do not know.
        stab_bad_demangle(info->physname);
        return false;
      // The arguments start at once, with neither class nor 'F' in front of them.
      default:
        func_done = true;
        hold = nullptr;
        if (!stab_demangle_signature_args(info, pp)) return false;
        break;
    }
    // A class name has just been read, so the argument list has to follow. It may be empty, which
    // still counts as a list.
    if (expect_func) {
      func_done = true;
      if (!stab_demangle_signature_args(info, pp)) return false;
    }
  }
  // Reached when the text held nothing but markers; reading a list at its end records an empty
  // one.
  if (!func_done) return stab_demangle_signature_args(info, pp);
  return true;
}

}  // namespace

// Returns the argument types as an array from the model's pool, or null on failure, in which case
// *varargs must not be relied on. Names in the "_Z" scheme go to the other decoder, and
// PREFIX_LENGTH has no meaning for them.
debug_type_rec **stab_demangle_argtypes(debug_model *model, stab_reader_state *state, const char *physname,
                                        bool *varargs, size_t prefix_length) {
  if (physname[0] == '_' && physname[1] == 'Z') return stab_demangle_itanium_argtypes(model, state, physname, varargs);
  stab_demangle_info info{model, state, {}, false, false, {}, physname, 0};
  const char *p = physname;
  if (!stab_demangle_prefix(&info, &p, prefix_length)) return nullptr;
  if (*p != '\0' && !stab_demangle_signature(&info, &p)) return nullptr;
  if (!info.have_args) {
    stab_message("no argument types in mangled string\n");
    return nullptr;
  }
  *varargs = info.varargs;
  return stab_pool_array(model, info.args);
}

namespace {

constexpr int STAB_ITANIUM_OPTIONS = UNMANGLE_OPT_PARAMS | UNMANGLE_OPT_QUALIFIERS;

debug_type_rec **stab_demangle_itanium_arglist(debug_model *model, stab_reader_state *state,
                                               unmangle_component *arglist, bool *varargs);

}  // namespace

static debug_type_rec *stab_demangle_itanium_type(debug_model *model, stab_reader_state *state,
                                                  unmangle_component *component, debug_type_rec *context,
                                                  bool *varargs_flag) {
  // An ellipsis is reported by a null result with this flag set, so a caller that passes the flag
  // has to look at it before it takes null for a failure.
  if (varargs_flag != nullptr) *varargs_flag = false;
  stab_depth_guard guard(state);
  if (!guard.ok() || component == nullptr) {
    stab_message("Unrecognized demangle component %d\n", component != nullptr ? component->kind : -1);
    return nullptr;
  }
  switch (component->kind) {
    case UNMANGLE_KIND_NAME: {
      const char *text = component->u.name.text;
      size_t len = (size_t)component->u.name.len;
      // Within a scope the name is first sought among the types of the scope's fields, which is
      // how nested classes are found. Failing that, it is looked up as a tag of any kind.
      debug_field_rec **fields = context != nullptr ? debug_get_fields(model, context) : nullptr;
      if (fields != nullptr) {
        for (; *fields != nullptr; ++fields) {
          debug_type_rec *field_type = debug_get_field_type(model, *fields);
          if (field_type == nullptr) return nullptr;
          const char *name = debug_get_type_name(model, field_type);
          if (name != nullptr && std::strlen(name) == len && std::memcmp(name, text, len) == 0) return field_type;
        }
      }
      return stab_find_tagged_type(model, state, text, len, DEBUG_KIND_INVALID);
    }
    case UNMANGLE_KIND_STD_ABBREVIATION:
      return stab_find_tagged_type(model, state, component->u.name.text, (size_t)component->u.name.len,
                                   DEBUG_KIND_INVALID);
    // For Foo::Bar the left side gives the type Foo, which becomes the scope in which the right
    // side, Bar, is looked up.
    case UNMANGLE_KIND_QUALIFIED_NAME: {
      debug_type_rec *scope = stab_demangle_itanium_type(model, state, component->u.links.left, context, nullptr);
      if (scope == nullptr) return nullptr;
      return stab_demangle_itanium_type(model, state, component->u.links.right, scope, nullptr);
    }
    case UNMANGLE_KIND_TEMPLATE: {
      size_t allocated;
      // The tag of a template class is its printed form, such as "List<int>", so the subtree is
      // printed and the text used for the lookup. The text has to be freed here.
      char *text = unmangle_cxx_print_tree(STAB_ITANIUM_OPTIONS, component, 20, &allocated);
      if (text == nullptr) {
        stab_message("Failed to print demangled template\n");
        return nullptr;
      }
      debug_type_rec *type = stab_find_tagged_type(model, state, text, std::strlen(text), DEBUG_KIND_CLASS);
      std::free(text);
      return type;
    }
    case UNMANGLE_KIND_RESTRICT:
    case UNMANGLE_KIND_VOLATILE:
    case UNMANGLE_KIND_CONST:
    case UNMANGLE_KIND_POINTER:
    case UNMANGLE_KIND_LVALUE_REFERENCE: {
      // No flag is passed down, so an ellipsis below a pointer or qualifier is reported and fails
      // like any unknown type.
      debug_type_rec *inner = stab_demangle_itanium_type(model, state, component->u.links.left, nullptr, nullptr);
      if (inner == nullptr) return nullptr;
      switch (component->kind) {
        case UNMANGLE_KIND_VOLATILE: return debug_make_volatile_type(model, inner);
        case UNMANGLE_KIND_CONST: return debug_make_const_type(model, inner);
        case UNMANGLE_KIND_POINTER: return debug_make_pointer_type(model, inner);
        case UNMANGLE_KIND_LVALUE_REFERENCE: return debug_make_reference_type(model, inner);
        default: return inner;  // restrict has no form in the model
      }
    }
    case UNMANGLE_KIND_FUNCTION_TYPE: {
      // Some encodings carry no return type; the function is then taken to return void.
      debug_type_rec *ret =
          component->u.links.left == nullptr
              ? debug_make_void_type(model)
              : stab_demangle_itanium_type(model, state, component->u.links.left, nullptr, nullptr);
      if (ret == nullptr) return nullptr;
      bool varargs;
      debug_type_rec **args = stab_demangle_itanium_arglist(model, state, component->u.links.right, &varargs);
      if (args == nullptr) return nullptr;
      return debug_make_function_type(model, ret, args, varargs);
    }
    case UNMANGLE_KIND_BUILTIN_TYPE: {
      size_t allocated;
      char *text = unmangle_cxx_print_tree(STAB_ITANIUM_OPTIONS, component, 20, &allocated);
      if (text == nullptr) {
        stab_message("Couldn't get demangled builtin type\n");
        return nullptr;
      }
      // Builtin types are recognised by their printed name and built from this table, without
      // asking the model for a type of that name.
      struct builtin_row {
        const char *name;
        char kind;  // 'i' signed, 'u' unsigned, 'b' boolean, 'f' floating, 'v' void
        uint32_t size;
      };
      // The mangling names the type but not its size: these are guesses.
      static constexpr builtin_row rows[] = {
          {"signed char", 'i', 1},   {"char", 'i', 1},           {"bool", 'b', 1},
          {"double", 'f', 8},        {"long double", 'f', 8},    {"float", 'f', 4},
          {"__float128", 'f', 16},   {"unsigned char", 'u', 1},  {"int", 'i', 4},
          {"unsigned int", 'u', 4},  {"long", 'i', 4},           {"unsigned long", 'u', 4},
          {"__int128", 'i', 16},     {"unsigned __int128", 'u', 16}, {"short", 'i', 2},
          {"unsigned short", 'u', 2}, {"void", 'v', 0},          {"wchar_t", 'u', 4},
          {"long long", 'i', 8},     {"unsigned long long", 'u', 8},
      };
      debug_type_rec *type = nullptr;
      bool found = false;
      for (const builtin_row &row : rows) {
        if (std::strcmp(text, row.name) != 0) continue;
        found = true;
        switch (row.kind) {
          case 'i': type = debug_make_int_type(model, row.size, false); break;
          case 'u': type = debug_make_int_type(model, row.size, true); break;
          case 'b': type = debug_make_bool_type(model, row.size); break;
          case 'f': type = debug_make_float_type(model, row.size); break;
          default: type = debug_make_void_type(model); break;
        }
        break;
      }
      // An ellipsis is no type of its own: it sets the flag when the caller accepts one. The
      // result stays null for it and for unknown names alike.
      if (!found) {
        if (std::strcmp(text, "...") == 0) {
          if (varargs_flag != nullptr)
            *varargs_flag = true;
          else
            stab_message("Unexpected demangled varargs\n");
        } else {
          stab_message("Unrecognized demangled builtin type\n");
        }
      }
      std::free(text);
      return type;
    }
    default:
      stab_message("Unrecognized demangle component %d\n", component->kind);
      return nullptr;
  }
}

namespace {

debug_type_rec **stab_demangle_itanium_arglist(debug_model *model, stab_reader_state *state,
                                               unmangle_component *arglist, bool *varargs) {
  *varargs = false;
  std::vector<debug_type_rec *> args;
  // The arguments form a chain: the left link holds one type, the right link the rest of the list.
  for (unmangle_component *link = arglist; link != nullptr; link = link->u.links.right) {
    if (link->kind != UNMANGLE_KIND_ARGUMENT_LIST) {
      stab_message("Unexpected type in v3 arglist demangling\n");
      return nullptr;
    }
    // The loop ends without an argument, so the result is an empty array and not the null that
    // means failure.
    if (link->u.links.left == nullptr) break;  // an empty list
    bool is_varargs;
    debug_type_rec *arg = stab_demangle_itanium_type(model, state, link->u.links.left, nullptr, &is_varargs);
    if (arg == nullptr) {
      // Null means failure unless the flag marks it as the ellipsis, which is noted in *varargs
      // and adds no type to the list.
      if (!is_varargs) return nullptr;
      *varargs = true;
      continue;
    }
    args.push_back(arg);
  }
  return stab_pool_array(model, args);
}

}  // namespace

debug_type_rec **stab_demangle_itanium_argtypes(debug_model *model, stab_reader_state *state, const char *physname,
                                                bool *varargs) {
  void *storage = nullptr;
  unmangle_component *root = unmangle_cxx_parse_tree(physname, STAB_ITANIUM_OPTIONS, &storage);
  if (root == nullptr) {
    stab_bad_demangle(physname);
    std::free(storage);
    return nullptr;
  }
  debug_type_rec **args = nullptr;
  // Only a name with a function type attached has arguments to read. A variable's name parses as
  // well, but ends here with a message and a null result.
  if (root->kind != UNMANGLE_KIND_TYPED_NAME || root->u.links.right == nullptr ||
      root->u.links.right->kind != UNMANGLE_KIND_FUNCTION_TYPE)
    stab_message("Demangled name is not a function\n");
  else
    args = stab_demangle_itanium_arglist(model, state, root->u.links.right->u.links.right, varargs);
  // The tree is read until the argument list is done, so its storage is released only now.
  std::free(storage);
  return args;
}

// Builds the method type of a stub. ARGTYPES may be just the encoded arguments, or a complete
// mangled name. In the first case the full name is put together and stored in *physname; in the
// second *physname is left alone and must already hold the name.
debug_type_rec *stab_parse_argtypes(debug_model *model, stab_reader_state *state, debug_type_rec *class_type,
                                    const char *field_name, const char *tag_name, debug_type_rec *return_type,
                                    const char *argtypes, bool is_const, bool is_volatile, const char **physname) {
  bool full_constructor = (argtypes[0] == '_' && argtypes[1] == '_' &&
                           (stab_is_digit(argtypes[2]) || argtypes[2] == 'Q' || argtypes[2] == 't')) ||
                          std::strncmp(argtypes, "__ct", 4) == 0;
  // A method named like its class is a constructor too, even when ARGTYPES holds only the
  // arguments.
  bool constructor = full_constructor || (tag_name != nullptr && std::strcmp(field_name, tag_name) == 0);
  bool destructor = (argtypes[0] == '_' && (argtypes[1] == '$' || argtypes[1] == '.') && argtypes[2] == '_') ||
                    std::strncmp(argtypes, "__dt", 4) == 0;
  bool itanium = argtypes[0] == '_' && argtypes[1] == 'Z';

  size_t prefix_length = 0;
  if (!(destructor || full_constructor || itanium)) {
    // Rebuilds the name the compiler would have used: a const method bar of class Foo with "i"
    // becomes "bar__C3Fooi".
    std::string prefix = "__";
    if (is_const) prefix += 'C';
    if (is_volatile) prefix += 'V';
    // A template class's methods are fully mangled: no length, no tag.
    bool use_tag = tag_name != nullptr && tag_name[0] != '\0' && std::strchr(tag_name, '<') == nullptr;
    if (use_tag) prefix += std::to_string(std::strlen(tag_name));
    if (field_name[0] == 'o' && field_name[1] == 'p' && (field_name[2] == '$' || field_name[2] == '.'))
      return nullptr;  // old operator names are not decoded
    // A constructor has no name before the "__", which gives "__3Fooi" and a prefix length of 0,
    // so stab_demangle_prefix searches for the separator itself.
    std::string name = constructor ? std::string() : std::string(field_name);
    prefix_length = name.size();
    name += prefix;
    if (use_tag) name += tag_name;
    name += argtypes;
    *physname = stab_pool_string(model, name.data(), name.size());
  }

  // Nothing to decode: a single zeroed entry is a list that ends at once, so the method has no
  // arguments.
  if (argtypes[0] == '\0' || destructor) {
    auto **args = static_cast<debug_type_rec **>(debug_pool_alloc_zeroed(model, sizeof(debug_type_rec *)));
    return debug_make_method_type(model, return_type, class_type, args, false);
  }
  bool varargs = false;
  // The prefix length is that of the method's name, or 0 if the name was not built here.
  debug_type_rec **args = stab_demangle_argtypes(model, state, *physname, &varargs, prefix_length);
  if (args == nullptr) return nullptr;
  return debug_make_method_type(model, return_type, class_type, args, varargs);
}

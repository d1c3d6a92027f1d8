// Stabs type strings: type numbers and their slots, forward references,
// the XCOFF builtin types, and the type descriptors (pointers, functions,
// ranges, arrays, enums, cross references and the rest), after the stabs
// format as the GNU stabs manual describes it.
//
// Traps: compilers write basic types as ranges over themselves, so the
// range parser recognises the idioms before it makes a subrange; numbers
// follow strtoul with base 0 (a leading 0 is octal); a type number may be
// defined inside its own definition (5=5 is void). Type numbers and file
// numbers come from the file: negative ones outside file 0's XCOFF range
// are refused, never used as indexes.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "debuginfo/stabs-read.h"
#include "util/basic.h"

namespace {

// Turns the type part of a stab into debug_type_rec objects, reading the string once from left to
// right through a shared cursor. stab_parse_type reads an optional type number and '=', then picks
// a parser by the descriptor letter; compound types call back into it for their parts. Numbers
// resolve through per-file tables of slots held in stab_reader_state, and a number or tag used
// before its definition gets a forward type tied to a slot. The file tables must be set up with
// stab_reset_file_types before numbers are looked up. Failures come back as a null type, mostly
// after a message on stderr.
bool stab_is_digit(char c) { return c >= '0' && c <= '9'; }
bool stab_starts_number(char c) { return stab_is_digit(c) || c == '(' || c == '-'; }

// Gives -1 for a digit too large for the base, which is what ends a number: in base 8 the text
// "089" yields 0 and leaves the cursor on the '8'.
int stab_digit_value(char c, int base) {
  int v;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'z')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'Z')
    v = c - 'A' + 10;
  else
    return -1;
  return v < base ? v : -1;
}

}  // namespace

// Like debug_error, but whole: a bad stab is shown in full however long.
void stab_message(const char *format, ...) {
  // Flushing stdout first keeps the message in order with output already printed when both streams
  // go to one place.
  std::fflush(stdout);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

void stab_bad(const char *text) { stab_message("Bad stab: %s\n", text); }

void stab_warn(const char *text, const char *what) { stab_message("Warning: %s: %s\n", text, what); }

// TEXT need not end in a NUL; exactly LEN bytes are copied and a terminator is added. The copy
// comes from the model's pool, so callers don't free it.
const char *stab_pool_string(debug_model *model, const char *text, size_t len) {
  char *copy = static_cast<char *>(debug_pool_alloc(model, len + 1));
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}

// strtoul with base 0, bounded by END: optional blanks and sign, "0x" for
// hexadecimal, a leading 0 for octal. No digits: 0 and the cursor stays.
uint64_t stab_parse_number(const char **cursor, bool *overflow, const char *end) {
  // Cleared before any early return, so a caller may test the flag even when no number was there.
  if (overflow != nullptr) *overflow = false;
  const char *orig = *cursor;
  const char *p = orig;
  if (p >= end || *p == '\0') return 0;
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  int base = 10;
  if (p < end && *p == '0') {
    // "0x" counts as a prefix only when a hexadecimal digit follows within bounds. Otherwise the
    // '0' is read as an octal zero and the cursor stops at the 'x'.
    if (end - p >= 3 && (p[1] == 'x' || p[1] == 'X') && stab_digit_value(p[2], 16) >= 0) {
      base = 16;
      p += 2;
    } else {
      base = 8;
    }
  }
  // The leading 0 of an octal number is still ahead here and counts as a digit, so a plain "0" is
  // a conversion and moves the cursor.
  const char *digits = p;
  uint64_t value = 0;
  bool over = false;
  while (p < end) {
    int d = stab_digit_value(*p, base);
    if (d < 0) break;
    // Tests before multiplying, since the product would wrap unseen. In base 10 with digit 6 the
    // limit is 1844674407370955160, so 18446744073709551616 is flagged. The loop goes on after an
    // overflow so that the cursor passes the whole number.
    if (value > (UINT64_MAX - (uint64_t)d) / (uint64_t)base) over = true;
    value = value * (uint64_t)base + (uint64_t)d;
    ++p;
  }
  if (p == digits) return 0;  // no conversion: the cursor stays
  *cursor = p;
  // Negation is modulo 2^64: "-1" becomes UINT64_MAX, and callers cast to int64_t to get -1 back.
  if (!over) return negative ? (uint64_t)0 - value : value;
  // A caller that passes a flag handles the overflow itself; others get a warning. Both receive 0.
  if (overflow != nullptr)
    *overflow = true;
  else
    stab_warn(orig, "numeric overflow");
  return 0;
}

namespace {

// A parsed number as a type-number part; out of int range is refused.
bool stab_number_part(const char **cursor, const char *end, int *out) {
  const char *start = *cursor;
  // Missing digits give 0 here and are not an error, so "(,5)" reads as file 0, index 5.
  int64_t v = (int64_t)stab_parse_number(cursor, nullptr, end);
  if (v < INT_MIN || v > INT_MAX) {
    stab_bad(start);
    return false;
  }
  *out = (int)v;
  return true;
}

}  // namespace

// Reads "(1,5)" as file 1, index 5, and a bare "5" as file 0, index 5. On failure the cursor may
// already have moved, so a caller that wants to retry must keep its own copy.
bool stab_parse_type_number(const char **cursor, stab_type_numbers *numbers, const char *end) {
  const char *orig = *cursor;
  // Points into the stab itself for later messages, so it is good only as long as that string is.
  numbers->text = orig;
  if (*cursor >= end) return false;
  if (**cursor != '(') {
    numbers->file = 0;
    return stab_number_part(cursor, end, &numbers->index);
  }
  ++*cursor;
  if (!stab_number_part(cursor, end, &numbers->file)) return false;
  if (**cursor != ',') {
    stab_bad(orig);
    return false;
  }
  ++*cursor;
  if (!stab_number_part(cursor, end, &numbers->index)) return false;
  if (**cursor != ')') {
    stab_bad(orig);
    return false;
  }
  ++*cursor;
  return true;
}

// Starts numbering afresh with a new table as file 0. The older tables stay in state->tables,
// which owns them, so pointers to them remain valid.
void stab_reset_file_types(stab_reader_state *state) {
  state->file_types.clear();
  stab_add_file_types(state, nullptr);
}

// A table's position in file_types is its file number, so the order of calls matters. With null a
// new table is made and owned by the state; otherwise the given table is appended without taking
// ownership, and two file numbers can then share one set of slots.
void stab_add_file_types(stab_reader_state *state, stab_type_table *shared) {
  if (shared == nullptr) {
    state->tables.push_back(std::make_unique<stab_type_table>());
    shared = state->tables.back().get();
  }
  state->file_types.push_back(shared);
}

// Returns the address of the slot, not the type, so a definition can write it and a forward type
// can refer to it before it is filled. A null slot means the number is not yet defined.
debug_type_rec **stab_find_slot(debug_model *model, stab_reader_state *state, const stab_type_numbers &numbers) {
  if (numbers.file < 0 || numbers.index < 0) {
    stab_bad(numbers.text);
    return nullptr;
  }
  // The file number comes from the stab, so it is checked against the tables added so far before
  // it is used as an index.
  if ((size_t)numbers.file >= state->file_types.size()) {
    stab_message("Type file number %d out of range\n", numbers.file);
    return nullptr;
  }
  stab_type_table *table = state->file_types[numbers.file];
  // Rounds the index down to the first one of its block; the mask needs STAB_SLOTS_PER_BLOCK to be
  // a power of two. With 16 slots, for example, index 37 would fall in the block based at 32, in
  // slot 5.
  uint32_t base = (uint32_t)numbers.index & ~(uint32_t)(STAB_SLOTS_PER_BLOCK - 1);
  stab_slot_block *&block = table->blocks[base];
  if (block == nullptr) {
    // Zeroed memory makes every slot start out undefined. The map holds only a pointer to the
    // block, so slot addresses handed out earlier don't move when more blocks are added.
    block = static_cast<stab_slot_block *>(debug_pool_alloc_zeroed(model, sizeof(stab_slot_block)));
    block->base = base;
  }
  return &block->slots[numbers.index % STAB_SLOTS_PER_BLOCK];
}

namespace {

struct stab_xcoff_row {
  const char *name;
  char kind;  // 'i' integer, 'u' unsigned, 'v' void, 'f' float, 'b' boolean, 'c' complex, 0 none
  // In bytes; unused for void and for kind 0.
  uint32_t size;
};

// Index -1 is row 0.
constexpr stab_xcoff_row stab_xcoff_rows[STAB_XCOFF_TYPES] = {
    {"int", 'i', 4},           {"char", 'i', 1},
    {"short", 'i', 2},         {"long", 'i', 4},
    {"unsigned char", 'u', 1}, {"signed char", 'i', 1},
    {"unsigned short", 'u', 2}, {"unsigned int", 'u', 4},
    {"unsigned", 'u', 4},      {"unsigned long", 'u', 4},
    {"void", 'v', 0},          {"float", 'f', 4},
    {"double", 'f', 8},        {"long double", 'f', 8},
    {"integer", 'i', 4},       {"boolean", 'b', 4},
    {"short real", 'f', 4},    {"real", 'f', 8},
    {"stringptr", 0, 0},       {"character", 'u', 1},
    {"logical*1", 'b', 1},     {"logical*2", 'b', 2},
    {"logical*4", 'b', 4},     {"logical", 'b', 4},
    {"complex", 'c', 8},       {"double complex", 'c', 16},
    {"integer*1", 'i', 1},     {"integer*2", 'i', 2},
    {"integer*4", 'i', 4},     {"wchar", 'i', 2},
    {"long long", 'i', 8},     {"unsigned long long", 'u', 8},
    {"logical*8", 'b', 8},     {"integer*8", 'i', 8},
};
// The array takes its length from STAB_XCOFF_TYPES, so this pins that constant to 34 and the
// accepted indexes to -1 through -34.
static_assert(sizeof(stab_xcoff_rows) / sizeof(stab_xcoff_rows[0]) == 34);

// Builds a builtin the first time it is asked for and keeps it in state->xcoff_types, so repeated
// uses share one type record. INDEX must be negative; stab_find_type sees to that.
debug_type_rec *stab_xcoff_type(debug_model *model, stab_reader_state *state, int index) {
  if (index < -STAB_XCOFF_TYPES) {
    stab_message("Unrecognized XCOFF type %d\n", index);
    return nullptr;
  }
  // Maps -1 to row 0 and -34 to row 33.
  int row = -index - 1;
  if (state->xcoff_types[row] != nullptr) return state->xcoff_types[row];
  const stab_xcoff_row &r = stab_xcoff_rows[row];
  debug_type_rec *type = nullptr;
  switch (r.kind) {
    case 'i': type = debug_make_int_type(model, r.size, false); break;
    case 'u': type = debug_make_int_type(model, r.size, true); break;
    case 'v': type = debug_make_void_type(model); break;
    case 'f': type = debug_make_float_type(model, r.size); break;
    case 'b': type = debug_make_bool_type(model, r.size); break;
    case 'c': type = debug_make_complex_type(model, r.size); break;
    default: break;  // "stringptr": no type, so the lookup fails
  }
  type = debug_name_type(model, r.name, type);
  state->xcoff_types[row] = type;
  return type;
}

}  // namespace

// Negative indexes in file 0 are the XCOFF builtins and have no slot, so they are split off before
// stab_find_slot would refuse them. An undefined number is not an error: the forward type is given
// the slot's address, and stab_parse_type fills that slot when the definition arrives.
debug_type_rec *stab_find_type(debug_model *model, stab_reader_state *state, const stab_type_numbers &numbers) {
  if (numbers.file == 0 && numbers.index < 0) return stab_xcoff_type(model, state, numbers.index);
  debug_type_rec **slot = stab_find_slot(model, state, numbers);
  if (slot == nullptr) return nullptr;
  if (*slot != nullptr) return *slot;
  return debug_make_forward_type(model, slot, nullptr);
}

// The map keys are views, not copies, so NAME must outlive the map entry. A second definition of
// the same tag leaves the first in place, because emplace does not overwrite.
void stab_note_tag(stab_reader_state *state, const char *name, debug_type_rec *type) {
  if (name == nullptr || type == nullptr) return;
  state->defined_tags.emplace(std::string_view(name), type);
}

// Looks among defined tags first, then among tags already referred to, and only then makes a new
// pending entry. Repeated references to an unknown tag therefore share one forward type. NAME need
// not be NUL-terminated.
debug_type_rec *stab_find_tagged_type(debug_model *model, stab_reader_state *state, const char *name, size_t length,
                                      debug_kind_code kind) {
  std::string_view key(name, length);
  auto defined = state->defined_tags.find(key);
  if (defined != state->defined_tags.end()) return defined->second;
  auto pending = state->tags_by_name.find(key);
  if (pending != state->tags_by_name.end()) {
    stab_tag_entry *entry = pending->second;
    // An earlier reference may not have known the kind; the first one that does supplies it, and
    // later ones don't change it.
    if (entry->kind == DEBUG_KIND_INVALID) entry->kind = kind;
    return entry->type;
  }
  // The entry and its map key outlast this call, while NAME points into the caller's text, so both
  // use the pool copy.
  const char *copy = stab_pool_string(model, name, length);
  auto *entry = static_cast<stab_tag_entry *>(debug_pool_alloc_zeroed(model, sizeof(stab_tag_entry)));
  entry->name = copy;
  entry->kind = kind;
  // The forward type refers to the slot inside the entry, which is why the entry lives in the pool
  // and must not be moved.
  entry->type = debug_make_forward_type(model, &entry->slot, copy);
  entry->next = state->tags;
  state->tags = entry;
  state->tags_by_name.emplace(std::string_view(copy, length), entry);
  return entry->type;
}

namespace {

// 'x': a cross reference to a struct, union or enum tag.
debug_type_rec *stab_parse_crossref(debug_model *model, stab_reader_state *state, const char *type_name,
                                    const char **pp, const char *orig) {
  debug_kind_code kind;
  switch (**pp) {
    case 's': kind = DEBUG_KIND_STRUCT; break;
    case 'u': kind = DEBUG_KIND_UNION; break;
    case 'e': kind = DEBUG_KIND_ENUMERATION; break;
    case '\0': stab_bad(orig); return nullptr;
    default:
      // An unknown letter is only warned about and read as a struct, so the rest of the stab can
      // still be parsed.
      stab_warn(orig, "unrecognized cross reference type");
      kind = DEBUG_KIND_STRUCT;
      break;
  }
  ++*pp;
  const char *name = *pp;
  const char *colon = std::strchr(name, ':');
  if (colon == nullptr) {
    stab_bad(orig);
    return nullptr;
  }
  const char *angle = static_cast<const char *>(std::memchr(name, '<', (size_t)(colon - name)));
  // In "foo<a::b>:" the first ':' found lies inside the brackets. The rescan starts at '<' and
  // stops at the first ':' at depth 0, the one after '>', so the name is "foo<a::b>".
  if (angle != nullptr && colon[1] == ':') {
    // A template name may hold "::" inside its brackets.
    int nest = 0;
    const char *q = angle;
    for (; *q != '\0'; ++q) {
      if (*q == '<')
        ++nest;
      else if (*q == '>')
        --nest;
      else if (*q == ':' && nest == 0)
        break;
    }
    if (*q != ':') {
      stab_bad(orig);
      return nullptr;
    }
    colon = q;
  }
  size_t len = (size_t)(colon - name);
  // Tells the caller that the type being named refers to its own tag, as when "foo" is given as
  // "xsfoo:". Nested calls mostly pass a null type_name, so a pointer to the tag does not set it.
  if (type_name != nullptr && std::strlen(type_name) == len && std::memcmp(type_name, name, len) == 0)
    state->self_crossref = true;
  debug_type_rec *type = stab_find_tagged_type(model, state, name, len, kind);
  *pp = colon + 1;
  return type;
}

// 'e': enumerators up to a ',' or ';'.
debug_type_rec *stab_parse_enum(debug_model *model, const char **pp, const char *orig, const char *end) {
  if (**pp == '-') {
    // An extra leading field some compilers write; skipped.
    while (**pp != ':') {
      if (**pp == '\0') {
        stab_bad(orig);
        return nullptr;
      }
      ++*pp;
    }
    ++*pp;
  }
  std::vector<const char *> names;
  std::vector<int64_t> values;
  // For "red:0,green:1,;" this collects red=0 and green=1 and stops at the ';'. A ',' must follow
  // each value, the last included, so a ',' met where a name should start also ends the list.
  while (**pp != '\0' && **pp != ';' && **pp != ',') {
    const char *p = *pp;
    while (*p != ':') {
      if (*p == '\0') {
        stab_bad(orig);
        return nullptr;
      }
      ++p;
    }
    const char *name = stab_pool_string(model, *pp, (size_t)(p - *pp));
    *pp = p + 1;
    int64_t value = (int64_t)stab_parse_number(pp, nullptr, end);
    if (**pp != ',') {
      stab_bad(orig);
      return nullptr;
    }
    ++*pp;
    names.push_back(name);
    values.push_back(value);
  }
  // Only a ';' is consumed; a closing ',' is left for the caller.
  if (**pp == ';') ++*pp;
  const char **name_array = stab_pool_array(model, names);
  // The extra element keeps the allocation non-empty for an enum without enumerators.
  auto *value_array = static_cast<int64_t *>(debug_pool_alloc(model, (values.size() + 1) * sizeof(int64_t)));
  for (size_t i = 0; i < values.size(); ++i) value_array[i] = values[i];
  value_array[values.size()] = 0;
  return debug_make_enum_type(model, name_array, value_array);
}

// 'a': "r" index type ';' lower ';' upper ';' element type.
debug_type_rec *stab_parse_array(debug_model *model, stab_reader_state *state, const char **pp, bool is_string,
                                 const char *end) {
  if (**pp != 'r') {
    stab_bad(*pp);
    return nullptr;
  }
  ++*pp;
  const char *orig = *pp;
  // Index type 0 without a definition stands for int.
  const char *p = *pp;
  stab_type_numbers index_numbers;
  // Reads ahead through a copy of the cursor, because a number followed by '=' must be parsed
  // again from its start as a full definition. In "r0;0;9;1" the index type is int, the bounds are
  // 0 and 9, and the element is type 1.
  if (!stab_parse_type_number(&p, &index_numbers, end)) return nullptr;
  debug_type_rec *index_type;
  if (index_numbers.file == 0 && index_numbers.index == 0 && *p != '=') {
    index_type = debug_find_named_type(model, "int");
    if (index_type == nullptr) index_type = debug_make_int_type(model, 4, false);
    *pp = p;
  } else {
    index_type = stab_parse_type(model, state, nullptr, pp, nullptr, end);
    if (index_type == nullptr) return nullptr;
  }
  if (**pp != ';') {
    stab_bad(orig);
    return nullptr;
  }
  ++*pp;
  bool adjustable = false;
  int64_t bounds[2];
  for (int64_t &bound : bounds) {
    // A bound may have a letter before it, meaning it is not a constant; the letter is skipped and
    // the number after it is read but not used. The NUL test keeps the cursor from stepping over
    // the end of the string.
    if (!stab_is_digit(**pp) && **pp != '-' && **pp != '\0') {
      ++*pp;
      adjustable = true;
    }
    bound = (int64_t)stab_parse_number(pp, nullptr, end);
    if (**pp != ';') {
      stab_bad(orig);
      return nullptr;
    }
    ++*pp;
  }
  debug_type_rec *element = stab_parse_type(model, state, nullptr, pp, nullptr, end);
  if (element == nullptr) return nullptr;
  // One non-constant bound drops both: 0 to -1 is an empty range, standing for an array of unknown
  // length.
  if (adjustable) {
    bounds[0] = 0;
    bounds[1] = -1;
  }
  return debug_make_array_type(model, element, index_type, bounds[0], bounds[1], is_string);
}

// 'b': a Sun builtin integer: 's' or 'u', an optional format letter,
// width ';' offset ';' bits.
debug_type_rec *stab_parse_sun_builtin(debug_model *model, const char **pp, const char *end) {
  const char *orig = *pp;
  bool is_unsigned;
  switch (**pp) {
    case 's': is_unsigned = false; break;
    case 'u': is_unsigned = true; break;
    default: stab_bad(orig); return nullptr;
  }
  ++*pp;
  if (**pp == 'c' || **pp == 'b' || **pp == 'v') ++*pp;
  // Width and offset are read only to step over them; the bit count alone sets the size.
  // "s4;0;32;" gives a signed integer of 4 bytes.
  for (int i = 0; i < 2; ++i) {
    (void)stab_parse_number(pp, nullptr, end);
    if (**pp != ';') {
      stab_bad(orig);
      return nullptr;
    }
    ++*pp;
  }
  uint64_t bits = stab_parse_number(pp, nullptr, end);
  if (**pp == ';') ++*pp;
  // Zero bits is how this form spells void.
  if (bits == 0) return debug_make_void_type(model);
  return debug_make_int_type(model, (uint32_t)(bits / 8), is_unsigned);
}

// 'R': a Sun floating type: class ';' bytes ';'.
debug_type_rec *stab_parse_sun_float(debug_model *model, const char **pp, const char *end) {
  const char *orig = *pp;
  uint64_t details = stab_parse_number(pp, nullptr, end);
  if (**pp != ';') {
    stab_bad(orig);
    return nullptr;
  }
  ++*pp;
  uint64_t bytes = stab_parse_number(pp, nullptr, end);
  if (**pp != ';') {
    stab_bad(orig);
    return nullptr;
  }
  ++*pp;
  // These three classes are complex; any other becomes a plain float. "3;8;" is a complex type of
  // 8 bytes and "1;8;" a float of 8.
  if (details == 3 || details == 4 || details == 5) return debug_make_complex_type(model, (uint32_t)bytes);
  return debug_make_float_type(model, (uint32_t)bytes);
}

// '#': a method type, either "#" return ';' or domain ',' return (',' arg)... ';'.
debug_type_rec *stab_parse_method_type(debug_model *model, stab_reader_state *state, const char **pp,
                                       const char *orig, const char *end) {
  // The caller has consumed the first '#', so another one here marks the short form, which names
  // neither a domain nor arguments.
  if (**pp == '#') {
    ++*pp;
    debug_type_rec *ret = stab_parse_type(model, state, nullptr, pp, nullptr, end);
    if (ret == nullptr) return nullptr;
    if (**pp != ';') {
      stab_bad(orig);
      return nullptr;
    }
    ++*pp;
    return debug_make_method_type(model, ret, nullptr, nullptr, false);
  }
  debug_type_rec *domain = stab_parse_type(model, state, nullptr, pp, nullptr, end);
  if (domain == nullptr) return nullptr;
  if (**pp != ',') {
    stab_bad(orig);
    return nullptr;
  }
  ++*pp;
  debug_type_rec *ret = stab_parse_type(model, state, nullptr, pp, nullptr, end);
  if (ret == nullptr) return nullptr;
  std::vector<debug_type_rec *> args;
  while (**pp != ';') {
    if (**pp != ',') {
      stab_bad(orig);
      return nullptr;
    }
    ++*pp;
    debug_type_rec *arg = stab_parse_type(model, state, nullptr, pp, nullptr, end);
    if (arg == nullptr) return nullptr;
    args.push_back(arg);
  }
  ++*pp;
  // The argument list is open unless it ends in void. With type 3 as void, "7,1,2,3;" is a method
  // of 7 returning 1 with the single argument 2 and no varargs. The void is a marker and is
  // removed; an empty list counts as varargs.
  bool varargs = true;
  if (!args.empty() && debug_get_type_kind(model, args.back()) == DEBUG_KIND_VOID_T) {
    args.pop_back();
    varargs = false;
  }
  return debug_make_method_type(model, ret, domain, stab_pool_array(model, args), varargs);
}

bool stab_starts_with(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

debug_type_rec *stab_make_int(debug_model *model, int64_t size, bool is_unsigned) {
  return debug_make_int_type(model, (uint32_t)(uint64_t)size, is_unsigned);
}

}  // namespace

// 'r': type number, optional '=' definition, then ';' lower ';' upper ';'.
static debug_type_rec *stab_parse_range_type(debug_model *model, stab_reader_state *state, const char *type_name,
                                             const char **pp, const stab_type_numbers *defined, const char *end) {
  const char *orig = *pp;
  if (*pp >= end) return nullptr;
  stab_type_numbers range;
  if (!stab_parse_type_number(pp, &range, end)) return nullptr;
  // Whether the range is over the number being defined, as in "1=r1;...". Such a type cannot be a
  // real subrange, so it must match one of the idioms below.
  bool self = defined != nullptr && stab_same_number(range, *defined);
  debug_type_rec *index_type = nullptr;
  // The index type is defined in place, so go back and let stab_parse_type read number and
  // definition together. A non-null index_type then also turns the idioms off.
  if (**pp == '=') {
    *pp = orig;
    index_type = stab_parse_type(model, state, nullptr, pp, nullptr, end);
    if (index_type == nullptr) return nullptr;
  }
  if (**pp == ';') ++*pp;

  // The text of both bounds is kept because an overflowing bound comes back as 0 and can only be
  // recognised by its spelling.
  const char *s2 = *pp;
  bool ov2;
  int64_t n2 = (int64_t)stab_parse_number(pp, &ov2, end);
  if (**pp != ';') {
    stab_bad(orig);
    return nullptr;
  }
  ++*pp;
  const char *s3 = *pp;
  bool ov3;
  int64_t n3 = (int64_t)stab_parse_number(pp, &ov3, end);
  if (**pp != ';') {
    stab_bad(orig);
    return nullptr;
  }
  ++*pp;

  if (ov2 || ov3) {
    if (index_type == nullptr) {
      if (stab_starts_with(s2, "01000000000000000000000;") && stab_starts_with(s3, "0777777777777777777777;"))
        return debug_make_int_type(model, 8, false);
      if (!ov2 && n2 == 0 && stab_starts_with(s3, "01777777777777777777777;"))
        return debug_make_int_type(model, 8, true);
    }
    // Only a warning: parsing goes on with 0 for a bound that overflowed.
    stab_warn(orig, "numeric overflow");
  }

  if (index_type == nullptr) {
    if (self && n2 == 0 && n3 == 0) return debug_make_void_type(model);
    // Must come before the float test, which matches the same bounds. "r3;8;0;" inside the
    // definition of 3 is a complex type of 8 bytes; inside the definition of another number it is
    // a float of 8.
    if (self && n3 == 0 && n2 > 0) return debug_make_complex_type(model, (uint32_t)n2);
    if (n3 == 0 && n2 > 0) return debug_make_float_type(model, (uint32_t)n2);
    // These bounds say nothing about the width, so the type's name decides, with 4 bytes as the
    // default. The test has to precede the one for negative upper bounds, which would take -1 as a
    // size of 1 byte.
    if (n2 == 0 && n3 == -1) {
      if (type_name != nullptr && std::strcmp(type_name, "long long int") == 0)
        return debug_make_int_type(model, 8, false);
      if (type_name != nullptr && std::strcmp(type_name, "long long unsigned int") == 0)
        return debug_make_int_type(model, 8, true);
      return debug_make_int_type(model, 4, true);
    }
    // Restricted to self ranges, so a declared subrange 0 to 127 of another type stays a subrange.
    if (self && n2 == 0 && n3 == 127) return debug_make_int_type(model, 1, false);
    if (n2 == 0) {
      // Here a negative upper bound is a size in bytes: "0;-4;" is an unsigned integer of 4 bytes.
      if (n3 < 0) return stab_make_int(model, (int64_t)(0 - (uint64_t)n3), true);
      if (n3 == 255) return debug_make_int_type(model, 1, true);
      if (n3 == 65535) return debug_make_int_type(model, 2, true);
      if (n3 == 4294967295LL) return debug_make_int_type(model, 4, true);
    }
    // The mirrored form, with the size in the lower bound: "-8;0;" is an unsigned integer of 8
    // bytes. Other sizes are accepted only for a self range, since they could be true subranges.
    if (n3 == 0 && n2 < 0 && (self || n2 == -8)) return stab_make_int(model, (int64_t)(0 - (uint64_t)n2), true);
    // Matches a two's complement range, where the lower bound is -upper - 1: -32768 and 32767 give
    // 2 bytes. The second test takes a lower bound written without its sign, such as 32768.
    // Unsigned arithmetic keeps the 8-byte limits from overflowing.
    if (n2 == (int64_t)((uint64_t)0 - (uint64_t)n3 - 1) || n2 == (int64_t)((uint64_t)n3 + 1)) {
      if (n3 == 127) return debug_make_int_type(model, 1, false);
      if (n3 == 32767) return debug_make_int_type(model, 2, false);
      if (n3 == 2147483647) return debug_make_int_type(model, 4, false);
      if (n3 == INT64_MAX) return debug_make_int_type(model, 8, false);
    }
  }

  // No idiom matched, and a type cannot serve as its own index type.
  if (self) {
    stab_bad(orig);
    return nullptr;
  }
  // A definition made in place has filled its slot by now, so looking up the number serves both
  // cases. An undefined number gives a forward type; null means that the number was refused.
  index_type = stab_find_type(model, state, range);
  if (index_type == nullptr) {
    stab_warn(orig, "missing index type");
    index_type = debug_make_int_type(model, 4, false);
  }
  return debug_make_range_type(model, index_type, n2, n3);
}

// Returns the type and leaves the cursor after it. TYPE_NAME is the name being defined, or null
// for a nested type. OUT_SLOT, if given, receives the slot of the number being defined before the
// definition is parsed, and null when there is none.
debug_type_rec *stab_parse_type(debug_model *model, stab_reader_state *state, const char *type_name,
                                const char **pp, debug_type_rec ***out_slot, const char *end) {
  // Pointers, arrays, ranges and methods all recurse through this function, so testing the guard
  // here covers a string such as a long run of '*'.
  stab_depth_guard guard(state);
  // Cleared on each entry, nested ones included, so a caller should read it right after its own
  // call returns.
  state->self_crossref = false;
  if (out_slot != nullptr) *out_slot = nullptr;
  if (*pp >= end) return nullptr;
  if (!guard.ok()) {
    stab_bad(*pp);
    return nullptr;
  }
  const char *orig = *pp;

  // -1 in both parts stands for "no number"; the struct parser is given the same pair for an
  // anonymous type.
  stab_type_numbers numbers = {-1, -1, orig};
  bool defined = false;
  int64_t size = -1;
  bool is_string = false;

  if (stab_starts_number(**pp)) {
    if (!stab_parse_type_number(pp, &numbers, end)) return nullptr;
    // Without '=' this is a reference to a type, not a definition.
    if (**pp != '=') return stab_find_type(model, state, numbers);
    defined = true;
    if (out_slot != nullptr && numbers.file >= 0 && numbers.index >= 0) {
      *out_slot = stab_find_slot(model, state, numbers);
      if (*out_slot == nullptr) return nullptr;  // reported; the definition would fail again
    }
    ++*pp;
    // Attributes: '@' letter ... ';', unless '@' starts an offset type.
    while (**pp == '@') {
      const char *p = *pp + 1;
      // A digit, '(' or '-' after '@' begins the domain of an offset type, so the '@' is left to
      // be read as the descriptor.
      if (stab_starts_number(*p)) break;
      const char *semi = std::strchr(p, ';');
      if (semi == nullptr || semi == p) {
        stab_bad(orig);
        return nullptr;
      }
      // The size attribute is in bits: "@s64;" records 8 bytes. Fewer than 8 bits leaves size at
      // -1, which means nothing is recorded. Other letters are stepped over.
      if (*p == 's') {
        const char *q = p + 1;
        uint64_t bits = stab_parse_number(&q, nullptr, semi);
        size = bits > 7 ? (int64_t)(bits / 8) : -1;
      } else if (*p == 'S') {
        is_string = true;
      }
      *pp = semi + 1;
    }
  }

  if (*pp >= end) {
    stab_bad(orig);
    return nullptr;
  }
  char descriptor = **pp;
  ++*pp;
  debug_type_rec *type = nullptr;
  switch (descriptor) {
    case 'x':
      type = stab_parse_crossref(model, state, type_name, pp, orig);
      break;
    case '-':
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
    case '(': {
      // The descriptor is itself the start of a number, so it is put back before parsing.
      --*pp;
      const char *hold = *pp;
      stab_type_numbers other;
      if (!stab_parse_type_number(pp, &other, end)) return nullptr;
      // If the number differs, the cursor goes back to it for a full parse. This handles chains:
      // "5=6=*1" defines 6 as a pointer to 1 and then gives 5 the same type.
      if (defined && stab_same_number(numbers, other)) {
        type = debug_make_void_type(model);  // a type defined as itself is void
      } else {
        *pp = hold;
        type = stab_parse_type(model, state, nullptr, pp, nullptr, end);
      }
      break;
    }
    case '*':
      type = debug_make_pointer_type(model, stab_parse_type(model, state, nullptr, pp, nullptr, end));
      break;
    case '&':
      type = debug_make_reference_type(model, stab_parse_type(model, state, nullptr, pp, nullptr, end));
      break;
    case 'f':
      // This descriptor carries only a return type, hence the null argument list.
      type = debug_make_function_type(model, stab_parse_type(model, state, nullptr, pp, nullptr, end), nullptr,
                                      false);
      break;
    case 'k':
      type = debug_make_const_type(model, stab_parse_type(model, state, nullptr, pp, nullptr, end));
      break;
    case 'B':
      type = debug_make_volatile_type(model, stab_parse_type(model, state, nullptr, pp, nullptr, end));
      break;
    case '@': {
      debug_type_rec *domain = stab_parse_type(model, state, nullptr, pp, nullptr, end);
      if (domain == nullptr) return nullptr;
      if (**pp != ',') {
        stab_bad(orig);
        return nullptr;
      }
      ++*pp;
      debug_type_rec *member = stab_parse_type(model, state, nullptr, pp, nullptr, end);
      if (member == nullptr) return nullptr;
      type = debug_make_offset_type(model, domain, member);
      break;
    }
    case '#':
      type = stab_parse_method_type(model, state, pp, orig, end);
      break;
    case 'r':
      type = stab_parse_range_type(model, state, type_name, pp, defined ? &numbers : nullptr, end);
      break;
    case 'b':
      type = stab_parse_sun_builtin(model, pp, end);
      break;
    case 'R':
      type = stab_parse_sun_float(model, pp, end);
      break;
    case 'e':
      type = stab_parse_enum(model, pp, orig, end);
      break;
    case 's':
    case 'u':
      type = stab_parse_struct_type(model, state, type_name, pp, descriptor == 's',
                                    defined ? numbers : stab_type_numbers{-1, -1, orig}, end);
      break;
    case 'a':
      type = stab_parse_array(model, state, pp, is_string, end);
      break;
    case 'S':
      type = debug_make_set_type(model, stab_parse_type(model, state, nullptr, pp, nullptr, end), is_string);
      break;
    default:
      stab_bad(orig);
      return nullptr;
  }
  if (type == nullptr) return nullptr;

  // The slot is filled only after the whole definition is parsed, so a use of the number inside it
  // finds a forward type. In "5=*5" the inner 5 is a forward to slot 5, which then receives the
  // pointer itself. Negative numbers have no slot, so an attempt to define one ends here with
  // null.
  if (defined) {
    debug_type_rec **slot = stab_find_slot(model, state, numbers);
    if (slot == nullptr) return nullptr;
    *slot = type;
  }
  if (size != -1 && !debug_record_type_size(model, type, (uint32_t)size)) return nullptr;
  return type;
}

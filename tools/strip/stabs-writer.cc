// The copier's stabs writer: a debug model written back as ".stab" entries
// (12 bytes each, in the output's data byte order) and the ".stabstr"
// strings they point into. It is a writer of the model's write walk: every
// type the walk writes becomes a stab type string on a stack, and the
// symbol operations turn the strings into N_LSYM, N_GSYM, N_FUN... entries.
//
// Traps: type numbers are per call and handed out as the strings are built,
// so a string that defines a number ("5=*1") must be emitted before any
// string that only refers to it; the derived-type caches therefore reuse a
// number only when the target string defines nothing new. The entry value
// field is 32 bits wide: addresses are truncated. Block and line values are
// relative to the start of the enclosing function; the N_SO and N_FUN values
// are patched by the first block that follows them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "debuginfo/debug.h"
#include "tools/common/sharix.h"
#include "tools/strip/debugconv.h"
#include "util/strformat.h"
#include "vek/libvek.h"
#include "vek/vek.h"

namespace {

// One stabw_state serves a whole walk of a debug model, which calls the functions listed in
// stabw_writer_ops. They work in postfix order: operand types are pushed first, and the operation
// on them pops their strings and pushes a combined one, so a definition travels inside the first
// string that uses it. Symbol callbacks pop the finished type and append an entry. A function must
// be begun before its outermost block, whose address becomes the base for inner blocks and lines.
// A false return reports failure to the walk, and the finished buffers are copied out at the end
// only on success.
enum : uint8_t {
  N_GSYM = 0x20,
  N_FUN = 0x24,
  N_STSYM = 0x26,
  N_RSYM = 0x40,
  N_SLINE = 0x44,
  N_SO = 0x64,
  N_LSYM = 0x80,
  N_SOL = 0x84,
  N_PSYM = 0xa0,
  N_LBRAC = 0xc0,
  N_RBRAC = 0xe0,
};

// The layout is string offset (4 bytes), type (1), an unused zero byte (1), description (2) and
// value (4), as stabw_emit_entry fills it.
constexpr size_t STABW_ENTRY_SIZE = 12;

// An operand of the type stack: the text for the type, together with what an enclosing type or
// symbol must know to embed it.
struct stabw_type_entry {
  std::string string;
  // > 0 when the string is or defines a numbered type; 0 when anonymous;
  // negative for the predefined types.
  int64_t index = 0;
  // Bytes, or 0 when unknown. It supplies the width of fields given without one and the element
  // size of arrays.
  uint32_t size = 0;
  // When true, this text has to reach the output: the derived-type caches will not replace it by a
  // number, and a function type emits it even though it drops its arguments. Whoever embeds the
  // string must pass the flag on.
  bool definition = false;
  // Structures and classes being built.
  bool has_fields = false;
  // Held apart from the string because base classes are written before the fields and methods
  // after them.
  std::string fields;
  // One piece per base, since the text starts with their count.
  std::vector<std::string> baseclasses;
  std::string methods;
  // The tail that goes after the closing ';' of the class.
  std::string vtable;
};

// An index of 0 marks a slot without a number yet. The size stays 0 until the definition is seen,
// so an earlier reference gets size 0.
struct stabw_tag_entry {
  int64_t index = 0;
  const char *tag = nullptr;
  uint32_t kind = 0;
  uint32_t size = 0;
};

struct stabw_typedef_entry {
  int64_t index;
  uint32_t size;
};

struct stabw_state {
  vek *output = nullptr;
  // The buffer moves as it grows, so entries to be patched later are remembered by byte offset and
  // not by pointer.
  std::vector<uint8_t> entries;
  // The string block as it will be written: a NUL, then each distinct
  // string with its NUL in the order of first use.
  std::string strings;
  std::unordered_map<std::string, uint32_t> string_offsets;
  std::vector<stabw_type_entry> stack;
  // Numbering starts at 1, which leaves 0 free to mean "not assigned" in the caches below.
  int64_t type_index = 1;
  int64_t void_type = 0;
  // Indexed by size minus one: the 4-byte type is in slot 3.
  int64_t unsigned_ints[8] = {};
  int64_t signed_ints[8] = {};
  int64_t floats[16] = {};
  // Indexed by the number of the target type: the pointer to type 5 is in slot 5. The two caches
  // below work alike.
  std::vector<int64_t> pointer_cache;
  std::vector<int64_t> function_cache;
  std::vector<int64_t> reference_cache;
  std::unordered_map<std::string, stabw_typedef_entry> typedefs;
  // Tagged types by class id; those without an id (enums, structs without
  // members) by kind and tag.
  std::vector<stabw_tag_entry> tagged;
  // Only tagged enumerations with known values are entered here.
  std::unordered_map<std::string, int64_t> tagged_by_name;
  // This and fun_offset locate an entry still waiting for its address; -1 means that none is
  // waiting.
  int64_t so_offset = -1;
  int64_t fun_offset = -1;
  // The highest address seen in line entries and block ends; it becomes the value of the closing
  // N_SO.
  uint64_t last_text_address = 0;
  uint32_t nesting = 0;
  // Start of the current function's outermost block, subtracted from inner block and line
  // addresses.
  uint64_t fnaddr = 0;
  // Relative start of an inner block whose N_LBRAC is not written yet. The delay lets the symbols
  // declared in the block come ahead of its bracket, as stabs readers expect.
  int64_t pending_lbrac = -1;
  // The pointer is kept, not a copy, so a name handed over must stay alive until the next line
  // entry has been compared with it.
  const char *lineno_filename = nullptr;
  bool big_endian = false;
};

stabw_state *stabw(void *p) { return static_cast<stabw_state *>(p); }

// Names the walk hands over may be missing; they are written as empty.
const char *stabw_text(const char *s) { return s ? s : ""; }

bool stabw_check_failed(const char *file, int line) {
  _vek_assert_failed(file, line);
  return false;
}
// It returns from the enclosing function, so it fits only functions that return bool, and operands
// popped before it are not put back.
#define STABW_CHECK(cond) \
  if (!(cond)) return stabw_check_failed(__FILE__, __LINE__)

void stabw_put(stabw_state *s, uint8_t *at, uint64_t value, int bits) { vek_put_bits(value, at, bits, s->big_endian); }

uint32_t stabw_string_offset(stabw_state *s, const char *string) {
  // Offsets count from the leading NUL: if the first string is "a.o" it gets 1, and the next new
  // one gets 1 + 3 + 1 = 5. A repeated string gets its old offset.
  auto [it, added] = s->string_offsets.try_emplace(string, (uint32_t)s->strings.size());
  if (added) {
    s->strings += string;
    s->strings += '\0';
  }
  return it->second;
}

bool stabw_emit_entry(stabw_state *s, int type, int desc, uint64_t value, const char *string) {
  // Without a string the offset is 0, which is the leading NUL of the string block.
  uint32_t strx = string ? stabw_string_offset(s, string) : 0;
  size_t at = s->entries.size();
  s->entries.resize(at + STABW_ENTRY_SIZE);
  // The address is taken after the resize, which may have moved the buffer.
  uint8_t *e = s->entries.data() + at;
  stabw_put(s, e, strx, 32);
  e[4] = (uint8_t)type;
  e[5] = 0;
  stabw_put(s, e + 6, (uint64_t)desc, 16);
  stabw_put(s, e + 8, value, 32);
  return true;
}

// OFFSET is the start of an entry; the value field lies 8 bytes into it.
void stabw_patch_value(stabw_state *s, int64_t offset, uint64_t value) {
  stabw_put(s, s->entries.data() + offset + 8, value, 32);
}

bool stabw_push_string(stabw_state *s, std::string string, int64_t index, bool definition, uint32_t size) {
  stabw_type_entry e;
  e.string = std::move(string);
  e.index = index;
  e.definition = definition;
  e.size = size;
  s->stack.push_back(std::move(e));
  return true;
}

// A bare number defines nothing, hence the false flag. Negative predefined numbers pass through
// here too.
bool stabw_push_type_number(stabw_state *s, int64_t index, uint32_t size) {
  return stabw_push_string(s, util_string_format("%ld", index), index, false, size);
}

bool stabw_pop(stabw_state *s, stabw_type_entry *out) {
  STABW_CHECK(!s->stack.empty());
  *out = std::move(s->stack.back());
  s->stack.pop_back();
  return true;
}

// The pointer is good only until the next push or pop.
stabw_type_entry *stabw_top(stabw_state *s) { return s->stack.empty() ? nullptr : &s->stack.back(); }

// The cache slot for target number M, the cache grown as needed (it starts
// at 10 entries and doubles).
int64_t *stabw_cache_slot(std::vector<int64_t> *cache, int64_t m) {
  // Target 10 on an empty cache gives 20 slots, because 10 slots end at index 9. The returned
  // pointer holds until the cache grows again.
  size_t want = (size_t)m;
  if (want >= cache->size()) {
    size_t n = cache->empty() ? 10 : cache->size();
    while (n <= want) n *= 2;
    cache->resize(n, 0);
  }
  return &(*cache)[want];
}

// With 5 as the next number, a pointer to type 1 becomes "5=*1" and slot 1 remembers 5, so the
// next pointer to type 1 is just "5". Targets without a positive number, and qualifiers, which
// pass no cache, give an unnumbered string such as "k1".
bool stabw_derived_type(stabw_state *s, char letter, uint32_t size, std::vector<int64_t> *cache) {
  stabw_type_entry target;
  if (!stabw_pop(s, &target)) return false;
  if (target.index > 0 && cache) {
    int64_t *slot = stabw_cache_slot(cache, target.index);
    // If the target's text defines something, using the cached number would lose that definition,
    // so a new number is made and replaces the cached one.
    if (*slot > 0 && !target.definition) return stabw_push_type_number(s, *slot, size);
    int64_t n = s->type_index++;
    *slot = n;
    return stabw_push_string(s, util_string_format("%ld=%c%s", n, letter, target.string.c_str()), n, true, size);
  }
  return stabw_push_string(s, util_string_format("%c%s", letter, target.string.c_str()), 0, target.definition, size);
}

// '/1' protected, '/0' private, nothing for public. A member that the
// reader dropped carries the "ignore" visibility; it is written as public.
const char *stabw_visibility_mark(debug_access visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PROT:
      return "/1";
    case DEBUG_VISIBILITY_PRIV:
      return "/0";
    default:
      return "";
  }
}

// Base classes and methods have a fixed place for this digit, so public needs one of its own here,
// unlike the optional mark before a field's type.
char stabw_visibility_digit(debug_access visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PROT:
      return '1';
    case DEBUG_VISIBILITY_PRIV:
      return '0';
    default:
      return '2';
  }
}

// The number of a tagged type. A class id numbers a struct, union or class;
// without one (enums, structs without members) the kind and tag key it.
// KIND 0 marks a definition, which records SIZE; a reference reads it.
int64_t stabw_tagged_type_index(stabw_state *s, const char *tag, uint32_t id, uint32_t kind, uint32_t *size) {
  if (id >= s->tagged.size()) {
    size_t n = s->tagged.empty() ? 10 : s->tagged.size();
    while (n <= id) n *= 2;
    s->tagged.resize(n);
  }
  stabw_tag_entry &e = s->tagged[id];
  // The number is given at first sight, by reference or definition, so a type used before it is
  // defined keeps one number throughout.
  if (e.index == 0) {
    e.index = s->type_index++;
    e.tag = tag;
    e.kind = kind;
  }
  if (kind == DEBUG_KIND_INVALID) {
    e.kind = kind;
    e.size = *size;
  } else {
    *size = e.size;
  }
  return e.index;
}

// The kind is part of the key so that types of different kinds may share a tag.
std::string stabw_tag_key(uint32_t kind, const char *tag) { return util_string_format("%u:%s", kind, tag); }

// ---------------------------------------------------------------------------
// Type operations.

bool stabw_start_compilation_unit(void *p, const char *filename) {
  filename = stabw_text(filename);
  stabw_state *s = stabw(p);
  s->lineno_filename = filename;
  // N_SOL is used here because stabw_write_debug_model has already written the unit's N_SO.
  return stabw_emit_entry(s, N_SOL, 0, 0, filename);
}

bool stabw_start_source(void *p, const char *filename) {
  filename = stabw_text(filename);
  stabw_state *s = stabw(p);
  s->lineno_filename = filename;
  return stabw_emit_entry(s, N_SOL, 0, 0, filename);
}

bool stabw_absent_type(void *p) {
  stabw_state *s = stabw(p);
  if (s->void_type) return stabw_push_type_number(s, s->void_type, 0);
  int64_t n = s->type_index++;
  return stabw_push_string(s, util_string_format("%ld=%ld", n, n), n, false, 0);
}

// Stabs expresses void as a type defined as itself, such as "1=1". The number is remembered, so
// the definition is made once.
bool stabw_void_kind_type(void *p) {
  stabw_state *s = stabw(p);
  if (s->void_type) return stabw_push_type_number(s, s->void_type, 0);
  int64_t n = s->type_index++;
  s->void_type = n;
  return stabw_push_string(s, util_string_format("%ld=%ld", n, n), n, true, 0);
}

}  // namespace

// Integers are written as ranges over themselves: a first signed 4-byte type gives
// "1=r1;-2147483648;2147483647;", and later requests push just "1". Sizes outside 1 to 8 are
// refused, which also keeps the cache index in range.
bool stab_int_type(void *p, uint32_t size, bool is_unsigned) {
  stabw_state *s = stabw(p);
  if (size == 0 || size > 8) {
    tool_warning("stab_int_type: bad size %u", size);
    return false;
  }
  int64_t *cache = is_unsigned ? &s->unsigned_ints[size - 1] : &s->signed_ints[size - 1];
  if (*cache) return stabw_push_type_number(s, *cache, size);
  int64_t n = s->type_index++;
  std::string str = util_string_format("%ld=r%ld;", n, n);
  if (is_unsigned) {
    // Eight bytes need their own case, since shifting a 64-bit value by 64 is undefined; the bound
    // is written as -1, all bits set. One byte gives 255.
    if (size == 8)
      str += "0;-1;";
    else
      str += util_string_format("0;%ld;", (int64_t)((UINT64_C(1) << (8 * size)) - 1));
  } else if (size == 8) {
    str += util_string_format("%ld;%ld;", INT64_MIN, INT64_MAX);
  } else {
    // For one byte this is 128, giving "-128;127;". At eight bytes the half would not fit in
    // int64_t, so that case is handled above.
    int64_t half = (int64_t)(UINT64_C(1) << (8 * size - 1));
    str += util_string_format("%ld;%ld;", -half, half - 1);
  }
  *cache = n;
  return stabw_push_string(s, std::move(str), n, true, size);
}

namespace {

bool stabw_floating_type(void *p, uint32_t size) {
  stabw_state *s = stabw(p);
  // Other sizes have no cache slot and get a new number on each request.
  bool cached = size >= 1 && size <= 16;
  if (cached && s->floats[size - 1]) return stabw_push_type_number(s, s->floats[size - 1], size);
  // The integer type's string comes first, so that a first float defines
  // the integer type inside its own string: "2=r1=r1;...;8;0;".
  stabw_type_entry int_type;
  // The integer is popped at once because only its text is wanted. It takes its number, if new,
  // before the float does.
  if (!stab_int_type(s, 4, false) || !stabw_pop(s, &int_type)) return false;
  int64_t n = s->type_index++;
  if (cached) s->floats[size - 1] = n;
  // A lower bound above an upper bound of 0 is how stabs marks a floating type; the lower bound is
  // the size in bytes.
  return stabw_push_string(s, util_string_format("%ld=r%s;%u;0;", n, int_type.string.c_str(), size), n, true, size);
}

bool stabw_complex_float_type(void *p, uint32_t size) {
  stabw_state *s = stabw(p);
  int64_t n = s->type_index++;
  // The range is over the type itself, not over an integer, which sets it apart from a real float.
  // The recorded size covers both parts: SIZE 8 gives 16.
  return stabw_push_string(s, util_string_format("%ld=r%ld;%u;0;", n, n, size), n, true, 2 * size);
}

bool stabw_boolean_type(void *p, uint32_t size) {
  // These are predefined stabs types, so no definition is written. Size 4 and sizes not listed
  // share -16.
  int64_t index = size == 1 ? -21 : size == 2 ? -22 : size == 8 ? -33 : -16;
  return stabw_push_type_number(stabw(p), index, size);
}

std::string stabw_enumerators(const char **names, const int64_t *values) {
  std::string text;
  // NAMES ends at a null pointer, and VALUES runs parallel to it. Two names give "red:0,blue:1,;".
  for (size_t i = 0; names[i]; ++i) text += util_string_format("%s:%ld,", names[i], values[i]);
  text += ';';
  return text;
}

bool stabw_enumeration_type(void *p, const char *tag, const char **names, const int64_t *values) {
  stabw_state *s = stabw(p);
  // Without names there is only a tag to refer to, as in "xecolor:"; with neither, nothing can be
  // written and the call fails.
  if (!names) {
    if (!tag) return false;
    return stabw_push_string(s, util_string_format("xe%s:", tag), 0, false, 4);
  }
  if (!tag) return stabw_push_string(s, "e" + stabw_enumerators(names, values), 0, false, 4);
  int64_t n = s->type_index++;
  std::string str = util_string_format("%s:T%ld=e", tag, n) + stabw_enumerators(names, values);
  // A tagged enumeration is emitted here and now, for example "color:T3=ered:0,;", so what goes on
  // the stack is a plain "3" that any later string may use.
  if (!stabw_emit_entry(s, N_LSYM, 0, 0, str.c_str())) return false;
  s->tagged_by_name[stabw_tag_key(DEBUG_KIND_ENUMERATION, tag)] = n;
  return stabw_push_type_number(s, n, 4);
}

bool stabw_pointer_type(void *p) { return stabw_derived_type(stabw(p), '*', 4, &stabw(p)->pointer_cache); }

bool stabw_function_type(void *p, int count, bool) {
  stabw_state *s = stabw(p);
  if (count > 0) {
    // Strictly more than COUNT, because the return type lies below the arguments.
    STABW_CHECK(s->stack.size() > (size_t)count);
    // Argument types are not part of a stabs function type; one that
    // defines numbers is kept as an anonymous type definition, in argument
    // order, so that later references to those numbers resolve.
    size_t first = s->stack.size() - (size_t)count;
    for (size_t i = first; i < s->stack.size(); ++i) {
      if (!s->stack[i].definition) continue;
      std::string str = ":t" + s->stack[i].string;
      if (!stabw_emit_entry(s, N_LSYM, 0, 0, str.c_str())) return false;
    }
    s->stack.resize(first);
  }
  return stabw_derived_type(s, 'f', 0, &s->function_cache);
}

bool stabw_reference_type(void *p) { return stabw_derived_type(stabw(p), '&', 4, &stabw(p)->reference_cache); }

bool stabw_const_qualified_type(void *p) {
  stabw_type_entry *top = stabw_top(stabw(p));
  STABW_CHECK(top);
  // The size is read for the call before the target is popped, so the qualified type keeps the
  // size of the plain one.
  return stabw_derived_type(stabw(p), 'k', top->size, nullptr);
}

bool stabw_volatile_qualified_type(void *p) {
  stabw_type_entry *top = stabw_top(stabw(p));
  STABW_CHECK(top);
  return stabw_derived_type(stabw(p), 'B', top->size, nullptr);
}

bool stabw_range_type(void *p, int64_t low, int64_t high) {
  stabw_state *s = stabw(p);
  stabw_type_entry index;
  if (!stabw_pop(s, &index)) return false;
  // Bounds 0 to 9 over type 1 give "r1;0;9;". The range has no number, but passes on a definition
  // inside its index type.
  return stabw_push_string(s, util_string_format("r%s;%ld;%ld;", index.string.c_str(), low, high), 0, index.definition,
                           index.size);
}

bool stabw_array_of_type(void *p, int64_t low, int64_t high, bool is_string) {
  stabw_state *s = stabw(p);
  stabw_type_entry index, element;
  // The index type was pushed last, so it comes off before the element type.
  if (!stabw_pop(s, &index) || !stabw_pop(s, &element)) return false;
  std::string str;
  int64_t number = 0;
  bool definition = index.definition || element.definition;
  // The string attribute "@S;" has to follow a number, so such an array is numbered:
  // "7=@S;ar1;0;9;2".
  if (is_string) {
    number = s->type_index++;
    str = util_string_format("%ld=@S;", number);
    definition = true;
  }
  str += util_string_format("ar%s;%ld;%ld;%s", index.string.c_str(), low, high, element.string.c_str());
  uint32_t size = 0;
  // Ten elements of 4 bytes, bounds 0 to 9, give 40. The subtraction is unsigned so that extreme
  // bounds cannot overflow a signed type; an empty range leaves the size 0.
  if (high >= low) size = (uint32_t)((uint64_t)element.size * ((uint64_t)high - (uint64_t)low + 1));
  return stabw_push_string(s, std::move(str), number, definition, size);
}

bool stabw_set_of_type(void *p, bool is_bitstring) {
  stabw_state *s = stabw(p);
  stabw_type_entry target;
  if (!stabw_pop(s, &target)) return false;
  std::string str;
  int64_t number = 0;
  bool definition = target.definition;
  // As with string arrays, the attribute forces a number on the set.
  if (is_bitstring) {
    number = s->type_index++;
    str = util_string_format("%ld=@S;", number);
    definition = true;
  }
  str += "S" + target.string;
  return stabw_push_string(s, std::move(str), number, definition, 0);
}

bool stabw_member_offset_type(void *p) {
  stabw_state *s = stabw(p);
  stabw_type_entry target, base;
  // The member's type is on top and the class below it, while the text names the class first:
  // "@5,1".
  if (!stabw_pop(s, &target) || !stabw_pop(s, &base)) return false;
  return stabw_push_string(s, "@" + base.string + "," + target.string, 0, base.definition || target.definition, 0);
}

// From the top down, the stack holds the class if has_domain, then the arguments, then the return
// type. The result reads "#class,return,arguments;". A negative COUNT means that the arguments are
// unknown, and then neither they nor a closing void are written.
bool stabw_member_function_type(void *p, bool has_domain, int count, bool varargs) {
  stabw_state *s = stabw(p);
  // A placeholder is pushed so that the pop below works the same with and without a class.
  if (!has_domain && !stabw_absent_type(s)) return false;
  stabw_type_entry domain;
  if (!stabw_pop(s, &domain)) return false;
  bool definition = domain.definition;
  std::vector<std::string> args;
  if (count >= 0) {
    STABW_CHECK(s->stack.size() > (size_t)count);
    size_t first = s->stack.size() - (size_t)count;
    for (size_t i = first; i < s->stack.size(); ++i) {
      definition = definition || s->stack[i].definition;
      args.push_back(std::move(s->stack[i].string));
    }
    s->stack.resize(first);
    // Without varargs the list ends in void.
    if (!varargs) {
      stabw_type_entry last;
      if (!stabw_absent_type(s) || !stabw_pop(s, &last)) return false;
      definition = definition || last.definition;
      args.push_back(std::move(last.string));
    }
  }
  stabw_type_entry ret;
  if (!stabw_pop(s, &ret)) return false;
  definition = definition || ret.definition;
  std::string str = "#" + domain.string + "," + ret.string;
  for (const std::string &a : args) str += "," + a;
  str += ';';
  return stabw_push_string(s, std::move(str), 0, definition, 0);
}

// An id of 3 that receives number 5, with size 8, starts as "5=s8"; without an id it is just "s8"
// and stays unnumbered. Members are collected until stabw_end_struct_type or
// stabw_finish_class_type closes the record.
bool stabw_begin_struct_type(void *p, const char *tag, uint32_t id, bool is_struct, uint32_t size) {
  stabw_state *s = stabw(p);
  std::string str;
  int64_t number = 0;
  bool definition = false;
  if (id != 0) {
    number = stabw_tagged_type_index(s, tag, id, DEBUG_KIND_INVALID, &size);
    str = util_string_format("%ld=", number);
    definition = true;
  }
  str += util_string_format("%c%u", is_struct ? 's' : 'u', size);
  if (!stabw_push_string(s, std::move(str), number, definition, size)) return false;
  // This marks the entry as open, so that stabw_record accepts it and member callbacks can add to
  // it.
  s->stack.back().has_fields = true;
  return true;
}

// The structure or class being built: on top once the member's type has
// been popped.
stabw_type_entry *stabw_record(stabw_state *s) {
  stabw_type_entry *top = stabw_top(s);
  return top && top->has_fields ? top : nullptr;
}

bool stabw_struct_member(void *p, const char *name, uint64_t bitpos, uint64_t bitsize, debug_access visibility) {
  name = stabw_text(name);
  stabw_state *s = stabw(p);
  stabw_type_entry member;
  if (!stabw_pop(s, &member)) return false;
  stabw_type_entry *record = stabw_record(s);
  STABW_CHECK(record);
  // No width given means the full width of the member's type: 4 bytes become 32 bits.
  if (bitsize == 0) {
    bitsize = 8 * (uint64_t)member.size;
    if (bitsize == 0)
      tool_warning("%s: warning: unknown size for field `%s' in struct", s->output->file_name, name);
  }
  // A public int x at bit 0 gives "x:1,0,32;", and a private one "x:/01,0,32;".
  record->fields += util_string_format("%s:%s%s,%ld,%ld;", name, stabw_visibility_mark(visibility),
                                       member.string.c_str(), (int64_t)bitpos, (int64_t)bitsize);
  // The member's text is now part of the record, so a definition in it makes the record a defining
  // string too.
  record->definition = record->definition || member.definition;
  return true;
}

bool stabw_end_struct_type(void *p) {
  stabw_type_entry *record = stabw_record(stabw(p));
  STABW_CHECK(record);
  // With two int members the finished text is "5=s8x:1,0,32;y:1,32,32;;", the last ';' closing the
  // structure.
  record->string += record->fields;
  record->string += ';';
  record->fields.clear();
  // Once closed, the record is an ordinary operand, for instance the type of a member in an
  // enclosing record.
  record->has_fields = false;
  return true;
}

bool stabw_begin_class_type(void *p, const char *tag, uint32_t id, bool is_class, uint32_t size, bool has_vtable,
                            bool owns_vtable) {
  stabw_state *s = stabw(p);
  stabw_type_entry holder;
  bool other_holder = has_vtable && !owns_vtable;
  // The holder's type is on top of the stack and must come off before the new record is pushed
  // over it.
  if (other_holder && !stabw_pop(s, &holder)) return false;
  if (!stabw_begin_struct_type(s, tag, id, is_class, size)) return false;
  stabw_type_entry *record = stabw_top(s);
  // The virtual-table tail ends in ';' as the stabs grammar has it, so that
  // a reader can find the end of the holder's type.
  if (other_holder) {
    record->vtable = "~%" + holder.string + ";";
    record->definition = record->definition || holder.definition;
  } else if (owns_vtable) {
    // The tail refers to the class by its own number, so a class that owns its table must have an
    // id.
    STABW_CHECK(record->index > 0);
    record->vtable = util_string_format("~%%%ld;", record->index);
  }
  return true;
}

bool stabw_class_static_field(void *p, const char *name, const char *physname, debug_access visibility) {
  name = stabw_text(name);
  physname = stabw_text(physname);
  stabw_state *s = stabw(p);
  stabw_type_entry field;
  if (!stabw_pop(s, &field)) return false;
  stabw_type_entry *record = stabw_record(s);
  STABW_CHECK(record);
  // The physical name after a second ':' takes the place of the bit position and size of an
  // ordinary field.
  record->fields += util_string_format("%s:%s%s:%s;", name, stabw_visibility_mark(visibility), field.string.c_str(),
                                       physname ? physname : "");
  record->definition = record->definition || field.definition;
  return true;
}

bool stabw_class_baseclass(void *p, uint64_t bitpos, bool is_virtual, debug_access visibility) {
  stabw_state *s = stabw(p);
  stabw_type_entry base;
  if (!stabw_pop(s, &base)) return false;
  stabw_type_entry *record = stabw_record(s);
  STABW_CHECK(record);
  std::string str;
  // A public, non-virtual base of type 4 at bit 0 gives "020,4;": virtual digit, visibility digit,
  // position, type.
  str += is_virtual ? '1' : '0';
  str += stabw_visibility_digit(visibility);
  str += util_string_format("%ld,%s;", (int64_t)bitpos, base.string.c_str());
  record->baseclasses.push_back(std::move(str));
  record->definition = record->definition || base.definition;
  return true;
}

bool stabw_class_start_method(void *p, const char *name) {
  name = stabw_text(name);
  stabw_type_entry *record = stabw_record(stabw(p));
  STABW_CHECK(record);
  // The variants are appended after "name::", and stabw_class_finish_method ends their list with
  // ';'. The three calls must come in that order.
  record->methods += name;
  record->methods += "::";
  return true;
}

bool stabw_method_variant_common(stabw_state *s, const char *physname, debug_access visibility, bool is_const,
                                 bool is_volatile, int64_t voffset, bool is_static, bool has_context) {
  stabw_type_entry type, context;
  // The method's type is on top, with the context type below it when there is one.
  if (!stabw_pop(s, &type)) return false;
  if (has_context && !stabw_pop(s, &context)) return false;
  stabw_type_entry *record = stabw_record(s);
  STABW_CHECK(record);
  char kind = is_static ? '?' : has_context ? '*' : '.';
  // The letter counts up from 'A', const adding 1 and volatile 2, so a const method gives 'B' and
  // one with both 'D'. A public const method of type 6 reads "6:phys;2B.".
  record->methods +=
      util_string_format("%s:%s;%c%c%c", type.string.c_str(), physname ? physname : "",
                         stabw_visibility_digit(visibility), 'A' + (is_const ? 1 : 0) + (is_volatile ? 2 : 0), kind);
  // Only the '*' form is followed by the table offset and the context type; for the others VOFFSET
  // is not written.
  if (has_context) record->methods += util_string_format("%ld;%s;", voffset, context.string.c_str());
  record->definition = record->definition || type.definition || context.definition;
  return true;
}

bool stabw_class_method_variant(void *p, const char *physname, debug_access visibility, bool is_const,
                                bool is_volatile, int64_t voffset, bool has_context) {
  physname = stabw_text(physname);
  return stabw_method_variant_common(stabw(p), physname, visibility, is_const, is_volatile, voffset, false,
                                     has_context);
}

bool stabw_class_static_method_variant(void *p, const char *physname, debug_access visibility, bool is_const,
                                       bool is_volatile) {
  physname = stabw_text(physname);
  return stabw_method_variant_common(stabw(p), physname, visibility, is_const, is_volatile, -1, true, false);
}

bool stabw_class_finish_method(void *p) {
  stabw_type_entry *record = stabw_record(stabw(p));
  STABW_CHECK(record);
  record->methods += ';';
  return true;
}

bool stabw_finish_class_type(void *p) {
  stabw_type_entry *record = stabw_record(stabw(p));
  STABW_CHECK(record);
  std::string &str = record->string;
  // The order is fixed: bases, fields, methods, ';', table tail. A class of 12 bytes with one base
  // of type 4 and an int x at bit 64 reads "5=s12!1,020,4;x:1,64,32;;".
  if (!record->baseclasses.empty()) {
    str += util_string_format("!%u,", (unsigned)record->baseclasses.size());
    for (const std::string &b : record->baseclasses) str += b;
  }
  str += record->fields;
  str += record->methods;
  str += ';';
  str += record->vtable;
  record->has_fields = false;
  record->fields.clear();
  record->baseclasses.clear();
  record->methods.clear();
  record->vtable.clear();
  return true;
}

bool stabw_typedef_name_ref(void *p, const char *name) {
  name = stabw_text(name);
  stabw_state *s = stabw(p);
  auto it = s->typedefs.find(name);
  // A typedef has to be defined before it is referred to; an unknown name fails the call.
  if (it == s->typedefs.end() || it->second.index <= 0) return false;
  return stabw_push_type_number(s, it->second.index, it->second.size);
}

const char *stabw_cross_reference_letter(uint32_t kind) {
  switch (kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_CLASS:
      return "xs";
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_UNION_CLASS:
      return "xu";
    case DEBUG_KIND_ENUMERATION:
      return "xe";
    default:
      return nullptr;
  }
}

bool stabw_tag_name_ref(void *p, const char *tag, uint32_t id, debug_kind_code kind) {
  stabw_state *s = stabw(p);
  if (id == 0) {
    if (!tag) return false;
    auto it = s->tagged_by_name.find(stabw_tag_key(kind, tag));
    // Size 4 agrees with what stabw_enumeration_type records, the only place that enters names in
    // this map.
    if (it != s->tagged_by_name.end()) return stabw_push_type_number(s, it->second, 4);
    const char *letters = stabw_cross_reference_letter(kind);
    if (!letters) return false;
    // An unknown tag becomes a reference by name, such as "xspoint:", which takes no number and
    // has no known size.
    return stabw_push_string(s, util_string_format("%s%s:", letters, tag), 0, false, 0);
  }
  uint32_t size = 0;
  // This may give the class its number before its definition has been written; the definition then
  // uses the same one.
  int64_t index = stabw_tagged_type_index(s, tag, id, kind, &size);
  return stabw_push_type_number(s, index, size);
}

// ---------------------------------------------------------------------------
// Symbols.

bool stabw_define_typedef(void *p, const char *name) {
  name = stabw_text(name);
  stabw_state *s = stabw(p);
  stabw_type_entry type;
  if (!stabw_pop(s, &type)) return false;
  int64_t index = type.index;
  std::string str;
  // A type with its own number lends it to the typedef, as in "myint:t1". An anonymous or
  // predefined one gets a new number, as in "flag:t4=-16", so that later references have something
  // to name.
  if (index > 0) {
    str = util_string_format("%s:t%s", name, type.string.c_str());
  } else {
    index = s->type_index++;
    str = util_string_format("%s:t%ld=%s", name, index, type.string.c_str());
  }
  if (!stabw_emit_entry(s, N_LSYM, 0, 0, str.c_str())) return false;
  // If the name is defined again, later references follow the latest definition.
  s->typedefs[name] = stabw_typedef_entry{index, type.size};
  return true;
}

bool stabw_define_tag(void *p, const char *name) {
  name = stabw_text(name);
  stabw_state *s = stabw(p);
  stabw_type_entry type;
  if (!stabw_pop(s, &type)) return false;
  std::string str = util_string_format("%s:T%s", name, type.string.c_str());
  return stabw_emit_entry(s, N_LSYM, 0, 0, str.c_str());
}

bool stabw_integer_constant(void *p, const char *name, uint64_t value) {
  name = stabw_text(name);
  // Signed, so that a negative constant reads back as itself.
  std::string str = util_string_format("%s:c=i%ld", name, (int64_t)value);
  return stabw_emit_entry(stabw(p), N_LSYM, 0, 0, str.c_str());
}

bool stabw_floating_constant(void *p, const char *name, double value) {
  name = stabw_text(name);
  std::string str = util_string_format("%s:c=f%g", name, value);
  return stabw_emit_entry(stabw(p), N_LSYM, 0, 0, str.c_str());
}

bool stabw_constant_with_type(void *p, const char *name, uint64_t value) {
  name = stabw_text(name);
  stabw_state *s = stabw(p);
  stabw_type_entry type;
  if (!stabw_pop(s, &type)) return false;
  // The value follows the type after a comma: constant RED of value 1 in type 3 is "RED:c=e3,1".
  std::string str = util_string_format("%s:c=e%s,%ld", name, type.string.c_str(), (int64_t)value);
  return stabw_emit_entry(s, N_LSYM, 0, 0, str.c_str());
}

bool stabw_variable_decl(void *p, const char *name, debug_varkind kind, uint64_t value) {
  name = stabw_text(name);
  stabw_state *s = stabw(p);
  stabw_type_entry type;
  if (!stabw_pop(s, &type)) return false;
  int stab_type;
  const char *letter;
  switch (kind) {
    case DEBUG_VARKIND_GLOBAL:
      stab_type = N_GSYM;
      letter = "G";
      break;
    // File and local statics share the entry type; only the letters S and V tell them apart.
    case DEBUG_VARKIND_FILE_STATIC:
      stab_type = N_STSYM;
      letter = "S";
      break;
    case DEBUG_VARKIND_LOCAL_STATIC:
      stab_type = N_STSYM;
      letter = "V";
      break;
    case DEBUG_VARKIND_AUTO:
      // An automatic variable has no letter, so its type must start with a digit or the first
      // character would be read as a letter of its own. An unnumbered "*-16" is therefore given a
      // number, as in "x:9=*-16".
      stab_type = N_LSYM;
      letter = "";
      if (type.string.empty() || type.string[0] < '0' || type.string[0] > '9')
        type.string = util_string_format("%ld=%s", s->type_index++, type.string.c_str());
      break;
    case DEBUG_VARKIND_REGISTER:
      stab_type = N_RSYM;
      letter = "r";
      break;
    default:
      return stabw_check_failed(__FILE__, __LINE__);
  }
  std::string str = util_string_format("%s:%s%s", name, letter, type.string.c_str());
  return stabw_emit_entry(s, stab_type, 0, value, str.c_str());
}

bool stabw_begin_function(void *p, const char *name, bool is_global) {
  name = stabw_text(name);
  stabw_state *s = stabw(p);
  // Functions do not nest, and the previous one must have had its first block, or its N_FUN would
  // still be waiting for an address.
  STABW_CHECK(s->nesting == 0 && s->fun_offset == -1);
  stabw_type_entry ret;
  if (!stabw_pop(s, &ret)) return false;
  std::string str = util_string_format("%s:%c%s", name, is_global ? 'F' : 'f', ret.string.c_str());
  // Taken before the entry is added, this is the offset of the N_FUN itself; its value stays 0
  // until stabw_begin_block fills it in.
  s->fun_offset = (int64_t)s->entries.size();
  return stabw_emit_entry(s, N_FUN, 0, 0, str.c_str());
}

bool stabw_parameter_decl(void *p, const char *name, debug_parmkind kind, uint64_t value) {
  name = stabw_text(name);
  stabw_state *s = stabw(p);
  stabw_type_entry type;
  if (!stabw_pop(s, &type)) return false;
  int stab_type;
  char letter;
  // Passing by reference changes only the letter; the entry type says whether the value belongs to
  // a stack or a register parameter.
  switch (kind) {
    case DEBUG_PARMKIND_STACK:
      stab_type = N_PSYM;
      letter = 'p';
      break;
    case DEBUG_PARMKIND_REG:
      stab_type = N_RSYM;
      letter = 'P';
      break;
    case DEBUG_PARMKIND_REF:
      stab_type = N_PSYM;
      letter = 'v';
      break;
    case DEBUG_PARMKIND_REF_REG:
      stab_type = N_RSYM;
      letter = 'a';
      break;
    default:
      return stabw_check_failed(__FILE__, __LINE__);
  }
  std::string str = util_string_format("%s:%c%s", name, letter, type.string.c_str());
  return stabw_emit_entry(s, stab_type, 0, value, str.c_str());
}

bool stabw_begin_block(void *p, uint64_t address) {
  stabw_state *s = stabw(p);
  // Only the first block of the whole walk finds this set, so the N_SO takes that block's address.
  if (s->so_offset != -1) {
    stabw_patch_value(s, s->so_offset, address);
    s->so_offset = -1;
  }
  if (s->fun_offset != -1) {
    stabw_patch_value(s, s->fun_offset, address);
    s->fun_offset = -1;
  }
  ++s->nesting;
  // The outermost block is the function body: it sets the base address and gets no brackets. With
  // a body at 0x1000, an inner block at 0x1010 is held as 0x10.
  if (s->nesting == 1) {
    s->fnaddr = address;
    return true;
  }
  // A bracket still pending belongs to the enclosing block and must be written before the new one
  // takes its place.
  if (s->pending_lbrac != -1 && !stabw_emit_entry(s, N_LBRAC, 0, (uint64_t)s->pending_lbrac, nullptr)) return false;
  s->pending_lbrac = (int64_t)(address - s->fnaddr);
  return true;
}

bool stabw_finish_block(void *p, uint64_t address) {
  stabw_state *s = stabw(p);
  if (address > s->last_text_address) s->last_text_address = address;
  // A block without inner blocks still has its opening bracket pending here; it must precede the
  // closing one.
  if (s->pending_lbrac != -1) {
    if (!stabw_emit_entry(s, N_LBRAC, 0, (uint64_t)s->pending_lbrac, nullptr)) return false;
    s->pending_lbrac = -1;
  }
  STABW_CHECK(s->nesting > 0);
  --s->nesting;
  // The body has no N_RBRAC, to match stabw_begin_block.
  if (s->nesting == 0) return true;
  return stabw_emit_entry(s, N_RBRAC, 0, address - s->fnaddr, nullptr);
}

bool stabw_finish_function(void *) { return true; }

bool stabw_line_number(void *p, const char *filename, uint64_t line, uint64_t address) {
  filename = stabw_text(filename);
  stabw_state *s = stabw(p);
  // A unit or source must have been started first, since that sets the name to compare with.
  STABW_CHECK(s->lineno_filename);
  if (address > s->last_text_address) s->last_text_address = address;
  if (std::strcmp(filename, s->lineno_filename) != 0) {
    // A change of file carries the full address, whereas the line entry below is relative to the
    // function.
    if (!stabw_emit_entry(s, N_SOL, 0, address, filename)) return false;
    s->lineno_filename = filename;
  }
  return stabw_emit_entry(s, N_SLINE, (int)line, address - s->fnaddr, nullptr);
}

}  // namespace

// C++ requires designators in the order the fields are declared, so a new callback goes at its
// field's place in debug_writer_ops. A field left out is zero-initialized unless it has a default.
const debug_writer_ops stabw_writer_ops = {
    .start_compilation_unit = stabw_start_compilation_unit,
    .start_source = stabw_start_source,
    .absent_type = stabw_absent_type,
    .void_kind_type = stabw_void_kind_type,
    .int_type = stab_int_type,
    .floating_type = stabw_floating_type,
    .complex_float_type = stabw_complex_float_type,
    .boolean_type = stabw_boolean_type,
    .enumeration_type = stabw_enumeration_type,
    .pointer_type = stabw_pointer_type,
    .function_type = stabw_function_type,
    .reference_type = stabw_reference_type,
    .range_type = stabw_range_type,
    .array_of_type = stabw_array_of_type,
    .set_of_type = stabw_set_of_type,
    .member_offset_type = stabw_member_offset_type,
    .member_function_type = stabw_member_function_type,
    .const_qualified_type = stabw_const_qualified_type,
    .volatile_qualified_type = stabw_volatile_qualified_type,
    .begin_struct_type = stabw_begin_struct_type,
    .struct_member = stabw_struct_member,
    .end_struct_type = stabw_end_struct_type,
    .begin_class_type = stabw_begin_class_type,
    .class_static_field = stabw_class_static_field,
    .class_baseclass = stabw_class_baseclass,
    .class_start_method = stabw_class_start_method,
    .class_method_variant = stabw_class_method_variant,
    .class_static_method_variant = stabw_class_static_method_variant,
    .class_finish_method = stabw_class_finish_method,
    .finish_class_type = stabw_finish_class_type,
    .typedef_name_ref = stabw_typedef_name_ref,
    .tag_name_ref = stabw_tag_name_ref,
    .define_typedef = stabw_define_typedef,
    .define_tag = stabw_define_tag,
    .integer_constant = stabw_integer_constant,
    .floating_constant = stabw_floating_constant,
    .constant_with_type = stabw_constant_with_type,
    .variable_decl = stabw_variable_decl,
    .begin_function = stabw_begin_function,
    .parameter_decl = stabw_parameter_decl,
    .begin_block = stabw_begin_block,
    .finish_block = stabw_finish_block,
    .finish_function = stabw_finish_function,
    .line_number = stabw_line_number,
};

// Runs the walk over a fresh state; the state outlives the walk only for the
// caller's test hooks.
bool stabw_write_debug_model(vek *output, debug_model *model, uint8_t **entries, uint64_t *entry_size,
                             uint8_t **strings, uint64_t *string_size) {
  stabw_state s;
  s.output = output;
  s.big_endian = vek_data_big_endian(output);
  s.entries.reserve(500);
  // The leading NUL makes offset 0 an empty string, the value used by entries without one.
  s.strings.assign(1, '\0');
  // The first entry is a header; its value, the size of the string block, is filled in once the
  // walk is over.
  stabw_emit_entry(&s, 0, 0, 0, nullptr);
  s.so_offset = (int64_t)s.entries.size();
  stabw_emit_entry(&s, N_SO, 0, 0, output->file_name);
  // A bracket still pending after the walk means that an inner block was opened and never
  // finished, so the result is refused.
  if (!debug_write_model(model, &stabw_writer_ops, &s) || s.pending_lbrac != -1) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  // An N_SO without a name closes the unit at the highest address seen.
  stabw_emit_entry(&s, N_SO, 0, s.last_text_address, nullptr);
  // This waits until the last entry is written, because any new string changes the size.
  stabw_patch_value(&s, 0, s.strings.size());
  *entries = static_cast<uint8_t *>(std::malloc(s.entries.size()));
  *strings = static_cast<uint8_t *>(std::malloc(s.strings.size()));
  if (!*entries || !*strings) {
    // One of the two may have been allocated; free accepts null for the other. The caller then
    // gets two nulls and owns nothing, while on success it owns both blocks.
    std::free(*entries);
    std::free(*strings);
    *entries = *strings = nullptr;
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  std::memcpy(*entries, s.entries.data(), s.entries.size());
  std::memcpy(*strings, s.strings.data(), s.strings.size());
  *entry_size = s.entries.size();
  *string_size = s.strings.size();
  return true;
}

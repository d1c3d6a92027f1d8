// Test support for the debug-information model: a writer whose operations
// append one line each to a trace.
#ifndef VEK_TESTS_DEBUGINFO_RECORD_WRITER_H
#define VEK_TESTS_DEBUGINFO_RECORD_WRITER_H

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "debuginfo/debug.h"
#include "vek/vek.h"

namespace dbg_test {

// Passed as the state pointer of the walk; each operation reaches it through rec. A fresh one is
// needed for each trace, since neither the text nor the call count is ever reset here.
struct record_state {
  std::string trace;
  int fail_at = -1;  // the call number that answers false; -1 = none
  int calls = 0;
};

// Declared apart from the definition because GCC does not accept the attribute on a definition. It
// lets the compiler check the arguments from the third on against the format, the second.
inline bool rec(void *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
inline bool rec(void *s, const char *format, ...) {
  auto *st = static_cast<record_state *>(s);
  // A line longer than 511 characters is cut, not overrun, since vsnprintf is given the size. Long
  // enum lists are the likeliest to reach that.
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  st->trace += line;
  st->trace += '\n';
  // Compares the count before raising it, so calls are numbered from 0: with fail_at = 2 the third
  // call answers false. Its line is already in the trace by then, and -1 never matches a count
  // that starts at 0.
  return st->calls++ != st->fail_at;
}

// Passing null to %s is undefined, so names that may be missing go through here. Operations that
// print a name directly rely on it being set.
inline const char *txt(const char *s) { return s ? s : "-"; }

// Null names give "-", which keeps an undefined enum apart from an empty list, which gives no
// text. Names {"A", "B", null} with values {0, -3} become "A=0,B=-3"; values must hold one entry
// for each name before the null.
inline std::string enum_text(const char **names, const int64_t *values) {
  if (!names) return "-";
  std::string out;
  for (int i = 0; names[i]; ++i) out += std::string(i ? "," : "") + names[i] + "=" + std::to_string(values[i]);
  return out;
}

// Lambdas without captures convert to plain function pointers, which is why all state has to come
// through s. The initialisers must keep the order of the struct's members, and one left out would
// be a null pointer. Flags print as 0 or 1.
static const debug_writer_ops record_writer_ops = {
    .start_compilation_unit = [](void *s, const char *n) { return rec(s, "unit %s", n); },
    .start_source = [](void *s, const char *n) { return rec(s, "source %s", n); },
    .absent_type = [](void *s) { return rec(s, "absent"); },
    .void_kind_type = [](void *s) { return rec(s, "void"); },
    .int_type = [](void *s, uint32_t size, bool u) { return rec(s, "int %u %d", size, u); },
    .floating_type = [](void *s, uint32_t size) { return rec(s, "float %u", size); },
    .complex_float_type = [](void *s, uint32_t size) { return rec(s, "complex %u", size); },
    .boolean_type = [](void *s, uint32_t size) { return rec(s, "bool %u", size); },
    .enumeration_type = [](void *s, const char *tag, const char **names, const int64_t *values) {
      // The string made by enum_text is a temporary, but it lives until the end of this full
      // expression and so through the call.
      return rec(s, "enum %s %s", txt(tag), enum_text(names, values).c_str());
    },
    .pointer_type = [](void *s) { return rec(s, "pointer"); },
    .function_type = [](void *s, int count, bool varargs) { return rec(s, "function %d %d", count, varargs); },
    .reference_type = [](void *s) { return rec(s, "reference"); },
    .range_type = [](void *s, int64_t lo, int64_t hi) { return rec(s, "range %" PRId64 " %" PRId64, lo, hi); },
    .array_of_type = [](void *s, int64_t lo, int64_t hi, bool str) {
      return rec(s, "array %" PRId64 " %" PRId64 " %d", lo, hi, str);
    },
    .set_of_type = [](void *s, bool b) { return rec(s, "set %d", b); },
    .member_offset_type = [](void *s) { return rec(s, "offset"); },
    .member_function_type = [](void *s, bool dom, int count, bool varargs) {
      return rec(s, "method %d %d %d", dom, count, varargs);
    },
    .const_qualified_type = [](void *s) { return rec(s, "const"); },
    .volatile_qualified_type = [](void *s) { return rec(s, "volatile"); },
    .begin_struct_type = [](void *s, const char *tag, uint32_t id, bool st, uint32_t size) {
      // For tag "s", id 1, a struct of 4 bytes the line is "struct s id=1 1 4"; a union has 0 as
      // the flag.
      return rec(s, "struct %s id=%u %d %u", txt(tag), id, st, size);
    },
    .struct_member = [](void *s, const char *n, uint64_t pos, uint64_t bits, debug_access v) {
      // Position comes before size, both in bits. The access is cast so that the argument matches
      // %u, and appears as its number.
      return rec(s, "member %s %" PRIu64 " %" PRIu64 " %u", n, pos, bits, (unsigned)v);
    },
    .end_struct_type = [](void *s) { return rec(s, "end_struct"); },
    .begin_class_type = [](void *s, const char *tag, uint32_t id, bool cl, uint32_t size, bool vt, bool own) {
      return rec(s, "class %s id=%u %d %u %d %d", txt(tag), id, cl, size, vt, own);
    },
    .class_static_field = [](void *s, const char *n, const char *phys, debug_access v) {
      return rec(s, "static_field %s %s %u", n, phys, (unsigned)v);
    },
    .class_baseclass = [](void *s, uint64_t pos, bool virt, debug_access v) {
      return rec(s, "base %" PRIu64 " %d %u", pos, virt, (unsigned)v);
    },
    .class_start_method = [](void *s, const char *n) { return rec(s, "start_method %s", n); },
    .class_method_variant = [](void *s, const char *phys, debug_access v, bool c, bool vol, int64_t voff, bool ctx) {
      // The fields follow the parameters: const, volatile, vtable offset, then whether a context
      // type was pushed for it.
      return rec(s, "variant %s %u %d %d %" PRId64 " %d", phys, (unsigned)v, c, vol, voff, ctx);
    },
    .class_static_method_variant = [](void *s, const char *phys, debug_access v, bool c, bool vol) {
      return rec(s, "static_variant %s %u %d %d", phys, (unsigned)v, c, vol);
    },
    .class_finish_method = [](void *s) { return rec(s, "finish_method"); },
    .finish_class_type = [](void *s) { return rec(s, "finish_class"); },
    .typedef_name_ref = [](void *s, const char *n) { return rec(s, "typedef_ref %s", n); },
    .tag_name_ref = [](void *s, const char *n, uint32_t id, debug_kind_code k) {
      return rec(s, "tag_ref %s id=%u kind=%u", n, id, (unsigned)k);
    },
    .define_typedef = [](void *s, const char *n) { return rec(s, "typedef %s", n); },
    .define_tag = [](void *s, const char *n) { return rec(s, "tag %s", n); },
    .integer_constant = [](void *s, const char *n, uint64_t v) { return rec(s, "int_const %s %" PRIu64, n, v); },
    .floating_constant = [](void *s, const char *n, double v) { return rec(s, "float_const %s %g", n, v); },
    .constant_with_type = [](void *s, const char *n, uint64_t v) { return rec(s, "typed_const %s %" PRIu64, n, v); },
    .variable_decl = [](void *s, const char *n, debug_varkind k, uint64_t v) {
      // The # flag puts 0x before the value except for zero, which prints as a bare 0.
      return rec(s, "variable %s %u %#" PRIx64, n, (unsigned)k, v);
    },
    .begin_function = [](void *s, const char *n, bool g) { return rec(s, "function_begin %s %d", n, g); },
    .parameter_decl = [](void *s, const char *n, debug_parmkind k, uint64_t v) {
      // Unlike a variable's value, this one is written in decimal, so a parameter at 0x10 shows as
      // 16.
      return rec(s, "parameter %s %u %" PRIu64, n, (unsigned)k, v);
    },
    .begin_block = [](void *s, uint64_t a) { return rec(s, "block %#" PRIx64, a); },
    .finish_block = [](void *s, uint64_t a) { return rec(s, "end_block %#" PRIx64, a); },
    .finish_function = [](void *s) { return rec(s, "function_end"); },
    .line_number = [](void *s, const char *f, uint64_t l, uint64_t a) {
      return rec(s, "line %s %" PRIu64 " %#" PRIx64, f, l, a);
    },
};

}  // namespace dbg_test

#endif

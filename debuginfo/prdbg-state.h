// State shared by the two debugging printers: the stack of type texts in
// declarator form ('|' marks the hole where a name or an outer declarator
// goes), the text helpers over its top, and the type operations that both
// printers use.
#ifndef DEBUGINFO_PRDBG_STATE_H
#define DEBUGINFO_PRDBG_STATE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "debuginfo/debug.h"
#include "vek/vek.h"

struct pr_type_frame {
  std::string type;
  debug_access visibility = DEBUG_VISIBILITY_IGNORE;
  // Struct, union and class frames being built or finished.
  bool is_record = false;
  bool is_class = false;
  bool has_method = false;
  std::string method;
  const char *flavor = nullptr;
  bool has_parents = false;
  std::string parents;
};

struct pr_handle {
  FILE *output = nullptr;
  uint32_t indent = 0;
  // The top of the stack is the last element.
  std::vector<pr_type_frame> stack;
  int parameter = 0;
  std::string filename;
  vek *owner_file = nullptr;
  vek_symbol_record **syms = nullptr;
  debug_demangler_fn demangler = nullptr;
};

inline pr_handle *pr_state(void *p) { return static_cast<pr_handle *>(p); }

// Names the walk hands over may be missing; they print as empty.
inline const char *pr_text(const char *s) { return s ? s : ""; }

// An internal check that damaged input can reach: reported as an assertion
// and the operation fails, which ends the walk.
bool pr_check_failed(const char *file, int line);
#define PR_CHECK(cond) \
  if (!(cond)) return pr_check_failed(__FILE__, __LINE__)

pr_type_frame *pr_top(pr_handle *h);
// The frame DEPTH places below the top (0 = top), or null.
pr_type_frame *pr_below(pr_handle *h, size_t depth);
bool pr_push(pr_handle *h, const std::string &text);
// Pops the top frame's text into OUT; false (after an assertion report) on
// an empty stack.
bool pr_pop(pr_handle *h, std::string *out);
bool pr_prepend_type(pr_handle *h, const std::string &text);
bool pr_append_type(pr_handle *h, const std::string &text);
bool pr_substitute_type(pr_handle *h, const std::string &text);
void pr_write_indent(pr_handle *h);
bool pr_fix_visibility(pr_handle *h, pr_type_frame *frame, debug_access visibility);
const char *pr_visibility_word(debug_access visibility);
void pr_out(pr_handle *h, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Type operations of the C-like printer that the tag-line printer shares.
bool pr_start_compilation_unit(void *p, const char *name);
bool pr_start_source(void *p, const char *name);
bool pr_absent_type(void *p);
bool pr_void_kind_type(void *p);
bool pr_int_type(void *p, uint32_t size, bool is_unsigned);
bool pr_floating_type(void *p, uint32_t size);
bool pr_complex_float_type(void *p, uint32_t size);
bool pr_boolean_type(void *p, uint32_t size);
bool pr_enumeration_type(void *p, const char *tag, const char **names, const int64_t *values);
bool pr_pointer_type(void *p);
bool pr_function_type(void *p, int count, bool varargs);
bool pr_reference_type(void *p);
bool pr_range_type(void *p, int64_t lower, int64_t upper);
bool pr_array_of_type(void *p, int64_t lower, int64_t upper, bool is_string);
bool pr_set_of_type(void *p, bool is_bitstring);
bool pr_member_offset_type(void *p);
bool pr_member_function_type(void *p, bool has_domain, int count, bool varargs);
bool pr_const_qualified_type(void *p);
bool pr_volatile_qualified_type(void *p);
bool pr_class_start_method(void *p, const char *name);
bool pr_class_finish_method(void *p);
bool pr_typedef_name_ref(void *p, const char *name);
bool pr_finish_function(void *p);

#endif

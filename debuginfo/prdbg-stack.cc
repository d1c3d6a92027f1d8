// The debugging printers' stack of type texts and the entry that runs a
// print. A type text is a declarator with one hole '|': "int32 *|" becomes
// "int32 *p" when the name p is substituted, and "(*|)" substituted into
// "int |[10]" makes a pointer to an array. Checks that damaged debugging
// information can reach (an empty stack, a broken indentation) report and
// fail the walk instead of ending the program.
#include <cstdarg>
#include <cstring>

#include "debuginfo/prdbg-state.h"
#include "vek/libvek.h"

bool pr_check_failed(const char *file, int line) {
  _vek_assert_failed(file, line);
  return false;
}

pr_type_frame *pr_top(pr_handle *h) { return h->stack.empty() ? nullptr : &h->stack.back(); }

pr_type_frame *pr_below(pr_handle *h, size_t depth) {
  if (depth >= h->stack.size()) return nullptr;
  return &h->stack[h->stack.size() - 1 - depth];
}

bool pr_push(pr_handle *h, const std::string &text) {
  h->stack.emplace_back();
  h->stack.back().type = text;
  return true;
}

bool pr_pop(pr_handle *h, std::string *out) {
  PR_CHECK(!h->stack.empty());
  *out = std::move(h->stack.back().type);
  h->stack.pop_back();
  return true;
}

bool pr_prepend_type(pr_handle *h, const std::string &text) {
  pr_type_frame *top = pr_top(h);
  PR_CHECK(top);
  top->type.insert(0, text);
  return true;
}

bool pr_append_type(pr_handle *h, const std::string &text) {
  pr_type_frame *top = pr_top(h);
  PR_CHECK(top);
  top->type += text;
  return true;
}

bool pr_substitute_type(pr_handle *h, const std::string &text) {
  pr_type_frame *top = pr_top(h);
  PR_CHECK(top);
  std::string &t = top->type;
  size_t hole = t.find('|');
  if (hole != std::string::npos) {
    t.replace(hole, 1, text);
    return true;
  }
  // A declarator with a hole applied to a type that has no hole binds
  // tighter than the braces or parentheses already in it.
  if (text.find('|') != std::string::npos && t.find_first_of("{(") != std::string::npos) t = "(" + t + ")";
  if (!text.empty()) {
    t += ' ';
    t += text;
  }
  return true;
}

void pr_write_indent(pr_handle *h) {
  for (uint32_t i = 0; i < h->indent; ++i) std::fputc(' ', h->output);
}

const char *pr_visibility_word(debug_access visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PUB:
      return "public";
    case DEBUG_VISIBILITY_PROT:
      return "protected";
    case DEBUG_VISIBILITY_PRIV:
      return "private";
    default:
      return "/* ignore */";
  }
}

bool pr_fix_visibility(pr_handle *h, pr_type_frame *frame, debug_access visibility) {
  PR_CHECK(frame);
  if (frame->visibility == visibility) return true;
  PR_CHECK(!frame->type.empty() && frame->type.back() == ' ');
  frame->type.pop_back();
  frame->type += pr_visibility_word(visibility);
  frame->type += ":\n";
  frame->type.append(h->indent, ' ');
  frame->visibility = visibility;
  return true;
}

void pr_out(pr_handle *h, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(h->output, format, ap);
  va_end(ap);
}

bool pr_print_debug_info(FILE *stream, debug_model *model, vek *object, vek_symbol_record **symbols,
                         debug_demangler_fn demangler, bool as_tags) {
  pr_handle h;
  h.output = stream;
  h.owner_file = object;
  h.syms = symbols;
  h.demangler = demangler;
  if (as_tags) {
    std::fputs("!_TAG_FILE_FORMAT\t2\t/extended format/\n", stream);
    std::fputs("!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n", stream);
    std::fputs("!_TAG_PROGRAM_AUTHOR\tPellam Zantri developers\t//\n", stream);
    std::fputs("!_TAG_PROGRAM_NAME\tlintrel\t/From Pellam zantri/\n", stream);
  }
  return debug_write_model(model, as_tags ? &tg_tag_writer_ops : &pr_text_writer_ops, &h);
}

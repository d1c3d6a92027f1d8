// Option choices whose displays arrive with the DWARF display and the
// disassembler: until then the choices are accepted and remembered only as
// "something was chosen", and the disassembler option text is tidied here.
#include <cstdlib>

#include "tools/lintrel/lintrel.h"

int dump_dwarf_choose_all() { return 1; }

int dump_dwarf_choose_by_letters(const char *letters) { return letters && *letters ? 1 : 0; }

int dump_dwarf_choose_by_keywords(const char *keywords) { return keywords && *keywords ? 1 : 0; }

// Drops blanks and empty entries from a comma-separated option text, in
// place; frees it and gives null when nothing remains.
char *dump_tidy_disassembler_options(char *text) {
  if (!text) return nullptr;
  char *out = text;
  bool need_comma = false;
  for (const char *in = text; *in; ++in) {
    char c = *in;
    if (c == ' ' || c == '\t' || c == '\n') continue;
    if (c == ',') {
      need_comma = out != text;
      continue;
    }
    if (need_comma) {
      *out++ = ',';
      need_comma = false;
    }
    *out++ = c;
  }
  *out = 0;
  if (out == text) {
    std::free(text);
    return nullptr;
  }
  return text;
}

// DWARF display choices: this program has no DWARF display, so the choices
// are accepted and remembered only as "something was chosen".
#include "tools/lintrel/lintrel.h"

int dump_dwarf_choose_all() { return 1; }

int dump_dwarf_choose_by_letters(const char *letters) { return letters && *letters ? 1 : 0; }

int dump_dwarf_choose_by_keywords(const char *keywords) { return keywords && *keywords ? 1 : 0; }

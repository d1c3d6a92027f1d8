// The ELF link table's view of the generic link-time section services:
// its stabs state as the stabs merger's record. The table keeps that state
// in untyped fields, so it is copied in and out around each call.
#ifndef VEK_ELF_ELF_LINK_SECTIONS_H
#define VEK_ELF_ELF_LINK_SECTIONS_H

#include "vek/elf/elf-link.h"
#include "vek/hash.h"
#include "vek/merge.h"
#include "vek/stabs.h"

inline vek_stab_link_info _vek_elf_stab_info(const vek_elf_link_table *t) {
  return {static_cast<vek_string_block *>(t->stab_state.strings), static_cast<vek_strhash *>(t->stab_state.includes),
          t->stab_state.stabstr};
}
inline void _vek_elf_put_stab_info(vek_elf_link_table *t, const vek_stab_link_info &info) {
  t->stab_state.strings = info.strings;
  t->stab_state.includes = info.includes;
  t->stab_state.stabstr = info.stabstr;
}

#endif

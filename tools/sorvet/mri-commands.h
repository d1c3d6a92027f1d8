// The commands of MRI archive scripts, run by the parser on the session of
// tools/sorvet/mri.h: one output archive at a time, built in a temporary
// file beside the named archive and copied over it by SAVE.
#ifndef TOOLS_SORVET_MRI_COMMANDS_H
#define TOOLS_SORVET_MRI_COMMANDS_H

#include <cstdio>

#include "tools/sorvet/mri-parse.h"
#include "tools/sorvet/mri.h"
#include "vek/vek.h"

void mri_cmd_open(const char *name, bool create);
void mri_cmd_addlib(const char *library, mri_name_list *modules);
void mri_cmd_addmod(mri_name_list *modules);
void mri_cmd_clear();
void mri_cmd_delete(mri_name_list *modules);
void mri_cmd_replace(mri_name_list *modules);
void mri_cmd_extract(mri_name_list *modules);
void mri_cmd_list();
void mri_cmd_save();
void mri_cmd_end();
void mri_cmd_directory(const char *library, mri_name_list *modules, const char *output);
void mri_prompt();

// Applies ACTION to the members of ARCHIVE's list (headed by its
// next_member) that MODULES names, or to all of them without a list. The
// action gets the member and its predecessor in the list (the archive
// itself for the first member), or no predecessor without a list.
using mri_member_action = void (*)(vek *member, vek *predecessor);
void mri_for_each_module(vek *archive, mri_member_action action, mri_name_list *modules);
void mri_addlib_take_member(vek *member, vek *predecessor);
void mri_directory_show_member(vek *member, vek *predecessor);

// Drops an unsaved output archive and removes its temporary file.
void mri_discard_output();

#endif

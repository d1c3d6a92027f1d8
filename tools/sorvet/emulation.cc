// The emulation hooks: the one built-in emulation, which has no options of
// its own and adds and replaces members by linking them into the list.
#include "tools/common/sharix.h"
#include "tools/sorvet/archiver.h"
#include "vek/archive.h"
#include "vek/format.h"

namespace {

void emulation_no_options(FILE *stream) {
  std::fprintf(stream, " emulation options: \n");
  std::fprintf(stream, "  No emulation specific options\n");
}

bool emulation_no_option(const char *) { return false; }

bool accept_any_member(vek *) { return true; }

void link_in(vek **link, vek *member) {
  member->next_member = *link;
  *link = member;
}

// Adds HANDLE at LINK; with FLATTEN an archive gives its members one by one,
// each after the one added before it (nested archives likewise).
bool append_member_tree(vek **link, vek *handle, bool verbose, bool flatten, bool (*filter)(vek *)) {
  if (flatten && vek_detect_format(handle, VEK_FORMAT_ARCHIVE)) {
    bool added = false;
    for (vek *member = vek_archive_next_member(handle, nullptr); member;
         member = vek_archive_next_member(handle, member)) {
      if (append_member_tree(link, member, verbose, true, filter)) {
        added = true;
        link = &(*link)->next_member;
      }
    }
    return added;
  }
  if (!filter(handle)) return false;
  if (verbose) std::printf("a - %s\n", handle->file_name);
  link_in(link, handle);
  return true;
}

bool emulation_default_append(vek **link, vek *member, bool verbose, bool flatten) {
  return append_member_tree(link, member, verbose, flatten, accept_any_member);
}

bool emulation_default_replace(vek **link, vek *member, bool verbose) {
  if (verbose) std::printf("r - %s\n", member->file_name);
  link_in(link, member);
  return true;
}

const archive_emulation k_default_emulation = {
    .show_options = emulation_no_options,
    .append = emulation_default_append,
    .replace = emulation_default_replace,
    .option_p = emulation_no_option,
};

vek *open_or_die(const char *file_name, const char *target_name) {
  vek *handle = vek_open_read(file_name, target_name);
  if (!handle) tool_die_vek_error(file_name);
  return handle;
}

}  // namespace

const archive_emulation *archiver_emulation = &k_default_emulation;

void emulation_show_options(FILE *stream) {
  if (archiver_emulation->show_options) archiver_emulation->show_options(stream);
}

bool emulation_option_p(const char *argument) {
  return archiver_emulation->option_p ? archiver_emulation->option_p(argument) : false;
}

bool emulation_append_object(vek **link, vek *handle, bool verbose, bool flatten) {
  return archiver_emulation->append ? archiver_emulation->append(link, handle, verbose, flatten) : false;
}

bool emulation_append_file(vek **link, const char *file_name, const char *target_name, bool verbose, bool flatten) {
  return emulation_append_object(link, open_or_die(file_name, target_name), verbose, flatten);
}

bool emulation_replace_object(vek **link, vek *handle, bool verbose) {
  return archiver_emulation->replace ? archiver_emulation->replace(link, handle, verbose) : false;
}

bool emulation_replace_file(vek **link, const char *file_name, const char *target_name, bool verbose) {
  return emulation_replace_object(link, open_or_die(file_name, target_name), verbose);
}

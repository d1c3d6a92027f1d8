// The commands of MRI archive scripts.
//
// A script builds one output archive at a time: OPEN or CREATE makes a
// temporary file beside the named archive and an output handle on it, the
// other commands edit the handle's member list (first_member, linked
// through next_member), SAVE writes the handle into the temporary and copies
// that over the archive, END drops it. Libraries opened by ADDLIB and
// DIRECTORY carry their list from their own next_member instead.
//
// Traps: nothing touches the named archive before SAVE, and SAVE touches it
// only after the temporary was written completely, and only when it is the
// file found at OPEN (or made by SAVE); a failed OPEN or CREATE leaves no
// output archive, so that a later SAVE cannot write over a mistyped source;
// and an output archive that is never saved takes its temporary with it,
// at once when it is replaced or dropped, else at exit.
#include "tools/sorvet/mri-commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/exitfn.h"
#include "tools/common/finish.h"
#include "tools/common/sharix.h"
#include "tools/sorvet/archiver.h"
#include "tools/sorvet/mri-scan.h"
#include "util/basic.h"
#include "util/fname.h"
#include "util/tempfile.h"
#include "vek/archive.h"
#include "vek/format.h"

namespace {

// A message without the program name, after what standard output holds.
void mri_plain_message(const char *format, const char *name) {
  std::fflush(stdout);
  std::fprintf(stderr, format, name);
}

// Removes the temporary of an unsaved output archive when the program ends
// without SAVE or END.
void mri_remove_temporary_at_exit() {
  if (mri_state.temp_path) unlink(mri_state.temp_path);
}

void mri_forget_names() {
  if (mri_state.temp_path) finish_untrack_temporary(mri_state.temp_path);
  std::free(mri_state.archive_path);
  std::free(mri_state.temp_path);
  mri_state.archive_path = nullptr;
  mri_state.temp_path = nullptr;
  mri_state.temp_fd = -1;
  mri_state.have_archive_status = false;
}

bool mri_have_output(const char *message) {
  if (mri_state.output_archive) return true;
  tool_warning("%s", message);
  mri_maybe_fail();
  return false;
}

bool mri_same_name(const vek *member, const char *name) {
  return member->file_name && fname_compare(member->file_name, name) == 0;
}

// Opens the module NAME. One that opened but failed while it was read is a
// failed file, reported here; one that could not be opened at all is left
// to the command's own message and failure rule (*UNOPENED).
vek *mri_open_module(const char *name, const char *target, bool *unopened) {
  bool read_failed = false;
  vek *module = open_member_file(name, target, &read_failed);
  *unopened = !module && !read_failed;
  if (read_failed) {
    tool_report_vek_error(name);
    mri_file_failed();
  }
  return module;
}

// Pushes MEMBER at the front of the output list.
void mri_push_output(vek *member) {
  member->next_member = mri_state.output_archive->first_member;
  mri_state.output_archive->first_member = member;
}

}  // namespace

void mri_prompt() {
  if (!mri_state.interactive) return;
  std::fputs("VASK >", stdout);
  std::fflush(stdout);
}

void mri_discard_output() {
  bool closed = true;
  if (mri_state.output_archive) {
    closed = vek_close_without_write(mri_state.output_archive);
    mri_state.output_archive = nullptr;
    if (mri_state.temp_path) unlink(mri_state.temp_path);
  }
  // Nothing of the discarded archive is lost, but a close that fails is
  // reported as every other one is.
  if (!closed) tool_report_vek_error(mri_state.temp_path);
  mri_forget_names();
  if (!closed) mri_file_failed();
}

void mri_cmd_open(const char *name, bool create) {
  // An unsaved archive is replaced without saving; its temporary goes.
  mri_discard_output();
  static bool exit_function_registered = false;
  if (!exit_function_registered) {
    register_exit_function(mri_remove_temporary_at_exit);
    exit_function_registered = true;
  }

  mri_state.archive_path = mem_strdup_or_die(name);
  int fd = -1;
  mri_state.temp_path = tool_create_temp_file(mri_state.archive_path, &fd);
  if (!mri_state.temp_path) {
    tool_warning("Can't open temporary file (%s)", std::strerror(errno));
    mri_forget_names();
    mri_maybe_fail();
    return;
  }
  mri_state.temp_fd = fd;
  // An interrupt removes it, except while SAVE copies it over the archive.
  finish_track_temporary(mri_state.temp_path);
  // The handle owns the descriptor from here on, and closes it on failure.
  vek *output = vek_fdopen_write(mri_state.temp_path, nullptr, fd);
  if (!output) {
    tool_warning("Can't open output archive %s", mri_state.temp_path);
    unlink(mri_state.temp_path);
    mri_forget_names();
    mri_maybe_fail();
    return;
  }
  mri_state.output_archive = output;
  mri_state.have_archive_status = stat(mri_state.archive_path, &mri_state.archive_status) == 0;

  if (!create) {
    vek *input = vek_open_read(name, "plugin");
    if (!input) {
      tool_warning("Can't open input archive %s", name);
      mri_discard_output();
      mri_maybe_fail();
      return;
    }
    if (!vek_detect_format(input, VEK_FORMAT_ARCHIVE)) {
      tool_warning("file %s is not an archive", name);
      vek_close_handle(input);
      mri_discard_output();
      mri_maybe_fail();
      return;
    }
    // A damaged archive is refused whole: saving what could be read would
    // drop the members after the damage without a word.
    const char *failed_name = name;
    if (!link_archive_members(input, vek_archive_next_member(input, nullptr), &output->first_member,
                              &failed_name)) {
      tool_report_vek_error(failed_name);
      output->first_member = nullptr;
      vek_close_handle(input);
      mri_discard_output();
      mri_maybe_fail();
      return;
    }
  }
  vek_declare_format(output, VEK_FORMAT_ARCHIVE);
  output->has_symbol_map = 1;
  output->is_thin_archive = 0;
}

void mri_for_each_module(vek *archive, mri_member_action action, mri_name_list *modules) {
  if (!modules) {
    vek *next;
    for (vek *member = archive->next_member; member; member = next) {
      next = member->next_member;
      action(member, nullptr);
    }
    return;
  }
  for (mri_name_list *n = modules; n; n = n->next) {
    bool found = false;
    // Members are only ever taken out of the list during the walk, so
    // following the saved successors visits each member of the list as it
    // was when the walk began, once.
    vek *predecessor = archive;
    vek *next;
    for (vek *member = archive->next_member; member; member = next) {
      next = member->next_member;
      if (!mri_same_name(member, n->name)) {
        predecessor = member;
        continue;
      }
      found = true;
      action(member, predecessor);
      if (predecessor->next_member == member) predecessor = member;
    }
    if (!found) mri_plain_message("No entry %s in archive.\n", n->name);
  }
}

void mri_addlib_take_member(vek *member, vek *predecessor) {
  if (predecessor) predecessor->next_member = member->next_member;
  mri_push_output(member);
}

void mri_directory_show_member(vek *member, vek *) {
  tool_print_member_line(mri_state.listing_stream, member, archiver_options.verbose, false);
}

void mri_cmd_addlib(const char *library, mri_name_list *modules) {
  if (!mri_have_output("no output archive specified yet")) return;
  vek *archive = open_archive_for_update(library, nullptr);
  if (!archive) return;
  mri_for_each_module(archive, mri_addlib_take_member, modules);
  // Without a list every member moved over, none unlinked on the way.
  if (!modules) archive->next_member = nullptr;
}

void mri_cmd_addmod(mri_name_list *modules) {
  if (!mri_have_output("no open output archive")) return;
  // The list is newest first: pushing each at the front leaves the modules
  // in the order they were written.
  for (mri_name_list *n = modules; n; n = n->next) {
    bool unopened;
    vek *member = mri_open_module(n->name, "plugin", &unopened);
    if (!member) {
      if (!unopened) continue;
      tool_warning("can't open file %s", n->name);
      mri_maybe_fail();
      continue;
    }
    mri_push_output(member);
  }
}

void mri_cmd_clear() {
  if (mri_state.output_archive) mri_state.output_archive->first_member = nullptr;
}

void mri_cmd_delete(mri_name_list *modules) {
  if (!mri_have_output("no open output archive")) return;
  for (mri_name_list *n = modules; n; n = n->next) {
    bool found = false;
    for (vek **link = &mri_state.output_archive->first_member; *link;) {
      if (mri_same_name(*link, n->name)) {
        *link = (*link)->next_member;
        found = true;
      } else {
        link = &(*link)->next_member;
      }
    }
    if (!found) {
      tool_warning("can't find module file %s", n->name);
      if (!mri_state.interactive) mri_fail_exit();
    }
  }
}

void mri_cmd_replace(mri_name_list *modules) {
  if (!mri_have_output("no open output archive")) return;
  for (mri_name_list *n = modules; n; n = n->next) {
    bool found = false;
    vek **link = &mri_state.output_archive->first_member;
    vek *member = *link;
    while (member) {
      if (!mri_same_name(member, n->name)) {
        link = &member->next_member;
        member = *link;
        continue;
      }
      found = true;
      bool unopened;
      vek *fresh = mri_open_module(n->name, nullptr, &unopened);
      if (!fresh) {
        if (unopened) tool_warning("can't open file %s", n->name);
        if (unopened && !mri_state.interactive) mri_fail_exit();
        link = &member->next_member;
        member = *link;
        continue;
      }
      // The link stays on the new member's place: a directly following
      // member of the same name is replaced there again, so adjacent
      // members of one name collapse into one new member.
      fresh->next_member = member->next_member;
      *link = fresh;
      member = fresh->next_member;
    }
    if (found) continue;
    bool unopened;
    vek *fresh = mri_open_module(n->name, nullptr, &unopened);
    tool_warning("can't find module file %s", n->name);
    if (!fresh) {
      if (!unopened) continue;
      tool_warning("can't open file %s", n->name);
      mri_maybe_fail();
      continue;
    }
    fresh->next_member = nullptr;
    *link = fresh;
  }
}

void mri_cmd_extract(mri_name_list *modules) {
  if (!mri_have_output("no open archive")) return;
  for (mri_name_list *n = modules; n; n = n->next) {
    vek *member = mri_state.output_archive->first_member;
    while (member && !mri_same_name(member, n->name)) member = member->next_member;
    if (!member) {
      tool_warning("can't find module file %s", n->name);
    } else if (!member->member_data) {
      // A module added by ADDMOD or REPLACE is still the file it was read
      // from: extracting it would write over its own source.
      tool_warning("%s: cannot extract a module added in this session", n->name);
    } else {
      extract_member(member);
    }
  }
}

void mri_cmd_list() {
  if (!mri_have_output("no open output archive")) return;
  archiver_options.verbose = true;
  mri_state.listing_stream = stdout;
  std::printf("Current open archive is %s\n", mri_state.output_archive->file_name);
  for (vek *member = mri_state.output_archive->first_member; member; member = member->next_member)
    tool_print_member_line(stdout, member, archiver_options.verbose, false);
}

void mri_cmd_directory(const char *library, mri_name_list *modules, const char *output) {
  vek *archive = open_archive_for_update(library, nullptr);
  FILE *stream = stdout;
  if (output) {
    FILE *opened = std::fopen(output, "w");
    if (opened)
      stream = opened;
    else
      mri_plain_message("Can't open file %s\n", output);
  }
  mri_state.listing_stream = stream;
  bool failed = false;
  if (archive) {
    mri_for_each_module(archive, mri_directory_show_member, modules);
    if (!vek_close_handle(archive)) {
      tool_report_vek_error(library);
      failed = true;
    }
  }
  mri_state.listing_stream = stdout;
  if (stream != stdout) {
    if (int error_number = tool_close_written_file(stream, output, 0)) {
      tool_warning("%s: %s", output, std::strerror(error_number));
      failed = true;
    }
  }
  if (failed) mri_file_failed();
}

namespace {

// An archive SAVE made empty for the copy and that did not receive the
// result goes.
void mri_drop_created_archive(bool remove) {
  if (remove) util_unlink_regular(mri_state.archive_path);
  finish_untrack_temporary(mri_state.archive_path);
}

// A SAVE that failed before the archive was touched: the temporary goes,
// and so does an archive made for it.
void mri_save_failed(int copy_fd, bool created) {
  if (copy_fd >= 0) close(copy_fd);
  unlink(mri_state.temp_path);
  if (created) mri_drop_created_archive(true);
  mri_forget_names();
  mri_file_failed();
}

}  // namespace

void mri_cmd_save() {
  if (!mri_have_output("no open output archive")) return;
  vek *output = mri_state.output_archive;
  if (archiver_options.deterministic > 0) output->file_flags |= VEK_FILE_DETERMINISTIC;
  mri_state.output_archive = nullptr;
  // The copy of the descriptor survives the close and feeds the final copy.
  int copy_fd = dup(mri_state.temp_fd);
  if (copy_fd < 0) {
    int saved = errno;
    vek_close_without_write(output);
    errno = saved;
    vek_set_error(VEK_ERR_SYSTEM_CALL);
  }
  if (copy_fd < 0 || !vek_close_handle(output)) {
    tool_report_vek_error(mri_state.archive_path);
    mri_save_failed(copy_fd, false);
    return;
  }
  // The copy goes into an existing file only; a new archive is made empty
  // first, and it is the file the copy must then find. Until the copy is
  // over it is this run's to remove.
  bool created = false;
  if (!mri_state.have_archive_status) {
    bool made = stat(mri_state.archive_path, &mri_state.archive_status) == 0;
    if (!made) {
      vek *fresh = vek_open_write(mri_state.archive_path, nullptr);
      created = fresh != nullptr;
      if (created) finish_track_temporary(mri_state.archive_path);
      made = fresh && vek_declare_format(fresh, VEK_FORMAT_ARCHIVE);
      if (fresh && !vek_close_handle(fresh)) made = false;
      made = made && stat(mri_state.archive_path, &mri_state.archive_status) == 0;
    }
    if (!made) {
      tool_report_vek_error(mri_state.archive_path);
      mri_save_failed(copy_fd, created);
      return;
    }
    mri_state.have_archive_status = true;
  }
  int result =
      commit_output_file(mri_state.temp_path, mri_state.archive_path, copy_fd, &mri_state.archive_status, false);
  // On failure the temporary was kept and named when the archive was
  // changed: it is the only complete result, so it must outlive the exit.
  // One that another file replaced is not ours.
  if (created) mri_drop_created_archive(result != 0 && result != COPY_TARGET_REPLACED);
  mri_forget_names();
  if (result != 0) mri_file_failed();
}

void mri_cmd_end() { mri_discard_output(); }

const mri_command_ops mri_archiver_commands = {
    .open = mri_cmd_open,
    .addlib = mri_cmd_addlib,
    .addmod = mri_cmd_addmod,
    .clear = mri_cmd_clear,
    .remove = mri_cmd_delete,
    .replace = mri_cmd_replace,
    .extract = mri_cmd_extract,
    .list = mri_cmd_list,
    .save = mri_cmd_save,
    .end = mri_cmd_end,
    .directory = mri_cmd_directory,
    .toggle_verbose = [] { archiver_options.verbose = !archiver_options.verbose; },
    .prompt = mri_prompt,
};

int mri_parse_script() { return mri_parse_with(&mri_archiver_commands); }

int mri_run(FILE *in, bool interactive) {
  mri_state.interactive = interactive;
  mri_state.listing_stream = stdout;
  mri_scanner_set_input(in);
  int result = mri_parse_script();
  // Input that ends without SAVE or END leaves no temporary behind.
  mri_discard_output();
  return result;
}

// Copying one file: an object or core file straight to its output, or an
// archive member by member. Each member is written as a file in a temporary
// directory beside the output, reopened, and handed to the library as a
// member of the output archive, which the library writes when the output is
// closed.
//
// Traps: member names come from the archive and may climb out of the
// directory ("../x") or repeat; a member that is no object is copied byte
// for byte rather than dropped; thin archives are refused. Every temporary
// made here is on a list that an exit function walks, so a fatal error in
// the middle of a copy leaves no temporary files behind, and an interrupt
// removes the temporary directory with what it holds. Messages never name
// a temporary: the output shows the name of the file it stands for, a
// member file "archive(member)".
#include "tools/strip/copy-file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/common/exitfn.h"
#include "tools/common/finish.h"
#include "tools/common/sharix.h"
#include "tools/strip/copier.h"
#include "util/basic.h"
#include "util/fname.h"
#include "vek/archive.h"
#include "vek/format.h"

namespace {

// One copy as copy_one_file was asked for it, handed down to the archive and
// object copies.
struct copy_job {
  const char *input_name;
  const vek_arch_record *input_arch;  // null: the input's own
  const char *output_name;            // the file written, often a temporary
  int output_fd;                      // -1: the output is opened by name
  const char *shown_output;           // the output's name in messages
  // The target given for the output or, once the input is open, the input's.
  const char *output_target;
  // A target was given: archive members are all written with it rather than
  // each with its own.
  bool output_target_given;
};

// A member file (removed with unlink) or an extra directory made for a
// repeated member name (removed with rmdir), newest first, so that a
// directory comes after the files placed in it. A member file keeps the
// name its handles show ("lib.a(b.o)") until the output archive is written.
struct copy_cleanup_entry {
  copy_cleanup_entry *next;
  char *path;
  char *shown;
  bool is_dir;
};

copy_cleanup_entry *g_cleanup_list;
// The archive copy's main temporary directory, or null.
char *g_main_temp_dir;
// The output file being written, removed when the process ends mid-copy;
// whether it is tracked here for interrupts (one named by the user; the
// caller tracks a temporary it made).
const char *g_output_in_progress;
bool g_output_tracked;
bool g_exit_function_registered;

// Errors the library reports while it reads, copies or writes a file come
// through this hook. The library reports a damaged input (a bad group entry,
// a symbol name outside its string table, a section link it cannot set) and
// goes on, so the copy would otherwise end as a success with a file that
// differs from its input in meaning. Such a copy fails: its output is not
// written, and an input stripped in place stays as it was. Warnings pass.
vek_error_hook_fn g_forward_error_hook;
bool g_library_error;

void copy_error_hook(const char *format, va_list args) {
  // Messages kept during format detection come back as one "%s" text.
  const char *text = format;
  va_list peek;
  va_copy(peek, args);
  if (std::strcmp(format, "%s") == 0) text = va_arg(peek, const char *);
  va_end(peek);
  if (!text || !std::strstr(text, "warning:")) g_library_error = true;
  g_forward_error_hook(format, args);
}

void watch_library_errors() {
  if (!g_forward_error_hook) g_forward_error_hook = vek_install_error_hook(copy_error_hook);
  g_library_error = false;
}

void copy_cleanup_add(char *path, char *shown, bool is_dir) {
  auto *e = static_cast<copy_cleanup_entry *>(mem_alloc_or_die(sizeof(copy_cleanup_entry)));
  e->next = g_cleanup_list;
  e->path = path;
  e->shown = shown;
  e->is_dir = is_dir;
  g_cleanup_list = e;
}

// Removes the member files, the extra directories and the main directory.
void copy_cleanup_members() {
  while (copy_cleanup_entry *e = g_cleanup_list) {
    g_cleanup_list = e->next;
    if (e->is_dir)
      rmdir(e->path);
    else
      unlink(e->path);
    std::free(e->path);
    std::free(e->shown);
    std::free(e);
  }
  if (g_main_temp_dir) {
    finish_untrack_temporary(g_main_temp_dir);
    rmdir(g_main_temp_dir);
    std::free(g_main_temp_dir);
    g_main_temp_dir = nullptr;
  }
}

void copy_begin_output(const char *name, int fd) {
  g_output_in_progress = name;
  g_output_tracked = fd == -1 && finish_track_temporary(name);
}

void copy_end_output() {
  if (g_output_tracked) finish_untrack_temporary(g_output_in_progress);
  g_output_tracked = false;
  g_output_in_progress = nullptr;
}

void copy_register_exit_function() {
  if (g_exit_function_registered) return;
  g_exit_function_registered = true;
  register_exit_function(copy_remove_temporaries);
}

// The status of an archive member as its header gives it (date, mode,
// size), read through the archive's target.
int copy_member_status(vek *member, struct stat *sb) {
  std::memset(sb, 0, sizeof *sb);
  const vek_format_vector *t = member->parent_archive ? member->parent_archive->target : member->target;
  int r = t->member_stat(member, sb);
  // The header holds one date; the access time follows it.
  sb->st_atim = sb->st_mtim;
  return r;
}

// Copies the bytes of MEMBER, which no format recognised, into the open
// output OUT (the member file at PATH). False after a report.
bool copy_unknown_member(vek *member, vek *out, const char *path) {
  const char *shown = vek_shown_name(out);
  struct stat sb;
  if (copy_member_status(member, &sb) != 0) {
    tool_report_object_error(nullptr, member, nullptr, nullptr);
    return false;
  }
  if (sb.st_size < 0) {
    tool_warning("stat returns negative size for `%s'", vek_get_archive_filename(member));
    return false;
  }
  if (vek_io_seek(member, 0, SEEK_SET) != 0) {
    tool_report_object_error(member->file_name, nullptr, nullptr, nullptr);
    return false;
  }
  if (copier_options.verbose)
    std::printf("copy from `%s' [unknown] to `%s' [unknown]\n", vek_get_archive_filename(member), shown);

  constexpr uint64_t k_piece = 8192;
  char *buffer = static_cast<char *>(mem_alloc_or_die(k_piece));
  uint64_t left = (uint64_t)sb.st_size;
  bool ok = true;
  while (left > 0) {
    uint64_t piece = left < k_piece ? left : k_piece;
    if (vek_io_read(buffer, piece, member) != (int64_t)piece) {
      tool_report_object_error(nullptr, member, nullptr, nullptr);
      ok = false;
      break;
    }
    if (vek_io_write(buffer, piece, out) != (int64_t)piece) {
      tool_report_object_error(nullptr, out, nullptr, nullptr);
      ok = false;
      break;
    }
    left -= piece;
  }
  std::free(buffer);
  if (ok) chmod(path, (sb.st_mode | S_IRUSR) & 07777);
  return ok;
}

// Opens the member file PATH for writing with TARGET, showing SHOWN in
// messages; null after a report.
vek *copy_open_member_file(const char *path, const char *shown, const char *target) {
  vek *out = vek_open_write(path, target);
  if (!out)
    tool_report_object_error(shown, nullptr, nullptr, nullptr);
  else
    out->shown_name = shown;
  return out;
}

// Writes MEMBER into the file PATH, shown as SHOWN: copied as an object
// when RECOGNISED (with its own target unless the job gave one), or byte for
// byte (in a handle of the output's target) when it is no object or an
// object of no known architecture that the copy refused. DETECT_ERROR is the
// library error that the failed recognition left. False after a report.
bool copy_archive_member(const copy_job *job, vek *member, bool recognised, vek_error_code detect_error,
                         const char *path, const char *shown) {
  if (recognised) {
    const char *target = job->output_target_given ? job->output_target : member->target->target_name;
    vek *out = copy_open_member_file(path, shown, target);
    if (!out) return false;
    if (copy_object_contents(member, out, nullptr)) {
      if (!vek_close_handle(out)) {
        tool_report_object_error(shown, nullptr, nullptr, nullptr);
        return false;
      }
      return true;
    }
    if (vek_arch_of(member) != VEK_ARCH_UNKNOWN) {
      vek_close_without_write(out);
      return false;
    }
    bool ok = vek_io_seek(out, 0, SEEK_SET) == 0 && copy_unknown_member(member, out, path);
    return vek_close_without_write(out) && ok;
  }

  vek_set_error(detect_error);
  tool_report_object_error(nullptr, member, nullptr, "Unable to recognise the format of file");
  vek *out = copy_open_member_file(path, shown, job->output_target);
  if (!out) return false;
  bool ok = copy_unknown_member(member, out, path);
  return vek_close_without_write(out) && ok;
}

// The member loop of an archive copy into OUT (opened, format declared).
// False after a report: the caller discards the output.
bool copy_archive_members(const copy_job *job, vek *in, vek *out) {
  char *main_dir = tool_create_temp_dir(job->output_name);
  if (!main_dir) tool_fatal("cannot create tempdir for archive copying (error: %s)", std::strerror(errno));
  g_main_temp_dir = main_dir;
  // An interrupt removes it with the member files in it.
  finish_track_temporary(main_dir);

  vek **tail = &out->first_member;
  vek *member = vek_archive_next_member(in, nullptr);
  if (!member && vek_last_error() != VEK_ERR_NO_MORE_MEMBERS) {
    tool_report_object_error(nullptr, in, nullptr, nullptr);
    return false;
  }
  while (member) {
    const char *name = member->file_name ? member->file_name : "";
    if (!tool_archive_path_is_safe(name)) {
      tool_warning("warning: illegal pathname found in archive member: %s", name);
      name = util_base_name(name);
      tool_warning("warning: using the basename of the member instead: %s", name);
    }

    char *path = mem_format_or_die("%s/%s", main_dir, name);
    struct stat existing;
    if (lstat(path, &existing) == 0) {
      // A repeated member name: a directory of its own keeps both files.
      char *dir = tool_create_temp_dir(path);
      if (!dir) {
        tool_warning("cannot create tempdir for archive copying (error: %s)", std::strerror(errno));
        std::free(path);
        vek_close_without_write(member);
        return false;
      }
      copy_cleanup_add(dir, nullptr, true);
      std::free(path);
      path = mem_format_or_die("%s/%s", dir, name);
    }

    struct stat member_status;
    bool dates_known = false;
    if (copier_options.preserve_dates) {
      dates_known = copy_member_status(member, &member_status) == 0;
      if (!dates_known) tool_warning("internal stat error on %s", member->file_name ? member->file_name : "");
    }
    char *shown = mem_format_or_die("%s(%s)", job->shown_output, name);
    copy_cleanup_add(path, shown, false);

    bool recognised = vek_detect_format(member, VEK_FORMAT_OBJECT);
    vek_error_code detect_error = vek_last_error();
    if (!copy_archive_member(job, member, recognised, detect_error, path, shown)) {
      unlink(path);
      vek_close_without_write(member);
      return false;
    }
    if (dates_known) restore_file_times(path, &member_status);

    vek *reopened = vek_open_read(path, job->output_target);
    if (!reopened) {
      tool_report_object_error(shown, nullptr, nullptr, nullptr);
      vek_close_without_write(member);
      return false;
    }
    reopened->shown_name = shown;
    *tail = reopened;
    tail = &reopened->next_member;

    vek *next = vek_archive_next_member(in, member);
    vek_close_without_write(member);
    member = next;
    // A member that cannot be read is a failure, not the end: the rest of
    // the archive would otherwise be dropped without a word.
    if (!member && vek_last_error() != VEK_ERR_NO_MORE_MEMBERS) {
      tool_report_object_error(nullptr, in, nullptr, nullptr);
      return false;
    }
  }
  *tail = nullptr;
  return true;
}

// Opens the job's output (on its descriptor when it has one); null after a
// report.
vek *copy_open_output(const copy_job *job) {
  vek *out = job->output_fd == -1 ? vek_open_write(job->output_name, job->output_target)
                                  : vek_fdopen_write(job->output_name, job->output_target, job->output_fd);
  // The library closes a descriptor it could not use.
  if (!out)
    tool_report_object_error(job->shown_output, nullptr, nullptr, nullptr);
  else if (job->shown_output != job->output_name)
    out->shown_name = job->shown_output;
  return out;
}

void copy_archive(const copy_job *job, vek *in) {
  vek *out = copy_open_output(job);
  if (!out) {
    vek_close_without_write(in);
    copier_options.status = 1;
    return;
  }
  if (copier_options.debuglink_file) {
    tool_warning("--add-gnu-debuglink ignored for archive %s", job->input_name);
    copier_options.debuglink_file = nullptr;
  }

  bool ok = true;
  if (in->is_thin_archive) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    tool_report_object_error(job->input_name, nullptr, nullptr,
                             "sorry: copying thin archives is not currently supported");
    ok = false;
  }
  if (ok) {
    if (copier_options.deterministic != 0) out->file_flags |= VEK_FILE_DETERMINISTIC;
    if (!vek_declare_format(out, VEK_FORMAT_ARCHIVE)) {
      tool_report_object_error(job->shown_output, nullptr, nullptr, nullptr);
      ok = false;
    }
  }
  if (ok) {
    out->has_symbol_map = in->has_symbol_map && copier_options.strip_mode != SYMS_DROP_ALL;
    ok = copy_archive_members(job, in, out);
  }
  if (ok) {
    if (!vek_close_handle(out)) {
      tool_report_object_error(job->shown_output, nullptr, nullptr, nullptr);
      copier_options.status = 1;
    }
    if (!vek_close_without_write(in)) {
      tool_report_object_error(job->input_name, nullptr, nullptr, nullptr);
      copier_options.status = 1;
    }
  } else {
    vek_close_without_write(out);
    vek_close_without_write(in);
    copier_options.status = 1;
  }
  copy_cleanup_members();
}

void copy_object(const copy_job *job, vek *in) {
  vek *out = copy_open_output(job);
  if (!out) {
    vek_close_without_write(in);
    copier_options.status = 1;
    return;
  }
  bool closed;
  if (!copy_object_contents(in, out, job->input_arch)) {
    copier_options.status = 1;
    closed = vek_close_without_write(out);
  } else if (copier_options.status == 0 && !g_library_error) {
    closed = vek_close_handle(out);
  } else {
    closed = vek_close_without_write(out);
  }
  if (!closed) {
    copier_options.status = 1;
    tool_report_object_error(job->shown_output, nullptr, nullptr, nullptr);
  }
  if (g_library_error) copier_options.status = 1;
  if (!vek_close_without_write(in)) {
    copier_options.status = 1;
    tool_report_object_error(job->input_name, nullptr, nullptr, nullptr);
  }
}

}  // namespace

uint32_t copy_input_file_flags(uint32_t debug_compression, int elf_stt_common) {
  uint32_t flags = 0;
  switch (debug_compression) {
    case DEBUG_COMPRESS:
    case DEBUG_COMPRESS | DEBUG_COMPRESS_ZLIB:
    case DEBUG_COMPRESS | DEBUG_COMPRESS_ZLIB_GABI:
      flags = VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION;
      break;
    case DEBUG_COMPRESS | DEBUG_COMPRESS_ZLIB_LEGACY:
      flags = VEK_FILE_COMPRESS;
      break;
    case DEBUG_COMPRESS | DEBUG_COMPRESS_ZSTD:
      flags = VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION | VEK_FILE_ZSTD;
      break;
    case DEBUG_DECOMPRESS:
      flags = VEK_FILE_DECOMPRESS;
      break;
    default:
      break;
  }
  if (elf_stt_common == 1)
    flags |= VEK_FILE_CONVERT_COMMON | VEK_FILE_USE_STT_COMMON;
  else if (elf_stt_common == 2)
    flags |= VEK_FILE_CONVERT_COMMON;
  return flags;
}

void copy_remove_temporaries() {
  copy_cleanup_members();
  if (g_output_in_progress) {
    unlink(g_output_in_progress);
    g_output_in_progress = nullptr;
  }
}

void copy_one_file(const char *input_name, const char *output_name, int output_fd, struct stat *input_status,
                   const char *input_target, const char *output_target, const vek_arch_record *input_arch,
                   const char *shown_output) {
  // The output target is completed once the input's format is known.
  copy_job job{.input_name = input_name,
               .input_arch = input_arch,
               .output_name = output_name,
               .output_fd = output_fd,
               .shown_output = shown_output ? shown_output : output_name,
               .output_target = output_target,
               .output_target_given = output_target != nullptr};
  // The output descriptor is handed over: a copy that fails before the
  // output is opened closes it, as the library does after opening it.
  auto refuse = [output_fd] {
    if (output_fd >= 0) close(output_fd);
    copier_options.status = 1;
  };
  int64_t size = tool_checked_file_size(input_name);
  if (size < 0) {
    refuse();
    return;
  }
  if (size == 0) {
    tool_warning("error: the input file '%s' is empty", input_name);
    refuse();
    return;
  }

  watch_library_errors();
  vek *in = vek_open_read(input_name, input_target);
  if (!in) {
    tool_report_object_error(input_name, nullptr, nullptr, nullptr);
    refuse();
    return;
  }
  if (vek_io_stat(in, input_status) != 0) {
    tool_report_object_error(input_name, nullptr, nullptr, nullptr);
    vek_close_without_write(in);
    refuse();
    return;
  }
  in->file_flags |= copy_input_file_flags(copier_options.debug_compression, copier_options.elf_stt_common);

  // From here on the output exists (made by the caller or by the open
  // below); a fatal error removes it with the other temporaries.
  copy_register_exit_function();
  copy_begin_output(output_name, output_fd);

  if (vek_detect_format(in, VEK_FORMAT_ARCHIVE)) {
    if (!job.output_target_given) job.output_target = in->target->target_name;
    copy_archive(&job, in);
    if (g_library_error) copier_options.status = 1;
    copy_end_output();
    return;
  }

  char **object_matching = nullptr;
  char **core_matching = nullptr;
  bool recognised = vek_detect_format_matches(in, VEK_FORMAT_OBJECT, &object_matching);
  if (!recognised) {
    vek_error_code object_error = vek_last_error();
    recognised = vek_detect_format_matches(in, VEK_FORMAT_CORE, &core_matching);
    if (!recognised) {
      vek_error_code core_error = vek_last_error();
      if (core_error != object_error) vek_set_error(object_error);
      tool_report_object_error(input_name, nullptr, nullptr, nullptr);
      if (object_error == VEK_ERR_AMBIGUOUS)
        tool_print_matching_formats(object_matching);
      else
        std::free(object_matching);
      if (core_error == VEK_ERR_AMBIGUOUS)
        tool_print_matching_formats(core_matching);
      else
        std::free(core_matching);
      vek_close_without_write(in);
      refuse();
      copy_end_output();
      return;
    }
  }
  std::free(object_matching);
  std::free(core_matching);

  if (!job.output_target_given) job.output_target = in->target->target_name;
  copy_object(&job, in);
  copy_end_output();
}

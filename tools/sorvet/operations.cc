// The archive operations: opening (or creating) an archive with its member
// list, writing it again through a temporary file beside it, positions and
// name matching, and delete, move, replace, quick append, list, print and
// extract, with the dependency record of --record-libdeps.
//
// Traps: the archive file is only ever replaced by copying a complete
// temporary over it (the file keeps its inode), so a failed write leaves it
// as it was; extracted names come from the archive and are untrusted: they
// are reduced to their base name when absolute or climbing out, opened
// without following a symbolic link, and given permission bits only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/common/finish.h"
#include "tools/common/sharix.h"
#include "tools/sorvet/archiver.h"
#include "tools/sorvet/mri.h"
#include "util/argvec.h"
#include "util/basic.h"
#include "util/fname.h"
#include "vek/archive.h"
#include "vek/format.h"

namespace {

constexpr size_t k_copy_chunk = 8192;
constexpr char k_libdeps_name[] = "__.LIBDEP";

int stat_member(vek *member, struct stat *sb) {
  const vek_format_vector *target = member->parent_archive ? member->parent_archive->target : member->target;
  return target->member_stat(member, sb);
}

void stat_member_or_die(vek *member, struct stat *sb) {
  if (stat_member(member, sb) != 0) tool_fatal("internal stat error on %s", member->file_name);
}

const char *parent_name(vek *member) {
  return member->parent_archive ? member->parent_archive->file_name : member->file_name;
}

// The name a command-line name is compared under.
const char *operand_match_name(const char *name, vek *archive) {
  return archiver_options.full_paths ? name : member_compare_name(name, archive);
}

void unlink_member(vek **link) {
  vek *m = *link;
  *link = m->next_member;
  m->next_member = nullptr;
}

[[noreturn]] void finish_without_writing() {
  set_pending_output(nullptr);
  util_exit(0);
}

[[noreturn]] void run_delete(vek *archive, char **files, int file_count) {
  archiver_option_state &o = archiver_options;
  if (file_count == 0) finish_without_writing();
  bool removed_any = false;
  for (int i = 0; i < file_count; ++i) {
    const char *name = files[i];
    if (std::strcmp(name, "__.SYMDEF") == 0) {
      archive->has_symbol_map = 0;
      o.write_index = -1;
      continue;
    }
    const char *wanted = operand_match_name(name, archive);
    bool removed = false;
    int instance = 0;
    for (vek **link = &archive->next_member; *link; link = &(*link)->next_member) {
      if (fname_compare(wanted, (*link)->file_name) != 0) continue;
      ++instance;
      if (o.counted && instance != o.count) continue;
      if (o.verbose) std::printf("d - %s\n", name);
      unlink_member(link);
      removed = removed_any = true;
      break;
    }
    if (!removed && o.verbose) std::printf("No member named `%s'\n", name);
  }
  if (removed_any)
    write_archive_file(archive);
  else
    set_pending_output(nullptr);
  util_exit(0);
}

[[noreturn]] void run_move(vek *archive, char **files, int file_count) {
  archiver_option_state &o = archiver_options;
  if (file_count == 0) util_exit(0);
  for (int i = 0; i < file_count; ++i) {
    const char *name = files[i];
    const char *wanted = operand_match_name(name, archive);
    vek **link = &archive->next_member;
    while (*link && fname_compare(wanted, (*link)->file_name) != 0) link = &(*link)->next_member;
    if (!*link) tool_fatal("no entry %s in archive %s!", name, archive->file_name);
    vek *member = *link;
    unlink_member(link);
    vek **at = find_insert_position(&archive->next_member, MEMBER_POS_END, nullptr);
    member->next_member = *at;
    *at = member;
    if (o.verbose) std::printf("m - %s\n", name);
  }
  write_archive_file(archive);
  util_exit(0);
}

bool is_libdeps_operand(const char *name, vek *archive) {
  return archiver_options.libdeps_member && fname_compare(operand_match_name(name, archive), k_libdeps_name) == 0;
}

bool append_one(vek *archive, const char *name) {
  archiver_option_state &o = archiver_options;
  vek **link = find_insert_position(&archive->next_member, MEMBER_POS_END, nullptr);
  if (is_libdeps_operand(name, archive))
    return emulation_append_object(link, o.libdeps_member, o.verbose, o.make_thin);
  return emulation_append_file(link, name, o.target_name, o.verbose, o.make_thin);
}

// Whether FILE is to replace MEMBER under u: a missing file is skipped.
bool newer_than_member(const char *file, vek *member) {
  struct stat fs;
  if (stat(file, &fs) != 0) {
    if (errno == ENOENT) return false;
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    tool_die_vek_error(file);
  }
  struct stat ms;
  stat_member_or_die(member, &ms);
  return fs.st_mtime > ms.st_mtime;
}

[[noreturn]] void run_replace(vek *archive, char **files, int file_count) {
  archiver_option_state &o = archiver_options;
  if (file_count == 0) finish_without_writing();
  bool changed = false;
  for (int i = 0; i < file_count; ++i) {
    const char *name = files[i];
    if (o.operation == ARCHIVE_OP_QUICK_APPEND) {
      if (append_one(archive, name)) changed = true;
      continue;
    }
    const char *wanted = operand_match_name(name, archive);
    vek *found = nullptr;
    for (vek *m = archive->next_member; m; m = m->next_member) {
      if (!m->member_data) continue;
      const char *stored = o.full_paths ? m->file_name : member_compare_name(m->file_name, archive);
      if (fname_compare(wanted, stored) == 0) {
        found = m;
        break;
      }
    }
    if (!found) {
      if (append_one(archive, name)) changed = true;
      continue;
    }
    if (o.newer_only && !newer_than_member(name, found)) continue;
    vek **link = find_insert_position(&archive->next_member, MEMBER_POS_AFTER, found->file_name);
    bool replaced = is_libdeps_operand(name, archive)
                        ? emulation_replace_object(link, o.libdeps_member, o.verbose)
                        : emulation_replace_file(link, name, o.target_name, o.verbose);
    if (!replaced) continue;
    changed = true;
    // The new member may sit before or after the old one.
    for (vek **l = &archive->next_member; *l; l = &(*l)->next_member) {
      if (*l == found) {
        unlink_member(l);
        break;
      }
    }
  }
  if (changed)
    write_archive_file(archive);
  else
    set_pending_output(nullptr);
  util_exit(0);
}

// Opens the destination of an extracted member without following a symbolic
// link planted under its name.
FILE *open_destination_file(const char *name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  FILE *stream = fd < 0 ? nullptr : fdopen(fd, "w");
  if (!stream) {
    if (fd >= 0) close(fd);
    std::perror(name);
    util_exit(1);
  }
  return stream;
}

}  // namespace

vek *open_archive_for_update(const char *path, const char *first_file) {
  (void)first_file;
  archiver_option_state &o = archiver_options;
  vek_set_error(VEK_ERR_NONE);
  if (!o.target_name) o.target_name = "plugin";

  struct stat sb;
  if (stat(path, &sb) != 0) {
    if (errno != ENOENT) {
      vek_set_error(VEK_ERR_SYSTEM_CALL);
      tool_die_vek_error(path);
    }
    if (!o.operation_alters) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: ", tool_program_name);
      std::perror(path);
      mri_maybe_fail();
      return nullptr;
    }
    set_pending_output(mem_strdup_or_die(path));
    vek *created = vek_open_write(path, o.target_name);
    if (!created) tool_die_vek_error(path);
    if (!vek_declare_format(created, VEK_FORMAT_ARCHIVE)) tool_die_vek_error(path);
    if (!vek_close_handle(created)) tool_die_vek_error(path);
    if (!o.silent_create) tool_warning("creating %s", path);
  }

  vek *archive = vek_open_read(path, o.target_name);
  if (!archive) tool_die_vek_error(path);
  char **matching = nullptr;
  if (!vek_detect_format_matches(archive, VEK_FORMAT_ARCHIVE, &matching)) {
    tool_report_vek_error(path);
    if (vek_last_error() == VEK_ERR_AMBIGUOUS) tool_print_matching_formats(matching);
    util_exit(1);
  }

  vek *first = vek_archive_next_member(archive, nullptr);
  if ((o.operation == ARCHIVE_OP_REPLACE || o.operation == ARCHIVE_OP_QUICK_APPEND) && first) {
    if (archive->is_thin_archive && !o.make_thin)
      tool_fatal("Cannot convert existing thin library %s to normal format", archive->file_name);
    if (!archive->is_thin_archive && o.make_thin)
      tool_fatal("Cannot convert existing library %s to thin format", archive->file_name);
  }

  vek **tail = &archive->next_member;
  for (vek *m = first; m; m = vek_archive_next_member(archive, m)) {
    *tail = m;
    tail = &m->next_member;
  }
  *tail = nullptr;
  if (vek_last_error() != VEK_ERR_NO_MORE_MEMBERS) tool_die_vek_error(path);
  return archive;
}

void write_archive_file(vek *archive) {
  archiver_option_state &o = archiver_options;
  // The status of the file read: the final copy checks that it still
  // writes into that file.
  struct stat archive_status;
  bool have_status = stat(archive->file_name, &archive_status) == 0;

  int fd = -1;
  char *temp = tool_create_temp_file(archive->file_name, &fd);
  if (!temp) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    tool_die_vek_error("could not create temporary file whilst writing archive");
  }
  set_pending_output(temp);

  // On failure the descriptor is already closed.
  vek *output = vek_fdopen_write(temp, archive->target->target_name, fd);
  if (!output) tool_die_vek_error(archive->file_name);
  if (!vek_declare_format(output, VEK_FORMAT_ARCHIVE)) tool_die_vek_error(archive->file_name);

  output->has_symbol_map = o.write_index >= 0;
  if (o.truncate_names) output->file_flags |= VEK_FILE_SHORT_MEMBER_NAMES;
  if (o.deterministic != 0) output->file_flags |= VEK_FILE_DETERMINISTIC;
  if (o.full_paths) output->file_flags |= VEK_FILE_FULL_MEMBER_PATHS;
  if (o.make_thin || archive->is_thin_archive) output->is_thin_archive = 1;

  if (!vek_archive_set_members(output, archive->next_member)) tool_die_vek_error(archive->file_name);
  archive->next_member = nullptr;

  int copy_fd = dup(fd);
  if (copy_fd < 0) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    tool_die_vek_error(archive->file_name);
  }
  if (!vek_close_handle(output)) {
    close(copy_fd);
    tool_die_vek_error(archive->file_name);
  }

  // From here the temporary is complete: a failed copy keeps it (named by
  // the warning) in case the archive was truncated.
  char *finished = o.pending_output;
  o.pending_output = nullptr;
  const char *archive_name = mem_strdup_or_die(archive->file_name);
  vek_close_handle(archive);
  int result = commit_output_file(finished, archive_name, copy_fd, have_status ? &archive_status : nullptr, false);
  std::free(finished);
  std::free(const_cast<char *>(archive_name));
  if (result != 0) util_exit(1);
}

vek **find_insert_position(vek **head, member_position default_place, const char *default_name) {
  archiver_option_state &o = archiver_options;
  member_position place = default_place;
  const char *name = default_name;
  if (o.position != MEMBER_POS_NONE) {
    place = o.position;
    name = o.position_name;
  }
  vek **link = head;
  if (place != MEMBER_POS_END) {
    for (; *link; link = &(*link)->next_member) {
      if (name && fname_compare((*link)->file_name, name) == 0)
        return place == MEMBER_POS_AFTER ? &(*link)->next_member : link;
    }
    return link;
  }
  while (*link) link = &(*link)->next_member;
  return link;
}

const char *member_compare_name(const char *name, vek *archive) {
  const char *base = util_base_name(name);
  if (archiver_options.truncate_names && archive) {
    size_t max = archive->target->member_name_max;
    if (std::strlen(base) > max) {
      char *copy = static_cast<char *>(mem_alloc_or_die(max + 1));
      std::memcpy(copy, base, max);
      copy[max] = '\0';
      return copy;
    }
  }
  return base;
}

void for_each_named_member(vek *archive, void (*action)(vek *member), char **names, int count) {
  archiver_option_state &o = archiver_options;
  if (count == 0) {
    for (vek *m = archive->next_member; m; m = m->next_member) action(m);
    return;
  }
  // The work marks: a member acted on is not matched again by a later name.
  std::vector<vek *> members;
  for (vek *m = archive->next_member; m; m = m->next_member) members.push_back(m);
  std::vector<char> done(members.size(), 0);
  for (int i = 0; i < count; ++i) {
    const char *name = names[i];
    bool acted = false;
    int instance = 0;
    for (size_t k = 0; k < members.size(); ++k) {
      vek *m = members[k];
      if (done[k]) continue;
      if (!m->file_name) {
        struct stat sb;
        stat_member(m, &sb);
        continue;
      }
      const char *stored = m->file_name;
      if (archive->is_thin_archive && !o.full_paths) stored = member_compare_name(stored, archive);
      if (fname_compare(name, stored) != 0) continue;
      ++instance;
      if (o.counted && instance != o.count) continue;
      action(m);
      done[k] = 1;
      acted = true;
      break;
    }
    if (!acted) {
      std::fflush(stdout);
      std::fprintf(stderr, "no entry %s in archive\n", name);
    }
  }
}

void list_member(vek *member) {
  archiver_option_state &o = archiver_options;
  tool_print_member_line(stdout, member, o.verbose, o.show_offsets);
}

void print_member_contents(vek *member) {
  struct stat sb;
  stat_member_or_die(member, &sb);
  if (archiver_options.verbose) std::printf("\n<%s>\n\n", member->file_name);
  if (vek_io_seek(member, 0, SEEK_SET) != 0) tool_die_vek_error(member->file_name);
  static char buffer[k_copy_chunk];
  uint64_t left = (uint64_t)sb.st_size;
  while (left > 0) {
    size_t chunk = left < k_copy_chunk ? (size_t)left : k_copy_chunk;
    if (vek_io_read(buffer, chunk, member) != (int64_t)chunk)
      tool_fatal("%s is not a valid archive", parent_name(member));
    if (std::fwrite(buffer, 1, chunk, stdout) != chunk) tool_fatal("stdout: %s", std::strerror(errno));
    left -= chunk;
  }
}

FILE *open_extract_destination(const char *member_name) {
  archiver_option_state &o = archiver_options;
  char *name;
  if (tool_archive_path_is_safe(member_name)) {
    name = mem_strdup_or_die(member_name);
  } else {
    const char *base = util_base_name(member_name);
    tool_warning("illegal output pathname for archive member: %s, using '%s' instead", member_name, base);
    name = mem_strdup_or_die(base);
  }
  if (o.output_dir && o.output_dir[0]) {
    size_t n = std::strlen(o.output_dir);
    char *joined = o.output_dir[n - 1] == '/' ? catstr_new(o.output_dir, name, nullptr)
                                              : catstr_new(o.output_dir, "/", name, nullptr);
    std::free(name);
    name = joined;
  }
  if (o.verbose) std::printf("x - %s\n", name);
  // Recorded for removal only once it is ours: a name that could not be
  // opened (a planted link, a file we may not write) is left alone.
  FILE *stream = open_destination_file(name);
  set_pending_output(name);
  return stream;
}

void extract_member(vek *member) {
  archiver_option_state &o = archiver_options;
  struct stat sb;
  if (o.preserve_dates) std::memset(&sb, 0, sizeof sb);
  stat_member_or_die(member, &sb);
  uint64_t size = (uint64_t)sb.st_size;
  if (vek_io_seek(member, 0, SEEK_SET) != 0) tool_die_vek_error(member->file_name);

  static char buffer[k_copy_chunk];
  if (size == 0) o.extract_stream = open_extract_destination(member->file_name);
  uint64_t left = size;
  while (left > 0) {
    size_t chunk = left < k_copy_chunk ? (size_t)left : k_copy_chunk;
    if (vek_io_read(buffer, chunk, member) != (int64_t)chunk)
      tool_fatal("%s is not a valid archive", parent_name(member));
    if (!o.extract_stream) o.extract_stream = open_extract_destination(member->file_name);
    if (std::fwrite(buffer, 1, chunk, o.extract_stream) != chunk)
      tool_fatal("%s: %s", o.pending_output, std::strerror(errno));
    left -= chunk;
  }

  FILE *stream = o.extract_stream;
  // Permission bits only: set-id and sticky bits from an archive are not
  // applied.
  bool flushed = std::fflush(stream) == 0;
  int saved = errno;
  if (flushed) fchmod(fileno(stream), sb.st_mode & 0777);
  bool closed = std::fclose(stream) == 0;
  o.extract_stream = nullptr;
  if (!flushed || !closed) tool_fatal("%s: %s", o.pending_output, std::strerror(flushed ? errno : saved));

  if (o.preserve_dates) {
    struct stat times = {};
    times.st_atim.tv_sec = sb.st_mtime;
    times.st_mtim.tv_sec = sb.st_mtime;
    restore_file_times(o.pending_output, &times);
  }
  set_pending_output(nullptr);
}

void build_libdeps_member(vek *archive) {
  archiver_option_state &o = archiver_options;
  vek *record = vek_new_blank_handle(k_libdeps_name, archive);
  if (!record) tool_fatal("Cannot create libdeps record.");
  const vek_format_vector *binary = vek_find_target("binary");
  if (!binary) tool_fatal("Cannot set libdeps record type to binary.");
  record->target = binary;
  if (!vek_declare_format(record, VEK_FORMAT_OBJECT)) tool_fatal("Cannot set libdeps object format.");
  if (!vek_make_memory_output(record)) tool_fatal("Cannot make libdeps object writable.");
  size_t length = std::strlen(o.libdeps_text) + 1;
  if (vek_io_write(o.libdeps_text, length, record) != (int64_t)length) tool_fatal("Cannot write libdeps record.");
  if (!vek_reread_memory_output(record)) tool_fatal("Cannot make libdeps object readable.");
  const vek_format_vector *plugin = vek_find_target("plugin");
  if (!plugin) tool_fatal("Cannot reset libdeps record type.");
  record->target = plugin;
  o.libdeps_member = record;
}

void run_archive_operation(vek *archive, char **files, int file_count) {
  switch (archiver_options.operation) {
    case ARCHIVE_OP_DELETE:
      run_delete(archive, files, file_count);
    case ARCHIVE_OP_MOVE:
      if (!archiver_options.silent_create) run_move(archive, files, file_count);
      run_replace(archive, files, file_count);
    case ARCHIVE_OP_REPLACE:
    case ARCHIVE_OP_QUICK_APPEND:
      run_replace(archive, files, file_count);
    case ARCHIVE_OP_LIST:
      for_each_named_member(archive, list_member, files, file_count);
      util_exit(0);
    case ARCHIVE_OP_PRINT:
      for_each_named_member(archive, print_member_contents, files, file_count);
      util_exit(0);
    case ARCHIVE_OP_EXTRACT:
      for_each_named_member(archive, extract_member, files, file_count);
      util_exit(0);
    case ARCHIVE_OP_NONE:
      break;
  }
  tool_fatal("no operation specified");
}

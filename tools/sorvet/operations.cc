// The archive operations: opening (or creating) an archive with its member
// list, writing it again through a temporary file beside it, positions and
// name matching, and delete, move, replace, quick append, list, print and
// extract, with the dependency record of --record-libdeps.
//
// Traps: the archive file is only ever replaced by copying a complete
// temporary over it (the file keeps its inode), so a failed write leaves it
// as it was; extracted names come from the archive and are untrusted: they
// are reduced to their base name when absolute or climbing out, never
// written through a symbolic link, and given permission bits only; an
// extracted member that would replace a file goes into a temporary beside
// it that takes the name only once the member was read whole, so a failed
// extraction leaves the file as it was (a new file is written in place and
// removed when its extraction fails). Archives of many members are edited
// through an index of the member list (member-index.h): no operation walks
// the list once per name. A listing of every member reads one member at a
// time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tools/common/finish.h"
#include "tools/common/sharix.h"
#include "tools/sorvet/archiver.h"
#include "tools/sorvet/member-index.h"
#include "tools/sorvet/mri.h"
#include "util/argvec.h"
#include "util/basic.h"
#include "util/fname.h"
#include "vek/archive.h"
#include "vek/format.h"
#include "vek/iocalls.h"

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

// The place and name find_insert_position goes by: a position modifier
// (a, b or i) overrides the default.
member_position effective_position(member_position default_place, const char *default_name, const char **name) {
  const archiver_option_state &o = archiver_options;
  *name = o.position != MEMBER_POS_NONE ? o.position_name : default_name;
  return o.position != MEMBER_POS_NONE ? o.position : default_place;
}

// Members grouped by a name, each group in list order, for finding the
// first of a name and taking members from the front.
constexpr uint32_t k_no_member = UINT32_MAX;

struct member_queues {
  std::vector<vek *> members;
  std::vector<uint32_t> next;  // the next member of the same name
  // The first and the last member of each name.
  std::unordered_map<std::string_view, std::pair<uint32_t, uint32_t>> ends;
};

void member_queues_add(member_queues *queues, const char *name, vek *member) {
  auto at = (uint32_t)queues->members.size();
  queues->members.push_back(member);
  queues->next.push_back(k_no_member);
  auto [group, fresh] = queues->ends.try_emplace(name, at, at);
  if (fresh) return;
  queues->next[group->second.second] = at;
  group->second.second = at;
}

// The first member of NAME's group, k_no_member when there is none.
uint32_t *member_queues_first(member_queues *queues, const char *name) {
  auto group = queues->ends.find(name);
  return group == queues->ends.end() ? nullptr : &group->second.first;
}

vek *member_queues_front(member_queues *queues, const char *name) {
  uint32_t *first = member_queues_first(queues, name);
  return first && *first != k_no_member ? queues->members[*first] : nullptr;
}

void member_queues_pop(member_queues *queues, const char *name) {
  uint32_t *first = member_queues_first(queues, name);
  *first = queues->next[*first];
}

[[noreturn]] void finish_without_writing() {
  set_pending_output(nullptr);
  util_exit(0);
}

// The place where find_insert_position links a member in, found through
// INDEX: the a, b and i modifiers override the default place and name.
member_index_place indexed_insert_position(const member_index *index, member_position default_place,
                                           const char *default_name) {
  const char *name = nullptr;
  member_position place = effective_position(default_place, default_name, &name);
  vek *at = place == MEMBER_POS_END || !name ? nullptr : member_index_first(index, name);
  if (!at) return member_index_end(index);
  return place == MEMBER_POS_AFTER ? member_index_after(index, at) : member_index_before(index, at);
}

[[noreturn]] void run_delete(vek *archive, char **files, int file_count) {
  archiver_option_state &o = archiver_options;
  if (file_count == 0) finish_without_writing();
  member_index index;
  member_index_build(&index, &archive->next_member);
  bool removed_any = false;
  for (int i = 0; i < file_count; ++i) {
    const char *name = files[i];
    if (std::strcmp(name, "__.SYMDEF") == 0) {
      archive->has_symbol_map = 0;
      o.write_index = -1;
      continue;
    }
    // The first member of the name, or with N the count-th.
    vek *doomed = nullptr;
    if (const member_index_name_set *named = member_index_named(&index, operand_match_name(name, archive))) {
      int instance = 0;
      for (uint32_t node : *named) {
        if (o.counted && ++instance != o.count) continue;
        doomed = member_index_member(&index, node);
        break;
      }
    }
    if (doomed) {
      if (o.verbose) std::printf("d - %s\n", name);
      member_index_unlink(&index, doomed);
      removed_any = true;
    } else if (o.verbose) {
      std::printf("No member named `%s'\n", name);
    }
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
  member_index index;
  member_index_build(&index, &archive->next_member);
  for (int i = 0; i < file_count; ++i) {
    const char *name = files[i];
    vek *member = member_index_first(&index, operand_match_name(name, archive));
    if (!member) tool_fatal("no entry %s in archive %s!", name, archive->file_name);
    member_index_unlink(&index, member);
    member_index_place at = indexed_insert_position(&index, MEMBER_POS_END, nullptr);
    member->next_member = *at.link;
    *at.link = member;
    member_index_adopt(&index, at, member->next_member);
    if (o.verbose) std::printf("m - %s\n", name);
  }
  write_archive_file(archive);
  util_exit(0);
}

bool is_libdeps_operand(const char *name, vek *archive) {
  return archiver_options.libdeps_member && fname_compare(operand_match_name(name, archive), k_libdeps_name) == 0;
}

bool append_one(member_index *index, vek *archive, const char *name) {
  archiver_option_state &o = archiver_options;
  member_index_place at = indexed_insert_position(index, MEMBER_POS_END, nullptr);
  vek *old_next = *at.link;
  bool added = is_libdeps_operand(name, archive)
                   ? emulation_append_object(at.link, o.libdeps_member, o.verbose, o.make_thin)
                   : emulation_append_file(at.link, name, o.target_name, o.verbose, o.make_thin);
  member_index_adopt(index, at, old_next);
  return added;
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
  bool record_named = false;
  member_index index;
  member_index_build(&index, &archive->next_member);
  // The members read from the archive by the name they are matched under,
  // in list order: a replaced member leaves its queue.
  member_queues read_members;
  if (o.operation != ARCHIVE_OP_QUICK_APPEND) {
    for (vek *m = archive->next_member; m; m = m->next_member) {
      if (m->member_data)
        member_queues_add(&read_members, o.full_paths ? m->file_name : member_compare_name(m->file_name, archive), m);
    }
  }
  for (int i = 0; i < file_count; ++i) {
    const char *name = files[i];
    // The dependency record is one member, and the first naming of it puts
    // it in place. Named again (its name given as well, or a file of that
    // name), it has nothing left to add: linking it in a second time (or its
    // members, were its text an archive) would close the list into a loop.
    if (is_libdeps_operand(name, archive)) {
      if (record_named) continue;
      record_named = true;
    }
    if (o.operation == ARCHIVE_OP_QUICK_APPEND) {
      if (append_one(&index, archive, name)) changed = true;
      continue;
    }
    const char *key = operand_match_name(name, archive);
    vek *found = member_queues_front(&read_members, key);
    if (!found) {
      if (append_one(&index, archive, name)) changed = true;
      continue;
    }
    if (o.newer_only && !newer_than_member(name, found)) continue;
    member_index_place at = indexed_insert_position(&index, MEMBER_POS_AFTER, found->file_name);
    vek *old_next = *at.link;
    bool replaced = is_libdeps_operand(name, archive)
                        ? emulation_replace_object(at.link, o.libdeps_member, o.verbose)
                        : emulation_replace_file(at.link, name, o.target_name, o.verbose);
    member_index_adopt(&index, at, old_next);
    if (!replaced) continue;
    changed = true;
    member_queues_pop(&read_members, key);
    // The new member may sit before or after the old one.
    member_index_unlink(&index, found);
  }
  if (changed)
    write_archive_file(archive);
  else
    set_pending_output(nullptr);
  util_exit(0);
}

// The name an extracted member is being written under, and whether its
// bytes go straight into a new file of that name or into the temporary
// named by pending_output, which takes the name only once the member was
// read whole.
std::string g_extract_target;
bool g_extract_in_place;

// Opens the file an extracted member is written into and records it as
// pending_output, so that an early exit removes it. Where no file of the
// name exists there is nothing to keep, and the member goes straight into
// a new one (exclusive creation, which also refuses a symbolic link of the
// name). Otherwise it goes into a temporary beside NAME, after checking
// that NAME is no symbolic link (one planted under a member's name is left
// alone, as is the file it leads to) and that it may be written. A
// failure, such as a directory that does not exist, is reported under NAME
// and ends the program.
int open_extract_file(const char *name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    set_pending_output(mem_strdup_or_die(name));
    g_extract_in_place = true;
    return fd;
  }
  if (errno != EEXIST) {
    std::perror(name);
    util_exit(1);
  }
  // A symbolic link, or a file this user may not write, stays as it is:
  // the rename at the end would replace either.
  struct stat sb;
  if (lstat(name, &sb) == 0 && (S_ISLNK(sb.st_mode) || access(name, W_OK) != 0)) {
    if (S_ISLNK(sb.st_mode)) errno = ELOOP;
    std::perror(name);
    util_exit(1);
  }
  char *temp = tool_create_temp_file(name, &fd);
  if (!temp) {
    std::perror(name);
    util_exit(1);
  }
  set_pending_output(temp);
  g_extract_in_place = false;
  return fd;
}

// The archive at PATH opened and recognised (made first when the operation
// alters it and it does not exist), its members not read yet; null, after
// the message, when a listing or extraction names no archive that exists.
vek *open_archive_unread(const char *path) {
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
  return archive;
}

// After vek_archive_next_member gave no member past PREVIOUS (null: none at
// all): true at the end of the archive; false when the walk stopped at a
// damaged archive or at a member file of a thin archive that cannot be
// opened, with *FAILED_NAME, for such a member file, its path as the
// archive stores it (valid until the next call).
bool member_walk_finished(vek *archive, vek *previous, const char **failed_name) {
  if (vek_last_error() == VEK_ERR_NO_MORE_MEMBERS) return true;
  // A member file of a thin archive that cannot be opened is named as the
  // archive stores it: the archive itself is fine.
  if (archive->is_thin_archive && vek_last_error() == VEK_ERR_SYSTEM_CALL) {
    int saved = errno;
    vek_archive_data *ad = vek_archive_data_of(archive);
    uint64_t at = previous ? previous->header_origin : ad->first_member_pos;
    vek_member_data *rec = nullptr;
    if (vek_io_seek(archive, (int64_t)at, SEEK_SET) == 0) rec = archive->target->parse_member_header(archive);
    if (rec) {
      static std::string stored;
      stored = rec->name;
      std::free(rec);
      *failed_name = stored.c_str();
    }
    errno = saved;
    vek_set_error(VEK_ERR_SYSTEM_CALL);
  }
  return false;
}

}  // namespace

vek *open_archive_for_update(const char *path, const char *first_file) {
  (void)first_file;
  archiver_option_state &o = archiver_options;
  vek *archive = open_archive_unread(path);
  if (!archive) return nullptr;
  vek *first = vek_archive_next_member(archive, nullptr);
  if ((o.operation == ARCHIVE_OP_REPLACE || o.operation == ARCHIVE_OP_QUICK_APPEND) && first) {
    if (archive->is_thin_archive && !o.make_thin)
      tool_fatal("Cannot convert existing thin library %s to normal format", archive->file_name);
    if (!archive->is_thin_archive && o.make_thin)
      tool_fatal("Cannot convert existing library %s to thin format", archive->file_name);
  }

  const char *failed_name = path;
  if (!link_archive_members(archive, first, &archive->next_member, &failed_name)) tool_die_vek_error(failed_name);
  return archive;
}

bool link_archive_members(vek *archive, vek *first, vek **head, const char **failed_name) {
  vek **tail = head;
  vek *previous = nullptr;
  for (vek *m = first; m; m = vek_archive_next_member(archive, m)) {
    *tail = m;
    tail = &m->next_member;
    previous = m;
  }
  *tail = nullptr;
  return member_walk_finished(archive, previous, failed_name);
}

void list_whole_archive(const char *path) {
  archiver_option_state &o = archiver_options;
  vek *archive = open_archive_unread(path);
  if (!archive) util_exit(9);
  // Each member is listed into memory and closed before the next is read:
  // the listing of a large archive never holds all its members at once.
  // It is shown only once the walk has reached the end, so that a damaged
  // archive shows its message and no part of a listing, as when the whole
  // member list is read first.
  char *text = nullptr;
  size_t length = 0;
  FILE *listing = open_memstream(&text, &length);
  const char *failed_name = path;
  if (!listing) {
    if (!link_archive_members(archive, vek_archive_next_member(archive, nullptr), &archive->next_member, &failed_name))
      tool_die_vek_error(failed_name);
    run_archive_operation(archive, nullptr, 0);
  }
  vek *member = vek_archive_next_member(archive, nullptr);
  if (!member && !member_walk_finished(archive, nullptr, &failed_name)) tool_die_vek_error(failed_name);
  while (member) {
    tool_print_member_line(listing, member, o.verbose, o.show_offsets);
    vek *next = vek_archive_next_member(archive, member);
    if (!next && !member_walk_finished(archive, member, &failed_name)) tool_die_vek_error(failed_name);
    vek_close_without_write(member);
    member = next;
  }
  std::fclose(listing);
  if (length > 0 && vek_call_fwrite(text, 1, length, stdout) != length) tool_fatal("stdout: %s", std::strerror(errno));
  std::free(text);
  util_exit(0);
}

void write_archive_file(vek *archive) {
  archiver_option_state &o = archiver_options;
  // The status of the file read: the final copy checks that it still
  // writes into that file.
  struct stat archive_status;
  bool have_status = stat(archive->file_name, &archive_status) == 0;
  // An archive this run created (the pending output until now) is removed
  // by a failed exit until its contents are in it.
  o.created_archive = o.pending_output;
  o.pending_output = nullptr;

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

  // The archive read is closed before its file is touched, so that a close
  // that fails leaves it as it was (the temporary goes at exit).
  const char *archive_name = mem_strdup_or_die(archive->file_name);
  if (!vek_close_handle(archive)) {
    close(copy_fd);
    tool_die_vek_error(archive_name);
  }

  // From here the temporary is complete and the finishing step settles it:
  // removed, or kept and named when a failed copy damaged the archive. It
  // stays tracked for interrupts until then (the finishing step holds them
  // during the copy and untracks it).
  char *finished = o.pending_output;
  o.pending_output = nullptr;
  int result = commit_output_file(finished, archive_name, copy_fd, have_status ? &archive_status : nullptr, false);
  std::free(finished);
  std::free(const_cast<char *>(archive_name));
  // Done, or another file took the name: it is not ours to remove.
  if (result == 0 || result == COPY_TARGET_REPLACED) forget_created_archive();
  if (result != 0) util_exit(1);
}

vek **find_insert_position(vek **head, member_position default_place, const char *default_name) {
  const char *name = nullptr;
  member_position place = effective_position(default_place, default_name, &name);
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
      // Each shortened name is kept once for the rest of the run; the set's
      // nodes do not move, so the pointers stay valid.
      static std::unordered_set<std::string> shortened;
      return shortened.emplace(base, max).first->c_str();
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
  // The members by the name they are matched under. A member acted on is
  // marked done and not matched again by a later name; the done members at
  // the front of a group are dropped from it as they are met.
  member_queues named;
  for (vek *m = archive->next_member; m; m = m->next_member) {
    if (!m->file_name) {
      struct stat sb;
      stat_member(m, &sb);
      continue;
    }
    const char *stored = m->file_name;
    if (archive->is_thin_archive && !o.full_paths) stored = member_compare_name(stored, archive);
    member_queues_add(&named, stored, m);
  }
  std::vector<char> done(named.members.size(), 0);
  for (int i = 0; i < count; ++i) {
    const char *name = names[i];
    // Reduced to the member-name form as for d and r, so that every
    // operation finds a member under the same command-line name.
    uint32_t *first = member_queues_first(&named, operand_match_name(name, archive));
    bool acted = false;
    if (first) {
      while (*first != k_no_member && done[*first]) *first = named.next[*first];
      int instance = 0;
      for (uint32_t k = *first; k != k_no_member; k = named.next[k]) {
        if (done[k]) continue;
        ++instance;
        if (o.counted && instance != o.count) continue;
        action(named.members[k]);
        done[k] = 1;
        acted = true;
        break;
      }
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

int open_extract_destination(const char *member_name) {
  archiver_option_state &o = archiver_options;
  // No file can be written under a last component of ".", ".." or nothing
  // (both dots name directories, and the name would end in a slash): the
  // member is refused before anything is made, as a destination that
  // cannot be opened is.
  const char *last = util_base_name(member_name);
  if (last[0] == 0 || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0)
    tool_fatal("%s: an archive member cannot be extracted under this name", member_name);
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
  int fd = open_extract_file(name);
  g_extract_target = name;
  std::free(name);
  return fd;
}

void extract_member(vek *member) {
  archiver_option_state &o = archiver_options;
  struct stat sb;
  if (o.preserve_dates) std::memset(&sb, 0, sizeof sb);
  stat_member_or_die(member, &sb);
  uint64_t size = (uint64_t)sb.st_size;
  if (vek_io_seek(member, 0, SEEK_SET) != 0) tool_die_vek_error(member->file_name);

  static char buffer[k_copy_chunk];
  if (size == 0) o.extract_fd = open_extract_destination(member->file_name);
  uint64_t left = size;
  while (left > 0) {
    size_t chunk = left < k_copy_chunk ? (size_t)left : k_copy_chunk;
    if (vek_io_read(buffer, chunk, member) != (int64_t)chunk)
      tool_fatal("%s is not a valid archive", parent_name(member));
    if (o.extract_fd < 0) o.extract_fd = open_extract_destination(member->file_name);
    if (!vek_write_all(o.extract_fd, buffer, chunk)) tool_fatal("%s: %s", g_extract_target.c_str(), std::strerror(errno));
    left -= chunk;
  }

  // Permission bits only: set-id and sticky bits from an archive are not
  // applied.
  fchmod(o.extract_fd, sb.st_mode & 0777);
  int fd = o.extract_fd;
  o.extract_fd = -1;
  const char *target = g_extract_target.c_str();
  if (vek_call_close(fd) != 0) {
    int saved = errno;
    remove_partial_output();
    tool_fatal("%s: %s", target, std::strerror(saved));
  }
  if (!g_extract_in_place && vek_call_rename(o.pending_output, target) != 0) tool_fatal("%s: %s", target, std::strerror(errno));
  set_pending_output(nullptr);

  if (o.preserve_dates) {
    struct stat times = {};
    times.st_atim.tv_sec = sb.st_mtime;
    times.st_mtim.tv_sec = sb.st_mtime;
    restore_file_times(target, &times);
  }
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

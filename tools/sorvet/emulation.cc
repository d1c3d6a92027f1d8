// The emulation hooks: the one built-in emulation, which has no options of
// its own and adds and replaces members by linking them into the list; and
// the opening of the files that become members.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "tools/common/sharix.h"
#include "tools/sorvet/archiver.h"
#include "vek/archive.h"
#include "vek/format.h"
#include "vek/iocalls.h"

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
    // A damaged archive is refused whole: adding what could be read would
    // drop the members after the damage without a word.
    if (vek_last_error() != VEK_ERR_NO_MORE_MEMBERS) tool_die_vek_error(handle->file_name);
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
  vek *handle = open_member_file(file_name, target_name);
  if (!handle) tool_die_vek_error(file_name);
  return handle;
}

// A small member file read whole when it was opened: the parts of its
// status that the library asks for (what an archive member header records)
// and its bytes, which follow the record in the same heap block, served to
// the library through the handle's read and stat callbacks. A whole
// `struct stat` would more than double the record of a file of a few bytes.
struct whole_file {
  struct timespec mtime;
  uint64_t size;
  uint32_t mode;
  uint32_t uid;
  uint32_t gid;
  bool handed_over;  // to a handle, which frees it when it closes

  unsigned char *bytes() { return reinterpret_cast<unsigned char *>(this + 1); }
  const unsigned char *bytes() const { return reinterpret_cast<const unsigned char *>(this + 1); }
};

// Files up to this size are read whole when opened, as long as all of them
// together stay within the budget; larger ones are read through the file
// cache. An archive of many small files is then built with one open and
// one read per file: the format probes and the final copy read the bytes
// kept, and the cache never has to close a file and open it again by name
// (a cache holds only so many open files).
constexpr uint64_t k_whole_file_max = 64 * 1024;
constexpr uint64_t k_whole_budget = 32 * 1024 * 1024;
uint64_t g_whole_bytes;

// The handles of files read whole, held until the program ends, as the
// file cache holds those it opens: a member list may drop one (a module
// replaced or deleted again, an archive whose members were added one by
// one and are still read through it) without closing it.
// The list itself is never destroyed, so the handles stay reachable to
// the end.
std::vector<vek *> &whole_handles() {
  static auto *handles = new std::vector<vek *>;
  return *handles;
}

void *whole_open(vek *, void *file) {
  static_cast<whole_file *>(file)->handed_over = true;
  return file;
}

int64_t whole_read(vek *, void *stream, void *buffer, int64_t count, int64_t position) {
  const auto *w = static_cast<const whole_file *>(stream);
  uint64_t size = w->size;
  uint64_t at = (uint64_t)position;
  uint64_t n = at < size ? size - at : 0;
  if (n > (uint64_t)count) n = (uint64_t)count;
  if (n) std::memcpy(buffer, w->bytes() + at, n);
  if (n < (uint64_t)count) vek_set_error(VEK_ERR_TRUNCATED);
  return (int64_t)n;
}

int whole_close(vek *, void *stream) {
  auto *w = static_cast<whole_file *>(stream);
  g_whole_bytes -= w->size;
  std::free(w);
  return 0;
}

int whole_stat(vek *, void *stream, struct stat *sb) {
  const auto *w = static_cast<const whole_file *>(stream);
  *sb = {};
  sb->st_mode = (mode_t)w->mode;
  sb->st_uid = (uid_t)w->uid;
  sb->st_gid = (gid_t)w->gid;
  sb->st_size = (off_t)w->size;
  sb->st_mtim = w->mtime;
  sb->st_nlink = 1;
  return 0;
}

// Reads the whole of FD, whose status is SB, into a new record; null when
// a read fails or the file turns out shorter.
whole_file *read_whole(int fd, const struct stat &sb) {
  uint64_t size = (uint64_t)sb.st_size;
  void *block = std::malloc(sizeof(whole_file) + size);
  if (!block) return nullptr;
  auto *w = new (block) whole_file{sb.st_mtim, size, (uint32_t)sb.st_mode, (uint32_t)sb.st_uid, (uint32_t)sb.st_gid,
                                   false};
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, w->bytes() + done, size - done, (off_t)done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::free(block);
      return nullptr;
    }
    done += (uint64_t)n;
  }
  return w;
}

}  // namespace

vek *open_member_file(const char *file_name, const char *target_name, bool *read_failed) {
  if (read_failed) *read_failed = false;
  int fd = open(file_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    return nullptr;
  }
  struct stat sb;
  bool small = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && (uint64_t)sb.st_size <= k_whole_file_max &&
               (uint64_t)sb.st_size <= k_whole_budget - g_whole_bytes;
  whole_file *whole = small ? read_whole(fd, sb) : nullptr;
  if (!whole) {
    // Read through the file cache, which may close it and open it again by
    // name (it checks that the name still leads to this file).
    vek *handle = vek_fdopenr(file_name, target_name, fd);
    if (handle) handle->cacheable = 1;
    return handle;
  }
  // The file was read whole; a close that fails all the same is the file's
  // failure, reported under its name.
  if (vek_call_close(fd) != 0) {
    std::free(whole);
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    if (read_failed) *read_failed = true;
    return nullptr;
  }
  g_whole_bytes += (uint64_t)sb.st_size;
  vek *handle = vek_open_with_callbacks(file_name, target_name, whole_open, whole, whole_read, whole_close, whole_stat);
  if (!handle && !whole->handed_over) whole_close(nullptr, whole);
  if (handle) whole_handles().push_back(handle);
  return handle;
}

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

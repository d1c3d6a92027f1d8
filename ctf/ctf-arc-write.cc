// Writing CTF archives: the header and member table through a shared
// mapping of the file's first bytes, each member as a length word and the
// dictionary (compressed from a size threshold on), padded to 8 bytes, then
// the name table in the order the names were given.
//
// The length word of a member counts itself too (the dictionary's length
// plus 8); the reader hands it on unchanged as the member's size.
//
// Writing to a path never loses the old file: the archive goes to a
// temporary file beside the path's final target (a symbolic link is
// followed), which replaces the target only once it is complete. The target
// therefore gets a new inode.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "vek/iocalls.h"

namespace {

struct ctf_arc_entry {
  uint64_t name_offset;
  uint64_t dict_offset;
};

void ctf_arc_put(unsigned char *base, uint64_t off, uint64_t v) { std::memcpy(base + off, &v, 8); }

// The final target of PATH: symbolic links followed, also when the target
// does not exist yet.
std::string ctf_resolve_target(const char *path) {
  std::string cur = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(cur.c_str(), &st) < 0 || !S_ISLNK(st.st_mode)) break;
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink(cur.c_str(), buf.data(), PATH_MAX);
    if (n <= 0) break;
    std::string target(buf.data(), static_cast<size_t>(n));
    if (target[0] != '/') {
      size_t slash = cur.rfind('/');
      target = (slash == std::string::npos ? std::string() : cur.substr(0, slash + 1)) + target;
    }
    cur = target;
  }
  return cur;
}

}  // namespace

int ctf_arc_write_descriptor(int fd, ctf_dict **dicts, size_t count, const char **names, size_t threshold) {
  ctf_dict *report = count > 0 ? dicts[0] : nullptr;
  const uint64_t headersz = CTF_ARC_HEADER_SIZE + CTF_ARC_MEMBER_SIZE * count;
  ctf_debug_printf("Writing CTF archive with %lu files\n", static_cast<unsigned long>(count));
  ctf_debug_printf("headersz is %lu\n", static_cast<unsigned long>(headersz));

  unsigned char *header = nullptr;
  char *namebuf = nullptr;
  auto fail = [&](int code, const char *message) {
    std::free(namebuf);
    if (header) munmap(header, headersz);
    ctf_queue_diagnostic(report, 0, code, "%s", message);
    return code;
  };

  const unsigned char zero = 0;
  if (lseek(fd, static_cast<off_t>(headersz - 1), SEEK_SET) < 0 || !vek_write_all(fd, &zero, 1))
    return fail(errno, "ctf_arc_write(): cannot extend file while writing");
  void *map = mmap(nullptr, headersz, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return fail(errno, "ctf_arc_write(): cannot mmap");
  header = static_cast<unsigned char *>(map);
  ctf_arc_put(header, 0, CTF_ARC_MAGIC);
  ctf_arc_put(header, 8, count > 0 ? static_cast<uint64_t>(ctf_get_data_model(dicts[0])) : 0);
  ctf_arc_put(header, 16, count);
  ctf_arc_put(header, 32, headersz);

  size_t names_len = 0;
  for (size_t i = 0; i < count; ++i) names_len += std::strlen(names[i]) + 1;
  namebuf = static_cast<char *>(std::malloc(names_len ? names_len : 1));
  if (!namebuf) return fail(errno ? errno : ENOMEM, "ctf_arc_write(): error writing named CTF to archive");

  std::vector<ctf_arc_entry> entries(count);
  size_t name_at = 0;
  if (lseek(fd, static_cast<off_t>(headersz), SEEK_SET) < 0)
    return fail(errno, "ctf_arc_write(): cannot determine file position while writing to archive");
  for (size_t i = 0; i < count; ++i) {
    const size_t len = std::strlen(names[i]) + 1;
    std::memcpy(namebuf + name_at, names[i], len);
    auto member_fail = [&](int code) {
      return fail(code, code < ECTF_BASE ? "ctf_arc_write(): cannot determine file position while writing to archive"
                                         : "ctf_arc_write(): cannot write CTF file to archive");
    };
    const off_t start = lseek(fd, 0, SEEK_CUR);
    if (start < 0) return member_fail(errno);
    const uint64_t none = 0;
    if (!vek_write_all(fd, &none, 8)) return member_fail(errno);
    if (ctf_compress_write(dicts[i], fd, threshold) < 0) return member_fail(ctf_last_error(dicts[i]));
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0) return member_fail(errno);
    const uint64_t length = static_cast<uint64_t>(end - start);
    if (lseek(fd, start, SEEK_SET) < 0 || !vek_write_all(fd, &length, 8)) return member_fail(errno);
    if (lseek(fd, (end + 7) & ~off_t{7}, SEEK_SET) < 0) return member_fail(errno);
    entries[i] = {name_at, static_cast<uint64_t>(start) - headersz};
    name_at += len;
  }
  std::sort(entries.begin(), entries.end(), [&](const ctf_arc_entry &a, const ctf_arc_entry &b) {
    return std::strcmp(namebuf + a.name_offset, namebuf + b.name_offset) < 0;
  });
  for (size_t i = 0; i < count; ++i) {
    ctf_arc_put(header, CTF_ARC_HEADER_SIZE + i * CTF_ARC_MEMBER_SIZE, entries[i].name_offset);
    ctf_arc_put(header, CTF_ARC_HEADER_SIZE + i * CTF_ARC_MEMBER_SIZE + 8, entries[i].dict_offset);
  }
  const off_t names_off = lseek(fd, 0, SEEK_CUR);
  if (names_off < 0) return fail(errno, "ctf_arc_write(): cannot get current file position in archive");
  ctf_arc_put(header, 24, static_cast<uint64_t>(names_off));
  if (!vek_write_all(fd, namebuf, names_len))
    return fail(errno, "ctf_arc_write(): cannot write name table to archive");
  std::free(namebuf);
  namebuf = nullptr;
  if (msync(header, headersz, MS_ASYNC) < 0) return fail(errno, "ctf_arc_write(): cannot sync archive header");
  unsigned char *mapped = header;
  header = nullptr;
  if (munmap(mapped, headersz) < 0) return fail(errno, "ctf_arc_write(): cannot unmap archive header");
  return 0;
}

int ctf_arc_write(const char *path, ctf_dict **dicts, size_t count, const char **names, size_t threshold) {
  ctf_dict *report = count > 0 ? dicts[0] : nullptr;
  const std::string target = ctf_resolve_target(path);
  std::string temp = target + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    ctf_queue_diagnostic(report, 0, err, "ctf_arc_write(): cannot create %s", path);
    return err;
  }
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) < 0) {
    int err = errno;
    close(fd);
    unlink(temp.c_str());
    ctf_queue_diagnostic(report, 0, err, "ctf_arc_write(): cannot create %s", path);
    return err;
  }
  if (int err = ctf_arc_write_descriptor(fd, dicts, count, names, threshold)) {
    close(fd);
    unlink(temp.c_str());
    return err;
  }
  if (close(fd) < 0) {
    ctf_queue_diagnostic(report, 0, errno, "ctf_arc_write(): cannot close after writing to archive");
    unlink(temp.c_str());
    return -1;
  }
  if (rename(temp.c_str(), target.c_str()) < 0) {
    int err = errno;
    unlink(temp.c_str());
    ctf_queue_diagnostic(report, 0, err, "ctf_arc_write(): cannot create %s", path);
    return err;
  }
  return 0;
}

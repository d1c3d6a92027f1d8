// The cache of open files: a bounded number of stdio streams stay open, in
// a ring ordered by last use; the least recently used stream that may be
// closed is closed when the limit is reached and reopened by name, and
// positioned again, on its next use.
//
// A file reopened by name must be the file first opened: its device and
// inode are remembered and a stream that leads elsewhere is refused. Output
// files are never closed behind the writer's back.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "util/tempfile.h"
#include "vek/libvek.h"

namespace {

vek *g_head = nullptr;
uint32_t g_open_count = 0;

FILE *stream_of(vek *h) { return static_cast<FILE *>(h->stream); }

void ring_insert_head(vek *h) {
  if (!g_head) {
    h->cache_next = h->cache_prev = h;
  } else {
    h->cache_next = g_head;
    h->cache_prev = g_head->cache_prev;
    h->cache_prev->cache_next = h;
    g_head->cache_prev = h;
  }
  g_head = h;
}

void ring_remove(vek *h) {
  if (h->cache_next == h) {
    g_head = nullptr;
  } else {
    h->cache_prev->cache_next = h->cache_next;
    h->cache_next->cache_prev = h->cache_prev;
    if (g_head == h) g_head = h->cache_next;
  }
  h->cache_next = h->cache_prev = nullptr;
}

void remember_file_id(vek *h, FILE *f) {
  struct stat sb;
  if (!h->file_id_known && fstat(fileno(f), &sb) == 0) {
    h->file_dev = (uint64_t)sb.st_dev;
    h->file_ino = (uint64_t)sb.st_ino;
    h->file_id_known = true;
  }
}

// A reopened stream must lead to the file first opened under the name.
bool same_file(vek *h, FILE *f) {
  if (!h->file_id_known) return true;
  struct stat sb;
  if (fstat(fileno(f), &sb) != 0) return false;
  return (uint64_t)sb.st_dev == h->file_dev && (uint64_t)sb.st_ino == h->file_ino;
}

// Creates a new output file without following a symbolic link planted
// under its name.
FILE *create_output(const char *name) {
  int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  // A name that is still there was kept on purpose (an empty file made
  // beforehand, a device): open it as it is, but never through a link.
  if (fd < 0 && errno == EEXIST) fd = open(name, O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w+");
  if (!f) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return f;
}

struct cache_lock {
  bool ok;
  cache_lock() : ok(_vek_enter_lock()) {}
  bool release() { return _vek_leave_lock(); }
};

// The stream for one operation: the head's own, or through the lookup.
FILE *stream_for(vek *h, int flags) {
  if (h == g_head) return stream_of(h);
  return vek_cache_lookup_worker(h, flags);
}

// A file with a whole-file mapping (see _vek_read_only_view; an archive
// gets one when it is recognised) is read through it: its many small reads
// (member headers, the format probes of every member, headers and tables)
// are copies from the mapping, and its seeks only move the handle's own
// position. From the moment the mapping is made the stream's position is
// not kept, so it is set again before the stream is used. Large reads still
// go through the stream, so that they do not leave the file's pages mapped
// in the process.
constexpr uint64_t k_mapped_read_max = 64 * 1024;

bool reads_from_map(const vek *h) { return h->whole_map != nullptr; }

}  // namespace

uint32_t _vek_cache_max_open() {
  static uint32_t limit = [] {
    uint64_t n;
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      n = rl.rlim_cur;
    else
      n = (uint64_t)sysconf(_SC_OPEN_MAX);
    n /= 8;
    return (uint32_t)(n < 10 ? 10 : n);
  }();
  return limit;
}

bool _vek_cache_add(vek *handle) {
  if (!handle->stream) VEK_ASSERT(handle->stream != nullptr);
  if (g_open_count >= _vek_cache_max_open() && !_vek_cache_close_one()) return false;
  handle->io = &vek_cache_io_ops;
  ring_insert_head(handle);
  handle->file_flags &= ~VEK_FILE_CLOSED_BY_CACHE;
  ++g_open_count;
  if (handle->stream) remember_file_id(handle, stream_of(handle));
  return true;
}

bool vek_cache_add_handle(vek *handle) {
  if (!_vek_enter_lock()) return false;
  bool ok = _vek_cache_add(handle);
  return _vek_leave_lock() && ok;
}

bool _vek_cache_close_one() {
  if (!g_head) return true;
  vek *h = g_head->cache_prev;
  for (;;) {
    if (h->cacheable && !(h->direction & VEK_OPEN_WRITE)) break;
    if (h == g_head) return true;
    h = h->cache_prev;
  }
  if (!reads_from_map(h)) h->position = (uint64_t)ftello(stream_of(h));
  return _vek_cache_delete(h);
}

bool _vek_cache_delete(vek *handle) {
  bool ok = true;
  if (std::fclose(stream_of(handle)) != 0) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    ok = false;
  }
  if (handle->cache_next) ring_remove(handle);
  handle->stream = nullptr;
  handle->file_flags |= VEK_FILE_CLOSED_BY_CACHE;
  if (g_open_count == 0)
    VEK_ASSERT(g_open_count != 0);
  else
    --g_open_count;
  return ok;
}

FILE *_vek_cache_open(vek *handle) {
  handle->cacheable = 1;
  if (g_open_count >= _vek_cache_max_open() && !_vek_cache_close_one()) return nullptr;
  FILE *f = nullptr;
  if (!(handle->direction & VEK_OPEN_WRITE)) {
    f = _vek_fopen_cloexec(handle->file_name, "r");
  } else if (handle->opened_once) {
    f = _vek_fopen_cloexec(handle->file_name, "r+");
    if (!f) f = create_output(handle->file_name);
  } else {
    struct stat sb;
    if (stat(handle->file_name, &sb) == 0 && sb.st_size != 0) util_unlink_regular(handle->file_name);
    f = create_output(handle->file_name);
    handle->opened_once = 1;
  }
  if (f && !same_file(handle, f)) {
    std::fclose(f);
    f = nullptr;
    errno = ESTALE;
  }
  handle->stream = f;
  if (!f) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    return nullptr;
  }
  if (!_vek_cache_add(handle)) return nullptr;
  return f;
}

FILE *vek_cache_open_file(vek *handle) {
  if (!_vek_enter_lock()) return nullptr;
  FILE *f = _vek_cache_open(handle);
  if (!_vek_leave_lock()) return nullptr;
  return f;
}

FILE *vek_cache_lookup_worker(vek *handle, int flags) {
  if ((handle->file_flags & VEK_FILE_IN_MEMORY) ||
      (handle->parent_archive && !handle->parent_archive->is_thin_archive))
    _vek_internal_abort(__FILE__, __LINE__, "vek_cache_lookup_worker");
  if (handle->uncloseable) {
    if (!handle->stream) _vek_internal_abort(__FILE__, __LINE__, "vek_cache_lookup_worker");
    return stream_of(handle);
  }
  if (handle->stream) {
    if (handle != g_head) {
      ring_remove(handle);
      ring_insert_head(handle);
    }
    return stream_of(handle);
  }
  if (flags & VEK_CACHE_NO_OPEN) return nullptr;
  FILE *f = _vek_cache_open(handle);
  if (f) {
    if (flags & VEK_CACHE_NO_SEEK) return f;
    if (fseeko(f, (off_t)handle->position, SEEK_SET) == 0 || (flags & VEK_CACHE_NO_SEEK_ERROR)) return f;
    vek_set_error(VEK_ERR_SYSTEM_CALL);
  }
  _vek_report_error("reopening %pB: %s", handle, vek_error_message(vek_last_error()));
  return nullptr;
}

bool vek_cache_close_file(vek *handle) {
  if (!_vek_enter_lock()) return false;
  bool ok = true;
  if (handle->io == &vek_cache_io_ops && handle->stream) ok = _vek_cache_delete(handle);
  return _vek_leave_lock() && ok;
}

bool vek_cache_close_all() {
  if (!_vek_enter_lock()) return false;
  bool ok = true;
  while (g_head && g_head->io == &vek_cache_io_ops && g_head->stream) {
    vek *before = g_head;
    if (!_vek_cache_delete(g_head)) ok = false;
    if (g_head == before) break;
  }
  return _vek_leave_lock() && ok;
}

bool vek_cache_set_uncloseable(vek *handle, bool value, bool *previous) {
  if (!_vek_enter_lock()) return false;
  if (previous) *previous = handle->uncloseable;
  bool ok = true;
  if ((bool)handle->uncloseable != value && handle->io == &vek_cache_io_ops &&
      !(handle->file_flags & VEK_FILE_IN_MEMORY) &&
      !(handle->parent_archive && !handle->parent_archive->is_thin_archive)) {
    if (value) {
      FILE *f = handle == g_head ? stream_of(handle) : vek_cache_lookup_worker(handle, 0);
      if (!f) {
        ok = false;
      } else {
        ring_remove(handle);
      }
    } else {
      ring_insert_head(handle);
    }
  }
  if (ok) handle->uncloseable = value;
  return _vek_leave_lock() && ok;
}

uint32_t vek_cache_open_count() { return g_open_count; }

int _vek_cache_descriptor(vek *handle) {
  if (handle->file_flags & VEK_FILE_IN_MEMORY) return -1;
  cache_lock lock;
  if (!lock.ok) return -1;
  FILE *f = stream_for(handle, 0);
  int fd = -1;
  if (f) {
    if (std::fflush(f) == 0)
      fd = fileno(f);
    else
      vek_set_error(VEK_ERR_SYSTEM_CALL);
  }
  if (!lock.release()) return -1;
  return fd;
}

// ---------------------------------------------------------------------------
// The cache's operation table

namespace {

int64_t cache_iov_read(vek *h, void *buffer, uint64_t count) {
  if (reads_from_map(h) && count <= k_mapped_read_max) {
    uint64_t n = h->position < h->whole_map_size ? h->whole_map_size - h->position : 0;
    if (n > count) n = count;
    if (n) std::memcpy(buffer, h->whole_map + h->position, n);
    if (n < count) vek_set_error(VEK_ERR_TRUNCATED);
    return (int64_t)n;
  }
  cache_lock lock;
  if (!lock.ok) return -1;
  FILE *f = stream_for(h, 0);
  if (!f) {
    lock.release();
    return -1;
  }
  if (reads_from_map(h) && fseeko(f, (off_t)h->position, SEEK_SET) != 0) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    lock.release();
    return -1;
  }
  uint64_t done = 0;
  auto *out = static_cast<unsigned char *>(buffer);
  while (done < count) {
    uint64_t part = count - done;
    if (part > 0x800000) part = 0x800000;
    size_t n = std::fread(out + done, 1, part, f);
    done += n;
    if (n < part) {
      vek_set_error(std::ferror(f) ? VEK_ERR_SYSTEM_CALL : VEK_ERR_TRUNCATED);
      break;
    }
  }
  if (!lock.release()) return -1;
  return (int64_t)done;
}

int64_t cache_iov_write(vek *h, const void *data, uint64_t count) {
  cache_lock lock;
  if (!lock.ok) return -1;
  FILE *f = stream_for(h, 0);
  int64_t result = 0;
  if (f) {
    size_t n = std::fwrite(data, 1, count, f);
    result = (int64_t)n;
    if (n < count && std::ferror(f)) {
      vek_set_error(VEK_ERR_SYSTEM_CALL);
      result = -1;
    }
  }
  if (!lock.release()) return -1;
  return result;
}

int64_t cache_iov_tell(vek *h) {
  if (reads_from_map(h)) return (int64_t)h->position;
  cache_lock lock;
  if (!lock.ok) return -1;
  FILE *f = stream_for(h, VEK_CACHE_NO_OPEN);
  int64_t r = f ? ftello(f) : (int64_t)h->position;
  if (!lock.release()) return -1;
  return r;
}

int cache_iov_seek(vek *h, int64_t offset, int whence) {
  if (reads_from_map(h) && (whence == SEEK_SET || whence == SEEK_CUR)) {
    // The caller moves the handle's position; only a place before the
    // start is refused, as the stream would refuse it.
    int64_t target = offset;
    if (whence == SEEK_CUR && __builtin_add_overflow((int64_t)h->position, offset, &target)) target = -1;
    if (target < 0) {
      errno = EINVAL;
      return -1;
    }
    return 0;
  }
  cache_lock lock;
  if (!lock.ok) return -1;
  FILE *f = stream_for(h, whence == SEEK_CUR ? 0 : VEK_CACHE_NO_SEEK);
  int r = f ? fseeko(f, (off_t)offset, whence) : -1;
  if (!lock.release()) return -1;
  return r;
}

int cache_iov_close(vek *h) {
  cache_lock lock;
  if (!lock.ok) return -1;
  int r = 0;
  if (h->stream && !_vek_cache_delete(h)) r = -1;
  if (!lock.release()) return -1;
  return r;
}

int cache_iov_flush(vek *h) {
  cache_lock lock;
  if (!lock.ok) return -1;
  FILE *f = stream_for(h, VEK_CACHE_NO_OPEN);
  int r = 0;
  if (f) {
    r = std::fflush(f);
    if (r < 0) vek_set_error(VEK_ERR_SYSTEM_CALL);
  }
  if (!lock.release()) return -1;
  return r;
}

int cache_iov_stat(vek *h, struct stat *sb) {
  cache_lock lock;
  if (!lock.ok) return -1;
  FILE *f = stream_for(h, VEK_CACHE_NO_SEEK_ERROR);
  int r = -1;
  if (f) {
    r = fstat(fileno(f), sb);
    if (r < 0) vek_set_error(VEK_ERR_SYSTEM_CALL);
  }
  if (!lock.release()) return -1;
  return r;
}

void *cache_bmmap(vek *h, void *addr, size_t length, int prot, int flags, int64_t offset, void **map_addr,
                  size_t *map_len) {
  if (h->file_flags & VEK_FILE_IN_MEMORY) _vek_internal_abort(__FILE__, __LINE__, "cache_bmmap");
  cache_lock lock;
  if (!lock.ok) return VEK_MAP_UNAVAILABLE;
  FILE *f = stream_for(h, VEK_CACHE_NO_SEEK_ERROR);
  void *result = VEK_MAP_UNAVAILABLE;
  if (f) {
    uint64_t start = (uint64_t)offset & ~(uint64_t)vek_pagesize_mask();
    uint64_t within = (uint64_t)offset - start;
    uint64_t size = (length + within + vek_pagesize_mask()) & ~(uint64_t)vek_pagesize_mask();
    void *m = mmap(addr, size, prot, flags, fileno(f), (off_t)start);
    if (m == MAP_FAILED) {
      vek_set_error(VEK_ERR_SYSTEM_CALL);
    } else {
      *map_addr = m;
      *map_len = size;
      result = static_cast<char *>(m) + within;
    }
  }
  if (!lock.release()) return VEK_MAP_UNAVAILABLE;
  return result;
}

}  // namespace

const vek_io_ops vek_cache_io_ops = {
    .read = cache_iov_read,
    .write = cache_iov_write,
    .tell = cache_iov_tell,
    .seek = cache_iov_seek,
    .close = cache_iov_close,
    .flush = cache_iov_flush,
    .stat = cache_iov_stat,
    .map = cache_bmmap,
};

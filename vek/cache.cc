// The cache of open files: a bounded number of stdio streams stay open, in
// a ring ordered by last use; the least recently used stream that may be
// closed is closed when the limit is reached and reopened by name, and
// positioned again, on its next use.
//
// A file reopened by name must be the file first opened: its device and
// inode are remembered and a stream that leads elsewhere is refused. Output
// files are never closed behind the writer's back.
//
// A regular file opened for reading is read with positioned reads (pread)
// at the handle's position rather than through the stream: the walkers of
// archives and the format probes seek back and forth over small files, and
// a stdio stream answers every seek with a system call and a refill of its
// buffer. Small reads are served from one read-ahead block, the last one
// read from any such file; the stream itself then only holds the
// descriptor, and its position means nothing.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "util/tempfile.h"
#include "vek/iocalls.h"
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
    h->file_is_regular = S_ISREG(sb.st_mode);
    // The size of a file opened for reading is the one vek_stat_size would
    // ask for next: keep it rather than ask again.
    if (h->file_is_regular && !(h->direction & VEK_OPEN_WRITE) && h->cached_size == 0)
      h->cached_size = sb.st_size > 0 ? (uint64_t)sb.st_size : 1;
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

// The handle's position is the only one kept: by a mapping or by
// positioned reads.
bool position_is_ours(const vek *h) { return reads_from_map(h) || h->positioned_reads; }

// Reads of a positioned handle in pieces of this size or more go straight
// into the caller's buffer; smaller ones through the read-ahead block.
constexpr uint64_t k_ahead_size = 16 * 1024;
constexpr int k_ahead_spans = 6;

// The bytes of one positioned read of up to k_ahead_size bytes. Later
// reads of bytes it holds that have not been delivered yet are copies, as
// from a stdio buffer; a read of any byte already delivered from it
// fetches again, so that reading a place twice sees the file as it is
// then (a file may change under a reader, which must notice).
struct read_ahead_block {
  const vek *owner;  // nullptr: empty
  uint64_t file_dev, file_ino;
  uint64_t start;
  uint64_t length;  // shorter than the block: the file ended there
  // Delivered ranges, relative to START, in no order; reads that follow
  // one another extend one range.
  uint64_t span_from[k_ahead_spans], span_to[k_ahead_spans];
  int spans;
  unsigned char bytes[k_ahead_size];
};
read_ahead_block g_ahead;

void ahead_forget(const vek *h) {
  if (g_ahead.owner == h) g_ahead.owner = nullptr;
}

// Whether the block holds the COUNT bytes of H at AT, none of them
// delivered yet; they are then recorded as delivered. A read that would
// come back short goes to the file, which may have grown.
bool ahead_take(const vek *h, uint64_t at, uint64_t count) {
  read_ahead_block &b = g_ahead;
  if (b.owner != h || b.file_dev != h->file_dev || b.file_ino != h->file_ino || at < b.start ||
      at - b.start > b.length || count > b.length - (at - b.start))
    return false;
  uint64_t from = at - b.start, to = from + count;
  int joins = -1;
  for (int i = 0; i < b.spans; ++i) {
    if (from < b.span_to[i] && b.span_from[i] < to) return false;
    if (b.span_to[i] == from) joins = i;
  }
  if (joins >= 0) {
    b.span_to[joins] = to;
  } else if (b.spans < k_ahead_spans) {
    b.span_from[b.spans] = from;
    b.span_to[b.spans++] = to;
  } else {
    return false;
  }
  return true;
}

// Reads up to COUNT bytes at OFFSET in pieces of at most 8 MiB, retrying
// interrupted reads; the bytes read. A read of a regular file comes back
// short only at its end, which ends the loop; a failing read ends it with
// *FAILED set.
uint64_t read_at(int fd, unsigned char *out, uint64_t count, uint64_t offset, bool *failed) {
  uint64_t done = 0;
  *failed = false;
  while (done < count) {
    uint64_t part = count - done;
    if (part > 0x800000) part = 0x800000;
    ssize_t n = pread(fd, out + done, (size_t)part, (off_t)(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *failed = true;
      break;
    }
    done += (uint64_t)n;
    if ((uint64_t)n < part) break;
  }
  return done;
}

// A read of a positioned handle at its position: from the block when it
// can give the bytes, else a positioned read.
int64_t positioned_read(vek *h, FILE *f, unsigned char *out, uint64_t count) {
  uint64_t at = h->position;
  if (at > (uint64_t)INT64_MAX || count > (uint64_t)INT64_MAX - at) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return 0;
  }
  bool failed = false;
  uint64_t done;
  if (count >= k_ahead_size) {
    done = read_at(fileno(f), out, count, at, &failed);
  } else {
    if (!ahead_take(h, at, count)) {
      g_ahead.owner = nullptr;
      g_ahead.length = read_at(fileno(f), g_ahead.bytes, k_ahead_size, at, &failed);
      g_ahead.start = at;
      g_ahead.spans = 1;
      g_ahead.span_from[0] = 0;
      g_ahead.span_to[0] = count < g_ahead.length ? count : g_ahead.length;
      if (!failed) {
        g_ahead.owner = h;
        g_ahead.file_dev = h->file_dev;
        g_ahead.file_ino = h->file_ino;
      }
    }
    uint64_t within = at - g_ahead.start;
    uint64_t have = g_ahead.length - within;
    done = count < have ? count : have;
    if (done) std::memcpy(out, g_ahead.bytes + within, done);
  }
  if (done < count) vek_set_error(failed ? VEK_ERR_SYSTEM_CALL : VEK_ERR_TRUNCATED);
  return (int64_t)done;
}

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
  if (!position_is_ours(h)) h->position = (uint64_t)ftello(stream_of(h));
  return _vek_cache_delete(h);
}

bool _vek_cache_delete(vek *handle) {
  ahead_forget(handle);
  bool ok = true;
  if (vek_call_fclose(stream_of(handle)) != 0) {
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
    if ((flags & VEK_CACHE_NO_SEEK) || handle->positioned_reads) return f;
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

void _vek_cache_read_by_position(vek *handle) {
  handle->positioned_reads = handle->io == &vek_cache_io_ops && handle->stream && handle->file_is_regular &&
                             !(handle->direction & VEK_OPEN_WRITE) && !(handle->file_flags & VEK_FILE_IN_MEMORY);
}

int _vek_cache_descriptor(vek *handle) {
  if (handle->file_flags & VEK_FILE_IN_MEMORY) return -1;
  cache_lock lock;
  if (!lock.ok) return -1;
  FILE *f = stream_for(handle, 0);
  int fd = -1;
  // Only buffered writes need to reach the file; a stream read from keeps
  // its buffer, which the forced seek of its next use drops.
  if (f) {
    if (!(handle->direction & VEK_OPEN_WRITE) || vek_call_fflush(f) == 0) {
      fd = fileno(f);
    } else {
      vek_set_error(VEK_ERR_SYSTEM_CALL);
      fd = VEK_IO_NOT_FLUSHED;
    }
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
  if (h->positioned_reads) {
    int64_t n = positioned_read(h, f, static_cast<unsigned char *>(buffer), count);
    if (!lock.release()) return -1;
    return n;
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
    size_t n = vek_call_fwrite(data, 1, count, f);
    result = (int64_t)n;
    if (n < count) {
      vek_set_error(VEK_ERR_SYSTEM_CALL);
      result = -1;
    }
  }
  if (!lock.release()) return -1;
  return result;
}

int64_t cache_iov_tell(vek *h) {
  if (position_is_ours(h)) return (int64_t)h->position;
  cache_lock lock;
  if (!lock.ok) return -1;
  FILE *f = stream_for(h, VEK_CACHE_NO_OPEN);
  int64_t r = f ? ftello(f) : (int64_t)h->position;
  if (!lock.release()) return -1;
  return r;
}

int cache_iov_seek(vek *h, int64_t offset, int whence) {
  if (position_is_ours(h) && (whence == SEEK_SET || whence == SEEK_CUR)) {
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
    r = vek_call_fflush(f);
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

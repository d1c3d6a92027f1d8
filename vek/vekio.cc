// The i/o layer: every read, write and seek of the library goes through a
// handle's operation table. Members of ordinary archives have no stream of
// their own: their operations walk to the archive that owns the stream and
// add the members' data origins. A stdio stream needs a seek between a
// write and a read; the last-transfer state forces it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "vek/libvek.h"

// Turns a request on a handle into a call on the operation table of the handle that owns the
// stream, and keeps that owner's position and last transfer up to date. Callers see positions
// relative to a member, while the owner's position counts from the start of the stream; the summed
// origins convert between the two. Two tables are defined at the end, one over a growing memory
// buffer and one over callbacks. The memory functions read the handle's position and leave
// advancing it to the vek_io functions, whereas the callback functions also keep a position in
// their own stream record.
vek *_vek_outer_handle(vek *handle, uint64_t *origin) {
  uint64_t sum = 0;
  // The walk stops below a thin archive, because its members have streams of their own. A member
  // at origin 68 of an archive that itself sits at 1000 in a plain outer archive gives 1068, plus
  // the outermost handle's own origin.
  while (handle->parent_archive && !handle->parent_archive->is_thin_archive) {
    sum += handle->data_origin;
    handle = handle->parent_archive;
  }
  sum += handle->data_origin;
  *origin = sum;
  return handle;
}

namespace {

bool is_member_of_plain_archive(const vek *h) { return h->parent_archive && !h->parent_archive->is_thin_archive; }

// Seeks by zero bytes, purely for its effect on the stream. Without IO_LAST_MUST_SEEK, vek_io_seek
// would see a move to the current position and return before reaching the operation table.
int force_seek(vek *outer) {
  outer->last_io = IO_LAST_MUST_SEEK;
  return vek_io_seek(outer, 0, SEEK_CUR);
}

}  // namespace

int64_t vek_io_read(void *buffer, uint64_t count, vek *handle) {
  uint64_t origin;
  vek *outer = _vek_outer_handle(handle, &origin);
  if (is_member_of_plain_archive(handle) && handle->member_data) {
    // A member's read is cut at its end so that it cannot run into the next member. With a data
    // size of 100 and a position of 90, a request for 20 bytes becomes 10; a read starting at 100
    // or later fails with -1 instead of returning 0.
    int64_t pos = (int64_t)(outer->position - origin);
    uint64_t size = handle->member_data->data_size;
    if (pos < 0 || (uint64_t)pos >= size) {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return -1;
    }
    if (count > size - (uint64_t)pos) count = size - (uint64_t)pos;
  }
  if (!outer->io) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return -1;
  }
  if (outer->last_io == IO_LAST_WRITE && force_seek(outer) != 0) return -1;
  outer->last_io = IO_LAST_READ;
  int64_t n = outer->io->read(outer, buffer, count);
  // Only -1 counts as failure here; a short read still advances the position by what arrived.
  if (n != -1) outer->position += (uint64_t)n;
  return n;
}

int64_t vek_io_write(const void *data, uint64_t count, vek *handle) {
  uint64_t origin;
  vek *outer = _vek_outer_handle(handle, &origin);
  if (!outer->io) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return -1;
  }
  if (outer->last_io == IO_LAST_READ && force_seek(outer) != 0) return -1;
  outer->last_io = IO_LAST_WRITE;
  int64_t n = outer->io->write(outer, data, count);
  if (n != -1) outer->position += (uint64_t)n;
  // A short write is reported as a full device, yet the partial count is returned, so a caller
  // must compare it with the count it asked for and not just test for -1.
  if (n != -1 && (uint64_t)n < count) {
    errno = ENOSPC;
    vek_set_error(VEK_ERR_SYSTEM_CALL);
  }
  return n;
}

// Returns 0 or -1. An absolute position is relative to the member and gets the origin added; a
// relative move needs no origin, as it starts from the owner's position.
int vek_io_seek(vek *handle, int64_t position, int whence) {
  uint64_t origin;
  vek *outer = _vek_outer_handle(handle, &origin);
  if (!outer->io) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return -1;
  }
  if (whence == SEEK_END) {
    VEK_ASSERT(whence != SEEK_END);
    position += (int64_t)origin;
  } else if (whence == SEEK_SET) {
    position += (int64_t)origin;
  }
  // A seek that would not move is skipped, unless a real one is required. The SEEK_SET comparison
  // works because the origin has already been added: position 10 in a member at origin 68 is
  // compared as 78.
  if (outer->last_io != IO_LAST_MUST_SEEK &&
      ((whence == SEEK_CUR && position == 0) || (whence == SEEK_SET && (uint64_t)position == outer->position)))
    return 0;
  outer->last_io = IO_LAST_SEEK;
  if (outer->io->seek(outer, position, whence) != 0) {
    // A file being written that refuses a position that is not negative
    // has met the largest file its file system holds: the file is too
    // large, not cut short.
    uint64_t target = whence == SEEK_CUR ? outer->position + (uint64_t)position : (uint64_t)position;
    if (errno == EINVAL && (outer->direction & VEK_OPEN_WRITE) && (int64_t)target >= 0) errno = EFBIG;
    // EINVAL still standing here, as for a read-only memory file sought past its end, is reported
    // as truncation. Any other errno, including the EFBIG set just above, is a system call error.
    vek_set_error(errno == EINVAL ? VEK_ERR_TRUNCATED : VEK_ERR_SYSTEM_CALL);
    return -1;
  }
  if (whence == SEEK_CUR)
    outer->position += (uint64_t)position;
  else
    outer->position = (uint64_t)position;
  return 0;
}

int64_t vek_io_tell(vek *handle) {
  uint64_t origin;
  vek *outer = _vek_outer_handle(handle, &origin);
  if (!outer->io) return 0;
  // The stream's own answer replaces the recorded position, so this call also brings the two back
  // into agreement.
  outer->position = (uint64_t)outer->io->tell(outer);
  return (int64_t)(outer->position - origin);
}

int vek_io_flush(vek *handle) {
  uint64_t origin;
  vek *outer = _vek_outer_handle(handle, &origin);
  return outer->io ? outer->io->flush(outer) : 0;
}

int vek_io_stat(vek *handle, struct stat *sb) {
  uint64_t origin;
  vek *outer = _vek_outer_handle(handle, &origin);
  if (!outer->io) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return -1;
  }
  int r = outer->io->stat(outer, sb);
  if (r < 0) vek_set_error(VEK_ERR_SYSTEM_CALL);
  return r;
}

void *vek_io_map(vek *handle, void *addr, size_t length, int prot, int flags, int64_t offset, void **map_addr,
                 size_t *map_len) {
  uint64_t origin;
  vek *outer = _vek_outer_handle(handle, &origin);
  if (!outer->io) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return VEK_MAP_UNAVAILABLE;
  }
  // The offset is moved from the member to the stream before the call; the table's function
  // reports through map_addr and map_len.
  return outer->io->map(outer, addr, length, prot, flags, offset + (int64_t)origin, map_addr, map_len);
}

// Gives the descriptor behind a handle served by vek_cache_io_ops, or -1 for other tables. The
// origin is filled in either way, and the caller must add it to member offsets.
int vek_io_descriptor(vek *handle, uint64_t *origin) {
  vek *outer = _vek_outer_handle(handle, origin);
  if (outer->io != &vek_cache_io_ops) return -1;
  int fd = _vek_cache_descriptor(outer);
  // Use of the raw descriptor can move the file offset without stdio knowing, so the next seek
  // must not be skipped as a move to the same place.
  if (fd >= 0) outer->last_io = IO_LAST_MUST_SEEK;
  return fd;
}

int64_t vek_file_mtime(vek *handle) {
  // A time marked valid wins over the file's own. Otherwise each call asks the stream again, and a
  // failed stat gives 0.
  if (handle->mod_time_valid) return handle->mod_time;
  struct stat sb;
  if (vek_io_stat(handle, &sb) != 0) return 0;
  handle->mod_time = sb.st_mtime;
  return handle->mod_time;
}

uint64_t vek_stat_size(vek *handle) {
  bool writing = (handle->direction & VEK_OPEN_WRITE) != 0;
  // The cache is consulted only for files not open for writing, since a written file can still
  // grow. In it, 0 means not yet asked and 1 records an empty file or a failed stat, so that
  // neither is asked again.
  if (!writing) {
    if (handle->cached_size >= 2) return handle->cached_size;
    if (handle->cached_size == 1) return 0;
  }
  struct stat sb;
  if (vek_io_stat(handle, &sb) != 0 || sb.st_size == 0) {
    handle->cached_size = 1;
    return 0;
  }
  handle->cached_size = (uint64_t)sb.st_size;
  return handle->cached_size;
}

// An upper bound for sizes read from the file: a member's header may claim more than the archive
// can hold. A claim of 5000 bytes in a 1000-byte archive is limited to 1000, but with the
// compressed mark the bound is 8000 and 5000 stands.
uint64_t vek_size_limit(vek *handle) {
  if (is_member_of_plain_archive(handle) && handle->member_data) {
    uint64_t archive_size = vek_stat_size(handle->parent_archive);
    const vek_ar_hdr *hdr = handle->member_data->raw_header;
    // A member marked as compressed may expand well past the archive size.
    if (hdr && hdr->fmag[0] == 0x5a && hdr->fmag[1] == 0x0a) archive_size *= 8;
    uint64_t size = handle->member_data->data_size;
    return size < archive_size ? size : archive_size;
  }
  return vek_stat_size(handle);
}

FILE *_vek_fopen_cloexec(const char *path, const char *mode) {
  // The C library's "e" opens the descriptor with O_CLOEXEC, saving the two
  // fcntl calls per file; they still run for a mode too long to extend.
  char with_cloexec[8];
  size_t len = std::strlen(mode);
  // The added letter and the terminating null must fit in 8 bytes, so modes of up to 6 characters
  // are extended: "rb" becomes "rbe".
  bool extended = len + 2 <= sizeof with_cloexec;
  if (extended) {
    std::memcpy(with_cloexec, mode, len);
    with_cloexec[len] = 'e';
    with_cloexec[len + 1] = '\0';
  }
  FILE *f = std::fopen(path, extended ? with_cloexec : mode);
  if (f && !extended) {
    int fd = fileno(f);
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return f;
}

int64_t _vek_stream_tell(FILE *stream) { return ftello(stream); }
int _vek_stream_seek(FILE *stream, int64_t offset, int whence) { return fseeko(stream, offset, whence); }

int64_t vek_reproducible_time(int64_t time) {
  // The environment variable overrides even a time the caller supplies. Base 0 lets strtoull
  // accept hexadecimal and octal, and text that is not a number yields 0. Without the variable, a
  // time of 0 means now.
  if (const char *s = std::getenv("SOURCE_DATE_EPOCH")) return (int64_t)std::strtoull(s, nullptr, 0);
  if (time != 0) return time;
  return (int64_t)std::time(nullptr);
}

// ---------------------------------------------------------------------------
// In-memory files: a buffer whose capacity grows in steps of 128 bytes.

namespace {

vek_memory_stream *mem_of(vek *h) { return static_cast<vek_memory_stream *>(h->stream); }

// Rounds up to a multiple of 128: 0 stays 0, 1 gives 128 and 129 gives 256. The capacity is not
// stored but derived again from the size, so each buffer must be allocated to this rounding.
uint64_t mem_capacity(uint64_t size) { return (size + 127) & ~uint64_t{127}; }

// Grows the buffer so that it holds new_size bytes, zeroing what is new.
bool mem_grow(vek_memory_stream *m, uint64_t new_size) {
  // Growing from 100 to 300 bytes exceeds the capacity of 128, so 384 bytes are allocated and 100
  // to 383 are zeroed. Growing from 100 to 120 only changes the size.
  uint64_t cap = mem_capacity(m->size);
  if (new_size > cap || !m->data) {
    uint64_t new_cap = mem_capacity(new_size);
    auto *d = static_cast<unsigned char *>(std::realloc(m->data, new_cap ? new_cap : 128));
    if (!d) {
      // A failed realloc leaves the old block allocated. It is released and the stream becomes
      // empty, so the earlier contents are lost.
      std::free(m->data);
      m->data = nullptr;
      m->size = 0;
      return false;
    }
    std::memset(d + m->size, 0, (new_cap ? new_cap : 128) - m->size);
    m->data = d;
  }
  m->size = new_size;
  return true;
}

int64_t mem_read(vek *h, void *buffer, uint64_t count) {
  vek_memory_stream *m = mem_of(h);
  uint64_t pos = h->position;
  // Comparing with the bytes left avoids overflow in pos + count. A read past the end returns what
  // there is, but also sets the truncated error.
  if (pos > m->size || count > m->size - pos) {
    vek_set_error(VEK_ERR_TRUNCATED);
    count = pos < m->size ? m->size - pos : 0;
  }
  if (count) std::memcpy(buffer, m->data + pos, count);
  return (int64_t)count;
}

int64_t mem_write(vek *h, const void *data, uint64_t count) {
  vek_memory_stream *m = mem_of(h);
  uint64_t pos = h->position;
  // Returning 0 when the buffer cannot grow makes vek_io_write report a short write.
  if (pos + count > m->size && !mem_grow(m, pos + count)) return 0;
  if (count) std::memcpy(m->data + pos, data, count);
  return (int64_t)count;
}

int64_t mem_tell(vek *h) { return (int64_t)h->position; }

int mem_seek(vek *h, int64_t position, int whence) {
  vek_memory_stream *m = mem_of(h);
  if (whence == SEEK_CUR) position += (int64_t)h->position;
  if (whence == SEEK_END) position += (int64_t)m->size;
  if (position < 0) {
    h->position = 0;
    errno = EINVAL;
    return -1;
  }
  // Success leaves the position alone, as vek_io_seek records it afterwards. The failures for a
  // negative or unreachable read position do set it, to 0 or to the end.
  if ((uint64_t)position <= m->size) return 0;
  if (!(h->direction & VEK_OPEN_WRITE)) {
    h->position = m->size;
    errno = EINVAL;
    vek_set_error(VEK_ERR_TRUNCATED);
    return -1;
  }
  // A writer may seek past the end; the gap is filled with zeros.
  if (!mem_grow(m, (uint64_t)position)) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

int mem_close(vek *h) {
  vek_memory_stream *m = mem_of(h);
  if (m) {
    // Both the buffer and the record are released with free, so both must come from the malloc
    // family.
    std::free(m->data);
    std::free(m);
  }
  h->stream = nullptr;
  return 0;
}

int mem_flush(vek *) { return 0; }

int mem_stat(vek *h, struct stat *sb) {
  // Only the size is filled in, so the modification time of a memory file reads as 0.
  std::memset(sb, 0, sizeof *sb);
  sb->st_size = (off_t)mem_of(h)->size;
  return 0;
}

void *mem_map(vek *, void *, size_t, int, int, int64_t, void **, size_t *) { return VEK_MAP_UNAVAILABLE; }

// ---------------------------------------------------------------------------
// Files read through the caller's callbacks.

vek_callback_stream *cb_of(vek *h) { return static_cast<vek_callback_stream *>(h->stream); }

int64_t user_read(vek *h, void *buffer, uint64_t count) {
  vek_callback_stream *cb = cb_of(h);
  // The callback receives an explicit offset, so it need not remember where the last read ended.
  int64_t n = cb->read(h, cb->stream, buffer, (int64_t)count, (int64_t)cb->position);
  if (n >= 0) cb->position += (uint64_t)n;
  return n;
}

int64_t user_write(vek *, const void *, uint64_t) { return -1; }
int64_t user_tell(vek *h) { return (int64_t)cb_of(h)->position; }

int user_seek(vek *h, int64_t position, int whence) {
  vek_callback_stream *cb = cb_of(h);
  if (whence == SEEK_SET)
    cb->position = (uint64_t)position;
  else if (whence == SEEK_CUR)
    cb->position += (uint64_t)position;
  else
    return -1;
  return 0;
}

int user_close(vek *h) {
  vek_callback_stream *cb = cb_of(h);
  h->stream = nullptr;
  // A member of an archive read through callbacks shares the archive's
  // stream: only the archive closes it.
  if (!cb || is_member_of_plain_archive(h)) return 0;
  int r = cb->close ? cb->close(h, cb->stream) : 0;
  std::free(cb);
  return r;
}

int user_flush(vek *) { return 0; }

int user_stat(vek *h, struct stat *sb) {
  std::memset(sb, 0, sizeof *sb);
  vek_callback_stream *cb = cb_of(h);
  // Without a stat callback the call succeeds with a zeroed record, which vek_stat_size takes as
  // size 0.
  return cb->stat ? cb->stat(h, cb->stream, sb) : 0;
}

void *user_map(vek *, void *, size_t, int, int, int64_t, void **, size_t *) { return VEK_MAP_UNAVAILABLE; }

}  // namespace

const vek_io_ops vek_memory_io_ops = {
    .read = mem_read,
    .write = mem_write,
    .tell = mem_tell,
    .seek = mem_seek,
    .close = mem_close,
    .flush = mem_flush,
    .stat = mem_stat,
    .map = mem_map,
};

const vek_io_ops vek_user_io_ops = {
    .read = user_read,
    .write = user_write,
    .tell = user_tell,
    .seek = user_seek,
    .close = user_close,
    .flush = user_flush,
    .stat = user_stat,
    .map = user_map,
};

// Separate debug files. A file names its debug file by a ".gnu_debuglink"
// section (base name, NUL padding to 4, CRC-32 in the file's data byte
// order), by a ".gnu_debugaltlink" section (path, NUL, build id), or by the
// descriptor of its NT_GNU_BUILD_ID note (".build-id/xx/yyyy.debug").
//
// Traps: names and CRCs are read only from inside the section bytes; a
// debug-link name must be a base name (one holding '/' could lead the
// search anywhere); every candidate is opened non-blocking and accepted only
// when it is a regular file, so a FIFO or device named by a crafted file
// cannot hang the program; the object-only temporary file is written
// through the descriptor that created it, never reopened by name.
#include "vek/debuglink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "util/fname.h"
#include "util/reader.h"
#include "util/tempfile.h"
#include "vek/compress.h"
#include "vek/format.h"
#include "vek/iocalls.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), one table row per
// byte value.
constexpr uint32_t crc_row(uint32_t n) {
  // Runs the byte through eight shift steps, applying the polynomial whenever the bit shifted out
  // is one. For n = 128, seven steps only shift it down to 1, and the eighth gives 0xedb88320.
  uint32_t c = n;
  for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
  return c;
}

// The array is wrapped in a struct because a function cannot return a bare array, and
// make_crc_table has to return the table as a constant.
struct crc_table_t {
  uint32_t row[256];
};

constexpr crc_table_t make_crc_table() {
  crc_table_t t{};
  for (uint32_t n = 0; n < 256; ++n) t.row[n] = crc_row(n);
  return t;
}

constexpr crc_table_t k_crc_table = make_crc_table();
// Two known entries are checked while compiling, so a slip in the polynomial or the shift
// direction stops the build.
static_assert(k_crc_table.row[1] == 0x77073096u && k_crc_table.row[255] == 0x2d02ef8du);

// CRC of a whole open descriptor, read from its start in 8 KiB pieces.
bool dl_crc_of_fd(int fd, uint32_t *crc) {
  unsigned char buf[8192];
  uint32_t c = 0;
  // The result must not depend on where the descriptor stood before, so a descriptor that cannot
  // seek is a failure.
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal has delivered nothing and is simply tried again.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    // Feeding each result into the next call gives the same CRC as one call over the whole file,
    // whatever sizes the reads return.
    c = vek_crc32_update(c, buf, (uint64_t)n);
  }
  *crc = c;
  return true;
}

// The contents of a named section when it has contents and at least
// min_size bytes; the size through size_out.
unsigned char *dl_section_copy(vek *handle, const char *name, uint64_t min_size, uint64_t *size_out) {
  vek_section_record *sec = vek_lookup_section(handle, name);
  // The minimum size lets callers refuse a section too short for their layout before anything is
  // allocated.
  if (!sec || !(sec->flags & VEK_SECF_CONTENTS) || sec->size < min_size) return nullptr;
  unsigned char *buf = nullptr;
  if (!vek_malloc_and_get_section(handle, sec, &buf)) {
    std::free(buf);
    return nullptr;
  }
  *size_out = sec->size;
  // The block now belongs to the caller, who releases it with free.
  return buf;
}

// Joins four strings in a new heap block; callers pass "" for the parts they do not need. The last
// copy takes ld + 1 bytes and so brings the terminating NUL along.
char *dl_concat(const char *a, const char *b, const char *c, const char *d) {
  size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c), ld = std::strlen(d);
  auto *out = static_cast<char *>(vek_heap_alloc(la + lb + lc + ld + 1));
  if (!out) return nullptr;
  std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb);
  std::memcpy(out + la + lb, c, lc);
  std::memcpy(out + la + lb + lc, d, ld + 1);
  return out;
}

// The debug-link name source with base names only.
char *dl_debuglink_base_name(vek *handle, void *crc_out) {
  // The CRC has already been stored through crc_out when a name with a slash is refused, so only a
  // non-null result makes it meaningful.
  char *name = _vek_read_debuglink(handle, crc_out);
  if (name && std::strchr(name, '/')) {
    std::free(name);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  return name;
}

}  // namespace

// Continues a CRC over more bytes; start with 0. The value is inverted on entry and again on
// return, so results can be chained, and a length of zero returns crc unchanged.
uint32_t vek_crc32_update(uint32_t crc, const void *data, uint64_t length) {
  const auto *p = static_cast<const unsigned char *>(data);
  crc = ~crc;
  for (uint64_t i = 0; i < length; ++i) crc = k_crc_table.row[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

int _vek_open_regular_file(const char *path) {
  // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a writer, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat sb;
  if (fstat(fd, &sb) != 0) {
    // close may overwrite errno, and the caller is to see why fstat failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  if (!S_ISREG(sb.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  // Non-blocking mode was needed only for the open itself; it is removed so that later reads
  // behave in the ordinary way.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// ---------------------------------------------------------------------------
// Reading the links

char *_vek_read_debuglink(vek *handle, void *crc_out) {
  VEK_ASSERT(handle && crc_out);
  if (!handle || !crc_out) return nullptr;
  uint64_t size;
  // Eight bytes is the smallest layout possible: a name with its NUL padded to four, then four
  // bytes of CRC.
  unsigned char *contents = dl_section_copy(handle, ".gnu_debuglink", 8, &size);
  if (!contents) return nullptr;
  // The name, its NUL, padding to four bytes, the CRC.
  vek_reader r = vek_reader_make(contents, size, vek_data_big_endian(handle));
  // The string is read only to move the reader past it. For "a.debug", seven characters and the
  // NUL end at offset 8, which is already aligned, so the CRC is read there.
  vek_reader_cstring(&r);
  vek_reader_align(&r, 4);
  uint32_t crc = vek_reader_u32(&r);
  // One test after the three reads covers a missing NUL as well as a CRC cut off by the end of the
  // section.
  if (r.failed) {
    std::free(contents);
    return nullptr;
  }
  *static_cast<uint32_t *>(crc_out) = crc;
  // The name starts at offset 0, so the section block itself serves as the string. The caller
  // frees it.
  return reinterpret_cast<char *>(contents);
}

char *vek_read_debuglink(vek *handle, uint32_t *crc_out) { return _vek_read_debuglink(handle, crc_out); }

// On success the caller owns two separate heap blocks, the returned name and the build id. On
// failure neither output is written.
char *_vek_read_debugaltlink(vek *handle, uint64_t *build_id_length, unsigned char **build_id) {
  VEK_ASSERT(handle && build_id_length && build_id);
  if (!handle || !build_id_length || !build_id) return nullptr;
  uint64_t size;
  unsigned char *contents = dl_section_copy(handle, ".gnu_debugaltlink", 8, &size);
  if (!contents) return nullptr;
  // The name and its NUL, then the build id: at least one byte.
  vek_reader r = vek_reader_make(contents, size, false);
  // Only single bytes are read from this section, so the byte order given to the reader has no
  // effect.
  vek_reader_cstring(&r);
  if (r.failed || vek_reader_at_end(&r)) {
    std::free(contents);
    return nullptr;
  }
  // The section has no length field for the id: everything after the name's NUL belongs to it.
  const uint64_t id_size = vek_reader_left(&r);
  auto *id = static_cast<unsigned char *>(vek_heap_alloc(id_size));
  if (!id) {
    std::free(contents);
    return nullptr;
  }
  std::memcpy(id, vek_reader_bytes(&r, id_size), id_size);
  *build_id_length = id_size;
  *build_id = id;
  return reinterpret_cast<char *>(contents);
}

// Adapts the reader to the name-source signature. The search needs only the name, so the id is
// dropped; it starts out null, which makes the free harmless when the read fails.
char *_vek_debugaltlink_name(vek *handle, void *) {
  uint64_t length;
  unsigned char *id = nullptr;
  char *name = _vek_read_debugaltlink(handle, &length, &id);
  std::free(id);
  return name;
}

// The record is cached in the handle and allocated from its pool, so callers must not free it. A
// later call returns the cached record without reading the section again.
vek_build_id *vek_build_id_of(vek *handle) {
  if (handle->build_id && handle->build_id->length != 0) return handle->build_id;
  vek_section_record *sec = vek_lookup_section(handle, ".note.gnu.build-id");
  if (!sec || !(sec->flags & VEK_SECF_CONTENTS)) {
    vek_set_error(VEK_ERR_NO_DEBUG_SECTION);
    return nullptr;
  }
  // At least 36 bytes are required, so the three header words and the four name bytes compared
  // below lie inside the buffer.
  if (sec->size <= 35) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  unsigned char *contents = nullptr;
  if (!vek_malloc_and_get_section(handle, sec, &contents)) {
    std::free(contents);
    return nullptr;
  }
  vek_reader r = vek_reader_make(contents, sec->size, vek_header_big_endian(handle));
  uint64_t namesz = vek_reader_u32(&r);
  uint64_t descsz = vek_reader_u32(&r);
  uint64_t type = vek_reader_u32(&r);
  // The note must have the four-byte name "GNU" with its NUL and type 3, NT_GNU_BUILD_ID. The
  // descriptor starts at offset 16 and has to end inside the section: 20 bytes in a section of 36
  // just fit. The sum is done in 64 bits and cannot wrap.
  if (namesz != 4 || type != 3 || descsz == 0 || std::memcmp(contents + 12, "GNU", 4) != 0 ||
      descsz > 0x7ffffffe || descsz + 16 > sec->size) {
    std::free(contents);
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  auto *record = static_cast<vek_build_id *>(vek_pool_alloc(handle, descsz + 16));
  if (!record) {
    std::free(contents);
    return nullptr;
  }
  record->length = descsz;
  std::memcpy(record->bytes, contents + 16, descsz);
  handle->build_id = record;
  std::free(contents);
  return record;
}

// Name source for the build-id search. It also hands the record to the later check through
// record_out, so candidates can be compared with the id the name was made from.
char *_vek_build_id_debug_name(vek *handle, void *record_out) {
  if (!handle->file_name || !record_out) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  vek_build_id *id = vek_build_id_of(handle);
  if (!id) return nullptr;
  // The size is 10 for the prefix, two digits per byte, one slash, and 7 for ".debug" with its
  // NUL. A 20-byte id needs 58.
  auto *name = static_cast<char *>(std::malloc(2 * id->length + 18));
  if (!name) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  static const char hex[] = "0123456789abcdef";
  char *p = name;
  std::memcpy(p, ".build-id/", 10);
  p += 10;
  for (uint64_t i = 0; i < id->length; ++i) {
    *p++ = hex[id->bytes[i] >> 4];
    *p++ = hex[id->bytes[i] & 15];
    // The first byte becomes the directory and the rest the file name: ab cd ef gives
    // ".build-id/ab/cdef.debug".
    if (i == 0) *p++ = '/';
  }
  std::memcpy(p, ".debug", 7);
  *static_cast<vek_build_id **>(record_out) = id;
  return name;
}

// ---------------------------------------------------------------------------
// Checks

bool _vek_debug_file_crc_matches(const char *path, void *crc) {
  // A file that cannot be opened or read counts as no match, so the search goes on to the next
  // candidate.
  VEK_ASSERT(path && crc);
  if (!path || !crc) return false;
  int fd = _vek_open_regular_file(path);
  if (fd < 0) return false;
  uint32_t got;
  bool ok = dl_crc_of_fd(fd, &got);
  close(fd);
  return ok && got == *static_cast<const uint32_t *>(crc);
}

// A successful open as a regular file is the whole check; the content is not looked at and the
// data argument is unused.
bool _vek_debug_file_exists(const char *path, void *) {
  int fd = _vek_open_regular_file(path);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool _vek_debug_file_build_id_matches(const char *path, void *record) {
  // The argument is the address of a pointer that the name source fills in, not the record itself.
  auto *wanted = *static_cast<vek_build_id **>(record);
  if (!wanted) return false;
  int fd = _vek_open_regular_file(path);
  if (fd < 0) return false;
  vek *h = vek_fdopenr(path, nullptr, fd);
  if (!h) return false;
  bool match = false;
  if (vek_detect_format(h, VEK_FORMAT_OBJECT)) {
    vek_build_id *id = vek_build_id_of(h);
    // Lengths are compared first so that memcmp never reads past the shorter id. This has to
    // happen before the handle is closed, because id comes from that handle's pool.
    match = id && id->length == wanted->length && std::memcmp(id->bytes, wanted->bytes, id->length) == 0;
  }
  vek_close_handle(h);
  return match;
}

// ---------------------------------------------------------------------------
// Searching

char *_vek_search_debug_file(vek *handle, const char *global_dir, bool include_dirs, vek_debug_name_fn name_source,
                             vek_debug_check_fn check, void *data) {
  // Without a global directory the last candidate is looked up below the current one.
  const char *g = global_dir ? global_dir : ".";
  if (!handle->file_name) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  // The name source must run before any check: besides the name it fills data, which the checks
  // read.
  char *base = name_source(handle, data);
  if (!base) return nullptr;
  if (!*base) {
    std::free(base);
    vek_set_error(VEK_ERR_NO_DEBUG_SECTION);
    return nullptr;
  }
  const char *file = handle->file_name;
  const char *slash = std::strrchr(file, '/');
  // The length includes the slash, so "bin/prog" gives 4 and the prefix "bin/". Without a slash,
  // or with include_dirs off, the prefix is empty.
  size_t dir_len = include_dirs && slash ? (size_t)(slash - file) + 1 : 0;
  char *dir = static_cast<char *>(std::malloc(dir_len + 1));
  char *canon = util_real_path_dup(file);
  if (!dir || !canon) {
    std::free(dir);
    std::free(canon);
    std::free(base);
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  std::memcpy(dir, file, dir_len);
  dir[dir_len] = 0;
  // Cutting after the last slash turns the resolved path into its directory, with the trailing
  // slash kept for the joins below.
  char *cs = std::strrchr(canon, '/');
  if (cs)
    cs[1] = 0;
  else
    canon[0] = 0;

  const char *middle = include_dirs ? canon : "/";
  size_t glen = std::strlen(g);
  // A separator is added only where the join would lack one. "/dbg" with "/opt/bin/" needs none,
  // but with include_dirs off "/dbg" is followed directly by the name and gets a slash.
  bool g_slash = glen > 0 && g[glen - 1] != '/' && (!include_dirs || canon[0] != '/');
  // The order is the search priority: beside the file, its ".debug" subdirectory, the two system
  // trees, then the global directory.
  char *candidates[5] = {
      dl_concat(dir, base, "", ""),
      dl_concat(dir, ".debug/", base, ""),
      dl_concat("/usr/lib/debug", middle, base, ""),
      dl_concat("/usr/lib/debug/usr", middle, base, ""),
      dl_concat(g, g_slash ? "/" : "", include_dirs ? canon : "", base),
  };
  char *found = nullptr;
  // The first candidate that passes wins. Its slot is set to null so that the free below spares
  // it, while the remaining ones are freed without being checked. A candidate whose allocation
  // failed is null and is skipped.
  for (char *&c : candidates) {
    if (!found && c && check(c, data)) {
      found = c;
      c = nullptr;
    }
    std::free(c);
  }
  std::free(dir);
  std::free(canon);
  std::free(base);
  // The caller frees the path; null means that no candidate passed.
  return found;
}

char *vek_find_debuglink_file(vek *handle, const char *global_dir) {
  // The name source stores the link's CRC here and the check compares each candidate's CRC with
  // it.
  uint32_t crc = 0;
  return _vek_search_debug_file(handle, global_dir, true, dl_debuglink_base_name, _vek_debug_file_crc_matches, &crc);
}

char *vek_find_debugaltlink_file(vek *handle, const char *global_dir) {
  return _vek_search_debug_file(handle, global_dir, true, _vek_debugaltlink_name, _vek_debug_file_exists, nullptr);
}

// The name already carries its ".build-id/" directory, so the directory of the file is left out of
// every candidate.
char *vek_find_build_id_debug_file(vek *handle, const char *global_dir) {
  vek_build_id *record = nullptr;
  return _vek_search_debug_file(handle, global_dir, false, _vek_build_id_debug_name, _vek_debug_file_build_id_matches,
                                &record);
}

// ---------------------------------------------------------------------------
// Writing a link

vek_section_record *vek_add_debuglink_section(vek *handle, const char *debug_path) {
  // A file can have only one debug link, so an existing section is refused, not replaced.
  if (!handle || !debug_path || vek_lookup_section(handle, ".gnu_debuglink")) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  vek_section_record *sec =
      vek_section_make_flagged(handle, ".gnu_debuglink", VEK_SECF_READONLY | VEK_SECF_CONTENTS | VEK_SECF_DEBUGGING);
  if (!sec) return nullptr;
  // Only the base name matters here, and the debug file is not opened; its CRC is computed later
  // by vek_fill_debuglink_section.
  uint64_t len = std::strlen(util_base_name(debug_path));
  // Room for the name, its NUL, padding to four and the CRC: 7 characters give 4 + 8 = 12, and 8
  // characters give 16. It must agree with crc_offset + 4 in vek_fill_debuglink_section.
  if (!vek_section_put_size(sec, (len & ~(uint64_t)3) + 8)) return nullptr;
  sec->align_log2 = 2;
  return sec;
}

// The base name must have the length given to vek_add_debuglink_section, which fixed the section's
// size. The debug file must already be in its final state, since its CRC is taken now.
bool vek_fill_debuglink_section(vek *handle, vek_section_record *section, const char *debug_path) {
  if (!handle || !section || !debug_path) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  int fd = _vek_open_regular_file(debug_path);
  if (fd < 0) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    return false;
  }
  uint32_t crc;
  bool read_ok = dl_crc_of_fd(fd, &crc);
  // The file was read whole: a close that fails all the same is its
  // failure.
  int saved = errno;
  // A successful close restores the errno of an earlier failed read, so the system-call error
  // reports the real cause.
  if (vek_call_close(fd) != 0)
    read_ok = false;
  else
    errno = saved;
  if (!read_ok) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    return false;
  }
  const char *base = util_base_name(debug_path);
  uint64_t len = std::strlen(base);
  // Adding 4 before rounding down always leaves space for the NUL: a length of 7 puts the CRC at
  // 8, a length of 8 at 12.
  uint64_t crc_offset = (len + 4) & ~(uint64_t)3;
  // The zeroed block supplies the NUL and the padding, so only the characters of the name are
  // copied.
  auto *contents = static_cast<unsigned char *>(vek_heap_alloc_zeroed(crc_offset + 4));
  if (!contents) return false;
  std::memcpy(contents, base, len);
  // The target's data order is used here, matching the order in which _vek_read_debuglink reads
  // the CRC.
  handle->target->data_store_32(crc, contents + crc_offset);
  bool ok = vek_section_put_bytes(handle, section, contents, 0, crc_offset + 4);
  std::free(contents);
  return ok;
}

// ---------------------------------------------------------------------------
// Object-only section

char *vek_extract_object_only_section(vek *handle) {
  vek_section_record *sec = handle->object_only_section;
  if (!sec) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  char *name = dl_concat(tempfile_dir(), "ccXXXXXX", ".obj-only.o", "");
  if (!name) return nullptr;
  // The suffix ".obj-only.o" has 11 characters. mkstemps replaces the six X before it in place, so
  // name then holds the path of the file it created.
  int fd = mkstemps(name, 11);
  if (fd < 0) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    std::free(name);
    return nullptr;
  }
  // Programs started later must not inherit the descriptor.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  unsigned char *contents = nullptr;
  bool ok = vek_load_section_contents(handle, sec, &contents);
  if (ok && !vek_write_all(fd, contents, (size_t)sec->size)) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    ok = false;
  }
  std::free(contents);
  // The descriptor is closed on every path. A failed close can mean lost data and so fails the
  // call, but an earlier error is kept.
  if (vek_call_close(fd) != 0 && ok) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    ok = false;
  }
  if (!ok) {
    // A partly written file must not stay behind, as the caller gets no name by which to remove
    // it.
    unlink(name);
    std::free(name);
    return nullptr;
  }
  // The caller takes over both the heap string and the file on disk.
  return name;
}

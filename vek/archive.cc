// Archive reading: recognition, the symbol maps, the extended-name table,
// member headers, member handles and the member cache.
//
// Layout: "!<arch>\n" (or "!<thin>\n"), then members, each a 60-byte ASCII
// header and (except in thin archives) its data, padded to an even position.
// Traps: every header number is parsed from a NUL-terminated copy of its own
// field; every count from a map is checked against the bytes the member can
// hold before anything is allocated; BSD map names are bounded by a NUL put
// after the map's string area; a thin archive naming another thin archive is
// malformed (it could name the first again); member files of thin archives
// are opened only when they are regular files.
#include "vek/archive.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "util/fname.h"
#include "util/oahash.h"
#include "util/reader.h"
#include "vek/format.h"
#include "vek/iocalls.h"
#include "vek/libvek.h"
#include "vek/linker.h"

namespace {

constexpr char k_armag[] = "!<arch>\n";
constexpr char k_thinmag[] = "!<thin>\n";
constexpr size_t k_magic_len = 8;
constexpr size_t k_hdr_len = sizeof(vek_ar_hdr);

uint64_t ar_round_even(uint64_t v) { return v + (v & 1); }

// The archive's own position, relative to its start.
uint64_t ar_tell(vek *archive) {
  uint64_t origin;
  vek *outer = _vek_outer_handle(archive, &origin);
  return outer->position - origin;
}

bool ar_seek(vek *archive, uint64_t position) {
  return position <= (uint64_t)INT64_MAX && vek_io_seek(archive, (int64_t)position, SEEK_SET) == 0;
}

// Reads count bytes; false on a short read. The error state is cleared
// first so that a stale system-call code is never taken for a fresh one.
bool ar_read(vek *archive, void *buffer, uint64_t count) {
  vek_set_error(VEK_ERR_NONE);
  return vek_io_read(buffer, count, archive) == (int64_t)count;
}

void ar_error_unless_system(vek_error_code code) {
  if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(code);
}

uint32_t ar_name_max(const vek *archive) {
  uint32_t m = archive->target->member_name_max;
  return m == 0 || m > 16 ? 16 : m;
}

bool ar_name_is(const char *field, const char *text) {
  // The 16-byte field holds text followed by spaces.
  size_t n = std::strlen(text);
  if (std::memcmp(field, text, n) != 0) return false;
  for (size_t i = n; i < 16; ++i)
    if (field[i] != ' ') return false;
  return true;
}

// Parses an unsigned decimal number from text: optional leading spaces, at
// least one digit, then only spaces or NULs. False on anything else or on
// overflow.
bool ar_parse_decimal_field(const char *field, size_t width, uint64_t *value) {
  char buf[24];
  if (width >= sizeof buf) return false;
  std::memcpy(buf, field, width);
  buf[width] = 0;
  size_t i = 0;
  while (buf[i] == ' ') ++i;
  if (buf[i] < '0' || buf[i] > '9') return false;
  uint64_t v = 0;
  for (; buf[i] >= '0' && buf[i] <= '9'; ++i) {
    uint64_t d = (uint64_t)(buf[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  for (; i < width; ++i)
    if (buf[i] != ' ' && buf[i] != 0) return false;
  *value = v;
  return true;
}

// A number at the start of text (leading spaces allowed, no digits giving
// 0); end receives the first byte after it. False on overflow.
bool ar_parse_leading_decimal(const char *text, uint64_t *value, const char **end) {
  while (*text == ' ') ++text;
  uint64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    uint64_t d = (uint64_t)(*text - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  *end = text;
  return true;
}

vek_member_data *ar_new_record(const vek_ar_hdr &hdr, size_t name_room) {
  size_t total = sizeof(vek_member_data) + k_hdr_len + name_room;
  auto *rec = static_cast<vek_member_data *>(vek_heap_alloc_zeroed(total));
  if (!rec) return nullptr;
  rec->raw_header = reinterpret_cast<vek_ar_hdr *>(rec + 1);
  std::memcpy(rec->raw_header, &hdr, k_hdr_len);
  if (name_room) rec->name = reinterpret_cast<char *>(rec->raw_header) + k_hdr_len;
  return rec;
}

// Member cache: entries keyed by header position.
uint32_t cache_hash(const void *e) {
  return (uint32_t)static_cast<const vek_member_cache_entry *>(e)->position;
}
int cache_equal(const void *a, const void *b) {
  return static_cast<const vek_member_cache_entry *>(a)->position ==
         static_cast<const vek_member_cache_entry *>(b)->position;
}

// Opens a member file of a thin archive: only a regular file is accepted, and
// the open itself never waits on a FIFO or a device.
vek *ar_open_member_file(const char *path, const char *target) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    return nullptr;
  }
  struct stat sb;
  if (fstat(fd, &sb) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    return nullptr;
  }
  if (!S_ISREG(sb.st_mode)) {
    close(fd);
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  vek *h = vek_fdopenr(path, target, fd);
  // The cache may close and reopen it by name: the device and inode it
  // remembered make sure a reopen finds this same file.
  if (h) h->cacheable = 1;
  return h;
}

const char *ar_member_target(vek *archive) {
  return archive->target_defaulted ? nullptr : archive->target->target_name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Recognition and format data

bool _vek_archive_new_format_data(vek *archive) {
  void *d = vek_pool_alloc_zeroed(archive, sizeof(vek_archive_data));
  if (!d) return false;
  archive->format_data = d;
  return true;
}

vek_cleanup_fn _vek_archive_check_format(vek *archive) {
  char magic[k_magic_len];
  if (!ar_read(archive, magic, k_magic_len)) {
    ar_error_unless_system(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  archive->is_thin_archive = std::memcmp(magic, k_thinmag, k_magic_len) == 0;
  if (!archive->is_thin_archive && std::memcmp(magic, k_armag, k_magic_len) != 0) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  auto *ad = static_cast<vek_archive_data *>(vek_pool_alloc_zeroed(archive, sizeof(vek_archive_data)));
  if (!ad) return nullptr;
  archive->format_data = ad;
  ad->first_member_pos = k_magic_len;
  // The member headers and the members' small reads come from one mapping
  // of the whole file once the archive is recognised (see cache.cc); an
  // archive that cannot be mapped is read through its stream.
  if (!archive->parent_archive) (void)_vek_read_only_view(archive, 0, 0);

  if (!archive->target->read_symbol_map(archive) || !archive->target->read_long_name_table(archive)) {
    ar_error_unless_system(VEK_ERR_WRONG_FORMAT);
    archive->format_data = nullptr;
    archive->has_symbol_map = 0;
    archive->is_thin_archive = 0;
    vek_pool_release(archive, ad);
    return nullptr;
  }

  if (archive->target_defaulted && archive->has_symbol_map) {
    bool saved = archive->no_member_cache;
    archive->no_member_cache = 1;
    vek *first = nullptr;
    if (archive->format == VEK_FORMAT_ARCHIVE && archive->direction != VEK_OPEN_WRITE)
      first = archive->target->open_following_member(archive, nullptr);
    else
      vek_set_error(VEK_ERR_INVALID_OPERATION);
    archive->no_member_cache = saved;
    if (first) {
      first->target_defaulted = 0;
      if (vek_detect_format(first, VEK_FORMAT_OBJECT) && first->target != archive->target)
        vek_set_error(VEK_ERR_MEMBER_WRONG_FORMAT);
      vek_close_handle(first);
    }
  }
  return _vek_no_cleanup;
}

// ---------------------------------------------------------------------------
// Symbol maps

namespace {

// Fills N map entries from N big-endian positions of WIDTH bytes and the
// NUL-separated names of the string area. The caller has put a NUL after the
// area, so a last name without its own ends there; names past the last
// point at that NUL.
void ar_fill_map(vek_archive_map_entry *map, uint64_t n, const unsigned char *positions, unsigned width,
                 char *strings, uint64_t string_size) {
  vek_reader pos = vek_reader_make(positions, n * width, true);
  vek_reader names = vek_reader_make(reinterpret_cast<unsigned char *>(strings), string_size, false);
  for (uint64_t i = 0; i < n; ++i) {
    map[i].position = vek_reader_fixed(&pos, width);
    map[i].name = strings + names.off;
    vek_reader_cstring(&names);
  }
}

bool ar_read_sysv_map(vek *archive) {
  vek_archive_data *ad = vek_archive_data_of(archive);
  vek_member_data *rec = archive->target->parse_member_header(archive);
  if (!rec) return false;
  uint64_t size = rec->data_size;
  std::free(rec);

  unsigned char count_bytes[4];
  if (!ar_read(archive, count_bytes, 4)) return false;
  vek_reader count = vek_reader_make(count_bytes, sizeof count_bytes, true);
  uint64_t n = vek_reader_u32(&count);
  if (n >= (uint64_t)1 << 60) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  uint64_t limit = vek_size_limit(archive);
  if ((limit != 0 && limit < size) || size < 4 || size - 4 < 4 * n) {
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return false;
  }
  uint64_t string_size = size - 4 - 4 * n;
  uint64_t block_size = 16 * n + string_size + 1;
  if (block_size < string_size) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  if (limit != 0 && limit < 4 * n) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  auto *positions = static_cast<unsigned char *>(vek_heap_alloc(4 * n ? 4 * n : 1));
  if (!positions) return false;
  if (!ar_read(archive, positions, 4 * n)) {
    std::free(positions);
    return false;
  }
  auto *block = static_cast<char *>(vek_pool_alloc(archive, block_size));
  if (!block) {
    std::free(positions);
    return false;
  }
  auto *map = reinterpret_cast<vek_archive_map_entry *>(block);
  char *strings = block + 16 * n;
  if (!ar_read(archive, strings, string_size)) {
    vek_pool_release(archive, block);
    std::free(positions);
    return false;
  }
  strings[string_size] = 0;
  ar_fill_map(map, n, positions, 4, strings, string_size);
  std::free(positions);
  ad->symbol_map = map;
  ad->symbol_count = n;
  ad->first_member_pos = ar_round_even(ar_tell(archive));
  if (!ar_seek(archive, ad->first_member_pos)) {
    ad->symbol_map = nullptr;
    ad->symbol_count = 0;
    vek_pool_release(archive, block);
    return false;
  }
  archive->has_symbol_map = 1;

  // A second map ("/ " followed by more) directly after the first. Cut
  // short, it is a damaged map like the first.
  vek_member_data *next = archive->target->parse_member_header(archive);
  if (next) {
    if (next->raw_header->name[0] == '/' && next->raw_header->name[1] == ' ') {
      uint64_t data_at = ar_tell(archive);
      if (limit != 0 && (data_at > limit || next->data_size > limit - data_at)) {
        std::free(next);
        vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
        return false;
      }
      ad->first_member_pos += ar_round_even(k_hdr_len + next->data_size);
    }
    std::free(next);
  }
  vek_set_error(VEK_ERR_NONE);
  return true;
}

bool ar_read_map64(vek *archive) {
  vek_archive_data *ad = vek_archive_data_of(archive);
  ad->symbol_map = nullptr;
  char name[16];
  vek_set_error(VEK_ERR_NONE);
  int64_t got = vek_io_read(name, 16, archive);
  if (got == 0) return true;
  if (got != 16) return false;
  if (vek_io_seek(archive, -16, SEEK_CUR) != 0) return false;
  if (ar_name_is(name, "/")) return ar_read_sysv_map(archive);
  if (!ar_name_is(name, "/SYM64/")) {
    archive->has_symbol_map = 0;
    return true;
  }
  vek_member_data *rec = archive->target->parse_member_header(archive);
  if (!rec) return false;
  uint64_t size = rec->data_size;
  std::free(rec);
  uint64_t limit = vek_size_limit(archive);
  if (limit != 0 && limit < size) {
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return false;
  }
  unsigned char count_bytes[8];
  if (!ar_read(archive, count_bytes, 8)) {
    ar_error_unless_system(VEK_ERR_MALFORMED_ARCHIVE);
    return false;
  }
  vek_reader count = vek_reader_make(count_bytes, sizeof count_bytes, true);
  uint64_t n = vek_reader_u64(&count);
  if (n >= (uint64_t)1 << 60 || size < 8 || size - 8 < 8 * n) {
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return false;
  }
  uint64_t string_size = size - 8 - 8 * n;
  uint64_t block_size = 16 * n + string_size + 1;
  if (block_size < string_size) {
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return false;
  }
  if (limit != 0 && limit < 8 * n) {
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return false;
  }
  auto *block = static_cast<char *>(vek_pool_alloc(archive, block_size));
  if (!block) {
    ar_error_unless_system(VEK_ERR_MALFORMED_ARCHIVE);
    return false;
  }
  auto *positions = static_cast<unsigned char *>(vek_pool_alloc(archive, 8 * n ? 8 * n : 1));
  if (!positions || !ar_read(archive, positions, 8 * n)) {
    ar_error_unless_system(VEK_ERR_MALFORMED_ARCHIVE);
    vek_pool_release(archive, block);
    return false;
  }
  auto *map = reinterpret_cast<vek_archive_map_entry *>(block);
  char *strings = block + 16 * n;
  if (!ar_read(archive, strings, string_size)) {
    ar_error_unless_system(VEK_ERR_MALFORMED_ARCHIVE);
    vek_pool_release(archive, block);
    return false;
  }
  strings[string_size] = 0;
  ar_fill_map(map, n, positions, 8, strings, string_size);
  ad->symbol_map = map;
  ad->symbol_count = n;
  ad->first_member_pos = ar_round_even(ar_tell(archive));
  archive->has_symbol_map = 1;
  // The position block came last from the pool: releasing it keeps the map.
  vek_pool_release(archive, positions);
  return true;
}

// The length a BSD 4.4 name field ("#1/" and decimal digits, then spaces)
// announces; false for any other field.
bool ar_bsd_name_length(const char *field, uint64_t *length) {
  if (std::memcmp(field, "#1/", 3) != 0 || field[3] < '0' || field[3] > '9') return false;
  uint64_t v = 0;
  size_t i = 3;
  for (; i < 16 && field[i] >= '0' && field[i] <= '9'; ++i) v = v * 10 + (uint64_t)(field[i] - '0');
  for (; i < 16; ++i)
    if (field[i] != ' ') return false;
  *length = v;
  return true;
}

// Whether the BSD 4.4 name of LENGTH bytes after the header at the current
// position names the BSD map: "__.SYMDEF" or "__.SYMDEF SORTED" once the
// NULs that pad it are taken off (writers pad it to 12 or 20 bytes, or to
// other lengths), or, in the 20-byte form, any name that begins with
// "__.SYMDEF". The position is left where it was; false when the header or
// the name cannot be read.
bool ar_bsd_name_is_map(vek *archive, uint64_t length, bool *is_map) {
  *is_map = false;
  vek_ar_hdr hdr;
  if (!ar_read(archive, &hdr, k_hdr_len)) return false;
  uint64_t consumed = k_hdr_len;
  uint64_t size = 0;
  bool fits = ar_parse_decimal_field(hdr.size, sizeof hdr.size, &size) && length <= size;
  // The first 20 bytes of the name, then whether the rest holds only NULs:
  // read in pieces, so that a name of any length is looked at without a
  // buffer of its size.
  char head[21] = {};
  size_t head_length = length < 20 ? (size_t)length : 20;
  bool rest_nul = true;
  if (fits) {
    if (!ar_read(archive, head, head_length)) return false;
    consumed += head_length;
    char piece[256];
    for (uint64_t left = length - head_length; left > 0 && rest_nul;) {
      size_t n = left < sizeof piece ? (size_t)left : sizeof piece;
      if (!ar_read(archive, piece, n)) return false;
      consumed += n;
      left -= n;
      for (size_t i = 0; i < n; ++i) rest_nul = rest_nul && piece[i] == 0;
    }
  }
  if (vek_io_seek(archive, -(int64_t)consumed, SEEK_CUR) != 0) return false;
  if (!fits) return true;
  size_t text_length = std::strlen(head);
  bool padded = rest_nul;
  for (size_t i = text_length; i < head_length; ++i) padded = padded && head[i] == 0;
  *is_map = (length == 20 && std::strncmp(head, "__.SYMDEF", 9) == 0) ||
            (padded && (std::strcmp(head, "__.SYMDEF") == 0 || std::strcmp(head, "__.SYMDEF SORTED") == 0));
  return true;
}

}  // namespace

bool _vek_archive_read_bsd_map(vek *archive) {
  vek_archive_data *ad = vek_archive_data_of(archive);
  vek_member_data *rec = archive->target->parse_member_header(archive);
  if (!rec) return false;
  uint64_t size = rec->data_size;
  std::free(rec);
  if (size < 8) {
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return false;
  }
  uint64_t limit = vek_size_limit(archive);
  if (limit != 0 && limit < size) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  if (size == UINT64_MAX) {
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return false;
  }
  // One byte more than the member: a NUL there ends a last name that has
  // none of its own.
  auto *raw = static_cast<unsigned char *>(vek_pool_alloc(archive, size + 1));
  if (!raw) return false;
  if (!ar_read(archive, raw, size)) {
    vek_pool_release(archive, raw);
    return false;
  }
  raw[size] = 0;
  // The byte count of the entries, the entries (name offset, member
  // position), the byte count of the names, the names.
  vek_reader r = vek_reader_make(raw, size, vek_header_big_endian(archive));
  uint64_t entry_bytes = vek_reader_u32(&r);
  if (entry_bytes > size - 8 || entry_bytes % 8 != 0) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    ad->symbol_count = 0;
    ad->symbol_map = nullptr;
    vek_pool_release(archive, raw);
    return false;
  }
  uint64_t n = entry_bytes / 8;
  auto *map = static_cast<vek_archive_map_entry *>(vek_pool_alloc(archive, n ? 16 * n : 1));
  if (!map) {
    vek_pool_release(archive, raw);
    return false;
  }
  vek_reader entries = vek_reader_take(&r, entry_bytes);
  vek_reader_skip(&r, 4);
  // Names lie in the rest of the member and end at the latest at the NUL
  // put after it.
  char *strings = reinterpret_cast<char *>(raw) + r.off;
  uint64_t string_size = vek_reader_left(&r);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t off = vek_reader_u32(&entries);
    if (off >= string_size) {
      vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
      ad->symbol_count = 0;
      ad->symbol_map = nullptr;
      vek_pool_release(archive, raw);
      return false;
    }
    map[i].name = strings + off;
    map[i].position = vek_reader_u32(&entries);
  }
  ad->symbol_map = map;
  ad->symbol_count = n;
  ad->first_member_pos = ar_round_even(ar_tell(archive));
  archive->has_symbol_map = 1;
  return true;
}

bool _vek_archive_read_symbol_map(vek *archive) {
  vek_archive_data *ad = vek_archive_data_of(archive);
  if (!ar_seek(archive, ad->first_member_pos)) return false;
  char name[16];
  vek_set_error(VEK_ERR_NONE);
  int64_t got = vek_io_read(name, 16, archive);
  if (got == 0) return true;
  if (got != 16) return false;
  if (vek_io_seek(archive, -16, SEEK_CUR) != 0) return false;

  if (ar_name_is(name, "__.SYMDEF") || ar_name_is(name, "__.SYMDEF/")) return _vek_archive_read_bsd_map(archive);
  if (ar_name_is(name, "/SYM64/")) return ar_read_map64(archive);
  if (ar_name_is(name, "/")) return ar_read_sysv_map(archive);
  uint64_t bsd_length;
  if (ar_bsd_name_length(name, &bsd_length)) {
    bool is_map = false;
    if (!ar_bsd_name_is_map(archive, bsd_length, &is_map)) return false;
    if (is_map) return _vek_archive_read_bsd_map(archive);
  }
  archive->has_symbol_map = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Extended-name table

bool _vek_archive_read_long_names(vek *archive) {
  vek_archive_data *ad = vek_archive_data_of(archive);
  if (!ar_seek(archive, ad->first_member_pos)) return false;
  char name[16];
  vek_set_error(VEK_ERR_NONE);
  if (vek_io_read(name, 16, archive) != 16) return true;
  if (vek_io_seek(archive, -16, SEEK_CUR) != 0) return false;
  if (!ar_name_is(name, "ARFILENAMES/") && !ar_name_is(name, "//")) {
    ad->long_names = nullptr;
    ad->long_names_size = 0;
    return true;
  }
  vek_member_data *rec = archive->target->parse_member_header(archive);
  if (!rec) return false;
  uint64_t size = rec->data_size;
  std::free(rec);
  uint64_t limit = vek_size_limit(archive);
  if (size == UINT64_MAX || (limit != 0 && limit < size)) {
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    ad->long_names = nullptr;
    ad->long_names_size = 0;
    return false;
  }
  auto *text = static_cast<char *>(vek_pool_alloc(archive, size + 1));
  if (!text) return false;
  if (!ar_read(archive, text, size)) {
    ar_error_unless_system(VEK_ERR_MALFORMED_ARCHIVE);
    vek_pool_release(archive, text);
    ad->long_names = nullptr;
    ad->long_names_size = 0;
    return false;
  }
  for (uint64_t i = 0; i < size; ++i) {
    if (text[i] == '\n') {
      if (i > 0 && text[i - 1] == '/')
        text[i - 1] = 0;
      else
        text[i] = 0;
    } else if (text[i] == '\\') {
      text[i] = '/';
    }
  }
  text[size] = 0;
  ad->long_names = text;
  ad->long_names_size = size;
  ad->first_member_pos = ar_round_even(ar_tell(archive));
  return true;
}

// ---------------------------------------------------------------------------
// Member headers

vek_member_data *_vek_archive_read_member_header(vek *archive) {
  return _vek_archive_read_member_header_magic(archive, nullptr);
}

vek_member_data *_vek_archive_read_member_header_magic(vek *archive, const char *alt_terminator) {
  vek_ar_hdr hdr;
  vek_set_error(VEK_ERR_NONE);
  int64_t got = vek_io_read(&hdr, k_hdr_len, archive);
  if (got != (int64_t)k_hdr_len) {
    // Nothing left is the normal end of the archive; part of a header is a
    // damaged archive, not an end, or the members after it would be lost
    // without a word.
    ar_error_unless_system(got > 0 ? VEK_ERR_MALFORMED_ARCHIVE : VEK_ERR_NO_MORE_MEMBERS);
    return nullptr;
  }
  bool terminator_ok = hdr.fmag[0] == '`' && hdr.fmag[1] == '\n';
  if (!terminator_ok && alt_terminator)
    terminator_ok = hdr.fmag[0] == alt_terminator[0] && hdr.fmag[1] == alt_terminator[1];
  uint64_t size;
  if (!terminator_ok || !ar_parse_decimal_field(hdr.size, sizeof hdr.size, &size)) {
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  }

  vek_archive_data *ad = vek_archive_data_of(archive);
  uint32_t maxname = ar_name_max(archive);
  char field[17];
  std::memcpy(field, hdr.name, 16);
  field[16] = 0;

  if ((hdr.name[0] == '/' || (hdr.name[0] == ' ' && !std::memchr(hdr.name, '/', maxname))) && ad &&
      ad->long_names) {
    uint64_t offset;
    const char *end;
    if (!ar_parse_leading_decimal(field + 1, &offset, &end) || offset >= ad->long_names_size) {
      vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
      return nullptr;
    }
    int64_t origin = 0;
    if (archive->is_thin_archive && *end == ':') {
      uint64_t o;
      const char *end2;
      if (!ar_parse_leading_decimal(end + 1, &o, &end2) || end2 == end + 1 || o > (uint64_t)INT64_MAX) {
        vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
        return nullptr;
      }
      origin = (int64_t)o;
    }
    vek_member_data *rec = ar_new_record(hdr, 0);
    if (!rec) return nullptr;
    rec->data_size = size;
    rec->name = ad->long_names + offset;
    rec->nested_origin = origin;
    return rec;
  }

  if (hdr.name[0] == '#' && hdr.name[1] == '1' && hdr.name[2] == '/' && hdr.name[3] >= '0' && hdr.name[3] <= '9') {
    uint64_t length;
    const char *end;
    uint64_t limit = vek_size_limit(archive);
    if (!ar_parse_leading_decimal(field + 3, &length, &end) || length > size ||
        length > UINT64_MAX - 117 || (limit != 0 && length > limit)) {
      vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
      return nullptr;
    }
    vek_member_data *rec = ar_new_record(hdr, length + 1);
    if (!rec) return nullptr;
    if (!ar_read(archive, rec->name, length)) {
      // The header was there, so its name cut short is damage, as a part
      // of a header is.
      ar_error_unless_system(VEK_ERR_MALFORMED_ARCHIVE);
      std::free(rec);
      return nullptr;
    }
    rec->name[length] = 0;
    rec->data_size = size - length;
    rec->bsd_name_length = length;
    return rec;
  }

  const char *e = static_cast<const char *>(std::memchr(hdr.name, 0, maxname));
  if (!e) e = static_cast<const char *>(std::memchr(hdr.name, '/', maxname));
  if (!e) e = static_cast<const char *>(std::memchr(hdr.name, ' ', maxname));
  size_t length = e ? (size_t)(e - hdr.name) : maxname;
  vek_member_data *rec = ar_new_record(hdr, length + 1);
  if (!rec) return nullptr;
  std::memcpy(rec->name, hdr.name, length);
  rec->name[length] = 0;
  rec->data_size = size;
  return rec;
}

// ---------------------------------------------------------------------------
// Member cache

vek *_vek_archive_cache_lookup(vek *archive, uint64_t position) {
  vek_archive_data *ad = vek_archive_data_of(archive);
  if (!ad || !ad->member_cache) return nullptr;
  vek_member_cache_entry key{position, nullptr};
  auto *hit = static_cast<vek_member_cache_entry *>(oahash_find(ad->member_cache, &key));
  if (!hit) return nullptr;
  hit->member->no_export = archive->no_export;
  return hit->member;
}

bool _vek_archive_cache_add(vek *archive, uint64_t position, vek *member) {
  vek_archive_data *ad = vek_archive_data_of(archive);
  if (!ad->member_cache) {
    ad->member_cache = oahash_create_alloc(16, cache_hash, cache_equal, nullptr, std::calloc, std::free);
    if (!ad->member_cache) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
  }
  auto *entry = static_cast<vek_member_cache_entry *>(vek_pool_alloc(archive, sizeof(vek_member_cache_entry)));
  if (!entry) return false;
  entry->position = position;
  entry->member = member;
  void **slot = oahash_slot(ad->member_cache, entry, OAHASH_INSERT);
  if (!slot) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  *slot = entry;
  if (member->member_data) {
    member->member_data->parent_cache = ad->member_cache;
    member->member_data->cache_key = position;
  }
  return true;
}

void _vek_archive_forget_member(vek *member) {
  vek_member_data *md = member->member_data;
  if (!md || !md->parent_cache) return;
  vek_member_cache_entry key{md->cache_key, nullptr};
  void **slot = oahash_slot(md->parent_cache, &key, OAHASH_NO_INSERT);
  if (slot) {
    auto *entry = static_cast<vek_member_cache_entry *>(*slot);
    // Another member under this key would be left unclosed if its slot were
    // cleared here: report and keep it.
    if (entry->member != member)
      VEK_ASSERT(entry->member == member);
    else
      oahash_clear_slot(md->parent_cache, slot);
  }
  md->parent_cache = nullptr;
}

vek *_vek_archive_member_at_offset(vek *archive, uint64_t position, vek_link_params *info) {
  if (vek *hit = _vek_archive_cache_lookup(archive, position)) return hit;
  return _vek_archive_open_member(archive, position, info);
}

// ---------------------------------------------------------------------------
// Member handles

vek *_vek_archive_new_member_shell(vek *archive) { return _vek_new_member_handle(archive); }

char *_vek_archive_member_path(vek *archive, const char *member_name) {
  const char *slash = archive->file_name ? std::strrchr(archive->file_name, '/') : nullptr;
  size_t dir_len = slash ? (size_t)(slash - archive->file_name) + 1 : 0;
  size_t name_len = std::strlen(member_name);
  auto *path = static_cast<char *>(vek_pool_alloc(archive, dir_len + name_len + 1));
  if (!path) return nullptr;
  if (dir_len) std::memcpy(path, archive->file_name, dir_len);
  std::memcpy(path + dir_len, member_name, name_len + 1);
  return path;
}

namespace {

// Step shared by ordinary and thin members: header record, inherited bits,
// the cache.
vek *ar_finish_member(vek *archive, vek *member, vek_member_data *rec, uint64_t position) {
  member->member_data = rec;
  member->file_flags |= archive->file_flags & (VEK_FILE_COMPRESS | VEK_FILE_DECOMPRESS | VEK_FILE_ELF_COMPRESSION);
  member->is_linker_input = archive->is_linker_input;
  if (!archive->no_member_cache && !_vek_archive_cache_add(archive, position, member)) {
    rec->parent_cache = nullptr;
    vek_close_without_write(member);
    return nullptr;
  }
  return member;
}

// A member of an archive nested in a thin one, for the thin header at
// POSITION. Several headers may name one nested member, and each is a member
// of the thin archive with a place of its own in a walk, a rewrite or a
// link: one handle serving them all would carry only the last header's
// origin, and a list holding it twice would lose the members between. So the
// handle belongs to the header: it is opened afresh from the nested archive
// and kept in the thin archive's cache under the header's position, and the
// nested archive keeps none.
vek *ar_open_nested_member(vek *archive, const char *path, vek_member_data *rec, uint64_t position,
                           vek_link_params *info) {
  if (archive->file_name && fname_compare(path, archive->file_name) == 0) {
    std::free(rec);
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  }
  vek *nested = archive->nested_archive_list;
  while (nested && !(nested->file_name && fname_compare(nested->file_name, path) == 0)) nested = nested->next_member;
  if (!nested) {
    nested = ar_open_member_file(path, ar_member_target(archive));
    if (!nested) {
      std::free(rec);
      return nullptr;
    }
    nested->lto_output = archive->lto_output;
    nested->no_export = archive->no_export;
    nested->parent_archive = archive;
    nested->next_member = archive->nested_archive_list;
    archive->nested_archive_list = nested;
  }
  int64_t origin = rec->nested_origin;
  std::free(rec);
  if (!vek_detect_format(nested, VEK_FORMAT_ARCHIVE)) return nullptr;
  // A nested archive that is thin again could lead back here without end.
  if (nested->is_thin_archive) {
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  }
  bool saved = nested->no_member_cache;
  nested->no_member_cache = 1;
  vek *member = _vek_archive_open_member(nested, (uint64_t)origin, info);
  nested->no_member_cache = saved;
  if (!member) {
    // Nothing at the recorded origin is not the end of the thin archive:
    // its later headers are still there, and a walk that stopped here would
    // drop them without a word.
    if (vek_last_error() == VEK_ERR_NO_MORE_MEMBERS) vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  }
  member->header_origin = ar_tell(archive);
  member->file_flags |= archive->file_flags & (VEK_FILE_COMPRESS | VEK_FILE_DECOMPRESS | VEK_FILE_ELF_COMPRESSION);
  if (!archive->no_member_cache && !_vek_archive_cache_add(archive, position, member)) {
    vek_close_without_write(member);
    return nullptr;
  }
  return member;
}

}  // namespace

vek *_vek_archive_open_member(vek *archive, uint64_t position, vek_link_params *info) {
  if (!ar_seek(archive, position)) return nullptr;
  vek_member_data *rec = archive->target->parse_member_header(archive);
  if (!rec) return nullptr;

  if (!archive->is_thin_archive) {
    // Data that runs past the end of the archive is a damaged archive, not
    // a short member: the members after it are lost, and a reader must say
    // so rather than stop as at the end.
    uint64_t data_at = ar_tell(archive);
    uint64_t limit = vek_size_limit(archive);
    if (limit != 0 && (data_at > limit || rec->data_size > limit - data_at)) {
      std::free(rec);
      vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
      return nullptr;
    }
    vek *member = _vek_archive_new_member_shell(archive);
    if (!member) {
      std::free(rec);
      return nullptr;
    }
    member->header_origin = member->data_origin = data_at;
    if (!vek_set_handle_filename(member, rec->name)) {
      std::free(rec);
      vek_close_without_write(member);
      return nullptr;
    }
    return ar_finish_member(archive, member, rec, position);
  }

  const char *path = rec->name;
  if (path[0] != '/') {
    path = _vek_archive_member_path(archive, rec->name);
    if (!path) {
      std::free(rec);
      return nullptr;
    }
  }
  if (rec->nested_origin > 0) return ar_open_nested_member(archive, path, rec, position, info);

  vek_set_error(VEK_ERR_NONE);
  vek *member = ar_open_member_file(path, ar_member_target(archive));
  if (!member) {
    if (vek_last_error() == VEK_ERR_NONE) vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    // A link names the member file it could not open.
    if (vek_last_error() == VEK_ERR_SYSTEM_CALL && info && info->callbacks && info->callbacks->emit_error)
      info->callbacks->emit_error("%F%P: %pB(%s): error opening thin archive member: %E\n", archive, path);
    std::free(rec);
    return nullptr;
  }
  member->lto_output = archive->lto_output;
  member->no_export = archive->no_export;
  member->parent_archive = archive;
  member->header_origin = ar_tell(archive);
  member->data_origin = 0;
  return ar_finish_member(archive, member, rec, position);
}

vek *_vek_archive_member_after(vek *archive, vek *previous) {
  vek_archive_data *ad = vek_archive_data_of(archive);
  uint64_t position;
  if (!previous) {
    position = ad->first_member_pos;
  } else if (archive->is_thin_archive) {
    position = previous->header_origin;
  } else {
    uint64_t size = previous->member_data ? previous->member_data->data_size : 0;
    position = previous->header_origin + size;
    if (position < previous->header_origin || position == UINT64_MAX) {
      vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
      return nullptr;
    }
    position = ar_round_even(position);
  }
  return _vek_archive_member_at_offset(archive, position, nullptr);
}

vek *_vek_archive_member_for_symbol(vek *archive, uint64_t index) {
  vek_archive_data *ad = vek_archive_data_of(archive);
  if (!ad || index >= ad->symbol_count) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  uint64_t position = ad->symbol_map[index].position;
  if (vek *hit = _vek_archive_cache_lookup(archive, position)) return hit;
  return _vek_archive_open_member(archive, position, nullptr);
}

vek *vek_archive_next_member(vek *archive, vek *previous) {
  if (archive->format != VEK_FORMAT_ARCHIVE || archive->direction == VEK_OPEN_WRITE) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  return archive->target->open_following_member(archive, previous);
}

int64_t vek_archive_next_map_entry(vek *archive, int64_t previous, vek_archive_map_entry **entry) {
  vek_archive_data *ad = vek_archive_data_of(archive);
  if (!archive->has_symbol_map || archive->format != VEK_FORMAT_ARCHIVE || !ad) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return -1;
  }
  int64_t next = previous < 0 ? 0 : previous + 1;
  if ((uint64_t)next >= ad->symbol_count) return -1;
  *entry = &ad->symbol_map[next];
  return next;
}

vek *_vek_no_archive_member_after(vek *, vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}

vek *_vek_no_archive_member_for_symbol(vek *, uint64_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Member stat

namespace {

// A header field as a number: spaces end the text, so a field that starts
// with one consumes nothing and gives false.
bool ar_stat_field(const char *field, size_t width, int base, long *value) {
  char buf[16];
  std::memcpy(buf, field, width);
  buf[width] = 0;
  for (size_t i = 0; i < width; ++i)
    if (buf[i] == ' ') buf[i] = 0;
  char *end;
  errno = 0;
  long v = std::strtol(buf, &end, base);
  if (end == buf) return false;
  *value = v;
  return true;
}

}  // namespace

int _vek_archive_stat_member(vek *member, struct stat *sb) {
  vek_member_data *md = member->member_data;
  if (!md) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return -1;
  }
  const vek_ar_hdr *hdr = md->raw_header;
  if (!hdr) return -1;
  long date, uid, gid, mode;
  if (!ar_stat_field(hdr->date, sizeof hdr->date, 10, &date) || !ar_stat_field(hdr->uid, sizeof hdr->uid, 10, &uid) ||
      !ar_stat_field(hdr->gid, sizeof hdr->gid, 10, &gid) || !ar_stat_field(hdr->mode, sizeof hdr->mode, 8, &mode))
    return -1;
  sb->st_mtime = date;
  sb->st_uid = (uid_t)uid;
  sb->st_gid = (gid_t)gid;
  sb->st_mode = (mode_t)mode;
  sb->st_size = (off_t)md->data_size;
  return 0;
}

// ---------------------------------------------------------------------------
// Closing

namespace {

int ar_close_cached(void **slot, void *) {
  auto *entry = static_cast<vek_member_cache_entry *>(*slot);
  vek *member = entry->member;
  // The table goes as a whole; the member must not look itself up in it.
  if (member->member_data) member->member_data->parent_cache = nullptr;
  vek_close_without_write(member);
  return 1;
}

}  // namespace

bool _vek_archive_aware_cleanup(vek *handle) {
  bool ok = true;
  int error_number = 0;
  if (handle->format == VEK_FORMAT_ARCHIVE && (handle->direction & VEK_OPEN_WRITE)) {
    // The members written are files of their own, read: a close that fails
    // fails the archive's.
    vek *m = handle->first_member;
    handle->first_member = nullptr;
    while (m) {
      vek *next = m->next_member;
      m->next_member = nullptr;
      if (!vek_close_without_write(m) && ok) {
        ok = false;
        error_number = errno;
      }
      m = next;
    }
  }
  if (handle->format == VEK_FORMAT_ARCHIVE && (handle->direction & VEK_OPEN_READ)) {
    // The cached members go first: those of a thin archive's nested
    // archives are read through them.
    vek_archive_data *ad = vek_archive_data_of(handle);
    if (ad && ad->member_cache) {
      oahash_walk_fixed(ad->member_cache, ar_close_cached, nullptr);
      oahash_destroy(ad->member_cache);
      ad->member_cache = nullptr;
    }
    vek *n = handle->nested_archive_list;
    handle->nested_archive_list = nullptr;
    while (n) {
      vek *next = n->next_member;
      n->next_member = nullptr;
      vek_close_without_write(n);
      n = next;
    }
    // The descriptor plugins read the members through.
    if (handle->plugin_fd >= 0) {
      if (vek_call_close(handle->plugin_fd) != 0 && ok) {
        ok = false;
        error_number = errno;
      }
      handle->plugin_fd = -1;
    }
  }
  _vek_archive_forget_member(handle);
  // A linker output's link table (is_linker_output) is released by the link
  // code through the table's own release hook, not here.
  if (!ok) {
    errno = error_number;
    vek_set_error(VEK_ERR_SYSTEM_CALL);
  }
  return ok;
}

// Archive writing: the global header, the symbol map (System V "/", 64-bit
// "/SYM64/" or BSD "__.SYMDEF"), the extended-name table and every member's
// header and data.
//
// Sizes and member positions are all computed before the first byte of the
// map is written, so a map always names the headers that follow it. Traps:
// header numbers are formatted into buffers wide enough for any value, and
// a date, uid, gid or mode that does not fit its field is written as 0
// rather than cut; a size that does not fit is refused; the map is written
// as "/SYM64/" as soon as one member header lies beyond 4 GiB. Large members
// are copied from file to file in the kernel where it can, else through one
// buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/fname.h"
#include "vek/archive.h"
#include "vek/format.h"
#include "vek/iocalls.h"
#include "vek/libvek.h"

namespace {

constexpr size_t k_hdr_len = sizeof(vek_ar_hdr);
constexpr uint64_t k_copy_buffer = 8u << 20;
// Members of at least this size are copied in the kernel when both files
// allow it; below it the flush and seeks around the copy cost more than
// they save.
constexpr uint64_t k_kernel_copy_min = 64u << 10;

// Once per process: the warning that a slim IR member needs the plugin.
bool g_plugin_warning_pending = true;

uint64_t aw_round_even(uint64_t v) { return v + (v & 1); }

bool aw_write(vek *archive, const void *data, uint64_t count) {
  return count == 0 || vek_io_write(data, count, archive) == (int64_t)count;
}

uint32_t aw_name_max(const vek *archive) {
  uint32_t m = archive->target->member_name_max;
  return m == 0 || m > 16 ? 16 : m;
}

char aw_pad_char(const vek *archive) { return archive->target->member_pad_char; }

// The header field of a name: text, the pad character when asked, spaces.
void aw_put_name(char *field, const char *text, size_t length, char pad, bool with_pad) {
  std::memset(field, ' ', 16);
  if (length > 16) length = 16;
  std::memcpy(field, text, length);
  if (with_pad && length < 16) field[length] = pad;
}

void aw_blank_header(vek_ar_hdr *hdr) {
  std::memset(hdr, ' ', k_hdr_len);
  hdr->fmag[0] = '`';
  hdr->fmag[1] = '\n';
}

// The name a member is stored under in an ordinary archive.
const char *aw_member_name(vek *archive, vek *member) {
  if (!member->file_name) return nullptr;
  return (archive->file_flags & VEK_FILE_FULL_MEMBER_PATHS) ? member->file_name : util_base_name(member->file_name);
}

// Whether an ordinary archive stores NAME in its extended-name table: a
// name longer than the field (unless names are cut to fit), or one holding
// a "/", which a reader takes for the end of a name in the field.
bool aw_name_in_table(const vek *archive, const char *name) {
  if (std::strchr(name, '/')) return true;
  return std::strlen(name) > aw_name_max(archive) && !(archive->file_flags & VEK_FILE_SHORT_MEMBER_NAMES);
}

bool aw_is_slim_lto_marker(const char *name) {
  if (name[0] != '_' || name[1] != '_') return false;
  const char *from = name[2] == '_' ? name + 1 : name;
  return std::strcmp(from, "__gnu_lto_slim") == 0;
}

void aw_warn_plugin(vek *member) {
  if (!g_plugin_warning_pending) return;
  g_plugin_warning_pending = false;
  _vek_report_error("%pB: plugin needed to handle lto object", member);
}

}  // namespace

// ---------------------------------------------------------------------------
// Header fields

namespace {

// VALUE in BASE (10 or 8) into BUF, which holds 24 characters, without a
// sign; the length. A header is written for every member, and printf's
// machinery costs more than the rest of the header.
size_t aw_digits(char *buf, uint64_t value, unsigned base) {
  return (size_t)(std::to_chars(buf, buf + 24, value, (int)base).ptr - buf);
}

// Whether FORMAT is one the header writers use, "%ld", "%lo", or either
// left-justified in a width ("%-12ld"): then *BASE and *MIN_WIDTH take its
// base and width. Another format is left to snprintf.
bool aw_plain_format(const char *format, unsigned *base, size_t *min_width) {
  if (format[0] != '%') return false;
  const char *p = format + 1;
  *min_width = 0;
  if (*p == '-') {
    for (++p; *p >= '0' && *p <= '9' && *min_width < 64; ++p) *min_width = *min_width * 10 + (size_t)(*p - '0');
  }
  if (p[0] != 'l' || (p[1] != 'd' && p[1] != 'o') || p[2] != 0) return false;
  *base = p[1] == 'd' ? 10 : 8;
  return true;
}

// VALUE as printf writes it under a plain format of BASE: octal takes the
// bits as unsigned, decimal has a minus sign.
size_t aw_format_long(char *buf, long value, unsigned base) {
  if (base == 8 || value >= 0) return aw_digits(buf, (uint64_t)value, base);
  buf[0] = '-';
  return 1 + aw_digits(buf + 1, 0 - (uint64_t)value, base);
}

}  // namespace

void _vek_archive_pad_field(char *field, size_t width, const char *format, long value) {
  char buf[64];
  size_t len;
  unsigned base;
  size_t min_width;
  if (aw_plain_format(format, &base, &min_width)) {
    len = aw_format_long(buf, value, base);
    // A value that does not fit its field is written as 0, never cut.
    if ((len > min_width ? len : min_width) > width) len = aw_format_long(buf, 0, base);
  } else {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(buf, sizeof buf, format, value);
    if (n < 0 || (size_t)n > width) n = std::snprintf(buf, sizeof buf, format, 0L);
#pragma clang diagnostic pop
    len = n < 0 ? 0 : (size_t)n;
  }
  if (len > width) len = width;
  std::memcpy(field, buf, len);
  std::memset(field + len, ' ', width - len);
}

bool _vek_archive_pad_size_field(char *field, size_t width, uint64_t value) {
  char buf[24];
  size_t len = aw_digits(buf, value, 10);
  if (len > width) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return false;
  }
  std::memcpy(field, buf, len);
  std::memset(field + len, ' ', width - len);
  return true;
}

// ---------------------------------------------------------------------------
// Member names

void _vek_archive_shorten_name(vek *archive, const char *path, char *header) {
  const char *base = util_base_name(path);
  size_t len = std::strlen(base);
  size_t maxname = aw_name_max(archive);
  bool with_pad = len < maxname;
  if (len > maxname) len = maxname;
  aw_put_name(header, base, len, aw_pad_char(archive), with_pad);
}

void _vek_archive_shorten_name_keep_suffix(vek *archive, const char *path, char *header) {
  const char *base = util_base_name(path);
  size_t len = std::strlen(base);
  size_t maxname = aw_name_max(archive);
  bool dot_o = len > maxname && len >= 2 && base[len - 2] == '.' && base[len - 1] == 'o';
  if (len > maxname) len = maxname;
  aw_put_name(header, base, len, aw_pad_char(archive), len <= 15);
  if (dot_o && len >= 2) {
    header[len - 2] = '.';
    header[len - 1] = 'o';
  }
}

void vek_dont_truncate_arname(vek *archive, const char *path, char *header) {
  if (archive->file_flags & VEK_FILE_SHORT_MEMBER_NAMES) {
    _vek_archive_shorten_name(archive, path, header);
    return;
  }
  if (!path) VEK_INTERNAL_ABORT();
  const char *name = (archive->file_flags & VEK_FILE_FULL_MEMBER_PATHS) ? path : util_base_name(path);
  size_t len = std::strlen(name);
  size_t maxname = aw_name_max(archive);
  if (len > maxname || std::strchr(name, '/')) return;  // the extended-name table names it
  aw_put_name(header, name, len, aw_pad_char(archive), len < maxname || len <= 15);
}

void _vek_no_archive_truncate_name(vek *, const char *, char *) {}

// ---------------------------------------------------------------------------
// Relative paths of thin-archive members

namespace {

// An absolute form of a path: resolved when it can be, else put after the
// current directory.
char *aw_absolute(const char *path) {
  char *real = util_real_path_dup(path);
  if (!real || real[0] == '/') return real;
  const char *cwd = util_current_dir();
  if (!cwd) return real;
  size_t a = std::strlen(cwd), b = std::strlen(real);
  auto *full = static_cast<char *>(std::malloc(a + b + 2));
  if (full) {
    std::memcpy(full, cwd, a);
    full[a] = '/';
    std::memcpy(full + a + 1, real, b + 1);
  }
  std::free(real);
  return full;
}

char *g_relative_buffer = nullptr;
size_t g_relative_size = 0;

}  // namespace

const char *_vek_archive_relative_path(const char *path, const char *reference) {
  char *p_full = aw_absolute(path);
  char *r_full = aw_absolute(reference);
  if (!p_full || !r_full) {
    std::free(p_full);
    std::free(r_full);
    return nullptr;
  }
  const char *p = p_full;
  const char *r = r_full;
  for (;;) {
    const char *pe = std::strchr(p, '/');
    const char *re = std::strchr(r, '/');
    if (!pe || !re) break;
    if (pe - p != re - r || fname_compare_n(p, r, (size_t)(pe - p)) != 0) break;
    p = pe + 1;
    r = re + 1;
  }
  size_t ups = 0;
  for (const char *s = r; *s; ++s)
    if (*s == '/') ++ups;
  size_t need = ups * 3 + std::strlen(p) + 1;
  if (need > g_relative_size) {
    auto *nb = static_cast<char *>(std::realloc(g_relative_buffer, need));
    if (!nb) {
      std::free(p_full);
      std::free(r_full);
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return nullptr;
    }
    g_relative_buffer = nb;
    g_relative_size = need;
  }
  char *out = g_relative_buffer;
  for (size_t i = 0; i < ups; ++i, out += 3) std::memcpy(out, "../", 3);
  std::strcpy(out, p);
  std::free(p_full);
  std::free(r_full);
  return g_relative_buffer;
}

// ---------------------------------------------------------------------------
// Extended-name tables

namespace {

// The name a thin-archive member is known by before it is made relative:
// the archive that holds it, or its own file.
const char *aw_thin_source(vek *member) {
  if (member->parent_archive && !member->parent_archive->is_thin_archive) return member->parent_archive->file_name;
  return member->file_name;
}

// An absolute name is kept; a relative one is made relative to the
// archive's directory, also when the archive itself was named by an
// absolute path (kept as given, the name would be read back relative to the
// archive and miss the file).
const char *aw_thin_text(vek *archive, vek *member) {
  const char *name = aw_thin_source(member);
  if (!name) return nullptr;
  if (name[0] == '/') return name;
  return _vek_archive_relative_path(name, archive->file_name ? archive->file_name : ".");
}

void aw_put_reference(vek *archive, vek *member, uint64_t offset) {
  char buf[64];
  int n;
  if (archive->is_thin_archive && member->data_origin != 0)
    n = std::snprintf(buf, sizeof buf, "%c%lu:%lu", aw_pad_char(archive), (unsigned long)offset,
                      (unsigned long)(member->data_origin - k_hdr_len));
  else
    n = std::snprintf(buf, sizeof buf, "%c%lu", aw_pad_char(archive), (unsigned long)offset);
  char *field = member->member_data->raw_header->name;
  std::memset(field, ' ', 16);
  std::memcpy(field, buf, n > 16 ? 16 : (size_t)n);
}

}  // namespace

bool _vek_archive_build_long_names(vek *archive, bool trailing_slash, char **table, uint64_t *length) {
  *table = nullptr;
  *length = 0;
  size_t maxname = aw_name_max(archive);
  bool thin = archive->is_thin_archive;
  uint64_t total = 0;
  const char *previous = nullptr;
  for (vek *m = archive->first_member; m; m = m->next_member) {
    if (thin) {
      const char *source = aw_thin_source(m);
      if (!source) {
        vek_set_error(VEK_ERR_INVALID_OPERATION);
        return false;
      }
      if (previous && fname_compare(source, previous) == 0) continue;
      previous = source;
      const char *text = aw_thin_text(archive, m);
      if (!text) return false;
      total += std::strlen(text) + 1 + (trailing_slash ? 1 : 0);
      continue;
    }
    const char *name = aw_member_name(archive, m);
    if (!name) {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return false;
    }
    size_t len = std::strlen(name);
    if (aw_name_in_table(archive, name)) {
      total += len + 1 + (trailing_slash ? 1 : 0);
      continue;
    }
    if (len > maxname) len = maxname;
    char *field = m->member_data->raw_header->name;
    bool in_place = std::memcmp(field, name, len) == 0 &&
                    (len >= 16 || field[len] == aw_pad_char(archive));
    if (!in_place) aw_put_name(field, name, len, aw_pad_char(archive), len < maxname || len <= 15);
  }
  if (total == 0) return true;

  auto *text_block = static_cast<char *>(vek_pool_alloc(archive, total));
  if (!text_block) return false;
  uint64_t offset = 0;
  uint64_t previous_offset = 0;
  previous = nullptr;
  for (vek *m = archive->first_member; m; m = m->next_member) {
    const char *text;
    if (thin) {
      const char *source = aw_thin_source(m);
      if (previous && fname_compare(source, previous) == 0) {
        aw_put_reference(archive, m, previous_offset);
        continue;
      }
      previous = source;
      text = aw_thin_text(archive, m);
      if (!text) return false;
    } else {
      text = aw_member_name(archive, m);
      if (!aw_name_in_table(archive, text)) continue;
    }
    size_t len = std::strlen(text);
    std::memcpy(text_block + offset, text, len);
    uint64_t at = offset + len;
    if (trailing_slash) text_block[at++] = '/';
    text_block[at++] = '\n';
    aw_put_reference(archive, m, offset);
    previous_offset = offset;
    offset = at;
  }
  *table = text_block;
  *length = offset;
  return true;
}

bool _vek_archive_build_long_names_slash(vek *archive, char **table, uint64_t *length, const char **name) {
  *name = "//";
  return _vek_archive_build_long_names(archive, true, table, length);
}

bool _vek_archive_build_long_names_plain(vek *archive, char **table, uint64_t *length, const char **name) {
  *name = "ARFILENAMES/";
  return _vek_archive_build_long_names(archive, false, table, length);
}

bool _vek_no_archive_long_names(vek *, char **table, uint64_t *length, const char **) {
  *table = nullptr;
  *length = 0;
  return true;
}

bool _vek_archive_bsd44_names(vek *archive, char **table, uint64_t *length, const char **) {
  *table = nullptr;
  *length = 0;
  size_t maxname = aw_name_max(archive);
  for (vek *m = archive->first_member; m; m = m->next_member) {
    const char *name = aw_member_name(archive, m);
    if (!name) {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return false;
    }
    size_t len = std::strlen(name);
    if (len == 0 || (len <= maxname && !std::strchr(name, ' ') && !std::strchr(name, '/'))) continue;
    uint64_t rounded = (len + 3) & ~(uint64_t)3;
    m->member_data->bsd_name_length = rounded;
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "#1/%lu", (unsigned long)rounded);
    aw_put_name(m->member_data->raw_header->name, buf, (size_t)n, ' ', false);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Member headers

bool _vek_archive_write_member_header(vek *archive, vek *member) {
  return aw_write(archive, member->member_data->raw_header, k_hdr_len);
}

bool _vek_archive_write_member_header_bsd44(vek *archive, vek *member) {
  vek_member_data *md = member->member_data;
  if (md->bsd_name_length == 0) return _vek_archive_write_member_header(archive, member);
  const vek_ar_hdr *stored = md->raw_header;
  uint64_t announced = std::strtoull(stored->name + 3, nullptr, 10);
  VEK_ASSERT(announced == md->bsd_name_length);
  vek_ar_hdr hdr;
  std::memcpy(&hdr, stored, k_hdr_len);
  if (!_vek_archive_pad_size_field(hdr.size, sizeof hdr.size, md->data_size + md->bsd_name_length)) return false;
  if (!aw_write(archive, &hdr, k_hdr_len)) return false;
  const char *name = aw_member_name(archive, member);
  size_t len = name ? std::strlen(name) : 0;
  if (len > md->bsd_name_length) len = md->bsd_name_length;
  if (!aw_write(archive, name, len)) return false;
  static const char zeros[4] = {0, 0, 0, 0};
  return aw_write(archive, zeros, md->bsd_name_length - len);
}

bool _vek_no_archive_write_member_header(vek *, vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

// ---------------------------------------------------------------------------
// Symbol maps

namespace {

// File positions of the member headers that the map entries name, in entry
// order; false (with nothing allocated) when memory runs out.
bool aw_entry_positions(vek *archive, uint64_t first, vek_map_out_entry *map, uint32_t count, bool bsd,
                        uint64_t **out, bool *beyond_4g) {
  auto *positions = static_cast<uint64_t *>(vek_heap_alloc((uint64_t)(count ? count : 1) * sizeof(uint64_t)));
  if (!positions) return false;
  *beyond_4g = false;
  uint64_t pos = first;
  uint32_t i = 0;
  for (vek *m = archive->first_member; m && i < count; m = m->next_member) {
    for (; i < count && map[i].member == m; ++i) {
      positions[i] = pos;
      if (pos > 0xffffffffu) *beyond_4g = true;
    }
    uint64_t step = k_hdr_len + (archive->is_thin_archive ? 0 : m->member_data->data_size);
    if (bsd) step += m->member_data->bsd_name_length;
    pos += aw_round_even(step);
  }
  for (; i < count; ++i) positions[i] = pos;
  *out = positions;
  return true;
}

bool aw_write_names(vek *archive, vek_map_out_entry *map, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!aw_write(archive, *map[i].name, std::strlen(*map[i].name) + 1)) return false;
  return true;
}

bool aw_map_header(vek *archive, const char *name, long date, long uid, long gid, bool blank_mode, uint64_t size) {
  vek_ar_hdr hdr;
  aw_blank_header(&hdr);
  std::memcpy(hdr.name, name, std::strlen(name));
  _vek_archive_pad_field(hdr.date, sizeof hdr.date, "%ld", date);
  _vek_archive_pad_field(hdr.uid, sizeof hdr.uid, "%ld", uid);
  _vek_archive_pad_field(hdr.gid, sizeof hdr.gid, "%ld", gid);
  if (!blank_mode) _vek_archive_pad_field(hdr.mode, sizeof hdr.mode, "%-7lo", 0);
  if (!_vek_archive_pad_size_field(hdr.size, sizeof hdr.size, size)) return false;
  return aw_write(archive, &hdr, k_hdr_len);
}

}  // namespace

bool _vek_archive_write_symbol_map_64(vek *archive, uint32_t long_name_size, vek_map_out_entry *map,
                                      uint32_t count, int string_size) {
  uint64_t map_size = (uint64_t)string_size + 8 * (uint64_t)count + 8;
  uint64_t padded = (map_size + 7) & ~(uint64_t)7;
  uint64_t *positions;
  bool beyond;
  if (!aw_entry_positions(archive, padded + long_name_size + 68, map, count, false, &positions, &beyond)) return false;
  long date = (archive->file_flags & VEK_FILE_DETERMINISTIC) ? 0 : (long)vek_reproducible_time(0);
  bool ok = aw_map_header(archive, "/SYM64/", date, 0, 0, false, padded);
  unsigned char b[8];
  if (ok) {
    vek_write_be64(count, b);
    ok = aw_write(archive, b, 8);
  }
  for (uint32_t i = 0; ok && i < count; ++i) {
    vek_write_be64(positions[i], b);
    ok = aw_write(archive, b, 8);
  }
  std::free(positions);
  if (ok) ok = aw_write_names(archive, map, count);
  static const char zeros[8] = {};
  if (ok) ok = aw_write(archive, zeros, padded - map_size);
  return ok;
}

bool _vek_archive_write_symbol_map_sysv(vek *archive, uint32_t long_name_size, vek_map_out_entry *map,
                                        uint32_t count, int string_size) {
  uint64_t pad = (uint64_t)string_size & 1;
  uint64_t map_size = (uint64_t)string_size + pad + 4 * (uint64_t)count + 4;
  uint64_t *positions;
  bool beyond;
  if (!aw_entry_positions(archive, map_size + long_name_size + 68, map, count, false, &positions, &beyond))
    return false;
  if (beyond) {
    std::free(positions);
    return _vek_archive_write_symbol_map_64(archive, long_name_size, map, count, string_size);
  }
  long date = (archive->file_flags & VEK_FILE_DETERMINISTIC) ? 0 : (long)std::time(nullptr);
  bool ok = aw_map_header(archive, "/", date, 0, 0, false, map_size);
  unsigned char b[4];
  if (ok) {
    vek_write_be32(count, b);
    ok = aw_write(archive, b, 4);
  }
  for (uint32_t i = 0; ok && i < count; ++i) {
    vek_write_be32(positions[i], b);
    ok = aw_write(archive, b, 4);
  }
  std::free(positions);
  if (ok) ok = aw_write_names(archive, map, count);
  if (ok && pad) ok = aw_write(archive, "", 1);
  return ok;
}

bool _vek_archive_write_symbol_map_bsd(vek *archive, uint32_t long_name_size, vek_map_out_entry *map,
                                       uint32_t count, int string_size) {
  vek_archive_data *ad = vek_archive_data_of(archive);
  uint64_t pad = (uint64_t)string_size & 1;
  uint64_t entry_bytes = 8 * (uint64_t)count;
  uint64_t strings = (uint64_t)string_size + pad;
  uint64_t map_size = entry_bytes + strings + 8;
  uint64_t *positions;
  bool beyond;
  if (!aw_entry_positions(archive, map_size + long_name_size + 68, map, count, true, &positions, &beyond))
    return false;
  if (beyond || entry_bytes > 0xffffffffu || strings > 0xffffffffu) {
    std::free(positions);
    return _vek_archive_write_symbol_map_64(archive, long_name_size, map, count, string_size);
  }
  long uid = 0, gid = 0;
  ad->map_timestamp = 0;
  if (!(archive->file_flags & VEK_FILE_DETERMINISTIC)) {
    uid = (long)getuid();
    gid = (long)getgid();
    struct stat sb;
    if (archive->file_name && stat(archive->file_name, &sb) == 0)
      ad->map_timestamp = vek_reproducible_time(sb.st_mtime) + 60;
  }
  ad->map_date_position = 24;
  bool ok = aw_map_header(archive, "__.SYMDEF", (long)ad->map_timestamp, uid, gid, true, map_size);
  unsigned char b[4];
  const vek_format_vector *t = archive->target;
  if (ok) {
    t->hdr_store_32(entry_bytes, b);
    ok = aw_write(archive, b, 4);
  }
  for (uint32_t i = 0; ok && i < count; ++i) {
    t->hdr_store_32(map[i].name_offset, b);
    ok = aw_write(archive, b, 4);
    if (ok) {
      t->hdr_store_32(positions[i], b);
      ok = aw_write(archive, b, 4);
    }
  }
  std::free(positions);
  if (ok) {
    t->hdr_store_32(strings, b);
    ok = aw_write(archive, b, 4);
  }
  if (ok) ok = aw_write_names(archive, map, count);
  if (ok && pad) ok = aw_write(archive, "", 1);
  return ok;
}

bool _vek_no_archive_write_symbol_map(vek *, uint32_t, vek_map_out_entry *, uint32_t, int) { return true; }

bool _vek_archive_refresh_map_time(vek *archive) {
  if (archive->file_flags & VEK_FILE_DETERMINISTIC) return true;
  vek_archive_data *ad = vek_archive_data_of(archive);
  struct stat sb;
  if (vek_io_flush(archive) != 0 || vek_io_stat(archive, &sb) != 0) {
    vek_show_error("Reading archive file mod timestamp");
    return true;
  }
  if (ad->map_timestamp >= (int64_t)sb.st_mtime) return true;
  if (std::getenv("SOURCE_DATE_EPOCH") && ad->map_timestamp == vek_reproducible_time(0) + 60) return true;
  ad->map_timestamp = (int64_t)sb.st_mtime + 60;
  char field[12];
  _vek_archive_pad_field(field, sizeof field, "%ld", (long)ad->map_timestamp);
  if (vek_io_seek(archive, (int64_t)ad->map_date_position, SEEK_SET) != 0 || !aw_write(archive, field, sizeof field)) {
    vek_show_error("Writing updated armap timestamp");
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Collecting the map

namespace {

// Whether MEMBER is an object, as format detection finds: a member whose
// first bytes no object probe accepts (an archive of text files) is not
// run through every probe.
bool aw_is_object(vek *member) {
  return !_vek_surely_not_object(member) && vek_detect_format(member, VEK_FORMAT_OBJECT);
}

// A member's symbols could not be read (a symbol table running past the end
// of the file, say): the failure is recorded as the member's, so that the
// message names it besides the archive. Running out of memory is no fault
// of the member and stays as it is.
void aw_member_fault(vek *member) {
  vek_error_code code = vek_last_error();
  if (code == VEK_ERR_NONE || code == VEK_ERR_ON_INPUT || code == VEK_ERR_MEMORY_EXHAUSTED) return;
  vek_set_input_error(member, code);
}

}  // namespace

bool _vek_archive_collect_symbols(vek *archive, uint32_t long_names_length) {
  uint64_t ext_size = long_names_length == 0 ? 0 : aw_round_even(k_hdr_len + (uint64_t)long_names_length);
  if (ext_size > 0xffffffffu) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return false;
  }
  uint64_t capacity = 1024;
  auto *map = static_cast<vek_map_out_entry *>(vek_heap_alloc(capacity * sizeof(vek_map_out_entry)));
  if (!map) return false;
  void *mark = vek_pool_alloc(archive, 1);
  if (!mark) {
    std::free(map);
    return false;
  }

  // Old maps carried over as members are not written again.
  while (archive->first_member && archive->first_member->file_name &&
         std::strcmp(archive->first_member->file_name, "__.SYMDEF") == 0) {
    vek *dropped = archive->first_member;
    archive->first_member = dropped->next_member;
    dropped->next_member = nullptr;
    vek_close_without_write(dropped);
  }

  vek_symbol_record **symbols = nullptr;
  int64_t symbols_room = 0;
  uint32_t count = 0;
  uint64_t string_offset = 0;
  bool ok = true;
  for (vek *m = archive->first_member; ok && m; m = m->next_member) {
    if (!aw_is_object(m) || !(m->file_flags & VEK_FILE_HAS_SYMS)) continue;
    if (m->lto_kind == 2) aw_warn_plugin(m);
    int64_t bound = m->target->symbol_storage_bound(m);
    if (bound < 0) {
      aw_member_fault(m);
      ok = false;
      break;
    }
    if (bound > 0) {
      if (bound > symbols_room) {
        std::free(symbols);
        symbols = static_cast<vek_symbol_record **>(vek_heap_alloc((uint64_t)bound));
        symbols_room = symbols ? bound : 0;
        if (!symbols) {
          ok = false;
          break;
        }
      }
      int64_t n = m->target->fill_symbol_table(m, symbols);
      if (n < 0) {
        aw_member_fault(m);
        ok = false;
        break;
      }
      for (int64_t k = 0; k < n; ++k) {
        vek_symbol_record *s = symbols[k];
        if (!s || !s->name) continue;
        bool kind = (s->flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK | VEK_SYM_INDIRECT | VEK_SYM_UNIQUE)) != 0 ||
                    vek_is_common_section(s->section);
        if (!kind || !s->section || vek_is_undefined_section(s->section)) continue;
        if (count == capacity) {
          capacity *= 2;
          auto *grown =
              static_cast<vek_map_out_entry *>(vek_heap_resize(map, capacity * sizeof(vek_map_out_entry)));
          if (!grown) {
            ok = false;
            break;
          }
          map = grown;
        }
        if (aw_is_slim_lto_marker(s->name)) aw_warn_plugin(m);
        size_t len = std::strlen(s->name);
        auto *copy = static_cast<char *>(vek_pool_alloc(archive, len + 1));
        auto *cell = static_cast<const char **>(vek_pool_alloc(archive, sizeof(char *)));
        if (!copy || !cell) {
          ok = false;
          break;
        }
        std::memcpy(copy, s->name, len + 1);
        *cell = copy;
        if (string_offset + len + 1 > 0x7fffffffu) {
          vek_set_error(VEK_ERR_TOO_BIG);
          ok = false;
          break;
        }
        map[count].name = cell;
        map[count].member = m;
        map[count].name_offset = (uint32_t)string_offset;
        ++count;
        string_offset += len + 1;
      }
    }
    if (ok && !m->target->drop_cached_memory(m)) ok = false;
  }
  if (ok) ok = archive->target->emit_symbol_map(archive, (uint32_t)ext_size, map, count, (int)string_offset);
  std::free(symbols);
  std::free(map);
  vek_pool_release(archive, mark);
  return ok;
}

// ---------------------------------------------------------------------------
// Writing the archive

bool vek_archive_set_members(vek *archive, vek *first_member) {
  archive->first_member = first_member;
  return true;
}

namespace {

// A header record for a member that has none: its status, then its name.
bool aw_make_header(vek *archive, vek *member) {
  long date, uid, gid, mode;
  uint64_t size;
  if (member->file_flags & VEK_FILE_IN_MEMORY) {
    date = (long)vek_reproducible_time(0);
    uid = (long)getuid();
    gid = (long)getgid();
    mode = 0644;
    auto *ms = static_cast<vek_memory_stream *>(member->stream);
    size = ms ? ms->size : 0;
  } else {
    // The status of the open file itself, so that the size copied below is
    // the size of what was opened.
    struct stat sb;
    if (vek_io_stat(member, &sb) != 0) {
      vek_set_input_error(member, VEK_ERR_SYSTEM_CALL);
      return false;
    }
    date = (long)vek_reproducible_time(sb.st_mtime);
    uid = (long)sb.st_uid;
    gid = (long)sb.st_gid;
    mode = (long)sb.st_mode;
    size = (uint64_t)sb.st_size;
  }
  if (archive->file_flags & VEK_FILE_DETERMINISTIC) {
    date = uid = gid = 0;
    mode = 0644;
  }
  auto *rec = static_cast<vek_member_data *>(vek_heap_alloc_zeroed(sizeof(vek_member_data) + k_hdr_len));
  if (!rec) return false;
  rec->raw_header = reinterpret_cast<vek_ar_hdr *>(rec + 1);
  vek_ar_hdr *hdr = rec->raw_header;
  aw_blank_header(hdr);
  _vek_archive_pad_field(hdr->date, sizeof hdr->date, "%-12ld", date);
  _vek_archive_pad_field(hdr->uid, sizeof hdr->uid, "%ld", uid);
  _vek_archive_pad_field(hdr->gid, sizeof hdr->gid, "%ld", gid);
  _vek_archive_pad_field(hdr->mode, sizeof hdr->mode, "%-8lo", mode);
  if (!_vek_archive_pad_size_field(hdr->size, sizeof hdr->size, size)) {
    std::free(rec);
    vek_set_input_error(member, VEK_ERR_TOO_BIG);
    return false;
  }
  rec->data_size = size;
  member->member_data = rec;
  if (member->file_name) archive->target->shorten_member_name(archive, member->file_name, hdr->name);
  return true;
}

// Copies the first bytes of MEMBER's data into ARCHIVE at its position
// without passing them through this process (copy_file_range), when both
// are regular files the kernel can copy between; DONE receives how many,
// and both handles are positioned after them. What is left (all of it when
// the kernel cannot copy, or when the member's file ends early) is for the
// buffered copy, which reports any failure of its own. False (error set)
// when a seek fails, when the archive's buffered bytes cannot be written
// first, or when the kernel's copy fails as a write would (a full disk).
bool aw_copy_in_kernel(vek *archive, vek *member, uint64_t size, uint64_t *done) {
  *done = 0;
  uint64_t out_origin, in_origin;
  // The output's descriptor first: opening the member's file again may make
  // the cache close another file read, never a file being written.
  int out_fd = vek_io_descriptor(archive, &out_origin);
  if (out_fd == VEK_IO_NOT_FLUSHED) return false;
  int64_t out_at = out_fd < 0 ? -1 : vek_io_tell(archive);
  int in_fd = out_at < 0 ? -1 : vek_io_descriptor(member, &in_origin);
  if (in_fd < 0) return true;
  off_t in_off = (off_t)in_origin;
  off_t out_off = (off_t)(out_origin + (uint64_t)out_at);
  if (!vek_copy_in_kernel(in_fd, &in_off, out_fd, &out_off, size, done)) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    return false;
  }
  if (vek_io_seek(archive, out_at + (int64_t)*done, SEEK_SET) != 0) return false;
  if (vek_io_seek(member, (int64_t)*done, SEEK_SET) != 0) {
    vek_set_input_error(member, VEK_ERR_SYSTEM_CALL);
    return false;
  }
  return true;
}

}  // namespace

bool _vek_archive_write_all(vek *archive) {
  bool want_map = archive->has_symbol_map;
  bool has_objects = false;
  for (vek *m = archive->first_member; m; m = m->next_member) {
    if (m->direction & VEK_OPEN_WRITE) {
      vek_set_input_error(m, VEK_ERR_INVALID_OPERATION);
      return false;
    }
    if (!m->member_data) {
      if (!aw_make_header(archive, m)) return false;
    } else if (!archive->is_thin_archive && !_vek_archive_pad_size_field(m->member_data->raw_header->size, 10,
                                                                         m->member_data->data_size)) {
      // A member carried over from another archive: its size field is
      // written again from its data size (a BSD 4.4 name no longer counts).
      vek_set_input_error(m, VEK_ERR_TOO_BIG);
      return false;
    }
    if (want_map && !has_objects) has_objects = aw_is_object(m);
  }

  char *table = nullptr;
  uint64_t table_length = 0;
  const char *table_name = "//";
  if (!archive->target->build_long_name_table(archive, &table, &table_length, &table_name)) return false;
  if (table_length > 0xffffffffu) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return false;
  }

  if (vek_io_seek(archive, 0, SEEK_SET) != 0) return false;
  if (!aw_write(archive, archive->is_thin_archive ? "!<thin>\n" : "!<arch>\n", 8)) return false;

  bool map_written = false;
  if (want_map && has_objects) {
    if (!_vek_archive_collect_symbols(archive, (uint32_t)table_length)) return false;
    map_written = true;
  }

  if (table_length) {
    vek_ar_hdr hdr;
    aw_blank_header(&hdr);
    std::memcpy(hdr.name, table_name, std::strlen(table_name));
    if (!_vek_archive_pad_size_field(hdr.size, sizeof hdr.size, aw_round_even(table_length))) return false;
    if (!aw_write(archive, &hdr, k_hdr_len) || !aw_write(archive, table, table_length)) return false;
    if ((table_length & 1) && !aw_write(archive, "\n", 1)) return false;
  }

  // The copy buffer is made when a member first needs it: members copied
  // in the kernel never do.
  unsigned char *buffer = nullptr;
  for (vek *m = archive->first_member; m; m = m->next_member) {
    if (!archive->target->emit_member_header(archive, m)) {
      // The header was made from the member's status before the writing
      // began: a system call that fails now is the archive's write, not a
      // read of the member.
      vek_error_code code = vek_last_error();
      if (code != VEK_ERR_SYSTEM_CALL) vek_set_input_error(m, code == VEK_ERR_NONE ? VEK_ERR_SYSTEM_CALL : code);
      std::free(buffer);
      return false;
    }
    if (archive->is_thin_archive) continue;
    uint64_t size = m->member_data->data_size;
    uint64_t copied = 0;
    // A failure of the kernel's copy has set its error: a write of the
    // archive or a seek of the member.
    if (size >= k_kernel_copy_min && !aw_copy_in_kernel(archive, m, size, &copied)) {
      std::free(buffer);
      return false;
    }
    if (copied == 0 && vek_io_seek(m, 0, SEEK_SET) != 0) {
      vek_set_input_error(m, VEK_ERR_SYSTEM_CALL);
      std::free(buffer);
      return false;
    }
    uint64_t left = size - copied;
    if (left > 0 && !buffer) {
      buffer = static_cast<unsigned char *>(vek_heap_alloc(k_copy_buffer));
      if (!buffer) return false;
    }
    while (left > 0) {
      uint64_t piece = left < k_copy_buffer ? left : k_copy_buffer;
      errno = 0;
      if (vek_io_read(buffer, piece, m) != (int64_t)piece) {
        vek_set_input_error(m, errno ? VEK_ERR_SYSTEM_CALL : VEK_ERR_TRUNCATED);
        std::free(buffer);
        return false;
      }
      if (!aw_write(archive, buffer, piece)) {
        std::free(buffer);
        return false;
      }
      left -= piece;
    }
    if ((m->member_data->data_size & 1) && !aw_write(archive, "\n", 1)) {
      std::free(buffer);
      return false;
    }
  }
  std::free(buffer);

  if (map_written) {
    for (int tries = 0; tries < 5; ++tries) {
      if (archive->target->refresh_map_timestamp(archive)) break;
      _vek_report_error("warning: writing archive was slow: rewriting timestamp");
    }
  }
  return true;
}

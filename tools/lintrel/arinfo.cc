// Reading Unix archives through stdio: 60-byte member headers (name at 0,
// decimal size at 48, "`\n" at 58), the System V symbol index ("/", 4-byte
// big-endian entries) or its 64-bit form ("/SYM64/", 8-byte entries), the
// long-name table "//" and thin archives whose long names may carry
// ":offset" into a nested archive.
//
// Traps: every size and index comes from the file. Sizes are checked
// against the file's size before anything is allocated, the index count
// times its entry size is checked without overflow, and long-name offsets
// are checked against the table before it is read.
#include "tools/lintrel/arinfo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/lintrel/dbgmsg.h"
#include "util/reader.h"

namespace {

// Parses an archive through one record that holds the stream, the current 60-byte header and the
// tables read so far. archive_open_info fills the record and moves next_header past the index and
// the long-name table. After that, archive_member_name turns the current header into a name, and
// archive_member_name_at first loads the header at a given offset. For a thin archive the name may
// lead through archive_open_nested into a second record, whose header supplies the final name.
// Because each step relies on the header and tables left by earlier ones, opening comes first and
// archive_release_info last.
constexpr size_t k_header_size = 60;

// Parses the ten-character size of the current header. On text without digits or a negative
// number, *ok is false and the result is 0. Ten digits give at most 9999999999, so adding the
// header size and a pad byte to the result cannot wrap.
uint64_t header_size_field(const archive_info_record *ar, bool *ok) {
  char text[11];
  // The field has no terminator of its own, so it is copied out before strtoll reads it; parsing
  // stops at the padding spaces.
  std::memcpy(text, ar->header + 48, 10);
  text[10] = 0;
  char *end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  *ok = end != text && errno == 0 && value >= 0;
  return *ok ? (uint64_t)value : 0;
}

// Matches the whole 16-byte name field, which must be padded with spaces. This keeps "/" from
// matching "//" or "/SYM64/", which start with the same character.
bool header_name_is(const archive_info_record *ar, const char *name) {
  size_t n = std::strlen(name);
  if (std::memcmp(ar->header, name, n) != 0) return false;
  for (size_t i = n; i < 16; ++i)
    if (ar->header[i] != ' ') return false;
  return true;
}

// Positions come from the file as unsigned numbers, while off_t is signed; a value above INT64_MAX
// would turn negative in the cast, so it is refused first.
bool seek_to(FILE *f, uint64_t position) {
  return position <= (uint64_t)INT64_MAX && fseeko(f, (off_t)position, SEEK_SET) == 0;
}

// Reads the long-name table member whose header is current.
int read_long_names(archive_info_record *ar) {
  bool ok;
  uint64_t size = header_size_field(ar, &ok);
  // Member data is padded to an even length, hence size & 1. A table of 31 bytes whose header is
  // at 100 moves next_header to 100 + 60 + 31 + 1 = 192.
  ar->next_header += k_header_size + size + (size & 1);
  if (!ok || size < 8) {
    report_error("%s: long name table is too small, (size = %ld)\n", ar->file_name, (long)size);
    return 1;
  }
  if (size > ar->file_size) {
    report_error("%s: long name table is too big, (size = %#lx)\n", ar->file_name, (unsigned long)size);
    return 1;
  }
  ar->long_names = static_cast<char *>(std::malloc(size + 1));
  if (!ar->long_names) {
    report_error("Out of memory reading long symbol names in archive\n");
    return 1;
  }
  if (std::fread(ar->long_names, 1, size, ar->stream) != size) {
    std::free(ar->long_names);
    ar->long_names = nullptr;
    report_error("%s: failed to read long symbol name string table\n", ar->file_name);
    return 1;
  }
  ar->long_names_size = size;
  if (size & 1) std::getc(ar->stream);
  // The extra byte ends the table, so a name running up to its end is still terminated, and an
  // index equal to the size reads as an empty name.
  ar->long_names[size] = 0;
  return 0;
}

}  // namespace

// Handles the index member whose header is current, then loads the header after it. With read
// false the contents are skipped and symbol_count stays as it was. entry_size must be at most 8,
// the size of count_bytes. Tables already stored when a later step fails stay in the record for
// archive_release_info to free.
int archive_read_index(archive_info_record *ar, int entry_size, bool read) {
  bool ok;
  uint64_t size = header_size_field(ar, &ok);
  if (!ok) {
    report_error("%s: invalid archive header size: %ld\n", ar->file_name, (long)size);
    return 1;
  }
  ar->next_header += k_header_size + size + (size & 1);

  if (read) {
    if (size < (uint64_t)entry_size) {
      report_error("%s: the archive index is empty\n", ar->file_name);
      return 1;
    }
    unsigned char count_bytes[8];
    if (std::fread(count_bytes, (size_t)entry_size, 1, ar->stream) != 1) {
      report_error("%s: failed to read archive index\n", ar->file_name);
      return 1;
    }
    vek_reader count = vek_reader_make(count_bytes, (uint64_t)entry_size, true);
    ar->symbol_count = vek_reader_fixed(&count, (unsigned)entry_size);
    // From here on size counts only the bytes after the count field. For a member of 30 bytes with
    // 4-byte entries and a count of 2, 26 bytes remain: 8 of offsets and 18 of names.
    size -= (uint64_t)entry_size;
    // Dividing the size instead of multiplying the count keeps a huge count from wrapping, and
    // makes the product computed below safe to form.
    if (ar->symbol_count > size / (uint64_t)entry_size || size > ar->file_size) {
      report_error("%s: the archive index is supposed to have 0x%lx entries of %d bytes, but the size is only 0x%lx\n",
                   ar->file_name, (unsigned long)ar->symbol_count, entry_size, (unsigned long)size);
      ar->symbol_count = 0;
      return 1;
    }
    const uint64_t index_bytes = ar->symbol_count * (uint64_t)entry_size;
    // A count of zero still asks for one byte, since malloc(0) may return null and would be taken
    // for lack of memory.
    auto *raw = static_cast<unsigned char *>(std::malloc(index_bytes ? index_bytes : 1));
    if (!raw) {
      report_error("Out of memory whilst trying to read archive symbol index\n");
      return 1;
    }
    if (std::fread(raw, 1, index_bytes, ar->stream) != index_bytes) {
      std::free(raw);
      report_error("%s: failed to read archive index\n", ar->file_name);
      return 1;
    }
    ar->symbol_offsets = static_cast<uint64_t *>(std::malloc((ar->symbol_count ? ar->symbol_count : 1) * 8));
    if (!ar->symbol_offsets) {
      std::free(raw);
      report_error("Out of memory whilst trying to convert the archive symbol index\n");
      return 1;
    }
    vek_reader index = vek_reader_make(raw, index_bytes, true);
    for (uint64_t i = 0; i < ar->symbol_count; ++i)
      ar->symbol_offsets[i] = vek_reader_fixed(&index, (unsigned)entry_size);
    std::free(raw);
    size -= index_bytes;

    if (ar->symbol_count != 0 && size == 0) {
      report_error("%s: the archive has an index but no symbols\n", ar->file_name);
      return 1;
    }
    ar->symbol_strings = static_cast<char *>(std::malloc(size + 1));
    if (!ar->symbol_strings) {
      report_error("Out of memory whilst trying to read archive index symbol table\n");
      return 1;
    }
    if (std::fread(ar->symbol_strings, 1, size, ar->stream) != size) {
      report_error("%s: failed to read archive index symbol table\n", ar->file_name);
      return 1;
    }
    ar->symbol_strings[size] = 0;
    ar->symbol_strings_size = size;
  } else if (!seek_to(ar->stream, ar->next_header)) {
    report_error("%s: failed to skip archive symbol table\n", ar->file_name);
    return 1;
  }

  // Seeking, rather than reading on, steps over the pad byte that follows an odd-sized index.
  if (!seek_to(ar->stream, ar->next_header)) {
    report_error("%s: failed to read archive header following archive index\n", ar->file_name);
    return 1;
  }
  size_t got = std::fread(ar->header, 1, k_header_size, ar->stream);
  if (got != k_header_size && got != 0) {
    report_error("%s: failed to read archive header following archive index\n", ar->file_name);
    return 1;
  }
  // The index was the last member. Clearing the header keeps the caller from matching the old
  // index name again as if it were a new member.
  if (got == 0) std::memset(ar->header, 0, sizeof ar->header);
  return 0;
}

// Clears the record without freeing anything, so a record in use must be released first. The
// stream stays the caller's, since owns_stream is left false. When a long-name table was read, the
// current header is still that of the table, so the next member has to be read at next_header.
int archive_open_info(archive_info_record *ar, const char *file_name, FILE *stream, uint64_t file_size, bool thin,
                      bool announce) {
  std::memset(ar, 0, sizeof *ar);
  ar->file_name = strdup(file_name);
  if (!ar->file_name) {
    report_error("Out of memory\n");
    return 1;
  }
  ar->stream = stream;
  ar->file_size = file_size;
  ar->is_thin = thin;
  // Members start right after the 8-byte magic.
  ar->next_header = 8;
  if (!seek_to(stream, 8)) {
    report_error("%s: failed to seek to first archive header\n", file_name);
    return 1;
  }
  size_t got = std::fread(ar->header, 1, k_header_size, stream);
  if (got == 0) return 0;  // an archive without members
  if (got != k_header_size) {
    report_error("%s: failed to read archive header\n", file_name);
    return 1;
  }

  if (header_name_is(ar, "/")) {
    if (archive_read_index(ar, 4, announce) != 0) return 1;
  } else if (header_name_is(ar, "/SYM64/")) {
    ar->uses_64bit_index = true;
    if (archive_read_index(ar, 8, announce) != 0) return 1;
  } else if (announce) {
    std::printf("%s has no archive index\n", file_name);
  }

  if (header_name_is(ar, "//")) return read_long_names(ar);
  return 0;
}

// Keeps the last nested archive open, so consecutive members from the same path reuse it. The
// record must be zeroed before its first use, because its file name is examined and its contents
// released here.
int archive_open_nested(archive_info_record *nested, const char *path) {
  if (nested->file_name && std::strcmp(nested->file_name, path) == 0 && nested->stream) return 0;
  archive_release_info(nested);
  FILE *f = std::fopen(path, "rb");
  if (!f) return 1;
  char magic[8];
  if (std::fread(magic, 1, 8, f) != 8 || (std::memcmp(magic, "!<arch>\n", 8) != 0 &&
                                           std::memcmp(magic, "!<thin>\n", 8) != 0)) {
    report_error("%s: did not find a valid archive header\n", path);
    std::fclose(f);
    return 1;
  }
  if (fseeko(f, 0, SEEK_END) != 0) {
    std::fclose(f);
    return 1;
  }
  off_t size = ftello(f);
  bool thin = std::memcmp(magic, "!<thin>\n", 8) == 0;
  int failed = archive_open_info(nested, path, f, size < 0 ? 0 : (uint64_t)size, thin, false);
  // Set after archive_open_info, which clears the whole record, and before the failure test, so
  // that the release there closes the stream the record has taken.
  nested->owns_stream = true;
  if (failed) {
    archive_release_info(nested);
    return 1;
  }
  return 0;
}

// Relative member names are resolved against the directory of the archive, not the working
// directory: "lib/a.a" with "x.o" gives "lib/x.o". The member name need not be terminated at
// length, as it usually points into the long-name table.
char *archive_thin_member_path(const char *archive_name, const char *member_name, uint64_t length) {
  if (member_name[0] == '/') return strndup(member_name, length);
  const char *slash = std::strrchr(archive_name, '/');
  size_t dir = slash ? (size_t)(slash - archive_name) + 1 : 0;
  char *path = static_cast<char *>(std::malloc(dir + length + 1));
  if (!path) {
    report_error("Out of memory\n");
    return nullptr;
  }
  std::memcpy(path, archive_name, dir);
  std::memcpy(path + dir, member_name, length);
  path[dir + length] = 0;
  return path;
}

char *archive_member_name(archive_info_record *ar, archive_info_record *nested) {
  // A slash followed by something other than a space or another slash refers to the long-name
  // table, as in "/16".
  if (ar->header[0] == '/' && ar->header[1] != ' ' && ar->header[1] != '/') {
    if (!ar->long_names) {
      report_error("Archive member uses long names, but no longname table found\n");
      return nullptr;
    }
    char field[17];
    std::memcpy(field, ar->header + 1, 15);
    field[15] = 0;
    char *end = nullptr;
    uint64_t index = std::strtoull(field, &end, 10);
    ar->nested_member_origin = 0;
    // In a thin archive "/16:68" means the name at table offset 16, which is itself an archive,
    // and the member whose header is at offset 68 in it.
    if (ar->is_thin && end && *end == ':') ar->nested_member_origin = std::strtoull(end + 1, nullptr, 10);
    if (index > ar->long_names_size) {
      report_error("Found long name index (%ld) beyond end of long name table\n", (long)index);
      return nullptr;
    }
    // The name ends at a newline or null, and a closing slash is dropped. In
    // "verylongname.o/\nother.o/\n", index 16 scans to 24 and yields "other.o", 7 characters.
    uint64_t k = index;
    while (k < ar->long_names_size && ar->long_names[k] != '\n' && ar->long_names[k] != 0) ++k;
    uint64_t length = k - index;
    if (length > 0 && ar->long_names[k - 1] == '/') --length;
    const char *name = ar->long_names + index;

    if (ar->is_thin && ar->nested_member_origin != 0) {
      if (length == 0) {
        report_error("Invalid Thin archive member name\n");
        return nullptr;
      }
      if (length > ar->long_names_size) {
        report_error("Abnormal length of thin archive member name: %lx\n", (unsigned long)length);
        return nullptr;
      }
      char *path = archive_thin_member_path(ar->file_name, name, length);
      if (!path || !nested) {
        std::free(path);
        return nullptr;
      }
      int failed = archive_open_nested(nested, path);
      std::free(path);
      if (failed) return nullptr;
      // Passing null for the nested record limits the descent to one level: a member there that
      // points into yet another archive yields null.
      return archive_member_name_at(nested, ar->nested_member_origin, nullptr);
    }
    return strndup(name, length);
  }

  // Short names end at the first slash, so "foo.o/" gives "foo.o"; without one all 16 characters
  // are kept, padding included.
  size_t length = 0;
  while (length < 16 && ar->header[length] != '/') ++length;
  return strndup(ar->header, length);
}

// Overwrites the current header and moves the stream, but leaves next_header alone.
char *archive_member_name_at(archive_info_record *ar, uint64_t offset, archive_info_record *nested) {
  if (!seek_to(ar->stream, offset)) {
    report_error("%s: failed to seek to next file name\n", ar->file_name);
    return nullptr;
  }
  if (std::fread(ar->header, 1, k_header_size, ar->stream) != k_header_size) {
    report_error("%s: failed to read archive header\n", ar->file_name);
    return nullptr;
  }
  if (ar->header[58] != '`' || ar->header[59] != '\n') {
    report_error("%s: did not find a valid archive header\n", ar->file_name);
    return nullptr;
  }
  return archive_member_name(ar, nested);
}

// Builds "lib.a(x.o)" for a plain archive, "t.a[x.o]" for a thin one and "t.a[in.a(x.o)]" for a
// member of a nested archive. A null member name shows as "<corrupt>". The caller frees the
// result.
char *archive_member_display_name(archive_info_record *ar, archive_info_record *nested, const char *member_name) {
  const char *error_name = "<corrupt>";
  if (!member_name) member_name = error_name;
  char *text;
  int n;
  if (ar->is_thin && nested && nested->file_name)
    n = asprintf(&text, "%s[%s(%s)]", ar->file_name, nested->file_name, member_name);
  else if (ar->is_thin && nested && ar->nested_member_origin != 0)
    n = asprintf(&text, "%s[%s(%s)]", ar->file_name, error_name, member_name);
  else if (ar->is_thin)
    n = asprintf(&text, "%s[%s]", ar->file_name, member_name);
  else
    n = asprintf(&text, "%s(%s)", ar->file_name, member_name);
  if (n < 0) {
    report_error("Out of memory\n");
    return nullptr;
  }
  return text;
}

// The final clearing nulls the pointers, so releasing twice is harmless and the record can be
// opened again.
void archive_release_info(archive_info_record *ar) {
  std::free(ar->file_name);
  std::free(ar->symbol_offsets);
  std::free(ar->symbol_strings);
  std::free(ar->long_names);
  if (ar->stream && ar->owns_stream) std::fclose(ar->stream);
  std::memset(ar, 0, sizeof *ar);
}

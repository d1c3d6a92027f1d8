// Helpers shared by the three programs. Nothing here keeps state except the
// program name and the buffer behind vek_get_archive_filename; every helper
// writes to the calling program's standard streams.
#include "tools/common/sharix.h"

#include <malloc.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "demangle/unmangle.h"
#include "util/basic.h"
#include "util/tempfile.h"
#include "vek/format.h"
#include "vek/iocalls.h"

// Gives the command-line programs their messages, listings and file handling on top of the vek
// library. Messages start with the stored program name, so tool_set_program_name has to run before
// anything can fail. Library failures are turned into text by one helper, then either reported,
// leaving the caller to go on, or made fatal through util_exit, which also runs the registered
// exit functions. The listings walk tables supplied by the library and print them. The file
// helpers return names the caller must free, and signal failure by null, -1 or an error number.
const char *tool_program_name = "";
const char tool_bug_report_url[] = "<https://vek.example.org/issues/>";
const char tool_version_text[] = "(Pellam Zantri) 2.44";

// Keeps the pointer, not a copy, so NAME must live as long as messages may be printed. Null
// becomes the empty string because the printers pass the name straight to %s.
void tool_set_program_name(const char *name) { tool_program_name = name ? name : ""; }

// Makes the heap grow with 32 MiB (32 << 20 = 33554432 bytes) of padding at a time, so many small
// allocations need few system calls. It helps only allocations made after the call, so it belongs
// early in a program.
void tool_tune_heap() {
  constexpr int k_heap_step = 32 << 20;
  mallopt(M_TOP_PAD, k_heap_step);
}

// ---------------------------------------------------------------------------
// Messages

void tool_vmessage(const char *format, va_list args) {
  // Standard output is buffered and standard error is not: without the flush, a message could
  // appear ahead of output printed before it when both go to one place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ", tool_program_name);
  std::vfprintf(stderr, format, args);
  std::putc('\n', stderr);
}

void tool_warning(const char *format, ...) {
  va_list args;
  va_start(args, format);
  tool_vmessage(format, args);
  va_end(args);
}

// For failures the program cannot go on from: prints like tool_warning, then ends with status 1
// through util_exit, so that functions added by register_exit_function still run.
void tool_fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  tool_vmessage(format, args);
  va_end(args);
  util_exit(1);
}

namespace {

// Reads the library's last error, so it must be called before another library call can replace
// that error. A failure that set no code still yields printable text.
const char *last_error_text() {
  vek_error_code code = vek_last_error();
  return code == VEK_ERR_NONE ? "cause of error unknown" : vek_error_message(code);
}

}  // namespace

void tool_report_vek_error(const char *text) {
  const char *message = last_error_text();
  std::fflush(stdout);
  if (text)
    std::fprintf(stderr, "%s: %s: %s\n", tool_program_name, text, message);
  else
    std::fprintf(stderr, "%s: %s\n", tool_program_name, message);
}

void tool_die_vek_error(const char *text) {
  tool_report_vek_error(text);
  util_exit(1);
}

// Builds "program: name[section]: detail: cause", leaving out the parts not given. A null NAME is
// looked up from HANDLE, so a member foo.o of libx.a shows as libx.a(foo.o). SECTION is used only
// together with HANDLE.
void tool_report_object_error(const char *name, vek *handle, vek_section_record *section, const char *format,
                              ...) {
  // Taken first, because the name lookup and the output below could otherwise disturb the error
  // being reported.
  const char *message = last_error_text();
  std::fflush(stdout);
  std::fprintf(stderr, "%s", tool_program_name);
  if (handle) {
    if (!name) name = vek_get_archive_filename(handle);
    if (section && section->name)
      std::fprintf(stderr, ": %s[%s]", name, section->name);
    else
      std::fprintf(stderr, ": %s", name);
  } else {
    std::fprintf(stderr, ": %s", name ? name : "");
  }
  if (format) {
    va_list args;
    va_start(args, format);
    std::fputs(": ", stderr);
    std::vfprintf(stderr, format, args);
    va_end(args);
  }
  std::fprintf(stderr, ": %s\n", message);
}

// ---------------------------------------------------------------------------
// Library set-up

void tool_set_default_target() {
  static const char k_target[] = "x86_64-unknown-dragonfly6.5";
  if (!vek_choose_default_target(k_target))
    tool_fatal("can't set VEK default target to `%s': %s", k_target, vek_error_message(vek_last_error()));
}

// Callers need no null check: a failed allocation reports the library's error and ends the
// program.
void *tool_vek_alloc_or_die(vek *handle, uint64_t size) {
  void *block = vek_pool_alloc(handle, size);
  if (!block) tool_die_vek_error(nullptr);
  return block;
}

// ---------------------------------------------------------------------------
// Listings

void tool_print_matching_formats(char **list) {
  // Takes over LIST, an array ended by a null pointer, and frees the array but not the strings in
  // it. A null LIST prints just the heading.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: Matching formats:", tool_program_name);
  if (list)
    for (char **p = list; *p; ++p) std::fprintf(stderr, " %s", *p);
  std::putc('\n', stderr);
  std::free(list);
}

namespace {

// Ends the line the caller began with its heading, and frees the array while leaving its strings
// alone.
void print_name_list(const char **list, FILE *stream) {
  if (list)
    for (const char **p = list; *p; ++p) std::fprintf(stream, " %s", *p);
  std::putc('\n', stream);
  std::free(list);
}

}  // namespace

void tool_print_target_names(const char *program, FILE *stream) {
  if (program)
    std::fprintf(stream, "%s: supported targets:", program);
  else
    std::fputs("Supported targets:", stream);
  print_name_list(vek_target_name_list(), stream);
}

void tool_print_arch_names(const char *program, FILE *stream) {
  if (program)
    std::fprintf(stream, "%s: supported architectures:", program);
  else
    std::fputs("Supported architectures:", stream);
  print_name_list(vek_arch_name_list(), stream);
}

namespace {

// Architecture codes probed by the -i listing.
constexpr uint32_t k_first_arch = 2;
// Bounds the index into accepts: 86 - 2 = 84, within its 88 entries. A last code above 89 would
// need a larger array.
constexpr uint32_t k_last_arch = 86;

// One target's column in the matrix. An entry is 1 when the target took that architecture code;
// the rest stay 0 from the clearing done when the table grows.
struct target_arch_row {
  const char *name;
  unsigned char accepts[88];  // accepts[code - 2]
};

// State carried through the target search: the probe appends rows and sets error, and
// tool_print_target_arch_matrix prints and frees them afterwards.
struct target_arch_matrix {
  const char *temp_name;
  int error;
  int count;
  uint64_t capacity;  // bytes
  target_arch_row *rows;
};

const char *byte_order_text(vek_byte_order order) {
  switch (order) {
    case VEK_ENDIAN_BIG:
      return "big endian";
    case VEK_ENDIAN_LITTLE:
      return "little endian";
    default:
      return "endianness unknown";
  }
}

// Called for one target at a time: prints its byte orders, then opens a scratch output file for it
// and tries each architecture code on that handle. Returns true once an error has been recorded.
bool tool_probe_target_arches(const vek_format_vector *target, void *data) {
  auto *m = static_cast<target_arch_matrix *>(data);
  if ((uint64_t)(m->count + 1) * sizeof(target_arch_row) > m->capacity) {
    // The first call finds capacity 0 and makes 128 rows; with those full, count is 128 and the
    // table grows to 256.
    uint64_t rows = m->count < 64 ? 128 : (uint64_t)m->count * 2;
    uint64_t bytes = rows * sizeof(target_arch_row);
    m->rows = static_cast<target_arch_row *>(mem_realloc_or_die(m->rows, bytes));
    // Clears just the added bytes, since realloc leaves them undefined and the rows already filled
    // must survive. The row pointer is taken only after this, as the table may have moved.
    std::memset(reinterpret_cast<char *>(m->rows) + m->capacity, 0, bytes - m->capacity);
    m->capacity = bytes;
  }
  target_arch_row *row = &m->rows[m->count++];
  // The name is not copied, and is read again after the search, when the matrix is printed.
  row->name = target->target_name;
  std::printf("%s\n (header %s, data %s)\n", target->target_name, byte_order_text(target->header_order),
              byte_order_text(target->data_order));

  // The library creates output files exclusively; the name is reserved by
  // an empty file, which is removed before each target's open.
  unlink(m->temp_name);
  vek *handle = vek_open_write(m->temp_name, target->target_name);
  if (!handle) {
    tool_report_vek_error(m->temp_name);
    m->error = 1;
    return true;
  }
  if (!vek_declare_format(handle, VEK_FORMAT_OBJECT)) {
    // A target that cannot write object files is no error: its row stays, with no architecture
    // accepted, and prints as dashes.
    if (vek_last_error() != VEK_ERR_INVALID_OPERATION) {
      tool_report_vek_error(target->target_name);
      m->error = 1;
    }
  } else {
    for (uint32_t code = k_first_arch; code <= k_last_arch; ++code) {
      if (handle->target->select_machine && handle->target->select_machine(handle, code, 0)) {
        std::printf("  %s\n", vek_arch_mach_display_name(code, 0));
        row->accepts[code - k_first_arch] = 1;
      }
    }
  }
  vek_close_without_write(handle);
  return m->error != 0;
}

}  // namespace

// Runs in two passes: the search prints the targets and fills the rows, then the matrix is printed
// in blocks that fit the line. Returns 0, or non-zero without a matrix when a probe failed.
int tool_print_target_arch_matrix() {
  target_arch_matrix m = {};
  std::printf("VEK header file version %s\n", tool_version_text);
  char *temp = tempfile_create(nullptr);
  m.temp_name = temp;
  vek_target_search(tool_probe_target_arches, &m);
  unlink(temp);
  std::free(temp);
  if (m.error) {
    std::free(m.rows);
    return m.error;
  }

  // The widest architecture name sets the left column, so that the rows of every block line up.
  int width = 0;
  for (uint32_t code = k_first_arch; code <= k_last_arch; ++code) {
    int len = (int)std::strlen(vek_arch_mach_display_name(code, 0));
    if (len > width) width = len;
  }
  const char *columns = std::getenv("COLUMNS");
  int line = columns ? std::atoi(columns) : 0;
  // COLUMNS unset, zero or not a number falls back to 80.
  if (line == 0) line = 80;

  for (int first = 0; first < m.count;) {
    int room = line - width - 1;
    int last = first;
    do {
      room -= (int)std::strlen(m.rows[last].name) + 1;
      ++last;
    } while (last < m.count && room - ((int)std::strlen(m.rows[last].name) + 1) >= 0);
    std::printf("\n%*s", width + 1, "");
    for (int t = first; t < last; ++t) std::printf("%s ", m.rows[t].name);
    std::putchar('\n');
    for (uint32_t code = k_first_arch; code <= k_last_arch; ++code) {
      const char *name = vek_arch_mach_display_name(code, 0);
      // Codes the library has no name for get no row.
      if (std::strcmp(name, "UNKNOWN!") == 0) continue;
      std::printf("%*s ", width, name);
      for (int t = first; t < last; ++t) {
        if (m.rows[t].accepts[code - k_first_arch]) {
          std::fputs(m.rows[t].name, stdout);
        } else {
          // As many dashes as the name has letters, which keeps the columns aligned.
          for (size_t n = std::strlen(m.rows[t].name); n; --n) std::putchar('-');
        }
        if (t != last - 1) std::putchar(' ');
      }
      std::putchar('\n');
    }
    first = last;
  }
  std::free(m.rows);
  return m.error;
}

// Wrapped lines are indented by the leading spaces of PREFIX. The table ends at the row with a
// null name.
void tool_print_demangle_styles(FILE *stream, const char *prefix) {
  size_t indent = std::strspn(prefix, " ");
  std::fputs(prefix, stream);
  size_t length = std::strlen(prefix);
  bool line_start = true;
  for (const unmangle_style_row *row = unmangle_style_table; row->name; ++row) {
    size_t name_length = std::strlen(row->name);
    // The test leaves out the separator and quotes. At length 70 a name of 4 still fits (74), and
    // the line ends at 70 + 2 + 6 = 78, or 79 with the comma of a following wrap.
    if (length + name_length > 74) {
      if (!line_start) std::putc(',', stream);
      std::fprintf(stream, "\n%*s", (int)indent, "");
      length = indent;
      line_start = true;
    }
    if (!line_start) {
      std::fputs(", ", stream);
      length += 2;
    }
    std::fprintf(stream, "\"%s\"", row->name);
    length += name_length + 2;
    line_start = false;
  }
  std::putc('\n', stream);
}

// ---------------------------------------------------------------------------
// Archive members and files

void tool_mode_string(uint32_t mode, char *buffer) {
  // Fills exactly 10 characters and writes no terminating null, so the caller must bound its
  // reading. Mode 0x81ed (octal 100755) gives -rwxr-xr-x.
  switch (mode & 0xf000) {
    case 0x4000:
      buffer[0] = 'd';
      break;
    case 0xa000:
      buffer[0] = 'l';
      break;
    case 0x6000:
      buffer[0] = 'b';
      break;
    case 0x2000:
      buffer[0] = 'c';
      break;
    case 0xc000:
      buffer[0] = 's';
      break;
    case 0x1000:
      buffer[0] = 'p';
      break;
    default:
      buffer[0] = '-';
      break;
  }
  static const char k_letters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) buffer[1 + i] = (mode & (0x100u >> i)) ? k_letters[i] : '-';
  // Runs after the loop because it replaces the execute letters. A capital says the special bit is
  // set without execute permission: octal 4755 gives rws for the owner, 4644 gives rwS.
  if (mode & 0x800) buffer[3] = (mode & 0x40) ? 's' : 'S';
  if (mode & 0x400) buffer[6] = (mode & 0x8) ? 's' : 'S';
  if (mode & 0x200) buffer[9] = (mode & 0x1) ? 't' : 'T';
}

void tool_print_member_line(FILE *stream, vek *handle, bool verbose, bool offsets) {
  if (verbose) {
    struct stat sb;
    // A member's header is read by the format of the archive that holds it, not by the member's
    // own.
    vek *owner = handle->parent_archive ? handle->parent_archive : handle;
    // Without member details the line is still printed, with the name alone.
    if (owner->target->member_stat && owner->target->member_stat(handle, &sb) == 0) {
      char time_text[40];
      time_t when = sb.st_mtime;
      const char *ct = std::ctime(&when);
      // ctime may return null, and the slices below need 24 characters: from "Thu Jan  1 00:00:00
      // 1970" they take "Jan  1 00:00" and "1970".
      if (ct && std::strlen(ct) >= 24)
        std::snprintf(time_text, sizeof time_text, "%.12s %.4s", ct + 4, ct + 20);
      else
        std::snprintf(time_text, sizeof time_text, "<time data corrupt>");
      char mode[10];
      tool_mode_string((uint32_t)sb.st_mode, mode);
      // The precision in %.9s keeps printf within the unterminated mode buffer; mode + 1 skips the
      // file type letter.
      std::fprintf(stream, "%.9s %ld/%ld %6lu %s ", mode + 1, (long)sb.st_uid, (long)sb.st_gid,
                   (unsigned long)sb.st_size, time_text);
    }
  }
  // Member names come from the file: control characters are shown as ^X.
  // The text between them goes out in one piece: a listing of a large
  // archive is mostly names.
  auto is_control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  const char *p = handle->file_name ? handle->file_name : "";
  while (*p) {
    size_t plain = 0;
    while (p[plain] && !is_control((unsigned char)p[plain])) ++plain;
    if (plain) std::fwrite(p, 1, plain, stream);
    p += plain;
    if (*p) {
      // Adding 0x40 gives the caret letter: a newline, 0x0a, becomes 0x4a and shows as ^J. Bytes
      // from 0x80 up count as plain, so UTF-8 names come out unchanged.
      const char shown[2] = {'^', (char)((unsigned char)*p + 0x40)};
      std::fwrite(shown, 1, 2, stream);
      ++p;
    }
  }
  if (offsets) {
    // A member of a thin archive has no data in the archive: its place
    // there is the end of its header.
    bool thin_entry = handle->parent_archive && handle->parent_archive->is_thin_archive;
    uint64_t origin = thin_entry ? handle->header_origin : handle->data_origin;
    if (origin) std::fprintf(stream, " 0x%lx", (unsigned long)origin);
  }
  std::putc('\n', stream);
}

// Returns "archive(member)" for a member of an ordinary archive, and otherwise the handle's own
// shown name. The combined text sits in one static buffer: the caller must not free it, and the
// next call that builds such a name overwrites it.
const char *vek_get_archive_filename(const vek *handle) {
  static char *buffer;
  static size_t capacity;
  if (!handle) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: sharix.cc:%d: %s: Assertion `avek != NULL' failed.\n", tool_program_name, __LINE__,
                 "vek_get_archive_filename");
    std::abort();
  }
  const vek *archive = handle->parent_archive;
  if (!archive || archive->is_thin_archive) return vek_shown_name(handle);
  const char *outer = vek_shown_name(archive) ? vek_shown_name(archive) : "";
  const char *inner = handle->file_name ? handle->file_name : "";
  // The 3 covers two parentheses and the null: libx.a and foo.o need 6 + 5 + 3 = 14 bytes. Half as
  // much again is allocated (21), so slightly longer names do not each cause a reallocation.
  size_t need = std::strlen(outer) + std::strlen(inner) + 3;
  if (need > capacity) {
    capacity = need + need / 2;
    buffer = static_cast<char *>(mem_realloc_or_die(buffer, capacity));
  }
  std::snprintf(buffer, capacity, "%s(%s)", outer, inner);
  return buffer;
}

// Refuses null, absolute paths and any component that is exactly two dots: "a/../b" fails while
// "a/..b" and "..." pass. An empty path has no components and passes.
bool tool_archive_path_is_safe(const char *path) {
  if (!path) return false;
  if (path[0] == '/') return false;
  const char *p = path;
  while (*p) {
    while (*p == '/') ++p;
    const char *start = p;
    while (*p && *p != '/') ++p;
    if (p - start == 2 && start[0] == '.' && start[1] == '.') return false;
  }
  return true;
}

// Returns the size of a regular file, or -1 after a warning (a null path gives -1 silently). An
// empty file gives 0, so callers must test for a negative result, not for zero.
int64_t tool_checked_file_size(const char *path) {
  if (!path) return -1;
  struct stat sb;
  if (stat(path, &sb) < 0) {
    if (errno == ENOENT)
      tool_warning("'%s': No such file", path);
    else
      tool_warning("Warning: could not locate '%s'.  reason: %s", path, std::strerror(errno));
    return -1;
  }
  if (S_ISDIR(sb.st_mode)) {
    tool_warning("Warning: '%s' is a directory", path);
    return -1;
  }
  if (!S_ISREG(sb.st_mode)) {
    tool_warning("Warning: '%s' is not an ordinary file", path);
    return -1;
  }
  if (sb.st_size < 0) {
    tool_warning("Warning: '%s' has negative size, probably it is too large", path);
    return -1;
  }
  return sb.st_size;
}

// Builds a mkstemp pattern in the directory of PATH, or in the current one when PATH has no slash.
// The caller frees it.
char *tool_temp_template(const char *path) {
  static const char k_name[] = "stXXXXXX";
  const char *slash = std::strrchr(path, '/');
  if (!slash) return mem_strdup_or_die(k_name);
  size_t dir = (size_t)(slash - path);
  // sizeof k_name counts the null, so the last copy ends the string: "out/lib.a" has dir 3 and
  // takes 3 + 1 + 9 = 13 bytes for "out/stXXXXXX".
  char *text = static_cast<char *>(mem_alloc_or_die(dir + 1 + sizeof k_name));
  std::memcpy(text, path, dir);
  text[dir] = '/';
  std::memcpy(text + dir + 1, k_name, sizeof k_name);
  return text;
}

// On success the caller owns both the name and the open descriptor; on failure *FD is left unset.
// A name passed to finish_track_temporary must not be freed until it is untracked.
char *tool_create_temp_file(const char *path, int *fd) {
  char *name = tool_temp_template(path);
  // mkstemp writes the chosen name over the X's, which is why the pattern is a heap copy and not
  // the constant.
  int d = mkstemp(name);
  if (d < 0) {
    std::free(name);
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    return nullptr;
  }
  *fd = d;
  return name;
}

char *tool_create_temp_dir(const char *path) {
  char *name = tool_temp_template(path);
  if (!mkdtemp(name)) {
    std::free(name);
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    return nullptr;
  }
  return name;
}

uint64_t tool_parse_address(const char *text, const char *option) {
  char *end = nullptr;
  uint64_t value = vek_parse_address(text, &end, 0);
  // Anything left after the number is fatal, so a mistyped option value is not cut short
  // unnoticed.
  if (end && *end) tool_fatal("%s: bad number: %s", option, text);
  return value;
}

// Closes STREAM on every path and returns 0 or the first error number, beginning with WRITE_ERROR
// from the caller. On failure the incomplete file NAME is removed.
int tool_close_written_file(FILE *stream, const char *name, int write_error) {
  int error_number = write_error;
  // A flush that failed earlier has dropped its bytes and left only the
  // error flag; its cause is gone.
  errno = 0;
  if (!error_number && (vek_call_fflush(stream) != 0 || std::ferror(stream))) error_number = errno ? errno : EIO;
  struct stat written_status, named_status;
  // Has to come before the close, which ends the descriptor. Only a regular file still found under
  // NAME by device and inode may be removed; a device, or a symbolic link at that name, is left in
  // place.
  bool plain = fstat(fileno(stream), &written_status) == 0 && S_ISREG(written_status.st_mode) &&
               lstat(name, &named_status) == 0 && named_status.st_ino == written_status.st_ino &&
               named_status.st_dev == written_status.st_dev;
  // Closing can itself report a lost write, but that does not replace an earlier cause.
  if (vek_call_fclose(stream) != 0 && !error_number) error_number = errno;
  if (error_number && plain) unlink(name);
  return error_number;
}

void tool_print_version_banner(const char *program) {
  std::printf("%s %s\n", program, tool_version_text);
  std::printf("Copyright (C) 2026 The vek developers.\n");
  std::printf("This program is free software; you may redistribute it under the terms of\n"
              "the license it comes with.  This program has absolutely no warranty.\n");
  // Does not return to the caller: printing the version is the whole run, and it ends with status
  // 0.
  util_exit(0);
}

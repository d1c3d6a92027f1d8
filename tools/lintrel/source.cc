// Source positions of the disassembly (-l, --inlines, -S).
//
// The line information names source files by the paths the compiler saw;
// -S opens them as they are, or under a --prefix, or by their base name in
// the -I directories. Names come from the file being dumped, so a file is
// accepted only when it is a regular file, and it is opened without blocking
// (a name of a FIFO or a terminal must not stall or disturb the dump).
//
// Traps: a line ends at '\n' or '\r', a "\r\n" or "\n\r" pair being one line
// end; the last line need not end with one and is shown all the same. No
// byte past the end of the contents is read, mapped or not.
#include "tools/lintrel/source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/fastout.h"
#include "tools/lintrel/lintrel.h"
#include "util/basic.h"
#include "util/fname.h"

namespace {

// Lines shown before the line of an instruction met for the first time.
constexpr uint32_t SOURCE_CONTEXT_LINES = 5;

void source_free_entry(source_file_entry *e) {
  if (e->map_length)
    munmap(const_cast<char *>(e->contents), e->map_length);
  else
    std::free(const_cast<char *>(e->contents));
  std::free(e->line_starts);
  std::free(e->asked_name);
  std::free(e->opened_name);
  std::free(e);
}

// Whole contents of the open file FD of SIZE bytes: mapped, or read into a
// block when mapping fails. False on a short read.
bool source_read_contents(int fd, size_t size, source_file_entry *e) {
  if (size == 0) return true;
  long page = sysconf(_SC_PAGESIZE);
  size_t rounded = size;
  if (page > 0 && size % (size_t)page != 0 && size <= SIZE_MAX - (size_t)page)
    rounded = size + ((size_t)page - size % (size_t)page);
  void *map = mmap(nullptr, rounded, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map != MAP_FAILED) {
    e->contents = static_cast<const char *>(map);
    e->map_length = rounded;
    return true;
  }
  char *block = static_cast<char *>(std::malloc(size));
  if (!block) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, block + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::free(block);
      return false;
    }
    done += (size_t)n;
  }
  e->contents = block;
  return true;
}

// Records the start of every line, the last one included when it has no
// line end.
void source_index_lines(source_file_entry *e) {
  const char *p = e->contents;
  const char *end = p + e->size;
  size_t room = 0;
  uint32_t count = 0;
  size_t divisor = 40;
  const char **starts = nullptr;
  auto add = [&](const char *start) {
    if (count == UINT32_MAX) return false;
    if (count == room) {
      size_t want = e->size / divisor + 1;
      if (want < (size_t)count + 1) want = (size_t)count + 1;
      if (divisor > 5)
        divisor -= 5;
      else
        divisor = 1;
      starts = static_cast<const char **>(mem_realloc_or_die(starts, want * sizeof *starts));
      room = want;
    }
    starts[count++] = start;
    return true;
  };
  const char *line = p;
  while (p < end) {
    char c = *p;
    if (c != '\n' && c != '\r') {
      ++p;
      continue;
    }
    ++p;
    if (p < end && (*p == '\n' || *p == '\r') && *p != c) ++p;
    if (!add(line)) break;
    line = p;
  }
  if (line < end) add(line);
  e->line_starts = starts;
  e->line_count = count;
}

// Prints line NUMBER (1-based) of E: the comment text, its characters up to
// its line end or the end of the file, and a newline.
void source_print_line(const source_file_entry *e, uint32_t number) {
  const char *start = e->line_starts[number - 1];
  const char *end = e->contents + e->size;
  const char *stop = start;
  while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
  if (g_dump.source_comment && start < end && *start != 0) std::fputs(g_dump.source_comment, stdout);
  std::fwrite(start, 1, (size_t)(stop - start), stdout);
  std::putchar('\n');
}

// A name under --prefix: the prefix, then the name less its first
// --prefix-strip directories. Names that are not absolute stay as they are.
const char *source_prefixed_name(dump_source_state *sources, const char *name) {
  if (!name || !g_dump.prefix || name[0] != '/') return name;
  const char *rest = name;
  for (int level = 0; level < g_dump.prefix_strip; ++level) {
    const char *next = std::strchr(rest + 1, '/');
    if (!next) break;
    rest = next;
  }
  sources->prefixed.assign(g_dump.prefix, (size_t)g_dump.prefix_length);
  sources->prefixed.append(rest);
  return sources->prefixed.c_str();
}

// NAME loaded by its name or by its base name in the -I directories; a
// file that cannot be opened gets an entry without contents.
source_file_entry *source_load(dump_source_state *sources, vek *handle, const char *name) {
  struct stat st;
  source_file_entry *e = dump_load_source_file(sources, name, name, &st);
  if (!e) {
    std::string path;
    for (int i = 0; i < g_dump.include_count && !e; ++i) {
      path.assign(g_dump.include_dirs[i]);
      path += '/';
      path += util_base_name(name);
      e = dump_load_source_file(sources, name, path.c_str(), &st);
    }
  }
  if (!e) {
    e = static_cast<source_file_entry *>(mem_alloc_or_die(sizeof *e));
    std::memset(e, 0, sizeof *e);
    e->asked_name = mem_strdup_or_die(name);
    e->first_time = true;
    e->next = sources->files;
    sources->files = e;
    return e;
  }
  if ((int64_t)st.st_mtime > vek_file_mtime(handle))
    warn("source file %s is more recent than object file\n", dump_printable_name(name));
  return e;
}

// The entry of NAME: from the list, or loaded.
source_file_entry *source_find_or_load(dump_source_state *sources, vek *handle, const char *name) {
  for (source_file_entry *e = sources->files; e; e = e->next)
    if (fname_compare(e->asked_name, name) == 0) return e;
  return source_load(sources, handle, name);
}

// The entry of NAME, which the lookup gave as GIVEN: the entry last found
// for GIVEN, or found or loaded by its name.
source_file_entry *source_entry_of(dump_source_state *sources, vek *handle, const char *given, const char *name) {
  if (given && given == sources->last_given) return sources->last_entry;
  source_file_entry *e = source_find_or_load(sources, handle, name);
  sources->last_given = given;
  sources->last_entry = e;
  return e;
}

void source_show_text(dump_source_state *sources, vek *handle, const char *given, const char *file, uint32_t line) {
  source_file_entry *e = source_entry_of(sources, handle, given, file);
  if (line == e->last_shown) return;
  uint32_t first;
  if (g_dump.file_start_context && e->first_time) {
    first = 1;
  } else {
    first = line > SOURCE_CONTEXT_LINES ? line - SOURCE_CONTEXT_LINES : 1;
    if (e->highest_printed >= line)
      first = line;
    else if (e->highest_printed >= first)
      first = e->highest_printed + 1;
  }
  for (uint32_t n = first; n <= line && n <= e->line_count; ++n) source_print_line(e, n);
  if (line > e->highest_printed) e->highest_printed = line;
  e->last_shown = line;
  e->first_time = false;
}

}  // namespace

source_file_entry *dump_load_source_file(dump_source_state *sources, const char *name, const char *path,
                                         struct stat *status) {
  if (!path || !*path) return nullptr;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    close(fd);
    return nullptr;
  }
  auto *e = static_cast<source_file_entry *>(mem_alloc_or_die(sizeof(source_file_entry)));
  std::memset(e, 0, sizeof *e);
  e->size = (size_t)st.st_size;
  bool ok = source_read_contents(fd, e->size, e);
  close(fd);
  if (!ok) {
    std::free(e);
    return nullptr;
  }
  source_index_lines(e);
  e->asked_name = mem_strdup_or_die(name);
  e->opened_name = mem_strdup_or_die(path);
  e->first_time = true;
  e->next = sources->files;
  sources->files = e;
  if (status) *status = st;
  return e;
}

void dump_release_sources(dump_source_state *sources) {
  while (sources->files) {
    source_file_entry *next = sources->files->next;
    source_free_entry(sources->files);
    sources->files = next;
  }
  std::free(sources->prev_function);
  sources->prev_function = nullptr;
  sources->prev_function_given = nullptr;
  if (sources->held) vek_release_section_addresses(sources->held);
  sources->held = nullptr;
  sources->prev_line = -1;
  sources->prev_discriminator = 0;
  sources->last_given = nullptr;
  sources->last_entry = nullptr;
}

void dump_show_source_position(dump_source_state *sources, vek *handle, vek_symbol_record **symbols,
                               vek_section_record *section, uint64_t offset) {
  if (!handle->target->locate_source) return;
  if (sources->held != handle) {
    if (sources->held) vek_release_section_addresses(sources->held);
    vek_hold_section_addresses(handle);
    sources->held = handle;
  }
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0, discriminator = 0;
  if (!handle->target->locate_source(handle, symbols, section, offset, &file, &function, &line, &discriminator))
    return;
  if (file && !*file) file = nullptr;
  if (function && !*function) function = nullptr;
  // The same function (by pointer: see prev_function_given), line and
  // discriminator as last time print nothing and leave the state as it is;
  // the file matters only when a line is printed, or for -S and --inlines.
  if (function == sources->prev_function_given && (line == 0 || (int64_t)line == sources->prev_line) &&
      discriminator == sources->prev_discriminator && !g_dump.inlines && !g_dump.source)
    return;
  const char *given_file = file;
  file = source_prefixed_name(sources, file);
  bool new_function = function && (!sources->prev_function || (function != sources->prev_function_given &&
                                                                 std::strcmp(function, sources->prev_function) != 0));
  if (function) sources->prev_function_given = function;

  if (g_dump.line_numbers) {
    if (new_function) {
      char *demangled = g_dump.demangle ? vek_demangle_symbol(handle, function, g_dump.demangle_options) : nullptr;
      // "%s:\n" of the demangled name, else "%s():\n"
      std::string_view shown = dump_printable_view(demangled ? demangled : function);
      out_bytes(shown.data(), shown.size());
      out_text(demangled ? ":\n" : "():\n");
      std::free(demangled);
      sources->prev_line = -1;
    }
    if (line != 0 && ((int64_t)line != sources->prev_line || discriminator != sources->prev_discriminator)) {
      // "%s:%u\n", or "%s:%u (discriminator %u)\n"
      std::string_view shown = file ? dump_printable_view(file) : std::string_view("???");
      out_bytes(shown.data(), shown.size());
      out_char(':');
      out_udec(line);
      if (discriminator) {
        out_text(" (discriminator ");
        out_udec(discriminator);
        out_char(')');
      }
      out_char('\n');
    }
    if (g_dump.inlines && handle->target->locate_inlined_caller) {
      const char *caller_file = nullptr, *caller = nullptr;
      uint32_t caller_line = 0;
      while (handle->target->locate_inlined_caller(handle, &caller_file, &caller, &caller_line)) {
        // "inlined by %s:%u (%s)\n"; each name is written before the next
        // is made printable (they share one buffer).
        out_text("inlined by ");
        std::string_view shown = dump_printable_view(caller_file);
        out_bytes(shown.data(), shown.size());
        out_char(':');
        out_udec(caller_line);
        out_text(" (");
        shown = dump_printable_view(caller);
        out_bytes(shown.data(), shown.size());
        out_text(")\n");
      }
    }
  }

  if (g_dump.source && file && line != 0) source_show_text(sources, handle, given_file, file, line);

  if (new_function) {
    std::free(sources->prev_function);
    sources->prev_function = mem_strdup_or_die(function);
  }
  if (line) sources->prev_line = line;
  sources->prev_discriminator = discriminator;
}

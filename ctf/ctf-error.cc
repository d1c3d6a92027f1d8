// CTF error codes and their texts, the diagnostic queues, the debug switch,
// the soft assertion reporter, the interface version, dictionary options and
// the small file helpers.
//
// Error codes below 1000 are the system's `errno` values; their text comes
// from the C library. Diagnostics that concern no dictionary (or whose
// dictionary could not be made) wait on one global queue for the process.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ctf/ctf.h"

namespace {

// A text is found by its position, code minus ECTF_BASE, so the order here must follow the order
// of the ECTF_ codes. A new code needs its text at the same place.
constexpr std::string_view ctf_messages[ECTF_NERR] = {
    "File is not in CTF or ELF format.",
    "VEK error.",
    "CTF dict version is too new for libkorb.",
    "Ambiguous VEK target.",
    "Symbol table uses invalid entry size.",
    "Symbol table data buffer is not valid.",
    "String table data buffer is not valid.",
    "File data structure corruption detected.",
    "File does not contain CTF data.",
    "Buffer does not contain CTF data.",
    "Symbol table information is not available.",
    "The parent CTF dictionary is needed but unavailable.",
    "Data model mismatch.",
    "File added to link too late.",
    "Failed to allocate (de)compression buffer.",
    "Failed to decompress CTF data.",
    "External string table is not available.",
    "String name offset is corrupt.",
    "Invalid type identifier.",
    "Type is not a struct or union.",
    "Type is not an enum.",
    "Type is not a struct, union, or enum.",
    "Type is not an integer, float, or enum.",
    "Type is not an array.",
    "Type does not reference another type.",
    "Buffer is too small to hold type name.",
    "No type found corresponding to name.",
    "Syntax error in type name.",
    "Symbol table entry or type is not a function.",
    "No function information available for function.",
    "Symbol table entry does not refer to a data object.",
    "No type information available for symbol.",
    "No label found corresponding to name.",
    "File does not contain any labels.",
    "Feature not supported.",
    "Enumerator name not found.",
    "Member name not found.",
    "CTF container is read-only.",
    "CTF type is full (no more members allowed).",
    "CTF container is full.",
    "Duplicate member, enumerator, or variable name.",
    "Conflicting type is already defined.",
    "Attempt to roll back past a ctf_update.",
    "Failed to compress CTF data.",
    "Error creating CTF archive.",
    "Name not found in CTF archive.",
    "Overflow of type bitness or offset in slice.",
    "Unknown section number in dump.",
    "Section changed in middle of dump.",
    "Feature not yet implemented.",
    "Internal error: assertion failure.",
    "Type not representable in CTF.",
    "End of iteration.",
    "Wrong iteration function called.",
    "Iteration entity changed in mid-iterate.",
    "CTF header contains flags unknown to libkorb.",
    "This feature needs a libkorb with VEK support.",
    "Type is not a complete type.",
    "Type name must not be empty.",
    "Invalid CTF dict flag specified.",
};

// Adds one byte per text for the NUL, which a string_view's size leaves out. The sum sizes the
// text array below, so it must agree with what ctf_make_message_block writes.
constexpr size_t ctf_messages_bytes() {
  size_t n = 0;
  for (std::string_view m : ctf_messages) n += m.size() + 1;
  return n;
}

// The texts back to back, each with its NUL, and where each begins.
struct ctf_message_block {
  char text[ctf_messages_bytes()];
  uint16_t offsets[ECTF_NERR];
};

constexpr ctf_message_block ctf_make_message_block() {
  ctf_message_block b{};
  size_t at = 0;
  for (int i = 0; i < ECTF_NERR; ++i) {
    // The first text has 33 characters and a NUL, so the second begins at 34; that one has 10 and
    // a NUL, so the third begins at 45.
    b.offsets[i] = static_cast<uint16_t>(at);
    for (char c : ctf_messages[i]) b.text[at++] = c;
    b.text[at++] = '\0';
  }
  return b;
}

constexpr ctf_message_block ctf_message_texts = ctf_make_message_block();
// A longer block would have its later offsets cut short by the cast to uint16_t, and those codes
// would show the wrong text.
static_assert(ctf_messages_bytes() < 65536, "offsets are 16 bits");

ctf_list ctf_global_diagnostics;

int ctf_debug_on = 0;
// Set once the environment has been looked at, so that LIBKORB_DEBUG is read a single time per
// process.
int ctf_debug_read = 0;
int ctf_interface_version = CTF_VERSION;

}  // namespace

// Codes in the ECTF range point into the constant block and stay valid. For other codes the text
// is strerror's, which a later strerror call may overwrite, so copy it if it must last. The caller
// must not free either.
const char *ctf_error_text(int code) {
  if (code >= ECTF_BASE && code < ECTF_BASE + ECTF_NERR)
    return ctf_message_texts.text + ctf_message_texts.offsets[code - ECTF_BASE];
  const char *s = std::strerror(code);
  return s ? s : "Unknown error";
}

int ctf_last_error(const ctf_dict *dict) { return dict->ctf_error_code; }

// Returns -1 in every case, so that a failing function can record the code and return in one
// statement. A null DICT is allowed, and the code is then lost.
int ctf_set_errno(ctf_dict *dict, int code) {
  if (dict) dict->ctf_error_code = code;
  return -1;
}

// The same for functions that return a type number, whose failure value is CTF_ERR and not -1 as
// an int.
ctf_id_t ctf_set_typed_errno(ctf_dict *dict, int code) {
  if (dict) dict->ctf_error_code = code;
  return CTF_ERR;
}

// Formats the message and appends it to the dictionary's queue, or to the global one if DICT is
// null. CODE is not stored with the message and shows up in the debug output alone. The
// dictionary's error code is not changed, so callers set that themselves.
void ctf_queue_diagnostic(ctf_dict *dict, int is_warning, int code, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *message = nullptr;
  int n = vasprintf(&message, format, ap);
  va_end(ap);
  // After a failed vasprintf the contents of message are not defined, so it must not be freed or
  // read here.
  if (n < 0) return;
  auto *d = static_cast<ctf_diagnostic *>(std::calloc(1, sizeof(ctf_diagnostic)));
  if (!d) {
    std::free(message);
    return;
  }
  d->is_warning = is_warning;
  // The queue entry now owns the text, until ctf_next_diagnostic hands it to its caller.
  d->message = message;
  ctf_list_push_back(dict ? &dict->ctf_diagnostics : &ctf_global_diagnostics, d);

  const char *what = is_warning ? "warning" : "error";
  // An error queued without a code borrows the dictionary's current one for the debug line; a
  // warning does not, because that code may stem from something unrelated.
  if (!is_warning && code == 0 && dict && dict->ctf_error_code != 0) code = dict->ctf_error_code;
  if (code != 0)
    ctf_debug_printf("%s: %s (%s)\n", what, message, ctf_error_text(code));
  else
    ctf_debug_printf("%s: %s\n", what, message);
}

// To be called before a dictionary goes away, when its messages should still be readable through a
// null dictionary.
void ctf_move_diagnostics_to_global(ctf_dict *dict) { ctf_list_take_all(&ctf_global_diagnostics, &dict->ctf_diagnostics); }

// Takes one message off the front of the queue per call, so a message is seen once and the caller
// must free it. The iterator keeps no position, just who started it and for which dictionary. At
// the end, or at once on an empty queue, it is freed, *ITP becomes null and the code is
// ECTF_NEXT_END.
char *ctf_next_diagnostic(ctf_dict *dict, ctf_iter_state **itp, int *is_warning, int *errp) {
  auto fail = [&](int code) -> char * {
    // With ERRP given the code goes there and the dictionary's own error stays as it was, so that
    // reading the messages does not wipe out the error they explain.
    if (errp)
      *errp = code;
    else if (dict)
      dict->ctf_error_code = code;
    return nullptr;
  };
  const ctf_iter_owner owner = ctf_iter_owner_of(ctf_next_diagnostic);
  ctf_iter_state *it = *itp;
  if (!it) {
    it = ctf_iter_new();
    if (!it) return fail(ENOMEM);
    it->ctn_owner = owner;
    it->obj.ctn_dict = dict;
    *itp = it;
  }
  // An iterator begun by another function or for another dictionary is refused but not freed; it
  // still belongs to the loop that started it.
  if (it->ctn_owner != owner) return fail(ECTF_NEXT_WRONGFUN);
  if (it->obj.ctn_dict != dict) return fail(ECTF_NEXT_WRONGFP);

  ctf_list *queue = dict ? &dict->ctf_diagnostics : &ctf_global_diagnostics;
  auto *d = static_cast<ctf_diagnostic *>(ctf_list_first(queue));
  if (!d) {
    ctf_iter_free(it);
    *itp = nullptr;
    return fail(ECTF_NEXT_END);
  }
  ctf_list_unlink(queue, d);
  if (is_warning) *is_warning = d->is_warning;
  char *message = d->message;
  std::free(d);
  return message;
}

// Records the failure and returns; it does not stop the program, so the code that made the check
// has to back out by itself.
void ctf_report_assertion(ctf_dict *dict, const char *file, size_t line, const char *expr) {
  ctf_set_errno(dict, ECTF_INTERNAL);
  ctf_queue_diagnostic(dict, 0, ECTF_INTERNAL, "%s: %lu: libkorb assertion failed: %s", file,
                       static_cast<unsigned long>(line), expr);
}

void ctf_init_debug() {
  if (ctf_debug_read) return;
  ctf_debug_read = 1;
  ctf_debug_on = std::getenv("LIBKORB_DEBUG") != nullptr;
}

void ctf_set_debug(int value) {
  // Looking at the environment first marks it as read, so a later ctf_init_debug, such as the one
  // in ctf_create_writable, cannot undo the value set here.
  ctf_init_debug();
  ctf_debug_on = value;
  ctf_debug_printf("CTF debugging set to %i\n", value);
}

int ctf_get_debug() { return ctf_debug_on; }

void ctf_debug_printf(const char *format, ...) {
  if (!ctf_debug_on) return;
  // Standard output is flushed first so that its text and the debug lines appear in the order they
  // were written when both go to one place.
  std::fflush(stdout);
  std::fputs("libkorb DEBUG: ", stderr);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

// Zero asks for the current version without changing it. Errors are reported through errno, as
// there is no dictionary to hold them. Of the positive values, CTF_VERSION alone is accepted.
int ctf_version(int version) {
  if (version < 0) {
    errno = EINVAL;
    return -1;
  }
  if (version == 0) return ctf_interface_version;
  if (version != CTF_VERSION) {
    errno = EOPNOTSUPP;
    return -1;
  }
  ctf_debug_printf("ctf_version: client using version %d\n", version);
  ctf_interface_version = version;
  return version;
}

int ctf_set_dict_option(ctf_dict *dict, int flag, int set) {
  if (flag != CTF_NO_DUPLICATE_ENUMERATORS || (set != 0 && set != 1)) return ctf_set_errno(dict, ECTF_BADFLAG);
  if (set)
    dict->ctf_flags |= LCTF_NO_DUPLICATE_ENUMERATORS;
  else
    dict->ctf_flags &= ~LCTF_NO_DUPLICATE_ENUMERATORS;
  return 0;
}

// Returns 1 or 0 for the option and -1 for an unknown flag, so a plain truth test would take the
// failure for a set option.
int ctf_get_dict_option(ctf_dict *dict, int flag) {
  if (flag != CTF_NO_DUPLICATE_ENUMERATORS) return ctf_set_errno(dict, ECTF_BADFLAG);
  return (dict->ctf_flags & LCTF_NO_DUPLICATE_ENUMERATORS) != 0;
}

// As mmap requires, OFFSET must be a multiple of the page size and LENGTH must not be zero. The
// pages are read-only, and failure is turned into null so that callers need not know MAP_FAILED.
void *ctf_map_file_range(size_t length, off_t offset, int fd) {
  void *p = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, offset);
  return p == MAP_FAILED ? nullptr : p;
}

void ctf_unmap_file_range(void *buffer, size_t length) {
  if (buffer) munmap(buffer, length);
}

// Reads with pread, so the descriptor's own file position does not move. The result falls short of
// COUNT at the end of the file: 64 bytes asked for at offset 80 of a 100-byte file give 20. An
// error gives -1, even if some bytes had already arrived.
ssize_t ctf_read_fully_at(int fd, void *buffer, ssize_t count, off_t offset) {
  if (count <= 0) return 0;
  auto *p = static_cast<unsigned char *>(buffer);
  ssize_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0) {
      // A signal that arrives before any data is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

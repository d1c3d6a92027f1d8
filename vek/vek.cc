// Library errors and diagnostics: the per-thread error state, the error and
// assertion hooks, the library printf with its %pA (section) and %pB (file)
// directives, and the capture of messages during format detection.
//
// The printf works in two passes so that numbered arguments ("%2$s") can be
// fetched in slot order before anything is printed: at most nine slots, and
// a directive the scanner does not understand is a caller's bug, reported as
// an internal error rather than guessed at.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/basic.h"
#include "util/internal-abort.h"
#include "vek/coff/coff-section.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"

const char vek_version_text[] = "(Pellam Zantri) 2.44";

namespace {

// Indexed directly by vek_error_code, so the order here must match the enum. Entry 21 is a format
// rather than a finished message; vek_set_input_error spells out the same format when it builds
// the real text.
const char *const k_error_texts[] = {
    "no error",
    "system call error",
    "invalid vek target",
    "file in wrong format",
    "archive object file in wrong format",
    "invalid operation",
    "memory exhausted",
    "no symbols",
    "archive has no index; run sorvet to add one",
    "no more archived files",
    "malformed archive",
    "DSO missing from command line",
    "file format not recognized",
    "file format is ambiguous",
    "section has no contents",
    "nonrepresentable section on output",
    "symbol needs debug section which does not exist",
    "bad value",
    "file truncated",
    "file too big",
    "sorry, cannot handle this file",
    "error reading %s: %s",
    "#<invalid error code>",
};
// Catches a code added without its text: the last code is 22, so the table must hold 23 entries.
static_assert(sizeof k_error_texts / sizeof k_error_texts[0] == VEK_ERR_INVALID_CODE + 1);

// The error state is kept per thread, so a failure in one thread does not overwrite the code
// another is about to read. t_error_text is a heap string owned here and belongs to
// VEK_ERR_ON_INPUT.
thread_local vek_error_code t_error = VEK_ERR_NONE;
thread_local char *t_error_text = nullptr;
// Null, a capture list, or the suppress marker.
thread_local void *t_capture = nullptr;
// Only its address matters: t_capture pointing here means that messages are dropped. It must never
// be treated as a capture list.
char g_suppress_marker;

const char *g_program_name = nullptr;
vek_error_hook_fn g_error_hook = _vek_builtin_error_hook;
vek_assert_hook_fn g_assert_hook = _vek_builtin_assert_hook;
vek_internal_error_end_fn g_internal_error_end = nullptr;
vek_lock_fn g_lock = nullptr;
vek_lock_fn g_unlock = nullptr;
void *g_lock_data = nullptr;

// Reads the hook at the time of the report, so an end installed later still takes effect although
// k_internal_abort_source is constant. With no hook it simply returns to the reporter.
void run_internal_error_end() {
  if (g_internal_error_end) g_internal_error_end();
}

// The names and end of the internal-error report, for this library's own
// reports and, once installed, for those of the libraries below it.
const util_internal_abort_source k_internal_abort_source = {
    .program_name = _vek_program_name,
    .version_text = vek_version_text,
    .end = run_internal_error_end,
};
// The comma expression runs the install during static initialisation and then yields true; the
// variable exists only to carry that side effect.
[[maybe_unused]] const bool g_internal_abort_installed =
    (util_internal_abort_install(&k_internal_abort_source), true);

// The system-call text comes from errno at the moment of the call, so errno must still hold the
// failure's value. The code is not range-checked here; callers must pass an index inside the
// table.
const char *inner_error_text(vek_error_code code) {
  if (code == VEK_ERR_SYSTEM_CALL) return util_errno_text(errno);
  return k_error_texts[code];
}

// Adapts vfprintf to the vek_printer_fn signature, with the FILE passed as the untyped stream. The
// separate declaration carries the attribute that lets the compiler check formats against their
// arguments.
int stdio_printer(void *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int stdio_printer(void *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = std::vfprintf(static_cast<FILE *>(stream), format, ap);
  va_end(ap);
  return n;
}

void free_message_list(vek_captured_message *m) {
  while (m) {
    vek_captured_message *next = m->next;
    std::free(m);
    m = next;
  }
}

// Equal means the same texts in the same order and the same length: after the loop both pointers
// must be null, so a list that is only a prefix of the other does not match.
bool same_messages(const vek_captured_message *a, const vek_captured_message *b) {
  for (; a && b; a = a->next, b = b->next)
    if (std::strcmp(a->text, b->text) != 0) return false;
  return !a && !b;
}

}  // namespace

// A record whose identity only marks "no target seen yet".
const vek_format_vector vek_capture_unset_target = {"<capture>"};

// ---------------------------------------------------------------------------
// Error state

void vek_set_error(vek_error_code code) {
  // VEK_ERR_ON_INPUT (21) is refused as well as unknown codes, because it needs a composed text;
  // vek_set_input_error is the way to set it.
  if (code > VEK_ERR_CANNOT_HANDLE) VEK_INTERNAL_ABORT();
  t_error = code;
}

vek_error_code vek_last_error() { return t_error; }

// Code 21 is handled first, then 22 and above fall back to the invalid-code text, so
// inner_error_text only sees 0 to 20. For code 21 the returned pointer is this thread's stored
// text, which the next vek_error_text_printf or vek_thread_reset frees.
const char *vek_error_message(vek_error_code code) {
  if (code == VEK_ERR_ON_INPUT) return t_error_text ? t_error_text : k_error_texts[VEK_ERR_ON_INPUT];
  if (code >= VEK_ERR_INVALID_CODE) return k_error_texts[VEK_ERR_INVALID_CODE];
  return inner_error_text(code);
}

// Replaces the thread's stored text and returns it; the caller must not free it. The old text is
// released before formatting, so no argument may point into it. On failure the code becomes
// VEK_ERR_MEMORY_EXHAUSTED and the result is null.
const char *vek_error_text_printf(const char *format, ...) {
  std::free(t_error_text);
  t_error_text = nullptr;
  va_list ap;
  va_start(ap, format);
  char *text = nullptr;
  int n = vasprintf(&text, format, ap);
  va_end(ap);
  if (n < 0) {
    t_error = VEK_ERR_MEMORY_EXHAUSTED;
    return nullptr;
  }
  t_error_text = text;
  return text;
}

void vek_set_input_error(vek *handle, vek_error_code code) {
  // Resetting the thread state calls free, which may change errno, while the text for
  // VEK_ERR_SYSTEM_CALL is looked up from errno just below. Saving and restoring it keeps the
  // original cause.
  int saved_errno = errno;
  vek_thread_reset();
  if (code > VEK_ERR_CANNOT_HANDLE) VEK_INTERNAL_ABORT();
  errno = saved_errno;
  // Since the code is at most 20, this text comes from the table or from errno and never from
  // t_error_text, which vek_error_text_printf is about to free. If formatting fails, the
  // memory-exhausted code set there stays in place.
  const char *inner = inner_error_text(code);
  if (vek_error_text_printf("error reading %s: %s", handle->file_name ? handle->file_name : "", inner))
    t_error = VEK_ERR_ON_INPUT;
}

// Prints the calling thread's current error without clearing it. stdout is flushed first so that
// earlier normal output comes out ahead of the message; a null or empty prefix also drops the
// colon.
void vek_show_error(const char *prefix) {
  std::fflush(stdout);
  const char *msg = vek_error_message(t_error);
  if (prefix && *prefix)
    std::fprintf(stderr, "%s: %s\n", prefix, msg);
  else
    std::fprintf(stderr, "%s\n", msg);
  std::fflush(stderr);
}

void vek_thread_reset() {
  t_error = VEK_ERR_NONE;
  std::free(t_error_text);
  t_error_text = nullptr;
}

// Puts the error, assertion and internal-error hooks back to their defaults, so a program must
// install its own after this call. The program name, the lock hooks and a running capture are left
// as they are.
int vek_library_init() {
  vek_thread_reset();
  g_error_hook = _vek_builtin_error_hook;
  g_assert_hook = _vek_builtin_assert_hook;
  g_internal_error_end = nullptr;
  return VEK_LIBRARY_ABI;
}

// ---------------------------------------------------------------------------
// Settings of the simple-format writers

unsigned int vek_srec_record_length = 16;
bool vek_srec_force_s3 = false;
unsigned int vek_verilog_data_width = 1;
vek_byte_order vek_verilog_byte_order = VEK_ENDIAN_UNKNOWN;

// ---------------------------------------------------------------------------
// Program name and hooks

void vek_set_program_name(const char *name) { g_program_name = name; }
const char *_vek_program_name() { return g_program_name ? g_program_name : "VEK"; }

// Returns the previous hook so that a caller can put it back. The pointer is called without a null
// check, so null is not a valid argument.
vek_error_hook_fn vek_install_error_hook(vek_error_hook_fn fn) {
  vek_error_hook_fn old = g_error_hook;
  g_error_hook = fn;
  return old;
}

vek_assert_hook_fn vek_install_assert_hook(vek_assert_hook_fn fn) {
  vek_assert_hook_fn old = g_assert_hook;
  g_assert_hook = fn;
  return old;
}

vek_internal_error_end_fn vek_install_internal_error_end(vek_internal_error_end_fn fn) {
  vek_internal_error_end_fn old = g_internal_error_end;
  g_internal_error_end = fn;
  return old;
}

// Runs both printf passes after the program-name prefix. The scan fills the slots from args, and
// the print pass reads only those slots, so both must be given the same format.
void _vek_print_error(vek_printer_fn printer, void *stream, const char *format, va_list args) {
  printer(stream, "%s: ", _vek_program_name());
  vek_doprnt_value values[VEK_DOPRNT_SLOTS];
  _vek_doprnt_scan(format, args, values);
  _vek_doprnt(printer, stream, format, values);
}

void _vek_builtin_error_hook(const char *format, va_list args) {
  std::fflush(stdout);
  _vek_print_error(stdio_printer, stderr, format, args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void _vek_builtin_assert_hook(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *text = nullptr;
  // The assertion text has only plain directives; format it first so the
  // report goes through the one diagnostic entry.
  if (vasprintf(&text, format, ap) >= 0) {
    // The finished text goes in as an argument, not as the format, so a percent sign in it, for
    // instance from a file name, is not read as a directive.
    _vek_report_error("%s", text);
    std::free(text);
  }
  va_end(ap);
}

// Entry point for library diagnostics, with three outcomes: dropped under the suppress marker,
// stored when a capture list is active, otherwise handed to the installed hook. The capture state
// is per thread, while the hook is shared by the whole process.
void _vek_report_error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  if (t_capture == &g_suppress_marker) {
    // A nested detection: its messages are dropped.
  } else if (t_capture) {
    _vek_capture_message(format, ap);
  } else {
    g_error_hook(format, ap);
  }
  va_end(ap);
}

// Control returns to the caller once the hook returns, so code after a failed assertion still runs
// unless the installed hook ends the process.
void _vek_assert_failed(const char *file, int line) {
  g_assert_hook("VEK %s assertion fail %s:%d", vek_version_text, file, line);
}

void _vek_internal_abort(const char *file, int line, const char *function) {
  util_internal_abort_report(&k_internal_abort_source, file, line, function);
}

// ---------------------------------------------------------------------------
// Lock hooks

bool vek_set_lock_hooks(vek_lock_fn lock, vek_lock_fn unlock, void *data) {
  // Both hooks are required, and they can be set only once: with a lock already installed the call
  // fails, so lock and unlock calls cannot end up split between two pairs.
  if (!lock || !unlock || g_lock) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  g_lock = lock;
  g_unlock = unlock;
  g_lock_data = data;
  return true;
}

bool _vek_locking_active() { return g_lock != nullptr; }
// Without hooks, entering and leaving both succeed, so callers need no separate case for programs
// that do not lock.
bool _vek_enter_lock() { return g_lock ? g_lock(g_lock_data) : true; }
bool _vek_leave_lock() { return g_unlock ? g_unlock(g_lock_data) : true; }

// ---------------------------------------------------------------------------
// The library printf

namespace {

struct doprnt_directive {
  const char *start;   // the '%'
  const char *end;     // one past the conversion (and its A/B)
  int position;        // slot of the value, -1 for the next in order
  int width_slot;      // -2 no asterisk, -1 next in order, else slot
  int prec_slot;
  bool has_h;
  int l_count;
  bool big_l;
  char conversion;
  char p_kind;  // 'A', 'B' or 0 for "%p"
};

// Reads one directive at p (just after '%'). Returns false at the end of the
// format ("%" as the last character).
bool parse_directive(const char *pct, doprnt_directive *d) {
  const char *p = pct + 1;
  d->start = pct;
  d->position = -1;
  d->width_slot = -2;
  d->prec_slot = -2;
  d->has_h = false;
  d->l_count = 0;
  d->big_l = false;
  d->p_kind = 0;
  if (*p >= '1' && *p <= '9' && p[1] == '$') {
    // Positions in a format count from 1 and slots from 0. For "%2$-8.3lx" this gives slot 1; the
    // scan then passes the flag, width 8 and precision 3, counts one l, and ends with conversion
    // x.
    d->position = *p - '1';
    p += 2;
  }
  while (*p && std::strchr("-+ #0'I", *p)) ++p;
  if (*p == '*') {
    ++p;
    d->width_slot = -1;
    if (*p >= '1' && *p <= '9' && p[1] == '$') {
      d->width_slot = *p - '1';
      p += 2;
    }
  } else {
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++p;
      d->prec_slot = -1;
      if (*p >= '1' && *p <= '9' && p[1] == '$') {
        d->prec_slot = *p - '1';
        p += 2;
      }
    } else {
      while (*p >= '0' && *p <= '9') ++p;
    }
  }
  // Accepts length modifiers in any number and order. L adds 2 to the count, so "%Ld" is fetched
  // as long long just like "%lld".
  for (;; ++p) {
    if (*p == 'h') {
      d->has_h = true;
    } else if (*p == 'l') {
      ++d->l_count;
    } else if (*p == 'L') {
      d->l_count += 2;
      d->big_l = true;
    } else {
      break;
    }
  }
  // The format ended inside a directive, as in "%5" or "%l", so there is no conversion to read.
  if (!*p) VEK_INTERNAL_ABORT();
  d->conversion = *p++;
  // An A or B directly after %p is always taken as part of the directive, so a plain pointer
  // cannot be followed by either letter as literal text.
  if (d->conversion == 'p' && (*p == 'A' || *p == 'B')) d->p_kind = *p++;
  d->end = p;
  return true;
}

// Chooses the type va_arg must fetch. h and c arguments arrive promoted to int, so they share that
// kind; any l or L on a floating conversion selects long double. A conversion outside these lists,
// such as n or a, is an internal error.
vek_doprnt_kind kind_of(const doprnt_directive &d) {
  switch (d.conversion) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
      if (d.has_h || d.l_count == 0) return VEK_ARG_INT;
      return d.l_count == 1 ? VEK_ARG_LONG : VEK_ARG_LONG_LONG;
    case 'e': case 'E': case 'f': case 'g': case 'G':
      return d.l_count ? VEK_ARG_LONG_DOUBLE : VEK_ARG_DOUBLE;
    case 's': case 'p':
      return VEK_ARG_PTR;
    default:
      VEK_INTERNAL_ABORT();
  }
}

// Records what a slot holds and raises the highest slot seen. The bound limits a format to nine
// values, asterisks included. A slot claimed twice keeps the later kind, so directives that share
// one must agree on its type.
void claim_slot(vek_doprnt_value *values, int slot, vek_doprnt_kind kind, int *highest) {
  if (slot < 0 || slot >= VEK_DOPRNT_SLOTS) VEK_INTERNAL_ABORT();
  values[slot].kind = kind;
  if (slot > *highest) *highest = slot;
}

}  // namespace

int _vek_doprnt_scan(const char *format, va_list args, vek_doprnt_value *values) {
  // Slots start as VEK_ARG_NONE so that one no directive claims can be recognised before any
  // argument is fetched.
  for (int i = 0; i < VEK_DOPRNT_SLOTS; ++i) values[i].kind = VEK_ARG_NONE;
  int next = 0;
  int highest = -1;
  for (const char *p = format; (p = std::strchr(p, '%')) != nullptr;) {
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    // A lone percent sign at the very end ends the scan without claiming a slot; the print pass
    // stops at the same place.
    if (!p[1]) break;
    doprnt_directive d;
    parse_directive(p, &d);
    // Width, precision and value claim slots in that order, as in C. "%*d %s" gives slot 0 the
    // width, slot 1 the int and slot 2 the pointer, so 3 is returned. _vek_doprnt must advance its
    // own counter in exactly the same way.
    if (d.width_slot != -2) claim_slot(values, d.width_slot >= 0 ? d.width_slot : next++, VEK_ARG_INT, &highest);
    if (d.prec_slot != -2) claim_slot(values, d.prec_slot >= 0 ? d.prec_slot : next++, VEK_ARG_INT, &highest);
    vek_doprnt_kind kind = kind_of(d);
    claim_slot(values, d.position >= 0 ? d.position : next, kind, &highest);
    // The counter moves on even when the directive named its position, so mixing numbered and
    // unnumbered directives shifts the later ones. The print pass does the same.
    ++next;
    p = d.end;
  }
  va_list ap;
  // Fetching from a copy leaves the caller's va_list where it was.
  va_copy(ap, args);
  for (int i = 0; i <= highest; ++i) {
    switch (values[i].kind) {
      // A gap such as "%2$s" without any "%1$" leaves slot 0 with no type, and va_arg cannot step
      // over an argument of unknown type.
      case VEK_ARG_NONE: VEK_INTERNAL_ABORT();
      case VEK_ARG_INT: values[i].v.i = va_arg(ap, int); break;
      case VEK_ARG_LONG: values[i].v.l = va_arg(ap, long); break;
      case VEK_ARG_LONG_LONG: values[i].v.ll = va_arg(ap, long long); break;
      case VEK_ARG_DOUBLE: values[i].v.d = va_arg(ap, double); break;
      case VEK_ARG_LONG_DOUBLE: values[i].v.ld = va_arg(ap, long double); break;
      case VEK_ARG_PTR: values[i].v.p = va_arg(ap, void *); break;
    }
  }
  va_end(ap);
  return highest + 1;
}

namespace {

// Name of a section for %pA; a member of an ELF section group and a COMDAT
// section of a COFF file are shown with the group's signature or COMDAT
// symbol as "name[symbol]".
void print_section_name(vek_printer_fn printer, void *stream, const vek_section_record *s) {
  if (!s) VEK_INTERNAL_ABORT();
  const vek *owner = s->owner;
  // The group section itself is excluded by its flag and falls through to the plain name; only
  // members get the bracketed signature.
  if (owner && owner->target && owner->target->format_family == VEK_FLAVOUR_ELF && !(s->flags & VEK_SECF_GROUP)) {
    const vek_elf_section_rec *es = elf_section_data(s);
    if (es && es->next_in_group) {
      printer(stream, "%s[%s]", s->name ? s->name : "", es->group_name.name ? es->group_name.name : "");
      return;
    }
  }
  if (owner && owner->target && owner->target->format_family == VEK_FLAVOUR_COFF) {
    if (const char *comdat = coff_section_comdat_name(s->format_data)) {
      printer(stream, "%s[%s]", s->name ? s->name : "", comdat);
      return;
    }
  }
  printer(stream, "%s", s->name ? s->name : "");
}

// Shows a member of an ordinary archive as "archive(member)". A thin archive only refers to
// separate files, so its members are shown by their own name.
void print_file_name(vek_printer_fn printer, void *stream, const vek *h) {
  if (!h) VEK_INTERNAL_ABORT();
  if (h->parent_archive && !h->parent_archive->is_thin_archive)
    printer(stream, "%s(%s)", vek_shown_name(h->parent_archive), h->file_name);
  else
    printer(stream, "%s", vek_shown_name(h));
}

}  // namespace

// Second pass: prints the format from values already filled by _vek_doprnt_scan for the same
// format. Literal runs go straight to the printer, and each directive is rebuilt in a small buffer
// and printed on its own. A negative printer result stops the work and is returned.
int _vek_doprnt(vek_printer_fn printer, void *stream, const char *format, const vek_doprnt_value *values) {
  int next = 0;
  int total = 0;
  const char *p = format;
  while (*p) {
    const char *pct = std::strchr(p, '%');
    int n;
    if (!pct) {
      n = printer(stream, "%s", p);
      return n < 0 ? n : total + n;
    }
    if (pct > p) {
      // Literal text is passed as a bounded string argument, since it is not terminated at the
      // percent sign and must not be read as a format.
      n = printer(stream, "%.*s", (int)(pct - p), p);
      if (n < 0) return n;
      total += n;
    }
    if (pct[1] == '%') {
      n = printer(stream, "%%");
      if (n < 0) return n;
      total += n;
      p = pct + 2;
      continue;
    }
    if (!pct[1]) return total;
    doprnt_directive d;
    parse_directive(pct, &d);
    // Rebuild the directive without positions, with literal width and
    // precision in place of asterisks.
    char fmt[64];
    size_t len = 0;
    fmt[len++] = '%';
    const char *q = pct + 1;
    // Skips the digit and dollar sign. For "%2$*1$d" with 8 in slot 0, the position is dropped,
    // the asterisk and its "1$" become 8, and the printer receives "%8d".
    if (d.position >= 0) q += 2;
    while (*q && std::strchr("-+ #0'I", *q)) {
      // The limits of 20 here, 40 for width digits and 50 for precision digits leave room in the
      // 64 bytes for the length modifier, conversion and terminator. Excess characters are skipped
      // but still consumed, so q stays in step with the format.
      if (len < 20) fmt[len++] = *q;
      ++q;
    }
    if (d.width_slot != -2) {
      int slot = d.width_slot >= 0 ? d.width_slot : next++;
      int w = values[slot].v.i;
      len += (size_t)std::snprintf(fmt + len, sizeof fmt - len, "%d", w < 0 ? -w : w);
      ++q;
      if (d.width_slot >= 0) q += 2;
    } else {
      while (*q >= '0' && *q <= '9') {
        if (len < 40) fmt[len++] = *q;
        ++q;
      }
    }
    if (*q == '.') {
      fmt[len++] = '.';
      ++q;
      if (d.prec_slot != -2) {
        int slot = d.prec_slot >= 0 ? d.prec_slot : next++;
        int w = values[slot].v.i;
        len += (size_t)std::snprintf(fmt + len, sizeof fmt - len, "%d", w < 0 ? -w : w);
        ++q;
        if (d.prec_slot >= 0) q += 2;
      } else {
        while (*q >= '0' && *q <= '9') {
          if (len < 50) fmt[len++] = *q;
          ++q;
        }
      }
    }
    // Values are taken after any width and precision, matching the slot order of the scan. q is
    // finished at this point: length modifiers are not copied but written again from the kind.
    const vek_doprnt_value &val = values[d.position >= 0 ? d.position : next];
    ++next;
    vek_doprnt_kind kind = kind_of(d);
    n = 0;
    switch (kind) {
      case VEK_ARG_INT:
        fmt[len++] = d.conversion;
        fmt[len] = 0;
        n = printer(stream, fmt, val.v.i);
        break;
      case VEK_ARG_LONG:
      case VEK_ARG_LONG_LONG: {
        fmt[len++] = 'l';
        fmt[len++] = 'l';
        fmt[len++] = d.conversion;
        fmt[len] = 0;
        // Both long kinds are widened to long long and printed with ll, which needs one path
        // instead of two. The value must be read from the union member the scan wrote.
        long long v = kind == VEK_ARG_LONG ? (long long)val.v.l : val.v.ll;
        n = printer(stream, fmt, v);
        break;
      }
      case VEK_ARG_DOUBLE:
        fmt[len++] = d.conversion;
        fmt[len] = 0;
        n = printer(stream, fmt, val.v.d);
        break;
      case VEK_ARG_LONG_DOUBLE:
        fmt[len++] = 'L';
        fmt[len++] = d.conversion;
        fmt[len] = 0;
        n = printer(stream, fmt, val.v.ld);
        break;
      case VEK_ARG_PTR:
        if (d.conversion == 's') {
          fmt[len++] = 's';
          fmt[len] = 0;
          n = printer(stream, fmt, static_cast<const char *>(val.v.p));
        } else if (d.p_kind == 'A') {
          print_section_name(printer, stream, static_cast<const vek_section_record *>(val.v.p));
        } else if (d.p_kind == 'B') {
          print_file_name(printer, stream, static_cast<const vek *>(val.v.p));
        } else {
          // A plain %p goes out without the rebuilt flags, width or precision.
          n = printer(stream, "%p", val.v.p);
        }
        break;
      case VEK_ARG_NONE:
        VEK_INTERNAL_ABORT();
    }
    if (n < 0) return n;
    total += n;
    p = d.end;
  }
  return total;
}

// Printer that appends to a vek_text_buffer and moves its cursor along. It returns the full length
// even when the text was cut, so _vek_doprnt does not take a full buffer for a failure.
int vek_buffer_printf(void *buffer, const char *format, ...) {
  auto *b = static_cast<vek_text_buffer *>(buffer);
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(b->next, b->left, format, ap);
  va_end(ap);
  if (n < 0) return n;
  // Equality also counts as cut, since the terminator needs a byte. With 10 bytes left and a
  // 12-character text, 9 characters and the terminator are stored and left becomes 0, so later
  // calls write nothing.
  if ((size_t)n >= b->left) {
    b->next += b->left;
    b->left = 0;
  } else {
    b->next += n;
    b->left -= (size_t)n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Capture during format detection

void *_vek_begin_message_capture(vek_message_capture *list) {
  void *previous = t_capture;
  t_capture = previous ? static_cast<void *>(&g_suppress_marker) : static_cast<void *>(list);
  return previous;
}

void _vek_restore_message_capture(void *previous) { t_capture = previous; }

void _vek_capture_message(const char *format, va_list args) {
  auto *head = static_cast<vek_message_capture *>(t_capture);
  if (!head || t_capture == &g_suppress_marker) return;
  // Longer texts are cut at 1023 characters: every vsnprintf into the
  // buffer leaves it terminated, and a part that does not fit uses it up.
  char text[1024];
  text[0] = 0;
  vek_text_buffer buf = {text, sizeof text};
  vek_doprnt_value values[VEK_DOPRNT_SLOTS];
  _vek_doprnt_scan(format, args, values);
  _vek_doprnt(vek_buffer_printf, &buf, format, values);

  // Messages are grouped by the target the handle has at this moment, so those raised while
  // different targets are tried land in separate records.
  const vek_format_vector *target = head->handle ? head->handle->target : nullptr;
  vek_message_capture *rec = head;
  for (;;) {
    // The caller's first record takes the target of the first message, which saves an allocation
    // when only one target reports anything.
    if (rec->target == &vek_capture_unset_target) {
      rec->target = target;
      break;
    }
    if (rec->target == target) break;
    if (!rec->next) {
      auto *n = static_cast<vek_message_capture *>(std::malloc(sizeof(vek_message_capture)));
      // Running out of memory here or below drops the message quietly; raising another diagnostic
      // would lead back into this capture.
      if (!n) return;
      *n = {head->handle, target, nullptr, nullptr};
      rec->next = n;
      rec = n;
      break;
    }
    rec = rec->next;
  }
  int count = 0;
  vek_captured_message **tail = &rec->messages;
  for (; *tail; tail = &(*tail)->next) ++count;
  // At most five messages are kept for each target. The same walk has left tail at the final link,
  // where a new message is attached in order.
  if (count >= 5) return;
  size_t len = std::strlen(text);
  auto *m = static_cast<vek_captured_message *>(std::malloc(sizeof(vek_captured_message) + len));
  if (!m) return;
  m->next = nullptr;
  std::memcpy(m->text, text, len + 1);
  *tail = m;
}

// Reports the messages of the chosen target, then releases what was captured. Reporting goes
// through _vek_report_error, so a capture still active on this thread would receive them instead
// of the hook; restore the outer state first.
void _vek_flush_captured_messages(vek_message_capture *list, const vek_format_vector *chosen) {
  if (chosen == VEK_CAPTURE_ANY_TARGET) {
    // With no single target chosen, the texts are shown only if every record holds the same list,
    // and then just once. If they differ, chosen becomes null and nothing is printed.
    bool all_same = true;
    for (vek_message_capture *r = list->next; r; r = r->next)
      if (!same_messages(r->messages, list->messages)) all_same = false;
    chosen = all_same ? list->target : nullptr;
  }
  for (vek_message_capture *r = list; r; r = r->next) {
    if (chosen && r->target == chosen && r->target != &vek_capture_unset_target) {
      for (vek_captured_message *m = r->messages; m; m = m->next) _vek_report_error("%s", m->text);
      break;
    }
  }
  // Only the records after the first were allocated during capture. The first belongs to the
  // caller, so it is emptied rather than freed.
  vek_message_capture *r = list->next;
  while (r) {
    vek_message_capture *next = r->next;
    free_message_list(r->messages);
    std::free(r);
    r = next;
  }
  free_message_list(list->messages);
  list->messages = nullptr;
  list->next = nullptr;
}

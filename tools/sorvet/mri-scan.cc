// The scanner of MRI archive scripts.
//
// Rules, tried at each position, the longest match winning and, among equal
// lengths, the earlier rule: the fifteen keywords all in upper or all in
// lower case; '+' directly before a newline (a continuation, skipped, but
// its newline still counted); '(' ')' ','; a name of the characters
// A-Z a-z 0-9 $ + - . / : \ _; a comment from '*' or ';' to the end of the
// line; a blank (skipped); a newline; anything else, which is echoed to the
// output stream and skipped. A keyword with a name character after it is
// therefore part of a longer name (ENDX, END+), and "Open" is a name.
//
// Traps: a token must lie whole in the buffer, so a refill first moves the
// unread tail (from the token's start) to the front; a terminal must not be
// read past the newline that ends a command, so no rule looks beyond a
// newline; and a NUL read from the input is an ordinary (echoed) character,
// since the scanner goes by counts, not by the end bytes.
#include "tools/sorvet/mri-scan.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/basic.h"

namespace {

constexpr size_t MRI_SCAN_BUFFER_SIZE = 16384;
constexpr size_t MRI_SCAN_READ_SIZE = 8192;

// Match states of the current token, as mri_scanner_previous_state
// computes them from the token's start.
enum mri_scan_state : int {
  MRI_SCAN_START = 0,
  MRI_SCAN_NAME = 1,
  MRI_SCAN_PLUS = 2,
  MRI_SCAN_COMMENT = 3,
};

struct mri_keyword {
  const char *upper;
  const char *lower;
  int token;
};

// The fifteen keywords; FULLDIR and HELP are scanned but begin no command.
constexpr mri_keyword mri_keywords[] = {
    {"ADDLIB", "addlib", MRI_TOK_ADDLIB},
    {"ADDMOD", "addmod", MRI_TOK_ADDMOD},
    {"CLEAR", "clear", MRI_TOK_CLEAR},
    {"CREATE", "create", MRI_TOK_CREATE},
    {"DELETE", "delete", MRI_TOK_DELETE},
    {"DIRECTORY", "directory", MRI_TOK_DIRECTORY},
    {"END", "end", MRI_TOK_END},
    {"EXTRACT", "extract", MRI_TOK_EXTRACT},
    {"FULLDIR", "fulldir", MRI_TOK_FULLDIR},
    {"HELP", "help", MRI_TOK_HELP},
    {"LIST", "list", MRI_TOK_LIST},
    {"OPEN", "open", MRI_TOK_OPEN},
    {"REPLACE", "replace", MRI_TOK_REPLACE},
    {"VERBOSE", "verbose", MRI_TOK_VERBOSE},
    {"SAVE", "save", MRI_TOK_SAVE},
};
static_assert(sizeof mri_keywords / sizeof mri_keywords[0] == 15);

// The process-wide scanner: the buffer stack, the streams, the line
// counter and the current token.
struct mri_scanner_state {
  mri_scan_buffer **stack = nullptr;
  size_t stack_top = 0;
  size_t stack_max = 0;
  FILE *input = nullptr;
  FILE *output = nullptr;
  int line = 0;
  int debug = 0;
  size_t token_start = 0;  // in the current buffer
  char *text = nullptr;    // NUL-terminated copy of the last token
  size_t text_length = 0;
  size_t text_room = 0;
};

mri_scanner_state mri_scan;

mri_scan_buffer *mri_scan_current() { return mri_scan.stack ? mri_scan.stack[mri_scan.stack_top] : nullptr; }

bool mri_scan_is_name_char(int c) {
  if (c < 0) return false;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("$+-./:\\_", c) != nullptr;
}

FILE *mri_scan_input() { return mri_scan.input ? mri_scan.input : stdin; }
FILE *mri_scan_output() { return mri_scan.output ? mri_scan.output : stdout; }

// Reads into B at its count, up to ROOM characters: one line from a
// terminal, a block otherwise. Returns the number read (0 at the end).
size_t mri_scan_read(mri_scan_buffer *b, size_t room) {
  char *dest = b->chars + b->count;
  if (b->interactive) {
    size_t n = 0;
    int c = '*';
    while (n < room) {
      c = getc(b->stream);
      if (c == EOF) {
        if (ferror(b->stream)) {
          if (errno == EINTR) {
            clearerr(b->stream);
            continue;
          }
          mri_scanner_fatal("input in flex scanner failed");
        }
        break;
      }
      dest[n++] = (char)c;
      if (c == '\n') break;
    }
    return n;
  }
  if (room > MRI_SCAN_READ_SIZE) room = MRI_SCAN_READ_SIZE;
  for (;;) {
    errno = 0;
    size_t n = fread(dest, 1, room, b->stream);
    if (n > 0) return n;
    if (!ferror(b->stream)) return 0;
    if (errno != EINTR) mri_scanner_fatal("input in flex scanner failed");
    clearerr(b->stream);
  }
}

// Makes more characters available after the current buffer's count,
// keeping the current token. False at the end of the input.
bool mri_scan_refill(mri_scan_buffer *b) {
  if (b->state == MRI_BUFFER_AT_END) return false;
  if (mri_scan.token_start > b->count) mri_scanner_fatal("fatal flex scanner internal error--end of buffer missed");
  if (!b->refill_allowed || !b->stream) {
    b->state = MRI_BUFFER_AT_END;
    return false;
  }
  // Keep only the current token's characters, at the front.
  size_t keep = b->count - mri_scan.token_start;
  if (mri_scan.token_start > 0) {
    std::memmove(b->chars, b->chars + mri_scan.token_start, keep);
    b->position -= mri_scan.token_start;
    b->count = keep;
    mri_scan.token_start = 0;
  }
  if (b->count == b->size) {
    // One token fills the whole buffer.
    if (!b->owns_chars) mri_scanner_fatal("fatal error - scanner input buffer overflow");
    size_t grown = b->size * 2;
    char *chars = static_cast<char *>(mri_scanner_realloc(b->chars, grown + 2));
    if (!chars) mri_scanner_fatal("out of dynamic memory in yy_get_next_buffer()");
    b->chars = chars;
    b->size = grown;
  }
  size_t n = mri_scan_read(b, b->size - b->count);
  b->count += n;
  b->chars[b->count] = 0;
  b->chars[b->count + 1] = 0;
  if (n == 0) {
    b->state = MRI_BUFFER_AT_END;
    return false;
  }
  b->state = MRI_BUFFER_NORMAL;
  return true;
}

// The character I places after the current token's start, or -1 at the end
// of the input.
int mri_scan_peek(size_t i) {
  mri_scan_buffer *b = mri_scan_current();
  while (mri_scan.token_start + i >= b->count) {
    if (!mri_scan_refill(b)) return -1;
    b = mri_scan_current();
  }
  return (unsigned char)b->chars[mri_scan.token_start + i];
}

// Consumes LENGTH characters as the current token.
void mri_scan_take(size_t length) {
  mri_scan_buffer *b = mri_scan_current();
  if (length + 1 > mri_scan.text_room) {
    size_t room = mri_scan.text_room ? mri_scan.text_room : 64;
    while (room < length + 1) room *= 2;
    char *text = static_cast<char *>(mri_scanner_realloc(mri_scan.text, room));
    if (!text) mri_scanner_fatal("out of dynamic memory in yy_get_next_buffer()");
    mri_scan.text = text;
    mri_scan.text_room = room;
  }
  std::memcpy(mri_scan.text, b->chars + mri_scan.token_start, length);
  mri_scan.text[length] = 0;
  mri_scan.text_length = length;
  for (size_t i = 0; i < length; ++i) {
    if (b->chars[mri_scan.token_start + i] == '\n') {
      b->column = 0;
      b->at_line_start = true;
    } else {
      ++b->column;
      b->at_line_start = false;
    }
  }
  b->position = mri_scan.token_start + length;
}

int mri_scan_keyword(const char *text) {
  for (const mri_keyword &k : mri_keywords)
    if (std::strcmp(text, k.upper) == 0 || std::strcmp(text, k.lower) == 0) return k.token;
  return MRI_TOK_FILENAME;
}

void mri_scan_ensure_current() {
  if (!mri_scan_current()) {
    yyensure_buffer_stack();
    mri_scan.stack[mri_scan.stack_top] = yy_create_buffer(mri_scan_input(), (int)MRI_SCAN_BUFFER_SIZE);
  }
}

}  // namespace

void mri_scanner_fatal(const char *message) {
  std::fprintf(stderr, "%s\n", message);
  util_exit(2);
}

void *mri_scanner_alloc(size_t size) { return std::malloc(size); }
void *mri_scanner_realloc(void *block, size_t size) { return std::realloc(block, size); }
void mri_scanner_free(void *block) { std::free(block); }

int mri_next_token(char **value) {
  mri_scan_ensure_current();
  for (;;) {
    mri_scan_buffer *b = mri_scan_current();
    mri_scan.token_start = b->position;
    int c = mri_scan_peek(0);
    if (c < 0) {
      mri_scan.text_length = 0;
      // The next call starts afresh on the same stream.
      mri_scanner_restart(mri_scan_input());
      return MRI_TOK_END_OF_INPUT;
    }
    if (c == '\n') {
      mri_scan_take(1);
      ++mri_scan.line;
      ++mri_scan_current()->line;
      return MRI_TOK_NEWLINE;
    }
    if (c == ' ') {
      mri_scan_take(1);
      continue;
    }
    if (c == '(' || c == ')' || c == ',') {
      mri_scan_take(1);
      return c;
    }
    if (c == '*' || c == ';') {
      size_t n = 1;
      for (int d = mri_scan_peek(n); d >= 0 && d != '\n'; d = mri_scan_peek(n)) ++n;
      mri_scan_take(n);
      continue;
    }
    if (c == '+' && mri_scan_peek(1) == '\n') {
      mri_scan_take(2);
      ++mri_scan.line;
      ++mri_scan_current()->line;
      continue;
    }
    if (mri_scan_is_name_char(c)) {
      size_t n = 1;
      while (mri_scan_is_name_char(mri_scan_peek(n))) ++n;
      mri_scan_take(n);
      int token = mri_scan_keyword(mri_scan.text);
      if (token == MRI_TOK_FILENAME && value) {
        *value = mem_strdup_or_die(mri_scan.text);
      }
      return token;
    }
    mri_scan_take(1);
    std::fputc(c, mri_scan_output());
  }
}

mri_scan_buffer *yy_create_buffer(FILE *stream, int size) {
  auto *b = static_cast<mri_scan_buffer *>(mri_scanner_alloc(sizeof(mri_scan_buffer)));
  if (!b) mri_scanner_fatal("out of dynamic memory in yy_create_buffer()");
  if (size < 1) size = 1;
  b->size = (size_t)size;
  b->chars = static_cast<char *>(mri_scanner_alloc(b->size + 2));
  if (!b->chars) mri_scanner_fatal("out of dynamic memory in yy_create_buffer()");
  b->owns_chars = true;
  mri_scanner_init_buffer(b, stream);
  return b;
}

void mri_scanner_init_buffer(mri_scan_buffer *b, FILE *stream) {
  int saved_errno = errno;
  mri_scanner_flush_buffer(b);
  b->stream = stream;
  b->refill_allowed = true;
  // A restart re-binds the current buffer: its line and column go on.
  if (b != mri_scan_current()) {
    b->line = 0;
    b->column = 0;
  }
  int fd = stream ? fileno(stream) : -1;
  b->interactive = fd >= 0 && isatty(fd) == 1;
  errno = saved_errno;
}

void mri_scanner_flush_buffer(mri_scan_buffer *b) {
  if (!b) return;
  b->count = 0;
  b->chars[0] = 0;
  b->chars[1] = 0;
  b->position = 0;
  b->at_line_start = true;
  b->state = MRI_BUFFER_NEW;
  if (b == mri_scan_current()) mri_scan.token_start = 0;
}

void mri_scanner_delete_buffer(mri_scan_buffer *b) {
  if (!b) return;
  if (b == mri_scan_current()) mri_scan.stack[mri_scan.stack_top] = nullptr;
  if (b->owns_chars) mri_scanner_free(b->chars);
  mri_scanner_free(b);
}

void yyensure_buffer_stack() {
  if (!mri_scan.stack) {
    mri_scan.stack = static_cast<mri_scan_buffer **>(mri_scanner_alloc(sizeof(mri_scan_buffer *)));
    if (!mri_scan.stack) mri_scanner_fatal("out of dynamic memory in yyensure_buffer_stack()");
    mri_scan.stack[0] = nullptr;
    mri_scan.stack_max = 1;
    mri_scan.stack_top = 0;
    return;
  }
  if (mri_scan.stack_top + 1 >= mri_scan.stack_max) {
    size_t grown = mri_scan.stack_max + 8;
    auto *stack =
        static_cast<mri_scan_buffer **>(mri_scanner_realloc(mri_scan.stack, grown * sizeof(mri_scan_buffer *)));
    if (!stack) mri_scanner_fatal("out of dynamic memory in yyensure_buffer_stack()");
    for (size_t i = mri_scan.stack_max; i < grown; ++i) stack[i] = nullptr;
    mri_scan.stack = stack;
    mri_scan.stack_max = grown;
  }
}

void mri_scanner_switch_buffer(mri_scan_buffer *b) {
  yyensure_buffer_stack();
  mri_scan_buffer *current = mri_scan_current();
  if (current == b) return;
  // Each buffer keeps its own position; the new one's token starts there.
  mri_scan.stack[mri_scan.stack_top] = b;
  if (b) {
    mri_scan.token_start = b->position;
    mri_scan.input = b->stream ? b->stream : mri_scan.input;
  }
}

void mri_scanner_push_buffer(mri_scan_buffer *b) {
  if (!b) return;
  yyensure_buffer_stack();
  if (mri_scan_current()) ++mri_scan.stack_top;
  mri_scan.stack[mri_scan.stack_top] = b;
  mri_scan.token_start = b->position;
  if (b->stream) mri_scan.input = b->stream;
}

void mri_scanner_pop_buffer() {
  mri_scan_buffer *current = mri_scan_current();
  if (!current) return;
  mri_scanner_delete_buffer(current);
  mri_scan.stack[mri_scan.stack_top] = nullptr;
  if (mri_scan.stack_top > 0) --mri_scan.stack_top;
  if (mri_scan_buffer *b = mri_scan_current()) {
    mri_scan.token_start = b->position;
    if (b->stream) mri_scan.input = b->stream;
  }
}

void mri_scanner_restart(FILE *stream) {
  if (!mri_scan_current()) {
    yyensure_buffer_stack();
    mri_scan.stack[mri_scan.stack_top] =
        yy_create_buffer(stream ? stream : mri_scan_input(), (int)MRI_SCAN_BUFFER_SIZE);
  }
  mri_scanner_init_buffer(mri_scan_current(), stream ? stream : mri_scan_input());
  if (stream) mri_scan.input = stream;
}

mri_scan_buffer *yy_scan_buffer(char *chars, size_t size) {
  if (!chars || size < 2 || chars[size - 2] != 0 || chars[size - 1] != 0) return nullptr;
  auto *b = static_cast<mri_scan_buffer *>(mri_scanner_alloc(sizeof(mri_scan_buffer)));
  if (!b) mri_scanner_fatal("out of dynamic memory in yy_scan_buffer()");
  b->chars = chars;
  b->size = size - 2;
  b->count = size - 2;
  b->position = 0;
  b->owns_chars = false;
  b->interactive = false;
  b->at_line_start = true;
  b->line = 0;
  b->column = 0;
  b->refill_allowed = false;
  b->stream = nullptr;
  b->state = MRI_BUFFER_NEW;
  mri_scanner_switch_buffer(b);
  return b;
}

mri_scan_buffer *yy_scan_bytes(const char *bytes, int length) {
  if (length < 0) mri_scanner_fatal("bad buffer in yy_scan_bytes()");
  size_t n = (size_t)length + 2;
  char *chars = static_cast<char *>(mri_scanner_alloc(n));
  if (!chars) mri_scanner_fatal("out of dynamic memory in yy_scan_bytes()");
  if (length > 0) std::memcpy(chars, bytes, (size_t)length);
  chars[length] = 0;
  chars[length + 1] = 0;
  mri_scan_buffer *b = yy_scan_buffer(chars, n);
  if (!b) mri_scanner_fatal("bad buffer in yy_scan_bytes()");
  // The copy belongs to the buffer.
  b->owns_chars = true;
  return b;
}

mri_scan_buffer *mri_scanner_scan_string(const char *text) { return yy_scan_bytes(text, (int)std::strlen(text)); }

int mri_scanner_get_lineno() { return mri_scan.line; }
void mri_scanner_set_lineno(int line) { mri_scan.line = line; }
FILE *mri_scanner_get_input() { return mri_scan_input(); }
void mri_scanner_set_input(FILE *stream) { mri_scan.input = stream; }
FILE *mri_scanner_get_output() { return mri_scan_output(); }
void mri_scanner_set_output(FILE *stream) { mri_scan.output = stream; }
int mri_scanner_get_length() { return (int)mri_scan.text_length; }
const char *mri_scanner_get_text() { return mri_scan.text ? mri_scan.text : ""; }
int mri_scanner_get_debug() { return mri_scan.debug; }
void mri_scanner_set_debug(int debug) { mri_scan.debug = debug; }

int mri_scanner_destroy() {
  while (mri_scan_current()) mri_scanner_pop_buffer();
  mri_scanner_free(mri_scan.stack);
  mri_scanner_free(mri_scan.text);
  mri_scan = mri_scanner_state{};
  return 0;
}

int mri_scanner_previous_state() {
  mri_scan_buffer *b = mri_scan_current();
  if (!b) return MRI_SCAN_START;
  int state = MRI_SCAN_START;
  for (size_t i = mri_scan.token_start; i < b->position && i < b->count; ++i) {
    int c = (unsigned char)b->chars[i];
    switch (state) {
      case MRI_SCAN_START:
        if (c == '*' || c == ';')
          state = MRI_SCAN_COMMENT;
        else if (c == '+')
          state = MRI_SCAN_PLUS;
        else if (mri_scan_is_name_char(c))
          state = MRI_SCAN_NAME;
        break;
      case MRI_SCAN_PLUS:
        state = mri_scan_is_name_char(c) ? MRI_SCAN_NAME : MRI_SCAN_START;
        break;
      default:
        break;
    }
  }
  return state;
}

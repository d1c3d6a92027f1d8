// The scanner of MRI archive scripts: token codes, the stack of input
// buffers it reads through, and its accessors.
//
// A buffer holds its characters plus two end bytes; a token never spans two
// reads, since the unread tail is moved to the front before each refill and
// the buffer doubles when one token fills it. From a terminal the scanner
// reads one line at a time, so each command runs as soon as it is typed.
#ifndef TOOLS_SORVET_MRI_SCAN_H
#define TOOLS_SORVET_MRI_SCAN_H

#include <cstddef>
#include <cstdio>

// Token codes handed to the parser.
enum mri_token : int {
  MRI_TOK_END_OF_INPUT = 0,
  MRI_TOK_LPAREN = '(',
  MRI_TOK_RPAREN = ')',
  MRI_TOK_COMMA = ',',
  MRI_TOK_NEWLINE = 258,
  MRI_TOK_VERBOSE = 259,
  MRI_TOK_FILENAME = 260,
  MRI_TOK_ADDLIB = 261,
  MRI_TOK_LIST = 262,
  MRI_TOK_ADDMOD = 263,
  MRI_TOK_CLEAR = 264,
  MRI_TOK_CREATE = 265,
  MRI_TOK_DELETE = 266,
  MRI_TOK_DIRECTORY = 267,
  MRI_TOK_END = 268,
  MRI_TOK_EXTRACT = 269,
  MRI_TOK_FULLDIR = 270,
  MRI_TOK_HELP = 271,
  MRI_TOK_RESERVED = 272,
  MRI_TOK_REPLACE = 273,
  MRI_TOK_SAVE = 274,
  MRI_TOK_OPEN = 275,
};

// Where a buffer is in its input.
enum mri_buffer_state : int {
  MRI_BUFFER_NEW = 0,     // nothing read yet
  MRI_BUFFER_NORMAL = 1,  // reading
  MRI_BUFFER_AT_END = 2,  // the stream (or caller memory) is used up
};

struct mri_scan_buffer {
  FILE *stream;
  char *chars;      // size + 2 bytes; the two after the data are NUL
  size_t size;      // room for characters, without the end bytes
  size_t position;  // next character to scan
  size_t count;     // characters held
  bool owns_chars;
  bool interactive;
  bool at_line_start;
  int line;
  int column;
  bool refill_allowed;
  mri_buffer_state state;
};

// The next token's code; for MRI_TOK_FILENAME *VALUE becomes a new heap
// copy of the name (the caller frees it).
int mri_next_token(char **value);

// Buffers. Allocation failures end the program with status 2.
mri_scan_buffer *yy_create_buffer(FILE *stream, int size);
void mri_scanner_init_buffer(mri_scan_buffer *buffer, FILE *stream);
void mri_scanner_flush_buffer(mri_scan_buffer *buffer);
void mri_scanner_delete_buffer(mri_scan_buffer *buffer);
void mri_scanner_switch_buffer(mri_scan_buffer *buffer);
void mri_scanner_push_buffer(mri_scan_buffer *buffer);
void mri_scanner_pop_buffer();
void yyensure_buffer_stack();
void mri_scanner_restart(FILE *stream);
mri_scan_buffer *yy_scan_buffer(char *chars, size_t size);
mri_scan_buffer *yy_scan_bytes(const char *bytes, int length);
mri_scan_buffer *mri_scanner_scan_string(const char *text);

// Accessors.
int mri_scanner_get_lineno();
void mri_scanner_set_lineno(int line);
FILE *mri_scanner_get_input();
void mri_scanner_set_input(FILE *stream);
FILE *mri_scanner_get_output();
void mri_scanner_set_output(FILE *stream);
int mri_scanner_get_length();
const char *mri_scanner_get_text();
int mri_scanner_get_debug();
void mri_scanner_set_debug(int debug);

// Frees every buffer and the stack; the next call starts afresh on
// standard input and output with the line counter at 0.
int mri_scanner_destroy();

void *mri_scanner_alloc(size_t size);
void *mri_scanner_realloc(void *block, size_t size);
void mri_scanner_free(void *block);

// The match state reached from the start of the current token up to the
// current position (a mri_scan_state value).
int mri_scanner_previous_state();

// Prints MESSAGE and a newline on standard error and exits with status 2.
[[noreturn]] void mri_scanner_fatal(const char *message);

#endif

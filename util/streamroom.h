// Rows formatted straight into a stdio stream's own buffer. Displays that
// print hundreds of thousands of short rows spend more in fwrite's checks
// and locking than in making the text; a row that fits in the room left in
// the buffer is made there in place instead.
//
// The room is read from glibc's FILE (the write pointer and the end of the
// buffer). A line-buffered or unbuffered stream, or one whose buffer is not
// made yet, keeps no room there, so its rows always take the fwrite path and
// keep their flushing behaviour. The stream is not locked: these helpers are
// for a program's own single-threaded output.
#ifndef UTIL_STREAMROOM_H
#define UTIL_STREAMROOM_H

#include <cstddef>
#include <cstdio>
#include <cstring>

// Where N bytes can be written in STREAM's buffer with room to spare, or
// null when they do not fit. A line-buffered stream keeps its write end at
// the start of the buffer while the pointer runs ahead of it (each write
// goes through stdio, which flushes at a newline): the end below the
// pointer is no room at all, not a difference to be taken unsigned.
inline char *util_stream_room(FILE *stream, size_t n) {
  char *ptr = stream->_IO_write_ptr;
  char *end = stream->_IO_write_end;
  return end > ptr && (size_t)(end - ptr) > n ? ptr : nullptr;
}

// Takes the bytes written at util_stream_room's answer up to END into the
// stream.
inline void util_stream_commit(FILE *stream, char *end) { stream->_IO_write_ptr = end; }

// The N bytes at P into STREAM: copied into its buffer when they fit, else
// through fwrite.
inline void util_stream_put(FILE *stream, const void *p, size_t n) {
  if (char *room = util_stream_room(stream, n)) {
    std::memcpy(room, p, n);
    util_stream_commit(stream, room + n);
    return;
  }
  fwrite_unlocked(p, 1, n, stream);
}

#endif

// The chunk list, file text and buffered output shared by the Intel hex,
// S-record and Verilog formats.
#include "vek/hexchunk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vek/libvek.h"

// Writers hand bytes to hexchunk_store, which copies them into pool memory and links them by
// address through hexchunk_insert. Readers pull text through a stream: open seeks and takes a
// buffer, fill slides and refills it, and close parks a standard-size buffer in a thread-local
// slot for the next open or frees it. Formatted output gathers in hexchunk_out until a flush, and
// a write failure there is sticky. The noarchive functions fill vector slots for operations these
// formats lack, mostly by setting VEK_ERR_INVALID_OPERATION and returning a failure value.
void hexchunk_insert(ihex_chunk_list *list, ihex_chunk *chunk) {
  chunk->next = nullptr;
  if (!list->head) {
    list->head = list->tail = chunk;
    return;
  }
  if (chunk->address >= list->tail->address) {
    list->tail->next = chunk;
    list->tail = chunk;
    return;
  }
  // Walking the links rather than the chunks lets an insertion before the head need no special
  // case. The tail stays right, because the new address is below the tail's and the walk stops
  // there at the latest.
  ihex_chunk **link = &list->head;
  while (*link && (*link)->address < chunk->address) link = &(*link)->next;
  chunk->next = *link;
  *link = chunk;
}

bool hexchunk_store(vek *handle, ihex_chunk_list *list, const void *data, uint64_t address, uint64_t count) {
  auto *chunk = static_cast<ihex_chunk *>(vek_pool_alloc(handle, sizeof(ihex_chunk)));
  if (!chunk) return false;
  auto *block = static_cast<unsigned char *>(vek_pool_alloc(handle, count));
  if (!block) return false;
  std::memcpy(block, data, count);
  chunk->data = block;
  chunk->address = address;
  chunk->size = count;
  // Linked last, since the insertion reads the address and a half-filled chunk must never be in
  // the list.
  hexchunk_insert(list, chunk);
  return true;
}

namespace {

constexpr uint64_t k_stream_buffer_bytes = 1 << 16;

// One buffer of the standard size kept from the last closed stream: a file
// of many sections opens a stream per section, and a fresh allocation for
// each one makes the allocator grow and trim the heap every time.
thread_local unsigned char *spare_stream_buffer;

}  // namespace

bool hexchunk_stream_open(hexchunk_stream *s, vek *handle, uint64_t position, uint64_t limit) {
  *s = hexchunk_stream{};
  s->handle = handle;
  s->start = position;
  s->left = limit ? limit : UINT64_MAX;
  s->capacity = k_stream_buffer_bytes;
  // Emptying the slot on taking the buffer keeps two streams open on one thread from sharing it.
  if (spare_stream_buffer) {
    s->buf = spare_stream_buffer;
    spare_stream_buffer = nullptr;
  } else {
    s->buf = static_cast<unsigned char *>(std::malloc(s->capacity));
  }
  if (!s->buf) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  if (vek_io_seek(handle, (int64_t)position, SEEK_SET) != 0) {
    hexchunk_stream_close(s);
    return false;
  }
  return true;
}

void hexchunk_stream_close(hexchunk_stream *s) {
  // A buffer that fill has enlarged is freed, so the slot holds buffers of exactly the capacity
  // that open assumes. Clearing buf afterwards makes a second close harmless.
  if (s->buf && s->capacity == k_stream_buffer_bytes && !spare_stream_buffer)
    spare_stream_buffer = s->buf;
  else
    std::free(s->buf);
  s->buf = nullptr;
  s->len = s->pos = 0;
}

bool hexchunk_stream_fill(hexchunk_stream *s, uint64_t n) {
  if (s->eof || !s->buf) return false;
  // Keep the unread bytes, at the front.
  uint64_t keep = s->len - s->pos;
  // With len 65536, pos 65530 and n 9, the 6 unread bytes move to the front and start advances by
  // 65530, so start + pos still names the same file position.
  if (s->pos > 0) {
    std::memmove(s->buf, s->buf + s->pos, keep);
    s->start += s->pos;
    s->pos = 0;
    s->len = keep;
  }
  if (n > s->capacity) {
    // Doubling from 65536, a need of 100000 bytes gives 131072.
    uint64_t grown = s->capacity;
    while (grown < n) grown *= 2;
    auto *bigger = static_cast<unsigned char *>(std::realloc(s->buf, grown));
    if (!bigger) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      s->failed = true;
      s->eof = true;
      return false;
    }
    s->buf = bigger;
    s->capacity = grown;
  }
  while (s->len < n && !s->eof) {
    // Asks for all the free room, not just the missing bytes, so that many later records need no
    // read. As len is below n here, want can be 0 only when left is used up.
    uint64_t want = s->capacity - s->len;
    if (want > s->left) want = s->left;
    if (want == 0) {
      s->eof = true;
      break;
    }
    // Reaching the end of the data is not a failure, so the error code from before the read is put
    // back.
    vek_error_code before = vek_last_error();
    int64_t got = vek_io_read(s->buf + s->len, want, s->handle);
    if (got < 0) {
      // Reading at the end of an archive member refuses; that is its end.
      if (s->handle->member_data && vek_last_error() == VEK_ERR_INVALID_OPERATION)
        vek_set_error(before);
      else
        s->failed = true;
      s->eof = true;
      break;
    }
    s->len += (uint64_t)got;
    s->left -= (uint64_t)got;
    if ((uint64_t)got < want) {
      vek_set_error(before);
      s->eof = true;
    }
  }
  return s->len >= n;
}

unsigned char *hexchunk_begin_section_read(vek *handle, vek_section_record *section,
                                           const hexchunk_section_data *sd, hexchunk_stream *in) {
  auto *contents = static_cast<unsigned char *>(vek_pool_alloc(handle, section->size ? section->size : 1));
  if (!contents) return nullptr;
  // The order is tested first because the unsigned subtraction would wrap. The limit keeps
  // decoding inside the section's own text.
  if (sd->text_end < section->file_offset ||
      !hexchunk_stream_open(in, handle, section->file_offset, sd->text_end - section->file_offset)) {
    vek_pool_release(handle, contents);
    return nullptr;
  }
  return contents;
}

hexchunk_section_data *hexchunk_section_data_new(vek *handle, vek_section_record *section) {
  auto *d = static_cast<hexchunk_section_data *>(vek_pool_alloc_zeroed(handle, sizeof(hexchunk_section_data)));
  // The record is zeroed, and its null contents mean that the section has not been decoded yet.
  if (d) section->format_data = d;
  return d;
}

const char *hexchunk_char_text(unsigned char c, char *buffer) {
  if (util_isprint(c) && c < 0x7f) {
    buffer[0] = (char)c;
    buffer[1] = 0;
  } else {
    std::snprintf(buffer, 5, "\\%03o", c);
  }
  return buffer;
}

void hexchunk_out_init(hexchunk_out *out, vek *handle) {
  out->handle = handle;
  out->failed = false;
  out->used = 0;
}

bool hexchunk_out_flush(hexchunk_out *out) {
  if (out->used > 0 && !out->failed) {
    if (vek_io_write(out->buffer, out->used, out->handle) != (int64_t)out->used) out->failed = true;
  }
  // Reset even after a failure: later text is then discarded, and callers may check for failure
  // once at the end.
  out->used = 0;
  return !out->failed;
}

bool hexchunk_noarchive_refuse(vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool hexchunk_noarchive_build_names(vek *, char **, uint64_t *, const char **) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
void hexchunk_noarchive_shorten_name(vek *, const char *, char *) {}
bool hexchunk_noarchive_write_map(vek *, uint32_t, vek_map_out_entry *, uint32_t, int) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
vek_member_data *hexchunk_noarchive_member_header(vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}
bool hexchunk_noarchive_write_member_header(vek *, vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
vek *hexchunk_noarchive_next_member(vek *, vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}
vek *hexchunk_noarchive_member_by_index(vek *, uint64_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}
int hexchunk_noarchive_member_stat(vek *, struct stat *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return -1;
}
int64_t hexchunk_no_dynamic_symbols(vek *, vek_symbol_record **) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return -1;
}

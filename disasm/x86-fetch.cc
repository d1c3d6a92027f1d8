// Byte fetching of the x86 printer: the bytes of one instruction, read on
// demand through the context's reader. The checks that find the bytes
// already there are inline in x86-dis.h (x86_fetch_bytes); this is the
// path that reads more.
//
// Traps: never more than X86_FETCH_MAX (29) bytes per instruction. With the
// default reader over one-octet units the bytes are read in place, never
// past the caller's bytes or its stop address; once an instruction is read
// in place, a byte beyond what lies there is a failed fetch, as the default
// reader would answer. A failure on the first byte is reported through the
// context's error callback; later ones end the instruction quietly.
#include <cstring>

#include "disasm/x86-dis.h"

bool x86_fetch_more(dis_context *ctx, uint32_t end) {
  x86_fetch_buffer *fb = (x86_fetch_buffer *)ctx->printer_state;
  if (end <= fb->fetched) return true;
  uint32_t missing = end - fb->fetched;
  if (end > (uint32_t)X86_FETCH_MAX) return false;
  uint64_t at = fb->start + fb->fetched;
  // The usual reader over one-octet units, checked here without the
  // indirect call; any failure takes the general path below.
  uint64_t off = 0;
  uint64_t avail = x86_in_place_bytes(ctx, at, &off);
  if (avail >= missing) {
    // Every byte the instruction may need from here on is read in place;
    // later requests inside it only move the fetched mark.
    uint32_t room = (uint32_t)X86_FETCH_MAX - fb->fetched;
    uint32_t n = avail < room ? (uint32_t)avail : room;
    if (fb->fetched == 0) {
      fb->bytes = ctx->code_bytes + off;
    } else {
      memcpy(fb->buf + fb->fetched, ctx->code_bytes + off, n);
    }
    fb->copied = fb->fetched + n;
    fb->fetched = end;
    return true;
  }
  if (fb->bytes != fb->buf) {
    // Read in place so far: the bytes past `copied` are outside the
    // caller's buffer, which the default reader would refuse as well.
    return false;
  }
  int err = ctx->fetch_bytes_fn(at, fb->buf + fb->fetched, missing, ctx);
  if (err != 0) {
    if (fb->fetched == 0) ctx->fetch_error_fn(err, at, ctx);
    return false;
  }
  fb->fetched = end;
  return true;
}


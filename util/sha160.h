// SHA-1 message digest (FIPS 180-4, "Secure Hash Standard"): 64-byte blocks,
// big-endian words and length, 20-byte digest. Incremental interface, one-shot
// digests of a memory block and of a stdio stream, and a second block
// transform on the processor's SHA extension instructions with a selector
// that picks it when the processor has them.
#ifndef UTIL_SHA160_H
#define UTIL_SHA160_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t SHA160_DIGEST_SIZE = 20;
constexpr size_t SHA160_BLOCK_SIZE = 64;

struct sha160_context {
  uint32_t state[5];  // intermediate hash value H0 to H4
  uint32_t count[2];  // bytes transformed: low word, then the carries
  uint32_t buffered;  // bytes waiting in the buffer
  // Input short of a block, with room for the two-block padding at the end.
  alignas(4) unsigned char buffer[128];
};

using sha160_update_fn = void (*)(const void *data, size_t length, sha160_context *ctx);

void sha160_init(sha160_context *ctx);
void sha160_update(const void *data, size_t length, sha160_context *ctx);
// Pads and writes the digest; the context must be initialised again before
// it is reused.
void *sha160_finish(sha160_context *ctx, void *digest);
// The current state as a digest, without padding.
void *sha160_read(const sha160_context *ctx, void *digest);
// Whole 64-byte blocks (length a multiple of 64); the byte count grows first.
void sha160_blocks(const void *data, size_t length, sha160_context *ctx);
// The same with the SHA extension instructions; needs SHA and SSE4.1.
void sha160_blocks_shani(const void *data, size_t length, sha160_context *ctx);
void sha160_update_shani(const void *data, size_t length, sha160_context *ctx);
// sha160_update_shani when the processor has the SHA extensions and SSE4.1,
// sha160_update otherwise.
sha160_update_fn sha160_pick_update();
// True when the processor has what sha160_blocks_shani needs.
bool sha160_have_shani();

void *sha160_digest_buffer(const void *data, size_t length, void *digest);
// Digest of everything the stream delivers: 0, or 1 on a read error (no
// digest written).
int sha160_digest_stream(FILE *stream, void *digest);

#endif

// SHA-1 (FIPS 180-4, "Secure Hash Standard", sections 5.1.1, 6.1): buffering,
// padding, the portable compression function and the one on the SHA
// extension instructions (Intel, "Intel SHA Extensions", 2013).
//
// Traps: the message length in the padding counts bits, so the byte count
// carries into a second word; both transforms read message words big-endian
// byte by byte, so input needs no alignment; the instruction transform must
// only run where CPUID reports the SHA extensions and SSE4.1.
#include "util/sha160.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

namespace {

constexpr uint32_t SHA160_K[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

inline uint32_t sha160_rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t sha160_load_be32(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

inline void sha160_store_be32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

// Adds to the 64-bit byte count kept as two 32-bit words.
inline void sha160_count_bytes(sha160_context *ctx, size_t length) {
  uint64_t total = ((uint64_t)ctx->count[1] << 32 | ctx->count[0]) + (uint64_t)length;
  ctx->count[0] = (uint32_t)total;
  ctx->count[1] = (uint32_t)(total >> 32);
}

using sha160_blocks_fn = void (*)(const void *data, size_t length, sha160_context *ctx);

void sha160_update_with(const void *data, size_t length, sha160_context *ctx,
                        sha160_blocks_fn blocks) {
  const auto *in = (const unsigned char *)data;
  if (ctx->buffered != 0) {
    size_t have = ctx->buffered;
    size_t add = sizeof ctx->buffer - have < length ? sizeof ctx->buffer - have : length;
    std::memcpy(ctx->buffer + have, in, add);
    ctx->buffered += (uint32_t)add;
    if (ctx->buffered > SHA160_BLOCK_SIZE) {
      size_t whole = ctx->buffered & ~(size_t)63;
      blocks(ctx->buffer, whole, ctx);
      ctx->buffered &= 63;
      std::memmove(ctx->buffer, ctx->buffer + whole, ctx->buffered);
    }
    in += add;
    length -= add;
  }
  // Both transforms read the message byte by byte, so whole blocks go
  // straight from the input whatever its alignment.
  if (length >= SHA160_BLOCK_SIZE) {
    size_t whole = length & ~(size_t)63;
    blocks(in, whole, ctx);
    in += whole;
    length -= whole;
  }
  if (length > 0) {
    std::memcpy(ctx->buffer + ctx->buffered, in, length);
    ctx->buffered += (uint32_t)length;
  }
  if (ctx->buffered >= SHA160_BLOCK_SIZE) {
    blocks(ctx->buffer, SHA160_BLOCK_SIZE, ctx);
    ctx->buffered -= SHA160_BLOCK_SIZE;
    std::memmove(ctx->buffer, ctx->buffer + SHA160_BLOCK_SIZE, ctx->buffered);
  }
}

void sha160_compress(uint32_t state[5], const unsigned char *block) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = sha160_load_be32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t wt;
    if (t < 16) {
      wt = w[t];
    } else {
      wt = sha160_rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
      w[t & 15] = wt;
    }
    uint32_t f;
    if (t < 20)
      f = (b & c) | (~b & d);  // Ch
    else if (t < 40 || t >= 60)
      f = b ^ c ^ d;  // Parity
    else
      f = (b & c) | (b & d) | (c & d);  // Maj
    uint32_t temp = sha160_rotl(a, 5) + f + e + SHA160_K[t / 20] + wt;
    e = d;
    d = c;
    c = sha160_rotl(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

void sha160_init(sha160_context *ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xc3d2e1f0;
  ctx->count[0] = ctx->count[1] = 0;
  ctx->buffered = 0;
}

void sha160_blocks(const void *data, size_t length, sha160_context *ctx) {
  const auto *in = (const unsigned char *)data;
  sha160_count_bytes(ctx, length);
  for (size_t off = 0; off + SHA160_BLOCK_SIZE <= length; off += SHA160_BLOCK_SIZE)
    sha160_compress(ctx->state, in + off);
}

// Four rounds per step: the state sits as ABCD in one register (A in the top
// lane) and E in the top lane of another; each group of four message words
// is byte-swapped into the same order. The message schedule runs three
// groups ahead: msg1, then the XOR with the group two back, then msg2.
#define SHA160_NI_GROUP(i)                                                             \
  do {                                                                                 \
    __m128i &ecur = e[(i) % 2];                                                        \
    if ((i) == 0)                                                                      \
      ecur = _mm_add_epi32(ecur, msg[0]);                                              \
    else                                                                               \
      ecur = _mm_sha1nexte_epu32(ecur, msg[(i) % 4]);                                  \
    e[((i) + 1) % 2] = abcd;                                                           \
    if ((i) >= 3 && (i) <= 18)                                                         \
      msg[((i) + 1) % 4] = _mm_sha1msg2_epu32(msg[((i) + 1) % 4], msg[(i) % 4]);       \
    abcd = _mm_sha1rnds4_epu32(abcd, ecur, (i) / 5);                                   \
    if ((i) >= 1 && (i) <= 16)                                                         \
      msg[((i) + 3) % 4] = _mm_sha1msg1_epu32(msg[((i) + 3) % 4], msg[(i) % 4]);       \
    if ((i) >= 2 && (i) <= 17)                                                         \
      msg[((i) + 2) % 4] = _mm_xor_si128(msg[((i) + 2) % 4], msg[(i) % 4]);            \
  } while (0)

__attribute__((target("sha,sse4.1"))) void sha160_blocks_shani(const void *data, size_t length,
                                                               sha160_context *ctx) {
  const auto *in = (const unsigned char *)data;
  sha160_count_bytes(ctx, length);
  const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_loadu_si128((const __m128i *)ctx->state);
  abcd = _mm_shuffle_epi32(abcd, 0x1b);
  __m128i e_in = _mm_set_epi32((int)ctx->state[4], 0, 0, 0);
  for (size_t off = 0; off + SHA160_BLOCK_SIZE <= length; off += SHA160_BLOCK_SIZE) {
    const __m128i abcd_saved = abcd;
    const __m128i e_saved = e_in;
    __m128i msg[4];
    for (int k = 0; k < 4; ++k)
      msg[k] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(in + off + 16 * k)), swap);
    __m128i e[2] = {e_in, _mm_setzero_si128()};
    SHA160_NI_GROUP(0);
    SHA160_NI_GROUP(1);
    SHA160_NI_GROUP(2);
    SHA160_NI_GROUP(3);
    SHA160_NI_GROUP(4);
    SHA160_NI_GROUP(5);
    SHA160_NI_GROUP(6);
    SHA160_NI_GROUP(7);
    SHA160_NI_GROUP(8);
    SHA160_NI_GROUP(9);
    SHA160_NI_GROUP(10);
    SHA160_NI_GROUP(11);
    SHA160_NI_GROUP(12);
    SHA160_NI_GROUP(13);
    SHA160_NI_GROUP(14);
    SHA160_NI_GROUP(15);
    SHA160_NI_GROUP(16);
    SHA160_NI_GROUP(17);
    SHA160_NI_GROUP(18);
    SHA160_NI_GROUP(19);
    // e[0] holds A as it stood four rounds before the end; rotated, it is
    // the new E, to which the saved E is added.
    e_in = _mm_sha1nexte_epu32(e[0], e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  abcd = _mm_shuffle_epi32(abcd, 0x1b);
  _mm_storeu_si128((__m128i *)ctx->state, abcd);
  ctx->state[4] = (uint32_t)_mm_extract_epi32(e_in, 3);
}

#undef SHA160_NI_GROUP

void sha160_update(const void *data, size_t length, sha160_context *ctx) {
  sha160_update_with(data, length, ctx, sha160_blocks);
}

void sha160_update_shani(const void *data, size_t length, sha160_context *ctx) {
  sha160_update_with(data, length, ctx, sha160_blocks_shani);
}

bool sha160_have_shani() {
  unsigned a, b, c, d;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  bool sha = (b >> 29) & 1;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool sse41 = (c >> 19) & 1;
  return sha && sse41;
}

sha160_update_fn sha160_pick_update() {
  return sha160_have_shani() ? sha160_update_shani : sha160_update;
}

void *sha160_read(const sha160_context *ctx, void *digest) {
  auto *out = (unsigned char *)digest;
  for (int i = 0; i < 5; ++i) sha160_store_be32(out + 4 * i, ctx->state[i]);
  return digest;
}

void *sha160_finish(sha160_context *ctx, void *digest) {
  uint32_t have = ctx->buffered;
  sha160_count_bytes(ctx, have);
  size_t padded = have < 56 ? 64 : 128;
  // 0x80, zeros, then the length in bits as a 64-bit big-endian number.
  ctx->buffer[have] = 0x80;
  std::memset(ctx->buffer + have + 1, 0, padded - 8 - have - 1);
  uint32_t bits_hi = ctx->count[1] << 3 | ctx->count[0] >> 29;
  uint32_t bits_lo = ctx->count[0] << 3;
  sha160_store_be32(ctx->buffer + padded - 8, bits_hi);
  sha160_store_be32(ctx->buffer + padded - 4, bits_lo);
  sha160_blocks(ctx->buffer, padded, ctx);
  return sha160_read(ctx, digest);
}

void *sha160_digest_buffer(const void *data, size_t length, void *digest) {
  sha160_context ctx;
  sha160_init(&ctx);
  sha160_update(data, length, &ctx);
  return sha160_finish(&ctx, digest);
}

int sha160_digest_stream(FILE *stream, void *digest) {
  constexpr size_t chunk = 4096;  // whole blocks, so full chunks skip the buffer
  static_assert(chunk % SHA160_BLOCK_SIZE == 0);
  unsigned char buf[chunk];
  sha160_context ctx;
  sha160_init(&ctx);
  for (;;) {
    size_t sum = 0;
    bool at_end = false;
    while (sum < chunk) {
      size_t n = std::fread(buf + sum, 1, chunk - sum, stream);
      sum += n;
      if (sum == chunk) break;
      if (n == 0 && std::ferror(stream)) return 1;
      if (n == 0 || std::feof(stream)) {
        at_end = true;
        break;
      }
    }
    if (at_end) {
      if (sum > 0) sha160_update(buf, sum, &ctx);
      break;
    }
    sha160_blocks(buf, chunk, &ctx);
  }
  sha160_finish(&ctx, digest);
  return 0;
}

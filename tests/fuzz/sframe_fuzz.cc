// Decodes arbitrary bytes as an SFrame section from a block of exactly their
// size; a section that decodes has every row read, addresses looked up at
// the edges of every function, its text printed (to /dev/null), and its
// functions and rows encoded again and decoded back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sframe/sframe.h"

namespace {

// A section is decoded once, and that decoder serves the row reads, the lookups, the text dump and
// finally reencode. There each function is appended before its rows, because rows are added by the
// index of a function the encoder already has. Unreadable rows just end a loop, as arbitrary input
// may hold them, but bytes the encoder produced must decode again or the process traps.
void reencode(sframe_decoder_state *d) {
  int error = 0;
  sframe_encoder_state *e =
      sframe_encoder_create(SFRAME_VERSION_2, d->sfd_header.sfh_flags, sframe_decoder_abi(d),
                            sframe_decoder_cfa_fixed_fp(d), sframe_decoder_cfa_fixed_ra(d), &error);
  if (!e) return;
  for (uint32_t i = 0; i < sframe_decoder_fde_count(d); ++i) {
    uint32_t count = 0, size = 0;
    int32_t start = 0;
    uint8_t info = 0, rep = 0;
    // Fails for a version 1 section, which has no repetition sizes, so such a section is encoded
    // with no functions.
    if (sframe_decoder_fde_at_v2(d, i, &count, &size, &start, &info, &rep) != 0) break;
    if (sframe_encoder_append_fde_v2(e, start, size, info, rep) != 0) break;
    for (uint32_t j = 0; j < count; ++j) {
      sframe_fre_record r;
      if (sframe_decoder_get_fre(d, i, j, &r) != 0) break;
      sframe_encoder_add_fre(e, i, &r);
    }
  }
  size_t size = 0;
  if (const unsigned char *out = sframe_encoder_serialize(e, &size, &error)) {
    sframe_decoder_state *again = sframe_decode(out, size, &error);
    if (!again) __builtin_trap();
    sframe_decoder_destroy(&again);
  }
  sframe_encoder_destroy(&e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  // For size 0 this still gives a non-null pointer.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
  if (size) std::memcpy(exact.get(), data, size);
  int error = 0;
  sframe_decoder_state *d = sframe_decode(exact.get(), size, &error);
  if (!d) return 0;
  // Unsigned, so the sums wrap instead of overflowing.
  uint32_t sink = 0;
  for (uint32_t i = 0; i < sframe_decoder_fde_count(d); ++i) {
    uint32_t count = 0, fsize = 0;
    int32_t start = 0;
    sframe_decoder_fde_at(d, i, &count, &fsize, &start, nullptr);
    for (uint32_t j = 0; j < count; ++j) {
      sframe_fre_record r;
      // Gives up on this function's rows only; its probes and the next functions still run.
      if (sframe_decoder_get_fre(d, i, j, &r) != 0) break;
      sink += static_cast<uint32_t>(sframe_fre_cfa_offset(d, &r, &error));
      sink += static_cast<uint32_t>(sframe_fre_fp_offset(d, &r, &error));
      sink += static_cast<uint32_t>(sframe_fre_ra_offset(d, &r, &error));
      sink += sframe_fre_ra_mangled(d, &r, &error);
    }
    // Start 0x10 and size 32 give the probes 0x10, 0x2f and 0x20. The sums are done unsigned
    // because start may lie near the int32_t limit; a size of 0 makes the second probe start - 1.
    const int32_t probes[] = {start, static_cast<int32_t>(static_cast<uint32_t>(start) + fsize - 1),
                              static_cast<int32_t>(static_cast<uint32_t>(start) + fsize / 2)};
    for (int32_t address : probes) {
      sframe_fre_record r;
      if (sframe_lookup_fre(d, address, &r) == 0) sink += r.fre_info;
    }
  }
  (void)sink;
  sframe_dump_contents(d, 0x400000);
  std::fflush(stdout);
  reencode(d);
  sframe_decoder_destroy(&d);
  return 0;
}

// Test support for the SFrame tests: sections encoded by hand from a short
// description, in either byte order, with the places of their parts so that
// a case can break one field; decoders owned for the length of a test over
// an exact-size copy of the bytes, so that the sanitizers see any read past
// them; and the SFrame section of a fixture object.
#ifndef VEK_TESTS_SFRAME_SFRAME_BUILDER_H
#define VEK_TESTS_SFRAME_SFRAME_BUILDER_H

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sframe/sframe.h"
#include "tests/support/objects.h"
#include "vek/section.h"

namespace sframe_test {

constexpr bool host_big = std::endian::native == std::endian::big;

struct fre_spec {
  uint32_t start;
  uint8_t info;
  std::vector<int32_t> offsets;  // as many as the info byte says
};

struct fde_spec {
  int32_t start;
  uint32_t size;
  uint8_t info;
  uint8_t rep_size;
  std::vector<fre_spec> fres;
};

struct section_spec {
  uint8_t version = SFRAME_VERSION_2;
  uint8_t flags = SFRAME_F_FDE_SORTED;
  uint8_t abi = SFRAME_ABI_AMD64_ENDIAN_LITTLE;
  int8_t fixed_fp = 0;
  int8_t fixed_ra = -8;
  bool big = false;
  std::vector<fde_spec> fdes;
};

// Where the parts of a built section lie.
struct section_layout {
  size_t fde_at;                           // first FDE record
  size_t fre_at;                           // FRE sub-section
  std::vector<std::vector<size_t>> fres;   // each FRE, per FDE, from the section start
};

// An FRE with base register BASE, offsets of SIZE_CODE width.
inline fre_spec fre(uint32_t start, unsigned base, std::vector<int32_t> offsets,
                    unsigned size_code = SFRAME_FRE_OFFSET_1B, bool mangled = false) {
  const uint8_t info = sframe_fre_make_info(base, static_cast<unsigned>(offsets.size()), size_code, mangled);
  return fre_spec{start, info, std::move(offsets)};
}

inline void put(std::vector<unsigned char> &b, size_t at, uint64_t value, unsigned bytes, bool big) {
  for (unsigned i = 0; i < bytes; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * (big ? bytes - 1 - i : i)));
}

inline std::vector<unsigned char> build(const section_spec &s, section_layout *layout = nullptr) {
  std::vector<unsigned char> fres;
  std::vector<uint32_t> fre_offsets;
  std::vector<std::vector<size_t>> fre_places;
  uint32_t fre_count = 0;
  for (const fde_spec &f : s.fdes) {
    fre_offsets.push_back(static_cast<uint32_t>(fres.size()));
    fre_places.emplace_back();
    const unsigned addr = sframe_fre_start_addr_size(sframe_fde_fre_type(f.info));
    for (const fre_spec &r : f.fres) {
      fre_places.back().push_back(fres.size());
      const unsigned width = sframe_offset_size_bytes(sframe_fre_info_offset_size(r.info));
      const size_t at = fres.size();
      fres.resize(at + addr + 1 + r.offsets.size() * width);
      put(fres, at, r.start, addr, s.big);
      fres[at + addr] = r.info;
      for (size_t k = 0; k < r.offsets.size(); ++k)
        put(fres, at + addr + 1 + k * width, static_cast<uint32_t>(r.offsets[k]), width, s.big);
      ++fre_count;
    }
  }
  const size_t fde_bytes = s.fdes.size() * SFRAME_FDE_SIZE;
  std::vector<unsigned char> b(SFRAME_HEADER_SIZE + fde_bytes + fres.size());
  put(b, 0, SFRAME_MAGIC, 2, s.big);
  b[2] = s.version;
  b[3] = s.flags;
  b[4] = s.abi;
  b[5] = static_cast<unsigned char>(s.fixed_fp);
  b[6] = static_cast<unsigned char>(s.fixed_ra);
  b[7] = 0;
  put(b, 8, s.fdes.size(), 4, s.big);
  put(b, 12, fre_count, 4, s.big);
  put(b, 16, fres.size(), 4, s.big);
  put(b, 20, 0, 4, s.big);
  put(b, 24, fde_bytes, 4, s.big);
  for (size_t i = 0; i < s.fdes.size(); ++i) {
    const fde_spec &f = s.fdes[i];
    const size_t at = SFRAME_HEADER_SIZE + i * SFRAME_FDE_SIZE;
    put(b, at, static_cast<uint32_t>(f.start), 4, s.big);
    put(b, at + 4, f.size, 4, s.big);
    put(b, at + 8, fre_offsets[i], 4, s.big);
    put(b, at + 12, f.fres.size(), 4, s.big);
    b[at + 16] = f.info;
    b[at + 17] = f.rep_size;
  }
  const size_t fre_at = SFRAME_HEADER_SIZE + fde_bytes;
  if (!fres.empty()) std::memcpy(b.data() + fre_at, fres.data(), fres.size());
  if (layout) {
    layout->fde_at = SFRAME_HEADER_SIZE;
    layout->fre_at = fre_at;
    for (auto &places : fre_places)
      for (size_t &p : places) p += fre_at;
    layout->fres = std::move(fre_places);
  }
  return b;
}

struct decoder_closer {
  void operator()(sframe_decoder_state *d) const { sframe_decoder_destroy(&d); }
};
using decoder_ptr = std::unique_ptr<sframe_decoder_state, decoder_closer>;

// BYTES decoded from a heap block of exactly their size.
inline decoder_ptr decode(const std::vector<unsigned char> &bytes, int *error = nullptr) {
  std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size()]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  int code = 0;
  decoder_ptr d(sframe_decode(exact.get(), bytes.size(), &code));
  if (error) *error = code;
  return d;
}

// The contents of the ".sframe" section of fixture NAME (empty when absent).
inline std::vector<unsigned char> fixture_section(const std::string &name) {
  vek_test::object obj(vek_test::fixture_path("sframe", name));
  if (!obj.handle) return {};
  vek_section_record *s = vek_lookup_section(obj.handle, ".sframe");
  unsigned char *contents = nullptr;
  if (!s || !vek_malloc_and_get_section(obj.handle, s, &contents)) return {};
  std::vector<unsigned char> out(contents, contents + s->size);
  std::free(contents);
  return out;
}

}  // namespace sframe_test

#endif

// SFrame encoder: FDEs and FREs gathered one at a time, then written as one
// version-2 section.
//
// Traps: FREs belong to the function appended last, so each FDE's FREs are a
// run of the FRE table that starts at its own first position; serialising
// sorts a separate order of the FDEs and leaves the tables as appended, so a
// second serialisation writes the same bytes. The FRE start addresses and
// offsets come from input files at link time: a row that does not fit its
// function is refused, not trusted.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sframe/sframe-priv.h"
#include "sframe/sframe.h"
#include "util/internal-abort.h"
#include "util/reader.h"

namespace {

constexpr uint32_t k_table_step = 64;

// Grows TABLE (COUNT used, CAPACITY allocated) by k_table_step zeroed
// entries when it is full; false when it cannot.
template <typename T>
bool grow_table(T **table, uint32_t count, uint32_t *capacity) {
  if (*table && count < *capacity) return true;
  if (*capacity > UINT32_MAX - k_table_step) return false;
  const uint32_t wanted = *capacity + k_table_step;
  void *bigger = std::realloc(*table, size_t{wanted} * sizeof(T));
  if (!bigger) return false;
  *table = static_cast<T *>(bigger);
  std::memset(*table + *capacity, 0, size_t{k_table_step} * sizeof(T));
  *capacity = wanted;
  return true;
}

// Byte order of the written section: what the ABI/arch names, host order for
// one this library does not know.
bool writes_big_endian(uint8_t abi) {
  if (abi == SFRAME_ABI_AARCH64_ENDIAN_BIG) return true;
  if (abi == SFRAME_ABI_AARCH64_ENDIAN_LITTLE || abi == SFRAME_ABI_AMD64_ENDIAN_LITTLE) return false;
  return SFRAME_HOST_BIG;
}

const unsigned char *serialize_fail(int *error, int code) {
  sframe_set_error(error, code);
  return nullptr;
}

}  // namespace

sframe_encoder_state *sframe_encoder_create(uint8_t version, uint8_t flags, uint8_t abi_arch, int8_t fixed_fp_offset,
                                            int8_t fixed_ra_offset, int *error) {
  if (version != SFRAME_VERSION_2) {
    sframe_set_error(error, SFRAME_E_VERSION);
    return nullptr;
  }
  auto *state = static_cast<sframe_encoder_state *>(std::calloc(1, sizeof(sframe_encoder_state)));
  if (!state) {
    sframe_set_error(error, SFRAME_E_NOMEM);
    return nullptr;
  }
  sframe_file_header *h = &state->sfe_header;
  h->sfh_magic = SFRAME_MAGIC;
  h->sfh_version = version;
  h->sfh_flags = flags;
  h->sfh_abi_arch = abi_arch;
  h->sfh_cfa_fixed_fp_offset = fixed_fp_offset;
  h->sfh_cfa_fixed_ra_offset = fixed_ra_offset;
  return state;
}

void sframe_encoder_destroy(sframe_encoder_state **state) {
  if (!state || !*state) return;
  std::free((*state)->sfe_fdes);
  std::free((*state)->sfe_fres);
  std::free((*state)->sfe_data);
  std::free(*state);
  *state = nullptr;
}

unsigned sframe_encoder_header_size(const sframe_encoder_state *state) {
  return state ? SFRAME_HEADER_SIZE + state->sfe_header.sfh_auxhdr_len : 0;
}
uint8_t sframe_encoder_abi(const sframe_encoder_state *state) { return state ? state->sfe_header.sfh_abi_arch : 0; }
uint8_t sframe_encoder_version(const sframe_encoder_state *state) {
  return state ? state->sfe_header.sfh_version : 0;
}
uint32_t sframe_encoder_fde_count(const sframe_encoder_state *state) { return state ? state->sfe_fde_count : 0; }

int sframe_encoder_append_fde(sframe_encoder_state *state, int32_t start, uint32_t size, uint8_t info) {
  if (!state || state->sfe_failed) return -1;
  if (!grow_table(&state->sfe_fdes, state->sfe_fde_count, &state->sfe_fde_capacity)) {
    // The state no longer takes entries and fails to serialise.
    std::free(state->sfe_fdes);
    state->sfe_fdes = nullptr;
    state->sfe_fde_count = state->sfe_fde_capacity = 0;
    state->sfe_header.sfh_num_fdes = 0;
    state->sfe_failed = true;
    return -1;
  }
  sframe_encoder_fde *e = &state->sfe_fdes[state->sfe_fde_count];
  e->fde.sfde_func_start_addr = start;
  e->fde.sfde_func_size = size;
  e->fde.sfde_func_fre_offset = state->sfe_fre_nbytes;
  e->fde.sfde_func_num_fres = 0;
  e->fde.sfde_func_info = info;
  e->fde.sfde_func_rep_size = 0;
  e->first_fre = state->sfe_fre_count;
  state->sfe_header.sfh_num_fdes = ++state->sfe_fde_count;
  return 0;
}

int sframe_encoder_append_fde_v2(sframe_encoder_state *state, int32_t start, uint32_t size, uint8_t info,
                                 uint8_t rep_size) {
  if (!state || state->sfe_header.sfh_version == SFRAME_VERSION_1) return -1;
  if (sframe_encoder_append_fde(state, start, size, info) != 0) return -1;
  state->sfe_fdes[state->sfe_fde_count - 1].fde.sfde_func_rep_size = rep_size;
  return 0;
}

int sframe_encoder_add_fre(sframe_encoder_state *state, uint32_t fde_index, const sframe_fre_record *fre) {
  if (!state || state->sfe_failed || !fre || !sframe_fre_info_valid(fre->fre_info)) return -1;
  if (fde_index >= state->sfe_header.sfh_num_fdes || !state->sfe_fdes) return -1;
  // Each FDE owns the run of FREs added after it; rows for an earlier
  // function would land inside a later one's run.
  if (fde_index != state->sfe_fde_count - 1) return -1;
  sframe_fde_record *fde = &state->sfe_fdes[fde_index].fde;
  const unsigned addr_size = sframe_fre_start_addr_size(sframe_fde_fre_type(fde->sfde_func_info));
  if (addr_size == 0) return -1;
  if (addr_size < 4 && fre->fre_start_addr >> (8 * addr_size) != 0) return -1;
  if (fde->sfde_func_size != 0 ? fre->fre_start_addr >= fde->sfde_func_size : fre->fre_start_addr != 0) return -1;
  const unsigned width = sframe_offset_size_bytes(sframe_fre_info_offset_size(fre->fre_info));
  const unsigned offset_bytes = sframe_fre_info_offset_count(fre->fre_info) * width;
  const unsigned length = addr_size + 1 + offset_bytes;
  if (state->sfe_fre_nbytes > UINT32_MAX - length || fde->sfde_func_num_fres == UINT32_MAX) return -1;

  if (!grow_table(&state->sfe_fres, state->sfe_fre_count, &state->sfe_fre_capacity)) {
    // The state no longer takes entries and fails to serialise.
    std::free(state->sfe_fres);
    state->sfe_fres = nullptr;
    state->sfe_fre_count = state->sfe_fre_capacity = 0;
    state->sfe_fre_nbytes = 0;
    state->sfe_failed = true;
    return -1;
  }
  sframe_fre_record *slot = &state->sfe_fres[state->sfe_fre_count];
  slot->fre_start_addr = fre->fre_start_addr;
  slot->fre_info = fre->fre_info;
  std::memset(slot->fre_offsets, 0, sizeof slot->fre_offsets);
  std::memcpy(slot->fre_offsets, fre->fre_offsets, offset_bytes);
  state->sfe_fre_nbytes += length;
  state->sfe_header.sfh_num_fres = ++state->sfe_fre_count;
  ++fde->sfde_func_num_fres;
  sframe_debug_printf("offset_size =  %u\n", width);
  return 0;
}

const unsigned char *sframe_encoder_serialize(sframe_encoder_state *state, size_t *size, int *error) {
  if (size) *size = 0;
  if (!error) return nullptr;
  if (!state) return serialize_fail(error, SFRAME_E_ARG);
  if (state->sfe_failed || !state->sfe_fdes || state->sfe_fde_count == 0 || !state->sfe_fres ||
      state->sfe_fre_count == 0)
    return serialize_fail(error, SFRAME_E_BUFFER);

  sframe_file_header *h = &state->sfe_header;
  const uint64_t fde_bytes = uint64_t{state->sfe_fde_count} * SFRAME_FDE_SIZE;
  const uint64_t header_bytes = SFRAME_HEADER_SIZE + uint64_t{h->sfh_auxhdr_len};
  const uint64_t total = header_bytes + fde_bytes + state->sfe_fre_nbytes;
  if (fde_bytes > UINT32_MAX || total > SIZE_MAX) return serialize_fail(error, SFRAME_E_BUFFER);

  // The FDEs in address order; ties keep the order of appending.
  auto *order = static_cast<uint32_t *>(std::malloc(size_t{state->sfe_fde_count} * sizeof(uint32_t)));
  if (!order) return serialize_fail(error, SFRAME_E_NOMEM);
  std::free(state->sfe_data);
  state->sfe_data = static_cast<unsigned char *>(std::malloc(total));
  state->sfe_data_size = 0;
  if (!state->sfe_data) {
    std::free(order);
    return serialize_fail(error, SFRAME_E_NOMEM);
  }
  for (uint32_t i = 0; i < state->sfe_fde_count; ++i) order[i] = i;
  std::stable_sort(order, order + state->sfe_fde_count, [state](uint32_t a, uint32_t b) {
    return sframe_fde_compare(&state->sfe_fdes[a].fde, &state->sfe_fdes[b].fde) < 0;
  });

  h->sfh_flags |= SFRAME_F_FDE_SORTED;
  h->sfh_num_fdes = state->sfe_fde_count;
  h->sfh_num_fres = state->sfe_fre_count;
  h->sfh_fre_len = state->sfe_fre_nbytes;
  h->sfh_fdeoff = 0;
  h->sfh_freoff = static_cast<uint32_t>(fde_bytes);

  const bool big = writes_big_endian(h->sfh_abi_arch);
  unsigned char *out = state->sfe_data;
  sframe_store_header(out, h, big);
  // Auxiliary header bytes (none are made here) stay zero.
  std::memset(out + SFRAME_HEADER_SIZE, 0, header_bytes - SFRAME_HEADER_SIZE);

  // The FREs, function by function in the order of appending.
  uint64_t at = header_bytes + fde_bytes;
  uint64_t fres_written = 0;
  for (uint32_t i = 0; i < state->sfe_fde_count; ++i) {
    const sframe_encoder_fde *e = &state->sfe_fdes[i];
    const unsigned addr_size = sframe_fre_start_addr_size(sframe_fde_fre_type(e->fde.sfde_func_info));
    if (at - header_bytes - fde_bytes != e->fde.sfde_func_fre_offset) UTIL_INTERNAL_ABORT();
    for (uint32_t j = 0; j < e->fde.sfde_func_num_fres; ++j) {
      const sframe_fre_record *fre = &state->sfe_fres[e->first_fre + j];
      const unsigned width = sframe_offset_size_bytes(sframe_fre_info_offset_size(fre->fre_info));
      const unsigned count = sframe_fre_info_offset_count(fre->fre_info);
      if (!vek_fits(at, addr_size + 1 + count * width, total)) UTIL_INTERNAL_ABORT();
      sframe_store(out + at, fre->fre_start_addr, addr_size, big);
      at += addr_size;
      out[at++] = fre->fre_info;
      for (unsigned k = 0; k < count; ++k, at += width)
        sframe_store(out + at, static_cast<uint32_t>(sframe_load_host_offset(fre->fre_offsets + k * width, width)),
                     width, big);
      ++fres_written;
    }
  }
  if (at != total || fres_written != state->sfe_fre_count) UTIL_INTERNAL_ABORT();

  // The FDE records in address order; each keeps its own FRE offset.
  at = header_bytes;
  for (uint32_t i = 0; i < state->sfe_fde_count; ++i, at += SFRAME_FDE_SIZE) {
    const sframe_fde_record *f = &state->sfe_fdes[order[i]].fde;
    sframe_store(out + at, static_cast<uint32_t>(f->sfde_func_start_addr), 4, big);
    sframe_store(out + at + 4, f->sfde_func_size, 4, big);
    sframe_store(out + at + 8, f->sfde_func_fre_offset, 4, big);
    sframe_store(out + at + 12, f->sfde_func_num_fres, 4, big);
    out[at + 16] = f->sfde_func_info;
    out[at + 17] = f->sfde_func_rep_size;
    sframe_store(out + at + 18, 0, 2, big);
  }
  std::free(order);
  state->sfe_data_size = static_cast<size_t>(total);
  sframe_set_error(error, 0);
  if (size) *size = state->sfe_data_size;
  return state->sfe_data;
}

uint8_t sframe_fde_create_func_info(unsigned fre_type, unsigned fde_type) {
  if (fre_type > SFRAME_FRE_TYPE_ADDR4 || fde_type > SFRAME_FDE_TYPE_PCMASK) UTIL_INTERNAL_ABORT();
  return static_cast<uint8_t>(fre_type | fde_type << 4);
}

unsigned sframe_fre_type_for_size(uint64_t size) {
  if (size < 0x100) return SFRAME_FRE_TYPE_ADDR1;
  if (size < 0x10000) return SFRAME_FRE_TYPE_ADDR2;
  if (size < 0x100000000ull) return SFRAME_FRE_TYPE_ADDR4;
  return SFRAME_FRE_TYPE_ADDR1;
}

// SFrame section printer: the header block and, for version 2, one table of
// frame rows per function.
//
// Traps: rows are read in order through the decoder's walk cursor, so a
// function of many rows prints in linear time. A row that decodes but lies
// outside its function is left out and the rows after it are still shown;
// after a row that does not decode the function's table ends. No more rows
// are read in all than the FRE bytes can hold, so neither a row count from
// the file nor functions that share rows make the output outgrow the section.
// Start addresses of FDE type 1 lie within the repeated block and are
// printed without the function's pc.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "sframe/sframe.h"

namespace {

const char *flags_text(uint8_t flags, char *buffer, size_t size) {
  std::memset(buffer, 0, size);
  const bool sorted = flags & SFRAME_F_FDE_SORTED;
  const bool frame_pointer = flags & SFRAME_F_FRAME_POINTER;
  if (!sorted && !frame_pointer)
    std::snprintf(buffer, size, "NONE");
  else
    std::snprintf(buffer, size, "%s%s%s", sorted ? "SFRAME_F_FDE_SORTED" : "", sorted && frame_pointer ? ", " : "",
                  frame_pointer ? "SFRAME_F_FRAME_POINTER" : "");
  return buffer;
}

void print_row(sframe_decoder_state *state, const sframe_fre_record *fre, uint64_t pc, bool pc_relative) {
  int error = 0;
  const uint64_t start = fre->fre_start_addr + (pc_relative ? pc : 0);
  std::printf("\n    %016" PRIx64, start);

  char cfa[32];
  const int base = sframe_fre_cfa_base_reg(fre, &error);
  std::snprintf(cfa, sizeof cfa, "%s+%d", base == static_cast<int>(SFRAME_BASE_REG_FP) ? "fp" : "sp",
                static_cast<int>(sframe_fre_cfa_offset(state, fre, &error)));
  std::printf("  %-10s", cfa);

  char fp[32];
  const int32_t fp_offset = sframe_fre_fp_offset(state, fre, &error);
  if (error)
    std::snprintf(fp, sizeof fp, "u");
  else
    std::snprintf(fp, sizeof fp, "c%+d", static_cast<int>(fp_offset));
  std::printf("%-10s", fp);

  char ra[32];
  if (sframe_decoder_cfa_fixed_ra(state) != 0) {
    std::snprintf(ra, sizeof ra, "f");
  } else {
    const int32_t ra_offset = sframe_fre_ra_offset(state, fre, &error);
    if (error)
      std::snprintf(ra, sizeof ra, "u");
    else
      std::snprintf(ra, sizeof ra, "c%+d", static_cast<int>(ra_offset));
  }
  std::strcat(ra, sframe_fre_ra_mangled(state, fre, &error) ? "[s]" : "   ");
  std::printf("%-13s", ra);
}

}  // namespace

void sframe_dump_contents(sframe_decoder_state *state, uint64_t section_address) {
  if (!state) return;
  const sframe_file_header *h = &state->sfd_header;
  std::printf("\n  %s :\n\n", "Header");
  std::printf("    Version: %s\n", h->sfh_version == SFRAME_VERSION_1 ? "SFRAME_VERSION_1" : "SFRAME_VERSION_2");
  char flags[50];
  std::printf("    Flags: %s\n", flags_text(h->sfh_flags, flags, sizeof flags));
  if (h->sfh_cfa_fixed_fp_offset != 0) std::printf("    CFA fixed FP offset: %d\n", h->sfh_cfa_fixed_fp_offset);
  if (h->sfh_cfa_fixed_ra_offset != 0) std::printf("    CFA fixed RA offset: %d\n", h->sfh_cfa_fixed_ra_offset);
  std::printf("    Num FDEs: %u\n", sframe_decoder_fde_count(state));
  std::printf("    Num FREs: %u\n", h->sfh_num_fres);
  if (h->sfh_version != SFRAME_VERSION_2) {
    std::printf("\n No further information can be displayed.  %s", "SFrame version not supported\n");
    return;
  }

  std::printf("\n  %s :\n", "Function Index");
  const bool pauth_abi =
      h->sfh_abi_arch == SFRAME_ABI_AARCH64_ENDIAN_BIG || h->sfh_abi_arch == SFRAME_ABI_AARCH64_ENDIAN_LITTLE;
  const uint32_t count = sframe_decoder_fde_count(state);
  // Each row takes at least two FRE bytes; functions whose rows overlap
  // cannot make the tables longer than that in total.
  uint64_t rows_left = state->sfd_fre_nbytes / 2;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t num_fres = 0, size = 0;
    int32_t start = 0;
    uint8_t info = 0;
    if (sframe_decoder_fde_at(state, i, &num_fres, &size, &start, &info) != 0) continue;
    const uint64_t pc = section_address + static_cast<uint64_t>(int64_t{start});
    std::printf("\n    func idx [%u]: pc = 0x%" PRIx64 ", size = %u bytes", i, pc, size);
    if (pauth_abi && sframe_fde_pauth_key_b(info)) std::printf(", pauth = B key");
    const bool pc_relative = sframe_fde_type(info) == SFRAME_FDE_TYPE_PCINC;
    std::printf("\n    %-7s%-8s %-10s%-10s%-13s", "STARTPC", pc_relative ? "   " : "[m]", "CFA", "FP", "RA");
    for (uint32_t j = 0; j < num_fres && rows_left > 0; ++j) {
      sframe_fre_record fre;
      const int got = sframe_decoder_get_fre(state, i, j, &fre);
      // A row is found by decoding the ones before it: after one that does
      // not decode (the walk cursor did not pass it), none can be read.
      if (!state->sfd_cursor_valid || state->sfd_cursor_fde != i || state->sfd_cursor_row != j + 1) break;
      --rows_left;
      if (got != 0) continue;
      print_row(state, &fre, pc, pc_relative);
    }
    std::printf("\n");
  }
}

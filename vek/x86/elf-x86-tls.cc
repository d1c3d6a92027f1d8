// x86 TLS transitions (see elf-x86-tls.h). Every routine answers "not
// supported" (VEK_ERR_INVALID_OPERATION) until the checks and rewrites fill it.
#include "vek/libvek.h"
#include "vek/x86/elf-x86-tls.h"

uint32_t elf_x86_64_tls_target_type(const vek_x86_tls_choice *, uint32_t, bool *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return 0;
}
uint32_t elf_i386_tls_target_type(const vek_x86_tls_choice *, uint32_t, bool *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return 0;
}
bool elf_x86_64_tls_check_desc_call(const vek_x86_tls_site *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_i386_tls_check_desc_call(const vek_x86_tls_site *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
vek_x86_tls_check elf_x86_64_tls_check_sequence(const vek_x86_tls_site *, uint32_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return TLS_CHECK_FAILED;
}
vek_x86_tls_check elf_i386_tls_check_sequence(const vek_x86_tls_site *, uint32_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return TLS_CHECK_FAILED;
}
bool elf_x86_64_check_tls_transition(vek_link_params *, vek *, vek_section_record *, const unsigned char *, const elf_shdr_rec *, vek_elf_link_sym **, uint32_t *, int, const elf_rela_rec *, const elf_rela_rec *, vek_elf_link_sym *, const elf_sym_rec *, bool) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_i386_check_tls_transition(vek_link_params *, vek *, vek_section_record *, const unsigned char *, const elf_shdr_rec *, vek_elf_link_sym **, uint32_t *, int, const elf_rela_rec *, const elf_rela_rec *, vek_elf_link_sym *, const elf_sym_rec *, bool) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
void _vek_x86_elf_link_report_tls_transition_error(vek_link_params *, vek *, vek_section_record *, const elf_shdr_rec *, vek_elf_link_sym *, const elf_sym_rec *, const elf_rela_rec *, const char *, const char *, int) { vek_set_error(VEK_ERR_INVALID_OPERATION); }
void _vek_x86_elf_report_corrupt_tls_input(vek_link_params *, vek *) { vek_set_error(VEK_ERR_INVALID_OPERATION); }
bool elf_x86_64_tls_gd_to_le(unsigned char *, uint64_t, uint64_t, bool, int64_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_x86_64_tls_gd_to_ie(unsigned char *, uint64_t, uint64_t, bool, uint64_t, uint64_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_x86_64_tls_ld_to_le(unsigned char *, uint64_t, uint64_t, bool) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_x86_64_tls_desc_to_le(unsigned char *, uint64_t, uint64_t, uint32_t, int64_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_x86_64_tls_desc_to_ie(unsigned char *, uint64_t, uint64_t, uint64_t, uint64_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_x86_64_tls_desc_call_to_nop(unsigned char *, uint64_t, uint64_t, bool) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_x86_64_tls_ie_to_le(unsigned char *, uint64_t, uint64_t, uint32_t, bool, int64_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_i386_tls_gd_to_le(unsigned char *, uint64_t, uint64_t, int32_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_i386_tls_gd_to_ie(unsigned char *, uint64_t, uint64_t, int, int32_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_i386_tls_ldm_to_le(unsigned char *, uint64_t, uint64_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_i386_tls_ie_to_le(unsigned char *, uint64_t, uint64_t, uint32_t, int32_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_i386_tls_gotdesc_to_le(unsigned char *, uint64_t, uint64_t, int32_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_i386_tls_gotdesc_to_ie(unsigned char *, uint64_t, uint64_t, int, int32_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_i386_tls_desc_call_to_le(unsigned char *, uint64_t, uint64_t) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
bool elf_i386_tls_desc_call_to_ie(unsigned char *, uint64_t, uint64_t, int) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

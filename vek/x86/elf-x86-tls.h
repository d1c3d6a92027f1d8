// x86 TLS transitions: when a link makes an executable, code written for a
// general TLS access model (general or local dynamic, descriptors, initial
// exec) is rewritten into a faster one (initial or local exec). The rewrite
// replaces instruction bytes around the relocation, so it is allowed only
// when those bytes are exactly the code sequences of the x86-64 psABI and
// the i386 ABI ("ELF Handling For Thread-Local Storage").
//
// Two layers: the checks and rewrites work on a section's bytes alone
// (vek_x86_tls_site and the rewrite routines, each bounded by the section
// size); the per-machine check functions take the link's records, choose the
// target relocation type, and report a failed check.
#ifndef VEK_X86_ELF_X86_TLS_H
#define VEK_X86_ELF_X86_TLS_H

#include <cstdint>

#include "vek/elf/elf-link.h"

// Use of an x86 link entry's GOT slot(s) (the entry's got_kind, and the
// per-file byte array of local symbols). Bit 2 is set in every initial-exec
// kind.
enum : int {
  GOT_KIND_UNKNOWN = 0,
  GOT_KIND_PLAIN = 1,
  GOT_KIND_TLS_GD = 2,
  GOT_KIND_TLS_IE = 4,
  GOT_KIND_TLS_IE_POS = 5,
  GOT_KIND_TLS_IE_NEG = 6,
  GOT_KIND_TLS_IE_BOTH = 7,
  GOT_KIND_TLS_DESC = 8,
  GOT_KIND_ABS = 9,
  GOT_KIND_TLS_GD_DESC = 10,
};
constexpr bool vek_x86_got_kind_is_ie(int kind) { return (kind & GOT_KIND_TLS_IE) != 0; }
constexpr bool vek_x86_got_kind_is_gd(int kind) { return kind == GOT_KIND_TLS_GD || kind == GOT_KIND_TLS_GD_DESC; }
constexpr bool vek_x86_got_kind_is_desc(int kind) {
  return kind == GOT_KIND_TLS_DESC || kind == GOT_KIND_TLS_GD_DESC;
}

// Result of a TLS sequence check; values 1 to 6 are the message kinds of
// _vek_x86_elf_link_report_tls_transition_error.
enum vek_x86_tls_check : int {
  TLS_CHECK_OK = 0,
  TLS_CHECK_NOT_ADD = 1,
  TLS_CHECK_NOT_ADD_MOV = 2,
  TLS_CHECK_NOT_ADD_SUB_MOV = 3,
  TLS_CHECK_NOT_INDIRECT_CALL = 4,
  TLS_CHECK_NOT_LEA = 5,
  TLS_CHECK_FAILED = 6,
};

// One TLS relocation site as the sequence checks see it: the section's
// bytes, its size, the relocation's offset, and the relocation that follows
// (the call of a general- or local-dynamic sequence).
struct vek_x86_tls_site {
  const unsigned char *contents;
  uint64_t size;
  uint64_t offset;
  bool x32;                   // x86-64 code in an ELFCLASS32 file
  bool next_exists;           // a relocation follows in the section's array
  bool next_is_tls_get_addr;  // it names a global entry marked as the TLS get-address function
  uint32_t next_type;         // its type (low 8 bits of r_info on i386, low 32 on x86-64)
};

// What the target-type choice needs to know about the link and the symbol.
struct vek_x86_tls_choice {
  bool executable;       // position-dependent or position-independent executable
  bool has_entry;        // a global symbol (a link entry), not a local one
  uint8_t entry_type;    // the entry's ELF symbol type
  bool entry_dynamic;    // the entry has a dynamic symbol index
  int got_kind;          // GOT_KIND_UNKNOWN when called from a scan
  bool relocating;       // called from relocate_section
  bool solaris;          // i386 only: the Solaris relocation pair (TLS_LE/TLS_IE)
};

// Target choice: gives the relocation type to use for from_type (equal to it
// when no transition applies) and sets *check when the code sequence must be
// checked before the type may change.
uint32_t elf_x86_64_tls_target_type(const vek_x86_tls_choice *choice, uint32_t from_type, bool *check);
uint32_t elf_i386_tls_target_type(const vek_x86_tls_choice *choice, uint32_t from_type, bool *check);

// Sequence checks over the section bytes (from_type selects the sequence).
bool elf_x86_64_tls_check_desc_call(const vek_x86_tls_site *site);
bool elf_i386_tls_check_desc_call(const vek_x86_tls_site *site);
vek_x86_tls_check elf_x86_64_tls_check_sequence(const vek_x86_tls_site *site, uint32_t from_type);
vek_x86_tls_check elf_i386_tls_check_sequence(const vek_x86_tls_site *site, uint32_t from_type);

// The per-machine checks called by the relocation scans and relocate_section.
// entries is the file's array of global link entries indexed by symbol
// number minus symtab->sh_info; entry is the symbol's link entry (the ELF part
// of an x86 entry; null for a local symbol) and local its symbol (null for a
// global one). *r_type is updated on success; false means a failure was
// reported (VEK_ERR_BAD_VALUE).
bool elf_x86_64_check_tls_transition(vek_link_params *info, vek *file, vek_section_record *section,
                                     const unsigned char *contents, const elf_shdr_rec *symtab,
                                     vek_elf_link_sym **entries, uint32_t *r_type, int got_kind,
                                     const elf_rela_rec *rel, const elf_rela_rec *rel_end, vek_elf_link_sym *entry,
                                     const elf_sym_rec *local, bool relocating);
bool elf_i386_check_tls_transition(vek_link_params *info, vek *file, vek_section_record *section,
                                   const unsigned char *contents, const elf_shdr_rec *symtab,
                                   vek_elf_link_sym **entries, uint32_t *r_type, int got_kind,
                                   const elf_rela_rec *rel, const elf_rela_rec *rel_end, vek_elf_link_sym *entry,
                                   const elf_sym_rec *local, bool relocating);

// The message of a failed TLS check or misused TLS relocation (kind 1 to 6),
// with VEK_ERR_BAD_VALUE; the symbol is named by the entry, else by the local
// symbol's name in the file's string table, else "*unknown*".
void _vek_x86_elf_link_report_tls_transition_error(vek_link_params *info, vek *file, vek_section_record *section,
                                                   const elf_shdr_rec *symtab, vek_elf_link_sym *entry,
                                                   const elf_sym_rec *local, const elf_rela_rec *rel,
                                                   const char *from_name, const char *to_name, int kind);

// Whether an x86 link entry is the TLS get-address function (its
// is_tls_get_addr mark); defined with the x86 link table.
bool _vek_x86_elf_entry_is_tls_get_addr(const vek_elf_link_sym *entry);

// "%F%P: corrupt input: %pB\n" through the link's message callback: a rewrite
// that would write outside its section.
void _vek_x86_elf_report_corrupt_tls_input(vek_link_params *info, vek *file);

// ---------------------------------------------------------------------------
// Rewrites over section bytes (little-endian values). Each is bounded by the
// section size and gives false, writing nothing, when the bytes it needs lie
// outside; the caller then reports the input as corrupt. "tpoff" is the
// thread-pointer offset of the symbol (elf_x86_64_tp_offset or
// elf_i386_tp_offset), "slot" the address of the GOT slot and "place" the
// output address of the section.

// x86-64 and x32. After a TLSGD or TLSLD rewrite the following (call)
// relocation is skipped.
bool elf_x86_64_tls_gd_to_le(unsigned char *contents, uint64_t size, uint64_t off, bool x32, int64_t tpoff);
bool elf_x86_64_tls_gd_to_ie(unsigned char *contents, uint64_t size, uint64_t off, bool x32, uint64_t slot,
                             uint64_t place);
bool elf_x86_64_tls_ld_to_le(unsigned char *contents, uint64_t size, uint64_t off, bool x32);
// from_type: R_X86_64_GOTPC32_TLSDESC or R_X86_64_CODE_4_GOTPC32_TLSDESC.
bool elf_x86_64_tls_desc_to_le(unsigned char *contents, uint64_t size, uint64_t off, uint32_t from_type,
                               int64_t tpoff);
bool elf_x86_64_tls_desc_to_ie(unsigned char *contents, uint64_t size, uint64_t off, uint64_t slot, uint64_t place);
// The descriptor call becomes a nop (both to local and to initial exec).
bool elf_x86_64_tls_desc_call_to_nop(unsigned char *contents, uint64_t size, uint64_t off, bool x32);
// from_type: R_X86_64_GOTTPOFF, R_X86_64_CODE_4_GOTTPOFF or R_X86_64_CODE_6_GOTTPOFF.
bool elf_x86_64_tls_ie_to_le(unsigned char *contents, uint64_t size, uint64_t off, uint32_t from_type, bool x32,
                             int64_t tpoff);

// i386. value: the GOT slot's address minus the GOT base.
bool elf_i386_tls_gd_to_le(unsigned char *contents, uint64_t size, uint64_t off, int32_t tpoff);
bool elf_i386_tls_gd_to_ie(unsigned char *contents, uint64_t size, uint64_t off, int got_kind, int32_t value);
bool elf_i386_tls_ldm_to_le(unsigned char *contents, uint64_t size, uint64_t off);
// from_type: R_386_TLS_IE, R_386_TLS_GOTIE or R_386_TLS_IE_32.
bool elf_i386_tls_ie_to_le(unsigned char *contents, uint64_t size, uint64_t off, uint32_t from_type, int32_t tpoff);
bool elf_i386_tls_gotdesc_to_le(unsigned char *contents, uint64_t size, uint64_t off, int32_t tpoff);
bool elf_i386_tls_gotdesc_to_ie(unsigned char *contents, uint64_t size, uint64_t off, int got_kind, int32_t value);
bool elf_i386_tls_desc_call_to_le(unsigned char *contents, uint64_t size, uint64_t off);
bool elf_i386_tls_desc_call_to_ie(unsigned char *contents, uint64_t size, uint64_t off, int got_kind);

#endif

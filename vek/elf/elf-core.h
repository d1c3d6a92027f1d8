// ELF core files: the core probe and queries, the readers of core-file
// notes, the pseudo-sections they make, program-header copies, images read
// from another process's memory, and the writers that build the notes of a
// PT_NOTE segment for a core dumper.
#ifndef VEK_ELF_ELF_CORE_H
#define VEK_ELF_ELF_CORE_H

#include "vek/elf/elf.h"

// ---------------------------------------------------------------------------
// Recognition and queries (one per class where the layout differs)

vek_cleanup_fn vek_elf64_match_core(vek *file);
vek_cleanup_fn vek_elf32_match_core(vek *file);
const char *vek_elf_core_command_line(vek *core);
int vek_elf_core_signal(vek *core);
int vek_elf_core_process_id(vek *core);
bool vek_elf_core_matches_program(vek *core, vek *executable);

// Sections of one program header: named by its type, the notes of a PT_NOTE
// segment read, the build id of the image a PT_LOAD of a core holds looked
// for.
bool _vek_elf_section_from_program_header(vek *file, elf_phdr_rec *header, int index);
// Reads SIZE bytes at OFFSET and parses them as a note list.
bool _vek_elf_read_notes_at(vek *file, uint64_t offset, uint64_t size, uint64_t alignment);

// Copies of a file's program headers for a caller: the storage they need
// (-1 and VEK_ERR_WRONG_FORMAT for a file that is not ELF) and the copy
// (returns the count).
int64_t vek_elf_phdr_storage_size(vek *file);
int vek_elf_copy_phdrs(vek *file, elf_phdr_rec *destination);

// ---------------------------------------------------------------------------
// Core-note readers. Each returns false when the note list must not be read
// further (the core file is bad); a note a reader does not know is true.

// The owner-table dispatch of the note-list parser's core branch.
bool _vek_elf_read_core_note(vek *file, elf_note_rec *note);
bool _vek_elfcore_read_note(vek *file, elf_note_rec *note);
bool _vek_elfcore_read_freebsd_note(vek *file, elf_note_rec *note);
bool _vek_elfcore_read_netbsd_note(vek *file, elf_note_rec *note);
bool _vek_elfcore_read_openbsd_note(vek *file, elf_note_rec *note);
bool _vek_elfcore_read_qnx_note(vek *file, elf_note_rec *note);
bool _vek_elfcore_read_solaris_note(vek *file, elf_note_rec *note);
// A section named after the note's owner (the "SPU/" notes).
bool _vek_elf_make_note_named_section(vek *file, elf_note_rec *note);
// "NAME/THREAD" over the note's descriptor, and the plain NAME as well when
// THREAD is the core record's lwpid and no NAME exists yet.
bool _vek_elf_make_core_pseudo_section(vek *file, const char *name, elf_note_rec *note, long thread);
// (declared in elf-link.h as well, where the x86 code finds them)
bool _vek_elfcore_add_note_section(vek *file, const char *name, uint64_t size, uint64_t file_position);
char *_vek_elfcore_copy_note_string(vek *file, const char *text, uint64_t max_length);

// ---------------------------------------------------------------------------
// Writers of core-file notes. Every writer takes the caller's heap buffer
// (realloc/free) and its used size, and returns the buffer to use from then
// on, or null.

struct elf_linux_prpsinfo_rec {
  char pr_state;
  char pr_sname;
  char pr_zomb;
  char pr_nice;
  uint64_t pr_flag;
  uint32_t pr_uid;
  uint32_t pr_gid;
  int32_t pr_pid;
  int32_t pr_ppid;
  int32_t pr_pgrp;
  int32_t pr_sid;
  char pr_fname[16 + 1];
  char pr_psargs[80 + 1];
};

// Appends one note (owner NAME or none, TYPE, SIZE bytes of DATA). Null when
// the block cannot grow, the size is negative or the used size would pass
// 2^31 - 1: the caller's block and counter are then untouched and still the
// caller's.
char *vek_elfcore_append_note(vek *file, char *buffer, int *used, const char *name, int type, const void *data,
                              int size);
// The process information and process status through the backend's note
// writer. Without a writer (every x86 backend has none) or when it gives
// null, the caller's buffer is FREED and null is returned: the caller must
// not use the old block afterwards.
char *vek_elfcore_append_prpsinfo(vek *file, char *buffer, int *used, const char *program, const char *command);
char *vek_elfcore_append_prstatus(vek *file, char *buffer, int *used, long pid, int signal,
                                  const void *registers);
// The Linux process-information descriptors of both classes (owner "CORE",
// type 3); the backend's short-id flags choose the 16-bit id forms.
char *vek_elfcore_append_linux_prpsinfo32(vek *file, char *buffer, int *used, const elf_linux_prpsinfo_rec *info);
char *vek_elfcore_append_linux_prpsinfo64(vek *file, char *buffer, int *used, const elf_linux_prpsinfo_rec *info);
char *vek_elfcore_append_prfpreg(vek *file, char *buffer, int *used, const void *data, int size);
char *vek_elfcore_append_file_note(vek *file, char *buffer, int *used, const void *data, int size);
// The note a register pseudo-section stands for; null for a name it does not
// know, the buffer untouched and still the caller's.
char *vek_elfcore_append_register_note(vek *file, char *buffer, int *used, const char *section_name,
                                       const void *data, int size);

// One writer per register note, named after its pseudo-section: X(suffix,
// pseudo-section name).
#define VEK_ELFCORE_REGISTER_WRITERS(X)                                                                     \
  X(xfp, ".reg-xfp") X(xstate, ".reg-xstate") X(x86_segbases, ".reg-x86-segbases")                         \
  X(ppc_vmx, ".reg-ppc-vmx") X(ppc_vsx, ".reg-ppc-vsx") X(ppc_tar, ".reg-ppc-tar")                          \
  X(ppc_ppr, ".reg-ppc-ppr") X(ppc_dscr, ".reg-ppc-dscr") X(ppc_ebb, ".reg-ppc-ebb")                        \
  X(ppc_pmu, ".reg-ppc-pmu") X(ppc_tm_cgpr, ".reg-ppc-tm-cgpr") X(ppc_tm_cfpr, ".reg-ppc-tm-cfpr")          \
  X(ppc_tm_cvmx, ".reg-ppc-tm-cvmx") X(ppc_tm_cvsx, ".reg-ppc-tm-cvsx") X(ppc_tm_spr, ".reg-ppc-tm-spr")    \
  X(ppc_tm_ctar, ".reg-ppc-tm-ctar") X(ppc_tm_cppr, ".reg-ppc-tm-cppr")                                     \
  X(ppc_tm_cdscr, ".reg-ppc-tm-cdscr") X(s390_timer, ".reg-s390-timer") X(s390_todcmp, ".reg-s390-todcmp")  \
  X(s390_todpreg, ".reg-s390-todpreg") X(s390_ctrs, ".reg-s390-ctrs") X(s390_prefix, ".reg-s390-prefix")    \
  X(s390_last_break, ".reg-s390-last-break") X(s390_system_call, ".reg-s390-system-call")                   \
  X(s390_tdb, ".reg-s390-tdb") X(s390_vxrs_low, ".reg-s390-vxrs-low")                                       \
  X(s390_vxrs_high, ".reg-s390-vxrs-high") X(s390_gs_cb, ".reg-s390-gs-cb") X(s390_gs_bc, ".reg-s390-gs-bc") \
  X(arm_vfp, ".reg-arm-vfp") X(aarch_tls, ".reg-aarch-tls") X(aarch_hw_break, ".reg-aarch-hw-break")        \
  X(aarch_hw_watch, ".reg-aarch-hw-watch") X(aarch_sve, ".reg-aarch-sve") X(aarch_pauth, ".reg-aarch-pauth") \
  X(aarch_mte, ".reg-aarch-mte") X(aarch_ssve, ".reg-aarch-ssve") X(aarch_za, ".reg-aarch-za")              \
  X(aarch_zt, ".reg-aarch-zt") X(arc_v2, ".reg-arc-v2") X(gdb_tdesc, ".gdb-tdesc")                          \
  X(riscv_csr, ".reg-riscv-csr") X(loongarch_cpucfg, ".reg-loongarch-cpucfg")                               \
  X(loongarch_lbt, ".reg-loongarch-lbt") X(loongarch_lsx, ".reg-loongarch-lsx")                             \
  X(loongarch_lasx, ".reg-loongarch-lasx")
#define VEK_ELFCORE_DECLARE_WRITER(suffix, section) \
  char *vek_elfcore_append_##suffix(vek *file, char *buffer, int *used, const void *data, int size);
VEK_ELFCORE_REGISTER_WRITERS(VEK_ELFCORE_DECLARE_WRITER)
#undef VEK_ELFCORE_DECLARE_WRITER

// The register notes: pseudo-section name, owner and type, as the generic
// reader accepts them and the writers write them.
struct elf_core_register_note {
  const char *section;
  const char *owner;
  uint32_t type;
};
const elf_core_register_note *_vek_elfcore_register_notes(uint32_t *count);

#endif

// Writing core-file notes for a core dumper: each operation appends one note
// (ELF gABI "Note Section": name size, descriptor size, type, then the owner
// name and the descriptor, each padded to 4 bytes) to a caller's heap block
// that later becomes the contents of a PT_NOTE segment. The notes are the
// ones the core-note readers understand.
//
// Traps: the used size is the caller's signed 32-bit counter, so a growth
// that would pass 2^31 - 1 is refused before anything changes; the block
// moves with realloc, and a failed growth leaves the caller's block and
// counter as they were.
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-core.h"
#include "vek/libvek.h"

namespace {

constexpr uint64_t pad4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

void put32(vek *f, unsigned char *p, uint64_t v) { f->target->hdr_store_32(v, p); }

struct register_note_row {
  const char *section;
  const char *owner;
  uint32_t type;
};

// The owner and type of the note a register pseudo-section stands for;
// false for a name no note stands for.
bool register_note_for(vek *f, const char *section, register_note_row *out) {
  if (std::strcmp(section, ".reg2") == 0) {
    *out = {section, "CORE", NT_FPREGSET};
    return true;
  }
  if (std::strcmp(section, ".reg-x86-segbases") == 0) {
    *out = {section, "FreeBSD", 0x200};
    return true;
  }
  uint32_t count = 0;
  const elf_core_register_note *rows = _vek_elfcore_register_notes(&count);
  for (uint32_t i = 0; i < count; ++i) {
    if (std::strcmp(rows[i].section, section) != 0) continue;
    *out = {rows[i].section, rows[i].owner, rows[i].type};
    if (rows[i].type == NT_X86_XSTATE) {
      const elf_backend_record *be = elf_backend_of(f);
      if (be && be->osabi_value == ELFOSABI_FREEBSD) out->owner = "FreeBSD";
    }
    return true;
  }
  return false;
}

// A process-information descriptor of one of the four Linux forms.
struct psinfo_form {
  uint32_t flag_at, flag_bytes, uid_at, gid_at, id_bytes, pid_at, fname_at, psargs_at, size;
};
constexpr psinfo_form k_psinfo32_short = {4, 4, 8, 10, 2, 12, 28, 44, 124};
constexpr psinfo_form k_psinfo32 = {4, 4, 8, 12, 4, 16, 32, 48, 128};
constexpr psinfo_form k_psinfo64_short = {8, 8, 16, 18, 2, 20, 36, 52, 132};
constexpr psinfo_form k_psinfo64 = {8, 8, 16, 20, 4, 24, 40, 56, 136};
static_assert(k_psinfo32_short.psargs_at + 80 == k_psinfo32_short.size && k_psinfo32.psargs_at + 80 == k_psinfo32.size &&
              k_psinfo64_short.psargs_at + 80 == k_psinfo64_short.size && k_psinfo64.psargs_at + 80 == k_psinfo64.size);

void store(vek *f, unsigned char *p, uint64_t v, uint32_t bytes) {
  const vek_format_vector *t = f->target;
  if (bytes == 8)
    t->data_store_64(v, p);
  else if (bytes == 4)
    t->data_store_32(v, p);
  else
    t->data_store_16(v, p);
}

char *append_linux_psinfo(vek *f, char *buffer, int *used, const elf_linux_prpsinfo_rec *info,
                          const psinfo_form &form) {
  unsigned char d[136] = {};
  d[0] = (unsigned char)info->pr_state;
  d[1] = (unsigned char)info->pr_sname;
  d[2] = (unsigned char)info->pr_zomb;
  d[3] = (unsigned char)info->pr_nice;
  store(f, d + form.flag_at, info->pr_flag, form.flag_bytes);
  store(f, d + form.uid_at, info->pr_uid, form.id_bytes);
  store(f, d + form.gid_at, info->pr_gid, form.id_bytes);
  store(f, d + form.pid_at, (uint32_t)info->pr_pid, 4);
  store(f, d + form.pid_at + 4, (uint32_t)info->pr_ppid, 4);
  store(f, d + form.pid_at + 8, (uint32_t)info->pr_pgrp, 4);
  store(f, d + form.pid_at + 12, (uint32_t)info->pr_sid, 4);
  // Like strncpy: NUL-padded, no terminator when the field is full.
  std::strncpy(reinterpret_cast<char *>(d + form.fname_at), info->pr_fname, 16);
  std::strncpy(reinterpret_cast<char *>(d + form.psargs_at), info->pr_psargs, 80);
  return vek_elfcore_append_note(f, buffer, used, "CORE", NT_PRPSINFO, d, (int)form.size);
}

// Without the backend's writer the caller's block is freed: that is the
// contract of the process status and information writers.
char *no_writer(char *buffer) {
  std::free(buffer);
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}

}  // namespace

char *vek_elfcore_append_note(vek *f, char *buffer, int *used, const char *name, int type, const void *data,
                              int size) {
  if (size < 0 || *used < 0 || (size > 0 && !data)) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  const uint64_t namesz = name ? std::strlen(name) + 1 : 0;
  const uint64_t growth = 12 + pad4(namesz) + pad4((uint64_t)size);
  if (namesz > 0xffffffffu || growth > (uint64_t)INT32_MAX - (uint64_t)*used) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return nullptr;
  }
  const uint64_t old = (uint64_t)*used;
  auto *grown = static_cast<char *>(std::realloc(buffer, old + growth));
  if (!grown) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  auto *p = reinterpret_cast<unsigned char *>(grown + old);
  std::memset(p, 0, growth);
  put32(f, p, namesz);
  put32(f, p + 4, (uint64_t)size);
  put32(f, p + 8, (uint32_t)type);
  if (namesz) std::memcpy(p + 12, name, namesz);
  if (size) std::memcpy(p + 12 + pad4(namesz), data, (size_t)size);
  *used = (int)(old + growth);
  return grown;
}

char *vek_elfcore_append_prpsinfo(vek *f, char *buffer, int *used, const char *program, const char *command) {
  const elf_backend_record *be = elf_backend_of(f);
  if (be && be->core_note_writer_hook)
    if (char *r = be->core_note_writer_hook(f, buffer, used, (int)NT_PRPSINFO, program, command)) return r;
  return no_writer(buffer);
}

char *vek_elfcore_append_prstatus(vek *f, char *buffer, int *used, long pid, int signal, const void *registers) {
  const elf_backend_record *be = elf_backend_of(f);
  if (be && be->core_note_writer_hook)
    if (char *r = be->core_note_writer_hook(f, buffer, used, (int)NT_PRSTATUS, pid, signal, registers)) return r;
  return no_writer(buffer);
}

char *vek_elfcore_append_linux_prpsinfo32(vek *f, char *buffer, int *used, const elf_linux_prpsinfo_rec *info) {
  const elf_backend_record *be = elf_backend_of(f);
  bool short_ids = be && elf_backend_flag(be, ELF_BF_PSINFO32_SHORT_IDS);
  return append_linux_psinfo(f, buffer, used, info, short_ids ? k_psinfo32_short : k_psinfo32);
}

char *vek_elfcore_append_linux_prpsinfo64(vek *f, char *buffer, int *used, const elf_linux_prpsinfo_rec *info) {
  const elf_backend_record *be = elf_backend_of(f);
  bool short_ids = be && elf_backend_flag(be, ELF_BF_PSINFO64_SHORT_IDS);
  return append_linux_psinfo(f, buffer, used, info, short_ids ? k_psinfo64_short : k_psinfo64);
}

char *vek_elfcore_append_prfpreg(vek *f, char *buffer, int *used, const void *data, int size) {
  return vek_elfcore_append_note(f, buffer, used, "CORE", NT_FPREGSET, data, size);
}

char *vek_elfcore_append_file_note(vek *f, char *buffer, int *used, const void *data, int size) {
  return vek_elfcore_append_note(f, buffer, used, "CORE", (int)NT_FILE, data, size);
}

char *vek_elfcore_append_register_note(vek *f, char *buffer, int *used, const char *section, const void *data,
                                       int size) {
  register_note_row row{};
  if (!section || !register_note_for(f, section, &row)) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  return vek_elfcore_append_note(f, buffer, used, row.owner, (int)row.type, data, size);
}

#define VEK_ELFCORE_DEFINE_WRITER(suffix, section)                                                          \
  char *vek_elfcore_append_##suffix(vek *f, char *buffer, int *used, const void *data, int size) {          \
    return vek_elfcore_append_register_note(f, buffer, used, section, data, size);                          \
  }
VEK_ELFCORE_REGISTER_WRITERS(VEK_ELFCORE_DEFINE_WRITER)
#undef VEK_ELFCORE_DEFINE_WRITER

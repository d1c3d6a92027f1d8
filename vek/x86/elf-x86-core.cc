// x86 core-file notes: the process status (NT_PRSTATUS, with the general
// registers of one thread) and the process information (NT_PRPSINFO and
// NT_PSINFO, with the program name and the command line) of Linux i386,
// x32 and x86-64 dumps and of FreeBSD i386 dumps. The layout is chosen by
// the descriptor size (and the "FreeBSD" owner for i386).
//
// Traps: every field is read through a bounded reader over the descriptor,
// and a FreeBSD layout is used only when its descriptor holds every field
// it names, register set included; otherwise nothing is recorded.
#include <cstring>

#include "util/reader.h"
#include "vek/elf/elf-core.h"
#include "vek/elf/elf-link.h"
#include "vek/libvek.h"
#include "vek/x86/elf-x86-link.h"

namespace {

// A field of the descriptor in the file's data byte order.
uint64_t field(vek *f, const elf_note_rec *n, uint64_t off, unsigned bytes) {
  vek_reader r = vek_reader_make(reinterpret_cast<const unsigned char *>(n->descdata), n->descdata ? n->descsz : 0,
                                 vek_data_big_endian(f));
  if (!vek_reader_seek(&r, off)) return 0;
  return vek_reader_fixed(&r, bytes);
}

vek_elf_core_info *core_of(vek *f) { return elf_data(f) ? elf_data(f)->core_record : nullptr; }

bool freebsd_owner(const elf_note_rec *n) {
  return n->namesz == 8 && n->namedata && std::memcmp(n->namedata, "FreeBSD", 8) == 0;
}

struct status_layout {
  uint64_t signal;
  unsigned signal_bytes;
  uint64_t thread, registers, register_size;
};

bool record_status(vek *f, const elf_note_rec *n, const status_layout &l) {
  vek_elf_core_info *core = core_of(f);
  if (!core) return false;
  core->signal = (int32_t)field(f, n, l.signal, l.signal_bytes);
  core->lwpid = (int32_t)field(f, n, l.thread, 4);
  return _vek_elfcore_add_note_section(f, ".reg", l.register_size, n->descpos + l.registers);
}

struct psinfo_layout {
  bool has_pid;
  uint64_t pid, program, program_size, command, command_size;
};

bool record_psinfo(vek *f, const elf_note_rec *n, const psinfo_layout &l) {
  vek_elf_core_info *core = core_of(f);
  if (!core || !vek_fits(l.command, l.command_size, n->descsz) || !vek_fits(l.program, l.program_size, n->descsz))
    return false;
  if (l.has_pid) core->pid = (int32_t)field(f, n, l.pid, 4);
  core->program = _vek_elfcore_copy_note_string(f, n->descdata + l.program, l.program_size);
  char *command = _vek_elfcore_copy_note_string(f, n->descdata + l.command, l.command_size);
  // One trailing blank, which the dumper leaves after the last argument,
  // is not part of the command line.
  if (command) {
    size_t length = std::strlen(command);
    if (length > 0 && command[length - 1] == ' ') command[length - 1] = 0;
  }
  core->command = command;
  return true;
}

}  // namespace

bool elf_x86_64_parse_prstatus_note(vek *f, elf_note_rec *n) {
  switch (n->descsz) {
    case 296:  // x32
      return record_status(f, n, {12, 2, 24, 72, 216});
    case 336:  // LP64
      return record_status(f, n, {12, 2, 32, 112, 216});
    default:
      return false;
  }
}

bool elf_i386_parse_prstatus_note(vek *f, elf_note_rec *n) {
  if (freebsd_owner(n)) {
    // Version, register-set size, signal and thread id, then the registers.
    if (n->descsz < 28 || field(f, n, 0, 4) != 1) return false;
    uint64_t set_size = field(f, n, 8, 4);
    if (!vek_fits(28, set_size, n->descsz)) return false;
    return record_status(f, n, {20, 4, 24, 28, set_size});
  }
  if (n->descsz != 144) return false;
  return record_status(f, n, {12, 2, 24, 72, 68});
}

bool elf_x86_64_parse_psinfo_note(vek *f, elf_note_rec *n) {
  switch (n->descsz) {
    case 124:  // 32-bit, 16-bit user and group ids
      return record_psinfo(f, n, {true, 12, 28, 16, 44, 80});
    case 128:  // 32-bit, 32-bit ids
      return record_psinfo(f, n, {true, 12, 32, 16, 48, 80});
    case 136:  // LP64
      return record_psinfo(f, n, {true, 24, 40, 16, 56, 80});
    default:
      return false;
  }
}

bool elf_i386_parse_psinfo_note(vek *f, elf_note_rec *n) {
  if (freebsd_owner(n)) {
    if (n->descsz < 106 || field(f, n, 0, 4) != 1) return false;
    return record_psinfo(f, n, {false, 0, 8, 17, 25, 81});
  }
  if (n->descsz != 124) return false;
  return record_psinfo(f, n, {true, 12, 28, 16, 44, 80});
}

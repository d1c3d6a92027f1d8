// The notes of ELF core files: what the dumping system wrote about the
// process (its status and registers per thread, its name and command line,
// the auxiliary vector, mapped files, signal information and many
// machine-specific register sets), read into the file's core record and into
// pseudo-sections that point at note descriptors.
//
// Each owner has its own layouts (Linux and the other System V systems,
// FreeBSD, NetBSD, OpenBSD, QNX, Solaris, Windows' Cygwin dumper). The owner
// table picks a reader by the leading bytes of the owner name; the generic
// reader takes every owner no row names.
//
// Traps: descriptor sizes come from the file. Every field is read through a
// bounded reader over the descriptor and every fixed layout is chosen only
// when the descriptor holds it; a pseudo-section covers only bytes of its
// descriptor, which the note-list parser proved to lie in the file.
#include <cstdio>
#include <cstring>

#include "util/reader.h"
#include "vek/elf/elf-core.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// A note's descriptor, read in the file's data byte order.
struct note_desc {
  vek_reader r;
  note_desc(vek *f, const elf_note_rec *n)
      : r(vek_reader_make(reinterpret_cast<const unsigned char *>(n->descdata), n->descdata ? n->descsz : 0,
                          vek_data_big_endian(f))) {}
  uint64_t size() const { return r.size; }
  bool holds(uint64_t off, uint64_t len) const { return vek_fits(off, len, r.size); }
  // Clearing the failure flag first makes each read stand alone, so one field past the end does
  // not spoil the next. An offset the reader cannot seek to gives 0, which lets callers read a
  // field first and check the size afterwards.
  uint64_t get(uint64_t off, unsigned bytes) {
    r.failed = false;
    if (!vek_reader_seek(&r, off)) return 0;
    return vek_reader_fixed(&r, bytes);
  }
  uint32_t u16(uint64_t off) { return static_cast<uint32_t>(get(off, 2)); }
  uint32_t u32(uint64_t off) { return static_cast<uint32_t>(get(off, 4)); }
  uint64_t u64(uint64_t off) { return get(off, 8); }
  // The cast to a signed 16-bit type comes before the widening, so a stored 0xffff is returned as
  // -1 and not as 65535.
  int32_t s16(uint64_t off) { return static_cast<int16_t>(get(off, 2)); }
  // A string field of at most MAX bytes at OFF, cut at the descriptor's end.
  char *string(vek *f, uint64_t off, uint64_t max) {
    // An offset past the end is pulled back to the end, so the subtraction below cannot wrap. The
    // length left is then 0 and the result is an empty string, not a failure.
    if (off > r.size) off = r.size;
    if (max > r.size - off) max = r.size - off;
    return _vek_elfcore_copy_note_string(f, reinterpret_cast<const char *>(r.data) + off, max);
  }
};

vek_elf_core_info *core_of(vek *f) {
  vek_elf_file_data *d = elf_data(f);
  // Null for a file without ELF data or without a core record. The readers below use the result
  // unchecked because _vek_elf_read_core_note refuses such a file before it calls them.
  return d ? d->core_record : nullptr;
}

// Exactly the owner NAME with its NUL (the size the name is written with).
bool owner_is(const elf_note_rec *n, const char *name) {
  // The length counts the NUL, so "LINUX" matches only a note whose name size is 6. A longer owner
  // name that merely starts the same way is refused.
  size_t len = std::strlen(name) + 1;
  return n->namesz == len && n->namedata && std::memcmp(n->namedata, name, len) == 0;
}

bool owner_begins(const elf_note_rec *n, const char *prefix) {
  // The NUL is left out here, so any owner name that starts with the prefix matches, whatever
  // follows it.
  size_t len = std::strlen(prefix);
  return n->namesz >= len && n->namedata && std::memcmp(n->namedata, prefix, len) == 0;
}

char *pool_printf_name(vek *f, const char *format, const char *name, long long value) {
  // A first pass with no buffer only measures the text; the second writes it into a pool block of
  // that length plus the NUL. The format must take one string and then one long long, in that
  // order. Unsigned 32-bit ids widen without a sign, so 0xffffffff prints as 4294967295, while a
  // negative int32_t prints with its minus.
  int n = std::snprintf(nullptr, 0, format, name, value);
  if (n < 0) return nullptr;
  auto *text = static_cast<char *>(vek_pool_alloc(f, (uint64_t)n + 1));
  if (!text) return nullptr;
  std::snprintf(text, (size_t)n + 1, format, name, value);
  return text;
}

// The alignment is a power of two: 2 means 4 bytes. Nothing here looks for a section of the same
// name, so callers that want a single plain section look it up first.
vek_section_record *make_section(vek *f, const char *name, uint64_t size, uint64_t position, uint32_t align) {
  vek_section_record *s = vek_section_make_always_flagged(f, name, VEK_SECF_CONTENTS);
  if (!s) return nullptr;
  s->size = size;
  s->file_offset = position;
  s->align_log2 = align;
  return s;
}

// The whole descriptor as the pair of pseudo-sections NAME/thread and NAME.
bool whole_note(vek *f, const char *name, const elf_note_rec *n) {
  return _vek_elfcore_add_note_section(f, name, n->descsz, n->descpos);
}

// ".auxv" and ".wcookie": one section per note, no thread suffix, aligned
// to the size of the class's words.
bool per_note_section(vek *f, const char *name, uint64_t size, uint64_t position) {
  // The expression gives the log2 of the word size: 32 / 32 + 1 = 2 for 4-byte words, 64 / 32 + 1
  // = 3 for 8-byte words.
  return make_section(f, name, size, position, (uint32_t)(vek_object_bits(f) / 32 + 1)) != nullptr;
}

// The FreeBSD and NetBSD auxiliary vectors start with a 4-byte header word;
// a descriptor too short to hold it makes no section and is accepted.
bool auxv_after_header(vek *f, const elf_note_rec *n) {
  if (n->descsz < 4) return true;
  // A 36-byte descriptor gives a 32-byte section that starts 4 bytes into it; one of exactly 4
  // bytes gives an empty section.
  return per_note_section(f, ".auxv", n->descsz - 4, n->descpos + 4);
}

// ---------------------------------------------------------------------------
// Register notes of the generic reader (owners "LINUX" and "GDB").

constexpr elf_core_register_note k_register_notes[] = {
    {".reg-xfp", "LINUX", 0x46e62b7f},
    {".reg-xstate", "LINUX", 0x202},
    {".reg-ppc-vmx", "LINUX", 0x100},
    {".reg-ppc-vsx", "LINUX", 0x102},
    {".reg-ppc-tar", "LINUX", 0x103},
    {".reg-ppc-ppr", "LINUX", 0x104},
    {".reg-ppc-dscr", "LINUX", 0x105},
    {".reg-ppc-ebb", "LINUX", 0x106},
    {".reg-ppc-pmu", "LINUX", 0x107},
    {".reg-ppc-tm-cgpr", "LINUX", 0x108},
    {".reg-ppc-tm-cfpr", "LINUX", 0x109},
    {".reg-ppc-tm-cvmx", "LINUX", 0x10a},
    {".reg-ppc-tm-cvsx", "LINUX", 0x10b},
    {".reg-ppc-tm-spr", "LINUX", 0x10c},
    {".reg-ppc-tm-ctar", "LINUX", 0x10d},
    {".reg-ppc-tm-cppr", "LINUX", 0x10e},
    {".reg-ppc-tm-cdscr", "LINUX", 0x10f},
    {".reg-s390-high-gprs", "LINUX", 0x300},
    {".reg-s390-timer", "LINUX", 0x301},
    {".reg-s390-todcmp", "LINUX", 0x302},
    {".reg-s390-todpreg", "LINUX", 0x303},
    {".reg-s390-ctrs", "LINUX", 0x304},
    {".reg-s390-prefix", "LINUX", 0x305},
    {".reg-s390-last-break", "LINUX", 0x306},
    {".reg-s390-system-call", "LINUX", 0x307},
    {".reg-s390-tdb", "LINUX", 0x308},
    {".reg-s390-vxrs-low", "LINUX", 0x309},
    {".reg-s390-vxrs-high", "LINUX", 0x30a},
    {".reg-s390-gs-cb", "LINUX", 0x30b},
    {".reg-s390-gs-bc", "LINUX", 0x30c},
    {".reg-arm-vfp", "LINUX", 0x400},
    {".reg-aarch-tls", "LINUX", 0x401},
    {".reg-aarch-hw-break", "LINUX", 0x402},
    {".reg-aarch-hw-watch", "LINUX", 0x403},
    {".reg-aarch-sve", "LINUX", 0x405},
    {".reg-aarch-pauth", "LINUX", 0x406},
    {".reg-aarch-mte", "LINUX", 0x409},
    {".reg-aarch-ssve", "LINUX", 0x40b},
    {".reg-aarch-za", "LINUX", 0x40c},
    {".reg-aarch-zt", "LINUX", 0x40d},
    {".reg-arc-v2", "LINUX", 0x600},
    {".reg-loongarch-cpucfg", "LINUX", 0xa00},
    {".reg-loongarch-lsx", "LINUX", 0xa02},
    {".reg-loongarch-lasx", "LINUX", 0xa03},
    {".reg-loongarch-lbt", "LINUX", 0xa04},
    {".gdb-tdesc", "GDB", 0xff000000},
    {".reg-riscv-csr", "GDB", 0x900},
};
// A row added to or removed from the table stops the build until this count is changed with it.
static_assert(sizeof k_register_notes / sizeof k_register_notes[0] == 47);

// ---------------------------------------------------------------------------
// The win32 status note of the Cygwin dumper.

bool read_win32_status(vek *f, const elf_note_rec *n) {
  // The first word selects the kind, so 4 bytes are needed before anything can be read. A note of
  // another owner is accepted without effect, so it does not fail the file.
  if (n->descsz < 4 || !owner_begins(n, "win32")) return true;
  note_desc d(f, n);
  uint32_t kind = d.u32(0);
  static const char *const k_names[] = {"NOTE_INFO_PROCESS", "NOTE_INFO_THREAD", "NOTE_INFO_MODULE",
                                        "NOTE_INFO_MODULE64"};
  // Least descriptor size per kind, indexed by kind - 1. The 12 for a thread note also keeps the
  // later descsz - 12 from wrapping below zero.
  static const uint32_t k_minimum[] = {12, 12, 12, 16};
  // This must stay ahead of the array lookups below, which use kind - 1 as their index.
  if (kind < 1 || kind > 4) return true;
  if (n->descsz < k_minimum[kind - 1]) {
    _vek_report_error("%pB: warning: win32pstatus %s of size %lu bytes is too small", f, k_names[kind - 1],
                      (unsigned long)n->descsz);
    return true;
  }
  vek_elf_core_info *core = core_of(f);
  switch (kind) {
    case 1:
      core->pid = (int32_t)d.u32(4);
      core->signal = (int32_t)d.u32(8);
      return true;
    case 2: {
      // The register bytes follow three 4-byte words, hence the 12 taken off the size and added to
      // the position. The word at offset 4 becomes the suffix: 7 gives ".reg/7".
      char *name = pool_printf_name(f, "%s/%lld", ".reg", d.u32(4));
      if (!name || !make_section(f, name, n->descsz - 12, n->descpos + 12, 2)) return false;
      // The plain ".reg" comes from the first thread note whose word at offset 8 is not zero.
      // Later ones find it present and add only their numbered section.
      if (d.u32(8) != 0 && !vek_lookup_section(f, ".reg"))
        return make_section(f, ".reg", n->descsz - 12, n->descpos + 12, 2) != nullptr;
      return true;
    }
    default: {
      // The two module kinds differ in the width of the value at offset 4, which moves the name
      // length from offset 8 to 12. The value is printed in hex, padded to 8 or 16 digits:
      // 0x400000 in the narrow form gives ".module/00400000".
      bool wide = kind == 4;
      char *name = wide ? pool_printf_name(f, "%s/%016llx", ".module", (long long)d.u64(4))
                        : pool_printf_name(f, "%s/%08llx", ".module", d.u32(4));
      if (!name) return false;
      vek_section_record *s = vek_section_make_always_flagged(f, name, VEK_SECF_CONTENTS);
      if (!s) return false;
      uint32_t name_length = d.u32(wide ? 12 : 8);
      // The length comes from the file, so the sum is made in 64 bits. In 32 bits a length of
      // 0xfffffff8 plus 12 would wrap to 4 and pass the test.
      if (n->descsz < 12 + (uint64_t)name_length) {
        _vek_report_error("%pB: win32pstatus NOTE_INFO_MODULE of size %lu is too small to contain a name of size %u",
                          f, (unsigned long)n->descsz, name_length);
        return true;
      }
      // The section covers the whole descriptor, its leading words included, so whoever reads it
      // must step over them to reach the name.
      s->size = n->descsz;
      s->file_offset = n->descpos;
      s->align_log2 = 2;
      return true;
    }
  }
}

// ---------------------------------------------------------------------------
// Solaris layouts (owner "CORE"), told apart by the descriptor size.

struct solaris_status {
  // The first number is the descriptor size that selects the row and set_size is a byte count; the
  // others are offsets into the descriptor. In each row the registers end the descriptor: 356 + 76
  // = 432.
  uint64_t size, signal, pid, lwpid, set_size, registers;
};
constexpr solaris_status k_solaris_status[] = {
    {432, 136, 216, 308, 76, 356},
    {508, 136, 216, 308, 152, 356},
    {824, 264, 360, 520, 224, 600},
    {904, 264, 360, 520, 304, 600},
};
struct solaris_psinfo {
  // Offsets of a 16-byte program name and an 80-byte command line. The command follows the name
  // directly: 84 + 16 = 100 in the first row.
  uint64_t size, program, command;
};
constexpr solaris_psinfo k_solaris_psinfo[] = {{260, 84, 100}, {328, 120, 136}, {360, 88, 104}, {440, 136, 152}};
struct solaris_thread {
  // Sizes and offsets of two register sets that lie back to back and end the descriptor: in the
  // first row 344 + 76 = 420, and 420 + 380 = 800.
  uint64_t size, general_size, general, floating_size, floating;
};
constexpr solaris_thread k_solaris_thread[] = {
    {800, 76, 344, 380, 420},
    {896, 152, 344, 400, 496},
    {1296, 224, 544, 528, 768},
    {1392, 304, 544, 544, 848},
};

// Every row's fields lie inside its descriptor size.
constexpr bool solaris_rows_fit() {
  // The signal offset needs no test of its own, since in every row it lies well below the pid
  // offset, 136 against 216 or 264 against 360. With this proved at build time, a size match is
  // enough to use a row's offsets.
  for (const solaris_status &r : k_solaris_status)
    if (r.registers + r.set_size > r.size || r.lwpid + 4 > r.size || r.pid + 4 > r.size) return false;
  for (const solaris_psinfo &r : k_solaris_psinfo)
    if (r.command + 80 > r.size || r.program + 16 > r.size) return false;
  for (const solaris_thread &r : k_solaris_thread)
    if (r.floating + r.floating_size > r.size || r.general + r.general_size > r.size) return false;
  return true;
}
static_assert(solaris_rows_fit());

template <class Row, size_t N>
const Row *solaris_row(const Row (&rows)[N], uint64_t size) {
  // Only an exact size selects a layout. For any other size the result is null, and the caller
  // skips the fixed layout and goes on to the generic reader.
  for (const Row &r : rows)
    if (r.size == size) return &r;
  return nullptr;
}

bool solaris_read_status(vek *f, const elf_note_rec *n, const solaris_status &row) {
  note_desc d(f, n);
  vek_elf_core_info *core = core_of(f);
  core->signal = (int32_t)d.u16(row.signal);
  core->pid = (int32_t)d.u32(row.pid);
  // The thread id has to be stored before the section call at the end, which builds the numbered
  // name from it.
  core->lwpid = (int32_t)d.u32(row.lwpid);
  if (vek_section_record *reg = vek_lookup_section(f, ".reg")) reg->size = row.set_size;
  return _vek_elfcore_add_note_section(f, ".reg", row.set_size, n->descpos + row.registers);
}

bool solaris_read_thread(vek *f, const elf_note_rec *n, const solaris_thread &row) {
  note_desc d(f, n);
  vek_elf_core_info *core = core_of(f);
  char reg2[16];
  std::snprintf(reg2, sizeof reg2, "%s/%i", ".reg2", core->lwpid);
  // The ".reg" and ".reg2" sections added below through _vek_elfcore_add_note_section take their
  // suffix from this new id, so it is stored before them.
  core->lwpid = (int32_t)d.u32(4);
  core->signal = (int32_t)d.u16(12);
  if (vek_section_record *reg = vek_lookup_section(f, ".reg")) {
    reg->size = row.general_size;
  } else if (!_vek_elfcore_add_note_section(f, ".reg", row.general_size, n->descpos + row.general)) {
    return false;
  }
  if (vek_section_record *fp = vek_lookup_section(f, reg2)) {
    fp->size = row.floating_size;
    fp->file_offset = n->descpos + row.floating;
    fp->align_log2 = 2;
    return true;
  }
  return _vek_elfcore_add_note_section(f, ".reg2", row.floating_size, n->descpos + row.floating);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pseudo-sections and strings

bool _vek_elfcore_add_note_section(vek *f, const char *name, uint64_t size, uint64_t position) {
  vek_elf_core_info *core = core_of(f);
  if (!core) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  // The suffix is the current thread id, or the process id while no thread id is known: lwpid 0
  // and pid 42 give ".reg/42". Readers must therefore store the ids of a note before they add its
  // sections.
  int32_t thread = core->lwpid ? core->lwpid : core->pid;
  char *threaded = pool_printf_name(f, "%s/%lld", name, thread);
  if (!threaded || !make_section(f, threaded, size, position, 2)) return false;
  // The first note of a kind also provides the plain name. Later threads leave it alone, so ".reg"
  // keeps pointing at the first thread's registers.
  if (vek_lookup_section(f, name)) return true;
  return make_section(f, name, size, position, 2) != nullptr;
}

char *_vek_elfcore_copy_note_string(vek *f, const char *text, uint64_t max) {
  // The search is skipped for length 0, where the text pointer may be null because the note has no
  // descriptor.
  const void *nul = max ? std::memchr(text, 0, max) : nullptr;
  // A field filled to its last byte has no NUL; all max bytes are then copied and the terminator
  // goes into the extra byte allocated below.
  uint64_t length = nul ? (uint64_t)(static_cast<const char *>(nul) - text) : max;
  auto *copy = static_cast<char *>(vek_pool_alloc(f, length + 1));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

bool _vek_elf_make_core_pseudo_section(vek *f, const char *name, elf_note_rec *n, long thread) {
  char *threaded = pool_printf_name(f, "%s/%lld", name, thread);
  if (!threaded || !make_section(f, threaded, n->descsz, n->descpos, 2)) return false;
  vek_elf_core_info *core = core_of(f);
  // Unlike _vek_elfcore_add_note_section, the plain name is made only for the thread the core
  // record holds as current, so the ids must be settled before this call. With lwpid 3, a note for
  // thread 2 makes ".reg/2" alone and one for thread 3 makes both names.
  if (core && thread == core->lwpid && !vek_lookup_section(f, name))
    return make_section(f, name, n->descsz, n->descpos, 2) != nullptr;
  return true;
}

bool _vek_elf_make_note_named_section(vek *f, elf_note_rec *n) {
  // An empty name must be turned away here, because the terminator below is written at namesz - 1.
  if (n->namesz == 0 || !n->namedata) return true;
  auto *name = static_cast<char *>(vek_pool_alloc(f, n->namesz));
  if (!name) return false;
  std::memcpy(name, n->namedata, n->namesz);
  // The last byte is overwritten whatever it holds. For a properly ended name that is its NUL; a
  // name without one loses its last character but still ends inside the block.
  name[n->namesz - 1] = 0;
  return make_section(f, name, n->descsz, n->descpos, 1) != nullptr;
}

const elf_core_register_note *_vek_elfcore_register_notes(uint32_t *count) {
  *count = sizeof k_register_notes / sizeof k_register_notes[0];
  // The table is static and stays owned by this code. The note writer searches it by section name
  // to find the owner and type to write, so a row changed here changes both reading and writing.
  return k_register_notes;
}

// ---------------------------------------------------------------------------
// The readers

bool _vek_elfcore_read_note(vek *f, elf_note_rec *n) {
  const elf_backend_record *be = elf_backend_of(f);
  switch (n->type) {
    case NT_PRSTATUS:
      // The status layout depends on the machine, so the backend reads it. Its result is not
      // looked at: a descriptor the hook cannot use, or a missing hook, does not fail the file.
      if (be && be->core_prstatus_hook) be->core_prstatus_hook(f, n);
      return true;
    case NT_FPREGSET:
      return whole_note(f, ".reg2", n);
    case NT_PRPSINFO:
    case NT_PSINFO:
      if (be && be->core_psinfo_hook) be->core_psinfo_hook(f, n);
      return true;
    case NT_AUXV:
      return per_note_section(f, ".auxv", n->descsz, n->descpos);
    case NT_WIN32PSTATUS:
      return read_win32_status(f, n);
    case NT_FILE:
      return whole_note(f, ".note.linuxcore.file", n);
    case NT_SIGINFO:
      return whole_note(f, ".note.linuxcore.siginfo", n);
    default:
      break;
  }
  // No type occurs twice in the table, so the first row of the type decides. If its owner differs,
  // the note is accepted without a section, as the same number may mean something else to that
  // owner.
  for (const elf_core_register_note &r : k_register_notes)
    if (r.type == n->type) return owner_is(n, r.owner) ? whole_note(f, r.section, n) : true;
  return true;
}

bool _vek_elfcore_read_freebsd_note(vek *f, elf_note_rec *n) {
  const elf_backend_record *be = elf_backend_of(f);
  vek_elf_core_info *core = core_of(f);
  note_desc d(f, n);
  uint8_t cls = elf_data(f)->file_header.e_ident[EI_CLASS];
  switch (n->type) {
    case NT_PRSTATUS: {
      // The backend gets the first try; the fixed layouts below are used only when there is no
      // hook or it declines.
      if (be && be->freebsd_prstatus_hook && be->freebsd_prstatus_hook(f, n)) return true;
      uint64_t minimum, set_size, signal, thread, registers;
      if (cls == 1) {
        minimum = 28, signal = 20, thread = 24, registers = 28;
        // This read comes before the size test, which does no harm: a field past the end reads as
        // 0 and the test below then refuses the note.
        set_size = d.u32(8);
      } else if (cls == 2) {
        minimum = 48, signal = 36, thread = 40, registers = 48;
        set_size = d.u64(16);
      } else {
        return false;
      }
      if (n->descsz < minimum || d.u32(0) != 1) return false;
      // The first signal that is not zero is kept, so status notes of further threads do not
      // replace it. The thread id below is replaced each time, since it names the sections that
      // follow.
      if (core->signal == 0) core->signal = (int32_t)d.u32(signal);
      core->lwpid = (int32_t)d.u32(thread);
      // The register set's size is the file's own claim, so it is checked against what is left. A
      // 104-byte descriptor of class 1 has room for 104 - 28 = 76 bytes of registers, and a claim
      // of 77 is refused.
      if (!d.holds(registers, set_size)) return false;
      return _vek_elfcore_add_note_section(f, ".reg", set_size, n->descpos + registers);
    }
    case NT_PRPSINFO: {
      // Name and command are adjacent: 8 + 17 = 25 for class 1 and 16 + 17 = 33 for class 2. Both
      // end inside the minimum, at 106 of 108 and at 114 of 120.
      uint64_t minimum, program, command, pid_from, pid;
      if (cls == 1) {
        minimum = 108, program = 8, command = 25, pid_from = 112, pid = 108;
      } else if (cls == 2) {
        minimum = 120, program = 16, command = 33, pid_from = 120, pid = 116;
      } else {
        return false;
      }
      if (n->descsz < minimum || d.u32(0) != 1) return false;
      core->program = d.string(f, program, 17);
      core->command = d.string(f, command, 81);
      // Only class 1 can lack the process id: its minimum of 108 ends where the id starts, and 112
      // bytes are needed to hold it. For class 2 the minimum of 120 already includes it.
      if (n->descsz >= pid_from) core->pid = (int32_t)d.u32(pid);
      return true;
    }
    case 2:
      return whole_note(f, ".reg2", n);
    case 7:
      return whole_note(f, ".thrmisc", n);
    case 8:
      return whole_note(f, ".note.freebsdcore.proc", n);
    case 9:
      return whole_note(f, ".note.freebsdcore.files", n);
    case 10:
      return whole_note(f, ".note.freebsdcore.vmmap", n);
    case 16:
      return auxv_after_header(f, n);
    case 17:
      return whole_note(f, ".note.freebsdcore.lwpinfo", n);
    case 0x200:
      return whole_note(f, ".reg-x86-segbases", n);
    case 0x202:
      return whole_note(f, ".reg-xstate", n);
    case 0x400:
      return whole_note(f, ".reg-arm-vfp", n);
    case 0x401:
      return whole_note(f, ".reg-aarch-tls", n);
    default:
      return true;
  }
}

bool _vek_elfcore_read_netbsd_note(vek *f, elf_note_rec *n) {
  vek_elf_core_info *core = core_of(f);
  // "NetBSD-CORE@<lwp>": the digits after the first '@', read like atoi
  // reads them, but never past the owner name.
  const char *name = n->namedata;
  // The owner name need not end in a NUL, so the search is bounded by its stated size. Without an
  // '@' the thread id of an earlier note stays in force.
  const char *at = name ? static_cast<const char *>(std::memchr(name, '@', n->namesz)) : nullptr;
  if (at) {
    const char *end = name + n->namesz, *p = at + 1;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    int64_t value = 0;
    // Digits stop counting once the value reaches INT32_MAX, so the 64-bit product cannot overflow
    // however long the number is. "99999999999" stops at 9999999999 and is then cut to 2147483647.
    // With no digits at all the id becomes 0.
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
      if (value < INT32_MAX) value = value * 10 + (*p - '0');
    if (value > INT32_MAX) value = INT32_MAX;
    core->lwpid = (int32_t)(negative ? -value : value);
  }
  switch (n->type) {
    case 2:
      return auxv_after_header(f, n);
    case 24:
      return whole_note(f, ".note.netbsdcore.lwpstatus", n);
    case 1: {
      // The command field ends at 124 + 31 = 155, so this size covers every field read below.
      if (n->descsz < 156) return false;
      note_desc d(f, n);
      core->signal = (int32_t)d.u32(8);
      // Stored before the section is added, because the section name falls back to the process id
      // when the owner name gave no thread.
      core->pid = (int32_t)d.u32(80);
      core->command = d.string(f, 124, 31);
      return whole_note(f, ".note.netbsdcore.procinfo", n);
    }
    default:
      break;
  }
  // The register types start at 32 and depend on the architecture; lower types not handled above
  // are accepted and ignored.
  if (n->type < 32) return true;
  // The same number can mean different sets: type 35 is ".reg2" by default but ".reg" for
  // architecture 28, so the pair has to be chosen before the type is compared.
  uint32_t general = 33, floating = 35;
  switch (vek_arch_of(f)) {
    case 28:
      general = 35, floating = 37;
      break;
    case 5:
    case 29:
    case 79:
      general = 32, floating = 34;
      break;
    default:
      break;
  }
  if (n->type == general) return whole_note(f, ".reg", n);
  if (n->type == floating) return whole_note(f, ".reg2", n);
  return true;
}

bool _vek_elfcore_read_openbsd_note(vek *f, elf_note_rec *n) {
  switch (n->type) {
    case 10: {
      // The command field ends at 72 + 31 = 103, so 104 bytes hold all that is read here.
      if (n->descsz < 104) return false;
      vek_elf_core_info *core = core_of(f);
      note_desc d(f, n);
      core->signal = (int32_t)d.u32(8);
      core->pid = (int32_t)d.u32(32);
      core->command = d.string(f, 72, 31);
      return true;
    }
    case 11:
      return per_note_section(f, ".auxv", n->descsz, n->descpos);
    case 23:
      return per_note_section(f, ".wcookie", n->descsz, n->descpos);
    case 20:
      return whole_note(f, ".reg", n);
    case 21:
      return whole_note(f, ".reg2", n);
    case 22:
      return whole_note(f, ".reg-xfp", n);
    default:
      return true;
  }
}

bool _vek_elfcore_read_qnx_note(vek *f, elf_note_rec *n) {
  vek_elf_core_info *core = core_of(f);
  switch (n->type) {
    case 7:
      return whole_note(f, ".qnx_core_info", n);
    case 8: {
      // The last field read is the 2-byte signal at offset 14, which ends at 16.
      if (n->descsz < 16) return false;
      note_desc d(f, n);
      core->pid = (int32_t)d.u32(0);
      uint32_t thread = d.u32(4);
      // Register notes carry no thread id that is read here; types 9 and 10 use this remembered
      // one. A status note must therefore come before the register notes of its thread.
      core->qnx_thread = thread;
      uint32_t flags = d.u32(8);
      int32_t signal = d.s16(14);
      // A thread with a positive signal becomes the current one, and so does one with flag 0x80
      // set. That choice decides which thread's registers also get the plain ".reg" and ".reg2"
      // names.
      if (signal > 0) {
        core->signal = signal;
        core->lwpid = (int32_t)thread;
      }
      if (flags & 0x80) core->lwpid = (int32_t)thread;
      char *name = pool_printf_name(f, "%s/%lld", ".qnx_core_status", thread);
      if (!name || !make_section(f, name, n->descsz, n->descpos, 2)) return false;
      if (vek_lookup_section(f, ".qnx_core_status")) return true;
      return make_section(f, ".qnx_core_status", n->descsz, n->descpos, 2) != nullptr;
    }
    case 9:
      return _vek_elf_make_core_pseudo_section(f, ".reg", n, (long)core->qnx_thread);
    case 10:
      return _vek_elf_make_core_pseudo_section(f, ".reg2", n, (long)core->qnx_thread);
    default:
      return true;
  }
}

bool _vek_elfcore_read_solaris_note(vek *f, elf_note_rec *n) {
  if (!n) return false;
  switch ((uint32_t)n->type) {
    case NT_PRSTATUS:
      // Other systems also use the owner "CORE", so an unknown size is no error: the note passes
      // untouched to the generic reader below.
      if (const solaris_status *row = solaris_row(k_solaris_status, n->descsz)) {
        if (!solaris_read_status(f, n, *row)) return false;
      }
      break;
    case NT_PRPSINFO:
    case NT_PSINFO:
      if (const solaris_psinfo *row = solaris_row(k_solaris_psinfo, n->descsz)) {
        note_desc d(f, n);
        vek_elf_core_info *core = core_of(f);
        core->program = d.string(f, row->program, 16);
        core->command = d.string(f, row->command, 80);
      }
      break;
    case 16:
      if (const solaris_thread *row = solaris_row(k_solaris_thread, n->descsz)) {
        if (!solaris_read_thread(f, n, *row)) return false;
      }
      break;
    case 17:
      // Only these two sizes are taken to hold a thread id at offset 4. Any other size leaves the
      // current id as it is.
      if (n->descsz == 128 || n->descsz == 152) core_of(f)->lwpid = (int32_t)note_desc(f, n).u32(4);
      break;
    default:
      break;
  }
  // Every note that did not fail above also goes through the generic reader, which handles "CORE"
  // notes such as the floating-point registers, the auxiliary vector and the mapped files.
  return _vek_elfcore_read_note(f, n);
}

// ---------------------------------------------------------------------------
// The owner table: searched from its last row to its first; the first row
// whose name begins the note's owner name wins, and the empty name of row 0
// takes every owner.

namespace {
struct core_owner {
  const char *name;
  // The length leaves out the NUL, so a row matches by prefix: "NetBSD-CORE" also takes
  // "NetBSD-CORE@3".
  uint32_t length;
  bool (*reader)(vek *, elf_note_rec *);
};
// As the last row is tried first, a name that extends another row's name has to stand after it, or
// the shorter one would never let it be reached from below.
const core_owner k_core_owners[] = {
    {"", 0, _vek_elfcore_read_note},
    {"FreeBSD", 7, _vek_elfcore_read_freebsd_note},
    {"NetBSD-CORE", 11, _vek_elfcore_read_netbsd_note},
    {"OpenBSD", 7, _vek_elfcore_read_openbsd_note},
    {"QNX", 3, _vek_elfcore_read_qnx_note},
    {"SPU/", 4, _vek_elf_make_note_named_section},
    {"GNU", 3, _vek_elf_read_gnu_note},
    {"CORE", 4, _vek_elfcore_read_solaris_note},
};
}  // namespace

bool _vek_elf_read_core_note(vek *f, elf_note_rec *n) {
  if (!core_of(f)) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  for (size_t i = sizeof k_core_owners / sizeof k_core_owners[0]; i-- > 0;) {
    const core_owner &o = k_core_owners[i];
    // The length test comes first so that the comparison stays inside a short owner name, and a
    // zero length skips it altogether, so a note without a name still reaches the generic reader.
    if (o.length <= n->namesz && (o.length == 0 || std::memcmp(n->namedata, o.name, o.length) == 0))
      return o.reader(f, n);
  }
  return true;
}

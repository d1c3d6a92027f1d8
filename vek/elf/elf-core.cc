// ELF core files (ELF gABI, ET_CORE): recognition from the program headers,
// sections made from segments, the four core questions of the target
// vector, the build id of an executable image dumped inside a core, and a
// file handle built from an ELF image in another process's memory.
//
// Traps: a core has no useful section headers; its segments become the
// sections and its notes pseudo-sections. Program-header counts may use
// extended numbering (section header 0's sh_info) and are proved to lie in
// the file before memory is taken for them. A core of gigabytes is opened
// by reading its headers, its notes and the ELF headers of the images it
// holds; segment contents are read only when a caller asks for them. An
// image from memory comes from a caller's reader: every copy is clamped to
// the block that receives it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/fname.h"
#include "util/reader.h"
#include "vek/elf/elf-core.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// What differs between the classes here: sizes come from the class record,
// conversions from the per-class functions, and the header fields that an
// in-memory image may have to clear.
struct core_class {
  // Doubles as a check: match_core refuses a backend whose address_bits differ, and
  // image_from_memory picks the 64-bit or 32-bit store for the section table offset from it.
  int bits;
  const elf_class_ops *ops;
  void (*ehdr_in)(vek *, const void *, elf_ehdr_rec *);
  void (*shdr_in)(vek *, const void *, elf_shdr_rec *);
  void (*phdr_in)(vek *, const void *, elf_phdr_rec *);
  // Byte positions, in the external file header, of the section table's offset, its count and its
  // string-table index. image_from_memory zeroes the fields at these places when the table did not
  // make it into the copy.
  uint32_t shoff_at, shnum_at, shstrndx_at;
};
// In the ELF64 header the table offset is 8 bytes wide at 40, and the two 16-bit fields sit at 60
// and 62.
const core_class k_elf64 = {64, &elf64_class_ops, vek_elf64_ehdr_to_internal, vek_elf64_shdr_to_internal,
                            vek_elf64_phdr_to_internal, 40, 60, 62};
// In the ELF32 header the table offset is 4 bytes wide at 32, which puts the two 16-bit fields at
// 48 and 50.
const core_class k_elf32 = {32, &elf32_class_ops, vek_elf32_ehdr_to_internal, vek_elf32_shdr_to_internal,
                            vek_elf32_phdr_to_internal, 32, 48, 50};

// Sets the error and yields the null result together, so a probe can refuse a file in a single
// return statement.
vek_cleanup_fn wrong_format() {
  vek_set_error(VEK_ERR_WRONG_FORMAT);
  return nullptr;
}

// Reads COUNT bytes at the current position; a short read sets "wrong
// format" unless the i/o layer reported a system error.
bool read_exact(vek *f, void *buffer, uint64_t count, vek_error_code short_code) {
  // The caller's short_code separates "not this format" from "this format, but the file ends
  // early". A system error that is already recorded is kept, because it says more than either.
  int64_t n = vek_io_read(buffer, count, f);
  if (n >= 0 && (uint64_t)n == count) return true;
  if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(short_code);
  return false;
}

// The i/o layer takes a signed position. Without the range test an offset such as
// 0x8000000000000000 would turn negative in the cast.
bool seek_to(vek *f, uint64_t position) {
  if (position > (uint64_t)INT64_MAX) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  return vek_io_seek(f, (int64_t)position, SEEK_SET) == 0;
}

bool magic_ok(const unsigned char *x) { return x[0] == 0x7f && x[1] == 'E' && x[2] == 'L' && x[3] == 'F'; }

// EI_DATA against the byte order of the vector's headers.
bool data_byte_ok(const vek_format_vector *v, unsigned char data) {
  // 1 is little-endian and 2 is big-endian; another value fits no vector and is refused.
  if (data == 1) return v->header_order == VEK_ENDIAN_LITTLE;
  if (data == 2) return v->header_order == VEK_ENDIAN_BIG;
  return false;
}

// Probes F as a core of class C, reading from the current position. It checks the file header,
// settles the number of program headers, loads that table, then makes sections from it. A null
// return means failure with the error set along the way; a non-null cleanup function means the
// core was recognized.
vek_cleanup_fn match_core(vek *f, const core_class &c) {
  const elf_class_ops &cls = *c.ops;
  const elf_backend_record *be = elf_backend_of(f);
  // 64 bytes is the size of the ELF64 file header, the larger of the two; an ELF32 header fills 52
  // of them.
  unsigned char xh[64];

  if (!read_exact(f, xh, cls.ehdr_size, VEK_ERR_WRONG_FORMAT)) {
    if (vek_last_error() == VEK_ERR_SYSTEM_CALL) return nullptr;
    return wrong_format();
  }
  if (!magic_ok(xh) || xh[EI_CLASS] != cls.class_byte || !data_byte_ok(f->target, xh[EI_DATA]))
    return wrong_format();
  if (!be || be->s->address_bits != c.bits) return wrong_format();

  // Must come before elf_data: the header record filled in below lives in the format data of the
  // handle.
  if (!f->target->init_format[VEK_FORMAT_CORE](f)) return nullptr;
  vek_elf_file_data *d = elf_data(f);
  elf_ehdr_rec *eh = &d->file_header;
  c.ehdr_in(f, xh, eh);

  bool machine_matches = eh->e_machine == be->machine_number ||
                         (be->alt_machine_1 != 0 && eh->e_machine == be->alt_machine_1) ||
                         (be->alt_machine_2 != 0 && eh->e_machine == be->alt_machine_2);
  if (!machine_matches) {
    // A backend with machine number 0 is generic and takes a core of whatever machine. The OS ABI
    // test below likewise applies just to a specific backend that names an ABI.
    if (be->machine_number != 0) return wrong_format();
  } else if (be->machine_number != 0 && be->osabi_value != 0 && be->osabi_value != eh->e_ident[EI_OSABI]) {
    return wrong_format();
  }
  if (eh->e_phoff == 0 || eh->e_type != ET_CORE || eh->e_phentsize != cls.phdr_size) return wrong_format();

  const uint32_t phsz = cls.phdr_size;
  // Extended numbering: e_phnum has 16 bits, so 0xffff says that the true count may be in section
  // header 0. With 70000 segments, sh_info holds 70000 and replaces 65535 here; a zero sh_info
  // leaves 65535 standing.
  if (eh->e_phnum == 0xffff && eh->e_shoff != 0) {
    // A section table cannot begin inside the file header.
    if (eh->e_shoff < cls.ehdr_size) return wrong_format();
    unsigned char xs[64];
    if (!seek_to(f, eh->e_shoff) || !read_exact(f, xs, cls.shdr_size, VEK_ERR_TRUNCATED)) return nullptr;
    elf_shdr_rec first{};
    c.shdr_in(f, xs, &first);
    if (first.sh_info != 0) eh->e_phnum = first.sh_info;
  }

  const uint32_t count = eh->e_phnum;
  if (count > 1) {
    // Bounds the table size: 0x3ffffff headers of 56 bytes come to about 3.76 billion bytes, which
    // still fits in 32 bits.
    if (count > 0x3ffffff) return wrong_format();
    // Distance from the first header to the last. Three ELF64 headers at e_phoff 64 give a span of
    // 112, so the probe below reads 56 bytes at 176.
    uint64_t span = (uint64_t)(count - 1) * phsz;
    if (eh->e_phoff > UINT64_MAX - span) return wrong_format();
    // The last header exists: the table is in the file before anything is
    // allocated for it.
    unsigned char last[64];
    if (!seek_to(f, eh->e_phoff + span) || !read_exact(f, last, phsz, VEK_ERR_TRUNCATED)) return nullptr;
  }
  // Reading section header 0 or the last program header has moved the file position, so go back to
  // the start of the table.
  if (!seek_to(f, eh->e_phoff)) return wrong_format();

  elf_phdr_rec *phdrs = nullptr;
  if (count != 0) {
    // The internal headers come from the handle's pool because they stay reachable through
    // program_header_table. The raw bytes are scratch and are freed on each path below.
    phdrs = static_cast<elf_phdr_rec *>(vek_pool_alloc(f, (uint64_t)count * sizeof(elf_phdr_rec)));
    auto *raw = static_cast<unsigned char *>(std::malloc((uint64_t)count * phsz));
    if (!phdrs || !raw) {
      std::free(raw);
      // Plain malloc records no library error, so it is set here when that was the allocation that
      // failed.
      if (phdrs) vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return nullptr;
    }
    bool ok = read_exact(f, raw, (uint64_t)count * phsz, VEK_ERR_TRUNCATED);
    if (ok)
      for (uint32_t i = 0; i < count; ++i) c.phdr_in(f, raw + (uint64_t)i * phsz, &phdrs[i]);
    std::free(raw);
    if (!ok) return nullptr;
  }
  d->program_header_table = phdrs;

  // An unknown architecture is tolerated just for the generic backend, whose machine number is 0.
  if (!_vek_lookup_and_set_arch(f, be->cpu_arch, 0) && be->machine_number != 0) return nullptr;
  if (be->object_check_hook && !be->object_check_hook(f)) return wrong_format();

  // This step also reads the notes. A PT_NOTE segment that cannot be read ends the probe, whereas
  // the loop below merely warns about a segment that runs past the end of the file.
  for (uint32_t i = 0; i < count; ++i)
    if (!_vek_elf_section_from_program_header(f, &phdrs[i], (int)i)) return nullptr;

  uint64_t file_size = vek_size_limit(f);
  if (file_size != 0) {
    for (uint32_t i = 0; i < count; ++i) {
      const elf_phdr_rec *p = &phdrs[i];
      if (p->p_filesz == 0) continue;
      // The offset is tested first so that the subtraction cannot wrap. With a file of 4096 bytes,
      // a segment at 4000 with 200 bytes has 96 available and triggers the warning.
      if (p->p_offset >= file_size || p->p_filesz > file_size - p->p_offset) {
        _vek_report_error("warning: %pB has a segment extending past end of file", f);
        f->read_only = 1;
        // One warning per file is enough, however many segments are cut short.
        break;
      }
    }
  }
  f->entry_address = eh->e_entry;
  return _vek_no_cleanup;
}

// ---------------------------------------------------------------------------
// The build id of an image inside a core

bool scan_image_build_id(vek *f, uint64_t offset, const core_class &c) {
  // Treats OFFSET in the core as the start of a dumped ELF image and walks that image's own
  // program headers for notes. Success is judged by f->build_id being set, which is why callers
  // look for an image only while it is still null.
  const elf_class_ops &cls = *c.ops;
  unsigned char xh[64];
  if (!seek_to(f, offset) || !read_exact(f, xh, cls.ehdr_size, VEK_ERR_WRONG_FORMAT)) return false;
  if (!magic_ok(xh) || xh[EI_VERSION] != 1 || xh[EI_CLASS] != cls.class_byte ||
      !data_byte_ok(f->target, xh[EI_DATA])) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return false;
  }
  elf_ehdr_rec eh{};
  c.ehdr_in(f, xh, &eh);
  if (eh.e_phentsize != cls.phdr_size || eh.e_phnum == 0) return false;
  if (eh.e_phoff > UINT64_MAX - offset) return false;
  const uint64_t table = offset + eh.e_phoff;
  for (uint32_t i = 0; i < eh.e_phnum; ++i) {
    uint64_t at = (uint64_t)i * cls.phdr_size;
    if (table > UINT64_MAX - at) return false;
    unsigned char xp[64];
    // The seek is repeated for each header because reading a note segment moves the file position.
    if (!seek_to(f, table + at) || !read_exact(f, xp, cls.phdr_size, VEK_ERR_TRUNCATED)) return false;
    elf_phdr_rec p{};
    c.phdr_in(f, xp, &p);
    // Offsets in the image count from its own start. An image at 0x3000 in the core whose note
    // segment has p_offset 0x2a8 has its notes at 0x32a8.
    if (p.p_type != PT_NOTE || p.p_filesz == 0 || p.p_offset > UINT64_MAX - offset) continue;
    // The result is ignored on purpose: a bad note segment does not stop the search, and the next
    // one is tried.
    _vek_elf_read_notes_at(f, offset + p.p_offset, p.p_filesz, p.p_align);
    if (f->build_id) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// An image in another process's memory

// Reads through the caller's reader; its error number becomes errno.
bool memory_read(vek_memory_reader_fn reader, uint64_t address, unsigned char *into, uint64_t length) {
  // An empty range succeeds without calling the reader.
  if (length == 0) return true;
  int status = reader(address, into, length);
  if (status == 0) return true;
  vek_set_error(VEK_ERR_SYSTEM_CALL);
  // Assigned last, so that setting the library error cannot overwrite it.
  errno = status;
  return false;
}

// Rebuilds a file image from the loaded segments of a running process and wraps it in a read-only
// handle. It first sizes the image and finds the load base from the program headers, then copies
// the segments, patches the header and creates the handle. TEMPL supplies the target and the
// backend; load_base may be null and is written just on success.
vek *image_from_memory(vek *templ, uint64_t header_address, uint64_t size, uint64_t *load_base,
                       vek_memory_reader_fn reader, const core_class &c) {
  const elf_class_ops &cls = *c.ops;
  const elf_backend_record *be = elf_backend_of(templ);
  unsigned char xh[64];
  if (!memory_read(reader, header_address, xh, cls.ehdr_size)) return nullptr;
  if (!magic_ok(xh) || xh[EI_VERSION] != 1 || xh[EI_CLASS] != cls.class_byte ||
      !data_byte_ok(templ->target, xh[EI_DATA])) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  elf_ehdr_rec eh{};
  c.ehdr_in(templ, xh, &eh);
  if (eh.e_phentsize != cls.phdr_size || eh.e_phnum == 0) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }

  // The external program headers and their internal forms, one block.
  const uint64_t count = eh.e_phnum, raw_bytes = count * cls.phdr_size;
  auto *block = static_cast<unsigned char *>(vek_heap_alloc(raw_bytes + count * sizeof(elf_phdr_rec)));
  if (!block) return nullptr;
  // The internal records go first, where the heap block is suitably aligned; the raw headers
  // behind them are plain bytes and need no alignment.
  auto *phdrs = reinterpret_cast<elf_phdr_rec *>(block);
  unsigned char *raw = block + count * sizeof(elf_phdr_rec);
  if (eh.e_phoff > UINT64_MAX - header_address ||
      !memory_read(reader, header_address + eh.e_phoff, raw, raw_bytes)) {
    if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_WRONG_FORMAT);
    std::free(block);
    return nullptr;
  }
  // Octets per address unit: file offsets count octets, while memory addresses count units, hence
  // the divisions by opb below. Zero becomes 1 so that those divisions are defined.
  uint32_t opb = vek_arch_octets_per_unit(be ? be->cpu_arch : 0, 0);
  if (opb == 0) opb = 1;
  int64_t last = -1, first = -1;
  uint64_t contents_size = 0, base = 0;
  for (uint64_t i = 0; i < count; ++i) {
    elf_phdr_rec *p = &phdrs[i];
    c.phdr_in(templ, raw + i * cls.phdr_size, p);
    if (p->p_type != PT_LOAD) continue;
    if (p->p_filesz > UINT64_MAX - p->p_offset) {
      std::free(block);
      vek_set_error(VEK_ERR_WRONG_FORMAT);
      return nullptr;
    }
    uint64_t end = p->p_offset + p->p_filesz;
    // Tracks the loaded segment that reaches furthest into the file, which need not be the last in
    // the table. On a tie the earlier one is kept.
    if (end > contents_size) {
      contents_size = end;
      last = (int64_t)i;
    }
    uint64_t offset = p->p_offset, vaddr = p->p_vaddr;
    if (p->p_align > 1) {
      // Rounds down to the segment's alignment, since whole pages are mapped. With p_offset 0x40,
      // p_vaddr 0x400040 and alignment 0x1000, the pair becomes 0 and 0x400000, so this segment's
      // mapping includes the file header.
      uint64_t mask = ~(p->p_align * opb - 1);
      offset &= mask;
      vaddr &= mask;
    }
    if (first < 0 && offset == 0) {
      first = (int64_t)i;
      // The load base is the difference between where the header is and where it was linked to be.
      // It may wrap below zero; adding a segment's address later wraps it back.
      base = header_address - vaddr / opb;
    }
  }
  // Without file bytes there is nothing to copy, and without a segment that maps offset 0 the load
  // base is unknown.
  if (contents_size == 0 || first < 0) {
    std::free(block);
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  const uint64_t segments_end = contents_size;

  uint64_t shdr_end = 0;
  if (eh.e_shoff != 0 && eh.e_shnum != 0 && eh.e_shentsize != 0) {
    uint64_t table = (uint64_t)eh.e_shnum * eh.e_shentsize;
    // Saturates on overflow, because a wrapped sum would look like a table near the start of the
    // file.
    shdr_end = eh.e_shoff > UINT64_MAX - table ? UINT64_MAX : eh.e_shoff + table;
  }
  const elf_phdr_rec *tail = &phdrs[last];
  // Section headers can be in memory just behind the last segment's file bytes. If p_memsz is
  // larger than p_filesz, that space is zero-filled data of the process instead.
  if (shdr_end != 0 && tail->p_filesz == tail->p_memsz) {
    uint64_t page = be ? be->page_size_min : 0;
    if (size >= shdr_end) {
      contents_size = size;
    } else if (page > 1 && segments_end < shdr_end) {
      // The rest of the last page is mapped from the file too. With segments ending at 0x1e10, a
      // table ending at 0x1f80 and 0x1000 pages, the rounded end 0x2000 covers the table and the
      // image grows to 0x1f80.
      uint64_t rounded = segments_end > UINT64_MAX - (page - 1) ? UINT64_MAX : (segments_end + page - 1) & ~(page - 1);
      if (rounded >= shdr_end) contents_size = shdr_end;
    }
  }

  // The block holds every segment and the file header whatever size the
  // caller gave; each copy stops at its end.
  uint64_t block_size = contents_size;
  if (block_size < segments_end) block_size = segments_end;
  if (block_size < cls.ehdr_size) block_size = cls.ehdr_size;
  // Rounds the allocation up to a multiple of 128: 5000 bytes become 5120. The stream is still
  // given block_size, so the padding is not part of the file. Zeroed memory makes gaps between
  // segments read as zeros.
  uint64_t capacity = block_size > UINT64_MAX - 127 ? block_size : (block_size + 127) & ~uint64_t{127};
  auto *contents = static_cast<unsigned char *>(vek_heap_alloc_zeroed(capacity));
  if (!contents) {
    std::free(block);
    return nullptr;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const elf_phdr_rec *p = &phdrs[i];
    if (p->p_type != PT_LOAD) continue;
    // The furthest segment is read up to contents_size rather than its own end, which brings in
    // the section headers found behind it.
    uint64_t end = (int64_t)i == last ? contents_size : p->p_offset + p->p_filesz;
    if (end > block_size) end = block_size;
    uint64_t into = (int64_t)i == first ? 0 : p->p_offset;
    // The first segment is copied from file offset 0, so its source is moved back by p_offset as
    // well. In the example of 0x40 and 0x400040 that is base + 0x400000, the header address
    // itself.
    uint64_t from = (int64_t)i == first ? base + (p->p_vaddr - p->p_offset) / opb : base + p->p_vaddr / opb;
    if (into >= end) continue;
    if (!memory_read(reader, from, contents + into, end - into)) {
      std::free(contents);
      std::free(block);
      return nullptr;
    }
  }
  std::free(block);

  // The section headers were not captured, so the fields that point to them are cleared; otherwise
  // a reader of the image would follow an offset beyond its end. The vector's store functions keep
  // the file's byte order.
  if (contents_size < shdr_end) {
    const vek_format_vector *v = templ->target;
    if (c.bits == 64)
      v->hdr_store_64(0, xh + c.shoff_at);
    else
      v->hdr_store_32(0, xh + c.shoff_at);
    v->hdr_store_16(0, xh + c.shnum_at);
    v->hdr_store_16(0, xh + c.shstrndx_at);
  }
  // Written after the segment copies, which would otherwise put the unpatched header back. The
  // block was made at least as large as the header above.
  std::memcpy(contents, xh, cls.ehdr_size);

  vek *h = _vek_handle_alloc();
  auto *stream = h ? static_cast<vek_memory_stream *>(vek_heap_alloc_zeroed(sizeof(vek_memory_stream))) : nullptr;
  // The image and its stream are attached to the handle once nothing more can fail, so up to this
  // point they are freed separately.
  if (!stream || !vek_set_handle_filename(h, "<in-memory>")) {
    std::free(stream);
    if (h) _vek_handle_delete(h);
    std::free(contents);
    return nullptr;
  }
  stream->size = block_size;
  stream->data = contents;
  h->target = templ->target;
  h->direction = VEK_OPEN_READ;
  h->io = &vek_memory_io_ops;
  h->stream = stream;
  h->file_flags |= VEK_FILE_IN_MEMORY;
  h->mod_time = (int64_t)std::time(nullptr);
  h->mod_time_valid = 1;
  if (load_base) *load_base = base;
  return h;
}

}  // namespace

// ---------------------------------------------------------------------------
// Per-class entry points

vek_cleanup_fn vek_elf64_match_core(vek *f) { return match_core(f, k_elf64); }
vek_cleanup_fn vek_elf32_match_core(vek *f) { return match_core(f, k_elf32); }
bool vek_elf64_scan_image_build_id(vek *f, uint64_t offset) { return scan_image_build_id(f, offset, k_elf64); }
bool vek_elf32_scan_image_build_id(vek *f, uint64_t offset) { return scan_image_build_id(f, offset, k_elf32); }
vek *vek_elf64_image_from_memory(vek *templ, uint64_t address, uint64_t size, uint64_t *load_base,
                                 vek_memory_reader_fn reader) {
  return image_from_memory(templ, address, size, load_base, reader, k_elf64);
}
vek *vek_elf32_image_from_memory(vek *templ, uint64_t address, uint64_t size, uint64_t *load_base,
                                 vek_memory_reader_fn reader) {
  return image_from_memory(templ, address, size, load_base, reader, k_elf32);
}

// ---------------------------------------------------------------------------
// Core queries

namespace {
// Null when the handle has no ELF data or no core record; the queries below then answer null or 0.
const vek_elf_core_info *core_record_of(vek *core) {
  const vek_elf_file_data *d = elf_data(core);
  return d ? d->core_record : nullptr;
}
}  // namespace

const char *vek_elf_core_command_line(vek *core) {
  const vek_elf_core_info *r = core_record_of(core);
  return r ? r->command : nullptr;
}

int vek_elf_core_signal(vek *core) {
  const vek_elf_core_info *r = core_record_of(core);
  return r ? r->signal : 0;
}

int vek_elf_core_process_id(vek *core) {
  const vek_elf_core_info *r = core_record_of(core);
  return r ? r->pid : 0;
}

// Answers no for different targets or for program names that differ. Missing information counts as
// a match, so true means "not contradicted" rather than "proved".
bool vek_elf_core_matches_program(vek *core, vek *executable) {
  // Handles of different vectors cannot be compared: a format mismatch, as
  // for handles of the wrong kinds.
  if (core->target != executable->target) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return false;
  }
  const vek_build_id *a = core->build_id, *b = executable->build_id;
  // Equal build ids settle the question before names are compared, so a renamed executable still
  // matches its core.
  if (a && b && a->length == b->length && std::memcmp(a->bytes, b->bytes, a->length) == 0) return true;
  const vek_elf_core_info *r = core_record_of(core);
  if (!r || !r->program) return true;
  if (!executable->file_name) return true;
  const char *slash = std::strrchr(executable->file_name, '/');
  // The core's program name is compared with the last path component: "/usr/bin/ls" is compared as
  // "ls".
  return std::strcmp(r->program, slash ? slash + 1 : executable->file_name) == 0;
}

// ---------------------------------------------------------------------------
// Sections from program headers

bool _vek_elf_section_from_program_header(vek *f, elf_phdr_rec *p, int index) {
  // The word names the section kind for the segment type. Types outside this list go to the
  // backend's hook if it has one, and otherwise become plain "proc" sections.
  const char *word;
  switch (p->p_type) {
    case PT_NULL: word = "null"; break;
    case PT_LOAD: word = "load"; break;
    case PT_DYNAMIC: word = "dynamic"; break;
    case PT_INTERP: word = "interp"; break;
    case PT_NOTE: word = "note"; break;
    case PT_SHLIB: word = "shlib"; break;
    case PT_PHDR: word = "phdr"; break;
    case PT_GNU_EH_FRAME: word = "eh_frame_hdr"; break;
    case PT_GNU_STACK: word = "stack"; break;
    case PT_GNU_RELRO: word = "relro"; break;
    case PT_GNU_SFRAME: word = "sframe"; break;
    default: {
      const elf_backend_record *be = elf_backend_of(f);
      if (be && be->section_from_segment_hook) return be->section_from_segment_hook(f, p, index, "proc");
      return _vek_elf_section_from_segment(f, p, index, "proc");
    }
  }
  if (!_vek_elf_section_from_segment(f, p, index, word)) return false;
  if (p->p_type == PT_LOAD) {
    // A segment without file bytes holds no image: its offset is that of
    // whatever the dumper wrote next.
    const elf_backend_record *be = elf_backend_of(f);
    // The search stops at the first image that yields a build id, so the order of the program
    // headers decides which one the core reports. A segment shorter than an ELF header cannot hold
    // an image and is passed over.
    if (f->format == VEK_FORMAT_CORE && !f->build_id && f->target->format_family == VEK_FLAVOUR_ELF && be &&
        be->core_build_id_hook && p->p_filesz >= be->s->ehdr_size)
      be->core_build_id_hook(f, p->p_offset);
    return true;
  }
  if (p->p_type == PT_NOTE) return _vek_elf_read_notes_at(f, p->p_offset, p->p_filesz, p->p_align);
  return true;
}

// Loads a whole note list into a temporary buffer and hands it to the parser with its file offset.
// An empty list is a success; UINT64_MAX is skipped too, since size + 1 would wrap to 0.
bool _vek_elf_read_notes_at(vek *f, uint64_t offset, uint64_t size, uint64_t alignment) {
  if (size == 0 || size == UINT64_MAX) return true;
  if (!seek_to(f, offset)) return false;
  uint64_t limit = vek_size_limit(f);
  // Checked before allocating, so a corrupt size cannot demand memory far beyond the file's
  // length. A limit of 0 skips the check, and the exact read below then catches a short file.
  if (limit != 0 && !vek_fits(offset, size, limit)) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  auto *buffer = static_cast<char *>(vek_heap_alloc(size + 1));
  if (!buffer) return false;
  if (!read_exact(f, buffer, size, VEK_ERR_TRUNCATED)) {
    std::free(buffer);
    return false;
  }
  // The extra byte ends a string that runs up to the very end of the notes.
  buffer[size] = 0;
  // An alignment that does not fit 32 bits is refused like any other above 8.
  uint32_t align = alignment > 0xffffffffu ? 0xffffffffu : (uint32_t)alignment;
  bool ok = _vek_elf_parse_note_list(f, buffer, size, offset, align);
  std::free(buffer);
  return ok;
}

// ---------------------------------------------------------------------------
// Program-header copies

int64_t vek_elf_phdr_storage_size(vek *f) {
  // Both functions here need the ELF format data, so a handle that has not been recognized yet is
  // refused like one of another format.
  if (!f->target || f->target->format_family != VEK_FLAVOUR_ELF || !f->format_data) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return -1;
  }
  return (int64_t)elf_data(f)->file_header.e_phnum * (int64_t)sizeof(elf_phdr_rec);
}

// DESTINATION must have room for vek_elf_phdr_storage_size bytes. Both take the count from the
// stored header, where match_core has already replaced an extended count.
int vek_elf_copy_phdrs(vek *f, elf_phdr_rec *destination) {
  if (!f->target || f->target->format_family != VEK_FLAVOUR_ELF || !f->format_data) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return -1;
  }
  const vek_elf_file_data *d = elf_data(f);
  uint32_t count = d->file_header.e_phnum;
  if (count != 0 && d->program_header_table)
    std::memcpy(destination, d->program_header_table, (size_t)count * sizeof(elf_phdr_rec));
  return (int)count;
}

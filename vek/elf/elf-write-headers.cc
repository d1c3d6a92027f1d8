// The last three class operations of an ELF write: the program header
// table, the file header with the section header table, and the digest
// of a file's headers and contents that a link turns into a build id.
//
// Traps: the extended-numbering escapes go into section header 0 (e_phnum
// from 0xffff, e_shnum and e_shstrndx from 0xff00), which the file-header
// conversion leaves in their 16-bit escape forms; a file without a section
// header table gets only its file header; the digest leaves out every file
// offset, so a file and its copy with another layout digest alike.
#include <algorithm>
#include <cstring>

#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// The external conversions of one class.
struct class_io {
  void (*ehdr_out)(vek *, const elf_ehdr_rec *, void *);
  void (*shdr_out)(vek *, const elf_shdr_rec *, void *);
  void (*phdr_out)(vek *, const elf_phdr_rec *, void *);
};
constexpr class_io k_io64 = {vek_elf64_ehdr_to_external, vek_elf64_shdr_to_external, vek_elf64_phdr_to_external};
constexpr class_io k_io32 = {vek_elf32_ehdr_to_external, vek_elf32_shdr_to_external, vek_elf32_phdr_to_external};

int write_program_headers(vek *f, const class_io &io, elf_phdr_rec *headers, uint32_t count) {
  const uint32_t size = elf_class_of(f)->phdr_size;
  unsigned char x[64];
  for (uint32_t i = 0; i < count; ++i) {
    io.phdr_out(f, &headers[i], x);
    if (vek_io_write(x, size, f) != (int64_t)size) return -1;
  }
  return 0;
}

bool write_headers(vek *f, const class_io &io) {
  const elf_class_ops *cls = elf_class_of(f);
  vek_elf_file_data *d = elf_data(f);
  elf_ehdr_rec *eh = &d->file_header;
  unsigned char x[64];
  io.ehdr_out(f, eh, x);
  if (vek_io_seek(f, 0, SEEK_SET) != 0 || vek_io_write(x, cls->ehdr_size, f) != (int64_t)cls->ehdr_size)
    return false;
  if (f->file_flags & VEK_FILE_NO_SECTION_HEADER) return true;

  elf_shdr_rec **table = d->section_header_table;
  if (eh->e_shnum == 0 || !table || !table[0]) return true;
  if (eh->e_phnum >= 0xffff) table[0]->sh_info = eh->e_phnum;
  if (eh->e_shnum >= SHN_LORESERVE) table[0]->sh_size = eh->e_shnum;
  if (eh->e_shstrndx >= SHN_LORESERVE) table[0]->sh_link = eh->e_shstrndx;

  uint64_t bytes = (uint64_t)eh->e_shnum * cls->shdr_size;
  auto *out = static_cast<unsigned char *>(vek_pool_alloc(f, bytes));
  if (!out) return false;
  for (uint32_t i = 0; i < eh->e_shnum; ++i) {
    if (table[i])
      io.shdr_out(f, table[i], out + (uint64_t)i * cls->shdr_size);
    else
      std::memset(out + (uint64_t)i * cls->shdr_size, 0, cls->shdr_size);
  }
  bool ok = eh->e_shoff <= (uint64_t)INT64_MAX && vek_io_seek(f, (int64_t)eh->e_shoff, SEEK_SET) == 0 &&
            vek_io_write(out, bytes, f) == (int64_t)bytes;
  vek_pool_release(f, out);
  return ok;
}

bool digest_contents(vek *f, const class_io &io, elf_digest_feed_fn feed, void *arg) {
  const elf_class_ops *cls = elf_class_of(f);
  vek_elf_file_data *d = elf_data(f);
  unsigned char x[64];

  elf_ehdr_rec eh = d->file_header;
  eh.e_phoff = 0;
  eh.e_shoff = 0;
  io.ehdr_out(f, &eh, x);
  feed(x, cls->ehdr_size, arg);

  if (d->program_header_table) {
    for (uint32_t i = 0; i < d->file_header.e_phnum; ++i) {
      io.phdr_out(f, &d->program_header_table[i], x);
      feed(x, cls->phdr_size, arg);
    }
  }

  for (uint32_t i = 0; d->section_header_table && i < d->section_count; ++i) {
    const elf_shdr_rec *h = d->section_header_table[i];
    if (!h) continue;
    elf_shdr_rec copy = *h;
    copy.sh_offset = 0;
    io.shdr_out(f, &copy, x);
    feed(x, cls->shdr_size, arg);
    if (h->sh_type == SHT_NOBITS) continue;
    if (h->contents) {
      feed(h->contents, h->sh_size, arg);
      continue;
    }
    vek_section_record *s = h->section;
    if (!s) continue;
    // Read from the file again, not from contents a caller left behind.
    uint32_t saved = s->flags & VEK_SECF_IN_MEMORY;
    s->flags &= ~VEK_SECF_IN_MEMORY;
    unsigned char *contents = nullptr;
    // Never more than the bytes the section's contents hold.
    uint64_t size = std::min(h->sh_size, vek_section_read_limit(f, s));
    if (_vek_elf_map_section_contents(f, s, &contents) && contents) feed(contents, size, arg);
    _vek_elf_munmap_section_contents(s, contents);
    s->flags |= saved;
  }
  return true;
}

}  // namespace

int vek_elf64_emit_program_headers(vek *f, elf_phdr_rec *h, uint32_t n) { return write_program_headers(f, k_io64, h, n); }
int vek_elf32_emit_program_headers(vek *f, elf_phdr_rec *h, uint32_t n) { return write_program_headers(f, k_io32, h, n); }
bool vek_elf64_emit_file_and_section_headers(vek *f) { return write_headers(f, k_io64); }
bool vek_elf32_emit_file_and_section_headers(vek *f) { return write_headers(f, k_io32); }
bool vek_elf64_digest_contents(vek *f, elf_digest_feed_fn feed, void *arg) {
  return digest_contents(f, k_io64, feed, arg);
}
bool vek_elf32_digest_contents(vek *f, elf_digest_feed_fn feed, void *arg) {
  return digest_contents(f, k_io32, feed, arg);
}

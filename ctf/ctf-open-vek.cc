// Opening CTF through the object-file library: the ".ctf" section of an
// object file with the file's ELF symbol and string tables, and files of
// unknown kind (a raw dictionary, a CTF archive or an object file).
//
// The symbol table is handed on exactly as stored (external ELF records in
// the file's byte order); the dictionaries read it in that order. A probed
// descriptor is mapped or wrapped as it is, never reopened by name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/vek.h"

namespace {

// The string table of a symbol table whose string section cannot be found:
// every name in it is empty.
const char ctf_no_strings[1] = {'\0'};

const char *ctf_vek_message() { return vek_error_message(vek_last_error()); }

ctf_arc_handle *ctf_vek_fail(int *errp, const char *text) {
  ctf_queue_diagnostic(nullptr, 0, 0, "ctf_vekopen(): %s: %s", text, ctf_vek_message());
  ctf_set_open_error(errp, ECTF_FMT);
  return nullptr;
}

}  // namespace

ctf_arc_handle *ctf_vekopen_ctfsect(vek *file, const ctf_section_desc *ctfsect, int *errp) {
  ctf_init_debug();
  if (!ctfsect || !ctfsect->data) return ctf_vek_fail(errp, "CTF section is NULL");

  uint64_t first_size = 0;
  const unsigned char *first = ctf_arc_first_dict_data(ctfsect, &first_size);
  const bool dynstr = first && first_size >= 4 && (first[3] & CTF_F_DYNSTR);
  const char *symname = dynstr ? ".dynsym" : ".symtab";
  const char *strname = dynstr ? ".dynstr" : ".strtab";

  ctf_section_desc symsect{}, strsect{};
  bool have_sym = false, have_str = false;
  unsigned char *symbuf = nullptr, *strbuf = nullptr;

  vek_elf_file_data *d = file->target && file->target->format_family == VEK_FLAVOUR_ELF ? elf_data(file) : nullptr;
  elf_shdr_rec *hdr = d ? (dynstr ? &d->dynsymtab_header : &d->symtab_header) : nullptr;
  if (hdr && hdr->sh_size && hdr->sh_entsize) {
    const uint64_t limit = vek_size_limit(file);
    if ((limit && hdr->sh_size > limit) || !(symbuf = static_cast<unsigned char *>(std::malloc(hdr->sh_size))))
      return ctf_vek_fail(errp, "cannot malloc symbol table");
    // Symbols found through the dynamic tags have no stored records.
    elf_sym_rec *internal = d->dt_symbol_count ? nullptr
                                               : vek_elf_get_elf_syms(file, hdr, hdr->sh_size / hdr->sh_entsize, 0,
                                                                      nullptr, symbuf, nullptr);
    if (!internal || hdr->sh_entsize != elf_class_of(file)->sizeof_sym) {
      std::free(internal);
      std::free(symbuf);
      return ctf_vek_fail(errp, "cannot read symbol table");
    }
    std::free(internal);
    if (d->section_header_table && hdr->sh_link < d->section_count && d->section_header_table[hdr->sh_link]) {
      elf_shdr_rec *sh = d->section_header_table[hdr->sh_link];
      const char *contents = sh->contents ? reinterpret_cast<const char *>(sh->contents)
                                          : vek_elf_load_string_section(file, hdr->sh_link);
      if (!contents) {
        std::free(symbuf);
        return ctf_vek_fail(errp, "cannot read string table");
      }
      strsect = {strname, contents, sh->sh_size, 1};
      have_str = true;
    }
    symsect = {symname, symbuf, hdr->sh_size, hdr->sh_entsize};
    have_sym = true;
  } else if (vek_section_record *sec = vek_lookup_section(file, strname)) {
    if (vek_malloc_and_get_section(file, sec, &strbuf)) {
      strsect = {strname, strbuf, sec->size, 1};
      have_str = true;
    } else {
      std::free(strbuf);
      strbuf = nullptr;
    }
  }
  // The dictionary opener takes symbols only with a string table: a symbol
  // table whose string section is missing names nothing.
  if (have_sym && !have_str) {
    strsect = {strname, ctf_no_strings, 0, 1};
    have_str = true;
  }

  ctf_arc_handle *arc = ctf_arc_bufopen(ctfsect, have_sym ? &symsect : nullptr, have_str ? &strsect : nullptr, errp);
  if (!arc) {
    std::free(symbuf);
    std::free(strbuf);
    return nullptr;
  }
  arc->arh_owns_symsect = symbuf != nullptr;
  arc->arh_owns_strsect = strbuf != nullptr;
  ctf_arc_symsect_endianness(arc, file->target->data_order == VEK_ENDIAN_LITTLE);
  return arc;
}

ctf_arc_handle *ctf_vekopen(vek *file, int *errp) {
  ctf_init_debug();
  vek_section_record *sec = vek_lookup_section(file, ".ctf");
  if (!sec) {
    ctf_set_open_error(errp, ECTF_NOCTFDATA);
    return nullptr;
  }
  unsigned char *contents = nullptr;
  if (!vek_malloc_and_get_section(file, sec, &contents)) {
    std::free(contents);
    ctf_queue_diagnostic(nullptr, 0, 0, "ctf_vekopen(): cannot malloc CTF section: %s", ctf_vek_message());
    ctf_set_open_error(errp, ECTF_FMT);
    return nullptr;
  }
  ctf_section_desc desc{".ctf", contents, sec->size, 1};
  ctf_arc_handle *arc = ctf_vekopen_ctfsect(file, &desc, errp);
  if (!arc) {
    std::free(contents);
    return nullptr;
  }
  arc->arh_data = contents;
  return arc;
}

void ctf_arc_close_object_file(ctf_arc_handle *arc) {
  auto *file = static_cast<vek *>(arc->arh_objfile);
  if (!file) return;
  arc->arh_objfile = nullptr;
  if (!vek_close_without_write(file))
    ctf_queue_diagnostic(nullptr, 0, 0, "cannot close VEK: %s", ctf_vek_message());
}

ctf_arc_handle *ctf_open_descriptor(int fd, const char *filename, const char *target, int *errp) {
  ctf_init_debug();
  auto fail = [&](int code) -> ctf_arc_handle * {
    ctf_set_open_error(errp, code);
    return nullptr;
  };
  struct stat st;
  if (fstat(fd, &st) < 0) return fail(errno);
  const auto size = static_cast<uint64_t>(st.st_size);

  unsigned char probe[8];
  ssize_t n = ctf_read_fully_at(fd, probe, 4, 0);
  if (n < 0) return fail(errno);
  if (n == 0) return fail(ECTF_FMT);
  if (n == 4) {
    uint16_t magic;
    std::memcpy(&magic, probe, 2);
    if (magic == CTF_MAGIC || magic == __builtin_bswap16(CTF_MAGIC)) {
      void *map = ctf_map_file_range(size, 0, fd);
      if (!map) return fail(errno);
      ctf_dict *dict = ctf_open_from_buffers(map, size, nullptr, 0, 0, nullptr, 0, errp);
      if (!dict) {
        ctf_unmap_file_range(map, size);
        return nullptr;
      }
      // The dictionary unmaps the file as it is closed.
      dict->ctf_mapping = map;
      dict->ctf_mapping_len = size;
      return ctf_arc_handle_new(0, 1, nullptr, 0, dict, nullptr, nullptr, errp);
    }
  }

  n = ctf_read_fully_at(fd, probe, 8, 0);
  if (n < 0) return fail(errno);
  if (n == 0) return fail(ECTF_FMT);
  uint64_t word;
  std::memcpy(&word, probe, 8);
  if (n == 8 && word == CTF_ARC_MAGIC) {
    uint64_t len = 0;
    const unsigned char *archive = ctf_arc_map_descriptor(fd, filename, &len, errp);
    if (!archive) return nullptr;
    return ctf_arc_handle_new(1, 1, archive, len, nullptr, nullptr, nullptr, errp);
  }

  const char *shown = filename ? filename : "(unknown file)";
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(errno);
  vek *file = vek_fdopenr(shown, target, copy);
  if (!file) {
    ctf_queue_diagnostic(nullptr, 0, 0, "cannot open VEK from %s: %s", shown, ctf_vek_message());
    return fail(ECTF_FMT);
  }
  // The file cache may close the descriptor and open the file again by
  // name; a descriptor without a name must stay open.
  if (filename) file->cacheable = 1;
  if (!vek_detect_format(file, VEK_FORMAT_OBJECT)) {
    ctf_queue_diagnostic(nullptr, 0, 0, "VEK format problem in %s: %s", shown, ctf_vek_message());
    const int code = vek_last_error() == VEK_ERR_AMBIGUOUS ? ECTF_VEK_AMBIGUOUS : ECTF_FMT;
    vek_close_without_write(file);
    return fail(code);
  }
  ctf_arc_handle *arc = ctf_vekopen(file, errp);
  if (!arc) {
    if (!vek_close_without_write(file)) ctf_queue_diagnostic(nullptr, 0, 0, "cannot close VEK: %s", ctf_vek_message());
    return nullptr;
  }
  arc->arh_objfile = file;
  arc->arh_close_hook = ctf_arc_close_object_file;
  return arc;
}

ctf_arc_handle *ctf_open_path(const char *path, const char *target, int *errp) {
  ctf_init_debug();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ctf_set_open_error(errp, errno);
    return nullptr;
  }
  ctf_arc_handle *arc = ctf_open_descriptor(fd, path, target, errp);
  close(fd);
  return arc;
}

ctf_arc_handle *ctf_open_path_default(const char *path, int *errp) { return ctf_open_path(path, nullptr, errp); }
